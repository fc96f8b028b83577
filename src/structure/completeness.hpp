// Whether a generated draft is complete enough to review: enough sections,
// paragraphs and words for the size of the tender, enough work package sections
// with their five fields, coverage of the tender's required offer structure and
// of its scope items, and no tendering-process text in the methods and work
// package sections. The requirement-coverage measure here is shared with the
// quality report v2.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tq {

// "pricing", "toteutussuunnitelma", "lopputulokset", "aikataulu", "henkilosto"
// or "" for a requirement text.
std::string canonical_requirement_category(std::string_view text);

// Share (0 to 1) of the requirements that the payload answers: by a section title
// of the requirement's category, or by enough of the requirement's tokens in the
// payload. An empty list (or anything but a list) gives 1.0; items that are empty
// or not texts count and are never covered.
double requirement_coverage(const Json& requirements, const Json& offer_payload);
double requirement_coverage(const std::vector<std::string>& requirements, const Json& offer_payload);

// The quality report {"ok", "issues", "section_count", "paragraph_count",
// "word_count", "source_word_count", "work_package_count",
// "complete_work_package_count", "targets", "offer_structure_coverage",
// "scope_coverage", "procurement_process_contamination_count"}.
//
// The tendering-process check reads the payload's contamination report; the
// overloads without one build it from the payload, and a caller that already has
// it passes it in.
Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals);
Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief);
Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief,
                                   const Json& offer_plan);
Json evaluate_payload_completeness(const Json& offer_payload, const Json& source_assets,
                                   const Json& procurement_signals, const Json& procurement_brief,
                                   const Json& offer_plan, const Json& contamination_report);

// Titles of the first four contaminated sections of a contamination report, an
// empty title shown as "Osio", joined with ", ". Both quality reports print it.
std::string contaminated_section_titles(const Json& contamination_report);

// The report's `section_count` as a whole number; 0 when absent.
long long contaminated_section_count(const Json& contamination_report);

// A ratio printed with exactly two decimals, as the issue messages show it.
std::string format_ratio_2(double value);

}  // namespace tq
