/*
 * Checks the quality report of an offer draft: first the text helpers and ratios behind it, then
 * the whole report with its scores, fatal issues and warnings. brief, plan and complete_draft
 * share wording, so that draft gets full coverage, while other tests use shorter drafts or altered
 * briefs to move a score across its limit. Report scores are rounded to three decimals, and
 * messages are compared as exact Finnish text. The last test hands over no contamination report,
 * so both report builders have to work one out from the draft.
 */
#include "structure/quality_report.hpp"

#include "structure/completeness.hpp"
#include "structure/process_contamination.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;

// The helpers sit in an unnamed namespace and so have internal linkage. Another test file with
// helpers of the same names, such as complete_draft, can be linked into the same program without a
// clash.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// `count` distinct filler words that carry no cue, marker or field alias.
std::string filler(const std::string& tag, int count) {
  std::string text;
  // Words are numbered from 0, so filler("goal", 3) repeats the first three words of
  // filler("goal", 12). The opening test uses this to set the exact number of tokens that brief
  // and draft share.
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + tag + "w" + std::to_string(i);
  return text;
}

Json section(const std::string& title, Strings paragraphs) {
  Json list = Json::array();
  for (auto& paragraph : paragraphs) list.push_back(paragraph);
  return Json{{"title", title}, {"paragraphs", list}};
}

// The sections come in by value, so a caller can pass its list and go on changing it, as the
// operationality test does; the move empties only the local copy.
Json payload_of(Json sections, const std::string& summary = "", const std::string& language = "fi") {
  return Json{{"title", "Tarjous"},
              {"summary", summary},
              {"sections", std::move(sections)},
              {"document_meta", {{"language", language}}}};
}

// A package without the "Resurssit" paragraph is still counted as a work package but not as a
// complete one. The number in the tag keeps neighbouring packages from sharing filler words, which
// would pull the deduplication score down.
Json work_package(int number, bool with_resources) {
  const std::string tag = "p" + std::to_string(number);
  Strings paragraphs = {"Tavoite: " + filler(tag + "a", 8), "Sisältö: " + filler(tag + "b", 8),
                        "Tuotos: " + filler(tag + "c", 8), "Aikataulu: " + filler(tag + "d", 8)};
  if (with_resources) paragraphs.push_back("Resurssit: " + filler(tag + "e", 8));
  return section("Työpaketti " + std::to_string(number) + ": Vaihe" + std::to_string(number), paragraphs);
}

// Background, object and goals supply the context words that the opening is measured by. Of the
// two mandatory items, the first can be met by a schedule chapter whatever its words, while the
// second has to be found in the text.
Json brief() {
  return Json{{"background", "Kunnat uudistavat nuorisotyön rakenteita maakunnissa."},
              {"procurement_object", "Selvitys nuorisopalveluiden nykytilasta ja kehittämistarpeista."},
              {"service_scope_items", Json::array({"Nykytilan kartoitus"})},
              {"client_goals", Json::array({"Tunnistaa palveluiden vahvuudet", "Tuottaa suositukset"})},
              {"mandatory_requirements", Json::array({"Tarjoajan tarjoama aikataulu", "Vastuuasiantuntijan kokemus"})}};
}

// The matrix row points to "Luvut 2-2.4", so a section numbered in that range covers it without
// using the words of the criterion. The second decomposition item has a title and an empty
// description, so its title alone must be enough.
Json plan() {
  return Json{{"service_decomposition",
               Json::array({Json{{"number", 1}, {"title", "Nykytila"}, {"description", "Nykytilan kartoitus"}},
                            Json{{"number", 2}, {"title", "Suositukset"}, {"description", ""}}})},
              {"scoring_matrix", Json::array({Json{{"criterion", "Menetelmien soveltuvuus"},
                                                   {"response_strategy", "x"},
                                                   {"response_location", "Luvut 2-2.4"}}})}};
}

// A Finnish draft that answers the brief and plan above.
Json complete_draft() {
  // The order of the sections matters. The opening is read from the summary and the first two
  // sections, and these carry the words of the brief; moved further down they would no longer
  // count for it.
  Json sections = Json::array();
  sections.push_back(section("1. Tarjouksen yhteenveto",
                             {"Selvitys nuorisopalveluiden nykytilasta ja kehittämistarpeista, kun kunnat uudistavat "
                              "nuorisotyön rakenteita maakunnissa.",
                              filler("s1", 30)}));
  sections.push_back(
      section("2. Hankinnan kohde ja tavoitteet",
              {"Tavoitteena tunnistaa palveluiden vahvuudet ja tuottaa suositukset.", filler("s2", 30)}));
  // The two sentences hold eight of the markers tried in the specificity test below: miten,
  // otanta, haastattelu, kysely, vaihe, aineistonkeruu, analyysi and laadunvarmistus. At 0.125
  // each they reach 1.0, and the number 12 cannot lift the score further.
  sections.push_back(section("2.3 Menetelmät",
                             {"Kuvaamme miten otanta, haastattelut ja kysely toteutetaan kolmessa vaiheessa.",
                              "Aineistonkeruu, analyysi ja laadunvarmistus etenevät 12 viikossa.", filler("s3", 30)}));
  sections.push_back(section("4. Aikataulu", {filler("s4", 30)}));
  sections.push_back(section("5. Henkilöstö ja resurssit", {"Vastuuasiantuntijan kokemus.", filler("s5", 30)}));
  sections.push_back(section("7. Hinta ja muut ehdot", {filler("s7", 30)}));
  for (int n = 1; n <= 4; ++n) sections.push_back(work_package(n, true));
  return payload_of(sections, "Nykytilan kartoitus ja suositukset nuorisopalveluille.");
}

// Values outside the range are pulled to its nearer end, and NaN becomes 0. A NaN left as it is
// would compare false with each limit, so no issue based on "score below limit" could be raised.
// Halves go to the even digit: 0.0625 gives 0.062, but 0.1875 gives 0.188.
TEST(ClampScore, ClampsAndRoundsHalvesToEven) {
  struct Case {
    double value;
    double score;
  } cases[] = {
      {-0.5, 0.0},         {0.0, 0.0},
      {1.7, 1.0},          {1.0, 1.0},
      {0.0625, 0.062},     {0.1875, 0.188},
      {2.0 / 3.0, 0.667},  {0.333333, 0.333},
      {std::nan(""), 0.0}, {std::numeric_limits<double>::infinity(), 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_score(c.value), c.score) << c.value;
}

// The text comes out as one line, each title before its paragraphs, with runs of blanks and line
// breaks reduced to one space. The entry 5 is passed over. "ei lista" is dropped because it is not
// a list, while the title "Toka" beside it stays.
TEST(PayloadText, JoinsTitleSummaryAndSectionRecords) {
  const Json payload = {{"title", " Tarjous "},
                        {"summary", "Yhteenveto\n\ntässä"},
                        {"sections", Json::array({section("1. Eka", {"a  b", "c"}), Json(5),
                                                  Json{{"title", "Toka"}, {"paragraphs", "ei lista"}}})}};
  EXPECT_EQ(payload_text(payload), "Tarjous Yhteenveto tässä 1. Eka a b c Toka");
  EXPECT_EQ(payload_text(Json()), "");
  EXPECT_EQ(payload_text(Json::array({1})), "");
}

// The fragments are in lower case and must still match "MENETELMÄT" in a title and "ANALYYSIN" in
// a paragraph. An empty fragment list finds nothing rather than everything.
TEST(FindSectionsMatching, MatchesTitleOrTextCaselessInOrder) {
  const Json payload = payload_of(Json::array({section("2.3 MENETELMÄT", {"x"}), section("Muu", {"Teemme ANALYYSIN"}),
                                               section("Kolmas", {"ei osumaa"}), Json("not a section")}));
  const Json found = find_sections_matching(payload, {"menetel", "analy"});
  // The size is asserted first because found is constant, and indexing a constant Json array past
  // its end is undefined.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["title"], "2.3 MENETELMÄT");
  EXPECT_EQ(found[1]["title"], "Muu");
  EXPECT_TRUE(find_sections_matching(payload, {}).empty());
  EXPECT_TRUE(find_sections_matching(Json("x"), {"menetel"}).empty());
}

// Similarity is the number of shared tokens divided by all distinct tokens of the pair: "alpha
// beta gamma" and "alpha beta delta" share 2 of 4, so 0.5, and word order plays no part. "a b"
// yields no tokens, so two of the three pairs in the skipped-side row fall away and the average is
// 1/1; counted as zero they would make it 1/3.
TEST(AverageJaccardSimilarity, ComparesNeighboursOnly) {
  struct Case {
    const char* name;
    Strings texts;
    double similarity;
  } cases[] = {
      {"none", {}, 0.0},
      {"one", {"alpha beta"}, 0.0},
      {"identical neighbours", {"alpha beta gamma", "gamma beta alpha"}, 1.0},
      {"half shared", {"alpha beta gamma", "alpha beta delta"}, 0.5},
      // Identical texts that are not neighbours do not count.
      {"identical far apart", {"alpha beta", "delta omega", "alpha beta"}, 0.0},
      // A pair with a side without tokens is skipped, not counted as zero.
      {"empty side skipped", {"alpha beta", "a b", "alpha beta", "alpha beta"}, 1.0},
      {"no pair taken", {"", "abc", ""}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(average_jaccard_similarity(c.texts), c.similarity) << c.name;
}

// A chapter number can link a title to a location in any language, so "4. Schedule" meets "Luku
// 4". Otherwise one string has to contain the other, in either direction: "Liitteet" lies within
// its location, and "Luku 5 / Liitteet ja muut" contains its own. "6. Ohjaus" passes neither way.
// A blank side matches nothing, although an empty string is formally part of every string.
TEST(SectionTitleMatchesLocation, NumberRulesThenSubstrings) {
  struct Case {
    const char* title;
    const char* location;
    bool matches;
  } cases[] = {
      {"4. Aikataulu", "Luku 4", true},
      {"4. Schedule", "luku  4", true},
      {"4.1 Välitulokset", "Luku 4", true},
      {"5. Team and resources", "Luku 5 / Liitteet", true},
      {"2.3 Metoder", "Luvut 2-2.4", true},
      {"7. Price and other terms", "Luku 7", true},
      {"3. Outputs", "Luvut 3 ja 7", false},
      {"6. Ohjaus", "Luku 6", false},
      {"Luku 6", "Luku 6", true},
      {"Liitteet", "Luku 5 / Liitteet", true},
      {"Luku 5 / Liitteet ja muut", "luku 5 / liitteet", true},
      {"", "Luku 4", false},
      {"4. Aikataulu", "  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(section_title_matches_location(c.title, c.location), c.matches) << c.title << " / " << c.location;
  }
}

TEST(MatrixCoverage, LocationsTokensAndExplicitSections) {
  // The numbers in the titles matter as much as the words. Chapters 4 and 7 exist here and 5 does
  // not, so a row that points to "Luku 5 / Liitteet" has only its tokens left to be found by.
  const Json finnish = payload_of(
      Json::array({section("4. Aikataulu", {"alfa1 beeta2 gamma3"}), section("7. Hinta ja muut ehdot", {"hinta"})}));
  const Json english = payload_of(Json::array({section("7. Price and other terms", {"price"})}), "", "en");
  auto row = [](const std::string& criterion, const std::string& location) {
    return Json{{"criterion", criterion}, {"response_strategy", "x"}, {"response_location", location}};
  };
  struct Case {
    const char* name;
    Json rows;
    const Json* payload;
    double coverage;
  } cases[] = {
      {"no rows", Json::array(), &finnish, 1.0},
      {"not a list", Json("x"), &finnish, 1.0},
      {"by location", Json::array({row("zzz1", "Luku 4")}), &finnish, 1.0},
      {"location without a section", Json::array({row("zzz1", "Luku 5 / Liitteet")}), &finnish, 0.0},
      {"five tokens need one", Json::array({row("alfa1 zzz2 zzz3 zzz4 zzz5", "")}), &finnish, 1.0},
      {"six tokens need two", Json::array({row("alfa1 zzz2 zzz3 zzz4 zzz5 zzz6", "")}), &finnish, 0.0},
      {"six tokens with two", Json::array({row("alfa1 beeta2 zzz3 zzz4 zzz5 zzz6", "")}), &finnish, 1.0},
      {"nine tokens need three", Json::array({row("alfa1 beeta2 zzz3 zzz4 zzz5 zzz6 zzz7 zzz8 zzz9", "")}), &finnish,
       0.0},
      {"twelve tokens cap at three",
       Json::array({row("alfa1 beeta2 gamma3 zzz4 zzz5 zzz6 zzz7 zzz8 zzz9 zzz10 zzz11 zzz12", "")}), &finnish, 1.0},
      {"non-records in the denominator", Json::array({row("zzz1", "Luku 4"), 5, nullptr}), &finnish, 1.0 / 3.0},
      {"the Finnish price title is not explicit", Json::array({row("zzz1", "Luku 6"), row("", "")}), &finnish, 0.0},
      {"the English price title is", Json::array({row("zzz1", "Luku 6"), row("", ""), 7}), &english, 2.0 / 3.0},
  };
  // The token rows agree with a need of one third of the tokens, rounded down and held between one
  // and three: 5 need 1, 6 need 2, 9 need 3 and 12 still need 3. The English price section covers
  // the record rows by itself, even the one with empty fields, but not the plain 7, hence 2 of 3.
  for (const auto& c : cases) {
    // These ratios are not rounded, so a third is compared as 1.0 / 3.0. Rounding to three
    // decimals shows up only in the report fields.
    EXPECT_DOUBLE_EQ(matrix_coverage(c.rows, *c.payload, "criterion"), c.coverage) << c.name;
  }
  // The text key names the field that is read.
  EXPECT_DOUBLE_EQ(matrix_coverage(Json::array({Json{{"requirement", "alfa1"}}}), finnish, "requirement"), 1.0);
  // Under a key that the row does not have, its text reads as empty. The row stays uncovered but
  // is still counted, so the result is 0 of 1 and not the 1.0 of an empty list.
  EXPECT_DOUBLE_EQ(matrix_coverage(Json::array({Json{{"requirement", "alfa1"}}}), finnish, "criterion"), 0.0);
}

TEST(BuildQualityReportV2, CompleteDraftIsOk) {
  const Json report = build_quality_report_v2(complete_draft(), brief(), plan(), Json::array());
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
  EXPECT_TRUE(report["fatal_issues"].empty());
  EXPECT_TRUE(report["nonfatal_warnings"].empty()) << report.dump();
  EXPECT_TRUE(report["opening_present"].get<bool>());
  EXPECT_EQ(report["service_decomposition_coverage"], 1.0);
  // The two items are met in different ways: the timetable by the title "4. Aikataulu", the
  // experience by its words in chapter 5.
  EXPECT_EQ(report["mandatory_requirement_coverage"], 1.0);
  // The only matrix row is met by its location, since "2.3 Menetelmät" lies within "Luvut 2-2.4".
  EXPECT_EQ(report["scored_criteria_coverage"], 1.0);
  EXPECT_EQ(report["method_specificity_score"], 1.0);
  EXPECT_EQ(report["work_package_operationality_score"], 1.0);
  EXPECT_GE(report["contextual_understanding_score"].get<double>(), 0.45);
  EXPECT_GE(report["deduplication_score"].get<double>(), 0.55);
  EXPECT_EQ(report["procurement_process_contamination_count"], 0);

  Strings keys;
  // Here the verdict stands last, while the completeness report puts it first. The comparison
  // follows the order of insertion, so a Json type that sorts its keys would fail it.
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys,
              ElementsAre("opening_present", "service_decomposition_coverage", "mandatory_requirement_coverage",
                          "scored_criteria_coverage", "method_specificity_score", "work_package_operationality_score",
                          "contextual_understanding_score", "deduplication_score",
                          "procurement_process_contamination_count", "fatal_issues", "nonfatal_warnings", "ok"));
}

TEST(BuildQualityReportV2, ThinDraftRaisesEveryIssueInOrder) {
  // Two identical neighbouring sections and nothing else.
  const Json thin = payload_of(Json::array({section("Muistio", {"Yleistä tekstiä ilman sisältöä."}),
                                            section("Muistio", {"Yleistä tekstiä ilman sisältöä."})}));
  Json scoring_plan = plan();
  // This second row has no location, and its words are not in the draft. The first row points to
  // chapters the draft does not have, so 0 of 2 criteria are met and the warning prints 0.00.
  scoring_plan["scoring_matrix"].push_back(Json{{"criterion", "Laadunvarmistuksen kuvaus"}, {"response_location", ""}});
  const Json contamination = {{"section_count", 2},
                              {"sections", Json::array({Json{{"title", "2.3 Menetelmät"}}, Json{{"title", ""}}})}};
  // Both sections are called "Muistio", so the count of 2 and the titles in the last fatal issue
  // can come only from the report passed in. Its empty title is printed as "Osio".
  const Json report = build_quality_report_v2(thin, brief(), scoring_plan, Json(), contamination);
  EXPECT_FALSE(report["ok"].get<bool>());
  EXPECT_FALSE(report["opening_present"].get<bool>());
  EXPECT_EQ(report["mandatory_requirement_coverage"], 0.0);
  EXPECT_EQ(report["work_package_operationality_score"], 0.0);
  // Identical neighbours have a similarity of 1.0, and the score is what remains: 1 - 1 = 0.
  EXPECT_EQ(report["deduplication_score"], 0.0);
  EXPECT_EQ(report["procurement_process_contamination_count"], 2);
  // The order is opening, requirements, method, work packages, contamination. The test of the
  // coverage messages reads entries 0 and 1 by index and depends on it.
  EXPECT_THAT(strings_of(report["fatal_issues"]),
              ElementsAre("Tarjouksen alku ei vielä kuvaa riittävän selvästi hankinnan kohdetta, palvelun sisältöä, "
                          "tavoitteita ja taustaa.",
                          "Kaikkiin vaatimuksiin ei vastata eksplisiittisesti (kattavuus 0.00).",
                          "Menetelmäkuvaus on liian yleistasoinen suhteessa tarjouspyynnön tarpeeseen.",
                          "Kaikissa työpaketeissa ei ole vielä operatiivista rakennetta (Tavoite, Sisältö, Tuotos, "
                          "Aikataulu, Resurssit).",
                          "Menetelmä- tai työpakettiosioissa on hankintamenettelyn vaiheita toimeksiannon substanssin "
                          "sijaan (2.3 Menetelmät, Osio)."));
  EXPECT_THAT(
      strings_of(report["nonfatal_warnings"]),
      ElementsAre("Kaikki arvioitavat asiat eivät vielä näy eksplisiittisesti (kattavuus 0.00).",
                  "Tausta- ja toimintaympäristöymmärrys jää osin ohueksi.", "Osioiden välillä on liikaa toistoa."));
}

TEST(BuildQualityReportV2, MethodSpecificityCountsMarkersAndNumbers) {
  // The scores fit 0.125 for each marker and 0.1 for each stand-alone number. The first text has
  // four markers (miten, vaihe, haastattelu, analyysi) and three numbers: 0.5 + 0.3 = 0.8. The
  // third has one marker and six numbers, of which four count: 0.125 + 0.4 = 0.525; E12 and 3a add
  // nothing. The last text would pass 1.0 by its markers and is held there.
  struct Case {
    const char* text;
    double score;
  } cases[] = {
      {"Kerromme miten työ etenee vaiheittain: haastattelut ja analyysi 3 kuukaudessa, 12 kuntaa, vuonna 2026.", 0.8},
      {"Kerromme miten työ etenee vaiheittain: haastattelut ja analyysi.", 0.5},
      // Digits inside words and codes are no stand-alone numbers; four numbers at most.
      {"Analyysi E12 ja 3a sekä 1 2 3 4 5 6.", 0.525},
      {"Miten vaihe otanta haastattelu kysely analyysi aineistonkeruu laadunvarmistus päätöspiste.", 1.0},
  };
  for (const auto& c : cases) {
    const Json draft = payload_of(Json::array({section("2.3 Menetelmät", {c.text})}));
    const Json report = build_quality_report_v2(draft, brief(), plan(), Json());
    EXPECT_EQ(report["method_specificity_score"], c.score) << c.text;
    const Strings fatal = strings_of(report["fatal_issues"]);
    const bool flagged =
        std::find(fatal.begin(), fatal.end(),
                  "Menetelmäkuvaus on liian yleistasoinen suhteessa tarjouspyynnön tarpeeseen.") != fatal.end();
    // The issue has to appear exactly when the score is below 0.55, so the rows with 0.8 and 1.0
    // also prove that it stays away.
    EXPECT_EQ(flagged, c.score < 0.55) << c.text;
  }
  // Titles are not read for markers; without a methods section the score is 0.
  const Json titles_only = payload_of(Json::array({section("2.3 Menetelmät: miten vaihe otanta", {"x"})}));
  // The title holds miten, vaihe and otanta, which would give 3 * 0.125 = 0.375 if titles were
  // read.
  EXPECT_EQ(build_quality_report_v2(titles_only, brief(), plan(), Json())["method_specificity_score"], 0.0);
}

TEST(BuildQualityReportV2, OpeningAndContextThresholds) {
  // With background and object left empty, the goal words are the only context tokens, so
  // goal_words sets the size of the brief and the summary sets the number of hits. The empty
  // requirement list keeps that coverage out of play.
  auto goals_brief = [](const std::string& object, int goal_words) {
    return Json{{"background", ""},
                {"procurement_object", object},
                {"client_goals", Json::array({filler("goal", goal_words)})},
                {"mandatory_requirements", Json::array()}};
  };
  struct Case {
    const char* name;
    Json brief;
    std::string summary;
    bool opening;
    double context;
  } cases[] = {
      {"empty brief", Json::object(), filler("goal", 20), false, 0.0},
      // Two context tokens can never make an opening and score at most 2/6.
      {"two tokens", goals_brief("", 2), filler("goal", 2), false, 0.333},
      {"three of twelve", goals_brief("", 12), filler("goal", 3), true, 0.25},
      {"two of twelve", goals_brief("", 12), filler("goal", 2), false, 0.167},
      // Twenty tokens need five in the opening; nine of them score 0.45.
      {"nine of twenty", goals_brief("", 20), filler("goal", 9), true, 0.45},
      {"four of twenty", goals_brief("", 20), filler("goal", 4), false, 0.2},
      // Only the first four goals count.
      {"fifth goal ignored",
       Json{{"client_goals", Json::array({"x", "y", "z", "w", "tavoite ensimmainen toinen kolmas"})}},
       "tavoite ensimmainen toinen kolmas", false, 0.0},
  };
  // The context score is hits divided by the tokens of the brief, with a divisor of at least 6:
  // 2/6 = 0.333, 3/12 = 0.25, 9/20 = 0.45. The opening follows its own rule: 3 hits of 12 are
  // enough, but 2 of 12 and 4 of 20 are not.
  for (const auto& c : cases) {
    // The one section shares no token with any of the briefs, so the summary alone decides both
    // results.
    const Json draft = payload_of(Json::array({section("Luku", {"teksti"})}), c.summary);
    const Json report = build_quality_report_v2(draft, c.brief, Json(), Json());
    EXPECT_EQ(report["opening_present"].get<bool>(), c.opening) << c.name;
    EXPECT_EQ(report["contextual_understanding_score"], c.context) << c.name;
    const Strings warnings = strings_of(report["nonfatal_warnings"]);
    const bool thin = std::find(warnings.begin(), warnings.end(),
                                "Tausta- ja toimintaympäristöymmärrys jää osin ohueksi.") != warnings.end();
    // The row with 9 of 20 lands right on 0.45 and must not warn, which fixes the limit as "below
    // 0.45".
    EXPECT_EQ(thin, c.context < 0.45) << c.name;
  }
  // The opening reads the summary and the first two sections only.
  Json late = payload_of(Json::array({section("A", {"x"}), section("B", {"y"}), section("C", {filler("goal", 12)})}));
  EXPECT_FALSE(build_quality_report_v2(late, goals_brief("", 12), Json(), Json())["opening_present"].get<bool>());
  // Erasing the first section moves "C" from third to second place and so into the part read as
  // the opening. Nothing else differs between the two calls.
  late["sections"].erase(0);
  EXPECT_TRUE(build_quality_report_v2(late, goals_brief("", 12), Json(), Json())["opening_present"].get<bool>());
}

TEST(BuildQualityReportV2, OperationalityIsTheShareOfCompleteWorkPackages) {
  Json sections = Json::array({work_package(1, true), work_package(2, false), work_package(3, true)});
  Json report = build_quality_report_v2(payload_of(sections), brief(), plan(), Json());
  EXPECT_EQ(report["work_package_operationality_score"], 0.667);
  // Removes package 2, the one without resources, so the share goes from 2/3 = 0.667 to 2/2.
  sections.erase(1);
  report = build_quality_report_v2(payload_of(sections), brief(), plan(), Json());
  EXPECT_EQ(report["work_package_operationality_score"], 1.0);
  // This draft has no methods section and so keeps other fatal issues. The loop therefore looks
  // for this one message instead of expecting an empty list.
  for (const Json& issue : report["fatal_issues"]) {
    EXPECT_EQ(issue.get<std::string>().find("Kaikissa työpaketeissa"), std::string::npos);
  }
}

TEST(BuildQualityReportV2, CoverageMessagesPrintUnroundedTwoDecimals) {
  // 1 of 16 mandatory requirements: field 0.062 (half to even), message 0.06.
  Json mandatory = Json::array({"alfa1"});
  // The 15 made-up words and alfa1 make 16 items with one hit. 1/16 = 0.0625 is exact in binary,
  // so it is a true half at the third decimal and shows which way halves are rounded.
  for (int i = 0; i < 15; ++i) mandatory.push_back("zzzz" + std::to_string(i));
  Json b = brief();
  b["mandatory_requirements"] = mandatory;
  const Json draft = payload_of(Json::array({section("Luku", {"alfa1"})}));
  const Json report = build_quality_report_v2(draft, b, Json(), Json());
  EXPECT_EQ(report["mandatory_requirement_coverage"], 0.062);
  // The draft holds nothing from the brief's background, object or goals, so the opening issue
  // takes index 0 and pushes the coverage message to index 1.
  EXPECT_EQ(report["fatal_issues"][0],
            "Tarjouksen alku ei vielä kuvaa riittävän selvästi hankinnan kohdetta, "
            "palvelun sisältöä, tavoitteita ja taustaa.");
  EXPECT_EQ(report["fatal_issues"][1], "Kaikkiin vaatimuksiin ei vastata eksplisiittisesti (kattavuus 0.06).");
  // Neither decomposition item occurs in this draft.
  EXPECT_EQ(build_quality_report_v2(draft, b, plan(), Json())["service_decomposition_coverage"], 0.0);
}

TEST(BuildQualityReportV2, DegenerateInputsNeverThrowAndStayInRange) {
  const Json odd = {{"title", Json::array()},
                    {"summary", 5},
                    {"sections", Json::array({nullptr, "x", Json{{"title", 3}, {"paragraphs", Json::object()}},
                                              Json{{"paragraphs", Json::array({nullptr, Json::array({"a"})})}}})}};
  // Five payloads, three briefs and three plans give 45 calls. Each list has a null, a value of
  // the wrong kind at the top level and a record whose fields have the wrong types.
  const Json payloads[] = {Json(), Json::array({1}), Json("draft"), Json::object(), odd};
  const Json briefs[] = {Json(), Json("x"), Json{{"client_goals", "not a list"}, {"mandatory_requirements", 7}}};
  const Json plans[] = {Json(), Json::array(), Json{{"service_decomposition", 1}, {"scoring_matrix", Json::object()}}};
  for (const Json& payload : payloads) {
    for (const Json& b : briefs) {
      for (const Json& p : plans) {
        Json report;
        ASSERT_NO_THROW(report = build_quality_report_v2(payload, b, p, Json("assets"), Json::array()));
        for (const char* key : {"method_specificity_score", "work_package_operationality_score",
                                "contextual_understanding_score", "deduplication_score"}) {
          const double score = report[key].get<double>();
          EXPECT_GE(score, 0.0);
          EXPECT_LE(score, 1.0);
          // A score already rounded to three decimals does not change when rounded again, so this
          // fails for any score that left the report unrounded.
          EXPECT_EQ(score, std::round(score * 1000) / 1000);
        }
        EXPECT_FALSE(report["ok"].get<bool>());
        // None of the payloads has two neighbouring sections to compare, so the similarity is 0
        // and the score 1.0. An empty draft is not marked down for repetition; its verdict is
        // false for other reasons, such as the opening.
        EXPECT_EQ(report["deduplication_score"], 1.0);
      }
    }
  }
}

// Without a report from the caller, both reports find tendering-process text themselves.
TEST(ProcessContamination, ReportsBuildTheirOwnContaminationReport) {
  // Nearly the same tendering sentence stands in both sections, but only the one under "2.3
  // Menetelmät" is reported. A deadline in the schedule chapter does not count, so the expected
  // number is 1 and not 2.
  const Json payload = {
      {"sections",
       Json::array({{{"title", "2.3 Menetelmät"},
                     {"paragraphs", Json::array({"Tarjoukset jätetään Hilmassa viimeistään 1.8.2025 klo 12.00.",
                                                 "Työ tehdään haastatteluin ja työpajoin."})}},
                    {{"title", "4. Aikataulu"},
                     {"paragraphs", Json::array({"Tarjoukset jätetään Hilmassa viimeistään 1.8.2025."})}}})}};
  const Json report = procurement_process_contamination_report(payload);
  EXPECT_EQ(report["section_count"], 1);
  EXPECT_EQ(report["sections"][0]["title"], "2.3 Menetelmät");
  // The call stops after the assets argument, and the completeness call below after the signals.
  // Both have to arrive at the same count as the direct report above.
  EXPECT_EQ(build_quality_report_v2(payload, Json::object(), Json::object(),
                                    Json::array())["procurement_process_contamination_count"],
            1);
  EXPECT_EQ(
      evaluate_payload_completeness(payload, Json::array(), Json::object())["procurement_process_contamination_count"],
      1);
}

}  // namespace
}  // namespace tq
