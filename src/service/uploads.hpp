// What the run-creating requests (the queued run and the synchronous draft) share:
// the form fields with their defaults, and saving the uploads as source assets.
#pragma once

#include "generation/chat_client.hpp"
#include "service/multipart.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tq {

inline constexpr const char* DEFAULT_DRAFT_MODEL = FALLBACK_MODEL;
inline constexpr const char* DEFAULT_POLISH_MODEL = "gpt-5.2";
// Material of fewer words in all is refused as too little to write an offer from.
inline constexpr std::size_t MIN_SOURCE_WORDS = 40;
// More file parts than this in one request are refused (errors::TOO_MANY_FILES, whose
// message names this bound) before anything is saved: no real request for proposal has
// that many files.
inline constexpr std::size_t MAX_FILE_PARTS = 200;

struct DraftRequestFields {
  std::string instruction;
  std::string language;
  std::string draft_model;
  std::string polish_model;
};

// Every field trimmed; a blank or absent one takes its default.
DraftRequestFields draft_request_fields(const MultipartBody& body);

struct SavedUploads {
  std::size_t files = 0;              // how many uploads were saved
  std::size_t total_words = 0;        // words of their extracted text in all
  std::vector<std::string> warnings;  // Finnish: files whose text the extraction bounds cut
};

// Saves each file part with a supported extension under a unique sanitised name in
// `inputs` (which must exist), keeping its bytes, and appends its source asset (text
// extracted within the configured bounds, words counted) to `source_assets`.
// Throws when a file cannot be written.
SavedUploads save_supported_uploads(const std::filesystem::path& inputs, const MultipartBody& body,
                                    Json& source_assets);

}  // namespace tq
