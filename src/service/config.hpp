// Process configuration, read from the environment once at start.
#pragma once

#include "ingest/extraction_budget.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq {

struct Config {
  std::string host = "127.0.0.1";
  int port = 5006;
  std::uint64_t max_body_bytes = 268435456;
  // The HTTP server's bounds (see HttpServerOptions).
  long long http_threads = 64;
  long long max_connections = 1024;
  long long body_budget_bytes = 1073741824;
  long long head_timeout_seconds = 30;
  long long body_grace_seconds = 30;
  long long min_body_bytes_per_second = 16384;
  // TQ_RORIZ_ALLOWED_ORIGINS (comma-separated; unset: the loopback front ends),
  // TQ_RORIZ_ALLOWED_HOSTS and TQ_RORIZ_API_TOKEN: who may call (request_guard.hpp).
  std::vector<std::string> allowed_origins;
  bool allowed_origins_set = false;
  std::vector<std::string> allowed_hosts;
  std::string api_token;
  std::filesystem::path resources_dir;
  std::filesystem::path data_dir;
  std::filesystem::path template_path;
  // Time budget of one run from the moment the worker starts it, and the interval
  // of the heartbeat that keeps its stored state fresh while a model call blocks.
  long long generation_budget_seconds = 900;
  long long generation_heartbeat_seconds = 10;
  // Bounds of extracting the uploads' text: characters per file and per request,
  // seconds per file, extractions at once.
  ExtractionLimits extraction;
};

// Smaller budgets and heartbeat intervals are raised to these.
inline constexpr long long MIN_GENERATION_BUDGET_SECONDS = 240;
inline constexpr long long MIN_GENERATION_HEARTBEAT_SECONDS = 5;

// A setting that cannot be used (a port that is not a whole number, ...).
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Value of an environment variable; an empty variable counts as unset ("").
std::string env_value(const char* name);
// The first set variable of the names, in order; "" when none is.
std::string env_first(std::initializer_list<const char*> names);
// Parses a whole number setting; throws ConfigError naming the variable.
long long parse_whole_number(const std::string& name, const std::string& value);

// Reads the environment, settles the locations and creates the data directories.
Config load_config();

// Serving beyond loopback needs a token: throws ConfigError when TQ_RORIZ_HOST is
// not a loopback address and TQ_RORIZ_API_TOKEN is unset.
void require_token_beyond_loopback(const Config& config);

// The configuration in use. `install_config` makes it current (start-up and tests).
const Config& app_config();
void install_config(Config config);

// Creates the directory and its missing parents readable by the owner only (0700);
// directories that exist are left as they are. Throws std::filesystem::filesystem_error.
void create_private_directories(const std::filesystem::path& dir);

// Data directory layout.
std::filesystem::path inputs_dir();
std::filesystem::path outputs_dir();
std::filesystem::path runs_dir();
std::filesystem::path audit_dir();

}  // namespace tq
