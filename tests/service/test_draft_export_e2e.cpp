// The export endpoints end to end: both request forms with their checks in
// order, the written file and its record in the manifest, and run data deletion.
#include "shared_service_suite.hpp"
#include "test_draft_export_e2e_fixture.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

namespace tq::draft_export_test {
namespace {

using testing::ServiceProcess;

// Sends export and deletion requests over HTTP to a running service and compares the status, the
// answer text and the files left on disk. Requests start from approved_payload(), which with() or
// direct assignment bends into one special situation, and dump_line turns them into body text.
// make_run lays out a run directory under runs(), the tree the service works on, so a test can
// prepare files before a request and read them after it. The tests that create runs use different
// run ids, which keeps their files and audit lines apart. The missing template case starts its own
// ServiceProcess because it needs a different template setting.
class ExportE2E : public testing::SharedServiceSuite<ExportE2E> {
 protected:
  // A run directory as the worker leaves it, with a manifest of its own keys.
  static fs::path make_run(const std::string& run_id, const std::string& manifest_text) {
    // The path comes from the same runs() tree the service uses, so what is written here is what
    // the next request finds.
    const fs::path dir = runs() / run_id;
    // Creates the run directory and its inputs subdirectory in one call, and does not fail if they
    // already exist.
    fs::create_directories(dir / "inputs");
    // An empty text leaves the run without a manifest file, while a broken text such as "{cut off"
    // is written as it is.
    if (!manifest_text.empty()) testing::write_file(dir / "run_manifest.json", manifest_text);
    return dir;
  }
};

// The payload is taken by value, so the caller's object stays unchanged and calls can be nested to
// alter two keys. An existing key is overwritten and a new one is added. Passing nullptr stores a
// JSON null under the key; it does not remove the key.
Json with(Json payload, const std::string& key, const Json& value) {
  payload[key] = value;
  return payload;
}

// Neither run_1_1 nor run_404 is created, so a body that passes the checks ends in 404
// run_not_found. That makes the 404 rows the proof that the checks before the run lookup were
// passed, and the 400 rows the proof that they come first.
TEST_F(ExportE2E, ChecksAnswerInOrderOnBothForms) {
  const std::string v2 = "/v2/runs/run_1_1/export-docx";
  const std::string legacy = "/export-offer-docx";
  const Json ok = approved_payload();
  // The section has a title but no paragraph text, and the expected answers treat such a payload
  // as empty: a title alone does not count as content.
  const Json empty_sections = with(ok, "sections", Json::array({Json{{"title", "1. Tyhjä"}, {"paragraphs", {""}}}}));
  const std::string not_approved =
      R"({"ok": false, "error": "review_not_approved", "message": "Tarjousluonnos pitää hyväksyä review-vaiheessa ennen vientiä."})";
  const std::string all_missing =
      R"({"ok": false, "error": "missing_pricing_placeholders", "missing_keys": ["total", "breakdown", "terms"]})";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  // Builds the body of the older form, where the run id travels beside the payload. The default id
  // is well formed but has no directory, so rows that are not about the id get past that check.
  auto legacy_body = [](const Json& payload, const std::string& run_id = "run_404") {
    return dump_line(Json{{"run_id", run_id}, {"approved_payload", payload}});
  };
  // Several rows break more than one rule, and the expected answer shows which check wins. With
  // approval false and prices null, the older form answers review_not_approved; with null prices
  // and empty sections it answers missing_pricing_placeholders. So its order is run id, payload,
  // approval, prices, content, run lookup. The blank breakdown holds a space, a newline and a
  // no-break space, so trimming must cover more than ASCII.
  const std::vector<Case> cases = {
      // The run-scoped form.
      {"v2 no body", v2, "", 400, not_approved},
      {"v2 unparseable body", v2, "{not json", 400, not_approved},
      {"v2 body not an object", v2, "[1, 2]", 400, not_approved},
      {"v2 payload absent", v2, R"({"run_id": "x"})", 400, not_approved},
      {"v2 payload null", v2, R"({"approved_payload": null})", 400, not_approved},
      {"v2 payload a string", v2, R"({"approved_payload": "kyllä"})", 400,
       R"({"ok": false, "error": "approved_payload_required"})"},
      {"v2 payload a list", v2, R"({"approved_payload": [1]})", 400,
       R"({"ok": false, "error": "approved_payload_required"})"},
      {"v2 approval false", v2, dump_line(Json{{"approved_payload", with(ok, "review_approved", false)}}), 400,
       not_approved},
      {"v2 approval as text", v2, dump_line(Json{{"approved_payload", with(ok, "review_approved", "true")}}), 400,
       not_approved},
      {"v2 no text in any section", v2, dump_line(Json{{"approved_payload", empty_sections}}), 400,
       R"({"ok": false, "error": "empty_offer_payload", "message": "Hyväksytyssä payloadissa ei ole sisältöä vietäväksi Wordiin."})"},
      // Price texts are not checked here: normalisation fills them in.
      {"v2 only total, missing run", v2,
       dump_line(Json{{"approved_payload", with(ok, "pricing_placeholders", Json{{"total", "1 €"}})}}), 404,
       R"({"ok": false, "error": "run_not_found"})"},
      // The older form.
      {"legacy no body", legacy, "", 400, R"({"ok": false, "error": "invalid_run_id"})"},
      {"legacy run id outside", legacy, legacy_body(ok, "../run_1"), 400,
       R"({"ok": false, "error": "invalid_run_id"})"},
      {"legacy run id a number", legacy, dump_line(Json{{"run_id", 12}, {"approved_payload", ok}}), 400,
       R"({"ok": false, "error": "invalid_run_id"})"},
      {"legacy payload absent", legacy, R"({"run_id": " run_404 "})", 400, not_approved},
      {"legacy payload a number", legacy, R"({"run_id": "run_404", "approved_payload": 5})", 400,
       R"({"ok": false, "error": "approved_payload_required"})"},
      {"legacy approval before prices", legacy,
       legacy_body(with(with(ok, "review_approved", false), "pricing_placeholders", nullptr)), 400, not_approved},
      {"legacy prices absent", legacy, legacy_body(with(ok, "pricing_placeholders", nullptr)), 400, all_missing},
      {"legacy prices not a record", legacy, legacy_body(with(ok, "pricing_placeholders", "28 500 €")), 400,
       all_missing},
      {"legacy only total", legacy, legacy_body(with(ok, "pricing_placeholders", Json{{"total", "28 500 €"}})), 400,
       R"({"ok": false, "error": "missing_pricing_placeholders", "missing_keys": ["breakdown", "terms"]})"},
      {"legacy blank breakdown", legacy,
       legacy_body(
           with(ok, "pricing_placeholders", Json{{"total", "1 €"}, {"breakdown", " \n\u00a0 "}, {"terms", "netto"}})),
       400, R"({"ok": false, "error": "missing_pricing_placeholders", "missing_keys": ["breakdown"]})"},
      {"legacy prices before content", legacy, legacy_body(with(empty_sections, "pricing_placeholders", nullptr)), 400,
       all_missing},
      {"legacy no text in any section", legacy, legacy_body(empty_sections), 400,
       R"({"ok": false, "error": "empty_offer_payload", "message": "Hyvaksytty luonnos on tyhja. Luo uusi luonnos tai taydenna sisalto ennen vientia."})"},
      {"legacy missing run", legacy, legacy_body(ok), 404, R"({"ok": false, "error": "run_not_found"})"},
  };
  // Expectations here do not stop the loop, so one failing row still lets the later ones run, and
  // the trace names the row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse response = post_json(port(), c.path, c.body);
    EXPECT_EQ(response.status, c.status);
    // The body is compared as text, not as parsed JSON, so key order and the spaces after colons
    // and commas are part of the contract.
    EXPECT_EQ(response.body, c.answer);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
  }
  // Refused requests wrote nothing.
  EXPECT_FALSE(fs::exists(runs() / "run_404"));
  EXPECT_FALSE(fs::exists(runs() / "run_1_1"));
}

// A draft that is fallback text, failed its quality gates and names no client
// still exports, and the answer says so in Finnish; a clean one says nothing.
TEST_F(ExportE2E, ExportAnswerCarriesFinnishWarnings) {
  // The same run is exported twice: first with four reasons for a warning, then with those reasons
  // removed, to show that the warnings follow the current data and are not kept from the earlier
  // export.
  const std::string run_id = "run_20250101_120000_000077";
  const fs::path dir = make_run(run_id, R"({"run_id": ")" + run_id + R"("})");
  // The fallback flag lives in the run's own result.json, while the quality report and the client
  // and date fields arrive in the request payload.
  testing::write_file(dir / "result.json", R"({"ok": true, "fallback_detected": true, "warnings": []})");
  Json payload = approved_payload();
  payload["quality_report_v2"] = {{"ok", false}, {"fatal_issues", {"Pakollisia vaatimuksia puuttuu."}}};
  // The dates are day.month.year. Validity ends on 1 February 2026, before the offer date of 1
  // January 2027, yet as plain text "1.2.2026" sorts after "1.1.2027". A text comparison would
  // therefore miss this warning.
  payload["document_meta"] = {{"client_name", ""}, {"document_date", "1.1.2027"}, {"valid_until", "1.2.2026"}};
  RawResponse response =
      post_json(port(), "/v2/runs/" + run_id + "/export-docx", dump_line(Json{{"approved_payload", payload}}));
  ASSERT_EQ(response.status, 200) << response.body;
  const Json warnings = body_of(response)["warnings"];
  // Must be an assertion that stops the test, because the lines below index a const array, where
  // reading past the end is undefined. The order is fixed too: fallback, quality, client,
  // validity.
  ASSERT_EQ(warnings.size(), 4u) << warnings.dump();
  EXPECT_TRUE(tq::contains(warnings[0].get<std::string>(), "varasisällöllä (fallback)"));
  EXPECT_EQ(warnings[1], "Luonnoksen laatutarkastus ei mennyt läpi: Pakollisia vaatimuksia puuttuu.");
  EXPECT_TRUE(tq::contains(warnings[2].get<std::string>(), "Tilaajaa ei tunnistettu"));
  EXPECT_TRUE(
      tq::contains(warnings[3].get<std::string>(), "(1.2.2026) päättyy ennen tarjouksen päivämäärää (1.1.2027)"));

  // Clears the reasons one by one: the fallback flag goes with the file, the quality failure with
  // the erased key, and the new document_meta names a client and ends validity three months after
  // the offer date.
  fs::remove(dir / "result.json");
  payload.erase("quality_report_v2");
  payload["document_meta"] = {
      {"client_name", "Harjulan kaupunki"}, {"document_date", "1.1.2027"}, {"valid_until", "1.4.2027"}};
  response = post_json(port(), "/v2/runs/" + run_id + "/export-docx", dump_line(Json{{"approved_payload", payload}}));
  ASSERT_EQ(response.status, 200) << response.body;
  // The key has to be present with an empty list; an absent key would read as null and fail the
  // comparison.
  EXPECT_EQ(body_of(response)["warnings"], Json::array());
}

TEST_F(ExportE2E, ExportAnswerSaysWhatTheAnalysisCouldNotRead) {
  const std::string run_id = "run_20250101_120000_000078";
  const fs::path dir = make_run(run_id, R"({"run_id": ")" + run_id + R"("})");
  // The client is missing twice, here in missing_fields and as an empty client_name in the payload
  // below. Three warnings and not four are expected, so the two sources must be merged into one
  // message.
  testing::write_file(
      dir / "result.json",
      R"({"ok": true, "warnings": [], "procurement_brief": {"missing_fields": ["client", "deadline", "criteria"]}})");
  Json payload = approved_payload();
  // The dates are in the right order on purpose, since a validity warning would change the count.
  payload["document_meta"] = {{"client_name", ""}, {"document_date", "1.1.2027"}, {"valid_until", "1.4.2027"}};
  RawResponse response =
      post_json(port(), "/v2/runs/" + run_id + "/export-docx", dump_line(Json{{"approved_payload", payload}}));
  ASSERT_EQ(response.status, 200) << response.body;
  const Json warnings = body_of(response)["warnings"];
  // The client once, then the other fields in the brief's order.
  ASSERT_EQ(warnings.size(), 3u) << warnings.dump();
  EXPECT_TRUE(tq::contains(warnings[0].get<std::string>(), "Tilaajaa ei tunnistettu"));
  EXPECT_TRUE(tq::contains(warnings[1].get<std::string>(), "jättöaikaa ei löytynyt"));
  EXPECT_TRUE(tq::contains(warnings[2].get<std::string>(), "Vertailuperusteita ei löytynyt"));
}

TEST_F(ExportE2E, ExportWritesTheFileAndRecordsItInTheManifest) {
  const std::string run_id = "run_20250101_120000_000001";
  // The language and warnings keys stand for content the export does not own. They show later that
  // the export adds its record and leaves the other keys and their order alone.
  const fs::path dir = make_run(run_id, R"({"run_id": ")" + run_id + R"(", "language": "fi", "warnings": ["w"]})");

  // The run-scoped form ignores a run id in the body and needs no price texts.
  Json payload = with(approved_payload(), "pricing_placeholders", Json{{"total", "28 500 €"}});
  // The id in the path and the one in the body differ, so the run_id and docx_path checks below
  // tell which of them was used.
  RawResponse first = post_json(port(), "/v2/runs/" + run_id + "/export-docx",
                                dump_line(Json{{"run_id", "run_999"}, {"approved_payload", payload}}));
  ASSERT_EQ(first.status, 200) << first.body;
  const Json answer = body_of(first);
  // The expected list is not alphabetical and is compared element by element, so the order of the
  // keys in the answer matters as well as their names.
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"ok", "run_id", "docx_path", "default_file_name", "template_used", "warnings"}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["run_id"], run_id);
  EXPECT_EQ(answer["template_used"], "tarjouspohja_v1");
  const std::string file_name = answer["default_file_name"];
  EXPECT_TRUE(std::regex_match(file_name, std::regex(R"(tq-roriz_offer_\d{8}_\d{6}\.docx)"))) << file_name;
  const fs::path docx = answer["docx_path"].get<std::string>();
  EXPECT_TRUE(docx.is_absolute());
  EXPECT_EQ(docx, dir / file_name);
  // A .docx file is a ZIP archive, and those begin with the bytes "PK". This shows that an archive
  // was written, not that its content is right.
  EXPECT_EQ(testing::read_file(docx).substr(0, 2), "PK");

  Json manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"run_id", "language", "warnings", "export"}));
  EXPECT_EQ(manifest["warnings"], Json::array({"w"}));
  const Json& record = manifest["export"];
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"ok", "run_id", "exported_at", "docx_path", "template_path",
                                                       "template_variant", "api_variant"}));
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["run_id"], run_id);
  EXPECT_EQ(record["docx_path"], docx.string());
  EXPECT_TRUE(fs::path(record["template_path"].get<std::string>()).is_absolute());
  EXPECT_EQ(fs::path(record["template_path"].get<std::string>()).filename(), "Tarjouspohja.docx");
  EXPECT_EQ(record["template_variant"], "default");
  EXPECT_EQ(record["api_variant"], "v2");
  // Takes the last six characters, the length of "+00:00", to require a UTC offset. A shorter
  // value would make the subtraction wrap and substr throw.
  EXPECT_EQ(record["exported_at"].get<std::string>().substr(record["exported_at"].get<std::string>().size() - 6),
            "+00:00");

  // The older form replaces the record in place: no api variant, the named template variant.
  RawResponse second = post_json(port(), "/export-offer-docx",
                                 dump_line(Json{{"run_id", " " + run_id + "\n"},
                                                {"approved_payload", approved_payload()},
                                                {"template_variant", "kompakti"}}));
  // The id was sent with a leading space and a trailing newline, so success depends on trimming
  // before the id is validated.
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(body_of(second)["run_id"], run_id);
  manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"run_id", "language", "warnings", "export"}));
  // The missing api_variant shows that the whole record was replaced. Merging into the old one
  // would have left "v2" from the first export.
  EXPECT_EQ(keys_of(manifest["export"]), (std::vector<std::string>{"ok", "run_id", "exported_at", "docx_path",
                                                                   "template_path", "template_variant"}));
  EXPECT_EQ(manifest["export"]["template_variant"], "kompakti");
  EXPECT_EQ(manifest["export"]["docx_path"], body_of(second)["docx_path"]);
  // The state of the run is not touched by an export.
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  // A leftover temporary file would mean the manifest update did not finish cleanly.
  EXPECT_FALSE(fs::exists(dir / "run_manifest.json.tmp"));
}

// The manifest "{cut off" is not valid JSON. The export must still succeed and write a new
// manifest holding just its own record; run_id is not restored from the directory name.
TEST_F(ExportE2E, UnreadableManifestCountsAsEmpty) {
  const std::string run_id = "run_20250101_120000_000002";
  const fs::path dir = make_run(run_id, "{cut off");
  RawResponse response = post_json(port(), "/v2/runs/" + run_id + "/export-docx",
                                   dump_line(Json{{"approved_payload", approved_payload()}}));
  ASSERT_EQ(response.status, 200) << response.body;
  const Json manifest = parse_json_or_null(testing::read_file(dir / "run_manifest.json"));
  EXPECT_EQ(keys_of(manifest), std::vector<std::string>{"export"});
}

// One body carries both run_id and approved_payload, so it suits either endpoint. The first export
// must succeed, otherwise the later 404 answers would not prove that the deletion caused them.
TEST_F(ExportE2E, ExportToADeletedRunIsNotFound) {
  const std::string run_id = "run_20250101_120000_000003";
  make_run(run_id, "{}");
  const std::string body = dump_line(Json{{"run_id", run_id}, {"approved_payload", approved_payload()}});
  ASSERT_EQ(post_json(port(), "/export-offer-docx", body).status, 200);
  RawResponse deleted = post_json(port(), "/delete-run-data", dump_line(Json{{"run_id", run_id}}));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"ok": true, "deleted": true})");
  for (const std::string& path :
       std::vector<std::string>{"/export-offer-docx", "/v2/runs/" + run_id + "/export-docx"}) {
    RawResponse again = post_json(port(), path, body);
    EXPECT_EQ(again.status, 404) << path;
    EXPECT_EQ(again.body, R"({"ok": false, "error": "run_not_found"})");
  }
  // Also guards against an export that creates the directory again while trying to write its file.
  EXPECT_FALSE(fs::exists(runs() / run_id));
}

// The rows depend on their order. "known, trimmed" removes the run, so "known again" gets 200 with
// deleted false; swapping them would break both. An unknown but well-formed id is not an error,
// while a malformed one gets 400.
TEST_F(ExportE2E, DeleteRunDataAnswers) {
  const std::string run_id = "run_20250101_120000_000004";
  const fs::path dir = make_run(run_id, "{}");
  // Puts a file inside a subdirectory, so deletion has to remove a tree that is not empty.
  testing::write_file(dir / "inputs" / "tarjouspyyntö.txt", "henkilötietoja");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no body", "", 400, R"({"ok": false, "error": "invalid_run_id"})"},
      {"not an id", R"({"run_id": "../outputs"})", 400, R"({"ok": false, "error": "invalid_run_id"})"},
      {"upper case", R"({"run_id": "RUN_1"})", 400, R"({"ok": false, "error": "invalid_run_id"})"},
      {"unknown", R"({"run_id": "run_777"})", 200, R"({"ok": true, "deleted": false})"},
      {"known, trimmed", dump_line(Json{{"run_id", "  " + run_id + " "}}), 200, R"({"ok": true, "deleted": true})"},
      {"known again", dump_line(Json{{"run_id", run_id}}), 200, R"({"ok": true, "deleted": false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse response = post_json(port(), "/delete-run-data", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.answer);
  }
  EXPECT_FALSE(fs::exists(dir));
  // Deletion must stop at the run's own directory and leave the parent, where other runs live.
  EXPECT_TRUE(fs::is_directory(runs()));
  // Deletion removes personal data like the DSAR erasure and is audited like it:
  // one line for the one deletion of this run that found it.
  const fs::path audit = service_->data_dir() / "audit" / "privacy-audit.jsonl";
  // The log may also hold events for other runs, so the lines are filtered by action and run id
  // before they are counted.
  std::istringstream lines(testing::read_file(audit));
  std::vector<Json> deletions;
  for (std::string line; std::getline(lines, line);) {
    Json event = parse_json_or_null(line);
    // The object check comes first because a line that does not parse gives null, and indexing an
    // array or a number with a text key would throw.
    if (event.is_object() && event["action"] == "delete_run_data" && event["data"]["run_id"] == run_id) {
      deletions.push_back(event);
    }
  }
  // Two well-formed deletions of this run were sent, but the second found nothing and must not add
  // a line. Stopping here also protects the access to the first element below.
  ASSERT_EQ(deletions.size(), 1u);
  // Comparing the dumped text requires exactly these two keys in this order, so any further detail
  // in the audit data would fail the test.
  EXPECT_EQ(dump_line(deletions[0]["data"]), dump_line(Json{{"run_id", run_id}, {"erased", true}}));
}

// The run directory is given a manifest, so the request gets past the run lookup and fails at the
// template, with a 500 instead of a 404.
TEST(ExportTemplateE2E, MissingTemplateFailsTheExportWithItsText) {
  ServiceProcess service(
      std::map<std::string, std::string>{{"TQ_RORIZ_TEMPLATE_PATH", "/nonexistent/Tarjouspohja.docx"}});
  const std::string run_id = "run_20250101_120000_000005";
  const fs::path dir = service.runs_dir() / run_id;
  testing::write_file(dir / "run_manifest.json", R"({"run_id": "x"})");
  RawResponse response = post_json(service.port(), "/v2/runs/" + run_id + "/export-docx",
                                   dump_line(Json{{"approved_payload", approved_payload()}}));
  EXPECT_EQ(response.status, 500);
  const Json answer = body_of(response);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "error"}));
  EXPECT_EQ(answer["ok"], false);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. The field names after the colon are left open.
  EXPECT_EQ(answer["error"].get<std::string>().rfind("Tarjouspohjasta puuttuu pakollisia placeholder-kenttiä: ", 0), 0u)
      << answer["error"];
  // A failed export leaves the manifest as it was and no file behind.
  EXPECT_EQ(testing::read_file(dir / "run_manifest.json"), R"({"run_id": "x"})");
  // The file name of an export is not known in advance, so the directory is scanned for the
  // extension.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_NE(entry.path().extension(), ".docx") << entry.path();
  }
}

}  // namespace
}  // namespace tq::draft_export_test
