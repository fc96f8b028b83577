/*
 * Checks the date helpers: classifying Finnish tender text, parsing and shifting calendar dates,
 * measuring time left to a deadline, and turning month mentions into "YYYY-MM" keys and back into
 * labels. The month tests follow one path, from free text to a filled list of keys, then to
 * windows, names and range labels. Deadline tests pass a fixed clock so that fractions of a second
 * can be checked exactly, and one test uses the real clock. Most tests are tables whose failure
 * message carries the input.
 */
#include "text/dates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace std::chrono;
using Keys = std::vector<std::string>;

// Nothing is validated here: std::chrono builds impossible dates such as 30 February without
// complaint, which a later test uses on purpose.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// A fixed wall clock: 2025-06-01T12:00:00Z plus a fraction.
Clock::time_point at_seconds(double seconds) {
  // The cast cuts the fraction to the clock's own tick, since a floating-point duration does not
  // convert to an integer one implicitly.
  return Clock::time_point(duration_cast<Clock::duration>(duration<double>(seconds)));
}
constexpr double NOW = 1748779200.0;

TEST(SubmissionDeadlineText, Classifies) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Tarjous on jätettävä 12.3.2026 klo 12 mennessä", true},
      {"TARJOUS ON JÄTETTÄVÄ viimeistään 1.8.2025 klo 12.00", true},
      {"Tarjous on jattava sahkoisesti", true},
      {"Tarjousten jättämisen määräaika on 15.9.2025.", true},
      {"Tarjousten jattamisen maaraaika", true},
      {"Tarjouksen voimassaoloaika on kuusi (6) kuukautta.", true},
      {"Tarjouksen voimassaolon tulee olla vähintään 90 päivää", true},
      {"Tarjoukset toimitetaan Hilmassa olevan linkin kautta.", true},
      {"Hankintayksikölle osoitetut tarjoukset käsitellään luottamuksellisesti.", true},
      {"Kysymykset lähetetään hankintayksikön\tkirjaamoon.", true},
      {"Lisätiedot: kirjaamo@kunta.fi", true},
      {"Lähetä osoitteeseen Kirjaamo. Esimerkkikatu 1", true},
      {"Tarjoukset lähetetään kirjaamoon sähköpostiosoitteeseen", true},
      {"Kysymykset esitetään Kisa-apurissa 10.8.2025 mennessä", true},
      {"Kysymykset esitetään kisa apurissa", true},
      {"Tarjoajan tulee kirjoittaa viestinsä aihekenttään hankinnan nimi", true},
      {"Lisätietokysymykset on toimitettava 5.8.2025 mennessä", true},
      {"Tarjoajan tarjoama aikataulu arvioidaan", true},
      {"Työ toteutetaan annetun aikataulun puitteissa.", true},
      {"Tarjoukset 1.9.2025 mennessä osoitteeseen hankinnat@kunta.fi", true},
      // Project schedule text, not the tendering process.
      {"Sopimuskausi alkaa 1.1.2026 ja päättyy 31.12.2026.", false},
      {"Loppuraportti luovutetaan tilaajalle joulukuussa 2025.", false},
      {"Kirjaamo on auki arkisin", false},  // no full stop or at sign after the word
      {"Tarjoukset vertaillaan kokonaistaloudellisesti", false},
      {"", false},
      {"   \n\t ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_submission_deadline_text(c.text), c.expected) << c.text;
  }
}

TEST(ScheduleRelevantText, Classifies) {
  struct Case {
    std::string text;
    bool expected;
  };
  // Submission text is excluded even when it holds a full date, so the first row is false while
  // the kick-off date is true. Otherwise a date or a year starting with 20 is enough, and so are
  // certain words without any date, such as "Loppuraportti".
  const std::vector<Case> cases = {
      // A date inside submission text does not make it a schedule.
      {"Tarjous on jätettävä 12.3.2026 klo 12 mennessä", false},
      {"Lisätietokysymykset on toimitettava viimeistään 1.8.2025 klo 12.00", false},
      {"Sopimuskausi alkaa 1.1.2026", true},
      {"Kick-off pidetään 03.09.2025.", true},
      {"Työ alkaa 2026", true},
      {"Aineisto toimitetaan tammikuun 2026 mennessä", true},
      {"Työ alkaa pian", false},
      {"Aineisto toimitetaan mennessä", false},  // "mennessä" counts only with a year
      {"Työ alkaa 1999", false},                 // the year must start "20"
      {"Työ alkaa 20255", false},                // a year is exactly four digits
      {"Loppuraportti luovutetaan", true},
      {"Hankkeen aikataulu on tiukka", true},
      {"Työ käynnistetään heti", true},
      {"Aloitus on syksyllä", true},
      {"Projekti jatkuu keväällä", true},
      {"Sopimus päättyy syksyllä", true},
      {"Raportti valmistuu keväällä", true},
      {"Tulokset esittely ohjausryhmälle", true},
      {"Kohde on kunnan omistama", false},
      {"1.5.1999 alkaen", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_schedule_relevant_text(c.text), c.expected) << c.text;
  }
}

TEST(CalendarReferenceText, Classifies) {
  struct Case {
    std::string text;
    bool expected;
  };
  // Stricter than the schedule check, where a lone year such as in "Työ alkaa 2026" is enough.
  // Here a month name needs a year, and a year needs a month name, a second year as in
  // "2026–2027", or a full date.
  const std::vector<Case> cases = {
      {"huhtikuussa 2026", true},
      {"huhtikuu 2026", true},
      {"Väliraportti HUHTIKUUSSA 2026", true},
      {"kesakuu 2025", true},
      {"Työ tehdään heinä–elokuussa 2025", true},
      {"Sopimuskausi 2026–2027", true},
      {"Aloitus 1.10.2025", true},
      {"Aloitus 01.10.2025.", true},
      {"huhtikuussa", false},
      {"2026", false},
      {"1.4.1999", false},
      {"Aloitus 1.10.20255", false},  // no word boundary after the year
      {"Sopimuskausi on kaksi vuotta", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_calendar_reference_text(c.text), c.expected) << c.text;
  }
}

TEST(FinnishDate, FormatsWithoutLeadingZeros) {
  EXPECT_EQ(format_finnish_date(ymd(2026, 3, 5)), "5.3.2026");
  EXPECT_EQ(format_finnish_date(ymd(2025, 12, 15)), "15.12.2025");
  // The year is not padded either, unlike in month keys, where 999 becomes "0999".
  EXPECT_EQ(format_finnish_date(ymd(987, 1, 1)), "1.1.987");
}

TEST(FinnishDate, ParsesFirstDate) {
  struct Case {
    std::string text;
    std::optional<year_month_day> expected;
  };
  // In "123.4.2025" the day takes at most two digits, so the match starts at 23 and gives 23
  // April. The first text shaped like a date settles the result: 31.2.2025 is impossible, and the
  // valid 1.3.2025 after it is not tried. Year 0 has to be refused separately, because std::chrono
  // regards it as a valid year.
  const std::vector<Case> cases = {
      {"Päivätty 05.03.2026", ymd(2026, 3, 5)},
      {"Tarjous on jätettävä viimeistään 1.8.2025 klo 12.00", ymd(2025, 8, 1)},
      {"15.12.2025", ymd(2025, 12, 15)},
      {"29.2.2024", ymd(2024, 2, 29)},
      // No word boundaries: the match may start inside a longer number.
      {"123.4.2025", ymd(2025, 4, 23)},
      {"1.1.20255", ymd(2025, 1, 1)},
      // Only the first place is tried.
      {"31.2.2025 tai 1.3.2025", std::nullopt},
      {"1.13.2025", std::nullopt},
      {"29.2.2025", std::nullopt},
      {"0.1.2025", std::nullopt},
      {"1.1.0000", std::nullopt},
      {"ei päivämäärää", std::nullopt},
      {"1.8.25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_finnish_date(c.text), c.expected) << c.text;
  }
}

// In UTF-8 a fullwidth digit takes three bytes, so a check of single bytes against '0' to '9'
// would find no date here.
TEST(FinnishDate, ParsesUnicodeDecimalDigits) {
  // Fullwidth digits are decimal digits like ASCII ones.
  EXPECT_EQ(parse_finnish_date("５.３.２０２６"), ymd(2026, 3, 5));
}

TEST(CalendarMonths, AddsWithEndOfMonthClamping) {
  struct Case {
    year_month_day date;
    long long months;
    year_month_day expected;
  };
  // The day is kept where the target month has it and otherwise lowered to that month's last day:
  // 31 January plus 1 gives 28 February, and 31 December 2023 plus 2 gives 29 February 2024.
  // Negative counts must round down to the earlier year: January minus 13 months is December two
  // years back, whereas division that rounds toward zero would go back only one year.
  const std::vector<Case> cases = {
      {ymd(2025, 1, 31), 1, ymd(2025, 2, 28)},    {ymd(2024, 2, 29), 12, ymd(2025, 2, 28)},
      {ymd(2025, 11, 15), 3, ymd(2026, 2, 15)},   {ymd(2025, 3, 31), -1, ymd(2025, 2, 28)},
      {ymd(2025, 1, 15), -1, ymd(2024, 12, 15)},  {ymd(2025, 1, 15), -13, ymd(2023, 12, 15)},
      {ymd(2025, 1, 15), -12, ymd(2024, 1, 15)},  {ymd(2023, 12, 31), 2, ymd(2024, 2, 29)},
      {ymd(2025, 8, 1), 6, ymd(2026, 2, 1)},      {ymd(2025, 5, 31), 0, ymd(2025, 5, 31)},
      {ymd(2025, 10, 31), 24, ymd(2027, 10, 31)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_calendar_months(c.date, c.months), c.expected) << format_finnish_date(c.date) << " + " << c.months;
  }
}

TEST(CalendarMonths, RejectsYearsOutsideTheCalendar) {
  // Years 1 to 9999 are the range, and a single step over either end throws.
  EXPECT_THROW(add_calendar_months(ymd(9999, 12, 1), 1), std::out_of_range);
  EXPECT_THROW(add_calendar_months(ymd(1, 1, 1), -1), std::out_of_range);
  // Adding a count this large to a month number would overflow a signed integer, which is
  // undefined, so the range has to be settled before the sum is formed.
  EXPECT_THROW(add_calendar_months(ymd(2025, 1, 1), std::numeric_limits<long long>::max()), std::out_of_range);
  // A bad input date is a different error from a result out of range. The two exception types are
  // siblings under std::logic_error, so one does not satisfy a check for the other.
  EXPECT_THROW(add_calendar_months(ymd(2025, 2, 30), 1), std::invalid_argument);
}

TEST(TimeBudget, DeadlineReached) {
  struct Case {
    Deadline deadline;
    bool expected;
  };
  // Both an absent deadline and 0.0 mean that there is no limit. Other values are real times, so
  // -5.0 lies in the past and is reached. The comparison includes equality: a deadline of exactly
  // NOW is reached, one a millisecond later is not.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {0.0, false},         {NOW + 2.9, false}, {NOW, true},
      {NOW - 0.5, true},     {NOW + 0.001, false}, {-5.0, true},
  };
  for (const auto& c : cases) {
    // An absent deadline is printed as -1, a value that no row uses.
    EXPECT_EQ(deadline_reached(c.deadline, at_seconds(NOW)), c.expected) << c.deadline.value_or(-1);
  }
}

TEST(TimeBudget, RemainingSeconds) {
  struct Case {
    Deadline deadline;
    std::optional<long long> expected;
  };
  // Whole seconds are counted by dropping the fraction, so 2.9 left gives 2, and past deadlines
  // give 0 rather than a negative number. A result of 0 therefore does not prove that the deadline
  // has passed: with 0.4 seconds left it is also 0. No limit gives no value, which must not be
  // confused with 0.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {0.0, std::nullopt}, {NOW + 2.9, 2}, {NOW + 0.4, 0},
      {NOW + 900.0, 900},           {NOW - 10.0, 0},     {NOW - 0.5, 0}, {NOW, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remaining_budget_seconds(c.deadline, at_seconds(NOW)), c.expected) << c.deadline.value_or(-1);
  }
}

TEST(TimeBudget, NonFiniteDeadlinesStayDefined) {
  // Converting NaN or infinity to an integer is undefined in C++, so these inputs need an answer
  // chosen before the conversion.
  EXPECT_EQ(remaining_budget_seconds(std::numeric_limits<double>::quiet_NaN(), at_seconds(NOW)), 0);
  EXPECT_EQ(remaining_budget_seconds(std::numeric_limits<double>::infinity(), at_seconds(NOW)),
            std::numeric_limits<long long>::max());
  // Comparisons with NaN are false, so the deadline does not count as reached even though the
  // remaining time is reported as 0.
  EXPECT_FALSE(deadline_reached(std::numeric_limits<double>::quiet_NaN(), at_seconds(NOW)));
}

TEST(TimeBudget, DefaultsToTheRealClock) {
  double now = duration<double>(Clock::now().time_since_epoch()).count();
  EXPECT_TRUE(deadline_reached(now - 1.0));
  EXPECT_FALSE(deadline_reached(now + 3600.0));
  std::optional<long long> left = remaining_budget_seconds(now + 3600.0);
  // ASSERT ends the test here, because reading an empty optional in the next lines would be
  // undefined.
  ASSERT_TRUE(left.has_value());
  // The helper reads the clock later than this test did, so slightly under 3600 seconds remain and
  // the fraction is dropped. The lower bound leaves room for a slow run.
  EXPECT_GE(*left, 3590);
  EXPECT_LE(*left, 3600);
}

TEST(MonthKeys, Format) {
  // Padding to four and two digits makes alphabetical order the same as calendar order, so a
  // sorted set of keys is also in time order.
  EXPECT_EQ(month_key(2025, 9), "2025-09");
  EXPECT_EQ(month_key(2026, 12), "2026-12");
  EXPECT_EQ(month_key(999, 1), "0999-01");
}

TEST(MonthRanges, Parses) {
  struct Case {
    std::string text;
    Keys expected;
  };
  // The result runs from the earliest finding to the latest with the gaps filled. In
  // "syys–joulukuu 2025" the first name has no year and takes 2025 from the second, which gives
  // four months. Borrowing works only from later findings: in "lokakuu 2025 ja sitten
  // marraskuussa" the year starts 15 characters before the second name, beyond the 12 allowed, so
  // November is dropped.
  const std::vector<Case> cases = {
      {"Aikataulu: syyskuu 2025 – tammikuu 2026", {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01"}},
      {"syys–joulukuu 2025", {"2025-09", "2025-10", "2025-11", "2025-12"}},
      {"syys-joulukuu 2025", {"2025-09", "2025-10", "2025-11", "2025-12"}},
      {"Työ käynnistyy 1.10.2025 ja päättyy 31.1.2026", {"2025-10", "2025-11", "2025-12", "2026-01"}},
      {"syyskuussa", {}},
      {"", {}},
      {"Ei kuukausia 2025", {}},
      // Case does not matter.
      {"SYYSKUU 2025 – Tammikuu 2026", {"2025-09", "2025-10", "2025-11", "2025-12", "2026-01"}},
      {"Väliraportti HUHTIKUUSSA 2026", {"2026-04"}},
      // Both spellings of the letters ä and a.
      {"kesäkuu 2025 - heinakuu 2025", {"2025-06", "2025-07"}},
      {"kesakuu 2025 – heinäkuu 2025", {"2025-06", "2025-07"}},
      // A year before the month name serves when none follows within reach.
      {"vuonna 2026 maaliskuussa", {"2026-03"}},
      // Month names without a year borrow the year of a later finding.
      {"Käynnistys helmikuussa, väliraportti toukokuussa ja loppuraportti 30.9.2026",
       {"2026-02", "2026-03", "2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09"}},
      // Month names alongside dates: the range spans all findings.
      {"Aloitus 15.8.2025, loppuraportti marraskuussa 2025", {"2025-08", "2025-09", "2025-10", "2025-11"}},
      // Cross-year span written with dates only.
      {"Sopimuskausi 1.11.2025–28.2.2026", {"2025-11", "2025-12", "2026-01", "2026-02"}},
      // Duplicates collapse; order of mention does not matter.
      {"tammikuu 2026, joulukuu 2025, tammikuu 2026", {"2025-12", "2026-01"}},
      // A month named with no year anywhere after it is dropped.
      {"lokakuu 2025 ja sitten marraskuussa", {"2025-10"}},
      // Stems inside longer words count too.
      {"Elokuun 2025 työpaja", {"2025-08"}},
      // A date with an impossible month names no month.
      {"1.13.2025 ja syyskuu 2025", {"2025-09"}},
      // A date must stand as a whole word.
      {"versio 11.1.20255", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_month_ranges(c.text), c.expected) << c.text;
  }
}

TEST(MonthRanges, YearWindowsAroundTheMonthName) {
  struct Case {
    std::string text;
    Keys expected;
  };
  // The limits include the four digits of the year itself, so a year that is only partly inside
  // the window does not count.
  const std::vector<Case> cases = {
      // 16 characters after the word: " abcdefghij 2025" ends exactly at the limit.
      {"syyskuu abcdefghij 2025", {"2025-09"}},
      // One character more and the year is out of reach; no year before either.
      {"syyskuu abcdefghijk 2025", {}},
      // 12 characters before the word.
      {"2024 abcdef syyskuu", {"2024-09"}},
      {"2024 abcdefg syyskuu", {}},
      // The year after wins over the year before.
      {"2024 syyskuu 2025", {"2025-09"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_month_ranges(c.text), c.expected) << c.text;
  }
}

TEST(MonthWindow, Expands) {
  struct Case {
    std::string key;
    long long count;
    Keys expected;
  };
  // The count includes the starting month, and anything below 1 is treated as 1. Fourteen months
  // from December 2025 are that month, the twelve of 2026 and January 2027.
  const std::vector<Case> cases = {
      {"2025-11", 3, {"2025-11", "2025-12", "2026-01"}},
      {"2025-11", 0, {"2025-11"}},
      {"2025-11", -4, {"2025-11"}},
      {"2025-01", 1, {"2025-01"}},
      {"2025-12",
       14,
       {"2025-12", "2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09",
        "2026-10", "2026-11", "2026-12", "2027-01"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_month_window(c.key, c.count), c.expected) << c.key << " " << c.count;
  }
  EXPECT_THROW(expand_month_window("vuosi", 2), std::invalid_argument);
}

TEST(MonthNames, Finnish) {
  struct Case {
    std::string key;
    std::string expected;
  };
  // The month part is read as a number. One outside 1 to 12 is returned as that number, which is
  // why "00" comes back as "0" without its leading zero.
  const std::vector<Case> cases = {
      {"2025-01", "Tammikuu"}, {"2025-02", "Helmikuu"}, {"2025-03", "Maaliskuu"}, {"2025-04", "Huhtikuu"},
      {"2025-05", "Toukokuu"}, {"2025-06", "Kesäkuu"},  {"2025-07", "Heinäkuu"},  {"2025-08", "Elokuu"},
      {"2025-09", "Syyskuu"},  {"2025-10", "Lokakuu"},  {"2025-11", "Marraskuu"}, {"2025-12", "Joulukuu"},
      {"2025-13", "13"},       {"2025-00", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finnish_month_name(c.key), c.expected) << c.key;
  }
  // Text that is no number cannot be returned that way and throws instead.
  EXPECT_THROW(finnish_month_name("2025-xx"), std::invalid_argument);
}

TEST(MonthRangeLabel, Formats) {
  struct Case {
    Keys keys;
    std::string expected;
  };
  // Empty keys are skipped before the first and last are chosen, and when those two are equal a
  // single month is written. The keys are not sorted, so the caller has to pass them in calendar
  // order to get a sensible range.
  const std::vector<Case> cases = {
      {{"2025-09", "2025-10", "2025-11", "2025-12", "2026-01"}, "Syyskuu 2025 - Tammikuu 2026"},
      {{"2025-09"}, "Syyskuu 2025"},
      {{"2025-09", "2025-09"}, "Syyskuu 2025"},
      {{"", "2026-04", ""}, "Huhtikuu 2026"},
      {{"2026-06", "", "2026-07"}, "Kesäkuu 2026 - Heinäkuu 2026"},
      // First and last in the given order, not sorted.
      {{"2026-02", "2025-12"}, "Helmikuu 2026 - Joulukuu 2025"},
      {{}, ""},
      {{"", ""}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_month_range_label(c.keys), c.expected);
  }
}

}  // namespace
}  // namespace tq
