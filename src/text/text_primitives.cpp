#include "text/text_primitives.hpp"

#include "text/regex.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace tq {

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_space_cp(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
    }
    out.append(text.data() + start, pos - start);
  }
  return out;
}

std::string strip_evidence_refs(std::string_view text) {
  static const Regex bracketed(R"(\s*\[E\d+(?:\s*,\s*E\d+)*\])");
  static const Regex parenthesised(R"(\s*\(E\d+(?:\s*,\s*E\d+)*\))");
  static const Regex bare(R"((?<![A-Za-z0-9])E\d+(?:\s*,\s*E\d+)*\b)");
  static const Regex space_runs(R"(\s{2,})");
  static const Regex space_before_punct(R"(\s+([,.;:]))");
  std::string out = bracketed.replace_all(text, "");
  out = parenthesised.replace_all(out, "");
  out = bare.replace_all(out, "");
  out = space_runs.replace_all(out, " ");
  out = space_before_punct.replace_all(out, "$1");
  return normalize_whitespace(out);
}

std::string sentence_case_text(std::string_view text) {
  std::string normalized = normalize_whitespace(text);
  if (normalized.empty()) return normalized;
  std::size_t letters = 0;
  std::size_t upper = 0;
  std::size_t pos = 0;
  while (pos < normalized.size()) {
    char32_t cp = next_code_point(normalized, pos);
    if (is_alpha_cp(cp)) {
      ++letters;
      if (is_upper_cp(cp)) ++upper;
    }
  }
  if (letters == 0) return normalized;
  // The ratio compared in integers: upper / letters >= 0.8.
  if (upper * 5 < letters * 4) return normalized;
  std::string lowered = to_lower(normalized);
  std::size_t first_end = 0;
  next_code_point(lowered, first_end);
  return to_upper(std::string_view(lowered).substr(0, first_end)) + lowered.substr(first_end);
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&]() {
    std::string normalized = normalize_whitespace(piece);
    if (!normalized.empty()) out.push_back(std::move(normalized));
    piece.clear();
  };
  // Line endings: CR LF and lone CR count as LF.
  char32_t previous = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (cp == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      cp = '\n';
    }
    const bool after_terminator = previous == '.' || previous == '!' || previous == '?';
    if (is_space_cp(cp) && after_terminator) {
      // The whole whitespace run after the terminator is the split.
      while (pos < text.size()) {
        std::size_t next = pos;
        char32_t c = next_code_point(text, next);
        if (!is_space_cp(c)) break;
        pos = next;
      }
      flush();
      previous = ' ';
      continue;
    }
    if (cp == '\n') {
      while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
      flush();
      previous = '\n';
      continue;
    }
    piece.append(text.data() + start, pos - start);
    previous = cp;
  }
  flush();
  return out;
}

std::string first_sentence(std::string_view text) {
  auto sentences = split_sentences(text);
  if (sentences.empty()) return normalize_whitespace(text);
  return sentences.front();
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      ++pos;
    } else {
      cp = next_code_point(text, pos);
    }
    if (is_space_cp(cp)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
  }
  return count;
}

std::string safe_excerpt(std::string_view text, std::size_t max_chars) {
  return utf8_prefix(normalize_whitespace(text), max_chars);
}

namespace {

bool is_token_cp(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == 0xE5 ||
         cp == 0xE4 || cp == 0xF6 || cp == 0xC5 || cp == 0xC4 || cp == 0xD6;
}

}  // namespace

TokenSet normalize_tokens(std::string_view text) {
  TokenSet tokens;
  const std::string lowered = to_lower(text);
  std::size_t token_start = 0;
  std::size_t token_chars = 0;
  std::size_t pos = 0;
  auto finish = [&](std::size_t end) {
    if (token_chars >= 4) tokens.emplace(lowered, token_start, end - token_start);
    token_chars = 0;
  };
  while (pos < lowered.size()) {
    std::size_t start = pos;
    auto c = static_cast<unsigned char>(lowered[pos]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      ++pos;
    } else {
      cp = next_code_point(lowered, pos);
    }
    if (is_token_cp(cp)) {
      if (token_chars == 0) token_start = start;
      ++token_chars;
    } else if (token_chars > 0) {
      finish(start);
    }
  }
  if (token_chars > 0) finish(lowered.size());
  return tokens;
}

std::vector<std::string> _dedupe_strings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string normalized = normalize_whitespace(item);
    if (normalized.empty()) continue;
    std::string_view key_view = normalized;
    while (!key_view.empty()) {
      char last = key_view.back();
      if (last != '.' && last != ';' && last != ':' && last != ',') break;
      key_view.remove_suffix(1);
    }
    std::string key = to_lower(trim_view(key_view));
    if (seen.insert(std::move(key)).second) out.push_back(std::move(normalized));
  }
  return out;
}

std::vector<std::string> _dedupe_strings(const Json& items) {
  std::vector<std::string> texts;
  if (items.is_array()) {
    texts.reserve(items.size());
    for (const auto& item : items) texts.push_back(text_of(item));
  }
  return _dedupe_strings(texts);
}

std::string normalize_language_code(std::string_view language) {
  std::string code = to_lower(trim_view(language));
  if (code == "en" || code == "fi" || code == "sv") return code;
  return "fi";
}

std::string normalize_language_code(const Json& language) { return normalize_language_code(std::string_view(text_of(language))); }

}  // namespace tq
