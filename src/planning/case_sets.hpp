// Hand-written plans for procurements that recur or matter enough that the generic
// planning is not good enough: recognisers over the procurement brief, the fixed lists
// that replace the brief's own, and fixed sets of five work packages.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Recognisers: substring tests on the lower-cased, whitespace-normalised text of a few
// brief fields. A brief that is not a record, or lacks the fields, is never a case.
bool is_housing_advice_assessment_case(const Json& procurement_brief);
bool is_materials_delivery_case(const Json& procurement_brief);
bool is_resilience_training_materials_case(const Json& procurement_brief);
bool is_industrial_parks_mapping_case(const Json& procurement_brief);
bool is_orthodox_governance_assessment_case(const Json& procurement_brief);

// The fixed lists a case puts in place of the brief's scope items and deliverables,
// and of its goals when the brief has none.
struct CaseReplacementLists {
  std::vector<std::string> service_scope_items;
  std::vector<std::string> client_goals;
  std::vector<std::string> deliverables;
};

// The replacement lists of the first case that recognises the brief, in the order
// resilience materials, industrial parks, church governance; none for other briefs
// (the housing-advice case keeps the brief's lists).
std::optional<CaseReplacementLists> case_replacement_lists(const Json& procurement_brief);

// The five work packages of a case set, in the work package record form. Titles are
// localized to the offer language, schedules come from the brief, resources are the first
// two roles for package 1 and the first three for the others.
Json build_housing_advice_assessment_work_packages(const Json& procurement_brief,
                                                   const std::vector<std::string>& resource_roles,
                                                   LanguageArg language = "fi");
Json build_resilience_training_materials_work_packages(const Json& procurement_brief,
                                                       const std::vector<std::string>& resource_roles,
                                                       LanguageArg language = "fi");
Json build_industrial_parks_mapping_work_packages(const Json& procurement_brief,
                                                  const std::vector<std::string>& resource_roles,
                                                  LanguageArg language = "fi");
Json build_orthodox_governance_assessment_work_packages(const Json& procurement_brief,
                                                        const std::vector<std::string>& resource_roles,
                                                        LanguageArg language = "fi");

// The work package set of the first case that recognises the brief, in the order housing
// advice, resilience materials, industrial parks, church governance; none for other briefs.
std::optional<Json> case_work_packages(const Json& procurement_brief, const std::vector<std::string>& resource_roles,
                                       LanguageArg language = "fi");

}  // namespace tq
