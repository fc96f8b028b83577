// End-to-end: readiness, integration health, metadata and the capabilities
// manifest, against the real binary with its own resources directory.
#include "service_harness.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <fstream>

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;

// The shipped template, located through a path fixed at build time. The tests copy it into their
// own resources directory and leave the original untouched.
const fs::path REAL_TEMPLATE = fs::path(TQ_DEFAULT_RESOURCES_DIR) / "Tarjouspohja.docx";

// A one-paragraph DOCX package whose body text is `text`.
void write_docx_with_text(const fs::path& path, const std::string& text) {
  // Each string becomes one part of the package. libzip keeps only pointers to these buffers and
  // reads them when the archive is closed, so all of them must stay alive until zip_close returns.
  static const std::string content_types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  static const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
  // The text goes in as it is, without XML escaping, so a caller must not pass characters such as
  // "<" or "&".
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:body><w:p><w:r><w:t>)" +
      text + R"(</w:t></w:r></w:p></w:body></w:document>)";
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing. A leftover file would also be
  // discarded by ZIP_TRUNCATE below.
  fs::remove(path, ec);
  int error = 0;
  // ZIP_CREATE is needed because the file has just been removed; without it, opening a missing
  // archive fails.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A fatal assertion returns from this helper only. The calling test runs on and then fails on
  // its own expectations as well.
  ASSERT_NE(archive, nullptr);
  const std::pair<const char*, const std::string*> parts[] = {
      {"[Content_Types].xml", &content_types}, {"_rels/.rels", &rels}, {"word/document.xml", &document}};
  for (const auto& [name, data] : parts) {
    // The last argument, 0, leaves ownership of the bytes with the strings above, so libzip does
    // not try to free them.
    zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
    // On success the archive takes over the source, which is why it is not freed here. A negative
    // result means the part was not added.
    ASSERT_GE(zip_file_add(archive, name, source, 0), 0);
  }
  // Nothing is written to disk until this call, so its result is the one that tells whether the
  // document exists.
  ASSERT_EQ(zip_close(archive), 0);
}

Json body_json(const RawResponse& r) { return parse_json_or_null(r.body); }

// Returns the keys in iteration order. The expected lists are not alphabetical, so comparing
// against them checks the order of the keys in the answer as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A vector of pairs rather than a map, because the order is part of what is checked. "<run_id>" is
// literal text in the answer, not something to be filled in.
const std::vector<std::pair<std::string, std::string>> EXPECTED_ENDPOINTS = {
    {"health", "/integration/health"},
    {"metadata", "/integration/metadata"},
    {"capabilities", "/integration/capabilities"},
    {"privacy_metadata", "/integration/privacy/metadata"},
    {"privacy_dsar_export", "/integration/privacy/dsar/export"},
    {"privacy_dsar_erase", "/integration/privacy/dsar/erase"},
    {"privacy_retention_status", "/integration/privacy/retention/status"},
    {"retention_run", "/integration/jobs/retention/run"},
    {"generate_offer_draft", "/generate-offer-draft"},
    {"v2_create_run", "/v2/runs"},
    {"v2_run_status", "/v2/runs/<run_id>"},
    {"v2_run_result", "/v2/runs/<run_id>/result"},
    {"v2_run_cancel", "/v2/runs/<run_id>/cancel"},
    {"v2_export_docx", "/v2/runs/<run_id>/export-docx"},
    {"export_offer_docx", "/export-offer-docx"},
    {"delete_run_data", "/delete-run-data"},
};

// One service process and one resources directory serve all tests of this fixture. The tests
// change what the service sees by writing or removing the template and the manifest on disk while
// it runs, so they also show that such changes are picked up without a restart. Each test must
// leave neither file behind, since the next one starts from their absence.
class IntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the service is built: template_path() dereferences resources_. The template
    // itself does not exist yet when the process starts.
    resources_ = new fs::path(testing::make_temp_dir("tq-roriz-resources-"));
    service_ = new ServiceProcess(
        {{"TQ_RORIZ_RESOURCES_DIR", resources_->string()}, {"TQ_RORIZ_TEMPLATE_PATH", template_path().string()}});
  }
  static void TearDownTestSuite() {
    // The service goes before its directory, so the files it was pointed at are still there while
    // it is being destroyed.
    delete service_;
    service_ = nullptr;
    std::error_code ec;
    fs::remove_all(*resources_, ec);
    delete resources_;
    resources_ = nullptr;
  }
  // Puts the shared directory back to "no manifest, no template" for the next test, including
  // after a failed assertion. A file that was never written is not an error here.
  void TearDown() override {
    std::error_code ec;
    fs::remove(manifest_path(), ec);
    fs::remove(template_path(), ec);
  }
  static fs::path template_path() { return *resources_ / "templates" / "offer.docx"; }
  static fs::path manifest_path() { return *resources_ / ".tq-admin" / "capabilities.json"; }
  // Fetches a path and checks what the JSON answers have in common: the status, the exact content
  // type and a body on a single line. The checks are not fatal, so the parsed body is returned
  // even when one fails, and the caller's comparisons add to the report.
  static Json get(const std::string& path, int expected_status = 200) {
    RawResponse r = http_request(service_->port(), "GET", path);
    EXPECT_EQ(r.status, expected_status) << path << ": " << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body.find('\n'), std::string::npos) << r.body;
    return body_json(r);
  }

  // Pointers, because their lifetime is that of the suite and not of the program: set in
  // SetUpTestSuite, then deleted and cleared in TearDownTestSuite.
  static fs::path* resources_;
  static ServiceProcess* service_;
};

fs::path* IntegrationTest::resources_ = nullptr;
ServiceProcess* IntegrationTest::service_ = nullptr;

// Takes the template through four states under one running process. The absent state is repeated
// at the end, after a complete and a partial template, so an answer remembered from an earlier
// request would be caught.
TEST_F(IntegrationTest, ReadinessAndHealthFollowTheTemplateOnEveryRequest) {
  enum class Template { absent, complete, partial };
  struct Case {
    const char* label;
    Template state;
    bool ok;
    bool exists;
    // Stays empty when the file is absent: that state is told by template_exists being false, not
    // by listing every placeholder as missing.
    std::vector<std::string> missing;
  } cases[] = {
      {"absent", Template::absent, false, false, {}},
      {"complete", Template::complete, true, true, {}},
      {"partial", Template::partial, false, true, {"[[HINNOITTELURAKENNE]]", "[[KAUPALLISET_EHDOT]]"}},
      {"absent again", Template::absent, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    // The previous case's file has to go first, since copy_file without options fails when its
    // target exists.
    fs::remove(template_path(), ec);
    // Neither copy_file nor libzip creates parent directories. Repeating the call for an existing
    // directory does no harm.
    fs::create_directories(template_path().parent_path());
    if (c.state == Template::complete) fs::copy_file(REAL_TEMPLATE, template_path());
    // A readable document that holds just one placeholder. The service is expected to name the two
    // it did not find, and not the one that is there.
    if (c.state == Template::partial) write_docx_with_text(template_path(), "Hinta [[HINTA_YHTEENSA]] euroa");
    // Both endpoints must report the same details, so the expected value is built once. An empty
    // list of missing placeholders becomes an empty JSON array, not null.
    const Json details = Json{{"template_path", template_path().string()},
                              {"template_exists", c.exists},
                              {"missing_placeholders", c.missing}};

    // get() expects status 200 here in every state: a missing or incomplete template shows in the
    // body, not in the status code.
    Json ready = get("/health/ready");
    EXPECT_EQ(keys_of(ready), (std::vector<std::string>{"ok", "service", "ready", "template_ok", "details"}));
    EXPECT_EQ(ready["ok"], c.ok);
    EXPECT_EQ(ready["service"], "tq-roriz");
    EXPECT_EQ(ready["ready"], c.ok);
    EXPECT_EQ(ready["template_ok"], c.ok);
    EXPECT_EQ(ready["details"], details);
    EXPECT_EQ(keys_of(ready["details"]),
              (std::vector<std::string>{"template_path", "template_exists", "missing_placeholders"}));

    // The query string must not keep the path from matching its route.
    Json health = get("/integration/health?probe=1");
    EXPECT_EQ(keys_of(health), (std::vector<std::string>{"ok", "service", "time", "template_ok", "details"}));
    EXPECT_EQ(health["ok"], c.ok);
    EXPECT_EQ(health["service"], "tq-roriz");
    // The clock value itself cannot be predicted, so only the UTC offset is checked, written as
    // "+00:00" and not as "Z".
    EXPECT_NE(health["time"].get<std::string>().find("+00:00"), std::string::npos);
    EXPECT_EQ(health["template_ok"], c.ok);
    EXPECT_EQ(health["details"], details);
  }
}

// A file that is empty, unparsable, not an object or an object without members gives the same
// answer as no file: the complete built-in manifest. An object with even one member is treated
// differently, as the next test shows.
TEST_F(IntegrationTest, DefaultManifestWhenTheFileIsAbsentEmptyOrBroken) {
  struct Case {
    const char* label;
    const char* file;  // nullptr: no file
  } cases[] = {{"absent", nullptr},  {"empty object", "{}"}, {"broken", "{\"app_id\": "},
               {"a list", "[1, 2]"}, {"empty file", ""},     {"a string", "\"tq\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove(manifest_path(), ec);
    // Only a null pointer means no file. The "empty file" case passes "", which is not null, so a
    // file of zero bytes is written.
    if (c.file) testing::write_file(manifest_path(), c.file);

    Json metadata = get("/integration/metadata");
    EXPECT_EQ(keys_of(metadata), (std::vector<std::string>{"app_id", "display_name", "phase", "capabilities",
                                                           "release_feed", "health_endpoint", "supported_endpoints"}));
    // Only the capabilities answer carries an "ok" member; metadata is the bare description.
    EXPECT_FALSE(metadata.contains("ok"));
    EXPECT_EQ(metadata["app_id"], "tq-roriz");
    EXPECT_EQ(metadata["display_name"], "TQ-Roriz");
    EXPECT_EQ(metadata["phase"], "partial");
    const Json capabilities = Json::array({"user_role_management_via_auth", "shared_openai_key", "release_feed_check",
                                           "docs_ingest", "offer_generation", "docx_export"});
    EXPECT_EQ(metadata["capabilities"], capabilities);
    const std::string feed = metadata["release_feed"].get<std::string>();
    EXPECT_EQ(feed.rfind("https://", 0), 0u) << feed;
    // 24 is the length of "/tq-roriz/latest-mac.yml". The size is tested first because the
    // subtraction is unsigned and would wrap for a shorter string. The host in between is left
    // open.
    EXPECT_TRUE(feed.size() > 24 && feed.compare(feed.size() - 24, 24, "/tq-roriz/latest-mac.yml") == 0) << feed;
    EXPECT_EQ(metadata["health_endpoint"], "/integration/health");

    Json caps = get("/integration/capabilities");
    // The order differs from metadata: here health_endpoint comes before release_feed.
    EXPECT_EQ(keys_of(caps), (std::vector<std::string>{"ok", "app_id", "display_name", "owner_team", "phase",
                                                       "capabilities", "health_endpoint", "release_feed",
                                                       "docs_sources", "required_secrets", "supported_endpoints"}));
    EXPECT_EQ(caps["ok"], true);
    EXPECT_EQ(caps["owner_team"], "TQ Apps");
    EXPECT_EQ(caps["capabilities"], capabilities);
    EXPECT_EQ(caps["release_feed"], feed);
    EXPECT_EQ(caps["docs_sources"], Json::array({"README.md", "docs"}));
    EXPECT_EQ(caps["required_secrets"], Json::array({"AUTH_BASE_URL", "OPENAI_API_KEY_SHARED"}));
  }
}

// Once the manifest has any member, defaults apply member by member. Missing, null or empty texts
// such as app_id or phase get the built-in value, but missing lists become [] and a missing
// release_feed becomes "", not the built-in ones. Single values are converted: 7 becomes "7" and
// "solo" becomes ["solo"]. Unknown members such as "extra" are dropped, and the answer keeps its
// own key order whatever the order in the file.
TEST_F(IntegrationTest, ManifestValuesWithDefaultsForWhatIsMissingOrEmpty) {
  struct Case {
    const char* label;
    const char* file;
    Json metadata;      // expected, without supported_endpoints
    Json capabilities;  // expected, without ok and supported_endpoints
  } cases[] = {
      {"only an app id", R"({"app_id": "x"})",
       Json{{"app_id", "x"},
            {"display_name", "TQ-Roriz"},
            {"phase", "partial"},
            {"capabilities", Json::array()},
            {"release_feed", ""},
            {"health_endpoint", "/integration/health"}},
       Json{{"app_id", "x"},
            {"display_name", "TQ-Roriz"},
            {"owner_team", "TQ Apps"},
            {"phase", "partial"},
            {"capabilities", Json::array()},
            {"health_endpoint", "/integration/health"},
            {"release_feed", ""},
            {"docs_sources", Json::array()},
            {"required_secrets", Json::array()}}},
      {"full manifest in another key order",
       R"({"phase": "full", "capabilities": ["a", "b"], "app_id": "hub-app", "display_name": "Hub Äpp",
           "owner_team": "Team", "health_endpoint": "/h", "release_feed": "https://r.example/f.yml",
           "docs_sources": ["d"], "required_secrets": ["S"], "extra": 1})",
       Json{{"app_id", "hub-app"},
            {"display_name", "Hub Äpp"},
            {"phase", "full"},
            {"capabilities", Json::array({"a", "b"})},
            {"release_feed", "https://r.example/f.yml"},
            {"health_endpoint", "/h"}},
       Json{{"app_id", "hub-app"},
            {"display_name", "Hub Äpp"},
            {"owner_team", "Team"},
            {"phase", "full"},
            {"capabilities", Json::array({"a", "b"})},
            {"health_endpoint", "/h"},
            {"release_feed", "https://r.example/f.yml"},
            {"docs_sources", Json::array({"d"})},
            {"required_secrets", Json::array({"S"})}}},
      {"empty and null values take the defaults",
       R"({"app_id": "", "display_name": null, "phase": "", "capabilities": [], "owner_team": "",
           "health_endpoint": null, "docs_sources": null})",
       Json{{"app_id", "tq-roriz"},
            {"display_name", "TQ-Roriz"},
            {"phase", "partial"},
            {"capabilities", Json::array()},
            {"release_feed", ""},
            {"health_endpoint", "/integration/health"}},
       Json{{"app_id", "tq-roriz"},
            {"display_name", "TQ-Roriz"},
            {"owner_team", "TQ Apps"},
            {"phase", "partial"},
            {"capabilities", Json::array()},
            {"health_endpoint", "/integration/health"},
            {"release_feed", ""},
            {"docs_sources", Json::array()},
            {"required_secrets", Json::array()}}},
      {"numbers are written as strings", R"({"app_id": 7, "capabilities": "solo"})",
       Json{{"app_id", "7"},
            {"display_name", "TQ-Roriz"},
            {"phase", "partial"},
            {"capabilities", Json::array({"solo"})},
            {"release_feed", ""},
            {"health_endpoint", "/integration/health"}},
       Json{{"app_id", "7"},
            {"display_name", "TQ-Roriz"},
            {"owner_team", "TQ Apps"},
            {"phase", "partial"},
            {"capabilities", Json::array({"solo"})},
            {"health_endpoint", "/integration/health"},
            {"release_feed", ""},
            {"docs_sources", Json::array()},
            {"required_secrets", Json::array()}}},
  };
  // The endpoint list is the same for every manifest, so it is built once and added to each
  // expected answer.
  Json endpoints = Json::object();
  for (const auto& [name, path] : EXPECTED_ENDPOINTS) endpoints[name] = path;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::write_file(manifest_path(), c.file);
    Json metadata = c.metadata;
    // Added last because supported_endpoints is the final key of the answer, and the key order is
    // compared below.
    metadata["supported_endpoints"] = endpoints;
    Json got = get("/integration/metadata");
    EXPECT_EQ(got, metadata);
    EXPECT_EQ(keys_of(got), keys_of(metadata));

    // Builds the expected answer in its output order: "ok" first, then the members of the case,
    // then the endpoints.
    Json caps = Json{{"ok", true}};
    for (auto it = c.capabilities.begin(); it != c.capabilities.end(); ++it) caps[it.key()] = it.value();
    caps["supported_endpoints"] = endpoints;
    got = get("/integration/capabilities");
    EXPECT_EQ(got, caps);
    EXPECT_EQ(keys_of(got), keys_of(caps));
  }
}

// No manifest is written here, so the endpoints come with the default one.
TEST_F(IntegrationTest, SupportedEndpointsInOrderAndUnknownPathsNotFound) {
  Json metadata = get("/integration/metadata");
  std::vector<std::pair<std::string, std::string>> got;
  for (auto it = metadata["supported_endpoints"].begin(); it != metadata["supported_endpoints"].end(); ++it) {
    got.emplace_back(it.key(), it.value().get<std::string>());
  }
  // Compares names, paths, order and count at once.
  EXPECT_EQ(got, EXPECTED_ENDPOINTS);

  // Near misses of real routes: a trailing slash, another letter case, or a known path with the
  // wrong method. The last kind also gets 404, not 405.
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"GET", "/integration/metadata/"},           {"GET", "/Integration/health"},
               {"POST", "/integration/metadata"},           {"GET", "/health/ready/"},
               {"GET", "/integration/privacy/dsar/export"}, {"POST", "/integration/privacy/metadata"},
               {"GET", "/integration/jobs/retention/run"}};
  for (const auto& c : cases) {
    RawResponse r = http_request(service_->port(), c.method, c.path);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
    // The body is compared byte for byte, including the blanks after the colons and the comma.
    EXPECT_EQ(r.body, R"({"ok": false, "error": "not_found"})") << c.method << " " << c.path;
  }
}

// Starts its own process, because the feed URL is handed over when the service starts and the
// shared one runs without it. The fresh directory has no manifest, so the default one is served
// and must carry this URL.
TEST(IntegrationReleaseFeed, DefaultManifestCarriesTheConfiguredFeed) {
  const fs::path resources = testing::make_temp_dir("tq-roriz-resources-");
  {
    // The inner block ends the service before its directory is removed.
    ServiceProcess service({{"TQ_RORIZ_RESOURCES_DIR", resources.string()},
                            {"TQ_RORIZ_COMPANY_RELEASE_FEED_URL", "https://dl.example.org/tq-roriz/latest-mac.yml"}});
    Json caps = parse_json_or_null(http_request(service.port(), "GET", "/integration/capabilities").body);
    EXPECT_EQ(caps["release_feed"], "https://dl.example.org/tq-roriz/latest-mac.yml");
  }
  std::error_code ec;
  fs::remove_all(resources, ec);
}

}  // namespace
}  // namespace tq
