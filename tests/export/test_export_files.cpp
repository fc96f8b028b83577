// Export products are published under names of their own: never over an
// existing file, and their temporaries are recognised for the start-up sweep.
#include "docx_fixture.hpp"

#include "export/export_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tq {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the unfinished file that a publish starts from. The stream is a nameless object destroyed
// at the end of its statement, so the text is flushed and the file closed before the path is
// returned.
fs::path written_temporary(const fs::path& dir, const std::string& stem, const std::string& text) {
  const fs::path temporary = temporary_export_path(dir, stem);
  std::ofstream(temporary, std::ios::binary) << text;
  return temporary;
}

TEST(ExportFiles, TakenNamesGetTheNextSuffixAndKeepTheirFiles) {
  docx_fixture::TempDir dir;
  const fs::path root = dir.file("");
  const std::string stem = "tq-roriz_offer_20250311_142501";
  std::ofstream(root / (stem + ".docx")) << "first";
  std::ofstream(root / (stem + "_1.docx")) << "second";

  // The plain name and the _1 name are both taken, so the counter goes on to _2. The temporary
  // must be gone afterwards, and the two earlier files must keep their contents.
  const fs::path temporary = written_temporary(root, stem, "third");
  EXPECT_TRUE(is_export_temporary(temporary.filename().string()));
  const fs::path published = publish_export_file(temporary, stem, ".docx");
  EXPECT_EQ(published.filename(), stem + "_2.docx");
  EXPECT_EQ(contents(published), "third");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(contents(root / (stem + ".docx")), "first");
  EXPECT_EQ(contents(root / (stem + "_1.docx")), "second");

  // A free name is taken as it is.
  const fs::path bundle =
      publish_export_file(written_temporary(root, "dsar_export_run_1_x", "zip"), "dsar_export_run_1_x", ".zip");
  EXPECT_EQ(bundle.filename(), "dsar_export_run_1_x.zip");
  // Two temporaries of one stem never share a name.
  EXPECT_NE(temporary_export_path(root, stem), temporary_export_path(root, stem));
}

TEST(ExportFiles, AMissingDirectoryIsAnErrorNotANewDirectory) {
  docx_fixture::TempDir dir;
  const fs::path gone = fs::path(dir.file("")) / "run_gone";
  fs::create_directories(gone);
  // The temporary is made while the directory exists and is then removed with it, so the publish
  // finds neither its source nor its target directory. It must throw and must not create the
  // directory again.
  const fs::path temporary = written_temporary(gone, "x", "data");
  fs::remove_all(gone);
  EXPECT_THROW(publish_export_file(temporary, "x", ".docx"), std::system_error);
  EXPECT_FALSE(fs::exists(gone));
}

TEST(ExportFiles, TemporariesAreRecognisedAndFinishedFilesAreNot) {
  // A temporary is known by .tmp in its name, or by a finished .docx or .zip name with a dot and
  // six more letters and digits, as in ".docx.Zz9Yy8". A name ending in "_2.docx" is a published
  // file, and ".docx.orig" does not count either.
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {"state.json.tmp", true},
      {"cover_page.png.tmp", true},
      {"tq-roriz_offer_20250311_142501.tmp-12-3", true},
      {"tq-roriz_offer_20250311_142501.tmp-12-3.tmp.docx", true},
      {"tq-roriz_offer_20250311_142501.tmp-12-3.tmp.docx.aB3dE9", true},
      {"dsar_export_run_1_20250311_142501.zip.Q1w2E3", true},
      {"tq-roriz_offer_20250311_142501.docx.Zz9Yy8", true},
      {"tq-roriz_offer_20250311_142501.docx", false},
      {"tq-roriz_offer_20250311_142501_2.docx", false},
      {"dsar_export_run_1_20250311_142501.zip", false},
      {"state.json", false},
      {"events.jsonl", false},
      {"cover_page.png", false},
      {"offer.docx.orig", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_export_temporary(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace tq
