/*
 * Checks a chat client from settings to log line, and then the fake server it talks to. The
 * settings, request body and reply parsing are plain functions, so tables of inputs and expected
 * values cover them without a network. The call tests first set a scenario on the fake, then run
 * the call while standard output is captured, and compare up to three views of it: the returned
 * result, the logged record and the request the fake stored. One fake is shared and keeps its
 * scenario from test to test, so a test that uses it must set the scenario itself. Certificate
 * checks start a separate TLS server with certificates made on the spot. The last tests pin down
 * the fake's own answers.
 */
#include "fake_server.hpp"

#include "generation/chat_client.hpp"
#include "ingest/subprocess.hpp"
#include "text/language.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tq {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers: the fake server as a child process, plain HTTP for its control endpoints,
// captured log lines, test certificates.

using FakeServer = testing::FakeOpenAiServer;

// The last call the fake recorded, or null.
Json last_call(const FakeServer& fake) {
  // Each check guards the next one: the list is only indexed once it is known to exist and to hold
  // something. The result is a copy, because the parsed snapshot dies when the function returns.
  const Json c = fake.calls();
  if (!c.is_object() || !c["calls"].is_array() || c["calls"].empty()) return nullptr;
  return c["calls"].back();
}

// One fake shared by the tests that only change its scenario.
FakeServer& shared_fake() {
  // Started on first use and kept until the process ends, so the cost of a child process is paid
  // once. Whatever scenario one test leaves behind is still active in the next.
  static FakeServer fake;
  return fake;
}

// Logging is on because most callers count the printed records. The time-out is written straight
// into the struct, so a test may lower it below the 30 seconds that the environment parser
// enforces.
ChatSettings settings_for(const std::string& base_url) {
  ChatSettings settings;
  settings.base_url = base_url;
  settings.timeout_seconds = 30;
  settings.log_enabled = true;
  return settings;
}

// A port on which nothing listens.
int closed_port() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
  // The socket never listens and is closed again, so a connection to that number is refused at
  // once, as long as no other process takes it meanwhile.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Every "[openai] " line printed while `fn` runs, parsed.
template <typename Fn>
std::vector<Json> logged_records(Fn&& fn, std::string* raw = nullptr) {
  ::testing::internal::CaptureStdout();
  // Google Test allows one stdout capture at a time, so fn must not call logged_records itself.
  // Anything fn starts must also have finished printing when it returns, or its lines fall outside
  // the capture.
  fn();
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (raw) *raw = out;
  std::vector<Json> records;
  std::size_t start = 0;
  // Splits by hand so that a last line without a line feed still counts: end then becomes the size
  // of the text, and start moves one past it, which ends the loop.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // The prefix "[openai] " is 9 characters long, so the rest is the JSON. A matching line is
    // counted whether or not its JSON is whole, which lets a test notice a damaged line instead of
    // losing it.
    if (starts_with(line, "[openai] ")) records.push_back(parse_json_or_null(line.substr(9)));
    start = end + 1;
  }
  return records;
}

// Keys come in the order in which Json stores them. The tests compare the list with fixed,
// unsorted lists, so they check the order of the keys as well as their presence. A value that is
// not an object gives an empty list.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& item : object.items()) keys.push_back(item.key());
  }
  return keys;
}

// Paths of the PEM files that the certificate test hands to the server and the client. They may be
// used only when ok is true, since a failed command can leave some of them missing.
struct TlsFiles {
  fs::path dir;
  std::string ca;        // signs the server certificate
  std::string other_ca;  // trusted by nobody here
  std::string cert;      // for IP 127.0.0.1 only
  std::string key;
  bool ok = false;
};

// Runs the openssl tool once per process, inside the initializer of a static, and returns the same
// paths afterwards. It makes two independent authorities and one server certificate signed by the
// first, so a test can trust the right one, the wrong one or neither.
const TlsFiles& tls_files() {
  static const TlsFiles files = [] {
    TlsFiles f;
    // The process id keeps test processes that run side by side from writing over each other's
    // keys.
    f.dir = fs::temp_directory_path() / ("tq-chat-tls-" + std::to_string(getpid()));
    fs::create_directories(f.dir);
    const std::string d = f.dir.string();
    f.ca = d + "/ca.pem";
    f.other_ca = d + "/other-ca.pem";
    f.cert = d + "/server.pem";
    f.key = d + "/server.key";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before openssl reads it. The only subject name is the IP address, which
    // is why a connection to "localhost" must fail later on.
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    // Makes one self-signed authority as a key and certificate pair named after its first
    // argument. -nodes leaves the key unencrypted, since openssl would otherwise ask for a
    // passphrase and block the test.
    auto ca = [&](const std::string& name, const std::string& cn) {
      return run_process({"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-keyout",
                          d + "/" + name + ".key",
                          "-out",
                          d + "/" + name + ".pem",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=" + cn,
                          "-addext",
                          "basicConstraints=critical,CA:TRUE",
                          "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign"})
                 .exit_code == 0;
    };
    // The order matters: the last command signs with ca.pem and ca.key from the first and reads
    // server.csr from the third. The chain stops at the first failure and leaves ok false, which
    // the test reports as missing certificates.
    f.ok = ca("ca", "tq test CA") && ca("other-ca", "tq other CA") &&
           run_process({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", f.key, "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"})
                   .exit_code == 0 &&
           run_process({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", f.ca, "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-out", f.cert, "-days", "2", "-extfile", d + "/ext.cnf"})
                   .exit_code == 0;
    return f;
  }();
  // Built after the paths and therefore destroyed before them at exit. It still holds its own copy
  // of the directory, so it does not depend on that order.
  static const struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      // The error_code form of remove_all reports a failure without throwing, which matters here
      // because an exception leaving a destructor ends the process.
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{files.dir};
  return files;
}

// ---------------------------------------------------------------------------
// Settings

TEST(ChatSettings, TimeoutParsing) {
  // Three outcomes are kept apart. Blank text gives the default of 120, a whole number is raised
  // to at least 30 (so "10", "0" and "-5" all give 30), and text that is not a whole number in
  // range gives nullopt. The 23-digit number belongs to the last group: overflow counts as
  // invalid, not as a very long time-out.
  struct Case {
    const char* text;
    std::optional<long> expected;
  };
  const std::vector<Case> cases = {
      {"", 120},
      {"   ", 120},
      {"10", 30},
      {"30", 30},
      {"45", 45},
      {" 60 ", 60},
      {"+40", 40},
      {"-5", 30},
      {"0", 30},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"12s", std::nullopt},
      {"+", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_openai_timeout_seconds(c.text), c.expected) << "'" << c.text << "'";
  }
}

// Case and outer spaces are ignored, so " No " turns logging off. The whole word has to match:
// "nope" begins with "no" but leaves logging on, and so does "off", which is not among the
// recognised words.
TEST(ChatSettings, LogEnabledParsing) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", true},       {"1", true},      {"0", false},  {"no", false}, {" No ", false},
      {"FALSE", false}, {"false", false}, {"off", true}, {"yes", true}, {"nope", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_openai_log_enabled(c.text), c.enabled) << "'" << c.text << "'";
}

// Sets or removes environment variables for the life of the object and puts the earlier state back
// at the end, also when an assertion leaves the test early. The environment belongs to the whole
// process, so no other thread should read or change it meanwhile.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied into a string before setenv runs, because the pointer from getenv
      // may no longer be valid after the variable changes. A variable that did not exist is
      // remembered as nullopt, which differs from one that was empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnv() {
    // A variable that was absent before is removed again rather than set to an empty string, so
    // later code sees exactly the earlier state.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // The value of each touched variable before the change; nullopt means it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every case names all six variables, including those it wants unset, so values from the
// developer's own shell cannot change the outcome.
TEST(ChatSettings, ReadFromEnvironment) {
  struct Case {
    const char* label;
    std::map<std::string, std::optional<std::string>> env;
    ChatSettings expected;
  };
  // The concurrency of 4 is the expected default. It applies both when the variable is unset and
  // when it holds a word such as "many", while " 1 " is trimmed and read as 1.
  auto make = [](std::string base, long timeout, bool log, std::string bundle, int concurrency = 4) {
    ChatSettings s;
    s.base_url = std::move(base);
    s.timeout_seconds = timeout;
    s.log_enabled = log;
    s.ca_bundle = std::move(bundle);
    s.model_concurrency = concurrency;
    return s;
  };
  const std::vector<Case> cases = {
      {"nothing set",
       {{"TQ_RORIZ_OPENAI_BASE_URL", std::nullopt},
        {"TQ_RORIZ_OPENAI_TIMEOUT_SECONDS", std::nullopt},
        {"TQ_RORIZ_OPENAI_LOG_ENABLED", std::nullopt},
        {"TQ_RORIZ_CA_BUNDLE", std::nullopt},
        {"RAAMITIN_CA_BUNDLE", std::nullopt},
        {"TQ_RORIZ_MODEL_CONCURRENCY", std::nullopt}},
       make("https://api.openai.com", 120, true, "")},
      {"empty variables count as unset, the legacy bundle name is read, values are trimmed",
       {{"TQ_RORIZ_OPENAI_BASE_URL", " http://127.0.0.1:9000 "},
        {"TQ_RORIZ_OPENAI_TIMEOUT_SECONDS", "10"},
        {"TQ_RORIZ_OPENAI_LOG_ENABLED", "FALSE"},
        {"TQ_RORIZ_CA_BUNDLE", ""},
        {"RAAMITIN_CA_BUNDLE", "  /etc/legacy.pem "},
        {"TQ_RORIZ_MODEL_CONCURRENCY", " 1 "}},
       make("http://127.0.0.1:9000", 30, false, "/etc/legacy.pem", 1)},
      {"the current bundle name wins; an invalid time-out falls back to the default",
       {{"TQ_RORIZ_OPENAI_BASE_URL", ""},
        {"TQ_RORIZ_OPENAI_TIMEOUT_SECONDS", "soon"},
        {"TQ_RORIZ_OPENAI_LOG_ENABLED", "off"},
        {"TQ_RORIZ_CA_BUNDLE", "/etc/current.pem"},
        {"RAAMITIN_CA_BUNDLE", "/etc/legacy.pem"},
        {"TQ_RORIZ_MODEL_CONCURRENCY", "many"}},
       make("https://api.openai.com", 120, true, "/etc/current.pem")},
  };
  for (const auto& c : cases) {
    // Lives until the end of this pass through the loop, so the settings are read under the case's
    // variables and the old ones are back before the next case.
    ScopedEnv env(c.env);
    const ChatSettings s = load_chat_settings_from_env();
    EXPECT_EQ(s.base_url, c.expected.base_url) << c.label;
    EXPECT_EQ(s.timeout_seconds, c.expected.timeout_seconds) << c.label;
    EXPECT_EQ(s.log_enabled, c.expected.log_enabled) << c.label;
    EXPECT_EQ(s.ca_bundle, c.expected.ca_bundle) << c.label;
    EXPECT_EQ(s.model_concurrency, c.expected.model_concurrency) << c.label;
    // The bundle path must reach the TLS context unchanged, and an empty path must stay empty
    // there instead of being replaced by a file name.
    EXPECT_EQ(create_ssl_context(s).ca_file, c.expected.ca_bundle) << c.label;
  }
}

TEST(ChatSettings, EndpointAllowsPlainHttpOnlyOnLoopback) {
  struct Case {
    const char* base;
    const char* url;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"https://api.openai.com", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/", "https://api.openai.com/v1/chat/completions"},
      {"https://proxy.example.com/openai", "https://proxy.example.com/openai/v1/chat/completions"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://localhost:9", "http://localhost:9/v1/chat/completions"},
      {"HTTP://LOCALHOST:9", "http://LOCALHOST:9/v1/chat/completions"},
      {"http://[::1]:7", "http://[::1]:7/v1/chat/completions"},
      {"http://example.com", ""},
      {"http://10.0.0.1:8080", ""},
      {"http://127.0.0.1.example.com", ""},
      {"http://localhost.example.com", ""},
      {"http://127.0.0.1@example.com", ""},
      {"ftp://127.0.0.1", ""},
      {"api.openai.com", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const ChatEndpoint endpoint = chat_completions_endpoint(c.base);
    EXPECT_EQ(endpoint.url, c.url) << c.base;
    // Exactly one of url and error is filled, so a caller can test either of them to learn whether
    // the address was accepted.
    EXPECT_EQ(endpoint.error.empty(), std::string(c.url) != "") << c.base;
  }
}

// ---------------------------------------------------------------------------
// Request body and reply parsing

TEST(ChatRequestBody, KeysPerModelFamily) {
  // The name of the token limit depends on how the model name begins. "GPT-5.2" matches "gpt-5"
  // without regard to case, whereas "o3-gpt-5" and " gpt-5" do not start with it and get
  // max_tokens. The name is not trimmed first.
  struct Case {
    std::string model;
    bool response_json;
    double temperature;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> with_mct = {"model", "temperature", "messages", "max_completion_tokens"};
  const std::vector<std::string> with_mt = {"model", "temperature", "messages", "max_tokens"};
  // Takes the list by value, so the two base lists stay as they are and can be used again in other
  // cases. The new key goes last, where the body has it.
  auto plus_format = [](std::vector<std::string> keys) {
    keys.push_back("response_format");
    return keys;
  };
  const std::vector<Case> cases = {
      {"GPT-5.2", false, 0.2, with_mct},
      {"gpt-5", true, 0.0, plus_format(with_mct)},
      {"gpt-5-mini", false, 1.0, with_mct},
      {"gpt-4.1", false, 0.2, with_mt},
      {"gpt-4.1", true, 0.1, plus_format(with_mt)},
      {"o3-gpt-5", false, 0.2, with_mt},
      {" gpt-5", false, 0.2, with_mt},
  };
  for (const auto& c : cases) {
    const Json body =
        parse_json_or_null(build_chat_request_body(c.model, "S", "U", c.temperature, 1234, c.response_json));
    // Compares order too, since the body is later checked byte for byte and a moved key would
    // change its text.
    EXPECT_EQ(keys_of(body), c.keys) << c.model;
    EXPECT_EQ(body["model"], c.model);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), c.temperature) << "temperature is sent for every model";
    // Index 3 is the limit key in every expected list, because response_format is only ever added
    // behind it.
    const char* limit_key = c.keys[3] == "max_tokens" ? "max_tokens" : "max_completion_tokens";
    EXPECT_EQ(body[limit_key], 1234) << c.model;
    if (c.response_json) {
      // The extra parentheses keep the comma inside the braces from being read as the start of
      // another macro argument.
      EXPECT_EQ(body["response_format"], (Json{{"type", "json_object"}}));
    }
  }
}

TEST(ChatRequestBody, ExactTextEscapesNonAscii) {
  EXPECT_EQ(build_chat_request_body("gpt-4.1", "Järjestelmä", "Käyttäjä 😀 \"x\"", 0.2, 3200, true),
            R"({"model": "gpt-4.1", "temperature": 0.2, "messages": [{"role": "system", "content": )"
            R"("J\u00e4rjestelm\u00e4"}, {"role": "user", "content": "K\u00e4ytt\u00e4j\u00e4 \ud83d\ude00 \"x\""}], )"
            R"("max_tokens": 3200, "response_format": {"type": "json_object"}})");
  EXPECT_EQ(build_chat_request_body("gpt-5.2", "s", "u", 0.0, 6, false),
            R"({"model": "gpt-5.2", "temperature": 0.0, "messages": [{"role": "system", "content": "s"}, )"
            R"({"role": "user", "content": "u"}], "max_completion_tokens": 6})");
}

// A string is returned with its outer whitespace, yet counts as no reply when it is blank. List
// parts are trimmed one by one instead. In the mixed list only "a" and " c" are maps with a string
// under "text", so the result is "a", a line feed and "c". An empty first choice gives no reply
// even when a second one has text.
TEST(ChatReplyContent, ChoicesAndContentShapes) {
  struct Case {
    const char* label;
    const char* reply;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"string content is returned unchanged", R"({"choices": [{"message": {"content": "  Hei\n"}}]})", "  Hei\n"},
      {"blank string", R"({"choices": [{"message": {"content": "   "}}]})", std::nullopt},
      {"list items trimmed, blank ones skipped",
       R"({"choices": [{"message": {"content": [{"text": " a "}, {"text": ""}]}}]})", "a"},
      {"list items joined by line feeds, non-maps and non-strings skipped",
       R"({"choices": [{"message": {"content": [{"text": "a"}, "b", {"text": 3}, {"type": "x"}, {"text": " c"}]}}]})",
       "a\nc"},
      {"list without usable text", R"({"choices": [{"message": {"content": [{"text": "  "}]}}]})", std::nullopt},
      {"only the first choice counts",
       R"({"choices": [{"message": {"content": ""}}, {"message": {"content": "second"}}]})", std::nullopt},
      {"null content", R"({"choices": [{"message": {"content": null}}]})", std::nullopt},
      {"message not a map", R"({"choices": [{"message": "text"}]})", std::nullopt},
      {"choice not a map", R"({"choices": ["text"]})", std::nullopt},
      {"choices empty", R"({"choices": []})", std::nullopt},
      {"choices not a list", R"({"choices": {"message": {"content": "x"}}})", std::nullopt},
      {"no choices", R"({"id": "x"})", std::nullopt},
      {"not an object", R"([1, 2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_reply_content(parse_json_or_null(c.reply)), c.expected) << c.label;
}

// The results follow from parsing the stretch between the first opening and the last closing
// brace. For [{"a": 1}] that stretch is a full object. For two objects it is {"a": 1}, {"b": 2},
// which is not valid JSON, so the answer is null and neither object is picked. In the truncated
// case the stretch ends inside an open list and fails as well.
TEST(ExtractJsonObject, TolerantOfProseAndFences) {
  struct Case {
    const char* label;
    std::string text;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"plain object", R"({"a": 1})", Json{{"a", 1}}},
      {"surrounding whitespace", "\n  {\"a\": 1}  \n", Json{{"a", 1}}},
      {"prose before and after", "Tässä vastaus:\n{\"a\": {\"b\": [1]}}\nKiitos!", Json{{"a", Json{{"b", {1}}}}}},
      {"code fence", "```json\n{\"sections\": []}\n```", Json{{"sections", Json::array()}}},
      {"array of numbers", "[1, 2]", nullptr},
      {"array holding one object: the span is that object", R"([{"a": 1}])", Json{{"a", 1}}},
      {"array holding two objects", R"([{"a": 1}, {"b": 2}])", nullptr},
      {"two objects separated by prose", R"({"a": 1} ja {"b": 2})", nullptr},
      {"no braces", "pelkkää tekstiä", nullptr},
      {"empty", "", nullptr},
      {"blank", " \n\t ", nullptr},
      {"closing brace before the opening one", "} väärin {", nullptr},
      {"truncated", R"({"sections": [{"title": "1. A", "paragraphs": ["x"]}, {"title": "2)", nullptr},
      {"a JSON string holding an object", R"("{\"a\": 1}")", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_object(c.text), c.expected) << c.label;
}

// ---------------------------------------------------------------------------
// Calls against the fake server

TEST(ChatCall, EmptyKeyMakesNoCallAndNoLogLine) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  fake.control({{"scenario", "ok"}, {"fail_first", 0}});
  // The scenario would answer normally, so an unchanged call count shows that the client stopped
  // before sending and not that the server failed.
  const long before = fake.call_count();
  ChatResult result;
  const auto records = logged_records(
      [&] { result = call_openai_chat("", "gpt-4.1", "s", "u", 0.2, 100, false, "x", settings_for(fake.url())); });
  EXPECT_EQ(result.error, std::string("OPENAI_API_KEY puuttuu"));
  EXPECT_FALSE(result.reply);
  // No request was made, so there is nothing to log: the error goes to the caller alone.
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(fake.call_count(), before);
}

// Each sensitive text carries its own marker word, one each for the key, the system prompt, the
// user prompt and the reply. That makes a leak easy to find in the output and shows which value
// leaked.
TEST(ChatCall, SendsTheBodyAndHeadersAndLogsWithoutSecrets) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  const std::string key = "sk-SECRET-KEY-0123456789";
  const std::string system_text = "SYSTEM-SECRET ohje";
  const std::string user_text = "PROMPT-SECRET käyttäjän teksti ÄÖ";
  struct Case {
    std::string model;
    bool response_json;
    double temperature;
    int max_tokens;
    std::string request_name;
    // Differs from request_name only when that is empty: the log then shows "chat_completion", so
    // a record always has a name.
    std::string logged_name;
  };
  const std::vector<Case> cases = {
      {"gpt-4.1", true, 0.1, 4320, "json_generation:gpt-4.1:attempt_2", "json_generation:gpt-4.1:attempt_2"},
      {"GPT-5.2", false, 0.0, 780, "", "chat_completion"},
  };
  fake.control({{"scenario", "fixed"}, {"content", "REPLY-SECRET vastaus"}, {"fail_first", 0}});
  for (const auto& c : cases) {
    ChatResult result;
    std::string raw;
    const auto records = logged_records(
        [&] {
          result = call_openai_chat(key, c.model, system_text, user_text, c.temperature, c.max_tokens, c.response_json,
                                    c.request_name, settings_for(fake.url()));
        },
        &raw);
    EXPECT_EQ(result.reply, std::string("REPLY-SECRET vastaus")) << c.model;
    EXPECT_FALSE(result.error) << c.model;

    const Json call = last_call(fake);
    ASSERT_TRUE(call.is_object());
    // Compares the bytes that arrived with what the body builder returns. The builder's own text
    // is pinned in the ChatRequestBody tests, so together they fix what goes over the wire.
    EXPECT_EQ(call["raw"].get<std::string>(),
              build_chat_request_body(c.model, system_text, user_text, c.temperature, c.max_tokens, c.response_json));
    EXPECT_EQ(call["authorization"], "Bearer " + key);
    EXPECT_EQ(call["content_type"], "application/json");

    ASSERT_EQ(records.size(), 1u) << raw;
    const Json& record = records[0];
    // Successful records have these ten keys in this order. Failed ones have a shorter list,
    // checked in the test of failure kinds.
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"request_name", "model", "temperature", "max_tokens", "response_json",
                                        "elapsed_ms", "prompt_tokens", "completion_tokens", "total_tokens", "ok"}));
    EXPECT_EQ(record["request_name"], c.logged_name);
    EXPECT_EQ(record["model"], c.model);
    EXPECT_DOUBLE_EQ(record["temperature"].get<double>(), c.temperature);
    EXPECT_EQ(record["max_tokens"], c.max_tokens) << "the limit is logged under max_tokens for every model";
    EXPECT_EQ(record["response_json"], c.response_json);
    EXPECT_TRUE(record["elapsed_ms"].is_number_integer());
    EXPECT_TRUE(record["prompt_tokens"].is_number_integer());
    EXPECT_EQ(record["total_tokens"].get<long>(),
              record["prompt_tokens"].get<long>() + record["completion_tokens"].get<long>());
    EXPECT_EQ(record["ok"], true);
    // Searches the whole captured output and not only the parsed record, so a value printed on
    // some other line is found too.
    for (const char* secret : {"SECRET-KEY", "SYSTEM-SECRET", "PROMPT-SECRET", "REPLY-SECRET"}) {
      EXPECT_FALSE(contains(raw, secret)) << secret << " in " << raw;
    }
    EXPECT_TRUE(starts_with(raw, "[openai] {\"request_name\": ")) << raw;
    EXPECT_TRUE(ends_with(raw, "\"ok\": true}\n")) << raw;
  }
}

TEST(ChatCall, FailureKindsAndTheirTexts) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  // The letters take two bytes each, which tells a cut by characters from a cut by bytes. The text
  // before them is 23 characters, so the first 600 characters hold 577 letters and 1177 bytes. A
  // cut at 600 bytes would end in the middle of a letter.
  const std::string long_body = std::string(R"({"error": {"message": ")") + [] {
    std::string s;
    for (int i = 0; i < 700; ++i) s += "ä";
    return s;
  }() + "\"}}";
  // One failing or odd answer with what the caller gets and what is logged. Where neither error
  // nor error_prefix is set, a reply is expected.
  struct Case {
    const char* label;
    Json control;
    std::optional<std::string> reply;
    std::optional<std::string> error;  // exact
    std::string error_prefix;          // when the exact text depends on the library
    bool logged_ok;
    std::string log_error;  // exact, when not logged_ok
    std::string log_error_prefix;
  };
  const std::string body_500 =
      R"({"error": {"message": "The server had an error while processing your request.", "type": "server_error", "param": null, "code": null}})";
  const std::string body_401 =
      R"({"error": {"message": "Incorrect API key provided. You can find your API key in your account settings.", "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}})";
  const std::vector<Case> cases = {
      {"HTTP 500",
       {{"scenario", "http_500"}},
       std::nullopt,
       "OpenAI HTTP virhe: " + body_500,
       "",
       false,
       "HTTPError: " + utf8_prefix(body_500, 240),
       ""},
      {"HTTP 401 with an error body",
       {{"scenario", "http_401"}},
       std::nullopt,
       "OpenAI HTTP virhe: " + body_401,
       "",
       false,
       "HTTPError: " + utf8_prefix(body_401, 240),
       ""},
      {"a long error body is cut by characters, 600 returned and 240 logged",
       {{"scenario", "fixed_body"}, {"status", 400}, {"body", long_body}},
       std::nullopt,
       "OpenAI HTTP virhe: " + utf8_prefix(long_body, 600),
       "",
       false,
       "HTTPError: " + utf8_prefix(long_body, 240),
       ""},
      {"an echoed key never reaches the log or the error text",
       {{"scenario", "fixed_body"}, {"status", 401}, {"body", "bad key sk-ECHOED-0123456789"}},
       std::nullopt,
       "OpenAI HTTP virhe: bad key ***",
       "",
       false,
       "HTTPError: bad key ***",
       ""},
      {"a body that is not JSON",
       {{"scenario", "non_json_body"}},
       std::nullopt,
       std::nullopt,
       "OpenAI virhe: vastaus ei ollut JSON-muotoista",
       false,
       "",
       "vastaus ei ollut JSON-muotoista"},
      {"a reply without choices is logged as a success",
       {{"scenario", "fixed_body"}, {"status", 200}, {"body", R"({"id": "x"})"}},
       std::nullopt,
       "OpenAI vastaus oli tyhjä",
       "",
       true,
       "",
       ""},
      {"empty content", {{"scenario", "empty"}}, std::nullopt, "OpenAI vastaus oli tyhjä", "", true, "", ""},
      {"blank content", {{"scenario", "blank"}}, std::nullopt, "OpenAI vastaus oli tyhjä", "", true, "", ""},
      {"content as a list of parts",
       {{"scenario", "fixed"}, {"content", Json::parse(R"([{"text": " a "}, {"text": ""}])")}},
       "a",
       std::nullopt,
       "",
       true,
       "",
       ""},
  };
  for (const auto& c : cases) {
    Json control = c.control;
    // Zero sets no limit on how many calls get the scenario. It is sent each time because the
    // shared fake keeps an earlier limit.
    control["fail_first"] = 0;
    fake.control(control);
    ChatResult result;
    const auto records = logged_records([&] {
      // The key is the same text that one case's server body echoes back. It must be the real key
      // of the call, since that is what the client replaces with ***.
      result =
          call_openai_chat("sk-ECHOED-0123456789", "gpt-4.1", "s", "u", 0.2, 100, true, "", settings_for(fake.url()));
    });
    EXPECT_EQ(result.reply, c.reply) << c.label;
    if (c.error) {
      EXPECT_EQ(result.error, c.error) << c.label;
    }
    if (!c.error_prefix.empty()) {
      ASSERT_TRUE(result.error) << c.label;
      EXPECT_TRUE(starts_with(*result.error, c.error_prefix)) << c.label << ": " << *result.error;
    }
    // One of reply and error is set, never both and never neither, so callers can rely on either
    // one alone.
    EXPECT_NE(result.reply.has_value(), result.error.has_value()) << c.label;
    ASSERT_EQ(records.size(), 1u) << c.label;
    const Json& record = records[0];
    EXPECT_EQ(record["ok"], c.logged_ok) << c.label;
    // An empty reply is an error for the caller but a success in the log, because the HTTP
    // exchange itself worked. Such records have the longer key list, so the checks below do not
    // apply to them.
    if (c.logged_ok) continue;
    // A failed record has neither elapsed_ms nor token counts; error stands after ok instead.
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"request_name", "model", "temperature", "max_tokens",
                                                         "response_json", "ok", "error"}))
        << c.label;
    if (!c.log_error.empty()) {
      EXPECT_EQ(record["error"], c.log_error) << c.label;
    }
    if (!c.log_error_prefix.empty()) {
      EXPECT_TRUE(starts_with(record["error"].get<std::string>(), c.log_error_prefix)) << c.label;
    }
  }
}

TEST(ChatCall, UsageIsNullWhenTheReplyHasNone) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  fake.control({{"scenario", "no_usage"}, {"fail_first", 0}});
  ChatResult result;
  const auto records = logged_records([&] {
    result = call_openai_chat("k", "gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false, "health_check",
                              settings_for(fake.url()));
  });
  EXPECT_EQ(result.reply, std::string("ok"));
  ASSERT_EQ(records.size(), 1u);
  // The three keys stay in the record with null values when the server reports no usage, so the
  // shape of a successful record does not change.
  for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
    EXPECT_TRUE(records[0][key].is_null()) << key;
  }
}

TEST(ChatCall, ConnectionRefusedAndSlowReplies) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  // The delay of 9 seconds is longer than both the 2-second time-out and the 4.5-second limit
  // checked below, so a client that simply waited for the answer would fail the test.
  fake.control({{"scenario", "slow"}, {"delay_ms", 9000}, {"fail_first", 0}});
  struct Case {
    const char* label;
    std::string base_url;
    long timeout_seconds;
  };
  const std::vector<Case> cases = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port()), 30},
      {"the reply stalls beyond the time-out", fake.url(), 2},
  };
  for (const auto& c : cases) {
    ChatSettings settings = settings_for(c.base_url);
    // Replaces the 30 seconds from settings_for. In the first case the limit is never reached,
    // since the refusal comes at once.
    settings.timeout_seconds = c.timeout_seconds;
    ChatResult result;
    const auto started = std::chrono::steady_clock::now();
    const auto records =
        logged_records([&] { result = call_openai_chat("k", "gpt-4.1", "s", "u", 0.2, 100, false, "", settings); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.error) << c.label;
    EXPECT_TRUE(starts_with(*result.error, "OpenAI virhe: ")) << c.label << ": " << *result.error;
    // The wording after the prefix comes from the network library and may vary, so the test only
    // asks that there is some.
    EXPECT_GT(result.error->size(), std::string("OpenAI virhe: ").size()) << c.label;
    // Within a second of the time-out, well before the overall bound of three time-outs.
    EXPECT_LT(took, std::chrono::milliseconds(4500)) << c.label;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ok"], false);
    // Caller and log get the same detail; only the caller's text has the prefix in front.
    EXPECT_EQ("OpenAI virhe: " + records[0]["error"].get<std::string>(), *result.error) << c.label;
  }
  // Takes the delay away from the shared fake, so later calls are not held up by a scenario they
  // did not ask for.
  fake.control({{"scenario", "ok"}});
}

// The second address looks local, but its host is the part after the @. The third names a loopback
// host with a scheme the client does not accept. All of them must be refused from the text of the
// address alone.
TEST(ChatCall, PlainHttpToANetworkHostIsRefusedBeforeSending) {
  struct Case {
    std::string base;
  };
  // Non-routable and documentation addresses: a connection attempt would hang or fail
  // slowly, so a quick answer shows that nothing was sent.
  const std::vector<Case> cases = {{"http://192.0.2.1:9"}, {"http://127.0.0.1@192.0.2.1:9"}, {"ftp://127.0.0.1"}};
  for (const auto& c : cases) {
    ChatResult result;
    const auto started = std::chrono::steady_clock::now();
    const auto records = logged_records(
        [&] { result = call_openai_chat("k", "gpt-4.1", "s", "u", 0.2, 100, false, "", settings_for(c.base)); });
    // A refusal takes no network time, so half a second is generous, while a real connection
    // attempt to such an address would normally last longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << c.base;
    ASSERT_TRUE(result.error) << c.base;
    EXPECT_TRUE(starts_with(*result.error, "OpenAI virhe: ")) << *result.error;
    // A refused address is still logged as a failed call, unlike an empty key, which leaves no
    // record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ok"], false);
  }
  // Logging is off here because this call runs outside a capture, and its line would otherwise
  // land in the test's own output.
  ChatResult http_result = call_openai_chat("k", "gpt-4.1", "s", "u", 0.2, 100, false, "", [] {
    ChatSettings s = settings_for("http://192.0.2.1:9");
    s.log_enabled = false;
    return s;
  }());
  ASSERT_TRUE(http_result.error);
  EXPECT_TRUE(contains(*http_result.error, "salaamaton http-yhteys sallitaan vain paikalliseen osoitteeseen"))
      << *http_result.error;
}

// One server certificate is tried against different trusted files and host names, so each failure
// has a single cause. The "localhost" case trusts the right authority and reaches the same server,
// but the certificate names only 127.0.0.1.
TEST(ChatCall, CertificateVerification) {
  const TlsFiles& tls = tls_files();
  ASSERT_TRUE(tls.ok) << "openssl could not make the test certificates";
  FakeServer fake({"--tls-cert", tls.cert, "--tls-key", tls.key});
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  const std::string port = std::to_string(fake.port());
  // Which kind of result to expect. A certificate that was checked and rejected has its own text
  // with advice for the user, while a CA file that cannot be loaded is reported like any other
  // failure.
  enum Outcome { REPLY, CERTIFICATE_ERROR, GENERIC_ERROR };
  struct Case {
    const char* label;
    std::string base;
    std::string ca_bundle;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"the test CA is trusted when configured", "https://127.0.0.1:" + port, tls.ca, REPLY},
      {"the system bundle does not know the test CA", "https://127.0.0.1:" + port, "", CERTIFICATE_ERROR},
      {"another CA file is trusted instead of the system bundle", "https://127.0.0.1:" + port, tls.other_ca,
       CERTIFICATE_ERROR},
      {"the host name must match the certificate", "https://localhost:" + port, tls.ca, CERTIFICATE_ERROR},
      {"a CA file that cannot be loaded", "https://127.0.0.1:" + port, (tls.dir / "missing.pem").string(),
       GENERIC_ERROR},
  };
  for (const auto& c : cases) {
    ChatSettings settings = settings_for(c.base);
    settings.ca_bundle = c.ca_bundle;
    ChatResult result;
    const auto records = logged_records([&] {
      result =
          call_openai_chat("k", "gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false, "health_check", settings);
    });
    ASSERT_EQ(records.size(), 1u) << c.label;
    switch (c.outcome) {
      case REPLY:
        EXPECT_EQ(result.reply, std::string("ok")) << c.label << ": " << result.error.value_or("");
        break;
      case CERTIFICATE_ERROR: {
        ASSERT_TRUE(result.error) << c.label;
        const std::string& e = *result.error;
        EXPECT_TRUE(starts_with(e, "OpenAI SSL-varmennus epäonnistui. Asenna/päivitä")) << c.label << ": " << e;
        const std::size_t detail = e.find(" (detail: ");
        ASSERT_NE(detail, std::string::npos) << e;
        EXPECT_TRUE(ends_with(e, ")")) << e;
        // The marker " (detail: " is 10 characters long, and the closing bracket is one more, so
        // the length is the full size less the marker's position less 11. What remains is the bare
        // reason.
        const std::string failure = e.substr(detail + 10, e.size() - detail - 11);
        EXPECT_FALSE(failure.empty());
        // The log leaves out the advice and gives the same reason under another prefix, which ties
        // both texts to one failure.
        EXPECT_EQ(records[0]["error"], "SSLCertVerificationError: " + failure) << c.label;
        break;
      }
      // The path lies in the test directory but was never created there, so loading the trusted
      // certificates fails.
      case GENERIC_ERROR:
        ASSERT_TRUE(result.error) << c.label;
        EXPECT_TRUE(starts_with(*result.error, "OpenAI virhe: ")) << c.label << ": " << *result.error;
        break;
    }
  }
}

// Eight threads make four calls each, so 32 records are expected. If two lines ran into each
// other, the count would drop or a record would no longer parse as an object.
TEST(ChatCall, LogLinesOfConcurrentCallsStayWhole) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  fake.control({{"scenario", "ok"}, {"fail_first", 0}});
  constexpr int threads = 8;
  constexpr int calls_each = 4;
  std::string raw;
  const auto records = logged_records(
      [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
          // t is captured by value because the loop goes on changing it while the threads run. The
          // rest is captured by reference, which holds because the threads are joined before those
          // variables go away.
          workers.emplace_back([&, t] {
            for (int i = 0; i < calls_each; ++i) {
              call_openai_chat("k", "gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false,
                               "thread_" + std::to_string(t) + "_" + std::to_string(i), settings_for(fake.url()));
            }
          });
        }
        // Joining inside the captured function makes sure that every line has been written before
        // the capture ends.
        for (auto& w : workers) w.join();
      },
      &raw);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * calls_each)) << raw;
  std::set<std::string> names;
  for (const auto& record : records) {
    ASSERT_TRUE(record.is_object()) << raw;
    EXPECT_EQ(record["ok"], true);
    names.insert(record["request_name"].get<std::string>());
  }
  // The names are unique per thread and call, so 32 different names show that no line was lost and
  // another printed twice.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(threads * calls_each));
}

TEST(ChatCall, LoggingCanBeTurnedOff) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  fake.control({{"scenario", "ok"}, {"fail_first", 0}});
  ChatSettings settings = settings_for(fake.url());
  settings.log_enabled = false;
  std::string raw;
  ChatResult result;
  // The returned records are not needed: raw holds everything that was printed, including text
  // without the log prefix, and it has to be empty.
  logged_records(
      [&] { result = call_openai_chat("k", "gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false, "", settings); },
      &raw);
  EXPECT_EQ(result.reply, std::string("ok"));
  EXPECT_EQ(raw, "");
}

// ---------------------------------------------------------------------------
// The fake server's own contracts, which the generation tests rely on.

Json spec(const std::string& title, long words, long paragraphs, std::vector<std::string> points = {}) {
  // Builds a section request with the keys that the fake reads from a prompt and that the tests
  // compare its answer with. Without points, required_points is an empty list and not a missing
  // key.
  Json s = Json::object();
  s["title"] = title;
  s["focus"] = "Kuvaa asia.";
  s["minimum_words"] = words;
  s["minimum_paragraphs"] = paragraphs;
  s["required_points"] = points;
  return s;
}

// One prompt and what the fake should make of it. user is normally an object that is sent as JSON
// text, but the health check uses a bare string.
struct KindCase {
  const char* label;
  std::string expected_kind;
  std::string language;
  std::string system;
  Json user;
  bool json_reply;
};

std::string lang_name(const std::string& code) { return language_name(code); }

// Keeps empty pieces, so n separators always give n + 1 parts: "a ;; b ;; c" gives three, and an
// empty text gives one empty part. The separator must not be empty, because start would then never
// move forward.
std::vector<std::string> split_on(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return parts;
}

// Counts the title along with the paragraphs, so a section reaches its minimum with both together.
// Each paragraph has to be a string.
long words_of(const Json& section) {
  long words = static_cast<long>(count_words(section.value("title", "")));
  for (const auto& p : section["paragraphs"]) words += static_cast<long>(count_words(p.get<std::string>()));
  return words;
}

// The request has no field that names its kind or language, so the fake must work both out from
// the prompt texts. The test sends one prompt of each kind, checks what the fake recorded, and
// then checks the answer against the contract of that kind.
TEST(FakeServer, AnswersEachKindOfCallToItsContract) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  fake.control({{"scenario", "ok"}, {"fail_first", 0}});
  std::vector<KindCase> cases;
  const Json brief = {{"procurement_title", "Vapaan sivistystyön selvitys"}, {"procurement_object", "Selvitys"}};
  for (const std::string code : {"fi", "en", "sv"}) {
    const std::string t1 = standard_section_title(code, "2.3.methods");
    const std::string t2 = standard_section_title(code, "2.4.work_packages");
    const std::string name = lang_name(code);
    cases.push_back({"outline",
                     "outline",
                     code,
                     "You are a senior public-procurement proposal writer. Work in " + name +
                         ". Create a compact outline only. Do not output JSON.",
                     {{"task", "Create compact section outlines"},
                      {"section_specs_to_outline", {spec(t1, 360, 5, {"Nykytila", "Haastattelut"}), spec(t2, 280, 4)}},
                      {"required_section_titles", {t1, t2}}},
                     false});
    cases.push_back({"first batch",
                     "batch",
                     code,
                     "You are a senior public-procurement proposal writer for Kelvora Group. Write in " + name +
                         ". Generate only the requested section chunk, not the full offer. Return strictly valid JSON "
                         "with keys: title, summary, sections, pricing_placeholders.",
                     {{"task", "Generate the first chunk of a detailed offer draft including title and summary"},
                      {"procurement_brief", brief},
                      {"section_specs_to_generate", {spec(t1, 360, 5, {"Nykytila"}), spec(t2, 280, 4)}},
                      {"required_section_titles", {t1, t2}},
                      {"output_contract",
                       {{"title", "string"},
                        {"summary", "string"},
                        {"sections", Json::array()},
                        {"pricing_placeholders", Json::object()}}}},
                     true});
    // The contract lists only sections, so the answer must leave out title, summary and price
    // placeholders. That key is what separates it from a first batch.
    cases.push_back({"later batch",
                     "batch",
                     code,
                     "You are a senior public-procurement proposal writer for Kelvora Group. Write in " + name +
                         ". Generate only the requested section chunk, not the full offer. Return strictly valid JSON "
                         "with key sections only.",
                     {{"task", "Generate only the requested offer sections"},
                      {"section_specs_to_generate", {spec(t2, 280, 4)}},
                      {"required_section_titles", {t2}},
                      {"output_contract", {{"sections", Json::array()}}}},
                     true});
    // Has the same system text and task as the expansion case below. The difference lies in the
    // titles that already exist: the requested one is absent here, so the section is missing, and
    // present there, so it is merely thin.
    cases.push_back({"recovery of a missing section",
                     "recovery",
                     code,
                     "You are a senior proposal writer. Expand only the requested sections in " + name + ".",
                     {{"task", "Expand thin or missing sections only"},
                      {"current_payload_context", {{"existing_section_titles", {t2}}}},
                      {"section_specs_to_expand", {spec(t1, 360, 5)}}},
                     true});
    cases.push_back({"expansion of a thin section",
                     "expansion",
                     code,
                     "You are a senior proposal writer. Expand only the requested sections in " + name + ".",
                     {{"task", "Expand thin or missing sections only"},
                      {"current_payload_context", {{"existing_section_titles", {t1, t2}}}},
                      {"section_specs_to_expand", {spec(t1, 360, 5)}}},
                     true});
  }
  // Finnish is left out as a target because the sample content is already Finnish.
  for (const std::string code : {"en", "sv"}) {
    cases.push_back({"translation",
                     "translation",
                     code,
                     "You are a precise business translator for procurement offers. Translate all provided content "
                     "fully into " +
                         lang_name(code) + ".",
                     {{"task", "Translate mixed-language offer content into the target language"},
                      {"target_language", code},
                      {"translate_summary", true},
                      {"summary", "Tämän selvityksen tavoitteena on kuvaa nykytila."},
                      {"sections",
                       {{{"title", "Työpaketti 1: Käynnistys"},
                         {"paragraphs",
                          {"Tavoite: käynnistys toteutetaan.", "Sisältö: aineisto ja kysely.", "Tuotos: suunnitelma.",
                           "Aikataulu: syyskuu 2025", "Resurssit (htp): 12 htp"}}}}}},
                     true});
  }
  cases.push_back({"health check", "health", "fi", "Answer with one token: ok", "ok", false});

  for (const auto& c : cases) {
    // A string goes out as it is. Dumping it as JSON would put quotation marks around it, and the
    // fake would get a different prompt.
    const std::string user = c.user.is_string() ? c.user.get<std::string>() : dump_line(c.user);
    ChatSettings settings = settings_for(fake.url());
    settings.log_enabled = false;
    const ChatResult result = call_openai_chat("k", "gpt-4.1", c.system, user, 0.1, 3000, c.json_reply, "", settings);
    const std::string label = std::string(c.label) + " (" + c.language + ")";
    ASSERT_TRUE(result.reply) << label << ": " << result.error.value_or("");
    const Json call = last_call(fake);
    EXPECT_EQ(call["kind"], c.expected_kind) << label;
    EXPECT_EQ(call["language"], c.language) << label;
    const std::string& reply = *result.reply;

    if (c.expected_kind == "health") {
      EXPECT_EQ(reply, "ok");
      continue;
    }
    if (c.expected_kind == "outline") {
      const auto titles = c.user["required_section_titles"];
      std::size_t lines = 0;
      // The reply is trimmed first, since a line feed at its end would give an extra empty line
      // and fail the separator check.
      for (const auto& line : split_on(trim(reply), "\n")) {
        ASSERT_TRUE(contains(line, " || ")) << label << ": " << line;
        // The title stands before the first " || ", and the lines must follow the order in which
        // the titles were asked for.
        EXPECT_EQ(line.substr(0, line.find(" || ")), titles[lines].get<std::string>()) << label;
        EXPECT_GE(split_on(line, " ;; ").size(), 3u) << label << ": " << line;
        ++lines;
      }
      EXPECT_EQ(lines, titles.size()) << label;
      EXPECT_FALSE(extract_json_object(reply).is_object()) << label;
      continue;
    }
    const Json answer = extract_json_object(reply);
    ASSERT_TRUE(answer.is_object()) << label << ": " << reply;
    // Gives null when the prompt has no contract, as with recovery and expansion, and the test for
    // a title below is then simply false.
    const Json& contract = c.user.value("output_contract", Json());
    if (c.expected_kind == "batch" && contract.contains("title")) {
      EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"title", "summary", "sections", "pricing_placeholders"}))
          << label;
      // The title has to be taken from the procurement brief in the prompt, not made up by the
      // fake.
      EXPECT_EQ(answer["title"], "Vapaan sivistystyön selvitys") << label;
      EXPECT_EQ(answer["pricing_placeholders"], (Json{{"total", "[[HINTA_YHTEENSA]]"},
                                                      {"breakdown", "[[HINNOITTELURAKENNE]]"},
                                                      {"terms", "[[KAUPALLISET_EHDOT]]"}}))
          << label;
    } else if (c.expected_kind == "translation") {
      EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"summary", "sections"})) << label;
      EXPECT_LT(finnish_marker_score(answer["summary"].get<std::string>()), 2) << label;
    } else {
      EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"sections"})) << label;
    }

    if (c.expected_kind == "translation") {
      // Same sections and paragraph shape; work package field lines under the target labels.
      const Json& input = c.user["sections"];
      ASSERT_EQ(answer["sections"].size(), input.size()) << label;
      const std::vector<std::string> labels = work_package_labels_for_language(c.language);
      for (std::size_t i = 0; i < input.size(); ++i) {
        const Json& section = answer["sections"][i];
        EXPECT_EQ(section["title"], input[i]["title"]) << label;
        ASSERT_EQ(section["paragraphs"].size(), input[i]["paragraphs"].size()) << label;
        // The labels are matched by position, so they must come in the order of the five input
        // paragraphs: goal, content, result, schedule and resources.
        for (std::size_t k = 0; k < section["paragraphs"].size(); ++k) {
          EXPECT_TRUE(starts_with(section["paragraphs"][k].get<std::string>(), labels[k] + ": "))
              << label << ": " << section["paragraphs"][k];
        }
        // Index 3 is the schedule, "Aikataulu: syyskuu 2025" in the input. English writes the
        // month with a capital letter and Swedish without one.
        EXPECT_TRUE(ends_with(section["paragraphs"][3].get<std::string>(),
                              c.language == "en" ? ": September 2025" : ": september 2025"))
            << label << ": the schedule keeps its months";
        // The title was just checked to be the unchanged Finnish one, so it is blanked in a copy.
        // Left in, it could make a fully translated section look untranslated.
        Json text_only = section;
        text_only["title"] = "";
        EXPECT_FALSE(section_needs_translation(text_only, c.language)) << label << ": " << dump_line(section);
      }
      continue;
    }

    // Every requested section comes back, long enough not to count as thin.
    std::vector<Json> asked;
    // Batches name their sections under one key, recovery and expansion under another. Both hold
    // the same kind of entries, so one set of checks serves all of them.
    if (c.user.contains("section_specs_to_generate")) {
      for (const auto& s : c.user["section_specs_to_generate"]) asked.push_back(s);
    } else {
      for (const auto& s : c.user["section_specs_to_expand"]) asked.push_back(s);
    }
    ASSERT_EQ(answer["sections"].size(), asked.size()) << label;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const Json& section = answer["sections"][i];
      EXPECT_EQ(section["title"], asked[i]["title"]) << label;
      EXPECT_GE(static_cast<long>(section["paragraphs"].size()), asked[i]["minimum_paragraphs"].get<long>()) << label;
      // The minimum comes from the request itself: the methods section, for example, must return
      // at least 5 paragraphs and 360 words, title included.
      EXPECT_GE(words_of(section), asked[i]["minimum_words"].get<long>()) << label;
      if (c.language != "fi") {
        // The title may stay Finnish (titles are never translated); the text may not.
        Json text_only = section;
        text_only["title"] = "";
        EXPECT_FALSE(section_needs_translation(text_only, c.language)) << label << ": " << dump_line(section);
      }
    }
  }
}

// Walks one shared fake through its controls in turn. Each step builds on the settings left by the
// step before, so their order matters.
TEST(FakeServer, ScenariosFailFirstHeadersAndRepair) {
  FakeServer& fake = shared_fake();
  ASSERT_GT(fake.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  const std::string t = "2.4 Työpakettien kokonaisuus";
  const Json user = {{"section_specs_to_generate", {spec(t, 280, 4)}},
                     {"required_section_titles", {t}},
                     {"output_contract", {{"sections", Json::array()}}}};
  const std::string system =
      "You are a senior public-procurement proposal writer for Kelvora Group. Write in Finnish. Generate only the "
      "requested section chunk, not the full offer.";
  ChatSettings settings = settings_for(fake.url());
  settings.log_enabled = false;
  // Sends the same batch prompt each time, so any difference between two answers comes from the
  // fake's settings alone.
  auto draft = [&] { return call_openai_chat("k", "gpt-4.1", system, dump_line(user), 0.1, 3000, true, "", settings); };

  // Invalid first answers, then valid ones.
  fake.control({{"scenario", "prose"}, {"fail_first", 2}});
  for (int i = 1; i <= 3; ++i) {
    const ChatResult r = draft();
    ASSERT_TRUE(r.reply) << i;
    // With fail_first at 2, calls 1 and 2 get prose and call 3 gets a valid object, so the counter
    // must go down by one per call.
    EXPECT_EQ(extract_json_object(*r.reply).is_object(), i == 3) << "call " << i << ": " << *r.reply;
  }

  // A truncated reply is no object; handed to the repair prompt it becomes one again.
  fake.control({{"scenario", "truncated"}, {"fail_first", 1}});
  // Uses up the only failure that fail_first allows, so the repair call further down is answered
  // normally.
  const ChatResult cut = draft();
  ASSERT_TRUE(cut.reply);
  EXPECT_TRUE(extract_json_object(*cut.reply).is_null()) << *cut.reply;
  const Json repair_user = {{"task", "Repair malformed JSON into valid JSON object"},
                            {"required_contract", {{"sections", Json::array()}}},
                            {"content", normalize_whitespace(*cut.reply)}};
  const ChatResult repaired = call_openai_chat(
      "k", "gpt-4.1", "You are a strict JSON repair utility. Convert the given content into valid JSON object only.",
      dump_line(repair_user), 0.0, 5000, false, "json_repair", settings);
  ASSERT_TRUE(repaired.reply);
  const Json object = extract_json_object(*repaired.reply);
  ASSERT_TRUE(object.is_object()) << *repaired.reply;
  // The title must survive from the cut text, which shows that the repaired object was made from
  // the content sent and is not a fixed answer.
  EXPECT_EQ(object["sections"][0]["title"], t);
  EXPECT_EQ(last_call(fake)["kind"], "repair");

  // Per kind and per request.
  fake.control({{"scenario", "ok"}, {"fail_first", 0}, {"kinds", {{"batch", "http_500"}}}});
  // Only batch prompts are set to fail. The health check after it still succeeds under the general
  // scenario, so the setting by kind must win over that one without touching other kinds.
  EXPECT_TRUE(starts_with(draft().error.value_or(""), "OpenAI HTTP virhe: "));
  EXPECT_EQ(call_openai_chat("k", "gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false, "", settings).reply,
            std::string("ok"));
  // An empty map clears the setting for batches, which would otherwise still answer the prompts
  // below with an error.
  fake.control({{"kinds", Json::object()}});
  // The scenario is given in a request header, which the chat call has no argument for, so the
  // request is posted directly. This also makes the HTTP status visible.
  const testing::FakeHttpReply direct =
      testing::fake_http("POST", fake.url() + "/v1/chat/completions",
                         build_chat_request_body("gpt-4.1", "Answer with one token: ok", "ok", 0, 6, false),
                         {"Authorization: Bearer k", "X-Fake-Scenario: http_401", "Content-Type: application/json"});
  EXPECT_EQ(direct.status, 401);

  // Thin and missing-section answers, for the repair passes.
  const Json two = {{"section_specs_to_generate", {spec("2.3 Menetelmät", 360, 5), spec(t, 280, 4)}},
                    {"required_section_titles", {"2.3 Menetelmät", t}},
                    {"output_contract", {{"sections", Json::array()}}}};
  fake.control({{"scenario", "missing_section"}});
  Json answer = extract_json_object(
      call_openai_chat("k", "gpt-4.1", system, dump_line(two), 0.1, 3000, true, "", settings).reply.value_or(""));
  // Of the two requested sections the first comes back and the last is dropped, so a repair pass
  // knows which one to expect as missing.
  ASSERT_EQ(answer["sections"].size(), 1u);
  EXPECT_EQ(answer["sections"][0]["title"], "2.3 Menetelmät");
  fake.control({{"scenario", "thin"}});
  answer = extract_json_object(
      call_openai_chat("k", "gpt-4.1", system, dump_line(two), 0.1, 3000, true, "", settings).reply.value_or(""));
  ASSERT_EQ(answer["sections"].size(), 2u);
  // Both titles are there, but the first section has a single paragraph and under 100 words where
  // 5 paragraphs and 360 words were asked for.
  EXPECT_EQ(answer["sections"][0]["paragraphs"].size(), 1u);
  EXPECT_LT(words_of(answer["sections"][0]), 100);

  // Reset forgets the calls and returns to the start-up settings.
  const Json reset = parse_json_or_null(testing::fake_http("POST", fake.url() + "/fake/reset").body);
  EXPECT_EQ(reset["scenario"], "ok");
  EXPECT_EQ(fake.call_count(), 0);
}

}  // namespace
}  // namespace tq
