/*
 * Tests that work package sections in an offer payload turn into person-days (htp) and euro
 * prices, and that these stay under a price cap when one is known. Small builders make JSON
 * payloads, and table-driven cases feed them to the estimating, budgeting and formatting
 * functions. Person-days are read or estimated first, priced at 950 € a day, then scaled in tenths
 * of a day (95 € each) if the total passes the cap, and finally written as text. The cap itself
 * comes from the payload, its metadata or the texts of the procurement brief. Expected figures
 * depend on these two unit prices, so changing the rate means recalculating most tables.
 */
#include "export/price_texts.hpp"

#include "analysis/procurement_brief.hpp"
#include "text/predicates.hpp"
#include "text/text_primitives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;

// Builds one section in the shape the payload readers expect. Labels such as "Resurssit:" have to
// open a paragraph string, because the fields are found in the paragraphs and there is no separate
// key for them.
Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}, {"evidence_refs", Json::array()}};
}

// A payload whose work package sections state their person-days outright.
Json stated_packages(const std::vector<int>& htps) {
  // Starting from an explicit array keeps "sections" an array even when htps is empty; a default
  // Json would be null.
  Json sections = Json::array();
  for (std::size_t i = 0; i < htps.size(); ++i) {
    // Numbering starts at 1, so index 0 is titled "Työpaketti 1: Vaihe 1". The "Resurssit" line is
    // always paragraphs[1]; later tests overwrite that position to change the stated figure.
    sections.push_back(section("Työpaketti " + std::to_string(i + 1) + ": Vaihe " + std::to_string(i + 1),
                               {"Tavoite: Tehdään vaihe.", "Resurssit: " + std::to_string(htps[i]) + " htp"}));
  }
  return Json{{"title", "Tarjous"}, {"sections", sections}};
}

// Reads a request text byte for byte; binary mode prevents line-ending translation. A file that
// can't be opened gives an empty string and no error here, so a wrong TQ_TEST_DATA_DIR only shows
// up when the cap expected from the text is missing.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Checks cue words in Finnish, Swedish and English, with and without diacritics ("Tyopaja") and in
// any letter case. One text may raise several flags: "Sample survey per language group" sets
// survey, sampling and multi_group.
TEST(EffortMarkers, TokensInEitherSpelling) {
  struct Case {
    const char* text;
    // The positions follow the key order asserted below, so a new marker needs a new number in
    // every row and a new name in that list.
    std::vector<int>
        flags;  // kickoff survey interviews sampling analysis workshop reporting recommendations multi_group
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Työ KÄYNNISTETÄÄN aloituspalaverilla", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Kick  off and questionnaire", {1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"Startmöte och enkät", {1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"Haastattelut ja otanta", {0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"Nuläge och konsekvensanalys", {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"Tyopaja ja loppuraportti", {0, 0, 0, 0, 0, 1, 1, 0, 0}},
      {"Åtgärdsförslag för målgrupper", {0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"Johtopäätökset väestöryhmittäin", {0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"Sample survey per language group", {0, 1, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json markers = work_package_effort_markers(c.text);
    Strings keys;
    std::vector<int> flags;
    // Keys and flags are collected in iteration order. The expected order isn't alphabetical, so
    // the test also requires Json to keep insertion order; a key-sorting object type would fail
    // it.
    for (auto it = markers.begin(); it != markers.end(); ++it) {
      keys.push_back(it.key());
      flags.push_back(it.value().get<int>());
    }
    EXPECT_THAT(keys, ElementsAre("kickoff", "survey", "interviews", "sampling", "analysis", "workshop", "reporting",
                                  "recommendations", "multi_group"));
    EXPECT_EQ(flags, c.flags);
  }
}

// A figure stated in the value beats the scoring rule. Decimals are rounded to whole days (12,5
// gives 13), the result is never under 1 (0,4 rounds to 0 and is raised to 1), and an enormous
// figure is held at 1 000 000 000 000 instead of overflowing.
TEST(EstimateHtp, StatedPersonDaysWin) {
  struct Case {
    const char* value;
    long long expected;
  };
  const Case cases[] = {
      {"18 htp, projektipäällikkö ja analyytikko", 18},        {"0 htp", 1},     {"  12HTP  ", 12}, {"7\nhtp.", 7},
      {"99999999999999999999999999 htp", 1'000'000'000'000LL}, {"12,5 htp", 13}, {"0,4 htp", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // With an empty payload and index 0 the scoring rule alone would give 7, so results such as 18
    // or 13 can only come from the stated figure.
    EXPECT_EQ(estimate_work_package_htp(c.value, Json::object(), 0), c.expected);
  }
}

// Three packages and a schedule chapter of four months (September to December 2025).
Json three_packages(bool with_schedule) {
  Json sections = Json::array({
      section("Työpaketti 1: Käynnistys ja tutkimussuunnittelu",
              {"Tavoite: Sovitaan työn rajat.", "Sisältö:", "- Aloituspalaveri", "- Suunnitelma",
               "Tuotos: Suunnitelma.", "Resurssit: Projektipäällikkö"}),
      section("Työpaketti 2: Tiedonkeruu", {"Sisältö: Kysely kunnille.", "Resurssit: Asiantuntija"}),
      section("Työpaketti 3: Viimeistely", {"Tavoite: Viimeistellään työ.", "Resurssit: Asiantuntija"}),
  });
  // The schedule chapter isn't a work package: the count stays at three and index 2 is still the
  // last package. Without it there are no schedule months to share out, and the month bonus drops
  // from the score.
  if (with_schedule) sections.push_back(section("4. Aikataulu", {"Työ kestää syyskuusta 2025 joulukuuhun 2025."}));
  return Json{{"sections", sections}};
}

// Replaces index 1 because a middle package gets neither the first-package bonus and ceiling nor
// the last-package bonus and floor, which leaves the content of the section as the only thing that
// moves the score.
Json with_middle_package(const std::string& title, const Strings& paragraphs) {
  Json payload = three_packages(false);
  payload["sections"][1] = section(title, paragraphs);
  return payload;
}

// Covers the estimate used when no person-days are stated: a base of 6, plus points for position,
// months, bullets and markers, followed by floors and ceilings that depend on the kind of package.
TEST(EstimateHtp, ScoringRule) {
  struct Case {
    const char* name;
    Json payload;
    std::string value;
    long long index;
    long long expected;
  };
  // Two points of position are easy to miss. A sole package counts as the first and not as the
  // last, so it scores 6 + 1 = 7 and isn't lifted to 12. An index past the assumed four packages,
  // like 5 below, gets the bare base of 6.
  const Case cases[] = {
      // 6 + 1 kick-off + 1 first + 2 for two months + 3 bullets = 13, first package at most 10.
      {"first package capped", three_packages(true), "Projektipäällikkö", 0, 10},
      // 6 + 2 last, one month, nothing else: at least 12 for the last package.
      {"last package at least 12", three_packages(true), "Asiantuntija", 2, 12},
      // 6 + 2 x 2 for three months + 1 + 4 survey = 15.
      {"survey with three months", three_packages(true), "Asiantuntija", 1, 15},
      // 6 + 1 + 4 = 11: a survey needs at least 14.
      {"survey floor", three_packages(false), "Asiantuntija", 1, 14},
      // 6 + 1 + 4 + 3 + 4 = 18, plus 2 for survey, interviews and analysis.
      {"survey, interviews and analysis",
       with_middle_package("Työpaketti 2: Tiedonkeruu", {"Sisältö: Kysely, haastattelut ja analyysi."}), "-", 1, 20},
      {"clamped to 32",
       with_middle_package("Työpaketti 2: Kaikki", {"Sisältö:", "- Kysely", "- Haastattelut", "- Otanta", "- Analyysi",
                                                    "- Työpaja", "- Raportti", "- Suositukset", "- Kohderyhmät"}),
       "-", 1, 32},
      // 6 + 3 reporting = 9; a report package gets at least 12.
      {"report title", with_middle_package("Työpaketti 2: Raportointi", {"Tavoite: Kootaan."}), "-", 1, 12},
      // The months the value itself names: 6 + 2 x 2 = 10.
      {"months from the value", with_middle_package("Työpaketti 2: Välivaihe", {"Tavoite: Tehdään."}),
       "Syyskuu 2025 - Marraskuu 2025", 1, 10},
      {"one package only", Json{{"sections", Json::array({section("Työpaketti 1: Selvitys", {"Tavoite: x"})})}}, "-", 0,
       7},
      // Without work package sections the count is 4.
      {"no sections, first", Json::object(), "-", 0, 7},
      {"no sections, middle", Json::object(), "-", 2, 6},
      {"no sections, last of four", Json::object(), "-", 3, 12},
      {"not a payload", Json("x"), "-", 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_work_package_htp(c.value, c.payload, c.index), c.expected);
  }
}

TEST(EstimateHtp, GivenTitleAndFieldsReplaceTheSection) {
  Json payload = three_packages(false);
  // A field holding "-" is an empty mark and adds nothing to the score; only "Haastattelut" counts
  // here.
  WorkPackageFields fields = {
      {"Tavoite", "-"}, {"Sisältö", "Haastattelut"}, {"Tuotos", "-"}, {"Aikataulu", "-"}, {"Resurssit", "-"}};
  // 6 + 1 bullet + 3 interviews = 10, interviews need at least 14.
  EXPECT_EQ(estimate_work_package_htp("-", payload, 1, "Työpaketti 2: Muu", fields), 14);
  // Only the title given: the fields still come from the section (the survey).
  EXPECT_EQ(estimate_work_package_htp("-", payload, 1, "Työpaketti 2: Muu"), 14);
  // Fields that are passed in replace the section's fields as a whole, even when just one is
  // given. If the section's survey were still read, its floor of 14 would apply; the result of 12
  // is the report floor over 6 + 3 = 9.
  EXPECT_EQ(estimate_work_package_htp("-", payload, 1, "Työpaketti 2: Raportti", {{"Tavoite", "-"}}), 12);
}

// The index counts work package sections only. The methods chapter inserted at the front has a
// "Tavoite" line but no work package title, so index 1 still means "Työpaketti 2".
TEST(SectionContext, IndexThWorkPackageSection) {
  Json payload = three_packages(true);
  payload["sections"].insert(payload["sections"].begin(), section("2.3 Menetelmät", {"Tavoite: ei paketti"}));
  WorkPackageSectionContext context = infer_work_package_section_context(payload, 1);
  EXPECT_EQ(context.title, "Työpaketti 2: Tiedonkeruu");
  // The section states two fields, yet five come back, one for each known label in a fixed order.
  // That is why "Sisältö" can be looked up at position 1. The assertion stops the test before
  // indexing if the count is off.
  ASSERT_EQ(context.fields.size(), 5u);
  EXPECT_EQ(context.fields[1], (std::pair<std::string, std::string>{"Sisältö", "Kysely kunnille."}));
  // Valid indices are 0 to 2. Negative and too large ones give an empty context instead of
  // throwing or wrapping around.
  for (long long index : {-1LL, 3LL, 100LL}) {
    WorkPackageSectionContext none = infer_work_package_section_context(payload, index);
    EXPECT_EQ(none.title, "");
    EXPECT_TRUE(none.fields.empty());
  }
  // The label names follow the document language and not the text of the section: the paragraphs
  // stay Finnish, but the first label is now "Objective".
  payload["document_meta"] = {{"language", "en"}};
  EXPECT_EQ(infer_work_package_section_context(payload, 0).fields[0].first, "Objective");
}

// One cap with the rows expected from packages of 10, 14 and 12 days. All four vectors are in
// package order and need three entries, since the test indexes them by row.
struct RowCase {
  const char* name;
  // A null cap means the key is left out of the payload altogether. Being Json, the field can also
  // carry the cap as text.
  Json cap;
  std::vector<double> htp;
  std::vector<double> prices;
  Strings htp_texts;
  Strings price_texts;
};

// Scaling works in whole tenths of a day. The cap divided by 95 and rounded down gives the tenths
// to share; each package gets its proportional share rounded down, and the spare tenths go to the
// largest remainders. For 34 000 that is 357 tenths with shares of 99.17, 138.83 and 119, so the
// one spare tenth goes to the second package, making 13,9.
TEST(BudgetRows, ScaledUnderTheCapExactToTheEuro) {
  const RowCase cases[] = {
      {"no cap", Json(), {10, 14, 12}, {9500, 13300, 11400}, {"10", "14", "12"}, {"9 500 €", "13 300 €", "11 400 €"}},
      // 315 tenths: shares 87.5, 122.5 and 105; the spare tenth goes to the larger package.
      {"cap 30 000",
       30000,
       {8.7, 12.3, 10.5},
       {8265, 11685, 9975},
       {"8,7", "12,3", "10,5"},
       {"8 265 €", "11 685 €", "9 975 €"}},
      {"cap 34 000 scales",
       34000,
       {9.9, 13.9, 11.9},
       {9405, 13205, 11305},
       {"9,9", "13,9", "11,9"},
       {"9 405 €", "13 205 €", "11 305 €"}},
      // 359 tenths: the two spare tenths go to the largest remainders, the first and third package.
      {"cap 34 199.49 still scales",
       34199.49,
       {10, 13.9, 12},
       {9500, 13205, 11400},
       {"10", "13,9", "12"},
       {"9 500 €", "13 205 €", "11 400 €"}},
      {"cap 34 199.50 does not",
       34199.5,
       {10, 14, 12},
       {9500, 13300, 11400},
       {"10", "14", "12"},
       {"9 500 €", "13 300 €", "11 400 €"}},
      {"cap above the total",
       50000,
       {10, 14, 12},
       {9500, 13300, 11400},
       {"10", "14", "12"},
       {"9 500 €", "13 300 €", "11 400 €"}},
      // Below one tenth's price still one tenth, to the largest share.
      {"cap below 95", 50, {0, 0.1, 0}, {0, 95, 0}, {"0", "0,1", "0"}, {"0 €", "95 €", "0 €"}},
      {"cap as text",
       "30000",
       {8.7, 12.3, 10.5},
       {8265, 11685, 9975},
       {"8,7", "12,3", "10,5"},
       {"8 265 €", "11 685 €", "9 975 €"}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload = stated_packages({10, 14, 12});
    if (!c.cap.is_null()) payload["pricing_cap_amount"] = c.cap;

    // Raw rows ignore the cap, so they are the same in every case: 14 days at 950 € is 13 300 €,
    // and the three packages total 34 200 €.
    std::vector<BudgetRow> raw = raw_budget_rows_for_payload(payload);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[1].title, "Työpaketti 2: Vaihe 2");
    EXPECT_EQ(raw[1].htp, 14.0);
    EXPECT_EQ(raw[1].price, 13300.0);

    std::vector<BudgetRow> rows = budget_row_values_for_payload(payload);
    ASSERT_EQ(rows.size(), 3u);
    double total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].title, raw[i].title);
      // Tenths such as 8.7 have no exact binary form, so days are compared with a tolerance.
      // Prices are whole euros and must match exactly.
      EXPECT_DOUBLE_EQ(rows[i].htp, c.htp[i]);
      EXPECT_EQ(rows[i].price, c.prices[i]);  // whole euros, exactly
      total += c.prices[i];
    }
    std::vector<FormattedBudgetRow> formatted = budget_rows_for_payload(payload);
    ASSERT_EQ(formatted.size(), 3u);
    for (std::size_t i = 0; i < formatted.size(); ++i) {
      EXPECT_EQ(formatted[i].title, raw[i].title);
      EXPECT_EQ(formatted[i].htp, c.htp_texts[i]);
      EXPECT_EQ(formatted[i].price, c.price_texts[i]);
    }
    // The calculated total comes from the raw rows and stays at 34 200 € whatever the cap is; the
    // effective total is the sum of the scaled rows. Callers that need a price within the cap must
    // use the latter.
    EXPECT_EQ(calculated_total_price_amount(payload), 34200.0);
    EXPECT_EQ(effective_total_price_amount(payload), total);
    // Within the cap, up to the half euro that counts as meeting it.
    if (auto cap = extract_pricing_cap_amount(payload)) {
      // The 95 covers a cap smaller than one tenth's price: with a cap of 50 € the rows still hold
      // one tenth of a day, so the total is 95 €.
      EXPECT_LE(total, std::max(*cap + 0.5, 95.0));
    }
  }
}

// Every cap here lies below the unscaled total, so scaling always takes place; 71 days would cost
// 67 450 € against 41 234.56 €. The cases add equal shares, a single package and one package that
// dwarfs the others.
TEST(BudgetRows, ScaledTotalsNeverExceedTheCap) {
  struct Case {
    std::vector<int> htps;
    double cap;
  };
  const Case cases[] = {
      {{7, 7, 7}, 10000}, {{6, 32, 9, 11, 13}, 41234.56}, {{1}, 500}, {{13, 13}, 20000}, {{100, 1, 1, 1}, 12345}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    Json payload = stated_packages(c.htps);
    payload["pricing_cap_amount"] = c.cap;
    std::vector<BudgetRow> rows = budget_row_values_for_payload(payload);
    long long tenths = 0;
    double total = 0;
    for (const BudgetRow& row : rows) {
      // Rounding recovers the whole number of tenths, since a value like 8.7 times 10 may land
      // just beside 87. Adding up the doubles directly could make the exact comparison below fail.
      tenths += std::llround(row.htp * 10);
      EXPECT_EQ(row.price, std::llround(row.htp * 10) * 95.0);
      total += row.price;
    }
    // No tenth may be lost or added when shares are rounded: 10 000 / 95 gives 105 tenths, split
    // evenly as 35 each.
    EXPECT_EQ(tenths, static_cast<long long>(std::floor(c.cap / 95)));
    EXPECT_LE(total, c.cap);
    // Together with the line above, this pins the total to the highest multiple of 95 € that fits,
    // for example 9 975 € under a cap of 10 000 €.
    EXPECT_GT(total, c.cap - 95);
    EXPECT_EQ(effective_total_price_amount(payload), total);
  }
}

// Rows come from work package titles only, so the 99 days in the methods chapter are left out. A
// payload without sections, or with sections that aren't an array, gives no rows.
TEST(BudgetRows, TitlesAndLanguage) {
  Json payload = {{"document_meta", {{"language", "en"}}},
                  {"sections", Json::array({section("Work package 1: Start", {"Objective: x", "Resources: 8 htp"}),
                                            section("2.3 Methods", {"Resources: 99 htp"}),
                                            section("Work package 2: End", {"Resurssit: 9 htp"})})}};
  std::vector<BudgetRow> rows = raw_budget_rows_for_payload(payload);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Work package 1: Start");
  EXPECT_EQ(rows[0].htp, 8.0);
  // Finnish labels are aliases in an English offer too.
  EXPECT_EQ(rows[1].htp, 9.0);
  EXPECT_TRUE(raw_budget_rows_for_payload(Json::object()).empty());
  EXPECT_TRUE(budget_rows_for_payload(Json{{"sections", "x"}}).empty());
}

// Keys in extra are added to the brief, and one with the same name as the submission requirements
// would replace them.
Json brief_texts(const Strings& submission, const Json& extra = Json::object()) {
  Json brief = {{"offer_submission_requirements", submission}};
  for (auto it = extra.begin(); it != extra.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Order of precedence: the payload's own value, then the one in document_meta, then the brief's
// texts. Within the brief, a hard cap (kattohinta, enimmäishinta, enintään) beats a budget or
// estimate even when it is larger. Among hard caps the smallest wins, among soft ones the first.
TEST(PricingCap, SourcesAndKinds) {
  struct Case {
    const char* name;
    Json payload;
    std::optional<double> expected;
  };
  // A value that can't be read as a number, such as "abc", blank text, null or NaN, doesn't stop
  // the search or become the cap; the next source is tried. Source map entries without a text
  // string are skipped in the same way.
  const Case cases[] = {
      {"hard cap wins over a smaller budget",
       {{"procurement_brief", brief_texts({"Budjettivaraus 45 000 €"},
                                          {{"mandatory_requirements", {"Hankinnan enimmäisarvo on 60 000 euroa"}}})}},
       60000.0},
      {"smallest hard cap",
       {{"procurement_brief",
         brief_texts({"Kattohinta 80 000 €", "Hinta enintään 70 000 euroa", "Maximum value 90 000 €"})}},
       70000.0},
      {"first soft budget",
       {{"procurement_brief", brief_texts({"Hinta-arvio 30 000 €", "Budjetti 20 000 €"})}},
       30000.0},
      {"an amount without a cue is ignored",
       {{"procurement_brief", brief_texts({"Vakuutus 500 000 euroa"})}},
       std::nullopt},
      {"a cue without an amount is ignored",
       {{"procurement_brief", brief_texts({"Enimmäishinta ilmoitetaan myöhemmin"})}},
       std::nullopt},
      {"object, background and source map",
       {{"procurement_brief",
         {{"procurement_object", "Hankinta, jonka kattohinta on 40 000 €"},
          {"source_map", Json::array({Json{{"text", "Enimmäishinta 35 000 €"}}, Json{{"text", 5}}, "x"})}}}},
       35000.0},
      {"schedule constraints count",
       {{"procurement_brief", {{"schedule_constraints", {"Pristak 12 000 €"}}}}},
       12000.0},
      {"payload value first",
       {{"pricing_cap_amount", 25000}, {"procurement_brief", brief_texts({"Enimmäishinta 60 000 €"})}},
       25000.0},
      {"meta value when the payload's is not a number",
       {{"pricing_cap_amount", "abc"}, {"document_meta", {{"pricing_cap_amount", " 45000 "}}}},
       45000.0},
      {"blank values fall through to the brief",
       {{"pricing_cap_amount", "  "},
        {"document_meta", {{"pricing_cap_amount", nullptr}}},
        {"procurement_brief", brief_texts({"Enimmäishinta 60 000 €"})}},
       60000.0},
      {"no cap anywhere", Json::object(), std::nullopt},
      {"not a payload", Json::array({1}), std::nullopt},
      {"not-a-number value", {{"pricing_cap_amount", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_pricing_cap_amount(c.payload), c.expected);
  }
}

TEST(PricingCap, FromAPriceChapterOfTheRequest) {
  // The chapter's lines continue one item, and once that passes 420 characters only its
  // first sentence stays; the whole-text search ends sentences at line feeds. So a cap
  // sentence broken over two lines is found nowhere, one on a single line is.
  const std::string head =
      "10. HINNAT\n\n"
      "Hinnat ilmoitetaan hintalomakkeella euroina ilman arvonlisäveroa. Kokonaishintaan\n"
      "tulee sisältyä kaikki toimeksiannon edellyttämä työ, raportit, työpajat,\n"
      "kyselyt, esittelyt sekä matka- ja majoituskulut.\n";
  const std::string tail =
      "Enimmäishinnan ylittävä tarjous suljetaan pois tarjouskilpailusta.\n"
      "Lisäksi tarjoajan tulee ilmoittaa asiantuntijoiden tuntihinta mahdollisia\n"
      "lisätöitä varten. Lisätöitä tilataan vain kirjallisella tilauksella.\n"
      "Palveluntuottaja laskuttaa toimeksiannon kolmessa erässä: 20 prosenttia\n"
      "aloitusraportin hyväksymisen jälkeen ja loput loppuraportin hyväksymisen jälkeen.\n";
  // Only the cap lines differ between the cases. The surrounding chapter holds the cue word again
  // without an amount, and a number with no euro unit, so 68 000 is the sole euro amount to be
  // found.
  struct Case {
    const char* name;
    std::string cap_lines;
    std::optional<double> expected;
  } cases[] = {
      {"broken over two lines", "Toimeksiannon enimmäishinta on\n68 000 euroa (alv 0 %).\n", 68000.0},
      {"on one line", "Toimeksiannon enimmäishinta on 68 000 euroa (alv 0 %).\n", 68000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json assets =
        Json::array({Json{{"name", "tarjouspyynto.txt"}, {"extracted_text", head + c.cap_lines + tail}}});
    // Runs the whole path from raw attachment text through the extracted brief to the cap. Both
    // layouts must give 68 000, so a line feed between the cue and the amount may not hide it.
    EXPECT_EQ(extract_pricing_cap_amount(Json{{"procurement_brief", extract_procurement_brief(assets)}}), c.expected);
  }
}

TEST(PricingCap, FromTheRfpFixtures) {
  struct Case {
    const char* file;
    double cap;
  };
  const Case cases[] = {{"kuopio_esihenkilovalmennus_tarjouspyynto.txt", 95000},
                        {"stm_mielenterveysstrategian_valiarviointi.txt", 120000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Json brief =
        extract_procurement_brief(Json::array({Json{{"name", c.file}, {"extracted_text", read_fixture(c.file)}}}));
    // The packages sum to 180 days on purpose, well above both caps, so that scaling has to
    // happen.
    Json payload = stated_packages({40, 60, 35, 45});
    payload["procurement_brief"] = brief;
    EXPECT_EQ(extract_pricing_cap_amount(payload), c.cap);
    // 180 person-days (171 000 €) scaled under the cap, to the tenth of a day.
    std::optional<double> total = effective_total_price_amount(payload);
    ASSERT_TRUE(total.has_value());
    EXPECT_LE(*total, c.cap);
    EXPECT_GT(*total, c.cap - 95);
    EXPECT_EQ(calculated_total_price_amount(payload), 171000.0);
    // A cap of 95 000 is exactly 1 000 tenths and is met in full, while 120 000 allows 1 263
    // tenths, which is 119 985 €.
    EXPECT_EQ(format_euro_amount(total), format_euro_amount(std::floor(c.cap / 95) * 95));
  }
}

// Without work package rows the total has to come from stated text: pricing placeholders, price
// chapters or submission requirements. The effective total is then the stated one held to the cap,
// or the cap alone when nothing is stated.
TEST(TotalPrice, StatedAmountsWithoutRows) {
  struct Case {
    const char* name;
    Json payload;
    std::optional<double> stated;
    std::optional<double> effective;
  };
  const Case cases[] = {
      {"placeholders in order",
       {{"pricing_placeholders",
         {{"total", "[[HINTA_YHTEENSA]]"}, {"breakdown", "Yhteensä 45 600 €"}, {"terms", "1 000 €"}}}},
       45600.0,
       45600.0},
      {"non-text placeholders skipped",
       {{"pricing_placeholders", {{"total", 12000}, {"terms", "Hinta 9 000 euroa"}}}},
       9000.0,
       9000.0},
      {"price chapter paragraphs",
       {{"sections",
         Json::array({section("2.3 Menetelmät", {"Työ maksaa 1 000 €"}),
                      section("7. Hinta ja muut ehdot", {"Ei summaa", "Kokonaishinta 28 500 € (alv 0 %)"})})}},
       28500.0,
       28500.0},
      {"a title with hinta",
       {{"sections", Json::array({section("Hinta-arvio", {"Noin 50 000 euroa"})})}},
       50000.0,
       50000.0},
      {"submission requirements",
       {{"procurement_brief", brief_texts({"Kokonaishinta enintään 70 000 euroa"})}},
       70000.0,
       70000.0},
      {"stated above the cap",
       {{"pricing_placeholders", {{"total", "80 000 €"}}}, {"pricing_cap_amount", 60000}},
       80000.0,
       60000.0},
      {"only a cap", {{"pricing_cap_amount", 60000}}, std::nullopt, 60000.0},
      {"nothing at all",
       {{"sections", Json::array({section("2.3 Menetelmät", {"Teksti"})})}},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_total_price_amount(c.payload), c.stated);
    // Equal to the stated amount because no payload in this table yields rows; the calculated
    // total falls back to the text.
    EXPECT_EQ(calculated_total_price_amount(c.payload), c.stated);
    EXPECT_EQ(effective_total_price_amount(c.payload), c.effective);
  }
  // With no total at all, the formatter returns the placeholder token, which keeps the gap visible
  // in the offer instead of showing 0 €.
  EXPECT_EQ(format_euro_amount(effective_total_price_amount(Json::object())), "[[HINTA_YHTEENSA]]");
}

TEST(ScaledHtp, RowByTitleElseByIndex) {
  Json payload = stated_packages({10, 14, 12});
  payload["pricing_cap_amount"] = 30000;
  EXPECT_EQ(scaled_work_package_htp(payload, 1), 12.3);
  // A matching title outranks the index: index 0 alone would give 8.7, but the title belongs to
  // the third row. An unknown title, as in the next check, falls back to the index.
  EXPECT_EQ(scaled_work_package_htp(payload, 0, "Työpaketti 3: Vaihe 3"), 10.5);
  EXPECT_EQ(scaled_work_package_htp(payload, 2, "Työpaketti 9: Ei ole"), 10.5);
  EXPECT_EQ(scaled_work_package_htp(payload, 7), std::nullopt);
  EXPECT_EQ(scaled_work_package_htp(Json::object(), 0), std::nullopt);
}

// The figure at the start of the value is taken out and the row's scaled figure put in its place,
// with the roles kept. A payload without rows uses the estimate for the value instead, so a stated
// 18 stays 18 and a missing figure becomes 7 for the first package.
TEST(ResourcesRow, PersonDaysAndTheRestOfTheValue) {
  Json capped = stated_packages({10, 14, 12});
  capped["pricing_cap_amount"] = 30000;
  struct Case {
    const char* name;
    Json payload;
    std::string value;
    long long index;
    std::string expected;
  };
  // The second case has to remove "12,5" as one number; stopping at the comma would leave part of
  // the old figure in the text. A lone separator, as in "18 htp;", turns into a full stop.
  const Case cases[] = {
      {"scaled row and the roles", capped, "10 htp. Projektipäällikkö ja analyytikko", 0,
       "8,7 htp. Projektipäällikkö ja analyytikko"},
      {"decimal figure removed", capped, "12,5 HTP Analyytikko", 1, "12,3 htp. Analyytikko"},
      {"only a figure", capped, "12 htp", 2, "10,5 htp."},
      {"empty mark", capped, "-", 2, "10,5 htp."},
      {"no rows: the estimate of the value", Json::object(), "18 htp, kaksi asiantuntijaa", 0,
       "18 htp, kaksi asiantuntijaa"},
      {"a separator after the figure and nothing else", Json::object(), "18 htp;", 0, "18 htp."},
      {"no rows, no figure", Json::object(), "Projektipäällikkö", 0, "7 htp. Projektipäällikkö"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized_work_package_resources(c.value, c.payload, c.index), c.expected);
  }
}

TEST(HtpFormatting, WholeOrOneDecimal) {
  struct Case {
    double value;
    const char* expected;
  };
  // Values very close to a whole number print without decimals. That test comes before rounding to
  // one decimal, so 12.96 prints as "13,0" and not "13". 12.25 is an exact tie and goes to the
  // even digit, "12,2".
  const Case cases[] = {{12, "12"},   {12.00005, "12"}, {11.99995, "12"}, {12.5, "12,5"}, {8.7, "8,7"},
                        {0.1, "0,1"}, {0, "0"},         {12.25, "12,2"},  {12.96, "13,0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_htp_amount(c.value), c.expected);
  }
  // This function prices full days only: 12.9 counts as 12 x 950 = 11 400, and anything under one
  // day, or negative, costs 0.
  EXPECT_EQ(compute_price_from_htp(12.9), 11400.0);
  EXPECT_EQ(compute_price_from_htp(0.5), 0.0);
  EXPECT_EQ(compute_price_from_htp(-3), 0.0);
}

// The cap is shown in whole euros, so 60000.4 prints as 60 000 €. A language without its own text,
// here "de", gets the Finnish note, and without a cap the note is empty so callers can leave it
// out.
TEST(PricingCapNote, ByLanguage) {
  struct Case {
    const char* language;
    std::string expected;
  };
  const Case cases[] = {
      {"fi",
       "Tarjouspyynnössä esitetty hinta-arvio tai kattohinta on 60 000 €, ja hinnoittelumme on sovitettu tämän "
       "raamin sisään."},
      {"en",
       "The price estimate or price ceiling stated in the request for tender is 60 000 €, and our pricing has "
       "been aligned to this framework."},
      {"sv",
       "Det prisestimat eller pristak som anges i anbudsforfragan ar 60 000 €, och var prissattning har "
       "anpassats till denna ram."},
      {"de",
       "Tarjouspyynnössä esitetty hinta-arvio tai kattohinta on 60 000 €, ja hinnoittelumme on sovitettu tämän "
       "raamin sisään."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Json payload = {{"document_meta", {{"language", c.language}, {"pricing_cap_amount", 60000.4}}}};
    EXPECT_EQ(pricing_cap_note(payload), c.expected);
  }
  EXPECT_EQ(pricing_cap_note(Json{{"document_meta", {{"language", "en"}}}}), "");
}

// Paragraphs that mention prices, budgets, person-days or euros are dropped regardless of letter
// case, and so is the one on how tenders are submitted. Terms and invoicing stay. Kept paragraphs
// have their whitespace trimmed and collapsed, and input that isn't an array gives an empty
// result.
TEST(PriceSectionFilter, DropsPriceTalkAndProcess) {
  Json paragraphs = Json::array(
      {"  Sitoudumme   tarjouspyynnön ehtoihin. ", "Kokonaishinta on kiinteä.", "Budjettijako on taulukossa.",
       "Työ tehdään kiinteään hintaan.", "Arvio on 40 htp.", "Hinta 40 000 €.", "Noin neljäkymmentä tuhatta EUROA.",
       "Tarjoukset jätetään Hilmassa.", "Päivähinta ja tuntihinta sovitaan.", "Laskutus tapahtuu kahdessa erässä."});
  EXPECT_THAT(filter_price_section_paragraphs(paragraphs),
              ElementsAre("Sitoudumme tarjouspyynnön ehtoihin.", "Laskutus tapahtuu kahdessa erässä."));
  EXPECT_TRUE(filter_price_section_paragraphs(Json("Kokonaishinta")).empty());
}

// Payloads reach these functions as loose JSON, so wrong types, missing keys, huge caps and
// out-of-range indices must all be tolerated. Only the absence of exceptions is checked in the
// first loop, not the results.
TEST(Pricing, DegenerateInputsDoNotThrow) {
  const Json payloads[] = {
      Json(),
      Json::array(),
      Json("x"),
      Json{{"sections", 5}},
      Json{{"sections", Json::array({nullptr, 1, Json{{"title", 3}}, section("Työpaketti 1", {})})}},
      Json{{"pricing_cap_amount", -1e300}, {"sections", Json::array({section("Työpaketti 1", {})})}},
      Json{{"pricing_cap_amount", 1e300}, {"procurement_brief", "x"}, {"document_meta", 4}}};
  for (const Json& payload : payloads) {
    SCOPED_TRACE(dump_line(payload));
    // The calls share one block, so the first one to throw hides the rest for that payload; the
    // trace shows which payload it was.
    EXPECT_NO_THROW({
      budget_rows_for_payload(payload);
      effective_total_price_amount(payload);
      calculated_total_price_amount(payload);
      pricing_cap_note(payload);
      normalized_work_package_resources("", payload, -1);
      estimate_work_package_htp("", payload, 1000);
      scaled_work_package_htp(payload, -5);
    });
  }
  // A cap of 0 € or less is no cap: the row keeps its estimate (7 htp) instead
  // of being scaled down to one tenth of a day.
  for (const Json& cap : {Json(-1e300), Json(0), Json("-5"), Json("0.0")}) {
    Json payload = {{"pricing_cap_amount", cap}, {"sections", Json::array({section("Työpaketti 1", {})})}};
    SCOPED_TRACE(dump_line(cap));
    EXPECT_FALSE(extract_pricing_cap_amount(payload));
    std::vector<BudgetRow> rows = budget_row_values_for_payload(payload);
    ASSERT_EQ(rows.size(), 1u);
    // 7 days x 950 € = 6 650 €, the unscaled price.
    EXPECT_EQ(rows[0].price, 6650.0);
    EXPECT_EQ(pricing_cap_note(payload), "");
  }
  Json zero_in_text = {
      {"procurement_brief", {{"offer_submission_requirements", {"Hankinnan enimmäisarvo on 0 euroa."}}}}};
  EXPECT_FALSE(extract_pricing_cap_amount(zero_in_text));
  // Absurd stated person-days stay finite and priced.
  Json huge = stated_packages({1});
  // Position 1 is the "Resurssit" line written by stated_packages, so this replaces the stated
  // figure and leaves the goal in place.
  huge["sections"][0]["paragraphs"][1] = "Resurssit: 123456789012345678901234567890 htp";
  EXPECT_EQ(raw_budget_rows_for_payload(huge)[0].htp, 1e12);
  // 1e12 days x 950 € is 9.5e14, still below the range where doubles stop representing every whole
  // number, so exact comparison holds.
  EXPECT_EQ(raw_budget_rows_for_payload(huge)[0].price, 9.5e14);
}

// A decimal figure the package states is its figure, not a cue to estimate.
TEST(BudgetRows, StatedDecimalPersonDays) {
  Json payload = stated_packages({10, 14});
  payload["sections"][1]["paragraphs"][1] = "Resurssit: 12,5 htp, projektipäällikkö";
  std::vector<BudgetRow> rows = raw_budget_rows_for_payload(payload);
  ASSERT_EQ(rows.size(), 2u);
  // Rows keep the half day, although estimate_work_package_htp would round the same text to 13.
  // The price follows the decimal too: 12.5 x 950 = 11 875, with no truncation to full days.
  EXPECT_EQ(rows[1].htp, 12.5);
  EXPECT_EQ(rows[1].price, 11875.0);
  EXPECT_EQ(budget_rows_for_payload(payload)[1].htp, "12,5");
  // There is no cap, so the row's figure equals the one in the text, and replacing it must give
  // back the same string, comma included.
  EXPECT_EQ(normalized_work_package_resources("12,5 htp, projektipäällikkö", payload, 1),
            "12,5 htp, projektipäällikkö");
}

}  // namespace
}  // namespace tq
