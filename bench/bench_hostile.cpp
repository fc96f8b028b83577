// Resident memory and time of extracting crafted uploads the way a create request
// does (one request's extraction under the default limits): elements nested 4×10⁷
// deep, one 10 KB shared string behind 200,000 cells, a 500 MB member of words,
// a PDF whose tool stalls, 16 MiB of plain text, and the first two at once. Each
// runs once; the counters give resident memory before, at the peak and after (MB)
// and the characters extracted.
#include "ingest/text_extraction.hpp"

#include "../tests/ingest/test_hostile_files.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using tq::testing::TempDir;

constexpr double MB = 1024.0 * 1024.0;

// Finds a line such as "VmRSS:  204800 kB" and returns 200; atof skips the blanks and stops at the
// unit. The colon in the prefix keeps a key from matching a longer one. Returns -1 when the key is
// absent or the file cannot be opened.
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
  }
  return -1;
}

// Writing 5 makes Linux reset the process's peak resident size (VmHWM) to its current size.
// Without this, a run would report the highest peak of the benchmarks before it.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Creates a file on first use, with the name choosing the generator. A new benchmark needs a
// branch here for its file name, because an unknown name gets a path with nothing written to it.
struct Files {
  TempDir dir;
  std::map<std::string, std::string> paths;

  const std::string& get(const std::string& name) {
    auto it = paths.find(name);
    if (it != paths.end()) return it->second;
    const std::string path = dir.file(name);
    if (name == "deep.docx") tq::testing::write_deep_docx(path, 40'000'000);
    if (name == "fanout.xlsx") tq::testing::write_fanout_xlsx(path, 10'000, 200'000);
    if (name == "words.docx") tq::testing::write_words_docx(path, 500'000'000);
    if (name == "stall.pdf") {
      tq::testing::write_file(path, tq::testing::minimal_pdf({"Hei maailma"}));
      // Goes into the same directory as the fixtures, which run() puts first in its search path,
      // ahead of the system's own tool.
      tq::testing::write_stalling_pdftotext(dir.path().string());
    }
    if (name == "text16m.txt") {
      std::string text;
      while (text.size() < 16 * 1024 * 1024) text += "Hankinnan kohteena on selvitys asiakaspalvelusta. ";
      tq::testing::write_file(path, text);
    }
    return paths.emplace(name, path).first->second;
  }
};

Files& files() {
  static Files f;
  return f;
}

// Every named file extracted by its own request, all at once.
void run(benchmark::State& state, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  // Files are made before the timed loop and the first memory reading, so generating them does not
  // count as extraction time.
  for (const auto& name : names) paths.push_back(files().get(name));
  tq::testing::ScopedPath path(files().dir.path().string() + ":/bin:/usr/bin");
  double before = 0, peak = 0, after = 0;
  std::size_t chars = 0;
  std::size_t warnings = 0;
  for (auto _ : state) {
    before = status_mb("VmRSS");
    reset_peak();
    {
      // This inner block frees the assets before the final reading, so rss_after_MB shows what the
      // process still holds once the results are gone.
      std::vector<tq::Json> assets(paths.size());
      std::vector<std::size_t> warned(paths.size());
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each thread writes just its own slot in vectors sized beforehand, so no lock is needed.
        // The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] {
          // One extraction object per thread, as for separate requests: the files do not share one
          // set of limits.
          tq::UploadExtraction extraction{tq::ExtractionLimits{}};
          assets[i] = extraction.source_asset(names[i], paths[i], tq::guess_mime_type(names[i]));
          warned[i] = extraction.warnings().size();
        });
      }
      for (auto& t : threads) t.join();
      // Read after the joins, when all extraction has ended, and while the extracted texts are
      // still in memory.
      peak = status_mb("VmHWM");
      chars = 0;
      warnings = 0;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        // size() counts UTF-8 bytes, so a letter such as "ä" adds two.
        chars += assets[i]["extracted_text"].get<std::string>().size();
        warnings += warned[i];
      }
    }
    after = status_mb("VmRSS");
  }
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_after_MB"] = after;
  state.counters["text_bytes"] = static_cast<double>(chars);
  state.counters["warnings"] = static_cast<double>(warnings);
  // The size of the first file alone; for the pair run at once that is deep.docx.
  state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(paths[0])) / 1024.0;
}

void BM_HostileDeepNesting(benchmark::State& state) { run(state, {"deep.docx"}); }
void BM_HostileSharedStringFanOut(benchmark::State& state) { run(state, {"fanout.xlsx"}); }
void BM_HostileMemberOfWords(benchmark::State& state) { run(state, {"words.docx"}); }
void BM_HostileStallingPdfTool(benchmark::State& state) { run(state, {"stall.pdf"}); }
void BM_HostilePlainText16MiB(benchmark::State& state) { run(state, {"text16m.txt"}); }
void BM_HostileTwoAtOnce(benchmark::State& state) { run(state, {"deep.docx", "fanout.xlsx"}); }

// One iteration is fixed because these runs are heavy and the counters keep the last iteration's
// values. The work happens in worker threads, so wall time is the figure to read; the CPU column
// covers the main thread.
BENCHMARK(BM_HostileDeepNesting)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileSharedStringFanOut)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileMemberOfWords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileStallingPdfTool)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePlainText16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileTwoAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
