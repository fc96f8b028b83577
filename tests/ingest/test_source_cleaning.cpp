#include "ingest/source_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace tq {
namespace {

using Lines = std::vector<std::string>;
using LineSet = std::unordered_set<std::string>;

// The title word is noise when it fills the whole line, in either case and with o accepted for ö;
// a year after it makes it content. Small differences of form decide the rest: "3(12)" is noise
// but "3 ( 12)" is not, and a bare number is noise at 16 digits but not at 17.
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

// Recurrence is counted in pages, not occurrences: "Finland" twice on one page is not reported.
// Case is kept when lines are compared, so "33100 Tampere" and "33100 TAMPERE" count once each and
// neither qualifies. Recurring is not enough either, as "Sisällys" on three pages shows.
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
      {"eka rivi\vtoka rivi\x1c"
       "kolmas\x1d"
       "neljäs\x1e"
       "viides",
       {"eka rivi", "toka rivi", "kolmas", "neljäs", "viides"}},
      {"yksi\u0085kaksi\u2028kolme\u2029neljä\rviisi\r\nkuusi", {"yksi", "kaksi", "kolme", "neljä", "viisi", "kuusi"}},
      // U+001F is whitespace inside a line, not a break.
      {"alku\x1floppu", {"alku loppu"}},
      {"Tarjouspyyntö | Yksi sivu\nTarjouspyyntö | Yksi sivu",
       {"Tarjouspyyntö | Yksi sivu", "Tarjouspyyntö | Yksi sivu"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_signal_lines(c.text), c.expected) << c.text;
}

// How real requests arrive: web transcripts hold a whole PDF page on one line with
// its counter, running header and headings inside it.
TEST(CleanedSignalLines, PageLinesAreCutIntoTheLinesThePageHad) {
  const std::string filler =
      " Palvelu tuotetaan koko sopimuskauden ajan kaikissa toimipisteissä. Palveluntuottaja vastaa laitteista.";
  struct Case {
    const char* what;
    std::string text;
    Lines expected;
  } cases[] = {
      {"counter, running header, capital title, sentence and inline heading",
       "1 TARJOUSPYYNTÖ 1/13 TARJOUSPYYNTÖ SIIVOUSPALVELUISTA Rantalan kaupunki pyytää tarjoustanne siivouksesta." +
           filler + " Hankinnan kohde ja laajuus Hankinnan kohteena on koulujen siivous." + filler,
       {"TARJOUSPYYNTÖ SIIVOUSPALVELUISTA", "Rantalan kaupunki pyytää tarjoustanne siivouksesta." + filler,
        "Hankinnan kohde ja laajuus", "Hankinnan kohteena on koulujen siivous." + filler}},
      {"numbered capital and ordinary-case headings",
       "Johdanto tähän." + filler + filler + " 1. HANKINNAN KOHDE Kohteena on siivous." + filler +
           " 1.1 Turvamääräykset ja ohjeet Koneen tulee täyttää säädökset.",
       {"Johdanto tähän." + filler + filler, "1. HANKINNAN KOHDE", "Kohteena on siivous." + filler,
        "1.1 Turvamääräykset ja ohjeet", "Koneen tulee täyttää säädökset."}},
      {"a table of contents with dot leaders is dropped",
       "Sivu 1(10) Tarjouspyyntö Lumikone Sisällys 1 Hankinnan kohde... 2 1.1 Turvamääräykset... 2 2 "
       "Hankintamenettely... "
       "3 3 Osatarjous... 3 4 Vaihtoehtoinen tarjous... 3 5 Vähimmäisvaatimukset... 3 6 Tarjoushinnat... 5-6 7 "
       "Takuu... "
       "6 Liitteet: Liite 1 Tarjouslomake",
       {"Tarjouspyyntö Lumikone", "Liitteet: Liite 1 Tarjouslomake"}},
      {"a running header before the counters of two pages is furniture",
       "2 Tekninen toimi Sivu 2 / 17 SISÄLLYSLUETTELO" + filler + filler +
           "\n3 Tekninen toimi Sivu 3 / 17 LAADUNVALVONTA" + filler + filler,
       {"SISÄLLYSLUETTELO", filler.substr(1) + filler, "LAADUNVALVONTA", filler.substr(1) + filler}},
      {"a counter in running text stays", "Kaksi (2) optiovuotta on varattu.", {"Kaksi (2) optiovuotta on varattu."}},
      {"a line of ordinary length keeps its shape",
       "Hankinnan kohde ja laajuus Hankinnan kohteena on siivous.",
       {"Hankinnan kohde ja laajuus Hankinnan kohteena on siivous."}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_signal_lines(c.text), c.expected) << c.what;
}

TEST(CleanedSignalLines, BadInputGivesLinesAndNoCrash) {
  EXPECT_TRUE(cleaned_signal_lines("").empty());
  EXPECT_TRUE(cleaned_signal_lines("1/13\n2 (10)\nSivu 2/5\n- 3 -\n\f\f").empty());
  // One line of 5 MB, and one word repeated over a page: cut, bounded and read.
  std::string huge;
  while (huge.size() < 5'000'000) huge += "Sisällys Hankinnan kohde... 2 HANKINNAN KOHDE Teksti jatkuu tässä. ";
  const Lines lines = cleaned_signal_lines(huge);
  EXPECT_FALSE(lines.empty());
  std::string word_page;
  for (int i = 0; i < 2000; ++i) word_page += "TARJOUSPYYNTÖ ";
  EXPECT_EQ(cleaned_signal_lines(word_page).size(), 1u);
  // Finnish and Swedish on one page line.
  const Lines mixed = cleaned_signal_lines(
      "1 ANBUDSFÖRFRÅGAN 1/3 TARJOUSPYYNTÖ STÄDTJÄNSTER SIIVOUSPALVELUT Staden begär anbud på städning av skolor "
      "under hela avtalsperioden. Kaupunki pyytää tarjousta koulujen siivouksesta koko sopimuskauden ajan. 1. "
      "HANKINNAN KOHDE Kohteena on siivous.");
  EXPECT_FALSE(mixed.empty());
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
      {"ABCDEFGHij", true},             // 8 of 10
      {"ABCDEFGhij", false},            // 7 of 10
      {"ABCDEFGHIJKLMNOPQrst", true},   // 17 of 20
      {"ABCDEFGHIJKLMNOPqrst", false},  // 16 of 20
      {"ÉÉÉÉÉÉ ABC", false},            // only A-Z, Å, Ä, Ö count as letters
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_upper_heading_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tq
