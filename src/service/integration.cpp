/*
 * Builds the JSON payloads that describe this service to an integrating hub: readiness, health,
 * metadata and capabilities. Two sources feed them. Readiness and health inspect the configured
 * document template on each call, while metadata and capabilities read a manifest file from the
 * resources directory, or take built-in defaults when that yields nothing usable. Manifest values
 * pass through small coercing helpers, so a badly typed field still gives a payload of the
 * expected shape. Nothing is cached here, so no order of calls is needed.
 */
#include "service/integration.hpp"

#include "export/docx_template.hpp"
#include "service/config.hpp"
#include "service/run_store.hpp"
#include "text/company.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tq {

namespace fs = std::filesystem;

namespace {

struct EndpointRow {
  const char* name;
  const char* path;
};

// Names become the keys of the advertised endpoint object, so they must stay unique: a repeated
// name would overwrite the earlier path. `<run_id>` is sent literally as a placeholder and is not
// filled in here.
static const EndpointRow SUPPORTED_ENDPOINTS[] = {
    {"health", "/integration/health"},
    {"metadata", "/integration/metadata"},
    {"capabilities", "/integration/capabilities"},
    {"privacy_metadata", "/integration/privacy/metadata"},
    {"privacy_dsar_export", "/integration/privacy/dsar/export"},
    {"privacy_dsar_erase", "/integration/privacy/dsar/erase"},
    {"privacy_retention_status", "/integration/privacy/retention/status"},
    {"retention_run", "/integration/jobs/retention/run"},
    {"generate_offer_draft", "/generate-offer-draft"},
    {"v2_create_run", "/v2/runs"},
    {"v2_run_status", "/v2/runs/<run_id>"},
    {"v2_run_result", "/v2/runs/<run_id>/result"},
    {"v2_run_cancel", "/v2/runs/<run_id>/cancel"},
    {"v2_export_docx", "/v2/runs/<run_id>/export-docx"},
    {"export_offer_docx", "/export-offer-docx"},
    {"delete_run_data", "/delete-run-data"},
};

static const char* const DEFAULT_CAPABILITIES[] = {
    "user_role_management_via_auth",
    "shared_openai_key",
    "release_feed_check",
    "docs_ingest",
    "offer_generation",
    "docx_export",
};

static const char* const DEFAULT_DOCS_SOURCES[] = {"README.md", "docs"};

// Names of secrets the hub supplies, never their values.
static const char* const DEFAULT_REQUIRED_SECRETS[] = {"AUTH_BASE_URL", "OPENAI_API_KEY_SHARED"};

// The array reference lets the compiler deduce N, so a table can grow without a separate count to
// maintain; a plain pointer would not compile.
template <std::size_t N>
Json string_list(const char* const (&items)[N]) {
  Json list = Json::array();
  for (const char* item : items) list.push_back(item);
  return list;
}

// A manifest value as text: missing, empty or false-like values take the fallback.
std::string manifest_text(const Json& manifest, const char* key, const char* fallback) {
  const Json& value = json_field(manifest, key);
  // Empty containers are caught before the conversion to text, so `[]` and `{}` give the fallback
  // whatever text_of makes of them.
  if ((value.is_array() || value.is_object()) && value.empty()) return fallback;
  std::string text = text_of(value);
  return text.empty() ? std::string(fallback) : text;
}

// A manifest value as a list: a list stays itself, a lone string becomes a
// one-item list, anything else (or an empty value) is the empty list.
Json manifest_list(const Json& manifest, const char* key) {
  const Json& value = json_field(manifest, key);
  if (value.is_array()) return value;
  // The type is tested before get, which would throw on a non-string. For example, "docs" becomes
  // ["docs"], while "" and 5 both end as [].
  if (value.is_string() && !value.get<std::string>().empty()) return Json::array({value});
  return Json::array();
}

struct TemplateCheck {
  bool ok = false;
  Json details;
};

// The check fails by default: `ok` turns true only when the template exists and has its required
// placeholders. With no file, `missing_placeholders` stays empty because nothing was inspected, so
// read it together with `template_exists`.
TemplateCheck check_template() {
  const fs::path& path = app_config().template_path;
  std::error_code ec;
  // The error_code overload reports a filesystem failure as false instead of throwing, so an
  // unreadable path counts as an absent template.
  const bool exists = !path.empty() && fs::exists(path, ec);
  TemplateCheck check;
  Json missing = Json::array();
  if (exists) {
    auto [complete, absent] = template_has_required_placeholders(path.string());
    check.ok = complete;
    for (const std::string& placeholder : absent) missing.push_back(placeholder);
  }
  check.details =
      Json{{"template_path", path.string()}, {"template_exists", exists}, {"missing_placeholders", missing}};
  return check;
}

}  // namespace

Json default_capabilities_manifest() {
  return Json{{"app_id", "tq-roriz"},
              {"display_name", "TQ-Roriz"},
              {"owner_team", "TQ Apps"},
              {"capabilities", string_list(DEFAULT_CAPABILITIES)},
              {"health_endpoint", "/integration/health"},
              {"docs_sources", string_list(DEFAULT_DOCS_SOURCES)},
              {"release_feed", company_profile().release_feed_url},
              {"required_secrets", string_list(DEFAULT_REQUIRED_SECRETS)},
              {"phase", "partial"}};
}

// The defaults replace the manifest as a whole and are not merged in. A file holding only
// {"phase": "x"} is returned as it is, leaving callers to handle the absent keys.
Json load_capabilities_manifest() {
  Json manifest = read_json_file(app_config().resources_dir / ".tq-admin" / "capabilities.json");
  if (manifest.is_object() && !manifest.empty()) return manifest;
  return default_capabilities_manifest();
}

Json supported_integration_endpoints() {
  Json endpoints = Json::object();
  for (const EndpointRow& row : SUPPORTED_ENDPOINTS) endpoints[row.name] = row.path;
  return endpoints;
}

// `ok`, `ready` and `template_ok` all carry the same template result, so readiness depends on
// nothing else.
Json build_readiness_payload() {
  TemplateCheck check = check_template();
  return Json{{"ok", check.ok},
              {"service", "tq-roriz"},
              {"ready", check.ok},
              {"template_ok", check.ok},
              {"details", std::move(check.details)}};
}

Json build_integration_health_payload() {
  TemplateCheck check = check_template();
  return Json{{"ok", check.ok},
              {"service", "tq-roriz"},
              {"time", now_iso_utc()},
              {"template_ok", check.ok},
              {"details", std::move(check.details)}};
}

// Text fields missing from a partial manifest get the literals given here, which repeat those of
// the default manifest and must be changed together with them. Lists have no such fallback: a
// manifest without `capabilities` reports [], not the built-in list.
Json build_integration_metadata_payload() {
  const Json manifest = load_capabilities_manifest();
  return Json{{"app_id", manifest_text(manifest, "app_id", "tq-roriz")},
              {"display_name", manifest_text(manifest, "display_name", "TQ-Roriz")},
              {"phase", manifest_text(manifest, "phase", "partial")},
              {"capabilities", manifest_list(manifest, "capabilities")},
              {"release_feed", manifest_text(manifest, "release_feed", "")},
              {"health_endpoint", manifest_text(manifest, "health_endpoint", "/integration/health")},
              {"supported_endpoints", supported_integration_endpoints()}};
}

// `ok` is constant here and says nothing about the template; only the readiness and health
// payloads check that.
Json build_integration_capabilities_payload() {
  const Json manifest = load_capabilities_manifest();
  return Json{{"ok", true},
              {"app_id", manifest_text(manifest, "app_id", "tq-roriz")},
              {"display_name", manifest_text(manifest, "display_name", "TQ-Roriz")},
              {"owner_team", manifest_text(manifest, "owner_team", "TQ Apps")},
              {"phase", manifest_text(manifest, "phase", "partial")},
              {"capabilities", manifest_list(manifest, "capabilities")},
              {"health_endpoint", manifest_text(manifest, "health_endpoint", "/integration/health")},
              {"release_feed", manifest_text(manifest, "release_feed", "")},
              {"docs_sources", manifest_list(manifest, "docs_sources")},
              {"required_secrets", manifest_list(manifest, "required_secrets")},
              {"supported_endpoints", supported_integration_endpoints()}};
}

}  // namespace tq
