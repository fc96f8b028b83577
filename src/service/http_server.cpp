#include "service/http_server.hpp"

#include "text/json.hpp"
#include "text/unicode.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tq {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& header : headers) {
    if (ascii_lower(header.first) == wanted) return true;
  }
  return false;
}

const char* http_reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

namespace {

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Access log on standard error; the path only, never headers or bodies.
void log_access(const std::string& peer, const std::string& method, const std::string& target, int status) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%d/%b/%Y %H:%M:%S", &tm);
  std::string safe_target;
  for (char c : target.substr(0, 2000)) {
    auto u = static_cast<unsigned char>(c);
    safe_target += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  std::lock_guard<std::mutex> lock(log_mutex());
  std::fprintf(stderr, "%s - - [%s] \"%s %s\" %d -\n", peer.c_str(), stamp, method.c_str(), safe_target.c_str(),
               status);
  std::fflush(stderr);
}

HttpResponse error_response(int status, const Json& payload) {
  HttpResponse response;
  response.status = status;
  response.headers = json_response_headers();
  response.body = dump_line(payload);
  return response;
}

void send_all(tcp::socket& socket, const std::string& bytes) {
  beast::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
}

// Closes after the answer without resetting the connection on unread input:
// half-close, then drain what the client still sends for a short while, so a
// client that is still uploading reads our answer instead of a reset.
void lingering_close(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  int fd = socket.native_handle();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buffer[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
  }
  socket.close(ec);
}

void handle_connection(tcp::socket socket, const RequestHandler& handler, std::uint64_t max_body_bytes) {
  beast::error_code ec;
  std::string peer = "-";
  {
    auto endpoint = socket.remote_endpoint(ec);
    if (!ec) peer = endpoint.address().to_string();
  }
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(max_body_bytes);

  auto answer = [&](const HttpResponse& response, const std::string& method, const std::string& target) {
    send_all(socket, serialize_response(response));
    log_access(peer, method, target, response.status);
    lingering_close(socket);
  };

  http::read_header(socket, buffer, parser, ec);
  if (ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
      socket.close(ec);
      return;
    }
    if (ec == http::error::bad_content_length) {
      answer(error_response(400, Json{{"ok", false}, {"error", "invalid_content_length"}}), "-", "-");
    } else if (ec == http::error::header_limit) {
      answer(error_response(431, Json{{"ok", false}, {"error", "headers_too_large"}}), "-", "-");
    } else if (ec == http::error::body_limit) {
      answer(error_response(413, Json{{"ok", false}, {"error", "payload_too_large"}, {"message", "Pyyntö on liian suuri."}}),
             "-", "-");
    } else {
      answer(error_response(400, Json{{"ok", false}, {"error", "bad_request"}}), "-", "-");
    }
    return;
  }

  auto& header = parser.get();
  const std::string method(header.method_string());
  const std::string target(header.target());

  auto content_length = parser.content_length();
  if (content_length && *content_length > max_body_bytes) {
    answer(error_response(413, Json{{"ok", false}, {"error", "payload_too_large"}, {"message", "Pyyntö on liian suuri."}}),
           method, target);
    return;
  }
  if (beast::iequals(header[http::field::expect], "100-continue")) {
    send_all(socket, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  if (!parser.is_done()) {
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      answer(error_response(413, Json{{"ok", false}, {"error", "payload_too_large"}, {"message", "Pyyntö on liian suuri."}}),
             method, target);
      return;
    }
    if (ec) {
      // A truncated or broken body: there is no complete request to answer.
      answer(error_response(400, Json{{"ok", false}, {"error", "bad_request"}}), method, target);
      return;
    }
  }

  HttpRequest request;
  request.method = method;
  request.target = target;
  request.peer = peer;
  for (const auto& field : parser.get()) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(parser.get().body());

  HttpResponse response;
  try {
    response = handler(request);
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(log_mutex());
      std::fprintf(stderr, "request failed: %s %s: %s\n", method.c_str(), request.target.c_str(), e.what());
    }
    response = error_response(500, Json{{"ok", false}, {"error", "internal_error"}, {"message", "Palvelussa tapahtui odottamaton virhe."}});
  } catch (...) {
    response = error_response(500, Json{{"ok", false}, {"error", "internal_error"}, {"message", "Palvelussa tapahtui odottamaton virhe."}});
  }
  answer(response, method, target);
}

}  // namespace

std::string serialize_response(const HttpResponse& response) {
  std::string out = "HTTP/1.0 " + std::to_string(response.status) + " " + http_reason_phrase(response.status) + "\r\n";
  out += "Server: tq-roriz\r\n";
  out += "Date: " + http_date() + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (response.has_body) out += response.body;
  return out;
}

void serve_http(const HttpServerOptions& options, const RequestHandler& handler,
                const std::function<void(int)>& on_listening) {
  asio::io_context io;
  beast::error_code ec;
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) throw std::runtime_error("invalid TQ_RORIZ_HOST: " + options.host);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                             ec.message());
  }
  on_listening(acceptor.local_endpoint().port());
  const std::uint64_t max_body = options.max_body_bytes;
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) {
      // Out of descriptors or similar: back off instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    try {
      std::thread([s = std::move(socket), &handler, max_body]() mutable {
        try {
          handle_connection(std::move(s), handler, max_body);
        } catch (...) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be started: the connection is dropped, the server goes on.
    }
  }
}

}  // namespace tq
