// Model replies: whatever a chat model sends back, the JSON object finder must neither
// crash nor hang, and what it finds must be an object or null.
#include "generation/chat_client.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const tq::Json found = tq::extract_json_object(reply);
  if (!found.is_null() && !found.is_object()) __builtin_trap();
  return 0;
}
