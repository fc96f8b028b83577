#include "service/cli.hpp"
#include "service/config.hpp"
#include "service/http_handler.hpp"
#include "service/http_server.hpp"
#include "service/privacy.hpp"
#include "service/request_guard.hpp"
#include "service/run_store.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

namespace {

// Longer deadlines than a day are a day: far beyond any real client, and clear of overflow.
constexpr long long MAX_TIMEOUT_SECONDS = 86400;

// The liveness probe and a run's status (its state in memory, two small files) are
// what front ends poll; they are answered on the I/O thread that read them.
bool answered_at_once(const tq::HttpRequest& request) {
  if (request.method != "GET") return false;
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (path == "/health/live") return true;
  constexpr std::string_view RUNS = "/v2/runs/run_";
  if (path.substr(0, RUNS.size()) != RUNS || path.size() == RUNS.size()) return false;
  return path.find_first_not_of("0123456789_", RUNS.size()) == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Subcommands (analyze, draft, export, demo) end here; no argument or "serve" serves.
  if (std::optional<int> code = tq::run_cli(argc, argv)) return *code;
  // Run data is the user's alone: new files 0600, directories 0700. No core image
  // either, so a crash never writes a run's API key to disk.
  ::umask(077);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  tq::Config config;
  try {
    config = tq::load_config();
    tq::require_token_beyond_loopback(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq-roriz: %s\n", e.what());
    return 2;
  }
  tq::install_config(config);
  // Removals a crash cut short first (they are no runs), then the runs themselves.
  tq::complete_interrupted_removals();
  tq::recover_incomplete_runs();

  tq::HttpServerOptions options;
  options.host = config.host;
  options.port = config.port;
  options.max_body_bytes = config.max_body_bytes;
  options.handler_threads = static_cast<std::size_t>(config.http_threads);
  options.max_connections = static_cast<std::size_t>(config.max_connections);
  options.body_budget_bytes = static_cast<std::uint64_t>(config.body_budget_bytes);
  options.head_timeout = std::chrono::seconds(std::min(config.head_timeout_seconds, MAX_TIMEOUT_SECONDS));
  options.body_grace = std::chrono::seconds(std::min(config.body_grace_seconds, MAX_TIMEOUT_SECONDS));
  options.min_body_bytes_per_second = static_cast<std::uint64_t>(config.min_body_bytes_per_second);
  options.runs_on_io_thread = answered_at_once;
  try {
    tq::serve_http(options, tq::handle_request, [&config](int port) {
      // The guard needs the port actually bound (TQ_RORIZ_PORT=0 picks a free one).
      tq::RequestGuardSettings guard;
      if (config.allowed_origins_set) guard.allowed_origins = config.allowed_origins;
      guard.allowed_hosts = config.allowed_hosts;
      guard.api_token = config.api_token;
      guard.bind_host = config.host;
      guard.port = port;
      tq::install_request_guard(std::move(guard));
      std::printf("TQ-Roriz API running on http://127.0.0.1:%d\n", port);
      std::fflush(stdout);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq-roriz: %s\n", e.what());
    return 1;
  }
  return 0;
}
