#include "text/text_primitives.hpp"

#include "text/regex.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include <unicode/uchar.h>

namespace tq {

namespace {

// ASCII bytes decode inline; the rest goes through the full decoder.
inline char32_t decode_at(std::string_view text, std::size_t& pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  return next_code_point(text, pos);
}

inline bool is_space_fast(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  return is_space_cp(cp);
}

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t span_start = std::string_view::npos;
  auto flush_span = [&](std::size_t end) {
    if (span_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.data() + span_start, end - span_start);
    span_start = std::string_view::npos;
  };
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_at(text, pos);
    if (is_space_fast(cp)) {
      flush_span(start);
    } else if (span_start == std::string_view::npos) {
      span_start = start;
    }
  }
  flush_span(text.size());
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
  // A split is a whitespace run that follows ".", "!" or "?" or that holds a
  // line break (LF, CR LF or a lone CR). Pieces are whitespace-normalised, so
  // splitting at the whole run is the same as splitting at its line feeds.
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  char32_t previous = 0;
  auto flush = [&](std::size_t end) {
    std::string normalized = normalize_whitespace(text.substr(piece_start, end - piece_start));
    if (!normalized.empty()) out.push_back(std::move(normalized));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_at(text, pos);
    if (!is_space_fast(cp)) {
      previous = cp;
      continue;
    }
    bool line_break = cp == '\n' || cp == '\r';
    std::size_t run_end = pos;
    while (run_end < text.size()) {
      std::size_t next = run_end;
      char32_t c = decode_at(text, next);
      if (!is_space_fast(c)) break;
      line_break = line_break || c == '\n' || c == '\r';
      run_end = next;
    }
    if (line_break || previous == '.' || previous == '!' || previous == '?') {
      flush(start);
      piece_start = run_end;
    }
    pos = run_end;
    previous = ' ';
  }
  flush(text.size());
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
    char32_t cp = decode_at(text, pos);
    if (is_space_fast(cp)) {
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
  // Lower-cases code point by code point: the simple mapping equals the full one
  // for every character that can lower-case into a token letter, except U+0130,
  // whose full form is "i" followed by a combining dot (which ends the token).
  TokenSet tokens;
  std::string token;
  bool ended_by_dot = false;
  auto finish = [&]() {
    if (code_point_count(token) >= 4) tokens.insert(token);
    token.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = decode_at(text, pos);
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (cp == 0x130) {
      cp = 'i';
      ended_by_dot = true;
    } else {
      cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
    }
    if (is_token_cp(cp)) {
      append_utf8(token, cp);
    } else if (!token.empty()) {
      finish();
    }
    if (ended_by_dot) {
      if (!token.empty()) finish();
      ended_by_dot = false;
    }
  }
  if (!token.empty()) finish();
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

std::string normalized_text_of(const Json& value) { return normalize_whitespace(text_of(value)); }

std::vector<std::string> normalized_text_items(const Json& value) {
  std::vector<std::string> items;
  auto add = [&](const Json& item) {
    std::string clean = normalize_whitespace(text_of(item));
    if (!clean.empty()) items.push_back(std::move(clean));
  };
  if (value.is_array()) {
    for (const Json& item : value) add(item);
  } else if (value.is_string()) {
    add(value);
  }
  return items;
}

std::string normalize_language_code(std::string_view language) {
  std::string code = to_lower(trim_view(language));
  if (code == "en" || code == "fi" || code == "sv") return code;
  return "fi";
}

std::string normalize_language_code(const Json& language) { return normalize_language_code(std::string_view(text_of(language))); }

}  // namespace tq
