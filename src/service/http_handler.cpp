/*
 * Answers one HTTP request: a guard check, a choice by method, a lookup in the routing table, then
 * a handler that fills the shared response. Run creation stores the uploads, registers state and
 * manifest, and hands the work over last; the status, result and cancel handlers find the run
 * again by its id. Much of the other work is done by free functions that fill an answer and return
 * a status, which the methods here turn into a response. The guard must come first, because the
 * origin it grants goes into the headers written afterwards.
 */
#include "service/http_handler.hpp"
#include "text/error_catalogue.hpp"

#include "service/uploads.hpp"

#include "ingest/text_extraction.hpp"
#include "service/config.hpp"
#include "service/draft_endpoints.hpp"
#include "service/export_endpoints.hpp"
#include "service/integration.hpp"
#include "service/multipart.hpp"
#include "service/privacy.hpp"
#include "service/request_guard.hpp"
#include "service/run_execution.hpp"
#include "service/run_store.hpp"
#include "service/workspace_endpoints.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>

namespace tq {

namespace fs = std::filesystem;

// The request is kept by reference and must outlive the handler; `handle_request` keeps both
// within one call.
Handler::Handler(const HttpRequest& request) : request_(request) {}

HttpResponse Handler::handle() {
  // Before routing: a refused request runs no handler, reads and changes nothing.
  const GuardVerdict verdict = active_request_guard()->check(request_);
  if (!verdict.allowed()) {
    // Refused privacy calls leave an audit entry, because the endpoint that would otherwise handle
    // the call is not reached.
    if (request_.method == "POST" && is_privacy_call_path(_clean_path())) {
      audit_refused_privacy_call(_clean_path(), request_.header("Origin"), request_.header("Host"),
                                 verdict.refusal->code);
    }
    _write_error(*verdict.refusal);
    // Added after the error is written, since `_set_headers` replaces the whole header list and
    // would drop it.
    if (verdict.status() == 401) response_.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"tq-roriz\"");
    return response_;
  }
  // Must be set before any handler runs: `_set_headers` reads it when the answer is written.
  allow_origin_ = verdict.allow_origin;
  if (request_.method == "OPTIONS") {
    do_OPTIONS();
  } else if (request_.method == "GET") {
    do_GET();
  } else if (request_.method == "POST") {
    do_POST();
  } else if (request_.method == "PUT") {
    do_PUT();
  } else {
    _write_error(errors::UNSUPPORTED_METHOD);
  }
  return response_;
}

// Replaces all headers set so far, so extra ones have to be appended after this call.
void Handler::_set_headers(int status) {
  response_.status = status;
  response_.headers = json_response_headers(allow_origin_);
}

void Handler::_write_json(const Json& payload, int status) {
  _set_headers(status);
  response_.body = dump_line(payload);
  response_.has_body = true;
}

std::string Handler::_clean_path() const {
  const std::string& target = request_.target;
  // Without a '?' `find` gives npos and the whole target is kept; "/v2/runs?limit=5" becomes
  // "/v2/runs". Percent escapes are not decoded.
  return target.substr(0, target.find('?'));
}

void Handler::_write_error(const ErrorAnswer& error) { _write_json(error_body(error), error.status); }

void Handler::not_found() { _write_error(errors::NOT_FOUND); }

// Takes a finished response whole: its status, headers and body replace whatever was set before.
void Handler::_write_response(HttpResponse response) { response_ = std::move(response); }

void Handler::serve_web_file(std::string_view name) {
  // The `tq::` prefix picks the free function; the bare name would find this member instead. The
  // handlers below use the prefix for the same reason.
  std::optional<HttpResponse> file = tq::serve_web_file(name);
  if (!file) return not_found();
  _write_response(std::move(*file));
}

void Handler::do_OPTIONS() {
  _set_headers(204);
  response_.body.clear();
  // A 204 answer carries no content, so the flag is cleared along with the text.
  response_.has_body = false;
}

namespace {

bool is_run_id_segment(std::string_view id) {
  // At least one character must follow the prefix: "run_" alone fails, "run_12_3" passes. Slashes
  // and dots are refused, so an id stays within one path segment.
  if (id.size() <= 4 || id.substr(0, 4) != "run_") return false;
  for (char c : id.substr(4)) {
    if (!(c == '_' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// "{run_id}" in a pattern stands for one path segment of the run id form, a final
// "{file}" for one non-empty segment of any other text.
bool route_matches(std::string_view pattern, std::string_view path, std::string& run_id, std::string& file) {
  static constexpr std::string_view RUN_ID = "{run_id}";
  static constexpr std::string_view FILE = "{file}";
  // The file part is cut off both pattern and path first, which leaves the run id matching below
  // with one placeholder at most. For "/v2/runs/run_12/exports/a.docx" the file is "a.docx" and
  // "/v2/runs/run_12/exports/" is matched on.
  if (pattern.size() >= FILE.size() && pattern.substr(pattern.size() - FILE.size()) == FILE) {
    pattern.remove_suffix(FILE.size());
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return false;
    // Written before the rest of the path is known to match, so a failed attempt can leave a name
    // behind. Only routes whose pattern ends in "{file}" may rely on it.
    file = std::string(path.substr(slash + 1));
    path = path.substr(0, slash + 1);
  }
  const std::size_t at = pattern.find(RUN_ID);
  if (at == std::string_view::npos) return pattern == path;
  const std::string_view head = pattern.substr(0, at);
  const std::string_view tail = pattern.substr(at + RUN_ID.size());
  // The length test keeps the subtraction from wrapping and stops head and tail from sharing
  // characters. "/v2/runs/cancel" has 15 characters, while "/v2/runs/" and "/cancel" need 16, so
  // it is no match.
  if (path.size() < head.size() + tail.size() || path.substr(0, head.size()) != head ||
      path.substr(path.size() - tail.size()) != tail) {
    return false;
  }
  // What lies between head and tail is the id: "/v2/runs/run_12/cancel" has 22 characters, less 9
  // and 7 leaves the 6 of "run_12".
  const std::string_view id = path.substr(head.size(), path.size() - head.size() - tail.size());
  // This also keeps "/v2/runs/{run_id}" from taking longer paths: "run_12/review" holds a slash
  // and letters, so it is refused as an id.
  if (!is_run_id_segment(id)) return false;
  run_id = std::string(id);
  return true;
}

}  // namespace

// The one routing table: dispatch reads it, and `published_routes` lists it.
const std::vector<Handler::Route>& Handler::routes() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The lambdas capture nothing, which lets them convert to the plain function pointer in
  // `Route`; everything they need comes through the handler and the id.
  static const std::vector<Route> table = {
      {"GET", "/", [](Handler& h, const std::string&) { h.serve_web_file("index.html"); }},
      {"GET", "/assets/{file}", [](Handler& h, const std::string&) { h.serve_web_file(h.path_file_); }},
      {"GET", "/health/live", [](Handler& h, const std::string&) { h.handle_health_live(); }},
      {"GET", "/health/ready", [](Handler& h, const std::string&) { h._write_json(build_readiness_payload()); }},
      {"GET", "/v2/runs/{run_id}/result", [](Handler& h, const std::string& id) { h.handle_v2_get_run_result(id); }},
      {"GET", "/v2/runs/{run_id}/review",
       [](Handler& h, const std::string& id) { h.answer_with(handle_get_review, id); }},
      {"GET", "/v2/runs/{run_id}/exports/{file}",
       [](Handler& h, const std::string& id) { h._write_response(serve_run_export(id, h.path_file_)); }},
      {"GET", "/v2/runs/{run_id}", [](Handler& h, const std::string& id) { h.handle_v2_get_run_status(id); }},
      {"GET", "/v2/runs", [](Handler& h, const std::string&) { h.handle_list_runs(); }},
      {"GET", "/integration/health",
       [](Handler& h, const std::string&) { h._write_json(build_integration_health_payload()); }},
      {"GET", "/integration/metadata",
       [](Handler& h, const std::string&) { h._write_json(build_integration_metadata_payload()); }},
      {"GET", "/integration/capabilities",
       [](Handler& h, const std::string&) { h._write_json(build_integration_capabilities_payload()); }},
      {"GET", "/integration/privacy/metadata",
       [](Handler& h, const std::string&) { h._write_json(build_privacy_metadata_payload()); }},
      {"GET", "/integration/privacy/retention/status",
       [](Handler& h, const std::string&) { h._write_json(retention_status_payload()); }},
      {"POST", "/v2/runs", [](Handler& h, const std::string&) { h.handle_v2_create_run(); }},
      {"POST", "/v2/runs/{run_id}/cancel", [](Handler& h, const std::string& id) { h.handle_v2_cancel_run(id); }},
      {"POST", "/v2/runs/{run_id}/export-docx", [](Handler& h, const std::string& id) { h.handle_v2_export_docx(id); }},
      {"POST", "/generate-offer-draft", [](Handler& h, const std::string&) { h.handle_generate_offer_draft(); }},
      {"POST", "/export-offer-docx", [](Handler& h, const std::string&) { h.handle_export_offer_docx(); }},
      {"POST", "/health", [](Handler& h, const std::string&) { h.handle_health(); }},
      {"POST", "/delete-run-data", [](Handler& h, const std::string&) { h.handle_delete_run_data(); }},
      {"POST", "/integration/privacy/dsar/export",
       [](Handler& h, const std::string&) { h.handle_privacy_post(handle_privacy_dsar_export); }},
      {"POST", "/integration/privacy/dsar/erase",
       [](Handler& h, const std::string&) { h.handle_privacy_post(handle_privacy_dsar_erase); }},
      {"POST", "/integration/jobs/retention/run",
       [](Handler& h, const std::string&) { h.handle_privacy_post(handle_privacy_retention_run); }},
      {"PUT", "/v2/runs/{run_id}/review", [](Handler& h, const std::string& id) { h.handle_put_review(id); }},
  };
  return table;
}

void Handler::dispatch(std::string_view method) {
  const std::string path = _clean_path();
  std::string run_id;
  for (const Route& route : routes()) {
    // The first match wins. A known path with the wrong method matches nothing and gets the same
    // 404 as an unknown path. `run_id` stays empty for routes without that placeholder.
    if (route.method == method && route_matches(route.pattern, path, run_id, path_file_)) {
      return route.serve(*this, run_id);
    }
  }
  not_found();
}

void Handler::do_GET() { dispatch("GET"); }

void Handler::do_POST() { dispatch("POST"); }

void Handler::do_PUT() { dispatch("PUT"); }

std::vector<std::pair<std::string, std::string>> published_routes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Handler::Route& route : Handler::routes()) out.emplace_back(route.method, route.pattern);
  return out;
}

void Handler::handle_privacy_post(int (*endpoint)(const std::string& request_body, Json& answer)) {
  Json answer;
  const int status = endpoint(request_.body, answer);
  _write_json(answer, status);
}

void Handler::handle_list_runs() {
  const std::string& target = request_.target;
  const std::size_t mark = target.find('?');
  // The missing mark needs its own case: npos + 1 wraps to 0 and would pass the whole target as
  // the query. The view points into the request, so nothing is copied.
  const std::string_view query =
      mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
  Json answer;
  const int status = tq::handle_list_runs(query, answer);
  _write_json(answer, status);
}

void Handler::handle_put_review(const std::string& run_id) {
  Json answer;
  const int status = tq::handle_put_review(run_id, request_.body, answer);
  _write_json(answer, status);
}

void Handler::answer_with(int (*endpoint)(std::string_view run_id, Json& answer), const std::string& run_id) {
  Json answer;
  const int status = endpoint(run_id, answer);
  _write_json(answer, status);
}

void Handler::handle_v2_export_docx(const std::string& run_id) {
  Json answer;
  const int status = tq::handle_v2_export_docx(run_id, request_.body, answer);
  _write_json(answer, status);
}

void Handler::handle_export_offer_docx() {
  Json answer;
  const int status = tq::handle_export_offer_docx(request_.body, answer);
  _write_json(answer, status);
}

void Handler::handle_generate_offer_draft() {
  Json answer;
  const int status = tq::handle_generate_offer_draft(request_, answer);
  _write_json(answer, status);
}

void Handler::handle_health() { _write_json(tq::handle_health(request_.header("X-OpenAI-Key"))); }

void Handler::handle_delete_run_data() {
  Json answer;
  const int status = tq::handle_delete_run_data(request_.body, answer);
  _write_json(answer, status);
}

// Reads no run and no configuration: it tells that the process answers, not that it is ready to
// work.
void Handler::handle_health_live() {
  _write_json(Json{{"ok", true}, {"service", "tq-roriz"}, {"alive", true}, {"time", now_iso_utc()}});
}

// The file count and the key are checked before an id is made or anything is written, so these
// refusals need no cleanup. A key of blanks alone counts as missing.
void Handler::handle_v2_create_run() {
  MultipartBody body = parse_multipart(request_.header("Content-Type"), request_.body);
  if (body.files.size() > MAX_FILE_PARTS) return _write_error(errors::TOO_MANY_FILES);
  if (body.files.empty()) return _write_error(errors::FILES_REQUIRED);
  std::string api_key = trim(request_.header("X-OpenAI-Key"));
  if (api_key.empty()) return _write_error(errors::MISSING_API_KEY);
  const DraftRequestFields fields = draft_request_fields(body);

  const std::string run_id = new_run_id();
  const fs::path run_dir = run_dir_for(run_id);
  try {
    create_run(run_id, run_dir, body, api_key, fields);
    // `create_run` borrows the key by reference, so it can be wiped only once that call is over;
    // the catch branch does the same for a failed creation.
    wipe_secret(api_key);
  } catch (const std::exception& e) {
    wipe_secret(api_key);
    // Nothing of a run the client never hears of may stay: its uploads are personal data.
    remove_run_directory(run_dir);
    // The exception text goes to the server's log, while the client gets a catalogue error that
    // tells a full disk from other failures.
    std::fprintf(stderr, "run creation failed: %s\n", e.what());
    return _write_error(is_disk_full_error(e) ? errors::DISK_FULL : errors::RUN_CREATE_FAILED);
  }
}

void Handler::create_run(const std::string& run_id, const fs::path& run_dir, const MultipartBody& body,
                         const std::string& api_key, const DraftRequestFields& fields) {
  // The names are bound by position, so reordering the fields of `DraftRequestFields` would swap
  // values here, and between fields of the same type the compiler would not notice.
  const auto& [instruction, language, draft_model, polish_model] = fields;
  const fs::path inputs = run_dir / "inputs";
  create_private_directories(inputs);

  Json source_assets = Json::array();
  const SavedUploads saved = save_supported_uploads(inputs, body, source_assets);
  // A refused upload leaves nothing behind: its files are personal data no one has an id for.
  if (saved.files == 0) {
    remove_run_directory(run_dir);
    return _write_error(errors::NO_SUPPORTED_FILES);
  }
  const std::size_t total_words = saved.total_words;
  // The limit applies to the sum over all saved files, so several short ones can pass together.
  // Exactly the minimum is enough.
  if (total_words < MIN_SOURCE_WORDS) {
    remove_run_directory(run_dir);
    return _write_error(errors::INSUFFICIENT_SOURCE_TEXT);
  }

  // The state and the manifest get the normalised code, while the submitted job below gets the
  // language as the request gave it.
  const std::string recorded_language = normalize_language_code(language);
  Json state = default_run_state(run_id);
  state["stage"] = "queued";
  state["progress"] = 1;
  state["language"] = recorded_language;
  state["draft_model"] = draft_model;
  state["polish_model"] = polish_model;
  // From here on the run can be found by its id, so the fields polled by clients are set
  // beforehand.
  register_run_context(run_id, run_dir, state);
  append_run_event(run_dir, "queued", Json{{"files", saved.files}, {"words", total_words}});

  Json manifest = Json::object();
  manifest["run_id"] = run_id;
  manifest["created_at"] = now_iso_utc();
  manifest["instruction"] = instruction;
  manifest["language"] = recorded_language;
  manifest["draft_model"] = draft_model;
  manifest["polish_model"] = polish_model;
  manifest["source_assets"] = source_assets;
  manifest["warnings"] = saved.warnings;
  manifest["v2_orchestrator"] = true;
  save_run_manifest(run_dir, manifest);

  // Submitted last, so the work does not start before its state and manifest exist. If an earlier
  // step throws, no job has been handed over and the caller can remove the directory.
  submit_offer_run(run_id, api_key, draft_model, polish_model, source_assets, instruction, language, saved.warnings);

  // Status, stage and progress describe the freshly queued run; `poll_after_ms` suggests asking
  // again after 1.5 seconds.
  _write_json(Json{{"ok", true},
                   {"run_id", run_id},
                   {"status", "queued"},
                   {"stage", "queued"},
                   {"progress", 1},
                   {"poll_after_ms", 1500}});
}

void Handler::handle_v2_get_run_status(const std::string& run_id) {
  Json state = get_run_state(run_id);
  const fs::path run_dir = run_dir_for(run_id);
  std::error_code ec;
  // A state alone is not enough: the run must still have a real directory. `symlink_status` does
  // not follow links, so a link in its place counts as no run.
  if (state.is_null() || run_dir.empty() || !fs::is_directory(fs::symlink_status(run_dir, ec))) {
    return _write_error(errors::RUN_NOT_FOUND);
  }
  const bool result_ready = state.is_object() && state.value("result_ready", Json(false)) == Json(true);
  // The result file can be there while the state does not say so; the flag is then brought up to
  // date. If the update gives null, the state read earlier is still answered.
  if (!result_ready && fs::exists(run_result_file(run_dir), ec)) {
    Json updated = set_run_state(run_id, Json{{"result_ready", true}});
    if (!updated.is_null()) state = updated;
  }

  _write_json(Json{{"ok", true}, {"run", state}, {"last_event", read_last_run_event(run_dir)}});
}

void Handler::handle_v2_get_run_result(const std::string& run_id) {
  const fs::path run_dir = run_dir_for(run_id);
  if (!run_dir.empty()) {
    // The stored result comes before the state, so a finished run can be served even when no state
    // is found. An empty object counts as no result.
    Json result = read_json_file(run_result_file(run_dir));
    if (result.is_object() && !result.empty()) return _write_json(result);
  }
  Json state = get_run_state(run_id);
  if (state.is_null()) return _write_error(errors::RUN_NOT_FOUND);
  const std::string status = state.is_object() ? text_of(state.value("status", Json())) : std::string();
  // Any status other than queued, running or cancelled ends as failed, and that includes
  // "completed" when no usable result was read.
  const ErrorAnswer& error = status == "queued" || status == "running" ? errors::RUN_NOT_COMPLETED
                             : status == "cancelled"                   ? errors::RUN_CANCELLED
                                                                       : errors::RUN_FAILED;
  Json body = error_body(error);
  // The state goes along with the error, so a client can see how far the run came without a second
  // request.
  body["run"] = state;
  _write_json(body, error.status);
}

void Handler::handle_v2_cancel_run(const std::string& run_id) {
  Json state = get_run_state(run_id);
  if (state.is_null()) return _write_error(errors::RUN_NOT_FOUND);
  const std::string status = state.is_object() ? text_of(state.value("status", Json())) : std::string();
  // Cancelling a finished run is not an error: the answer is 200 with the final status, and no
  // cancel is requested.
  if (status == "failed" || status == "cancelled" || status == "completed") {
    return _write_json(
        Json{{"ok", true}, {"run_id", run_id}, {"status", status}, {"message", warning_texts::RUN_ALREADY_FINISHED}});
  }
  // The flag is set in memory first and the worker obeys it; a state or event the
  // disk refuses does not undo that, so the answer tells what was done.
  std::string unsaved;
  try {
    request_run_cancel(run_id);
    append_run_event(run_dir_for(run_id), "cancel_requested");
  } catch (const std::exception& e) {
    unsaved = e.what();
    std::fprintf(stderr, "cancel request of %s not saved: %s\n", run_id.c_str(), e.what());
  }
  // Read again after the request, because cancelling may have changed the state. Where a field is
  // missing or blank, `pick` puts in "running" or "cancelling".
  Json now = get_run_state(run_id);
  auto pick = [&](const char* key, const char* fallback) {
    std::string value = now.is_object() ? text_of(now.value(key, Json())) : std::string();
    return value.empty() ? std::string(fallback) : value;
  };
  Json answer = Json{{"ok", true},
                     {"run_id", run_id},
                     {"status", pick("status", "running")},
                     {"stage", pick("stage", "cancelling")},
                     {"cancel_requested", true}};
  // Still a 200 with `ok` true. The `saved` key appears only in this case, so its absence means
  // that no write failure was caught.
  if (!unsaved.empty()) {
    answer["saved"] = false;
    answer["message"] = warning_texts::CANCEL_NOT_SAVED;
  }
  _write_json(answer);
}

HttpResponse handle_request(const HttpRequest& request) {
  Handler handler(request);
  return handler.handle();
}

}  // namespace tq
