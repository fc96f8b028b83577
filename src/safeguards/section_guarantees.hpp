// What every final draft must carry whatever the model wrote: the deterministic
// service structure (2.2), methods (2.3) and work package overview (2.4) chapters and
// one section per planned work package; and sections that describe how the work is
// done never describe the tendering process instead.
//
// The guarantees and the sanitiser never change the draft they are given; they work
// on a deep copy as soon as there is something to place.
#pragma once

#include "structure/process_contamination.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

Json ensure_service_decomposition_section(const Json& offer_payload, const Json& procurement_brief,
                                          const Json& offer_plan, LanguageArg language);
Json ensure_methods_section(const Json& offer_payload, const Json& procurement_brief, const Json& offer_plan,
                            LanguageArg language);
Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language);
Json ensure_work_package_overview_section(const Json& offer_payload, const Json& offer_plan, LanguageArg language,
                                          const Json& procurement_brief);

// The payload and its notes (the list exists for the caller's warnings and stays empty).
std::pair<Json, std::vector<std::string>> ensure_work_package_sections_present(const Json& offer_payload,
                                                                               const Json& offer_plan,
                                                                               LanguageArg language);

// Removes tendering-process paragraphs from the guarded sections, then applies the
// four guarantees with the brief the draft carries. Notes: one per cleaned section.
std::pair<Json, std::vector<std::string>> sanitize_procurement_process_contamination(const Json& offer_payload,
                                                                                     const Json& offer_plan,
                                                                                     LanguageArg language);

}  // namespace tq
