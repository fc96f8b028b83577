#include "service/http_server.hpp"
#include "text/error_catalogue.hpp"

#include "text/json.hpp"
#include "text/unicode.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Tells an empty header from an absent one, which header() cannot do as it returns "" for both.
bool HttpRequest::has_header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& header : headers) {
    if (ascii_lower(header.first) == wanted) return true;
  }
  return false;
}

const char* http_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

namespace {

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the local tm; plain gmtime may hand all connection threads the same buffer.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Created on first use and shared by all threads. It is not recursive: a thread that holds it must
// not call log_access.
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
  // Cuts the target to 2000 bytes and turns control characters into '?', so a request cannot break
  // a log entry into several lines.
  for (char c : target.substr(0, 2000)) {
    auto u = static_cast<unsigned char>(c);
    safe_target += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  std::lock_guard<std::mutex> lock(log_mutex());
  std::fprintf(stderr, "%s - - [%s] \"%s %s\" %d -\n", peer.c_str(), stamp, method.c_str(), safe_target.c_str(),
               status);
  std::fflush(stderr);
}

HttpResponse busy_response() { return json_error_response(errors::SERVER_BUSY); }

HttpResponse too_large_response() { return json_error_response(errors::PAYLOAD_TOO_LARGE); }

HttpResponse internal_error_response() { return json_error_response(errors::INTERNAL_ERROR); }

// After the answer the client may still be sending; reading on for this long lets
// it read the answer instead of a reset.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t HEADER_LIMIT = 64 * 1024;
// Chunked bodies, whose length is not known in advance, claim budget in steps.
constexpr std::uint64_t CHUNKED_BUDGET_STEP = 1 << 20;

// What every connection shares: the settings, the handler, the threads that run it
// and the counters behind the connection cap and the body budget.
struct ServerState {
  const HttpServerOptions& options;
  const RequestHandler& handler;
  asio::thread_pool& handler_threads;
  int bound_port = 0;
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> refusing_connections{0};
  // Answered connections waiting for the client to close: they no longer count
  // against the cap, or a client reconnecting at once would find its old
  // connection still counted.
  std::atomic<std::size_t> lingering_connections{0};
  std::atomic<std::uint64_t> body_bytes{0};

  bool reserve_body(std::uint64_t bytes) {
    std::uint64_t held = body_bytes.load();
    do {
      if (bytes > options.body_budget_bytes || held > options.body_budget_bytes - bytes) return false;
    } while (!body_bytes.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void release_body(std::uint64_t bytes) { body_bytes.fetch_sub(bytes); }
};

// A share of the body budget, given back when the request is done with.
class BodyReservation {
 public:
  explicit BodyReservation(ServerState& server) : server_(server) {}
  ~BodyReservation() { release(); }
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  std::uint64_t bytes() const { return bytes_; }
  bool grow(std::uint64_t more) {
    if (!server_.reserve_body(more)) return false;
    bytes_ += more;
    return true;
  }
  void release() {
    if (bytes_ != 0) server_.release_body(bytes_);
    bytes_ = 0;
  }

 private:
  ServerState& server_;
  std::uint64_t bytes_ = 0;
};

// One accepted connection. Its socket and timer belong to one single-threaded event
// loop, so its handlers never run at once; the request handler runs on a handler
// thread while nothing else is pending on the connection.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerState& server, tcp::socket socket, std::atomic<std::size_t>& counter)
      : server_(server),
        counter_(&counter),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        body_reservation_(server) {
    ++*counter_;
    beast::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string();
    auto local = socket_.local_endpoint(ec);
    if (!ec) local_address_ = local.address().to_string();
    parser_.header_limit(HEADER_LIMIT);
    parser_.body_limit(server_.options.max_body_bytes);
  }
  ~Connection() { --*counter_; }

  // Both run the connection on its own event loop.
  void start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->serve(); });
  }
  // Over the connection cap: the answer without reading the request.
  void start_refusing() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->answer(busy_response(), "-", "-"); });
  }

 private:
  using Expiry = void (*)(Connection&);

  void serve() {
    arm_timer(server_.options.head_timeout, [](Connection& c) { c.close(); });
    http::async_read_header(socket_, buffer_, parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // One timer serves each phase in turn; a generation number makes an expiry
  // that was already queued when the timer was re-armed harmless.
  void arm_timer(std::chrono::steady_clock::duration after, Expiry on_expiry) {
    const std::uint64_t generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation, on_expiry](beast::error_code ec) {
      if (ec || generation != self->timer_generation_ || self->closed_) return;
      on_expiry(*self);
    });
  }

  void disarm_timer() {
    ++timer_generation_;
    timer_.cancel();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    disarm_timer();
    beast::error_code ec;
    socket_.close(ec);
  }

  void on_header(beast::error_code ec) {
    if (closed_) return;  // timed out
    if (ec) {
      if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
        return close();
      }
      if (ec == http::error::bad_content_length) {
        return answer(json_error_response(errors::INVALID_CONTENT_LENGTH), "-", "-");
      }
      if (ec == http::error::header_limit) {
        return answer(json_error_response(errors::HEADERS_TOO_LARGE), "-", "-");
      }
      if (ec == http::error::body_limit) return answer(too_large_response(), "-", "-");
      return answer(json_error_response(errors::BAD_REQUEST), "-", "-");
    }
    const auto& header = parser_.get();
    method_ = std::string(header.method_string());
    target_ = std::string(header.target());

    const auto content_length = parser_.content_length();
    if (content_length && *content_length > server_.options.max_body_bytes) {
      return answer(too_large_response(), method_, target_);
    }
    if (content_length && *content_length > 0 && !body_reservation_.grow(*content_length)) {
      return answer(busy_response(), method_, target_);
    }
    disarm_timer();
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      static const std::string CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(CONTINUE),
                        [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                          if (self->closed_) return;
                          if (write_ec) return self->close();
                          self->start_body();
                        });
      return;
    }
    start_body();
  }

  void start_body() {
    if (parser_.is_done()) return dispatch();
    body_started_ = std::chrono::steady_clock::now();
    last_tick_ = body_started_;
    arm_rate_check();
    read_body();
  }

  void read_body() {
    http::async_read_some(socket_, buffer_, parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_body(ec, n); });
  }

  void on_body(beast::error_code ec, std::size_t bytes) {
    if (closed_) return;  // too slow
    body_received_ += bytes;
    if (ec == http::error::body_limit) return answer(too_large_response(), method_, target_);
    // A truncated or broken body: there is no complete request to answer.
    if (ec) return answer(json_error_response(errors::BAD_REQUEST), method_, target_);
    if (!parser_.content_length()) {
      const std::uint64_t held = parser_.get().body().size();
      if (held > body_reservation_.bytes() &&
          !body_reservation_.grow(held - body_reservation_.bytes() + CHUNKED_BUDGET_STEP)) {
        return answer(busy_response(), method_, target_);
      }
    }
    if (parser_.is_done()) {
      disarm_timer();
      return dispatch();
    }
    read_body();
  }

  // The minimal body rate, checked a few times per grace period: bytes sent ahead
  // of the rate are banked, at most a grace period's worth, and a connection whose
  // bank runs dry is closed.
  void arm_rate_check() {
    const auto tick = std::clamp<std::chrono::steady_clock::duration>(
        server_.options.body_grace / 4, std::chrono::milliseconds(50), std::chrono::seconds(1));
    arm_timer(tick, [](Connection& c) { c.check_body_rate(); });
  }

  void check_body_rate() {
    const auto now = std::chrono::steady_clock::now();
    const auto grace_end = body_started_ + server_.options.body_grace;
    const double rate = static_cast<double>(server_.options.min_body_bytes_per_second);
    const double bank_limit = rate * std::chrono::duration<double>(server_.options.body_grace).count();
    const double arrived = static_cast<double>(body_received_ - body_counted_);
    body_counted_ = body_received_;
    double due = 0;
    if (now > grace_end) due = rate * std::chrono::duration<double>(now - std::max(last_tick_, grace_end)).count();
    last_tick_ = now;
    body_bank_ = std::min(body_bank_ + arrived - due, bank_limit);
    if (body_bank_ < 0) return close();
    arm_rate_check();
  }

  void dispatch() {
    request_.method = method_;
    request_.target = target_;
    request_.peer = peer_;
    request_.local_address = local_address_;
    request_.local_port = server_.bound_port;
    for (const auto& field : parser_.get()) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request_.body = std::move(parser_.get().body());
    buffer_ = beast::flat_buffer();
    if (server_.options.runs_on_io_thread && server_.options.runs_on_io_thread(request_)) {
      return answer(run_handler(), method_, target_);
    }
    asio::post(server_.handler_threads, [self = shared_from_this()] {
      HttpResponse response = self->run_handler();
      asio::post(self->socket_.get_executor(),
                 [self, response = std::move(response)] { self->answer(response, self->method_, self->target_); });
    });
  }

  HttpResponse run_handler() {
    HttpResponse response;
    try {
      response = server_.handler(request_);
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> lock(log_mutex());
        std::fprintf(stderr, "request failed: %s %s: %s\n", method_.c_str(), target_.c_str(), e.what());
      }
      response = internal_error_response();
    } catch (...) {
      response = internal_error_response();
    }
    request_ = HttpRequest();
    body_reservation_.release();
    return response;
  }

  void answer(const HttpResponse& response, const std::string& method, const std::string& target) {
    if (closed_) return;
    out_ = serialize_response(response);
    status_ = response.status;
    log_method_ = method;
    log_target_ = target;
    // A client that does not read its answer is given as long as a slow body would get.
    const auto write_time =
        server_.options.head_timeout +
        std::chrono::seconds(out_.size() / std::max<std::uint64_t>(1, server_.options.min_body_bytes_per_second));
    arm_timer(write_time, [](Connection& c) { c.close(); });
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      log_access(self->peer_, self->log_method_, self->log_target_, self->status_);
      if (ec) return self->close();
      self->linger();
    });
  }

  // Half-close, then drain what the client still sends for a short while, so a
  // client that is still uploading reads our answer instead of a reset.
  void linger() {
    out_ = std::string();
    if (counter_ == &server_.open_connections) {
      if (server_.lingering_connections.load() >= server_.options.max_connections) return close();
      ++server_.lingering_connections;
      --*counter_;
      counter_ = &server_.lingering_connections;
    }
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm_timer(LINGER_TIME, [](Connection& c) { c.close(); });
    drain();
  }

  void drain() {
    // What is drained is thrown away: the connections of one event loop, all read on
    // its one thread, can share one buffer.
    thread_local std::array<char, 16384> discarded;
    socket_.async_read_some(asio::buffer(discarded), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->drain();
    });
  }

  ServerState& server_;
  std::atomic<std::size_t>* counter_;  // the count this connection is in
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  bool closed_ = false;
  std::string peer_ = "-";
  std::string local_address_;

  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::string method_;
  std::string target_;
  BodyReservation body_reservation_;
  std::chrono::steady_clock::time_point body_started_;
  std::chrono::steady_clock::time_point last_tick_;
  std::uint64_t body_received_ = 0;
  std::uint64_t body_counted_ = 0;
  double body_bank_ = 0;

  HttpRequest request_;
  std::string out_;
  int status_ = 0;
  std::string log_method_;
  std::string log_target_;
};

// Accepts one connection after another. Within the cap a connection is served;
// beyond it it is answered 503 (as many at once as the cap again, the rest are
// closed unanswered). Out of descriptors, it waits a little instead of spinning.
class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& io, tcp::acceptor& acceptor, ServerState& server)
      : io_(io), acceptor_(acceptor), server_(server), backoff_(io) {}

  void accept() {
    acceptor_.async_accept(io_, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec) {
      backoff_.expires_after(std::chrono::milliseconds(50));
      backoff_.async_wait([self = shared_from_this()](beast::error_code) { self->accept(); });
      return;
    }
    if (server_.open_connections.load() < server_.options.max_connections) {
      std::make_shared<Connection>(server_, std::move(socket), server_.open_connections)->start();
    } else if (server_.refusing_connections.load() < server_.options.max_connections) {
      std::make_shared<Connection>(server_, std::move(socket), server_.refusing_connections)->start_refusing();
    } else {
      beast::error_code close_ec;
      socket.close(close_ec);
    }
    accept();
  }

  asio::io_context& io_;
  tcp::acceptor& acceptor_;
  ServerState& server_;
  asio::steady_timer backoff_;
};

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

namespace {

// Opens a listening socket on the endpoint; SO_REUSEPORT lets every I/O thread have
// its own on the same port, and the kernel spreads new connections among them.
tcp::acceptor listen_on(asio::io_context& io, const tcp::endpoint& endpoint, beast::error_code& ec) {
  using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.set_option(reuse_port(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return acceptor;
}

}  // namespace

void serve_http(const HttpServerOptions& options, const RequestHandler& handler,
                const std::function<void(int)>& on_listening) {
  beast::error_code ec;
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) throw std::runtime_error("invalid TQ_RORIZ_HOST: " + options.host);

  // Reading and writing is cheap next to the handlers: a few threads carry it, each
  // with its own event loop, listening socket and connections, so they share no lock.
  const std::size_t io_thread_count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<tcp::acceptor> acceptors;
  tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  for (std::size_t i = 0; i < io_thread_count && !ec; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    acceptors.push_back(listen_on(*loops.back(), endpoint, ec));
    // Port 0 binds a free port once; the other loops listen on that one.
    if (!ec && i == 0) endpoint.port(acceptors.back().local_endpoint().port());
  }
  if (ec) {
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                             ec.message());
  }
  asio::thread_pool handler_threads(std::max<std::size_t>(1, options.handler_threads));
  ServerState server{options, handler, handler_threads};
  server.bound_port = endpoint.port();
  on_listening(server.bound_port);
  for (std::size_t i = 0; i < loops.size(); ++i) std::make_shared<Acceptor>(*loops[i], acceptors[i], server)->accept();

  std::vector<std::thread> io_threads;
  for (std::size_t i = 1; i < loops.size(); ++i) io_threads.emplace_back([&loop = *loops[i]] { loop.run(); });
  loops[0]->run();
  for (auto& thread : io_threads) thread.join();
  handler_threads.join();
}

}  // namespace tq
