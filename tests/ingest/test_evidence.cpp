/*
 * Checks how sentences from input assets become a numbered evidence index, and how a long text is
 * shortened to its head, middle and tail. The helpers generate sentences whose letter codes
 * identify their position, so an expected selection can be written as a list of positions and
 * turned back into text. The index tests then cover selection within one asset, the shape of an
 * item, the source name, the excerpt length and the limit over several assets. The last test
 * checks the cut positions character by character.
 */
#include "ingest/evidence.hpp"
#include "text/json.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tq {
namespace {

// Two letters that tell the sentences apart without adding a number.
std::string letter_code(std::size_t i) {
  // Position 0 gives "aa" and position 30 gives "be" (30 / 26 = 1, 30 % 26 = 4). Codes repeat from
  // 676 on, far above the 200 sentences used here. Digits would not do, since a number changes a
  // sentence's score.
  std::string code;
  code += static_cast<char>('a' + (i / 26) % 26);
  code += static_cast<char>('a' + i % 26);
  return code;
}

// A sentence with neither a priority term nor a number.
std::string plain_sentence(std::size_t i) { return "Tämä kappale kertoo asiasta " + letter_code(i) + " tarkemmin."; }

std::string join_sentences(const std::vector<std::string>& sentences) {
  std::string text;
  // The space after each full stop marks the sentence boundary; without it the sentences would run
  // together.
  for (const auto& s : sentences) text += s + " ";
  return text;
}

std::vector<std::string> plain_sentences(std::size_t count) {
  std::vector<std::string> sentences;
  for (std::size_t i = 0; i < count; ++i) sentences.push_back(plain_sentence(i));
  return sentences;
}

Json asset(const std::string& name, const std::string& text, const std::string& path = "/data/inputs/x.txt") {
  Json a = Json::object();
  a["name"] = name;
  a["path"] = path;
  a["mime"] = "text/plain";
  a["extracted_text"] = text;
  // Stays 0 whatever the text is, and the expected selections still come out, so the index does
  // not rely on this count.
  a["word_count"] = 0;
  return a;
}

Json assets(std::initializer_list<Json> items) {
  // Starting from an explicit array keeps a single asset wrapped in a list.
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

std::vector<std::string> excerpts(const Json& index) {
  std::vector<std::string> out;
  for (const auto& item : index) out.push_back(item["excerpt"].get<std::string>());
  return out;
}

std::vector<std::string> sentences_at(const std::vector<std::string>& sentences, const std::vector<std::size_t>& at) {
  std::vector<std::string> out;
  // Positions are not range-checked, so they must lie below the number of sentences.
  for (std::size_t i : at) out.push_back(sentences[i]);
  return out;
}

std::vector<std::size_t> range(std::size_t from, std::size_t to, std::size_t step = 1) {
  std::vector<std::size_t> out;
  // The end is exclusive: range(0, 25, 5) gives 0, 5, 10, 15, 20. A step of 0 would loop forever.
  for (std::size_t i = from; i < to; i += step) out.push_back(i);
  return out;
}

TEST(BuildEvidenceIndex, SelectsBySpreadScoreAndTopUp) {
  // Priority sentences at every fifth position.
  std::vector<std::string> with_priority = plain_sentences(200);
  for (std::size_t i = 0; i < 200; i += 5) with_priority[i] = "Tarjouksessa tulee kuvata kohta " + letter_code(i) + ".";

  // A number of up to four digits (also with a decimal part) earns a bonus; a
  // six-digit one does not.
  std::vector<std::string> with_numbers = plain_sentences(200);
  // With 200 sentences in ten bins, a bin spans 20 positions. Sentence 30 beats 20 in the second
  // bin and 65 beats 60 in the fourth, thanks to their numbers. Sentence 45 gains nothing from its
  // six digits, so 40 stays the pick of the third bin.
  with_numbers[30] = "Työ alkaa vuonna 2026 kohdassa " + letter_code(30) + ".";
  with_numbers[45] = "Viite 123456 kuuluu kohtaan " + letter_code(45) + ".";
  with_numbers[65] = "Kesto on 1,5 kuukautta kohdassa " + letter_code(65) + ".";

  // Of the 40 priority sentences, the ten at 105 to 150 are left out: 5 + 16 + 9 = 30. The late
  // ones from 155 on are kept, so the cut is not simply the first 30.
  std::vector<std::size_t> priority_expected = range(0, 25, 5);
  for (std::size_t i : range(25, 105, 5)) priority_expected.push_back(i);
  for (std::size_t i : range(155, 200, 5)) priority_expected.push_back(i);

  // The six bins pick 0, 9, 17, 25, 38 and 42. The top-up adds the 14 earliest others, 1 to 8 and
  // 10 to 15, which makes 20. Sentence 38, like 151 in the cases with 200, is the first position
  // past three quarters of the list and is preferred to the earlier ones in its bin.
  std::vector<std::size_t> fifty_expected = range(0, 16);
  for (std::size_t i : {17, 25, 38, 42}) fifty_expected.push_back(i);

  struct Case {
    std::string label;
    std::vector<std::string> sentences;
    std::vector<std::size_t> expected;
  } cases[] = {
      // Six bins, each sentence alone in its own.
      {"five sentences", plain_sentences(5), range(0, 5)},
      // Ten bins, the best (earliest on ties) of each; ten picks, so no top-up.
      {"200 plain", plain_sentences(200), {0, 20, 40, 60, 80, 100, 120, 151, 160, 180}},
      {"200 with numbers", with_numbers, {0, 30, 40, 65, 80, 100, 120, 151, 160, 180}},
      // Six bins give six picks, fewer than ten: the earliest others fill up to 20.
      {"50 plain", plain_sentences(50), fifty_expected},
      // Priority sentences ignore bins; 30 is the limit, best scores first.
      {"200 with 40 priority", with_priority, priority_expected},
  };
  for (const auto& c : cases) {
    Json index = build_evidence_index(assets({asset("tarjouspyyntö.txt", join_sentences(c.sentences))}));
    // Compares order as well as content: excerpts are expected by position in the text, not by
    // score.
    EXPECT_EQ(excerpts(index), sentences_at(c.sentences, c.expected)) << c.label;
  }
}

TEST(BuildEvidenceIndex, ItemsHaveIdsSourceExcerptAndTokensInOrder) {
  // The middle line, twelve characters long, is too short to become an item, so the third line
  // gets E2.
  const std::string text =
      "Hankinnan kohde on tietojärjestelmän uudistus 2026.\n"
      "Liian lyhyt.\n"
      "Tarjoajan tulee nimetä projektipäällikkö, jolla on kokemusta.";
  Json index = build_evidence_index(assets({asset("", "   \n\t "), asset("", text, "/data/run/inputs/liite_1.pdf")}));
  // ASSERT and not EXPECT, because the lines below read items 0 and 1.
  ASSERT_EQ(index.size(), 2u);
  const Json& first = index[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // This order is not alphabetical, so it holds only while Json keeps keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source_file", "excerpt", "tokens"}));
  EXPECT_EQ(first["id"], "E1");  // the whitespace-only asset used no id
  EXPECT_EQ(first["source_file"], "liite_1.pdf");
  EXPECT_EQ(first["excerpt"], "Hankinnan kohde on tietojärjestelmän uudistus 2026.");
  // Tokens are lower-cased and sorted, with the digits first, and the two-letter word "on" is left
  // out.
  EXPECT_EQ(first["tokens"], Json({"2026", "hankinnan", "kohde", "tietojärjestelmän", "uudistus"}));
  EXPECT_EQ(index[1]["id"], "E2");
  EXPECT_EQ(index[1]["excerpt"], "Tarjoajan tulee nimetä projektipäällikkö, jolla on kokemusta.");
}

TEST(BuildEvidenceIndex, SourceFileFallsBackToPathThenSource) {
  struct Case {
    Json asset;
    // A name wins over the path. Without one, the last path component is used, even if a slash
    // follows it, so "/x/inputs/" gives "inputs".
    std::string expected;
  } cases[] = {
      {asset("hinnat.xlsx", plain_sentence(0), "/x/other.xlsx"), "hinnat.xlsx"},
      {asset("", plain_sentence(0), "/x/inputs/liite.docx"), "liite.docx"},
      {asset("", plain_sentence(0), "/x/inputs/"), "inputs"},
      {asset("", plain_sentence(0), ""), "source"},
  };
  for (const auto& c : cases) {
    Json index = build_evidence_index(assets({c.asset}));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["source_file"], c.expected);
  }
  // Here the keys are absent, not empty, and the fallback has to be the same.
  Json no_path = Json::object();
  no_path["extracted_text"] = plain_sentence(1);
  EXPECT_EQ(build_evidence_index(assets({no_path}))[0]["source_file"], "source");
}

TEST(BuildEvidenceIndex, ExcerptsAreCutAtFourHundredTwentyCharacters) {
  // Grows to 603 characters (7 + 149 * 4). Since ä, ö and å take two bytes each in UTF-8, a limit
  // counted in bytes would cut much earlier. Character 420 is an "ä", so trimming spaces at the
  // end cannot change the expected length.
  std::string long_sentence = "Kuvaus ";
  while (code_point_count(long_sentence) < 600) long_sentence += "äöå ";
  Json index = build_evidence_index(assets({asset("a.txt", long_sentence + ".\nLyhyt rivi.\nKolmetoista.")}));
  ASSERT_EQ(index.size(), 1u);
  const std::string excerpt = index[0]["excerpt"];
  EXPECT_EQ(code_point_count(excerpt), 420u);
  EXPECT_TRUE(is_valid_utf8(excerpt));
  EXPECT_EQ(excerpt, utf8_prefix(long_sentence, 420));
}

TEST(BuildEvidenceIndex, StopsAtOneHundredTwentyItemsWithContinuousIds) {
  // 100 plain sentences: six picks, topped up to the limit of 30 per asset.
  const std::string text = join_sentences(plain_sentences(100));
  Json list = Json::array();
  // Five assets with 30 items each would give 150, so the limit of 120 is reached after the fourth
  // and the fifth adds nothing.
  for (int i = 1; i <= 5; ++i) list.push_back(asset("liite_" + std::to_string(i) + ".txt", text));
  Json index = build_evidence_index(list);
  ASSERT_EQ(index.size(), 120u);
  for (std::size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(index[i]["id"], "E" + std::to_string(i + 1));
    // Item 119 belongs to asset 119 / 30 + 1 = 4.
    EXPECT_EQ(index[i]["source_file"], "liite_" + std::to_string(i / 30 + 1) + ".txt");
  }
}

TEST(BuildEvidenceIndex, NothingUsableGivesAnEmptyIndex) {
  EXPECT_TRUE(build_evidence_index(Json::array()).empty());
  EXPECT_TRUE(build_evidence_index(Json()).empty());
  // Lack of text and sentences that are too short both lead to an empty index, not to an error.
  EXPECT_TRUE(build_evidence_index(assets({asset("a.txt", ""), asset("b.txt", "Lyhyt. Rivi.")})).empty());
}

TEST(ExcerptWithCoverage, KeepsHeadMiddleAndTail) {
  // Distinct multi-byte characters so that every cut position shows.
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < 13000; ++i) cps.push_back(0x4E00 + static_cast<char32_t>(i % 5000));
  const std::string text = from_code_points(cps);
  const std::string separator = "\n\n...[katkelma]...\n\n";

  const std::string out = excerpt_with_coverage(text);
  // Each part is 12000 / 3 = 4000 characters. The middle starts at 13000 / 2 - 4000 / 2 = 4500 and
  // the tail at 9000, so 500 characters are missing at each separator.
  EXPECT_EQ(out, utf8_substr(text, 0, 4000) + separator + utf8_substr(text, 4500, 4000) + separator +
                     utf8_substr(text, 9000, 4000));

  // A text exactly as long as the default limit comes back unchanged, without separators.
  const std::string exact = utf8_prefix(text, 12000);
  EXPECT_EQ(excerpt_with_coverage(exact), exact);

  // part 3; the middle starts at 30 / 2 - 3 / 2 = 14.
  const std::string small = "abcdefghijklmnopqrstuvwxyzäöå!";
  // The limit applies to the kept text and not to the separators: nine characters plus two
  // separators of 20 make 49, more than the 30 of the input.
  EXPECT_EQ(excerpt_with_coverage(small, 10), "abc" + separator + "opq" + separator + "öå!");
  EXPECT_EQ(excerpt_with_coverage("", 10), "");
}

}  // namespace
}  // namespace tq
