// Uploaded office documents: the first byte picks the format, the rest is the file.
// Zip-based formats go through a file because extraction reads packages from disk.
#include "ingest/rtf_text.hpp"
#include "ingest/text_extraction.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace {

const char* const EXTENSIONS[] = {".docx", ".pptx", ".xlsx", ".rtf", ".txt"};

std::string scratch_path(const char* extension) {
  return "/tmp/tq-fuzz-extract-" + std::to_string(::getpid()) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* extension = EXTENSIONS[data[0] % (sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]))];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (std::string_view(extension) == ".rtf") (void)tq::rtf_to_text(bytes);
  const std::string path = scratch_path(extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)tq::extract_text(path);
  ::unlink(path.c_str());
  return 0;
}
