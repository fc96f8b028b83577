// End-to-end: what a web page, a rebinding name or a caller without the token can
// do to the real binary - nothing - and what the service's own pages, loopback front
// ends and configured origins still can. Also the run files: links are not followed,
// modes are private.
#include "shared_service_suite.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawResponse;
using testing::ServiceProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

// This origin is neither a loopback name nor the service's own address, so the default rules must
// refuse it. The audit check below also compares the logged origin with it.
const std::string EVIL = "https://evil.example";

// A request exactly as given: the test chooses the Host header (or none).
RawResponse call(int port, const std::string& method, const std::string& target, const Headers& headers,
                 const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  // Headers go out in the order given and duplicates are kept, because Headers is a vector of
  // pairs and not a map. The test with two Host lines depends on that.
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // Content-Length is added to every request, as 0 for an empty body, so callers must not pass one
  // of their own.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return testing::send_raw(port, request, 10s);
}

std::string loopback_host(int port) { return "127.0.0.1:" + std::to_string(port); }

// A completed run created long ago: retention with any period would remove it.
fs::path make_old_run(const fs::path& runs, const std::string& id) {
  // The directory is written straight to disk, without the service. The caller picks the parent,
  // which lets the link test build the same run outside the runs directory.
  const fs::path dir = runs / id;
  testing::write_file(
      dir / "state.json",
      dump_pretty(Json{{"run_id", id}, {"status", "completed"}, {"created_at", "2020-01-01T00:00:00+00:00"}}));
  // The draft text is a marker: the cross-site test searches refused answers for this word to show
  // that no result leaked into them.
  testing::write_file(dir / "result.json",
                      dump_pretty(Json{{"ok", true}, {"run_id", id}, {"draft_payload", "luottamuksellinen"}}));
  testing::write_file(dir / "inputs" / "rfp.txt", "tarjouspyyntö");
  return dir;
}

// Every file below `dir` with its content: what "nothing changed on disk" compares.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to the directory, so two snapshots compare with ==. Directories are
  // recorded as "<dir>", which makes an empty directory that appears or vanishes count as a change
  // too.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    files[rel] = entry.is_regular_file() ? testing::read_file(entry.path()) : std::string("<dir>");
  }
  return files;
}

// Events come back in file order, which the index checks on refused calls rely on. If the log does
// not exist, the stream yields no line and the result is empty.
std::vector<Json> audit_events(const fs::path& data_dir) {
  std::vector<Json> events;
  std::ifstream in(data_dir / "audit" / "privacy-audit.jsonl");
  std::string line;
  while (std::getline(in, line)) events.push_back(parse_json_or_null(line));
  return events;
}

// lstat measures a link itself and not its target. The mask drops the file type bits, so a
// directory gives 0700 and not 040700. A path that cannot be read gives 0, which equals neither
// mode expected below, so a missing file fails the check as well.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The running service and its port come from the base as service_ and port(). Tests that plant
// runs use different ids, ending in 000001 to 000004, and compare the disk with a snapshot of
// their own, so none of them needs an empty data directory.
class GuardTest : public testing::SharedServiceSuite<GuardTest> {
 protected:
};

// A page of another site posts forms (text/plain needs no pre-flight) or reads
// results; sandboxed frames send Origin "null". Nothing is read, created or removed,
// and the answer grants the origin nothing.
TEST_F(GuardTest, CrossSiteRequestsAreRefusedBeforeAnyHandlerRuns) {
  const std::string id = "run_20200101_000000_000001";
  make_old_run(service_->runs_dir(), id);
  // Only outputs is compared. The audit log lies beside it in the data directory and grows with
  // the refusals, so a snapshot of the whole data directory would differ.
  const auto before = snapshot(service_->data_dir() / "outputs");
  const std::string run = R"({"run_id": ")" + id + R"("})";
  // Each POST would change or export something if it reached its handler: a retention run with
  // dry_run false and one day would take the run from 2020. The OPTIONS row shows that a foreign
  // origin is refused at the pre-flight already.
  const struct {
    std::string method, target, body;
  } attacks[] = {
      {"POST", "/integration/jobs/retention/run", R"({"dry_run": false, "retention_days": 1})"},
      {"POST", "/integration/privacy/dsar/erase", run},
      {"POST", "/delete-run-data", run},
      {"POST", "/integration/privacy/dsar/export", run},
      {"GET", "/v2/runs/" + id + "/result", ""},
      {"GET", "/integration/privacy/retention/status", ""},
      {"OPTIONS", "/integration/privacy/dsar/erase", ""},
  };
  // The third origin begins with an allowed loopback name but continues into another domain, so it
  // would pass a check that compared only the start of the name.
  for (const std::string& origin : {EVIL, std::string("null"), std::string("http://localhost.evil.example:5006")}) {
    for (const auto& attack : attacks) {
      SCOPED_TRACE(origin + " " + attack.method + " " + attack.target);
      // The Host header is the correct one, which leaves the Origin as the only reason for the
      // 403.
      RawResponse r =
          call(port(), attack.method, attack.target,
               {{"Host", loopback_host(port())}, {"Origin", origin}, {"Content-Type", "text/plain"}}, attack.body);
      EXPECT_EQ(r.status, 403);
      // The whole body is compared, so an extra field in the refusal would fail the test too.
      EXPECT_EQ(parse_json_or_null(r.body),
                (Json{{"ok", false}, {"error", "origin_not_allowed"}, {"message", "Pyynnön lähde ei ole sallittu."}}));
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
      EXPECT_EQ(r.body.find("luottamuksellinen"), std::string::npos);
    }
  }
  // The snapshot is compared after all 21 requests (3 origins times 7 calls) and before the
  // scripted erase at the end, which does change the directory.
  EXPECT_EQ(snapshot(service_->data_dir() / "outputs"), before);

  // Each refused privacy POST is audited with its origin, never its body.
  std::vector<Json> refused;
  for (const Json& event : audit_events(service_->data_dir())) {
    // Filtering on the error as well as the action leaves out refusals for other reasons, such as
    // host_not_allowed.
    if (event["action"] == "privacy_call_refused" && event["data"]["error"] == "origin_not_allowed") {
      refused.push_back(event);
    }
    // This check covers every event in the log and not only the refused calls: the id was sent in
    // three of the bodies and in one path.
    EXPECT_EQ(dump_line(event).find(id), std::string::npos) << dump_line(event);
  }
  // Four of the seven calls are POSTs and there are three origins, hence 12. The count covers the
  // whole log, so another refused privacy POST with a foreign origin in the same data directory
  // would change it. ASSERT stops the test here because fixed positions are read next.
  ASSERT_EQ(refused.size(), 12u);
  EXPECT_EQ(refused[0]["data"], (Json{{"path", "/integration/jobs/retention/run"},
                                      {"origin", EVIL},
                                      {"host", loopback_host(port())},
                                      {"error", "origin_not_allowed"}}));
  // Events follow the loops, origin first and then call. Positions 0 to 3 belong to the first
  // origin, so position 4 is the first POST sent with "null".
  EXPECT_EQ(refused[4]["data"]["origin"], "null");

  // The same calls without an Origin (scripts, the command line) work as before.
  RawResponse scripted =
      call(port(), "POST", "/integration/privacy/dsar/erase", {{"Host", loopback_host(port())}}, run);
  // The same erase body now succeeds and the run disappears. That shows the run could be erased
  // all along and that the Origin header alone stopped the earlier calls.
  EXPECT_EQ(scripted.status, 200) << scripted.body;
  EXPECT_FALSE(fs::exists(service_->runs_dir() / id));
}

TEST_F(GuardTest, OwnAndLoopbackFrontEndOriginsAreEchoed) {
  const std::string own = "http://" + loopback_host(port());
  // The list covers the forms a local front end can have: http and https, with and without a port,
  // a name, an IPv4 and a bracketed IPv6 address, and the app and file schemes.
  for (const std::string& origin : {own, std::string("http://localhost:5173"), std::string("https://127.0.0.1:8443"),
                                    std::string("http://[::1]:3000"), std::string("http://localhost"),
                                    std::string("app://tq-roriz"), std::string("file://")}) {
    SCOPED_TRACE(origin);
    RawResponse r = call(port(), "GET", "/integration/privacy/retention/status",
                         {{"Host", loopback_host(port())}, {"Origin", origin}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The answer repeats the exact origin and not "*". Since it then differs by caller, Vary must
    // name Origin, or a cache could hand one origin's answer to another.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(r.header("Vary"), "Origin");
    RawResponse preflight = call(port(), "OPTIONS", "/v2/runs", {{"Host", loopback_host(port())}, {"Origin", origin}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), origin);
  }
  // Loopback names on other ports are other applications, not this one.
  for (const std::string& origin : {std::string("http://localhost:5173.evil.example"), std::string("http://127.0.0.2x"),
                                    std::string("ftp://localhost:21"), std::string("")}) {
    // The last origin in the list is an empty string, sent as an Origin header without a value. It
    // is refused, whereas a request with no Origin header at all is served.
    RawResponse r = call(port(), "GET", "/health/live", {{"Host", loopback_host(port())}, {"Origin", origin}});
    EXPECT_EQ(r.status, 403) << "'" << origin << "'";
  }
}

// A rebinding page reaches 127.0.0.1 under its own name: the Host header shows it.
TEST_F(GuardTest, HostsOtherThanLoopbackAreRefused) {
  const std::string id = "run_20200101_000000_000002";
  // The run gives the retention calls something to remove, and the accepted hosts at the end
  // something to read.
  make_old_run(service_->runs_dir(), id);
  const auto before = snapshot(service_->data_dir() / "outputs");
  const std::string p = std::to_string(port());
  // Some hosts have a loopback name but the wrong port: with port 5006, the fourth becomes
  // localhost:50060. Others have text after the closing bracket, a second port, or a foreign
  // domain behind the loopback address. A match on the beginning of the value would let several of
  // them through.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + p, "evil.example", "127.0.0.1:1", "localhost:" + p + "0",
                                "127.0.0.1.evil.example:" + p, "[::1]x", "localhost:" + p + ":1"}) {
    SCOPED_TRACE(host);
    RawResponse r = call(port(), "POST", "/integration/jobs/retention/run", {{"Host", host}},
                         R"({"dry_run": false, "retention_days": 1})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(parse_json_or_null(r.body)["error"], "host_not_allowed");
    EXPECT_EQ(parse_json_or_null(r.body)["message"], "Pyynnön isäntänimi ei ole sallittu.");
  }
  // Two Host lines are refused even though the first one is acceptable, so a good value cannot
  // cover for a bad one behind it.
  EXPECT_EQ(call(port(), "GET", "/health/live", {{"Host", "localhost"}, {"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(snapshot(service_->data_dir() / "outputs"), before);

  for (const std::string& host :
       std::vector<std::string>{"localhost:" + p, "127.0.0.1:" + p, "LOCALHOST:" + p, "[::1]:" + p, "127.0.0.1"}) {
    // Letter case does not matter and the port may be left out. Reading the planted run also
    // confirms that the refused retention calls left it in place.
    EXPECT_EQ(call(port(), "GET", "/v2/runs/" + id, {{"Host", host}}).status, 200) << host;
  }
  // HTTP/1.0 clients may send no Host at all; no browser does.
  EXPECT_EQ(call(port(), "GET", "/health/live", {}).status, 200);
}

TEST(GuardConfigured, ConfiguredOriginsReplaceTheLoopbackListAndHostsExtendTheirs) {
  // The settings are read from the environment of the process, so this test starts a service of
  // its own. The blanks around the comma and at the start belong to the test: entries must match
  // without them.
  ServiceProcess service(std::map<std::string, std::string>{
      {"TQ_RORIZ_ALLOWED_ORIGINS", " https://hub.example.fi , https://*.example.org"},
      {"TQ_RORIZ_ALLOWED_HOSTS", "tq.internal, proxy.internal:8443"}});
  const std::string host = loopback_host(service.port());
  auto status_for = [&](const Headers& headers) { return call(service.port(), "GET", "/health/live", headers); };

  RawResponse hub = status_for({{"Host", host}, {"Origin", "https://hub.example.fi"}});
  EXPECT_EQ(hub.status, 200);
  EXPECT_EQ(hub.header("Access-Control-Allow-Origin"), "https://hub.example.fi");
  EXPECT_EQ(hub.header("Vary"), "Origin");
  // The list is replaced: loopback front ends are no longer allowed, patterns are not globs.
  EXPECT_EQ(status_for({{"Host", host}, {"Origin", "http://localhost:5173"}}).status, 403);
  EXPECT_EQ(status_for({{"Host", host}, {"Origin", "https://a.example.org"}}).status, 403);
  // The service's own pages still are.
  EXPECT_EQ(status_for({{"Host", host}, {"Origin", "http://" + host}}).status, 200);
  // The origin here is the service itself under its configured host name. It is accepted without
  // being in the origin list, because it agrees with the Host header of the same request.
  RawResponse named = status_for({{"Host", "tq.internal:" + std::to_string(service.port())},
                                  {"Origin", "http://tq.internal:" + std::to_string(service.port())}});
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.header("Access-Control-Allow-Origin"), "http://tq.internal:" + std::to_string(service.port()));
  // An entry with a port admits that port and no other, so 8443 passes and 8444 does not. The
  // entry without a port, tq.internal, was accepted above with the service's own port.
  EXPECT_EQ(status_for({{"Host", "proxy.internal:8443"}}).status, 200);
  EXPECT_EQ(status_for({{"Host", "proxy.internal:8444"}}).status, 403);
}

TEST(GuardConfigured, AnExplicitStarRestoresTheOpenHeader) {
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_ALLOWED_ORIGINS", "*"}});
  RawResponse r =
      call(service.port(), "GET", "/health/live", {{"Host", loopback_host(service.port())}, {"Origin", "null"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  // With a star the answer is the same for every origin, so there is nothing for Vary to announce.
  // Even "null" is served.
  EXPECT_EQ(r.header("Vary"), "");
  EXPECT_EQ(testing::http_request(service.port(), "GET", "/health/live").header("Access-Control-Allow-Origin"), "*");
}

TEST(GuardConfigured, ANonLoopbackBindNeedsAToken) {
  // The addresses are all IPv4 interfaces, all IPv6 interfaces and one single address that is not
  // loopback. Each must end the process with exit code 2 and a message naming the variable to set.
  for (const char* host : {"0.0.0.0", "::", "192.0.2.10"}) {
    std::string stderr_text;
    EXPECT_EQ(testing::run_binary_for_exit_code({{"TQ_RORIZ_HOST", host}, {"TQ_RORIZ_PORT", "0"}}, &stderr_text), 2)
        << host;
    EXPECT_NE(stderr_text.find("TQ_RORIZ_API_TOKEN"), std::string::npos) << stderr_text;
  }
}

TEST(GuardConfigured, WithATokenEveryRequestButThePreflightAndLivenessNeedsIt) {
  const std::string token = "tq-token-7f3a9c1e5b2d4068";
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_API_TOKEN", token}});
  const int port = service.port();
  const std::string host = loopback_host(port);
  // The helper sends a valid Host with every request, so a 401 or 200 depends only on the headers
  // added in the call.
  auto get = [&](const std::string& target, const Headers& extra) {
    Headers headers = {{"Host", host}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return call(port, "GET", target, headers);
  };
  EXPECT_EQ(get("/health/live", {}).status, 200);
  // Browsers send a pre-flight without credentials, so asking for the token here would block every
  // call from a front end. The answer must list Authorization, or the browser would not let the
  // page send the token afterwards.
  RawResponse preflight = call(port, "OPTIONS", "/v2/runs", {{"Host", host}, {"Origin", "http://localhost:5173"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type, X-OpenAI-Key, Authorization");

  // The cases are no header, a wrong token, the right token with one character too many, the right
  // token under another scheme, the scheme alone and the token without a scheme.
  for (const std::string& authorization : std::vector<std::string>{
           std::string(), "Bearer wrong", "Bearer " + token + "x", "Basic " + token, "Bearer", token}) {
    SCOPED_TRACE(authorization);
    Headers extra;
    // An empty string means that the header is left out, not that it is sent without a value.
    if (!authorization.empty()) extra.emplace_back("Authorization", authorization);
    RawResponse r = get("/integration/privacy/metadata", extra);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(parse_json_or_null(r.body)["error"], "unauthorized");
    EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer realm=\"tq-roriz\"");
    // The raw answer is searched, headers included, because some of these requests carry the real
    // token and the refusal must not repeat it.
    EXPECT_EQ(r.raw.find(token), std::string::npos);
  }
  RawResponse served = get("/integration/privacy/metadata", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(served.status, 200);
  // The scheme is matched without regard to case, and more than one space before the token is
  // accepted.
  EXPECT_EQ(get("/integration/health", {{"Authorization", "bearer  " + token}}).status, 200);
  RawResponse post = call(port, "POST", "/delete-run-data", {{"Host", host}}, R"({"run_id": "run_1"})");
  EXPECT_EQ(post.status, 401);
  EXPECT_EQ(served.raw.find(token), std::string::npos);

  // The token is in no log line and no file of the data directory.
  EXPECT_EQ(service.stderr_text().find(token), std::string::npos);
  // The walk comes last, after served and refused requests have had the chance to write something.
  for (const auto& entry : fs::recursive_directory_iterator(service.data_dir())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_file(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }
}

// The browser loads the workspace before it can ask for the token: the page and its
// files come without it, every call for data still needs it, and a request of another
// site or name is refused for the page as for the data.
TEST(GuardConfigured, WithATokenTheWorkspaceFilesLoadAndItsDataNeedsTheToken) {
  const std::string token = "tq-token-2c8e4a6f1d3b5079";
  ServiceProcess service(std::map<std::string, std::string>{{"TQ_RORIZ_API_TOKEN", token}});
  const int port = service.port();
  const std::string host = loopback_host(port);
  const std::string own = "http://" + host;
  for (const std::string target : {"/", "/assets/app.js", "/assets/api.js", "/assets/styles.css"}) {
    SCOPED_TRACE(target);
    RawResponse file = call(port, "GET", target, {{"Host", host}});
    EXPECT_EQ(file.status, 200);
    EXPECT_FALSE(file.header("Content-Security-Policy").empty());
    EXPECT_EQ(file.raw.find(token), std::string::npos);
    // Being exempt from the token does not exempt a file from the Host and Origin checks, which
    // still answer 403.
    EXPECT_EQ(call(port, "GET", target, {{"Host", "evil.example"}}).status, 403);
    EXPECT_EQ(call(port, "GET", target, {{"Host", host}, {"Origin", EVIL}}).status, 403);
  }
  // A name directly below /assets that does not exist gives 404 and not 401, so the exemption goes
  // by the form of the path and not by whether the file is there.
  EXPECT_EQ(call(port, "GET", "/assets/missing.js", {{"Host", host}}).status, 404);

  // Coming from the service's own page is not enough for data: the origin passes, and the missing
  // token is what is refused.
  RawResponse refused = call(port, "GET", "/v2/runs", {{"Host", host}, {"Origin", own}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(parse_json_or_null(refused.body)["error"], "unauthorized");
  EXPECT_EQ(parse_json_or_null(refused.body)["message"], "Pääsytunniste puuttuu tai on virheellinen.");
  // Beside and below the files' paths nothing is exempt.
  for (const std::string target : {"/assets/sub/app.js", "/index.html", "/v2/runs/run_1/exports/offer.docx"}) {
    EXPECT_EQ(call(port, "GET", target, {{"Host", host}}).status, 401) << target;
  }
  // The exemption belongs to reading the page: a POST to the same path needs the token.
  EXPECT_EQ(call(port, "POST", "/", {{"Host", host}}).status, 401);

  RawResponse listed =
      call(port, "GET", "/v2/runs", {{"Host", host}, {"Origin", own}, {"Authorization", "Bearer " + token}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(parse_json_or_null(listed.body)["ok"], true);
}

// A link planted in a run directory never carries a read or a write elsewhere.
TEST_F(GuardTest, RunFilesAndDirectoriesThatAreLinksAreNotFollowed) {
  // The directory is a separate temporary one, so whatever changes in it got there through a link.
  const fs::path outside = testing::make_temp_dir("tq-roriz-outside-");
  testing::write_file(outside / "victim.jsonl", "{\"event\": \"outside\"}\n");
  const std::string id = "run_20200101_000000_000003";
  const fs::path dir = service_->runs_dir() / id;
  testing::write_file(dir / "state.json", dump_pretty(Json{{"run_id", id}, {"status", "queued"}, {"stage", "queued"}}));
  // The target holds a valid event, so if the link were followed, last_event below would show it
  // instead of null.
  fs::create_symlink(outside / "victim.jsonl", dir / "events.jsonl");
  // This link sits on a plausible name for the temporary file of a state write. Opening that name
  // for writing would overwrite the target.
  fs::create_symlink(outside / "victim.jsonl", dir / "state.json.tmp");

  RawResponse status = testing::http_request(port(), "GET", "/v2/runs/" + id);
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(parse_json_or_null(status.body)["last_event"].is_null()) << status.body;
  // Cancelling writes the state (through a fresh temporary file) and appends an event:
  // the event is refused rather than appended through the link.
  testing::http_request(port(), "POST", "/v2/runs/" + id + "/cancel");
  // One comparison covers both links: neither the state write nor the appended event reached the
  // file.
  EXPECT_EQ(testing::read_file(outside / "victim.jsonl"), "{\"event\": \"outside\"}\n");
  EXPECT_TRUE(fs::is_symlink(dir / "events.jsonl"));
  // The planted temporary name must not block the cancellation either: the new state still arrives
  // in state.json.
  EXPECT_EQ(parse_json_or_null(testing::read_file(dir / "state.json"))["cancel_requested"], true);

  // A run directory that is a link is not a run.
  const fs::path target = outside / "elsewhere";
  // The target is a complete old run, so following the link would give a result to read and export
  // and a run for retention to remove. The 404 answers below are therefore caused by the link and
  // not by missing files.
  make_old_run(outside, "elsewhere");
  const std::string linked = "run_20200101_000000_000004";
  fs::create_symlink(target, service_->runs_dir() / linked);
  const auto outside_before = snapshot(outside);
  const std::string body = R"({"run_id": ")" + linked + R"("})";
  EXPECT_EQ(testing::http_request(port(), "GET", "/v2/runs/" + linked + "/result").status, 404);
  EXPECT_EQ(testing::http_request(port(), "GET", "/v2/runs/" + linked).status, 404);
  EXPECT_EQ(testing::http_request(port(), "POST", "/integration/privacy/dsar/export", body).status, 404);
  // This is not a dry run, so old runs planted earlier in the same runs directory should not be
  // counted on afterwards.
  RawResponse retention = testing::http_request(port(), "POST", "/integration/jobs/retention/run",
                                                R"({"dry_run": false, "retention_days": 1})");
  EXPECT_EQ(parse_json_or_null(retention.body)["candidate_runs"].dump().find(linked), std::string::npos);
  EXPECT_EQ(snapshot(outside), outside_before);
  // With an error code the cleanup does not throw, so a failure here cannot fail the test.
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST_F(GuardTest, DataDirectoriesAndRunFilesAreTheOwnersAlone) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "sana" + std::to_string(i) + " ";
  auto [body, type] = testing::multipart_body({}, {{"files", "rfp.txt", words}});
  // The run is created over HTTP so that the service makes the directories and files itself; files
  // written by the test would show the test's own modes.
  RawResponse created =
      testing::http_request(port(), "POST", "/v2/runs", body, {{"Content-Type", type}, {"X-OpenAI-Key", "sk-test"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const fs::path dir = service_->runs_dir() / parse_json_or_null(created.body)["run_id"].get<std::string>();
  // The directories above the run are checked as well as the run's own. The modes must match
  // exactly, so a single bit for group or others fails the test.
  for (const fs::path& d :
       {service_->data_dir() / "outputs", service_->runs_dir(), service_->data_dir() / "audit", dir, dir / "inputs"}) {
    EXPECT_EQ(mode_of(d), 0700u) << d;
  }
  for (const fs::path& f :
       {dir / "state.json", dir / "events.jsonl", dir / "run_manifest.json", dir / "inputs" / "rfp.txt"}) {
    EXPECT_EQ(mode_of(f), 0600u) << f;
  }
}

}  // namespace
}  // namespace tq
