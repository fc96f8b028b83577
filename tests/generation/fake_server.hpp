// The fake chat-completions server (tools/fake_openai) as a child process of a
// test, with its control endpoints, for tests of the model-calling stages.
#pragma once

#include "generation/chat_client.hpp"
#include "text/json.hpp"

#include <string>
#include <vector>

namespace tq::testing {

struct FakeHttpReply {
  long status = 0;
  std::string body;
};

// One plain HTTP exchange on loopback (no proxy), at most 30 seconds.
FakeHttpReply fake_http(const std::string& method, const std::string& url, const std::string& body = "",
                        const std::vector<std::string>& headers = {});

class FakeOpenAiServer {
 public:
  // Starts TQ_TOOLS_DIR/fake_openai on a free port; port() is 0 when it did not start.
  explicit FakeOpenAiServer(std::vector<std::string> extra_args = {});
  ~FakeOpenAiServer();
  FakeOpenAiServer(const FakeOpenAiServer&) = delete;
  FakeOpenAiServer& operator=(const FakeOpenAiServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const;
  // POST /fake/scenario with the given settings; the answer (current settings).
  Json control(const Json& settings) const;
  // POST /fake/reset: command-line settings, calls forgotten.
  void reset() const;
  // GET /fake/calls.
  Json calls() const;
  // The number of calls so far; -1 when the server does not answer.
  long call_count() const;
  // The recorded calls after the first `skip` (in order).
  std::vector<Json> calls_since(long skip) const;

  // Settings that send the chat client to this server, logging off. One model call
  // at a time unless asked otherwise, so tests can follow the calls in order.
  ChatSettings chat_settings(long timeout_seconds = 30, int model_concurrency = 1) const;

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

// One server shared by the tests of a program that only change its scenario.
FakeOpenAiServer& shared_fake_openai();

}  // namespace tq::testing
