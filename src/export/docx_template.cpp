/*
 * Edits a Word document in place, through DocxDocument and directly on its pugixml nodes. Lookups
 * return paragraph handles, which the insert, remove and break functions then take as anchors or
 * range ends. Most formatting goes through docx_ordered_child, which reuses an existing property
 * element or creates it at its schema position, so repeating a call does not pile up duplicates.
 * Code that removes siblings either lists them first or reads the next link before the removal.
 * The sweeps over empty paragraphs share is_empty_paragraph as their test, while the one for
 * section breaks has its own.
 */
#include "export/docx_template.hpp"

#include "export/typography.hpp"
#include "ingest/text_extraction.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace tq {

namespace {

bool is_element(pugi::xml_node node) { return node.type() == pugi::node_element; }

// The texts of every text element ("t" in any namespace, so drawings and text
// boxes count too), joined.
std::string all_text_element_texts(pugi::xml_node node) {
  std::string out;
  // An explicit stack replaces recursion, so deeply nested drawings cannot exhaust the call stack.
  std::vector<pugi::xml_node> stack = {node};
  while (!stack.empty()) {
    pugi::xml_node current = stack.back();
    stack.pop_back();
    std::string_view name = current.name();
    // "w:t" and "a:t" both match, while "w:tab" does not, because it does not end in ":t".
    if (name == "t" || ends_with(name, ":t")) out += current.text().get();
    // Children go on the stack last to first, so they come off in document order.
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = current.first_child(); child; child = child.next_sibling()) {
      if (is_element(child)) children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// find_node searches all descendants, so the w:sectPr is found inside the paragraph's w:pPr.
bool holds_section_properties(pugi::xml_node node) {
  return static_cast<bool>(node.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "w:sectPr"; }));
}

bool blank(std::string_view text) { return normalize_whitespace(text).empty(); }

// Body children strictly between the two, or nothing when `end` does not follow `start` in the body.
std::optional<std::vector<pugi::xml_node>> body_children_between(DocxDocument& document, const DocxElement& start,
                                                                 const DocxElement& end) {
  // Both handles have to come from this document, since the walk below compares nodes of one
  // sibling chain.
  if (start.document() != &document || end.document() != &document) return std::nullopt;
  if (!start.is_body_child() || !end.is_body_child()) return std::nullopt;
  std::vector<pugi::xml_node> between;
  for (pugi::xml_node node = start.node().next_sibling(); node; node = node.next_sibling()) {
    // With body children A B C D, start A and end D give B and C. Neighbours give an empty list,
    // which still counts as success, unlike nullopt.
    if (node == end.node()) return between;
    between.push_back(node);
  }
  // The siblings ran out without meeting `end`, so it stands before `start` or is the same node.
  return std::nullopt;
}

}  // namespace

std::pair<bool, std::vector<std::string>> template_has_required_placeholders(const std::string& template_path) {
  static const char* const placeholders[] = {PRICE_TOTAL_PLACEHOLDER, PRICE_BREAKDOWN_PLACEHOLDER,
                                             COMMERCIAL_TERMS_PLACEHOLDER};
  std::string text;
  // Any exception from the extraction becomes empty text here, so callers only have to look at the
  // returned pair.
  try {
    text = extract_docx_text(template_path);
  } catch (...) {
    text.clear();
  }
  std::vector<std::string> missing;
  for (const char* placeholder : placeholders) {
    if (text.find(placeholder) == std::string::npos) missing.emplace_back(placeholder);
  }
  return {missing.empty(), missing};
}

std::string get_style_name(DocxDocument& document, const std::vector<std::string>& candidates,
                           const std::string& fallback) {
  const std::vector<std::string> names = document.paragraph_style_names();
  auto known = [&](const std::string& name) {
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  // Candidates are tried in the caller's order, so the preferred style belongs first; the order of
  // styles in the document plays no part.
  for (const std::string& candidate : candidates) {
    if (known(candidate)) return candidate;
  }
  if (known(fallback)) return fallback;
  return "Normal";
}

std::vector<Paragraph> iter_document_paragraphs(DocxDocument& document) {
  std::vector<Paragraph> out = document.paragraphs();
  for (const Table& table : document.tables()) {
    for (const Row& row : table.rows()) {
      for (const Cell& cell : row.cells()) {
        // Repeats from merged cells are kept, so a caller that edits the paragraphs has to skip
        // the ones it has already seen, as replace_text_everywhere does.
        for (Paragraph& p : cell.paragraphs()) out.push_back(p);
      }
    }
  }
  for (const Section& section : document.sections()) {
    for (Paragraph& p : section.header_paragraphs()) out.push_back(p);
    for (Paragraph& p : section.footer_paragraphs()) out.push_back(p);
  }
  return out;
}

Paragraph find_body_paragraph(DocxDocument& document, const ParagraphTextPredicate& predicate) {
  // Calling an empty std::function would throw, so it counts as matching nothing.
  if (!predicate) return {};
  for (const Paragraph& p : document.paragraphs()) {
    if (predicate(normalize_whitespace(p.text()))) return p;
  }
  return {};
}

long long find_paragraph_index(const std::vector<Paragraph>& paragraphs, const Paragraph& target) {
  if (!target) return -1;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // Identity of the XML element decides, not the text, so two paragraphs with equal text stay
    // distinct.
    if (paragraphs[i].same_element(target)) return static_cast<long long>(i);
  }
  return -1;
}

Paragraph earliest_body_paragraph(DocxDocument& document, const std::vector<ParagraphTextPredicate>& predicates) {
  // The earliest of the predicates' first matches is the first paragraph that any predicate matches.
  for (const Paragraph& p : document.paragraphs()) {
    // Normalised once per paragraph, not once per predicate.
    const std::string text = normalize_whitespace(p.text());
    for (const ParagraphTextPredicate& predicate : predicates) {
      if (predicate && predicate(text)) return p;
    }
  }
  return {};
}

void replace_text_everywhere(DocxDocument& document, const TextReplacements& replacements) {
  std::unordered_set<std::size_t> visited;
  for (Paragraph& p : iter_document_paragraphs(document)) {
    // The hash comes from the node itself, so two handles on one element collide here on purpose.
    // Without this check a second visit would replace inside text already replaced: "a" to "aa"
    // would end as "aaaa".
    if (!visited.insert(p.node().hash_value()).second) continue;
    const std::string original = p.text();
    if (original.empty()) continue;
    std::string text = original;
    // Each pair works on the result of the one before: with a to b and then b to c, an "a" ends as
    // "c". The order of the list therefore matters.
    for (const auto& [source, target] : replacements) {
      if (source.empty()) continue;
      std::string replaced;
      std::size_t from = 0;
      // The search goes on behind the last match in the old text, so a target that contains its
      // source is not expanded again and the loop ends. With source "A" and target "BB", "xAyA"
      // matches at 1 and 3 and becomes "xBByBB".
      for (std::size_t at = text.find(source); at != std::string::npos; at = text.find(source, from)) {
        replaced.append(text, from, at - from);
        replaced += target;
        from = at + source.size();
      }
      // A match moves `from` to at least 1, because the source is not empty; 0 therefore means
      // there was no match and `text` can stay.
      if (from == 0) continue;
      replaced.append(text, from, std::string::npos);
      text = std::move(replaced);
    }
    // Rewriting would flatten the runs and lose their formatting, so a paragraph whose text ends
    // up the same is left alone.
    if (text == original) continue;
    p.clear_content();
    p.add_run(text);
  }
}

void delete_paragraph(const Paragraph& paragraph) {
  if (paragraph) paragraph.document()->remove(paragraph);
}

void delete_table(const Table& table) {
  if (table) table.document()->remove(table);
}

Paragraph insert_paragraph_before(DocxDocument& document, const DocxElement& anchor, std::string_view text,
                                  std::string_view style_name) {
  return document.insert_paragraph_before(anchor, text, style_name);
}

Table insert_table_before(DocxDocument& document, const DocxElement& anchor, int rows, int columns) {
  return document.insert_table_before(anchor, rows, columns);
}

void remove_body_elements_between(DocxDocument& document, const DocxElement& start, const DocxElement& end) {
  // The range is listed before anything is removed, because the walk starts from the sibling link
  // of `start`. `end` itself is not in the list and stays.
  auto between = body_children_between(document, start, end);
  if (!between) return;
  document.remove(start);
  for (pugi::xml_node node : *between) document.remove_node(node);
}

bool is_empty_paragraph(const Paragraph& paragraph) {
  // A null handle is not "empty", so callers never try to remove a paragraph that is not there.
  if (!paragraph) return false;
  return blank(all_text_element_texts(paragraph.node())) && !paragraph_has_special_break(paragraph);
}

void clear_table_cell(Cell cell) {
  if (!cell) return;
  for (pugi::xml_node child = cell.node().first_child(); child;) {
    // Read before the removal, after which the child no longer leads to its sibling.
    pugi::xml_node next = child.next_sibling();
    // The cell properties survive, so width, borders, shading and margins stay as they were.
    if (std::string_view(child.name()) != "w:tcPr") cell.document()->remove_node(child);
    child = next;
  }
  // A table cell must hold at least one paragraph, or Word treats the file as damaged.
  cell.node().append_child("w:p");
}

// Drops both the fixed height and the no-split rule. As keep_table_together sets w:cantSplit, it
// has to run after this function when both are wanted.
void clear_row_height_constraints(Row row) {
  pugi::xml_node trpr = row.properties(false);
  if (!trpr) return;
  while (pugi::xml_node height = trpr.child("w:trHeight")) trpr.remove_child(height);
  while (pugi::xml_node cant_split = trpr.child("w:cantSplit")) trpr.remove_child(cant_split);
}

namespace {

constexpr const char* TABLE_EDGES[] = {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"};

void set_attribute(pugi::xml_node node, const char* name, std::string_view value) {
  // Looking up first keeps the attribute unique, since append_attribute would add a second one of
  // the same name.
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(std::string(value).c_str());
}

}  // namespace

void set_table_no_borders(Table table) {
  if (!table) return;
  pugi::xml_node borders = docx_ordered_child(table.properties(), "w:tblBorders");
  // Writing "nil" on all six edges overrides borders that come from the table style; just deleting
  // w:tblBorders would let those show again.
  for (const char* edge : TABLE_EDGES) set_attribute(docx_ordered_child(borders, edge), "w:val", "nil");
}

void set_cell_margins(Cell cell, std::optional<long long> top, std::optional<long long> left,
                      std::optional<long long> bottom, std::optional<long long> right) {
  if (!cell) return;
  pugi::xml_node margins = docx_ordered_child(cell.properties(), "w:tcMar");
  const std::pair<const char*, std::optional<long long>> edges[] = {
      {"w:top", top}, {"w:left", left}, {"w:bottom", bottom}, {"w:right", right}};
  for (const auto& [name, value] : edges) {
    // Zero is a value and nullopt is not: a top of 0 writes w:w="0" for the top edge, and the
    // three edges left out keep what they had.
    if (!value) continue;
    pugi::xml_node edge = docx_ordered_child(margins, name);
    set_attribute(edge, "w:w", std::to_string(*value));
    set_attribute(edge, "w:type", "dxa");
  }
}

void set_table_borders(Table table, std::string_view color, std::string_view size) {
  if (!table) return;
  // Cleaned once, ahead of the loop, as both values go onto each of the six edges. The size "8"
  // means a line one point wide.
  const std::string clean_color = xml_safe_text(color);
  const std::string clean_size = xml_safe_text(size);
  pugi::xml_node borders = docx_ordered_child(table.properties(), "w:tblBorders");
  for (const char* name : TABLE_EDGES) {
    pugi::xml_node edge = docx_ordered_child(borders, name);
    set_attribute(edge, "w:val", "single");
    set_attribute(edge, "w:sz", clean_size);
    set_attribute(edge, "w:space", "0");
    set_attribute(edge, "w:color", clean_color);
  }
}

void set_cell_shading(Cell cell, std::string_view fill) {
  if (!cell) return;
  pugi::xml_node shading = docx_ordered_child(cell.properties(), "w:shd");
  set_attribute(shading, "w:fill", xml_safe_text(fill));
  // The pattern is a required attribute; "clear" shows the fill alone.
  if (!shading.attribute("w:val")) set_attribute(shading, "w:val", "clear");
}

void set_cell_width(Cell cell, double inches) { cell.set_width_twips(inches_to_twips(inches)); }

Paragraph insert_page_break_before(DocxDocument& document, const DocxElement& anchor, std::string_view style_name) {
  Paragraph p = document.insert_paragraph_before(anchor, "", style_name);
  // The break sits in a run of its own paragraph, which keeps the anchor's content untouched.
  p.add_run().add_break("page");
  return p;
}

Paragraph insert_section_break_before(DocxDocument& document, const DocxElement& anchor, const PageMargins& margins,
                                      std::string_view break_type, bool clear_header_footer) {
  Paragraph p = document.insert_paragraph_before(anchor, "", "Normal");
  // Section properties inside a paragraph close the section that ends with it. The margins set
  // here thus apply to the content before the anchor, while the body's final w:sectPr still rules
  // what follows.
  pugi::xml_node sect = docx_ordered_child(p.properties(), "w:sectPr");
  // Page size, columns, header references and the rest are copied in their existing order, so both
  // sections start out with the same layout.
  if (pugi::xml_node final_sect = document.body().child("w:sectPr")) {
    for (pugi::xml_attribute attr = final_sect.first_attribute(); attr; attr = attr.next_attribute()) {
      sect.append_copy(attr);
    }
    for (pugi::xml_node child = final_sect.first_child(); child; child = child.next_sibling()) {
      sect.append_copy(child);
    }
  }
  set_attribute(docx_ordered_child(sect, "w:type"), "w:val", xml_safe_text(break_type));
  // Has to be read before the next line, which creates the element and would make the answer
  // always false.
  const bool new_margins = !sect.child("w:pgMar");
  pugi::xml_node page_margins = docx_ordered_child(sect, "w:pgMar");
  if (new_margins) {
    // Every edge is a required attribute of the element.
    static const std::pair<const char*, const char*> defaults[] = {
        {"w:top", "1440"},   {"w:right", "1440"}, {"w:bottom", "1440"}, {"w:left", "1440"},
        {"w:header", "708"}, {"w:footer", "708"}, {"w:gutter", "0"}};
    for (const auto& [name, value] : defaults) set_attribute(page_margins, name, value);
  }
  // Names work with or without the prefix: {"left", 720} and {"w:left", 720} both write
  // w:left="720". Edges not listed keep the copied or default value.
  for (const auto& [name, value] : margins) {
    std::string attr = starts_with(name, "w:") ? name : "w:" + name;
    set_attribute(page_margins, attr.c_str(), std::to_string(value));
  }
  if (clear_header_footer) {
    // A section can hold several references of one kind (default, first, even), so each name is
    // removed until none is left. In the format, a section without its own reference takes over
    // that of the section before it.
    for (const char* name : {"w:headerReference", "w:footerReference", "w:titlePg"}) {
      while (pugi::xml_node child = sect.child(name)) sect.remove_child(child);
    }
  }
  return p;
}

void set_keep_with_next(Paragraph paragraph) {
  if (!paragraph) return;
  // The bare element is enough, because a missing w:val means on.
  docx_ordered_child(paragraph.properties(), "w:keepNext");
}

void set_outline_level(Paragraph paragraph, int level) {
  if (!paragraph) return;
  set_attribute(docx_ordered_child(paragraph.properties(), "w:outlineLvl"), "w:val",
                std::to_string(std::clamp(level, 0, 8)));
}

void keep_table_together(Table table) {
  if (!table) return;
  const std::vector<Row> rows = table.rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Row row = rows[r];
    pugi::xml_node trpr = row.properties();
    // No order table exists for w:trPr, so docx_ordered_child would append here as well.
    if (!trpr.child("w:cantSplit")) trpr.append_child("w:cantSplit");
    // Keeping the last row with the next paragraph would tie the table to the text after it. In a
    // table of three rows, rows 0 and 1 get w:keepNext and row 2 only w:cantSplit.
    if (r + 1 == rows.size()) break;
    for (const Cell& cell : row.cell_elements()) {
      for (const Paragraph& paragraph : cell.paragraphs()) set_keep_with_next(paragraph);
    }
  }
}

namespace {

// Walking backwards from `node`, removes empty body paragraphs up to the first
// element that is not one.
void remove_empty_paragraphs_backwards(DocxDocument& document, pugi::xml_node node) {
  while (node) {
    pugi::xml_node previous = node.previous_sibling();
    // Comments and loose text between elements are stepped over; they neither stop the walk nor
    // get removed.
    if (is_element(node)) {
      if (std::string_view(node.name()) != "w:p") break;
      Paragraph p(&document, node);
      if (!is_empty_paragraph(p)) break;
      document.remove(p);
    }
    node = previous;
  }
}

}  // namespace

void remove_empty_body_paragraphs_before(DocxDocument& document, const DocxElement& anchor) {
  if (anchor.document() != &document || !anchor.is_body_child()) return;
  // The walk starts one node before the anchor, so the anchor stays even when it is empty itself.
  remove_empty_paragraphs_backwards(document, anchor.node().previous_sibling());
}

void remove_trailing_empty_body_paragraphs(DocxDocument& document) {
  pugi::xml_node last = document.body().last_child();
  while (last && !is_element(last)) last = last.previous_sibling();
  // The final section properties come after all content and would stop the walk at once, so it
  // begins in front of them.
  if (last && std::string_view(last.name()) == "w:sectPr") last = last.previous_sibling();
  remove_empty_paragraphs_backwards(document, last);
}

void remove_empty_body_paragraphs_between(DocxDocument& document, const DocxElement& start, const DocxElement& end) {
  auto between = body_children_between(document, start, end);
  if (!between) return;
  // Paragraphs with content do not end this sweep, unlike the backwards one. Only direct body
  // children are looked at, so empty paragraphs in table cells stay.
  for (pugi::xml_node node : *between) {
    if (std::string_view(node.name()) != "w:p") continue;
    Paragraph p(&document, node);
    if (is_empty_paragraph(p)) document.remove(p);
  }
}

void dedupe_section_break_paragraphs_before(DocxDocument& document, const DocxElement& anchor,
                                            const DocxElement& keep) {
  if (anchor.document() != &document || !anchor.is_body_child()) return;
  // Collected first, since removing a node during the walk would cut the link to its next sibling.
  std::vector<pugi::xml_node> doomed;
  for (pugi::xml_node node = document.body().first_child(); node && node != anchor.node(); node = node.next_sibling()) {
    if (std::string_view(node.name()) != "w:p" || node == keep.node()) continue;
    // is_empty_paragraph would not do here, as it returns false for a paragraph with section
    // properties. Removing such a paragraph joins its section to the one that follows.
    if (holds_section_properties(node) && blank(all_text_element_texts(node))) doomed.push_back(node);
  }
  for (pugi::xml_node node : doomed) document.remove_node(node);
}

}  // namespace tq
