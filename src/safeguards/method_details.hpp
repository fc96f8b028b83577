// Concrete details from the tender for the deterministic methods chapter: candidate
// texts gathered from the brief and the plan, administrative and tendering-process
// text thrown out, candidates matched against keyword groups, fragments turned into
// sentences of the offer language, and details that say the same thing twice removed.
//
// A finder lives for one build of the methods chapter and remembers every detail it
// has handed out, so a detail occurs at most once in the chapter; the order of the
// searches decides which paragraph gets a contested detail.
#pragma once

#include "text/json.hpp"
#include "text/language.hpp"
#include "text/text_primitives.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tq {

using Keywords = std::span<const std::string_view>;
// Work packages of the finder's plan, by address (the finder owns the records).
using PackageList = std::vector<const Json*>;

// Phrases that make a candidate administrative (kick-offs, contact persons,
// reporting rhythms) unless, for the soft ones, a substantive marker occurs too.
extern const std::array<std::string_view, 22> METHODS_ADMIN_HARD_PHRASES;
extern const std::array<std::string_view, 2> METHODS_ADMIN_SOFT_PHRASES;
extern const std::array<std::string_view, 29> METHODS_SUBSTANTIVE_MARKERS;
// Phrases that drop a candidate wherever it comes from.
extern const std::array<std::string_view, 12> METHODS_GLOBAL_SKIP_PHRASES;
// The brief fields that can feed details, in the order the pool takes them.
extern const std::array<std::string_view, 9> METHOD_DETAIL_BRIEF_CATEGORIES;

// One search of the finder (the named arguments of find_details).
struct MethodDetailSearch {
  Keywords keywords;
  std::size_t limit = 2;
  Keywords exclude_keywords;
  // Empty: all work packages.
  PackageList package_subset;
  bool include_service_items = false;
  bool include_brief_items = false;
  // Absent: every category.
  std::optional<std::vector<std::string_view>> brief_categories;
  Keywords exclude_phrases;
};

// The brief and the plan are read in place: both must outlive the finder.
class MethodDetailFinder {
 public:
  MethodDetailFinder(const Json& procurement_brief, const Json& offer_plan, LanguageArg language);

  const std::string& language() const { return language_; }
  const PackageList& work_packages() const { return packages_; }
  const std::vector<const Json*>& service_items() const { return service_items_; }

  // Tokens of the package's title, purpose, methods, method details and scope bullets.
  static TokenSet package_tokens(const Json& work_package);
  // Some keyword is a token, or (partial, keyword of 4+ characters) a token holds the
  // keyword or the keyword holds a token.
  static bool token_set_matches_keywords(const TokenSet& tokens, Keywords keywords, bool allow_partial = true);
  // The packages (plan order) whose tokens match; the fallback when none does.
  PackageList matching_packages(Keywords keywords, const PackageList& fallback = {}) const;
  static bool is_methods_admin_detail(std::string_view text);
  // One brief value cut into detail-sized pieces.
  static std::vector<std::string> expand_brief_value(std::string_view text, std::string_view category);
  std::vector<std::string> detail_pool(
      const PackageList& packages, bool include_service_items = false, bool include_brief_items = false,
      const std::optional<std::vector<std::string_view>>& brief_categories = std::nullopt) const;
  // Accepted details as sentences; each accepted detail is used up for later searches.
  std::vector<std::string> find_details(const MethodDetailSearch& search);
  std::string polish_method_detail_sentence(std::string_view text) const;

  static std::vector<std::string> prune_redundant_method_details(
      const std::vector<std::string>& details, std::span<const std::vector<std::string_view>> keyword_groups);
  static std::vector<std::string> merge_detail_sets(const std::vector<std::string>& primary,
                                                    const std::vector<std::string>& secondary,
                                                    std::size_t maximum_count);

 private:
  struct SourceMapPieces {
    std::string category;
    std::vector<std::string> pieces;
  };
  struct Candidate {
    std::string lowered;
    TokenSet tokens;
  };

  const Json* brief_;
  std::string language_;
  PackageList packages_;
  std::vector<const Json*> service_items_;
  std::unordered_set<std::string> used_keys_;
  // The filtered pieces do not depend on the search, so they are cut once per finder.
  mutable std::vector<std::optional<std::vector<std::string>>> brief_pieces_;
  mutable std::optional<std::vector<SourceMapPieces>> source_map_pieces_;
  mutable std::unordered_map<const Json*, std::vector<std::string>> package_pieces_;
  mutable std::unordered_map<const Json*, TokenSet> package_tokens_;
  mutable std::unordered_map<std::string, Candidate> candidates_;
  // Pure results the pool asks for again and again: brief values expanded per
  // category (the source map repeats many brief values), the verdicts on pieces,
  // and the de-duplication keys of pool texts.
  mutable std::unordered_map<std::string, std::vector<std::string>> expansions_;
  mutable std::unordered_map<std::string, unsigned char> piece_verdicts_;
  mutable std::unordered_map<std::string, std::string> pool_keys_;

  const std::vector<std::string>& brief_category_pieces(std::size_t category_index) const;
  const std::vector<SourceMapPieces>& source_map_pieces() const;
  const std::vector<std::string>& package_pieces(const Json* package) const;
  const Candidate& candidate(const std::string& text) const;
  const std::vector<std::string>& expanded(const std::string& text, std::string_view category) const;
  unsigned char piece_verdict(const std::string& clean) const;
  std::vector<std::string> dedupe_pool(std::vector<std::string>& pool) const;
};

}  // namespace tq
