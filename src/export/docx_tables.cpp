/*
 * Reads and edits Word tables directly on the document's XML tree: listing rows and cells, setting
 * widths and alignment, merging cells sideways and building new tables. Handles hold only a
 * document pointer and a node, so lists are rebuilt from the XML on each call and show its current
 * state. A row has two views: its physical w:tc elements, and one entry per spanned grid column,
 * on which lookup by row and column rests. Spans drive that expansion as well as width setting and
 * merging. New tables share one builder, whether they go into the body or into a cell.
 */
#include "export/docx_document.hpp"

#include "export/docx_xml.hpp"

#include <algorithm>
#include <string>

namespace tq {

using namespace docx_xml;

// ---------------------------------------------------------------- Cell, Row, Table

std::vector<Paragraph> Cell::paragraphs() const {
  std::vector<Paragraph> out;
  for (pugi::xml_node p = node_.child("w:p"); p; p = p.next_sibling("w:p")) out.emplace_back(document_, p);
  return out;
}

std::vector<Table> Cell::tables() const {
  std::vector<Table> out;
  for (pugi::xml_node t = node_.child("w:tbl"); t; t = t.next_sibling("w:tbl")) out.emplace_back(document_, t);
  return out;
}

std::string Cell::text() const {
  std::string out;
  // A flag rather than a test for empty output, so that an empty first paragraph still gets its
  // line feed: texts "" and "a" give "\na". Text in nested tables is left out.
  bool first = true;
  for (const Paragraph& p : paragraphs()) {
    if (!first) out += '\n';
    out += p.text();
    first = false;
  }
  return out;
}

Paragraph Cell::add_paragraph(std::string_view text, std::string_view style_name) {
  if (!node_) return {};
  Paragraph p(document_, node_.append_child("w:p"));
  // An unknown style name changes nothing, and the paragraph is still added and returned.
  if (!style_name.empty()) p.set_style(style_name);
  if (!text.empty()) p.add_run(text);
  return p;
}

pugi::xml_node Cell::properties(bool create) { return first_child_container(node_, "w:tcPr", create); }

int Cell::grid_span() const {
  auto span = attr_number(node_.child("w:tcPr").child("w:gridSpan"), "w:val");
  // A missing, unreadable or below-one span counts as one column, so callers can add spans up
  // without checks.
  if (!span || *span < 1) return 1;
  return static_cast<int>(*span);
}

std::optional<long long> Cell::width_twips() const {
  pugi::xml_node w = node_.child("w:tcPr").child("w:tcW");
  std::string_view type = w.attribute("w:type").value();
  // A width without a type is read as twips; other types, such as percentages or "auto", have no
  // twip value and give nullopt.
  if (!type.empty() && type != "dxa") return std::nullopt;
  auto v = attr_number(w, "w:w");
  if (!v) return std::nullopt;
  return round_to_long(*v);
}

void Cell::set_width_twips(long long twips) {
  if (!node_) return;
  pugi::xml_node w = ordered_child(properties(), "w:tcW", tcpr_order());
  set_attr(w, "w:w", twips);
  set_attr(w, "w:type", "dxa");
  // A cell over several columns does not say how its width divides among them, so the grid stays
  // as it is.
  if (grid_span() != 1) return;
  pugi::xml_node row = node_.parent();
  if (std::string_view(row.name()) != "w:tr") return;
  long long column = 0;
  // The cell's grid column is the columns skipped at the row's start plus the spans of the cells
  // before it. With w:gridBefore 1 and earlier cells spanning 2 and 1, column is 4, the fifth
  // w:gridCol. If the grid has fewer entries, none is changed.
  if (auto before = attr_number(row.child("w:trPr").child("w:gridBefore"), "w:val")) {
    column = round_to_long(*before);
  }
  for (pugi::xml_node tc = row.child("w:tc"); tc && tc != node_; tc = tc.next_sibling("w:tc")) {
    column += Cell(document_, tc).grid_span();
  }
  pugi::xml_node grid = row.parent().child("w:tblGrid");
  long long index = 0;
  for (pugi::xml_node col = grid.child("w:gridCol"); col; col = col.next_sibling("w:gridCol"), ++index) {
    if (index == column) {
      set_attr(col, "w:w", twips);
      break;
    }
  }
}

void Cell::set_vertical_alignment(std::string_view alignment) {
  if (alignment.empty()) {
    // Asks without creating, so clearing the alignment does not leave an empty w:tcPr behind.
    if (pugi::xml_node tcpr = properties(false)) tcpr.remove_child("w:vAlign");
    return;
  }
  set_attr(ordered_child(properties(), "w:vAlign", tcpr_order()), "w:val", alignment);
}

namespace {

// Blank means at most one paragraph, with no text element, picture or embedded object at any
// depth. A nested table or a second paragraph counts as content, even when empty; a paragraph
// holding only breaks or tabs does not.
bool cell_is_blank(pugi::xml_node tc) {
  int blocks = 0;
  for (pugi::xml_node child = tc.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child) || std::string_view(child.name()) == "w:tcPr") continue;
    if (std::string_view(child.name()) != "w:p") return false;
    if (++blocks > 1) return false;
    if (child.find_node([](pugi::xml_node n) {
          std::string_view name = n.name();
          return name == "w:t" || name == "w:drawing" || name == "w:pict" || name == "w:object";
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

Cell Cell::merge(const Cell& last) {
  if (!*this || !last) return {};
  if (same_element(last)) return *this;
  pugi::xml_node row = node_.parent();
  if (row != last.node().parent()) return {};
  // The cells to absorb are collected before anything is changed, searching forward only. When
  // `last` lies before this cell, the null result therefore leaves the row untouched.
  std::vector<pugi::xml_node> merged;
  bool found = false;
  for (pugi::xml_node tc = node_.next_sibling("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
    merged.push_back(tc);
    if (tc == last.node()) {
      found = true;
      break;
    }
  }
  if (!found) return {};
  int span = grid_span();
  std::optional<long long> width = width_twips();
  for (pugi::xml_node tc : merged) {
    Cell other(document_, tc);
    span += other.grid_span();
    auto other_width = other.width_twips();
    // One unknown width makes the total unknown for good, and w:tcW is then left as it was. Widths
    // 3000 and 2000 give 5000.
    width = (width && other_width) ? std::optional<long long>(*width + *other_width) : std::nullopt;
    if (!cell_is_blank(tc)) {
      // Only a still blank target loses its placeholder paragraph, so the merged cell does not
      // open with an empty line. Once content has moved in, the target is no longer blank and
      // later cells add after it.
      if (cell_is_blank(node_)) {
        for (pugi::xml_node p = node_.child("w:p"); p;) {
          pugi::xml_node next = p.next_sibling("w:p");
          document_->remove_node(p);
          p = next;
        }
      }
      for (pugi::xml_node child = tc.first_child(); child;) {
        // The next sibling is taken before the move, since afterwards the child's sibling links
        // belong to this cell.
        pugi::xml_node next = child.next_sibling();
        if (std::string_view(child.name()) != "w:tcPr") node_.append_move(child);
        child = next;
      }
    }
    document_->remove_node(tc);
  }
  // A cell needs a paragraph; none is left when the placeholder was removed and only a table moved
  // in.
  if (!node_.child("w:p")) node_.append_child("w:p");
  set_attr(ordered_child(properties(), "w:gridSpan", tcpr_order()), "w:val", span);
  if (width) {
    pugi::xml_node w = ordered_child(properties(), "w:tcW", tcpr_order());
    set_attr(w, "w:w", *width);
    set_attr(w, "w:type", "dxa");
  }
  return *this;
}

std::vector<Cell> Row::cell_elements() const {
  std::vector<Cell> out;
  for (pugi::xml_node tc = node_.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) out.emplace_back(document_, tc);
  return out;
}

// Expands the row to grid positions: cells spanning 2 and 1 give three entries, the first two
// being the same cell.
std::vector<Cell> Row::cells() const {
  std::vector<Cell> out;
  for (pugi::xml_node tc = node_.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
    Cell cell(document_, tc);
    const int span = cell.grid_span();
    pugi::xml_node vmerge = tc.child("w:tcPr").child("w:vMerge");
    std::string_view vmerge_val = vmerge.attribute("w:val").value();
    // A w:vMerge without a value also means continuation; only "restart" begins a new merged cell.
    if (vmerge && vmerge_val != "restart") {
      // A continuation stands for the cell it continues, found in the row above.
      std::size_t column = out.size();
      pugi::xml_node above = node_.previous_sibling("w:tr");
      if (above) {
        // The row above resolves its own continuations the same way, so the recursion climbs to
        // the cell that started the merge. With no row above, or one too short, the cell stands
        // for itself.
        std::vector<Cell> above_cells = Row(document_, above).cells();
        if (column < above_cells.size()) cell = above_cells[column];
      }
    }
    for (int i = 0; i < span; ++i) out.push_back(cell);
  }
  return out;
}

pugi::xml_node Row::properties(bool create) {
  if (!node_) return {};
  if (pugi::xml_node existing = node_.child("w:trPr")) return existing;
  if (!create) return {};
  // The schema wants w:trPr after w:tblPrEx and before the cells, so it cannot simply be appended.
  if (pugi::xml_node ex = node_.child("w:tblPrEx")) return node_.insert_child_after("w:trPr", ex);
  pugi::xml_node first = node_.first_child();
  return first ? node_.insert_child_before("w:trPr", first) : node_.append_child("w:trPr");
}

Table Row::table() const { return Table(document_, node_.parent()); }

std::vector<Row> Table::rows() const {
  std::vector<Row> out;
  for (pugi::xml_node tr = node_.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) out.emplace_back(document_, tr);
  return out;
}

// Rebuilds the row list and the row's expanded cells on each call; a loop over many cells does
// better to fetch Row::cells() once.
Cell Table::cell(std::size_t row, std::size_t column) const {
  std::vector<Row> all = rows();
  if (row >= all.size()) return {};
  std::vector<Cell> cells = all[row].cells();
  if (column >= cells.size()) return {};
  return cells[column];
}

std::size_t Table::column_count() const {
  std::size_t grid = 0;
  for (pugi::xml_node col = node_.child("w:tblGrid").child("w:gridCol"); col; col = col.next_sibling("w:gridCol")) {
    ++grid;
  }
  // The declared grid wins; only a table without grid columns is measured by its widest expanded
  // row.
  if (grid) return grid;
  std::size_t widest = 0;
  for (const Row& row : rows()) widest = std::max(widest, row.cells().size());
  return widest;
}

pugi::xml_node Table::properties(bool create) { return first_child_container(node_, "w:tblPr", create); }

void Table::set_autofit(bool autofit) {
  pugi::xml_node layout = ordered_child(properties(), "w:tblLayout", tblpr_order());
  set_attr(layout, "w:type", autofit ? "autofit" : "fixed");
}

// A null anchor places the table at the end of the body.
Table DocxDocument::add_table(int rows, int columns) { return insert_table_before(DocxElement(), rows, columns); }

namespace {

// A plain table: no style, equal columns over `width` twips.
void build_table(pugi::xml_node tbl, int rows, int columns, long long width) {
  // Negative counts are treated as zero, giving a table without rows or columns.
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  pugi::xml_node tblpr = tbl.append_child("w:tblPr");
  pugi::xml_node tblw = tblpr.append_child("w:tblW");
  set_attr(tblw, "w:w", 0LL);
  set_attr(tblw, "w:type", "auto");
  pugi::xml_node look = tblpr.append_child("w:tblLook");
  set_attr(look, "w:val", "04A0");
  set_attr(look, "w:firstRow", "1");
  set_attr(look, "w:lastRow", "0");
  set_attr(look, "w:firstColumn", "1");
  set_attr(look, "w:lastColumn", "0");
  set_attr(look, "w:noHBand", "0");
  set_attr(look, "w:noVBand", "1");
  // Whole twips only, the remainder being dropped: 9026 over 4 columns gives 2256 each and leaves
  // 2 unused. The test avoids dividing by zero.
  const long long column_width = columns > 0 ? width / columns : 0;
  pugi::xml_node grid = tbl.append_child("w:tblGrid");
  for (int c = 0; c < columns; ++c) set_attr(grid.append_child("w:gridCol"), "w:w", column_width);
  for (int r = 0; r < rows; ++r) {
    pugi::xml_node tr = tbl.append_child("w:tr");
    for (int c = 0; c < columns; ++c) {
      pugi::xml_node tc = tr.append_child("w:tc");
      pugi::xml_node tcw = tc.append_child("w:tcPr").append_child("w:tcW");
      set_attr(tcw, "w:w", column_width);
      set_attr(tcw, "w:type", "dxa");
      // Each new cell gets the paragraph it must have to be valid.
      tc.append_child("w:p");
    }
  }
}

}  // namespace

Table DocxDocument::insert_table_before(const DocxElement& anchor, int rows, int columns) {
  pugi::xml_node tbl = new_body_block(anchor, "w:tbl");
  // The width is that of the document's last section, even when the anchor stands in an earlier
  // one.
  build_table(tbl, rows, columns, text_width_twips());
  return Table(this, tbl);
}

Table Cell::add_table(int rows, int columns) {
  if (!node_) return {};
  // Columns share the cell's own width when it is stated in twips, otherwise the page's text
  // width; the constant serves only a handle without a document.
  long long width = width_twips().value_or(document_ ? document_->text_width_twips() : 9026);
  pugi::xml_node tbl = node_.append_child("w:tbl");
  build_table(tbl, rows, columns, width);
  node_.append_child("w:p");
  return Table(document_, tbl);
}

}  // namespace tq
