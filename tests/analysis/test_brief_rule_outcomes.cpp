// Outcomes of the brief's rules on a request written like the bundled sample RFP that
// look like faults at first sight but are what the rules give. Each test names the
// rule that decides, so a later change of these outcomes is a change of a rule.
#include "analysis/procurement_brief.hpp"

#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

Json one_asset(const std::string& text) {
  return Json::array({Json{{"name", "tarjouspyynto.txt"},
                           {"path", "/tmp/inputs/tarjouspyynto.txt"},
                           {"mime", "text/plain"},
                           {"extracted_text", text}}});
}

// The asset next to a file that describes the assignment (a content file of one
// title line, which adds no block content of its own).
Json beside_description(const std::string& text) {
  Json assets = one_asset(text);
  assets.insert(assets.begin(), Json{{"name", "kuvaus.txt"},
                                     {"path", "/tmp/inputs/kuvaus.txt"},
                                     {"mime", "text/plain"},
                                     {"extracted_text", "Hankinnan kuvaus\n"}});
  return assets;
}

Strings strings_of(const Json& list) {
  Strings out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

const std::string SECTIONS =
    "2. HANKINNAN TAUSTA JA TARKOITUS\n\n"
    "Kaupungin kotihoidon asiakasmäärä on kasvanut.\n\n"
    "3. HANKINNAN KOHDE JA SISÄLTÖ\n\n"
    "Toimeksianto sisältää seuraavilla osa-alueilla:\n"
    "1. Kotihoidon nykytilan arviointi: asiakasrakenne ja palvelutarve.\n"
    "2. Palveluverkon tarkastelu: lähipalvelualueiden rajat ja toimitilat.\n\n";
const std::string CRITERIA =
    "11. VERTAILUPERUSTEET\n\n"
    "Tarjousten vertailuperusteena on kokonaistaloudellinen edullisuus, jota arvioidaan\n"
    "hinnan ja laadun perusteella:\n"
    "Hinta 40 %\n"
    "Laatu 60 %\n";

// A notice says so in its title, a scoring annex likewise; next to a file that
// describes the assignment their background, object and deliverables blocks are
// skipped, although their headings are recognised. A passing mention of the
// platform makes no notice.
const std::string NOTICE_TEXT =
    "Kansallinen hankintailmoitus\nHarjulan kaupunki pyytää tarjoustanne. Hankintailmoitus on "
    "julkaistu HILMA-palvelussa.\n\n" +
    SECTIONS + CRITERIA;
const std::string SCORING_TEXT =
    "Vertailuperusteet ja pisteytys\nHarjulan kaupunki pyytää tarjoustanne.\n\n" + SECTIONS + CRITERIA;
const std::string PASSING_MENTION_TEXT =
    "Harjulan kaupunki pyytää tarjoustanne. Hankintailmoitus on julkaistu HILMA-palvelussa.\n\n" + SECTIONS;
const std::string CONTENT_TEXT = "Harjulan kaupunki pyytää tarjoustanne.\n\n" + SECTIONS;

TEST(BriefRuleOutcomes, NoticeAndScoringAssetsGiveNoBackgroundOrObject) {
  struct Case {
    const char* name;
    const std::string& text;
    std::string background;
    std::string procurement_object;
  } cases[] = {
      {"notice", NOTICE_TEXT, "", ""},
      {"scoring", SCORING_TEXT, "", ""},
      {"content", CONTENT_TEXT, "Harjulan kaupunki pyytää tarjoustanne. Kaupungin kotihoidon asiakasmäärä on kasvanut.",
       "Toimeksianto sisältää seuraavilla osa-alueilla:"},
      {"passing mention of the platform", PASSING_MENTION_TEXT,
       "Harjulan kaupunki pyytää tarjoustanne. Hankintailmoitus on julkaistu HILMA-palvelussa. Kaupungin kotihoidon "
       "asiakasmäärä on kasvanut.",
       "Toimeksianto sisältää seuraavilla osa-alueilla:"},
  };
  for (const auto& c : cases) {
    const Json brief = extract_procurement_brief(beside_description(c.text));
    EXPECT_EQ(brief["background"], c.background) << c.name;
    EXPECT_EQ(brief["procurement_object"], c.procurement_object) << c.name;
    // The scope still comes from the list after the trigger line.
    EXPECT_THAT(strings_of(brief["service_scope_items"]),
                ::testing::Contains("Kotihoidon nykytilan arviointi: asiakasrakenne ja palvelutarve."))
        << c.name;
  }
}

TEST(BriefRuleOutcomes, ALoneNoticeKeepsItsOwnDescription) {
  const Json brief = extract_procurement_brief(one_asset(NOTICE_TEXT));
  EXPECT_EQ(brief["procurement_object"], "Toimeksianto sisältää seuraavilla osa-alueilla:");
}

TEST(BriefRuleOutcomes, CriteriaTakeTheBlocksFirstSentenceAndItsLines) {
  // The first sentence of the block is split before the cue "hinta"; the lines under a
  // "vertailuperuste" heading are items each. Both stay, as their keys differ.
  const Json brief = extract_procurement_brief(beside_description(NOTICE_TEXT));
  EXPECT_THAT(strings_of(brief["scored_criteria"]),
              ElementsAre("Tarjousten vertailuperusteena on kokonaistaloudellinen edullisuus, jota arvioidaan hinnan "
                          "ja laadun perusteella:",
                          "Hinta 40 % Laatu 60 %",
                          "Tarjousten vertailuperusteena on kokonaistaloudellinen edullisuus, jota arvioidaan",
                          "hinnan ja laadun perusteella:", "Hinta 40 %", "Laatu 60 %"));
}

TEST(BriefRuleOutcomes, WrittenAnalysisDeliverablesAreCutAtTheInlineScopeCue) {
  // Without a deliverables block the deliverables are "Kirjallinen analyysi: " and the
  // first scope items; "tarkastelu" opens a new piece, and three words make a piece.
  const Json brief = extract_procurement_brief(beside_description(NOTICE_TEXT));
  EXPECT_THAT(
      strings_of(brief["deliverables"]),
      ElementsAre("Kirjallinen analyysi: kotihoidon nykytilan arviointi: asiakasrakenne ja palvelutarve",
                  "Kirjallinen analyysi: palveluverkon", "tarkastelu: lähipalvelualueiden rajat ja toimitilat"));
  // The scope item itself loses its one-word head the same way.
  EXPECT_THAT(split_compound_brief_item("Palveluverkon tarkastelu: lähipalvelualueiden rajat ja toimitilat.", "scope"),
              ElementsAre("tarkastelu: lähipalvelualueiden rajat ja toimitilat."));
}

TEST(BriefRuleOutcomes, ACapSentenceWhoseAmountIsOnTheNextLineIsJoined) {
  // Sentences end at every line feed; a cue left without its figure takes the next line's.
  struct Case {
    const char* text;
    std::vector<std::string> found;
  } cases[] = {
      {"Toimeksiannon enimmäishinta on\n68 000 euroa (alv 0 %).",
       {"Toimeksiannon enimmäishinta on 68 000 euroa (alv 0 %)."}},
      {"Toimeksiannon\nenimmäishinta on 68 000 euroa (alv 0 %).", {"enimmäishinta on 68 000 euroa (alv 0 %)."}},
      {"Toimeksiannon enimmäishinta on 68 000 euroa (alv 0 %).",
       {"Toimeksiannon enimmäishinta on 68 000 euroa (alv 0 %)."}},
      // The next line must start with the amount: a later figure elsewhere is not the cap.
      {"Toimeksiannon enimmäishinta on\nkerrottu liitteessä, jossa on 68 000 euroa.", {}},
      {"Toimeksiannon enimmäishinta on\nneuvoteltava.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pricing_sentence_candidates(c.text), c.found) << c.text;
}

}  // namespace
}  // namespace tq
