// Who may talk to the service: checked before routing, from the request's Host,
// Origin and Authorization headers and the address the server is bound to.
//
// The service listens on loopback, but every web page the user visits can send
// requests there. Host refuses DNS rebinding (an attacker's name resolving to
// 127.0.0.1), Origin refuses other sites' pages (a text/plain form post needs no
// pre-flight), and a bearer token guards every request once the service is
// reachable from beyond loopback.
#pragma once

#include "service/http_types.hpp"
#include "text/error_catalogue.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct RequestGuardSettings {
  // Origins whose pages may call the service: "<scheme>://<host>[:<port>]" exactly,
  // "<scheme>://<host>:*" for any port (or none), "<scheme>://" for every origin of
  // that scheme; "*" allows any origin and answers with the open header. The
  // service's own origin is always allowed.
  std::vector<std::string> allowed_origins = default_allowed_origins();
  // Host names (or "name:port") accepted besides loopback and the bound address.
  std::vector<std::string> allowed_hosts;
  // Bearer token every request must carry but those `token_exempt` names; "" none.
  std::string api_token;
  // The bound address and port (port 0: not known, any port is the service's).
  std::string bind_host = "127.0.0.1";
  int port = 0;

  static std::vector<std::string> default_allowed_origins();
};

// The outcome of the check. A refused request is answered with its refusal (a
// catalogue entry) and is never routed; an allowed one is answered with
// `allow_origin` granted.
struct GuardVerdict {
  const ErrorAnswer* refusal = nullptr;  // nullptr: allowed
  std::string allow_origin;              // "" grants no origin, "*" any, else the request's origin echoed
  bool allowed() const { return refusal == nullptr; }
  int status() const { return refusal ? refusal->status : 0; }  // 0: allowed; else 401 or 403
};

class RequestGuard {
 public:
  explicit RequestGuard(RequestGuardSettings settings = {});

  // Reads only the method, target and headers: the head alone can be checked
  // before any body is read.
  GuardVerdict check(const HttpRequest& request) const;

  // The origin granted to answers made before (or without) a request's check.
  std::string default_allow_origin() const { return any_origin_ ? "*" : ""; }
  bool token_required() const { return !settings_.api_token.empty(); }

 private:
  bool host_allowed(std::string_view host) const;
  bool origin_allowed(std::string_view origin, std::string_view host) const;
  bool token_presented(std::string_view authorization) const;

  RequestGuardSettings settings_;
  bool any_origin_ = false;
};

// The guard every request of the serving process passes; until one is installed,
// loopback defaults without a token.
std::shared_ptr<const RequestGuard> active_request_guard();
void install_request_guard(RequestGuardSettings settings);

// Requests served without the token when one is set: OPTIONS, GET /health/live,
// and the workspace's GET / and GET /assets/<file>.
bool token_exempt(const HttpRequest& request);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1, ::ffff:127.x).
bool is_loopback_host(std::string_view host);

// Equality whose time depends only on the length of `expected`, not on where the
// texts differ.
bool constant_time_equal(std::string_view given, std::string_view expected);

}  // namespace tq
