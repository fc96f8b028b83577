// Cost of the payload hand-over: normalising a whole draft, and mapping its
// paragraphs to the evidence index, as the draft grows.
#include "generation/offer_payload.hpp"
#include "structure/claims_evidence.hpp"
#include "text/text_primitives.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace {

using tq::Json;

const char* const WORDS[] = {
    "hankinnan",
    "kohteena",
    "selvitys",
    "kuntien",
    "ilmastotoimien",
    "rahoitusmalleista",
    "vaikuttavuudesta",
    "tarjouksessa",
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
    "toimenpide-ehdotukset",
    "työpaketti",
    "aineisto",
    "vertailu",
    "kunnat",
    "ja",
    "sekä",
    "on",
    "että",
    "syyskuussa",
    "2025",
    "tammikuussa",
    "2026",
    "esihenkilöt",
    "valmennus",
    "laatu",
    "hinta",
};
// Taken from the array, so the pool can grow without another edit, though any change to it alters
// the text that the same seed yields.
constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

// A small linear congruential generator: the same text every run.
struct Words {
  std::uint64_t state = 12345;
  std::string next() {
    // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, since the low bits of such a generator repeat after short cycles.
    // With i = 12288 the word is WORDS[12288 % 38], "analyysi"; 12288 >> 8 is 48, a multiple of
    // four, so it gains the suffix 12288 >> 12 = 3 and becomes "analyysi3".
    std::size_t i = static_cast<std::size_t>(state >> 33);
    std::string word = WORDS[i % WORD_COUNT];
    // Every fourth word gets a suffix so the vocabulary is not tiny.
    if ((i >> 8) % 4 == 0) word += std::to_string((i >> 12) % 50);
    return word;
  }
  // Joins the next words with single spaces and adds no full stop, which callers append. Each call
  // moves the state on, so adding or reordering calls changes all text generated after them.
  std::string sentence(std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) out += ' ';
      out += next();
    }
    return out;
  }
};

// A draft of eleven chapters and five work package sections with paragraphs of
// about 60 words that cite evidence, plus a brief and a five-package plan.
Json draft_payload(std::size_t total_words) {
  constexpr std::size_t section_count = std::size(bench::DRAFT_CHAPTER_TITLES);
  Words words;
  Json sections = Json::array();
  for (const char* title : bench::DRAFT_CHAPTER_TITLES)
    sections.push_back(Json{{"title", title}, {"paragraphs", Json::array()}});
  std::size_t written = 0;
  // A paragraph counts as 60 words with its citations left out, so 7,500 words make 125
  // paragraphs.
  for (std::size_t i = 0; written < total_words; ++i) {
    // Cites in both forms, square brackets and a list in parentheses, with ids that cycle at
    // different lengths. Paragraph i = 122 cites [E3] and (E4, E2).
    std::string paragraph = words.sentence(30) + " [E" + std::to_string(i % 120 + 1) + "]. " + words.sentence(30) +
                            " (E" + std::to_string(i % 7 + 1) + ", E" + std::to_string(i % 11 + 1) + ").";
    written += 60;
    // 7 and 16 share no factor, so 16 paragraphs in a row reach 16 different sections and the
    // sections stay within one paragraph of each other in length; i = 3 goes to section 21 % 16 =
    // 5.
    sections[(i * 7) % section_count]["paragraphs"].push_back(std::move(paragraph));
  }
  // Sections arrive in model order, not sorted.
  Json shuffled = Json::array();
  // Again a step with no common factor, so each section appears exactly once, in the order 0, 5,
  // 10, 15, 4 and so on. If the number of titles became a multiple of 5, some sections would
  // repeat and others would be lost.
  for (std::size_t i = 0; i < section_count; ++i) shuffled.push_back(sections[(i * 5) % section_count]);

  Json packages = Json::array();
  for (int n = 1; n <= 5; ++n) {
    // The numbers match the work package sections of the draft but the names do not: "Työpaketti
    // 1: Vaihe" here, "Työpaketti 1: Käynnistys" there.
    packages.push_back(Json{{"title", "Työpaketti " + std::to_string(n) + ": Vaihe"},
                            {"purpose", words.sentence(20)},
                            {"scope_bullets", Json::array({words.sentence(6), words.sentence(6)})},
                            {"schedule", "vanha"},
                            {"resources", "Päävastuullinen asiantuntija, Sisältöasiantuntija"}});
  }
  // Title and summary carry evidence marks as well, so citations are not confined to the
  // paragraphs. The braces evaluate their elements from left to right, which fixes the order in
  // which the generator is drawn on.
  return Json{
      {"title", "Tarjous [E1]"},
      {"summary", words.sentence(80) + " [E2]"},
      {"sections", shuffled},
      {"pricing_placeholders", Json{{"total", "45 000 €"}}},
      {"assumptions", Json::array({words.sentence(12), words.sentence(12)})},
      {"missing_information", Json::array()},
      {"document_meta",
       Json{{"client_name", "Ympäristöministeriö"}, {"language", "fi"}, {"pricing_cap_amount", "60000"}}},
      {"procurement_brief",
       Json{{"schedule_constraints",
             Json::array({"Työ käynnistyy syyskuussa 2025 ja loppuraportti luovutetaan tammikuussa 2026."})}}},
      {"offer_plan", Json{{"operational_work_packages", packages}}},
      {"compliance_matrix", Json::array({Json{{"requirement", "Vastuuasiantuntijan kokemus"}}})},
      {"review_approved", false},
  };
}

void BM_normalize_offer_payload(benchmark::State& state) {
  // Built once outside the loop and const, so each iteration starts from the same raw draft.
  const Json payload = draft_payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tq::normalize_offer_payload(payload, "Tarjous"));
  // The words requested for the section paragraphs; the summary, assumptions and plan come on top.
  state.counters["words"] = static_cast<double>(state.range(0));
}

// The same draft once normalised, as every later stage and the export see it.
void BM_normalize_offer_payload_again(benchmark::State& state) {
  // The first pass runs before timing starts, so the loop measures a pass over a payload that is
  // already normalised.
  const Json payload = tq::normalize_offer_payload(draft_payload(static_cast<std::size_t>(state.range(0))), "Tarjous");
  for (auto _ : state) benchmark::DoNotOptimize(tq::normalize_offer_payload(payload, "Tarjous"));
  state.counters["words"] = static_cast<double>(state.range(0));
}

// `items` evidence items of about 25 words and a normalised draft of `paragraphs` paragraphs.
void BM_map_claims_to_evidence(benchmark::State& state) {
  const std::size_t item_count = static_cast<std::size_t>(state.range(0));
  const std::size_t paragraph_count = static_cast<std::size_t>(state.range(1));
  Words words;
  Json index = Json::array();
  for (std::size_t i = 0; i < item_count; ++i) {
    std::string excerpt = words.sentence(25) + ".";
    Json tokens = Json::array();
    // Tokens are computed here, outside the timed loop, and stored with the item beside its
    // excerpt.
    for (const std::string& token : tq::normalize_tokens(excerpt)) tokens.push_back(token);
    index.push_back(Json{{"id", "E" + std::to_string(i + 1)},
                         {"source_file", "tarjouspyynto.docx"},
                         {"excerpt", excerpt},
                         {"tokens", tokens}});
  }
  Json sections = Json::array();
  for (std::size_t s = 0; s < 16; ++s) sections.push_back(Json{{"title", "Osio"}, {"paragraphs", Json::array()}});
  // Deals paragraphs out in turn: with 100 of them, the first four sections get seven and the
  // other twelve get six.
  for (std::size_t p = 0; p < paragraph_count; ++p) sections[p % 16]["paragraphs"].push_back(words.sentence(70));
  const Json payload{{"sections", sections}};
  for (auto _ : state) benchmark::DoNotOptimize(tq::map_claims_to_evidence(payload, index));
  // The number of item and paragraph combinations, 120 × 100 = 12,000 in the smallest case, to set
  // against the time.
  state.counters["pairs"] = static_cast<double>(item_count * paragraph_count);
}

}  // namespace

// The word count doubles from step to step, so a cost in proportion to the draft would double as
// well.
BENCHMARK(BM_normalize_offer_payload)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_normalize_offer_payload_again)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond);
// The index stays at 120 items while the paragraphs double, so growth in time comes from the draft
// side.
BENCHMARK(BM_map_claims_to_evidence)
    ->Args({120, 100})
    ->Args({120, 200})
    ->Args({120, 400})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
