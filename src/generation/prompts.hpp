// The prompts the chat model writes the offer from: the outline of a batch of
// sections, the drafting of a batch (first batch with title, summary and pricing
// placeholders, later batches sections only), the expansion of thin or missing
// sections and the translation of Finnish residue. Each builder is pure: a fixed
// English system text with the target language and its language rule, and a user
// text that is one JSON object on one line (non-ASCII unescaped) carrying the task,
// the planned sections and the slices of brief, plan, sources and evidence they need.
// Also here: the offer's total word target.
#pragma once

#include "structure/chunk_context.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct DraftInputs;  // generation/generation_inputs.hpp: what the draft is written from

// Per-source excerpt lengths (characters) and evidence counts of the prompts.
inline constexpr long long OUTLINE_SOURCE_EXCERPT_CHARS = 1800;
inline constexpr long long OUTLINE_EVIDENCE_ITEMS = 12;
inline constexpr long long DRAFT_SOURCE_EXCERPT_CHARS = 2400;
inline constexpr long long DRAFT_EVIDENCE_ITEMS = 14;
inline constexpr long long EXPANSION_SOURCE_EXCERPT_CHARS = 2200;

// A prompt ready for call_openai_chat / run_json_generation_with_retries.
struct PromptMessages {
  std::string system_text;
  std::string user_text;
};

// A drafting prompt and the JSON contract it shows the model (also the contract
// the retry loop hands to its repair step).
struct DraftPromptMessages {
  std::string system_text;
  std::string user_text;
  // true: the first batch's envelope contract; false: the sections contract.
  bool include_envelope = false;
  // The contract of this variant, the same value the user text carries under
  // "output_contract".
  Json contract() const;
};

// {"title": "string", "summary": "string", "sections": [{"title": "string",
//  "paragraphs": ["string"]}], "pricing_placeholders": {"total": "[[HINTA_YHTEENSA]]",
//  "breakdown": "[[HINNOITTELURAKENNE]]", "terms": "[[KAUPALLISET_EHDOT]]"}}
Json offer_envelope_contract();
// {"sections": [{"title": "string", "paragraphs": ["string"]}]}
Json offer_sections_contract();

// The offer's total word target: max(B, min(3200, max(floor, floor(W * 1.45)))),
// W the sources' word counts, B the specs' minimum_words (missing count 0), floor
// 1800 from 1000 source words on, else 1400.
long long target_offer_word_count(const Json& source_assets, const Json& section_specs);

// The source assets as the prompts quote them, each text prepared once for its
// excerpts. A run builds one and hands it to every prompt, so the sources are
// split and tokenised once however many batches quote them; prompts only read it,
// so batches written at the same time share it. Made on the spot from the assets
// (a Json list) where a single prompt is built. The assets must outlive it.
class PromptSources {
 public:
  PromptSources(const Json& source_assets);  // implicit: a prompt may be given the assets themselves
  PromptSources(const PromptSources&) = delete;
  PromptSources& operator=(const PromptSources&) = delete;

  const Json& assets() const { return *assets_; }
  // One {"name", "word_count", "excerpt"} per source asset that is a record, in
  // asset order, the excerpt focused on the keywords and at most `max_chars`
  // characters.
  Json entries(const TokenSet& keywords, long long max_chars) const;

 private:
  struct Source {
    const Json* asset;
    std::string text;  // the asset's text when it is not stored as a string
    std::unique_ptr<ExcerptSource> excerpt;
  };
  const Json* assets_;
  std::deque<Source> sources_;
};

// PromptSources::entries for the keywords of the specs.
Json prompt_source_entries(const PromptSources& sources, const Json& section_specs, long long max_chars);

// {"id", "source_file", "excerpt"} of the `limit` evidence items most relevant to
// the specs.
Json prompt_evidence_entries(const Json& evidence_index, const Json& section_specs, long long limit);

// The outline prompt of one batch: the reply is plain text, one
// "TITLE || point ;; point" line per section. `section_specs_subset` is the
// batch (a Json list of section specs); the inputs' brief and plan may be null.
PromptMessages build_chunk_outline_messages(const DraftInputs& inputs, const Json& section_specs_subset);

// The drafting prompt of batch `chunk_index` (1-based) of `chunk_count`: the
// envelope variant when `include_envelope` (the first batch), the sections variant
// otherwise. `section_outlines` is the batch's outline list ({"title",
// "key_points"} records; null counts as empty); the inputs' target words are the
// offer's.
DraftPromptMessages build_chunked_draft_messages(const DraftInputs& inputs, const Json& section_specs_subset,
                                                 const Json& section_outlines, long long chunk_index,
                                                 long long chunk_count, bool include_envelope);

// The prompt that has the model write the sections of `missing_specs` (missing or
// too thin) anew, showing it the current payload in compact form. The reply
// follows offer_sections_contract().
PromptMessages build_targeted_section_expansion_messages(const DraftInputs& inputs, const Json& current_payload,
                                                         const Json& missing_specs);

// {"title", "summary" (at most 400 characters), "existing_section_titles",
//  "target_sections": [{"title", "paragraphs" (first three, each at most 260
//  characters)}]}: every section's title, but text only of the target sections.
// Titles compare whitespace-normalised.
Json compact_payload_for_revision(const Json& payload, const std::vector<std::string>& target_titles);

// The prompt that translates `section_batch` (section records as they stand in the
// payload) and, when `translate_summary`, the summary into the language. The
// reply holds "summary" and "sections".
PromptMessages build_language_translation_messages(const Json& current_payload, LanguageArg language,
                                                   const Json& section_batch, bool translate_summary);

}  // namespace tq
