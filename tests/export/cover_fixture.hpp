// Payloads, brand resources and template covers for the cover tests.
#pragma once

#include "docx_fixture.hpp"
#include "export/cover.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tq::cover_fixture {

using namespace docx_fixture;
namespace fs = std::filesystem;

inline const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Only the procurement title goes on to the needs of the municipalities, so an alt text with those
// words shows that the cover took its title from there and not from "title". It is in capitals,
// with a prefix and a suffix for the cover to strip.
inline Json realistic_payload(const std::string& language = "fi") {
  Json payload = Json::object();
  payload["title"] = "Tarjous: Selvitys kotouttamisen tilasta";
  payload["language"] = language;
  payload["document_meta"] = {
      {"client_name", "Työ- ja elinkeinoministeriö"},
      {"document_date", "15.9.2025"},
      {"valid_until", "15.12.2025"},
      {"procurement_title",
       "TARJOUS: SELVITYS KOTOUTTAMISEN TILASTA JA KEHITTÄMISTARPEISTA KUNNISSA – KELVORA "
       "GROUPIN TOTEUTUSSUUNNITELMA"},
  };
  payload["sections"] = Json::array({{{"title", "1. Tiivistelmä"}, {"content", "Tarjoamme selvityksen."}}});
  return payload;
}

// Resources without brand files, outputs in the temporary directory.
inline CoverAssets bare_assets(const TempDir& dir) {
  // Creates only the resources directory; the outputs directory is left to the code that writes
  // the picture.
  fs::create_directories(dir.file("resources"));
  return {dir.file("resources"), dir.file("outputs")};
}

// A white 40×20 block inside a transparent 100×60 PNG.
inline void write_logo_png(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The block covers x 30 to 69 and y 20 to 39; the rest stays transparent because a new image
  // surface starts cleared.
  cairo_rectangle(cr, 30, 20, 40, 20);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

inline std::string cover_table_xml() {
  return "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"9000\"/></w:tblGrid>"
         "<w:tr><w:trPr><w:cantSplit/><w:trHeight w:val=\"15000\"/></w:trPr>"
         "<w:tc><w:tcPr><w:tcW w:w=\"9000\" w:type=\"dxa\"/></w:tcPr>" +
         p("Tarjouksen otsikko tässä") + p("Asiakkaan nimi") + p("") + "</w:tc></w:tr></w:tbl>";
}

inline pugi::xml_node find_named(pugi::xml_node root, std::string_view name) {
  // Searches the descendants depth first, without the root itself; an empty node comes back when
  // the name is not found.
  return root.find_node([&](pugi::xml_node n) { return std::string_view(n.name()) == name; });
}

// The table cover's cell: the first cell of the document's first table.
inline Cell cover_cell(DocxDocument& doc) { return doc.tables().at(0).rows().at(0).cell_elements().at(0); }

inline std::vector<std::string> run_texts(pugi::xml_node root) {
  std::vector<std::string> out;
  // The expression is relative to root and goes to any depth, so runs inside nested tables count
  // too.
  for (pugi::xpath_node r : root.select_nodes(".//w:r")) out.push_back(tq::Run(nullptr, r.node()).text());
  return out;
}

}  // namespace tq::cover_fixture
