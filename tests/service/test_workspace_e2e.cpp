// The review workspace's routes against the real binary: the static files and
// their headers, the runs list and its cursor, saved review edits, and downloads
// of a run's recorded exports and privacy bundles.
#include "shared_service_suite.hpp"

#include "text/json.hpp"
#include "text/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;

// Built from the resources directory fixed at compile time. The index test compares the served
// page with the file here byte for byte, so the shared service has to serve this same folder.
const fs::path WEB_DIR = fs::path(TQ_DEFAULT_RESOURCES_DIR) / "web";

// Returned by value and non-const, so a test may write body_json(r)["error"] directly: on an
// object without that key, nlohmann's operator[] inserts null, and the comparison fails as an
// ordinary expectation.
Json body_json(const RawResponse& r) { return parse_json_or_null(r.body); }

// Tests put run directories straight onto disk under runs() and then look at them over HTTP
// through port(), so both must belong to the same service.
class WorkspaceTest : public testing::SharedServiceSuite<WorkspaceTest> {
 protected:
  // Tests count runs and compare whole lists, so a directory left by an earlier test would break
  // them. Clearing before the test rather than after it also covers a predecessor that stopped at
  // a failed assertion.
  void SetUp() override { clear_runs(); }

  // A run directory with its state (null: none) and manifest (null: none).
  static fs::path make_run(const std::string& id, const Json& state, const Json& manifest = nullptr) {
    const fs::path dir = runs() / id;
    // An existing directory is accepted, so a test may place files in a run first and call
    // make_run for the same id afterwards, as the download test does.
    fs::create_directories(dir);
    if (!state.is_null()) testing::write_file(dir / "state.json", dump_pretty(state));
    if (!manifest.is_null()) testing::write_file(dir / "run_manifest.json", dump_pretty(manifest));
    return dir;
  }
};

TEST_F(WorkspaceTest, StaticFilesCarryTheirTypeNosniffAndASameOriginPolicy) {
  // The last row repeats the root with a query string, which must not change which file is chosen.
  const struct {
    const char* target;
    const char* content_type;
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/review.js", "text/javascript; charset=utf-8"},
      {"/assets/styles.css", "text/css; charset=utf-8"},
      {"/assets/favicon.svg", "image/svg+xml"},
      {"/?from=bookmark", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawResponse r = http_request(port(), "GET", c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.content_type);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    const std::string policy = r.header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
    // The semicolon is part of the match: it shows that 'self' is the whole source list. A
    // directive with a further source after 'self' would still contain "script-src 'self'" but not
    // this text.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    // Rules out 'unsafe-inline' and 'unsafe-eval' in whichever directive they might appear.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("http"), std::string::npos) << policy;
    EXPECT_FALSE(r.body.empty());
  }
  RawResponse index = http_request(port(), "GET", "/");
  EXPECT_EQ(index.body, testing::read_file(WEB_DIR / "index.html"));
}

// The page loads nothing from another host and runs no inline script, so the
// policy above holds it whole.
TEST_F(WorkspaceTest, WebFilesReferToTheOwnOriginOnlyAndHaveNoInlineScript) {
  // Matches a host with a dot in it after two slashes, with or without a scheme, so
  // scheme-relative references are caught too. An ordinary script comment such as "// note" passes
  // because a space follows the slashes.
  static const Regex foreign(R"((?:https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  // The lookahead searches the rest of the tag for src=, so <script type="module"> is a hit while
  // <script type="module" src="/assets/app.js"> is not.
  static const Regex inline_script(R"(<script(?![^>]*\bsrc=)[^>]*>)");
  // Finds event attributes such as onclick= inside a tag; the policy would stop the browser from
  // running them.
  static const Regex inline_handler(R"(<[^>]+\son[a-z]+\s*=)");
  std::size_t files = 0;
  // The iterator does not descend, so only files directly in the web folder are checked.
  for (const auto& entry : fs::directory_iterator(WEB_DIR)) {
    const std::string text = testing::read_file(entry.path());
    const std::string name = entry.path().filename().string();
    ++files;
    // The one address allowed is the SVG namespace name, which is never fetched.
    const std::string checked = Regex(R"(xmlns="http://www\.w3\.org/2000/svg")").replace_all(text, "");
    EXPECT_FALSE(foreign.find(checked)) << name;
    if (entry.path().extension() == ".html") {
      EXPECT_FALSE(inline_script.find(text)) << name;
      EXPECT_FALSE(inline_handler.find(text)) << name;
      // Inline style attributes fall under the policy as well: without 'unsafe-inline' a browser
      // ignores them, and the page would lose that styling with no server error.
      EXPECT_EQ(text.find("style="), std::string::npos) << name;
    }
  }
  // Keeps the loop from passing on an empty or wrong folder, where nothing would have been
  // checked.
  EXPECT_GE(files, 4u);
}

TEST_F(WorkspaceTest, NothingOutsideTheWebFolderIsServed) {
  // Covers parent steps written plainly and percent-encoded, the folder itself with and without a
  // slash, a hidden name, a subfolder, and files asked for at the root. The page is reachable as
  // "/" and not as "/index.html".
  const char* targets[] = {
      "/assets/../Tarjouspohja.docx",
      "/assets/..%2fTarjouspohja.docx",
      "/assets/%2e%2e/Tarjouspohja.docx",
      "/assets/",
      "/assets",
      "/assets/missing.js",
      "/assets/.hidden.js",
      "/assets/index.html/",
      "/assets/samples/harjulan_kaupunki_liite2_hintalomake.csv",
      "/Tarjouspohja.docx",
      "/index.html",
      "/assets/..",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    RawResponse r = http_request(port(), "GET", target);
    EXPECT_EQ(r.status, 404);
    // Every target gets the same error, so the answer does not tell a refused path from an absent
    // file.
    EXPECT_EQ(body_json(r)["error"], "not_found");
  }
}

// A plain TEST with its own process, because it needs a resources directory it can fill and change
// without disturbing the shared service.
TEST(WorkspaceFiles, LinksAndUnknownTypesInTheWebFolderAreNotServed) {
  const fs::path resources = testing::make_temp_dir("tq-roriz-web-");
  // Lies beside the web folder, not in it, so following the link made below would serve a file
  // from outside. The link has a .js name, a type that is otherwise served, so its 404 must come
  // from being a link; notes.txt is a regular file and is refused for its type.
  testing::write_file(resources / "secret.js", "secret");
  testing::write_file(resources / "web" / "index.html", "<!doctype html>");
  testing::write_file(resources / "web" / "notes.txt", "notes");
  fs::create_symlink(resources / "secret.js", resources / "web" / "link.js");
  {
    ServiceProcess service({{"TQ_RORIZ_RESOURCES_DIR", resources.string()}});
    EXPECT_EQ(http_request(service.port(), "GET", "/").status, 200);
    EXPECT_EQ(http_request(service.port(), "GET", "/assets/link.js").status, 404);
    EXPECT_EQ(http_request(service.port(), "GET", "/assets/notes.txt").status, 404);
    // Removed while the service runs: the 404 that follows shows that the page is looked up on
    // each request, not kept from an earlier one.
    fs::remove(resources / "web" / "index.html");
    EXPECT_EQ(http_request(service.port(), "GET", "/").status, 404);
  }
  // The inner scope has already ended the service, so nothing is using the tree. The error code
  // form does not throw, so a failed cleanup does not fail the test.
  std::error_code ec;
  fs::remove_all(resources, ec);
}

TEST_F(WorkspaceTest, RunsListNewestFirstWithCursorAndUnreadableStates) {
  // The listed title is procurement_title from here, not the draft's own "Tarjous".
  const Json meta = {{"client_name", "Harjulan kaupunki"}, {"procurement_title", "Kotihoidon kehittäminen"}};
  // Runs are created oldest first, so the expected newest-first order cannot come from creation
  // order.
  make_run("run_20250101_000000_000001",
           {{"run_id", "run_20250101_000000_000001"},
            {"status", "completed"},
            {"stage", "completed"},
            {"progress", 100},
            {"created_at", "2025-01-01T00:00:00+00:00"},
            {"updated_at", "2025-01-01T00:05:00+00:00"}},
           {{"created_at", "2025-01-01T00:00:00+00:00"},
            {"source_assets", Json::array({{{"name", "rfp.pdf"}, {"extracted_text", "..."}}, {{"name", "hinta.csv"}}})},
            {"draft_payload", {{"title", "Tarjous"}, {"document_meta", meta}}}});
  // Has no manifest, so the list has no source for a title and must give null.
  make_run("run_20250102_000000_000001", {{"run_id", "run_20250102_000000_000001"},
                                          {"status", "running"},
                                          {"stage", "generation"},
                                          {"progress", 40},
                                          {"created_at", "2025-01-02T00:00:00+00:00"}});
  const fs::path broken = make_run("run_20250103_000000_000001", nullptr);
  // Present but unparsable: the run must still be listed, with status "unknown", and must not fail
  // the whole list.
  testing::write_file(broken / "state.json", "{not json");
  // Has only a manifest, so created_at has to be taken from there. Its id also lacks the last
  // number group and must still be accepted and sorted.
  make_run("run_20250104_000000", nullptr, {{"created_at", "2025-01-04T00:00:00+00:00"}});
  // Must be left out by its name; otherwise the count below would be five.
  fs::create_directories(runs() / "not_a_run");

  RawResponse r = http_request(port(), "GET", "/v2/runs");
  // ASSERT, not EXPECT, here and for the sizes: the lines after it index into the array and make
  // no sense if the answer is short.
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = body_json(r);
  ASSERT_EQ(body["runs"].size(), 4u) << r.body;
  std::vector<std::string> ids;
  for (const Json& run : body["runs"]) ids.push_back(run["run_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"run_20250104_000000", "run_20250103_000000_000001",
                                           "run_20250102_000000_000001", "run_20250101_000000_000001"}));
  EXPECT_EQ(body["next_before"], nullptr);
  EXPECT_EQ(body["runs"][1]["status"], "unknown");
  EXPECT_EQ(body["runs"][0]["status"], "unknown");
  EXPECT_EQ(body["runs"][0]["created_at"], "2025-01-04T00:00:00+00:00");
  EXPECT_EQ(body["runs"][2]["progress"], 40);
  EXPECT_EQ(body["runs"][2]["title"], nullptr);
  const Json& done = body["runs"][3];
  // Compares the whole object, so an extra key also fails. In particular, files must hold names
  // only, without the extracted_text stored in the manifest.
  EXPECT_EQ(done, (Json{{"run_id", "run_20250101_000000_000001"},
                        {"status", "completed"},
                        {"stage", "completed"},
                        {"progress", 100},
                        {"created_at", "2025-01-01T00:00:00+00:00"},
                        {"updated_at", "2025-01-01T00:05:00+00:00"},
                        {"title", "Kotihoidon kehittäminen"},
                        {"client_name", "Harjulan kaupunki"},
                        {"files", {"rfp.pdf", "hinta.csv"}}}));

  // Pages of two: the cursor is the last listed id, and null after the last page.
  body = body_json(http_request(port(), "GET", "/v2/runs?limit=2"));
  ASSERT_EQ(body["runs"].size(), 2u);
  EXPECT_EQ(body["next_before"], "run_20250103_000000_000001");
  body = body_json(http_request(port(), "GET", "/v2/runs?limit=2&before=run_20250103_000000_000001"));
  // The cursor is exclusive: with four runs, the first page holds 0104 and 0103, and before=0103
  // starts at 0102. This page is full and also the last, so a null cursor cannot be inferred from
  // a short page.
  ASSERT_EQ(body["runs"].size(), 2u);
  EXPECT_EQ(body["runs"][0]["run_id"], "run_20250102_000000_000001");
  EXPECT_EQ(body["next_before"], nullptr);
  body = body_json(http_request(port(), "GET", "/v2/runs?before=run_20250101_000000_000001"));
  // Asking for runs before the oldest gives an empty list, not an error.
  EXPECT_EQ(body["runs"], Json::array());
  EXPECT_EQ(body["next_before"], nullptr);
  // A very large limit is accepted, unlike zero or a negative one below.
  EXPECT_EQ(body_json(http_request(port(), "GET", "/v2/runs?limit=100000"))["runs"].size(), 4u);

  const struct {
    const char* query;
    // An empty limit is refused, not treated as if the parameter were absent.
    const char* error;
  } refusals[] = {{"?limit=0", "invalid_limit"},          {"?limit=-1", "invalid_limit"},
                  {"?limit=abc", "invalid_limit"},        {"?limit=", "invalid_limit"},
                  {"?before=..%2Fetc", "invalid_run_id"}, {"?before=run_1x", "invalid_run_id"}};
  for (const auto& c : refusals) {
    RawResponse refused = http_request(port(), "GET", std::string("/v2/runs") + c.query);
    EXPECT_EQ(refused.status, 400) << c.query;
    EXPECT_EQ(body_json(refused)["error"], c.error) << c.query;
  }
}

TEST_F(WorkspaceTest, ReviewIsSavedNormalisedAndReadBack) {
  const std::string id = "run_20250105_000000_000001";
  const fs::path dir = make_run(id, {{"run_id", id}, {"status", "completed"}});
  const std::string path = "/v2/runs/" + id + "/review";

  RawResponse before = http_request(port(), "GET", path);
  EXPECT_EQ(before.status, 404);
  // A run without a review has its own error, distinct from run_not_found for a missing run.
  EXPECT_EQ(body_json(before)["error"], "review_not_found");

  // Each value exercises one rule. The title loses its outer spaces and "[E3]"; "Ensimmäinen
  // [E1]." becomes "Ensimmäinen.", with the space before the marker gone too; the blank paragraph
  // and the section without paragraphs are dropped, leaving two of three; and the sections come
  // back in a new order.
  const Json edited = {
      {"title", "  Muokattu tarjous [E3] "},
      {"sections", Json::array({{{"title", "2. Kohde"}, {"paragraphs", {"Toinen  kappale."}}},
                                {{"title", "1. Yhteenveto"}, {"paragraphs", {"Ensimmäinen [E1].", "   "}}},
                                {{"title", "3. Tyhjä"}, {"paragraphs", Json::array()}}})},
      {"document_meta", {{"client_name", "  Testilän   kaupunki "}}},
      {"unknown_key", true}};
  RawResponse saved = http_request(port(), "PUT", path, dump_line(edited), {{"Content-Type", "application/json"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Json answer = body_json(saved);
  EXPECT_EQ(answer["ok"], true);
  ASSERT_TRUE(answer["saved_at"].is_string());

  Json read = body_json(http_request(port(), "GET", path));
  EXPECT_EQ(read["ok"], true);
  EXPECT_EQ(read["saved_at"], answer["saved_at"]);
  const Json& payload = read["payload"];
  EXPECT_EQ(payload["title"], "Muokattu tarjous");
  ASSERT_EQ(payload["sections"].size(), 2u);
  EXPECT_EQ(payload["sections"][0]["title"], "1. Yhteenveto");
  EXPECT_EQ(payload["sections"][0]["paragraphs"], Json({"Ensimmäinen."}));
  EXPECT_EQ(payload["document_meta"]["client_name"], "Testilän kaupunki");
  EXPECT_FALSE(payload.contains("unknown_key"));
  // Not sent by the client, so the service fills it in as false.
  EXPECT_EQ(payload["review_approved"], false);
  // The normalised form is what is stored, so reading the file and asking the service give the
  // same payload.
  EXPECT_EQ(parse_json_or_null(testing::read_file(dir / "review.json"))["payload"], payload);

  // A second save replaces the first whole, and leaves no temporary file.
  ASSERT_EQ(http_request(port(), "PUT", path, R"({"title": "Toinen"})").status, 200);
  // The second body has no sections, and the earlier two must not survive: a save does not merge.
  EXPECT_EQ(body_json(http_request(port(), "GET", path))["payload"]["sections"], Json::array());
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(WorkspaceTest, ReviewRefusalsLeaveTheStoredReviewAlone) {
  const std::string id = "run_20250106_000000_000001";
  const fs::path dir = make_run(id, {{"run_id", id}, {"status", "completed"}});
  const std::string path = "/v2/runs/" + id + "/review";
  ASSERT_EQ(http_request(port(), "PUT", path, R"({"title": "Säilyy"})").status, 200);
  // Four of these are valid JSON but not objects, one is empty and one is malformed. All must be
  // refused before anything is written.
  for (const char* body : {"[1, 2]", "\"teksti\"", "", "{broken", "null", "12"}) {
    RawResponse r = http_request(port(), "PUT", path, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(body_json(r)["error"], "invalid_payload") << body;
    EXPECT_FALSE(body_json(r)["message"].get<std::string>().empty());
  }
  EXPECT_EQ(body_json(http_request(port(), "GET", path))["payload"]["title"], "Säilyy");

  for (const char* method : {"GET", "PUT"}) {
    // The body matters for PUT: "{}" is an object, so the refusal comes from the missing run, and
    // the save must not create its directory.
    RawResponse missing = http_request(port(), method, "/v2/runs/run_19990101_000000/review", "{}");
    EXPECT_EQ(missing.status, 404) << method;
    EXPECT_EQ(body_json(missing)["error"], "run_not_found") << method;
    EXPECT_FALSE(fs::exists(runs() / "run_19990101_000000")) << method;
  }
  // The run's own path takes no PUT, so the error is the general not_found even though the run
  // exists.
  EXPECT_EQ(body_json(http_request(port(), "PUT", "/v2/runs/" + id, "{}"))["error"], "not_found");
  // A method the service does not support gets 501 even on a path that exists.
  EXPECT_EQ(http_request(port(), "PATCH", path, "{}").status, 501);
}

TEST_F(WorkspaceTest, PrivacyBundleHoldsTheReviewAndErasureRemovesIt) {
  const std::string id = "run_20250107_000000_000001";
  const fs::path dir = make_run(id, {{"run_id", id}, {"status", "completed"}});
  ASSERT_EQ(http_request(port(), "PUT", "/v2/runs/" + id + "/review", R"({"title": "Henkilötietoja"})").status, 200);

  const std::string run_body = "{\"run_id\": \"" + id + "\"}";
  Json bundle = body_json(http_request(port(), "POST", "/integration/privacy/dsar/export", run_body));
  // Array comparison is ordered, so this fixes both the contents and their sequence. No manifest
  // was written for this run, so none is listed.
  EXPECT_EQ(bundle["included_files"], Json({"state.json", "review.json"}));

  ASSERT_EQ(body_json(http_request(port(), "POST", "/integration/privacy/dsar/erase", run_body))["erased"], true);
  // The whole directory must go, not only the files named in the bundle.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(body_json(http_request(port(), "GET", "/v2/runs/" + id + "/review"))["error"], "run_not_found");
  // A save after erasure does not bring the run back.
  EXPECT_EQ(http_request(port(), "PUT", "/v2/runs/" + id + "/review", "{}").status, 404);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(WorkspaceTest, DownloadsServeRecordedExportsAndBundlesOnly) {
  const std::string id = "run_20250108_000000_000001";
  const std::string other = "run_20250108_000000_000002";
  // Only a path so far: make_run comes last for this run because its manifest records absolute
  // paths to the files placed here.
  const fs::path dir = runs() / id;
  const fs::path other_dir = make_run(other, {{"run_id", other}});
  testing::write_file(other_dir / "their.docx", "someone else's offer");
  testing::write_file(dir / "tq-roriz_offer_20250108_000001.docx", "the offer");
  testing::write_file(dir / "tq-roriz_offer_20250108_000000.docx", "an export the manifest does not record");
  testing::write_file(dir / "inputs" / "rfp.docx", "upload");
  testing::write_file(dir / "result.json", "{}");
  // The manifest below records this file name under the other run's directory. Matching on the
  // name alone would serve this file, so the recorded directory must count as well.
  testing::write_file(dir / "elsewhere.docx", "named by a record pointing out of the run");
  fs::create_symlink(other_dir / "their.docx", dir / "linked.docx");
  // Records exports in both shapes, the single export.docx_path and the exports list. Only the
  // first names a regular file in this run's directory.
  make_run(id, {{"run_id", id}, {"status", "completed"}},
           {{"export", {{"docx_path", (dir / "tq-roriz_offer_20250108_000001.docx").string()}}},
            {"exports", Json::array({(other_dir / "elsewhere.docx").string(), (dir / "linked.docx").string()})}});

  const std::string base = "/v2/runs/" + id + "/exports/";
  RawResponse docx = http_request(port(), "GET", base + "tq-roriz_offer_20250108_000001.docx");
  ASSERT_EQ(docx.status, 200) << docx.body;
  EXPECT_EQ(docx.header("Content-Type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(docx.header("Content-Disposition"), "attachment; filename=\"tq-roriz_offer_20250108_000001.docx\"");
  EXPECT_EQ(docx.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(docx.body, "the offer");

  // Neighbouring literals without a comma join into one name, so "..%2F" and the text after it are
  // a single request. The first dsar_export name carries the other run's id and must not be served
  // under this one.
  const char* refused[] = {
      "tq-roriz_offer_20250108_000000.docx",  // in the directory, not recorded
      "elsewhere.docx",                       // recorded with another directory
      "linked.docx",                          // recorded, but a link
      "result.json",
      "run_manifest.json",
      "..%2F"
      "run_20250108_000000_000002%2Ftheir.docx",
      "%2e%2e",
      "inputs",
      "dsar_export_"
      "run_20250108_000000_000002_20250101_000000.zip",
      "dsar_export_run_20250108_000000_000001_20250101_000000.zip",  // well named, absent
  };
  for (const char* name : refused) {
    RawResponse r = http_request(port(), "GET", base + name);
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(body_json(r)["error"], "export_not_found") << name << " " << r.body;
  }
  // Plain slashes change the path's segments, so these may miss the download route altogether. The
  // check therefore looks for "not_found", which is also part of "export_not_found".
  for (const std::string& target : {base + "../../" + other + "/exports/their.docx", base + "inputs/rfp.docx", base,
                                    "/v2/runs/" + id + "/exports"}) {
    RawResponse r = http_request(port(), "GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_NE(r.body.find("not_found"), std::string::npos) << target;
    // Both runs' offer files contain the word "offer", so this catches their content in an answer.
    EXPECT_EQ(r.body.find("offer"), std::string::npos) << target;
  }
  // The run is checked before the file name, so the error speaks of the run.
  EXPECT_EQ(body_json(http_request(port(), "GET", "/v2/runs/run_19990101_000000/exports/x.docx"))["error"],
            "run_not_found");

  // A bundle the service wrote for this run downloads as a zip.
  Json bundle =
      body_json(http_request(port(), "POST", "/integration/privacy/dsar/export", "{\"run_id\": \"" + id + "\"}"));
  // export_path is a full path, while the download route takes only a file name.
  const std::string bundle_name = fs::path(bundle["export_path"].get<std::string>()).filename().string();
  RawResponse zip = http_request(port(), "GET", base + bundle_name);
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  EXPECT_EQ(zip.body, testing::read_file(dir / bundle_name));
  // Zip archives with entries begin with these two letters, so the body is an archive and not an
  // error text.
  EXPECT_EQ(zip.body.substr(0, 2), "PK");
}

TEST_F(WorkspaceTest, PutIsAnAllowedMethod) {
  // The run does not exist, yet OPTIONS succeeds: the answer does not depend on the run.
  RawResponse options = http_request(port(), "OPTIONS", "/v2/runs/run_1/review");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.header("Access-Control-Allow-Methods"), "GET, POST, PUT, OPTIONS");
  // The list path exists for GET only. PUT there is an unknown route, not an unsupported method,
  // unlike DELETE below.
  EXPECT_EQ(body_json(http_request(port(), "PUT", "/v2/runs", "{}"))["error"], "not_found");
  EXPECT_EQ(http_request(port(), "DELETE", "/v2/runs/run_1/review").status, 501);
}

}  // namespace
}  // namespace tq
