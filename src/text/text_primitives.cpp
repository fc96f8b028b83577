#include "text/text_primitives.hpp"

#include "text/regex.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <unordered_set>

#include <unicode/uchar.h>

namespace tq {

namespace {

// What one byte says about whitespace. Beyond ASCII only the lead bytes C2 (U+0085,
// U+00A0), E1 (U+1680), E2 (U+2000..U+205F) and E3 (U+3000) can start a space; no
// lead byte is ever a continuation byte, so every such byte sits where the decoder
// would start a code point, and all other bytes can be stepped over one at a time.
enum : unsigned char { BYTE_OTHER = 0, BYTE_SPACE = 1, BYTE_MAYBE_SPACE = 2 };

struct SpaceByteTable {
  unsigned char kind[256] = {};
  constexpr SpaceByteTable() {
    for (int c = 0x09; c <= 0x0D; ++c) kind[c] = BYTE_SPACE;
    for (int c = 0x1C; c <= 0x20; ++c) kind[c] = BYTE_SPACE;
    kind[0xC2] = kind[0xE1] = kind[0xE2] = kind[0xE3] = BYTE_MAYBE_SPACE;
  }
};
constexpr SpaceByteTable SPACE_BYTES;

// Whether a whitespace code point starts at `pos`; `length` is its byte length.
inline bool space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const unsigned char kind = SPACE_BYTES.kind[static_cast<unsigned char>(text[pos])];
  if (kind == BYTE_OTHER) {
    length = 1;
    return false;
  }
  if (kind == BYTE_SPACE) {
    length = 1;
    return true;
  }
  std::size_t next = pos;
  const char32_t cp = next_code_point(text, next);
  length = next - pos;
  return is_space_cp(cp);
}

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t span_start = std::string_view::npos;
  const std::size_t size = text.size();
  while (pos < size) {
    std::size_t length;
    if (space_at(text, pos, length)) {
      if (span_start != std::string_view::npos) {
        if (!out.empty()) out += ' ';
        out.append(text.data() + span_start, pos - span_start);
        span_start = std::string_view::npos;
      }
    } else if (span_start == std::string_view::npos) {
      span_start = pos;
    }
    pos += length;
  }
  if (span_start != std::string_view::npos) {
    if (!out.empty()) out += ' ';
    out.append(text.data() + span_start, size - span_start);
  }
  return out;
}

namespace {

// Whether a code point that \s may match starts at `pos`: the text primitives'
// whitespace and U+180E, which the regex library's Unicode data counts as a space.
// A superset of \s, so the checks below only skip passes that cannot match.
inline bool regex_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  if (space_at(text, pos, length)) return true;
  // U+180E is E1 A0 8E; space_at has decoded it already (E1 may start a space).
  if (length != 3 || static_cast<unsigned char>(text[pos]) != 0xE1 ||
      static_cast<unsigned char>(text[pos + 1]) != 0xA0 || static_cast<unsigned char>(text[pos + 2]) != 0x8E) {
    return false;
  }
  return true;
}

// Two code points in a row that \s may match.
bool may_have_space_run(std::string_view text) {
  bool previous = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length;
    const bool space = regex_space_at(text, pos, length);
    if (space && previous) return true;
    previous = space;
    pos += length;
  }
  return false;
}

// A code point that \s may match right before ",", ".", ";" or ":".
bool may_have_space_before_punctuation(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length;
    const bool space = regex_space_at(text, pos, length);
    pos += length;
    if (space && pos < text.size()) {
      const char next = text[pos];
      if (next == ',' || next == '.' || next == ';' || next == ':') return true;
    }
  }
  return false;
}

// "E" before an ASCII digit or any non-ASCII character (where every other \d is).
bool may_have_reference(std::string_view text) {
  for (std::size_t pos = text.find('E'); pos != std::string_view::npos; pos = text.find('E', pos + 1)) {
    if (pos + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[pos + 1]);
    if ((next >= '0' && next <= '9') || next >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string strip_evidence_refs(std::string_view text) {
  static const Regex bracketed(R"(\s*\[E\d+(?:\s*,\s*E\d+)*\])");
  static const Regex parenthesised(R"(\s*\(E\d+(?:\s*,\s*E\d+)*\))");
  static const Regex bare(R"((?<![A-Za-z0-9])E\d+(?:\s*,\s*E\d+)*\b)");
  static const Regex space_runs(R"(\s{2,})");
  static const Regex space_before_punct(R"(\s+([,.;:]))");
  // Each pass runs only where it can match: most paragraphs hold a reference or
  // two and no blank to repair, and every payload normalisation strips them all.
  std::string out(text);
  if (contains(out, "[E")) out = bracketed.replace_all(out, "");
  if (contains(out, "(E")) out = parenthesised.replace_all(out, "");
  if (may_have_reference(out)) out = bare.replace_all(out, "");
  if (may_have_space_run(out)) out = space_runs.replace_all(out, " ");
  if (may_have_space_before_punctuation(out)) out = space_before_punct.replace_all(out, "$1");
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
  // The text is walked byte by byte (see space_at): the punctuation that ends a
  // sentence is ASCII, so the last byte before a run tells the same as its code point.
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  unsigned char previous = 0;
  auto flush = [&](std::size_t end) {
    std::string normalized = normalize_whitespace(text.substr(piece_start, end - piece_start));
    if (!normalized.empty()) out.push_back(std::move(normalized));
  };
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t length;
    if (!space_at(text, pos, length)) {
      previous = static_cast<unsigned char>(text[pos]);
      pos += length;
      continue;
    }
    const std::size_t start = pos;
    bool line_break = false;
    std::size_t run_end = pos;
    while (run_end < size && space_at(text, run_end, length)) {
      line_break = line_break || text[run_end] == '\n' || text[run_end] == '\r';
      run_end += length;
    }
    if (line_break || previous == '.' || previous == '!' || previous == '?') {
      flush(start);
      piece_start = run_end;
    }
    pos = run_end;
    previous = ' ';
  }
  flush(size);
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
    std::size_t length;
    if (space_at(text, pos, length)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
    pos += length;
  }
  return count;
}

std::string safe_excerpt(std::string_view text, std::size_t max_chars) {
  return utf8_prefix(normalize_whitespace(text), max_chars);
}

namespace {

bool is_token_cp(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == 0xE5 || cp == 0xE4 ||
         cp == 0xF6 || cp == 0xC5 || cp == 0xC4 || cp == 0xD6;
}

}  // namespace

bool TokenScanner::next(std::string& token) {
  // Lower-cases code point by code point: the simple mapping equals the full one
  // for every character that can lower-case into a token letter, except U+0130,
  // whose full form is "i" followed by a combining dot (which ends the token).
  token.clear();
  std::size_t length = 0;  // code points in `token`
  const std::size_t size = text_.size();
  while (pos_ < size) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    char32_t cp;
    bool ended_by_dot = false;
    if (c < 0x80) {
      ++pos_;
      cp = (c >= 'A' && c <= 'Z') ? static_cast<char32_t>(c + ('a' - 'A')) : c;
    } else if (c == 0xC3 && pos_ + 1 < size && (static_cast<unsigned char>(text_[pos_ + 1]) & 0xC0) == 0x80) {
      // Latin-1 letters, the common case in Finnish and Swedish text: À..Þ lower-case
      // to à..þ (× excepted), as u_tolower maps them.
      cp = 0xC0 + (static_cast<unsigned char>(text_[pos_ + 1]) & 0x3F);
      pos_ += 2;
      if (cp <= 0xDE && cp != 0xD7) cp += 0x20;
    } else {
      cp = next_code_point(text_, pos_);
      if (cp == 0x130) {
        cp = 'i';
        ended_by_dot = true;
      } else {
        cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
      }
    }
    if (is_token_cp(cp)) {
      append_utf8(token, cp);
      ++length;
      if (!ended_by_dot) continue;
    }
    if (token.empty()) continue;
    if (length >= 4) return true;
    token.clear();
    length = 0;
  }
  if (length >= 4) return true;
  token.clear();
  return false;
}

TokenSet normalize_tokens(std::string_view text) {
  TokenSet tokens;
  TokenScanner scanner(text);
  std::string token;
  while (scanner.next(token)) tokens.insert(token);
  return tokens;
}

std::string dedupe_key_of_normalized(std::string_view normalized) {
  std::string_view key_view = normalized;
  while (!key_view.empty()) {
    char last = key_view.back();
    if (last != '.' && last != ';' && last != ':' && last != ',') break;
    key_view.remove_suffix(1);
  }
  return to_lower(trim_view(key_view));
}

std::vector<std::string> _dedupe_strings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string normalized = normalize_whitespace(item);
    if (normalized.empty()) continue;
    if (seen.insert(dedupe_key_of_normalized(normalized)).second) out.push_back(std::move(normalized));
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

std::string normalize_language_code(const Json& language) {
  return normalize_language_code(std::string_view(text_of(language)));
}

std::optional<SignedWholeNumber> read_signed_whole_number(std::string_view text) {
  SignedWholeNumber number;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    number.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number.value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars stops at the first non-digit even past the range: the rest must be digits too.
    for (const char* c = end; c != text.data() + text.size(); ++c) {
      if (*c < '0' || *c > '9') return std::nullopt;
    }
    number.out_of_range = true;
    number.value = 0;
    return number;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace tq
