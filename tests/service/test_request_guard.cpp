// The request guard in process: the bound address, IPv6 forms and the token's
// exemptions, which the end-to-end tests on a loopback port cannot reach.
#include "service/request_guard.hpp"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Feeds hand-built requests to RequestGuard::check and compares the verdicts, with no socket or
// server involved. Each test fills a RequestGuardSettings, builds one guard from it and varies
// only the request. A status of 0 means let through, 403 a refused Host or Origin, and 401 a
// missing token. Since the first failed check decides the verdict, a test of one check has to
// satisfy those before it.
HttpRequest request(const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = method;
  r.target = target;
  // The headers stay a list of pairs, so one name can occur twice, as the case with two Origin
  // headers needs.
  r.headers = std::move(headers);
  return r;
}

TEST(RequestGuard, HostsOfTheBoundAddressAndLoopbackWithTheServicePort) {
  for (const std::string bind : {"192.0.2.10", "fd00::1"}) {
    RequestGuardSettings settings;
    settings.bind_host = bind;
    settings.port = 5006;
    settings.api_token = "t0ken";
    const RequestGuard guard(settings);
    // An IPv6 address stands in brackets in a Host header, as its colons would otherwise run into
    // the port: fd00::1 becomes [fd00::1]:5006.
    const std::string bound = bind.find(':') == std::string::npos ? bind : "[" + bind + "]";
    const struct {
      std::string host;
      int status;
    } cases[] = {
        {bound + ":5006", 0},   {bound, 0},          {bound + ":5007", 403},   {"[::ffff:127.0.0.1]:5006", 0},
        {"127.8.9.10:5006", 0}, {"[::2]:5006", 403}, {"192.0.2.11:5006", 403}, {"localhost:5006:5006", 403},
    };
    for (const auto& c : cases) {
      // The right token is sent every time, so a 403 here can come only from the Host check.
      const GuardVerdict verdict =
          guard.check(request("GET", "/v2/runs", {{"Host", c.host}, {"Authorization", "Bearer t0ken"}}));
      EXPECT_EQ(verdict.status(), c.status) << bind << " " << c.host;
    }
  }
}

TEST(RequestGuard, RefusalsComeInOrderHostOriginToken) {
  RequestGuardSettings settings;
  settings.port = 5006;
  settings.api_token = "t0ken";
  const RequestGuard guard(settings);
  // This request is wrong in all three ways: host, origin and missing token. The next two requests
  // each put one of them right, so the refusal moves on to the next check.
  const GuardVerdict host = guard.check(request("GET", "/x", {{"Host", "evil.example"}, {"Origin", "null"}}));
  ASSERT_FALSE(host.allowed());
  EXPECT_EQ(std::string(host.refusal->code), "host_not_allowed");
  const GuardVerdict origin = guard.check(request("GET", "/x", {{"Host", "localhost:5006"}, {"Origin", "null"}}));
  ASSERT_FALSE(origin.allowed());
  EXPECT_EQ(std::string(origin.refusal->code), "origin_not_allowed");
  const GuardVerdict token = guard.check(request("GET", "/x", {{"Host", "localhost:5006"}}));
  EXPECT_EQ(token.status(), 401);
  // Two Origin headers: each must be allowed.
  EXPECT_EQ(guard
                .check(request("OPTIONS", "/x",
                               {{"Host", "localhost:5006"}, {"Origin", "http://localhost:1"}, {"Origin", "null"}}))
                .status(),
            403);
  // A preflight passes without the token, and the allowed origin is handed back in the verdict.
  // The origin's port, 1, need not be the service's port.
  const GuardVerdict preflight =
      guard.check(request("OPTIONS", "/v2/runs", {{"Host", "localhost:5006"}, {"Origin", "http://localhost:1"}}));
  EXPECT_TRUE(preflight.allowed());
  EXPECT_EQ(preflight.allow_origin, "http://localhost:1");
  // The query string does not spoil the exemption of the health path, but another method does.
  EXPECT_TRUE(guard.check(request("GET", "/health/live?probe", {{"Host", "localhost:5006"}})).allowed());
  EXPECT_EQ(guard.check(request("POST", "/health/live", {{"Host", "localhost:5006"}})).status(), 401);
}

// The page and its static files load without the token; only exactly the paths
// they are served from, and only for GET.
TEST(RequestGuard, TheWorkspaceFilesAloneAreExemptFromTheToken) {
  const struct {
    const char* method;
    const char* target;
    bool exempt;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/?x=1", true},
      {"GET", "/assets/app.js", true},
      {"GET", "/assets/styles.css?v=2", true},
      {"GET", "/assets/", false},
      {"GET", "/assets", false},
      {"GET", "/assets/sub/app.js", false},
      {"GET", "/assets/../v2/runs", false},
      {"GET", "//", false},
      {"GET", "/index.html", false},
      {"GET", "/v2/runs", false},
      {"GET", "/v2/runs/run_1/exports/offer.docx", false},
      {"GET", "/x/assets/app.js", false},
      {"POST", "/", false},
      {"PUT", "/assets/app.js", false},
      {"HEAD", "/", false},
  };
  RequestGuardSettings settings;
  settings.port = 5006;
  settings.api_token = "t0ken";
  const RequestGuard guard(settings);
  for (const auto& c : cases) {
    // No Authorization header is sent, so an exemption is the only way through.
    const GuardVerdict verdict = guard.check(request(c.method, c.target, {{"Host", "localhost:5006"}}));
    EXPECT_EQ(verdict.allowed(), c.exempt) << c.method << " " << c.target;
    EXPECT_EQ(verdict.status(), c.exempt ? 0 : 401) << c.method << " " << c.target;
  }
  // Host and Origin are checked for the exempt files as for everything else.
  EXPECT_EQ(guard.check(request("GET", "/", {{"Host", "evil.example"}})).status(), 403);
  EXPECT_EQ(guard.check(request("GET", "/assets/app.js", {{"Host", "localhost:5006"}, {"Origin", "null"}})).status(),
            403);
}

TEST(RequestGuard, ConstantTimeEqualityIsEquality) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("ab", "abc"));
  EXPECT_FALSE(constant_time_equal("abcd", "abc"));
  // The explicit length keeps the NUL byte in the string. A comparison that stopped at NUL would
  // take both sides for "ab" and call them equal.
  EXPECT_FALSE(constant_time_equal(std::string("ab\0", 3), "ab"));
}

}  // namespace
}  // namespace tq
