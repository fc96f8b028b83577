// Approved payloads posted for export: whatever JSON a client sends, once
// normalised the export must either write a Word file that opens again or
// answer with an error text, never both and never neither.
#include "export/docx_document.hpp"
#include "export/export_driver.hpp"
#include "generation/offer_payload.hpp"
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef TQ_DEFAULT_RESOURCES_DIR
#define TQ_DEFAULT_RESOURCES_DIR "resources"
#endif

namespace {

namespace fs = std::filesystem;

// One run directory per fuzzing process, emptied after every input so the
// exports of a long session do not pile up.
const fs::path& run_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tq-fuzz-export-" + std::to_string(::getpid())) / "outputs" / "runs" /
                 "run_20250101_000000_000001";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const tq::OfferExportSettings& settings() {
  static const tq::OfferExportSettings s = [] {
    tq::OfferExportSettings out;
    out.template_path = fs::path(TQ_DEFAULT_RESOURCES_DIR) / "Tarjouspohja.docx";
    out.cover_assets.resources_dir = TQ_DEFAULT_RESOURCES_DIR;
    out.cover_assets.outputs_dir = run_dir().parent_path().parent_path();
    return out;
  }();
  return s;
}

void empty_run_dir() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(run_dir(), ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tq::Json payload = tq::normalize_offer_payload(tq::parse_json_or_null(text), "Tarjous");
  // The endpoints export only approved payloads with content; the rest never
  // reaches the driver.
  if (!tq::payload_has_content_sections(payload)) return 0;
  payload["review_approved"] = true;
  const tq::OfferDocxResult result = tq::generate_offer_docx(run_dir(), payload, settings());
  if (result.path.has_value() == result.error.has_value()) __builtin_trap();
  if (result.path) {
    auto [document, error] = tq::DocxDocument::open(*result.path);
    if (!document) __builtin_trap();
  }
  empty_run_dir();
  return 0;
}
