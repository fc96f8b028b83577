#pragma once

#include "text/json.hpp"

#include <string>

namespace tq {

// One error answer of the service: its code, its HTTP status and, where a user reads it, the
// Finnish message (nullptr where the code alone is the answer).
struct ErrorAnswer {
  const char* code;
  int status;
  const char* message;
};

// Answers given from more than one place; the transport layer's come before any handler runs.
namespace errors {
inline constexpr ErrorAnswer SERVER_BUSY{"server_busy", 503,
                                         "Palvelu on juuri nyt kuormittunut. Yritä hetken kuluttua uudelleen."};
inline constexpr ErrorAnswer PAYLOAD_TOO_LARGE{"payload_too_large", 413, "Pyyntö on liian suuri."};
inline constexpr ErrorAnswer INTERNAL_ERROR{"internal_error", 500, "Palvelussa tapahtui odottamaton virhe."};
inline constexpr ErrorAnswer INVALID_CONTENT_LENGTH{"invalid_content_length", 400, nullptr};
inline constexpr ErrorAnswer HEADERS_TOO_LARGE{"headers_too_large", 431, nullptr};
inline constexpr ErrorAnswer BAD_REQUEST{"bad_request", 400, nullptr};
// Both draft routes refuse uploads with too little text alike.
inline constexpr ErrorAnswer INSUFFICIENT_SOURCE_TEXT{
    "insufficient_source_text", 422, "Aineistosta ei saatu riittävästi tekstiä tarjousluonnoksen tuottamiseen."};
}  // namespace errors

// The body of every error answer: {"ok": false, "error": code} and the message when there is one,
// in this key order.
Json error_body(const std::string& code);
Json error_body(const std::string& code, const std::string& message);
Json error_body(const ErrorAnswer& answer);

}  // namespace tq
