// Extraction within its bounds: crafted files that unpack into far more than
// they are (nesting millions deep, one shared string behind every cell, a member
// of nothing but words, a PDF tool that stalls) give their text so far within
// the text budget, the deadline and a bounded amount of memory, and say why;
// ordinary files are not touched by the bounds.
#include "ingest/text_extraction.hpp"
#include "ingest/xml_scan.hpp"
#include "test_extract_fixtures.hpp"
#include "test_hostile_files.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tq {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The inner test is
// nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A line of /proc/self/status in kB ("VmRSS", "VmHWM", "VmSize").
long long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon makes the whole key match, not just the start of a longer one.
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    // atoll skips the blanks after the colon and stops at the unit. A key that isn't found gives
    // -1.
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return -1;
}

// What one extraction gave. The child fills these in, and the parent builds them anew from the
// report.
struct FileOutcome {
  std::string text;
  ExtractionCut cut = ExtractionCut::None;
};

// The defaults describe a child that failed. `files` can be shorter than the list of paths if the
// report breaks off, so check `finished` and the size before indexing.
struct ChildOutcome {
  bool finished = false;  // the child reported back
  std::vector<FileOutcome> files;
  long long growth_kb = -1;  // peak resident memory above what the child started with
};

// Extracts every path at once, one thread each, in a child process whose
// address space is limited to 1 GiB more than it starts with (not under
// AddressSanitizer, whose shadow memory is address space), and reports the text,
// the cut and how far resident memory grew at its peak.
ChildOutcome extract_in_child(const std::vector<std::string>& paths, std::size_t chars,
                              std::chrono::milliseconds time = 20s) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // A process of its own keeps the address space limit and the peak measurement away from the test
  // runner, and a crash while extracting becomes an unfinished outcome instead of ending the run.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The child inherits the runner's memory, so only growth above this starting point says
    // anything about the extraction.
    const long long start_kb = status_kb("VmRSS");
    {
      // Writing 5 resets the peak that VmHWM reports to the current resident size. The block
      // closes the stream, so the write has reached the kernel before any work starts.
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";  // the peak starts again from here
    }
    if (!SANITIZED) {
      // VmSize is in kB, so 1024 * 1024 kB is the 1 GiB of headroom and the last factor turns kB
      // into bytes. A child starting at 200,000 kB gets (200,000 + 1,048,576) * 1024 =
      // 1,278,541,824 bytes.
      const rlim_t limit = static_cast<rlim_t>(status_kb("VmSize") + 1024 * 1024) * 1024;
      struct rlimit rl {
        limit, limit
      };
      ::setrlimit(RLIMIT_AS, &rl);
    }
    // Sized in full before the threads start: each thread writes only its own slot, so no lock is
    // needed and no slot moves.
    std::vector<FileOutcome> outcomes(paths.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The index is captured by value, since the loop variable goes on changing while the thread
      // runs.
      threads.emplace_back([&, i] {
        // Each file has its own budget, and its time runs from the start of its own thread.
        TextBudget budget(chars, std::chrono::steady_clock::now() + time);
        outcomes[i].text = extract_text(paths[i], budget);
        outcomes[i].cut = budget.cut();
      });
    }
    // The outcomes and the peak may only be read once every thread has ended.
    for (auto& t : threads) t.join();
    std::ostringstream report;
    // The report is the growth on a line, then for each file its cut and byte count on a line,
    // followed by that many raw bytes. The count lets the text hold line breaks without upsetting
    // the reader.
    report << status_kb("VmHWM") - start_kb << '\n';
    for (const auto& o : outcomes) report << static_cast<int>(o.cut) << ' ' << o.text.size() << '\n' << o.text;
    const std::string bytes = report.str();
    std::size_t written = 0;
    while (written < bytes.size()) {
      // A pipe may take only part of the bytes, and a full one blocks until the parent reads, so
      // writing goes on from where the last call stopped.
      const ssize_t n = ::write(pipe_fds[1], bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Reading ends when no write end is left open, which is why the parent closes its own copy
    // first. It must also come before waitpid: a child with a report larger than the pipe holds
    // would wait for a reader and never exit.
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildOutcome outcome;
  std::istringstream in(bytes);
  // A child that died before reporting leaves nothing to parse, and the outcome stays unfinished.
  if (!(in >> outcome.growth_kb)) return outcome;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    int cut = 0;
    std::size_t size = 0;
    if (!(in >> cut >> size)) return outcome;
    // Formatted reading stops in front of the line break after the size; it has to be taken out or
    // the text would start one byte early.
    in.get();
    FileOutcome file;
    file.cut = static_cast<ExtractionCut>(cut);
    file.text.resize(size);
    in.read(file.text.data(), static_cast<std::streamsize>(size));
    outcome.files.push_back(std::move(file));
  }
  // Set only after every file was parsed, and only if the child exited normally with 0.
  outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

// Without the bounds each of these takes hundreds of megabytes; with them, a few.
constexpr long long MEMORY_BOUND_KB = 48 * 1024;

// ---------------------------------------------------------------------------
// The XML reader's depth bound

TEST(XmlDepthBound, ElementsNestDeepAsTheBoundAndNoDeeper) {
  // nested(2) gives <e><e>x</e></e>: the depth equals the number of levels, and the document is
  // well formed.
  auto nested = [](std::size_t levels) {
    std::string xml;
    for (std::size_t i = 0; i < levels; ++i) xml += "<e>";
    xml += "x";
    for (std::size_t i = 0; i < levels; ++i) xml += "</e>";
    return xml;
  };
  // Reads to the end or to the first error and returns that last token. `deepest` only ever grows,
  // so the caller sets it back to 0 between scanners.
  auto last = [](XmlScanner& scanner, std::size_t& deepest) {
    for (;;) {
      auto token = scanner.next();
      if (token == XmlScanner::Token::StartElement) deepest = std::max(deepest, scanner.depth());
      if (token == XmlScanner::Token::EndOfDocument || token == XmlScanner::Token::Error) return token;
    }
  };
  std::size_t deepest = 0;
  XmlScanner at_bound(nested(XmlScanner::MAX_DEPTH));
  EXPECT_EQ(last(at_bound, deepest), XmlScanner::Token::EndOfDocument);
  EXPECT_EQ(deepest, XmlScanner::MAX_DEPTH);

  deepest = 0;
  // One level more than allowed. The elements up to the bound are still reported, and the next
  // start tag is the one that fails.
  XmlScanner past(nested(XmlScanner::MAX_DEPTH + 1));
  EXPECT_EQ(last(past, deepest), XmlScanner::Token::Error);
  EXPECT_EQ(past.failure(), XmlScanner::Failure::TooDeep);
  EXPECT_EQ(deepest, XmlScanner::MAX_DEPTH) << "the element past the bound is never reported";

  // Shallow but wrongly closed, so that the two kinds of failure can be told apart.
  XmlScanner malformed(std::string("<a><b></a>"));
  deepest = 0;
  EXPECT_EQ(last(malformed, deepest), XmlScanner::Token::Error);
  EXPECT_EQ(malformed.failure(), XmlScanner::Failure::Malformed);
}

// ---------------------------------------------------------------------------
// Crafted files

TEST(HostileFiles, DeepNestingGivesTheTextBeforeItWithinBoundedMemory) {
  TempDir dir;
  const std::string docx = dir.file("syva.docx");
  testing::write_deep_docx(docx, 4'000'000);
  // A sheet whose rows are followed by elements nested as deep.
  std::string deep_rows = "<row><c t=\"inlineStr\"><v>1</v></c><c><v>2</v></c></row><row>";
  for (int i = 0; i < 100'000; ++i) deep_rows += "<x>";
  const std::string xlsx = dir.file("syva.xlsx");
  testing::write_zip(xlsx, {{"xl/worksheets/sheet1.xml", testing::xlsx_sheet_xml(deep_rows)}});

  // Two million characters is far more than either file yields, which leaves the depth as the
  // reason for the cut.
  ChildOutcome outcome = extract_in_child({docx, xlsx}, 2'000'000);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.files.size(), 2u);
  EXPECT_EQ(outcome.files[0].text, "Alku");
  EXPECT_EQ(outcome.files[0].cut, ExtractionCut::TooDeep);
  EXPECT_EQ(outcome.files[1].text, "1 | 2");
  EXPECT_EQ(outcome.files[1].cut, ExtractionCut::TooDeep);
  EXPECT_LT(outcome.growth_kb, MEMORY_BOUND_KB);
}

TEST(HostileFiles, RtfGroupsNestedMillionsDeepCostNoMemoryAndKeepTheirText) {
  // Without the group bound the reader keeps a state per open brace: hundreds of megabytes here.
  constexpr std::size_t levels = 8'000'000;
  // The braces balance: the outer group, one inner group and eight million more around one word.
  // The word after them is only read correctly if the closing braces are counted back to the outer
  // group.
  std::string rtf = "{\\rtf1 Alku {";
  rtf.append(levels, '{');
  rtf += "syv\\'e4";
  rtf.append(levels, '}');
  rtf += "} loppu}";
  TempDir dir;
  const std::string path = dir.file("syva.rtf");
  testing::write_file(path, rtf);
  // Gives back some 16 MB before the fork, so that the child doesn't start with a copy of the
  // input in its memory.
  rtf.clear();
  rtf.shrink_to_fit();

  ChildOutcome outcome = extract_in_child({path}, 2'000'000);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.files.size(), 1u);
  // The escape \'e4 comes out as ä, and the text on both sides of the deep groups is kept.
  EXPECT_EQ(outcome.files[0].text, "Alku syv\u00E4 loppu");
  EXPECT_LT(outcome.growth_kb, MEMORY_BOUND_KB);
}

TEST(HostileFiles, MoreTextThanTheBudgetStopsAtTheBudget) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string path;
    std::string starts_with;
  };
  // The paths are fixed here, and the files are written to them just below.
  const std::vector<Case> cases = {
      // 200 million characters if every reference were written out.
      {"one shared string behind every cell", dir.file("viuhka.xlsx"),
       std::string(10'000, 'k') + " | " + std::string(10'000, 'k')},
      {"a member of nothing but words", dir.file("sanat.docx"), "Hankinnan kohteena on selvitys"},
  };
  testing::write_fanout_xlsx(cases[0].path, 10'000, 20'000);
  testing::write_words_docx(cases[1].path, 64 * 1024 * 1024);
  for (const auto& c : cases) {
    ChildOutcome outcome = extract_in_child({c.path}, 100'000);
    ASSERT_TRUE(outcome.finished) << c.label;
    ASSERT_EQ(outcome.files.size(), 1u) << c.label;
    const FileOutcome& file = outcome.files[0];
    EXPECT_EQ(file.cut, ExtractionCut::TextBudget) << c.label;
    EXPECT_LE(code_point_count(file.text), 100'000u) << c.label;
    // The upper bound is strict. The lower one allows 1 % of slack and shows that the text was cut
    // near the budget, not dropped early.
    EXPECT_GE(code_point_count(file.text), 99'000u) << c.label;
    EXPECT_EQ(file.text.rfind(c.starts_with, 0), 0u) << c.label;
    EXPECT_LT(outcome.growth_kb, MEMORY_BOUND_KB) << c.label;
  }
}

TEST(HostileFiles, AStallingPdfToolTakesTheDeadlineAndLeavesTheInProcessReaderNone) {
  TempDir dir;
  const std::string pdf = dir.file("jumi.pdf");
  write_file(pdf, testing::minimal_pdf({"Hei maailma"}));
  testing::write_stalling_pdftotext(dir.path().string());
  testing::ScopedPath path(dir.path().string() + ":/bin:/usr/bin");
  const auto start = std::chrono::steady_clock::now();
  // The PDF does hold readable text, so an empty result shows that the fallback reader wasn't run
  // once the tool had used up the 700 ms.
  ChildOutcome outcome = extract_in_child({pdf}, 100'000, 700ms);
  ASSERT_TRUE(outcome.finished);
  // Generous against the 700 ms limit, so a slow machine passes while waiting for the tool would
  // not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the tool is not waited for";
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].text, "");
  EXPECT_EQ(outcome.files[0].cut, ExtractionCut::Deadline);
}

TEST(HostileFiles, APdfToolThatPrintsWithoutEndIsStoppedAtTheBudget) {
  TempDir dir;
  const std::string pdf = dir.file("tulva.pdf");
  write_file(pdf, testing::minimal_pdf({"Hei maailma"}));
  // exec replaces the shell with yes, so the endless writer is the very process that was started
  // as the tool.
  testing::write_script(dir.file("pdftotext"), "exec yes 'sanaa ä'");
  testing::ScopedPath path(dir.path().string() + ":/bin:/usr/bin");
  // Each line is 8 characters but 9 bytes, as ä takes two. 1,001 = 125 * 8 + 1, so the cut falls
  // inside a line, and a budget counted in bytes would give fewer characters.
  ChildOutcome outcome = extract_in_child({pdf}, 1'001, 20s);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].cut, ExtractionCut::TextBudget);
  EXPECT_EQ(code_point_count(outcome.files[0].text), 1'001u);
  EXPECT_EQ(outcome.files[0].text.rfind("sanaa ä\nsanaa ä\n", 0), 0u);
}

TEST(HostileFiles, AllAtOnceStayBounded) {
  TempDir dir;
  const std::string deep = dir.file("syva.docx");
  const std::string fanout = dir.file("viuhka.xlsx");
  const std::string words = dir.file("sanat.docx");
  testing::write_deep_docx(deep, 2'000'000);
  testing::write_fanout_xlsx(fanout, 10'000, 20'000);
  testing::write_words_docx(words, 32 * 1024 * 1024);
  // Two of each file on six threads, each with its own budget. Results keep the order of the
  // paths: 0 and 3 are the deep ones, the other four run out of budget.
  ChildOutcome outcome = extract_in_child({deep, fanout, words, deep, fanout, words}, 100'000);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(outcome.files.size(), 6u);
  for (std::size_t i : {0u, 3u}) {
    EXPECT_EQ(outcome.files[i].text, "Alku");
    EXPECT_EQ(outcome.files[i].cut, ExtractionCut::TooDeep);
  }
  for (std::size_t i : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(outcome.files[i].cut, ExtractionCut::TextBudget) << i;
    EXPECT_LE(code_point_count(outcome.files[i].text), 100'000u) << i;
  }
  // Six files together get only twice the allowance of a single one, so a leak of even a modest
  // size per file would show.
  EXPECT_LT(outcome.growth_kb, 2 * MEMORY_BOUND_KB);
}

// ---------------------------------------------------------------------------
// The budget on ordinary files

TEST(TextBudget, CutsEveryFormatAtTheBudgetAsAPrefixOfItsWholeText) {
  TempDir dir;
  const std::string docx = dir.file("a.docx");
  // The empty paragraph in the middle brings in a line without text, which a budget may also run
  // out on.
  testing::write_docx(docx, testing::docx_document_xml(testing::docx_paragraph("Yksi kaksi") + "<w:p/>" +
                                                       testing::docx_paragraph("Kolme neljä viisi")));
  const std::string pptx = dir.file("a.pptx");
  testing::write_zip(pptx, {{"ppt/slides/slide1.xml", testing::pptx_slide_xml({"Ensimmäinen", "Toinen"})},
                            {"ppt/slides/slide2.xml", testing::pptx_slide_xml({"Kolmas"})}});
  const std::string xlsx = dir.file("a.xlsx");
  // Shared strings, a plain number, an inline string and a second sheet, so that cuts fall in each
  // kind of cell and between sheets.
  testing::write_zip(xlsx, {{"xl/sharedStrings.xml", testing::xlsx_shared_strings_xml({"Hinta", "Määrä"})},
                            {"xl/worksheets/sheet1.xml",
                             testing::xlsx_sheet_xml("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>"
                                                     "<row><c><v>12</v></c><c t=\"s\"><v>0</v></c>"
                                                     "<c t=\"inlineStr\"><is><t>Teksti</t></is></c></row>")},
                            {"xl/worksheets/sheet2.xml", testing::xlsx_sheet_xml("<row><c><v>3</v></c></row>")}});
  const std::string txt = dir.file("a.txt");
  write_file(txt, "Rivi yksi\r\nRivi kaksi äö\n");
  for (const std::string& path : {docx, pptx, xlsx, txt}) {
    // Extraction without a budget is the yardstick for every cut below.
    const std::string whole = extract_text(path);
    const std::size_t length = code_point_count(whole);
    ASSERT_GT(length, 10u) << path;
    // Tries each budget from nothing to one more than needed, so a cut falls at every character
    // and separator once.
    for (std::size_t chars = 0; chars <= length + 1; ++chars) {
      TextBudget budget(chars, std::chrono::steady_clock::now() + 20s);
      const std::string text = extract_text(path, budget);
      SCOPED_TRACE(path + " within " + std::to_string(chars));
      EXPECT_EQ(whole.rfind(text, 0), 0u) << text;
      EXPECT_LE(code_point_count(text), chars);
      // A cut may end up to four characters short of the budget, but no more.
      EXPECT_GE(code_point_count(text) + 4, std::min(chars, length)) << "stops at the budget, not before";
      // A budget of exactly the text's length is enough and must not be reported as a cut.
      EXPECT_EQ(budget.cut(), chars < length ? ExtractionCut::TextBudget : ExtractionCut::None);
      if (chars >= length) {
        EXPECT_EQ(text, whole);
      }
    }
  }
}

TEST(TextBudget, NestedParagraphsAreChargedForEveryLineThatHoldsTheirText) {
  TempDir dir;
  const std::string docx = dir.file("laatikko.docx");
  // The text box sits inside a paragraph, so its word belongs to the outer line and then gets a
  // line of its own.
  testing::write_docx(
      docx, testing::docx_document_xml("<w:p><w:r><w:t>Ennen </w:t></w:r><w:r><w:pict><v:textbox><w:txbxContent>" +
                                       testing::docx_paragraph("Laatikko") +
                                       "</w:txbxContent></v:textbox></w:pict></w:r></w:p>"));
  const std::string whole = "Ennen Laatikko\nLaatikko";
  ASSERT_EQ(extract_text(docx), whole);
  // Counts 14 + 1 + 8 = 23 with the word charged twice. The text is ASCII, so its size in bytes is
  // also its number of characters.
  TextBudget enough(whole.size(), std::chrono::steady_clock::now() + 20s);
  EXPECT_EQ(extract_text(docx, enough), whole);
  EXPECT_EQ(enough.cut(), ExtractionCut::None);
  // With 22 the second copy no longer fits, which would go unnoticed if the word were charged
  // once.
  TextBudget short_by_one(whole.size() - 1, std::chrono::steady_clock::now() + 20s);
  const std::string cut = extract_text(docx, short_by_one);
  EXPECT_EQ(short_by_one.cut(), ExtractionCut::TextBudget);
  EXPECT_LT(code_point_count(cut), whole.size());
  EXPECT_EQ(cut.rfind("Ennen Laat", 0), 0u) << cut;
}

// ---------------------------------------------------------------------------
// One request's uploads

TEST(UploadExtraction, WarnsInFinnishOfEveryFileItsBoundsCut) {
  TempDir dir;
  // Repeats a five-letter pattern and trims it to the exact length; being ASCII, bytes and
  // characters agree.
  auto text_file = [&](const std::string& name, std::size_t chars) {
    std::string text;
    while (text.size() < chars) text += "sana ";
    text.resize(chars);
    write_file(dir.file(name), text);
    return dir.file(name);
  };
  const std::string pdf = dir.file("jumi.pdf");
  write_file(pdf, testing::minimal_pdf({"Hei maailma"}));
  testing::write_stalling_pdftotext(dir.path().string());
  const std::string deep = dir.file("syva.docx");
  // A small file, but 1,000 levels are well past the bound of 256.
  testing::write_deep_docx(deep, 1000);
  testing::ScopedPath path(dir.path().string() + ":/bin:/usr/bin");

  ExtractionLimits limits;
  limits.file_chars = 100;
  // Shared by all files of the request, on top of the limit per file: whichever is smaller at that
  // moment decides.
  limits.request_chars = 250;
  limits.file_time = 500ms;
  // One object stands for one request. It carries the remaining characters and the warnings from
  // file to file, so the order of the calls matters.
  UploadExtraction extraction(limits);
  struct Case {
    std::string name;
    std::string path;
    std::size_t chars;  // of the extracted text
  };
  // The request's 250 are used up as 100 + 0 + 4 + 90 = 194, which leaves 56 for viides.txt
  // although the file limit would allow its 90, and nothing for kuudes.txt.
  const std::vector<Case> cases = {
      {"iso.txt", text_file("iso.txt", 300), 100},      // cut by the file's budget
      {"jumi.pdf", pdf, 0},                             // the tool stalls past the deadline
      {"syva.docx", deep, 4},                           // nesting past the depth bound
      {"pieni.txt", text_file("pieni.txt", 90), 90},    // whole
      {"viides.txt", text_file("viides.txt", 90), 56},  // what the request has left
      {"kuudes.txt", text_file("kuudes.txt", 90), 0},   // nothing left
  };
  for (const auto& c : cases) {
    Json asset = extraction.source_asset(c.name, c.path, guess_mime_type(c.name));
    EXPECT_EQ(code_point_count(asset["extracted_text"].get<std::string>()), c.chars) << c.name;
    EXPECT_EQ(asset["name"], c.name);
  }
  // Warnings follow the order of the files, and pieni.txt has none because it was read whole. The
  // 500 ms limit is worded as 1 second. A cut by the request's limit names 250, one by the file's
  // limit 100.
  EXPECT_EQ(
      extraction.warnings(),
      (std::vector<std::string>{
          "Tiedostosta iso.txt luettiin vain ensimmäiset 100 merkkiä tekstiä; loppu jätettiin pois.",
          "Tiedoston jumi.pdf lukeminen keskeytettiin 1 sekunnin aikarajan vuoksi; siitä saatiin vain tyhjä teksti.",
          "Tiedoston syva.docx rakenne on liian syvä (yli 256 sisäkkäistä tasoa); syvemmällä oleva sisältö "
          "jätettiin lukematta.",
          "Aineistosta luettiin yhteensä enintään 250 merkkiä tekstiä; tiedostosta viides.txt luettiin vain alku.",
          "Aineistosta luettiin yhteensä enintään 250 merkkiä tekstiä; tiedostoa kuudes.txt ei enää luettu.",
      }));
}

TEST(UploadExtraction, ExtractionsBeyondTheConcurrencyBoundWait) {
  TempDir dir;
  const std::string log = dir.file("loki");
  // The tool logs when it starts and when it ends, with a pause between, so the order of the lines
  // tells whether two runs overlapped.
  testing::write_script(dir.file("pdftotext"),
                        "echo alku >> '" + log + "'; sleep 0.3; echo loppu >> '" + log + "'; printf 'teksti'");
  const std::string pdf = dir.file("a.pdf");
  write_file(pdf, testing::minimal_pdf({"x"}));
  testing::ScopedPath path(dir.path().string() + ":/bin:/usr/bin");
  auto run_two = [&](std::size_t concurrency) {
    // The script appends, so a log left from the previous run would be mixed into this one.
    std::remove(log.c_str());
    ExtractionLimits limits;
    limits.concurrency = concurrency;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        // Each thread has its own object, as separate requests would; the bound must therefore
        // hold across objects.
        UploadExtraction extraction(limits);
        EXPECT_EQ(extraction.source_asset("a.pdf", pdf, "application/pdf")["extracted_text"], "teksti");
      });
    }
    for (auto& t : threads) t.join();
    return testing::read_file(log);
  };
  // With room for one, the second tool starts only after the first has ended.
  EXPECT_EQ(run_two(1), "alku\nloppu\nalku\nloppu\n");
  EXPECT_EQ(run_two(2), "alku\nalku\nloppu\nloppu\n") << "with room for both they overlap";
}

}  // namespace
}  // namespace tq
