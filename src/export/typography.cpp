/*
 * Writes offer text into Word paragraphs and table cells with fixed fonts, sizes and spacing. A
 * paragraph's kind selects its spacing and outline level from one table, while its font and size
 * are chosen where the text is inserted. Runs get their font in apply_run_font, whether the text
 * goes to a new paragraph, a rewritten one or a cell. The last two functions clear out empty
 * paragraphs without losing page or section breaks.
 */
#include "export/typography.hpp"

#include "export/docx_template.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"

namespace tq {

namespace {

// The kind is compared by content with the caller's string. A row that omits the outline level is
// not a heading.
struct ParagraphKindSpacing {
  const char* kind;
  std::optional<double> space_before_pt;  // nullopt: inherited
  std::optional<double> space_after_pt;
  // Headings keep their own look (body or second-level style with direct
  // formatting) but carry an outline level, so Word's navigation pane and a
  // generated table of contents see them, and stay with their first paragraph.
  std::optional<int> outline_level = std::nullopt;
};

static const ParagraphKindSpacing PARAGRAPH_KIND_SPACING[] = {
    {PARAGRAPH_DISPLAY_HEADING, 18, 8, 0},   {PARAGRAPH_SUB_HEADING, 10, 6, 1},
    {PARAGRAPH_INGRESS, std::nullopt, 8},    {PARAGRAPH_BODY, std::nullopt, 4},
    {PARAGRAPH_TABLE_BODY, std::nullopt, 4},
};

// Work package field labels that a line may start with, in the three languages.
static const char* const FIELD_LABELS[] = {"Tavoite",   "Sisältö",  "Sisalto",     "Tuotos",   "Aikataulu", "Resurssit",
                                           "Objective", "Content",  "Deliverable", "Schedule", "Resources", "Mal",
                                           "Innehall",  "Innehåll", "Leverans",    "Tidsplan", "Resurser"};

// Matching is case-sensitive and needs a colon after the label, so "Mal: x" matches but "Malli: x"
// does not. Labels go into the pattern unescaped, so a new one must not contain regex
// metacharacters. The pattern is built once, on first use.
const Regex& field_label_line_re() {
  static const Regex re([] {
    std::string alternatives;
    for (const char* label : FIELD_LABELS) {
      if (!alternatives.empty()) alternatives += '|';
      alternatives += label;
    }
    return "^(" + alternatives + R"()\s*:\s*(.*)$)";
  }());
  return re;
}

}  // namespace

// A title must pass both the predicate and the pattern. It is then rebuilt from the pattern's
// first two groups with one space between them, and otherwise comes back whitespace-normalised.
std::string display_offer_title(std::string_view title) {
  const std::string normalized = normalize_whitespace(title);
  if (!is_top_level_offer_title(normalized)) return normalized;
  auto match = TOP_LEVEL_SECTION_RE().find(normalized);
  if (!match) return normalized;
  return match->str(1) + " " + match->str(2);
}

// Direct spacing and indents are reset first, so values left from earlier formatting do not
// survive. A body paragraph then gets 4 pt after it and inherits the rest, and an unlisted kind
// keeps just the reset.
void configure_offer_paragraph(Paragraph paragraph, std::string_view kind) {
  if (!paragraph) return;
  paragraph.set_space_before(std::nullopt);
  paragraph.set_space_after(std::nullopt);
  paragraph.set_left_indent(std::nullopt);
  paragraph.set_first_line_indent(std::nullopt);
  for (const ParagraphKindSpacing& row : PARAGRAPH_KIND_SPACING) {
    if (kind != row.kind) continue;
    paragraph.set_space_before(row.space_before_pt);
    paragraph.set_space_after(row.space_after_pt);
    if (row.outline_level) {
      set_outline_level(paragraph, *row.outline_level);
      set_keep_with_next(paragraph);
    }
    return;
  }
}

// An absent bold, italic or color leaves that property unset on the run, whereas false switches
// bold or italic off explicitly.
void apply_run_font(Run run, std::string_view family, double size_pt, std::optional<bool> bold,
                    std::optional<bool> italic, std::optional<std::string> color) {
  if (!run) return;
  run.set_font_name(family, true);
  run.set_size_pt(size_pt);
  if (bold) run.set_bold(*bold);
  if (italic) run.set_italic(*italic);
  if (color) run.set_color(*color);
}

Paragraph insert_offer_paragraph_before(DocxDocument& document, const DocxElement& anchor, std::string_view text,
                                        std::string_view kind, std::string_view style_name) {
  // Inserted without text, because the runs added below need their own fonts and a field label
  // line needs two of them.
  Paragraph paragraph = insert_paragraph_before(document, anchor, "", style_name);
  configure_offer_paragraph(paragraph, kind);
  const std::string clean = normalize_whitespace(text);
  if (kind == PARAGRAPH_DISPLAY_HEADING) {
    apply_run_font(paragraph.add_run(display_offer_title(clean)), OFFER_FONT_DISPLAY, 30);
    return paragraph;
  }
  if (kind == PARAGRAPH_SUB_HEADING) {
    apply_run_font(paragraph.add_run(clean), OFFER_FONT_MEDIUM, 12);
    return paragraph;
  }
  if (kind == PARAGRAPH_INGRESS || kind == PARAGRAPH_BODY) {
    // "Tuotos : raportti" becomes a bold "Tuotos: " followed by a regular "raportti". This comes
    // before the ingress font is applied, so an ingress that starts with a label is written at 10
    // pt like body text. Headings have already returned and are not split.
    if (auto label = field_label_line_re().find(clean)) {
      apply_run_font(paragraph.add_run(label->str(1) + ": "), OFFER_FONT_MEDIUM, 10, true);
      apply_run_font(paragraph.add_run(normalize_whitespace(label->view(2))), OFFER_FONT, 10);
      return paragraph;
    }
  }
  if (kind == PARAGRAPH_INGRESS) {
    apply_run_font(paragraph.add_run(clean), OFFER_FONT_LIGHT, 13);
  } else {
    // Also covers table body text and any kind without a branch of its own.
    apply_run_font(paragraph.add_run(clean), OFFER_FONT, 10);
  }
  return paragraph;
}

// Replaces the text but does not call configure_offer_paragraph, so spacing and outline level are
// not set here.
void rewrite_paragraph_with_font(Paragraph paragraph, std::string_view text, std::string_view family, double size_pt,
                                 std::optional<bool> bold, std::optional<std::string> color) {
  if (!paragraph) return;
  paragraph.clear_content();
  apply_run_font(paragraph.add_run(normalize_whitespace(text)), family, size_pt, bold, std::nullopt, color);
}

// Clears the cell and writes into its first paragraph. Line breaks in the text collapse to spaces,
// and bold is always written, even when false.
void set_cell_text(Cell cell, std::string_view text, std::string_view family, double size_pt, bool bold,
                   std::optional<std::string> color, std::string_view style_name) {
  if (!cell) return;
  clear_table_cell(cell);
  std::vector<Paragraph> paragraphs = cell.paragraphs();
  if (paragraphs.empty()) return;
  Paragraph paragraph = paragraphs.front();
  // The style is set before the spacing, so the direct table body values are applied on top of it.
  if (!style_name.empty()) paragraph.set_style(style_name);
  configure_offer_paragraph(paragraph, PARAGRAPH_TABLE_BODY);
  apply_run_font(paragraph.add_run(normalize_whitespace(text)), family, size_pt, bold, std::nullopt, color);
}

bool paragraph_has_special_break(const Paragraph& paragraph) {
  if (!paragraph) return false;
  return static_cast<bool>(paragraph.node().find_node([](pugi::xml_node node) {
    std::string_view name = node.name();
    if (name == "w:sectPr" || name == "w:lastRenderedPageBreak") return true;
    // A w:br without a type is an ordinary line break and does not protect the paragraph.
    return name == "w:br" && std::string_view(node.attribute("w:type").value()) == "page";
  }));
}

void prune_empty_paragraphs(const std::vector<Paragraph>& paragraphs, bool keep_last) {
  std::vector<Paragraph> doomed;
  for (const Paragraph& p : paragraphs) {
    if (p && normalize_whitespace(p.text()).empty() && !paragraph_has_special_break(p)) doomed.push_back(p);
  }
  // Spares the last of the empty paragraphs found, not the last paragraph passed in. For a text
  // followed by two empty ones, the first empty one is deleted. Collecting before deleting makes
  // this possible.
  if (keep_last && !doomed.empty()) doomed.pop_back();
  for (const Paragraph& p : doomed) delete_paragraph(p);
}

}  // namespace tq
