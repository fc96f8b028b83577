/*
 * Wraps PCRE2 so the rest of the program matches UTF-8 text through Regex and reads results from
 * RegexMatch. The constructor compiles the pattern, while the form used by full_match is compiled
 * on its first call. Searches go through match_with, which copies the group offsets out of PCRE2's
 * match data into the RegexMatch. find_all and replace_all share one way of stepping past a match,
 * and split is built on find_all. Results hold views into the subject, so the subject's text must
 * outlive them.
 */
#include "text/regex.hpp"

#include "text/unicode.hpp"

#include <pcre2.h>

#include <mutex>
#include <stdexcept>

namespace tq {

struct Regex::Code {
  pcre2_code* code = nullptr;
  // The same pattern anchored at both ends, compiled on first use by full_match:
  // anchoring options given at match time would bypass the JIT.
  pcre2_code* full = nullptr;
  // A once_flag can be neither copied nor moved; Regex stays movable because it holds this struct
  // through a pointer.
  std::once_flag full_once;
  std::string pattern;
  std::uint32_t options = 0;
  ~Code() {
    if (code) pcre2_code_free(code);
    if (full) pcre2_code_free(full);
  }
};

namespace {

pcre2_code* compile_pattern(std::string_view pattern, std::uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    throw std::invalid_argument("regex does not compile at " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(buffer) + " in " + std::string(pattern));
  }
  // The result is not checked because JIT is only a speed-up: pcre2_match runs its interpreter
  // when a pattern has no JIT code.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// Match data reused per thread; patterns with more groups get their own.
constexpr std::uint32_t CACHED_PAIRS = 32;

// The thread's Holder owns the returned block and frees it at thread exit, so callers must not
// free it. The next match on the same thread overwrites its contents.
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(CACHED_PAIRS, nullptr);
    ~Holder() {
      if (data) pcre2_match_data_free(data);
    }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

bool RegexMatch::matched(std::size_t group) const {
  return group < groups.size() && groups[group].first != std::string_view::npos;
}

std::string RegexMatch::str(std::size_t group) const { return std::string(view(group)); }

// An unset or nonexistent group gives an empty view, just as a group that matched empty text does;
// matched() tells the two apart.
std::string_view RegexMatch::view(std::size_t group) const {
  if (!matched(group)) return {};
  return subject.substr(groups[group].first, groups[group].second - groups[group].first);
}

Regex::Regex(std::string_view pattern, std::uint32_t flags) : code_(std::make_unique<Code>()) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & ICASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  code_->code = compile_pattern(pattern, options);
  code_->pattern = std::string(pattern);
  code_->options = options;
  std::uint32_t count = 0;
  // The count excludes group 0, which is why match_with sizes its results as group_count_ + 1.
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  group_count_ = count;
}

// These members are defaulted here, where Code is a complete type, because unique_ptr needs that
// to delete it. A moved-from Regex has a null code_ and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::match_at(std::string_view subject, std::size_t start, RegexMatch& out, std::uint32_t options) const {
  return match_with(code_->code, subject, start, out, options);
}

bool Regex::match_with(const void* compiled, std::string_view subject, std::size_t start, RegexMatch& out,
                       std::uint32_t options) const {
  auto* code = static_cast<const pcre2_code*>(compiled);
  // Group 0 takes a pair too: a pattern with 31 groups needs 32 pairs and still fits the thread's
  // block, one with 32 groups gets its own.
  const bool own_data = group_count_ + 1 > CACHED_PAIRS;
  pcre2_match_data* data = own_data ? pcre2_match_data_create_from_pattern(code, nullptr) : thread_match_data();
  if (!data) return false;
  auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(code, s, subject.size(), start, options, data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The JIT's stack ran out, which says nothing about whether the text matches, so the
    // interpreter decides.
    rc = pcre2_match(code, s, subject.size(), start, options | PCRE2_NO_JIT, data, nullptr);
  }
  // Errors such as invalid UTF-8 or an exceeded match limit are negative like "no match" and are
  // reported the same way, with `out` left untouched.
  if (rc < 0) {
    if (own_data) pcre2_match_data_free(data);
    return false;
  }
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  out.subject = subject;
  out.groups.assign(group_count_ + 1, {std::string_view::npos, std::string_view::npos});
  // On success rc is one more than the highest group that was set. With three groups of which only
  // the first matched, rc is 2, and groups 2 and 3 keep the npos they were assigned above.
  for (std::size_t i = 0; i <= group_count_ && i < static_cast<std::size_t>(rc); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    out.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
  }
  if (own_data) pcre2_match_data_free(data);
  return true;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  // A start equal to the size is allowed, since an empty match can stand at the end of the text.
  if (start > subject.size()) return std::nullopt;
  RegexMatch m;
  if (!match_at(subject, start, m, 0)) return std::nullopt;
  return m;
}

bool Regex::full_match(std::string_view subject) const {
  // Anchored at both ends, like Python's fullmatch: the match must span the whole subject.
  std::call_once(code_->full_once, [this] {
    // The group keeps alternatives together under the end anchor: "a|ab" becomes "(?:a|ab)\z", so
    // on "ab" the first branch fails at \z and the second one matches. Being non-capturing, it
    // leaves the group numbers and group_count_ valid for both compiled forms.
    code_->full = compile_pattern("(?:" + code_->pattern + ")\\z", code_->options | PCRE2_ANCHORED);
  });
  RegexMatch m;
  if (!match_with(code_->full, subject, 0, m, 0)) return false;
  return m.begin() == 0 && m.end() == subject.size();
}

namespace {

// Next search start after a match; an empty match advances one code point.
std::size_t advance_after(std::string_view subject, const RegexMatch& m) {
  if (m.end() > m.begin()) return m.end();
  std::size_t pos = m.end();
  // One past the size ends the callers' `start <= subject.size()` loops; returning the size itself
  // would find the same empty match forever.
  if (pos >= subject.size()) return subject.size() + 1;
  ++pos;
  while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  // The subject is checked for valid UTF-8 once; rechecking it on every call
  // of the loop would make scanning a long text quadratic.
  if (!is_valid_utf8(subject)) return out;
  std::size_t start = 0;
  while (start <= subject.size()) {
    RegexMatch m;
    // The whole subject is passed with an offset rather than a cut-off tail, so lookbehinds and \b
    // still see the text before `start`. Skipping the UTF check also requires `start` to be on a
    // code point boundary, which advance_after keeps.
    if (!match_at(subject, start, m, PCRE2_NO_UTF_CHECK)) break;
    start = advance_after(subject, m);
    out.push_back(std::move(m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& fn) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  std::size_t start = 0;
  if (!is_valid_utf8(subject)) {
    // Nothing matches in text that is not UTF-8; it comes back unchanged.
    out.assign(subject);
    return out;
  }
  while (start <= subject.size()) {
    RegexMatch m;
    if (!match_at(subject, start, m, PCRE2_NO_UTF_CHECK)) break;
    out.append(subject.substr(copied, m.begin() - copied));
    // The callback may run other patterns on this thread, because m holds its own offsets and not
    // the shared match data.
    out += fn(m);
    copied = m.end();
    if (m.end() == m.begin()) {
      // Keep the character an empty match stands before, then move past it.
      std::size_t next = advance_after(subject, m);
      // Replacing "x*" by "-" in "ab" gives "-a-b-": the empty matches at 0 and 1 each copy one
      // character after the dash, and the one at 2 makes next 3, which copies nothing and ends the
      // loop.
      if (next <= subject.size()) {
        out.append(subject.substr(copied, next - copied));
        copied = next;
      }
      start = next;
    } else {
      start = m.end();
    }
  }
  if (copied < subject.size()) out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [replacement](const RegexMatch& m) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      // Only one digit is read, so "$12" is group 1 followed by "2". "$$" gives one dollar sign,
      // and a "$" before anything else is copied as it stands.
      if (c == '$' && i + 1 < replacement.size()) {
        char d = replacement[i + 1];
        if (d >= '0' && d <= '9') {
          out += m.view(static_cast<std::size_t>(d - '0'));
          ++i;
          continue;
        }
        if (d == '$') {
          out += '$';
          ++i;
          continue;
        }
      }
      out += c;
    }
    return out;
  });
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  for (const RegexMatch& m : find_all(subject)) {
    out.emplace_back(subject.substr(piece_start, m.begin() - piece_start));
    piece_start = m.end();
  }
  // The tail is added even when empty, so n matches give n + 1 pieces: "a,b," split at "," is "a",
  // "b" and "". A subject without matches comes back as a single piece.
  out.emplace_back(subject.substr(piece_start));
  return out;
}

}  // namespace tq
