// Crafted files that are small on disk and hostile to extraction, built in code
// at any scale for the bounds tests and the benchmark: elements nested millions
// deep, one shared string referenced by every cell, a member of nothing but
// words, and a stand-in `pdftotext` that never finishes.
#pragma once

#include "test_extract_fixtures.hpp"

#include <string>

namespace tq::testing {

// A DOCX with the paragraph "Alku", then `levels` paragraphs each nested in the
// one before, the innermost holding the text "syvä".
inline void write_deep_docx(const std::string& path, std::size_t levels) {
  std::string body = docx_paragraph("Alku");
  body.reserve(body.size() + levels * 11 + 64);
  for (std::size_t i = 0; i < levels; ++i) body += "<w:p>";
  body += "<w:r><w:t>syvä</w:t></w:r>";
  for (std::size_t i = 0; i < levels; ++i) body += "</w:p>";
  write_docx(path, docx_document_xml(body));
}

// An XLSX whose one shared string of `string_chars` letters is referenced by
// `cells` cells, ten to a row.
inline void write_fanout_xlsx(const std::string& path, std::size_t string_chars, std::size_t cells) {
  std::string rows;
  rows.reserve(cells * 24 + cells / 10 * 16);
  for (std::size_t i = 0; i < cells; i += 10) {
    rows += "<row>";
    for (std::size_t j = i; j < i + 10 && j < cells; ++j) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  write_zip(path, {{"xl/sharedStrings.xml", xlsx_shared_strings_xml({std::string(string_chars, 'k')})},
                   {"xl/worksheets/sheet1.xml", xlsx_sheet_xml(rows)}});
}

// A DOCX whose document.xml is about `bytes` of paragraphs of Finnish words.
inline void write_words_docx(const std::string& path, std::size_t bytes) {
  const std::string paragraph = docx_paragraph(
      "Hankinnan kohteena on selvitys asiakaspalvelun kehittämisestä ja tarjoajan on kuvattava menetelmät");
  std::string body;
  body.reserve(bytes + paragraph.size());
  while (body.size() < bytes) body += paragraph;
  write_docx(path, docx_document_xml(body));
}

// A `pdftotext` in `dir` that never prints and never exits by itself.
inline void write_stalling_pdftotext(const std::string& dir) { write_script(dir + "/pdftotext", "exec sleep 600"); }

}  // namespace tq::testing
