#include "service/cli.hpp"
#include "service/config.hpp"
#include "service/http_handler.hpp"
#include "service/http_server.hpp"
#include "service/privacy.hpp"
#include "service/request_guard.hpp"
#include "service/run_store.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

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
