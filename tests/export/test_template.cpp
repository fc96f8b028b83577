/*
 * Checks the operations that turn a Word template into an offer: finding placeholders, styles and
 * paragraphs, replacing texts, removing leftovers, and inserting breaks and tables. Two kinds of
 * input are used. The shipped template is tested against the layout the export depends on and
 * against its unpacked source, while small packages built in a temporary directory isolate one
 * rule at a time. Tests that change the body usually compare its shape afterwards, a list of texts
 * and markers in document order, so one expectation shows both what was removed and what had to
 * stay.
 */
#include "export/docx_template.hpp"

#include "docx_fixture.hpp"
#include "export/typography.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tq {
namespace {

using namespace docx_fixture;

// Must stay above the template path, which is built from it: objects at this level are initialised
// in the order they are written.
const std::string RESOURCES = TQ_DEFAULT_RESOURCES_DIR;
const std::string TEMPLATE_PATH = RESOURCES + "/Tarjouspohja.docx";

// The order matters, because lists of missing placeholders are compared as vectors and this one is
// the expected result when nothing can be read.
const std::vector<std::string> ALL_PLACEHOLDERS = {"[[HINTA_YHTEENSA]]", "[[HINNOITTELURAKENNE]]",
                                                   "[[KAUPALLISET_EHDOT]]"};

// Builds one paragraph with a run for each piece, the way Word often stores text that reads as
// one. The pieces go into the XML as they are, so they must already be escaped, and should not
// begin or end with a space, because the text elements do not ask for spaces to be preserved.
std::string split_runs(const std::vector<std::string>& pieces, const std::string& run_properties = "") {
  std::string out = "<w:p>";
  for (const std::string& piece : pieces) out += "<w:r>" + run_properties + "<w:t>" + piece + "</w:t></w:r>";
  return out + "</w:p>";
}

// --------------------------------------------------------------- placeholder check

TEST(TemplatePlaceholders, FoundInTheMainPartEvenWhenSplitOverRuns) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;  // empty: no file at all
    PackageOptions options;
    std::vector<std::string> missing;
  };
  // The third placeholder exists only in this header, so the case using it proves that headers are
  // not searched.
  PackageOptions in_header;
  in_header.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "[[KAUPALLISET_EHDOT]]")}};
  // Runs are joined within a paragraph before searching, so "[[HINTA", "_YHTEEN" and "SA]]" count
  // as the total. Paragraphs are not joined, so the same text cut by a paragraph border is
  // missing. Table cells count as part of the body.
  const std::vector<Case> cases = {
      {"all present", p("[[HINTA_YHTEENSA]]") + p("[[HINNOITTELURAKENNE]]") + p("[[KAUPALLISET_EHDOT]]"), {}, {}},
      {"total split over three runs",
       split_runs({"[[HINTA", "_YHTEEN", "SA]]"}) + p("[[HINNOITTELURAKENNE]] ja [[KAUPALLISET_EHDOT]]"),
       {},
       {}},
      {"inside a table cell",
       "<w:tbl><w:tr><w:tc>" + p("[[HINTA_YHTEENSA]]") + "</w:tc></w:tr></w:tbl>" + p("[[HINNOITTELURAKENNE]]") +
           p("[[KAUPALLISET_EHDOT]]"),
       {},
       {}},
      {"breakdown missing", p("[[HINTA_YHTEENSA]]") + p("[[KAUPALLISET_EHDOT]]"), {}, {"[[HINNOITTELURAKENNE]]"}},
      {"split over two paragraphs does not count",
       p("[[HINTA_") + p("YHTEENSA]]") + p("[[HINNOITTELURAKENNE]]") + p("[[KAUPALLISET_EHDOT]]"),
       {},
       {"[[HINTA_YHTEENSA]]"}},
      {"only in a header", p("[[HINTA_YHTEENSA]]") + p("[[HINNOITTELURAKENNE]]"), in_header, {"[[KAUPALLISET_EHDOT]]"}},
      {"missing file", "", {}, ALL_PLACEHOLDERS},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".docx");
    // With an empty body nothing is written, and the check gets a path that does not exist.
    if (!c.body.empty()) write_zip(path, docx_members(c.body, c.options));
    auto [ok, missing] = template_has_required_placeholders(path);
    // The flag and the list must agree: true exactly when nothing is missing.
    EXPECT_EQ(ok, c.missing.empty()) << c.name;
    EXPECT_EQ(missing, c.missing) << c.name;
  }
  const std::string not_docx = dir.file("plain.docx");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // check reads it. The file contains all the placeholders but is no zip package, hence all of
  // them are reported.
  std::ofstream(not_docx) << "[[HINTA_YHTEENSA]] [[HINNOITTELURAKENNE]] [[KAUPALLISET_EHDOT]]";
  EXPECT_EQ(template_has_required_placeholders(not_docx).second, ALL_PLACEHOLDERS);
}

// --------------------------------------------------------------- the shipped template

std::vector<std::string> normalized_body_texts(DocxDocument& doc) {
  // Empty paragraphs keep their place in the list and tables are not counted, so an index here
  // equals the index in doc.paragraphs().
  std::vector<std::string> out;
  for (const Paragraph& para : doc.paragraphs()) out.push_back(normalize_whitespace(para.text()));
  return out;
}

// Returns the first match, or -1 when there is none. The result is signed so that a missing text
// sorts before every real position.
long long index_of(const std::vector<std::string>& texts, const std::function<bool(const std::string&)>& pred) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (pred(texts[i])) return static_cast<long long>(i);
  }
  return -1;
}

TEST(ShippedTemplate, MeetsTheTemplateContract) {
  // Nothing below makes sense for a template without its placeholders, so the test ends here if
  // one is missing.
  ASSERT_TRUE(template_has_required_placeholders(TEMPLATE_PATH).first);
  auto [doc, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(doc) << error;

  // Cover table first, then the cover page ends with a section break.
  std::vector<DocxElement> blocks = doc->body_elements();
  // The two blocks read below must exist before they are indexed.
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_STREQ(blocks[0].node().name(), "w:tbl");
  Paragraph after_cover(doc.get(), blocks[1].node());
  // Section properties inside a paragraph end the section at that paragraph, which is what
  // separates the cover from the pages after it.
  EXPECT_TRUE(after_cover.properties(false).child("w:sectPr"));
  EXPECT_TRUE(is_empty_paragraph(after_cover) == false && paragraph_has_special_break(after_cover));

  // A4 pages in every section; the tables of the export fit the last section's text width.
  for (const Section& section : doc->sections()) {
    // A4 in twips, 210 by 297 mm.
    EXPECT_EQ(section.page_width(), 11906);
    EXPECT_EQ(section.page_height(), 16838);
  }
  // Two columns of 2.8 and 3.8 inches make 6.6 inches, or 9504 twips, which the text area must
  // hold.
  EXPECT_GE(doc->text_width_twips(), inches_to_twips(2.8 + 3.8));

  const std::vector<std::string> texts = normalized_body_texts(*doc);
  // Returns a predicate that keeps only the pointer, which is fine for string literals because
  // they live as long as the program.
  auto equals_ci = [](const char* wanted) {
    return [wanted](const std::string& t) { return to_lower(t) == to_lower(wanted); };
  };
  const long long summary = index_of(texts, equals_ci("tarjouksen yhteenveto"));
  const long long toc = index_of(texts, equals_ci("Tarjouksen sisältö"));
  const long long intro = index_of(texts, equals_ci("tarjouksemme"));
  const long long signoff =
      index_of(texts, [](const std::string& t) { return starts_with(to_lower(t), "yhteistyöterveisin"); });
  const long long sample = index_of(texts, [](const std::string& t) { return starts_with(to_lower(t), "1 otsikko"); });
  // Accepts either form of the anchor and takes the first one. The check further down then
  // requires the placeholder, so a paragraph reading just "Hinta" placed before it would fail the
  // test.
  const long long anchor = index_of(
      texts, [](const std::string& t) { return t == "Hinta" || t.find("[[HINTA_YHTEENSA]]") != std::string::npos; });
  // Front matter starts with the summary heading; the order of the whole contract holds.
  EXPECT_EQ(summary, 1);
  // With the summary known to be at 1, this chain also proves that every other text was found: a
  // missing one is -1 and breaks its comparison.
  EXPECT_LT(summary, toc);
  EXPECT_LT(toc, intro);
  EXPECT_LT(intro, signoff);
  EXPECT_LT(signoff, sample);
  EXPECT_LT(sample, anchor);
  // At least one paragraph between the introduction heading and the sign-off must hold text; empty
  // ones alone would not do.
  bool intro_copy = false;
  for (long long i = intro + 1; i < signoff; ++i) intro_copy = intro_copy || !texts[i].empty();
  EXPECT_TRUE(intro_copy);
  // Nothing named exactly "Hinta" would take the anchor's place, and the anchor is the placeholder itself.
  EXPECT_EQ(texts[anchor], "[[HINTA_YHTEENSA]]");

  // The replaced texts are where replace_text_everywhere reaches them.
  std::string all;
  // This walk also reaches table cells, headers and footers, which the body texts above leave out.
  // The line break after each paragraph keeps a text from being matched across two of them.
  for (const Paragraph& para : iter_document_paragraphs(*doc)) all += normalize_whitespace(para.text()) + "\n";
  for (const char* text :
       {"Tarjouksen otsikko tässä", "Asiakkaan nimi", "15.5.2020", "15.8.2020", "nimi, puhelin email"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }

  // Styles the export asks for.
  EXPECT_EQ(get_style_name(*doc, {"Normal", "Body Text", "Body Text (Body Styles)"}, "Normal"), "Normal");
  // The list mirrors a real lookup with several spellings, and the template must satisfy the
  // first.
  EXPECT_EQ(
      get_style_name(*doc, {"Heading 2", "Level 2 Headings (Headings)", "heading 2", "Otsikko 2", "Normal"}, "Normal"),
      "Heading 2");
  EXPECT_TRUE(doc->has_paragraph_style("List Paragraph"));
  EXPECT_TRUE(doc->has_paragraph_style("Body Text"));
}

// Reads the raw XML instead of using the document classes, because the rule concerns how the text
// is divided into elements, and that is lost once a paragraph is read as one string.
TEST(ShippedTemplate, CoverDateLabelsAreAloneAndFollowedByThreeTextElements) {
  const std::string xml = read_member(TEMPLATE_PATH, "word/document.xml");
  pugi::xml_document dom;
  ASSERT_TRUE(dom.load_string(xml.c_str()));
  std::vector<pugi::xml_node> texts;
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node>* out;
    bool for_each(pugi::xml_node& node) override {
      // Nodes are visited in document order, so neighbours in the list are consecutive text
      // elements even when they belong to different runs or paragraphs.
      if (std::string_view(node.name()) == "w:t") out->push_back(node);
      // Returning false would end the traversal at this node.
      return true;
    }
  } walker;
  walker.out = &texts;
  dom.traverse(walker);
  for (const std::string label : {"Päivämäärä:", "Voimassa:"}) {
    bool found = false;
    // The bound leaves room for the three elements read after the label.
    for (std::size_t i = 0; i + 3 < texts.size(); ++i) {
      // The label must fill its element completely and the element must have no attribute, not
      // even the one that preserves spaces.
      if (label != texts[i].text().get() || texts[i].first_attribute()) continue;
      found = true;
      std::string date;
      // The date is spread over exactly the next three elements, and only joined together do they
      // give a sample date.
      for (std::size_t k = 1; k <= 3; ++k) {
        EXPECT_FALSE(texts[i + k].first_attribute()) << label;
        date += texts[i + k].text().get();
      }
      // Either date is accepted after either label; which belongs to which is not tested here.
      EXPECT_TRUE(date == "15.5.2020" || date == "15.8.2020") << date;
    }
    EXPECT_TRUE(found) << label;
  }
}

// The committed package is the build of its readable source (scripts/build-template).
TEST(ShippedTemplate, PackageMatchesItsSource) {
  const std::filesystem::path source = RESOURCES + "/template-src/Tarjouspohja";
  auto zip = ZipReader::open(TEMPLATE_PATH);
  ASSERT_TRUE(zip);
  std::set<std::string> source_names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    // Directories have no entry of their own in the comparison; they show only as part of the file
    // names.
    if (!entry.is_regular_file()) continue;
    // The generic form uses forward slashes on every platform, as the member names in the package
    // do.
    const std::string name = std::filesystem::relative(entry.path(), source).generic_string();
    source_names.insert(name);
    // Binary mode keeps line ends as they are, since the comparison is byte for byte.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(zip->read(name), bytes.str()) << name << ": run scripts/build-template";
  }
  // The loop finds source files that are absent from the package or differ; comparing the sets
  // also catches members of the package that have no source.
  EXPECT_EQ(std::set<std::string>(zip->names().begin(), zip->names().end()), source_names);
  // The sets above lose the order, so the position of the content types part is checked
  // separately.
  EXPECT_EQ(zip->names().front(), "[Content_Types].xml");
}

// --------------------------------------------------------------- lookup

TEST(TemplateLookup, StyleNameFallsBackToNormal) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string styles;
    std::vector<std::string> candidates;
    std::string fallback;
    std::string expected;
  };
  // A style sheet with one paragraph style, "Otsikko 2", and a character style that happens to be
  // called "Body Text". It has no "Normal".
  const std::string only_heading = std::string("<w:styles xmlns:w=\"") + W_NS +
                                   "\"><w:style w:type=\"paragraph\" w:styleId=\"H\"><w:name w:val=\"Otsikko 2\"/>"
                                   "</w:style><w:style w:type=\"character\" w:styleId=\"C\">"
                                   "<w:name w:val=\"Body Text\"/></w:style></w:styles>";
  // The order of the candidates decides, not the order in the style sheet. The given fallback
  // applies when no candidate is a paragraph style of the document. "Normal" is also the answer
  // when the sheet does not define it, and without a styles part it is returned even though the
  // caller's fallback was "Body Text".
  const std::vector<Case> cases = {
      {"first existing candidate", default_styles(), {"Body Text", "Heading 2", "Normal"}, "Normal", "Heading 2"},
      {"stored \"heading 2\" is found by its shown name", default_styles(), {"Heading 2"}, "Normal", "Heading 2"},
      {"fallback when no candidate exists", default_styles(), {"Body Text"}, "List Paragraph", "List Paragraph"},
      {"neither Body Text nor Normal", only_heading, {"Normal", "Body Text"}, "Normal", "Normal"},
      {"character styles do not count", only_heading, {"Body Text", "Otsikko 2"}, "Normal", "Otsikko 2"},
      {"no styles part", "", {"Heading 2"}, "Body Text", "Normal"},
  };
  for (const auto& c : cases) {
    PackageOptions options;
    options.styles = c.styles;
    auto doc = open_body(dir, p("x"), options, std::string(c.name) + ".docx");
    ASSERT_TRUE(doc);
    EXPECT_EQ(get_style_name(*doc, c.candidates, c.fallback), c.expected) << c.name;
  }
}

TEST(TemplateLookup, IterationOrderCoversBodyCellsHeadersAndFooters) {
  TempDir dir;
  PackageOptions options;
  options.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "ylä")},
                     {"rIdF1", "footer", "footer1.xml", header_xml("ftr", "ala")}};
  // The first row has a single cell spanning two columns, the second has two cells, and the first
  // of those holds a table between its two paragraphs. A body paragraph follows the table, so the
  // result shows whether cells are visited in place or afterwards.
  const std::string body = p("b1") + "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + p("yhdistetty") +
                           "</w:tc></w:tr>"
                           "<w:tr><w:tc>" +
                           p("c1") + "<w:tbl><w:tr><w:tc>" + p("sisäkkäinen") + "</w:tc></w:tr></w:tbl>" + p("c1b") +
                           "</w:tc><w:tc>" + p("c2") + "</w:tc></w:tr></w:tbl>" + p("b2") +
                           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/>"
                           "<w:footerReference w:type=\"default\" r:id=\"rIdF1\"/></w:sectPr>";
  auto doc = open_body(dir, body, options);
  ASSERT_TRUE(doc);
  std::vector<std::string> texts;
  for (const Paragraph& para : iter_document_paragraphs(*doc)) texts.push_back(para.text());
  // All body paragraphs come first, so "b2" precedes the cells. The spanning cell appears once for
  // each column it covers, the nested table is not entered, and the header and footer come last.
  // Code that changes paragraphs during this walk must therefore tolerate seeing the same one
  // twice.
  EXPECT_EQ(texts, (std::vector<std::string>{"b1", "b2", "yhdistetty", "yhdistetty", "c1", "c1b", "c2", "ylä", "ala"}));
}

TEST(TemplateLookup, FindEarliestAndIndex) {
  TempDir dir;
  auto doc =
      open_body(dir, p("Johdanto") + p("  Tarjouksemme  ") + p("Tarjouksen sisältö") + p("Hinta") + final_sect());
  ASSERT_TRUE(doc);
  Paragraph hinta = find_body_paragraph(*doc, [](const std::string& t) { return t == "Hinta"; });
  ASSERT_TRUE(hinta);
  EXPECT_FALSE(find_body_paragraph(*doc, [](const std::string& t) { return t == "Puuttuu"; }));
  // Normalised text is what the predicate sees.
  EXPECT_TRUE(find_body_paragraph(*doc, [](const std::string& t) { return t == "Tarjouksemme"; }));
  // The order of the predicates does not matter, only the position in the document: the first
  // predicate matches the paragraph at index 2, the second the one at index 1, and the latter
  // wins. A predicate that matches nothing does not spoil the search.
  Paragraph earliest =
      earliest_body_paragraph(*doc, {[](const std::string& t) { return t == "Tarjouksen sisältö"; },
                                     [](const std::string& t) { return to_lower(t) == "tarjouksemme"; },
                                     [](const std::string& t) { return t == "Ei ole"; }});
  ASSERT_TRUE(earliest);
  EXPECT_EQ(normalize_whitespace(earliest.text()), "Tarjouksemme");
  EXPECT_FALSE(earliest_body_paragraph(*doc, {[](const std::string& t) { return t == "Ei ole"; }}));
  // Without predicates there is no match either, so the result is a null paragraph.
  EXPECT_FALSE(earliest_body_paragraph(*doc, {}));
  std::vector<Paragraph> all = doc->paragraphs();
  // Both handles refer to the same node although they were fetched separately, so the position is
  // found by identity. A null paragraph, or one that is not in the list, gives -1.
  EXPECT_EQ(find_paragraph_index(all, hinta), 3);
  EXPECT_EQ(find_paragraph_index(all, Paragraph()), -1);
  EXPECT_EQ(find_paragraph_index({all[0]}, hinta), -1);
}

// --------------------------------------------------------------- replacements

TEST(TemplateReplace, ReplacesAcrossRunsOnceAndKeepsParagraphProperties) {
  TempDir dir;
  PackageOptions options;
  options.related = {{"rIdH1", "header", "header1.xml", header_xml("hdr", "Tarjouksen otsikko tässä")}};
  // Holds one paragraph for each rule: bold text in a styled and centred paragraph, two dates of
  // which the first is cut over three runs, italic text that matches nothing, a cell spanning two
  // columns, and text for a chain of replacements.
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:jc w:val=\"center\"/></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>Asiakkaan nimi</w:t></w:r></w:p>" +
      split_runs({"Päiväys 15.", "5.20", "20 ja 15.8.2020"}) + split_runs({"Ennallaan"}, "<w:rPr><w:i/></w:rPr>") +
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + p("Asiakkaan nimi") + "</w:tc></w:tr></w:tbl>" +
      p("Ketju A") + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/></w:sectPr>";
  auto doc = open_body(dir, body, options);
  ASSERT_TRUE(doc);
  // The new client name contains the old one, so applying that pair twice would give "Asiakkaan
  // nimi Oy Oy". The last two pairs form a chain: "Ketju A" becomes "Ketju B", which the next pair
  // turns into "ketjutettu". Reordering the pairs can therefore change the result.
  replace_text_everywhere(*doc, {{"Tarjouksen otsikko tässä", "Selvitys & arviointi"},
                                 {"", "ei koskaan"},
                                 {"Asiakkaan nimi", "Asiakkaan nimi Oy"},
                                 {"15.5.2020", "3.11.2025"},
                                 {"15.8.2020", "3.2.2026"},
                                 {"Ketju A", "Ketju B"},
                                 {"Ketju B", "ketjutettu"}});
  std::vector<Paragraph> body_paragraphs = doc->paragraphs();
  Paragraph client = body_paragraphs[0];
  EXPECT_EQ(client.text(), "Asiakkaan nimi Oy");
  // A changed paragraph ends up with a single run, and the bold of the old run is gone, while
  // style and alignment, which belong to the paragraph, remain.
  ASSERT_EQ(client.runs().size(), 1u);
  EXPECT_FALSE(client.runs()[0].properties(false));  // unformatted
  EXPECT_EQ(client.style_name(), "Heading 2");
  EXPECT_EQ(client.alignment(), "center");
  // The first date was stored as "15.", "5.20" and "20 ja 15.8.2020", so it can only be found in
  // the joined text of the runs.
  EXPECT_EQ(body_paragraphs[1].text(), "Päiväys 3.11.2025 ja 3.2.2026");
  // Untouched paragraphs keep their runs and formatting.
  ASSERT_EQ(body_paragraphs[2].runs().size(), 1u);
  EXPECT_EQ(body_paragraphs[2].runs()[0].italic(), true);
  // Replacements run in order, each on the result of the one before.
  EXPECT_EQ(body_paragraphs[3].text(), "ketjutettu");
  // A merged cell is visited twice but replaced once.
  EXPECT_EQ(doc->tables()[0].cell(0, 0).text(), "Asiakkaan nimi Oy");
  // The ampersand is given and read back as plain text; escaping is left to the XML layer.
  EXPECT_EQ(doc->sections()[0].header_paragraphs()[0].text(), "Selvitys & arviointi");
}

// --------------------------------------------------------------- removal and clean-up

std::string page_break_p() { return "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"; }
// Section properties in a paragraph make it the last one of its section, although it shows no
// text.
std::string section_p() { return "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>"; }
// Word leaves this mark where a page ended when it last laid out the text. The clean-up treats it
// as a break like the others.
std::string rendered_break_p() { return "<w:p><w:r><w:lastRenderedPageBreak/></w:r></w:p>"; }
std::string picture_p() {
  return "<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"x\"><wp:docPr id=\"1\" name=\"kuva\"/></wp:inline>"
         "</w:drawing></w:r></w:p>";
}
// The text sits in a paragraph nested inside the run, so the text of the outer paragraph is empty
// and only a deeper look finds it.
std::string textbox_p(const std::string& text) {
  return "<w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>";
}
std::string table_xml() { return "<w:tbl><w:tr><w:tc>" + p("solu") + "</w:tc></w:tr></w:tbl>"; }

// A readable summary of the body: texts, "" for empty paragraphs, markers for the rest.
std::vector<std::string> body_shape(DocxDocument& doc) {
  // Markers are given only to paragraphs without text, so a section break that carries text
  // appears as that text. A text box also appears as "", because its content is not part of the
  // paragraph text.
  std::vector<std::string> out;
  for (const DocxElement& block : doc.body_elements()) {
    if (std::string_view(block.node().name()) == "w:tbl") {
      out.push_back("[table]");
      continue;
    }
    Paragraph para(&doc, block.node());
    std::string text = para.text();
    // Section properties are tested before breaks, because a paragraph ending a section can count
    // as a special break too and would otherwise be marked "[break]".
    if (text.empty() &&
        para.node().find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "w:sectPr"; }))
      text = "[section]";
    else if (text.empty() && paragraph_has_special_break(para))
      text = "[break]";
    else if (text.empty() &&
             para.node().find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "w:drawing"; }))
      text = "[picture]";
    out.push_back(text);
  }
  return out;
}

TEST(TemplateCleanup, RemoveEmptyParagraphsBeforeStopsAtContent) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string before_anchor;
    std::vector<std::string> expected;  // body shape afterwards, anchor included
  };
  // The removal walks back from the anchor and stops at the first block it must keep, so empty
  // paragraphs beyond that block survive: with a page break between two empty paragraphs, only the
  // one next to the anchor goes. A paragraph holding only spaces is empty and so is one with only
  // a picture, which is therefore deleted, while text in a text box stops the walk.
  const std::vector<Case> cases = {
      {"stops at a table", table_xml() + "<w:p/>" + p("  "), {"[table]", "ANKKURI"}},
      {"stops at text", p("teksti") + "<w:p/>" + "<w:p/>", {"teksti", "ANKKURI"}},
      {"stops at a page break", "<w:p/>" + page_break_p() + "<w:p/>", {"", "[break]", "ANKKURI"}},
      {"stops at section properties", "<w:p/>" + section_p() + "<w:p/>", {"", "[section]", "ANKKURI"}},
      {"stops at a rendered page break", rendered_break_p() + "<w:p/>", {"[break]", "ANKKURI"}},
      {"a picture without text is empty", p("teksti") + picture_p(), {"teksti", "ANKKURI"}},
      {"text in a text box is text", textbox_p("laatikko") + "<w:p/>", {"", "ANKKURI"}},
      {"everything empty", "<w:p/><w:p/>", {"ANKKURI"}},
  };
  for (const auto& c : cases) {
    auto doc = open_body(dir, c.before_anchor + p("ANKKURI") + p("perään") + "<w:p/>" + final_sect(), {},
                         std::string(c.name) + ".docx");
    ASSERT_TRUE(doc);
    // The number of paragraphs before the anchor differs from case to case, so it is found by its
    // text.
    Paragraph anchor = find_body_paragraph(*doc, [](const std::string& t) { return t == "ANKKURI"; });
    remove_empty_body_paragraphs_before(*doc, anchor);
    std::vector<std::string> shape = body_shape(*doc);
    // Cuts off the two paragraphs added after the anchor, "perään" and an empty one, so the
    // expected lists can end with the anchor.
    shape.resize(shape.size() - 2);  // what follows the anchor is never touched
    EXPECT_EQ(shape, c.expected) << c.name;
  }
}

TEST(TemplateCleanup, TextBoxParagraphIsNotEmpty) {
  TempDir dir;
  auto doc = open_body(dir, textbox_p("laatikko") + picture_p() + final_sect());
  ASSERT_TRUE(doc);
  // Unlike the body shape, the emptiness test looks inside text boxes. Without that, clean-up
  // would delete visible text.
  EXPECT_FALSE(is_empty_paragraph(doc->paragraphs()[0]));
  EXPECT_TRUE(is_empty_paragraph(doc->paragraphs()[1]));
}

TEST(TemplateCleanup, RemoveBetweenAndBodyChildRules) {
  TempDir dir;
  // In the paragraph lists below the table is not counted, so index 1 is the empty paragraph, 2
  // the page break, 3 the blank one and 4 "keski".
  const std::string body =
      p("alku") + "<w:p/>" + table_xml() + page_break_p() + p(" ") + p("keski") + "<w:p/>" + p("loppu") + final_sect();
  {
    auto doc = open_body(dir, body, {}, "between.docx");
    ASSERT_TRUE(doc);
    std::vector<Paragraph> ps = doc->paragraphs();
    // Removes only what is empty between the two ends and, unlike the walk back from an anchor,
    // goes on past tables, breaks and text: the empty paragraphs on both sides of "keski"
    // disappear.
    remove_empty_body_paragraphs_between(*doc, ps.front(), ps.back());
    EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"alku", "[table]", "[break]", "keski", "loppu"}));
  }
  {
    auto doc = open_body(dir, body, {}, "reversed.docx");
    ASSERT_TRUE(doc);
    std::vector<Paragraph> ps = doc->paragraphs();
    const std::vector<std::string> before = body_shape(*doc);
    // A range that runs backwards, is empty, or has an end that is null or outside the body must
    // change nothing. All these calls work on one document, so the single comparison at the end
    // covers them together.
    remove_empty_body_paragraphs_between(*doc, ps.back(), ps.front());
    remove_body_elements_between(*doc, ps.back(), ps.front());
    remove_body_elements_between(*doc, ps[2], ps[2]);
    remove_body_elements_between(*doc, Paragraph(), ps.back());
    // An element inside a table cell is no body child.
    remove_body_elements_between(*doc, doc->tables()[0].cell(0, 0).paragraphs()[0], ps.back());
    EXPECT_EQ(body_shape(*doc), before);
  }
  {
    auto doc = open_body(dir, body, {}, "elements.docx");
    ASSERT_TRUE(doc);
    std::vector<Paragraph> ps = doc->paragraphs();
    // The start is removed and the end is kept. From the empty paragraph at index 1 up to "keski",
    // everything goes, including the table and the page break, while the empty paragraph after
    // "keski" stays. This also explains why equal ends remove nothing.
    remove_body_elements_between(*doc, ps[1],
                                 find_body_paragraph(*doc, [](const std::string& t) { return t == "keski"; }));
    EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"alku", "keski", "", "loppu"}));
  }
}

TEST(TemplateCleanup, DedupeSectionBreaksKeepsTheChosenOne) {
  TempDir dir;
  // A section break on a paragraph with text must survive, since removing the paragraph would lose
  // the text.
  const std::string with_text = "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>teksti</w:t></w:r></w:p>";
  auto doc = open_body(
      dir, section_p() + p("a") + section_p() + with_text + section_p() + p("ANKKURI") + section_p() + final_sect());
  ASSERT_TRUE(doc);
  std::vector<Paragraph> ps = doc->paragraphs();
  Paragraph anchor = ps[5];
  // The paragraph at index 2 is the one to keep. The breaks at 0 and 4 are removed, the one at 3
  // stays because of its text, and the one at 6 lies after the anchor and is left alone.
  dedupe_section_break_paragraphs_before(*doc, anchor, ps[2]);
  EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"a", "[section]", "teksti", "ANKKURI", "[section]"}));
  // The shape shows that one break is left before "teksti" but not which; this proves it is the
  // chosen one.
  EXPECT_TRUE(ps[2].is_body_child());
}

TEST(TemplateCleanup, DeleteParagraphAndTable) {
  TempDir dir;
  auto doc = open_body(dir, p("a") + table_xml() + p("b") + final_sect());
  ASSERT_TRUE(doc);
  Paragraph a = doc->paragraphs()[0];
  delete_paragraph(a);
  // The handle now refers to a paragraph that has already left the body, and deleting it again
  // must do nothing. Null handles are accepted in the same way.
  delete_paragraph(a);
  delete_paragraph(Paragraph());
  delete_table(doc->tables()[0]);
  delete_table(Table());
  EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"b"}));
}

// --------------------------------------------------------------- breaks

TEST(TemplateBreaks, PageBreakParagraph) {
  TempDir dir;
  auto doc = open_body(dir, p("ankkuri") + final_sect());
  ASSERT_TRUE(doc);
  Paragraph brk = insert_page_break_before(*doc, doc->paragraphs()[0], "Heading 2");
  EXPECT_EQ(brk.style_name(), "Heading 2");
  EXPECT_TRUE(paragraph_has_special_break(brk));
  // The inserted paragraph has no text, so it must not count as empty, or the clean-up would take
  // it away again.
  EXPECT_FALSE(is_empty_paragraph(brk));
  EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"[break]", "ankkuri"}));
}

TEST(TemplateBreaks, SectionBreakCopiesTheFinalSection) {
  TempDir dir;
  // Margins, references and the title page flag are all set here, so the cases can show which of
  // them the copy keeps or overrides.
  const std::string final_with_refs =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1418\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"567\" "
      "w:footer=\"567\" w:gutter=\"0\"/><w:cols w:space=\"708\"/><w:titlePg/></w:sectPr>";
  struct Case {
    const char* name;
    bool clear;
    std::vector<std::string> children;
  };
  // The type comes after the references and before the page size, the order the file format
  // prescribes for section properties. Clearing the references also drops the title page setting.
  const std::vector<Case> cases = {
      {"keeps references",
       false,
       {"w:headerReference", "w:footerReference", "w:type", "w:pgSz", "w:pgMar", "w:cols", "w:titlePg"}},
      {"clears references", true, {"w:type", "w:pgSz", "w:pgMar", "w:cols"}},
  };
  for (const auto& c : cases) {
    auto doc = open_body(dir, p("kansi") + p("otsikko") + final_with_refs, {}, std::string(c.name) + ".docx");
    ASSERT_TRUE(doc);
    Paragraph title = doc->paragraphs()[1];
    Paragraph brk = insert_section_break_before(
        *doc, title,
        {{"top", 0}, {"right", 0}, {"bottom", 0}, {"left", 0}, {"header", 0}, {"footer", 0}, {"gutter", 0}}, "nextPage",
        c.clear);
    EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"kansi", "[section]", "otsikko"})) << c.name;
    // The copied section properties live in the properties of the new paragraph, not directly in
    // the body.
    pugi::xml_node sect = brk.properties(false).child("w:sectPr");
    EXPECT_EQ(child_names(sect), c.children) << c.name;
    EXPECT_STREQ(sect.child("w:type").attribute("w:val").value(), "nextPage");
    for (const char* edge : {"w:top", "w:right", "w:bottom", "w:left", "w:header", "w:footer", "w:gutter"}) {
      EXPECT_STREQ(sect.child("w:pgMar").attribute(edge).value(), "0") << edge;
    }
    // The break splits the document in two: the cover section with the copied page height and zero
    // margins, and the final section, which must keep its own margins and references.
    ASSERT_EQ(doc->sections().size(), 2u);
    EXPECT_EQ(doc->sections()[0].page_height(), 16838);
    // The document's own final section is unchanged.
    EXPECT_EQ(doc->sections()[1].margin("top"), 1418);
    EXPECT_TRUE(doc->body().child("w:sectPr").child("w:headerReference"));
  }
}

TEST(TemplateBreaks, SectionBreakWithoutFinalSectionStillHasEveryMargin) {
  TempDir dir;
  // The body has no section properties of its own, so there is nothing to copy from.
  auto doc = open_body(dir, p("otsikko"));
  ASSERT_TRUE(doc);
  Paragraph brk = insert_section_break_before(*doc, doc->paragraphs()[0], {{"left", 500}}, "continuous");
  pugi::xml_node sect = brk.properties(false).child("w:sectPr");
  // Only the type and the margins are written; no page size is made up.
  EXPECT_EQ(child_names(sect), (std::vector<std::string>{"w:type", "w:pgMar"}));
  EXPECT_STREQ(sect.child("w:type").attribute("w:val").value(), "continuous");
  EXPECT_STREQ(sect.child("w:pgMar").attribute("w:left").value(), "500");
  // Only the left margin was given, but the file format requires all seven attributes on this
  // element, so the other six must be present, whatever their value.
  for (const char* edge : {"w:top", "w:right", "w:bottom", "w:header", "w:footer", "w:gutter"}) {
    EXPECT_TRUE(sect.child("w:pgMar").attribute(edge)) << edge;
  }
}

// --------------------------------------------------------------- table helpers

TEST(TemplateTables, BordersMarginsShadingWidthAndClearing) {
  TempDir dir;
  // The table already has properties on both sides of those the helpers add, so a helper that
  // merely appended would break the order. The first cell also holds a nested table between two
  // paragraphs, and the row has two height constraints beside its alignment.
  const std::string body =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
      "<w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"04A0\"/></w:tblPr>"
      "<w:tblGrid><w:gridCol w:w=\"100\"/><w:gridCol w:w=\"100\"/></w:tblGrid>"
      "<w:tr><w:trPr><w:cantSplit/><w:trHeight w:val=\"15000\"/><w:jc w:val=\"center\"/></w:trPr>"
      "<w:tc><w:tcPr><w:tcMar><w:right w:w=\"5\" w:type=\"dxa\"/></w:tcMar><w:vAlign w:val=\"top\"/></w:tcPr>" +
      p("vanha") + table_xml() + p("toinen") + "</w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>" + final_sect();
  auto doc = open_body(dir, body);
  ASSERT_TRUE(doc);
  Table table = doc->tables()[0];
  set_table_borders(table, "B7B7B7");
  // The borders are placed between the width and the layout, where the file format expects them.
  EXPECT_EQ(child_names(table.properties()),
            (std::vector<std::string>{"w:tblStyle", "w:tblW", "w:tblBorders", "w:tblLayout", "w:tblLook"}));
  pugi::xml_node borders = table.properties().child("w:tblBorders");
  EXPECT_EQ(child_names(borders),
            (std::vector<std::string>{"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}));
  for (pugi::xml_node edge : borders.children()) {
    EXPECT_STREQ(edge.attribute("w:val").value(), "single");
    // In eighths of a point, so 8 is a line of 1 pt.
    EXPECT_STREQ(edge.attribute("w:sz").value(), "8");
    EXPECT_STREQ(edge.attribute("w:space").value(), "0");
    EXPECT_STREQ(edge.attribute("w:color").value(), "B7B7B7");
  }
  set_table_no_borders(table);
  // The loop uses the node fetched before the second call, so the borders must be rewritten in
  // place. Replacing the element would leave this handle pointing at a removed node.
  for (pugi::xml_node edge : borders.children()) EXPECT_STREQ(edge.attribute("w:val").value(), "nil");
  EXPECT_EQ(child_names(borders).size(), 6u);

  Cell cell = table.cell(0, 0);
  set_cell_margins(cell, 80, 0, std::nullopt, std::nullopt);
  pugi::xml_node margins = cell.properties().child("w:tcMar");
  // A margin of 0 is written like any other value, whereas an absent one neither adds an element
  // nor changes an existing one: there is no bottom margin, and the right one keeps its 5.
  EXPECT_EQ(child_names(margins), (std::vector<std::string>{"w:top", "w:left", "w:right"}));
  EXPECT_STREQ(margins.child("w:top").attribute("w:w").value(), "80");
  EXPECT_STREQ(margins.child("w:top").attribute("w:type").value(), "dxa");
  EXPECT_STREQ(margins.child("w:right").attribute("w:w").value(), "5");  // not given: unchanged
  set_cell_shading(cell, "FF6632");
  set_cell_width(cell, 1.35);
  // The helpers were called for margins, shading and width in that order, yet the elements stand
  // in the order the file format asks for.
  EXPECT_EQ(child_names(cell.properties()), (std::vector<std::string>{"w:tcW", "w:shd", "w:tcMar", "w:vAlign"}));
  EXPECT_STREQ(cell.properties().child("w:shd").attribute("w:fill").value(), "FF6632");
  // 1.35 inches times 1440 is 1944 twips.
  EXPECT_EQ(cell.width_twips(), 1944);
  // The matching grid column is updated along with the cell; the table has a fixed layout, and the
  // two widths should agree.
  EXPECT_STREQ(table.node().child("w:tblGrid").child("w:gridCol").attribute("w:w").value(), "1944");

  clear_table_cell(cell);
  // Both paragraphs and the nested table are gone. One empty paragraph remains because a cell must
  // contain one, and the cell properties are kept, so width and shading survive clearing.
  EXPECT_EQ(child_names(cell.node()), (std::vector<std::string>{"w:tcPr", "w:p"}));
  EXPECT_EQ(cell.text(), "");

  Row row = table.rows()[0];
  clear_row_height_constraints(row);
  // The ban on splitting the row and its height are removed; the alignment has nothing to do with
  // height and stays.
  EXPECT_EQ(child_names(row.properties(false)), (std::vector<std::string>{"w:jc"}));
  clear_row_height_constraints(Table(doc.get(), table.node()).rows()[0]);  // nothing left: no change
}

TEST(TemplateTables, InsertTableBeforeIsPlainAndEqualWidth) {
  TempDir dir;
  auto doc = open_body(dir, p("ankkuri") + final_sect());
  ASSERT_TRUE(doc);
  Table table = insert_table_before(*doc, doc->paragraphs()[0], 3, 4);
  EXPECT_EQ(body_shape(*doc), (std::vector<std::string>{"[table]", "ankkuri"}));
  EXPECT_FALSE(table.properties().child("w:tblStyle"));
  for (const Row& row : table.rows()) {
    ASSERT_EQ(row.cells().size(), 4u);
    // The text width of 11906 - 2 * 1134 = 9638 twips is divided among four columns by integer
    // division, giving 2409 each and leaving 2 twips unused.
    for (const Cell& cell : row.cells()) EXPECT_EQ(cell.width_twips(), (11906 - 2 * 1134) / 4);
  }
  // A null anchor means the end of the body instead of an error.
  Paragraph appended = insert_paragraph_before(*doc, Paragraph(), "loppu", "");
  EXPECT_TRUE(appended.is_body_child());
  EXPECT_EQ(body_shape(*doc).back(), "loppu");
}

}  // namespace
}  // namespace tq
