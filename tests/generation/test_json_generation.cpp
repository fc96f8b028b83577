/*
 * Exercises the loop that asks a chat model for a JSON object: it walks a list of models, makes up
 * to two attempts with each, sends an unusable reply to a repair call and records what happened as
 * Finnish notes. Pure helpers are checked first with tables. The loop then runs against a fake
 * server shared between tests, which a helper resets and scripts before a run so that the recorded
 * calls belong to that run. Timing cases use a small socket server of their own, because there a
 * call has to outlast its deadline.
 */
#include "generation/json_generation.hpp"

#include "fake_server.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tq {
namespace {

using testing::FakeOpenAiServer;
using testing::shared_fake_openai;

using Strings = std::vector<std::string>;

// The logging test searches the captured output for this text, so it has to be long and unusual
// enough not to turn up there by chance.
constexpr const char* KEY = "sk-test-0123456789";
constexpr const char* BUDGET_BEFORE_CALL = "Generoinnin aikabudjetti täyttyi ennen seuraavaa mallikutsua.";
constexpr const char* BUDGET_BEFORE_REPAIR = "Generoinnin aikabudjetti täyttyi ennen JSON-korjausta.";
constexpr const char* REPAIR_SYSTEM =
    "You are a strict JSON repair utility. Convert the given content into valid JSON object only. Do not add "
    "commentary, markdown or code fences. Preserve as much original content as possible.";

// A drafting exchange the fake recognises as a batch: its answer holds the asked sections.
const std::string& batch_system_text() {
  static const std::string text = "Generate only the requested section chunk of the offer as JSON.";
  return text;
}

Json sections_contract() {
  return Json{{"sections", Json::array({Json{{"title", "string"}, {"paragraphs", Json::array({"string"})}}})}};
}

const std::string& batch_user_text() {
  // Built once by a lambda called on the spot, so the text sent and the text compared with the
  // recorded request are the same string. The first title is also the one the repaired reply is
  // expected to carry.
  static const std::string text = [] {
    Json user = Json::object();
    user["required_section_titles"] = Json::array({"1. Hankinnan kohde ja tavoitteet", "2. Työn sisältö"});
    user["section_specs_to_generate"] = Json::array(
        {Json{{"title", "1. Hankinnan kohde ja tavoitteet"}, {"required_points", Json::array({"tavoitteet"})}},
         Json{{"title", "2. Työn sisältö"}, {"required_points", Json::array({"rajaus"})}}});
    user["output_contract"] = sections_contract();
    return dump_line(user);
  }();
  return text;
}

double epoch_seconds_from_now(double offset) {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() + offset;
}

Strings models_of(const std::vector<Json>& calls) {
  Strings out;
  // A call without the field yields an empty string instead of being skipped, so the list keeps
  // one entry per call and a comparison also checks the number of calls.
  for (const Json& call : calls) out.push_back(call.value("model", ""));
  return out;
}

Strings kinds_of(const std::vector<Json>& calls) {
  Strings out;
  for (const Json& call : calls) out.push_back(call.value("kind", ""));
  return out;
}

// Sets the fake up, runs the loop against it and returns the result with the calls it made.
struct LoopRun {
  JsonGenerationResult result;
  std::vector<Json> calls;
};

// The server is shared, so state left by an earlier test has to go before the new scenario is set.
// The run uses temperature 0.1, which the settings test expects to see in the first request.
LoopRun run_against_fake(const Json& control, const Strings& models, int max_tokens = 3200,
                         Deadline deadline = std::nullopt, const std::string& key = KEY) {
  FakeOpenAiServer& fake = shared_fake_openai();
  fake.reset();
  fake.control(control);
  // Read after the reset and before the run, so that calls_since returns just the calls made by
  // this run.
  const long before = fake.call_count();
  LoopRun run;
  run.result = run_json_generation_with_retries(key, models, batch_system_text(), batch_user_text(),
                                                sections_contract(), max_tokens, 0.1, deadline, fake.chat_settings());
  run.calls = fake.calls_since(before);
  return run;
}

// ---------------------------------------------------------------------------
// Model list and attempts

TEST(DedupeModels, TrimsDropsEmptyAndKeepsTheFirstOfEachName) {
  struct Case {
    const char* name;
    Strings models;
    Strings expected;
  };
  // In the third row " GPT-5.2\t" is trimmed and kept as "GPT-5.2", "gpt-5.2" is then a duplicate
  // of it, and "Gpt-4.1" falls to the earlier "gpt-4.1", so two of the four names remain.
  const std::vector<Case> cases = {
      {"same model in two cases and an empty name", {"gpt-4.1", "  GPT-4.1 ", ""}, {"gpt-4.1"}},
      {"draft model then the default", {"gpt-5.2", "gpt-4.1"}, {"gpt-5.2", "gpt-4.1"}},
      {"first spelling wins", {" GPT-5.2\t", "gpt-5.2", "gpt-4.1", "Gpt-4.1"}, {"GPT-5.2", "gpt-4.1"}},
      {"only blanks", {"", "   ", "\n"}, {}},
      {"nothing", {}, {}},
      {"non-ASCII names compare by full case folding", {"Malli-Ä", "malli-ä", "MALLI-Ä"}, {"Malli-Ä"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dedupe_models(c.models), c.expected) << c.name;
  }
}

TEST(JsonGenerationAttempts, SecondAttemptIsCoolerWithMoreRoom) {
  struct Case {
    int limit;
    int second_limit;
  };
  // The second limits fit the larger of limit + 700 and limit * 1.35, capped at 5200: 1800 gives
  // 2500 rather than 2430, 3200 gives 4320 rather than 3900, and 4200 would give 5670 but stops at
  // 5200.
  const std::vector<Case> cases = {{1800, 2500}, {3200, 4320}, {4200, 5200}, {4600, 5200}, {400, 1100}};
  for (const auto& c : cases) {
    const auto attempts = json_generation_attempts(c.limit, 0.1);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_DOUBLE_EQ(attempts[0].temperature, 0.1) << c.limit;
    EXPECT_EQ(attempts[0].max_tokens, c.limit);
    EXPECT_DOUBLE_EQ(attempts[1].temperature, 0.0) << c.limit;
    EXPECT_EQ(attempts[1].max_tokens, c.second_limit) << c.limit;
  }
}

TEST(JsonRepairUserText, CollapsesWhitespaceCutsByCharactersAndKeepsNonAscii) {
  const Json contract = sections_contract();
  const Json parsed = parse_json_or_null(build_json_repair_user_text("  {\"a\":\n\n\t \"ä ö\"  ", contract));
  ASSERT_TRUE(parsed.is_object());
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  // The expected order is not alphabetical, so this holds only while Json keeps keys in the order
  // of insertion.
  EXPECT_EQ(keys, (Strings{"task", "required_contract", "content"}));
  EXPECT_EQ(parsed["task"], "Repair malformed JSON into valid JSON object");
  EXPECT_EQ(parsed["required_contract"], contract);
  EXPECT_EQ(parsed["content"], "{\"a\": \"ä ö\"");
  // Non-ASCII stays as it is in the prompt text.
  EXPECT_NE(build_json_repair_user_text("ä", contract).find("ä"), std::string::npos);

  // 12000 characters, not bytes: a long reply of two-byte letters is cut at 12000 "ä".
  std::string long_reply;
  // 13000 letters take 26000 bytes; a cut at 12000 bytes would leave 6000 letters, so the count
  // below tells the two apart.
  for (int i = 0; i < 13000; ++i) long_reply += "ä";
  const Json cut = parse_json_or_null(build_json_repair_user_text(long_reply, contract));
  EXPECT_EQ(code_point_count(cut["content"].get<std::string>()), 12000u);

  EXPECT_EQ(build_json_repair_user_text(" \n\t ", contract), "");
  EXPECT_EQ(build_json_repair_user_text("", contract), "");
}

// ---------------------------------------------------------------------------
// The loop against the fake model server

TEST(JsonGenerationLoop, OutcomesOfTheFakeScenarios) {
  ASSERT_GT(shared_fake_openai().port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  struct Case {
    const char* name;
    Json control;
    Strings models;
    bool object_expected;
    Strings notes;          // exact notes, unless note_prefixes is set
    Strings note_prefixes;  // the notes start with these
    Strings call_models;
    Strings call_kinds;
  };
  const std::string http_500 = "OpenAI HTTP virhe: ";
  // fail_first limits the failing scenario to the first calls, counting repairs. For the JSON list
  // it is 2: attempt 1 and its repair both fail, and the third call, attempt 2, succeeds. With
  // prose and no limit, two models times two attempts times one attempt call plus one repair make
  // eight calls. A failed or empty response goes straight to the next attempt, whereas a reply
  // that is not a usable object gets a repair by the same model first. The two spellings of
  // gpt-4.1 are one model, hence four calls and not eight.
  const std::vector<Case> cases = {
      {"first attempt succeeds without notes",
       Json{{"scenario", "ok"}},
       {"gpt-4.1"},
       true,
       {},
       {},
       {"gpt-4.1"},
       {"batch"}},
      {"server error then success on the cooler attempt",
       Json{{"scenario", "http_500"}, {"fail_first", 1}},
       {"gpt-4.1"},
       true,
       {},
       {"gpt-4.1 yritys 1: " + http_500, "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       {"gpt-4.1", "gpt-4.1"},
       {"batch", "batch"}},
      {"second model used after both attempts of the first fail",
       Json{{"scenario", "http_500"}, {"fail_first", 2}},
       {"gpt-5.2", "gpt-4.1"},
       true,
       {},
       {"gpt-5.2 yritys 1: " + http_500, "gpt-5.2 yritys 2: " + http_500,
        "gpt-4.1 yritys 1: onnistui aiempien virheiden jälkeen"},
       {"gpt-5.2", "gpt-5.2", "gpt-4.1"},
       {"batch", "batch", "batch"}},
      {"truncated reply repaired by the same model",
       Json{{"scenario", "truncated"}, {"fail_first", 1}},
       {"gpt-5.2", "gpt-4.1"},
       true,
       {"gpt-5.2 yritys 1: JSON korjattiin automaattisesti"},
       {},
       {"gpt-5.2", "gpt-5.2"},
       {"batch", "repair"}},
      {"prose that the repair cannot save, then a valid retry",
       Json{{"scenario", "prose"}, {"fail_first", 1}},
       {"gpt-4.1"},
       true,
       {"gpt-4.1 yritys 1: vastaus ei ollut validia JSON:ia", "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       {},
       {"gpt-4.1", "gpt-4.1", "gpt-4.1"},
       {"batch", "repair", "batch"}},
      {"prose everywhere exhausts two attempts and two repairs per model",
       Json{{"scenario", "prose"}},
       {"gpt-5.2", "gpt-4.1"},
       false,
       {"gpt-5.2 yritys 1: vastaus ei ollut validia JSON:ia", "gpt-5.2 yritys 2: vastaus ei ollut validia JSON:ia",
        "gpt-4.1 yritys 1: vastaus ei ollut validia JSON:ia", "gpt-4.1 yritys 2: vastaus ei ollut validia JSON:ia"},
       {},
       {"gpt-5.2", "gpt-5.2", "gpt-5.2", "gpt-5.2", "gpt-4.1", "gpt-4.1", "gpt-4.1", "gpt-4.1"},
       {"batch", "repair", "batch", "repair", "batch", "repair", "batch", "repair"}},
      {"an empty object and its empty repair count as invalid",
       Json{{"scenario", "fixed"}, {"content", "{}"}},
       {"gpt-4.1", "GPT-4.1 "},
       false,
       {"gpt-4.1 yritys 1: vastaus ei ollut validia JSON:ia", "gpt-4.1 yritys 2: vastaus ei ollut validia JSON:ia"},
       {},
       {"gpt-4.1", "gpt-4.1", "gpt-4.1", "gpt-4.1"},
       {"batch", "repair", "batch", "repair"}},
      {"a JSON list is not an object and goes to repair",
       Json{{"scenario", "fixed"}, {"content", "[1, 2]"}, {"fail_first", 2}},
       {"gpt-4.1"},
       true,
       {"gpt-4.1 yritys 1: vastaus ei ollut validia JSON:ia", "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       {},
       {"gpt-4.1", "gpt-4.1", "gpt-4.1"},
       {"batch", "repair", "batch"}},
      {"empty content is a failed call, not a repair",
       Json{{"scenario", "empty"}, {"fail_first", 1}},
       {"gpt-4.1"},
       true,
       {"gpt-4.1 yritys 1: OpenAI vastaus oli tyhjä", "gpt-4.1 yritys 2: onnistui aiempien virheiden jälkeen"},
       {},
       {"gpt-4.1", "gpt-4.1"},
       {"batch", "batch"}},
      {"a rejected key fails every attempt",
       Json{{"scenario", "http_401"}},
       {"gpt-4.1"},
       false,
       {},
       {"gpt-4.1 yritys 1: OpenAI HTTP virhe: ", "gpt-4.1 yritys 2: OpenAI HTTP virhe: "},
       {"gpt-4.1", "gpt-4.1"},
       {"batch", "batch"}},
      {"no usable model name makes no call", Json{{"scenario", "ok"}}, {" ", ""}, false, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const LoopRun run = run_against_fake(c.control, c.models);
    const auto& [object, notes] = run.result;
    EXPECT_EQ(object.is_object() && !object.empty(), c.object_expected) << c.name;
    if (!c.object_expected) {
      EXPECT_TRUE(object.is_null()) << c.name;
    }
    // A case with both lists empty therefore demands that there are no notes.
    if (c.note_prefixes.empty()) {
      EXPECT_EQ(notes, c.notes) << c.name;
    } else {
      ASSERT_EQ(notes.size(), c.note_prefixes.size()) << c.name;
      for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_TRUE(starts_with(notes[i], c.note_prefixes[i])) << c.name << ": " << notes[i];
      }
    }
    EXPECT_EQ(models_of(run.calls), c.call_models) << c.name;
    EXPECT_EQ(kinds_of(run.calls), c.call_kinds) << c.name;
  }
}

TEST(JsonGenerationLoop, RepairedObjectHoldsTheSectionsOfTheCutReply) {
  const LoopRun run = run_against_fake(Json{{"scenario", "truncated"}, {"fail_first", 1}}, {"gpt-4.1"});
  const Json& object = run.result.first;
  ASSERT_TRUE(object.is_object());
  // These checks are fatal because reading a missing key through a const nlohmann/json reference
  // is undefined behaviour.
  ASSERT_TRUE(object.contains("sections"));
  ASSERT_TRUE(object["sections"].is_array());
  ASSERT_FALSE(object["sections"].empty());
  EXPECT_EQ(object["sections"][0].value("title", ""), "1. Hankinnan kohde ja tavoitteet");
}

TEST(JsonGenerationLoop, AttemptsAndRepairSendTheirSettings) {
  // The two failing calls are attempt 1 and its repair, so the record holds attempt, repair,
  // attempt in that order, and the indices below depend on it.
  const LoopRun run = run_against_fake(Json{{"scenario", "prose"}, {"fail_first", 2}}, {"gpt-5.2"}, 3200);
  ASSERT_EQ(run.calls.size(), 3u);
  const Json& first = run.calls[0]["body"];
  const Json& repair = run.calls[1]["body"];
  const Json& second = run.calls[2]["body"];

  EXPECT_DOUBLE_EQ(first["temperature"].get<double>(), 0.1);
  EXPECT_EQ(first["max_completion_tokens"], 3200);
  EXPECT_EQ(first["response_format"], (Json{{"type", "json_object"}}));
  EXPECT_EQ(first["messages"][0]["content"], batch_system_text());
  EXPECT_EQ(first["messages"][1]["content"], batch_user_text());

  EXPECT_DOUBLE_EQ(second["temperature"].get<double>(), 0.0);
  EXPECT_EQ(second["max_completion_tokens"], 4320);
  EXPECT_EQ(second["response_format"], (Json{{"type", "json_object"}}));

  EXPECT_DOUBLE_EQ(repair["temperature"].get<double>(), 0.0);
  // The repair has a limit of its own instead of the attempt's 3200, and it does not ask for the
  // JSON response format that the attempts request.
  EXPECT_EQ(repair["max_completion_tokens"], 5000);
  EXPECT_FALSE(repair.contains("response_format"));
  EXPECT_EQ(repair["messages"][0]["content"], REPAIR_SYSTEM);
  const Json repair_user = parse_json_or_null(repair["messages"][1]["content"].get<std::string>());
  ASSERT_TRUE(repair_user.is_object());
  EXPECT_EQ(repair_user["required_contract"], sections_contract());
  EXPECT_FALSE(trim(repair_user.value("content", "")).empty());
}

TEST(JsonGenerationLoop, LogsTheRequestNamesOfAttemptsAndRepairs) {
  FakeOpenAiServer& fake = shared_fake_openai();
  fake.reset();
  fake.control(Json{{"scenario", "prose"}, {"fail_first", 2}});
  ChatSettings settings = fake.chat_settings();
  settings.log_enabled = true;
  ::testing::internal::CaptureStdout();
  const auto result = run_json_generation_with_retries(KEY, {"gpt-4.1"}, batch_system_text(), batch_user_text(),
                                                       sections_contract(), 1800, 0.1, std::nullopt, settings);
  const std::string out = ::testing::internal::GetCapturedStdout();
  Strings names;
  std::size_t start = 0;
  // Splits the output into lines. A last line without a newline ends at the end of the text, and
  // the start then moves past it and stops the loop.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // The prefix is 9 characters long, so substr(9) leaves the JSON record. Other output is
    // ignored.
    if (starts_with(line, "[openai] ")) names.push_back(parse_json_or_null(line.substr(9)).value("request_name", ""));
    start = end + 1;
  }
  EXPECT_TRUE(result.first.is_object());
  EXPECT_EQ(names, (Strings{"json_generation:gpt-4.1:attempt_1", "json_repair", "json_generation:gpt-4.1:attempt_2"}));
  EXPECT_EQ(out.find(KEY), std::string::npos);
}

TEST(JsonGenerationLoop, PassedDeadlineOrMissingKeyMakesNoCall) {
  struct Case {
    const char* name;
    Deadline deadline;
    std::string key;
    bool object_expected;
    Strings notes;
  };
  // A budget of 0.0 has to be told apart from a time: read as one it would lie in 1970 and stop
  // the run at once. The missing key is noticed inside an attempt, so it gives a note for each of
  // the 2 * 2 attempts, where a spent budget gives one note and ends the run.
  const std::vector<Case> cases = {
      {"deadline a second ago", epoch_seconds_from_now(-1.0), KEY, false, {BUDGET_BEFORE_CALL}},
      {"zero means no budget", 0.0, KEY, true, {}},
      {"deadline far ahead", epoch_seconds_from_now(600.0), KEY, true, {}},
      {"no key: every attempt fails without a request",
       std::nullopt,
       "",
       false,
       {"gpt-5.2 yritys 1: OPENAI_API_KEY puuttuu", "gpt-5.2 yritys 2: OPENAI_API_KEY puuttuu",
        "gpt-4.1 yritys 1: OPENAI_API_KEY puuttuu", "gpt-4.1 yritys 2: OPENAI_API_KEY puuttuu"}},
  };
  for (const auto& c : cases) {
    const LoopRun run = run_against_fake(Json{{"scenario", "ok"}}, {"gpt-5.2", "gpt-4.1"}, 3200, c.deadline, c.key);
    EXPECT_EQ(run.result.first.is_object(), c.object_expected) << c.name;
    EXPECT_EQ(run.result.second, c.notes) << c.name;
    // The scenario succeeds on the first attempt, so a run that is allowed to start makes exactly
    // one call.
    EXPECT_EQ(run.calls.size(), c.object_expected ? 1u : 0u) << c.name;
  }
}

TEST(JsonGenerationLoop, UnreachableServerGivesNotesNotExceptions) {
  // A port on which nothing listens.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname reads which. Closing
  // the socket, which never listened, leaves a port number that refuses connections.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  ChatSettings settings;
  settings.base_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  settings.timeout_seconds = 30;
  settings.log_enabled = false;

  JsonGenerationResult result;
  EXPECT_NO_THROW(result = run_json_generation_with_retries(KEY, {"gpt-4.1"}, "s", "u", sections_contract(), 100, 0.2,
                                                            std::nullopt, settings));
  EXPECT_TRUE(result.first.is_null());
  ASSERT_EQ(result.second.size(), 2u);
  EXPECT_TRUE(starts_with(result.second[0], "gpt-4.1 yritys 1: OpenAI virhe: ")) << result.second[0];
  EXPECT_TRUE(starts_with(result.second[1], "gpt-4.1 yritys 2: OpenAI virhe: ")) << result.second[1];
  EXPECT_TRUE(try_repair_json_with_model(KEY, "gpt-4.1", "{\"a\": 1", sections_contract(), settings).is_null());
}

// ---------------------------------------------------------------------------
// Deadlines that pass while a call runs: a loopback server that answers each
// request after a delay with a fixed status and content.

class SlowServer {
 public:
  // The thread starts last, when the socket listens and the port is known. If binding or listening
  // fails, the constructor returns with no thread and port 0, which the destructor has to cope
  // with.
  SlowServer(int status, std::string content, std::chrono::milliseconds delay)
      : status_(status), content_(std::move(content)), delay_(delay) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    // The thread polls fd_, so it has to be joined before the descriptor is closed. The wait lasts
    // until a poll of up to 50 ms or the request in progress ends.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;

  int requests() const { return requests_; }
  ChatSettings settings() const {
    ChatSettings settings;
    settings.base_url = "http://127.0.0.1:" + std::to_string(port_);
    // Far above the 700 ms the server waits in the tests, so a slow reply arrives as a reply and
    // not as a timeout.
    settings.timeout_seconds = 30;
    settings.log_enabled = false;
    return settings;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop look at stop_ even when no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      read_request(client);
      // Counted before the delay, so the request is on record by the time a client has its reply.
      ++requests_;
      std::this_thread::sleep_for(delay_);
      Json completion = Json::object();
      completion["choices"] = Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content_}}}}});
      const std::string body = dump_line(completion);
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
      std::size_t sent = 0;
      while (sent < reply.size()) {
        // send may take a part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
        // gone into an error return, where SIGPIPE would end the test process.
        const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(client);
    }
  }
  // Reads the headers and as much body as Content-Length announces.
  static void read_request(int client) {
    std::string data;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    // wanted is the largest possible value until the headers are complete, so reading goes on.
    // With the blank line found at offset 100 and a Content-Length of 20 it becomes 100 + 4 + 20 =
    // 124 bytes.
    while (data.size() < wanted) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      const std::size_t header_end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && header_end != std::string::npos) {
        // Header names are case-insensitive. The 15 skipped below is the length of
        // "content-length:", and stoul passes over the space after it and stops at the line end.
        const std::string headers = ascii_lower(data.substr(0, header_end));
        const std::size_t at = headers.find("content-length:");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
        wanted = header_end + 4 + length;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  int status_;
  std::string content_;
  std::chrono::milliseconds delay_;
  // Started in the constructor's body and not in its initialiser list, because serve() reads stop_
  // and requests_, which are declared and so initialised after it.
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

TEST(JsonGenerationLoop, DeadlinePassingDuringACallStopsBeforeTheNextCall) {
  struct Case {
    const char* name;
    int status;
    std::string content;
    Strings note_prefixes;
  };
  // A reply that came too late is not repaired and leaves the budget note alone. A failed call
  // first gets its own note, and the budget note follows where attempt 2 would have begun.
  const std::vector<Case> cases = {
      {"invalid reply: no repair after the budget", 200, "Tässä on tarjous ilman JSONia.", {BUDGET_BEFORE_REPAIR}},
      {"failed call: no second attempt after the budget",
       500,
       "x",
       {"gpt-5.2 yritys 1: OpenAI HTTP virhe: ", BUDGET_BEFORE_CALL}},
  };
  for (const auto& c : cases) {
    // The deadline lies 0.35 s ahead and the reply takes 0.7 s, so the call starts in time and
    // ends too late. Bringing the two numbers closer would make the outcome depend on the speed of
    // the machine.
    SlowServer server(c.status, c.content, std::chrono::milliseconds(700));
    const auto [object, notes] =
        run_json_generation_with_retries(KEY, {"gpt-5.2", "gpt-4.1"}, "s", "u", sections_contract(), 100, 0.2,
                                         epoch_seconds_from_now(0.35), server.settings());
    EXPECT_TRUE(object.is_null()) << c.name;
    ASSERT_EQ(notes.size(), c.note_prefixes.size()) << c.name;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_TRUE(starts_with(notes[i], c.note_prefixes[i])) << c.name << ": " << notes[i];
    }
    EXPECT_EQ(server.requests(), 1) << c.name;
  }
}

TEST(JsonRepair, EmptyContentMakesNoCallAndRepliesWithoutObjectGiveNull) {
  FakeOpenAiServer& fake = shared_fake_openai();
  ASSERT_GT(fake.port(), 0);
  struct Case {
    const char* name;
    Json control;
    std::string raw;
    long calls;
    bool object_expected;
  };
  // The blank text makes no request although the server would answer. The three failing rows make
  // one each, so a repair is not tried again.
  const std::vector<Case> cases = {
      {"blank raw text", Json{{"scenario", "ok"}}, " \n\t ", 0, false},
      {"cut JSON closed by the repair", Json{{"scenario", "ok"}},
       "{\"sections\": [{\"title\": \"A\", \"paragraphs\": [\"x\"", 1, true},
      {"repair model answers prose", Json{{"scenario", "prose"}}, "{\"a\": ", 1, false},
      {"repair model fails", Json{{"scenario", "http_500"}}, "{\"a\": ", 1, false},
      {"repair model answers blank", Json{{"scenario", "blank"}}, "{\"a\": ", 1, false},
  };
  for (const auto& c : cases) {
    fake.reset();
    fake.control(c.control);
    const long before = fake.call_count();
    const Json repaired = try_repair_json_with_model(KEY, "gpt-4.1", c.raw, sections_contract(), fake.chat_settings());
    EXPECT_EQ(repaired.is_object(), c.object_expected) << c.name;
    if (!c.object_expected) {
      EXPECT_TRUE(repaired.is_null()) << c.name;
    }
    EXPECT_EQ(fake.call_count() - before, c.calls) << c.name;
  }
}

TEST(TranslationContract, SummaryThenSections) {
  // Compared as text, which fixes the order of the keys as well: "summary" comes before
  // "sections".
  EXPECT_EQ(dump_line(translation_json_contract()),
            R"({"summary": "string", "sections": [{"title": "string", "paragraphs": ["string"]}]})");
}

}  // namespace
}  // namespace tq
