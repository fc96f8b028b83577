/*
 * Checks how offer text is turned into formatted Word content, from title clean-up through
 * paragraphs, runs and table cells to the removal of empty paragraphs. Apart from the title test,
 * each test writes a small document body into a temporary directory, opens it, calls the
 * formatting function and reads the result back from the same document. Text and font results are
 * compared as run snapshots, while spacing, style and XML structure are checked separately.
 * Paragraph objects act as handles on the document's nodes, so changes made through them show up
 * when the document is read again.
 */
#include "export/typography.hpp"

#include "docx_fixture.hpp"
#include "export/docx_template.hpp"

#include <gtest/gtest.h>

namespace tq {
namespace {

using namespace docx_fixture;

// What a run shows to a reader. An empty size or bold means that the run sets no such value
// itself, which differs from bold being false: body text expects an empty bold, cell text expects
// false.
struct RunLook {
  std::string text;
  std::string font;
  std::optional<double> size;
  std::optional<bool> bold;

  bool operator==(const RunLook&) const = default;
};

// GoogleTest uses this operator to print mismatches. It is found through the namespace of RunLook,
// so it has to stay beside the struct.
std::ostream& operator<<(std::ostream& os, const RunLook& r) {
  os << "{\"" << r.text << "\", " << r.font << ", " << (r.size ? std::to_string(*r.size) : "-") << ", "
     << (r.bold ? (*r.bold ? "bold" : "not bold") : "-") << "}";
  return os;
}

// Run boundaries are part of the result: the same text split over two runs gives two entries and
// does not match one.
std::vector<RunLook> looks(const Paragraph& para) {
  std::vector<RunLook> out;
  for (const tq::Run& run : para.runs()) out.push_back({run.text(), run.font_name(), run.size_pt(), run.bold()});
  return out;
}

// The full stop goes only when it ends a single leading number and a blank follows. "10. Liitteet"
// loses it, while "2.1 Menetelmät" and "3.Ilman" keep theirs. Runs of blanks, line breaks
// included, shrink to one space and the ends are trimmed.
TEST(DisplayOfferTitle, DropsTheFullStopOfTopLevelNumbers) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"10. Liitteet", "10 Liitteet"},
      {"  2.   Hankinnan \n kohde ", "2 Hankinnan kohde"},
      {"2.1 Menetelmät", "2.1 Menetelmät"},
      {"Työpaketti 1: Käynnistys", "Työpaketti 1: Käynnistys"},
      {"3.Ilman välilyöntiä", "3.Ilman välilyöntiä"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_offer_title(c.title), c.expected) << c.title;
}

TEST(OfferParagraphs, KindsSetTheirSpacingOverStyleAndEarlierValues) {
  TempDir dir;
  struct Case {
    const char* kind;
    std::optional<double> before;
    std::optional<double> after;
  };
  // An empty value means the paragraph must end up with no spacing of its own on that side, not
  // with zero.
  const std::vector<Case> cases = {
      {"display_heading", 18, 8}, {"sub_heading", 10, 6},          {"ingress", std::nullopt, 8},
      {"body", std::nullopt, 4},  {"table_body", std::nullopt, 4}, {"unknown", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Spacing and indents are preset so that leftovers would show. The unit is a twentieth of a
    // point, so 999 would read back as about 50 points. Even the unknown kind has to clear them,
    // while the paragraph style stays.
    auto doc = open_body(dir,
                         "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:spacing w:before=\"999\" w:after=\"999\"/>"
                         "<w:ind w:left=\"720\" w:hanging=\"200\"/></w:pPr></w:p>" +
                             final_sect(),
                         {}, std::string(c.kind) + ".docx");
    // ASSERT leaves the test here on failure, so the dereferences below never touch a document
    // that did not open.
    ASSERT_TRUE(doc);
    Paragraph para = doc->paragraphs()[0];
    configure_offer_paragraph(para, c.kind);
    EXPECT_EQ(para.space_before(), c.before) << c.kind;
    EXPECT_EQ(para.space_after(), c.after) << c.kind;
    EXPECT_EQ(para.left_indent(), std::nullopt) << c.kind;
    EXPECT_EQ(para.first_line_indent(), std::nullopt) << c.kind;
    EXPECT_EQ(para.style_name(), "Heading 2");
  }
}

TEST(OfferParagraphs, InsertedParagraphsTakeTheFontOfTheirKind) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    const char* kind;
    std::vector<RunLook> runs;
  };
  // In body and ingress text, a capitalised label before a colon becomes a bold Medium run ending
  // in ": ". The rest takes the body font at 10 points, even in an ingress, whose plain text is 13
  // points Light. "Innehåll  :   intervjuer" thus splits into "Innehåll: " and "intervjuer" plus
  // what follows.
  const std::vector<Case> cases = {
      {"display heading", "10.  Liitteet", "display_heading", {{"10 Liitteet", "Mark Offc Extra Light", 30, {}}}},
      {"sub heading", "2.1  Menetelmät", "sub_heading", {{"2.1 Menetelmät", "Mark Offc Pro Medium", 12, {}}}},
      {"ingress", "Ensimmäinen  virke.", "ingress", {{"Ensimmäinen virke.", "Mark Offc Pro Light", 13, {}}}},
      {"body", " Leipä\nteksti ", "body", {{"Leipä teksti", "Mark Offc Pro", 10, {}}}},
      {"table body", "Solu", "table_body", {{"Solu", "Mark Offc Pro", 10, {}}}},
      {"label line",
       "Aikataulu: Syyskuu 2025 - Marraskuu 2025",
       "body",
       {{"Aikataulu: ", "Mark Offc Pro Medium", 10, true}, {"Syyskuu 2025 - Marraskuu 2025", "Mark Offc Pro", 10, {}}}},
      {"label with blanks around the colon in an ingress",
       "Innehåll  :   intervjuer  och enkät",
       "ingress",
       {{"Innehåll: ", "Mark Offc Pro Medium", 10, true}, {"intervjuer och enkät", "Mark Offc Pro", 10, {}}}},
      {"lower-case label is plain text",
       "aikataulu: Syyskuu 2025 - Marraskuu 2025",
       "body",
       {{"aikataulu: Syyskuu 2025 - Marraskuu 2025", "Mark Offc Pro", 10, {}}}},
      {"label without colon is plain text",
       "Tavoitteena on selvitys",
       "body",
       {{"Tavoitteena on selvitys", "Mark Offc Pro", 10, {}}}},
      {"no label rule for headings",
       "Tavoite: parempi palvelu",
       "sub_heading",
       {{"Tavoite: parempi palvelu", "Mark Offc Pro Medium", 12, {}}}},
  };
  for (const auto& c : cases) {
    auto doc = open_body(dir, p("ANKKURI") + final_sect(), {}, std::string(c.name) + ".docx");
    ASSERT_TRUE(doc);
    Paragraph anchor = doc->paragraphs()[0];
    Paragraph para = insert_offer_paragraph_before(*doc, anchor, c.text, c.kind, "Normal");
    EXPECT_EQ(looks(para), c.runs) << c.name;
    // The new paragraph must sit directly before the anchor, with nothing in between.
    EXPECT_TRUE(para.node().next_sibling() == anchor.node()) << c.name;
    for (const tq::Run& run : para.runs()) {
      pugi::xml_node fonts = run.node().child("w:rPr").child("w:rFonts");
      // Word picks one of these four attributes according to the script of each character, so a
      // missing one would let some characters fall back to another font.
      for (const char* attr : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"}) {
        EXPECT_EQ(std::string(fonts.attribute(attr).value()), run.font_name()) << c.name << " " << attr;
      }
    }
  }
}

TEST(OfferParagraphs, DisplayHeadingKeepsItsSpacingUnderAStyleThatSaysOtherwise) {
  TempDir dir;
  auto doc = open_body(dir, p("ANKKURI") + final_sect());
  ASSERT_TRUE(doc);
  // The title rule applies on insertion too, which is why the text below has lost its full stop.
  Paragraph heading = insert_offer_paragraph_before(*doc, doc->paragraphs()[0], "2. Hankinnan kohde",
                                                    PARAGRAPH_DISPLAY_HEADING, "Heading 2");
  EXPECT_EQ(heading.style_name(), "Heading 2");
  EXPECT_EQ(heading.space_before(), 18);
  EXPECT_EQ(heading.space_after(), 8);
  EXPECT_EQ(heading.text(), "2 Hankinnan kohde");
}

TEST(OfferRuns, ApplyRunFontSetsOnlyWhatIsGiven) {
  TempDir dir;
  auto doc = open_body(dir,
                       "<w:p><w:r><w:rPr><w:b/><w:i/><w:color w:val=\"123456\"/></w:rPr><w:t>x</w:t></w:r>"
                       "</w:p>" +
                           final_sect());
  ASSERT_TRUE(doc);
  tq::Run run = doc->paragraphs()[0].runs()[0];
  // Bold, italic and colour are left out here, so the values already on the run must survive. The
  // second call passes false, which overrides them instead of leaving them alone.
  apply_run_font(run, "Mark Offc Pro", 9);
  EXPECT_EQ(run.bold(), true);
  EXPECT_EQ(run.italic(), true);
  EXPECT_EQ(run.color(), "123456");
  EXPECT_EQ(run.size_pt(), 9);
  apply_run_font(run, "Mark Offc Pro Black", 22, false, false, std::string("FFFFFF"));
  EXPECT_EQ(run.font_name(), "Mark Offc Pro Black");
  EXPECT_EQ(run.bold(), false);
  EXPECT_EQ(run.italic(), false);
  EXPECT_EQ(run.color(), "FFFFFF");
  // Tests order as well as presence: w:rFonts is added later, yet must come before the existing
  // w:b, and no element may appear twice after two calls.
  EXPECT_EQ(child_names(run.properties()),
            (std::vector<std::string>{"w:rFonts", "w:b", "w:i", "w:color", "w:sz", "w:szCs"}));
}

TEST(OfferRuns, RewriteParagraphKeepsItsProperties) {
  TempDir dir;
  auto doc = open_body(dir,
                       "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>vanha</w:t></w:r>"
                       "<w:r><w:br/><w:t>teksti</w:t></w:r></w:p>" +
                           final_sect());
  ASSERT_TRUE(doc);
  Paragraph para = doc->paragraphs()[0];
  // Both old runs, including the line break, give way to a single trimmed run. The alignment lives
  // in the paragraph properties and must outlast the rewrite.
  rewrite_paragraph_with_font(para, " Yhteistyöterveisin,\n ", "Mark Offc Pro", 10);
  EXPECT_EQ(looks(para), (std::vector<RunLook>{{"Yhteistyöterveisin,", "Mark Offc Pro", 10, {}}}));
  EXPECT_EQ(para.alignment(), "right");
}

TEST(OfferCells, SetCellTextLeavesOneStyledParagraph) {
  TempDir dir;
  // The cell starts with two paragraphs and a fill colour; the text call must reduce the former to
  // one and leave the latter in place.
  auto doc = open_body(dir, "<w:tbl><w:tr><w:tc><w:tcPr><w:shd w:val=\"clear\" w:fill=\"FF6633\"/></w:tcPr>" +
                                p("yksi") + p("kaksi") + "</w:tc></w:tr></w:tbl>" + final_sect());
  ASSERT_TRUE(doc);
  Cell cell = doc->tables()[0].cell(0, 0);
  set_cell_text(cell, "  Tavoite  ", OFFER_FONT_MEDIUM, 10, false, std::string("FFFFFF"), "List Paragraph");
  std::vector<Paragraph> paragraphs = cell.paragraphs();
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].style_name(), "List Paragraph");
  EXPECT_EQ(paragraphs[0].space_after(), 4);
  // The label rule is no business of a cell; bold off is written out.
  EXPECT_EQ(looks(paragraphs[0]), (std::vector<RunLook>{{"Tavoite", "Mark Offc Pro Medium", 10, false}}));
  EXPECT_EQ(paragraphs[0].runs()[0].color(), "FFFFFF");
  EXPECT_TRUE(cell.properties(false).child("w:shd"));
  // With the optional arguments left out, font, size, bold and style return to their defaults and
  // do not carry over from the previous call.
  set_cell_text(cell, "Oletus");
  EXPECT_EQ(looks(cell.paragraphs()[0]), (std::vector<RunLook>{{"Oletus", "Mark Offc Pro", 10, false}}));
  EXPECT_EQ(cell.paragraphs()[0].style_name(), "Normal");
}

TEST(OfferParagraphs, SpecialBreaks) {
  TempDir dir;
  struct Case {
    std::string xml;
    bool special;
  };
  // Page breaks, section properties and rendered page breaks count as special; plain line breaks
  // and column breaks do not. Attribute order must not matter, and "w:sectPr" as visible text must
  // not be taken for markup.
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>", true},
      {"<w:p><w:r><w:br w:clear=\"all\" w:type=\"page\"/></w:r></w:p>", true},
      {"<w:p><w:r><w:br/></w:r></w:p>", false},
      {"<w:p><w:r><w:br w:type=\"column\"/></w:r></w:p>", false},
      {"<w:p><w:pPr><w:sectPr/></w:pPr></w:p>", true},
      {"<w:p><w:r><w:lastRenderedPageBreak/><w:t>teksti</w:t></w:r></w:p>", true},
      {"<w:p><w:r><w:t>w:sectPr</w:t></w:r></w:p>", false},
  };
  auto doc = open_body(dir, [&] {
    std::string body;
    for (const auto& c : cases) body += c.xml;
    return body + final_sect();
  }());
  ASSERT_TRUE(doc);
  std::vector<Paragraph> paragraphs = doc->paragraphs();
  // The loop pairs paragraphs with cases by index, so the counts must agree first.
  ASSERT_EQ(paragraphs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(paragraph_has_special_break(paragraphs[i]), cases[i].special) << cases[i].xml;
  }
}

TEST(OfferParagraphs, PruneEmptyParagraphs) {
  TempDir dir;
  struct Case {
    const char* name;
    bool keep_last;
    std::vector<std::string> remaining;
  };
  // Paragraphs: "a", empty, page break, blank text, "b", empty.
  const std::vector<Case> cases = {
      {"all empty ones go", false, {"a", "[break]", "b"}},
      {"the last empty one stays", true, {"a", "[break]", "b", ""}},
  };
  // Blank-only text counts as empty, but a paragraph holding a page break does not, although it
  // has no text either.
  for (const auto& c : cases) {
    auto doc = open_body(dir,
                         p("a") + "<w:p/>" + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" + p("   ") + p("b") +
                             "<w:p/>" + final_sect(),
                         {}, std::string(c.name) + ".docx");
    ASSERT_TRUE(doc);
    prune_empty_paragraphs(doc->paragraphs(), c.keep_last);
    std::vector<std::string> remaining;
    // Paragraphs are fetched afresh, because the list passed to the pruning call still refers to
    // removed ones.
    for (const Paragraph& para : doc->paragraphs()) {
      remaining.push_back(paragraph_has_special_break(para) ? "[break]" : para.text());
    }
    EXPECT_EQ(remaining, c.remaining) << c.name;
  }
  auto doc = open_body(dir, "<w:p/><w:p/><w:p/>" + p("x") + final_sect(), {}, "three.docx");
  ASSERT_TRUE(doc);
  std::vector<Paragraph> three = doc->paragraphs();
  // Drops "x" from the list but not from the document, so the list holds just the three empty
  // paragraphs and its last entry is the one to keep.
  three.pop_back();
  prune_empty_paragraphs(three, true);
  ASSERT_EQ(doc->paragraphs().size(), 2u);
  // Compares identity, since all three look alike: the survivor must be the third, leaving it and
  // "x" in the document.
  EXPECT_TRUE(doc->paragraphs()[0].same_element(three[2]));
  // An empty list has no last entry to keep and must be accepted.
  prune_empty_paragraphs({}, true);
}

}  // namespace
}  // namespace tq
