// Run execution: one background worker takes queued runs first in, first out,
// gives each a time budget, keeps its stored state fresh with a heartbeat while
// model calls block, publishes the orchestrator's progress into the run state, and
// finalises the run as completed, cancelled or failed in the run directory.
#pragma once

#include "orchestration/draft_orchestrator.hpp"
#include "generation/progress.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tq {

// Queues a run on the single worker and records the work item with
// set_run_future. Returns at once. The job holds its own copies of the key and the
// sources until it ends (completed, failed or cancelled); then they are released
// and the key's buffer wiped, so a finished run keeps only its state. The
// upload's warnings (the extraction's) come first among the run's warnings.
void submit_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                      const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                      const std::string& language, const std::vector<std::string>& upload_warnings = {});

// How many queued or executing runs still hold their inputs (key and sources).
long long live_run_inputs();

// Overwrites the text's bytes with zeros and releases its buffer.
void wipe_secret(std::string& secret);

// The body the worker executes for one run: never throws, records everything in
// the run directory (state, events, result, manifest).
void _execute_offer_run(const std::string& run_id, const std::string& api_key, const std::string& draft_model,
                        const std::string& polish_model, const Json& source_assets, const std::string& instruction,
                        const std::string& language, const std::vector<std::string>& upload_warnings = {});

// {id, source_file, excerpt} of each evidence item: what a reader of a result or a
// draft answer needs, without the token lists.
Json result_evidence_index(const Json& evidence_index);

// The value when it is a list, else an empty list.
Json list_or_empty(const Json& value);

// The run result ("result.json" and the result endpoint's body) of a finished
// draft: the payload with `review_approved` false, the reduced evidence index,
// and the reports, brief, plan and matrices of a fresh Finnish generation context.
Json build_run_result(const std::string& run_id, Json payload, const Json& evidence_index, const Json& evidence_map,
                      const std::vector<std::string>& warnings, const Json& source_assets);

// The generation a run executes: create_offer_draft with the environment's chat
// settings. In-process tests put their own in place to hold a run in generation or
// to make it fail; an empty function restores the default.
using OfferDraftFunction = std::function<OfferDraftResult(const ModelAccess& access, const Json& source_assets,
                                                          const std::string& instruction, const std::string& language)>;
void set_offer_draft_function(OfferDraftFunction function);

// The clamp publish_progress applies: 1..84, so that finalisation (85) and
// completion (100) always read as later steps.
int clamp_generation_progress(int value);

}  // namespace tq
