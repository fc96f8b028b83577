/*
 * Tests RTF text extraction at two levels: rtf_to_text on strings in memory, and extract_rtf_text
 * on files in a temporary directory. The string tests compare the whole UTF-8 result, where an
 * empty optional means that the input was refused. The file tests set PATH through ScopedPath,
 * because the result depends on whether a textutil program can be found there. Together they pin
 * the order of readers: textutil if present, otherwise the own reader, with a plain control-word
 * fallback behind both.
 */
#include "ingest/rtf_text.hpp"
#include "ingest/text_extraction.hpp"
#include "test_extract_fixtures.hpp"
#include "text/text_primitives.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using testing::TempDir;
using testing::write_file;

// A document as Word and WordPad write one: header tables first, then the body.
const char* const FINNISH_RTF =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1035"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Calibri;}{\\f1\\froman\\fprq2\\fcharset0 Times New Roman;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "{\\stylesheet{\\s0\\snext0 Normal;}{\\s1 heading 1;}}"
    "{\\info{\\title Tarjouspyynt\\'f6}{\\author Hankintayksikk\\'f6}}"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang11 Hankinnan kohde on selvitys ty\\'f6paikkojen "
    "\\b k\\'e4ytt\\'e4j\\'e4tutkimuksesta\\b0 .\\par\r\n"
    "Tarjoajan on toimitettava my\\u246?s hinta-arvio ja \\u228?\\u228?nestys\\u8364?.\\par\r\n"
    "{\\pict\\wmetafile8\\picw100\\pich100 0100090000036e00000000004500000000000000}"
    "Loppu\\'85\\par\r\n}";

TEST(RtfToText, FinnishDocumentReadsAsPlainFinnish) {
  auto text = rtf_to_text(FINNISH_RTF);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "Hankinnan kohde on selvitys työpaikkojen käyttäjätutkimuksesta.\n"
            "Tarjoajan on toimitettava myös hinta-arvio ja äänestys€.\n"
            "Loppu…\n");
}

TEST(RtfToText, ControlWordsSymbolsAndDestinations) {
  struct Case {
    const char* label;
    std::string rtf;
    std::string expected;
  };
  // Backslashes are doubled for C++, so "\\b" is the two bytes \b in the document. Worked numbers:
  // -3913 + 65536 = 61623, which is U+F0B7; -10179 and -8704 become D83D and DE00, the two halves
  // of U+1F600. The \bin5 payload is exactly the five bytes {}\'x, so a reader that parsed them
  // would count braces wrongly and lose the final "b". In the table row \row adds no newline of
  // its own after the last \cell.
  const std::vector<Case> cases = {
      {"control words and their space delimiter go", "{\\rtf1\\ansi Hello \\b World\\b0}", "Hello World"},
      {"par and line end lines, tab is a tab", "{\\rtf1 a\\par b\\line c\\tab d\\par}", "a\nb\nc\td\n"},
      {"escaped braces and backslash are literal", "{\\rtf1 \\{x\\} \\\\y}", "{x} \\y"},
      {"\\~ is a no-break space, \\_ a no-break hyphen, \\- nothing", "{\\rtf1 10\\~000 e\\_mail ta\\-vu}",
       "10\u00A0000 e\u2011mail tavu"},
      {"raw line breaks in the source are not text", "{\\rtf1 yh\r\nteen\n}", "yhteen"},
      {"backslash before a line break is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
      {"negative \\u is N + 65536; surrogate halves pair up", "{\\rtf1 \\u-3913?x \\u-10179?\\u-8704?}",
       "\uF0B7x \U0001F600"},
      {"\\uc2 skips two fallback characters, a hex escape counts as one", "{\\rtf1\\uc2 \\u1078\\'e6\\'a6 b}",
       "\u0436 b"},
      {"\\uc0 skips nothing", "{\\rtf1\\uc0 \\u228 x}", "\u00E4x"},
      {"\\uc is scoped to its group", "{\\rtf1 {\\uc2 \\u228??}\\u246?o}", "\u00E4\u00F6o"},
      {"star groups are skipped, unknown plain words are formatting",
       "{\\rtf1 {\\*\\bkmkstart kohta}alku{\\*\\bkmkend kohta} {\\foo loppu}}", "alku loppu"},
      {"headers, footers and footnotes are left out like in DOCX",
       "{\\rtf1 {\\header Yl\\'e4tunniste}{\\footer Sivu}runko{\\footnote alaviite}.}", "runko."},
      {"field instructions go, field results stay",
       "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"https://x\"}{\\fldrslt linkki}}}", "linkki"},
      {"a \\bin payload is skipped whatever its bytes", "{\\rtf1 a{\\pict\\bin5 {}\\'x}b}", "ab"},
      {"\\upr text comes from its \\ud part", "{\\rtf1 {\\upr{ansi}{\\*\\ud{unicode \\u228?}}}}", "unicode \u00E4"},
      {"table cells end lines", "{\\rtf1 \\trowd\\cellx1000\\cellx2000 A\\cell B\\cell\\row}", "A\nB\n"},
      {"named characters", "{\\rtf1 \\ldblquote x\\rdblquote  \\endash  \\bullet}", "\u201Cx\u201D \u2013 \u2022"},
      {"text after the document's closing brace is ignored", "{\\rtf1 sis\\'e4}ulkona", "sisä"},
      {"an unterminated document keeps what it has", "{\\rtf1 kesken{\\b lihava", "keskenlihava"},
      {"leading blank lines before {\\rtf are fine", "\r\n {\\rtf1 ok}", "ok"},
  };
  for (const auto& c : cases) {
    auto text = rtf_to_text(c.rtf);
    // ASSERT ends the test at a refused document, since the next line dereferences the optional. A
    // wrong text only records a failure, and the remaining rows still run.
    ASSERT_TRUE(text.has_value()) << c.label;
    EXPECT_EQ(*text, c.expected) << c.label;
  }
}

TEST(RtfToText, HexEscapesUseTheDocumentOrFontCodePage) {
  struct Case {
    const char* label;
    std::string rtf;
    std::string expected;
  };
  // The same byte must change meaning with the code page: E4 is ä in 1252 and д in 1251. In the
  // font row \f1 holds only inside its group, so the E4 after the closing brace is ä again. In the
  // 932 row the second character mixes notations: the escape 83 is a lead byte and the plain
  // letter e (65) its trail byte, together テ. The broken escape loses only its \' and keeps "zz"
  // as text.
  const std::vector<Case> cases = {
      {"default is Windows-1252", "{\\rtf1 \\'e4\\'f6\\'80\\'96}", "äö€–"},
      {"1252", "{\\rtf1\\ansi\\ansicpg1252 \\'c4\\'d6\\'e5}", "ÄÖå"},
      {"1257 (Baltic)", "{\\rtf1\\ansi\\ansicpg1257 \\'e8\\'f0\\'fe\\'e4}", "čšžä"},
      {"1250 (Central European)", "{\\rtf1\\ansi\\ansicpg1250 \\'e8\\'9a\\'f8}", "čšř"},
      {"1251 (Cyrillic)", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
      {"\\pc is code page 437", "{\\rtf1\\pc \\'84\\'94\\'8e}", "äöÄ"},
      {"\\pca is code page 850", "{\\rtf1\\pca \\'84\\'94\\'a2}", "äöó"},
      {"raw 8-bit bytes decode like hex escapes", "{\\rtf1\\ansi\\ansicpg1252 p\xE4iv\xE4}", "päivä"},
      {"a font's charset wins over the document code page",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial CYR;}}"
       "\\f0 \\'e4 {\\f1 \\'e4\\'e0}\\'e4}",
       "ä даä"},
      {"the default font's charset applies before any \\f",
       "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f1\\fcharset238 Arial CE;}}\\'e8}", "č"},
      {"double-byte code page: lead and trail bytes decode together", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'83e}",
       "あテ"},
      {"an unknown code page falls back to 1252", "{\\rtf1\\ansi\\ansicpg99999 \\'e4}", "ä"},
      {"a broken escape is dropped", "{\\rtf1 a\\'zzb}", "azzb"},
  };
  for (const auto& c : cases) {
    auto text = rtf_to_text(c.rtf);
    ASSERT_TRUE(text.has_value()) << c.label;
    EXPECT_EQ(*text, c.expected) << c.label;
  }
}

// The opening {\rtf has to be complete and come first. Blank lines before it are accepted in the
// table above, but other text or a UTF-8 byte-order mark is not.
TEST(RtfToText, NotRtfIsRefused) {
  for (const char* input : {"", "Hello \\b World", "{\\rt", "rtf1 {\\rtf1 x}", "\xEF\xBB\xBF{\\rtf1 x}"}) {
    EXPECT_FALSE(rtf_to_text(input).has_value()) << input;
  }
}

TEST(RtfToText, DeepNestingAndLargeInputAreLinear) {
  // 200,000 nested groups surround four characters. A reader that recursed once per group could
  // exhaust the stack here, so group state has to live on the heap or in a counter.
  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < 200000; ++i) deep += '{';
  deep += "syv\\'e4";
  for (int i = 0; i < 200000; ++i) deep += '}';
  deep += "}";
  EXPECT_EQ(rtf_to_text(deep), std::optional<std::string>("syv\u00E4"));
}

TEST(ExtractRtf, WithoutTextutilTheOwnReaderServes) {
  TempDir dir;
  // This directory is never created, so PATH leads to no program at all and an installed textutil
  // cannot change the result.
  testing::ScopedPath no_tools(dir.file("ei-tyokaluja"));
  std::string path = dir.file("tarjouspyyntö.rtf");
  write_file(path, FINNISH_RTF);
  std::string text = extract_rtf_text(path);
  EXPECT_NE(text.find("käyttäjätutkimuksesta"), std::string::npos) << text;
  // Each string stands in FINNISH_RTF outside the body text: font table, colour table, generator,
  // title and picture data. "Tarjouspyynt" stops before the escaped ö, so it is found however that
  // escape would come out. The last one catches hex escapes left undecoded.
  for (const char* leaked : {"Calibri", "Times New Roman", "red255", "Riched20", "Tarjouspyynt", "0100090000", "\\'"}) {
    EXPECT_EQ(text.find(leaked), std::string::npos) << leaked;
  }
  EXPECT_EQ(extract_text(path), text);
}

TEST(ExtractRtf, FilesTheReaderRefusesGetTheControlWordFallback) {
  TempDir dir;
  testing::ScopedPath no_tools(dir.file("ei-tyokaluja"));
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  // The fallback turns each brace into one space, and each control word, together with a blank
  // after it, into one space. In "\li-20" only "\li" is replaced, because the minus sign ends the
  // word, so "-20" stays. The lone byte F6 is not valid UTF-8 and comes out as ö.
  const std::vector<Case> cases = {
      {"not starting with {\\rtf", "Hello \\b World\\b0 {x}", "Hello  World  x "},
      {"hex escapes and negative parameters stay in the fallback", "teksti \\'e4 \\li-20 \\par\r\nloppu",
       "teksti \\'e4  -20  \nloppu"},
      {"Latin-1 bytes", "ty\xF6 \\par", "työ  "},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("case.rtf");
    write_file(path, c.bytes);
    EXPECT_EQ(extract_rtf_text(path), c.expected) << c.label;
  }
  // Whitespace is normalised here, so only the words count. A missing file then gives an empty
  // string, the same as an empty file, and no exception.
  std::string hello_world = dir.file("hello.rtf");
  write_file(hello_world, "{\\rtf1\\ansi Hello \\b World\\b0}");
  EXPECT_EQ(normalize_whitespace(extract_rtf_text(hello_world)), "Hello World");
  EXPECT_EQ(extract_rtf_text(dir.file("puuttuu.rtf")), "");
}

TEST(ExtractRtf, TextutilOnThePathIsUsedFirst) {
  TempDir dir;
  std::string path = dir.file("asiakirja.rtf");
  write_file(path, "{\\rtf1\\ansi oma \\'e4}");
  struct Case {
    const char* label;
    std::string script;
    std::string expected;
  };
  // printf repeats its format for each argument, so the brackets show where one argument ends and
  // the next begins. The last row expects the fallback's text with \'e4 undecoded, although the
  // file is valid RTF: once textutil is found, its empty output does not lead to the own reader.
  const std::vector<Case> cases = {
      {"its output, line endings normalised", "printf 'ty\\303\\266kalu\\r\\n'", "työkalu\n"},
      {"it gets -convert txt -stdout and the path", "printf '[%s]' \"$@\"", "[-convert][txt][-stdout][" + path + "]"},
      {"empty output falls back to the control-word fallback", "exit 1", "   oma \\'e4 "},
  };
  for (const auto& c : cases) {
    testing::write_script(dir.file("textutil"), c.script);
    // PATH now holds nothing but the temporary directory, so the scripts may use only what the
    // shell has built in, such as printf and exit.
    testing::ScopedPath tools(dir.path().string());
    EXPECT_EQ(extract_rtf_text(path), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tq
