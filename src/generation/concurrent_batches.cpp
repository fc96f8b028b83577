/*
 * Hands batch indices to a few worker threads that share one counter, one stop limit and one queue
 * behind a single mutex. A worker takes the next index, runs the job without the lock, then queues
 * the index as ended; the calling thread empties that queue into the listener and joins the
 * threads last. The shared state lives on the caller's stack, so run_concurrent_batches must not
 * return before the joins. A width of one, or no thread at all, falls back to a plain loop.
 */
#include "generation/concurrent_batches.hpp"

#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tq {

namespace {

bool run_guarded(const BatchJob& job, std::size_t index) noexcept {
  try {
    return job(index);
  } catch (...) {
    return false;
  }
}

void tell_finished(const BatchFinished& finished, std::size_t index) noexcept {
  if (!finished) return;
  try {
    finished(index);
  } catch (...) {
    // A listener never decides the outcome of a pass.
  }
}

void run_one_after_another(std::size_t first, std::size_t count, const BatchJob& job, const BatchFinished& finished) {
  for (std::size_t index = first; index < count; ++index) {
    const bool go_on = run_guarded(job, index);
    tell_finished(finished, index);
    if (!go_on) break;
  }
}

}  // namespace

std::optional<int> parse_model_concurrency(std::string_view text) {
  const std::string value = trim(text);
  if (value.empty()) return DEFAULT_MODEL_CONCURRENCY;
  const std::optional<SignedWholeNumber> number = read_signed_whole_number(value);
  if (!number) return std::nullopt;
  // The sign is checked before the range, so a negative number too large to read still gives 1,
  // not the maximum.
  if (number->negative) return 1;
  if (number->out_of_range) return MAX_MODEL_CONCURRENCY;
  return static_cast<int>(std::clamp<long long>(number->value, 1, MAX_MODEL_CONCURRENCY));
}

void run_concurrent_batches(std::size_t count, int concurrency, const BatchJob& job, const BatchFinished& finished) {
  // Zero and negative limits become 1 before the unsigned cast, which would turn -1 into a huge
  // width. Three batches with a limit of 8 get three workers.
  const std::size_t width = std::min(count, static_cast<std::size_t>(std::max(1, concurrency)));
  if (width <= 1) {
    run_one_after_another(0, count, job, finished);
    return;
  }

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;   // the batch the next free worker starts
    std::size_t limit = 0;  // no batch from here on is started
    std::size_t running_workers = 0;
    std::deque<std::size_t> ended;
  } shared;
  shared.limit = count;

  auto worker = [&shared, &job] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.next >= shared.limit) break;
        index = shared.next++;
      }
      const bool go_on = run_guarded(job, index);
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // The minimum keeps the earliest stop: with ten batches, a stop at 2 sets the limit to 3,
        // and a stop reported later by batch 5, already running, leaves it at 3.
        if (!go_on) shared.limit = std::min(shared.limit, index + 1);
        shared.ended.push_back(index);
      }
      shared.changed.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      --shared.running_workers;
    }
    shared.changed.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    {
      // The count goes up before the thread exists, so the worker's own decrement cannot come
      // first and wrap it below zero.
      std::lock_guard<std::mutex> lock(shared.mutex);
      ++shared.running_workers;
    }
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      // Out of threads: the ones already started carry the pass.
      std::lock_guard<std::mutex> lock(shared.mutex);
      --shared.running_workers;
      break;
    }
  }
  if (threads.empty()) {
    run_one_after_another(0, count, job, finished);
    return;
  }

  // The listener hears of every ended batch here, on the calling thread.
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    shared.changed.wait(lock, [&shared] { return !shared.ended.empty() || shared.running_workers == 0; });
    while (!shared.ended.empty()) {
      const std::size_t index = shared.ended.front();
      shared.ended.pop_front();
      // The lock is dropped so that workers can take and end batches while the listener runs.
      lock.unlock();
      tell_finished(finished, index);
      lock.lock();
    }
    if (shared.running_workers == 0 && shared.ended.empty()) break;
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace tq
