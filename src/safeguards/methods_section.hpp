// The methods chapter "2.3", built from the brief and the plan instead of by the
// chat model: fixed method paragraphs in the offer language (evidence base,
// complementary data collection, assessment and comparison, optional iteration,
// synthesis and reporting) each followed by the tender's own details; a materials
// variant for tenders that order guidance, training or exercise material; and a fixed
// section for the church-administration assessment.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tq {

// Keyword groups that pick packages and details for each method paragraph.
extern const std::array<std::string_view, 21> METHOD_EVIDENCE_KEYWORDS;
extern const std::array<std::string_view, 14> METHOD_PLANNING_KEYWORDS;
extern const std::array<std::string_view, 18> METHOD_HEARING_KEYWORDS;
extern const std::array<std::string_view, 21> METHOD_COMPARISON_KEYWORDS;
extern const std::array<std::string_view, 20> METHOD_ITERATION_KEYWORDS;
extern const std::array<std::string_view, 16> METHOD_REPORTING_KEYWORDS;

// {"title": "2.3 ...", "paragraphs": [...]}; none when the plan has neither service
// decomposition items nor work packages.
std::optional<Json> build_methods_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                    LanguageArg language);

// The fixed six-paragraph section of the church-administration assessment; none with
// fewer than five work packages.
std::optional<Json> build_orthodox_methods_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                             LanguageArg language);

}  // namespace tq
