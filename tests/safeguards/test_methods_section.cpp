/*
 * Checks the methods chapter built from a tender brief and an offer plan: which paragraphs it
 * gets, how they are numbered and where the plan's details land. Hand-made packages, or a plan
 * from build_offer_plan, go into build_methods_section_from_plan, and paragraphs_of and headers_of
 * read the result back. Paragraph 0 is the introduction and the numbered ones follow, so an index
 * used below equals the printed number. Brief and plan together decide between a general, a
 * materials and a church layout. The result is optional, so the tests assert that it holds a value
 * before they dereference it.
 */
#include "safeguards/methods_section.hpp"

#include "planning/offer_plan.hpp"
#include "safeguard_fixtures.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using test::church_brief;
using test::empty_brief;
using test::J;
using test::make_package;
using test::plan_with;
using test::study_brief;
using Strings = std::vector<std::string>;

// Returns copies, so the strings outlive the section they were read from.
Strings paragraphs_of(const Json& section) { return section["paragraphs"].get<Strings>(); }

// The header of each method paragraph ("1) Aineistopohjan muodostaminen").
Strings headers_of(const Json& section) {
  // Skips paragraph 0, the introduction, which has no number. The cut is at the first full stop:
  // "1) Aineistopohjan muodostaminen. Työ käynnistyy" gives "1) Aineistopohjan muodostaminen".
  // This works because numbers are written "1)" and not "1."; a paragraph without a full stop
  // would come back whole.
  Strings headers;
  const Strings paragraphs = paragraphs_of(section);
  for (std::size_t i = 1; i < paragraphs.size(); ++i)
    headers.push_back(paragraphs[i].substr(0, paragraphs[i].find('.')));
  return headers;
}

// These three packages carry one detail each, for the evidence, comparison and synthesis
// paragraphs of the general layout. None of them calls up the hearing or the iteration paragraph,
// so a test can add one detail and see what that detail alone changes.
const Json EVIDENCE = make_package("Työpaketti 1: Aineisto", {"Dokumenttiaineisto kootaan yhteen."});
const Json COMPARISON = make_package("Työpaketti 2: Vertailu", {"Vaihtoehdot vertaillaan keskenään."});
const Json REPORTING = make_package("Työpaketti 3: Raportointi", {"Loppuraportti laaditaan."});

// An empty optional, not an empty section, is the answer when the plan offers nothing to build on.
TEST(MethodsSection, NothingToBuildOn) {
  // A plan without packages and a null plan are treated alike, even though the study brief itself
  // has content.
  EXPECT_FALSE(build_methods_section_from_plan(study_brief(), plan_with({}), "fi"));
  EXPECT_FALSE(build_methods_section_from_plan(study_brief(), Json(), "fi"));
  // A service item counts once its title or description has visible text. Here the title is a
  // single space and the other entry, 3, is not a record, so nothing usable remains.
  EXPECT_FALSE(build_methods_section_from_plan(
      study_brief(), plan_with({}, J(R"([{"number": 1, "title": " ", "description": ""}, 3])")), "fi"));
  // Service items alone are enough.
  EXPECT_TRUE(build_methods_section_from_plan(
      study_brief(), plan_with({}, J(R"([{"number": 1, "title": "Kartoitus", "description": ""}])")), "fi"));
}

// The hearing and iteration paragraphs are optional, and the numbers close up around them.
// Iteration is 3) without a hearing paragraph and 4) with one, and the synthesis moves from 3) to
// 4) or 5). The brief is empty, so the plan alone decides.
TEST(MethodsSection, GeneralVariantNumbering) {
  struct Case {
    const char* name;
    Json plan;
    Strings headers;
  };
  // The stakeholder interview detail brings in the hearing paragraph as 2) and pushes the
  // comparison to 3).
  const Json with_hearing =
      make_package("Työpaketti 1: Aineisto", {"Dokumenttiaineisto kootaan yhteen.", "Sidosryhmät haastatellaan."});
  // The pilot testing detail brings in the iteration paragraph, which goes just before the
  // synthesis.
  const Json with_iteration =
      make_package("Työpaketti 3: Raportointi", {"Loppuraportti laaditaan.", "Mallia testataan pilotissa."});
  // The hearing question and the testing question polish into the same sentence.
  const Json twin_questions =
      make_package("Työpaketti 2: Vertailu",
                   {"Vaihtoehdot vertaillaan keskenään.", "Miten kohderyhmät ja asukasryhmät kokevat palvelun?",
                    "Miten asukasryhmät kokevat palautteen testaus?"});
  // In the last case the hearing paragraph takes the shared sentence first. Nothing is then left
  // for an iteration paragraph, so it is left out and the synthesis becomes 4) instead of 5).
  const std::vector<Case> cases = {
      {"no hearing, no iteration",
       plan_with({EVIDENCE, COMPARISON, REPORTING}),
       {"1) Aineistopohjan muodostaminen", "2) Arviointi, vertailu ja vaihtoehtojen muodostaminen",
        "3) Synteesi, suositukset ja raportointi"}},
      {"iteration without hearing",
       plan_with({EVIDENCE, COMPARISON, with_iteration}),
       {"1) Aineistopohjan muodostaminen", "2) Arviointi, vertailu ja vaihtoehtojen muodostaminen",
        "3) Iterointi, testaus ja viimeistely", "4) Synteesi, suositukset ja raportointi"}},
      {"all six",
       plan_with({with_hearing, COMPARISON, with_iteration}),
       {"1) Aineistopohjan muodostaminen", "2) Täydentävä tiedonkeruu ja käyttäjänäkökulma",
        "3) Arviointi, vertailu ja vaihtoehtojen muodostaminen", "4) Iterointi, testaus ja viimeistely",
        "5) Synteesi, suositukset ja raportointi"}},
      {"iteration details that repeat hearing details",
       plan_with({EVIDENCE, twin_questions, REPORTING}),
       {"1) Aineistopohjan muodostaminen", "2) Täydentävä tiedonkeruu ja käyttäjänäkökulma",
        "3) Arviointi, vertailu ja vaihtoehtojen muodostaminen", "4) Synteesi, suositukset ja raportointi"}},
  };
  for (const Case& c : cases) {
    const auto section = build_methods_section_from_plan(empty_brief(), c.plan, "fi");
    ASSERT_TRUE(section) << c.name;
    EXPECT_EQ((*section)["title"], "2.3 Menetelmät") << c.name;
    EXPECT_TRUE(starts_with(paragraphs_of(*section)[0], "Tässä luvussa kuvaamme, miten toimeksianto")) << c.name;
    // Comparing the whole list checks the number of paragraphs and their order as well as the
    // wording.
    EXPECT_EQ(headers_of(*section), c.headers) << c.name;
  }
}

// A method paragraph is its header, then fixed sentences, then the plan details that match it.
// With an empty brief no other sentence comes in between.
TEST(MethodsSection, ParagraphCompositionAndDetailsGoWhereTheyMatch) {
  const auto section =
      build_methods_section_from_plan(empty_brief(), plan_with({EVIDENCE, COMPARISON, REPORTING}), "fi");
  ASSERT_TRUE(section);
  const Strings paragraphs = paragraphs_of(*section);
  // The introduction and three numbered paragraphs. Stopping here on a wrong size keeps the
  // indexes below within the vector.
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_EQ(paragraphs[1],
            "1) Aineistopohjan muodostaminen. Työ käynnistyy kokoamalla toimeksiannon kannalta keskeinen dokumentti- "
            "ja tausta-aineisto yhteiseen analyysikehikkoon. Samalla aineisto luokitellaan arviointikysymyksittäin "
            "niin, että myöhemmässä analyysissa voidaan erottaa toisistaan nykytila, tavoitteet, toteutusratkaisut ja "
            "havaitut vaikutukset. Dokumenttiaineisto kootaan yhteen.");
  // Joining the end of the last fixed sentence to the detail shows that nothing stands between
  // them and that no second detail follows.
  EXPECT_TRUE(ends_with(paragraphs[2], "johtopäätösten kannalta. Vaihtoehdot vertaillaan keskenään."));
  EXPECT_TRUE(ends_with(paragraphs[3], "tuloksista seuraa. Loppuraportti laaditaan."));
}

TEST(MethodsSection, AssessmentSignalsAndPruning) {
  Json brief = empty_brief();
  // This sentence does two things. Its words switch on the assessment wording, which the same plan
  // does not get with an empty brief, and the sentence itself returns as a detail of paragraph 1),
  // lower-cased after the lead-in "Tässä vaiheessa tehdään".
  brief["background"] = "Arviointi kattaa jokaisen hakemus- ja päätösaineiston.";
  const auto section = build_methods_section_from_plan(brief, plan_with({EVIDENCE, COMPARISON, REPORTING}), "fi");
  ASSERT_TRUE(section);
  const std::string evidence = paragraphs_of(*section)[1];
  // The tail compared below also sets the order: the assessment addition, the signal sentence, the
  // detail from the brief, and last the detail from the plan.
  const std::string addition =
      "Aineistot jäsennetään arviointikysymyksittäin niin, että lain tavoitteet, toimeenpanon ratkaisut, "
      "resurssikehitys ja toteutuneet vaikutukset voidaan erottaa toisistaan analyysissa.";
  const std::string sentence5 =
      "Arviointi nojaa ajallisesti vertailukelpoiseen raportointi-, hakemus- ja päätösaineistoon, jotta "
      "toimeenpanoa voidaan tarkastella koko arvioitavalta jaksolta eikä vain yksittäisen vuoden havaintojen "
      "kautta.";
  // Sentence 1 was put in front as well, but sentence 5 claimed the same keyword group first.
  EXPECT_TRUE(ends_with(evidence, addition + " " + sentence5 +
                                      " Tässä vaiheessa tehdään arviointi kattaa jokaisen hakemus- ja "
                                      "päätösaineiston. Dokumenttiaineisto kootaan yhteen."))
      << evidence;
  // Searches the whole paragraph, since the check above reads just its tail and would miss a
  // sentence left further forward.
  EXPECT_FALSE(contains(evidence, "Evidenssipohjaan sisällytetään"));
  // Every assessed paragraph carries its addition; the reporting one too.
  EXPECT_TRUE(contains(paragraphs_of(*section)[3], "Johtopäätökset johdetaan suoraan analyysista"));
}

// Here the brief, not the plan, selects the layout: it asks for training materials, and the
// numbered paragraphs become the five steps of producing them.
TEST(MethodsSection, MaterialsVariant) {
  Json brief = empty_brief();
  // The last sentence holds words that belong to the assessment wording on purpose. The materials
  // layout has to win and leave the assessment sentences out.
  brief["procurement_object"] =
      "Hankinnassa tuotetaan koulutusmateriaalit ja varautumisohje, joiden testaus tehdään harjoituksissa. "
      "Arviointi ja hakemus mainitaan.";
  brief["deliverables"] = J(R"(["Koulutusmateriaalit tuotetaan sähköisessä muodossa"])");
  // Each package detail is caught by one material search only; the earlier method
  // searches (evidence, hearing, comparison, iteration, reporting) run first in both
  // variants and would use up any detail they match.
  const Json plan =
      plan_with({make_package("Työpaketti 1: Lähtötiedot", {"Käyttäjien tarve kartoitetaan.", "Opas laaditaan."}),
                 make_package("Työpaketti 2: Tuotanto",
                              {"Oppaat tuotetaan painettuina.", "Materiaalit testataan harjoituksessa."}),
                 REPORTING});
  for (const char* language : {"fi", "en"}) {
    const auto section = build_methods_section_from_plan(brief, plan, language);
    ASSERT_TRUE(section);
    const Strings paragraphs = paragraphs_of(*section);
    ASSERT_EQ(paragraphs.size(), 6u) << language;
    // Joined into one string so that an unwanted sentence is found in whichever paragraph it turns
    // up.
    std::string all;
    for (const std::string& paragraph : paragraphs) all += paragraph;
    // These three openings come from the assessment wording. They are searched for in both
    // languages because an English section can carry Finnish signal sentences, as the study brief
    // test further down shows.
    EXPECT_FALSE(contains(all, "Arviointi nojaa")) << language;
    EXPECT_FALSE(contains(all, "Aineistot jäsennetään")) << language;
    EXPECT_FALSE(contains(all, "The material is organised")) << language;
    // The loop variable is a character pointer. Wrapping it in a string makes == compare the text
    // and not the addresses.
    if (std::string(language) == "fi") {
      EXPECT_TRUE(starts_with(paragraphs[0], "Tässä luvussa kuvaamme, miten materiaalikokonaisuus"));
      EXPECT_EQ(headers_of(*section), (Strings{"1) Lähtöaineiston ja käyttäjätarpeiden kokoaminen",
                                               "2) Sisältörakenteen ja materiaalilogiiikan suunnittelu",
                                               "3) Materiaalien tuotanto", "4) Skenaariopohjainen testaus ja iterointi",
                                               "5) Viimeistely, luovutus ja käyttöönoton tuki"}));
      // 1) materials input then planning material; 2) planning material again.
      EXPECT_TRUE(ends_with(paragraphs[1], "eikä yleisiin oletuksiin. Käyttäjien tarve kartoitetaan. Opas laaditaan."))
          << paragraphs[1];
      // The same detail also closes paragraph 1), so being placed there does not use it up for
      // paragraph 2).
      EXPECT_TRUE(ends_with(paragraphs[2], "käytännön toimintaan. Opas laaditaan.")) << paragraphs[2];
      EXPECT_TRUE(starts_with(paragraphs[3], "3) Materiaalien tuotanto. Seuraavaksi aineistosta rakennetaan"));
      EXPECT_TRUE(ends_with(paragraphs[3], "Oppaat tuotetaan painettuina.")) << paragraphs[3];
      // The deliverable comes from the brief and stands before the plan's detail. It was given
      // without a full stop and gets one here, so the two read as separate sentences.
      EXPECT_TRUE(ends_with(
          paragraphs[4], "Koulutusmateriaalit tuotetaan sähköisessä muodossa. Materiaalit testataan harjoituksessa."))
          << paragraphs[4];
      EXPECT_TRUE(ends_with(paragraphs[5], "Loppuraportti laaditaan.")) << paragraphs[5];
    } else {
      EXPECT_EQ(headers_of(*section)[0], "1) Building the source material and user needs picture");
      EXPECT_EQ(headers_of(*section).back(), "5) Final refinement, handover and implementation support");
    }
  }
  // Without iteration details the final paragraph is 4).
  const Json no_testing = plan_with({make_package("Työpaketti 1: Lähtötiedot", {"Opas laaditaan."}), REPORTING});
  // The deliverables are emptied because one of them landed in the testing paragraph above. The
  // brief's object still mentions testing, yet that alone does not bring the paragraph back, so
  // the last number drops from 5) to 4).
  Json plain = brief;
  plain["deliverables"] = Json::array();
  const auto section = build_methods_section_from_plan(plain, no_testing, "fi");
  ASSERT_TRUE(section);
  EXPECT_EQ(headers_of(*section).back(), "4) Viimeistely, luovutus ja käyttöönoton tuki");
}

TEST(MethodsSection, ChurchGovernanceCase) {
  const Json brief = church_brief();
  // The plan is built once, in Finnish, and used for all three languages below. The section's
  // wording must therefore follow the language argument and not the plan.
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  // The church layout depends on five packages; the end of this test shows what four give.
  ASSERT_EQ(plan["operational_work_packages"].size(), 5u);
  struct Case {
    const char* language;
    const char* title;
    // One opening for each paragraph, the introduction included. The loop below reads six entries,
    // so a new case needs exactly that many.
    Strings openings;
    const char* assembly;
  };
  const std::vector<Case> cases = {
      {"fi",
       "2.3 Menetelmät",
       {"Toteutamme toimeksiannon menetelmäohjattuna arviointina,", "1) Dokumentti- ja päätösaineiston analyysi.",
        "2) Kuulemiset ja käyttäjänäkökulman kokoaminen.", "3) Taloudellinen ja toiminnallinen arviointi.",
        "4) Vaihtoehtojen muodostaminen ja vertailu.", "5) Johtopäätösten ja suositusten kokoaminen."},
       "kirkolliskokous"},
      {"en",
       "2.3 Methods",
       {"We implement the assignment as a method-driven evaluation", "1) Document-based current-state analysis.",
        "2) Hearings and user-perspective evidence.", "3) Financial and operational assessment.",
        "4) Formulation and comparison of alternative operating models.",
        "5) Synthesis, recommendations and reporting."},
       "Church Assembly"},
      {"sv",
       "2.3 Metoder",
       {"Vi genomfor uppdraget som en metoddriven utvardering", "1) Dokumentbaserad nulagesanalys.",
        "2) Horanden och anvandarperspektiv.", "3) Ekonomisk och verksamhetsmassig bedomning.",
        "4) Utformning och jamforelse av alternativa verksamhetsmodeller.",
        "5) Syntes, rekommendationer och rapportering."},
       "Kyrkomotets"},
  };
  for (const Case& c : cases) {
    const auto section = build_methods_section_from_plan(brief, plan, c.language);
    ASSERT_TRUE(section) << c.language;
    EXPECT_EQ((*section)["title"], c.title);
    const Strings paragraphs = paragraphs_of(*section);
    // Guards the loop below, which indexes six paragraphs without looking at the size.
    ASSERT_EQ(paragraphs.size(), 6u) << c.language;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(starts_with(paragraphs[i], c.openings[i])) << paragraphs[i];
    EXPECT_TRUE(contains(paragraphs[5], c.assembly)) << c.language;
    // The Swedish text is written without å, ä and ö. This also catches a Finnish detail copied in
    // from the plan, if it contains ä or ö.
    if (std::string(c.language) == "sv") {
      for (const std::string& paragraph : paragraphs) {
        EXPECT_FALSE(contains(paragraph, "å") || contains(paragraph, "ä") || contains(paragraph, "ö")) << paragraph;
      }
    }
  }
  // With four packages the church case gets the general section.
  const Json four = plan_with({EVIDENCE, COMPARISON, REPORTING, make_package("Työpaketti 4: Loppu", {})});
  // The church builder gives nothing for four packages, and the general entry point then falls
  // back to the general layout instead of returning nothing too.
  EXPECT_FALSE(build_orthodox_methods_section_from_plan(brief, four, "fi"));
  const auto general = build_methods_section_from_plan(brief, four, "fi");
  ASSERT_TRUE(general);
  EXPECT_TRUE(starts_with(paragraphs_of(*general)[0], "Tässä luvussa kuvaamme"));
}

TEST(MethodsSection, EnglishOfferForAFinnishTenderAndDeterminism) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "en");
  const auto first = build_methods_section_from_plan(brief, plan, "en");
  const auto second = build_methods_section_from_plan(brief, plan, "en");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Compares the complete sections, title and paragraphs, from two runs on the same input.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*first)["title"], "2.3 Methods");
  const Strings paragraphs = paragraphs_of(*first);
  EXPECT_TRUE(starts_with(paragraphs[0], "We describe in this section"));
  EXPECT_TRUE(starts_with(paragraphs[1], "1) Building the evidence base. The work begins"));
  // The introduction takes index 0, so the last number is the size less one: six paragraphs would
  // end with 5). Counting this way leaves the test independent of which optional paragraphs the
  // study brief brings in.
  EXPECT_TRUE(starts_with(paragraphs.back(),
                          std::to_string(paragraphs.size() - 1) + ") Synthesis, recommendations and reporting."));
  // Assessment mode ("vaikuttavu", "vertailu"): the Finnish signal sentences and English additions.
  EXPECT_TRUE(contains(paragraphs[1], "The material is organised against the evaluation questions"));
  EXPECT_TRUE(contains(paragraphs[2], "Kuulemisissa hyödynnetään kuntien lisäksi"));
  // Fragments get the English lead-in; the tender's words stay Finnish.
  EXPECT_TRUE(
      contains(paragraphs[2], "This phase includes kuntien ja sidosryhmien haastattelut rahoituksen käytännöistä."));
}

// Values of the wrong type must be passed over without an exception, and a section must still come
// out. Four briefs, two plans and four languages make 32 builds.
TEST(MethodsSection, HostileInputDoesNotThrow) {
  const Json briefs[] = {Json(), J("[1, 2]"), J("\"x\""),
                         J(R"({"background": ["a"], "source_map": [null, {"text": 5, "category": 3}],
                               "service_scope_items": {"x": "Haastattelut"}})")};
  // The first plan's single package has a null title and no text among its details, yet it is
  // enough to build on. The second plan's packages are not a list, so its service item has to
  // carry the section.
  const Json plans[] = {J(R"({"operational_work_packages": [{"title": null, "method_details": [[1], {"a": 2}]}]})"),
                        J(R"({"operational_work_packages": {"a": 1},
                              "service_decomposition": [{"title": "Kartoitus", "description": 7}]})")};
  for (const Json& brief : briefs) {
    for (const Json& plan : plans) {
      for (const char* language : {"fi", "en", "sv", "de"}) {
        // Declared outside the macro because EXPECT_NO_THROW runs its statement in a block of its
        // own. After an exception it would stay empty and the next check would fail as well.
        std::optional<Json> section;
        EXPECT_NO_THROW(section = build_methods_section_from_plan(brief, plan, language));
        EXPECT_TRUE(section);
      }
    }
  }
}

}  // namespace
}  // namespace tq
