// The byte-level scanners of the text primitives against plain code-point-by-code-point
// versions of the same rules, on random text mixing ASCII, Finnish letters, every kind
// of whitespace, upper-case letters with special mappings and broken UTF-8.
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

std::string reference_normalize_whitespace(std::string_view text) {
  std::string out;
  std::string word;
  std::size_t pos = 0;
  auto flush = [&]() {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (is_space_cp(cp)) {
      flush();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  flush();
  return out;
}

std::size_t reference_count_words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_space_cp(next_code_point(text, pos))) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
  }
  return count;
}

std::vector<std::string> reference_split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  char32_t previous = 0;
  auto flush = [&](std::size_t end) {
    std::string piece = reference_normalize_whitespace(text.substr(piece_start, end - piece_start));
    if (!piece.empty()) out.push_back(piece);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (!is_space_cp(cp)) {
      previous = cp;
      continue;
    }
    bool line_break = cp == '\n' || cp == '\r';
    std::size_t run_end = pos;
    while (run_end < text.size()) {
      std::size_t next = run_end;
      const char32_t c = next_code_point(text, next);
      if (!is_space_cp(c)) break;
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

// Full lower-casing straight from ICU, after the repair of broken bytes to U+FFFD
// that the decoder does (text with a capital sigma goes to ICU as it is, for the
// final-sigma rule, and so has its broken bytes repaired by ICU).
std::string reference_to_lower(std::string_view text) {
  std::string repaired;
  bool sigma = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    sigma = sigma || cp == 0x3A3;
    append_utf8(repaired, cp);
  }
  if (sigma) repaired = std::string(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::set<std::string> reference_tokens(std::string_view text) {
  // Tokens are runs of a-z, 0-9, å, ä, ö in the fully lower-cased text.
  const std::string lowered = reference_to_lower(text);
  std::set<std::string> tokens;
  std::string token;
  std::size_t count = 0;
  auto finish = [&]() {
    if (count >= 4) tokens.insert(token);
    token.clear();
    count = 0;
  };
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const char32_t cp = next_code_point(lowered, pos);
    const bool letter = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == 0xE5 || cp == 0xE4 || cp == 0xF6;
    if (letter) {
      append_utf8(token, cp);
      ++count;
    } else {
      finish();
    }
  }
  finish();
  return tokens;
}

// All five passes, unconditionally.
std::string reference_strip_evidence_refs(std::string_view text) {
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

bool reference_is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (next_code_point(text, pos) == 0xFFFD && pos - start == 1) return false;
  }
  return true;
}

struct Random {
  std::uint64_t state;
  std::size_t below(std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33) % n;
  }
};

// Pieces chosen to hit every branch of the scanners: all whitespace kinds, lead
// bytes shared with spaces (C2, E1, E2, E3) in non-space characters, Latin-1
// capitals and ×/ß/ÿ, İ, Σ, the Kelvin and Ångström signs, cut and stray bytes.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      "a",
      "Z",
      "k",
      "1",
      "9",
      ".",
      "!",
      "?",
      ",",
      "-",
      " ",
      "  ",
      "\t",
      "\n",
      "\r",
      "\r\n",
      "\v",
      "\f",
      "\x1c",
      "\x1f",
      "\xC2\x85",
      "\xC2\xA0",
      "\xC2\xAB",
      "\xC2\xB7",
      "\xE1\x9A\x80",
      "\xE1\xBA\x9E",
      "\xE2\x80\x80",
      "\xE2\x80\x8A",
      "\xE2\x80\x8B",
      "\xE2\x80\xA8",
      "\xE2\x80\xA9",
      "\xE2\x80\xAF",
      "\xE2\x81\x9F",
      "\xE2\x80\x94",
      "\xE2\x82\xAC",
      "\xE2\x84\xAA",
      "\xE2\x84\xAB",
      "\xE3\x80\x80",
      "\xE3\x81\x82",
      "ä",
      "ö",
      "å",
      "Ä",
      "Ö",
      "Å",
      "É",
      "é",
      "×",
      "÷",
      "ß",
      "ÿ",
      "Þ",
      "À",
      "\xC4\xB0",
      "\xCE\xA3",
      "\xCF\x83",
      "\xC3",
      "\xC3\x28",
      "\xE2\x80",
      "\xE2",
      "\x80",
      "\xBF",
      "\xFF",
      "\xF0\x9F\x98\x80",
      "\xF0\x9F",
      "\xED\xA0\x80",
      "Työpaketti",
      "KÄYNNISTYS",
      "raportointi",
      "E12",
      "2025",
      "E",
      "[",
      "]",
      "(",
      ")",
      ",",
      ";",
      ":",
      "[E1]",
      "[E12, E3]",
      " (E4)",
      "(E4, E5)",
      "E7",
      "xE7",
      "E\xD9\xA3",
      "\xE1\xA0\x8E",
      "\xE1\xA0\x8E\xE1\xA0\x8E",
  };
  return all;
}

std::string random_text(Random& random) {
  std::string text;
  const std::size_t count = random.below(24);
  for (std::size_t i = 0; i < count; ++i) text += pieces()[random.below(pieces().size())];
  return text;
}

TEST(FastTextPrimitives, AgreeWithCodePointReferences) {
  Random random{20250601};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random);
    ASSERT_EQ(normalize_whitespace(text), reference_normalize_whitespace(text)) << testing::PrintToString(text);
    ASSERT_EQ(count_words(text), reference_count_words(text)) << testing::PrintToString(text);
    ASSERT_EQ(is_valid_utf8(text), reference_is_valid_utf8(text)) << testing::PrintToString(text);
    ASSERT_EQ(split_sentences(text), reference_split_sentences(text)) << testing::PrintToString(text);
    ASSERT_EQ(to_lower(text), reference_to_lower(text)) << testing::PrintToString(text);
    ASSERT_EQ(strip_evidence_refs(text), reference_strip_evidence_refs(text)) << testing::PrintToString(text);
    const TokenSet tokens = normalize_tokens(text);
    ASSERT_EQ(std::set<std::string>(tokens.begin(), tokens.end()), reference_tokens(text))
        << testing::PrintToString(text);
  }
}

// strip_evidence_refs skips a blank-repair pass when no two blanks meet and no blank
// precedes punctuation, judged by the text primitives' whitespace and U+180E: that
// is sound only while the regex library's \s matches nothing else.
TEST(FastTextPrimitives, RegexSpacesAreWhitespaceOrMongolianVowelSeparator) {
  const Regex space(R"(\s)");
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    if (space.full_match(text)) {
      ASSERT_TRUE(is_space_cp(cp) || cp == 0x180E) << std::hex << static_cast<unsigned>(cp);
    }
  }
}

TEST(FastTextPrimitives, TokenScannerYieldsEveryOccurrenceInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"abc de", {}},
      {"Raportointi ja RAPORTOINTI, työpaja; 2025.", {"raportointi", "raportointi", "työpaja", "2025"}},
      // İ lower-cases to "i" and a combining dot, which ends the token.
      {"\xC4\xB0STANBUL abc\xC4\xB0"
       "defg",
       {"i", "stanbul", "abci", "defg"}},
      {"KAFÉTERIA ÅLAND", {"kaf", "teria", "åland"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& token : c.tokens) {
      if (code_point_count(token) >= 4) expected.push_back(token);
    }
    TokenScanner scanner(c.text);
    std::vector<std::string> seen;
    std::string token;
    while (scanner.next(token)) seen.push_back(token);
    EXPECT_EQ(seen, expected) << c.text;
  }
}

}  // namespace
}  // namespace tq
