// The deterministic draft used when the model cannot be used or gives nothing
// usable: a fixed skeleton of numbered sections filled with consecutive windows of
// source sentences, four work package sections with their field labels, and the
// default pricing placeholders. Its summary says it was made in fallback mode,
// which is how users and detect_fallback_reasons recognise it.
#pragma once

#include "text/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The sentences a fallback draft is built from: the assets' `extracted_text`
// joined with blank lines, split into sentences, at most the first 220; the one
// "no text" sentence when there are none. Never empty.
std::vector<std::string> fallback_source_sentences(const Json& source_assets);

// Sentences start to start + count - 1 joined with one space and whitespace-
// normalised; when `start` is past the end, the first three sentences (or all of
// them when there are fewer).
std::string fallback_sentence_window(const std::vector<std::string>& sentences, std::size_t start, std::size_t count);

// The payload in the model's contract shape: title, summary, sections (title,
// paragraphs, empty evidence_refs), pricing_placeholders (the defaults),
// assumptions, missing_information (empty). `source_assets` is the list of source
// asset records; `language` any code (not "en"/"sv" means Finnish texts).
// Deterministic; makes no model call; never throws on the shape of its input.
Json fallback_offer_draft(const Json& source_assets, std::string_view instruction, std::string_view language);

// The same for a draft whose work packages come from the offer plan (the methods
// section brings the plan's packages in): when `offer_plan` holds work packages the
// four fixed package sections are left out and the chapters after them follow on
// from 4, so the offer has one set of work packages in order.
Json fallback_offer_draft(const Json& source_assets, std::string_view instruction, std::string_view language,
                          const Json& offer_plan);

}  // namespace tq
