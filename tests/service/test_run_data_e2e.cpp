// One owner of a run's data at a time, end to end: erasure racing an export,
// parallel exports of one run, recovery at start of what a crash left, the
// process killed in the middle of creation, retention, export and DSAR export,
// and audit records that a full disk refuses.
#include "test_draft_export_e2e_fixture.hpp"
#include "test_faults_support.hpp"

#include "export/export_files.hpp"
#include "service/run_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <ctime>
#include <random>
#include <set>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using draft_export_test::approved_payload;
using draft_export_test::post_json;
using testing::days_ago;
using testing::FakeModelProcess;
using testing::http_request;
using testing::RawResponse;
using testing::ServiceProcess;

// Runs the real service as a child process on a temporary data directory and checks that a run's
// files, the HTTP answers and the audit log agree after races, kills and refused writes. Helpers
// lay out finished runs on disk, read the audit log back and look inside exported archives. The
// tests then act over HTTP, often from several threads, and inspect the directories directly.
// Those about recovery start a second service on the same data directory, so what one process left
// behind is the input of the next.
std::string six_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", n);
  return buf;
}

// A finished run as the worker leaves it: state, events, manifest and an upload.
fs::path make_finished_run(const fs::path& runs, const std::string& id, const std::string& created_at) {
  const fs::path dir = runs / id;
  testing::write_file(dir / "inputs" / "rfp.txt", "tarjouspyyntö ja henkilötietoja");
  // The state is a finished one, so recovery at start has no reason to mark the run as
  // interrupted.
  testing::write_file(dir / "state.json", dump_pretty(Json{{"run_id", id},
                                                           {"status", "completed"},
                                                           {"stage", "completed"},
                                                           {"progress", 100},
                                                           {"created_at", created_at}}));
  testing::write_file(dir / "events.jsonl", "{\"at\": \"" + created_at + "\", \"event\": \"created\"}\n");
  testing::write_file(dir / "run_manifest.json",
                      dump_pretty(Json{{"run_id", id}, {"created_at", created_at}, {"instruction", "Tee tarjous"}}));
  return dir;
}

// The log holds one JSON value per line. A line that does not parse stays in the array as null, so
// readers must check the type of each event before using it.
Json audit_events(const fs::path& data) {
  Json events = Json::array();
  std::istringstream lines(testing::read_file(data / "audit" / "privacy-audit.jsonl"));
  for (std::string line; std::getline(lines, line);) events.push_back(parse_json_or_null(line));
  return events;
}

// Run names the audit log records as removed, by any action.
std::set<std::string> audited_removals(const fs::path& data) {
  std::set<std::string> names;
  for (const Json& event : audit_events(data)) {
    if (!event.is_object() || !event.contains("data")) continue;
    const std::string action = event.value("action", "");
    // Other actions, such as dsar_export, name runs that still exist and must not count as
    // removals. As the result is a set, a run recorded twice counts once.
    if (action == "retention_delete" || action == "dsar_erase" || action == "delete_run_data" ||
        action == "removal_completed") {
      names.insert(event["data"].value("run_id", ""));
    }
  }
  return names;
}

// Failures come back as marker texts instead of exceptions, so a caller searching the content
// simply finds no match and its own expectation fails.
std::string zip_entry(const fs::path& path, const char* name) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return "<not a zip>";
  std::string data = "<missing>";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name, 0, &st) == 0) {
    // The buffer takes the uncompressed size from zip_stat, so one zip_fread can fetch the whole
    // entry.
    data.assign(st.size, '\0');
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (file) {
      zip_fread(file, data.data(), st.size);
      zip_fclose(file);
    }
  }
  // zip_discard closes the archive without writing anything back to the file under test.
  zip_discard(archive);
  return data;
}

bool opens_as_zip(const fs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening. A file cut short fails
  // as well, because a zip keeps its directory at the end.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) return false;
  zip_discard(archive);
  return true;
}

std::string export_body(const Json& payload) { return dump_line(Json{{"approved_payload", payload}}); }

TEST(RunOwnership, EraseDuringAnExportNeverBringsTheRunBack) {
  ServiceProcess service;
  int exported_first = 0;
  // The erasure starts round * 6 ms after the export thread, so the twelve rounds spread it from 0
  // to 66 ms and let it meet the export at different points.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "run_20250101_120000_" + six_digits(round);
    const fs::path dir = make_finished_run(service.runs_dir(), id, days_ago(1));
    RawResponse exported;
    std::thread exporter([&] {
      // The thread writes this variable without a lock, so the main thread may read it only after
      // join.
      exported = post_json(service.port(), "/v2/runs/" + id + "/export-docx", export_body(approved_payload()));
    });
    // From before the export starts to after it has written its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 6));
    RawResponse erased = post_json(service.port(), "/integration/privacy/dsar/erase", dump_line(Json{{"run_id", id}}));
    exporter.join();
    EXPECT_EQ(erased.status, 200) << erased.body;
    // The erasure must succeed whichever request wins; only the export's answer may differ.
    EXPECT_EQ(parse_json_or_null(erased.body)["erased"], true);
    // The export either finished before the erasure took the run or found it gone.
    ASSERT_TRUE(exported.status == 200 || exported.status == 404) << exported.status << " " << exported.body;
    if (exported.status == 200) ++exported_first;
    if (exported.status == 404) {
      EXPECT_EQ(parse_json_or_null(exported.body)["error"], "run_not_found");
    }
    // The pause gives a late writer time to recreate the directory, which a check made at once
    // could miss.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(dir)) << "the erased run came back";
    EXPECT_EQ(http_request(service.port(), "GET", "/v2/runs/" + id).status, 404);
  }
  // Every entry counts as a failure here, so a half-removed directory under another name is caught
  // too.
  for (const auto& entry : fs::directory_iterator(service.runs_dir())) {
    ADD_FAILURE() << "left in the runs directory: " << entry.path().filename();
  }
  // Twelve different names mean that each round's erasure reached the audit log.
  EXPECT_EQ(audited_removals(service.data_dir()).size(), 12u);
  // How often the export won depends on timing, so the number is recorded for the reader and not
  // asserted.
  RecordProperty("exports_finished_before_the_erasure", exported_first);
}

TEST(RunOwnership, ParallelExportsOfOneRunEachWriteTheirOwnFile) {
  ServiceProcess service;
  const std::string id = "run_20250101_120000_000100";
  const fs::path dir = make_finished_run(service.runs_dir(), id, days_ago(1));
  constexpr int EXPORTS = 8;
  // All the slots exist before the threads start. Each thread assigns only its own element, so the
  // vector never reallocates and needs no lock.
  std::vector<RawResponse> answers(EXPORTS);
  std::vector<std::thread> threads;
  for (int i = 0; i < EXPORTS; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // What is captured by reference outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      Json payload = approved_payload();
      // This sentence marks the payload. The space after the number belongs to the search text
      // further down, so that 1 would not match inside 10 if EXPORTS were raised.
      payload["sections"][0]["paragraphs"].push_back("Tarkiste numero " + std::to_string(i) + " tälle viennille.");
      answers[i] = post_json(service.port(), "/v2/runs/" + id + "/export-docx", export_body(payload));
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> paths;
  for (int i = 0; i < EXPORTS; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(answers[i].status, 200) << answers[i].body;
    const Json answer = parse_json_or_null(answers[i].body);
    const std::string path = answer["docx_path"];
    paths.insert(path);
    EXPECT_EQ(fs::path(path).filename().string(), answer["default_file_name"]);
    // The file named in the answer holds this request's payload and no other's.
    const std::string xml = zip_entry(path, "word/document.xml");
    // Every file is searched for all eight markers. Finding its own shows that the payload
    // arrived, and not finding the other seven shows that no two exports shared a file.
    for (int j = 0; j < EXPORTS; ++j) {
      const bool holds = xml.find("Tarkiste numero " + std::to_string(j) + " ") != std::string::npos;
      EXPECT_EQ(holds, i == j) << path << " and payload " << j;
    }
  }
  // Eight different paths: no two requests were answered with the same file, although they ran at
  // the same time for the same run.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(EXPORTS));
  // The manifest records one of them; nothing temporary is left.
  const std::string recorded = read_json_file(dir / "run_manifest.json")["export"]["docx_path"];
  // Which export the manifest names depends on the order of the writes, so any of the answered
  // paths will do, but it must be one of them.
  EXPECT_EQ(paths.count(recorded), 1u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(is_export_temporary(entry.path().filename().string())) << entry.path();
  }
}

void set_mtime(const fs::path& path, std::time_t seconds) {
  // Both the access and the modification time are set, to whole seconds.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(StartupRecovery, RunsWithoutReadableStateAreInterruptedAndTemporariesGo) {
  const fs::path data = testing::make_temp_dir("tq-roriz-startup-");
  const fs::path runs = data / "outputs" / "runs";
  constexpr std::time_t DIR_TIME = 1735732800;  // 2025-01-01T12:00:00Z
  struct Stateless {
    const char* name;
    std::string id;
    // Each pair is a path relative to the run directory and the content to write there.
    std::vector<std::pair<std::string, std::string>> files;
  } stateless[] = {
      {"killed after the uploads, mid state write",
       "run_20250101_140000_000001",
       {{"inputs/rfp.txt", "tarjouspyyntö"}, {"state.json.tmp", "{\"run_id\": \"run_2025"}}},
      {"killed after the uploads", "run_20250101_140000_000002", {{"inputs/rfp.txt", "tarjouspyyntö"}}},
      {"state cut short",
       "run_20250101_140000_000003",
       {{"inputs/rfp.txt", "tarjouspyyntö"}, {"state.json", "{\"status\": \"runn"}}},
  };
  for (const Stateless& s : stateless) {
    for (const auto& [file, text] : s.files) testing::write_file(runs / s.id / file, text);
    // The time is set after the files are written, since adding entries to the directory would
    // move its modification time to now.
    set_mtime(runs / s.id, DIR_TIME);
  }
  // A synchronous draft has no state by design and stays as it is.
  const fs::path synchronous = runs / "run_20250101_140000";
  // What sets this run apart on disk is a manifest without a state, and a name without the
  // six-digit ending; the runs above have neither a manifest nor a readable state.
  testing::write_file(synchronous / "inputs" / "rfp.txt", "tarjouspyyntö");
  testing::write_file(synchronous / "run_manifest.json", R"({"run_id": "run_20250101_140000"})");
  // A finished run with what killed writers leave behind.
  const fs::path finished = make_finished_run(runs, "run_20250101_140000_000004", days_ago(3));
  // Some names go on after .tmp or .zip with a dot and six more characters, so cleanup cannot go
  // by the last extension alone.
  const std::vector<std::string> stale = {
      "state.json.tmp",
      "run_manifest.json.tmp",
      "cover_page.png.tmp",
      "tq-roriz_offer_20250101_140000.tmp-77-1",
      "tq-roriz_offer_20250101_140000.tmp-77-1.tmp.docx",
      "tq-roriz_offer_20250101_140000.tmp-77-1.tmp.docx.Xy12Zq",
      "dsar_export_run_20250101_140000_000004_20250101_140000.tmp-77-2.Ab34Cd",
      "dsar_export_run_20250101_140000_000004_20250101_140000.zip.Ab34Cd",
  };
  for (const std::string& name : stale) testing::write_file(finished / name, "kesken");
  // Finished exports stay, with or without a number at the end. So does an upload that happens to
  // be called liite.tmp: it belongs to the user's inputs and is no leftover of a writer.
  const std::vector<std::string> kept = {"tq-roriz_offer_20250101_140000.docx", "tq-roriz_offer_20250101_140000_1.docx",
                                         "inputs/liite.tmp"};
  for (const std::string& name : kept) testing::write_file(finished / name, "valmis");
  // Kept for a comparison byte by byte, which shows that recovery does not rewrite the state of a
  // finished run.
  const std::string finished_state = testing::read_file(finished / "state.json");
  // Killed between making the run directory and its inputs: nothing in it.
  const fs::path empty = runs / "run_20250101_140000_000005";
  fs::create_directories(empty);
  // A removal cut short between the rename and the end.
  const fs::path leftover = runs / ".removing-run_20240101_000000_000009";
  // The part of the directory's name after .removing- is the run id, and that is the id the audit
  // log is expected to show once the removal is finished.
  testing::write_file(leftover / "inputs" / "rfp.txt", "henkilötietoja");

  {
    // The checks follow the constructor with no wait between, so recovery has to be done by the
    // time the service counts as started. The block ends the service's life before the data
    // directory is removed.
    ServiceProcess service({}, data);
    for (const Stateless& s : stateless) {
      SCOPED_TRACE(s.name);
      const Json state = read_json_file(runs / s.id / "state.json");
      ASSERT_TRUE(state.is_object());
      EXPECT_EQ(state["run_id"], s.id);
      EXPECT_EQ(state["status"], "failed");
      EXPECT_EQ(state["progress"], 0);
      // This is DIR_TIME written out, so the recovered state carries the run's old time and not
      // the moment of recovery.
      EXPECT_EQ(state["created_at"], "2025-01-01T12:00:00+00:00");
      EXPECT_EQ(state["error"]["error_code"], "RUN_INTERRUPTED");
      EXPECT_EQ(state["error"]["error_stage"], "generation");
      EXPECT_FALSE(fs::exists(runs / s.id / "state.json.tmp"));
      // Exactly one event is expected: recovery adds its own entry once and invents no earlier
      // history for the run.
      EXPECT_EQ(testing::run_event_names(runs / s.id), std::vector<std::string>{"recovered_as_failed"});
      // The same facts are read over HTTP, which shows that the service serves the recovered state
      // and has not only written it to disk.
      const Json served = testing::run_status(service.port(), s.id);
      EXPECT_EQ(served["status"], "failed");
      EXPECT_EQ(served["created_at"], "2025-01-01T12:00:00+00:00");
    }
    EXPECT_FALSE(fs::exists(synchronous / "state.json"));
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(finished / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(finished / name)) << name;
    EXPECT_EQ(testing::read_file(finished / "state.json"), finished_state);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(empty)) << "an empty run directory is no run to serve";
    // Only the removal that was cut short is recorded. The empty directory disappears without an
    // entry, as it held no run.
    EXPECT_EQ(audited_removals(data), std::set<std::string>{"run_20240101_000000_000009"});
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

// The process killed at random moments while runs are created, old runs removed by
// retention and a run exported and bundled; after a restart every run directory is
// a complete run or one recovered as interrupted, no temporary is left, and every
// run that went is named in the audit log.
TEST(ProcessKills, NothingHalfDoneSurvivesAKillAndARestart) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  // The slow model keeps new runs in progress for longer, so more of the kills can fall in the
  // middle of one.
  fake.control({{"scenario", "slow"}, {"delay_ms", 100}});
  const std::map<std::string, std::string> env = {{"TQ_RORIZ_OPENAI_BASE_URL", fake.url()}};
  const fs::path data = testing::make_temp_dir("tq-roriz-kill-consistency-");
  const fs::path runs = data / "outputs" / "runs";
  // This run is one day old, so a retention of 30 days leaves it alone, while the runs that are
  // 400 days old are due. It must therefore survive every round.
  const std::string target = "run_20250101_120000_900000";
  make_finished_run(runs, target, days_ago(1));

  const unsigned seed = std::random_device{}();
  // The seed is shown with any failure. It fixes the delays before the kills, though not how the
  // processes and threads interleave.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<std::string> old_runs;
  constexpr int ROUNDS = 6;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int i = 0; i < 30; ++i) {
      // substr(4) keeps the last two digits of the round, so round 3 and i 7 give
      // run_20200101_000003_000007. Six rounds of 30 make 180 different ids.
      const std::string id = "run_20200101_0000" + six_digits(round).substr(4) + "_" + six_digits(i);
      make_finished_run(runs, id, days_ago(400));
      old_runs.insert(id);
    }
    // From the second round on, this start also has to recover what the previous kill left in the
    // same data directory.
    ServiceProcess service(env, data);
    const int port = service.port();
    std::vector<std::thread> load;
    load.emplace_back([port] { testing::create_text_run(port); });
    load.emplace_back(
        [port] { post_json(port, "/integration/jobs/retention/run", R"({"dry_run": false, "retention_days": 30})"); });
    for (int i = 0; i < 2; ++i) {
      load.emplace_back(
          [port, &target] { post_json(port, "/v2/runs/" + target + "/export-docx", export_body(approved_payload())); });
    }
    load.emplace_back([port, &target] {
      post_json(port, "/integration/privacy/dsar/export", dump_line(Json{{"run_id", target}}));
    });
    load.emplace_back([port] { testing::create_text_run(port); });
    // The delay of 0 to 120 ms lets the kill land anywhere from before the first request is
    // handled to well into the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(random)));
    // SIGKILL cannot be caught, so the service gets no chance to tidy up. The client threads are
    // joined afterwards and their answers ignored, since any request may have been cut off.
    service.kill(SIGKILL);
    for (std::thread& t : load) t.join();
  }

  // This service is not killed; the state it leaves after starting is what the checks below
  // examine.
  ServiceProcess service(env, data);
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(runs)) {
    const std::string name = entry.path().filename().string();
    // A directory still carrying the .removing- name would be a removal that recovery failed to
    // finish, and it stops the test here.
    ASSERT_EQ(name.rfind("run_", 0), 0u) << "not a run: " << name;
    present.insert(name);
    SCOPED_TRACE(name);
    const Json state = read_json_file(entry.path() / "state.json");
    ASSERT_TRUE(state.is_object());
    const std::string status = state.value("status", "");
    // Only final states are allowed. A run still shown as running would have no worker behind it
    // after the restart.
    EXPECT_TRUE(status == "completed" || status == "failed" || status == "cancelled") << status;
    if (status == "failed") {
      EXPECT_EQ(state["error"]["error_code"], "RUN_INTERRUPTED");
    }
    EXPECT_TRUE(fs::is_directory(entry.path() / "inputs"));
    for (const auto& file : fs::directory_iterator(entry.path())) {
      const std::string file_name = file.path().filename().string();
      EXPECT_FALSE(is_export_temporary(file_name)) << file_name;
      // A file under its final name must be complete. A writer killed halfway may leave a
      // temporary, which recovery deletes, but not a broken .docx or .zip.
      if (file.path().extension() == ".docx" || file.path().extension() == ".zip") {
        EXPECT_TRUE(opens_as_zip(file.path())) << file_name;
      }
    }
  }
  EXPECT_EQ(present.count(target), 1u);
  const std::set<std::string> audited = audited_removals(data);
  // A run may still be there, because the kill came before retention reached it. One that is gone
  // must have its record, even if the kill fell between the removal and the audit line.
  for (const std::string& id : old_runs) {
    if (!present.count(id)) {
      EXPECT_EQ(audited.count(id), 1u) << id << " went without an audit record";
    }
  }
  // A retention run with room to finish removes what is left, and says so.
  post_json(service.port(), "/integration/jobs/retention/run", R"({"dry_run": false, "retention_days": 30})");
  for (const std::string& id : old_runs) EXPECT_FALSE(fs::exists(runs / id)) << id;
  // The sizes match only if every old run is recorded and no other run is, such as the target or
  // one of the newly created runs.
  EXPECT_EQ(audited_removals(data).size(), old_runs.size());
  std::error_code ec;
  fs::remove_all(data, ec);
}

// Room for the run files, not for an audit log that has already grown past it.
constexpr rlim_t AUDIT_LIMIT = 64 * 1024;

TEST(DiskFaults, ErasureWhoseAuditLineIsRefusedSaysSoAndTheNextStartRecordsIt) {
  const fs::path data = testing::make_temp_dir("tq-roriz-audit-full-");
  const fs::path runs = data / "outputs" / "runs";
  const std::string erased_id = "run_20250101_120000_000201";
  const std::string deleted_id = "run_20250101_120000_000202";
  make_finished_run(runs, erased_id, days_ago(1));
  make_finished_run(runs, deleted_id, days_ago(1));
  // The filler uses an action that audited_removals does not count, so it makes the log longer
  // without adding a removed run.
  const std::string filler = "{\"at\": \"2025-01-01T00:00:00+00:00\", \"action\": \"dsar_export\"}\n";
  std::string audit;
  while (audit.size() <= AUDIT_LIMIT) audit += filler;
  testing::write_file(data / "audit" / "privacy-audit.jsonl", audit);
  {
    // The limit applies to the size of each file. Small run files can still be written, while an
    // append to the log fails because the log is already longer than the limit.
    auto service = testing::start_with_file_size_limit(AUDIT_LIMIT, {}, data);
    struct Case {
      const char* path;
      std::string id;
      const char* done_key;
    } cases[] = {{"/integration/privacy/dsar/erase", erased_id, "erased"}, {"/delete-run-data", deleted_id, "deleted"}};
    // Both ways of removing a run keep the same contract and differ only in the key that reports
    // the removal.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      RawResponse answer = post_json(service->port(), c.path, dump_line(Json{{"run_id", c.id}}));
      EXPECT_EQ(answer.status, 500) << answer.body;
      const Json body = parse_json_or_null(answer.body);
      EXPECT_EQ(body["ok"], false);
      EXPECT_EQ(body["error"], "audit_write_failed");
      EXPECT_EQ(body["message"], "Tiedot poistettiin, mutta poistoa ei voitu kirjata tarkastuslokiin.");
      // ok is false because the record is missing, yet this key is true, so a client can tell that
      // the data is gone and only the logging failed.
      EXPECT_EQ(body[c.done_key], true);
      // The data stays erased; only the owed record is remembered.
      EXPECT_FALSE(fs::exists(runs / c.id));
      EXPECT_EQ(http_request(service->port(), "GET", "/v2/runs/" + c.id).status, 404);
    }
  }
  // This shows that the refused lines really did not get through; otherwise the records found
  // after the next start would prove nothing.
  EXPECT_EQ(audited_removals(data).size(), 0u);
  {
    // This start has no size limit, so the owed records can now be written.
    ServiceProcess service({}, data);
    EXPECT_EQ(audited_removals(data), (std::set<std::string>{erased_id, deleted_id}));
    // Whatever was kept to remember the owed records must be gone from the runs directory once
    // they are written.
    for (const auto& entry : fs::directory_iterator(runs)) ADD_FAILURE() << "left: " << entry.path().filename();
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

TEST(DiskFaults, CancelAnswersThatTheFlagIsSetWhenItsEventIsRefused) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  // Slow enough that the run is still drafting when the cancel comes.
  fake.control({{"scenario", "slow"}, {"delay_ms", 2000}});
  const fs::path data = testing::make_temp_dir("tq-roriz-cancel-full-");
  // The same limit is used as for the audit log, but here it is the run's own event log that will
  // be pushed past it.
  auto service = testing::start_with_file_size_limit(AUDIT_LIMIT, {{"TQ_RORIZ_OPENAI_BASE_URL", fake.url()}}, data);
  const std::string id = testing::create_text_run(service->port());
  ASSERT_FALSE(id.empty());
  // Once the first progress event is written the worker writes no other for a while, so the
  // padding below is what refuses the cancel's event, not a worker's event the run dies of.
  const fs::path events = data / "outputs" / "runs" / id / "events.jsonl";
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // The loop ends on the event or after 60 seconds, and the assertion below tells the two apart by
  // searching the file again.
  while (testing::read_file(events).find("\"generation_progress\"") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(testing::read_file(events).find("\"generation_progress\""), std::string::npos)
      << testing::read_file(events);
  // The event log has grown past what the disk takes.
  { std::ofstream(events, std::ios::app) << std::string(AUDIT_LIMIT, ' ') << "\n"; }

  RawResponse answer = http_request(service->port(), "POST", "/v2/runs/" + id + "/cancel");
  EXPECT_EQ(answer.status, 200) << answer.body;
  const Json body = parse_json_or_null(answer.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["cancel_requested"], true);
  // saved reports the refused write separately: the cancel is in force in the running process
  // although ok and cancel_requested are true without it being stored.
  EXPECT_EQ(body["saved"], false);
  EXPECT_EQ(body["message"], "Peruutus on voimassa, mutta sitä ei voitu tallentaa levylle.");
  // The flag holds, whatever the worker then manages to write.
  const Json state = testing::wait_for_run(service->port(), id, testing::run_finished, 60s);
  // The final status is left open, because with its event log refused the run may end as failed as
  // well as cancelled. It must only not complete.
  EXPECT_NE(state["status"], "completed") << dump_line(state);
  EXPECT_EQ(state["cancel_requested"], true);
  // The service is stopped before its data directory is deleted, so it cannot write into it during
  // the removal.
  service.reset();
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace tq
