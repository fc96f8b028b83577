/*
 * Fills {name} templates in one left-to-right pass, and builds error bodies whose "message" key
 * appears only when the ErrorAnswer has a message.
 */
#include "text/error_catalogue.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tq {

std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string filled;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // An opening brace without a closing one ends the loop; the rest is copied unchanged below.
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto* value =
        std::find_if(values.begin(), values.end(), [&](const auto& entry) { return entry.first == name; });
    filled.append(text.substr(at, open - at));
    if (value == values.end()) {
      // An unknown name stays in the text with its braces.
      filled.append(text.substr(open, close - open + 1));
    } else {
      filled.append(value->second);
    }
    // Scanning resumes in the template, so braces inside an inserted value are not expanded.
    at = close + 1;
  }
  filled.append(text.substr(std::min(at, text.size())));
  return filled;
}

Json error_body(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

Json error_body(const std::string& code, const std::string& message) {
  return Json{{"ok", false}, {"error", code}, {"message", message}};
}

Json error_body(const ErrorAnswer& answer) {
  // A null message must not reach the std::string parameter.
  return answer.message ? error_body(answer.code, answer.message) : error_body(answer.code);
}

int refuse(const ErrorAnswer& error, Json& answer) {
  // Replaces the whole answer, so extra keys must be added afterwards.
  answer = error_body(error);
  return error.status;
}

}  // namespace tq
