// Shared inputs of the chunked generation and repair pass tests: source assets
// from the RFP fixtures, the context the orchestrator derives from them, and
// small readers of batches and sections.
#pragma once

#include "analysis/procurement_brief.hpp"
#include "analysis/procurement_signals.hpp"
#include "ingest/evidence.hpp"
#include "planning/offer_plan.hpp"
#include "structure/section_specs.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq::chunked_test {

using Strings = std::vector<std::string>;

inline Json asset(const std::string& name, const std::string& text) {
  return Json{{"name", name},
              {"path", "/uploads/" + name},
              {"mime", "text/plain"},
              {"extracted_text", text},
              {"word_count", static_cast<long long>(count_words(text))}};
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline const Strings& fixture_names() {
  static const Strings names = {"kuopio_esihenkilovalmennus_tarjouspyynto.txt",
                                "stm_mielenterveysstrategian_valiarviointi.txt",
                                "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"};
  return names;
}

// The first `count` RFP fixtures as source assets (each about 830 words).
inline Json fixture_assets(std::size_t count = 1) {
  Json assets = Json::array();
  for (std::size_t i = 0; i < count && i < fixture_names().size(); ++i) {
    assets.push_back(asset(fixture_names()[i], read_fixture(fixture_names()[i])));
  }
  return assets;
}

// The assets with their word counts replaced so that they sum to `words`.
inline Json with_total_words(Json assets, long long words) {
  for (std::size_t i = 0; i < assets.size(); ++i) assets[i]["word_count"] = i == 0 ? words : 0;
  return assets;
}

// What the orchestrator derives from the sources before drafting.
struct DraftContext {
  Json assets;
  Json brief;
  Json signals;
  Json plan;
  Json specs;
  Json evidence;
};

inline DraftContext draft_context(const Json& assets, const std::string& language = "fi") {
  DraftContext c;
  c.assets = assets;
  c.brief = extract_procurement_brief(assets);
  c.signals = derive_procurement_signals_from_brief(c.brief);
  c.plan = build_offer_plan(c.brief, assets, language);
  c.specs = build_offer_section_specs(assets, c.signals, c.brief, c.plan, language);
  c.evidence = build_evidence_index(assets);
  return c;
}

// The number prefix of a title ("2.3" of "2.3 Menetelmät", "1." of "1. Tarjouksen yhteenveto").
inline std::string title_number(const std::string& title) { return title.substr(0, title.find(' ')); }

// Batches as lists of title numbers.
inline std::vector<Strings> batch_numbers(const Json& batches) {
  std::vector<Strings> out;
  for (const Json& batch : batches) {
    Strings numbers;
    for (const Json& spec : batch) numbers.push_back(title_number(spec.value("title", "")));
    out.push_back(numbers);
  }
  return out;
}

inline Strings section_titles(const Json& payload) {
  Strings titles;
  if (!payload.is_object() || !payload.contains("sections") || !payload["sections"].is_array()) return titles;
  for (const Json& section : payload["sections"]) {
    titles.push_back(section.is_object() ? normalize_whitespace(section.value("title", "")) : "");
  }
  return titles;
}

inline Strings spec_titles(const Json& specs) {
  Strings titles;
  for (const Json& spec : specs) titles.push_back(spec.value("title", ""));
  return titles;
}

inline Json spec(const std::string& title, long long words, long long paragraphs = 4, Strings points = {}) {
  return Json{{"title", title},
              {"focus", "Kuvaa " + title},
              {"minimum_words", words},
              {"minimum_paragraphs", paragraphs},
              {"required_points", points}};
}

}  // namespace tq::chunked_test
