// Runs end to end: the real binary, the fake model server on loopback, HTTP only.
#include "service_harness.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_request;
using testing::multipart_body;
using testing::MultipartFile;
using testing::ServiceProcess;

// Sent as the X-OpenAI-Key header of each run that create_run posts. The first test searches the
// data directory and the service's stderr for this exact text, so it has to be a string that would
// not turn up there by chance.
const std::string kKey = "sk-e2e-secret-7Q2";

// tools/fake_openai as a child process on a free loopback port.
using FakeModel = testing::FakeModelProcess;

// Reads in binary so the upload carries the file's bytes unchanged. A file that cannot be opened
// gives an empty string, not an error, so a wrong name shows up as an odd upload.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_TEST_DATA_DIR) + "/rfp/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kRfp = "kuopio_esihenkilovalmennus_tarjouspyynto.txt";

// Returns the events in file order, one per non-empty line, so callers can index them by position.
// A run directory without the file gives an empty list.
std::vector<Json> events_of(const fs::path& run_dir) {
  std::vector<Json> events;
  std::ifstream in(run_dir / "events.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) events.push_back(parse_json_or_null(line));
  }
  return events;
}

// Keeps the order and length of events_of, so names[i] belongs to events[i]. value() throws on
// anything but an object, so a line that did not parse to one fails the test here.
std::vector<std::string> event_names(const fs::path& run_dir) {
  std::vector<std::string> names;
  for (const Json& e : events_of(run_dir)) names.push_back(e.value("event", ""));
  return names;
}

class RunExecutionE2E : public ::testing::Test {
 protected:
  // The model server outlives a single test, so the scenario chosen by the previous one has to be
  // dropped first. The assertion is fatal: without a port the test body does not run at all.
  void SetUp() override {
    ASSERT_GT(fake_.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
    fake_.reset();
  }

  // emplace leaves a key that is already in env alone, so a test can override these two settings.
  // A test that needs the data to outlive the service passes its own data_dir.
  std::unique_ptr<ServiceProcess> start_service(std::map<std::string, std::string> env = {}, fs::path data_dir = {}) {
    env.emplace("TQ_RORIZ_OPENAI_BASE_URL", fake_.url());
    env.emplace("TQ_RORIZ_OPENAI_LOG_ENABLED", "1");
    return std::make_unique<ServiceProcess>(env, data_dir);
  }

  // Uploads one file under the form field "files", with the key in a header instead of a field.
  // The status check is an EXPECT because a fatal assertion cannot be used in a function that
  // returns a value; an answer that is not an object gives an empty id.
  static std::string create_run(const ServiceProcess& service, const std::map<std::string, std::string>& fields = {},
                                const std::string& file = kRfp) {
    auto [body, type] = multipart_body(fields, {MultipartFile{"files", file, fixture(file), "text/plain"}});
    auto response =
        http_request(service.port(), "POST", "/v2/runs", body, {{"Content-Type", type}, {"X-OpenAI-Key", kKey}});
    Json answer = parse_json_or_null(response.body);
    EXPECT_EQ(response.status, 200) << response.body;
    return answer.is_object() ? answer.value("run_id", "") : "";
  }

  // Gives a null Json when the answer is not an object or has no "run" entry, since operator[]
  // adds a missing key as null. wait_for relies on this to skip such answers.
  static Json status(const ServiceProcess& service, const std::string& run_id) {
    Json answer = parse_json_or_null(http_request(service.port(), "GET", "/v2/runs/" + run_id).body);
    return answer.is_object() ? answer["run"] : Json();
  }

  // Polls the status until `done` holds; the last state seen.
  static Json wait_for(const ServiceProcess& service, const std::string& run_id,
                       const std::function<bool(const Json&)>& done, std::chrono::seconds timeout = 120s) {
    // The steady clock keeps the timeout correct when the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = status(service, run_id);
      // The object check comes first because the predicates read fields by name, which a null
      // state does not allow.
      if (state.is_object() && done(state)) return state;
      std::this_thread::sleep_for(25ms);
    }
    // ADD_FAILURE does not stop the test: the caller goes on with the last state, and its own
    // checks then show what was different.
    ADD_FAILURE() << "timed out waiting for " << run_id << ": " << dump_line(state);
    return state;
  }

  // The three statuses a run ends in. A state without a status counts as unfinished, so polling
  // continues.
  static bool finished(const Json& state) {
    const std::string s = state.value("status", "");
    return s == "completed" || s == "failed" || s == "cancelled";
  }

  static Json result(const ServiceProcess& service, const std::string& run_id) {
    return parse_json_or_null(http_request(service.port(), "GET", "/v2/runs/" + run_id + "/result").body);
  }

  // Static, so one server process is shared by the tests of this fixture, while each test starts
  // its own service.
  static FakeModel fake_;
};

FakeModel RunExecutionE2E::fake_;

TEST_F(RunExecutionE2E, RunGoesFromQueuedToCompletedWithTheWholeResult) {
  auto service = start_service();
  // The two model names are invented, so a recorded call can be traced to the draft or the polish
  // setting.
  const std::string run_id = create_run(*service, {{"draft_model", "draft-model-x"}, {"polish_model", "polish-y"}});
  ASSERT_FALSE(run_id.empty());
  const Json state = wait_for(*service, run_id, finished);
  EXPECT_EQ(state["status"], "completed");
  EXPECT_EQ(state["stage"], "completed");
  EXPECT_EQ(state["progress"], 100);
  EXPECT_EQ(state["result_ready"], true);
  EXPECT_EQ(state["generation_step"], "completed");
  EXPECT_EQ(state["stage_detail"], "Valmis");
  EXPECT_TRUE(state["error"].is_null());

  const fs::path dir = service->runs_dir() / run_id;
  const std::vector<Json> events = events_of(dir);
  const std::vector<std::string> names = event_names(dir);
  // Six is the shortest full history: created, queued, stage, generation_progress, stage,
  // completed. The fixed indexes below need at least that many; further progress events may come
  // in between, so the last two are counted from the end.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"created", "queued", "stage"}));
  // Compared as text, which also pins the order of the keys.
  EXPECT_EQ(dump_line(events[2]["data"]), R"({"stage": "generation", "progress": 12})");
  EXPECT_EQ(names[3], "generation_progress");
  EXPECT_EQ(events[3]["data"]["step"], "draft_prepare");
  EXPECT_EQ(events[3]["data"]["progress"], 20);
  EXPECT_EQ(names[names.size() - 2], "stage");
  EXPECT_EQ(dump_line(events[names.size() - 2]["data"]), R"({"stage": "finalize", "progress": 85})");
  EXPECT_EQ(names.back(), "completed");
  EXPECT_EQ(events.back()["data"]["warnings"], state["warning_count"]);

  const Json r = result(*service, run_id);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["run_id"], run_id);
  EXPECT_EQ(r["draft_payload"]["review_approved"], false);
  EXPECT_FALSE(r["draft_payload"]["sections"].empty());
  EXPECT_FALSE(r["evidence_index"].empty());
  // Three fields are left for readers: id, source_file and excerpt. The token lists stay out of
  // the result.
  for (const Json& item : r["evidence_index"]) EXPECT_EQ(item.size(), 3u) << dump_line(item);
  EXPECT_FALSE(r["evidence_map"].empty());
  EXPECT_TRUE(r["quality_report"].contains("issues"));
  EXPECT_TRUE(r["quality_report_v2"].contains("ok"));
  EXPECT_FALSE(r["compliance_matrix"].empty());
  EXPECT_TRUE(r["scoring_matrix"].is_array());
  EXPECT_EQ(r["fallback_detected"], false) << dump_line(r["warnings"]);
  EXPECT_EQ(r["assumptions"], r["draft_payload"]["assumptions"]);
  EXPECT_EQ(r["missing_info"], r["draft_payload"]["missing_information"]);
  // What the endpoint serves must be what was written to disk, down to the key order.
  EXPECT_EQ(dump_line(parse_json_or_null(testing::read_file(dir / "result.json"))), dump_line(r));

  const Json manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(manifest["draft_model"], "draft-model-x");
  EXPECT_FALSE(manifest.contains("v2_orchestrator"));
  EXPECT_TRUE(manifest.contains("draft_payload"));

  // Finnish: every call went to the draft model (or its second choice), none was a translation.
  const Json calls = fake_.calls();
  // Without at least one recorded call the loop below would pass without checking anything.
  ASSERT_GT(calls["count"].get<long>(), 0);
  for (const Json& call : calls["calls"]) {
    EXPECT_NE(call["model"], "polish-y") << call["kind"];
    EXPECT_NE(call["kind"], "translation");
  }

  // The key is nowhere on disk and in no log line.
  for (const auto& entry : fs::recursive_directory_iterator(service->data_dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testing::read_file(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
  EXPECT_EQ(service->stderr_text().find(kKey), std::string::npos);
}

// The result holds the offer plan twice: at the top level, where it stays Finnish, and inside
// draft_payload, where it is translated. Comparing the two shows that translation worked on a
// separate copy.
TEST_F(RunExecutionE2E, EnglishRunKeepsTheAnalysisFinnishAndTranslatesWithThePolishModel) {
  fake_.control({{"scenario", "finnish"}});
  auto service = start_service();
  const std::string run_id = create_run(*service, {{"language", "en"}, {"polish_model", "polish-y"}});
  const Json state = wait_for(*service, run_id, finished);
  ASSERT_EQ(state["status"], "completed");
  const Json r = result(*service, run_id);
  const Json& top = r["offer_plan"]["operational_work_packages"];
  const Json& own = r["draft_payload"]["offer_plan"]["operational_work_packages"];
  ASSERT_FALSE(top.empty());
  // Translation changes the wording, not the number of packages. The equal sizes also make index 0
  // valid in both lists.
  ASSERT_EQ(top.size(), own.size());
  EXPECT_NE(top[0]["title"], own[0]["title"]);
  EXPECT_NE(top[0]["title"].get<std::string>().find("Työpaketti"), std::string::npos) << top[0]["title"];
  EXPECT_EQ(r["draft_payload"]["document_meta"]["language"], "en");

  // The loop alone would accept a run in which the polish model was not called, so the flag
  // demands at least one such call.
  bool translated = false;
  const Json calls = fake_.calls();
  ASSERT_TRUE(calls.is_object());
  for (const Json& call : calls["calls"]) {
    if (call["model"] == "polish-y") {
      EXPECT_EQ(call["kind"], "translation");
      translated = true;
    }
  }
  EXPECT_TRUE(translated) << dump_line(calls).substr(0, 2000);
}

TEST_F(RunExecutionE2E, BackToBackRunsQueueAndCancelWhileQueuedOrRunning) {
  // The delay keeps the first run busy while the other two are created and the cancellations are
  // sent.
  fake_.control({{"scenario", "slow"}, {"delay_ms", 250}});
  auto service = start_service();
  const std::string first = create_run(*service);
  const std::string second = create_run(*service);
  const std::string third = create_run(*service);

  // The first runs; the others wait queued with progress 1.
  wait_for(*service, first, [](const Json& s) { return s["status"] == "running"; });
  Json waiting = status(*service, second);
  EXPECT_EQ(waiting["status"], "queued");
  EXPECT_EQ(waiting["progress"], 1);

  // Cancelling the queued third run: it never starts.
  http_request(service->port(), "POST", "/v2/runs/" + third + "/cancel");
  // Cancelling the running first run: it shows "cancelling" until its next report.
  http_request(service->port(), "POST", "/v2/runs/" + first + "/cancel");
  // The predicate holds both when a progress report has put the run back to "generation" and when
  // the run has already ended. Which one the poll catches depends on timing, hence the condition
  // around the next two checks.
  const Json back = wait_for(*service, first, [](const Json& s) { return s["stage"] != "cancelling"; });
  if (back["status"] == "running") {
    EXPECT_EQ(back["stage"], "generation");
    EXPECT_EQ(back["cancel_requested"], true);
  }
  Json state = wait_for(*service, first, finished);
  EXPECT_EQ(state["status"], "cancelled");
  EXPECT_EQ(state["error"]["error_stage"], "generation");
  EXPECT_FALSE(fs::exists(service->runs_dir() / first / "result.json"));
  EXPECT_EQ(event_names(service->runs_dir() / first).back(), "cancelled_after_generation");
  auto cancelled_result = http_request(service->port(), "GET", "/v2/runs/" + first + "/result");
  // A cancelled run has no result to give and answers 409; the failed run further down answers
  // 500.
  EXPECT_EQ(cancelled_result.status, 409);

  // The second run was not cancelled, so its completion shows that the worker moved on after the
  // first.
  state = wait_for(*service, second, finished);
  EXPECT_EQ(state["status"], "completed");

  state = wait_for(*service, third, finished);
  EXPECT_EQ(state["status"], "cancelled");
  EXPECT_EQ(state["error"]["error_stage"], "queued");
  const std::vector<std::string> third_events = event_names(service->runs_dir() / third);
  EXPECT_EQ(third_events.back(), "cancelled_before_start");
  // A "stage" event marks the start of generation, so zero of them proves the run was dropped
  // while still queued.
  EXPECT_EQ(std::count(third_events.begin(), third_events.end(), "stage"), 0);
}

TEST_F(RunExecutionE2E, EveryModelFaultEndsCompletedWithItsWarnings) {
  // The flag says whether the fault forces the fallback draft. In either case the run must
  // complete with sections in its draft.
  struct Case {
    std::string scenario;
    bool fallback;
  } cases[] = {
      {"http_500", true}, {"http_401", true}, {"non_json_body", true},  {"prose", true},     {"truncated", true},
      {"empty", true},    {"blank", true},    {"content_parts", false}, {"no_usage", false}, {"missing_section", false},
      {"thin", false}};
  auto service = start_service();
  // One service handles the whole table. Each run is waited for before the next scenario is set,
  // so the server's behaviour does not change under a running run.
  for (const auto& c : cases) {
    fake_.control({{"scenario", c.scenario}});
    const std::string run_id = create_run(*service);
    const Json state = wait_for(*service, run_id, finished);
    EXPECT_EQ(state["status"], "completed") << c.scenario << ": " << dump_line(state);
    const Json r = result(*service, run_id);
    EXPECT_EQ(r["fallback_detected"], c.fallback) << c.scenario << ": " << dump_line(r["warnings"]);
    EXPECT_EQ(state["fallback_detected"], c.fallback) << c.scenario;
    EXPECT_EQ(state["warning_count"], r["warnings"].size()) << c.scenario;
    if (c.fallback) {
      EXPECT_FALSE(r["fallback_reasons"].empty()) << c.scenario;
      EXPECT_FALSE(r["warnings"].empty()) << c.scenario;
    }
    EXPECT_FALSE(r["draft_payload"]["sections"].empty()) << c.scenario;
  }
}

TEST_F(RunExecutionE2E, BudgetBelowTheMinimumIsRaisedTo240Seconds) {
  fake_.control({{"scenario", "slow"}, {"delay_ms", 300}});
  auto service = start_service({{"TQ_RORIZ_GENERATION_BUDGET_SECONDS", "60"}});
  const std::string run_id = create_run(*service);
  const Json state = wait_for(*service, run_id, [](const Json& s) { return s["status"] == "running"; });
  const long long remaining = state["remaining_budget_seconds"].get<long long>();
  EXPECT_LE(remaining, 240);
  // The setting of 60 would leave at most 60 seconds here, and the default of 900 would break the
  // upper bound. The margin of just under 40 seconds covers start-up and polling.
  EXPECT_GT(remaining, 200);
}

TEST_F(RunExecutionE2E, FinalisationFailureEndsFailedAndTheWorkerGoesOn) {
  // The slow replies leave time to put the obstacle in place before the result is written.
  fake_.control({{"scenario", "slow"}, {"delay_ms", 150}});
  auto service = start_service();
  const std::string run_id = create_run(*service);
  wait_for(*service, run_id, [](const Json& s) { return s["status"] == "running"; });
  // A directory where the temporary result file goes: the result cannot be written.
  fs::create_directories(service->runs_dir() / run_id / "result.json.tmp");
  const Json state = wait_for(*service, run_id, finished);
  EXPECT_EQ(state["status"], "failed");
  EXPECT_EQ(state["stage"], "failed");
  EXPECT_EQ(state["result_ready"], false);
  EXPECT_EQ(state["error"]["error_code"], "RUN_EXECUTION_FAILED");
  EXPECT_EQ(state["error"]["retryable"], true);
  // The detail must stay on a single line.
  EXPECT_EQ(state["error"]["detail"].get<std::string>().find('\n'), std::string::npos);
  auto failed_result = http_request(service->port(), "GET", "/v2/runs/" + run_id + "/result");
  EXPECT_EQ(failed_result.status, 500);
  EXPECT_EQ(event_names(service->runs_dir() / run_id).back(), "failed");

  fake_.reset();
  // Sent to the same service, so completion shows that the failure did not end its worker.
  const std::string next = create_run(*service);
  EXPECT_EQ(wait_for(*service, next, finished)["status"], "completed");
}

TEST_F(RunExecutionE2E, KilledProcessLeavesAParseableStateAndTheNextStartMarksItInterrupted) {
  fake_.control({{"scenario", "slow"}, {"delay_ms", 3000}});
  // Made here and not by the service, because the directory must survive the killed process and be
  // handed to the next one.
  const fs::path data = testing::make_temp_dir("tq-roriz-kill-");
  std::string run_id;
  {
    auto service = start_service({}, data);
    run_id = create_run(*service);
    wait_for(*service, run_id, [](const Json& s) { return s["status"] == "running"; });
    // With replies delayed by 3 seconds, the run is still generating when the kill comes.
    std::this_thread::sleep_for(200ms);
    // SIGKILL cannot be caught, so the process gets no chance to tidy up its state file.
    service->kill(SIGKILL);
  }
  // Read straight from disk while no service is running: this is what the next start will find.
  const Json stored = parse_json_or_null(testing::read_file(data / "outputs" / "runs" / run_id / "state.json"));
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["status"], "running");

  fake_.reset();
  auto restarted = start_service({}, data);
  // Asked once, without polling: the recovery has to be done by the time the restarted service
  // answers.
  const Json state = status(*restarted, run_id);
  EXPECT_EQ(state["status"], "failed");
  EXPECT_EQ(state["error"]["error_code"], "RUN_INTERRUPTED");
  EXPECT_EQ(state["error"]["error_stage"], "generation");
  EXPECT_EQ(state["error"]["retryable"], true);
  EXPECT_EQ(event_names(data / "outputs" / "runs" / run_id).back(), "recovered_as_failed");
  // The service is stopped before its data directory is removed. The error_code overload keeps a
  // failed clean-up from throwing.
  restarted.reset();
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace tq
