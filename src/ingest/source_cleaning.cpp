#include "ingest/source_cleaning.hpp"

#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <unordered_map>

namespace tq {

namespace {

// Line breaks in the sense of str.splitlines: LF, CR (CR LF counts once, which
// only matters for empty lines, and those are dropped), VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029.
bool is_line_break_cp(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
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

// ---- Layout as it arrives --------------------------------------------------
// Web transcripts and pasted text hold a whole PDF page on one line, with the page
// counter, the running header and every heading inside it. Such a line is cut back
// into the lines the page had before the rules read it.

// A line this long holds a page (or several paragraphs), never one paragraph of a
// document whose lines arrived as lines.
constexpr std::size_t PAGE_LINE_MIN_CHARS = 400;
// Words of a heading written in ordinary case inside running text.
constexpr std::size_t INLINE_HEADING_MAX_WORDS = 6;
// A running header is short; longer text before a counter is the page's content.
constexpr std::size_t RUNNING_HEADER_MAX_WORDS = 6;

// Words that open the table of contents; its entries are no text of the request.
const std::string_view CONTENTS_WORDS[] = {"sisällys", "sisällysluettelo", "sisältö:", "innehåll", "contents"};

// Head words of headings that requests write in ordinary case at the start of a
// paragraph ("Hankinnan kohde ja laajuus Hankinnan kohteena on ...").
const std::string_view INLINE_HEADING_CUES[] = {
    "hankinnan kohde",
    "hankinnan tausta",
    "hankinnan tarkoitus",
    "tausta",
    "aikataulu",
    "vertailuperuste",
    "tarjouksen sisältö",
    "tarjouksen tekeminen",
    "tarjousten jättäminen",
    "hinnat",
    "hinnoittelu",
    "liitteet",
    "vaatimukset",
    "sopimuskausi",
    "palvelun kuvaus",
    "hankintamenettely",
};

struct Word {
  std::string_view text;
  std::size_t letters = 0;
  std::size_t upper = 0;
  bool first_upper = false;
  bool first_lower = false;
  bool first_digit = false;
};

Word word_shape(std::string_view text) {
  Word word{text};
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    if (first && is_alnum_cp(cp)) {
      word.first_upper = is_upper_cp(cp);
      word.first_lower = is_alpha_cp(cp) && !is_upper_cp(cp);
      word.first_digit = is_digit_cp(cp);
      first = false;
    }
    if (is_alpha_cp(cp)) {
      ++word.letters;
      if (is_upper_cp(cp)) ++word.upper;
    }
  }
  return word;
}

// "KOHDE", "(TERVEYSHYÖTYHAMMASLÄÄKÄRI)", "JA": letters, all capitals.
bool is_upper_word(const Word& w) { return w.letters >= 2 && w.upper == w.letters; }
// "Hankinnan": a capital and then small letters.
bool is_capitalised_word(const Word& w) { return w.first_upper && w.upper < w.letters; }
bool is_lower_word(const Word& w) { return w.first_lower; }

// "1", "1.", "2.1", "2.1.": a section number.
bool is_section_number(std::string_view text) {
  static const Regex re(R"(^\d{1,2}(?:\.\d{1,2})*\.?$)");
  return re.full_match(text);
}

bool ends_sentence(std::string_view text) {
  return ends_with(text, ".") || ends_with(text, ":") || ends_with(text, "!") || ends_with(text, "?");
}

std::string join_words(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i].text;
  }
  return out;
}

// Where the run of capital words that starts at `i` ends, or `i` when there is none
// long enough to be a heading. A section number inside the run opens the next one.
std::size_t upper_run_end(const std::vector<Word>& words, std::size_t i) {
  std::size_t j = i;
  std::size_t upper_words = 0;
  std::size_t letters = 0;
  while (j < words.size()) {
    const Word& w = words[j];
    if (is_upper_word(w)) {
      ++upper_words;
      letters += w.letters;
    } else if (w.letters == 0 && (w.first_digit ? j == i || !is_section_number(w.text) : true)) {
      // numbers leading the heading, and punctuation
    } else {
      break;
    }
    ++j;
  }
  // Trailing numbers belong to what follows ("... KOHDE 1. Tausta").
  while (j > i && words[j - 1].letters == 0) --j;
  const bool heading = upper_words >= 2 ? letters >= 6 : (upper_words == 1 && letters >= 8);
  return heading ? j : i;
}

// A numbered heading in ordinary case: "1.2 Käytönopastus ja huoltokoulutus", then a
// capital that opens the paragraph. Returns its end, or `i` when there is none.
std::size_t numbered_heading_end(const std::vector<Word>& words, std::size_t i) {
  if (!is_section_number(words[i].text) || i + 2 >= words.size()) return i;
  if (!is_capitalised_word(words[i + 1]) && !is_upper_word(words[i + 1])) return i;
  std::size_t j = i + 2;
  while (j < words.size() && j - i <= INLINE_HEADING_MAX_WORDS && is_lower_word(words[j]) &&
         !ends_sentence(words[j - 1].text)) {
    ++j;
  }
  if (j >= words.size() || j - i > INLINE_HEADING_MAX_WORDS) return i;
  if (ends_sentence(words[j - 1].text) && !ends_with(words[j - 1].text, ":")) return i;
  return is_capitalised_word(words[j]) || is_upper_word(words[j]) ? j : i;
}

// An unnumbered heading in ordinary case that opens a paragraph: a capitalised word,
// small words, then the paragraph's capital; only with a heading's head words.
std::size_t inline_heading_end(const std::vector<Word>& words, std::size_t i) {
  if (!is_capitalised_word(words[i])) return i;
  std::size_t j = i + 1;
  while (j < words.size() && j - i < INLINE_HEADING_MAX_WORDS && is_lower_word(words[j]) &&
         !ends_sentence(words[j - 1].text)) {
    ++j;
  }
  if (j >= words.size() || !is_capitalised_word(words[j]) || ends_sentence(words[j - 1].text)) return i;
  for (std::size_t k = i; k < j; ++k) {
    std::size_t pos = 0;
    while (pos < words[k].text.size()) {
      const char32_t cp = next_code_point(words[k].text, pos);
      if (!is_alpha_cp(cp) && cp != '-') return i;
    }
  }
  const std::string phrase = to_lower(join_words(words, i, j));
  for (std::string_view cue : INLINE_HEADING_CUES) {
    if (starts_with(phrase, cue)) return j;
  }
  return i;
}

// The entries of a table of contents from `i` on: through the last entry that ends
// with dot leaders and a page number ("Hankinnan kohde... 2"). `i` when none does.
std::size_t contents_end(const std::vector<Word>& words, std::size_t i) {
  static const Regex leader(R"(\.{2,}$)");
  static const Regex page(R"(^\d{1,3}(?:-\d{1,3})?$)");
  // A table of contents fills a page at most; the search stays linear in the line.
  constexpr std::size_t CONTENTS_MAX_WORDS = 600;
  std::size_t end = i;
  for (std::size_t j = i + 1; j + 1 < words.size() && j <= i + CONTENTS_MAX_WORDS; ++j) {
    if (leader.search(words[j].text) && page.full_match(words[j + 1].text)) end = j + 2;
  }
  return end;
}

// The line's words cut into the lines the page had.
std::vector<std::string> split_page_text(std::string_view text) {
  std::vector<Word> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(word_shape(text.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  auto cut = [&](std::size_t at) {
    if (at > piece_start) pieces.push_back(join_words(words, piece_start, at));
    piece_start = at;
  };
  std::size_t i = 0;
  while (i < words.size()) {
    const bool opens = i == piece_start || ends_sentence(words[i - 1].text) || is_upper_word(words[i - 1]);
    if (std::find(std::begin(CONTENTS_WORDS), std::end(CONTENTS_WORDS), to_lower(words[i].text)) !=
        std::end(CONTENTS_WORDS)) {
      const std::size_t end = contents_end(words, i);
      if (end > i) {
        cut(i);
        piece_start = end;  // the contents are dropped
        i = end;
        continue;
      }
    }
    if (is_upper_word(words[i]) || (words[i].first_digit && i + 1 < words.size() && is_upper_word(words[i + 1]))) {
      const std::size_t end = upper_run_end(words, i);
      if (end > i) {
        cut(i);
        cut(end);
        i = end;
        continue;
      }
    }
    if (opens) {
      std::size_t end = numbered_heading_end(words, i);
      if (end == i) end = inline_heading_end(words, i);
      if (end > i) {
        cut(i);
        cut(end);
        i = end;
        continue;
      }
    }
    ++i;
  }
  cut(words.size());
  return pieces;
}

// Page counters inside a line: "Sivu 2 / 17", "Sivu 1(10)", and after a capital word
// of the running header "1/13" or "(61)". Returns the spans to cut out.
std::vector<std::pair<std::size_t, std::size_t>> page_counters(std::string_view line) {
  static const Regex labelled(
      R"((?<![\w])(?:[Ss]ivu|SIVU|[Pp]age|[Ss]ida)\s*\d{1,3}\s*(?:/\s*\d{0,3}|\(\s*\d{1,3}\s*\))?)");
  static const Regex bare(
      R"((?<![\w/.,(])(?:\d{1,3}\s*/\s*\d{1,3}|\d{0,3}\s*\(\s*\d{1,3}\s*\))(?![\w/.,])\s*(?=[A-ZÅÄÖ]))");
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const RegexMatch& m : labelled.find_all(line)) spans.emplace_back(m.begin(), m.end());
  for (const RegexMatch& m : bare.find_all(line)) {
    // Only where the running header stands: at the start or after a capital word.
    std::string_view before = trim_view(line.substr(0, m.begin()));
    const std::size_t space = before.rfind(' ');
    const std::string_view previous = space == std::string_view::npos ? before : before.substr(space + 1);
    if (before.empty() || is_upper_word(word_shape(previous))) spans.emplace_back(m.begin(), m.end());
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// One arriving line as the lines it stands for. `headers` collects the running
// headers seen before page counters, so that those repeated on pages are dropped.
void split_arriving_line(const std::string& line, std::vector<std::string>& out,
                         std::unordered_map<std::string, std::size_t>& headers, std::vector<bool>& header_flags) {
  static const Regex leading_page_number(R"(^\d{1,3}\s+(?=\S))");
  const auto spans = page_counters(line);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const auto& [start, end] : spans) {
    if (start < from) continue;
    parts.push_back(std::string_view(line).substr(from, start - from));
    from = end;
  }
  parts.push_back(std::string_view(line).substr(from));
  const bool page_line = code_point_count(line) >= PAGE_LINE_MIN_CHARS;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    std::string part = normalize_whitespace(parts[p]);
    if (part.empty()) continue;
    const bool before_counter = p + 1 < parts.size();
    if (before_counter) {
      // The page number that the transcript puts before the running header.
      part = normalize_whitespace(leading_page_number.replace_all(part, ""));
      if (count_words(part) <= RUNNING_HEADER_MAX_WORDS) {
        ++headers[part];
        out.push_back(std::move(part));
        header_flags.push_back(true);
        continue;
      }
    }
    if (!page_line && spans.empty()) {
      out.push_back(std::move(part));
      header_flags.push_back(false);
      continue;
    }
    for (std::string& piece : split_page_text(part)) {
      out.push_back(std::move(piece));
      header_flags.push_back(false);
    }
  }
}

}  // namespace

bool is_noise_line(std::string_view line) { return is_normalized_noise_line(normalize_whitespace(line)); }

std::unordered_set<std::string> repeated_page_noise_lines(std::string_view full_text) {
  return repeated_lines_of(page_lines(full_text));
}

std::vector<std::string> cleaned_signal_lines(std::string_view full_text) {
  std::vector<PageLine> lines = page_lines(full_text);
  const std::unordered_set<std::string> repeated = repeated_lines_of(lines);
  std::vector<std::string> split;
  std::vector<bool> header_flags;
  std::unordered_map<std::string, std::size_t> headers;
  split.reserve(lines.size());
  for (PageLine& line : lines) {
    if (repeated.count(line.text)) continue;
    split_arriving_line(line.text, split, headers, header_flags);
  }
  std::vector<std::string> out;
  out.reserve(split.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    // A running header seen before the counters of two pages is furniture.
    if (header_flags[i] && headers[split[i]] >= 2) continue;
    if (is_normalized_noise_line(split[i])) continue;
    out.push_back(std::move(split[i]));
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
