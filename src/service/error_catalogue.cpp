/*
 * Builds the JSON bodies of error answers, with or without a message.
 */
#include "service/error_catalogue.hpp"

#include <nlohmann/json.hpp>

namespace tq {

Json error_body(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

Json error_body(const std::string& code, const std::string& message) {
  return Json{{"ok", false}, {"error", code}, {"message", message}};
}

Json error_body(const ErrorAnswer& answer) {
  // A null message must not reach the std::string parameter.
  return answer.message ? error_body(answer.code, answer.message) : error_body(answer.code);
}

}  // namespace tq
