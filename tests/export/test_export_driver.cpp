/*
 * Tests the text helpers, the in-place DOCX package patches and the error results of the offer
 * export. The helper tests compare returned text, or the paragraphs left in a small document, with
 * expected values. The patch tests build small zip packages in a temporary directory, patch them
 * on disk and read members back, so they check file content and not an object model. The failure
 * test calls generate_offer_docx with a broken template, payload or directory and expects an error
 * and no path. The patch functions report through a string in which empty means success.
 */
#include "export/export_driver.hpp"

#include "docx_fixture.hpp"
#include "test_export_driver_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using namespace export_fixture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ------------------------------------------------------------------ helpers

TEST(ExportHelpers, XmlEscape) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Escaping covers the ampersand and both angle brackets but leaves quotes alone, which suits
  // element text and not attribute values. Text that already looks escaped is escaped again, so
  // that it reads back as typed. Control characters forbidden in XML 1.0 vanish, while tab and
  // newline stay. The literal is split after each hex escape because b, c and d are hex digits
  // themselves and would otherwise be read as part of the escape.
  const std::vector<Case> cases = {
      {"A & B <Oy> \"q\" 'x'", "A &amp; B &lt;Oy&gt; \"q\" 'x'"},
      {"&amp;", "&amp;amp;"},
      {std::string("a\x01"
                   "b\x0b"
                   "c\x1f"
                   "d"),
       "abcd"},
      {"tab\tline\nok", "tab\tline\nok"},
      {"Ääkköset ja €", "Ääkköset ja €"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape_text(c.text), c.escaped) << c.text;
}

// Each value goes through both splitters: date_value_parts for a template field held in two runs
// and date_value_run_parts for one held in three.
TEST(ExportHelpers, DateValueParts) {
  struct Case {
    std::string value;
    std::pair<std::string, std::string> parts;
    std::array<std::string, 3> run_parts;
  };
  // "03.01.2026" is a real date, so its leading zeros go and the year splits off as ".2026", or as
  // ".20" and "26" in three runs. Words around a real date are dropped. A text with no dot, or
  // with nothing after its last dot, stays whole. "12.ääää" must give ".ää" and "ää", so the
  // three-way split has to count characters: three bytes would end after the first "ä".
  const std::vector<Case> cases = {
      {"3.11.2025", {"3.11", ".2025"}, {"3.11", ".20", "25"}},
      {"03.01.2026", {"3.1", ".2026"}, {"3.1", ".20", "26"}},
      {"Päivätty 3.11.2025 Helsingissä", {"3.11", ".2025"}, {"3.11", ".20", "25"}},
      {"31.2.2025", {"31.2", ".2025"}, {"31.2", ".20", "25"}},  // no real date: cut at the last "."
      {"marraskuu.25", {"marraskuu", ".25"}, {"marraskuu", "", "25"}},
      {"1.1.x", {"1.1", ".x"}, {"1.1", ".x", ""}},
      {"12.ääää", {"12", ".ääää"}, {"12", ".ää", "ää"}},
      {"huomenna", {"huomenna", ""}, {"huomenna", "", ""}},
      {"loppu.", {"loppu.", ""}, {"loppu.", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(date_value_parts(c.value), c.parts);
    EXPECT_EQ(date_value_run_parts(c.value), c.run_parts);
  }
}

TEST(ExportHelpers, PriceTexts) {
  // Called without a language, the intro comes out in Finnish.
  EXPECT_THAT(canonical_price_intro(), StartsWith("Palvelumme hinnoittelu perustuu"));
  EXPECT_THAT(canonical_price_intro("en"), StartsWith("Our pricing is based on"));
  EXPECT_EQ(pricing_basis_sentence("fi"),
            "Laskennallisena hinnoittelun lähtökohtana käytämme 950 € keskipäivähintaa ja 120 € tuntihintaa.");
  EXPECT_EQ(commitment_sentence("sv"), "Vi forbinder oss till samtliga villkor i anbudsforfragan.");
  // An unknown language code falls back to the Finnish sentence instead of giving an empty text.
  EXPECT_EQ(commitment_sentence("xx"), "Sitoudumme kaikkiin tarjouspyynnön ehtoihin.");

  struct Case {
    Json payload;
    std::string sentence;
  };
  // The amount is written as whole euros with grouped thousands, so 1234.5 reads "1 234" with its
  // fraction gone. The grouping is the same in the three languages. Without a cap in the payload
  // the sentence keeps its placeholder, which leaves a later step something to find.
  const std::vector<Case> cases = {
      {Json{{"language", "fi"}, {"pricing_cap_amount", 30000}}, "Tarjouksen kokonaishinta on 30 000 €."},
      {Json{{"language", "en"}, {"pricing_cap_amount", 1234.5}}, "The total price of the offer is 1 234 €."},
      {Json{{"language", "sv"}, {"pricing_cap_amount", 5000}}, "Anbudets totalpris ar 5 000 €."},
      {Json{{"language", "fi"}}, "Tarjouksen kokonaishinta on [[HINTA_YHTEENSA]]."},
  };
  for (const Case& c : cases) EXPECT_EQ(total_price_sentence(c.payload), c.sentence) << c.payload.dump();
}

// The replacements are an ordered list of source and target pairs, and the checks below reach into
// it by index. A pair added or moved in offer_text_replacements therefore shifts the indexes used
// here as well as the expected order.
TEST(ExportHelpers, ReplacementsInOrderWithDefaults) {
  Json payload = {{"title", "Oma otsikko"}, {"document_meta", {{"client_name", "  Opetushallitus "}}}};
  TextReplacements replacements = offer_text_replacements(payload);
  std::vector<std::string> sources;
  for (const auto& [source, target] : replacements) sources.push_back(source);
  EXPECT_EQ(sources,
            (Strings{"Tarjouksen otsikko tässä", "[[HINTA_YHTEENSA]]", "[[HINNOITTELURAKENNE]]",
                     "[[KAUPALLISET_EHDOT]]", "Asiakkaan nimi", "15.5.2020", "15.8.2020", "nimi, puhelin email"}));
  EXPECT_EQ(replacements[0].second, "Oma otsikko");
  // With no price in the payload the placeholder maps to an empty text, so applying the pair
  // erases it from the document.
  EXPECT_EQ(replacements[1].second, "");
  // The client name is trimmed before use: the payload has spaces on both sides of it.
  EXPECT_EQ(replacements[4].second, "Opetushallitus");
  // Without dates in the payload the template's sample dates map to themselves, so these two pairs
  // change nothing.
  EXPECT_EQ(replacements[5].second, "15.5.2020");
  EXPECT_EQ(replacements[6].second, "15.8.2020");
  EXPECT_THAT(replacements[7].second, StartsWith("Kelvora Group, "));

  // The title is chosen in steps: procurement_title from document_meta wins over the payload's own
  // title, and with neither present, as in the null payload below, the default is "Tarjous".
  payload["document_meta"]["procurement_title"] = "Hankinnan nimi";
  EXPECT_EQ(offer_text_replacements(payload)[0].second, "Hankinnan nimi");
  EXPECT_EQ(offer_text_replacements(Json())[0].second, "Tarjous");
  // No client: the template's sample name gives way to the visible placeholder.
  EXPECT_EQ(offer_text_replacements(Json())[4].second, "[Tilaaja]");
  EXPECT_EQ(offer_text_replacements(Json{{"language", "en"}})[4].second, "[Client]");
}

// A paragraph goes when a placeholder is its whole text, with surrounding spaces ignored. One that
// mixes a placeholder with other words stays untouched, so "Hinta: " keeps its text and its
// placeholder.
TEST(ExportHelpers, RemovePlaceholderParagraphs) {
  TempDir dir;
  auto doc =
      open_body(dir, p("[[HINTA_YHTEENSA]]") + p("  [[HINNOITTELURAKENNE]] ") + p("Hinta: [[KAUPALLISET_EHDOT]]") +
                         p("[[KAUPALLISET_EHDOT]]") + p("Teksti") + final_sect());
  ASSERT_TRUE(doc);
  remove_placeholder_paragraphs(*doc);
  EXPECT_EQ(body_texts(*doc), (Strings{"Hinta: [[KAUPALLISET_EHDOT]]", "Teksti"}));
}

// ------------------------------------------------------------------ package patches

struct EntryInfo {
  // What a patch must preserve about a zip entry besides its data; two lists of these, taken
  // before and after, are compared index by index.
  std::string name;
  zip_uint16_t method = 0;
  time_t mtime = 0;
};

// Lists the entries in archive order. An archive that cannot be opened gives an empty list.
std::vector<EntryInfo> entry_infos(const std::string& path) {
  std::vector<EntryInfo> out;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // The name is copied into a std::string here because the pointer in the stat record belongs to
    // the archive and dies with it.
    out.push_back({st.name, st.comp_method, st.mtime});
  }
  // Discarding closes the archive without writing, which is enough after reading.
  zip_discard(archive);
  return out;
}

std::string run_xml(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }

// Wraps inner XML in a root element that declares the w prefix; the same prefix is used for the
// opening and closing tag, so root is given without it.
std::string part_xml(const std::string& root, const std::string& inner) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:") + root + " xmlns:w=\"" + W_NS + "\">" + inner +
         "</w:" + root + ">";
}

// The number of text runs after a label decides how its date is cut: the three-run field gets
// "3.11", ".20" and "25", the two-run field in the footer gets "3.2" and ".2026".
TEST(PackagePatch, CoverDateFieldsInThreeAndTwoParts) {
  TempDir dir;
  const std::string path = dir.file("offer.docx");
  // The label stands in a paragraph of its own and the date in the next, with formatting on its
  // first run, so the match has to reach across both.
  const std::string three = "<w:p>" + run_xml("Päivämäärä:") +
                            "</w:p><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>15.5</w:t>"
                            "</w:r>" +
                            run_xml(".20") + run_xml("20") + "</w:p>";
  const std::string attributed = "<w:p><w:r><w:t xml:space=\"preserve\">Voimassa:</w:t></w:r>" + run_xml("x") +
                                 run_xml("y") + run_xml("z") + "</w:p>";
  const std::string two = "<w:p>" + run_xml("Voimassa:") + run_xml("15.8") + run_xml(".2020") + "</w:p>";
  // The length is given by hand because the data holds zero bytes, at which a plain C string would
  // end: 8 signature bytes, 2 zeros and 6 letters make 16.
  const std::string png("\x89PNG\r\n\x1a\n\0\0binary", 16);
  write_zip(path, {{"[Content_Types].xml", "<Types/>"},
                   {"word/document.xml", part_xml("document", "<w:body>" + three + attributed + "</w:body>")},
                   {"word/footer2.xml", part_xml("ftr", two)},
                   {"docProps/core.xml", "<core><w:t>Päivämäärä:</w:t><w:t>a</w:t><w:t>b</w:t><w:t>c</w:t></core>"},
                   {"word/media/image1.png", png}});
  // Must be read before the patch, since the patch rewrites the same path.
  const std::vector<EntryInfo> before = entry_infos(path);

  EXPECT_EQ(patch_docx_cover_date_fields(path, {{"Päivämäärä:", "3.11.2025"}, {"Voimassa:", "3.2.2026"}}), "");

  const std::string document = read_member(path, "word/document.xml");
  EXPECT_THAT(document, HasSubstr("<w:t>3.11</w:t></w:r><w:r><w:t>.20</w:t></w:r><w:r><w:t>25</w:t>"));
  // A label written with attributes is not a cover label.
  EXPECT_THAT(document, HasSubstr("<w:t>x</w:t></w:r><w:r><w:t>y</w:t></w:r><w:r><w:t>z</w:t>"));
  EXPECT_THAT(read_member(path, "word/footer2.xml"),
              HasSubstr("<w:t>Voimassa:</w:t></w:r><w:r><w:t>3.2</w:t></w:r><w:r><w:t>.2026</w:t>"));
  // Only "word/*.xml" entries change; the others keep their bytes.
  EXPECT_EQ(read_member(path, "docProps/core.xml"),
            "<core><w:t>Päivämäärä:</w:t><w:t>a</w:t><w:t>b</w:t><w:t>c</w:t></core>");
  EXPECT_EQ(read_member(path, "word/media/image1.png"), png);

  // Same entries in the same order with the same compression and time stamps; no temporary file left.
  const std::vector<EntryInfo> after = entry_infos(path);
  // Stops the test on a size mismatch, because the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].method, before[i].method) << after[i].name;
    EXPECT_EQ(after[i].mtime, before[i].mtime) << after[i].name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("offer.tmp.docx")));

  // Empty values leave everything as it was.
  const std::string unchanged = read_member(path, "word/document.xml");
  // Covers a known label with an empty value and an empty label with a real value; neither counts
  // as a failure.
  EXPECT_EQ(patch_docx_cover_date_fields(path, {{"Päivämäärä:", ""}, {"", "1.1.2026"}}), "");
  EXPECT_EQ(read_member(path, "word/document.xml"), unchanged);
}

TEST(PackagePatch, XmlReplacementEscapesTargets) {
  TempDir dir;
  const std::string path = dir.file("offer.docx");
  // Puts the client name in a text box, a paragraph nested inside a run, to show that the patch
  // works on the raw XML at whatever depth the text lies.
  const std::string text_box = "<w:p><w:r><w:pict><w:txbxContent><w:p>" + run_xml("Asiakkaan nimi") +
                               "</w:p></w:txbxContent></w:pict></w:r></w:p>";
  write_zip(path,
            {{"word/document.xml", part_xml("document", "<w:body>" + text_box + "<w:p>" +
                                                            run_xml("Hinta [[HINTA_YHTEENSA]].") + "</w:p></w:body>")},
             {"word/header3.xml", part_xml("hdr", "<w:p>" + run_xml("Tarjouksen otsikko tässä") + "</w:p>")},
             {"customXml/item1.xml", "<x>Asiakkaan nimi</x>"}});
  // Targets are plain text and must be escaped on the way in, with the control character dropped.
  // An empty target deletes its source, turning "Hinta [[HINTA_YHTEENSA]]." into "Hinta .". The
  // empty source would match at any position, so its pair has to be skipped.
  const TextReplacements replacements = {{"Tarjouksen otsikko tässä", "Selvitys <A> & \"B\""},
                                         {"[[HINTA_YHTEENSA]]", ""},
                                         {"", "never"},
                                         {"Asiakkaan nimi", "Kuopio & Co\x01"}};
  EXPECT_EQ(patch_docx_document_xml(path, replacements), "");

  const std::string document = read_member(path, "word/document.xml");
  EXPECT_THAT(document, HasSubstr("<w:t>Kuopio &amp; Co</w:t>"));
  EXPECT_THAT(document, HasSubstr("<w:t>Hinta .</w:t>"));
  EXPECT_THAT(read_member(path, "word/header3.xml"), HasSubstr("<w:t>Selvitys &lt;A&gt; &amp; \"B\"</w:t>"));
  EXPECT_EQ(read_member(path, "customXml/item1.xml"), "<x>Asiakkaan nimi</x>");
  // Parsing both parts again shows that the inserted ampersand and brackets did not break the
  // markup.
  for (const char* name : {"word/document.xml", "word/header3.xml"}) {
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_string(read_member(path, name).c_str())) << name;
  }
}

TEST(PackagePatch, FailuresLeaveTheFileAlone) {
  TempDir dir;
  // The patch must fail on a missing file and must not create one, neither at the target nor under
  // the temporary name.
  EXPECT_THAT(patch_docx_document_xml(dir.file("missing.docx"), {{"a", "b"}}), Not(""));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.docx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.tmp.docx")));

  // The stream below has its own braces so that it is flushed and closed before the patch opens
  // the file.
  const std::string garbage = dir.file("garbage.docx");
  { std::ofstream(garbage) << "not a zip"; }
  EXPECT_THAT(patch_docx_cover_date_fields(garbage, {{"Päivämäärä:", "1.1.2026"}}), Not(""));
  EXPECT_EQ(read_member(garbage, "x"), "");
  std::ifstream in(garbage);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "not a zip");
}

// ------------------------------------------------------------------ export failures

TEST(ExportDriver, FailuresGiveFinnishErrors) {
  TempDir dir;
  const std::string no_terms = dir.file("no_terms.docx");
  // Swaps the first occurrence of one required placeholder for an ordinary word, leaving the other
  // two in place, so the error has to name just the missing one.
  ASSERT_TRUE(write_template_variant(no_terms, [](std::string xml) {
    const std::size_t at = xml.find("[[KAUPALLISET_EHDOT]]");
    if (at != std::string::npos) xml.replace(at, std::string("[[KAUPALLISET_EHDOT]]").size(), "Ehdot");
    return xml;
  }));
  // A run directory that cannot be one: a plain file stands in its place.
  const std::string blocked = dir.file("blocked");
  { std::ofstream(blocked) << "x"; }
  const Json content = realistic_payload();
  // The sections exist but hold no usable text: one has blank and empty paragraphs, the other
  // none. That must count the same as having no content.
  const Json empty_sections = {{"sections", {section("1. Yhteenveto", {"  ", ""}), section("2. Kohde", {})}}};
  // Each case breaks one input and keeps the others usable, so the expected prefix points to a
  // single cause.
  struct Case {
    const char* name;
    std::string template_path;
    Json payload;
    std::string run_dir;
    std::string error_prefix;
  };
  // A template that does not exist is reported as one lacking the three placeholders, listed in a
  // fixed order. A payload that is an array gives the same error as one without paragraphs.
  const std::vector<Case> cases = {
      {"missing template", dir.file("nothing.docx"), content, dir.file(""),
       "Tarjouspohjasta puuttuu pakollisia placeholder-kenttiä: [[HINTA_YHTEENSA]], [[HINNOITTELURAKENNE]], "
       "[[KAUPALLISET_EHDOT]]"},
      {"template without terms", no_terms, content, dir.file(""),
       "Tarjouspohjasta puuttuu pakollisia placeholder-kenttiä: [[KAUPALLISET_EHDOT]]"},
      {"no paragraphs", TEMPLATE_PATH, empty_sections, dir.file(""),
       "Tarjoussisalto puuttuu: luonnoksessa ei ole yhtaan tekstikappaletta."},
      {"not a record", TEMPLATE_PATH, Json::array({1, 2}), dir.file(""),
       "Tarjoussisalto puuttuu: luonnoksessa ei ole yhtaan tekstikappaletta."},
      {"run directory blocked by a file", TEMPLATE_PATH, content, blocked, "DOCX tallennus epäonnistui: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs directory stays valid in each case; just the run directory varies.
    OfferDocxResult result = generate_offer_docx(c.run_dir, c.payload, settings_for(c.template_path, dir.file("")));
    EXPECT_FALSE(result.path.has_value());
    ASSERT_TRUE(result.error.has_value());
    // Compares the start alone, because the storage error goes on with a detail that this test
    // does not pin down.
    EXPECT_THAT(*result.error, StartsWith(c.error_prefix));
  }
}

}  // namespace
}  // namespace tq
