/*
 * Scores a finished draft against the brief and the plan and turns the scores into fatal issues
 * and warnings. The draft's title, summary and sections are flattened to text, and the helpers
 * then count shared tokens, substring markers or numbers in it, most of them returning a share
 * between 0 and 1. Work package completeness comes from the section detection in
 * section_specs.cpp, and tendering-process text from the contamination report. The last function
 * runs the measures, compares them with fixed thresholds and writes both the figures and the
 * messages into one record.
 */
#include "structure/quality_report.hpp"

#include "structure/process_contamination.hpp"

#include "structure/completeness.hpp"
#include "structure/section_specs.hpp"
#include "text/error_catalogue.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// Lets the callers read fields without a type check: a brief or plan that is not an object behaves
// like one with no fields. The result may refer to the argument itself, so the argument must
// outlive it.
const Json& record_or_empty(const Json& value) {
  static const Json empty_record = Json::object();
  return value.is_object() ? value : empty_record;
}

// The section's title followed by its paragraphs, joined with blanks and
// whitespace-normalised.
std::string section_text(const Json& section) {
  std::string text = text_of(json_field(section, "title"));
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) {
      text += ' ';
      text += text_of(paragraph);
    }
  }
  return normalize_whitespace(text);
}

// The section's paragraphs only, joined with blanks (not normalised).
std::string paragraphs_text(const Json& section) {
  std::string text;
  const Json& paragraphs = json_field(section, "paragraphs");
  if (!paragraphs.is_array()) return text;
  for (const Json& paragraph : paragraphs) {
    if (!text.empty()) text += ' ';
    text += text_of(paragraph);
  }
  return text;
}

// Size of the intersection. Both sides are sets, so a word repeated in the text counts once.
std::size_t shared_token_count(const TokenSet& tokens, const TokenSet& among) {
  std::size_t count = 0;
  for (const std::string& token : tokens) count += among.count(token);
  return count;
}

// The first `count` items of a list as texts, each after a blank.
std::string first_items_text(const Json& list, std::size_t count) {
  std::string text;
  if (!list.is_array()) return text;
  for (const Json& item : list) {
    // The counter is compared before it is lowered, so exactly `count` items are taken, and the
    // loop ends at once when it reaches zero.
    if (count-- == 0) break;
    text += ' ';
    text += text_of(item);
  }
  return text;
}

// Tokens of the brief's object, background and first four goals: what the opening
// and the background understanding are measured against.
TokenSet procurement_context_tokens(const Json& brief) {
  return normalize_tokens(text_of(json_field(brief, "procurement_object")) + " " +
                          text_of(json_field(brief, "background")) +
                          first_items_text(json_field(brief, "client_goals"), 4));
}

// The opening counts as present when the summary and the first two sections share enough words
// with the brief.
bool opening_present(const Json& payload, const Json& brief) {
  std::string opening = text_of(json_field(payload, "summary"));
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    // Looks at the first two positions of the list. An entry there that is not an object is
    // skipped, and no later section takes its place.
    for (std::size_t i = 0; i < sections.size() && i < 2; ++i) {
      if (sections[i].is_object()) opening += " " + section_text(sections[i]);
    }
  }
  // These are the brief's tokens, the yardstick; the opening's own text is tokenised in the return
  // statement. With nothing in the brief to measure against, the opening is reported as missing.
  const TokenSet opening_tokens = procurement_context_tokens(brief);
  if (opening_tokens.empty()) return false;
  // A quarter of the brief's tokens, but at least 3 and at most 8: 20 tokens need 5 matches, 8
  // tokens need 3, and 100 tokens need 8.
  const std::size_t needed = std::clamp<std::size_t>(opening_tokens.size() / 4, 3, 8);
  return shared_token_count(opening_tokens, normalize_tokens(to_lower(normalize_whitespace(opening)))) >= needed;
}

// Measures how concrete the methods text is from the variety of method words and the amount of
// numbers in it. A section is read when its title or its paragraphs hold a keyword, so a work
// package that mentions analysis contributes as well.
double method_specificity(const Json& payload) {
  static const Strings METHOD_SECTION_KEYWORDS = {"menetel", "otanta", "haastattel", "analy", "toteutustapa"};
  static const std::string_view METHOD_MARKERS[] = {
      "miten",         "vaihe",       "otanta",  "haastattel",         "kysely", "analy",      "aineistonkeruu",
      "laadunvarmist", "päätöspiste", "työpaja", "dokumenttianalyysi", "näyte",  "kohderyhmä",
  };
  static const Regex STANDALONE_NUMBER_RE(R"(\b\d+\b)");
  std::string joined;
  for (const Json& section : find_sections_matching(payload, METHOD_SECTION_KEYWORDS)) {
    // Only the paragraphs are joined, so the chapter numbers in titles do not count as numbers in
    // the text.
    joined += ' ';
    joined += paragraphs_text(section);
  }
  const std::string methods_text = to_lower(normalize_whitespace(joined));
  std::size_t method_hits = 0;
  // Each marker adds at most one however often it occurs, so the score rewards different methods
  // and not repetition.
  for (std::string_view marker : METHOD_MARKERS) method_hits += contains(methods_text, marker) ? 1 : 0;
  const std::size_t number_hits = STANDALONE_NUMBER_RE.find_all(methods_text).size();
  // Eight markers alone give the full score, and numbers add 0.1 each up to 0.4. Four markers and
  // one number give 0.5 + 0.1 = 0.6, which clears the 0.55 limit of the report; four markers
  // without a number give 0.5 and do not. Sums above 1 are cut by the clamp.
  return clamp_score(static_cast<double>(method_hits) / 8.0 +
                     static_cast<double>(std::min<std::size_t>(4, number_hits)) / 10.0);
}

// Share of the detected work packages that are complete. A draft with no work package scores 0.0,
// which the report treats as fatal, and so does a single incomplete package: three of four give
// 0.75.
double work_package_operationality(const Json& payload) {
  const Json sections = detect_work_package_sections(payload);
  if (sections.empty()) return 0.0;
  std::size_t operational = 0;
  for (const Json& section : sections) {
    const Json& flag = json_field(section, "operational_complete");
    if (flag.is_boolean() && flag.get<bool>()) ++operational;
  }
  return clamp_score(static_cast<double>(operational) / static_cast<double>(sections.size()));
}

// Share of the brief's context words found anywhere in the draft, not just in its opening. An
// empty context gives 0.0 and therefore the thin-context warning.
double contextual_understanding(const Json& payload, const Json& brief) {
  const TokenSet context = procurement_context_tokens(brief);
  if (context.empty()) return 0.0;
  const std::size_t found = shared_token_count(context, normalize_tokens(payload_text(payload)));
  // The divisor is at least 6, so a very short brief cannot give a high score from a few words: 3
  // tokens, all found, give 3 / 6 = 0.5. With 20 tokens, 8 found give 0.4.
  return clamp_score(static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(6, context.size())));
}

// One minus the mean similarity of neighbouring sections, so higher means less repetition. With
// fewer than two sections there is no pair, and the score is 1.0.
double deduplication(const Json& payload) {
  Strings texts;
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (section.is_object()) texts.push_back(section_text(section));
    }
  }
  return clamp_score(1.0 - average_jaccard_similarity(texts));
}

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json string_list(const Strings& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

double clamp_score(double value) {
  if (!(value > 0.0)) return 0.0;  // also NaN
  // The upper cut comes before the rounding, so the result cannot leave the range.
  return round3(std::min(1.0, value));
}

std::string payload_text(const Json& offer_payload) {
  std::string text = text_of(json_field(offer_payload, "title"));
  text += ' ';
  text += text_of(json_field(offer_payload, "summary"));
  const Json& sections = json_field(offer_payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (!section.is_object()) continue;
      text += ' ';
      text += section_text(section);
    }
  }
  return normalize_whitespace(text);
}

// Keywords must be in lower case, since only the section text is lowered. The matches are copies
// of the records.
Json find_sections_matching(const Json& offer_payload, const std::vector<std::string>& keywords) {
  Json matches = Json::array();
  const Json& sections = json_field(offer_payload, "sections");
  if (!sections.is_array()) return matches;
  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    const std::string text = to_lower(section_text(section));
    for (const std::string& keyword : keywords) {
      if (contains(text, keyword)) {
        matches.push_back(section);
        // Stops at the first keyword found, so a section is added once even when several keywords
        // match.
        break;
      }
    }
  }
  return matches;
}

// Each text is compared with the next one only, so repetition between distant sections does not
// show in the result.
double average_jaccard_similarity(const std::vector<std::string>& texts) {
  if (texts.size() < 2) return 0.0;
  double total = 0.0;
  std::size_t pairs = 0;
  TokenSet previous = normalize_tokens(texts[0]);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    TokenSet current = normalize_tokens(texts[i]);
    if (!previous.empty() && !current.empty()) {
      const std::size_t shared = shared_token_count(previous, current);
      // Union size by inclusion and exclusion: {a, b, c} and {b, c, d} share 2, the union is 3 + 3
      // - 2 = 4, and the similarity is 0.5. It cannot be zero here because both sets are
      // non-empty.
      const std::size_t united = previous.size() + current.size() - shared;
      total += static_cast<double>(shared) / static_cast<double>(united);
      ++pairs;
    }
    // Runs for empty texts too. An empty text between two others therefore breaks the chain, and
    // its two neighbours are not compared with each other.
    previous = std::move(current);
  }
  return pairs ? total / static_cast<double>(pairs) : 0.0;
}

bool section_title_matches_location(std::string_view title, std::string_view location) {
  // Chapter references of the plan's matrices and the number prefix of the chapter
  // that answers them, the same in every offer language.
  struct LocationNumber {
    std::string_view reference;
    std::string_view title_prefix;
  };
  // Written in lower case to match the lowered location. "luvut 2" covers ranges: the location
  // "Luvut 2-2.4" is answered by a title such as "2.3 Menetelmät", since that begins with "2.".
  static const LocationNumber LOCATION_NUMBERS[] = {
      {"luku 4", "4."},
      {"luku 5", "5."},
      {"luvut 2", "2."},
      {"luku 7", "7."},
  };
  const std::string lowered_title = to_lower(normalize_whitespace(title));
  const std::string lowered_location = to_lower(normalize_whitespace(location));
  // An untitled section or a blank location never matches; the substring tests at the end need
  // text on both sides.
  if (lowered_title.empty() || lowered_location.empty()) return false;
  for (const LocationNumber& row : LOCATION_NUMBERS) {
    if (contains(lowered_location, row.reference) && starts_with(lowered_title, row.title_prefix)) return true;
  }
  // Tested both ways because either side may be the longer one: the location "Menetelmät" lies
  // within the title "2.3 Menetelmät", and a location may in turn quote a whole title with more
  // words around it.
  return contains(lowered_location, lowered_title) || contains(lowered_title, lowered_location);
}

// Tries the cheap evidence first for each row, a section title that answers the row's location,
// and falls back on shared words in the whole draft.
double matrix_coverage(const Json& rows, const Json& offer_payload, std::string_view text_key) {
  static const std::string_view EXPLICIT_MATRIX_TITLE_CUES[] = {
      "arvioitavat asiat",     "vaatimuksiin vastaaminen", "evaluated criteria", "requirements response",
      "price and other terms", "utvarderingskriterier",    "svar pa kraven",     "pris och andra villkor",
  };
  // Nothing to answer counts as fully answered, so a plan without a matrix raises no warning.
  if (!rows.is_array() || rows.empty()) return 1.0;
  Strings titles;
  bool explicit_matrix_section = false;
  const Json& sections = json_field(offer_payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (!section.is_object()) continue;
      titles.push_back(normalize_whitespace(text_of(json_field(section, "title"))));
      // One such section anywhere in the draft is enough to count every object row as answered
      // further down.
      if (contains_any(to_lower(titles.back()), EXPLICIT_MATRIX_TITLE_CUES)) explicit_matrix_section = true;
    }
  }
  const TokenSet payload_tokens = normalize_tokens(payload_text(offer_payload));
  const std::string key(text_key);

  std::size_t matched = 0;
  for (const Json& row : rows) {
    // A row that is not an object is never matched but still counts in the divisor at the end.
    if (!row.is_object()) continue;
    const std::string location = normalize_whitespace(text_of(json_field(row, "response_location")));
    bool hit = false;
    if (!location.empty()) {
      hit = std::any_of(titles.begin(), titles.end(),
                        [&](const std::string& title) { return section_title_matches_location(title, location); });
    }
    if (!hit) {
      auto it = row.find(key);
      const TokenSet tokens = normalize_tokens(it == row.end() ? std::string() : text_of(*it));
      if (!tokens.empty()) {
        // A third of the row's tokens, between 1 and 3: a criterion of 5 tokens needs 1 match, and
        // one of 9 or more needs 3.
        const std::size_t needed = std::clamp<std::size_t>(tokens.size() / 3, 1, 3);
        hit = shared_token_count(tokens, payload_tokens) >= needed;
      }
    }
    if (hit || explicit_matrix_section) ++matched;
  }
  return static_cast<double>(matched) / static_cast<double>(rows.size());
}

Json build_quality_report_v2(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                             const Json& source_assets) {
  return build_quality_report_v2(offer_payload, procurement_brief, offer_plan, source_assets,
                                 procurement_process_contamination_report(offer_payload));
}

// Takes a ready contamination report so that a caller holding one need not have it computed again.
// It has to describe the same payload, because its counts and titles go straight into the result.
Json build_quality_report_v2(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                             const Json& /*source_assets*/, const Json& contamination_report) {
  const Json& brief = record_or_empty(procurement_brief);
  const Json& plan = record_or_empty(offer_plan);

  const bool opening = opening_present(offer_payload, brief);

  Json decomposition_items = Json::array();
  const Json& decomposition = json_field(plan, "service_decomposition");
  if (decomposition.is_array()) {
    for (const Json& item : decomposition) {
      std::string text = text_of(json_field(item, "description"));
      // The title stands in for an item without a description, so each item of the decomposition
      // yields one text to look for.
      if (text.empty()) text = text_of(json_field(item, "title"));
      decomposition_items.push_back(std::move(text));
    }
  }
  const double decomposition_coverage = requirement_coverage(decomposition_items, offer_payload);
  const double mandatory_coverage = requirement_coverage(json_field(brief, "mandatory_requirements"), offer_payload);
  const double scored_coverage = matrix_coverage(json_field(plan, "scoring_matrix"), offer_payload, "criterion");
  const double method_score = method_specificity(offer_payload);
  const double operationality_score = work_package_operationality(offer_payload);
  const double context_score = contextual_understanding(offer_payload, brief);
  const double deduplication_score = deduplication(offer_payload);
  const long long contamination_count = contaminated_section_count(contamination_report);

  // Any entry in this list makes the final `ok` false. The order of the tests is the order in
  // which the messages appear.
  Strings fatal;
  if (!opening) fatal.push_back(warning_texts::OPENING_UNCLEAR);
  // Compared before rounding: a coverage of 0.9996 is still fatal although the report shows it as
  // 1.0.
  if (mandatory_coverage < 1.0) {
    fatal.push_back(
        fill_template(warning_texts::REQUIREMENTS_NOT_ANSWERED, {{"coverage", format_ratio_2(mandatory_coverage)}}));
  }
  if (method_score < 0.55) fatal.push_back(warning_texts::METHODS_TOO_GENERAL);
  if (operationality_score < 1.0) fatal.push_back(warning_texts::WORK_PACKAGES_NOT_OPERATIONAL);
  if (contamination_count != 0) {
    fatal.push_back(fill_template(warning_texts::PROCESS_STEPS_IN_SECTIONS,
                                  {{"sections", contaminated_section_titles(contamination_report)}}));
  }

  Strings warnings;
  // These findings are listed but leave `ok` alone.
  if (scored_coverage < 1.0) {
    warnings.push_back(
        fill_template(warning_texts::CRITERIA_NOT_VISIBLE, {{"coverage", format_ratio_2(scored_coverage)}}));
  }
  if (context_score < 0.45) warnings.push_back(warning_texts::CONTEXT_THIN);
  if (deduplication_score < 0.55) warnings.push_back(warning_texts::TOO_MUCH_REPETITION);

  Json report = Json::object();
  report["opening_present"] = opening;
  // Reported as a figure only; no issue or warning depends on it.
  report["service_decomposition_coverage"] = round3(decomposition_coverage);
  report["mandatory_requirement_coverage"] = round3(mandatory_coverage);
  report["scored_criteria_coverage"] = round3(scored_coverage);
  report["method_specificity_score"] = method_score;
  report["work_package_operationality_score"] = operationality_score;
  report["contextual_understanding_score"] = context_score;
  report["deduplication_score"] = deduplication_score;
  report["procurement_process_contamination_count"] = contamination_count;
  report["fatal_issues"] = string_list(fatal);
  report["nonfatal_warnings"] = string_list(warnings);
  // Must be set after all the fatal tests have run.
  report["ok"] = fatal.empty();
  return report;
}

}  // namespace tq
