// Batches written several at a time: the same drafts, notes and requests as one
// after another, whatever order the answers come in; faults, the deadline, rate
// limits, progress and the number of calls in flight at concurrency 4.
#include "generation/chunked_generation.hpp"
#include "generation/concurrent_batches.hpp"
#include "orchestration/draft_orchestrator.hpp"
#include "generation/json_generation.hpp"
#include "generation/offer_payload.hpp"
#include "generation/repair_passes.hpp"

#include "fake_server.hpp"
#include "test_chunked_generation_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace tq {
namespace {

using namespace chunked_test;
using namespace std::chrono_literals;
using testing::FakeOpenAiServer;

// One server serves the whole test binary; the first call starts it and later calls reuse it. Its
// control settings and call log are shared state, so a test must call reset() and then control()
// before it relies on either.
FakeOpenAiServer& fake() {
  static FakeOpenAiServer server({"--keep", "1000"});
  return server;
}

// Deadlines are seconds on the system clock since the epoch, not durations. A negative argument
// gives a moment that has already passed, which the rate limit test uses with -1.
double seconds_from_now(double seconds) {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + seconds;
}

// The last letter is a plain "a" followed by the combining mark U+0308. std::string compares
// bytes, so the single precomposed letter would look the same but make the prefix checks built on
// BATCH fail.
const std::string BATCH = "Osioera\u0308";
// Only the drafting prompt of batch k carries its number this way.
std::string drafting_of_batch(int k) { return "\"chunk_index\": " + std::to_string(k) + ","; }

// What one pass left behind: its result, notes, progress and the requests it made.
struct Pass {
  // Null when drafting was given up, which the failure and deadline tests check; otherwise an
  // object.
  Json result;
  Strings notes;
  // Progress numbers in the order they were heard, one for each entry of texts.
  std::vector<int> values;
  Strings texts;
  std::vector<std::string> bodies;  // raw request bodies, sorted
  // The highest number of calls open at one time, as the fake reports it. This is what shows that
  // batches really overlapped.
  long in_flight_max = 0;
};

// Resets the fake, applies `control`, runs `body` with settings at `concurrency`.
template <typename Body>
Pass run_pass(const Json& control, int concurrency, Body body) {
  // The reset comes first, so no rule of an earlier pass lingers and the call log read below holds
  // this pass alone.
  fake().reset();
  fake().control(control);
  Pass pass;
  // The vectors are filled without a lock. That holds as long as progress is reported on the
  // thread that called body; the first ConcurrentBatches test checks this for the listeners of
  // run_concurrent_batches.
  const ProgressCallback progress = [&pass](const std::string&, int value, const std::string& text) {
    pass.values.push_back(value);
    pass.texts.push_back(text);
  };
  // The body must not return while calls are still running, because the log is read right after
  // it.
  body(fake().chat_settings(30, concurrency), progress, pass);
  const Json calls = fake().calls();
  for (const Json& call : calls["calls"]) pass.bodies.push_back(call["raw"].get<std::string>());
  // At concurrency 4 requests arrive in no fixed order, so only sorted lists can be compared
  // between passes. The std::includes in includes_all needs sorted input as well.
  std::sort(pass.bodies.begin(), pass.bodies.end());
  pass.in_flight_max = calls["in_flight_max"].get<long>();
  return pass;
}

// Runs the chunked drafting alone. Recovery of missing sections and the whole draft have their own
// lambdas in the tests below.
Pass draft_pass(const DraftContext& ctx, const std::string& language, const Json& control, int concurrency,
                Deadline deadline = std::nullopt, const std::string& draft_model = "gpt-4.1") {
  return run_pass(control, concurrency,
                  [&](const ChatSettings& settings, const ProgressCallback& progress, Pass& pass) {
                    auto [draft, notes] = generate_chunked_offer_payload(
                        {"sk-test", draft_model, "polish-x", settings, deadline, progress},
                        {ctx.assets, ctx.evidence, "", language, ctx.brief, ctx.plan, ctx.signals, ctx.specs, 2710});
                    pass.result = draft;
                    pass.notes = notes;
                  });
}

// The number in a text counts the batches that have ended, not the batch that ended: if batch 2 of
// 5 ends first, the text still says (1/5). How many texts there are is not checked here, because a
// pass cut short by its deadline has fewer than batches.
void expect_forward_progress(const Pass& pass, std::size_t batches) {
  EXPECT_TRUE(std::is_sorted(pass.values.begin(), pass.values.end())) << ::testing::PrintToString(pass.values);
  for (std::size_t i = 0; i < pass.texts.size(); ++i) {
    EXPECT_EQ(pass.texts[i],
              "Generoidaan tarjousluonnosta osioissa (" + std::to_string(i + 1) + "/" + std::to_string(batches) + ")");
  }
}

// Both lists must be sorted, which run_pass sees to. Repeats count: a body found twice in smaller
// must be found at least twice in larger.
bool includes_all(const std::vector<std::string>& larger, const std::vector<std::string>& smaller) {
  return std::includes(larger.begin(), larger.end(), smaller.begin(), smaller.end());
}

class ConcurrentGeneration : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start
  // gives this one message and not a string of failed calls.
  void SetUp() override { ASSERT_GT(fake().port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR; }
};

// Blank text gives the default of 4. Whole numbers are pulled into 1 to 16, even one too long for
// a 64-bit integer, which becomes 16 and not an error. Fractions, words and a lone sign give
// nullopt, so a caller can tell a bad setting from a missing one.
TEST(ModelConcurrency, ParsesWholeNumbersWithinOneToSixteen) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"", 4},
               {"  ", 4},
               {"1", 1},
               {"4", 4},
               {" 8 ", 8},
               {"0", 1},
               {"-3", 1},
               {"99", 16},
               {"99999999999999999999", 16},
               {"2.5", std::nullopt},
               {"four", std::nullopt},
               {"+", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_model_concurrency(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConcurrentBatches, EveryBatchRunsOnceWithAtMostTheWidthRunning) {
  std::mutex mutex;
  std::vector<std::size_t> started;
  std::vector<std::size_t> finished;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const auto caller = std::this_thread::get_id();
  run_concurrent_batches(
      9, 3,
      [&](std::size_t index) {
        {
          // Batches run on several threads, so started needs the lock. The vector finished needs
          // none, because the listener runs on the calling thread.
          std::lock_guard<std::mutex> lock(mutex);
          started.push_back(index);
        }
        const int now = ++running;
        int seen = most.load();
        // Keeps the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this count is stored or another thread has stored one as large: with now 2 and seen 1, a
        // rival that writes 3 makes seen 3 and the loop stops.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Batch 0 sleeps four times as long as the others, so other batches end before it. The
        // sleeps also make the batches overlap, which the lower bound on most depends on.
        std::this_thread::sleep_for(std::chrono::milliseconds(index == 0 ? 60 : 15));
        --running;
        return true;
      },
      [&](std::size_t index) {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "listeners hear on the calling thread";
        finished.push_back(index);
      });
  // Handed out in order; two batches handed out together may note their start either way.
  std::sort(started.begin(), started.end());
  // Comparing the whole vector shows that no batch was skipped and none ran twice, since a repeat
  // would make it longer.
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_LE(most.load(), 3);
  // The bound is 2 and not 3 because a busy machine may never have all three running at the same
  // instant.
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(std::set<std::size_t>(finished.begin(), finished.end()).size(), 9u);
  EXPECT_NE(finished.front(), 0u) << "the slow first batch ends after others";
}

TEST(ConcurrentBatches, NothingStartsAfterABatchThatStops) {
  // One at a time: exactly a loop that breaks.
  std::vector<std::size_t> ran;
  // The listener is left out here. Batch 2 records itself before it returns false, so it is in the
  // list and batch 3 is not.
  run_concurrent_batches(6, 1, [&](std::size_t index) {
    EXPECT_EQ(std::this_thread::get_id(), std::this_thread::get_id());
    ran.push_back(index);
    return index != 2;
  });
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));

  // Several at a time: the batches already running finish, no later one starts.
  std::mutex mutex;
  // A set, because the order in which threads note their start is not fixed.
  std::set<std::size_t> started;
  std::set<std::size_t> heard;
  run_concurrent_batches(
      12, 3,
      [&](std::size_t index) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          started.insert(index);
        }
        // Batch 0 stops at once while its neighbours sleep for 30 ms, so the stop is known before
        // either of them is free to take batch 3.
        if (index == 0) return false;
        std::this_thread::sleep_for(30ms);
        return true;
      },
      [&](std::size_t index) { heard.insert(index); });
  EXPECT_TRUE(started.count(0));
  // The last element of the ordered set is the highest index started. Only that is bounded, since
  // batch 0 may stop before batch 1 or 2 has begun, and then the set is smaller.
  EXPECT_LE(*started.rbegin(), 2u) << "started after the stop";
  // The listener also hears of the batch that stopped, so index 0 belongs in both sets.
  EXPECT_EQ(heard, started);

  // A batch that throws counts as one that stops.
  std::vector<std::size_t> before_throw;
  // The exception must not reach this caller, or the test itself would fail. Batch 1 is recorded
  // before it throws, so the list ends with it.
  run_concurrent_batches(5, 1, [&](std::size_t index) -> bool {
    before_throw.push_back(index);
    if (index == 1) throw std::runtime_error("broken batch");
    return true;
  });
  EXPECT_EQ(before_throw, (std::vector<std::size_t>{0, 1}));
}

TEST_F(ConcurrentGeneration, SameDraftNotesAndRequestsAtOneAndFourInEveryLanguage) {
  // The first batch answers last, so the batches end out of order at 4.
  const Json control = {{"rules", {{{"contains", drafting_of_batch(1)}, {"scenario", "slow"}}}}, {"delay_ms", 150}};
  for (const std::string language : {"fi", "en", "sv"}) {
    SCOPED_TRACE(language);
    const DraftContext ctx = draft_context(fixture_assets(3), language);
    const std::size_t batches = build_generation_batches(ctx.specs, ctx.assets).size();
    // The pass at concurrency 1 is the reference; the pass at 4 must match it in everything but
    // timing and calls in flight.
    const Pass one = draft_pass(ctx, language, control, 1);
    const Pass four = draft_pass(ctx, language, control, 4);
    ASSERT_TRUE(one.result.is_object());
    EXPECT_EQ(four.result, one.result);
    EXPECT_EQ(section_titles(four.result), spec_titles(ctx.specs));
    EXPECT_EQ(four.notes, one.notes);
    EXPECT_EQ(four.bodies, one.bodies) << "every request the same";
    EXPECT_EQ(one.in_flight_max, 1);
    // Without this lower bound the comparisons above would also hold if the setting were ignored
    // and both passes ran one batch at a time.
    EXPECT_GE(four.in_flight_max, 2);
    EXPECT_LE(four.in_flight_max, 4);
    EXPECT_EQ(four.values, one.values);
    expect_forward_progress(four, batches);
    EXPECT_EQ(four.texts.size(), batches);
  }
}

TEST_F(ConcurrentGeneration, NotesComeInBatchOrderWhateverOrderBatchesEnd) {
  // Every outline fails to parse, so every batch leaves a note; the first ends last.
  const Json control = {{"kinds", {{"outline", "prose"}}},
                        {"rules", {{{"contains", drafting_of_batch(1)}, {"scenario", "slow"}}}},
                        {"delay_ms", 150}};
  const DraftContext ctx = draft_context(fixture_assets(1));
  const Pass one = draft_pass(ctx, "fi", control, 1);
  const Pass four = draft_pass(ctx, "fi", control, 4);
  ASSERT_TRUE(four.result.is_object());
  EXPECT_EQ(four.notes, one.notes);
  // This context makes five batches, and each leaves exactly one note. The size is asserted before
  // the loop, which ties note k to batch k + 1.
  ASSERT_EQ(four.notes.size(), 5u) << join_generation_notes(four.notes, 9);
  for (std::size_t k = 0; k < four.notes.size(); ++k) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "starts with". The same test is used for prefixes further down.
    EXPECT_EQ(four.notes[k].rfind(BATCH + " " + std::to_string(k + 1) + " outline: ", 0), 0u) << four.notes[k];
  }
  EXPECT_EQ(four.result, one.result);
}

TEST_F(ConcurrentGeneration, AFailingBatchGivesTheResultOfTheLoopThatStopsThere) {
  // The drafting of batch 3 fails for both models; batches 1 and 2 had a note each.
  const Json control = {{"rules",
                         {{{"contains", drafting_of_batch(3)}, {"scenario", "http_500"}},
                          {{"contains", drafting_of_batch(1)}, {"scenario", "truncated"}}}}};
  const DraftContext ctx = draft_context(fixture_assets(1));
  const Pass one = draft_pass(ctx, "fi", control, 1);
  const Pass four = draft_pass(ctx, "fi", control, 4);
  EXPECT_TRUE(one.result.is_null());
  // Batches 1 and 2 were drafted before the failure, yet nothing of them is returned: one failed
  // batch makes the whole result null.
  EXPECT_TRUE(four.result.is_null());
  EXPECT_EQ(four.notes, one.notes);
  ASSERT_FALSE(four.notes.empty());
  EXPECT_EQ(four.notes.front().rfind(BATCH + " 1: ", 0), 0u) << four.notes.front();
  // Batch 4 may be running when batch 3 fails, but the list still ends at batch 3, so notes of
  // later batches must be left out.
  EXPECT_EQ(four.notes.back(), BATCH + " 3 epäonnistui.");
  // What the loop asked for is asked at 4 too; batches already running may ask more.
  EXPECT_TRUE(includes_all(four.bodies, one.bodies));
  EXPECT_LE(four.in_flight_max, 4);
  EXPECT_TRUE(std::is_sorted(four.values.begin(), four.values.end()));
}

TEST_F(ConcurrentGeneration, ADeadlinePassingWhileBatchesRunStopsNewCalls) {
  // Four batches run at once: outlines end at 0.5 s, drafting starts before the
  // deadline at 0.75 s and ends at 1 s; the fifth batch then finds it passed.
  const Json control = {{"scenario", "slow"}, {"delay_ms", 500}};
  const DraftContext ctx = draft_context(fixture_assets(1));
  // The timing described above needs exactly five batches: four to fill the width and one left to
  // meet the deadline. Other fixture data would make the later numbers meaningless, so the test
  // stops here.
  ASSERT_EQ(build_generation_batches(ctx.specs, ctx.assets).size(), 5u);
  // The deadline is worked out before draft_pass is entered, so the time spent resetting the fake
  // counts against the 0.75 s.
  const Pass four = draft_pass(ctx, "fi", control, 4, seconds_from_now(0.75));
  EXPECT_TRUE(four.result.is_null()) << "what was generated is dropped";
  EXPECT_EQ(four.notes, (Strings{"Generoinnin aikabudjetti täyttyi ennen seuraavaa osioera\u0308a\u0308."}))
      << "as the loop that met the deadline at batch 5";
  EXPECT_EQ(four.bodies.size(), 8u) << "four outlines and four draftings, nothing after the deadline";
  // One value for each of the four batches that ended; the fifth reports nothing.
  EXPECT_EQ(four.values, (std::vector<int>{24, 27, 31, 34}));
  // The texts still count towards five, from (1/5) to (4/5).
  expect_forward_progress(four, 5);
}

TEST_F(ConcurrentGeneration, RateLimitedCallsWaitAndTheDraftStillComes) {
  // Whichever three calls come first are refused; each has a next attempt (two
  // models for outlines and drafting), so each waits before it.
  const Json control = {{"scenario", "rate_limited"}, {"fail_first", 3}, {"retry_after_ms", "100"}};
  const DraftContext ctx = draft_context(fixture_assets(1));
  const Pass four = draft_pass(ctx, "fi", control, 4, std::nullopt, "gpt-5.2");
  ASSERT_TRUE(four.result.is_object()) << join_generation_notes(four.notes, 9);
  EXPECT_EQ(section_titles(four.result), spec_titles(ctx.specs));
  const std::string all = join_generation_notes(four.notes, 99);
  // Which calls are refused depends on timing, so the note is looked for in the joined text and
  // not at a fixed place. The 100 ms of the header appear as 0,1 s, with a decimal comma.
  EXPECT_NE(all.find("pyyntöraja täyttyi (HTTP 429), odotettiin 0,1 s ennen seuraavaa yritystä"), std::string::npos)
      << all;
}

TEST_F(ConcurrentGeneration, RecoveryAtFourMergesInBatchOrderAsAtOne) {
  const DraftContext ctx = draft_context(fixture_assets(1));
  Json payload = Json{{"title", "Tarjous"}, {"summary", "Yhteenveto."}, {"sections", Json::array()}};
  // Every second section is already there, so the missing ones are the odd indexes. Recovered
  // sections therefore have to be fitted in around existing ones.
  for (std::size_t i : {0, 2, 4, 6, 8, 10}) {
    payload["sections"].push_back(
        Json{{"title", ctx.specs[i]["title"]}, {"paragraphs", {"Teksti " + std::to_string(i)}}});
  }
  // Batch 1 answers last; every batch returns one of its two sections.
  const Json control = {{"scenario", "missing_section"},
                        {"rules", {{{"contains", ctx.specs[1]["title"].get<std::string>()}, {"scenario", "slow"}}}},
                        {"delay_ms", 150}};
  // Both calls get the same context, payload and control; concurrency is the one thing that
  // differs.
  auto recover = [&](int concurrency) {
    return run_pass(
        control, concurrency, [&](const ChatSettings& settings, const ProgressCallback& progress, Pass& pass) {
          auto [recovered, notes] =
              recover_missing_sections({"sk-test", "gpt-4.1", "", settings, std::nullopt, progress},
                                       {ctx.assets, Json(), "", "fi", ctx.brief, ctx.plan, Json(), ctx.specs}, payload);
          pass.result = recovered;
          pass.notes = notes;
        });
  };
  const Pass one = recover(1);
  const Pass four = recover(4);
  EXPECT_EQ(four.result, one.result);
  EXPECT_EQ(four.notes, one.notes);
  EXPECT_EQ(four.bodies, one.bodies);
  EXPECT_EQ(one.notes.front().rfind("Puuttuvien osioiden erä 1 palautettu", 0), 0u) << one.notes.front();
  // Three recovery batches, so three values, in rising order even though batch 1 answers last.
  EXPECT_EQ(four.values, (std::vector<int>{64, 67, 70}));
  EXPECT_LE(four.in_flight_max, 4);
}

TEST_F(ConcurrentGeneration, WholeDraftTheSameAtOneAndFourWithRecoveryAndTranslation) {
  struct Case {
    const char* language;
    // An entry under "kinds" sets the scenario for one kind of request, so drafting and recovery
    // can be made to misbehave separately.
    Json control;
  };
  // Finnish: sections stay missing after drafting, so the recovery pass runs;
  // English and Swedish: Finnish drafting answers, so the translation pass runs.
  const std::vector<Case> cases = {
      {"fi", {{"kinds", {{"batch", "missing_section"}, {"recovery", "missing_section"}}}}},
      {"en", {{"kinds", {{"batch", "finnish"}}}}},
      {"sv", {{"kinds", {{"batch", "finnish"}}}}},
  };
  const Json assets = fixture_assets(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Goes through create_offer_draft, so the passes are tested together and in the order the
    // program runs them.
    auto whole = [&](int concurrency) {
      return run_pass(
          c.control, concurrency, [&](const ChatSettings& settings, const ProgressCallback& progress, Pass& pass) {
            auto [payload, evidence, evidence_map, warnings] = create_offer_draft(
                {"sk-test", "gpt-4.1", "polish-x", settings, std::nullopt, progress}, assets, "", c.language);
            // Payload and evidence map are put in one object so that a single comparison covers
            // both.
            pass.result = Json{{"payload", payload}, {"evidence_map", evidence_map}};
            pass.notes = warnings;
          });
    };
    const Pass one = whole(1);
    const Pass four = whole(4);
    EXPECT_EQ(four.result, one.result);
    EXPECT_EQ(four.notes, one.notes);
    EXPECT_EQ(four.bodies, one.bodies);
    EXPECT_EQ(four.texts, one.texts);
    EXPECT_LE(four.in_flight_max, 4);
    const std::string all = join_generation_notes(one.notes, 99);
    // Shows that the intended pass really ran; otherwise two drafts that never reached it would
    // compare equal and prove nothing. Looking at one pass is enough, since the notes were just
    // found equal.
    if (std::string(c.language) == "fi") {
      EXPECT_NE(all.find("Puuttuvien osioiden palautus: "), std::string::npos) << all;
    } else {
      EXPECT_NE(all.find("Sekakieliset osiot käännettiin kohdekielelle ennen vientiä."), std::string::npos) << all;
    }
  }
}

// ---------------------------------------------------------------- rate limits

TEST(RateLimit, RetryAfterValues) {
  // The current time is handed in, so the results for HTTP dates do not depend on the clock of the
  // machine.
  const long long now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  EXPECT_EQ(parse_retry_after("3", now), 3.0);
  EXPECT_EQ(parse_retry_after(" 0 ", now), 0.0);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:10 GMT", now), 10.0);
  // The date is 60 seconds before now; the result is 0 and not -60.
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:27:00 GMT", now), 0.0) << "a date in the past";
  // An unreadable value gives nullopt and not 0, so that "no usable answer" stays apart from "try
  // again at once".
  EXPECT_EQ(parse_retry_after("soon", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("", now), std::nullopt);
}

TEST(RateLimit, WaitIsWhatTheAnswerAsksAtMostThirtySecondsAndNotPastTheDeadline) {
  auto answer = [](long status, std::optional<double> retry_after) {
    ChatResult result;
    result.error = "OpenAI HTTP virhe: rate limit";
    result.http_status = status;
    result.retry_after_seconds = retry_after;
    return result;
  };
  EXPECT_EQ(rate_limit_wait_seconds(answer(429, 1.5), std::nullopt), 1.5);
  // The server asks for 120 seconds and gets the upper limit of 30.
  EXPECT_EQ(rate_limit_wait_seconds(answer(429, 120), std::nullopt), 30.0);
  EXPECT_EQ(rate_limit_wait_seconds(answer(429, std::nullopt), std::nullopt), RATE_LIMIT_DEFAULT_WAIT_SECONDS);
  // Only status 429 leads to a wait; the 5 seconds that come with a 500 are ignored.
  EXPECT_EQ(rate_limit_wait_seconds(answer(500, 5), std::nullopt), 0.0);
  const double capped = rate_limit_wait_seconds(answer(429, 20), seconds_from_now(4));
  // The wait of 20 is cut to the time left. That is slightly under 4 seconds, as the clock moves
  // on between the two calls, so a range is checked and not an exact value.
  EXPECT_LE(capped, 4.0);
  EXPECT_GT(capped, 3.0);
  // With the deadline already passed the time left is negative, and the wait becomes 0.
  EXPECT_EQ(rate_limit_wait_seconds(answer(429, 20), seconds_from_now(-1)), 0.0);
  EXPECT_FALSE(wait_after_rate_limit(answer(500, 5), "gpt-4.1 yritys 1: ", std::nullopt).has_value());
}

TEST_F(ConcurrentGeneration, RateLimitedAnswerWaitsForItsRetryAfterBeforeTheNextAttempt) {
  const std::string system = "Return JSON.";
  const std::string user = "{\"task\": \"x\"}";
  struct Case {
    const char* name;
    Json control;
    std::optional<double> deadline_in;  // seconds from the start of the case
    // The lower bound shows that the wait really took place. The upper one is generous to allow
    // for slow machines, yet far below the 20 seconds asked for in the deadline case.
    double least_seconds;
    double most_seconds;
    Strings notes;  // prefixes, in order
    bool object;
  };
  const std::vector<Case> cases = {
      {"milliseconds header",
       {{"scenario", "rate_limited"}, {"fail_first", 1}, {"retry_after_ms", "200"}},
       std::nullopt,
       0.2,
       5.0,
       {"gpt-4.1 yritys 1: OpenAI HTTP virhe: ",
        "gpt-4.1 yritys 1: pyyntöraja täyttyi (HTTP 429), odotettiin 0,2 s ennen seuraavaa yritystä",
        "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       true},
      {"seconds header",
       {{"scenario", "rate_limited"}, {"fail_first", 1}, {"retry_after", "1"}},
       std::nullopt,
       1.0,
       6.0,
       {"gpt-4.1 yritys 1: OpenAI HTTP virhe: ",
        "gpt-4.1 yritys 1: pyyntöraja täyttyi (HTTP 429), odotettiin 1 s ennen seuraavaa yritystä",
        "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       true},
      {"never past the deadline",
       {{"scenario", "rate_limited"}, {"retry_after", "20"}},
       0.4,
       0.2,
       5.0,
       {"gpt-4.1 yritys 1: OpenAI HTTP virhe: ", "gpt-4.1 yritys 1: pyyntöraja täyttyi (HTTP 429), odotettiin 0,",
        "Generoinnin aikabudjetti täyttyi ennen seuraavaa mallikutsua."},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    fake().control(c.control);
    // Set after the fake has been prepared, so a case has its full time. With 0.4 s left and 20 s
    // asked for, the wait shrinks to what remains, which is why that case checks its note only as
    // far as "0,".
    const Deadline deadline = c.deadline_in ? Deadline(seconds_from_now(*c.deadline_in)) : std::nullopt;
    // A steady clock measures the time taken, so an adjustment of the system clock cannot distort
    // it. The deadline itself has to be in system time.
    const auto started = std::chrono::steady_clock::now();
    // The list names one model, so the "yritys 2" in the expected notes is a second attempt with
    // that same model.
    auto [object, notes] = run_json_generation_with_retries("sk-test", {"gpt-4.1"}, system, user, Json::object(), 1800,
                                                            0.1, deadline, fake().chat_settings());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(object.is_object(), c.object);
    EXPECT_GE(took, c.least_seconds);
    EXPECT_LT(took, c.most_seconds);
    // Must stop the test when the sizes differ, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(notes.size(), c.notes.size()) << join_generation_notes(notes, 9);
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].rfind(c.notes[i], 0), 0u) << notes[i];
  }
}

TEST_F(ConcurrentGeneration, ChatClientReadsTheRateLimitHeaders) {
  const ChatSettings settings = fake().chat_settings();
  // When both headers are present the one in milliseconds wins: 250 gives 0.25 s and not 7. An
  // empty header gives nullopt, and then rate_limit_wait_seconds falls back to its default wait.
  struct Case {
    Json control;
    long status;
    std::optional<double> retry_after;
  } cases[] = {
      {{{"scenario", "rate_limited"}, {"retry_after", "7"}}, 429, 7.0},
      {{{"scenario", "rate_limited"}, {"retry_after", "7"}, {"retry_after_ms", "250"}}, 429, 0.25},
      {{{"scenario", "rate_limited"}, {"retry_after", ""}}, 429, std::nullopt},
      {{{"scenario", "http_500"}}, 500, std::nullopt},
      {{{"scenario", "ok"}}, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_line(c.control));
    fake().reset();
    fake().control(c.control);
    const ChatResult result = call_openai_chat("sk-test", "gpt-4.1", "Say hi.", "hi", 0.2, 100, false, "", settings);
    EXPECT_EQ(result.http_status, c.status);
    EXPECT_EQ(result.retry_after_seconds, c.retry_after);
    // Depends on the status alone, so the answer with an empty header still counts as rate
    // limited.
    EXPECT_EQ(result.rate_limited(), c.status == 429);
    EXPECT_EQ(result.reply.has_value(), c.status == 200);
  }
}

}  // namespace
}  // namespace tq
