#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tq {

namespace {

void write_line(const Json& value, std::string& out, bool ascii) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += Json(it.key()).dump(-1, ' ', ascii, Json::error_handler_t::replace);
        out += ": ";
        write_line(it.value(), out, ascii);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        write_line(item, out, ascii);
      }
      out += ']';
      break;
    }
    default:
      out += value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_line(const Json& value) {
  std::string out;
  write_line(value, out, false);
  return out;
}

std::string dump_line_ascii(const Json& value) {
  std::string out;
  write_line(value, out, true);
  return out;
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json parse_json_or_null(std::string_view text, int max_depth) {
  try {
    // Reject deep nesting before parsing, so hostile input cannot exhaust the stack.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '{' || c == '[') {
        if (++depth > max_depth) return Json();
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
    return Json::parse(text.begin(), text.end());
  } catch (...) {
    return Json();
  }
}

std::string text_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "";
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value == 0 ? std::string() : value.dump();
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (d == 0.0) return "";
      return format_double(d);
    }
    case Json::value_t::discarded:
      return "";
    default:
      if (value.empty()) return "";
      return dump_line(value);
  }
}

const Json& json_null() {
  static const Json null_value;
  return null_value;
}

const Json& json_field(const Json& record, std::string_view key) {
  if (!record.is_object()) return json_null();
  auto it = record.find(key);
  return it == record.end() ? json_null() : *it;
}

std::string format_double(double value) {
  return Json(value).dump();
}

double round3(double value) {
  if (!std::isfinite(value)) return value;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return std::strtod(buf, nullptr);
}

}  // namespace tq
