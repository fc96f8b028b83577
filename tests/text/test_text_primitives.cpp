/*
 * Pins the low-level text helpers: whitespace and token clean-up, sentence splitting, number
 * reading, JSON writing and parsing, the regex wrapper and Unicode case mapping. Strings are UTF-8
 * bytes, so the cases mix multi-byte letters, other scripts and broken bytes to show that lengths
 * are counted in code points and that bad bytes do not raise errors. Expected values are written
 * out, except for JSON escaping, where the library's own writer is the reference.
 */
#include "text/json.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <set>

namespace tq {
namespace {

// Kept apart from the text around it because a hex escape takes in any hex digits that follow:
// written inline before a b, \xA0 would swallow that letter.
const std::string NBSP = "\xC2\xA0";

// Runs of any space become one plain space and both ends are trimmed. The control character \x1f
// counts as a space too.
TEST(NormalizeWhitespace, CollapsesEveryUnicodeSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\f ", ""},
      {"a" + NBSP + NBSP + "b", "a b"},
      {"  a \n\n b\tc  ", "a b c"},
      {"a\u2003b\u3000c\u2028d\u0085e\x1f"
       "f",
       "a b c d e f"},
      {"ääk\u202Fö", "ääk ö"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_whitespace(c.in), c.out) << c.in;
}

// The limit caps the result instead of causing an error: 1500 with limit 999 gives 999, and a
// number too long for long long gives LLONG_MAX rather than overflowing. No digits give 0.
TEST(DigitRunValue, ReadsDigitsOfAnyScriptAndSaturates) {
  struct Case {
    const char* digits;
    long long limit;
    long long expected;
  } cases[] = {
      {"2025", LLONG_MAX, 2025}, {"\u0661\u0662", LLONG_MAX, 12},  // Arabic-Indic
      {"12 htp", LLONG_MAX, 12},                                   // up to the first non-digit
      {"", LLONG_MAX, 0},        {"99999999999999999999999", LLONG_MAX, LLONG_MAX},
      {"1500", 999, 999},        {"999", 999, 999},
  };
  for (const Case& c : cases) EXPECT_EQ(digit_run_value(c.digits, c.limit), c.expected) << c.digits;
}

// A reference is a capital E with digits, standing as a word of its own. FE5 and E7a therefore
// stay, while E10-luokka loses its E10 because the hyphen ends the word. The space left before a
// comma or full stop goes as well.
TEST(StripEvidenceRefs, RemovesCitedReferencesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Tavoite on selvä [E1, E2].", "Tavoite on selvä."},
      {"Tulos (E3) on valmis", "Tulos on valmis"},
      {"Tulos (E3,E4) on valmis", "Tulos on valmis"},
      {"kohta E4, E5 mukaan", "kohta mukaan"},
      {"e5 jää", "e5 jää"},
      {"FE5 jää", "FE5 jää"},
      {"E7a jää", "E7a jää"},
      {"E10-luokka", "-luokka"},
      {"Lause E2 , jatkuu", "Lause, jatkuu"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_evidence_refs(c.in), c.out) << c.in;
}

// The share is taken over letters only, so the digits in a title do not lower it. Only the very
// first character is capitalised: a title that opens with a quotation mark ends up wholly in lower
// case.
TEST(SentenceCaseText, TamesShoutingTitlesAtEightyPercent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"TARJOUSPYYNTÖ 2025", "Tarjouspyyntö 2025"},
      {"SELVITYS KUNTIEN  TALOUDESTA", "Selvitys kuntien taloudesta"},
      // 8 of 10 letters upper case: converted.
      {"ABCDEFGHij", "Abcdefghij"},
      // 15 of 19 letters upper (79 %): unchanged.
      {"ABCDEFGHIJKLMNOpqrs", "ABCDEFGHIJKLMNOpqrs"},
      {"2025", "2025"},
      {"\"OTSIKKO\"", "\"otsikko\""},
      {"   ", ""},
      {"Tavallinen otsikko", "Tavallinen otsikko"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_case_text(c.in), c.out) << c.in;
}

// A terminator splits only when whitespace follows, so 1.5 stays whole, but the abbreviation esim.
// and the number in "2. Hankinnan kohde" do split. Empty pieces are dropped, and a lone \r ends a
// line too.
TEST(SplitSentences, SplitsAfterTerminatorsAndLineFeeds) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"Yksi. Kaksi!\r\nKolme?  Neljä", {"Yksi.", "Kaksi!", "Kolme?", "Neljä"}},
      {"Ei pistettä\n\n\nToinen", {"Ei pistettä", "Toinen"}},
      {"esim. tämä", {"esim.", "tämä"}},
      {"2. Hankinnan kohde", {"2.", "Hankinnan kohde"}},
      {"Versio 1.5 ja 2.3 Menetelmät", {"Versio 1.5 ja 2.3 Menetelmät"}},
      {"Rivi\rtoinen", {"Rivi", "toinen"}},
      {"a \n b", {"a", "b"}},
      {"", {}},
      {" \n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sentences(c.in), c.out) << c.in;
  EXPECT_EQ(first_sentence("  Ensimmäinen lause.  Toinen."), "Ensimmäinen lause.");
  EXPECT_EQ(first_sentence(" \n"), "");
}

TEST(CountWordsAndExcerpt, CountCodePoints) {
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("a  b\nc"), 3u);
  EXPECT_EQ(count_words("ää" + NBSP + "öö"), 2u);
  std::string long_text;
  // Each round adds two code points in three bytes, 3000 and 4500 in all, so a limit applied to
  // bytes would not give 2000 code points.
  for (int i = 0; i < 1500; ++i) long_text += "äb";
  std::string excerpt = safe_excerpt(long_text);
  EXPECT_EQ(code_point_count(excerpt), 2000u);
  // Whitespace is collapsed before the cut; otherwise the limit of 3 would be used up by the
  // leading spaces.
  EXPECT_EQ(safe_excerpt("  a   b  ", 3), "a b");
  EXPECT_EQ(safe_excerpt("äöå", 2), "äö");
}

// Tokens shorter than four characters are dropped: kick stays, while off, ja and 1 go. In
// KAFÉTERIA the é splits the word, kaf is too short, and teria remains.
TEST(NormalizeTokens, KeepsFinnishLettersAndLongRunsOnly) {
  TokenSet tokens = normalize_tokens("Työpaketti 1: Käynnistys ja kick-off 2025");
  // Copying into a sorted set keeps the order inside TokenSet out of the comparison.
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()),
            (std::set<std::string>{"työpaketti", "käynnistys", "kick", "2025"}));
  // é ends a token; upper-case Ä and Å are lower-cased first.
  tokens = normalize_tokens("KAFÉTERIA ÅLAND ÄÄNI abc");
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()), (std::set<std::string>{"teria", "åland", "ääni"}));
}

// Case, outer spaces and trailing punctuation are ignored when comparing, but the first item is
// kept as written, with its full stop.
TEST(DedupeStrings, FirstOccurrenceWinsIgnoringTrailingPunctuation) {
  EXPECT_EQ(_dedupe_strings(std::vector<std::string>{"Raportointi.", "raportointi", " Raportointi; ", "", "Laatu"}),
            (std::vector<std::string>{"Raportointi.", "Laatu"}));
  // Null and 0 count as empty text and vanish, whereas 12 is kept as the text "12".
  Json mixed = Json::array({"Aa", nullptr, 0, "aa,", 12, "Bb"});
  EXPECT_EQ(_dedupe_strings(mixed), (std::vector<std::string>{"Aa", "12", "Bb"}));
}

TEST(NormalizeLanguageCode, UnknownMeansFinnish) {
  struct Case {
    Json in;
    std::string out;
  } cases[] = {{nullptr, "fi"}, {"", "fi"}, {"FI", "fi"}, {"de", "fi"}, {" Sv ", "sv"}, {" EN ", "en"}, {0, "fi"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_language_code(c.in), c.out) << c.in.dump();
}

TEST(JsonWriters, OneLineAndFileForms) {
  Json record = Json::object();
  record["ok"] = true;
  record["nimi"] = "Äänekoski";
  record["ratio"] = 1.0;
  record["share"] = 0.25;
  record["count"] = 3;
  record["list"] = Json::array({1, "b"});
  record["empty"] = Json::object();
  // Keys stay in insertion order, and 1.0 keeps its decimal so that it does not turn into an
  // integer.
  EXPECT_EQ(
      dump_line(record),
      R"({"ok": true, "nimi": "Äänekoski", "ratio": 1.0, "share": 0.25, "count": 3, "list": [1, "b"], "empty": {}})");
  EXPECT_EQ(dump_line_ascii(Json{{"t", "ä"}}), R"({"t": "\u00e4"})");
  EXPECT_EQ(dump_pretty(Json{{"a", Json::array({1})}}), "{\n  \"a\": [\n    1\n  ]\n}");
  // Invalid UTF-8 never throws from a writer.
  EXPECT_NO_THROW(dump_line(Json("bad \xFF byte")));
}

// The one-line writers escape strings themselves; they must agree with nlohmann's own
// escaping byte for byte, in both modes, including text that is not valid UTF-8.
TEST(JsonWriters, StringEscapesAgreeWithLibraryWriter) {
  // The entry with a NUL gives its length, 8, because a plain C string would end at that byte.
  const std::string strings[] = {"",
                                 "plain",
                                 "quote \" and backslash \\",
                                 "\b\f\n\r\t",
                                 std::string("nul\0byte", 8),
                                 "\x01\x1f\x7f",
                                 "Äänekoski ja Åbo",
                                 "\u20ac 12 000",
                                 "\U0001F600 emoji",
                                 "\u2028 line sep",
                                 "/slash/",
                                 "bad \xFF byte",
                                 "cut \xC3",
                                 "overlong \xC0\xAF",
                                 "surrogate \xED\xA0\x80",
                                 "\xF4\x90\x80\x80 beyond"};
  for (const std::string& text : strings) {
    for (bool ascii : {false, true}) {
      // The replace handler puts U+FFFD in place of bad bytes, and the writers must do the same.
      const std::string expected = Json(text).dump(-1, ' ', ascii, Json::error_handler_t::replace);
      EXPECT_EQ(ascii ? dump_line_ascii(Json(text)) : dump_line(Json(text)), expected) << expected;
      // Keys take the same path.
      EXPECT_EQ(ascii ? dump_line_ascii(Json{{text, 1}}) : dump_line(Json{{text, 1}}), "{" + expected + ": 1}");
    }
  }
}

TEST(JsonParsing, NullOnGarbageAndDeepNesting) {
  EXPECT_TRUE(parse_json_or_null("{\"a\": ").is_null());
  // This is well-formed JSON and is refused for its depth alone. Brackets inside a string, as on
  // the next line, are text and do not count as nesting.
  EXPECT_TRUE(parse_json_or_null(std::string(10000, '[') + std::string(10000, ']')).is_null());
  EXPECT_EQ(parse_json_or_null(R"({"a": "[[["})")["a"], "[[[");
}

// Null, 0, false and the empty string all become empty text, so a caller cannot tell a real zero
// from a missing value.
TEST(TextOf, AnyValueWhereTextIsExpected) {
  EXPECT_EQ(text_of(nullptr), "");
  EXPECT_EQ(text_of(0), "");
  EXPECT_EQ(text_of(false), "");
  EXPECT_EQ(text_of(""), "");
  EXPECT_EQ(text_of("x"), "x");
  EXPECT_EQ(text_of(42), "42");
  EXPECT_EQ(text_of(2.5), "2.5");
}

// 0.0625 and 0.1875 are exact in binary, so they are true halves: 62.5 goes to 62 and 187.5 to
// 188, both even. Multiplying 0.1235 by 1000 first could land on exactly 123.5 and lose that it
// lies below the half.
TEST(Round3, HalvesFollowTheDecimalValueOfTheDouble) {
  EXPECT_EQ(round3(0.1235), 0.123);  // 0.1235 is stored just below the half
  EXPECT_EQ(round3(0.0625), 0.062);  // an exact half goes to the even neighbour
  EXPECT_EQ(round3(0.1875), 0.188);
  EXPECT_EQ(round3(2.0 / 3.0), 0.667);
  EXPECT_EQ(format_double(round3(0.5)), "0.5");
}

TEST(RegexWrapper, UnicodeClassesAndPythonLikeReplacement) {
  static const Regex word(R"(\w+)");
  auto all = word.find_all("Työ ja ÄÄNI");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].str(), "Työ");
  EXPECT_EQ(all[2].str(), "ÄÄNI");
  static const Regex icase("äänekoski", Regex::ICASE);
  EXPECT_TRUE(icase.search("ÄÄNEKOSKI"));
  static const Regex empty_or_x("x*");
  // Empty matches count, even right after a real one: x gives one dash and the empty match before
  // d gives the next, hence the double dash.
  EXPECT_EQ(empty_or_x.replace_all("abxd", "-"), "-a-b--d-");
  // Splitting follows the same matches: the empty one at the start gives the first empty piece,
  // and the one right after x gives the third.
  EXPECT_EQ(empty_or_x.split("axbc"), (std::vector<std::string>{"", "a", "", "b", "c", ""}));
  static const Regex comma(R"(\s*,\s*)");
  EXPECT_EQ(comma.split("a , b,c"), (std::vector<std::string>{"a", "b", "c"}));
  static const Regex digits(R"(\d+)");
  EXPECT_TRUE(digits.full_match("2025"));
  EXPECT_FALSE(digits.full_match("2025a"));
  // Invalid UTF-8 subjects do not match rather than fail.
  EXPECT_FALSE(word.search("\xFF\xFE"));
}

TEST(Unicode, CaseAndCounting) {
  // Changing case can change the length: İ becomes two code points and ß becomes SS, so offsets
  // into the original do not fit the result.
  EXPECT_EQ(to_lower("ÄÖÅ İ"), "äöå i\u0307");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(code_point_count("äöå"), 3u);
  EXPECT_EQ(utf8_substr("äöåx", 1, 2), "öå");
  // Both a byte that is invalid anywhere and a lead byte cut off at the end are dropped, and the
  // valid letters stay.
  EXPECT_EQ(utf8_drop_invalid("a\xFF"
                              "b\xC3"),
            "ab");
  EXPECT_EQ(latin1_to_utf8("\xE4"), "ä");
  EXPECT_EQ(trim("\xC2\xA0 x \n"), "x");
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The fast lower-casing must agree with ICU's full mapping.
TEST(Unicode, LowerMatchesFullCaseMapping) {
  // The samples go beyond simple letter pairs: a capital sigma has a different lower-case form at
  // the end of a word, and İ grows into two code points.
  const std::string samples[] = {"ÄÖÅ ÉÜ ŠŽ", "İstanbul", "ΟΔΟΣ ΣΟΦΟΣ", "ǅ ǈ Ⅻ Ⓐ", "KAFÉ Ωmega ẞ", "Ａｂｃ"};
  const std::string expected[] = {"äöå éü šž", "i\u0307stanbul", "οδος σοφος", "ǆ ǉ ⅻ ⓐ", "kafé ωmega ß", "ａｂｃ"};
  for (std::size_t i = 0; i < std::size(samples); ++i) EXPECT_EQ(to_lower(samples[i]), expected[i]) << samples[i];
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(RegexWrapper, ScanningALongTextStaysLinear) {
  static const Regex digit(R"(\d)");
  std::string text;
  // This makes 400000 code points with a match at every second one, so any work repeated over the
  // whole text for each match adds up quickly.
  for (int i = 0; i < 200000; ++i) text += "ä1";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(digit.find_all(text).size(), 200000u);
  EXPECT_EQ(code_point_count(digit.replace_all(text, "")), 200000u);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Quadratic re-validation of the subject would take minutes here.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // The text holds a digit, but its invalid byte means nothing is matched and it comes back
  // unchanged.
  EXPECT_EQ(digit.replace_all("a\xFF"
                              "1",
                              "x"),
            "a\xFF"
            "1");
}

}  // namespace
}  // namespace tq
