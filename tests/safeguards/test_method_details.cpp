/*
 * Tests how method sentences for a proposal are picked out of a brief and a plan.
 * MethodDetailFinder collects candidate texts into a pool, drops administrative ones, matches the
 * rest against keywords and polishes the hits into sentences in the chosen language. The static
 * helpers are tested directly on literals, and the later tests build small JSON records and go
 * through the whole path. A finder keeps state: a detail returned by one search is not returned by
 * the next, so the order of searches matters and a clean start needs a new finder.
 */
#include "safeguards/method_details.hpp"

#include "safeguards/methods_section.hpp"
#include "safeguard_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using test::empty_brief;
using test::J;
using test::make_package;
using test::plan_with;
using Strings = std::vector<std::string>;
using Views = std::vector<std::string_view>;

// Two strengths of phrase are told apart. A hard phrase makes the text administrative whatever
// else it says. A soft one does so only when no substantive marker is present: "Työpaja tilaajan
// kanssa" is administrative, but adding "aineiston rajauksesta" makes it method content. Text
// without either phrase, the empty string included, is not administrative.
TEST(MethodAdminDetail, HardSoftPhrasesAndMarkers) {
  struct Case {
    const char* text;
    bool admin;
  };
  const Case cases[] = {
      {"Aloituspalaveri ja aineistojen analyysi", true},  // hard phrase wins over the marker
      {"Sopiminen kunnan kanssa", false},                 // "kunn" is a substantive marker
      {"Sopiminen kuntien kanssa", true},                 // "kuntien" holds no marker
      {"Aikataulun sopiminen", true},
      {"Työpaja tilaajan kanssa aineiston rajauksesta", false},
      {"Työpaja tilaajan kanssa", true},
      {"  Yhteyshenkilöiden   nimeäminen ", true},
      {"Haastattelut kunnissa", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MethodDetailFinder::is_methods_admin_detail(c.text), c.admin) << c.text;
}

TEST(MethodKeywords, PartialAndExactMatching) {
  struct Case {
    std::string text;
    Views keywords;
    bool partial;
    bool expected;
  };
  // With partial matching, containment counts in both directions: "haastattel" is found inside
  // "haastattelut", and the token "test" inside the keyword "testaus". "Testi" fails against
  // "testaaminen" because neither contains the other, despite the common start. Exact matching
  // needs the full word, though case and outer spaces of the keyword are ignored. Blank keywords
  // must be skipped, since an empty string is contained in every token.
  const std::vector<Case> cases = {
      {"Aineistot toimitetaan sähköisessä muodossa", {"sähköisessä muodossa"}, true, true},
      {"Haastattelut kunnissa", {"haastattel"}, true, true},
      {"Haastattelut kunnissa", {"haastattel"}, false, false},
      {"Haastattelut kunnissa", {"haastattelut"}, false, true},
      {"Haastattelut kunnissa", {"  HAASTATTELUT "}, false, true},
      // A keyword of three characters is never matched as a part.
      {"Rakenteen kuvaus", {"rak"}, true, false},
      // A token inside the keyword matches too.
      {"Testi tehdään", {"testaaminen"}, true, false},
      {"Testaus tehdään", {"testaaminen"}, true, false},
      {"Test cases", {"testaus"}, true, true},
      {"Pilot", {"pilotointi"}, true, true},
      {"Pilot", {"", " "}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MethodDetailFinder::token_set_matches_keywords(normalize_tokens(c.text), c.keywords, c.partial),
              c.expected)
        << c.text;
  }
}

TEST(MethodDetailPolish, SentencesPerLanguage) {
  struct Case {
    const char* language;
    const char* text;
    const char* expected;
  };
  // A text that already has a verb only gets its point, even if it ends in "analyysi". A noun
  // phrase is put into a frame sentence of the finder's language. In Finnish, a closing "analyysi"
  // or "vaikutusarvio" moves to the front, provided words remain before it, so "Analyysi" alone
  // gets the general frame. Some questions and topics are replaced by a fixed statement.
  // "Mitäänsanomaton" merely starts with the letters of a question word and must not count as one.
  // The English row with Finnish text shows that the Finnish endings are ignored under "en".
  const Case cases[] = {
      {"fi", "Kuntien välinen vertailu", "Tässä vaiheessa tehdään kuntien välinen vertailu."},
      {"fi", "Aineistot kootaan", "Aineistot kootaan."},
      {"fi", "Kustannusrakenteen analyysi", "Analyysissa tarkastellaan kustannusrakenteen."},
      {"fi", "Palvelujen vaikutusarvio.", "Vaikutusarviossa tarkastellaan palvelujen."},
      {"fi", "Analyysi", "Tässä vaiheessa tehdään analyysi."},
      {"fi", "Nykytila-analyysi", "Tässä vaiheessa tehdään nykytila-analyysi."},
      {"fi", "Kenttätyö tehdään ja analyysi", "Kenttätyö tehdään ja analyysi."},
      {"fi", "Miten eri asukasryhmät kokevat palvelun?", "Vaikutuksia tarkastellaan eri asukasryhmien näkökulmasta."},
      {"fi", "Onko väestökehitys otettu huomioon?",
       "Havaintoja verrataan väestömäärältään ja kehitykseltään erilaisiin kuntiin."},
      {"fi", "Miten avustusten taso on muuttunut?",
       "Arvioimme, miten määrärahojen taso ja tukimallin muutokset ovat vaikuttaneet toimeenpanoon ja tuloksiin."},
      {"fi", "Mitä toimintamallilla on saavutettu?",
       "Arvioimme, miten toimintamalli ja sen toimeenpano ovat tukeneet tavoitteiden saavuttamista."},
      {"fi", "Miten palvelu toimii", "Tässä vaiheessa tehdään miten palvelu toimii."},
      {"fi", "Mitäänsanomaton asukasryhmä", "Tässä vaiheessa tehdään mitäänsanomaton asukasryhmä."},
      {"fi", "Vaikutusmekanismien ja toimivuuden analyysi",
       "Analyysissa tarkastellaan vaikutusmekanismeja ja tukimallin toimivuutta."},
      {"fi", "Toimintaympäristömuutosten vaikutusarvio",
       "Arvioimme, miten toimintaympäristön muutokset ovat vaikuttaneet tavoitteiden saavuttamiseen."},
      {"fi", "Kunta on mukana hankkeessa", "Kunta on mukana hankkeessa."},
      {"fi", "Palvelut toimivat", "Palvelut toimivat."},
      {"fi", "Raportti: ", "Tässä vaiheessa tehdään raportti."},
      {"fi", "   ", ""},
      {"en", "document review", "This phase includes document review."},
      {"en", "The team compares options", "The team compares options."},
      {"en", "Kustannusrakenteen analyysi", "This phase includes kustannusrakenteen analyysi."},
      {"sv", "Dokumentanalys", "I detta skede genomförs dokumentanalys."},
      {"sv", "Materialet samlas in", "Materialet samlas in."},
  };
  // Both records are empty on purpose, so the result can depend only on the text and the language.
  const Json brief = empty_brief();
  const Json plan = plan_with({});
  for (const Case& c : cases) {
    // The language is fixed at construction, which is why each row builds its own finder.
    MethodDetailFinder finder(brief, plan, c.language);
    EXPECT_EQ(finder.polish_method_detail_sentence(c.text), c.expected) << c.language << ": " << c.text;
  }
}

// A detail belongs to the first group whose keywords are all found in it, and each group keeps one
// detail. The last detail satisfies both groups but is counted under the first, which is already
// taken. Details outside the groups stay, with their spacing tidied, and blanks disappear.
TEST(MethodDetailPrune, FirstDetailOfAGroupStays) {
  const std::vector<Views> groups = {{"raportointi", "hakemus"}, {"hakemus", "päätös"}};
  const Strings details = {
      "Raportointi ja hakemus kootaan.",  // group 1
      "  ",
      "Hakemus- ja päätösaineisto.",       // group 2 (group 1 would need "raportointi")
      "Raportointi  ja hakemus sitten.",   // group 1 again: pruned
      "Muu   yksityiskohta.",              // no group
      "Hakemus ja päätös ja raportointi",  // group 1 comes first: pruned
  };
  EXPECT_EQ(MethodDetailFinder::prune_redundant_method_details(details, groups),
            (Strings{"Raportointi ja hakemus kootaan.", "Hakemus- ja päätösaineisto.", "Muu yksityiskohta."}));
}

TEST(MethodDetailMerge, PrimaryFirstUpToTheMaximum) {
  // The secondary list only fills the room left by the primary one. "B." is skipped as a duplicate
  // and uses no place, so "D." becomes the fourth and "E." is left out.
  EXPECT_EQ(MethodDetailFinder::merge_detail_sets({"A.", "B.", "C."}, {"B.", " D. ", "E."}, 4),
            (Strings{"A.", "B.", "C.", "D."}));
  // Duplicates are compared with case, so "A." and "a." both remain.
  EXPECT_EQ(MethodDetailFinder::merge_detail_sets({"", "A."}, {"A.", "a."}, 4), (Strings{"A.", "a."}));
  // A maximum of 0 gives an empty list, not an unlimited one.
  EXPECT_EQ(MethodDetailFinder::merge_detail_sets({"A.", "B."}, {"C."}, 0), Strings{});
}

TEST(MethodDetailPool, SourcesOrderAndFilters) {
  Json brief = empty_brief();
  brief["background"] = "Kunnat kehittävät palveluja. Aloituspalaveri pidetään kuntien kanssa.";
  // Of these four items only the last reaches the pool. The others are filtered out here, even
  // though the third one mentions interviews.
  brief["service_scope_items"] =
      J(R"(["Aloituspalaveri pidetään kuntien kanssa", "Tarjousten avaaminen tehdään Hilmassa",
            "Haastattelut kunnissa ja kuntien välisellä ajalla", "Kuntien palvelujen kartoitus"])");
  // The records cover a listed category, a category outside the requested set, an entry without a
  // category and an element that is not an object. The last is passed over without an error.
  brief["source_map"] = J(R"([
      {"category": "service_scope_items", "text": "Aloituspalaveri pidetään kuntien kanssa"},
      {"category": "deliverables", "text": "Loppuraportti toimitetaan kaupungille"},
      {"text": "Taustaksi kootaan aiemmat selvitykset."},
      "not a record"])");
  // The expected pool shows the reading order inside a package: the first list, then the third,
  // then the second. Leading bullets are removed, repeated ones too, while the contact person item
  // and the price item are filtered out.
  const Json plan =
      plan_with({make_package("Työpaketti 1: Käynnistys", {"- Haastattelut kunnissa", "Yhteyshenkilöt nimetään"},
                              {"• • Kyselyn laatiminen", "Hinta: työmääräarvio 10 päivää"}, {"Dokumenttianalyysi"})},
                J(R"([{"number": 1, "title": "Kartoitus", "description": "Palvelujen kartoitus kunnissa"},
            {"number": 2, "title": "", "description": "  "}])"));
  MethodDetailFinder finder(brief, plan, "fi");
  // The second service entry has an empty title and a blank description, so it does not count as
  // an item. In the pool, the description of the first entry comes before its title.
  ASSERT_EQ(finder.service_items().size(), 1u);

  // The administrative brief item is out, its source-map twin is in; the uncategorised
  // entry is read as background.
  EXPECT_EQ(finder.detail_pool(finder.work_packages(), true, true,
                               std::vector<std::string_view>{"service_scope_items", "background"}),
            (Strings{"Kunnat kehittävät palveluja.", "Kuntien palvelujen kartoitus",
                     "Aloituspalaveri pidetään kuntien kanssa", "Taustaksi kootaan aiemmat selvitykset.",
                     "Palvelujen kartoitus kunnissa", "Kartoitus", "Haastattelut kunnissa", "Dokumenttianalyysi",
                     "Kyselyn laatiminen"}));
  // Without a category set every category is taken, source-map deliverables included.
  const Strings all = finder.detail_pool({}, false, true);
  // Only membership is checked, as this call is about the category filter and not about the order.
  EXPECT_NE(std::find(all.begin(), all.end(), "Loppuraportti toimitetaan kaupungille"), all.end());
  // Package items only.
  EXPECT_EQ(finder.detail_pool(finder.work_packages()),
            (Strings{"Haastattelut kunnissa", "Dokumenttianalyysi", "Kyselyn laatiminen"}));
}

TEST(MethodDetailPool, BriefValuesAreCutIntoPieces) {
  struct Case {
    const char* text;
    const char* category;
    Strings expected;
  };
  // Sentences are separated after their point, which stays, and scope items at a semicolon, which
  // goes. Criteria are cut after the percent sign, so each weight stays with its name: "Laatu 60
  // %" and "Hinta 40 %". Text with nothing to cut comes back whole, and blank text gives no piece
  // at all.
  const std::vector<Case> cases = {
      {"Yksi lause vain tässä", "background", {"Yksi lause vain tässä"}},
      {"Ensimmäinen lause on tässä. Toinen lause on tässä.",
       "background",
       {"Ensimmäinen lause on tässä.", "Toinen lause on tässä."}},
      {"Selvittää palvelujen nykytila; kartoittaa asiakkaiden keskeiset tarpeet",
       "service_scope_items",
       {"Selvittää palvelujen nykytila", "kartoittaa asiakkaiden keskeiset tarpeet"}},
      {"Laatu 60 % Hinta 40 %", "scored_criteria", {"Laatu 60 %", "Hinta 40 %"}},
      {"Kaksi", "service_scope_items", {"Kaksi"}},
      {"Aikataulu on tiukka", "schedule_constraints", {"Aikataulu on tiukka"}},
      {"   ", "background", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MethodDetailFinder::expand_brief_value(c.text, c.category), c.expected) << c.text;
  }
}

const Views HEARING = {"haastattelu", "haastattelut", "kysely", "sidosryhmät"};
const Views COMPARISON = {"vertailu", "vaihtoehdot"};

TEST(MethodDetailFind, DetailsAreUsedUpWithinOneBuild) {
  const Json brief = empty_brief();
  const Json plan = plan_with(
      {make_package("Työpaketti 1: Tiedonkeruu", {"Sidosryhmien haastattelut ja vaihtoehtojen vertailu", "Haastattelut",
                                                  "Kysely kunnille toteutetaan", "Kysely kunnille",
                                                  "Kysely kuntien päättäjille", "Vaihtoehtojen vertailu"})});
  MethodDetailFinder finder(brief, plan, "fi");
  MethodDetailSearch hearing;
  hearing.keywords = HEARING;
  // Skipped details do not use up the limit. Two of the first five are covered by others, and the
  // fifth is still returned as the third result.
  hearing.limit = 3;
  // "Haastattelut" is covered by the first accepted detail; "Kysely kunnille" by the third.
  EXPECT_EQ(finder.find_details(hearing),
            (Strings{"Tässä vaiheessa tehdään sidosryhmien haastattelut ja vaihtoehtojen vertailu.",
                     "Kysely kunnille toteutetaan.", "Tässä vaiheessa tehdään kysely kuntien päättäjille."}));

  MethodDetailSearch comparison;
  comparison.keywords = COMPARISON;
  // Higher than the number of candidates, so the results below are limited by what is used up and
  // not by this value.
  comparison.limit = 5;
  // The first detail matches the comparison words too, but it is used up.
  EXPECT_EQ(finder.find_details(comparison), (Strings{"Tässä vaiheessa tehdään vaihtoehtojen vertailu."}));
  // The same search again finds nothing, because its only hit was used by the call before.
  EXPECT_EQ(finder.find_details(comparison), Strings{});

  // A new finder starts with no used details; the narrower detail is covered by the
  // broader one accepted first in the same search.
  MethodDetailFinder fresh(brief, plan, "fi");
  // With no history the broad first detail is accepted, and "Vaihtoehtojen vertailu" adds nothing
  // to it. Earlier it could be returned because the broad one had been accepted in another search:
  // coverage is judged within one search, use across all searches of a finder.
  EXPECT_EQ(fresh.find_details(comparison),
            (Strings{"Tässä vaiheessa tehdään sidosryhmien haastattelut ja vaihtoehtojen vertailu."}));
}

TEST(MethodDetailFind, ExcludesAndLimits) {
  const Json brief = empty_brief();
  // The details are ordered so that the first and third fall to the two kinds of exclusion, the
  // second looks similar but must pass, and the last is covered by the one before it.
  const Json plan = plan_with(
      {make_package("Työpaketti 1: A", {"Haastattelut ja testaus", "Haastattelut ja testauksen suunnittelu",
                                        "Haastattelut toimitetaan kirjallisina", "Kysely kunnille", "Kysely"})});
  MethodDetailFinder finder(brief, plan, "fi");
  static const std::string_view iteration[] = {"testaus"};
  static const std::string_view phrases[] = {"toimitetaan"};
  MethodDetailSearch search;
  search.keywords = HEARING;
  search.limit = 1;
  search.exclude_keywords = iteration;  // exact: "testauksen" does not exclude
  search.exclude_phrases = phrases;
  EXPECT_EQ(finder.find_details(search), (Strings{"Tässä vaiheessa tehdään haastattelut ja testauksen suunnittelu."}));
  // The same search object goes on with a wider limit. The detail returned above is used up and
  // the exclusions still hold, so only the survey item is left.
  search.limit = 5;
  // "Kysely" is covered by "Kysely kunnille".
  EXPECT_EQ(finder.find_details(search), (Strings{"Tässä vaiheessa tehdään kysely kunnille."}));
}

TEST(MethodDetailPackages, MatchingWithFallback) {
  const Json brief = empty_brief();
  // The hearing words appear in the title of the second package and not in its item "Kenttätyö",
  // so a match there proves that titles are searched.
  const Json plan = plan_with({make_package("Työpaketti 1: Käynnistys", {"Aloitus"}),
                               make_package("Työpaketti 2: Haastattelut", {"Kenttätyö"}),
                               make_package("Työpaketti 3: Raportointi", {"Loppuraportti"})});
  MethodDetailFinder finder(brief, plan, "fi");
  const PackageList& packages = finder.work_packages();
  // ASSERT stops the test here if a package is missing, before the indexing below could read past
  // the end of the list.
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(finder.matching_packages(HEARING), (PackageList{packages[1]}));
  // The fallback is ignored when a package matches. It is returned only in the next check, where
  // no package contains a comparison word, and without one the result is empty.
  EXPECT_EQ(finder.matching_packages(METHOD_REPORTING_KEYWORDS, {packages[0]}), (PackageList{packages[2]}));
  EXPECT_EQ(finder.matching_packages(COMPARISON, {packages[2]}), (PackageList{packages[2]}));
  EXPECT_EQ(finder.matching_packages(COMPARISON), PackageList{});
}

TEST(MethodDetailFinder, HostileRecordsDoNotThrow) {
  // Fields have the wrong type or hold mixed elements: a number for text, a string for a list, an
  // object for the source map. With the plans below this makes fifteen combinations.
  const Json bad[] = {Json(), J("[]"), J("\"teksti\""), J("42"),
                      J(R"({"background": 5, "service_scope_items": "Haastattelut kunnissa",
                            "source_map": {"a": 1}, "deliverables": [null, 3, {"x": 1}, ["y"]]})")};
  const Json bad_plans[] = {Json(), J("[]"),
                            J(R"({"operational_work_packages": [null, 1, {"method_details": "Haastattelut kunnissa",
                                  "methods": [null, 2], "title": 7}], "service_decomposition": "x"})")};
  for (const Json& brief : bad) {
    for (const Json& plan : bad_plans) {
      // The language code is none of the three used above, so an unknown language is covered as
      // well. A throw from this constructor lies outside the EXPECT and would end the whole test.
      MethodDetailFinder finder(brief, plan, "xx");
      MethodDetailSearch search;
      search.keywords = HEARING;
      // Brief and service items are switched on so that the malformed fields of both records are
      // really read. The returned details are not checked, only that no exception escapes.
      search.include_brief_items = true;
      search.include_service_items = true;
      EXPECT_NO_THROW(finder.find_details(search));
    }
  }
}

}  // namespace
}  // namespace tq
