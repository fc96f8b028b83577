// Routing and the run endpoints: one Handler per request.
#pragma once

#include "service/http_types.hpp"
#include "text/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

struct DraftRequestFields;
struct ErrorAnswer;
struct MultipartBody;

class Handler {
 public:
  explicit Handler(const HttpRequest& request);

  // Dispatches on the method; the answer of the request.
  HttpResponse handle();

  void do_OPTIONS();
  void do_GET();
  void do_POST();
  void do_PUT();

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
  void handle_list_runs();
  void handle_put_review(const std::string& run_id);
  // A run endpoint of the form status = endpoint(run id, answer).
  void answer_with(int (*endpoint)(std::string_view run_id, Json& answer), const std::string& run_id);
  // The privacy POST endpoints: the request body in, status and answer out.
  void handle_privacy_post(int (*endpoint)(const std::string& request_body, Json& answer));

  // One route: the method, the path with "{run_id}" standing for a run id segment
  // ("run_" and digits or underscores) and a final "{file}" for one more segment
  // (left in `path_file_`), and what serves it.
  struct Route {
    std::string_view method;
    std::string_view pattern;
    void (*serve)(Handler& handler, const std::string& run_id);
  };
  static const std::vector<Route>& routes();

 private:
  void dispatch(std::string_view method);
  // Saves the uploads and registers the run; throws when the disk refuses, the
  // refusals of unusable material are answered here.
  void create_run(const std::string& run_id, const std::filesystem::path& run_dir, const MultipartBody& body,
                  const std::string& api_key, const DraftRequestFields& fields);
  void _set_headers(int status);
  void _write_json(const Json& payload, int status = 200);
  void _write_error(const ErrorAnswer& error);
  std::string _clean_path() const;
  void not_found();
  void _write_response(HttpResponse response);
  void serve_web_file(std::string_view name);

  const HttpRequest& request_;
  HttpResponse response_;
  std::string path_file_;
  // The origin the request's check granted, echoed in every answer to it.
  std::string allow_origin_;
};

// (method, path pattern) of every route, in dispatch order.
std::vector<std::pair<std::string, std::string>> published_routes();

// Entry for the server: a fresh Handler per request.
HttpResponse handle_request(const HttpRequest& request);

}  // namespace tq
