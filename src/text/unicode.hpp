// UTF-8 and Unicode helpers. Text is UTF-8 in std::string; "characters" are code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Decodes the code point at `pos` and advances `pos`. Invalid bytes decode as
// U+FFFD and advance by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
std::vector<char32_t> to_code_points(std::string_view text);
std::string from_code_points(const std::vector<char32_t>& cps);

bool is_valid_utf8(std::string_view bytes);
// Decodes as UTF-8 and drops every byte that is not part of a valid sequence.
std::string utf8_drop_invalid(std::string_view bytes);
// Each byte is the code point of the same value (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);

std::size_t code_point_count(std::string_view text);
// The first `max_chars` code points.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);
// Code points [start, start + count).
std::string utf8_substr(std::string_view text, std::size_t start, std::size_t count = std::string::npos);

// Whitespace in the sense of the text primitives: space, tab, LF, VT, FF, CR,
// U+001C..U+001F, U+0085, NBSP and the other Unicode space separators, U+2028, U+2029.
bool is_space_cp(char32_t cp);
bool is_alpha_cp(char32_t cp);  // general category L*
bool is_upper_cp(char32_t cp);  // general category Lu
bool is_digit_cp(char32_t cp);  // general category Nd
bool is_alnum_cp(char32_t cp);  // letters and numbers (L*, N*)

// The value of a run of decimal digits of any script (what `\d` matches), read up to
// the first character that is none; saturates at `limit` instead of overflowing.
long long digit_run_value(std::string_view digits, long long limit = std::numeric_limits<long long>::max());

// Full Unicode case mappings (ICU, root locale).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// "ä" and "å" as "a", "ö" as "o"; the rest unchanged. For matching lower-cased
// text against cues that may be written without the Nordic letters.
std::string fold_nordic_letters(std::string_view lowered);

// Removes leading and trailing whitespace (is_space_cp).
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);

// Lower-case ASCII only; for protocol tokens, never for user text.
std::string ascii_lower(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

// Every occurrence of `from` (plain bytes, left to right, not overlapping) replaced by
// `to`; the text unchanged when `from` is empty or absent.
std::string replace_all_literal(std::string text, std::string_view from, std::string_view to);

// Whether `text` contains any of the cue fragments: the test behind every cue table.
// Empty cues never match, so fixed-size rows can pad their unused slots with "".
template <typename Cues>
bool contains_any(std::string_view text, const Cues& cues) {
  for (std::string_view cue : cues) {
    if (!cue.empty() && text.find(cue) != std::string_view::npos) return true;
  }
  return false;
}
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> cues) {
  return contains_any<std::initializer_list<std::string_view>>(text, cues);
}

}  // namespace tq
