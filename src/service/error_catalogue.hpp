#pragma once

#include "text/json.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

// The export's warnings, each a whole sentence; {name} marks where a value goes.
namespace warning_texts {
inline constexpr const char* FALLBACK_CONTENT =
    "Luonnos on tehty osin tai kokonaan varasisällöllä (fallback) ilman kielimallia: tarkista ja täydennä teksti "
    "ennen tarjouksen lähettämistä.";
inline constexpr const char* QUALITY_GATE_FAILED = "Luonnoksen laatutarkastus ei mennyt läpi.";
// {issues} may end a sentence of its own: the period is added only where it does not.
inline constexpr const char* QUALITY_GATE_FAILED_WITH_ISSUES = "Luonnoksen laatutarkastus ei mennyt läpi: {issues}";
inline constexpr const char* CLIENT_NOT_FOUND =
    "Tilaajaa ei tunnistettu hankinta-aineistosta: kansilehdelle ja johdantoon tulee tilaajan nimen paikalle "
    "paikkamerkki. Lisää tilaajan nimi luonnoksen document_meta.client_name-kenttään.";
inline constexpr const char* VALIDITY_ENDS_BEFORE_OFFER =
    "Tarjouksen voimassaolo ({valid_until}) päättyy ennen tarjouksen päivämäärää ({document_date}): korjaa "
    "document_meta.valid_until.";
}  // namespace warning_texts

// The template with each {name} replaced by its value; values are inserted as they are.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The body of every error answer: {"ok": false, "error": code} and the message when there is one,
// in this key order.
Json error_body(const std::string& code);
Json error_body(const std::string& code, const std::string& message);
Json error_body(const ErrorAnswer& answer);

}  // namespace tq
