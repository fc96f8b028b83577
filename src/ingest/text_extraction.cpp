#include "ingest/text_extraction.hpp"

#include "ingest/rtf_text.hpp"
#include "ingest/subprocess.hpp"
#include "ingest/xml_scan.hpp"
#include "ingest/zip_reader.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tq {

namespace {

// ---------------------------------------------------------------------------
// Files and line endings

std::optional<std::string> read_file_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// CR LF and lone CR become LF, in place.
void normalize_newlines(std::string& s) {
  std::size_t first = s.find('\r');
  if (first == std::string::npos) return;
  std::size_t w = first;
  for (std::size_t r = first; r < s.size(); ++r) {
    char c = s[r];
    if (c == '\r') {
      s[w++] = '\n';
      if (r + 1 < s.size() && s[r + 1] == '\n') ++r;
    } else {
      s[w++] = c;
    }
  }
  s.resize(w);
}

// A relative path that starts with "-" would read as an option to the tool.
std::string path_argument(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

// The captured output of a tool as text: nothing when it did not run to the end,
// printed something that is not UTF-8, or printed nothing.
std::optional<std::string> tool_text(ProcessResult result) {
  if (!result.started || result.timed_out) return std::nullopt;
  if (!is_valid_utf8(result.output)) return std::nullopt;
  normalize_newlines(result.output);
  if (result.output.empty()) return std::nullopt;
  return std::move(result.output);
}

void append_line(std::string& out, std::string_view line) {
  if (!out.empty()) out += '\n';
  out.append(line);
}

// ---------------------------------------------------------------------------
// Office Open XML

const char* const WORDPROCESSING_NS[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
const char* const DRAWING_NS[] = {
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://purl.oclc.org/ooxml/drawingml/main",
};
const char* const SPREADSHEET_NS[] = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
};

// One namespace as a part writes it: the prefixes ("" for the default
// namespace) that its root element binds to one of the namespace's URIs, where
// Office and every common writer declare them; the conventional prefix when the
// root binds none.
class Namespace {
 public:
  Namespace() = default;
  template <std::size_t N>
  Namespace(const XmlScanner& root, const char* const (&uris)[N], const char* conventional) {
    for (const auto& [name, raw] : root.raw_attributes()) {
      std::string_view prefix;
      if (name == "xmlns") {
        prefix = "";
      } else if (name.substr(0, 6) == "xmlns:") {
        prefix = name.substr(6);
      } else {
        continue;
      }
      std::string uri;
      XmlScanner::decode(raw, /*attribute_value=*/true, uri);
      for (const char* known : uris) {
        if (uri == known) prefixes_.emplace_back(prefix);
      }
    }
    if (prefixes_.empty()) prefixes_.emplace_back(conventional);
  }

  // The local part of an element name of this namespace ("p" of "w:p"); empty
  // for a name of another namespace.
  std::string_view local(std::string_view name) const {
    for (const auto& prefix : prefixes_) {
      const std::size_t n = prefix.size();
      if (n == 0) {
        if (name.find(':') == std::string_view::npos) return name;
      } else if (name.size() > n && name[n] == ':' && name.compare(0, n, prefix) == 0) {
        return name.substr(n + 1);
      }
    }
    return {};
  }

 private:
  std::vector<std::string> prefixes_;
};

// A scanner that reads the member in pieces as it goes; nothing when the member
// is missing or declares more than the bound. Its text will go into `out`, which
// is given room for as much as the member declares (the markup is rarely
// shorter than its text), so a large text is neither copied nor touched twice
// while it grows; room never written costs address space, not memory. The
// claim is the archive's, so the room is capped.
std::optional<XmlScanner> member_scanner(const ZipReader& zip, const std::string& name, std::string* out = nullptr) {
  constexpr std::uint64_t MAX_ROOM = 64ull * 1024 * 1024;
  auto member = zip.open_member(name);
  if (!member) return std::nullopt;
  if (out) {
    std::size_t wanted = out->size() + static_cast<std::size_t>(std::min(member->declared_size(), MAX_ROOM));
    if (wanted > out->capacity()) out->reserve(std::max(wanted, 2 * out->capacity()));
  }
  auto shared = std::make_shared<ZipMemberReader>(std::move(*member));
  return XmlScanner([shared](char* buffer, std::size_t size) { return shared->read(buffer, size); });
}

// One line per paragraph element at any depth, in document order: the text of
// all text elements below it, trimmed; empty ones dropped. A paragraph holding
// others (a text box) gives its line first, then each nested one its own. False
// when the part is not well-formed XML.
bool append_paragraph_lines(XmlScanner& scanner, const char* const (&uris)[2], const char* conventional,
                            std::string& out) {
  enum Kind : unsigned char { OTHER, PARAGRAPH, TEXT };
  Namespace ns;
  std::vector<unsigned char> kinds;  // of every open element
  // Open paragraphs: their text so far and their line's place among `lines`.
  std::vector<std::string> texts;
  std::vector<std::size_t> slots;
  std::size_t open = 0;
  // Lines of the outermost open paragraph and those nested in it, in order.
  std::vector<std::string> lines;
  std::size_t line_count = 0;
  std::string piece;
  for (;;) {
    switch (scanner.next()) {
      case XmlScanner::Token::StartElement: {
        if (kinds.empty()) {
          ns = Namespace(scanner, uris, conventional);
        }
        const std::string_view local = ns.local(scanner.name());
        const unsigned char kind = local == "p" ? PARAGRAPH : local == "t" ? TEXT : OTHER;
        kinds.push_back(kind);
        if (kind == PARAGRAPH) {
          if (texts.size() <= open) texts.emplace_back();
          texts[open].clear();
          slots.resize(open + 1);
          slots[open] = line_count++;
          if (lines.size() < line_count) lines.emplace_back();
          ++open;
        }
        break;
      }
      case XmlScanner::Token::EndElement: {
        unsigned char kind = kinds.back();
        kinds.pop_back();
        if (kind != PARAGRAPH) break;
        --open;
        std::string_view line = trim_view(texts[open]);
        if (open == 0 && line_count == 1) {  // the usual case: no nested paragraphs
          if (!line.empty()) append_line(out, line);
          line_count = 0;
          break;
        }
        lines[slots[open]].assign(line);
        if (open == 0) {
          for (std::size_t i = 0; i < line_count; ++i) {
            if (!lines[i].empty()) append_line(out, lines[i]);
          }
          line_count = 0;
        }
        break;
      }
      case XmlScanner::Token::Text:
        if (open == 0 || kinds.back() != TEXT) break;
        if (open == 1) {
          scanner.append_text(texts[0]);
        } else {
          piece.clear();
          scanner.append_text(piece);
          for (std::size_t i = 0; i < open; ++i) texts[i] += piece;
        }
        break;
      case XmlScanner::Token::EndOfDocument:
        return true;
      case XmlScanner::Token::Error:
        return false;
    }
  }
}

// "slide12" sorts after "slide2": compares the digit strings as numbers.
bool numeric_less(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The digits between "slide" and ".xml" at the end of a slide's name; "0" without them.
std::string_view slide_number(std::string_view name) {
  constexpr std::string_view suffix = ".xml";
  if (!ends_with(name, suffix)) return "0";
  std::size_t end = name.size() - suffix.size();
  std::size_t start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == end || start < 5 || name.substr(start - 5, 5) != "slide") return "0";
  return name.substr(start, end - start);
}

// A whole number as Python's int() reads a cell value: optional blanks and sign.
std::optional<long long> parse_index(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > 1'000'000'000'000LL) value = 1'000'000'000'000LL;  // far past any list length
    else value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Each string item (si) of the shared-string table: the text of all its text
// elements (t), at any depth, in order.
std::optional<std::vector<std::string>> read_shared_strings(const ZipReader& zip) {
  std::vector<std::string> strings;
  const std::string member = "xl/sharedStrings.xml";
  if (!zip.contains(member)) return strings;
  auto scanner_or = member_scanner(zip, member);
  if (!scanner_or) return std::nullopt;
  XmlScanner& scanner = *scanner_or;
  Namespace ns;
  std::vector<bool> in_text;  // per open element: is it a text element
  bool in_item = false;
  for (;;) {
    switch (scanner.next()) {
      case XmlScanner::Token::StartElement:
        if (scanner.depth() == 1) {
          ns = Namespace(scanner, SPREADSHEET_NS, "");
        } else if (scanner.depth() == 2 && ns.local(scanner.name()) == "si") {
          in_item = true;
          strings.emplace_back();
        }
        in_text.push_back(in_item && scanner.depth() > 2 && ns.local(scanner.name()) == "t");
        break;
      case XmlScanner::Token::EndElement:
        in_text.pop_back();
        if (scanner.depth() == 2) in_item = false;
        break;
      case XmlScanner::Token::Text:
        if (in_item && in_text.back()) scanner.append_text(strings.back());
        break;
      case XmlScanner::Token::EndOfDocument:
        return strings;
      case XmlScanner::Token::Error:
        return std::nullopt;
    }
  }
}

// Appends one line per row of the sheet's data that has values: for each cell
// directly in the row, its first value element; a shared-string index is looked
// up, an inline string (is, as openpyxl and pandas write every text cell) is
// read like a shared-string item, anything else is shown as stored. False when
// the sheet is not well-formed.
bool append_sheet_rows(XmlScanner& scanner, const std::vector<std::string>& shared, std::string& out,
                       bool& any_line) {
  Namespace ns;
  bool sheet_data_seen = false;
  bool in_sheet_data = false, in_row = false, in_cell = false, in_value = false;
  bool row_has_value = false, cell_is_shared = false, cell_has_v = false;
  bool in_inline = false;
  std::size_t inline_text_depth = 0;  // depth of the open text element of an inline string, 0 when none
  std::string line;
  std::string value;
  for (;;) {
    switch (scanner.next()) {
      case XmlScanner::Token::StartElement: {
        const std::size_t depth = scanner.depth();
        if (depth == 1) {
          ns = Namespace(scanner, SPREADSHEET_NS, "");
          break;
        }
        const std::string_view name = ns.local(scanner.name());
        if (depth == 2 && !sheet_data_seen && name == "sheetData") {
          sheet_data_seen = in_sheet_data = true;
        } else if (depth == 3 && in_sheet_data && name == "row") {
          in_row = true;
          row_has_value = false;
          line.clear();
        } else if (depth == 4 && in_row && name == "c") {
          in_cell = true;
          cell_has_v = false;
          auto type = scanner.attribute("t");
          cell_is_shared = type && *type == "s";
          value.clear();
        } else if (depth == 5 && in_cell && !cell_has_v && name == "v") {
          in_value = cell_has_v = true;
        } else if (depth == 5 && in_cell && !cell_has_v && name == "is") {
          in_inline = cell_has_v = true;
        } else if (depth > 5 && in_inline && inline_text_depth == 0 && name == "t") {
          inline_text_depth = depth;
        }
        break;
      }
      case XmlScanner::Token::EndElement: {
        const std::size_t depth = scanner.depth();
        if (depth == inline_text_depth) {
          inline_text_depth = 0;
        } else if (depth == 5 && in_value) {
          in_value = false;
        } else if (depth == 5 && in_inline) {
          in_inline = false;
        } else if (depth == 4 && in_cell) {
          in_cell = false;
          if (!cell_has_v || value.empty()) break;
          std::string_view shown = value;
          if (cell_is_shared) {
            auto index = parse_index(value);
            if (index && *index >= 0 && static_cast<unsigned long long>(*index) < shared.size()) {
              shown = shared[static_cast<std::size_t>(*index)];
            }
          }
          if (row_has_value) line += " | ";
          line.append(shown);
          row_has_value = true;
        } else if (depth == 3 && in_row) {
          in_row = false;
          if (!row_has_value) break;
          if (any_line) out += '\n';
          out += line;
          any_line = true;
        } else if (depth == 2 && in_sheet_data) {
          in_sheet_data = false;
        }
        break;
      }
      case XmlScanner::Token::Text:
        if (in_value && scanner.depth() == 5) scanner.append_text(value);
        if (inline_text_depth != 0 && scanner.depth() == inline_text_depth) scanner.append_text(value);
        break;
      case XmlScanner::Token::EndOfDocument:
        return true;
      case XmlScanner::Token::Error:
        return false;
    }
  }
}

// ---------------------------------------------------------------------------
// PDF

void ignore_poppler_message(const std::string&, void*) {}

// Poppler reports every damaged object on stderr; extraction is best effort and silent.
void silence_poppler() {
  static const bool done = [] {
    poppler::set_debug_error_function(ignore_poppler_message, nullptr);
    return true;
  }();
  (void)done;
}

// ---------------------------------------------------------------------------
// Media types

struct MimeRow {
  const char* extension;
  const char* mime;
};

static const MimeRow MIME_TYPES[] = {
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".md", "text/markdown"},
    {".rtf", "application/rtf"},
};

std::string lower_extension(std::string_view name) {
  try {
    return to_lower(std::filesystem::path(std::string(name)).extension().string());
  } catch (...) {
    return "";
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string extract_text(const std::string& path) {
  std::string ext = lower_extension(path);
  if (ext == ".docx") return extract_docx_text(path);
  if (ext == ".pdf") return extract_pdf_text(path);
  if (ext == ".md" || ext == ".csv" || ext == ".txt") return extract_text_file(path);
  if (ext == ".rtf") return extract_rtf_text(path);
  if (ext == ".pptx") return extract_pptx_text(path);
  if (ext == ".xlsx") return extract_xlsx_text(path);
  return "";
}

std::string extract_docx_text(const std::string& path) {
  try {
    auto zip = ZipReader::open(path);
    if (!zip) return "";
    std::string out;
    auto scanner = member_scanner(*zip, "word/document.xml", &out);
    if (!scanner) return "";
    if (!append_paragraph_lines(*scanner, WORDPROCESSING_NS, "w", out)) return "";
    return out;
  } catch (...) {
    return "";
  }
}

std::optional<std::string> extract_pdf_text_with_tool(const std::string& path,
                                                      std::chrono::milliseconds timeout) {
  try {
    auto tool = find_on_path("pdftotext");
    if (!tool) return std::nullopt;
    return tool_text(run_process({*tool, path_argument(path), "-"}, timeout));
  } catch (...) {
    return std::nullopt;
  }
}

std::string extract_pdf_text_in_process(const std::string& path) {
  try {
    silence_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) return "";
    std::string out;
    std::string page_text;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      page_text.clear();
      try {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        page_text.assign(utf8.begin(), utf8.end());
      } catch (...) {
        continue;  // a page that fails counts as empty
      }
      normalize_newlines(page_text);
      std::string_view trimmed = trim_view(page_text);
      if (trimmed.empty()) continue;
      if (!out.empty()) out += "\n\n";
      out.append(trimmed);
    }
    return out;
  } catch (...) {
    return "";
  }
}

std::string extract_pdf_text(const std::string& path) {
  if (auto text = extract_pdf_text_with_tool(path)) return std::move(*text);
  return extract_pdf_text_in_process(path);
}

std::string extract_text_file(const std::string& path) {
  try {
    auto bytes = read_file_bytes(path);
    if (!bytes) return "";
    std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : latin1_to_utf8(*bytes);
    normalize_newlines(text);
    return text;
  } catch (...) {
    return "";
  }
}

std::string strip_rtf_control_words(std::string_view text) {
  static const Regex control(R"(\\[a-z]+\d* ?|[{}])");
  return control.replace_all(text, " ");
}

std::string extract_rtf_text(const std::string& path) {
  try {
    if (auto tool = find_on_path("textutil")) {
      auto text = tool_text(run_process({*tool, "-convert", "txt", "-stdout", path_argument(path)}));
      if (text) return std::move(*text);
    } else if (auto bytes = read_file_bytes(path)) {
      // Without the platform tool, our own reader: it decodes escapes and leaves
      // font and colour tables out, which the fallback below cannot.
      if (auto text = rtf_to_text(*bytes)) return std::move(*text);
    }
    std::string raw = extract_text_file(path);
    if (raw.empty()) return raw;
    return strip_rtf_control_words(raw);
  } catch (...) {
    return "";
  }
}

std::string extract_pptx_text(const std::string& path) {
  try {
    auto zip = ZipReader::open(path);
    if (!zip) return "";
    std::vector<std::string> slides;
    for (const auto& name : zip->names()) {
      if (starts_with(name, "ppt/slides/slide") && ends_with(name, ".xml")) slides.push_back(name);
    }
    std::stable_sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
      return numeric_less(slide_number(a), slide_number(b));
    });
    std::string out;
    for (const auto& name : slides) {
      auto scanner = member_scanner(*zip, name, &out);
      if (!scanner) return "";
      if (!append_paragraph_lines(*scanner, DRAWING_NS, "a", out)) return "";
    }
    return out;
  } catch (...) {
    return "";
  }
}

std::string extract_xlsx_text(const std::string& path) {
  try {
    auto zip = ZipReader::open(path);
    if (!zip) return "";
    auto shared = read_shared_strings(*zip);
    if (!shared) return "";
    std::vector<std::string> sheets;
    for (const auto& name : zip->names()) {
      if (starts_with(name, "xl/worksheets/sheet") && ends_with(name, ".xml")) sheets.push_back(name);
    }
    std::sort(sheets.begin(), sheets.end());
    std::string out;
    bool any_line = false;
    for (const auto& name : sheets) {
      auto scanner = member_scanner(*zip, name, &out);
      if (!scanner) return "";
      if (!append_sheet_rows(*scanner, *shared, out, any_line)) return "";
      // A blank line closes every sheet once the file has produced a line.
      if (any_line) out += '\n';
    }
    // Trimmed in place: the text is not copied again.
    std::string_view trimmed = trim_view(out);
    std::size_t lead = static_cast<std::size_t>(trimmed.data() - out.data());
    out.resize(lead + trimmed.size());
    out.erase(0, lead);
    return out;
  } catch (...) {
    return "";
  }
}

std::string guess_mime_type(std::string_view name) {
  std::string ext = lower_extension(name);
  for (const auto& row : MIME_TYPES) {
    if (ext == row.extension) return row.mime;
  }
  return "application/octet-stream";
}

Json build_source_asset(const std::string& name, const std::string& path, const std::string& mime) {
  std::string text = extract_text(path);
  std::size_t words = count_words(text);
  Json asset = Json::object();
  asset["name"] = name;
  asset["path"] = path;
  asset["mime"] = mime;
  asset["extracted_text"] = std::move(text);
  asset["word_count"] = words;
  return asset;
}

}  // namespace tq
