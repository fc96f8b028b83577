// Work package sections read back into their five fields, and the calendar
// months of the packages and of the whole offer: the section guarantees check
// the fields, the effort estimate of the pricing and the export's schedule table
// and work package tables are built from fields and months.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// (label, value) pairs, one for each of the five labels of the language in
// field order: objective, content, deliverable, schedule, resources. A field
// the section does not fill is "-"; bullet lines stay on lines of their own.
using WorkPackageFields = std::vector<std::pair<std::string, std::string>>;

// Reads "Label: value" lines (labels in any of the three languages, also
// wrapped in "**" or with a parenthesised part) and the lines under them.
// Lines before the first recognised label are ignored.
WorkPackageFields extract_work_package_fields(const std::vector<std::string>& paragraphs, LanguageArg language = "fi");
WorkPackageFields extract_work_package_fields(const Json& paragraphs, LanguageArg language = "fi");

// The whitespace-normalised `key` of the index-th (0-based) work package record
// of the payload's plan; "" when there is none.
std::string planned_work_package_value(const Json& payload, long long index, std::string_view key);

// The sorted month keys that the payload's schedule section ("4. ...") names.
std::vector<std::string> schedule_section_months(const Json& payload);

// The preset months of package `index` (0-based) within a sorted timeline.
std::set<std::string> infer_work_package_months(long long index, const std::vector<std::string>& timeline);

// The months the schedule text names, else the package's preset window over
// the schedule section months; at least 1.
long long work_package_duration_months(std::string_view schedule_text, const Json& payload, long long index);

// The text of the schedule row of the package's table: the plan's month range
// when the plan names months, else the section's value led by its month range.
std::string normalized_work_package_schedule(std::string_view schedule_value, const Json& payload, long long index);

}  // namespace tq
