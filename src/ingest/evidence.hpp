// The evidence index (numbered sentence excerpts E1, E2 ... of the source files
// that prompts cite and claims are mapped back to) and the long-text excerpt
// that keeps the beginning, middle and end of a source.
#pragma once

#include "ingest/source_cleaning.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tq {

inline constexpr std::size_t MAX_EVIDENCE_ITEMS = 120;

// Evidence items {"id", "source_file", "excerpt", "tokens"} chosen per source asset
// (a Json array of asset records; reads "extracted_text", "name", "path"): spread
// over the document by position bins, preferring sentences on requirements,
// prices, schedules and scoring. Items of one asset are contiguous and in
// document order; at most MAX_EVIDENCE_ITEMS in all. `tokens` is sorted.
Json build_evidence_index(const Json& source_assets);

// The text itself when it has at most `max_chars` characters; otherwise its head,
// middle and tail of max_chars / 3 characters each, joined by
// "\n\n...[katkelma]...\n\n".
std::string excerpt_with_coverage(std::string_view text, std::size_t max_chars = 12000);

}  // namespace tq
