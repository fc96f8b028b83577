// Cost of the content safeguards: the methods chapter on the RFP fixtures, and the
// whole safeguard chain of a run (work package, methods and overview guarantees, the
// sanitiser and the contamination report) on an eleven-chapter draft as it grows.
#include "analysis/procurement_brief.hpp"
#include "planning/offer_plan.hpp"
#include "safeguards/methods_section.hpp"
#include "safeguards/section_guarantees.hpp"
#include "text/text_primitives.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tq::Json;

struct Prepared {
  Json brief;
  Json plan;
};

// Brief and plan of a fixture, built once: the benchmarks measure the safeguards only.
const Prepared& prepared(std::size_t index) {
  static const std::vector<Prepared> all = [] {
    std::vector<Prepared> out;
    for (const char* name : bench::RFP_FIXTURES) {
      const Json assets = Json::array({bench::fixture_asset(name)});
      Json brief = tq::extract_procurement_brief(assets);
      Json plan = tq::build_offer_plan(brief, assets, "fi");
      out.push_back({std::move(brief), std::move(plan)});
    }
    return out;
  }();
  return all[index];
}

const char* const WORDS[] = {
    "hankinnan",
    "kohteena",
    "selvitys",
    "kuntien",
    "ilmastotoimien",
    "rahoitusmalleista",
    "vaikuttavuudesta",
    "kuvataan",
    "toteutustapa",
    "menetelmät",
    "aikataulu",
    "haastattelut",
    "kysely",
    "analyysi",
    "raportointi",
    "ohjausryhmä",
    "tilaaja",
    "asiantuntija",
    "tulokset",
    "johtopäätökset",
    "aineisto",
    "vertailu",
    "kunnat",
    "ja",
    "sekä",
    "on",
    "että",
    "syyskuussa",
    "2025",
};
constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

// A generator with a fixed seed, so that every run measures the same draft. The state carries over
// from sentence to sentence, which makes successive sentences differ.
struct Words {
  std::uint64_t state = 12345;
  std::string sentence(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      if (i) out += ' ';
      // The low bits of such a generator repeat after short periods, so the index is taken from
      // the upper 31 bits.
      out += WORDS[static_cast<std::size_t>(state >> 33) % WORD_COUNT];
    }
    return out + ".";
  }
};

// Eleven standard chapters and five work package sections with `paragraphs` paragraphs
// of about 60 words each; every fifth paragraph speaks of the tendering process.
Json draft_payload(const Json& brief, std::size_t paragraphs) {
  Words words;
  Json sections = Json::array();
  for (const char* title : bench::DRAFT_CHAPTER_TITLES) {
    Json texts = Json::array();
    const bool package = std::string(title).rfind("Työpaketti", 0) == 0;
    if (package) {
      for (const char* label : {"Tavoite: ", "Sisältö: ", "Tuotos: ", "Aikataulu: ", "Resurssit: "}) {
        texts.push_back(std::string(label) + words.sentence(8));
      }
    }
    for (std::size_t i = 0; i < paragraphs; ++i) {
      texts.push_back(i % 5 == 4 ? "Tarjoukset jätetään Hilmassa 12.3.2026 mennessä, ja " + words.sentence(50)
                                 : words.sentence(60));
    }
    sections.push_back(Json{{"title", title}, {"paragraphs", std::move(texts)}});
  }
  return Json{{"title", "Tarjous"},
              {"summary", words.sentence(40)},
              {"sections", std::move(sections)},
              {"procurement_brief", brief}};
}

void BM_MethodsSection(benchmark::State& state) {
  const Prepared& input = prepared(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto section = tq::build_methods_section_from_plan(input.brief, input.plan, "fi");
    benchmark::DoNotOptimize(section);
  }
  state.SetLabel(bench::RFP_FIXTURES[state.range(0)]);
}
BENCHMARK(BM_MethodsSection)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The order in which a run applies the safeguards to its draft.
void BM_SafeguardChain(benchmark::State& state) {
  const Prepared& input = prepared(0);
  const Json draft = draft_payload(input.brief, static_cast<std::size_t>(state.range(0)));
  std::size_t words = 0;
  // Counted once outside the timing. Titles and the summary are left out of the figure.
  for (const Json& section : draft["sections"]) {
    for (const Json& paragraph : section["paragraphs"]) words += tq::count_words(paragraph.get<std::string>());
  }
  for (auto _ : state) {
    // The draft is const and each iteration starts from it again, so no iteration sees text that
    // an earlier one has already repaired.
    Json payload = tq::ensure_work_package_sections_present(draft, input.plan, "fi").first;
    payload = tq::ensure_methods_section(payload, input.brief, input.plan, "fi");
    payload = tq::ensure_work_package_overview_section(payload, input.plan, "fi", input.brief);
    auto [sanitized, notes] = tq::sanitize_procurement_process_contamination(payload, input.plan, "fi");
    // The report reads the sanitised payload, so it measures what is left after the sanitiser.
    Json report = tq::procurement_process_contamination_report(sanitized);
    benchmark::DoNotOptimize(report);
  }
  state.counters["words"] = static_cast<double>(words);
}
// The argument is paragraphs per section. With 16 sections, 2, 8 and 32 give 32, 128 and 512
// paragraphs, plus 25 labelled lines in the work packages.
BENCHMARK(BM_SafeguardChain)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
