#include "service/run_execution.hpp"

#include "generation/offer_payload.hpp"
#include "service/config.hpp"
#include "service/run_store.hpp"
#include "structure/completeness.hpp"
#include "structure/quality_report.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>

namespace tq {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the worker

// One thread, one unbounded FIFO queue: exactly one run executes at a time in the
// whole process. The executor is never destroyed and its thread is detached, so a
// queued or running run never keeps the process from ending.
class RunExecutor {
 public:
  static RunExecutor& instance() {
    // Initialisation of a function-local static happens once even when two first callers race. The
    // object is leaked on purpose: the detached thread goes on using its mutex and queue, so no
    // destructor may run at process exit.
    static RunExecutor* executor = new RunExecutor();
    return *executor;
  }

  RunFuture submit(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    // The future is taken before the task moves into the queue, because afterwards the worker may
    // run and destroy the task at any moment. It is shared so that several holders can wait on the
    // same run.
    RunFuture future = task.get_future().share();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return future;
  }

 private:
  RunExecutor() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    while (true) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wake-ups and also a job queued before the worker began to
        // wait, whose notification nobody received.
        cv_.wait(lock, [this] { return !queue_.empty(); });
        // The task leaves the queue under the lock but runs after the lock is released; otherwise
        // submit() would block for as long as a run takes.
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // A packaged task keeps whatever escapes in its future; the worker lives on.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> queue_;
};

std::mutex& draft_function_mutex() {
  static std::mutex m;
  return m;
}

// An empty slot means that no replacement is set and create_offer_draft is used. Access needs
// draft_function_mutex().
OfferDraftFunction& draft_function_slot() {
  static OfferDraftFunction slot;
  return slot;
}

OfferDraftFunction current_draft_function() {
  std::lock_guard<std::mutex> lock(draft_function_mutex());
  if (draft_function_slot()) return draft_function_slot();
  return [](const ModelAccess& access, const Json& source_assets, const std::string& instruction,
            const std::string& language) { return create_offer_draft(access, source_assets, instruction, language); };
}

// ---------------------------------------------------------------- one execution

// The latest progress report, written by the worker and read by the heartbeat.
// Its own small lock (never held together with the run lock) keeps the strings whole.
struct ProgressTracker {
  std::mutex mutex;
  // These starting values equal those in the "running" state that _execute_offer_run writes first,
  // so a beat that comes before any progress report repeats that state instead of changing it.
  std::string step = "generation_start";
  int progress = 12;
  std::string detail = "Generoidaan tarjousluonnosta";
  // When the last "generation_progress" event was logged; empty until the first report, which is
  // therefore logged at once. Used only by the progress callback.
  std::optional<std::chrono::steady_clock::time_point> last_event_at;

  struct Snapshot {
    std::string step;
    int progress;
    std::string detail;
  };
  Snapshot snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return {step, progress, detail};
  }
};

// Start time and deadline of one run; the elapsed and remaining times every state
// write of the run carries.
struct RunClock {
  // The steady clock keeps the elapsed time right when the system time is adjusted. Counting
  // begins when the worker picks the run up, so time spent in the queue uses up none of the
  // budget.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  Deadline deadline;

  explicit RunClock(long long budget_seconds) {
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    // The deadline is a point in time in seconds since the epoch of Clock, not a duration: a
    // budget of 600 at 1000.5 gives 1600.5.
    deadline = now + static_cast<double>(budget_seconds);
  }

  // Whole seconds, cut off and not rounded: 59.9 seconds count as 59.
  long long elapsed_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  }

  // JSON null when remaining_budget_seconds gives no value, so the key is still present in the
  // state patch.
  Json remaining_seconds() const {
    auto remaining = remaining_budget_seconds(deadline);
    return remaining ? Json(*remaining) : Json();
  }

  void add_times(Json& patch) const {
    patch["elapsed_seconds"] = elapsed_seconds();
    patch["remaining_budget_seconds"] = remaining_seconds();
  }
};

// The heartbeat thread and its stop signal. A beat checks the signal and writes
// under the heartbeat's own lock, so once stop() returns no beat is under way and
// none follows: a late beat can never put a finished run back to "running".
class Heartbeat {
 public:
  Heartbeat(std::string run_id, std::shared_ptr<ProgressTracker> tracker, std::shared_ptr<const RunClock> clock,
            long long interval_seconds)
      : shared_(std::make_shared<Shared>()) {
    shared_->run_id = std::move(run_id);
    shared_->tracker = std::move(tracker);
    shared_->clock = std::move(clock);
    // An interval of 0 or less becomes 1 second; without this floor the timed wait would return
    // immediately and the thread would write the state in a tight loop.
    shared_->interval = std::chrono::seconds(std::max<long long>(1, interval_seconds));
  }
  // Destroying a std::thread that is still joinable terminates the process; stop() leaves it
  // joined or detached on every way out, including early returns and exceptions.
  ~Heartbeat() { stop(); }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  void start() {
    thread_ = std::thread([shared = shared_] { generation_heartbeat(*shared); });
  }

  // Signals the stop and waits for the thread at most one second.
  void stop() {
    {
      // Waits out a beat in progress, because the thread holds this mutex while it reads and
      // writes the state. After the flag is set, the loop condition or the wait predicate ends the
      // thread.
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->stopped = true;
    }
    shared_->cv.notify_all();
    // True when start() was never called or an earlier stop() already joined or detached the
    // thread. This makes repeated calls harmless, and _execute_offer_run relies on that.
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // The wait releases the mutex, which the thread needs in order to wake, see `stopped` and set
    // `finished`.
    const bool finished = shared_->cv.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->finished; });
    lock.unlock();
    // The thread holds its own reference to the shared part, so leaving it be is safe.
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  // Owned jointly by the Heartbeat and its thread. `stopped` is set by stop() and `finished` by
  // the thread, both under `mutex`.
  struct Shared {
    std::string run_id;
    std::shared_ptr<ProgressTracker> tracker;
    std::shared_ptr<const RunClock> clock;
    std::chrono::seconds interval{10};
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    bool finished = false;
  };

  static void generation_heartbeat(Shared& shared) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (!shared.stopped) {
      if (shared.cv.wait_for(lock, shared.interval, [&] { return shared.stopped; })) break;
      try {
        Json state = get_run_state(shared.run_id);
        if (!state.is_object() || to_lower(text_of(json_field(state, "status"))) != "running") break;
        // A run being cancelled shows "cancelling" until the next progress report.
        if (to_lower(text_of(json_field(state, "stage"))) != "generation") continue;
        ProgressTracker::Snapshot now = shared.tracker->snapshot();
        Json patch = {{"status", "running"},
                      {"stage", "generation"},
                      {"progress", now.progress},
                      {"generation_step", now.step},
                      {"stage_detail", now.detail}};
        shared.clock->add_times(patch);
        set_run_state(shared.run_id, patch);
      } catch (...) {
        // A beat that cannot write is skipped; the next one tries again.
      }
    }
    shared.finished = true;
    lock.unlock();
    shared.cv.notify_all();
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Works only inside a catch handler, where there is a current exception. The demangler turns
// "St13runtime_error" into "std::runtime_error" and returns a malloc'ed buffer, hence the free(),
// which accepts null as well. If demangling fails, the raw name is used.
std::string exception_type_name() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown exception";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type->name();
  std::free(demangled);
  return name;
}

}  // namespace

// Gives readers of the result an array in every case: null, a missing field's value or an object
// becomes [].
Json list_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }

// Keeps three fields of each entry and drops the rest; the manifest stores the index in full.
// Anything but an array yields [].
Json result_evidence_index(const Json& evidence_index) {
  Json out = Json::array();
  if (!evidence_index.is_array()) return out;
  for (const Json& item : evidence_index) {
    out.push_back({{"id", json_field(item, "id")},
                   {"source_file", json_field(item, "source_file")},
                   {"excerpt", json_field(item, "excerpt")}});
  }
  return out;
}

Json build_run_result(const std::string& run_id, Json payload, const Json& evidence_index, const Json& evidence_map,
                      const std::vector<std::string>& warnings, const Json& source_assets) {
  if (!payload.is_object()) payload = normalize_offer_payload(payload, "Tarjousluonnos");
  payload["review_approved"] = false;
  // The top-level reports and plan are the Finnish analysis of the sources,
  // whatever language the offer itself was written in.
  const Json context = build_generation_context(source_assets);
  const Json& brief = context["procurement_brief"];
  const Json& plan = context["offer_plan"];
  Json quality_report =
      evaluate_payload_completeness(payload, source_assets, context["procurement_signals"], brief, plan);
  Json quality_report_v2 = build_quality_report_v2(payload, brief, plan, source_assets);
  const std::vector<std::string> fallback_reasons = detect_fallback_reasons(warnings, payload);

  Json result = Json::object();
  result["ok"] = true;
  result["run_id"] = run_id;
  Json assumptions = json_field(payload, "assumptions");
  Json missing_info = json_field(payload, "missing_information");
  result["draft_payload"] = std::move(payload);
  result["assumptions"] = std::move(assumptions);
  result["missing_info"] = std::move(missing_info);
  result["evidence_index"] = result_evidence_index(evidence_index);
  result["evidence_map"] = evidence_map;
  result["warnings"] = warnings;
  result["quality_report"] = std::move(quality_report);
  result["quality_report_v2"] = std::move(quality_report_v2);
  result["procurement_brief"] = brief;
  result["offer_plan"] = plan;
  result["compliance_matrix"] = list_or_empty(json_field(plan, "compliance_matrix"));
  result["scoring_matrix"] = list_or_empty(json_field(plan, "scoring_matrix"));
  result["fallback_detected"] = !fallback_reasons.empty();
  result["fallback_reasons"] = fallback_reasons;
  return result;
}

// Keeps generation below 85, the value the finalize stage writes, so progress does not fall back
// there: 0 becomes 1, 97 becomes 84.
int clamp_generation_progress(int value) { return std::clamp(value, 1, 84); }

// Passing an empty function restores the default, create_offer_draft.
void set_offer_draft_function(OfferDraftFunction function) {
  std::lock_guard<std::mutex> lock(draft_function_mutex());
  draft_function_slot() = std::move(function);
}

void _execute_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                        const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                        const std::string& language, const std::vector<std::string>& upload_warnings) {
  const fs::path run_dir = run_dir_for(run_id);
  if (run_dir.empty()) return;
  const Config& config = app_config();
  auto clock = std::make_shared<const RunClock>(config.generation_budget_seconds);
  auto tracker = std::make_shared<ProgressTracker>();
  Heartbeat heartbeat(run_id, tracker, clock, config.generation_heartbeat_seconds);
  // Where the run was when something failed: part of the failure's diagnostic line.
  const char* step = "cancel_check";

  try {
    if (run_cancel_requested(run_id)) {
      append_run_event(run_dir, "cancelled_before_start");
      set_run_state(run_id, {{"status", "cancelled"},
                             {"stage", "cancelled"},
                             {"progress", 100},
                             {"error", run_error_payload(run_errors::CANCELLED_BEFORE_START, "queued")}});
      return;
    }

    step = "start";
    Json start = {{"status", "running"},
                  {"stage", "generation"},
                  {"progress", 12},
                  {"generation_step", "generation_start"},
                  {"stage_detail", "Generoidaan tarjousluonnosta"},
                  {"elapsed_seconds", 0},
                  {"remaining_budget_seconds", clock->remaining_seconds()},
                  {"error", nullptr}};
    set_run_state(run_id, start);
    append_run_event(run_dir, "stage", {{"stage", "generation"}, {"progress", 12}});

    ProgressCallback publish_progress = [&](const std::string& report_step, int value, const std::string& detail) {
      const int progress = clamp_generation_progress(value);
      {
        std::lock_guard<std::mutex> lock(tracker->mutex);
        tracker->step = report_step;
        tracker->progress = progress;
        tracker->detail = detail;
      }
      // Also puts a run shown as "cancelling" back to "generation"; its flag stays set.
      Json patch = {{"status", "running"},
                    {"stage", "generation"},
                    {"progress", progress},
                    {"generation_step", report_step},
                    {"stage_detail", detail}};
      clock->add_times(patch);
      set_run_state(run_id, patch);
      const auto now = std::chrono::steady_clock::now();
      bool event_due;
      {
        std::lock_guard<std::mutex> lock(tracker->mutex);
        event_due = !tracker->last_event_at || now - *tracker->last_event_at >= std::chrono::seconds(20);
        if (event_due) tracker->last_event_at = now;
      }
      if (event_due) {
        append_run_event(run_dir, "generation_progress",
                         {{"step", report_step},
                          {"progress", progress},
                          {"detail", detail},
                          {"remaining_budget_seconds", clock->remaining_seconds()}});
      }
    };

    step = "generation";
    heartbeat.start();
    OfferDraftResult draft;
    try {
      const ModelAccess access{.api_key = api_key,
                               .draft_model = draft_model,
                               .polish_model = polish_model,
                               .deadline_ts = clock->deadline,
                               .progress_callback = publish_progress};
      draft = current_draft_function()(access, source_assets, instruction, language);
    } catch (...) {
      heartbeat.stop();
      throw;
    }
    heartbeat.stop();
    auto& [payload, evidence_index, evidence_map, warnings] = draft;
    warnings.insert(warnings.begin(), upload_warnings.begin(), upload_warnings.end());

    if (run_cancel_requested(run_id)) {
      append_run_event(run_dir, "cancelled_after_generation");
      set_run_state(run_id, {{"status", "cancelled"},
                             {"stage", "cancelled"},
                             {"progress", 100},
                             {"warning_count", warnings.size()},
                             {"error", run_error_payload(run_errors::CANCELLED, "generation")}});
      return;
    }

    step = "finalize";
    Json finalize = {{"status", "running"},
                     {"stage", "finalize"},
                     {"progress", 85},
                     {"stage_detail", "Viimeistellään tulos"},
                     {"generation_step", "finalize"}};
    clock->add_times(finalize);
    set_run_state(run_id, finalize);
    append_run_event(run_dir, "stage", {{"stage", "finalize"}, {"progress", 85}});

    step = "result";
    Json result = build_run_result(run_id, std::move(payload), evidence_index, evidence_map, warnings, source_assets);
    write_json_file(run_result_file(run_dir), result);

    step = "manifest";
    Json manifest = Json::object();
    manifest["run_id"] = run_id;
    manifest["created_at"] = now_iso_utc();
    manifest["instruction"] = instruction;
    manifest["language"] = normalize_language_code(language);
    manifest["draft_model"] = draft_model;
    manifest["polish_model"] = polish_model;
    manifest["source_assets"] = source_assets;
    manifest["draft_payload"] = std::move(result["draft_payload"]);
    manifest["evidence_index"] = std::move(evidence_index);
    manifest["evidence_map"] = std::move(evidence_map);
    manifest["warnings"] = warnings;
    manifest["quality_report"] = std::move(result["quality_report"]);
    manifest["quality_report_v2"] = std::move(result["quality_report_v2"]);
    manifest["procurement_brief"] = std::move(result["procurement_brief"]);
    manifest["offer_plan"] = std::move(result["offer_plan"]);
    manifest["fallback_detected"] = result["fallback_detected"];
    manifest["fallback_reasons"] = result["fallback_reasons"];
    {
      // An export may be rewriting the manifest with its record at this moment.
      RunDataLock owner(run_id);
      save_run_manifest(run_dir, manifest);
    }

    step = "complete";
    const bool fallback_detected = manifest["fallback_detected"].get<bool>();
    append_run_event(run_dir, "completed", {{"warnings", warnings.size()}, {"fallback_detected", fallback_detected}});
    Json completed = {{"status", "completed"},
                      {"stage", "completed"},
                      {"progress", 100},
                      {"result_ready", true},
                      {"warning_count", warnings.size()},
                      {"fallback_detected", fallback_detected},
                      {"stage_detail", "Valmis"},
                      {"generation_step", "completed"}};
    clock->add_times(completed);
    completed["error"] = nullptr;
    set_run_state(run_id, completed);
  } catch (...) {
    heartbeat.stop();
    std::string text;
    try {
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "unknown failure";
    }
    // C++ exceptions carry no stack; the trace names the failure's type and the
    // worker step it escaped from, which is what a retry decision needs.
    const std::string detail = text + "\n" + exception_type_name() + " at _execute_offer_run step " + step;
    try {
      append_run_event(run_dir, "failed", {{"detail", collapse_detail(detail, 2400)}});
    } catch (...) {
    }
    try {
      Json failed = {{"status", "failed"}, {"stage", "failed"}, {"progress", 100}, {"result_ready", false}};
      clock->add_times(failed);
      failed["error"] = run_error_payload(run_errors::EXECUTION_FAILED, "generation", detail, true);
      set_run_state(run_id, failed);
    } catch (...) {
      // Nothing more can be recorded when even the state cannot be written; the
      // worker goes on with the next run.
    }
  }
  heartbeat.stop();
}

namespace {

std::atomic<long long> live_run_inputs_count{0};

// What a queued run takes from its request. The job owns it alone and lets go of
// it when the run ends, whichever way: the work item's callable outlives the job
// inside the run's future, and must not keep the key or the sources with it.
struct RunInputs {
  std::string api_key;
  std::string draft_model;
  std::string polish_model;
  Json source_assets;
  std::string instruction;
  std::string language;

  RunInputs(std::string key, std::string draft, std::string polish, Json assets, std::string instr, std::string lang)
      : api_key(std::move(key)),
        draft_model(std::move(draft)),
        polish_model(std::move(polish)),
        source_assets(std::move(assets)),
        instruction(std::move(instr)),
        language(std::move(lang)) {
    ++live_run_inputs_count;
  }
  ~RunInputs() {
    wipe_secret(api_key);
    --live_run_inputs_count;
  }
  RunInputs(const RunInputs&) = delete;
  RunInputs& operator=(const RunInputs&) = delete;
};

}  // namespace

void wipe_secret(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

long long live_run_inputs() { return live_run_inputs_count.load(); }

void submit_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                      const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                      const std::string& language, const std::vector<std::string>& upload_warnings) {
  auto inputs = std::make_shared<RunInputs>(api_key, draft_model, polish_model, source_assets, instruction, language);
  RunFuture future = RunExecutor::instance().submit([run_id, inputs = std::move(inputs), upload_warnings]() mutable {
    // Moved out of the callable: destroyed (the key wiped) when this job returns.
    const std::shared_ptr<RunInputs> job = std::move(inputs);
    _execute_offer_run(run_id, job->api_key, job->draft_model, job->polish_model, job->source_assets, job->instruction,
                       job->language, upload_warnings);
  });
  set_run_future(run_id, std::move(future));
}

}  // namespace tq
