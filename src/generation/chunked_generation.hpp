// Chunked generation: the main draft is written a few section specs at a time.
// The specs are cut into small batches; for each batch the model first writes a
// compact outline (one line of key points per section), then the batch's
// sections as JSON with the outline as backbone; sections it left out are asked
// for once more at once. The batches are concatenated into one draft, under the
// run's deadline, with progress reports.
//
// Batches and outlines are Json lists: a batch is a list of section spec records,
// a list of batches a list of such lists; an outline is a list of
// {"title", "key_points"} records, one per section of the batch.
#pragma once

#include "generation/chat_client.hpp"
#include "generation/generation_inputs.hpp"
#include "generation/progress.hpp"
#include "generation/prompts.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// (outline list, Finnish notes): `auto [outline, notes] = generate_chunk_outline(...)`.
using OutlineResult = std::pair<Json, std::vector<std::string>>;

// (combined draft or null Json, Finnish notes). The draft is
// {"title", "summary", "sections", "pricing_placeholders", "assumptions",
//  "missing_information"}; null when a batch failed or the deadline passed,
// in which case everything generated so far is dropped.
using ChunkedDraftResult = std::pair<Json, std::vector<std::string>>;

// Specs that are not records or have a blank title are dropped everywhere below.

// Consecutive batches by weight (max(80, minimum_words)): a batch is closed before a
// spec when it already holds `max_items` specs or the spec would take it past
// `max_words`. Limits below 1 count as 1; a spec heavier than the limit stands alone.
Json chunk_section_specs_by_weight(const Json& section_specs, long long max_words, long long max_items);

// Consecutive slices of `chunk_size` specs (at least 1).
Json chunk_section_specs(const Json& section_specs, long long chunk_size = 3);

// The batches of a draft, by the sources' total word count: from 1200 words the
// foundational chapters (1., 2.1-2.4, a long 2., a long 3. from 1700 words) stand
// alone and the rest go in batches of at most 760 words and 3 specs; from 900 words
// batches of 600 words and 2 specs; below, 680 words and 3 specs.
Json build_generation_batches(const Json& section_specs, const Json& source_assets);

// False only for a batch of exactly one section titled "1." or "2.4...".
bool should_call_model_outline(const Json& batch);

// Each spec's whitespace-normalised required points (its focus, or "Toteutuksen
// kuvaus", when it has none), at most 4.
Json fallback_outline_sections(const Json& batch);

// Reads "TITLE || point ;; point" lines: first each required title in order (line
// starting with the title and " ||", or equal to it), then any other line with "||"
// whose head is a required title not yet outlined. At most 5 points per title.
Json parse_outline_text(std::string_view raw_text, const std::vector<std::string>& required_titles);
Json parse_outline_text(std::string_view raw_text, const Json& required_titles);

// The batch's outline: the fallback without a call when no model outline is wanted;
// otherwise the draft model and then FALLBACK_MODEL are asked (temperature 0.0, plain
// text) until one outlines every title; else the fallback with notes. Of the inputs
// it quotes sources, evidence, instruction, language, brief and plan (which may be
// null). Never throws.
OutlineResult generate_chunk_outline(const ModelAccess& access, const DraftInputs& inputs, const Json& batch);

// 260 for each section of the batch (at least one), clamped to 450..1200.
int estimate_outline_max_tokens(const Json& batch);
// floor(2.15 x the specs' minimum words (120 when missing)) + 150 for each section (at least
// one) + 220 for a methods title + 180 for an opening or summary title, clamped to
// 1800..4200.
int estimate_chunk_max_tokens(const Json& specs);

// The whole batched draft of inputs.section_specs. A brief or plan that is null or
// empty is derived from the sources. The polish model is not used here. The batches run up to
// settings.model_concurrency at a time (each its outline, drafting and in-batch
// request for left-out sections, in that order) and are combined in batch order:
// the draft, its notes and every request are those of one batch after another.
// Progress: step "draft_model" as batches finish, "(k/n)" with k the number
// finished and the value 24 + floor((k - 1) x 18 / n). Never throws on model
// problems: they become notes.
ChunkedDraftResult generate_chunked_offer_payload(const ModelAccess& access, const DraftInputs& inputs);

}  // namespace tq
