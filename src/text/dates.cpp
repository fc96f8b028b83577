#include "text/dates.hpp"

#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

namespace tq {

// Kesä and heinä have a second row in plain letters, so 14 rows cover 12 months.
// parse_month_ranges builds its pattern from the stems and takes the first row a word starts with,
// so a new stem must be lower case and must not begin with another month's stem.
const std::array<MonthStem, 14> MONTH_STEMS = {{
    {"tammi", 1},
    {"helmi", 2},
    {"maalis", 3},
    {"huhti", 4},
    {"touko", 5},
    {"kesä", 6},
    {"kesa", 6},
    {"heinä", 7},
    {"heina", 7},
    {"elo", 8},
    {"syys", 9},
    {"loka", 10},
    {"marras", 11},
    {"joulu", 12},
}};

namespace {

using namespace std::chrono;

// The classifiers compare cues against whitespace-normalised, lower-cased text.
std::string classifier_text(std::string_view text) { return to_lower(normalize_whitespace(text)); }

// `\d` matches every decimal digit (Unicode Nd), so digits are read by their
// Unicode value, not as ASCII.
std::optional<long long> decimal_value(std::string_view digits) {
  // No digits is no number: an empty key part or a lone sign becomes an error in key_number
  // instead of 0.
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  std::size_t pos = 0;
  while (pos < digits.size()) {
    int d = u_charDigitValue(static_cast<UChar32>(next_code_point(digits, pos)));
    if (d < 0) return std::nullopt;
    // Tested before multiplying, as signed overflow is undefined: value * 10 + d fits exactly when
    // value is at most (max - d) / 10.
    if (value > (std::numeric_limits<long long>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Reads a key part the way an integer conversion of text does: surrounding
// whitespace is ignored, a sign is allowed, anything else is an error.
long long key_number(std::string_view part, std::string_view key) {
  std::string_view body = trim_view(part);
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::optional<long long> value = decimal_value(body);
  if (!value) throw std::invalid_argument("not a month key: '" + std::string(key) + "'");
  // decimal_value never returns a negative number, so the negation cannot overflow.
  return negative ? -*value : *value;
}

long long key_year(std::string_view key) { return key_number(utf8_prefix(key, 4), key); }

// Takes the last two code points, which hold the whole month because month_key pads it: "2025-09"
// gives "09", then 9. A shorter key is read whole. The range 1-12 is not checked here.
long long key_month(std::string_view key) {
  std::size_t count = code_point_count(key);
  return key_number(utf8_substr(key, count >= 2 ? count - 2 : 0), key);
}

// A date written day.month.year with a year 2000-2099, as a whole word.
const Regex& numeric_date_re() {
  // The word boundaries keep "112.3.2025" out. Day and month are not held against the calendar, so
  // "45.99.2025" matches.
  static const Regex re(R"(\b\d{1,2}\.\d{1,2}\.20\d{2}\b)");
  return re;
}

const Regex& standalone_year_re() {
  static const Regex re(R"(\b20\d{2}\b)");
  return re;
}

// Byte offset `count` code points after `pos` (or the end).
std::size_t advance_code_points(std::string_view text, std::size_t pos, std::size_t count) {
  while (count > 0 && pos < text.size()) {
    next_code_point(text, pos);
    --count;
  }
  return pos;
}

// Byte offset `count` code points before `pos` (or the start).
std::size_t retreat_code_points(std::string_view text, std::size_t pos, std::size_t count) {
  while (count > 0 && pos > 0) {
    // One byte back, then on past UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a
    // two-byte "ä" counts as one step and the offset never lands inside a letter.
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    --count;
  }
  return pos;
}

// The first "20" plus two digits anywhere in the window.
std::optional<int> year_in(std::string_view window) {
  // Without word boundaries a hit inside a longer run counts too: "12025" gives 2025. The result
  // lies in 2000-2099, so the cast to int fits.
  static const Regex re(R"(20\d{2})");
  std::optional<RegexMatch> m = re.find(window);
  if (!m) return std::nullopt;
  std::optional<long long> value = decimal_value(m->view());
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// One mention of a month; `year` is empty when no year stood close to the month name.
struct MonthFinding {
  int month;
  std::optional<int> year;
};

}  // namespace

bool is_submission_deadline_text(std::string_view text) {
  // One cue found anywhere in the text is enough. Cues must be lower case to match, and some are
  // cut short to cover inflected forms: "Tarjousten jättöaika" is lowered and then contains
  // "tarjousten jätt".
  static const std::string_view SUBMISSION_DEADLINE_CUES[] = {
      "tarjous on jätettävä",
      "tarjous on jattava",
      "tarjousten jätt",
      "tarjousten jatt",
      "tarjouksen voimassaoloaika",
      "tarjouksen voimassa",
      "toimitetaan hilmassa",
      "toimitetaan tarjous",
      "hankintayksikölle osoitetut tarjoukset",
      "hankintayksikon osoitetut tarjoukset",
      "hankintayksikön kirjaamoon",
      "hankintayksikon kirjaamoon",
      "kirjaamo.",
      "kirjaamo@",  // the start of a registry e-mail address
      "kirjaamoon sähköpostiosoitteeseen",
      "kirjaamoon sahkopostiosoitteeseen",
      "kisa-apurissa",
      "kisa apurissa",
      "viestinsä aihekenttään",
      "viestinsa aihekenttaan",
      "kysymykset on toimitettava",
      "lisätietokysymykset on toimitettava",
      "lisatietokysymykset on toimitettava",
      "tarjoajan tarjoama aikataulu",
      "annetun aikataulun puitteissa",
      "mennessä osoitteeseen",
  };
  std::string lowered = classifier_text(text);
  if (lowered.empty()) return false;
  return contains_any(lowered, SUBMISSION_DEADLINE_CUES);
}

bool is_schedule_relevant_text(std::string_view text) {
  // Cues that speak about the schedule only next to a year.
  static const std::string_view SCHEDULE_YEAR_CUES[] = {
      "sopimuskausi", "alkaa", "jatkuu", "mennessä", "valmis",
  };
  static const std::string_view SCHEDULE_CUES[] = {
      "sopimuskausi", "aikataulu", "käynnist", "aloitus",  "jatkuu",     "päättyy",     "valmistuu",
      "valmis",       "luovut",    "raport",   "esittely", "väliraport", "loppuraport",
  };
  std::string lowered = classifier_text(text);
  if (lowered.empty() || is_submission_deadline_text(lowered)) return false;
  if (numeric_date_re().search(lowered)) return true;
  if (standalone_year_re().search(lowered) && contains_any(lowered, SCHEDULE_YEAR_CUES)) return true;
  return contains_any(lowered, SCHEDULE_CUES);
}

bool has_calendar_reference_text(std::string_view text) {
  std::string lowered = classifier_text(text);
  if (lowered.empty()) return false;
  if (numeric_date_re().search(lowered)) return true;
  // From here on a year is required, and it needs a companion: "syyskuussa 2025" passes through
  // the stem "syys", a bare "2025" does not.
  if (!standalone_year_re().search(lowered)) return false;
  if (contains(lowered, "sopimuskausi")) return true;
  for (const MonthStem& row : MONTH_STEMS) {
    if (contains(lowered, row.stem)) return true;
  }
  return false;
}

std::string format_finnish_date(year_month_day date) {
  return std::to_string(static_cast<unsigned>(date.day())) + "." + std::to_string(static_cast<unsigned>(date.month())) +
         "." + std::to_string(static_cast<int>(date.year()));
}

std::optional<year_month_day> parse_finnish_date(std::string_view text) {
  static const Regex re(R"((\d{1,2})\.(\d{1,2})\.(\d{4}))");
  std::optional<RegexMatch> m = re.find(text);
  if (!m) return std::nullopt;
  std::optional<long long> d = decimal_value(m->view(1));
  std::optional<long long> mo = decimal_value(m->view(2));
  std::optional<long long> y = decimal_value(m->view(3));
  // Year 0 is no calendar year of ours.
  if (!d || !mo || !y || *y < 1) return std::nullopt;
  year_month_day date{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

year_month_day add_calendar_months(year_month_day date, long long months) {
  if (!date.ok()) throw std::invalid_argument("add_calendar_months: not a calendar date");
  // Months are counted from 0 here so that division by 12 splits the sum into years and a month
  // index.
  long long target = static_cast<long long>(static_cast<unsigned>(date.month())) - 1;
  if ((months > 0 && target > std::numeric_limits<long long>::max() - months) ||
      (months < 0 && target < std::numeric_limits<long long>::min() - months)) {
    throw std::out_of_range("add_calendar_months: month count out of range");
  }
  target += months;
  long long year_shift = target / 12;
  long long month_index = target % 12;
  // Division truncates towards zero, so going back past January leaves a negative remainder.
  // January 2026 minus 1 gives target -1, shift 0 and index -1, corrected to index 11 and shift
  // -1: December 2025.
  if (month_index < 0) {
    month_index += 12;
    year_shift -= 1;
  }
  long long target_year = static_cast<int>(date.year()) + year_shift;
  if (target_year < 1 || target_year > 9999) {
    throw std::out_of_range("add_calendar_months: year out of range");
  }
  year_month y_m{year{static_cast<int>(target_year)}, month{static_cast<unsigned>(month_index + 1)}};
  // 31.1.2025 plus one month becomes 28.2.2025. The original day is lost by the clamp, so two
  // steps of one month can differ from one step of two.
  unsigned last = static_cast<unsigned>(year_month_day_last{y_m.year(), month_day_last{y_m.month()}}.day());
  return year_month_day{y_m.year(), y_m.month(), day{std::min(static_cast<unsigned>(date.day()), last)}};
}

bool deadline_reached(Deadline deadline, Clock::time_point now) {
  if (!deadline || *deadline == 0) return false;
  double now_seconds = duration<double>(now.time_since_epoch()).count();
  return now_seconds >= *deadline;
}

std::optional<long long> remaining_budget_seconds(Deadline deadline, Clock::time_point now) {
  if (!deadline || *deadline == 0) return std::nullopt;
  // Truncated before the comparison, so 12.9 seconds left gives 12 and 0.9 gives 0.
  double left = std::trunc(*deadline - duration<double>(now.time_since_epoch()).count());
  // A non-finite deadline must not reach the integer conversion.
  if (std::isnan(left) || left <= 0) return 0;
  // As a double, the largest long long rounds up to 2^63, which no longer fits the integer type;
  // >= therefore catches that value as well as infinity.
  if (left >= static_cast<double>(std::numeric_limits<long long>::max())) {
    return std::numeric_limits<long long>::max();
  }
  return static_cast<long long>(left);
}

std::string month_key(int year, int month) {
  char buffer[32];
  // The zero padding is what lets key_year and key_month cut a key by position.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d", year, month);
  return buffer;
}

std::vector<std::string> parse_month_ranges(std::string_view text) {
  // Every stem of MONTH_STEMS, with the rest of the word it starts.
  static const Regex month_word_re([] {
    // Gives "(?:tammi|helmi|...)\w*". The tail swallows the inflected ending, so the search for a
    // year starts after the whole word.
    std::string pattern = "(?:";
    for (std::size_t i = 0; i < MONTH_STEMS.size(); ++i) {
      if (i) pattern += "|";
      pattern += MONTH_STEMS[i].stem;
    }
    return pattern + R"()\w*)";
  }());
  static const Regex date_re(R"(\b(\d{1,2})\.(\d{1,2})\.(20\d{2})\b)");

  std::string lowered = to_lower(normalize_whitespace(text));
  std::string source;
  source.reserve(lowered.size());
  // Walks by code point because an en dash is three bytes in UTF-8. Each dash shrinks or stays at
  // one space, so all offsets below belong to `source`, not to `lowered`.
  for (std::size_t pos = 0; pos < lowered.size();) {
    std::size_t start = pos;
    char32_t cp = next_code_point(lowered, pos);
    if (cp == U'–' || cp == U'-') {
      source += ' ';
    } else {
      source.append(lowered, start, pos - start);
    }
  }

  // Month names are collected first and numeric dates after them, so "later" in the backward walk
  // means later in this list, not in the text.
  std::vector<MonthFinding> findings;
  for (const RegexMatch& m : month_word_re.find_all(source)) {
    std::string_view word = m.view();
    int month = 0;
    for (const MonthStem& row : MONTH_STEMS) {
      if (starts_with(word, row.stem)) {
        month = row.month;
        break;
      }
    }
    std::string_view view(source);
    // The year is sought within 16 code points after the name, and only failing that within 12
    // before it. "syyskuu 2025" finds it behind, "vuoden 2025 syyskuussa" in front. Counting code
    // points keeps the slices from splitting a letter.
    std::size_t after_end = advance_code_points(view, m.end(), 16);
    std::optional<int> year = year_in(view.substr(m.end(), after_end - m.end()));
    if (!year) {
      std::size_t before_start = retreat_code_points(view, m.begin(), 12);
      year = year_in(view.substr(before_start, m.begin() - before_start));
    }
    findings.push_back({month, year});
  }
  for (const RegexMatch& m : date_re.find_all(source)) {
    std::optional<long long> month = decimal_value(m.view(2));
    std::optional<long long> year = decimal_value(m.view(3));
    // A month number that no calendar has would make a key like "2025-13".
    if (!month || !year || *month < 1 || *month > 12) continue;
    findings.push_back({static_cast<int>(*month), static_cast<int>(*year)});
  }
  if (findings.empty()) return {};

  // A month without a year borrows the year of the nearest later finding that has one.
  std::set<std::pair<int, int>> months;
  // Walking backwards carries the year to earlier entries: September without a year followed by
  // December 2025 gives 2025-09 and 2025-12. Entries after the last known year get none and are
  // dropped.
  std::optional<int> later_year;
  for (auto it = findings.rbegin(); it != findings.rend(); ++it) {
    if (it->year) later_year = it->year;
    if (later_year) months.insert({*later_year, it->month});
  }
  if (months.empty()) return {};

  std::vector<std::string> keys;
  // Pairs sort by year, then month, so the set's ends are the earliest and latest month, and the
  // loop fills the gap: 2025-09 and 2026-01 give five keys. Years stay in 2000-2099, which bounds
  // the list at 1200.
  auto [year, month] = *months.begin();
  const std::pair<int, int> last = *months.rbegin();
  while (std::pair<int, int>{year, month} <= last) {
    keys.push_back(month_key(year, month));
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return keys;
}

std::vector<std::string> expand_month_window(std::string_view start_key, long long count) {
  long long year = key_year(start_key);
  long long month = key_month(start_key);
  long long n = std::max<long long>(1, count);
  std::vector<std::string> keys;
  // The cap limits only the memory taken up front; the loop still makes all n keys. From "2025-11"
  // a count of 3 gives 2025-11, 2025-12 and 2026-01.
  keys.reserve(static_cast<std::size_t>(std::min<long long>(n, 1200)));
  for (long long i = 0; i < n; ++i) {
    keys.push_back(month_key(static_cast<int>(year), static_cast<int>(month)));
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return keys;
}

std::string finnish_month_name(std::string_view key) {
  static const std::string_view FINNISH_MONTH_NAMES[] = {
      "Tammikuu", "Helmikuu", "Maaliskuu", "Huhtikuu", "Toukokuu",  "Kesäkuu",
      "Heinäkuu", "Elokuu",   "Syyskuu",   "Lokakuu",  "Marraskuu", "Joulukuu",
  };
  long long month = key_month(key);
  // Also guards the table index below.
  if (month < 1 || month > 12) return std::to_string(month);
  return std::string(FINNISH_MONTH_NAMES[month - 1]);
}

std::string format_month_range_label(const std::vector<std::string>& keys) {
  return format_month_range_label(keys, "fi");
}

std::string format_month_range_label(const std::vector<std::string>& keys, std::string_view language) {
  static const std::string_view ENGLISH_MONTH_NAMES[] = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December",
  };
  static const std::string_view SWEDISH_MONTH_NAMES[] = {
      "Januari", "Februari", "Mars",      "April",   "Maj",      "Juni",
      "Juli",    "Augusti",  "September", "Oktober", "November", "December",
  };
  const std::string_view* names = language == "en"   ? ENGLISH_MONTH_NAMES
                                  : language == "sv" ? SWEDISH_MONTH_NAMES
                                                     : nullptr;
  std::vector<std::string_view> present;
  for (const std::string& key : keys) {
    if (!key.empty()) present.push_back(key);
  }
  if (present.empty()) return "";
  auto month_name = [&](std::string_view key) {
    const long long month = key_month(key);
    if (names && month >= 1 && month <= 12) return std::string(names[month - 1]);
    return finnish_month_name(key);
  };
  auto label = [&](std::string_view key) { return month_name(key) + " " + utf8_prefix(key, 4); };
  std::string_view first = present.front();
  std::string_view last = present.back();
  if (first == last) return label(first);
  return label(first) + " - " + label(last);
}

}  // namespace tq
