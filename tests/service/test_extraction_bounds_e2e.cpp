// The extraction bounds as the service applies them to uploads: the configured
// text budgets per file and per request, the deadline and the depth bound cut
// files with a Finnish warning in the manifest and in the run's warnings, the
// manifest keeps its shape, and hostile uploads at once are all answered.
#include "test_faults_support.hpp"

#include "../ingest/test_hostile_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_request;
using testing::MultipartFile;
using testing::RawResponse;
using testing::ServiceProcess;

// Starts the service with bounds so small that short uploads reach them, posts files built for one
// bound each, and compares the extracted lengths and the warnings with exact values. words_of
// supplies the filler: numbered words, "sana0 sana1 ", cut to the exact length, and pure ASCII so
// that characters and bytes agree. The model address is a local port given no server here, yet
// accepted runs must still complete. The last test needs no running service and checks that bad
// settings stop the start.
std::string words_of(std::size_t chars) {
  std::string text;
  for (int i = 0; text.size() < chars; ++i) text += "sana" + std::to_string(i) + " ";
  text.resize(chars);
  return text;
}

// Creates a run from the files. Extraction is done before the answer comes, so the status already
// tells whether enough text was found and the manifest can be read straight away.
RawResponse post_files(int port, const std::vector<MultipartFile>& files) {
  auto [body, type] = testing::multipart_body({}, files);
  return http_request(port, "POST", "/v2/runs", body,
                      {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
}

class ExtractionBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = testing::make_temp_dir("tq-bounds-tools");
    testing::write_stalling_pdftotext(tools_.string());
    const char* path = std::getenv("PATH");
    service_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"TQ_RORIZ_OPENAI_BASE_URL", "http://127.0.0.1:1"},
                                           {"TQ_RORIZ_EXTRACTION_FILE_CHARS", "400"},
                                           {"TQ_RORIZ_EXTRACTION_REQUEST_CHARS", "600"},
                                           {"TQ_RORIZ_EXTRACTION_TIMEOUT_SECONDS", "1"},
                                           {"TQ_RORIZ_EXTRACTION_CONCURRENCY", "2"},
                                           {"PATH", tools_.string() + ":" + (path ? path : "/bin:/usr/bin")}});
  }
  void TearDown() override {
    // The service is stopped before its tools directory is removed, so it never runs without the
    // program its PATH points to.
    service_.reset();
    std::error_code ec;
    fs::remove_all(tools_, ec);
  }
  // The document writers work on a path, while an upload needs the bytes, so the file is written
  // to the tools directory and read back.
  std::string file_bytes(const std::string& name, const std::function<void(const std::string&)>& write) {
    const std::string path = (tools_ / name).string();
    write(path);
    return testing::read_file(path);
  }

  fs::path tools_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ExtractionBoundsTest, CutFilesAreWarnedOfAndTheManifestKeepsItsShape) {
  const std::string deep = file_bytes("syva.docx", [](const std::string& p) { testing::write_deep_docx(p, 100'000); });
  const std::string pdf = testing::minimal_pdf({"Hei maailma"});
  // The order of the files matters, because the request budget is spent in upload order. Each file
  // meets a different outcome: the file budget, the depth bound, the deadline, the last part of
  // the request budget, and nothing left.
  RawResponse r = post_files(service_->port(), {{"files", "iso.txt", words_of(2000), "text/plain"},
                                                {"files", "syva.docx", deep, "application/octet-stream"},
                                                {"files", "jumi.pdf", pdf, "application/pdf"},
                                                {"files", "toinen.txt", words_of(2000), "text/plain"},
                                                {"files", "kolmas.txt", words_of(100), "text/plain"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run_id = parse_json_or_null(r.body)["run_id"];
  const fs::path run_dir = service_->runs_dir() / run_id;
  Json manifest = parse_json_or_null(testing::read_file(run_dir / "run_manifest.json"));
  std::vector<std::string> keys;
  for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
  // The bounds may show only inside warnings and extracted_text. A new key for cut files would
  // change the shape and fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "created_at", "instruction", "language", "draft_model",
                                            "polish_model", "source_assets", "warnings", "v2_orchestrator"}));
  const std::vector<std::string> warnings = {
      "Tiedostosta iso.txt luettiin vain ensimmäiset 400 merkkiä tekstiä; loppu jätettiin pois.",
      "Tiedoston syva.docx rakenne on liian syvä (yli 256 sisäkkäistä tasoa); syvemmällä oleva sisältö "
      "jätettiin lukematta.",
      "Tiedoston jumi.pdf lukeminen keskeytettiin 1 sekunnin aikarajan vuoksi; siitä saatiin vain tyhjä teksti.",
      "Aineistosta luettiin yhteensä enintään 600 merkkiä tekstiä; tiedostosta toinen.txt luettiin vain alku.",
      "Aineistosta luettiin yhteensä enintään 600 merkkiä tekstiä; tiedostoa kolmas.txt ei enää luettu.",
  };
  EXPECT_EQ(manifest["warnings"], Json(warnings));
  const Json& assets = manifest["source_assets"];
  ASSERT_EQ(assets.size(), 5u);
  // Of the 600 characters for the request, iso.txt takes its file limit of 400, syva.docx gives
  // the 4 of "Alku" and jumi.pdf none. That leaves 600 - 404 = 196 for toinen.txt, less than its
  // own limit of 400, so its warning names the request budget. kolmas.txt then gets 0.
  const std::vector<std::size_t> lengths = {400, 4, 0, 196, 0};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(assets[i]["extracted_text"].get<std::string>().size(), lengths[i]) << i;
    std::vector<std::string> asset_keys;
    for (auto it = assets[i].begin(); it != assets[i].end(); ++it) asset_keys.push_back(it.key());
    EXPECT_EQ(asset_keys, (std::vector<std::string>{"name", "path", "mime", "extracted_text", "word_count"}));
  }
  EXPECT_EQ(assets[1]["extracted_text"], "Alku");

  // The run's own warnings begin with them.
  Json state = testing::wait_for_run(service_->port(), run_id, testing::run_finished, 60s);
  ASSERT_EQ(state["status"], "completed") << state.dump();
  Json result = parse_json_or_null(testing::read_file(run_dir / "result.json"));
  // Later steps may add warnings of their own, so the result may hold more than five. The check is
  // fatal because the loop below indexes the list.
  ASSERT_GE(result["warnings"].size(), warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(result["warnings"][i], warnings[i]);
  // The finished run must leave the same full list in the manifest, and not just the extraction
  // warnings written at the start.
  EXPECT_EQ(parse_json_or_null(testing::read_file(run_dir / "run_manifest.json"))["warnings"], result["warnings"]);
}

TEST_F(ExtractionBoundsTest, TheSynchronousDraftWarnsFirstOfACutFile) {
  auto [body, type] = testing::multipart_body({}, {{"files", "iso.txt", words_of(2000), "text/plain"}});
  RawResponse r = http_request(service_->port(), "POST", "/generate-offer-draft", body,
                               {{"Content-Type", type}, {"X-OpenAI-Key", testing::FAULT_TEST_KEY}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = parse_json_or_null(r.body);
  ASSERT_GE(answer["warnings"].size(), 1u);
  // Only the first entry is fixed, since the draft itself may add warnings after it.
  EXPECT_EQ(answer["warnings"][0],
            "Tiedostosta iso.txt luettiin vain ensimmäiset 400 merkkiä tekstiä; loppu jätettiin pois.");
}

// Five uploads arrive together while the service is set to two extractions at a time, so some have
// to wait. Each must still get a definite status, and none may take the service down.
TEST_F(ExtractionBoundsTest, HostileUploadsAtOnceAreAllAnswered) {
  const std::string deep =
      file_bytes("syva.docx", [](const std::string& p) { testing::write_deep_docx(p, 2'000'000); });
  const std::string fanout =
      file_bytes("viuhka.xlsx", [](const std::string& p) { testing::write_fanout_xlsx(p, 10'000, 20'000); });
  const std::string words =
      file_bytes("sanat.docx", [](const std::string& p) { testing::write_words_docx(p, 16 * 1024 * 1024); });
  const std::vector<MultipartFile> uploads = {{"files", "syva.docx", deep},
                                              {"files", "viuhka.xlsx", fanout},
                                              {"files", "sanat.docx", words},
                                              {"files", "syva.docx", deep},
                                              {"files", "viuhka.xlsx", fanout}};
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // the vector never reallocates under them.
  std::vector<int> statuses(uploads.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    // The index is captured by value, as the loop variable changes while the threads run.
    threads.emplace_back([&, i] { statuses[i] = post_files(service_->port(), {uploads[i]}).status; });
  }
  for (auto& t : threads) t.join();
  // Too little text within the bounds for the two kinds that give one word or
  // none; the member of words gives its budget's worth.
  EXPECT_EQ(statuses, (std::vector<int>{422, 422, 200, 422, 422}));
  // A last request on the same process shows that it survived the load.
  EXPECT_EQ(http_request(service_->port(), "GET", "/health/live").status, 200);
}

// Runs the binary once for each pair of setting and value, 4 x 3 = 12 starts: a word, zero and a
// negative number. Each must exit with code 2 and name the setting on stderr, so that an operator
// can see which value to correct.
TEST(ExtractionSettings, AValueThatIsNoPositiveWholeNumberStopsTheStart) {
  for (const char* name : {"TQ_RORIZ_EXTRACTION_FILE_CHARS", "TQ_RORIZ_EXTRACTION_REQUEST_CHARS",
                           "TQ_RORIZ_EXTRACTION_TIMEOUT_SECONDS", "TQ_RORIZ_EXTRACTION_CONCURRENCY"}) {
    for (const char* value : {"paljon", "0", "-3"}) {
      std::string err;
      EXPECT_EQ(testing::run_binary_for_exit_code({{name, value}}, &err), 2) << name << "=" << value;
      EXPECT_NE(err.find(name), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace tq
