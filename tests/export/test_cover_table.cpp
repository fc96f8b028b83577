/*
 * Checks how an offer cover held in a table is rebuilt, and how the label and value lines for its
 * cells are made and written. The table tests build a small package, run
 * rebuild_offer_cover_legacy on the open document with a JSON payload, and read the nested tables
 * back through the document wrappers. The first one also saves and reopens the file, so that
 * escaping is checked in the stored XML. The value line tests first check the list of lines, then
 * the runs that such a list becomes in a paragraph.
 */
#include "export/cover.hpp"

#include "cover_fixture.hpp"
#include "export/docx_template.hpp"
#include "text/company.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tq {
namespace {

using namespace docx_fixture;
using namespace cover_fixture;

TEST(CoverDocument, TableCoverWithAmpersandAndVeryLongWords) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  // With "SELVITYS " the title is 409 characters long. The cover keeps 140 of them, so 9 + 131
  // characters remain in the check further down.
  std::string long_word(400, 'X');
  Json payload = realistic_payload("sv");
  payload["document_meta"]["client_name"] = "Meri & Maa <Oy>";
  payload["document_meta"]["procurement_title"] = "SELVITYS " + long_word;
  // An empty date has to show as "-", not as a label with nothing under it.
  payload["document_meta"]["valid_until"] = "";
  auto doc = open_body(dir, cover_table_xml() + p("Hinta") + final_sect());
  ASSERT_TRUE(doc);
  rebuild_offer_cover_legacy(*doc, payload, assets);

  Cell cell = cover_cell(*doc);
  Row row = doc->tables().at(0).rows().at(0);
  // The long title makes the cell tall, so the row needs to be free to grow and to break across
  // pages.
  EXPECT_FALSE(find_named(row.properties(false), "w:trHeight"));
  EXPECT_FALSE(find_named(row.properties(false), "w:cantSplit"));
  EXPECT_EQ(std::string(find_named(cell.properties(false), "w:vAlign").attribute("w:val").value()), "top");

  // Company band, main band, confidentiality band; the cell ends with a paragraph.
  std::vector<Table> bands = cell.tables();
  ASSERT_EQ(bands.size(), 3u);
  // The bands are tables inside the cell, and the format requires a paragraph after the last one;
  // Word may report a cell that ends in a table as damaged.
  EXPECT_EQ(std::string(cell.node().last_child().name()), "w:p");
  EXPECT_EQ(bands[0].column_count(), 2u);
  Cell main = bands[1].cell(0, 0);
  Cell confidential = bands[2].cell(0, 0);
  EXPECT_EQ(std::string(find_named(main.properties(false), "w:shd").attribute("w:fill").value()), "EFD1C7");
  EXPECT_EQ(std::string(find_named(confidential.properties(false), "w:shd").attribute("w:fill").value()), "FF6632");
  for (Table band : bands) {
    EXPECT_EQ(std::string(find_named(band.properties(false), "w:top").attribute("w:val").value()), "nil");
  }

  std::vector<Paragraph> main_paragraphs = main.paragraphs();
  // Stops the test here if paragraphs are missing, as the checks below index the vector directly.
  ASSERT_GE(main_paragraphs.size(), 3u);
  EXPECT_EQ(main_paragraphs[0].text(), "kelvoragroup");
  EXPECT_EQ(main_paragraphs[1].text(), "Tarjous");
  EXPECT_EQ(main_paragraphs[1].space_before(), 78.0);
  // The first 140 characters of the title, in sentence case.
  EXPECT_EQ(main_paragraphs[2].text(), "Selvitys " + std::string(131, 'x'));
  EXPECT_EQ(main_paragraphs[2].space_after(), 80.0);
  ASSERT_EQ(main.tables().size(), 1u);
  Table meta = main.tables()[0];
  // A line break inside a paragraph reads back as "\n", so the label and its value compare as one
  // string.
  EXPECT_EQ(meta.cell(0, 0).text(), "Vastaanottaja\nMeri & Maa <Oy>");
  EXPECT_EQ(meta.cell(0, 1).text(), "Päivämäärä\n15.9.2025\n\nVoimassa\n-");
  std::vector<tq::Run> label_runs = meta.cell(0, 0).paragraphs().at(0).runs();
  // Label and value are separate runs because the label is bold and the value is not.
  ASSERT_EQ(label_runs.size(), 2u);
  EXPECT_EQ(label_runs[0].bold(), true);
  EXPECT_EQ(label_runs[1].bold(), false);
  EXPECT_EQ(label_runs[1].color(), "FFFFFF");

  // The address and contact parts come from company_profile(), so a change there needs no change
  // here; the company name and the "Y-tunnus: " label are fixed text.
  std::vector<std::string> company = {
      "Kelvora Group Oy\n" + company_profile().street_address + "\n" + company_profile().postal_code_city,
      company_profile().email + "\n" + company_profile().web_address + "\nY-tunnus: " + company_profile().business_id};
  EXPECT_EQ(bands[0].cell(0, 0).text(), company[0]);
  EXPECT_EQ(bands[0].cell(0, 1).text(), company[1]);
  EXPECT_EQ(bands[0].cell(0, 1).paragraphs().at(0).alignment(), "right");
  EXPECT_TRUE(starts_with(confidential.text(), "SALASSAPIDETTÄVÄ\nTämä tarjous sisältää liikesalaisuuden"));

  // The ampersand survives saving and reopening.
  auto [saved, error] = doc->save(dir.file("out.docx"));
  ASSERT_TRUE(saved) << error;
  // Exactly one level of escaping is expected: a text escaped twice would hold "&amp;amp;" and not
  // match.
  EXPECT_TRUE(contains(read_member(dir.file("out.docx"), "word/document.xml"), "Meri &amp; Maa &lt;Oy&gt;"));
  auto [reopened, open_error] = DocxDocument::open(dir.file("out.docx"));
  ASSERT_TRUE(reopened) << open_error;
  Cell reopened_main = cover_cell(*reopened).tables().at(1).cell(0, 0);
  EXPECT_EQ(reopened_main.tables().at(0).cell(0, 0).text(), "Vastaanottaja\nMeri & Maa <Oy>");
}

TEST(CoverDocument, TableCoverDefaultsLogoAndDegenerateDocuments) {
  TempDir dir;
  CoverAssets assets = bare_assets(dir);
  {
    // Empty meta: the placeholder client and "-" for both dates.
    auto doc = open_body(dir, cover_table_xml() + final_sect(), {}, "empty.docx");
    ASSERT_TRUE(doc);
    rebuild_offer_cover_legacy(*doc, Json::object(), assets);
    Cell main = cover_cell(*doc).tables().at(1).cell(0, 0);
    // Paragraph 2 is the title, after the logo and the heading. Without a title in the payload it
    // falls back to "Tarjous".
    EXPECT_EQ(main.paragraphs().at(2).text(), "Tarjous");
    EXPECT_EQ(main.tables().at(0).cell(0, 0).text(), "Vastaanottaja\n[Tilaaja]");
    EXPECT_EQ(main.tables().at(0).cell(0, 1).text(), "Päivämäärä\n-\n\nVoimassa\n-");
  }
  {
    // The logo file is shown as a picture in place of the text.
    fs::create_directories(assets.resources_dir / "logos");
    write_logo_png((assets.resources_dir / "logos" / "KelvoraGroup-Logo-White.png").string());
    auto doc = open_body(dir, cover_table_xml() + final_sect(), {}, "logo.docx");
    ASSERT_TRUE(doc);
    rebuild_offer_cover_legacy(*doc, realistic_payload(), assets);
    Paragraph logo = cover_cell(*doc).tables().at(1).cell(0, 0).paragraphs().at(0);
    EXPECT_EQ(logo.text(), "");
    pugi::xml_node extent = find_named(logo.node(), "wp:extent");
    ASSERT_TRUE(extent);
    // Drawing sizes are in EMU, 914400 to the inch: 1.5 * 914400 = 1371600.
    EXPECT_EQ(extent.attribute("cx").as_llong(), 1371600);  // 1.5 inches
  }
  {
    // Without a table nothing happens; an empty first row neither.
    auto doc = open_body(dir, p("Hinta") + final_sect(), {}, "none.docx");
    ASSERT_TRUE(doc);
    rebuild_offer_cover_legacy(*doc, realistic_payload(), assets);
    EXPECT_EQ(body_texts(*doc), (std::vector<std::string>{"Hinta"}));
    auto rowless = open_body(dir, "<w:tbl><w:tblPr/><w:tr/></w:tbl>" + p("Hinta"), {}, "rowless.docx");
    ASSERT_TRUE(rowless);
    rebuild_offer_cover_legacy(*rowless, realistic_payload(), assets);
    // The row has no cell to fill, and it must stay childless: neither cells nor properties may be
    // added to it.
    EXPECT_TRUE(rowless->tables().at(0).node().child("w:tr").first_child().empty());
  }
}

TEST(CoverValueLines, LabelThenNonEmptyValueLines) {
  struct Case {
    std::string value;
    std::vector<std::string> texts;
  };
  // The value is split at line breaks, each piece is trimmed, inner whitespace shrinks to one
  // space and blank pieces are dropped. The last value splits into " a ", "", "  b\t c " and "",
  // which leaves "a" and "b c".
  const std::vector<Case> cases = {
      {"", {"Voimassa"}},
      {"15.9.2025", {"Voimassa", "15.9.2025"}},
      {" a \n\n  b\t c \n", {"Voimassa", "a", "b c"}},
  };
  for (const auto& c : cases) {
    std::vector<CoverLine> lines = build_cover_value_lines("Voimassa", c.value);
    std::vector<std::string> texts;
    for (const CoverLine& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, c.texts) << c.value;
    // The label line is there even for an empty value, so lines[0] can be read below.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].font, "Mark Offc Pro Medium");
    EXPECT_TRUE(lines[0].bold);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].font, "Mark Offc Pro");
      EXPECT_FALSE(lines[i].bold);
      EXPECT_EQ(lines[i].color, "FFFFFF");
    }
  }
}

TEST(CoverValueLines, WrittenAsRunsWithBreaksBetween) {
  TempDir dir;
  // The old run is to be replaced, while the paragraph properties with the right alignment must
  // survive.
  auto doc = open_body(dir, "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>old</w:t></w:r></w:p>");
  ASSERT_TRUE(doc);
  Paragraph paragraph = doc->paragraphs().at(0);
  write_lines_to_paragraph(paragraph, build_cover_value_lines("Päivämäärä", "1.2.2025\n3.4.2025"));
  EXPECT_EQ(paragraph.text(), "Päivämäärä\n1.2.2025\n3.4.2025");
  EXPECT_EQ(paragraph.alignment(), "right");
  std::vector<tq::Run> runs = paragraph.runs();
  ASSERT_EQ(runs.size(), 3u);
  // The break belongs to the run that follows it, so three lines have two breaks and the text gets
  // no line break at either end.
  EXPECT_FALSE(runs[0].node().child("w:br"));
  EXPECT_TRUE(runs[1].node().child("w:br"));
  EXPECT_EQ(runs[0].font_name(), "Mark Offc Pro Medium");
  EXPECT_EQ(runs[0].size_pt(), 10.0);
  // An empty list still clears the paragraph: the runs written above go and nothing takes their
  // place.
  write_lines_to_paragraph(paragraph, {});
  EXPECT_TRUE(paragraph.runs().empty());
}

}  // namespace
}  // namespace tq
