// Where the export driver puts headings, ingresses, the price block and the
// schedule, work package and budget tables.
#include "export/export_driver.hpp"

#include "docx_fixture.hpp"
#include "test_export_driver_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using namespace export_fixture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Builds a package section in the shape the export recognises: a "Työpaketti N: name" title and
// three labelled paragraphs. The labels matter, because the work amount after "Resurssit:" feeds
// the price. The default of 10 htp gives a package something to price when a test does not care
// how much.
Json small_work_package(int number, const std::string& name, const std::string& schedule,
                        const std::string& resources = "10 htp") {
  return section("Työpaketti " + std::to_string(number) + ": " + name,
                 {"Tavoite: " + name + ".", "Aikataulu: " + schedule, "Resurssit: " + resources});
}

Json payload_of(const Json& sections, const std::string& language = "fi") {
  return Json{{"title", "Oma tarjous"}, {"language", language}, {"sections", sections}, {"review_approved", true}};
}

// Exports and returns the body outline; empty (and a failure) when the export fails.
Strings export_outline(const TempDir& dir, const Json& payload, const std::string& template_path = TEMPLATE_PATH,
                       std::unique_ptr<DocxDocument>* keep = nullptr) {
  OfferDocxResult result = generate_offer_docx(dir.file(""), payload, settings_for(template_path, dir.file("")));
  // EXPECT is used because an ASSERT macro returns without a value and cannot stand in a function
  // that returns Strings. The explicit returns stop the work instead; keep is then still null, so
  // a test that reads the document asserts on it first.
  EXPECT_TRUE(result.path) << result.error.value_or("");
  if (!result.path) return {};
  auto [doc, error] = DocxDocument::open(*result.path);
  EXPECT_TRUE(doc) << error;
  if (!doc) return {};
  Strings outline = body_outline(*doc);
  if (keep) *keep = std::move(doc);
  return outline;
}

// Matches by prefix because an outline line carries more than its kind: "P:" is followed by the
// paragraph text, "T:" by rows x columns and the text of the first cell. "T:6x2:" thus counts
// tables of six rows and two columns whatever their title.
long long count_starting(const Strings& outline, const std::string& prefix) {
  return std::count_if(outline.begin(), outline.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

TEST(ExportSections, ScheduleTableAfterTheFirstBodyParagraphOfChapterFour) {
  const Json packages[] = {small_work_package(1, "Aloitus", "syyskuu 2025"),
                           small_work_package(2, "Toteutus", "lokakuu–joulukuu 2025")};
  struct Case {
    const char* name;
    Strings chapter_four;
    Strings expected_four;
    Strings expected_four_one;
  };
  // In the first case the opening paragraph is split after its first sentence: "Ensimmäinen
  // lause." becomes the ingress and "Toinen lause." the first body paragraph, so the table lands
  // after the latter. In the second case the only sentence is used up as ingress, chapter 4 has no
  // body paragraph left, and the table moves after the first paragraph of 4.1. The text of 4.1
  // stays in one piece, since a subsection gets no ingress.
  const std::vector<Case> cases = {
      {"chapter 4 has body text after its ingress",
       {"Ensimmäinen lause. Toinen lause.", "Kolmas kappale."},
       {"P:4 Aikataulu", "P:Ensimmäinen lause.", "P:Toinen lause.", "T:3x5:Työvaihe", "P:Kolmas kappale."},
       {"P:4.1 Vaiheistus", "P:Vaihe yksi. Vaihe kaksi."}},
      {"chapter 4 is only an ingress: 4.1 takes the table",
       {"Vain yksi lause."},
       {"P:4 Aikataulu", "P:Vain yksi lause."},
       {"P:4.1 Vaiheistus", "P:Vaihe yksi. Vaihe kaksi.", "T:3x5:Työvaihe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Json sections = {section("1. Yhteenveto", {"Tiivistelmä."}),
                     section("4. Aikataulu", c.chapter_four),
                     section("4.1 Vaiheistus", {"Vaihe yksi. Vaihe kaksi."}),
                     packages[0],
                     packages[1],
                     section("5. Henkilöstö", {"Tiimi."})};
    Strings outline = export_outline(dir, payload_of(sections));
    // A slice starts at the line with the first prefix and stops before the line with the second.
    // The space in "P:5 " below ties the prefix to the chapter heading itself, as a heading "5.1"
    // would not match it.
    EXPECT_EQ(outline_slice(outline, "P:4 Aikataulu", "P:4.1"), c.expected_four);
    EXPECT_EQ(outline_slice(outline, "P:4.1 Vaiheistus", "P:5 "), c.expected_four_one);
    EXPECT_EQ(count_starting(outline, "T:3x5:Työvaihe"), 1);
  }
}

TEST(ExportSections, WorkPackagesOnlyAsCardsAfterChapterTwoFour) {
  const Json packages[] = {small_work_package(1, "Aloitus", "syyskuu 2025"),
                           small_work_package(2, "Toteutus", "lokakuu 2025")};
  {
    TempDir dir;
    // The packages are given in reverse order and before section 2.4, yet the cards are expected
    // in number order after the text of 2.4. The place of a package section in the payload
    // therefore does not decide where its card goes.
    Json sections = {section("2.3 Menetelmät", {"Menetelmät."}), packages[1], packages[0],
                     section("2.4 Työpakettien kokonaisuus", {"Kokonaisuus. Toinen lause."}),
                     section("3. Tuotokset", {"Tuotokset."})};
    Strings outline = export_outline(dir, payload_of(sections));
    EXPECT_EQ(outline_slice(outline, "P:2.4 Työpakettien kokonaisuus", "P:3 "),
              (Strings{"P:2.4 Työpakettien kokonaisuus", "P:Kokonaisuus. Toinen lause.", "T:6x2:Työpaketti 1: Aloitus",
                       "T:6x2:Työpaketti 2: Toteutus"}));
    EXPECT_THAT(outline, Not(Contains(StartsWith("P:Työpaketti"))));
  }
  {
    TempDir dir;
    // Without a section 2.4 there is no place for the cards: the packages then leave neither a
    // card nor a heading behind, and the chapter after them is still written.
    Json sections = {section("2.3 Menetelmät", {"Menetelmät."}), packages[0], packages[1],
                     section("3. Tuotokset", {"Tuotokset."})};
    Strings outline = export_outline(dir, payload_of(sections));
    EXPECT_EQ(count_starting(outline, "T:6x2:"), 0);
    EXPECT_THAT(outline, Not(Contains(StartsWith("P:Työpaketti"))));
    EXPECT_THAT(outline, Contains("P:Tuotokset."));
  }
}

TEST(ExportSections, PriceBlockOnceInTheFirstChapterSevenSection) {
  TempDir dir;
  // The price comes from the packages and not from the text of chapter 7: 10 htp + 14 htp = 24
  // htp, and 24 × 950 € = 22 800 €. The 10 000 € and the 900 euros in the section would give other
  // totals, so they show that the section's own price lines are dropped in favour of the computed
  // block.
  Json sections = {section("1. Yhteenveto", {"Tiivistelmä."}),
                   small_work_package(1, "Aloitus", "syyskuu 2025", "10 htp"),
                   small_work_package(2, "Toteutus", "lokakuu 2025", "14 htp"),
                   section("7. Hinta ja muut ehdot", {"Laskutus tapahtuu kuukausittain.", "Kokonaishinta on 10 000 €.",
                                                      "Päivähinta 900 euroa", "[[HINNOITTELURAKENNE]]"}),
                   section("7.1 Maksuehdot", {"Maksuaika on 21 päivää."})};
  Strings outline = export_outline(dir, payload_of(sections));
  const std::string intro = "P:" + canonical_price_intro("fi");
  const std::string basis = "P:" + pricing_basis_sentence("fi");
  const std::string commitment = "P:" + commitment_sentence("fi");
  // The block stands directly under the heading, ahead of the section's remaining text, although
  // its placeholder came last in the payload. Of the four paragraphs given only the invoicing
  // sentence survives. The table has a heading row and one row for each of the two packages.
  EXPECT_EQ(outline_slice(outline, "P:7 Hinta ja muut ehdot", "P:7.1"),
            (Strings{"P:7 Hinta ja muut ehdot", intro, basis, "P:Tarjouksen kokonaishinta on 22 800 €.",
                     "T:3x3:Työpaketti", commitment, "P:Laskutus tapahtuu kuukausittain."}));
  // The subsection keeps its own text; the price is stated once.
  EXPECT_EQ(outline_slice(outline, "P:7.1 Maksuehdot", "P:__end__"),
            (Strings{"P:7.1 Maksuehdot", "P:Maksuaika on 21 päivää."}));
  EXPECT_EQ(count_starting(outline, "P:Tarjouksen kokonaishinta on"), 1);
  EXPECT_EQ(count_starting(outline, "T:3x3:Työpaketti"), 1);
  EXPECT_THAT(outline, Not(Contains(HasSubstr("[["))));
}

TEST(ExportSections, NoPriceKnownLeavesTheSentenceEmptied) {
  TempDir dir;
  Json sections = {section("1. Yhteenveto", {"Tiivistelmä."}),
                   section("7. Hinta ja muut ehdot", {"[[HINNOITTELURAKENNE]]", "Hinta sovitaan erikseen."})};
  std::unique_ptr<DocxDocument> doc;
  Strings outline = export_outline(dir, payload_of(sections), TEMPLATE_PATH, &doc);
  Strings price = outline_slice(outline, "P:7 Hinta ja muut ehdot", "P:__end__");
  // Keeps begin() + 6 inside the vector, and stops the test when the export failed and the slice
  // is empty.
  ASSERT_GE(price.size(), 6u);
  EXPECT_EQ(
      Strings(price.begin(), price.begin() + 6),
      (Strings{"P:7 Hinta ja muut ehdot", "P:" + canonical_price_intro("fi"), "P:" + pricing_basis_sentence("fi"),
               "P:Tarjouksen kokonaishinta on .", "P:" + commitment_sentence("fi"), "P:Hinta sovitaan erikseen."}));
  EXPECT_EQ(count_starting(outline, "T:3x3:Työpaketti"), 0);
}

TEST(ExportSections, HeadingKindsAndIngress) {
  TempDir dir;
  // Covers four kinds of title: a main chapter, none at all, a text without a number, and a
  // numbered subsection. Only the chapter has its first sentence split off as an ingress.
  Json sections = {section("1. Yhteenveto", {"Ensimmäinen virke. Toinen virke.", "Toinen kappale."}),
                   section("", {"Nimetön osio."}), section("Liite A", {"Liitteen teksti. Jatkuu."}),
                   section("2.1 Tausta", {"Taustan virke. Toinen."})};
  std::unique_ptr<DocxDocument> doc;
  Strings outline = export_outline(dir, payload_of(sections), TEMPLATE_PATH, &doc);
  ASSERT_TRUE(doc);
  // The untitled section and "Liite A" stand between 1 and 2.1 in the payload, but this exact
  // slice has no room for them, so sections without a number are not kept between numbered ones.
  EXPECT_EQ(outline_slice(outline, "P:1 Yhteenveto", "P:2.1"),
            (Strings{"P:1 Yhteenveto", "P:Ensimmäinen virke.", "P:Toinen virke.", "P:Toinen kappale."}));
  Strings background = outline_slice(outline, "P:2.1 Tausta", "P:__end__");
  ASSERT_GE(background.size(), 2u);
  EXPECT_EQ(background[1], "P:Taustan virke. Toinen.");
  // An untitled section is named by the payload normalisation.
  EXPECT_THAT(outline, Contains(StartsWith("P:Osio")));
  EXPECT_THAT(outline, Contains("P:Liitteen teksti. Jatkuu."));

  // Fonts: display heading, ingress, body, sub-heading.
  std::map<std::string, std::pair<std::string, double>> fonts;
  // Keyed by paragraph text, so if a text occurs twice the later paragraph wins. Paragraphs
  // without runs are skipped because runs[0] would not exist.
  for (const Paragraph& p : doc->paragraphs()) {
    std::vector<tq::Run> runs = p.runs();
    if (runs.empty()) continue;
    fonts[p.text()] = {runs[0].font_name(), runs[0].size_pt().value_or(0)};
  }
  // For a text that was not found, operator[] adds an empty name and size 0, so a missing
  // paragraph fails the comparison and does not crash the test.
  EXPECT_EQ(fonts["1 Yhteenveto"], (std::pair<std::string, double>{"Mark Offc Extra Light", 30}));
  EXPECT_EQ(fonts["Ensimmäinen virke."], (std::pair<std::string, double>{"Mark Offc Pro Light", 13}));
  EXPECT_EQ(fonts["Toinen virke."], (std::pair<std::string, double>{"Mark Offc Pro", 10}));
  EXPECT_EQ(fonts["2.1 Tausta"], (std::pair<std::string, double>{"Mark Offc Pro Medium", 12}));
  EXPECT_EQ(fonts["Liite A"], (std::pair<std::string, double>{"Mark Offc Pro Medium", 12}));
}

TEST(ExportSections, EnglishOffer) {
  TempDir dir;
  // The English labels must be understood like the Finnish ones: 10 htp × 950 € gives the 9 500 €
  // expected below, the same rate as in a Finnish offer.
  Json sections = {
      section("1. Executive summary", {"We deliver. Then we report."}),
      section("Work package 1: Kick-off", {"Objective: Start.", "Schedule: syyskuu 2025", "Resources: 10 htp"}),
      section("2.4 Work package overview", {"Overview."}), section("7. Price and other terms", {"Invoicing monthly."})};
  std::unique_ptr<DocxDocument> doc;
  Strings outline = export_outline(dir, payload_of(sections, "en"), TEMPLATE_PATH, &doc);
  ASSERT_TRUE(doc);
  EXPECT_THAT(outline, Contains("P:The total price of the offer is 9 500 €."));
  EXPECT_THAT(outline, Contains("P:" + canonical_price_intro("en")));
  EXPECT_THAT(outline, Contains("T:2x3:Työpaketti"));
  EXPECT_THAT(outline, Contains("T:6x2:Work package 1: Kick-off"));
  Table card;
  for (const Table& table : doc->tables()) {
    if (table.cell(0, 0).text() == "Work package 1: Kick-off") card = table;
  }
  ASSERT_TRUE(card);
  EXPECT_EQ(card.cell(1, 0).text(), "Objective");
  EXPECT_EQ(card.cell(5, 0).text(), "Resources");
  EXPECT_EQ(card.cell(5, 1).text(), "10 htp.");
}

TEST(ExportSections, EmptyMetaKeepsTheTemplateDatesAndMarksTheClientUnknown) {
  TempDir dir;
  const std::string tpl = dir.file("dated.docx");
  ASSERT_TRUE(write_date_label_template(tpl));
  std::unique_ptr<DocxDocument> doc;
  // Json::array is spelled out because nlohmann::json may read braces around a single value as
  // that value itself and not as a list of one. The outline is not needed; the call is made for
  // the document it keeps.
  export_outline(dir, payload_of(Json::array({section("1. Yhteenveto", {"Tiivistelmä."})})), tpl, &doc);
  ASSERT_TRUE(doc);
  // The dates sit in a table inside the first cell of the last top-level table, so they need this
  // second step down. at(0) throws if the nested table is missing.
  Table nested = doc->tables().back().cell(0, 0).tables().at(0);
  EXPECT_EQ(nested.cell(0, 0).text(), "Päivämäärä:\n15.5.2020\nVoimassa:\n15.8.2020\n[Tilaaja]");
  std::string header;
  for (const Paragraph& p : doc->sections().back().header_paragraphs()) header += p.text();
  EXPECT_THAT(header, HasSubstr("Oma tarjous"));
  EXPECT_THAT(header, Not(HasSubstr("Tarjouksen otsikko tässä")));
}

TEST(ExportSections, WithoutContentAnchorSectionsGoToTheEnd) {
  TempDir dir;
  const std::string tpl = dir.file("no_anchor.docx");
  // The placeholders stand in a table, so no top-level paragraph is the anchor.
  ASSERT_TRUE(write_template_variant(tpl, [](std::string xml) {
    // Wraps everything from the paragraph with the total marker to the one with the terms marker
    // in a one-cell table. rfind looks back from the marker for the start of its paragraph, and
    // the 6 added to the end is the length of the closing paragraph tag, so whole paragraphs move
    // and the XML stays well formed.
    const std::size_t total = xml.find("[[HINTA_YHTEENSA]]");
    const std::size_t terms = xml.find("[[KAUPALLISET_EHDOT]]");
    if (total == std::string::npos || terms == std::string::npos) return xml;
    const std::size_t start = xml.rfind("<w:p>", total);
    const std::size_t end = xml.find("</w:p>", terms) + 6;
    return xml.substr(0, start) + "<w:tbl><w:tr><w:tc>" + xml.substr(start, end - start) + "</w:tc></w:tr></w:tbl>" +
           xml.substr(end);
  }));
  Strings outline =
      export_outline(dir, payload_of(Json::array({section("1. Yhteenveto", {"Tiivistelmä. Toinen."})})), tpl);
  ASSERT_GE(outline.size(), 3u);
  EXPECT_THAT(Strings(outline.end() - 3, outline.end()), ElementsAre("P:1 Yhteenveto", "P:Tiivistelmä.", "P:Toinen."));
  // The front matter of the template was not rebuilt.
  EXPECT_THAT(outline, Contains("P:Tarjouksen yhteenveto"));
}

// Chapter headings are level 1 and sub-headings level 2 of the outline (the
// navigation pane, a generated table of contents), both kept with the text
// that follows; body text has no level.
TEST(ExportSections, HeadingsCarryOutlineLevels) {
  TempDir dir;
  std::unique_ptr<DocxDocument> doc;
  export_outline(dir,
                 payload_of({section("2. Hankinnan kohde", {"Kohde on selvitys. Se tehdään syksyllä."}),
                             section("2.1 Tausta", {"Taustaa."}), section("Liite", {"Liitteen teksti."})}),
                 TEMPLATE_PATH, &doc);
  ASSERT_TRUE(doc);
  std::map<std::string, std::string> levels;
  std::map<std::string, bool> keep_next;
  for (const Paragraph& paragraph : doc->paragraphs()) {
    // pugixml gives an empty node for a missing child and an empty string for its attribute, so
    // body text is recorded as "". The stored value counts from 0: "0" is level 1 and "1" is level
    // 2.
    pugi::xml_node properties = paragraph.node().child("w:pPr");
    levels[paragraph.text()] = properties.child("w:outlineLvl").attribute("w:val").value();
    keep_next[paragraph.text()] = static_cast<bool>(properties.child("w:keepNext"));
  }
  EXPECT_EQ(levels["2 Hankinnan kohde"], "0");
  EXPECT_EQ(levels["2.1 Tausta"], "1");
  EXPECT_EQ(levels["Liite"], "1");
  EXPECT_EQ(levels["Taustaa."], "");
  EXPECT_EQ(levels["Tarjouksemme"], "0");
  EXPECT_TRUE(keep_next["2 Hankinnan kohde"]);
  EXPECT_TRUE(keep_next["2.1 Tausta"]);
  EXPECT_FALSE(keep_next["Taustaa."]);
}

// The template's paragraphs after the content anchor are emptied by the
// export; none of them is left at the end of the body to make a blank page.
TEST(ExportSections, NoEmptyParagraphsAtTheEndOfTheBody) {
  TempDir dir;
  Strings outline = export_outline(dir, payload_of({section("1. Yhteenveto", {"Tiivistelmä."}),
                                                    section("7. Hinta ja muut ehdot", {"Laskutus kuukausittain."})}));
  ASSERT_FALSE(outline.empty());
  // Chapter 7 puts the price block before its own text, so the invoicing sentence is the last
  // thing the offer says and must also be the last body element.
  EXPECT_EQ(outline.back(), "P:Laskutus kuukausittain.");
}

// The template's date texts and cover date fields are filled in; the offer's
// own text is never rewritten, even where it reads exactly like a cover label
// or cites the template's sample date.
TEST(ExportSections, DatePatchLeavesTheOffersOwnParagraphsAlone) {
  TempDir dir;
  const std::string tpl = dir.file("template.docx");
  ASSERT_TRUE(write_date_label_template(tpl));
  // The second section imitates the cover: labels followed by short paragraphs, and a sentence
  // with both sample dates, 15.5.2020 and 15.8.2020. A patch that searched by text alone would
  // overwrite them.
  Json payload =
      payload_of({section("1. Yhteenveto", {"Tiivistelmä."}),
                  section("2. Tausta", {"Laki tuli voimaan 15.5.2020 ja muuttui 15.8.2020.",
                                        "Päivämäärä:", "Ensimmäinen.", "Toinen.", "Kolmas.", "Voimassa:", "Neljäs."})});
  payload["document_meta"] = {
      {"client_name", "Harjulan kaupunki"}, {"document_date", "3.11.2025"}, {"valid_until", "3.2.2026"}};
  OfferDocxResult result = generate_offer_docx(dir.file(""), payload, settings_for(tpl, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  auto zip = ZipReader::open(*result.path);
  ASSERT_TRUE(zip);
  const std::string xml = zip->read("word/document.xml").value_or("");
  for (const char* kept : {"Laki tuli voimaan 15.5.2020 ja muuttui 15.8.2020.", "<w:t>Päivämäärä:</w:t>",
                           "Ensimmäinen.", "Toinen.", "Kolmas.", "Neljäs."}) {
    EXPECT_THAT(xml, HasSubstr(kept));
  }
  // The template's own cover date fields (a nested table the object model
  // does not visit) got the dates.
  EXPECT_THAT(xml, HasSubstr("<w:t>3.11</w:t></w:r><w:r><w:t>.20</w:t></w:r><w:r><w:t>25</w:t>"));
  EXPECT_THAT(xml, HasSubstr("<w:t>3.2</w:t></w:r><w:r><w:t>.20</w:t></w:r><w:r><w:t>26</w:t>"));
  EXPECT_THAT(xml, Not(HasSubstr("[[")));
}

// An English offer carries none of the template's Finnish copy: not its
// introduction text, sign-off or footer mark.
TEST(ExportSections, EnglishOfferWithoutTheTemplatesFinnishText) {
  TempDir dir;
  Json payload =
      payload_of({section("1. Summary", {"We offer a study."}), section("2. Scope", {"The scope is wide."})}, "en");
  OfferDocxResult result = generate_offer_docx(dir.file(""), payload, settings_for(TEMPLATE_PATH, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  auto zip = ZipReader::open(*result.path);
  ASSERT_TRUE(zip);
  std::string all;
  // The XML parts under word/ are joined, because headers and footers are stored in parts of their
  // own and not in document.xml. The test of the ending leaves out pictures and the .rels files.
  for (const std::string& name : zip->names()) {
    if (name.starts_with("word/") && name.ends_with(".xml")) all += zip->read(name).value_or("");
  }
  for (const char* finnish :
       {"SALASSAPIDETTÄVÄ", "Yhteistyöterveisin", "riippumaton asiantuntijayritys", "Annamme mielellämme"}) {
    EXPECT_THAT(all, Not(HasSubstr(finnish)));
  }
  EXPECT_THAT(all, HasSubstr("CONFIDENTIAL"));
  EXPECT_THAT(all, HasSubstr("Kind regards,"));
}

}  // namespace
}  // namespace tq
