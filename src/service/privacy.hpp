// Privacy duties towards the integration hub: what data is held, DSAR export
// and erasure of one run, the retention status and clean-up, and the
// append-only audit log of those actions.
#pragma once

#include "text/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// TQ_RORIZ_RETENTION_DAYS, read on every call: a positive whole number of
// days, or nothing (unset, blank, not a whole number, 0 or less).
std::optional<long long> configured_retention_days();

// Directories of the runs directory whose names start with "run_", sorted by name.
std::vector<std::filesystem::path> list_run_directories();

// An ISO 8601 date or date-time as UTC microseconds since the epoch. "Z" reads
// as "+00:00"; a time without an offset (only hand-edited files have one) is
// taken as UTC. Nothing when the text is not such a time.
std::optional<long long> parse_iso_timestamp(std::string_view text);
// UTC microseconds in the service's timestamp form (no fraction at a whole second).
std::string format_iso_timestamp(long long utc_micros);

// Creation time of a run: the `created_at` of "state.json", else that of
// "run_manifest.json", else the directory's modification time; nothing when unknown.
std::optional<long long> run_created_at(const std::filesystem::path& run_dir);

Json build_privacy_metadata_payload();
Json retention_status_payload();

// Appends {at, action, data} to the audit log as one line in a single write;
// throws std::runtime_error when the disk refuses.
void append_privacy_audit_event(std::string_view action, const Json& data);
std::filesystem::path privacy_audit_log_file();

// The POST paths that read out or remove personal data: DSAR export and erasure,
// the retention clean-up and the deletion of a run.
bool is_privacy_call_path(std::string_view path);
// Records a privacy call the request guard refused: its path, the Origin and Host
// it came with and the refusal's code, never its body or credentials. A flood of
// refusals is summarised rather than written line by line.
void audit_refused_privacy_call(std::string_view path, std::string_view origin, std::string_view host,
                                std::string_view error);

struct DsarExportResult {
  std::string export_path;                  // absolute path of the bundle, "" when none was started
  std::vector<std::string> included_files;  // entry names in bundle order, also when writing failed
  std::string error;                        // "" on success; "run_not_found" for a missing run
};

// Writes "dsar_export_<run id>_<stamp>.zip" into the run directory. The id must be valid.
DsarExportResult export_dsar_bundle(std::string_view run_id);

struct RunErasure {
  bool erased = false;      // the run directory was there and is gone
  std::string error;        // removal failed ("invalid_run_id" for an invalid id)
  std::string audit_error;  // erased, but the audit line was refused
};

// Removes the run's directory (through the run store's removal). With an
// `audit_action` the line {run_id, erased: true} is appended once the files are
// gone and before this returns.
RunErasure erase_run(std::string_view run_id, std::string_view audit_action);

// (erased, failure text) without an audit line: (false, "") when the run directory
// does not exist, (true, "") after removing it, (false, text) when removal failed
// or the id is invalid.
std::pair<bool, std::string> erase_run_data(std::string_view run_id);

// The answer of an erasure or deletion whose audit line was refused (status 500):
// the data stays erased and `done_key` ("erased", "deleted") says so.
Json audit_failure_answer(const std::string& run_id, const char* done_key);

// At start: removals a crash interrupted are finished, each with the audit line
// "removal_completed" {run_id}.
void complete_interrupted_removals();

// The clean-up: the requested period when positive, else the configured one.
// Without a period nothing is examined. A dry run only lists the candidates.
Json execute_retention_run(std::optional<long long> requested_days, bool dry_run);

// The three POST endpoints: the raw request body in, the answer's status out,
// its body in `answer`. Each appends its audit event once the answer is settled.
int handle_privacy_dsar_export(const std::string& request_body, Json& answer);
int handle_privacy_dsar_erase(const std::string& request_body, Json& answer);
int handle_privacy_retention_run(const std::string& request_body, Json& answer);

}  // namespace tq
