/*
 * Rebuilds the cover as nested Word tables inside the first cell of the document's first table.
 * The entry point empties that cell and appends three bands, and their call order is their order
 * on the page: company details, the main band with logo, title, recipient and dates, then the
 * confidentiality notice. Texts come from the company profile, the payload and fixed Finnish
 * strings. A band whose table cannot be created is skipped, and the others are still written.
 */
#include "export/cover.hpp"

#include "export/cover_brand.hpp"
#include "export/docx_template.hpp"
#include "export/typography.hpp"
#include "text/company.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace tq {

namespace fs = std::filesystem;

using namespace cover_brand;

namespace {

// Fonts the table cover names in the document (not embedded).
constexpr const char* FONT_BLACK_FAMILY = "Mark Offc Pro Black";
// The family is itself a bold face, so the line that uses it leaves the bold flag off.
constexpr const char* FONT_BOLD_FAMILY = "Mark Offc Bold";

// The table cover's fixed Finnish texts.
constexpr const char* LEGACY_MAIN_TITLE = "Tarjous";
constexpr const char* LEGACY_RECIPIENT_LABEL = "Vastaanottaja";
constexpr const char* LEGACY_DATE_LABEL = "Päivämäärä";
constexpr const char* LEGACY_VALID_LABEL = "Voimassa";
constexpr const char* LEGACY_CONFIDENTIAL_TITLE = "SALASSAPIDETTÄVÄ";
constexpr const char* LEGACY_CONFIDENTIAL_BODY =
    "Tämä tarjous sisältää liikesalaisuuden suojan alaisia tietoja. Tarjouksen sisältämiä tietoja saa käyttää "
    "vain tarjouksen arvioinnin yhteydessä.";

// ---------------------------------------------------------------------------
// Table cover helpers

// Removes the cell's empty paragraphs; one that shows a picture (the logo) is
// content, even though it holds no text.
void prune_cell_paragraphs(const Cell& cell, bool keep_last) {
  std::vector<Paragraph> candidates;
  for (const Paragraph& paragraph : cell.paragraphs()) {
    // Node names are compared as written, prefix included, so a drawing is found only under the
    // prefix "w". The search covers all descendants, because a drawing sits inside a run.
    if (!paragraph.node().find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "w:drawing"; })) {
      candidates.push_back(paragraph);
    }
  }
  prune_empty_paragraphs(candidates, keep_last);
}

// Reusing the paragraph a cell already has avoids a blank line above the text.
Paragraph first_or_new_paragraph(Cell cell) {
  std::vector<Paragraph> paragraphs = cell.paragraphs();
  if (!paragraphs.empty()) return paragraphs.front();
  return cell.add_paragraph();
}

// A nested table appended to the cell, borderless and of fixed layout.
Table add_band_table(Cell cell, int rows, int columns) {
  Table table = cell.add_table(rows, columns);
  // A table that could not be made is returned as it is, so callers must test the result before
  // using its cells.
  if (!table) return table;
  table.set_autofit(false);
  set_table_no_borders(table);
  return table;
}

// Company name and address go on the left, contact details right-aligned on the right. Two cells
// of one row keep both blocks level, and a missing cell loses only its own block.
void write_company_band(Cell cover_cell) {
  const CompanyProfile& company = company_profile();
  Table band = add_band_table(cover_cell, 1, 2);
  if (!band) return;
  Cell left = band.cell(0, 0);
  Cell right = band.cell(0, 1);
  for (Cell cell : {left, right}) {
    if (!cell) continue;
    set_cell_width(cell, 3.0);
    set_cell_margins(cell, 80, 0, 60, 0);
  }
  if (left) {
    write_lines_to_paragraph(first_or_new_paragraph(left),
                             {{COMPANY_NAME, OFFER_FONT_MEDIUM, 9, false, COVER_MUTED_TEXT_COLOR},
                              {company.street_address, OFFER_FONT, 9, false, COVER_MUTED_TEXT_COLOR},
                              {company.postal_code_city, OFFER_FONT, 9, false, COVER_MUTED_TEXT_COLOR}});
  }
  if (right) {
    Paragraph paragraph = first_or_new_paragraph(right);
    paragraph.set_alignment("right");
    write_lines_to_paragraph(paragraph,
                             {{company.email, OFFER_FONT, 9, false, COVER_MUTED_TEXT_COLOR},
                              {company.web_address, OFFER_FONT, 9, false, COVER_MUTED_TEXT_COLOR},
                              {"Y-tunnus: " + company.business_id, OFFER_FONT, 9, false, COVER_MUTED_TEXT_COLOR}});
  }
}

void write_logo(Paragraph paragraph, const fs::path& logo_path) {
  if (is_existing_file(logo_path)) {
    Run run = paragraph.add_run();
    // 1.5 inches wide, which is 1,371,600 EMU. No height is given. An empty error string means the
    // picture was added.
    std::string error =
        run.add_picture(logo_path.string(), static_cast<long long>(std::llround(1.5 * EMU_PER_INCH)), std::nullopt);
    if (error.empty()) return;
    // The run was made for the picture, so it is taken out before the text logo gets a run of its
    // own.
    paragraph.document()->remove(run);
  }
  Run run = paragraph.add_run(LOGO_TEXT);
  apply_run_font(run, FONT_BLACK_FAMILY, 22, std::nullopt, std::nullopt, std::string(COVER_WHITE_COLOR));
}

void write_main_band(Cell cover_cell, const Json& payload, const fs::path& logo_path) {
  std::string title = meta_text(payload, "procurement_title");
  if (!title.empty()) {
    // Only the procurement title is put in sentence case. The payload's general title, used when
    // that one is empty, keeps its own case, and the fixed word comes last.
    title = sentence_case_text(title);
  } else {
    title = normalized_text_of(json_field(payload, "title"));
    if (title.empty()) title = LEGACY_MAIN_TITLE;
  }
  std::string client = meta_text(payload, "client_name");
  if (client.empty()) client = client_placeholder("fi");  // the table cover is Finnish
  std::string document_date = meta_text(payload, "document_date");
  std::string valid_until = meta_text(payload, "valid_until");

  Table band = add_band_table(cover_cell, 1, 1);
  if (!band) return;
  Cell cell = band.cell(0, 0);
  if (!cell) return;
  cell.set_vertical_alignment("top");
  set_cell_shading(cell, COVER_BACKGROUND_COLOR);
  set_cell_margins(cell, 140, 320, 120, 320);
  // This may leave the cell without a paragraph; the logo step right after adds one if needed.
  prune_cell_paragraphs(cell, false);

  write_logo(first_or_new_paragraph(cell), logo_path);

  Paragraph heading = cell.add_paragraph();
  heading.set_space_before(78);
  apply_run_font(heading.add_run(LEGACY_MAIN_TITLE), FONT_BLACK_FAMILY, 36, std::nullopt, std::nullopt,
                 std::string(COVER_WHITE_COLOR));

  Paragraph title_paragraph = cell.add_paragraph();
  title_paragraph.set_space_before(12);
  title_paragraph.set_space_after(80);
  // Whitespace is normalised before the cut, so repeated blanks do not use up the limit of 140.
  apply_run_font(title_paragraph.add_run(utf8_prefix(normalize_whitespace(title), 140)), OFFER_FONT_MEDIUM, 15,
                 std::nullopt, std::nullopt, std::string(COVER_WHITE_COLOR));

  // A third level of nesting: this table sits in the band's cell, which sits in the cover cell.
  Table meta = add_band_table(cell, 1, 2);
  if (meta) {
    Cell left = meta.cell(0, 0);
    Cell right = meta.cell(0, 1);
    for (Cell c : {left, right}) {
      if (!c) continue;
      set_cell_width(c, 2.5);
      set_cell_margins(c, 0, 0, 0, 0);
    }
    if (left)
      write_lines_to_paragraph(first_or_new_paragraph(left), build_cover_value_lines(LEGACY_RECIPIENT_LABEL, client));
    if (right) {
      std::vector<CoverLine> lines =
          build_cover_value_lines(LEGACY_DATE_LABEL, document_date.empty() ? "-" : document_date);
      // An empty line adds only a line break, which separates the two values. With both dates
      // missing the paragraph reads label, "-", blank, label, "-".
      lines.push_back({"", OFFER_FONT, 10, false, ""});
      std::vector<CoverLine> valid =
          build_cover_value_lines(LEGACY_VALID_LABEL, valid_until.empty() ? "-" : valid_until);
      lines.insert(lines.end(), valid.begin(), valid.end());
      Paragraph paragraph = first_or_new_paragraph(right);
      paragraph.set_alignment("left");
      write_lines_to_paragraph(paragraph, lines);
    }
  }
  // Word needs a paragraph at the end of a cell, also after a nested table, so the last one is
  // kept here.
  prune_cell_paragraphs(cell, true);
}

// Title and body share one paragraph, split by a line break, so the space set after it follows the
// whole notice.
void write_confidential_band(Cell cover_cell) {
  Table band = add_band_table(cover_cell, 1, 1);
  if (!band) return;
  Cell cell = band.cell(0, 0);
  if (!cell) return;
  set_cell_shading(cell, COVER_ACCENT_COLOR);
  set_cell_margins(cell, 70, 180, 70, 180);
  Paragraph paragraph = first_or_new_paragraph(cell);
  paragraph.set_space_after(2);
  write_lines_to_paragraph(paragraph, {{LEGACY_CONFIDENTIAL_TITLE, FONT_BOLD_FAMILY, 10, false, COVER_WHITE_COLOR},
                                       {LEGACY_CONFIDENTIAL_BODY, OFFER_FONT_LIGHT, 8, false, COVER_WHITE_COLOR}});
}

}  // namespace

void rebuild_offer_cover_legacy(DocxDocument& document, const Json& payload, const CoverAssets& assets) {
  // An exception at any step ends the rebuild silently. The cell is emptied before the bands are
  // written, so a late failure leaves the finished bands but not the template's old content.
  try {
    std::vector<Table> tables = document.tables();
    if (tables.empty()) return;
    std::vector<Row> rows = tables.front().rows();
    if (rows.empty()) return;
    std::vector<Cell> cells = rows.front().cell_elements();
    if (cells.empty()) return;
    // A row height set for the template's content could clip the new bands.
    clear_row_height_constraints(rows.front());
    Cell cover_cell = cells.front();
    clear_table_cell(cover_cell);
    cover_cell.set_vertical_alignment("top");
    set_cell_margins(cover_cell, 0, 0, 0, 0);
    // Empty paragraphs go before the bands are appended, so none of them stands above the first
    // band.
    prune_cell_paragraphs(cover_cell, false);

    write_company_band(cover_cell);
    write_main_band(cover_cell, payload, assets.resources_dir / LOGO_FOLDER / LOGO_FILE);
    write_confidential_band(cover_cell);

    prune_cell_paragraphs(cover_cell, true);
    // Guarantees the closing paragraph Word expects, in case the pruning left none.
    if (cover_cell.paragraphs().empty()) cover_cell.add_paragraph();
  } catch (...) {
  }
}

std::vector<CoverLine> build_cover_value_lines(std::string_view label, std::string_view value) {
  std::vector<CoverLine> lines;
  lines.push_back({std::string(label), OFFER_FONT_MEDIUM, 10, true, COVER_WHITE_COLOR});
  std::size_t start = 0;
  // With `<=` the text after the last line feed is handled too, and an empty value makes one
  // harmless pass. "A", two line feeds and "B" give the label, "A" and "B".
  while (start <= value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string line = normalize_whitespace(value.substr(start, end - start));
    if (!line.empty()) lines.push_back({std::move(line), OFFER_FONT, 10, false, COVER_WHITE_COLOR});
    start = end + 1;
  }
  return lines;
}

void write_lines_to_paragraph(Paragraph paragraph, const std::vector<CoverLine>& lines) {
  if (!paragraph) return;
  try {
    // Callers set alignment and spacing before this call, so clearing must remove the content but
    // keep the paragraph's properties.
    paragraph.clear_content();
    bool first = true;
    for (const CoverLine& line : lines) {
      Run run = paragraph.add_run();
      // The break opens the new line's own run, ahead of its text, so no line is followed by a
      // stray break.
      if (!first) run.add_break();
      run.add_text(line.text);
      // An empty colour is passed on as no colour at all rather than as an empty value.
      std::optional<std::string> color;
      if (!line.color.empty()) color = line.color;
      apply_run_font(run, line.font, line.size_pt, line.bold, std::nullopt, color);
      first = false;
    }
  } catch (...) {
  }
}

}  // namespace tq
