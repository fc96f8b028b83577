// The section specs: the standard eleven-chapter outline of every offer, each
// chapter with its exact title, a Finnish writing brief for the model, word and
// paragraph minimums and the points it must cover. They are the contract between
// analysis and generation: prompts carry them verbatim, chunked generation
// batches them, the repair passes hold drafts against them. Also here: the word
// counts of a draft and the detection of its work package sections.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tq {

// Eleven records {"title", "focus", "minimum_words", "minimum_paragraphs",
// "required_points"} in outline order (the price chapter before governance).
// A brief or plan that is null, not a record or empty is derived from the
// source assets (a Json array of asset records). Titles follow the language;
// focus texts and fixed points stay Finnish.
Json build_offer_section_specs(const Json& source_assets, const Json& procurement_signals,
                               const Json& procurement_brief, const Json& offer_plan, LanguageArg language = "fi");
Json build_offer_section_specs(const Json& source_assets, const Json& procurement_signals);

// The tender's own required offer structure: 1 to 8 items, the four default
// parts when the signals hold no usable item.
std::vector<std::string> normalized_offer_structure(const Json& procurement_signals);

// Words of the payload's summary and of every section's title and paragraphs
// (the payload's own title does not count).
std::size_t payload_word_count(const Json& payload);

// Words of the section's title and paragraphs; 0 for anything but a record.
std::size_t section_word_count(const Json& section);

// One record {"title", "fields": {"tavoite", "sisalto", "tuotos", "aikataulu",
// "resurssit"}, "complete", "operational_complete"} per work package section of
// the payload, in payload order.
Json detect_work_package_sections(const Json& payload);

}  // namespace tq
