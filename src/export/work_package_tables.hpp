// The work package card (an orange title bar, then one row per field) and the
// budget table of the price chapter, with the cell helpers for multi-line and
// bulleted text.
#pragma once

#include "export/docx_document.hpp"
#include "export/typography.hpp"
#include "text/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Table colours; the bars use "FF6633", not the cover accent.
inline constexpr const char* WORK_PACKAGE_BORDER_COLOR = "D9E0EC";
inline constexpr const char* WORK_PACKAGE_BAR_FILL = "FF6633";
inline constexpr const char* WORK_PACKAGE_BAR_TEXT_COLOR = "FFFFFF";

// Inserts the card of one work package before the anchor and returns it. The
// section record is the payload section with "_payload" (the normalised
// payload) and "_package_index" (its 0-based position among the work package
// sections). The style name is not applied: the cells take "Normal".
Table render_work_package_table(DocxDocument& document, const DocxElement& anchor, const Json& section,
                                std::string_view style_name);

// Inserts the budget table (one row per work package, priced under the cap)
// before the anchor and returns it; a null table without budget rows. The style
// name is not applied.
Table render_budget_table(DocxDocument& document, const DocxElement& anchor, const Json& payload,
                          std::string_view style_name);

// The lines of the content cell: bullet items without their marks, the lead-in
// "Työpaketti sisältää seuraavat konkreettiset toimenpiteet" dropped; "-" when empty.
std::vector<std::string> work_package_body_lines(std::string_view value);

// Empties the cell and writes one paragraph per line (the style and the table
// body spacing, one run in the font); with `bullet` the lines are "• " items
// with a hanging indent. No lines leave one empty paragraph.
void set_cell_multiline_text(Cell cell, const std::vector<std::string>& lines, std::string_view family = OFFER_FONT,
                             double size_pt = 10, bool bold = false, std::optional<std::string> color = std::nullopt,
                             std::string_view style_name = "Normal", bool bullet = false);

// "List Paragraph" when the document has that style; otherwise unchanged.
void set_paragraph_list_style(Paragraph paragraph);

}  // namespace tq
