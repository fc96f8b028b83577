#include "structure/claims_evidence.hpp"

#include "text/text_primitives.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace tq {

namespace {

// Notes for a paragraph that no excerpt supports; the claim id and ": " go first.
const std::string_view UNANCHORED_ASSUMPTION =
    "Tekstissä on yleistä tarjoustoiminnan tulkintaa, jota ei voitu ankkuroida yksittäiseen lähdeotteeseen.";
const std::string_view UNANCHORED_MISSING_INFORMATION =
    "Lisää tarkempi lähdeaineisto kyseisen väitteen varmistamiseksi.";

constexpr int MIN_ANCHOR_SCORE = 2;

// Every paragraph is compared with every item, so the items' tokens are
// numbered once and each paragraph marks its tokens in a table: one comparison
// is then a walk over the item's token numbers, with no string hashing.
class EvidenceTokenTable {
 public:
  explicit EvidenceTokenTable(const Json& evidence_index) {
    for (const Json& item : evidence_index) {
      std::vector<std::uint32_t> ids;
      const Json& tokens = json_field(item, "tokens");
      if (tokens.is_array()) {
        for (const Json& token : tokens) {
          std::string text = text_of(token);
          if (text.empty()) continue;
          auto [it, added] = numbers_.emplace(std::move(text), static_cast<std::uint32_t>(numbers_.size()));
          ids.push_back(it->second);
        }
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      item_ids_.push_back(std::move(ids));
    }
    marks_.assign(numbers_.size(), 0);
  }

  // The score of the paragraph against each item, in index order.
  const std::vector<int>& scores(std::string_view paragraph) {
    ++stamp_;
    // Marking is idempotent, so the paragraph's tokens need no set of their own.
    TokenScanner scanner(paragraph);
    while (scanner.next(token_)) {
      auto it = numbers_.find(token_);
      if (it != numbers_.end()) marks_[it->second] = stamp_;
    }
    scores_.assign(item_ids_.size(), 0);
    for (std::size_t i = 0; i < item_ids_.size(); ++i) {
      int score = 0;
      for (std::uint32_t id : item_ids_[i]) score += marks_[id] == stamp_;
      scores_[i] = score;
    }
    return scores_;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::vector<std::vector<std::uint32_t>> item_ids_;
  std::vector<std::uint32_t> marks_;
  std::vector<int> scores_;
  std::string token_;
  std::uint32_t stamp_ = 0;
};

}  // namespace

int score_overlap(std::string_view text, const Json& evidence_item) {
  const Json& tokens = json_field(evidence_item, "tokens");
  if (!tokens.is_array() || tokens.empty()) return 0;
  TokenSet text_tokens = normalize_tokens(text);
  if (text_tokens.empty()) return 0;
  TokenSet item_tokens;
  for (const Json& token : tokens) {
    std::string value = text_of(token);
    if (!value.empty()) item_tokens.insert(std::move(value));
  }
  int score = 0;
  for (const std::string& token : text_tokens) score += item_tokens.count(token) > 0;
  return score;
}

ClaimsEvidenceMapping map_claims_to_evidence(const Json& payload, const Json& evidence_index) {
  ClaimsEvidenceMapping result;
  if (!evidence_index.is_array() || evidence_index.empty()) return result;
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return result;

  EvidenceTokenTable table(evidence_index);
  std::vector<std::string> assumptions;
  std::vector<std::string> missing;
  std::size_t section_number = 0;
  for (const Json& section : sections) {
    ++section_number;
    const Json& paragraphs = json_field(section, "paragraphs");
    if (!paragraphs.is_array()) continue;
    std::size_t paragraph_number = 0;
    for (const Json& paragraph : paragraphs) {
      ++paragraph_number;
      std::string claim_id = "S" + std::to_string(section_number) + "P" + std::to_string(paragraph_number);
      const std::vector<int>& scores = paragraph.is_string() ? table.scores(paragraph.get_ref<const std::string&>())
                                                             : table.scores(text_of(paragraph));
      // The first item reaching the highest score wins; later ties do not replace it.
      std::size_t best = 0;
      for (std::size_t i = 1; i < scores.size(); ++i) {
        if (scores[i] > scores[best]) best = i;
      }
      if (scores[best] >= MIN_ANCHOR_SCORE) {
        const Json& item = evidence_index[best];
        std::string source_file = text_of(json_field(item, "source_file"));
        Json entry = Json::object();
        entry["claim_id"] = claim_id;
        entry["source_file"] = source_file.empty() ? std::string("source") : source_file;
        entry["excerpt"] = text_of(json_field(item, "excerpt"));
        entry["evidence_ref"] = text_of(json_field(item, "id"));
        entry["score"] = scores[best];
        result.evidence_map.push_back(std::move(entry));
      } else {
        assumptions.push_back(claim_id + ": " + std::string(UNANCHORED_ASSUMPTION));
        missing.push_back(claim_id + ": " + std::string(UNANCHORED_MISSING_INFORMATION));
      }
    }
  }
  result.assumptions = _dedupe_strings(assumptions);
  result.missing_information = _dedupe_strings(missing);
  return result;
}

}  // namespace tq
