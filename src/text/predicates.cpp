/*
 * Classifies offer headings and tender phrases, and converts euro amounts between text and number.
 * The heading checks match whole titles against numbered patterns, while the phrase checks look
 * for lower-case stems anywhere in the text; both normalise whitespace first. Amounts are located
 * by regular expression, then a separate step decides what their dots and commas mean.
 */
#include "text/predicates.hpp"

#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tq {

// Needs whitespace right after the first dot, so "2. Scope" matches and "2.1 Methods" does not.
// The pattern is compiled once, on first use.
const Regex& TOP_LEVEL_SECTION_RE() {
  static const Regex re(R"(^(\d+)\.\s+(.+)$)");
  return re;
}

// Takes exactly two levels with no dot after the second: "2.1 Methods" matches, "2.1. Methods" and
// "2.1.3 Methods" do not.
const Regex& SUBSECTION_SECTION_RE() {
  static const Regex re(R"(^(\d+\.\d+)\s+(.+)$)");
  return re;
}

// After the number only a colon part may follow: "Work package 2: Data" matches, "Work package 2
// data" does not. A numbered form such as "3. Work package 1" also counts as a top-level title.
const Regex& WORK_PACKAGE_TITLE_RE() {
  static const Regex re(R"(^(?:\d+\.\s*)?(?:Työpaketti|Tyopaketti|Work package|Arbetspaket)\s+\d+(?:$|\s*:.*))",
                        Regex::ICASE);
  return re;
}

bool is_top_level_offer_title(std::string_view title) {
  return TOP_LEVEL_SECTION_RE().full_match(normalize_whitespace(title));
}

bool is_subsection_offer_title(std::string_view title) {
  return SUBSECTION_SECTION_RE().full_match(normalize_whitespace(title));
}

bool is_work_package_offer_title(std::string_view title) {
  return WORK_PACKAGE_TITLE_RE().full_match(normalize_whitespace(title));
}

// The text is lower-cased but its Finnish letters are not folded, so a stem with ä or ö needs a
// second, plain entry to catch both spellings.
const std::array<std::string_view, 19> PROCUREMENT_PROCESS_TOKENS = {
    "hankintailmoituksen julkaisem",
    "tarjouspyynnön julkaisem",
    "tarjouspyynnon julkaisem",
    "kysymysten vastaanott",
    "kysymyksiin vasta",
    "lisäkysym",
    "lisakysym",
    "tarjousten jätt",
    "tarjousten jatt",
    "tarjousten vastaanott",
    "tarjousten ava",
    "tarjousvertail",
    "hankintapäät",
    "hankintapaat",
    "sopimuksen tekem",
    "hilmassa",
    "hilma",
    "cloudia",
    "kilpailutuksen aikataulu",
};

namespace {

// Headings of the tender's administrative parts, never a procurement title.
const std::string_view NONSTRUCTURAL_HEADING_TERMS[] = {
    "lisäkysymykset",        "lisakysymykset",        "muut hankintaan liittyvät tiedot",
    "tarjousten jättäminen", "tarjousten jattaminen", "hankintapäätös",
    "hankintapaatos",        "sopimusehdot",          "sopimuksen tekeminen",
    "salassapito",           "sovellettavat ehdot",
};

// Terms must be in lower case, since only the text is converted. Empty or blank text matches
// nothing.
template <typename Terms>
bool lowered_contains_any(std::string_view text, const Terms& terms) {
  const std::string lowered = to_lower(normalize_whitespace(text));
  if (lowered.empty()) return false;
  for (std::string_view term : terms) {
    if (lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

// The number text of a match read as a float the way the amount's separators
// decide; absent when it is no number (for example "1.2.3").
std::optional<double> read_amount_number(std::string_view raw) {
  // Digits of any script count as their ASCII value; whitespace goes.
  std::string number;
  number.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    char32_t cp = next_code_point(raw, pos);
    if (cp == '.' || cp == ',') {
      number += static_cast<char>(cp);
    } else if (is_digit_cp(cp)) {
      int value = u_charDigitValue(static_cast<UChar32>(cp));
      if (value < 0 || value > 9) return std::nullopt;
      number += static_cast<char>('0' + value);
    }
  }
  std::size_t commas = 0;
  std::size_t dots = 0;
  for (char c : number) {
    if (c == ',') ++commas;
    if (c == '.') ++dots;
  }
  auto erase_all = [&](char c) { std::erase(number, c); };
  // One comma beside dots is the decimal mark and the dots group thousands: "1.234,50" becomes
  // 1234.50.
  if (commas == 1 && dots >= 1) {
    erase_all('.');
    number[number.find(',')] = '.';
  } else if (commas == 1) {
    number[number.find(',')] = '.';
  } else if (dots >= 1 && commas == 0) {
    // With dots alone, they are thousands marks only if each group after a dot has three
    // characters: "12.000" is 12000, "12.50" stays 12.5, and "1.2.3" keeps two dots and is
    // rejected below.
    bool thousands = true;
    std::size_t group_start = number.find('.') + 1;
    while (true) {
      std::size_t next = number.find('.', group_start);
      std::size_t group_end = next == std::string::npos ? number.size() : next;
      if (group_end - group_start != 3) thousands = false;
      if (next == std::string::npos) break;
      group_start = next + 1;
    }
    if (thousands) erase_all('.');
  } else {
    // Several commas can only be grouping, so "1,234,567.50" becomes 1234567.50.
    erase_all(',');
  }
  // A float literal of digits with at most one decimal point (the text always
  // starts with a digit, so "5." and "5.25" are the only shapes).
  if (std::count(number.begin(), number.end(), '.') > 1 || number.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // At most 21 digits: always within the double range.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_procurement_process_item(std::string_view text) {
  return lowered_contains_any(text, PROCUREMENT_PROCESS_TOKENS);
}

bool is_nonstructural_offer_heading(std::string_view text) {
  return lowered_contains_any(text, NONSTRUCTURAL_HEADING_TERMS);
}

// An amount with the sign is preferred wherever it stands: "100 euro, 200 €" gives 200. Only the
// first match of each pattern is read; if it is no number, the word pattern is tried next.
std::optional<double> parse_euro_amount(std::string_view text) {
  static const Regex euro_sign(R"((\d[\d\s.,]{0,20})\s*€)");
  static const Regex euro_word(R"((\d[\d\s.,]{0,20})\s*euro(?:a|n|t)?)", Regex::ICASE);
  const std::string normalized = normalize_whitespace(text);
  for (const Regex* re : {&euro_sign, &euro_word}) {
    auto m = re->find(normalized);
    if (!m) continue;
    if (auto value = read_amount_number(m->view(1))) return value;
  }
  return std::nullopt;
}

// Prints whole euros with spaces between thousands: 1234567 gives "1 234 567 €", and 1234.5 is a
// tie that rounds to the even 1234.
std::string format_euro_amount(std::optional<double> amount) {
  // A non-finite amount has no whole-euro form; it prints like a missing one.
  if (!amount || !std::isfinite(*amount)) return "[[HINTA_YHTEENSA]]";
  double whole = std::nearbyint(*amount);  // the default rounding mode: ties to even
  if (whole == 0.0) whole = 0.0;           // no "-0"
  // Large enough for the biggest double, which has 309 digits before the decimal point, plus a
  // sign.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  std::string_view digits = buffer;
  std::string out;
  if (!digits.empty() && digits.front() == '-') {
    out += '-';
    digits.remove_prefix(1);
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever a multiple of three digits remains: in "12345" that is before the
    // third digit, giving "12 345".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  out += " €";
  return out;
}

}  // namespace tq
