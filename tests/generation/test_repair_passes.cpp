// Missing, thin and severe sections, their priority, and merging returned sections.
#include "generation/repair_passes.hpp"

#include "planning/offer_plan.hpp"
#include "structure/section_specs.hpp"
#include "test_chunked_generation_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tq {
namespace {

using namespace chunked_test;

// A section of exactly `words` words (title included) in `paragraphs` paragraphs, the
// first opening with `lead`.
Json section_of(const std::string& title, long long words, long long paragraphs, const std::string& lead = "") {
  // Title and lead are deducted first, so the filler only makes up the rest. The casts keep the
  // subtraction signed: if title and lead already exceed `words`, the result is negative and no
  // filler is added, and the section is then longer than asked.
  long long left = words - static_cast<long long>(count_words(title)) - static_cast<long long>(count_words(lead));
  Json texts = Json::array();
  for (long long p = 0; p < paragraphs; ++p) {
    // Dividing by the paragraphs still to come leaves the rounding remainder to the later ones,
    // and the last takes whatever is left. Ten filler words in four paragraphs become 2, 2, 3 and
    // 3.
    const long long share = left / (paragraphs - p);
    std::string text = p == 0 ? lead : "";
    for (long long i = 0; i < share; ++i) text += (text.empty() ? "" : " ") + std::string("sana");
    left -= share;
    texts.push_back(text);
  }
  return Json{{"title", title}, {"paragraphs", texts}};
}

// Entries are taken over as they are, so tests can also pass things that are not sections. An
// empty vector gives an empty list, not null.
Json payload_of(const std::vector<Json>& sections) {
  Json payload = Json{{"title", "Tarjous"}, {"summary", ""}, {"sections", Json::array()}};
  for (const Json& section : sections) payload["sections"].push_back(section);
  return payload;
}

const Strings METHOD_POINTS = {"aineistoanalyysi haastattelut", "kyselytutkimus vertailuanalyysi"};
// Contains both words of the first method point and none of the second, so one point of two is
// covered: 0.5.
const std::string HALF_COVERED = "aineistoanalyysi haastattelut";

TEST(RepairMeasures, FixturesMeanWhatTheyClaim) {
  // The same section and spec as in the "one paragraph short" methods case of the next test. If
  // the helper's word count or the coverage drifted, that case would no longer test what its name
  // says, and this test shows it first.
  const Json methods = section_of("2.3 Menetelmät", 330, 4, HALF_COVERED);
  EXPECT_EQ(section_word_count(methods), 330u);
  std::string joined;
  // The line break keeps the last word of one paragraph apart from the first word of the next.
  for (const Json& p : methods["paragraphs"]) joined += p.get<std::string>() + "\n";
  EXPECT_DOUBLE_EQ(required_point_coverage_ratio(joined, spec("2.3 Menetelmät", 360, 5, METHOD_POINTS)), 0.5);
}

TEST(RepairMeasures, ThinAndSevereSections) {
  Json defaults = spec("3. Tuotokset", 0, 0);
  // With the word minimum removed and 0 passed for the paragraphs, the "defaults" cases expect 80
  // words and 2 paragraphs to apply instead. 68 words are then just enough, as 0.85 x 80 = 68.
  defaults.erase("minimum_words");
  // Each case measures one spec against one payload. In this table a severe section is also a thin
  // one, so `severe` without `thin` does not occur.
  struct Case {
    const char* name;
    Json spec;
    Json payload;
    bool thin;
    bool severe;
  };
  const Json methods_spec = spec("2.3 Menetelmät", 360, 5, METHOD_POINTS);
  // The cases using this spec supply 200 words in 2 paragraphs against minimums of 100 and 2,
  // which leaves coverage as the only thing that can make them thin.
  const Json scope_spec = spec("2. Hankinnan kohde ja tavoitteet", 100, 2, METHOD_POINTS);
  // The word cases sit on both sides of each edge: 0.85 x 360 = 306 separates enough from thin,
  // and 250 against 251 separates severe from merely thin. They have the full four paragraphs, so
  // length alone decides.
  const Json outputs = spec("3. Lopputulokset", 360, 4);
  // Most cases change one thing at a time. In the blank paragraph case the list has four entries
  // but only two with text, two short of the minimum and therefore severe; if blanks counted, the
  // section would pass. Where a title occurs twice, the good section comes first, so the expected
  // result can come only from the later, short one.
  const std::vector<Case> cases = {
      {"missing", outputs, payload_of({section_of("4. Aikataulu", 400, 4)}), true, true},
      {"methods: one paragraph short, words and coverage above the severe marks", methods_spec,
       payload_of({section_of("2.3 Menetelmät", 330, 4, HALF_COVERED)}), true, false},
      {"306 of 360 words is enough", outputs, payload_of({section_of("3. Lopputulokset", 306, 4)}), false, false},
      {"305 of 360 words is thin", outputs, payload_of({section_of("3. Lopputulokset", 305, 4)}), true, false},
      {"251 words is not severe", outputs, payload_of({section_of("3. Lopputulokset", 251, 4)}), true, false},
      {"250 words is severe", outputs, payload_of({section_of("3. Lopputulokset", 250, 4)}), true, true},
      {"one paragraph short", outputs, payload_of({section_of("3. Lopputulokset", 400, 3)}), true, false},
      {"two paragraphs short", outputs, payload_of({section_of("3. Lopputulokset", 400, 2)}), true, true},
      {"one paragraph against a minimum of one", spec("3. Lopputulokset", 100, 1),
       payload_of({section_of("3. Lopputulokset", 100, 1)}), false, false},
      {"defaults of 80 words and 2 paragraphs: 68 words suffice", defaults,
       payload_of({section_of("3. Tuotokset", 68, 2)}), false, false},
      {"defaults: 67 words are thin", defaults, payload_of({section_of("3. Tuotokset", 67, 2)}), true, false},
      {"defaults: one paragraph is thin, not severe", defaults, payload_of({section_of("3. Tuotokset", 100, 1)}), true,
       false},
      {"critical title below 0.55 coverage", scope_spec,
       payload_of({section_of("2. Hankinnan kohde ja tavoitteet", 200, 2, HALF_COVERED)}), true, false},
      {"critical title without coverage is severe", scope_spec,
       payload_of({section_of("2. Hankinnan kohde ja tavoitteet", 200, 2)}), true, true},
      {"the same coverage on a non-critical title does not count", spec("2.5 Muu", 100, 2, METHOD_POINTS),
       payload_of({section_of("2.5 Muu", 200, 2)}), false, false},
      {"blank paragraphs do not count", outputs,
       payload_of({Json{{"title", "3. Lopputulokset"},
                        {"paragraphs", Json::array({section_of("x", 401, 1)["paragraphs"][0], "  ", "", "x y"})}}}),
       true, true},
      {"titles match whitespace-normalised", outputs, payload_of({section_of("  3.   Lopputulokset ", 400, 4)}), false,
       false},
      {"titles match case-sensitively", outputs, payload_of({section_of("3. lopputulokset", 400, 4)}), true, true},
      {"the later of two sections with a title is measured", outputs,
       payload_of({section_of("3. Lopputulokset", 400, 4), section_of("3. Lopputulokset", 100, 4)}), true, true},
      {"a payload without sections", outputs, Json{{"sections", "ei lista"}}, true, true},
  };
  for (const auto& c : cases) {
    const Json specs = Json::array({c.spec});
    // With a single spec in the list, a size of one means that the spec was reported and zero that
    // it was not.
    EXPECT_EQ(thin_section_specs(c.payload, specs).size() == 1, c.thin) << c.name;
    EXPECT_EQ(severe_thin_section_specs(c.payload, specs).size() == 1, c.severe) << c.name;
  }
}

TEST(RepairMeasures, MissingSpecsInSpecOrder) {
  // The text entry and the blank title must be skipped without being reported as missing. "3.  C"
  // has two spaces here and one in the payload, so it is found only if whitespace is normalised.
  const Json specs = Json::array(
      {spec("1. A", 100), "ei spec", spec("  ", 100), spec("2. B", 100), spec("3.  C", 100), spec("4. D", 100)});
  const Json payload = payload_of({section_of("2. B", 10, 1), Json("ei osio"), section_of("3. C", 10, 1),
                                   Json{{"title", "4. D"}, {"paragraphs", Json::array()}}});
  // An empty section still answers its spec: only titles are compared.
  EXPECT_EQ(spec_titles(missing_section_specs(payload, specs)), (Strings{"1. A"}));
  // With no payload at all, each spec that has a title is missing. Titles come back spelled as in
  // the spec, so "3.  C" keeps both its spaces.
  EXPECT_EQ(spec_titles(missing_section_specs(Json(), specs)), (Strings{"1. A", "2. B", "3.  C", "4. D"}));
  EXPECT_TRUE(missing_section_specs(payload, Json("x")).empty());
}

TEST(RepairMeasures, StandardSpecsAgainstAnEmptyAndAFullDraft) {
  const DraftContext ctx = draft_context(fixture_assets(1));
  // Comparing with the whole list checks that the specs are returned unchanged and in their order,
  // not just that their number is right.
  EXPECT_EQ(thin_section_specs(Json::object(), ctx.specs), ctx.specs);
  EXPECT_EQ(severe_thin_section_specs(Json::object(), ctx.specs), ctx.specs);
  Json full = payload_of({});
  for (const Json& s : ctx.specs) {
    // The required points become the lead of the first paragraph, so coverage is met together with
    // the word and paragraph minimums. A section lacking these points could still be reported
    // however long it was.
    std::string points;
    for (const Json& point : s["required_points"]) points += point.get<std::string>() + ". ";
    full["sections"].push_back(section_of(s["title"], s["minimum_words"].get<long long>() + 40,
                                          s["minimum_paragraphs"].get<long long>(), points));
  }
  EXPECT_TRUE(missing_section_specs(full, ctx.specs).empty());
  EXPECT_TRUE(thin_section_specs(full, ctx.specs).empty())
      << dump_line(spec_titles(thin_section_specs(full, ctx.specs)));
  // The limit is an upper bound: with nothing thin, the list is not filled up to four.
  EXPECT_TRUE(prioritized_thin_section_specs(full, ctx.specs, 4).empty());
}

TEST(RepairPriority, ScoresOrderTheThinSpecs) {
  // The first three points are fully contained in the lead below, "Kolmas kohta" in lower case.
  // The last three share only the word "kohta" with it, one token of two, which is not enough to
  // cover them. That gives 3 / 6 = 0.5.
  const Strings six_points = {"aineistoanalyysi haastattelut",
                              "kyselytutkimus vertailuanalyysi",
                              "Kolmas kohta",
                              "Neljäs kohta",
                              "Viides kohta",
                              "Kuudes kohta"};
  // "9. Puuttuva" stands before "8. Toinen puuttuva" on purpose for the tie: both score 380, and
  // list position must decide, whereas sorting by title would turn them round.
  const Json specs = Json::array({
      spec("2.1 Tausta", 220, 3),                  // 10 words short: 10
      spec("9. Puuttuva", 220, 4),                 // missing: 220 + 40 x 4 = 380
      spec("2.3 Menetelmät", 360, 5, six_points),  // 60 + 180 + 57 + 60 + 100 = 457
      spec("4. Aikataulu", 210, 4),                // 10 short, main section: 10 + 120 = 130
      spec("5. Henkilöstö", 190, 4),               // no deficit: left out
      spec("8. Toinen puuttuva", 220, 4),          // 380 again, after the first
  });
  // Coverage 0.5 of the six points needs three of them covered (two tokens each).
  const std::string lead = "aineistoanalyysi haastattelut kyselytutkimus vertailuanalyysi kolmas kohta";
  // Word counts are set against the minimums above: 210 of 220, 300 of 360, 200 of 210 and 190 of
  // 190. The 10 words missing from "2.1 Tausta" are enough to list it here, although 210 is well
  // above the 85 % mark of 187 words used for thin sections.
  const Json payload = payload_of({section_of("2.1 Tausta", 210, 3), section_of("2.3 Menetelmät", 300, 3, lead),
                                   section_of("4. Aikataulu", 200, 4), section_of("5. Henkilöstö", 190, 4)});
  struct Case {
    long long limit;
    Strings titles;
  };
  // A limit above the five candidates returns all five, a smaller one cuts from the low-scoring
  // end, and 0 still returns the best one.
  const std::vector<Case> cases = {
      {5, {"2.3 Menetelmät", "9. Puuttuva", "8. Toinen puuttuva", "4. Aikataulu", "2.1 Tausta"}},
      {9, {"2.3 Menetelmät", "9. Puuttuva", "8. Toinen puuttuva", "4. Aikataulu", "2.1 Tausta"}},
      {4, {"2.3 Menetelmät", "9. Puuttuva", "8. Toinen puuttuva", "4. Aikataulu"}},
      {2, {"2.3 Menetelmät", "9. Puuttuva"}},
      {0, {"2.3 Menetelmät"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spec_titles(prioritized_thin_section_specs(payload, specs, c.limit)), c.titles) << c.limit;
  }
  // Called without a limit, so the default must leave room for at least these five.
  EXPECT_EQ(prioritized_thin_section_specs(payload, specs).size(), 5u);

  // The methods section scores 457: a missing rival worth 456 or 457 (a tie keeps spec
  // order) comes after it, one worth 458 before.
  struct Rival {
    long long words;
    // The title expected when the limit of 1 leaves only the winner.
    const char* first;
  };
  for (const Rival& r : {Rival{296, "2.3 Menetelmät"}, Rival{297, "2.3 Menetelmät"}, Rival{298, "X"}}) {
    // A missing spec X scores words + 160; 297 + 160 = 457 ties and keeps spec order.
    const Json two = Json::array({spec("2.3 Menetelmät", 360, 5, six_points), spec("X", r.words, 4)});
    // The payload from above is reused and has no section "X", so X counts as missing. At 298
    // words it scores 298 + 160 = 458 and overtakes the methods section, although it stands second
    // in the list.
    EXPECT_EQ(spec_titles(prioritized_thin_section_specs(payload, two, 1)), (Strings{r.first})) << r.words;
  }
}

TEST(RepairMerge, ReplacesInPlaceAndAppendsNewTitles) {
  // The text entry between the sections must survive a merge at its place, and the keys on either
  // side of "sections" show that the rest of the record is carried over.
  const Json base = Json{{"title", "T"},
                         {"sections", Json::array({Json{{"title", "1. A"}, {"paragraphs", {"a"}}},
                                                   Json{{"title", "2.3 Menetelmät"}, {"paragraphs", {"vanha"}}},
                                                   Json("ei osio"), Json{{"title", "4. D"}, {"paragraphs", {"d"}}}})},
                         {"summary", "S"}};
  struct Case {
    const char* name;
    Json updates;
    const char* expected_sections;
  };
  // In the repeated titles case "9. Z" and "9.  Z" count as one title. The result takes text and
  // spelling from the later update but the position of the earlier one, so it precedes "5. E". "1.
  // A" is already in the base and stays first, ending with "a2" from the last of its two updates.
  const std::vector<Case> cases = {
      {"a title with extra spaces replaces in place, as returned",
       Json::array({Json{{"title", "  2.3   Menetelmät "}, {"paragraphs", {"uusi"}}, {"extra", 1}}}),
       R"([{"title": "1. A", "paragraphs": ["a"]}, {"title": "  2.3   Menetelmät ", "paragraphs": ["uusi"], "extra": 1},
           "ei osio", {"title": "4. D", "paragraphs": ["d"]}])"},
      {"new titles are appended in update order",
       Json::array({Json{{"title", "9. Z"}, {"paragraphs", {"z"}}}, Json{{"title", "5. E"}, {"paragraphs", {"e"}}}}),
       R"([{"title": "1. A", "paragraphs": ["a"]}, {"title": "2.3 Menetelmät", "paragraphs": ["vanha"]}, "ei osio",
           {"title": "4. D", "paragraphs": ["d"]}, {"title": "9. Z", "paragraphs": ["z"]},
           {"title": "5. E", "paragraphs": ["e"]}])"},
      {"the last of repeated titles wins, where the title first appeared",
       Json::array({Json{{"title", "9. Z"}, {"paragraphs", {"z1"}}}, Json{{"title", "5. E"}, {"paragraphs", {"e"}}},
                    Json{{"title", "9.  Z"}, {"paragraphs", {"z2"}}}, Json{{"title", "1. A"}, {"paragraphs", {"a1"}}},
                    Json{{"title", "1. A"}, {"paragraphs", {"a2"}}}}),
       R"([{"title": "1. A", "paragraphs": ["a2"]}, {"title": "2.3 Menetelmät", "paragraphs": ["vanha"]}, "ei osio",
           {"title": "4. D", "paragraphs": ["d"]}, {"title": "9.  Z", "paragraphs": ["z2"]},
           {"title": "5. E", "paragraphs": ["e"]}])"},
      {"updates that are not records or have no title are ignored",
       Json::array({Json("4. D"), Json{{"title", "  "}, {"paragraphs", {"x"}}}, Json{{"paragraphs", {"y"}}}, 7}),
       R"([{"title": "1. A", "paragraphs": ["a"]}, {"title": "2.3 Menetelmät", "paragraphs": ["vanha"]}, "ei osio",
           {"title": "4. D", "paragraphs": ["d"]}])"},
      {"no list of updates", Json{{"title", "1. A"}},
       R"([{"title": "1. A", "paragraphs": ["a"]}, {"title": "2.3 Menetelmät", "paragraphs": ["vanha"]}, "ei osio",
           {"title": "4. D", "paragraphs": ["d"]}])"},
  };
  for (const auto& c : cases) {
    const Json merged = merge_payload_sections(base, c.updates);
    // The whole list is compared, so order, untouched neighbours and extra fields such as "extra"
    // are checked along with the replaced text.
    EXPECT_EQ(merged["sections"], Json::parse(c.expected_sections)) << c.name;
    EXPECT_EQ(merged["title"], "T") << c.name;
    EXPECT_EQ(merged["summary"], "S") << c.name;
  }
  EXPECT_EQ(base["sections"][1]["paragraphs"][0], "vanha") << "the base is not changed";

  // A base without sections, or no record at all, takes the updates.
  const Json updates = Json::array({Json{{"title", "1. A"}, {"paragraphs", {"a"}}}});
  // Comparing the full list also rules out that the old value 3 lingers as an entry beside the
  // updates.
  EXPECT_EQ(merge_payload_sections(Json{{"sections", 3}}, updates)["sections"], updates);
  EXPECT_EQ(merge_payload_sections(Json(), updates)["sections"], updates);
}

}  // namespace
}  // namespace tq
