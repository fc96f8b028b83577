// Fixture files built in code for the extraction tests and benchmark: temporary
// directories, zip archives from (name, content) pairs, Office parts, a small PDF.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tq::testing {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-extract-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell script made executable, standing in for an external tool.
inline void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// Replaces PATH for one scope, so a test decides which tools are "on the search path".
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes the entries in this order (the archive order readers see). Stored
// entries keep their bytes verbatim in the file, which lets a test patch headers.
inline void write_zip(const std::string& path, const ZipEntries& entries, bool store = false) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed for " + path);
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed for " + path);
  }
}

// Rewrites the uncompressed size that the local and central headers of `member`
// declare, leaving the data alone: a stand-in for a crafted archive.
inline void patch_declared_size(const std::string& path, const std::string& member, std::uint32_t size) {
  std::string bytes = read_file(path);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, member.size(), member) == 0 &&
        u16(at + 26) == member.size()) {
      put32(at + 22);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, member.size(), member) == 0 &&
               u16(at + 28) == member.size()) {
      put32(at + 24);
      ++patched;
    }
  }
  if (patched != 2) throw std::runtime_error("member headers not found: " + member);
  write_file(path, bytes);
}

inline const char* const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline const char* const A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline const char* const P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline const char* const S_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// word/document.xml around a body written with the "w" prefix.
inline std::string docx_document_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") + "<w:document xmlns:w=\"" +
         W_NS + "\" xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>" + body + "<w:sectPr/></w:body></w:document>";
}

inline std::string docx_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline void write_docx(const std::string& path, const std::string& document_xml) {
  write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml}});
}

// A slide whose text boxes hold the given paragraphs.
inline std::string pptx_slide_xml(const std::vector<std::string>& paragraphs) {
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<p:sld xmlns:a=\"" + A_NS +
                    "\" xmlns:p=\"" + P_NS + "\"><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>";
  for (const auto& text : paragraphs) xml += "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
  xml += "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  return xml;
}

inline std::string xlsx_sheet_xml(const std::string& rows) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<worksheet xmlns=\"" + S_NS + "\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

inline std::string xlsx_shared_strings_xml(const std::vector<std::string>& items) {
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<sst xmlns=\"" + S_NS + "\">";
  for (const auto& item : items) xml += "<si><t>" + item + "</t></si>";
  xml += "</sst>";
  return xml;
}

// A valid PDF with one page per entry, each showing its text (a PDF string body,
// WinAnsi-encoded) in Helvetica; an empty entry gives a page without text.
// The cross-reference offsets are computed, so every reader opens it without repair.
inline std::string minimal_pdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects;
  const std::size_t n = pages.size();
  // 1: catalog, 2: pages, 3: font, then per page: page object, content stream.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    std::string content = pages[i].empty() ? std::string() : "BT /F1 24 Tf 72 720 Td (" + pages[i] + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace tq::testing
