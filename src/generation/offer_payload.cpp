/*
 * Turns any JSON value into the fixed offer record and answers questions about such records and
 * the notes that travel with them. normalize_offer_payload builds a fresh object, and its helpers
 * read each part leniently and fall back to an empty value of the expected kind. Sections are
 * cleaned first and then ordered by a key taken from their titles; work package schedules are
 * recomputed from the brief already placed in the result. The note functions compare
 * whitespace-normalised text with fixed Finnish phrases, so rewording a warning where it is
 * produced changes what they select.
 */
#include "generation/offer_payload.hpp"

#include "planning/resources_schedule.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

namespace tq {

// offer_envelope_contract shows the model these same pairs, and normalize_pricing_placeholders
// restores them. The drafting sentences in prompts.cpp spell the three values out as literals, so
// a change here has to be repeated there.
const std::array<RequiredPricingKey, 3> REQUIRED_PRICING_KEYS = {{
    {"total", "[[HINTA_YHTEENSA]]"},
    {"breakdown", "[[HINNOITTELURAKENNE]]"},
    {"terms", "[[KAUPALLISET_EHDOT]]"},
}};

namespace {

// The truth value a client means by a flag: empty values and zero are false.
bool truthy(const Json& value) {
  // Text is judged by being empty or not, never by its meaning: "0" and "false" both count as
  // true, while an empty list or map counts as false.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::binary:
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
  }
  return false;
}

// Whitespace-normalised non-empty texts of a list; anything else gives an empty list.
Json normalized_text_list(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    std::string text = normalized_text_of(item);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// A decimal number as a client may type it: optional sign, digits with an
// optional fraction, optional exponent; blanks around it are allowed.
std::optional<double> parse_decimal(std::string_view text) {
  // The pattern must accept the whole text before strtod sees it, because strtod stops quietly at
  // the first foreign character and also reads "inf", "nan" and hexadecimal. "1.5e3" gives 1500,
  // whereas "12 eur" and "12,5" give no value.
  static const Regex number_re(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)");
  std::string trimmed = trim(text);
  if (trimmed.empty() || !number_re.search(trimmed)) return std::nullopt;
  double value = std::strtod(trimmed.c_str(), nullptr);
  // An overflowing exponent reads as infinity, which no price cap can be.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A price cap value as a number; absent for null, blank text, text that is not
// a number, and values of other kinds.
std::optional<double> cap_number(const Json& value) {
  // The library does not count booleans as numbers, so true gives no cap rather than 1. Zero and
  // negative numbers pass through unchanged.
  if (value.is_number()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

// An absent cap is written as null, so the key is there in either case; cap_number reads that null
// back as absent, which keeps a second normalisation stable.
Json cap_json(std::optional<double> cap) { return cap ? Json(*cap) : Json(); }

// True when strip_evidence_refs would return the text unchanged: it is already
// whitespace-normalised, holds no "E" (every reference starts with one) and no
// blank before ",", ".", ";" or ":". That is what paragraphs look like once
// normalised, and payloads are normalised again at every stage, so the pattern
// passes are skipped for them.
bool is_clean_text(std::string_view text) {
  // The shortcut may err in one direction only: a needless false costs a pattern pass, but a wrong
  // true would leave references or stray blanks in the text. Hence a capital "E" in an ordinary
  // word such as "Euro" is enough to refuse it. Any new rewrite in strip_evidence_refs needs a
  // matching test here.
  if (text.empty()) return true;
  if (text.find('E') != std::string_view::npos) return false;
  std::size_t pos = 0;
  bool previous_space = true;  // a leading blank is not clean
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == ' ') {
      if (previous_space) return false;
      // Past the end of the text the next character is taken to be a blank, so a trailing blank
      // fails by the same comparison that catches a double one.
      char next = pos + 1 < text.size() ? text[pos + 1] : ' ';
      if (next == ' ' || next == ',' || next == '.' || next == ';' || next == ':') return false;
      previous_space = true;
      ++pos;
      continue;
    }
    previous_space = false;
    if (byte < 0x80) {
      // Tabs, line breaks and the separators 0x1C to 0x1F count as whitespace here, so text
      // holding them goes through the full cleaning.
      if ((byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F)) return false;
      ++pos;
      continue;
    }
    // next_code_point moves pos past the whole UTF-8 sequence; nothing else advances the loop for
    // non-ASCII bytes.
    if (is_space_cp(next_code_point(text, pos))) return false;
  }
  return true;
}

// Text with evidence references removed and whitespace normalised.
std::string clean_text(std::string text) {
  if (is_clean_text(text)) return text;
  return strip_evidence_refs(text);
}

// Gives null when no paragraph has text left, which normalize_sections takes as the sign to drop
// the section. `position` counts from 1 and matters only for a section without a usable title.
Json normalize_section(const Json& section, std::size_t position) {
  // A title that is empty once references are gone gets the positional name as
  // well: an empty title would turn into "Osio N" at the next normalisation.
  std::string title = clean_text(text_of(json_field(section, "title")));
  if (title.empty()) title = "Osio " + std::to_string(position);

  Json paragraphs = Json::array();
  auto add_paragraph = [&](const Json& item) {
    std::string text = clean_text(text_of(item));
    if (!text.empty()) paragraphs.push_back(std::move(text));
  };
  const Json& raw_paragraphs = json_field(section, "paragraphs");
  if (raw_paragraphs.is_array()) {
    for (const Json& item : raw_paragraphs) add_paragraph(item);
  } else if (raw_paragraphs.is_string()) {
    // A lone text is one paragraph, not a list of its characters.
    add_paragraph(raw_paragraphs);
  }
  // A title or references alone do not keep a section alive.
  if (paragraphs.empty()) return Json();

  // References in their own list are only trimmed; clean_text would strip out the very thing the
  // list is there to hold.
  Json refs = Json::array();
  const Json& raw_refs = json_field(section, "evidence_refs");
  if (raw_refs.is_array()) {
    for (const Json& item : raw_refs) {
      std::string ref = trim(text_of(item));
      if (!ref.empty()) refs.push_back(std::move(ref));
    }
  }

  Json out = Json::object();
  out["title"] = std::move(title);
  out["paragraphs"] = std::move(paragraphs);
  out["evidence_refs"] = std::move(refs);
  return out;
}

// Positional names are given before sorting and before empty sections are dropped. An untitled
// third element is therefore "Osio 3" even if the second one vanishes, and since that name has no
// leading number it then sorts among the unnumbered sections.
Json normalize_sections(const Json& sections) {
  Json out = Json::array();
  if (!sections.is_array()) return out;
  std::size_t position = 0;
  for (const Json& section : sections) {
    ++position;  // elements that are no map still count for "Osio N"
    if (!section.is_object()) continue;
    Json normalized = normalize_section(section, position);
    if (!normalized.is_null()) out.push_back(std::move(normalized));
  }
  return sort_offer_sections(out);
}

// Starts from the required keys rather than from the input, so the result has exactly those keys
// and any others are lost. A blank value gets its placeholder back, while a real value survives
// with its whitespace normalised.
Json normalize_pricing_placeholders(const Json& placeholders) {
  Json out = Json::object();
  for (const RequiredPricingKey& required : REQUIRED_PRICING_KEYS) {
    std::string value;
    if (placeholders.is_object())
      value = normalized_text_of(json_field(placeholders, std::string(required.key).c_str()));
    out[std::string(required.key)] = value.empty() ? std::string(required.placeholder) : value;
  }
  return out;
}

Json normalize_document_meta(const Json& payload) {
  // A meta that is no map reads as an absent one, so the result has the full
  // shape and a second normalisation leaves it alone.
  const Json& meta_in = json_field(payload, "document_meta");
  const Json& meta = meta_in.is_object() ? meta_in : json_null();

  Json out = Json::object();
  out["client_name"] = normalized_text_of(json_field(meta, "client_name"));
  out["document_date"] = normalized_text_of(json_field(meta, "document_date"));
  out["valid_until"] = normalized_text_of(json_field(meta, "valid_until"));
  out["procurement_title"] = normalized_text_of(json_field(meta, "procurement_title"));
  std::string language = text_of(json_field(meta, "language"));
  // The meta's own language wins; the payload's top-level one is consulted only when the meta
  // holds no text.
  if (language.empty()) language = text_of(json_field(payload, "language"));
  out["language"] = normalize_language_code(std::string_view(language));
  out["offer_structure"] = normalized_text_list(json_field(meta, "offer_structure"));
  out["pricing_cap_amount"] = cap_json(cap_number(json_field(meta, "pricing_cap_amount")));
  return out;
}

// The requirement is what makes a row: without it the row is dropped, while the other two columns
// may be empty texts. Order and duplicates are kept.
Json normalize_compliance_matrix(const Json& rows) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::string requirement = normalized_text_of(json_field(row, "requirement"));
    if (requirement.empty()) continue;
    Json entry = Json::object();
    entry["requirement"] = std::move(requirement);
    entry["response_location"] = normalized_text_of(json_field(row, "response_location"));
    entry["attachment_reference"] = normalized_text_of(json_field(row, "attachment_reference"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Same rule as for the compliance rows, with the criterion as the text a row cannot do without.
Json normalize_scoring_matrix(const Json& rows) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::string criterion = normalized_text_of(json_field(row, "criterion"));
    if (criterion.empty()) continue;
    Json entry = Json::object();
    entry["criterion"] = std::move(criterion);
    entry["response_strategy"] = normalized_text_of(json_field(row, "response_strategy"));
    entry["response_location"] = normalized_text_of(json_field(row, "response_location"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Only the outer kind is checked; the inner fields of these records pass through as they came.
Json map_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

// Gives an empty list for anything that is not a list, so the Json overloads accept a null. Blank
// texts stay in, because each function that receives the result drops them itself.
std::vector<std::string> texts_of_list(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  out.reserve(values.size());
  for (const Json& value : values) out.push_back(text_of(value));
  return out;
}

}  // namespace

// Only the keys assigned below reach the result; any other key of the input is lost, so a new
// payload field has to be added here to survive. The steps are chosen so that normalising a result
// again leaves cleaned titles and texts alone.
Json normalize_offer_payload(const Json& payload, std::string_view fallback_title) {
  Json out = Json::object();

  // References are removed before the fallback test, so a title made only of
  // references takes the fallback now rather than at the next normalisation.
  std::string title = clean_text(text_of(json_field(payload, "title")));
  if (title.empty()) title = clean_text(std::string(fallback_title));
  out["title"] = std::move(title);
  out["summary"] = clean_text(text_of(json_field(payload, "summary")));
  out["sections"] = normalize_sections(json_field(payload, "sections"));
  out["pricing_placeholders"] = normalize_pricing_placeholders(json_field(payload, "pricing_placeholders"));
  out["assumptions"] = normalized_text_list(json_field(payload, "assumptions"));
  const Json& missing = json_field(payload, "missing_information");
  // An empty list counts as not given: {"missing_information": [], "missing_info": ["a"]} yields
  // ["a"]. A list holding just a blank text does count as given, so it yields an empty list
  // without looking at the other key.
  out["missing_information"] = normalized_text_list(truthy(missing) ? missing : json_field(payload, "missing_info"));

  Json meta = normalize_document_meta(payload);
  std::optional<double> cap = cap_number(json_field(payload, "pricing_cap_amount"));
  // The top-level cap takes precedence and the meta's fills in for it. The meta must be read
  // before it is moved into the result below. Its own field is not brought into line: 5000 at the
  // top and 4000 in the meta stay as they are.
  if (!cap) cap = cap_number(meta["pricing_cap_amount"]);
  out["document_meta"] = std::move(meta);

  out["procurement_brief"] = map_or_empty(json_field(payload, "procurement_brief"));
  // Reads the brief from the result, so the brief has to be stored first. The plan is finished in
  // a local before its key is added, so the reference into `out` is no longer in use when the
  // object grows.
  Json plan =
      refresh_offer_plan_schedule_fields(map_or_empty(json_field(payload, "offer_plan")), out["procurement_brief"]);
  out["offer_plan"] = std::move(plan);
  out["compliance_matrix"] = normalize_compliance_matrix(json_field(payload, "compliance_matrix"));
  out["scoring_matrix"] = normalize_scoring_matrix(json_field(payload, "scoring_matrix"));
  out["quality_report_v2"] = map_or_empty(json_field(payload, "quality_report_v2"));
  out["pricing_cap_amount"] = cap_json(cap);
  out["review_approved"] = truthy(json_field(payload, "review_approved"));
  return out;
}

// The patterns are tried in order and the first match decides. "2.4 Aikataulu" gives {2, 4, 0},
// "3. Hinta" gives {3, 0, 0} and "Työpaketti 2: Koulutus" gives {2, 3, 102}. A main number
// outranks the work package wording, so "3. Työpaketti 1" is placed at {3, 0, 0}.
SectionSortKey section_sort_key(std::string_view title) {
  static const Regex subsection_re(R"(^(\d+)\.(\d+)\s+(.+)$)");
  static const Regex main_section_re(R"(^(\d+)\.\s+(.+)$)");
  static const Regex work_package_re(R"(^(?:\d+\.\s+)?(?:Ty[öo]paketti|Work package|Arbetspaket)\s+\d+(?:\s*:.*)?$)",
                                     Regex::ICASE);
  static const Regex number_re(R"(\d+)");

  std::string normalized = normalize_whitespace(title);
  std::string lowered = to_lower(normalized);
  if (auto m = subsection_re.find(normalized)) {
    return {digit_run_value(m->view(1)), digit_run_value(m->view(2)), 0, std::move(lowered)};
  }
  if (auto m = main_section_re.find(normalized)) {
    return {digit_run_value(m->view(1)), 0, 0, std::move(lowered)};
  }
  if (work_package_re.search(normalized)) {
    long long number = 0;
    if (auto m = number_re.find(normalized)) number = digit_run_value(m->view());
    // Adding 100 puts package sections after a section titled "2.3 ...", whose package part is 0,
    // and the minor 3 keeps them ahead of 2.4. The comparison comes before the addition because
    // signed overflow is undefined.
    long long package = number > LLONG_MAX - 100 ? LLONG_MAX : 100 + number;
    return {2, 3, package, std::move(lowered)};
  }
  // Ranks behind numbered titles as long as their main number is below 999; within this group the
  // lower-cased title decides.
  return {999, 999, 999, std::move(lowered)};
}

// Sorts pointers beside their keys, so each title is parsed once and records are copied only into
// the result. The keys compare major, minor, package and then title; titles that differ only in
// case keep their input order.
Json sort_offer_sections(const Json& sections) {
  std::vector<std::pair<SectionSortKey, const Json*>> keyed;
  if (sections.is_array()) {
    keyed.reserve(sections.size());
    for (const Json& section : sections) {
      if (section.is_object()) keyed.emplace_back(section_sort_key(text_of(json_field(section, "title"))), &section);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& [key, section] : keyed) out.push_back(*section);
  return out;
}

Json refresh_offer_plan_schedule_fields(const Json& offer_plan, const Json& procurement_brief) {
  if (!offer_plan.is_object()) return Json::object();
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  std::size_t count = 0;
  if (packages.is_array()) {
    // Counted ahead of the loop, since the schedule text of even the first package depends on the
    // total.
    count = static_cast<std::size_t>(
        std::count_if(packages.begin(), packages.end(), [](const Json& p) { return p.is_object(); }));
  }
  if (count == 0 || !procurement_brief.is_object()) return offer_plan;

  Json plan = offer_plan;
  Json refreshed = Json::array();
  long long position = 0;
  for (const Json& package : packages) {
    if (!package.is_object()) continue;
    Json copy = package;
    // Positions start at 1 and skip elements that are no records, in step with `count`: the first
    // of three packages asks for 1 of 3. A schedule already in the package is overwritten, so an
    // edit to that text does not survive normalisation.
    copy["schedule"] = schedule_text_for_package(++position, static_cast<long long>(count), procurement_brief);
    refreshed.push_back(std::move(copy));
  }
  plan["operational_work_packages"] = std::move(refreshed);
  return plan;
}

// Looks only at lists of paragraphs. A section whose "paragraphs" is a single string is counted
// once normalize_offer_payload has wrapped it in a list.
bool payload_has_content_sections(const Json& payload) {
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return false;
  for (const Json& section : sections) {
    const Json& paragraphs = json_field(section, "paragraphs");
    if (!paragraphs.is_array()) continue;
    for (const Json& paragraph : paragraphs) {
      if (!normalized_text_of(paragraph).empty()) return true;
    }
  }
  return false;
}

std::vector<std::string> detect_fallback_reasons(const std::vector<std::string>& warnings, const Json& draft_payload) {
  // Warnings of the deterministic substitutes; an outline fallback alone still
  // leaves the text to the model, so it is no reason.
  static const std::string_view FALLBACK_WARNING_CUES[] = {
      "fallback-korvaus käytössä",
      "fallback-tilassa",
      "käytettiin fallback-sisältöä",
      "luonnos tehtiin fallback-tilassa",
  };
  std::vector<std::string> reasons;
  for (const std::string& warning : warnings) {
    std::string normalized = normalize_whitespace(warning);
    if (normalized.empty()) continue;
    std::string lowered = to_lower(normalized);
    // Tested before the cues, so a warning that mentions the outline fallback is passed over even
    // if it also holds one of them.
    if (contains(lowered, "outline fallback käytössä")) continue;
    for (std::string_view cue : FALLBACK_WARNING_CUES) {
      if (contains(lowered, cue)) {
        reasons.push_back(normalized);
        // Cues overlap, as the last one contains the second, so stopping at the first hit gives
        // one reason per warning. The reason keeps the warning's own letter case.
        break;
      }
    }
  }
  std::string summary = to_lower(normalized_text_of(json_field(draft_payload, "summary")));
  if (contains(summary, "fallback")) reasons.push_back("Luonnoksen yhteenveto kertoo fallback-tilasta.");
  return _dedupe_strings(reasons);
}

std::vector<std::string> detect_fallback_reasons(const Json& warnings, const Json& draft_payload) {
  return detect_fallback_reasons(texts_of_list(warnings), draft_payload);
}

bool is_benign_generation_note(std::string_view note) {
  std::string lowered = to_lower(normalize_whitespace(note));
  // Blank notes count as benign, which is how user_visible_generation_notes gets rid of them.
  if (lowered.empty()) return true;
  if (contains(lowered, "json korjattiin automaattisesti")) return true;
  if (contains(lowered, "outline fallback käytössä")) return true;
  // Both phrases must occur, so a note that merely mentions an outline stays visible.
  if (contains(lowered, "outline ") && contains(lowered, "osiota jäsentyi")) return true;
  return contains(lowered, "onnistui aiempien virheiden jälkeen");
}

std::vector<std::string> user_visible_generation_notes(const std::vector<std::string>& notes) {
  std::vector<std::string> out;
  for (const std::string& note : notes) {
    if (is_benign_generation_note(note)) continue;
    out.push_back(normalize_whitespace(note));
  }
  return out;
}

std::vector<std::string> user_visible_generation_notes(const Json& notes) {
  return user_visible_generation_notes(texts_of_list(notes));
}

std::vector<std::string> prune_non_actionable_generation_warnings(const std::vector<std::string>& warnings,
                                                                  const Json& quality_report_v2) {
  // With a report that is ok, a failed enrichment changed nothing worth telling.
  static const std::string_view NO_ENRICHMENT_WARNING =
      "Täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft.";
  // Only a real boolean true counts; a missing key, the number 1 or the text "true" leaves the
  // enrichment warning in place.
  bool report_ok = quality_report_v2.is_object() && json_field(quality_report_v2, "ok") == Json(true);
  std::vector<std::string> out;
  for (const std::string& warning : warnings) {
    std::string normalized = normalize_whitespace(warning);
    if (normalized.empty()) continue;
    // Unlike the other note checks this one compares letter case as well, as the warning has not
    // been lower-cased.
    if (report_ok && contains(normalized, NO_ENRICHMENT_WARNING)) continue;
    out.push_back(std::move(normalized));
  }
  return out;
}

std::vector<std::string> prune_non_actionable_generation_warnings(const Json& warnings, const Json& quality_report_v2) {
  return prune_non_actionable_generation_warnings(texts_of_list(warnings), quality_report_v2);
}

// The separator depends on the number of notes taken, not on the text so far, so an empty note
// still uses up a place. With a limit of 2, the notes a, b, c give "a | b"; a limit of 0 gives an
// empty text.
std::string join_generation_notes(const std::vector<std::string>& notes, std::size_t limit) {
  std::string out;
  std::size_t taken = 0;
  for (const std::string& note : notes) {
    if (taken == limit) break;
    if (taken++ > 0) out += " | ";
    out += note;
  }
  return out;
}

}  // namespace tq
