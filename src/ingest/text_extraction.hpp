// Plain text of every uploaded format, and the source asset record that carries it.
#pragma once

#include "ingest/extraction_budget.hpp"
#include "ingest/subprocess.hpp"
#include "text/json.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Picks the extractor by the path's extension (case-insensitive); empty text for
// an unsupported extension. Every extractor is best effort and never throws: a
// file that cannot be read yields empty text. Extraction stays within one file's
// default bounds (ExtractionLimits); elements nested deeper than the XML
// reader's depth bound are unreadable.
std::string extract_text(const std::string& path);
// The same within `budget`: text is charged as it is produced and extraction
// stops when it is spent or its deadline passes, with the text so far; the
// budget then tells why the text is not whole.
std::string extract_text(const std::string& path, TextBudget& budget);

std::string extract_docx_text(const std::string& path);
std::string extract_pdf_text(const std::string& path);
std::string extract_text_file(const std::string& path);
std::string extract_rtf_text(const std::string& path);
std::string extract_pptx_text(const std::string& path);
std::string extract_xlsx_text(const std::string& path);

// The media type of a file name by its extension; "application/octet-stream"
// when the extension is not one of the upload formats.
std::string guess_mime_type(std::string_view name);

// The source asset record: name, path, mime, extracted_text, word_count.
Json build_source_asset(const std::string& name, const std::string& path, const std::string& mime);

// The extraction of one request's uploads, file by file in upload order: each
// within the file's budget and what the request's budget has left, and within
// the file's deadline, in a slot of the process-wide bound on extractions at
// once. A file whose text is not whole leaves a Finnish warning.
class UploadExtraction {
 public:
  explicit UploadExtraction(const ExtractionLimits& limits);

  // The source asset record of one saved file.
  Json source_asset(const std::string& name, const std::string& path, const std::string& mime);
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  ExtractionLimits limits_;
  std::size_t request_left_;
  std::vector<std::string> warnings_;
};

// The two PDF routes of extract_pdf_text, separately callable.
// `pdftotext` output, or nothing when the tool is not on PATH, fails to run, runs
// past `timeout`, prints nothing or prints something that is not UTF-8.
std::optional<std::string> extract_pdf_text_with_tool(const std::string& path,
                                                      std::chrono::milliseconds timeout = EXTERNAL_TOOL_TIMEOUT);
// Page by page with the in-process PDF library; empty when the file is no readable PDF.
std::string extract_pdf_text_in_process(const std::string& path);

// The last resort for an RTF file no reader understands: control words and braces
// become spaces, everything else stays.
std::string strip_rtf_control_words(std::string_view text);

}  // namespace tq
