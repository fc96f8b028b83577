#include "service/cli.hpp"
#include "service/config.hpp"
#include "service/http_handler.hpp"
#include "service/http_server.hpp"
#include "service/privacy.hpp"
#include "service/run_store.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Subcommands (analyze, draft, export, demo) end here; no argument or "serve" serves.
  if (std::optional<int> code = tq::run_cli(argc, argv)) return *code;
  tq::Config config;
  try {
    config = tq::load_config();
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
    tq::serve_http(options, tq::handle_request, [](int port) {
      std::printf("TQ-Roriz API running on http://127.0.0.1:%d\n", port);
      std::fflush(stdout);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq-roriz: %s\n", e.what());
    return 1;
  }
  return 0;
}
