// Batching, outline decisions, outline parsing and token limits of chunked generation.
#include "generation/chunked_generation.hpp"

#include "test_chunked_generation_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tq {
namespace {

using namespace chunked_test;

// Each Finnish threshold is tested from both sides: 899 and 900, 1199 and 1200, 1699 and 1700
// source words. More source words give more batches: 5, 6, 8, then 9. Chapter 7 stands before
// chapter 6 in the specs, and the expected batches keep that order.
TEST(ChunkedBatches, StandardSpecsByTheSourcesWordCount) {
  struct Case {
    const char* language;
    long long words;
    std::vector<Strings> batches;
  };
  const std::vector<Case> cases = {
      {"fi", 800, {{"1.", "2."}, {"2.1", "2.2"}, {"2.3", "2.4"}, {"3.", "4.", "5."}, {"7.", "6."}}},
      {"fi", 899, {{"1.", "2."}, {"2.1", "2.2"}, {"2.3", "2.4"}, {"3.", "4.", "5."}, {"7.", "6."}}},
      {"fi", 900, {{"1.", "2."}, {"2.1", "2.2"}, {"2.3"}, {"2.4", "3."}, {"4.", "5."}, {"7.", "6."}}},
      {"fi", 1199, {{"1.", "2."}, {"2.1", "2.2"}, {"2.3"}, {"2.4", "3."}, {"4.", "5."}, {"7.", "6."}}},
      {"fi", 1200, {{"1."}, {"2."}, {"2.1"}, {"2.2"}, {"2.3"}, {"2.4"}, {"3.", "4.", "5."}, {"7.", "6."}}},
      {"fi", 1699, {{"1."}, {"2."}, {"2.1"}, {"2.2"}, {"2.3"}, {"2.4"}, {"3.", "4.", "5."}, {"7.", "6."}}},
      {"fi", 1700, {{"1."}, {"2."}, {"2.1"}, {"2.2"}, {"2.3"}, {"2.4"}, {"3."}, {"4.", "5.", "7."}, {"6."}}},
      {"fi", 5000, {{"1."}, {"2."}, {"2.1"}, {"2.2"}, {"2.3"}, {"2.4"}, {"3."}, {"4.", "5.", "7."}, {"6."}}},
      // Batching goes by numbers and word minimums, so every language batches alike.
      {"en", 1700, {{"1."}, {"2."}, {"2.1"}, {"2.2"}, {"2.3"}, {"2.4"}, {"3."}, {"4.", "5.", "7."}, {"6."}}},
      {"sv", 1000, {{"1.", "2."}, {"2.1", "2.2"}, {"2.3"}, {"2.4", "3."}, {"4.", "5."}, {"7.", "6."}}},
  };
  for (const auto& language : {"fi", "en", "sv"}) {
    const DraftContext ctx = draft_context(fixture_assets(1), language);
    ASSERT_EQ(ctx.specs.size(), 11u);
    for (const auto& c : cases) {
      // c.language becomes a std::string so that the text is compared; two const char pointers
      // would be compared by address.
      if (std::string(c.language) != language) continue;
      // The total is replaced after the specs are built, so it reaches the batching alone and the
      // specs stay the same for every row of a language. with_total_words works on a copy and puts
      // the whole sum on the first asset.
      const Json batches = build_generation_batches(ctx.specs, with_total_words(ctx.assets, c.words));
      EXPECT_EQ(batch_numbers(batches), c.batches) << language << " " << c.words;
    }
  }
}

// Here the totals come from count_words on the fixture texts instead of being set by hand. The
// expected sizes agree with the table above: 5 batches below 900 words, 8 from 1200 and 9 from
// 1700. Editing a fixture so that a total crosses a threshold breaks this test.
TEST(ChunkedBatches, RealFixturesTotalTheirWordCounts) {
  // One fixture is below 900 words, two pass 1200, three pass 1700.
  const std::vector<std::size_t> batch_counts = {5, 8, 9};
  for (std::size_t count = 1; count <= 3; ++count) {
    const DraftContext ctx = draft_context(fixture_assets(count));
    EXPECT_EQ(build_generation_batches(ctx.specs, ctx.assets).size(), batch_counts[count - 1]) << count;
  }
}

// Specs are packed in order, and a batch closes when the next spec would take it over max_words or
// max_items. With a limit of 680, three weights of 200 make 600 and a fourth would make 800, so D
// opens the second batch.
TEST(ChunkedBatches, WeightedBatching) {
  const Json six =
      Json::array({spec("A", 200), spec("B", 200), spec("C", 200), spec("D", 200), spec("E", 200), spec("F", 200)});
  struct Case {
    const char* name;
    Json specs;
    long long max_words;
    long long max_items;
    std::vector<Strings> batches;
  };
  // A spec of 700 exceeds the limit of 600 by itself, yet it is kept in a batch of its own instead
  // of being dropped. Where 300 + 300 fills 600 exactly, the one-word C weighs 80 and no longer
  // fits. Of three light specs, two make 160 and the third would make 240.
  const std::vector<Case> cases = {
      {"three of 200 fit 680", six, 680, 3, {{"A", "B", "C"}, {"D", "E", "F"}}},
      {"two of 200 fit 600 by count", six, 600, 2, {{"A", "B"}, {"C", "D"}, {"E", "F"}}},
      {"a heavy spec stands alone",
       Json::array({spec("A", 100), spec("B", 700), spec("C", 100)}),
       600,
       3,
       {{"A"}, {"B"}, {"C"}}},
      {"exactly the limit still fits",
       Json::array({spec("A", 300), spec("B", 300), spec("C", 1)}),
       600,
       5,
       {{"A", "B"}, {"C"}}},
      {"light specs weigh 80", Json::array({spec("A", 40), spec("B", 40), spec("C", 0)}), 160, 5, {{"A", "B"}, {"C"}}},
      {"limits below 1 count as 1", Json::array({spec("A", 10), spec("B", 10)}), 0, -3, {{"A"}, {"B"}}},
      {"untitled and non-record specs are dropped",
       Json::array(
           {spec("A", 100), spec("  ", 100), Json("2.3 Menetelmät"), Json{{"minimum_words", 5}}, spec("B", 100)}),
       600,
       3,
       {{"A", "B"}}},
      {"nothing to batch", Json::array(), 600, 3, {}},
      {"not a list", Json{{"title", "A"}}, 600, 3, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_numbers(chunk_section_specs_by_weight(c.specs, c.max_words, c.max_items)), c.batches) << c.name;
  }
}

TEST(ChunkedBatches, FixedBatching) {
  // The blank title has to be dropped before counting. With size 2, C and D still share a batch,
  // whereas a counted blank would take the place beside C.
  const Json five = Json::array({spec("A", 1), spec("B", 1), spec(" ", 1), spec("C", 1), spec("D", 1), spec("E", 1)});
  struct Case {
    long long size;
    std::vector<Strings> batches;
  };
  // Size 0 counts as 1, so each spec stands alone; a size above the number of specs gives a single
  // batch.
  const std::vector<Case> cases = {
      {2, {{"A", "B"}, {"C", "D"}, {"E"}}},
      {3, {{"A", "B", "C"}, {"D", "E"}}},
      {0, {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}}},
      {9, {{"A", "B", "C", "D", "E"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(batch_numbers(chunk_section_specs(five, c.size)), c.batches) << c.size;
  // Without a size the default applies. Two batches from five titled specs mean that it is 3 or 4.
  EXPECT_EQ(chunk_section_specs(five).size(), 2u);
}

// The outline call is skipped for a batch that is one spec, chapter 1 or 2.4. For 2.4 the number
// decides, so the English title with stray spaces gives the same answer. Chapter 1 together with
// chapter 2 goes to the model, and so does an empty batch.
TEST(ChunkedOutline, WhenTheModelIsAsked) {
  struct Case {
    Json batch;
    bool model;
  };
  const std::vector<Case> cases = {
      {Json::array({spec("1. Tarjouksen yhteenveto", 220)}), false},
      {Json::array({spec("2.4 Työpakettien kokonaisuus", 280)}), false},
      {Json::array({spec(" 2.4   Work packages ", 280)}), false},
      {Json::array({spec("2.3 Menetelmät", 360)}), true},
      {Json::array({spec("2. Hankinnan kohde ja tavoitteet", 320)}), true},
      {Json::array({spec("1. Tarjouksen yhteenveto", 220), spec("2. Hankinnan kohde", 320)}), true},
      {Json::array(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_call_model_outline(c.batch), c.model) << c.batch.dump();
}

// Points come from required_points, else from focus, else from a fixed text. Blank points are
// removed before the limit of four applies: of the six entries one is empty, so Raportointi is the
// fourth kept and Kuudes falls off. The spec with a blank title gives no section.
TEST(ChunkedOutline, FallbackFromRequiredPointsOrFocus) {
  // spec() fills in focus and leaves the points empty by default, so focus must be erased to reach
  // the last fallback, "Toteutuksen kuvaus".
  Json no_focus = spec("3. Lopputulokset", 220);
  no_focus.erase("focus");
  const Json batch = Json::array({
      spec("2.3 Menetelmät", 360, 5,
           {"  Haastattelut   ja kysely ", "", "Työpajat", "Analyysi", "Raportointi", "Kuudes"}),
      spec("2.1 Tausta", 220, 3, {}),
      no_focus,
      spec("   ", 100, 2, {"ohitetaan"}),
  });
  const Json expected = Json::parse(R"([
    {"title": "2.3 Menetelmät", "key_points": ["Haastattelut ja kysely", "Työpajat", "Analyysi", "Raportointi"]},
    {"title": "2.1 Tausta", "key_points": ["Kuvaa 2.1 Tausta"]},
    {"title": "3. Lopputulokset", "key_points": ["Toteutuksen kuvaus"]}
  ])");
  EXPECT_EQ(fallback_outline_sections(batch), expected);
}

// Parsing takes two passes. The first looks up a line for each required title, in required order;
// the second goes through the reply in line order for titles still without points. A 2.4 line the
// second pass finds therefore ends up after 2.3, even if it came first in the reply.
TEST(ChunkedOutline, ParsesTitleLines) {
  struct Case {
    const char* name;
    std::string raw;
    Strings required;
    const char* expected;
  };
  const Strings two = {"2.3 Menetelmät", "2.4 Työpakettien kokonaisuus"};
  // With "T ||" before "T || late", the first pass settles on the empty line and the second picks
  // up the later one. Titles must match whole and in case once spacing is normalised. A title
  // without points is left out, so the result can be shorter than the required list.
  const std::vector<Case> cases = {
      {"one line per title", "2.3 Menetelmät || a ;; b ;; c\n2.4 Työpakettien kokonaisuus || d ;; e", two,
       R"([{"title": "2.3 Menetelmät", "key_points": ["a", "b", "c"]},
           {"title": "2.4 Työpakettien kokonaisuus", "key_points": ["d", "e"]}])"},
      {"required order, spacing normalised, CRLF and empty points",
       "\r\n  2.4   Työpakettien kokonaisuus ||  d ;;  ;; e  \r\n\r\n2.3 Menetelmät || a;;b",
       {" 2.3  Menetelmät ", "2.4 Työpakettien kokonaisuus"},
       R"([{"title": "2.3 Menetelmät", "key_points": ["a", "b"]},
           {"title": "2.4 Työpakettien kokonaisuus", "key_points": ["d", "e"]}])"},
      {"title straight against the bars: second pass",
       "2.3 Menetelmät|| a ;; b",
       {"2.3 Menetelmät"},
       R"([{"title": "2.3 Menetelmät", "key_points": ["a", "b"]}])"},
      {"first pass results first, second pass in line order", "2.4 Työpakettien kokonaisuus|| x\n2.3 Menetelmät || a",
       two,
       R"([{"title": "2.3 Menetelmät", "key_points": ["a"]},
           {"title": "2.4 Työpakettien kokonaisuus", "key_points": ["x"]}])"},
      {"at most five points",
       "T || 1 ;; 2 ;; 3 ;; 4 ;; 5 ;; 6",
       {"T"},
       R"([{"title": "T", "key_points": ["1", "2", "3", "4", "5"]}])"},
      {"only the first matching line counts in the first pass",
       "T ||\nT || late",
       {"T"},
       R"([{"title": "T", "key_points": ["late"]}])"},
      {"a bare title line gives no points", "T\nU || u", {"T", "U"}, R"([{"title": "U", "key_points": ["u"]}])"},
      {"titles that were not asked for are ignored",
       "X || x\nT || t",
       {"T"},
       R"([{"title": "T", "key_points": ["t"]}])"},
      {"a longer title is not the required one", "2.3 Menetelmät ja työkalut || x", {"2.3 Menetelmät"}, "[]"},
      {"case matters", "2.3 menetelmät || x", {"2.3 Menetelmät"}, "[]"},
      {"prose", "Tässä on luonnos.\nEi rivejä.", {"T"}, "[]"},
      {"empty reply", "  \n\n ", {"T"}, "[]"},
      {"a line holding only bars", "|| a ;; b", {"T"}, "[]"},
      {"line separator U+2028",
       "T || a\u2028U || b",
       {"T", "U"},
       R"([{"title": "T", "key_points": ["a"]}, {"title": "U", "key_points": ["b"]}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outline_text(c.raw, c.required), Json::parse(c.expected)) << c.name;
  }
  // Null and empty entries in the required list are passed over without yielding a section or
  // stopping the search for T.
  EXPECT_EQ(parse_outline_text("T || a", Json::array({"T", nullptr, ""})),
            Json::parse(R"([{"title": "T", "key_points": ["a"]}])"));
}

// The values follow 260 tokens a spec, held between 450 and 1200. Three specs give 780; one would
// give 260 and is raised to 450, five would give 1300 and are cut to 1200.
TEST(ChunkedTokens, OutlineLimit) {
  const std::vector<int> expected = {450, 450, 520, 780, 1040, 1200, 1200};
  for (std::size_t n = 0; n < expected.size(); ++n) {
    Json batch = Json::array();
    for (std::size_t i = 0; i < n; ++i) batch.push_back(spec("S" + std::to_string(i), 100));
    EXPECT_EQ(estimate_outline_max_tokens(batch), expected[n]) << n;
  }
  // A null batch counts as an empty one and gets the floor.
  EXPECT_EQ(estimate_outline_max_tokens(Json()), 450);
}

TEST(ChunkedTokens, DraftingLimit) {
  // Erasing the key tells a missing minimum from a stated 0. Each such spec adds 120 x 2.15 + 150
  // = 408, so four would give 1632 and vanish under the floor of 1800; the table uses eight.
  Json no_words = spec("4. Aikataulu", 0);
  no_words.erase("minimum_words");
  struct Case {
    const char* name;
    Json specs;
    int expected;
  };
  // The estimate is words x 2.15, plus 150 a spec, plus title bonuses, held between 1800 and 4200.
  // One spec of 210 words comes to about 601 and is raised to the floor. Three of 900 come to 5805
  // + 450 = 6255 and are cut to the ceiling.
  const std::vector<Case> cases = {
      {"small batches get the floor", Json::array({spec("4. Aikataulu", 210)}), 1800},
      // 860 x 2.15 = 1849, + 3 x 150, + 220 for the methods title.
      {"methods bonus",
       Json::array({spec("2.3 Menetelmät", 360), spec("2.4 Työpaketit", 280), spec("3. Tuotokset", 220)}), 2519},
      // 1000 x 2.15 = 2150, + 2 x 150, + 180 for the opening title.
      {"opening bonus by number", Json::array({spec("1. Summary", 500), spec("2. Scope", 500)}), 2630},
      {"summary bonus by the Finnish stem", Json::array({spec("Yhteenveto", 500), spec("X", 500)}), 2630},
      {"English methods earn nothing", Json::array({spec("2.3 Methods", 500), spec("X", 500)}), 2450},
      {"both bonuses", Json::array({spec("1. Yhteenveto ja menetelmät", 1000)}), 2150 + 150 + 220 + 180},
      {"a missing minimum counts 120",
       Json::array({no_words, no_words, no_words, no_words, no_words, no_words, no_words, no_words}), 2064 + 1200},
      {"ceiling", Json::array({spec("A", 900), spec("B", 900), spec("C", 900)}), 4200},
      {"nothing", Json::array(), 1800},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_chunk_max_tokens(c.specs), c.expected) << c.name;

  // The standard batches stay within the limits the retry loop is built for.
  const DraftContext ctx = draft_context(fixture_assets(3));
  for (const Json& batch : build_generation_batches(ctx.specs, ctx.assets)) {
    const int tokens = estimate_chunk_max_tokens(batch);
    EXPECT_GE(tokens, 1800);
    EXPECT_LE(tokens, 4200);
  }
}

}  // namespace
}  // namespace tq
