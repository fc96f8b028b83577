// What the cover picture and the table cover share: the brand's names and
// files, and the payload values they show. Internal to the export library.
#pragma once

#include "text/json.hpp"
#include "text/text_primitives.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tq::cover_brand {

inline constexpr const char* COMPANY_NAME = "Kelvora Group Oy";
inline constexpr const char* LOGO_TEXT = "kelvoragroup";

// Brand files under the resources directory.
inline constexpr const char* LOGO_FOLDER = "logos";
inline constexpr const char* LOGO_FILE = "KelvoraGroup-Logo-White.png";

inline bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

inline const Json& document_meta_of(const Json& payload) { return json_field(payload, "document_meta"); }

inline std::string meta_text(const Json& payload, std::string_view key) {
  return normalized_text_of(json_field(document_meta_of(payload), key));
}

}  // namespace tq::cover_brand
