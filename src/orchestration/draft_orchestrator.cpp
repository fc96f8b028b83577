#include "orchestration/draft_orchestrator.hpp"

#include "analysis/document_meta.hpp"
#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "generation/chunked_generation.hpp"
#include "generation/fallback_draft.hpp"
#include "generation/generation_inputs.hpp"
#include "generation/json_generation.hpp"
#include "generation/offer_payload.hpp"
#include "generation/prompts.hpp"
#include "generation/repair_passes.hpp"
#include "ingest/evidence.hpp"
#include "planning/offer_plan.hpp"
#include "safeguards/section_guarantees.hpp"
#include "structure/claims_evidence.hpp"
#include "structure/pricing.hpp"
#include "structure/quality_report.hpp"
#include "structure/section_specs.hpp"
#include "text/error_catalogue.hpp"
#include "text/text_primitives.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace tq {

namespace {

// The progress reports of the orchestrator itself, in order of occurrence. A
// report with a count puts it between `text` and `tail`.
struct ProgressRow {
  std::string_view step;
  int value;
  std::string_view text;
  std::string_view tail;
};

enum class Progress : std::size_t {
  DraftPrepare,
  DraftModel,
  DraftDone,
  SectionRecover,
  SectionReview,
  SectionEnrich,
  Grounding,
  GenerationDone,
};

static const std::array<ProgressRow, 8> ORCHESTRATOR_PROGRESS = {{
    {"draft_prepare", 20, "Valmistellaan draft-vaihetta", ""},
    {"draft_model", 30, "Generoidaan rakennepohjainen tarjousluonnos osioissa", ""},
    {"draft_done", 45, "Draft-vaihe valmis", ""},
    {"section_recover", 56, "Palautetaan ", " puuttuvaa osiota"},
    {"section_review", 60, "Tarkistetaan osiokohtainen kattavuus", ""},
    {"section_enrich", 72, "Täydennetään ", " ohutta osiota"},
    {"grounding", 82, "Liitetään evidenssi ja oletukset", ""},
    {"generation_done", 84, "Generointi valmis, siirrytään viimeistelyyn", ""},
}};

void report(const ProgressCallback& callback, Progress which) {
  const ProgressRow& row = ORCHESTRATOR_PROGRESS[static_cast<std::size_t>(which)];
  notify_progress(callback, std::string(row.step), row.value, std::string(row.text));
}

void report_count(const ProgressCallback& callback, Progress which, std::size_t count) {
  const ProgressRow& row = ORCHESTRATOR_PROGRESS[static_cast<std::size_t>(which)];
  notify_progress(callback, std::string(row.step), row.value,
                  std::string(row.text) + std::to_string(count) + std::string(row.tail));
}

// Enrichment is kept only when it adds more than this many words.
constexpr std::size_t ENRICHMENT_MIN_GAIN_WORDS = 120;
// A draft below this share of the word target is short.
constexpr double SHORT_DRAFT_RATIO = 0.82;

std::vector<std::string> first_notes(const std::vector<std::string>& notes, std::size_t limit) {
  return std::vector<std::string>(notes.begin(),
                                  notes.begin() + static_cast<std::ptrdiff_t>(std::min(limit, notes.size())));
}

std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(text_of(item));
  return out;
}

// Anchors the paragraphs to evidence and merges the automatic assumptions and
// missing-information notes into the payload's own lists, without repeats.
Json ground_claims(Json& payload, const Json& evidence_index) {
  ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, evidence_index);
  std::vector<std::string> assumptions = string_list(json_field(payload, "assumptions"));
  assumptions.insert(assumptions.end(), mapping.assumptions.begin(), mapping.assumptions.end());
  std::vector<std::string> missing = string_list(json_field(payload, "missing_information"));
  missing.insert(missing.end(), mapping.missing_information.begin(), mapping.missing_information.end());
  payload["assumptions"] = _dedupe_strings(assumptions);
  payload["missing_information"] = _dedupe_strings(missing);
  return Json(std::move(mapping.evidence_map));
}

Json list_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }

}  // namespace

Json build_generation_context(const Json& source_assets, LanguageArg language) {
  Json document_meta = build_offer_document_meta(source_assets);
  // The brief takes its title and client from the same meta instead of building it again.
  Json brief = source_assets.is_array() ? extract_procurement_brief(source_assets, document_meta)
                                        : extract_procurement_brief(source_assets);
  const std::optional<double> cap = extract_pricing_cap_amount(Json{{"procurement_brief", brief}});
  Json signals = derive_procurement_signals_from_brief(brief);
  Json plan = build_offer_plan(brief, source_assets, language);
  if (!document_meta.is_object()) document_meta = Json::object();
  document_meta["offer_structure"] = normalized_offer_structure(signals);
  if (cap) document_meta["pricing_cap_amount"] = *cap;

  Json context = Json::object();
  context["document_meta"] = std::move(document_meta);
  context["procurement_brief"] = std::move(brief);
  context["procurement_signals"] = std::move(signals);
  context["offer_plan"] = std::move(plan);
  context["pricing_cap_amount"] = cap ? Json(*cap) : Json();
  return context;
}

Json with_document_meta(const Json& payload, const Json& generation_context) {
  // The brief, plan and matrices are replaced by the context's below, so they are
  // left out of the normalisation: refreshing the schedules of a plan that is then
  // thrown away is most of its cost, and this runs after every stage.
  static const std::array<std::string_view, 4> REPLACED_KEYS = {"procurement_brief", "offer_plan", "compliance_matrix",
                                                                "scoring_matrix"};
  Json out;
  if (payload.is_object()) {
    Json kept = Json::object();
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (std::find(REPLACED_KEYS.begin(), REPLACED_KEYS.end(), it.key()) == REPLACED_KEYS.end()) {
        kept[it.key()] = it.value();
      }
    }
    out = normalize_offer_payload(kept, "Tarjousluonnos");
  } else {
    out = normalize_offer_payload(payload, "Tarjousluonnos");
  }
  const Json& meta = json_field(generation_context, "document_meta");
  out["document_meta"] = meta.is_object() ? meta : Json::object();
  // The procurement's own title wins over whatever the model called the offer.
  const std::string title = normalize_whitespace(text_of(json_field(meta, "procurement_title")));
  if (!title.empty()) out["title"] = title;
  const Json& plan = json_field(generation_context, "offer_plan");
  out["procurement_brief"] = json_field(generation_context, "procurement_brief");
  // The plan as built, not the copy whose schedules normalisation refreshed.
  out["offer_plan"] = plan;
  out["compliance_matrix"] = list_or_empty(json_field(plan, "compliance_matrix"));
  out["scoring_matrix"] = list_or_empty(json_field(plan, "scoring_matrix"));
  const Json& cap = json_field(generation_context, "pricing_cap_amount");
  if (!cap.is_null()) {
    out["pricing_cap_amount"] = cap;
    out["document_meta"]["pricing_cap_amount"] = cap;
  }
  return out;
}

OfferDraftResult create_offer_draft(const ModelAccess& access, const Json& source_assets,
                                    const std::string& instruction, const std::string& language) {
  const Deadline& deadline_ts = access.deadline_ts;
  Json context = build_generation_context(source_assets, language);
  context["document_meta"]["language"] = normalize_language_code(language);
  const Json& brief = context["procurement_brief"];
  const Json& signals = context["procurement_signals"];
  const Json& plan = context["offer_plan"];
  auto attach = [&context](const Json& payload) { return with_document_meta(payload, context); };

  Json evidence_index = build_evidence_index(source_assets);
  if (!evidence_index.is_array()) evidence_index = Json::array();
  // What the analysis could not read from the request is said first, in every outcome.
  std::vector<std::string> warnings = missing_field_messages(brief);

  // What the model could not deliver is replaced by the deterministic draft.
  auto fallback_finish = [&]() -> OfferDraftResult {
    Json payload = fallback_offer_draft(source_assets, instruction, language);
    Json evidence_map = ground_claims(payload, evidence_index);
    return {attach(payload), evidence_index, std::move(evidence_map), warnings};
  };

  if (evidence_index.empty()) {
    warnings.push_back(warning_texts::EMPTY_EVIDENCE);
    return fallback_finish();
  }

  report(access.progress_callback, Progress::DraftPrepare);
  if (deadline_reached(deadline_ts)) {
    warnings.push_back(warning_texts::BUDGET_BEFORE_DRAFT);
    return fallback_finish();
  }

  const Json specs = build_offer_section_specs(source_assets, signals, brief, plan, language);
  const long long target = target_offer_word_count(source_assets, specs);
  // Every prompt of the run quotes the same sources: they are prepared for it once.
  const PromptSources sources(source_assets);

  report(access.progress_callback, Progress::DraftModel);
  const DraftInputs inputs{sources, evidence_index, instruction, language, brief, plan, signals, specs, target};
  auto [draft, chunk_notes] = generate_chunked_offer_payload(access, inputs);
  const std::vector<std::string> visible = user_visible_generation_notes(chunk_notes);
  if (!visible.empty())
    warnings.push_back(fill_template(warning_texts::DRAFT_NOTES, {{"notes", join_generation_notes(visible, 4)}}));

  Json payload;
  if (draft.is_null()) {
    warnings.push_back(warning_texts::CHUNKED_DRAFT_FAILED);
    warnings.push_back(warning_texts::FALLBACK_REPLACED);
    // The methods section below brings the plan's work packages in.
    payload = attach(fallback_offer_draft(source_assets, instruction, language, plan));
  } else {
    payload = attach(draft);
  }

  if (!payload_has_content_sections(payload)) {
    warnings.push_back(warning_texts::EMPTY_DRAFT);
    Json fallback = fallback_offer_draft(source_assets, instruction, language, plan);
    const std::string title = text_of(json_field(payload, "title"));
    if (!title.empty()) fallback["title"] = title;
    payload = attach(fallback);
  }

  report(access.progress_callback, Progress::DraftDone);
  if (deadline_reached(deadline_ts)) {
    // Out of time: keep the draft as it stands, scored and grounded, without the
    // repair passes and safeguards.
    warnings.push_back(warning_texts::BUDGET_AFTER_DRAFT);
    payload["quality_report_v2"] = build_quality_report_v2(payload, brief, plan, source_assets);
    Json evidence_map = ground_claims(payload, evidence_index);
    return {std::move(payload), std::move(evidence_index), std::move(evidence_map), std::move(warnings)};
  }

  const Json missing = missing_section_specs(payload, specs);
  if (!missing.empty() && !deadline_reached(deadline_ts)) {
    report_count(access.progress_callback, Progress::SectionRecover, missing.size());
    auto [recovered, recovery_notes] = recover_missing_sections(access, inputs, payload);
    if (!recovery_notes.empty()) {
      warnings.push_back(
          fill_template(warning_texts::RECOVERY_NOTES, {{"notes", join_generation_notes(recovery_notes, 4)}}));
    }
    Json candidate = attach(recovered);
    if (missing_section_specs(candidate, specs).size() < missing.size()) payload = std::move(candidate);
  }

  report(access.progress_callback, Progress::SectionReview);
  const Json thin = thin_section_specs(payload, specs);
  const Json severe = severe_thin_section_specs(payload, specs);
  const std::size_t words = payload_word_count(payload);
  const long long threshold = static_cast<long long>(SHORT_DRAFT_RATIO * static_cast<double>(target));
  const bool short_draft = static_cast<long long>(words) < threshold;
  if (short_draft) {
    warnings.push_back(fill_template(warning_texts::SHORT_DRAFT,
                                     {{"words", std::to_string(words)}, {"target", std::to_string(target)}}));
  }

  if ((!severe.empty() || short_draft) && !thin.empty() && !deadline_reached(deadline_ts)) {
    report_count(access.progress_callback, Progress::SectionEnrich, thin.size());
    const Json chosen = prioritized_thin_section_specs(payload, severe.empty() ? thin : severe, 4);
    const PromptMessages prompt = build_targeted_section_expansion_messages(inputs, payload, chosen);
    auto [reply, enrichment_notes] = run_json_generation_with_retries(
        access.api_key, {access.draft_model, FALLBACK_MODEL}, prompt.system_text, prompt.user_text,
        offer_sections_contract(), 4600, 0.1, deadline_ts, access.settings);
    if (!enrichment_notes.empty()) {
      warnings.push_back(
          fill_template(warning_texts::ENRICHMENT_NOTES, {{"notes", join_generation_notes(enrichment_notes, 3)}}));
    }
    bool adopted = false;
    if (reply.is_object() && json_field(reply, "sections").is_array()) {
      Json merged = attach(merge_payload_sections(payload, reply["sections"]));
      if (payload_word_count(merged) > payload_word_count(payload) + ENRICHMENT_MIN_GAIN_WORDS) {
        payload = std::move(merged);
        adopted = true;
      }
    }
    warnings.push_back(adopted ? warning_texts::ENRICHMENT_SUCCEEDED : warning_texts::ENRICHMENT_NO_RESULT);
  }

  // The guarantees below and the sanitiser after them place the same plan-derived
  // sections, built once here (the methods chapter alone is a good part of a run's
  // own time). The payloads carry the context's brief, which is what the sanitiser reads.
  const bool brief_is_record = brief.is_object();
  const PlanDerivedSections built =
      brief_is_record ? build_plan_derived_sections(brief, plan, language) : PlanDerivedSections{};

  payload = attach(brief_is_record ? ensure_work_package_sections_present(payload, plan, built).first
                                   : ensure_work_package_sections_present(payload, plan, language).first);

  if (brief_is_record) {
    payload = attach(ensure_methods_section(payload, built));
    payload = attach(ensure_work_package_overview_section(payload, built));
  } else {
    payload = attach(ensure_methods_section(payload, brief, plan, language));
    payload = attach(ensure_work_package_overview_section(payload, plan, language, brief));
  }

  auto [sanitized, sanitizer_notes] = brief_is_record
                                          ? sanitize_procurement_process_contamination(payload, plan, built)
                                          : sanitize_procurement_process_contamination(payload, plan, language);
  payload = attach(sanitized);
  for (const std::string& note : first_notes(sanitizer_notes, 3)) warnings.push_back(note);

  // Translation comes after every rule-built section is in place: the methods,
  // service structure and work package overview chapters are written from the
  // Finnish brief, so an English or Swedish offer gets them translated too.
  // What no translation reached (no model, no time left) is dropped sentence
  // by sentence rather than left in Finnish.
  auto [translated, translation_notes] = translate_mixed_language_sections(access, payload, language);
  payload = attach(translated);
  for (const std::string& note : first_notes(translation_notes, 3)) warnings.push_back(note);
  auto [target_language_only, dropped_sentences] = drop_untranslated_finnish_sentences(payload, language);
  payload = attach(target_language_only);
  if (dropped_sentences > 0) {
    warnings.push_back(
        fill_template(warning_texts::UNTRANSLATED_SENTENCES_DROPPED, {{"count", std::to_string(dropped_sentences)}}));
  }

  payload["quality_report_v2"] = build_quality_report_v2(payload, brief, plan, source_assets);
  warnings = prune_non_actionable_generation_warnings(warnings, payload["quality_report_v2"]);

  report(access.progress_callback, Progress::Grounding);
  Json evidence_map = ground_claims(payload, evidence_index);

  report(access.progress_callback, Progress::GenerationDone);
  return {std::move(payload), std::move(evidence_index), std::move(evidence_map), std::move(warnings)};
}

}  // namespace tq
