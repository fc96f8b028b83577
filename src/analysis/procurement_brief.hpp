// The procurement brief: a rule-based, structured reading of a request for
// proposal (what is bought and why, scope items, goals, deliverables, schedule,
// requirements on the supplier and the offer, scoring criteria, annexes) with a
// source map saying where every collected item came from.
#pragma once

#include "text/json.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// {"background", "procurement_object", "service_scope_items", "client_goals",
//  "mandatory_requirements", "scored_criteria", "deliverables",
//  "schedule_constraints", "supplier_requirements", "offer_submission_requirements",
//  "attachments_and_references", "source_map", "client_name", "procurement_title",
//  "missing_fields"}
// from a Json array of source assets. Deterministic; empty strings and lists for
// assets without text.
Json extract_procurement_brief(const Json& source_assets);
// The same with the assets' document meta (build_offer_document_meta) already built,
// for a caller that needs both: the brief takes its client name and title from it.
Json extract_procurement_brief(const Json& source_assets, const Json& document_meta);

// One Finnish sentence for each field of the brief's "missing_fields" (client,
// title, object, deadline, requirements, criteria), in that order: what the
// analysis could not read from the request, for the user to fill in.
std::vector<std::string> missing_field_messages(const Json& procurement_brief);

// {"category", "text", "source_file", "source_role", "source_heading", "excerpt"}
// for one item taken from a procurement block.
Json source_map_entry(std::string_view category, std::string_view text, const Json& block);

// Appends each normalised, non-empty item not already in `target` (exact
// equality) to `target`, and its source map entry to `source_map`.
void extend_with_source_map(std::vector<std::string>& target, Json& source_map, std::string_view category,
                            const std::vector<std::string>& items, const Json& block);

// Notice and scoring assets contribute no general, background, deliverables or
// procurement object content.
bool should_skip_block_for_brief(const Json& block, std::string_view category);

// The sentences of `text` whose lower-cased form contains any of the
// (lower-case) keywords, in order.
std::vector<std::string> clause_sentence_candidates(std::string_view text, std::span<const std::string_view> keywords);

// Sentences naming a price cap or budget together with a euro amount, compacted
// to 320 characters, de-duplicated, at most 6.
std::vector<std::string> pricing_sentence_candidates(std::string_view text);

// One collected item cut into separate items. `category` is one of "scope",
// "deliverables", "goals", "requirements", "criteria", "offer_submission",
// "references", "schedule".
std::vector<std::string> split_compound_brief_item(std::string_view text, std::string_view category);

// A collected list split, filtered, rejoined where splitting cut too eagerly,
// de-duplicated and cut to `max_items`.
std::vector<std::string> normalize_brief_items(const std::vector<std::string>& items, std::string_view category,
                                               std::size_t max_items);

}  // namespace tq
