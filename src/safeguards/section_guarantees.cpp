// Deterministic sections put into the draft, and tendering-process text taken out.
#include "safeguards/section_guarantees.hpp"

#include "structure/work_package_fields.hpp"
#include "planning/plan_sections.hpp"
#include "planning/work_package_overview.hpp"
#include "structure/process_contamination.hpp"
#include "safeguards/methods_section.hpp"
#include "text/error_catalogue.hpp"
#include "text/predicates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <set>
#include <map>
#include <optional>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// The empty-field mark of a parsed work package field.
constexpr std::string_view EMPTY_FIELD = "-";

// A deep copy (a JSON value copies all it holds); anything but a record counts as an
// empty one. Copying the value instead of writing and reading its text keeps strings
// with invalid UTF-8 from throwing.
Json deep_copy(const Json& payload) {
  // A non-object payload becomes {} here, so callers can assign copy["sections"] without a type
  // error.
  if (!payload.is_object()) return Json::object();
  return payload;
}

// The section records of a payload, in order.
Json section_records(const Json& payload) {
  // Entries that are not objects are left out, so a caller that writes this array back also drops
  // them from the draft.
  Json records = Json::array();
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (section.is_object()) records.push_back(section);
    }
  }
  return records;
}

// Turns the paragraphs into plain text through text_of, one entry per array element and in the
// same order. A missing or non-array field gives an empty list.
Strings paragraph_texts(const Json& section) {
  Strings texts;
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) texts.push_back(text_of(paragraph));
  }
  return texts;
}

// Puts the builder's section in place of the first section whose title passes the
// test, or at the end; without a section the draft comes back as it was.
Json replace_or_append(const Json& payload, const std::optional<Json>& built,
                       const std::function<bool(const std::string&)>& title_test) {
  // With nothing built, the payload is returned untouched, not even passed through deep_copy, so a
  // non-object payload keeps its form.
  if (!built) return payload;
  Json copy = deep_copy(payload);
  Json sections = section_records(copy);
  bool replaced = false;
  for (Json& section : sections) {
    if (title_test(normalized_text_of(json_field(section, "title")))) {
      section = *built;
      replaced = true;
      // Stopping at the first match means a later section whose title also passes the test stays
      // in the draft as it was.
      break;
    }
  }
  if (!replaced) sections.push_back(*built);
  copy["sections"] = std::move(sections);
  return copy;
}

// The title tests look at the number prefix alone, so the wording after it may differ by language
// or by draft.
bool is_methods_title(const std::string& title) { return starts_with(title, "2.3"); }
bool is_overview_title(const std::string& title) { return starts_with(title, "2.4"); }

// The planned work packages, in plan order.
std::vector<const Json*> planned_packages(const Json& offer_plan) {
  // The pointers refer into offer_plan, which must outlive them. Entries that are not objects are
  // skipped, so an index into this list can differ from the index in the plan's own array.
  std::vector<const Json*> planned;
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  if (packages.is_array()) {
    for (const Json& package : packages) {
      if (package.is_object()) planned.push_back(&package);
    }
  }
  return planned;
}

// Puts a section built from each numbered planned package in place of the draft's
// section with its number when that one has an empty field, or at the end when the
// draft has none. `build(index)` gives the section of the index-th planned package.
std::pair<Json, Strings> place_work_package_sections(const Json& offer_payload, const std::vector<const Json*>& planned,
                                                     const std::function<Json(std::size_t)>& build,
                                                     LanguageArg language) {
  if (planned.empty()) return {offer_payload, {}};

  Json copy = deep_copy(offer_payload);
  Json sections = section_records(copy);
  std::map<long long, std::size_t> by_number;
  for (std::size_t index = 0; index < sections.size(); ++index) {
    if (auto number = work_package_number_from_title(normalized_text_of(json_field(sections[index], "title")))) {
      // emplace does not overwrite, so when two draft sections carry the same number the first one
      // represents it and the second is left alone.
      by_number.emplace(*number, index);
    }
  }
  for (std::size_t index = 0; index < planned.size(); ++index) {
    const auto number = work_package_number_from_title(normalized_text_of(json_field(*planned[index], "title")));
    // A package without a number cannot be matched to a section. Skipping it before build() also
    // means the null placeholder of a prebuilt list is never fetched.
    if (!number) continue;
    Json built = build(index);
    auto found = by_number.find(*number);
    if (found == by_number.end()) {
      // The number is registered with the index the new section is about to get, so this must come
      // before push_back. A second planned package with the same number then finds this section
      // instead of adding another.
      by_number.emplace(*number, sections.size());
      sections.push_back(std::move(built));
      continue;
    }
    Json& existing = sections[found->second];
    bool incomplete = false;
    // One field holding just the mark "-" is enough to replace the whole section; a section whose
    // parsed fields are all filled keeps the draft's text, even where it differs from the plan.
    for (const auto& [label, value] : extract_work_package_fields(json_field(existing, "paragraphs"), language)) {
      if (normalize_whitespace(value) == EMPTY_FIELD) {
        incomplete = true;
        break;
      }
    }
    if (incomplete) existing = std::move(built);
  }
  copy["sections"] = std::move(sections);
  // The note list is always empty here; the pair keeps the shape that the callers unpack and
  // append to their own notes.
  return {std::move(copy), {}};
}

// Drops tendering-process paragraphs from the guarded sections; notes one per cleaned section.
Json remove_process_paragraphs(const Json& offer_payload, Strings& notes) {
  Json copy = deep_copy(offer_payload);
  Json sections = section_records(copy);
  bool removed_any = false;
  for (Json& section : sections) {
    const std::string title = normalized_text_of(json_field(section, "title"));
    if (!is_process_guarded_section_title(title)) continue;
    // Blank paragraphs are not counted, so they alone never cause a rewrite. With four paragraphs,
    // one blank and one about the process, non_empty is 3 and cleaned holds 2, so the section is
    // rewritten with those two.
    std::size_t non_empty = 0;
    Json cleaned = Json::array();
    for (const std::string& paragraph : paragraph_texts(section)) {
      std::string clean = normalize_whitespace(paragraph);
      if (clean.empty()) continue;
      ++non_empty;
      if (!is_procurement_process_item(clean)) cleaned.push_back(std::move(clean));
    }
    if (cleaned.size() == non_empty) continue;
    // The surviving paragraphs are stored in their whitespace-normalized form, and blank ones
    // disappear with the removed text.
    section["paragraphs"] = std::move(cleaned);
    notes.push_back(fill_template(warning_texts::PROCESS_TEXT_REMOVED, {{"title", title}}));
    removed_any = true;
  }
  // Writing back only after a removal keeps the original sections array, including entries that
  // section_records would have skipped.
  if (removed_any) copy["sections"] = std::move(sections);
  return copy;
}

// Returns a reference either into the payload or to the caller's `empty`, so both must outlive its
// use. The caller supplies the storage because a reference to a local object would dangle.
const Json& carried_brief_or_empty(const Json& payload, Json& empty) {
  const Json& carried = json_field(payload, "procurement_brief");
  if (carried.is_object()) return carried;
  empty = Json::object();
  return empty;
}

}  // namespace

// Sections built once and reused over several passes, kept together with their inputs so that a
// later call can tell whether they still apply.
struct PlanDerivedSections::Built {
  // What the sections were built from.
  Json brief;
  // Compared with the plan of a later call; the positions in work_packages are meaningful for an
  // equal plan only.
  Json plan;
  std::string language;
  std::optional<Json> service_decomposition;
  std::optional<Json> methods;
  std::optional<Json> work_package_overview;
  // The section of each planned package in plan order, null for a package without a number.
  std::vector<Json> work_packages;
};

// Runs the same builders as the overloads that take a plan, but ahead of time, and stores the
// results with copies of the brief, plan and language. The builders' empty results are stored too,
// and later leave the draft unchanged.
PlanDerivedSections build_plan_derived_sections(const Json& procurement_brief, const Json& offer_plan,
                                                LanguageArg language) {
  auto built = std::make_shared<PlanDerivedSections::Built>();
  built->brief = procurement_brief;
  built->language = language.code();
  built->service_decomposition = build_service_decomposition_section_from_plan(procurement_brief, offer_plan, language);
  built->methods = build_methods_section_from_plan(procurement_brief, offer_plan, language);
  built->work_package_overview = build_work_package_overview_section_from_plan(offer_plan, language, procurement_brief);
  built->plan = offer_plan;
  for (const Json* package : planned_packages(offer_plan)) {
    const bool numbered = work_package_number_from_title(normalized_text_of(json_field(*package, "title"))).has_value();
    // The null placeholder keeps positions aligned with planned_packages. For titles that are
    // numbered, unnumbered and numbered, the list is section, null, section, and index 2 still
    // means the third package.
    built->work_packages.push_back(numbered ? build_work_package_section_from_plan(*package, language) : Json());
  }
  return {std::move(built)};
}

// Builds the section afresh from the brief and plan, then swaps it in by title or appends it; when
// the builder returns none, the draft is unchanged.
Json ensure_service_decomposition_section(const Json& offer_payload, const Json& procurement_brief,
                                          const Json& offer_plan, LanguageArg language) {
  return replace_or_append(offer_payload,
                           build_service_decomposition_section_from_plan(procurement_brief, offer_plan, language),
                           [](const std::string& title) { return is_decomposition_section_title(title); });
}

Json ensure_methods_section(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                            LanguageArg language) {
  return replace_or_append(offer_payload, build_methods_section_from_plan(procurement_brief, offer_plan, language),
                           [](const std::string& title) { return starts_with(title, "2.3"); });
}

// Variant for callers without a brief: the overview is built from the plan alone.
Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language) {
  return replace_or_append(offer_payload, build_work_package_overview_section_from_plan(offer_plan, language),
                           [](const std::string& title) { return starts_with(title, "2.4"); });
}

Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language,
                                          const Json& procurement_brief) {
  return replace_or_append(offer_payload,
                           build_work_package_overview_section_from_plan(offer_plan, language, procurement_brief),
                           [](const std::string& title) { return starts_with(title, "2.4"); });
}

// Sections are built on demand from the plan. The lambda holds references to `planned` and
// `language`, which is fine because it is called only while place_work_package_sections runs.
std::pair<Json, Strings> ensure_work_package_sections_present(const Json& offer_payload, const Json& offer_plan,
                                                              LanguageArg language) {
  const std::vector<const Json*> planned = planned_packages(offer_plan);
  return place_work_package_sections(
      offer_payload, planned,
      [&](std::size_t index) { return build_work_package_section_from_plan(*planned[index], language); }, language);
}

// Removes process paragraphs first and then places the built sections, so the paragraph filter
// runs over the draft's own text and not over what the builders put in. Notes from the removal
// come before those from the package step.
std::pair<Json, Strings> sanitize_procurement_process_contamination(const Json& offer_payload, const Json& offer_plan,
                                                                    LanguageArg language) {
  Strings notes;
  const Json copy = remove_process_paragraphs(offer_payload, notes);
  Json empty;
  // The brief refers into `copy`, not into `result`, so it stays valid while `result` is
  // reassigned in the steps below. `copy` must therefore not be moved from or changed.
  const Json& brief = carried_brief_or_empty(copy, empty);
  Json result = ensure_service_decomposition_section(copy, brief, offer_plan, language);
  result = ensure_methods_section(result, brief, offer_plan, language);
  result = ensure_work_package_overview_section(result, offer_plan, language, brief);
  auto [with_packages, package_notes] = ensure_work_package_sections_present(result, offer_plan, language);
  notes.insert(notes.end(), package_notes.begin(), package_notes.end());
  return {std::move(with_packages), std::move(notes)};
}

// Uses the stored section without comparing briefs or plans; a caller that cannot be sure they
// match must check first, as sanitize_procurement_process_contamination does.
Json ensure_methods_section(const Json& offer_payload, const PlanDerivedSections& sections) {
  return replace_or_append(offer_payload, sections.built->methods, is_methods_title);
}

Json ensure_work_package_overview_section(const Json& offer_payload, const PlanDerivedSections& sections) {
  return replace_or_append(offer_payload, sections.built->work_package_overview, is_overview_title);
}

std::pair<Json, Strings> ensure_work_package_sections_present(const Json& offer_payload, const Json& offer_plan,
                                                              const PlanDerivedSections& sections) {
  const PlanDerivedSections::Built& built = *sections.built;
  // The stored sections are looked up by position, so a different plan could pair a package with
  // another one's section or run past the end of the list. In that case they are built again from
  // the given plan.
  if (offer_plan != built.plan) return ensure_work_package_sections_present(offer_payload, offer_plan, built.language);
  // The lambda returns a copy of the stored section, because place_work_package_sections moves
  // what it receives and the stored one must remain usable for later calls.
  return place_work_package_sections(
      offer_payload, planned_packages(offer_plan), [&](std::size_t index) { return built.work_packages[index]; },
      built.language);
}

std::pair<Json, Strings> sanitize_procurement_process_contamination(const Json& offer_payload, const Json& offer_plan,
                                                                    const PlanDerivedSections& sections) {
  const PlanDerivedSections::Built& built = *sections.built;
  Json empty;
  // A draft without a brief object counts as having {}, which matches only if the sections were
  // also built from {}. The language is not compared, since both paths use the stored one.
  if (carried_brief_or_empty(offer_payload, empty) != built.brief || offer_plan != built.plan) {
    // Built for another brief or plan than these: build afresh.
    return sanitize_procurement_process_contamination(offer_payload, offer_plan, built.language);
  }
  Strings notes;
  const Json copy = remove_process_paragraphs(offer_payload, notes);
  // From here the steps and their order are those of the overload that builds afresh, with the
  // stored sections in place of new ones.
  Json result = replace_or_append(copy, built.service_decomposition, is_decomposition_section_title);
  result = ensure_methods_section(result, sections);
  result = ensure_work_package_overview_section(result, sections);
  auto [with_packages, package_notes] = ensure_work_package_sections_present(result, offer_plan, sections);
  notes.insert(notes.end(), package_notes.begin(), package_notes.end());
  return {std::move(with_packages), std::move(notes)};
}

namespace {

// Words that mark a sentence as Finnish, or as written in the offer's
// language; counted on the lower-cased sentence split at non-letters.
const std::set<std::string_view> FINNISH_WORDS = {
    "ja",       "sekä",    "että",      "tai",        "ovat",      "ei",          "kullekin",  "mukaan",
    "lukien",   "niiden",  "joka",      "jotka",      "jossa",     "myös",        "kuten",     "vähintään",
    "tämä",     "tässä",   "osalta",    "avulla",     "kautta",    "varten",      "hankinnan", "tilaajan",
    "sisältää", "tehdään", "arviointi", "tarkastelu", "nykytilan", "kehittäminen"};
// Common function words, frequent enough in ordinary sentences to outweigh a few Finnish names.
const std::set<std::string_view> ENGLISH_WORDS = {"the", "and",  "of",   "to",   "a",    "an",   "in",    "is", "are",
                                                  "for", "that", "this", "with", "on",   "by",   "from",  "as", "be",
                                                  "it",  "its",  "we",   "our",  "will", "each", "which", "or", "at"};
const std::set<std::string_view> SWEDISH_WORDS = {"och", "att",  "det", "som",   "för", "av",  "med", "är",
                                                  "på",  "till", "en",  "ett",   "den", "de",  "om",  "vi",
                                                  "vår", "våra", "ni",  "varje", "så",  "har", "kan"};

// Splits at ASCII characters that are not letters, digits and hyphens included, so "ISO 9001 -työ"
// gives "iso" and "työ".
std::vector<std::string> sentence_words(std::string_view sentence) {
  std::vector<std::string> words;
  std::string current;
  for (char c : to_lower(sentence)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Any byte of a multi-byte character counts as a letter (ä, ö, å ...).
    if (std::isalpha(byte) || byte >= 0x80) {
      current += c;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Case endings that English words do not have ("kirjaston", "palvelujen",
// "tilaajalle"); words of six letters or more only.
bool has_finnish_case_ending(const std::string& word) {
  static const std::string_view endings[] = {"jen", "sten", "iden", "ssa",  "ssä",   "sta",  "stä",  "lla",
                                             "llä", "lle",  "ksi",  "ston", "uksen", "isen", "iseen"};
  // Counts code points, not bytes: "tässä" has five letters but seven bytes and would pass a byte
  // count.
  if (code_point_count(word) < 6) return false;
  for (std::string_view ending : endings) {
    if (ends_with(word, ending)) return true;
  }
  return false;
}

// Weighs Finnish words against words of the offer language. Any language code other than "sv" is
// measured against the English list; Finnish offers never get here, because the caller returns
// early for them.
bool reads_as_finnish(std::string_view sentence, const std::string& language) {
  const std::set<std::string_view>& own = language == "sv" ? SWEDISH_WORDS : ENGLISH_WORDS;
  int finnish = 0;
  int target = 0;
  for (const std::string& word : sentence_words(sentence)) {
    // The offer language is tested first, so a word on its list never counts as Finnish. Words
    // that match neither side count for nothing.
    if (own.count(word)) {
      ++target;
    } else if (FINNISH_WORDS.count(word) ||
               // Swedish has ä and ö of its own; English has neither.
               (language != "sv" && (contains(word, "ä") || contains(word, "ö") || has_finnish_case_ending(word)))) {
      ++finnish;
    }
  }
  // Two hits are needed, so a lone Finnish name does not condemn a sentence, and a tie counts as
  // Finnish. "The report covers kirjaston palvelujen in the city" scores 2 Finnish against 3
  // English (the, in, the) and stays.
  return finnish >= 2 && finnish >= target;
}

}  // namespace

// Works on a copy, sentence by sentence, and returns it with the number of sentences judged
// Finnish. A Finnish offer or a payload that is not an object comes back unchanged with 0.
std::pair<Json, std::size_t> drop_untranslated_finnish_sentences(const Json& offer_payload, LanguageArg language) {
  const std::string code(language.code());
  if (code == "fi" || !offer_payload.is_object()) return {offer_payload, 0};
  Json payload = offer_payload;
  std::size_t dropped = 0;
  Json& sections = payload["sections"];
  // The non-const lookup above adds a null "sections" to the copy when the key is missing, so the
  // original is returned here instead of the copy.
  if (!sections.is_array()) return {offer_payload, 0};
  for (Json& section : sections) {
    if (!section.is_object() || !json_field(section, "paragraphs").is_array()) continue;
    Json kept = Json::array();
    for (const Json& paragraph : section["paragraphs"]) {
      if (!paragraph.is_string()) {
        // Paragraphs that are not strings cannot be split into sentences and are kept as they are.
        kept.push_back(paragraph);
        continue;
      }
      const std::string& text = paragraph.get_ref<const std::string&>();
      std::string rest;
      std::size_t dropped_here = 0;
      bool first_dropped = false;
      const std::vector<std::string> sentences = split_sentences(text);
      for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (reads_as_finnish(sentences[i], code)) {
          ++dropped_here;
          first_dropped = first_dropped || i == 0;
        } else {
          // Kept sentences are rejoined with one space, so a paragraph that lost a sentence does
          // not retain its original spacing or line breaks between sentences.
          rest += (rest.empty() ? "" : " ") + sentences[i];
        }
      }
      // Counts the sentences judged Finnish, not those that go with them: a paragraph of three
      // sentences whose first alone is Finnish adds 1, although it is removed whole.
      dropped += dropped_here;
      // What follows a dropped opening sentence leans on it ("It builds on the
      // outputs of Work package 1."): the paragraph goes as a whole.
      if (first_dropped) rest.clear();
      // A paragraph that loses nothing stays exactly as written.
      if (dropped_here == 0) {
        kept.push_back(paragraph);
      } else if (!normalize_whitespace(rest).empty()) {
        kept.push_back(rest);
      }
    }
    // The list may now be empty; the section itself stays, with its title and other fields.
    section["paragraphs"] = std::move(kept);
  }
  return {std::move(payload), dropped};
}

}  // namespace tq
