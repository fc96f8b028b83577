/*
 * Builds the system and user texts for the outline, draft, expansion and translation calls. A
 * system text is a table of fixed English rows with the target language filled in; a user text is
 * one JSON object written on a single line. The outline, draft and expansion builders cut the
 * brief and plan down to the section specs of the call and choose source excerpts by the keywords
 * of the same specs. PromptSources prepares the assets once for repeated use and points into the
 * caller's JSON, which must stay alive and unchanged meanwhile. The contract functions describe
 * the reply shape that the draft and expansion calls put in their user text.
 */
#include "generation/prompts.hpp"

#include "generation/generation_inputs.hpp"
#include "generation/offer_payload.hpp"
#include "structure/chunk_context.hpp"
#include "structure/section_specs.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace tq {

namespace {

// Rows of a system text. "{lang_name}" in a row stands for the English name of the
// target language; the row "{language_rule}" is the language's strict instruction.
constexpr std::string_view LANGUAGE_RULE_ROW = "{language_rule}";
// A row may hold this slot once; SystemTextBuilder::add fills only the first occurrence.
constexpr std::string_view LANG_NAME_SLOT = "{lang_name}";

// This call asks for plain lines instead of JSON, so its user text carries no output contract, and
// the separators "||" and ";;" are the whole format of the reply.
static const std::string_view OUTLINE_SYSTEM_SENTENCES[] = {
    "You are a senior public-procurement proposal writer.",
    "Work in {lang_name}.",
    "{language_rule}",
    "Create a compact outline only.",
    "Return plain text only, one line per requested section.",
    "Use exactly this format per line: TITLE || point 1 ;; point 2 ;; point 3.",
    "Each section must have 3-5 short concrete points grounded in source material and section requirements.",
    "For methods sections, points must describe concrete execution steps rather than generic capabilities.",
    "For work package sections, points must cover operational actions and outputs under the exact localized field "
    "labels required for the target language.",
    "Do not write full paragraphs.",
    "Do not omit any requested section.",
    "Do not output JSON.",
};

// The drafting prompt's sentences, marked with the variants that carry them: the
// first batch (envelope) also fixes the title and the pricing placeholders, later
// batches return sections only.
struct DraftSentence {
  // A row goes into the first batch's text when `envelope` is set and into a later batch's when
  // `sections` is set; with neither it would appear nowhere.
  std::string_view text;
  bool envelope;
  bool sections;
};

// Row order is the order of the finished text. Each variant must end up with exactly one of the
// two "Return strictly valid JSON" rows, and that row has to name the keys of the contract
// DraftPromptMessages::contract gives for the same variant. The placeholder values written here
// must equal those in REQUIRED_PRICING_KEYS.
static const DraftSentence DRAFT_SYSTEM_SENTENCES[] = {
    {"You are a senior public-procurement proposal writer for Kelvora Group.", true, true},
    {"Write in {lang_name}.", true, true},
    {"{language_rule}", true, true},
    {"Generate only the requested section chunk, not the full offer.", true, true},
    {"Return strictly valid JSON with keys: title, summary, sections, pricing_placeholders.", true, false},
    {"Return strictly valid JSON with key sections only.", false, true},
    {"Keep section titles exactly as requested and keep their order.", true, true},
    {"You must return exactly one section object for every requested title; do not omit any requested section.", true,
     true},
    {"Write concrete, source-grounded, client-ready paragraphs; avoid generic filler.", true, true},
    {"Use the provided section_outlines as the structural backbone and expand them into full paragraphs.", true, true},
    {"Use the procurement title from procurement_brief as the offer title; do not invent a new title and do not "
     "prefix it with 'Tarjous:'.",
     true, false},
    {"For work package sections include the exact localized field labels required for the target language "
     "explicitly.",
     true, true},
    {"When a section concerns methods, describe the actual execution logic step by step instead of general "
     "capabilities.",
     true, true},
    {"pricing_placeholders must use exact values total='[[HINTA_YHTEENSA]]', breakdown='[[HINNOITTELURAKENNE]]', "
     "terms='[[KAUPALLISET_EHDOT]]'.",
     true, false},
    {"Do not output markdown or commentary.", true, true},
};

// minimum_words and minimum_paragraphs are meant as fields of the specs sent under
// "section_specs_to_expand", so renaming them in the specs means changing this text too.
static const std::string_view EXPANSION_SYSTEM_SENTENCES[] = {
    "You are a senior proposal writer.",
    "Expand only the requested sections in {lang_name}.",
    "{language_rule}",
    "Do not rewrite the whole offer.",
    "Keep titles exactly as given.",
    "Meet or exceed the minimum_words and minimum_paragraphs of every requested section.",
    "Write substantive procurement-ready content, not short filler paragraphs.",
    "Avoid repeating the same generic procurement language already present in neighboring sections.",
    "Preserve section-specific roles: methods belong in methods, outcomes in outcomes, schedule in schedule, "
    "staffing in staffing.",
    "Do not invent missing factual details; use assumptions if needed.",
    "For work package sections include the exact localized field labels required for the target language "
    "explicitly.",
    "If expanding a methods section, add concrete execution detail rather than generic restatement.",
    "If expanding a work package, make Sisalto operational and Tuotos explicit.",
    "Return strictly valid JSON object with key sections only.",
};

// The reply keys named here are the ones translation_json_contract describes; the user text of
// this call does not repeat them as a contract.
static const std::string_view TRANSLATION_SYSTEM_SENTENCES[] = {
    "You are a precise business translator for procurement offers.",
    "Translate all provided content fully into {lang_name}.",
    "{language_rule}",
    "Preserve factual meaning, structure and section titles exactly as provided.",
    "Do not summarize, shorten or expand.",
    "Do not leave any Finnish text in the translated output.",
    "Return strictly valid JSON with keys summary and sections.",
};

constexpr std::string_view OUTLINE_TASK = "Create compact section outlines";
constexpr std::string_view ENVELOPE_DRAFT_TASK =
    "Generate the first chunk of a detailed offer draft including title and summary";
constexpr std::string_view SECTIONS_DRAFT_TASK = "Generate only the requested offer sections";
constexpr std::string_view EXPANSION_TASK = "Expand thin or missing sections only";
constexpr std::string_view TRANSLATION_TASK = "Translate mixed-language offer content into the target language";

// What the compact payload keeps of the text the model is to rewrite.
constexpr std::size_t COMPACT_SUMMARY_CHARS = 400;
// Together with COMPACT_PARAGRAPHS this bounds what one target section adds to a prompt: at most 3
// * 260 = 780 characters of paragraph text.
constexpr std::size_t COMPACT_PARAGRAPH_CHARS = 260;
constexpr std::size_t COMPACT_PARAGRAPHS = 3;

// Fills the language slots of the rows and joins them with single spaces.
class SystemTextBuilder {
 public:
  // Both language texts are looked up once here and reused for every row added later.
  explicit SystemTextBuilder(LanguageArg language)
      : lang_name_(language_name(language)), language_rule_(strict_language_instruction(language)) {}

  // The rule row is recognised only when it is the entire row; inside a longer sentence the marker
  // would be copied as it stands. For English, "Work in {lang_name}." becomes "Work in English.".
  // The blank goes in front of a row and only when text is already there, so the result has none
  // at either end.
  void add(std::string_view row) {
    if (!text_.empty()) text_ += ' ';
    if (row == LANGUAGE_RULE_ROW) {
      text_ += language_rule_;
      return;
    }
    const std::size_t slot = row.find(LANG_NAME_SLOT);
    if (slot == std::string_view::npos) {
      text_ += row;
      return;
    }
    text_ += row.substr(0, slot);
    text_ += lang_name_;
    text_ += row.substr(slot + LANG_NAME_SLOT.size());
  }

  // Moves the text out, so this is the last call on a builder.
  std::string take() { return std::move(text_); }

 private:
  std::string lang_name_;
  std::string language_rule_;
  std::string text_;
};

// Works for any table whose elements convert to a string view. The draft rows carry flags and need
// filtering, so build_chunked_draft_messages drives the builder itself.
template <typename Rows>
std::string system_text_of(const Rows& rows, LanguageArg language) {
  SystemTextBuilder builder(language);
  for (std::string_view row : rows) builder.add(row);
  return builder.take();
}

// A whole number out of a record value; anything else counts 0.
long long whole_number_of(const Json& value) {
  // The library reports unsigned values as integers too, so this branch covers both kinds.
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Converting a double outside the integer's range is undefined, so the bound comes before the
    // cast; below 1e15 a double still holds whole numbers exactly. The fraction is cut off: 12.9
    // gives 12. A number written as text, such as "120", counts 0.
    if (std::isfinite(number) && std::fabs(number) < 1e15) return static_cast<long long>(number);
  }
  return 0;
}

long long summed_field(const Json& records, std::string_view key) {
  long long total = 0;
  if (!records.is_array()) return total;
  for (const Json& record : records) total += whole_number_of(json_field(record, key));
  return total;
}

// Returns a reference either to the argument or to a static empty list, so nothing is copied, but
// the argument has to outlive the use of the result. Do not keep the reference when passing a
// temporary.
const Json& list_or_empty(const Json& value) {
  static const Json empty_list = Json::array();
  return value.is_array() ? value : empty_list;
}

// The same lifetime rule as for list_or_empty applies.
const Json& record_or_empty(const Json& value) {
  static const Json empty_record = Json::object();
  return value.is_object() ? value : empty_record;
}

// Each spec's title as stored, in batch order.
Json spec_titles(const Json& specs) {
  Json titles = Json::array();
  for (const Json& spec : list_or_empty(specs)) {
    if (spec.is_object()) titles.push_back(text_of(json_field(spec, "title")));
  }
  return titles;
}

// The evidence entries of a prompt; the keyword set of the prompt's specs is
// computed once and shared with the source entries.
Json evidence_entries(const Json& evidence_index, const TokenSet& keywords, long long limit) {
  // Copies only the three fields named below, so whatever else an evidence item holds stays out of
  // the prompt. An item without one of them gets whatever text_of makes of the absent value, and
  // the entry keeps its shape.
  Json entries = Json::array();
  for (const Json& item : select_relevant_evidence_items(evidence_index, keywords, limit)) {
    Json entry = Json::object();
    entry["id"] = text_of(json_field(item, "id"));
    entry["source_file"] = text_of(json_field(item, "source_file"));
    entry["excerpt"] = text_of(json_field(item, "excerpt"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// One sample record stands for a list of any length. Json::array is spelled out because a brace
// list with a single element may otherwise turn into that element instead of a list.
Json section_records_contract() {
  Json section = Json::object();
  section["title"] = "string";
  section["paragraphs"] = Json::array({"string"});
  return Json::array({section});
}

}  // namespace

// The placeholders appear with their literal values rather than "string", since the model is to
// copy them unchanged. Taking them from REQUIRED_PRICING_KEYS keeps the contract in line with what
// normalize_offer_payload restores.
Json offer_envelope_contract() {
  Json contract = Json::object();
  contract["title"] = "string";
  contract["summary"] = "string";
  contract["sections"] = section_records_contract();
  Json placeholders = Json::object();
  for (const RequiredPricingKey& row : REQUIRED_PRICING_KEYS) {
    placeholders[std::string(row.key)] = std::string(row.placeholder);
  }
  contract["pricing_placeholders"] = std::move(placeholders);
  return contract;
}

Json offer_sections_contract() {
  Json contract = Json::object();
  contract["sections"] = section_records_contract();
  return contract;
}

// Worked out from include_envelope at each call, so the flag must be set before anyone asks for
// the contract.
Json DraftPromptMessages::contract() const {
  return include_envelope ? offer_envelope_contract() : offer_sections_contract();
}

// The source-based figure is 1.45 times the source words, raised to a floor and then capped at
// 3200. With no higher spec sum, 800 source words give 1400 (1160 raised), 1000 give 1800 (1450
// raised), 2000 give 2900 and 3000 give 3200 (4350 cut).
long long target_offer_word_count(const Json& source_assets, const Json& section_specs) {
  const long long source_words = summed_field(source_assets, "word_count");
  const long long spec_words = summed_field(section_specs, "minimum_words");
  const long long base = static_cast<long long>(static_cast<double>(source_words) * 1.45);
  const long long floor_words = source_words >= 1000 ? 1800 : 1400;
  // The cap holds only for the source-based figure: specs that together require 3500 words give
  // 3500.
  return std::max(spec_words, std::min(3200LL, std::max(floor_words, base)));
}

// Keeps pointers to the assets and views of their text instead of copies, so `source_assets` must
// outlive this object and not be modified while it is in use. Elements that are no records are
// skipped and get no entry later.
PromptSources::PromptSources(const Json& source_assets) : assets_(&source_assets) {
  for (const Json& asset : list_or_empty(source_assets)) {
    if (!asset.is_object()) continue;
    Source& source = sources_.emplace_back();
    source.asset = &asset;
    const Json& text = json_field(asset, "extracted_text");
    // Text that is already a string is viewed where it lies in the JSON; only another kind of
    // value needs a converted copy, kept in the same Source so that the view stays valid.
    if (!text.is_string()) source.text = text_of(text);
    // The deque never moves its elements, so the excerpt may view the text it keeps.
    source.excerpt = std::make_unique<ExcerptSource>(
        text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : std::string_view(source.text));
  }
}

// Reuses the prepared excerpt sources, so a new batch costs only the choice of passages.
// `max_chars` is handed to each source separately: with four sources and a limit of 1000, the
// excerpts together may reach 4000.
Json PromptSources::entries(const TokenSet& keywords, long long max_chars) const {
  Json entries = Json::array();
  for (const Source& source : sources_) {
    Json entry = Json::object();
    entry["name"] = text_of(json_field(*source.asset, "name"));
    entry["word_count"] = whole_number_of(json_field(*source.asset, "word_count"));
    entry["excerpt"] = source.excerpt->focused_excerpt(keywords, max_chars);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Works out the keyword set on every call. The builders below take the set from the specs
// themselves and go straight to PromptSources::entries.
Json prompt_source_entries(const PromptSources& sources, const Json& section_specs, long long max_chars) {
  return sources.entries(section_specs_keyword_set(section_specs), max_chars);
}

Json prompt_evidence_entries(const Json& evidence_index, const Json& section_specs, long long limit) {
  return evidence_entries(evidence_index, section_specs_keyword_set(section_specs), limit);
}

// The one list of specs drives the slices, the hints, the required titles and the keywords, so
// everything in the prompt speaks of the same batch. A value that is no list is treated as an
// empty batch.
PromptMessages build_chunk_outline_messages(const DraftInputs& inputs, const Json& section_specs_subset) {
  const Json& specs = list_or_empty(section_specs_subset);
  Json user = Json::object();
  user["task"] = std::string(OUTLINE_TASK);
  user["instruction"] = inputs.instruction;
  user["procurement_brief"] = slice_procurement_brief_for_chunk(record_or_empty(inputs.procurement_brief), specs);
  user["offer_plan"] = slice_offer_plan_for_chunk(record_or_empty(inputs.offer_plan), specs);
  user["section_specs_to_outline"] = specs;
  user["required_section_titles"] = spec_titles(specs);
  user["chunk_context_hints"] = build_chunk_context_hints(specs);
  // Computed once, because sources and evidence are both chosen by it.
  const TokenSet keywords = section_specs_keyword_set(specs);
  user["sources"] = inputs.sources.entries(keywords, OUTLINE_SOURCE_EXCERPT_CHARS);
  user["evidence_index"] = evidence_entries(inputs.evidence_index, keywords, OUTLINE_EVIDENCE_ITEMS);
  return {system_text_of(OUTLINE_SYSTEM_SENTENCES, inputs.language), dump_line(user)};
}

// One prompt for one batch of sections. `include_envelope` decides the system rows, the task line
// and the contract together; changing one of them alone would ask the model for one shape and
// describe another.
DraftPromptMessages build_chunked_draft_messages(const DraftInputs& inputs, const Json& section_specs_subset,
                                                 const Json& section_outlines, long long chunk_index,
                                                 long long chunk_count, bool include_envelope) {
  DraftPromptMessages messages;
  // Set before anything else is built, since contract() reads it near the end of this function.
  messages.include_envelope = include_envelope;

  SystemTextBuilder system(inputs.language);
  for (const DraftSentence& row : DRAFT_SYSTEM_SENTENCES) {
    if (include_envelope ? row.envelope : row.sections) system.add(row.text);
  }
  messages.system_text = system.take();

  const Json& specs = list_or_empty(section_specs_subset);
  Json rules = Json::object();
  rules["scope_bullets_must_be_actions"] = true;
  rules["methods_must_describe_execution_steps"] = true;
  rules["deliverables_must_be_concrete_outputs"] = true;

  Json user = Json::object();
  user["task"] = std::string(include_envelope ? ENVELOPE_DRAFT_TASK : SECTIONS_DRAFT_TASK);
  user["instruction"] = inputs.instruction;
  user["chunk_index"] = chunk_index;
  user["chunk_count"] = chunk_count;
  // Taken from the inputs and not from the batch, so the figure does not shrink with the number of
  // specs; chunk_index and chunk_count are sent next to it.
  user["target_total_words"] = inputs.target_words;
  user["procurement_brief"] = slice_procurement_brief_for_chunk(record_or_empty(inputs.procurement_brief), specs);
  user["offer_plan"] = slice_offer_plan_for_chunk(record_or_empty(inputs.offer_plan), specs);
  // The mandatory structure and the scope requirements go in whole, unlike the brief and the plan,
  // which are sliced to the batch.
  user["mandatory_offer_structure"] = normalized_offer_structure(inputs.procurement_signals);
  user["mandatory_scope_requirements"] = list_or_empty(json_field(inputs.procurement_signals, "scope_requirements"));
  user["section_specs_to_generate"] = specs;
  user["required_section_titles"] = spec_titles(specs);
  user["section_outlines"] = list_or_empty(section_outlines);
  user["chunk_context_hints"] = build_chunk_context_hints(specs);
  user["work_package_operational_rules"] = std::move(rules);
  const TokenSet keywords = section_specs_keyword_set(specs);
  user["sources"] = inputs.sources.entries(keywords, DRAFT_SOURCE_EXCERPT_CHARS);
  user["evidence_index"] = evidence_entries(inputs.evidence_index, keywords, DRAFT_EVIDENCE_ITEMS);
  // The same contract() the caller can pass on for a repair call, so the draft prompt and the
  // repair prompt describe one shape.
  user["output_contract"] = messages.contract();
  messages.user_text = dump_line(user);
  return messages;
}

// Reduces a payload to what the model needs in order to extend it: the titles of all titled
// sections, and text only for the targets. With sections A, B and C and target B, the titles list
// all three and only B brings paragraphs. The payload itself is not modified.
Json compact_payload_for_revision(const Json& payload, const std::vector<std::string>& target_titles) {
  std::unordered_set<std::string> targets;
  for (const std::string& title : target_titles) {
    // Target titles and section titles get the same whitespace normalisation, so they match
    // despite stray blanks; a difference in letter case still keeps them apart.
    std::string normalized = normalize_whitespace(title);
    if (!normalized.empty()) targets.insert(std::move(normalized));
  }

  Json existing_titles = Json::array();
  Json target_sections = Json::array();
  for (const Json& section : list_or_empty(json_field(payload, "sections"))) {
    if (!section.is_object()) continue;
    std::string title = normalized_text_of(json_field(section, "title"));
    if (title.empty()) continue;
    // The title is copied here because the target record below moves it away.
    existing_titles.push_back(title);
    if (!targets.count(title)) continue;
    Json paragraphs = Json::array();
    for (const Json& paragraph : list_or_empty(json_field(section, "paragraphs"))) {
      // Counts the paragraphs kept, not those read, so blank ones do not use up the three places.
      if (paragraphs.size() >= COMPACT_PARAGRAPHS) break;
      const std::string text = normalized_text_of(paragraph);
      if (!text.empty()) paragraphs.push_back(utf8_prefix(text, COMPACT_PARAGRAPH_CHARS));
    }
    Json target = Json::object();
    target["title"] = std::move(title);
    target["paragraphs"] = std::move(paragraphs);
    target_sections.push_back(std::move(target));
  }

  Json compact = Json::object();
  compact["title"] = normalized_text_of(json_field(payload, "title"));
  compact["summary"] = utf8_prefix(normalized_text_of(json_field(payload, "summary")), COMPACT_SUMMARY_CHARS);
  compact["existing_section_titles"] = std::move(existing_titles);
  compact["target_sections"] = std::move(target_sections);
  return compact;
}

// Asks for more text in the given sections only. A spec whose section does not exist yet has no
// entry among the target sections of the compact payload; the model then knows it from
// "section_specs_to_expand" alone.
PromptMessages build_targeted_section_expansion_messages(const DraftInputs& inputs, const Json& current_payload,
                                                         const Json& missing_specs) {
  const Json& specs = list_or_empty(missing_specs);
  std::vector<std::string> target_titles;
  for (const Json& spec : specs) {
    std::string title = normalized_text_of(json_field(spec, "title"));
    if (!title.empty()) target_titles.push_back(std::move(title));
  }

  Json user = Json::object();
  user["task"] = std::string(EXPANSION_TASK);
  user["instruction"] = inputs.instruction;
  user["procurement_brief"] = slice_procurement_brief_for_chunk(record_or_empty(inputs.procurement_brief), specs);
  user["offer_plan"] = slice_offer_plan_for_chunk(record_or_empty(inputs.offer_plan), specs);
  user["current_payload_context"] = compact_payload_for_revision(current_payload, target_titles);
  user["section_specs_to_expand"] = specs;
  user["chunk_context_hints"] = build_chunk_context_hints(specs);
  // This call sends no evidence index, so the keyword set serves the sources only and is not kept
  // in a local.
  user["sources"] = inputs.sources.entries(section_specs_keyword_set(specs), EXPANSION_SOURCE_EXCERPT_CHARS);
  user["output_contract"] = offer_sections_contract();
  return {system_text_of(EXPANSION_SYSTEM_SENTENCES, inputs.language), dump_line(user)};
}

// Translates one batch of sections per call: the sections come from `section_batch`, and the
// payload supplies nothing but the summary. The language is an argument of its own, as no
// DraftInputs is involved.
PromptMessages build_language_translation_messages(const Json& current_payload, LanguageArg language,
                                                   const Json& section_batch, bool translate_summary) {
  Json labels = Json::array();
  // Each label is moved out of the list the call returns, so that list has to be one made for this
  // call.
  for (std::string& label : work_package_labels_for_language(language)) labels.push_back(std::move(label));

  Json user = Json::object();
  user["task"] = std::string(TRANSLATION_TASK);
  user["target_language"] = language.code();
  user["translate_summary"] = translate_summary;
  // Sent whatever `translate_summary` says; the flag beside it carries the caller's choice to the
  // model.
  user["summary"] = text_of(json_field(current_payload, "summary"));
  user["sections"] = list_or_empty(section_batch);
  user["required_work_package_labels"] = std::move(labels);
  return {system_text_of(TRANSLATION_SYSTEM_SENTENCES, language), dump_line(user)};
}

}  // namespace tq
