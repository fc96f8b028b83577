/*
 * Answers three kinds of request within the calling thread: generating a draft from uploads,
 * reporting health and deleting a run. The draft path parses the multipart body, claims a run
 * directory, stores the uploads there, generates the payload and builds reports from the same
 * sources. It saves all this as a manifest, then moves parts of the manifest into the answer, so
 * the save has to come first. Health joins the readiness result with an optional model call, and
 * deletion hands a checked run id to erase_run.
 */
#include "service/draft_endpoints.hpp"
#include "text/error_catalogue.hpp"

#include "service/run_execution.hpp"
#include "service/uploads.hpp"

#include "generation/chat_client.hpp"
#include "orchestration/draft_orchestrator.hpp"
#include "generation/offer_payload.hpp"
#include "ingest/text_extraction.hpp"
#include "service/config.hpp"
#include "service/integration.hpp"
#include "service/multipart.hpp"
#include "service/privacy.hpp"
#include "service/run_store.hpp"
#include "structure/completeness.hpp"
#include "structure/quality_report.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tq {

namespace fs = std::filesystem;

namespace {

// The health check's one model call.
constexpr const char* HEALTH_MODEL = FALLBACK_MODEL;
constexpr const char* HEALTH_SYSTEM_TEXT = "Answer with one token: ok";
constexpr const char* HEALTH_USER_TEXT = "ok";
constexpr int HEALTH_MAX_TOKENS = 6;
constexpr const char* HEALTH_REQUEST_NAME = "health_check";

// Malformed JSON and JSON that is not an object both become {}, so the caller sees missing fields
// instead of a parse error.
Json request_object(const std::string& request_body) {
  Json parsed = parse_json_or_null(request_body);
  return parsed.is_object() ? parsed : Json::object();
}

// An exception with an empty what() would leave the error field blank, so the catalogue code takes
// its place.
std::string failure_text(const std::exception& e) {
  std::string text = e.what();
  return text.empty() ? std::string(errors::DRAFT_GENERATION_FAILED.code) : text;
}

}  // namespace

std::pair<std::string, fs::path> claim_synchronous_run_directory() {
  const fs::path runs = runs_dir();
  // create_directory below makes a single level, so the runs directory has to exist first.
  fs::create_directories(runs);
  const std::string base = "run_" + now_stamp();
  // Creating the directory is the claim: of two requests in the same second
  // only one can create a given name, and the other moves on to the next suffix.
  for (unsigned long long n = 0;; ++n) {
    const std::string run_id = n == 0 ? base : base + "_" + std::to_string(n);
    const fs::path dir = runs / run_id;
    // Returns false when the directory already exists, which moves on to the next suffix: with
    // base and base_1 taken, the third claim gets base_2. Other failures throw, so a disk error
    // ends the loop.
    if (fs::create_directory(dir)) {
      fs::create_directory(dir / "inputs");
      return {run_id, dir};
    }
  }
}

int handle_generate_offer_draft(const HttpRequest& request, Json& answer) {
  try {
    const MultipartBody body = parse_multipart(request.header("Content-Type"), request.body);
    // The checks on file count and key come before a directory is claimed, so these refusals leave
    // nothing on disk.
    if (body.files.size() > MAX_FILE_PARTS) return refuse(errors::TOO_MANY_FILES, answer);
    if (body.files.empty()) return refuse(errors::DRAFT_FILES_REQUIRED, answer);
    const std::string api_key = trim(request.header("X-OpenAI-Key"));
    if (api_key.empty()) return refuse(errors::DRAFT_MISSING_API_KEY, answer);
    const auto [instruction, language, draft_model, polish_model] = draft_request_fields(body);

    const auto [run_id, run_dir] = claim_synchronous_run_directory();
    Json source_assets = Json::array();
    const SavedUploads saved = save_supported_uploads(run_dir / "inputs", body, source_assets);
    // A refused upload leaves nothing behind: its files are personal data no one has an id for.
    if (saved.files == 0) {
      remove_run_directory(run_dir);
      return refuse(errors::DRAFT_NO_SUPPORTED_FILES, answer);
    }
    if (saved.total_words < MIN_SOURCE_WORDS) {
      remove_run_directory(run_dir);
      return refuse(errors::INSUFFICIENT_SOURCE_TEXT, answer);
    }

    try {
      auto [payload, evidence_index, evidence_map, warnings] =
          create_offer_draft({.api_key = api_key, .draft_model = draft_model, .polish_model = polish_model},
                             source_assets, instruction, language);
      // What the extraction bounds cut comes first among the run's warnings.
      warnings.insert(warnings.begin(), saved.warnings.begin(), saved.warnings.end());
      // Setting a key on a Json string or array would throw, so a payload of another type is first
      // turned into an object.
      if (!payload.is_object()) payload = normalize_offer_payload(payload, "Tarjousluonnos");
      // Overwrites whatever the payload carried: a new draft starts unapproved.
      payload["review_approved"] = false;

      // The reports and the plan of the answer are the Finnish analysis of the
      // sources, whatever language the offer itself was written in.
      const Json context = build_generation_context(source_assets);
      const Json& brief = context["procurement_brief"];
      const Json& plan = context["offer_plan"];
      // Both reports read payload and source_assets, so they must be built before the manifest
      // takes those over by move.
      Json quality_report =
          evaluate_payload_completeness(payload, source_assets, context["procurement_signals"], brief, plan);
      Json quality_report_v2 = build_quality_report_v2(payload, brief, plan, source_assets);
      const std::vector<std::string> fallback_reasons = detect_fallback_reasons(warnings, payload);
      const bool fallback_detected = !fallback_reasons.empty();

      // These three are taken out now because evidence_index and payload are moved into the
      // manifest below and must not be read after that.
      Json answer_evidence = result_evidence_index(evidence_index);
      Json assumptions = list_or_empty(json_field(payload, "assumptions"));
      Json missing_info = list_or_empty(json_field(payload, "missing_information"));

      Json manifest = Json::object();
      manifest["run_id"] = run_id;
      manifest["created_at"] = now_iso_utc();
      manifest["instruction"] = instruction;
      // The manifest records the normalized code, while create_offer_draft was given the language
      // as requested.
      manifest["language"] = normalize_language_code(language);
      manifest["draft_model"] = draft_model;
      manifest["polish_model"] = polish_model;
      manifest["source_assets"] = std::move(source_assets);
      manifest["draft_payload"] = std::move(payload);
      manifest["evidence_index"] = std::move(evidence_index);
      manifest["evidence_map"] = std::move(evidence_map);
      manifest["warnings"] = warnings;
      manifest["quality_report"] = std::move(quality_report);
      manifest["quality_report_v2"] = std::move(quality_report_v2);
      // brief and plan are copied, not moved: plan is read again for the two matrices of the
      // answer.
      manifest["procurement_brief"] = brief;
      manifest["offer_plan"] = plan;
      manifest["fallback_detected"] = fallback_detected;
      manifest["fallback_reasons"] = fallback_reasons;
      // Must run before the moves below, which would leave the stored manifest without its
      // payload, reports and warnings. If saving throws, the request fails instead of answering
      // 200.
      save_run_manifest(run_dir, manifest);

      // The answer takes the manifest's values over: nothing large is copied twice.
      answer = Json::object();
      answer["ok"] = true;
      answer["run_id"] = run_id;
      answer["draft_payload"] = std::move(manifest["draft_payload"]);
      answer["assumptions"] = std::move(assumptions);
      answer["missing_info"] = std::move(missing_info);
      answer["evidence_index"] = std::move(answer_evidence);
      answer["evidence_map"] = std::move(manifest["evidence_map"]);
      answer["warnings"] = std::move(manifest["warnings"]);
      answer["quality_report"] = std::move(manifest["quality_report"]);
      answer["quality_report_v2"] = std::move(manifest["quality_report_v2"]);
      answer["procurement_brief"] = std::move(manifest["procurement_brief"]);
      answer["offer_plan"] = std::move(manifest["offer_plan"]);
      // Read from plan in context, since the manifest's offer_plan has just been moved away. The
      // matrices thus stand both at the top level and inside offer_plan.
      answer["compliance_matrix"] = list_or_empty(json_field(plan, "compliance_matrix"));
      answer["scoring_matrix"] = list_or_empty(json_field(plan, "scoring_matrix"));
      answer["fallback_detected"] = fallback_detected;
      answer["fallback_reasons"] = std::move(manifest["fallback_reasons"]);
      return 200;
    } catch (const std::exception& e) {
      answer = error_body(failure_text(e));
      return errors::DRAFT_GENERATION_FAILED.status;
    }
  } catch (const std::exception& e) {
    // Takes failures from before the generation block, such as a body that cannot be parsed or a
    // directory that cannot be created.
    answer = error_body(failure_text(e));
    return errors::DRAFT_GENERATION_FAILED.status;
  } catch (...) {
    // Something thrown that is not a std::exception, also from the inner block, carries no text,
    // so the catalogue entry answers.
    return refuse(errors::DRAFT_GENERATION_FAILED, answer);
  }
}

// "ok" follows the template check alone; a missing key or a failed model call shows in openai_ok
// and openai_detail.
Json handle_health(std::string_view api_key_header) {
  // The readiness probe checks exactly the template this endpoint reports on.
  const Json readiness = build_readiness_payload();
  // Comparing with Json(true) makes a value of another type count as false instead of throwing on
  // conversion.
  const bool template_ok = json_field(readiness, "template_ok") == Json(true);
  Json details = json_field(readiness, "details");
  if (!details.is_object()) details = Json::object();

  const std::string api_key = trim(api_key_header);
  bool openai_ok = false;
  // Stays as the detail when the key is empty after trimming, in which case no model call is made.
  std::string openai_detail = "missing_api_key";
  if (!api_key.empty()) {
    const ChatResult result = call_openai_chat(api_key, HEALTH_MODEL, HEALTH_SYSTEM_TEXT, HEALTH_USER_TEXT, 0.0,
                                               HEALTH_MAX_TOKENS, false, HEALTH_REQUEST_NAME);
    // Needs a reply and no error. The reply's text is not compared with "ok".
    openai_ok = result.reply.has_value() && !result.error.has_value();
    if (openai_ok) {
      openai_detail = "ok";
    } else {
      openai_detail = result.error && !result.error->empty() ? *result.error : std::string("error");
    }
  }
  details["openai_detail"] = openai_detail;
  return Json{{"ok", template_ok}, {"openai_ok", openai_ok}, {"template_ok", template_ok}, {"details", details}};
}

int handle_delete_run_data(const std::string& request_body, Json& answer) {
  try {
    const Json request = request_object(request_body);
    const std::string run_id = trim(text_of(json_field(request, "run_id")));
    // The id comes from the request body and becomes part of a path, so it is checked before
    // run_dir_for uses it.
    if (!is_valid_run_id(run_id)) return refuse(errors::INVALID_RUN_ID, answer);
    std::error_code ec;
    const fs::path run_dir = run_dir_for(run_id);
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present. A run that does not exist is a success with deleted false, so repeating a deletion
    // is harmless to the caller.
    if (!fs::exists(fs::symlink_status(run_dir, ec))) {
      answer = Json{{"ok", true}, {"deleted", false}};
      return 200;
    }
    // Deletion is audited like erasure, before the answer: personal data went.
    const RunErasure erasure = erase_run(run_id, "delete_run_data");
    if (!erasure.error.empty()) {
      answer = error_body(erasure.error);
      return 500;
    }
    // Reached when the erasure reported no error but its audit record did: the answer is 500
    // although the erasure itself did not fail.
    if (!erasure.audit_error.empty()) {
      answer = audit_failure_answer(run_id, "deleted");
      return 500;
    }
    // Taken from the erasure, not from the existence check above, as the directory may disappear
    // between the two.
    answer = Json{{"ok", true}, {"deleted", erasure.erased}};
    return 200;
  } catch (const std::exception& e) {
    answer = error_body(std::string(e.what()));
    return 500;
  }
}

}  // namespace tq
