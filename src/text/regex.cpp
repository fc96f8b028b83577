#include "text/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace tq {

struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

bool RegexMatch::matched(std::size_t group) const {
  return group < groups.size() && groups[group].first != std::string_view::npos;
}

std::string RegexMatch::str(std::size_t group) const { return std::string(view(group)); }

std::string_view RegexMatch::view(std::size_t group) const {
  if (!matched(group)) return {};
  return subject.substr(groups[group].first, groups[group].second - groups[group].first);
}

Regex::Regex(std::string_view pattern, std::uint32_t flags) : code_(std::make_unique<Code>()) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & ICASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                              &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    throw std::invalid_argument("regex does not compile at " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(buffer) + " in " + std::string(pattern));
  }
  code_->jit = pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE) == 0;
  std::uint32_t count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  group_count_ = count;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::match_at(std::string_view subject, std::size_t start, RegexMatch& out, std::uint32_t options) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (!data) return false;
  auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(code_->code, s, subject.size(), start, options, data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code_->code, s, subject.size(), start, options | PCRE2_NO_JIT, data, nullptr);
  }
  if (rc < 0) {
    pcre2_match_data_free(data);
    return false;
  }
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  out.subject = subject;
  out.groups.assign(group_count_ + 1, {std::string_view::npos, std::string_view::npos});
  for (std::size_t i = 0; i <= group_count_ && i < static_cast<std::size_t>(rc); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    out.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
  }
  pcre2_match_data_free(data);
  return true;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  RegexMatch m;
  if (!match_at(subject, start, m, 0)) return std::nullopt;
  return m;
}

bool Regex::full_match(std::string_view subject) const {
  RegexMatch m;
  // Anchored at both ends, like Python's fullmatch: the match must span the whole subject.
  if (!match_at(subject, 0, m, PCRE2_ANCHORED | PCRE2_ENDANCHORED)) return false;
  return m.begin() == 0 && m.end() == subject.size();
}

namespace {

// Next search start after a match; an empty match advances one code point.
std::size_t advance_after(std::string_view subject, const RegexMatch& m) {
  if (m.end() > m.begin()) return m.end();
  std::size_t pos = m.end();
  if (pos >= subject.size()) return subject.size() + 1;
  ++pos;
  while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t start = 0;
  while (start <= subject.size()) {
    RegexMatch m;
    if (!match_at(subject, start, m, 0)) break;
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
  while (start <= subject.size()) {
    RegexMatch m;
    if (!match_at(subject, start, m, 0)) break;
    out.append(subject.substr(copied, m.begin() - copied));
    out += fn(m);
    copied = m.end();
    if (m.end() == m.begin()) {
      // Keep the character an empty match stands before, then move past it.
      std::size_t next = advance_after(subject, m);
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
  out.emplace_back(subject.substr(piece_start));
  return out;
}

}  // namespace tq
