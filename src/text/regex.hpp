// Compiled PCRE2 patterns with Unicode-aware classes (UTF + UCP).
// Compile each pattern once (a function-local static) and share it: matching
// is thread-safe, every call uses its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct RegexMatch {
  std::string_view subject;
  // Byte offsets of each group; group 0 is the whole match. An unset group has npos.
  std::vector<std::pair<std::size_t, std::size_t>> groups;

  std::size_t begin(std::size_t group = 0) const { return groups[group].first; }
  std::size_t end(std::size_t group = 0) const { return groups[group].second; }
  bool matched(std::size_t group) const;
  std::string str(std::size_t group = 0) const;
  std::string_view view(std::size_t group = 0) const;
};

class Regex {
 public:
  enum Flags : std::uint32_t {
    NONE = 0,
    ICASE = 1u << 0,      // caseless, Unicode-aware
    MULTILINE = 1u << 1,  // ^ and $ at line breaks
    DOTALL = 1u << 2,     // . matches line breaks
  };

  // Throws std::invalid_argument when the pattern does not compile: patterns
  // are constants of the code, so that is a programming error.
  explicit Regex(std::string_view pattern, std::uint32_t flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after byte offset `start`.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
  bool search(std::string_view subject) const { return find(subject).has_value(); }
  // The whole subject must match.
  bool full_match(std::string_view subject) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Replaces every match; `replacement` may use $0..$9 and ${name} (PCRE2 extended syntax).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  std::string replace_all(std::string_view subject, const std::function<std::string(const RegexMatch&)>& fn) const;
  // Like Python's re.split without groups: the pieces between matches.
  std::vector<std::string> split(std::string_view subject) const;

  std::size_t group_count() const { return group_count_; }

 private:
  struct Code;
  std::unique_ptr<Code> code_;
  std::size_t group_count_ = 0;
  bool match_at(std::string_view subject, std::size_t start, RegexMatch& out, std::uint32_t options) const;
  bool match_with(const void* compiled, std::string_view subject, std::size_t start, RegexMatch& out,
                  std::uint32_t options) const;
};

}  // namespace tq
