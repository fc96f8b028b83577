// Creation times of runs: the ISO 8601 reader and writer and where a run's time comes from.
#include "service/config.hpp"
#include "service/privacy.hpp"
#include "service_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>

namespace tq {
namespace {

namespace fs = std::filesystem;

// Pins down the conversion between ISO 8601 text and microseconds since the Unix epoch, and the
// chain of sources that gives a run its creation time. The first two tests call the reader and
// writer directly. The others use a fixture that installs a config on a temporary data directory
// and then work on real run directories. Where a table of run directories expects -1, the
// directory's modification time is meant; it is set by hand after the files are written.
constexpr long long SECOND = 1000000;
// 2026-04-15T07:30:12+00:00
constexpr long long BASE = 1776238212LL * SECOND;

// Offsets are subtracted to reach UTC: 09:30:12+02:00 and 02:00:12-05:30 both come out as
// 07:30:12. A fraction is scaled to microseconds, so .5 gives 500000, and digits past the sixth
// are cut rather than rounded: .1234567 gives 123456, not 123457.
TEST(PrivacyTimes, ReadsIsoTimesWithAndWithoutOffset) {
  struct Case {
    const char* text;
    // nullopt means the reader must refuse the text as a whole instead of returning the part it
    // understood.
    std::optional<long long> micros;
  } cases[] = {
      {"2026-04-15T07:30:12+00:00", BASE},
      {"2026-04-15T07:30:12.048213+00:00", BASE + 48213},
      {"2026-04-15T07:30:12.5Z", BASE + 500000},
      {"2026-04-15T07:30:12.1234567+00:00", BASE + 123456},
      {"2026-04-15T07:30:12z", BASE},
      {"2026-04-15T09:30:12+02:00", BASE},
      {"2026-04-15T02:00:12-05:30", BASE},
      {"2026-04-15T09:30:12+0200", BASE},
      {"2026-04-15T07:30:12", BASE},  // no offset: taken as UTC
      {" 2026-04-15 07:30:12 ", BASE},
      {"2026-04-15T07:30", BASE - 12 * SECOND},
      {"2026-04-15", BASE - (7 * 3600 + 30 * 60 + 12) * SECOND},
      {"1969-12-31T23:59:59+00:00", -SECOND},
      {"2024-02-29T00:00:00Z", 1709164800LL * SECOND},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-04-15T24:00:00", std::nullopt},
      {"2026-04-15T07:60:00", std::nullopt},
      {"2026-04-15T07:30:12.", std::nullopt},
      {"2026-04-15T07:30:12+", std::nullopt},
      {"2026-04-15T07:30:12 UTC", std::nullopt},
      {"2026-4-15", std::nullopt},
      {"15.4.2026", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_timestamp(c.text), c.micros) << c.text;
}

// The fraction appears only when it is not zero, and then with six digits. Times before 1970 must
// round down to the second: -1 is second -1 plus 999999 microseconds, hence 23:59:59.999999 on the
// last day of 1969.
TEST(PrivacyTimes, WritesTheServiceForm) {
  struct Case {
    long long micros;
    const char* text;
  } cases[] = {{BASE, "2026-04-15T07:30:12+00:00"},
               {BASE + 48213, "2026-04-15T07:30:12.048213+00:00"},
               {-SECOND, "1969-12-31T23:59:59+00:00"},
               {-1, "1969-12-31T23:59:59.999999+00:00"},
               {0, "1970-01-01T00:00:00+00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso_timestamp(c.micros), c.text);
    // Reading the written form back must give the same number, so no microsecond is lost on the
    // round trip.
    EXPECT_EQ(parse_iso_timestamp(c.text), c.micros) << c.text;
  }
}

class RunCreatedAtTest : public ::testing::Test {
 protected:
  // runs_dir() takes no argument, so the config has to be installed before it is called.
  void SetUp() override {
    data_ = testing::make_temp_dir("tq-roriz-privacy-");
    Config config;
    config.data_dir = data_;
    config.resources_dir = data_;
    install_config(config);
    fs::create_directories(runs_dir());
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  static void write(const fs::path& path, const std::string& text) {
    // An ofstream does not create missing directories, so the parent is made first.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a caller sets the directory's time.
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path data_;
};

TEST_F(RunCreatedAtTest, StateThenManifestThenDirectoryTime) {
  struct Case {
    const char* label;
    const char* state;     // nullptr: no file
    const char* manifest;  // nullptr: no file
    long long expected;    // -1: the directory's time
  } cases[] = {
      {"state wins", R"({"created_at": "2026-04-15T07:30:12+00:00"})", R"({"created_at": "2020-01-01"})", BASE},
      {"manifest without state", nullptr, R"({"created_at": "2026-04-15T07:30:12Z"})", BASE},
      {"unparseable state time", R"({"created_at": "soon"})", R"({"created_at": "2026-04-15T07:30:12Z"})", BASE},
      {"state time not a string", R"({"created_at": 12})", R"({"created_at": "2026-04-15T07:30:12Z"})", BASE},
      // Only the manifest's head is read: its extracted text may run to gigabytes.
      {"manifest cut off after its head", nullptr,
       R"({"run_id": "run_1", "created_at": "2026-04-15T07:30:12Z", "source_assets": [{"extracted_text": "kesk)", BASE},
      {"manifest time after a nested value", nullptr, R"({"source_assets": [], "created_at": "2026-04-15T07:30:12Z"})",
       -1},
      {"broken files", "{", "[]", -1},
      {"no files", nullptr, nullptr, -1},
  };
  // The directory's time: a fixed modification time set by hand.
  const long long dir_time = 1600000000LL * SECOND;
  // Every case gets a directory of its own, run_1, run_2 and so on, so files of one case cannot
  // answer for the next. These names carry no time stamp that could take the place of the
  // directory's time.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = runs_dir() / ("run_" + std::to_string(++n));
    fs::create_directories(dir);
    if (c.state) write(dir / "state.json", c.state);
    if (c.manifest) write(dir / "run_manifest.json", c.manifest);
    struct utimbuf times {
      1600000000, 1600000000
    };
    // This must come after the writes, because creating a file in a directory changes its
    // modification time.
    ASSERT_EQ(::utime(dir.c_str(), &times), 0);
    EXPECT_EQ(run_created_at(dir), c.expected == -1 ? dir_time : c.expected);
  }
  EXPECT_EQ(run_created_at(runs_dir() / "run_missing"), std::nullopt);
}

TEST_F(RunCreatedAtTest, WithoutStoredTimesTheRunIdsStampBeatsTheDirectoryTime) {
  // The stamp is local time; in UTC it reads as written.
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned; afterwards
  // the pointer only tells whether TZ was set at all.
  const std::string old_tz = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    const char* name;
    long long expected;  // -1: the directory's time
  } cases[] = {{"run_20260415_073012_048213", BASE + 48213},
               {"run_20260415_073012", BASE},
               {"run_20260415_073012_1", -1},
               {"run_20261315_073012", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = runs_dir() / c.name;
    fs::create_directories(dir);
    struct utimbuf times {
      1600000000, 1600000000
    };
    ASSERT_EQ(::utime(dir.c_str(), &times), 0);
    EXPECT_EQ(run_created_at(dir), c.expected == -1 ? 1600000000LL * SECOND : c.expected);
  }
  // An unset TZ and an empty one are different settings, so each is restored in its own way.
  if (saved) {
    ::setenv("TZ", old_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The order is that of text, not of numbers, so run_10 comes before run_3. Names that do not start
// with run_ are left out, and so is run_2, which is a plain file.
TEST_F(RunCreatedAtTest, RunDirectoriesAreTheRunFoldersSortedByName) {
  for (const char* name : {"run_3", "run_10", "run_1", "other", ".run_4"}) fs::create_directories(runs_dir() / name);
  write(runs_dir() / "run_2", "a file");
  std::vector<std::string> names;
  for (const fs::path& dir : list_run_directories()) names.push_back(dir.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"run_1", "run_10", "run_3"}));
}

TEST_F(RunCreatedAtTest, EraseRunData) {
  fs::create_directories(runs_dir() / "run_5" / "inputs");
  write(runs_dir() / "run_5" / "inputs" / "a.txt", "x");
  EXPECT_EQ(erase_run_data("run_5"), (std::pair<bool, std::string>{true, ""}));
  EXPECT_FALSE(fs::exists(runs_dir() / "run_5"));
  // Erasing a run that is already gone is no error: the flag is false and the message empty. A
  // malformed id differs in that it also brings a message.
  EXPECT_EQ(erase_run_data("run_5"), (std::pair<bool, std::string>{false, ""}));
  EXPECT_FALSE(erase_run_data("../run_5").first);
  EXPECT_FALSE(erase_run_data("../run_5").second.empty());
}

}  // namespace
}  // namespace tq
