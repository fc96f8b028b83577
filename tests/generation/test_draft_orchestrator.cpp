// The draft orchestrator against the fake model server: the order of progress
// reports, the warnings of each way a draft can fall short, the deadline checks and
// which model is asked for what.
#include "orchestration/draft_orchestrator.hpp"

#include "analysis/procurement_brief.hpp"

#include "fake_server.hpp"
#include "generation/offer_payload.hpp"
#include "generation/prompts.hpp"
#include "ingest/evidence.hpp"
#include "structure/section_specs.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tq {
namespace {

using testing::shared_fake_openai;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_TEST_DATA_DIR) + "/rfp/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Json asset(const std::string& name, const std::string& text) {
  return {{"name", name},
          {"path", "/tmp/" + name},
          {"mime", "text/plain"},
          {"extracted_text", text},
          {"word_count", count_words(text)}};
}

Json rfp_assets(const std::string& name = "kuopio_esihenkilovalmennus_tarjouspyynto.txt") {
  return Json::array({asset(name, read_fixture(name))});
}

struct Report {
  std::string step;
  int value;
  std::string text;
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool has_warning(const std::vector<std::string>& warnings, const std::string& text) {
  for (const auto& w : warnings) {
    if (w == text) return true;
  }
  return false;
}

bool has_warning_starting(const std::vector<std::string>& warnings, const std::string& head) {
  for (const auto& w : warnings) {
    if (w.rfind(head, 0) == 0) return true;
  }
  return false;
}

const std::string kEmptyEvidence =
    "Lähdeaineistosta ei löydetty riittävästi analysoitavaa sisältöä. Luonnos tehtiin fallback-tilassa.";
const std::string kBudgetBefore =
    "Generoinnin aikabudjetti täyttyi ennen draft-vaihetta. Luonnos tehtiin fallback-tilassa.";
const std::string kChunkedFailed = "Draft-vaiheen osioitu JSON-tuotto epäonnistui useista yrityksistä huolimatta.";
const std::string kFallbackReplaced = "Fallback-korvaus käytössä: draft-vaiheen tulos korvattiin fallback-sisällöllä.";
const std::string kBudgetAfter = "Generoinnin aikabudjetti täyttyi draft-vaiheen jälkeen. Säilytettiin draft-sisältö.";
const std::string kEnrichOk = "Kohdennettu täydennys onnistui: ohuet osiot laajenivat.";
const std::string kEnrichNone = "Täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft.";

class DraftOrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(shared_fake_openai().port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
    shared_fake_openai().reset();
  }

  OfferDraftResult run(const Json& assets, const std::string& language, Deadline deadline = std::nullopt,
                       const std::string& draft_model = "gpt-4.1", const std::string& polish_model = "gpt-5.2") {
    reports_.clear();
    ProgressCallback record = [this](const std::string& step, int value, const std::string& text) {
      reports_.push_back({step, value, text});
    };
    const ModelAccess access{
        "sk-orchestrator-test", draft_model, polish_model, shared_fake_openai().chat_settings(), deadline, record};
    return create_offer_draft(access, assets, "Korosta vaikuttavuutta.", language);
  }

  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& r : reports_) out.push_back(r.step);
    return out;
  }

  std::vector<Report> reports_;
};

TEST_F(DraftOrchestratorTest, GenerationContextIsTheFinnishAnalysisWithOfferStructure) {
  const Json assets = rfp_assets();
  const Json fi = build_generation_context(assets);
  std::vector<std::string> keys;
  for (auto it = fi.begin(); it != fi.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"document_meta", "procurement_brief", "procurement_signals", "offer_plan",
                                            "pricing_cap_amount"}));
  EXPECT_TRUE(fi["document_meta"]["offer_structure"].is_array());
  EXPECT_FALSE(fi["document_meta"]["offer_structure"].empty());
  // The same sources always give the same context.
  EXPECT_EQ(dump_line(build_generation_context(assets)), dump_line(fi));
  // Only the plan follows the language.
  const Json en = build_generation_context(assets, "en");
  EXPECT_EQ(dump_line(en["procurement_brief"]), dump_line(fi["procurement_brief"]));
  EXPECT_NE(dump_line(en["offer_plan"]), dump_line(fi["offer_plan"]));
}

TEST_F(DraftOrchestratorTest, PriceCapReachesContextAndPayload) {
  const std::string text =
      "Tarjouspyyntö koskee kuntien ilmastotoimien rahoitusmallien selvitystä. Hankinnan kohteena on selvitys, "
      "jossa kartoitetaan rahoitusmallit ja laaditaan suositukset kunnille. Hankinnan enimmäisarvo on 60 000 "
      "euroa (alv 0 %). Tarjoajan tulee kuvata menetelmät, työsuunnitelma ja aikataulu vuodelle 2026.";
  const Json context = build_generation_context(Json::array({asset("rfp.txt", text)}));
  ASSERT_TRUE(context["pricing_cap_amount"].is_number()) << dump_line(context["pricing_cap_amount"]);
  EXPECT_DOUBLE_EQ(context["pricing_cap_amount"].get<double>(), 60000.0);
  EXPECT_DOUBLE_EQ(context["document_meta"]["pricing_cap_amount"].get<double>(), 60000.0);

  const Json payload = with_document_meta(Json{{"title", "Mallin otsikko"}}, context);
  EXPECT_DOUBLE_EQ(payload["pricing_cap_amount"].get<double>(), 60000.0);
  EXPECT_DOUBLE_EQ(payload["document_meta"]["pricing_cap_amount"].get<double>(), 60000.0);

  // Without a cap the key is not in the meta.
  const Json none = build_generation_context(rfp_assets("stm_mielenterveysstrategian_valiarviointi.txt"));
  if (none["pricing_cap_amount"].is_null()) {
    EXPECT_FALSE(none["document_meta"].contains("pricing_cap_amount"));
  }
}

TEST_F(DraftOrchestratorTest, DocumentMetaAttachmentReplacesTitleAndCarriesPlan) {
  const Json context = build_generation_context(rfp_assets());
  const std::string procurement_title =
      normalize_whitespace(context["document_meta"].value("procurement_title", std::string()));
  Json model = {{"title", "Mallin oma otsikko"},
                {"offer_plan", {{"work_packages", Json::array()}}},
                {"sections", Json::array({{{"title", "1. Yhteenveto"}, {"paragraphs", Json::array({"Teksti."})}}})}};
  const Json out = with_document_meta(model, context);
  if (!procurement_title.empty()) {
    EXPECT_EQ(out["title"], procurement_title);
  } else {
    EXPECT_EQ(out["title"], "Mallin oma otsikko");
  }
  EXPECT_EQ(dump_line(out["offer_plan"]), dump_line(context["offer_plan"]));
  EXPECT_EQ(dump_line(out["procurement_brief"]), dump_line(context["procurement_brief"]));
  EXPECT_EQ(dump_line(out["document_meta"]), dump_line(context["document_meta"]));
  const Json& plan = context["offer_plan"];
  EXPECT_EQ(out["compliance_matrix"], plan.value("compliance_matrix", Json::array()));
  EXPECT_EQ(out["scoring_matrix"], plan.value("scoring_matrix", Json::array()));

  // A context without a procurement title keeps the model's title.
  Json untitled = context;
  untitled["document_meta"]["procurement_title"] = "  ";
  EXPECT_EQ(with_document_meta(model, untitled)["title"], "Mallin oma otsikko");
}

TEST_F(DraftOrchestratorTest, EmptyEvidenceGivesTheFallbackWithoutReportsOrCalls) {
  const Json assets = Json::array({asset("tyhja.txt", "")});
  ASSERT_TRUE(build_evidence_index(assets).empty());
  const long calls_before = shared_fake_openai().call_count();
  auto [payload, evidence_index, evidence_map, warnings] = run(assets, "fi", now_seconds() + 600);
  // What the analysis could not read comes first; then why the fallback was used.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), kEmptyEvidence);
  EXPECT_EQ(std::vector<std::string>(warnings.begin(), warnings.end() - 1),
            missing_field_messages(extract_procurement_brief(assets)));
  EXPECT_THAT(warnings, ::testing::Contains(::testing::HasSubstr("[Tilaaja]")));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(shared_fake_openai().call_count(), calls_before);
  EXPECT_TRUE(evidence_index.empty());
  EXPECT_TRUE(evidence_map.empty());
  EXPECT_EQ(payload["summary"], "Luonnos tuotettiin fallback-tilassa lähdeaineistosta.");
  EXPECT_TRUE(payload["quality_report_v2"].empty());
  EXPECT_EQ(payload["review_approved"], false);
  EXPECT_FALSE(detect_fallback_reasons(warnings, payload).empty());
}

TEST_F(DraftOrchestratorTest, PassedDeadlineGivesTheFallbackAfterThePrepareReport) {
  const long calls_before = shared_fake_openai().call_count();
  auto [payload, evidence_index, evidence_map, warnings] = run(rfp_assets(), "sv", now_seconds() - 1);
  EXPECT_EQ(warnings, std::vector<std::string>{kBudgetBefore});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].step, "draft_prepare");
  EXPECT_EQ(reports_[0].value, 20);
  EXPECT_EQ(reports_[0].text, "Valmistellaan draft-vaihetta");
  EXPECT_EQ(shared_fake_openai().call_count(), calls_before);
  EXPECT_EQ(payload["summary"], "Utkast skapades i fallback-läge från källmaterialet.");
  EXPECT_EQ(payload["document_meta"]["language"], "sv");
  EXPECT_FALSE(evidence_index.empty());
  // The fallback is grounded like any draft.
  EXPECT_FALSE(evidence_map.empty());
}

TEST_F(DraftOrchestratorTest, FinnishRunReportsEveryStageInOrderAndNeverCallsThePolishModel) {
  const Json assets = rfp_assets();
  const long calls_before = shared_fake_openai().call_count();
  auto [payload, evidence_index, evidence_map, warnings] = run(assets, "fi", now_seconds() + 600);

  ASSERT_GE(reports_.size(), 6u);
  EXPECT_EQ(reports_[0].step, "draft_prepare");
  EXPECT_EQ(reports_[1].step, "draft_model");
  EXPECT_EQ(reports_[1].value, 30);
  EXPECT_EQ(reports_[1].text, "Generoidaan rakennepohjainen tarjousluonnos osioissa");
  // The first batch report follows the 30 of the drafting start.
  EXPECT_EQ(reports_[2].step, "draft_model");
  EXPECT_EQ(reports_[2].value, 24);
  EXPECT_EQ(reports_[reports_.size() - 2].step, "grounding");
  EXPECT_EQ(reports_[reports_.size() - 2].value, 82);
  EXPECT_EQ(reports_[reports_.size() - 2].text, "Liitetään evidenssi ja oletukset");
  EXPECT_EQ(reports_.back().step, "generation_done");
  EXPECT_EQ(reports_.back().value, 84);
  EXPECT_EQ(reports_.back().text, "Generointi valmis, siirrytään viimeistelyyn");
  std::vector<std::string> order;
  for (const auto& r : reports_) {
    if (order.empty() || order.back() != r.step) order.push_back(r.step);
  }
  auto position = [&](const std::string& step) { return std::find(order.begin(), order.end(), step) - order.begin(); };
  EXPECT_LT(position("draft_model"), position("draft_done"));
  EXPECT_LT(position("draft_done"), position("section_review"));
  EXPECT_LT(position("section_review"), position("grounding"));
  for (const auto& r : reports_) {
    if (r.step == "draft_done") {
      EXPECT_EQ(r.value, 45);
    }
    if (r.step == "section_review") {
      EXPECT_EQ(r.text, "Tarkistetaan osiokohtainen kattavuus");
    }
  }

  for (const Json& call : shared_fake_openai().calls_since(calls_before)) {
    EXPECT_EQ(call["model"], "gpt-4.1") << call["kind"];
    EXPECT_NE(call["kind"], "translation");
    // The key goes to the model as the bearer token only.
    EXPECT_EQ(call["authorization"], "Bearer sk-orchestrator-test");
  }

  EXPECT_TRUE(payload_has_content_sections(payload));
  EXPECT_EQ(payload["review_approved"], false);
  EXPECT_EQ(payload["document_meta"]["language"], "fi");
  const Json context = build_generation_context(assets);
  const std::string procurement_title = normalize_whitespace(context["document_meta"].value("procurement_title", ""));
  if (!procurement_title.empty()) {
    EXPECT_EQ(payload["title"], procurement_title);
  }
  EXPECT_FALSE(payload["quality_report_v2"].empty());
  EXPECT_EQ(dump_line(evidence_index), dump_line(build_evidence_index(assets)));
  EXPECT_FALSE(evidence_map.empty());
  // The plan-derived chapters are in whatever the model wrote.
  bool methods = false;
  for (const Json& section : payload["sections"]) methods |= section.value("title", "").rfind("2.3", 0) == 0;
  EXPECT_TRUE(methods);
  EXPECT_TRUE(detect_fallback_reasons(warnings, payload).empty()) << dump_line(Json(warnings));
}

TEST_F(DraftOrchestratorTest, EnglishRunTranslatesOnlyWithThePolishModel) {
  shared_fake_openai().control({{"scenario", "finnish"}});
  const Json assets = rfp_assets("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt");
  const long calls_before = shared_fake_openai().call_count();
  auto [payload, evidence_index, evidence_map, warnings] =
      run(assets, "en", now_seconds() + 600, "gpt-4.1", "polish-model-x");
  bool translated = false;
  for (const Json& call : shared_fake_openai().calls_since(calls_before)) {
    if (call["model"] == "polish-model-x") {
      EXPECT_EQ(call["kind"], "translation");
      translated = true;
    }
    if (call["kind"] == "translation") {
      EXPECT_EQ(call["model"], "polish-model-x");
    }
  }
  EXPECT_TRUE(translated);
  EXPECT_TRUE(has_warning(warnings, "Sekakieliset osiot käännettiin kohdekielelle ennen vientiä."));
  EXPECT_EQ(payload["document_meta"]["language"], "en");
  // The payload's plan is the English one; the Finnish analysis differs.
  EXPECT_EQ(dump_line(payload["offer_plan"]), dump_line(build_generation_context(assets, "en")["offer_plan"]));
  EXPECT_NE(dump_line(payload["offer_plan"]), dump_line(build_generation_context(assets)["offer_plan"]));
}

TEST_F(DraftOrchestratorTest, ModelFailuresEndInTheFallbackWithItsWarnings) {
  struct Case {
    std::string scenario;
  } cases[] = {{"http_500"}, {"http_401"}, {"non_json_body"}, {"prose"}, {"empty"}, {"blank"}};
  for (const auto& c : cases) {
    shared_fake_openai().control({{"scenario", c.scenario}});
    auto [payload, evidence_index, evidence_map, warnings] = run(rfp_assets(), "fi", now_seconds() + 600);
    EXPECT_TRUE(has_warning(warnings, kChunkedFailed)) << c.scenario << ": " << dump_line(Json(warnings));
    EXPECT_TRUE(has_warning(warnings, kFallbackReplaced)) << c.scenario;
    // The failure warnings come in the order they arise.
    auto failed = std::find(warnings.begin(), warnings.end(), kChunkedFailed);
    ASSERT_NE(failed, warnings.end());
    ASSERT_NE(failed + 1, warnings.end());
    EXPECT_EQ(*(failed + 1), kFallbackReplaced);
    EXPECT_TRUE(has_warning_starting(warnings, "Draft-vaiheen huomioita: ")) << c.scenario;
    EXPECT_FALSE(detect_fallback_reasons(warnings, payload).empty()) << c.scenario;
    // The fallback still gets the safeguards and the scoring.
    EXPECT_TRUE(payload_has_content_sections(payload));
    EXPECT_FALSE(payload["quality_report_v2"].empty()) << c.scenario;
    EXPECT_EQ(reports_.back().step, "generation_done") << c.scenario;
  }
}

TEST_F(DraftOrchestratorTest, DeadlineDuringDraftingKeepsTheDraftWithoutRepairs) {
  shared_fake_openai().control({{"scenario", "slow"}, {"delay_ms", 1500}});
  auto [payload, evidence_index, evidence_map, warnings] = run(rfp_assets(), "en", now_seconds() + 2.0);
  EXPECT_TRUE(has_warning(warnings, kBudgetAfter)) << dump_line(Json(warnings));
  EXPECT_EQ(warnings.back(), kBudgetAfter);
  // Nothing after the draft: no review, enrichment, translation or grounding reports.
  EXPECT_EQ(reports_.back().step, "draft_done");
  for (const auto& r : reports_) {
    EXPECT_NE(r.step, "section_review");
    EXPECT_NE(r.step, "section_recover");
  }
  EXPECT_FALSE(payload["quality_report_v2"].empty());
  EXPECT_TRUE(payload_has_content_sections(payload));
}

TEST_F(DraftOrchestratorTest, ThinDraftGetsTheShortWarningAndTargetedEnrichment) {
  shared_fake_openai().control({{"scenario", "thin"}});
  const Json assets = rfp_assets();
  auto [payload, evidence_index, evidence_map, warnings] = run(assets, "fi", now_seconds() + 600);
  const Json context = build_generation_context(assets);
  const Json specs = build_offer_section_specs(assets, context["procurement_signals"], context["procurement_brief"],
                                               context["offer_plan"], "fi");
  const long long target = target_offer_word_count(assets, specs);
  const std::string head = "Draft jäi tavoitteesta lyhyeksi (";
  std::string short_warning;
  for (const auto& w : warnings) {
    if (w.rfind(head, 0) == 0) short_warning = w;
  }
  ASSERT_FALSE(short_warning.empty()) << dump_line(Json(warnings));
  const std::string tail = " sanaa < noin " + std::to_string(target) + "). Yritetään kohdennettua täydennystä.";
  ASSERT_GT(short_warning.size(), head.size() + tail.size());
  EXPECT_EQ(short_warning.substr(short_warning.size() - tail.size()), tail);
  const long long words =
      std::stoll(short_warning.substr(head.size(), short_warning.size() - head.size() - tail.size()));
  EXPECT_LT(words, static_cast<long long>(0.82 * static_cast<double>(target)));

  bool enrich_reported = false;
  for (const auto& r : reports_) {
    if (r.step != "section_enrich") continue;
    enrich_reported = true;
    EXPECT_EQ(r.value, 72);
    EXPECT_EQ(r.text.rfind("Täydennetään ", 0), 0u);
    EXPECT_NE(r.text.find(" ohutta osiota"), std::string::npos);
  }
  EXPECT_TRUE(enrich_reported);
}

// The enrichment reply adds one new section of an exact size; only more than 120
// new words make the enriched draft the one kept.
TEST_F(DraftOrchestratorTest, EnrichmentMustAddMoreThan120Words) {
  struct Case {
    int added_words;
    bool adopted;
  } cases[] = {{120, false}, {121, true}};
  for (const auto& c : cases) {
    std::string paragraph;
    // The title "Lisäosio" is one word of the section.
    for (int i = 1; i < c.added_words; ++i) paragraph += (i > 1 ? " " : "") + std::string("sana") + std::to_string(i);
    const Json reply = {{"sections", Json::array({{{"title", "Lisäosio"}, {"paragraphs", Json::array({paragraph})}}})}};
    shared_fake_openai().control({{"scenario", "thin"},
                                  {"kinds", {{"expansion", "fixed"}, {"recovery", "fixed"}}},
                                  {"content", dump_line(reply)}});
    auto [payload, evidence_index, evidence_map, warnings] = run(rfp_assets(), "fi", now_seconds() + 600);
    bool has_extra = false;
    for (const Json& section : payload["sections"]) has_extra |= section.value("title", "") == "Lisäosio";
    EXPECT_EQ(has_extra, c.adopted) << c.added_words;
    EXPECT_EQ(has_warning(warnings, kEnrichOk), c.adopted) << c.added_words << ": " << dump_line(Json(warnings));
    // The no-result warning stays unless the quality report is ok.
    const bool report_ok = payload["quality_report_v2"].value("ok", false);
    EXPECT_EQ(has_warning(warnings, kEnrichNone), !c.adopted && !report_ok) << c.added_words;
  }
}

TEST_F(DraftOrchestratorTest, AFailingProgressListenerDoesNotStopTheDraft) {
  ProgressCallback failing = [](const std::string&, int, const std::string&) {
    throw std::runtime_error("listener broke");
  };
  auto [payload, evidence_index, evidence_map, warnings] = create_offer_draft(
      {"sk-x", "gpt-4.1", "gpt-5.2", shared_fake_openai().chat_settings(), now_seconds() + 600, failing}, rfp_assets(),
      "", "fi");
  EXPECT_TRUE(payload_has_content_sections(payload));
  EXPECT_FALSE(payload["quality_report_v2"].empty());
}

}  // namespace
}  // namespace tq
