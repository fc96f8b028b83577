#include "ingest/source_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace tq {
namespace {

using Lines = std::vector<std::string>;
using LineSet = std::unordered_set<std::string>;

TEST(IsNoiseLine, DropsPageFurnitureOnly) {
  struct Case {
    std::string line;
    bool noise;
  } cases[] = {
      {"", true},
      {" \t ", true},
      {"Tarjouspyyntö", true},
      {"TARJOUSPYYNTÖ", true},
      {"  tarjouspyynto ", true},
      {"Tarjouspyyntö 2026", false},
      {"2 (14)", true},
      {"3(12)", true},
      {"3 ( 12)", false},
      {"15.1.2026", true},
      {"1.3.2026", true},
      {"ABC-123-2025", true},
      {"HSL-4521-2026", true},
      {"abc-123-2025", false},
      {"ABCDEFG-12-2025", false},
      {"2025/12", true},
      {"12 / 2026", true},
      {"1.2.3", true},
      {"- 3 -", true},
      {"3/12", true},
      {"1234567890123456", true},
      {"12345678901234567", false},
      // A page label with a word is not a bare number and stays.
      {"Sivu 3/12", false},
      {"1. Johdanto", false},
      {"Hankinnan kohde", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_noise_line(c.line), c.noise) << c.line;
}

TEST(RepeatedPageNoiseLines, ReportsRecurringLetterheadAndFooterLines) {
  struct Case {
    std::string label;
    std::string text;
    LineSet expected;
  } cases[] = {
      {"running header on two pages",
       "Tarjouspyyntö | Esimerkkikunta\nHankinnan kohde\f  Tarjouspyyntö  |  Esimerkkikunta\nAikataulu",
       {"Tarjouspyyntö | Esimerkkikunta"}},
      {"single page keeps everything", "Tarjouspyyntö | Esimerkkikunta\nTarjouspyyntö | Esimerkkikunta", {}},
      {"blank page does not count", "Finland\nFinland\f \n\t\fTeksti", {}},
      {"country and address lines",
       "Finland\nKelloportinkatu 1 B\n33100 Tampere\fFinland\nKelloportinkatu 1 B\n33100 TAMPERE\fFinland",
       {"Finland", "Kelloportinkatu 1 B"}},
      {"client domain", "tampere.fi\nSisältö\ftampere.fi\fTAMPERE.FI", {"tampere.fi"}},
      {"other repeated lines stay", "Sisällys\nA\fSisällys\nB\fSisällys\nTarjouspyyntö\nC", {}},
      {"header without bar stays", "Tarjouspyyntö 2026\fTarjouspyyntö 2026", {}},
      {"seen on one page only", "Finland\fMuuta\fMuuta", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(repeated_page_noise_lines(c.text), c.expected) << c.label;
}

TEST(CleanedSignalLines, RemovesNoiseAndRepeatedLinesFromRealisticPages) {
  const std::string text =
      "Tarjouspyyntö | Esimerkkikaupunki\n"
      "TARJOUSPYYNTÖ\n"
      "\n"
      "1. Hankinnan   kohde\n"
      "Hankinnan kohteena on asiakaspalvelun kehittämisen selvitys.\r\n"
      "2 (14)\n"
      "Kelloportinkatu 1 B, 33100 Tampere\n"
      "Finland\f"
      "Tarjouspyyntö | Esimerkkikaupunki\n"
      "15.1.2026\n"
      "ABC-123-2025\n"
      "  Tarjoajan\u00a0tulee nimetä projektipäällikkö.\r"
      "Sivu 3/12\n"
      "3 (14)\n"
      "Kelloportinkatu 1 B, 33100 Tampere\n"
      "Finland\u2028"
      "Sisällys";
  const Lines expected = {
      "1. Hankinnan kohde",
      "Hankinnan kohteena on asiakaspalvelun kehittämisen selvitys.",
      "Tarjoajan tulee nimetä projektipäällikkö.",
      "Sisällys",
  };
  EXPECT_EQ(cleaned_signal_lines(text), expected);
}

TEST(CleanedSignalLines, SplitsAtEveryLineBreakKind) {
  struct Case {
    std::string text;
    Lines expected;
  } cases[] = {
      {"eka rivi\vtoka rivi\x1c" "kolmas\x1d" "neljäs\x1e" "viides", {"eka rivi", "toka rivi", "kolmas", "neljäs", "viides"}},
      {"yksi\u0085kaksi\u2028kolme\u2029neljä\rviisi\r\nkuusi", {"yksi", "kaksi", "kolme", "neljä", "viisi", "kuusi"}},
      // U+001F is whitespace inside a line, not a break.
      {"alku\x1floppu", {"alku loppu"}},
      {"Tarjouspyyntö | Yksi sivu\nTarjouspyyntö | Yksi sivu", {"Tarjouspyyntö | Yksi sivu", "Tarjouspyyntö | Yksi sivu"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_signal_lines(c.text), c.expected) << c.text;
}

TEST(IsUpperHeadingText, NeedsSixLettersAndEightyFivePercentCapitals) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"HANKINNAN KOHDE", true},
      {"1. HANKINNAN KOHDE 2026", true},
      {"ABC", false},
      {"Hankinnan kohde", false},
      {"ÄÖÅ ÄÖÅ", true},
      {"ABCDEFGHij", true},   // 8 of 10
      {"ABCDEFGhij", false},  // 7 of 10
      {"ABCDEFGHIJKLMNOPQrst", true},   // 17 of 20
      {"ABCDEFGHIJKLMNOPqrst", false},  // 16 of 20
      {"ÉÉÉÉÉÉ ABC", false},  // only A-Z, Å, Ä, Ö count as letters
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_upper_heading_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tq
