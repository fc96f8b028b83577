// XML helpers shared by the parts of the DOCX editor: schema-ordered property children,
// attribute access and the detached holding element. Internal to the export library.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace tq::docx_xml {

// Holds nodes removed from a part, so handles to them stay valid.
inline constexpr const char* DETACHED_NAME = "tq-detached";

// Child order of the property elements, as the OOXML schema fixes it. Word
// refuses (or "repairs") a document whose properties come in another order.
using SchemaOrder = std::vector<std::string_view>;

const SchemaOrder& ppr_order();
const SchemaOrder& rpr_order();
const SchemaOrder& tcpr_order();
const SchemaOrder& tblpr_order();

bool is_element(pugi::xml_node node);
pugi::xml_node ordered_child(pugi::xml_node parent, const char* name, const SchemaOrder&);
// A property container (w:pPr, w:rPr, w:tcPr, w:tblPr, w:trPr) is the first child of its element.
pugi::xml_node first_child_container(pugi::xml_node element, const char* name, bool create);
void set_attr(pugi::xml_node node, const char* name, std::string_view value);
void set_attr(pugi::xml_node node, const char* name, long long value);
void remove_attr(pugi::xml_node node, const char* name);
std::optional<double> attr_number(pugi::xml_node node, const char* name);
std::optional<bool> on_off(pugi::xml_node node);
long long round_to_long(double value);
bool is_detached(pugi::xml_node node);

}  // namespace tq::docx_xml
