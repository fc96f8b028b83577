/*
 * Checks how the offer outline is built from signals, a brief and a plan, and how finished
 * sections are read back for word counts and work packages. Most outline tests take one
 * hand-filled brief and plan, call build_offer_section_specs and compare titles, word targets,
 * focus texts and required points with literal Finnish text or with the helper that supplies them.
 * Other tests run text files through brief extraction and signal derivation first, and check that
 * passing no brief or plan gives the same result as passing derived ones. The expected tables are
 * parallel arrays, so a change to the outline's order must be made in all of them and in the tests
 * that index specs by number.
 */
#include "structure/section_specs.hpp"

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "planning/offer_plan.hpp"
#include "planning/resources_schedule.hpp"
#include "text/language.hpp"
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

// A null list gives no strings, while an element that is not a string makes get throw, so a
// malformed point fails the test instead of being skipped.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Fills in an empty string or empty array for the standard keys first and then copies the caller's
// fields over them, so a test names only what it needs. A misspelt key is added as a new one
// without complaint, leaving the real one empty.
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
  for (auto it = fields.begin(); it != fields.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Derives word_count from the text itself, so the two agree. The test that needs a word count
// unrelated to the text builds its asset by hand.
Json asset(const std::string& name, const std::string& text) {
  return Json{{"name", name},
              {"path", "/uploads/" + name},
              {"mime", "text/plain"},
              {"extracted_text", text},
              {"word_count", static_cast<long long>(count_words(text))}};
}

// Reads in binary so that line endings reach the extractor unchanged on each platform. A file that
// cannot be opened gives an empty string here, and the problem shows only in the assertions that
// follow.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The order is part of the expectation, because whole lists are compared. Some tests also use
// positions directly: index 4 is the methods chapter, 5 the work packages and 9 the price.
const Strings FINNISH_TITLES = {"1. Tarjouksen yhteenveto",
                                "2. Hankinnan kohde ja tavoitteet",
                                "2.1 Tausta ja toimintaympäristö",
                                "2.2 Palvelun jäsennys",
                                "2.3 Menetelmät",
                                "2.4 Työpakettien kokonaisuus",
                                "3. Lopputulokset ja tuotokset",
                                "4. Aikataulu",
                                "5. Henkilöstö ja resurssit",
                                "7. Hinta ja muut ehdot",
                                "6. Ohjaus, raportointi ja laatu"};
// The price chapter comes before governance in the list of specs.
const char* const OUTLINE_KEYS[] = {"1.summary",   "2.scope",           "2.1.context", "2.2.decomposition",
                                    "2.3.methods", "2.4.work_packages", "3.outputs",   "4.schedule",
                                    "5.staff",     "7.price",           "6.governance"};
// Entry i belongs to title i and outline key i. The targets add up to 2710, which a test also
// checks as a literal, so changing one number here means changing that sum too.
const std::vector<long long> WORD_TARGETS = {220, 320, 220, 260, 360, 280, 220, 210, 190, 220, 210};
const std::vector<long long> PARAGRAPH_MINIMUMS = {4, 4, 3, 4, 5, 4, 4, 4, 4, 4, 4};

Strings titles_of(const Json& specs) {
  Strings titles;
  for (const Json& spec : specs) titles.push_back(spec["title"].get<std::string>());
  return titles;
}

// The const lookup has no fallback for a missing key, so key must be present in each spec passed
// in.
std::vector<long long> numbers_of(const Json& specs, const char* key) {
  std::vector<long long> out;
  for (const Json& spec : specs) out.push_back(spec[key].get<long long>());
  return out;
}

// Returns a reference into specs, so the caller must keep that object alive while using it; a
// temporary would leave it dangling.
const Json& spec_titled(const Json& specs, const std::string& title) {
  for (const Json& spec : specs) {
    if (spec["title"] == title) return spec;
  }
  // Static because the function must return a reference that outlives the call. ADD_FAILURE does
  // not stop the test, but looking up a key in this null value throws, which ends the test right
  // after the message.
  static const Json none;
  ADD_FAILURE() << "no spec titled " << title;
  return none;
}

// An empty structure is stored as an empty array, not as null, and makes the builder fall back on
// its default offer parts.
Json signals_with(const Strings& structure) {
  return Json{{"offer_structure", structure}, {"scope_requirements", Json::array()}};
}

// A brief and plan small enough to know every required point by heart.
struct Fixture {
  Json brief;
  Json plan;
};

// Builds the plan from the brief and then overwrites its opening section, so the expected points
// do not depend on what the planner puts there. The goals in the plan and in the brief have
// different texts, which shows which of the two a chapter reads: the summary takes "Tavoite A",
// the background chapter "Tavoite yksi".
Fixture known_brief_and_plan() {
  Fixture f;
  // The lists are longer than the chapters use, so that each cut is visible: six goals for four
  // places, seven deliverables and seven schedule constraints for six, and four attachments for
  // three.
  f.brief = brief_with(
      {{"procurement_object", "Selvitys kuntien rahoitusmalleista"},
       {"client_goals",
        {"Tavoite yksi", "Tavoite yksi", "Tavoite kaksi", "Tavoite kolme", "Tavoite neljä", "Tavoite viisi"}},
       {"deliverables",
        {"Loppuraportti", "Väliraportti", "Esitysaineisto", "Tiivistelmä", "Aineistokatsaus", "Suositukset",
         "Seitsemäs tuotos"}},
       {"schedule_constraints", {"A", "B", "C", "D", "E", "F", "G"}},
       {"supplier_requirements", {"Kokemus kuntataloudesta", "Vastuuasiantuntija."}},
       {"attachments_and_references", {"Liite 1", "Liite 2", "Liite 3", "Liite 4"}}});
  f.plan = build_offer_plan(f.brief, Json::array(), "fi");
  f.plan["opening_section"]["service_content"] = {"Sisältö A", "Sisältö B", "Sisältö C", "Sisältö D"};
  // The second goal repeats a content item to show that the cut comes before de-duplication. The
  // first three goals are "Tavoite A", "Sisältö A" and "Tavoite C"; the repeat is dropped and
  // "Tavoite D" does not move up to replace it.
  f.plan["opening_section"]["goals"] = {"Tavoite A", "Sisältö A", "Tavoite C", "Tavoite D", "Tavoite E"};
  // An empty background makes the chapter on background use its standard focus sentence.
  f.plan["opening_section"]["background"] = "";
  return f;
}

TEST(SectionSpecs, WordTargetsAndShapeDoNotDependOnSourceSize) {
  struct Case {
    long long source_words;
  };
  // The values lie on both sides of 800 and 1200 and include the exact numbers, so a target that
  // switched at either point would show up.
  const Case cases[] = {{0}, {500}, {799}, {800}, {900}, {1199}, {1200}, {5000}};
  Fixture f = known_brief_and_plan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_words);
    // The text stays a single letter while word_count varies, so the declared count is the only
    // thing that differs between the cases.
    Json assets = Json::array({Json{{"name", "a.txt"}, {"extracted_text", "x"}, {"word_count", c.source_words}}});
    Json specs = build_offer_section_specs(assets, signals_with({}), f.brief, f.plan, "fi");
    // Fatal, unlike the checks after it: with a wrong number of chapters the list comparisons
    // would only add noise.
    ASSERT_EQ(specs.size(), 11u);
    EXPECT_EQ(titles_of(specs), FINNISH_TITLES);
    EXPECT_EQ(numbers_of(specs, "minimum_words"), WORD_TARGETS);
    EXPECT_EQ(numbers_of(specs, "minimum_paragraphs"), PARAGRAPH_MINIMUMS);
    long long total = 0;
    for (long long words : numbers_of(specs, "minimum_words")) total += words;
    EXPECT_EQ(total, 2710);
    for (const Json& spec : specs) {
      Strings keys;
      for (auto it = spec.begin(); it != spec.end(); ++it) keys.push_back(it.key());
      // ElementsAre compares order as well. The expected order is not alphabetical, so this also
      // relies on Json keeping keys in the order they were inserted.
      EXPECT_THAT(keys, ElementsAre("title", "focus", "minimum_words", "minimum_paragraphs", "required_points"));
    }
  }
}

TEST(SectionSpecs, RequiredPointsFollowTheBriefAndPlan) {
  Fixture f = known_brief_and_plan();
  Json specs = build_offer_section_specs(Json::array(), signals_with({}), f.brief, f.plan, "fi");

  // First three content items and goals, de-duplicated ("Sisältö A" twice), then the fixed points.
  EXPECT_THAT(strings_of(spec_titled(specs, "1. Tarjouksen yhteenveto")["required_points"]),
              ElementsAre("Sisältö A", "Sisältö B", "Sisältö C", "Tavoite A", "Tavoite C", "Työpakettirakenne",
                          "Keskeiset tuotokset"));

  // Only the count and the first point are pinned here. The procurement object has to lead the
  // list, and the size check must be fatal because front() on an empty vector is undefined.
  Strings scope = strings_of(spec_titled(specs, "2. Hankinnan kohde ja tavoitteet")["required_points"]);
  ASSERT_EQ(scope.size(), 8u);
  EXPECT_EQ(scope.front(), "Selvitys kuntien rahoitusmalleista");

  // Goals as they are: the duplicate stays, no more than four.
  EXPECT_THAT(strings_of(spec_titled(specs, "2.1 Tausta ja toimintaympäristö")["required_points"]),
              ElementsAre("Tavoite yksi", "Tavoite yksi", "Tavoite kaksi", "Tavoite kolme"));

  // The expected lists here and for the work packages come from the same helpers with a limit of
  // eight. These checks prove that the chapter passes the helper's points on, not that the points
  // themselves are right.
  EXPECT_EQ(strings_of(spec_titled(specs, "2.2 Palvelun jäsennys")["required_points"]),
            decomposition_required_points(f.brief, f.plan, 8));
  EXPECT_EQ(strings_of(spec_titled(specs, "2.4 Työpakettien kokonaisuus")["required_points"]),
            work_package_chain_required_points(f.plan, 8));
  Strings methods = strings_of(spec_titled(specs, "2.3 Menetelmät")["required_points"]);
  EXPECT_LE(methods.size(), 8u);
  // The right side is de-duplicated but not cut, so together with the limit above this requires
  // that the methods for this brief fit in eight points without losing one.
  EXPECT_EQ(methods, _dedupe_strings(methods_required_points(f.brief, f.plan)));

  EXPECT_THAT(
      strings_of(spec_titled(specs, "3. Lopputulokset ja tuotokset")["required_points"]),
      ElementsAre("Loppuraportti", "Väliraportti", "Esitysaineisto", "Tiivistelmä", "Aineistokatsaus", "Suositukset"));
  EXPECT_THAT(strings_of(spec_titled(specs, "4. Aikataulu")["required_points"]),
              ElementsAre("A", "B", "C", "D", "E", "F"));
  // "Vastuuasiantuntija." and the fixed "Vastuuasiantuntija" are one point.
  EXPECT_THAT(strings_of(spec_titled(specs, "5. Henkilöstö ja resurssit")["required_points"]),
              ElementsAre("Kokemus kuntataloudesta", "Vastuuasiantuntija.", "Työnjako", "Resursointi"));
  EXPECT_THAT(strings_of(spec_titled(specs, "6. Ohjaus, raportointi ja laatu")["required_points"]),
              ElementsAre("Liite 1", "Liite 2", "Liite 3", "Raportointi", "Laadunvarmistus", "Riskienhallinta"));
}

TEST(SectionSpecs, PricePointsTakeTheMatrices) {
  // A null matrix stands for a plan without that key at all, which is a different input from an
  // empty array.
  struct Case {
    const char* name;
    Json compliance;
    Json scoring;
    Strings expected;
  };
  const Strings fixed = {"Palvelun kokonaishinta", "Työpakettikohtainen budjettijako",
                         "Sitoutuminen tarjouspyynnön ehtoihin"};
  // One requirement more than the chapter takes. With two criteria the list becomes three fixed
  // points, four requirements and one criterion, which makes eight; "Vaatimus 5" and "Hinta" are
  // left out.
  Json five_rows = Json::array();
  for (int i = 1; i <= 5; ++i) five_rows.push_back({{"requirement", "Vaatimus " + std::to_string(i)}});
  Json criteria = Json::array({Json{{"criterion", "Laatu"}}, Json{{"criterion", "Hinta"}}});
  const Case cases[] = {
      {"no matrices", Json::array(), Json::array(), fixed},
      {"missing matrices", Json(), Json(), fixed},
      {"requirements and criteria",
       five_rows,
       criteria,
       {"Palvelun kokonaishinta", "Työpakettikohtainen budjettijako", "Sitoutuminen tarjouspyynnön ehtoihin",
        "Vaatimus 1", "Vaatimus 2", "Vaatimus 3", "Vaatimus 4", "Laatu"}},
      {"rows that are no records count but give nothing",
       Json::array({"x", Json{{"requirement", "Vaatimus"}}}),
       Json::array(),
       {"Palvelun kokonaishinta", "Työpakettikohtainen budjettijako", "Sitoutuminen tarjouspyynnön ehtoihin",
        "Vaatimus"}},
  };
  Fixture f = known_brief_and_plan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so an erased or replaced matrix does not carry over into the next case.
    Json plan = f.plan;
    if (c.compliance.is_null())
      plan.erase("compliance_matrix");
    else
      plan["compliance_matrix"] = c.compliance;
    if (c.scoring.is_null())
      plan.erase("scoring_matrix");
    else
      plan["scoring_matrix"] = c.scoring;
    Json specs = build_offer_section_specs(Json::array(), signals_with({}), f.brief, plan, "fi");
    EXPECT_EQ(strings_of(spec_titled(specs, "7. Hinta ja muut ehdot")["required_points"]), c.expected);
  }
}

// Compares the whole focus text, so any change in the wording of these four chapters must be
// repeated here. Only the item picked from the offer structure varies between cases.
TEST(SectionSpecs, FocusTextsEmbedTheOfferStructure) {
  Fixture f = known_brief_and_plan();
  struct Case {
    Strings structure;
    std::string decomposition_item, outputs_item, schedule_item, staff_item;
  };
  // There are two kinds of fallback. When the structure has usable items but none for a chapter, a
  // short lower-case phrase is put in, such as "aikataulu". When it has no usable item, the
  // default parts replace the whole structure first, and each chapter then finds its own long
  // default text.
  const Case cases[] = {
      {{"Toteutussuunnitelma"}, "Toteutussuunnitelma", "tavoiteltavat lopputulokset", "aikataulu", "henkilöstö"},
      {{"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"},
       "Toteutussuunnitelma",
       "Tavoiteltavat lopputulokset",
       "Aikataulu",
       "Henkilöstö"},
      // No usable item: the four default parts.
      {{},
       "Toteutussuunnitelma",
       "Tarjoajan kuvaus tehtävän tavoiteltavista lopputuloksista",
       "Tarjoajan tarjoama aikataulu tehtävän suorittamiselle",
       "Tarjoajan tarjoama henkilöstö tehtävän suorittamiselle"},
  };
  for (const Case& c : cases) {
    // The first item is the same in all the cases, so the second one is needed to tell them apart
    // in a failure message.
    SCOPED_TRACE(c.decomposition_item + "/" + c.outputs_item);
    Json specs = build_offer_section_specs(Json::array(), signals_with(c.structure), f.brief, f.plan, "fi");
    EXPECT_EQ(spec_titled(specs, "2.2 Palvelun jäsennys")["focus"],
              "Vastaa tarjouspyynnön toteutusrakenteeseen: " + c.decomposition_item +
                  ". Jäsennä hankittava palvelu numeroituihin osa-alueisiin tarjouspyynnön omien määrittelyjen "
                  "mukaisesti. Kuvaa mitä kukin osa-alue sisältää, miksi se kuuluu toimeksiantoon ja mitä tulosta "
                  "tilaaja siitä odottaa. Älä kuvaa vielä aineistojen keruuta, haastattelujen toteutusta tai "
                  "analyysimenetelmiä yksityiskohtaisesti; ne kuuluvat menetelmälukuun.");
    EXPECT_EQ(spec_titled(specs, "3. Lopputulokset ja tuotokset")["focus"],
              "Vastaa tarjouspyynnön lopputulosodotuksiin: " + c.outputs_item +
                  ". Kuvaa, mitä tilaaja saa käyttöönsä, millaisin tuotoksin ja miten niitä voidaan hyödyntää "
                  "päätöksenteossa ja kehittämisessä.");
    EXPECT_EQ(spec_titled(specs, "4. Aikataulu")["focus"],
              "Vastaa tarjouspyynnön aikatauluvaatimuksiin: " + c.schedule_item +
                  ". Kuvaa vaiheistus, välitulokset, raportointipisteet ja keskeiset määräajat työpakettien kautta.");
    EXPECT_EQ(spec_titled(specs, "5. Henkilöstö ja resurssit")["focus"],
              "Vastaa tarjouspyynnön henkilöstö- ja osaamisvaatimuksiin: " + c.staff_item +
                  ". Kuvaa roolit, osaamiset, työnjako ja vastuuketju ilman keksittyjä henkilötietoja.");
  }
}

TEST(SectionSpecs, BackgroundFocusComesFromThePlan) {
  Fixture f = known_brief_and_plan();
  Json specs = build_offer_section_specs(Json::array(), signals_with({}), f.brief, f.plan, "fi");
  EXPECT_EQ(spec_titled(specs, "2.1 Tausta ja toimintaympäristö")["focus"],
            "Kuvaa tausta, toimintaympäristö, ratkaistava ongelmakenttä ja miksi toimeksianto on tilaajalle "
            "merkityksellinen juuri nyt.");
  // A background in the plan replaces the standard sentence entirely instead of being joined to
  // it.
  f.plan["opening_section"]["background"] = "Kunnat rahoittavat ilmastotoimia monin tavoin.";
  specs = build_offer_section_specs(Json::array(), signals_with({}), f.brief, f.plan, "fi");
  EXPECT_EQ(spec_titled(specs, "2.1 Tausta ja toimintaympäristö")["focus"],
            "Kunnat rahoittavat ilmastotoimia monin tavoin.");
}

// The plan is built in Finnish and stays the same, so the Finnish result is the reference: focus
// texts and required points must come out identical whatever language is asked for.
TEST(SectionSpecs, OtherLanguagesChangeTitlesOnly) {
  Fixture f = known_brief_and_plan();
  Json finnish = build_offer_section_specs(Json::array(), signals_with({"Toteutussuunnitelma"}), f.brief, f.plan, "fi");
  struct Case {
    const char* language;
    const char* methods_title;
  };
  // The unknown code "xx" must fall back to the Finnish titles rather than fail or give empty
  // ones.
  const Case cases[] = {{"sv", "2.3 Metoder"}, {"en", "2.3 Methods"}, {"xx", "2.3 Menetelmät"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Json specs =
        build_offer_section_specs(Json::array(), signals_with({"Toteutussuunnitelma"}), f.brief, f.plan, c.language);
    ASSERT_EQ(specs.size(), 11u);
    // A literal title is checked as well, because the loop below takes its expected titles from
    // standard_section_title and would not notice a wrong text in that lookup.
    EXPECT_EQ(specs[4]["title"], c.methods_title);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      EXPECT_EQ(specs[i]["title"], standard_section_title(c.language, OUTLINE_KEYS[i])) << i;
      EXPECT_EQ(specs[i]["focus"], finnish[i]["focus"]);
      EXPECT_EQ(specs[i]["required_points"], finnish[i]["required_points"]);
    }
  }
}

TEST(SectionSpecs, ShortAndLongSourcesDeriveBriefAndPlan) {
  struct Case {
    const char* name;
    Json assets;
  };
  const std::string short_text =
      "Tarjouspyyntö. Hankinnan kohde on selvitys kuntien palveluista. Työ valmistuu 31.12.2026 mennessä.";
  const Case cases[] = {
      {"short", Json::array({asset("lyhyt.txt", short_text)})},
      {"long", Json::array({asset("ym.txt", read_fixture("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt")),
                            asset("stm.txt", read_fixture("stm_mielenterveysstrategian_valiarviointi.txt"))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json brief = extract_procurement_brief(c.assets);
    Json signals = derive_procurement_signals_from_brief(brief);
    // Leaves out brief, plan and language, so the builder has to derive the first two from the
    // assets and use Finnish titles. The comparisons below hold this result against the explicit
    // calls.
    Json specs = build_offer_section_specs(c.assets, signals);
    ASSERT_EQ(specs.size(), 11u);
    EXPECT_EQ(titles_of(specs), FINNISH_TITLES);
    EXPECT_EQ(numbers_of(specs, "minimum_words"), WORD_TARGETS);
    // An empty brief and plan are derived the same way as when passed in.
    EXPECT_EQ(specs,
              build_offer_section_specs(c.assets, signals, brief, build_offer_plan(brief, c.assets, "fi"), "fi"));
    // Empty objects must count as not given. If they were used as they are, the points would come
    // from an empty brief instead of from the assets.
    EXPECT_EQ(specs, build_offer_section_specs(c.assets, signals, Json::object(), Json::object(), "fi"));
    Strings chain = strings_of(specs[5]["required_points"]);
    // Must be fatal, since stepping three back from the end of a shorter vector is undefined. The
    // three fixed points close the work package list, after whatever the plan contributes.
    ASSERT_GE(chain.size(), 3u);
    EXPECT_THAT(Strings(chain.end() - 3, chain.end()), ElementsAre("Riippuvuudet", "Välitulokset", "Päätöspisteet"));
    // Only a superset is required, because requirements and criteria found in the texts may follow
    // the fixed price points.
    EXPECT_THAT(strings_of(specs[9]["required_points"]),
                ::testing::IsSupersetOf({"Palvelun kokonaishinta", "Työpakettikohtainen budjettijako",
                                         "Sitoutuminen tarjouspyynnön ehtoihin"}));
    for (const Json& spec : specs) {
      EXPECT_FALSE(spec["focus"].get<std::string>().empty());
      // Eight is the upper limit for each chapter, whatever the length of the source.
      EXPECT_LE(spec["required_points"].size(), 8u);
    }
  }
}

TEST(SectionSpecs, LongSourceCarriesTheTendersOwnPoints) {
  Json assets = Json::array({asset("kuopio.txt", read_fixture("kuopio_esihenkilovalmennus_tarjouspyynto.txt"))});
  Json brief = extract_procurement_brief(assets);
  Json specs = build_offer_section_specs(assets, derive_procurement_signals_from_brief(brief), brief, Json(), "fi");
  const Strings schedule = strings_of(brief["schedule_constraints"]);
  // The end of the slice is held to the size of the list, as a brief with fewer than six
  // constraints would otherwise move the iterator past the end. The constraints must appear
  // unchanged and in the brief's order.
  EXPECT_EQ(strings_of(spec_titled(specs, "4. Aikataulu")["required_points"]),
            Strings(schedule.begin(), schedule.begin() + std::min<std::size_t>(6, schedule.size())));
  // The supplier requirements of the request precede the fixed staffing points.
  Strings staff = strings_of(spec_titled(specs, "5. Henkilöstö ja resurssit")["required_points"]);
  // Without at least one extracted requirement the next line would have nothing to compare, and
  // the test would say nothing about the order.
  ASSERT_FALSE(brief["supplier_requirements"].empty());
  EXPECT_EQ(staff.front(), brief["supplier_requirements"][0].get<std::string>());
  // Other requirements may stand between the first one and the fixed points, so their exact
  // positions are left open.
  EXPECT_THAT(staff, ::testing::IsSupersetOf({"Vastuuasiantuntija", "Työnjako", "Resursointi"}));
}

TEST(SectionSpecs, DegenerateInputsStillGiveTheOutline) {
  // Each value is passed as assets, signals, brief and plan at once: null, an empty array, an
  // empty object, a plain string and an array of mixed types.
  const Json inputs[] = {Json(), Json::array(), Json::object(), Json("text"), Json::array({1, "x", Json()})};
  for (const Json& input : inputs) {
    SCOPED_TRACE(dump_line(input));
    Json specs;
    // The variable is declared outside because the macro runs its statement in a block of its own,
    // and the result is needed afterwards.
    ASSERT_NO_THROW(specs = build_offer_section_specs(input, input, input, input, "fi"));
    ASSERT_EQ(specs.size(), 11u);
    // Only titles and word targets are promised for such input. Focus texts and points are not
    // checked here.
    EXPECT_EQ(titles_of(specs), FINNISH_TITLES);
    EXPECT_EQ(numbers_of(specs, "minimum_words"), WORD_TARGETS);
  }
}

TEST(NormalizedOfferStructure, KeepsPartsDropsNoise) {
  struct Case {
    const char* name;
    Json signals;
    Strings expected;
  };
  // These parts are returned when nothing usable is left, so the result is not empty in any of the
  // cases below.
  const Strings defaults = {"Toteutussuunnitelma", "Tarjoajan kuvaus tehtävän tavoiteltavista lopputuloksista",
                            "Tarjoajan tarjoama aikataulu tehtävän suorittamiselle",
                            "Tarjoajan tarjoama henkilöstö tehtävän suorittamiselle"};
  // Each item has several words, so none is dropped as a single token and the limit of eight alone
  // decides the result.
  Json ten = Json::array();
  for (int i = 1; i <= 10; ++i) ten.push_back("Tarjouksen osa numero " + std::to_string(i));
  // In the first case "Aikataulu" survives as a single word because it is on the allow list, while
  // "Hinta" is not and goes. Of two items that differ only in case, spacing or a final full stop
  // the first is kept, with its own capitals but tidied spaces. The number 7 is skipped as no
  // string, and a bare string in place of the list is not split but gives the defaults.
  const Case cases[] = {
      {"date noise and single token", Json{{"offer_structure", {"Aikataulu", "12.3.2025", "Hinta"}}}, {"Aikataulu"}},
      {"allow list ignores case",
       Json{{"offer_structure", {"HENKILÖSTÖ", "toteutussuunnitelma", "Tavoiteltavat  lopputulokset"}}},
       {"HENKILÖSTÖ", "toteutussuunnitelma", "Tavoiteltavat lopputulokset"}},
      {"dedupe and whitespace",
       Json{{"offer_structure", {"  Kuvaus  toteutustavasta ", "kuvaus toteutustavasta."}}},
       {"Kuvaus toteutustavasta"}},
      {"at most eight",
       Json{{"offer_structure", ten}},
       {"Tarjouksen osa numero 1", "Tarjouksen osa numero 2", "Tarjouksen osa numero 3", "Tarjouksen osa numero 4",
        "Tarjouksen osa numero 5", "Tarjouksen osa numero 6", "Tarjouksen osa numero 7", "Tarjouksen osa numero 8"}},
      {"nothing usable", Json{{"offer_structure", {"Hinta", "", "3 (12)", 7}}}, defaults},
      {"no signals", Json(), defaults},
      {"not a list", Json{{"offer_structure", "Toteutussuunnitelma ja aikataulu"}}, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized_offer_structure(c.signals), c.expected);
  }
}

TEST(WordCounts, CountSummaryTitlesAndParagraphs) {
  struct Case {
    const char* name;
    Json payload;
    std::size_t expected;
  };
  // The payload's own title does not count, but section titles do, numbers included: "2.3
  // Menetelmät" is two words. The second case adds three for the summary, two and three for the
  // first section and two for the last title, ten in all; the text entry is skipped and paragraphs
  // that are not a list add nothing.
  const Case cases[] = {
      {"only a title", Json{{"title", "Tarjous kuntien selvityksestä"}}, 0},
      {"summary and sections",
       Json{{"title", "Ei lasketa"},
            {"summary", "Kolme sanaa tässä"},
            {"sections", Json::array({Json{{"title", "2.3 Menetelmät"}, {"paragraphs", {"Yksi kaksi", "kolme"}}},
                                      "not a record", Json{{"title", "4. Aikataulu"}, {"paragraphs", "ei lista"}}})}},
       3 + 2 + 3 + 2},
      {"not a record", Json::array({1, 2}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payload_word_count(c.payload), c.expected);
  }
  // Two title words and three paragraph words. The double space and the line break each separate
  // words just once, and the empty paragraph adds none.
  EXPECT_EQ(section_word_count(Json{{"title", "2.3 Menetelmät"}, {"paragraphs", {"Yksi  kaksi\nkolme", ""}}}), 5u);
  EXPECT_EQ(section_word_count(Json("2.3 Menetelmät sanoja")), 0u);
  EXPECT_EQ(section_word_count(Json()), 0u);
}

// Taking Strings makes paragraphs an array even when it is empty or holds one item.
Json wp_section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}, {"evidence_refs", Json::array()}};
}

TEST(DetectWorkPackageSections, FindsPackagesAndTheirFields) {
  const Strings all_fields = {"Tavoite: Kartoittaa nykytila.", "Sisältö: Haastattelut.", "Tuotos: Raportti.",
                              "Aikataulu: Syyskuu 2025.", "Resurssit: 12 htp"};
  // The title alone decides what is a package. "2.4 Työpakettien kokonaisuus" and "Tuotos 1" carry
  // all the fields and must still be left out, while "Work package3" without a space, the
  // lower-case "tp 4" and a package with no paragraphs must be found.
  Json payload = {
      {"document_meta", {{"language", "en"}}},
      {"sections", Json::array({wp_section("Työpaketti 1: Käynnistys", all_fields),
                                wp_section("2.4 Työpakettien kokonaisuus", all_fields),
                                wp_section("TP2", {"Objective: a", "Content: b"}), "not a record",
                                wp_section("Work package3", {"Maltillinen teksti ilman kenttiä"}),
                                wp_section("tp 4 Analyysi", {"Tavoite ja resurssi mainitaan. **Tidsplan**"}),
                                wp_section("Arbetspaket 5", {}), wp_section("Tuotos 1", all_fields)})}};
  Json found = detect_work_package_sections(payload);
  // Fatal because the loop below uses positions in found to index expected, which has five rows in
  // the same order.
  ASSERT_EQ(found.size(), 5u);

  Strings titles;
  for (const Json& record : found) titles.push_back(record["title"].get<std::string>());
  EXPECT_THAT(titles,
              ElementsAre("Työpaketti 1: Käynnistys", "TP2", "Work package3", "tp 4 Analyysi", "Arbetspaket 5"));

  Strings keys;
  for (auto it = found[0]["fields"].begin(); it != found[0]["fields"].end(); ++it) keys.push_back(it.key());
  // The keys are the same plain identifiers whatever language the labels were written in, so
  // callers can look fields up without knowing the language.
  EXPECT_THAT(keys, ElementsAre("tavoite", "sisalto", "tuotos", "aikataulu", "resurssit"));

  struct Expect {
    bool tavoite, sisalto, tuotos, aikataulu, resurssit, complete;
  };
  const Expect expected[] = {
      {true, true, true, true, true, true},        // Finnish labels found in an English document
      {true, true, false, false, false, false},    // English labels
      {true, false, false, false, false, false},   // "mal" inside "Maltillinen"
      {true, false, false, true, true, false},     // aliases anywhere, "resurssi", "tidsplan"
      {false, false, false, false, false, false},  // no paragraphs
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    const Json& fields = found[i]["fields"];
    EXPECT_EQ(fields["tavoite"], expected[i].tavoite);
    EXPECT_EQ(fields["sisalto"], expected[i].sisalto);
    EXPECT_EQ(fields["tuotos"], expected[i].tuotos);
    EXPECT_EQ(fields["aikataulu"], expected[i].aikataulu);
    EXPECT_EQ(fields["resurssit"], expected[i].resurssit);
    // A package is complete only when all five fields are present. The second row has two of them
    // and is therefore incomplete.
    EXPECT_EQ(found[i]["complete"], expected[i].complete);
    EXPECT_EQ(found[i]["operational_complete"], expected[i].complete);
  }
}

TEST(DetectWorkPackageSections, SwedishPlainLettersAndOddInput) {
  // "Innehåll" and "Mål" reach their fields through the folded variant too.
  Json payload = {{"document_meta", {{"language", "sv"}}},
                  {"sections", Json::array({wp_section("Arbetspaket 1: Start", {"Mål: x", "Innehåll: y", "Leverans: z",
                                                                                "Tidsplan: v", "Resurser: 5 htp"})})}};
  Json found = detect_work_package_sections(payload);
  ASSERT_EQ(found.size(), 1u);
  // One flag is enough here, as it is true only if each of the five Swedish labels was matched to
  // its field.
  EXPECT_EQ(found[0]["complete"], true);

  // Covers a payload that is null or an array, sections that are not a list, and a list entry that
  // is not a record. Each must give an empty result without throwing.
  for (const Json& odd : {Json(), Json::array(), Json{{"sections", "x"}}, Json{{"sections", Json::array({1})}}}) {
    EXPECT_TRUE(detect_work_package_sections(odd).empty());
  }
}

}  // namespace
}  // namespace tq
