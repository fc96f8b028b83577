// Hands runs to the single run worker.
#pragma once

#include "text/json.hpp"

#include <string>

namespace tq {

// Queues a run. The key is kept in memory for this run only.
void submit_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                      const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                      const std::string& language);

}  // namespace tq
