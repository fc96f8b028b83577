/*
 * Answers privacy requests about stored runs: it describes what is kept, bundles one run's files
 * for export, erases a run, and removes runs older than a retention period. The handlers at the
 * end turn a JSON body into an answer and a status code and leave the work to functions that can
 * be called without HTTP. Retention lists the run directories, finds a creation time for each and
 * compares it with a cut-off; times are UTC microseconds since 1970. Removals and exports add one
 * JSON line to an append-only audit log, and each caller decides what a failed audit write means.
 * Refused calls are logged too, at a limited rate whose counters are shared by all threads under a
 * mutex.
 */
#include "service/privacy.hpp"
#include "text/error_catalogue.hpp"

#include "service/config.hpp"
#include "export/export_files.hpp"
#include "service/run_store.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace tq {

namespace fs = std::filesystem;

namespace {

// Texts reported as they stand, in this order, by build_privacy_metadata_payload. They are not
// derived from what is stored, so a new kind of stored data needs its entry added by hand.
static const char* const PRIVACY_DATA_CATEGORIES[] = {
    "auth_identity", "uploaded_rfp_material", "generated_offer_draft",
    "exported_docx", "run_state_and_events",  "audit_and_error_logs",
};

static const char* const REMOTE_PROCESSORS[] = {"OpenAI API", "Auth service"};

// Bundle entries of a run, in bundle order; the exported DOCX files follow them.
static const char* const DSAR_FIXED_ENTRIES[] = {"run_manifest.json", "state.json", "events.jsonl", "result.json",
                                                 "review.json"};

constexpr long long MICROS_PER_SECOND = 1000000;
constexpr long long MICROS_PER_DAY = 86400LL * MICROS_PER_SECOND;
// More days than any representable calendar holds: cut-offs beyond it cannot select a run.
constexpr long long MAX_RETENTION_DAYS = 100000000;

Json optional_number(const std::optional<long long>& value) { return value ? Json(*value) : Json(nullptr); }

// An optional sign and decimal digits, surrounding whitespace allowed; a
// magnitude beyond the range saturates.
std::optional<long long> parse_whole_number_text(std::string_view raw) {
  std::string_view text = trim_view(raw);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it is no number, just like an empty text.
  if (text.empty()) return std::nullopt;
  long long value = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!saturated) {
      // Tests before multiplying, because signed overflow is undefined. With value
      // 922337203685477580 a next digit 7 still fits and gives exactly LLONG_MAX, while an 8 makes
      // the right side 922337203685477579 and saturates.
      if (value > (LLONG_MAX - (c - '0')) / 10) {
        saturated = true;
      } else {
        value = value * 10 + (c - '0');
      }
    }
  }
  // The loop runs to the end even when saturated, so a long number with a letter at its end has
  // already been rejected here.
  if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
  return negative ? -value : value;
}

// A request value as a whole number: integers as they are, fractions truncated,
// strings of digits read; booleans and everything else give nothing (a `true`
// must not become a one-day period that deletes almost every run).
std::optional<long long> whole_number_of(const Json& value) {
  // Must come before the integer test: nlohmann counts unsigned numbers as integers too, and
  // reading one above LLONG_MAX as long long would turn it negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<unsigned long long>();
    return v > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    // Converting a double outside the range of long long is undefined. The limit 9.2e18 lies just
    // below 2^63 (about 9.223e18), so whatever passes both tests converts cleanly.
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(d);
  }
  if (value.is_string()) return parse_whole_number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Truthiness of a request value: false, null, zero and empty values are false.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// Any body that does not parse to an object becomes an empty object, so the handlers can look up
// members without checking the body first and treat a malformed body like one with no members.
Json request_object(const std::string& body) {
  Json parsed = parse_json_or_null(body);
  return parsed.is_object() ? parsed : Json::object();
}

long long now_utc_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads `count` decimal digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  // Exactly `count` digits must be there. On failure neither `pos` nor `out` changes; on success
  // `pos` stands just after the digits.
  if (pos + count > s.size()) return false;
  int value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool is_digit_at(std::string_view s, std::size_t pos) { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; }

// Gives nothing when the value is not a string or is no timestamp, which lets run_created_at go on
// to its next source.
std::optional<long long> stored_created_at(const fs::path& file) {
  Json record = read_json_file(file);
  const Json& value = json_field(record, "created_at");
  if (!value.is_string()) return std::nullopt;
  return parse_iso_timestamp(value.get_ref<const std::string&>());
}

// Reads a top-level "created_at" string from the head of a JSON object and stops
// there, or at the first nested value: manifests hold the whole extracted text
// (gigabytes at worst) after their leading plain members, and every manifest the
// service writes has "created_at" among those.
class CreatedAtScan : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> found;

  bool null() override { return plain(); }
  bool boolean(bool) override { return plain(); }
  bool number_integer(number_integer_t) override { return plain(); }
  bool number_unsigned(number_unsigned_t) override { return plain(); }
  bool number_float(number_float_t, const string_t&) override { return plain(); }
  // Returning false ends the parse, which is how the scan avoids reading the rest. In
  // {"id":"x","created_at":"2024-03-01","text":"..."} the long text is never reached.
  bool string(string_t& value) override {
    if (depth_ == 1 && wanted_) {
      found = value;
      return false;
    }
    return plain();
  }
  bool binary(binary_t&) override { return plain(); }
  // The outer object raises the depth to 1 and parsing goes on; a nested one raises it to 2 and
  // stops the parse. The keys seen are therefore always top-level keys.
  bool start_object(std::size_t) override { return ++depth_ == 1; }
  bool key(string_t& name) override {
    wanted_ = name == "created_at";
    return true;
  }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Goes on only inside the outer object: a document that is a bare number or string arrives here
  // at depth 0 and ends the scan.
  bool plain() {
    wanted_ = false;
    return depth_ == 1;
  }
  // 0 before the outer brace and 1 inside it. It is never lowered, because the end of an object
  // stops the scan anyway.
  int depth_ = 0;
  bool wanted_ = false;
};

// The result of sax_parse is ignored on purpose: it is false both for a scan stopped after finding
// the value and for broken JSON. Only `found` tells them apart, so text after the creation time
// may even be malformed.
std::optional<long long> manifest_head_created_at(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  CreatedAtScan scan;
  try {
    Json::sax_parse(in, &scan);
  } catch (...) {
    return std::nullopt;
  }
  if (!scan.found) return std::nullopt;
  return parse_iso_timestamp(*scan.found);
}

// The local creation time a run id carries ("run_YYYYMMDD_HHMMSS", optionally
// "_" + six-digit microseconds) as UTC microseconds.
std::optional<long long> run_id_created_at(std::string_view name) {
  std::size_t pos = 4;
  if (name.substr(0, pos) != "run_") return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
  // The order of the conditions matters: each read advances `pos` for the next, and the bounds
  // test stands before the character is read. For "run_20240301_123000" the date ends at 12, the
  // "_" is there, and the time ends at 19, the end of the name.
  if (!read_digits(name, pos, 4, year) || !read_digits(name, pos, 2, month) || !read_digits(name, pos, 2, day) ||
      pos >= name.size() || name[pos++] != '_' || !read_digits(name, pos, 2, hour) ||
      !read_digits(name, pos, 2, minute) || !read_digits(name, pos, 2, second)) {
    return std::nullopt;
  }
  if (pos != name.size()) {
    // Anything after the seconds must be "_" and exactly six digits, so "_000250" adds 250
    // microseconds while "_2" makes the whole name unusable as a time.
    if (name[pos++] != '_' || !read_digits(name, pos, 6, micros) || pos != name.size()) return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applied on that date, since the name does
  // not say.
  tm.tm_isdst = -1;
  // mktime carries values out of range over into the next unit (month 13 would become January of
  // the following year), so they are refused first. A second of 60 is let through as a leap
  // second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<long long>(seconds) * MICROS_PER_SECOND + micros;
}

// The last resort for a run's age. A directory's modification time moves when entries are added or
// removed, so it can be later than the creation but makes a run look younger, not older.
std::optional<long long> directory_mtime(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec) * MICROS_PER_SECOND + st.st_mtim.tv_nsec / 1000;
}

bool is_plain_file(const fs::path& path) {
  // Symbolic links are left out, so a bundle only ever holds the run's own files.
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Without following a link, so a bundle never takes in another file's content.
bool read_whole_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char buffer[65536];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt a read before any data arrives; that is no error, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // `out` is assigned only after a complete read, so a failure halfway never hands over part of a
  // file.
  if (ok) out = std::move(text);
  return ok;
}

// The end-of-central-directory record alone: a valid archive without entries
// (libzip writes no file at all for an empty archive).
void write_empty_zip(const fs::path& path) {
  // The record is 22 bytes long: the four signature bytes, then entry counts, sizes, offset and
  // comment length, which are all zero here because the rest of the array is zero-initialised.
  static const char record[22] = {'P', 'K', 5, 6};
  // Never through a link of the bundle's name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path.filename().string() + ": " + std::strerror(errno));
  const bool written = ::write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
  // close is called first so that the descriptor is released even when the write failed; with the
  // operands swapped, a failed write would skip it.
  if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + path.filename().string());
}

void audit_or_report(std::string_view action, const Json& data) {
  // The answer is settled already; a refused audit write is reported on the
  // server's log instead of turning a finished action into a failure.
  try {
    append_privacy_audit_event(action, data);
  } catch (const std::exception& e) {
    // A string_view need not end in a null byte, so the length is passed as the precision of
    // "%.*s".
    std::fprintf(stderr, "privacy audit %.*s not written: %s\n", static_cast<int>(action.size()), action.data(),
                 e.what());
  }
}

}  // namespace

// The retention period set in the environment. "30" gives 30; an empty text, "30 days", zero and
// negative numbers give nothing, which the callers report as "manual_delete".
std::optional<long long> configured_retention_days() {
  std::optional<long long> days = parse_whole_number_text(env_value("TQ_RORIZ_RETENTION_DAYS"));
  if (!days || *days <= 0) return std::nullopt;
  return days;
}

std::vector<fs::path> list_run_directories() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  // A runs directory that cannot be opened, for example because it does not exist yet, counts as
  // having no runs instead of raising an error.
  fs::directory_iterator it(runs_dir(), ec);
  if (ec) return dirs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!starts_with(path.filename().string(), "run_")) continue;
    // A link is not a run: retention never examines or removes what it points to.
    std::error_code type_ec;
    // is_directory follows links, so it alone would accept a link to a directory; the second test
    // is what excludes it.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) dirs.push_back(path);
  }
  // A directory listing has no defined order. Sorting by name keeps answers repeatable, and puts
  // ids that carry a timestamp oldest first.
  std::sort(dirs.begin(), dirs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return dirs;
}

// Reads a date, optionally followed by a time and an offset; a time without an offset is taken as
// UTC. "2024-03-01T12:30:00+02:00" is day 19783, plus 45000 seconds, minus 7200 for the offset,
// giving 1709289000 seconds, returned as microseconds. Any text left over makes the whole value
// invalid.
std::optional<long long> parse_iso_timestamp(std::string_view raw) {
  const std::string_view s = trim_view(raw);
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!read_digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_digits(s, pos, 2, day)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses dates that do not exist, such as 2023-02-29. It accepts the year 0, hence the
  // extra test.
  if (year < 1 || !date.ok()) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  long long micros = 0;
  long long offset_seconds = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, hour) || hour > 23) return std::nullopt;
    // Minutes, seconds and fraction are each optional, but only in that order: "12" and "12:30"
    // are valid times. Unlike in a run id, a second of 60 is refused here.
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!read_digits(s, pos, 2, minute) || minute > 59) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!read_digits(s, pos, 2, second) || second > 59) return std::nullopt;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
          ++pos;
          if (!is_digit_at(s, pos)) return std::nullopt;
          // The first digit after the separator is worth 100000 microseconds and each following
          // one a tenth of that, so ".25" gives 200000 + 50000. After the sixth digit the scale is
          // 0, and further digits are read but do not count.
          long long scale = 100000;
          while (is_digit_at(s, pos)) {
            micros += (s[pos] - '0') * scale;  // digits past the sixth add nothing
            scale /= 10;
            ++pos;
          }
        }
      }
    }
    if (pos < s.size()) {
      const char sign = s[pos];
      if (sign == 'Z' || sign == 'z') {
        ++pos;
      } else if (sign == '+' || sign == '-') {
        ++pos;
        int off_h = 0, off_m = 0, off_s = 0;
        if (!read_digits(s, pos, 2, off_h) || off_h > 23) return std::nullopt;
        if (pos < s.size()) {
          // The colon between hours and minutes may be left out, so "+05:30", "+0530" and "+05"
          // are all read.
          if (s[pos] == ':') ++pos;
          if (!read_digits(s, pos, 2, off_m) || off_m > 59) return std::nullopt;
          if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_digits(s, pos, 2, off_s) || off_s > 59) return std::nullopt;
          }
        }
        // Positive east of UTC. It is subtracted below, because a clock two hours ahead shows a
        // later time than UTC.
        offset_seconds = (off_h * 3600LL + off_m * 60LL + off_s) * (sign == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  const long long days = std::chrono::sys_days(date).time_since_epoch().count();
  const long long seconds = days * 86400LL + hour * 3600LL + minute * 60LL + second - offset_seconds;
  return seconds * MICROS_PER_SECOND + micros;
}

// Writes UTC microseconds in a form parse_iso_timestamp reads back to the same value.
std::string format_iso_timestamp(long long utc_micros) {
  using namespace std::chrono;
  const sys_time<microseconds> tp{microseconds{utc_micros}};
  // floor rounds towards the past, which keeps the time of day positive before 1970 too: -1
  // becomes 1969-12-31T23:59:59.999999, where truncation would leave a negative time.
  const sys_days day_point = floor<days>(tp);
  const year_month_day date{day_point};
  const hh_mm_ss<microseconds> time{tp - day_point};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = buf;
  const long long fraction = time.subseconds().count();
  // The fraction appears only when there is one, always with six digits: 250 microseconds are
  // written as ".000250", since leading zeros carry the value.
  if (fraction != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", fraction);
    out += buf;
  }
  return out + "+00:00";
}

// Tries the sources in order and takes the first that gives a time: the state file, the head of
// the manifest, the run id, then the directory's modification time. A run whose records are
// damaged thus still gets an age and stays within reach of retention.
std::optional<long long> run_created_at(const fs::path& run_dir) {
  if (auto at = stored_created_at(run_state_file(run_dir))) return at;
  if (auto at = manifest_head_created_at(run_manifest_file(run_dir))) return at;
  if (auto at = run_id_created_at(run_dir.filename().string())) return at;
  return directory_mtime(run_dir);
}

Json build_privacy_metadata_payload() {
  const std::optional<long long> days = configured_retention_days();
  Json categories = Json::array();
  for (const char* category : PRIVACY_DATA_CATEGORIES) categories.push_back(category);
  Json processors = Json::array();
  for (const char* processor : REMOTE_PROCESSORS) processors.push_back(processor);
  Json local_paths = Json::array({inputs_dir().string(), outputs_dir().string(), runs_dir().string()});

  Json payload = Json::object();
  payload["ok"] = true;
  payload["app_id"] = "tq-roriz";
  payload["data_categories"] = std::move(categories);
  payload["storage"] = Json{{"local_paths", std::move(local_paths)}, {"remote_processors", std::move(processors)}};
  // Mode and days go together: "manual_delete" always comes with a null number of days.
  payload["retention"] = Json{{"mode", days ? "days_based" : "manual_delete"},
                              {"retention_days", optional_number(days)},
                              {"delete_ui_supported", true},
                              {"retention_job_supported", true}};
  payload["dsar"] = Json{{"export_supported", true}, {"erase_supported", true}};
  payload["audit"] = Json{
      {"run_events_logged", true}, {"state_logged", true}, {"privacy_audit_log", privacy_audit_log_file().string()}};
  return payload;
}

Json retention_status_payload() {
  const std::optional<long long> days = configured_retention_days();
  const std::vector<fs::path> dirs = list_run_directories();
  std::optional<long long> oldest;
  std::optional<long long> newest;
  for (const fs::path& dir : dirs) {
    std::optional<long long> at = run_created_at(dir);
    // A run without any usable time is left out of oldest and newest but still counts in
    // run_count. Without dated runs both stay null.
    if (!at) continue;
    if (!oldest || *at < *oldest) oldest = at;
    if (!newest || *at > *newest) newest = at;
  }
  Json payload = Json::object();
  payload["ok"] = true;
  payload["mode"] = days ? "days_based" : "manual_delete";
  payload["retention_days"] = optional_number(days);
  payload["run_count"] = dirs.size();
  payload["oldest_run_at"] = oldest ? Json(format_iso_timestamp(*oldest)) : Json(nullptr);
  payload["newest_run_at"] = newest ? Json(format_iso_timestamp(*newest)) : Json(nullptr);
  payload["delete_ui_supported"] = true;
  payload["retention_job_supported"] = true;
  return payload;
}

fs::path privacy_audit_log_file() { return audit_dir() / "privacy-audit.jsonl"; }

// Throws when the line cannot be written in full; callers must decide whether that changes their
// answer. A blank action is stored as "privacy_event", and data is kept only when it is a
// non-empty object.
void append_privacy_audit_event(std::string_view action, const Json& data) {
  Json event = Json::object();
  event["at"] = now_iso_utc();
  const std::string name = trim(action);
  event["action"] = name.empty() ? "privacy_event" : name;
  if (data.is_object() && !data.empty()) event["data"] = data;
  // The line break is part of the same string, so that a single write carries the whole record.
  const std::string line = dump_line(event) + "\n";

  const fs::path path = privacy_audit_log_file();
  try {
    create_private_directories(path.parent_path());
  } catch (const fs::filesystem_error&) {
    // The open below reports what is wrong.
  }
  // O_APPEND and one write: lines of concurrent requests never interleave.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot append " + path.string() + ": " + std::strerror(errno));
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (n < 0) throw std::runtime_error("append failed: " + path.string() + ": " + std::strerror(err));
  // A short write is reported and not continued: a second write could land behind another
  // request's line and split the record.
  if (static_cast<std::size_t>(n) != line.size()) throw std::runtime_error("append incomplete: " + path.string());
}

// Compares whole paths, so the argument must come without a query string; "/delete-run-data?x=1"
// does not match.
bool is_privacy_call_path(std::string_view path) {
  return path == "/integration/privacy/dsar/export" || path == "/integration/privacy/dsar/erase" ||
         path == "/integration/jobs/retention/run" || path == "/delete-run-data";
}

namespace {

// Header values as sent by whoever called: cut short, printable ASCII only (origins
// and host names are ASCII; anything else is not worth keeping byte for byte).
Json audited_header(std::string_view value) {
  if (value.empty()) return Json();
  std::string text(value.substr(0, 200));
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) c = '?';
  }
  return text;
}

// At most REFUSED_AUDIT_BURST records per window; the refusals beyond are counted
// and reported in the next record written, so a page that keeps posting cannot
// fill the disk through the audit log.
constexpr int REFUSED_AUDIT_BURST = 20;
constexpr auto REFUSED_AUDIT_WINDOW = std::chrono::seconds(10);

}  // namespace

void audit_refused_privacy_call(std::string_view path, std::string_view origin, std::string_view host,
                                std::string_view error) {
  // These four are shared by all calls and are touched only under the mutex. The log itself is
  // written after the lock is released, so a slow disk does not hold up other refusals at this
  // point.
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point window_start;
  static int written_in_window = 0;
  static long long suppressed = 0;
  long long suppressed_before = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The window opens with the first refusal and the next one opens only when a refusal arrives
    // after it has expired; no timer is involved.
    if (written_in_window == 0 || now - window_start >= REFUSED_AUDIT_WINDOW) {
      window_start = now;
      written_in_window = 0;
    }
    if (written_in_window >= REFUSED_AUDIT_BURST) {
      ++suppressed;
      return;
    }
    ++written_in_window;
    // Takes over the count and clears it, so each suppressed refusal is reported once. With 25
    // refusals in three seconds, 20 are written and 5 counted; the first refusal after the window
    // carries refusals_not_recorded_before = 5.
    suppressed_before = suppressed;
    suppressed = 0;
  }
  Json data = Json{{"path", std::string(path)},
                   {"origin", audited_header(origin)},
                   {"host", audited_header(host)},
                   {"error", std::string(error)}};
  if (suppressed_before > 0) data["refusals_not_recorded_before"] = suppressed_before;
  audit_or_report("privacy_call_refused", data);
}

// Collects a run's files into a ZIP inside the run's own directory. The bundle is built under a
// temporary name and gets its final one only when complete. An empty `error` means success, and
// `included_files` then lists the entries in bundle order; the lock is held until the function
// returns, so publishing is covered too.
DsarExportResult export_dsar_bundle(std::string_view run_id_in) {
  DsarExportResult result;
  if (!is_valid_run_id(run_id_in)) {
    result.error = errors::INVALID_RUN_ID.code;
    return result;
  }
  const std::string run_id = trim(run_id_in);
  const fs::path dir = run_dir_for(run_id);
  // The bundle is taken of the whole run or not at all: no erasure or export of
  // the run runs meanwhile.
  RunDataLock owner(run_id);
  std::error_code ec;
  // A run directory that is a link is not a run: no bundle is written into its target.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    result.error = errors::RUN_NOT_FOUND.code;
    return result;
  }
  const std::string stem = "dsar_export_" + run_id + "_" + now_stamp();
  const fs::path temporary = temporary_export_path(dir, stem);
  try {
    std::vector<std::string> entries;
    for (const char* name : DSAR_FIXED_ENTRIES) {
      // A run need not have every file, for example one that never finished; absent ones are left
      // out without an error.
      if (is_plain_file(dir / name)) entries.emplace_back(name);
    }
    std::vector<std::string> exports;
    fs::directory_iterator it(dir, ec);
    if (ec) throw std::runtime_error("cannot list run directory: " + ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) throw std::runtime_error("cannot list run directory: " + ec.message());
      const std::string name = it->path().filename().string();
      // Exports still being written also lie in this directory under temporary names and must not
      // enter the bundle half finished.
      if (ends_with(name, ".docx") && !is_export_temporary(name) && is_plain_file(it->path())) {
        exports.push_back(name);
      }
    }
    std::sort(exports.begin(), exports.end());
    entries.insert(entries.end(), std::make_move_iterator(exports.begin()), std::make_move_iterator(exports.end()));

    // A run without any of these files still gets a valid, empty bundle and counts as a success.
    if (entries.empty()) {
      write_empty_zip(temporary);
      result.export_path = publish_export_file(temporary, stem, ".zip").string();
      return result;
    }

    int open_error = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (!archive) {
      zip_error_t error;
      zip_error_init_with_code(&error, open_error);
      result.error = std::string("cannot create bundle: ") + zip_error_strerror(&error);
      zip_error_fini(&error);
      return result;
    }
    // libzip reads the buffers when the archive is closed; a deque keeps them in place.
    std::deque<std::string> contents;
    for (const std::string& name : entries) {
      // The entry is added first and then filled in place, because libzip is given its address.
      // All files of the bundle stay in memory together until the archive is closed.
      contents.emplace_back();
      if (!read_whole_file(dir / name, contents.back())) {
        result.error = "cannot read " + name;
        break;
      }
      // The last argument 0 tells libzip not to free the buffer, which belongs to `contents`.
      zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
      if (!source) {
        result.error = std::string("cannot add ") + name + ": " + zip_strerror(archive);
        break;
      }
      const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) {
        // Only a successful zip_file_add passes the source to the archive; after a failure it
        // still belongs to this function.
        zip_source_free(source);
        result.error = std::string("cannot add ") + name + ": " + zip_strerror(archive);
        break;
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
      result.included_files.push_back(name);
    }
    if (!result.error.empty()) {
      // Until zip_close libzip has written nothing to the target, so dropping the archive is
      // enough and this return needs no file removal.
      zip_discard(archive);
      return result;
    }
    if (zip_close(archive) != 0) {
      result.error = std::string("cannot write bundle: ") + zip_strerror(archive);
      // A failed zip_close leaves the archive open, so it must still be released, and only after
      // its error text has been copied.
      zip_discard(archive);
      return result;
    }
    result.export_path = publish_export_file(temporary, stem, ".zip").string();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  // Whatever failed, no part of a bundle stays behind.
  if (!result.error.empty()) fs::remove(temporary, ec);
  return result;
}

// Removes a run and reports two failures separately: `error` for the removal itself and
// `audit_error` for a record that could not be written. An empty `audit_action` means no record is
// asked for.
RunErasure erase_run(std::string_view run_id, std::string_view audit_action) {
  RunErasure erasure;
  const fs::path dir = run_dir_for(run_id);
  if (dir.empty()) {
    erasure.error = errors::INVALID_RUN_ID.code;
    return erasure;
  }
  const std::string id = trim(run_id);
  std::function<void()> record;
  if (!audit_action.empty()) {
    record = [&] { append_privacy_audit_event(audit_action, Json{{"run_id", id}, {"erased", true}}); };
  }
  RunRemoval removal = remove_run_directory(dir, record);
  erasure.erased = removal.removed;
  erasure.error = std::move(removal.error);
  erasure.audit_error = std::move(removal.record_error);
  return erasure;
}

// Erases without an audit line of its own, so there is no audit failure to pass on.
std::pair<bool, std::string> erase_run_data(std::string_view run_id) {
  RunErasure erasure = erase_run(run_id, "");
  return {erasure.erased, erasure.error};
}

// An error body that also says what was done: with "erased" set to true the caller can tell that
// the data is gone although the request failed.
Json audit_failure_answer(const std::string& run_id, const char* done_key) {
  Json answer = error_body(errors::AUDIT_WRITE_FAILED);
  answer["run_id"] = run_id;
  answer[done_key] = true;
  return answer;
}

void complete_interrupted_removals() {
  // The callback throws when its line cannot be written, so finish_interrupted_removals has to
  // reckon with that.
  finish_interrupted_removals([](const std::string& name) {
    append_privacy_audit_event("removal_completed", Json{{"run_id", name}});
  });
}

// Removes, or with `dry_run` only lists, the runs older than the period. A positive request
// overrides the configured days; zero or a negative number falls back to them.
Json execute_retention_run(std::optional<long long> requested_days, bool dry_run) {
  const std::optional<long long> days =
      (requested_days && *requested_days > 0) ? requested_days : configured_retention_days();
  // Without any period no run is examined. This shorter answer has no "candidate_runs" or "errors"
  // member.
  if (!days) {
    return Json{{"ok", true},           {"mode", "manual_delete"}, {"retention_days", nullptr},    {"dry_run", dry_run},
                {"candidate_count", 0}, {"deleted_count", 0},      {"deleted_runs", Json::array()}};
  }
  // Keeps the product below in range: 100000000 days are 8.64e18 microseconds, under the limit of
  // about 9.22e18. The answer still reports the days as requested.
  const long long period = std::min(*days, MAX_RETENTION_DAYS);
  const long long cutoff = now_utc_micros() - period * MICROS_PER_DAY;

  std::vector<fs::path> candidates;
  for (const fs::path& dir : list_run_directories()) {
    std::optional<long long> at = run_created_at(dir);
    // Strictly older only: with 30 days, a run created exactly 30 days ago stays. A run whose time
    // cannot be determined is never selected.
    if (at && *at < cutoff) candidates.push_back(dir);
  }
  Json candidate_runs = Json::array();
  Json deleted_runs = Json::array();
  Json removal_errors = Json::array();
  for (const fs::path& dir : candidates) {
    const std::string name = dir.filename().string();
    candidate_runs.push_back(name);
    if (dry_run) continue;
    // The directory came from the listing, so it lies inside the runs directory.
    // Each removal is recorded as it is made: a job cut short still leaves a
    // record of every run it removed.
    RunRemoval removal = remove_run_directory(dir, [&] {
      append_privacy_audit_event("retention_delete", Json{{"run_id", name}, {"retention_days", *days}});
    });
    // One failure does not stop the others. A run that was removed but whose record failed appears
    // both in deleted_runs and in errors.
    if (removal.removed) deleted_runs.push_back(name);
    if (!removal.error.empty()) removal_errors.push_back(Json{{"run_id", name}, {"error", removal.error}});
    if (!removal.record_error.empty()) {
      removal_errors.push_back(Json{
          {"run_id", name}, {"error", std::string(errors::AUDIT_WRITE_FAILED.code) + ": " + removal.record_error}});
    }
  }
  Json result = Json::object();
  result["ok"] = removal_errors.empty();
  result["mode"] = "days_based";
  result["retention_days"] = *days;
  result["dry_run"] = dry_run;
  // The counts must be taken before the arrays are moved into the result below, which leaves them
  // emptied.
  result["candidate_count"] = candidate_runs.size();
  result["deleted_count"] = deleted_runs.size();
  result["candidate_runs"] = std::move(candidate_runs);
  result["deleted_runs"] = std::move(deleted_runs);
  result["errors"] = std::move(removal_errors);
  return result;
}

int handle_privacy_dsar_export(const std::string& request_body, Json& answer) {
  const Json request = request_object(request_body);
  const std::string run_id = trim(text_of(json_field(request, "run_id")));
  if (!is_valid_run_id(run_id)) return refuse(errors::INVALID_RUN_ID, answer);
  DsarExportResult bundle = export_dsar_bundle(run_id);
  if (bundle.error == errors::RUN_NOT_FOUND.code) return refuse(errors::RUN_NOT_FOUND, answer);
  if (!bundle.error.empty()) {
    // Other failures carry their own text, such as the name of an unreadable file, and are
    // answered as server errors.
    answer = error_body(bundle.error);
    return 500;
  }
  Json included = Json::array();
  for (const std::string& name : bundle.included_files) included.push_back(name);
  answer = Json{{"ok", true}, {"run_id", run_id}, {"export_path", bundle.export_path}, {"included_files", included}};
  audit_or_report("dsar_export",
                  Json{{"run_id", run_id}, {"included_files", included}, {"export_path", bundle.export_path}});
  return 200;
}

int handle_privacy_dsar_erase(const std::string& request_body, Json& answer) {
  const Json request = request_object(request_body);
  const std::string run_id = trim(text_of(json_field(request, "run_id")));
  if (!is_valid_run_id(run_id)) return refuse(errors::INVALID_RUN_ID, answer);
  // The audit line is written before the answer; without it the answer says so.
  const RunErasure erasure = erase_run(run_id, "dsar_erase");
  // A failed removal takes precedence over a failed record, since the answer for the latter states
  // that the run was erased.
  if (!erasure.error.empty()) {
    answer = error_body(erasure.error);
    return 500;
  }
  if (!erasure.audit_error.empty()) {
    std::fprintf(stderr, "privacy audit dsar_erase not written: %s\n", erasure.audit_error.c_str());
    answer = audit_failure_answer(run_id, "erased");
    return 500;
  }
  // `erased` is passed on as it is, so a request that removed nothing and met no error is still
  // answered with 200.
  answer = Json{{"ok", true}, {"run_id", run_id}, {"erased", erasure.erased}};
  return 200;
}

int handle_privacy_retention_run(const std::string& request_body, Json& answer) {
  const Json request = request_object(request_body);
  // Without this member nothing is deleted. Real removal takes a value that truthy() reads as
  // false, such as false or 0; the text "false" is not empty and therefore still means a dry run.
  const bool dry_run = request.contains("dry_run") ? truthy(request["dry_run"]) : true;
  const std::optional<long long> days = whole_number_of(json_field(request, "retention_days"));
  Json result = execute_retention_run(days, dry_run);
  try {
    append_privacy_audit_event("retention_run", Json{{"retention_days", result["retention_days"]},
                                                     {"dry_run", result["dry_run"]},
                                                     {"candidate_count", result["candidate_count"]},
                                                     {"deleted_count", result["deleted_count"]}});
  } catch (const std::exception& e) {
    // The removals are made and each has its own line; the missing summary is reported.
    std::fprintf(stderr, "privacy audit retention_run not written: %s\n", e.what());
    // Overrides the result of the run, so a missing summary line alone is enough for a 500.
    result["ok"] = false;
    result["audit_error"] = errors::AUDIT_WRITE_FAILED.code;
    result["message"] = errors::AUDIT_WRITE_FAILED.message;
  }
  const bool ok = result["ok"] == Json(true);
  answer = std::move(result);
  // A 500 does not mean that nothing happened: the answer still lists the runs that were deleted.
  return ok ? 200 : 500;
}

}  // namespace tq
