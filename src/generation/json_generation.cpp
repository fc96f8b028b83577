/*
 * Gets a JSON object out of a chat model despite bad replies, rate limits and a deadline. Models
 * are tried in order, two attempts each, and a reply that holds no usable object gets one repair
 * call before the next attempt. Failure comes back as a null Json, and the notes gathered on the
 * way travel with the result, on success too. Time is checked before each generation and repair
 * call, and waits after a rate limit are cut to what the deadline leaves.
 */
#include "generation/json_generation.hpp"

#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace tq {

namespace {

constexpr std::string_view NOTE_BUDGET_BEFORE_CALL = "Generoinnin aikabudjetti täyttyi ennen seuraavaa mallikutsua.";
constexpr std::string_view NOTE_BUDGET_BEFORE_REPAIR = "Generoinnin aikabudjetti täyttyi ennen JSON-korjausta.";
constexpr std::string_view NOTE_SUCCESS_AFTER_ERRORS = "onnistui aiempien virheiden jälkeen";
constexpr std::string_view NOTE_REPAIRED = "JSON korjattiin automaattisesti";
constexpr std::string_view NOTE_INVALID_JSON = "vastaus ei ollut validia JSON:ia";

constexpr std::string_view REPAIR_SYSTEM_TEXT =
    "You are a strict JSON repair utility. Convert the given content into valid JSON object only. "
    "Do not add commentary, markdown or code fences. Preserve as much original content as possible.";
constexpr std::string_view REPAIR_TASK = "Repair malformed JSON into valid JSON object";
constexpr std::size_t REPAIR_CONTENT_MAX_CHARS = 12000;
constexpr double REPAIR_TEMPERATURE = 0.0;
constexpr int REPAIR_MAX_TOKENS = 5000;

constexpr int SECOND_ATTEMPT_TOKEN_CEILING = 5200;
constexpr int SECOND_ATTEMPT_TOKEN_MARGIN = 700;
constexpr double SECOND_ATTEMPT_TOKEN_FACTOR = 1.35;

constexpr std::string_view NOTE_RATE_LIMITED = "pyyntöraja täyttyi (HTTP 429), odotettiin ";
constexpr std::string_view NOTE_RATE_LIMITED_TAIL = " s ennen seuraavaa yritystä";

// Seconds as a Finnish reader writes them: "2", "1,5", "0,2".
std::string finnish_seconds(double seconds) {
  // Rounding to whole tenths first keeps both parts consistent: 1.96 becomes 20 tenths and prints
  // "2", and 1.46 becomes 15 and prints "1,5".
  const long long tenths = std::llround(seconds * 10.0);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text;
}

bool is_non_empty_object(const Json& value) { return value.is_object() && !value.empty(); }

bool is_last_attempt(std::size_t model_index, std::size_t model_count, std::size_t attempt_index,
                     std::size_t attempt_count) {
  return model_index + 1 >= model_count && attempt_index + 1 >= attempt_count;
}

std::string note_prefix(const std::string& model, std::size_t attempt) {
  return model + " yritys " + std::to_string(attempt) + ": ";
}

Json sections_list_contract() {
  Json section = Json::object();
  section["title"] = "string";
  section["paragraphs"] = Json::array({"string"});
  return Json::array({section});
}

}  // namespace

std::vector<JsonGenerationAttempt> json_generation_attempts(int max_tokens, double temperature) {
  // The retry is cooler and has more room, since a cut-off reply is the usual way
  // a first attempt fails to be JSON.
  const long long limit = max_tokens;
  const long long scaled = static_cast<long long>(std::floor(static_cast<double>(limit) * SECOND_ATTEMPT_TOKEN_FACTOR));
  // The larger of the two increases wins, up to the ceiling: 1000 gives max(1700, 1350) = 1700,
  // 3000 gives max(3700, 4050) = 4050, and 4000 gives 5400, cut to 5200. The long long arithmetic
  // keeps the added margin from overflowing an int.
  const long long second =
      std::min<long long>(SECOND_ATTEMPT_TOKEN_CEILING, std::max(limit + SECOND_ATTEMPT_TOKEN_MARGIN, scaled));
  return {JsonGenerationAttempt{temperature, max_tokens}, JsonGenerationAttempt{0.0, static_cast<int>(second)}};
}

// Order is kept because it is the order of trying, and the first spelling wins: "Model-A", "
// model-a " and "b" give "Model-A" and "b". Blank names vanish, so the result can be empty.
std::vector<std::string> dedupe_models(const std::vector<std::string>& models) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& model : models) {
    std::string name = trim(model);
    if (name.empty()) continue;
    if (!seen.insert(to_lower(name)).second) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::string build_json_repair_user_text(const std::string& raw_text, const Json& json_contract) {
  // Whitespace is collapsed before the cut, so runs of blanks do not eat into the 12000
  // characters. An empty return value makes try_repair_json_with_model skip its call.
  std::string content = utf8_prefix(normalize_whitespace(raw_text), REPAIR_CONTENT_MAX_CHARS);
  if (content.empty()) return {};
  Json request = Json::object();
  request["task"] = REPAIR_TASK;
  request["required_contract"] = json_contract;
  request["content"] = std::move(content);
  return dump_line(request);
}

// Makes a single call, with no retry, and returns null when there is nothing to repair, the call
// fails or the reply is blank. The caller still has to check that the object is non-empty.
Json try_repair_json_with_model(const std::string& api_key, const std::string& model, const std::string& raw_text,
                                const Json& json_contract, const ChatSettings& settings) {
  try {
    const std::string user_text = build_json_repair_user_text(raw_text, json_contract);
    if (user_text.empty()) return Json();
    ChatResult result = call_openai_chat(api_key, model, std::string(REPAIR_SYSTEM_TEXT), user_text, REPAIR_TEMPERATURE,
                                         REPAIR_MAX_TOKENS, false, "json_repair", settings);
    if (result.error || !result.reply || trim_view(*result.reply).empty()) return Json();
    return extract_json_object(*result.reply);
  } catch (const std::exception&) {
    // A repair is a best effort: whatever fails here counts as no repair.
    return Json();
  }
}

// With two distinct models there are at most four generation calls, each followed by at most one
// repair call. An empty model list makes no call and returns null with no notes.
JsonGenerationResult run_json_generation_with_retries(const std::string& api_key,
                                                      const std::vector<std::string>& models,
                                                      const std::string& system_text, const std::string& user_text,
                                                      const Json& json_contract, int max_tokens, double temperature,
                                                      Deadline deadline_ts, const ChatSettings& settings) {
  std::vector<std::string> notes;
  const std::vector<JsonGenerationAttempt> attempts = json_generation_attempts(max_tokens, temperature);
  const std::vector<std::string> models_in_order = dedupe_models(models);
  for (std::size_t model_index = 0; model_index < models_in_order.size(); ++model_index) {
    const std::string& model = models_in_order[model_index];
    for (std::size_t index = 0; index < attempts.size(); ++index) {
      const std::size_t attempt = index + 1;
      const std::string prefix = note_prefix(model, attempt);
      // Running out of time ends the whole run, not just this model, and the earlier notes are
      // returned with it.
      if (deadline_reached(deadline_ts)) {
        notes.emplace_back(NOTE_BUDGET_BEFORE_CALL);
        return {Json(), std::move(notes)};
      }
      try {
        ChatResult result = call_openai_chat(
            api_key, model, system_text, user_text, attempts[index].temperature, attempts[index].max_tokens, true,
            "json_generation:" + model + ":attempt_" + std::to_string(attempt), settings);
        if (result.error || !result.reply) {
          notes.push_back(prefix + result.error.value_or("OpenAI vastaus oli tyhjä"));
          // A rate limit holds for the account, whichever model is tried next.
          if (!is_last_attempt(model_index, models_in_order.size(), index, attempts.size())) {
            if (auto note = wait_after_rate_limit(result, prefix, deadline_ts)) notes.push_back(std::move(*note));
          }
          continue;
        }
        Json object = extract_json_object(*result.reply);
        // An empty object counts as a failed reply, so {} goes to repair as well.
        if (is_non_empty_object(object)) {
          // A first attempt that succeeds outright leaves the notes empty; this note is added only
          // after earlier trouble.
          if (!notes.empty()) notes.push_back(prefix + std::string(NOTE_SUCCESS_AFTER_ERRORS));
          return {std::move(object), std::move(notes)};
        }
        // The call itself may have used up the time left at the check above, so the budget is
        // tested again before another one is made.
        if (deadline_reached(deadline_ts)) {
          notes.emplace_back(NOTE_BUDGET_BEFORE_REPAIR);
          return {Json(), std::move(notes)};
        }
        Json repaired = try_repair_json_with_model(api_key, model, *result.reply, json_contract, settings);
        if (is_non_empty_object(repaired)) {
          notes.push_back(prefix + std::string(NOTE_REPAIRED));
          return {std::move(repaired), std::move(notes)};
        }
        notes.push_back(prefix + std::string(NOTE_INVALID_JSON));
      } catch (const std::exception& error) {
        // The client never throws; this guards the loop against anything else
        // (allocation, JSON handling) so a generation stage gets notes, not a crash.
        notes.push_back(prefix + "OpenAI virhe: " + error.what());
      }
    }
  }
  return {Json(), std::move(notes)};
}

// An unset deadline, or one of 0, leaves only the fixed maximum as a bound. Otherwise the deadline
// is read as seconds since the clock's epoch: with 4 s left, a requested 10 s becomes at most 4,
// and a deadline already passed gives 0.
double rate_limit_wait_seconds(const ChatResult& result, Deadline deadline_ts) {
  if (!result.rate_limited()) return 0.0;
  double wait = result.retry_after_seconds.value_or(RATE_LIMIT_DEFAULT_WAIT_SECONDS);
  // This has to come before std::min, which would hand a NaN through unchanged because comparing
  // with it is false.
  if (!std::isfinite(wait) || wait < 0) wait = RATE_LIMIT_DEFAULT_WAIT_SECONDS;
  wait = std::min(wait, RATE_LIMIT_MAX_WAIT_SECONDS);
  if (deadline_ts && *deadline_ts != 0) {
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    wait = std::min(wait, std::max(0.0, *deadline_ts - now));
  }
  return wait;
}

std::optional<std::string> wait_after_rate_limit(const ChatResult& result, const std::string& note_prefix,
                                                 Deadline deadline_ts) {
  // No note means the result was not rate limited. A limited one yields a note even when the
  // deadline cuts the wait to 0 and no sleep takes place.
  if (!result.rate_limited()) return std::nullopt;
  const double wait = rate_limit_wait_seconds(result, deadline_ts);
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  return note_prefix + std::string(NOTE_RATE_LIMITED) + finnish_seconds(wait) + std::string(NOTE_RATE_LIMITED_TAIL);
}

Json translation_json_contract() {
  Json contract = Json::object();
  contract["summary"] = "string";
  contract["sections"] = sections_list_contract();
  return contract;
}

}  // namespace tq
