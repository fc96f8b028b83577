/*
 * Checks how paragraphs of an offer are tied to items of the evidence index by counting shared
 * tokens, and what is reported for those that cannot be tied to one. The mapping numbers each
 * paragraph by section and position, picks the best-scoring item, and either adds a map entry or
 * an assumption together with a request for more information. Most tests use hand-made items, one
 * builds the index from a source text, and the last calls the scoring function directly.
 */
#include "structure/claims_evidence.hpp"

#include "ingest/evidence.hpp"
#include "text/text_primitives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// Json::parse throws on malformed text, so a typing error in a literal shows up as a failing test.
Json J(const char* text) { return Json::parse(text); }

// An evidence item as the index builds it: tokens are those of the excerpt.
Json item(const char* id, const char* source_file, const char* excerpt) {
  Json tokens = Json::array();
  for (const std::string& token : normalize_tokens(excerpt)) tokens.push_back(token);
  return Json{{"id", id}, {"source_file", source_file}, {"excerpt", excerpt}, {"tokens", tokens}};
}

// An empty string in paragraphs is kept as an element, which matters because claim ids count
// positions.
Json section(const char* title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}, {"evidence_refs", Json::array()}};
}

// The full expected sentence for a claim without evidence. It has to match the produced text
// character for character.
std::string assumption(const std::string& claim_id) {
  return claim_id +
         ": Tekstissä on yleistä tarjoustoiminnan tulkintaa, jota ei voitu ankkuroida yksittäiseen lähdeotteeseen.";
}

// The counterpart to assumption(): a claim without an anchor gets one message in each of the two
// lists, under the same id.
std::string missing(const std::string& claim_id) {
  return claim_id + ": Lisää tarkempi lähdeaineisto kyseisen väitteen varmistamiseksi.";
}

// E3 comes from a different file than the other three, so a wrong choice of item can also be seen
// in source_file.
Json finnish_evidence() {
  return Json::array({
      item("E1", "tarjouspyynto.docx",
           "Hankinnan kohteena on selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta."),
      item("E2", "tarjouspyynto.docx", "Tarjouksessa tulee kuvata työn toteutustapa, menetelmät ja aikataulu."),
      item("E3", "liite_aikataulu.pdf",
           "Työ käynnistyy syyskuussa 2025 ja loppuraportti luovutetaan tammikuussa 2026."),
      item("E4", "tarjouspyynto.docx",
           "Vastuuasiantuntijalla tulee olla vähintään viiden vuoden kokemus kuntatalouden arvioinneista."),
  });
}

// Words are compared as written, without reducing them to a base form. In S1P1 "kuntien",
// "ilmastotoimien", "niiden" and "vaikuttavuudesta" are shared with E1 and give 4, while
// "rahoitusmallit" does not match "rahoitusmalleista".
TEST(MapClaimsToEvidence, AnchorsFinnishParagraphsToTheirExcerpts) {
  Json payload{
      {"sections", Json::array({
                       section("2. Hankinnan kohde ja tavoitteet",
                               {"Selvitämme kuntien ilmastotoimien rahoitusmallit ja arvioimme niiden vaikuttavuudesta "
                                "saatavaa näyttöä.",
                                "", "Työ käynnistyy syyskuussa 2025, ja loppuraportti luovutetaan tammikuussa 2026."}),
                       section("2.3 Menetelmät", {"Kuvaamme menetelmät, ja aikataulu tarkentuu aloituspalaverissa.",
                                                  // "tulee" is the only token shared, with E2 and E4 alike.
                                                  "Tulee huomata, että työ etenee vaiheittain."}),
                       section("5. Henkilöstö ja resurssit",
                               {"Vastuuasiantuntijalla on yli kymmenen vuoden kokemus kuntatalouden arvioinneista.",
                                "Tiimimme toimii joustavasti ja luotettavasti."}),
                   })}};

  ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, finnish_evidence());

  // S1P3 scores 7 with "käynnistyy", "syyskuussa", "2025", "loppuraportti", "luovutetaan",
  // "tammikuussa" and "2026"; "työ" and "ja" are shared too but do not count. The entries follow
  // the order of the paragraphs, not the score.
  Json expected_map = J(R"([
    {"claim_id": "S1P1", "source_file": "tarjouspyynto.docx",
     "excerpt": "Hankinnan kohteena on selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta.",
     "evidence_ref": "E1", "score": 4},
    {"claim_id": "S1P3", "source_file": "liite_aikataulu.pdf",
     "excerpt": "Työ käynnistyy syyskuussa 2025 ja loppuraportti luovutetaan tammikuussa 2026.",
     "evidence_ref": "E3", "score": 7},
    {"claim_id": "S2P1", "source_file": "tarjouspyynto.docx",
     "excerpt": "Tarjouksessa tulee kuvata työn toteutustapa, menetelmät ja aikataulu.",
     "evidence_ref": "E2", "score": 2},
    {"claim_id": "S3P1", "source_file": "tarjouspyynto.docx",
     "excerpt": "Vastuuasiantuntijalla tulee olla vähintään viiden vuoden kokemus kuntatalouden arvioinneista.",
     "evidence_ref": "E4", "score": 5}
  ])");
  // Comparing the dumped lines fixes the order of the keys too and gives a readable difference on
  // failure.
  EXPECT_EQ(dump_line(Json(mapping.evidence_map)), dump_line(expected_map));
  // S1P2 is the empty paragraph. It is reported like the others that found no anchor, and is not
  // passed over.
  EXPECT_EQ(mapping.assumptions, (Strings{assumption("S1P2"), assumption("S2P2"), assumption("S3P2")}));
  EXPECT_EQ(mapping.missing_information, (Strings{missing("S1P2"), missing("S2P2"), missing("S3P2")}));
}

TEST(MapClaimsToEvidence, ChoosesTheBestItemByTheRules) {
  // The values wanted in the single map entry. An empty claim_id selects the other branch of the
  // loop, where the remaining fields are not looked at.
  struct Expected {
    const char* claim_id;  // "" when the paragraph is not anchored
    const char* ref;
    const char* source_file;
    int score;
  };
  struct Case {
    const char* name;
    Json index;
    const char* paragraph;
    Expected expected;
  };
  // An anchor needs at least two different shared tokens, and a later item wins only with a
  // strictly higher score. "Kysely lähetetään viikolla 36." scores 2 with both items and stays
  // with E1. "Kysely lähetetään kunnille syksyllä." scores 3 with E1 and 4 with E2, so E2 replaces
  // it. Repeating "kysely" on both sides still counts as 1, and an item without stored tokens
  // scores 0 however well its excerpt fits.
  const std::vector<Case> cases = {
      {"one shared token with every item anchors nothing",
       Json::array({item("E1", "a.docx", "Haastattelut toteutetaan keväällä."),
                    item("E2", "a.docx", "Haastattelut raportoidaan erikseen.")}),
       "Haastattelut kestävät tunnin.",
       {"", "", "", 0}},
      {"two shared tokens anchor with score 2",
       Json::array({item("E1", "a.docx", "Haastattelut toteutetaan keväällä."),
                    item("E2", "a.docx", "Kysely lähetetään kaikille kunnille.")}),
       "Kysely lähetetään syksyllä.",
       {"S1P1", "E2", "a.docx", 2}},
      {"an equal later score does not replace the earlier item",
       Json::array({item("E1", "a.docx", "Kysely lähetetään kunnille."),
                    item("E2", "b.docx", "Kysely lähetetään kuntayhtymille.")}),
       "Kysely lähetetään viikolla 36.",
       {"S1P1", "E1", "a.docx", 2}},
      {"a higher later score does",
       Json::array({item("E1", "a.docx", "Kysely lähetetään kunnille."),
                    item("E2", "b.docx", "Kysely lähetetään kunnille syksyllä 2025.")}),
       "Kysely lähetetään kunnille syksyllä.",
       {"S1P1", "E2", "b.docx", 4}},
      {"repeated item tokens count once",
       Json::array({Json{
           {"id", "E1"}, {"source_file", "a.docx"}, {"excerpt", "x"}, {"tokens", {"kysely", "kysely", "kysely"}}}}),
       "Kysely ja kysely.",
       {"", "", "", 0}},
      {"missing fields of the item",
       Json::array({Json{{"tokens", {"kysely", "kunnille"}}}}),
       "Kysely kunnille.",
       {"S1P1", "", "source", 2}},
      {"tokens are not derived from the excerpt",
       Json::array({Json{{"id", "E1"}, {"excerpt", "Kysely lähetetään kunnille."}}}),
       "Kysely lähetetään kunnille.",
       {"", "", "", 0}},
      {"items that are no records score nothing",
       Json::array({"Kysely lähetetään kunnille.", nullptr, item("E3", "c.docx", "Kysely lähetetään.")}),
       "Kysely lähetetään kunnille.",
       {"S1P1", "E3", "c.docx", 2}},
      {"upper-case paragraph matches lower-case tokens",
       Json::array({item("E1", "a.docx", "Loppuraportti luovutetaan tammikuussa.")}),
       "LOPPURAPORTTI LUOVUTETAAN.",
       {"S1P1", "E1", "a.docx", 2}},
  };
  for (const auto& c : cases) {
    // One section with one paragraph, so the claim id is S1P1 in every case.
    Json payload{{"sections", Json::array({section("1. Yhteenveto", {c.paragraph})})}};
    ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, c.index);
    if (std::string(c.expected.claim_id).empty()) {
      EXPECT_TRUE(mapping.evidence_map.empty()) << c.name;
      EXPECT_EQ(mapping.assumptions, Strings{assumption("S1P1")}) << c.name;
      EXPECT_EQ(mapping.missing_information, Strings{missing("S1P1")}) << c.name;
      continue;
    }
    // A fatal assertion, because the next line reads element 0 and must not run on an empty map.
    ASSERT_EQ(mapping.evidence_map.size(), 1u) << c.name;
    const Json& entry = mapping.evidence_map[0];
    EXPECT_EQ(entry["claim_id"], c.expected.claim_id) << c.name;
    EXPECT_EQ(entry["evidence_ref"], c.expected.ref) << c.name;
    EXPECT_EQ(entry["source_file"], c.expected.source_file) << c.name;
    EXPECT_EQ(entry["score"], c.expected.score) << c.name;
    // An anchored claim must not also be listed as an assumption or as missing information.
    EXPECT_TRUE(mapping.assumptions.empty()) << c.name;
    EXPECT_TRUE(mapping.missing_information.empty()) << c.name;
  }
}

TEST(MapClaimsToEvidence, ClaimIdsFollowTheStoredPositions) {
  // Elements that are no sections and empty paragraphs keep their places in the ids.
  Json payload = J(R"({"sections": [
    "ei osio",
    {"title": "2. Kohde", "paragraphs": [null, "", "Kysely lähetetään kunnille."]},
    {"title": "3. Tuotokset", "paragraphs": "Kysely lähetetään kunnille."},
    {"title": "4. Aikataulu", "paragraphs": [7]}
  ]})");
  Json index = Json::array({item("E1", "a.docx", "Kysely lähetetään kunnille.")});
  ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, index);
  ASSERT_EQ(mapping.evidence_map.size(), 1u);
  // The string in first place counts as section 1, and null and "" as paragraphs 1 and 2, so the
  // matching text is S2P3.
  EXPECT_EQ(mapping.evidence_map[0]["claim_id"], "S2P3");
  // The null and the number 7 are reported as claims without an anchor. Section 3 yields no claim,
  // although its text would match, because its paragraphs value is a string and not an array.
  EXPECT_EQ(mapping.assumptions, (Strings{assumption("S2P1"), assumption("S2P2"), assumption("S4P1")}));
  EXPECT_EQ(mapping.missing_information, (Strings{missing("S2P1"), missing("S2P2"), missing("S4P1")}));
}

// With evidence present, both paragraphs of this payload would be reported as assumptions. An
// empty array, null, a string or an object as the index switches that off, so no claim is reported
// at all.
TEST(MapClaimsToEvidence, WithoutEvidenceNothingIsReported) {
  Json payload{{"sections", Json::array({section("1. Yhteenveto", {"Tiimimme toimii joustavasti.", ""})})}};
  for (const Json& index : {Json::array(), Json(), Json("E1"), Json::object()}) {
    ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, index);
    EXPECT_TRUE(mapping.evidence_map.empty()) << index.dump();
    EXPECT_TRUE(mapping.assumptions.empty()) << index.dump();
    EXPECT_TRUE(mapping.missing_information.empty()) << index.dump();
  }
  // A payload without sections has no claims either.
  ClaimsEvidenceMapping mapping = map_claims_to_evidence(J(R"({"sections": "teksti"})"), finnish_evidence());
  EXPECT_TRUE(mapping.evidence_map.empty());
  EXPECT_TRUE(mapping.assumptions.empty());
}

TEST(MapClaimsToEvidence, AnchorsToAnIndexBuiltFromASource) {
  Json assets = Json::array({Json{
      {"name", "tarjouspyynto.txt"},
      {"path", "/tmp/inputs/tarjouspyynto.txt"},
      {"extracted_text",
       "Kuopion kaupunki pyytää tarjousta esihenkilövalmennuksesta.\n"
       "Valmennukseen osallistuu noin 120 esihenkilöä kaupungin eri toimialoilta.\n"
       "Tarjouksessa tulee kuvata valmennuksen sisältö, menetelmät ja aikataulu.\n"
       "Valmennus toteutetaan syyskuun 2025 ja toukokuun 2026 välisenä aikana.\n"
       "Hinta annetaan kiinteänä kokonaishintana arvonlisäverottomana."},
  }});
  // Each of the five source lines becomes one item, numbered E1 to E5 in text order. The expected
  // references below depend on that.
  Json index = build_evidence_index(assets);
  ASSERT_EQ(index.size(), 5u);
  Json payload{
      {"sections", Json::array({section("2. Hankinnan kohde ja tavoitteet",
                                        {"Valmennukseen osallistuu noin 120 esihenkilöä eri toimialoilta.",
                                         "Valmennus toteutetaan syyskuun 2025 ja toukokuun 2026 välillä."})})}};
  ClaimsEvidenceMapping mapping = map_claims_to_evidence(payload, index);
  ASSERT_EQ(mapping.evidence_map.size(), 2u);
  EXPECT_EQ(mapping.evidence_map[0]["evidence_ref"], "E2");
  // The item is labelled with the asset's name, not with its path.
  EXPECT_EQ(mapping.evidence_map[0]["source_file"], "tarjouspyynto.txt");
  EXPECT_EQ(mapping.evidence_map[1]["evidence_ref"], "E4");
  // The entry quotes the source line and not the paragraph, which ends in "välillä" where the
  // source has "välisenä aikana".
  EXPECT_EQ(mapping.evidence_map[1]["excerpt"],
            "Valmennus toteutetaan syyskuun 2025 ja toukokuun 2026 välisenä aikana.");
  EXPECT_TRUE(mapping.assumptions.empty());
}

// score_overlap returns the bare count, so a single shared token gives 1 here. The minimum of two
// is applied by map_claims_to_evidence.
TEST(ScoreOverlap, CountsSharedTokens) {
  struct Case {
    const char* text;
    Json item;
    int expected;
  };
  // The sentence gives seven tokens that count; "työ" and "ja" are not among them. The first case
  // therefore scores 3 for "käynnistyy", "syyskuussa" and "2025".
  const Json e1 = item("E1", "a.docx", "Työ käynnistyy syyskuussa 2025 ja loppuraportti luovutetaan tammikuussa 2026.");
  // The upper-case case needs folding of "Ä" as well as of plain letters. An empty token list,
  // tokens given as a string, and an item that is itself a string score 0 without an error.
  const std::vector<Case> cases = {
      {"Työ käynnistyy syyskuussa 2025.", e1, 3},
      {"TYÖ KÄYNNISTYY", e1, 1},
      {"Ei yhteisiä sanoja", e1, 0},
      {"", e1, 0},
      {"ja on se", e1, 0},
      {"Työ käynnistyy", Json{{"tokens", Json::array()}}, 0},
      {"Työ käynnistyy", Json{{"tokens", "käynnistyy"}}, 0},
      {"Työ käynnistyy", Json("käynnistyy"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(score_overlap(c.text, c.item), c.expected) << c.text;
}

}  // namespace
}  // namespace tq
