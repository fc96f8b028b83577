// The two records a generation pass is handed: how the model is reached, and what
// the draft is written from. One run builds each once and passes them by reference
// through the batched draft, the repair passes and the outlines.
#pragma once

#include "generation/chat_client.hpp"
#include "generation/progress.hpp"
#include "generation/prompts.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"

#include <string>

namespace tq {

// How the model is reached: the key, the draft model (outlines, batches, repairs)
// and the polish model (translation), the chat settings, the run's deadline and
// whoever listens to progress.
struct ModelAccess {
  std::string api_key = "";
  std::string draft_model = "";
  std::string polish_model = "";
  ChatSettings settings = chat_settings();
  Deadline deadline_ts = std::nullopt;
  ProgressCallback progress_callback = {};
};

// What the draft is written from; only read, so batches written at the same time
// share it. The referenced values must outlive the record. Brief and plan may be
// null where the pass says so.
struct DraftInputs {
  const PromptSources& sources;
  const Json& evidence_index;
  const std::string& instruction;
  const std::string& language;
  const Json& procurement_brief;
  const Json& offer_plan;
  const Json& procurement_signals;
  const Json& section_specs;
  long long target_words = 0;
};

}  // namespace tq
