/*
 * Turns the parts of a run-creating request into trimmed form fields and into files on disk with
 * their source assets. Each accepted upload is renamed, written to the inputs directory, and only
 * then handed to text extraction, which gets the path of the stored copy. One name generator and
 * one extraction object serve the whole request, so the unique names and the warnings cover all
 * its files together.
 */
#include "service/uploads.hpp"

#include "ingest/text_extraction.hpp"
#include "service/config.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tq {

namespace fs = std::filesystem;

namespace {

// A field holding only blanks counts as absent, so "  " for the language still gives "fi".
std::string field_or(const MultipartBody& body, const char* name, const char* fallback) {
  auto it = body.fields.find(name);
  if (it == body.fields.end()) return fallback;
  std::string value = trim(it->second);
  return value.empty() ? std::string(fallback) : value;
}

// Failures carry errno, so the create request can tell a full disk from other faults.
void write_file_bytes(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write upload " + path.filename().string());
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a write the disk refuses at the last moment still shows in the
  // check below.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write upload " + path.filename().string());
}

}  // namespace

DraftRequestFields draft_request_fields(const MultipartBody& body) {
  return {field_or(body, "instruction", ""), field_or(body, "language", "fi"),
          field_or(body, "draft_model", DEFAULT_DRAFT_MODEL), field_or(body, "polish_model", DEFAULT_POLISH_MODEL)};
}

SavedUploads save_supported_uploads(const fs::path& inputs, const MultipartBody& body, Json& source_assets) {
  // Assets already in an array are kept and the new ones go after them; any other value is
  // replaced.
  if (!source_assets.is_array()) source_assets = Json::array();
  SavedUploads saved;
  UniqueFileNames names(inputs);
  UploadExtraction extraction(app_config().extraction);
  for (const FilePart& part : body.files) {
    // An unsupported file is skipped without an error and not counted, so `files` may be lower
    // than the number of parts.
    if (!is_supported_upload_extension(upload_extension(part.name))) continue;
    const std::string name = names.next(part.name);
    const fs::path path = inputs / name;
    // A throw here ends the request's saving, but earlier files stay on disk and in
    // `source_assets`.
    write_file_bytes(path, part.data);
    ++saved.files;
    Json asset = extraction.source_asset(name, path.string(), guess_mime_type(name));
    saved.total_words += asset["word_count"].get<std::size_t>();
    source_assets.push_back(std::move(asset));
  }
  saved.warnings = extraction.warnings();
  return saved;
}

}  // namespace tq
