// A whole run on the worker's code path (_execute_offer_run: analysis, planning,
// drafting against the fake model server answering at once, repairs, safeguards,
// scoring, result and manifest files) on the RFP fixtures. Besides the time per run
// it reports how much of it the model calls took (from the chat client's own
// "[openai]" log lines) and so the service's own share.
#include "service/config.hpp"
#include "service/run_execution.hpp"
#include "service/run_store.hpp"
#include "text/text_primitives.hpp"

#include "bench_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tq::Json;

const std::vector<std::string>& fixture_names() {
  static const std::vector<std::string> names = {
      "kuopio_esihenkilovalmennus_tarjouspyynto.txt",
      "stm_mielenterveysstrategian_valiarviointi.txt",
      "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
  };
  return names;
}

Json asset_of(const std::string& name) { return bench::fixture_asset(name); }

// The fake model server beside this program (build/bench/.. /tools/fake_openai).
class FakeModel {
 public:
  FakeModel() {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fake_openai";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(fds[1], 1);
      ::dup2(null_fd, 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
  }
  ~FakeModel() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

FakeModel& fake_model() {
  static FakeModel* fake = [] {
    auto* f = new FakeModel();
    // The chat client reads these once, on its first call.
    ::setenv("TQ_RORIZ_OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(f->port())).c_str(), 1);
    ::setenv("TQ_RORIZ_OPENAI_LOG_ENABLED", "1", 1);
    return f;
  }();
  return *fake;
}

// Sends standard output to a file while a run executes, to read the call log.
class CapturedStdout {
 public:
  explicit CapturedStdout(const fs::path& path) : path_(path) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
  }
  // Restores standard output; the sum of the calls' elapsed_ms and their number.
  std::pair<double, int> finish() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    double ms = 0;
    int calls = 0;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("[openai] ", 0) != 0) continue;
      const Json record = tq::parse_json_or_null(std::string_view(line).substr(9));
      if (record.is_object() && record.contains("elapsed_ms") && record["elapsed_ms"].is_number()) {
        ms += record["elapsed_ms"].get<double>();
        ++calls;
      }
    }
    return {ms, calls};
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

void BM_WholeRun(benchmark::State& state) {
  if (fake_model().port() <= 0) {
    state.SkipWithError("fake_openai did not start");
    return;
  }
  // Argument: how many fixtures make up the run's sources (the fourth repeats the first).
  Json assets = Json::array();
  long long words = 0;
  for (long i = 0; i < state.range(0); ++i) {
    assets.push_back(asset_of(fixture_names()[static_cast<std::size_t>(i) % fixture_names().size()]));
    words += assets.back()["word_count"].get<long long>();
  }
  const fs::path data = fs::temp_directory_path() / ("tq-roriz-bench-run-" + std::to_string(::getpid()));
  tq::Config config;
  config.data_dir = data;
  config.resources_dir = data;
  tq::install_config(config);
  fs::create_directories(tq::runs_dir());

  double total_ms = 0, model_ms = 0;
  int calls = 0;
  for (auto _ : state) {
    const std::string run_id = tq::new_run_id();
    const fs::path dir = tq::run_dir_for(run_id);
    fs::create_directories(dir / "inputs");
    Json initial = tq::default_run_state(run_id);
    initial["progress"] = 1;
    tq::register_run_context(run_id, dir, initial);

    CapturedStdout capture(data / "calls.log");
    const auto started = std::chrono::steady_clock::now();
    tq::_execute_offer_run(run_id, "sk-bench", "gpt-4.1", "gpt-5.2", assets, "", "fi");
    const auto ended = std::chrono::steady_clock::now();
    auto [ms, n] = capture.finish();
    total_ms += std::chrono::duration<double, std::milli>(ended - started).count();
    model_ms += ms;
    calls += n;
    if (tq::get_run_state(run_id).value("status", "") != "completed") state.SkipWithError("run did not complete");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(words);
  state.counters["run_ms"] = total_ms / runs;
  state.counters["model_ms"] = model_ms / runs;
  state.counters["own_ms"] = (total_ms - model_ms) / runs;
  state.counters["model_calls"] = calls / runs;
  std::error_code ec;
  fs::remove_all(data, ec);
}

BENCHMARK(BM_WholeRun)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
