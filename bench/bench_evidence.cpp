// Evidence index and source cleaning over Finnish tender text of growing size;
// the time per word should stay about constant.
#include "ingest/evidence.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace {

const char* const SUBJECTS[] = {
    "Palveluntuottajan",          "Tarjoajan",    "Hankintayksikön",           "Projektiryhmän", "Toimittajan",
    "Kaupungin asiantuntijoiden", "Ohjausryhmän", "Nimetyn projektipäällikön", "Konsultin",      "Työryhmän",
};
const char* const VERBS[] = {
    "tulee kuvata",   "on esitettävä", "pitää toimittaa",   "tulee huomioida", "on raportoitava",
    "tulee arvioida", "voi täydentää", "on dokumentoitava", "tulee selvittää", "on suunniteltava",
};
const char* const OBJECTS[] = {
    "asiakaspalvelun nykytila ja kehittämistarpeet",
    "toteutuksen aikataulu ja välitavoitteet",
    "laadunvarmistuksen menettelyt",
    "hinta kiinteänä kokonaishintana",
    "vertailuperusteiden mukaiset pisteet",
    "sidosryhmien haastattelujen tulokset",
    "resursointi ja vastuunjako",
    "riskienhallinnan toimenpiteet",
    "tietosuojaan liittyvät vaatimukset",
    "loppuraportin sisältö ja rakenne",
    "kuntalaiskyselyn vastaukset",
    "työpajojen järjestelyt ja osallistujat",
};
const char* const TAILS[] = {
    "",
    " kevään aikana",
    " viimeistään 15.3.2026",
    " kahden viikon välein",
    " yhteistyössä tilaajan kanssa",
    " noin 45 000 euron budjetilla",
    " liitteen 3 mukaisesti",
    " kaikissa toimipisteissä",
    " tarvittaessa englanniksi",
    " ennen sopimuksen allekirjoittamista",
};

// Pages of about 350 words with a running header, page number and letterhead
// footer, separated by form feeds as the PDF tool writes them.
std::string finnish_tender_text(std::size_t words) {
  // The fixed seed makes each call start from the same random sequence, so the benchmarks below
  // measure comparable text and a rerun of the same build measures the same input.
  std::mt19937 rng(20260315);
  // The pool comes in by const reference to keep its array type; passed by value it would decay to
  // a pointer and std::size would not compile.
  auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
  // The total printed in the page footers, worked out ahead of the text: 10,000 words give 10000 /
  // 350 + 1 = 29. Pages close at 350 words or a little later, so the real count can be lower but
  // not higher.
  const std::size_t pages = words / 350 + 1;
  std::string text;
  std::size_t written = 0;
  std::size_t page = 1;
  std::size_t page_words = 0;
  // Reads `page` by reference, so the counter must be advanced before the call. Page 1 gets the
  // reference ESI-1001-2026 and page 2 gets ESI-1002-2026, while the line above it repeats
  // unchanged.
  auto start_page = [&]() {
    text += "Tarjouspyyntö | Esimerkkikaupunki\n";
    text += "ESI-" + std::to_string(1000 + page) + "-2026\n\n";
  };
  start_page();
  // Headers and footers are not counted in `written`, and the last sentence may run past the
  // target, so the text holds at least `words` words.
  while (written < words) {
    std::string sentence = std::string(pick(SUBJECTS)) + " " + pick(VERBS) + " " + pick(OBJECTS) + pick(TAILS) + ".";
    // About one sentence in nine gets a numbered heading on a line of its own in front, such as
    // "4.2 riskienhallinnan toimenpiteet".
    if (rng() % 9 == 0)
      sentence =
          std::to_string(rng() % 9 + 1) + "." + std::to_string(rng() % 5 + 1) + " " + pick(OBJECTS) + "\n" + sentence;
    // Counted after the heading is joined on, so heading words count towards the page and the
    // total.
    const std::size_t n = tq::count_words(sentence);
    text += sentence;
    text += (rng() % 4 == 0) ? "\n" : " ";
    written += n;
    page_words += n;
    // The second condition keeps a finished text from gaining a footer and then a header with an
    // empty page behind it.
    if (page_words >= 350 && written < words) {
      text += "\n" + std::to_string(page) + " (" + std::to_string(pages) + ")\n";
      text += "Kelloportinkatu 1 B, 33100 Tampere\nFinland\f";
      ++page;
      page_words = 0;
      start_page();
    }
  }
  return text;
}

tq::Json assets_of(const std::string& text) {
  return tq::Json::array(
      {bench::text_asset("tarjouspyyntö.pdf", "/tmp/inputs/tarjouspyyntö.pdf", text, "application/pdf")});
}

void BM_BuildEvidenceIndex(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const tq::Json assets = assets_of(finnish_tender_text(words));
  for (auto _ : state) {
    tq::Json index = tq::build_evidence_index(assets);
    benchmark::DoNotOptimize(index);
  }
  // N is the requested word count, not the exact length of the text; the linear fit and the items
  // per second both rest on it.
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CleanedSignalLines(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = finnish_tender_text(words);
  for (auto _ : state) {
    auto lines = tq::cleaned_signal_lines(text);
    benchmark::DoNotOptimize(lines);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ExcerptWithCoverage(benchmark::State& state) {
  const std::string text = finnish_tender_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto excerpt = tq::excerpt_with_coverage(text);
    benchmark::DoNotOptimize(excerpt);
  }
  state.SetComplexityN(state.range(0));
}

}  // namespace

// The sizes grow fourfold, so linear work should take about four times as long at each step; oN
// fits the times to a line and reports how far they stray from it.
BENCHMARK(BM_BuildEvidenceIndex)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_CleanedSignalLines)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ExcerptWithCoverage)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
