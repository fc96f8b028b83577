// The quality report v2: a finished draft judged as a reviewer of a procurement
// offer would judge it (opening, requirements, scored criteria, concrete methods,
// operational work packages, background understanding, repetition, tendering-process
// text), with fatal issues that block `ok` and non-fatal warnings. Deterministic
// token and substring measures only.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Clamped to 0..1 and rounded to three decimals, halves to even; NaN gives 0.0.
double clamp_score(double value);

// The payload's title, summary and every section's title and paragraphs, joined
// with blanks and whitespace-normalised.
std::string payload_text(const Json& offer_payload);

// The section records, in order, whose lower-cased title and paragraphs contain any
// of the keywords.
Json find_sections_matching(const Json& offer_payload, const std::vector<std::string>& keywords);

// Mean token-set Jaccard similarity of neighbouring texts (pairs with an empty side
// skipped); 0.0 with fewer than two texts or no pair taken.
double average_jaccard_similarity(const std::vector<std::string>& texts);

// Whether a section title answers a Finnish chapter reference such as "Luku 4" or
// "Luvut 2-2.4".
bool section_title_matches_location(std::string_view title, std::string_view location);

// Share (0 to 1) of the matrix rows that the payload answers: by its
// `response_location`, by the tokens of its `text_key` field, or by an explicit
// requirements-and-criteria section in the draft. No rows (or anything but a list)
// give 1.0.
double matrix_coverage(const Json& rows, const Json& offer_payload, std::string_view text_key);

// {"opening_present", "service_decomposition_coverage", "mandatory_requirement_coverage",
//  "scored_criteria_coverage", "method_specificity_score",
//  "work_package_operationality_score", "contextual_understanding_score",
//  "deduplication_score", "procurement_process_contamination_count", "fatal_issues",
//  "nonfatal_warnings", "ok"}. The source assets are accepted and not read.
//
// As with the completeness report, the overload without a contamination report
// builds it from the payload.
Json build_quality_report_v2(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                             const Json& source_assets);
Json build_quality_report_v2(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                             const Json& source_assets, const Json& contamination_report);

}  // namespace tq
