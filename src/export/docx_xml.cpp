/*
 * Places WordprocessingML property elements in schema order, reads and writes their attributes,
 * converts units and filters text for XML. docx_ordered_child is the centre: it picks an order
 * table by the parent's name through order_for, compares positions through rank_in and inserts the
 * new child before the first sibling that belongs later. The tables are static locals, built on
 * first use and constant afterwards, so the pointers order_for returns stay valid.
 */
#include "export/docx_xml.hpp"

#include "export/docx_document.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tq {

namespace docx_xml {

// The schema defines the children of w:pPr as a sequence, and Word may reject a file that breaks
// it. The position in this list is the rank that docx_ordered_child compares, so a new name has to
// go in at its schema position, not at the end.
const SchemaOrder& ppr_order() {
  static const SchemaOrder order = {"w:pStyle",
                                    "w:keepNext",
                                    "w:keepLines",
                                    "w:pageBreakBefore",
                                    "w:framePr",
                                    "w:widowControl",
                                    "w:numPr",
                                    "w:suppressLineNumbers",
                                    "w:pBdr",
                                    "w:shd",
                                    "w:tabs",
                                    "w:suppressAutoHyphens",
                                    "w:kinsoku",
                                    "w:wordWrap",
                                    "w:overflowPunct",
                                    "w:topLinePunct",
                                    "w:autoSpaceDE",
                                    "w:autoSpaceDN",
                                    "w:bidi",
                                    "w:adjustRightInd",
                                    "w:snapToGrid",
                                    "w:spacing",
                                    "w:ind",
                                    "w:contextualSpacing",
                                    "w:mirrorIndents",
                                    "w:suppressOverlap",
                                    "w:jc",
                                    "w:textDirection",
                                    "w:textAlignment",
                                    "w:textboxTightWrap",
                                    "w:outlineLvl",
                                    "w:divId",
                                    "w:cnfStyle",
                                    "w:rPr",
                                    "w:sectPr",
                                    "w:pPrChange"};
  return order;
}

// Some names, such as w:shd and w:spacing, also occur in the paragraph list but between other
// neighbours, so the two lists cannot be merged.
const SchemaOrder& rpr_order() {
  static const SchemaOrder order = {"w:rStyle",
                                    "w:rFonts",
                                    "w:b",
                                    "w:bCs",
                                    "w:i",
                                    "w:iCs",
                                    "w:caps",
                                    "w:smallCaps",
                                    "w:strike",
                                    "w:dstrike",
                                    "w:outline",
                                    "w:shadow",
                                    "w:emboss",
                                    "w:imprint",
                                    "w:noProof",
                                    "w:snapToGrid",
                                    "w:vanish",
                                    "w:webHidden",
                                    "w:color",
                                    "w:spacing",
                                    "w:w",
                                    "w:kern",
                                    "w:position",
                                    "w:sz",
                                    "w:szCs",
                                    "w:highlight",
                                    "w:u",
                                    "w:effect",
                                    "w:bdr",
                                    "w:shd",
                                    "w:fitText",
                                    "w:vertAlign",
                                    "w:rtl",
                                    "w:cs",
                                    "w:em",
                                    "w:lang",
                                    "w:eastAsianLayout",
                                    "w:specVanish",
                                    "w:oMath",
                                    "w:rPrChange"};
  return order;
}

// Width, shading and margins have ranks 1, 6 and 8, so they come out in this order whichever is
// set first.
const SchemaOrder& tcpr_order() {
  static const SchemaOrder order = {"w:cnfStyle",  "w:tcW",       "w:gridSpan",  "w:hMerge",  "w:vMerge",
                                    "w:tcBorders", "w:shd",       "w:noWrap",    "w:tcMar",   "w:textDirection",
                                    "w:tcFitText", "w:vAlign",    "w:hideMark",  "w:headers", "w:cellIns",
                                    "w:cellDel",   "w:cellMerge", "w:tcPrChange"};
  return order;
}

// In a w:tblPr that holds w:tblW and w:tblLook, a new w:tblBorders lands between the two.
const SchemaOrder& tblpr_order() {
  static const SchemaOrder order = {"w:tblStyle",
                                    "w:tblpPr",
                                    "w:tblOverlap",
                                    "w:bidiVisual",
                                    "w:tblStyleRowBandSize",
                                    "w:tblStyleColBandSize",
                                    "w:tblW",
                                    "w:jc",
                                    "w:tblCellSpacing",
                                    "w:tblInd",
                                    "w:tblBorders",
                                    "w:shd",
                                    "w:tblLayout",
                                    "w:tblCellMar",
                                    "w:tblLook",
                                    "w:tblCaption",
                                    "w:tblDescription",
                                    "w:tblPrChange"};
  return order;
}

bool is_element(pugi::xml_node node) { return node.type() == pugi::node_element; }

// The order argument has no effect; docx_ordered_child finds the table by the parent's name.
pugi::xml_node ordered_child(pugi::xml_node parent, const char* name, const SchemaOrder&) {
  return docx_ordered_child(parent, name);
}

// A property container (w:pPr, w:rPr, w:tcPr, w:tblPr, w:trPr) is the first child of its element.
pugi::xml_node first_child_container(pugi::xml_node element, const char* name, bool create) {
  if (!element) return {};
  // A container that exists is returned wherever it stands; it is not moved to the front.
  if (pugi::xml_node existing = element.child(name)) return existing;
  if (!create) return {};
  pugi::xml_node first = element.first_child();
  // insert_child_before needs a child to stand before, so an element without children takes the
  // append.
  return first ? element.insert_child_before(name, first) : element.append_child(name);
}

void set_attr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  // The copy supplies the terminating zero that pugixml expects and a string_view need not have.
  attr.set_value(std::string(value).c_str());
}

void set_attr(pugi::xml_node node, const char* name, long long value) { set_attr(node, name, std::to_string(value)); }

void remove_attr(pugi::xml_node node, const char* name) {
  if (node) node.remove_attribute(name);
}

std::optional<double> attr_number(pugi::xml_node node, const char* name) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) return std::nullopt;
  const char* text = attr.value();
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // strtod reads a leading number and ignores the rest, so "12pt" gives 12. Text without a number
  // leaves `end` at the start, and "inf", "nan" or an overflow such as "1e999" fail the finite
  // check.
  if (end == text || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Three answers: nullopt when the element is absent, so that a caller can tell "not set" from
// "off"; true for a bare element; otherwise the value decides. "0", "false" and "off" in any
// letter case mean false, and any other value means true.
std::optional<bool> on_off(pugi::xml_node node) {
  if (!node) return std::nullopt;
  pugi::xml_attribute val = node.attribute("w:val");
  if (!val) return true;
  std::string v = ascii_lower(val.value());
  return !(v == "0" || v == "false" || v == "off");
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The value must be finite and fit a
// long long, or the result is unspecified.
long long round_to_long(double value) { return static_cast<long long>(std::llround(value)); }

// Climbs from the node to the root, the node itself included. The marker name is tested at each
// step, so a node below it counts as detached even when the marker hangs in a document.
bool is_detached(pugi::xml_node node) {
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (std::string_view(n.name()) == DETACHED_NAME) return true;
    if (n.type() == pugi::node_document) return false;
  }
  // Reached by a null node, or when the chain of parents ends without a document.
  return true;
}

}  // namespace docx_xml

using namespace docx_xml;

namespace {

// w:type, w:pgSz and w:pgMar follow one another here, which puts a break type or margins added to
// copied section properties in the right place.
const SchemaOrder& sectpr_order() {
  static const SchemaOrder order = {
      "w:headerReference", "w:footerReference", "w:footnotePr",      "w:endnotePr",   "w:type",          "w:pgSz",
      "w:pgMar",           "w:paperSrc",        "w:pgBorders",       "w:lnNumType",   "w:pgNumType",     "w:cols",
      "w:formProt",        "w:vAlign",          "w:noEndnote",       "w:titlePg",     "w:textDirection", "w:bidi",
      "w:rtlGutter",       "w:docGrid",         "w:printerSettings", "w:sectPrChange"};
  return order;
}

// Shared by table and cell borders, although the two diagonals at the end occur only in cells.
// w:start and w:end are the direction-aware counterparts of w:left and w:right.
const SchemaOrder& borders_order() {
  static const SchemaOrder order = {"w:top", "w:left",    "w:start",   "w:bottom", "w:right",
                                    "w:end", "w:insideH", "w:insideV", "w:tl2br",  "w:tr2bl"};
  return order;
}

const SchemaOrder& margins_order() {
  static const SchemaOrder order = {"w:top", "w:left", "w:start", "w:bottom", "w:right", "w:end"};
  return order;
}

// A null result means that no order is known for this parent, and docx_ordered_child then appends.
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
  // An unknown name gets the list's size, one more than the highest valid rank, so callers can
  // recognise it.
  return it == order.end() ? order.size() : static_cast<std::size_t>(it - order.begin());
}

}  // namespace

pugi::xml_node docx_ordered_child(pugi::xml_node parent, const char* name) {
  if (!parent) return {};
  // An existing child comes back with its attributes and position unchanged, so callers overwrite
  // what they need and cannot create a second one.
  if (pugi::xml_node existing = parent.child(name)) return existing;
  const SchemaOrder* order = order_for(parent.name());
  if (order) {
    const std::size_t rank = rank_in(*order, name);
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (!is_element(child)) continue;
      std::size_t child_rank = rank_in(*order, child.name());
      // With w:pStyle (rank 0) and w:jc (rank 26) present, a new w:keepNext (rank 1) passes the
      // first and goes before the second. Siblings of unknown name are never used as the insertion
      // point, and a new child of unknown name finds no higher rank and is appended.
      if (child_rank < order->size() && child_rank > rank) return parent.insert_child_before(name, child);
    }
  }
  return parent.append_child(name);
}

// At 1440 twips to the inch, 0.39 inches are 561.6 and round to 562.
long long inches_to_twips(double inches) { return round_to_long(inches * TWIPS_PER_INCH); }
long long twips_to_emu(long long twips) { return twips * EMU_PER_TWIP; }

std::string xml_safe_text(std::string_view text) {
  // Broken byte sequences go first, so the decoder below gets well-formed input.
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_drop_invalid(text);
  bool clean = true;
  for (unsigned char c : valid) {
    // XML 1.0 allows only tab, line feed and carriage return below 0x20; even an escaped form of
    // the others is not allowed.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      clean = false;
      break;
    }
  }
  // The byte triples are U+FFFE and U+FFFF in UTF-8, and 0xED leads U+D000 to U+DFFF, which
  // includes the surrogates. This is only a quick filter: Korean text with U+D55C (ED 95 9C) also
  // takes the slow path and comes out unchanged.
  if (clean && valid.find("\xEF\xBF\xBE") == std::string::npos && valid.find("\xEF\xBF\xBF") == std::string::npos &&
      valid.find("\xED") == std::string::npos) {
    return valid;
  }
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    char32_t cp = next_code_point(valid, pos);
    // Forbidden characters are dropped without a substitute, so "a", U+0001, "b" becomes "ab".
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') continue;
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace tq
