// The sections whose text describes how the work is done (methods, work package
// overview, work packages) and the report of tendering-process text found in them.
// The quality reports read the report; the safeguards remove what it finds.
#pragma once

#include "text/json.hpp"

#include <string_view>

namespace tq {

bool is_methods_section_title(std::string_view title);
bool is_work_package_overview_title(std::string_view title);
// Methods, work package overview or work package section.
bool is_process_guarded_section_title(std::string_view title);

// {"section_count", "work_package_count", "sections": [{"title", "paragraphs"}],
//  "work_packages", "paragraphs"}: tendering-process paragraphs of the methods, overview
// and work package sections. Other sections are not examined.
Json procurement_process_contamination_report(const Json& offer_payload);

}  // namespace tq
