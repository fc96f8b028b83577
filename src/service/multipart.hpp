// Reading multipart/form-data uploads and naming the files saved from them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tq {

struct FilePart {
  std::string field_name;    // the part's form field name; "files" when it has none
  std::string name;          // the file name the client sent (RFC 2231 decoded when so encoded)
  std::string content_type;  // the part's media type, lower-cased; "text/plain" when it states none
  // The part's bytes with base64 / quoted-printable undone: a view into the raw body
  // that was parsed, or into `decoded` when a transfer encoding was undone. So an
  // upload is held once, in the request body, however many parts it has.
  std::string_view data;
  std::shared_ptr<const std::string> decoded;
};

struct MultipartBody {
  std::map<std::string, std::string> fields;  // text fields; a repeated name keeps its last value
  std::vector<FilePart> files;                // file parts in body order
};

// `content_type` is the request's Content-Type header value. A header that does not
// contain "multipart/form-data", a missing boundary, or a body that is not a complete
// multipart message (no opening boundary, no closing delimiter) gives an empty result.
// Never throws on malformed input. The file parts view `raw_body`, which must outlive
// the result (hence no temporary).
MultipartBody parse_multipart(std::string_view content_type, std::string_view raw_body);
MultipartBody parse_multipart(std::string_view content_type, std::string&& raw_body) = delete;

// Keeps letters and digits (Unicode), ".", "_", "-" and spaces; trims spaces at both
// ends and turns the rest into "_". Empty becomes "file".
std::string sanitize_name(std::string_view name);

// The final component of a client file name: the text after the last "/" or "\".
std::string_view final_name_component(std::string_view file_name);

// The extension of the final component of `file_name`: its text from the last dot,
// lower-cased; "" when it has no dot or starts with its only dot.
std::string upload_extension(std::string_view file_name);

// ".md", ".csv", ".pdf", ".rtf", ".txt", ".docx", ".pptx", ".xlsx" (argument lower-cased).
bool is_supported_upload_extension(std::string_view ext_lower);

// A free plain file name inside `target_dir` for an upload called `file_name`:
// sanitised base plus supported extension, with "_1", "_2" ... before the extension
// while the name is taken. Never "." or "..".
std::string unique_file_name(const std::filesystem::path& target_dir, std::string_view file_name);

// `unique_file_name` for the uploads of one request: it remembers the last suffix
// given to each name, so N parts of the same name cost N look-ups, not N²/2.
// Names are only free if nothing else creates files in the directory meanwhile.
class UniqueFileNames {
 public:
  explicit UniqueFileNames(std::filesystem::path target_dir) : target_dir_(std::move(target_dir)) {}
  std::string next(std::string_view file_name);

 private:
  std::filesystem::path target_dir_;
  std::unordered_map<std::string, unsigned long> next_suffix_;  // by sanitised base + extension
};

}  // namespace tq
