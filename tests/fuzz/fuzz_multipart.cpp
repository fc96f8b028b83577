// Multipart bodies straight from the network. The first line of the input is taken as
// the Content-Type header, so boundaries and their parameters are explored too.
#include "service/multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view content_type = newline == std::string_view::npos ? input : input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const tq::MultipartBody parsed = tq::parse_multipart(content_type, body);
  for (const tq::FilePart& part : parsed.files) {
    // Every saved upload goes through the name sanitiser.
    (void)tq::sanitize_name(part.name);
  }
  return 0;
}
