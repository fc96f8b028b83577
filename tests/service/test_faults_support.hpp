// Shared pieces of the fault, hostile-input and load tests: the fake model server
// as a child process, a misbehaving model endpoint on a loopback socket, RFP
// fixtures, and polling of run states over HTTP.
#pragma once

#include "service_harness.hpp"

#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tq::testing {

inline constexpr const char* FAULT_TEST_KEY = "sk-faults-secret-91X";
inline constexpr const char* KUOPIO_RFP = "kuopio_esihenkilovalmennus_tarjouspyynto.txt";

// A connected loopback socket, closed on destruction.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void finish_sending() const { ::shutdown(fd_, SHUT_WR); }
  // Everything the server sends until it closes or the time is up.
  std::string receive(std::chrono::milliseconds timeout) const {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[8192];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Whether the server closed the connection within the time (what it sent is dropped).
  bool closed_within(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[8192];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status code and the JSON body of an answer as received.
inline int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0; }

inline Json body_of(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? Json() : parse_json_or_null(raw.substr(end + 4));
}

// The names in a runs directory.
inline std::set<std::string> run_directories(const std::filesystem::path& runs) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(runs)) out.insert(entry.path().filename().string());
  return out;
}

inline std::string rfp_fixture(const std::string& name = KUOPIO_RFP) {
  return read_file(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name);
}

// A model endpoint that misbehaves at the socket level, which the fake server's
// scenarios cannot: it takes each connection, reads the request head and then
// follows its mode.
class BrokenModelServer {
 public:
  enum class Mode {
    close_before_answer,  // closes without a byte of answer
    reset,                // aborts the connection (RST)
    cut_in_body,          // promises a body and closes half-way through it
    stall,                // never answers; holds the connection until stopped
  };

  explicit BrokenModelServer(Mode mode) : mode_(mode) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~BrokenModelServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
  }
  BrokenModelServer(const BrokenModelServer&) = delete;
  BrokenModelServer& operator=(const BrokenModelServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      read_head(fd);
      switch (mode_) {
        case Mode::close_before_answer:
          ::close(fd);
          break;
        case Mode::reset: {
          linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::close(fd);
          break;
        }
        case Mode::cut_in_body: {
          const std::string part =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n"
              "{\"choices\": [{\"message\": {\"content\": \"{\\\"title\\\": \\\"Tar";
          (void)::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
          ::close(fd);
          break;
        }
        case Mode::stall:
          held_.push_back(fd);
          break;
      }
    }
  }

  static void read_head(int fd) {
    std::string head;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// POST /v2/runs with one text upload; the run id, or "" with a test failure.
inline std::string create_text_run(int port, const std::string& content = rfp_fixture(),
                                   const std::string& file_name = KUOPIO_RFP,
                                   const std::map<std::string, std::string>& fields = {}) {
  auto [body, type] = multipart_body(fields, {MultipartFile{"files", file_name, content, "text/plain"}});
  RawResponse response =
      http_request(port, "POST", "/v2/runs", body, {{"Content-Type", type}, {"X-OpenAI-Key", FAULT_TEST_KEY}});
  Json answer = parse_json_or_null(response.body);
  if (response.status != 200 || !answer.is_object()) return "";
  return answer.value("run_id", "");
}

inline Json run_status(int port, const std::string& run_id) {
  Json answer = parse_json_or_null(http_request(port, "GET", "/v2/runs/" + run_id).body);
  return answer.is_object() && answer.contains("run") ? answer["run"] : Json();
}

inline bool run_finished(const Json& state) {
  const std::string status = state.is_object() ? state.value("status", "") : "";
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Polls the status until `done` holds or the time is up; the last state seen.
inline Json wait_for_run(int port, const std::string& run_id, const std::function<bool(const Json&)>& done,
                         std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Json state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = run_status(port, run_id);
    if (state.is_object() && done(state)) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return state;
}

inline std::vector<std::string> run_event_names(const std::filesystem::path& run_dir) {
  std::vector<std::string> names;
  std::ifstream in(run_dir / "events.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json event = parse_json_or_null(line);
    names.push_back(event.is_object() ? event.value("event", "") : "<unparseable>");
  }
  return names;
}

// Starts the service with a limit on the size of every file it writes, the way a
// full disk refuses writes: with SIGXFSZ ignored (kept across exec), a write past
// the limit fails with EFBIG. Running as root leaves no read-only mount or
// permission to lean on, and this needs neither.
inline std::unique_ptr<ServiceProcess> start_with_file_size_limit(rlim_t limit,
                                                                  const std::map<std::string, std::string>& env,
                                                                  const std::filesystem::path& data) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  std::unique_ptr<ServiceProcess> service;
  try {
    service = std::make_unique<ServiceProcess>(env, data);
  } catch (...) {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    throw;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  return service;
}

}  // namespace tq::testing
