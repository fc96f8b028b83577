/*
 * Answers the browser workspace: static files, the paged runs list, the reviewer's saved edits and
 * export downloads. Functions named handle_ fill a JSON answer and return the HTTP status, while
 * those named serve_ build a whole response. A request about one run first turns its id into a
 * directory through `run_dir_for` and is refused when that is empty or missing. State, manifest
 * and review are then read from that directory's JSON files on each call, with nothing cached
 * here. Saving a review is the one write, and it holds the run's data lock.
 */
#include "service/workspace_endpoints.hpp"
#include "text/error_catalogue.hpp"

#include "generation/offer_payload.hpp"
#include "service/config.hpp"
#include "service/privacy.hpp"
#include "service/run_store.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace tq {

namespace fs = std::filesystem;

namespace {

// Own origin only: no inline script or style, no framing, nothing from another host.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

constexpr const char* DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Letters, digits, ".", "_" and "-", not starting with a dot: one file directly in
// its folder, never "..", a hidden file or a path.
bool is_plain_file_name(std::string_view name) {
  // The allowed set also leaves out quotes and line breaks, so `serve_run_export` can put the name
  // into a quoted header value without escaping it.
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// `symlink_status` looks at the link itself and not at its target, so a link to a regular file is
// refused. A missing path or an error gives false instead of throwing.
bool is_regular_non_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Puts the success flag in the return value so callers can chain the read after their cheaper
// checks; `out` is empty when it fails.
bool read_bytes(const fs::path& path, std::string& out) {
  bool ok = false;
  out = read_file_bytes(path, ok);
  return ok;
}

// Also the list of what may be served: an extension not named here gives null, which
// `serve_web_file` treats as a missing file. The comparison is case-sensitive, so ".HTML" is not
// served.
const char* web_media_type(const std::string& extension) {
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
  if (extension == ".json") return "application/json";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  if (extension == ".ico") return "image/x-icon";
  return nullptr;
}

// A value of another type reads as "", the same as a missing one, so callers test only for empty
// and fall through to their next source.
std::string string_field(const Json& record, std::string_view key) {
  const Json& value = json_field(record, key);
  return value.is_string() ? trim(value.get<std::string>()) : std::string();
}

// A parameter of a query string, percent-decoded ("+" is a space); nullopt when absent.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  // The first match wins: "limit=5&limit=9" gives "5". After the last pair `end` is the query's
  // size, so `at` moves one past it and the loop ends; an empty query makes one pass over an empty
  // pair.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      // A name without "=" is present with an empty value, which is not the same as absent:
      // "limit" alone reaches the caller as "" and is refused there.
      const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      std::string out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto hex = [](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        // Both digits must lie inside the value; a broken escape such as "%4" or "%zz" is kept as
        // written. "%41" gives 4 * 16 + 1 = 65, the letter A. A decoded plus sign does not pass
        // through the branch below, so "a%2Bb+c" becomes "a+b c".
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
          out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
          i += 2;
        } else {
          out += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The file names of the DOCX exports the manifest records for this run: the
// latest `export` record and, when present, every record of an `exports` list.
std::vector<std::string> recorded_export_names(const fs::path& run_dir, const Json& manifest) {
  std::vector<std::string> names;
  // Accepts a bare string or an object, where "docx_path" goes before "file_name". A record with
  // neither adds nothing.
  auto take = [&](const Json& record) {
    std::string path = record.is_string() ? record.get<std::string>() : string_field(record, "docx_path");
    if (path.empty()) path = string_field(record, "file_name");
    if (path.empty()) return;
    const fs::path file(path);
    // A record naming a file elsewhere does not make that file downloadable.
    if (file.has_parent_path() && file.parent_path().lexically_normal() != run_dir.lexically_normal()) return;
    // Only the last component is kept, since the download looks for the file directly in the run
    // directory.
    names.push_back(file.filename().string());
  };
  const Json& latest = json_field(manifest, "export");
  if (latest.is_object()) take(latest);
  const Json& all = json_field(manifest, "exports");
  if (all.is_array()) {
    for (const Json& record : all) take(record);
  }
  return names;
}

// "dsar_export_<run id>_<stamp>.zip", the stamp digits and underscores.
bool is_dsar_bundle_name(std::string_view run_id, std::string_view name) {
  const std::string prefix = "dsar_export_" + std::string(run_id) + "_";
  constexpr std::string_view suffix = ".zip";
  // The length test comes first because the `substr` calls below rely on it: prefix and suffix
  // cannot overlap and the stamp has at least one character.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(stamp.begin(), stamp.end(), [](char c) { return c == '_' || (c >= '0' && c <= '9'); });
}

}  // namespace

fs::path web_root_dir() { return app_config().resources_dir / "web"; }

std::optional<HttpResponse> serve_web_file(std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  const fs::path file = web_root_dir() / std::string(name);
  const char* media_type = web_media_type(file.extension().string());
  std::string body;
  // The name and type are settled before the disk is touched, and the link check comes before the
  // read. Each failure gives the same nullopt, so the caller cannot tell which test refused.
  if (media_type == nullptr || !is_regular_non_link(file) || !read_bytes(file, body)) return std::nullopt;
  HttpResponse response;
  response.status = 200;
  // "no-cache" lets the browser keep a copy but makes it ask again before using it, so a changed
  // script or page is picked up on the next load.
  response.headers = {{"Content-Type", media_type},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                      {"Referrer-Policy", "no-referrer"},
                      {"Cache-Control", "no-cache"}};
  response.body = std::move(body);
  return response;
}

// Builds the row from whichever files can be read. A missing one reads as null or an empty object,
// and its fields then fall to the next source or to null.
Json run_summary(const fs::path& run_dir) {
  const std::string run_id = run_dir.filename().string();
  const Json state = read_json_file(run_state_file(run_dir));
  const Json manifest = _read_run_manifest(run_dir);

  Json row = Json::object();
  row["run_id"] = run_id;
  if (state.is_object() && !string_field(state, "status").empty()) {
    row["status"] = string_field(state, "status");
    row["stage"] = string_field(state, "stage");
    const Json& progress = json_field(state, "progress");
    // A run with a status but no numeric progress shows 0; null progress is kept for a run whose
    // state gives no status.
    row["progress"] = progress.is_number() ? progress : Json(0);
  } else {
    row["status"] = "unknown";
    row["stage"] = "";
    row["progress"] = nullptr;
  }
  // The creation time comes from the state, else the manifest, else `run_created_at`; when none of
  // them gives one the row holds null.
  std::string created = string_field(state, "created_at");
  if (created.empty()) created = string_field(manifest, "created_at");
  if (created.empty()) {
    const std::optional<long long> at = run_created_at(run_dir);
    if (at) created = format_iso_timestamp(*at);
  }
  row["created_at"] = created.empty() ? Json(nullptr) : Json(created);
  const std::string updated = string_field(state, "updated_at");
  row["updated_at"] = updated.empty() ? Json(nullptr) : Json(updated);

  // The reviewer's edits name the offer as it will be sent; the draft as generated
  // otherwise. Nothing before the run has finished.
  const Json review = read_json_file(run_review_file(run_dir));
  // Both references may point into `review` and `manifest`, so those locals have to live until the
  // loop below is done.
  const Json& reviewed = json_field(review, "payload");
  const Json& drafted = json_field(manifest, "draft_payload");
  std::string title;
  std::string client;
  // Title and client are filled independently, the review first. A review with a title but no
  // client name keeps its title and takes the client from the draft. Within one payload
  // "procurement_title" goes before "title".
  for (const Json* payload : {&reviewed, &drafted}) {
    const Json& meta = json_field(*payload, "document_meta");
    if (title.empty()) title = string_field(meta, "procurement_title");
    if (title.empty()) title = string_field(*payload, "title");
    if (client.empty()) client = string_field(meta, "client_name");
  }
  row["title"] = title.empty() ? Json(nullptr) : Json(title);
  row["client_name"] = client.empty() ? Json(nullptr) : Json(client);

  Json files = Json::array();
  const Json& assets = json_field(manifest, "source_assets");
  if (assets.is_array()) {
    for (const Json& asset : assets) {
      const std::string name = string_field(asset, "name");
      if (!name.empty()) files.push_back(name);
    }
  }
  row["files"] = std::move(files);
  return row;
}

Json list_runs_page(const std::optional<std::string>& before, std::size_t limit) {
  std::vector<fs::path> dirs = list_run_directories();
  std::reverse(dirs.begin(), dirs.end());
  auto first = dirs.begin();
  if (before) {
    // The cursor is compared by order, not looked up, so paging goes on from the right place even
    // when the run it names has been erased since the last page. This relies on the list running
    // from the highest id to the lowest.
    first =
        std::find_if(dirs.begin(), dirs.end(), [&](const fs::path& dir) { return dir.filename().string() < *before; });
  }
  Json runs = Json::array();
  auto it = first;
  for (; it != dirs.end() && runs.size() < limit; ++it) {
    try {
      runs.push_back(run_summary(*it));
    } catch (...) {
      // Listed, not dropped: the client still sees the run and can open or erase it.
      runs.push_back(Json{{"run_id", it->filename().string()}, {"status", "unknown"}});
    }
  }
  // `it` stops at the first run not listed, so it tells whether more remain. With 120 runs and a
  // limit of 50 the pages hold 50, 50 and 20, and the last has a null cursor; exactly 50 runs give
  // null at once.
  Json next = nullptr;
  if (it != dirs.end() && !runs.empty()) next = runs.back()["run_id"];
  return Json{{"ok", true}, {"runs", std::move(runs)}, {"next_before", std::move(next)}};
}

int handle_list_runs(std::string_view query, Json& answer) {
  std::size_t limit = DEFAULT_RUNS_PAGE;
  if (const std::optional<std::string> given = query_parameter(query, "limit")) {
    const std::string text = trim(*given);
    // At most nine digits keeps the value within what `stoul` can return on every platform, so the
    // conversion does not throw. Signs, an empty value and zero are refused, while a number over
    // the maximum is lowered to it: 9999 gives 500.
    const bool digits = !text.empty() && text.size() <= 9 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(text) == 0) return refuse(errors::INVALID_LIMIT, answer);
    limit = std::min<std::size_t>(std::stoul(text), MAX_RUNS_PAGE);
  }
  std::optional<std::string> before;
  if (const std::optional<std::string> given = query_parameter(query, "before")) {
    if (!is_valid_run_id(*given)) return refuse(errors::INVALID_RUN_ID, answer);
    // The cursor is compared as text with directory names, where a leading blank would sort before
    // every id and give an empty page.
    before = trim(*given);
  }
  answer = list_runs_page(before, limit);
  return 200;
}

fs::path run_review_file(const fs::path& run_dir) { return run_dir / "review.json"; }

// Replaces the whole saved review with the request body once it is normalised; edits are not
// merged with an earlier save. A missing run or a body that is not an object is refused before the
// lock is taken, so such requests do not wait for an export or removal.
int handle_put_review(std::string_view run_id, const std::string& request_body, Json& answer) {
  const fs::path run_dir = run_dir_for(run_id);
  std::error_code ec;
  if (run_dir.empty() || !fs::is_directory(run_dir, ec)) return refuse(errors::RUN_NOT_FOUND, answer);
  const Json body = parse_json_or_null(request_body);
  if (!body.is_object()) return refuse(errors::INVALID_PAYLOAD, answer);
  // Taken once so that the file and the answer carry the same time; it is from before any wait for
  // the lock.
  const std::string saved_at = now_iso_utc();
  // The run's data has one owner at a time: no save lands in a run being erased.
  RunDataLock owner(run_id);
  // Checked again because a removal may have finished while this request waited for the lock. This
  // time a link in the directory's place is refused as well.
  if (!fs::is_directory(fs::symlink_status(run_dir, ec))) return refuse(errors::RUN_NOT_FOUND, answer);
  try {
    Json record = Json{{"saved_at", saved_at}, {"payload", normalize_offer_payload(body, "Tarjous")}};
    write_json_file(run_review_file(run_dir), record);
  } catch (const std::exception&) {
    // Erased meanwhile, or the disk refused: nothing half-written stays behind.
    return refuse(fs::is_directory(run_dir, ec) ? errors::REVIEW_SAVE_FAILED : errors::RUN_NOT_FOUND, answer);
  }
  answer = Json{{"ok", true}, {"saved_at", saved_at}};
  return 200;
}

// Reads without the data lock, because saves replace the file whole and a reader gets either the
// earlier review or the new one. A missing file, unreadable JSON and a payload that is not an
// object all count as no review.
int handle_get_review(std::string_view run_id, Json& answer) {
  const fs::path run_dir = run_dir_for(run_id);
  std::error_code ec;
  if (run_dir.empty() || !fs::is_directory(run_dir, ec)) return refuse(errors::RUN_NOT_FOUND, answer);
  const Json record = read_json_file(run_review_file(run_dir));
  const Json& payload = json_field(record, "payload");
  if (!payload.is_object()) return refuse(errors::REVIEW_NOT_FOUND, answer);
  answer = Json{{"ok", true}, {"payload", payload}, {"saved_at", json_field(record, "saved_at")}};
  return 200;
}

// Existing in the run directory is not enough to be downloadable: the name must also be a bundle
// name of this run or a DOCX its manifest records. `media_type` stays null until one of the two
// holds, and null refuses the request, so state files and uploads are not served.
HttpResponse serve_run_export(std::string_view run_id, std::string_view name) {
  const fs::path run_dir = run_dir_for(run_id);
  std::error_code ec;
  if (run_dir.empty() || !fs::is_directory(run_dir, ec)) return json_error_response(errors::RUN_NOT_FOUND);
  if (!is_plain_file_name(name)) return json_error_response(errors::EXPORT_NOT_FOUND);

  const std::string wanted(name);
  const char* media_type = nullptr;
  if (is_dsar_bundle_name(run_id, wanted)) {
    media_type = "application/zip";
  } else if (wanted.size() > 5 && wanted.substr(wanted.size() - 5) == ".docx") {
    const std::vector<std::string> recorded = recorded_export_names(run_dir, _read_run_manifest(run_dir));
    if (std::find(recorded.begin(), recorded.end(), wanted) != recorded.end()) media_type = DOCX_MIME;
  }
  const fs::path file = run_dir / wanted;
  std::string body;
  if (media_type == nullptr || !is_regular_non_link(file) || !read_bytes(file, body)) {
    return json_error_response(errors::EXPORT_FILE_NOT_FOUND);
  }
  HttpResponse response;
  response.status = 200;
  // "attachment" makes the browser save the file instead of showing it, and "no-store" tells it to
  // keep no cached copy of the offer or the personal data.
  response.headers = {{"Content-Type", media_type},
                      {"Content-Disposition", "attachment; filename=\"" + wanted + "\""},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}};
  response.body = std::move(body);
  return response;
}

}  // namespace tq
