#include "ingest/text_extraction.hpp"
#include "ingest/zip_reader.hpp"
#include "test_extract_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_zip;

// ---------------------------------------------------------------------------
// DOCX

TEST(ExtractDocx, ParagraphsTablesAndTextBoxes) {
  struct Case {
    const char* label;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"runs join without separators, tabs and breaks add nothing",
       "<w:p><w:r><w:t>Hei</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
       "<w:r><w:t>maail</w:t><w:tab/><w:br/><w:t>ma</w:t></w:r></w:p>"
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
       "<w:r><w:t>Toinen</w:t></w:r></w:p>",
       "Hei maailma\nToinen"},
      {"paragraphs are trimmed and empty ones dropped",
       "<w:p><w:r><w:t xml:space=\"preserve\">  Alku  </w:t></w:r></w:p><w:p/>"
       "<w:p><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p>"
       "<w:p><w:r><w:t>Loppu &amp; &lt;x&gt;</w:t></w:r></w:p>",
       "Alku\nLoppu & <x>"},
      {"a table gives one line per cell paragraph",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Vaatimus</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>Kyllä</w:t></w:r></w:p><w:p><w:r><w:t>Huom.</w:t></w:r></w:p></w:tc></w:tr>"
       "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>Ei</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "Vaatimus\nKyllä\nHuom.\nEi"},
      {"a text box: the outer paragraph holds all its text, the nested one its own line",
       "<w:p><w:r><w:t>Ennen </w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>"
       "<w:p><w:r><w:t>Laatikko</w:t></w:r></w:p><w:p><w:r><w:t>Toka</w:t></w:r></w:p>"
       "</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t> jälkeen</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>Seuraava</w:t></w:r></w:p>",
       "Ennen LaatikkoToka jälkeen\nLaatikko\nToka\nSeuraava"},
      {"deleted text is no w:t",
       "<w:p><w:del><w:r><w:delText>pois</w:delText></w:r></w:del><w:r><w:t>jää</w:t></w:r></w:p>", "jää"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("case.docx");
    testing::write_docx(path, testing::docx_document_xml(c.body));
    EXPECT_EQ(extract_docx_text(path), c.expected) << c.label;
  }
}

TEST(ExtractDocx, NamespaceIsMatchedByWhatTheFileBindsNotByALiteralPrefix) {
  struct Case {
    const char* label;
    std::string xml;
    std::string expected;
  };
  const std::string w = testing::W_NS;
  const std::vector<Case> cases = {
      {"another prefix",
       "<x:document xmlns:x=\"" + w + "\"><x:body><x:p><x:r><x:t>Yksi</x:t></x:r></x:p></x:body></x:document>", "Yksi"},
      {"default namespace", "<document xmlns=\"" + w + "\"><body><p><r><t>Kaksi</t></r></p></body></document>",
       "Kaksi"},
      {"strict namespace",
       "<w:document "
       "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p><w:r><w:t>Kolme</w:t></w:r></w:p></"
       "w:body></w:document>",
       "Kolme"},
      {"w bound to another namespace is not WordprocessingML",
       "<w:document xmlns:w=\"urn:other\" xmlns:q=\"" + w +
           "\"><w:body><w:p><w:t>väärä</w:t></w:p>"
           "<q:p><q:r><q:t>oikea</q:t></q:r></q:p></w:body></w:document>",
       "oikea"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("ns.docx");
    testing::write_docx(path, c.xml);
    EXPECT_EQ(extract_docx_text(path), c.expected) << c.label;
  }
}

TEST(ExtractDocx, UnreadableFilesGiveEmptyText) {
  TempDir dir;
  std::string pdf_as_docx = dir.file("oikeasti-pdf.docx");
  write_file(pdf_as_docx, testing::minimal_pdf({"Hei maailma"}));
  std::string no_document = dir.file("ei-dokumenttia.docx");
  write_zip(no_document, {{"word/styles.xml", "<w:styles/>"}});
  std::string malformed = dir.file("rikki.docx");
  testing::write_docx(
      malformed, "<w:document xmlns:w=\"" + std::string(testing::W_NS) + "\"><w:body><w:p><w:t>kesken</w:t></w:p>");
  std::string truncated = dir.file("katkennut.docx");
  write_file(truncated, testing::read_file(malformed).substr(0, 40));

  for (const auto& path : {pdf_as_docx, no_document, malformed, truncated, dir.file("puuttuu.docx")}) {
    EXPECT_EQ(extract_docx_text(path), "") << path;
    EXPECT_EQ(extract_text(path), "") << path;
  }
}

TEST(ExtractDocx, LargeDocumentReadInPiecesComesOutWhole) {
  // Several megabytes of markup: the part is read and scanned piece by piece,
  // with paragraphs, references and multi-byte letters across every boundary.
  std::string body;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    std::string n = std::to_string(i);
    body +=
        "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Leipteksti\"/></w:pPr>"
        "<w:r><w:rPr><w:lang w:val=\"fi-FI\"/></w:rPr><w:t xml:space=\"preserve\">Kappale " +
        n + " &amp; työ</w:t></w:r><w:r><w:t>ä" + std::string(static_cast<std::size_t>(i % 13), 'x') +
        "</w:t></w:r></w:p>";
    if (!expected.empty()) expected += '\n';
    expected += "Kappale " + n + " & työä" + std::string(static_cast<std::size_t>(i % 13), 'x');
  }
  TempDir dir;
  std::string path = dir.file("iso.docx");
  testing::write_docx(path, testing::docx_document_xml(body));
  EXPECT_EQ(extract_docx_text(path), expected);
}

TEST(ExtractDocx, MemberDeclaringMoreThanTheBoundIsUnreadable) {
  TempDir dir;
  std::string path = dir.file("pommi.docx");
  write_zip(path, {{"word/document.xml", testing::docx_document_xml(testing::docx_paragraph("Hei"))}},
            /*store=*/true);
  ASSERT_EQ(extract_docx_text(path), "Hei");  // the same archive reads fine before the patch

  testing::patch_declared_size(path, "word/document.xml", static_cast<std::uint32_t>(MAX_ZIP_MEMBER_BYTES + 1));
  EXPECT_EQ(extract_docx_text(path), "");
}

// ---------------------------------------------------------------------------
// PPTX

TEST(ExtractPptx, SlidesInNumericOrderAndOnlySlides) {
  TempDir dir;
  std::string path = dir.file("esitys.pptx");
  std::string table_slide =
      std::string("<p:sld xmlns:a=\"") + testing::A_NS + "\" xmlns:p=\"" + testing::P_NS +
      "\"><p:cSld><p:spTree><p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr>"
      "<a:tc><a:txBody><a:p><a:r><a:t>Solu </a:t></a:r><a:r><a:t>A</a:t></a:r></a:p></a:txBody></a:tc>"
      "<a:tc><a:txBody><a:p><a:r><a:t>  </a:t></a:r></a:p><a:p><a:fld><a:t>7</a:t></a:fld></a:p></a:txBody></a:tc>"
      "</a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame></p:spTree></p:cSld></p:sld>";
  write_zip(path, {
                      {"ppt/slides/slide10.xml", testing::pptx_slide_xml({"Kymmenes"})},
                      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
                      {"ppt/slides/slide1.xml", testing::pptx_slide_xml({" Ensimmäinen ", "", "Toinen rivi"})},
                      {"ppt/slideLayouts/slideLayout1.xml", testing::pptx_slide_xml({"Asettelu"})},
                      {"ppt/notesSlides/notesSlide1.xml", testing::pptx_slide_xml({"Muistiinpano"})},
                      {"ppt/slides/slide2.xml", table_slide},
                  });
  EXPECT_EQ(extract_pptx_text(path), "Ensimmäinen\nToinen rivi\nSolu A\n7\nKymmenes");
}

TEST(ExtractPptx, SlidesWithoutNumberSortFirstAndEqualKeysKeepArchiveOrder) {
  TempDir dir;
  std::string path = dir.file("numerot.pptx");
  write_zip(path, {
                      {"ppt/slides/slide3.xml", testing::pptx_slide_xml({"c"})},
                      {"ppt/slides/slide03.xml", testing::pptx_slide_xml({"c0"})},
                      {"ppt/slides/slideX.xml", testing::pptx_slide_xml({"x"})},
                      {"ppt/slides/slide123456789012345678901.xml", testing::pptx_slide_xml({"iso"})},
                      {"ppt/slides/slide20.xml", testing::pptx_slide_xml({"k"})},
                  });
  EXPECT_EQ(extract_pptx_text(path), "x\nc\nc0\nk\niso");
}

TEST(ExtractPptx, OneBrokenSlideEmptiesTheWholeFile) {
  TempDir dir;
  std::string path = dir.file("rikki.pptx");
  write_zip(path,
            {{"ppt/slides/slide1.xml", testing::pptx_slide_xml({"Hyvä"})}, {"ppt/slides/slide2.xml", "<p:sld><a:p>"}});
  EXPECT_EQ(extract_pptx_text(path), "");
}

// ---------------------------------------------------------------------------
// XLSX

TEST(ExtractXlsx, SharedStringsSheetsAndRows) {
  TempDir dir;
  std::string path = dir.file("taulukko.xlsx");
  std::string shared = std::string("<sst xmlns=\"") + testing::S_NS + "\">" +
                       "<si><t>Nimi</t></si>"
                       "<si><r><t>Hin</t></r><r><t>ta</t></r></si>"
                       "<si><t>Työ</t></si>"
                       "<si><t/></si>"
                       "<si><t>Viides</t></si></sst>";
  std::string sheet1 = testing::xlsx_sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>1250.5</v></c><c r=\"C2\" t=\"b\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"B3\"><v></v></c></row>");
  std::string sheet2 = testing::xlsx_sheet_xml(
      "<row r=\"1\"><c t=\"s\"><v>7</v></c><c t=\"s\"><v>x1</v></c><c t=\"s\"><v>-1</v></c>"
      "<c t=\"str\"><f>A1</f><v>kaava</v></c><c t=\"s\"><v>4</v></c></row>");
  write_zip(path, {{"xl/worksheets/sheet2.xml", sheet2},
                   {"xl/sharedStrings.xml", shared},
                   {"xl/worksheets/sheet1.xml", sheet1},
                   {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"}});
  EXPECT_EQ(extract_xlsx_text(path), "Nimi | Hinta\nTyö | 1250.5 | 1\ninline\n\n7 | x1 | -1 | kaava | Viides");
}

// openpyxl (and so pandas) writes every text cell as an inline string and no
// shared-string table at all; those texts are the form's labels.
TEST(ExtractXlsx, InlineStringsReadLikeSharedStrings) {
  TempDir dir;
  std::string path = dir.file("hintalomake.xlsx");
  std::string sheet = testing::xlsx_sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Hinta yhteensä</t></is></c><c r=\"B1\"><v>1200</v></c></row>"
      "<row r=\"2\"><c t=\"inlineStr\"><is><r><t>Päivä</t></r><r><rPr/><t xml:space=\"preserve\">hinta "
      "</t></r></is></c>"
      "<c t=\"inlineStr\"><is><t>950 €</t></is><v>ignored</v></c></row>"
      "<row r=\"3\"><c t=\"inlineStr\"><is/></c><c t=\"inlineStr\"><is><t></t></is></c></row>");
  write_zip(path, {{"xl/worksheets/sheet1.xml", sheet}});
  EXPECT_EQ(extract_xlsx_text(path), "Hinta yhteensä | 1200\nPäivähinta  | 950 €");
}

TEST(ExtractXlsx, SheetOrderAndBlankLines) {
  struct Case {
    const char* label;
    testing::ZipEntries entries;
    std::string expected;
  };
  auto row = [](const std::string& v) { return "<row><c><v>" + v + "</v></c></row>"; };
  const std::vector<Case> cases = {
      {"names sort as plain strings: sheet10 before sheet2",
       {{"xl/worksheets/sheet2.xml", testing::xlsx_sheet_xml(row("kaksi"))},
        {"xl/worksheets/sheet10.xml", testing::xlsx_sheet_xml(row("kymmenen"))},
        {"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml(row("yksi"))}},
       "yksi\n\nkymmenen\n\nkaksi"},
      {"an empty sheet between others adds one more blank line",
       {{"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml(row("a"))},
        {"xl/worksheets/sheet2.xml", testing::xlsx_sheet_xml("")},
        {"xl/worksheets/sheet3.xml", testing::xlsx_sheet_xml(row("b"))}},
       "a\n\n\nb"},
      {"leading empty sheets add nothing; no shared strings needed",
       {{"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml("<row/>")},
        {"xl/worksheets/sheet2.xml", testing::xlsx_sheet_xml(row("  sisältö  "))}},
       "sisältö"},
      {"no sheets", {{"xl/workbook.xml", "<workbook/>"}}, ""},
      {"a malformed sheet empties the file",
       {{"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml(row("a"))}, {"xl/worksheets/sheet2.xml", "<worksheet>"}},
       ""},
      {"malformed shared strings empty the file",
       {{"xl/sharedStrings.xml", "<sst><si>"}, {"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml(row("a"))}},
       ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("case.xlsx");
    write_zip(path, c.entries);
    EXPECT_EQ(extract_xlsx_text(path), c.expected) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Plain text

TEST(ExtractTextFile, EncodingsAndLineEndings) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"UTF-8 stays", "Hyvää päivää\n", "Hyvää päivää\n"},
      {"Windows-1252 byte E4 is read as Latin-1", "P\xE4iv\xE4 \xF6", "Päivä ö"},
      {"one invalid byte makes the whole file Latin-1", "\xC3\xA4 ja \xE4", "Ã¤ ja ä"},
      {"CR LF and lone CR become LF", "a\r\nb\rc\n\r\nd\r", "a\nb\nc\n\nd\n"},
      {"a byte-order mark is kept", "\xEF\xBB\xBFotsikko", "\xEF\xBB\xBFotsikko"},
      {"separators and markup stay", "# Otsikko\nnimi;hinta\n", "# Otsikko\nnimi;hinta\n"},
      {"empty file", "", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("teksti.txt");
    write_file(path, c.bytes);
    EXPECT_EQ(extract_text_file(path), c.expected) << c.label;
  }
  EXPECT_EQ(extract_text_file(dir.file("puuttuu.txt")), "");
  EXPECT_EQ(extract_text_file(dir.path().string()), "");
}

TEST(ExtractText, DispatchesOnTheLowerCasedExtension) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ohje.MD", "Ohje\n"}, {"data.CSV", "Ohje\n"}, {"muistio.Txt", "Ohje\n"},
      {"vanha.doc", ""},     {"ilman_paatetta", ""}, {".txt", ""},
  };
  for (const auto& c : cases) {
    std::string path = dir.file(c.name);
    write_file(path, "Ohje\r\n");
    EXPECT_EQ(extract_text(path), c.expected) << c.name;
  }
  std::string docx = dir.file("Tarjous.DOCX");
  testing::write_docx(docx, testing::docx_document_xml(testing::docx_paragraph("Sisältö")));
  EXPECT_EQ(extract_text(docx), "Sisältö");
  std::string pptx = dir.file("Esitys.PPTX");
  write_zip(pptx, {{"ppt/slides/slide1.xml", testing::pptx_slide_xml({"Dia"})}});
  EXPECT_EQ(extract_text(pptx), "Dia");
  std::string xlsx = dir.file("Hinnat.Xlsx");
  write_zip(xlsx, {{"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml("<row><c><v>12</v></c></row>")}});
  EXPECT_EQ(extract_text(xlsx), "12");
  std::string pdf = dir.file("Liite.PDF");
  write_file(pdf, testing::minimal_pdf({"Hei maailma"}));
  EXPECT_NE(extract_text(pdf).find("Hei maailma"), std::string::npos);
  std::string rtf = dir.file("Kirje.RTF");
  write_file(rtf, "{\\rtf1\\ansi Hyv\\'e4}");
  EXPECT_NE(extract_text(rtf).find("Hyvä"), std::string::npos);
}

// ---------------------------------------------------------------------------
// PDF

class ExtractPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("tarjouspyyntö.pdf");
    write_file(path_, testing::minimal_pdf({"Hei maailma", "", "P\\344iv\\344 kaksi"}));
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(ExtractPdf, InProcessJoinsNonEmptyPagesWithABlankLine) {
  EXPECT_EQ(extract_pdf_text_in_process(path_), "Hei maailma\n\nPäivä kaksi");
}

TEST_F(ExtractPdf, PdftotextOutputIsReturnedWithItsPageBreaks) {
  if (!find_on_path("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  auto text = extract_pdf_text_with_tool(path_);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Hei maailma"), std::string::npos) << *text;
  EXPECT_NE(text->find("Päivä kaksi"), std::string::npos) << *text;
  EXPECT_NE(text->find('\f'), std::string::npos) << "page breaks stay";
  EXPECT_EQ(extract_pdf_text(path_), *text);
}

TEST_F(ExtractPdf, ToolOutputRulesAndFallback) {
  struct Case {
    const char* label;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"line endings normalised, nothing trimmed", "printf ' A\\r\\nB\\rC\\n\\f'", " A\nB\nC\n\f"},
      {"the exit status is not consulted", "printf 'teksti'; exit 3", "teksti"},
      {"empty output falls back to the in-process reader", "exit 0", "Hei maailma\n\nPäivä kaksi"},
      {"output that is not UTF-8 falls back", "printf 'P\\344iv\\344'", "Hei maailma\n\nPäivä kaksi"},
      {"arguments arrive as given: the path and \"-\"", "printf '[%s]' \"$@\"", "[" + path_ + "][-]"},
  };
  for (const auto& c : cases) {
    testing::write_script(dir_.file("pdftotext"), c.script);
    testing::ScopedPath path(dir_.path().string());
    EXPECT_EQ(extract_pdf_text(path_), c.expected) << c.label;
  }
}

TEST_F(ExtractPdf, ToolThatRunsPastItsTimeIsNoOutput) {
  testing::write_script(dir_.file("pdftotext"), "printf 'osittain'; exec sleep 5");
  testing::ScopedPath path(dir_.path().string() + ":/bin:/usr/bin");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(extract_pdf_text_with_tool(path_, std::chrono::milliseconds(300)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ExtractPdf, NoToolOnThePathUsesTheInProcessReader) {
  testing::ScopedPath path(dir_.file("tyhja"));
  EXPECT_FALSE(extract_pdf_text_with_tool(path_).has_value());
  EXPECT_EQ(extract_pdf_text(path_), "Hei maailma\n\nPäivä kaksi");
}

TEST_F(ExtractPdf, NotAPdfGivesEmptyText) {
  std::string fake = dir_.file("vale.pdf");
  write_file(fake, "%PDF-1.4\nei mitään\n");
  std::string docx_as_pdf = dir_.file("docx.pdf");
  testing::write_docx(docx_as_pdf, testing::docx_document_xml(testing::docx_paragraph("x")));
  for (const auto& p : {fake, docx_as_pdf, dir_.file("puuttuu.pdf")}) {
    EXPECT_EQ(extract_pdf_text_in_process(p), "") << p;
    EXPECT_EQ(extract_pdf_text(p), "") << p;
  }
}

// ---------------------------------------------------------------------------
// Source asset and media types

TEST(SourceAsset, KeysInOrderWithTextAndWordCount) {
  TempDir dir;
  std::string path = dir.file("ohje.md");
  write_file(path, "Hankinnan  kohde\r\non\u00A0selvitys ");
  Json asset = build_source_asset("ohje.md", path, "text/markdown");
  std::vector<std::string> keys;
  for (auto it = asset.begin(); it != asset.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "mime", "extracted_text", "word_count"}));
  EXPECT_EQ(asset["name"], "ohje.md");
  EXPECT_EQ(asset["path"], path);
  EXPECT_EQ(asset["mime"], "text/markdown");
  EXPECT_EQ(asset["extracted_text"], "Hankinnan  kohde\non\u00A0selvitys ");
  EXPECT_EQ(asset["word_count"], 4);

  Json missing = build_source_asset("x.pdf", dir.file("x.pdf"), "application/pdf");
  EXPECT_EQ(missing["extracted_text"], "");
  EXPECT_EQ(missing["word_count"], 0);
}

TEST(GuessMimeType, ByExtension) {
  struct Case {
    const char* name;
    const char* mime;
  };
  const Case cases[] = {
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"tarjouspyyntö.pdf", "application/pdf"},
      {"a.txt", "text/plain"},
      {"a.csv", "text/csv"},
      {"ohje.MD", "text/markdown"},
      {"a.rtf", "application/rtf"},
      {"a.exe", "application/octet-stream"},
      {"ilman", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_mime_type(c.name), c.mime) << c.name;
}

}  // namespace
}  // namespace tq
