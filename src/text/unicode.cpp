/*
 * Decodes, checks, cuts, classifies and case-maps UTF-8 text held in byte strings. next_code_point
 * is the decoder the other functions step with, so they agree on where a character starts and on
 * how invalid bytes count. Character classes and case mapping beyond ASCII come from ICU, with
 * inline shortcuts for common letters. The functions keep no state between calls, and those
 * returning a string_view point into the caller's text.
 */
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>

namespace tq {

// Decodes the code point at `pos` and moves `pos` past it. The caller must ensure pos < s.size(),
// as the first byte is read unchecked. Invalid input gives U+FFFD and moves one byte, so loops
// always progress. For "ä", bytes C3 A4, the lead gives 3 and the second byte 0x24, so cp is (3 <<
// 6) | 0x24 = 0xE4.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c = p[pos];
  if (c < 0x80) {
    ++pos;
    return c;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this many bytes; anything lower is an overlong form. C0 80
  // decodes to 0, below 0x80, and is rejected.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte of F8 and above, which starts no valid sequence.
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > n) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char cc = p[pos + i];
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is skipped, because the byte that broke the sequence may itself start a
      // valid character.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

namespace {

// Length of a valid UTF-8 sequence at pos, or 0 when the bytes there are invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return 1;
  std::size_t before = pos;
  char32_t cp = next_code_point(s, pos);
  std::size_t len = pos - before;
  // A genuine U+FFFD in the text is three bytes long, so the length of one is what marks a
  // decoding failure.
  if (cp == 0xFFFD && len == 1) return 0;
  return len;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Surrogates have no valid UTF-8 form; writing them out would produce text that is_valid_utf8
    // rejects.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // U+FFFD falls into the three-byte branch, so the recursion is one level deep.
    append_utf8(out, 0xFFFD);
  }
}

std::vector<char32_t> to_code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound, since each step consumes at least one byte.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

// Undoes to_code_points exactly for valid UTF-8. An invalid byte was decoded to U+FFFD and comes
// back as that character's three bytes.
std::string from_code_points(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    // Runs of ASCII eight bytes at a time: every regex loop checks its whole subject.
    while (pos + 8 <= size) {
      std::uint64_t word;
      // memcpy reads the eight bytes without requiring them to be aligned. The mask tests the top
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= size) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_drop_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) {
      // Only one byte is dropped before trying again: C3 28 loses the C3 and keeps the "(".
      ++pos;
      continue;
    }
    out.append(bytes.data() + pos, len);
    pos += len;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  // A Latin-1 byte has the value of its code point, so E4 becomes U+00E4, written C3 A4. Without
  // the unsigned cast, a negative char would turn into a huge code point and come out as U+FFFD.
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::size_t code_point_count(std::string_view text) {
  // Counts the way next_code_point steps, so counts and cuts agree on invalid bytes too.
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_code_point(text, pos);
    }
    ++count;
  }
  return count;
}

// Start and count are in code points, not bytes: for "päivä", start 1 and count 2 give "äi", which
// is bytes 1 to 3. A start past the end gives an empty string, and a count that is too large stops
// at the end.
std::string utf8_substr(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos < text.size() && index < start) {
    next_code_point(text, pos);
    ++index;
  }
  std::size_t begin = pos;
  std::size_t taken = 0;
  while (pos < text.size() && taken < count) {
    next_code_point(text, pos);
    ++taken;
  }
  return std::string(text.substr(begin, pos - begin));
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) { return utf8_substr(text, 0, max_chars); }

// The whitespace scan in text_primitives.cpp consults a table of lead bytes before it calls this
// function. A code point added here must have its lead byte marked there as well, or that scan
// steps over it as ordinary text.
bool is_space_cp(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_alpha_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_isalpha(static_cast<UChar32>(cp));
}

bool is_upper_cp(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  // Only the category of upper-case letters counts; title-case digraphs such as U+01C5 do not.
  return u_charType(static_cast<UChar32>(cp)) == U_UPPERCASE_LETTER;
}

// Reads the leading decimal digits of any script and stops at the first other character; with no
// digits the result is 0.
long long digit_run_value(std::string_view digits, long long limit) {
  long long value = 0;
  std::size_t pos = 0;
  while (pos < digits.size()) {
    const int digit = u_charDigitValue(static_cast<UChar32>(next_code_point(digits, pos)));
    if (digit < 0) break;
    // Testing before multiplying keeps the value from overflowing. With limit 100, "105" reaches
    // 10, and 10 > (100 - 5) / 10 = 9 returns 100, while "99" passes because 9 is not above (100 -
    // 9) / 10 = 9.
    if (value > (limit - digit) / 10) return limit;
    value = value * 10 + digit;
  }
  return value;
}

bool is_digit_cp(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_alnum_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  if (u_isalpha(static_cast<UChar32>(cp))) return true;
  int8_t type = u_charType(static_cast<UChar32>(cp));
  // Wider than is_digit_cp: letter numbers such as the Roman numeral U+2167 and other numbers such
  // as "½" count here too.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Converts to ICU's UTF-16 string, lets fn change it in place and converts back. Invalid bytes
// come back as U+FFFD, and the result may differ in length from the input.
template <typename Fn>
std::string icu_case(std::string_view text, Fn fn) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  fn(u);
  std::string out;
  out.reserve(text.size());
  u.toUTF8String(out);
  return out;
}

}  // namespace

// Expects lower-cased text, since "Ä", "Å" and "Ö" pass through unchanged. "päätös" becomes
// "paatos"; other accented letters are kept.
std::string fold_nordic_letters(std::string_view lowered) {
  std::string out;
  out.reserve(lowered.size());
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    char32_t cp = next_code_point(lowered, pos);
    if (cp == U'ä' || cp == U'å')
      cp = 'a';
    else if (cp == U'ö')
      cp = 'o';
    append_utf8(out, cp);
  }
  return out;
}

std::string to_lower(std::string_view text) {
  // Full lower-casing in the root locale is the simple per-character mapping
  // except for U+0130 (unconditionally "i" + U+0307) and the context-dependent
  // final sigma; only text with a capital sigma takes the slower ICU path.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++pos;
      continue;
    }
    if (c == 0xC3 && pos + 1 < text.size()) {
      // Latin-1 letters (the Finnish and Swedish ones among them) inline: À..Þ
      // lower-case to à..þ, × excepted, exactly as u_tolower maps them.
      const auto next = static_cast<unsigned char>(text[pos + 1]);
      if ((next & 0xC0) == 0x80) {
        out += static_cast<char>(c);
        out += static_cast<char>(next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        pos += 2;
        continue;
      }
    }
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (cp == 0x3A3) {
      // The output built so far is discarded and the whole text is mapped again, because the form
      // of a sigma depends on its neighbours: "ΟΔΟΣ" must end in "ς", not "σ".
      return icu_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
    }
    if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (cp == 0xFFFD && pos - start == 1) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
  }
  return out;
}

std::string to_upper(std::string_view text) {
  // ASCII text skips the UTF-16 round trip. Other text gets the full mapping, which can lengthen
  // it: "ß" becomes "SS".
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return icu_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

// Bytes outside A to Z are untouched, so the length stays the same and byte offsets into the
// result also hold for the input.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_view(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t pos = begin;
    char32_t cp = next_code_point(text, pos);
    if (!is_space_cp(cp)) break;
    begin = pos;
  }
  // For text that is all whitespace, begin has already reached end, so this loop does not run and
  // the view is empty.
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    char32_t cp = next_code_point(text, pos);
    if (!is_space_cp(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// without a separate length test.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string replace_all_literal(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving pos, and the loop below would
  // not end.
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    if (pos == 0) out.reserve(text.size());
    out.append(text, pos, hit - pos);
    out.append(to);
    // The search resumes after the hit in the original text, so inserted text is not searched
    // again and hits do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    pos = hit + from.size();
  }
  // A hit moves pos by at least the length of `from`, so 0 here means there was none.
  if (pos == 0) return text;
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace tq
