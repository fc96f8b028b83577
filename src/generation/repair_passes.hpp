// The repair passes after the batched draft: find planned sections that are
// missing, thin or severely thin and rank the thin ones; ask the model again for
// missing sections; merge returned sections into a draft; and have sections of an
// English or Swedish draft that still read as Finnish translated.
//
// Specs are matched to draft sections by whitespace-normalised title, exactly and
// case-sensitively; when two sections share a title the later one is measured.
// Spec lists are Json lists of section spec records, returned in spec order
// unless said otherwise.
#pragma once

#include "generation/chat_client.hpp"
#include "generation/generation_inputs.hpp"
#include "generation/progress.hpp"
#include "generation/prompts.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tq {

// (payload, Finnish notes): `auto [payload, notes] = recover_missing_sections(...)`.
using RepairResult = std::pair<Json, std::vector<std::string>>;

// The specs whose non-empty title matches no section of the payload.
Json missing_section_specs(const Json& payload, const Json& section_specs);

// Missing specs and specs whose section has fewer paragraphs than the minimum
// (2 when absent), fewer words than floor(0.85 x minimum) (80 when absent), or, for
// the critical titles, required-point coverage below 0.55.
Json thin_section_specs(const Json& payload, const Json& section_specs);

// Missing specs and specs whose section has fewer than max(1, minimum - 1)
// paragraphs, fewer than floor(0.7 x minimum) words, or critical coverage below 0.4.
Json severe_thin_section_specs(const Json& payload, const Json& section_specs);

// At most max(1, limit) deficient specs (missing, or below their minimums, or a
// critical title covering less than 0.72), highest priority first; equal scores
// keep spec order.
Json prioritized_thin_section_specs(const Json& payload, const Json& section_specs, long long limit = 5);

// Asks the draft model (then FALLBACK_MODEL) for the sections of inputs.section_specs
// missing from the payload, quoting sources, instruction, language, brief and plan; two specs per
// batch, merging what comes back into a copy of the payload in batch order. Every
// batch is asked against the payload as given, so up to settings.model_concurrency
// batches run at once with the same requests and result at any concurrency.
// Progress: step "section_recover" as batches finish, "(k/n)" with k the number
// finished and the value 62 + floor(k x 8 / n). Never throws.
RepairResult recover_missing_sections(const ModelAccess& access, const DraftInputs& inputs,
                                      const Json& current_payload);

// A copy of the base whose sections with an updated title are replaced in place by
// the update (as returned); updates with new titles are appended in update order.
// Updates that are not records or have an empty title are ignored; of repeated
// titles the last update wins.
Json merge_payload_sections(const Json& base_payload, const Json& section_updates);

// For "en" and "sv": the sections (and the summary) that still read as Finnish are
// translated by the polish model (then FALLBACK_MODEL), three sections per call; titles are never
// translated. The batches run up to settings.model_concurrency at once (the one
// that translates the summary first, since every prompt quotes the summary) and
// are merged in batch order. For "fi" (or any other code) the payload comes back unchanged without
// a call. Never throws.
RepairResult translate_mixed_language_sections(const ModelAccess& access, const Json& payload,
                                               const std::string& language);

}  // namespace tq
