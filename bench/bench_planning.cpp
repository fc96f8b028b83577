// Cost of planning an offer: the plan from the briefs of the RFP fixtures and from
// synthetic briefs of growing scope, and the chapters written from a plan.
#include "analysis/procurement_brief.hpp"
#include "planning/offer_plan.hpp"
#include "planning/plan_sections.hpp"
#include "planning/work_package_overview.hpp"
#include "text/text_primitives.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tq::Json;

// The extractor takes a list of assets, so the single fixture is wrapped in an array. Callers run
// this before their timed loop, which keeps extraction out of the measured time.
Json fixture_brief(const char* name) {
  return tq::extract_procurement_brief(Json::array({bench::fixture_asset(name)}));
}

// A brief of the analysis' shape whose lists are full, with `scope_items` scope items
// drawn from recurring procurement themes so the cue tables are exercised.
Json synthetic_brief(int scope_items) {
  static const char* const themes[] = {
      "Kartoittaa kuntien ilmastotoimien rahoituksen lähteet ja rahoitusmallit",
      "Toteuttaa kysely kaikille hyvinvointialueille ja vähintään 50 kunnalle",
      "Haastattelut päätöksentekijöille ja keskeisille sidosryhmille",
      "Arvioida taloushallinnon kustannusrakenne ja tehostamispotentiaali",
      "Esittää toimenpide-ehdotukset viestintä- ja saavutettavuustoimiksi",
      "Vertailla väestömäärältään erilaisia kuntia ja vuokra-asujat",
  };
  Json brief = Json::object();
  brief["background"] =
      "Ministeriö tarvitsee riippumattoman arvion siitä, miten tavoitteet ovat toteutuneet ja miten toimeenpanoa "
      "tulisi suunnata. Selvitys tukee lainsäädännön valmistelua.";
  brief["procurement_object"] = "Hankinnan kohteena on selvitys kuntien rahoitusmalleista ja niiden vaikuttavuudesta.";
  Json scope = Json::array();
  // The themes repeat after six, and the running number keeps the items distinct: items 0 and 6
  // share a theme but end in "alueella 1" and "alueella 7". The 6 must match the length of
  // `themes`; a larger divisor would read past the array.
  for (int i = 0; i < scope_items; ++i)
    scope.push_back(std::string(themes[i % 6]) + " alueella " + std::to_string(i + 1));
  brief["service_scope_items"] = scope;
  // These lists keep a fixed length whatever `scope_items` is, so a difference in time between two
  // arguments comes from the scope alone.
  Json goals = Json::array(), deliverables = Json::array(), mandatory = Json::array(), criteria = Json::array();
  for (int i = 1; i <= 12; ++i) {
    goals.push_back("Tuottaa tietoa päätöksenteon tueksi osa-alueella " + std::to_string(i));
    deliverables.push_back("Loppuraportti ja tiivistelmä osa-alueesta " + std::to_string(i));
    criteria.push_back("Toteutustavan ja menetelmien laatu kohdassa " + std::to_string(i) + " (10 pistettä)");
  }
  for (int i = 1; i <= 16; ++i) {
    mandatory.push_back("Vastuuasiantuntijalla tulee olla kokemusta arvioinneista, vaatimus " + std::to_string(i));
  }
  brief["client_goals"] = goals;
  brief["mandatory_requirements"] = mandatory;
  brief["scored_criteria"] = criteria;
  brief["deliverables"] = deliverables;
  brief["schedule_constraints"] = {"Työ käynnistyy lokakuussa 2025.", "Väliraportti luovutetaan helmikuussa 2026.",
                                   "Loppuraportin tulee valmistua 31.5.2026 mennessä."};
  // A braced list with one string becomes a one-element JSON array, not a plain string, so the
  // field keeps the list shape of its neighbours.
  brief["supplier_requirements"] = {"Tarjoajan tulee nimetä vastuuasiantuntija ja kaksi muuta asiantuntijaa."};
  brief["offer_submission_requirements"] = {"Kuvaus toimeksiannon toteutustavasta", "Kokonaishinta"};
  brief["attachments_and_references"] = {"Liite 1: Hintalomake"};
  brief["source_map"] = Json::array();
  brief["client_name"] = "Ympäristöministeriö";
  brief["procurement_title"] = "Selvitys kuntien rahoitusmalleista";
  return brief;
}

void BM_build_offer_plan_fixture(benchmark::State& state) {
  const char* name = bench::RFP_FIXTURES[state.range(0)];
  const Json brief = fixture_brief(name);
  // A brief without scope items would time a nearly empty plan and look fast, so it is reported as
  // an error. The return has to come before the timed loop, which must not run after a skip.
  if (brief["service_scope_items"].empty()) {
    state.SkipWithError("fixture not found or empty");
    return;
  }
  const Json assets = Json::array();
  // DoNotOptimize keeps the compiler from dropping a plan that nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(tq::build_offer_plan(brief, assets, "fi"));
  state.SetLabel(name);
}

void BM_build_offer_plan_scope_items(benchmark::State& state) {
  const Json brief = synthetic_brief(static_cast<int>(state.range(0)));
  const Json assets = Json::array();
  for (auto _ : state) benchmark::DoNotOptimize(tq::build_offer_plan(brief, assets, "en"));
}

// The plan is built once, outside the loop, so only the writing of chapters is timed. One
// iteration writes the decomposition, the overview and a section for each operational work
// package, so its time depends on how many packages the plan holds.
void BM_plan_sections(benchmark::State& state) {
  const Json brief = synthetic_brief(static_cast<int>(state.range(0)));
  const Json plan = tq::build_offer_plan(brief, Json::array(), "fi");
  for (auto _ : state) {
    benchmark::DoNotOptimize(tq::build_service_decomposition_section_from_plan(brief, plan, "fi"));
    benchmark::DoNotOptimize(tq::build_work_package_overview_section_from_plan(plan, "fi", brief));
    for (const Json& package : plan["operational_work_packages"]) {
      benchmark::DoNotOptimize(tq::build_work_package_section_from_plan(package, "fi"));
    }
  }
}

}  // namespace

// DenseRange includes both ends, giving the indexes 0, 1 and 2 into RFP_FIXTURES; the upper bound
// must stay below that array's length.
BENCHMARK(BM_build_offer_plan_fixture)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// The scope grows fivefold from 12 to 60, so a time ratio well above 5 points to a cost that grows
// faster than linearly.
BENCHMARK(BM_build_offer_plan_scope_items)->Arg(12)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plan_sections)->Arg(12)->Arg(60)->Unit(benchmark::kMicrosecond);
// This expands to the program's main function, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
