#include "ingest/evidence.hpp"

#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tq {

namespace {

// Sentences that speak about requirements, prices, schedules or scoring.
const std::string_view EVIDENCE_PRIORITY_TERMS[] = {
    "tarjouksessa tulee", "vähintään seuraavat", "hankinnan kohde", "hankinnan tavoite", "laatu", "hinta",
    "aikataulu",          "tarjouksen sisältö",  "vaatimus",        "vertailu",          "piste", "resursointi",
    "toimenpiteet",
};

constexpr std::size_t MIN_EXCERPT_CHARS = 16;
constexpr std::size_t MAX_EXCERPT_CHARS = 420;
constexpr std::size_t FALLBACK_SENTENCE_CHARS = 400;

struct Candidate {
  std::size_t index;
  int score;
  std::string excerpt;
};

bool has_priority_term(std::string_view excerpt) {
  const std::string lowered = to_lower(excerpt);
  for (std::string_view term : EVIDENCE_PRIORITY_TERMS) {
    if (lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

bool has_short_number(std::string_view excerpt) {
  static const Regex number(R"(\b\d{1,4}(?:[.,]\d+)?\b)");
  // Most sentences hold no digit at all; only those need the pattern.
  bool any_digit = false;
  std::size_t pos = 0;
  while (pos < excerpt.size() && !any_digit) {
    const auto c = static_cast<unsigned char>(excerpt[pos]);
    if (c < 0x80) {
      any_digit = c >= '0' && c <= '9';
      ++pos;
    } else {
      any_digit = is_digit_cp(next_code_point(excerpt, pos));
    }
  }
  return any_digit && number.search(excerpt);
}

// Byte offset of the code point at `index` (code points counted like
// code_point_count: every byte that is no continuation byte starts one).
std::size_t byte_offset_of(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
    if (seen == index) return pos;
    ++seen;
  }
  return text.size();
}

// The asset's name; else the last component of its path; else "source".
std::string evidence_source_file(const Json& asset) {
  std::string name = asset.is_object() && asset.contains("name") ? text_of(asset["name"]) : std::string();
  if (!name.empty()) return name;
  std::string_view path;
  std::string path_text = asset.is_object() && asset.contains("path") ? text_of(asset["path"]) : std::string();
  path = path_text;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == ".") last = {};
  if (!last.empty()) return std::string(last);
  return "source";
}

Json evidence_item(std::size_t number, const std::string& source_file, std::string&& excerpt) {
  const TokenSet token_set = normalize_tokens(excerpt);
  std::vector<std::string> tokens(token_set.begin(), token_set.end());
  // Sorted so that the same sources always give the same record.
  std::sort(tokens.begin(), tokens.end());
  Json item = Json::object();
  item["id"] = "E" + std::to_string(number);
  item["source_file"] = source_file;
  item["excerpt"] = std::move(excerpt);
  item["tokens"] = std::move(tokens);
  return item;
}

// Positions (into `candidates`) of the candidates selected for one asset, in
// ascending sentence order.
std::vector<std::size_t> select_candidates(const std::vector<Candidate>& candidates, std::size_t total) {
  const std::size_t max_items = total >= 80 ? 30 : 20;
  const std::size_t bins = std::clamp<std::size_t>(total / 15, 6, 10);

  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (candidates[a].score != candidates[b].score) return candidates[a].score > candidates[b].score;
    return candidates[a].index < candidates[b].index;
  });

  std::vector<char> selected(candidates.size(), 0);
  std::vector<char> bin_taken(bins + 1, 0);
  std::size_t count = 0;
  for (std::size_t position : order) {
    if (count >= max_items) break;
    const Candidate& candidate = candidates[position];
    const double share = static_cast<double>(candidate.index) / static_cast<double>(total);
    const auto bin = std::min(static_cast<std::size_t>(share * static_cast<double>(bins)), bins);
    // A sentence with a priority term is taken even in an occupied bin.
    if (bin_taken[bin] && candidate.score < 4) continue;
    selected[position] = 1;
    bin_taken[bin] = 1;
    ++count;
  }

  // Too few spread picks: fill up to the asset's limit with the earliest others.
  if (count < std::min<std::size_t>(10, total)) {
    for (std::size_t position = 0; position < candidates.size() && count < max_items; ++position) {
      if (selected[position]) continue;
      selected[position] = 1;
      ++count;
    }
  }

  // Candidates are kept in sentence order, so their positions are already ascending.
  std::vector<std::size_t> out;
  out.reserve(count);
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    if (selected[position]) out.push_back(position);
  }
  return out;
}

}  // namespace

Json build_evidence_index(const Json& source_assets) {
  Json index = Json::array();
  if (!source_assets.is_array()) return index;
  std::size_t counter = 1;
  for (const Json& asset : source_assets) {
    if (index.size() >= MAX_EVIDENCE_ITEMS) break;  // later items would be cut anyway
    // The text is read in place when it is a string, as it always is in practice.
    std::string converted;
    std::string_view text;
    if (asset.is_object() && asset.contains("extracted_text")) {
      const Json& value = asset["extracted_text"];
      if (value.is_string()) {
        text = value.get_ref<const std::string&>();
      } else {
        converted = text_of(value);
        text = converted;
      }
    }
    if (trim_view(text).empty()) continue;

    std::vector<std::string> sentences = split_sentences(text);
    if (sentences.empty()) sentences.push_back(utf8_prefix(normalize_whitespace(text), FALLBACK_SENTENCE_CHARS));
    const std::size_t total = sentences.size();
    const std::size_t start_limit = std::max<std::size_t>(6, total / 8);
    const auto end_limit = static_cast<std::size_t>(static_cast<double>(total) * 0.75);

    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < total; ++i) {
      // Sentences come whitespace-normalised; only the cut remains.
      std::string excerpt = std::move(sentences[i]);
      if (excerpt.size() > MAX_EXCERPT_CHARS) excerpt = utf8_prefix(excerpt, MAX_EXCERPT_CHARS);
      if (code_point_count(excerpt) < MIN_EXCERPT_CHARS) continue;
      int score = 0;
      if (has_priority_term(excerpt)) score += 4;
      if (has_short_number(excerpt)) score += 2;
      if (i < start_limit) score += 1;
      if (i > end_limit) score += 1;
      candidates.push_back({i, score, std::move(excerpt)});
    }
    if (candidates.empty()) continue;

    const std::string source_file = evidence_source_file(asset);
    for (std::size_t position : select_candidates(candidates, total)) {
      if (index.size() >= MAX_EVIDENCE_ITEMS) break;
      index.push_back(evidence_item(counter, source_file, std::move(candidates[position].excerpt)));
      ++counter;
    }
  }
  return index;
}

std::string excerpt_with_coverage(std::string_view text, std::size_t max_chars) {
  const std::size_t length = code_point_count(text);
  if (length <= max_chars) return std::string(text);
  const std::size_t part = max_chars / 3;
  const std::size_t middle_start = std::max<std::size_t>(length / 2, part / 2) - part / 2;
  static constexpr std::string_view SEPARATOR = "\n\n...[katkelma]...\n\n";
  const std::size_t middle_end = std::min(middle_start + part, length);
  const std::size_t tail_start = length - part;
  std::string out;
  out.reserve(3 * part * 4 + 2 * SEPARATOR.size());
  out += text.substr(0, byte_offset_of(text, part));
  out += SEPARATOR;
  const std::size_t middle_begin = byte_offset_of(text, middle_start);
  out += text.substr(middle_begin, byte_offset_of(text, middle_end) - middle_begin);
  out += SEPARATOR;
  out += text.substr(byte_offset_of(text, tail_start));
  return out;
}

}  // namespace tq
