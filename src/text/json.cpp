/*
 * Turns JSON values into text and back. Both one-line writers share one recursive walk that writes
 * containers and strings by hand and leaves numbers to nlohmann; they differ only in whether
 * non-ASCII characters are escaped. Strings are checked as UTF-8 first, because the escaping loop
 * then decodes them without further checks. Reading is tolerant: a failed parse, a missing key or
 * a record that is not an object yields null, which text_of turns into an empty string.
 */
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tq {

namespace {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned min = 0;
    if ((c & 0xE0) == 0xC0)
      len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
      len = 4, min = 0x10000;
    else
      return false;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below from
    // reading past the end.
    if (i + len > n) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    unsigned cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Comparing with min rejects overlong forms: C0 80 decodes to 0, which is below 0x80 and
    // belongs in one byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Writes one UTF-16 unit as four hex digits. Bits above the low 16 are dropped, so larger code
// points must be split into surrogates first.
void append_u_escape(std::string& out, unsigned unit) {
  static const char HEX[] = "0123456789abcdef";
  out += "\\u";
  out += HEX[(unit >> 12) & 0xF];
  out += HEX[(unit >> 8) & 0xF];
  out += HEX[(unit >> 4) & 0xF];
  out += HEX[unit & 0xF];
}

// The quoted JSON form of a string, written straight into `out` with the same escapes
// as nlohmann's writer (short escapes, lower-case \u00XX for other controls, and every
// non-ASCII character as \uXXXX / surrogate pairs in ASCII mode). Text that is not
// valid UTF-8 goes through nlohmann with its replacement handling, so both agree.
void append_string(const std::string& text, std::string& out, bool ascii) {
  if (!is_valid_utf8(text)) {
    out += Json(text).dump(-1, ' ', ascii, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  // Bytes from run_start up to i need no escape and are still uncopied. Each escape flushes that
  // run, then moves run_start past the character it replaced.
  std::size_t run_start = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto flush = [&](std::size_t end) { out.append(text, run_start, end - run_start); };
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (!ascii) {
        ++i;
        continue;
      }
      flush(i);
      std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      unsigned cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (cp <= 0xFFFF) {
        append_u_escape(out, cp);
      } else {
        // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
        // whose low ten bits 0x200 give DE00.
        cp -= 0x10000;
        append_u_escape(out, 0xD800 + (cp >> 10));
        append_u_escape(out, 0xDC00 + (cp & 0x3FF));
      }
      i += len;
      run_start = i;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    // DEL is escaped only in ASCII mode, while controls up to 0x1F are escaped in both modes.
    if (escape || c <= 0x1F || (ascii && c == 0x7F)) {
      flush(i);
      if (escape)
        out += escape;
      else
        append_u_escape(out, c);
      run_start = i + 1;
    }
    ++i;
  }
  flush(n);
  out += '"';
}

// Containers are written by hand because nlohmann's compact dump puts no space after commas and
// colons. The recursion goes as deep as the value is nested.
void write_line(const Json& value, std::string& out, bool ascii) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        append_string(it.key(), out, ascii);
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
    case Json::value_t::string:
      append_string(value.get_ref<const std::string&>(), out, ascii);
      break;
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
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

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Null is also the result of parsing the literal null, so a caller cannot tell that from an error.
// With max_depth 2, the third bracket of "[[[" ends the scan.
Json parse_json_or_null(std::string_view text, int max_depth) {
  try {
    // Reject deep nesting before parsing, so hostile input cannot exhaust the stack.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
      // Brackets inside strings are not nesting. The escaped flag keeps a quote after a backslash
      // from ending the string early.
      if (in_string) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"')
        in_string = true;
      else if (c == '{' || c == '[') {
        if (++depth > max_depth) return Json();
      } else if (c == '}' || c == ']') {
        // Surplus closers can push depth below zero, but the parser rejects such text at the
        // unmatched closer.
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
      // Covers signed and unsigned integers alike: 0 gives "", 7 gives "7".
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

// Returns a reference into record, or to the shared null, without copying. It is valid only while
// record lives and the member stays in place, so do not pass a temporary and keep the result.
const Json& json_field(const Json& record, std::string_view key) {
  if (!record.is_object()) return json_null();
  auto it = record.find(key);
  return it == record.end() ? json_null() : *it;
}

// NaN and infinities come out as "null", the way nlohmann writes them.
std::string format_double(double value) { return Json(value).dump(); }

// Rounds by printing and reading back, so the exact binary value decides: 0.0625 is a true tie and
// becomes 0.062, while 0.1875 becomes 0.188. NaN and infinities are returned unchanged.
double round3(double value) {
  if (!std::isfinite(value)) return value;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return std::strtod(buf, nullptr);
}

}  // namespace tq
