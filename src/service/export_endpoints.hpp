// Export of a reviewed and approved offer payload into a Word file in its run
// directory: the request checks shared by both HTTP forms and the command line,
// the export itself and the export record kept in the run manifest.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The two request forms. RunScoped: POST /v2/runs/<run_id>/export-docx, the id
// from the path. Legacy: POST /export-offer-docx, the id from the body, and the
// three price placeholders must be filled in by the reviewer.
enum class ExportForm { RunScoped, Legacy };

// A request that passed the checks.
struct ExportRequest {
  std::string run_id;
  std::string template_variant;  // "default" when the request names none
};

// The checks that need no disk, in the order clients see them: run id, the
// approved payload's type, its approval, (Legacy) the price placeholders, and
// content after normalisation. `request_body` is the parsed JSON body (anything
// that is not an object counts as {}); `path_run_id` is used for RunScoped only.
// Returns 0 when the request may be exported: `request` is filled and `payload`
// holds the normalised approved payload. Otherwise the HTTP status (400, or 500
// when normalisation itself fails), with the error answer in `payload`. Never throws.
int validate_export_request(const Json& request_body, ExportForm form, std::string_view path_run_id,
                            ExportRequest& request, Json& payload);

// What a reviewer should hear about an export that still goes ahead, in
// Finnish, in this order: the draft is (partly) the deterministic fallback
// text, its quality gates failed, the client is unknown, the validity ends
// before the offer's date. `run_result` is the run's result when known
// (its `fallback_detected`, `fallback_reasons`, `warnings` and
// `quality_report_v2` are read), else null; the payload's own
// `quality_report_v2` and `document_meta` are read as well. Never throws.
std::vector<std::string> offer_export_warnings(const Json& normalized_payload, const Json& run_result);

// A validated request carried out: run directory missing → 404 run_not_found;
// the export's error → 500 with that text ("docx_generation_failed" when it
// gives none, also for anything the export throws); otherwise the export record
// is stored in the manifest (other keys kept) and the answer is 200
// {ok, run_id, docx_path, default_file_name, template_used, warnings} with
// offer_export_warnings of the payload and the run's result. Never throws.
int export_approved_payload(const ExportRequest& request, const Json& normalized_payload, ExportForm form,
                            Json& answer);

// Both steps for one request; the status, with the answer body in `answer`.
int handle_export_request(const Json& request_body, ExportForm form, std::string_view path_run_id, Json& answer);

// The HTTP endpoints: the raw body (parsed here; unparseable counts as {}).
int handle_v2_export_docx(std::string_view run_id, const std::string& request_body, Json& answer);
int handle_export_offer_docx(const std::string& request_body, Json& answer);

}  // namespace tq
