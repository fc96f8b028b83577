/*
 * Checks how a JSON draft of an offer is measured against its tender: size, work packages, and
 * coverage of structure and scope. Small helpers build sections, packages, source assets and
 * signals, and complete_draft joins them into a passing draft that later tests shrink, relabel or
 * judge with other inputs. Category and token coverage are tested directly before the full report.
 * The last test runs the chain from fixture text through brief, signals and plan to drafted
 * sections. Issues are compared as exact Finnish strings, so rewording a message or moving a check
 * changes the expectations here.
 */
#include "structure/completeness.hpp"

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "planning/offer_plan.hpp"
#include "planning/plan_sections.hpp"
#include "text/text_primitives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Lets ElementsAre compare a JSON list as plain strings. An entry that is not a string makes get
// throw, so a wrongly typed issue ends the test with an exception rather than a mismatch.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// `count` distinct filler words that carry no cue, marker or field alias.
std::string filler(const std::string& tag, int count) {
  std::string text;
  // The blank goes before each word but the first, so none trails. filler("s0a", 3) gives "s0aw0
  // s0aw1 s0aw2", and another tag gives other words, which keeps paragraphs from sharing any.
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + tag + "w" + std::to_string(i);
  return text;
}

Json section(const std::string& title, Strings paragraphs) {
  // Starting from an empty array lets a section without paragraphs carry an empty list; a default
  // Json would stay null until the first push_back.
  Json list = Json::array();
  for (auto& paragraph : paragraphs) list.push_back(paragraph);
  return Json{{"title", title}, {"paragraphs", list}};
}

// Each labelled paragraph holds its label and 20 filler words, so a full package adds 5 * 21 = 105
// words. Leaving out "Resurssit" is what makes a package count as incomplete. The word parameter
// changes the title alone; the labels stay Finnish even in a foreign draft.
Json work_package(int number, bool with_resources, const std::string& word = "Työpaketti") {
  std::string tag = "p" + std::to_string(number);
  Strings paragraphs = {"Tavoite: " + filler(tag + "a", 20), "Sisältö: " + filler(tag + "b", 20),
                        "Tuotos: " + filler(tag + "c", 20), "Aikataulu: " + filler(tag + "d", 20)};
  if (with_resources) paragraphs.push_back("Resurssit: " + filler(tag + "e", 20));
  return section(word + " " + std::to_string(number) + ": Vaihe" + std::to_string(number), paragraphs);
}

// A Finnish draft that meets every target of a 1500-word tender.
Json complete_draft() {
  const Strings titles = {"1. Tarjouksen yhteenveto",
                          "2. Hankinnan kohde ja tavoitteet",
                          "2.1 Tausta ja toimintaympäristö",
                          "2.2 Palvelun jäsennys",
                          "2.3 Menetelmät",
                          "2.4 Työpakettien kokonaisuus",
                          "3. Lopputulokset ja tuotokset",
                          "4. Aikataulu",
                          "5. Henkilöstö ja resurssit",
                          "6. Ohjaus, raportointi ja laatu",
                          "7. Hinta ja muut ehdot"};
  Json sections = Json::array();
  // The loop gives 11 * 3 * 70 = 2310 filler words and the four packages add 420, which clears the
  // 2400-word target. With two packages removed, 2310 + 210 = 2520 words still clear it, and
  // WorkPackageIssues depends on that to see no size issue.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string tag = "s" + std::to_string(i);
    Strings paragraphs = {filler(tag + "a", 70), filler(tag + "b", 70), filler(tag + "c", 70)};
    // The one paragraph that carries the scope wording of canonical_signals. The fallback,
    // rounding and Swedish tests look for its words too, so a change here shifts their coverage.
    if (i == 3) paragraphs.push_back("Nuorisopalveluiden nykytilan kartoitus ja toimintamallien vertailu.");
    sections.push_back(section(titles[i], paragraphs));
  }
  for (int n = 1; n <= 4; ++n) sections.push_back(work_package(n, true));
  return Json{{"title", "Tarjous"},
              {"summary", filler("sum", 40)},
              {"sections", sections},
              {"document_meta", {{"language", "fi"}}}};
}

// The word count is set directly and no text is given, so a test can put the tender right on a
// size step, such as 1399 or 1400.
Json assets(long long words) { return Json::array({Json{{"name", "rfp.txt"}, {"word_count", words}}}); }

// Both keys are present even when their lists are empty. An empty scope list sends the evaluator
// on to the plan or the brief, and an empty structure list makes it count four default parts.
Json signals(Strings structure, Strings scope) {
  Json s = Json::object();
  s["offer_structure"] = Json::array();
  for (auto& item : structure) s["offer_structure"].push_back(item);
  s["scope_requirements"] = Json::array();
  for (auto& item : scope) s["scope_requirements"].push_back(item);
  return s;
}

// The four structure items belong to four different categories, which the numbered titles of
// complete_draft can satisfy. The two scope items have to be found by their words in the text.
Json canonical_signals() {
  return signals({"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"},
                 {"Nuorisopalveluiden nykytilan kartoitus", "Toimintamallien vertailu ja suositukset"});
}

// A text gets one category, so the order of the rules settles mixed texts: "Kokonaishinta ja
// aikataulu" holds a price cue and a schedule cue and comes out as pricing. Matching ignores case,
// also for Ä. An empty result means no category, and coverage then rests on the token test.
TEST(CanonicalRequirementCategory, FirstMatchingRuleDecides) {
  struct Case {
    std::string text;
    std::string category;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"Hankinnan ENIMMÄISHINTA on 40 000 euroa", "pricing"},
      {"Hinta-arvio työpaketeittain", "pricing"},
      {"The total price of the assignment", "pricing"},
      {"Anbudets totalpris", "pricing"},
      // Price cues win over every later rule.
      {"Kokonaishinta ja aikataulu", "pricing"},
      {"Toteutussuunnitelma ja aikataulu", "toteutussuunnitelma"},
      {"Tavoiteltavat lopputulokset", "lopputulokset"},
      {"Tarjoajan tarjoama aikataulu", "aikataulu"},
      {"Tarjoajan henkilöstö", "henkilosto"},
      {"Työn resursointi", "henkilosto"},
      {"Referenssit", ""},
      // Only whole cue fragments count: "hinta" alone is no price cue here.
      {"Hinta", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_requirement_category(c.text), c.category) << c.text;
}

TEST(RequirementCoverage, CategoryTitlesAndTokenThresholds) {
  // alfa1 and beeta2 stand in the summary, gamma3 in a section paragraph. The row with seven
  // tokens and three hits therefore passes only if both places are read.
  const Json finnish = Json{{"title", "Tarjous"},
                            {"summary", "alfa1 beeta2"},
                            {"sections", Json::array({section("4. Jotain muuta", {"gamma3 delta4 epsilon5"})})}};
  const Json english = Json{{"sections", Json::array({section("4. Schedule", {"Nothing here"})})}};
  // These titles carry no chapter number, so only a fragment of the title can match: "schedule"
  // for the timetable item and "Pris" for "Kattohinta".
  const Json titled = Json{{"sections", Json::array({section("Project schedule", {"x"}), section("Pris", {"y"})})}};
  struct Case {
    const char* name;
    Json requirements;
    const Json* payload;
    double coverage;
  } cases[] = {
      {"empty list", Json::array(), &finnish, 1.0},
      {"not a list", Json("Aikataulu"), &finnish, 1.0},
      // Covered by the number of the schedule chapter though none of its words occurs.
      {"schedule by number", Json::array({"Tarjoajan tarjoama aikataulu"}), &finnish, 1.0},
      {"schedule in English", Json::array({"Tarjoajan tarjoama aikataulu"}), &english, 1.0},
      {"title fragments", Json::array({"Tarjoajan tarjoama aikataulu", "Kattohinta"}), &titled, 1.0},
      // No title of the category: the token test decides and fails.
      {"category without title", Json::array({"Henkilöstön pätevyys"}), &english, 0.0},
      {"one token", Json::array({"alfa1"}), &finnish, 1.0},
      {"five tokens need two", Json::array({"alfa1 zzz11 zzz12 zzz13 zzz14"}), &finnish, 0.0},
      {"five tokens with two", Json::array({"alfa1 beeta2 zzz12 zzz13 zzz14"}), &finnish, 1.0},
      {"seven tokens need three", Json::array({"alfa1 beeta2 zzz12 zzz13 zzz14 zzz15 zzz16"}), &finnish, 0.0},
      {"seven tokens with three", Json::array({"alfa1 beeta2 gamma3 zzz13 zzz14 zzz15 zzz16"}), &finnish, 1.0},
      {"many tokens cap at three", Json::array({"alfa1 beeta2 gamma3 zzz13 zzz14 zzz15 zzz16 zzz17 zzz18 zzz19"}),
       &finnish, 1.0},
      // The payload's own title counts among its tokens.
      {"payload title", Json::array({"Tarjous"}), &finnish, 1.0},
      {"no tokens", Json::array({"a b c"}), &finnish, 0.0},
      {"empty items in the denominator", Json::array({"alfa1", "", nullptr, Json::object()}), &finnish, 0.25},
  };
  // The token rows agree with a need of half the tokens, rounded down and held between one and
  // three: 5 tokens need 2, 7 need 3 and 10 still need 3. Blank and non-text items cannot be
  // covered but stay in the divisor, so one hit among four items gives 1/4 = 0.25.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(requirement_coverage(c.requirements, *c.payload), c.coverage) << c.name;

  // A plain vector of strings must give the same kind of ratio as a JSON list: alfa1 is found and
  // zzz99 is not, so 1/2.
  EXPECT_DOUBLE_EQ(requirement_coverage(Strings{"alfa1", "zzz99"}, finnish), 0.5);
  // Degenerate payloads cover nothing but never throw.
  for (const Json& payload : {Json(), Json::array({1, 2}), Json("text"), Json{{"sections", "x"}},
                              Json{{"sections", Json::array({1, nullptr, Json{{"paragraphs", 5}}})}}}) {
    // The first item belongs to a category and the second does not, so each payload goes through
    // both the title search and the token test. A payload with nothing in it gives 0.0, while an
    // empty requirement list gives 1.0.
    EXPECT_DOUBLE_EQ(requirement_coverage(Json::array({"Tarjoajan aikataulu", "alfa1"}), payload), 0.0);
  }
}

TEST(EvaluatePayloadCompleteness, CompleteDraftPassesEveryGate) {
  const Json report = evaluate_payload_completeness(complete_draft(), assets(1500), canonical_signals());
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
  EXPECT_TRUE(report["issues"].empty());
  EXPECT_EQ(report["section_count"], 15);
  // Three paragraphs in each of 11 chapters, the extra scope paragraph, and five in each of four
  // packages: 33 + 1 + 20 = 54.
  EXPECT_EQ(report["paragraph_count"], 11 * 3 + 1 + 4 * 5);
  EXPECT_GE(report["word_count"].get<long long>(), 2400);
  EXPECT_EQ(report["source_word_count"], 1500);
  EXPECT_EQ(report["work_package_count"], 4);
  EXPECT_EQ(report["complete_work_package_count"], 4);
  EXPECT_EQ(report["targets"],
            (Json{{"min_sections", 11}, {"min_paragraphs", 28}, {"min_words", 2400}, {"min_work_packages", 4}}));
  EXPECT_EQ(report["offer_structure_coverage"], 1.0);
  EXPECT_EQ(report["scope_coverage"], 1.0);
  EXPECT_EQ(report["procurement_process_contamination_count"], 0);

  Strings keys;
  // The order of the keys is compared, so Json has to keep insertion order. An nlohmann object
  // with its default sorted map would start with "complete_work_package_count" and fail here.
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys,
              ElementsAre("ok", "issues", "section_count", "paragraph_count", "word_count", "source_word_count",
                          "work_package_count", "complete_work_package_count", "targets", "offer_structure_coverage",
                          "scope_coverage", "procurement_process_contamination_count"));
}

TEST(EvaluatePayloadCompleteness, ThinDraftGetsSizeAndCoverageIssuesInOrder) {
  // Three sections for a 500-word tender with six offer-structure items.
  const Json draft = Json{
      {"summary", "Lyhyt"},
      {"sections", Json::array({section("1. Yhteenveto", {"Yksi kappale."}),
                                section("Muuta", {"Toinen kappale.", "  "}), section("Lisää", {"Kolmas kappale."})})}};
  const Json sig = signals({"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö",
                            "Laatusuunnitelma ja riskienhallinta", "Referenssiluettelo toimeksiannoista"},
                           {"Nuorisopalveluiden nykytilan kartoitus"});
  const Json report = evaluate_payload_completeness(draft, assets(500), sig);
  EXPECT_FALSE(report["ok"].get<bool>());
  // In the target table below, one structure item gives 6 sections and three give 8. Six items
  // give 10 here, not 6 + 5 = 11, so the minimum does not rise with each further item.
  EXPECT_EQ(report["targets"]["min_sections"], 10);
  // The paragraph of blanks in "Muuta" is not counted, which leaves 1 + 1 + 1 = 3.
  EXPECT_EQ(report["paragraph_count"], 3);
  // The 11 words are the summary (1), the section titles (4, with "1." as a word) and the
  // paragraphs (6). Issues come in the order size, structure, scope, work packages.
  EXPECT_THAT(
      strings_of(report["issues"]),
      ElementsAre("Liian vähän osioita (3 < 10).", "Liian vähän kappaleita (3 < 12).",
                  "Sisältö liian lyhyt (11 sanaa < 1000).", "Tarjouspyynnön rakennekohteita puuttuu (kattavuus 0.00).",
                  "Hankinnan osa-alueiden käsittely on puutteellinen (kattavuus 0.00).",
                  "Työpaketteja liian vähän (0 < 3)."));
}

TEST(EvaluatePayloadCompleteness, TargetsFollowSourceSizeAndStructure) {
  // The rows stand on both sides of the steps at 650, 1000 and 1400 source words, where the
  // paragraph and word targets rise. Below 650 the section minimum follows the structure items, 1
  // + 5 = 6 and 3 + 5 = 8, whereas at 650 two items already give 9.
  struct Case {
    long long source_words;
    std::size_t structure_items;
    Json targets;
  } cases[] = {
      {1400, 4, {{"min_sections", 11}, {"min_paragraphs", 28}, {"min_words", 2400}, {"min_work_packages", 4}}},
      {1399, 4, {{"min_sections", 10}, {"min_paragraphs", 24}, {"min_words", 2100}, {"min_work_packages", 4}}},
      {1000, 4, {{"min_sections", 10}, {"min_paragraphs", 24}, {"min_words", 2100}, {"min_work_packages", 4}}},
      {999, 4, {{"min_sections", 9}, {"min_paragraphs", 18}, {"min_words", 1650}, {"min_work_packages", 3}}},
      {650, 2, {{"min_sections", 9}, {"min_paragraphs", 18}, {"min_words", 1650}, {"min_work_packages", 3}}},
      {649, 1, {{"min_sections", 6}, {"min_paragraphs", 12}, {"min_words", 1000}, {"min_work_packages", 3}}},
      {649, 3, {{"min_sections", 8}, {"min_paragraphs", 12}, {"min_words", 1000}, {"min_work_packages", 3}}},
      // Without usable items the four default parts count: 4 + 5.
      {0, 0, {{"min_sections", 9}, {"min_paragraphs", 12}, {"min_words", 1000}, {"min_work_packages", 3}}},
  };
  const Strings structure = {"Toteutussuunnitelma", "Aikataulu", "Henkilöstö", "Tavoiteltavat lopputulokset"};
  for (const auto& c : cases) {
    // Takes the first structure_items entries. The count must not exceed the four strings above,
    // since a larger one would move the iterator past the end of the vector.
    const Json sig = signals(Strings(structure.begin(), structure.begin() + c.structure_items), {});
    const Json report = evaluate_payload_completeness(complete_draft(), assets(c.source_words), sig);
    EXPECT_EQ(report["targets"], c.targets) << c.source_words << " words, " << c.structure_items << " items";
  }
}

TEST(EvaluatePayloadCompleteness, WorkPackageIssues) {
  // Two complete work packages only, for a 1500-word tender.
  Json two = complete_draft();
  // The size is read anew for each erase, so the last entry goes twice: package 4, then package 3.
  // The 13 sections and 44 paragraphs left still meet the targets of 11 and 28, which makes the
  // package count the only issue.
  two["sections"].erase(two["sections"].size() - 1);
  two["sections"].erase(two["sections"].size() - 1);
  Json report = evaluate_payload_completeness(two, assets(1500), canonical_signals());
  EXPECT_EQ(report["work_package_count"], 2);
  EXPECT_EQ(report["complete_work_package_count"], 2);
  EXPECT_THAT(strings_of(report["issues"]), ElementsAre("Työpaketteja liian vähän (2 < 4)."));

  // Five packages without resources: the first four titles are named.
  Json incomplete = complete_draft();
  Json kept = Json::array();
  for (const Json& s : incomplete["sections"]) {
    // rfind from position 0 tests for a prefix. "2.4 Työpakettien kokonaisuus" begins with a
    // number and stays, so the packages go and all 11 chapters are kept.
    if (s["title"].get<std::string>().rfind("Työpaketti", 0) != 0) kept.push_back(s);
  }
  // Only package 3 gets its resources paragraph, so 1 of 5 is complete and the issue lists
  // packages 1, 2, 4 and 5. Five packages meet the target of 4, so no issue about their number
  // joins it.
  for (int n = 1; n <= 5; ++n) kept.push_back(work_package(n, n == 3));
  incomplete["sections"] = kept;
  report = evaluate_payload_completeness(incomplete, assets(1500), canonical_signals());
  EXPECT_EQ(report["work_package_count"], 5);
  EXPECT_EQ(report["complete_work_package_count"], 1);
  EXPECT_THAT(strings_of(report["issues"]),
              ElementsAre("Työpaketeista puuttuu vaadittuja osia (tavoite/sisältö/tuotos/aikataulu/resurssit): "
                          "Työpaketti 1: Vaihe1, Työpaketti 2: Vaihe2, Työpaketti 4: Vaihe4, "
                          "Työpaketti 5: Vaihe5."));
}

TEST(EvaluatePayloadCompleteness, ContaminationReportAddsItsIssue) {
  // The draft's own text yields a count of 0, so a result of 5 shows that the report passed in is
  // used. The count is taken from section_count, the message names the first four of the five
  // titles, and the empty title appears as "Osio".
  const Json contamination = {
      {"section_count", 5},
      {"work_package_count", 1},
      {"sections",
       Json::array({Json{{"title", "2.3 Menetelmät"}, {"paragraphs", {"Tarjoukset jätetään Hilmassa."}}},
                    Json{{"title", ""}, {"paragraphs", Json::array()}}, Json{{"title", "Työpaketti 1: Vaihe1"}},
                    Json{{"title", "2.4 Työpakettien kokonaisuus"}}, Json{{"title", "Viides"}}})},
      {"work_packages", {"Työpaketti 1: Vaihe1"}},
      {"paragraphs", {"Tarjoukset jätetään Hilmassa."}}};
  const Json report =
      evaluate_payload_completeness(complete_draft(), assets(1500), canonical_signals(), Json(), Json(), contamination);
  EXPECT_FALSE(report["ok"].get<bool>());
  EXPECT_EQ(report["procurement_process_contamination_count"], 5);
  EXPECT_THAT(strings_of(report["issues"]),
              ElementsAre("Menetelmä- tai työpakettiosisältö sisältää hankintamenettelyn vaiheita toimeksiannon "
                          "substanssin sijaan: 2.3 Menetelmät, Osio, Työpaketti 1: Vaihe1, 2.4 Työpakettien "
                          "kokonaisuus."));

  // A clean report, or none, leaves the draft uncontaminated.
  for (const Json& clean : {Json(), Json{{"section_count", 0}, {"sections", Json::array()}}, Json("x")}) {
    const Json r =
        evaluate_payload_completeness(complete_draft(), assets(1500), canonical_signals(), Json(), Json(), clean);
    EXPECT_TRUE(r["ok"].get<bool>());
    EXPECT_EQ(r["procurement_process_contamination_count"], 0);
  }
}

TEST(EvaluatePayloadCompleteness, ScopeRequirementsFallBackToPlanThenBrief) {
  const Json draft = complete_draft();  // mentions nykytilan kartoitus and toimintamallien vertailu
  const Json no_scope = signals({"Toteutussuunnitelma"}, {});
  // Entries 1 and 2 are usable. Entry 3 has neither title nor description and the last is no
  // record, so both drop out before the ratio is taken: one covered of two gives 0.5, not 1/4.
  const Json plan = {{"service_decomposition",
                      Json::array({Json{{"number", 1}, {"title", "Nykytila"}, {"description", "Nykytilan kartoitus"}},
                                   Json{{"number", 2}, {"title", "Kustannusvaikutusten laskenta"}, {"description", ""}},
                                   Json{{"number", 3}, {"title", ""}, {"description", " "}}, Json("x")})}};
  // "Nykytilan kuvaus" is covered although "kuvaus" is not in the draft, as one hit is enough for
  // two tokens. The blank entry is removed first; left in the divisor it would make the ratio 1/3.
  const Json brief = {{"service_scope_items", Json::array({"Kustannusvaikutusten laskenta", "", "Nykytilan kuvaus"})}};

  // From the plan: two usable items, one covered.
  Json report = evaluate_payload_completeness(draft, assets(1500), no_scope, brief, plan);
  EXPECT_EQ(report["scope_coverage"], 0.5);
  EXPECT_THAT(strings_of(report["issues"]),
              ElementsAre("Hankinnan osa-alueiden käsittely on puutteellinen (kattavuus 0.50)."));

  // No plan: the brief's items, empty ones left out.
  report = evaluate_payload_completeness(draft, assets(1500), no_scope, brief);
  EXPECT_EQ(report["scope_coverage"], 0.5);

  // Nothing to cover: full coverage and no scope issue.
  report = evaluate_payload_completeness(draft, assets(1500), no_scope, Json::array(), Json("plan"));
  EXPECT_EQ(report["scope_coverage"], 1.0);
  EXPECT_TRUE(report["ok"].get<bool>());
}

TEST(EvaluatePayloadCompleteness, RatiosRoundToThreeDecimalsHalvesToEven) {
  // k of 16 scope items covered: 1/16 = 0.0625 and 3/16 = 0.1875 sit exactly on a half.
  struct Case {
    int covered;
    double rounded;
    const char* printed;
  } cases[] = {{1, 0.062, "0.06"}, {3, 0.188, "0.19"}, {2, 0.125, "0.12"}, {11, 0.688, "0.69"}};
  for (const auto& c : cases) {
    Strings scope;
    // The first entries match the draft and the rest share no word with it. Equal entries are
    // counted one by one; if duplicates were merged, two items would remain and each row would
    // give 1/2.
    for (int i = 0; i < 16; ++i) scope.push_back(i < c.covered ? "Nykytilan kartoitus" : "Puuttuva kohta");
    const Json report =
        evaluate_payload_completeness(complete_draft(), assets(1500), signals({"Toteutussuunnitelma"}, scope));
    // The doubles are compared exactly, so the rounded field has to equal the literal. Rounding
    // halves up would give 0.063 for the first row.
    EXPECT_EQ(report["scope_coverage"].get<double>(), c.rounded) << c.covered;
    // Scope issues come before work package issues, so reading the last entry works only because
    // this draft has enough complete packages. back() needs a list that is not empty, hence the
    // test before it.
    const std::string issue = report["issues"].empty() ? "" : report["issues"].back().get<std::string>();
    // The 10 only separates the row with 11 hits, 11/16 = 0.6875 and no issue, from the rows with
    // 1 to 3. It is not the evaluator's own limit, as no count between 3 and 11 is tried.
    const std::string expected =
        c.covered >= 10
            ? ""
            : std::string("Hankinnan osa-alueiden käsittely on puutteellinen (kattavuus ") + c.printed + ").";
    EXPECT_EQ(issue, expected) << c.covered;
  }
  EXPECT_EQ(format_ratio_2(2.0 / 3.0), "0.67");
  // A ratio above 1 is printed as it is, not cut to 1.00; foreign drafts can reach such values.
  EXPECT_EQ(format_ratio_2(1.25), "1.25");
}

TEST(EvaluatePayloadCompleteness, ForeignDraftsCountWorkPackagesAgainstThePlan) {
  // An English draft with five work package sections for a plan of four.
  Json draft = complete_draft();
  draft["document_meta"]["language"] = "en";
  Json kept = Json::array();
  for (const Json& s : draft["sections"]) {
    if (s["title"].get<std::string>().rfind("Työpaketti", 0) != 0) kept.push_back(s);
  }
  for (int n = 1; n <= 5; ++n) kept.push_back(work_package(n, true, "Work package"));
  draft["sections"] = kept;
  Json packages = Json::array();
  for (int n = 1; n <= 4; ++n) packages.push_back(Json{{"title", "Work package " + std::to_string(n) + ": X"}});
  const Json plan = {{"service_decomposition", Json::array()}, {"operational_work_packages", packages}};
  const Json sig = signals({"Toteutussuunnitelma"}, {"Untranslated scope wording", "Other words entirely"});

  Json report = evaluate_payload_completeness(draft, assets(1500), sig, Json::object(), plan);
  // Five package sections for four planned packages give 5/4 = 1.25. None of the scope wording
  // occurs in the draft, so the value cannot come from the words.
  EXPECT_EQ(report["scope_coverage"], 1.25);
  EXPECT_EQ(report["work_package_count"], 5);

  // The same draft in Finnish is held to the scope wording itself.
  draft["document_meta"]["language"] = "fi";
  report = evaluate_payload_completeness(draft, assets(1500), sig, Json::object(), plan);
  // Only the language differs from the call before, and with "fi" 0 of the 2 scope items are
  // found.
  EXPECT_EQ(report["scope_coverage"], 0.0);

  // Swedish: the plan's decomposition titles can stand in as well.
  draft["document_meta"]["language"] = "sv";
  // This plan lists no operational packages, so the decomposition title has to carry the result:
  // "Toimintamallien vertailu" stands in the draft, 1 of 1.
  const Json plan_titles = {
      {"service_decomposition", Json::array({Json{{"title", "Toimintamallien vertailu"}, {"description", "Muu"}}})}};
  report = evaluate_payload_completeness(draft, assets(1500), sig, Json::object(), plan_titles);
  EXPECT_EQ(report["scope_coverage"], 1.0);
}

TEST(EvaluatePayloadCompleteness, DegenerateInputsNeverThrow) {
  // Of the five entries only the two records count as sections, and their paragraph values
  // together yield a single paragraph.
  const Json odd_sections = {
      {"title", 42},
      {"summary", Json::array({"a"})},
      {"sections", Json::array({nullptr, 7, "text", Json{{"title", nullptr}, {"paragraphs", "not a list"}},
                                Json{{"paragraphs", Json::array({nullptr, 3, Json::object(), "  "})}}})}};
  struct Case {
    const char* name;
    Json payload;
    Json sources;
    Json sig;
    long long sections;
    long long paragraphs;
  } cases[] = {
      {"null everything", Json(), Json(), Json(), 0, 0},
      {"lists instead of records", Json::array(), Json::array({1, "x", nullptr}), Json::array(), 0, 0},
      {"odd sections", odd_sections, Json::array({Json{{"word_count", "12"}}, Json{{"word_count", 3.7}}}),
       Json{{"offer_structure", "x"}, {"scope_requirements", 5}}, 2, 1},
  };
  for (const auto& c : cases) {
    Json report;
    // The report is declared outside the macro so that the checks below can read it.
    // ASSERT_NO_THROW leaves the test function on failure, so an exception also skips the
    // remaining rows.
    ASSERT_NO_THROW(report =
                        evaluate_payload_completeness(c.payload, c.sources, c.sig, Json(5), Json("x"), Json::array()))
        << c.name;
    EXPECT_FALSE(report["ok"].get<bool>()) << c.name;
    EXPECT_EQ(report["section_count"], c.sections) << c.name;
    EXPECT_EQ(report["paragraph_count"], c.paragraphs) << c.name;
    // No row offers a usable structure item, so the four default parts apply: 4 + 5 = 9.
    EXPECT_EQ(report["targets"]["min_sections"], 9) << c.name;
  }
}

std::string read_fixture(const std::string& name) {
  // A file that cannot be opened gives an empty string and no error, so the caller has to test for
  // that. Binary mode keeps the line endings as stored.
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Three texts in three languages give nine runs of one agreement: what the section builders write
// must be recognised by the evaluator as complete packages. If the labels of the two drift apart
// in one language, the test fails for it.
TEST(EvaluatePayloadCompleteness, PlanBuiltWorkPackagesAreCompleteOnTheRfpFixtures) {
  for (const char* name :
       {"kuopio_esihenkilovalmennus_tarjouspyynto.txt", "stm_mielenterveysstrategian_valiarviointi.txt",
        "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"}) {
    const std::string text = read_fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    const Json sources = Json::array(
        {Json{{"name", name}, {"extracted_text", text}, {"word_count", static_cast<long long>(count_words(text))}}});
    const Json brief = extract_procurement_brief(sources);
    const Json sig = derive_procurement_signals_from_brief(brief);
    for (const char* language : {"fi", "en", "sv"}) {
      const Json plan = build_offer_plan(brief, sources, language);
      Json sections = Json::array();
      // The builder may return no decomposition section; the draft then consists of the work
      // packages alone.
      if (auto decomposition = build_service_decomposition_section_from_plan(brief, plan, language)) {
        sections.push_back(*decomposition);
      }
      for (const Json& package : plan["operational_work_packages"]) {
        sections.push_back(build_work_package_section_from_plan(package, language));
      }
      const Json draft = {
          {"title", "Tarjous"}, {"summary", ""}, {"sections", sections}, {"document_meta", {{"language", language}}}};
      const Json report = evaluate_payload_completeness(draft, sources, sig, brief, plan);
      const std::string where = std::string(name) + " / " + language;
      // Counts are compared with the plan itself, so no fixture needs a fixed number here.
      EXPECT_EQ(report["work_package_count"], plan["operational_work_packages"].size()) << where;
      EXPECT_EQ(report["complete_work_package_count"], report["work_package_count"]) << where;
      EXPECT_FALSE(report["ok"].get<bool>()) << where;  // far too short to review
      for (const Json& issue : report["issues"]) {
        // The verdict is false for these short drafts anyway, so it cannot tell whether the
        // packages were accepted. Instead, neither the message about their parts nor the one about
        // their number may occur.
        EXPECT_EQ(issue.get<std::string>().find("Työpaketeista puuttuu"), std::string::npos) << where;
        EXPECT_EQ(issue.get<std::string>().find("Työpaketteja liian vähän"), std::string::npos) << where;
      }
      // Foreign drafts count their work package sections against the plan.
      if (std::string(language) != "fi") {
        // One section is added for each planned package, so the package ratio alone reaches n/n =
        // 1.
        EXPECT_GE(report["scope_coverage"].get<double>(), 1.0) << where;
      }
    }
  }
}

}  // namespace
}  // namespace tq
