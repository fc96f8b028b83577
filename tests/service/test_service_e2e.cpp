// End-to-end: the real binary on a loopback port, driven over HTTP.
#include "service_harness.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::multipart_body;
using testing::MultipartFile;
using testing::RawResponse;
using testing::send_raw;
using testing::ServiceProcess;

using testing::words;

// An unparsable body becomes null, and indexing null gives null again, so a wrong response fails
// the comparison instead of throwing.
Json body_json(const RawResponse& r) { return parse_json_or_null(r.body); }

// A loopback port that accepts connections into its backlog and never answers: a model
// call to it waits out its time-out.
class SilentModelPort {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. If a step fails, port_ stays 0 and the destructor still closes the socket if one was
  // opened.
  SilentModelPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: the socket must be bound before it can listen, and the chosen port is
    // known only after the bind. The short circuit skips the remaining calls after the first
    // failure.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentModelPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One service process and one silent port serve the whole suite, so tests see runs made by earlier
// tests. A test that looks for leftovers therefore compares run ids before and after instead of
// expecting an empty directory.
class ServiceTest : public ::testing::Test {
 protected:
  // These tests look at runs as the API records them, before any work is done: a first
  // run whose model never answers keeps the single worker busy, so every later run of
  // the suite stays queued.
  static void SetUpTestSuite() {
    // The silent port has to exist first, since its URL is handed to the service when the process
    // starts.
    silent_model_ = new SilentModelPort();
    service_ = new ServiceProcess({{"TQ_RORIZ_OPENAI_BASE_URL", silent_model_->url()}});
    // 60 words clear the 40-word minimum, so the blocker is accepted and reaches the worker.
    auto [body, type] = multipart_body({}, {{"files", "blocker.txt", words(60)}});
    RawResponse blocker =
        http_request(port(), "POST", "/v2/runs", body, {{"Content-Type", type}, {"X-OpenAI-Key", "sk-test-blocker"}});
    ASSERT_EQ(blocker.status, 200) << blocker.body;
    const std::string blocker_id = parse_json_or_null(blocker.body)["run_id"].get<std::string>();
    // Polls until the worker has picked the blocker up, with pauses of at most 200 * 25 ms = 5 s
    // in total. Without the wait, a test could create its run while the worker is still free.
    for (int i = 0; i < 200; ++i) {
      RawResponse st = http_request(port(), "GET", "/v2/runs/" + blocker_id);
      if (parse_json_or_null(st.body)["run"]["status"] == "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // The service goes first, so the listening port stays open for its pending model call until
  // then.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete silent_model_;
    silent_model_ = nullptr;
  }
  static int port() { return service_->port(); }

  // Posts a run as a multipart form. An empty key leaves the X-OpenAI-Key header out altogether,
  // while a key of spaces is still sent, so the two cases can be tested apart.
  RawResponse create_run(const std::vector<MultipartFile>& files, const std::map<std::string, std::string>& fields = {},
                         const std::string& key = "sk-test-secret-123") {
    auto [body, type] = multipart_body(fields, files);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", type}};
    if (!key.empty()) headers.emplace_back("X-OpenAI-Key", key);
    return http_request(port(), "POST", "/v2/runs", body, headers);
  }

  // The names directly under the runs directory; comparing two such sets shows whether a request
  // left a directory behind.
  std::set<std::string> run_ids() const {
    std::set<std::string> ids;
    for (const auto& e : fs::directory_iterator(service_->runs_dir())) ids.insert(e.path().filename().string());
    return ids;
  }

  // Static because gtest builds a new fixture object for each test, while the process must outlive
  // them.
  static ServiceProcess* service_;
  static SilentModelPort* silent_model_;
};

ServiceProcess* ServiceTest::service_ = nullptr;
SilentModelPort* ServiceTest::silent_model_ = nullptr;

TEST_F(ServiceTest, BannerAndLiveness) {
  EXPECT_EQ(service_->banner(), "TQ-Roriz API running on http://127.0.0.1:" + std::to_string(port()));
  // The query string must not keep the path from matching.
  RawResponse r = http_request(port(), "GET", "/health/live?probe=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.status_line.rfind("HTTP/1.0 200", 0) == 0) << r.status_line;
  Json body = body_json(r);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["service"], "tq-roriz");
  EXPECT_EQ(body["alive"], true);
  EXPECT_TRUE(body["time"].get<std::string>().find("+00:00") != std::string::npos);
  // One line with ", " and ": " separators.
  EXPECT_EQ(r.body.find('\n'), std::string::npos);
  // rfind with position 0 is a starts-with test, so this pins the key order as well as the
  // separators.
  EXPECT_EQ(r.body.rfind("{\"ok\": true, \"service\": \"tq-roriz\"", 0), 0u) << r.body;
}

TEST_F(ServiceTest, HeadersInOrderAndNoContentLength) {
  // Keeps order and repeats, so an extra header such as Content-Length fails the comparison just
  // as a missing one does.
  auto names_of = [](const RawResponse& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    return names;
  };
  // A request from a front end's page carries its Origin, which is echoed.
  const std::string origin = "http://localhost:3000";
  RawResponse r = http_request(port(), "GET", "/health/live", "", {{"Origin", origin}});
  std::vector<std::string> expected = {"Server",
                                       "Date",
                                       "Content-Type",
                                       "Access-Control-Allow-Origin",
                                       "Vary",
                                       "Access-Control-Allow-Methods",
                                       "Access-Control-Allow-Headers",
                                       "Connection"};
  EXPECT_EQ(names_of(r), expected);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(r.header("Vary"), "Origin");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, X-OpenAI-Key");
  // With no Content-Length, the client learns where the body ends from the server closing the
  // connection.
  EXPECT_EQ(r.header("Connection"), "close");

  // Without an Origin (scripts, the desktop shell's native calls) no origin is granted.
  RawResponse plain = http_request(port(), "GET", "/health/live");
  // Vary is sent even when no origin is granted, because a cache must not reuse this answer for a
  // request that does carry an Origin.
  EXPECT_EQ(names_of(plain),
            (std::vector<std::string>{"Server", "Date", "Content-Type", "Vary", "Access-Control-Allow-Methods",
                                      "Access-Control-Allow-Headers", "Connection"}));

  // OPTIONS is answered before any route lookup matters: the same kind of unknown path gives 404
  // for GET.
  RawResponse options = http_request(port(), "OPTIONS", "/anything/at/all", "", {{"Origin", origin}});
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(options.header("Access-Control-Allow-Methods"), "GET, POST, PUT, OPTIONS");
}

TEST_F(ServiceTest, ExactRouting) {
  // Two kinds of 404 are told apart. "not_found" means that the path matches no route, which
  // includes a malformed id such as run_12a or a trailing slash; "run_not_found" means that the id
  // is well formed but no such run exists. A query string does not count as part of the id.
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/health", 404, "not_found"},
      {"GET", "/v2/runs/run_1/", 404, "not_found"},
      {"GET", "/v2/runs/RUN_1", 404, "not_found"},
      {"GET", "/v2/runs/run_1?x=1", 404, "run_not_found"},
      {"GET", "/v2/runs/run_12a", 404, "not_found"},
      {"GET", "/v2/runs/run_1/result", 404, "run_not_found"},
      {"POST", "/v2/runs/run_1/cancel", 404, "run_not_found"},
      {"GET", "/nope", 404, "not_found"},
      {"POST", "/nope", 404, "not_found"},
      {"GET", "/v2/runs/..%2Frun_1", 404, "not_found"},
  };
  for (const auto& c : cases) {
    RawResponse r = http_request(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(body_json(r)["error"], c.error) << c.method << " " << c.target << " " << r.body;
  }
  RawResponse patch = http_request(port(), "PATCH", "/v2/runs");
  // A method the server does not handle gives 501, even though the path itself exists for POST.
  EXPECT_EQ(patch.status, 501);
  EXPECT_EQ(body_json(patch)["ok"], false);
}

TEST_F(ServiceTest, CreateRunRefusals) {
  // The blocker and runs of earlier tests may already be there, so refusals are judged by an
  // unchanged set.
  const auto before = run_ids();
  // Not multipart: no files at all, even with a key.
  RawResponse plain =
      http_request(port(), "POST", "/v2/runs", "hello", {{"Content-Type", "text/plain"}, {"X-OpenAI-Key", "k"}});
  // The key is present here, so only the lack of files can cause the refusal.
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(body_json(plain)["error"], "files_required");
  EXPECT_EQ(body_json(plain)["message"], "Lisää vähintään yksi tiedosto.");

  // The file alone would be accepted, being a supported type with 50 words, so the key is the only
  // thing at issue.
  RawResponse no_key = create_run({{"files", "a.txt", words(50)}}, {}, "");
  EXPECT_EQ(no_key.status, 400);
  EXPECT_EQ(body_json(no_key)["error"], "missing_api_key");
  RawResponse blank_key = create_run({{"files", "a.txt", words(50)}}, {}, "   ");
  EXPECT_EQ(body_json(blank_key)["error"], "missing_api_key");
  EXPECT_EQ(run_ids(), before) << "a refused key must not create a run directory";

  // 50 words would be enough, so the refusal comes from the file type and not from the length.
  RawResponse exe = create_run({{"files", "notes.exe", words(50)}});
  EXPECT_EQ(exe.status, 400);
  EXPECT_EQ(body_json(exe)["error"], "no_supported_files");
  EXPECT_EQ(body_json(exe)["message"],
            "Yhtään tuettua tiedostoa ei löytynyt (DOCX, PDF, TXT, MD, RTF, CSV, PPTX, XLSX).");

  // 20 + 19 = 39 words, one short of the minimum. Using two files shows that the limit applies to
  // their sum.
  RawResponse thin = create_run({{"files", "a.txt", words(20)}, {"files", "b.md", words(19)}});
  EXPECT_EQ(thin.status, 422);
  EXPECT_EQ(body_json(thin)["error"], "insufficient_source_text");
  EXPECT_EQ(body_json(thin)["message"], "Aineistosta ei saatu riittävästi tekstiä tarjousluonnoksen tuottamiseen.");
  // A refused upload keeps none of its files: no run directory is left behind.
  EXPECT_EQ(run_ids(), before);
}

TEST_F(ServiceTest, CreateRunSavesFilesAndRecordsTheRun) {
  const std::string key = "sk-live-very-secret-key-42";
  // The parts cover a repeated name, a name with a directory path in it, a form field not called
  // "files", and an unsupported type. The unsupported file is dropped without failing the request,
  // because others remain.
  RawResponse r = create_run({{"files", "tarjous pyyntö.txt", words(25)},
                              {"files", "tarjous pyyntö.txt", words(15)},
                              {"other", "../../etc/x.MD", "# Otsikko"},
                              {"files", "skip.exe", "binary"}},
                             {{"language", " EN "}, {"instruction", "  Painota laatua  "}}, key);
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = body_json(r);
  ASSERT_TRUE(body.is_object());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The comparison is ordered, so the sequence of keys in the response is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "run_id", "status", "stage", "progress", "poll_after_ms"}));
  EXPECT_EQ(body["status"], "queued");
  EXPECT_EQ(body["progress"], 1);
  EXPECT_EQ(body["poll_after_ms"], 1500);
  const std::string run_id = body["run_id"];
  const fs::path dir = service_->runs_dir() / run_id;

  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(dir / "inputs")) inputs.insert(e.path().filename().string());
  // Spaces become underscores, the second file of the same name gets "_1", and only the last part
  // of "../../etc/x.MD" is kept, with its extension in lower case. The skipped .exe is not saved.
  EXPECT_EQ(inputs, (std::set<std::string>{"tarjous_pyyntö.txt", "tarjous_pyyntö_1.txt", "x.md"}));

  Json state = parse_json_or_null(testing::read_file(dir / "state.json"));
  EXPECT_EQ(state["status"], "queued");
  EXPECT_EQ(state["progress"], 1);
  // The language is trimmed and lowered: " EN " becomes "en".
  EXPECT_EQ(state["language"], "en");
  EXPECT_EQ(state["draft_model"], "gpt-4.1");
  EXPECT_EQ(state["polish_model"], "gpt-5.2");
  std::vector<std::string> state_keys;
  for (auto it = state.begin(); it != state.end(); ++it) state_keys.push_back(it.key());
  // The request's own fields come after those of the default state, in this order.
  EXPECT_EQ(state_keys,
            (std::vector<std::string>{"run_id", "status", "stage", "progress", "created_at", "updated_at",
                                      "cancel_requested", "result_ready", "warning_count", "fallback_detected", "error",
                                      "language", "draft_model", "polish_model"}));

  std::string events = testing::read_file(dir / "events.jsonl");
  EXPECT_NE(events.find("\"event\": \"created\", \"data\": {\"status\": \"queued\"}"), std::string::npos) << events;
  // 25 + 15 + 2 = 42 words: in "# Otsikko" the lone "#" counts as a word too. The three files are
  // those saved above.
  EXPECT_NE(events.find("\"event\": \"queued\", \"data\": {\"files\": 3, \"words\": 42}"), std::string::npos) << events;

  Json manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(manifest["instruction"], "Painota laatua");
  EXPECT_EQ(manifest["language"], "en");
  EXPECT_EQ(manifest["v2_orchestrator"], true);
  // Stops here if the count is wrong, since the checks below index into the array.
  ASSERT_EQ(manifest["source_assets"].size(), 3u);
  EXPECT_EQ(manifest["source_assets"][0]["name"], "tarjous_pyyntö.txt");
  EXPECT_EQ(manifest["source_assets"][0]["mime"], "text/plain");
  EXPECT_EQ(manifest["source_assets"][0]["word_count"], 25);
  // Assets follow the upload order, and the dropped .exe takes no slot, so the Markdown file is at
  // index 2.
  EXPECT_EQ(manifest["source_assets"][2]["mime"], "text/markdown");

  // The key is nowhere on disk nor in the log.
  for (const auto& e : fs::recursive_directory_iterator(service_->data_dir())) {
    // Directories are visited too and have no content to read, so only regular files are searched.
    if (e.is_regular_file()) {
      EXPECT_EQ(testing::read_file(e.path()).find(key), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(service_->stderr_text().find(key), std::string::npos);

  // Status: the run and its last event.
  RawResponse status = http_request(port(), "GET", "/v2/runs/" + run_id);
  ASSERT_EQ(status.status, 200);
  Json s = body_json(status);
  EXPECT_EQ(s["run"]["run_id"], run_id);
  // The event log is read from its end: "created" was written first, "queued" after it.
  EXPECT_EQ(s["last_event"]["event"], "queued");

  // Result of a queued run: 409 with the state.
  RawResponse pending = http_request(port(), "GET", "/v2/runs/" + run_id + "/result");
  EXPECT_EQ(pending.status, 409);
  EXPECT_EQ(body_json(pending)["error"], "run_not_completed");
  // The run is still queued because the suite's blocker holds the only worker; otherwise this
  // check would race with the run's progress.
  EXPECT_EQ(body_json(pending)["run"]["status"], "queued");

  // Cancel: the stage turns "cancelling", the flag is on.
  RawResponse cancel = http_request(port(), "POST", "/v2/runs/" + run_id + "/cancel", "ignored");
  ASSERT_EQ(cancel.status, 200);
  Json c = body_json(cancel);
  // Cancelling a queued run changes the stage and the flag but leaves the status alone.
  EXPECT_EQ(c["status"], "queued");
  EXPECT_EQ(c["stage"], "cancelling");
  EXPECT_EQ(c["cancel_requested"], true);
  // The cancel must be in the state file and not only in memory, so that it can be read back from
  // disk.
  Json after = parse_json_or_null(testing::read_file(dir / "state.json"));
  EXPECT_EQ(after["cancel_requested"], true);
  EXPECT_NE(testing::read_file(dir / "events.jsonl").find("\"cancel_requested\""), std::string::npos);
}

TEST_F(ServiceTest, ExactlyFortyWordsIsEnough) {
  // The lower edge of the limit: 39 words are refused in CreateRunRefusals, 40 pass.
  RawResponse r = create_run({{"files", "A.TXT", words(40)}}, {{"language", "de"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path dir = service_->runs_dir() / body_json(r)["run_id"].get<std::string>();
  // Only the extension is lowered; the stem keeps its case.
  EXPECT_TRUE(fs::exists(dir / "inputs" / "A.txt"));
  // "de" is not taken over as the language; the run falls back to "fi" instead of being refused.
  EXPECT_EQ(parse_json_or_null(testing::read_file(dir / "state.json"))["language"], "fi");
}

// A run directory written by hand, as a finished worker would leave it.
fs::path make_run(const fs::path& runs, const std::string& id, const Json& state) {
  fs::create_directories(runs / id);
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before the caller goes on.
  std::ofstream(runs / id / "state.json") << dump_pretty(state);
  return runs / id;
}

// The directories are written while the service is already running, so start-up recovery does not
// see them and the service has to load each one from disk on request.
TEST_F(ServiceTest, ResultAndStatusOfFinishedRuns) {
  const fs::path runs = service_->runs_dir();
  // result_ready is deliberately false although a result file follows, so the checks below can
  // show it being corrected.
  Json completed = {{"run_id", "run_1_1"}, {"status", "completed"}, {"stage", "completed"}, {"result_ready", false}};
  fs::path dir = make_run(runs, "run_1_1", completed);
  Json result = {{"ok", true}, {"run_id", "run_1_1"}, {"payload", {{"title", "Tarjous"}}}};
  std::ofstream(dir / "result.json") << dump_pretty(result);

  RawResponse r = http_request(port(), "GET", "/v2/runs/run_1_1/result");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(body_json(r), result);

  RawResponse status = http_request(port(), "GET", "/v2/runs/run_1_1");
  // The flag follows the existence of result.json, and the next check shows that the correction is
  // also saved to the state file.
  EXPECT_EQ(body_json(status)["run"]["result_ready"], true);
  EXPECT_EQ(parse_json_or_null(testing::read_file(dir / "state.json"))["result_ready"], true);
  // No events.jsonl was written for this run, so there is no last event to report.
  EXPECT_TRUE(body_json(status)["last_event"].is_null());

  RawResponse cancel = http_request(port(), "POST", "/v2/runs/run_1_1/cancel");
  // Cancelling a finished run reports that it has already ended and leaves its status as it was.
  EXPECT_EQ(body_json(cancel)["message"], "Run on jo päättynyt.");
  EXPECT_EQ(body_json(cancel)["status"], "completed");

  make_run(runs, "run_1_2", {{"run_id", "run_1_2"}, {"status", "cancelled"}});
  RawResponse cancelled = http_request(port(), "GET", "/v2/runs/run_1_2/result");
  // A cancelled run shares the 409 of an unfinished one, so a client has to tell them apart by the
  // error code.
  EXPECT_EQ(cancelled.status, 409);
  EXPECT_EQ(body_json(cancelled)["error"], "run_cancelled");

  make_run(runs, "run_1_3", {{"run_id", "run_1_3"}, {"status", "failed"}});
  RawResponse failed = http_request(port(), "GET", "/v2/runs/run_1_3/result");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_json(failed)["error"], "run_failed");
  // The stored state has no error object, so the message is the general one.
  EXPECT_EQ(body_json(failed)["message"], "Generointi epäonnistui.");

  // A directory without state is served with the default state.
  fs::create_directories(runs / "run_1_4");
  RawResponse bare = http_request(port(), "GET", "/v2/runs/run_1_4");
  // Status "queued" and progress 0 come from the default state, as opposed to the progress of 1
  // that a run created over HTTP reports.
  EXPECT_EQ(body_json(bare)["run"]["status"], "queued");
  EXPECT_EQ(body_json(bare)["run"]["progress"], 0);
}

TEST_F(ServiceTest, BodyLimitsAndBrokenRequests) {
  // Sent raw, so that the malformed length reaches the server exactly as written.
  RawResponse bad_length = send_raw(port(), "POST /v2/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n");
  EXPECT_EQ(bad_length.status, 400);
  EXPECT_EQ(body_json(bad_length)["error"], "invalid_content_length");

  RawResponse garbage = send_raw(port(), "\x01\x02 nonsense\r\n\r\n");
  EXPECT_EQ(garbage.status, 400);

  // Chunked bodies are decoded.
  auto [body, type] = multipart_body({}, {{"files", "a.txt", words(45)}});
  // A chunk size is written in hexadecimal, hence std::hex: a 300-byte body would be announced as
  // 12c. The body goes out as one chunk, and the zero-sized chunk ends it.
  std::ostringstream chunked;
  chunked << "POST /v2/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " << type
          << "\r\nX-OpenAI-Key: k\r\nTransfer-Encoding: chunked\r\n\r\n"
          << std::hex << body.size() << "\r\n"
          << body << "\r\n0\r\n\r\n";
  RawResponse decoded = send_raw(port(), chunked.str());
  // A 200 needs the multipart form and its 45 words to come through the decoding intact.
  EXPECT_EQ(decoded.status, 200) << decoded.body;

  // The server still answers after all of this.
  EXPECT_EQ(http_request(port(), "GET", "/health/live").status, 200);
}

TEST(ServiceLimits, OversizedBodyAnswers413WithoutReadingIt) {
  // Uses its own process, so the low limit does not apply to the shared service.
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_MAX_BODY_BYTES", "1000"}});
  RawResponse r =
      send_raw(service.port(), "POST /v2/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n" +
                                   std::string(5000, 'x'));
  // Only 5000 of the announced 99999999999 bytes are ever sent, so a server that waited for the
  // full body could not answer. The refusal has to come from the header alone.
  EXPECT_EQ(r.status, 413);
  Json body = parse_json_or_null(r.body);
  EXPECT_EQ(body["error"], "payload_too_large");
  EXPECT_EQ(body["message"], "Pyyntö on liian suuri.");
}

TEST(ServiceStartup, RecoversUnfinishedRunsAsInterrupted) {
  fs::path data = testing::make_temp_dir("tq-roriz-recover-");
  fs::path runs = data / "outputs" / "runs";
  // The runs must be on disk before the process starts, because recovery happens at start-up. The
  // capital letter in "Running" checks that the status is matched without regard to case.
  make_run(runs, "run_20250101_000000_000001",
           {{"run_id", "run_20250101_000000_000001"}, {"status", "Running"}, {"stage", "finalize"}, {"progress", 61}});
  fs::path with_result =
      make_run(runs, "run_20250101_000000_000002", {{"run_id", "run_20250101_000000_000002"}, {"status", "queued"}});
  // Only the presence of this file matters for the recovered run's result_ready, so an empty
  // object is enough.
  std::ofstream(with_result / "result.json") << "{}";
  Json done = {{"run_id", "run_20250101_000000_000003"}, {"status", "completed"}, {"stage", "completed"}};
  make_run(runs, "run_20250101_000000_000003", done);
  {
    // The state files are read as soon as the process object is built, so recovery has to be
    // finished by then. The inner scope ends the service before its data directory is deleted.
    ServiceProcess service(std::map<std::string, std::string>{}, data);
    Json first = parse_json_or_null(testing::read_file(runs / "run_20250101_000000_000001" / "state.json"));
    EXPECT_EQ(first["status"], "failed");
    EXPECT_EQ(first["stage"], "failed");
    // Recovery replaces status and stage but keeps the progress the run had reached.
    EXPECT_EQ(first["progress"], 61);
    EXPECT_EQ(first["result_ready"], false);
    EXPECT_EQ(first["error"]["error_code"], "RUN_INTERRUPTED");
    // The error names the stage the run was in before recovery overwrote it with "failed".
    EXPECT_EQ(first["error"]["error_stage"], "finalize");
    EXPECT_EQ(first["error"]["user_message_fi"], "Generointi keskeytyi, koska paikallinen API käynnistyi uudelleen.");
    EXPECT_EQ(first["error"]["retryable"], true);
    EXPECT_NE(testing::read_file(runs / "run_20250101_000000_000001" / "events.jsonl")
                  .find("\"event\": \"recovered_as_failed\", \"data\": {\"reason\": \"api_restart\"}"),
              std::string::npos);
    Json second = parse_json_or_null(testing::read_file(with_result / "state.json"));
    // The run is marked failed, yet its result file is still there and is reported as ready.
    EXPECT_EQ(second["result_ready"], true);
    // This run had no stored stage, so the error falls back to "generation".
    EXPECT_EQ(second["error"]["error_stage"], "generation");
    // The whole object is compared, so even an added field or timestamp would show that a
    // completed run had been touched.
    EXPECT_EQ(parse_json_or_null(testing::read_file(runs / "run_20250101_000000_000003" / "state.json")), done);
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

TEST(ServiceStartup, InvalidPortStopsWithExitCodeTwo) {
  // Covers text, a fraction, and a whole number above 65535, the highest port.
  for (const char* port : {"abc", "12.5", "99999"}) {
    std::string err;
    EXPECT_EQ(testing::run_binary_for_exit_code({{"TQ_RORIZ_PORT", port}}, &err), 2) << port;
    // The message has to name the variable, so the user knows which setting to correct.
    EXPECT_NE(err.find("TQ_RORIZ_PORT"), std::string::npos) << err;
  }
  std::string err;
  EXPECT_EQ(testing::run_binary_for_exit_code({{"TQ_RORIZ_PORT", ""}, {"RAAMITIN_PORT", "x1"}}, &err), 2);
  // Other numeric settings are checked at start-up as well and end with the same exit code,
  // instead of falling back to a default.
  EXPECT_EQ(testing::run_binary_for_exit_code({{"TQ_RORIZ_OPENAI_TIMEOUT_SECONDS", "soon"}}, &err), 2);
  EXPECT_NE(err.find("TQ_RORIZ_OPENAI_TIMEOUT_SECONDS"), std::string::npos) << err;
  EXPECT_EQ(testing::run_binary_for_exit_code({{"TQ_RORIZ_MODEL_CONCURRENCY", "four"}}, &err), 2);
  EXPECT_NE(err.find("TQ_RORIZ_MODEL_CONCURRENCY"), std::string::npos) << err;
}

}  // namespace
}  // namespace tq
