// The one way to the chat model: a single system-plus-user exchange with the
// chat completions API, returning the reply text or a Finnish error text, and the
// tolerant JSON-object extractor every caller applies to model replies.
#pragma once

#include "generation/concurrent_batches.hpp"
#include "text/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// The model every model-calling pass asks after the chosen one fails, the health
// check's model and the default drafting model.
inline constexpr const char* FALLBACK_MODEL = "gpt-4.1";

// Connection settings of the chat client. `chat_settings()` holds the ones read
// from the environment; tests and tools pass their own.
struct ChatSettings {
  // Requests go to base_url + "/v1/chat/completions". Plain http:// only for loopback hosts.
  std::string base_url = "https://api.openai.com";
  // Connect time-out and the longest a read may stall, in seconds. The whole call is
  // further bounded by three times this value.
  long timeout_seconds = 120;
  bool log_enabled = true;
  // PEM file whose certificates alone are trusted; empty: the system bundle.
  std::string ca_bundle;
  // Model calls of one run in flight at once (TQ_RORIZ_MODEL_CONCURRENCY): the
  // generation passes run that many batches at a time; 1 keeps every call strictly
  // after the one before.
  int model_concurrency = DEFAULT_MODEL_CONCURRENCY;
};

// TQ_RORIZ_OPENAI_TIMEOUT_SECONDS: "" (unset) gives 120, values below 30 give 30;
// nullopt when the text is not a whole number.
std::optional<long> parse_openai_timeout_seconds(std::string_view text);
// TQ_RORIZ_OPENAI_LOG_ENABLED: off exactly for "0", "no" or "false" (trimmed, any case).
bool parse_openai_log_enabled(std::string_view text);

// Reads TQ_RORIZ_OPENAI_BASE_URL, TQ_RORIZ_OPENAI_TIMEOUT_SECONDS,
// TQ_RORIZ_OPENAI_LOG_ENABLED, TQ_RORIZ_CA_BUNDLE (legacy RAAMITIN_CA_BUNDLE) and
// TQ_RORIZ_MODEL_CONCURRENCY now. A time-out or concurrency that is not a whole
// number counts as the default here; the start-up check refuses it through
// parse_openai_timeout_seconds and parse_model_concurrency.
ChatSettings load_chat_settings_from_env();
// The environment's settings, read once on first use.
const ChatSettings& chat_settings();

// The endpoint for a base URL, or an error text (Finnish) when the base may not be
// used: not http(s), unparsable, or plain http to a host other than 127.0.0.1, ::1
// or localhost (a key must never cross a network in the clear).
struct ChatEndpoint {
  std::string url;
  std::string error;
};
ChatEndpoint chat_completions_endpoint(std::string_view base_url);

// The trust a call applies: peer and host verification always, and either exactly
// the configured CA file or the system bundle.
struct SslContext {
  bool verify_peer = true;
  bool verify_host = true;
  std::string ca_file;  // empty: the system's default bundle
};
SslContext create_ssl_context(const ChatSettings& settings = chat_settings());

// The request body as sent: one line, every non-ASCII character escaped as \uXXXX.
std::string build_chat_request_body(const std::string& model, const std::string& system_text,
                                    const std::string& user_text, double temperature, int max_tokens,
                                    bool response_json);

// The usable text of a parsed chat completion: the first choice's content when it is
// a non-blank string (unchanged), or the trimmed non-blank `text` items of a content
// list joined by line feeds; nullopt otherwise.
std::optional<std::string> chat_reply_content(const Json& reply);

// Exactly one of `reply` and `error` is set.
struct ChatResult {
  std::optional<std::string> reply;
  std::optional<std::string> error;
  // The answer's HTTP status; 0 when none was received.
  long http_status = 0;
  // How long the server asked to be left alone, from a rate-limit answer's
  // "retry-after-ms" or "Retry-After" (seconds or an HTTP date); nullopt when it
  // named no time.
  std::optional<double> retry_after_seconds = std::nullopt;

  bool rate_limited() const { return http_status == 429; }
};

// The wait a "Retry-After" value asks for, in seconds: a whole number of seconds or
// an HTTP date (relative to `now`, a time_t); nullopt when it is neither. A date in
// the past gives 0.
std::optional<double> parse_retry_after(std::string_view value, long long now);

// Never throws: every failure comes back as its Finnish error text. Logs one line per
// call (not for an empty key) when logging is enabled.
ChatResult call_openai_chat(const std::string& api_key, const std::string& model, const std::string& system_text,
                            const std::string& user_text, double temperature = 0.2, int max_tokens = 3200,
                            bool response_json = false, const std::string& request_name = "",
                            const ChatSettings& settings = chat_settings());

// Prints "[openai] " and the record on one line to standard output, flushed at once,
// when logging is enabled. Lines of concurrent calls never interleave; a failure to
// print is ignored.
void log_openai_call(const Json& record, const ChatSettings& settings = chat_settings());

// The JSON object in a model reply: the whole text, or else the span from the first
// "{" to the last "}"; null when neither is one object.
Json extract_json_object(std::string_view raw_text);

}  // namespace tq
