// A whole offer exported from the real template and read back, awkward input,
// and one conversion of an export to PDF with LibreOffice.
#include "export/export_driver.hpp"

#include "docx_fixture.hpp"
#include "ingest/zip_reader.hpp"
#include "test_export_driver_fixture.hpp"
#include "text/text_primitives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using namespace export_fixture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Whether `wanted` occurs in `lines` in this order (other lines may come between).
bool in_order(const Strings& lines, const Strings& wanted) {
  // Takes the earliest match for each wanted line, which is enough to decide whether an ordered
  // match exists. A line wanted twice must occur twice, and an empty wanted list is true.
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

// Lists the XML parts under word/, subfolders included. Relationship files end in .rels and are
// passed over. An unreadable package gives an empty list, so loops over it check nothing.
Strings word_xml_parts(const std::string& path) {
  Strings out;
  auto zip = ZipReader::open(path);
  if (!zip) return out;
  for (const std::string& name : zip->names()) {
    if (name.starts_with("word/") && name.ends_with(".xml")) out.push_back(name);
  }
  return out;
}

// Exports one offer and inspects it twice: through the object model for order, tables and text,
// and through the raw XML for what the model does not visit.
TEST(ExportFull, RealisticOfferReadBack) {
  TempDir dir;
  const std::string tpl = dir.file("template.docx");
  ASSERT_TRUE(write_date_label_template(tpl));
  OfferDocxResult result = generate_offer_docx(dir.file(""), realistic_payload(), settings_for(tpl, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  EXPECT_FALSE(result.error);
  const std::string path = *result.path;
  // The regex must match the whole name, so the stamp has to be eight digits, an underscore and
  // six digits.
  EXPECT_THAT(std::filesystem::path(path).filename().string(), MatchesRegex("tq-roriz_offer_[0-9]{8}_[0-9]{6}\\.docx"));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir.file("")).parent_path());
  // Cutting 5 characters takes off ".docx", which leads to the name a patch would use for its
  // temporary file.
  EXPECT_FALSE(std::filesystem::exists(path.substr(0, path.size() - 5) + ".tmp.docx"));

  auto [doc, error] = DocxDocument::open(path);
  ASSERT_TRUE(doc) << error;
  const Strings outline = body_outline(*doc);

  // Cover picture first, then the front matter, then the chapters in order with their tables.
  EXPECT_TRUE(doc->paragraphs()[0].node().find_node([](pugi::xml_node n) {
    return std::string_view(n.name()) == "wp:inline";
  })) << "the first paragraph holds the cover picture";
  // The table sizes follow from the payload. Three mandatory requirements and a header make 4
  // rows; five packages and a header make 6 rows in the schedule and the budget. The schedule has
  // 7 columns: the phase name and the six months from September 2025 to February 2026. It must sit
  // between the two chapter 4 sentences that surround it here.
  EXPECT_TRUE(in_order(outline, {"P:Tarjouksen sisältö",
                                 "T:4x2:Tarjouspyynnön vaatimus",
                                 "P:Tarjouksemme",
                                 "P:Yhteistyöterveisin,",
                                 "P:1 Tarjouksen yhteenveto",
                                 "P:Kelvora Group tarjoaa selvityksen kotouttamisen tilasta.",
                                 "P:2 Hankinnan kohde ja tavoitteet",
                                 "P:2.1 Tausta ja toimintaympäristö",
                                 "P:2.2 Palvelun jäsennys",
                                 "P:2.3 Menetelmät",
                                 "P:2.4 Työpakettien kokonaisuus",
                                 "T:6x2:Työpaketti 1: Käynnistys",
                                 "T:6x2:Työpaketti 2: Tiedonkeruu",
                                 "T:6x2:Työpaketti 3: Analyysi",
                                 "T:6x2:Työpaketti 4: Työpaja",
                                 "T:6x2:Työpaketti 5: Raportointi",
                                 "P:3 Lopputulokset ja tuotokset",
                                 "P:4 Aikataulu",
                                 "P:Työ tehdään syyskuusta 2025 helmikuuhun 2026.",
                                 "T:6x7:Työvaihe",
                                 "P:Aikataulu tarkennetaan aloituspalaverissa.",
                                 "P:5 Henkilöstö ja resurssit",
                                 "P:6 Ohjaus, raportointi ja laatu",
                                 "P:7 Hinta ja muut ehdot",
                                 "T:6x3:Työpaketti",
                                 "P:Laskutus tapahtuu kuukausittain toteutuneen työn mukaan."}))
      << ::testing::PrintToString(outline);
  // The template's sample chapters and its old front matter are gone; model price talk is filtered.
  for (const char* gone :
       {"P:1 Otsikko", "P:Tarjouksen yhteenveto", "P:Kokonaishinta on 48 000 euroa.", "P:Työpaketti 1: Käynnistys"}) {
    // The last of these texts must be absent as a paragraph but is expected above as a table, so
    // the "P:" prefix matters.
    EXPECT_THAT(outline, Not(Contains(gone)));
  }
  EXPECT_THAT(outline, Contains(HasSubstr("Tarjouspyynnössä esitetty hinta-arvio tai kattohinta on 60 000 €")));
  EXPECT_THAT(outline, Contains(MatchesRegex("P:Tarjouksen kokonaishinta on [0-9 ]+ €\\.")));

  // Budget rows priced within the cap of 60 000 €.
  Table budget;
  // Both tests are needed: the work package tables also begin with "Työpaketti", but with a number
  // and name after it, and have two columns. Nothing found leaves the handle empty, which the
  // assertion below catches.
  for (const Table& table : doc->tables()) {
    if (table.column_count() == 3 && table.cell(0, 0).text() == "Työpaketti") budget = table;
  }
  ASSERT_TRUE(budget);
  ASSERT_EQ(budget.rows().size(), 6u);
  double total = 0;
  // Row 0 is the header, so the five packages are rows 1 to 5.
  for (std::size_t r = 1; r < 6; ++r) {
    std::string price = budget.cell(r, 2).text();
    std::string digits;
    // Keeps the ASCII digits and drops spaces and the euro sign, so "12 000 €" becomes 12000. A
    // price cell without digits would make std::stod throw and fail the test.
    for (char c : price) {
      if (c >= '0' && c <= '9') digits += c;
    }
    total += std::stod(digits);
  }
  EXPECT_LE(total, 60000);

  // Every part is well-formed; no placeholder or template stand-in text is left anywhere.
  for (const std::string& name : word_xml_parts(path)) {
    SCOPED_TRACE(name);
    const std::string xml = read_member(path, name);
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(xml.c_str()));
    // Searching the raw XML also covers headers, footers and nested tables. A date split over runs
    // would slip past this search, which is why the runs are compared further down.
    for (const char* stale : {"[[HINTA_YHTEENSA]]", "[[HINNOITTELURAKENNE]]", "[[KAUPALLISET_EHDOT]]",
                              "Tarjouksen otsikko tässä", "nimi, puhelin email", "15.5.2020", "Asiakkaan nimi"}) {
      EXPECT_THAT(xml, Not(HasSubstr(stale)));
    }
  }
  const std::string document_xml = read_member(path, "word/document.xml");
  // The ampersand must be escaped once in the file, and must not appear bare between the two
  // names.
  EXPECT_THAT(document_xml, HasSubstr("Kuopion kaupunki &amp; Savon Liitto"));
  EXPECT_THAT(document_xml, Not(HasSubstr("kaupunki & Savon")));
  // The cover date fields in the nested table were patched in parts, and the client name reached it.
  EXPECT_THAT(document_xml, HasSubstr("<w:t>Päivämäärä:</w:t>"));
  // The label table was inserted before the final section properties, so it is the last table in
  // the body, and the inner one is reached through its single cell.
  Table nested = doc->tables().back().cell(0, 0).tables().at(0);
  // Cell text joins paragraphs with a newline, so each label and its date appear on separate lines
  // although the date is spread over runs.
  EXPECT_EQ(nested.cell(0, 0).text(), "Päivämäärä:\n3.11.2025\nVoimassa:\n3.2.2026\nKuopion kaupunki & Savon Liitto");
  Strings date_runs;
  // Run needs its namespace here because the test class inherits a member of that name from
  // testing::Test. Paragraph 1 is the date below the first label.
  for (const tq::Run& run : nested.cell(0, 0).paragraphs()[1].runs()) date_runs.push_back(run.text());
  EXPECT_EQ(date_runs, (Strings{"3.11", ".20", "25"}));

  std::string header;
  for (const Paragraph& p : doc->sections().back().header_paragraphs()) header += p.text();
  EXPECT_THAT(header, HasSubstr("Selvitys kotouttamisen tilasta"));
  // The cover image is written to the outputs directory, which is the same as the run directory in
  // this test.
  EXPECT_TRUE(std::filesystem::exists(dir.file("cover_page.png")));
}

// Sends markup, control characters and an overlong word through titles, paragraphs, a work package
// and the client name. The parts must parse, and the text must read back as typed apart from the
// control characters.
TEST(ExportFull, AwkwardTextIsWrittenAsValidXml) {
  TempDir dir;
  const std::string long_word(6000, 'x');
  // The escape sequence for an ampersand is plain text here and has to survive as such, so the XML
  // must hold it escaped twice. The three control characters before the long word must disappear
  // without taking the space in front of them.
  const std::string nasty = std::string("Hinta <b>&amp; \"lainaus\" 'yksi' \x01\x07\x1b") + long_word + " loppu.";
  Json payload = {{"title", "Otsikko <script>&"},
                  {"sections",
                   {section("1. Yhteenveto & <tausta>", {nasty, "Toinen kappale ]]> <!-- -->."}),
                    section("Työpaketti 1: A & B", {"Tavoite: <x> & y\x02", "Sisältö: - yksi & kaksi - kolme"}),
                    section("2.4 Kokonaisuus", {"Kokonaisuus."})}},
                  {"document_meta", {{"client_name", "A&B <Oy>\x03"}, {"document_date", "1.2.2026"}}}};
  OfferDocxResult result = generate_offer_docx(dir.file(""), payload, settings_for(TEMPLATE_PATH, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  for (const std::string& name : word_xml_parts(*result.path)) {
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(read_member(*result.path, name).c_str())) << name;
  }
  auto [doc, error] = DocxDocument::open(*result.path);
  ASSERT_TRUE(doc) << error;
  const Strings outline = body_outline(*doc);
  EXPECT_THAT(outline, Contains("P:1 Yhteenveto & <tausta>"));
  // The 6000-letter word must come back whole and in the same paragraph, neither cut nor split.
  EXPECT_THAT(outline, Contains("P:Hinta <b>&amp; \"lainaus\" 'yksi' " + long_word + " loppu."));
  EXPECT_THAT(outline, Contains("T:6x2:Työpaketti 1: A & B"));
  std::string header;
  for (const Paragraph& p : doc->sections().back().header_paragraphs()) header += p.text();
  EXPECT_THAT(header, HasSubstr("Otsikko <script>&"));
  EXPECT_THAT(outline, Contains(HasSubstr("A&B <Oy>")));
}

TEST(ExportFull, BarePayloadExportsWithDefaults) {
  TempDir dir;
  // No plan, no meta, no dates, no price, no work packages.
  Json payload = {{"sections", {section("Johdanto", {"Pelkkä kappale."})}}};
  OfferDocxResult result = generate_offer_docx(dir.file(""), payload, settings_for(TEMPLATE_PATH, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  auto [doc, error] = DocxDocument::open(*result.path);
  ASSERT_TRUE(doc) << error;
  const Strings outline = body_outline(*doc);
  // A title without a number stays as it is, where "1. Yhteenveto" in the test above becomes "1
  // Yhteenveto".
  EXPECT_TRUE(in_order(outline, {"P:Tarjouksemme", "P:Johdanto", "P:Pelkkä kappale."}));
  std::string header;
  for (const Paragraph& p : doc->sections().back().header_paragraphs()) header += p.text();
  // With no title in the payload the header falls back to the default one.
  EXPECT_THAT(header, HasSubstr("Tarjous"));
}

// Returns what the command prints on standard output. A pipe that cannot be opened gives an empty
// text, and the exit status is dropped, so callers judge the output itself.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// Asks the shell, which exits with 0 when it can resolve the name; the output is silenced to keep
// the test log readable.
bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Needs LibreOffice and is skipped without it. The checks that read the PDF also need pdftotext,
// and the page count needs pdfinfo.
TEST(ExportFull, LibreOfficeRendersTheExport) {
  if (!on_path("soffice")) GTEST_SKIP() << "soffice is not on PATH";
  TempDir dir;
  OfferDocxResult result =
      generate_offer_docx(dir.file(""), realistic_payload(), settings_for(TEMPLATE_PATH, dir.file("")));
  ASSERT_TRUE(result.path) << result.error.value_or("");
  const std::string out_dir = dir.file("pdf");
  std::filesystem::create_directories(out_dir);
  // A profile inside the temporary directory keeps the conversion apart from a LibreOffice already
  // running under the user's own profile. The timeout ends a hung conversion after 180 seconds, so
  // the test run cannot stall on it.
  const std::string command = "timeout 180 soffice -env:UserInstallation=file://" + dir.file("lo-profile") +
                              " --headless --convert-to pdf --outdir '" + out_dir + "' '" + *result.path +
                              "' >/dev/null 2>&1";
  // The exit status is not examined; whether the PDF exists decides the outcome.
  std::system(command.c_str());
  // LibreOffice keeps the stem of the input name and changes the extension, so the result path can
  // be worked out in advance.
  const std::string pdf = out_dir + "/" + std::filesystem::path(*result.path).stem().string() + ".pdf";
  ASSERT_TRUE(std::filesystem::exists(pdf)) << "no PDF from: " << command;
  EXPECT_GT(std::filesystem::file_size(pdf), 10000u);
  // Without the tool the test ends here and passes on the file's existence and size.
  if (!on_path("pdftotext")) return;
  // The PDF text breaks lines where the layout does, so whitespace is evened out before searching
  // for phrases.
  const std::string text = normalize_whitespace(run_command("pdftotext '" + pdf + "' -"));
  EXPECT_THAT(text, HasSubstr("Selvitys kotouttamisen tilasta"));
  EXPECT_THAT(text, HasSubstr("4 Aikataulu"));
  EXPECT_THAT(text, HasSubstr("Tarjouksen kokonaishinta on"));

  // No blank page anywhere, the last included: every page after the cover
  // picture has text on it.
  const std::string info = run_command("pdfinfo '" + pdf + "' 2>/dev/null");
  const std::size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  // Skips the 6 characters of "Pages:"; std::stoi then passes over the padding and stops after the
  // number.
  const int pages = std::stoi(info.substr(at + 6));
  ASSERT_GT(pages, 3);
  // PDF pages count from 1, and page 1 is the cover picture, which need not have any text.
  for (int page = 2; page <= pages; ++page) {
    const std::string page_text = normalize_whitespace(
        run_command("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -"));
    // The running header and footer alone do not make a page worth printing.
    EXPECT_GT(page_text.size(), 200u) << "page " << page << " of " << pages << ": " << page_text;
  }
}

}  // namespace
}  // namespace tq
