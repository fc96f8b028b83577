// Small pure text functions that every subsystem compares, counts and cuts text with.
#pragma once

#include "text/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq {

using TokenSet = std::unordered_set<std::string>;

inline constexpr const char* SUPPORTED_LANGUAGE_CODES[] = {"fi", "en", "sv"};

std::string normalize_whitespace(std::string_view text);
std::string strip_evidence_refs(std::string_view text);
std::string sentence_case_text(std::string_view text);
std::vector<std::string> split_sentences(std::string_view text);
std::string first_sentence(std::string_view text);
std::size_t count_words(std::string_view text);
std::string safe_excerpt(std::string_view text, std::size_t max_chars = 2000);
TokenSet normalize_tokens(std::string_view text);
// The tokens of normalize_tokens one at a time, in text order and repeats included,
// for callers that only look tokens up or count them and need no set of their own.
class TokenScanner {
 public:
  explicit TokenScanner(std::string_view text) : text_(text) {}
  // The next token into `token` (its buffer is reused); false at the end of the text.
  bool next(std::string& token);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};
std::vector<std::string> _dedupe_strings(const std::vector<std::string>& items);
// The key _dedupe_strings compares an item by, for an item already whitespace-normalised:
// lower-cased, without trailing ".", ";", ":" and ",". For callers that keep keys of
// texts they de-duplicate over and over.
std::string dedupe_key_of_normalized(std::string_view normalized);
std::vector<std::string> _dedupe_strings(const Json& items);
// A value as text (text_of), whitespace-normalised.
std::string normalized_text_of(const Json& value);
// The items of a list value as whitespace-normalised texts, empty ones dropped;
// a lone string counts as a one-item list, anything else as no items.
std::vector<std::string> normalized_text_items(const Json& value);

std::string normalize_language_code(std::string_view language);
std::string normalize_language_code(const Json& language);
inline std::string normalize_language_code(const std::string& language) {
  return normalize_language_code(std::string_view(language));
}
inline std::string normalize_language_code(const char* language) {
  return normalize_language_code(std::string_view(language ? language : ""));
}

// A whole number as a setting writes it: an optional sign, then decimal digits only.
struct SignedWholeNumber {
  bool negative = false;
  bool out_of_range = false;  // more than a long long holds; `value` is then 0
  long long value = 0;
};
// nullopt for any other text (empty, blanks, a fraction, trailing letters).
std::optional<SignedWholeNumber> read_signed_whole_number(std::string_view text);

}  // namespace tq
