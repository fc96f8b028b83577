// Shared pieces of the draft and export end-to-end tests: the fake model server
// as a child process, JSON requests, a hand-made run directory and an approved payload.
#pragma once

#include "service_harness.hpp"
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq::draft_export_test {

namespace fs = std::filesystem;
using testing::http_request;
using testing::RawResponse;

inline const std::string kKey = "sk-draft-export-secret-91X";

// tools/fake_openai on a free loopback port, for the life of the object.
using FakeModel = testing::FakeModelProcess;

inline Json body_of(const RawResponse& response) { return parse_json_or_null(response.body); }

inline RawResponse post_json(int port, const std::string& path, const std::string& body) {
  return http_request(port, "POST", path, body, {{"Content-Type", "application/json"}});
}

inline std::string rfp_fixture(const std::string& name = "kuopio_esihenkilovalmennus_tarjouspyynto.txt") {
  std::ifstream in(std::string(TQ_TEST_DATA_DIR) + "/rfp/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  if (record.is_object()) {
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

// An approved payload with two chapters of text and all three price texts.
inline Json approved_payload() {
  return Json{
      {"title", "Esihenkilövalmennuksen tarjous"},
      {"review_approved", true},
      {"sections",
       Json::array({Json{{"title", "1. Hankinnan kohde ja tavoitteet"},
                         {"paragraphs", Json::array({"Valmennamme kaupungin esihenkilöt kolmessa vaiheessa. "
                                                     "Työ alkaa käynnistyskokouksella ja päättyy loppuraporttiin."})}},
                    Json{{"title", "7. Hinta ja muut ehdot"},
                         {"paragraphs", Json::array({"Hinta perustuu arvioituun työmäärään."})}}})},
      {"pricing_placeholders",
       Json{{"total", "28 500 €"}, {"breakdown", "Työpaketeittain"}, {"terms", "14 pv netto"}}}};
}

}  // namespace tq::draft_export_test
