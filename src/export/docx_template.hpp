// The offer template's contract and the document operations the export builds
// on: the placeholder check, lookups by paragraph text, text replacement,
// insertion and removal of body elements, table cell and border formatting,
// page and section breaks, and the sweeps that remove empty paragraphs.
//
// None of these report errors: a missing anchor, or one outside the body where
// the body is required, makes the operation do nothing (insertions without an
// anchor go to the end of the body).
#pragma once

#include "export/docx_document.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// The placeholders every usable template holds, in this order: total, breakdown, terms.
inline constexpr const char* PRICE_TOTAL_PLACEHOLDER = "[[HINTA_YHTEENSA]]";
inline constexpr const char* PRICE_BREAKDOWN_PLACEHOLDER = "[[HINNOITTELURAKENNE]]";
inline constexpr const char* COMMERCIAL_TERMS_PLACEHOLDER = "[[KAUPALLISET_EHDOT]]";

// (all present, missing placeholders in the order total, breakdown, terms),
// searched in the text of the template's main document part; a placeholder
// split over several runs of a paragraph is found. A missing or unreadable file
// reports all three missing.
std::pair<bool, std::vector<std::string>> template_has_required_placeholders(const std::string& template_path);

// The first candidate that is a paragraph style of the document, else the
// fallback when it is one, else "Normal".
std::string get_style_name(DocxDocument& document, const std::vector<std::string>& candidates,
                           const std::string& fallback);

using ParagraphTextPredicate = std::function<bool(const std::string& normalized_text)>;

// Top-level body paragraphs; then each top-level table row by row and cell by
// cell (a merged cell once per grid cell it covers, nested tables not visited);
// then for each section its primary header's and primary footer's paragraphs.
std::vector<Paragraph> iter_document_paragraphs(DocxDocument& document);

// The first top-level body paragraph whose whitespace-normalised text satisfies
// the predicate; a null paragraph when none does.
Paragraph find_body_paragraph(DocxDocument& document, const ParagraphTextPredicate& predicate);

// Position of the paragraph that wraps the same element as `target`, or -1.
long long find_paragraph_index(const std::vector<Paragraph>& paragraphs, const Paragraph& target);

// Of each predicate's first matching body paragraph, the earliest in the body; null when none matches.
Paragraph earliest_body_paragraph(DocxDocument& document, const std::vector<ParagraphTextPredicate>& predicates);

// Ordered source → target replacements.
using TextReplacements = std::vector<std::pair<std::string, std::string>>;

// Replaces every non-empty source by its target, in order, in the text of every
// paragraph of iter_document_paragraphs (so a source split over runs is found).
// A changed paragraph gets one unformatted run with the new text and keeps its
// properties; unchanged paragraphs are not touched, and a paragraph that is
// visited more than once (a merged cell) is replaced only once.
void replace_text_everywhere(DocxDocument& document, const TextReplacements& replacements);

void delete_paragraph(const Paragraph& paragraph);
void delete_table(const Table& table);

// A new paragraph with that text and style (none when the name is empty)
// directly before the anchor; at the end of the body without one.
Paragraph insert_paragraph_before(DocxDocument& document, const DocxElement& anchor, std::string_view text,
                                  std::string_view style_name);
// A plain table (no style, equal columns over the text width) directly before the anchor.
Table insert_table_before(DocxDocument& document, const DocxElement& anchor, int rows, int columns);

// Removes every body child from `start` (inclusive) up to `end` (exclusive);
// nothing when either is missing, not a body child, or `start` is not before `end`.
void remove_body_elements_between(DocxDocument& document, const DocxElement& start, const DocxElement& end);

// Empty paragraph: the text of all its text elements (drawings included) is
// blank and it holds no page break, section properties or rendered page break.
bool is_empty_paragraph(const Paragraph& paragraph);

// Table cells and rows.
void clear_table_cell(Cell cell);
void clear_row_height_constraints(Row row);
void set_table_no_borders(Table table);
// Twentieths of a point; edges not given stay as they are.
void set_cell_margins(Cell cell, std::optional<long long> top, std::optional<long long> left = std::nullopt,
                      std::optional<long long> bottom = std::nullopt, std::optional<long long> right = std::nullopt);
// Colour as six hexadecimal digits, size in eighths of a point.
void set_table_borders(Table table, std::string_view color, std::string_view size = "8");
void set_cell_shading(Cell cell, std::string_view fill);
void set_cell_width(Cell cell, double inches);

// Breaks.
Paragraph insert_page_break_before(DocxDocument& document, const DocxElement& anchor, std::string_view style_name);
// Margin names: "top", "right", "bottom", "left", "header", "footer", "gutter".
using PageMargins = std::vector<std::pair<std::string, long long>>;
// An empty "Normal" paragraph before the anchor that ends a section: a copy of
// the body's final section properties with the break type and margins given,
// optionally without header and footer references.
Paragraph insert_section_break_before(DocxDocument& document, const DocxElement& anchor, const PageMargins& margins,
                                      std::string_view break_type = "nextPage", bool clear_header_footer = false);

// Keeps the paragraph on the same page as the next one.
void set_keep_with_next(Paragraph paragraph);
// Outline level 0 (a chapter) to 8 of the paragraph: the navigation pane and a
// generated table of contents list it without the paragraph taking a heading style.
void set_outline_level(Paragraph paragraph, int level);
// Keeps a table on one page when it fits there: no row splits, and every
// paragraph before the last row keeps with the next.
void keep_table_together(Table table);

// Clean-up on the body's direct children.
void remove_empty_body_paragraphs_before(DocxDocument& document, const DocxElement& anchor);
// The empty paragraphs at the end of the body (before its final section
// properties): emptied template text would otherwise spill onto a blank page.
void remove_trailing_empty_body_paragraphs(DocxDocument& document);
void remove_empty_body_paragraphs_between(DocxDocument& document, const DocxElement& start, const DocxElement& end);
void dedupe_section_break_paragraphs_before(DocxDocument& document, const DocxElement& anchor,
                                            const DocxElement& keep = DocxElement());

}  // namespace tq
