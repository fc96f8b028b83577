// Runs an external tool without a shell and captures its standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tq {

// The longest an external extraction tool may run before it is killed.
inline constexpr std::chrono::milliseconds EXTERNAL_TOOL_TIMEOUT{120'000};

struct ProcessResult {
  bool started = false;     // false when the program could not be executed at all
  bool timed_out = false;   // killed at the deadline; `output` is then empty
  bool output_cut = false;  // stopped after `max_output` bytes; `output` holds them
  int exit_code = -1;       // exit status, or -1 when killed by a signal or not started
  std::string output;       // everything written to standard output
};

// The full path of `program` as the executable search path (PATH) finds it: the
// first regular, executable file of that name. A name with a slash is checked as is.
std::optional<std::string> find_on_path(const std::string& program);

// Runs argv[0] (looked up on PATH unless it contains a slash) with exactly these
// arguments: no shell is involved, so no argument is ever interpreted. Standard
// input and standard error are /dev/null. A process still running at `timeout` is
// killed together with its process group, and so is one that writes more than
// `max_output` bytes, once they are read. Never throws.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = EXTERNAL_TOOL_TIMEOUT,
                          std::size_t max_output = static_cast<std::size_t>(-1));

}  // namespace tq
