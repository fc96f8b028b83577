// The DOCX export of a whole offer (eleven chapters, five work packages, a plan,
// a brief and a price cap) from the real template, with the time split into
// rendering the cover, building the document and saving and patching the package.
#include "../tests/export/test_export_driver_fixture.hpp"
#include "export/export_driver.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path scratch_dir(const char* name) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tq_bench_export_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_GenerateOfferDocx(benchmark::State& state) {
  const std::filesystem::path dir = scratch_dir("full");
  const tq::Json payload = tq::export_fixture::realistic_payload();
  const tq::OfferExportSettings settings =
      tq::export_fixture::settings_for(tq::export_fixture::TEMPLATE_PATH, dir.string());
  double cover = 0, building = 0, saving = 0;
  for (auto _ : state) {
    tq::OfferExportTimings timings;
    tq::OfferDocxResult result = tq::generate_offer_docx(dir, payload, settings, &timings);
    if (!result.path) {
      state.SkipWithError(result.error.value_or("export failed").c_str());
      break;
    }
    cover += timings.cover_ms;
    building += timings.building_ms;
    saving += timings.saving_ms;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["cover_ms"] = cover / n;
  state.counters["building_ms"] = building / n;
  state.counters["saving_ms"] = saving / n;
  state.SetItemsProcessed(state.iterations());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_GenerateOfferDocx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
