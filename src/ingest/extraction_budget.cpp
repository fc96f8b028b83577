/*
 * Counts characters against a fixed limit, watches a deadline, and limits simultaneous extractions
 * through one process-wide counter. Text that does not fit spends the whole budget, so the used
 * count never passes the limit and the subtraction in remaining() cannot wrap. A slot is held from
 * the construction of its object to its destruction, so the object must live as long as the work
 * it covers.
 */
#include "ingest/extraction_budget.hpp"

#include "text/unicode.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tq {

TextBudget::TextBudget(std::size_t max_chars, Clock::time_point deadline) : limit_(max_chars), deadline_(deadline) {}

TextBudget TextBudget::for_file(const ExtractionLimits& limits) {
  return TextBudget(limits.file_chars, Clock::now() + limits.file_time);
}

bool TextBudget::append(std::string& out, std::string_view text) {
  const std::size_t left = remaining();
  const std::size_t chars = code_point_count(text);
  if (chars <= left) {
    out.append(text);
    used_ += chars;
    return true;
  }
  // With 3 characters left, "abcde" adds "abc", marks the budget spent and returns false.
  out += utf8_prefix(text, left);
  used_ = limit_;
  note(ExtractionCut::TextBudget);
  return false;
}

bool TextBudget::charge(std::size_t chars) {
  if (chars <= remaining()) {
    used_ += chars;
    return true;
  }
  used_ = limit_;
  note(ExtractionCut::TextBudget);
  return false;
}

bool TextBudget::expired() {
  if (Clock::now() < deadline_) return false;
  note(ExtractionCut::Deadline);
  return true;
}

std::chrono::milliseconds TextBudget::time_left() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void TextBudget::note(ExtractionCut why) {
  if (cut_ == ExtractionCut::None) cut_ = why;
}

// ---------------------------------------------------------------------------

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t busy = 0;
};

Gate& gate() {
  static Gate g;
  return g;
}

std::size_t capacity_of(std::size_t concurrency) {
  if (concurrency > 0) return concurrency;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

ExtractionSlot::ExtractionSlot(std::size_t concurrency) {
  const std::size_t capacity = capacity_of(concurrency);
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.freed.wait(lock, [&] { return g.busy < capacity; });
  ++g.busy;
}

ExtractionSlot::~ExtractionSlot() {
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    --g.busy;
  }
  // Wakes all waiters: each tests its own capacity, so a single wake could go to one that still
  // has to wait.
  g.freed.notify_all();
}

}  // namespace tq
