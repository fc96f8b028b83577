// The process and zip helpers the extractors stand on.
#include "ingest/subprocess.hpp"
#include "ingest/zip_reader.hpp"
#include "test_extract_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tq {
namespace {

using testing::TempDir;

TEST(RunProcess, CapturesStandardOutputAndExitCode) {
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::string output;
    int exit_code;
  };
  // In the second row printf applies "%s|" to five arguments, and the empty last one still shows
  // as the final bar. cat ends only because its input is at end of file; with an inherited
  // terminal it would wait for the time limit. 300,000 bytes exceed the usual 64 KiB pipe buffer
  // on Linux, so the output has to be drained while the child is still running.
  const std::vector<Case> cases = {
      {"output captured", {"printf", "a\\nb"}, "a\nb", 0},
      {"arguments are never interpreted by a shell",
       {"printf", "%s|", "$(touch pwned)", "; rm -rf x", "*", "'\"", ""},
       "$(touch pwned)|; rm -rf x|*|'\"||",
       0},
      {"standard error is not captured", {"sh", "-c", "echo virhe >&2; echo ok; exit 4"}, "ok\n", 4},
      {"standard input is empty", {"cat"}, "", 0},
      {"large output arrives whole",
       {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"},
       std::string(300000, 'x'),
       0},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(c.argv, std::chrono::seconds(20));
    EXPECT_TRUE(r.started) << c.label;
    EXPECT_FALSE(r.timed_out) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
  }
}

TEST(RunProcess, ProgramsThatCannotRunAreNotStarted) {
  TempDir dir;
  std::string not_executable = dir.file("tiedosto");
  testing::write_file(not_executable, "#!/bin/sh\necho x\n");
  // Covers an empty argv, an empty name, an unknown name, a missing path, a file without the
  // execute bit (write_file sets none, unlike write_script) and a directory, which has that bit
  // but is no program.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {}, {""}, {"tq-no-such-tool-anywhere"}, {dir.file("puuttuu")}, {not_executable}, {dir.path().string()}}) {
    ProcessResult r = run_process(argv);
    EXPECT_FALSE(r.started) << (argv.empty() ? "(empty)" : argv[0]);
    EXPECT_EQ(r.output, "");
  }
}

TEST(RunProcess, KillsAToolThatRunsPastItsTimeout) {
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = run_process({"sleep", "5"}, std::chrono::milliseconds(200));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.output, "");
  // The upper bound stays below the five seconds of the sleep, so passing it proves that the tool
  // was stopped, with room for a slow machine. The lower bound proves that it was not stopped
  // early.
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

TEST(RunProcess, TimeoutAlsoStopsChildrenHoldingTheOutputOpen) {
  auto start = std::chrono::steady_clock::now();
  // Both sleeps inherit the shell's standard output. Killing the shell alone would leave the pipe
  // open for five seconds, and a reader waiting for end of file would miss the four-second bound.
  ProcessResult r = run_process({"sh", "-c", "printf alku; sleep 5 & sleep 5; wait"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.output, "") << "partial output counts as none";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(FindOnPath, SearchesOnlyThePathEntries) {
  TempDir dir;
  testing::write_script(dir.file("oma-tyokalu"), "exit 0");
  testing::write_file(dir.file("ei-ajettava"), "x");
  std::filesystem::create_directory(dir.file("hakemisto"));
  // The entries are a missing directory, an empty one, the temporary directory with a trailing
  // slash, and /usr/bin. The search has to go on past the first two, and the trailing slash must
  // not double in the result.
  testing::ScopedPath path(dir.file("puuttuva") + "::" + dir.path().string() + "/:/usr/bin");
  EXPECT_EQ(find_on_path("oma-tyokalu"), dir.file("oma-tyokalu"));
  EXPECT_EQ(find_on_path("ei-ajettava"), std::nullopt);
  EXPECT_EQ(find_on_path("hakemisto"), std::nullopt);
  EXPECT_EQ(find_on_path("tq-no-such-tool-anywhere"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  // A name that contains a slash is taken as a path in itself and comes back unchanged.
  EXPECT_EQ(find_on_path(dir.file("oma-tyokalu")), dir.file("oma-tyokalu"));
}

TEST(FindOnPath, AnEmptyEntryDoesNotMeanTheWorkingDirectory) {
  TempDir dir;
  testing::write_script(dir.file("paikallinen"), "exit 0");
  auto cwd = std::filesystem::current_path();
  // In a POSIX shell an empty PATH entry means the working directory. The test moves to where the
  // script lies, so a lookup that followed that rule would find it.
  std::filesystem::current_path(dir.path());
  {
    testing::ScopedPath path(":/usr/bin:");
    EXPECT_EQ(find_on_path("paikallinen"), std::nullopt);
  }
  // The working directory belongs to the whole process, so it is put back before dir is removed.
  // The check above is an EXPECT, which does not return early and skip this line.
  std::filesystem::current_path(cwd);
}

// ---------------------------------------------------------------------------

TEST(ZipReader, ListsAndReadsMembers) {
  TempDir dir;
  std::string path = dir.file("paketti.zip");
  testing::write_zip(path, {{"b.txt", "toinen"}, {"a/ä.xml", "<x/>"}, {"tyhjä", ""}});
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip.has_value());
  // The names come in archive order, not sorted: "b.txt" was written first. Further down, an empty
  // member reads as an empty string, which differs from the nullopt of a missing one.
  EXPECT_EQ(zip->names(), (std::vector<std::string>{"b.txt", "a/ä.xml", "tyhjä"}));
  EXPECT_TRUE(zip->contains("a/ä.xml"));
  EXPECT_FALSE(zip->contains("A/ä.xml"));
  EXPECT_EQ(zip->read("b.txt"), std::optional<std::string>("toinen"));
  EXPECT_EQ(zip->read("a/ä.xml"), std::optional<std::string>("<x/>"));
  EXPECT_EQ(zip->read("tyhjä"), std::optional<std::string>(""));
  EXPECT_EQ(zip->read("puuttuu"), std::nullopt);
}

TEST(ZipReader, RefusesWhatIsNoArchive) {
  TempDir dir;
  std::string text = dir.file("teksti.zip");
  // Begins with the letters PK, like a zip signature, but has no archive structure behind them.
  testing::write_file(text, "PK ei oikeasti");
  for (const auto& p : {text, dir.file("puuttuu.zip"), dir.path().string()}) {
    EXPECT_FALSE(ZipReader::open(p).has_value()) << p;
  }
}

TEST(ZipReader, SizeBoundHoldsForTheClaimAndForWhatInflates) {
  TempDir dir;
  const std::string zeros(2 * 1024 * 1024, '\0');  // deflates to a few kilobytes
  struct Case {
    const char* label;
    std::uint32_t declared;  // 0: leave the honest size
    std::uint64_t limit;
    bool readable;
  };
  // The bound is inclusive: a limit of 2,097,152 admits the member and one byte less refuses it.
  // In the last row the declared 1000 passes the 65,536 limit, so only counting the bytes as they
  // inflate can stop the read.
  const std::vector<Case> cases = {
      {"within the bound", 0, zeros.size(), true},
      {"declared size over the bound", 0, zeros.size() - 1, false},
      {"declared small, inflates past the bound", 1000, 64 * 1024, false},
  };
  for (const auto& c : cases) {
    // Every row reuses this path; write_zip truncates the archive, so no patched header carries
    // over.
    std::string path = dir.file("pommi.zip");
    testing::write_zip(path, {{"data.bin", zeros}});
    if (c.declared != 0) testing::patch_declared_size(path, "data.bin", c.declared);
    auto zip = ZipReader::open(path);
    ASSERT_TRUE(zip.has_value()) << c.label;
    auto data = zip->read("data.bin", c.limit);
    EXPECT_EQ(data.has_value(), c.readable) << c.label;
    if (data && c.readable) {
      EXPECT_EQ(*data, zeros) << c.label;
    }
  }
}

TEST(ZipReader, CorruptMemberIsUnreadable) {
  TempDir dir;
  std::string path = dir.file("crc.zip");
  // Stored, not deflated, so the text can be found and changed directly in the file.
  testing::write_zip(path, {{"a.txt", "alkuperäinen sisältö"}}, /*store=*/true);
  std::string bytes = testing::read_file(path);
  auto at = bytes.find("alkuperäinen");
  ASSERT_NE(at, std::string::npos);
  // One byte changes and the length does not, so offsets and sizes still agree and the archive
  // opens. Only the member's checksum no longer matches.
  bytes[at] = 'A';
  testing::write_file(path, bytes);
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->read("a.txt"), std::nullopt);
}

}  // namespace
}  // namespace tq
