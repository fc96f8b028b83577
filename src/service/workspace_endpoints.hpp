// The review workspace in the browser: its static files, the list of runs, the
// reviewer's saved edits of a run, and downloads of the files a run exported.
#pragma once

#include "service/http_types.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// Where the workspace's files are served from: "web" in the resources directory.
std::filesystem::path web_root_dir();

// GET / (name "index.html") and GET /assets/<name>: a file directly inside the web
// root, with its media type, nosniff and a same-origin-only content policy. Names
// that are not plain file names, hidden files, links and anything missing: nullopt
// (the caller answers 404 as for any unknown path).
std::optional<HttpResponse> serve_web_file(std::string_view name);

// One row of the runs list. Reads only the run directory's small files and the
// manifest; a run whose state cannot be read has status "unknown".
Json run_summary(const std::filesystem::path& run_dir);

// Runs newest first (by id, which is the creation time), those before `before`
// when given, at most `limit`. {ok, runs, next_before}: next_before is the last
// listed id when more remain, else null.
Json list_runs_page(const std::optional<std::string>& before, std::size_t limit);

inline constexpr std::size_t DEFAULT_RUNS_PAGE = 50;
inline constexpr std::size_t MAX_RUNS_PAGE = 500;

// GET /v2/runs: `query` is the target's text after "?" ("" when none).
int handle_list_runs(std::string_view query, Json& answer);

// The reviewer's edits of a run: "review.json" in the run directory holding
// {saved_at, payload}, the payload normalised as an offer payload.
std::filesystem::path run_review_file(const std::filesystem::path& run_dir);
int handle_put_review(std::string_view run_id, const std::string& request_body, Json& answer);
int handle_get_review(std::string_view run_id, Json& answer);

// GET /v2/runs/<run_id>/exports/<name>: a DOCX recorded in the run's manifest, or a
// DSAR bundle the service wrote for that run, as an attachment. Anything else: a
// JSON 404 (run_not_found or export_not_found).
HttpResponse serve_run_export(std::string_view run_id, std::string_view name);

}  // namespace tq
