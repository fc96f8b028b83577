/*
 * Reads and edits the text and formatting of a WordprocessingML document through thin handles,
 * each pairing a document pointer with a pugixml node. Getters read the tree and setters write
 * straight to it, so two handles on one node see the same state. Setters work inside the property
 * container (w:rPr or w:pPr), and where one takes an optional, an empty optional clears the
 * setting so that the style decides again. New body blocks go in ahead of the closing w:sectPr.
 * Nodes removed through the document move to a holder in the same part instead of being destroyed,
 * so existing handles to them stay usable.
 */
#include "export/docx_document.hpp"

#include "export/docx_xml.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tq {

using namespace docx_xml;

namespace {

// Drops an element that has neither attributes nor children left.
void drop_if_bare(pugi::xml_node node) {
  // An element that still carries another attribute, such as w:line on w:spacing, stays in place.
  if (node && !node.first_attribute() && !node.first_child()) node.parent().remove_child(node);
}

// Children not named here, such as w:drawing or w:delText, add nothing to the text.
void append_run_text(pugi::xml_node run, std::string& out) {
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child)) continue;
    std::string_view name = child.name();
    if (name == "w:t") {
      out += child.text().get();
    } else if (name == "w:tab" || name == "w:ptab") {
      out += '\t';
    } else if (name == "w:br") {
      // A w:br without a type is a line break; page and column breaks carry a type and add no
      // character.
      std::string_view type = child.attribute("w:type").value();
      if (type.empty() || type == "textWrapping") out += '\n';
    } else if (name == "w:cr") {
      out += '\n';
    } else if (name == "w:noBreakHyphen") {
      out += '-';
    }
  }
}

// Tracked insertions and move targets count as containers while w:del and w:moveFrom do not, so
// paragraph text reads as if the tracked changes had been accepted.
bool is_run_container(std::string_view name) {
  return name == "w:hyperlink" || name == "w:ins" || name == "w:smartTag" || name == "w:fldSimple" ||
         name == "w:customXml" || name == "w:sdt" || name == "w:sdtContent" || name == "w:moveTo" || name == "w:dir" ||
         name == "w:bdo";
}

// Walks depth first, which keeps the runs in reading order. A w:r is not searched further, so runs
// of a text box nested inside a run are not mixed in.
void collect_runs(pugi::xml_node container, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child)) continue;
    std::string_view name = child.name();
    if (name == "w:r") {
      out.push_back(child);
    } else if (is_run_container(name)) {
      collect_runs(child, out);
    }
  }
}

// Word may trim the edges of a w:t that lacks xml:space="preserve". The empty test comes first
// because front() and back() are undefined on an empty view.
bool needs_preserved_space(std::string_view text) {
  if (text.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return blank(text.front()) || blank(text.back()) || text.find("  ") != std::string_view::npos;
}

}  // namespace

DocxElement::DocxElement(DocxDocument* document, pugi::xml_node node) : document_(document), node_(node) {}

// Compares the direct parent, so a paragraph in a table cell or a removed paragraph gives false.
bool DocxElement::is_body_child() const { return document_ != nullptr && node_ && node_.parent() == document_->body(); }

// ---------------------------------------------------------------- Run

std::string Run::text() const {
  std::string out;
  append_run_text(node_, out);
  return out;
}

// Appends after the existing content, splitting at control characters: "a\tb\r\nc" becomes w:t
// "a", w:tab, w:t "b", w:br, w:t "c".
void Run::add_text(std::string_view text) {
  if (!node_) return;
  std::string clean = xml_safe_text(text);
  std::string piece;
  auto flush = [&] {
    // Adjacent separators leave nothing in between, so "\t\t" gives two w:tab elements and no
    // empty w:t.
    if (piece.empty()) return;
    pugi::xml_node t = node_.append_child("w:t");
    if (needs_preserved_space(piece)) t.append_attribute("xml:space") = "preserve";
    t.text().set(piece.c_str());
    piece.clear();
  };
  for (std::size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    if (c == '\t') {
      flush();
      node_.append_child("w:tab");
    } else if (c == '\n' || c == '\r') {
      // Skips the second half of a "\r\n" pair, which would otherwise give two breaks.
      if (c == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n') ++i;
      flush();
      node_.append_child("w:br");
    } else {
      piece += c;
    }
  }
  flush();
}

// Keeps w:rPr, so the new text takes on the run's formatting; other children, pictures included,
// are removed.
void Run::set_text(std::string_view text) {
  if (!node_) return;
  for (pugi::xml_node child = node_.first_child(); child;) {
    // Taken before the removal, because a moved node's next_sibling() would lead into the holder
    // instead of along this run.
    pugi::xml_node next = child.next_sibling();
    if (std::string_view(child.name()) != "w:rPr") {
      if (document_)
        document_->remove_node(child);
      else
        node_.remove_child(child);
    }
    child = next;
  }
  add_text(text);
}

// An empty type writes no w:type, which text() reads back as a newline.
void Run::add_break(std::string_view type) {
  if (!node_) return;
  pugi::xml_node br = node_.append_child("w:br");
  if (!type.empty()) set_attr(br, "w:type", type);
}

// Setters that only clear a value pass false, so they do not leave a new, empty w:rPr behind.
pugi::xml_node Run::properties(bool create) { return first_child_container(node_, "w:rPr", create); }

// w:ascii and w:hAnsi cover Latin text. The complex-script and East Asian slots change only with
// all_scripts; font_name() reads back w:ascii alone.
void Run::set_font_name(std::string_view family, bool all_scripts) {
  pugi::xml_node fonts = ordered_child(properties(), "w:rFonts", rpr_order());
  if (!fonts) return;
  std::string clean = xml_safe_text(family);
  // A theme font attribute outranks the named one, so it goes.
  set_attr(fonts, "w:ascii", clean);
  set_attr(fonts, "w:hAnsi", clean);
  remove_attr(fonts, "w:asciiTheme");
  remove_attr(fonts, "w:hAnsiTheme");
  if (all_scripts) {
    set_attr(fonts, "w:cs", clean);
    set_attr(fonts, "w:eastAsia", clean);
    remove_attr(fonts, "w:cstheme");
    remove_attr(fonts, "w:eastAsiaTheme");
  }
}

void Run::set_size_pt(double points) {
  pugi::xml_node rpr = properties();
  if (!rpr) return;
  // Sizes are stored in half points, so 10.5 pt becomes 21. Zero and negative sizes are raised to
  // 1.
  long long half_points = std::max(1LL, round_to_long(points * 2));
  set_attr(ordered_child(rpr, "w:sz", rpr_order()), "w:val", half_points);
  set_attr(ordered_child(rpr, "w:szCs", rpr_order()), "w:val", half_points);
}

// Three states: no value removes w:b so the style decides, true leaves a w:b without w:val, which
// means on, and false writes "0", which overrides a bold style.
void Run::set_bold(std::optional<bool> bold) {
  if (!bold) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:b");
    return;
  }
  pugi::xml_node b = ordered_child(properties(), "w:b", rpr_order());
  if (*bold)
    remove_attr(b, "w:val");
  else
    set_attr(b, "w:val", "0");
}

// Follows the same three states as set_bold.
void Run::set_italic(std::optional<bool> italic) {
  if (!italic) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:i");
    return;
  }
  pugi::xml_node i = ordered_child(properties(), "w:i", rpr_order());
  if (*italic)
    remove_attr(i, "w:val");
  else
    set_attr(i, "w:val", "0");
}

void Run::set_color(std::string_view rgb) {
  if (rgb.empty()) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:color");
    return;
  }
  pugi::xml_node color = ordered_child(properties(), "w:color", rpr_order());
  set_attr(color, "w:val", xml_safe_text(rgb));
  // A theme colour with its shade and tint takes precedence over w:val, so leaving these would
  // hide the new colour.
  remove_attr(color, "w:themeColor");
  remove_attr(color, "w:themeShade");
  remove_attr(color, "w:themeTint");
}

std::string Run::font_name() const { return node_.child("w:rPr").child("w:rFonts").attribute("w:ascii").value(); }

std::optional<double> Run::size_pt() const {
  auto half = attr_number(node_.child("w:rPr").child("w:sz"), "w:val");
  if (!half) return std::nullopt;
  return *half / 2.0;
}

std::optional<bool> Run::bold() const { return on_off(node_.child("w:rPr").child("w:b")); }
std::optional<bool> Run::italic() const { return on_off(node_.child("w:rPr").child("w:i")); }
std::string Run::color() const { return node_.child("w:rPr").child("w:color").attribute("w:val").value(); }

// Returns an empty string on success and a message otherwise; exceptions are turned into messages
// as well.
std::string Run::add_picture(const std::string& image_path, std::optional<long long> width_emu,
                             std::optional<long long> height_emu) {
  try {
    auto read_file = [&]() -> std::optional<std::string> {
      FILE* file = std::fopen(image_path.c_str(), "rb");
      if (!file) return std::nullopt;
      std::string bytes;
      char buffer[65536];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
      // fread returns 0 both at the end and on an error, so ferror tells them apart and a
      // half-read image is not embedded. It has to be asked before fclose.
      bool failed = std::ferror(file) != 0;
      std::fclose(file);
      if (failed) return std::nullopt;
      return bytes;
    };
    auto bytes = read_file();
    if (!bytes) return "kuvatiedostoa ei voi lukea: " + image_path;
    return add_picture_data(*bytes, width_emu, height_emu);
  } catch (const std::exception& e) {
    return std::string("kuvan lisääminen epäonnistui: ") + e.what();
  }
}

std::string Run::add_picture_data(const std::string& image_bytes, std::optional<long long> width_emu,
                                  std::optional<long long> height_emu) {
  if (!*this) return "kuvalle ei ole tekstiajoa";
  try {
    return document_->embed_picture(*this, image_bytes, width_emu, height_emu);
  } catch (const std::exception& e) {
    return std::string("kuvan lisääminen epäonnistui: ") + e.what();
  }
}

// ---------------------------------------------------------------- Paragraph

std::string Paragraph::text() const {
  std::vector<pugi::xml_node> run_nodes;
  collect_runs(node_, run_nodes);
  std::string out;
  for (pugi::xml_node run : run_nodes) append_run_text(run, out);
  return out;
}

// Includes runs inside hyperlinks and other wrappers, so a returned run's parent need not be the
// paragraph itself.
std::vector<Run> Paragraph::runs() const {
  std::vector<pugi::xml_node> run_nodes;
  collect_runs(node_, run_nodes);
  std::vector<Run> out;
  out.reserve(run_nodes.size());
  for (pugi::xml_node run : run_nodes) out.emplace_back(document_, run);
  return out;
}

// The run becomes the last direct child of the paragraph, so it lands outside a trailing
// hyperlink.
Run Paragraph::add_run(std::string_view text) {
  if (!node_) return {};
  Run run(document_, node_.append_child("w:r"));
  if (!text.empty()) run.add_text(text);
  return run;
}

// Keeps w:pPr, and with it any section break stored there, so clearing the text does not merge two
// sections.
void Paragraph::clear_content() {
  if (!node_) return;
  for (pugi::xml_node child = node_.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (std::string_view(child.name()) != "w:pPr") {
      if (document_)
        document_->remove_node(child);
      else
        node_.remove_child(child);
    }
    child = next;
  }
}

pugi::xml_node Paragraph::properties(bool create) { return first_child_container(node_, "w:pPr", create); }

// Returns false and leaves the paragraph unchanged when the name matches no paragraph style.
bool Paragraph::set_style(std::string_view style_name) {
  if (!*this || style_name.empty()) return false;
  std::optional<std::string> id = document_->paragraph_style_id(style_name);
  if (!id) return false;
  // A paragraph without w:pStyle already has the default style, so the reference is dropped
  // instead of written out.
  if (*id == document_->default_paragraph_style_id()) {
    if (pugi::xml_node ppr = properties(false)) {
      ppr.remove_child("w:pStyle");
    }
    return true;
  }
  set_attr(ordered_child(properties(), "w:pStyle", ppr_order()), "w:val", *id);
  return true;
}

// Without a w:pStyle the default style's id is looked up, so an unstyled paragraph still reports a
// name.
std::string Paragraph::style_name() const {
  if (!*this) return "";
  std::string id = node_.child("w:pPr").child("w:pStyle").attribute("w:val").value();
  if (id.empty()) id = document_->default_paragraph_style_id();
  return document_->paragraph_style_name_for_id(id);
}

namespace {

// The side is a full attribute name: "w:before" also yields "w:beforeLines" and
// "w:beforeAutospacing".
void set_spacing_side(Paragraph& paragraph, const char* side, std::optional<double> points) {
  const std::string name(side);
  const std::string lines = name + "Lines";
  const std::string autospacing = name + "Autospacing";
  if (!points) {
    pugi::xml_node spacing = paragraph.properties(false).child("w:spacing");
    if (!spacing) return;
    spacing.remove_attribute(side);
    spacing.remove_attribute(lines.c_str());
    spacing.remove_attribute(autospacing.c_str());
    drop_if_bare(spacing);
    return;
  }
  pugi::xml_node spacing = ordered_child(paragraph.properties(), "w:spacing", ppr_order());
  // Line-based and automatic spacing outrank the point value, so they go.
  spacing.remove_attribute(lines.c_str());
  spacing.remove_attribute(autospacing.c_str());
  // Stored in twips, twentieths of a point: 12 pt becomes 240. Negative spacing is clamped to 0.
  set_attr(spacing, side, std::max(0LL, round_to_long(*points * TWIPS_PER_POINT)));
}

}  // namespace

void Paragraph::set_space_before(std::optional<double> points) { set_spacing_side(*this, "w:before", points); }
void Paragraph::set_space_after(std::optional<double> points) { set_spacing_side(*this, "w:after", points); }

// Left and start are two names for the same edge, so setting one removes the other. Unlike
// spacing, a negative indent is kept.
void Paragraph::set_left_indent(std::optional<double> points) {
  if (!points) {
    pugi::xml_node ind = properties(false).child("w:ind");
    if (!ind) return;
    ind.remove_attribute("w:left");
    ind.remove_attribute("w:start");
    ind.remove_attribute("w:leftChars");
    ind.remove_attribute("w:startChars");
    drop_if_bare(ind);
    return;
  }
  pugi::xml_node ind = ordered_child(properties(), "w:ind", ppr_order());
  ind.remove_attribute("w:start");
  // Indents counted in characters outrank the twip value and would hide it.
  ind.remove_attribute("w:leftChars");
  ind.remove_attribute("w:startChars");
  set_attr(ind, "w:left", round_to_long(*points * TWIPS_PER_POINT));
}

void Paragraph::set_first_line_indent(std::optional<double> points) {
  if (!points) {
    pugi::xml_node ind = properties(false).child("w:ind");
    if (!ind) return;
    for (const char* name : {"w:firstLine", "w:hanging", "w:firstLineChars", "w:hangingChars"}) {
      ind.remove_attribute(name);
    }
    drop_if_bare(ind);
    return;
  }
  pugi::xml_node ind = ordered_child(properties(), "w:ind", ppr_order());
  // First-line and hanging indents exclude each other, so both are cleared before one is written.
  for (const char* name : {"w:firstLine", "w:hanging", "w:firstLineChars", "w:hangingChars"}) {
    ind.remove_attribute(name);
  }
  // The sign picks the attribute: -18 pt gives -360 twips, stored as w:hanging="360", and
  // first_line_indent() turns it back into -18.
  long long twips = round_to_long(*points * TWIPS_PER_POINT);
  if (twips < 0)
    set_attr(ind, "w:hanging", -twips);
  else
    set_attr(ind, "w:firstLine", twips);
}

std::optional<double> Paragraph::space_before() const {
  auto v = attr_number(node_.child("w:pPr").child("w:spacing"), "w:before");
  if (!v) return std::nullopt;
  return *v / TWIPS_PER_POINT;
}

std::optional<double> Paragraph::space_after() const {
  auto v = attr_number(node_.child("w:pPr").child("w:spacing"), "w:after");
  if (!v) return std::nullopt;
  return *v / TWIPS_PER_POINT;
}

std::optional<double> Paragraph::left_indent() const {
  pugi::xml_node ind = node_.child("w:pPr").child("w:ind");
  auto v = attr_number(ind, "w:left");
  if (!v) v = attr_number(ind, "w:start");
  if (!v) return std::nullopt;
  return *v / TWIPS_PER_POINT;
}

std::optional<double> Paragraph::first_line_indent() const {
  pugi::xml_node ind = node_.child("w:pPr").child("w:ind");
  // Hanging is checked first, so it wins if an element carries both.
  if (auto hanging = attr_number(ind, "w:hanging")) return -*hanging / TWIPS_PER_POINT;
  if (auto first = attr_number(ind, "w:firstLine")) return *first / TWIPS_PER_POINT;
  return std::nullopt;
}

// The value is written as given, so callers pass w:jc keywords such as "center".
void Paragraph::set_alignment(std::string_view alignment) {
  if (alignment.empty()) {
    if (pugi::xml_node ppr = properties(false)) ppr.remove_child("w:jc");
    return;
  }
  set_attr(ordered_child(properties(), "w:jc", ppr_order()), "w:val", alignment);
}

std::string Paragraph::alignment() const { return node_.child("w:pPr").child("w:jc").attribute("w:val").value(); }

// ---------------------------------------------------------------- Section

std::optional<long long> Section::page_width() const {
  auto v = attr_number(node_.child("w:pgSz"), "w:w");
  if (!v) return std::nullopt;
  return round_to_long(*v);
}

std::optional<long long> Section::page_height() const {
  auto v = attr_number(node_.child("w:pgSz"), "w:h");
  if (!v) return std::nullopt;
  return round_to_long(*v);
}

// Takes the bare attribute name, such as "left", and returns twips.
std::optional<long long> Section::margin(std::string_view name) const {
  std::string attr = "w:" + std::string(name);
  auto v = attr_number(node_.child("w:pgMar"), attr.c_str());
  if (!v) return std::nullopt;
  return round_to_long(*v);
}

// Finds the default header or footer that applies to this section. A section without its own
// reference inherits from the one before, so with three sections and a header only on the first, a
// query on the third tries indexes 2, 1 and 0.
pugi::xml_node Section::related_root(const char* reference_name) const {
  if (!*this) return {};
  std::vector<Section> all = document_->sections();
  std::ptrdiff_t index = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].same_element(*this)) index = static_cast<std::ptrdiff_t>(i);
  }
  // A section no longer in the document's list is looked up on its own, without inheritance.
  if (index < 0) {
    all = {*this};
    index = 0;
  }
  for (std::ptrdiff_t i = index; i >= 0; --i) {
    for (pugi::xml_node ref = all[i].node().child(reference_name); ref; ref = ref.next_sibling(reference_name)) {
      std::string_view type = ref.attribute("w:type").value();
      // References for first or even pages are passed over; a missing type counts as default.
      if (!type.empty() && type != "default") continue;
      std::string part = document_->related_part_name(document_->main_part_name(), ref.attribute("r:id").value());
      if (part.empty()) return {};
      pugi::xml_document* xml = document_->xml_part(part);
      return xml ? xml->document_element() : pugi::xml_node();
    }
  }
  return {};
}

pugi::xml_node Section::header_root() const { return related_root("w:headerReference"); }
pugi::xml_node Section::footer_root() const { return related_root("w:footerReference"); }

// Lists direct w:p children, so paragraphs inside a header table are left out; no header gives an
// empty list.
std::vector<Paragraph> Section::header_paragraphs() const {
  std::vector<Paragraph> out;
  for (pugi::xml_node p = header_root().child("w:p"); p; p = p.next_sibling("w:p")) out.emplace_back(document_, p);
  return out;
}

std::vector<Paragraph> Section::footer_paragraphs() const {
  std::vector<Paragraph> out;
  for (pugi::xml_node p = footer_root().child("w:p"); p; p = p.next_sibling("w:p")) out.emplace_back(document_, p);
  return out;
}

// Inserts next to the anchor under the anchor's own parent, which may be a table cell. An anchor
// that is empty, removed or from another document falls through to the end of the body.
pugi::xml_node DocxDocument::new_body_block(const DocxElement& anchor, const char* name) {
  pugi::xml_node at = anchor.node();
  if (anchor.document() == this && at && at.parent() && part_of(at) && !is_detached(at)) {
    return at.parent().insert_child_before(name, at);
  }
  // The body's own w:sectPr has to remain its last child, so new blocks go before it.
  if (pugi::xml_node sect = body_.child("w:sectPr")) return body_.insert_child_before(name, sect);
  return body_.append_child(name);
}

Paragraph DocxDocument::add_paragraph(std::string_view text, std::string_view style_name) {
  // The empty anchor selects the end of the body.
  return insert_paragraph_before(DocxElement(), text, style_name);
}

Paragraph DocxDocument::insert_paragraph_before(const DocxElement& anchor, std::string_view text,
                                                std::string_view style_name) {
  Paragraph p(this, new_body_block(anchor, "w:p"));
  // An unknown style name is not reported; the paragraph is then added without a style reference.
  if (!style_name.empty()) p.set_style(style_name);
  if (!text.empty()) p.add_run(text);
  return p;
}

void DocxDocument::remove(const DocxElement& element) {
  if (element.document() != this) return;
  remove_node(element.node());
}

// Moves the node instead of deleting it, because a deleted pugixml node would leave other handles
// dangling.
void DocxDocument::remove_node(pugi::xml_node node) {
  if (!node || !node.parent()) return;
  Part* part = part_of(node);
  if (!part) return;
  // The root element stays, and what was removed once is not moved again.
  if (std::string_view(node.parent().name()) == DETACHED_NAME || node.parent().type() == pugi::node_document) return;
  // The holder is added after the root element, so document_element() still finds the real root,
  // and serialize() leaves the holder out.
  if (!part->detached) part->detached = part->xml->append_child(DETACHED_NAME);
  part->detached.append_move(node);
}

}  // namespace tq
