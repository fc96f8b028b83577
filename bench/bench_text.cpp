// Throughput of the text primitives that every score is computed with.
#include "text/text_primitives.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Repeats the samples in order until the text has at least the requested bytes. It can overshoot
// by one sample and a space, which the 200 spare bytes in the reserve cover without a
// reallocation.
std::string finnish_text(std::size_t bytes) {
  // The samples mix multi-byte letters, brackets, line breaks and periods inside dates and times,
  // as in "1.8.2025 klo 12.00?", where a period does not end the sentence.
  static const char* const sentences[] = {
      "Hankinnan kohteena on selvitys kuntien talouden kehityksestä vuosina 2020–2025.",
      "Tarjoajan on kuvattava työn toteutustapa, aikataulu ja resurssit.",
      "Työpaketti 2: Aineiston keruu ja haastattelut (kick-off, työpajat).",
      "Tilaaja arvioi tarjoukset laadun (60 %) ja hinnan (40 %) perusteella!",
      "Onko raportti valmis viimeistään 1.8.2025 klo 12.00?\n",
      "Selvityksen tulokset esitellään ohjausryhmälle.\n\n",
  };
  std::string text;
  text.reserve(bytes + 200);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // The divisor must equal the number of samples above.
    text += sentences[i % 6];
    text += ' ';
  }
  return text;
}

void BM_normalize_tokens(benchmark::State& state) {
  // The shift turns the argument into mebibytes, so 16 asks for 16,777,216 bytes.
  const std::string text = finnish_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tq::normalize_tokens(text));
  // Uses the real text size, which is slightly above the requested one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_split_sentences(benchmark::State& state) {
  const std::string text = finnish_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tq::split_sentences(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_normalize_whitespace(benchmark::State& state) {
  const std::string text = finnish_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tq::normalize_whitespace(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

// Throughput that stays level from 1 to 16 MiB points to a cost linear in the text.
BENCHMARK(BM_normalize_tokens)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_split_sentences)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_normalize_whitespace)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
