/*
 * Checks how a work package's paragraphs are split into five labelled fields, and how the calendar
 * months of a package are found. The month tests go from the parts to the whole: preset windows
 * over a timeline, months read from section 4, values read from the offer plan, then the duration
 * and schedule row built on them. Months named by the plan record or by the schedule text come
 * before the preset window over the section's months. Tables are checked with EXPECT, so one wrong
 * row does not hide the rows after it.
 */
#include "structure/work_package_fields.hpp"
#include "text/dates.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using MonthSet = std::set<std::string>;

// A malformed literal makes parse throw, so a typo in a payload ends the test with an exception
// instead of a failed comparison. Table rows that call this are parsed while the table is built,
// before its first row is checked.
Json J(const char* text) { return Json::parse(text); }

// The five values in field order; the labels are checked separately.
Strings values_of(const WorkPackageFields& fields) {
  Strings values;
  for (const auto& [label, value] : fields) values.push_back(value);
  return values;
}

TEST(ExtractWorkPackageFields, ReadsLabelLinesAndTheLinesUnderThem) {
  struct Case {
    const char* name;
    Strings paragraphs;
    Strings expected;  // objective, content, deliverable, schedule, resources
  };
  // A label opens a field, and later paragraphs go to that field until another label is
  // recognised. Pieces are joined by a space, but one bullet among them puts each piece on its own
  // line: "ja analyysin" has no bullet, yet it follows a newline because "• haastattelut" is in
  // the same field. A field that receives no text comes out as "-".
  const std::vector<Case> cases = {
      {"bullets under the content label",
       {"Tavoite: Kartoittaa nykytila.", "Sisältö:", "- Haastattelut", "- Kysely"},
       {"Kartoittaa nykytila.", "- Haastattelut\n- Kysely", "-", "-", "-"}},
      {"parenthesised part of a label", {"Resurssit (htp): 12 htp"}, {"-", "-", "-", "-", "12 htp"}},
      {"label inside the parentheses",
       {"Henkilöt (resurssit): Päävastuullinen asiantuntija"},
       {"-", "-", "-", "-", "Päävastuullinen asiantuntija"}},
      {"singular alias with a unit", {"Resurssi (henkilötyöpäivät): 20"}, {"-", "-", "-", "-", "20"}},
      {"paragraphs before the first label are ignored",
       {"Työpaketissa selvitetään nykytila.", "Tuotos: Nykytilaraportti"},
       {"-", "-", "Nykytilaraportti", "-", "-"}},
      {"labels of the other languages, plain letters and capitals",
       {"Objective: Map the current state", "SISÄLTÖ: Haastattelut", "Sisalto: ja kysely", "Deliverable : Raportti",
        "Tidsplan: Syyskuu 2025 - Lokakuu 2025", "Mål: toinen tavoite"},
       {"Map the current state toinen tavoite", "Haastattelut ja kysely", "Raportti", "Syyskuu 2025 - Lokakuu 2025",
        "-"}},
      {"label in double asterisks without a colon",
       {"**Tuotos** Loppuraportti ja esitys"},
       {"-", "-", "Loppuraportti ja esitys", "-", "-"}},
      {"bare label followed by one word", {"Aikataulu Syyskuu"}, {"-", "-", "-", "Syyskuu", "-"}},
      {"unrecognised label lines and text go to the current field",
       {"Sisältö: Haastattelut", "Huom: kohderyhmät sovitaan", "Sisältö ja kysely toteutetaan"},
       {"-", "Haastattelut Huom: kohderyhmät sovitaan Sisältö ja kysely toteutetaan", "-", "-", "-"}},
      {"one bullet makes every item a line",
       {"Sisältö: Työpaketti sisältää", "• haastattelut", "* kyselyn", "ja analyysin"},
       {"-", "Työpaketti sisältää\n• haastattelut\n* kyselyn\nja analyysin", "-", "-", "-"}},
      {"a label with nothing after it and blank paragraphs",
       {"Tuotos:", "   ", "", "Aikataulu:  \n  Syyskuu  2025 "},
       {"-", "-", "-", "Syyskuu 2025", "-"}},
      {"labels are at most 60 characters",
       {"Tavoite: x", "Tämä on hyvin pitkä johdantolause joka jatkuu ja jatkuu yli kuudenkymmenen merkin: Tuotos"},
       {"x Tämä on hyvin pitkä johdantolause joka jatkuu ja jatkuu yli kuudenkymmenen merkin: Tuotos", "-", "-", "-",
        "-"}},
      {"a dash before the label is no label",
       {"Tavoite: x", "- Tuotos: raportti"},
       {"x\n- Tuotos: raportti", "-", "-", "-", "-"}},
      {"repeated labels collect",
       {"Tuotos: Raportti", "Resurssit: A", "Tuotos: Esitys"},
       {"-", "-", "Raportti Esitys", "-", "A"}},
      {"no paragraphs", {}, {"-", "-", "-", "-", "-"}},
  };
  // The language stays "fi" although some rows use English and Swedish labels: recognising a label
  // does not depend on the language asked for.
  for (const auto& c : cases) {
    EXPECT_EQ(values_of(extract_work_package_fields(c.paragraphs, "fi")), c.expected) << c.name;
  }
}

TEST(ExtractWorkPackageFields, GivesTheLabelsOfTheLanguage) {
  struct Case {
    const char* language;
    Strings labels;
  };
  // The language decides the labels that are put out. A code without labels of its own, here "de",
  // gets the Finnish ones, and the Swedish ones come out in plain letters.
  const std::vector<Case> cases = {
      {"fi", {"Tavoite", "Sisältö", "Tuotos", "Aikataulu", "Resurssit"}},
      {"en", {"Objective", "Content", "Deliverable", "Schedule", "Resources"}},
      {"sv", {"Mal", "Innehall", "Leverans", "Tidsplan", "Resurser"}},
      {"de", {"Tavoite", "Sisältö", "Tuotos", "Aikataulu", "Resurssit"}},
  };
  // One label for each field, mixed from three languages, so A to E must land in the same fields
  // whichever language the output uses.
  const Strings paragraphs = {"Tavoite: A", "Innehåll: B", "Output: C", "Timeline: D", "Resourcing: E"};
  for (const auto& c : cases) {
    WorkPackageFields fields = extract_work_package_fields(paragraphs, c.language);
    Strings labels;
    for (const auto& [label, value] : fields) labels.push_back(label);
    EXPECT_EQ(labels, c.labels) << c.language;
    EXPECT_EQ(values_of(fields), (Strings{"A", "B", "C", "D", "E"})) << c.language;
  }
}

TEST(ExtractWorkPackageFields, AcceptsParagraphsAsJson) {
  // The null is dropped. The number and the object have no label, so their JSON text joins the
  // deliverable opened by the first item.
  WorkPackageFields fields = extract_work_package_fields(J(R"(["Tuotos: Raportti", null, 12, {"x": 1}])"), "fi");
  EXPECT_EQ(values_of(fields), (Strings{"-", "-", "Raportti 12 {\"x\": 1}", "-", "-"}));
  // A bare string is not a list of paragraphs, so it yields five empty marks even though its text
  // starts with a valid label.
  EXPECT_EQ(values_of(extract_work_package_fields(J(R"("Tuotos: Raportti")"), "fi")),
            (Strings{"-", "-", "-", "-", "-"}));
}

TEST(WorkPackageMonths, PresetWindowsOverTheTimeline) {
  const Strings timeline = {"2025-09", "2025-10", "2025-11", "2025-12"};
  struct Case {
    long long index;
    Strings timeline;
    MonthSet expected;
  };
  // A window is a run of positions cut to the months that exist. Index 2 takes the fourth and
  // fifth months: April and May out of six, only December out of four. With a single month nothing
  // is left at those positions and the last month is used instead, whereas index 1 then stays
  // empty. Indexes outside the presets, such as -1, 4 and 7, take the last two months.
  const std::vector<Case> cases = {
      {0, timeline, {"2025-09", "2025-10"}},
      {1, timeline, {"2025-10", "2025-11", "2025-12"}},
      {2, timeline, {"2025-12"}},
      {3, timeline, {"2025-12"}},
      {4, timeline, {"2025-11", "2025-12"}},
      {7, timeline, {"2025-11", "2025-12"}},
      {-1, timeline, {"2025-11", "2025-12"}},
      {2, {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"}, {"2026-04", "2026-05"}},
      {3, {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"}, {"2026-05", "2026-06"}},
      {0, {"2026-01"}, {"2026-01"}},
      {1, {"2026-01"}, {}},
      {2, {"2026-01"}, {"2026-01"}},
      {4, {"2026-01"}, {"2026-01"}},
      {0, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_work_package_months(c.index, c.timeline), c.expected) << c.index << " of " << c.timeline.size();
  }
}

TEST(WorkPackageMonths, ScheduleSectionMonths) {
  struct Case {
    const char* name;
    const char* payload;
    Strings expected;
  };
  // Months are filled in within a paragraph but not between paragraphs: September and December in
  // one sentence give four months, in two sentences just those two. In the third row the plain
  // string is passed over, "4.1 Vaiheet" is taken as section 4, and the later "4. Aikataulu" is
  // not read, so March is absent.
  const std::vector<Case> cases = {
      {"months of each paragraph, joined without filling gaps",
       R"({"sections": [{"title": "4. Aikataulu", "paragraphs": ["Työ alkaa syyskuussa 2025.",
                                                                  "Loppuraportti valmistuu joulukuussa 2025."]}]})",
       {"2025-09", "2025-12"}},
      {"a range within one paragraph is filled",
       R"({"sections": [{"title": " 4.  Aikataulu", "paragraphs": ["Työ kestää syyskuusta 2025 joulukuuhun 2025."]}]})",
       {"2025-09", "2025-10", "2025-11", "2025-12"}},
      {"the first section numbered 4 counts, records only",
       R"({"sections": ["4. Aikataulu", {"title": "2. Kohde", "paragraphs": ["Tammikuu 2026"]},
                        {"title": "4.1 Vaiheet", "paragraphs": ["Helmikuu 2026", 5]},
                        {"title": "4. Aikataulu", "paragraphs": ["Maaliskuu 2026"]}]})",
       {"2026-02"}},
      {"40. is no schedule section", R"({"sections": [{"title": "40. Liite", "paragraphs": ["Tammikuu 2026"]}]})", {}},
      {"no sections", R"({"sections": "4. Aikataulu"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_section_months(J(c.payload)), c.expected) << c.name;
}

TEST(WorkPackageMonths, PlannedValueReadsThePlanRecords) {
  // The leading string shows that entries which are not records are left out before counting:
  // index 0 is the record with "Syyskuu", index 1 the one with null.
  Json payload = J(R"({"offer_plan": {"operational_work_packages": [
    "ei tietue", {"schedule": "  Syyskuu  2025 ", "resources": ["A", "B"]}, {"schedule": null}]}})");
  EXPECT_EQ(planned_work_package_value(payload, 0, "schedule"), "Syyskuu 2025");
  EXPECT_EQ(planned_work_package_value(payload, 0, "resources"), "[\"A\", \"B\"]");
  // From here on each lookup misses in a different way: absent key, null value, index past the
  // end, negative index, payload that is no object. The answer is an empty string, not an
  // exception.
  EXPECT_EQ(planned_work_package_value(payload, 0, "title"), "");
  EXPECT_EQ(planned_work_package_value(payload, 1, "schedule"), "");
  EXPECT_EQ(planned_work_package_value(payload, 2, "schedule"), "");
  EXPECT_EQ(planned_work_package_value(payload, -1, "schedule"), "");
  EXPECT_EQ(planned_work_package_value(J("[]"), 0, "schedule"), "");
}

// A payload with a schedule section from September to December 2025 and a plan
// whose first package has months and whose second has a fixed sentence.
Json schedule_payload() {
  // The sentence at index 1 names no month, so that index falls back to the section's four months,
  // as do indexes from 2 up, which have no record. A new value is parsed on each call, so a test
  // may change its own copy.
  return J(R"({
    "sections": [{"title": "4. Aikataulu", "paragraphs": ["Työ toteutetaan syyskuusta 2025 joulukuuhun 2025."]}],
    "offer_plan": {"operational_work_packages": [
      {"schedule": "Syyskuu 2025 - Lokakuu 2025"},
      {"schedule": "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä."}
    ]}
  })");
}

TEST(WorkPackageMonths, DurationCountsNamedOrPresetMonths) {
  struct Case {
    const char* schedule;
    Json payload;
    long long index;
    long long expected;
  };
  // September to November counts as 3 and a single date as 1. Without named months the window is
  // counted: index 1 over September to December leaves October to December, so 3. The last row has
  // a one-month section where window 1 is empty, and the result is still 1, not 0.
  const std::vector<Case> cases = {
      {"Syyskuu 2025 - Marraskuu 2025", Json::object(), 0, 3},
      {"15.9.2025", Json::object(), 0, 1},
      {"viikot 36–44", schedule_payload(), 1, 3},
      {"viikot 36–44", schedule_payload(), 2, 1},
      {"-", schedule_payload(), 0, 2},
      {"viikot 36–44", Json::object(), 0, 1},
      {"", J(R"({"sections": [{"title": "4. Aikataulu", "paragraphs": ["Tammikuu 2026"]}]})"), 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(work_package_duration_months(c.schedule, c.payload, c.index), c.expected)
        << c.schedule << " / " << c.index;
  }
}

TEST(WorkPackageMonths, ScheduleRowText) {
  struct Case {
    const char* name;
    const char* value;
    Json payload;
    long long index;
    const char* expected;
  };
  // Take index 1, whose plan record names no month. "haastattelut lokakuussa 2025" yields October,
  // and since the text does not start with "Lokakuu 2025", that label is put before it with a full
  // stop. A text that already starts with its label is kept, so the label is not doubled. A "-" or
  // blank value has nothing to keep and is replaced by the label alone.
  const std::vector<Case> cases = {
      {"the plan's months win over the section", "viikot 36–44", schedule_payload(), 0, "Syyskuu 2025 - Lokakuu 2025"},
      {"a value that starts with its own label stays", "Lokakuu 2025 - Joulukuu 2025: haastattelut", schedule_payload(),
       1, "Lokakuu 2025 - Joulukuu 2025: haastattelut"},
      {"the label is compared ignoring case", "LOKAKUU 2025 haastattelut", schedule_payload(), 1,
       "LOKAKUU 2025 haastattelut"},
      {"otherwise the label leads the value", "haastattelut lokakuussa 2025", schedule_payload(), 1,
       "Lokakuu 2025. haastattelut lokakuussa 2025"},
      {"a value without months takes the preset window", "Haastattelut ja kysely", schedule_payload(), 1,
       "Lokakuu 2025 - Joulukuu 2025. Haastattelut ja kysely"},
      {"the empty-field mark gives the preset label", "-", schedule_payload(), 2, "Joulukuu 2025"},
      {"an empty value gives the preset label", "  ", schedule_payload(), 4, "Marraskuu 2025 - Joulukuu 2025"},
      {"nothing at all gives the mark", "-", Json::object(), 0, "-"},
      {"no months anywhere keeps the value", "  Viikot  36–44 ", Json::object(), 1, "Viikot 36–44"},
      {"an index past the plan uses the section", "Marraskuu 2025", schedule_payload(), 3, "Marraskuu 2025"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_work_package_schedule(c.value, c.payload, c.index), c.expected) << c.name;
  }
  // An English or Swedish offer names the months in its own language.
  Json english = schedule_payload();
  // The plan's text is Finnish but the result is English, so the months are read from the text and
  // labelled anew rather than copied.
  english["language"] = "en";
  EXPECT_EQ(normalized_work_package_schedule("viikot 36–44", english, 0), "September 2025 - October 2025");
  Json swedish = schedule_payload();
  swedish["language"] = "sv";
  // Index 4 has no plan record, so this covers the language of a label made from the preset
  // window.
  EXPECT_EQ(normalized_work_package_schedule("-", swedish, 4), "November 2025 - December 2025");
  // The label names the first and last key, so the months between them need not be passed.
  EXPECT_EQ(format_month_range_label({"2026-01", "2026-05"}, "sv"), "Januari 2026 - Maj 2026");
}

}  // namespace
}  // namespace tq
