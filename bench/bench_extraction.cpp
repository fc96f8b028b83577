// Extraction throughput of the Office formats, in bytes of extracted text per
// second, for documents of about 1, 4 and 16 MB of text: the rate should hold as
// the size grows.
#include "ingest/text_extraction.hpp"

#include "../tests/ingest/test_extract_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using tq::testing::TempDir;

constexpr std::size_t MB = 1024 * 1024;

// Finnish tender prose; runs are cut from it so the text is not one repeated token.
const std::string PROSE =
    "Hankinnan kohteena on selvitys kuntien asiakaspalvelun kehittämisestä, ja tarjoajan on "
    "kuvattava menetelmät, aikataulu sekä resurssit. Työ toteutetaan yhteistyössä tilaajan "
    "kanssa, ja väliraportti toimitetaan kolmen kuukauden kuluttua sopimuksen allekirjoittamisesta. ";

// Cuts up to `length` bytes from a start that moves 37 bytes with each i (i = 2 starts at byte
// 74). Starting in the first half leaves room for the longest piece asked for here, 120 bytes.
std::string prose_piece(std::size_t i, std::size_t length) {
  std::size_t start = (i * 37) % (PROSE.size() / 2);
  // The cut counts bytes, so the trimming below may shorten the piece. It drops a trailing
  // multi-byte letter even when that letter is whole, which is why callers add up piece.size() and
  // not the length they asked for.
  std::string piece = PROSE.substr(start, length);
  // Never cut inside a UTF-8 sequence.
  while (!piece.empty() && (static_cast<unsigned char>(piece.back()) & 0xC0) == 0x80) piece.pop_back();
  while (!piece.empty() && (static_cast<unsigned char>(piece.back()) & 0xC0) == 0xC0) piece.pop_back();
  while (!piece.empty() && (static_cast<unsigned char>(piece.front()) & 0xC0) == 0x80) piece.erase(0, 1);
  return piece;
}

// Word's own markup around every paragraph and run: properties and revision ids.
std::string make_docx_xml(std::size_t text_bytes) {
  std::string body;
  // Counts the visible prose and not the markup, so the target is a size of extracted text. It is
  // tested once a paragraph, and the result may overshoot by part of one.
  std::size_t text = 0;
  for (std::size_t i = 0; text < text_bytes; ++i) {
    body +=
        "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Leipteksti\"/>"
        "<w:spacing w:after=\"120\"/></w:pPr>";
    for (std::size_t r = 0; r < 3; ++r) {
      // The three runs ask for 60, 77 and 94 bytes, and i * 3 + r gives each run of the document
      // its own index, so neighbouring runs start at different places in the prose.
      std::string piece = prose_piece(i * 3 + r, 60 + (r * 17) % 40);
      body +=
          "<w:r w:rsidRPr=\"00D4E5F6\"><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:lang w:val=\"fi-FI\"/></w:rPr>"
          "<w:t xml:space=\"preserve\">" +
          piece + "</w:t></w:r>";
      text += piece.size();
    }
    body += "</w:p>";
    // Follows the 50th, 100th and later such paragraphs; the words in the table are not added to
    // `text`.
    if (i % 50 == 49) {  // a table now and then
      body +=
          "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Vaatimus</w:t></w:r></w:p></w:tc>"
          "<w:tc><w:p><w:r><w:t>Täyttyy</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
  }
  return tq::testing::docx_document_xml(body);
}

tq::testing::ZipEntries make_pptx(std::size_t text_bytes) {
  tq::testing::ZipEntries entries;
  std::size_t text = 0;
  for (std::size_t slide = 1; text < text_bytes; ++slide) {
    std::vector<std::string> paragraphs;
    // A full slide holds 40 paragraphs of at most 120 bytes, so 1 MB takes about 220 slides. The
    // size test inside the loop lets the last slide stay short.
    for (std::size_t p = 0; p < 40 && text < text_bytes; ++p) {
      paragraphs.push_back(prose_piece(slide * 40 + p, 120));
      text += paragraphs.back().size();
    }
    entries.emplace_back("ppt/slides/slide" + std::to_string(slide) + ".xml", tq::testing::pptx_slide_xml(paragraphs));
  }
  return entries;
}

tq::testing::ZipEntries make_xlsx(std::size_t text_bytes) {
  std::vector<std::string> shared;
  // A pool of 2,000 strings asked for at 30 to 79 bytes. The text cells hold just an index into
  // it, so the text cannot be had from the sheet XML alone.
  for (std::size_t i = 0; i < 2000; ++i) shared.push_back(prose_piece(i, 30 + i % 50));
  tq::testing::ZipEntries entries;
  std::size_t text = 0;
  std::size_t sheet = 1;
  while (text < text_bytes) {
    std::string rows;
    // A sheet ends at 20,000 rows, roughly 4.6 MB of counted text, so the 16 MB case spreads over
    // several sheets while the smaller ones fit in one.
    for (std::size_t r = 1; r <= 20000 && text < text_bytes; ++r) {
      rows += "<row r=\"" + std::to_string(r) + "\">";
      for (std::size_t c = 0; c < 4; ++c) {
        // Spreads the references over the pool: row 300, column 2 gives (2100 + 26) % 2000 = 126.
        std::size_t s = (r * 7 + c * 13) % shared.size();
        rows += "<c r=\"A" + std::to_string(r) + "\" t=\"s\" s=\"1\"><v>" + std::to_string(s) + "</v></c>";
        text += shared[s].size() + 3;
      }
      // A plain number beside the shared strings, 125.5 in row 1; its digits are not counted in
      // `text`.
      rows += "<c r=\"E" + std::to_string(r) + "\"><v>" + std::to_string(r * 125) + ".5</v></c></row>";
    }
    entries.emplace_back("xl/worksheets/sheet" + std::to_string(sheet++) + ".xml", tq::testing::xlsx_sheet_xml(rows));
  }
  entries.emplace_back("xl/sharedStrings.xml", tq::testing::xlsx_shared_strings_xml(shared));
  return entries;
}

// Builds a file the first time it is asked for and hands back its path from then on, keyed by kind
// and size: "docx" and 4 give docx4.docx. Map nodes do not move, so a returned reference stays
// valid as more files are added.
struct Fixtures {
  TempDir dir;
  std::map<std::string, std::string> paths;

  const std::string& get(const std::string& kind, std::size_t megabytes) {
    std::string key = kind + std::to_string(megabytes);
    auto it = paths.find(key);
    if (it != paths.end()) return it->second;
    std::size_t bytes = megabytes * MB;
    std::string path = dir.file(key + "." + kind);
    if (kind == "docx") tq::testing::write_docx(path, make_docx_xml(bytes));
    if (kind == "pptx") tq::testing::write_zip(path, make_pptx(bytes));
    if (kind == "xlsx") tq::testing::write_zip(path, make_xlsx(bytes));
    return paths.emplace(key, path).first->second;
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// The whole text, past the default budget of a file: the rate of the readers themselves.
void run(benchmark::State& state, const char* kind) {
  // Fetched before the timed loop, which keeps the building of the file out of the result.
  const std::string& path = fixtures().get(kind, static_cast<std::size_t>(state.range(0)));
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    // A new budget for each iteration, so no extraction starts with one partly used or a deadline
    // already running. The shift needs std::size_t{1}, since 2^40 does not fit in an int.
    tq::TextBudget budget(std::size_t{1} << 40, std::chrono::steady_clock::now() + std::chrono::hours(1));
    std::string text = tq::extract_text(path, budget);
    text_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  if (text_bytes == 0) state.SkipWithError("extraction produced no text");
  // The rate is per byte of extracted text and not per byte of the file, which makes the three
  // formats comparable although their markup differs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text_bytes));
  state.counters["text_MB"] = static_cast<double>(text_bytes) / MB;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / MB;
}

void BM_ExtractDocx(benchmark::State& state) { run(state, "docx"); }
void BM_ExtractPptx(benchmark::State& state) { run(state, "pptx"); }
void BM_ExtractXlsx(benchmark::State& state) { run(state, "xlsx"); }

BENCHMARK(BM_ExtractDocx)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPptx)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractXlsx)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
