/*
 * Checks how source text, evidence, a procurement brief and an offer plan are cut down to what one
 * chunk of offer sections needs, and which writing hints that chunk gets. A chunk is a JSON array
 * of section specs, whose titles, focus texts and required points steer the choice. Most tests
 * pass small hand-made chunks to a single function and compare exact results, with null and
 * wrongly typed input among the cases. The last test builds brief, plan and specs in that order
 * from request texts on disk, and checks limits instead of wording.
 */
#include "structure/chunk_context.hpp"

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "ingest/evidence.hpp"
#include "planning/offer_plan.hpp"
#include "structure/section_specs.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// With focus and points left at their defaults, the title is the sole source of keywords, which
// lets a test steer selection by title alone. The two minimum values are fixed because no
// expectation here depends on them.
Json spec(const std::string& title, const std::string& focus = "", const Strings& points = {}) {
  return Json{{"title", title},
              {"focus", focus},
              {"minimum_words", 200},
              {"minimum_paragraphs", 4},
              {"required_points", points}};
}

// Starting from Json::array() matters for an empty title list: the result is then an empty array
// and not null.
Json chunk_of(const Strings& titles) {
  Json chunk = Json::array();
  for (const std::string& title : titles) chunk.push_back(spec(title));
  return chunk;
}

// get<std::string>() throws on an element that is not a string, so a wrongly typed list fails the
// calling test instead of being converted.
Strings strings_of(const Json& list) {
  Strings out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

std::string repeat(const std::string& unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Limits are counted in code points, not bytes. "ä" takes two bytes in UTF-8, so size() would
// overstate the length of the Finnish texts.
std::size_t chars(const std::string& text) { return code_point_count(text); }

// Binary mode keeps the line endings as stored. A file that cannot be opened gives an empty string
// and no error, so the caller has to check for that.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The expected set shows what is dropped: the numbers "2.3" and "4", the short word "ja", and the
// array element that is no spec. Words are lower-cased, and both specs add to the same set.
TEST(ChunkKeywords, UnionOfTitleFocusAndPoints) {
  Json chunk = Json::array(
      {spec("2.3 Menetelmät", "Kuvaa haastattelut", {"Kysely kunnille", "ja"}), "not a spec", spec("4. Aikataulu")});
  EXPECT_THAT(section_specs_keyword_set(chunk),
              UnorderedElementsAre("menetelmät", "kuvaa", "haastattelut", "kysely", "kunnille", "aikataulu"));
  // Three ways to have no keywords: no specs, a string where the array should be, and a spec whose
  // fields are all empty. The excerpt and evidence functions need a fallback for this.
  EXPECT_TRUE(section_specs_keyword_set(Json::array()).empty());
  EXPECT_TRUE(section_specs_keyword_set(Json("2.3 Menetelmät")).empty());
  EXPECT_TRUE(section_specs_keyword_set(Json::array({spec("", "", {""})})).empty());
}

TEST(FocusedSourceExcerpt, EmptyTextOrKeywordsFallBack) {
  // 400 sentences of 29 characters make 11600, far above the limit of 3000, so the coverage
  // excerpt has to leave text out and the comparisons below are not met by returning the input.
  const std::string text = repeat("Lause ilman osumia on tässä. ", 400);
  EXPECT_EQ(focused_source_excerpt("", chunk_of({"2.3 Menetelmät"}), 4000), "");
  // Text made of white space alone counts as empty, even though the chunk has a keyword.
  EXPECT_EQ(focused_source_excerpt(" \n\t ", chunk_of({"2.3 Menetelmät"}), 4000), "");
  // No keywords: the coverage excerpt of the whole text.
  EXPECT_EQ(focused_source_excerpt(text, Json::array({spec("", "", {})}), 3000), excerpt_with_coverage(text, 3000));
  // Keywords but no sentence shares one.
  EXPECT_EQ(focused_source_excerpt(text, chunk_of({"2.3 Menetelmät"}), 3000), excerpt_with_coverage(text, 3000));
  // Short text, nothing matches: the text itself.
  EXPECT_EQ(focused_source_excerpt("Pelkkä lause.", chunk_of({"4. Aikataulu"}), 3000), "Pelkkä lause.");
}

// Sentences are ranked by how many chunk keywords they contain and joined with line feeds. The
// limits in the table are chosen so that the expected text reaches 45 % of the limit, since below
// that share the result would be topped up with general coverage.
TEST(FocusedSourceExcerpt, BestSentencesFirstWithinTheLimit) {
  // The keywords are "menetelmät", "haastattelut", "kyselyt" and "analyysi", so a sentence can
  // score from 0 to 4.
  Json chunk = Json::array({spec("2.3 Menetelmät", "", {"haastattelut kyselyt analyysi"})});
  struct Case {
    const char* name;
    std::string text;
    long long max_chars;
    std::string expected;
  };
  // 200 characters without a keyword. They push each text past its limit and must not show up in
  // the result.
  const std::string filler = repeat("Täytettä on paljon. ", 10);
  // In the first case the sentences score 1, 3 and 1: the middle one leads and the two ties keep
  // their text order, 85 characters in all against a limit of 140. In the last case the long
  // sentence scores 3 and is tried first, but it has over 210 characters against a limit of 56, so
  // the 26-character sentence scoring 1 is taken.
  const Case cases[] = {
      {"by score, ties in text order",
       "Haastattelut tehdään. Menetelmät ovat haastattelut ja kyselyt. Analyysi tehdään myös. " + filler, 140,
       "Menetelmät ovat haastattelut ja kyselyt.\nHaastattelut tehdään.\nAnalyysi tehdään myös."},
      {"letter case duplicates taken once",
       "Haastattelut ja kyselyt. HAASTATTELUT JA KYSELYT. Analyysi on tärkeä. " + filler, 70,
       "Haastattelut ja kyselyt.\nAnalyysi on tärkeä."},
      {"an overlong sentence is skipped, a shorter one still fits",
       "Haastattelut ja kyselyt ja analyysi " + repeat("pitkää ", 30) + "tekstiä. Haastattelut ovat lyhyitä. " + filler,
       56, "Haastattelut ovat lyhyitä."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = focused_source_excerpt(c.text, chunk, c.max_chars);
    // Short enough that the 45 % top-up does not apply.
    ASSERT_GE(static_cast<long long>(chars(c.expected)), static_cast<long long>(c.max_chars * 0.45));
    EXPECT_EQ(got, c.expected);
    // The limit covers the line feeds between the sentences as well, since the whole joined string
    // is measured.
    EXPECT_LE(static_cast<long long>(chars(got)), c.max_chars);
  }
}

TEST(FocusedSourceExcerpt, StopsAtThreeQuartersOfTheLimit) {
  Json chunk = chunk_of({"4. Aikataulu"});
  // Sentences of 12 characters, 13 with the line feed: after six the running
  // length is 77, past 75 % of 100, although a seventh (90) would still fit.
  std::string text;
  // The ten sentences share the one keyword and so tie, which leaves text order to decide which
  // six are taken.
  for (int i = 0; i < 10; ++i) text += "Aikataulu " + std::to_string(i) + ". ";
  // 77 characters is also above 45 % of 100, so no coverage text follows the sixth sentence.
  EXPECT_EQ(focused_source_excerpt(text, chunk, 100),
            "Aikataulu 0.\nAikataulu 1.\nAikataulu 2.\nAikataulu 3.\nAikataulu 4.\nAikataulu 5.");
}

// When the matching sentences fill too little of the limit, they are put in front of a coverage
// excerpt of the whole text. Here they give about 1000 characters where 45 % of 4200 is 1890.
TEST(FocusedSourceExcerpt, FewMatchesAreToppedUpWithCoverage) {
  Json chunk = chunk_of({"4. Aikataulu"});
  // Ten matching sentences of 100 characters: 1000 characters, below 45 % of 4200.
  Strings sentences;
  for (int i = 0; i < 10; ++i) {
    std::string s = "Aikataulu " + std::to_string(i) + " " + repeat("x", 80) + " loppuu.";
    // 10 characters for "Aikataulu " with its space, 1 digit, 1 space, 80 times "x" and 8 for "
    // loppuu." make 100. The assertion guards the arithmetic this test is built on.
    ASSERT_EQ(chars(s), 100u);
    sentences.push_back(s);
  }
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "Muuta tekstiä rivillä " + std::to_string(i) + " ilman osumaa ja sitä riittää.\n";
    // i is a multiple of 20 ten times, from 0 to 180, so i / 20 runs from 0 to 9 and places each
    // matching sentence once, spread over the text.
    if (i % 20 == 0) text += sentences[static_cast<std::size_t>(i / 20)] + "\n";
  }
  std::string focused;
  for (const std::string& s : sentences) focused += (focused.empty() ? "" : " ") + s;
  // The expected value is composed from the public text helpers, so a change in how they shorten
  // text moves both sides together. What stays fixed is the order: matches first, coverage after
  // them, then one cut to the limit.
  std::string expected = safe_excerpt(focused + " " + excerpt_with_coverage(text, 4200), 4200);
  std::string got = focused_source_excerpt(text, chunk, 4200);
  EXPECT_EQ(got, expected);
  // The source is longer than 4200 characters, so the topped-up result uses the limit in full.
  EXPECT_EQ(chars(got), 4200u);
  // Unlike the plain sentence selection, which joins with line feeds, the topped-up result is a
  // single line, even though the source text has one sentence per line.
  EXPECT_EQ(got.find('\n'), std::string::npos);
}

// Limits too small for a sentence, zero and negative ones must be survived without an exception.
// What comes back is left open here.
TEST(FocusedSourceExcerpt, DegenerateLimitsDoNotThrow) {
  Json chunk = chunk_of({"4. Aikataulu"});
  for (long long limit : {-5LL, 0LL, 1LL, 3LL}) {
    SCOPED_TRACE(limit);
    std::string got;
    ASSERT_NO_THROW(got = focused_source_excerpt("Aikataulu on tiukka. Toinen lause.", chunk, limit));
  }
}

// Builds an item shaped like those of the evidence index, with tokens taken from the excerpt
// passed in. Changing the excerpt afterwards does not update them.
Json evidence_item(int number, const std::string& excerpt) {
  Json tokens = Json::array();
  for (const std::string& token : normalize_tokens(excerpt)) tokens.push_back(token);
  return Json{{"id", "E" + std::to_string(number)}, {"source_file", "a.txt"}, {"excerpt", excerpt}, {"tokens", tokens}};
}

// Iterating over null or an empty array gives no ids, which the cases without an index rely on.
// Items must have a string "id".
Strings ids_of(const Json& items) {
  Strings ids;
  for (const Json& item : items) ids.push_back(item["id"].get<std::string>());
  return ids;
}

TEST(SelectRelevantEvidence, MatchesFirstThenIndexOrder) {
  Json index = Json::array();
  // These items share no keyword with the chunk. Further down the excerpts of five are replaced
  // while their stored tokens stay as they were, so the expected ranking holds only if matching
  // reads the excerpt and not the tokens.
  for (int i = 1; i <= 40; ++i) index.push_back(evidence_item(i, "Muu lause numero " + std::to_string(i)));
  // Five matching items, E31 the best.
  index[9]["excerpt"] = "Aikataulu mainitaan";                     // E10: 1
  index[19]["excerpt"] = "Aikataulu ja menetelmät";                // E20: 2
  index[24]["excerpt"] = "Menetelmät";                             // E25: 1
  index[30]["excerpt"] = "Aikataulu, menetelmät ja haastattelut";  // E31: 3
  index[34]["excerpt"] = "Haastattelut";                           // E35: 1
  // The three keywords "menetelmät", "haastattelut" and "aikataulu" are spread over two specs, so
  // E31 reaches its score of 3 only when the specs are taken together.
  Json chunk = Json::array({spec("2.3 Menetelmät", "", {"haastattelut"}), spec("4. Aikataulu")});

  Json got = select_relevant_evidence_items(index, chunk, 24);
  Strings ids = ids_of(got);
  ASSERT_EQ(ids.size(), 24u);
  // E10, E25 and E35 tie with score 1 and keep their index order behind E31 with 3 and E20 with 2.
  EXPECT_THAT(Strings(ids.begin(), ids.begin() + 5), ElementsAre("E31", "E20", "E10", "E25", "E35"));
  Strings rest(ids.begin() + 5, ids.end());
  Strings expected_rest;
  // Five of the 24 places are taken by matches. The other 19 go to the earliest items not already
  // chosen, which are E1 to E21 without E10 and E20.
  for (int i = 1; expected_rest.size() < 19; ++i) {
    if (i == 10 || i == 20 || i == 25 || i == 31 || i == 35) continue;
    expected_rest.push_back("E" + std::to_string(i));
  }
  EXPECT_EQ(rest, expected_rest);
  // The item comes back whole, with its source file and tokens, not as a reduced record.
  EXPECT_EQ(got[0], index[30]);

  struct Case {
    const char* name;
    Json index;
    Json chunk;
    long long limit;
    Strings expected;
  };
  // A limit below one is raised to one, so a non-empty index still yields an item. Without
  // keywords the first items are returned, a limit above the index size returns what there is, and
  // a null index gives an empty result.
  const Case cases[] = {
      {"limit 0 means one", index, chunk, 0, {"E31"}},
      {"negative limit means one", index, chunk, -3, {"E31"}},
      {"limit filled by matches", index, chunk, 2, {"E31", "E20"}},
      {"no keywords: the first items", index, Json::array({spec("")}), 3, {"E1", "E2", "E3"}},
      {"limit beyond the index",
       Json::array({evidence_item(1, "Aikataulu"), evidence_item(2, "Muu")}),
       chunk,
       10,
       {"E1", "E2"}},
      {"empty index", Json::array(), chunk, 5, {}},
      {"no index", Json(), chunk, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(select_relevant_evidence_items(c.index, c.chunk, c.limit)), c.expected);
  }
}

// Every list is longer than the number of entries a slice may take, for example 16 requirements
// against 8, so a slice size shows the cap and not the length of the list. The client name, source
// map and submission requirements are present to prove that a slice leaves them out.
Json full_brief() {
  Json brief = Json::object();
  brief["background"] = "Tausta";
  brief["procurement_object"] = "Kohde";
  // The running number in each text makes it visible which entries a slice kept.
  auto items = [](const std::string& stem, int count) {
    Strings out;
    for (int i = 1; i <= count; ++i) out.push_back(stem + " " + std::to_string(i));
    return out;
  };
  brief["service_scope_items"] = items("Sisältö", 12);
  brief["client_goals"] = items("Tavoite", 12);
  brief["mandatory_requirements"] = items("Vaatimus", 16);
  brief["scored_criteria"] = items("Kriteeri", 12);
  brief["deliverables"] = items("Tuotos", 12);
  brief["schedule_constraints"] = items("Aikataulu", 10);
  brief["supplier_requirements"] = items("Toimittaja", 12);
  brief["offer_submission_requirements"] = items("Tarjous", 12);
  brief["attachments_and_references"] = items("Liite", 12);
  brief["source_map"] = Json::array();
  brief["client_name"] = "Tilaaja";
  brief["procurement_title"] = "Otsikko";
  return brief;
}

TEST(SliceProcurementBrief, ChapterTitlesPickTheLists) {
  const char* const LISTS[] = {
      "service_scope_items",   "client_goals",           "deliverables",    "schedule_constraints",
      "supplier_requirements", "mandatory_requirements", "scored_criteria", "attachments_and_references"};
  struct Case {
    Strings titles;
    std::vector<std::size_t> sizes;  // in the order of LISTS
  };
  // Title matching depends on the wording: "Aikataulu" brings six schedule entries, while
  // "Schedule" and "Tidsplan" bring none. The English background title is recognised and gets the
  // same lists as the Finnish methods title. A title without a match, or no title at all, leaves
  // the eight lists empty.
  const Case cases[] = {
      {{"4. Aikataulu"}, {0, 0, 0, 6, 0, 0, 0, 0}},
      {{"4. Schedule"}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{"2.1 Background and operating environment"}, {8, 6, 6, 0, 0, 0, 0, 0}},
      {{"2.3 Menetelmät"}, {8, 6, 6, 0, 0, 0, 0, 0}},
      {{"5. Henkilöstö ja resurssit"}, {0, 0, 0, 0, 6, 0, 0, 0}},
      {{"6. Ohjaus, raportointi ja laatu"}, {0, 6, 0, 0, 0, 0, 0, 6}},
      {{"Vaatimukset ja arvioitavat asiat"}, {0, 0, 0, 0, 0, 8, 8, 6}},
      {{"Työpaketti 2: Tiedonkeruu"}, {8, 0, 6, 6, 0, 0, 0, 0}},
      {{"7. Hinta ja muut ehdot"}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{"4. Tidsplan", "5. Team och resurser", "6. Styrning, rapportering och kvalitet"}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  const Json brief = full_brief();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.titles));
    Json slice = slice_procurement_brief_for_chunk(brief, chunk_of(c.titles));
    Strings keys;
    for (auto it = slice.begin(); it != slice.end(); ++it) keys.push_back(it.key());
    // The keys are the same for every chunk, and a list that was not asked for is an empty array.
    // ElementsAre also fixes the order, which works because Json keeps the order of insertion.
    EXPECT_THAT(keys, ElementsAre("procurement_title", "background", "procurement_object", "service_scope_items",
                                  "client_goals", "deliverables", "schedule_constraints", "supplier_requirements",
                                  "mandatory_requirements", "scored_criteria", "attachments_and_references"));
    EXPECT_EQ(slice["procurement_title"], "Otsikko");
    EXPECT_EQ(slice["background"], "Tausta");
    EXPECT_EQ(slice["procurement_object"], "Kohde");
    for (std::size_t i = 0; i < std::size(LISTS); ++i) {
      SCOPED_TRACE(LISTS[i]);
      ASSERT_TRUE(slice[LISTS[i]].is_array());
      EXPECT_EQ(slice[LISTS[i]].size(), c.sizes[i]);
      // A slice is a prefix of the list in the brief, so entry k must be unchanged and in the same
      // place.
      for (std::size_t k = 0; k < slice[LISTS[i]].size(); ++k) EXPECT_EQ(slice[LISTS[i]][k], brief[LISTS[i]][k]);
    }
  }
  // A null brief still gives an empty title and an empty list, so a reader of the slice need not
  // test for missing keys.
  Json empty = slice_procurement_brief_for_chunk(Json(), chunk_of({"2. Hankinnan kohde ja tavoitteet"}));
  EXPECT_EQ(empty["procurement_title"], "");
  EXPECT_EQ(empty["service_scope_items"], Json::array());
}

// The package count follows from what build_offer_plan makes of the full brief, so a change there
// shows first in the size assertion of the next test.
Json plan_with_five_packages() {
  Json brief = full_brief();
  Json plan = build_offer_plan(brief, Json::array(), "fi");
  // Add an unnumbered, empty-titled decomposition area and an empty one.
  plan["service_decomposition"].push_back(Json{{"number", 13}, {"title", ""}, {"description", "Kuvaus vain"}});
  return plan;
}

TEST(SliceOfferPlan, PackagesFollowTheChunk) {
  Json plan = plan_with_five_packages();
  // This refers into plan, so plan must stay alive and unmodified while packages is in use.
  const Json& packages = plan["operational_work_packages"];
  ASSERT_EQ(packages.size(), 5u);
  // Reading the title from the plan keeps the test independent of how packages are named.
  const std::string second = packages[1]["title"].get<std::string>();
  struct Case {
    const char* name;
    Strings titles;
    Strings expected;
  };
  Strings all;
  for (const Json& package : packages) all.push_back(package["title"].get<std::string>());
  // Packages are picked by title: the overview section needs all of them in plan order, a package
  // section just its own. A title that has the form of a package title but is not in the plan gets
  // none, with no fallback to the others.
  const Case cases[] = {
      {"overview gets all", {"2.4 Työpakettien kokonaisuus"}, all},
      {"one package title", {second}, {second}},
      {"no package title", {"2.3 Menetelmät", "4. Aikataulu"}, {}},
      {"unknown package title", {"Työpaketti 9: Ei ole"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json slice = slice_offer_plan_for_chunk(plan, chunk_of(c.titles));
    Strings titles;
    for (const Json& package : slice["operational_work_packages"])
      titles.push_back(package["title"].get<std::string>());
    EXPECT_EQ(titles, c.expected);
    // The opening section is passed on unchanged whatever the titles are.
    EXPECT_EQ(slice["opening_section"], plan["opening_section"]);
  }
}

TEST(SliceOfferPlan, MethodsAloneGetCompactDecomposition) {
  Json plan = plan_with_five_packages();
  plan["service_decomposition"] =
      Json::array({Json{{"number", 1}, {"title", "Nykytila"}, {"description", "Nykytilan arviointi"}}, "not a record",
                   Json{{"number", 2}, {"title", ""}, {"description", "  Vain   kuvaus "}},
                   Json{{"number", 3}, {"title", ""}, {"description", ""}},
                   Json{{"number", 4}, {"title", "D"}, {"description", "d"}},
                   Json{{"number", 5}, {"title", "E"}, {"description", "e"}},
                   Json{{"number", 6}, {"title", "F"}, {"description", "f"}},
                   Json{{"number", 7}, {"title", "G"}, {"description", "g"}}});
  // Compact records keep just number and title. Record 2 has no title and takes its description
  // with the white space collapsed, record 3 has neither and is dropped, and so is the string. The
  // list ends after five, so record 7 is left out.
  Json methods_only = slice_offer_plan_for_chunk(plan, chunk_of({"2.3 Menetelmät"}));
  EXPECT_EQ(methods_only["service_decomposition"],
            Json::parse(R"([{"number": 1, "title": "Nykytila"}, {"number": 2, "title": "Vain kuvaus"},
                            {"number": 4, "title": "D"}, {"number": 5, "title": "E"}, {"number": 6, "title": "F"}])"));

  // One structure section in the chunk is enough to switch back to full records, now at most six.
  Json with_structure = slice_offer_plan_for_chunk(plan, chunk_of({"2.2 Palvelun jäsennys", "2.3 Menetelmät"}));
  ASSERT_EQ(with_structure["service_decomposition"].size(), 6u);
  EXPECT_EQ(with_structure["service_decomposition"][0], plan["service_decomposition"][0]);
  // Slice entry 5 is plan entry 6, because the string at plan index 1 is skipped. The record with
  // empty title and description is kept here and takes one of the six places.
  EXPECT_EQ(with_structure["service_decomposition"][5], plan["service_decomposition"][6]);

  // English methods titles do not say "menetel": full records.
  Json english = slice_offer_plan_for_chunk(plan, chunk_of({"2.3 Methods"}));
  EXPECT_EQ(english["service_decomposition"][0], plan["service_decomposition"][0]);
}

TEST(SliceOfferPlan, MatricesAndNarratives) {
  Json plan = plan_with_five_packages();
  Json rows = Json::array();
  // Twelve rows exceed the cap of 8, so a size of 8 below means the matrix was asked for and cut.
  for (int i = 1; i <= 12; ++i) rows.push_back(Json{{"requirement", "R" + std::to_string(i)}});
  plan["compliance_matrix"] = rows;
  plan["scoring_matrix"] = rows;
  struct Case {
    Strings titles;
    std::size_t compliance, scoring;
  };
  // A requirements title brings both matrices, whereas a title about the assessed matters brings
  // the scoring matrix alone.
  const Case cases[] = {
      {{"2.3 Menetelmät", "4. Aikataulu"}, 0, 0},
      {{"Vaatimukset"}, 8, 8},
      {{"Arvioitavat asiat"}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.titles));
    Json slice = slice_offer_plan_for_chunk(plan, chunk_of(c.titles));
    EXPECT_EQ(slice["compliance_matrix"].size(), c.compliance);
    EXPECT_EQ(slice["scoring_matrix"].size(), c.scoring);
  }

  // Seven of the eight narrative outlines carry a cue (not the background one); six are taken.
  Json slice = slice_offer_plan_for_chunk(plan, chunk_of({"7. Hinta ja muut ehdot"}));
  Strings narratives;
  for (const Json& section : slice["narrative_sections"]) narratives.push_back(section["title"].get<std::string>());
  EXPECT_THAT(narratives, ElementsAre("Hankinnan kohde, palvelun sisältö ja tavoitteet", "Menetelmät ja toteutustapa",
                                      "Tavoiteltavat lopputulokset ja tuotokset", "Aikataulu ja vaiheistus",
                                      "Henkilöstö ja resursointi", "Vaatimuksiin vastaaminen ja arvioitavat asiat"));

  Strings keys;
  for (auto it = slice.begin(); it != slice.end(); ++it) keys.push_back(it.key());
  // The six keys appear in this order even though the title asked for neither matrix.
  EXPECT_THAT(keys, ElementsAre("opening_section", "service_decomposition", "operational_work_packages",
                                "compliance_matrix", "scoring_matrix", "narrative_sections"));

  Json empty;
  // Neither a string as the plan nor a number among the specs may throw. The slice then has its
  // usual keys with an empty object or array of the right type.
  ASSERT_NO_THROW(empty = slice_offer_plan_for_chunk(Json("x"), Json::array({1, spec("2.4 X")})));
  EXPECT_EQ(empty["opening_section"], Json::object());
  EXPECT_EQ(empty["operational_work_packages"], Json::array());
}

// Each title is matched against rules that give a role boundary and a guidance text together, or
// neither. The boundary sentences are repeated here in full, so rewording one in the code under
// test means changing it here too.
TEST(ChunkHints, RulesByTitle) {
  const std::string methods =
      "Menetelmäluvussa kuvataan toteutustapa vaihe vaiheelta, ei toisteta yleistä hankintakuvausta.";
  const std::string structure =
      "Palvelun jäsennyksessä kuvataan mitä toimeksianto sisältää ja mitä tuloksia tilaaja odottaa, ei vielä "
      "yksityiskohtaista toteutustapaa.";
  const std::string overview =
      "Työpakettien kokonaisuus kuvaa paketoinnin logiikan, riippuvuudet ja punaisen langan, ei yksittäisten "
      "työpakettien kenttiä kokonaan uudelleen.";
  const std::string package =
      "Työpaketissa kuvataan vain tämän työpaketin operatiiviset toimet ja tuotokset, ei muiden työpakettien sisältöä.";
  const std::string scope =
      "Avaus- ja kohdeluvuissa kuvataan mitä tehdään ja miksi, ei vielä koko menetelmälukua tai "
      "työpakettitaulukoiden detaljeja.";
  struct Case {
    std::string title;
    std::string boundary;  // "" when no rule applies
  };
  // Some rules know several languages and others do not: "Methods" and "Metoder" get nothing,
  // while the English structure and work package titles and the Swedish overview title do. The
  // hint text is Finnish in each case. "Työpaketti 3" must get the package rule and not the
  // overview rule.
  const Case cases[] = {
      {"2.3 Menetelmät", methods},
      {"Menetelmät ja toteutustapa", methods},
      {"2.3 Methods", ""},
      {"2.3 Metoder", ""},
      {"2.2 Service structure", structure},
      {"2.4 Oversikt over arbetspaket", overview},
      {"Työpaketti 3: Analyysi", package},
      {"Work package 1: Kick-off", package},
      {"2. Scope and objectives", scope},
      {"Hankinnan kohde", scope},
      {"1. Tarjouksen yhteenveto", ""},
      {"7. Hinta ja muut ehdot", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Json hints = build_chunk_context_hints(chunk_of({c.title}));
    EXPECT_EQ(strings_of(hints["section_titles"]), Strings{c.title});
    if (c.boundary.empty()) {
      EXPECT_TRUE(hints["role_boundaries"].empty());
      EXPECT_TRUE(hints["section_specific_guidance"].empty());
    } else {
      EXPECT_EQ(strings_of(hints["role_boundaries"]), Strings{c.boundary});
      ASSERT_TRUE(hints["section_specific_guidance"].contains(c.title));
    }
  }

  // Titles are trimmed and inner runs of spaces collapsed, and the blank title and the non-spec
  // are dropped.
  Json hints = build_chunk_context_hints(Json::array(
      {spec("  2.2   Palvelun jäsennys "), spec(""), "x", spec("Työpaketti 1: A"), spec("Työpaketti 2: B")}));
  EXPECT_THAT(strings_of(hints["section_titles"]),
              ElementsAre("2.2 Palvelun jäsennys", "Työpaketti 1: A", "Työpaketti 2: B"));
  // Boundaries follow the sections one to one, so two package sections give the same sentence
  // twice.
  EXPECT_THAT(strings_of(hints["role_boundaries"]), ElementsAre(structure, package, package));
  EXPECT_EQ(hints["section_specific_guidance"]["Työpaketti 2: B"],
            "Pidä fokus vain tämän työpaketin toimissa, aikataulussa, tuotoksissa ja resursoinnissa.");
  // Guidance is stored under the cleaned title, not under the spelling with extra spaces that was
  // passed in.
  EXPECT_EQ(hints["section_specific_guidance"]["2.2 Palvelun jäsennys"],
            "Jäsennä hankittava palvelu tarjouspyynnön omilla osa-alueilla ja pidä fokus sisällössä, tavoitteissa ja "
            "odotetuissa lopputuloksissa. Älä kuvaa tässä luvussa aineistojen keruuta, haastattelujen toteutusta, "
            "analyysikehikkoa tai vertailumenetelmiä yksityiskohtaisesti; ne kuuluvat menetelmälukuun.");
  Json none = build_chunk_context_hints(Json());
  EXPECT_EQ(dump_line(none), R"({"section_titles": [], "role_boundaries": [], "section_specific_guidance": {}})");
}

// The real pipeline on the request fixtures: every slice of every chunk of the
// standard outline stays within its limits.
TEST(ChunkContextOnRfpFixtures, SlicesStayWithinTheirLimits) {
  const Strings names = {"ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
                         "kuopio_esihenkilovalmennus_tarjouspyynto.txt",
                         "stm_mielenterveysstrategian_valiarviointi.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string text = read_fixture(name);
    // A fixture that cannot be read arrives as an empty string, and the limits below would say
    // little about it, so the test stops here.
    ASSERT_FALSE(text.empty());
    Json assets = Json::array({Json{{"name", name}, {"extracted_text", text}, {"word_count", count_words(text)}}});
    Json brief = extract_procurement_brief(assets);
    Json plan = build_offer_plan(brief, assets, "fi");
    // The order of these calls is fixed by their data: the plan is built from the brief, and the
    // specs need both the brief and the signals derived from it.
    Json specs = build_offer_section_specs(assets, derive_procurement_signals_from_brief(brief), brief, plan, "fi");
    Json evidence = build_evidence_index(assets);
    ASSERT_EQ(specs.size(), 11u);

    // Eleven specs in steps of three give chunks starting at 0, 3, 6 and 9. std::min keeps the
    // last one to the two specs that remain.
    for (std::size_t start = 0; start < specs.size(); start += 3) {
      Json chunk = Json::array();
      for (std::size_t i = start; i < std::min(specs.size(), start + 3); ++i) chunk.push_back(specs[i]);
      SCOPED_TRACE(chunk[0]["title"].get<std::string>());

      // Staying within a limit would also be met by plain coverage text. At least one of the four
      // limits must therefore give something else, which shows that the keywords had an effect.
      bool some_sentence_taken = false;
      for (long long limit : {400LL, 1200LL, 2400LL, 4000LL}) {
        std::string excerpt = focused_source_excerpt(text, chunk, limit);
        EXPECT_LE(static_cast<long long>(chars(excerpt)), limit);
        EXPECT_FALSE(excerpt.empty());
        if (excerpt != excerpt_with_coverage(text, static_cast<std::size_t>(limit))) some_sentence_taken = true;
      }
      EXPECT_TRUE(some_sentence_taken);

      for (long long limit : {1LL, 24LL, 60LL, 500LL}) {
        Json items = select_relevant_evidence_items(evidence, chunk, limit);
        // The count is exact and not just an upper bound, because items without a match fill the
        // places left over.
        EXPECT_EQ(items.size(), std::min<std::size_t>(static_cast<std::size_t>(limit), evidence.size()));
        std::set<std::string> ids;
        for (const Json& item : items) ids.insert(item["id"].get<std::string>());
        // Equal sizes mean that no id occurs twice, so an item chosen as a match is not added
        // again when the rest is filled up.
        EXPECT_EQ(ids.size(), items.size());
      }

      Json brief_slice = slice_procurement_brief_for_chunk(brief, chunk);
      // The caps are those of the chapter title test: 8 for scope, requirements and criteria, 6
      // for the other lists.
      for (const auto& [key, limit] :
           std::vector<std::pair<const char*, std::size_t>>{{"service_scope_items", 8},
                                                            {"client_goals", 6},
                                                            {"deliverables", 6},
                                                            {"schedule_constraints", 6},
                                                            {"supplier_requirements", 6},
                                                            {"mandatory_requirements", 8},
                                                            {"scored_criteria", 8},
                                                            {"attachments_and_references", 6}}) {
        EXPECT_LE(brief_slice[key].size(), limit) << key;
      }
      Json plan_slice = slice_offer_plan_for_chunk(plan, chunk);
      // Six is the cap for full records; the compact form for methods sections stays below it with
      // five.
      EXPECT_LE(plan_slice["service_decomposition"].size(), 6u);
      EXPECT_LE(plan_slice["compliance_matrix"].size(), 8u);
      EXPECT_LE(plan_slice["scoring_matrix"].size(), 8u);
      EXPECT_LE(plan_slice["narrative_sections"].size(), 6u);
      // The standard titles never ask for the matrices.
      EXPECT_TRUE(plan_slice["compliance_matrix"].empty());
      EXPECT_TRUE(plan_slice["scoring_matrix"].empty());
    }
  }
}

}  // namespace
}  // namespace tq
