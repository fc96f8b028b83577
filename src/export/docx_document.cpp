#include "export/docx_document.hpp"

#include "ingest/zip_reader.hpp"
#include "text/unicode.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>

namespace tq {

namespace {

constexpr const char* DETACHED_NAME = "tq-detached";
constexpr const char* RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* REL_TYPE_IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* WP_NS = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* CONTENT_TYPES_PART = "[Content_Types].xml";

constexpr unsigned PARSE_FLAGS = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single |
                                 pugi::parse_comments | pugi::parse_pi;

// Child order of the property elements, as the OOXML schema fixes it. Word
// refuses (or "repairs") a document whose properties come in another order.
using SchemaOrder = std::vector<std::string_view>;

const SchemaOrder& ppr_order() {
  static const SchemaOrder order = {
      "w:pStyle", "w:keepNext", "w:keepLines", "w:pageBreakBefore", "w:framePr", "w:widowControl", "w:numPr",
      "w:suppressLineNumbers", "w:pBdr", "w:shd", "w:tabs", "w:suppressAutoHyphens", "w:kinsoku", "w:wordWrap",
      "w:overflowPunct", "w:topLinePunct", "w:autoSpaceDE", "w:autoSpaceDN", "w:bidi", "w:adjustRightInd",
      "w:snapToGrid", "w:spacing", "w:ind", "w:contextualSpacing", "w:mirrorIndents", "w:suppressOverlap", "w:jc",
      "w:textDirection", "w:textAlignment", "w:textboxTightWrap", "w:outlineLvl", "w:divId", "w:cnfStyle",
      "w:rPr", "w:sectPr", "w:pPrChange"};
  return order;
}

const SchemaOrder& rpr_order() {
  static const SchemaOrder order = {
      "w:rStyle", "w:rFonts", "w:b", "w:bCs", "w:i", "w:iCs", "w:caps", "w:smallCaps", "w:strike", "w:dstrike",
      "w:outline", "w:shadow", "w:emboss", "w:imprint", "w:noProof", "w:snapToGrid", "w:vanish", "w:webHidden",
      "w:color", "w:spacing", "w:w", "w:kern", "w:position", "w:sz", "w:szCs", "w:highlight", "w:u", "w:effect",
      "w:bdr", "w:shd", "w:fitText", "w:vertAlign", "w:rtl", "w:cs", "w:em", "w:lang", "w:eastAsianLayout",
      "w:specVanish", "w:oMath", "w:rPrChange"};
  return order;
}

const SchemaOrder& tcpr_order() {
  static const SchemaOrder order = {"w:cnfStyle", "w:tcW", "w:gridSpan", "w:hMerge", "w:vMerge", "w:tcBorders",
                                    "w:shd", "w:noWrap", "w:tcMar", "w:textDirection", "w:tcFitText", "w:vAlign",
                                    "w:hideMark", "w:headers", "w:cellIns", "w:cellDel", "w:cellMerge",
                                    "w:tcPrChange"};
  return order;
}

const SchemaOrder& tblpr_order() {
  static const SchemaOrder order = {"w:tblStyle", "w:tblpPr", "w:tblOverlap", "w:bidiVisual",
                                    "w:tblStyleRowBandSize", "w:tblStyleColBandSize", "w:tblW", "w:jc",
                                    "w:tblCellSpacing", "w:tblInd", "w:tblBorders", "w:shd", "w:tblLayout",
                                    "w:tblCellMar", "w:tblLook", "w:tblCaption", "w:tblDescription",
                                    "w:tblPrChange"};
  return order;
}

const SchemaOrder& sectpr_order() {
  static const SchemaOrder order = {"w:headerReference", "w:footerReference", "w:footnotePr", "w:endnotePr",
                                    "w:type", "w:pgSz", "w:pgMar", "w:paperSrc", "w:pgBorders", "w:lnNumType",
                                    "w:pgNumType", "w:cols", "w:formProt", "w:vAlign", "w:noEndnote", "w:titlePg",
                                    "w:textDirection", "w:bidi", "w:rtlGutter", "w:docGrid", "w:printerSettings",
                                    "w:sectPrChange"};
  return order;
}

const SchemaOrder& borders_order() {
  static const SchemaOrder order = {"w:top",    "w:left",    "w:start",   "w:bottom", "w:right",
                                    "w:end",    "w:insideH", "w:insideV", "w:tl2br",  "w:tr2bl"};
  return order;
}

const SchemaOrder& margins_order() {
  static const SchemaOrder order = {"w:top", "w:left", "w:start", "w:bottom", "w:right", "w:end"};
  return order;
}

const SchemaOrder* order_for(std::string_view parent) {
  if (parent == "w:pPr") return &ppr_order();
  if (parent == "w:rPr") return &rpr_order();
  if (parent == "w:tcPr") return &tcpr_order();
  if (parent == "w:tblPr") return &tblpr_order();
  if (parent == "w:sectPr") return &sectpr_order();
  if (parent == "w:tblBorders" || parent == "w:tcBorders") return &borders_order();
  if (parent == "w:tcMar" || parent == "w:tblCellMar") return &margins_order();
  return nullptr;
}

std::size_t rank_in(const SchemaOrder& order, std::string_view name) {
  auto it = std::find(order.begin(), order.end(), name);
  return it == order.end() ? order.size() : static_cast<std::size_t>(it - order.begin());
}

bool is_element(pugi::xml_node node) { return node.type() == pugi::node_element; }

}  // namespace

pugi::xml_node docx_ordered_child(pugi::xml_node parent, const char* name) {
  if (!parent) return {};
  if (pugi::xml_node existing = parent.child(name)) return existing;
  const SchemaOrder* order = order_for(parent.name());
  if (order) {
    const std::size_t rank = rank_in(*order, name);
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (!is_element(child)) continue;
      std::size_t child_rank = rank_in(*order, child.name());
      if (child_rank < order->size() && child_rank > rank) return parent.insert_child_before(name, child);
    }
  }
  return parent.append_child(name);
}

namespace {

pugi::xml_node ordered_child(pugi::xml_node parent, const char* name, const SchemaOrder&) {
  return docx_ordered_child(parent, name);
}

// A property container (w:pPr, w:rPr, w:tcPr, w:tblPr, w:trPr) is the first child of its element.
pugi::xml_node first_child_container(pugi::xml_node element, const char* name, bool create) {
  if (!element) return {};
  if (pugi::xml_node existing = element.child(name)) return existing;
  if (!create) return {};
  pugi::xml_node first = element.first_child();
  return first ? element.insert_child_before(name, first) : element.append_child(name);
}

void set_attr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(std::string(value).c_str());
}

void set_attr(pugi::xml_node node, const char* name, long long value) {
  set_attr(node, name, std::to_string(value));
}

void remove_attr(pugi::xml_node node, const char* name) {
  if (node) node.remove_attribute(name);
}

std::optional<double> attr_number(pugi::xml_node node, const char* name) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) return std::nullopt;
  const char* text = attr.value();
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> on_off(pugi::xml_node node) {
  if (!node) return std::nullopt;
  pugi::xml_attribute val = node.attribute("w:val");
  if (!val) return true;
  std::string v = ascii_lower(val.value());
  return !(v == "0" || v == "false" || v == "off");
}

long long round_to_long(double value) { return static_cast<long long>(std::llround(value)); }

// Drops an element that has neither attributes nor children left.
void drop_if_bare(pugi::xml_node node) {
  if (node && !node.first_attribute() && !node.first_child()) node.parent().remove_child(node);
}

void append_run_text(pugi::xml_node run, std::string& out) {
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child)) continue;
    std::string_view name = child.name();
    if (name == "w:t") {
      out += child.text().get();
    } else if (name == "w:tab" || name == "w:ptab") {
      out += '\t';
    } else if (name == "w:br") {
      std::string_view type = child.attribute("w:type").value();
      if (type.empty() || type == "textWrapping") out += '\n';
    } else if (name == "w:cr") {
      out += '\n';
    } else if (name == "w:noBreakHyphen") {
      out += '-';
    }
  }
}

bool is_run_container(std::string_view name) {
  return name == "w:hyperlink" || name == "w:ins" || name == "w:smartTag" || name == "w:fldSimple" ||
         name == "w:customXml" || name == "w:sdt" || name == "w:sdtContent" || name == "w:moveTo" ||
         name == "w:dir" || name == "w:bdo";
}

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

bool needs_preserved_space(std::string_view text) {
  if (text.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return blank(text.front()) || blank(text.back()) || text.find("  ") != std::string_view::npos;
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Style names as Word shows them, for the few built-in styles whose stored name is lower case.
std::string ui_style_name(std::string_view stored) {
  static const std::pair<std::string_view, std::string_view> aliases[] = {
      {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},
      {"heading 1", "Heading 1"}, {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"},
      {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"}, {"heading 6", "Heading 6"},
      {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"}};
  for (const auto& [internal, ui] : aliases) {
    if (stored == internal) return std::string(ui);
  }
  return std::string(stored);
}

bool is_paragraph_style(pugi::xml_node style) {
  std::string_view type = style.attribute("w:type").value();
  return type.empty() || type == "paragraph";
}

std::string part_directory(const std::string& part_name) {
  std::size_t slash = part_name.rfind('/');
  return slash == std::string::npos ? std::string() : part_name.substr(0, slash + 1);
}

// Resolves a relationship target against the directory of its source part.
std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string joined = (!target.empty() && target.front() == '/') ? std::string(target.substr(1))
                                                                   : part_directory(source_part) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

struct ImageInfo {
  std::string extension;
  std::string content_type;
  long long width_px = 0;
  long long height_px = 0;
};

unsigned byte_at(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

std::optional<ImageInfo> inspect_image(const std::string& bytes) {
  if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    auto be32 = [&](std::size_t i) {
      return (static_cast<long long>(byte_at(bytes, i)) << 24) | (byte_at(bytes, i + 1) << 16) |
             (byte_at(bytes, i + 2) << 8) | byte_at(bytes, i + 3);
    };
    return ImageInfo{"png", "image/png", be32(16), be32(20)};
  }
  if (bytes.size() >= 10 && bytes.compare(0, 4, "GIF8") == 0) {
    long long w = byte_at(bytes, 6) | (byte_at(bytes, 7) << 8);
    long long h = byte_at(bytes, 8) | (byte_at(bytes, 9) << 8);
    return ImageInfo{"gif", "image/gif", w, h};
  }
  if (bytes.size() >= 4 && byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xD8) {
    std::size_t i = 2;
    while (i + 9 < bytes.size()) {
      if (byte_at(bytes, i) != 0xFF) {
        ++i;
        continue;
      }
      unsigned marker = byte_at(bytes, i + 1);
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      std::size_t length = (byte_at(bytes, i + 2) << 8) | byte_at(bytes, i + 3);
      bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        long long h = (byte_at(bytes, i + 5) << 8) | byte_at(bytes, i + 6);
        long long w = (byte_at(bytes, i + 7) << 8) | byte_at(bytes, i + 8);
        return ImageInfo{"jpeg", "image/jpeg", w, h};
      }
      if (length < 2) break;
      i += 2 + length;
    }
    return ImageInfo{"jpeg", "image/jpeg", 0, 0};
  }
  return std::nullopt;
}

}  // namespace

long long inches_to_twips(double inches) { return round_to_long(inches * TWIPS_PER_INCH); }
long long twips_to_emu(long long twips) { return twips * EMU_PER_TWIP; }

std::string xml_safe_text(std::string_view text) {
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_drop_invalid(text);
  bool clean = true;
  for (unsigned char c : valid) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      clean = false;
      break;
    }
  }
  if (clean && valid.find("\xEF\xBF\xBE") == std::string::npos && valid.find("\xEF\xBF\xBF") == std::string::npos &&
      valid.find("\xED") == std::string::npos) {
    return valid;
  }
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    char32_t cp = next_code_point(valid, pos);
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') continue;
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    append_utf8(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------- elements

DocxElement::DocxElement(DocxDocument* document, pugi::xml_node node) : document_(document), node_(node) {}

bool DocxElement::is_body_child() const {
  return document_ != nullptr && node_ && node_.parent() == document_->body();
}

// ---------------------------------------------------------------- Run

std::string Run::text() const {
  std::string out;
  append_run_text(node_, out);
  return out;
}

void Run::add_text(std::string_view text) {
  if (!node_) return;
  std::string clean = xml_safe_text(text);
  std::string piece;
  auto flush = [&] {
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
      if (c == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n') ++i;
      flush();
      node_.append_child("w:br");
    } else {
      piece += c;
    }
  }
  flush();
}

void Run::set_text(std::string_view text) {
  if (!node_) return;
  for (pugi::xml_node child = node_.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (std::string_view(child.name()) != "w:rPr") {
      if (document_) document_->remove_node(child);
      else node_.remove_child(child);
    }
    child = next;
  }
  add_text(text);
}

void Run::add_break(std::string_view type) {
  if (!node_) return;
  pugi::xml_node br = node_.append_child("w:br");
  if (!type.empty()) set_attr(br, "w:type", type);
}

pugi::xml_node Run::properties(bool create) { return first_child_container(node_, "w:rPr", create); }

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
  long long half_points = std::max(1LL, round_to_long(points * 2));
  set_attr(ordered_child(rpr, "w:sz", rpr_order()), "w:val", half_points);
  set_attr(ordered_child(rpr, "w:szCs", rpr_order()), "w:val", half_points);
}

void Run::set_bold(std::optional<bool> bold) {
  if (!bold) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:b");
    return;
  }
  pugi::xml_node b = ordered_child(properties(), "w:b", rpr_order());
  if (*bold) remove_attr(b, "w:val");
  else set_attr(b, "w:val", "0");
}

void Run::set_italic(std::optional<bool> italic) {
  if (!italic) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:i");
    return;
  }
  pugi::xml_node i = ordered_child(properties(), "w:i", rpr_order());
  if (*italic) remove_attr(i, "w:val");
  else set_attr(i, "w:val", "0");
}

void Run::set_color(std::string_view rgb) {
  if (rgb.empty()) {
    if (pugi::xml_node rpr = properties(false)) rpr.remove_child("w:color");
    return;
  }
  pugi::xml_node color = ordered_child(properties(), "w:color", rpr_order());
  set_attr(color, "w:val", xml_safe_text(rgb));
  remove_attr(color, "w:themeColor");
  remove_attr(color, "w:themeShade");
  remove_attr(color, "w:themeTint");
}

std::string Run::font_name() const {
  return node_.child("w:rPr").child("w:rFonts").attribute("w:ascii").value();
}

std::optional<double> Run::size_pt() const {
  auto half = attr_number(node_.child("w:rPr").child("w:sz"), "w:val");
  if (!half) return std::nullopt;
  return *half / 2.0;
}

std::optional<bool> Run::bold() const { return on_off(node_.child("w:rPr").child("w:b")); }
std::optional<bool> Run::italic() const { return on_off(node_.child("w:rPr").child("w:i")); }
std::string Run::color() const { return node_.child("w:rPr").child("w:color").attribute("w:val").value(); }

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

std::vector<Run> Paragraph::runs() const {
  std::vector<pugi::xml_node> run_nodes;
  collect_runs(node_, run_nodes);
  std::vector<Run> out;
  out.reserve(run_nodes.size());
  for (pugi::xml_node run : run_nodes) out.emplace_back(document_, run);
  return out;
}

Run Paragraph::add_run(std::string_view text) {
  if (!node_) return {};
  Run run(document_, node_.append_child("w:r"));
  if (!text.empty()) run.add_text(text);
  return run;
}

void Paragraph::clear_content() {
  if (!node_) return;
  for (pugi::xml_node child = node_.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (std::string_view(child.name()) != "w:pPr") {
      if (document_) document_->remove_node(child);
      else node_.remove_child(child);
    }
    child = next;
  }
}

pugi::xml_node Paragraph::properties(bool create) { return first_child_container(node_, "w:pPr", create); }

bool Paragraph::set_style(std::string_view style_name) {
  if (!*this || style_name.empty()) return false;
  std::optional<std::string> id = document_->paragraph_style_id(style_name);
  if (!id) return false;
  if (*id == document_->default_paragraph_style_id()) {
    if (pugi::xml_node ppr = properties(false)) {
      ppr.remove_child("w:pStyle");
    }
    return true;
  }
  set_attr(ordered_child(properties(), "w:pStyle", ppr_order()), "w:val", *id);
  return true;
}

std::string Paragraph::style_name() const {
  if (!*this) return "";
  std::string id = node_.child("w:pPr").child("w:pStyle").attribute("w:val").value();
  if (id.empty()) id = document_->default_paragraph_style_id();
  return document_->paragraph_style_name_for_id(id);
}

namespace {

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
  set_attr(spacing, side, std::max(0LL, round_to_long(*points * TWIPS_PER_POINT)));
}

}  // namespace

void Paragraph::set_space_before(std::optional<double> points) { set_spacing_side(*this, "w:before", points); }
void Paragraph::set_space_after(std::optional<double> points) { set_spacing_side(*this, "w:after", points); }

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
  for (const char* name : {"w:firstLine", "w:hanging", "w:firstLineChars", "w:hangingChars"}) {
    ind.remove_attribute(name);
  }
  long long twips = round_to_long(*points * TWIPS_PER_POINT);
  if (twips < 0) set_attr(ind, "w:hanging", -twips);
  else set_attr(ind, "w:firstLine", twips);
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
  if (auto hanging = attr_number(ind, "w:hanging")) return -*hanging / TWIPS_PER_POINT;
  if (auto first = attr_number(ind, "w:firstLine")) return *first / TWIPS_PER_POINT;
  return std::nullopt;
}

void Paragraph::set_alignment(std::string_view alignment) {
  if (alignment.empty()) {
    if (pugi::xml_node ppr = properties(false)) ppr.remove_child("w:jc");
    return;
  }
  set_attr(ordered_child(properties(), "w:jc", ppr_order()), "w:val", alignment);
}

std::string Paragraph::alignment() const { return node_.child("w:pPr").child("w:jc").attribute("w:val").value(); }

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
  if (!style_name.empty()) p.set_style(style_name);
  if (!text.empty()) p.add_run(text);
  return p;
}

pugi::xml_node Cell::properties(bool create) { return first_child_container(node_, "w:tcPr", create); }

int Cell::grid_span() const {
  auto span = attr_number(node_.child("w:tcPr").child("w:gridSpan"), "w:val");
  if (!span || *span < 1) return 1;
  return static_cast<int>(*span);
}

std::optional<long long> Cell::width_twips() const {
  pugi::xml_node w = node_.child("w:tcPr").child("w:tcW");
  std::string_view type = w.attribute("w:type").value();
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
  if (grid_span() != 1) return;
  pugi::xml_node row = node_.parent();
  if (std::string_view(row.name()) != "w:tr") return;
  long long column = 0;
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
    if (pugi::xml_node tcpr = properties(false)) tcpr.remove_child("w:vAlign");
    return;
  }
  set_attr(ordered_child(properties(), "w:vAlign", tcpr_order()), "w:val", alignment);
}

namespace {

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
    width = (width && other_width) ? std::optional<long long>(*width + *other_width) : std::nullopt;
    if (!cell_is_blank(tc)) {
      if (cell_is_blank(node_)) {
        for (pugi::xml_node p = node_.child("w:p"); p;) {
          pugi::xml_node next = p.next_sibling("w:p");
          document_->remove_node(p);
          p = next;
        }
      }
      for (pugi::xml_node child = tc.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (std::string_view(child.name()) != "w:tcPr") node_.append_move(child);
        child = next;
      }
    }
    document_->remove_node(tc);
  }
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

std::vector<Cell> Row::cells() const {
  std::vector<Cell> out;
  for (pugi::xml_node tc = node_.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
    Cell cell(document_, tc);
    const int span = cell.grid_span();
    pugi::xml_node vmerge = tc.child("w:tcPr").child("w:vMerge");
    std::string_view vmerge_val = vmerge.attribute("w:val").value();
    if (vmerge && vmerge_val != "restart") {
      // A continuation stands for the cell it continues, found in the row above.
      std::size_t column = out.size();
      pugi::xml_node above = node_.previous_sibling("w:tr");
      if (above) {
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

std::optional<long long> Section::margin(std::string_view name) const {
  std::string attr = "w:" + std::string(name);
  auto v = attr_number(node_.child("w:pgMar"), attr.c_str());
  if (!v) return std::nullopt;
  return round_to_long(*v);
}

pugi::xml_node Section::related_root(const char* reference_name) const {
  if (!*this) return {};
  std::vector<Section> all = document_->sections();
  std::ptrdiff_t index = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].same_element(*this)) index = static_cast<std::ptrdiff_t>(i);
  }
  if (index < 0) {
    all = {*this};
    index = 0;
  }
  for (std::ptrdiff_t i = index; i >= 0; --i) {
    for (pugi::xml_node ref = all[i].node().child(reference_name); ref; ref = ref.next_sibling(reference_name)) {
      std::string_view type = ref.attribute("w:type").value();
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

// ---------------------------------------------------------------- DocxDocument

DocxDocument::~DocxDocument() = default;

DocxDocument::Part* DocxDocument::find_part(const std::string& name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : parts_[it->second].get();
}

const DocxDocument::Part* DocxDocument::find_part(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : parts_[it->second].get();
}

DocxDocument::Part& DocxDocument::add_part(const std::string& name, std::string bytes) {
  auto part = std::make_unique<Part>();
  part->name = name;
  part->bytes = std::move(bytes);
  part->directory = !name.empty() && name.back() == '/';
  index_[name] = parts_.size();
  parts_.push_back(std::move(part));
  return *parts_.back();
}

bool DocxDocument::has_part(const std::string& name) const { return find_part(name) != nullptr; }

std::vector<std::string> DocxDocument::part_names() const {
  std::vector<std::string> out;
  for (const auto& part : parts_) out.push_back(part->name);
  return out;
}

std::string DocxDocument::serialize(const Part& part) const {
  StringWriter writer;
  if (!part.xml) return part.bytes;
  for (pugi::xml_node child = part.xml->first_child(); child; child = child.next_sibling()) {
    if (child == part.detached) continue;
    child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  }
  return std::move(writer.out);
}

pugi::xml_document* DocxDocument::xml_part(const std::string& name) {
  Part* part = find_part(name);
  if (!part || part->directory) return nullptr;
  if (part->xml) return part->xml.get();
  if (part->parse_failed) return nullptr;
  auto xml = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result result =
      xml->load_buffer(part->bytes.data(), part->bytes.size(), PARSE_FLAGS, pugi::encoding_auto);
  if (!result || !xml->document_element()) {
    part->parse_failed = true;
    return nullptr;
  }
  // Whatever the part was read as, it is written as UTF-8.
  for (pugi::xml_node child = xml->first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_declaration && child.attribute("encoding")) {
      child.attribute("encoding").set_value("UTF-8");
    }
  }
  part->xml = std::move(xml);
  part->parsed_form = serialize(*part);
  return part->xml.get();
}

DocxDocument::Part* DocxDocument::part_of(pugi::xml_node node) {
  if (!node) return nullptr;
  pugi::xml_node root = node.root();
  for (auto& part : parts_) {
    if (part->xml && static_cast<pugi::xml_node&>(*part->xml) == root) return part.get();
  }
  return nullptr;
}

std::string DocxDocument::part_name_of(pugi::xml_node node) const {
  if (!node) return "";
  pugi::xml_node root = node.root();
  for (const auto& part : parts_) {
    if (part->xml && static_cast<const pugi::xml_node&>(*part->xml) == root) return part->name;
  }
  return "";
}

std::string DocxDocument::relationships_part_name(const std::string& part_name) const {
  std::size_t slash = part_name.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part_name + ".rels";
  return part_name.substr(0, slash + 1) + "_rels/" + part_name.substr(slash + 1) + ".rels";
}

std::string DocxDocument::relationship_target(const std::string& source_part,
                                              const std::function<bool(pugi::xml_node)>& match) {
  std::string rels_name = source_part.empty() ? "_rels/.rels" : relationships_part_name(source_part);
  pugi::xml_document* rels = xml_part(rels_name);
  if (!rels) return "";
  for (pugi::xml_node rel = rels->document_element().child("Relationship"); rel;
       rel = rel.next_sibling("Relationship")) {
    if (!match(rel)) continue;
    if (ascii_lower(rel.attribute("TargetMode").value()) == "external") return "";
    return resolve_target(source_part, rel.attribute("Target").value());
  }
  return "";
}

std::string DocxDocument::related_part_name(const std::string& source_part, std::string_view relationship_id) {
  if (relationship_id.empty()) return "";
  return relationship_target(source_part, [&](pugi::xml_node rel) {
    return std::string_view(rel.attribute("Id").value()) == relationship_id;
  });
}

std::pair<std::unique_ptr<DocxDocument>, std::string> DocxDocument::open(const std::string& path,
                                                                          const PartRewrite& rewrite) {
  try {
    auto zip = ZipReader::open(path);
    if (!zip) return {nullptr, "tiedostoa ei voi avata zip-pakettina: " + path};
    std::unique_ptr<DocxDocument> doc(new DocxDocument());
    for (const std::string& name : zip->names()) {
      if (doc->has_part(name)) continue;
      if (!name.empty() && name.back() == '/') {
        doc->add_part(name, "");
        continue;
      }
      auto bytes = zip->read(name);
      if (!bytes) return {nullptr, "paketin osaa ei voi lukea: " + name};
      doc->add_part(name, rewrite ? rewrite(name, std::move(*bytes)) : std::move(*bytes));
    }
    auto ends_with_type = [](pugi::xml_node rel, std::string_view suffix) {
      return ends_with(rel.attribute("Type").value(), suffix);
    };
    doc->main_part_ = doc->relationship_target(
        "", [&](pugi::xml_node rel) { return ends_with_type(rel, "/officeDocument"); });
    if (doc->main_part_.empty() || !doc->has_part(doc->main_part_)) doc->main_part_ = "word/document.xml";
    if (!doc->has_part(doc->main_part_)) return {nullptr, "paketista puuttuu asiakirjan pääosa " + doc->main_part_};
    pugi::xml_document* main = doc->xml_part(doc->main_part_);
    if (!main) return {nullptr, "asiakirjan pääosan XML on virheellinen: " + doc->main_part_};
    doc->body_ = main->document_element().child("w:body");
    if (!doc->body_) return {nullptr, "asiakirjan pääosasta puuttuu runko (w:body)"};
    doc->styles_part_ =
        doc->relationship_target(doc->main_part_, [&](pugi::xml_node rel) { return ends_with_type(rel, "/styles"); });
    if (doc->styles_part_.empty() && doc->has_part("word/styles.xml")) doc->styles_part_ = "word/styles.xml";
    return {std::move(doc), ""};
  } catch (const std::exception& e) {
    return {nullptr, std::string("asiakirjan lukeminen epäonnistui: ") + e.what()};
  } catch (...) {
    return {nullptr, "asiakirjan lukeminen epäonnistui"};
  }
}

std::pair<bool, std::string> DocxDocument::save(const std::string& path) {
  try {
    std::deque<std::string> contents;  // stays put while the archive is written
    int error_code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (!archive) {
      zip_error_t error;
      zip_error_init_with_code(&error, error_code);
      std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      return {false, "tiedostoa " + path + " ei voi kirjoittaa: " + message};
    }
    auto fail = [&](const std::string& what) -> std::pair<bool, std::string> {
      std::string message = what + ": " + zip_error_strerror(zip_get_error(archive));
      zip_discard(archive);
      return {false, message};
    };
    const std::time_t now = std::time(nullptr);
    for (const auto& part : parts_) {
      if (part->directory) {
        if (zip_dir_add(archive, part->name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
          return fail("kansion " + part->name + " kirjoittaminen epäonnistui");
        }
        continue;
      }
      const std::string* data = &part->bytes;
      if (part->xml) {
        std::string current = serialize(*part);
        // An unchanged part keeps its original bytes.
        if (current != part->parsed_form) {
          contents.push_back(std::move(current));
          data = &contents.back();
        }
      }
      zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
      if (!source) return fail("osan " + part->name + " kirjoittaminen epäonnistui");
      zip_int64_t index = zip_file_add(archive, part->name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        zip_source_free(source);
        return fail("osan " + part->name + " kirjoittaminen epäonnistui");
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
      zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), now, 0);
    }
    if (zip_close(archive) < 0) return fail("tiedoston " + path + " kirjoittaminen epäonnistui");
    return {true, ""};
  } catch (const std::exception& e) {
    return {false, std::string("tallennus epäonnistui: ") + e.what()};
  } catch (...) {
    return {false, "tallennus epäonnistui"};
  }
}

std::vector<Paragraph> DocxDocument::paragraphs() {
  std::vector<Paragraph> out;
  for (pugi::xml_node p = body_.child("w:p"); p; p = p.next_sibling("w:p")) out.emplace_back(this, p);
  return out;
}

std::vector<Table> DocxDocument::tables() {
  std::vector<Table> out;
  for (pugi::xml_node t = body_.child("w:tbl"); t; t = t.next_sibling("w:tbl")) out.emplace_back(this, t);
  return out;
}

std::vector<DocxElement> DocxDocument::body_elements() {
  std::vector<DocxElement> out;
  for (pugi::xml_node child = body_.first_child(); child; child = child.next_sibling()) {
    if (!is_element(child) || std::string_view(child.name()) == "w:sectPr") continue;
    out.emplace_back(this, child);
  }
  return out;
}

std::vector<Section> DocxDocument::sections() {
  std::vector<Section> out;
  for (pugi::xml_node p = body_.child("w:p"); p; p = p.next_sibling("w:p")) {
    if (pugi::xml_node sect = p.child("w:pPr").child("w:sectPr")) out.emplace_back(this, sect);
  }
  if (pugi::xml_node last = body_.child("w:sectPr")) out.emplace_back(this, last);
  return out;
}

namespace {

bool is_detached(pugi::xml_node node) {
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (std::string_view(n.name()) == DETACHED_NAME) return true;
    if (n.type() == pugi::node_document) return false;
  }
  return true;
}

}  // namespace

pugi::xml_node DocxDocument::new_body_block(const DocxElement& anchor, const char* name) {
  pugi::xml_node at = anchor.node();
  if (anchor.document() == this && at && at.parent() && part_of(at) && !is_detached(at)) {
    return at.parent().insert_child_before(name, at);
  }
  if (pugi::xml_node sect = body_.child("w:sectPr")) return body_.insert_child_before(name, sect);
  return body_.append_child(name);
}

Paragraph DocxDocument::add_paragraph(std::string_view text, std::string_view style_name) {
  return insert_paragraph_before(DocxElement(), text, style_name);
}

Table DocxDocument::add_table(int rows, int columns) { return insert_table_before(DocxElement(), rows, columns); }

Paragraph DocxDocument::insert_paragraph_before(const DocxElement& anchor, std::string_view text,
                                                std::string_view style_name) {
  Paragraph p(this, new_body_block(anchor, "w:p"));
  if (!style_name.empty()) p.set_style(style_name);
  if (!text.empty()) p.add_run(text);
  return p;
}

namespace {

// A plain table: no style, equal columns over `width` twips.
void build_table(pugi::xml_node tbl, int rows, int columns, long long width) {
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
      tc.append_child("w:p");
    }
  }
}

}  // namespace

Table DocxDocument::insert_table_before(const DocxElement& anchor, int rows, int columns) {
  pugi::xml_node tbl = new_body_block(anchor, "w:tbl");
  build_table(tbl, rows, columns, text_width_twips());
  return Table(this, tbl);
}

Table Cell::add_table(int rows, int columns) {
  if (!node_) return {};
  long long width = width_twips().value_or(document_ ? document_->text_width_twips() : 9026);
  pugi::xml_node tbl = node_.append_child("w:tbl");
  build_table(tbl, rows, columns, width);
  node_.append_child("w:p");
  return Table(document_, tbl);
}

void DocxDocument::remove(const DocxElement& element) {
  if (element.document() != this) return;
  remove_node(element.node());
}

void DocxDocument::remove_node(pugi::xml_node node) {
  if (!node || !node.parent()) return;
  Part* part = part_of(node);
  if (!part) return;
  // The root element stays, and what was removed once is not moved again.
  if (std::string_view(node.parent().name()) == DETACHED_NAME || node.parent().type() == pugi::node_document) return;
  if (!part->detached) part->detached = part->xml->append_child(DETACHED_NAME);
  part->detached.append_move(node);
}

long long DocxDocument::text_width_twips() {
  std::vector<Section> all = sections();
  if (!all.empty()) {
    const Section& last = all.back();
    auto width = last.page_width();
    auto left = last.margin("left");
    auto right = last.margin("right");
    if (width && left && right && *width - *left - *right > 0) return *width - *left - *right;
  }
  return 11906 - 2 * 1440;  // A4 with one-inch margins
}

pugi::xml_node DocxDocument::styles_root() {
  if (styles_part_.empty()) return {};
  pugi::xml_document* xml = xml_part(styles_part_);
  return xml ? xml->document_element() : pugi::xml_node();
}

std::vector<std::string> DocxDocument::paragraph_style_names() {
  std::vector<std::string> out;
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string stored = style.child("w:name").attribute("w:val").value();
    if (stored.empty()) stored = style.attribute("w:styleId").value();
    if (!stored.empty()) out.push_back(ui_style_name(stored));
  }
  return out;
}

bool DocxDocument::has_paragraph_style(std::string_view name) { return paragraph_style_id(name).has_value(); }

std::optional<std::string> DocxDocument::paragraph_style_id(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string id = style.attribute("w:styleId").value();
    std::string stored = style.child("w:name").attribute("w:val").value();
    if (stored.empty()) stored = id;
    if (stored == name || ui_style_name(stored) == name) return id;
  }
  return std::nullopt;
}

std::string DocxDocument::paragraph_style_name_for_id(std::string_view style_id) {
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style) || style_id != style.attribute("w:styleId").value()) continue;
    std::string stored = style.child("w:name").attribute("w:val").value();
    return ui_style_name(stored.empty() ? std::string(style_id) : stored);
  }
  return style_id.empty() ? "Normal" : std::string(style_id);
}

std::string DocxDocument::default_paragraph_style_id() {
  for (pugi::xml_node style = styles_root().child("w:style"); style; style = style.next_sibling("w:style")) {
    if (!is_paragraph_style(style)) continue;
    std::string v = ascii_lower(style.attribute("w:default").value());
    if (v == "1" || v == "true" || v == "on") return style.attribute("w:styleId").value();
  }
  return "";
}

// ---------------------------------------------------------------- pictures

std::string DocxDocument::add_relationship(const std::string& source_part, const std::string& type,
                                           const std::string& target_part) {
  const std::string rels_name = relationships_part_name(source_part);
  pugi::xml_document* rels = xml_part(rels_name);
  if (!rels) {
    if (has_part(rels_name)) return "";  // present but unreadable: leave it alone
    Part& part = add_part(rels_name, "");
    part.xml = std::make_unique<pugi::xml_document>();
    pugi::xml_node decl = part.xml->append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    part.xml->append_child("Relationships").append_attribute("xmlns") = RELS_NS;
    rels = part.xml.get();
    ensure_default_content_type("rels", "application/vnd.openxmlformats-package.relationships+xml");
  }
  pugi::xml_node root = rels->document_element();
  long long highest = 0;
  for (pugi::xml_node rel = root.child("Relationship"); rel; rel = rel.next_sibling("Relationship")) {
    std::string_view id = rel.attribute("Id").value();
    if (id.size() > 3 && id.substr(0, 3) == "rId") {
      highest = std::max(highest, std::atoll(std::string(id.substr(3)).c_str()));
    }
  }
  std::string id;
  for (long long n = highest + 1;; ++n) {
    id = "rId" + std::to_string(n);
    bool used = false;
    for (pugi::xml_node rel = root.child("Relationship"); rel; rel = rel.next_sibling("Relationship")) {
      if (id == rel.attribute("Id").value()) used = true;
    }
    if (!used) break;
  }
  const std::string dir = part_directory(source_part);
  std::string target = starts_with(target_part, dir) ? target_part.substr(dir.size()) : "/" + target_part;
  pugi::xml_node rel = root.append_child("Relationship");
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = type.c_str();
  rel.append_attribute("Target") = target.c_str();
  return id;
}

void DocxDocument::ensure_default_content_type(const std::string& extension, const std::string& content_type) {
  pugi::xml_document* types = xml_part(CONTENT_TYPES_PART);
  if (!types) return;
  pugi::xml_node root = types->document_element();
  for (pugi::xml_node d = root.child("Default"); d; d = d.next_sibling("Default")) {
    if (ascii_lower(d.attribute("Extension").value()) == extension) return;
  }
  pugi::xml_node first_override = root.child("Override");
  pugi::xml_node d = first_override ? root.insert_child_before("Default", first_override) : root.append_child("Default");
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = content_type.c_str();
}

long long DocxDocument::next_drawing_id() {
  if (next_drawing_id_ == 0) {
    long long highest = 0;
    std::vector<std::string> names;
    for (const auto& part : parts_) {
      if (starts_with(part->name, "word/") && ends_with(part->name, ".xml")) names.push_back(part->name);
    }
    for (const std::string& name : names) {
      pugi::xml_document* xml = xml_part(name);
      if (!xml) continue;
      std::vector<pugi::xml_node> stack = {*xml};
      while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (ends_with(node.name(), ":docPr") || std::string_view(node.name()) == "docPr") {
          highest = std::max(highest, std::atoll(node.attribute("id").value()));
        }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (is_element(child) || child.type() == pugi::node_document) stack.push_back(child);
        }
      }
    }
    next_drawing_id_ = highest + 1;
  }
  return next_drawing_id_++;
}

std::string DocxDocument::embed_picture(Run& run, const std::string& image_bytes, std::optional<long long> width_emu,
                                        std::optional<long long> height_emu) {
  auto info = inspect_image(image_bytes);
  if (!info) return "kuvan muotoa ei tunnistettu (PNG, JPEG tai GIF)";
  const std::string source_part = part_name_of(run.node());
  if (source_part.empty() || is_detached(run.node())) return "kuvan tekstiajo ei kuulu asiakirjaan";
  long long cx = width_emu.value_or(0);
  long long cy = height_emu.value_or(0);
  if (cx <= 0 && cy <= 0) {
    if (info->width_px <= 0 || info->height_px <= 0) return "kuvan kokoa ei voi päätellä";
    cx = info->width_px * EMU_PER_INCH / 96;
    cy = info->height_px * EMU_PER_INCH / 96;
  } else if (cx <= 0 || cy <= 0) {
    if (info->width_px <= 0 || info->height_px <= 0) return "kuvan kokoa ei voi päätellä";
    if (cx <= 0) cx = round_to_long(static_cast<double>(cy) * info->width_px / info->height_px);
    else cy = round_to_long(static_cast<double>(cx) * info->height_px / info->width_px);
  }

  std::string media;
  for (long long n = 1;; ++n) {
    media = "word/media/image" + std::to_string(n) + "." + info->extension;
    if (!has_part(media)) break;
  }
  const std::string relationship = add_relationship(source_part, REL_TYPE_IMAGE, media);
  if (relationship.empty()) return "kuvan suhdetta ei voi kirjoittaa osaan " + source_part;
  add_part(media, image_bytes);
  ensure_default_content_type(info->extension, info->content_type);

  pugi::xml_node root = run.node().root().first_child();
  while (root && !is_element(root)) root = root.next_sibling();
  if (root && !root.attribute("xmlns:wp")) root.append_attribute("xmlns:wp") = WP_NS;
  if (root && !root.attribute("xmlns:r")) root.append_attribute("xmlns:r") = R_NS;

  const long long id = next_drawing_id();
  const std::string file_name = media.substr(media.rfind('/') + 1);
  const std::string cxs = std::to_string(cx);
  const std::string cys = std::to_string(cy);
  const std::string ids = std::to_string(id);
  const std::string xml =
      "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
      "<wp:extent cx=\"" + cxs + "\" cy=\"" + cys + "\"/>"
      "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
      "<wp:docPr id=\"" + ids + "\" name=\"Picture " + ids + "\"/>"
      "<wp:cNvGraphicFramePr><a:graphicFrameLocks "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>"
      "</wp:cNvGraphicFramePr>"
      "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"" + file_name + "\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"" + relationship + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
      "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cxs + "\" cy=\"" + cys + "\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
      "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
  pugi::xml_parse_result result = run.node().append_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!result) return "kuvan merkintää ei voi kirjoittaa";
  return "";
}

}  // namespace tq
