// Payloads posted back by clients: normalisation must turn any JSON into the payload
// shape, and doing it twice must change nothing.
#include "generation/offer_payload.hpp"
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tq::Json parsed = tq::parse_json_or_null(text);
  const tq::Json once = tq::normalize_offer_payload(parsed, "Tarjousluonnos");
  if (!once.is_object()) __builtin_trap();
  const tq::Json twice = tq::normalize_offer_payload(once, "Tarjousluonnos");
  if (once != twice) __builtin_trap();
  return 0;
}
