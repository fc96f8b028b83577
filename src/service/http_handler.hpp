// Routing and the run endpoints: one Handler per request.
#pragma once

#include "service/http_types.hpp"
#include "text/json.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

class Handler {
 public:
  explicit Handler(const HttpRequest& request);

  // Dispatches on the method; the answer of the request.
  HttpResponse handle();

  void do_OPTIONS();
  void do_GET();
  void do_POST();

  void handle_v2_create_run();
  void handle_v2_get_run_status(const std::string& run_id);
  void handle_v2_get_run_result(const std::string& run_id);
  void handle_v2_cancel_run(const std::string& run_id);
  void handle_health_live();
  void handle_v2_export_docx(const std::string& run_id);
  void handle_export_offer_docx();
  void handle_generate_offer_draft();
  void handle_health();
  void handle_delete_run_data();
  // The privacy POST endpoints: the request body in, status and answer out.
  void handle_privacy_post(int (*endpoint)(const std::string& request_body, Json& answer));

  // One route: the method, the path with "{run_id}" standing for a run id segment
  // ("run_" and digits or underscores), and what serves it.
  struct Route {
    std::string_view method;
    std::string_view pattern;
    void (*serve)(Handler& handler, const std::string& run_id);
  };
  static const std::vector<Route>& routes();

 private:
  void dispatch(std::string_view method);
  void _set_headers(int status);
  void _write_json(const Json& payload, int status = 200);
  std::string _clean_path() const;
  void not_found();

  const HttpRequest& request_;
  HttpResponse response_;
  // The origin the request's check granted, echoed in every answer to it.
  std::string allow_origin_;
};

// (method, path pattern) of every route, in dispatch order.
std::vector<std::pair<std::string, std::string>> published_routes();

// Entry for the server: a fresh Handler per request.
HttpResponse handle_request(const HttpRequest& request);

}  // namespace tq
