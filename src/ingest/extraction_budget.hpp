// Bounds of text extraction: how much text one file and one request may give, how
// long one file's extraction may take, and how many extractions run at once. A
// small crafted file can unpack into gigabytes of text or stall a reader; these
// bounds hold whatever the file does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tq {

struct ExtractionLimits {
  std::size_t file_chars = 2'000'000;           // characters of text one file may give
  std::size_t request_chars = 8'000'000;        // characters all files of one request may give
  std::chrono::milliseconds file_time{10'000};  // one file's extraction, whichever reader runs
  std::size_t concurrency = 0;                  // extractions at once in the process; 0: one per core
};

// Why a file's text is not whole.
enum class ExtractionCut { None, TextBudget, Deadline, TooDeep };

// One file's extraction: the characters it may still give and its deadline.
// Readers charge text as they produce it, before keeping it, so they stop at the
// budget instead of producing everything first.
class TextBudget {
 public:
  using Clock = std::chrono::steady_clock;

  TextBudget(std::size_t max_chars, Clock::time_point deadline);
  // A file's budget under the limits, its deadline counted from now.
  static TextBudget for_file(const ExtractionLimits& limits);

  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_; }
  std::size_t remaining() const { return limit_ - used_; }
  // The file has been cut: readers stop. A spent budget alone does not stop
  // them; the next text they find cuts the file.
  bool stopped() const { return cut_ != ExtractionCut::None; }

  // Characters are code points. Appends `text` to `out` as far as the budget
  // goes, never inside a character.
  // False when something was left out; the file then counts as cut.
  bool append(std::string& out, std::string_view text);
  // Charges `chars` characters kept elsewhere (the same text in several open
  // paragraphs). False, charging what is left, when they do not fit.
  bool charge(std::size_t chars);

  // Whether the deadline has passed; a passed deadline is noted as the cut.
  bool expired();
  std::chrono::milliseconds time_left() const;

  // The first reason the file's text was cut is the one reported.
  void note(ExtractionCut why);
  ExtractionCut cut() const { return cut_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  Clock::time_point deadline_;
  ExtractionCut cut_ = ExtractionCut::None;
};

// A place among the extractions allowed to run at once in the process; waits for
// one to be free. Parallel uploads of hostile files queue here instead of
// multiplying memory.
class ExtractionSlot {
 public:
  explicit ExtractionSlot(std::size_t concurrency);
  ~ExtractionSlot();
  ExtractionSlot(const ExtractionSlot&) = delete;
  ExtractionSlot& operator=(const ExtractionSlot&) = delete;
};

}  // namespace tq
