/*
 * Checks the prompt builders for outlining, drafting, expanding and translating an offer, together
 * with the word target and the compact payload they rely on. Small factories make JSON specs,
 * assets and evidence, a held input set hands out a view, and each builder's answer is compared as
 * text or parsed back from JSON. System texts are compared with sentence lists written out here,
 * so a change of wording in the builders must be repeated in these lists. The order of keys is
 * part of many expectations, so both the builders and the Json type have to keep insertion order.
 */
#include "generation/prompts.hpp"
#include "held_draft_inputs.hpp"

#include "text/json.hpp"
#include "text/language.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// Malformed text makes parse throw, so a typing error in a fixture fails the test instead of
// giving an empty value.
Json J(const char* text) { return Json::parse(text); }

// The focus text holds the words menetelmät and haastattelut, which evidence() repeats in every
// third excerpt, so the evidence ranking has something to match. An empty points list becomes an
// empty JSON array, not null.
Json spec(const std::string& title, long long minimum_words = 220, Strings points = {}) {
  Json record = Json::object();
  record["title"] = title;
  record["focus"] = "Kuvaa menetelmät ja haastattelut käytännössä.";
  record["minimum_words"] = minimum_words;
  record["minimum_paragraphs"] = 4;
  record["required_points"] = points;
  return record;
}

// word_count is given separately and need not agree with the text, so a test can claim 5000 source
// words with the text "x". The path is only a value; no file is created there.
Json asset(const std::string& name, const std::string& text, long long word_count) {
  Json record = Json::object();
  record["name"] = name;
  record["path"] = "/tmp/" + name;
  record["mime"] = "text/plain";
  record["extracted_text"] = text;
  record["word_count"] = word_count;
  return record;
}

// Items 3, 6, 9 and so on share words with the specs and the others speak of price. An expected
// order of E3, E6 therefore proves ranking by content, since plain input order would start with
// E1.
Json evidence(int count) {
  Json index = Json::array();
  for (int i = 1; i <= count; ++i) {
    Json item = Json::object();
    item["id"] = "E" + std::to_string(i);
    item["source_file"] = "tarjouspyyntö.txt";
    item["excerpt"] = i % 3 == 0 ? "Menetelmät: haastattelut ja kysely kunnille." : "Hinta ilmoitetaan euroina.";
    // The tokens are here so that the outline test can see them being dropped from what is sent.
    item["tokens"] = Json::array({"hinta"});
    index.push_back(item);
  }
  return index;
}

// Returns the keys in iteration order, so comparing with a literal list checks order as well as
// presence, and an additional key fails too.
Strings keys_of(const Json& record) {
  Strings keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  return keys;
}

// An element that is not a string makes get throw, which fails the calling test.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Counts units, not bytes: repeat("ä", 300) is 300 characters but 600 bytes in UTF-8, which is
// what lets the length tests tell the two apart.
std::string repeat(const std::string& unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

const char* const LANGUAGES[] = {"fi", "en", "sv"};

// ---------------------------------------------------------------------------
// Offer word target

TEST(TargetOfferWordCount, BoundsAndSpecMinimums) {
  // One row gives the word counts of the source assets, the minimum words of a single spec, and
  // the target that must come out.
  struct Case {
    const char* name;
    std::vector<long long> source_words;
    long long spec_words;  // one spec carrying the whole sum
    long long expected;
  };
  // The expected values fit a base of 1.45 times the source words with the fraction dropped: 999
  // gives 1448.55, so 1448. The floor is 1400 below 1000 source words and 1800 from there on, and
  // the base is capped at 3200. The spec sum is compared after the cap, so 3500 survives. With
  // specs of 2710, 1869 words give 2710.05 and tie, while 1870 give 2711.5 and win with 2711.
  const Case cases[] = {
      {"small sources take the low floor", {500}, 0, 1400},
      {"base just below the low floor", {965}, 0, 1400},
      {"base above the low floor below 1000 words", {999}, 0, 1448},
      {"1000 words switch to the high floor", {1000}, 0, 1800},
      {"base between floor and cap", {2000}, 0, 2900},
      {"the cap", {5000}, 0, 3200},
      {"words of several assets add up", {600, 1400}, 0, 2900},
      {"specs below the base do not matter", {999}, 1000, 1448},
      {"specs above the cap win", {1000}, 3500, 3500},
      {"standard specs up to 1869 words", {1869}, 2710, 2710},
      {"standard specs from 1870 words", {1870}, 2710, 2711},
      {"just below the cap", {2206}, 2710, 3198},
      {"cap from 2207 words", {2207}, 2710, 3200},
  };
  // The trace adds the row's name to a failure message, as the assertion line is the same for all
  // rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json assets = Json::array();
    // The text is one word long whatever the count says, so a target computed by counting words in
    // the text would fail here.
    for (long long words : c.source_words) assets.push_back(asset("a.txt", "x", words));
    Json specs = Json::array({spec("1. Yhteenveto", c.spec_words)});
    EXPECT_EQ(target_offer_word_count(assets, specs), c.expected);
  }
}

// Values of the wrong type are skipped without an error: the string "900", the null and the bare
// string asset add nothing, and 1200.9 counts as 1200. Likewise the string "5000" is not read as a
// number, or the spec sum would be 7000.
TEST(TargetOfferWordCount, MissingAndOddValuesCountZero) {
  Json assets =
      J(R"([{"name": "a"}, {"word_count": "900"}, {"word_count": 1200.9}, "not an asset", {"word_count": null}])");
  Json specs = J(R"([{"title": "x"}, {"minimum_words": "5000"}, 7, {"minimum_words": 1000}, {"minimum_words": 1000}])");
  // Only 1200 source words count (base 1740, high floor 1800); specs sum to 2000.
  EXPECT_EQ(target_offer_word_count(assets, specs), 2000);
  // Null for both arguments acts like empty lists and leaves the low floor.
  EXPECT_EQ(target_offer_word_count(Json(), Json()), 1400);
  // An object in place of the spec list is not taken as a single spec; otherwise its 9000 would
  // win over the floor of 1400.
  EXPECT_EQ(target_offer_word_count(Json::object(), J(R"({"minimum_words": 9000})")), 1400);
}

// ---------------------------------------------------------------------------
// System texts: every sentence verbatim, in order, with the language inserted

std::string joined(const Strings& sentences) {
  std::string out;
  for (const std::string& sentence : sentences) {
    if (!out.empty()) out += ' ';
    out += sentence;
  }
  return out;
}

// The language goes in twice, by name in the second sentence and through the strict instruction in
// the third. Both come from the shared language helpers, so this checks where they are placed and
// not their own wording.
std::string expected_outline_system(const char* language) {
  return joined({"You are a senior public-procurement proposal writer.", "Work in " + language_name(language) + ".",
                 strict_language_instruction(language), "Create a compact outline only.",
                 "Return plain text only, one line per requested section.",
                 "Use exactly this format per line: TITLE || point 1 ;; point 2 ;; point 3.",
                 "Each section must have 3-5 short concrete points grounded in source material and section "
                 "requirements.",
                 "For methods sections, points must describe concrete execution steps rather than generic "
                 "capabilities.",
                 "For work package sections, points must cover operational actions and outputs under the exact "
                 "localized field labels required for the target language.",
                 "Do not write full paragraphs.", "Do not omit any requested section.", "Do not output JSON."});
}

// The envelope flag changes three places: the sentence on JSON keys is swapped, and the rules on
// the offer title and on the pricing placeholders are added. The sentences are pushed in the order
// in which they must appear, so a new rule has to be inserted at its exact position.
std::string expected_draft_system(const char* language, bool envelope) {
  Strings sentences = {"You are a senior public-procurement proposal writer for Kelvora Group.",
                       "Write in " + language_name(language) + ".", strict_language_instruction(language),
                       "Generate only the requested section chunk, not the full offer."};
  sentences.push_back(envelope ? "Return strictly valid JSON with keys: title, summary, sections, pricing_placeholders."
                               : "Return strictly valid JSON with key sections only.");
  sentences.push_back("Keep section titles exactly as requested and keep their order.");
  sentences.push_back(
      "You must return exactly one section object for every requested title; do not omit any requested section.");
  sentences.push_back("Write concrete, source-grounded, client-ready paragraphs; avoid generic filler.");
  sentences.push_back(
      "Use the provided section_outlines as the structural backbone and expand them into full paragraphs.");
  if (envelope) {
    sentences.push_back(
        "Use the procurement title from procurement_brief as the offer title; do not invent a new title and do not "
        "prefix it with 'Tarjous:'.");
  }
  sentences.push_back(
      "For work package sections include the exact localized field labels required for the target language "
      "explicitly.");
  sentences.push_back(
      "When a section concerns methods, describe the actual execution logic step by step instead of general "
      "capabilities.");
  // The placeholder values named here are the same ones that the envelope contract carries; change
  // them in both places, or the system text and the output contract would ask for different
  // things.
  if (envelope) {
    sentences.push_back(
        "pricing_placeholders must use exact values total='[[HINTA_YHTEENSA]]', breakdown='[[HINNOITTELURAKENNE]]', "
        "terms='[[KAUPALLISET_EHDOT]]'.");
  }
  sentences.push_back("Do not output markdown or commentary.");
  return joined(sentences);
}

// Unlike the draft text this one has no variants: the expansion call asks for sections only, so
// title, summary and pricing rules do not occur.
std::string expected_expansion_system(const char* language) {
  return joined(
      {"You are a senior proposal writer.", "Expand only the requested sections in " + language_name(language) + ".",
       strict_language_instruction(language), "Do not rewrite the whole offer.", "Keep titles exactly as given.",
       "Meet or exceed the minimum_words and minimum_paragraphs of every requested section.",
       "Write substantive procurement-ready content, not short filler paragraphs.",
       "Avoid repeating the same generic procurement language already present in neighboring sections.",
       "Preserve section-specific roles: methods belong in methods, outcomes in outcomes, schedule in "
       "schedule, staffing in staffing.",
       "Do not invent missing factual details; use assumptions if needed.",
       "For work package sections include the exact localized field labels required for the target "
       "language explicitly.",
       "If expanding a methods section, add concrete execution detail rather than generic restatement.",
       "If expanding a work package, make Sisalto operational and Tuotos explicit.",
       "Return strictly valid JSON object with key sections only."});
}

// The sentence about Finnish text stays the same for all target languages. Its "Finnish" follows
// "any" and not "in" or "into", so the language search in the phrase test does not pick it up.
std::string expected_translation_system(const char* language) {
  return joined({"You are a precise business translator for procurement offers.",
                 "Translate all provided content fully into " + language_name(language) + ".",
                 strict_language_instruction(language),
                 "Preserve factual meaning, structure and section titles exactly as provided.",
                 "Do not summarize, shorten or expand.", "Do not leave any Finnish text in the translated output.",
                 "Return strictly valid JSON with keys summary and sections."});
}

// The two draft prompts have their own type because they also carry the envelope flag, from which
// contract() chooses the output shape.
struct BuiltPrompts {
  PromptMessages outline;
  DraftPromptMessages first_batch;
  DraftPromptMessages later_batch;
  PromptMessages expansion;
  PromptMessages translation;
};

// Builds each kind of prompt from one small input set, so the system text tests differ only in the
// language code. The held inputs are a named local and so outlive the view taken from them. Fields
// left out of the initializer keep their defaults, and those given must follow the declaration
// order of the struct.
BuiltPrompts build_all(const std::string& language) {
  const testing::HeldDraftInputs held{
      .assets = Json::array({asset("tarjouspyyntö.txt", "Menetelmät ovat haastattelut ja kysely.", 6)}),
      .evidence_index = evidence(3),
      .language = language,
      .target_words = 2710};
  const DraftInputs inputs = held.view();
  Json specs = Json::array({spec("2.3 Menetelmät", 360, {"Haastattelut"})});
  Json payload = J(R"({"title": "T", "summary": "Yhteenveto.", "sections": []})");
  BuiltPrompts built;
  built.outline = build_chunk_outline_messages(inputs, specs);
  // Batch 1 of 3 asks for the envelope and batch 2 does not, which covers both variants of the
  // draft system text. Null stands for having no outlines.
  built.first_batch = build_chunked_draft_messages(inputs, specs, Json(), 1, 3, true);
  built.later_batch = build_chunked_draft_messages(inputs, specs, Json(), 2, 3, false);
  built.expansion = build_targeted_section_expansion_messages(inputs, payload, specs);
  built.translation = build_language_translation_messages(payload, language, Json::array(), true);
  return built;
}

// Compares whole strings, so an added, lost or reordered sentence fails even when the important
// phrases are still there.
TEST(PromptSystemTexts, VerbatimSentencesPerLanguage) {
  for (const char* language : LANGUAGES) {
    SCOPED_TRACE(language);
    const BuiltPrompts built = build_all(language);
    EXPECT_EQ(built.outline.system_text, expected_outline_system(language));
    EXPECT_EQ(built.first_batch.system_text, expected_draft_system(language, true));
    EXPECT_EQ(built.later_batch.system_text, expected_draft_system(language, false));
    EXPECT_EQ(built.expansion.system_text, expected_expansion_system(language));
    EXPECT_EQ(built.translation.system_text, expected_translation_system(language));
  }
}

TEST(PromptSystemTexts, LanguageCodeIsNormalised) {
  // Unknown or differently written codes fall back the way the language helpers decide.
  EXPECT_EQ(build_all("EN").outline.system_text, expected_outline_system("en"));
  // An unknown code and an empty one both end in Finnish, while "EN" above shows that upper case
  // is accepted.
  EXPECT_EQ(build_all("xx").outline.system_text, expected_outline_system("fi"));
  EXPECT_EQ(build_all("").translation.system_text, expected_translation_system("fi"));
}

// The fake chat server tells the call kinds and languages apart by fixed phrases of
// these prompts; a prompt that loses its phrase would be answered as the wrong call.
TEST(PromptSystemTexts, CarryThePhrasesTheCallKindsAreKnownBy) {
  // The word boundary keeps "within" from matching, and group 1 captures the language name that is
  // compared below.
  static const Regex named(R"(\b(?:in|into) (Finnish|English|Swedish)\b)");
  // The last phrase belongs to none of the prompts built here, so the loop below expects it to be
  // absent from all five.
  const char* const phrases[] = {"Create a compact outline only.", "Generate only the requested section chunk",
                                 "precise business translator", "Expand only the requested sections",
                                 "strict JSON repair utility"};
  for (const char* language : LANGUAGES) {
    SCOPED_TRACE(language);
    const BuiltPrompts built = build_all(language);
    struct Case {
      const char* kind;
      const std::string* system;
      const char* phrase;
    };
    // The rows point into built, which lives until the end of the same loop pass. Both draft
    // batches share one phrase, as they are the same kind of call.
    const Case cases[] = {
        {"outline", &built.outline.system_text, phrases[0]},
        {"first batch", &built.first_batch.system_text, phrases[1]},
        {"later batch", &built.later_batch.system_text, phrases[1]},
        {"translation", &built.translation.system_text, phrases[2]},
        {"expansion", &built.expansion.system_text, phrases[3]},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      for (const char* phrase : phrases) {
        // Checks both directions: a prompt must contain its own phrase and must not contain
        // another kind's. The std::string makes this a comparison of contents and not of pointers.
        EXPECT_EQ(contains(*c.system, phrase), std::string(phrase) == c.phrase) << phrase;
      }
      auto match = named.find(*c.system);
      // ASSERT leaves the test here when nothing matched, because the next line dereferences the
      // optional.
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->str(1), language_name(language));
    }
  }
}

// ---------------------------------------------------------------------------
// Contracts

TEST(PromptContracts, EnvelopeAndSectionsShapes) {
  // Comparing the dumped line fixes the key order and the exact placeholder strings, which the
  // model is shown as part of the user text.
  EXPECT_EQ(dump_line(offer_envelope_contract()),
            R"({"title": "string", "summary": "string", "sections": [{"title": "string", "paragraphs": ["string"]}], )"
            R"("pricing_placeholders": {"total": "[[HINTA_YHTEENSA]]", "breakdown": "[[HINNOITTELURAKENNE]]", )"
            R"("terms": "[[KAUPALLISET_EHDOT]]"}})");
  EXPECT_EQ(dump_line(offer_sections_contract()), R"({"sections": [{"title": "string", "paragraphs": ["string"]}]})");
  DraftPromptMessages first;
  first.include_envelope = true;
  EXPECT_EQ(first.contract(), offer_envelope_contract());
  // A default-made object has no envelope, so a caller that wants title, summary and pricing has
  // to set the flag.
  EXPECT_EQ(DraftPromptMessages{}.contract(), offer_sections_contract());
}

// ---------------------------------------------------------------------------
// User texts

TEST(PromptUserTexts, OutlineCarriesTheBatch) {
  // Two specs in one batch show that titles are listed in batch order and that the specs
  // themselves are passed on whole.
  Json specs = Json::array({spec("2.3 Menetelmät", 360, {"Haastattelut"}), spec("2.4 Työpakettien kokonaisuus", 280)});
  // The second asset has no text; it must still be listed among the sources, with an empty
  // excerpt.
  const testing::HeldDraftInputs held{
      .assets = Json::array({asset("tarjouspyyntö.txt", "Menetelmät ovat haastattelut ja kysely kunnille.", 7),
                             asset("liite.txt", "", 0)}),
      .evidence_index = evidence(20),
      .instruction = "Painota kuntia",
      .procurement_brief = J(R"({"procurement_title": "Selvitys"})")};
  PromptMessages prompt = build_chunk_outline_messages(held.view(), specs);
  Json user = Json::parse(prompt.user_text);
  EXPECT_EQ(keys_of(user),
            (Strings{"task", "instruction", "procurement_brief", "offer_plan", "section_specs_to_outline",
                     "required_section_titles", "chunk_context_hints", "sources", "evidence_index"}));
  EXPECT_EQ(user["task"], "Create compact section outlines");
  EXPECT_EQ(user["instruction"], "Painota kuntia");
  EXPECT_EQ(user["procurement_brief"]["procurement_title"], "Selvitys");
  // With these inputs the list is expected to be present and empty; a missing key or a null would
  // fail.
  EXPECT_EQ(user["offer_plan"]["operational_work_packages"], Json::array());
  EXPECT_EQ(user["section_specs_to_outline"], specs);
  EXPECT_EQ(strings_of(user["required_section_titles"]), (Strings{"2.3 Menetelmät", "2.4 Työpakettien kokonaisuus"}));
  EXPECT_EQ(strings_of(user["chunk_context_hints"]["section_titles"]),
            (Strings{"2.3 Menetelmät", "2.4 Työpakettien kokonaisuus"}));
  EXPECT_EQ(
      dump_line(user["sources"]),
      R"([{"name": "tarjouspyyntö.txt", "word_count": 7, "excerpt": "Menetelmät ovat haastattelut ja kysely kunnille."}, )"
      R"({"name": "liite.txt", "word_count": 0, "excerpt": ""}])");
  // At most 12 entries, those sharing keywords with the batch first, without their tokens.
  ASSERT_EQ(user["evidence_index"].size(), 12u);
  EXPECT_EQ(keys_of(user["evidence_index"][0]), (Strings{"id", "source_file", "excerpt"}));
  // E1 and E2 come earlier in the index but speak only of price, so the ranking has to move E3 and
  // then E6 ahead of them.
  EXPECT_EQ(user["evidence_index"][0]["id"], "E3");
  EXPECT_EQ(user["evidence_index"][1]["id"], "E6");
  // One line, non-ASCII written as is.
  EXPECT_EQ(prompt.user_text.find('\n'), std::string::npos);
  EXPECT_TRUE(contains(prompt.user_text, "\"2.3 Menetelmät\""));
  EXPECT_TRUE(contains(prompt.user_text, "Työpakettien"));
  // With ASCII escaping the letter ä would appear as a backslash followed by u00e4, which this
  // search would find.
  EXPECT_FALSE(contains(prompt.user_text, "\\u00"));
  // Fixes the spaces after colons and commas. The plain dump() of the JSON library writes none, so
  // it could not replace the line format used here.
  EXPECT_TRUE(contains(prompt.user_text, "{\"task\": \"Create compact section outlines\", \"instruction\": "));
}

TEST(PromptUserTexts, DraftingVariantsAndTheirFields) {
  // The bare string stays in the list of specs that is sent but yields no entry in
  // required_section_titles, so the two lists can differ in length.
  Json specs = Json::array({spec("3. Tuotokset", 220, {"Loppuraportti"}), "not a spec"});
  Json outlines = J(R"([{"title": "3. Tuotokset", "key_points": ["Loppuraportti", "Esitys"]}])");
  Json signals = J(R"({"offer_structure": ["Toteutussuunnitelma", "Tarjoajan kuvaus lopputuloksista"],
                       "scope_requirements": ["Kuntien rahoitusmallit selvitetään"]})");
  // The asset text is 27 + 300 * 18 = 5427 characters, well over the 2400 allowed for a draft
  // excerpt, and the 30 evidence items exceed the limit of 14, so both limits take effect.
  const testing::HeldDraftInputs held{
      .assets = Json::array({asset("a.txt", "Loppuraportti luovutetaan. " + repeat("Muuta tekstiä on. ", 300), 900)}),
      .evidence_index = evidence(30),
      .instruction = "Ohje",
      .language = "en",
      .procurement_signals = signals,
      .target_words = 2900};
  struct Case {
    bool envelope;
    long long index;
    const char* task;
  };
  // The two rows are an opening batch with the envelope and a later one without. Both must have
  // the same keys in the same order; what differs is the task, the index and the contract.
  const Case cases[] = {
      {true, 1, "Generate the first chunk of a detailed offer draft including title and summary"},
      {false, 4, "Generate only the requested offer sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    DraftPromptMessages prompt = build_chunked_draft_messages(held.view(), specs, outlines, c.index, 5, c.envelope);
    EXPECT_EQ(prompt.include_envelope, c.envelope);
    Json user = Json::parse(prompt.user_text);
    EXPECT_EQ(
        keys_of(user),
        (Strings{"task", "instruction", "chunk_index", "chunk_count", "target_total_words", "procurement_brief",
                 "offer_plan", "mandatory_offer_structure", "mandatory_scope_requirements", "section_specs_to_generate",
                 "required_section_titles", "section_outlines", "chunk_context_hints", "work_package_operational_rules",
                 "sources", "evidence_index", "output_contract"}));
    EXPECT_EQ(user["task"], c.task);
    EXPECT_EQ(user["instruction"], "Ohje");
    EXPECT_EQ(user["chunk_index"], c.index);
    EXPECT_EQ(user["chunk_count"], 5);
    EXPECT_EQ(user["target_total_words"], 2900);
    EXPECT_EQ(strings_of(user["mandatory_offer_structure"]),
              (Strings{"Toteutussuunnitelma", "Tarjoajan kuvaus lopputuloksista"}));
    EXPECT_EQ(strings_of(user["mandatory_scope_requirements"]), Strings{"Kuntien rahoitusmallit selvitetään"});
    EXPECT_EQ(user["section_specs_to_generate"], specs);
    EXPECT_EQ(strings_of(user["required_section_titles"]), Strings{"3. Tuotokset"});
    EXPECT_EQ(user["section_outlines"], outlines);
    EXPECT_EQ(dump_line(user["work_package_operational_rules"]),
              R"({"scope_bullets_must_be_actions": true, "methods_must_describe_execution_steps": true, )"
              R"("deliverables_must_be_concrete_outputs": true})");
    ASSERT_EQ(user["sources"].size(), 1u);
    // Measured in code points, since a limit checked in bytes would count each ä twice.
    EXPECT_LE(code_point_count(user["sources"][0]["excerpt"].get<std::string>()), 2400u);
    EXPECT_TRUE(starts_with(user["sources"][0]["excerpt"].get<std::string>(), "Loppuraportti luovutetaan."));
    EXPECT_EQ(user["evidence_index"].size(), 14u);
    // The first check ties the contract in the prompt to the one the returned object reports, and
    // the second says which of the two shapes it must be. Either alone would miss a case where
    // both are wrong together or drift apart.
    EXPECT_EQ(user["output_contract"], prompt.contract());
    EXPECT_EQ(user["output_contract"], c.envelope ? offer_envelope_contract() : offer_sections_contract());
  }
}

// Null specs and outlines must come out as empty arrays, so the prompt keeps the same shape when
// there is nothing to put in. As user is not const, looking up a missing key adds a null, which
// then fails the comparison with an empty array.
TEST(PromptUserTexts, DraftingWithoutSignalsOrOutlines) {
  const testing::HeldDraftInputs held{.target_words = 1400};
  DraftPromptMessages prompt = build_chunked_draft_messages(held.view(), Json(), Json(), 1, 1, false);
  Json user = Json::parse(prompt.user_text);
  EXPECT_EQ(user["mandatory_offer_structure"].size(), 4u);  // the default structure
  EXPECT_EQ(user["mandatory_scope_requirements"], Json::array());
  EXPECT_EQ(user["section_outlines"], Json::array());
  EXPECT_EQ(user["section_specs_to_generate"], Json::array());
  EXPECT_EQ(user["sources"], Json::array());
  EXPECT_EQ(user["evidence_index"], Json::array());
  EXPECT_EQ(user["instruction"], "");
}

TEST(PromptUserTexts, ExpansionShowsTheCompactPayload) {
  // The payload title has two spaces inside and the matching spec title has spaces around it, so
  // the section is found only if both are normalised before they are compared.
  Json payload = J(R"({"title": "Selvitys", "summary": "Lyhyt yhteenveto.",
    "sections": [{"title": "1. Yhteenveto", "paragraphs": ["A."]},
                 {"title": "2.3  Menetelmät", "paragraphs": ["Haastattelut.", "Kysely."]}]})");
  Json specs = Json::array({spec(" 2.3 Menetelmät ", 360), spec("4. Aikataulu", 210), spec("  ", 100)});
  // The text is 200 * 40 = 8000 characters, so the excerpt has to be cut.
  const testing::HeldDraftInputs held{
      .assets = Json::array({asset("a.txt", repeat("Menetelmät ovat haastattelut ja kysely. ", 200), 1000)}),
      .instruction = "Ohje",
      .language = "sv"};
  PromptMessages prompt = build_targeted_section_expansion_messages(held.view(), payload, specs);
  Json user = Json::parse(prompt.user_text);
  EXPECT_EQ(keys_of(user), (Strings{"task", "instruction", "procurement_brief", "offer_plan", "current_payload_context",
                                    "section_specs_to_expand", "chunk_context_hints", "sources", "output_contract"}));
  EXPECT_EQ(user["task"], "Expand thin or missing sections only");
  EXPECT_EQ(user["instruction"], "Ohje");
  EXPECT_EQ(user["current_payload_context"], compact_payload_for_revision(payload, {"2.3 Menetelmät", "4. Aikataulu"}));
  // Only the methods section exists in the payload. The schedule is requested but still missing,
  // so it has no current text to show.
  EXPECT_EQ(user["current_payload_context"]["target_sections"].size(), 1u);
  // The specs go out as given, with padded and blank titles untouched; normalising applies to the
  // lookup in the payload.
  EXPECT_EQ(user["section_specs_to_expand"], specs);
  EXPECT_LE(code_point_count(user["sources"][0]["excerpt"].get<std::string>()), 2200u);
  // The lower bound catches an excerpt that keeps to the limit merely by being nearly empty.
  EXPECT_GT(code_point_count(user["sources"][0]["excerpt"].get<std::string>()), 1500u);
  EXPECT_EQ(user["output_contract"], offer_sections_contract());
}

// The payload has no sections while the batch has one, which proves that the sections come from
// the batch argument and only the summary from the payload. The evidence_refs key must pass
// through unchanged.
TEST(PromptUserTexts, TranslationCarriesTheBatchAsItStands) {
  Json payload = J(R"({"summary": "Tämä on yhteenveto.", "sections": []})");
  Json batch = J(R"([{"title": "2.3 Methods", "paragraphs": ["Haastattelut tehdään."], "evidence_refs": ["E1"]}])");
  struct Case {
    const char* language;
    bool translate_summary;
  };
  const Case cases[] = {{"en", true}, {"sv", false}, {"fi", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    PromptMessages prompt = build_language_translation_messages(payload, c.language, batch, c.translate_summary);
    Json user = Json::parse(prompt.user_text);
    EXPECT_EQ(keys_of(user), (Strings{"task", "target_language", "translate_summary", "summary", "sections",
                                      "required_work_package_labels"}));
    EXPECT_EQ(user["task"], "Translate mixed-language offer content into the target language");
    EXPECT_EQ(user["target_language"], c.language);
    EXPECT_EQ(user["translate_summary"], c.translate_summary);
    EXPECT_EQ(user["summary"], "Tämä on yhteenveto.");  // sent even when not to be translated
    EXPECT_EQ(user["sections"], batch);
    EXPECT_EQ(strings_of(user["required_work_package_labels"]), work_package_labels_for_language(c.language));
    EXPECT_TRUE(contains(prompt.user_text, "Tämä on yhteenveto."));
  }
  // A string in place of the payload or the batch gives an empty summary and an empty list and
  // does not throw.
  Json user = Json::parse(build_language_translation_messages(Json("x"), "en", Json("x"), false).user_text);
  EXPECT_EQ(user["summary"], "");
  EXPECT_EQ(user["sections"], Json::array());
}

// ---------------------------------------------------------------------------
// Compact payload for revision

TEST(CompactPayloadForRevision, TitlesOfAllTextOfTargets) {
  // Both texts consist of letters that take two bytes in UTF-8. A summary cut at 400 bytes would
  // keep 200 letters instead of the 400 expected below, so the limits are shown to count
  // characters.
  const std::string long_paragraph = repeat("ä", 300);
  const std::string long_summary = repeat("ö", 450);
  Json payload = Json::object();
  payload["title"] = "  Kuntien   rahoitusmallit ";
  payload["summary"] = long_summary;
  // Mixes usable sections with a bare string and a blank title, neither of which may appear in the
  // title list. The section on methods has an empty and a null paragraph before and between real
  // ones, and the last section has a string where a list belongs.
  payload["sections"] = Json::array(
      {J(R"({"title": "1. Yhteenveto", "paragraphs": ["Yksi."]})"), "not a section",
       J(R"({"title": "   ", "paragraphs": ["Ilman otsikkoa."]})"),
       J(R"({"title": " 2.3   Menetelmät", "paragraphs": ["", "  Haastattelut\n tehdään. ", null, "Kaksi.", "Kolme.", "Neljä."]})"),
       Json::object({{"title", "4. Aikataulu"}, {"paragraphs", Json::array({long_paragraph})}}),
       J(R"({"title": "5. Henkilöstö", "paragraphs": "ei lista"})")});

  struct Case {
    const char* name;
    Strings targets;
    Strings expected_target_titles;
  };
  // The targets choose whose text is included; they do not set the order and are not reported when
  // they match nothing.
  const Case cases[] = {
      {"no section has the target", {"6. Ohjaus"}, {}},
      {"whitespace in targets and titles does not matter",
       {"2.3 Menetelmät  ", "5.  Henkilöstö"},
       {"2.3 Menetelmät", "5. Henkilöstö"}},
      {"payload order, not target order", {"4. Aikataulu", "1. Yhteenveto"}, {"1. Yhteenveto", "4. Aikataulu"}},
      {"titles compare case-sensitively", {"2.3 menetelmät"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json compact = compact_payload_for_revision(payload, c.targets);
    EXPECT_EQ(keys_of(compact), (Strings{"title", "summary", "existing_section_titles", "target_sections"}));
    EXPECT_EQ(compact["title"], "Kuntien rahoitusmallit");
    EXPECT_EQ(compact["summary"], repeat("ö", 400));
    // Expected the same in each row, because the title list covers the whole payload whatever the
    // targets are.
    EXPECT_EQ(strings_of(compact["existing_section_titles"]),
              (Strings{"1. Yhteenveto", "2.3 Menetelmät", "4. Aikataulu", "5. Henkilöstö"}));
    Strings got;
    for (const Json& target : compact["target_sections"]) {
      EXPECT_EQ(keys_of(target), (Strings{"title", "paragraphs"}));
      got.push_back(target["title"].get<std::string>());
    }
    EXPECT_EQ(got, c.expected_target_titles);
  }

  // Index 0 to 2 below follow the payload order, which here is also the order of the targets.
  Json compact = compact_payload_for_revision(payload, {"2.3 Menetelmät", "4. Aikataulu", "5. Henkilöstö"});
  // The first three paragraphs with text, normalised; long ones cut to 260 characters.
  EXPECT_EQ(strings_of(compact["target_sections"][0]["paragraphs"]),
            (Strings{"Haastattelut tehdään.", "Kaksi.", "Kolme."}));
  EXPECT_EQ(strings_of(compact["target_sections"][1]["paragraphs"]), Strings{repeat("ä", 260)});
  // A paragraphs value that is not a list leaves the section in place with no text, so its title
  // is still visible to the model.
  EXPECT_EQ(compact["target_sections"][2]["paragraphs"], Json::array());
}

// Whatever the payload is, the result keeps its four keys with empty values, so callers need no
// check of their own. In the last payload the sections value is an object whose title equals the
// target; it must not be read as a single section.
TEST(CompactPayloadForRevision, DegeneratePayloads) {
  const Json expected = J(R"({"title": "", "summary": "", "existing_section_titles": [], "target_sections": []})");
  for (const Json& payload : {Json(), Json("text"), Json::array(), J(R"({"sections": {"title": "x"}})")}) {
    EXPECT_EQ(compact_payload_for_revision(payload, {"x"}), expected);
  }
}

}  // namespace
}  // namespace tq
