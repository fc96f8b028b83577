/*
 * Checks how the schedules of work packages in an offer payload become a month grid, and how that
 * grid is written into a Word document. Helpers build JSON with Finnish schedule texts. Some tests
 * turn it into months and rows without a document; others open a small docx, render the table
 * before an anchor paragraph, and read cells, shading, widths and font sizes back from the XML.
 * The month rules are tested both through the full build and by direct calls, so changing one can
 * affect expectations in several tests.
 */
#include "export/schedule_table.hpp"

#include "docx_fixture.hpp"
#include "text/dates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using Strings = std::vector<std::string>;
using Months = std::set<std::string>;

Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}};
}

// Work packages whose schedule fields read as given; an optional schedule section.
Json payload_with_schedules(const Strings& schedules, const std::string& schedule_section = "",
                            const std::string& language = "fi") {
  Json sections = Json::array();
  // The summary always comes first, so without a schedule section the first work package sits at
  // index 1 of the array. The English header test relies on that position.
  sections.push_back(section("1. Yhteenveto", {"Tiivistelmä."}));
  // An empty argument leaves the whole section out, rather than adding one with an empty
  // paragraph.
  if (!schedule_section.empty()) sections.push_back(section("4. Aikataulu", {schedule_section}));
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    Strings paragraphs = {"Tavoite: Vaiheen tavoite."};
    // A package without a schedule still gets its section, only without this line. That is how the
    // cases express a row that exists but has no months of its own.
    if (!schedules[i].empty()) paragraphs.push_back("Aikataulu: " + schedules[i]);
    sections.push_back(section("Työpaketti " + std::to_string(i + 1) + ": Vaihe " + std::to_string(i + 1), paragraphs));
  }
  return Json{{"title", "Tarjous"}, {"language", language}, {"sections", sections}};
}

// Takes the month from the local clock. tm_year counts from 1900 and tm_mon from 0, so 125 and 8
// become 2025 and 9 before the key is formed.
std::string current_month() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return month_key(parts.tm_year + 1900, parts.tm_mon + 1);
}

// Drops the row titles, so the case table can list bare month sets in row order.
std::vector<Months> row_months(const GanttSpec& spec) {
  std::vector<Months> out;
  for (const GanttRow& row : spec.rows) out.push_back(row.months);
  return out;
}

TEST(GanttSpec, MonthsAndRowsFromTheSchedules) {
  // A payload that names no month is expected to start at the running month, so this expectation
  // is computed from the clock, while the other cases use fixed months.
  const Strings window = expand_month_window(current_month(), 6);
  struct Case {
    const char* name;
    Json payload;
    Strings months;
    std::vector<Months> rows;
  };
  // Where a row has no months, or claims the whole span beside other rows, its position decides.
  // In a six-month window the first row gets months 1 and 2, a middle row between two others gets
  // 2 to 4, and the last gets 5 and 6. Two known months are too few columns, so "syyskuu 2025" and
  // "lokakuu 2025" still give September to February, while the rows keep their single months.
  const std::vector<Case> cases = {
      {"three packages keep their own months",
       payload_with_schedules({"syyskuu–lokakuu 2025", "lokakuu–joulukuu 2025", "joulukuu 2025 – tammikuu 2026"}),
       {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01"},
       {{"2025-09", "2025-10"}, {"2025-10", "2025-11", "2025-12"}, {"2025-12", "2026-01"}}},
      {"a package claiming the whole span among several gets its preset window",
       payload_with_schedules({"syyskuu 2025 - helmikuu 2026", "lokakuu–marraskuu 2025", "tammikuu–helmikuu 2026"}),
       {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"},
       {{"2025-09", "2025-10"}, {"2025-10", "2025-11"}, {"2026-01", "2026-02"}}},
      {"the same package alone keeps the whole span",
       payload_with_schedules({"syyskuu 2025 - helmikuu 2026"}),
       {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"},
       {{"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"}}},
      {"no months anywhere: six months from now on preset windows",
       payload_with_schedules({"", "", ""}),
       window,
       {{window[0], window[1]}, {window[1], window[2], window[3]}, {window[4], window[5]}}},
      {"two known months and two packages span six months from the first",
       payload_with_schedules({"syyskuu 2025", "lokakuu 2025"}),
       {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"},
       {{"2025-09"}, {"2025-10"}}},
      {"schedule section months join the packages' months",
       payload_with_schedules({"", "marraskuu 2025"}, "Työ tehdään syyskuusta 2025 joulukuuhun 2025."),
       {"2025-09", "2025-10", "2025-11", "2025-12"},
       {{"2025-09", "2025-10"}, {"2025-11"}}},
      {"no work package sections: no rows",
       payload_with_schedules({}, "syyskuu 2025 - joulukuu 2025"),
       {"2025-09", "2025-10", "2025-11", "2025-12"},
       {}},
  };
  for (const Case& c : cases) {
    // The cases share the same assertion lines, so the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    GanttSpec spec = build_gantt_spec(c.payload);
    EXPECT_EQ(spec.months, c.months);
    EXPECT_EQ(row_months(spec), c.rows);
  }
}

// The first plan record replaces the January of its section with September and October. The second
// has an empty schedule, so the February of the section stays. The third is a string instead of a
// record and must neither fail the build nor add a row.
TEST(GanttSpec, PlanScheduleWinsOverTheSectionField) {
  Json payload = payload_with_schedules({"tammikuu 2026", "helmikuu 2026"});
  payload["offer_plan"] = {{"operational_work_packages", Json::array({Json{{"schedule", "Syyskuu 2025 - Lokakuu 2025"}},
                                                                      Json{{"schedule", ""}}, "not a record"})}};
  GanttSpec spec = build_gantt_spec(payload);
  // Stops the test here on a wrong count, because the lines below index both rows.
  ASSERT_EQ(spec.rows.size(), 2u);
  EXPECT_EQ(spec.rows[0].title, "Työpaketti 1: Vaihe 1");
  EXPECT_EQ(spec.rows[0].months, (Months{"2025-09", "2025-10"}));
  EXPECT_EQ(spec.rows[1].months, (Months{"2026-02"}));
  // Three known months are too few: six from the earliest.
  EXPECT_EQ(spec.months, (Strings{"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"}));
}

TEST(GanttMonths, MinimumSpan) {
  struct Case {
    const char* name;
    Strings keys;
    std::vector<GanttRow> rows;
    Strings expected;
  };
  // Four distinct months are enough, and gaps between them are not filled: 2025-11 is followed
  // directly by 2026-03. With fewer, a continuous window starts at the earliest month found in
  // keys or rows. Five rows ask for 5 + 2 = 7 months, so the window runs from 2025-10, which only
  // row "a" names, to 2026-04. One row would ask for 3, but the window is still six months long.
  const std::vector<Case> cases = {
      {"four keys stay, sorted and unique",
       {"2025-12", "2025-09", "2025-10", "2025-09", "2025-11"},
       {},
       {"2025-09", "2025-10", "2025-11", "2025-12"}},
      {"rows' months complete the span",
       {"2025-09"},
       {{"a", {"2025-10", "2025-11"}}, {"b", {"2026-03"}}},
       {"2025-09", "2025-10", "2025-11", "2026-03"}},
      {"too few: a window of rows + 2 months from the earliest",
       {"2025-11"},
       {{"a", {"2025-10"}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}},
       {"2025-10", "2025-11", "2025-12", "2026-01", "2026-02", "2026-03", "2026-04"}},
      {"nothing known: six months from the current month",
       {},
       {{"a", {}}},
       {"2030-11", "2030-12", "2031-01", "2031-02", "2031-03", "2031-04"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument stands for the current month, which keeps the case without known months
    // independent of the clock and lets its window cross a year end.
    EXPECT_EQ(ensure_minimum_gantt_months(c.keys, c.rows, std::string("2030-11")), c.expected);
  }
}

TEST(GanttMonths, RowActivity) {
  const Strings six = {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"};
  const Months all_six(six.begin(), six.end());
  // Covers the positions a row can have. The two middle rows that need a preset differ: the one at
  // index 1 gets October to December, the one at index 3 gets January and February, the same as
  // the last row. The row with only November keeps it.
  std::vector<GanttRow> rows = {
      {"first, empty", {}}, {"middle, whole span", all_six}, {"middle, own months", {"2025-11"}}, {"middle, empty", {}},
      {"last, empty", {}},
  };
  std::vector<GanttRow> out = normalize_gantt_row_activity(six, rows);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].months, (Months{"2025-09", "2025-10"}));
  EXPECT_EQ(out[1].months, (Months{"2025-10", "2025-11", "2025-12"}));
  EXPECT_EQ(out[2].months, (Months{"2025-11"}));
  EXPECT_EQ(out[3].months, (Months{"2026-01", "2026-02"}));
  EXPECT_EQ(out[4].months, (Months{"2026-01", "2026-02"}));

  // A whole span of three months is no claim of the whole project.
  const Strings three = {"2025-09", "2025-10", "2025-11"};
  // Row "a" fills all three months beside another row, which in the six-month grid above would
  // have cost it its span.
  std::vector<GanttRow> short_rows = {{"a", {"2025-09", "2025-10", "2025-11"}}, {"b", {"2025-11"}}};
  EXPECT_EQ(normalize_gantt_row_activity(three, short_rows)[0].months, short_rows[0].months);
  // Without month keys nothing changes.
  EXPECT_TRUE(normalize_gantt_row_activity({}, {{"a", {}}})[0].months.empty());
  // A one-month span gives the first and the last row that month.
  std::vector<GanttRow> one = normalize_gantt_row_activity({"2025-09"}, {{"a", {}}, {"b", {}}});
  EXPECT_EQ(one[0].months, (Months{"2025-09"}));
  EXPECT_EQ(one[1].months, (Months{"2025-09"}));
}

// Only the Finnish word is shortened, in either spelling and in capitals, and only when a colon
// and a name follow the number. Spaces around the colon are evened out, while a title without a
// name and titles in other languages pass through unchanged.
TEST(GanttTable, RowLabels) {
  struct Case {
    const char* title;
    const char* label;
  };
  const Case cases[] = {
      {"Työpaketti 2: Tiedonkeruu", "TP2: Tiedonkeruu"},
      {"TYOPAKETTI 10 :  Raportointi", "TP10: Raportointi"},
      {"Työpaketti 3", "Työpaketti 3"},
      {"Work package 1: Kick-off", "Work package 1: Kick-off"},
      {"Arbetspaket 2: Analys", "Arbetspaket 2: Analys"},
  };
  for (const Case& c : cases) EXPECT_EQ(gantt_row_label(c.title), c.label) << c.title;
}

// Widths are in twips, 1440 to the inch. The parameters take left before right although the markup
// writes right first, so keep the order in mind when the two differ.
std::string section_props(int width, int left, int right) {
  return "<w:sectPr><w:pgSz w:w=\"" + std::to_string(width) + "\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"" +
         std::to_string(right) + "\" w:bottom=\"1134\" w:left=\"" + std::to_string(left) + "\"/></w:sectPr>";
}

TEST(GanttTable, TextWidth) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string sect;
    double inches;
  };
  // The first case is 11906 - 2 * 1134 = 9638 twips, about 6.69 inches. The second leaves 8000 - 2
  // * 1440 = 5120 twips, about 3.56 inches, and is raised to the minimum. A page size without
  // margins is not enough to compute a width, so it gets the same default as no section at all.
  const std::vector<Case> cases = {
      {"A4 with 2 cm margins", section_props(11906, 1134, 1134), 9638.0 / 1440.0},
      {"narrow page is widened to 5.5", section_props(8000, 1440, 1440), 5.5},
      {"no section properties", "", 6.25},
      {"no margins stated", "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>", 6.25},
  };
  // Gives each case its own file name, since they share one directory.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_body(dir, p("x") + c.sect, {}, "w" + std::to_string(n++) + ".docx");
    ASSERT_TRUE(doc);
    EXPECT_DOUBLE_EQ(document_text_width_inches(*doc), c.inches);
  }
}

// pugixml returns null nodes and an empty value along a missing path, so a cell without shading
// reads as "" instead of failing.
std::string fill_of(const Cell& cell) { return cell.node().child("w:tcPr").child("w:shd").attribute("w:fill").value(); }

// Gives nullopt for a cell without a run, so comparing with a size also proves that the cell has a
// run carrying it.
std::optional<double> first_run_size(const Cell& cell) {
  std::vector<Paragraph> paragraphs = cell.paragraphs();
  if (paragraphs.empty() || paragraphs[0].runs().empty()) return std::nullopt;
  return paragraphs[0].runs()[0].size_pt();
}

TEST(GanttTable, RendersHeaderRowsAndShading) {
  TempDir dir;
  auto doc = open_body(dir, p("Ennen") + p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  Paragraph anchor = doc->paragraphs()[1];
  Json payload =
      payload_with_schedules({"syyskuu–lokakuu 2025", "lokakuu–joulukuu 2025", "joulukuu 2025 – tammikuu 2026"});
  Table table = render_gantt_table(*doc, anchor, payload, "Normal");
  ASSERT_TRUE(table);

  // Placed directly before the anchor.
  EXPECT_TRUE(table.node().next_sibling() == anchor.node());
  // Three work packages plus the header row, and below it five months plus the label column.
  ASSERT_EQ(table.rows().size(), 4u);
  ASSERT_EQ(table.column_count(), 6u);
  EXPECT_STREQ(table.node().child("w:tblPr").child("w:tblLayout").attribute("w:type").value(), "fixed");
  pugi::xml_node top = table.node().child("w:tblPr").child("w:tblBorders").child("w:top");
  EXPECT_STREQ(top.attribute("w:color").value(), "D9D9D9");
  // Border widths are in eighths of a point, so 6 is 0.75 pt.
  EXPECT_STREQ(top.attribute("w:sz").value(), "6");

  Strings header;
  for (const Cell& cell : table.rows()[0].cells()) {
    header.push_back(cell.text());
    EXPECT_EQ(fill_of(cell), "F5F5F5");
    EXPECT_EQ(cell.paragraphs()[0].runs()[0].bold(), std::optional<bool>(true));
  }
  // Month labels drop the leading zero and the century: 2025-09 becomes "9/25".
  EXPECT_EQ(header, (Strings{"Työvaihe", "9/25", "10/25", "11/25", "12/25", "1/26"}));
  EXPECT_EQ(first_run_size(table.cell(0, 0)), std::optional<double>(9));
  EXPECT_EQ(first_run_size(table.cell(0, 1)), std::optional<double>(8));
  EXPECT_EQ(table.cell(0, 1).paragraphs()[0].runs()[0].font_name(), "Mark Offc Pro Medium");
  // Month labels never wrap: no wrapping asked for, and narrow side margins.
  pugi::xml_node month_props = table.cell(0, 2).node().child("w:tcPr");
  EXPECT_TRUE(month_props.child("w:noWrap"));
  EXPECT_STREQ(month_props.child("w:tcMar").child("w:left").attribute("w:w").value(), "14");

  EXPECT_EQ(table.cell(2, 0).text(), "TP2: Vaihe 2");
  // One line per work package and one entry per month, with "" for an unshaded cell. The second
  // package runs from October to December and so fills entries two to four.
  const std::vector<Strings> fills = {
      {"FFCCBC", "FFCCBC", "", "", ""},
      {"", "FFCCBC", "FFCCBC", "FFCCBC", ""},
      {"", "", "", "FFCCBC", "FFCCBC"},
  };
  for (std::size_t r = 0; r < fills.size(); ++r) {
    Strings row;
    // The offsets of one skip the header row and the label column.
    for (std::size_t m = 0; m < 5; ++m) row.push_back(fill_of(table.cell(r + 1, m + 1)));
    EXPECT_EQ(row, fills[r]) << "row " << r;
    EXPECT_EQ(first_run_size(table.cell(r + 1, 0)), std::optional<double>(9));
    EXPECT_EQ(first_run_size(table.cell(r + 1, 1)), std::optional<double>(8));
  }
  // Five months on an A4 page: 1.65 in and (6.69 - 1.65) / 5 → 0.38 at most.
  EXPECT_EQ(table.cell(1, 0).width_twips(), std::optional<long long>(inches_to_twips(1.65)));
  EXPECT_EQ(table.cell(1, 3).width_twips(), std::optional<long long>(inches_to_twips(0.38)));
  EXPECT_EQ(table.cell(0, 3).width_twips(), std::optional<long long>(inches_to_twips(0.38)));
}

TEST(GanttTable, TenMonthsOnANarrowPage) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + section_props(8000, 1440, 1440));
  ASSERT_TRUE(doc);
  // The packages name only the first and last month; the sentence in the schedule section supplies
  // the full span of ten. With the label column that makes eleven columns.
  Json payload =
      payload_with_schedules({"syyskuu 2025", "kesäkuu 2026"}, "Työ kestää syyskuusta 2025 kesäkuuhun 2026.");
  Table table = render_gantt_table(*doc, doc->paragraphs()[0], payload, "Normal");
  ASSERT_TRUE(table);
  ASSERT_EQ(table.column_count(), 11u);
  // Ten months get a smaller header size and a narrower label column than the five-month table,
  // which has 8 pt and 1.65 inches.
  EXPECT_EQ(first_run_size(table.cell(0, 1)), std::optional<double>(7));
  EXPECT_EQ(table.cell(0, 0).width_twips(), std::optional<long long>(inches_to_twips(1.45)));
  // (5.5 - 1.45) / 10 = 0.405 → 0.38; the floor applies on pages that are narrower still.
  EXPECT_EQ(table.cell(1, 5).width_twips(), std::optional<long long>(inches_to_twips(0.38)));
  EXPECT_EQ(table.cell(0, 10).text(), "6/26");

  // Twenty-four months: the floor of 0.22 inches holds.
  auto wide = open_body(dir, p("ANCHOR") + section_props(8000, 1440, 1440), {}, "wide.docx");
  // September 2025 to August 2027 is 4 + 12 + 8 = 24 months. At 0.22 inches each they already take
  // 5.28 of the 5.5 inches of text width.
  Json long_payload =
      payload_with_schedules({"syyskuu 2025", "elokuu 2027"}, "Työ kestää syyskuusta 2025 elokuuhun 2027.");
  Table long_table = render_gantt_table(*wide, wide->paragraphs()[0], long_payload, "Normal");
  ASSERT_TRUE(long_table);
  EXPECT_EQ(long_table.cell(1, 5).width_twips(), std::optional<long long>(inches_to_twips(0.22)));
}

TEST(GanttTable, NothingWithoutWorkPackages) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  // The section does give months, so it is the lack of rows that must prevent the table.
  Json payload = payload_with_schedules({}, "Työ tehdään syyskuusta 2025 joulukuuhun 2025.");
  EXPECT_FALSE(render_gantt_table(*doc, doc->paragraphs()[0], payload, "Normal"));
  EXPECT_TRUE(doc->tables().empty());
  // Degenerate payloads neither.
  for (const Json& bad : {Json(), Json("text"), Json{{"sections", "x"}}, Json{{"sections", {1, nullptr}}}}) {
    // The payloads are a null value, a bare string, sections that are no array, and an array
    // holding a number and a null. All must be turned down without an exception and without
    // touching the document.
    EXPECT_FALSE(render_gantt_table(*doc, doc->paragraphs()[0], bad, "Normal"));
  }
  EXPECT_TRUE(doc->tables().empty());
}

TEST(GanttTable, EnglishHeader) {
  TempDir dir;
  auto doc = open_body(dir, p("ANCHOR") + final_sect());
  ASSERT_TRUE(doc);
  Json payload = payload_with_schedules({"syyskuu 2025"}, "", "en");
  // Replaces the Finnish title the helper wrote for the first package. The header text follows the
  // payload language, while the row label follows the title itself.
  payload["sections"][1]["title"] = "Work package 1: Kick-off";
  Table table = render_gantt_table(*doc, doc->paragraphs()[0], payload, "Normal");
  ASSERT_TRUE(table);
  EXPECT_EQ(table.cell(0, 0).text(), "Work phase");
  EXPECT_EQ(table.cell(1, 0).text(), "Work package 1: Kick-off");
}

// The widest label "10/25" in the widest stand-in face (about 3.2 em) fits
// the column with its side margins; the nominal size is kept when it fits.
TEST(GanttTable, MonthHeaderSizeFitsTheColumn) {
  struct Case {
    std::size_t months;
    double width_inches;
    double expected;
  };
  // At 0.38 inches there are 27.36 pt, less two side margins of 0.7 pt, and 25.96 / 3.2 is about
  // 8.1, so both 8 and 7 fit. At 0.30 the same sum gives about 6.3 and at 0.22 about 4.5, which
  // lead to 6 and 4.5.
  for (const Case& c : {Case{6, 0.38, 8}, Case{10, 0.38, 7}, Case{14, 0.30, 6}, Case{20, 0.22, 4.5}}) {
    EXPECT_EQ(month_header_size(c.months, c.width_inches), c.expected) << c.months << " months, " << c.width_inches;
  }
}

}  // namespace
}  // namespace tq
