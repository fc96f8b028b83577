/*
 * Builds the process settings from environment variables and hands out the set in use. load_config
 * starts from the defaults in Config, replaces those whose variables are non-empty, refuses
 * unusable values with a ConfigError, then settles the paths and creates the data directories.
 * app_config loads on first use unless install_config came earlier; both work on one slot and one
 * keep-alive list under the same mutex. The directory helpers at the end go through app_config, so
 * calling one can trigger that first load.
 */
#include "service/config.hpp"

#include "generation/chat_client.hpp"
#include "service/request_guard.hpp"
#include "text/error_catalogue.hpp"
#include "text/unicode.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifndef TQ_DEFAULT_RESOURCES_DIR
#define TQ_DEFAULT_RESOURCES_DIR "resources"
#endif

namespace tq {

namespace fs = std::filesystem;

// getenv gives null for an unset variable, and a std::string must not be built from null.
std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Nothing is trimmed here, so a variable holding just blanks counts as set and hides the names
// after it.
std::string env_first(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env_value(name);
    if (!value.empty()) return value;
  }
  return {};
}

namespace {

// The catalogue's sentence about the setting `name` and the value it was given.
ConfigError setting_refused(const char* text, std::string_view name, std::string_view value) {
  return ConfigError(fill_template(text, {{"name", name}, {"value", value}}));
}

}  // namespace

// Checks the characters itself because stoll alone would read "12abc" as 12. After trimming, one
// leading sign may stand before the digits: " +15 " gives 15, while "", "-" and "1.5" are refused.
long long parse_whole_number(const std::string& name, const std::string& value) {
  std::string text = trim(value);
  std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  bool digits = text.size() > start;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') digits = false;
  }
  if (!digits) throw setting_refused(config_texts::NOT_WHOLE_NUMBER, name, value);
  try {
    // With the characters checked, what stoll can still refuse is a number outside the range of
    // long long, in either direction.
    return std::stoll(text);
  } catch (...) {
    throw setting_refused(config_texts::TOO_LARGE, name, value);
  }
}

namespace {

// weakly_canonical accepts a path whose last parts do not exist yet, as a data directory may not
// on first start. A lookup error falls back to the absolute path, or to the path as given.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : canonical;
}

// A whole number above zero, when the variable is set.
void read_positive_setting(const char* name, long long& setting) {
  const std::string text = env_value(name);
  if (text.empty()) return;
  const long long value = parse_whole_number(name, text);
  if (value <= 0) throw setting_refused(config_texts::NOT_POSITIVE, name, text);
  setting = value;
}

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

// Empty until the first load or install. Hold config_mutex while reading or replacing it.
std::shared_ptr<const Config>& config_slot() {
  static std::shared_ptr<const Config> slot;
  return slot;
}

// Every configuration ever installed stays alive, so a reference handed out
// by app_config() stays valid even after a test installs another one.
std::vector<std::shared_ptr<const Config>>& installed_configs() {
  static std::vector<std::shared_ptr<const Config>> all;
  return all;
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The last item ends at text.size(), which moves start one past it and stops the loop. "a, ,b"
  // gives "a" and "b"; an empty text takes one round and gives no items.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = trim(std::string_view(text).substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

}  // namespace

// load_config does not call this, so the caller runs it on the finished configuration. The token
// was trimmed on loading, so one made of blanks counts as missing.
void require_token_beyond_loopback(const Config& config) {
  if (is_loopback_host(config.host) || !config.api_token.empty()) return;
  throw ConfigError(fill_template(config_texts::HOST_NOT_LOOPBACK, {{"host", config.host}}));
}

void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  // Parents come first because mkdir makes a single level; going level by level also gives each
  // new parent mode 0700.
  if (!parent.empty() && parent != dir) create_private_directories(parent);
  // EEXIST is accepted because another thread or process may create the directory after the check
  // above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("mkdir", dir, std::error_code(errno, std::generic_category()));
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the result is checked
  // once more.
  if (!fs::is_directory(dir, ec)) {
    throw fs::filesystem_error("mkdir", dir, std::make_error_code(std::errc::not_a_directory));
  }
}

Config load_config() {
  Config config;
  std::string port = env_first({"TQ_RORIZ_PORT", "RAAMITIN_PORT"});
  if (!port.empty()) {
    long long value = parse_whole_number("TQ_RORIZ_PORT", port);
    // The range is checked before narrowing to int. Port 0 is accepted.
    if (value < 0 || value > 65535) throw ConfigError(fill_template(config_texts::PORT_INVALID, {{"value", port}}));
    config.port = static_cast<int>(value);
  }
  std::string host = env_value("TQ_RORIZ_HOST");
  if (!host.empty()) config.host = trim(host);
  const std::string origins = env_value("TQ_RORIZ_ALLOWED_ORIGINS");
  if (!origins.empty()) {
    // Kept apart from the list so that a value such as ",", which gives no origins, still differs
    // from an unset variable.
    config.allowed_origins_set = true;
    config.allowed_origins = comma_list(origins);
  }
  config.allowed_hosts = comma_list(env_value("TQ_RORIZ_ALLOWED_HOSTS"));
  config.api_token = trim(env_value("TQ_RORIZ_API_TOKEN"));
  long long max_body = static_cast<long long>(config.max_body_bytes);
  read_positive_setting("TQ_RORIZ_MAX_BODY_BYTES", max_body);
  config.max_body_bytes = static_cast<std::uint64_t>(max_body);
  read_positive_setting("TQ_RORIZ_HTTP_THREADS", config.http_threads);
  read_positive_setting("TQ_RORIZ_MAX_CONNECTIONS", config.max_connections);
  read_positive_setting("TQ_RORIZ_BODY_BUDGET_BYTES", config.body_budget_bytes);
  read_positive_setting("TQ_RORIZ_HEAD_TIMEOUT_SECONDS", config.head_timeout_seconds);
  read_positive_setting("TQ_RORIZ_BODY_GRACE_SECONDS", config.body_grace_seconds);
  read_positive_setting("TQ_RORIZ_MIN_BODY_BYTES_PER_SECOND", config.min_body_bytes_per_second);

  std::string budget = env_value("TQ_RORIZ_GENERATION_BUDGET_SECONDS");
  if (!budget.empty()) {
    // A low value is raised, not refused: 100, 0 and -5 all become 240. The heartbeat below is
    // treated the same way with its minimum of 5.
    config.generation_budget_seconds =
        std::max(MIN_GENERATION_BUDGET_SECONDS, parse_whole_number("TQ_RORIZ_GENERATION_BUDGET_SECONDS", budget));
  }
  std::string heartbeat = env_value("TQ_RORIZ_GENERATION_HEARTBEAT_SECONDS");
  if (!heartbeat.empty()) {
    config.generation_heartbeat_seconds = std::max(
        MIN_GENERATION_HEARTBEAT_SECONDS, parse_whole_number("TQ_RORIZ_GENERATION_HEARTBEAT_SECONDS", heartbeat));
  }

  // A positive whole number, or the default when unset.
  auto positive = [](const char* name, long long fallback) {
    std::string text = env_value(name);
    if (text.empty()) return fallback;
    long long value = parse_whole_number(name, text);
    if (value <= 0) throw setting_refused(config_texts::NOT_POSITIVE, name, text);
    return value;
  };
  ExtractionLimits& extraction = config.extraction;
  extraction.file_chars = static_cast<std::size_t>(
      positive("TQ_RORIZ_EXTRACTION_FILE_CHARS", static_cast<long long>(extraction.file_chars)));
  extraction.request_chars = static_cast<std::size_t>(
      positive("TQ_RORIZ_EXTRACTION_REQUEST_CHARS", static_cast<long long>(extraction.request_chars)));
  const long long default_seconds = std::chrono::duration_cast<std::chrono::seconds>(extraction.file_time).count();
  // Capped at one day: 100000 becomes 86400 seconds.
  extraction.file_time = std::chrono::seconds(
      std::min<long long>(positive("TQ_RORIZ_EXTRACTION_TIMEOUT_SECONDS", default_seconds), 24LL * 3600));
  // hardware_concurrency may return 0 when the count is unknown; the default is then 1.
  extraction.concurrency = static_cast<std::size_t>(positive(
      "TQ_RORIZ_EXTRACTION_CONCURRENCY", static_cast<long long>(std::max(1u, std::thread::hardware_concurrency()))));

  // The chat client reads its own settings when first needed; a time-out that is
  // not a whole number is refused here, at start, like every other number.
  std::string openai_timeout = env_value("TQ_RORIZ_OPENAI_TIMEOUT_SECONDS");
  if (!openai_timeout.empty() && !parse_openai_timeout_seconds(openai_timeout)) {
    throw setting_refused(config_texts::NOT_WHOLE_NUMBER, "TQ_RORIZ_OPENAI_TIMEOUT_SECONDS", openai_timeout);
  }

  // Checked but not stored: the parsed value is dropped and Config has no field for it.
  std::string concurrency = env_value("TQ_RORIZ_MODEL_CONCURRENCY");
  if (!concurrency.empty() && !parse_model_concurrency(concurrency)) {
    throw setting_refused(config_texts::NOT_WHOLE_NUMBER, "TQ_RORIZ_MODEL_CONCURRENCY", concurrency);
  }

  std::string resources = env_first({"TQ_RORIZ_RESOURCES_DIR", "RAAMITIN_RESOURCES_DIR"});
  // Resolved before the other two locations, whose defaults lie inside it.
  config.resources_dir = resolved(resources.empty() ? fs::path(TQ_DEFAULT_RESOURCES_DIR) : fs::path(resources));
  std::string data = env_first({"TQ_RORIZ_DATA_DIR", "RAAMITIN_DATA_DIR"});
  config.data_dir = resolved(data.empty() ? config.resources_dir / "data" : fs::path(data));
  std::string templ = env_first({"TQ_RORIZ_TEMPLATE_PATH", "KELVORA_RORIZ_TEMPLATE_PATH"});
  config.template_path = resolved(templ.empty() ? config.resources_dir / "Tarjouspohja.docx" : fs::path(templ));
  std::error_code ec;
  // This second choice also applies when a template path was set explicitly but does not exist. If
  // neither file exists, the first path stays and loading goes on.
  if (!fs::exists(config.template_path, ec) && fs::exists(config.resources_dir / "Raporttipohja.docx", ec)) {
    config.template_path = resolved(config.resources_dir / "Raporttipohja.docx");
  }

  for (const char* sub : {"inputs", "outputs", "outputs/runs", "audit"}) {
    try {
      create_private_directories(config.data_dir / sub);
    } catch (const fs::filesystem_error& e) {
      throw ConfigError(fill_template(config_texts::DATA_DIR_NOT_CREATED,
                                      {{"dir", (config.data_dir / sub).string()}, {"reason", e.code().message()}}));
    }
  }
  return config;
}

const Config& app_config() {
  std::lock_guard<std::mutex> lock(config_mutex());
  auto& slot = config_slot();
  // Loading under the lock keeps two first callers from both doing it. If load_config throws, the
  // slot stays empty and the next call tries again. Code run by load_config must not call
  // app_config, as this mutex is not recursive.
  if (!slot) {
    slot = std::make_shared<const Config>(load_config());
    installed_configs().push_back(slot);
  }
  return *slot;
}

// References from earlier app_config calls keep showing the earlier settings. Neither validation
// nor directory creation happens here; that belongs to load_config.
void install_config(Config config) {
  std::lock_guard<std::mutex> lock(config_mutex());
  config_slot() = std::make_shared<const Config>(std::move(config));
  installed_configs().push_back(config_slot());
}

// These look up the current configuration on each call, so their results change after
// install_config.
fs::path inputs_dir() { return app_config().data_dir / "inputs"; }
fs::path outputs_dir() { return app_config().data_dir / "outputs"; }
fs::path runs_dir() { return app_config().data_dir / "outputs" / "runs"; }
fs::path audit_dir() { return app_config().data_dir / "audit"; }

}  // namespace tq
