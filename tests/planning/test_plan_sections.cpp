/*
 * Checks the text that turns an offer plan into proposal chapters: the service decomposition, the
 * single work package sections and the work package overview, in Finnish, English and Swedish. One
 * test runs request texts from disk through brief extraction, plan building and all three chapter
 * builders, and checks the shape of the result. The other tests feed small hand-written briefs and
 * plans to a builder or one of its helpers and compare exact sentences. The tests share no mutable
 * state, so they can run in any order; what they have in common are a few input helpers and the
 * expected opening and closing paragraphs. Each chapter is JSON with a title and a list of
 * paragraphs, and that list's order carries much of what is checked.
 */
#include "planning/plan_sections.hpp"
#include "planning/work_package_overview.hpp"

#include "analysis/procurement_brief.hpp"
#include "planning/case_sets.hpp"
#include "planning/offer_plan.hpp"
#include "text/language.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;

// Builds a brief that has a default for each key listed here, so a test names only the fields it
// cares about. Passing {} gives a null value, whose iteration range is empty, and the result is
// then the plain default brief.
Json brief_with(Json fields) {
  Json brief = Json::object();
  // Defaults are split by type: text fields start as empty strings and list fields as empty
  // arrays. A key added to the wrong loop would hand the code under test a value of another type.
  for (const char* key : {"background", "procurement_object"}) brief[key] = "";
  for (const char* key : {"service_scope_items", "client_goals", "mandatory_requirements", "scored_criteria",
                          "deliverables", "schedule_constraints", "supplier_requirements",
                          "offer_submission_requirements", "attachments_and_references", "source_map"}) {
    brief[key] = Json::array();
  }
  brief["client_name"] = "";
  brief["procurement_title"] = "";
  // Overrides come last because they replace the whole default value. A list given by a test is
  // therefore the complete list, and a key outside the defaults is simply added.
  for (auto it = fields.begin(); it != fields.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Converts a JSON list into plain strings so that gtest and gmock can compare and print them. An
// entry that is not a string makes get throw, which fails the calling test.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Numbers start at 1, so an item's number equals its position in the chapter built from it. The
// items carry no final period, which lets the tests see the period that the chapter adds.
Strings plain_items(int count) {
  Strings items;
  for (int i = 1; i <= count; ++i) items.push_back("Tehtäväalue numero " + std::to_string(i) + " toteutetaan");
  return items;
}

// The expected paragraphs are compared whole, so a change of one character in the produced wording
// has to be repeated in these constants.
const char* const FI_DECOMPOSITION_INTRO =
    "Jäsennämme tässä luvussa hankittavan palvelun osa-alueisiin, jotta tilaajan on helppo nähdä, mitä kokonaisuus "
    "sisältää, miksi kukin osa-alue kuuluu toimeksiantoon ja mitä tuloksia siitä tavoitellaan.";
const char* const EN_DECOMPOSITION_INTRO =
    "In this chapter, we structure the service into clear components so that the client can easily see what the "
    "assignment contains, why each component belongs to the whole and what results are expected from it.";
// The Swedish expectations here are spelled without å, ä and ö. The comparison is exact, so
// writing the usual letters on one side only makes the Swedish cases fail.
const char* const SV_DECOMPOSITION_INTRO =
    "I detta kapitel strukturerar vi tjansten i tydliga delomraden sa att bestallaren enkelt kan se vad uppdraget "
    "innehaller, varfor varje delomrade hor till helheten och vilka resultat som efterstravas.";

const char* const FI_OVERVIEW_INTRO =
    "Olemme jäsentäneet toimeksiannon peräkkäisiksi työpaketeiksi siten, että jokainen vaihe tuottaa selkeän "
    "välituloksen seuraavan vaiheen perustaksi. Näin toteutuslogiikka on läpinäkyvä ja lopulliset johtopäätökset "
    "sekä kehittämisesitykset rakentuvat vaiheittain syvenevän analyysin varaan.";
const char* const FI_OVERVIEW_CLOSING =
    "Työpakettiketju tekee päätöspisteet ja välitulokset näkyviksi, jolloin tilaaja voi ohjata työtä vaiheittain "
    "ennen lopullisten suositusten lukitsemista.";
const char* const EN_OVERVIEW_INTRO =
    "We have structured the assignment into consecutive work packages so that each phase produces a clear "
    "intermediate output for the next one. This makes the implementation logic transparent and ensures that the "
    "final conclusions and recommendations are grounded in a progressively deepening analysis.";
const char* const EN_OVERVIEW_CLOSING =
    "The work package chain creates explicit decision points and intermediate outputs, so the client can steer the "
    "work as evidence accumulates and before final recommendations are locked.";
const char* const SV_OVERVIEW_INTRO =
    "Vi har strukturerat uppdraget i efterfoljande arbetspaket sa att varje fas producerar ett tydligt "
    "mellanresultat for nasta steg. Detta gor genomforandelogiken transparent och sakerstaller att slutsatser och "
    "rekommendationer bygger pa en analys som fordjupas steg for steg.";
const char* const SV_OVERVIEW_CLOSING =
    "Arbetspaketskedjan skapar tydliga beslutspunkter och mellanresultat, sa att bestallaren kan styra arbetet innan "
    "de slutliga rekommendationerna faststalls.";

// Stays Finnish in the expectations for all three languages: the generic overview translates the
// sentence frame around the purpose, not the purpose itself.
const char* const KICKOFF_PURPOSE_FOCUS =
    "varmistaa yhteinen käsitys hankinnan kohteesta, tavoitteista, rajauksesta ja toteutuksen pelisäännöistä ennen "
    "varsinaista työskentelyä.";

// ---------------------------------------------------------------------------
// Fixtures: the chapters built from the plan of each request for proposal

std::string read_fixture(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk, including line endings, so the text does not
  // vary by platform. TQ_TEST_DATA_DIR has to be defined by the build. A file that cannot be
  // opened, like an empty one, gives an empty string here, and the trouble shows up later in the
  // test that uses it.
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Wraps one request text as an asset list of length one. The text itself travels in extracted_text
// and the word count is taken from that same string, so the two agree. The path is only a value in
// the record; nothing here creates a file there.
Json fixture_assets(const std::string& name) {
  const std::string text = read_fixture(name);
  Json asset = Json::object();
  asset["name"] = name;
  asset["path"] = "/tmp/inputs/" + name;
  asset["mime"] = "text/plain";
  asset["extracted_text"] = text;
  asset["word_count"] = count_words(text);
  // Json::array states that a list is wanted. Writing Json{asset} would be ambiguous, since a
  // single braced value can be taken as a copy of the object instead of a list holding it.
  return Json::array({asset});
}

// Runs three request texts in three languages, nine combinations in all. The wording depends on
// the input, so the checks cover what must hold for any of them: counts, numbering, labels, and
// how sentences begin and end.
TEST(PlanSectionsOnRfpFixtures, ChaptersHaveTheirShapeInEveryLanguage) {
  // The labels are used by index, in the order in which a section prints them: objective 0,
  // content 1, deliverable 2, schedule 3, resources 4. The package word ends in a space so that a
  // number can be appended directly, giving for example "Work package 2".
  struct Language {
    const char* code;
    Strings labels;
    const char* package_word;
  } languages[] = {
      {"fi", {"Tavoite", "Sisältö", "Tuotos", "Aikataulu", "Resurssit"}, "Työpaketti "},
      {"en", {"Objective", "Content", "Deliverable", "Schedule", "Resources"}, "Work package "},
      {"sv", {"Mal", "Innehall", "Leverans", "Tidsplan", "Resurser"}, "Arbetspaket "},
  };
  for (const char* file :
       {"ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt", "kuopio_esihenkilovalmennus_tarjouspyynto.txt",
        "stm_mielenterveysstrategian_valiarviointi.txt"}) {
    const Json assets = fixture_assets(file);
    // The brief is extracted once per file and shared by the three languages; only the plan is
    // built again for each of them.
    const Json brief = extract_procurement_brief(assets);
    for (const auto& language : languages) {
      SCOPED_TRACE(std::string(file) + " " + language.code);
      const Json plan = build_offer_plan(brief, assets, language.code);

      // The decomposition builder returns an optional, empty when there is nothing to describe, so
      // it is asserted before it is dereferenced below.
      const std::optional<Json> decomposition =
          build_service_decomposition_section_from_plan(brief, plan, language.code);
      ASSERT_TRUE(decomposition);
      EXPECT_EQ((*decomposition)["title"], standard_section_title(language.code, "2.2.decomposition"));
      const Json& areas = (*decomposition)["paragraphs"];
      // Paragraph 0 is the introduction and each plan entry gives one more. This needs a plan
      // whose entries all produce an area: the ten-entry case further down yields only eight, so a
      // request text leading to more than eight entries would break this equality.
      ASSERT_EQ(areas.size(), 1 + plan["service_decomposition"].size());
      // Starting at 1 skips the introduction and makes k the area number as well, so the paragraph
      // at index 3 must begin with "3) ".
      for (std::size_t k = 1; k < areas.size(); ++k) {
        const std::string paragraph = areas[k];
        EXPECT_TRUE(starts_with(paragraph, std::to_string(k) + ") ")) << paragraph;
        EXPECT_TRUE(ends_with(paragraph, ".") || ends_with(paragraph, "?") || ends_with(paragraph, "!")) << paragraph;
      }

      const Json& packages = plan["operational_work_packages"];
      for (const Json& package : packages) {
        const Json section = build_work_package_section_from_plan(package, language.code);
        EXPECT_EQ(section["title"], package["title"]);
        const Strings paragraphs = strings_of(section["paragraphs"]);
        // Five is the smallest section: objective, content heading, deliverable, schedule and
        // resources, with no bullets. The assertion also protects the n - 3 indexing below, which
        // would wrap around for a shorter list because the sizes are unsigned.
        ASSERT_GE(paragraphs.size(), 5u);
        // Only the label follows the offer language. The sentence after it keeps its Finnish frame
        // in English and Swedish offers too, and the deliverable line below does the same.
        EXPECT_TRUE(starts_with(paragraphs[0], language.labels[0] + ": Työpaketin tavoitteena on ")) << paragraphs[0];
        EXPECT_EQ(paragraphs[1], language.labels[1] + ":");
        const std::size_t n = paragraphs.size();
        // Bullets fill the space between the content heading and the last three fields. With n = 7
        // the loop visits 2 and 3; with n = 5 it visits nothing. Writing the bound as i + 3 < n
        // avoids a subtraction on unsigned values.
        for (std::size_t i = 2; i + 3 < n; ++i) EXPECT_TRUE(starts_with(paragraphs[i], "- ")) << paragraphs[i];
        EXPECT_TRUE(starts_with(paragraphs[n - 3], language.labels[2] + ": Työpaketin konkreettinen tuotos on "));
        EXPECT_EQ(paragraphs[n - 2], language.labels[3] + ": " + package["schedule"].get<std::string>());
        // Only the beginning is compared, because a coordination sentence can follow the
        // resources, as the test of the five labelled fields shows.
        EXPECT_TRUE(
            starts_with(paragraphs[n - 1], language.labels[4] + ": " + package["resources"].get<std::string>()));
      }

      const std::optional<Json> overview = build_work_package_overview_section_from_plan(plan, language.code, brief);
      ASSERT_TRUE(overview);
      EXPECT_EQ((*overview)["title"], standard_section_title(language.code, "2.4.work_packages"));
      const Strings sentences = strings_of((*overview)["paragraphs"]);
      // One sentence per package plus an introduction and a closing. The sentence for package k is
      // therefore at index k + 1.
      ASSERT_EQ(sentences.size(), packages.size() + 2);
      for (std::size_t k = 0; k < packages.size(); ++k) {
        const std::string& sentence = sentences[k + 1];
        EXPECT_TRUE(starts_with(sentence, packages[k]["title"].get<std::string>() + ": ")) << sentence;
        // Packages are numbered from 1 while k counts from 0, so k is the number of the package
        // before this one. At k = 2 the sentence describes package 3 and must refer to package 2.
        const std::string reference = language.package_word + std::to_string(k);
        if (k == 0) {
          // The first package builds on nothing.
          for (const char* phrase : {"Se rakentuu", "It builds on", "Det bygger pa"}) {
            EXPECT_FALSE(contains(sentence, phrase)) << sentence;
          }
        } else if (std::string(language.code) == "fi") {
          // Finnish puts the case ending ":n" on the reference and continues the sentence after
          // it, so the whole ending is compared. In English and Swedish the reference is the last
          // thing before the period.
          EXPECT_TRUE(ends_with(sentence, " Se rakentuu " + reference + ":n tuottaman perustan varaan.")) << sentence;
        } else {
          EXPECT_TRUE(ends_with(sentence, " " + reference + ".")) << sentence;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Decomposition chapter

TEST(ServiceDecompositionSection, WritesHeadingScopeAndResultPerArea) {
  // Follows one area through heading, scope and result. The title opens with the lead word
  // "Arvioidaan", so the heading is drawn from the description, and the single deliverable
  // supplies the result sentence.
  const Json brief = brief_with({{"deliverables", {"Raportti lain toimivuus ja vaikuttavuus -arviosta"}}});
  // The number 5 in the plan entry must not appear in the text: areas are numbered by their
  // position in the chapter, so the expected paragraph starts with "1)". The braces around the
  // inner Json make a one-element list, not an object.
  const Json plan = Json{{"service_decomposition",
                          {Json{{"number", 5},
                                {"title", "Arvioidaan lain toimivuutta"},
                                {"description", "Arvioidaan lain toimivuus ja vaikuttavuus kunnissa."}}}}};
  // The lead word is rewritten in Finnish, where "Arvioidaan" becomes "tarkastellaan". English and
  // Swedish keep it and put their own frame in front, so the Finnish source text remains visible
  // in those rows.
  struct Case {
    const char* language;
    const char* title;
    const char* intro;
    const char* paragraph;
  } cases[] = {
      {"fi", "2.2 Palvelun jäsennys", FI_DECOMPOSITION_INTRO,
       "1) Lain toimivuus ja vaikuttavuus. Tässä osa-alueessa tarkastellaan lain toimivuus ja vaikuttavuus kunnissa. "
       "Tilaaja saa tästä osa-alueesta raportti lain toimivuus ja vaikuttavuus -arviosta."},
      {"en", "2.2 Service structure", EN_DECOMPOSITION_INTRO,
       "1) Lain toimivuus ja vaikuttavuus. This service area focuses on making sure that arvioidaan lain toimivuus ja "
       "vaikuttavuus kunnissa. The client receives from this area raportti lain toimivuus ja vaikuttavuus -arviosta."},
      {"sv", "2.2 Tjanstens struktur", SV_DECOMPOSITION_INTRO,
       "1) Lain toimivuus ja vaikuttavuus. I detta delomrade ligger tyngdpunkten pa att arvioidaan lain toimivuus ja "
       "vaikuttavuus kunnissa. Som resultat av detta delomrade far bestallaren raportti lain toimivuus ja "
       "vaikuttavuus -arviosta."},
  };
  for (const auto& c : cases) {
    const std::optional<Json> section = build_service_decomposition_section_from_plan(brief, plan, c.language);
    ASSERT_TRUE(section) << c.language;
    // Compares the whole section, so an extra key or a third paragraph fails as well as a wrong
    // word. Two strings in braces form a list here, because the JSON library builds an object only
    // when every element is a pair that starts with a string.
    EXPECT_EQ(*section, (Json{{"title", c.title}, {"paragraphs", {c.intro, c.paragraph}}})) << c.language;
  }
}

TEST(ServiceDecompositionSection, AreasComeFromThePlanOrTheBrief) {
  // Two entries more than the chapter accepts. The titles are empty, so each heading has to come
  // from the description, and the number inside it shows which entries were kept: the first eight.
  Json ten = Json::array();
  for (int i = 1; i <= 10; ++i) {
    ten.push_back(Json{{"number", i}, {"title", ""}, {"description", "Osa-alue " + std::to_string(i) + " kuvataan"}});
  }
  struct Case {
    const char* name;
    Json brief;
    Json plan;
    std::optional<Strings> headings;  // the numbered first sentence of each area paragraph
  };
  // The plan takes precedence over the brief. In the second row the brief offers two scope items,
  // yet only the plan's one usable entry appears, numbered 1 although it is the third in the list.
  // The brief's items are used when the plan has no decomposition, and deliverables alone do not
  // create a chapter.
  const std::vector<Case> cases = {
      {"ten entries give eight areas", brief_with({}), Json{{"service_decomposition", ten}},
       Strings{"1) Osa-alue 1 kuvataan.", "2) Osa-alue 2 kuvataan.", "3) Osa-alue 3 kuvataan.",
               "4) Osa-alue 4 kuvataan.", "5) Osa-alue 5 kuvataan.", "6) Osa-alue 6 kuvataan.",
               "7) Osa-alue 7 kuvataan.", "8) Osa-alue 8 kuvataan."}},
      {"entries without text and non-records are skipped", brief_with({{"service_scope_items", plain_items(2)}}),
       Json{{"service_decomposition",
             {"teksti", Json{{"title", " "}, {"description", ""}},
              Json{{"title", "Oma otsikko"}, {"description", ""}}}}},
       Strings{"1) Oma otsikko."}},
      {"without a plan decomposition the brief's scope items", brief_with({{"service_scope_items", plain_items(2)}}),
       Json::object(), Strings{"1) Tehtäväalue numero 1 toteutetaan.", "2) Tehtäväalue numero 2 toteutetaan."}},
      {"no plan and no scope: no chapter", brief_with({{"deliverables", {"Raportti"}}}), Json::object(), std::nullopt},
      {"degenerate inputs", Json("x"), Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> section = build_service_decomposition_section_from_plan(c.brief, c.plan, "fi");
    // Both sides must agree on whether a chapter exists at all. After this check an empty section
    // means that none was expected, and the row is finished.
    ASSERT_EQ(section.has_value(), c.headings.has_value());
    if (!section) continue;
    const Strings paragraphs = strings_of((*section)["paragraphs"]);
    // Has to be an assertion, since the loop below indexes paragraphs by the number of expected
    // headings.
    ASSERT_EQ(paragraphs.size(), c.headings->size() + 1);
    EXPECT_EQ(paragraphs[0], FI_DECOMPOSITION_INTRO);
    for (std::size_t i = 0; i < c.headings->size(); ++i) {
      // The added space proves that the heading ends at its period and that the scope text
      // follows. Without it a heading that merely starts the same way could pass.
      EXPECT_TRUE(starts_with(paragraphs[i + 1], (*c.headings)[i] + " ")) << paragraphs[i + 1];
    }
  }
}

// A heading is either a fixed phrase chosen by words in the text or a shortened form of the title
// or description. Shortening removes lead words one after another, so "Hankkeessa arvioidaan
// tarkastellaan" disappears completely, and stops at a comma: "Palvelujen saatavuus, laatu ja
// kustannukset" becomes "Palvelujen saatavuus". With neither title nor description the heading is
// "Toteutuskokonaisuus".
TEST(CleanServiceAreaHeading, FixedHeadingsOrASummarisedTitle) {
  struct Case {
    const char* title;
    const char* description;
    const char* heading;
  } cases[] = {
      // A title that starts with a lead word yields to the description.
      {"Arvioidaan lain toimivuutta", "Lain toimivuus ja vaikuttavuus arvioidaan", "Lain toimivuus ja vaikuttavuus"},
      {"Avustus ja määrärahan käyttö", "", "Avustukset ja resurssit"},
      // All cues of a row are required.
      {"", "Avustusten käyttö kunnissa", "Avustusten käyttö kunnissa"},
      {"Skenaariopohjainen harjoitus", "", "Skenaariopohjainen testaus"},
      {"Väestömäärältään ja väestökehitykseltään erilaiset kunnat", "", "Kuntien vertailu"},
      {"Miten palvelut toimivat", "Miten asukkaat kokevat palvelut", "Asukkaat kokevat palvelut"},
      {"", "Hankkeessa arvioidaan tarkastellaan kuntien tilannetta", "Kuntien tilannetta"},
      {"", "Selvitetään palvelujen saatavuus, laatu ja kustannukset", "Palvelujen saatavuus"},
      {"  Asiakastyytyväisyys  ", "Muu kuvaus", "Asiakastyytyväisyys"},
      // A lead word must be followed by whitespace to be removed.
      {"Mitenkään ei toimi", "", "Mitenkään ei toimi"},
      {"", "", "Toteutuskokonaisuus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_service_area_heading(c.title, c.description), c.heading) << c.title << " / " << c.description;
  }
}

// In Finnish a known lead word selects a matching frame and is replaced by it; other text goes
// whole behind a general frame. The first letter of the inserted text is lowered but later
// capitals stay, as in "kuntien Vertailu". A period is added only where no end mark exists, so a
// question keeps its question mark. Text that is empty or consists of just a bullet mark gives an
// empty sentence, not a frame around nothing.
TEST(ServiceAreaScopeSentence, FramesTheAreaInTheOfferLanguage) {
  struct Case {
    const char* text;
    const char* language;
    const char* sentence;
  } cases[] = {
      {"Arvioidaan Varken tuen merkitystä.", "fi", "Tässä osa-alueessa tarkastellaan varken tuen merkitystä."},
      {"- • Miten kunnat ovat toteuttaneet lain?", "fi",
       "Tässä osa-alueessa keskeinen tarkastelukysymys on, miten kunnat ovat toteuttaneet lain?"},
      {"Hankkeessa arvioidaan tuen vaikutuksia", "fi", "Tässä osa-alueessa arvioidaan tuen vaikutuksia."},
      {"Selvitetään kustannukset", "fi", "Tässä osa-alueessa tarkastelun kohteena on kustannukset."},
      {"Perehdytään aineistoon", "fi", "Tässä osa-alueessa syvennytään aineistoon."},
      {"Kuntien Vertailu tehdään.", "fi", "Tässä osa-alueessa keskitytään siihen, että kuntien Vertailu tehdään."},
      {"Kuntien vertailu.", "en", "This service area focuses on making sure that kuntien vertailu."},
      // Finnish lead words have no English rewrite.
      {"Arvioidaan tuki", "en", "This service area focuses on making sure that arvioidaan tuki."},
      {"Kuntien vertailu", "sv", "I detta delomrade ligger tyngdpunkten pa att kuntien vertailu."},
      {"", "fi", ""},
      {" - ", "en", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_area_scope_sentence(c.text, c.language), c.sentence) << c.text << " " << c.language;
  }
}

// The result sentence is looked for in the brief first: a deliverable or goal that fits the area
// is quoted or, for some Finnish training material, replaced by a set sentence. If nothing fits,
// one of three fallbacks applies, for training, for analysis or for any other area.
TEST(ServiceAreaExpectedResultSentence, MatchesBriefResultsOrFallsBack) {
  // This brief serves two purposes. Its deliverables are candidates to be matched, and its
  // procurement object speaks of training material, which decides the fallback for areas that
  // match none of them.
  const Json materials_brief =
      brief_with({{"procurement_object", "Koulutusmateriaalien tuotanto yrityksille"},
                  {"deliverables",
                   {"Koulutusmateriaalien suunnittelu ja sisällön määrittely", "Valmis varautumisohje yrityksille",
                    "Hankinnan kohteena on kuntien tilanteen kuvaus"}}});
  // Both goals share "kuntien" and "tilanteesta" with item_goal, so word overlap cannot separate
  // them. The expected sentence quotes the second one because only that goal names a product, an
  // analysis.
  const Json goals_brief = brief_with(
      {{"client_goals", {"Parantaa kuntien tilanteesta saatavaa tietoa", "Tuottaa analyysi kuntien tilanteesta"}}});
  const Json item_material =
      Json{{"title", "Materiaalien suunnittelu"}, {"description", "Koulutusmateriaalien suunnittelu kohderyhmille"}};
  const Json item_guide = Json{{"title", "Ohje"}, {"description", "Varautumisohje yrityksille tuotetaan"}};
  // Has no word in common with the deliverables of the materials brief, so it reaches the fallback
  // while that brief still points to training.
  const Json item_unmatched = Json{{"title", "Aikataulu"}, {"description", "Aikataulu sovitaan"}};
  // Shares "kuntien tilanteen kuvaus" with the third deliverable. Without the exclusion of that
  // deliverable the sentence would quote it, so the fallback in the expected text shows that the
  // exclusion works.
  const Json item_excluded = Json{{"title", ""}, {"description", "Kuntien tilanteen kuvaus laaditaan"}};
  const Json item_goal = Json{{"title", ""}, {"description", "Kuntien tilanteesta tehdään kuvaus"}};
  // This item and the next are used without any candidates in the brief, so the choice of fallback
  // rests on their own words: a description of the current state leads to the analysis sentence,
  // cooperation to the intermediate one.
  const Json item_analysis = Json{{"title", "Nykytila"}, {"description", "Nykytila kuvataan"}};
  const Json item_other = Json{{"title", "Yhteistyö"}, {"description", "Yhteistyö sovitaan"}};
  const Json no_brief = brief_with({});

  struct Case {
    const char* name;
    Json item;
    Json brief;
    const char* language;
    const char* sentence;
  };
  // The rows for set sentences come in pairs: Finnish gives the set text, while English or Swedish
  // quotes the matched deliverable with a lowered first letter. The last rows pass null for the
  // brief, and one also for the item, and still expect a complete sentence.
  const std::vector<Case> cases = {
      {"material plan", item_material, materials_brief, "fi",
       "Osa-alueesta syntyy tilaajalle hyväksyttävä materiaalirunko ja selkeä sisällöllinen määrittely."},
      {"material plan in English", item_material, materials_brief, "en",
       "The client receives from this area koulutusmateriaalien suunnittelu ja sisällön määrittely."},
      {"guide", item_guide, materials_brief, "fi",
       "Osa-alueesta syntyy tilaajalle käyttöön soveltuva, testattu ja selkeästi jäsennetty materiaalikokonaisuus."},
      {"guide in Swedish", item_guide, materials_brief, "sv",
       "Som resultat av detta delomrade far bestallaren valmis varautumisohje yrityksille."},
      {"training procurement fallback", item_unmatched, materials_brief, "fi",
       "Osa-alueesta syntyy tilaajalle käyttöön soveltuva, testattu ja selkeästi jäsennetty kokonaisuus."},
      {"training procurement fallback in English", item_unmatched, materials_brief, "en",
       "This area produces a tested, clearly structured package that is ready for practical use."},
      {"training procurement fallback in Swedish", item_unmatched, materials_brief, "sv",
       "Detta delomrade ger bestallaren en testad och tydligt strukturerad helhet som ar redo att anvandas i "
       "praktiken."},
      // "Hankinnan kohteena on ..." describes the procurement, not a result; the procurement object still
      // speaks of training.
      {"excluded deliverable", item_excluded, materials_brief, "fi",
       "Osa-alueesta syntyy tilaajalle käyttöön soveltuva, testattu ja selkeästi jäsennetty kokonaisuus."},
      // Only goals that name a result are candidates.
      {"result-like goal", item_goal, goals_brief, "fi",
       "Tilaaja saa tästä osa-alueesta tuottaa analyysi kuntien tilanteesta."},
      {"analysis fallback", item_analysis, no_brief, "fi",
       "Osa-alueesta syntyy tilaajalle jäsennetty analyysi, jonka pohjalta voidaan tehdä perusteltuja "
       "johtopäätöksiä ja ratkaisuja."},
      {"analysis fallback in English", item_analysis, no_brief, "en",
       "This area produces a structured analysis that supports well-founded conclusions and decisions."},
      {"analysis fallback in Swedish", item_analysis, no_brief, "sv",
       "Detta delomrade ger bestallaren en strukturerad analys som gor det mojligt att dra valgrundade slutsatser och "
       "fatta beslut."},
      {"intermediate fallback", item_other, no_brief, "fi",
       "Osa-alueesta syntyy tilaajalle jäsennetty välitulos, joka tukee päätöksentekoa ja työn seuraavia vaiheita."},
      {"intermediate fallback in English", item_other, Json(), "en",
       "This area produces a structured intermediate output that supports decision-making and the next steps of the "
       "work."},
      {"intermediate fallback in Swedish", Json(), Json(), "sv",
       "Detta delomrade ger bestallaren ett strukturerat mellanresultat som stodjer beslutsfattandet och arbetets "
       "foljande steg."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_area_expected_result_sentence(c.item, c.brief, c.language, 1), c.sentence) << c.name;
  }
}

TEST(ServiceAreaExpectedResultSentence, SkipsOverlongAndOneWordCandidates) {
  // The start has 38 code points and each round adds 16, so the loop stops after 12 rounds at 230,
  // just past the limit of 220. Length is counted in code points, not bytes: each added piece
  // holds two letters "ä" that take two bytes in UTF-8.
  std::string long_deliverable = "Kuntien tilanteesta laaditaan raportti";
  while (code_point_count(long_deliverable) <= 220) long_deliverable += " ja lisää sanoja";
  const Json brief = brief_with({{"deliverables", {long_deliverable, "Kuntien-tilanteesta 2025"}}});
  // The description repeats "Kuntien tilanteesta" from the long deliverable, so that candidate
  // would match if its length did not rule it out. The expected fallback shows that neither
  // candidate was quoted.
  const Json item = Json{{"title", ""}, {"description", "Kuntien tilanteesta tehdään kuvaus"}};
  EXPECT_EQ(
      service_area_expected_result_sentence(item, brief, "fi", 1),
      "Osa-alueesta syntyy tilaajalle jäsennetty välitulos, joka tukee päätöksentekoa ja työn seuraavia vaiheita.");
}

// ---------------------------------------------------------------------------
// Work package sections

TEST(WorkPackageSection, WritesTheFiveLabelledFields) {
  // Each field is untidy in its own way: a double space in the title, spaces around the schedule,
  // a purpose that already ends in a period, a deliverable that does not, and bullets with and
  // without their own mark. The expected section collapses and trims the spaces, ends each
  // sentence with one period and adds "- " only to the unmarked bullet.
  const Json package = Json{{"title", "Työpaketti 2:  Kysely"},
                            {"purpose", "Kartoittaa kuntien tarpeet."},
                            {"scope_bullets", {"Kyselyn suunnittelu", "• Valmiiksi merkitty kohta", "* Tähti"}},
                            {"method_details", Json::array()},
                            {"deliverable", "Raportti kyselystä"},
                            {"schedule", " Huhtikuu 2026 "},
                            {"resources", "Päävastuullinen asiantuntija"}};
  // The three rows differ in their labels alone. The package text and the Finnish frames around it
  // are identical, so a change to those frames has to be made in all three rows.
  struct Case {
    const char* language;
    Strings paragraphs;
  } cases[] = {
      {"fi",
       {"Tavoite: Työpaketin tavoitteena on kartoittaa kuntien tarpeet.", "Sisältö:", "- Kyselyn suunnittelu",
        "• Valmiiksi merkitty kohta", "* Tähti", "Tuotos: Työpaketin konkreettinen tuotos on raportti kyselystä.",
        "Aikataulu: Huhtikuu 2026",
        "Resurssit: Päävastuullinen asiantuntija. Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja "
        "vastaa tilaajayhteistyöstä."}},
      {"en",
       {"Objective: Työpaketin tavoitteena on kartoittaa kuntien tarpeet.", "Content:", "- Kyselyn suunnittelu",
        "• Valmiiksi merkitty kohta", "* Tähti", "Deliverable: Työpaketin konkreettinen tuotos on raportti kyselystä.",
        "Schedule: Huhtikuu 2026",
        "Resources: Päävastuullinen asiantuntija. Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja "
        "vastaa tilaajayhteistyöstä."}},
      {"sv",
       {"Mal: Työpaketin tavoitteena on kartoittaa kuntien tarpeet.", "Innehall:", "- Kyselyn suunnittelu",
        "• Valmiiksi merkitty kohta", "* Tähti", "Leverans: Työpaketin konkreettinen tuotos on raportti kyselystä.",
        "Tidsplan: Huhtikuu 2026",
        "Resurser: Päävastuullinen asiantuntija. Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja "
        "vastaa tilaajayhteistyöstä."}},
  };
  for (const auto& c : cases) {
    const Json section = build_work_package_section_from_plan(package, c.language);
    EXPECT_EQ(section["title"], "Työpaketti 2: Kysely") << c.language;
    EXPECT_EQ(strings_of(section["paragraphs"]), c.paragraphs) << c.language;
  }
}

// A section keeps its five fields even when the package has nothing to say. Without bullets the
// dash stands on the content line itself, so the section has exactly five paragraphs; with bullets
// the label stands alone and the items follow.
TEST(WorkPackageSection, EmptyFieldsShowADash) {
  struct Case {
    const char* name;
    Json package;
    Strings paragraphs;
  };
  // A value that is not a record behaves like an empty one. In the last row one method detail
  // fills both the objective and the content, and resources given as "-" count as missing, so no
  // coordination sentence is added after the dash.
  const std::vector<Case> cases = {
      {"empty record", Json::object(), {"Tavoite: -", "Sisältö: -", "Tuotos: -", "Aikataulu: -", "Resurssit: -"}},
      {"not a record", Json("x"), {"Tavoite: -", "Sisältö: -", "Tuotos: -", "Aikataulu: -", "Resurssit: -"}},
      {"method details stand in for purpose and content",
       Json{{"method_details", {"Aineisto analysoidaan teemoittain."}}, {"resources", "-"}},
       {"Tavoite: Työpaketin tavoitteena on aineisto analysoidaan teemoittain.",
        "Sisältö:", "- Aineisto analysoidaan teemoittain.", "Tuotos: -", "Aikataulu: -", "Resurssit: -"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings_of(build_work_package_section_from_plan(c.package, "fi")["paragraphs"]), c.paragraphs) << c.name;
  }
}

// Both functions recognise chapters by title alone, without being told the language, so they must
// accept the wording of all three.
TEST(PlanSectionTitles, RecogniseDecompositionChaptersAndPackageNumbers) {
  // The chapter number 2.2 at the start is enough whatever follows it, and so is a known phrase
  // without a number. "12.2" must not count as "2.2". Letter case is ignored, also for "Ä".
  struct TitleCase {
    const char* title;
    bool decomposition;
  } titles[] = {
      {"2.2 Tjanstens struktur", true},
      {"2.2 Palvelun jäsennys", true},
      {"  2.2   Jotain muuta", true},
      {"Palvelun jäsennys ja rakenne", true},
      {"PALVELUN JÄSENNYS", true},
      {"Service decomposition", true},
      {"Tjanstens uppdelning", true},
      {"2.3 Menetelmät", false},
      {"12.2 Muu", false},
      {"", false},
  };
  for (const auto& c : titles) EXPECT_EQ(is_decomposition_section_title(c.title), c.decomposition) << c.title;

  // The title must open with a package word, then whitespace, then a number that stands on its
  // own, so "3a" and "Työpaketti3" give no number. A number too large for long long also gives
  // none instead of a wrapped value. The spelling without the Finnish vowels is accepted.
  struct NumberCase {
    const char* title;
    std::optional<long long> number;
  } numbers[] = {
      {"Work package 3: Analysis", 3},
      {"TYÖPAKETTI 3", 3},
      {"Tyopaketti 12: Raportointi", 12},
      {"arbetspaket 4: Analys", 4},
      {"  Työpaketti 2 ", 2},
      {"3. Työpaketti", std::nullopt},
      {"Työpaketti3", std::nullopt},
      {"Työpaketti 3a", std::nullopt},
      {"", std::nullopt},
      {"Työpaketti 99999999999999999999999", std::nullopt},
  };
  for (const auto& c : numbers) EXPECT_EQ(work_package_number_from_title(c.title), c.number) << c.title;
}

// ---------------------------------------------------------------------------
// Work package overview

TEST(WorkPackageOverview, GenericChainInEachLanguage) {
  // Four plain scope items lead to the ordinary chain of packages, in contrast to the church case
  // further down, which has its own text.
  const Json brief = brief_with({{"service_scope_items", plain_items(4)}});
  struct Case {
    const char* language;
    const char* intro;
    const char* closing;
    // Held as std::string because the sentence is joined from a literal and KICKOFF_PURPOSE_FOCUS,
    // and two character pointers cannot be added.
    std::string kickoff;
    std::string second_ending;
  } cases[] = {
      {"fi", FI_OVERVIEW_INTRO, FI_OVERVIEW_CLOSING,
       std::string("Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys: vaiheen tehtävänä on ") +
           KICKOFF_PURPOSE_FOCUS,
       " Se rakentuu Työpaketti 1:n tuottaman perustan varaan."},
      {"en", EN_OVERVIEW_INTRO, EN_OVERVIEW_CLOSING,
       std::string("Work package 1: Kick-off, scoping and implementation alignment: the phase focuses on ") +
           KICKOFF_PURPOSE_FOCUS,
       " It builds on the outputs of Work package 1."},
      {"sv", SV_OVERVIEW_INTRO, SV_OVERVIEW_CLOSING,
       std::string("Arbetspaket 1: Start, avgransning och precisering av genomforandet: fasen fokuserar på ") +
           KICKOFF_PURPOSE_FOCUS,
       " Det bygger pa resultaten fran Arbetspaket 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const Json plan = build_offer_plan(brief, Json::array(), c.language);
    const std::optional<Json> section = build_work_package_overview_section_from_plan(plan, c.language, brief);
    ASSERT_TRUE(section);
    const Strings paragraphs = strings_of((*section)["paragraphs"]);
    // Four packages between the introduction and the closing make six paragraphs. The assertion
    // comes before the fixed indexes 1 and 2 are used.
    ASSERT_EQ(paragraphs.size(), 6u);
    EXPECT_EQ(paragraphs.front(), c.intro);
    EXPECT_EQ(paragraphs.back(), c.closing);
    // Package 1 builds on nothing.
    EXPECT_EQ(paragraphs[1], c.kickoff);
    EXPECT_TRUE(ends_with(paragraphs[2], c.second_ending)) << paragraphs[2];
    // Leaving out the brief must change nothing here. It matters only when it selects the fixed
    // church text.
    EXPECT_EQ(build_work_package_overview_section_from_plan(plan, c.language), section);
  }
}

// Covers the ways a plan can lack packages: null, no such key, an empty list, and a list whose
// entries are not records. In each case the builders return no chapter at all, not an introduction
// and closing with nothing between them.
TEST(WorkPackageOverview, NoPackagesNoChapter) {
  for (const Json& plan : {Json(), Json::object(), Json{{"operational_work_packages", Json::array()}},
                           Json{{"operational_work_packages", {"teksti", 3}}}}) {
    EXPECT_FALSE(build_work_package_overview_section_from_plan(plan, "fi")) << plan.dump();
    EXPECT_FALSE(build_work_package_overview_section_from_plan(plan, "fi", brief_with({}))) << plan.dump();
    EXPECT_FALSE(build_orthodox_work_package_overview_section_from_plan(plan, "fi")) << plan.dump();
  }
}

// A package's own dependencies win over its position, and the first listed one is used: package 3
// names "Esiselvitys" first and refers to that, not to package 2. Without a list the previous
// package is taken. The stray text entry is skipped and does not count as a predecessor, so
// package 4 still refers to package 3.
TEST(WorkPackageOverview, DependenciesComeFromThePackageOrItsPredecessor) {
  const Json plan = Json{{"operational_work_packages",
                          {Json{{"title", "Työpaketti 1: Alku"}, {"purpose", "Käynnistää työ sovitusti."}},
                           Json{{"title", "Työpaketti 2: Keskivaihe"}, {"purpose", "Analysoida aineisto huolella."}},
                           Json{{"title", "Työpaketti 3: Loppu"},
                                {"purpose", "Raportoida tulokset tilaajalle."},
                                {"dependencies", {"Esiselvitys", "Työpaketti 2: Keskivaihe"}}},
                           "ei tietue", Json{{"title", "Työpaketti 4: Esittely"}, {"purpose", "Esitellä tulokset."}}}}};
  const std::optional<Json> section = build_work_package_overview_section_from_plan(plan, "fi");
  ASSERT_TRUE(section);
  // ElementsAre fixes the number and the order of the paragraphs together, which also proves that
  // the stray entry left no sentence behind.
  EXPECT_THAT(strings_of((*section)["paragraphs"]),
              ElementsAre(FI_OVERVIEW_INTRO, "Työpaketti 1: Alku: vaiheen tehtävänä on käynnistää työ sovitusti.",
                          "Työpaketti 2: Keskivaihe: vaiheen tehtävänä on analysoida aineisto huolella. Se rakentuu "
                          "Työpaketti 1:n tuottaman perustan varaan.",
                          "Työpaketti 3: Loppu: vaiheen tehtävänä on raportoida tulokset tilaajalle. Se rakentuu "
                          "Esiselvitys tuottaman perustan varaan.",
                          "Työpaketti 4: Esittely: vaiheen tehtävänä on esitellä tulokset. Se rakentuu Työpaketti 3:n "
                          "tuottaman perustan varaan.",
                          FI_OVERVIEW_CLOSING));
}

// Purpose, bullets and methods compete to be the one focus that a sentence states. Each row sets
// candidates against each other so that a single rule decides the winner.
TEST(ConciseOverviewPackageSentence, ChoosesTheBestFocus) {
  const std::string long_purpose =
      "Tässä vaiheessa kootaan yhteen kaikki aiemmin kerätyt aineistot ja havainnot sekä jäsennetään ne "
      "huolellisesti niin että tilaaja voi käyttää niitä päätöksenteossa myöhemmin laajasti ja tehokkaasti.";
  // Guards the row that depends on this length. If someone edits the text, the failure appears
  // here and not as a puzzling choice of focus.
  ASSERT_EQ(count_words(long_purpose), 25u);
  struct Case {
    const char* name;
    Json package;
    std::string reference;
    const char* sentence;
  };
  // The frame follows how the chosen focus begins, not the field it came from: a Finnish
  // infinitive such as "selvittää" gets "vaiheen tehtävänä on", a passive such as "Kootaan" gets
  // "vaiheessa keskeistä on, että", and other wording gets "vaiheen painopiste on". A package
  // without any focus leaves just its title and a period.
  const std::vector<Case> cases = {
      {"passive verb", Json{{"title", "T"}, {"purpose", "Kootaan havainnot yhteen."}}, "",
       "T: vaiheessa keskeistä on, että kootaan havainnot yhteen."},
      {"a 25-word purpose loses to a five-word bullet",
       Json{{"title", "T"},
            {"purpose", long_purpose},
            {"scope_bullets", {"Kuntien vertailuanalyysi eri alueilla tehdään"}}},
       "", "T: vaiheen painopiste on kuntien vertailuanalyysi eri alueilla tehdään."},
      {"colons everywhere: the first candidate",
       Json{{"title", "T"}, {"purpose", "Tavoite: selvittää asiat"}, {"scope_bullets", {"Osa: yksi kaksi kolme"}}}, "",
       "T: vaiheen painopiste on tavoite: selvittää asiat."},
      {"a colon candidate is passed over",
       Json{{"title", "T"}, {"purpose", "Tavoite: selvittää asiat"}, {"methods", {"Dokumenttianalyysi"}}}, "",
       "T: vaiheen painopiste on dokumenttianalyysi."},
      {"lead-ins come off the purpose",
       Json{{"title", "T"}, {"purpose", "Työpaketin tavoitteena on selvittää tilanne. Toinen lause tässä."}}, "",
       "T: vaiheen tehtävänä on selvittää tilanne."},
      {"procurement wording is never a focus",
       Json{{"title", "T"},
            {"purpose", "Hankinnan tavoite on selvittää asiat"},
            {"method_details", {"Aineisto analysoidaan teemoittain."}}},
       "", "T: vaiheen painopiste on aineisto analysoidaan teemoittain."},
      {"generic fragments are penalised",
       Json{{"title", "T"}, {"scope_bullets", {"Kysely", "Kyselyn toteutus kunnille"}}}, "",
       "T: vaiheen painopiste on kyselyn toteutus kunnille."},
      {"a lower-case initial breaks the tie",
       Json{{"title", "T"}, {"scope_bullets", {"Kyselyn toteutus kunnille", "haastattelujen toteutus kunnille"}}}, "",
       "T: vaiheen painopiste on haastattelujen toteutus kunnille."},
      {"method details stand in for a missing purpose",
       Json{{"title", "T"}, {"method_details", {"Haastattelut toteutetaan keväällä."}}}, "",
       "T: vaiheen painopiste on haastattelut toteutetaan keväällä."},
      {"with a dependency reference", Json{{"title", "T"}, {"purpose", "Kootaan havainnot."}}, "Työpaketti 4",
       "T: vaiheessa keskeistä on, että kootaan havainnot. Se rakentuu Työpaketti 4:n tuottaman perustan varaan."},
      {"nothing states a focus", Json{{"title", "Työpaketti 9: Tyhjä"}}, "", "Työpaketti 9: Tyhjä."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(concise_overview_package_sentence(c.package, "fi", c.reference), c.sentence) << c.name;
  }
}

TEST(ConciseOverviewPackageSentence, GenericFragmentsFollowTheLanguage) {
  // A one-word bullet (30) ties with a three-word method (10 + 20) and wins by position, unless the
  // offer language counts it as generic (30 - 25).
  const Json package =
      Json{{"title", "T"}, {"scope_bullets", {"Analysis"}}, {"methods", {"Dokumenttianalyysi ja vertailu"}}};
  // In English "Analysis" is generic and drops to 5, so the method wins with 30. The next two
  // calls use the same package in Finnish and Swedish, where the word keeps its 30 points and the
  // tie goes to the bullet.
  EXPECT_EQ(concise_overview_package_sentence(package, "en"),
            "T: the phase focuses on dokumenttianalyysi ja vertailu.");
  EXPECT_EQ(concise_overview_package_sentence(package, "fi"), "T: vaiheen painopiste on analysis.");
  EXPECT_EQ(concise_overview_package_sentence(package, "sv"), "T: fasen fokuserar på analysis.");
  // The mirror image of the package above: now the word is one that Finnish itself counts as
  // generic, so the Finnish offer passes it over in favour of the method.
  const Json finnish =
      Json{{"title", "T"}, {"scope_bullets", {"Analyysi"}}, {"methods", {"Dokumenttianalyysi ja vertailu"}}};
  EXPECT_EQ(concise_overview_package_sentence(finnish, "fi"),
            "T: vaiheen painopiste on dokumenttianalyysi ja vertailu.");
}

// A brief about assessing church administration replaces the generic overview with a fixed text
// for five packages. The test checks when that text is used, how it joins the plan's titles, and
// when the generic overview returns.
TEST(WorkPackageOverview, ChurchGovernanceCaseGetsTheFixedText) {
  const Json church =
      brief_with({{"procurement_object", "Arvioidaan kirkon keskushallinnon ja palvelukeskustoiminnan toimivuutta."},
                  {"client_goals", {"Selvittää taloushallinnon tehokkuus"}}});
  // The rest of the test depends on this brief being recognised. If it were not, the later
  // comparisons would be made against the generic text and fail for a less obvious reason.
  ASSERT_TRUE(is_orthodox_governance_assessment_case(church));
  struct Case {
    const char* language;
    const char* intro_start;
    const char* first_ending;
    const char* closing;
  } cases[] = {
      {"fi", "Olemme jäsentäneet toimeksiannon viiteen peräkkäiseen työpakettiin siten, että",
       " varmistaa rajauksen, analyysikehikon, aineistot ja kuulemisten rungon koko arvioinnille.",
       "Näin työ etenee selkeänä vaiheketjuna, jossa kukin työpaketti valmistaa seuraavan vaiheen työtä mutta "
       "varsinainen operatiivinen sisältö on kuvattu työpakettitaulukoissa."},
      {"en", "We have structured the assignment into five consecutive work packages so that",
       " establishes the scope, the analytical frame, the core materials and the hearing plan that guide the rest of "
       "the evaluation.",
       "This sequencing keeps the implementation controllable for the client while ensuring that the final "
       "recommendations are grounded in progressively deepening evidence."},
      {"sv", "Vi har strukturerat uppdraget i fem efterfoljande arbetspaket sa att",
       " faststaller avgransningen, analysramen, de centrala materialen och horandeplanen for det fortsatta arbetet.",
       "Denna fasindelning gor arbetet styrbart for bestallaren samtidigt som de slutliga rekommendationerna "
       "forankras i successivt fordjupad evidens."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const Json plan = build_offer_plan(church, Json::array(), c.language);
    const std::optional<Json> section = build_work_package_overview_section_from_plan(plan, c.language, church);
    ASSERT_TRUE(section);
    EXPECT_EQ((*section)["title"], standard_section_title(c.language, "2.4.work_packages"));
    const Strings paragraphs = strings_of((*section)["paragraphs"]);
    ASSERT_EQ(paragraphs.size(), 7u);
    EXPECT_TRUE(starts_with(paragraphs[0], c.intro_start)) << paragraphs[0];
    // The fixed sentences still take the package titles from the plan and add their ending
    // directly, without the colon of the generic form. A changed title therefore shows up in this
    // chapter too.
    EXPECT_EQ(paragraphs[1], plan["operational_work_packages"][0]["title"].get<std::string>() + c.first_ending);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(starts_with(paragraphs[i + 1], plan["operational_work_packages"][i]["title"].get<std::string>()));
    }
    EXPECT_EQ(paragraphs[6], c.closing);
    // The check covers the package titles as well, since they are part of these paragraphs. It
    // would not hold for the generic Swedish overview, whose frame contains "på".
    if (std::string(c.language) == "sv") {
      for (const std::string& paragraph : paragraphs) {
        EXPECT_FALSE(contains(paragraph, "å") || contains(paragraph, "ä") || contains(paragraph, "ö")) << paragraph;
      }
    }
    // Without the brief the generic chain is written.
    EXPECT_EQ((*build_work_package_overview_section_from_plan(plan, c.language))["paragraphs"].size(), 7u);
    // Five packages give seven paragraphs in either version, so the count above cannot tell them
    // apart. Comparing the whole sections shows that the text differs without the brief.
    EXPECT_NE(build_work_package_overview_section_from_plan(plan, c.language), section);
  }
  // With only four packages the generic overview is written instead of the fixed text.
  Json four = build_offer_plan(church, Json::array(), "fi");
  // Index 4 is the fifth and last package. The fixed builder then returns nothing, and the general
  // one falls back to its own text even though the brief still describes the church case: four
  // packages plus introduction and closing, six paragraphs.
  four["operational_work_packages"].erase(4);
  EXPECT_FALSE(build_orthodox_work_package_overview_section_from_plan(four, "fi"));
  const std::optional<Json> generic = build_work_package_overview_section_from_plan(four, "fi", church);
  ASSERT_TRUE(generic);
  EXPECT_EQ((*generic)["paragraphs"][0], FI_OVERVIEW_INTRO);
  EXPECT_EQ((*generic)["paragraphs"].size(), 6u);
}

// Tests the small text helpers behind the overview sentences directly, where the edge cases are
// easier to see than inside a finished chapter.
TEST(OverviewHelpers, PurposeFragmentsReferencesAndFoundationPhrases) {
  // Lead-ins are removed repeatedly, so two in a row both go, and only the first sentence is kept,
  // without its final dots. They belong to the offer language: the English lead-in stays in place
  // when the language is Finnish, and only the period is dropped.
  struct FragmentCase {
    const char* text;
    const char* language;
    const char* fragment;
  } fragments[] = {
      {"Työpaketin tavoitteena on Tavoitteena on selvittää asiat. Toinen.", "fi", "selvittää asiat"},
      {"Työpaketin tavoite on: koota aineisto...", "fi", "koota aineisto"},
      {"The work package aims to map the field.", "en", "map the field"},
      {"The objective of the work package is to chart needs", "en", "chart needs"},
      {"Arbetspaketets mål är att kartlägga behoven.", "sv", "kartlägga behoven"},
      {"The work package aims to map.", "fi", "The work package aims to map"},
      {"", "fi", ""},
  };
  for (const auto& c : fragments) {
    EXPECT_EQ(overview_purpose_fragment(c.text, c.language), c.fragment) << c.text;
  }

  // A package title in any of the three languages is reduced to its number and written with the
  // offer language's word, so "Work package 3: Analysis" becomes "Työpaketti 3" in a Finnish
  // offer. Any other title is returned whole with its spaces tidied.
  struct ReferenceCase {
    const char* title;
    const char* language;
    const char* reference;
  } references[] = {
      {"Työpaketti 2: Kysely", "fi", "Työpaketti 2"},
      {"Work package 3: Analysis", "fi", "Työpaketti 3"},
      {"ARBETSPAKET 4: Analys", "en", "Work package 4"},
      {"työpaketti 5", "sv", "Arbetspaket 5"},
      {"  Esiselvitys  ja  rajaus ", "fi", "Esiselvitys ja rajaus"},
      {"", "fi", ""},
  };
  for (const auto& c : references) {
    EXPECT_EQ(work_package_dependency_reference(c.title, c.language), c.reference) << c.title;
  }

  // The Finnish ending ":n" belongs to numbered package references only; a plain name such as
  // "Esiselvitys" is inserted unchanged. An empty reference gives an empty phrase, which is how
  // the first package ends up with no dependency sentence.
  struct PhraseCase {
    const char* reference;
    const char* language;
    const char* phrase;
  } phrases[] = {
      {"Työpaketti 1", "fi", "Se rakentuu Työpaketti 1:n tuottaman perustan varaan."},
      {"Esiselvitys", "fi", "Se rakentuu Esiselvitys tuottaman perustan varaan."},
      {"Work package 2", "en", "It builds on the outputs of Work package 2."},
      {"Arbetspaket 2", "sv", "Det bygger pa resultaten fran Arbetspaket 2."},
      {"", "fi", ""},
      {"", "en", ""},
  };
  for (const auto& c : phrases) {
    EXPECT_EQ(localized_dependency_foundation_phrase(c.reference, c.language), c.phrase) << c.reference;
  }
}

}  // namespace
}  // namespace tq
