#include "ingest/text_extraction.hpp"

#include "ingest/rtf_text.hpp"
#include "ingest/subprocess.hpp"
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
#include <pugixml.hpp>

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

// The prefixes ("" for the default namespace) that a part binds to one of the
// namespace's URIs on its root element, where Office and every common writer
// declare them; the conventional prefix when the root binds none.
class Namespace {
 public:
  template <std::size_t N>
  Namespace(const pugi::xml_node& root, const char* const (&uris)[N], const char* conventional) {
    for (auto attr = root.first_attribute(); attr; attr = attr.next_attribute()) {
      std::string_view name = attr.name();
      std::string_view prefix;
      if (name == "xmlns") {
        prefix = "";
      } else if (name.substr(0, 6) == "xmlns:") {
        prefix = name.substr(6);
      } else {
        continue;
      }
      for (const char* uri : uris) {
        if (std::strcmp(attr.value(), uri) == 0) prefixes_.emplace_back(prefix);
      }
    }
    if (prefixes_.empty()) prefixes_.emplace_back(conventional);
  }

  // Every qualified name under which the element `local` of this namespace appears.
  std::vector<std::string> names(const char* local) const {
    std::vector<std::string> out;
    for (const auto& p : prefixes_) out.push_back(p.empty() ? std::string(local) : p + ":" + local);
    return out;
  }

 private:
  std::vector<std::string> prefixes_;
};

class ElementName {
 public:
  ElementName(const Namespace& ns, const char* local) : names_(ns.names(local)) {}
  bool matches(const pugi::xml_node& node) const {
    const char* name = node.name();
    for (const auto& n : names_) {
      if (std::strcmp(name, n.c_str()) == 0) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> names_;
};

// Parses in place (the buffer must outlive the document). Whitespace-only text
// is kept where it is an element's only content: <w:t xml:space="preserve"> </w:t>.
bool parse_xml(pugi::xml_document& doc, std::string& buffer) {
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result result =
      doc.load_buffer_inplace(buffer.data(), buffer.size(), options, pugi::encoding_auto);
  return static_cast<bool>(result) && doc.document_element();
}

void append_own_text(const pugi::xml_node& element, std::string& out) {
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    auto type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) out += child.value();
  }
}

// The next node after `node` in document order within `scope`, skipping the
// subtree of `node` when `descend` is false.
pugi::xml_node next_in_order(pugi::xml_node node, const pugi::xml_node& scope, bool descend) {
  if (descend) {
    if (auto child = node.first_child()) return child;
  }
  while (node && node != scope) {
    if (auto sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return pugi::xml_node();
}

// The text of all text elements below `paragraph`, concatenated; reports whether
// another paragraph is nested inside (a text box), which then yields its own line too.
void paragraph_text(const pugi::xml_node& paragraph, const ElementName& para, const ElementName& text,
                    std::string& out, bool& has_nested) {
  auto node = paragraph.first_child();
  while (node) {
    bool descend = true;
    if (node.type() == pugi::node_element) {
      if (text.matches(node)) {
        append_own_text(node, out);
        descend = false;
      } else if (para.matches(node)) {
        has_nested = true;
      }
    }
    node = next_in_order(node, paragraph, descend);
  }
}

// One line per paragraph element at any depth, in document order: trimmed,
// empty ones dropped.
void append_paragraph_lines(const pugi::xml_node& root, const ElementName& para, const ElementName& text,
                            std::string& out) {
  std::string buffer;
  pugi::xml_node node = root;
  while (node) {
    bool descend = true;
    if (node.type() == pugi::node_element && para.matches(node)) {
      buffer.clear();
      bool has_nested = false;
      paragraph_text(node, para, text, buffer, has_nested);
      std::string_view line = trim_view(buffer);
      if (!line.empty()) append_line(out, line);
      descend = has_nested;
    }
    node = next_in_order(node, root, descend);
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

std::optional<std::vector<std::string>> read_shared_strings(const ZipReader& zip) {
  std::vector<std::string> strings;
  const std::string member = "xl/sharedStrings.xml";
  if (!zip.contains(member)) return strings;
  auto xml = zip.read(member);
  if (!xml) return std::nullopt;
  pugi::xml_document doc;
  if (!parse_xml(doc, *xml)) return std::nullopt;
  auto root = doc.document_element();
  Namespace ns(root, SPREADSHEET_NS, "");
  ElementName si(ns, "si");
  ElementName t(ns, "t");
  for (auto item = root.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element || !si.matches(item)) continue;
    std::string text;
    auto node = item.first_child();
    while (node) {
      bool descend = true;
      if (node.type() == pugi::node_element && t.matches(node)) {
        append_own_text(node, text);
        descend = false;
      }
      node = next_in_order(node, item, descend);
    }
    strings.push_back(std::move(text));
  }
  return strings;
}

pugi::xml_node first_child_named(const pugi::xml_node& parent, const ElementName& name) {
  for (auto child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name.matches(child)) return child;
  }
  return pugi::xml_node();
}

// Appends one line per row with values; false when the sheet cannot be parsed.
bool append_sheet_rows(std::string& xml, const std::vector<std::string>& shared, std::string& out,
                       bool& any_line) {
  pugi::xml_document doc;
  if (!parse_xml(doc, xml)) return false;
  auto root = doc.document_element();
  Namespace ns(root, SPREADSHEET_NS, "");
  ElementName sheet_data_name(ns, "sheetData");
  ElementName row_name(ns, "row");
  ElementName cell_name(ns, "c");
  ElementName value_name(ns, "v");
  auto sheet_data = first_child_named(root, sheet_data_name);
  if (!sheet_data) return true;
  std::string line;
  std::string value;
  for (auto row = sheet_data.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || !row_name.matches(row)) continue;
    line.clear();
    bool has_value = false;
    for (auto cell = row.first_child(); cell; cell = cell.next_sibling()) {
      if (cell.type() != pugi::node_element || !cell_name.matches(cell)) continue;
      auto v = first_child_named(cell, value_name);
      if (!v) continue;
      value.clear();
      append_own_text(v, value);
      if (value.empty()) continue;
      std::string_view shown = value;
      if (std::strcmp(cell.attribute("t").value(), "s") == 0) {
        auto index = parse_index(value);
        if (index && *index >= 0 && static_cast<unsigned long long>(*index) < shared.size()) {
          shown = shared[static_cast<std::size_t>(*index)];
        }
      }
      if (has_value) line += " | ";
      line.append(shown);
      has_value = true;
    }
    if (!has_value) continue;
    if (any_line) out += '\n';
    out += line;
    any_line = true;
  }
  return true;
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
    auto xml = zip->read("word/document.xml");
    if (!xml) return "";
    pugi::xml_document doc;
    if (!parse_xml(doc, *xml)) return "";
    auto root = doc.document_element();
    Namespace ns(root, WORDPROCESSING_NS, "w");
    std::string out;
    append_paragraph_lines(root, ElementName(ns, "p"), ElementName(ns, "t"), out);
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
      auto xml = zip->read(name);
      if (!xml) return "";
      pugi::xml_document doc;
      if (!parse_xml(doc, *xml)) return "";
      auto root = doc.document_element();
      Namespace ns(root, DRAWING_NS, "a");
      append_paragraph_lines(root, ElementName(ns, "p"), ElementName(ns, "t"), out);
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
      auto xml = zip->read(name);
      if (!xml) return "";
      if (!append_sheet_rows(*xml, *shared, out, any_line)) return "";
      // A blank line closes every sheet once the file has produced a line.
      if (any_line) out += '\n';
    }
    std::string_view trimmed = trim_view(out);
    if (trimmed.size() == out.size()) return out;
    return std::string(trimmed);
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
