// Faults around a running service, end to end: the model endpoint breaking
// connections, the process killed again and again while runs are queued and
// running, the data directory filling up, and a run directory that can no longer
// be written. Each ends with the server still answering and the next run done.
#include "test_faults_support.hpp"

#include "generation/offer_payload.hpp"
#include "service/run_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BrokenModelServer;
using testing::FakeModelProcess;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;
using testing::start_with_file_size_limit;

std::map<std::string, std::string> model_env(const std::string& url) {
  return {{"TQ_RORIZ_OPENAI_BASE_URL", url}, {"TQ_RORIZ_OPENAI_LOG_ENABLED", "1"}};
}

bool alive(const ServiceProcess& service) { return http_request(service.port(), "GET", "/health/live").status == 200; }

// Every file of the tree with a digest of its bytes, to show that a fault changed nothing.
std::map<std::string, std::size_t> snapshot(const fs::path& dir) {
  std::map<std::string, std::size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = std::hash<std::string>{}(testing::read_file(entry.path()));
    }
  }
  return files;
}

std::string names_of(const std::map<std::string, std::size_t>& files) {
  std::string out;
  for (const auto& [name, digest] : files) out += name + " ";
  return out;
}

TEST(ModelFaults, BrokenConnectionsEndInTheFallbackDraft) {
  struct Case {
    const char* name;
    BrokenModelServer::Mode mode;
  } cases[] = {
      {"closes before answering", BrokenModelServer::Mode::close_before_answer},
      {"resets the connection", BrokenModelServer::Mode::reset},
      {"closes half-way through the body", BrokenModelServer::Mode::cut_in_body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokenModelServer model(c.mode);
    ServiceProcess service(model_env(model.url()));
    const std::string run_id = testing::create_text_run(service.port());
    ASSERT_FALSE(run_id.empty());
    const Json state = testing::wait_for_run(service.port(), run_id, testing::run_finished);
    EXPECT_EQ(state["status"], "completed") << dump_line(state);
    EXPECT_EQ(state["fallback_detected"], true);
    EXPECT_GT(state["warning_count"].get<int>(), 0);
    EXPECT_GT(model.connections(), 0);

    Json result = parse_json_or_null(http_request(service.port(), "GET", "/v2/runs/" + run_id + "/result").body);
    ASSERT_TRUE(result.is_object());
    EXPECT_FALSE(result["warnings"].empty());
    EXPECT_TRUE(payload_has_content_sections(result["draft_payload"]));
    EXPECT_TRUE(alive(service));
    // The key never reaches the log, whatever the failure text says.
    EXPECT_EQ(service.stderr_text().find(testing::FAULT_TEST_KEY), std::string::npos);
  }
}

TEST(ProcessFaults, RepeatedKillsLeaveParseableStatesAndTheNextRunCompletes) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  // Slow answers keep the worker in generation, with states being rewritten, when the kill comes.
  fake.control({{"scenario", "slow"}, {"delay_ms", 250}});
  const fs::path data = testing::make_temp_dir("tq-roriz-kills-");
  const fs::path runs = data / "outputs" / "runs";
  std::set<std::string> unfinished_at_kill;
  const std::chrono::milliseconds kill_after[] = {0ms, 150ms, 700ms, 1600ms};
  for (auto wait : kill_after) {
    ServiceProcess service(model_env(fake.url()), data);
    std::vector<std::string> created;
    for (int i = 0; i < 3; ++i) created.push_back(testing::create_text_run(service.port()));
    std::this_thread::sleep_for(wait);
    service.kill(SIGKILL);
    for (const std::string& id : created) {
      ASSERT_FALSE(id.empty());
      Json stored = read_json_file(runs / id / "state.json");
      ASSERT_TRUE(stored.is_object()) << id << " after a kill at " << wait.count() << " ms";
      const std::string status = stored.value("status", "");
      if (status == "queued" || status == "running") unfinished_at_kill.insert(id);
    }
  }
  ASSERT_FALSE(unfinished_at_kill.empty());

  fake.reset();
  ServiceProcess service(model_env(fake.url()), data);
  for (const auto& entry : fs::directory_iterator(runs)) {
    const std::string id = entry.path().filename().string();
    Json stored = read_json_file(entry.path() / "state.json");
    ASSERT_TRUE(stored.is_object()) << id;
    EXPECT_NE(stored["status"], "queued") << id;
    EXPECT_NE(stored["status"], "running") << id;
    if (unfinished_at_kill.count(id)) {
      EXPECT_EQ(stored["status"], "failed") << id;
      EXPECT_EQ(stored["error"]["error_code"], "RUN_INTERRUPTED") << id;
    }
    // Every event line is whole, and no run is recovered twice.
    const auto names = testing::run_event_names(entry.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), "<unparseable>"), 0) << id;
    EXPECT_LE(std::count(names.begin(), names.end(), "recovered_as_failed"), 1) << id;
  }
  const std::string next = testing::create_text_run(service.port());
  EXPECT_EQ(testing::wait_for_run(service.port(), next, testing::run_finished)["status"], "completed");
  std::error_code ec;
  fs::remove_all(data, ec);
}

// Room for states, events and the creation manifest, not for a result or a completion manifest.
constexpr rlim_t FULL_DISK_LIMIT = 48 * 1024;

// A data directory holding one completed run; its id.
std::string completed_run(const FakeModelProcess& fake, const fs::path& data) {
  ServiceProcess service(model_env(fake.url()), data);
  const std::string run_id = testing::create_text_run(service.port());
  EXPECT_EQ(testing::wait_for_run(service.port(), run_id, testing::run_finished)["status"], "completed");
  // The service is stopped on return: let the run's last state and event reach the disk first,
  // so the run is as a finished run stays and no write of it is cut off.
  const fs::path dir = data / "outputs" / "runs" / run_id;
  auto settled = [&] {
    const auto names = testing::run_event_names(dir);
    return read_json_file(dir / "state.json").value("status", "") == "completed" &&
           !fs::exists(dir / "state.json.tmp") && !names.empty() && names.back() == "completed";
  };
  for (int i = 0; i < 100 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(settled());
  EXPECT_GT(fs::file_size(dir / "run_manifest.json"), FULL_DISK_LIMIT);
  return run_id;
}

TEST(DiskFaults, FullDiskFailsTheRunOrTheRequestAndCorruptsNothing) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  const fs::path data = testing::make_temp_dir("tq-roriz-full-");
  const fs::path runs = data / "outputs" / "runs";
  const std::string done = completed_run(fake, data);
  const auto before = snapshot(runs / done);
  ASSERT_GT(fs::file_size(runs / done / "result.json"), FULL_DISK_LIMIT);
  {
    auto service = start_with_file_size_limit(FULL_DISK_LIMIT, model_env(fake.url()), data);
    const std::string run_id = testing::create_text_run(service->port());
    ASSERT_FALSE(run_id.empty());
    const Json state = testing::wait_for_run(service->port(), run_id, testing::run_finished);
    EXPECT_EQ(state["status"], "failed") << dump_line(state);
    EXPECT_EQ(state["error"]["error_code"], "RUN_EXECUTION_FAILED");
    EXPECT_EQ(state["error"]["retryable"], true);
    const fs::path dir = runs / run_id;
    // The state is served from memory as soon as it is set and reaches the disk just after.
    Json stored = read_json_file(dir / "state.json");
    auto last_event = [&] {
      const auto names = testing::run_event_names(dir);
      return names.empty() ? std::string() : names.back();
    };
    for (int i = 0; i < 100 && (stored != state || last_event() != "failed"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stored = read_json_file(dir / "state.json");
    }
    EXPECT_EQ(stored, state);
    EXPECT_FALSE(fs::exists(dir / "result.json"));
    EXPECT_FALSE(fs::exists(dir / "result.json.tmp"));
    EXPECT_EQ(read_json_file(dir / "run_manifest.json")["v2_orchestrator"], true);
    EXPECT_EQ(testing::run_event_names(dir).back(), "failed");
    EXPECT_EQ(http_request(service->port(), "GET", "/v2/runs/" + run_id + "/result").status, 500);

    // An upload larger than the disk takes: the Finnish disk-full answer, and
    // nothing of the refused run stays behind.
    std::set<std::string> runs_before;
    for (const auto& entry : fs::directory_iterator(runs)) runs_before.insert(entry.path().filename().string());
    auto [body, type] = testing::multipart_body(
        {}, {{"files", "iso.txt", testing::rfp_fixture() + std::string(2 * FULL_DISK_LIMIT, 'x'), "text/plain"}});
    RawResponse upload = http_request(service->port(), "POST", "/v2/runs", body,
                                      {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
    EXPECT_EQ(upload.status, 507) << upload.body;
    const Json refused = parse_json_or_null(upload.body);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "disk_full");
    EXPECT_NE(refused.value("message", "").find("Levytila"), std::string::npos) << upload.body;
    std::set<std::string> runs_after;
    for (const auto& entry : fs::directory_iterator(runs)) runs_after.insert(entry.path().filename().string());
    EXPECT_EQ(runs_after, runs_before);
    EXPECT_TRUE(alive(*service));
  }
  const auto after = snapshot(runs / done);
  EXPECT_EQ(after, before) << "a finished run was changed by the full disk: " << names_of(before) << "-> "
                           << names_of(after);

  // With room again, the next run completes.
  ServiceProcess service(model_env(fake.url()), data);
  const std::string next = testing::create_text_run(service.port());
  EXPECT_EQ(testing::wait_for_run(service.port(), next, testing::run_finished)["status"], "completed");
  std::error_code ec;
  fs::remove_all(data, ec);
}

// The export record goes into the run manifest: a write that fails half-way must not
// leave the manifest, the run's only copy of its draft, cut short.
TEST(DiskFaults, ExportOnAFullDiskKeepsTheRunManifest) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  const fs::path data = testing::make_temp_dir("tq-roriz-full-export-");
  const std::string done = completed_run(fake, data);
  const fs::path manifest_path = data / "outputs" / "runs" / done / "run_manifest.json";
  const Json manifest = read_json_file(manifest_path);
  ASSERT_TRUE(manifest.is_object());
  {
    auto service = start_with_file_size_limit(FULL_DISK_LIMIT, model_env(fake.url()), data);
    Json payload = manifest["draft_payload"];
    payload["review_approved"] = true;
    RawResponse exported =
        http_request(service->port(), "POST", "/v2/runs/" + done + "/export-docx",
                     dump_line(Json{{"approved_payload", payload}}), {{"Content-Type", "application/json"}});
    EXPECT_EQ(exported.status, 500) << exported.body;
    EXPECT_EQ(parse_json_or_null(exported.body)["ok"], false);
    EXPECT_TRUE(alive(*service));
  }
  EXPECT_EQ(read_json_file(manifest_path), manifest) << "the manifest was cut short by the failed write";
  EXPECT_FALSE(fs::exists(manifest_path.string() + ".tmp"));
  std::error_code ec;
  fs::remove_all(data, ec);
}

TEST(DiskFaults, RunDirectoryTurnedIntoAFileStopsOnlyThatRun) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  fake.control({{"scenario", "slow"}, {"delay_ms", 200}});
  ServiceProcess service(model_env(fake.url()));
  const std::string victim = testing::create_text_run(service.port());
  const std::string queued = testing::create_text_run(service.port());
  ASSERT_FALSE(victim.empty());
  ASSERT_FALSE(queued.empty());
  testing::wait_for_run(service.port(), victim, [](const Json& s) { return s["status"] == "running"; });
  // Nothing of the run can be written any more: its path names a regular file.
  const fs::path dir = service.runs_dir() / victim;
  const fs::path moved = service.runs_dir().parent_path() / "moved_away";
  fs::rename(dir, moved);
  { std::ofstream(dir) << "not a directory"; }
  // The worker finishes the victim first, then goes on with the next run.
  fake.reset();
  EXPECT_EQ(testing::wait_for_run(service.port(), queued, testing::run_finished)["status"], "completed");
  // A run path that is not a directory is no run.
  RawResponse gone = http_request(service.port(), "GET", "/v2/runs/" + victim);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(parse_json_or_null(gone.body)["error"], "run_not_found");
  // Nothing was written through the file, and what the run had written still reads.
  EXPECT_EQ(testing::read_file(dir), "not a directory");
  EXPECT_TRUE(read_json_file(moved / "state.json").is_object());
  std::error_code ec;
  fs::remove(dir, ec);
  fs::remove_all(moved, ec);
  EXPECT_TRUE(alive(service));
}

}  // namespace
}  // namespace tq
