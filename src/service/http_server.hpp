// The HTTP server: one request per connection, answered HTTP/1.0 style and closed.
// Connections are read and written asynchronously on a few I/O threads, with a
// deadline for the head and a minimal rate for the body, so waiting clients hold
// no thread; handlers run on a fixed set of reused threads.
#pragma once

#include "service/http_types.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tq {

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 5006;
  std::uint64_t max_body_bytes = 268435456;
  // Threads that run handlers. A long synchronous request holds one for its whole
  // length; requests beyond the set wait for a free one.
  std::size_t handler_threads = 64;
  // Open connections served at once; a further one is answered 503 and closed.
  std::size_t max_connections = 1024;
  // Bytes of request bodies held at once (being received or handled); a request
  // whose body would go beyond it is answered 503 before its body is read.
  std::uint64_t body_budget_bytes = 1073741824;
  // The request head must have arrived this long after the connection was accepted.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // After this long from the end of the head, the body must average at least
  // `min_body_bytes_per_second`; bytes sent ahead of that rate count for at most
  // `body_grace` of it, so a stall after a burst is closed too.
  std::chrono::milliseconds body_grace = std::chrono::seconds(30);
  std::uint64_t min_body_bytes_per_second = 16384;
  // Requests answered at once from memory or a small file may run on the I/O thread
  // that read them, which saves two thread hand-offs; the rest (and all when unset)
  // run on the handler threads.
  std::function<bool(const HttpRequest&)> runs_on_io_thread;
};

// Binds, calls `on_listening` with the bound port, then serves until the
// process stops. Throws std::runtime_error when the address cannot be bound.
void serve_http(const HttpServerOptions& options, const RequestHandler& handler,
                const std::function<void(int)>& on_listening);

// The bytes of a response as sent: HTTP/1.0 status line, Server, Date, the
// handler's headers, Connection: close, then the body.
std::string serialize_response(const HttpResponse& response);

}  // namespace tq
