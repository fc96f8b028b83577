/*
 * Runs the fake chat server as a child process and talks to it over HTTP. The constructor forks
 * the program and reads its port from a pipe on the child's standard output; url() builds on that
 * port, and the control and query methods send their requests there through fake_http. The
 * destructor stops the child and closes the pipe. Settings and recorded calls live in the server,
 * so tests that share one instance also share that state until reset().
 */
#include "fake_server.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tq::testing {

namespace {

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user) {
  // libcurl may deliver a body in several pieces, hence the append. Returning any other count
  // would make it abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

FakeHttpReply fake_http(const std::string& method, const std::string& url, const std::string& body,
                        const std::vector<std::string>& headers) {
  FakeHttpReply reply;
  CURL* h = curl_easy_init();
  if (h == nullptr) return reply;
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    // libcurl keeps this pointer without copying, so body must outlive the transfer; the explicit
    // size lets it contain null bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  // On failure the status stays 0, though the body may already hold part of an answer.
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return reply;
}

FakeOpenAiServer::FakeOpenAiServer(std::vector<std::string> extra_args) {
  const std::string program = std::string(TQ_TOOLS_DIR) + "/fake_openai";
  std::vector<std::string> args = {program, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // These pointers refer into args, which must not change from here until execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(fds[1], 1);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    close(fds[0]);
    close(fds[1]);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stream buffers inherited from the test process.
    _exit(127);
  }
  // With its own copy of the write end open, the parent would never see end of file if the child
  // died early.
  close(fds[1]);
  out_fd_ = fds[0];
  if (pid_ < 0) return;
  // The bound port is the first line the server prints.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Without any output atoi yields 0, the value for a failed start.
  port_ = std::atoi(line.c_str());
}

FakeOpenAiServer::~FakeOpenAiServer() {
  // The check matters: kill with -1 would signal every process it may reach. waitpid then reaps
  // the child.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::string FakeOpenAiServer::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

Json FakeOpenAiServer::control(const Json& settings) const {
  return parse_json_or_null(fake_http("POST", url() + "/fake/scenario", dump_line(settings)).body);
}

void FakeOpenAiServer::reset() const { fake_http("POST", url() + "/fake/reset", "{}"); }

Json FakeOpenAiServer::calls() const { return parse_json_or_null(fake_http("GET", url() + "/fake/calls").body); }

long FakeOpenAiServer::call_count() const {
  const Json c = calls();
  return c.is_object() ? c.value("count", -1L) : -1L;
}

std::vector<Json> FakeOpenAiServer::calls_since(long skip) const {
  std::vector<Json> out;
  const Json c = calls();
  if (!c.is_object() || !c.contains("calls") || !c["calls"].is_array()) return out;
  for (const Json& call : c["calls"]) {
    // Calls carry a running number "n": with skip 2, numbers 3 and up are kept.
    if (call.value("n", 0L) > skip) out.push_back(call);
  }
  return out;
}

ChatSettings FakeOpenAiServer::chat_settings(long timeout_seconds, int model_concurrency) const {
  ChatSettings settings;
  settings.base_url = url();
  settings.timeout_seconds = timeout_seconds;
  settings.model_concurrency = model_concurrency;
  settings.log_enabled = false;
  return settings;
}

FakeOpenAiServer& shared_fake_openai() {
  static FakeOpenAiServer fake;
  return fake;
}

}  // namespace tq::testing
