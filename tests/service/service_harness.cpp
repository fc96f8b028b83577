/*
 * Runs the service binary and the fake model server as child processes and talks to them over
 * loopback sockets. A constructor starts the child with its standard output on a pipe, reads up to
 * the first newline and takes the port from that line; requests can be sent once it returns.
 * http_request puts the request text together and hands it to send_raw, which collects the answer
 * and splits it into status, headers and body. Each process object holds the child's pid, and its
 * destructor ends the child and waits for it. The file, text and timestamp helpers prepare test
 * data and read results back.
 */
#include "service_harness.hpp"

#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tq::testing {

namespace fs = std::filesystem;

// Compares names without regard to case and returns the first match. An absent header and one with
// an empty value both give an empty string.
std::string RawResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs a writable copy that ends in a
  // null byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(buf.data());
}

std::string days_ago(int days) {
  // The day count is widened before the multiplication, so a large count cannot overflow int.
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text has left its buffer
  // before the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The timeout covers the reading alone, as one deadline for the whole answer. When it passes there
// is no error: the caller gets whatever arrived, and status 0 if that was nothing.
RawResponse send_raw(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  RawResponse response;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<std::size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    response.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // If the blank line never came, everything received counts as the head and the body stays empty.
  auto head_end = response.raw.find("\r\n\r\n");
  std::string head = response.raw.substr(0, head_end);
  if (head_end != std::string::npos) response.body = response.raw.substr(head_end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  // getline cuts at the line feed, so the carriage return of each CRLF is still there.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  response.status_line = line;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, so atoi reads 200 and stops at the space.
  // Lines of 12 characters or fewer leave the status at 0.
  if (line.size() > 12) response.status = std::atoi(line.c_str() + 9);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Repeated headers stay separate entries in the order received.
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  return response;
}

RawResponse http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // A length or transfer encoding given by the caller replaces the computed one, so a test can
  // send a length that differs from the body.
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      has_length = true;
    }
  }
  // A POST with an empty body still announces "Content-Length: 0"; a GET without a body sends no
  // length.
  if (!has_length && (!body.empty() || method == "POST")) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  return send_raw(port, request);
}

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::string("sana") + std::to_string(i);
  return text;
}

std::pair<std::string, std::string> multipart_body(const std::map<std::string, std::string>& fields,
                                                   const std::vector<MultipartFile>& files) {
  // The boundary is fixed, so no field value or file content may contain it.
  const std::string boundary = "----tqBoundary7MA4YWxkTrZu0gW";
  std::string body;
  // Fields come first, in name order because of the map, then the files in the order given.
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  for (const auto& file : files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file.field + "\"; filename=\"" +
            file.filename + "\"\r\nContent-Type: " + file.content_type + "\r\n\r\n" + file.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {body, "multipart/form-data; boundary=" + boundary};
}

namespace {

// Later steps win: the inherited environment, then the closed port for the model API, then the
// test's overrides. The map keeps one entry for each name.
std::vector<std::string> build_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first equals sign, so a value may contain more of them.
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // A test never reaches the real model API: calls go to a closed loopback port unless
  // the test points them at the fake model server.
  env["TQ_RORIZ_OPENAI_BASE_URL"] = "http://127.0.0.1:1";
  for (const auto& [key, value] : overrides) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// Returns the child's pid, which the caller must wait for. A negative stdout_fd leaves the child
// on the test's own standard output.
int spawn(const std::map<std::string, std::string>& env, int stdout_fd, const fs::path& stderr_path) {
  std::vector<std::string> env_strings = build_environment(env);
  std::vector<char*> envp;
  // These pointers refer into env_strings, which must stay unchanged until execve has read them.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = TQ_BINARY_PATH;
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    // Opened before the descriptors from 3 up are closed; the copy on descriptor 2 survives that.
    // Truncation means a restart on the same path starts an empty log.
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    // Nothing else of the test goes along: above all not the read end of the banner
    // pipe, which would let a service whose output nobody reads any more block
    // once the pipe is full instead of having its writes refused.
    ::close_range(3, ~0U, 0);
    char* argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, fs::path data_dir) {
  if (data_dir.empty()) {
    data_dir_ = make_temp_dir("tq-roriz-e2e-");
    owns_data_dir_ = true;
  } else {
    data_dir_ = data_dir;
  }
  // emplace leaves a value the test has set alone. Port 0 lets the system choose a free port,
  // which the banner then reveals.
  env.emplace("TQ_RORIZ_DATA_DIR", data_dir_.string());
  env.emplace("TQ_RORIZ_PORT", "0");
  env.emplace("TQ_RORIZ_HOST", "127.0.0.1");
  // The log lies beside the data directory, not inside it, so the destructor removes it
  // separately.
  stderr_path_ = data_dir_.string() + ".stderr.log";
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn(env, pipefd[1], stderr_path_);
  ::close(pipefd[1]);
  // The banner names the port the server bound.
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{pipefd[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    // Zero bytes means that no process holds the write end any more, for instance because the
    // service ended before its banner. That is why the parent closes its own copy first.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  banner_ = out.substr(0, out.find('\n'));
  auto colon = banner_.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("no banner: " + out + " stderr: " + stderr_text());
  port_ = std::atoi(banner_.c_str() + colon + 1);
}

// The process is stopped and waited for before its files go, so it cannot write into a directory
// being removed. A directory passed in by the caller stays, ready for a restart.
ServiceProcess::~ServiceProcess() {
  kill(SIGTERM);
  std::error_code ec;
  if (owns_data_dir_) fs::remove_all(data_dir_, ec);
  fs::remove(stderr_path_, ec);
}

void ServiceProcess::kill(int signal) {
  // After the process has been waited for, pid_ is -1 and a second call does nothing. Passed to
  // ::kill, -1 would mean every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Checks every 20 ms without blocking. Death by a signal is reported as 128 plus its number, so
// SIGTERM (15) gives 143. A process already waited for also gives -1.
int ServiceProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string ServiceProcess::stderr_text() const { return read_file(stderr_path_); }

// The wait has no time limit, so this suits environments on which the binary ends by itself.
int run_binary_for_exit_code(const std::map<std::string, std::string>& env, std::string* stderr_out) {
  fs::path dir = make_temp_dir("tq-roriz-exit-");
  fs::path err = dir / "stderr.log";
  std::map<std::string, std::string> full = env;
  full.emplace("TQ_RORIZ_DATA_DIR", (dir / "data").string());
  int devnull = ::open("/dev/null", O_WRONLY);
  pid_t pid = spawn(full, devnull, err);
  ::close(devnull);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read before the directory that holds the log is removed.
  if (stderr_out) *stderr_out = read_file(err);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Failures do not throw: port_ stays 0, and the test has to check it before use.
FakeModelProcess::FakeModelProcess(std::vector<std::string> extra_args) {
  const std::string program = std::string(TQ_TOOLS_DIR) + "/fake_openai";
  std::vector<std::string> args = {program, "--port", "0", "--keep", "400"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(fds[1], 1);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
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
  // The first line has to begin with the port number; an empty line gives 0.
  port_ = std::atoi(line.c_str());
}

FakeModelProcess::~FakeModelProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// The fake keeps connections alive unless told otherwise; the harness reads to the close.
static const std::vector<std::pair<std::string, std::string>> FAKE_CONTROL_HEADERS = {
    {"Content-Type", "application/json"}, {"Connection", "close"}};

void FakeModelProcess::control(const Json& settings) const {
  http_request(port_, "POST", "/fake/scenario", dump_line(settings), FAKE_CONTROL_HEADERS);
}

void FakeModelProcess::reset() const { http_request(port_, "POST", "/fake/reset", "{}", FAKE_CONTROL_HEADERS); }

Json FakeModelProcess::calls() const {
  return parse_json_or_null(http_request(port_, "GET", "/fake/calls", "", {{"Connection", "close"}}).body);
}

long long FakeModelProcess::call_count() const {
  const Json c = calls();
  // -1 keeps an unreadable answer apart from a count of zero calls.
  return c.is_object() && c["count"].is_number() ? c["count"].get<long long>() : -1;
}

}  // namespace tq::testing
