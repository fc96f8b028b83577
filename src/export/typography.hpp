// The typography of every paragraph the export writes: a few paragraph kinds
// with fixed spacing and a fixed weight and size of the offer's type family,
// and work package field lines written with a bold label.
#pragma once

#include "export/docx_document.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The offer's type family. Fonts are named, not embedded: where they are not
// installed, the template's font table names the fallback.
inline constexpr const char* OFFER_FONT = "Mark Offc Pro";
inline constexpr const char* OFFER_FONT_LIGHT = "Mark Offc Pro Light";
inline constexpr const char* OFFER_FONT_MEDIUM = "Mark Offc Pro Medium";
inline constexpr const char* OFFER_FONT_DISPLAY = "Mark Offc Extra Light";

// Paragraph kinds.
inline constexpr const char* PARAGRAPH_DISPLAY_HEADING = "display_heading";
inline constexpr const char* PARAGRAPH_SUB_HEADING = "sub_heading";
inline constexpr const char* PARAGRAPH_INGRESS = "ingress";
inline constexpr const char* PARAGRAPH_BODY = "body";
inline constexpr const char* PARAGRAPH_TABLE_BODY = "table_body";

// "2. Hankinnan kohde" → "2 Hankinnan kohde"; any other title whitespace-normalised.
std::string display_offer_title(std::string_view title);

// Resets space before, space after, left indent and first-line indent to the
// style's, then sets the spacing of the kind; an unknown kind leaves all four inherited.
void configure_offer_paragraph(Paragraph paragraph, std::string_view kind);

// Font family for every script, size in points; bold, italic and colour (six
// hexadecimal digits) only when given.
void apply_run_font(Run run, std::string_view family, double size_pt, std::optional<bool> bold = std::nullopt,
                    std::optional<bool> italic = std::nullopt, std::optional<std::string> color = std::nullopt);

// A paragraph of the kind and style before the anchor holding the
// whitespace-normalised text in the kind's font; an ingress or body line that
// starts with a work package field label ("Aikataulu: ...") gets a bold label run.
Paragraph insert_offer_paragraph_before(DocxDocument& document, const DocxElement& anchor, std::string_view text,
                                        std::string_view kind, std::string_view style_name);

// Replaces the paragraph's content (its properties stay) with one run of the
// whitespace-normalised text in that font.
void rewrite_paragraph_with_font(Paragraph paragraph, std::string_view text, std::string_view family, double size_pt,
                                 std::optional<bool> bold = std::nullopt,
                                 std::optional<std::string> color = std::nullopt);

// Empties the cell to one paragraph of the style (none when empty) and the
// table body kind, holding one run of the whitespace-normalised text.
void set_cell_text(Cell cell, std::string_view text, std::string_view family = OFFER_FONT, double size_pt = 10,
                   bool bold = false, std::optional<std::string> color = std::nullopt,
                   std::string_view style_name = "Normal");

// A page break, section properties or a rendered page break inside the paragraph.
bool paragraph_has_special_break(const Paragraph& paragraph);

// Deletes the paragraphs of the list whose text is blank and that hold no
// special break; with keep_last the last of those is kept.
void prune_empty_paragraphs(const std::vector<Paragraph>& paragraphs, bool keep_last = false);

}  // namespace tq
