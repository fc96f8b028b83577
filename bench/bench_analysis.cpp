// Procurement analysis as a generation run does it (document meta, brief,
// signals) over the RFP fixtures and over concatenations of them; the time per
// character should stay about constant up to the 80,000-character analysis cut.
#include "analysis/document_meta.hpp"
#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::fixture_dir;
using bench::read_fixture;
using bench::RFP_FIXTURES;

const std::vector<std::string>& fixture_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const char* name : RFP_FIXTURES) out.push_back(read_fixture(name));
    return out;
  }();
  return texts;
}

tq::Json asset(const std::string& name, const std::string& text) {
  return bench::text_asset(name, "/tmp/inputs/" + name, text);
}

// The three fixtures one after another, `copies` times, as one source file.
std::string concatenated(std::size_t copies) {
  std::string text;
  for (std::size_t i = 0; i < copies; ++i) {
    for (const auto& fixture : fixture_texts()) {
      text += fixture;
      text += "\n\f";
    }
  }
  return text;
}

void analyse(benchmark::State& state, const tq::Json& assets) {
  std::size_t chars = 0;
  for (const auto& a : assets) chars += tq::code_point_count(a["extracted_text"].get<std::string>());
  if (chars == 0) {
    state.SkipWithError("RFP fixtures not found; set TQ_RFP_FIXTURE_DIR");
    return;
  }
  for (auto _ : state) {
    tq::Json meta = tq::build_offer_document_meta(assets);
    tq::Json brief = tq::extract_procurement_brief(assets);
    tq::Json signals = tq::derive_procurement_signals_from_brief(brief);
    benchmark::DoNotOptimize(meta);
    benchmark::DoNotOptimize(brief);
    benchmark::DoNotOptimize(signals);
  }
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["us_per_1k_chars"] = benchmark::Counter(
      static_cast<double>(chars) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_AnalysisFixture(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const std::string& text = fixture_texts()[index];
  state.SetLabel(RFP_FIXTURES[index]);
  analyse(state, tq::Json::array({asset(RFP_FIXTURES[index], text)}));
}
BENCHMARK(BM_AnalysisFixture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The three fixtures as three source files of one request.
void BM_AnalysisThreeAssets(benchmark::State& state) {
  tq::Json assets = tq::Json::array();
  for (std::size_t i = 0; i < std::size(RFP_FIXTURES); ++i)
    assets.push_back(asset(RFP_FIXTURES[i], fixture_texts()[i]));
  analyse(state, assets);
}
BENCHMARK(BM_AnalysisThreeAssets)->Unit(benchmark::kMillisecond);

// One source file of 1 to 20 copies of the three fixtures.
void BM_AnalysisConcatenated(benchmark::State& state) {
  const std::string text = concatenated(static_cast<std::size_t>(state.range(0)));
  analyse(state, tq::Json::array({asset("koottu.txt", text)}));
}
BENCHMARK(BM_AnalysisConcatenated)->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

// Exactly 80,000 characters: the size up to which the analysis reads a source.
void BM_AnalysisEightyThousandChars(benchmark::State& state) {
  const std::string text = tq::utf8_prefix(concatenated(20), 80000);
  analyse(state, tq::Json::array({asset("koottu.txt", text)}));
}
BENCHMARK(BM_AnalysisEightyThousandChars)->Unit(benchmark::kMillisecond);

// 80,000 characters as web transcripts bring them: the real request openings of
// tests/data/rfp-corpus, whose lines each hold a whole page, over and over.
void BM_AnalysisPageLinesEightyThousandChars(benchmark::State& state) {
  std::string pages;
  const std::filesystem::path corpus = fixture_dir().parent_path() / "rfp-corpus";
  std::error_code error;
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
    if (entry.path().extension() != ".txt") continue;
    std::string text = bench::read_file_text(entry.path());
    text = text.substr(std::min(text.size(), text.find('\n') + 1));  // the source line
    texts.push_back(std::move(text));
  }
  while (!texts.empty() && tq::code_point_count(pages) < 80000) {
    for (const auto& text : texts) pages += text + "\n";
  }
  analyse(state, tq::Json::array({asset("sivut.txt", tq::utf8_prefix(pages, 80000))}));
}
BENCHMARK(BM_AnalysisPageLinesEightyThousandChars)->Unit(benchmark::kMillisecond);

// The parts of the 80,000-character case one by one: 0 document meta, 1 brief, 2 signals.
void BM_AnalysisPartAtEightyThousandChars(benchmark::State& state) {
  const tq::Json assets = tq::Json::array({asset("koottu.txt", tq::utf8_prefix(concatenated(20), 80000))});
  const tq::Json brief = tq::extract_procurement_brief(assets);
  const auto part = state.range(0);
  state.SetLabel(part == 0 ? "document meta" : part == 1 ? "brief" : "signals");
  for (auto _ : state) {
    tq::Json out = part == 0   ? tq::build_offer_document_meta(assets)
                   : part == 1 ? tq::extract_procurement_brief(assets)
                               : tq::derive_procurement_signals_from_brief(brief);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AnalysisPartAtEightyThousandChars)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
