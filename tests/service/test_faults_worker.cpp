// A model that stalls or answers slowly past the run's budget, with the real
// orchestrator on the worker in process. Budgets and call time-outs are set
// directly in the configuration records: the environment never allows values
// this small, and a run against a stalled model would otherwise take minutes.
#include "test_faults_support.hpp"

#include "generation/chat_client.hpp"
#include "generation/offer_payload.hpp"
#include "service/config.hpp"
#include "service/run_execution.hpp"
#include "service/run_store.hpp"
#include "text/text_primitives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BrokenModelServer;
using testing::FakeModelProcess;

class SlowModelWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::make_temp_dir("tq-roriz-slow-model-");
    Config config;
    config.data_dir = data_;
    config.resources_dir = data_;
    config.generation_budget_seconds = 3;
    config.generation_heartbeat_seconds = 1;
    install_config(config);
    fs::create_directories(runs_dir());
  }
  void TearDown() override {
    set_offer_draft_function({});
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  // Executes one registered run on this thread against the model at `url`;
  // the stored state afterwards.
  Json execute_against(const std::string& url, long call_timeout_seconds) {
    ChatSettings settings;
    settings.base_url = url;
    settings.timeout_seconds = call_timeout_seconds;
    settings.log_enabled = false;
    set_offer_draft_function([settings](const ModelAccess& access, const Json& source_assets,
                                        const std::string& instruction, const std::string& language) {
      ModelAccess against = access;
      against.settings = settings;
      return create_offer_draft(against, source_assets, instruction, language);
    });
    const std::string run_id = new_run_id();
    const fs::path dir = run_dir_for(run_id);
    fs::create_directories(dir / "inputs");
    Json state = default_run_state(run_id);
    state["progress"] = 1;
    register_run_context(run_id, dir, state);
    const std::string text = testing::rfp_fixture();
    const Json assets = Json::array({{{"name", testing::KUOPIO_RFP},
                                      {"path", (dir / "inputs" / testing::KUOPIO_RFP).string()},
                                      {"mime", "text/plain"},
                                      {"extracted_text", text},
                                      {"word_count", count_words(text)}}});
    _execute_offer_run(run_id, testing::FAULT_TEST_KEY, "gpt-4.1", "gpt-5.2", assets, "", "fi");
    run_dir_ = dir;
    return read_json_file(run_state_file(dir));
  }

  fs::path data_;
  fs::path run_dir_;
};

TEST_F(SlowModelWorkerTest, ModelThatNeverAnswersEndsInTheFallbackSoonAfterTheBudget) {
  BrokenModelServer model(BrokenModelServer::Mode::stall);
  const auto started = std::chrono::steady_clock::now();
  const Json state = execute_against(model.url(), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(state["status"], "completed") << dump_line(state);
  EXPECT_EQ(state["fallback_detected"], true);
  EXPECT_GT(state["warning_count"].get<int>(), 0);
  EXPECT_EQ(state["remaining_budget_seconds"], 0);
  // Calls stop at the deadline; the one in flight ends at its time-out (at most
  // three times the stall limit), then the deterministic steps finish the run.
  EXPECT_LT(took, 20s);
  EXPECT_GT(model.connections(), 0);
  const Json result = read_json_file(run_result_file(run_dir_));
  EXPECT_TRUE(payload_has_content_sections(result["draft_payload"]));
}

TEST_F(SlowModelWorkerTest, SlowAnswersStopBeingAskedForAtTheDeadline) {
  FakeModelProcess fake;
  ASSERT_GT(fake.port(), 0);
  fake.control({{"scenario", "slow"}, {"delay_ms", 1200}});
  const auto started = std::chrono::steady_clock::now();
  const Json state = execute_against(fake.url(), 30);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(state["status"], "completed") << dump_line(state);
  EXPECT_GT(state["warning_count"].get<int>(), 0);
  // A 3 s budget holds at most three rounds of 1.2 s answers, each of as many calls
  // as may be in flight at once, before no call may start.
  EXPECT_LE(fake.call_count(), 3 * chat_settings().model_concurrency);
  EXPECT_GE(fake.call_count(), 1);
  EXPECT_LT(took, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const Json result = read_json_file(run_result_file(run_dir_));
  EXPECT_TRUE(payload_has_content_sections(result["draft_payload"]));
}

}  // namespace
}  // namespace tq
