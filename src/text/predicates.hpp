// Tests and conversions that analysis, planning, generation, safeguards and
// export share and that must behave identically everywhere: the section-title
// patterns, the tendering-process and non-structural heading tests, and euro
// amounts.
#pragma once

#include "text/regex.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// Title patterns, always applied to the whitespace-normalised title as a whole
// (full_match). Compiled once on first use.
// "4. Aikataulu": group 1 the number, group 2 the rest.
const Regex& TOP_LEVEL_SECTION_RE();
// "2.3 Menetelmät": group 1 the number "2.3", group 2 the rest.
const Regex& SUBSECTION_SECTION_RE();
// "Työpaketti 2: Tiedonkeruu", "3. Work package 1", "ARBETSPAKET 4" (caseless).
const Regex& WORK_PACKAGE_TITLE_RE();

// A title such as "3. Work package 1" is top-level as well as a work package
// title; callers that must tell them apart test the work package pattern first.
bool is_top_level_offer_title(std::string_view title);
bool is_subsection_offer_title(std::string_view title);
bool is_work_package_offer_title(std::string_view title);

// Lower-case fragments of text about the tendering process itself
// (publication, questions, submission, opening, comparison, award, platforms).
extern const std::array<std::string_view, 19> PROCUREMENT_PROCESS_TOKENS;

// Text about the tendering process, which never belongs in the description of the work.
bool is_procurement_process_item(std::string_view text);
// Headings such as "Lisäkysymykset" or "Sopimusehdot" that are no procurement title.
bool is_nonstructural_offer_heading(std::string_view text);

// The first euro amount of the text ("1.234,50 €", "noin 50 000 euroa"); absent when none.
std::optional<double> parse_euro_amount(std::string_view text);
// "45 600 €": whole euros (ties to even), thousands grouped by spaces. Without an
// amount the total-price placeholder "[[HINTA_YHTEENSA]]".
std::string format_euro_amount(std::optional<double> amount);

}  // namespace tq
