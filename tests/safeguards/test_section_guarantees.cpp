/*
 * Checks the functions that repair a drafted offer: they put in chapters built from the plan, take
 * tendering-process text out of guarded sections and drop Finnish sentences left in an offer in
 * another language. The ensure functions take a draft and return a new one with one kind of
 * chapter in place. The sanitiser combines both jobs and returns the repaired draft with notes on
 * what it removed, and the contamination report is then run on its result to confirm that nothing
 * is left. Drafts are written by hand, while plans come from build_offer_plan or make_package.
 */
#include "safeguards/section_guarantees.hpp"

#include "planning/offer_plan.hpp"
#include "planning/plan_sections.hpp"
#include "safeguard_fixtures.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using test::empty_brief;
using test::J;
using test::make_package;
using test::plan_with;
using test::study_brief;
using Strings = std::vector<std::string>;

Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}};
}

// Reads a text title from each entry, so it suits repaired results, which hold records only, and
// not drafts with entries such as 7 or "x".
Strings titles_of(const Json& payload) {
  Strings titles;
  for (const Json& s : payload["sections"]) titles.push_back(s["title"].get<std::string>());
  return titles;
}

// Returns the first record with exactly this title, or null if there is none, and skips entries
// that are not records. The pointer leads into the payload, so it is valid only while that payload
// lives unchanged.
const Json* find_section(const Json& payload, const std::string& title) {
  for (const Json& s : payload["sections"]) {
    if (s.is_object() && s["title"] == title) return &s;
  }
  return nullptr;
}

TEST(SectionTitles, MethodsAndOverviewPredicates) {
  struct Case {
    const char* title;
    bool methods;
    bool overview;
  };
  // Titles match by words or by a leading chapter number, whatever the letter case and extra
  // spaces. "12.3 Liite" contains "2.3" but does not start with it, so it must not count as a
  // methods title.
  const Case cases[] = {
      {"2.3 Menetelmät", true, false},
      {"  2.3   Methods ", true, false},
      {"Toteutustapa ja menetelmät", true, false},
      {"Metoder", true, false},
      {"Toteutusmalli", true, false},
      {"2.4 Work package overview", false, true},
      {"2.4 Oversikt over arbetspaket", false, true},
      {"Työpakettien kokonaisuus", false, true},
      {"The WORK PACKAGE CHAIN", false, true},
      {"Arbetspaketshelhet", false, true},
      {"4. Aikataulu", false, false},
      {"12.3 Liite", false, false},
      {"", false, false},
  };
  // Both predicates run on each title, which also shows that no title here is claimed by both.
  for (const Case& c : cases) {
    EXPECT_EQ(is_methods_section_title(c.title), c.methods) << c.title;
    EXPECT_EQ(is_work_package_overview_title(c.title), c.overview) << c.title;
  }
}

TEST(ContaminationReport, OnlyGuardedSectionsAreExamined) {
  // The same tendering sentence stands in the methods section and in the schedule. Just the first
  // is reported, so the section's title decides whether its text is examined.
  const Json payload =
      Json{{"sections", Json::array({section("2.3 Menetelmät", {"Tarjoukset jätetään Hilmassa 12.3.2026 mennessä.",
                                                                "Haastattelemme kuntia."}),
                                     section("4. Aikataulu", {"Tarjoukset jätetään Hilmassa 12.3.2026 mennessä."}),
                                     section("Työpaketti 2: Tiedonkeruu",
                                             {"Tavoite: Kerätä tietoa.", "Tarjousten  avaaminen tapahtuu Cloudiassa.",
                                              "Sisältö: Kysely.", "Resurssit: Analyytikko."}),
                                     "not a record", section("2.1 Tausta", {"Hankintapäätös tehdään toukokuussa."})})}};
  // The report lists offending paragraphs and leaves out their neighbours. Spaces are normalised
  // on the way: "Tarjousten  avaaminen", with two spaces, is reported with one. The section count
  // of 2 includes the work package, which is counted again by itself as 1.
  const Json report = procurement_process_contamination_report(payload);
  EXPECT_EQ(report, J(R"({"section_count": 2, "work_package_count": 1,
      "sections": [{"title": "2.3 Menetelmät", "paragraphs": ["Tarjoukset jätetään Hilmassa 12.3.2026 mennessä."]},
                   {"title": "Työpaketti 2: Tiedonkeruu", "paragraphs": ["Tarjousten avaaminen tapahtuu Cloudiassa."]}],
      "work_packages": ["Työpaketti 2: Tiedonkeruu"],
      "paragraphs": ["Tarjoukset jätetään Hilmassa 12.3.2026 mennessä.", "Tarjousten avaaminen tapahtuu Cloudiassa."]})"));
  // With no usable section list the report still has all its keys, with zeros and empty lists, so
  // a reader need not test for them.
  const Json clean = procurement_process_contamination_report(J(R"({"sections": "x"})"));
  EXPECT_EQ(clean, J(R"({"section_count": 0, "work_package_count": 0, "sections": [], "work_packages": [],
                         "paragraphs": []})"));
  EXPECT_EQ(procurement_process_contamination_report(Json()), clean);
}

TEST(EnsureMethods, ReplaceFirstOrAppendOrLeaveAlone) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  // Two titles carry the number 2.3 and the last entry is not a record, which covers the choice of
  // section and the handling of stray entries together.
  const Json two = Json{{"title", "T"},
                        {"sections", Json::array({section("1. Yhteenveto", {"A"}), section("2.3 Oma", {"B"}),
                                                  section("2.3 Toinen", {"C"}), 7})}};
  const Json replaced = ensure_methods_section(two, brief, plan, "fi");
  // The first match is replaced at its own position on the strength of its number, since "Oma"
  // says nothing about methods. The second 2.3 stays, and the stray 7 is gone from the result.
  EXPECT_EQ(titles_of(replaced), (Strings{"1. Yhteenveto", "2.3 Menetelmät", "2.3 Toinen"}));
  EXPECT_TRUE(starts_with(replaced["sections"][1]["paragraphs"][0].get<std::string>(), "Tässä luvussa kuvaamme"));
  EXPECT_EQ(two["sections"][1]["title"], "2.3 Oma");  // the input stays as it was

  // Without a matching title the built chapter goes to the end of the list.
  const Json none = Json{{"sections", Json::array({section("1. Yhteenveto", {"A"})})}};
  EXPECT_EQ(titles_of(ensure_methods_section(none, brief, plan, "en")), (Strings{"1. Yhteenveto", "2.3 Methods"}));

  // No plan to build on: the draft comes back untouched, non-records included.
  EXPECT_EQ(ensure_methods_section(two, brief, plan_with({}), "fi"), two);
}

TEST(EnsureOverviewAndDecomposition, ReplaceByNumber) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  // These titles have none of the words that name the chapters, so the numbers 2.2 and 2.4 must be
  // enough to find them.
  const Json draft =
      Json{{"sections", Json::array({section("2.2 Mallin oma", {"x"}), section("2.4 Mallin oma", {"y"})})}};
  Json result = ensure_service_decomposition_section(draft, brief, plan, "fi");
  // Takes the result of the call before, so both chapters must end up in one draft. The argument
  // order differs between the two functions: here the brief comes last.
  result = ensure_work_package_overview_section(result, plan, "fi", brief);
  EXPECT_EQ(titles_of(result), (Strings{"2.2 Palvelun jäsennys", "2.4 Työpakettien kokonaisuus"}));
  // A plan without packages gives no overview, and the draft comes back as it was.
  EXPECT_EQ(ensure_work_package_overview_section(draft, Json::object(), "fi"), draft);
}

TEST(EnsureWorkPackages, KeepCompleteReplaceIncompleteAppendMissing) {
  // The third package has no number in its title, so it cannot be matched to a section of the
  // draft by number.
  const Json plan = plan_with({make_package("Työpaketti 1: Käynnistys", {"Aloitus"}),
                               make_package("Työpaketti 2: Analyysi", {"Analyysi tehdään"}),
                               make_package("Analyysi ja raportointi", {"Raportti"}),
                               make_package("Työpaketti 3: Raportointi", {"Raportti"})});
  // Five labels on six lines: "Sisältö:" is empty on its own line and gets its content from the
  // bullet below it. A check that looked at single lines would wrongly call this package
  // incomplete.
  const Strings complete = {
      "Tavoite: Analysoida aineisto.", "Sisältö:", "- Haastattelut", "Tuotos: Muistio.", "Aikataulu: Syyskuu 2025",
      "Resurssit: Analyytikko"};
  // A lone dash after the label counts as no value, so this one line is enough to have the whole
  // package replaced.
  Strings incomplete = complete;
  incomplete.back() = "Resurssit: -";
  struct Case {
    const char* name;
    Strings package_two;
    bool kept;
  };
  const std::vector<Case> cases = {{"all five labels", complete, true},
                                   {"resources only a dash", incomplete, false},
                                   {"no labels", {"Vapaata tekstiä."}, false}};
  for (const Case& c : cases) {
    // Besides the package under test, the draft holds a second copy of number 2, a package 9 that
    // the plan does not know and an entry that is not a record.
    const Json draft = Json{
        {"sections", Json::array({section("2.3 Menetelmät", {"M"}), section("Työpaketti 2: Analyysi", c.package_two),
                                  section("Työpaketti 2: Toinen kopio", {"z"}),
                                  section("Työpaketti 9: Ylimääräinen", {"q"}), "x"})}};
    auto [result, notes] = ensure_work_package_sections_present(draft, plan, "fi");
    // Replacing or appending a package leaves no note, so the list is empty in the replaced cases
    // too.
    EXPECT_TRUE(notes.empty());
    // Package 1 and 3 are appended; the unnumbered planned package never is.
    EXPECT_EQ(titles_of(result),
              (Strings{"2.3 Menetelmät", "Työpaketti 2: Analyysi", "Työpaketti 2: Toinen kopio",
                       "Työpaketti 9: Ylimääräinen", "Työpaketti 1: Käynnistys", "Työpaketti 3: Raportointi"}))
        << c.name;
    // Index 1 of the plan is package 2. An incomplete package is replaced as a whole with the one
    // built from the plan; its filled fields are not merged in.
    const Json expected_two = c.kept ? section("Työpaketti 2: Analyysi", c.package_two)
                                     : build_work_package_section_from_plan(plan["operational_work_packages"][1], "fi");
    EXPECT_EQ(result["sections"][1]["paragraphs"], expected_two["paragraphs"]) << c.name;
    // Only the first section numbered 2 is judged. The copy stays as written, although it has none
    // of the labels.
    EXPECT_EQ(result["sections"][2]["paragraphs"], J(R"(["z"])")) << c.name;
  }
  // With no packages planned the draft is returned untouched, and even the stray entry survives.
  const Json draft = Json{{"sections", Json::array({"x"})}};
  EXPECT_EQ(ensure_work_package_sections_present(draft, plan_with({}), "fi").first, draft);
}

TEST(Sanitiser, RemovesTenderingTextAndPutsInTheDeterministicChapters) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  // Two sections hold tendering text that must go, and the schedule holds some that must stay.
  // Package 2 loses one line but keeps its five labels filled, so it does not need to be replaced.
  const Json draft = Json{
      {"title", "Tarjous"},
      {"procurement_brief", brief},
      {"sections",
       Json::array(
           {section("1. Tarjouksen yhteenveto", {"Toteutamme selvityksen."}),
            section("Työpaketti 2: Oma", {"Tavoite: Kartoittaa.", "Tarjoukset on jätettävä Hilmassa 5.3.2026 mennessä.",
                                          "Sisältö:   Haastattelut   kunnissa.", "Tuotos: Muistio.",
                                          "Aikataulu: Syyskuu 2025", "Resurssit: Analyytikko"}),
            section("Toteutustapa", {"Tarjousvertailu tehdään hinnan perusteella.", "Lisäkysymykset Cloudiaan."}),
            section("4. Aikataulu", {"Tarjoukset jätetään Hilmassa 12.3.2026 mennessä."})})}};
  // A copy to compare with afterwards, since the sanitiser must work on its own data and leave the
  // caller's draft alone.
  const Json before = draft;
  auto [result, notes] = sanitize_procurement_process_contamination(draft, plan, "fi");
  EXPECT_EQ(draft, before);
  // One note for each section that lost text, in the order of the draft. "Toteutustapa" loses two
  // paragraphs and still gets one note.
  EXPECT_EQ(notes, (Strings{"Procurement process -teksti poistettiin osiosta Työpaketti 2: Oma.",
                            "Procurement process -teksti poistettiin osiosta Toteutustapa."}));
  // The model's package 2 keeps its other paragraphs (normalised) and its fields are complete.
  const Json* package_two = find_section(result, "Työpaketti 2: Oma");
  // Stops the test if the section is missing, because the next check dereferences the pointer.
  ASSERT_NE(package_two, nullptr);
  EXPECT_EQ((*package_two)["paragraphs"], J(R"(["Tavoite: Kartoittaa.", "Sisältö: Haastattelut kunnissa.",
      "Tuotos: Muistio.", "Aikataulu: Syyskuu 2025", "Resurssit: Analyytikko"])"));
  // A section whose every paragraph was removed stays, empty.
  const Json* methods_like = find_section(result, "Toteutustapa");
  ASSERT_NE(methods_like, nullptr);
  // The built methods chapter is added beside this section as 2.3 and does not take its place.
  EXPECT_EQ((*methods_like)["paragraphs"], Json::array());
  // The schedule section is not examined.
  EXPECT_EQ((*find_section(result, "4. Aikataulu"))["paragraphs"][0],
            "Tarjoukset jätetään Hilmassa 12.3.2026 mennessä.");
  // The missing chapters are there now.
  for (const char* title : {"2.2 Palvelun jäsennys", "2.3 Menetelmät", "2.4 Työpakettien kokonaisuus",
                            "Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys"}) {
    EXPECT_NE(find_section(result, title), nullptr) << title;
  }
  // Runs the report on the finished draft, so the chapters that were put in are examined as well
  // as the ones that were cleaned.
  EXPECT_EQ(procurement_process_contamination_report(result)["section_count"], 0);
}

TEST(Sanitiser, CleanDraftGetsNoNotes) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "sv");
  const Json draft = Json{{"sections", Json::array({section("2.3 Metoder", {"  Intervjuer  "})})}};
  auto [result, notes] = sanitize_procurement_process_contamination(draft, plan, "sv");
  // Notes tell of removed text alone. Putting in a built chapter, as happens here, adds none.
  EXPECT_TRUE(notes.empty());
  // The draft carries no brief: the guarantees run with an empty one.
  EXPECT_EQ(titles_of(result).front(), "2.3 Metoder");
  // The draft's title equals that of the built chapter, so the title cannot show a change and the
  // paragraph is compared instead.
  EXPECT_NE(result["sections"][0]["paragraphs"][0], "  Intervjuer  ");
}

TEST(Sanitiser, DegeneratePayloadsDoNotThrow) {
  const Json brief = study_brief();
  const Json plan = build_offer_plan(brief, Json::array(), "fi");
  // Payloads of the wrong type at each level: the document, the section list, a section, its title
  // and its paragraphs. Five payloads, three plans and three languages make 45 rounds.
  const Json payloads[] = {Json(), J("[]"), J("\"teksti\""), J(R"({"sections": "x", "procurement_brief": [1]})"),
                           J(R"({"sections": [null, 3, {"title": null, "paragraphs": "Hilma"},
                                  {"title": "2.3 X", "paragraphs": [null, 5, {"a": "hilma"}, "Hilmassa."]},
                                  {"title": ["Työpaketti 1"], "paragraphs": {"x": 1}}]})")};
  const Json plans[] = {plan, Json(),
                        J(R"({"operational_work_packages": [1, {"title": 5}, {"title": "Työpaketti 1: A"}]})")};
  for (const Json& payload : payloads) {
    for (const Json& p : plans) {
      for (const char* language : {"fi", "en", "de"}) {
        std::pair<Json, Strings> sanitized;
        EXPECT_NO_THROW(sanitized = sanitize_procurement_process_contamination(payload, p, language));
        // Whatever comes in, even null or a list, an object comes out. After an exception the pair
        // would still hold its default value and this check would fail too.
        EXPECT_TRUE(sanitized.first.is_object());
        EXPECT_NO_THROW(procurement_process_contamination_report(sanitized.first));
        // The report is run on the raw payload as well, because it must not rely on the sanitiser
        // having tidied the data first.
        EXPECT_NO_THROW(procurement_process_contamination_report(payload));
        EXPECT_NO_THROW(ensure_work_package_sections_present(payload, p, language));
      }
    }
  }
  auto [result, notes] =
      sanitize_procurement_process_contamination(payloads[4], J(R"({"operational_work_packages": []})"), "fi");
  // Two other sections mention or resemble guarded content, but their titles are null and a list,
  // so they are not examined and leave no note.
  EXPECT_EQ(notes, Strings{"Procurement process -teksti poistettiin osiosta 2.3 X."});
  // The empty plan adds no package, and of the five entries null and 3 are dropped, which leaves
  // three.
  EXPECT_EQ(result["sections"].size(), 3u);  // records only
}

// What the translation did not reach is dropped from an English or Swedish
// offer sentence by sentence; English text around Finnish names, and every
// Finnish offer, stay as written.
TEST(DropUntranslatedFinnish, KeepsOnlyTheOffersLanguage) {
  const Json payload = {
      {"sections",
       Json::array({Json{{"title", "2.3 Methods"},
                         {"paragraphs",
                          {"The client receives a report. This phase includes kirjaston palvelujen kehittämisselvitys.",
                           "Work package 2: the phase focuses on taloudellisten ja toiminnallisten vaikutusten "
                           "arviointi. It builds on the outputs of Work package 1.",
                           "This service area focuses on making sure that laatia kullekin ryhmälle oma suunnitelma ja "
                           "aikataulu.",
                           "We interview staff of Hämeenlinnan kaupunki and the library users."}}},
                    Json{{"title", "2.4 Overview"}, {"paragraphs", {"Work package 1 starts in September."}}}})}};
  auto [english, dropped] = drop_untranslated_finnish_sentences(payload, "en");
  // One sentence is counted from each of the first three paragraphs. In the second, the English
  // follow-on "It builds on the outputs" goes too, without raising the count to four.
  EXPECT_EQ(dropped, 3u);
  // A paragraph with nothing left is removed from the list and not kept as an empty string, so
  // four paragraphs become two. The Finnish place name does not cost the last one its sentence.
  EXPECT_EQ(
      english["sections"][0]["paragraphs"],
      Json({"The client receives a report.", "We interview staff of Hämeenlinnan kaupunki and the library users."}));
  EXPECT_EQ(english["sections"][1], payload["sections"][1]);

  // Swedish shares ä and ö with Finnish, so those letters alone must not mark a sentence as
  // Finnish. The first paragraph is full of them and has to stay.
  const Json swedish = {{"sections", Json::array({Json{{"title", "2.3 Metoder"},
                                                       {"paragraphs",
                                                        {"Vi går igenom materialet och för en dialog med beställaren.",
                                                         "Tämä vaihe sisältää haastattelut ja kyselyn tilaajan "
                                                         "henkilöstölle."}}}})}};
  auto [kept, dropped_sv] = drop_untranslated_finnish_sentences(swedish, "sv");
  EXPECT_EQ(dropped_sv, 1u);
  EXPECT_EQ(kept["sections"][0]["paragraphs"], Json({"Vi går igenom materialet och för en dialog med beställaren."}));

  // The payload that lost three sentences as an English offer is returned unchanged as a Finnish
  // one.
  auto [finnish, none] = drop_untranslated_finnish_sentences(payload, "fi");
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(finnish, payload);
}

}  // namespace
}  // namespace tq
