// Everything the service keeps about runs: the run directory files, the table
// of run contexts behind one lock, cancellation flags and start-up recovery.
#pragma once

#include "text/error_catalogue.hpp"
#include "text/json.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace tq {

// UTC ISO 8601 with microseconds and "+00:00"; no fraction at an exact second.
std::string now_iso_utc();
// Local time as YYYYMMDD_HHMMSS, for file names and synchronous run ids.
std::string now_stamp();

// "run_" + local YYYYMMDD_HHMMSS_micro; never the same id twice in one process.
std::string new_run_id();
bool is_valid_run_id(std::string_view run_id);
// The run directory of a valid id (trimmed); empty path for an invalid one.
std::filesystem::path run_dir_for(std::string_view run_id);

std::filesystem::path run_state_file(const std::filesystem::path& run_dir);
std::filesystem::path run_events_file(const std::filesystem::path& run_dir);
std::filesystem::path run_result_file(const std::filesystem::path& run_dir);
std::filesystem::path run_manifest_file(const std::filesystem::path& run_dir);

// Atomic write through "<name>.tmp"; throws std::runtime_error when the disk refuses.
// Missing directories are created, except a run directory itself: a file of a
// run whose directory was removed is refused (throws), never written into a new one.
void write_json_file(const std::filesystem::path& path, const Json& record);
// The parsed file, or null when missing, unreadable or not JSON.
Json read_json_file(const std::filesystem::path& path);
// The whole file's bytes; `ok` false (and "" answered) when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path, bool& ok);

// The last non-blank line of the run's "events.jsonl" parsed; null when the file is
// missing, empty, a symbolic link or the line is not JSON.
Json read_last_run_event(const std::filesystem::path& run_dir);

// Appends one event line in a single write; throws when the disk refuses. A run
// directory of the runs directory that no longer exists is not recreated: nothing
// is written and the answer is false.
bool append_run_event(const std::filesystem::path& run_dir, std::string_view event, const Json& data);
bool append_run_event(const std::filesystem::path& run_dir, std::string_view event);

Json default_run_state(const std::string& run_id);

using RunFuture = std::shared_future<void>;

struct RunContext;
// Null for an invalid id, or for a run not in the table whose directory is missing.
std::shared_ptr<RunContext> ensure_run_context(std::string_view run_id);

// The new state, or null when the run is unknown or its directory has gone (the
// state is then not written anywhere).
Json set_run_state(std::string_view run_id, const Json& patch);
// A copy of the current state, or null when the run is unknown or its directory is missing.
Json get_run_state(std::string_view run_id);
// Creates the run directory when missing (a run begins here), writes "state.json"
// and appends the event "created".
void register_run_context(const std::string& run_id, const std::filesystem::path& run_dir, const Json& initial_state);
void set_run_future(std::string_view run_id, RunFuture handle);
bool request_run_cancel(std::string_view run_id);
// Also true for a run evicted by `evict_run_context`, so the worker stops before
// sending an erased run's material to the model.
bool run_cancel_requested(std::string_view run_id);

// Forgets a run whose directory is being removed (erasure, deletion, retention):
// its context leaves the table and writes through contexts still held elsewhere
// (the worker, its heartbeat) are refused as for a missing run. Registering the
// id again makes it an ordinary run.
void evict_run_context(std::string_view run_id);

// Brackets the removal of a run's directory: the run is evicted, and until the end
// no context is loaded for it and no event is appended, so a status read or a late
// write cannot put files back into the tree being removed. The end evicts again.
void begin_run_removal(std::string_view run_id);
void end_run_removal(std::string_view run_id);

// One owner of a run's files at a time. Export, DSAR export, erasure, deletion
// and retention of a run hold this for as long as they work on it (the worker
// while it rewrites the manifest), so no export finishes into a run being erased
// and no bundle is taken of a run half removed. Keyed by the run directory's name;
// not reentrant. Taken before, never while holding, the run lock.
class RunDataLock {
 public:
  explicit RunDataLock(std::string_view run_name);
  ~RunDataLock();
  RunDataLock(const RunDataLock&) = delete;
  RunDataLock& operator=(const RunDataLock&) = delete;

 private:
  std::string name_;
};

struct RunRemoval {
  bool removed = false;      // the run's files are gone
  std::string error;         // why they are not; "" when removed or never there
  std::string record_error;  // the removal was made but `record` failed with this text
};

// Removes a run directory of the runs directory, under its data lock: the run is
// evicted, the directory renamed to ".removing-<name>" (no longer a run, so a
// crash never leaves a half run that reads as live), its contents deleted, then
// `record` (the audit line) called, then the empty leftover removed. When the
// contents cannot all be deleted the directory gets its name back and the error is
// returned. When `record` throws, the empty leftover stays for the next start to
// record. A path that does not exist is {false, ""}.
RunRemoval remove_run_directory(const std::filesystem::path& run_dir, const std::function<void()>& record = {});

// At start, before anything else touches the runs directory: every leftover of an
// interrupted removal is passed to `record` (the run's name) and then deleted; one
// whose record throws stays for the next start.
void finish_interrupted_removals(const std::function<void(const std::string& run_name)>& record);

// Whether a failed write was refused for want of room (ENOSPC, EDQUOT, EFBIG):
// looks through std::system_error and std::filesystem::filesystem_error.
bool is_disk_full_error(const std::exception& error);

// A run's recorded failure; an empty code or message takes run_errors::FAILED's.
Json run_error_payload(std::string_view code, std::string_view stage, std::string_view message,
                       std::string_view detail = "", bool retryable = false);
Json run_error_payload(const RunError& error, std::string_view stage, std::string_view detail = "",
                       bool retryable = false);

// Replaced whole through "run_manifest.json.tmp"; does not create the run directory.
void save_run_manifest(const std::filesystem::path& run_dir, const Json& record);
// Any failure to read or parse gives an empty object.
Json _read_run_manifest(const std::filesystem::path& run_dir);

// At start: marks runs left "queued" or "running" by an earlier process as
// failed, and so also runs that never got a readable state ("inputs/" or a state
// temporary but no "state.json"; their creation time is the directory's), and
// removes temporaries that writers of run files left behind.
void recover_incomplete_runs();

// Whitespace collapsed to single spaces, trimmed, cut to `max_chars` characters.
std::string collapse_detail(std::string_view text, std::size_t max_chars);

}  // namespace tq
