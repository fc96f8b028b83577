// What a prompt is written from, held by value for a test: DraftInputs only refers
// to its values, so the test keeps them here for as long as the prompts are built.
#pragma once

#include "generation/generation_inputs.hpp"
#include "generation/prompts.hpp"
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tq::testing {

struct HeldDraftInputs {
  Json assets = Json();
  Json evidence_index = Json();
  std::string instruction = "";
  std::string language = "fi";
  Json procurement_brief = Json();
  Json offer_plan = Json();
  Json procurement_signals = Json();
  Json section_specs = Json();
  long long target_words = 0;
  // After the assets, which it reads.
  PromptSources sources{assets};

  DraftInputs view() const {
    return {sources,    evidence_index,      instruction,   language,    procurement_brief,
            offer_plan, procurement_signals, section_specs, target_words};
  }
};

}  // namespace tq::testing
