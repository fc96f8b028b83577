/*
 * Checks the reading, editing and saving of Word packages through DocxDocument and its paragraph,
 * run, table, cell and section wrappers. Most tests build a small package from a body string with
 * open_body, while two work on the template in the resources directory. The wrappers point at
 * nodes of the XML tree in memory, so an edit through one shows in later reads of the document.
 * Edits reach a file at save(), and the saving tests therefore reopen the file or read its zip
 * members. Failures are expected as returned texts, false values or empty wrappers.
 */
#include "export/docx_document.hpp"

#include "docx_fixture.hpp"
#include "ingest/text_extraction.hpp"
#include "ingest/xml_scan.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace tq {
namespace {

using namespace docx_fixture;

// The round trip test depends on the contents of this template: the [[HINTA_YHTEENSA]] paragraph
// it uses as an anchor, and two tables that come before that paragraph.
const std::string TEMPLATE_PATH = std::string(TQ_DEFAULT_RESOURCES_DIR) + "/Tarjouspohja.docx";

// Makes a real PNG in memory, filled with one colour, so that picture tests need no image file.
// The size matters where a height is worked out from the aspect ratio.
std::string tiny_png(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1.0, 0.4, 0.2);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  // Cairo hands over the PNG in pieces and takes a plain C function, which a lambda can become
  // only without captures. The string therefore travels through the closure pointer, and each call
  // appends to it.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(surface);
  return out;
}

// Well-formed XML 1.0 by the strict scanner of the ingest code (forbidden characters included).
bool well_formed(const std::string& xml) {
  // The scan has to run to the end of the document, as an error may sit in the last element.
  XmlScanner scanner(xml);
  for (;;) {
    XmlScanner::Token token = scanner.next();
    if (token == XmlScanner::Token::Error) return false;
    if (token == XmlScanner::Token::EndOfDocument) return true;
  }
}

// Searches depth first below root, without testing root itself. When nothing matches it returns a
// null node, which tests as false, so callers can use the result directly as a check.
pugi::xml_node find_named(pugi::xml_node root, std::string_view name) {
  return root.find_node([&](pugi::xml_node n) { return std::string_view(n.name()) == name; });
}

// Collects the matches below root in document order. The picture test relies on that order when it
// compares a list of sizes.
std::vector<pugi::xml_node> find_all(pugi::xml_node root, std::string_view name) {
  std::vector<pugi::xml_node> out;
  struct Walker : pugi::xml_tree_walker {
    std::string_view name;
    std::vector<pugi::xml_node>* out;
    bool for_each(pugi::xml_node& node) override {
      if (std::string_view(node.name()) == name) out->push_back(node);
      // Returning false would end the whole traversal, not just skip this node.
      return true;
    }
  } walker;
  walker.name = name;
  walker.out = &out;
  root.traverse(walker);
  return out;
}

TEST(DocxOpen, BadInputGivesFinnishErrorAndNoDocument) {
  TempDir dir;
  struct Case {
    const char* name;
    Members members;  // empty: write `raw` as the file instead
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"missing file", {}, ""},
      {"not a zip", {}, "plain text, not a package"},
      {"no main part", {{"[Content_Types].xml", "<Types/>"}}, ""},
      {"main part not XML", {{"word/document.xml", "<w:document><w:body>"}}, ""},
      {"main part without body", {{"word/document.xml", "<w:document xmlns:w=\"x\"/>"}}, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".docx");
    // With neither members nor raw text no file is written at all, which is the "missing file"
    // case.
    if (!c.members.empty()) {
      write_zip(path, c.members);
    } else if (!c.raw.empty()) {
      // The temporary stream closes at the end of the statement, so the file is complete before it
      // is opened below.
      std::ofstream(path) << c.raw;
    }
    auto [doc, error] = DocxDocument::open(path);
    EXPECT_FALSE(doc) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(DocxWalk, ParagraphTextRunsAndTables) {
  TempDir dir;
  const std::string body =
      "<w:p><w:r><w:t xml:space=\"preserve\">Alku </w:t></w:r>"
      "<w:hyperlink r:id=\"x\"><w:r><w:t>linkki</w:t></w:r></w:hyperlink>"
      "<w:del><w:r><w:delText>poistettu</w:delText></w:r></w:del>"
      "<w:r><w:tab/><w:t>A</w:t><w:br/><w:t>B</w:t><w:br w:type=\"page\"/></w:r></w:p>"
      "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
      "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" +
      p("leveä") +
      "</w:tc>"
      "<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" +
      p("pysty") +
      "</w:tc></w:tr>"
      "<w:tr><w:tc>" +
      p("a") + "</w:tc><w:tc>" + p("b") +
      "</w:tc>"
      "<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>" +
      p("Loppu") + final_sect();
  auto doc = open_body(dir, body);
  ASSERT_TRUE(doc);
  // Text inside a link counts, and a tab and a line break become "\t" and "\n". Deleted text and
  // the page break leave no trace.
  EXPECT_EQ(body_texts(*doc), (std::vector<std::string>{"Alku linkki\tA\nB", "Loppu"}));
  // The three are the opening run, the one inside the link and the last one; the run inside w:del
  // is left out.
  EXPECT_EQ(doc->paragraphs()[0].runs().size(), 3u);
  ASSERT_EQ(doc->tables().size(), 1u);
  Table table = doc->tables()[0];
  // The count follows the grid, not the cells: the first row has two w:tc elements, but one of
  // them spans two columns.
  EXPECT_EQ(table.column_count(), 3u);
  std::vector<Row> rows = table.rows();
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> first, second;
  for (const Cell& cell : rows[0].cells()) first.push_back(cell.text());
  for (const Cell& cell : rows[1].cells()) second.push_back(cell.text());
  // A spanning cell is listed once for each column it covers, so the index in cells() equals the
  // grid column.
  EXPECT_EQ(first, (std::vector<std::string>{"leveä", "leveä", "pysty"}));
  // The continuation stands for the cell above it.
  EXPECT_EQ(second, (std::vector<std::string>{"a", "b", "pysty"}));
  EXPECT_TRUE(table.cell(1, 2).same_element(table.cell(0, 2)));
  // A position outside the table gives an empty cell that tests as false.
  EXPECT_FALSE(table.cell(2, 0));
  // Two paragraphs and a table; the closing section properties are not counted as content.
  EXPECT_EQ(doc->body_elements().size(), 3u);
}

TEST(DocxWalk, SectionsGeometryHeadersAndFooters) {
  TempDir dir;
  PackageOptions options;
  options.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "Ylätunniste")},
                     {"rIdF1", "footer", "footer1.xml", header_xml("ftr", "Alatunniste")}};
  // A section's properties stand at its end: in its last paragraph, or for the final section as
  // the last child of the body. The first w:sectPr here thus describes the page of "Kansi", not
  // the text after it.
  const std::string body =
      p("Kansi") +
      "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
      "<w:pgMar w:top=\"0\" w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/>"
      "</w:sectPr></w:pPr></w:p>" +
      p("Sisältö") +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"rIdF1\"/>"
      "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1418\" w:right=\"1000\" w:bottom=\"1134\" w:left=\"1500\" w:header=\"567\" w:footer=\"567\" "
      "w:gutter=\"0\"/></w:sectPr>";
  auto doc = open_body(dir, body, options);
  ASSERT_TRUE(doc);
  std::vector<Section> sections = doc->sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].page_width(), 12240);
  EXPECT_EQ(sections[0].page_height(), 15840);
  EXPECT_EQ(sections[1].margin("left"), 1500);
  EXPECT_EQ(sections[1].margin("nosuch"), std::nullopt);
  // The width comes from the last section: 11906 - 1500 - 1000 = 9406 twips. The first section,
  // with zero margins, would give 12240.
  EXPECT_EQ(doc->text_width_twips(), 11906 - 1500 - 1000);
  // The first section has no header of its own and nothing before it.
  EXPECT_TRUE(sections[0].header_paragraphs().empty());
  ASSERT_EQ(sections[1].header_paragraphs().size(), 1u);
  EXPECT_EQ(sections[1].header_paragraphs()[0].text(), "Ylätunniste");
  EXPECT_EQ(sections[1].footer_paragraphs()[0].text(), "Alatunniste");
  // A header node can be traced back to the part it lives in, which matters when a relationship
  // has to be added for it.
  EXPECT_EQ(doc->part_name_of(sections[1].header_root()), "word/header1.xml");
}

TEST(DocxWalk, SectionWithoutHeaderTakesThePreviousOne) {
  TempDir dir;
  PackageOptions options;
  options.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "Yhteinen")}};
  const std::string body =
      "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/>"
      "</w:sectPr></w:pPr></w:p>" +
      p("Toinen") + final_sect();
  auto doc = open_body(dir, body, options);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->sections().size(), 2u);
  // A section without its own header reference shows the header of the section before it, so the
  // paragraphs must come from there.
  ASSERT_EQ(doc->sections()[1].header_paragraphs().size(), 1u);
  EXPECT_EQ(doc->sections()[1].header_paragraphs()[0].text(), "Yhteinen");
}

TEST(DocxEdit, PropertiesAreWrittenInSchemaOrder) {
  TempDir dir;
  auto doc = open_body(dir,
                       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
                       "<w:tbl><w:tblPr><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"100\"/>"
                       "</w:tblGrid><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>" +
                           final_sect());
  ASSERT_TRUE(doc);
  Paragraph para = doc->paragraphs()[0];
  // The calls come in another order than the schema's, and w:jc and w:rPr are there already. Each
  // setter must find the right place for its element, as Word can refuse a file with properties
  // out of order.
  para.set_first_line_indent(-10);
  para.set_space_after(4);
  para.set_style("Heading 2");
  EXPECT_EQ(child_names(para.properties()),
            (std::vector<std::string>{"w:pStyle", "w:spacing", "w:ind", "w:jc", "w:rPr"}));

  tq::Run run = para.runs()[0];
  run.set_color("FFFFFF");
  run.set_size_pt(10);
  run.set_bold(true);
  run.set_font_name("Mark Offc Pro", true);
  // Setting false writes a w:i element instead of leaving it out, so that italics inherited from a
  // style are switched off.
  run.set_italic(false);
  EXPECT_EQ(child_names(run.properties()),
            (std::vector<std::string>{"w:rFonts", "w:b", "w:i", "w:color", "w:sz", "w:szCs"}));

  Table table = doc->tables()[0];
  table.set_autofit(false);
  EXPECT_EQ(child_names(table.properties()), (std::vector<std::string>{"w:tblLayout", "w:tblLook"}));
  // This cell has no w:tcPr yet. The first setter has to create it in front of the paragraph,
  // where the schema wants it.
  Cell cell = table.cell(0, 0);
  cell.set_vertical_alignment("top");
  cell.set_width_twips(2000);
  EXPECT_EQ(child_names(cell.properties()), (std::vector<std::string>{"w:tcW", "w:vAlign"}));
  // The column's entry in w:tblGrid follows the cell width, here from 100 to 2000, so that the
  // grid and the cell agree.
  EXPECT_STREQ(table.node().child("w:tblGrid").child("w:gridCol").attribute("w:w").value(), "2000");
  // The cell still starts with its properties.
  EXPECT_STREQ(cell.node().first_child().name(), "w:tcPr");
}

TEST(DocxEdit, SpacingAndIndentsSetAndInherit) {
  TempDir dir;
  auto doc = open_body(dir,
                       "<w:p><w:pPr><w:spacing w:beforeLines=\"100\" w:before=\"100\" w:afterAutospacing=\"1\"/>"
                       "<w:ind w:left=\"720\" w:firstLine=\"360\"/></w:pPr></w:p>" +
                           final_sect());
  ASSERT_TRUE(doc);
  Paragraph para = doc->paragraphs()[0];
  para.set_space_before(18);
  EXPECT_EQ(para.space_before(), 18);
  // The line-based value would outrank the point value.
  EXPECT_FALSE(para.properties().child("w:spacing").attribute("w:beforeLines"));
  // A negative first-line indent is a hanging indent, which the format keeps in an attribute of
  // its own. The old w:firstLine has to go, or the two would contradict each other.
  para.set_first_line_indent(-10);
  EXPECT_EQ(para.first_line_indent(), -10);
  EXPECT_FALSE(para.properties().child("w:ind").attribute("w:firstLine"));
  // nullopt removes the setting, so that the style decides again; zero would be a value of its
  // own. Clearing the space after must also take w:afterAutospacing away, otherwise w:spacing
  // would stay behind.
  para.set_space_before(std::nullopt);
  para.set_space_after(std::nullopt);
  para.set_left_indent(std::nullopt);
  para.set_first_line_indent(std::nullopt);
  EXPECT_EQ(para.space_before(), std::nullopt);
  EXPECT_EQ(para.left_indent(), std::nullopt);
  // Nothing left to say: the empty elements go too.
  EXPECT_TRUE(child_names(para.properties()).empty());
}

TEST(DocxEdit, StylesByShownNameAndDefaultStyle) {
  TempDir dir;
  auto doc = open_body(dir, p("x") + final_sect());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->paragraph_style_names(), (std::vector<std::string>{"Normal", "Heading 2", "List Paragraph"}));
  Paragraph para = doc->paragraphs()[0];
  // The lookup ignores case, but the name read back is the one in the style list.
  EXPECT_TRUE(para.set_style("heading 2"));
  EXPECT_EQ(para.style_name(), "Heading 2");
  // An unknown name is reported with false and the paragraph keeps the style it had.
  EXPECT_FALSE(para.set_style("Body Text"));
  EXPECT_EQ(para.style_name(), "Heading 2");
  EXPECT_TRUE(para.set_style("Normal"));
  // The default style is expressed by having no w:pStyle, so choosing it removes the element.
  EXPECT_FALSE(para.properties().child("w:pStyle"));
  EXPECT_EQ(para.style_name(), "Normal");
}

TEST(DocxEdit, InsertBeforeAnchorsAndAtTheEnd) {
  TempDir dir;
  auto doc =
      open_body(dir, p("A") + "<w:tbl><w:tr><w:tc>" + p("solu") + "</w:tc></w:tr></w:tbl>" + p("B") + final_sect());
  ASSERT_TRUE(doc);
  // Index 1 is "B" because paragraphs() lists the body's own paragraphs and skips the one inside
  // the table.
  Paragraph b = doc->paragraphs()[1];
  doc->insert_paragraph_before(b, "ennen B", "Heading 2");
  Table table = doc->insert_table_before(b, 2, 3);
  doc->add_paragraph("loppuun");
  // An empty anchor means the end of the document, hence this paragraph lands after "loppuun".
  doc->insert_paragraph_before(Paragraph(), "ilman ankkuria");
  // Before an anchor inside a cell too.
  Paragraph in_cell = doc->tables()[0].cell(0, 0).paragraphs()[0];
  doc->insert_paragraph_before(in_cell, "solussa");
  EXPECT_EQ(body_texts(*doc), (std::vector<std::string>{"A", "ennen B", "B", "loppuun", "ilman ankkuria"}));
  EXPECT_EQ(doc->tables()[0].cell(0, 0).text(), "solussa\nsolu");
  // New blocks stay before the final section properties.
  EXPECT_STREQ(doc->body().last_child().name(), "w:sectPr");
  EXPECT_EQ(table.rows().size(), 2u);
  EXPECT_EQ(table.column_count(), 3u);
  EXPECT_FALSE(table.properties().child("w:tblStyle"));
  // New columns share the text width evenly in whole twips: (11906 - 2268) / 3 = 3212, with the
  // remainder dropped.
  EXPECT_EQ(table.cell(1, 2).width_twips(), (11906 - 2 * 1134) / 3);
}

TEST(DocxEdit, MergeCellsOfARow) {
  TempDir dir;
  auto doc = open_body(dir, p("x") + final_sect());
  ASSERT_TRUE(doc);
  Table table = doc->add_table(2, 3);
  table.cell(0, 1).paragraphs()[0].add_run("keski");
  Cell merged = table.cell(0, 0).merge(table.cell(0, 2));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged.grid_span(), 3);
  // The empty paragraphs of the cells merged away add no blank lines around the text.
  EXPECT_EQ(merged.text(), "keski");
  // One w:tc is left in the row, while cells() still reports it for each of the three columns.
  EXPECT_EQ(table.rows()[0].cell_elements().size(), 1u);
  EXPECT_EQ(table.rows()[0].cells().size(), 3u);
  // The merged width is the sum of the three rounded columns, 3 * 3212 = 9636, not the full text
  // width of 9638.
  EXPECT_EQ(merged.width_twips(), 3 * ((11906 - 2 * 1134) / 3));
  // Not in the same row: nothing happens.
  EXPECT_FALSE(table.cell(1, 0).merge(merged));
}

TEST(DocxEdit, RemovedElementsStaySafeToUse) {
  TempDir dir;
  auto doc = open_body(dir, p("pois") + p("jää") + final_sect());
  ASSERT_TRUE(doc);
  Paragraph gone = doc->paragraphs()[0];
  doc->remove(gone);
  // Removing the same paragraph twice must do no harm.
  doc->remove(gone);
  // The wrapper still reaches its node after the removal: it can be read and edited, but it is no
  // longer part of the body and its text is not saved.
  EXPECT_EQ(gone.text(), "pois");
  EXPECT_FALSE(gone.is_body_child());
  gone.add_run("lisää");
  // An anchor that left the document sends the insertion to the end.
  doc->insert_paragraph_before(gone, "loppu");
  EXPECT_EQ(body_texts(*doc), (std::vector<std::string>{"jää", "loppu"}));
  const std::string path = dir.file("out.docx");
  ASSERT_TRUE(doc->save(path).first);
  // The ingest reader parses the saved file on its own, so this does not rest on the wrappers that
  // made the edit.
  EXPECT_EQ(extract_docx_text(path), "jää\nloppu");
}

TEST(DocxSave, UnchangedDocumentKeepsEveryPartByteForByte) {
  TempDir dir;
  auto [doc, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(doc) << error;
  // Reading walks and parses parts but changes nothing.
  for (const Section& section : doc->sections()) section.header_paragraphs();
  doc->paragraph_style_names();
  const std::string path = dir.file("same.docx");
  auto [ok, save_error] = doc->save(path);
  ASSERT_TRUE(ok) << save_error;
  auto original = ZipReader::open(TEMPLATE_PATH);
  auto saved = ZipReader::open(path);
  ASSERT_TRUE(original && saved);
  // The list is compared as a whole, so the order of the members in the package has to stay the
  // same too.
  EXPECT_EQ(saved->names(), original->names());
  for (const std::string& name : original->names()) EXPECT_EQ(saved->read(name), original->read(name)) << name;
}

TEST(DocxSave, RoundTripWithParagraphsTableAndPicture) {
  TempDir dir;
  auto [doc, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(doc) << error;
  Paragraph anchor;
  for (const Paragraph& para : doc->paragraphs()) {
    if (para.text().find("[[HINTA_YHTEENSA]]") != std::string::npos) anchor = para;
  }
  // Without this check a missing marker would go unnoticed here, since an empty anchor sends the
  // insertions to the end of the document.
  ASSERT_TRUE(anchor);
  // Every insertion below goes directly before the same anchor, so the new blocks end up in the
  // order of the calls.
  doc->insert_paragraph_before(anchor, "Uusi luku", "Heading 2");
  doc->insert_paragraph_before(anchor, "Leipäteksti & muuta <tärkeää>");
  Table table = doc->insert_table_before(anchor, 2, 2);
  table.cell(0, 0).paragraphs()[0].add_run("Työpaketti");
  table.cell(1, 1).paragraphs()[0].add_run("950 €");
  Paragraph picture = doc->insert_paragraph_before(anchor);
  const std::string png = tiny_png(4, 3);
  // The picture is 4 by 3 pixels, so a width of 914400 gives a height of 914400 * 3 / 4 = 685800.
  EXPECT_EQ(picture.add_run().add_picture_data(png, 914400), "");  // height from the aspect ratio
  Paragraph second = doc->insert_paragraph_before(anchor);
  EXPECT_EQ(second.add_run().add_picture_data(png, 7560310, 10692130), "");

  const std::string path = dir.file("round.docx");
  auto [ok, save_error] = doc->save(path);
  ASSERT_TRUE(ok) << save_error;

  auto [back, back_error] = DocxDocument::open(path);
  ASSERT_TRUE(back) << back_error;
  std::vector<std::string> texts = body_texts(*back);
  auto at = std::find(texts.begin(), texts.end(), "Uusi luku");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(*(at + 1), "Leipäteksti & muuta <tärkeää>");
  // body_texts and paragraphs() run in step, so the position of the text is also the index of its
  // paragraph.
  Paragraph heading = back->paragraphs()[static_cast<std::size_t>(at - texts.begin())];
  EXPECT_EQ(heading.style_name(), "Heading 2");
  ASSERT_EQ(back->tables().size(), 3u);  // cover, sample requirements, new
  Table new_table = back->tables()[2];
  EXPECT_EQ(new_table.cell(0, 0).text(), "Työpaketti");
  EXPECT_EQ(new_table.cell(1, 1).text(), "950 €");

  // Pictures: extents, unique drawing ids, media parts, relationships and content type.
  std::vector<std::pair<long long, long long>> extents;
  std::set<std::string> ids;
  for (pugi::xml_node inline_node : find_all(back->body(), "wp:inline")) {
    pugi::xml_node extent = inline_node.child("wp:extent");
    extents.emplace_back(extent.attribute("cx").as_llong(), extent.attribute("cy").as_llong());
    ids.insert(inline_node.child("wp:docPr").attribute("id").value());
    std::string rel = find_named(inline_node, "a:blip").attribute("r:embed").value();
    // The id in r:embed has a meaning only within the part that holds it, so it is resolved
    // against the main part.
    std::string media = back->related_part_name(back->main_part_name(), rel);
    // The media part must hold the same bytes that were given, without any new encoding.
    EXPECT_EQ(read_member(path, media), png) << media;
  }
  EXPECT_EQ(extents, (std::vector<std::pair<long long, long long>>{{914400, 685800}, {7560310, 10692130}}));
  // The set drops duplicates, so two entries for two pictures prove that the ids differ.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(read_member(path, "[Content_Types].xml").find("Extension=\"png\""), std::string::npos);

  // Untouched parts are byte-identical; the main part is well-formed XML.
  for (const char* name : {"word/styles.xml", "word/settings.xml", "word/fontTable.xml", "word/header1.xml",
                           "word/footer1.xml", "docProps/core.xml", "docProps/app.xml", "_rels/.rels"}) {
    EXPECT_EQ(read_member(path, name), read_member(TEMPLATE_PATH, name)) << name;
  }
  EXPECT_TRUE(well_formed(read_member(path, "word/document.xml")));
  EXPECT_TRUE(well_formed(read_member(path, "word/_rels/document.xml.rels")));
  EXPECT_NE(extract_docx_text(path).find("Leipäteksti & muuta <tärkeää>"), std::string::npos);
}

TEST(DocxSave, PictureInAHeaderGetsTheHeadersOwnRelationship) {
  TempDir dir;
  PackageOptions options;
  options.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "Logo")}};
  auto doc =
      open_body(dir, p("x") + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/></w:sectPr>", options);
  ASSERT_TRUE(doc);
  Paragraph header = doc->sections()[0].header_paragraphs()[0];
  // Relationship ids are looked up in the rels file of the part that uses them, so a picture in
  // the header needs its entry in header1.xml.rels; one in document.xml.rels would not be found.
  EXPECT_EQ(header.add_run().add_picture_data(tiny_png(2, 2), 100, 100), "");
  // Media names and drawing ids are counted over the whole package, not for each part: the header
  // picture, added first, gets 1 and this one gets 2.
  EXPECT_EQ(doc->paragraphs()[0].add_run().add_picture_data(tiny_png(2, 2), 100, 100), "");
  const std::string path = dir.file("header.docx");
  ASSERT_TRUE(doc->save(path).first);
  const std::string rels = read_member(path, "word/_rels/header1.xml.rels");
  EXPECT_NE(rels.find("media/image1.png"), std::string::npos);
  EXPECT_NE(read_member(path, "word/_rels/document.xml.rels").find("media/image2.png"), std::string::npos);
  EXPECT_NE(read_member(path, "word/header1.xml").find("wp:docPr id=\"1\""), std::string::npos);
  EXPECT_NE(read_member(path, "word/document.xml").find("wp:docPr id=\"2\""), std::string::npos);
}

TEST(DocxSave, PictureErrorsAreTextsNotExceptions) {
  TempDir dir;
  auto doc = open_body(dir, p("x") + final_sect());
  ASSERT_TRUE(doc);
  tq::Run run = doc->paragraphs()[0].add_run();
  EXPECT_FALSE(run.add_picture_data("not an image").empty());
  EXPECT_FALSE(run.add_picture(dir.file("missing.png")).empty());
  // A run that belongs to no document has nowhere to store a picture and must answer with an error
  // text.
  EXPECT_FALSE(tq::Run().add_picture_data(tiny_png(1, 1)).empty());
  // A failed call must not leave a half-made drawing in the run.
  EXPECT_FALSE(find_named(doc->body(), "w:drawing"));
}

TEST(DocxSave, SaveToAnUnwritablePlaceFails) {
  TempDir dir;
  auto doc = open_body(dir, p("x") + final_sect());
  ASSERT_TRUE(doc);
  // The parent directories do not exist, and save() is expected to report that instead of creating
  // them.
  auto [ok, error] = doc->save(dir.file("no/such/dir/out.docx"));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
}

TEST(DocxText, SpecialAndControlCharactersAreWrittenAsValidXml) {
  TempDir dir;
  struct Case {
    std::string input;
    std::string expected;  // text read back
  };
  // A very long text must come back whole, without being cut or split.
  const std::string long_word(200000, 'x');
  // Characters that XML 1.0 forbids are dropped even when escaped forms exist: control codes,
  // U+FFFE and U+FFFF. Tab, line break and 0x7F are allowed and stay, and "\r\n" becomes one "\n".
  // Of broken UTF-8 only the bad bytes go: 0xC3 opens a pair that "(" cannot complete, so 0xC3 is
  // removed and "(" kept. Strings with a null byte need their length given, as the constructor
  // would otherwise stop there.
  const std::vector<Case> cases = {
      {"Tom & Jerry <b>\"lainaus\"</b> 'heittomerkki'", "Tom & Jerry <b>\"lainaus\"</b> 'heittomerkki'"},
      {std::string("a\x01"
                   "b\x0B"
                   "c\x1F"
                   "d\x7F"
                   "e",
                   9),
       "abcd\x7F"
       "e"},
      {std::string("nolla\0merkki", 12), "nollamerkki"},
      {"ei\xEF\xBF\xBEmerkkiä\xEF\xBF\xBF", "eimerkkiä"},
      {"rikki\xC3(utf8\xFF", "rikki(utf8"},
      {"sarkain\tja\nrivinvaihto\r\nloppu", "sarkain\tja\nrivinvaihto\nloppu"},
      {"  reunat  ", "  reunat  "},
      {long_word, long_word},
      {"emoji 😀 ja ä", "emoji 😀 ja ä"},
  };
  // The body starts without paragraphs, so paragraph i later belongs to case i.
  auto doc = open_body(dir, final_sect());
  ASSERT_TRUE(doc);
  for (const auto& c : cases) doc->add_paragraph(c.input);
  // Attribute values need the same filtering as text. The new run is empty, so the expected text
  // of the first case does not change.
  doc->paragraphs()[0].add_run().set_color(std::string("FF\x01", 3));
  const std::string path = dir.file("special.docx");
  ASSERT_TRUE(doc->save(path).first);
  const std::string xml = read_member(path, "word/document.xml");
  EXPECT_TRUE(well_formed(xml));
  auto [back, error] = DocxDocument::open(path);
  ASSERT_TRUE(back) << error;
  std::vector<std::string> texts = body_texts(*back);
  // One paragraph is expected for each input: line breaks inside a text become breaks within the
  // paragraph, not new paragraphs.
  ASSERT_EQ(texts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(texts[i], cases[i].expected) << i;
}

}  // namespace
}  // namespace tq
