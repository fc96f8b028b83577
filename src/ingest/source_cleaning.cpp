#include "ingest/source_cleaning.hpp"

#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <unordered_map>

namespace tq {

namespace {

// Line breaks in the sense of str.splitlines: LF, CR (CR LF counts once, which
// only matters for empty lines, and those are dropped), VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029.
bool is_line_break_cp(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
         cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

struct PageLine {
  std::string text;  // whitespace-normalised, never empty
  std::size_t page;  // form-feed separated page number, from 0
};

// Every non-empty line of the text with its page, in order. One pass splits the
// lines and normalises their whitespace (the whitespace of normalize_whitespace:
// is_space_cp), so long texts are not scanned twice.
std::vector<PageLine> page_lines(std::string_view text) {
  std::vector<PageLine> lines;
  std::size_t page = 0;
  std::string current;
  bool pending_space = false;
  auto finish = [&]() {
    if (!current.empty()) {
      lines.push_back({std::move(current), page});
      current = std::string();
    }
    pending_space = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = static_cast<unsigned char>(text[pos]);
    char32_t cp;
    if (c > 0x20 && c < 0x80) {
      // The common case: a run of visible ASCII characters, copied at once.
      std::size_t end = pos + 1;
      while (end < text.size()) {
        const auto d = static_cast<unsigned char>(text[end]);
        if (d <= 0x20 || d >= 0x80) break;
        ++end;
      }
      if (pending_space) {
        current += ' ';
        pending_space = false;
      }
      current.append(text.data() + pos, end - pos);
      pos = end;
      continue;
    }
    if (c < 0x80) {
      cp = c;
      ++pos;
    } else {
      cp = next_code_point(text, pos);
    }
    if (is_line_break_cp(cp)) {
      finish();
      if (cp == 0x0C) ++page;
    } else if (is_space_cp(cp)) {
      pending_space = !current.empty();
    } else {
      if (pending_space) {
        current += ' ';
        pending_space = false;
      }
      current.append(text.data() + start, pos - start);
    }
  }
  finish();
  return lines;
}

bool is_repeated_furniture(std::string_view line) {
  const std::string lowered = to_lower(line);
  if (contains(lowered, "tarjouspyynt") && contains(line, "|")) return true;
  if (lowered == "finland" || lowered == RECURRING_CLIENT_WEB_DOMAIN) return true;
  return contains(lowered, "kelloportinkatu") || contains(lowered, "33100 tampere");
}

std::unordered_set<std::string> repeated_lines_of(const std::vector<PageLine>& lines) {
  std::unordered_set<std::string> repeated;
  // Pages come in ascending order, so remembering the last page a line was seen
  // on counts it once per page without a set per page.
  struct Seen {
    std::size_t last_page;
    std::size_t pages;
  };
  std::unordered_map<std::string_view, Seen> seen;
  std::size_t pages_with_text = 0;
  std::size_t last_page = static_cast<std::size_t>(-1);
  for (const PageLine& line : lines) {
    if (line.page != last_page) {
      ++pages_with_text;
      last_page = line.page;
    }
    auto [it, inserted] = seen.try_emplace(line.text, Seen{line.page, 1});
    if (!inserted && it->second.last_page != line.page) {
      it->second.last_page = line.page;
      ++it->second.pages;
    }
  }
  if (pages_with_text < 2) return repeated;
  for (const auto& [text, count] : seen) {
    if (count.pages >= 2 && is_repeated_furniture(text)) repeated.emplace(text);
  }
  return repeated;
}

// The noise rules on a line that is already whitespace-normalised.
bool is_normalized_noise_line(std::string_view line) {
  static const Regex page_number(R"(^\d+\s*\(\d+\)$)");
  static const Regex bare_date(R"(^\d{1,2}\.\d{1,2}\.\d{4}$)");
  static const Regex reference_code(R"(^[A-Z]{2,6}-\d{2,6}-\d{4}$)");
  static const Regex digits_and_separators(R"([\d./\- ]+)");
  if (line.empty()) return true;
  // Every rule below needs at most 18 characters (72 bytes); longer lines are
  // not counted through.
  const std::size_t length = line.size() <= 72 ? code_point_count(line) : line.size();
  // Lower-casing never shortens a text, so only lines of at most 13 characters
  // can equal the 13-letter header afterwards.
  if (length <= 13) {
    const std::string lowered = to_lower(line);
    if (lowered == "tarjouspyynto" || lowered == "tarjouspyyntö") return true;
  }
  // Every remaining pattern starts with a digit, a capital A-Z or (only the last
  // one) a point, slash or hyphen: ordinary text lines need no pattern at all.
  // A reference code has 10 to 18 characters.
  const auto first = static_cast<unsigned char>(line.front());
  if (first >= 'A' && first <= 'Z') return length >= 10 && length <= 18 && reference_code.full_match(line);
  std::size_t pos = 0;
  const char32_t first_cp = next_code_point(line, pos);
  if (!is_digit_cp(first_cp) && first_cp != '.' && first_cp != '/' && first_cp != '-') return false;
  if (page_number.full_match(line) || bare_date.full_match(line)) return true;
  return length <= 16 && digits_and_separators.full_match(line);
}

}  // namespace

bool is_noise_line(std::string_view line) { return is_normalized_noise_line(normalize_whitespace(line)); }

std::unordered_set<std::string> repeated_page_noise_lines(std::string_view full_text) {
  return repeated_lines_of(page_lines(full_text));
}

std::vector<std::string> cleaned_signal_lines(std::string_view full_text) {
  std::vector<PageLine> lines = page_lines(full_text);
  const std::unordered_set<std::string> repeated = repeated_lines_of(lines);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (PageLine& line : lines) {
    if (repeated.count(line.text) || is_normalized_noise_line(line.text)) continue;
    out.push_back(std::move(line.text));
  }
  return out;
}

bool is_upper_heading_text(std::string_view text) {
  const std::string normalized = normalize_whitespace(text);
  std::size_t letters = 0;
  std::size_t upper = 0;
  std::size_t pos = 0;
  while (pos < normalized.size()) {
    const char32_t cp = next_code_point(normalized, pos);
    const bool is_upper = (cp >= 'A' && cp <= 'Z') || cp == 0xC5 || cp == 0xC4 || cp == 0xD6;
    const bool is_lower = (cp >= 'a' && cp <= 'z') || cp == 0xE5 || cp == 0xE4 || cp == 0xF6;
    if (!is_upper && !is_lower) continue;
    ++letters;
    if (is_upper) ++upper;
  }
  if (letters < 6) return false;
  return upper >= static_cast<std::size_t>(static_cast<double>(letters) * 0.85);
}

}  // namespace tq
