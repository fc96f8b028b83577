#include "ingest/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tq {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes both ends of a pipe that are still open.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// Marks every descriptor above stderr close-on-exec, so the tool inherits none of
// the service's sockets or files. Only async-signal-safe calls: runs between fork and exec.
void cloexec_inherited_descriptors() {
#if defined(SYS_close_range)
  constexpr unsigned int kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Waits for the child without a deadline (used after SIGKILL or on a finished child).
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

ProcessResult run_process_impl(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                               std::size_t max_output) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) return result;

  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return result;
    program = *found;
  }

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a multi-threaded process.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return result;
  Pipe out;
  Pipe err;  // carries errno from a failed exec; closed by a successful one
  if (!out.open() || !err.open()) {
    ::close(devnull);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(devnull);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(devnull, STDIN_FILENO) < 0 || ::dup2(out.fd[1], STDOUT_FILENO) < 0 ||
        ::dup2(devnull, STDERR_FILENO) < 0) {
      int e = errno;
      write_all(err.fd[1], &e, sizeof e);
      ::_exit(127);
    }
    cloexec_inherited_descriptors();
    ::execv(program.c_str(), args.data());
    int e = errno;
    write_all(err.fd[1], &e, sizeof e);
    ::_exit(127);
  }

  ::close(devnull);
  ::setpgid(pid, pid);  // also from here, so the group exists whoever runs first
  out.close_end(1);
  err.close_end(1);

  int exec_errno = 0;
  {
    char buf[sizeof(int)];
    std::size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::read(err.fd[0], buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == sizeof buf) std::memcpy(&exec_errno, buf, sizeof exec_errno);
    if (got > 0 && exec_errno == 0) exec_errno = EIO;
  }
  if (exec_errno != 0) {
    reap(pid);
    return result;
  }
  result.started = true;

  // Rounded up, so the tool is never stopped before its deadline: 0 only once it has passed.
  auto remaining_ms = [&]() -> int {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
  };

  bool expired = false;
  char chunk[65536];
  for (;;) {
    int wait_ms = remaining_ms();
    if (wait_ms == 0) {
      expired = true;
      break;
    }
    struct pollfd pfd {
      out.fd[0], POLLIN, 0
    };
    int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      expired = true;  // cannot watch the pipe any more: stop the tool
      break;
    }
    if (ready == 0) continue;  // the deadline check above decides
    ssize_t n = ::read(out.fd[0], chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;  // end of output
    try {
      const std::size_t room = max_output - result.output.size();
      result.output.append(chunk, std::min(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) > room) {
        result.output_cut = true;  // enough read: the rest is not wanted
        break;
      }
    } catch (...) {
      expired = true;  // out of memory: stop the tool and report no output
      break;
    }
  }

  if (result.output_cut) {
    kill_group(pid);
    reap(pid);
    return result;
  }

  // The output is closed; the tool still has until the deadline to exit.
  while (!expired) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (r < 0 && errno != EINTR) return result;  // not ours to wait for (SIGCHLD ignored)
    if (remaining_ms() == 0) {
      expired = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  kill_group(pid);
  reap(pid);
  result.timed_out = true;
  result.exit_code = -1;
  result.output.clear();
  return result;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& program) {
  try {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
      if (is_executable_file(program)) return program;
      return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    std::string path_list = env ? env : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= path_list.size()) {
      std::size_t colon = path_list.find(':', start);
      if (colon == std::string::npos) colon = path_list.size();
      std::string dir = path_list.substr(start, colon - start);
      start = colon + 1;
      // An empty entry would mean the working directory: never search it.
      if (dir.empty()) continue;
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
      if (is_executable_file(candidate)) return candidate;
    }
  } catch (...) {
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output) {
  try {
    return run_process_impl(argv, timeout, max_output);
  } catch (...) {
    return ProcessResult{};
  }
}

}  // namespace tq
