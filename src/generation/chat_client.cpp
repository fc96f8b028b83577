/*
 * Sends one chat request to an OpenAI-style service through libcurl and returns either the reply
 * text or an error text in a ChatResult. The settings come from the environment, the base address
 * is checked before a connection is made, and the request body is built as JSON. During the
 * transfer, callbacks fill a Transfer with the answer and a StallWatch with the progress. The
 * outcome is then judged in a fixed order: certificate, HTTP status, transport, body format and
 * finally empty content. Failures past the empty-key check go through one helper that masks the
 * key and writes a log record. A separate helper pulls a JSON object out of reply text.
 */
#include "generation/chat_client.hpp"

#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace tq {

namespace {

constexpr long DEFAULT_TIMEOUT_SECONDS = 120;
// This floor applies to values read from text. Settings filled in by other code are only raised to
// 1 second, in call_openai_chat.
constexpr long MINIMUM_TIMEOUT_SECONDS = 30;
constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com";
constexpr const char* CHAT_COMPLETIONS_PATH = "/v1/chat/completions";

constexpr const char* EMPTY_KEY_ERROR = "OPENAI_API_KEY puuttuu";
constexpr const char* EMPTY_REPLY_ERROR = "OpenAI vastaus oli tyhjä";
constexpr const char* HTTP_ERROR_PREFIX = "OpenAI HTTP virhe: ";
constexpr const char* GENERIC_ERROR_PREFIX = "OpenAI virhe: ";
constexpr const char* CERTIFICATE_ERROR_TEXT =
    "OpenAI SSL-varmennus epäonnistui. Asenna/päivitä järjestelmän CA-varmennepaketti (Debianissa paketti "
    "ca-certificates) tai aseta TQ_RORIZ_CA_BUNDLE osoittamaan luotettujen CA-varmenteiden PEM-tiedostoon.";
// Goes to the log only; the caller gets the longer certificate text with the advice.
constexpr const char* CERTIFICATE_LOG_LABEL = "SSLCertVerificationError";

// An empty variable counts as unset.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// curl_global_init is not thread-safe in every libcurl build, so first calls from several threads
// are funnelled through one flag.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps a key that a server echoes back out of log lines and error texts. Very short
// keys (test values) are left alone: masking them would garble ordinary words.
std::string mask_key(std::string text, const std::string& api_key) {
  if (api_key.size() < 8) return text;
  std::size_t pos = 0;
  while ((pos = text.find(api_key, pos)) != std::string::npos) {
    text.replace(pos, api_key.size(), "***");
    // Resumes behind the three asterisks, so the mask itself is not searched again: a key found at
    // 4 is replaced and the search goes on from 7.
    pos += 3;
  }
  return text;
}

// Owns the easy handle and the header list, so every early return frees them. libcurl keeps only a
// pointer to the list, which therefore has to live until the transfer is over. Do not copy one:
// both copies would free the same pointers.
struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() {
    if (handle) curl_url_cleanup(handle);
  }
  // Returns an empty string for a part that is absent or cannot be read. libcurl allocates the
  // value, so it is copied and then released with curl_free.
  std::string part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
  }
};

// Collects the answer while curl_easy_perform runs. libcurl holds a plain pointer to it, so it
// must outlive that call.
struct Transfer {
  std::string body;
  // Stays empty when the status line has no phrase, as in HTTP/2.
  std::string status_reason;
  // Rate-limit hints of the last answer's headers, as sent.
  std::string retry_after;
  std::string retry_after_ms;
};

// Called once per received chunk, hence the append. Returning any other count than the one
// delivered makes libcurl end the transfer with an error.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the status line for an error whose body cannot be read.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with(line, "HTTP/")) {
    // In "HTTP/1.1 429 Too Many Requests" the spaces are at 8 and 12, and the text after the
    // second is the reason. With no second space the reason is empty.
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    transfer->status_reason = second == std::string_view::npos ? std::string() : trim(line.substr(second + 1));
    // Headers of an earlier answer (a redirect, an interim answer) do not count.
    transfer->retry_after.clear();
    transfer->retry_after_ms.clear();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Header names are case-insensitive, so they are compared in lower case. If a header is
    // repeated, the last value wins.
    const std::string name = ascii_lower(trim(line.substr(0, colon)));
    if (name == "retry-after") transfer->retry_after = trim(line.substr(colon + 1));
    if (name == "retry-after-ms") transfer->retry_after_ms = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Ends a call whose connection has moved no data, either way, for the time-out: the
// low-speed check alone reacts late, since it averages over a window that still holds
// the upload.
struct StallWatch {
  // Must be set before the transfer: with the zero default, the first progress call that sees no
  // change would end it.
  std::chrono::steady_clock::duration limit{};
  // Runs from construction, so time spent connecting counts as silence too.
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  // Tells a stall apart from other reasons for an aborted transfer when the error text is chosen.
  bool stalled = false;
};

// Compares the byte counters with those of the previous call, and any change restarts the clock. A
// non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. With a limit of 120 and the
// last byte at 10 seconds, the first call at 130 seconds or later ends the transfer.
int watch_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* watch = static_cast<StallWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != watch->downloaded || ulnow != watch->uploaded) {
    watch->downloaded = dlnow;
    watch->uploaded = ulnow;
    watch->last_change = now;
    return 0;
  }
  if (now - watch->last_change >= watch->limit) {
    watch->stalled = true;
    return 1;
  }
  return 0;
}

bool has_control_character(std::string_view text) {
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The wait the answer's headers ask for; the millisecond header is the finer one.
std::optional<double> retry_after_of(const Transfer& transfer) {
  if (!transfer.retry_after_ms.empty()) {
    double ms = 0;
    const char* begin = transfer.retry_after_ms.data();
    const char* end = begin + transfer.retry_after_ms.size();
    auto [stop, ec] = std::from_chars(begin, end, ms);
    // The whole text must be a number, so "1500" gives 1.5 seconds while "1500 ms" falls through
    // to the other header. The range check also drops NaN and infinity.
    if (ec == std::errc() && stop == end && ms >= 0 && ms < 1e12) return ms / 1000.0;
  }
  if (transfer.retry_after.empty()) return std::nullopt;
  return parse_retry_after(transfer.retry_after, static_cast<long long>(std::time(nullptr)));
}

// Tests by division before multiplying, because signed overflow is undefined. The factor must be
// positive. With a 32-bit long, 1000000000 times 3 yields LONG_MAX.
long saturating_multiply(long value, long factor) {
  if (value > LONG_MAX / factor) return LONG_MAX;
  return value * factor;
}

}  // namespace

// Blank text means the default of 120. Unreadable or out-of-range text gives no value and leaves
// the choice to the caller, while negative or small numbers are raised, so "-5" and "12" both give
// 30.
std::optional<long> parse_openai_timeout_seconds(std::string_view text) {
  const std::string value = trim(text);
  if (value.empty()) return DEFAULT_TIMEOUT_SECONDS;
  const std::optional<SignedWholeNumber> number = read_signed_whole_number(value);
  if (!number || number->out_of_range) return std::nullopt;
  if (number->negative) return MINIMUM_TIMEOUT_SECONDS;
  return number->value < MINIMUM_TIMEOUT_SECONDS ? MINIMUM_TIMEOUT_SECONDS : static_cast<long>(number->value);
}

// Logging is on unless switched off: blank text and unknown words such as "off" leave it on.
bool parse_openai_log_enabled(std::string_view text) {
  const std::string value = to_lower(trim(text));
  return !(value == "0" || value == "no" || value == "false");
}

// Accepts the two forms of the header, a count of seconds or a date, and returns the wait in
// seconds from `now`, a Unix time.
std::optional<double> parse_retry_after(std::string_view value, long long now) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A count too large for the integer still means a very long wait, so it becomes a huge number
    // instead of being dropped.
    if (ec == std::errc::result_out_of_range) return 1e12;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<double>(seconds);
  }
  const time_t date = curl_getdate(text.c_str(), nullptr);
  if (date == -1) return std::nullopt;
  // A date already past means no wait. With now at 1000, a date of 1030 gives 30 and one of 990
  // gives 0.
  return std::max(0.0, static_cast<double>(static_cast<long long>(date) - now));
}

ChatSettings load_chat_settings_from_env() {
  ChatSettings settings;
  const std::string base = trim(env_text("TQ_RORIZ_OPENAI_BASE_URL"));
  settings.base_url = base.empty() ? DEFAULT_BASE_URL : base;
  // A time-out that cannot be read falls back to the default here, the same as an unset one.
  settings.timeout_seconds =
      parse_openai_timeout_seconds(env_text("TQ_RORIZ_OPENAI_TIMEOUT_SECONDS")).value_or(DEFAULT_TIMEOUT_SECONDS);
  settings.log_enabled = parse_openai_log_enabled(env_text("TQ_RORIZ_OPENAI_LOG_ENABLED"));
  std::string bundle = env_text("TQ_RORIZ_CA_BUNDLE");
  if (bundle.empty()) bundle = env_text("RAAMITIN_CA_BUNDLE");
  settings.ca_bundle = trim(bundle);
  settings.model_concurrency =
      parse_model_concurrency(env_text("TQ_RORIZ_MODEL_CONCURRENCY")).value_or(DEFAULT_MODEL_CONCURRENCY);
  return settings;
}

// The environment is read on the first call and kept for the life of the process, so later changes
// to the variables have no effect. Initialising a local static is thread-safe.
const ChatSettings& chat_settings() {
  static const ChatSettings settings = load_chat_settings_from_env();
  return settings;
}

// Appends the fixed path to the base address and returns either a URL or an error text. The key
// travels in a header, so plain http is accepted for the local machine only.
ChatEndpoint chat_completions_endpoint(std::string_view base_url) {
  ChatEndpoint endpoint;
  std::string base = trim(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + CHAT_COMPLETIONS_PATH;
  CurlUrl parsed;
  // No flags are passed, so libcurl does not guess a missing scheme and an address without one is
  // refused.
  if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    endpoint.error = "TQ_RORIZ_OPENAI_BASE_URL ei ole kelvollinen osoite";
    return endpoint;
  }
  const std::string scheme = ascii_lower(parsed.part(CURLUPART_SCHEME));
  const std::string host = ascii_lower(parsed.part(CURLUPART_HOST));
  if (scheme == "http") {
    // The host is compared as text, with no name lookup. libcurl returns an IPv6 host in its
    // brackets, hence "[::1]".
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") {
      endpoint.error =
          "salaamaton http-yhteys sallitaan vain paikalliseen osoitteeseen (127.0.0.1, ::1, localhost), "
          "ei osoitteeseen " +
          host + "; käytä https-osoitetta";
      return endpoint;
    }
  } else if (scheme != "https") {
    endpoint.error = "TQ_RORIZ_OPENAI_BASE_URL:n on alettava https:// (tai paikalliselle koneelle http://)";
    return endpoint;
  }
  // Takes the URL from the parser that was just checked, so the address tested is the address
  // requested.
  endpoint.url = parsed.part(CURLUPART_URL);
  if (endpoint.url.empty()) endpoint.error = "TQ_RORIZ_OPENAI_BASE_URL ei ole kelvollinen osoite";
  return endpoint;
}

// Only the CA file comes from the settings; the verification flags keep the defaults of
// SslContext. An empty file name leaves libcurl's own CA store in use.
SslContext create_ssl_context(const ChatSettings& settings) {
  SslContext context;
  context.ca_file = trim(settings.ca_bundle);
  return context;
}

std::string build_chat_request_body(const std::string& model, const std::string& system_text,
                                    const std::string& user_text, double temperature, int max_tokens,
                                    bool response_json) {
  Json body = Json::object();
  body["model"] = model;
  body["temperature"] = temperature;
  Json system_message = Json::object();
  system_message["role"] = "system";
  system_message["content"] = system_text;
  Json user_message = Json::object();
  user_message["role"] = "user";
  user_message["content"] = user_text;
  body["messages"] = Json::array({system_message, user_message});
  // The token-limit key is the only difference between the model families.
  if (starts_with(to_lower(model), "gpt-5")) {
    // The prefix test ignores case, so "GPT-5-mini" takes this key as well.
    body["max_completion_tokens"] = max_tokens;
  } else {
    body["max_tokens"] = max_tokens;
  }
  // The nested braces build an object with one member, {"type": "json_object"}.
  if (response_json) body["response_format"] = Json{{"type", "json_object"}};
  return dump_line_ascii(body);
}

// Reads the first choice only and checks the type at every step, because the reply comes from
// outside and may have any shape. No value means there was no usable text, which the caller
// reports as an empty reply.
std::optional<std::string> chat_reply_content(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  if (content->is_string()) {
    const std::string& text = content->get_ref<const std::string&>();
    // Trimming serves the blank test only; the text is returned with its own whitespace.
    if (!trim(text).empty()) return text;
    return std::nullopt;
  }
  // Content may also be a list of parts. Parts without text or with blank text are skipped and the
  // others are trimmed and joined: " a ", "" and "b" give "a" and "b" on two lines.
  if (content->is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      auto text = item.find("text");
      if (text == item.end() || !text->is_string()) continue;
      const std::string piece = trim(text->get_ref<const std::string&>());
      if (piece.empty()) continue;
      if (any) joined += '\n';
      joined += piece;
      any = true;
    }
    if (any) return joined;
  }
  return std::nullopt;
}

void log_openai_call(const Json& record, const ChatSettings& settings) {
  if (!settings.log_enabled) return;
  static std::mutex log_mutex;
  try {
    // The line is built before the lock is taken, so the lock covers only the output. One write
    // under the mutex keeps lines from several threads apart.
    const std::string line = "[openai] " + dump_line(record) + "\n";
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Without the flush, a redirected stdout would hold lines back in its buffer.
    std::fflush(stdout);
  } catch (...) {
    // Logging never decides the outcome of a call.
  }
}

// Makes one blocking attempt and does not retry. For a 429 answer the result carries the requested
// wait, so that the caller can decide.
ChatResult call_openai_chat(const std::string& api_key, const std::string& model, const std::string& system_text,
                            const std::string& user_text, double temperature, int max_tokens, bool response_json,
                            const std::string& request_name, const ChatSettings& settings) {
  // Returns before any log record is written or any connection is made.
  if (api_key.empty()) return {std::nullopt, std::string(EMPTY_KEY_ERROR)};

  // Holds only the call's parameters, not the prompts or the key. The helper below captures it by
  // reference and logs whatever has been filled in by then.
  Json record = Json::object();
  // Logs one text and returns another, both masked, on a copy of the record. If building them
  // throws, a fixed text is returned instead, so that handling an error cannot raise a new one.
  auto fail = [&](const std::string& log_error, const std::string& returned) -> ChatResult {
    try {
      Json failed = record;
      failed["ok"] = false;
      failed["error"] = mask_key(log_error, api_key);
      log_openai_call(failed, settings);
      return {std::nullopt, mask_key(returned, api_key)};
    } catch (...) {
      return {std::nullopt, std::string(GENERIC_ERROR_PREFIX) + "tuntematon virhe"};
    }
  };
  auto fail_generic = [&](const std::string& text) { return fail(text, GENERIC_ERROR_PREFIX + text); };

  try {
    record["request_name"] = request_name.empty() ? std::string("chat_completion") : request_name;
    record["model"] = model;
    record["temperature"] = temperature;
    record["max_tokens"] = max_tokens;
    record["response_json"] = response_json;

    const std::string body =
        build_chat_request_body(model, system_text, user_text, temperature, max_tokens, response_json);
    // Starts after the body is built, so the logged time covers the address check, the setup, the
    // transfer and the parsing of the reply.
    const auto started = std::chrono::steady_clock::now();

    const ChatEndpoint endpoint = chat_completions_endpoint(settings.base_url);
    if (!endpoint.error.empty()) return fail_generic(endpoint.error);
    // A header value cannot carry line breaks; refusing here keeps the key out of the text.
    if (has_control_character(api_key)) return fail_generic("API-avaimessa on ohjausmerkkejä");

    ensure_curl_initialised();
    CurlHandle curl;
    if (!curl.handle) return fail_generic("HTTP-asiakasta ei voitu alustaa");
    CURL* h = curl.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer;

    const std::string authorization = "Authorization: Bearer " + api_key;
    // "Expect:" with no value removes the header that libcurl may add to larger posts, which would
    // make it wait for a go-ahead before sending the body.
    for (const char* header : {"Content-Type: application/json", authorization.c_str(), "Expect:"}) {
      // On failure the old list is untouched and still owned by the handle, so the pointer is
      // replaced only after success.
      curl_slist* next = curl_slist_append(curl.headers, header);
      if (!next) return fail_generic("HTTP-otsakkeita ei voitu muodostaa");
      curl.headers = next;
    }

    // Zero must not reach libcurl, where it switches limits off or selects a built-in default, and
    // it would make the stall watch fire at once.
    const long timeout = settings.timeout_seconds < 1 ? 1 : settings.timeout_seconds;
    curl_easy_setopt(h, CURLOPT_URL, endpoint.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects are not followed, so the request goes only to the address that was checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so body must stay unchanged until the transfer ends. The
    // explicit size below replaces a search for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tq-roriz");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    // A read that delivers nothing for the time-out ends the call (the stall watch
    // below, with the low-speed check as a backstop); so does a trickle that keeps it
    // alive past three time-outs.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
    // With a time-out of 120, silence ends the call after about 120 seconds and the whole call may
    // last 360.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, saturating_multiply(timeout, 3));
    StallWatch watch;
    watch.limit = std::chrono::seconds(timeout);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    // The progress callback is called only when this option is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (starts_with(endpoint.url, "http://")) {
      // Loopback only: never through a proxy, which would carry the key over a network.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    const SslContext tls = create_ssl_context(settings);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, tls.verify_peer ? 1L : 0L);
    // 2 makes libcurl require that the certificate matches the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, tls.verify_host ? 2L : 0L);
    if (!tls.ca_file.empty()) {
      // Exactly this file: no system directory of CAs beside it.
      curl_easy_setopt(h, CURLOPT_CAINFO, tls.ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }

    const CURLcode rc = curl_easy_perform(h);
    // Stays 0 when no answer arrived, which skips the HTTP branch below.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The buffer was zeroed, so an empty one means libcurl wrote no detail and the general text
    // for the code is used.
    std::string failure_text = error_buffer[0] ? trim(error_buffer) : std::string(curl_easy_strerror(rc));
    // libcurl would only report that a callback aborted the transfer, so the text is replaced with
    // one that names the time-out.
    if (rc == CURLE_ABORTED_BY_CALLBACK && watch.stalled) {
      failure_text = "aikakatkaisu: yhteydessä ei liikkunut dataa " + std::to_string(timeout) + " sekuntiin";
    }

    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      return fail(std::string(CERTIFICATE_LOG_LABEL) + ": " + failure_text,
                  std::string(CERTIFICATE_ERROR_TEXT) + " (detail: " + failure_text + ")");
    }
    // The status is judged before the transfer code, so an error answer whose body broke off is
    // still reported as an HTTP error, with its status and wait. The text is then made from the
    // status line, for example "HTTP Error 429: Too Many Requests".
    if (status >= 400) {
      std::string text;
      if (rc == CURLE_OK) {
        text = utf8_drop_invalid(transfer.body);
      } else {
        text = "HTTP Error " + std::to_string(status) +
               (transfer.status_reason.empty() ? std::string() : ": " + transfer.status_reason);
      }
      // The log gets a shorter excerpt, limited to 240, than the caller, limited to 600.
      ChatResult failed = fail("HTTPError: " + utf8_prefix(text, 240), HTTP_ERROR_PREFIX + utf8_prefix(text, 600));
      failed.http_status = status;
      if (status == 429) failed.retry_after_seconds = retry_after_of(transfer);
      return failed;
    }
    // A success status is not enough: if the body broke off, the partial text is not parsed.
    if (rc != CURLE_OK) return fail_generic(failure_text);

    if (!is_valid_utf8(transfer.body)) return fail_generic("vastaus ei ollut kelvollista UTF-8-tekstiä");
    const Json reply = parse_json_or_null(transfer.body);
    // The parser returns null both for broken text and for the valid document "null". Comparing
    // the text separates them; a real null goes on and ends as an empty reply.
    if (reply.is_null() && trim(transfer.body) != "null") {
      return fail_generic("vastaus ei ollut JSON-muotoista (HTTP " + std::to_string(status) + ", " +
                          std::to_string(transfer.body.size()) + " tavua)");
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    Json success = record;
    success["elapsed_ms"] = static_cast<long long>(elapsed.count());
    const Json* usage = nullptr;
    if (reply.is_object()) {
      auto found = reply.find("usage");
      if (found != reply.end() && found->is_object()) usage = &*found;
    }
    for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
      // A missing count is logged as null, so success records have the same keys whether or not
      // the service reported its usage.
      Json value = nullptr;
      if (usage) {
        auto found = usage->find(key);
        if (found != usage->end()) value = *found;
      }
      success[key] = value;
    }
    // Here ok means that the exchange gave readable JSON. A reply without text is reported only
    // through the result's error.
    success["ok"] = true;
    log_openai_call(success, settings);

    ChatResult result;
    result.http_status = status;
    if (auto content = chat_reply_content(reply)) {
      result.reply = std::move(*content);
    } else {
      result.error = std::string(EMPTY_REPLY_ERROR);
    }
    return result;
  } catch (const std::exception& e) {
    return fail_generic(e.what());
  } catch (...) {
    return fail_generic("tuntematon virhe");
  }
}

// Tries the whole text first, then the span from the first "{" to the last "}", which drops any
// words or code fences around an object. Two separate objects form one span that does not parse
// and gives null, as does text with no object in it.
Json extract_json_object(std::string_view raw_text) {
  try {
    const std::string text = trim(raw_text);
    if (text.empty()) return nullptr;
    Json whole = parse_json_or_null(text);
    if (whole.is_object()) return whole;
    const std::size_t first = text.find('{');
    const std::size_t last = text.rfind('}');
    // Also covers a closing brace that stands before the first opening one, where the length below
    // would wrap around.
    if (first == std::string::npos || last == std::string::npos || last < first) return nullptr;
    Json span = parse_json_or_null(std::string_view(text).substr(first, last - first + 1));
    if (span.is_object()) return span;
    return nullptr;
  } catch (...) {
    // Callers need to test only for null, since an exception while parsing ends up here as well.
    return nullptr;
  }
}

}  // namespace tq
