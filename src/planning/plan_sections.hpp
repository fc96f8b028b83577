// Chapters written straight from the offer plan rather than by the chat model:
// the service decomposition chapter "2.2" and one section per work package, and
// the title tests that find such sections in a generated draft.
//
// Frame sentences exist in Finnish, English and Swedish; headings and contents
// taken from the brief and plan stay Finnish in every language.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// {"title": "2.2 ...", "paragraphs": [introduction, one paragraph per service area]};
// no section when neither the plan's decomposition nor the brief's scope items
// give a service area.
std::optional<Json> build_service_decomposition_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                                  LanguageArg language);

// {"title": the package title, "paragraphs": the five labelled fields, the
// content as one "- " paragraph per bullet}.
Json build_work_package_section_from_plan(const Json& work_package, LanguageArg language);

// Whether a draft section title names the decomposition chapter.
bool is_decomposition_section_title(std::string_view title);

// The package number of a title such as "Työpaketti 3: ..." or "Work package 3";
// none for anything else.
std::optional<long long> work_package_number_from_title(std::string_view title);

// "Tässä osa-alueessa ..." (or its English or Swedish frame) for one service area.
std::string service_area_scope_sentence(std::string_view text, LanguageArg language);

// A short Finnish heading for a service area: a fixed heading when its cues all
// occur, otherwise a title summarised from the text without its lead verb.
std::string clean_service_area_heading(std::string_view title, std::string_view description);

// What the client gets from a service area ({"title", "description"}): a matching
// deliverable or goal of the brief, or a fixed sentence. `index` is not consulted.
std::string service_area_expected_result_sentence(const Json& item, const Json& procurement_brief, LanguageArg language,
                                                  long long index = 0);

}  // namespace tq
