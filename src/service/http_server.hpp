// The HTTP server: one thread per connection, one request per connection.
#pragma once

#include "service/http_types.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace tq {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 5006;
  std::uint64_t max_body_bytes = 268435456;
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

// Binds, calls `on_listening` with the bound port, then serves until the
// process stops. Throws std::runtime_error when the address cannot be bound.
void serve_http(const HttpServerOptions& options, const RequestHandler& handler,
                const std::function<void(int)>& on_listening);

// The bytes of a response as sent: HTTP/1.0 status line, Server, Date, the
// handler's headers, Connection: close, then the body.
std::string serialize_response(const HttpResponse& response);

}  // namespace tq
