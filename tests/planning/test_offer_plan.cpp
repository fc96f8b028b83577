/*
 * Checks the offer planner in three ways: on plans built from whole source texts, on small
 * hand-written briefs that isolate one rule at a time, and on malformed input. The fixture tests
 * share one cached set of brief, signals and plan per source text, so they read those records and
 * must not change them. The hand-written tests start from an empty brief, override a few fields
 * and build the plan with no assets. Expected values are either literal Finnish texts or the
 * results of the planner's own helper functions; the second kind proves that the right input
 * reached the helper, not that the helper's wording is right. The closing tests cover the work
 * package summary points and the ratio that measures how much of a section's required points a
 * text covers.
 */
#include "planning/offer_plan.hpp"

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "planning/case_sets.hpp"
#include "planning/resources_schedule.hpp"
#include "planning/work_package_inference.hpp"
#include "text/dates.hpp"
#include "text/language.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds a brief in which the keys listed here are present and empty, so a test states just the
// fields it is about. Callers pass nested braces, which nlohmann reads as an object because each
// inner list is a pair that begins with a string.
Json brief_with(Json fields) {
  Json brief = Json::object();
  for (const char* key : {"background", "procurement_object"}) brief[key] = "";
  for (const char* key : {"service_scope_items", "client_goals", "mandatory_requirements", "scored_criteria",
                          "deliverables", "schedule_constraints", "supplier_requirements",
                          "offer_submission_requirements", "attachments_and_references", "source_map"}) {
    brief[key] = Json::array();
  }
  brief["client_name"] = "";
  brief["procurement_title"] = "";
  // The caller's fields are copied last so that they replace the empty defaults. A key outside the
  // default set is added as it stands.
  for (auto it = fields.begin(); it != fields.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Throws a JSON type error if an element is not a string, so a wrongly typed list fails the test
// instead of being converted silently.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Distinct scope items whose texts hit no cue of the title, bullet or deliverable rules.
Strings plain_items(int count) {
  Strings items;
  // The running number keeps the items distinct. The planner deduplicates its lists, so identical
  // texts would collapse into one and change the group sizes under test.
  for (int i = 1; i <= count; ++i) items.push_back("Tehtäväalue numero " + std::to_string(i) + " toteutetaan");
  return items;
}

Strings first_n_items(const Strings& items, std::size_t n) {
  // Clamping to the list size keeps the end iterator valid when fewer than n items exist.
  return Strings(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size())));
}

// Passes an empty asset list. The fixture tests compare such a plan with one built from real
// assets and expect no difference, which is what lets the other tests leave the assets out.
Json plan_of(const Json& brief, const char* language = "fi") {
  return build_offer_plan(brief, Json::array(), language);
}

// Returns a reference into the given plan, so the plan must be a named object that outlives the
// result; calling this on a temporary plan would leave the reference dangling. The key must exist,
// because const access does not create it.
const Json& packages_of(const Json& plan) { return plan["operational_work_packages"]; }

// ---------------------------------------------------------------------------
// Analysis fixtures: the whole chain from source text to plan

std::string read_fixture(const std::string& name) {
  // Binary mode keeps the bytes of the source text unchanged on every platform. A file that cannot
  // be opened gives an empty string here, so a wrong data directory shows up later as failed size
  // or emptiness assertions.
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Wraps one source text as a single-element asset list. The path is only a label at this point:
// the text itself has already been read from the test data directory.
Json fixture_assets(const std::string& name) {
  const std::string text = read_fixture(name);
  Json asset = Json::object();
  asset["name"] = name;
  asset["path"] = "/tmp/inputs/" + name;
  asset["mime"] = "text/plain";
  asset["extracted_text"] = text;
  asset["word_count"] = count_words(text);
  return Json::array({asset});
}

// The order matters, because the strategy evaluation test picks its plan by position 2. Append new
// texts at the end, or adjust that index.
const Strings FIXTURES = {
    "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
    "kuopio_esihenkilovalmennus_tarjouspyynto.txt",
    "stm_mielenterveysstrategian_valiarviointi.txt",
};

// Keeps the intermediate results beside the plan, so a test can compare the plan with the brief
// and signals it should follow from.
struct FixturePlan {
  std::string file;
  Json brief;
  Json signals;
  Json plan;
};

const std::vector<FixturePlan>& fixture_plans() {
  // The function-local static runs the whole extraction chain once, on first use, and later calls
  // return the same vector. Fixture tests can therefore run in any order or alone without
  // repeating the work.
  static const std::vector<FixturePlan> plans = [] {
    std::vector<FixturePlan> out;
    for (const std::string& file : FIXTURES) {
      const Json assets = fixture_assets(file);
      Json brief = extract_procurement_brief(assets);
      Json signals = derive_procurement_signals_from_brief(brief);
      Json plan = build_offer_plan(brief, assets, "fi");
      // The moves come after the last use of the three values: the signals and the plan are both
      // built from the brief, so it has to stay intact until this line.
      out.push_back({file, std::move(brief), std::move(signals), std::move(plan)});
    }
    return out;
  }();
  return plans;
}

// The month key of a Finnish month label part such as "Lokakuu 2025".
std::string month_key_of_label(const std::string& part) {
  // Inverts the label by trial: it formats each month of the years 2000 to 2099 and compares the
  // result with the text. "Lokakuu 2025" matches at month 10, year 2025, and gives that month's
  // key. Using the same naming function as the expected labels avoids a second table of month
  // names here.
  for (int month = 1; month <= 12; ++month) {
    for (int year = 2000; year <= 2099; ++year) {
      const std::string key = month_key(year, month);
      if (finnish_month_name(key) + " " + std::to_string(year) == part) return key;
    }
  }
  // An empty key means that the text is not a Finnish month of this century, and label_months
  // relies on that to reject it.
  return "";
}

// The first and last month of a month range label; none for any other schedule text.
std::optional<std::pair<std::string, std::string>> label_months(const std::string& schedule) {
  // The anchors make the whole schedule text match, so a sentence that merely mentions a month and
  // a year is not taken for a range label.
  static const Regex label_re(R"(^(\p{Lu}\p{Ll}+ \d{4})(?: - (\p{Lu}\p{Ll}+ \d{4}))?$)");
  const auto match = label_re.find(schedule);
  if (!match) return std::nullopt;
  const std::string first = month_key_of_label(match->str(1));
  // A label of one month, such as "Huhtikuu 2026", leaves group 2 unmatched, and the month is then
  // both the start and the end of the range.
  const std::string last = match->matched(2) ? month_key_of_label(match->str(2)) : first;
  // The pattern accepts any capitalised word followed by four digits, so a word that is not a
  // month name gets this far and is rejected by its empty key.
  if (first.empty() || last.empty()) return std::nullopt;
  return std::make_pair(first, last);
}

TEST(OfferPlanOnRfpFixtures, HasTheRecordShapeAndIsDeterministic) {
  for (const FixturePlan& f : fixture_plans()) {
    SCOPED_TRACE(f.file);
    Strings keys;
    for (auto it = f.plan.begin(); it != f.plan.end(); ++it) keys.push_back(it.key());
    // ElementsAre compares in order, and the expected order is not alphabetical. The check
    // therefore depends on Json keeping its keys in insertion order, and moving a section inside
    // the planner breaks it.
    EXPECT_THAT(keys, ElementsAre("opening_section", "service_decomposition", "operational_work_packages",
                                  "compliance_matrix", "scoring_matrix", "narrative_sections"));
    Strings opening_keys;
    for (auto it = f.plan["opening_section"].begin(); it != f.plan["opening_section"].end(); ++it) {
      opening_keys.push_back(it.key());
    }
    EXPECT_THAT(opening_keys,
                ElementsAre("procurement_title", "procurement_object", "service_content", "goals", "background"));
    EXPECT_EQ(f.plan["opening_section"]["procurement_title"], f.brief["procurement_title"]);
    for (const Json& package : packages_of(f.plan)) {
      Strings package_keys;
      for (auto it = package.begin(); it != package.end(); ++it) package_keys.push_back(it.key());
      EXPECT_THAT(package_keys,
                  ElementsAre("title", "purpose", "scope_bullets", "methods", "method_details", "deliverable",
                              "schedule", "resources", "dependencies", "service_components"));
    }
    // Rebuilding from the same brief must give an equal plan, which catches any dependence on
    // state left over from earlier builds.
    EXPECT_EQ(build_offer_plan(f.brief, fixture_assets(f.file), "fi"), f.plan);
    // The assets are not consulted.
    EXPECT_EQ(build_offer_plan(f.brief, Json::array(), "fi"), f.plan);
  }
}

TEST(OfferPlanOnRfpFixtures, PackagesFormAnUnbrokenChain) {
  for (const FixturePlan& f : fixture_plans()) {
    SCOPED_TRACE(f.file);
    const Json& packages = packages_of(f.plan);
    // Two core packages plus the kick-off and the final one make four; three core packages make
    // five. The assertion also guards the calls to back() and the indexing below against an empty
    // list.
    ASSERT_GE(packages.size(), 4u);
    ASSERT_LE(packages.size(), 5u);
    for (std::size_t i = 0; i < packages.size(); ++i) {
      const Json& package = packages[i];
      const std::string prefix = "Työpaketti " + std::to_string(i + 1) + ": ";
      EXPECT_TRUE(starts_with(package["title"].get<std::string>(), prefix)) << package["title"];
      EXPECT_FALSE(package["purpose"].get<std::string>().empty());
      EXPECT_FALSE(package["deliverable"].get<std::string>().empty());
      EXPECT_FALSE(package["schedule"].get<std::string>().empty());
      EXPECT_FALSE(package["resources"].get<std::string>().empty());
      EXPECT_LE(package["scope_bullets"].size(), 6u);
      EXPECT_LE(package["methods"].size(), 4u);
      EXPECT_LE(package["method_details"].size(), 5u);
      if (i == 0) {
        EXPECT_TRUE(package["dependencies"].empty());
      } else {
        // A dependency is the previous package's complete title, including its number. Renaming or
        // renumbering a package without updating the next one's dependencies breaks the chain
        // here.
        EXPECT_EQ(package["dependencies"], Json::array({packages[i - 1]["title"]}));
      }
    }
    EXPECT_EQ(packages.back()["title"],
              "Työpaketti " + std::to_string(packages.size()) + ": Analyysi, johtopäätökset ja raportointi");
  }
}

TEST(OfferPlanOnRfpFixtures, SchedulesStayInsideTheProcurementsMonths) {
  for (const FixturePlan& f : fixture_plans()) {
    SCOPED_TRACE(f.file);
    // An ordered set puts the earliest key at begin() and the latest at rbegin(). This and the
    // string comparisons below hold only while month keys sort as text in calendar order.
    std::set<std::string> keys;
    for (const std::string& constraint : strings_of(f.brief["schedule_constraints"])) {
      // Constraints without a calendar reference are left out, so months are parsed only from
      // sentences that carry one.
      if (!has_calendar_reference_text(constraint)) continue;
      for (const std::string& key : parse_month_ranges(constraint)) keys.insert(key);
    }
    const Json& packages = packages_of(f.plan);
    if (keys.empty()) {
      // Without calendar months every schedule is a sentence of the request or a fixed sentence.
      const Strings constraints = strings_of(f.brief["schedule_constraints"]);
      for (const Json& package : packages) {
        // With no calendar months to distribute, a month label in the plan would be an invented
        // date.
        EXPECT_FALSE(label_months(package["schedule"].get<std::string>())) << package["schedule"];
      }
      continue;
    }
    std::string previous_last;
    for (std::size_t i = 0; i < packages.size(); ++i) {
      const std::string schedule = packages[i]["schedule"].get<std::string>();
      const auto months = label_months(schedule);
      // Must be a fatal assertion, since the optional is dereferenced on the following lines.
      ASSERT_TRUE(months) << schedule;
      EXPECT_LE(*keys.begin(), months->first) << schedule;
      EXPECT_LE(months->first, months->second) << schedule;
      EXPECT_LE(months->second, *keys.rbegin()) << schedule;
      if (i == 0) {
        // Being inside the range is not enough: the first package has to start in the earliest
        // month and the last one has to end in the latest, so the plan uses the whole period.
        EXPECT_EQ(months->first, *keys.begin());
      }
      if (i + 1 == packages.size()) {
        EXPECT_EQ(months->second, *keys.rbegin());
      }
      // Packages follow each other without overlapping.
      if (!previous_last.empty()) {
        // The comparison is strict, so two consecutive packages cannot share even one month. For
        // the first package there is no previous month and the check is skipped.
        EXPECT_LT(previous_last, months->first) << schedule;
      }
      previous_last = months->second;
    }
  }
}

TEST(OfferPlanOnRfpFixtures, StrategyEvaluationRunsFromOctoberToMay) {
  // Position 2 is the third name in FIXTURES.
  const FixturePlan& stm = fixture_plans()[2];
  Strings schedules;
  for (const Json& package : packages_of(stm.plan)) schedules.push_back(package["schedule"].get<std::string>());
  // "Arviointi käynnistyy lokakuussa 2025" ... "valmistua 31.5.2026 mennessä": eight months over five packages.
  EXPECT_THAT(schedules, ElementsAre("Lokakuu 2025 - Marraskuu 2025", "Joulukuu 2025 - Tammikuu 2026",
                                     "Helmikuu 2026 - Maaliskuu 2026", "Huhtikuu 2026", "Toukokuu 2026"));
}

// Every chapter number a matrix row points at is the number of a standard chapter title.
void expect_location_names_real_chapters(const std::string& location) {
  // The closed set of locations means that a new location text in the planner must be added here,
  // which also sends it through the chapter check below.
  static const std::set<std::string> known = {"Luvut 2-2.4", "Luvut 3 ja 7", "Luku 4",   "Luku 5 / Liitteet",
                                              "Luku 7",      "Luku 6",       "Luvut 1-7"};
  EXPECT_TRUE(known.count(location)) << location;
  // Takes each number out of the text, with an optional decimal part: "Luvut 2-2.4" gives 2 and
  // 2.4, while "Luvut 1-7" gives 1 and 7. Chapters between the ends of a range are not looked up.
  static const Regex number_re(R"(\d+(?:\.\d+)?)");
  for (const RegexMatch& number : number_re.find_all(location)) {
    // The location texts are Finnish, but the numbers in them must exist in each language's
    // chapter list, so all three are searched.
    for (const char* language : {"fi", "en", "sv"}) {
      bool found = false;
      for (const std::string& key : standard_section_keys()) {
        const std::string title = standard_section_title(language, key);
        // Main chapters are written "2. " and subchapters "2.4 ", hence the two forms. The
        // trailing space stops 2 from being satisfied by a title that begins with 2.4.
        if (starts_with(title, number.str() + ". ") || starts_with(title, number.str() + " ")) found = true;
      }
      EXPECT_TRUE(found) << location << " " << number.str() << " " << language;
    }
  }
}

TEST(OfferPlanOnRfpFixtures, MatricesAnswerEveryRequirementAndCriterionInOrder) {
  for (const FixturePlan& f : fixture_plans()) {
    SCOPED_TRACE(f.file);
    // The plan removes duplicates before it builds its rows, so the expected list needs the same
    // treatment; otherwise row i and requirement i would drift apart after the first duplicate.
    const Strings mandatory = _dedupe_strings(f.brief["mandatory_requirements"]);
    const Json& compliance = f.plan["compliance_matrix"];
    ASSERT_EQ(compliance.size(), std::min<std::size_t>(16, mandatory.size()));
    // Without this, a fixture from which no requirements were extracted would pass with the loop
    // never running.
    ASSERT_FALSE(compliance.empty());
    for (std::size_t i = 0; i < compliance.size(); ++i) {
      const Json& row = compliance[i];
      EXPECT_EQ(row["requirement"], mandatory[i]);
      EXPECT_EQ(row["response_location"], response_location_for_requirement(mandatory[i]));
      expect_location_names_real_chapters(row["response_location"].get<std::string>());
      const std::string attachment = row["attachment_reference"].get<std::string>();
      EXPECT_TRUE(attachment.empty() || attachment == "Liite: CV") << attachment;
    }
    const Strings criteria = _dedupe_strings(f.brief["scored_criteria"]);
    const Json& scoring = f.plan["scoring_matrix"];
    // The scoring matrix has its own limit of 12 rows, against 16 for compliance; the entries
    // beyond it are dropped from the end.
    ASSERT_EQ(scoring.size(), std::min<std::size_t>(12, criteria.size()));
    ASSERT_FALSE(scoring.empty());
    for (std::size_t i = 0; i < scoring.size(); ++i) {
      EXPECT_EQ(scoring[i]["criterion"], criteria[i]);
      EXPECT_EQ(scoring[i]["response_strategy"], response_strategy_for_criterion(criteria[i]));
      expect_location_names_real_chapters(scoring[i]["response_location"].get<std::string>());
    }
  }
}

TEST(OfferPlanOnRfpFixtures, DecompositionCoversTheSignalledScope) {
  for (const FixturePlan& f : fixture_plans()) {
    SCOPED_TRACE(f.file);
    // The expected scope comes from the derived signals and not from the brief's own list, because
    // the decomposition of these texts follows the signals.
    const Strings scope = strings_of(f.signals["scope_requirements"]);
    ASSERT_FALSE(scope.empty());
    const Json& decomposition = f.plan["service_decomposition"];
    // The decomposition keeps the first eight scope texts. Each entry holds the full text as its
    // description and a shortened form of at most six words as its title.
    ASSERT_EQ(decomposition.size(), std::min<std::size_t>(8, scope.size()));
    for (std::size_t i = 0; i < decomposition.size(); ++i) {
      EXPECT_EQ(decomposition[i]["number"], static_cast<long long>(i + 1));
      EXPECT_EQ(decomposition[i]["description"], scope[i]);
      EXPECT_EQ(decomposition[i]["title"], summarize_scope_item_for_title(scope[i]));
      EXPECT_LE(count_words(decomposition[i]["title"].get<std::string>()), 6u);
    }
    // The narrative outline asks for the schedule and the requirements the request states.
    const Json& sections = f.plan["narrative_sections"];
    ASSERT_EQ(sections.size(), 8u);
    // Sections are found by position: 4 is the schedule and 5 the staffing. With no supplier
    // requirements the staffing section lists resource roles instead, as the empty brief test
    // shows, so the second comparison needs fixtures that state some.
    EXPECT_EQ(sections[4]["required_points"], Json(_dedupe_strings(f.brief["schedule_constraints"])));
    EXPECT_EQ(sections[5]["required_points"], Json(_dedupe_strings(f.brief["supplier_requirements"])));
  }
}

TEST(OfferPlanOnRfpFixtures, OtherLanguagesChangeOnlyTheTitles) {
  struct Case {
    const char* language;
    const char* package_word;
  } cases[] = {{"en", "Work package "}, {"sv", "Arbetspaket "}};
  for (const FixturePlan& f : fixture_plans()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(f.file + " " + c.language);
      const Json localized = plan_of(f.brief, c.language);
      const Json& packages = packages_of(localized);
      ASSERT_EQ(packages.size(), packages_of(f.plan).size());
      // Works on a copy so that the references into the localized plan stay valid and unchanged
      // while titles are overwritten. Once the titles and dependencies hold the Finnish values,
      // comparing the entire plan proves that nothing else varies with the language.
      Json stripped = localized;
      for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string title = packages[i]["title"].get<std::string>();
        EXPECT_TRUE(starts_with(title, c.package_word + std::to_string(i + 1) + ": ")) << title;
        // Finds a Finnish title that was carried over into the other language behind a translated
        // prefix.
        EXPECT_EQ(finnish_marker_score(title), 0) << title;
        if (i > 0) {
          EXPECT_EQ(packages[i]["dependencies"], Json::array({packages[i - 1]["title"]}));
        }
        stripped["operational_work_packages"][i]["title"] = packages_of(f.plan)[i]["title"];
        // Dependencies repeat titles, so they are translated along with them and have to be put
        // back too.
        stripped["operational_work_packages"][i]["dependencies"] = packages_of(f.plan)[i]["dependencies"];
      }
      EXPECT_EQ(stripped, f.plan);
    }
  }
}

// ---------------------------------------------------------------------------
// The generic path

TEST(BuildOfferPlan, CoreGroupsFollowTheNumberOfScopeItems) {
  // The number of core groups depends on the scope size: two in the cases of up to four items,
  // three in those of five or more. The kick-off and the final package add two to that, giving 4
  // or 5.
  struct Case {
    int scope_items;
    std::size_t packages;
    // Item numbers (1-based) of each core package's service components.
    std::vector<std::vector<int>> components;
  };
  // Group size is the item count divided by the number of groups, rounded up, and a package shows
  // at most three items of its group. Twelve items make groups of four, so items 4, 8 and 12 are
  // not shown. Seven make groups of three, which leaves item 7 alone. Since items 9 to 11 appear,
  // the groups are cut from the full scope list and not from the decomposition, which stops at
  // eight.
  const std::vector<Case> cases = {
      {12, 5, {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}}},
      {7, 5, {{1, 2, 3}, {4, 5, 6}, {7}}},
      {5, 5, {{1, 2}, {3, 4}, {5}}},
      {4, 4, {{1, 2}, {3, 4}}},
      {3, 4, {{1, 2}, {3}}},
      // The filler clips to the last decomposition entry, the same item again.
      {1, 4, {{1}, {1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope_items);
    const Strings items = plain_items(c.scope_items);
    const Json plan = plan_of(brief_with({{"service_scope_items", items}}));
    const Json& packages = packages_of(plan);
    ASSERT_EQ(packages.size(), c.packages);
    for (std::size_t g = 0; g < c.components.size(); ++g) {
      Strings expected;
      for (int n : c.components[g]) expected.push_back(items[n - 1]);
      // The offset of one skips the kick-off package, so group g is found at position g + 1.
      EXPECT_EQ(strings_of(packages[g + 1]["service_components"]), expected) << g;
    }
    EXPECT_EQ(packages.back()["title"],
              "Työpaketti " + std::to_string(c.packages) + ": Analyysi, johtopäätökset ja raportointi");
  }
}

TEST(BuildOfferPlan, TwoPackagesNeverShareAName) {
  // Both groups hit the same cue title ("kysely"); the later one is named after its own first item.
  const Json plan = plan_of(
      brief_with({{"service_scope_items", Strings{"Asukaskysely kunnittain", "Vastausten analyysi",
                                                  "Henkilöstökysely ja työpajat, kaikki vuorot", "Tulosten koonti"}}}));
  const Json& packages = packages_of(plan);
  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages[1]["title"], "Työpaketti 2: Otanta, kysely ja tiedonkeruu");
  // Four items split into two groups, and this one starts at the third item. Its title is that
  // item without the part after the comma.
  EXPECT_EQ(packages[2]["title"], "Työpaketti 3: Henkilöstökysely ja työpajat");
  // The dependency uses the title as finally settled, so names have to be made unique before the
  // packages are linked.
  EXPECT_EQ(strings_of(packages[2]["dependencies"]), Strings{packages[1]["title"].get<std::string>()});
}

TEST(BuildOfferPlan, KickOffAndFinalPackagesHoldTheirFixedTexts) {
  // Four scope items give four packages, which puts the final one at position 3. The fifth
  // deliverable is there to show that the final package lists only four.
  const Json brief =
      brief_with({{"service_scope_items", plain_items(4)},
                  {"deliverables", {"Loppuraportti", "Esitysaineisto", "Tiivistelmä", "Aineisto", "Viides tuotos"}}});
  const Json plan = plan_of(brief);
  const Json& kickoff = packages_of(plan)[0];
  EXPECT_EQ(kickoff["title"], "Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys");
  EXPECT_EQ(kickoff["purpose"],
            "Varmistaa yhteinen käsitys hankinnan kohteesta, tavoitteista, rajauksesta ja toteutuksen pelisäännöistä "
            "ennen varsinaista työskentelyä.");
  EXPECT_THAT(strings_of(kickoff["scope_bullets"]),
              ElementsAre("Aloituspalaveri ja tavoitteiden yhteinen läpikäynti",
                          "Tarkennettu toteutussuunnitelma ja työpakettikohtainen vaiheistus",
                          "Yhteistyö-, ohjaus- ja raportointikäytäntöjen sopiminen"));
  EXPECT_EQ(kickoff["deliverable"],
            "Hyväksytetty toteutussuunnitelma, tarkennettu aikataulu ja yhteinen työskentelymalli.");
  EXPECT_EQ(kickoff["resources"], "Päävastuullinen asiantuntija, Sisältöasiantuntija");
  EXPECT_EQ(kickoff["dependencies"], Json::array());
  // The kick-off package refers to the first two scope entries, and the final package to the last
  // two, as checked at the end of this test.
  EXPECT_EQ(strings_of(kickoff["service_components"]), Strings(plain_items(2)));
  // Method hints of an empty object and background are the three defaults.
  EXPECT_EQ(strings_of(kickoff["methods"]), infer_method_hints({"", ""}));

  const Json& core = packages_of(plan)[1];
  // The purpose of a core package is made of its group's texts joined with a space. This group
  // holds items 1 and 2.
  EXPECT_EQ(core["purpose"], plain_items(2)[0] + " " + plain_items(2)[1]);
  // Core work adds the analysis and reporting role to the two roles that the kick-off has.
  EXPECT_EQ(core["resources"],
            "Päävastuullinen asiantuntija, Sisältöasiantuntija, Analyysi- ja raportointiasiantuntija");
  EXPECT_EQ(strings_of(core["scope_bullets"]), infer_operational_scope_bullets(plain_items(2)));

  const Json& final_package = packages_of(plan)[3];
  EXPECT_EQ(final_package["purpose"],
            "Koota havainnot, vaikutusarviot ja toimenpide-ehdotukset tilaajan päätöksenteon ja toimeenpanon tueksi.");
  EXPECT_THAT(strings_of(final_package["scope_bullets"]),
              ElementsAre("Loppuraportti", "Esitysaineisto", "Tiivistelmä", "Aineisto"));
  EXPECT_EQ(final_package["deliverable"],
            "Valmis raportti, johtopäätökset, toimenpidesuositukset ja esitysmateriaali.");
  const Strings items = plain_items(4);
  EXPECT_THAT(strings_of(final_package["service_components"]), ElementsAre(items[2], items[3]));
}

TEST(BuildOfferPlan, EmptyBriefGetsTheDefaultPlan) {
  const Json plan = plan_of(brief_with(Json::object()));
  const Json& decomposition = plan["service_decomposition"];
  // An empty brief still gets one decomposition entry, so the plan is never without a scope.
  ASSERT_EQ(decomposition.size(), 1u);
  EXPECT_EQ(decomposition[0]["description"], "Hankinnan kohteen toteutus ja raportointi");
  EXPECT_EQ(decomposition[0]["number"], 1);

  const Json& packages = packages_of(plan);
  ASSERT_EQ(packages.size(), 4u);
  // The packages are filled from other default texts than the decomposition. Two of them are
  // joined here and a third stands alone in the next package, the same split of two and one that
  // three scope items get.
  EXPECT_EQ(packages[1]["purpose"], "Hankinnan kohteen tarkennettu toteutus Analyysi ja johtopäätökset");
  EXPECT_EQ(packages[2]["purpose"], "Raportointi ja käyttöönotto");
  // With no schedule constraints the text depends on the package's place in the chain: one
  // sentence for the kick-off, one for core work and one for the final package.
  EXPECT_EQ(packages[0]["schedule"],
            "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä.");
  EXPECT_EQ(packages[1]["schedule"], "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä.");
  EXPECT_EQ(packages[3]["schedule"],
            "Työpaketti ajoittuu hankkeen loppuvaiheeseen ja päättyy raportointiin sekä esittelyihin.");
  EXPECT_THAT(strings_of(packages[3]["scope_bullets"]),
              ElementsAre("Tulosten kokoaminen yhtenäiseksi raportiksi",
                          "Johtopäätösten ja toimenpide-ehdotusten viimeistely", "Tulosten esittely tilaajalle"));
  // One decomposition description serves as both "last two".
  EXPECT_THAT(strings_of(packages[3]["service_components"]), ElementsAre("Hankinnan kohteen toteutus ja raportointi"));
  EXPECT_TRUE(plan["compliance_matrix"].empty());
  EXPECT_TRUE(plan["scoring_matrix"].empty());

  const Json& sections = plan["narrative_sections"];
  ASSERT_EQ(sections.size(), 8u);
  // An empty procurement object or background would leave the section without a focus, so a fixed
  // sentence takes its place.
  EXPECT_EQ(sections[0]["focus"], "Kuvataan hankinnan kohde, palvelun sisältö ja päätavoitteet.");
  EXPECT_EQ(sections[2]["focus"], "Jäsennetään toimintaympäristö, tausta ja ratkaistava ongelmakenttä.");
  // Without supplier requirements the staffing outline lists the resource roles.
  EXPECT_THAT(
      strings_of(sections[5]["required_points"]),
      ElementsAre("Päävastuullinen asiantuntija", "Sisältöasiantuntija", "Analyysi- ja raportointiasiantuntija"));
}

TEST(BuildOfferPlan, DecompositionFallsBackToDeliverablesThenGoals) {
  struct Case {
    const char* name;
    Json fields;
    Strings descriptions;
  };
  // The first case supplies a goal as well, and its absence from the result shows that
  // deliverables come first. Both fallbacks are given four entries and keep three, whereas a
  // stated scope keeps eight.
  const std::vector<Case> cases = {
      {"deliverables",
       {{"deliverables", {"Raportti A", "Raportti B", "Raportti C", "Raportti D"}}, {"client_goals", {"Tavoite yksi"}}},
       {"Raportti A", "Raportti B", "Raportti C"}},
      {"goals",
       {{"client_goals", {"Tavoite yksi", "Tavoite kaksi", "Tavoite kolme", "Tavoite neljä"}}},
       {"Tavoite yksi", "Tavoite kaksi", "Tavoite kolme"}},
      {"scope capped at eight", {{"service_scope_items", plain_items(10)}}, first_n_items(plain_items(10), 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json plan = plan_of(brief_with(c.fields));
    Strings descriptions;
    for (const Json& entry : plan["service_decomposition"]) descriptions.push_back(entry["description"]);
    EXPECT_EQ(descriptions, c.descriptions);
  }
}

TEST(BuildOfferPlan, NarrativeSectionsTakeTheirPointsFromThePlanLists) {
  // Most lists are one entry longer than the share a section takes from them, so each limit shows.
  // Five goals become three in section 0 and four in section 2; five mandatory requirements and
  // four criteria become four and three in section 6.
  const Json brief =
      brief_with({{"procurement_object", "Selvitys palveluista."},
                  {"background", "Tausta kertoo lähtötilanteen."},
                  {"service_scope_items", plain_items(5)},
                  {"client_goals", {"G1 tavoite", "G2 tavoite", "G3 tavoite", "G4 tavoite", "G5 tavoite"}},
                  {"deliverables", {"D1 raportti", "D2 raportti", "D3 raportti"}},
                  {"mandatory_requirements", {"M1", "M2", "M3", "M4", "M5"}},
                  {"scored_criteria", {"C1", "C2", "C3", "C4"}},
                  {"attachments_and_references", {"Liite A", "Liite B", "Liite C"}},
                  {"schedule_constraints", {"Työ valmistuu keväällä."}}});
  const Json plan = plan_of(brief);
  const Json& sections = plan["narrative_sections"];
  Strings titles;
  for (const Json& section : sections) titles.push_back(section["title"]);
  EXPECT_THAT(titles,
              ElementsAre("Hankinnan kohde, palvelun sisältö ja tavoitteet", "Menetelmät ja toteutustapa",
                          "Tausta, toimintaympäristö ja ongelmakenttä", "Tavoiteltavat lopputulokset ja tuotokset",
                          "Aikataulu ja vaiheistus", "Henkilöstö ja resursointi",
                          "Vaatimuksiin vastaaminen ja arvioitavat asiat", "Ohjaus, raportointi ja laadunvarmistus"));
  const Strings items = plain_items(5);
  EXPECT_EQ(sections[0]["focus"], "Selvitys palveluista.");
  EXPECT_THAT(strings_of(sections[0]["required_points"]),
              ElementsAre(items[0], items[1], items[2], items[3], "G1 tavoite", "G2 tavoite", "G3 tavoite"));
  EXPECT_EQ(sections[2]["focus"], "Tausta kertoo lähtötilanteen.");
  EXPECT_THAT(strings_of(sections[2]["required_points"]),
              ElementsAre("G1 tavoite", "G2 tavoite", "G3 tavoite", "G4 tavoite"));
  EXPECT_THAT(strings_of(sections[3]["required_points"]), ElementsAre("D1 raportti", "D2 raportti", "D3 raportti"));
  EXPECT_THAT(strings_of(sections[4]["required_points"]), ElementsAre("Työ valmistuu keväällä."));
  EXPECT_THAT(strings_of(sections[6]["required_points"]), ElementsAre("M1", "M2", "M3", "M4", "C1", "C2", "C3"));
  // The quality section joins two sources, the first two deliverables and then the first two
  // attachments. The third of each is left out.
  EXPECT_THAT(strings_of(sections[7]["required_points"]),
              ElementsAre("D1 raportti", "D2 raportti", "Liite A", "Liite B"));
  // The order repeats the one the planner uses: scope items, then deliverables, then goals. The
  // comparison below is ordered, so keep this sequence in step with the planner.
  Strings method_texts = items;
  for (const char* d : {"D1 raportti", "D2 raportti", "D3 raportti"}) method_texts.push_back(d);
  for (const char* g : {"G1 tavoite", "G2 tavoite", "G3 tavoite", "G4 tavoite", "G5 tavoite"})
    method_texts.push_back(g);
  EXPECT_EQ(strings_of(sections[1]["required_points"]), infer_method_hints(method_texts));

  const Json& opening = plan["opening_section"];
  // The opening section shows up to five scope items, so these five appear in full, while section
  // 0 takes only four of them.
  EXPECT_EQ(strings_of(opening["service_content"]), items);
  EXPECT_THAT(strings_of(opening["goals"]),
              ElementsAre("G1 tavoite", "G2 tavoite", "G3 tavoite", "G4 tavoite", "G5 tavoite"));
  EXPECT_EQ(opening["background"], "Tausta kertoo lähtötilanteen.");
}

TEST(BuildOfferPlan, ListsAreDeduplicatedBeforePlanning) {
  // Texts that differ only in letter case or closing punctuation count as the same, and a blank
  // item is dropped. Three scope entries thus leave one, and two requirements leave one.
  const Json brief =
      brief_with({{"service_scope_items", {"Kysely kunnille tehdään", "kysely kunnille tehdään.", " "}},
                  {"mandatory_requirements", {"Vastuuasiantuntijan kokemus", "vastuuasiantuntijan kokemus;"}}});
  const Json plan = plan_of(brief);
  EXPECT_EQ(plan["service_decomposition"].size(), 1u);
  EXPECT_EQ(plan["compliance_matrix"].size(), 1u);
}

// Core packages without a translated name are numbered by their place among the core packages, so
// package 2 is phase 1. The Swedish titles are compared byte for byte and are expected without
// diacritics.
TEST(BuildOfferPlan, EnglishAndSwedishTitlesOfTheGenericPackages) {
  struct Case {
    const char* language;
    Strings titles;
  } cases[] = {
      {"en",
       {"Work package 1: Kick-off, scoping and implementation alignment", "Work package 2: Core analysis phase 1",
        "Work package 3: Core analysis phase 2", "Work package 4: Analysis, conclusions and reporting"}},
      {"sv",
       {"Arbetspaket 1: Start, avgransning och precisering av genomforandet", "Arbetspaket 2: Karnanalysfas 1",
        "Arbetspaket 3: Karnanalysfas 2", "Arbetspaket 4: Analys, slutsatser och rapportering"}},
  };
  for (const auto& c : cases) {
    const Json plan = plan_of(brief_with({{"service_scope_items", plain_items(4)}}), c.language);
    Strings titles;
    for (const Json& package : packages_of(plan)) titles.push_back(package["title"]);
    EXPECT_EQ(titles, c.titles) << c.language;
  }
}

// ---------------------------------------------------------------------------
// Matrices

TEST(BuildOfferPlan, ComplianceRowsLocateAndReferenceAttachments) {
  // The location and the attachment are decided separately. The third case refers to a CV although
  // its location is the general "Luvut 1-7", so one cannot be derived from the other.
  struct Case {
    const char* requirement;
    const char* location;
    const char* attachment;
  } cases[] = {
      {"Vastuuasiantuntijan kokemus", "Luku 5 / Liitteet", "Liite: CV"},
      {"Tarjoajan tulee kuvata toteutustapa ja aikataulu", "Luvut 2-2.4", ""},
      {"Nimetyn asiantuntijan tutkinto", "Luvut 1-7", "Liite: CV"},
      {"Liitä CV jokaisesta konsultista", "Luku 5 / Liitteet", "Liite: CV"},
      {"Kokonaishinta euroina", "Luku 7", ""},
  };
  Strings requirements;
  for (const auto& c : cases) requirements.push_back(c.requirement);
  const Json plan = plan_of(brief_with({{"mandatory_requirements", requirements}}));
  // Fatal, because the loop indexes the rows by case number. The requirement texts must stay
  // distinct, or deduplication would shorten the matrix and stop the test here.
  ASSERT_EQ(plan["compliance_matrix"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& row = plan["compliance_matrix"][i];
    // The extra parentheses are needed: without them the preprocessor would split the braced list
    // into several macro arguments at its commas.
    EXPECT_EQ(row, (Json{{"requirement", cases[i].requirement},
                         {"response_location", cases[i].location},
                         {"attachment_reference", cases[i].attachment}}));
  }
}

TEST(BuildOfferPlan, MatricesAreCappedAtTheBriefLimits) {
  Strings requirements, criteria;
  // Twenty entries exceed both limits, so one loop shows the cut at 16 and the cut at 12.
  for (int i = 1; i <= 20; ++i) {
    requirements.push_back("Vaatimus numero " + std::to_string(i));
    criteria.push_back("Kriteeri numero " + std::to_string(i));
  }
  const Json plan = plan_of(brief_with({{"mandatory_requirements", requirements}, {"scored_criteria", criteria}}));
  EXPECT_EQ(plan["compliance_matrix"].size(), 16u);
  EXPECT_EQ(plan["scoring_matrix"].size(), 12u);
  EXPECT_EQ(plan["scoring_matrix"][0],
            (Json{{"criterion", "Kriteeri numero 1"},
                  {"response_strategy", response_strategy_for_criterion("Kriteeri numero 1")},
                  {"response_location", "Luvut 1-7"}}));
}

// ---------------------------------------------------------------------------
// Case sets

TEST(BuildOfferPlan, CaseSetsReplacePackagesAndLists) {
  // This brief has its own scope and deliverables but no goals. The case set replaces the scope
  // even though one is stated, while its goals are used only because the brief has none.
  const Json resilience = brief_with(
      {{"procurement_object", "Hankinnan kohteena on elinkeinoelämän varautuminen: varautumisohje ja koulutus."},
       {"service_scope_items", {"Oma tehtävä yksi", "Oma tehtävä kaksi"}},
       {"deliverables", {"Oma tuotos"}}});
  // The same brief with one goal added. The result keeps that goal and still takes the scope from
  // the case set.
  const Json resilience_with_goals = [&] {
    Json b = resilience;
    b["client_goals"] = {"Oma tavoite"};
    return b;
  }();
  const Json industrial = brief_with({{"background", "Suomen teollisuuspuistot ovat kasvaneet."},
                                      {"service_scope_items", {"Oma tehtävä yksi"}},
                                      {"client_goals", {"Oma tavoite"}}});
  const Json church =
      brief_with({{"procurement_object", "Arvioidaan kirkon keskushallinnon ja palvelukeskustoiminnan toimivuutta."},
                  {"client_goals", {"Selvittää taloushallinnon tehokkuus"}}});
  // The housing case supplies packages only: the brief's own scope stays in the opening section
  // and the decomposition, and its missing goals stay missing.
  const Json housing = brief_with({{"procurement_object", "Arvioidaan lakia asumisneuvonnan tuesta kunnille."},
                                   {"service_scope_items", {"Oma tehtävä yksi", "Oma tehtävä kaksi"}}});
  // Matches two cases at once, one by its title and one by its procurement object. The expected
  // plan has housing packages and church lists, so packages and lists are chosen independently of
  // each other.
  const Json housing_and_church = [&] {
    Json b = church;
    b["procurement_title"] = "Asumisneuvonnan tuesta annetun lain arviointi";
    return b;
  }();

  struct Case {
    const char* name;
    Json brief;
    // Each case names the recogniser and the builder that should be selected, so the test can call
    // them directly and compare the result with the plan.
    bool (*recogniser)(const Json&);
    Json (*builder)(const Json&, const std::vector<std::string>&, LanguageArg);
    // The lists whose first items the plan's opening section shows.
    Strings scope;
    Strings goals;
  };
  // Dereferences the result without a check, so call it only with briefs that have replacement
  // lists. The housing case writes its expected lists out instead.
  const auto lists = [](const Json& brief) { return *case_replacement_lists(brief); };
  const std::vector<Case> cases = {
      {"resilience", resilience, is_resilience_training_materials_case,
       build_resilience_training_materials_work_packages, lists(resilience).service_scope_items,
       lists(resilience).client_goals},
      {"resilience keeps own goals",
       resilience_with_goals,
       is_resilience_training_materials_case,
       build_resilience_training_materials_work_packages,
       lists(resilience).service_scope_items,
       {"Oma tavoite"}},
      {"industrial parks from the background",
       industrial,
       is_industrial_parks_mapping_case,
       build_industrial_parks_mapping_work_packages,
       lists(industrial).service_scope_items,
       {"Oma tavoite"}},
      {"church governance",
       church,
       is_orthodox_governance_assessment_case,
       build_orthodox_governance_assessment_work_packages,
       lists(church).service_scope_items,
       {"Selvittää taloushallinnon tehokkuus"}},
      {"housing advice keeps the brief's lists",
       housing,
       is_housing_advice_assessment_case,
       build_housing_advice_assessment_work_packages,
       {"Oma tehtävä yksi", "Oma tehtävä kaksi"},
       {}},
      {"housing packages with church lists",
       housing_and_church,
       is_housing_advice_assessment_case,
       build_housing_advice_assessment_work_packages,
       lists(church).service_scope_items,
       {"Selvittää taloushallinnon tehokkuus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirms that the brief triggers the intended case before the plan is compared, so a changed
    // cue is reported here and not as a long package mismatch.
    ASSERT_TRUE(c.recogniser(c.brief));
    for (const char* language : {"fi", "en", "sv"}) {
      const Json plan = plan_of(c.brief, language);
      // The builder gets the same brief, roles and language as the planner should pass on.
      // Equality therefore covers the translated titles too.
      EXPECT_EQ(packages_of(plan), c.builder(c.brief, infer_resource_roles(c.brief), language)) << language;
    }
    const Json plan = plan_of(c.brief);
    ASSERT_EQ(packages_of(plan).size(), 5u);
    EXPECT_EQ(strings_of(plan["opening_section"]["service_content"]),
              Strings(c.scope.begin(), c.scope.begin() + std::min<std::size_t>(5, c.scope.size())));
    EXPECT_EQ(strings_of(plan["opening_section"]["goals"]), c.goals);
    Strings descriptions;
    for (const Json& entry : plan["service_decomposition"]) descriptions.push_back(entry["description"]);
    // The whole scope is expected, although the decomposition stops at eight entries, so the
    // replacement lists used here must not grow beyond eight.
    EXPECT_EQ(descriptions, c.scope);
  }
}

// ---------------------------------------------------------------------------
// Degenerate input

TEST(BuildOfferPlan, DegenerateBriefsGiveACompletePlan) {
  // The shapes go from a brief that is not an object at all, through fields of the wrong type, to
  // lists that mix blanks, numbers and objects. The last one gives a plain string where a list is
  // expected.
  const std::vector<Json> briefs = {
      Json(),
      Json::array({1, 2}),
      Json("brief"),
      Json::object(),
      Json{{"service_scope_items", 42}, {"client_goals", Json::object()}, {"deliverables", nullptr}},
      Json{{"service_scope_items", {nullptr, 7, true, Json::object(), "", "  "}},
           {"procurement_object", Json::array({"a"})},
           {"schedule_constraints", {1, {{"x", 1}}}},
           {"mandatory_requirements", {false, 0, 3.5}}},
      Json{{"service_scope_items", "Yksi tehtävä merkkijonona"}},
  };
  for (const Json& brief : briefs) {
    SCOPED_TRACE(brief.dump());
    // The last code is not a supported language and must still give a complete plan.
    for (const char* language : {"fi", "en", "sv", "xx"}) {
      // Declared outside the macro, since the statement inside ASSERT_NO_THROW runs in a block of
      // its own and a plan declared there would be gone afterwards.
      Json plan;
      ASSERT_NO_THROW(plan = build_offer_plan(brief, Json(), language));
      EXPECT_EQ(plan.size(), 6u);
      // Only sizes are checked, because the texts depend on which fragments of the input survive.
      // The six sections, the four or five packages and the eight outline sections hold for any
      // brief.
      const std::size_t count = packages_of(plan).size();
      EXPECT_TRUE(count == 4u || count == 5u) << count;
      EXPECT_GE(plan["service_decomposition"].size(), 1u);
      EXPECT_EQ(plan["narrative_sections"].size(), 8u);
    }
  }
}

TEST(BuildOfferPlan, SixtyScopeItemsStillGiveFivePackages) {
  Strings items;
  for (int i = 1; i <= 60; ++i) items.push_back("Selvitetään osa-alue " + std::to_string(i) + " kunnissa");
  const Json plan = plan_of(brief_with({{"service_scope_items", items}}));
  EXPECT_EQ(packages_of(plan).size(), 5u);
  EXPECT_EQ(plan["service_decomposition"].size(), 8u);
  // Sixty items in three groups make twenty each, so the second core package starts at index 20,
  // the 21st item. The limits cut what is shown and do not move the group boundaries.
  EXPECT_EQ(packages_of(plan)[2]["service_components"][0], items[20]);
}

// ---------------------------------------------------------------------------
// Chain points

TEST(WorkPackageChainRequiredPoints, SummarisesEachPackageThenAddsTheChainTerms) {
  const Json plan = plan_of(brief_with({{"service_scope_items", plain_items(12)}}));
  // Called with the default limit, which has room for five package summaries and the three closing
  // terms.
  const Strings points = work_package_chain_required_points(plan);
  ASSERT_EQ(points.size(), 8u);
  // A summary is the title, then " - ", then the parts joined with "; ". The purpose keeps its own
  // full stop, which explains the ".;" in the text. The kick-off depends on nothing, so it has no
  // dependency part.
  EXPECT_EQ(points[0],
            "Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys - Varmistaa yhteinen käsitys hankinnan "
            "kohteesta, tavoitteista, rajauksesta ja toteutuksen pelisäännöistä ennen varsinaista työskentelyä.; "
            "tuottaa: Hyväksytetty toteutussuunnitelma, tarkennettu aikataulu ja yhteinen työskentelymalli.");
  const std::string second_title = packages_of(plan)[1]["title"];
  EXPECT_TRUE(starts_with(points[1], second_title + " - "));
  // Dependencies come last in the summary, after the purpose and the deliverable.
  EXPECT_TRUE(ends_with(points[1], "; edellyttää: Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys"));
  EXPECT_TRUE(starts_with(points[4], "Työpaketti 5: Analyysi, johtopäätökset ja raportointi - "));
  EXPECT_THAT(Strings(points.begin() + 5, points.end()), ElementsAre("Riippuvuudet", "Välitulokset", "Päätöspisteet"));
}

TEST(WorkPackageChainRequiredPoints, LimitsAndOddPackages) {
  // Two of the four entries yield nothing: the one that is not an object and the one without a
  // title. The dependencies "A" and "a." count as one, and only two of the remaining three are
  // shown.
  const Json plan =
      Json{{"operational_work_packages",
            {Json{{"title", "Työpaketti 1: Vain otsikko"}}, "ei tietue", Json{{"purpose", "Ilman otsikkoa."}},
             Json{{"title", "Työpaketti 2: Riippuva"}, {"dependencies", {"A", "a.", "B", "C"}}}}}};
  // The limit cuts the finished list from the end, so the closing terms go first: a limit of 2
  // leaves just the two summaries. Zero and negative limits are treated as 1.
  struct Case {
    long long limit;
    Strings expected;
  } cases[] = {
      {8,
       {"Työpaketti 1: Vain otsikko", "Työpaketti 2: Riippuva - edellyttää: A, B", "Riippuvuudet", "Välitulokset",
        "Päätöspisteet"}},
      {2, {"Työpaketti 1: Vain otsikko", "Työpaketti 2: Riippuva - edellyttää: A, B"}},
      {0, {"Työpaketti 1: Vain otsikko"}},
      {-3, {"Työpaketti 1: Vain otsikko"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(work_package_chain_required_points(plan, c.limit), c.expected) << c.limit;
  }
  // A plan without packages still yields the closing terms, so the caller does not have to check
  // for an empty result.
  EXPECT_THAT(work_package_chain_required_points(Json()), ElementsAre("Riippuvuudet", "Välitulokset", "Päätöspisteet"));
}

TEST(WorkPackageChainRequiredPoints, OnlyTheFirstFivePackagesAreSummarised) {
  Json packages = Json::array();
  for (int i = 1; i <= 7; ++i) packages.push_back(Json{{"title", "Työpaketti " + std::to_string(i) + ": Vaihe"}});
  // The limit of 20 is deliberately generous. Seven packages still give five summaries and three
  // terms, which shows that the cap on packages is separate from the cap on points.
  const Strings points = work_package_chain_required_points(Json{{"operational_work_packages", packages}}, 20);
  EXPECT_EQ(points.size(), 8u);
  EXPECT_EQ(points[4], "Työpaketti 5: Vaihe");
  EXPECT_EQ(points[5], "Riippuvuudet");
}

// ---------------------------------------------------------------------------
// Required-point coverage

TEST(RequiredPointCoverageRatio, CountsPointsWithEnoughSharedTokens) {
  // The ratio is the number of covered points divided by the number of points that count. A point
  // is covered once the text shares enough of its tokens, and a point with a single token is left
  // out of both numbers.
  struct Case {
    const char* name;
    std::string text;
    Json points;
    double expected;
  };
  // The cases require two shared tokens of six, three of nine and four of twelve, that is, a third
  // of the point's tokens. In the half-covered case "yksi" is ignored, one of the other two points
  // is matched, and the ratio is 1/2. A text without usable tokens scores 0 even when there are no
  // points, so the text is judged before the points.
  const std::vector<Case> cases = {
      {"two shared tokens cover a six-token point",
       "Kysely kunnille toteutetaan keväällä.",
       {"kysely kunnille aluehallinnolle järjestöille yrityksille asukkaille"},
       1.0},
      {"one shared token is not enough",
       "Kysely toteutetaan keväällä.",
       {"kysely kunnille aluehallinnolle järjestöille yrityksille asukkaille"},
       0.0},
      {"a single-token point is ignored", "Mitä tahansa tekstiä tässä.", {"Raportointi"}, 1.0},
      {"no points", "Tekstiä on.", Json::array(), 1.0},
      {"empty text", "", {"kysely kunnille"}, 0.0},
      {"text without tokens", "a b c 1 2", Json::array(), 0.0},
      {"nine tokens need three",
       "alpha1 beta22 gamma3 muuta",
       {"alpha1 beta22 gamma3 delta4 epsil5 zeta66 eta777 theta8 iota99"},
       1.0},
      {"nine tokens with two shared",
       "alpha1 beta22 muuta",
       {"alpha1 beta22 gamma3 delta4 epsil5 zeta66 eta777 theta8 iota99"},
       0.0},
      {"twelve tokens need four",
       "t001 t002 t003 t004",
       {"t001 t002 t003 t004 t005 t006 t007 t008 t009 t010 t011 t012"},
       1.0},
      {"twelve tokens with three shared",
       "t001 t002 t003",
       {"t001 t002 t003 t004 t005 t006 t007 t008 t009 t010 t011 t012"},
       0.0},
      {"half covered", "kysely kunnille", {"kysely kunnille tehdään", "haastattelut johtajille tehdään", "yksi"}, 0.5},
      {"a string counts as one point", "kysely kunnille", "kysely kunnille tehdään", 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(required_point_coverage_ratio(c.text, Json{{"required_points", c.points}}), c.expected) << c.name;
  }
  // A section that is null, or whose points are a number, has nothing to cover, and a text with
  // tokens then scores full marks.
  EXPECT_DOUBLE_EQ(required_point_coverage_ratio("Tekstiä löytyy", Json()), 1.0);
  EXPECT_DOUBLE_EQ(required_point_coverage_ratio("Tekstiä löytyy", Json{{"required_points", 5}}), 1.0);
}

TEST(CriticalContentSectionTitles, AreTheFinnishChapterTitles) {
  // The order is part of the check, and it is not the chapter order: methods and work packages
  // come before the scope chapter. Taking the titles from the lookup keeps the constant in step if
  // a chapter is renamed.
  EXPECT_THAT(CRITICAL_CONTENT_SECTION_TITLES,
              ElementsAre(standard_section_title("fi", "2.3.methods"),
                          standard_section_title("fi", "2.4.work_packages"), standard_section_title("fi", "2.scope")));
}

}  // namespace
}  // namespace tq
