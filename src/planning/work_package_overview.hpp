// The work package overview chapter "2.4": why the work is divided as it is and
// one concise sentence per package with a reference to the package it builds on,
// or a fixed text for the church-governance case.
//
// Frame texts exist in Finnish, English and Swedish; the chosen focus fragments
// come from the plan and stay Finnish.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// {"title": "2.4 ...", "paragraphs": [introduction, one sentence per package,
// closing]}; none when the plan has no work package. With a brief of the
// church-governance case and at least five packages, the fixed text instead.
std::optional<Json> build_work_package_overview_section_from_plan(const Json& offer_plan, LanguageArg language);
std::optional<Json> build_work_package_overview_section_from_plan(const Json& offer_plan, LanguageArg language,
                                                                  const Json& procurement_brief);

// The fixed seven-paragraph church-governance overview; none with fewer than five
// work packages.
std::optional<Json> build_orthodox_work_package_overview_section_from_plan(const Json& offer_plan,
                                                                           LanguageArg language);

// "<title>: <frame> <focus>." with the foundation phrase when a dependency
// reference is given.
std::string concise_overview_package_sentence(const Json& work_package, LanguageArg language,
                                              std::string_view dependency_reference = "");

// The first sentence of a text without the language's purpose lead-ins and
// trailing points.
std::string overview_purpose_fragment(std::string_view text, LanguageArg language);

// "Työpaketti 2", "Work package 2" or "Arbetspaket 2" for a package title; any
// other title unchanged (normalised).
std::string work_package_dependency_reference(std::string_view title, LanguageArg language);

// The sentence saying that a package builds on the referenced one; "" without a
// reference.
std::string localized_dependency_foundation_phrase(std::string_view dependency_reference, LanguageArg language);

}  // namespace tq
