// The offer plan: the system's own answer to the procurement brief before any
// text is generated (opening facts, service decomposition, operational work
// packages, compliance and scoring matrices, narrative section outlines), and
// the two measures the section specs and repair passes take from it.
//
// Planning texts are Finnish in every offer language; only work package titles
// are localized.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Sections with these exact (Finnish) titles are held to a minimum required-point
// coverage by the repair passes.
extern const std::array<std::string_view, 3> CRITICAL_CONTENT_SECTION_TITLES;

// {"opening_section", "service_decomposition", "operational_work_packages",
//  "compliance_matrix", "scoring_matrix", "narrative_sections"} for a procurement
// brief. `source_assets` is accepted and not consulted. Deterministic; a brief
// that is empty or not a record still gives a complete plan of four packages.
Json build_offer_plan(const Json& procurement_brief, const Json& source_assets, LanguageArg language = "fi");

// The required points of the work package overview chapter: one summary per
// package (at most five), then "Riippuvuudet", "Välitulokset", "Päätöspisteet";
// de-duplicated, at most max(1, limit).
std::vector<std::string> work_package_chain_required_points(const Json& offer_plan, long long limit = 8);

// The share (0.0 to 1.0) of a section spec's `required_points` that the section
// text covers by shared word tokens; 0.0 for a text without tokens, 1.0 when no
// point is long enough to be considered.
double required_point_coverage_ratio(std::string_view section_text, const Json& spec);

}  // namespace tq
