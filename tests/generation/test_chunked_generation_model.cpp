// Whole chunked drafts against the fake chat-completions server: good answers in
// every language, each fault the fake can play, progress and the deadline.
#include "generation/chunked_generation.hpp"

#include "fake_server.hpp"
#include "generation/offer_payload.hpp"
#include "generation/repair_passes.hpp"
#include "structure/section_specs.hpp"
#include "test_chunked_generation_fixtures.hpp"
#include "text/language.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace tq {
namespace {

using namespace chunked_test;
using testing::FakeOpenAiServer;

// A server of its own that remembers enough calls to count a whole draft.
FakeOpenAiServer& fake() {
  // Built on the first call and then shared by the tests of this process, so a scenario set by one
  // test stays in force until reset.
  static FakeOpenAiServer server({"--keep", "400"});
  return server;
}

// Deadlines are absolute system clock times in seconds since the epoch, and a negative argument
// gives one already passed. The time runs from this call, so compute the deadline right where the
// run starts.
double seconds_from_now(double seconds) {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() + seconds;
}

// The three vectors grow together: the same index in each belongs to one report.
struct Progress {
  std::vector<std::string> steps;
  std::vector<int> values;
  std::vector<std::string> texts;
  // The returned function holds a pointer to this object, so the Progress must outlive the run and
  // must not be moved meanwhile.
  ProgressCallback callback() {
    return [this](const std::string& step, int value, const std::string& text) {
      steps.push_back(step);
      values.push_back(value);
      texts.push_back(text);
    };
  }
};

// draft is null when the generator gave up, while notes can be filled either way. calls holds the
// server's records of this one run.
struct DraftRun {
  Json draft;
  std::vector<std::string> notes;
  std::vector<Json> calls;
};

// The call count taken before the run marks where its own calls begin, so runs can follow each
// other without a reset. With pass_context false, brief and plan are handed over as null, while
// evidence, signals and specs still come from ctx.
DraftRun run_draft(const DraftContext& ctx, const std::string& language, const std::string& draft_model,
                   Deadline deadline = std::nullopt, const ProgressCallback& progress = {}, bool pass_context = true) {
  const long before = fake().call_count();
  DraftRun run;
  const PromptSources sources(ctx.assets);
  const Json brief = pass_context ? ctx.brief : Json();
  const Json plan = pass_context ? ctx.plan : Json();
  const DraftInputs inputs{sources,   ctx.evidence, "Painota kustannusvaikutuksia.", language, brief, plan, ctx.signals,
                           ctx.specs, 2710};
  // The polish model has a name of its own, so a call sent to it would show up among the recorded
  // model names.
  auto [draft, notes] = generate_chunked_offer_payload(
      {"sk-test", draft_model, "polish-model-x", fake().chat_settings(), deadline, progress}, inputs);
  run.draft = draft;
  run.notes = notes;
  run.calls = fake().calls_since(before);
  return run;
}

std::vector<std::string> kinds_of(const std::vector<Json>& calls) {
  std::vector<std::string> kinds;
  for (const Json& call : calls) kinds.push_back(call.value("kind", ""));
  return kinds;
}

long count_kind(const std::vector<Json>& calls, const std::string& kind) {
  long n = 0;
  // The comparison is evaluated before the addition, so each match adds 1.
  for (const Json& call : calls) n += call.value("kind", "") == kind;
  return n;
}

// A substring is enough because some notes carry error text around the part a test can predict.
bool any_note_contains(const std::vector<std::string>& notes, const std::string& part) {
  for (const auto& note : notes) {
    if (note.find(part) != std::string::npos) return true;
  }
  return false;
}

// The first call builds all three contexts, whichever is asked for, and later calls return the
// same objects. Any language other than en and sv gets the Finnish one.
const DraftContext& context(const std::string& language) {
  static const DraftContext fi = draft_context(fixture_assets(1), "fi");
  static const DraftContext en = draft_context(fixture_assets(1), "en");
  static const DraftContext sv = draft_context(fixture_assets(1), "sv");
  return language == "en" ? en : language == "sv" ? sv : fi;
}

class ChunkedDraft : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
    // gives this one message instead of a row of failed calls.
    ASSERT_GT(fake().port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
    fake().reset();
  }
};

TEST_F(ChunkedDraft, GoodAnswersGiveAFullDraftInEveryLanguage) {
  for (const std::string language : {"fi", "en", "sv"}) {
    SCOPED_TRACE(language);
    const DraftContext& ctx = context(language);
    Progress progress;
    const DraftRun run = run_draft(ctx, language, "gpt-5.2", std::nullopt, progress.callback());
    // The run must stop here on a null draft, because the lines below index into it and would
    // throw.
    ASSERT_TRUE(run.draft.is_object());
    EXPECT_TRUE(run.notes.empty()) << join_generation_notes(run.notes, 9);

    // Every planned chapter, in plan order, none of them thin, none left in Finnish.
    EXPECT_EQ(section_titles(run.draft), spec_titles(ctx.specs));
    EXPECT_TRUE(missing_section_specs(run.draft, ctx.specs).empty());
    EXPECT_EQ(thin_section_specs(run.draft, ctx.specs).size(), 0u)
        << dump_line(thin_section_specs(run.draft, ctx.specs));
    for (const Json& section : run.draft["sections"]) {
      EXPECT_FALSE(section_needs_translation(section, language)) << section.value("title", "");
    }
    // The bound is the same 2710 that run_draft passes as the last of the inputs.
    EXPECT_GE(payload_word_count(run.draft), 2710u);

    // The envelope of the first batch.
    const std::string brief_title = normalize_whitespace(ctx.brief.value("procurement_title", ""));
    if (!brief_title.empty()) {
      EXPECT_EQ(run.draft["title"], brief_title);
    }
    EXPECT_FALSE(run.draft["summary"].get<std::string>().empty());
    EXPECT_EQ(run.draft["pricing_placeholders"],
              Json::parse(R"({"total": "[[HINTA_YHTEENSA]]", "breakdown": "[[HINNOITTELURAKENNE]]",
                              "terms": "[[KAUPALLISET_EHDOT]]"})"));
    EXPECT_EQ(run.draft["assumptions"], Json::array());
    EXPECT_EQ(run.draft["missing_information"], Json::array());

    // Five batches below 900 source words: an outline and a drafting call each, by the
    // draft model only; only the first drafting call asks for the envelope.
    EXPECT_EQ(kinds_of(run.calls), (Strings{"outline", "batch", "outline", "batch", "outline", "batch", "outline",
                                            "batch", "outline", "batch"}));
    for (const Json& call : run.calls) EXPECT_EQ(call["model"], "gpt-5.2");
    long envelopes = 0;
    for (const Json& call : run.calls) {
      if (call["kind"] != "batch") continue;
      // The user message is itself JSON stored as a string, so it is parsed again before its
      // fields can be read.
      const Json user = parse_json_or_null(call["body"]["messages"][1]["content"].get<std::string>());
      envelopes += user["output_contract"].contains("title");
      EXPECT_EQ(user["chunk_count"], 5);
      EXPECT_FALSE(user["section_outlines"].empty());
    }
    EXPECT_EQ(envelopes, 1);

    // There is one report per batch, and the values equal 24 + 18 x i / 5 rounded down: for i = 2
    // that is 24 + 7 = 31. The texts below are Finnish in every run, whatever the language of the
    // draft.
    EXPECT_EQ(progress.values, (std::vector<int>{24, 27, 31, 34, 38}));
    EXPECT_EQ(progress.steps, Strings(5, "draft_model"));
    EXPECT_EQ(progress.texts.front(), "Generoidaan tarjousluonnosta osioissa (1/5)");
    EXPECT_EQ(progress.texts.back(), "Generoidaan tarjousluonnosta osioissa (5/5)");
  }
}

TEST_F(ChunkedDraft, DerivesBriefAndPlanWhenNoneAreGiven) {
  const DraftContext& ctx = context("fi");
  const DraftRun given = run_draft(ctx, "fi", "gpt-4.1");
  // Equal drafts show that the generator derives its own brief and plan to the same effect as the
  // fixture, which builds them from the same assets.
  const DraftRun derived = run_draft(ctx, "fi", "gpt-4.1", std::nullopt, {}, false);
  ASSERT_TRUE(derived.draft.is_object());
  EXPECT_EQ(derived.draft, given.draft);
}

TEST_F(ChunkedDraft, SkipsTheOutlineCallForChapterOneAndTheOverviewAlone) {
  // Three fixtures: chapter 1 and 2.4 are batches of their own and need no outline call.
  const DraftContext ctx = draft_context(fixture_assets(3));
  const DraftRun run = run_draft(ctx, "fi", "gpt-4.1");
  ASSERT_TRUE(run.draft.is_object());
  EXPECT_EQ(count_kind(run.calls, "batch"), 9);
  // Nine batches less the two that hold chapter 1 or 2.4 alone leave seven outline calls.
  EXPECT_EQ(count_kind(run.calls, "outline"), 7);
  EXPECT_EQ(section_titles(run.draft), spec_titles(ctx.specs));
}

// Each row sets one fault and states whether a draft comes back, whether it has all the planned
// titles, which texts the notes contain and whether any note is meant for users. Recovered faults,
// such as repaired JSON or a fallback outline, leave notes that the user filter removes.
TEST_F(ChunkedDraft, FaultsEndInDraftsOrNotesAndNeverThrow) {
  struct Case {
    const char* name;
    Json control;
    bool draft;
    bool all_titles;
    std::vector<std::string> note_parts;
    bool visible_notes;  // whether users would be told about any of the notes
  };
  // The note text spells this ä as a plain a followed by the combining mark U+0308. find compares
  // bytes, so the single-character form would not match.
  const std::string batch1 = "Osioera\u0308 1";
  // A bare "scenario" applies to every kind of call, while "kinds" limits it to the kinds listed.
  // That is why a section left out stays missing here: the recovery call leaves one out too. "0/2"
  // in the prose row is the first Finnish batch, chapters 1 and 2.
  const std::vector<Case> cases = {
      {"http 500",
       {{"scenario", "http_500"}},
       false,
       false,
       {batch1 + " outline: outline gpt-4.1 yritys 1: OpenAI HTTP virhe: ", "outline fallback käytössä",
        batch1 + ": gpt-4.1 yritys 1: OpenAI HTTP virhe: ", batch1 + " epäonnistui."},
       true},
      {"http 401",
       {{"scenario", "http_401"}},
       false,
       false,
       {"Incorrect API key provided", batch1 + " epäonnistui."},
       true},
      {"html body", {{"scenario", "non_json_body"}}, false, false, {"OpenAI virhe: ", batch1 + " epäonnistui."}, true},
      {"empty content",
       {{"scenario", "empty"}},
       false,
       false,
       {"OpenAI vastaus oli tyhjä", batch1 + " epäonnistui."},
       true},
      {"blank content", {{"scenario", "blank"}}, false, false, {"OpenAI vastaus oli tyhjä"}, true},
      {"prose",
       {{"scenario", "prose"}},
       false,
       false,
       {"outline gpt-4.1 yritys 1: 0/2 osiota jäsentyi", "vastaus ei ollut validia JSON:ia", batch1 + " epäonnistui."},
       true},
      {"content parts", {{"scenario", "content_parts"}}, true, true, {}, false},
      {"no usage record", {{"scenario", "no_usage"}}, true, true, {}, false},
      {"truncated drafting, repaired",
       {{"kinds", {{"batch", "truncated"}}}},
       true,
       true,
       {"JSON korjattiin automaattisesti"},
       false},
      {"prose outlines", {{"kinds", {{"outline", "prose"}}}}, true, true, {"outline fallback käytössä"}, false},
      {"first call fails",
       {{"scenario", "http_500"}, {"fail_first", 1}},
       true,
       true,
       {"outline fallback käytössä"},
       false},
      {"first drafting call fails",
       {{"kinds", {{"batch", "http_500"}}}, {"fail_first", 2}},
       true,
       true,
       {"onnistui aiempien virheiden jälkeen"},
       false},
      {"sections left out",
       {{"scenario", "missing_section"}},
       true,
       false,
       {batch1 + ": 1 pyydettyä osiota puuttui edelleen."},
       true},
      {"thin sections", {{"scenario", "thin"}}, true, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole table, so each row has to clear the previous row's scenario
    // itself.
    fake().reset();
    fake().control(c.control);
    DraftRun run;
    // run is declared outside because the macro puts its statement in a block of its own, and the
    // checks below need the result.
    ASSERT_NO_THROW(run = run_draft(context("fi"), "fi", "gpt-4.1"));
    EXPECT_EQ(run.draft.is_object(), c.draft);
    if (!c.draft) {
      EXPECT_TRUE(run.draft.is_null());
    }
    if (c.draft) {
      // The comparison is held against a flag, so the row with a missing section must really
      // differ from the plan and not merely be allowed to.
      EXPECT_EQ(section_titles(run.draft) == spec_titles(context("fi").specs), c.all_titles)
          << dump_line(section_titles(run.draft));
      EXPECT_TRUE(payload_has_content_sections(normalize_offer_payload(run.draft, "Tarjousluonnos")));
    }
    if (c.note_parts.empty() && c.draft) {
      EXPECT_TRUE(user_visible_generation_notes(run.notes).empty());
    }
    for (const auto& part : c.note_parts) {
      EXPECT_TRUE(any_note_contains(run.notes, part)) << part << "\nnotes: " << join_generation_notes(run.notes, 20);
    }
    EXPECT_EQ(!user_visible_generation_notes(run.notes).empty(), c.visible_notes)
        << join_generation_notes(run.notes, 20);
    if (!c.draft) {
      ASSERT_FALSE(run.notes.empty());
      // A failed run ends with the batch failure as its last note, after the notes on the single
      // attempts.
      EXPECT_NE(run.notes.back().find("epäonnistui."), std::string::npos) << run.notes.back();
    }
  }
}

TEST_F(ChunkedDraft, MissingSectionsAreAskedForOnceWithinTheBatch) {
  // Only the drafting answers leave a section out; the in-batch request brings it back.
  fake().control({{"kinds", {{"batch", "missing_section"}}}});
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1");
  ASSERT_TRUE(run.draft.is_object());
  EXPECT_EQ(section_titles(run.draft), spec_titles(context("fi").specs)) << "recovered sections are merged in order";
  // Each of the five drafting answers lacks one section, and one request per batch brings it back.
  // Since the recovery succeeds, no note remains.
  EXPECT_EQ(count_kind(run.calls, "recovery"), 5);
  EXPECT_TRUE(run.notes.empty()) << join_generation_notes(run.notes, 9);
  for (const Json& call : run.calls) {
    if (call["kind"] != "recovery") continue;
    // This limit is lower than the 4200 ceiling of a drafting call.
    EXPECT_LE(call["body"]["max_tokens"].get<int>(), 3600);
    const Json user = parse_json_or_null(call["body"]["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(user["section_specs_to_expand"].size(), 1u);
  }
}

// Finnish text under English titles is accepted as it is: the generator neither rejects nor
// translates it, and the titles still match the plan. Finding the sections to translate is left to
// section_needs_translation.
TEST_F(ChunkedDraft, EnglishDraftFromFinnishAnswersStaysForTranslation) {
  fake().control({{"scenario", "finnish"}});
  const DraftRun run = run_draft(context("en"), "en", "gpt-4.1");
  ASSERT_TRUE(run.draft.is_object());
  long finnish = 0;
  for (const Json& section : run.draft["sections"]) finnish += section_needs_translation(section, "en");
  EXPECT_GT(finnish, 0);
  EXPECT_EQ(section_titles(run.draft), spec_titles(context("en").specs));
}

// The deadline is checked before the first batch is reported or requested, so there is one note,
// no progress and no call.
TEST_F(ChunkedDraft, APassedDeadlineMakesNoCall) {
  Progress progress;
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1", seconds_from_now(-1), progress.callback());
  EXPECT_TRUE(run.draft.is_null());
  EXPECT_EQ(run.notes, (Strings{"Generoinnin aikabudjetti täyttyi ennen seuraavaa osioera\u0308a\u0308."}));
  EXPECT_TRUE(run.calls.empty());
  EXPECT_TRUE(progress.values.empty());
}

TEST_F(ChunkedDraft, ADeadlineDuringBatchTwoStopsBeforeBatchThree) {
  // The delay must be shorter than the deadline, and twice the delay longer. Batch one ends at
  // about 1.5 s, inside the 2.0 s, so batch two starts; it is still running when the time is up. A
  // delay above 2.0 s would stop the run one batch earlier.
  fake().control({{"kinds", {{"batch", "slow"}}}, {"delay_ms", 1500}});
  Progress progress;
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1", seconds_from_now(2.0), progress.callback());
  EXPECT_TRUE(run.draft.is_null()) << "what was generated is dropped";
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), "Generoinnin aikabudjetti täyttyi ennen seuraavaa osioera\u0308a\u0308.");
  EXPECT_EQ(count_kind(run.calls, "batch"), 2);
  EXPECT_EQ(progress.values, (std::vector<int>{24, 27}));
}

// The outline starts within its 0.5 s but takes 1 s. No outline note is expected, so the late
// answer still counts as good; the check before the drafting call is what ends the batch. Its
// wording differs from the note given between batches.
TEST_F(ChunkedDraft, ADeadlineDuringTheOutlineStopsBeforeDrafting) {
  fake().control({{"kinds", {{"outline", "slow"}}}, {"delay_ms", 1000}});
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1", seconds_from_now(0.5));
  EXPECT_TRUE(run.draft.is_null());
  EXPECT_EQ(kinds_of(run.calls), (Strings{"outline"}));
  EXPECT_EQ(run.notes, (Strings{"Osioera\u0308 1: Generoinnin aikabudjetti täyttyi ennen seuraavaa mallikutsua.",
                                "Osioera\u0308 1 epäonnistui."}));
}

TEST_F(ChunkedDraft, AFailingProgressListenerIsIgnored) {
  long calls = 0;
  const ProgressCallback throwing = [&](const std::string&, int, const std::string&) {
    ++calls;
    throw std::runtime_error("listener gone");
  };
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1", std::nullopt, throwing);
  ASSERT_TRUE(run.draft.is_object());
  // Five calls show that the exception is caught at each report and the listener is still called
  // for the next batch.
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(section_titles(run.draft).size(), 11u);
}

TEST_F(ChunkedDraft, TheModelsOwnEnvelopeAndListsAreKept) {
  // A fixed reply for every call: the same two sections whatever was asked, with a
  // summary, partial placeholders and lists to merge.
  const Json reply = Json::parse(R"({
    "title": "  Oma   otsikko ", "summary": "",
    "sections": [{"title": "Vapaa osio", "paragraphs": ["Teksti."]}],
    "pricing_placeholders": {"total": "12 000 €", "breakdown": "", "terms": null},
    "assumptions": ["Oletus A", "oletus a.", "Oletus B"],
    "missing_information": ["Puuttuu C"]})");
  // Outlines keep their normal answers; given the fixed JSON they would not parse and would add
  // fallback notes. Recovery calls do get the fixed reply, so the requested sections stay missing.
  fake().control({{"scenario", "fixed"}, {"content", dump_line(reply)}, {"kinds", {{"outline", "ok"}}}});
  const DraftRun run = run_draft(context("fi"), "fi", "gpt-4.1");
  ASSERT_TRUE(run.draft.is_object());
  EXPECT_EQ(run.draft["title"], "Oma otsikko");
  // An empty summary is replaced by a fixed text, while the given title is kept with its spacing
  // normalised.
  EXPECT_EQ(run.draft["summary"], "Tarjousluonnos muodostettu tarjouspyynnon rakenteen mukaisesti.");
  // Placeholders are filled in one by one: the given total stays, and the empty breakdown and the
  // null terms get their defaults.
  EXPECT_EQ(run.draft["pricing_placeholders"],
            Json::parse(R"({"total": "12 000 €", "breakdown": "[[HINNOITTELURAKENNE]]",
                            "terms": "[[KAUPALLISET_EHDOT]]"})"));
  // "oletus a." counts as a repeat of "Oletus A" despite its case and full stop, and the first
  // spelling wins. The same lists come back from all five batches and still appear once.
  EXPECT_EQ(run.draft["assumptions"], Json::parse(R"(["Oletus A", "Oletus B"])"));
  EXPECT_EQ(run.draft["missing_information"], Json::parse(R"(["Puuttuu C"])"));
  // Returned sections are appended as they came, once per batch, and the asked ones noted missing.
  EXPECT_EQ(section_titles(run.draft), Strings(5, "Vapaa osio"));
  // The counts are the sizes of the Finnish batches: the fourth asks for chapters 3, 4 and 5, the
  // fifth for 7 and 6.
  EXPECT_TRUE(any_note_contains(run.notes, "Osioera\u0308 4: 3 pyydettyä osiota puuttui edelleen."));
  EXPECT_TRUE(any_note_contains(run.notes, "Osioera\u0308 5: 2 pyydettyä osiota puuttui edelleen."));
}

TEST_F(ChunkedDraft, NoSpecsNoDraft) {
  const DraftContext& ctx = context("fi");
  const long before = fake().call_count();
  const PromptSources sources(ctx.assets);
  // A spec with a blank title counts as no spec, so the list is not empty but there is still
  // nothing to draft.
  const Json blank_specs = Json::array({Json{{"title", " "}}});
  const DraftInputs inputs{sources, ctx.evidence, "", "fi", ctx.brief, ctx.plan, ctx.signals, blank_specs, 2710};
  auto [draft, notes] = generate_chunked_offer_payload(
      {"sk-test", "gpt-4.1", "gpt-4.1", fake().chat_settings(), std::nullopt, {}}, inputs);
  EXPECT_TRUE(draft.is_null());
  EXPECT_EQ(notes, (Strings{"Osioerittely puuttui eikä chunked-draftia voitu muodostaa."}));
  EXPECT_EQ(fake().call_count(), before);
}

TEST_F(ChunkedDraft, OutlineNotesNameModelAndAttempt) {
  // Each model outlines only part of a three-section batch.
  const Json batch = Json::array(
      {spec("3. Lopputulokset ja tuotokset", 220), spec("4. Aikataulu", 210), spec("5. Henkilöstö ja resurssit", 190)});
  // The third title has bars but no points, so it does not count as parsed and the note says 2/3.
  fake().control(
      {{"scenario", "fixed"},
       {"content", "3. Lopputulokset ja tuotokset || a ;; b\n4. Aikataulu || c\n5. Henkilöstö ja resurssit ||"}});
  const DraftContext& ctx = context("fi");
  const PromptSources sources(ctx.assets);
  const DraftInputs inputs{sources, ctx.evidence, "", "fi", ctx.brief, ctx.plan, Json(), batch};
  auto [outline, notes] =
      generate_chunk_outline({"sk-test", "gpt-5.2", "", fake().chat_settings(), std::nullopt, {}}, inputs, batch);
  // A partial outline is not merged with the fallback: the two parsed titles are dropped as well,
  // and the whole batch gets fallback points.
  EXPECT_EQ(outline, fallback_outline_sections(batch));
  // The first attempt uses the draft model and the second switches to gpt-4.1. The fallback is
  // taken after both fall short.
  EXPECT_EQ(notes, (Strings{"outline gpt-5.2 yritys 1: 2/3 osiota jäsentyi",
                            "outline gpt-4.1 yritys 2: 2/3 osiota jäsentyi", "outline fallback käytössä"}));
  // Counting from 0 relies on the reset in SetUp, without which calls of earlier tests would be
  // included.
  const std::vector<Json> calls = fake().calls_since(0);
  ASSERT_EQ(calls.size(), 2u);
  for (const Json& call : calls) {
    EXPECT_EQ(call["body"]["temperature"], 0.0);
    const Json& body = call["body"];
    // The token limit goes under a different key depending on the model, so either is accepted.
    // 780 is 3 specs x 260.
    EXPECT_EQ(body.contains("max_tokens") ? body["max_tokens"] : body["max_completion_tokens"], 780);
    // The outline is asked for as plain title lines, so no JSON response format may be requested.
    EXPECT_FALSE(call["body"].contains("response_format"));
  }

  // A passed deadline: no call, the budget note, the fallback.
  const long before = fake().call_count();
  auto [late, late_notes] = generate_chunk_outline(
      {"sk-test", "gpt-5.2", "", fake().chat_settings(), seconds_from_now(-5), {}}, inputs, batch);
  EXPECT_EQ(late, fallback_outline_sections(batch));
  // The outline step has its own budget note, and running out of time still yields a usable
  // outline instead of an empty one.
  EXPECT_EQ(late_notes, (Strings{"Outline-vaiheen aikabudjetti täyttyi.", "outline fallback käytössä"}));
  EXPECT_EQ(fake().call_count(), before);
}

}  // namespace
}  // namespace tq
