// The server's bounds against the real binary, with small configured values: slow
// and idle clients are closed after their deadlines while others are served, and the
// connection cap and the body budget answer 503 and recover.
#include "test_faults_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::body_of;
using testing::http_request;
using testing::LoopbackConnection;
using testing::RawResponse;
using testing::run_directories;
using testing::ServiceProcess;
using testing::status_of;

using testing::words;

bool alive(int port) { return http_request(port, "GET", "/health/live").status == 200; }

std::string post_head(const std::string& target, std::size_t length, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

TEST(Connections, IdleAndSlowClientsAreClosedAfterTheirDeadlinesWhileOthersAreServed) {
  ServiceProcess service({{"TQ_RORIZ_HEAD_TIMEOUT_SECONDS", "1"},
                          {"TQ_RORIZ_BODY_GRACE_SECONDS", "1"},
                          {"TQ_RORIZ_MIN_BODY_BYTES_PER_SECOND", "2000"}});
  const int port = service.port();
  LoopbackConnection silent(port);
  LoopbackConnection half_head(port);
  LoopbackConnection dribbling(port);
  LoopbackConnection burst_then_stall(port);
  LoopbackConnection steady(port);
  for (auto* c : {&silent, &half_head, &dribbling, &burst_then_stall, &steady}) ASSERT_TRUE(c->connected());
  half_head.send("GET /health/live HTTP/1.1\r\nHost: 127.0.0.1\r\n");

  // A body promised at 200 000 bytes: one sends a trickle, one sends 4 KB at once and
  // then nothing; both fall below 2 000 bytes/s once the second of grace is over.
  const std::string padding(200000, ' ');
  dribbling.send(post_head("/delete-run-data", padding.size()));
  burst_then_stall.send(post_head("/delete-run-data", padding.size()) + padding.substr(0, 4000));
  // One that keeps above the rate is served in full after more than the grace.
  const std::string body = R"({"run_id": "run_20990101_000000"})" + std::string(11966, ' ');
  steady.send(post_head("/delete-run-data", body.size()));

  std::atomic<bool> dribble_closed{false};
  std::thread slow_senders([&] {
    std::size_t sent = 0;
    for (int i = 0; i < 30; ++i) {
      if (!dribble_closed) dribbling.send(std::string(20, ' '));
      if (sent < body.size()) {
        steady.send(body.substr(sent, 500));
        sent += 500;
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  // Meanwhile everybody else is served at once.
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(alive(port)) << "request " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "request " << i;
  }
  EXPECT_TRUE(silent.closed_within(3s));
  EXPECT_TRUE(half_head.closed_within(3s));
  EXPECT_TRUE(burst_then_stall.closed_within(3s));
  dribble_closed = dribbling.closed_within(4s);
  EXPECT_TRUE(dribble_closed);
  const std::string raw = steady.receive(5s);
  slow_senders.join();
  EXPECT_EQ(status_of(raw), 200) << raw;
  EXPECT_EQ(body_of(raw), (Json{{"ok", true}, {"deleted", false}}));
  EXPECT_TRUE(alive(port));
}

TEST(Connections, BeyondTheCapNewConnectionsAreAnsweredBusyUntilOthersClose) {
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_MAX_CONNECTIONS", "8"}});
  const int port = service.port();
  auto held = std::make_unique<std::vector<std::unique_ptr<LoopbackConnection>>>();
  for (int i = 0; i < 8; ++i) {
    held->push_back(std::make_unique<LoopbackConnection>(port));
    ASSERT_TRUE(held->back()->connected());
  }
  // Each I/O thread accepts from its own queue: give them a moment to count all eight.
  std::this_thread::sleep_for(200ms);
  RawResponse busy = http_request(port, "GET", "/health/live");
  EXPECT_EQ(busy.status, 503) << busy.raw;
  EXPECT_EQ(busy.status_line, "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(busy.header("Connection"), "close");
  EXPECT_EQ(busy.header("Content-Type"), "application/json");
  const Json answer = parse_json_or_null(busy.body);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "server_busy");
  EXPECT_TRUE(answer["message"].is_string());

  held.reset();
  bool recovered = false;
  for (int i = 0; i < 40 && !recovered; ++i) {
    recovered = alive(port);
    if (!recovered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(recovered);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(alive(port)) << "request " << i;
}

TEST(Connections, ConcurrentUploadsWithinTheBodyBudgetAreSavedAndOneBeyondItWaitsItsTurn) {
  ServiceProcess service(
      {{"TQ_RORIZ_BODY_BUDGET_BYTES", std::to_string(4 << 20)}, {"TQ_RORIZ_OPENAI_BASE_URL", "http://127.0.0.1:1"}});
  const int port = service.port();
  // Four uploads of about 900 KB at once fit the 4 MiB budget.
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    std::string content = words(50) + "\n";
    while (content.size() < 900000)
      content += "rivi " + std::to_string(i) + " " + std::to_string(content.size()) + "\n";
    contents.push_back(content);
  }
  std::vector<RawResponse> answers(contents.size());
  std::vector<std::thread> uploads;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    uploads.emplace_back([&, i] {
      auto [body, type] = testing::multipart_body({}, {{"files", "liite.txt", contents[i], "text/plain"}});
      answers[i] = http_request(port, "POST", "/v2/runs", body,
                                {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
    });
  }
  for (auto& t : uploads) t.join();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    ASSERT_EQ(answers[i].status, 200) << answers[i].body;
    const std::string run_id = parse_json_or_null(answers[i].body)["run_id"];
    EXPECT_EQ(testing::read_file(service.runs_dir() / run_id / "inputs" / "liite.txt"), contents[i]) << i;
  }

  // One body of 3 MiB being received holds most of the budget: a second one is refused
  // before a byte of it is read, a small one still fits, and once the first is done
  // the second is taken.
  auto [big_body, big_type] =
      testing::multipart_body({}, {{"files", "iso.txt", words(50) + "\n" + std::string(3 << 20, 'x'), "text/plain"}});
  const std::string big_head =
      post_head("/v2/runs", big_body.size(), "Content-Type: " + big_type + "\r\nX-OpenAI-Key: k\r\n");
  LoopbackConnection first(port);
  ASSERT_TRUE(first.connected());
  first.send(big_head + big_body.substr(0, big_body.size() / 2));
  std::this_thread::sleep_for(200ms);
  const auto runs_before = run_directories(service.runs_dir());
  RawResponse refused = testing::send_raw(port, big_head + big_body, 10s);
  EXPECT_EQ(refused.status, 503) << refused.raw.substr(0, 300);
  EXPECT_EQ(parse_json_or_null(refused.body)["error"], "server_busy");
  EXPECT_EQ(run_directories(service.runs_dir()), runs_before);
  auto [small_body, small_type] = testing::multipart_body({}, {{"files", "pieni.txt", words(50), "text/plain"}});
  EXPECT_EQ(
      http_request(port, "POST", "/v2/runs", small_body, {{"Content-Type", small_type}, {"X-OpenAI-Key", "k"}}).status,
      200);

  first.send(big_body.substr(big_body.size() / 2));
  const std::string raw = first.receive(10s);
  EXPECT_EQ(status_of(raw), 200) << raw;
  RawResponse taken = testing::send_raw(port, big_head + big_body, 10s);
  EXPECT_EQ(taken.status, 200) << taken.raw.substr(0, 300);
}

}  // namespace
}  // namespace tq
