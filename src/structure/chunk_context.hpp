// The context of one generation chunk (a few section specs written together):
// its keywords, the source sentences and evidence items that share most of
// them, the parts of the brief and the plan its chapters need, and per-chapter
// role boundaries and guidance. Keeps chunk prompts small and on topic.
#pragma once

#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tq {

// The tokens of every spec's title, focus and required points; items of the
// chunk (a Json list of section specs) that are not records are ignored.
TokenSet section_specs_keyword_set(const Json& chunk);

// The source sentences that share most keywords with the chunk, best first,
// topped up with the coverage excerpt of the whole text when they are few.
// Without keywords or matching sentences it is the coverage excerpt itself
// (head, middle and tail within `max_chars`, plus its two separators).
std::string focused_source_excerpt(std::string_view text, const Json& chunk, long long max_chars);
// The same with the chunk's keyword set already computed, for callers that
// excerpt several sources for one chunk.
std::string focused_source_excerpt(std::string_view text, const TokenSet& keywords, long long max_chars);

// A source text prepared once for many excerpts: its sentences, their lengths and
// which sentences hold each token. Every chunk prompt of a run excerpts the same
// sources, so the splitting and tokenising is done once and shared; excerpting
// only reads it, so threads may share one. The text must outlive it.
class ExcerptSource {
 public:
  explicit ExcerptSource(std::string_view text);
  // focused_source_excerpt(text, keywords, max_chars), the same bytes.
  std::string focused_excerpt(const TokenSet& keywords, long long max_chars) const;

 private:
  std::string_view text_;
  bool blank_ = true;
  std::vector<std::string> sentences_;
  std::vector<std::size_t> sentence_chars_;
  // For each token, the sentences (indexes, ascending) that hold it at least once.
  std::unordered_map<std::string, std::vector<std::uint32_t>> sentences_by_token_;
};

// Up to max(1, limit) evidence items: those sharing keywords with the chunk,
// best first, then the rest of the index in index order.
Json select_relevant_evidence_items(const Json& evidence_index, const Json& chunk, long long limit);
// The same with the chunk's keyword set already computed.
Json select_relevant_evidence_items(const Json& evidence_index, const TokenSet& keywords, long long limit);

// The brief's title, background and object, and those of its lists that the
// chunk's chapter titles call for (the others empty).
Json slice_procurement_brief_for_chunk(const Json& procurement_brief, const Json& chunk);

// {"opening_section", "service_decomposition", "operational_work_packages",
//  "compliance_matrix", "scoring_matrix", "narrative_sections"} cut to what the
// chunk's chapter titles call for.
Json slice_offer_plan_for_chunk(const Json& offer_plan, const Json& chunk);

// {"section_titles", "role_boundaries", "section_specific_guidance"}: Finnish
// one-line boundaries and guidance texts for the methods, service structure,
// work package overview, work package and scope chapters of the chunk.
Json build_chunk_context_hints(const Json& chunk);

}  // namespace tq
