/*
 * Measures a drafted offer against targets set by the size of its source material and against the
 * requirements it should answer, and returns a report of counts, targets, coverage ratios and
 * issue sentences. The draft is reduced once to an index of section titles and tokens, and each
 * requirement is looked up there, first by the category its wording suggests and then by shared
 * tokens. The shorter evaluation calls fill in null records and a contamination report and end in
 * the longest one, which does the work. There, scope requirements missing from the signals are
 * taken from the plan and then the brief, and the draft is ok only when no test has added an
 * issue.
 */
#include "structure/completeness.hpp"

#include "structure/process_contamination.hpp"
#include "structure/section_specs.hpp"
#include "text/error_catalogue.hpp"
#include "text/language.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// Returns a reference either to the argument or to one static empty object, so callers can read
// fields without testing for null. The argument must outlive the result, since a record is passed
// through and not copied.
const Json& record_or_empty(const Json& value) {
  static const Json empty_record = Json::object();
  return value.is_object() ? value : empty_record;
}

// A whole number from a count field: integers as they are, floats cut toward
// zero, anything else 0.
long long whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // NaN and infinity have no integer value, so they count as 0 instead of reaching the cast.
    return std::isfinite(number) ? static_cast<long long>(number) : 0;
  }
  return 0;
}

// Whitespace-normalised texts of a list, empty ones left out; anything but a list gives none.
Strings normalized_nonempty(const Json& list) {
  Strings out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    std::string text = normalize_whitespace(text_of(item));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

bool non_empty_list(const Json& value) { return value.is_array() && !value.empty(); }

// What the coverage tests read of a payload: the lower-cased section titles and
// the tokens of its title, summary, section titles and paragraphs.
struct PayloadIndex {
  Strings titles;
  TokenSet tokens;
};

// Adds to the set already there, so one set can collect the tokens of many texts; the scanner
// refills the same string on each step and the set keeps its own copy.
void add_tokens(TokenSet& target, std::string_view text) {
  TokenScanner scanner(text);
  std::string token;
  while (scanner.next(token)) target.insert(token);
}

// Entries of the section list that are not records add neither title nor tokens. When the sections
// are no list, the index still holds the tokens of the title and summary, so token matching can
// succeed while title tests cannot.
PayloadIndex index_payload(const Json& payload) {
  PayloadIndex index;
  add_tokens(index.tokens, text_of(json_field(payload, "title")));
  add_tokens(index.tokens, text_of(json_field(payload, "summary")));
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return index;
  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    std::string title = text_of(json_field(section, "title"));
    // The title tests compare with lower-case fragments and with a number at the very start, so
    // the case and stray blanks have to go first.
    index.titles.push_back(to_lower(normalize_whitespace(title)));
    // Tokens end at blanks, so tokenising the pieces one by one gives the tokens of
    // the title and paragraphs joined with blanks.
    add_tokens(index.tokens, title);
    const Json& paragraphs = json_field(section, "paragraphs");
    if (!paragraphs.is_array()) continue;
    for (const Json& paragraph : paragraphs) add_tokens(index.tokens, text_of(paragraph));
  }
  return index;
}

// The section-title test of each requirement category.
struct CategoryTitleTest {
  // Must be spelled exactly as canonical_requirement_category returns it, or the row is never
  // found.
  std::string_view category;
  // Rows with fewer than five fragments leave the remaining slots as empty views.
  std::string_view fragments[5];
  std::string_view number_prefix;
};

static const CategoryTitleTest CATEGORY_TITLE_TESTS[] = {
    {"toteutussuunnitelma", {"toteutussuunnitel"}, "2."},
    {"lopputulokset", {"lopputulo", "tavoiteltavat lopputulokset"}, "3."},
    {"aikataulu", {"aikataulu", "schedule", "tidsplan"}, "4."},
    {"henkilosto", {"henkil", "resurso", "team", "resource", "resurser"}, "5."},
    {"pricing", {"hinta", "price", "pris"}, "7."},
};

// Either the chapter number or one fragment is enough: "4. projektin vaiheet" answers the
// aikataulu row by its "4." alone, and "projektin aikataulu" by its fragment. The prefix must open
// the title, so "14. liitteet" does not match "4.".
bool title_answers_category(std::string_view title, const CategoryTitleTest& test) {
  if (starts_with(title, test.number_prefix)) return true;
  for (std::string_view fragment : test.fragments) {
    // The unused slots must be skipped, because an empty string is a substring of every title and
    // would make any title pass.
    if (!fragment.empty() && contains(title, fragment)) return true;
  }
  return false;
}

// Null means that the category has no title test, which includes the empty category of a
// requirement without a known cue; the caller then relies on tokens alone.
const CategoryTitleTest* category_title_test(std::string_view category) {
  for (const CategoryTitleTest& test : CATEGORY_TITLE_TESTS) {
    if (test.category == category) return &test;
  }
  return nullptr;
}

// A title that answers the requirement's category settles it at once, whatever the wording shares
// with the draft. Otherwise enough of the requirement's distinct tokens must occur anywhere in the
// indexed text; they need not stand in the same section.
bool requirement_covered(std::string_view requirement, const PayloadIndex& index) {
  const CategoryTitleTest* test = category_title_test(canonical_requirement_category(requirement));
  if (test) {
    for (const std::string& title : index.titles) {
      if (title_answers_category(title, *test)) return true;
    }
  }
  TokenSet tokens = normalize_tokens(requirement);
  // A requirement that yields no tokens cannot be matched by wording, so it stays uncovered unless
  // its category matched above.
  if (tokens.empty()) return false;
  // Half the distinct tokens, rounded down, but at least 1 and at most 3: one to three tokens need
  // 1 hit, five need 2, and twelve need 3 instead of 6. The lower bound keeps a single-token
  // requirement from needing no hit, and the upper one keeps long sentences reachable.
  std::size_t threshold = std::clamp<std::size_t>(tokens.size() / 2, 1, 3);
  std::size_t hits = 0;
  for (const std::string& token : tokens) {
    if (index.tokens.count(token) && ++hits >= threshold) return true;
  }
  return false;
}

// The covered share of the whole list, so 2 covered out of 3 gives about 0.667. An empty list or a
// value that is no list gives 1.0, as there is nothing to miss; this also keeps the division from
// having a zero divisor.
double coverage_of(const Json& requirements, const PayloadIndex& index) {
  if (!requirements.is_array() || requirements.empty()) return 1.0;
  std::size_t covered = 0;
  for (const Json& requirement : requirements) {
    // A list or record is no requirement text: it counts and stays uncovered.
    if (!requirement.is_structured() && requirement_covered(text_of(requirement), index)) ++covered;
  }
  return static_cast<double>(covered) / static_cast<double>(requirements.size());
}

Json string_list(const Strings& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

// Targets by the size of the tender, largest first.
struct SizeTargets {
  // The smallest source word count for which the row applies; the other fields are what the draft
  // must then reach.
  long long min_source_words;
  long long min_sections;
  long long min_paragraphs;
  long long min_words;
  long long min_work_packages;
};

static const SizeTargets COMPLETENESS_TARGETS[] = {
    {1400, 11, 28, 2400, 4},
    {1000, 10, 24, 2100, 4},
    {650, 9, 18, 1650, 3},
    {0, 6, 12, 1000, 3},
};

// The first row whose lower bound is reached wins, so the table must stay in descending order. A
// source of 800 words fails 1400 and 1000 and takes the 650 row: 9 sections, 18 paragraphs, 1650
// words and 3 work packages.
const SizeTargets& targets_for(long long source_words) {
  for (const SizeTargets& row : COMPLETENESS_TARGETS) {
    if (source_words >= row.min_source_words) return row;
  }
  // Reached only by a negative total, since the last row starts at 0; it gives that same smallest
  // row.
  return COMPLETENESS_TARGETS[std::size(COMPLETENESS_TARGETS) - 1];
}

std::string joined(const Strings& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

// The order of the tests decides when a text holds several cues: "Henkilöstön kokonaishinta"
// contains both "henkil" and "kokonaishinta" and becomes pricing, because prices are tested first.
// Text that is blank or has no cue gives an empty string.
std::string canonical_requirement_category(std::string_view text) {
  static const std::string_view PRICING_CUES[] = {
      "enimmäisarvo", "enimmäishinta", "kattohinta",  "maksimihinta", "kokonaishinta",
      "hinta-arvio",  "price ceiling", "total price", "pristak",      "totalpris",
  };
  static const std::string_view STAFF_CUES[] = {"henkil", "resurso"};
  std::string lowered = to_lower(normalize_whitespace(text));
  if (lowered.empty()) return "";
  if (contains_any(lowered, PRICING_CUES)) return "pricing";
  if (contains(lowered, "toteutussuunnitel")) return "toteutussuunnitelma";
  if (contains(lowered, "lopputulo")) return "lopputulokset";
  if (contains(lowered, "aikataulu")) return "aikataulu";
  if (contains_any(lowered, STAFF_CUES)) return "henkilosto";
  return "";
}

double requirement_coverage(const Json& requirements, const Json& offer_payload) {
  // Settles the empty case before the draft is tokenised.
  if (!requirements.is_array() || requirements.empty()) return 1.0;
  return coverage_of(requirements, index_payload(offer_payload));
}

double requirement_coverage(const std::vector<std::string>& requirements, const Json& offer_payload) {
  return requirement_coverage(string_list(requirements), offer_payload);
}

// Always writes two decimals, so 0.5 becomes "0.50" in the issue sentences.
std::string format_ratio_2(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// Reads the count stated in the report and does not count its section list; a missing or
// non-numeric count gives 0.
long long contaminated_section_count(const Json& contamination_report) {
  return whole_number(json_field(contamination_report, "section_count"));
}

std::string contaminated_section_titles(const Json& contamination_report) {
  Strings titles;
  const Json& sections = json_field(contamination_report, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      // Names at most four sections, so the sentence stays short however many are listed; the
      // count is reported separately.
      if (titles.size() >= 4) break;
      std::string title = normalize_whitespace(text_of(json_field(section, "title")));
      titles.push_back(title.empty() ? "Osio" : title);
    }
  }
  return joined(titles, ", ");
}

Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals) {
  return evaluate_payload_completeness(offer_payload, source_assets, procurement_signals, json_null(), json_null());
}

Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief) {
  // A null plan is read as an empty record further on, so its fallbacks find nothing and the
  // signals and brief decide.
  return evaluate_payload_completeness(offer_payload, source_assets, procurement_signals, procurement_brief,
                                       json_null());
}

Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief,
                                   const Json& offer_plan) {
  // Computes the contamination report here; a caller that already has one can pass it to the
  // longest form and spare this work.
  return evaluate_payload_completeness(offer_payload, source_assets, procurement_signals, procurement_brief, offer_plan,
                                       procurement_process_contamination_report(offer_payload));
}

Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief,
                                   const Json& offer_plan, const Json& contamination_report) {
  const std::string language = document_language(offer_payload);
  const Json& signals = record_or_empty(procurement_signals);
  const Json& brief = record_or_empty(procurement_brief);
  const Json& plan = record_or_empty(offer_plan);

  long long section_count = 0;
  long long paragraph_count = 0;
  const Json& sections = json_field(offer_payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (!section.is_object()) continue;
      ++section_count;
      const Json& paragraphs = json_field(section, "paragraphs");
      if (!paragraphs.is_array()) continue;
      for (const Json& paragraph : paragraphs) {
        // Blank paragraphs do not help a draft reach its paragraph target.
        if (!normalize_whitespace(text_of(paragraph)).empty()) ++paragraph_count;
      }
    }
  }
  const long long word_count = static_cast<long long>(payload_word_count(offer_payload));
  long long source_word_count = 0;
  if (source_assets.is_array()) {
    for (const Json& asset : source_assets) source_word_count += whole_number(json_field(asset, "word_count"));
  }

  const Strings expected_structure = normalized_offer_structure(signals);
  const SizeTargets& base = targets_for(source_word_count);
  // A long expected structure raises the section target but never lowers it, and the raise stops
  // at 10. For a short source with base 6, three expected items give 8 and seven give 10; for a
  // source of 1400 words or more the base of 11 stands.
  const long long min_sections =
      std::max(base.min_sections, std::min<long long>(10, static_cast<long long>(expected_structure.size()) + 5));

  Strings issues;
  // The draft's count against what it needs, in the catalogue's sentence.
  const auto shortfall = [](const char* text, long long count, long long minimum) {
    return fill_template(text, {{"count", std::to_string(count)}, {"minimum", std::to_string(minimum)}});
  };
  // Reaching a minimum exactly is enough here and in the tests below. Each test adds its own
  // issue, so one draft can collect several.
  if (section_count < min_sections)
    issues.push_back(shortfall(warning_texts::TOO_FEW_SECTIONS, section_count, min_sections));
  if (paragraph_count < base.min_paragraphs) {
    issues.push_back(shortfall(warning_texts::TOO_FEW_PARAGRAPHS, paragraph_count, base.min_paragraphs));
  }
  if (word_count < base.min_words)
    issues.push_back(shortfall(warning_texts::CONTENT_TOO_SHORT, word_count, base.min_words));

  const Json& own_structure = json_field(signals, "offer_structure");
  // The signals' own list is used as it stands when it has entries; otherwise the normalised
  // structure takes its place.
  const Json offer_structure = non_empty_list(own_structure) ? own_structure : string_list(expected_structure);

  // A copy, because the list is replaced below when the signals give no scope.
  Json scope_requirements = json_field(signals, "scope_requirements");
  if (!non_empty_list(scope_requirements)) {
    Strings from_plan;
    const Json& decomposition = json_field(plan, "service_decomposition");
    if (decomposition.is_array()) {
      for (const Json& item : decomposition) {
        if (!item.is_object()) continue;
        std::string text = normalize_whitespace(text_of(json_field(item, "description")));
        // The description is preferred as the fuller wording to match; the title serves only when
        // it is blank.
        if (text.empty()) text = normalize_whitespace(text_of(json_field(item, "title")));
        if (!text.empty()) from_plan.push_back(std::move(text));
      }
    }
    // The brief is consulted only when the plan gave no text at all. If it is empty too, the list
    // stays empty, its coverage is 1.0 and no scope issue is raised.
    if (from_plan.empty()) from_plan = normalized_nonempty(json_field(brief, "service_scope_items"));
    scope_requirements = string_list(from_plan);
  }

  // Built once and shared by all coverage measurements below, so the draft is not tokenised again
  // for each list.
  const PayloadIndex index = index_payload(offer_payload);
  const double offer_structure_coverage = coverage_of(offer_structure, index);
  double scope_coverage = coverage_of(scope_requirements, index);

  const Json work_package_sections = detect_work_package_sections(offer_payload);
  const long long work_package_count = static_cast<long long>(work_package_sections.size());
  long long complete_work_package_count = 0;
  Strings incomplete_titles;
  for (const Json& section : work_package_sections) {
    // Only a boolean true counts as complete; a missing or differently typed flag makes the
    // package incomplete. The type test must come first, as reading a non-boolean as bool throws.
    if (json_field(section, "complete").is_boolean() && json_field(section, "complete").get<bool>()) {
      ++complete_work_package_count;
    } else if (incomplete_titles.size() < 4) {
      std::string title = text_of(json_field(section, "title"));
      incomplete_titles.push_back(title.empty() ? "Työpaketti" : title);
    }
  }

  // English and Swedish drafts rarely echo the Finnish scope wording, so the plan's
  // own structure and the work package count stand in for it.
  if (language != "fi") {
    Strings decomposition_titles;
    const Json& decomposition = json_field(plan, "service_decomposition");
    if (decomposition.is_array()) {
      for (const Json& item : decomposition) {
        if (!item.is_object()) continue;
        std::string title = normalize_whitespace(text_of(json_field(item, "title")));
        if (!title.empty()) decomposition_titles.push_back(std::move(title));
      }
    }
    if (!decomposition_titles.empty()) {
      // Taking the larger value means a fallback can raise the scope coverage but never lower it.
      scope_coverage = std::max(scope_coverage, coverage_of(string_list(decomposition_titles), index));
    }
    long long planned_packages = 0;
    const Json& packages = json_field(plan, "operational_work_packages");
    if (packages.is_array()) {
      for (const Json& package : packages) {
        if (package.is_object()) ++planned_packages;
      }
    }
    // Without planned packages there is no ratio to form, and the guard avoids dividing by zero.
    // With five planned and four found the ratio is 0.8, which replaces a lower coverage.
    if (planned_packages > 0) {
      scope_coverage =
          std::max(scope_coverage, static_cast<double>(work_package_count) / static_cast<double>(planned_packages));
    }
  }

  if (!offer_structure.empty() && offer_structure_coverage < 0.65) {
    issues.push_back(fill_template(warning_texts::STRUCTURE_ITEMS_MISSING,
                                   {{"coverage", format_ratio_2(offer_structure_coverage)}}));
  }
  // Coverage of exactly 0.6, such as 3 of 5 items, passes, while 2 of 4 raises the issue.
  if (!scope_requirements.empty() && scope_coverage < 0.6) {
    issues.push_back(fill_template(warning_texts::SCOPE_INCOMPLETE, {{"coverage", format_ratio_2(scope_coverage)}}));
  }
  if (work_package_count < base.min_work_packages) {
    issues.push_back(shortfall(warning_texts::TOO_FEW_WORK_PACKAGES, work_package_count, base.min_work_packages));
  }
  if (!incomplete_titles.empty()) {
    issues.push_back(
        fill_template(warning_texts::WORK_PACKAGE_PARTS_MISSING, {{"titles", joined(incomplete_titles, ", ")}}));
  }
  const long long contamination_count = contaminated_section_count(contamination_report);
  if (contamination_count != 0) {
    issues.push_back(fill_template(warning_texts::PROCESS_STEPS_IN_CONTENT,
                                   {{"sections", contaminated_section_titles(contamination_report)}}));
  }

  Json report = Json::object();
  // Must follow every test above, since ok means that none of them added an issue.
  report["ok"] = issues.empty();
  report["issues"] = string_list(issues);
  report["section_count"] = section_count;
  report["paragraph_count"] = paragraph_count;
  report["word_count"] = word_count;
  report["source_word_count"] = source_word_count;
  report["work_package_count"] = work_package_count;
  report["complete_work_package_count"] = complete_work_package_count;
  // The section minimum given here is the raised one the draft was tested against, not the table's
  // base value.
  report["targets"] = Json{{"min_sections", min_sections},
                           {"min_paragraphs", base.min_paragraphs},
                           {"min_words", base.min_words},
                           {"min_work_packages", base.min_work_packages}};
  // Rounding is only for the report; the thresholds above were compared with the unrounded ratios.
  report["offer_structure_coverage"] = round3(offer_structure_coverage);
  report["scope_coverage"] = round3(scope_coverage);
  report["procurement_process_contamination_count"] = contamination_count;
  return report;
}

}  // namespace tq
