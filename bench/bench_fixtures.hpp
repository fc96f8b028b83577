// What the benchmark programs read: the request fixtures beside the tests, made into
// source assets as the ingest makes them, and the chapter titles of a standard draft.
#pragma once

#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline const char* const RFP_FIXTURES[] = {
    "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
    "kuopio_esihenkilovalmennus_tarjouspyynto.txt",
    "stm_mielenterveysstrategian_valiarviointi.txt",
};

// The fixtures live in the source tree; TQ_RFP_FIXTURE_DIR overrides the place.
inline std::filesystem::path fixture_dir() {
  if (const char* dir = std::getenv("TQ_RFP_FIXTURE_DIR"); dir && *dir) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "rfp";
}

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline std::string read_fixture(const std::string& name) { return read_file_text(fixture_dir() / name); }

// A source asset of extracted text, with the ingest's keys in its order.
inline tq::Json text_asset(const std::string& name, const std::string& path, const std::string& text,
                           const char* mime = "text/plain") {
  return tq::Json{
      {"name", name}, {"path", path}, {"mime", mime}, {"extracted_text", text}, {"word_count", tq::count_words(text)}};
}

inline tq::Json fixture_asset(const std::string& name) {
  return text_asset(name, (fixture_dir() / name).string(), read_fixture(name));
}

// The eleven standard chapters and five work package sections of a draft, in order.
inline const char* const DRAFT_CHAPTER_TITLES[] = {
    "1. Tarjouksen yhteenveto",
    "2. Hankinnan kohde ja tavoitteet",
    "2.1 Tausta ja toimintaympäristö",
    "2.2 Palvelun jäsennys",
    "2.3 Menetelmät",
    "Työpaketti 1: Käynnistys",
    "Työpaketti 2: Tiedonkeruu",
    "Työpaketti 3: Analyysi",
    "Työpaketti 4: Vertailu",
    "Työpaketti 5: Raportointi",
    "2.4 Työpakettien kokonaisuus",
    "3. Lopputulokset ja tuotokset",
    "4. Aikataulu",
    "5. Henkilöstö ja resurssit",
    "6. Ohjaus, raportointi ja laatu",
    "7. Hinta ja muut ehdot",
};

}  // namespace bench
