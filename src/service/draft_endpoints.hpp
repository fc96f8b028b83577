// The synchronous endpoints besides export: a whole draft generated within one
// request, the health check with a live model call, and deletion of one run's data.
#pragma once

#include "service/http_types.hpp"
#include "text/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tq {

// POST /generate-offer-draft: the status, with the answer body in `answer`.
// Runs the whole generation on the calling thread; writes only the uploads and
// the run manifest (no state, events or result). Never throws.
int handle_generate_offer_draft(const HttpRequest& request, Json& answer);

// POST /health (always 200): the template check and, with a key, one model call.
Json handle_health(std::string_view api_key);

// POST /delete-run-data: the status, with the answer body in `answer`. Never throws.
int handle_delete_run_data(const std::string& request_body, Json& answer);

// A fresh run directory for a synchronous draft: "run_" + now_stamp(), or with
// "_1", "_2" ... appended when a directory of that name exists already, so two
// requests of the same second never share one. The directory (and its
// "inputs") is created here. Throws std::filesystem::filesystem_error when the
// disk refuses.
std::pair<std::string, std::filesystem::path> claim_synchronous_run_directory();

}  // namespace tq
