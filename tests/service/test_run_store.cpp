/*
 * Exercises the run store against a real directory tree. Each fixture test gets its own temporary
 * data directory and installs a config pointing at it, so runs_dir() resolves there and the tests
 * share no files. A typical test registers a run context, patches the state or appends events
 * through the store, then compares the returned state with the files read back from disk. The
 * later tests take a run's directory or context away and check which calls refuse and which
 * recover from disk.
 */
#include "service/config.hpp"
#include "service/run_store.hpp"
#include "service_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;

class RunStoreTest : public ::testing::Test {
 protected:
  // The config has to be installed before runs_dir() is called, because the runs directory is
  // meant to land under this test's own data directory.
  void SetUp() override {
    data_ = testing::make_temp_dir("tq-roriz-store-");
    Config config;
    config.data_dir = data_;
    config.resources_dir = data_;
    install_config(config);
    fs::create_directories(runs_dir());
  }
  // The error_code overload keeps a failed delete from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  fs::path data_;
};

// getline strips the newline, so a final line counts with or without one. A file that cannot be
// opened gives an empty vector, which the callers' size checks then catch.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(RunIds, FormAndValidity) {
  const std::string id = new_run_id();
  EXPECT_TRUE(is_valid_run_id(id)) << id;
  EXPECT_EQ(id.size(), std::string("run_20260415_093012_048213").size());
  // Whitespace around an id is accepted, but a newline between two ids is not, so trimming can
  // never leave more than one id. Digits must run to the end: "run_12a" fails.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{"run_20250101_120000", true},
               {" run_1_2 \n", true},
               {"run_12a", false},
               {"../run_1", false},
               {"run_", false},
               {"RUN_1", false},
               {"run_1\nrun_2", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_run_id(c.id), c.valid) << c.id;
}

// The set drops duplicates, so a single repeat in this tight loop leaves fewer than 2000 entries.
TEST(RunIds, NeverRepeatWithinAProcess) {
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.insert(new_run_id());
  EXPECT_EQ(ids.size(), 2000u);
}

TEST(Timestamps, UtcIsoForm) {
  const std::string now = now_iso_utc();
  // 2026-04-15T07:30:12.048213+00:00 or, at an exact second, without the fraction.
  ASSERT_GE(now.size(), 25u);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  // Date and time take 19 characters and the offset 6, which makes 25; a dot and six digits add 7,
  // which makes 32.
  EXPECT_TRUE(now.size() == 25u || now.size() == 32u) << now;
  EXPECT_EQ(now_stamp().size(), 15u);
}

TEST(ErrorPayload, DefaultsAndDetailCollapsing) {
  // Each run of whitespace, newlines and tabs included, becomes one space and the trailing blanks
  // go, so the detail stays on one line.
  Json e = run_error_payload("", "", "", "rivi yksi\n\n  rivi\tkaksi  ");
  EXPECT_EQ(e, (Json{{"error_code", "RUN_FAILED"},
                     {"error_stage", "unknown"},
                     {"user_message_fi", "Generointi epäonnistui."},
                     {"detail", "rivi yksi rivi kaksi"},
                     {"retryable", false}}));
  std::string long_detail;
  for (int i = 0; i < 5000; ++i) long_detail += "ä";
  // "ä" is two bytes in UTF-8, so the input is 10000 bytes. The 8000 bytes kept are 4000
  // characters, so the cut splits none of them.
  EXPECT_EQ(run_error_payload("X", "generation", "m", long_detail, true)["detail"].get<std::string>().size(), 8000u);
}

TEST_F(RunStoreTest, UpdatesMergeAndPersist) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  // The test does not create the directory itself; registration does that and also writes the
  // "created" event checked at the end.
  register_run_context(id, dir, default_run_state(id));
  Json first = set_run_state(id, {{"stage", "generation"}, {"progress", 5}});
  // Without the pause both patches could carry the same timestamp and the strict comparison below
  // would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Json second = set_run_state(id, {{"generation_step", "draft"}});
  Json stored = read_json_file(run_state_file(dir));
  EXPECT_EQ(stored, second);
  EXPECT_EQ(stored["stage"], "generation");
  EXPECT_EQ(stored["generation_step"], "draft");
  // Comparing as strings works because the ISO form sorts by time. A stamp without a fraction
  // still sorts first, since '+' comes before '.' in ASCII.
  EXPECT_GT(stored["updated_at"].get<std::string>(), first["updated_at"].get<std::string>());
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
  auto events = lines_of(run_events_file(dir));
  // The two state patches add no event of their own; the one line comes from the registration.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"event\": \"created\", \"data\": {\"status\": \"queued\"}"), std::string::npos);
}

TEST_F(RunStoreTest, UnknownRunsLoadFromDiskAndInvalidIdsAreRefused) {
  EXPECT_TRUE(get_run_state("run_404").is_null());
  EXPECT_TRUE(set_run_state("run_404", {{"x", 1}}).is_null());
  EXPECT_FALSE(request_run_cancel("run_404"));
  EXPECT_TRUE(get_run_state("../run_1").is_null());

  // This run is never registered, so its state can only come from the file written here.
  const fs::path dir = runs_dir() / "run_7_7";
  fs::create_directories(dir);
  Json stored = {{"run_id", "run_7_7"}, {"status", "completed"}, {"cancel_requested", true}};
  write_json_file(run_state_file(dir), stored);
  Json state = get_run_state(" run_7_7\n");
  EXPECT_EQ(state["status"], "completed");
  EXPECT_EQ(state["cancel_requested"], true);
  // The cancel flag is taken from the stored state when the run is loaded from disk.
  EXPECT_TRUE(run_cancel_requested("run_7_7"));
}

TEST_F(RunStoreTest, CancelFlagComesFromMemory) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  register_run_context(id, dir, default_run_state(id));
  EXPECT_FALSE(run_cancel_requested(id));
  EXPECT_TRUE(request_run_cancel(id));
  EXPECT_TRUE(run_cancel_requested(id));
  // A later patch saying otherwise does not clear the in-memory flag.
  set_run_state(id, {{"cancel_requested", false}});
  // Both the flag and the stage still show the cancel: the patch's false is overridden, and it did
  // not touch the stage.
  EXPECT_EQ(get_run_state(id)["cancel_requested"], true);
  EXPECT_EQ(get_run_state(id)["stage"], "cancelling");
}

TEST_F(RunStoreTest, ConcurrentWritersLeaveTheNewestState) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  register_run_context(id, dir, default_run_state(id));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      // Reads while the writers replace the file; a half-written file would not parse to an object
      // and would be counted.
      Json j = read_json_file(run_state_file(dir));
      if (!j.is_object()) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it; the other captures outlive the threads,
    // which are joined below.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Each writer patches its own key, so an update lost in a merge shows up as a value other
        // than 59, the last i.
        set_run_state(id, {{"writer_" + std::to_string(t), i}});
        append_run_event(dir, "stage", {{"stage", "generation"}, {"progress", i}});
      }
    });
  }
  for (auto& w : writers) w.join();
  // The reader stops only after the writers are joined, so it covers the whole write period.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  Json stored = read_json_file(run_state_file(dir));
  EXPECT_EQ(stored, get_run_state(id));
  for (int t = 0; t < 8; ++t) EXPECT_EQ(stored["writer_" + std::to_string(t)], 59);
  auto events = lines_of(run_events_file(dir));
  // One "created" line plus 8 * 60 = 480 appended ones gives 481; interleaved writes would break
  // the count or the parse below.
  EXPECT_EQ(events.size(), 1u + 8 * 60);
  for (const auto& line : events) EXPECT_FALSE(parse_json_or_null(line).is_null()) << line;
}

TEST_F(RunStoreTest, WritesNeverRecreateARemovedRunDirectory) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  register_run_context(id, dir, default_run_state(id));
  fs::remove_all(dir);
  // Removed behind the store's back: the run is gone for every caller.
  EXPECT_TRUE(set_run_state(id, {{"progress", 9}}).is_null());
  EXPECT_TRUE(get_run_state(id).is_null());
  EXPECT_FALSE(request_run_cancel(id));
  EXPECT_FALSE(append_run_event(dir, "stage", {{"progress", 9}}));
  // The file writers throw here, while the state and event calls above report the missing run by
  // null or false.
  EXPECT_THROW(write_json_file(run_result_file(dir), Json{{"ok", true}}), std::runtime_error);
  EXPECT_THROW(save_run_manifest(dir, Json::object()), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir));
  // Below an existing run directory, and outside the runs directory, folders are still made.
  const std::string other = new_run_id();
  fs::create_directories(runs_dir() / other);
  write_json_file(runs_dir() / other / "sub" / "x.json", Json{{"a", 1}});
  EXPECT_EQ(read_json_file(runs_dir() / other / "sub" / "x.json")["a"], 1);
  write_json_file(data_ / "elsewhere" / "y.json", Json{{"b", 2}});
  EXPECT_EQ(read_json_file(data_ / "elsewhere" / "y.json")["b"], 2);
}

// While a run's directory is being removed nothing may load or write it, or files
// come back into the tree being removed; afterwards a directory that survived a
// failed removal reads again.
TEST_F(RunStoreTest, NothingLoadsOrAppendsWhileARunIsBeingRemoved) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  fs::create_directories(dir);
  register_run_context(id, dir, default_run_state(id));
  begin_run_removal(id);
  // The directory still exists at this point, so the refusals come from the removal mark, not from
  // a missing folder.
  EXPECT_EQ(ensure_run_context(id), nullptr);
  EXPECT_TRUE(get_run_state(id).is_null());
  EXPECT_FALSE(append_run_event(dir, "progress"));
  EXPECT_TRUE(set_run_state(id, {{"progress", 40}}).is_null());
  end_run_removal(id);
  EXPECT_NE(ensure_run_context(id), nullptr);
  EXPECT_EQ(get_run_state(id)["run_id"], id);
  // The run reads again after the removal ends, but it stays cancelled, so a worker still stops.
  EXPECT_TRUE(run_cancel_requested(id));
}

TEST_F(RunStoreTest, EvictedRunIsForgottenAndItsWritersStop) {
  const std::string id = new_run_id();
  const fs::path dir = runs_dir() / id;
  fs::create_directories(dir);
  register_run_context(id, dir, default_run_state(id));
  set_run_state(id, {{"status", "running"}});
  // The worker holds the context while the erasure evicts the run and removes the directory.
  auto held = ensure_run_context(id);
  ASSERT_TRUE(held);
  // Checked before the eviction to show that the eviction itself turns the flag on.
  EXPECT_FALSE(run_cancel_requested(id));
  evict_run_context(id);
  EXPECT_TRUE(run_cancel_requested(id));  // the worker stops before calling the model
  fs::remove_all(dir);
  EXPECT_TRUE(set_run_state(id, {{"progress", 50}}).is_null());  // heartbeat
  EXPECT_FALSE(request_run_cancel(id));                          // cancel on the erased run
  EXPECT_FALSE(append_run_event(dir, "cancel_requested"));
  EXPECT_TRUE(get_run_state(id).is_null());
  EXPECT_FALSE(fs::exists(dir));

  // Evicted but the directory stayed (a removal that failed): the run reads from
  // disk again, through a fresh context, and stays stopped for the worker.
  const std::string second = new_run_id();
  const fs::path second_dir = runs_dir() / second;
  fs::create_directories(second_dir);
  register_run_context(second, second_dir, default_run_state(second));
  auto second_ctx = ensure_run_context(second);
  set_run_state(second, {{"stage", "generation"}});
  evict_run_context(second);
  EXPECT_EQ(get_run_state(second)["stage"], "generation");
  // A different context proves that the run was reloaded instead of the evicted one being reused.
  EXPECT_NE(ensure_run_context(second), second_ctx);
  EXPECT_TRUE(run_cancel_requested(second));

  // Registering the id again makes it an ordinary run.
  register_run_context(second, second_dir, default_run_state(second));
  // Registration lifts the stop that the eviction left on this id.
  EXPECT_FALSE(run_cancel_requested(second));
  EXPECT_FALSE(set_run_state(second, {{"progress", 3}}).is_null());
  EXPECT_EQ(read_json_file(run_state_file(second_dir))["progress"], 3);
}

TEST_F(RunStoreTest, ManifestReadsAsEmptyObjectWhenBroken) {
  const fs::path dir = runs_dir() / "run_3";
  fs::create_directories(dir);
  EXPECT_EQ(_read_run_manifest(dir), Json::object());
  // The temporary stream closes at the end of the statement, so the broken text is on disk before
  // the next read.
  std::ofstream(dir / "run_manifest.json") << "{broken";
  EXPECT_EQ(_read_run_manifest(dir), Json::object());
  save_run_manifest(dir, {{"run_id", "run_3"}, {"nimi", "Äänekoski"}});
  // Saving replaces the broken file. Key order is kept, the indent is two spaces, "Ä" is not
  // escaped, and no newline follows the last brace.
  EXPECT_EQ(testing::read_file(dir / "run_manifest.json"), "{\n  \"run_id\": \"run_3\",\n  \"nimi\": \"Äänekoski\"\n}");
}

TEST_F(RunStoreTest, EventLinesAreOneLineEach) {
  const fs::path dir = runs_dir() / "run_5";
  fs::create_directories(dir);
  // A blank event name is stored as "event", and an empty data object is left out of the line.
  append_run_event(dir, "  ", Json::object());
  append_run_event(dir, "failed", {{"detail", "a\nb"}});
  auto lines = lines_of(run_events_file(dir));
  ASSERT_EQ(lines.size(), 2u);
  Json first = parse_json_or_null(lines[0]);
  EXPECT_EQ(first["event"], "event");
  EXPECT_FALSE(first.contains("data"));
  // The newline is escaped inside the JSON string, so the file keeps one line per event and
  // parsing restores it.
  EXPECT_EQ(parse_json_or_null(lines[1])["data"]["detail"], "a\nb");
}

}  // namespace
}  // namespace tq
