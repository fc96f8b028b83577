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
class FakeModel {
  // The fake keeps connections alive; the raw client reads until the close.
  inline static const std::vector<std::pair<std::string, std::string>> kControlHeaders = {
      {"Content-Type", "application/json"}, {"Connection", "close"}};

 public:
  FakeModel() {
    const std::string program = std::string(TQ_TOOLS_DIR) + "/fake_openai";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(fds[1], 1);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(program.c_str(), program.c_str(), "--port", "0", "--keep", "400", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
  }
  ~FakeModel() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FakeModel(const FakeModel&) = delete;
  FakeModel& operator=(const FakeModel&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void control(const Json& settings) const {
    http_request(port_, "POST", "/fake/scenario", dump_line(settings), kControlHeaders);
  }
  void reset() const { http_request(port_, "POST", "/fake/reset", "{}", kControlHeaders); }
  Json calls() const { return parse_json_or_null(http_request(port_, "GET", "/fake/calls", "", kControlHeaders).body); }
  long call_count() const {
    const Json c = calls();
    return c.is_object() && c["count"].is_number() ? c["count"].get<long>() : -1;
  }

 private:
  int pid_ = -1;
  int port_ = 0;
};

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

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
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
      {"pricing_placeholders", Json{{"total", "28 500 €"}, {"breakdown", "Työpaketeittain"}, {"terms", "14 pv netto"}}}};
}

}  // namespace tq::draft_export_test
