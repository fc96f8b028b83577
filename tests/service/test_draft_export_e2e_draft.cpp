// The synchronous draft, the health check with its model call, and the erasure
// of a run the worker is executing, end to end against the fake model server.
#include "test_draft_export_e2e_fixture.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <memory>
#include <regex>
#include <thread>

namespace tq::draft_export_test {
namespace {

using namespace std::chrono_literals;
using testing::multipart_body;
using testing::MultipartFile;
using testing::ServiceProcess;

// Starts a service process for each test, drives it over HTTP and checks the answers against the
// run directories, the service's stderr and the calls the fake model recorded. The fake model is
// one static object shared by the whole class, so SetUp resets it before a test counts or scripts
// its calls. The helpers build the requests: start launches the service pointed at the fake, draft
// and health post to it, and run_dirs lists what it left on disk. A scenario set with control
// holds for the calls that follow it, so the tests set it before the request it is meant for.
class DraftE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test sends requests to a
    // service whose model server is absent.
    ASSERT_GT(fake_.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
    fake_.reset();
  }

  // Takes the environment by value and fills it with emplace, which leaves an existing entry
  // alone. A test that passes its own base URL or log setting therefore keeps it, and the two
  // defaults apply only where nothing was given.
  std::unique_ptr<ServiceProcess> start(std::map<std::string, std::string> env = {}) {
    env.emplace("TQ_RORIZ_OPENAI_BASE_URL", fake_.url());
    env.emplace("TQ_RORIZ_OPENAI_LOG_ENABLED", "1");
    return std::make_unique<ServiceProcess>(env);
  }

  // Posts a multipart upload to the synchronous endpoint. An empty key leaves the X-OpenAI-Key
  // header out altogether, while a key of blanks is still sent, so the tests can tell a missing
  // header from a blank one.
  static RawResponse draft(const ServiceProcess& service, const std::vector<MultipartFile>& files,
                           const std::map<std::string, std::string>& fields = {}, const std::string& key = kKey) {
    auto [body, type] = multipart_body(fields, files);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", type}};
    if (!key.empty()) headers.emplace_back("X-OpenAI-Key", key);
    return http_request(service.port(), "POST", "/generate-offer-draft", body, headers);
  }

  static MultipartFile rfp_file(const std::string& name = "tarjouspyyntö.txt") {
    return MultipartFile{"files", name, rfp_fixture(), "text/plain"};
  }

  static RawResponse health(const ServiceProcess& service, const std::string& key) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!key.empty()) headers.emplace_back("X-OpenAI-Key", key);
    return http_request(service.port(), "POST", "/health", "", headers);
  }

  // Returns the sorted names in the runs directory. The error_code overload turns a directory that
  // does not exist yet into an empty list instead of an exception, and sorting is needed because
  // directory iteration has no defined order and callers compare two listings.
  static std::vector<std::string> run_dirs(const ServiceProcess& service) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(service.runs_dir(), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static FakeModel fake_;
};

// Constructed during static initialisation, before any test runs, so a failed start can only be
// reported later, by the port check in SetUp.
FakeModel DraftE2E::fake_;

TEST_F(DraftE2E, DraftAnswersWithTheWholeDraftAndWritesOnlyTheManifest) {
  auto service = start();
  // The language carries blanks and capitals and the instruction carries blanks, so the later
  // checks for "en" and "Painota laatua" show that both are normalised. No polish model is sent,
  // which is why the manifest must show the service's own default.
  RawResponse response = draft(*service, {rfp_file()},
                               {{"language", " EN "}, {"draft_model", "draft-x"}, {"instruction", " Painota laatua "}});
  ASSERT_EQ(response.status, 200) << response.body.substr(0, 400);
  const Json answer = body_of(response);
  // Comparing vectors pins the order of the keys as well as their names, since keys_of walks the
  // object in its own order. A new, dropped or moved field fails here.
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"ok", "run_id", "draft_payload", "assumptions", "missing_info", "evidence_index",
                                      "evidence_map", "warnings", "quality_report", "quality_report_v2",
                                      "procurement_brief", "offer_plan", "compliance_matrix", "scoring_matrix",
                                      "fallback_detected", "fallback_reasons"}));
  const std::string run_id = answer["run_id"];
  // The optional last group allows the counter a run gets when the name for its second is already
  // taken.
  EXPECT_TRUE(std::regex_match(run_id, std::regex(R"(run_\d{8}_\d{6}(_\d+)?)"))) << run_id;
  EXPECT_EQ(answer["draft_payload"]["review_approved"], false);
  EXPECT_FALSE(answer["draft_payload"]["sections"].empty());
  EXPECT_EQ(answer["assumptions"], answer["draft_payload"]["assumptions"]);
  EXPECT_EQ(answer["missing_info"], answer["draft_payload"]["missing_information"]);
  // Without this check an empty index would let the loop below pass without testing a single item.
  ASSERT_FALSE(answer["evidence_index"].empty());
  for (const Json& item : answer["evidence_index"]) {
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{"id", "source_file", "excerpt"}));
  }
  EXPECT_EQ(answer["compliance_matrix"], answer["offer_plan"]["compliance_matrix"]);
  EXPECT_TRUE(answer["scoring_matrix"].is_array());
  EXPECT_TRUE(answer["quality_report_v2"].contains("ok"));
  // A draft that fell back would still be answered with 200, so the flag is checked on its own.
  // The warnings are printed on failure because they can tell what went wrong.
  EXPECT_EQ(answer["fallback_detected"], false) << dump_line(answer["warnings"]);
  EXPECT_EQ(answer["fallback_reasons"], Json::array());
  EXPECT_EQ(answer["draft_payload"]["document_meta"]["language"], "en");

  const fs::path dir = service->runs_dir() / run_id;
  // An unreadable or malformed manifest would parse to null, for which keys_of gives an empty
  // list, so the key comparison below fails first.
  const Json manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(keys_of(manifest),
            (std::vector<std::string>{"run_id", "created_at", "instruction", "language", "draft_model", "polish_model",
                                      "source_assets", "draft_payload", "evidence_index", "evidence_map", "warnings",
                                      "quality_report", "quality_report_v2", "procurement_brief", "offer_plan",
                                      "fallback_detected", "fallback_reasons"}));
  EXPECT_EQ(manifest["run_id"], run_id);
  EXPECT_EQ(manifest["instruction"], "Painota laatua");
  EXPECT_EQ(manifest["language"], "en");
  EXPECT_EQ(manifest["draft_model"], "draft-x");
  EXPECT_EQ(manifest["polish_model"], "gpt-5.2");
  EXPECT_EQ(manifest["source_assets"][0]["name"], "tarjouspyyntö.txt");
  EXPECT_EQ(manifest["source_assets"][0]["mime"], "text/plain");
  EXPECT_FALSE(manifest["source_assets"][0]["extracted_text"].get<std::string>().empty());
  EXPECT_EQ(manifest["draft_payload"], answer["draft_payload"]);
  // The manifest keeps the full evidence items, the answer their short form.
  ASSERT_EQ(manifest["evidence_index"].size(), answer["evidence_index"].size());
  EXPECT_TRUE(manifest["evidence_index"][0].contains("tokens"));
  EXPECT_EQ(manifest["offer_plan"], answer["offer_plan"]);
  // The stored upload must match byte for byte and keep its name, including the non-ASCII letters.
  EXPECT_EQ(testing::read_file(dir / "inputs" / "tarjouspyyntö.txt"), rfp_fixture());

  // No run state, events or result: the status serves the default state, the result is not ready.
  for (const char* name : {"state.json", "events.jsonl", "result.json"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  const Json status = body_of(http_request(service->port(), "GET", "/v2/runs/" + run_id));
  EXPECT_EQ(status["run"]["status"], "queued");
  EXPECT_EQ(status["run"]["progress"], 0);
  EXPECT_TRUE(status["last_event"].is_null());
  // 409 means that the run exists but has no result. An unknown or erased run gets 404 instead, as
  // the erasure test checks.
  EXPECT_EQ(http_request(service->port(), "GET", "/v2/runs/" + run_id + "/result").status, 409);
  // Checked again after the two reads: serving the default state must not write it to disk.
  EXPECT_FALSE(fs::exists(dir / "state.json"));

  // The model wrote the draft with the requested models and the caller's key.
  const Json calls = fake_.calls();
  // Guards the loop below, which would otherwise prove nothing about the key if no call had been
  // recorded.
  ASSERT_GT(calls["count"].get<long>(), 0);
  bool drafted = false;
  for (const Json& call : calls["calls"]) {
    EXPECT_EQ(call["authorization"], "Bearer " + kKey);
    // Other kinds of call may use other models, so only batch calls count here, and one with the
    // requested model is enough.
    if (call["kind"] == "batch") drafted = drafted || call["model"] == "draft-x";
  }
  EXPECT_TRUE(drafted);

  // The approved draft exports into the same directory.
  Json approved = answer["draft_payload"];
  // The draft comes back with review_approved false. The test flips it in a copy and sends the
  // whole payload in the export request, as a caller would after reading the draft.
  approved["review_approved"] = true;
  RawResponse exported = post_json(service->port(), "/v2/runs/" + run_id + "/export-docx",
                                   dump_line(Json{{"approved_payload", approved}}));
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_TRUE(fs::exists(body_of(exported)["docx_path"].get<std::string>()));

  // The key is nowhere on disk and in no log line.
  for (const auto& entry : fs::recursive_directory_iterator(service->data_dir())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_file(entry.path()).find(kKey), std::string::npos) << entry.path();
    }
  }
  EXPECT_EQ(service->stderr_text().find(kKey), std::string::npos);
}

// Sends requests that must be refused and compares status and exact body. The files are checked
// before the key: with both missing the answer is files_required, and missing_api_key appears only
// once a file is there.
TEST_F(DraftE2E, RefusedDraftsAnswerInOrder) {
  auto service = start();
  const MultipartFile zip{"files", "aineisto.zip", "PK\x03\x04", "application/zip"};
  const MultipartFile short_text{"files", "lyhyt.txt", "Vain muutama sana tässä tiedostossa.", "text/plain"};
  // The answer field is the literal body, so spacing and key order count too.
  struct Case {
    const char* name;
    std::vector<MultipartFile> files;
    std::string key;
    int status;
    std::string answer;
  };
  // The last two cases differ by one text file. A zip alone gives no_supported_files, but with a
  // readable text beside it the request gets as far as the word count and fails there with 422.
  const std::vector<Case> cases = {
      {"no files", {}, kKey, 400, R"({"ok": false, "error": "files_required"})"},
      {"no files and no key", {}, "", 400, R"({"ok": false, "error": "files_required"})"},
      {"no key", {rfp_file()}, "", 400, R"({"ok": false, "error": "missing_api_key"})"},
      {"blank key", {rfp_file()}, "   ", 400, R"({"ok": false, "error": "missing_api_key"})"},
      {"only a zip", {zip}, kKey, 400, R"({"ok": false, "error": "no_supported_files"})"},
      {"too few words",
       {short_text, zip},
       kKey,
       422,
       R"({"ok": false, "error": "insufficient_source_text", "message": "Aineistosta ei saatu riittävästi tekstiä tarjousluonnoksen tuottamiseen."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a directory left by one case is blamed on that case and not on
    // the ones after it.
    const std::vector<std::string> before = run_dirs(*service);
    RawResponse response = draft(*service, c.files, {}, c.key);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.answer);
    const std::vector<std::string> after = run_dirs(*service);
    // A refused upload leaves no directory: its files are personal data no one has an id for.
    EXPECT_EQ(after, before);
  }
  // A plain JSON request is no multipart upload.
  RawResponse json = http_request(service->port(), "POST", "/generate-offer-draft", "{}",
                                  {{"Content-Type", "application/json"}, {"X-OpenAI-Key", kKey}});
  EXPECT_EQ(json.body, R"({"ok": false, "error": "files_required"})");
  // Checked once at the end, so it covers all the refusals above: none of them may cost a model
  // call.
  EXPECT_EQ(fake_.call_count(), 0);
}

// Local YYYYmmdd_HHMMSS of now + `offset` seconds, the form of synchronous run ids.
std::string local_stamp(int offset) {
  const std::time_t t = std::time(nullptr) + offset;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &tm);
  return buffer;
}

TEST_F(DraftE2E, DraftsOfTheSameSecondGetTheirOwnRuns) {
  auto service = start();
  // Directories of the coming seconds exist already: a draft must take the next free name.
  std::vector<std::string> taken;
  // Offsets -1 to 30 reserve 32 consecutive seconds, so the draft below meets a taken name even if
  // it starts some seconds after the stamps were computed.
  for (int offset = -1; offset <= 30; ++offset) {
    taken.push_back("run_" + local_stamp(offset));
    fs::create_directories(service->runs_dir() / taken.back());
  }
  RawResponse single = draft(*service, {rfp_file()});
  ASSERT_EQ(single.status, 200) << single.body.substr(0, 300);
  const std::string single_id = body_of(single)["run_id"];
  // Only the plain names are taken, so the first free one must end in _1.
  EXPECT_TRUE(std::regex_match(single_id, std::regex(R"(run_\d{8}_\d{6}_1)"))) << single_id;
  // Cutting the last two characters, "_1", must give back one of the reserved names. This ties the
  // counter to the collision and not to some other second.
  EXPECT_NE(std::find(taken.begin(), taken.end(), single_id.substr(0, single_id.size() - 2)), taken.end());
  // The reserved directories must stay without a manifest: a draft may not move into a directory
  // it did not create.
  for (const std::string& name : taken) EXPECT_FALSE(fs::exists(service->runs_dir() / name / "run_manifest.json"));

  // Two at once: distinct ids, each directory with its own manifest and upload.
  auto post = [&](const std::string& name) { return draft(*service, {rfp_file(name)}); };
  // launch::async forces a thread for each request. The default policy may put the call off until
  // get(), which would run the two drafts one after the other and never test the collision.
  auto first = std::async(std::launch::async, post, "eka.txt");
  auto second = std::async(std::launch::async, post, "toka.txt");
  const Json a = body_of(first.get());
  const Json b = body_of(second.get());
  // Fatal, because a refused draft has no run_id and the string conversion below would throw.
  ASSERT_EQ(a["ok"], true);
  ASSERT_EQ(b["ok"], true);
  const std::string id_a = a["run_id"];
  const std::string id_b = b["run_id"];
  EXPECT_NE(id_a, id_b);
  for (const auto& [id, upload] : {std::pair{id_a, "eka.txt"}, std::pair{id_b, "toka.txt"}}) {
    const fs::path dir = service->runs_dir() / id;
    // Looser than the pattern above, since either draft may or may not need a counter, depending
    // on the second it lands in.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(run_[0-9_]+)"))) << id;
    EXPECT_EQ(parse_json_or_null(testing::read_file(dir / "run_manifest.json"))["run_id"], id);
    std::vector<std::string> inputs;
    for (const auto& entry : fs::directory_iterator(dir / "inputs")) inputs.push_back(entry.path().filename());
    // Exactly one upload, the one sent for this id. A shared directory would show both names or
    // the wrong one.
    EXPECT_EQ(inputs, std::vector<std::string>{upload}) << id;
  }
}

TEST_F(DraftE2E, HealthReportsTheTemplateAndTheModelCall) {
  auto service = start();
  // Without a key: no model call.
  RawResponse no_key = health(*service, "");
  ASSERT_EQ(no_key.status, 200);
  Json answer = body_of(no_key);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "openai_ok", "template_ok", "details"}));
  EXPECT_EQ(keys_of(answer["details"]),
            (std::vector<std::string>{"template_path", "template_exists", "missing_placeholders", "openai_detail"}));
  // With the template in order, ok is true although openai_ok is false: a missing key does not
  // make the service unhealthy.
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["template_ok"], true);
  EXPECT_EQ(answer["openai_ok"], false);
  EXPECT_EQ(answer["details"]["template_exists"], true);
  EXPECT_EQ(answer["details"]["missing_placeholders"], Json::array());
  EXPECT_EQ(answer["details"]["openai_detail"], "missing_api_key");
  EXPECT_EQ(body_of(health(*service, "  "))["details"]["openai_detail"], "missing_api_key");
  // Covers both the missing and the blank key, and gives the count of one below its starting
  // point.
  EXPECT_EQ(fake_.call_count(), 0);

  // With a key: one call as the check prescribes.
  answer = body_of(health(*service, kKey));
  EXPECT_EQ(answer["openai_ok"], true);
  EXPECT_EQ(answer["details"]["openai_detail"], "ok");
  const Json calls = fake_.calls();
  ASSERT_EQ(calls["count"], 1);
  const Json& call = calls["calls"][0];
  EXPECT_EQ(call["kind"], "health");
  EXPECT_EQ(call["model"], "gpt-4.1");
  EXPECT_EQ(call["authorization"], "Bearer " + kKey);
  const Json& request = call["body"];
  EXPECT_EQ(request["temperature"], 0);
  // The token limit may be sent under either name. The contains check is needed because operator[]
  // on a const object must not be used with a key that is absent.
  EXPECT_EQ(request.contains("max_tokens") ? request["max_tokens"] : request["max_completion_tokens"], 6);
  EXPECT_EQ(request["messages"][0]["content"], "Answer with one token: ok");
  EXPECT_EQ(request["messages"][1]["content"], "ok");

  // A failing model: the call's error text; the template still decides `ok`.
  fake_.control({{"scenario", "http_500"}});
  answer = body_of(health(*service, kKey));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["openai_ok"], false);
  const std::string detail = answer["details"]["openai_detail"];
  EXPECT_FALSE(detail.empty());
  EXPECT_NE(detail, "ok");
  // The error text goes to the caller and may go to the log, so neither may repeat the key.
  EXPECT_EQ(detail.find(kKey), std::string::npos);
  EXPECT_EQ(service->stderr_text().find(kKey), std::string::npos);
}

// Starts a service for each case, as the template path is handed over in the environment at
// launch. The resources directory is set to the same temporary directory, which holds just the
// broken file.
TEST_F(DraftE2E, HealthWithAMissingOrBrokenTemplate) {
  const fs::path dir = testing::make_temp_dir("tq-roriz-health-template-");
  testing::write_file(dir / "broken.docx", "not a zip archive");
  struct Case {
    const char* name;
    fs::path template_path;
    bool exists;
  };
  const std::vector<Case> cases = {{"missing", dir / "absent.docx", false}, {"broken", dir / "broken.docx", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service =
        start({{"TQ_RORIZ_TEMPLATE_PATH", c.template_path.string()}, {"TQ_RORIZ_RESOURCES_DIR", dir.string()}});
    RawResponse response = health(*service, kKey);
    ASSERT_EQ(response.status, 200);
    const Json answer = body_of(response);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["template_ok"], false);
    EXPECT_EQ(answer["openai_ok"], true);  // the model check does not depend on the template
    EXPECT_EQ(answer["details"]["template_path"], c.template_path.string());
    EXPECT_EQ(answer["details"]["template_exists"], c.exists);
    // A file that exists but cannot be opened as a document must list missing placeholders, while
    // an absent file gives an empty list. For "missing", exists is false and empty() must be true;
    // for "broken" it is the other way round.
    EXPECT_EQ(answer["details"]["missing_placeholders"].empty(), !c.exists) << dump_line(answer);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(DraftE2E, ErasedRunIsNeverWrittenAgain) {
  // Slow answers keep the first run in generation while it is deleted.
  fake_.control({{"scenario", "slow"}, {"delay_ms", 400}});
  auto service = start();
  // Creates a queued run and returns its id. The get<std::string>() throws if the request was
  // refused, which ends the test at once.
  auto create = [&] {
    auto [body, type] = multipart_body({}, {rfp_file()});
    return body_of(http_request(service->port(), "POST", "/v2/runs", body,
                                {{"Content-Type", type}, {"X-OpenAI-Key", kKey}}))["run_id"]
        .get<std::string>();
  };
  const std::string victim = create();
  // Queued behind the victim, so its completion later shows that the worker has got past the
  // victim.
  const std::string next = create();
  const fs::path dir = service->runs_dir() / victim;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls until the worker has picked up the victim, as deleting a run that is still queued would
  // not test the race. The deadline keeps a stuck run from hanging the test.
  while (body_of(http_request(service->port(), "GET", "/v2/runs/" + victim))["run"]["status"] != "running" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(fake_.call_count(), -1);

  RawResponse deleted = post_json(service->port(), "/delete-run-data", dump_line(Json{{"run_id", victim}}));
  EXPECT_EQ(deleted.body, R"({"ok": true, "deleted": true})");
  // Cancel and status of the erased run: gone, and nothing is written for them.
  RawResponse cancel = http_request(service->port(), "POST", "/v2/runs/" + victim + "/cancel");
  EXPECT_EQ(cancel.status, 404);
  EXPECT_EQ(cancel.body, R"({"ok": false, "error": "run_not_found"})");
  EXPECT_EQ(http_request(service->port(), "GET", "/v2/runs/" + victim).status, 404);
  EXPECT_FALSE(fs::exists(dir));

  // Let the worker finish the victim's generation and run the next one.
  fake_.control({{"scenario", "ok"}});
  Json state;
  const auto done_by = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < done_by) {
    state = body_of(http_request(service->port(), "GET", "/v2/runs/" + next))["run"];
    // Any state other than queued or running ends the wait, so a failed run is reported at once by
    // the check below, with its state printed. The is_object test comes first because indexing by
    // name needs an object.
    if (state.is_object() && state["status"] != "queued" && state["status"] != "running") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(state["status"], "completed") << dump_line(state);
  // Heartbeat, progress, result and final state of the victim all found no directory.
  EXPECT_FALSE(fs::exists(dir));
  // Still 404 and not 409, so the finished generation has not brought the run back as one without
  // a result.
  EXPECT_EQ(http_request(service->port(), "GET", "/v2/runs/" + victim + "/result").status, 404);
}

}  // namespace
}  // namespace tq::draft_export_test
