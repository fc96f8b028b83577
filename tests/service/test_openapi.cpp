// docs/openapi.yaml against the service: the document names exactly the
// published endpoints, and the running router serves every documented
// (method, path) and no other method on those paths.
#include "service/http_handler.hpp"
#include "service_harness.hpp"
#include "text/json.hpp"
#include "text/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace fs = std::filesystem;
using tq::Json;
using Route = std::pair<std::string, std::string>;  // (method, path with <run_id>)

namespace {

const fs::path OPENAPI = fs::path(TQ_DEFAULT_RESOURCES_DIR).parent_path() / "docs" / "openapi.yaml";

// The service's endpoint table as published to clients (OPTIONS on any path aside).
const std::set<Route> PUBLISHED_ENDPOINTS = {
    {"GET", "/"},
    {"GET", "/assets/{file}"},
    {"GET", "/v2/runs"},
    {"GET", "/v2/runs/<run_id>/review"},
    {"PUT", "/v2/runs/<run_id>/review"},
    {"GET", "/v2/runs/<run_id>/exports/{file}"},
    {"GET", "/health/live"},
    {"GET", "/health/ready"},
    {"GET", "/v2/runs/<run_id>"},
    {"GET", "/v2/runs/<run_id>/result"},
    {"GET", "/integration/health"},
    {"GET", "/integration/metadata"},
    {"GET", "/integration/capabilities"},
    {"GET", "/integration/privacy/metadata"},
    {"GET", "/integration/privacy/retention/status"},
    {"POST", "/v2/runs"},
    {"POST", "/v2/runs/<run_id>/cancel"},
    {"POST", "/v2/runs/<run_id>/export-docx"},
    {"POST", "/generate-offer-draft"},
    {"POST", "/export-offer-docx"},
    {"POST", "/health"},
    {"POST", "/delete-run-data"},
    {"POST", "/integration/privacy/dsar/export"},
    {"POST", "/integration/privacy/dsar/erase"},
    {"POST", "/integration/jobs/retention/run"},
};

// The operations under `paths:`: two-space path keys, four-space method keys.
std::set<Route> documented_routes() {
  static const tq::Regex path_line(R"(^  (/[^:\s]*):\s*$)");
  static const tq::Regex method_line(R"(^    (get|post|put|patch|delete|options|head):\s*$)");
  std::ifstream in(OPENAPI);
  std::set<Route> routes;
  std::string line;
  std::string current;
  bool in_paths = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#') {
      in_paths = line.rfind("paths:", 0) == 0;
      continue;
    }
    if (!in_paths) continue;
    if (auto m = path_line.find(line)) {
      current = tq::Regex(R"(\{run_id\})").replace_all(m->str(1), "<run_id>");
    } else if (auto m = method_line.find(line)) {
      std::string method = m->str(1);
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      routes.insert({method, current});
    }
  }
  return routes;
}

// A request path for a route: a run that does not exist, the workspace's script as
// the static file, a DOCX name as the export.
std::string concrete(const std::string& path) {
  std::string out = tq::Regex("<run_id>").replace_all(path, "run_20250101_000000_000001");
  const std::string file = path.rfind("/assets/", 0) == 0 ? "app.js" : "offer.docx";
  return tq::Regex(R"(\{file\})").replace_all(out, file);
}

}  // namespace

TEST(OpenApi, DocumentsExactlyThePublishedEndpoints) {
  ASSERT_TRUE(fs::exists(OPENAPI)) << OPENAPI;
  const std::set<Route> documented = documented_routes();
  for (const Route& route : PUBLISHED_ENDPOINTS) {
    EXPECT_TRUE(documented.count(route)) << "undocumented: " << route.first << " " << route.second;
  }
  for (const Route& route : documented) {
    EXPECT_TRUE(PUBLISHED_ENDPOINTS.count(route)) << "not an endpoint: " << route.first << " " << route.second;
  }
}

// The router's own table and the document name the same (method, path) set.
TEST(OpenApi, RouterTableEqualsTheDocumentedPaths) {
  std::set<Route> routed;
  for (const auto& [method, pattern] : tq::published_routes()) {
    routed.insert({method, tq::Regex(R"(\{run_id\})").replace_all(pattern, "<run_id>")});
  }
  EXPECT_EQ(routed, documented_routes());
  EXPECT_EQ(routed, PUBLISHED_ENDPOINTS);
}

// Handlers answer their own errors (run_not_found, invalid_run_id, files_required,
// ...); only the router answers "not_found". Every request here is harmless: no
// file part, no key, no valid payload, a run id that does not exist.
TEST(OpenApi, RouterServesEveryDocumentedRouteAndNoOtherMethodOnThem) {
  tq::testing::ServiceProcess service;
  ASSERT_GT(service.port(), 0);
  std::set<std::string> paths;
  for (const Route& route : documented_routes()) paths.insert(route.second);
  ASSERT_FALSE(paths.empty());
  const std::set<Route> documented = documented_routes();
  for (const std::string& path : paths) {
    for (const char* method : {"GET", "POST", "PUT"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      tq::testing::RawResponse response =
          tq::testing::http_request(service.port(), method, concrete(path), method == std::string("GET") ? "" : "{}",
                                    {{"Content-Type", "application/json"}});
      const Json body = tq::parse_json_or_null(response.body);
      // The workspace's page and files are the answers that are not JSON.
      if (response.status == 200 && response.header("Content-Type") != "application/json") {
        EXPECT_TRUE(documented.count({method, path})) << "routed but undocumented";
        continue;
      }
      ASSERT_TRUE(body.is_object()) << response.raw.substr(0, 300);
      const bool routing_404 = response.status == 404 && body.value("error", "") == "not_found";
      if (documented.count({method, path})) {
        EXPECT_FALSE(routing_404) << "documented but not routed";
      } else {
        EXPECT_TRUE(routing_404) << "routed but undocumented: " << response.status << " " << response.body;
      }
    }
  }
}
