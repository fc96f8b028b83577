/*
 * Decides whether an HTTP request may be served and builds the headers of the JSON answers. A
 * guard normalises its settings once on construction and is read-only afterwards, so threads can
 * share it without locking. Its check runs host, then origin, then token, and the first failure
 * becomes the verdict; a pass yields the origin to grant, which json_response_headers turns into
 * CORS headers. The current guard sits in one mutex-protected slot: installing replaces the whole
 * object, while a caller already holding the previous one keeps it alive until done.
 */
#include "service/request_guard.hpp"

#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tq {

namespace {

// The verdict keeps the address of its argument, so the entry must outlive the verdict; a
// temporary would leave the pointer dangling.
GuardVerdict refused(const ErrorAnswer& refusal) {
  GuardVerdict verdict;
  verdict.refusal = &refusal;
  return verdict;
}

// Empty text counts as not a number, which is what makes split_authority reject "localhost:". No
// range is checked.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "name[:port]" or "[v6][:port]" split into the lower-cased name (brackets kept)
// and the port text. False when the port is not a number.
bool split_authority(std::string_view authority, std::string& name, std::string& port) {
  const std::string text = ascii_lower(trim_view(authority));
  std::size_t colon = std::string::npos;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < text.size()) {
      // Only a port may follow the closing bracket: "[::1]:80" splits, "[::1]x" fails.
      if (text[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // Exactly one colon marks a port. A bare "::1" has more, so it stays whole as the name instead
    // of being cut at a colon inside the address.
    colon = text.find(':');
  }
  // With no colon found, substr(0, npos) takes the whole text as the name. Both outputs are
  // written before the final test, so they mean something only when the result is true.
  name = text.substr(0, colon);
  port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  return !name.empty() && (colon == std::string::npos || all_digits(port));
}

// An IPv6 literal in the bracketed form a Host header carries it in.
std::string host_literal(std::string_view host) {
  std::string text = ascii_lower(trim_view(host));
  // Brackets are added so that a bind address given as "::1" equals the "[::1]" that
  // split_authority yields. Finding a colon first also proves the text is not empty before front()
  // is read.
  if (text.find(':') != std::string::npos && text.front() != '[') text = "[" + text + "]";
  return text;
}

// An origin as browsers serialise it: lower-case, no trailing slash.
std::string normalized_origin(std::string_view origin) {
  std::string text = ascii_lower(trim_view(origin));
  while (text.size() > 1 && text.back() == '/' && !(text.size() >= 3 && text.ends_with("://"))) text.pop_back();
  return text;
}

// Plain text comparison, so both sides must already have passed through normalized_origin.
bool origin_matches(std::string_view origin, std::string_view entry) {
  if (entry.ends_with("://")) return origin.starts_with(entry);
  if (entry.ends_with(":*")) {
    const std::string_view base = entry.substr(0, entry.size() - 2);
    if (origin == base) return true;
    return origin.size() > base.size() + 1 && origin.starts_with(base) && origin[base.size()] == ':' &&
           all_digits(origin.substr(base.size() + 1));
  }
  return origin == entry;
}

std::mutex& guard_mutex() {
  static std::mutex m;
  return m;
}

// Hands out a reference to the slot itself, so guard_mutex must be held for as long as the
// reference is used.
std::shared_ptr<const RequestGuard>& guard_slot() {
  static std::shared_ptr<const RequestGuard> slot = std::make_shared<const RequestGuard>();
  return slot;
}

}  // namespace

std::vector<std::string> RequestGuardSettings::default_allowed_origins() {
  // Front ends on this machine: a development server on any loopback port, a page
  // opened from disk, a desktop shell's own scheme.
  return {"http://127.0.0.1:*",  "http://localhost:*", "http://[::1]:*", "https://127.0.0.1:*",
          "https://localhost:*", "https://[::1]:*",    "file://",        "app://"};
}

bool is_loopback_host(std::string_view host) {
  std::string text = ascii_lower(trim_view(host));
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text == "localhost") return true;
  unsigned char bytes[16];
  // The text must parse as an address; a name such as "127.example.com" fails both parses and is
  // not loopback.
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return bytes[0] == 127;
  if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(bytes, bytes + 16, loopback6)) return true;
  return std::equal(bytes, bytes + 12, mapped_prefix) && bytes[12] == 127;
}

bool constant_time_equal(std::string_view given, std::string_view expected) {
  // The length difference is recorded up front because the loop covers only the expected text:
  // "abcd" against "abc" would otherwise show no difference.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

RequestGuard::RequestGuard(RequestGuardSettings settings) : settings_(std::move(settings)) {
  std::vector<std::string> origins;
  for (const std::string& entry : settings_.allowed_origins) {
    const std::string origin = normalized_origin(entry);
    if (origin == "*") any_origin_ = true;
    // Blank entries are dropped; the rest are stored in the form origin_matches needs.
    if (!origin.empty()) origins.push_back(origin);
  }
  settings_.allowed_origins = std::move(origins);
  for (std::string& host : settings_.allowed_hosts) host = ascii_lower(trim_view(host));
}

bool RequestGuard::host_allowed(std::string_view host) const {
  std::string name, port;
  if (!split_authority(host, name, port)) return false;
  // A missing port counts as the service's. With port 8080 set, "localhost:9000" fails here and
  // can pass only through allowed_hosts.
  const bool service_port = port.empty() || settings_.port == 0 || port == std::to_string(settings_.port);
  if (service_port && (is_loopback_host(name) || name == host_literal(settings_.bind_host))) return true;
  for (const std::string& entry : settings_.allowed_hosts) {
    std::string entry_name, entry_port;
    if (!split_authority(entry, entry_name, entry_port)) continue;
    // An entry without a port accepts the name on every port, even one that is not the service's.
    if (entry_name == name && (entry_port.empty() || entry_port == port)) return true;
  }
  return false;
}

bool RequestGuard::origin_allowed(std::string_view origin_in, std::string_view host) const {
  if (any_origin_) return true;
  const std::string origin = normalized_origin(origin_in);
  // Browsers send "null" for opaque origins such as sandboxed frames; it identifies no page, so
  // only "*" lets it through.
  if (origin.empty() || origin == "null") return false;
  // The service's own pages: the origin of the address the request was sent to.
  if (!host.empty()) {
    const std::string authority = ascii_lower(trim_view(host));
    // The scheme the browser used is not known here, so both are tried.
    if (origin == "http://" + authority || origin == "https://" + authority) return true;
  }
  return std::any_of(settings_.allowed_origins.begin(), settings_.allowed_origins.end(),
                     [&](const std::string& entry) { return origin_matches(origin, entry); });
}

bool RequestGuard::token_presented(std::string_view authorization) const {
  const std::string_view value = trim_view(authorization);
  constexpr std::string_view SCHEME = "bearer ";
  // The scheme is matched without regard to case, the token exactly. Trimming has already reduced
  // "Bearer " to six characters, so a header without a token fails the length test.
  if (value.size() <= SCHEME.size() || ascii_lower(value.substr(0, SCHEME.size())) != SCHEME) return false;
  return constant_time_equal(trim_view(value.substr(SCHEME.size())), settings_.api_token);
}

// Pre-flights carry no credentials by the browser's rules; the liveness probe of a
// supervisor needs none and tells nothing. The workspace page and its static files
// hold no data, and a browser fetches them before the page can ask for the token;
// exactly the paths the router serves them from, nothing below or beside them.
bool token_exempt(const HttpRequest& request) {
  if (request.method == "OPTIONS") return true;
  if (request.method != "GET") return false;
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/" || path == "/health/live") return true;
  constexpr std::string_view ASSETS = "/assets/";
  if (!path.starts_with(ASSETS)) return false;
  const std::string_view file = path.substr(ASSETS.size());
  // "/assets/app.js" passes; "/assets/" and "/assets/js/app.js" still need the token.
  return !file.empty() && file.find('/') == std::string_view::npos;
}

GuardVerdict RequestGuard::check(const HttpRequest& request) const {
  // These views point into the request's headers. Repeated headers are all collected, so a second
  // Host or Origin cannot go unnoticed.
  std::vector<std::string_view> hosts, origins;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "host") hosts.push_back(value);
    if (lower == "origin") origins.push_back(value);
  }
  // No Host at all is no browser's request (they always send one); two are no one's.
  if (hosts.size() > 1 || (hosts.size() == 1 && !host_allowed(hosts.front()))) {
    return refused(errors::HOST_NOT_ALLOWED);
  }
  const std::string_view host = hosts.empty() ? std::string_view() : hosts.front();
  for (std::string_view origin : origins) {
    if (!origin_allowed(origin, host)) return refused(errors::ORIGIN_NOT_ALLOWED);
  }
  // The token comes last, so exempt requests have still passed the host and origin checks.
  if (token_required() && !token_exempt(request) && !token_presented(request.header("Authorization"))) {
    return refused(errors::UNAUTHORIZED);
  }
  GuardVerdict verdict;
  if (any_origin_) {
    verdict.allow_origin = "*";
  } else if (!origins.empty()) {
    // Echoed with its original spelling, not the normalised one, because the browser compares this
    // value with its own origin exactly.
    verdict.allow_origin = std::string(trim_view(origins.front()));
  }
  return verdict;
}

std::shared_ptr<const RequestGuard> active_request_guard() {
  std::lock_guard<std::mutex> lock(guard_mutex());
  return guard_slot();
}

void install_request_guard(RequestGuardSettings settings) {
  // Built before the lock is taken: if construction throws, the installed guard stays, and readers
  // wait only for the pointer swap.
  auto guard = std::make_shared<const RequestGuard>(std::move(settings));
  std::lock_guard<std::mutex> lock(guard_mutex());
  guard_slot() = std::move(guard);
}

std::vector<std::pair<std::string, std::string>> json_response_headers(std::string_view allow_origin) {
  const std::shared_ptr<const RequestGuard> guard = active_request_guard();
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  if (!allow_origin.empty()) headers.emplace_back("Access-Control-Allow-Origin", std::string(allow_origin));
  // Answers differ by Origin (echo or none), so shared caches must keep them apart.
  if (allow_origin != "*") headers.emplace_back("Vary", "Origin");
  headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
  // A page may send Authorization across origins only if the pre-flight answer lists it.
  headers.emplace_back("Access-Control-Allow-Headers", guard->token_required()
                                                           ? "Content-Type, X-OpenAI-Key, Authorization"
                                                           : "Content-Type, X-OpenAI-Key");
  return headers;
}

std::vector<std::pair<std::string, std::string>> json_response_headers() {
  return json_response_headers(active_request_guard()->default_allow_origin());
}

// Uses the default grant rather than a request's verdict: unless "*" is configured, the answer
// names no allowed origin.
HttpResponse json_http_response(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.headers = json_response_headers();
  response.body = dump_line(body);
  return response;
}

HttpResponse json_error_response(const ErrorAnswer& error) {
  return json_http_response(error.status, error_body(error));
}

}  // namespace tq
