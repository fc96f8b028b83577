#include "service/multipart.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <system_error>

#include "text/unicode.hpp"

namespace tq {

namespace {

// ---------------------------------------------------------------------------
// Header parameters (Content-Type, Content-Disposition)

std::string_view trim_ows(std::string_view s) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// Splits a header value on ";" outside double quotes; a backslash inside quotes
// escapes the next character.
std::vector<std::string_view> split_params(std::string_view value) {
  std::vector<std::string_view> pieces;
  bool in_quotes = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (in_quotes) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == ';') {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(value.substr(std::min(start, value.size())));
  return pieces;
}

// Removes surrounding quotes; inside them only \\ and \" are escapes, so a Windows
// path sent unescaped ("C:\a\b.txt") keeps its backslashes.
std::string unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '\\' || v[i + 1] == '"')) ++i;
    out.push_back(v[i]);
  }
  return out;
}

struct Param {
  std::string name;  // lower-cased
  std::string_view raw_value;
};

// The parameters after the leading value (media type or disposition type).
std::vector<Param> parse_params(std::string_view header_value) {
  std::vector<Param> params;
  auto pieces = split_params(header_value);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = trim_ows(pieces[i]);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      params.push_back({ascii_lower(piece), {}});
    } else {
      params.push_back({ascii_lower(trim_ows(piece.substr(0, eq))), trim_ows(piece.substr(eq + 1))});
    }
  }
  return params;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_decoded(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  std::string cs = ascii_lower(trim_ows(charset));
  if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "iso_8859-1" || cs == "latin1" || cs == "latin-1" ||
      cs == "l1") {
    return latin1_to_utf8(bytes);
  }
  if (cs == "us-ascii" || cs == "ascii") {
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
    }
    return out;
  }
  // UTF-8, and the best guess for a charset we do not know.
  return utf8_drop_invalid(bytes);
}

// RFC 2231 forms of a parameter: "key*" or the continuations "key*0", "key*0*", "key*1*"...
struct ExtendedSegment {
  long number;  // -1 for the single "key*" form
  bool encoded;
  std::string value;  // unquoted, still percent-encoded when `encoded`
};

std::optional<ExtendedSegment> match_extended(const Param& p, std::string_view key) {
  std::string_view n = p.name;
  if (n.size() <= key.size() || n.substr(0, key.size()) != key || n[key.size()] != '*') return std::nullopt;
  std::string_view rest = n.substr(key.size() + 1);
  if (rest.empty()) return ExtendedSegment{-1, true, unquote(p.raw_value)};
  bool encoded = false;
  if (rest.back() == '*') {
    encoded = true;
    rest.remove_suffix(1);
  }
  if (rest.empty() || rest.size() > 6) return std::nullopt;
  long number = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return ExtendedSegment{number, encoded, unquote(p.raw_value)};
}

// Splits "charset'language'value" off an encoded first segment.
std::string_view take_charset(std::string_view& value) {
  std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return {};
  std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view charset = value.substr(0, first);
  value.remove_prefix(second + 1);
  return charset;
}

std::string decode_extended(std::vector<ExtendedSegment> segments) {
  std::vector<ExtendedSegment> chosen;
  auto single = std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.number < 0; });
  if (single != segments.end()) {
    chosen.push_back(std::move(*single));
  } else {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    for (auto& s : segments) {
      if (chosen.empty() || chosen.back().number != s.number) chosen.push_back(std::move(s));
    }
  }
  std::string bytes;
  std::string_view charset;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    std::string_view v = chosen[i].value;
    if (chosen[i].encoded) {
      if (i == 0) charset = take_charset(v);
      append_percent_decoded(bytes, v);
    } else {
      bytes.append(v);
    }
  }
  return decode_charset(bytes, charset);
}

// The decoded value of parameter `key`; the RFC 2231 form wins over the plain one.
// std::nullopt when neither form is present.
std::optional<std::string> param_value(const std::vector<Param>& params, std::string_view key) {
  std::optional<std::string> plain;
  std::vector<ExtendedSegment> extended;
  for (const auto& p : params) {
    if (p.name == key) {
      if (!plain) plain = utf8_drop_invalid(unquote(p.raw_value));
    } else if (auto seg = match_extended(p, key)) {
      extended.push_back(std::move(*seg));
    }
  }
  if (!extended.empty()) {
    std::string decoded = decode_extended(std::move(extended));
    if (!decoded.empty() || !plain) return decoded;
  }
  return plain;
}

// The media type before any parameters, lower-cased; "" unless it has the type/subtype form.
std::string media_type(std::string_view header_value) {
  std::string type = ascii_lower(trim_ows(split_params(header_value).front()));
  if (std::count(type.begin(), type.end(), '/') != 1) return {};
  return type;
}

// ---------------------------------------------------------------------------
// Transfer encodings

std::string decode_base64(std::string_view in) {
  static const std::array<signed char, 256> table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int n = 0;
  auto flush_partial = [&] {
    if (n == 2) out.push_back(static_cast<char>(acc >> 4));
    if (n == 3) {
      out.push_back(static_cast<char>(acc >> 10));
      out.push_back(static_cast<char>((acc >> 2) & 0xFF));
    }
    // A single dangling character carries no whole byte.
    n = 0;
    acc = 0;
  };
  for (char ch : in) {
    if (ch == '=') {
      // Padding after two or three characters ends the data; stray '=' are ignored.
      if (n >= 2) {
        flush_partial();
        return out;
      }
      continue;
    }
    signed char v = table[static_cast<unsigned char>(ch)];
    if (v < 0) continue;  // line breaks and other non-alphabet bytes
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      n = 0;
      acc = 0;
    }
  }
  flush_partial();
  return out;
}

// Quoted-printable as Python's quopri decodes it: "=XX" escapes, "=" at a line end
// is a soft break, trailing blanks of encoded lines are dropped, hard line breaks
// come out as "\n", bad escapes are kept literally.
std::string decode_quoted_printable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t eol = in.find('\n', pos);
    bool partial = eol == std::string_view::npos;
    std::size_t line_end = partial ? in.size() : eol;
    std::string_view line = in.substr(pos, line_end - pos);
    pos = partial ? in.size() : eol + 1;
    if (!partial) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
    }
    std::size_t n = line.size();
    for (std::size_t i = 0; i < n;) {
      char c = line[i];
      if (c != '=') {
        out.push_back(c);
        ++i;
      } else if (i + 1 == n && !partial) {
        partial = true;  // soft line break
        break;
      } else if (i + 1 < n && line[i + 1] == '=') {
        out.push_back('=');
        i += 2;
      } else if (i + 2 < n && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2])));
        i += 3;
      } else {
        out.push_back(c);
        ++i;
      }
    }
    if (!partial) out.push_back('\n');
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parts

struct Header {
  std::string name;  // lower-cased
  std::string value;
};

struct PartView {
  std::vector<Header> headers;
  std::string_view body;
};

// A header line has a name of printable ASCII other than ":" followed by ":".
bool is_header_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// Headers run to the first empty line; lines starting with a blank continue the
// previous header. A line that is neither starts the body (as a MIME reader recovers).
PartView split_part(std::string_view part) {
  PartView view;
  std::size_t pos = 0;
  while (pos < part.size()) {
    std::size_t eol = part.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? part.size() : eol + 1;
    std::string_view line = part.substr(pos, (eol == std::string_view::npos ? part.size() : eol) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      view.body = part.substr(next);
      return view;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!view.headers.empty()) view.headers.back().value.append(line);
      pos = next;
      continue;
    }
    if (!is_header_line(line)) {
      view.body = part.substr(pos);
      return view;
    }
    std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    view.headers.push_back({ascii_lower(line.substr(0, colon)), std::string(value)});
    pos = next;
  }
  return view;  // headers only, empty body
}

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// The decoded bytes when the part has a transfer encoding to undo, else nothing
// (the body is its own bytes).
std::optional<std::string> transfer_decoded(const PartView& part) {
  const std::string* cte = find_header(part.headers, "content-transfer-encoding");
  if (cte) {
    std::string encoding = ascii_lower(trim_ows(*cte));
    if (encoding == "base64") return decode_base64(part.body);
    if (encoding == "quoted-printable") return decode_quoted_printable(part.body);
  }
  return std::nullopt;
}

std::string decoded_body(const PartView& part) {
  std::optional<std::string> decoded = transfer_decoded(part);
  return decoded ? std::move(*decoded) : std::string(part.body);
}

// ---------------------------------------------------------------------------
// Delimiters

struct Delimiter {
  std::size_t next;  // first byte after the delimiter line
  bool close;        // "--boundary--"
  bool has_line_break;
};

// A delimiter line is "--boundary", optionally "--", optional blanks, then CRLF, LF
// or the end of the body. `line_start` points at its first "-".
std::optional<Delimiter> delimiter_at(std::string_view body, std::size_t line_start, std::size_t dash_boundary_len) {
  std::size_t p = line_start + dash_boundary_len;
  bool close = false;
  if (p + 2 <= body.size() && body[p] == '-' && body[p + 1] == '-') {
    close = true;
    p += 2;
  }
  while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
  if (p == body.size()) return Delimiter{p, close, false};
  if (body[p] == '\n') return Delimiter{p + 1, close, true};
  if (body[p] == '\r' && p + 1 < body.size() && body[p + 1] == '\n') return Delimiter{p + 2, close, true};
  return std::nullopt;
}

// The parts between the opening boundary and the closing delimiter, or nothing when
// the body is not a complete multipart message.
std::vector<std::string_view> split_parts(std::string_view body, std::string_view boundary) {
  const std::string dash_boundary = "--" + std::string(boundary);
  const std::string pattern = "\n" + dash_boundary;
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  auto find_from = [&](std::size_t from) -> std::size_t {
    if (from >= body.size()) return std::string_view::npos;
    auto it = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
    return it == body.end() ? std::string_view::npos : static_cast<std::size_t>(it - body.begin());
  };

  // Opening boundary: at the very start or at the start of a later line (the text
  // before it is preamble).
  std::optional<Delimiter> delim;
  if (body.substr(0, dash_boundary.size()) == dash_boundary) delim = delimiter_at(body, 0, dash_boundary.size());
  std::size_t from = 0;
  while (!delim) {
    std::size_t hit = find_from(from);
    if (hit == std::string_view::npos) return {};
    delim = delimiter_at(body, hit + 1, dash_boundary.size());
    from = hit + 1;
  }
  if (delim->close) return {};

  std::vector<std::string_view> parts;
  while (true) {
    if (!delim->has_line_break) return {};  // ends right after a boundary: no closing delimiter
    std::size_t start = delim->next;
    // Search from the line break that ended the delimiter line so that an empty part
    // ("--b\r\n--b") is found too.
    from = start - 1;
    std::optional<Delimiter> found;
    std::size_t hit = std::string_view::npos;
    while (!found) {
      hit = find_from(from);
      if (hit == std::string_view::npos) return {};
      found = delimiter_at(body, hit + 1, dash_boundary.size());
      from = hit + 1;
    }
    // The line break before the delimiter belongs to the delimiter.
    std::size_t end = hit;
    if (end > start && body[end - 1] == '\r') --end;
    if (end < start) end = start;
    parts.push_back(body.substr(start, end - start));
    delim = found;
    if (delim->close) return parts;
  }
}

void add_part(MultipartBody& result, std::string_view raw_part) {
  PartView part = split_part(raw_part);
  const std::string* disposition = find_header(part.headers, "content-disposition");
  if (!disposition) return;
  std::vector<Param> params = parse_params(*disposition);
  std::optional<std::string> name = param_value(params, "name");
  std::optional<std::string> filename = param_value(params, "filename");
  // Blanks around a file name are not part of it (" report.pdf " would otherwise
  // lose its extension), and a blank name is no file name.
  if (filename) filename = trim(*filename);
  if (filename && !filename->empty()) {
    FilePart file;
    file.field_name = name && !name->empty() ? *name : "files";
    file.name = std::move(*filename);
    const std::string* ct = find_header(part.headers, "content-type");
    std::string type = ct ? media_type(*ct) : std::string();
    file.content_type = type.empty() ? "text/plain" : type;
    if (std::optional<std::string> decoded = transfer_decoded(part)) {
      file.decoded = std::make_shared<const std::string>(std::move(*decoded));
      file.data = *file.decoded;
    } else {
      file.data = part.body;
    }
    result.files.push_back(std::move(file));
    return;
  }
  if (name && !name->empty()) {
    result.fields[*name] = utf8_drop_invalid(decoded_body(part));
  }
}

}  // namespace

MultipartBody parse_multipart(std::string_view content_type, std::string_view raw_body) {
  MultipartBody result;
  if (content_type.find("multipart/form-data") == std::string_view::npos) return result;
  // The header must also name a multipart media type for the body to be read as one.
  std::string type = media_type(content_type);
  if (type.rfind("multipart/", 0) != 0) return result;
  std::optional<std::string> boundary = param_value(parse_params(content_type), "boundary");
  if (!boundary) return result;
  while (!boundary->empty() && (boundary->back() == ' ' || boundary->back() == '\t')) boundary->pop_back();
  if (boundary->empty()) return result;
  for (std::string_view raw_part : split_parts(raw_body, *boundary)) add_part(result, raw_part);
  return result;
}

std::string sanitize_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t cp = next_code_point(name, pos);
    if (cp == U'.' || cp == U'_' || cp == U'-' || cp == U' ' || is_alnum_cp(cp)) append_utf8(kept, cp);
  }
  std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "file";
  std::size_t last = kept.find_last_not_of(' ');
  std::string out = kept.substr(first, last - first + 1);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

std::string_view final_name_component(std::string_view file_name) {
  std::size_t sep = file_name.find_last_of("/\\");
  return sep == std::string_view::npos ? file_name : file_name.substr(sep + 1);
}

namespace {

// Index of the dot that starts the extension of a final component, or npos.
std::size_t extension_dot(std::string_view component) {
  std::size_t dot = component.rfind('.');
  if (dot == 0) return std::string_view::npos;  // ".env": the only dot starts the name
  return dot;
}

}  // namespace

std::string upload_extension(std::string_view file_name) {
  std::string_view component = final_name_component(file_name);
  std::size_t dot = extension_dot(component);
  if (dot == std::string_view::npos) return {};
  return to_lower(component.substr(dot));
}

bool is_supported_upload_extension(std::string_view ext_lower) {
  static const std::string_view SUPPORTED_UPLOAD_EXTENSIONS[] = {
      ".md", ".csv", ".pdf", ".rtf", ".txt", ".docx", ".pptx", ".xlsx",
  };
  return std::find(std::begin(SUPPORTED_UPLOAD_EXTENSIONS), std::end(SUPPORTED_UPLOAD_EXTENSIONS), ext_lower) !=
         std::end(SUPPORTED_UPLOAD_EXTENSIONS);
}

std::string unique_file_name(const std::filesystem::path& target_dir, std::string_view file_name) {
  return UniqueFileNames(target_dir).next(file_name);
}

std::string UniqueFileNames::next(std::string_view file_name) {
  std::string_view component = final_name_component(file_name);
  std::size_t dot = extension_dot(component);
  std::string base = sanitize_name(dot == std::string_view::npos ? component : component.substr(0, dot));
  std::string ext = dot == std::string_view::npos ? std::string() : to_lower(component.substr(dot));
  if (!is_supported_upload_extension(ext)) ext.clear();
  // "." and ".." would name the directory itself or its parent.
  if (ext.empty() && (base == "." || base == "..")) base = "file";
  // File systems refuse names over 255 bytes; keep room for the counter and extension.
  constexpr std::size_t MAX_BASE_BYTES = 200;
  if (base.size() > MAX_BASE_BYTES) {
    std::size_t cut = MAX_BASE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }

  auto taken = [&](const std::string& candidate) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(target_dir_ / candidate, ec));
  };
  // Every suffix below the remembered one was taken when it was tried, and nothing
  // removes files here meanwhile: counting on from it finds the same first free name.
  unsigned long& n = next_suffix_[base + ext];
  std::string candidate = n == 0 ? base + ext : base + "_" + std::to_string(n) + ext;
  while (taken(candidate)) candidate = base + "_" + std::to_string(++n) + ext;
  ++n;
  return candidate;
}

}  // namespace tq
