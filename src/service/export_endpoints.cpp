/*
 * Turns an approved offer payload into a Word file in the run's directory and records the export
 * in the run manifest. Validation comes first: it checks the request and normalises the payload.
 * The export step then takes the run's lock, calls the driver, saves the record and builds the
 * answer. The two endpoint functions at the end feed the same path and differ in the form they
 * pass and in where the run id comes from. Validation writes either the offer or an error body
 * into one argument, so its status must be read first.
 */
#include "service/export_endpoints.hpp"
#include "text/error_catalogue.hpp"

#include "analysis/procurement_brief.hpp"
#include "export/export_driver.hpp"
#include "generation/offer_payload.hpp"
#include "service/config.hpp"
#include "service/run_store.hpp"
#include "text/dates.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

namespace tq {

namespace fs = std::filesystem;

namespace {

// Reported in each successful answer, whatever variant the request names.
constexpr const char* TEMPLATE_USED = "tarjouspohja_v1";
constexpr const char* DEFAULT_TEMPLATE_VARIANT = "default";

// Clients send "no payload" as null, "", false, 0, [] or {}; all of them mean an
// empty payload, which then fails on its missing approval rather than on its type.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  // `true` is not empty, so it is later refused for its type, while `false` goes on to the
  // approval check.
  if (value.is_boolean()) return !value.get<bool>();
  // The JSON library compares numbers by value across integer and floating types, so 0.0 is empty
  // as well.
  if (value.is_number()) return value == Json(0);
  // `empty()` is false for a string, even for "", because the JSON library sees a string as one
  // value; hence the separate comparison.
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty() || value == Json("");
  return false;
}

Json request_object(const std::string& request_body) {
  Json parsed = parse_json_or_null(request_body);
  return parsed.is_object() ? parsed : Json::object();
}

OfferExportSettings export_settings() {
  const Config& config = app_config();
  OfferExportSettings settings;
  settings.template_path = config.template_path;
  settings.cover_assets.resources_dir = config.resources_dir;
  settings.cover_assets.outputs_dir = outputs_dir();
  return settings;
}

// An empty path stays empty instead of being resolved against the working directory. When
// resolving fails, the path is returned as it was given.
std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.empty() ? path : fs::absolute(path, ec);
  return (ec ? path : absolute).string();
}

}  // namespace

// `request` is written after the last check, so a refusal leaves it untouched. The function-level
// try covers the whole body, which turns an exception from any check into a status.
int validate_export_request(const Json& request_body, ExportForm form, std::string_view path_run_id,
                            ExportRequest& request, Json& payload) try {
  const Json& body = request_body.is_object() ? request_body : json_null();
  // Each form reads the id from one place: a `run_id` in a run-scoped body is ignored, and so is
  // `path_run_id` in the legacy form.
  const std::string run_id =
      form == ExportForm::RunScoped ? trim(path_run_id) : trim(text_of(json_field(body, "run_id")));
  if (!is_valid_run_id(run_id)) return refuse(errors::INVALID_RUN_ID, payload);

  const Json& given = json_field(body, "approved_payload");
  // Values such as "abc", 5 or [1] are refused here; 0 or [] becomes {} and goes on to the
  // approval check.
  if (!given.is_object() && !is_empty_value(given)) return refuse(errors::APPROVED_PAYLOAD_REQUIRED, payload);
  const Json approved = given.is_object() ? given : Json::object();
  // Approval must be the JSON boolean true: the string "true" and the number 1 do not count.
  if (json_field(approved, "review_approved") != Json(true)) return refuse(errors::REVIEW_NOT_APPROVED, payload);

  if (form == ExportForm::Legacy) {
    // The older clients fill the price texts themselves; normalisation would
    // otherwise put defaults in and export a price chapter nobody wrote.
    const Json& placeholders = json_field(approved, "pricing_placeholders");
    // All missing keys are gathered before refusing, so the client can mark them in one go.
    // Without a placeholder object every required key is reported.
    Json missing = Json::array();
    for (const RequiredPricingKey& required : REQUIRED_PRICING_KEYS) {
      const std::string key(required.key);
      if (!placeholders.is_object() || normalize_whitespace(text_of(json_field(placeholders, key))).empty()) {
        missing.push_back(key);
      }
    }
    if (!missing.empty()) {
      // The error body has to be in `payload` before the key list is added to it.
      const int status = refuse(errors::MISSING_PRICING_PLACEHOLDERS, payload);
      payload["missing_keys"] = std::move(missing);
      return status;
    }
  }

  Json normalized = normalize_offer_payload(approved, "Tarjous");
  if (!payload_has_content_sections(normalized)) {
    return refuse(form == ExportForm::RunScoped ? errors::EMPTY_OFFER_PAYLOAD : errors::LEGACY_EMPTY_OFFER_PAYLOAD,
                  payload);
  }

  request.run_id = run_id;
  // The variant name ends up in the export record; `export_settings` does not read it, so it does
  // not choose the template.
  const std::string variant = trim(text_of(json_field(body, "template_variant")));
  request.template_variant = variant.empty() ? std::string(DEFAULT_TEMPLATE_VARIANT) : variant;
  payload = std::move(normalized);
  return 0;
} catch (...) {
  return refuse(errors::DOCX_GENERATION_FAILED, payload);
}

// An exception drops the warnings gathered so far and gives an empty list, so trouble here does
// not fail an export already made.
std::vector<std::string> offer_export_warnings(const Json& normalized_payload, const Json& run_result) try {
  std::vector<std::string> warnings;

  const bool fallback = json_field(run_result, "fallback_detected") == Json(true) ||
                        json_field(normalized_payload, "fallback_detected") == Json(true) ||
                        !detect_fallback_reasons(json_field(run_result, "warnings"), normalized_payload).empty();
  if (fallback) {
    warnings.push_back(warning_texts::FALLBACK_CONTENT);
  }

  // The draft's own report when it has one, else the run's.
  const Json* report = &json_field(normalized_payload, "quality_report_v2");
  // The run's report is used when the draft's is not an object. An empty object still counts as
  // the draft's own report and gives no warning, since its `ok` is not false.
  if (!report->is_object()) report = &json_field(run_result, "quality_report_v2");
  if (report->is_object() && json_field(*report, "ok") == Json(false)) {
    std::vector<std::string> issues = normalized_text_items(json_field(*report, "fatal_issues"));
    if (issues.empty()) {
      warnings.push_back(warning_texts::QUALITY_GATE_FAILED);
    } else {
      // At most three issues are quoted: with a, b, c, d the text gets "a; b; c".
      if (issues.size() > 3) issues.resize(3);
      std::string joined;
      for (const std::string& issue : issues) joined += (joined.empty() ? "" : "; ") + issue;
      const std::string warning = fill_template(warning_texts::QUALITY_GATE_FAILED_WITH_ISSUES, {{"issues", joined}});
      warnings.push_back(ends_with(warning, ".") ? warning : warning + ".");
    }
  }

  const Json& meta = json_field(normalized_payload, "document_meta");
  const std::string client = normalized_text_of(json_field(meta, "client_name"));
  // A name wholly in brackets, such as "[client]", counts as unknown. The emptiness test must come
  // first, because `front` and `back` need at least one character.
  if (client.empty() || (client.front() == '[' && client.back() == ']')) {
    warnings.push_back(warning_texts::CLIENT_NOT_FOUND);
  }
  // The rest of what the analysis could not read from the request (the client is said above).
  const Json* brief = &json_field(normalized_payload, "procurement_brief");
  // An empty `missing_fields` array in the draft is an answer too: nothing is missing, and the
  // run's brief is not consulted.
  if (!json_field(*brief, "missing_fields").is_array()) brief = &json_field(run_result, "procurement_brief");
  Json unread = Json::object();
  unread["missing_fields"] = Json::array();
  for (const std::string& field : normalized_text_items(json_field(*brief, "missing_fields"))) {
    if (field != "client") unread["missing_fields"].push_back(field);
  }
  for (std::string& message : missing_field_messages(unread)) warnings.push_back(std::move(message));

  const std::string document_date = normalized_text_of(json_field(meta, "document_date"));
  const std::string valid_until = normalized_text_of(json_field(meta, "valid_until"));
  const auto offered = parse_finnish_date(document_date);
  const auto valid = parse_finnish_date(valid_until);
  // Both dates must parse, otherwise nothing is compared. Validity ending on the offer's own day
  // gives no warning; one day earlier does.
  if (offered && valid && *valid < *offered) {
    warnings.push_back(fill_template(warning_texts::VALIDITY_ENDS_BEFORE_OFFER,
                                     {{"valid_until", valid_until}, {"document_date", document_date}}));
  }
  return warnings;
} catch (...) {
  return {};
}

int export_approved_payload(const ExportRequest& request, const Json& normalized_payload, ExportForm form,
                            Json& answer) {
  try {
    const fs::path run_dir = run_dir_for(request.run_id);
    // The run's files are this export's until it has answered: an erasure waits,
    // so no export finishes into a run already erased.
    RunDataLock owner(request.run_id);
    // Checked after the lock is held, so a run erased while this export waited is seen as missing.
    std::error_code ec;
    // A run directory that is a link is not a run: nothing is exported into its target.
    if (run_dir.empty() || !fs::is_directory(fs::symlink_status(run_dir, ec))) {
      return refuse(errors::RUN_NOT_FOUND, answer);
    }

    // Read once for both the driver and the record, so the recorded template path is the one the
    // export was given.
    const OfferExportSettings settings = export_settings();
    OfferDocxResult result;
    try {
      result = generate_offer_docx(run_dir, normalized_payload, settings);
    } catch (...) {
      // The driver turns its own failures into texts; anything else still gets a JSON answer.
      result = OfferDocxResult{};
    }
    if (!result.path || result.path->empty()) {
      // The driver's own text becomes the error when there is one; the status is the same either
      // way.
      const std::string error =
          result.error && !result.error->empty() ? *result.error : std::string(errors::DOCX_GENERATION_FAILED.code);
      answer = error_body(error);
      return errors::DOCX_GENERATION_FAILED.status;
    }
    const std::string docx_path = absolute_text(*result.path);

    Json record = Json::object();
    record["ok"] = true;
    record["run_id"] = request.run_id;
    record["exported_at"] = now_iso_utc();
    record["docx_path"] = docx_path;
    record["template_path"] = absolute_text(settings.template_path);
    record["template_variant"] = request.template_variant;
    if (form == ExportForm::RunScoped) record["api_variant"] = "v2";
    Json manifest = _read_run_manifest(run_dir);
    // A repeated export replaces the earlier record, so the manifest describes the latest one.
    manifest["export"] = std::move(record);
    try {
      save_run_manifest(run_dir, manifest);
    } catch (const std::exception& e) {
      // An export that is not recorded did not happen: the client hears of the
      // failure, and no unrecorded file stays behind in the run directory.
      std::error_code ec;
      // The error code keeps a failed removal from throwing, so the client still gets the
      // recording error.
      fs::remove(docx_path, ec);
      answer = error_body(fill_template(errors::EXPORT_NOT_RECORDED.code, {{"detail", e.what()}}));
      return errors::EXPORT_NOT_RECORDED.status;
    }

    answer = Json::object();
    answer["ok"] = true;
    answer["run_id"] = request.run_id;
    answer["docx_path"] = docx_path;
    answer["default_file_name"] = fs::path(docx_path).filename().string();
    answer["template_used"] = TEMPLATE_USED;
    answer["warnings"] = offer_export_warnings(normalized_payload, read_json_file(run_result_file(run_dir)));
    return 200;
  } catch (...) {
    return refuse(errors::DOCX_GENERATION_FAILED, answer);
  }
}

int handle_export_request(const Json& request_body, ExportForm form, std::string_view path_run_id, Json& answer) {
  ExportRequest request;
  Json payload;
  // Zero means accepted. Any other value is the HTTP status, and `payload` then holds the error
  // body instead of an offer.
  const int refused = validate_export_request(request_body, form, path_run_id, request, payload);
  if (refused != 0) {
    answer = std::move(payload);
    return refused;
  }
  return export_approved_payload(request, payload, form, answer);
}

int handle_v2_export_docx(std::string_view run_id, const std::string& request_body, Json& answer) {
  return handle_export_request(request_object(request_body), ExportForm::RunScoped, run_id, answer);
}

int handle_export_offer_docx(const std::string& request_body, Json& answer) {
  return handle_export_request(request_object(request_body), ExportForm::Legacy, "", answer);
}

}  // namespace tq
