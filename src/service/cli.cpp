/*
 * Runs the command line: parses the arguments, carries out one command and turns every outcome
 * into an exit code, or tells the caller to start the HTTP service instead. run_cli picks a
 * command from a table, parse_args checks its options against the table's sets, and the command
 * function gets the resulting Args. The drafting commands load files into assets, check that there
 * is enough text, then go through draft_into, which writes result.json. Exporting validates the
 * payload first and only then renders and moves the Word file. Problems travel as three exception
 * types that run_cli maps to codes, so command functions throw instead of printing errors.
 * Standard output carries results, standard error carries progress, warnings and refusals.
 */
#include "service/cli.hpp"

#include "service/uploads.hpp"

#include "analysis/procurement_brief.hpp"
#include "export/export_driver.hpp"
#include "generation/chat_client.hpp"
#include "orchestration/draft_orchestrator.hpp"
#include "ingest/evidence.hpp"
#include "ingest/text_extraction.hpp"
#include "service/config.hpp"
#include "service/export_endpoints.hpp"
#include "service/multipart.hpp"
#include "service/run_execution.hpp"
#include "service/run_store.hpp"
#include "structure/section_specs.hpp"
#include "text/dates.hpp"
#include "text/error_catalogue.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tq {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- texts

constexpr const char* GENERAL_HELP = R"(Usage: tq-roriz [COMMAND] [OPTIONS]

Writes first drafts of tender offers for Finnish public procurements.

Commands:
  serve      start the HTTP service (the default when no command is given)
  analyze    print the rule-based analysis of request-for-proposal files as JSON
  draft      write a draft offer (result.json) from request-for-proposal files
  export     export an approved offer payload to a Word file
  demo       run the bundled sample end to end against the fake model server

Every command takes --help. Exit codes: 0 done, 1 refused or failed, 2 usage.
)";

constexpr const char* SERVE_HELP = R"(Usage: tq-roriz [serve]

Starts the HTTP service on TQ_RORIZ_HOST:TQ_RORIZ_PORT (default 127.0.0.1:5006)
and serves until stopped. Configuration comes from the TQ_RORIZ_* environment
variables (see README.md).
)";

// The text is printed as it stands. The list of extensions is written by hand, while the real
// check is is_supported_upload_extension in load_cli_sources, so a new file type has to be added
// here too.
constexpr const char* ANALYZE_HELP = R"(Usage: tq-roriz analyze FILE... [--language fi|en|sv] [--with-text]

Prints one JSON object with the rule-based view of the files, no model needed:
source_assets, document_meta, procurement_brief, procurement_signals, offer_plan,
section_specs and evidence_index (id, source_file, excerpt per item).

Files: .docx .pdf .txt .md .rtf .csv .pptx .xlsx

Options:
  --language L   language of the offer plan's and section specs' titles (default fi)
  --with-text    keep each source asset's extracted_text in the output
)";

// The default models named here are plain text. cmd_draft takes the real ones from
// DEFAULT_DRAFT_MODEL and DEFAULT_POLISH_MODEL, so a change to those constants must be repeated in
// this help.
constexpr const char* DRAFT_HELP = R"(Usage: tq-roriz draft FILE... --out DIR [--language fi|en|sv] [--instruction TEXT]
                       [--draft-model M] [--polish-model M]

Runs the generation a run makes and writes DIR/result.json in the run result's
shape. The OpenAI key comes from the environment variable OPENAI_API_KEY; without
it the deterministic fallback draft is written (its warnings say so). Progress
(step, percentage, remaining budget) goes to standard error.

Options:
  --out DIR            directory for result.json (created when missing)
  --language L         offer language (default fi)
  --instruction TEXT   free-text instruction for the model
  --draft-model M      drafting model (default gpt-4.1)
  --polish-model M     translation model (default gpt-5.2)

Environment: TQ_RORIZ_OPENAI_BASE_URL, TQ_RORIZ_OPENAI_TIMEOUT_SECONDS,
TQ_RORIZ_CA_BUNDLE, TQ_RORIZ_GENERATION_BUDGET_SECONDS; the per-call "[openai]"
log lines go to standard output only when TQ_RORIZ_OPENAI_LOG_ENABLED is set.
)";

constexpr const char* EXPORT_HELP = R"(Usage: tq-roriz export PAYLOAD.json --out OFFER.docx

Exports an approved offer payload with the checks of the export endpoint. The
file holds the payload itself (with "review_approved": true), an export request
body {"approved_payload": ...}, or a run result whose draft_payload was approved.
On refusal the reason is printed and the exit code is 1.

Options:
  --out OFFER.docx   the Word file to write (replaced only when the export succeeded)
)";

// The default directory is spelled out here and again in DEFAULT_DEMO_DIR; the two have to stay
// equal.
constexpr const char* DEMO_HELP = R"(Usage: tq-roriz demo [--out DIR] [--language fi|en|sv]

Drafts the bundled sample request for proposal (resources/samples/) with the fake
model server (build/tools/fake_openai) started on loopback, approves the draft and
exports it. Writes DIR/result.json and DIR/offer.docx and prints their paths.

Options:
  --out DIR      output directory (default tq-roriz-demo)
  --language L   offer language (default fi)

Environment: TQ_RORIZ_FAKE_OPENAI names the fake server program when it is not
next to this program.
)";

constexpr const char* DEFAULT_DEMO_DIR = "tq-roriz-demo";
// Goes only to the fake server on loopback. It must not be empty, because drafting without a key
// means the fallback draft and the demo would then not exercise the model path.
constexpr const char* DEMO_API_KEY = "tq-roriz-demo";

// ---------------------------------------------------------------- errors

// A command line that cannot be run as written: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Settings in the environment that cannot be used: exit code 2, like the service's start.
struct ConfigProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Input or work that failed: exit code 1.
struct CliFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- arguments

struct Args {
  // Arguments that are not options, in the order given; for the commands that take files this is
  // also the order in which they are loaded.
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  // Holds names with their dashes, as in "--with-text". "--help" lands here for every command,
  // although no command lists it in its own set.
  std::set<std::string> flags;

  std::string value_or(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  bool has(const std::string& name) const { return values.count(name) > 0 || flags.count(name) > 0; }
};

// "--name VALUE", "--name=VALUE", flags, and "--" before file names that start with "-".
Args parse_args(int argc, char** argv, int first, const std::set<std::string>& valued,
                const std::set<std::string>& flags) {
  // The first unknown or malformed option ends the parse with a UsageError, so an Args that is
  // returned holds only options the command declared, plus "--help".
  Args args;
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is shorter than two characters and counts as a file name. After "--" everything
    // does, so "-- -offer.pdf" yields the file "-offer.pdf".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h") arg = "--help";
    std::string name = arg;
    std::optional<std::string> value;
    // Splits at the first "=" only, so "--instruction=a=b" gives the name "--instruction" and the
    // value "a=b". "--out=" gives an empty value, which is not the same as a missing one; the
    // commands check for blanks themselves.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name == "--help" || flags.count(name)) {
      // "--with-text=no" is refused here, since accepting it would switch the flag on against what
      // was typed.
      if (value) throw UsageError(fill_template(cli_texts::OPTION_TAKES_NO_VALUE, {{"option", name}}));
      args.flags.insert(name);
    } else if (valued.count(name)) {
      if (!value) {
        if (i + 1 >= argc) throw UsageError(fill_template(cli_texts::OPTION_NEEDS_VALUE, {{"option", name}}));
        // Takes the next argument whatever it looks like and moves the loop past it: in "--out
        // --language" the value of "--out" is "--language".
        value = argv[++i];
      }
      // A repeated option overwrites the earlier one, so the last value wins.
      args.values[name] = *value;
    } else {
      throw UsageError(fill_template(cli_texts::UNKNOWN_OPTION, {{"option", name}}));
    }
  }
  return args;
}

// fi, en or sv (any case); anything else is a usage error rather than a silent Finnish offer.
std::string language_option(const Args& args) {
  // Trimmed and lowered before the comparison, so "--language=EN" is taken as "en" and the rest of
  // the program sees only the three lowercase codes.
  const std::string language = ascii_lower(trim(args.value_or("--language", "fi")));
  if (language != "fi" && language != "en" && language != "sv") {
    throw UsageError(cli_texts::LANGUAGE_CHOICES);
  }
  return language;
}

// Treats a missing option and a blank one alike, because value_or falls back to an empty string.
// The value comes back untrimmed; only the check ignores surrounding spaces. `what` is the
// placeholder shown in the message, such as DIR.
std::string required_value(const Args& args, const std::string& name, const char* what) {
  const std::string value = args.value_or(name, "");
  if (trim(value).empty()) {
    throw UsageError(fill_template(cli_texts::OPTION_VALUE_MISSING, {{"option", name}, {"what", what}}));
  }
  return value;
}

// ---------------------------------------------------------------- configuration

Config cli_config() {
  // Whatever goes wrong while loading or installing is rethrown as ConfigProblem. Without that,
  // run_cli would treat it as failed work and answer 1 instead of 2.
  try {
    Config config = load_config();
    install_config(config);
    return config;
  } catch (const std::exception& e) {
    throw ConfigProblem(e.what());
  }
}

// The environment's chat settings; the per-call log shares standard output with
// the command's own output, so it is on only when asked for explicitly.
ChatSettings cli_chat_settings() {
  ChatSettings settings = load_chat_settings_from_env();
  // Only an unset or empty variable forces the log off. When it has a value, the setting read from
  // the environment stands, so the variable can still say no.
  if (env_value("TQ_RORIZ_OPENAI_LOG_ENABLED").empty()) settings.log_enabled = false;
  return settings;
}

OfferExportSettings export_settings(const Config& config) {
  OfferExportSettings settings;
  settings.template_path = config.template_path;
  settings.cover_assets.resources_dir = config.resources_dir;
  settings.cover_assets.outputs_dir = config.data_dir / "outputs";
  return settings;
}

Deadline budget_deadline(const Config& config) {
  // The deadline is an absolute time in seconds on Clock, not a duration: with the clock at 1000.5
  // and a budget of 300 it is 1300.5. It therefore has to be computed right before the work it
  // limits, or the preparation would eat into the budget.
  const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  return now + static_cast<double>(config.generation_budget_seconds);
}

// ---------------------------------------------------------------- progress

// One line on standard error per report; on a terminal the same line is
// rewritten in place so a long generation does not scroll the screen away.
class ProgressLine {
 public:
  // Whether standard error is a terminal is decided once, here, and fixes the output style for the
  // object's whole life.
  explicit ProgressLine(Deadline deadline) : tty_(::isatty(STDERR_FILENO) == 1), deadline_(deadline) {}
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The run's steps report 30, 24, 45 ... by design; the line shows the
  // highest value so far, so that it never moves backwards.
  void report(const std::string& step, int value, const std::string& text) {
    // Reports of 30, 24 and 45 are shown as 30, 30 and 45. The value is clamped before it is
    // compared, so an out-of-range report cannot pin the line at a value outside the scale.
    highest_ = std::max(highest_, clamp_generation_progress(value));
    std::string line = step + "  " + std::to_string(highest_) + " %";
    // The remaining time is left out when there is no figure to show for the deadline.
    if (auto remaining = remaining_budget_seconds(deadline_)) {
      line += "  aikaa " + std::to_string(*remaining) + " s";
    }
    // Rewriting in place works only while the text fits on one terminal row, so the free text is
    // cut to a short prefix there. Output to a file or pipe keeps it whole.
    line += "  " + (tty_ ? utf8_prefix(text, 60) : text);
    if (tty_) {
      // The carriage return goes back to the first column and the escape sequence clears the rest
      // of the row, so a shorter line leaves no tail of a longer one. There is no newline, which
      // is why finish has to add it later.
      std::fprintf(stderr, "\r\033[K%s", line.c_str());
      open_ = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }

  void finish() {
    // Makes repeated calls harmless: the newline is written once, by the explicit call or by the
    // destructor, and not at all when nothing was shown or when the output is not a terminal.
    if (!open_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open_ = false;
  }

 private:
  bool tty_;
  bool open_ = false;
  int highest_ = 0;
  Deadline deadline_;
};

// ---------------------------------------------------------------- files

std::string read_whole_file(const fs::path& path, bool& ok) {
  // `ok` tells an empty file from a failed read, as both return an empty string. It stays false
  // until the whole content has been read.
  ok = false;
  std::error_code ec;
  // Directories and other special files are turned away before the open, because opening a
  // directory as a stream can succeed on Linux and fail only on reading.
  if (!fs::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return {};
  ok = true;
  return out.str();
}

std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  // The path is tidied as text only, so "a/../b" becomes "/cwd/b" without the file having to
  // exist. If the current directory cannot be determined, the path is returned as given.
  return (ec ? path : full.lexically_normal()).string();
}

void create_output_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing directory is not an error. Success is still confirmed with is_directory, and the
  // message carries a system reason only when there is one.
  if (ec || !fs::is_directory(dir)) {
    throw CliFailure(
        ec ? fill_template(cli_texts::DIRECTORY_NOT_CREATED_BECAUSE, {{"dir", dir.string()}, {"reason", ec.message()}})
           : fill_template(cli_texts::DIRECTORY_NOT_CREATED, {{"dir", dir.string()}}));
  }
}

// Exports into a private directory beside the target and renames the finished
// file into place, so a refused or failed export leaves no half-written DOCX
// (and no stray cover picture) at `target`.
void export_docx_to(const fs::path& target, const Json& payload, const OfferExportSettings& settings) {
  // A bare name such as "offer.docx" has an empty parent path, which could not be created or used
  // as a prefix, so the current directory stands in for it.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  create_output_dir(parent);
  // The work directory sits beside the target so that both are on the same file system; a rename
  // across file systems would fail. mkdtemp replaces the six X characters inside the string
  // itself, so `pattern` holds the real name afterwards.
  std::string pattern = (parent / ".tq-roriz-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw CliFailure(
        fill_template(cli_texts::DIRECTORY_NOT_WRITABLE, {{"dir", parent.string()}, {"reason", std::strerror(errno)}}));
  }
  const fs::path work_dir = pattern;
  // Failures are collected as text instead of thrown at once, so that the work directory is
  // removed on every path before the CliFailure leaves.
  std::string failure;
  try {
    OfferDocxResult result = generate_offer_docx(work_dir, payload, settings);
    if (result.error || !result.path) {
      failure = result.error ? *result.error : errors::DOCX_GENERATION_FAILED.code;
    } else {
      std::error_code ec;
      // Replaces an existing target in one step. Until this line an earlier offer at that path is
      // untouched.
      fs::rename(*result.path, target, ec);
      if (ec) {
        failure = fill_template(cli_texts::FILE_NOT_WRITABLE, {{"file", target.string()}, {"reason", ec.message()}});
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A failed cleanup is ignored: it must not hide the real failure or turn a finished export into
  // an error.
  std::error_code ignored;
  fs::remove_all(work_dir, ignored);
  if (!failure.empty()) throw CliFailure(failure);
}

// ---------------------------------------------------------------- the fake model server

fs::path own_directory() {
  std::error_code ec;
  // The link names the running program itself, so the fake server is found relative to the
  // executable and not to the directory the user happens to be in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::optional<fs::path> find_fake_openai() {
  const std::string configured = env_value("TQ_RORIZ_FAKE_OPENAI");
  std::vector<fs::path> candidates;
  // A configured path is the only candidate. If it cannot be executed, the search ends without a
  // result and does not quietly pick the server beside this program.
  if (!configured.empty()) {
    candidates.push_back(configured);
  } else {
    const fs::path here = own_directory();
    candidates = {here / "tools" / "fake_openai", here / "fake-openai"};
  }
  for (const fs::path& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// tools/fake_openai as a child on a free loopback port, stopped when this goes.
class FakeModelProcess {
 public:
  explicit FakeModelProcess(const fs::path& program) {
    int fds[2];
    // Both ends close on exec. The copy that dup2 places on standard output does not inherit that
    // flag, so the server keeps just that one writing end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw start_failure();
    // Taken before the fork, so that the child has something to compare its parent with.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw start_failure();
    }
    if (pid_ == 0) {
      // The server must not outlive an interrupted demo.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal covers only a parent that dies after prctl. If it died between fork and
      // prctl, the child already has a new parent and would run on unnoticed, so it leaves at
      // once.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDERR_FILENO);
      }
      // From here on the child either becomes the server or exits with _exit, which skips the
      // parent's buffered output and exit handlers that the fork duplicated.
      const std::string path = program.string();
      ::execl(path.c_str(), path.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The reading end stays open until stop, long after the port has been read. Closing it earlier
    // would let a later write by the server to its standard output end it with SIGPIPE.
    out_fd_ = fds[0];
    port_ = read_port();
    if (port_ <= 0) {
      // A constructor that throws gets no destructor call, so the child and the descriptor have to
      // be released here by hand.
      stop();
      throw CliFailure(fill_template(cli_texts::FAKE_MODEL_NOT_STARTED, {{"program", program.string()}}));
    }
  }
  ~FakeModelProcess() { stop(); }
  FakeModelProcess(const FakeModelProcess&) = delete;
  FakeModelProcess& operator=(const FakeModelProcess&) = delete;

  int port() const { return port_; }

  void stop() {
    // The guard matters beyond avoiding a second wait: kill with -1 signals every process the user
    // may signal. Resetting pid_ after the wait lets cmd_demo stop the server early and the
    // destructor call stop again.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting collects the child's exit status, so that no zombie process remains while the demo
      // goes on to export.
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }

 private:
  static CliFailure start_failure() {
    return CliFailure(fill_template(cli_texts::FAKE_MODEL_START_FAILED, {{"reason", std::strerror(errno)}}));
  }

  // The first line the server prints is its port.
  int read_port() {
    std::string line;
    // One limit for the whole wait. The time left is computed anew in each round, so output
    // arriving in small pieces cannot stretch it beyond 15 seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd pfd{out_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buffer[256];
      const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      // Zero means that the child closed its output without finishing the line, for instance
      // because the program could not be executed. This is noticed at once because the parent has
      // closed its own writing end.
      if (n <= 0) return 0;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    try {
      // "45123\n" gives 45123. Text that is no number makes stoi throw, and the resulting 0 is
      // read by the constructor as a failed start.
      return std::stoi(line.substr(0, line.find('\n')));
    } catch (...) {
      return 0;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

// ---------------------------------------------------------------- generation

struct DraftOptions {
  std::string api_key;
  // The two model defaults serve the demo, which does not offer them as options; cmd_draft
  // overwrites both.
  std::string draft_model = DEFAULT_DRAFT_MODEL;
  std::string polish_model = DEFAULT_POLISH_MODEL;
  std::string instruction;
  std::string language = "fi";
};

void require_enough_text(const Json& assets) {
  // The words of all files are added up, so two short files can pass together where each alone
  // would be refused.
  std::size_t words = 0;
  for (const Json& asset : assets) words += json_field(asset, "word_count").get<std::size_t>();
  if (words < MIN_SOURCE_WORDS) throw CliFailure(errors::INSUFFICIENT_SOURCE_TEXT.message);
}

// The generation of a run, its result written atomically to dir/result.json.
fs::path draft_into(const fs::path& dir, const Json& assets, const DraftOptions& options, const Config& config,
                    const ChatSettings& settings, Json* result_out = nullptr) {
  // The directory comes first, so an unusable output path is reported before any time is spent on
  // generation.
  create_output_dir(dir);
  const Deadline deadline = budget_deadline(config);
  OfferDraftResult draft;
  {
    // The inner block ends the progress line before anything else is printed. The callback holds a
    // reference to it and must not be used after the block.
    ProgressLine progress(deadline);
    ProgressCallback callback = [&progress](const std::string& step, int value, const std::string& text) {
      progress.report(step, value, text);
    };
    try {
      const ModelAccess access{.api_key = options.api_key,
                               .draft_model = options.draft_model,
                               .polish_model = options.polish_model,
                               .settings = settings,
                               .deadline_ts = deadline,
                               .progress_callback = callback};
      draft = create_offer_draft(access, assets, options.instruction, options.language);
    } catch (const std::exception& e) {
      // Closes the rewritten terminal line before the exception leaves, so that the error message
      // starts on a row of its own.
      progress.finish();
      throw CliFailure(fill_template(cli_texts::DRAFT_FAILED, {{"reason", e.what()}}));
    }
  }
  auto& [payload, evidence_index, evidence_map, warnings] = draft;
  Json result = build_run_result(new_run_id(), std::move(payload), evidence_index, evidence_map, warnings, assets);
  const fs::path path = dir / "result.json";
  try {
    write_json_file(path, result);
  } catch (const std::exception& e) {
    throw CliFailure(e.what());
  }
  // Handed over only after the file has been written, since the move empties `result`. The demo
  // uses it to go on without reading the file back.
  if (result_out) *result_out = std::move(result);
  return path;
}

// ---------------------------------------------------------------- subcommands

// What the analysis could not read from the request, one Finnish line each on stderr.
void print_missing_fields(const char* command, const Json& procurement_brief) {
  for (const std::string& message : missing_field_messages(procurement_brief)) {
    std::fprintf(stderr, "tq-roriz %s: %s\n", command, message.c_str());
  }
}

int cmd_analyze(const Args& args) {
  if (args.positional.empty()) throw UsageError(cli_texts::FILES_REQUIRED);
  const std::string language = language_option(args);
  std::string error;
  const Json assets = load_cli_sources(args.positional, error);
  if (!error.empty()) throw CliFailure(error);
  // The whole analysis is built before anything is printed, so a failure leaves no partial JSON on
  // standard output. The missing-field lines go to standard error for the same reason: the output
  // can be piped straight into a JSON reader.
  const Json analysis = analyze_source_assets(assets, language, args.has("--with-text"));
  print_missing_fields("analyze", analysis["procurement_brief"]);
  const std::string text = dump_pretty(analysis) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return CLI_EXIT_OK;
}

int cmd_draft(const Args& args) {
  if (args.positional.empty()) throw UsageError(cli_texts::FILES_REQUIRED);
  // Options and configuration are checked before the files are read, so a mistyped command fails
  // at once and not after a long text extraction.
  const fs::path out = required_value(args, "--out", "DIR");
  DraftOptions options;
  options.language = language_option(args);
  options.instruction = trim(args.value_or("--instruction", ""));
  options.draft_model = trim(args.value_or("--draft-model", DEFAULT_DRAFT_MODEL));
  options.polish_model = trim(args.value_or("--polish-model", DEFAULT_POLISH_MODEL));
  // value_or covers only an absent option. An option given as blank, such as "--draft-model=",
  // falls back to the default here.
  if (options.draft_model.empty()) options.draft_model = DEFAULT_DRAFT_MODEL;
  if (options.polish_model.empty()) options.polish_model = DEFAULT_POLISH_MODEL;
  const Config config = cli_config();

  std::string error;
  const Json assets = load_cli_sources(args.positional, error);
  if (!error.empty()) throw CliFailure(error);
  require_enough_text(assets);
  print_missing_fields("draft", extract_procurement_brief(assets));

  const char* key = std::getenv("OPENAI_API_KEY");
  // A missing variable and a blank one both become an empty key. That is announced but not
  // refused, and the draft goes on without a model.
  options.api_key = key ? trim(key) : "";
  if (options.api_key.empty()) {
    std::fprintf(stderr, "tq-roriz draft: %s\n", cli_texts::NO_API_KEY_FALLBACK);
  }
  const fs::path path = draft_into(out, assets, options, config, cli_chat_settings());
  std::printf("%s\n", absolute_text(path).c_str());
  return CLI_EXIT_OK;
}

// What kind of file `export` was given.
enum class ExportInput { RequestBody, RunResult, Payload, NotADraft };

ExportInput export_input_kind(const Json& document) {
  // The order decides for files with several of these keys: "approved_payload" wins over
  // everything, and a file with both "draft_payload" and "sections" counts as a payload.
  if (document.contains("approved_payload")) return ExportInput::RequestBody;
  if (document.contains("draft_payload") && !document.contains("sections")) return ExportInput::RunResult;
  if (document.contains("sections")) return ExportInput::Payload;
  // An analyze output, or any other JSON object: nothing to export.
  return ExportInput::NotADraft;
}

// The export request a payload file stands for: a request body as it is, a run
// result by its draft payload, a payload as the approved payload itself.
Json export_request_of(const Json& document, ExportInput kind) {
  // Expects a kind other than NotADraft, which cmd_export refuses beforehand. The lookup of
  // "draft_payload" relies on the kind having been found by that very key, because reading an
  // absent key of a const object is undefined.
  if (kind == ExportInput::RequestBody) return document;
  if (kind == ExportInput::RunResult) return Json{{"approved_payload", document["draft_payload"]}};
  return Json{{"approved_payload", document}};
}

// Where the approval flag goes in the file given.
std::string approval_hint(ExportInput kind) {
  switch (kind) {
    case ExportInput::RequestBody:
      return cli_texts::APPROVE_REQUEST_BODY;
    case ExportInput::RunResult:
      return cli_texts::APPROVE_RUN_RESULT;
    default:
      return cli_texts::APPROVE_PAYLOAD;
  }
}

// The export endpoint's checks, in its order and with its Finnish texts. The
// command line has no run directory, so it checks as the run-scoped form does
// for a fresh run id. True with the normalised payload in `payload`, or false
// with the refusal's answer body there.
bool approved_payload_for_export(const Json& request_body, Json& payload) {
  ExportRequest request;
  // Zero stands for accepted; any other value is a refusal. The parsed request is needed only by
  // the call and is dropped.
  return validate_export_request(request_body, ExportForm::RunScoped, new_run_id(), request, payload) == 0;
}

std::string refusal_line(const Json& refusal) {
  const std::string error = text_of(json_field(refusal, "error"));
  // With the message "M", the code "E" and missing keys, the line reads "M (E): " followed by the
  // list. Without a message the code stands alone, so the line does not begin with empty space.
  std::string line = text_of(json_field(refusal, "message"));
  line = line.empty() ? error : line + " (" + error + ")";
  const Json& missing = json_field(refusal, "missing_keys");
  if (missing.is_array() && !missing.empty()) line += ": " + dump_line(missing);
  return line;
}

// The export's warnings, one line each on standard error.
void print_export_warnings(const char* command, const Json& payload, const Json& run_result) {
  for (const std::string& warning : offer_export_warnings(payload, run_result)) {
    std::fprintf(stderr, "tq-roriz %s: varoitus: %s\n", command, warning.c_str());
  }
}

int cmd_export(const Args& args) {
  if (args.positional.size() != 1) throw UsageError(cli_texts::ONE_PAYLOAD_REQUIRED);
  const fs::path out = required_value(args, "--out", "OFFER.docx");
  const fs::path source = args.positional.front();
  bool ok = false;
  const std::string text = read_whole_file(source, ok);
  const auto refused = [&source](const char* text) {
    return CliFailure(fill_template(text, {{"file", source.string()}}));
  };
  if (!ok) throw refused(cli_texts::FILE_NOT_READABLE);
  const Json document = parse_json_or_null(text);
  // A failed parse and the valid document `null` both arrive as null. Looking at the text tells
  // them apart, so a file holding just null gets the message about not being an object.
  if (document.is_null() && trim(text) != "null") throw refused(cli_texts::NOT_JSON);
  if (!document.is_object()) throw refused(cli_texts::NOT_JSON_OBJECT);

  const ExportInput kind = export_input_kind(document);
  if (kind == ExportInput::NotADraft) throw refused(cli_texts::NOT_A_DRAFT);
  Json payload;
  if (!approved_payload_for_export(export_request_of(document, kind), payload)) {
    std::string line = refusal_line(payload);
    // Only a missing approval gets the hint, and its wording depends on the kind of file, because
    // the flag belongs in a different place in each.
    if (text_of(json_field(payload, "error")) == errors::REVIEW_NOT_APPROVED.code) line += " " + approval_hint(kind);
    throw CliFailure(line);
  }
  const Config config = cli_config();
  export_docx_to(out, payload, export_settings(config));
  // The warnings come after the export has succeeded. Only a run result carries more than the
  // payload, so for the other kinds a null value is passed.
  print_export_warnings("export", payload, kind == ExportInput::RunResult ? document : Json());
  std::printf("%s\n", absolute_text(out).c_str());
  return CLI_EXIT_OK;
}

std::vector<std::string> sample_files(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing or unreadable directory sets the error code and ends the loop before it starts. The
  // caller then sees an empty list and reports that there are no samples.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && is_supported_upload_extension(upload_extension(name))) {
      files.push_back(it->path().string());
    }
  }
  // The order of a directory listing is unspecified; sorting gives the drafting the same input
  // order on every run and machine.
  std::sort(files.begin(), files.end());
  return files;
}

int cmd_demo(const Args& args) {
  if (!args.positional.empty()) throw UsageError(cli_texts::DEMO_TAKES_NO_FILES);
  const fs::path out = args.value_or("--out", DEFAULT_DEMO_DIR);
  // The default applies only when the option is absent, so "--out=" arrives here blank and is
  // refused.
  if (trim(out.string()).empty()) throw UsageError(cli_texts::DEMO_OUT_EMPTY);
  DraftOptions options;
  options.language = language_option(args);
  options.api_key = DEMO_API_KEY;
  const Config config = cli_config();

  const fs::path samples = config.resources_dir / "samples";
  const std::vector<std::string> files = sample_files(samples);
  if (files.empty()) throw CliFailure(fill_template(cli_texts::NO_SAMPLES, {{"dir", samples.string()}}));
  std::string error;
  const Json assets = load_cli_sources(files, error);
  if (!error.empty()) throw CliFailure(error);
  require_enough_text(assets);

  const std::optional<fs::path> fake = find_fake_openai();
  if (!fake) throw CliFailure(cli_texts::FAKE_MODEL_NOT_FOUND);
  // Started only after the samples have been loaded and checked. If anything later throws, its
  // destructor stops the server.
  FakeModelProcess model(*fake);
  // Filled in here and not from the environment, so a base URL configured for real drafting cannot
  // send the demo elsewhere.
  ChatSettings settings;
  settings.base_url = "http://127.0.0.1:" + std::to_string(model.port());
  settings.timeout_seconds = 60;
  settings.log_enabled = false;

  std::fprintf(stderr, "tq-roriz demo: tehdään luonnos %zu esimerkkitiedostosta (%s) testimallilla portissa %d\n",
               files.size(), samples.string().c_str(), model.port());
  Json result;
  const fs::path result_path = draft_into(out, assets, options, config, settings, &result);
  // Exporting needs no model, so the server goes as soon as the draft is on disk.
  model.stop();

  // The demo plays the reviewer: it approves the draft as it came.
  Json approved = result["draft_payload"];
  // Set on a copy. The result.json already written and `result`, used below for the warnings, keep
  // the draft as it was generated.
  approved["review_approved"] = true;
  Json payload;
  if (!approved_payload_for_export(Json{{"approved_payload", std::move(approved)}}, payload)) {
    throw CliFailure(refusal_line(payload));
  }
  const fs::path offer_path = out / "offer.docx";
  export_docx_to(offer_path, payload, export_settings(config));
  print_export_warnings("demo", payload, result);

  std::printf("result: %s\noffer:  %s\n", absolute_text(result_path).c_str(), absolute_text(offer_path).c_str());
  return CLI_EXIT_OK;
}

// One row of the command table. `valued` and `flags` are what parse_args accepts for the command,
// so an option added to a command function must also be listed in its row, or it is refused as
// unknown.
struct Command {
  const char* name;
  const char* help;
  std::set<std::string> valued;
  std::set<std::string> flags;
  int (*run)(const Args&);
};

// Returns null for an unknown name. "serve" is absent on purpose of the table's shape: it has no
// function to run and is handled by run_cli. The table is static, so the returned pointer stays
// valid.
const Command* find_command(const std::string& name) {
  static const Command commands[] = {
      {"analyze", ANALYZE_HELP, {"--language"}, {"--with-text"}, cmd_analyze},
      {"draft", DRAFT_HELP, {"--out", "--language", "--instruction", "--draft-model", "--polish-model"}, {}, cmd_draft},
      {"export", EXPORT_HELP, {"--out"}, {}, cmd_export},
      {"demo", DEMO_HELP, {"--out", "--language"}, {}, cmd_demo},
  };
  for (const Command& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- public

Json load_cli_sources(const std::vector<std::string>& paths, std::string& error) {
  // All or nothing: the first file that is refused sets `error` and empties the result, so callers
  // must look at `error` and not at the size of the list.
  Json assets = Json::array();
  error.clear();
  for (const std::string& given : paths) {
    const fs::path path = given;
    const std::string name = path.filename().string();
    // Judged by the name alone, before the disk is touched, so a missing file of an unsupported
    // type is reported for its type.
    if (!is_supported_upload_extension(upload_extension(name))) {
      error = fill_template(cli_texts::FILE_TYPE_UNSUPPORTED, {{"file", given}});
      return Json::array();
    }
    std::error_code ec;
    // Opening the file proves that it can be read, which existence alone does not. The stream is
    // closed again before the extraction opens the path itself.
    std::ifstream probe(path, std::ios::binary);
    if (!fs::is_regular_file(path, ec) || !probe) {
      error = fill_template(cli_texts::FILE_NOT_READABLE, {{"file", given}});
      return Json::array();
    }
    probe.close();
    assets.push_back(build_source_asset(name, absolute_text(path), guess_mime_type(name)));
  }
  return assets;
}

Json analyze_source_assets(const Json& source_assets, const std::string& language, bool with_text) {
  Json context = build_generation_context(source_assets, language);
  // Has to run before the parts of `context` are moved into the output below; afterwards the
  // brief, signals and plan would be empty.
  Json specs = build_offer_section_specs(source_assets, context["procurement_signals"], context["procurement_brief"],
                                         context["offer_plan"], language);
  Json evidence = Json::array();
  for (const Json& item : build_evidence_index(source_assets)) {
    evidence.push_back({{"id", json_field(item, "id")},
                        {"source_file", json_field(item, "source_file")},
                        {"excerpt", json_field(item, "excerpt")}});
  }
  Json assets = Json::array();
  for (const Json& asset : source_assets) {
    // Works on a copy, so the caller's assets keep their text even when the output leaves it out.
    Json copy = asset;
    if (!with_text && copy.is_object()) copy.erase("extracted_text");
    assets.push_back(std::move(copy));
  }
  Json out = Json::object();
  out["source_assets"] = std::move(assets);
  out["document_meta"] = std::move(context["document_meta"]);
  out["procurement_brief"] = std::move(context["procurement_brief"]);
  out["procurement_signals"] = std::move(context["procurement_signals"]);
  out["offer_plan"] = std::move(context["offer_plan"]);
  out["section_specs"] = std::move(specs);
  out["evidence_index"] = std::move(evidence);
  return out;
}

std::optional<int> run_cli(int argc, char** argv) {
  // No value means that the caller should start the service; a number is the exit code of a
  // command that has already finished. A bare "serve" ends the same way as no arguments at all.
  if (argc < 2) return std::nullopt;
  const std::string name = argv[1];
  std::string shown = name;
  try {
    if (name == "--help" || name == "-h" || name == "help") {
      std::fputs(GENERAL_HELP, stdout);
      return CLI_EXIT_OK;
    }
    if (name == "serve") {
      Args args = parse_args(argc, argv, 2, {}, {});
      if (args.has("--help")) {
        std::fputs(SERVE_HELP, stdout);
        return CLI_EXIT_OK;
      }
      if (!args.positional.empty()) throw UsageError(cli_texts::SERVE_TAKES_NO_ARGUMENTS);
      return std::nullopt;
    }
    const Command* command = find_command(name);
    if (!command) {
      // Clearing the name keeps an unknown command out of the prefix and drops the hint, which
      // would otherwise point to the help of a command that does not exist.
      shown.clear();
      throw UsageError(fill_template(cli_texts::UNKNOWN_COMMAND, {{"command", name}}));
    }
    Args args = parse_args(argc, argv, 2, command->valued, command->flags);
    // Help is answered before the command checks its files and required options, so "draft --help"
    // works alone. An unknown option beside it is still refused, since parsing comes first.
    if (args.has("--help")) {
      std::fputs(command->help, stdout);
      return CLI_EXIT_OK;
    }
    return command->run(args);
  } catch (const UsageError& e) {
    // A mistake in draft's options gives "tq-roriz draft: ... (katso tq-roriz draft --help)".
    const std::string prefix = shown.empty() ? "tq-roriz" : "tq-roriz " + shown;
    const std::string hint = shown.empty() ? "" : " (katso " + prefix + " --help)";
    std::fprintf(stderr, "%s: %s%s\n", prefix.c_str(), e.what(), hint.c_str());
    return CLI_EXIT_USAGE;
  } catch (const ConfigProblem& e) {
    // The command name is left out because the problem lies in the environment. This handler and
    // the one above must stay before std::exception, which would otherwise catch both types and
    // answer 1 instead of 2.
    std::fprintf(stderr, "tq-roriz: %s\n", e.what());
    return CLI_EXIT_USAGE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq-roriz %s: %s\n", shown.c_str(), e.what());
    return CLI_EXIT_FAILED;
  } catch (...) {
    std::fprintf(stderr, "tq-roriz %s: %s\n", shown.c_str(), cli_texts::UNEXPECTED_ERROR);
    return CLI_EXIT_FAILED;
  }
}

}  // namespace tq
