// Structural segmentation of request-for-proposal text: the heading test, the
// merging of headings broken over lines, headed blocks with a category, the role
// of each source asset, and the requirement items of a block.
#pragma once

#include "text/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Whitespace-normalised text; when longer than `max_chars` characters, its first
// sentence cut to `max_chars` (no ellipsis).
std::string compact_requirement_item(std::string_view text, std::size_t max_chars = 220);

// Numbered ("3.", "3. Hankinnan kohde", "5.2 Tarjouksen sisältö"), "Tarjous",
// "Liikesalaisuudet", or an upper-case line with a heading word; never over 140 characters.
bool looks_like_structural_heading(std::string_view text);

// Rejoins headings that extraction broke over several lines ("3." + "HANKINNAN
// KOHDE", "... ja" + "NIMETTÄVÄT ASIANTUNTIJAT"). Output lines are normalised and non-empty.
std::vector<std::string> merge_structural_lines(const std::vector<std::string>& lines);

// The cleaned signal lines of the text with broken headings merged.
std::vector<std::string> procurement_signal_lines(std::string_view full_text);

// "background", "procurement_object", "deliverables", "schedule",
// "supplier_requirements", "scored_criteria", "offer_submission_requirements",
// "pricing_requirements", "attachments_and_references" or "general".
std::string classify_procurement_heading(std::string_view heading);

// "notice", "scoring", "content" or "general", from the asset's name, path and
// the first 3,000 characters of its extracted_text.
std::string classify_procurement_source_asset(const Json& asset);

// Procurement blocks of every asset, assets in order and blocks in document order:
// {"source_file", "source_path", "source_role", "heading", "category",
//  "content_lines", "order"}. A Json array; empty for no assets or no text.
Json segment_procurement_blocks(const Json& source_assets);

// The block's content lines joined with spaces, whitespace-normalised.
std::string block_text(const Json& block);

// At most `max_items` short requirement items read off the block's lines
// (bullets, numbered items, short lines under list-like headings); the block's
// sentences when no line yields an item.
std::vector<std::string> extract_block_items(const Json& block, std::size_t max_items = 12);

}  // namespace tq
