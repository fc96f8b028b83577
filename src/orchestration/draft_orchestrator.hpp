// The draft orchestrator: turns the source assets of a run into a finished offer
// payload. Everything that can be derived by rule (document meta, brief, signals,
// plan, evidence index, section specs) is derived first; then the model writes the
// draft batch by batch, missing sections are recovered, thin ones enriched, the
// plan-derived chapters guaranteed, mixed-language sections translated and
// tendering-process text removed; finally the draft is scored and its claims mapped
// to evidence. Model trouble never escapes: it becomes Finnish warnings and, when
// nothing usable came, the deterministic fallback draft. An unexpected failure of a
// rule-based step is not caught here; the caller records it.
#pragma once

#include "generation/generation_inputs.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace tq {

// {"document_meta" (with "offer_structure" and, when a cap was found,
//  "pricing_cap_amount"), "procurement_brief", "procurement_signals", "offer_plan",
//  "pricing_cap_amount" (number or null)}. Deterministic for given assets.
Json build_generation_context(const Json& source_assets, LanguageArg language = "fi");

// The payload normalised, carrying the context's document meta, brief, plan and
// matrices, the procurement title as its title when one is known, and the price
// cap when the context has one. Applied to every intermediate payload.
Json with_document_meta(const Json& payload, const Json& generation_context);

// (offer payload, evidence index (full items), evidence map, warnings):
// `auto [payload, evidence_index, evidence_map, warnings] = create_offer_draft(...)`.
// A tuple, so this header needs only the forward declaration of Json.
using OfferDraftResult = std::tuple<Json, Json, Json, std::vector<std::string>>;

// The whole generation, reaching the model through `access`: every pass reports
// to its one listener, so a listener that keeps state sees every report. No
// deadline: no budget (synchronous endpoint). The callback receives (step, value,
// Finnish text) on the calling thread; whatever it throws is ignored. Throws only
// when a rule-based step fails unexpectedly.
OfferDraftResult create_offer_draft(const ModelAccess& access, const Json& source_assets,
                                    const std::string& instruction, const std::string& language);

}  // namespace tq
