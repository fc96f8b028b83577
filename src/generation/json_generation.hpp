// The one retry loop for model calls whose reply must be a JSON object: for each
// model of a short list a normal attempt, then a cooler and longer one; a reply
// that is not an object is handed back to the same model for repair before the
// loop moves on. The run's deadline is checked before every call.
#pragma once

#include "generation/chat_client.hpp"
#include "text/dates.hpp"
#include "text/json.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq {

// What a JSON generation gives back: first the object (a non-empty Json object),
// or a null Json when nothing usable came; second the Finnish notes of what went
// wrong on the way, in the order they arose (empty when the first attempt
// succeeded). A pair, so this header needs only the forward declaration of Json:
// `auto [object, notes] = run_json_generation_with_retries(...)`.
using JsonGenerationResult = std::pair<Json, std::vector<std::string>>;

// The attempt configurations tried for every model: (temperature, token limit).
struct JsonGenerationAttempt {
  double temperature = 0.0;
  int max_tokens = 0;
};
// Attempt 1: the caller's temperature and limit; attempt 2: 0.0 and
// min(5200, max(L + 700, floor(L * 1.35))).
std::vector<JsonGenerationAttempt> json_generation_attempts(int max_tokens, double temperature);

// The model names trimmed, empty ones dropped, duplicates removed ignoring case
// (the first occurrence wins), order kept.
std::vector<std::string> dedupe_models(const std::vector<std::string>& models);

// The user text of a repair call: {"task", "required_contract", "content"} on one
// line with non-ASCII characters unescaped; `content` is the raw reply with every
// whitespace run collapsed to one space, trimmed, cut to 12000 characters.
// Empty when that content is empty.
std::string build_json_repair_user_text(const std::string& raw_text, const Json& json_contract);

// Asks `model` to turn `raw_text` into the object of `json_contract`. Null Json
// when the content is empty (no call), the call fails, or the reply holds no
// object. Never throws.
Json try_repair_json_with_model(const std::string& api_key, const std::string& model, const std::string& raw_text,
                                const Json& json_contract, const ChatSettings& settings = chat_settings());

// The retry loop. `json_contract` is used only in the repair prompt. With
// `deadline_ts` absent there is no budget. An empty object counts as no object.
// At most two attempts and two repairs per distinct model. Never throws.
JsonGenerationResult run_json_generation_with_retries(const std::string& api_key,
                                                      const std::vector<std::string>& models,
                                                      const std::string& system_text, const std::string& user_text,
                                                      const Json& json_contract, int max_tokens, double temperature,
                                                      Deadline deadline_ts,
                                                      const ChatSettings& settings = chat_settings());

// The longest a rate-limited call waits before the next attempt, and the wait when
// the answer named no time.
inline constexpr double RATE_LIMIT_MAX_WAIT_SECONDS = 30.0;
inline constexpr double RATE_LIMIT_DEFAULT_WAIT_SECONDS = 2.0;

// The wait before the next attempt after a rate-limited answer (HTTP 429): what
// the answer asked for (RATE_LIMIT_DEFAULT_WAIT_SECONDS when it named no time), at
// most RATE_LIMIT_MAX_WAIT_SECONDS and never past the deadline. 0 for any other
// answer.
double rate_limit_wait_seconds(const ChatResult& result, Deadline deadline_ts);

// Sleeps the wait of rate_limit_wait_seconds and returns the Finnish note that
// says so (`note_prefix` + "pyyntöraja täyttyi (HTTP 429), odotettiin 1,5 s ennen
// seuraavaa yritystä"); nullopt, without waiting, for any other answer.
std::optional<std::string> wait_after_rate_limit(const ChatResult& result, const std::string& note_prefix,
                                                 Deadline deadline_ts);

// The contract of the translation pass (placeholder values "string"):
// {"summary": "string", "sections": [{"title": "string", "paragraphs": ["string"]}]}.
// The sections contract is offer_sections_contract() of the prompts.
Json translation_json_contract();

}  // namespace tq
