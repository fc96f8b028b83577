// End-to-end: privacy metadata, DSAR export and erasure, retention status and
// clean-up, and the audit log, against the real binary on hand-made run directories.
#include "shared_service_suite.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::days_ago;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;

// Cuts the last six characters, the length of an offset such as "+00:00":
// "2026-01-01T10:00:00+00:00" becomes "2026-01-01T10:00:00". days_ago has to end in such an
// offset; with a final "Z" part of the time would go too.
std::string naive_days_ago(int days) {
  std::string stamp = days_ago(days);
  return stamp.substr(0, stamp.size() - 6);
}

// A run directory as the service leaves it, with the given creation time in state.json.
fs::path make_run(const fs::path& runs, const std::string& id, const std::string& created_at) {
  const fs::path dir = runs / id;
  testing::write_file(dir / "state.json",
                      dump_pretty(Json{{"run_id", id}, {"status", "completed"}, {"created_at", created_at}}));
  // RemovalLock depends on this path: it opens inputs/rfp.txt and makes the inputs folder
  // read-only, so moving the file breaks the failed-removal test.
  testing::write_file(dir / "inputs" / "rfp.txt", "tarjouspyyntö");
  return dir;
}

// A missing log gives an empty list, because the stream does not open and getline stops at once;
// the tests that expect no audit entry rely on that. Blank lines would be counted.
std::vector<std::string> audit_lines(const fs::path& data_dir) {
  std::ifstream in(data_dir / "audit" / "privacy-audit.jsonl", std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One archive member as read back: `data` is the content after decompression, `deflated` tells how
// it was stored.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflated;
};

// Copies every member out in archive order. An archive that cannot be opened and one without
// members both give an empty list, so a caller that must tell them apart opens the archive itself,
// as DsarExportListsOnlyFilesThatExist does.
std::vector<ZipEntry> read_zip(const fs::path& path) {
  std::vector<ZipEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so the buffer is allocated once at full length. The name
    // is copied because st.name points into memory the archive owns, which zip_close releases.
    ZipEntry entry{st.name, std::string(st.size, '\0'), st.comp_method == ZIP_CM_DEFLATE};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // A member that cannot be opened keeps its NUL filling and still takes its place in the list,
    // so the comparison of contents fails at the right index.
    if (file) {
      zip_fread(file, entry.data.data(), st.size);
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

// Sends a JSON body and checks what holds for successes and errors alike: the expected status, the
// JSON content type and a body on one line, without even a final line break. The checks are
// EXPECTs, so after a mismatch the caller still gets the parsed body and runs on.
Json post(int port, const std::string& path, const std::string& body, int expected_status) {
  RawResponse r = http_request(port, "POST", path, body, {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, expected_status) << path << " " << body << ": " << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body.find('\n'), std::string::npos) << r.body;
  return parse_json_or_null(r.body);
}

// Expects 200, so a test that wants another status from a GET calls http_request directly, as the
// erasure test does for its 404.
Json get(int port, const std::string& path) {
  RawResponse r = http_request(port, "GET", path);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return parse_json_or_null(r.body);
}

class PrivacyTest : public testing::SharedServiceSuite<PrivacyTest> {
 protected:
  void SetUp() override {
    // Every test starts from an empty runs directory and audit log.
    clear_runs();
    // The tests assert exact line counts, so lines of an earlier test must not remain. The service
    // has to create the log again after this removal. With the error code, a failed removal does
    // not throw.
    std::error_code ec;
    fs::remove(service_->data_dir() / "audit" / "privacy-audit.jsonl", ec);
  }
};

TEST_F(PrivacyTest, PrivacyMetadataDescribesTheDataHeld) {
  Json body = get(port(), "/integration/privacy/metadata");
  const std::string d = data().string();
  // The paths are built from the data directory of the running service, so the expectation holds
  // wherever that directory lies.
  Json expected =
      Json{{"ok", true},
           {"app_id", "tq-roriz"},
           {"data_categories", Json::array({"auth_identity", "uploaded_rfp_material", "generated_offer_draft",
                                            "exported_docx", "run_state_and_events", "audit_and_error_logs"})},
           {"storage", Json{{"local_paths", Json::array({d + "/inputs", d + "/outputs", d + "/outputs/runs"})},
                            {"remote_processors", Json::array({"OpenAI API", "Auth service"})}}},
           {"retention", Json{{"mode", "manual_delete"},
                              {"retention_days", nullptr},
                              {"delete_ui_supported", true},
                              {"retention_job_supported", true}}},
           {"dsar", Json{{"export_supported", true}, {"erase_supported", true}}},
           {"audit", Json{{"run_events_logged", true},
                          {"state_logged", true},
                          {"privacy_audit_log", d + "/audit/privacy-audit.jsonl"}}}};
  EXPECT_EQ(body, expected);
  EXPECT_EQ(dump_line(body), dump_line(expected));  // key order too
}

TEST_F(PrivacyTest, DsarExportBundlesTheRunFilesInOrder) {
  const std::string id = "run_20260101_101010_000001";
  const fs::path dir = runs() / id;
  // Written in another order than the bundle must have, so neither creation order nor this list
  // can produce the expected result by itself.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"result.json", "{\"ok\": true}"},
      {"state.json", "{\"run_id\": \"run_20260101_101010_000001\"}"},
      {"run_manifest.json", "{\"instruction\": \"Henkilötiedot\"}"},
      {"events.jsonl", "{\"event\": \"created\"}\n"},
      {"review.json", "{\"payload\": {\"title\": \"Muokattu\"}}"},
      {"tarjous_b.docx", "second export"},
      {"Tarjous_a.docx", "first export"},
  };
  for (const auto& [name, content] : files) testing::write_file(dir / name, content);
  // Left out: uploads, the cover picture, earlier bundles, other files, folders named like exports.
  testing::write_file(dir / "inputs" / "rfp.docx", "upload");
  testing::write_file(dir / "cover.png", "png");
  testing::write_file(dir / "dsar_export_old.zip", "old bundle");
  testing::write_file(dir / "notes.txt", "notes");
  fs::create_directories(dir / "folder.docx");

  Json body = post(port(), "/integration/privacy/dsar/export", "{\"run_id\": \"" + id + "\"}", 200);
  // The fixed names come first in a set order, then the DOCX exports by name. Byte order and an
  // order that ignores case both put Tarjous_a.docx before tarjous_b.docx.
  const std::vector<std::string> order = {"run_manifest.json", "state.json",     "events.jsonl",  "result.json",
                                          "review.json",       "Tarjous_a.docx", "tarjous_b.docx"};
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["run_id"], id);
  EXPECT_EQ(body["included_files"], Json(order));
  const std::string export_path = body["export_path"].get<std::string>();
  const fs::path bundle(export_path);
  // The bundle lies in the run directory itself, so erasing the run takes it along, and a later
  // export has to leave it out.
  EXPECT_EQ(bundle.parent_path(), dir);
  const std::string name = bundle.filename().string();
  // dsar_export_<run id>_YYYYMMDD_HHMMSS.zip
  ASSERT_EQ(name.size(), std::string("dsar_export_" + id + "_20260101_101010.zip").size()) << name;
  // Length, prefix and suffix pin the name without knowing the clock: 12 characters for
  // "dsar_export_", 26 for the id, 1 underscore, 15 for the time and 4 for ".zip" make 58.
  EXPECT_EQ(name.rfind("dsar_export_" + id + "_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".zip");

  std::vector<ZipEntry> entries = read_zip(bundle);
  ASSERT_EQ(entries.size(), order.size());
  // Comparing by index checks the order inside the archive, separately from the included_files
  // list in the answer.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(entries[i].name, order[i]);
    EXPECT_TRUE(entries[i].deflated) << entries[i].name;
    // Finds the content by name, since `files` and `order` are sorted differently.
    for (const auto& [file, content] : files) {
      if (file == order[i]) {
        EXPECT_EQ(entries[i].data, content) << file;
      }
    }
  }

  std::vector<std::string> lines = audit_lines(data());
  // An ASSERT, because lines[0] is read below; an empty log must end the test here.
  ASSERT_EQ(lines.size(), 1u);
  Json event = parse_json_or_null(lines[0]);
  EXPECT_EQ(event["action"], "dsar_export");
  EXPECT_NE(event["at"].get<std::string>().find("+00:00"), std::string::npos);
  EXPECT_EQ(event["data"], (Json{{"run_id", id}, {"included_files", order}, {"export_path", export_path}}));
  // Looks at the raw text, which shows that "at" is written first and with a space after the
  // colon.
  EXPECT_EQ(lines[0].rfind("{\"at\": ", 0), 0u) << lines[0];
}

TEST_F(PrivacyTest, DsarExportListsOnlyFilesThatExist) {
  struct Case {
    const char* label;
    std::vector<std::string> present;
    std::vector<std::string> included;
  } cases[] = {
      {"synchronous run without state", {"run_manifest.json", "x.docx"}, {"run_manifest.json", "x.docx"}},
      {"queued run",
       {"events.jsonl", "state.json", "run_manifest.json"},
       {"run_manifest.json", "state.json", "events.jsonl"}},
      {"only uploads", {}, {}},
  };
  // Runs are not cleared between the cases, so each case gets its own id, ending in 000001, 000002
  // and 000003.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = "run_20260202_020202_00000" + std::to_string(++n);
    const fs::path dir = runs() / id;
    // The upload makes the run directory exist even when `present` is empty. Without it the case
    // "only uploads" would have no run to export and could not expect 200.
    testing::write_file(dir / "inputs" / "a.txt", "upload");
    for (const std::string& file : c.present) testing::write_file(dir / file, "x");
    Json body = post(port(), "/integration/privacy/dsar/export", "{\"run_id\": \"" + id + "\"}", 200);
    EXPECT_EQ(body["included_files"], Json(c.included));
    // Even an empty bundle is a readable archive.
    const fs::path bundle(body["export_path"].get<std::string>());
    ASSERT_TRUE(fs::is_regular_file(bundle));
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks. By default libzip's zip_close keeps
    // no file for an archive without entries, so for "only uploads" an existing, readable bundle
    // is not a matter of course.
    zip_t* archive = zip_open(bundle.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << "zip error " << error;
    EXPECT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(c.included.size()));
    zip_close(archive);
  }
}

TEST_F(PrivacyTest, InvalidRunIdsNeverReachTheFileSystem) {
  // A directory beside the runs directory that a traversal would reach.
  const fs::path outside = data() / "outputs" / "run_1";
  // With the runs in outputs/runs, "../run_1" would resolve to this directory. The state.json
  // makes it look like a run, and finding it after the loop shows that no erasure got there.
  testing::write_file(outside / "state.json", "{}");
  testing::write_file(data() / "run_2" / "state.json", "{}");
  struct Case {
    const char* label;
    // Sent as it stands. In "two lines" the service receives the JSON escape \n, a line break in
    // the middle of the id, where trimming the ends cannot remove it.
    std::string body;
  } cases[] = {
      {"no body", ""},
      {"not JSON", "run_id=run_1"},
      {"a list", "[\"run_1\"]"},
      {"no run id", "{}"},
      {"empty", "{\"run_id\": \"\"}"},
      {"parent", "{\"run_id\": \"../run_1\"}"},
      {"nested parent", "{\"run_id\": \"run_1/../../run_2\"}"},
      {"absolute", "{\"run_id\": \"/etc\"}"},
      {"letters", "{\"run_id\": \"run_12a\"}"},
      {"upper case", "{\"run_id\": \"RUN_1\"}"},
      {"two lines", "{\"run_id\": \"run_1\\nrun_2\"}"},
      {"a number", "{\"run_id\": 5}"},
      {"encoded slash", "{\"run_id\": \"run_1%2F..\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Export and erasure must refuse the same ids with the same answer, so each body goes to both.
    for (const char* path : {"/integration/privacy/dsar/export", "/integration/privacy/dsar/erase"}) {
      Json body = post(port(), path, c.body, 400);
      EXPECT_EQ(dump_line(body), R"({"ok": false, "error": "invalid_run_id"})") << path;
    }
  }
  EXPECT_TRUE(fs::exists(outside / "state.json"));
  EXPECT_TRUE(fs::exists(data() / "run_2" / "state.json"));
  // A refused id leaves no audit line; 13 bodies on two paths make 26 requests and the log stays
  // empty.
  EXPECT_TRUE(audit_lines(data()).empty());
  std::error_code ec;
  // These directories lie outside the runs directory, so SetUp does not clear them and the test
  // has to remove them itself.
  fs::remove_all(outside, ec);
  fs::remove_all(data() / "run_2", ec);
}

// A missing run is an error for the export (404), but a normal outcome for the erasure (200 with
// "erased": false), so an erasure can be repeated. Neither is audited.
TEST_F(PrivacyTest, MissingRunsAnswerNotFoundOrNotErased) {
  Json body = post(port(), "/integration/privacy/dsar/export", R"({"run_id": "run_19990101_000000"})", 404);
  EXPECT_EQ(dump_line(body), R"({"ok": false, "error": "run_not_found"})");
  // The id is sent with a space on both sides and comes back trimmed.
  body = post(port(), "/integration/privacy/dsar/erase", R"({"run_id": " run_19990101_000000 "})", 200);
  EXPECT_EQ(dump_line(body), R"({"ok": true, "run_id": "run_19990101_000000", "erased": false})");
  EXPECT_TRUE(audit_lines(data()).empty());
}

TEST_F(PrivacyTest, EraseRemovesTheWholeRunAndKeepsEverythingElse) {
  const std::string id = "run_20260303_030303_000003";
  const fs::path dir = make_run(runs(), id, days_ago(1));
  testing::write_file(dir / "offer.docx", "export");
  testing::write_file(dir / "dsar_export_x.zip", "bundle");
  const fs::path other = make_run(runs(), "run_20260303_030303_000004", days_ago(1));
  // Puts a real bundle into the run and a first line into the audit log, so the erasure has to
  // remove the one and keep the other.
  post(port(), "/integration/privacy/dsar/export", "{\"run_id\": \"" + id + "\"}", 200);

  // Padded id, trimmed like everywhere else.
  Json body = post(port(), "/integration/privacy/dsar/erase", "{\"run_id\": \"\\t" + id + "\\n\"}", 200);
  EXPECT_EQ(dump_line(body), "{\"ok\": true, \"run_id\": \"" + id + "\", \"erased\": true}");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(other / "state.json"));
  EXPECT_TRUE(fs::is_directory(data() / "audit"));

  // Asks the run endpoint too: the service must not go on answering for a run whose directory is
  // gone.
  RawResponse status = http_request(port(), "GET", "/v2/runs/" + id);
  EXPECT_EQ(status.status, 404);

  // A second erase finds nothing and adds no audit line.
  body = post(port(), "/integration/privacy/dsar/erase", "{\"run_id\": \"" + id + "\"}", 200);
  EXPECT_EQ(body["erased"], false);
  std::vector<std::string> lines = audit_lines(data());
  ASSERT_EQ(lines.size(), 2u);  // the export before, then the erasure
  EXPECT_EQ(parse_json_or_null(lines[0])["action"], "dsar_export");
  Json erase = parse_json_or_null(lines[1]);
  EXPECT_EQ(erase["action"], "dsar_erase");
  EXPECT_EQ(dump_line(erase["data"]), "{\"run_id\": \"" + id + "\", \"erased\": true}");
}

TEST_F(PrivacyTest, RetentionStatusReadsCreationTimesFromStateManifestOrDirectory) {
  // No runs: nothing known.
  Json body = get(port(), "/integration/privacy/retention/status");
  EXPECT_EQ(dump_line(body),
            R"({"ok": true, "mode": "manual_delete", "retention_days": null, "run_count": 0, "oldest_run_at": null, )"
            R"("newest_run_at": null, "delete_ui_supported": true, "retention_job_supported": true})");

  // With a fraction of a second, to show that such a time is read along with the plain ones.
  make_run(runs(), "run_1", "2024-05-01T10:00:00.250000+00:00");
  // Synchronous run: no state, the manifest's time with a "Z".
  testing::write_file(runs() / "run_2" / "run_manifest.json", R"({"created_at": "2023-01-02T03:04:05Z"})");
  // Hand-edited time without an offset: read, not fatal.
  make_run(runs(), "run_3", "2022-12-31T23:00:00");
  // Unparseable state time falls back to the manifest; a time with another offset is normalised.
  make_run(runs(), "run_4", "gestern");
  // 12:00 at +03:00 is 09:00 UTC, the value expected as newest further down. If this fallback
  // failed, run_4 would take the time of its directory, which is now.
  testing::write_file(runs() / "run_4" / "run_manifest.json", R"({"created_at": "2025-06-01T12:00:00+03:00"})");
  // Neither file: the directory's own time (now).
  fs::create_directories(runs() / "run_5");
  // Not runs.
  fs::create_directories(runs() / "other");
  // Carries the run_ prefix but is a file, so a count by name alone would give 6 instead of 5.
  testing::write_file(runs() / "run_file", "not a directory");

  body = get(port(), "/integration/privacy/retention/status");
  EXPECT_EQ(body["run_count"], 5);
  // run_3 is the oldest; its time without an offset is taken as UTC.
  EXPECT_EQ(body["oldest_run_at"], "2022-12-31T23:00:00+00:00");
  const std::string newest = body["newest_run_at"].get<std::string>();
  // run_5 is the newest through its directory time, which is known only roughly, so just the ten
  // characters of the date are compared.
  EXPECT_EQ(newest.substr(0, 10), days_ago(0).substr(0, 10)) << newest;

  // Without run_5 and run_3 the extremes must come from the manifests: run_2 with its "Z" is now
  // the oldest and run_4 with its converted offset the newest.
  fs::remove_all(runs() / "run_5");
  fs::remove_all(runs() / "run_3");
  body = get(port(), "/integration/privacy/retention/status");
  EXPECT_EQ(body["run_count"], 3);
  EXPECT_EQ(body["oldest_run_at"], "2023-01-02T03:04:05+00:00");
  EXPECT_EQ(body["newest_run_at"], "2025-06-01T09:00:00+00:00");
}

// The run dates from 2000, so it would be a candidate under any ordinary period. Zero, a negative
// number, text and `true` must all count as no period; `true` must not be read as 1 day.
TEST_F(PrivacyTest, RetentionWithoutAnyPeriodExaminesNothing) {
  make_run(runs(), "run_20000101_000000", "2000-01-01T00:00:00+00:00");
  struct Case {
    const char* body;
    // What the answer must report: a dry run unless the body says false, also for an empty body.
    bool dry_run;
  } cases[] = {{"", true},
               {"{}", true},
               {R"({"dry_run": false})", false},
               {R"({"dry_run": false, "retention_days": 0})", false},
               {R"({"dry_run": false, "retention_days": -5})", false},
               {R"({"dry_run": false, "retention_days": "abc"})", false},
               {R"({"dry_run": false, "retention_days": true})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Json body = post(port(), "/integration/jobs/retention/run", c.body, 200);
    // Without a period the answer has no candidate_runs and no errors, unlike the days_based
    // answer in the next test.
    EXPECT_EQ(dump_line(body),
              std::string(R"({"ok": true, "mode": "manual_delete", "retention_days": null, "dry_run": )") +
                  (c.dry_run ? "true" : "false") +
                  R"(, "candidate_count": 0, "deleted_count": 0, "deleted_runs": []})");
  }
  EXPECT_TRUE(fs::exists(runs() / "run_20000101_000000" / "state.json"));
  std::vector<std::string> lines = audit_lines(data());
  // A job that examines nothing is still audited, so the seven requests leave seven lines. The
  // first belongs to the empty body.
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(dump_line(parse_json_or_null(lines[0])["data"]),
            R"({"retention_days": null, "dry_run": true, "candidate_count": 0, "deleted_count": 0})");
}

TEST_F(PrivacyTest, RetentionRunListsAndRemovesOnlyRunsOlderThanThePeriod) {
  struct Case {
    const char* label;
    std::string body;
    bool dry_run;
    // The period as a number in the answer, after conversion: both "30" and 30.9 must come back as
    // 30.
    long long days;
  } cases[] = {
      {"dry run by default", R"({"retention_days": 30})", true, 30},
      {"explicit dry run, days as text", R"({"dry_run": true, "retention_days": "30"})", true, 30},
      {"fraction truncated, dry run as a number", R"({"dry_run": 1, "retention_days": 30.9})", true, 30},
      {"removal", R"({"dry_run": false, "retention_days": 30})", false, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp runs once for the whole test, so each case clears what the one before left behind.
    for (const auto& entry : fs::directory_iterator(runs())) fs::remove_all(entry.path());
    make_run(runs(), "run_old_state", days_ago(40));
    // 31 days here and 29 for run_new leave a day on either side of the 30-day limit, so the time
    // the test takes does not change the result.
    make_run(runs(), "run_old_naive", naive_days_ago(31));
    testing::write_file(runs() / "run_old_manifest" / "run_manifest.json",
                        "{\"created_at\": \"" + days_ago(365) + "\"}");
    make_run(runs(), "run_new", days_ago(29));
    // An unparseable stored time falls back to the directory's time, which is now.
    make_run(runs(), "run_unreadable_time", "not a time");
    make_run(runs(), "run_today", days_ago(0));

    Json body = post(port(), "/integration/jobs/retention/run", c.body, 200);
    // Sorted by name, while the runs were created in the order state, naive, manifest.
    const std::vector<std::string> candidates = {"run_old_manifest", "run_old_naive", "run_old_state"};
    const std::vector<std::string> deleted = c.dry_run ? std::vector<std::string>{} : candidates;
    Json expected = Json{{"ok", true},
                         {"mode", "days_based"},
                         {"retention_days", c.days},
                         {"dry_run", c.dry_run},
                         {"candidate_count", 3},
                         {"deleted_count", deleted.size()},
                         {"candidate_runs", candidates},
                         {"deleted_runs", deleted},
                         {"errors", Json::array()}};
    EXPECT_EQ(dump_line(body), dump_line(expected));
    // One check for both modes: a candidate must still exist after a dry run and be gone after a
    // removal.
    for (const std::string& run : candidates) EXPECT_EQ(fs::exists(runs() / run), c.dry_run) << run;
    for (const char* run : {"run_new", "run_unreadable_time", "run_today"})
      EXPECT_TRUE(fs::exists(runs() / run)) << run;
  }
}

// Each thread exports and erases its own runs and starts a retention job in between, so that many
// requests append to the one audit log at the same time.
TEST_F(PrivacyTest, AuditLinesStayWholeUnderConcurrentRequests) {
  constexpr int THREADS = 12;
  constexpr int ROUNDS = 4;
  for (int t = 0; t < THREADS; ++t) {
    for (int r = 0; r < ROUNDS; ++r) {
      // Thread and round are both part of the id, so no two threads work on the same run and each
      // export and erasure must succeed.
      const std::string id = "run_20260404_" + std::to_string(t) + "_" + std::to_string(r);
      make_run(runs(), id, days_ago(1));
      testing::write_file(runs() / id / "offer.docx", std::string(5000, 'x'));
    }
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // `t` is copied because the loop changes it while the threads run; `failures` is shared and
    // therefore atomic.
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < ROUNDS; ++r) {
        const std::string body = "{\"run_id\": \"run_20260404_" + std::to_string(t) + "_" + std::to_string(r) + "\"}";
        if (http_request(port(), "POST", "/integration/privacy/dsar/export", body).status != 200) ++failures;
        if (http_request(port(), "POST", "/integration/privacy/dsar/erase", body).status != 200) ++failures;
        // No dry_run in the body, so the job deletes nothing. The runs are also one day old
        // against a period of 7, so it cannot disturb the other threads.
        if (http_request(port(), "POST", "/integration/jobs/retention/run", "{\"retention_days\": 7}").status != 200) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<std::string> lines = audit_lines(data());
  // 12 threads with 4 rounds of 3 requests make 144 lines. Two entries run together on one line
  // would lower the count, and a torn entry would fail to parse below.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * ROUNDS * 3));
  std::map<std::string, int> actions;
  for (const std::string& line : lines) {
    Json event = parse_json_or_null(line);
    ASSERT_TRUE(event.is_object()) << line;
    ASSERT_TRUE(event["at"].is_string()) << line;
    ASSERT_TRUE(event["data"].is_object()) << line;
    ++actions[event["action"].get<std::string>()];
  }
  EXPECT_EQ(actions["dsar_export"], THREADS * ROUNDS);
  EXPECT_EQ(actions["dsar_erase"], THREADS * ROUNDS);
  EXPECT_EQ(actions["retention_run"], THREADS * ROUNDS);
  // Every run was erased together with the bundle its export had written into it.
  EXPECT_TRUE(fs::is_empty(runs()));
}

// The period comes from the environment of the process, so each value needs a service of its own
// instead of the shared one.
TEST(PrivacyRetentionSetting, ConfiguredPeriodOrManualDelete) {
  struct Case {
    std::string value;
    // null stands for no usable period. "2.5" is refused here, whereas a request body with 30.9 is
    // truncated to 30; " 7 " is accepted with its spaces.
    Json days;
  } cases[] = {{"0", nullptr}, {"-3", nullptr},  {"abc", nullptr}, {"", nullptr},
               {" ", nullptr}, {"2.5", nullptr}, {"30", 30},       {" 7 ", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TQ_RORIZ_RETENTION_DAYS=\"" + c.value + "\"");
    ServiceProcess service({{"TQ_RORIZ_RETENTION_DAYS", c.value}});
    const char* mode = c.days.is_null() ? "manual_delete" : "days_based";
    make_run(service.runs_dir(), "run_1", days_ago(10));
    make_run(service.runs_dir(), "run_2", days_ago(3));

    Json metadata = get(service.port(), "/integration/privacy/metadata");
    EXPECT_EQ(metadata["retention"]["mode"], mode);
    EXPECT_EQ(metadata["retention"]["retention_days"], c.days);
    Json status = get(service.port(), "/integration/privacy/retention/status");
    EXPECT_EQ(status["mode"], mode);
    EXPECT_EQ(status["retention_days"], c.days);

    // Body {}: a dry run with the configured period.
    Json run = post(service.port(), "/integration/jobs/retention/run", "{}", 200);
    EXPECT_EQ(run["mode"], mode);
    EXPECT_EQ(run["retention_days"], c.days);
    EXPECT_EQ(run["dry_run"], true);
    // With 7 days only run_1, ten days old, is due; run_2 is three days old.
    if (c.days == Json(7)) {
      EXPECT_EQ(run["candidate_runs"], Json::array({"run_1"}));
    }
    EXPECT_TRUE(fs::exists(service.runs_dir() / "run_1"));
  }
}

// Makes `dir` impossible to remove: the immutable flag on a file inside it
// (permissions do not stop root), else a read-only subfolder. Undone by `unlock`.
class RemovalLock {
 public:
  // Needs a directory laid out by make_run, with inputs/rfp.txt in it. The lock may fail, so
  // callers must ask locked() before they count on it.
  explicit RemovalLock(const fs::path& dir) : file_(dir / "inputs" / "rfp.txt"), folder_(dir / "inputs") {
    if (::geteuid() == 0) {
      // Fails where the file system has no such flag or the process may not set it, for instance
      // in a container; locked() then stays false.
      immutable_ = set_immutable(true);
      locked_ = immutable_;
    } else {
      // Without write permission on the folder its entries cannot be deleted, so the run directory
      // above it never becomes empty. Read and execute stay, so the folder can still be listed.
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      locked_ = true;
    }
  }
  // Also covers the early return of a failed ASSERT; otherwise the directory would stay
  // unremovable for whatever cleans up later.
  ~RemovalLock() { unlock(); }
  bool locked() const { return locked_; }
  // May be called more than once: the first call clears locked_, and the destructor then does
  // nothing.
  void unlock() {
    if (!locked_) return;
    if (immutable_) {
      set_immutable(false);
    } else {
      fs::permissions(folder_, fs::perms::owner_all);
    }
    locked_ = false;
  }

 private:
  bool set_immutable(bool on) {
    // Read-only access is enough for these ioctls, and it is needed for the way back, since an
    // immutable file cannot be opened for writing.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // FS_IOC_SETFLAGS replaces the whole set of flags, so the current ones are read first and only
    // the immutable bit is changed.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  fs::path file_;
  fs::path folder_;
  // Remembers which kind of lock was set, so that unlock() undoes the same one.
  bool immutable_ = false;
  bool locked_ = false;
};

TEST_F(PrivacyTest, FailedRemovalsAreReportedAndTheRestGoesOn) {
  // The locked run has the lower id, so in name order the failure comes first and the job has to
  // carry on past it.
  const fs::path locked = make_run(runs(), "run_20010101_000001", "2001-01-01T00:00:00+00:00");
  make_run(runs(), "run_20010101_000002", "2001-01-01T00:00:00+00:00");
  RemovalLock lock(locked);
  if (!lock.locked()) GTEST_SKIP() << "no way to make a directory unremovable here";

  // One failure makes the whole answer a 500, although the other run was removed; the body still
  // tells what was done.
  Json body = post(port(), "/integration/jobs/retention/run", R"({"dry_run": false, "retention_days": 1})", 500);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["candidate_count"], 2);
  EXPECT_EQ(body["deleted_runs"], Json::array({"run_20010101_000002"}));
  ASSERT_EQ(body["errors"].size(), 1u);
  EXPECT_EQ(body["errors"][0]["run_id"], "run_20010101_000001");
  // The wording of the error is left open; it only has to be there.
  EXPECT_FALSE(body["errors"][0]["error"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(runs() / "run_20010101_000002"));

  Json erase = post(port(), "/integration/privacy/dsar/erase", R"({"run_id": "run_20010101_000001"})", 500);
  EXPECT_EQ(erase["ok"], false);
  EXPECT_FALSE(erase["error"].get<std::string>().empty());

  // The one removal as it was made, then the job's summary; the failed erasure is not audited.
  std::vector<std::string> lines = audit_lines(data());
  // Three attempts but two lines: the failed removal appears only as the gap between
  // candidate_count 2 and deleted_count 1 in the summary.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_json_or_null(lines[0])["action"], "retention_delete");
  EXPECT_EQ(dump_line(parse_json_or_null(lines[0])["data"]),
            R"({"run_id": "run_20010101_000002", "retention_days": 1})");
  EXPECT_EQ(dump_line(parse_json_or_null(lines[1])["data"]),
            R"({"retention_days": 1, "dry_run": false, "candidate_count": 2, "deleted_count": 1})");
  // The run that could not be removed keeps its name and what is left of it.
  EXPECT_TRUE(fs::is_directory(locked));
  // The next SetUp clears the runs directory, which works only once the lock is off.
  lock.unlock();
}

}  // namespace
}  // namespace tq
