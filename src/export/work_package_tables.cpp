/*
 * Turns work package sections and the payload's budget rows into two-column cards and a
 * three-column price table. For a card, the parsed fields are padded to the label count, the
 * schedule and resources are normalised, the table is inserted before the anchor, and its field
 * rows are filled before the title bar is merged. The content field is first cut into items, and
 * the multi-line cell writer then gives each item its own paragraph. A "-" stands for an empty
 * value and gets no bullet. Both tables share their border and bar colours and a total width of
 * 6.4.
 */
#include "export/work_package_tables.hpp"

#include "export/docx_template.hpp"
#include "export/price_texts.hpp"
#include "structure/work_package_fields.hpp"
#include "text/language.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {

constexpr std::string_view BULLET = "\xE2\x80\xA2";  // "•"
constexpr std::string_view CONTENT_LEAD_IN = "työpaketti sisältää seuraavat konkreettiset toimenpiteet";
constexpr std::string_view CONTENT_LEAD_IN_WITH_COLON = "Työpaketti sisältää seuraavat konkreettiset toimenpiteet:";

// Drops leading "-", "*", "•" and spaces, then normalises the whitespace.
std::string strip_bullet_marks(std::string_view line) {
  // Marks and spaces may repeat and mix, so "- • Haastattelut" becomes "Haastattelut". The first
  // other byte ends the loop, and hyphens inside the text stay.
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == '-' || line[pos] == '*' || line[pos] == ' ') {
      ++pos;
    } else if (line.substr(pos, BULLET.size()) == BULLET) {
      // The bullet is three bytes in UTF-8, so it is compared and skipped as a whole.
      pos += BULLET.size();
    } else {
      break;
    }
  }
  return normalize_whitespace(line.substr(pos));
}

// Reads the index as a number of zero or more: negative numbers and values that are not numbers
// give 0, and a fraction is cut, so 2.9 gives 2.
long long package_index_of(const Json& section) {
  const Json& value = json_field(section, "_package_index");
  if (value.is_number_integer()) return std::max<long long>(0, value.get<long long>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN would pass both comparisons, so it is caught here. Casting NaN or a double too large for
    // the integer type is undefined, which is also why the next line caps at 1e15.
    if (!std::isfinite(d) || d <= 0) return 0;
    return d >= 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(d);
  }
  return 0;
}

}  // namespace

// Takes one of three routes: several non-blank lines become one item each, a single line is split
// at its inline bullets, and anything else is returned as one item. The result has at least one
// element, because "-" replaces an empty one.
std::vector<std::string> work_package_body_lines(std::string_view value) {
  std::vector<std::string> raw_lines;
  {
    std::size_t start = 0;
    // With <= a value ending in a newline is looked at once more at its very end, where the view
    // is empty and dropped. For "a\nb" start goes 0, 2, 4 and stops.
    while (start <= value.size()) {
      std::size_t end = value.find('\n', start);
      if (end == std::string_view::npos) end = value.size();
      std::string_view line = value.substr(start, end - start);
      if (!trim_view(line).empty()) raw_lines.emplace_back(line);
      start = end + 1;
    }
  }
  if (raw_lines.size() > 1) {
    std::vector<std::string> lines;
    for (const std::string& line : raw_lines) {
      std::string cleaned = strip_bullet_marks(line);
      if (!cleaned.empty()) lines.push_back(std::move(cleaned));
    }
    // The lead-in is compared after its marks are gone and in lower case, so a bulleted or
    // capitalised one matches too. The whole first line goes, and later lines are not checked.
    if (!lines.empty() && starts_with(to_lower(lines.front()), CONTENT_LEAD_IN)) lines.erase(lines.begin());
    if (lines.empty()) return {"-"};
    return lines;
  }

  std::string text = normalize_whitespace(value);
  if (text.empty()) return {"-"};
  if (starts_with(text, CONTENT_LEAD_IN_WITH_COLON)) {
    // The lead-in's only colon is its last character, so the first colon found is the one that
    // ends it.
    text = trim(text.substr(text.find(':') + 1));
    if (text.empty()) return {"-"};
  }
  // Inline bullets: "- a - b - c", a mark after whitespace.
  static const Regex inline_bullet_re("\\s+(?=[-*\xE2\x80\xA2] )");
  // The lookahead leaves each mark at the start of its piece, to be stripped below: "- a - b"
  // splits into "- a" and "- b", then "a" and "b". The mark needs whitespace before it and a space
  // after it, so "2024-2025" stays whole.
  std::vector<std::string> pieces = inline_bullet_re.split(text);
  if (pieces.size() > 1) {
    std::vector<std::string> lines;
    for (const std::string& piece : pieces) {
      std::string cleaned = strip_bullet_marks(piece);
      if (!cleaned.empty()) lines.push_back(std::move(cleaned));
    }
    if (lines.empty()) return {"-"};
    return lines;
  }
  // A lone item written with its own bullet mark ("- Haastattelut") would
  // otherwise show two marks once the cell bullets it.
  if (text.size() > 1 &&
      (starts_with(text, "- ") || starts_with(text, "* ") || starts_with(text, std::string(BULLET) + " "))) {
    std::string cleaned = strip_bullet_marks(text);
    if (!cleaned.empty()) return {cleaned};
  }
  return {text};
}

void set_paragraph_list_style(Paragraph paragraph) {
  if (!paragraph) return;
  paragraph.set_style("List Paragraph");
}

void set_cell_multiline_text(Cell cell, const std::vector<std::string>& lines, std::string_view family, double size_pt,
                             bool bold, std::optional<std::string> color, std::string_view style_name, bool bullet) {
  if (!cell) return;
  clear_table_cell(cell);
  std::vector<Paragraph> existing = cell.paragraphs();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line reuses the paragraph left in the cleared cell, since adding one would leave a
    // blank line on top.
    Paragraph paragraph = (i == 0 && !existing.empty()) ? existing.front() : cell.add_paragraph();
    if (!style_name.empty()) paragraph.set_style(style_name);
    configure_offer_paragraph(paragraph, PARAGRAPH_TABLE_BODY);
    std::string text = normalize_whitespace(lines[i]);
    if (bullet) {
      set_paragraph_list_style(paragraph);
      // The indents must follow configure_offer_paragraph, which resets both. The first line
      // starts at 14 - 10 = 4 and wrapped lines at 14, so the text hangs behind the bullet.
      paragraph.set_left_indent(14);
      paragraph.set_first_line_indent(-10);
      if (!text.empty() && text != "-") text = std::string(BULLET) + " " + text;
    }
    apply_run_font(paragraph.add_run(text), family, size_pt, bold, std::nullopt, color);
  }
}

Table render_work_package_table(DocxDocument& document, const DocxElement& anchor, const Json& section,
                                std::string_view style_name) {
  const Json& payload = json_field(section, "_payload");
  const std::string language = document_language(payload);
  const long long index = package_index_of(section);
  WorkPackageFields fields = extract_work_package_fields(json_field(section, "paragraphs"), language);
  const std::vector<std::string> labels = work_package_labels_for_language(language);
  // The parser gives one pair per label; fill any gap so the card always has five rows.
  for (std::size_t i = fields.size(); i < labels.size(); ++i) fields.emplace_back(labels[i], "-");
  // Fields are picked by position, not by label: 1 is the content, 3 the schedule and 4 the
  // resources. A change in the label order has to be followed here and in the row loop.
  if (fields.size() >= 5) {
    fields[3].second = normalized_work_package_schedule(fields[3].second, payload, index);
    fields[4].second = normalized_work_package_resources(fields[4].second, payload, index);
  }

  // Six rows are the title bar and five fields, so field f sits in row f + 1.
  Table table = insert_table_before(document, anchor, 6, 2);
  table.set_autofit(false);
  set_table_borders(table, WORK_PACKAGE_BORDER_COLOR, "8");
  std::vector<Row> rows = table.rows();

  // Field rows first: their single-column cells fix the grid widths that the merged title bar spans.
  for (std::size_t f = 0; f < 5 && f < fields.size(); ++f) {
    std::vector<Cell> cells = rows[f + 1].cells();
    Cell label_cell = cells[0];
    Cell value_cell = cells[1];
    set_cell_text(label_cell, fields[f].first, OFFER_FONT_MEDIUM, 10, true);
    for (Cell cell : {label_cell, value_cell}) set_cell_margins(cell, 90, 110, 90, 110);
    set_cell_width(label_cell, 1.35);
    set_cell_width(value_cell, 5.05);
    if (f == 1) {
      set_cell_multiline_text(value_cell, work_package_body_lines(fields[f].second), OFFER_FONT, 10, false,
                              std::nullopt, "Normal", true);
    } else {
      set_cell_text(value_cell, fields[f].second, OFFER_FONT, 10);
    }
  }

  std::vector<Cell> title_cells = rows[0].cells();
  Cell bar = title_cells[0].merge(title_cells[1]);
  // If the merge yields no cell, the left one carries the title alone.
  if (!bar) bar = title_cells[0];
  set_cell_margins(bar, 70, 20, 70, 20);
  set_cell_shading(bar, WORK_PACKAGE_BAR_FILL);
  std::string title = normalized_text_of(json_field(section, "title"));
  if (title.empty()) title = "Työpaketti";
  set_cell_text(bar, title, OFFER_FONT_MEDIUM, 11, false, std::string(WORK_PACKAGE_BAR_TEXT_COLOR));
  // A card read across a page break loses its title bar.
  keep_table_together(table);
  return table;
}

Table render_budget_table(DocxDocument& document, const DocxElement& anchor, const Json& payload,
                          std::string_view style_name) {
  const std::vector<FormattedBudgetRow> budget = budget_rows_for_payload(payload);
  // Returning before the insert leaves the document untouched when there is nothing to price.
  if (budget.empty()) return Table();
  Table table = insert_table_before(document, anchor, static_cast<int>(budget.size() + 1), 3);
  table.set_autofit(false);
  set_table_borders(table, WORK_PACKAGE_BORDER_COLOR, "8");
  // The widths add up to 6.4, the same as the card's 1.35 + 5.05, so the two tables line up.
  static const double widths[3] = {3.8, 0.8, 1.8};
  // The same words in every offer language.
  static const char* const headers[3] = {"Työpaketti", "htp", "Budjetti"};
  std::vector<Row> rows = table.rows();
  {
    std::vector<Cell> cells = rows[0].cells();
    for (std::size_t c = 0; c < 3; ++c) {
      set_cell_text(cells[c], headers[c], OFFER_FONT_MEDIUM, 10, true, std::string(WORK_PACKAGE_BAR_TEXT_COLOR));
      set_cell_shading(cells[c], WORK_PACKAGE_BAR_FILL);
      set_cell_width(cells[c], widths[c]);
    }
  }
  for (std::size_t r = 0; r < budget.size(); ++r) {
    std::vector<Cell> cells = rows[r + 1].cells();
    // The order must match the headers and widths above, because all three arrays are read with
    // the same column index. The pointers refer into budget, which outlives the loop.
    const std::string* values[3] = {&budget[r].title, &budget[r].htp, &budget[r].price};
    for (std::size_t c = 0; c < 3; ++c) {
      set_cell_text(cells[c], *values[c], OFFER_FONT, 10);
      set_cell_width(cells[c], widths[c]);
    }
  }
  return table;
}

}  // namespace tq
