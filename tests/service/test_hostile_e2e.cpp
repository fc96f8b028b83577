// Hostile input over HTTP against the real binary: upload names and run ids
// that try to leave their directories, broken framing (Content-Length values,
// bodies cut short), clients that hold connections open, and JSON bodies nested
// far deeper than any payload, and requests with many file parts of one name or too
// many of them. Every one gets a JSON answer or a clean close, and the server goes on
// serving.
#include "test_faults_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;
using Connection = testing::LoopbackConnection;
using testing::body_of;
using testing::run_directories;
using testing::status_of;

using testing::words;

// Every regular file under the data directory that is not inside a run's "inputs".
std::set<std::string> files_outside_inputs(const fs::path& data) {
  // The result holds names only, so a comparison shows files that appeared but not files whose
  // content changed.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), data).string();
    // Both conditions are needed. outputs/runs/run_1/inputs/a.txt is left out, but a file in a
    // directory called inputs elsewhere is listed, and so is one in a subdirectory of a run's
    // inputs.
    if (entry.path().parent_path().filename() == "inputs" && relative.rfind("outputs/runs/run_", 0) == 0) continue;
    // A state being replaced right now.
    if (entry.path().extension() == ".tmp") continue;
    out.insert(relative);
  }
  return out;
}

// `count` file parts all called `file_name`, each of enough words to be read.
std::pair<std::string, std::string> same_named_parts(int count, const std::string& file_name) {
  // Each text ends in its own number, osa0, osa1 and so on, so a saved file can be traced back to
  // its place in the upload.
  std::vector<testing::MultipartFile> files;
  for (int i = 0; i < count; ++i)
    files.push_back({"files", file_name, words(50) + " osa" + std::to_string(i), "text/plain"});
  return testing::multipart_body({}, files);
}

// One service runs for the whole suite, and the tests share its data directory. Those that check
// for new files therefore compare with the state at their own start and do not expect an empty
// directory.
class HostileInputTest : public ::testing::Test {
 protected:
  // Runs created here are executed; their model calls go to a closed loopback port.
  static void SetUpTestSuite() {
    service_ =
        new ServiceProcess(std::map<std::string, std::string>{{"TQ_RORIZ_OPENAI_BASE_URL", "http://127.0.0.1:1"}});
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static int port() { return service_->port(); }
  // Called at the end of a test, this shows that the process survived the input and still answers.
  static bool alive() { return http_request(port(), "GET", "/health/live").status == 200; }

  static ServiceProcess* service_;
};

// The pointer is null until SetUpTestSuite has run, and port() and alive() need it set.
ServiceProcess* HostileInputTest::service_ = nullptr;

TEST_F(HostileInputTest, UploadNamesNeverLeaveTheInputsDirectory) {
  // Only the last part of a path survives, whether it is divided by slashes or backslashes.
  // Percent codes are decoded in the filename*= form but not in a plain filename, where just the
  // percent signs go: %2e%2e%2fpct.txt becomes 2e2e2fpct.txt. The long name is cut to 200 letters
  // and keeps its extension.
  struct Case {
    std::string disposition;  // the part's Content-Disposition parameters after form-data
    std::string saved;        // the name it is saved under
  } cases[] = {
      {"name=\"files\"; filename=\"..\\\\..\\\\..\\\\evil.txt\"", "evil.txt"},
      {"name=\"files\"; filename=\"/etc/cron.d/job.md\"", "job.md"},
      {"name=\"files\"; filename=\"C:\\\\Windows\\\\win.ini.csv\"", "win.ini.csv"},
      {"name=\"files\"; filename*=UTF-8''..%2F..%2F..%2Fencoded.txt", "encoded.txt"},
      {"name=\"files\"; filename=\"....//....//dots.txt\"", "dots.txt"},
      {"name=\"files\"; filename=\"%2e%2e%2fpct.txt\"", "2e2e2fpct.txt"},
      {"name=\"files\"; filename=\"..\"", ""},  // no supported extension: skipped
      {"name=\"files\"; filename=\"../.txt\"", ""},
      {"name=\"files\"; filename=\"" + std::string(3000, 'a') + ".txt\"", std::string(200, 'a') + ".txt"},
  };
  const std::string boundary = "hostileBoundary42";
  // The body is put together by hand so that each Content-Disposition reaches the server exactly
  // as written. The first part carries 60 words because the parts under test hold only one word
  // each.
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"words.txt\"\r\n\r\n" + words(60) +
                     "\r\n";
  for (const auto& c : cases) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + c.disposition + "\r\n\r\nsisältö\r\n";
  }
  body += "--" + boundary + "--\r\n";
  const auto outside_before = files_outside_inputs(service_->data_dir());
  RawResponse r = http_request(
      port(), "POST", "/v2/runs", body,
      {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run_id = parse_json_or_null(r.body)["run_id"];
  const fs::path inputs = service_->runs_dir() / run_id / "inputs";

  std::set<std::string> saved;
  // The walk is recursive so that a subdirectory made from an upload name shows up: the directory
  // itself fails the file check, and a file in it has the wrong parent.
  for (const auto& entry : fs::recursive_directory_iterator(inputs)) {
    EXPECT_EQ(entry.path().parent_path(), inputs) << entry.path();
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    saved.insert(entry.path().filename().string());
  }
  std::set<std::string> expected = {"words.txt"};
  for (const auto& c : cases) {
    if (!c.saved.empty()) expected.insert(c.saved);
  }
  // Nine cases less the two skipped ones, plus words.txt, make eight files. Comparing the sets
  // catches a missing name as well as an unexpected one.
  EXPECT_EQ(saved, expected);
  // Outside the inputs, only the run's own records appeared.
  std::set<std::string> added;
  for (const auto& name : files_outside_inputs(service_->data_dir())) {
    if (!outside_before.count(name)) added.insert(name);
  }
  const std::string dir = "outputs/runs/" + run_id + "/";
  EXPECT_EQ(added, (std::set<std::string>{dir + "events.jsonl", dir + "run_manifest.json", dir + "state.json"}));
}

TEST_F(HostileInputTest, RunIdsThatClimbOutAreRefusedBeforeAnyFileIsTouched) {
  // What a climbing id would reach: a directory beside the runs directory.
  const fs::path victim = service_->data_dir() / "outputs" / "victim";
  // The runs directory is outputs/runs, so run_1/../../victim resolves to outputs/victim, which is
  // this directory.
  fs::create_directories(victim);
  { std::ofstream(victim / "state.json") << "{\"status\": \"running\"}"; }
  // The payload is already approved, so an export cannot be refused for want of review and the run
  // id has to be the reason.
  const std::string approved =
      R"("approved_payload": {"review_approved": true, "sections": [{"title": "1. Johdanto", "paragraphs": ["Teksti."]}]})";
  // An id in the path that climbs gives 404, and one in a JSON body gives 400 invalid_run_id. The
  // last two bodies hold a NUL character after a harmless beginning and an array in place of a
  // string.
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/v2/runs/run_1/../../victim", "", 404, "not_found"},
      {"GET", "/v2/runs/run_1%2F..%2F..%2Fvictim", "", 404, "not_found"},
      {"GET", "/v2/runs/..%2Fvictim/result", "", 404, "not_found"},
      {"POST", "/v2/runs/run_1/../../victim/cancel", "", 404, "not_found"},
      {"POST", "/v2/runs/run_1%2F..%2F..%2Fvictim/export-docx", "{" + approved + "}", 404, "not_found"},
      {"POST", "/export-offer-docx", R"({"run_id": "../victim", )" + approved + "}", 400, "invalid_run_id"},
      {"POST", "/export-offer-docx", R"({"run_id": "run_1/../../victim", )" + approved + "}", 400, "invalid_run_id"},
      {"POST", "/delete-run-data", R"({"run_id": "../victim"})", 400, "invalid_run_id"},
      {"POST", "/delete-run-data", R"({"run_id": "run_1/../../victim"})", 400, "invalid_run_id"},
      {"POST", "/delete-run-data", R"({"run_id": "run_1\u0000/../../victim"})", 400, "invalid_run_id"},
      {"POST", "/delete-run-data", R"({"run_id": ["run_1"]})", 400, "invalid_run_id"},
  };
  for (const auto& c : cases) {
    RawResponse r = http_request(port(), c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(parse_json_or_null(r.body)["error"], c.error) << c.target << " " << r.body;
  }
  EXPECT_EQ(testing::read_file(victim / "state.json"), "{\"status\": \"running\"}");
  // The directory still holds exactly one entry, so no export was written into it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
}

TEST_F(HostileInputTest, BrokenContentLengthsGetAJsonRefusal) {
  // The values are a negative number, an exponent, a hexadecimal number, a list, two lengths that
  // disagree, 2 to the power of 64 (one more than an unsigned 64-bit number can hold), a still
  // larger number, and a length together with chunked encoding.
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: 1e3\r\n", 400},
      {"Content-Length: 0x10\r\n", 400},
      {"Content-Length: 5, 6\r\n", 400},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"Content-Length: 18446744073709551616\r\n", 400},
      {"Content-Length: 99999999999999999999999999\r\n", 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const auto& c : cases) {
    // Each header block ends with its own line break, so the one added here is the empty line that
    // closes the head. The eight bytes after it are the body.
    const std::string request = "POST /delete-run-data HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n{\"a\": 1}";
    RawResponse r = testing::send_raw(port(), request, 10s);
    EXPECT_EQ(r.status, c.status) << c.headers << r.raw;
    Json body = parse_json_or_null(r.body);
    // ASSERT is used because the next line reads a field, which needs an object.
    ASSERT_TRUE(body.is_object()) << c.headers << r.raw;
    EXPECT_EQ(body["ok"], false);
  }
  EXPECT_TRUE(alive());
}

TEST_F(HostileInputTest, BodyCutShortIsRefusedAndCreatesNothing) {
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(service_->runs_dir())) before.insert(e.path().filename().string());
  auto [body, type] = testing::multipart_body({}, {{"files", "a.txt", words(80), "text/plain"}});
  Connection c(port());
  ASSERT_TRUE(c.connected());
  // Content-Length announces the whole body, but only the first half is sent.
  c.send("POST /v2/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nX-OpenAI-Key: k\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body.substr(0, body.size() / 2));
  // Sending ends here while the answer can still be received, so the server meets the end of the
  // input instead of waiting for the second half.
  c.finish_sending();
  const std::string raw = c.receive(10s);
  EXPECT_EQ(status_of(raw), 400) << raw;
  EXPECT_EQ(body_of(raw)["error"], "bad_request");
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(service_->runs_dir())) after.insert(e.path().filename().string());
  // The parts that did arrive must not leave a run directory behind.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(alive());
}

TEST_F(HostileInputTest, ClientsHoldingConnectionsOpenDoNotHoldUpOthers) {
  // Half a request line, a head without its end, a body promised and never sent.
  std::vector<std::unique_ptr<Connection>> idle;
  const std::string partial[] = {
      "GET /health/li", "GET /health/live HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /delete-run-data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"run"};
  for (int i = 0; i < 150; ++i) {
    // The vector keeps the connections open until it is cleared near the end of the test. With i %
    // 3 each of the three beginnings is sent on 50 of the 150.
    idle.push_back(std::make_unique<Connection>(port()));
    ASSERT_TRUE(idle.back()->connected());
    idle.back()->send(partial[i % 3]);
  }
  const auto started = std::chrono::steady_clock::now();
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 200; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(http_request(port(), "GET", "/health/live").status, 200) << "request " << i;
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The limit on the total would still allow one long stall, for example a single request that
  // waits five seconds, so the slowest request has a limit of its own.
  EXPECT_LT(slowest, 1s);

  // A client that sends its body a byte at a time is still answered in full.
  Connection dribble(port());
  const std::string body = R"({"run_id": "run_20990101_000000"})";
  dribble.send("POST /delete-run-data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n");
  for (char ch : body) {
    dribble.send(std::string(1, ch));
    // The body has 33 bytes, so the pauses stretch it over about two thirds of a second. The idle
    // connections are still open during that time.
    std::this_thread::sleep_for(20ms);
  }
  const std::string raw = dribble.receive(10s);
  EXPECT_EQ(status_of(raw), 200) << raw;
  // A well-formed id without a run is not an error: the answer is ok with deleted false.
  EXPECT_EQ(body_of(raw), (Json{{"ok", true}, {"deleted", false}}));
  idle.clear();
  EXPECT_TRUE(alive());
}

TEST_F(HostileInputTest, DeeplyNestedJsonBodiesGetAClearRefusal) {
  // The nested arrays are the whole body in two cases and a field inside an object in the others.
  // The second case sets review_approved to true and still expects review_not_approved, so the
  // flag does not count in a body nested this deep.
  struct Case {
    std::string target;
    std::string prefix, suffix;  // around the nested arrays
    int status;
    std::string error;
  } cases[] = {
      {"/v2/runs/run_20250101_000000/export-docx", "", "", 400, "review_not_approved"},
      {"/v2/runs/run_20250101_000000/export-docx", R"({"approved_payload": {"review_approved": true, "sections": )",
       "}}", 400, "review_not_approved"},
      {"/export-offer-docx", R"({"run_id": "run_20250101_000000", "approved_payload": )", "}", 400, "invalid_run_id"},
      {"/delete-run-data", R"({"run_id": "run_1", "x": )", "}", 400, "invalid_run_id"},
      {"/integration/privacy/dsar/export", "", "", 400, "invalid_run_id"},
  };
  for (int depth : {10000, 300000}) {
    // The text is valid JSON whose only peculiarity is its depth: a depth of 2 would give [[]]. At
    // 300000 it has 600,000 characters.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    for (const auto& c : cases) {
      RawResponse r =
          http_request(port(), "POST", c.target, c.prefix + nested + c.suffix, {{"Content-Type", "application/json"}});
      EXPECT_EQ(r.status, c.status) << c.target << " at depth " << depth << ": " << r.raw.substr(0, 300);
      EXPECT_EQ(parse_json_or_null(r.body)["error"], c.error) << c.target << " at depth " << depth;
    }
  }
  // Code that called itself once per level could exhaust the stack and end the process, so a live
  // server matters here as much as the answers do.
  EXPECT_TRUE(alive());
}

TEST_F(HostileInputTest, SameNamedPartsGetTheNextFreeNames) {
  // 200 parts are the most that one request may have; the next test sends one more.
  auto [body, type] = same_named_parts(200, "liite.txt");
  RawResponse r = http_request(port(), "POST", "/v2/runs", body,
                               {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path inputs = service_->runs_dir() / parse_json_or_null(r.body)["run_id"].get<std::string>() / "inputs";
  // The first part keeps its name and the other 199 get the numbers 1 to 199, so the set has 200
  // names and no part overwrote another.
  std::set<std::string> expected = {"liite.txt"};
  for (int i = 1; i < 200; ++i) expected.insert("liite_" + std::to_string(i) + ".txt");
  std::set<std::string> saved;
  for (const auto& entry : fs::directory_iterator(inputs)) saved.insert(entry.path().filename().string());
  EXPECT_EQ(saved, expected);
  // In upload order: the 43rd part is the one saved as liite_42.txt.
  EXPECT_EQ(testing::read_file(inputs / "liite_42.txt"), words(50) + " osa42");
}

TEST_F(HostileInputTest, MoreThanTwoHundredFilePartsAreRefusedAndSaveNothing) {
  auto [body, type] = same_named_parts(201, "liite.txt");
  const auto before = run_directories(service_->runs_dir());
  // Both routes that take uploads must apply the limit and give the same answer.
  for (const char* target : {"/v2/runs", "/generate-offer-draft"}) {
    RawResponse r =
        http_request(port(), "POST", target, body, {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
    EXPECT_EQ(r.status, 400) << target << " " << r.body;
    EXPECT_EQ(parse_json_or_null(r.body),
              (Json{{"ok", false},
                    {"error", "too_many_files"},
                    {"message", "Liian monta tiedostoa: enintään 200 tiedostoa kerralla."}}))
        << target;
  }
  // Compared after both requests, this shows that the refusal comes before a run directory is left
  // on disk.
  EXPECT_EQ(run_directories(service_->runs_dir()), before);
}

}  // namespace
}  // namespace tq
