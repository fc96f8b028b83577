// The run worker in process: a generation stand-in reports progress, blocks or
// fails on cue, and the run directory shows what the worker made of it.
#include "service/config.hpp"
#include "service/run_execution.hpp"
#include "service/run_store.hpp"
#include "service_harness.hpp"

#include "text/text_primitives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const SOURCE_TEXT =
    "Tarjouspyyntö: Kuntien ilmastotoimien rahoitusmallien selvitys. Hankinnan kohteena on selvitys, jossa "
    "kartoitetaan kuntien ilmastotoimien rahoitusmallit ja laaditaan suositukset. Selvityksen tulee kattaa "
    "vähintään seuraavat osa-alueet: 1) nykytilan kartoitus 2) rahoitusmallien vertailu 3) suositukset. "
    "Tarjoajan tulee kuvata menetelmät, työsuunnitelma ja aikataulu. Työ toteutetaan vuoden 2026 aikana. "
    "Hankinnan enimmäisarvo on 60 000 euroa (alv 0 %). Tarjoukset on jätettävä 15.3.2026 mennessä.";

// One text file as the upload step would describe it. The word count is computed from the text, so
// SOURCE_TEXT can be edited without touching a number here.
Json source_assets() {
  return Json::array({{{"name", "tarjouspyynto.txt"},
                       {"path", "/tmp/tarjouspyynto.txt"},
                       {"mime", "text/plain"},
                       {"extracted_text", SOURCE_TEXT},
                       {"word_count", count_words(SOURCE_TEXT)}}});
}

// A draft as generation hands it over: a payload with one section, one evidence
// item with its tokens, an evidence map and the warnings.
OfferDraftResult simple_draft(std::vector<std::string> warnings = {}) {
  // review_approved is true on purpose: the completed-run test expects the result to say false,
  // which shows that the worker does not take the approval over from the draft.
  Json payload = {
      {"title", "Tarjous"},
      {"summary", "Yhteenveto."},
      {"sections",
       Json::array({{{"title", "1. Tarjouksen yhteenveto"}, {"paragraphs", Json::array({"Teemme selvityksen."})}}})},
      {"assumptions", Json::array({"Oletus A"})},
      {"missing_information", Json::array({"Puute B"})},
      {"review_approved", true}};
  // The tokens are there to be told apart later: the manifest keeps them, the result drops them.
  Json evidence = Json::array({{{"id", "E1"},
                                {"source_file", "tarjouspyynto.txt"},
                                {"excerpt", "Hankinnan kohteena on selvitys."},
                                {"tokens", Json::array({"hankinnan", "kohteena"})}}});
  Json map = Json::array({{{"claim_id", "S1P1"}, {"evidence_ref", "E1"}}});
  return {payload, evidence, map, std::move(warnings)};
}

// Returns the events in file order, one per non-empty line, so tests can index them by position. A
// missing file gives an empty list.
std::vector<Json> events_of(const fs::path& run_dir) {
  std::vector<Json> events;
  std::ifstream in(run_events_file(run_dir));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) events.push_back(parse_json_or_null(line));
  }
  return events;
}

// Same order and length as events_of. An entry that is not an object makes value() throw, which
// fails the test.
std::vector<std::string> event_names(const fs::path& run_dir) {
  std::vector<std::string> names;
  for (const Json& e : events_of(run_dir)) names.push_back(e.value("event", ""));
  return names;
}

// The comparison adds 1 for a match and 0 otherwise.
int count_events(const fs::path& run_dir, const std::string& name) {
  int n = 0;
  for (const Json& e : events_of(run_dir)) n += e.value("event", "") == name;
  return n;
}

class RunWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new directory per test, so runs and their events do not mix between tests.
    data_ = testing::make_temp_dir("tq-roriz-worker-");
    Config config;
    config.data_dir = data_;
    config.resources_dir = data_;
    // Short beats so the heartbeat shows within a test; load_config never allows this.
    config.generation_heartbeat_seconds = 1;
    // The configuration is installed before runs_dir() is first asked for, so that the run
    // directories are set up under it.
    install_config(config);
    fs::create_directories(runs_dir());
  }
  void TearDown() override {
    set_offer_draft_function({});
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  // A registered queued run, as the create endpoint leaves it.
  std::string new_run() {
    const std::string run_id = new_run_id();
    const fs::path dir = run_dir_for(run_id);
    fs::create_directories(dir / "inputs");
    // The default state is adjusted to what a waiting run shows: progress 1, the language and the
    // two models. Registering it leaves a "created" event but no "queued" one, so the event lists
    // here are one entry shorter than those seen over HTTP.
    Json state = default_run_state(run_id);
    state["progress"] = 1;
    state["language"] = "fi";
    state["draft_model"] = "gpt-4.1";
    state["polish_model"] = "gpt-5.2";
    register_run_context(run_id, dir, state);
    return run_id;
  }

  // Calls the worker's job directly on the test's thread, so the run has ended when this returns
  // and needs no polling. The queue itself is covered by the tests that use submit_offer_run.
  void execute(const std::string& run_id, const std::string& language = "fi") {
    _execute_offer_run(run_id, "sk-worker-secret", "gpt-4.1", "gpt-5.2", source_assets(), "Painota kuntia.", language);
  }

  // Reads the file, not the state held in memory, so the checks see what was really written.
  Json stored_state(const std::string& run_id) { return read_json_file(run_state_file(run_dir_for(run_id))); }

  fs::path data_;
};

TEST_F(RunWorkerTest, CompletedRunWritesResultManifestEventsAndState) {
  std::vector<int> seen;
  set_offer_draft_function([&](const ModelAccess& access, const Json&, const std::string&, const std::string&) {
    EXPECT_EQ(access.api_key, "sk-worker-secret");
    // The budget starts when the worker takes the run: 900 s by default.
    EXPECT_TRUE(access.deadline_ts.has_value());
    auto remaining = remaining_budget_seconds(access.deadline_ts);
    // Two seconds of slack for the time between the start of the run and this call. With the
    // default budget of 900, a value of 898, 899 or 900 passes.
    EXPECT_GE(*remaining, 898);
    EXPECT_LE(*remaining, 900);
    access.progress_callback("draft_prepare", 20, "Valmistellaan draft-vaihetta");
    // Two warnings make the warning_count of 2 checked below. The second speaks of fallback mode
    // in its text, and the result is expected to report a fallback with reasons.
    return simple_draft({"Varoitus yksi", "Luonnos tuotettiin fallback-tilassa lähdeaineistosta."});
  });
  const std::string run_id = new_run();
  execute(run_id);
  const fs::path dir = run_dir_for(run_id);

  const Json state = stored_state(run_id);
  EXPECT_EQ(state["status"], "completed");
  EXPECT_EQ(state["stage"], "completed");
  EXPECT_EQ(state["progress"], 100);
  EXPECT_EQ(state["result_ready"], true);
  EXPECT_EQ(state["warning_count"], 2);
  EXPECT_EQ(state["stage_detail"], "Valmis");
  EXPECT_EQ(state["generation_step"], "completed");
  EXPECT_TRUE(state["error"].is_null());
  EXPECT_TRUE(state["elapsed_seconds"].is_number_integer());
  EXPECT_TRUE(state["remaining_budget_seconds"].is_number_integer());

  // One progress report gives one generation_progress event between the two stage events. The
  // positions used below, 1 and 3 for the stages and 2 for the progress, follow from this list.
  EXPECT_EQ(event_names(dir),
            (std::vector<std::string>{"created", "stage", "generation_progress", "stage", "completed"}));
  const std::vector<Json> events = events_of(dir);
  EXPECT_EQ(dump_line(events[1]["data"]), R"({"stage": "generation", "progress": 12})");
  EXPECT_EQ(dump_line(events[3]["data"]), R"({"stage": "finalize", "progress": 85})");
  EXPECT_EQ(events[2]["data"]["step"], "draft_prepare");
  EXPECT_TRUE(events[2]["data"]["remaining_budget_seconds"].is_number_integer());

  const Json result = read_json_file(run_result_file(dir));
  // The keys are collected in iteration order and compared as a list, so a missing, added or moved
  // key fails the test. The expected order is not alphabetical: Json keeps the order of insertion.
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "run_id", "draft_payload", "assumptions", "missing_info",
                                            "evidence_index", "evidence_map", "warnings", "quality_report",
                                            "quality_report_v2", "procurement_brief", "offer_plan", "compliance_matrix",
                                            "scoring_matrix", "fallback_detected", "fallback_reasons"}));
  EXPECT_EQ(result["run_id"], run_id);
  // The draft came in with review_approved set to true; the result must still say false.
  EXPECT_EQ(result["draft_payload"]["review_approved"], false);
  EXPECT_EQ(result["assumptions"], Json::array({"Oletus A"}));
  EXPECT_EQ(result["missing_info"], Json::array({"Puute B"}));
  // Readers get the excerpts without their token lists.
  EXPECT_EQ(dump_line(result["evidence_index"]),
            R"([{"id": "E1", "source_file": "tarjouspyynto.txt", "excerpt": "Hankinnan kohteena on selvitys."}])");
  EXPECT_EQ(result["evidence_map"].size(), 1u);
  EXPECT_TRUE(result["quality_report"].contains("issues"));
  EXPECT_TRUE(result["quality_report_v2"].contains("fatal_issues"));
  EXPECT_TRUE(result["compliance_matrix"].is_array());
  EXPECT_TRUE(result["scoring_matrix"].is_array());
  EXPECT_EQ(result["fallback_detected"], true);
  EXPECT_FALSE(result["fallback_reasons"].empty());
  EXPECT_EQ(state["fallback_detected"], true);

  const Json manifest = _read_run_manifest(dir);
  EXPECT_FALSE(manifest.contains("v2_orchestrator"));
  EXPECT_EQ(manifest["language"], "fi");
  EXPECT_EQ(manifest["instruction"], "Painota kuntia.");
  // The manifest keeps the token lists that were taken out of the result above, so removing them
  // must not alter the evidence stored here.
  EXPECT_TRUE(manifest["evidence_index"][0].contains("tokens"));
  EXPECT_EQ(manifest["warnings"].size(), 2u);

  // The key lives only in memory.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testing::read_file(entry.path()).find("sk-worker-secret"), std::string::npos) << entry.path();
  }
}

TEST_F(RunWorkerTest, ProgressIsClampedAndEventsAreRateLimited) {
  // The range kept is 1 to 84: 95 comes down to 84, while 0 and -5 go up to 1. The top stays one
  // below the 85 of the finalize stage, so a report from generation cannot overtake it.
  struct Case {
    int reported;
    int stored;
  } cases[] = {{95, 84}, {0, 1}, {-5, 1}, {84, 84}, {1, 1}, {45, 45}};
  for (const auto& c : cases) EXPECT_EQ(clamp_generation_progress(c.reported), c.stored) << c.reported;

  std::string run_id;
  std::vector<Json> states_after_report;
  set_offer_draft_function([&](const ModelAccess& access, const Json&, const std::string&, const std::string&) {
    for (const auto& c : cases) {
      access.progress_callback("draft_model", c.reported, "Generoidaan");
      // Taken right after each report, while the run is still going, because the next report
      // overwrites the state.
      states_after_report.push_back(stored_state(run_id));
    }
    return simple_draft();
  });
  run_id = new_run();
  execute(run_id);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(states_after_report.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every report is a state write, within the same 20 seconds or not.
    EXPECT_EQ(states_after_report[i]["progress"], cases[i].stored) << i;
    EXPECT_EQ(states_after_report[i]["status"], "running");
    EXPECT_EQ(states_after_report[i]["stage"], "generation");
    EXPECT_EQ(states_after_report[i]["generation_step"], "draft_model");
    EXPECT_EQ(states_after_report[i]["stage_detail"], "Generoidaan");
  }
  // Only the first of the quick reports becomes an event.
  EXPECT_EQ(count_events(run_dir_for(run_id), "generation_progress"), 1);
  // Index 2 follows "created" and "stage". The first report was 95, so 84 shows that the event
  // carries the clamped value, not the reported one.
  EXPECT_EQ(events_of(run_dir_for(run_id))[2]["data"]["progress"], 84);
}

TEST_F(RunWorkerTest, CancelBeforeStartNeverCallsGeneration) {
  bool called = false;
  set_offer_draft_function([&](const ModelAccess&, const Json&, const std::string&, const std::string&) {
    called = true;
    return simple_draft();
  });
  const std::string run_id = new_run();
  // Requested while the run is still queued, so the worker finds the request before it starts
  // anything.
  ASSERT_TRUE(request_run_cancel(run_id));
  execute(run_id);
  EXPECT_FALSE(called);
  const Json state = stored_state(run_id);
  EXPECT_EQ(state["status"], "cancelled");
  EXPECT_EQ(state["stage"], "cancelled");
  EXPECT_EQ(state["progress"], 100);
  EXPECT_EQ(state["error"]["error_code"], "RUN_CANCELLED");
  // The stage named in the error is where the run stood when it was stopped: "queued" here,
  // "generation" when the cancellation comes during the work.
  EXPECT_EQ(state["error"]["error_stage"], "queued");
  EXPECT_EQ(state["error"]["user_message_fi"], "Generointi peruttiin ennen käynnistymistä.");
  // No "stage" event appears in between, as generation was not entered.
  EXPECT_EQ(event_names(run_dir_for(run_id)), (std::vector<std::string>{"created", "cancelled_before_start"}));
  EXPECT_FALSE(fs::exists(run_result_file(run_dir_for(run_id))));
}

TEST_F(RunWorkerTest, CancelDuringGenerationDiscardsTheDraft) {
  std::string run_id;
  Json state_after_cancel, state_after_report;
  set_offer_draft_function([&](const ModelAccess& access, const Json&, const std::string&, const std::string&) {
    request_run_cancel(run_id);
    state_after_cancel = stored_state(run_id);
    access.progress_callback("section_review", 60, "Tarkistetaan osiokohtainen kattavuus");
    state_after_report = stored_state(run_id);
    // The draft is still returned: a cancellation does not interrupt the call, and the worker acts
    // on it once generation is back.
    return simple_draft({"a", "b", "c"});
  });
  run_id = new_run();
  execute(run_id);
  EXPECT_EQ(state_after_cancel["stage"], "cancelling");
  // The next report shows the run generating again, still flagged for cancellation.
  EXPECT_EQ(state_after_report["stage"], "generation");
  EXPECT_EQ(state_after_report["cancel_requested"], true);

  const Json state = stored_state(run_id);
  EXPECT_EQ(state["status"], "cancelled");
  EXPECT_EQ(state["stage"], "cancelled");
  EXPECT_EQ(state["progress"], 100);
  // The draft is thrown away, but its three warnings are still counted in the state.
  EXPECT_EQ(state["warning_count"], 3);
  EXPECT_EQ(state["error"]["error_stage"], "generation");
  EXPECT_EQ(state["error"]["user_message_fi"], "Generointi peruttiin.");
  EXPECT_EQ(event_names(run_dir_for(run_id)).back(), "cancelled_after_generation");
  EXPECT_FALSE(fs::exists(run_result_file(run_dir_for(run_id))));
}

TEST_F(RunWorkerTest, GenerationFailureEndsFailedAndRetryable) {
  // Each case throws in its own way. detail_start is the beginning expected of the stored detail:
  // the message with its line break turned into a space, then the type. The closing space in the
  // first case shows that more text follows the message.
  struct Case {
    std::string name;
    std::function<void()> fail;
    std::string detail_start;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("jäsennys kaatui\nrivillä 2"); }, "jäsennys kaatui rivillä 2 "},
      {"out_of_range", [] { throw std::out_of_range("index 7"); }, "index 7 std::out_of_range"},
      {"not an exception", [] { throw 42; }, "unknown failure int"},
  };
  for (const auto& c : cases) {
    set_offer_draft_function(
        [&](const ModelAccess& access, const Json&, const std::string&, const std::string&) -> OfferDraftResult {
          access.progress_callback("draft_model", 30, "Generoidaan");
          c.fail();
          return simple_draft();
        });
    const std::string run_id = new_run();
    execute(run_id);
    const Json state = stored_state(run_id);
    EXPECT_EQ(state["status"], "failed") << c.name;
    EXPECT_EQ(state["stage"], "failed");
    EXPECT_EQ(state["progress"], 100);
    EXPECT_EQ(state["result_ready"], false);
    EXPECT_TRUE(state["elapsed_seconds"].is_number_integer());
    const Json& error = state["error"];
    EXPECT_EQ(error["error_code"], "RUN_EXECUTION_FAILED");
    EXPECT_EQ(error["error_stage"], "generation");
    EXPECT_EQ(error["user_message_fi"], "Tarjousluonnoksen generointi epäonnistui.");
    EXPECT_EQ(error["retryable"], true);
    const std::string detail = error["detail"];
    // The first case has a line break in its message, so this check fails if the text is stored as
    // thrown.
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
    EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << detail;
    // The detail names the step that failed: "step generation" here, "step result" when writing
    // the result fails.
    EXPECT_NE(detail.find("step generation"), std::string::npos) << detail;
    const std::vector<Json> events = events_of(run_dir_for(run_id));
    EXPECT_EQ(events.back()["event"], "failed");
    // The event and the state must carry the same text, so either one can be used to find the
    // cause.
    EXPECT_EQ(events.back()["data"]["detail"], detail);
    EXPECT_FALSE(fs::exists(run_result_file(run_dir_for(run_id))));
  }
}

TEST_F(RunWorkerTest, ResultWriteFailureEndsFailed) {
  set_offer_draft_function(
      [&](const ModelAccess&, const Json&, const std::string&, const std::string&) { return simple_draft(); });
  const std::string run_id = new_run();
  // A directory where the temporary result file goes makes the atomic write fail.
  fs::create_directories(run_dir_for(run_id) / "result.json.tmp");
  execute(run_id);
  const Json state = stored_state(run_id);
  EXPECT_EQ(state["status"], "failed");
  EXPECT_EQ(state["error"]["retryable"], true);
  // Generation went well here, so the detail has to point at the later step.
  EXPECT_NE(state["error"]["detail"].get<std::string>().find("step result"), std::string::npos);
  EXPECT_EQ(event_names(run_dir_for(run_id)).back(), "failed");
}

TEST_F(RunWorkerTest, HeartbeatRefreshesStateWhileGenerationBlocks) {
  std::string run_id;
  Json before, during;
  set_offer_draft_function([&](const ModelAccess& access, const Json&, const std::string&, const std::string&) {
    access.progress_callback("draft_model", 30, "Generoidaan rakennepohjainen tarjousluonnos osioissa");
    before = stored_state(run_id);
    // At one beat per second, 2.5 seconds leave room for two beats, so a single late one does not
    // break the test.
    std::this_thread::sleep_for(2500ms);
    during = stored_state(run_id);
    return simple_draft();
  });
  run_id = new_run();
  execute(run_id);
  // No report was made between the two reads, so a changed updated_at can come from the heartbeat
  // alone.
  EXPECT_NE(before["updated_at"], during["updated_at"]);
  EXPECT_GE(during["elapsed_seconds"].get<long long>(), 1);
  // A beat refreshes the times but must keep the progress, step and detail of the last report.
  EXPECT_EQ(during["progress"], 30);
  EXPECT_EQ(during["generation_step"], "draft_model");
  EXPECT_EQ(during["stage_detail"], "Generoidaan rakennepohjainen tarjousluonnos osioissa");
  EXPECT_EQ(during["status"], "running");
  // Beats write no events.
  EXPECT_EQ(count_events(run_dir_for(run_id), "generation_progress"), 1);
  EXPECT_EQ(stored_state(run_id)["status"], "completed");
}

TEST_F(RunWorkerTest, HeartbeatLeavesACancellingRunAlone) {
  std::string run_id;
  Json during;
  set_offer_draft_function([&](const ModelAccess&, const Json&, const std::string&, const std::string&) {
    // Cancelled first, then blocked for longer than two beats. A beat that wrote the usual running
    // state would replace "cancelling" before the state is read.
    request_run_cancel(run_id);
    std::this_thread::sleep_for(2500ms);
    during = stored_state(run_id);
    return simple_draft();
  });
  run_id = new_run();
  execute(run_id);
  EXPECT_EQ(during["stage"], "cancelling");
  EXPECT_EQ(stored_state(run_id)["status"], "cancelled");
}

TEST_F(RunWorkerTest, WorkerRunsQueuedRunsOneAtATimeInOrder) {
  std::atomic<int> active{0};
  std::atomic<int> overlap{0};
  std::mutex order_mutex;
  std::vector<std::string> order;
  set_offer_draft_function(
      [&](const ModelAccess&, const Json& assets, const std::string& instruction, const std::string&) {
        if (++active > 1) ++overlap;
        {
          std::lock_guard<std::mutex> lock(order_mutex);
          // The instruction serves as a label: each run is submitted with its own number, so the
          // list shows the order of execution.
          order.push_back(instruction);
        }
        // Holds the run open long enough for a second worker, if there were one, to be noticed.
        std::this_thread::sleep_for(100ms);
        --active;
        return simple_draft();
      });
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(new_run());
    submit_offer_run(ids.back(), "sk-x", "gpt-4.1", "gpt-5.2", source_assets(), "run " + std::to_string(i), "fi");
  }
  // The later runs wait queued with progress 1 while the first executes.
  EXPECT_EQ(get_run_state(ids[2])["status"], "queued");
  EXPECT_EQ(get_run_state(ids[2])["progress"], 1);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Waiting for the last run is enough when they are executed in order. The loop looks for
  // "completed" alone, so a failed run would hold it until the 60 seconds are over, and the checks
  // below would then report it.
  while (get_run_state(ids[2])["status"] != "completed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& id : ids) EXPECT_EQ(get_run_state(id)["status"], "completed") << id;
  EXPECT_EQ(overlap, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"run 0", "run 1", "run 2"}));
}

// The work item's callable outlives the job inside the run's future; the key and the
// sources must not: a finished run, whichever way it ended, keeps only its state.
TEST_F(RunWorkerTest, AFinishedRunLetsGoOfItsKeyAndSources) {
  // Polls the number of inputs still held for up to 10 seconds, as the worker releases them on its
  // own thread. It returns the count at the end, so a leak shows as a number above zero.
  auto settled = [] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (live_run_inputs() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return live_run_inputs();
  };
  // The count is shared by the whole process, so inputs of earlier tests must be gone before this
  // one starts.
  ASSERT_EQ(settled(), 0);
  std::atomic<long long> held_during_generation{-1};
  set_offer_draft_function(
      [&](const ModelAccess& access, const Json&, const std::string& instruction, const std::string&) {
        EXPECT_EQ(access.api_key, "sk-held-only-while-running");
        // The running job still holds its own inputs, and the runs waiting behind it may hold
        // theirs. The number therefore varies, and the check below asks for at least 1.
        held_during_generation = live_run_inputs();
        if (instruction == "fail") throw std::runtime_error("model gone");
        return simple_draft();
      });
  const std::string cancelled = new_run();
  request_run_cancel(cancelled);
  // One run for each way to end: completed, failed by an exception, and cancelled before the
  // start. The last one was flagged above, before it is submitted.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {new_run(), "complete"}, {new_run(), "fail"}, {cancelled, "cancelled before start"}};
  for (const auto& [run_id, instruction] : runs) {
    submit_offer_run(run_id, "sk-held-only-while-running", "gpt-4.1", "gpt-5.2", source_assets(), instruction, "fi");
  }
  // This also waits for the three runs: their inputs are held until they end, so the final states
  // can be read straight afterwards.
  EXPECT_EQ(settled(), 0);
  EXPECT_GE(held_during_generation.load(), 1);
  EXPECT_EQ(get_run_state(runs[0].first)["status"], "completed");
  EXPECT_EQ(get_run_state(runs[1].first)["status"], "failed");
  EXPECT_EQ(get_run_state(runs[2].first)["status"], "cancelled");
}

TEST(SecretWipe, ClearsAndReleasesTheText) {
  // 203 characters are too long for the buffer inside the string object, so the text lies on the
  // heap.
  std::string key = "sk-" + std::string(200, 'k');
  wipe_secret(key);
  EXPECT_TRUE(key.empty());
  // clear() alone usually keeps the capacity. A value below 200 shows that the heap block was
  // given up as well.
  EXPECT_LT(key.capacity(), 200u);
}

TEST(GenerationSettings, BudgetAndHeartbeatFromTheEnvironment) {
  const fs::path data = testing::make_temp_dir("tq-roriz-config-");
  ::setenv("TQ_RORIZ_DATA_DIR", data.c_str(), 1);
  // An empty value gives the defaults, 900 and 10. Smaller numbers are raised to the minimum
  // instead of being refused: 60 becomes 240, a heartbeat of 1 becomes 5, and -5 is treated the
  // same way. The minimum itself passes unchanged, and spaces around a number are ignored.
  struct Case {
    const char* budget;
    const char* heartbeat;
    long long want_budget;
    long long want_heartbeat;
  } cases[] = {
      {"", "", 900, 10}, {"60", "1", 240, 5}, {"240", "5", 240, 5}, {" 1200 ", "30", 1200, 30}, {"-5", "0", 240, 5}};
  for (const auto& c : cases) {
    ::setenv("TQ_RORIZ_GENERATION_BUDGET_SECONDS", c.budget, 1);
    ::setenv("TQ_RORIZ_GENERATION_HEARTBEAT_SECONDS", c.heartbeat, 1);
    // The environment is read again on each call, so the cases can follow one another in one
    // process.
    const Config config = load_config();
    EXPECT_EQ(config.generation_budget_seconds, c.want_budget) << c.budget;
    EXPECT_EQ(config.generation_heartbeat_seconds, c.want_heartbeat) << c.heartbeat;
  }
  // Decimal and exponent forms are refused as a whole: "12.5" is not cut down to 12, and "9e3" is
  // read neither as 9 nor as 9000.
  for (const char* bad : {"abc", "12.5", "9e3"}) {
    ::setenv("TQ_RORIZ_GENERATION_BUDGET_SECONDS", bad, 1);
    EXPECT_THROW(load_config(), ConfigError) << bad;
  }
  ::setenv("TQ_RORIZ_GENERATION_BUDGET_SECONDS", "", 1);
  ::setenv("TQ_RORIZ_GENERATION_HEARTBEAT_SECONDS", "ten", 1);
  // The budget was set back to empty, which is valid, so the exception can come from the heartbeat
  // alone.
  EXPECT_THROW(load_config(), ConfigError);
  ::unsetenv("TQ_RORIZ_GENERATION_BUDGET_SECONDS");
  ::unsetenv("TQ_RORIZ_GENERATION_HEARTBEAT_SECONDS");
  ::unsetenv("TQ_RORIZ_DATA_DIR");
  // The variables are unset by now, so later tests in this process do not inherit them. A failed
  // removal is ignored, as it says nothing about the settings.
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace tq
