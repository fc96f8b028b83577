/*
 * Checks the offer export's tables at two levels: the helpers that split field text into lines and
 * write them into a cell, and the finished work package card and budget table. Raw JSON goes
 * through normalize_offer_payload first. For a card, card_record then picks one section and
 * attaches the whole payload and the package position, since schedule and person-days can come
 * from outside the section. The render functions insert the table in front of an anchor paragraph
 * in a document opened from a temporary directory. Assertions read it back from that open
 * document, through the wrapper types or the XML nodes.
 */
#include "export/work_package_tables.hpp"

#include "docx_fixture.hpp"
#include "generation/offer_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using Strings = std::vector<std::string>;

Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}};
}

// The record the export hands to the card: the section with the payload and its position.
Json card_record(const Json& payload, std::size_t index) {
  std::size_t seen = 0;
  for (const Json& s : payload["sections"]) {
    // Titles must already be strings here, because get<std::string>() throws on any other JSON
    // type; the callers pass normalised payloads.
    if (!s["title"].get<std::string>().starts_with("Työpaketti") &&
        !s["title"].get<std::string>().starts_with("Work package")) {
      continue;
    }
    // The counter moves only on package sections, so others do not shift the position. In
    // schedule_payload, index 1 skips "4. Aikataulu", passes package 1 as position 0 and returns
    // package 2. An index beyond the last package ends in the empty object below.
    if (seen++ == index) {
      Json record = s;
      record["_payload"] = payload;
      record["_package_index"] = index;
      return record;
    }
  }
  return Json::object();
}

Strings cell_paragraph_texts(const Cell& cell) {
  Strings out;
  for (const Paragraph& p : cell.paragraphs()) out.push_back(p.text());
  return out;
}

// pugixml returns null handles for missing children and an empty string for their attributes, so a
// cell without shading gives "" and fails the comparison instead of crashing.
std::string fill_of(const Cell& cell) { return cell.node().child("w:tcPr").child("w:shd").attribute("w:fill").value(); }

// Every row must have a cell at this position, as the index is not checked. The card's merged
// title bar is therefore read through column 0 only.
Strings column(const Table& table, std::size_t col) {
  Strings out;
  for (const Row& row : table.rows()) out.push_back(row.cells()[col].text());
  return out;
}

TEST(WorkPackageBodyLines, BulletsLeadInsAndSingleLines) {
  struct Case {
    const char* name;
    std::string value;
    Strings lines;
  };
  // Splitting needs a mark that stands apart from the words: " - " separates items, while
  // "Väli-raportti" stays whole. Blank items and the lead-in sentence are dropped, runs of spaces
  // shrink to one, and when nothing remains the result is a single "-", never an empty list.
  const std::vector<Case> cases = {
      {"inline bullets after the lead-in",
       "Työpaketti sisältää seuraavat konkreettiset toimenpiteet: - Haastattelut - Kysely - Raportti",
       {"Haastattelut", "Kysely", "Raportti"}},
      {"bullet lines", "- Haastattelut\n* Kysely\n•  Raportti ", {"Haastattelut", "Kysely", "Raportti"}},
      {"lead-in line dropped, any case",
       "TYÖPAKETTI SISÄLTÄÄ SEURAAVAT KONKREETTISET TOIMENPITEET:\n- Haastattelut\n\n- Kysely",
       {"Haastattelut", "Kysely"}},
      {"only marks left", "- \n-\n* ", {"-"}},
      {"one plain line", "Nykytilan kartoitus ja   analyysi", {"Nykytilan kartoitus ja analyysi"}},
      {"hyphens inside words do not split", "Väli-raportti ja loppu-raportti", {"Väli-raportti ja loppu-raportti"}},
      {"inline round bullets", "• Kohta yksi • Kohta kaksi", {"Kohta yksi", "Kohta kaksi"}},
      {"a lone item loses its own mark", "- Haastattelut", {"Haastattelut"}},
      {"lead-in alone", "Työpaketti sisältää seuraavat konkreettiset toimenpiteet:", {"-"}},
      {"empty-field mark", "-", {"-"}},
      {"empty", "  ", {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(work_package_body_lines(c.value), c.lines);
  }
}

TEST(CellMultilineText, BulletsIndentsAndFonts) {
  TempDir dir;
  // The cell starts with two paragraphs, one holding old text, so the exact comparisons below also
  // prove that earlier content is replaced and not appended to.
  auto doc = open_body(
      dir, "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>vanha</w:t></w:r></w:p><w:p/></w:tc></w:tr></w:tbl>" + final_sect());
  ASSERT_TRUE(doc);
  Cell cell = doc->tables()[0].cell(0, 0);

  // The lines cover three cases: plain text gets a bullet, padded text is trimmed first, and the
  // empty-field mark "-" stays without a bullet. "List Paragraph" is expected to win over the
  // "Normal" passed in.
  set_cell_multiline_text(cell, {"Haastattelut", "  Kysely  ", "-"}, "Mark Offc Pro", 10, false, std::nullopt, "Normal",
                          true);
  EXPECT_EQ(cell_paragraph_texts(cell), (Strings{"• Haastattelut", "• Kysely", "-"}));
  for (const Paragraph& p : cell.paragraphs()) {
    EXPECT_EQ(p.style_name(), "List Paragraph");
    // The left indent of 14 pt with a first line of -10 pt puts the bullet at 4 pt and wrapped
    // lines at 14 pt. The "-" line has the same indents, though it has no bullet.
    EXPECT_EQ(p.left_indent(), std::optional<double>(14));
    EXPECT_EQ(p.first_line_indent(), std::optional<double>(-10));
    EXPECT_EQ(p.space_after(), std::optional<double>(4));
    ASSERT_EQ(p.runs().size(), 1u);
    EXPECT_EQ(p.runs()[0].font_name(), "Mark Offc Pro");
    EXPECT_EQ(p.runs()[0].size_pt(), std::optional<double>(10));
    EXPECT_EQ(p.runs()[0].bold(), std::optional<bool>(false));
  }

  // Without bullets: plain lines in the given font and colour.
  set_cell_multiline_text(cell, {"Yksi", "Kaksi"}, "Mark Offc Pro Medium", 9, true, std::string("FFFFFF"));
  EXPECT_EQ(cell_paragraph_texts(cell), (Strings{"Yksi", "Kaksi"}));
  EXPECT_EQ(cell.paragraphs()[1].style_name(), "Normal");
  // The same cell held indented bullets a moment ago, so this also shows that no indent survives
  // the rewrite.
  EXPECT_FALSE(cell.paragraphs()[1].left_indent().has_value());
  EXPECT_EQ(cell.paragraphs()[1].runs()[0].color(), "FFFFFF");
  EXPECT_EQ(cell.paragraphs()[1].runs()[0].bold(), std::optional<bool>(true));

  // No lines: one empty paragraph.
  set_cell_multiline_text(cell, {});
  EXPECT_EQ(cell_paragraph_texts(cell), (Strings{""}));
}

TEST(CellMultilineText, ListStyleOnlyWhenTheTemplateHasIt) {
  TempDir dir;
  PackageOptions options;
  // This styles part defines "Normal" alone. The bullet and its indent must then come from the
  // text and the paragraph itself, with the style falling back to the one passed in.
  options.styles = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles xmlns:w=\"") + W_NS +
                   "\"><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                   "</w:style></w:styles>";
  auto doc = open_body(dir, "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>" + final_sect(), options);
  ASSERT_TRUE(doc);
  Cell cell = doc->tables()[0].cell(0, 0);
  set_cell_multiline_text(cell, {"Kohta"}, "Mark Offc Pro", 10, false, std::nullopt, "Normal", true);
  ASSERT_EQ(cell.paragraphs().size(), 1u);
  EXPECT_EQ(cell.paragraphs()[0].style_name(), "Normal");
  EXPECT_EQ(cell.paragraphs()[0].text(), "• Kohta");
  EXPECT_EQ(cell.paragraphs()[0].left_indent(), std::optional<double>(14));
}

// Two packages at opposite ends: the first has only an introduction without field labels, the
// second fills all five fields. Its "Sisältö:" label has no text on its own line, so the bullet
// lines up to the next label form the value. The section "4. Aikataulu" gives the overall period,
// September to December 2025.
Json schedule_payload(const std::string& language = "fi") {
  Json raw = {
      {"title", "Tarjous"},
      {"language", language},
      {"sections",
       {section("4. Aikataulu", {"Työ tehdään syyskuusta 2025 joulukuuhun 2025."}),
        section("Työpaketti 1: Käynnistys", {"Johdanto ennen kenttiä jää pois."}),
        section("Työpaketti 2: Tiedonkeruu",
                {"Tavoite: Kerätä aineisto.", "Sisältö:", "- Haastattelut", "- Kysely", "Tuotos: Aineistoraportti",
                 "Aikataulu: lokakuu–marraskuu 2025", "Resurssit: 14 htp, tutkija ja analyytikko"})}}};
  return normalize_offer_payload(raw, "Tarjous");
}

TEST(WorkPackageCard, EmptyFieldsShowDashesButScheduleAndResources) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  Json payload = schedule_payload();
  Paragraph anchor = doc->paragraphs()[0];
  Table table = render_work_package_table(*doc, anchor, card_record(payload, 0), "Body Text");
  ASSERT_TRUE(table);
  // Comparing pugixml nodes compares identity, so this proves the table sits directly before this
  // very anchor, with nothing in between.
  EXPECT_TRUE(table.node().next_sibling() == anchor.node());
  ASSERT_EQ(table.rows().size(), 6u);

  // Title bar: one merged cell, orange, white medium 11 pt.
  std::vector<Cell> bar_cells = table.rows()[0].cell_elements();
  ASSERT_EQ(bar_cells.size(), 1u);
  Cell bar = bar_cells[0];
  EXPECT_EQ(bar.grid_span(), 2);
  EXPECT_EQ(bar.text(), "Työpaketti 1: Käynnistys");
  EXPECT_EQ(fill_of(bar), "FF6633");
  // The qualification is needed: inside a TEST body, plain Run would find the member function
  // testing::Test::Run before the document type.
  tq::Run title_run = bar.paragraphs()[0].runs()[0];
  EXPECT_EQ(title_run.font_name(), "Mark Offc Pro Medium");
  EXPECT_EQ(title_run.size_pt(), std::optional<double>(11));
  EXPECT_EQ(title_run.color(), "FFFFFF");
  pugi::xml_node bar_margins = bar.node().child("w:tcPr").child("w:tcMar");
  EXPECT_STREQ(bar_margins.child("w:top").attribute("w:w").value(), "70");
  EXPECT_STREQ(bar_margins.child("w:left").attribute("w:w").value(), "20");

  EXPECT_EQ(column(table, 0),
            (Strings{"Työpaketti 1: Käynnistys", "Tavoite", "Sisältö", "Tuotos", "Aikataulu", "Resurssit"}));
  Strings values;
  // Starts at row 1 because row 0 is the merged title bar and has no value cell of its own.
  for (std::size_t r = 1; r < 6; ++r) values.push_back(table.cell(r, 1).text());
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0], "-");
  EXPECT_EQ(values[1], "-");
  EXPECT_EQ(values[2], "-");
  // The package names no months itself. The expected range is the first two of the four months in
  // "4. Aikataulu", which two packages share.
  EXPECT_EQ(values[3], "Syyskuu 2025 - Lokakuu 2025");
  // The regex must match the whole text. It fixes the form, a whole number of person-days, and
  // leaves the estimate itself open.
  EXPECT_THAT(values[4], ::testing::MatchesRegex("[0-9]+ htp\\."));

  // Label cells bold medium 10 pt; widths 1.35 and 5.05 inches; margins 90/110.
  Cell label = table.cell(1, 0);
  EXPECT_EQ(label.paragraphs()[0].runs()[0].bold(), std::optional<bool>(true));
  EXPECT_EQ(label.paragraphs()[0].runs()[0].font_name(), "Mark Offc Pro Medium");
  EXPECT_EQ(label.width_twips(), std::optional<long long>(inches_to_twips(1.35)));
  EXPECT_EQ(table.cell(1, 1).width_twips(), std::optional<long long>(inches_to_twips(5.05)));
  EXPECT_STREQ(table.cell(3, 1).node().child("w:tcPr").child("w:tcMar").child("w:right").attribute("w:w").value(),
               "110");
  pugi::xml_node border = table.node().child("w:tblPr").child("w:tblBorders").child("w:insideH");
  EXPECT_STREQ(border.attribute("w:color").value(), "D9E0EC");
  // Border sizes count eighths of a point, so 8 is a 1 pt line.
  EXPECT_STREQ(border.attribute("w:sz").value(), "8");
  // Cells take "Normal", not the style passed in.
  EXPECT_EQ(table.cell(1, 1).paragraphs()[0].style_name(), "Normal");
}

TEST(WorkPackageCard, FilledFields) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  Json payload = schedule_payload();
  Table table = render_work_package_table(*doc, doc->paragraphs()[0], card_record(payload, 1), "Normal");
  ASSERT_TRUE(table);
  EXPECT_EQ(table.cell(1, 1).text(), "Kerätä aineisto.");
  EXPECT_EQ(cell_paragraph_texts(table.cell(2, 1)), (Strings{"• Haastattelut", "• Kysely"}));
  EXPECT_EQ(table.cell(2, 1).paragraphs()[0].style_name(), "List Paragraph");
  EXPECT_EQ(table.cell(3, 1).text(), "Aineistoraportti");
  // The package's own months lead here: they appear first as a formatted range, then the source
  // text follows unchanged after a full stop.
  EXPECT_EQ(table.cell(4, 1).text(), "Lokakuu 2025 - Marraskuu 2025. lokakuu–marraskuu 2025");
  EXPECT_EQ(table.cell(5, 1).text(), "14 htp, tutkija ja analyytikko");

  // The card stays on one page: no row splits, and every paragraph before the
  // last row keeps with the next.
  const std::vector<Row> rows = table.rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_TRUE(rows[r].node().child("w:trPr").child("w:cantSplit")) << "row " << r;
    for (const Cell& cell : rows[r].cell_elements()) {
      for (const Paragraph& paragraph : cell.paragraphs()) {
        // With six rows, rows 0 to 4 must carry keepNext and row 5 must not; on the last row it
        // would tie the card to whatever follows it. The cast gives both sides the type bool.
        EXPECT_EQ(static_cast<bool>(paragraph.node().child("w:pPr").child("w:keepNext")), r + 1 < rows.size())
            << "row " << r << ": " << paragraph.text();
      }
    }
  }
}

TEST(WorkPackageCard, DegenerateRecordsStillGiveACard) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  // The records cover missing keys, wrong types, and positions that are negative or far too large
  // for an index. Each must still yield the title bar and five field rows.
  for (const Json& record : {Json::object(), Json{{"title", ""}, {"paragraphs", "x"}, {"_package_index", -3}},
                             Json{{"title", 5}, {"_payload", "no"}, {"_package_index", 1e300}}}) {
    Table table = render_work_package_table(*doc, doc->paragraphs()[0], record, "Normal");
    ASSERT_TRUE(table);
    EXPECT_EQ(table.rows().size(), 6u);
  }
  // Every card goes directly before the anchor, so the first table belongs to the first record,
  // the empty object, and shows the fallback title.
  EXPECT_EQ(doc->tables()[0].cell(0, 0).text(), "Työpaketti");
}

// Three packages of 10, 14 and 12 person-days under a cap of 30 000 €.
Json capped_payload(const std::string& language) {
  const bool en = language == "en";
  Json sections = Json::array();
  const int htps[] = {10, 14, 12};
  for (int i = 0; i < 3; ++i) {
    sections.push_back(section((en ? "Work package " : "Työpaketti ") + std::to_string(i + 1) + ": Vaihe",
                               {(en ? "Objective: Do it." : "Tavoite: Tehdään."),
                                (en ? "Resources: " : "Resurssit: ") + std::to_string(htps[i]) + " htp"}));
  }
  Json raw = {{"title", "Tarjous"}, {"language", language}, {"sections", sections}, {"pricing_cap_amount", 30000}};
  return normalize_offer_payload(raw, "Tarjous");
}

TEST(BudgetTable, RowsPricedUnderTheCap) {
  for (const std::string language : {"fi", "en"}) {
    SCOPED_TRACE(language);
    // A new directory and document for each language keep the tables of one pass out of the next.
    TempDir dir;
    auto doc = open_body(dir, p("ANCHOR") + final_sect());
    ASSERT_TRUE(doc);
    Json payload = capped_payload(language);
    Table table = render_budget_table(*doc, doc->paragraphs()[0], payload, "Normal");
    ASSERT_TRUE(table);
    ASSERT_EQ(table.rows().size(), 4u);
    ASSERT_EQ(table.column_count(), 3u);
    const std::string wp = language == "en" ? "Work package " : "Työpaketti ";
    EXPECT_EQ(column(table, 0), (Strings{"Työpaketti", wp + "1: Vaihe", wp + "2: Vaihe", wp + "3: Vaihe"}));
    // The 36 person-days are scaled to 31,5 at 950 € each: 8,7 × 950 = 8 265 €, and the three rows
    // total 29 925 €. Rounding each share to the nearest tenth would give 8,8 in the first row and
    // 30 020 € in all, over the cap.
    EXPECT_EQ(column(table, 1), (Strings{"htp", "8,7", "12,3", "10,5"}));
    EXPECT_EQ(column(table, 2), (Strings{"Budjetti", "8 265 €", "11 685 €", "9 975 €"}));
    for (const Cell& cell : table.rows()[0].cells()) {
      EXPECT_EQ(fill_of(cell), "FF6633");
      EXPECT_EQ(cell.paragraphs()[0].runs()[0].color(), "FFFFFF");
      EXPECT_EQ(cell.paragraphs()[0].runs()[0].bold(), std::optional<bool>(true));
    }
    EXPECT_EQ(table.cell(2, 0).width_twips(), std::optional<long long>(inches_to_twips(3.8)));
    EXPECT_EQ(table.cell(2, 1).width_twips(), std::optional<long long>(inches_to_twips(0.8)));
    EXPECT_EQ(table.cell(2, 2).width_twips(), std::optional<long long>(inches_to_twips(1.8)));
    EXPECT_EQ(table.cell(1, 0).paragraphs()[0].runs()[0].font_name(), "Mark Offc Pro");

    // The card's resources row shows the same scaled person-days; English labels.
    Table card = render_work_package_table(*doc, doc->paragraphs()[0], card_record(payload, 0), "Normal");
    ASSERT_TRUE(card);
    EXPECT_EQ(card.cell(5, 1).text(), "8,7 htp.");
    if (language == "en") {
      EXPECT_EQ(column(card, 0),
                (Strings{wp + "1: Vaihe", "Objective", "Content", "Deliverable", "Schedule", "Resources"}));
    }
  }
}

TEST(BudgetTable, NothingWithoutWorkPackages) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  Json payload = normalize_offer_payload(Json{{"sections", {section("7. Hinta", {"Hinta."})}}}, "Tarjous");
  EXPECT_FALSE(render_budget_table(*doc, doc->paragraphs()[0], payload, "Normal"));
  EXPECT_FALSE(render_budget_table(*doc, doc->paragraphs()[0], Json(), "Normal"));
  // A false result alone would not show that the document was left untouched, so the absence of
  // tables is checked too.
  EXPECT_TRUE(doc->tables().empty());
}

}  // namespace
}  // namespace tq
