// Starts the real tq-roriz binary on a free loopback port with a temporary
// data directory and talks raw HTTP to it.
#pragma once

#include "text/json.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq::testing {

struct RawResponse {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
  std::string header(const std::string& name) const;
};

// Sends bytes as they are and reads the answer until the server closes.
RawResponse send_raw(int port, const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30));

RawResponse http_request(int port, const std::string& method, const std::string& target, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {});

// n distinct words: "sana0 sana1 ...".
std::string words(int n);

struct MultipartFile {
  std::string field;
  std::string filename;
  std::string content;
  std::string content_type = "application/octet-stream";
};

// A multipart/form-data body and its Content-Type header value.
std::pair<std::string, std::string> multipart_body(const std::map<std::string, std::string>& fields,
                                                   const std::vector<MultipartFile>& files);

class ServiceProcess {
 public:
  // Starts the binary; `env` adds or overrides variables. Data directory: a fresh temporary one
  // unless `data_dir` is given (to restart on the same data).
  explicit ServiceProcess(std::map<std::string, std::string> env = {}, std::filesystem::path data_dir = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path runs_dir() const { return data_dir_ / "outputs" / "runs"; }
  const std::string& banner() const { return banner_; }
  // Kills the process with the signal and waits for it.
  void kill(int signal);
  // Exit status after the process ended by itself (waits up to `timeout`); -1 when still running.
  int wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  bool owns_data_dir_ = false;
  std::filesystem::path data_dir_;
  std::filesystem::path stderr_path_;
  std::string banner_;
};

// Runs the binary with the environment and returns its exit status (for start-up errors).
int run_binary_for_exit_code(const std::map<std::string, std::string>& env, std::string* stderr_out);

std::filesystem::path make_temp_dir(const std::string& prefix);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the text as the whole file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& text);
// A UTC timestamp `days` days before now, to the second, in the service's form.
std::string days_ago(int days);

// tools/fake_openai as a child process on a free loopback port (port 0 when it did
// not start). Killed outright at the end: nothing of it needs saving, and a graceful
// stop would wait out idle keep-alive connections.
class FakeModelProcess {
 public:
  explicit FakeModelProcess(std::vector<std::string> extra_args = {});
  ~FakeModelProcess();
  FakeModelProcess(const FakeModelProcess&) = delete;
  FakeModelProcess& operator=(const FakeModelProcess&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // POST /fake/scenario with these settings.
  void control(const Json& settings) const;
  void reset() const;
  // GET /fake/calls, and its "count" (-1 when unreadable).
  Json calls() const;
  long long call_count() const;

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace tq::testing
