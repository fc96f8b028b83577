#include "service/run_execution.hpp"

#include "service/run_store.hpp"

#include <nlohmann/json.hpp>

namespace tq {

void submit_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                      const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                      const std::string& language) {
  // Generation is not wired in yet: the run is recorded as queued and stays so.
  set_run_future(run_id, RunFuture());
}

}  // namespace tq
