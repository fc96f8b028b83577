// Calendar side of an offer: deadline and schedule classifiers for Finnish
// procurement text, Finnish short dates, the generation time budget and
// Finnish month keys, ranges and labels.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

using Clock = std::chrono::system_clock;

// A deadline is wall-clock seconds since the Unix epoch; absent or 0 means no budget.
using Deadline = std::optional<double>;

struct MonthStem {
  std::string_view stem;
  int month;
};

// The start of each Finnish month name (lower case) with its month number.
extern const std::array<MonthStem, 14> MONTH_STEMS;

// Does the text speak about the tendering process (where and when offers or
// questions are submitted, how long the offer stays valid)?
bool is_submission_deadline_text(std::string_view text);
// Does the text speak about the project schedule? Submission text never does.
bool is_schedule_relevant_text(std::string_view text);
// A d.m.20yy date, or a year 20yy together with a month stem or "sopimuskausi".
bool has_calendar_reference_text(std::string_view text);

// "5.3.2026": no leading zeros, four-digit year.
std::string format_finnish_date(std::chrono::year_month_day date);
// The first d.m.yyyy in the text; absent when there is none or the first one
// is not a real date (later ones are not tried).
std::optional<std::chrono::year_month_day> parse_finnish_date(std::string_view text);
// Month arithmetic with the day clamped to the end of the target month.
// Throws std::out_of_range when the resulting year leaves 1..9999.
std::chrono::year_month_day add_calendar_months(std::chrono::year_month_day date, long long months);

// True when a non-zero deadline is present and `now` is at or past it.
bool deadline_reached(Deadline deadline, Clock::time_point now = Clock::now());
// Whole seconds left (truncated, never below 0); absent without a budget.
std::optional<long long> remaining_budget_seconds(Deadline deadline, Clock::time_point now = Clock::now());

// "2025-09".
std::string month_key(int year, int month);
// Every month key from the earliest to the latest month the text names by a
// Finnish month name with a nearby year or by a d.m.20yy date.
std::vector<std::string> parse_month_ranges(std::string_view text);
// max(1, count) consecutive month keys starting at `start_key`.
// Throws std::invalid_argument when the key's year or month is not a number.
std::vector<std::string> expand_month_window(std::string_view start_key, long long count);
// "Syyskuu" for "2025-09"; a month outside 1..12 gives its number as text.
// Throws std::invalid_argument when the key's month is not a number.
std::string finnish_month_name(std::string_view key);
// "Syyskuu 2025 - Tammikuu 2026" from the first and last non-empty key;
// a single month alone; no keys give "".
std::string format_month_range_label(const std::vector<std::string>& keys);
// The same with month names of the language ("en": "September 2025 -
// January 2026", "sv": "September 2025 - Januari 2026"); Finnish otherwise.
std::string format_month_range_label(const std::vector<std::string>& keys, std::string_view language);

}  // namespace tq
