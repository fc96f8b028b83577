/*
 * Checks text rules that sort offer headings and procurement text, and the reading and writing of
 * euro amounts. The heading tests apply three title patterns independently, then check the
 * captured groups. Two further tests separate tendering text and administrative headings from real
 * offer content, with near misses that must stay false. The euro tests cover both directions: text
 * to an optional number, and an optional number to display text, where a missing value becomes a
 * placeholder.
 */
#include "text/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tq {
namespace {

// A top-level title needs a number, a dot, white space and some text; a subsection has two numbers
// and no dot after the second, so "2.1. Tausta" is neither. A work package number must be followed
// by the end or a colon, which rules out "2a" and a dash.
TEST(OfferTitlePatterns, ClassifyTopLevelSubsectionAndWorkPackageTitles) {
  struct Case {
    std::string title;
    // The flags are not exclusive: "3. Work package 1" is both top-level and a work package.
    // Without the space after the dot, "3.Työpaketti 1" is only a work package.
    bool top, sub, work_package;
  } cases[] = {
      {"4. Aikataulu", true, false, false},
      {"10. Liitteet", true, false, false},
      {"2.1 Tausta", false, true, false},
      {"2.1. Tausta", false, false, false},
      {"2.3 Menetelmät", false, true, false},
      {"2.4 Työpakettien kokonaisuus", false, true, false},
      {"4 Aikataulu", false, false, false},
      {"4.", false, false, false},
      {"4. ", false, false, false},
      {"", false, false, false},
      {"  4.\u00a0\u00a0Aikataulu \n", true, false, false},
      {"Työpaketti 2: Tiedonkeruu", false, false, true},
      {"Työpaketti 3: Raportointi", false, false, true},
      {"TYÖPAKETTI 3", false, false, true},
      {"Tyopaketti 1 :Aloitus", false, false, true},
      {"Työpaketti 1:", false, false, true},
      {"work PACKAGE 12: Pilot", false, false, true},
      {"Arbetspaket 4", false, false, true},
      {"3. Work package 1", true, false, true},
      {"3.Työpaketti 1", false, false, true},
      {"Työpaketti 2 – Tiedonkeruu", false, false, false},
      {"Työpaketti 3 - Raportointi", false, false, false},
      {"Työpaketti 2a", false, false, false},
      {"Työpaketti", false, false, false},
      {"Työpaketit 1 ja 2", false, false, false},
      {"Kuvaus: Työpaketti 1", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_top_level_offer_title(c.title), c.top) << c.title;
    EXPECT_EQ(is_subsection_offer_title(c.title), c.sub) << c.title;
    EXPECT_EQ(is_work_package_offer_title(c.title), c.work_package) << c.title;
  }
}

TEST(OfferTitlePatterns, GroupsHoldNumberAndText) {
  auto top = TOP_LEVEL_SECTION_RE().find("10. Liitteet ja muut");
  // The match must exist before its groups are read, so a failure here ends the test.
  ASSERT_TRUE(top);
  // Group 1 leaves out the dot that follows a top-level number, while the inner dot of a
  // subsection number is kept, as in "2.3".
  EXPECT_EQ(top->str(1), "10");
  EXPECT_EQ(top->str(2), "Liitteet ja muut");
  auto sub = SUBSECTION_SECTION_RE().find("2.3 Menetelmät");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->str(1), "2.3");
  EXPECT_EQ(sub->str(2), "Menetelmät");
}

// Capitals, plain-letter spelling, line breaks and no-break spaces must not hide a process phrase.
// Ordinary project text about reporting or interviews stays false even when it names a year.
TEST(ProcurementProcessItem, RecognisesTenderingProcessText) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"Tarjoukset jätetään sähköisesti Hilma-palvelussa 15.3.2026 klo 12 mennessä.", true},
      {"Tarjous on jätettävä Hilmassa.", true},
      {"Kysymykset esitetään Cloudia-järjestelmän kautta.", true},
      {"TARJOUSTEN AVAAMINEN on julkinen.", true},
      {"Hankintapäätös annetaan tiedoksi kaikille tarjoajille.", true},
      {"Hankintapaatos tehdaan viikolla 12.", true},
      {"Lisakysymykset tulee lähettää kirjallisesti.", true},
      {"Kilpailutuksen\n  aikataulu on liitteessä 2.", true},
      {"Tarjousten\u00a0jättämisen määräaika on 1.4.2026.", true},
      {"Sopimuksen tekemisestä päätetään erikseen.", true},
      {"Raportointi ja laadunvarmistus", false},
      {"Selvitys toteutetaan keväällä 2026 haastatteluin.", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_procurement_process_item(c.text), c.expected) << c.text;
}

// A leading section number or a doubled space does not prevent recognition. The word has to be
// specific enough: "SOPIMUSEHDOT" counts, but "Sopimus" alone does not.
TEST(NonstructuralOfferHeading, RecognisesAdministrativeHeadings) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"Lisäkysymykset ja vastaukset", true},
      {"SOPIMUSEHDOT", true},
      {"Muut hankintaan liittyvät tiedot", true},
      {"8. Salassapito ja tietoturva", true},
      {"Tarjousten  jattaminen", true},
      {"Sovellettavat ehdot", true},
      {"Hankinnan kohde", false},
      {"Sopimus", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_nonstructural_offer_heading(c.text), c.expected) << c.text;
}

// A single dot before three digits groups thousands, so "45.000" is 45000, but a single comma is a
// decimal mark, so "45,000" is 45. A repeated separator groups, and when both kinds occur the last
// one is the decimal mark. Ordinary, no-break and narrow no-break spaces also group digits.
TEST(ParseEuroAmount, ReadsSeparatorsAsTheirGroupingDecides) {
  struct Case {
    std::string text;
    // Empty means that no amount was found, which must stay distinct from an amount of zero.
    std::optional<double> expected;
  } cases[] = {
      {"1.234,50 €", 1234.5},
      {"45.000 €", 45000.0},
      {"45,000 €", 45.0},
      {"noin 50 000 euroa", 50000.0},
      {"Hinta 45\u00a0600 €", 45600.0},
      {"Hinta 45\u202f600\u202f€", 45600.0},
      {"Arvo 12\u00a0000,50\u00a0€ (alv 0 %)", 12000.5},
      {"1.234.567 €", 1234567.0},
      {"1,234,567 €", 1234567.0},
      {"1,234,567.50 €", 1234567.5},
      {"3.5 €", 3.5},
      {"12.50€", 12.5},
      {"Enimmäishinta 80 000 EUROA", 80000.0},
      {"budjetti 2 500 euron", 2500.0},
      {"arvo 7000 Eurot", 7000.0},
      {"Vuonna 2025 hinta on 45 000 € ja lisäksi 100 euroa", 45000.0},
      // The sign pattern wins over an earlier amount in words.
      {"100 euroa tai 200 €", 200.0},
      // Not a number at the sign: the word pattern is tried next.
      {"1.2.3 € tai 40 euroa", 40.0},
      {"1.2.3 €", std::nullopt},
      {"Kokonaishinta 100 000 EUR", std::nullopt},
      {"Hinta €", std::nullopt},
      {"ei hintatietoa", std::nullopt},
      {"", std::nullopt},
      {"\u0664\u0665 €", 45.0},  // digits of another script read as 45
  };
  for (const auto& c : cases) {
    auto got = parse_euro_amount(c.text);
    // Stops the test on a mismatch, because the next step dereferences both optionals and is only
    // valid when both hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    }
  }
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding comes before grouping, so
// 999.5 becomes "1 000 €", and -0.4 loses its sign along with its value. The 1e21 row exceeds a
// 64-bit integer, so the digits cannot come from such a conversion. NaN and infinity are treated
// like a missing amount.
TEST(FormatEuroAmount, RoundsHalfToEvenAndGroupsThousands) {
  struct Case {
    std::optional<double> amount;
    std::string expected;
  } cases[] = {
      {2.5, "2 €"},
      {3.5, "4 €"},
      {45600.0, "45 600 €"},
      {0.0, "0 €"},
      {-0.4, "0 €"},
      {999.5, "1 000 €"},
      {1234567.49, "1 234 567 €"},
      {100000.0, "100 000 €"},
      {-1500.0, "-1 500 €"},
      {1e21, "1 000 000 000 000 000 000 000 €"},
      {std::nullopt, "[[HINTA_YHTEENSA]]"},
      {std::numeric_limits<double>::quiet_NaN(), "[[HINTA_YHTEENSA]]"},
      {std::numeric_limits<double>::infinity(), "[[HINTA_YHTEENSA]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_euro_amount(c.amount), c.expected);
}

}  // namespace
}  // namespace tq
