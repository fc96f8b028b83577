// The request and response as handlers see them, free of any HTTP library.
#pragma once

#include "text/json.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

struct ErrorAnswer;

struct HttpRequest {
  std::string method;
  std::string target;  // path with query string, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;           // the client's address
  std::string local_address;  // the address the connection was accepted on
  int local_port = 0;         // the port the server is bound to

  // The first header of that name (case-insensitive); "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // (name, value) in the order they are sent, after the server's own Server and Date.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = true;
};

const char* http_reason_phrase(int status);

// Content-Type and the CORS headers every answer of the service carries, in order.
// `allow_origin` is what the request's check granted: "" no origin (no
// Access-Control-Allow-Origin), "*" any, else the request's own origin echoed.
std::vector<std::pair<std::string, std::string>> json_response_headers(std::string_view allow_origin);
// The headers of an answer made before the request was checked: no origin granted.
std::vector<std::pair<std::string, std::string>> json_response_headers();

// A JSON answer with the standard headers: `body` on one line.
HttpResponse json_http_response(int status, const Json& body);
// The catalogue's error answer, with its status, as such an answer.
HttpResponse json_error_response(const ErrorAnswer& error);

}  // namespace tq
