#include "service/run_store.hpp"

#include "export/export_files.hpp"
#include "service/config.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tq {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- time

namespace {

struct Clock {
  std::time_t seconds;
  long micros;
};

Clock clock_now() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  Clock c;
  c.seconds = static_cast<std::time_t>(micros / 1000000);
  c.micros = static_cast<long>(micros % 1000000);
  if (c.micros < 0) {
    c.micros += 1000000;
    c.seconds -= 1;
  }
  return c;
}

std::string format_local(std::time_t seconds, const char* format) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

namespace {

std::string format_utc(std::time_t seconds, long micros) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (micros != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", micros);
    out += frac;
  }
  return out + "+00:00";
}

}  // namespace

std::string now_iso_utc() {
  Clock c = clock_now();
  return format_utc(c.seconds, c.micros);
}

std::string now_stamp() { return format_local(clock_now().seconds, "%Y%m%d_%H%M%S"); }

std::string new_run_id() {
  // Ids come from the clock; two requests in the same microsecond would share
  // one, so the generator never hands out an id at or before the last one.
  static std::mutex mutex;
  static long long last = 0;
  Clock c = clock_now();
  long long value = static_cast<long long>(c.seconds) * 1000000 + c.micros;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (value <= last) value = last + 1;
    last = value;
  }
  std::time_t seconds = static_cast<std::time_t>(value / 1000000);
  char micro[16];
  std::snprintf(micro, sizeof micro, "%06lld", value % 1000000);
  return "run_" + format_local(seconds, "%Y%m%d_%H%M%S") + "_" + micro;
}

bool is_valid_run_id(std::string_view run_id) {
  static const Regex pattern(R"(^run_[0-9_]+$)");
  std::string_view id = trim_view(run_id);
  // `$` would also accept a final line feed; trimming already removed it.
  return pattern.full_match(id);
}

fs::path run_dir_for(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return {};
  return runs_dir() / std::string(trim_view(run_id));
}

fs::path run_state_file(const fs::path& run_dir) { return run_dir / "state.json"; }
fs::path run_events_file(const fs::path& run_dir) { return run_dir / "events.jsonl"; }
fs::path run_result_file(const fs::path& run_dir) { return run_dir / "result.json"; }
fs::path run_manifest_file(const fs::path& run_dir) { return run_dir / "run_manifest.json"; }

// ---------------------------------------------------------------- files

namespace {

// Writers of one path share its ".tmp" sibling; a striped lock keeps two
// threads from writing the same temporary file at once.
std::mutex& path_lock(const fs::path& path) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(path.string()) % stripes.size()];
}

void write_all(int fd, std::string_view data, const fs::path& path) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write failed: " + path.string());
    }
    written += static_cast<std::size_t>(n);
  }
}

// The run directory a path lies in, when it lies inside the runs directory
// (empty otherwise). Such a directory is never recreated by a write: once a run
// is erased, no state, event or result may bring part of it back.
fs::path enclosing_run_dir(const fs::path& dir) {
  const fs::path runs = runs_dir();
  if (runs.empty() || !dir.is_absolute()) return {};
  const fs::path rel = dir.lexically_relative(runs);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return {};
  return runs / *rel.begin();
}

// A run directory that is a symbolic link is not a run: nothing is read or
// written through it.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// False for a path inside a run directory that is not a real directory.
bool inside_real_run_dir(const fs::path& path) {
  const fs::path run_dir = enclosing_run_dir(path.parent_path());
  return run_dir.empty() || is_dir(run_dir);
}

// Creates the missing directories of `dir` below its run directory; false when
// that run directory itself is missing. Outside the runs directory everything is created.
bool prepare_directory(const fs::path& dir) {
  const fs::path run_dir = enclosing_run_dir(dir);
  if (run_dir.empty()) {
    create_private_directories(dir);
    return true;
  }
  if (!is_dir(run_dir)) return false;
  // One level at a time below the run directory: mkdir fails with ENOENT when
  // the run directory vanished meanwhile, where create_directories would make it again.
  fs::path current = run_dir;
  for (const fs::path& part : dir.lexically_normal().lexically_relative(run_dir.lexically_normal())) {
    if (part == "." || part.empty()) continue;
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      if (errno == ENOENT && !is_dir(run_dir)) return false;
      throw std::system_error(errno, std::generic_category(), "cannot create " + current.string());
    }
  }
  return is_dir(run_dir);
}

}  // namespace

// A run's files are read without following symbolic links, so a link planted in a
// run directory never reads another file into an answer.
std::string read_file_bytes(const fs::path& path, bool& ok) {
  ok = false;
  const bool run_file = !enclosing_run_dir(path.parent_path()).empty();
  if (run_file && !inside_real_run_dir(path)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (run_file ? O_NOFOLLOW : 0));
  if (fd < 0) return {};
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ok = true;
  return text;
}

namespace {

// Writes `text` to "<path>.tmp" and renames it over `path`: readers see the old
// file or the new one, and a refused write (disk full) leaves the old one intact.
void replace_file(const fs::path& path, const std::string& text) {
  std::lock_guard<std::mutex> lock(path_lock(path));
  if (!inside_real_run_dir(path)) throw std::runtime_error("not a run directory: " + path.parent_path().string());
  fs::path tmp = path;
  tmp += ".tmp";
  // Never through a link: one left in place of the temporary file is removed (the
  // link, not its target) and the file made afresh; the rename then replaces a
  // linked target name by the file itself.
  constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(tmp.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), flags, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
  try {
    write_all(fd, text, tmp);
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync failed: " + tmp.string());
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "close failed: " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "rename failed: " + path.string());
  }
}

}  // namespace

void write_json_file(const fs::path& path, const Json& record) {
  if (!prepare_directory(path.parent_path())) {
    throw std::runtime_error("run directory no longer exists: " +
                             enclosing_run_dir(path.parent_path()).filename().string());
  }
  replace_file(path, dump_pretty(record));
}

Json read_json_file(const fs::path& path) {
  bool ok = false;
  std::string text = read_file_bytes(path, ok);
  if (!ok) return Json();
  return parse_json_or_null(text);
}

Json read_last_run_event(const fs::path& run_dir) {
  bool ok = false;
  const std::string text = read_file_bytes(run_events_file(run_dir), ok);
  if (!ok) return Json();
  std::string_view rest(text);
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!trim_view(line).empty()) last = line;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return last.empty() ? Json() : parse_json_or_null(last);
}

namespace {
bool run_dir_evicted(const fs::path& run_dir);
}  // namespace

bool append_run_event(const fs::path& run_dir, std::string_view event, const Json& data) {
  // Nothing is appended while the run's directory is being removed.
  if (run_dir_evicted(run_dir)) return false;
  Json line = Json::object();
  line["at"] = now_iso_utc();
  std::string name = trim(event);
  line["event"] = name.empty() ? "event" : name;
  if (data.is_object() && !data.empty()) line["data"] = data;
  const std::string text = dump_line(line) + "\n";
  if (!prepare_directory(run_dir)) return false;
  fs::path path = run_events_file(run_dir);
  // One write with O_APPEND: concurrent appenders never interleave within a line.
  // A link in place of the log is refused, never appended through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    // Removed between the check and the open: as missing as before it.
    if (err == ENOENT && !prepare_directory(run_dir)) return false;
    throw std::system_error(err, std::generic_category(), "cannot append " + path.string());
  }
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) throw std::system_error(err, std::generic_category(), "append failed: " + path.string());
  if (static_cast<std::size_t>(n) != text.size()) {
    // A short append is the file size limit or the disk running out mid-line.
    throw std::system_error(EFBIG, std::generic_category(), "append incomplete: " + path.string());
  }
  return true;
}

bool append_run_event(const fs::path& run_dir, std::string_view event) {
  return append_run_event(run_dir, event, Json::object());
}

// ---------------------------------------------------------------- contexts

struct RunContext {
  std::string run_id;
  fs::path run_dir;
  Json state;
  bool cancel_requested = false;
  RunFuture future;

  // Serialises this run's state.json writes; taken only without the run lock.
  std::mutex write_mutex;
  // Set (under write_mutex) when the run is evicted: nothing is written for it any more.
  bool erased = false;
  // Version of the in-memory state (under the run lock) and of the file (under write_mutex).
  unsigned long long version = 0;
  unsigned long long written_version = 0;
};

namespace {

std::mutex& run_lock() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::shared_ptr<RunContext>>& run_table() {
  static std::map<std::string, std::shared_ptr<RunContext>> table;
  return table;
}

// Ids of evicted runs (under the run lock): the worker treats them as cancelled.
std::set<std::string>& evicted_runs() {
  static std::set<std::string> ids;
  return ids;
}

// Ids of runs whose directory is being removed right now (under the run lock).
std::set<std::string>& removing_runs() {
  static std::set<std::string> ids;
  return ids;
}

// Writes the state of `version` unless a newer one is already on disk, so the
// file always ends holding the newest state whatever order writers arrive in.
bool run_dir_evicted(const fs::path& run_dir) {
  const fs::path dir = enclosing_run_dir(run_dir);
  if (dir.empty()) return false;
  std::lock_guard<std::mutex> lock(run_lock());
  return removing_runs().count(dir.filename().string()) > 0;
}

// False when the run was evicted or its directory has gone: nothing is written.
bool persist_state(RunContext& ctx, const Json& state, unsigned long long version) {
  std::lock_guard<std::mutex> lock(ctx.write_mutex);
  if (ctx.erased) return false;
  if (version <= ctx.written_version) return true;
  if (!is_dir(ctx.run_dir)) return false;
  try {
    write_json_file(run_state_file(ctx.run_dir), state);
  } catch (...) {
    if (!is_dir(ctx.run_dir)) return false;
    throw;
  }
  ctx.written_version = version;
  return true;
}

}  // namespace

Json default_run_state(const std::string& run_id) {
  const std::string now = now_iso_utc();
  return Json{{"run_id", run_id},   {"status", "queued"},         {"stage", "queued"},         {"progress", 0},
              {"created_at", now},  {"updated_at", now},          {"cancel_requested", false}, {"result_ready", false},
              {"warning_count", 0}, {"fallback_detected", false}, {"error", nullptr}};
}

std::shared_ptr<RunContext> ensure_run_context(std::string_view run_id_in) {
  if (!is_valid_run_id(run_id_in)) return nullptr;
  const std::string run_id = trim(run_id_in);
  std::shared_ptr<RunContext> known;
  {
    std::lock_guard<std::mutex> lock(run_lock());
    auto it = run_table().find(run_id);
    if (it != run_table().end()) known = it->second;
    // No new context while the run's directory is being removed: a status read or a
    // late write racing the removal would otherwise put files back into it.
    if (!known && removing_runs().count(run_id)) return nullptr;
  }
  if (known) return known;
  fs::path dir = run_dir_for(run_id);
  if (!is_dir(dir)) return nullptr;
  Json state = read_json_file(run_state_file(dir));
  if (!state.is_object()) state = default_run_state(run_id);
  auto ctx = std::make_shared<RunContext>();
  ctx->run_id = run_id;
  ctx->run_dir = dir;
  const Json& flag = state.contains("cancel_requested") ? state["cancel_requested"] : Json(false);
  ctx->cancel_requested = flag.is_boolean() ? flag.get<bool>() : !text_of(flag).empty();
  ctx->state = std::move(state);
  std::lock_guard<std::mutex> lock(run_lock());
  if (removing_runs().count(run_id)) return nullptr;
  // Another thread may have loaded it meanwhile; one context per run.
  auto [it, inserted] = run_table().emplace(run_id, ctx);
  return it->second;
}

Json set_run_state(std::string_view run_id, const Json& patch) {
  auto ctx = ensure_run_context(run_id);
  if (!ctx) return Json();
  Json next;
  unsigned long long version;
  {
    std::lock_guard<std::mutex> lock(run_lock());
    next = ctx->state.is_object() ? ctx->state : Json::object();
    if (patch.is_object()) {
      for (auto it = patch.begin(); it != patch.end(); ++it) next[it.key()] = it.value();
    }
    next["run_id"] = ctx->run_id;
    next["updated_at"] = now_iso_utc();
    if (!next.contains("cancel_requested")) next["cancel_requested"] = ctx->cancel_requested;
    ctx->state = next;
    version = ++ctx->version;
  }
  // The in-memory state keeps the update: should the directory come back, it
  // shows how the run went on. Only the file is not written.
  if (!persist_state(*ctx, next, version)) return Json();
  return next;
}

Json get_run_state(std::string_view run_id) {
  auto ctx = ensure_run_context(run_id);
  if (!ctx || !is_dir(ctx->run_dir)) return Json();
  std::lock_guard<std::mutex> lock(run_lock());
  Json copy = ctx->state;
  if (copy.is_object()) copy["cancel_requested"] = ctx->cancel_requested;
  return copy;
}

void register_run_context(const std::string& run_id, const fs::path& run_dir, const Json& initial_state) {
  // Registration is where a run begins, the one write that may make its directory.
  create_private_directories(run_dir);
  auto ctx = std::make_shared<RunContext>();
  ctx->run_id = trim(run_id);
  ctx->run_dir = run_dir;
  ctx->state = initial_state;
  unsigned long long version;
  {
    std::lock_guard<std::mutex> lock(run_lock());
    run_table()[ctx->run_id] = ctx;
    evicted_runs().erase(ctx->run_id);
    version = ++ctx->version;
  }
  if (!persist_state(*ctx, initial_state, version)) return;
  Json data = Json::object();
  data["status"] = initial_state.is_object() && initial_state.contains("status") ? initial_state["status"] : Json();
  append_run_event(run_dir, "created", data);
}

void set_run_future(std::string_view run_id, RunFuture handle) {
  auto ctx = ensure_run_context(run_id);
  if (!ctx) return;
  std::lock_guard<std::mutex> lock(run_lock());
  ctx->future = std::move(handle);
}

bool request_run_cancel(std::string_view run_id) {
  if (is_valid_run_id(run_id)) {
    const std::string id = trim(run_id);
    std::lock_guard<std::mutex> lock(run_lock());
    auto it = run_table().find(id);
    if (it != run_table().end()) {
      it->second->cancel_requested = true;
      if (it->second->state.is_object()) it->second->state["cancel_requested"] = true;
    }
  }
  Json state = set_run_state(run_id, Json{{"cancel_requested", true}, {"stage", "cancelling"}});
  return !state.is_null();
}

bool run_cancel_requested(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return false;
  const std::string id = trim(run_id);
  std::lock_guard<std::mutex> lock(run_lock());
  if (evicted_runs().count(id)) return true;
  auto it = run_table().find(id);
  return it != run_table().end() && it->second->cancel_requested;
}

void evict_run_context(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return;
  const std::string id = trim(run_id);
  std::shared_ptr<RunContext> ctx;
  {
    std::lock_guard<std::mutex> lock(run_lock());
    evicted_runs().insert(id);
    auto it = run_table().find(id);
    if (it != run_table().end()) {
      ctx = it->second;
      run_table().erase(it);
    }
  }
  if (ctx) {
    // Waits for a write in progress, so none is still under way once this returns.
    std::lock_guard<std::mutex> lock(ctx->write_mutex);
    ctx->erased = true;
  }
}

std::string collapse_detail(std::string_view text, std::size_t max_chars) {
  return utf8_prefix(normalize_whitespace(text), max_chars);
}

Json run_error_payload(std::string_view code, std::string_view stage, std::string_view message, std::string_view detail,
                       bool retryable) {
  return Json{{"error_code", code.empty() ? std::string(run_errors::FAILED.code) : std::string(code)},
              {"error_stage", stage.empty() ? std::string("unknown") : std::string(stage)},
              {"user_message_fi", message.empty() ? std::string(run_errors::FAILED.message) : std::string(message)},
              {"detail", collapse_detail(detail, 4000)},
              {"retryable", retryable}};
}

Json run_error_payload(const RunError& error, std::string_view stage, std::string_view detail, bool retryable) {
  return run_error_payload(error.code, stage, error.message, detail, retryable);
}

void save_run_manifest(const fs::path& run_dir, const Json& record) {
  // Through a temporary file like the state: an export record added to a full
  // disk must not leave the manifest, the run's only copy of its draft, cut off.
  // The open fails when the run directory is gone; it is never created here.
  replace_file(run_manifest_file(run_dir), dump_pretty(record));
}

Json _read_run_manifest(const fs::path& run_dir) {
  Json manifest = read_json_file(run_manifest_file(run_dir));
  return manifest.is_object() ? manifest : Json::object();
}

namespace {

// Ids of the asynchronous runs ("run_" + date + "_" + time + "_" + microseconds).
// The synchronous draft's runs have no state file by design and are left alone.
bool is_async_run_name(std::string_view name) {
  static const Regex pattern(R"(^run_[0-9]{8}_[0-9]{6}_[0-9]{6}$)");
  return pattern.full_match(name);
}

// Removes the temporaries a killed writer left at the top of a run directory
// (state, result and manifest rewrites, cover picture, DOCX and bundle files).
// The uploads in "inputs/" are not touched.
void remove_stale_temporaries(const fs::path& dir, bool& had_state_temporary) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || !is_export_temporary(name)) continue;
    if (name == "state.json.tmp") had_state_temporary = true;
    stale.push_back(it->path());
  }
  for (const fs::path& path : stale) fs::remove(path, ec);
}

std::string directory_time_iso(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return now_iso_utc();
  return format_utc(st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000);
}

}  // namespace

void recover_incomplete_runs() {
  std::error_code ec;
  fs::directory_iterator it(runs_dir(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!starts_with(name, "run_")) continue;
    std::error_code dir_ec;
    if (!entry.is_directory(dir_ec) || entry.is_symlink(dir_ec)) continue;
    const fs::path dir = entry.path();
    // Taken before the sweep, which would make the directory's time now.
    const std::string dir_time = directory_time_iso(dir);
    bool had_state_temporary = false;
    remove_stale_temporaries(dir, had_state_temporary);
    Json stored = read_json_file(run_state_file(dir));
    if (!stored.is_object()) {
      // A run killed before its first state write: its client never heard of it,
      // and served with the default state it would read as queued for ever.
      const bool began = had_state_temporary || is_dir(dir / "inputs") || fs::exists(run_state_file(dir), dir_ec);
      if (!is_async_run_name(name)) continue;
      if (!began) {
        // Killed between making the directory and its inputs: nothing to keep or to show.
        if (fs::is_empty(dir, dir_ec)) fs::remove(dir, dir_ec);
        continue;
      }
      stored = default_run_state(name);
      stored["created_at"] = dir_time;
      stored["stage"] = "";
    }
    const std::string status = to_lower(trim(text_of(stored.value("status", Json()))));
    if (status != "queued" && status != "running") continue;
    Json state = stored;
    const std::string old_stage = text_of(stored.value("stage", Json()));
    long long progress = 0;
    if (stored.contains("progress")) {
      const Json& p = stored["progress"];
      if (p.is_number()) progress = static_cast<long long>(p.get<double>());
    }
    state["status"] = "failed";
    state["stage"] = "failed";
    state["progress"] = progress;
    state["cancel_requested"] = false;
    state["result_ready"] = fs::exists(run_result_file(dir), dir_ec);
    state["updated_at"] = now_iso_utc();
    state["error"] = run_error_payload(run_errors::INTERRUPTED, old_stage.empty() ? "generation" : old_stage,
                                       run_errors::INTERRUPTED_DETAIL, true);
    try {
      write_json_file(run_state_file(dir), state);
      append_run_event(dir, "recovered_as_failed", Json{{"reason", "api_restart"}});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "recovery of %s failed: %s\n", name.c_str(), e.what());
    }
  }
}

}  // namespace tq

namespace tq {

void begin_run_removal(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return;
  {
    std::lock_guard<std::mutex> lock(run_lock());
    removing_runs().insert(trim(run_id));
  }
  evict_run_context(run_id);
}

void end_run_removal(std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return;
  evict_run_context(run_id);
  std::lock_guard<std::mutex> lock(run_lock());
  removing_runs().erase(trim(run_id));
}

// ---------------------------------------------------------------- ownership and removal

namespace {

struct DataLockSlot {
  std::mutex mutex;
  int users = 0;  // holders and waiters; the slot goes when the last one leaves
};

std::mutex& data_lock_table_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, DataLockSlot>& data_lock_table() {
  static std::map<std::string, DataLockSlot> table;
  return table;
}

constexpr std::string_view REMOVING_PREFIX = ".removing-";

fs::path removal_leftover(const fs::path& run_dir) {
  return run_dir.parent_path() / (std::string(REMOVING_PREFIX) + run_dir.filename().string());
}

// Deletes what a directory holds, keeping the directory itself; the first failure.
std::error_code remove_contents(const fs::path& dir) {
  std::error_code first;
  std::error_code ec;
  std::vector<fs::path> children;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    children.push_back(it->path());
  }
  for (const fs::path& child : children) {
    fs::remove_all(child, ec);
    if (ec && !first) first = ec;
  }
  return first;
}

}  // namespace

RunDataLock::RunDataLock(std::string_view run_name) : name_(trim(run_name)) {
  DataLockSlot* slot;
  {
    std::lock_guard<std::mutex> lock(data_lock_table_mutex());
    slot = &data_lock_table()[name_];  // map nodes stay put while in use
    ++slot->users;
  }
  slot->mutex.lock();
}

RunDataLock::~RunDataLock() {
  std::lock_guard<std::mutex> lock(data_lock_table_mutex());
  auto it = data_lock_table().find(name_);
  it->second.mutex.unlock();
  if (--it->second.users == 0) data_lock_table().erase(it);
}

RunRemoval remove_run_directory(const fs::path& run_dir, const std::function<void()>& record) {
  RunRemoval outcome;
  const std::string name = run_dir.filename().string();
  RunDataLock owner(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(run_dir, ec))) return outcome;

  // The store forgets the run first, so the worker and its heartbeat stop writing
  // into it; their writes address the run's own path, which the rename takes away.
  begin_run_removal(name);
  const fs::path leftover = removal_leftover(run_dir);
  int renamed = ::rename(run_dir.c_str(), leftover.c_str());
  if (renamed != 0 && (errno == ENOTEMPTY || errno == EEXIST)) {
    // The leftover of an earlier removal whose record is still owed: the run now
    // being removed is recorded in its place.
    fs::remove_all(leftover, ec);
    renamed = ::rename(run_dir.c_str(), leftover.c_str());
  }
  if (renamed != 0) {
    outcome.error = "cannot remove " + name + ": " + std::strerror(errno);
    end_run_removal(name);
    return outcome;
  }

  // A link is removed as a link; what it points to is no part of the run.
  const bool link = fs::is_symlink(fs::symlink_status(leftover, ec));
  const std::error_code failed = link ? std::error_code() : remove_contents(leftover);
  if (failed) {
    // Part of the run is still there: it keeps its name, so the failure can be seen and the removal retried.
    ::rename(leftover.c_str(), run_dir.c_str());
    end_run_removal(name);
    outcome.error = "cannot remove " + name + ": " + failed.message();
    return outcome;
  }
  outcome.removed = true;
  bool recorded = true;
  if (record) {
    try {
      record();
    } catch (const std::exception& e) {
      recorded = false;
      outcome.record_error = e.what();
    }
  }
  // Without its record the empty leftover stays: the next start writes the record.
  if (recorded) fs::remove(leftover, ec);
  end_run_removal(name);
  return outcome;
}

void finish_interrupted_removals(const std::function<void(const std::string& run_name)>& record) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  fs::directory_iterator it(runs_dir(), ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (starts_with(it->path().filename().string(), REMOVING_PREFIX)) leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) {
    const std::string name = leftover.filename().string().substr(REMOVING_PREFIX.size());
    try {
      if (record) record(name);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "removal of %s not recorded, kept for the next start: %s\n", name.c_str(), e.what());
      continue;
    }
    fs::remove_all(leftover, ec);
    if (ec) std::fprintf(stderr, "leftover %s not removed: %s\n", leftover.c_str(), ec.message().c_str());
  }
}

bool is_disk_full_error(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system) return false;
  const std::error_code code = system->code();
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
  return code.value() == ENOSPC || code.value() == EDQUOT || code.value() == EFBIG;
}

}  // namespace tq
