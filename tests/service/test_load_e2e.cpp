// Load on the real binary: many clients creating runs at once, and a runs
// directory of ten thousand runs for the endpoints that read it. The measured
// times are printed ("[ measure ]" lines) for docs/performance.md; the bounds
// asserted are generous, to catch a slowdown by an order of magnitude.
#include "test_faults_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeModelProcess;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;

// The steady clock is used because an adjustment of the system time during a measurement would
// distort the result. The conversion to double keeps fractions of a millisecond.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void measure(const std::string& what, double ms) { std::printf("[ measure ] %s: %.1f ms\n", what.c_str(), ms); }

// "at" of the first event with that name; "" when none.
std::string event_time(const fs::path& run_dir, const std::string& name) {
  // A file that cannot be opened makes the first getline fail, so it gives the same empty string
  // as a file without the event.
  std::ifstream in(run_dir / "events.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    Json event = parse_json_or_null(line);
    // value() throws on anything but an object, so lines that parse to something else are passed
    // over by the check before it.
    if (event.is_object() && event.value("event", "") == name) return event.value("at", "");
  }
  return "";
}

TEST(Load, SixtyFourParallelRunCreationsGetTheirOwnRunsWorkedOneAtATime) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_OPENAI_BASE_URL", fake.url()}});
  // The worker is held on whichever run it starts first until the cancels are sent, so
  // the others are still queued when theirs arrive.
  fake.control({{"scenario", "slow"}, {"delay_ms", 2000}});
  constexpr int N = 64;
  std::vector<std::string> ids(N);
  std::vector<int> statuses(N);
  std::vector<std::string> contents(N);
  const std::string fixture = testing::rfp_fixture();
  for (int i = 0; i < N; ++i) contents[i] = fixture + "\nAsiakirjan tunniste " + std::to_string(i) + ".\n";
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < N; ++i) {
      clients.emplace_back([&, i] {
        auto [body, type] = testing::multipart_body({}, {{"files", "tarjouspyynto.txt", contents[i], "text/plain"}});
        RawResponse r = http_request(service.port(), "POST", "/v2/runs", body,
                                     {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
        statuses[i] = r.status;
        Json answer = parse_json_or_null(r.body);
        if (answer.is_object()) ids[i] = answer.value("run_id", "");
      });
    }
    for (auto& t : clients) t.join();
  }
  measure("64 parallel creations answered", ms_since(started));
  for (int i = 0; i < N; ++i) ASSERT_EQ(statuses[i], 200) << "client " << i;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(N));
  // Each run holds exactly its own upload.
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(testing::read_file(service.runs_dir() / ids[i] / "inputs" / "tarjouspyynto.txt"), contents[i]) << ids[i];
  }

  // Every run is worked through; all but every eighth are cancelled, which keeps
  // the test short (scripts/load lets all 64 complete).
  std::vector<std::string> kept;
  for (int i = 0; i < N; ++i) {
    if (i % 8 == 0) {
      kept.push_back(ids[i]);
    } else {
      EXPECT_EQ(http_request(service.port(), "POST", "/v2/runs/" + ids[i] + "/cancel").status, 200);
    }
  }
  // Cancels sent: the model answers at once again.
  fake.reset();
  int completed_despite_cancel = 0;
  for (int i = 0; i < N; ++i) {
    const Json state = testing::wait_for_run(service.port(), ids[i], testing::run_finished, 120s);
    const fs::path dir = service.runs_dir() / ids[i];
    if (i % 8 == 0) {
      EXPECT_EQ(state["status"], "completed") << ids[i] << " " << dump_line(state);
    } else if (state["status"] != "cancelled") {
      // The one run the worker had started before the cancels went out (held there by
      // the slow model) may be past its last cancellation check.
      EXPECT_EQ(state["status"], "completed") << ids[i] << " " << dump_line(state);
      EXPECT_FALSE(event_time(dir, "stage").empty()) << ids[i];
      ++completed_despite_cancel;
    }
  }
  EXPECT_LE(completed_despite_cancel, 1);
  measure("64 runs created, 8 kept, 56 cancelled", ms_since(started));
  // The single worker ran them one after another: no run started before the previous one ended.
  struct Span {
    std::string start, end, id;
  };
  std::vector<Span> spans;
  for (const std::string& id : kept) {
    const fs::path dir = service.runs_dir() / id;
    spans.push_back({event_time(dir, "stage"), event_time(dir, "completed"), id});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_GE(spans[i].start, spans[i - 1].end) << spans[i].id << " started before " << spans[i - 1].id << " ended";
  }
}

// A runs directory as a long-lived installation leaves it: finished runs spread
// over 200 days, and a few that an earlier process left running.
void fill_runs(const fs::path& runs, int finished, int running) {
  const auto now = std::chrono::system_clock::now();
  // The unfinished runs take the last indexes. Index 9951 becomes run_20250101_000009_000951:
  // thousands in one group, the remainder in the other, so ids are unique and have a fixed width.
  for (int i = 0; i < finished + running; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "run_20250101_%06d_%06d", i / 1000, i % 1000);
    const fs::path dir = runs / id;
    fs::create_directories(dir);
    // Ages repeat every 200 indexes: index 0 is from today, 199 is 199 days old, 200 is from today
    // again. Each full block of 200 therefore has one run of each age.
    const std::time_t created = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * (i % 200)));
    std::tm tm{};
    // The stamp ends in +00:00, so the calendar fields must be taken in UTC and not in local time.
    gmtime_r(&created, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    const bool unfinished = i >= finished;
    Json state = {{"run_id", id},
                  {"status", unfinished ? "running" : "completed"},
                  {"stage", unfinished ? "generation" : "completed"},
                  {"progress", unfinished ? 40 : 100},
                  {"created_at", stamp},
                  {"updated_at", stamp}};
    // The stream is a temporary that closes at the end of the statement, so the files are complete
    // before the service is started on them.
    std::ofstream(dir / "state.json") << dump_pretty(state);
    std::ofstream(dir / "events.jsonl") << dump_line(Json{{"at", stamp}, {"event", "created"}}) << "\n";
  }
}

TEST(Load, TenThousandRunsKeepStatusAndRetentionFast) {
  const fs::path data = testing::make_temp_dir("tq-roriz-10k-");
  const fs::path runs = data / "outputs" / "runs";
  constexpr int FINISHED = 9950, RUNNING = 50;
  fill_runs(runs, FINISHED, RUNNING);
  {
    auto started = std::chrono::steady_clock::now();
    ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_RETENTION_DAYS", "30"},
                                                              {"TQ_RORIZ_OPENAI_BASE_URL", "http://127.0.0.1:1"}},
                           data);
    const double start_ms = ms_since(started);
    measure("start-up with 10000 runs (50 recovered)", start_ms);
    EXPECT_LT(start_ms, 15000);

    // Status of runs spread over the directory, most of them not yet in the table.
    std::vector<double> times;
    for (int i = 0; i < FINISHED + RUNNING; i += 50) {
      char id[64];
      std::snprintf(id, sizeof id, "run_20250101_%06d_%06d", i / 1000, i % 1000);
      started = std::chrono::steady_clock::now();
      RawResponse r = http_request(service.port(), "GET", std::string("/v2/runs/") + id);
      times.push_back(ms_since(started));
      ASSERT_EQ(r.status, 200) << id;
    }
    std::sort(times.begin(), times.end());
    measure("status of one run among 10000, median", times[times.size() / 2]);
    measure("status of one run among 10000, p99", times[times.size() * 99 / 100]);
    EXPECT_LT(times[times.size() / 2], 50);
    // A recovered run.
    char last[64];
    std::snprintf(last, sizeof last, "run_20250101_%06d_%06d", (FINISHED + 1) / 1000, (FINISHED + 1) % 1000);
    EXPECT_EQ(testing::run_status(service.port(), last)["error"]["error_code"], "RUN_INTERRUPTED");

    // The runs list reads only the runs of its page, wherever the page is.
    const std::pair<std::string, std::size_t> pages[] = {
        {"", 50}, {"?limit=500", 500}, {"?limit=50&before=run_20250101_005000_000000", 50}};
    for (const auto& [query, size] : pages) {
      started = std::chrono::steady_clock::now();
      Json page = parse_json_or_null(http_request(service.port(), "GET", "/v2/runs" + query).body);
      measure("runs list '" + query + "' among 10000", ms_since(started));
      ASSERT_TRUE(page["runs"].is_array()) << query;
      EXPECT_EQ(page["runs"].size(), size) << query;
      EXPECT_TRUE(page["next_before"].is_string()) << query;
    }

    started = std::chrono::steady_clock::now();
    Json status = parse_json_or_null(http_request(service.port(), "GET", "/integration/privacy/retention/status").body);
    const double status_ms = ms_since(started);
    measure("retention status over 10000 runs", status_ms);
    EXPECT_EQ(status["run_count"], FINISHED + RUNNING);
    EXPECT_LT(status_ms, 10000);

    started = std::chrono::steady_clock::now();
    Json dry = parse_json_or_null(http_request(service.port(), "POST", "/integration/jobs/retention/run", "{}").body);
    const double dry_ms = ms_since(started);
    measure("retention dry run over 10000 runs", dry_ms);
    EXPECT_EQ(dry["dry_run"], true);
    // Days 31..199 of every 200 are older than the period.
    const int expected = (FINISHED + RUNNING) / 200 * 169;
    EXPECT_NEAR(dry["candidate_count"].get<double>(), expected, (FINISHED + RUNNING) / 200 * 2);
    EXPECT_LT(dry_ms, 10000);

    started = std::chrono::steady_clock::now();
    Json removed = parse_json_or_null(
        http_request(service.port(), "POST", "/integration/jobs/retention/run", R"({"dry_run": false})").body);
    const double removal_ms = ms_since(started);
    measure("retention removal of " + std::to_string(removed.value("deleted_count", 0)) + " runs", removal_ms);
    EXPECT_EQ(removed["ok"], true);
    EXPECT_EQ(removed["deleted_count"], dry["candidate_count"]);
    EXPECT_LT(removal_ms, 30000);
    Json after = parse_json_or_null(http_request(service.port(), "GET", "/integration/privacy/retention/status").body);
    EXPECT_EQ(after["run_count"].get<long long>(), FINISHED + RUNNING - removed["deleted_count"].get<long long>());
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace tq
