#include "analysis/segmentation.hpp"

#include "ingest/source_cleaning.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tq {

namespace {

// A heading longer than this is running text, whatever it starts with.
constexpr std::size_t MAX_HEADING_CHARS = 140;
// Segmentation and the role read bounded prefixes of each asset.
constexpr std::size_t SEGMENT_TEXT_MAX_CHARS = 80000;
constexpr std::size_t ROLE_TEXT_MAX_CHARS = 3000;
// Item lengths of the block reader.
constexpr std::size_t ITEM_MAX_CHARS = 420;
// A line without a bullet can start an item only up to this length; longer lines become items only
// through a bullet marker or the sentence fallback.
constexpr std::size_t ITEM_LINE_MAX_CHARS = 220;

// Words that make an upper-case or loosely numbered line a heading.
const std::string_view STRUCTURAL_HEADING_WORDS[] = {
    "hankinnan", "toimeksiannon", "tarjouksen", "vertailuperuste",          "päätöksenteon", "tausta",
    "tarkoitus", "aikataulu",     "lisätiedot", "nimettävät asiantuntijat", "hinnat",
};

// A file is a notice or a scoring annex when it says so where a document names
// itself: in its file name or its title lines. A passing mention further on
// ("Hankintailmoitus on julkaistu Hilmakanavassa") names the platform, not the file.
const std::string_view NOTICE_TITLE_CUES[] = {"hilmailmoitus", "hankintailmoitus", " ilmoitus ", "contract notice",
                                              "upphandlingsannons"};
const std::string_view SCORING_TITLE_CUES[] = {"arviointi ja pisteytys", "pisteytys", "vertailuperusteet",
                                               "laadun vertailuperusteet"};
// The labels of a notice form; two of them make the text a notice whatever its title.
const std::string_view NOTICE_FORM_LABELS[] = {"ilmoituksen tyyppi", "ilmoituksen numero", "tämä ilmoitus on",
                                               "hankintayksikön yhteystiedot", "hankintalaji"};
constexpr std::size_t NOTICE_FORM_MIN_LABELS = 2;
// Title lines: the first few short lines of the text.
constexpr std::size_t ROLE_TITLE_LINES = 3;
constexpr std::size_t ROLE_TITLE_LINE_MAX_CHARS = 120;

const std::string_view CONTENT_CUES[] = {"hankinnan kuvaus",
                                         "liite 1",
                                         "toimeksianto",
                                         "toimeksiannon tulokset",
                                         "hankinnan kohde",
                                         "selvitettäviä kysymyksiä",
                                         "selvitettavia kysymyksia",
                                         "toteutus ja raportointi",
                                         "palvelukeskuksen arvioinnin toimeksianto"};

// A row matches when any one of its three tests does. Exact matching keeps short words from
// catching compounds: "tarjous" as a heading concerns the submission, while "tarjouspyyntö" is not
// caught by that row. The second background row stands last so that its broad words decide only
// when no more specific row has.
struct HeadingCategoryRule {
  std::string_view category;
  std::vector<std::string_view> contains;
  std::vector<std::string_view> equals;
  std::vector<std::string_view> ends_with;
};

// First matching row decides: "Tausta ja tavoitteet" is background, "Hankinnan
// tavoitteet" procurement object, "Tulokset ja aikataulu" deliverables.
const HeadingCategoryRule HEADING_CATEGORY_RULES[] = {
    {"general", {}, {""}, {}},
    {"background", {"tausta", "tarkoitus"}, {}, {}},
    {"procurement_object",
     {"hankinnan kohde", "toimeksiannon kohde", "hankinnan sisältö", "työvaiheet", "testaaminen"},
     {},
     {"tavoitteet"}},
    {"deliverables", {"tulokset", "tuotokset", "toteutus ja raportointi"}, {}, {}},
    {"schedule", {"aikataulu", "sopimuskausi"}, {}, {}},
    {"supplier_requirements", {"tarjoajalle asetettavat vaatimukset", "nimettävät asiantuntijat"}, {}, {}},
    {"scored_criteria",
     {"vertailuperuste", "päätöksenteon perusteet", "valintaperuste", "tarjouksen sisällöllinen laatu",
      "palveluntuottajan kokemus", "henkilöiden osaaminen", "henkiloiden osaaminen"},
     {},
     {}},
    {"offer_submission_requirements",
     {"tarjouksen sisältö", "toimittaminen", "ei-luottamuksellinen asiakirja"},
     {"tarjous"},
     {}},
    {"pricing_requirements", {"hinnat", "hinnoitteluperusteet", "kustannusarvio"}, {}, {}},
    {"attachments_and_references",
     {"lisätiedot", "liite", "lähteitä", "kyselyn kysymykset", "poimintoja vastauksista", "organisaatiotyypit",
      "tuloskooste"},
     {"lähteet"},
     {}},
    {"background", {"päätöksentekoon", "valmisteluun"}, {}, {}},
};

// Headings under which every short line is an item of its own.
const std::string_view LINE_ITEM_HEADING_CUES[] = {
    "päätuotokset",    "työvaiheet", "testaaminen", "ei-luottamuksellinen asiakirja",
    "vertailuperuste", "kokemus",    "osaaminen",
};

// Lines that look like items under list-like headings but introduce or explain the list.
const std::string_view ITEM_BOILERPLATE_OPENINGS[] = {
    "tämä asiakirja on julkinen",
    "käytetään tarjouksien vertailussa",
    "hankinnan kohteeseen sisältyy seuraavat työvaiheet",
    "hankinnan tuloksena syntyy seuraavat päätuotokset",
    "testauksen aikana",
    "valmis lopputulos tarkoittaa materiaaleja",
    "liikesalaisuuksiksi voidaan merkitä esimerkiksi",
};

// Words that make a loose line worth keeping as an item even without a list heading.
const std::string_view ITEM_WORDS[] = {
    "tulee",     "kuvaus",     "kokonaishinta", "aikataulu", "kokemus",      "selvitys",
    "arviointi", "toimenpide", "raportti",      "tarjoaja",  "asiantuntija",
};

// Lines that are only a bullet glyph; U+F0B7 is the Symbol-font bullet that
// document conversion leaves behind.
const std::string_view BULLET_GLYPH_LINES[] = {"*", "-", "O", "o", "•", "\xEF\x82\xB7"};

template <typename Range>
bool equals_any(std::string_view text, const Range& values) {
  for (std::string_view value : values) {
    if (text == value) return true;
  }
  return false;
}

template <typename Range>
bool ends_with_any(std::string_view text, const Range& values) {
  for (std::string_view value : values) {
    if (ends_with(text, value)) return true;
  }
  return false;
}

// Accepts "3." but neither "3" nor "3.1". Such a line is a heading by itself, and the merge tries
// to attach its title from the following line.
bool is_lone_section_number(std::string_view normalized) {
  static const Regex re(R"(^\d+\.$)");
  return re.full_match(normalized);
}

// Headings that requests write in ordinary case, alone on a line: a short noun
// phrase headed by the genitive of the procurement, the assignment or the offer
// ("Hankinnan kohde ja laajuus", "Tarjouksen sisältö"). A sentence has a verb, a
// number or a final point; such a phrase has none.
const std::string_view GENITIVE_HEADING_OPENINGS[] = {"hankinnan ", "toimeksiannon ", "tarjouksen ", "tarjousten "};
constexpr std::size_t GENITIVE_HEADING_MAX_WORDS = 6;

bool genitive_heading_phrase(const std::string& text, const std::string& lowered) {
  bool opening = false;
  for (std::string_view start : GENITIVE_HEADING_OPENINGS) opening = opening || starts_with(lowered, start);
  std::size_t first_end = 0;
  if (!opening || !is_upper_cp(next_code_point(text, first_end))) return false;
  const std::size_t words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
  if (words < 2 || words > GENITIVE_HEADING_MAX_WORDS) return false;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const char32_t cp = next_code_point(lowered, pos);
    if (!is_alpha_cp(cp) && cp != ' ' && cp != '-') return false;
  }
  // Finite verbs that open the rest of a sentence ("Hankinnan kohteena on ...").
  static const Regex verb(R"(\b(?:on|ovat|ei|tulee|voi|ja sen)\b)");
  return !verb.search(lowered) && !contains(lowered, "kohteena");
}

// The heading test on text that is already whitespace-normalised. Every number
// pattern starts with a digit, so text that does not skips them; the heading words
// are looked for only when the line could pass with them. This runs for every line.
bool normalized_structural_heading(const std::string& text) {
  if (text.empty() || code_point_count(text) > MAX_HEADING_CHARS) return false;
  std::size_t first_end = 0;
  const bool digit_first = is_digit_cp(next_code_point(text, first_end));
  static const Regex numbered_capital(R"(^\d+\.\s*[A-ZÅÄÖ])");
  if (digit_first) {
    if (is_lone_section_number(text)) return true;
    if (TOP_LEVEL_SECTION_RE().full_match(text) || SUBSECTION_SECTION_RE().full_match(text)) return true;
    static const Regex number_then_capital(R"(^\d+\s+[A-ZÅÄÖ])");
    if (number_then_capital.find(text)) return true;
  }
  const std::string lowered = to_lower(text);
  if (starts_with(lowered, "tarjous (") || lowered == "tarjous" || lowered == "liikesalaisuudet") return true;
  if (lowered == "liitteet" || lowered == "liitteet:") return true;
  if (digit_first) {
    // "2.1." and "2.1.3 Otsikko": numbered subsections with a closing point.
    static const Regex dotted_subsection(R"(^\d+(?:\.\d+)+\.?\s+\S)");
    if (dotted_subsection.find(text)) return true;
  }
  if (genitive_heading_phrase(text, lowered)) return true;
  const bool could_pass = is_upper_heading_text(text) || (digit_first && numbered_capital.find(text));
  return could_pass && contains_any(lowered, STRUCTURAL_HEADING_WORDS);
}

// A non-object asset and a missing key both read as empty text, so callers need no checks of their
// own. The text is returned without whitespace normalisation.
std::string field_text(const Json& asset, const char* key) {
  if (!asset.is_object()) return {};
  auto it = asset.find(key);
  if (it == asset.end()) return {};
  return text_of(*it);
}

// The final component of a path as pathlib names it ("" for "", "/" and ".").
std::string last_path_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone, so "a/b/" gives "b"; a path without any slash is returned
  // whole.
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == ".") return {};
  return std::string(last);
}

// Falls back from the name to the last path component and then to the fixed word "source", so a
// block's source file is never empty.
std::string block_source_file(const Json& asset) {
  std::string name = field_text(asset, "name");
  if (!name.empty()) return name;
  std::string last = last_path_component(field_text(asset, "path"));
  if (!last.empty()) return last;
  return "source";
}

std::vector<std::string> normalized_content_lines(const Json& block) {
  std::vector<std::string> lines;
  if (!block.is_object()) return lines;
  auto it = block.find("content_lines");
  if (it == block.end() || !it->is_array()) return lines;
  for (const Json& line : *it) {
    std::string normalized = normalize_whitespace(text_of(line));
    if (!normalized.empty()) lines.push_back(std::move(normalized));
  }
  return lines;
}

}  // namespace

// A text within the limit keeps all its sentences. A longer one is reduced to its first sentence,
// which is then cut if it is still too long: 500 characters opening with a sentence of 120 become
// those 120, and the rest is dropped.
std::string compact_requirement_item(std::string_view text, std::size_t max_chars) {
  std::string normalized = normalize_whitespace(text);
  if (normalized.empty() || code_point_count(normalized) <= max_chars) return normalized;
  std::vector<std::string> sentences = split_sentences(normalized);
  const std::string& base = sentences.empty() ? normalized : sentences.front();
  return utf8_prefix(base, max_chars);
}

bool looks_like_structural_heading(std::string_view text) {
  return normalized_structural_heading(normalize_whitespace(text));
}

namespace {

// merge_structural_lines, with the heading test of each merged line in `headings`.
// Each input line is normalised once and tested at most once as it stands.
std::vector<std::string> merge_lines(const std::vector<std::string>& lines, std::vector<bool>& headings) {
  std::vector<std::string> out;
  headings.clear();
  const std::size_t count = lines.size();
  std::vector<std::string> normalized(count);
  for (std::size_t i = 0; i < count; ++i) normalized[i] = normalize_whitespace(lines[i]);
  enum : signed char { UNKNOWN = -1 };
  std::vector<signed char> line_heading(count, UNKNOWN);
  auto heading_of_line = [&](std::size_t i) {
    if (line_heading[i] == UNKNOWN) line_heading[i] = normalized_structural_heading(normalized[i]) ? 1 : 0;
    return line_heading[i] == 1;
  };
  std::size_t index = 0;
  while (index < count) {
    if (normalized[index].empty()) {
      ++index;
      continue;
    }
    std::string current = normalized[index];
    // The heading test of `current`: known while it is a line as it stands.
    signed char current_heading = UNKNOWN;
    bool current_is_line = true;
    auto current_is_heading = [&]() {
      if (current_is_line) return heading_of_line(index);
      if (current_heading == UNKNOWN) current_heading = normalized_structural_heading(current) ? 1 : 0;
      return current_heading == 1;
    };
    std::size_t last = index;  // the last line consumed into `current`
    if (is_lone_section_number(current) && last + 1 < count) {
      const std::string& next = normalized[last + 1];
      if (heading_of_line(last + 1) || is_upper_heading_text(next)) {
        current += " ";
        current += next;
        current_is_line = false;
        ++last;
      }
    }
    while (last + 1 < count) {
      const std::string& next = normalized[last + 1];
      if (next.empty()) break;
      if (!current_is_heading()) break;
      if (!heading_of_line(last + 1) && !is_upper_heading_text(next)) break;
      // A numbered heading after a heading with text is the next (sub)section, not the rest of it.
      std::size_t first_end = 0;
      if (is_digit_cp(next_code_point(next, first_end))) break;
      const std::string lowered = to_lower(current);
      const bool open_ended = ends_with(current, ",") || ends_with(current, ":") || ends_with(lowered, " ja") ||
                              ends_with(lowered, " sekä");
      const bool short_line = std::count(current.begin(), current.end(), ' ') <= 4;
      if (!open_ended && !short_line) break;
      current = normalize_whitespace(current + " " + next);
      current_is_line = false;
      current_heading = UNKNOWN;
      ++last;
    }
    headings.push_back(current_is_heading());
    out.push_back(std::move(current));
    index = last + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> merge_structural_lines(const std::vector<std::string>& lines) {
  std::vector<bool> headings;
  return merge_lines(lines, headings);
}

// Cleaning comes first, so lines that it removes cannot stand between two halves of a heading.
std::vector<std::string> procurement_signal_lines(std::string_view full_text) {
  return merge_structural_lines(cleaned_signal_lines(full_text));
}

// A heading that no row matches gets the same category as an empty one, "general". The heading
// keeps its number during matching, so "3. Tarjous" does not equal "tarjous".
std::string classify_procurement_heading(std::string_view heading) {
  const std::string lowered = to_lower(normalize_whitespace(heading));
  for (const HeadingCategoryRule& rule : HEADING_CATEGORY_RULES) {
    if (contains_any(lowered, rule.contains) || equals_any(lowered, rule.equals) ||
        ends_with_any(lowered, rule.ends_with)) {
      return std::string(rule.category);
    }
  }
  return "general";
}

std::string classify_procurement_source_asset(const Json& asset) {
  const std::string name = normalize_whitespace(field_text(asset, "name"));
  const std::string path = normalize_whitespace(field_text(asset, "path"));
  const std::string head_text = utf8_prefix(field_text(asset, "extracted_text"), ROLE_TEXT_MAX_CHARS);
  const std::string head = to_lower(normalize_whitespace(head_text));
  const std::string names = to_lower(name + " " + path);
  std::string title = names + " ";
  const std::vector<std::string> lines = cleaned_signal_lines(head_text);
  for (std::size_t i = 0; i < lines.size() && i < ROLE_TITLE_LINES; ++i) {
    // A title line is no sentence: a line that states something names the platform at most.
    const bool sentence = ends_with(lines[i], ".") || contains(lines[i], ". ");
    if (!sentence && code_point_count(lines[i]) <= ROLE_TITLE_LINE_MAX_CHARS) title += " " + to_lower(lines[i]) + " ";
  }
  std::size_t form_labels = 0;
  for (std::string_view label : NOTICE_FORM_LABELS) form_labels += contains(head, label) ? 1 : 0;
  if (contains_any(title, NOTICE_TITLE_CUES) || form_labels >= NOTICE_FORM_MIN_LABELS) return "notice";
  if (contains_any(title, SCORING_TITLE_CUES) || contains(names, "liite 2")) return "scoring";
  if (contains_any(to_lower(name + " " + path) + " " + head, CONTENT_CUES)) return "content";
  return "general";
}

Json segment_procurement_blocks(const Json& source_assets) {
  Json blocks = Json::array();
  if (!source_assets.is_array()) return blocks;
  for (const Json& asset : source_assets) {
    const std::string source_file = block_source_file(asset);
    const std::string source_path = field_text(asset, "path");
    const std::string role = classify_procurement_source_asset(asset);
    // The merged lines are whitespace-normalised and non-empty, and their heading
    // test comes with them.
    std::vector<bool> headings;
    const std::vector<std::string> lines = merge_lines(
        cleaned_signal_lines(utf8_prefix(field_text(asset, "extracted_text"), SEGMENT_TEXT_MAX_CHARS)), headings);

    std::string pending_heading;
    std::vector<std::string> pending_lines;
    long long order = 0;
    // The section number and category of the last top-level heading: a subsection
    // ("3.1. Aineistot ja menetelmät") whose own heading names no category belongs to
    // its section ("3. HANKINNAN KOHDE").
    std::string section_number;
    std::string section_category = "general";
    static const Regex numbered_heading(R"(^(\d+)(\.\d+)*\.?\s)");
    auto flush_block = [&]() {
      Json content = Json::array();
      for (const std::string& line : pending_lines) {
        std::string normalized = normalize_whitespace(line);
        if (!normalized.empty()) content.push_back(std::move(normalized));
      }
      if (pending_heading.empty() && content.empty()) return;
      const std::string heading = normalize_whitespace(pending_heading);
      std::string category = classify_procurement_heading(heading);
      if (auto number = numbered_heading.find(heading)) {
        const std::string top(number->view(1));
        if (!number->matched(2)) {
          section_number = top;
          section_category = category;
        } else if (category == "general" && top == section_number) {
          category = section_category;
        }
      }
      Json block = Json::object();
      block["source_file"] = source_file;
      block["source_path"] = source_path;
      block["source_role"] = role;
      block["heading"] = heading;
      block["category"] = std::move(category);
      block["content_lines"] = std::move(content);
      block["order"] = order;
      blocks.push_back(std::move(block));
      ++order;
      pending_heading.clear();
      pending_lines.clear();
    };

    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (headings[i]) {
        flush_block();
        pending_heading = lines[i];
      } else {
        pending_lines.push_back(lines[i]);
      }
    }
    flush_block();
  }
  return blocks;
}

// A block without a list of content lines gives empty text. The heading is not included.
std::string block_text(const Json& block) {
  std::string joined;
  if (block.is_object()) {
    auto it = block.find("content_lines");
    if (it != block.end() && it->is_array()) {
      for (const Json& line : *it) {
        if (!joined.empty()) joined += ' ';
        joined += text_of(line);
      }
    }
  }
  return normalize_whitespace(joined);
}

// Tries the rules from the strictest to the loosest for each line: a bullet marker, a line after a
// lone glyph, a short line under a list-like heading, the continuation of the previous item, and
// last a line with a telling word. Lines that fit none are dropped. An empty block gives an empty
// result.
std::vector<std::string> extract_block_items(const Json& block, std::size_t max_items) {
  const std::vector<std::string> lines = normalized_content_lines(block);
  const std::string heading = to_lower(normalize_whitespace(field_text(block, "heading")));
  const bool prefer_line_items = heading == "tarjous" || contains_any(heading, LINE_ITEM_HEADING_CUES);

  // The marker must be followed by whitespace, so "1. Raportti" gives "Raportti" while "1.2
  // Raportti" is not taken as a list item.
  static const Regex list_item(R"(^(?:[-*•\x{f0b7}]|\d+[\.\)]|[oO])\s+(.+)$)");

  std::vector<std::string> items;
  bool continuation = false;
  for (const std::string& line : lines) {
    // Some lists carry the glyph and its text on separate lines. The glyph is remembered here, and
    // the next line that is not a heading becomes an item even without a marker of its own.
    if (equals_any(line, BULLET_GLYPH_LINES)) {
      continuation = true;
      continue;
    }
    if (auto match = list_item.find(line)) {
      std::string item = compact_requirement_item(match->view(1), ITEM_MAX_CHARS);
      if (!item.empty() && !is_noise_line(item)) items.push_back(std::move(item));
      continuation = false;
      continue;
    }
    // A heading-like line adds nothing in the branches below, and it leaves a waiting glyph in
    // force for the line after it.
    const bool heading_line = normalized_structural_heading(line);
    if (continuation && !heading_line) {
      std::string item = compact_requirement_item(line, ITEM_MAX_CHARS);
      if (!item.empty() && !is_noise_line(item)) items.push_back(std::move(item));
      continuation = false;
      continue;
    }
    const std::size_t length = code_point_count(line);
    const std::string lowered = to_lower(line);
    if (prefer_line_items && length <= ITEM_LINE_MAX_CHARS && !heading_line && !is_noise_line(line) &&
        !is_procurement_process_item(line)) {
      // An introductory line starts no item of its own under a list-like heading. It falls through
      // to the looser rules, as do noise and process lines, and can still be joined to the item
      // before it.
      bool boilerplate = false;
      for (std::string_view opening : ITEM_BOILERPLATE_OPENINGS) {
        if (starts_with(lowered, opening)) {
          boilerplate = true;
          break;
        }
      }
      if (!boilerplate) {
        items.push_back(compact_requirement_item(line, ITEM_MAX_CHARS));
        continue;
      }
    }
    // Treats the line as the wrapped rest of the previous item. The joined text is compacted
    // again: an item of 300 characters and a line of 150 make 451 with the space, over the limit
    // of 420, so only the first sentence of the whole is kept.
    if (!items.empty() && length < ITEM_LINE_MAX_CHARS && !heading_line) {
      items.back() = compact_requirement_item(items.back() + " " + line, ITEM_MAX_CHARS);
      continue;
    }
    // Reached mainly before the first item exists, because later short lines are joined above. The
    // word test keeps introductory prose from becoming the first item.
    if (length <= ITEM_LINE_MAX_CHARS && !heading_line && contains_any(lowered, ITEM_WORDS)) {
      items.push_back(compact_requirement_item(line, ITEM_MAX_CHARS));
    }
  }

  std::vector<std::string> unique = _dedupe_strings(items);
  // Running prose may yield no items by the line rules. Its sentences are then used, so a block
  // with readable text is not reported as empty; neither the noise filter nor the word test
  // applies to them.
  if (unique.empty()) {
    std::vector<std::string> sentences;
    for (const std::string& sentence : split_sentences(block_text(block))) {
      std::string item = compact_requirement_item(sentence, ITEM_MAX_CHARS);
      if (!item.empty()) sentences.push_back(std::move(item));
    }
    unique = _dedupe_strings(sentences);
  }
  // The cut comes after de-duplication, so repeats take no places, and it keeps the earliest
  // items.
  if (unique.size() > max_items) unique.resize(max_items);
  return unique;
}

}  // namespace tq
