// The command line end to end: the real binary on the bundled sample and the
// fixtures, its files, its exit codes and its one-line errors.
#include "service_harness.hpp"

#include "export/docx_document.hpp"
#include "service/uploads.hpp"
#include "text/json.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tq::Json;

namespace {

// The paths below are built from this one, so it has to stay above them: constants in one file are
// initialised from top to bottom.
const fs::path SAMPLES = fs::path(TQ_DEFAULT_RESOURCES_DIR) / "samples";
const fs::path SAMPLE_RFP = SAMPLES / "harjulan_kaupunki_kotihoidon_kehittaminen_tarjouspyynto.txt";
const fs::path SAMPLE_PRICE_FORM = SAMPLES / "harjulan_kaupunki_liite2_hintalomake.csv";
// Comes from the test data, not from the bundled resources, and serves the tests that need a
// second, different tender.
const fs::path KUOPIO_RFP = fs::path(TQ_TEST_DATA_DIR) / "rfp" / "kuopio_esihenkilovalmennus_tarjouspyynto.txt";

fs::path fresh_dir(const std::string& prefix) {
  // mkdtemp fills in the X characters inside this string, and the returned pointer refers to it.
  // The conversion to a path copies the name before the string goes away.
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

// An exit_code of -1 means that a signal ended the program; 127 is what the child returns when the
// binary could not be started.
struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs build/tq-roriz with the arguments. The data directory is a private one
// and OPENAI_API_KEY is unset unless `env` sets it.
class Cli {
 public:
  // The directory lasts as long as the object. Runs made through one Cli therefore share a data
  // directory, and files that one run writes are there for the next.
  Cli() : dir_(fresh_dir("tq_cli_")) {}
  ~Cli() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }

  // Forks, changes the environment in the child alone, starts the binary and waits without a time
  // limit. The test process keeps its own variables, so one run's settings do not leak into the
  // next.
  CliRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const {
    const fs::path out_file = dir_ / "stdout.txt";
    const fs::path err_file = dir_ / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("OPENAI_API_KEY");
      ::unsetenv("TQ_RORIZ_OPENAI_BASE_URL");
      ::setenv("TQ_RORIZ_DATA_DIR", (dir_ / "data").c_str(), 1);
      // Applied after the defaults above, so a test can put back the key or the base URL, or
      // choose another data directory.
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      // Output goes to files instead of pipes, so the parent can wait first and read afterwards
      // without a full pipe blocking the child. Truncation keeps an earlier run's text out of this
      // result.
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      std::string program = TQ_BINARY_PATH;
      argv.push_back(program.data());
      // execv takes pointers to writable characters while args is const, so the strings are
      // copied. The copies must not be resized once their pointers are in argv.
      std::vector<std::string> copies = args;
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliRun result;
    // Unlike the service harness, which reports 128 plus the signal number, this gives -1 for any
    // death by signal.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = tq::testing::read_file(out_file);
    result.err = tq::testing::read_file(err_file);
    return result;
  }

 private:
  fs::path dir_;
};

// Keys come in the order the object yields them, so comparing the list with an expected one checks
// the order as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Counts newline characters: "a\n" is 1, and so is "a\nb", because an unended last line adds
// nothing. A one-line error must therefore end with a newline to count as 1.
int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// If the document cannot be opened, the reason comes back as the text. The test's search then
// fails, and a message that prints the text shows why.
std::string docx_text(const fs::path& path) {
  auto [document, error] = tq::DocxDocument::open(path.string());
  if (!document) return "cannot open: " + error;
  std::string text;
  for (const tq::Paragraph& paragraph : document->paragraphs()) text += paragraph.text() + "\n";
  return text;
}

// Looks for temporary files left in this one folder, without going into subfolders. The folder
// must exist, since directory_iterator throws otherwise.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test; ".tmp" may
    // stand anywhere in the name.
    if (name.find(".tmp") != std::string::npos || name.rfind(".tq-roriz-export-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The top-level keys of result.json in their expected order, shared by the draft and demo tests.
// Adding, removing or moving a key in the result means changing this list too.
const std::vector<std::string> RUN_RESULT_KEYS = {"ok",
                                                  "run_id",
                                                  "draft_payload",
                                                  "assumptions",
                                                  "missing_info",
                                                  "evidence_index",
                                                  "evidence_map",
                                                  "warnings",
                                                  "quality_report",
                                                  "quality_report_v2",
                                                  "procurement_brief",
                                                  "offer_plan",
                                                  "compliance_matrix",
                                                  "scoring_matrix",
                                                  "fallback_detected",
                                                  "fallback_reasons"};

// tools/fake_openai on a free loopback port for the draft that uses a key.
using FakeModel = tq::testing::FakeModelProcess;

}  // namespace

// ---------------------------------------------------------------- analyze

TEST(CliAnalyze, SampleGivesTheRuleBasedViewWithItsKnownValues) {
  Cli cli;
  // The tender and its price form go in together; the checks below expect source_assets to keep
  // the order of the arguments.
  CliRun run = cli.run({"analyze", SAMPLE_RFP.string(), SAMPLE_PRICE_FORM.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json out = tq::parse_json_or_null(run.out);
  ASSERT_TRUE(out.is_object()) << run.out.substr(0, 400);
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"source_assets", "document_meta", "procurement_brief", "procurement_signals",
                                      "offer_plan", "section_specs", "evidence_index"}));

  // Stops the test here if the count is wrong, since the lines below index both entries.
  ASSERT_EQ(out["source_assets"].size(), 2u);
  const Json& rfp = out["source_assets"][0];
  EXPECT_EQ(rfp["name"], SAMPLE_RFP.filename().string());
  EXPECT_EQ(rfp["mime"], "text/plain");
  EXPECT_EQ(out["source_assets"][1]["mime"], "text/csv");
  // The full text is left out by default; the next test asks for it with --with-text.
  EXPECT_FALSE(rfp.contains("extracted_text"));
  // A lower bound, so small edits to the sample text do not break the test, while a mostly lost
  // text does.
  EXPECT_GE(rfp["word_count"].get<int>(), 1500);

  const Json& meta = out["document_meta"];
  EXPECT_EQ(meta["client_name"], "Harjulan kaupunki");
  EXPECT_EQ(meta["procurement_title"], "Kotihoidon toimintamallin ja palveluverkon kehittämisen konsultointipalvelu");
  EXPECT_EQ(meta["pricing_cap_amount"], 68000.0);

  const Json& brief = out["procurement_brief"];
  EXPECT_FALSE(brief["supplier_requirements"].empty());
  EXPECT_FALSE(brief["scored_criteria"].empty());
  EXPECT_FALSE(brief["schedule_constraints"].empty());
  EXPECT_GE(out["offer_plan"]["operational_work_packages"].size(), 4u);
  EXPECT_EQ(out["section_specs"].size(), 11u);
  // Finnish is the language when no option is given; the next test expects a different title for
  // English.
  EXPECT_EQ(out["section_specs"][0]["title"], "1. Tarjouksen yhteenveto");

  ASSERT_FALSE(out["evidence_index"].empty());
  EXPECT_EQ(keys_of(out["evidence_index"][0]), (std::vector<std::string>{"id", "source_file", "excerpt"}));
  EXPECT_EQ(out["evidence_index"][0]["id"], "E1");
}

TEST(CliAnalyze, OptionsChangeTextAndLanguage) {
  Cli cli;
  // The upper-case "EN" also checks that the language code is accepted in capitals.
  CliRun with_text = cli.run({"analyze", KUOPIO_RFP.string(), "--with-text", "--language", "EN"});
  ASSERT_EQ(with_text.exit_code, 0) << with_text.err;
  const Json out = tq::parse_json_or_null(with_text.out);
  EXPECT_EQ(out["document_meta"]["client_name"], "Kuopion kaupunki");
  EXPECT_TRUE(tq::contains(out["source_assets"][0]["extracted_text"].get<std::string>(), "Esihenkilöiden"));
  // English titles for the outline; the analysis itself stays Finnish.
  EXPECT_NE(out["section_specs"][0]["title"], "1. Tarjouksen yhteenveto");
}

// ---------------------------------------------------------------- draft

TEST(CliDraft, WithoutKeyWritesTheFallbackDraftInTheRunResultShape) {
  Cli cli;
  // Neither "out" nor "nested" exists yet, so the command has to create both levels.
  const fs::path out_dir = cli.dir() / "out" / "nested";
  CliRun run = cli.run({"draft", SAMPLE_RFP.string(), "--out", out_dir.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Standard output carries the path of the result and nothing else; trim takes off the line end.
  EXPECT_EQ(tq::trim(run.out), (out_dir / "result.json").string());
  EXPECT_TRUE(tq::contains(run.err, "OPENAI_API_KEY puuttuu")) << run.err;
  // Not a terminal: one progress line per report, ending with the last step.
  EXPECT_TRUE(tq::contains(run.err, "draft_prepare  20 %  aikaa ")) << run.err;
  EXPECT_TRUE(tq::contains(run.err, "generation_done  84 %")) << run.err;
  // The run's own values dip (30, then 24 for the plan step); the line shows
  // the highest so far and never moves backwards.
  int previous = 0;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // In "draft_prepare  20 %" the " %" is at offset 17 and the last space before the number at
    // 14. The two characters from offset 15 are "20". Lines without " %", such as the one about
    // the missing key, are skipped.
    const std::size_t percent = line.find(" %");
    if (percent == std::string::npos) continue;
    const std::size_t start = line.rfind(' ', percent - 1);
    const int value = std::stoi(line.substr(start + 1, percent - start - 1));
    EXPECT_GE(value, previous) << line;
    previous = value;
  }
  // Also proves that the loop saw progress lines: with none, previous would still be 0.
  EXPECT_EQ(previous, 84);

  const Json result = tq::parse_json_or_null(tq::testing::read_file(out_dir / "result.json"));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(keys_of(result), RUN_RESULT_KEYS);
  EXPECT_TRUE(tq::starts_with(result["run_id"].get<std::string>(), "run_"));
  // A new draft is not approved, and export refuses it until this flag is true.
  EXPECT_EQ(result["draft_payload"]["review_approved"], false);
  EXPECT_EQ(result["fallback_detected"], true);
  // One matching warning is enough, wherever it stands in the list.
  bool says_fallback = false;
  for (const Json& warning : result["warnings"]) {
    says_fallback = says_fallback || tq::contains(warning.get<std::string>(), "Fallback-korvaus käytössä");
  }
  EXPECT_TRUE(says_fallback) << result["warnings"].dump();
  EXPECT_EQ(result["procurement_brief"]["client_name"], "Harjulan kaupunki");
  EXPECT_TRUE(leftovers(out_dir).empty());
}

TEST(CliDraft, WithKeyDraftsThroughTheConfiguredModel) {
  // Declared before the run so that the server is up while the command drafts and is stopped when
  // the test ends.
  FakeModel model;
  ASSERT_GT(model.port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
  Cli cli;
  // Cli::run removes both the key and the base URL, so both are given here; the URL sends the
  // calls to the fake server.
  CliRun run = cli.run({"draft", KUOPIO_RFP.string(), "--out", cli.dir().string(), "--language", "sv", "--instruction",
                        "Painota vaikuttavuutta."},
                       {{"OPENAI_API_KEY", "sk-test"},
                        {"TQ_RORIZ_OPENAI_BASE_URL", "http://127.0.0.1:" + std::to_string(model.port())}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(tq::contains(run.err, "OPENAI_API_KEY")) << run.err;
  // The call log is off unless asked for, so standard output holds only the path.
  EXPECT_EQ(line_count(run.out), 1) << run.out;
  const Json result = tq::parse_json_or_null(tq::testing::read_file(cli.dir() / "result.json"));
  // False here means that the draft did not fall back on substitute content; on failure the listed
  // reasons are printed.
  EXPECT_EQ(result["fallback_detected"], false) << result["fallback_reasons"].dump();
  EXPECT_EQ(result["draft_payload"]["document_meta"]["language"], "sv");
}

TEST(CliDraft, RefusesTooLittleTextAndWritesNothing) {
  Cli cli;
  const fs::path tiny = cli.dir() / "lyhyt.md";
  // The extension is a supported type and the text is readable, so the refusal comes from the
  // amount of text alone.
  tq::testing::write_file(tiny, "Tarjouspyyntö: konsultointi, kymmenen sanaa ei riitä luonnokseen mitenkään.\n");
  const fs::path out_dir = cli.dir() / "out";
  CliRun run = cli.run({"draft", tiny.string(), "--out", out_dir.string()});
  EXPECT_EQ(run.exit_code, 1);
  // Compares all of standard error, so any extra progress or warning line also fails the test.
  EXPECT_EQ(run.err, "tq-roriz draft: Aineistosta ei saatu riittävästi tekstiä tarjousluonnoksen tuottamiseen.\n");
  EXPECT_FALSE(fs::exists(out_dir / "result.json"));
}

// ---------------------------------------------------------------- export

class CliExport : public ::testing::Test {
 protected:
  // One offline draft for all export tests: its payload, approved.
  static void SetUpTestSuite() {
    // The draft is made once because each test needs the same one. The tests share this directory
    // as well, so each must use file names of its own.
    cli_ = new Cli();
    CliRun run = cli_->run({"draft", SAMPLE_RFP.string(), "--out", cli_->dir().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    result_ = new Json(tq::parse_json_or_null(tq::testing::read_file(cli_->dir() / "result.json")));
  }
  static void TearDownTestSuite() {
    // Deleting cli_ also removes the directory with the draft and whatever the tests exported into
    // it.
    delete result_;
    delete cli_;
  }

  static Json approved_payload() {
    // Works on a copy, so the shared result stays unapproved and the tests do not depend on their
    // order.
    Json payload = (*result_)["draft_payload"];
    payload["review_approved"] = true;
    return payload;
  }

  static Cli* cli_;
  static Json* result_;
};
Cli* CliExport::cli_ = nullptr;
Json* CliExport::result_ = nullptr;

TEST_F(CliExport, ApprovedPayloadBecomesADocxOurReaderOpens) {
  struct Case {
    const char* name;
    Json document;
  };
  Json result = *result_;
  result["draft_payload"]["review_approved"] = true;
  // The three forms export accepts: the bare payload, a request body that wraps it in
  // approved_payload, and a whole run result with the approval set inside draft_payload.
  const std::vector<Case> cases = {
      {"payload", approved_payload()},
      {"request_body", Json{{"approved_payload", approved_payload()}, {"template_variant", "default"}}},
      {"run_result", result},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = cli_->dir() / (std::string(c.name) + ".json");
    tq::testing::write_file(input, tq::dump_pretty(c.document));
    // The "offers" folder is not there for the first case, so export has to create it.
    const fs::path docx = cli_->dir() / "offers" / (std::string(c.name) + ".docx");
    CliRun run = cli_->run({"export", input.string(), "--out", docx.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tq::trim(run.out), docx.string());
    const std::string text = docx_text(docx);
    EXPECT_TRUE(tq::contains(text, "Harjulan kaupungin")) << text.substr(0, 300);  // the introduction page
    // Finds the sections where each form keeps them: at the top level, under approved_payload or
    // under draft_payload.
    const Json& sections = c.document.contains("sections")           ? c.document["sections"]
                           : c.document.contains("approved_payload") ? c.document["approved_payload"]["sections"]
                                                                     : c.document["draft_payload"]["sections"];
    // The end of the last section is looked for, so a document that was cut short fails.
    const std::string last_paragraph = sections.back()["paragraphs"].back().get<std::string>();
    EXPECT_TRUE(tq::contains(text, tq::utf8_prefix(last_paragraph, 60))) << last_paragraph;
    EXPECT_FALSE(tq::contains(text, "1 otsikko"));  // the template's sample content is gone
    EXPECT_TRUE(leftovers(docx.parent_path()).empty());
  }
}

// The draft made without a key is the fallback draft: its export still goes
// ahead and says so, in Finnish, on standard error.
TEST_F(CliExport, WarningsOfAFallbackDraftGoToStandardError) {
  Json result = *result_;
  // The warning checked below depends on this flag, so the test stops if the shared draft is not a
  // fallback one.
  ASSERT_EQ(result["fallback_detected"], true);
  result["draft_payload"]["review_approved"] = true;
  // An empty client name brings out the second warning, the one about the buyer not being
  // identified.
  result["draft_payload"]["document_meta"]["client_name"] = "";
  const fs::path input = cli_->dir() / "fallback_result.json";
  tq::testing::write_file(input, tq::dump_line(result));
  const fs::path docx = cli_->dir() / "fallback.docx";
  CliRun run = cli_->run({"export", input.string(), "--out", docx.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(docx));
  EXPECT_TRUE(tq::contains(run.err, "tq-roriz export: varoitus: Luonnos on tehty osin tai kokonaan varasisällöllä"))
      << run.err;
  EXPECT_TRUE(tq::contains(run.err, "tq-roriz export: varoitus: Tilaajaa ei tunnistettu")) << run.err;
}

TEST_F(CliExport, RefusalsExplainThemselvesAndLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected_error;
  };
  Json unapproved = approved_payload();
  unapproved["review_approved"] = false;
  // Stays approved, so that the missing sections are the reason for the refusal and not the
  // review.
  Json empty = approved_payload();
  empty["sections"] = Json::array();
  // The advice on where to set review_approved differs with the form of the input: at the top
  // level for a bare payload, in draft_payload for a run result, in approved_payload for a request
  // body. Other inputs fail on their shape before approval matters.
  const std::vector<Case> cases = {
      {"unapproved", tq::dump_line(unapproved),
       "Tarjousluonnos pitää hyväksyä review-vaiheessa ennen vientiä. (review_not_approved) Aseta payloadin "
       "ylimmälle tasolle \"review_approved\": true."},
      {"run_result_as_drafted", tq::dump_line(*result_),
       "(review_not_approved) Aseta tiedoston draft_payload-olioon \"review_approved\": true."},
      {"request_body_unapproved", tq::dump_line(Json{{"approved_payload", unapproved}}),
       "Aseta tiedoston approved_payload-olioon \"review_approved\": true."},
      {"analyze_output", tq::dump_line(Json{{"source_assets", Json::array()}, {"document_meta", Json::object()}}),
       "ei ole tarjousluonnos"},
      {"empty", tq::dump_line(empty),
       "Hyväksytyssä payloadissa ei ole sisältöä vietäväksi Wordiin. (empty_offer_payload)"},
      {"payload_not_a_record", R"({"approved_payload": "kyllä"})", "approved_payload_required"},
      {"not_json", R"({"title": "Tarjous", )", "ei ole kelvollista JSONia"},
      {"not_an_object", R"(["Tarjous"])", "ei ole JSON-olio"},
  };
  // The target already has content, so a refusal that truncated, replaced or removed it would show
  // in the comparison after each case.
  const fs::path target = cli_->dir() / "kept.docx";
  tq::testing::write_file(target, "an earlier export");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = cli_->dir() / (std::string(c.name) + ".json");
    tq::testing::write_file(input, c.content);
    CliRun run = cli_->run({"export", input.string(), "--out", target.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_TRUE(tq::contains(run.err, c.expected_error)) << run.err;
    EXPECT_EQ(tq::testing::read_file(target), "an earlier export");
  }
  EXPECT_TRUE(leftovers(cli_->dir()).empty());
}

// ---------------------------------------------------------------- demo

TEST(CliDemo, DraftsAndExportsTheSampleAgainstTheFakeModel) {
  Cli cli;
  const fs::path out_dir = cli.dir() / "demo";
  // The test starts no server itself: the variable tells the command which fake model program to
  // use.
  CliRun run = cli.run({"demo", "--out", out_dir.string()},
                       {{"TQ_RORIZ_FAKE_OPENAI", std::string(TQ_TOOLS_DIR) + "/fake_openai"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The whole output is compared; the second space after "offer:" lines the two paths up.
  EXPECT_EQ(run.out,
            "result: " + (out_dir / "result.json").string() + "\noffer:  " + (out_dir / "offer.docx").string() + "\n");
  const Json result = tq::parse_json_or_null(tq::testing::read_file(out_dir / "result.json"));
  EXPECT_EQ(keys_of(result), RUN_RESULT_KEYS);
  // Without a fallback, the offer checked below rests on the fake model's answers.
  EXPECT_EQ(result["fallback_detected"], false) << result["warnings"].dump();
  const std::string text = docx_text(out_dir / "offer.docx");
  EXPECT_TRUE(tq::contains(text, "Harjulan kaupungin")) << text.substr(0, 400);
  EXPECT_TRUE(tq::contains(text, "Tarjouksen kokonaishinta on"));
  EXPECT_TRUE(leftovers(out_dir).empty());
}

TEST(CliDemo, SaysWhenTheFakeModelIsMissing) {
  Cli cli;
  CliRun run = cli.run({"demo", "--out", (cli.dir() / "demo").string()},
                       {{"TQ_RORIZ_FAKE_OPENAI", (cli.dir() / "no_such_program").string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(tq::contains(run.err, "testimallipalvelinta ei löytynyt")) << run.err;
  EXPECT_FALSE(fs::exists(cli.dir() / "demo" / "offer.docx"));
}

// ---------------------------------------------------------------- usage and bad input

TEST(CliUsage, BadCommandLinesAndFilesGiveOneLineAndTheirExitCode) {
  Cli cli;
  // Plain text under an unsupported extension: the error is about the file type.
  const fs::path pdf_named_exe = cli.dir() / "tarjous.exe";
  tq::testing::write_file(pdf_named_exe, "not an rfp");
  // A directory with a supported extension passes the type check and fails at reading, which gives
  // a different error from the .exe file.
  const fs::path directory = cli.dir() / "kansio.txt";
  fs::create_directories(directory);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error_part;
  };
  // Exit code 2 stands for a wrong command line and 1 for a file that cannot be used. In the draft
  // case one good file does not make up for a bad one: the whole command fails.
  const std::vector<Case> cases = {
      {{"frobnicate"}, 2, "tuntematon komento 'frobnicate'"},
      {{"analyze"}, 2, "anna vähintään yksi TIEDOSTO"},
      {{"analyze", KUOPIO_RFP.string(), "--bogus"}, 2, "tuntematon valitsin --bogus"},
      {{"analyze", KUOPIO_RFP.string(), "--language", "de"}, 2, "--language on fi, en tai sv"},
      {{"analyze", KUOPIO_RFP.string(), "--language"}, 2, "valitsin --language tarvitsee arvon"},
      {{"analyze", KUOPIO_RFP.string(), "--with-text=yes"}, 2, "valitsin --with-text ei ota arvoa"},
      {{"draft", KUOPIO_RFP.string()}, 2, "valitsin --out DIR puuttuu"},
      {{"export", "a.json", "b.json", "--out", "x.docx"}, 2, "anna täsmälleen yksi PAYLOAD.json"},
      {{"demo", "extra.txt"}, 2, "demo ei ota TIEDOSTOA"},
      {{"serve", "--port", "1"}, 2, "tuntematon valitsin --port"},
      {{"analyze", pdf_named_exe.string()}, 1, "tarjous.exe: tiedostotyyppiä ei tueta"},
      {{"analyze", (cli.dir() / "puuttuu.docx").string()}, 1, "puuttuu.docx: tiedostoa ei voi lukea"},
      {{"analyze", directory.string()}, 1, "kansio.txt: tiedostoa ei voi lukea"},
      {{"draft", KUOPIO_RFP.string(), pdf_named_exe.string(), "--out", cli.dir().string()},
       1,
       "tiedostotyyppiä ei tueta"},
      {{"export", (cli.dir() / "puuttuu.json").string(), "--out", "x.docx"}, 1, "tiedostoa ei voi lukea"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its command and, if there is one, its first argument.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    CliRun run = cli.run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_TRUE(tq::contains(run.err, c.error_part)) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // The draft case above writes to this directory, so a result here would mean that it went on
  // after the bad file.
  EXPECT_FALSE(fs::exists(cli.dir() / "result.json"));
}

TEST(CliUsage, EveryCommandHasHelp) {
  Cli cli;
  for (const char* command : {"analyze", "draft", "export", "demo", "serve"}) {
    SCOPED_TRACE(command);
    // Help that was asked for is a success: it goes to standard output with code 0, while usage
    // errors go to standard error with code 2.
    CliRun run = cli.run({command, "--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(tq::starts_with(run.out, "Usage: tq-roriz ")) << run.out;
    EXPECT_TRUE(run.err.empty());
  }
  // The help text writes the default models out; it names the ones the code uses.
  CliRun draft = cli.run({"draft", "--help"});
  // Built from the constants, so changing a default model without changing the help text fails
  // here.
  EXPECT_TRUE(tq::contains(draft.out, std::string("(default ") + tq::DEFAULT_DRAFT_MODEL + ")")) << draft.out;
  EXPECT_TRUE(tq::contains(draft.out, std::string("(default ") + tq::DEFAULT_POLISH_MODEL + ")")) << draft.out;
  CliRun general = cli.run({"--help"});
  EXPECT_EQ(general.exit_code, 0);
  for (const char* command : {"serve", "analyze", "draft", "export", "demo"}) {
    // The two spaces before the name and the one after it match an entry in the command list and
    // not a mention such as "tq-roriz draft".
    EXPECT_TRUE(tq::contains(general.out, std::string("  ") + command + " ")) << command;
  }
}

// A setting that is not a number is treated like a wrong command line: exit code 2, the variable
// named in the error, and no draft written.
TEST(CliUsage, BadSettingsStopWithExitCodeTwo) {
  Cli cli;
  CliRun run = cli.run({"draft", KUOPIO_RFP.string(), "--out", cli.dir().string()},
                       {{"TQ_RORIZ_GENERATION_BUDGET_SECONDS", "soon"}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(tq::contains(run.err, "TQ_RORIZ_GENERATION_BUDGET_SECONDS")) << run.err;
  EXPECT_FALSE(fs::exists(cli.dir() / "result.json"));
}
