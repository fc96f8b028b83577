// Small DOCX packages written in code for the export tests.
#pragma once

#include "export/docx_document.hpp"
#include "ingest/zip_reader.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tq::docx_fixture {

using Members = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A fresh directory under the system temporary directory, removed afterwards.
class TempDir {
 public:
  // The process id keeps parallel test processes apart and the shared atomic counter keeps
  // directories within one process apart, so the first two directories of process 4711 end in
  // 4711_0 and 4711_1.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tq_docx_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // destructor; the result is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Only joins the names and creates nothing, so the result can also stand for a missing file; an
  // empty name gives the directory itself.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Returns void because the ASSERT macros need it: a failed one leaves this function only, and the
// caller goes on.
inline void write_zip(const std::string& path, const Members& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, data] : members) {
    // The last argument 0 leaves the buffer owned by the caller, and libzip does not copy it. The
    // bytes are read in zip_close, so members must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    // On success the archive takes over the source. Without an overwrite flag a name that is
    // already in the archive is refused, so a duplicate member fails the test.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// A package that does not open, a missing member and an empty member all give an empty string.
inline std::string read_member(const std::string& path, const std::string& name) {
  auto zip = ZipReader::open(path);
  if (!zip) return "";
  return zip->read(name).value_or("");
}

// Styles: Normal (default), "heading 2" and "List Paragraph".
inline std::string default_styles() {
  // The first operand is a std::string because two C strings cannot be added. Heading2 carries 480
  // twentieths of a point, or 24 pt, of space before and after.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:styles xmlns:w=\"") + W_NS +
         "\">"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:before=\"480\" w:after=\"480\"/></w:pPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/></w:style>"
         "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
         "<w:name w:val=\"Default Paragraph Font\"/></w:style>"
         "</w:styles>";
}

struct PackageOptions {
  std::string styles = default_styles();  // empty: no styles part
  // Extra parts of the main document with their relationship (id, type suffix, target under word/).
  struct Related {
    std::string id;
    // Goes into both the content type and the relationship type, so it must be a word that is
    // valid in both.
    std::string type;  // "header", "footer"
    std::string target;
    std::string xml;
  };
  std::vector<Related> related;
};

// The members of a minimal package whose body is `body_xml`.
inline Members docx_members(const std::string& body_xml, const PackageOptions& options = {}) {
  // Each optional part needs three matching entries: a content type, a relationship and the member
  // itself. A related part with id rId7, type header and target header1.xml gets an override for
  // /word/header1.xml, a relationship rId7 and the member word/header1.xml.
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  if (!options.styles.empty()) {
    types +=
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>";
    rels +=
        "<Relationship Id=\"rIdStyles\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
  }
  for (const auto& related : options.related) {
    types += "<Override PartName=\"/word/" + related.target +
             "\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml." + related.type +
             "+xml\"/>";
    rels += "<Relationship Id=\"" + related.id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + related.type +
            "\" Target=\"" + related.target + "\"/>";
  }
  types += "</Types>";
  rels += "</Relationships>";
  Members members = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                        "<w:document xmlns:w=\"") +
                                W_NS + "\" xmlns:r=\"" + R_NS + "\"><w:body>" + body_xml + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels", rels},
  };
  if (!options.styles.empty()) members.emplace_back("word/styles.xml", options.styles);
  for (const auto& related : options.related) members.emplace_back("word/" + related.target, related.xml);
  return members;
}

// The root is given without its prefix, such as hdr or ftr. The text goes in unescaped, so it must
// already be valid XML text.
inline std::string header_xml(const std::string& root, const std::string& text) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:") + root + " xmlns:w=\"" + W_NS +
         "\" xmlns:r=\"" + R_NS + "\"><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" + root + ">";
}

// Opens a document written from `body_xml`; fails the test when it does not open.
inline std::unique_ptr<DocxDocument> open_body(const TempDir& dir, const std::string& body_xml,
                                               const PackageOptions& options = {},
                                               const std::string& name = "fixture.docx") {
  // A second package in the same directory needs its own name, or it replaces the first.
  const std::string path = dir.file(name);
  write_zip(path, docx_members(body_xml, options));
  auto [doc, error] = DocxDocument::open(path);
  // An EXPECT, since ASSERT cannot be used in a function that returns a value. The caller gets a
  // null pointer on failure and has to check it.
  EXPECT_TRUE(doc) << error;
  return std::move(doc);
}

// "<w:p><w:r><w:t>text</w:t></w:r></w:p>"
inline std::string p(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Has to be the last child of the body. The page is A4 in twentieths of a point: 11906 × 16838.
inline std::string final_sect() {
  return "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1418\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"567\" "
         "w:footer=\"567\" w:gutter=\"0\"/></w:sectPr>";
}

// Texts of the body's paragraphs in order.
inline std::vector<std::string> body_texts(DocxDocument& doc) {
  std::vector<std::string> out;
  for (const Paragraph& para : doc.paragraphs()) out.push_back(para.text());
  return out;
}

// Names of an element's element children, in order.
inline std::vector<std::string> child_names(pugi::xml_node node) {
  std::vector<std::string> out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Skips text and comment nodes; the names keep their prefix, as in w:p.
    if (child.type() == pugi::node_element) out.push_back(child.name());
  }
  return out;
}

}  // namespace tq::docx_fixture
