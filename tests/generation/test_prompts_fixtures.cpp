// Prompts built from the analysis of real tender texts stay within their limits
// and carry the evidence, titles and slices they were built from.
#include "generation/prompts.hpp"

#include "generation/generation_inputs.hpp"

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "ingest/evidence.hpp"
#include "ingest/text_extraction.hpp"
#include "planning/offer_plan.hpp"
#include "structure/section_specs.hpp"
#include "text/json.hpp"
#include "text/language.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

// Runs Finnish tender texts through the analysis and planning stages, builds each kind of
// generation prompt from the results and checks the prompts against those same results. One
// Fixture holds what a single text yields in a single language, and analyse() fills it stage by
// stage. The test then feeds batches of three specs to the outline and draft builders, and a small
// hand-made draft to the expansion and translation builders. Each user text is parsed back as
// JSON, so the helpers compare fields rather than raw strings.
struct Fixture {
  std::string name;
  std::string language;
  Json assets;
  Json evidence_index;
  Json brief;
  Json signals;
  Json plan;
  Json specs;
};

// The order of the stages is fixed by their inputs: the signals come from the brief, the plan
// needs brief and assets, and the specs need all of these. The language reaches only the plan and
// the specs; evidence, brief and signals are computed without it.
Fixture analyse(const std::string& name, const std::string& language) {
  Fixture f;
  f.name = name;
  f.language = language;
  const std::string path = (std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name).string();
  // A one-element array, which is why expect_sources_within() demands exactly one source entry.
  f.assets = Json::array({build_source_asset(name, path, "text/plain")});
  f.evidence_index = build_evidence_index(f.assets);
  f.brief = extract_procurement_brief(f.assets);
  f.signals = derive_procurement_signals_from_brief(f.brief);
  f.plan = build_offer_plan(f.brief, f.assets, language);
  f.specs = build_offer_section_specs(f.assets, f.signals, f.brief, f.plan, language);
  return f;
}

// The specs in consecutive batches of three, as a stand-in for the generation batches.
std::vector<Json> batches_of(const Json& specs) {
  std::vector<Json> batches;
  for (std::size_t i = 0; i < specs.size(); i += 3) {
    Json batch = Json::array();
    // The second bound lets the last batch be shorter: 11 specs give batches of 3, 3, 3 and 2.
    for (std::size_t j = i; j < specs.size() && j < i + 3; ++j) batch.push_back(specs[j]);
    batches.push_back(batch);
  }
  return batches;
}

std::vector<std::string> titles_of(const Json& specs) {
  std::vector<std::string> titles;
  for (const Json& spec : specs) titles.push_back(spec["title"].get<std::string>());
  return titles;
}

// Every source excerpt within the limit and not empty (the fixtures have text for every batch).
void expect_sources_within(const Json& user, std::size_t max_chars) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does stop before index 0
  // is read from an empty list.
  ASSERT_EQ(user["sources"].size(), 1u);
  const Json& entry = user["sources"][0];
  EXPECT_GT(entry["word_count"].get<long long>(), 700);
  // Counted in code points, not bytes: an "ä" takes two bytes in UTF-8, so a byte count could
  // exceed the limit for an excerpt that keeps it.
  const std::size_t chars = code_point_count(entry["excerpt"].get<std::string>());
  EXPECT_GT(chars, 0u);
  EXPECT_LE(chars, max_chars);
}

// The entries are items of the index, at most `limit`, exactly that many when the index has them.
void expect_evidence_from_index(const Json& user, const Json& evidence_index, std::size_t limit) {
  std::map<std::string, const Json*> by_id;
  // The map stores pointers into evidence_index, which stay valid because the index is neither
  // copied nor changed here.
  for (const Json& item : evidence_index) by_id[item["id"].get<std::string>()] = &item;
  const Json& entries = user["evidence_index"];
  EXPECT_EQ(entries.size(), std::min(limit, evidence_index.size()));
  std::set<std::string> seen;
  for (const Json& entry : entries) {
    const std::string id = entry["id"].get<std::string>();
    // Without the duplicate check, one item repeated up to the limit would pass the size test
    // above.
    EXPECT_TRUE(seen.insert(id).second) << id;
    // Must come before the lookups below: operator[] on the map would insert a null pointer for an
    // unknown id, which would then be dereferenced.
    ASSERT_TRUE(by_id.count(id)) << id;
    EXPECT_EQ(entry["excerpt"], (*by_id[id])["excerpt"]);
    EXPECT_EQ(entry["source_file"], (*by_id[id])["source_file"]);
  }
}

// A text added here must also yield 11 specs, more than 14 evidence items and a target of 2710
// words, since the test expects these of each one.
const char* const FIXTURES[] = {"kuopio_esihenkilovalmennus_tarjouspyynto.txt",
                                "stm_mielenterveysstrategian_valiarviointi.txt",
                                "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"};

TEST(PromptsFromFixtures, WithinTheirLimitsInEveryLanguage) {
  for (const char* name : FIXTURES) {
    for (const char* language : {"fi", "en", "sv"}) {
      SCOPED_TRACE(std::string(name) + " " + language);
      const Fixture f = analyse(name, language);
      ASSERT_EQ(f.specs.size(), 11u);
      // The largest evidence limit below is 14, so a longer index ensures that the limit, not the
      // supply, decides how many entries appear.
      ASSERT_GT(f.evidence_index.size(), 14u);
      const long long target = target_offer_word_count(f.assets, f.specs);
      // About 830-880 source words: the standard specs' 2710 words decide.
      EXPECT_EQ(target, 2710);
      const std::string rule = strict_language_instruction(language);
      const std::string procurement_title = f.brief["procurement_title"].get<std::string>();
      ASSERT_FALSE(procurement_title.empty());

      const PromptSources sources(f.assets);
      const std::string no_instruction;
      const std::string instruction = "Korosta vaikuttavuutta.";
      // The initialisers are positional and several neighbours share a type, so swapping, say,
      // plan and signals would still compile. The two instruction strings are named locals that
      // live as long as both inputs.
      const DraftInputs plain{sources, f.evidence_index, no_instruction, f.language, f.brief,
                              f.plan,  f.signals,        f.specs,        target};
      const DraftInputs instructed{sources, f.evidence_index, instruction, f.language, f.brief,
                                   f.plan,  f.signals,        f.specs,     target};
      const std::vector<Json> batches = batches_of(f.specs);
      for (std::size_t k = 0; k < batches.size(); ++k) {
        SCOPED_TRACE("batch " + std::to_string(k + 1));
        const Json& batch = batches[k];

        PromptMessages outline = build_chunk_outline_messages(plain, batch);
        EXPECT_TRUE(contains(outline.system_text, rule));
        Json outline_user = Json::parse(outline.user_text);
        EXPECT_EQ(outline_user["required_section_titles"].get<std::vector<std::string>>(), titles_of(batch));
        EXPECT_EQ(outline_user["procurement_brief"]["procurement_title"], procurement_title);
        expect_sources_within(outline_user, 1800);
        expect_evidence_from_index(outline_user, f.evidence_index, 12);

        // The outlines are derived from the specs themselves, so the draft prompt can be tested
        // without generating anything.
        Json outlines = Json::array();
        for (const Json& spec : batch) {
          outlines.push_back({{"title", spec["title"]}, {"key_points", spec["required_points"]}});
        }
        // Batch numbers are passed counting from 1, while the envelope is requested for k == 0
        // alone.
        DraftPromptMessages draft = build_chunked_draft_messages(
            instructed, batch, outlines, static_cast<long long>(k + 1), static_cast<long long>(batches.size()), k == 0);
        EXPECT_EQ(draft.include_envelope, k == 0);
        EXPECT_TRUE(contains(draft.system_text, rule));
        Json draft_user = Json::parse(draft.user_text);
        EXPECT_EQ(draft_user["chunk_index"], k + 1);
        EXPECT_EQ(draft_user["chunk_count"], batches.size());
        EXPECT_EQ(draft_user["target_total_words"], target);
        EXPECT_EQ(draft_user["section_specs_to_generate"], batch);
        EXPECT_EQ(draft_user["section_outlines"], outlines);
        EXPECT_EQ(draft_user["mandatory_offer_structure"].get<std::vector<std::string>>(),
                  normalized_offer_structure(f.signals));
        EXPECT_EQ(draft_user["output_contract"], draft.contract());
        expect_sources_within(draft_user, 2400);
        expect_evidence_from_index(draft_user, f.evidence_index, 14);
        // Analysis and planning texts stay Finnish in every language, written as they are.
        EXPECT_TRUE(contains(draft.user_text, "ä"));
        // Checked on the raw text, because parsing turns an escaped and a literal "ä" into the
        // same string.
        EXPECT_FALSE(contains(draft.user_text, "\\u00e4"));
      }

      // Expansion of two chapters against a draft that holds one of them.
      Json payload = Json::object();
      payload["title"] = procurement_title;
      payload["summary"] = "Yhteenveto.";
      payload["sections"] = Json::array({{{"title", f.specs[4]["title"]}, {"paragraphs", {"Lyhyt kappale."}}}});
      // Despite its name the list mixes both situations: chapter 4 is already in the payload and
      // chapter 7 is not. Hence two chapters are requested, but a single target section is
      // expected below.
      Json missing = Json::array({f.specs[4], f.specs[7]});
      PromptMessages expansion = build_targeted_section_expansion_messages(plain, payload, missing);
      Json expansion_user = Json::parse(expansion.user_text);
      EXPECT_FALSE(expansion_user.contains("evidence_index"));
      expect_sources_within(expansion_user, 2200);
      EXPECT_EQ(expansion_user["current_payload_context"]["existing_section_titles"],
                Json::array({f.specs[4]["title"]}));
      EXPECT_EQ(expansion_user["current_payload_context"]["target_sections"].size(), 1u);

      PromptMessages translation = build_language_translation_messages(payload, language, payload["sections"], true);
      Json translation_user = Json::parse(translation.user_text);
      EXPECT_EQ(translation_user["target_language"], language);
      EXPECT_EQ(translation_user["sections"], payload["sections"]);
    }
  }
}

}  // namespace
}  // namespace tq
