/*
 * Checks how a brief, a JSON object of text and list fields, is matched to known case kinds by cue
 * phrases, and what each match yields. Table-driven tests run the recognisers over briefs that hit
 * or narrowly miss a cue, then check the replacement lists and the five-package work sets chosen
 * from the same briefs. Those two choices are made separately, so one brief can take its lists
 * from one case and its packages from another. Shared constant briefs and one table of expected
 * sets feed the later tests. Null, non-object and wrongly typed briefs go through the recognisers,
 * both choosers and one builder.
 */
#include "planning/case_sets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// A brief of the extraction's shape with everything empty; cases fill in what they test.
Json empty_brief() {
  // Text fields start as empty strings and list fields as empty arrays, so a case that sets one
  // field gives the recognisers no cue from the others. Json::array() is spelled out because plain
  // empty braces would not make an array.
  return Json{{"background", ""},
              {"procurement_object", ""},
              {"service_scope_items", Json::array()},
              {"client_goals", Json::array()},
              {"mandatory_requirements", Json::array()},
              {"scored_criteria", Json::array()},
              {"deliverables", Json::array()},
              {"schedule_constraints", Json::array()},
              {"supplier_requirements", Json::array()},
              {"offer_submission_requirements", Json::array()},
              {"attachments_and_references", Json::array()},
              {"source_map", Json::array()},
              {"client_name", ""},
              {"procurement_title", ""}};
}

// Lays the given members over the empty shape: a key already there gets the new value, and a key
// outside the shape would be added. The value is taken as it is, so a test can put text where the
// shape has a list.
Json brief_with(const Json& fields) {
  Json brief = empty_brief();
  for (auto it = fields.begin(); it != fields.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Every flag defaults to false, so a row names just the recogniser it expects to fire, and a row
// with {} expects all five to stay silent.
struct Recognised {
  bool housing = false;
  bool materials = false;
  bool resilience = false;
  bool industrial = false;
  bool church = false;
};

// Every row runs through all five recognisers, so a row written for one case also proves that the
// other four reject it. A cue widened for one case can therefore break rows that belong to
// another.
TEST(CaseRecognisers, ReadTheirFieldsAndCues) {
  struct Case {
    const char* name;
    Json brief;
    Recognised expected;
  };
  // Near misses sit beside hits to pin the exact wording: "asumisneuvonnan tuesta" counts, while
  // "Asumisneuvonnan kehittäminen" does not. The line-break row needs a newline and three spaces
  // to match like a single space. The capitals rows contain Ä and Ö, which lower-casing limited to
  // ASCII would leave unchanged.
  const std::vector<Case> cases = {
      {"housing cue in the object",
       brief_with({{"procurement_object", "Arvioidaan lakia asumisneuvonnan tuesta kunnille vuosina 2023-2026."}}),
       {.housing = true}},
      {"housing cue in a deliverable",
       brief_with({{"deliverables", {"Raportti", "Asumisneuvontalainsäädännön arviointi valmistuu."}}}),
       {.housing = true}},
      {"housing cue across a line break",
       brief_with({{"procurement_title", "Asumisneuvonnan\n   tuesta"}}),
       {.housing = true}},
      {"housing cue in capitals",
       brief_with({{"procurement_title", "ASUMISNEUVONTALAINSÄÄDÄNNÖN ARVIOINTI"}}),
       {.housing = true}},
      {"housing cue only in the background is not read",
       brief_with({{"background", "Laki asumisneuvonnan tuesta kunnille on määräaikainen."}}),
       {}},
      {"housing near miss", brief_with({{"procurement_object", "Asumisneuvonnan kehittäminen kunnissa"}}), {}},
      {"materials with testing",
       brief_with({{"service_scope_items", {"Tuotetaan opas yrityksille", "Oppaan testaus työpajassa"}}}),
       {.materials = true}},
      {"materials in English", brief_with({{"procurement_title", "Training guide and workshop"}}), {.materials = true}},
      {"materials without an activity", brief_with({{"procurement_object", "Koulutusmateriaalin tuottaminen"}}), {}},
      {"activity without materials", brief_with({{"procurement_object", "Järjestelmän käyttöönotto ja luovutus"}}), {}},
      {"resilience with training materials",
       brief_with({{"procurement_title", "Elinkeinoelämän varautuminen"},
                   {"procurement_object", "Tuotetaan koulutusmateriaaleja yrityksille."}}),
       {.resilience = true}},
      {"resilience in capitals",
       brief_with({{"procurement_object", "ELINKEINOELÄMÄN VARAUTUMINEN: VARAUTUMISOHJE YRITYKSILLE"}}),
       {.resilience = true}},
      {"resilience topic without a material cue",
       brief_with({{"procurement_object", "Elinkeinoelämän varautuminen -hankkeen loppuarviointi"}}),
       {}},
      {"resilience material cue without the topic",
       brief_with({{"procurement_object", "Skenaariopohjaiset harjoitustilaisuudet kunnille"}}),
       {}},
      {"resilience topic only in the background",
       brief_with(
           {{"background", "Elinkeinoelämän varautuminen"}, {"procurement_object", "Varautumisohjeen laatiminen"}}),
       {}},
      {"industrial parks from the background alone",
       brief_with({{"background", "Ministeriö valmistelee teollisuuspuistojen kehittämisohjelmaa."}}),
       {.industrial = true}},
      {"industrial cluster near miss: plural",
       brief_with({{"service_scope_items", Json::array({"Kartoitetaan teolliset keskittymät"})}}),
       {}},
      {"industrial cluster singular",
       brief_with({{"service_scope_items", Json::array({"Jokainen teollinen keskittymä kuvataan"})}}),
       {.industrial = true}},
      {"industrial parks in a deliverable are not read",
       brief_with({{"deliverables", Json::array({"Kartoitus teollisuuspuistoista"})}}),
       {}},
      {"church governance with the three conditions",
       brief_with({{"procurement_object",
                    "Arvioidaan kirkon keskushallinnon ja palvelukeskustoiminnan tila, erityisesti taloushallinnon "
                    "tehokkuus."}}),
       {.church = true}},
      {"church governance with the further cue in a goal",
       brief_with({{"procurement_object", "Kirkon keskushallinnon ja palvelukeskustoiminnan arviointi"},
                   {"client_goals", Json::array({"Tukea kirkolliskokouksen päätöksentekoa"})}}),
       {.church = true}},
      {"church governance without a further cue",
       brief_with({{"procurement_object", "Kirkon keskushallinnon ja palvelukeskustoiminnan arviointi"}}),
       {}},
      {"church governance without the service centre",
       brief_with({{"procurement_object", "Kirkon keskushallinnon taloushallinnon arviointi"}}),
       {}},
      {"church governance without the central administration",
       brief_with({{"procurement_object", "Palvelukeskustoiminnan ja taloushallinnon arviointi"},
                   {"background", "Kirkon keskushallinnon uudistus"}}),
       {}},
  };
  for (const auto& c : cases) {
    // The row name is added to any failure in this pass of the loop, since the assertions below
    // read the same for every row.
    SCOPED_TRACE(c.name);
    // The rows show housing cues being read from the title, the object and the deliverables. The
    // same phrase in the background must not count, so adding that field to the search would break
    // the background row.
    EXPECT_EQ(is_housing_advice_assessment_case(c.brief), c.expected.housing);
    // Two things must come together here, a material and an activity such as testing or a
    // workshop. "Koulutusmateriaalin tuottaminen" has just the first and "Järjestelmän
    // käyttöönotto ja luovutus" just the second, so both rows expect false.
    EXPECT_EQ(is_materials_delivery_case(c.brief), c.expected.materials);
    // Needs the topic "Elinkeinoelämän varautuminen" as well as a material cue. The two may stand
    // in different fields, as with the topic in the title and the materials in the object, but a
    // topic found just in the background does not count.
    EXPECT_EQ(is_resilience_training_materials_case(c.brief), c.expected.resilience);
    // Unlike the housing check, this one accepts a cue from the background alone, while a cue in
    // the deliverables is ignored. The cluster phrase counts in the singular "teollinen
    // keskittymä" but not in the plural "teolliset keskittymät".
    EXPECT_EQ(is_industrial_parks_mapping_case(c.brief), c.expected.industrial);
    // Three conditions must hold: the church's central administration, the service centre, and a
    // further cue such as financial administration or the church assembly. The further cue may
    // come from a client goal. The last row names the central administration just in the
    // background and expects false, so that field does not help.
    EXPECT_EQ(is_orthodox_governance_assessment_case(c.brief), c.expected.church);
  }
}

// A brief of the wrong type must give a plain "no" and not an exception, which would fail the
// test.
TEST(CaseRecognisers, DegenerateBriefsAreNoCase) {
  // The array and the bare string hold real cue phrases, so they would be recognised if text
  // outside an object's fields were searched. The last brief is an object whose known fields all
  // have unusable types, among them a number as title, an object as scope list and null as
  // deliverables.
  const std::vector<Json> briefs = {
      Json(),
      Json::object(),
      Json::array({"asumisneuvonnan tuesta"}),
      Json("teollisuuspuisto"),
      Json(42),
      Json{{"procurement_title", 5},
           {"procurement_object", Json::array({nullptr, 3, true})},
           {"service_scope_items", Json{{"a", 1}}},
           {"deliverables", nullptr},
           {"client_goals", false},
           {"background", 0.5}},
  };
  for (const auto& brief : briefs) {
    // These briefs have no names, so the dumped JSON identifies the failing one.
    SCOPED_TRACE(brief.dump());
    EXPECT_FALSE(is_housing_advice_assessment_case(brief));
    EXPECT_FALSE(is_materials_delivery_case(brief));
    EXPECT_FALSE(is_resilience_training_materials_case(brief));
    EXPECT_FALSE(is_industrial_parks_mapping_case(brief));
    EXPECT_FALSE(is_orthodox_governance_assessment_case(brief));
    // Both choosers must return an empty optional here, not lists or packages with nothing in
    // them.
    EXPECT_FALSE(case_replacement_lists(brief).has_value());
    // A role and a language are supplied, so the missing result can come just from the brief.
    EXPECT_FALSE(case_work_packages(brief, {"Päävastuullinen asiantuntija"}, "fi").has_value());
  }
}

// Tolerance for odd shapes has a limit: unusable parts are passed over, but usable text next to
// them must still be found.
TEST(CaseRecognisers, ListFieldsGivenAsTextOrMixedItemsStillCount) {
  // A scope list that arrived as one string, and a list holding non-text items.
  const Json as_text = brief_with({{"service_scope_items", "Teollisuuspuistojen kartoitus"}});
  // The scope field is a single string here, and its text must be searched as if it were an item
  // of the list.
  EXPECT_TRUE(is_industrial_parks_mapping_case(as_text));
  const Json mixed = brief_with({{"deliverables", Json::array({nullptr, 7, "asumisneuvonnan tuesta"})}});
  // The null and the number come before the matching string, so the search has to skip them and go
  // on, not stop at the first item that is not text.
  EXPECT_TRUE(is_housing_advice_assessment_case(mixed));
}

// The four shared briefs are each built to meet one case. This one splits its cues, with the topic
// in the title and the materials in the object.
const Json RESILIENCE_BRIEF = brief_with({{"procurement_title", "Elinkeinoelämän varautuminen"},
                                          {"procurement_object", "Varautumisohje ja koulutusmateriaalit"}});
// Relies on the background alone, which is enough for the industrial parks check.
const Json INDUSTRIAL_BRIEF = brief_with({{"background", "Teollisuuspuistot Suomessa"}});
// The closing words about the parishes' needs serve as the further cue. Without them this is the
// wording that the recogniser table lists as no case, so shortening the text would break the tests
// that use it.
const Json CHURCH_BRIEF =
    brief_with({{"procurement_object",
                 "Kirkon keskushallinnon ja palvelukeskustoiminnan arviointi seurakuntien tarpeiden kannalta"}});
const Json HOUSING_BRIEF = brief_with({{"procurement_object", "Lain asumisneuvonnan tuesta arviointi"}});

// When a brief meets several cases, the lists come from the first in the order resilience,
// industrial parks, church governance. The first three rows pin each case alone, and the last two
// pin the order with briefs that meet two at once.
TEST(CaseReplacementLists, FollowTheCaseOrder) {
  struct Case {
    const char* name;
    Json brief;
    // Expected list lengths. In the overlap rows the deliverable count alone tells the cases
    // apart: 4 for resilience, 3 for industrial parks and 6 for church governance.
    std::size_t scope, goals, deliverables;
    // The first scope item and the last deliverable pin one end of each of those lists. The goals
    // are checked by count alone.
    std::string first_scope, last_deliverable;
  };
  const std::vector<Case> cases = {
      {"resilience", RESILIENCE_BRIEF, 5, 2, 4,
       "Määritellään varautumisohjeen, koulutusmateriaalien ja oppaiden sisältörakenne kohderyhmien tarpeiden "
       "pohjalta.",
       "Koulutuspäivässä esiteltävä viimeistelty materiaalikokonaisuus editointikelpoisessa muodossa."},
      {"industrial parks", INDUSTRIAL_BRIEF, 5, 2, 3,
       "Tunnistetaan Suomen teollisuuspuistot ja teolliset keskittymät sekä rajataan kartoituksen kohdejoukko "
       "yhtenäisillä kriteereillä.",
       "Loppuraportti, johtopäätökset ja tiivis esitysmateriaali."},
      {"church governance", CHURCH_BRIEF, 5, 2, 6,
       "Arvioidaan kirkon keskushallinnon tehtävät, rakenteet ja toimintatavat kokonaisuutena.",
       "Loppuraportti ja esitysmateriaali kirkolliskokoukselle."},
      {"resilience before industrial parks",
       brief_with({{"procurement_object", "Elinkeinoelämän varautuminen, varautumisohje"},
                   {"background", "teollisuuspuisto"}}),
       5, 2, 4,
       "Määritellään varautumisohjeen, koulutusmateriaalien ja oppaiden sisältörakenne kohderyhmien tarpeiden "
       "pohjalta.",
       "Koulutuspäivässä esiteltävä viimeistelty materiaalikokonaisuus editointikelpoisessa muodossa."},
      {"industrial parks before church governance",
       brief_with({{"procurement_object",
                    "Kirkon keskushallinnon ja palvelukeskustoiminnan taloushallinnon arviointi, teollisuuspuisto"}}),
       5, 2, 3,
       "Tunnistetaan Suomen teollisuuspuistot ja teolliset keskittymät sekä rajataan kartoituksen kohdejoukko "
       "yhtenäisillä kriteereillä.",
       "Loppuraportti, johtopäätökset ja tiivis esitysmateriaali."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lists = case_replacement_lists(c.brief);
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(lists.has_value());
    EXPECT_EQ(lists->service_scope_items.size(), c.scope);
    EXPECT_EQ(lists->client_goals.size(), c.goals);
    EXPECT_EQ(lists->deliverables.size(), c.deliverables);
    EXPECT_EQ(lists->service_scope_items.front(), c.first_scope);
    EXPECT_EQ(lists->deliverables.back(), c.last_deliverable);
  }
  // The housing-advice case keeps the brief's own lists.
  EXPECT_FALSE(case_replacement_lists(HOUSING_BRIEF).has_value());
}

// The order matters as well as the names. It is not alphabetical, so the comparison with a
// package's keys holds just when Json keeps its members in the order they were inserted.
const Strings KEYS = {"title",       "purpose",  "scope_bullets", "methods",      "method_details",
                      "deliverable", "schedule", "resources",     "dependencies", "service_components"};

// Turns a JSON list into plain strings so that it can be compared with the expected vectors. An
// item that is not a string makes get throw, which fails the test.
Strings strings_of(const Json& list) {
  Strings out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

using Builder = Json (*)(const Json&, const std::vector<std::string>&, LanguageArg);

// One row per builder, holding what the Finnish and the localized tests expect of it. The title,
// bullet count and component vectors run parallel to the five packages, so index i in each of them
// describes package i + 1. first_bullet belongs to the first package and last_detail to the fifth.
struct SetCase {
  const char* name;
  Builder build;
  Json brief;
  Strings fi_titles, en_titles, sv_titles;
  std::vector<std::size_t> bullet_counts;
  std::string first_bullet, last_detail;
  std::vector<Strings> components;
};

// Expected texts are compared exactly, so a wording change in a builder has to be repeated here. A
// middle title of the form "Core analysis phase N" carries the package number minus one: church
// package 4 expects phase 3, although packages 2 and 3 have titles of their own. Each call builds
// the table afresh, and the range-for loops below keep the returned vector alive while they run.
std::vector<SetCase> set_cases() {
  return {
      {"housing advice",
       build_housing_advice_assessment_work_packages,
       HOUSING_BRIEF,
       {"Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys",
        "Työpaketti 2: Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi",
        "Työpaketti 3: Kuntien, kohderyhmien ja toimintaympäristön vertailu",
        "Työpaketti 4: Toimintamalli, asumisneuvonnan rooli ja jatkovaihtoehdot",
        "Työpaketti 5: Analyysi, johtopäätökset ja raportointi"},
       {"Work package 1: Kick-off, scoping and implementation alignment",
        "Work package 2: Assessment of the law's effectiveness, impacts and support model",
        "Work package 3: Comparison of municipalities, target groups and operating environment",
        "Work package 4: Operating model, role of housing advice and future options",
        "Work package 5: Analysis, conclusions and reporting"},
       {"Arbetspaket 1: Start, avgransning och precisering av genomforandet",
        "Arbetspaket 2: Bedomning av lagens funktion, effekter och stodmodell",
        "Arbetspaket 3: Jamforelse av kommuner, malgrupper och verksamhetsmiljo",
        "Arbetspaket 4: Verksamhetsmodell, boenderadgivningens roll och framtida alternativ",
        "Arbetspaket 5: Analys, slutsatser och rapportering"},
       {3, 4, 4, 4, 3},
       "Aloituspalaveri ja arvioinnin rajauksen vahvistaminen",
       "Loppuraportin lisäksi tuotetaan tiivis esitys, jota voidaan hyödyntää valmistelussa ja esittelyissä.",
       {{"Lain toimivuuden ja vaikuttavuuden arviointi"},
        {"Lain toimivuuden ja vaikuttavuuden arviointi", "Kuntien, kohderyhmien ja toimintaympäristön vertailu"},
        {"Kuntien, kohderyhmien ja toimintaympäristön vertailu",
         "Toimintamallin, asumisneuvonnan roolin ja jatkovaihtoehtojen arviointi"},
        {"Toimintamallin, asumisneuvonnan roolin ja jatkovaihtoehtojen arviointi"},
        {"Kuntien, kohderyhmien ja toimintaympäristön vertailu",
         "Toimintamallin, asumisneuvonnan roolin ja jatkovaihtoehtojen arviointi"}}},
      {"resilience materials",
       build_resilience_training_materials_work_packages,
       RESILIENCE_BRIEF,
       {"Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys",
        "Työpaketti 2: Materiaalien suunnittelu ja sisällön määrittely",
        "Työpaketti 3: Varautumisohjeistuksen ja koulutusmateriaalien tuotanto",
        "Työpaketti 4: Skenaariopohjainen testaus ja kehittäminen",
        "Työpaketti 5: Koulutuspäivä, luovutus ja käyttöönoton tuki"},
       {"Work package 1: Kick-off, scoping and implementation alignment", "Work package 2: Core analysis phase 1",
        "Work package 3: Core analysis phase 2", "Work package 4: Core analysis phase 3",
        "Work package 5: Analysis, conclusions and reporting"},
       {"Arbetspaket 1: Start, avgransning och precisering av genomforandet", "Arbetspaket 2: Karnanalysfas 1",
        "Arbetspaket 3: Karnanalysfas 2", "Arbetspaket 4: Karnanalysfas 3",
        "Arbetspaket 5: Analys, slutsatser och rapportering"},
       {3, 3, 3, 3, 3},
       "Käynnistetään työ yhteisellä aloituspalaverilla Business Tampereen kanssa",
       "Lopullinen aineisto toimitetaan editointikelpoisena, lähdeviittaukset säilyttäen ja tilaajan käyttöön "
       "sovitussa muodossa.",
       {{"Käynnistys, rajaus ja toteutusmallin vahvistaminen"},
        {"Materiaalien suunnittelu", "Sisällön määrittely", "Kohderyhmien tarpeiden tunnistaminen"},
        {"Ohjeistuksen kirjoittaminen", "Koulutusmateriaalien tuotanto", "Taitto ja viimeistely"},
        {"Skenaariopohjainen testaus", "Harjoitustilaisuudet", "Palautepohjainen kehittäminen"},
        {"Koulutuspäivä", "Luovutus", "Käyttöönoton tuki"}}},
      {"industrial parks",
       build_industrial_parks_mapping_work_packages,
       INDUSTRIAL_BRIEF,
       {"Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys",
        "Työpaketti 2: Teollisuuspuistojen rajaus ja yritysprofiili",
        "Työpaketti 3: Taloudellinen profiili ja kasvuedellytykset",
        "Työpaketti 4: Infrastruktuuri, työvoima ja yhteistyöverkostot",
        "Työpaketti 5: Analyysi, johtopäätökset ja raportointi"},
       {"Work package 1: Kick-off, scoping and implementation alignment",
        "Work package 2: Industrial park delimitation and company profile",
        "Work package 3: Economic profile and growth prerequisites",
        "Work package 4: Infrastructure, workforce and cooperation networks",
        "Work package 5: Analysis, conclusions and reporting"},
       {"Arbetspaket 1: Start, avgransning och precisering av genomforandet",
        "Arbetspaket 2: Avgransning av industriparker och foretagsprofil",
        "Arbetspaket 3: Ekonomisk profil och tillvaxtforutsattningar",
        "Arbetspaket 4: Infrastruktur, arbetskraft och samarbetsnatverk",
        "Arbetspaket 5: Analys, slutsatser och rapportering"},
       {3, 3, 3, 3, 3},
       "Tarkennetaan teollisuuspuiston ja teollisen keskittymän määritelmät kartoitusta varten",
       "Raportin johtopäätökset sidotaan ministeriön jatkovalmistelun kannalta relevantteihin kehittämistarpeisiin ja "
       "toimenpiteisiin.",
       {{"Rajaus, määrittely ja analyysikehikon vahvistaminen"},
        {"Teollisuuspuistojen tunnistaminen", "Yritysprofiilit", "Toimialarakenne"},
        {"Taloudellinen profiili", "Kasvuedellytykset", "Kehittämistavoitteet"},
        {"Infrastruktuuri", "Työvoima", "Yhteistyöverkostot"},
        {"Analyysi", "Johtopäätökset", "Raportointi"}}},
      {"church governance",
       build_orthodox_governance_assessment_work_packages,
       CHURCH_BRIEF,
       {"Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys",
        "Työpaketti 2: Nykytila- ja taloushallintoanalyysi",
        "Työpaketti 3: Palvelukeskuksen toimivuus ja seurakuntatarpeet",
        "Työpaketti 4: Toimintamallivaihtoehdot ja vaikutusarvio",
        "Työpaketti 5: Johtopäätökset, suositukset ja raportointi"},
       {"Work package 1: Kick-off, scoping and implementation alignment",
        "Work package 2: Current-state and financial administration analysis",
        "Work package 3: Service-centre performance and parish needs", "Work package 4: Core analysis phase 3",
        "Work package 5: Analysis, conclusions and reporting"},
       {"Arbetspaket 1: Start, avgransning och precisering av genomforandet",
        "Arbetspaket 2: Nulages- och ekonomiforvaltningsanalys",
        "Arbetspaket 3: Servicecentrets funktion och forsamlingarnas behov", "Arbetspaket 4: Karnanalysfas 3",
        "Arbetspaket 5: Analys, slutsatser och rapportering"},
       {3, 3, 3, 3, 3},
       "Aloituspalaveri ja arvioinnin tavoitteiden, rajauksen ja päätöspisteiden vahvistaminen",
       "Suositukset jäsennetään toteuttamiskelpoisiksi toimenpiteiksi aikataulu- ja vaikutusarvioineen.",
       {{"Arvioinnin käynnistäminen, rajaus ja päätöspisteiden vahvistaminen"},
        {"Keskushallinnon tehtävien, rakenteiden ja toimintatapojen arviointi",
         "Taloushallinnon tehokkuuden, kustannusrakenteen ja tarkoituksenmukaisuuden arviointi"},
        {"Palvelukeskustoiminnan nykyisen toimintamallin arviointi suhteessa kirkon ja seurakuntien tarpeisiin",
         "Seurakuntien tarpeiden selvittäminen"},
        {"Vaihtoehtoisten toimintamallien tarkastelu", "Aiempien selvitysten hyödyntäminen",
         "Taloudellisten ja toiminnallisten vaikutusten arviointi"},
        {"Konkreettisten muutos- ja kehittämisesitysten laatiminen", "Raportointi ja päätöksenteon tuki"}}},
  };
}

// Four roles are given on purpose, one more than any package takes, so the resource checks also
// show that the fourth is left out.
const Strings ROLES = {"Päävastuullinen asiantuntija", "Tutkimus- ja haastatteluasiantuntija",
                       "Analyysi- ja arviointiasiantuntija", "Viestintä- ja raportointiasiantuntija"};

TEST(CaseWorkPackageSets, HaveTheirShapeInFinnish) {
  for (const auto& c : set_cases()) {
    SCOPED_TRACE(c.name);
    // The builder is called directly, so no recogniser or case order is involved in what this test
    // sees.
    const Json packages = c.build(c.brief, ROLES, "fi");
    ASSERT_TRUE(packages.is_array());
    // Stops the test on a wrong count before the loop and the lines after it index packages 0 to
    // 4.
    ASSERT_EQ(packages.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i + 1);
      const Json& p = packages[i];
      // Collects the keys in iteration order, so a missing, extra or moved member shows up in the
      // comparison.
      Strings keys;
      for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, KEYS);
      EXPECT_EQ(p["title"], c.fi_titles[i]);
      EXPECT_EQ(p["scope_bullets"].size(), c.bullet_counts[i]);
      EXPECT_EQ(p["methods"].size(), 3u);
      EXPECT_EQ(p["method_details"].size(), 2u);
      EXPECT_FALSE(p["purpose"].get<std::string>().empty());
      EXPECT_FALSE(p["deliverable"].get<std::string>().empty());
      EXPECT_EQ(strings_of(p["service_components"]), c.components[i]);
      // The first package takes the first two roles and each later one the first three, joined
      // with a comma and a space.
      EXPECT_EQ(p["resources"], i == 0 ? "Päävastuullinen asiantuntija, Tutkimus- ja haastatteluasiantuntija"
                                       : "Päävastuullinen asiantuntija, Tutkimus- ja haastatteluasiantuntija, "
                                         "Analyysi- ja arviointiasiantuntija");
      // The packages form a chain: the first depends on nothing and must hold an empty array,
      // while each later one names exactly the full title of the package before it. Changing a
      // title therefore changes the next package's dependency too.
      if (i == 0) {
        EXPECT_EQ(p["dependencies"], Json::array());
      } else {
        EXPECT_EQ(strings_of(p["dependencies"]), Strings{c.fi_titles[i - 1]});
      }
    }
    // Together with the fifth package's last method detail, this samples both ends of the set,
    // since the loop checks bullets and details by count alone.
    EXPECT_EQ(packages[0]["scope_bullets"][0], c.first_bullet);
    EXPECT_EQ(packages[4]["method_details"][1], c.last_detail);
  }
}

// Pins every text of one package, where the shape test settles for counts and non-empty checks on
// most fields.
TEST(CaseWorkPackageSets, OnePackageInFull) {
  // Short role names make the cut-off easy to see: A, B, C, D gives "A, B, C" for the third
  // package.
  const Json packages = build_housing_advice_assessment_work_packages(HOUSING_BRIEF, {"A", "B", "C", "D"}, "fi");
  const Json expected = {
      {"title", "Työpaketti 3: Kuntien, kohderyhmien ja toimintaympäristön vertailu"},
      {"purpose",
       "Tarkastella, miten toimintaympäristö, määrärahojen muutokset sekä kuntien ja eri asukasryhmien erot ovat "
       "vaikuttaneet tavoitteiden saavuttamiseen."},
      {"scope_bullets",
       Json::array({"Vertaillaan kuntia väestömäärän, väestökehityksen ja toimintaympäristön muutosten näkökulmasta",
                    "Arvioidaan määrärahojen ja toimeenpanon resurssimuutosten vaikutusta tavoitteiden saavuttamiseen",
                    "Tarkastellaan, miten eri asukasryhmien tarpeisiin on vastattu asumismuodosta ja taustasta "
                    "riippumatta",
                    "Täydennetään havaintoja kuntien ja muiden keskeisten sidosryhmien kuulemisella"})},
      {"methods", Json::array({"Kuntien ja kohderyhmien vertailuanalyysi", "Toimintaympäristömuutosten vaikutusarvio",
                               "Kuulemisten ja dokumenttiaineiston yhdistävä synteesi"})},
      {"method_details",
       Json::array({"Kuntia verrataan keskenään sen mukaan, miten tavoitteet toteutuvat erilaisissa väestö- ja "
                    "toimintaympäristöissä.",
                    "Kuulemisissa täsmennetään, miten resurssimuutokset ja palvelun saavutettavuus näkyvät eri "
                    "kohderyhmissä."})},
      {"deliverable",
       "Vertailuanalyysi kuntien, kohderyhmien ja toimintaympäristötekijöiden vaikutuksesta tavoitteiden "
       "saavuttamiseen."},
      {"schedule", "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä."},
      {"resources", "A, B, C"},
      {"dependencies", Json::array({"Työpaketti 2: Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi"})},
      {"service_components", Json::array({"Kuntien, kohderyhmien ja toimintaympäristön vertailu",
                                          "Toimintamallin, asumisneuvonnan roolin ja jatkovaihtoehtojen arviointi"})},
  };
  // Comparing the dumped text makes member order count as well as the values. Index 2 is the third
  // package, so its dependency is the title of package 2.
  EXPECT_EQ(packages[2].dump(), expected.dump());
}

// The language argument changes the titles, and with them the dependencies that quote those
// titles. The Finnish run serves as the reference for all the other fields.
TEST(CaseWorkPackageSets, LocalizeOnlyTheTitles) {
  for (const auto& c : set_cases()) {
    SCOPED_TRACE(c.name);
    const Json fi = c.build(c.brief, ROLES, "fi");
    // Pairs each language with a pointer to its expected titles, which avoids copying the vectors.
    // The pointers stay valid because c outlives the loop.
    for (const auto& [language, titles] : {std::pair{"en", &c.en_titles}, std::pair{"sv", &c.sv_titles}}) {
      SCOPED_TRACE(language);
      const Json packages = c.build(c.brief, ROLES, language);
      ASSERT_EQ(packages.size(), 5u);
      for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(packages[i]["title"], (*titles)[i]);
        if (i > 0) {
          // A dependency has to follow the localized title, since a Finnish title left here would
          // match no package in the set.
          EXPECT_EQ(strings_of(packages[i]["dependencies"]), Strings{(*titles)[i - 1]});
        }
        // Everything but the titles stays Finnish.
        for (const char* key : {"purpose", "scope_bullets", "methods", "method_details", "deliverable", "schedule",
                                "resources", "service_components"}) {
          // The key is appended to the failure message because this inner loop has no trace of its
          // own.
          EXPECT_EQ(packages[i][key], fi[i][key]) << key;
        }
      }
    }
  }
}

// Fewer roles than a package wants must give a shorter text, with no padding, repeats or stray
// separators. No roles give an empty string, one role stands alone in every package, and three
// give "A, B" for the first package and all three for the rest.
TEST(CaseWorkPackageSets, ResourcesTakeWhatRolesThereAre) {
  struct Case {
    Strings roles;
    std::string first, others;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{"Sisältöasiantuntija"}, "Sisältöasiantuntija", "Sisältöasiantuntija"},
      {{"A", "B", "C"}, "A, B", "A, B, C"},
  };
  for (const auto& c : cases) {
    const Json packages = build_industrial_parks_mapping_work_packages(INDUSTRIAL_BRIEF, c.roles, "fi");
    EXPECT_EQ(packages[0]["resources"], c.first);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(packages[i]["resources"], c.others);
  }
}

// Covers both sources of a schedule: fixed sentences when the brief has no constraints, and month
// names worked out from a date range when it has one.
TEST(CaseWorkPackageSets, SchedulesComeFromTheBrief) {
  // Without schedule constraints: the fixed first, middle and last sentences.
  const Json fixed = build_housing_advice_assessment_work_packages(HOUSING_BRIEF, ROLES, "fi");
  EXPECT_EQ(fixed[0]["schedule"],
            "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä.");
  // Packages 2 to 4 share one middle sentence, while the first and the fifth have their own.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(fixed[i]["schedule"], "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä.");
  }
  EXPECT_EQ(fixed[4]["schedule"],
            "Työpaketti ajoittuu hankkeen loppuvaiheeseen ja päättyy raportointiin sekä esittelyihin.");

  // A calendar range is shared out over the five packages.
  Json dated = CHURCH_BRIEF;
  dated["schedule_constraints"] = Json::array({"Työ alkaa huhtikuussa 2026 ja päättyy syyskuussa 2026."});
  const Json packages = build_orthodox_governance_assessment_work_packages(dated, ROLES, "sv");
  // April to September is six months for five packages, and the first package takes the extra one:
  // April and May, then June for the second and September for the fifth. The inflected
  // "huhtikuussa" comes out as "Huhtikuu", and a single month is written without a dash. The month
  // names stay Finnish although the language is "sv".
  EXPECT_EQ(packages[0]["schedule"], "Huhtikuu 2026 - Toukokuu 2026");
  EXPECT_EQ(packages[1]["schedule"], "Kesäkuu 2026");
  EXPECT_EQ(packages[4]["schedule"], "Syyskuu 2026");
}

// Checks the chooser that picks a builder from the brief. Housing advice wins over church
// governance when both match, and a materials delivery brief gets no set even though it has a
// recogniser.
TEST(CaseWorkPackageSets, FirstRecognisedCaseGivesTheSet) {
  struct Case {
    const char* name;
    Json brief;
    // The second title identifies the set, because the first package has the same title in all
    // four.
    std::string second_title;  // empty: no case set
  };
  const std::vector<Case> cases = {
      {"housing advice", HOUSING_BRIEF, "Työpaketti 2: Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi"},
      {"resilience materials", RESILIENCE_BRIEF, "Työpaketti 2: Materiaalien suunnittelu ja sisällön määrittely"},
      {"industrial parks", INDUSTRIAL_BRIEF, "Työpaketti 2: Teollisuuspuistojen rajaus ja yritysprofiili"},
      {"church governance", CHURCH_BRIEF, "Työpaketti 2: Nykytila- ja taloushallintoanalyysi"},
      {"housing advice before church governance",
       brief_with({{"procurement_object",
                    "Arviointi asumisneuvonnan tuesta sekä kirkon keskushallinnon ja palvelukeskustoiminnan "
                    "taloushallinnon tila"}}),
       "Työpaketti 2: Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi"},
      {"materials delivery has no set", brief_with({{"procurement_title", "Koulutusmateriaalin testaus"}}), ""},
      {"no case", empty_brief(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packages = case_work_packages(c.brief, ROLES, "fi");
    if (c.second_title.empty()) {
      EXPECT_FALSE(packages.has_value());
    } else {
      ASSERT_TRUE(packages.has_value());
      ASSERT_EQ(packages->size(), 5u);
      EXPECT_EQ((*packages)[1]["title"], c.second_title);
    }
  }
  // Housing advice and church governance together: the housing set, the church lists.
  const Json both = cases[4].brief;
  ASSERT_TRUE(case_replacement_lists(both).has_value());
  EXPECT_EQ(case_replacement_lists(both)->deliverables.back(),
            "Loppuraportti ja esitysmateriaali kirkolliskokoukselle.");
}

// The builder is called without recognition, so it must cope with a brief it can read nothing
// from. The first three are not objects at all, and the last two have a schedule field that is not
// a list or holds no text.
TEST(CaseWorkPackageSets, DegenerateBriefsStillGiveFiveFixedPackages) {
  const std::vector<Json> briefs = {
      Json(),
      Json::array(),
      Json("x"),
      Json{{"schedule_constraints", "ei lista"}},
      Json{{"schedule_constraints", Json::array({nullptr, 5, Json::object()})}},
  };
  for (const auto& brief : briefs) {
    SCOPED_TRACE(brief.dump());
    const Json packages = build_resilience_training_materials_work_packages(brief, ROLES, "en");
    ASSERT_EQ(packages.size(), 5u);
    EXPECT_EQ(packages[4]["title"], "Work package 5: Analysis, conclusions and reporting");
    // Package 3 must still have a schedule text when the constraints are unusable. Its wording is
    // left open here, as the fixed sentences are pinned in the schedule test.
    EXPECT_FALSE(packages[2]["schedule"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace tq
