/*
 * Checks how a procurement brief held as JSON is turned into two lists, offer_structure and
 * scope_requirements, and how single requirement or criterion texts are mapped to a chapter
 * reference or a strategy sentence. The first tests feed small hand-built briefs and literal
 * texts, so that a failure points at one rule. The later ones read request texts from the test
 * data directory, run them through extract_procurement_brief and pass the resulting brief on,
 * which ties the extractor and the derivation together. The expected texts are Finnish and are
 * compared exactly, so a change of wording in the library has to be matched here.
 */
#include "analysis/procurement_signals.hpp"

#include "analysis/procurement_brief.hpp"

#include "text/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using Strings = std::vector<std::string>;

// Each item must be a JSON string, since get<std::string>() throws on other types; the tests
// thereby also check the element type. A null value iterates zero times and gives an empty result.
Strings strings_of(const Json& list) {
  Strings out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Builds a brief with its five lists present, the unset ones as empty arrays. The submission list
// comes first because most cases vary just that one; the others follow in the order deliverables,
// schedule, supplier, scope.
Json brief_with(Strings submission, Strings deliverables = {}, Strings schedule = {}, Strings supplier = {},
                Strings scope = {}) {
  Json brief = Json::object();
  brief["service_scope_items"] = scope;
  brief["deliverables"] = deliverables;
  brief["schedule_constraints"] = schedule;
  brief["supplier_requirements"] = supplier;
  brief["offer_submission_requirements"] = submission;
  return brief;
}

// Two sources feed the offer parts: cue words in the texts, and the mere presence of entries in
// lists such as deliverables and schedule_constraints. In the first case no submission text
// exists, yet one deliverable and one schedule entry give two parts. Raw submission items serve as
// a fallback when no part is found. There, "kokonaishinta." is dropped as a repeat of
// "Kokonaishinta", because letter case and the final full stop don't count, and the date and the
// 91-character item are skipped. If that filter would leave nothing, the unfiltered items are
// returned.
TEST(DeriveProcurementSignals, OfferStructureFromSubmissionCuesAndBriefLists) {
  struct Case {
    std::string name;
    Json brief;
    Strings expected;
  } cases[] = {
      {"deliverables and schedule only",
       brief_with({}, {"Loppuraportti"}, {"Työ päättyy 31.12.2026"}),
       {"Tavoiteltavat lopputulokset", "Aikataulu"}},
      {"all four from the submission text",
       brief_with({"Kuvaus toimeksiannon toteutustavasta", "Tarjoajan kuvaus tehtävän tavoiteltavista lopputuloksista",
                   "Tarjoajan tarjoama aikataulu", "Tarjoajan tarjoama henkilöstö"}),
       {"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"}},
      {"canonical order whatever the item order",
       brief_with({"Nimetyt asiantuntijat ja CV:t", "Toteutustapa ja menetelmät"}),
       {"Toteutussuunnitelma", "Henkilöstö"}},
      {"staff from the plain-letter spelling and from resourcing",
       brief_with({"Henkilosto ja resursointi"}),
       {"Henkilöstö"}},
      {"staff from supplier requirements", brief_with({}, {}, {}, {"Vastuuhenkilöllä on kokemusta"}), {"Henkilöstö"}},
      {"cues are found in any letter case", brief_with({"TOTEUTUSSUUNNITELMA"}), {"Toteutussuunnitelma"}},
      // No canonical part applies: the short submission items serve.
      {"raw submission items",
       brief_with({"Kokonaishinta", "Tarjouksen voimassaoloaika"}),
       {"Kokonaishinta", "Tarjouksen voimassaoloaika"}},
      {"raw items skip noise and long items",
       brief_with({"12.3.2026", "Kokonaishinta", std::string(91, 'x'), "kokonaishinta."}),
       {"Kokonaishinta"}},
      {"only long or noise items: all of them",
       brief_with({std::string(95, 'y'), "12.3.2026"}),
       {std::string(95, 'y'), "12.3.2026"}},
      {"nothing at all", brief_with({}), {}},
  };
  for (const auto& c : cases) {
    Json signals = derive_procurement_signals_from_brief(c.brief);
    // Vector equality makes order and count part of the expectation, and the case name tells which
    // table row failed.
    EXPECT_EQ(strings_of(signals["offer_structure"]), c.expected) << c.name;
  }
}

TEST(DeriveProcurementSignals, RecordShapeAndLimits) {
  Strings submission;
  // "Liite" items match no offer part, so the raw-item fallback applies and its limit of 8 shows:
  // 12 items go in and the first 8 come out.
  for (int i = 0; i < 12; ++i) submission.push_back("Liite " + std::to_string(i));
  Strings scope;
  for (int i = 0; i < 16; ++i) scope.push_back("Osa-alue " + std::to_string(i));
  scope.push_back("osa-alue 3.");
  // Equals "Osa-alue 0" once outer spaces are trimmed and inner runs collapsed. It is placed
  // second so that a missed duplicate would shift the items after it.
  scope.insert(scope.begin() + 1, "  Osa-alue   0  ");
  Json signals = derive_procurement_signals_from_brief(brief_with(submission, {}, {}, {}, scope));

  std::vector<std::string> keys;
  for (auto it = signals.begin(); it != signals.end(); ++it) keys.push_back(it.key());
  // ElementsAre fixes the full set of keys, so adding a field to the signals record means updating
  // this line.
  EXPECT_THAT(keys, ElementsAre("offer_structure", "scope_requirements"));
  EXPECT_EQ(signals["offer_structure"].size(), 8u);
  EXPECT_EQ(signals["offer_structure"][0], "Liite 0");
  const Strings scope_requirements = strings_of(signals["scope_requirements"]);
  // The limit is 14. ASSERT stops the test here on a mismatch, as the indexing below would run
  // past the end of a shorter vector.
  ASSERT_EQ(scope_requirements.size(), 14u);
  EXPECT_EQ(scope_requirements[0], "Osa-alue 0");
  EXPECT_EQ(scope_requirements[1], "Osa-alue 1");
  // Shows that duplicates are removed before the limit is applied: if the repeated "Osa-alue 0"
  // took one of the 14 places, the last entry would be "Osa-alue 12".
  EXPECT_EQ(scope_requirements[13], "Osa-alue 13");
}

TEST(DeriveProcurementSignals, EditedOrBrokenBriefsGiveEmptySignals) {
  // Covers a brief that isn't an object, an object without the lists, and lists of the wrong type.
  // A bare string in place of a list is not read as a one-item list, and a deliverables list
  // holding just an empty string doesn't count as having deliverables.
  const Json briefs[] = {
      Json(nullptr),
      Json::object(),
      Json::array(),
      Json("brief"),
      Json{{"offer_submission_requirements", "Kokonaishinta"}, {"service_scope_items", 3}},
      Json{{"offer_submission_requirements", {nullptr, "", "  "}}, {"deliverables", {""}}},
  };
  for (const auto& brief : briefs) {
    Json signals = derive_procurement_signals_from_brief(brief);
    EXPECT_THAT(signals["offer_structure"], IsEmpty()) << brief;
    EXPECT_THAT(signals["scope_requirements"], IsEmpty()) << brief;
  }
  // Numbers where text is expected are read as their text.
  Json numeric = derive_procurement_signals_from_brief(Json{{"offer_submission_requirements", {2026}}});
  // strings_of would throw on a JSON number, so this also shows that 2026 was stored as a string.
  EXPECT_THAT(strings_of(numeric["offer_structure"]), ElementsAre("2026"));
}

// The rules are tried in order, and texts with several cues pin that order. "Tarjoajan tulee
// kuvata toteutustapa ja aikataulu" names both the method and the schedule and goes to "Luvut
// 2-2.4", while the schedule alone goes to "Luku 4". Empty, blank and unmatched texts get the
// catch-all "Luvut 1-7".
TEST(ResponseLocationForRequirement, FirstMatchingRuleDecides) {
  struct Case {
    std::string requirement;
    std::string location;
  } cases[] = {
      {"Tarjoajan tulee kuvata toteutustapa ja aikataulu", "Luvut 2-2.4"},
      {"Toteutussuunnitelma", "Luvut 2-2.4"},
      {"Käytettävät menetelmät", "Luvut 2-2.4"},
      {"Loppuraportti ja julkaisu", "Luvut 3 ja 7"},
      {"Tavoiteltavat lopputulokset", "Luvut 3 ja 7"},
      {"Tarjoajan tarjoama aikataulu", "Luku 4"},
      {"Vastuuasiantuntijan CV", "Luku 5 / Liitteet"},
      {"Tiimin kokemus ja referenssit", "Luku 5 / Liitteet"},
      {"Kokonaishinta euroina", "Luku 7"},
      {"Hinnoitteluperusteet", "Luku 7"},
      {"PÄIVÄHINTA", "Luku 7"},
      {"Riskienhallinta", "Luku 6"},
      {"Laadunvarmistus ja ohjaus", "Luku 6"},
      {"Tietosuoja", "Luvut 1-7"},
      {"", "Luvut 1-7"},
      {"  \n ", "Luvut 1-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(response_location_for_requirement(c.requirement), c.location) << c.requirement;
  }
}

// The method and quality cues outrank price: "Hinta ja laatu" gets the methods sentence although
// it starts with the price word, and "Hinta 40 %" gets the price sentence. A criterion without a
// known cue, or an empty one, falls to the general sentence.
TEST(ResponseStrategyForCriterion, FirstMatchingRuleDecides) {
  const std::string experience = "Nostetaan esiin vastuuasiantuntijan ja tiimin relevantti kokemus sekä liiteviitteet.";
  const std::string methods =
      "Kuvataan menetelmät konkreettisina vaiheina ja perustellaan, miksi ne tuottavat tilaajalle päätöksenteon "
      "kannalta käyttökelpoista tietoa.";
  const std::string price = "Hinnoittelu esitetään läpinäkyvästi ja työn rakenteeseen sidottuna.";
  const std::string other =
      "Arvioitava asia tuodaan eksplisiittisesti esiin omassa vastauskohdassaan ja sidotaan lähdeaineiston "
      "vaatimuksiin.";
  struct Case {
    std::string criterion;
    std::string strategy;
  } cases[] = {
      {"Asiantuntijoiden kokemus", experience},
      {"Vastuuhenkilön CV", experience},
      {"Hinta ja laatu", methods},
      {"Toteutustapa ja hinta", methods},
      {"Hinta 40 %", price},
      {"Kokonaishinta", price},
      {"Ymmärrys tehtävästä", other},
      {"", other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(response_strategy_for_criterion(c.criterion), c.strategy) << c.criterion;
  }
}

// ---------------------------------------------------------------------------
// Signals of the briefs of realistic requests for proposal

Json fixture_brief(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Json asset = {{"name", name},
                {"path", "/tmp/" + name},
                {"mime", "text/plain"},
                {"extracted_text", buffer.str()},
                {"word_count", 0}};
  // The extractor is given a list of assets, hence the array around this single one.
  return extract_procurement_brief(Json::array({asset}));
}

TEST(ProcurementSignalsOnRfpFixtures, OfferStructureAndScopeFollowTheRequest) {
  struct Case {
    std::string file;
    // A lower bound: a further canonical part in the result doesn't fail the case.
    Strings structure_includes;
  } cases[] = {
      // "kuvaus toimeksiannon toteutustavasta", "työsuunnitelma ja aikataulu", named experts, results.
      {"ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
       {"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"}},
      {"stm_mielenterveysstrategian_valiarviointi.txt", {"Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"}},
      {"kuopio_esihenkilovalmennus_tarjouspyynto.txt", {"Aikataulu", "Henkilöstö"}},
  };
  const Strings canonical = {"Toteutussuunnitelma", "Tavoiteltavat lopputulokset", "Aikataulu", "Henkilöstö"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Json brief = fixture_brief(c.file);
    const Json signals = derive_procurement_signals_from_brief(brief);
    const Strings structure = strings_of(signals["offer_structure"]);
    for (const auto& part : c.structure_includes) EXPECT_THAT(structure, Contains(part));
    // Every request here names parts of the offer, so only canonical names appear, in their order.
    EXPECT_THAT(structure, IsSubsetOf(canonical));
    // Filtering the canonical list by what was found gives the found parts in canonical order,
    // once each. Equality with the result therefore rules out both a wrong order and a repeated
    // part.
    Strings ordered;
    for (const auto& part : canonical) {
      if (std::find(structure.begin(), structure.end(), part) != structure.end()) ordered.push_back(part);
    }
    EXPECT_EQ(structure, ordered);
    // Holds as long as the brief's scope list is already free of duplicates and within the limit
    // of 14; a longer list in a data file would be cut and fail here.
    EXPECT_EQ(strings_of(signals["scope_requirements"]), strings_of(brief["service_scope_items"]));
  }
}

TEST(ProcurementSignalsOnRfpFixtures, RequirementsAndCriteriaPointToTheAnsweringChapters) {
  const Json brief = fixture_brief("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt");
  struct Case {
    std::string requirement;
    std::string location;
  } cases[] = {
      {"kuvaus toimeksiannon toteutustavasta ja käytettävistä menetelmistä", "Luvut 2-2.4"},
      {"työsuunnitelma ja aikataulu", "Luku 4"},
      {"kokonaishinta ja hinnan muodostuminen", "Luku 7"},
      {"projektipäälliköllä on ylempi korkeakoulututkinto ja vähintään viiden vuoden kokemus julkisen sektorin "
       "selvitys- tai arviointitehtävistä",
       "Luku 5 / Liitteet"},
  };
  const Strings mandatory = strings_of(brief["mandatory_requirements"]);
  for (const auto& c : cases) {
    // Confirms that the extractor really yields this exact text, so the location rule below is
    // tried on wording that occurs in a brief. Contains compares whole items, not substrings.
    EXPECT_THAT(mandatory, Contains(c.requirement));
    EXPECT_EQ(response_location_for_requirement(c.requirement), c.location) << c.requirement;
  }
  const Strings criteria = strings_of(brief["scored_criteria"]);
  const std::string methods_criterion =
      "toteutustavan ja menetelmien soveltuvuus selvityksen tavoitteisiin (30 pistettä)";
  // The score suffix "(30 pistettä)" stays part of the criterion text, and the strategy rule has
  // to cope with it.
  ASSERT_THAT(criteria, Contains(methods_criterion));
  EXPECT_THAT(response_strategy_for_criterion(methods_criterion), ::testing::StartsWith("Kuvataan menetelmät"));
}

}  // namespace
}  // namespace tq
