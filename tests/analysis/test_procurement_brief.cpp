/*
 * Checks how the text of a tender request becomes a structured brief, first one helper function at
 * a time and then end to end. The early tests feed single strings, item lists or hand-made blocks
 * to the splitting, normalising, sentence-picking and source-map functions. The later ones wrap
 * text as an asset, run extract_procurement_brief and compare both the lists and the source_map
 * entries that say where each item came from. The last group does the same with three request
 * files read from the test data directory. The tests share only constants and helpers that build
 * fresh values, so they can run in any order.
 */
#include "analysis/procurement_brief.hpp"

#include "analysis/document_meta.hpp"
#include "text/dates.hpp"
#include "text/predicates.hpp"

#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Builds one input document the way the extractor receives it, with the text already in
// extracted_text. word_count is computed from the same text, so the two agree whatever a test
// passes in. No role is set here, so a test about notices relies on the extractor working the role
// out from the name or the text.
Json asset(const std::string& name, const std::string& text) {
  Json a = Json::object();
  a["name"] = name;
  a["path"] = "/tmp/inputs/" + name;
  a["mime"] = "text/plain";
  a["extracted_text"] = text;
  a["word_count"] = count_words(text);
  return a;
}

// Turns a JSON list into plain strings so that gmock matchers and vector comparison work on it.
// get<std::string>() throws when an element is not a string, so a list holding anything else fails
// the calling test instead of being converted.
Strings strings_of(const Json& list) {
  Strings out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// The nine keys of the brief whose values are lists of strings. The tests that loop over them
// check emptiness, limits and duplicates, so a list key added to the brief gets those checks only
// once it is added here too. source_map is left out because its elements are objects, on which
// strings_of would throw.
const char* const LIST_KEYS[] = {
    "service_scope_items",
    "client_goals",
    "mandatory_requirements",
    "scored_criteria",
    "deliverables",
    "schedule_constraints",
    "supplier_requirements",
    "offer_submission_requirements",
    "attachments_and_references",
};

// The largest size each list of the brief may have, kept here as a second copy of the extractor's
// own limits. A key not named here falls through to 12, so a list with another limit needs its own
// line.
std::size_t list_limit(const std::string& key) {
  if (key == "mandatory_requirements") return 16;
  if (key == "schedule_constraints") return 10;
  return 12;
}

// Copies the source_map entries of one category in their original order, which lets tests compare
// entry i with list item i. The brief must already have a source_map, because operator[] on a
// const object with a missing key is undefined behaviour in nlohmann::json.
Json entries_of_category(const Json& brief, const std::string& category) {
  Json out = Json::array();
  for (const auto& entry : brief["source_map"]) {
    if (entry["category"] == category) out.push_back(entry);
  }
  return out;
}

// ---------------------------------------------------------------------------
// split_compound_brief_item

TEST(SplitCompoundBriefItem, CutsPackedItemsApart) {
  // Each row goes through the splitter once and must give exactly these pieces in this order. In
  // offer_submission even the single word "kokonaishinta" survives as a piece;
  // normalize_brief_items joins such fragments again later. Duplicates are compared without regard
  // to case or a final full stop, and the first spelling stays: "Nykytilan kuvaus kunnittain;
  // nykytilan kuvaus kunnittain." gives one item with the capital letter.
  struct Case {
    std::string text;
    // Selects the cut rules as well as the filter for short pieces, so the same text can split
    // differently: the row with two questions gives two items as "deliverables" but one as
    // "goals".
    std::string category;
    Strings expected;
  } cases[] = {
      // Intro removed, "; " cuts.
      {"Hankinnan tavoite: selvittää palvelujen nykytila; kartoittaa asiakkaiden keskeiset tarpeet",
       "scope",
       {"selvittää palvelujen nykytila", "kartoittaa asiakkaiden keskeiset tarpeet"}},
      // A piece of fewer than three words is dropped.
      {"Hankinnan tavoite : selvittää nykytila; kartoittaa asiakkaiden keskeiset tarpeet",
       "scope",
       {"kartoittaa asiakkaiden keskeiset tarpeet"}},
      // Submission cues cut before the cue; the cue text keeps its case.
      {"Tarjouksessa tulee olla kuvaus toimeksiannon toteutustavasta, aikataulu ja kokonaishinta",
       "offer_submission",
       {"Tarjouksessa tulee olla", "kuvaus toimeksiannon toteutustavasta", "aikataulu ja", "kokonaishinta"}},
      {"Tarjouksen tulee sisältää Toteutussuunnitelma ja Tarjouksen voimassaoloaika",
       "offer_submission",
       {"Tarjouksen tulee sisältää", "Toteutussuunnitelma ja", "Tarjouksen voimassaoloaika"}},
      // The Hilma submission sentence is deleted from submission items.
      {"Tarjouksen tulee sisältää hinta. Tarjoukset toimitetaan Hilmassa ilmoitettuun määräaikaan mennessä.",
       "offer_submission",
       {"Tarjouksen tulee sisältää hinta"}},
      // Criteria cues; a cue at the very start causes no cut.
      {"Laatu 60 % Hinta 40 %", "criteria", {"Laatu 60 %", "Hinta 40 %"}},
      {"Hinta 100 %", "criteria", {"Hinta 100 %"}},
      {"Asiantuntemus ja kokemus 30 p, esitetty toteutustapa 30 p",
       "criteria",
       {"Asiantuntemus ja kokemus 30 p", "esitetty toteutustapa 30 p"}},
      // Criteria keep two-word pieces, other categories need three words.
      {"Referenssit · Kokemus vastaavista hankkeista", "criteria", {"Kokemus vastaavista hankkeista"}},
      {"Liite 1 hankinnan kuvaus · Liite 2 vertailuperusteet • Liite 3 sopimusluonnos",
       "references",
       {"Liite 1 hankinnan kuvaus", "Liite 2 vertailuperusteet", "Liite 3 sopimusluonnos"}},
      {"Tarjoajan tulee nimetä vastuuhenkilö\uF0B7 Tarjoajan tulee esittää referenssit",
       "requirements",
       {"Tarjoajan tulee nimetä vastuuhenkilö", "Tarjoajan tulee esittää referenssit"}},
      // Inline scope cues open a new task.
      {"Selvitys tarkastelee nykytilaa ja kartoittaa asiakkaiden keskeiset tarpeet",
       "scope",
       {"Selvitys tarkastelee nykytilaa ja", "kartoittaa asiakkaiden keskeiset tarpeet"}},
      // Word endings close a task.
      {"Palvelujen nykytilan arviointi uusien toimintamallien kehittäminen sekä suositusten laatiminen",
       "scope",
       {"Palvelujen nykytilan arviointi", "uusien toimintamallien kehittäminen", "sekä suositusten laatiminen"}},
      // Questions are separate items in scope and deliverables.
      {"Miten palvelut toimivat nyt? Mitä asiakkaat tarvitsevat jatkossa?",
       "deliverables",
       {"Miten palvelut toimivat nyt?", "Mitä asiakkaat tarvitsevat jatkossa?"}},
      // ...but not in the other categories.
      {"Miten palvelut toimivat nyt? Mitä asiakkaat tarvitsevat jatkossa?",
       "goals",
       {"Miten palvelut toimivat nyt? Mitä asiakkaat tarvitsevat jatkossa?"}},
      // A list introduction before a colon is dropped; another colon stays.
      {"Toimeksianto sisältää seuraavat osa-alueet: nykytilan kuvaus ja suositukset",
       "scope",
       {"nykytilan kuvaus ja suositukset"}},
      {"Tavoite: kuntien palvelujen nykytilan kartoitus", "scope", {"Tavoite: kuntien palvelujen nykytilan kartoitus"}},
      {"Toimeksiannon tuloksena konsultin tulee laatia kirjallinen raportti, joka sisältää: nykytilan kuvauksen "
       "kunnittain",
       "deliverables",
       {"nykytilan kuvauksen kunnittain"}},
      // Pieces that are noise lines go.
      {"Aikataulu alkaa heti; 12 / 2026", "schedule", {"Aikataulu alkaa heti"}},
      // Duplicates collapse.
      {"Nykytilan kuvaus kunnittain; nykytilan kuvaus kunnittain.", "requirements", {"Nykytilan kuvaus kunnittain"}},
      {"", "scope", {}},
      {"  \n\t ", "scope", {}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so category and text are printed to show which one failed.
    EXPECT_EQ(split_compound_brief_item(c.text, c.category), c.expected) << c.category << ": " << c.text;
  }
}

TEST(SplitCompoundBriefItem, CompactsLongPiecesToTheirCategoryLimit) {
  // Words of 12 letters: none of the limits falls on a space.
  std::string words;
  // Gives 100 words of 13 characters with their space, 1300 in all, well above the largest limit
  // of 420. Spaces stand at multiples of 13: 420 is 32 * 13 + 4, 280 is 21 * 13 + 7 and 220 is 16
  // * 13 + 12, so each limit lands on a letter. A cut ending on a space could come out shorter
  // after trimming and miss the exact count below.
  for (int i = 0; i < 100; ++i) words += "abcdefghijkl ";
  struct Case {
    std::string category;
    // Length of the shortened piece in code points, as code_point_count measures it, not in bytes.
    std::size_t max_chars;
  } cases[] = {{"scope", 420},        {"deliverables", 420}, {"criteria", 220}, {"offer_submission", 220},
               {"requirements", 280}, {"references", 280}};
  for (const auto& c : cases) {
    auto parts = split_compound_brief_item(words, c.category);
    // The words hold no cue or separator, so one piece is expected. The check has to stop the test
    // on failure because parts[0] is read next.
    ASSERT_EQ(parts.size(), 1u) << c.category;
    EXPECT_EQ(code_point_count(parts[0]), c.max_chars) << c.category;
  }
}

// ---------------------------------------------------------------------------
// normalize_brief_items

TEST(NormalizeBriefItems, FiltersAndRejoinsByCategory) {
  // Rows run through splitting, filtering and rejoining together. The first one shows the whole
  // path: the splitter cuts the sentence into four pieces, then "kuvaus toimeksiannon
  // toteutustavasta" is joined to "Tarjouksessa tulee olla", and "kokonaishinta" to "aikataulu
  // ja", leaving two items. A full stop ends an item, so "Hinta." and "Aikataulu" stay apart while
  // "Hinta" and "Aikataulu" merge. A continuation with no item before it stays as it is.
  struct Case {
    Strings items;
    std::string category;
    Strings expected;
  } cases[] = {
      // Rule 5 puts back the short pieces the submission cues cut off.
      {{"Tarjouksessa tulee olla kuvaus toimeksiannon toteutustavasta, aikataulu ja kokonaishinta"},
       "offer_submission",
       {"Tarjouksessa tulee olla kuvaus toimeksiannon toteutustavasta", "aikataulu ja kokonaishinta"}},
      {{"Hinta", "Aikataulu"}, "offer_submission", {"Hinta Aikataulu"}},
      {{"Hinta.", "Aikataulu"}, "offer_submission", {"Hinta.", "Aikataulu"}},
      // Submission boilerplate goes.
      {{"Liikesalaisuudet tulee merkitä selvästi", "Tarjouksen tulee sisältää hinta"},
       "offer_submission",
       {"Tarjouksen tulee sisältää hinta"}},
      {{"Dokumentit tulee olla PDF-tiedostomuodossa", "Tämä asiakirja on julkinen hankintapäätöksen jälkeen"},
       "offer_submission",
       {}},
      // Submission deadlines are no schedule constraints.
      {{"Tarjous on jätettävä 12.3.2026 klo 12 mennessä", "Työ käynnistyy 1.9.2026 ja päättyy 31.12.2026"},
       "schedule",
       {"Työ käynnistyy 1.9.2026 ja päättyy 31.12.2026"}},
      // Tendering-process text is no scope, goal or deliverable...
      {{"Tarjousten jättämisen jälkeen pidetään neuvottelu", "Nykytilan kartoitus kunnissa"},
       "scope",
       {"Nykytilan kartoitus kunnissa"}},
      {{"Hankintapäätös tehdään toukokuussa kaikille tarjoajille", "Kunnille laaditaan toimintamalli"},
       "goals",
       {"Kunnille laaditaan toimintamalli"}},
      // ...but may be a requirement.
      {{"Hankintapäätös tehdään toukokuussa kaikille tarjoajille"},
       "requirements",
       {"Hankintapäätös tehdään toukokuussa kaikille tarjoajille"}},
      // Scope list introductions are no scope items.
      {{"Hankinnan tavoitteena on", "Selvitys koskien vapaan sivistystyön tunnettuutta",
        "Nykytilan kartoitus kunnissa"},
       "scope",
       {"Nykytilan kartoitus kunnissa"}},
      // Continuations join the previous item.
      {{"Nykytilan kartoitus kunnissa", "sekä kehittämistarpeiden tunnistaminen", "Mukaan lukien kaikki kolme kuntaa"},
       "scope",
       {"Nykytilan kartoitus kunnissa sekä kehittämistarpeiden tunnistaminen Mukaan lukien kaikki kolme kuntaa"}},
      {{"ja lisäksi raportointi ohjausryhmälle"}, "requirements", {"ja lisäksi raportointi ohjausryhmälle"}},
      // An item that splits into nothing is kept whole.
      {{"Hinta"}, "criteria", {"Hinta"}},
      {{"Työ sisältää seuraavat tehtävät:"}, "scope", {"Työ sisältää seuraavat tehtävät:"}},
      // Whitespace, empties and duplicates.
      {{"  Raportointi   kuukausittain ohjausryhmälle ", "", "raportointi kuukausittain ohjausryhmälle."},
       "requirements",
       {"Raportointi kuukausittain ohjausryhmälle"}},
  };
  for (const auto& c : cases) {
    // The limit of 12 is above the size of every expected list, so any missing item was removed by
    // a rule and not by the limit. The message reads items.front(), so a row needs at least one
    // input item, even if that is an empty string.
    EXPECT_EQ(normalize_brief_items(c.items, c.category, 12), c.expected) << c.category << ": " << c.items.front();
  }
}

// One item more than the limit, to show that the cut takes from the end and keeps the input order.
TEST(NormalizeBriefItems, CutsToTheLimit) {
  Strings items;
  // The running number makes the items distinct, so duplicate removal cannot shorten the list, and
  // four words each keep them above the three-word minimum. Item 13 is then the one that must go.
  for (int i = 1; i <= 13; ++i) items.push_back("Osatehtävä numero " + std::to_string(i) + " kunnille");
  auto result = normalize_brief_items(items, "scope", 12);
  // Stops the test on a wrong size, since front() and back() are undefined on an empty vector.
  ASSERT_EQ(result.size(), 12u);
  EXPECT_EQ(result.front(), "Osatehtävä numero 1 kunnille");
  EXPECT_EQ(result.back(), "Osatehtävä numero 12 kunnille");
}

// ---------------------------------------------------------------------------
// Sentence candidates and source map helpers

TEST(PricingSentenceCandidates, NeedsACapCueAndAnAmount) {
  // A sentence is kept only if it has both parts: "enimmäisarvo" without a figure gives nothing,
  // and neither does "hinta on 40 000 €" without a cap word. The amount must be written in digits,
  // so "viisikymmentä tuhatta euroa" does not count. A line break separates sentences as a full
  // stop does, and the kept sentence comes back whole, with its case and any note such as "(alv 0
  // %)".
  struct Case {
    std::string text;
    Strings expected;
  } cases[] = {
      {"Hankinnan enimmäisarvo on 50 000 euroa. Hinta ilmoitetaan euroina.",
       {"Hankinnan enimmäisarvo on 50 000 euroa."}},
      {"Hankinnan enimmäisarvo ilmoitetaan myöhemmin.", {}},
      {"Tarjouksen hinta on 40 000 €.", {}},
      {"Budjetti on enintään 30 000 € (alv 0 %).\nSitoumukseton arvio hankinnan laajuudesta on 25 000 euroa.",
       {"Budjetti on enintään 30 000 € (alv 0 %).", "Sitoumukseton arvio hankinnan laajuudesta on 25 000 euroa."}},
      {"The maximum value is 10 000 €.", {"The maximum value is 10 000 €."}},
      {"Pristak 20 000 euro.", {"Pristak 20 000 euro."}},
      {"BUDJETTI ON 50 000 EUROA.", {"BUDJETTI ON 50 000 EUROA."}},
      {"Budjetti on viisikymmentä tuhatta euroa.", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pricing_sentence_candidates(c.text), c.expected) << c.text;
}

// Eight different sentences are offered and the first six in text order must come back, so the
// last one kept is the sentence for "vaiheelle 6". The ninth repeats the first in lower case and
// must not appear either.
TEST(PricingSentenceCandidates, DeduplicatesAndKeepsSix) {
  std::string text;
  // The space at the end separates this sentence from the next one, which starts on the same line.
  for (int i = 1; i <= 8; ++i) text += "Budjetti vaiheelle " + std::to_string(i) + " on 10 000 euroa. ";
  text += "budjetti vaiheelle 1 on 10 000 euroa.";
  auto result = pricing_sentence_candidates(text);
  ASSERT_EQ(result.size(), 6u);
  EXPECT_EQ(result[0], "Budjetti vaiheelle 1 on 10 000 euroa.");
  EXPECT_EQ(result[5], "Budjetti vaiheelle 6 on 10 000 euroa.");
}

TEST(ClauseSentenceCandidates, KeepsSentencesWithAKeywordInOrder) {
  // The keywords are in lower case while the text has "TULEE" and "Kokemus", so the match has to
  // ignore case. The returned sentences keep the spelling of the text and their closing mark.
  static const std::array<std::string_view, 2> keywords = {"tulee", "kokemus"};
  auto result = clause_sentence_candidates(
      "Tarjoajan TULEE nimetä vastuuhenkilö. Hinta on kiinteä.\nKokemus on oltava tuoretta!  Muuta ei.", keywords);
  EXPECT_THAT(result, ElementsAre("Tarjoajan TULEE nimetä vastuuhenkilö.", "Kokemus on oltava tuoretta!"));
  EXPECT_THAT(clause_sentence_candidates("", keywords), IsEmpty());
}

TEST(ShouldSkipBlockForBrief, NoticeAndScoringAssetsGiveNoContent) {
  struct Case {
    // Held as Json so that a row can give nullptr, which stands for a block without the
    // source_role key.
    Json role;
    std::string category;
    bool skip;
  } cases[] = {
      {"notice", "general", true},           {"notice", "background", true},
      {"scoring", "deliverables", true},     {" Scoring ", "procurement_object", true},
      {"NOTICE", "general", true},           {"notice", "schedule", false},
      {"scoring", "scored_criteria", false}, {"notice", "pricing_requirements", false},
      {"content", "general", false},         {"general", "background", false},
      {nullptr, "background", false},
  };
  for (const auto& c : cases) {
    Json block = {
        {"source_file", "a.txt"}, {"heading", ""}, {"category", c.category}, {"content_lines", Json::array()}};
    // A null role leaves the key out altogether, which tests the path for a block that never got a
    // role. The rows " Scoring " and "NOTICE" require the role to be trimmed and compared without
    // regard to case.
    if (!c.role.is_null()) block["source_role"] = c.role;
    // The category is passed twice, inside the block and as an argument, and both are the same
    // here. A notice or scoring block is skipped only for some categories: a notice may still give
    // its schedule and pricing, and a scoring document its criteria.
    EXPECT_EQ(should_skip_block_for_brief(block, c.category), c.skip) << c.role << " " << c.category;
  }
}

TEST(SourceMapEntry, RecordsTheBlockWithDefaults) {
  // Together with the first content line this makes 517 characters, enough to force the excerpt
  // down to its limit of 360.
  const std::string long_line(500, 'x');
  Json block = {{"source_file", "kuvaus.docx"},
                {"source_path", "/p/kuvaus.docx"},
                {"source_role", "content"},
                {"heading", "  3.  Hankinnan   kohde "},
                {"category", "procurement_object"},
                {"content_lines", {"Ensimmäinen  rivi", long_line}},
                {"order", 2}};
  // The category of the entry is the list the item goes to, given as the first argument, and may
  // differ from the block's own category, here "procurement_object".
  Json entry = source_map_entry("service_scope_items", "  Nykytilan \n kuvaus ", block);
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  // The keys are not in alphabetical order, so this also requires a Json type that keeps insertion
  // order. It shows as well that source_path and order stay in the block and are not copied to the
  // entry.
  EXPECT_THAT(keys, ElementsAre("category", "text", "source_file", "source_role", "source_heading", "excerpt"));
  EXPECT_EQ(entry["text"], "Nykytilan kuvaus");
  EXPECT_EQ(entry["source_heading"], "3. Hankinnan kohde");
  EXPECT_EQ(entry["source_role"], "content");
  // Counted in code points because "Ensimmäinen" has letters that take two bytes in UTF-8; size()
  // would give a larger number for the same excerpt.
  EXPECT_EQ(code_point_count(entry["excerpt"].get<std::string>()), 360u);
  EXPECT_TRUE(starts_with(entry["excerpt"].get<std::string>(), "Ensimmäinen rivi xxx"));

  // A block with nothing but empty content_lines still gives a complete entry, with "source" and
  // "general" filling in for the missing file and role.
  Json bare = source_map_entry("background", "Teksti", Json{{"content_lines", Json::array()}});
  EXPECT_EQ(bare["source_file"], "source");
  EXPECT_EQ(bare["source_role"], "general");
  EXPECT_EQ(bare["source_heading"], "");
  EXPECT_EQ(bare["excerpt"], "");
}

TEST(ExtendWithSourceMap, AppendsOnlyNewNonEmptyItems) {
  Json block = {
      {"source_file", "a.txt"}, {"source_role", "content"}, {"heading", "Tausta"}, {"content_lines", {"Rivi"}}};
  // An item that was in the list before the call. It blocks a repeat of itself but gets no
  // source_map entry, because entries are written only for items added by the call.
  Strings target = {"Olemassa oleva"};
  Json source_map = Json::array();
  // Of the five candidates, " Olemassa  oleva " equals the existing item once its spaces are
  // collapsed, the empty one is passed over and the second "Uusi tavoite" is a repeat. "uusi
  // tavoite" is added, since this comparison respects case, unlike the duplicate removal in
  // normalize_brief_items. Two new items and two entries keep list and source_map in step.
  extend_with_source_map(target, source_map, "client_goals",
                         {" Olemassa  oleva ", "", "Uusi tavoite", "Uusi tavoite", "uusi tavoite"}, block);
  EXPECT_THAT(target, ElementsAre("Olemassa oleva", "Uusi tavoite", "uusi tavoite"));
  ASSERT_EQ(source_map.size(), 2u);
  EXPECT_EQ(source_map[0]["text"], "Uusi tavoite");
  EXPECT_EQ(source_map[1]["text"], "uusi tavoite");
  EXPECT_EQ(source_map[0]["category"], "client_goals");
}

// ---------------------------------------------------------------------------
// extract_procurement_brief on texts built in code

TEST(ExtractProcurementBrief, EmptyInputsGiveTheEmptyBrief) {
  // Three kinds of input with nothing to extract: no text at all, text made up only of page
  // furniture, and values of the wrong type, such as null for the whole input, numbers as assets
  // or a number as a name. The wrong types must be tolerated rather than throw.
  const Json inputs[] = {
      Json::array(),
      Json::array({asset("tyhja.txt", "")}),
      Json::array({asset("valit.txt", " \n\t\n ")}),
      // Page furniture only: a running header, page numbers, dates, reference codes.
      Json::array({asset("sivut.txt", "Tarjouspyyntö\n2 (14)\n15.1.2026\nABC-123-2025\n\f3 (14)\n2025/12\n")}),
      Json(nullptr),
      Json::object(),
      Json::array({Json(nullptr), Json(42), Json::object()}),
      Json::array({Json{{"name", 7}, {"extracted_text", nullptr}}}),
  };
  for (const auto& input : inputs) {
    Json brief = extract_procurement_brief(input);
    // All fifteen keys must be present in this order even when nothing was found, so code reading
    // the brief can index them without checking first.
    std::vector<std::string> keys;
    for (auto it = brief.begin(); it != brief.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys,
                ElementsAre("background", "procurement_object", "service_scope_items", "client_goals",
                            "mandatory_requirements", "scored_criteria", "deliverables", "schedule_constraints",
                            "supplier_requirements", "offer_submission_requirements", "attachments_and_references",
                            "source_map", "client_name", "procurement_title", "missing_fields"))
        << input;
    EXPECT_EQ(brief["background"], "") << input;
    EXPECT_EQ(brief["procurement_object"], "") << input;
    for (const char* key : LIST_KEYS) EXPECT_THAT(brief[key], IsEmpty()) << key << " " << input;
    EXPECT_THAT(brief["source_map"], IsEmpty()) << input;
    EXPECT_EQ(brief["client_name"], "") << input;
    // Only the type of the title is fixed here, not its value, whereas client_name has to be
    // empty.
    EXPECT_TRUE(brief["procurement_title"].is_string()) << input;
  }
}

TEST(ExtractProcurementBrief, ScopeFromTheListAfterTheTriggerLine) {
  // The text has no section headings, so no block of its own supplies the scope. The list is found
  // through the introducing line that ends in "seuraavat osa-alueet:".
  const std::string text =
      "Selvitys kotoutumispalveluista kolmessa kunnassa\n"
      "Tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet:\n"
      "1. Kotoutumispalvelujen nykytilan kuvaus eri kokoisissa kunnissa\n"
      "2. Asiakkaiden palvelutarpeiden kartoitus haastattelujen ja kyselyn avulla\n"
      "3. Kuntakohtaiset suositukset palvelujen kehittämiseksi vuoteen 2030\n";
  Json brief = extract_procurement_brief(Json::array({asset("kuvaus.txt", text)}));
  const Strings expected = {
      "Kotoutumispalvelujen nykytilan kuvaus eri kokoisissa kunnissa",
      "Asiakkaiden palvelutarpeiden kartoitus haastattelujen ja kyselyn avulla",
      "Kuntakohtaiset suositukset palvelujen kehittämiseksi vuoteen 2030",
  };
  // The whole list is compared, so the numbers "1." to "3." must be gone and the introducing line
  // must not turn up as an item.
  EXPECT_EQ(strings_of(brief["service_scope_items"]), expected);

  Json scope_entries = entries_of_category(brief, "service_scope_items");
  // Must stop the test on a wrong size: operator[] on a non-const JSON array would add null
  // elements for a missing index instead of failing.
  ASSERT_EQ(scope_entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& entry = scope_entries[i];
    EXPECT_EQ(entry["text"], expected[i]);
    EXPECT_EQ(entry["source_file"], "kuvaus.txt");
    EXPECT_EQ(entry["source_heading"], "");
    // A missing source_role is the mark of an entry written by the whole-text fallback. The test
    // on the request files relies on this to tell the two kinds of entry apart.
    EXPECT_FALSE(entry.contains("source_role"));
    // The fallback has no block to quote, so the excerpt is the start of the whole document and is
    // the same for all three entries.
    EXPECT_EQ(entry["excerpt"], safe_excerpt(text, 360));
  }
  // Without goals and deliverables, both are derived from the scope.
  EXPECT_EQ(strings_of(brief["client_goals"]), expected);
  // A derived deliverable is the scope item with a fixed prefix and its first letter in lower
  // case, so "Kotoutumispalvelujen ..." becomes "Kirjallinen analyysi: kotoutumispalvelujen ...".
  EXPECT_THAT(
      strings_of(brief["deliverables"]),
      ElementsAre("Kirjallinen analyysi: kotoutumispalvelujen nykytilan kuvaus eri kokoisissa kunnissa",
                  "Kirjallinen analyysi: asiakkaiden palvelutarpeiden kartoitus haastattelujen ja kyselyn avulla",
                  "Kirjallinen analyysi: kuntakohtaiset suositukset palvelujen kehittämiseksi vuoteen 2030"));
  // The scope came from the whole-text fallback, after the object parts were settled.
  EXPECT_EQ(brief["procurement_object"], "");
}

TEST(ExtractProcurementBrief, ThePriceCapOfTheObjectBlockIsNoScopeItem) {
  const std::string text =
      "3. HANKINNAN KOHDE JA SISÄLTÖ\n"
      "Hankinnan kohteena on kotihoidon toimintamallin arviointi.\n"
      "Toimeksiannon enimmäishinta on 68 000 euroa (alv 0 %).\n"
      "Toimeksianto sisältää seuraavat osa-alueet:\n"
      "- Palveluverkon tarkastelu lähipalvelualueittain\n"
      "- Kotihoidon nykytilan arviointi\n";
  const Json brief = extract_procurement_brief(Json::array({asset("kuvaus.txt", text)}));
  const Strings scope = strings_of(brief["service_scope_items"]);
  // Shows first that the block did give scope items, because the check for the absent price cap
  // would also pass on an empty list.
  EXPECT_THAT(scope, Contains("Palveluverkon tarkastelu lähipalvelualueittain"));
  // Looks for the word inside any item, so a fragment of the price sentence left over from
  // splitting fails as well.
  EXPECT_THAT(scope, ::testing::Not(Contains(::testing::HasSubstr("enimmäishinta"))));
  // The object text keeps it, where the price cap is read from.
  EXPECT_THAT(brief["procurement_object"].get<std::string>(), ::testing::HasSubstr("68 000 euroa"));
}

TEST(ExtractProcurementBrief, ProcurementObjectBlockGivesScopeAndGoals) {
  const std::string text =
      "2. HANKINNAN KOHDE\n"
      "Hankinnan kohteena on kotoutumispalvelujen arviointi kolmessa kunnassa.\n"
      "Työ sisältää seuraavat tehtävät:\n"
      "- Nykytilan kuvaus asiakirjojen ja tilastojen perusteella\n"
      "- Asiakaskyselyn toteuttaminen kaikissa kolmessa kunnassa\n"
      "- Kuntakohtaiset kehittämissuositukset kuntien johdolle\n";
  Json brief = extract_procurement_brief(Json::array({asset("kuvaus.txt", text)}));
  // The object text is the block's lines joined by single spaces, without the heading but with the
  // list hyphens. The scope items taken from the same lines lose the hyphen.
  EXPECT_EQ(brief["procurement_object"],
            "Hankinnan kohteena on kotoutumispalvelujen arviointi kolmessa kunnassa. Työ sisältää seuraavat tehtävät: "
            "- Nykytilan kuvaus asiakirjojen ja tilastojen perusteella - Asiakaskyselyn toteuttaminen kaikissa "
            "kolmessa kunnassa - Kuntakohtaiset kehittämissuositukset kuntien johdolle");
  const Strings scope = strings_of(brief["service_scope_items"]);
  EXPECT_THAT(scope, Contains("Nykytilan kuvaus asiakirjojen ja tilastojen perusteella"));
  EXPECT_THAT(scope, Contains("Asiakaskyselyn toteuttaminen kaikissa kolmessa kunnassa"));
  EXPECT_THAT(scope, Contains("Kuntakohtaiset kehittämissuositukset kuntien johdolle"));

  // The object block is recorded whole, then each scope item it gave.
  const Json& first = brief["source_map"][0];
  // The object entry comes first in the source_map, and its text has to equal the
  // procurement_object field exactly, so neither can change without the other.
  EXPECT_EQ(first["category"], "procurement_object");
  EXPECT_EQ(first["source_file"], "kuvaus.txt");
  EXPECT_EQ(first["source_heading"], "2. HANKINNAN KOHDE");
  EXPECT_EQ(first["text"], brief["procurement_object"]);
  Json scope_entries = entries_of_category(brief, "service_scope_items");
  // Stops before scope_entries[0] is read, which on an empty array would create a null element.
  ASSERT_FALSE(scope_entries.empty());
  EXPECT_EQ(scope_entries[0]["text"], "Hankinnan kohteena on kotoutumispalvelujen arviointi kolmessa kunnassa.");
  EXPECT_EQ(scope_entries[0]["source_heading"], "2. HANKINNAN KOHDE");
  // These entries come from a block and so carry a role, in contrast to those of the whole-text
  // fallback.
  EXPECT_TRUE(scope_entries[0].contains("source_role"));

  // The item naming an evaluation is the client's goal.
  EXPECT_THAT(strings_of(brief["client_goals"]),
              Contains(::testing::HasSubstr("kotoutumispalvelujen arviointi kolmessa kunnassa")));
}

TEST(ExtractProcurementBrief, PriceCapSentenceEndsUpInSubmissionAndMandatoryLists) {
  const std::string sentence = "Hankinnan enimmäisarvo on 50 000 euroa.";
  // The cap sentence stands in running text with no heading, so it has to be found by its wording
  // and not by the section it is in.
  const std::string text = "Kunta hankkii selvityksen kotoutumispalveluista.\n" + sentence + "\n";
  Json brief = extract_procurement_brief(Json::array({asset("pyynto.txt", text)}));
  // One sentence must reach two lists: a price cap concerns the content of the offer and is also a
  // condition the offer has to meet.
  EXPECT_THAT(strings_of(brief["offer_submission_requirements"]), Contains(sentence));
  EXPECT_THAT(strings_of(brief["mandatory_requirements"]), Contains(sentence));
  Json entries = entries_of_category(brief, "offer_submission_requirements");
  // Exactly one entry in this category means that the ordinary first sentence was not taken along
  // with the cap.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["source_role"], "general");
  EXPECT_EQ(entries[0]["source_heading"], "");
  EXPECT_EQ(entries[0]["source_file"], "pyynto.txt");
  EXPECT_EQ(entries[0]["excerpt"], safe_excerpt(text, 360));
  EXPECT_EQ(entries_of_category(brief, "mandatory_requirements").size(), 1u);

  // The counterpart without a figure: the cap word is there, but the amount is only promised for
  // later, so neither list may receive anything.
  Json without_amount = extract_procurement_brief(Json::array(
      {asset("pyynto.txt", "Kunta hankkii selvityksen.\nHankinnan enimmäisarvo ilmoitetaan myöhemmin.\n")}));
  EXPECT_THAT(without_amount["offer_submission_requirements"], IsEmpty());
  EXPECT_THAT(without_amount["mandatory_requirements"], IsEmpty());
}

TEST(ExtractProcurementBrief, MostEconomicalTenderIsTheFirstCriterionWithoutACriteriaBlock) {
  // The text states the rule of choice and lists two criteria without a criteria heading, so no
  // block of that kind exists to read them from.
  const std::string text =
      "Kunta hankkii selvityksen kotoutumispalveluista.\n"
      "Valinta tehdään kokonaistaloudellisen edullisuuden perusteella.\n"
      "Tarjoukset arvioidaan seuraavasti:\n"
      "1. Toteutustavan laatu ja selkeys\n"
      "2. Asiantuntijoiden kokemus vastaavista töistä\n";
  Json brief = extract_procurement_brief(Json::array({asset("pyynto.txt", text)}));
  const Strings criteria = strings_of(brief["scored_criteria"]);
  ASSERT_FALSE(criteria.empty());
  // This sentence does not occur in the text, which says "Valinta tehdään ...". The brief puts the
  // rule in its own fixed wording and places it ahead of the criteria found in the list.
  EXPECT_EQ(criteria.front(), "Tarjoukset arvioidaan kokonaistaloudellisen edullisuuden perusteella.");
}

TEST(ExtractProcurementBrief, NoticeAssetsGiveNoBackground) {
  // The notice comes first and speaks of background ("taustaa"), so the result cannot depend on
  // the second asset merely being read first. The role has to be derived from what asset()
  // provides, since none is given.
  Json brief = extract_procurement_brief(Json::array({
      asset("hilmailmoitus.txt", "Ilmoituksen taustaa kerrotaan tässä laajasti.\n"),
      asset("kuvaus.txt", "Kunta kehittää kotoutumispalvelujaan vuosina 2026-2027.\n"),
  }));
  EXPECT_EQ(brief["background"], "Kunta kehittää kotoutumispalvelujaan vuosina 2026-2027.");
  // The notice must leave no trace in the source_map either, not just stay out of the background
  // text.
  for (const auto& entry : brief["source_map"]) EXPECT_NE(entry["source_file"], "hilmailmoitus.txt") << entry;
}

TEST(ExtractProcurementBrief, SubmissionDeadlineIsNoScheduleConstraint) {
  const std::string deadline = "Tarjous on jätettävä viimeistään 12.3.2026 klo 12 mennessä.";
  // The deadline is the only line under a schedule heading, so the block itself is of the right
  // kind and the statement has to be refused for what it says.
  Json brief = extract_procurement_brief(Json::array({asset("pyynto.txt", "4. Aikataulu\n" + deadline + "\n")}));
  EXPECT_THAT(strings_of(brief["schedule_constraints"]), Not(Contains(deadline)));
  // The rejected statement must not be recorded as a source either; otherwise the map would point
  // to an item that the list does not hold.
  EXPECT_THAT(entries_of_category(brief, "schedule_constraints"), IsEmpty());
}

TEST(ExtractProcurementBrief, ScheduleBlockKeepsScheduleStatements) {
  // Two statements about the work and one offer deadline share a block, so the filter has to judge
  // each statement and may not drop or keep the block as a whole.
  const std::string text =
      "5. AIKATAULU\n"
      "Työ käynnistyy syyskuussa 2026 aloituspalaverilla.\n"
      "Loppuraportti luovutetaan 15.12.2026 mennessä.\n"
      "Tarjous on jätettävä viimeistään 12.3.2026 klo 12.\n";
  Json brief = extract_procurement_brief(Json::array({asset("pyynto.txt", text)}));
  const Strings schedule = strings_of(brief["schedule_constraints"]);
  EXPECT_THAT(schedule, Contains("Loppuraportti luovutetaan 15.12.2026 mennessä."));
  // Searches for a word of the deadline inside every item, which also catches a deadline joined to
  // another statement or cut to a fragment.
  for (const auto& item : schedule) EXPECT_THAT(item, Not(::testing::HasSubstr("jätettävä"))) << item;
}

TEST(ExtractProcurementBrief, ListsStayWithinTheirLimits) {
  // Many blocks of every kind, far more items than the brief keeps.
  std::string text;
  const char* const headings[] = {"TAUSTA",
                                  "HANKINNAN KOHDE",
                                  "TULOKSET",
                                  "AIKATAULU",
                                  "TARJOAJALLE ASETETTAVAT VAATIMUKSET",
                                  "VERTAILUPERUSTEET",
                                  "TARJOUKSEN SISÄLTÖ",
                                  "HINNAT",
                                  "LISÄTIEDOT"};
  int n = 0;
  // Three rounds of nine headings with 15 bullets each make 27 blocks and 405 bullet lines,
  // against a largest limit of 16.
  for (int round = 0; round < 3; ++round) {
    for (const char* heading : headings) {
      // The counter runs on across the rounds, so the headings are numbered 1 to 27 and a repeated
      // heading still has its own number.
      text += std::to_string(++n) + ". " + heading + "\n";
      for (int i = 0; i < 15; ++i) {
        // The area number n * 100 + i is unique because i stays below 100: it runs from 100 for
        // the first bullet to 2714 for the last. Without it duplicate removal would shrink the
        // lists and the limits would not be tested. Each bullet also names a duty of the tenderer,
        // a report, a date and experience, so it can suit several lists.
        text += "- Tarjoajan tulee kuvata osa-alue " + std::to_string(n * 100 + i) +
                " ja sen raportti 1.10.2026 mennessä kokemus huomioiden\n";
      }
    }
  }
  Json brief = extract_procurement_brief(Json::array({asset("iso.txt", text)}));
  for (const char* key : LIST_KEYS) {
    EXPECT_LE(brief[key].size(), list_limit(key)) << key;
    // An empty list would pass the limit check above, so each list must also have received
    // something.
    EXPECT_FALSE(brief[key].empty()) << key;
    const Strings items = strings_of(brief[key]);
    // Removing duplicates must change nothing, which shows that the list was already free of them
    // by the extractor's own notion of equality. The whitespace check on the items works in the
    // same way.
    EXPECT_EQ(_dedupe_strings(items), items) << key;
    for (const auto& item : items) EXPECT_EQ(normalize_whitespace(item), item) << key;
  }
}

TEST(ExtractProcurementBrief, OrdinaryButAwkwardInputsNeverThrow) {
  // Filled with one paragraph again and again until it reaches at least 5 MiB, so the text is long
  // and also holds a very large number of headings, list items and price sentences.
  std::string huge;
  {
    const std::string paragraph =
        "Tarjoajan tulee kuvata toteutustapa, aikataulu ja kokonaishinta. Hankinnan enimmäisarvo on 50 000 euroa.\n"
        "3. HANKINNAN KOHDE\n- Nykytilan kuvaus kunnissa\n";
    while (huge.size() < 5 * 1024 * 1024) huge += paragraph;
  }
  const std::string no_headings =
      "Kunta hankkii selvityksen. Selvityksen tulee tuottaa tietoa päätöksenteon tueksi. Työ tehdään vuonna 2026.";
  const std::string mixed =
      "ANBUDSFÖRFRÅGAN\nAnbudet ska lämnas senast 12.3.2026. Upphandlingens maximibelopp är 40 000 euro.\n"
      "2. HANKINNAN KOHDE\n- Nykytilan kuvaus ruotsinkielisissä kunnissa\nTjänsten omfattar en utredning.\n";
  // Three kinds of broken UTF-8: a lead byte followed by "(" instead of a continuation byte, the
  // bytes FF and FE, which never occur in UTF-8, and a three-byte sequence cut off at the end of
  // the text. Avoid printing the brief in this test's messages: nlohmann::json throws by default
  // when it serialises invalid UTF-8, which would hide the real failure.
  const std::string invalid_utf8 =
      std::string("Hankinnan kohde \xC3\x28 ja \xFF\xFE tulokset\n1. Kuvaus ") + "\xE2\x82";
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {{"huge", huge}, {"no_headings", no_headings}, {"mixed", mixed}, {"invalid_utf8", invalid_utf8}};
  for (const auto& c : cases) {
    Json brief;
    // steady_clock does not jump when the system time is adjusted, so the measured span stays
    // valid.
    const auto start = std::chrono::steady_clock::now();
    // brief is declared outside the macro so that the assigned value can be used afterwards. On an
    // exception the test ends here, since the limits below would otherwise be read from a null
    // value.
    ASSERT_NO_THROW(brief = extract_procurement_brief(Json::array({asset(c.name + ".txt", c.text)}))) << c.name;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A coarse bound meant for the 5 MiB text: it leaves room for slow machines but fails if the
    // running time grows much faster than the length of the input.
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << c.name;
    for (const char* key : LIST_KEYS) EXPECT_LE(brief[key].size(), list_limit(key)) << c.name << " " << key;
  }
  Json brief = extract_procurement_brief(Json::array({asset("x.txt", no_headings)}));
  // Text without headings is one block of background and comes back unchanged. The limits alone
  // would not show this, as they hold for an empty brief too.
  EXPECT_EQ(brief["background"], no_headings);

  Json mixed_brief = extract_procurement_brief(Json::array({asset("x.txt", mixed)}));
  // The Swedish cap sentence is found by "maximibelopp" and its amount, and is separated from the
  // sentence before it on the same line.
  EXPECT_THAT(strings_of(mixed_brief["offer_submission_requirements"]),
              Contains("Upphandlingens maximibelopp är 40 000 euro."));
}

// ---------------------------------------------------------------------------
// Whole analysis of realistic requests for proposal

namespace fixtures {

// Opened in binary mode so that line endings and UTF-8 bytes arrive exactly as stored.
// TQ_TEST_DATA_DIR must be defined by the build. A file that cannot be opened gives an empty
// string and no error, so a wrong directory shows up as empty or missing values in the tests that
// use it.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Wraps the file in an array of one asset, the input form of the extractor. The file name becomes
// the asset name, which is what source_file in the source_map is compared with.
Json fixture_assets(const std::string& name) { return Json::array({asset(name, read_fixture(name))}); }

// File names that also serve as asset names and as labels in failure messages, so renaming a file
// under the data directory needs a change only here.
const std::string YM = "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt";
const std::string KUOPIO = "kuopio_esihenkilovalmennus_tarjouspyynto.txt";
const std::string STM = "stm_mielenterveysstrategian_valiarviointi.txt";

}  // namespace fixtures

// What a procurement professional reads off each request and the brief must hold.
TEST(ProcurementBriefOnRfpFixtures, HoldsWhatTheRequestAsksFor) {
  using ::testing::HasSubstr;
  // The rows fill the fields by position. Seven neighbouring fields have the same type, so moving
  // one of them or leaving out an empty {} would still compile and check the values against the
  // wrong list.
  struct Case {
    std::string file;
    std::string client_name;
    // An empty title skips the comparison in the loop; all three rows have one.
    std::string procurement_title;
    Strings scope;         // substrings of some scope item
    Strings deliverables;  // exact items
    Strings schedule;      // substrings of some schedule item
    Strings supplier;      // exact items
    Strings submission;    // exact items
    Strings criteria;      // exact items
    Strings goals;         // substrings of some goal
  } cases[] = {
      {fixtures::YM,
       "Ympäristöministeriö",
       "Selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta",
       {"kartoittaa kuntien ilmastotoimien rahoituksen lähteet ja rahoitusmallit vuosilta 2019–2024"},
       {"loppuraportti (enintään 60 sivua liitteineen) suomeksi, tiivistelmät ruotsiksi ja englanniksi",
        "kuntien rahoitusmallien tietokanta taulukkomuodossa"},
       {"Selvitystyö käynnistyy sopimuksen allekirjoittamisen jälkeen arviolta syyskuussa"},
       {"projektipäälliköllä on ylempi korkeakoulututkinto ja vähintään viiden vuoden kokemus julkisen sektorin "
        "selvitys- tai arviointitehtävistä",
        "vähintään yhdellä asiantuntijalla on kokemusta kuntatalouden tai kuntarahoituksen analyysistä",
        "Tarjoajan tulee nimetä selvitykselle vastuullinen projektipäällikkö sekä vähintään kaksi muuta "
        "asiantuntijaa."},
       {"kuvaus toimeksiannon toteutustavasta ja käytettävistä menetelmistä", "työsuunnitelma ja aikataulu",
        "nimettyjen asiantuntijoiden ansioluettelot ja tehtävät selvityksessä",
        "kokonaishinta ja hinnan muodostuminen"},
       {"toteutustavan ja menetelmien soveltuvuus selvityksen tavoitteisiin (30 pistettä)",
        "työsuunnitelman ja aikataulun realistisuus (15 pistettä)"},
       {"Selvityksen tarkoituksena on tuottaa ministeriölle tietoa"}},
      {fixtures::KUOPIO,
       "Kuopion kaupunki",
       "Esihenkilöiden johtamisvalmennuksen hankinta",
       // The request is no notice, so its object section and subsections give the scope.
       {"Muutosjohtaminen ja henkilöstön osallistaminen muutoksessa", "kuusi lähipäivää ryhmää kohden"},
       {},
       {"Sopimuskausi alkaa sopimuksen allekirjoittamisesta ja päättyy 31.12.2026.",
        "Ensimmäinen ryhmä käynnistyy syyskuussa 2025, toinen tammikuussa 2026 ja kolmas elokuussa 2026."},
       {"Tarjoajalla tulee olla kokemusta vähintään kolmesta julkisen sektorin esihenkilövalmennuksesta viimeisen "
        "viiden vuoden ajalta.",
        "Tarjoajan tulee nimetä valmennukseen vähintään kaksi valmentajaa.",
        "Kullakin valmentajalla tulee olla soveltuva korkeakoulututkinto sekä vähintään viiden vuoden kokemus "
        "johtamisvalmennuksista."},
       {"kuvaus valmennusohjelman toteutustavasta ja sisällöstä", "valmentajien ansioluettelot",
        "sopimuskaudelta on enintään 95 000 euroa (alv 0 %)."},
       {"Hinta 40 %", "Laatu 60 %", "Valmennusohjelman toteutustapa ja sisällön soveltuvuus kaupungin tarpeisiin 35 %",
        "Valmentajien kokemus vähimmäisvaatimukset ylittävältä osin 25 %"},
       {}},
      {fixtures::STM,
       "Sosiaali- ja terveysministeriö",
       "Kansallisen mielenterveysstrategian toimeenpanon väliarviointi",
       {"Hankinnan kohteena on strategian toimeenpanon ulkopuolinen väliarviointi.",
        "strategian seurantatiedot ja THL:n kokoamat indikaattorit",
        "kysely kaikille hyvinvointialueille ja vähintään 50 kunnalle",
        "vähintään 25 asiantuntija- ja sidosryhmähaastattelua"},
       {"arviointisuunnitelman, jossa tarkennetaan menetelmät ja aineistot", "väliraportin alustavista havainnoista",
        "loppuraportin, joka julkaistaan valtioneuvoston julkaisusarjassa",
        "tiivistelmän suomeksi, ruotsiksi ja englanniksi"},
       {"Arviointi käynnistyy lokakuussa 2025.", "Loppuraportin tulee valmistua 31.5.2026 mennessä."},
       {"Arviointiryhmän vastuullisella johtajalla tulee olla tohtorin tutkinto tai vastaava tieteellinen pätevyys "
        "sekä vähintään kymmenen vuoden kokemus arviointitutkimuksesta.",
        "Tarjoajalla tulee olla kokemusta vähintään kahdesta kansallisen ohjelman tai strategian arvioinnista "
        "viimeisen viiden vuoden ajalta."},
       {"alustava arviointisuunnitelma (enintään 10 sivua)", "kuvaus arviointiryhmästä ja sen työnjaosta",
        "Tarjouksen tulee olla voimassa kolme (3) kuukautta tarjousajan päättymisestä."},
       {"Alustavan arviointisuunnitelman laatu ja toteutettavuus 40 %", "Hinta 40 %"},
       {"selvittää toimeenpanon rakenteiden ja valtionavustusten toimivuus",
        "arvioida, missä määrin strategian painopisteiden tavoitteet ovat toteutuneet"}},
  };
  for (const auto& c : cases) {
    // Adds the file name to every failure inside the loop, as most checks below print no message
    // of their own.
    SCOPED_TRACE(c.file);
    const Json brief = extract_procurement_brief(fixtures::fixture_assets(c.file));
    EXPECT_EQ(brief["client_name"], c.client_name);
    if (!c.procurement_title.empty()) {
      EXPECT_EQ(brief["procurement_title"], c.procurement_title);
    }
    const Strings scope = strings_of(brief["service_scope_items"]);
    // The expected strings are a sample and not the whole list, so further items in the brief are
    // allowed. An empty list checks nothing and does not mean that the brief's list is empty: the
    // second request has {} for deliverables and goals, yet the completeness test below requires
    // both to be filled.
    for (const auto& s : c.scope) EXPECT_THAT(scope, Contains(HasSubstr(s)));
    for (const auto& d : c.deliverables) EXPECT_THAT(strings_of(brief["deliverables"]), Contains(d));
    for (const auto& s : c.schedule) EXPECT_THAT(strings_of(brief["schedule_constraints"]), Contains(HasSubstr(s)));
    // Every demand on the supplier has to be found in two lists, its own and the mandatory
    // requirements, with the same wording in both.
    for (const auto& s : c.supplier) {
      EXPECT_THAT(strings_of(brief["supplier_requirements"]), Contains(s));
      EXPECT_THAT(strings_of(brief["mandatory_requirements"]), Contains(s));
    }
    for (const auto& s : c.submission) EXPECT_THAT(strings_of(brief["offer_submission_requirements"]), Contains(s));
    for (const auto& s : c.criteria) EXPECT_THAT(strings_of(brief["scored_criteria"]), Contains(s));
    for (const auto& g : c.goals) EXPECT_THAT(strings_of(brief["client_goals"]), Contains(HasSubstr(g)));
  }
}

TEST(ProcurementBriefOnRfpFixtures, KeepsTenderingProcessOutOfTheWorkDescription) {
  for (const std::string& file : {fixtures::YM, fixtures::KUOPIO, fixtures::STM}) {
    SCOPED_TRACE(file);
    const Json brief = extract_procurement_brief(fixtures::fixture_assets(file));
    // The offer deadlines ("Tarjous on jätettävä viimeistään 1.8.2025", "Tarjousten jättämisen määräaika on
    // 29.8.2025") are no schedule of the assignment.
    for (const auto& item : strings_of(brief["schedule_constraints"])) {
      // Uses the shared predicate, so the lists are measured by the same definition of a deadline
      // that other code can call.
      EXPECT_FALSE(is_submission_deadline_text(item)) << item;
      // A plain text search that does not depend on the predicate, so a deadline with a time of
      // day is caught even if the predicate fails to recognise it.
      EXPECT_THAT(item, Not(::testing::HasSubstr("klo 12.00"))) << item;
    }
    // Only the three lists that describe the work are held to this. Text about the tendering
    // process may stand among the requirements, as the normalising cases show.
    for (const char* key : {"service_scope_items", "client_goals", "deliverables"}) {
      for (const auto& item : strings_of(brief[key]))
        EXPECT_FALSE(is_procurement_process_item(item)) << key << ": " << item;
    }
    for (const auto& item : strings_of(brief["offer_submission_requirements"])) {
      // Searches the lower-case text for the stem, so "Liikesalaisuudet" at the start of a
      // sentence and other inflected forms are all found.
      EXPECT_THAT(to_lower(item), Not(::testing::HasSubstr("liikesalais"))) << item;
    }
  }
}

TEST(ProcurementBriefOnRfpFixtures, RecordIsCompleteTraceableAndDeterministic) {
  for (const std::string& file : {fixtures::YM, fixtures::KUOPIO, fixtures::STM}) {
    SCOPED_TRACE(file);
    const Json assets = fixtures::fixture_assets(file);
    const Json brief = extract_procurement_brief(assets);
    // Runs the extractor a second time on the same input and compares the complete briefs,
    // source_map included, so state carried from one call to the next would show.
    EXPECT_EQ(brief, extract_procurement_brief(assets));
    for (const char* key : LIST_KEYS) {
      EXPECT_LE(brief[key].size(), list_limit(key)) << key;
      const Strings items = strings_of(brief[key]);
      EXPECT_EQ(_dedupe_strings(items), items) << key;
    }
    // Every list the request fills has at least one entry.
    for (const char* key :
         {"service_scope_items", "client_goals", "mandatory_requirements", "scored_criteria", "deliverables",
          "schedule_constraints", "supplier_requirements", "offer_submission_requirements"}) {
      // Eight of the nine lists are named; attachments_and_references may be empty for these
      // requests.
      EXPECT_FALSE(brief[key].empty()) << key;
    }
    ASSERT_FALSE(brief["source_map"].empty());
    for (const auto& entry : brief["source_map"]) {
      // With a single asset every entry must name that file; the default "source" would mean that
      // the origin got lost on the way.
      EXPECT_EQ(entry["source_file"], file);
      EXPECT_FALSE(entry["text"].get<std::string>().empty());
      EXPECT_LE(code_point_count(entry["excerpt"].get<std::string>()), 360u);
      // Entries come in two shapes. With a role they have the six keys that source_map_entry
      // writes, and without one they have to be scope items with an empty heading.
      if (entry.contains("source_role")) {
        EXPECT_EQ(entry.size(), 6u) << entry;
      } else {
        // Only the whole-text scope fallback writes entries without a role.
        EXPECT_EQ(entry["category"], "service_scope_items") << entry;
        EXPECT_EQ(entry["source_heading"], "") << entry;
      }
    }
  }
}

TEST(ProcurementBriefOnRfpFixtures, PriceCapStatedOnOneLineIsFound) {
  const Json brief = extract_procurement_brief(fixtures::fixture_assets(fixtures::KUOPIO));
  bool found = false;
  for (const auto& item : strings_of(brief["mandatory_requirements"])) {
    // Cap word and amount must be in the same item, so the sentence may not be torn apart between
    // them. The item reads "95 000 euroa", and the space inside the number has to be taken as a
    // thousands separator. The exact comparison works because 95000 has an exact double value.
    if (contains(item, "enintään") && parse_euro_amount(item) == 95000.0) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(ProcurementBriefOnRfpFixtures, OfferValidityFollowsTheSubmissionDeadline) {
  struct Case {
    std::string file;
    // Expected date as day.month.year without leading zeros. It is the deadline plus the validity
    // in whole months: 1.8.2025 plus six gives 1.2.2026, and 29.8.2025 plus three gives
    // 29.11.2025.
    std::string valid_until;
  } cases[] = {
      // "Tarjous on jätettävä viimeistään 1.8.2025", valid six (6) months.
      {fixtures::YM, "1.2.2026"},
      // "Tarjousten jättämisen määräaika on 29.8.2025", valid three (3) months.
      {fixtures::STM, "29.11.2025"},
  };
  // Drafted before the deadlines (1.7.2025, noon UTC): the validity runs from them.
  const Clock::time_point drafted =
      std::chrono::sys_days{std::chrono::year{2025} / std::chrono::July / 1} + std::chrono::hours{12};
  for (const auto& c : cases) {
    // Passing the drafting time keeps the result independent of the day the test runs. Counting
    // from that time instead of the deadline would give 1.1.2026 and 1.10.2025, so the expected
    // values tell the two rules apart.
    EXPECT_EQ(build_offer_document_meta(fixtures::fixture_assets(c.file), drafted)["valid_until"], c.valid_until)
        << c.file;
  }
}

TEST(ProcurementBriefOnRfpFixtures, SeveralAssetsAreReadTogether) {
  Json assets = Json::array();
  // [0] takes the asset out of its array of one, because the extractor expects a flat list of
  // assets and not a list of lists.
  for (const std::string& file : {fixtures::STM, fixtures::YM}) assets.push_back(fixtures::fixture_assets(file)[0]);
  const Json brief = extract_procurement_brief(assets);
  const Json stm = extract_procurement_brief(fixtures::fixture_assets(fixtures::STM));
  // Blocks of the first asset come first; the second one adds to the lists up to their limits.
  EXPECT_TRUE(starts_with(brief["background"].get<std::string>(), stm["background"].get<std::string>()));
  // Checked through the source_map and not through a particular list, because a list already
  // filled by the first asset has no room for items of the second.
  bool from_second = false;
  for (const auto& entry : brief["source_map"]) {
    if (entry["source_file"] == fixtures::YM) from_second = true;
  }
  EXPECT_TRUE(from_second);
}

}  // namespace
}  // namespace tq
