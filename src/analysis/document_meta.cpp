#include "analysis/document_meta.hpp"

#include "text/company.hpp"

#include "analysis/segmentation.hpp"
#include "ingest/source_cleaning.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace tq {

namespace {

using std::chrono::year_month_day;

// The meta and the title read the cleaned lines of a bounded prefix of the sources.
constexpr std::size_t META_TEXT_MAX_CHARS = 70000;
// Bounds the raw joined text that title_from_sentence searches, not the cleaned lines.
constexpr std::size_t DERIVED_TITLE_TEXT_MAX_CHARS = 80000;
constexpr std::size_t CLIENT_REQUEST_LINES = 80;
constexpr std::size_t CLIENT_ADDRESS_LINES = 120;
constexpr std::size_t CLIENT_ADDRESS_LOOKAHEAD = 4;
constexpr std::size_t CLIENT_HEADER_LINES = 6;
constexpr std::size_t CLIENT_LINE_MAX_CHARS = 90;
constexpr std::size_t TITLE_TRIGGER_LINES = 40;
constexpr std::size_t TITLE_TRIGGER_WINDOW = 7;
constexpr std::size_t TITLE_MERGE_LINES = 60;
constexpr std::size_t TITLE_HEAD_LINES = 20;
// Both title limits are counted in code points and are inclusive, so 12 and 180 still pass.
constexpr std::size_t TITLE_MIN_CHARS = 12;
constexpr std::size_t TITLE_MAX_CHARS = 180;
constexpr std::size_t TITLE_IDEAL_CHARS = 72;
// Must stay at or below zero, since best_title_candidate treats only positive scores as a title.
constexpr int REJECTED_TITLE_SCORE = -10000;
constexpr int DEFAULT_VALIDITY_DAYS = 90;
constexpr std::size_t TRIGGER_LOOKAHEAD_LINES = 89;
constexpr std::size_t TRIGGER_ITEM_MIN_CHARS = 8;
constexpr std::size_t TRIGGER_CONTINUATION_MAX_CHARS = 160;

// The phrase must be in lower case because it is looked up in lowered text. The client name is
// returned exactly as written here.
struct KnownAuthority {
  std::string_view phrase;
  std::string_view client_name;
};

// Authorities whose name the sources spell in running text; first phrase found wins.
const KnownAuthority KNOWN_AUTHORITIES[] = {
    {"opetushallitus", "Opetushallitus"},
    {"suomen ortodoksinen kirkko", "Suomen ortodoksinen kirkko"},
    {"ympäristöministeriö", "Ympäristöministeriö"},
    {"ymparistoministerio", "Ympäristöministeriö"},
    {"työ- ja elinkeinoministeriö", "Työ- ja elinkeinoministeriö"},
    {"tyo- ja elinkeinoministerio", "Työ- ja elinkeinoministeriö"},
    {"business tampere oy", "Business Tampere Oy"},
    {"business tampere", "Business Tampere Oy"},
};

// Letterhead lines that look like an organisation but never name the client.
const std::string_view CLIENT_LINE_EXCLUSIONS[] = {"liite 1", "liite 2", "hankinnan kuvaus"};

const std::string_view ORGANISATION_TOKENS[] = {
    "ministeriö", "ministeriet", "opetushallitus", "kirkko", "virasto", "kunta", "kaupunki", "keskus",
};

const std::string_view ADDRESS_TOKENS[] = {
    "www.", "y-tunnus", "fo-nummer",   "puh.",           "tfn",        "pl ",
    "pb ",  "helsinki", "helsingfors", "valtioneuvosto", "statsrådet",
};

// Lines that announce the submission deadline; the date is on them or on the next line.
// Singular, plural and passive forms: "Tarjoukset on jätettävä viimeistään",
// "Tarjousten tulee olla perillä", "Tarjousten jättöaika".
const std::string_view SUBMISSION_DATE_CUES[] = {
    "tarjous on jätettävä",
    "tarjousten jättäm",
    "tarjousten jattam",
    "tarjoukset on jätettävä",
    "tarjoukset tulee jättää",
    "tarjous tulee jättää",
    "tarjousten tulee olla perillä",
    "tarjouksen tulee olla perillä",
    "jättöaika",
    "jättöpäivä",
    "tarjoukset on toimitettava",
    "tarjous on toimitettava",
    "anbuden ska vara inlämnade",
    "anbudet ska lämnas",
};

const std::string_view TITLE_TRIGGER_CUES[] = {
    "tarjouspyyntö",
    "tarjouspyynto",
    "toimeksiantokuulutus",
    "request for proposal",
};

// Address and contact lines are letterhead, never the title.
const std::string_view TITLE_ADDRESS_CUES[] = {"@", "www.", "y-tunnus", "helsinki", "kuopio"};

// Framework, funding and price boilerplate that sits near the title but is none.
const std::string_view TITLE_REJECT_CUES[] = {
    "sitoumukseton",
    "arvio hankinnan laajuudesta",
    "euro",
    "pienhankintapalvelu",
    "hankintapäätös",
    "tarjousten jättäm",
    "tämä tarjouspyyntö on tehty hansel oy",
    "johtamisen ja kehittämisen konsultoinnin",
    "osarahoitetun hankkeen asiantuntijapalveluita koskeva tarjouspyyntö",
    "määrärahoista osarahoitetun hankkeen",
    "määrärahan",
    "kehitysyhtiö",
    "oy:lle",
};

const std::string_view TITLE_REJECT_FRAGMENTS[] = {"hankinnan tavoite:", "tehtävän selvityksen tulee kattaa"};

// Document-type and section words that stand alone where a title is expected.
const std::string_view TITLE_REJECT_EXACT[] = {
    "tarjouspyynto",    "toimeksiantokuulutus",   "tarjouspyyntö",          "hankinnan kohde",
    "hankinnan kuvaus", "arviointi ja pisteytys", "toimeksiannon tulokset",
};

// One or more of these add 10 points once, not once per cue. Some are stems, so that inflected
// forms match too.
const std::string_view TITLE_BONUS_CUES[] = {
    "varautuminen", "koulutusmateriaal", "oppaiden tuottaminen", "asiantuntijapalvelut", "selvitys", "arviointi",
};

// These cost points where TITLE_REJECT_CUES rules a line out. "osarahoitetun hankkeen" alone costs
// 12 points, while "määrärahoista osarahoitetun hankkeen" is rejected outright.
const std::string_view TITLE_PENALTY_CUES[] = {
    "hansel oy",
    "johtamisen ja kehittämisen konsultoinnin",
    "osarahoitetun hankkeen",
    "asiantuntijapalveluita koskeva tarjouspyyntö",
    "määrärahoista",
    "määrärahan",
    "kehitysyhtiö",
    "oy:lle",
};

const std::string_view TITLE_WEAK_ENDINGS[] = {":", "-", "–"};

// Role order of the asset whose file name may stand in for the title.
const std::string_view PREFERRED_ROLE_ORDER[] = {"content", "general", "scoring", "notice"};

// An asset that is no object and a missing key both give an empty string, so callers need no
// checks of their own.
std::string field_text(const Json& asset, const char* key) {
  if (!asset.is_object()) return {};
  auto it = asset.find(key);
  if (it == asset.end()) return {};
  return text_of(*it);
}

// Asset order matters, because the callers cut the result to a prefix and early assets fill it
// first. An asset without text still adds its line break, and anything but an array gives an empty
// string.
std::string joined_source_text(const Json& source_assets) {
  std::string joined;
  if (!source_assets.is_array()) return joined;
  bool first = true;
  for (const Json& asset : source_assets) {
    if (!first) joined += '\n';
    first = false;
    joined += field_text(asset, "extracted_text");
  }
  return joined;
}

std::vector<std::string> meta_signal_lines(const std::string& joined) {
  return cleaned_signal_lines(utf8_prefix(joined, META_TEXT_MAX_CHARS));
}

bool has_digit(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_digit_cp(next_code_point(text, pos))) return true;
  }
  return false;
}

// Words that make a name an organisation's ("Kemin kaupunki", "Hyria koulutus Oy").
const std::string_view ORGANISATION_NAME_WORDS[] = {
    "kaupunki",
    "kunta",
    "kuntayhtymä",
    "liikelaitos",
    "oy",
    "oyj",
    "ab",
    "ry",
    "virasto",
    "keskus",
    "ministeriö",
    "yliopisto",
    "korkeakoulu",
    "säätiö",
    "seurakunta",
    "seurakuntayhtymä",
    "hallitus",
    "laitos",
    "yhtymä",
    "sairaanhoitopiiri",
    "hyvinvointialue",
    "kirkko",
    "rahasto",
    "yhdistys",
    "osuuskunta",
    "kamari",
    "stad",
    "kommun",
};

// Labels of the client's name in forms and letterheads; the name follows on the
// same line or, when the label stands alone, on the next one.
const std::string_view CLIENT_LABELS[] = {
    "hankintayksikön nimi", "hankintayksikkö", "tilaajan nimi", "tilaaja", "hankkija", "upphandlande enhet",
};

// The document types that a letterhead names after the client ("KARVIAN KUNTA URAKKAOHJELMA").
const std::string_view DOCUMENT_TYPE_WORDS[] = {
    "tarjouspyyntö",
    "uusintatarjouspyyntö",
    "urakkaohjelma",
    "urakkatarjouspyyntö",
    "tarjouskilpailu",
    "hankintailmoitus",
    "kansallinen hankintailmoitus",
    "toimeksiantokuulutus",
    "anbudsförfrågan",
};

// Genitive endings of an organisation's head word and their nominative: "Hattulan
// kunnan toimeksiannosta" is for "Hattulan kunta". Longest ending first.
const std::pair<std::string_view, std::string_view> GENITIVE_ENDINGS[] = {
    {":n", ""},         {"kaupungin", "kaupunki"}, {"kunnan", "kunta"}, {"kirkon", "kirkko"},
    {"alueen", "alue"}, {"uksen", "us"},           {"yksen", "ys"},     {"n", ""},
};

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string joined_words(const std::vector<std::string>& words, std::size_t begin = 0) {
  std::string out;
  for (std::size_t i = begin; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

bool first_is_upper(std::string_view word) {
  std::size_t pos = 0;
  return !word.empty() && is_upper_cp(next_code_point(word, pos));
}

bool is_organisation_name(std::string_view name) {
  for (const std::string& word : words_of(to_lower(name))) {
    std::string_view w = word;
    while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.remove_suffix(1);
    for (std::string_view org : ORGANISATION_NAME_WORDS) {
      // "-liikelaitos", "Terveyskeskus": compounds end in the head word.
      if (ends_with(w, org)) return true;
    }
  }
  return false;
}

// The name as it stands before "pyytää": the end of the sentence's subject, without
// asides in brackets and without the words of a header or title that run into it
// on a transcribed page ("Jäänhoitokone Oulun tekninen liikelaitos": a capitalised
// word not in the genitive, followed by the capital of the name, is no part of it).
std::string subject_name(std::string_view before) {
  static const Regex aside(R"(\([^()]*\))");
  static const Regex sentence_end(R"(.*[.!?:]\s)");
  // A name stands just before its verb; older text of a long line is no part of it.
  constexpr std::size_t SUBJECT_MAX_BYTES = 600;
  if (before.size() > SUBJECT_MAX_BYTES) {
    std::size_t cut = before.size() - SUBJECT_MAX_BYTES;
    while (cut < before.size() && (static_cast<unsigned char>(before[cut]) & 0xC0) == 0x80) ++cut;
    before.remove_prefix(cut);
  }
  std::string text = trim(before);
  const bool whole_line = !sentence_end.search(text);
  if (auto end = sentence_end.find(text)) text = text.substr(end->end());
  std::vector<std::string> words = words_of(normalize_whitespace(aside.replace_all(text, " ")));
  constexpr std::size_t MAX_NAME_WORDS = 10;
  if (words.size() > MAX_NAME_WORDS) words.erase(words.begin(), words.end() - MAX_NAME_WORDS);
  std::size_t begin = 0;
  while (begin < words.size() && !first_is_upper(words[begin])) ++begin;
  while (begin + 1 < words.size()) {
    const std::string& word = words[begin];
    const std::string next = to_lower(words[begin + 1]);
    const bool company_form = next == "oy" || next == "oyj" || next == "ab" || next == "ry";
    if (ends_with(to_lower(word), "n") || !first_is_upper(words[begin + 1]) || company_form) break;
    ++begin;
  }
  std::string name = joined_words(words, begin);
  while (!name.empty() && (name.back() == ',' || name.back() == '-')) name.pop_back();
  static const Regex name_shape(R"(^[[:alpha:]][[:alpha:]0-9&.,/\\ \-:]{2,80}$)");
  // A name that opens the line is the subject as the request writes it; one cut out
  // of a longer line must read as an organisation's.
  if (!name_shape.full_match(name) || !((whole_line && begin == 0) || is_organisation_name(name))) return {};
  return normalize_whitespace(name);
}

// "Hattulan kunnan" as "Hattulan kunta": the head word, last, back in the nominative.
std::string nominative_of_genitive(std::string_view phrase) {
  std::vector<std::string> words = words_of(normalize_whitespace(phrase));
  if (words.empty()) return {};
  std::string& head = words.back();
  const std::string lowered = to_lower(head);
  for (const auto& [ending, nominative] : GENITIVE_ENDINGS) {
    if (ends_with(lowered, ending)) {
      head = head.substr(0, head.size() - ending.size()) + std::string(nominative);
      break;
    }
  }
  return joined_words(words);
}

// "X pyytää (Y:n toimeksiannosta) tarjoustanne": the client is Y when another body
// runs the competition for it, else X; wherever the sentence stands in the line.
std::string client_from_request_sentence(const std::vector<std::string>& lines) {
  static const Regex request(
      R"(\bpyytää\s+(?:(\S+(?:\s+\S+){0,5}?)\s+toimeksiannosta\s+)?(?:teiltä\s+)?tarjou(?:stanne|sta|ksia|ksianne|kset)\b)",
      Regex::ICASE);
  const std::size_t limit = std::min(lines.size(), CLIENT_REQUEST_LINES);
  for (std::size_t i = 0; i < limit; ++i) {
    for (const RegexMatch& match : request.find_all(lines[i])) {
      if (match.matched(1)) {
        std::string principal = nominative_of_genitive(match.view(1));
        if (is_organisation_name(principal) && first_is_upper(principal)) return principal;
      }
      std::string name = subject_name(std::string_view(lines[i]).substr(0, match.begin()));
      if (!name.empty()) return name;
    }
  }
  return {};
}

// "Hankintayksikkö Kemin kaupunki", "Tilaaja: Oulun kaupunki", or the label alone
// with the name on the next line. The label never becomes part of the name.
std::string client_from_label(const std::vector<std::string>& lines) {
  const std::size_t limit = std::min(lines.size(), CLIENT_ADDRESS_LINES);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::string lowered = to_lower(lines[i]);
    for (std::string_view label : CLIENT_LABELS) {
      if (!starts_with(lowered, label)) continue;
      std::string rest = normalize_whitespace(std::string_view(lines[i]).substr(label.size()));
      if (!rest.empty() && rest.front() != ':' && lowered[label.size()] != ' ') break;  // "Tilaajan...", "Tilaaja/"
      if (!rest.empty() && rest.front() == ':') rest = normalize_whitespace(rest.substr(1));
      if (rest.empty() && i + 1 < lines.size()) rest = lines[i + 1];
      if (!rest.empty() && code_point_count(rest) <= CLIENT_LINE_MAX_CHARS && first_is_upper(rest) &&
          !has_digit(rest) && is_organisation_name(rest)) {
        return rest;
      }
      break;
    }
  }
  return {};
}

// Restores the case of a name written in capitals: "KARVIAN KUNTA" is "Karvian
// kunta", "HYRIA KOULUTUS OY" is "Hyria koulutus Oy".
std::string name_case(std::string_view upper_name) {
  std::vector<std::string> words = words_of(to_lower(upper_name));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0 || words[i] == "oy" || words[i] == "oyj" || words[i] == "ab" || words[i] == "ry") {
      std::size_t end = 0;
      next_code_point(words[i], end);
      words[i] = to_upper(std::string_view(words[i]).substr(0, end)) + words[i].substr(end);
    }
  }
  return joined_words(words);
}

// The letterhead: an organisation's name before the document type on one of the
// first lines ("KARVIAN KUNTA URAKKAOHJELMA ...", "Kemin kaupunki : <title>").
std::string client_from_letterhead(const std::vector<std::string>& lines) {
  constexpr std::size_t LETTERHEAD_LINES = 4;
  for (std::size_t i = 0; i < lines.size() && i < LETTERHEAD_LINES; ++i) {
    std::string line = lines[i];
    static const Regex page_number(R"(^\d{1,3}\s+)");
    line = page_number.replace_all(line, "");
    const std::string lowered = to_lower(line);
    std::size_t cut = std::string::npos;
    for (std::string_view type : DOCUMENT_TYPE_WORDS) {
      const std::size_t at = lowered.find(type);
      if (at != std::string::npos && at > 0 && lowered[at - 1] == ' ') cut = std::min(cut, at);
    }
    const std::size_t colon = lowered.find(" : ");
    if (colon != std::string::npos) cut = std::min(cut, colon);
    if (cut == std::string::npos) continue;
    std::string name = normalize_whitespace(std::string_view(line).substr(0, cut));
    if (name.empty() || has_digit(name) || !is_organisation_name(name) || count_words(name) > 6) continue;
    return is_upper_heading_text(name) ? name_case(name) : name;
  }
  return {};
}

// "Kilpailuttamisen hallinnoijana toimii X Y:n toimeksiannosta": the client is Y,
// the run of capitalised and genitive words that ends in the genitive head.
std::string client_from_commission(const std::vector<std::string>& lines) {
  static const Regex commission(R"(\btoimeksiannosta\b)", Regex::ICASE);
  const std::size_t limit = std::min(lines.size(), CLIENT_REQUEST_LINES);
  for (std::size_t i = 0; i < limit; ++i) {
    auto match = commission.find(lines[i]);
    if (!match) continue;
    std::vector<std::string> words =
        words_of(normalize_whitespace(std::string_view(lines[i]).substr(0, match->begin())));
    if (words.empty() || !ends_with(to_lower(words.back()), "n")) continue;
    std::size_t begin = words.size() - 1;
    // Back over the name's words: capitalised ones, and lower-case ones between them.
    while (begin > 0 && words.size() - begin < 4) {
      const std::string& previous = words[begin - 1];
      if (!first_is_upper(previous)) break;
      const std::string lowered = to_lower(previous);
      if (lowered == "oy" || lowered == "ab" || lowered == "oyj") break;  // the runner's name ends here
      --begin;
      if (ends_with(lowered, "n") && first_is_upper(words[begin])) {
        // a genitive place name opens the name ("Hämeenlinnan Terveyspalvelut ...")
        break;
      }
    }
    std::string name = nominative_of_genitive(joined_words(words, begin));
    if (first_is_upper(name) && is_organisation_name(name)) return name;
  }
  return {};
}

std::string client_name_from_lines(const std::vector<std::string>& lines, const std::string& joined) {
  if (std::string name = client_from_request_sentence(lines); !name.empty()) return name;
  if (std::string name = client_from_label(lines); !name.empty()) return name;
  if (std::string name = client_from_letterhead(lines); !name.empty()) return name;
  if (std::string name = client_from_commission(lines); !name.empty()) return name;

  const std::size_t address_limit = std::min(lines.size(), CLIENT_ADDRESS_LINES);
  for (std::size_t i = 0; i < address_limit; ++i) {
    const std::string& line = lines[i];
    if (line.empty() || has_digit(line) || ends_with(line, ".") || code_point_count(line) > CLIENT_LINE_MAX_CHARS) {
      continue;
    }
    const std::string lowered = to_lower(line);
    if (std::find(std::begin(CLIENT_LINE_EXCLUSIONS), std::end(CLIENT_LINE_EXCLUSIONS), lowered) !=
        std::end(CLIENT_LINE_EXCLUSIONS)) {
      continue;
    }
    if (!contains_any(lowered, ORGANISATION_TOKENS)) continue;
    std::string following;
    for (std::size_t j = i + 1; j < lines.size() && j <= i + CLIENT_ADDRESS_LOOKAHEAD; ++j) {
      if (!following.empty()) following += ' ';
      following += lines[j];
    }
    if (contains_any(to_lower(following), ADDRESS_TOKENS)) return normalize_whitespace(line);
  }

  std::string header;
  for (std::size_t i = 0; i < lines.size() && i < CLIENT_HEADER_LINES; ++i) {
    if (i > 0) header += ' ';
    header += lines[i];
  }
  if (contains(to_lower(header), "suomen ortodoksinen kirkko")) return "Suomen ortodoksinen kirkko";

  // The last resort: authorities known to spell their name only in running text.
  const std::string lowered_all = to_lower(joined);
  for (const KnownAuthority& authority : KNOWN_AUTHORITIES) {
    if (contains(lowered_all, authority.phrase)) return std::string(authority.client_name);
  }
  return {};
}

long long validity_months_of(const std::string& lowered) {
  static const Regex parenthesised(R"(\((\d+)\)\s*kuukautta)");
  static const Regex plain(R"((\d+)\s*kuukautta)");
  if (auto match = parenthesised.find(lowered)) return digit_run_value(match->view(1));
  if (auto match = plain.find(lowered)) return digit_run_value(match->view(1));
  return 0;
}

year_month_day local_date(Clock::time_point now) {
  const std::time_t seconds = Clock::to_time_t(now);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return year_month_day{std::chrono::year{parts.tm_year + 1900},
                        std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                        std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

// Going through a day count carries over month and year ends: 30.11.2025 plus 90 days is
// 28.2.2026.
year_month_day plus_days(year_month_day date, int days) {
  return year_month_day{std::chrono::sys_days{date} + std::chrono::days{days}};
}

// The date `months` calendar months on; absent when that leaves the calendar, which
// the caller treats as no validity found. (Kept apart from the caller on purpose: GCC 12
// at -O2 drops a value assigned before a try block when a call inside it throws.)
std::optional<year_month_day> calendar_months_after(year_month_day date, long long months) noexcept {
  try {
    return add_calendar_months(date, months);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The candidate with the highest score, the earliest on ties; absent unless it scores above 0.
std::optional<std::string> best_title_candidate(const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  int best_score = std::numeric_limits<int>::min();
  for (const std::string& candidate : candidates) {
    const int score = procurement_title_candidate_score(candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  // A plain line without bonus cues seldom gets here. With 40 code points and fewer than six words
  // it scores -2, and the caller moves on to its next source of titles.
  if (best && best_score > 0) return best;
  return std::nullopt;
}

std::vector<std::string> head_of(const std::vector<std::string>& lines, std::size_t count) {
  return std::vector<std::string>(lines.begin(),
                                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
}

// Looks for the title in the lines just after a document-type cue. A cue whose window holds no
// candidate with a positive score does not end the search, and the next cue line gets its own
// window.
std::optional<std::string> title_from_trigger_window(const std::vector<std::string>& lines) {
  const std::size_t trigger_limit = std::min(lines.size(), TITLE_TRIGGER_LINES);
  for (std::size_t i = 0; i < trigger_limit; ++i) {
    if (!contains_any(to_lower(lines[i]), TITLE_TRIGGER_CUES)) continue;
    std::vector<std::string> candidates;
    for (std::size_t pos = i + 1; pos < lines.size() && pos <= i + TITLE_TRIGGER_WINDOW; ++pos) {
      std::string line = normalize_whitespace(lines[pos]);
      if (!line.empty()) candidates.push_back(line);
      // A title may wrap, so each line is also tried joined with the next one, unless that one
      // looks like a heading of its own. At the end of the window the join reaches one line past
      // it.
      if (pos + 1 < lines.size() && !looks_like_structural_heading(lines[pos + 1])) {
        candidates.push_back(normalize_whitespace(lines[pos] + " " + lines[pos + 1]));
      }
    }
    if (auto best = best_title_candidate(candidates)) return best;
  }
  return std::nullopt;
}

// Works on lowered text, so the captured title has lost its capitals and only the first letter is
// raised again below.
std::optional<std::string> title_from_sentence(const std::string& joined) {
  // The captured phrase stops at a period, a colon or a line break and needs at least 8 characters
  // after "selvitys ".
  static const Regex goal(R"(hankinnan tavoite\s*:\s*(selvitys [^.:\n]{8,180}))");
  static const Regex produced(R"(tuotetaan\s+(selvitys [^.:\n]{8,180}))");
  static const Regex assignment(R"(hankinta koskee seuraavaa toimeksiantoa\s*:\s*(selvitys [^.:\n]{8,180}))");
  static const Regex concerning(R"(\bselvitys koskien\b)", Regex::ICASE);
  static const Regex relating(R"(\bselvitys liittyen\b)", Regex::ICASE);
  const Regex* patterns[] = {&goal, &produced, &assignment};

  const std::string lowered = to_lower(utf8_prefix(joined, DERIVED_TITLE_TEXT_MAX_CHARS));
  for (const Regex* pattern : patterns) {
    auto match = pattern->find(lowered);
    if (!match) continue;
    std::string title = normalize_whitespace(match->view(1));
    // Drops the linking word, so "selvitys koskien kuntien taloutta" becomes "Selvitys kuntien
    // taloutta".
    title = concerning.replace_all(title, "Selvitys");
    title = relating.replace_all(title, "Selvitys");
    if (!title.empty()) {
      std::size_t first_end = 0;
      // Finds the byte length of the first code point, so that the split never falls inside a
      // multi-byte letter.
      next_code_point(title, first_end);
      title = to_upper(std::string_view(title).substr(0, first_end)) + title.substr(first_end);
    }
    // A title that fails the filter does not end the search, and the next pattern is tried.
    if (looks_like_procurement_title_candidate(title)) return title;
  }
  return std::nullopt;
}

// "Hankinnan nimi: X", or the label alone with the title on the next line: the
// form that notices and many requests use.
std::optional<std::string> title_from_label(const std::vector<std::string>& lines) {
  const std::string_view labels[] = {"hankinnan nimi", "hankinnan nimi ja kuvaus", "hankinnan otsikko",
                                     "upphandlingens namn", "name of the procurement"};
  const std::size_t limit = std::min(lines.size(), TITLE_MERGE_LINES);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::string lowered = to_lower(lines[i]);
    for (std::string_view label : labels) {
      if (!starts_with(lowered, label)) continue;
      std::string rest = normalize_whitespace(std::string_view(lines[i]).substr(label.size()));
      if (!rest.empty() && rest.front() != ':') continue;
      if (!rest.empty()) rest = normalize_whitespace(rest.substr(1));
      if (rest.empty() && i + 1 < lines.size()) rest = lines[i + 1];
      if (looks_like_procurement_title_candidate(rest)) return rest;
    }
  }
  return std::nullopt;
}

bool is_document_type_word(std::string_view word) {
  const std::string lowered = to_lower(word);
  for (std::string_view type : DOCUMENT_TYPE_WORDS) {
    if (lowered == type || lowered == std::string(type) + ":") return true;
  }
  return false;
}

// The request's own title line: the document type and what it is for
// ("TARJOUSPYYNTÖ KYLMISTÄ KOTIATERIOISTA ...", "Urakkaohjelma <kohde>"), with the page
// number, the client's letterhead and a repeated document type taken off; a title
// that wraps onto the next lines is joined again, and a document type alone on its
// line takes its title from the next one.
std::optional<std::string> title_from_document_type_line(const std::vector<std::string>& lines) {
  constexpr std::size_t TYPE_LINE_SEARCH = 12;
  constexpr std::size_t TITLE_MAX_WORDS = 24;
  static const Regex page_numbers(R"(^(?:\d{1,3}\s+)+)");
  const std::size_t limit = std::min(lines.size(), TYPE_LINE_SEARCH);
  for (std::size_t i = 0; i < limit; ++i) {
    std::string line = page_numbers.replace_all(lines[i], "");
    std::vector<std::string> words = words_of(line);
    std::size_t type_at = words.size();
    for (std::size_t w = 0; w < words.size() && w < 8; ++w) {
      if (is_document_type_word(words[w])) {
        type_at = w;
        break;
      }
    }
    if (type_at == words.size()) continue;
    // What stands before the type is the letterhead: an organisation, or nothing.
    if (type_at > 0 &&
        !is_organisation_name(joined_words(std::vector<std::string>(words.begin(), words.begin() + type_at)))) {
      continue;
    }
    std::size_t begin = type_at;
    while (begin + 1 < words.size() && is_document_type_word(words[begin + 1])) ++begin;
    static const Regex named(R"(\s[[:alpha:]]{3,})");
    std::string title = joined_words(words, begin);
    std::size_t next = i + 1;
    if (!named.search(title)) {
      // The type alone, or a letterhead ("Kuopion kaupunki Tarjouspyyntö 3.6.2025"): the
      // title is the first of the next lines that reads as one, past the record number.
      std::optional<std::size_t> found;
      for (std::size_t k = i + 1; k < lines.size() && k <= i + 3; ++k) {
        const std::string& candidate = lines[k];
        std::size_t digits = 0;
        std::size_t pos = 0;
        while (pos < candidate.size()) digits += is_digit_cp(next_code_point(candidate, pos)) ? 1 : 0;
        if (digits * 4 > code_point_count(candidate)) continue;
        pos = 0;
        if (is_upper_cp(next_code_point(candidate, pos)) && !ends_with(candidate, ".") &&
            !is_organisation_name(candidate) && !looks_like_structural_heading(candidate) &&
            count_words(candidate) <= TITLE_MAX_WORDS) {
          found = k;
        }
        break;
      }
      if (!found) continue;
      title = lines[*found];
      next = *found + 1;
    }
    const bool upper = is_upper_heading_text(title);
    // A title wrapped onto the next lines: capitals go on in capitals, a title in
    // ordinary case goes on in small letters.
    constexpr std::size_t WRAPPED_TAIL_MAX_WORDS = 6;
    while (next < lines.size() && !looks_like_structural_heading(lines[next]) &&
           count_words(title + " " + lines[next]) <= TITLE_MAX_WORDS && !ends_with(title, ".")) {
      const std::string& tail = lines[next];
      std::size_t first = 0;
      const char32_t cp = next_code_point(tail, first);
      const bool capitals = (upper || is_upper_heading_text(title)) && is_upper_heading_text(tail);
      const bool lower_tail = !upper && is_alpha_cp(cp) && !is_upper_cp(cp) &&
                              count_words(tail) <= WRAPPED_TAIL_MAX_WORDS && !contains(tail, ". ");
      if (!capitals && !lower_tail) break;
      title += " " + tail;
      ++next;
    }
    title = normalize_whitespace(title);
    // A sentence that names the document type ("Hankintailmoitus on julkaistu ...") is none.
    if (!ends_with(title, ".") && looks_like_procurement_title_candidate(title)) return title;
  }
  return std::nullopt;
}

// Sentence case lower-cases proper nouns too; a word that the text writes with a
// capital inside a sentence ("... tarjoustanne Valkeakosken kaupungin ...") keeps it.
std::string restore_proper_nouns(const std::string& title, const std::string& source_text) {
  std::vector<std::string> words = words_of(title);
  if (words.size() < 2) return title;
  const std::vector<std::string> source = words_of(normalize_whitespace(utf8_prefix(source_text, META_TEXT_MAX_CHARS)));
  std::unordered_set<std::string> proper;
  for (std::size_t i = 1; i < source.size(); ++i) {
    const std::string& previous = source[i - 1];
    if (previous.empty() || !first_is_upper(source[i]) || is_upper_heading_text(source[i])) continue;
    std::size_t pos = 0;
    const char32_t first = next_code_point(previous, pos);
    const char last = previous.back();
    if (is_alpha_cp(first) && !is_upper_cp(first) && last != '.' && last != ':' && last != '!' && last != '?') {
      proper.insert(to_lower(source[i]));
    }
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!first_is_upper(words[i]) && proper.count(words[i])) {
      std::size_t end = 0;
      next_code_point(words[i], end);
      words[i] = to_upper(std::string_view(words[i]).substr(0, end)) + words[i].substr(end);
    }
  }
  return joined_words(words);
}

// The street name of an address line: the words before the first one that starts with a digit.
std::string street_name_of(std::string_view address) {
  const std::string normalized = normalize_whitespace(address);
  std::string street;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view word = std::string_view(normalized).substr(start, end - start);
    std::size_t pos = 0;
    // "Esimerkkikatu 12 A" gives "esimerkkikatu". An address that starts with a number gives an
    // empty name, which callers must check for.
    if (is_digit_cp(next_code_point(word, pos))) break;
    if (!street.empty()) street += ' ';
    street += word;
    start = end + 1;
  }
  return to_lower(street);
}

// Python's str.strip(" -"): spaces and hyphens off both ends.
std::string_view strip_spaces_and_hyphens(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '-')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The profile is read once, on the first call, and the returned reference stays valid for the rest
// of the program.
const std::string& company_street_name() {
  static const std::string street = street_name_of(company_profile().street_address);
  return street;
}

namespace {

struct SubmissionTerms {
  std::optional<year_month_day> submission;
  long long months = 0;
};

SubmissionTerms submission_terms_of(const std::vector<std::string>& lines) {
  SubmissionTerms terms;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (terms.submission && terms.months > 0) break;
    const std::string lowered = to_lower(lines[i]);
    if (!terms.submission && contains_any(lowered, SUBMISSION_DATE_CUES)) {
      terms.submission = parse_finnish_date(lines[i]);
      if (!terms.submission && i + 1 < lines.size()) terms.submission = parse_finnish_date(lines[i + 1]);
    }
    if (terms.months == 0 && contains(lowered, "voimassa") && contains(lowered, "kuukautta")) {
      terms.months = validity_months_of(lowered);
    }
  }
  return terms;
}

}  // namespace

std::optional<std::chrono::year_month_day> procurement_submission_date(const Json& source_assets) {
  return submission_terms_of(meta_signal_lines(joined_source_text(source_assets))).submission;
}

Json build_offer_document_meta(const Json& source_assets, Clock::time_point now) {
  const std::string joined = joined_source_text(source_assets);
  const std::vector<std::string> lines = meta_signal_lines(joined);

  const SubmissionTerms terms = submission_terms_of(lines);
  const std::optional<year_month_day>& submission = terms.submission;
  const long long months = terms.months;

  const year_month_day today = local_date(now);
  // The validity runs from the submission date, or from the offer's own date
  // when that is later (an old request for proposal): an offer is never dated
  // after it has expired.
  const year_month_day validity_start = submission && *submission > today ? *submission : today;
  std::optional<year_month_day> validity_end;
  if (submission && months > 0) validity_end = calendar_months_after(validity_start, months);
  const year_month_day valid_until = validity_end ? *validity_end : plus_days(validity_start, DEFAULT_VALIDITY_DAYS);

  Json meta = Json::object();
  meta["client_name"] = client_name_from_lines(lines, joined);
  meta["document_date"] = format_finnish_date(today);
  meta["valid_until"] = format_finnish_date(valid_until);
  meta["procurement_title"] = extract_procurement_title(source_assets, lines);
  return meta;
}

std::string extract_procurement_title(const Json& source_assets, const std::vector<std::string>& signal_lines) {
  const std::string joined = joined_source_text(source_assets);
  const std::vector<std::string> lines = signal_lines.empty() ? meta_signal_lines(joined) : signal_lines;
  const std::vector<std::string> merged = merge_structural_lines(head_of(lines, TITLE_MERGE_LINES));

  std::optional<std::string> title = title_from_label(lines);
  if (!title) title = title_from_document_type_line(lines);
  if (!title) title = title_from_trigger_window(lines);
  if (!title) title = best_title_candidate(head_of(merged, TITLE_HEAD_LINES));
  if (!title) title = best_title_candidate(head_of(lines, TITLE_HEAD_LINES));
  if (!title) title = title_from_sentence(joined);
  if (title) return restore_proper_nouns(sentence_case_text(*title), joined);
  return sentence_case_text(filename_title_candidate(source_assets));
}

bool looks_like_procurement_title_candidate(std::string_view text) {
  const std::string normalized = normalize_whitespace(text);
  const std::size_t length = code_point_count(normalized);
  if (normalized.empty() || length < TITLE_MIN_CHARS || length > TITLE_MAX_CHARS) return false;
  const std::string lowered = to_lower(normalized);
  if (contains_any(lowered, TITLE_ADDRESS_CUES)) return false;
  const std::string& street = company_street_name();
  if (!street.empty() && contains(lowered, street)) return false;
  if (contains_any(lowered, TITLE_REJECT_CUES)) return false;
  if (contains_any(normalized, TITLE_REJECT_FRAGMENTS)) return false;
  static const Regex numbered(R"(^\d+[\.\)])");
  if (numbered.find(normalized)) return false;
  if (std::find(std::begin(TITLE_REJECT_EXACT), std::end(TITLE_REJECT_EXACT), lowered) !=
      std::end(TITLE_REJECT_EXACT)) {
    return false;
  }
  if (starts_with(lowered, "liite ")) return false;
  static const Regex record_number(R"(^vn/\d+/\d+)");
  if (record_number.find(lowered)) return false;
  if (is_nonstructural_offer_heading(normalized)) return false;
  // A fragment of running text, never a title: titles start with a capital or a digit.
  std::size_t first_end = 0;
  const char32_t first = next_code_point(normalized, first_end);
  if (is_alpha_cp(first) && !is_upper_cp(first)) return false;
  return true;
}

// Adds up weak signals for a line that passed the filter. "Selvitys kuntien ilmastotoimien
// rahoitusmalleista" gets 10 for a bonus cue and loses 1 for its length of 49 code points, which
// makes 9.
int procurement_title_candidate_score(std::string_view text) {
  if (!looks_like_procurement_title_candidate(text)) return REJECTED_TITLE_SCORE;
  const std::string normalized = normalize_whitespace(text);
  const std::string lowered = to_lower(normalized);
  int score = 0;
  if (contains(normalized, ":")) score += 8;
  if (contains_any(lowered, TITLE_BONUS_CUES)) score += 10;
  if (contains_any(lowered, TITLE_PENALTY_CUES)) score -= 12;
  // Only one ending can count. A line that ends in a colon still gains 4 in total, 8 for the colon
  // less 4 here.
  for (std::string_view ending : TITLE_WEAK_ENDINGS) {
    if (ends_with(normalized, ending)) {
      score -= 4;
      break;
    }
  }
  if (count_words(normalized) >= 6) score += 2;
  const long long length = static_cast<long long>(code_point_count(normalized));
  // Integer division makes lengths within 15 code points of the ideal free. Within the allowed
  // range the loss is 3 at 12 code points and at most 6 at 180, so length mainly decides between
  // otherwise equal lines.
  score -= static_cast<int>(std::llabs(length - static_cast<long long>(TITLE_IDEAL_CHARS)) / 16);
  return score;
}

Json preferred_source_asset(const Json& source_assets) {
  if (!source_assets.is_array() || source_assets.empty()) return nullptr;
  struct Ranked {
    std::size_t rank;
    std::string name;
    std::size_t index;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(source_assets.size());
  for (std::size_t i = 0; i < source_assets.size(); ++i) {
    const std::string role = classify_procurement_source_asset(source_assets[i]);
    const auto* found = std::find(std::begin(PREFERRED_ROLE_ORDER), std::end(PREFERRED_ROLE_ORDER), role);
    ranked.push_back(
        {static_cast<std::size_t>(found - std::begin(PREFERRED_ROLE_ORDER)), field_text(source_assets[i], "name"), i});
  }
  // Names compare as UTF-8 bytes, which is code point order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;
  });
  return source_assets[ranked.front().index];
}

std::string filename_title_candidate(const Json& source_assets) {
  const Json asset = preferred_source_asset(source_assets);
  if (asset.is_null()) return {};
  std::string name = field_text(asset, "name");
  if (name.empty()) name = field_text(asset, "path");

  std::string_view path = name;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string stem(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (stem == ".") stem.clear();
  // The last extension only, and a leading dot is no extension (".profile", "a.tar.gz" -> "a.tar").
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < stem.size()) stem.resize(dot);

  std::replace(stem.begin(), stem.end(), '_', ' ');
  std::replace(stem.begin(), stem.end(), '-', ' ');
  static const Regex noise_words(R"(\b(?:tarjouspyynto|tarjouspyyntö|pienhankinta|final|toimeksianto)\b)",
                                 Regex::ICASE);
  return normalize_whitespace(noise_words.replace_all(normalize_whitespace(stem), ""));
}

// Prepares the lines and their lowered copies for the overload below. The whole text is used here,
// without the prefix limit of the metadata. Callers that already hold both lists can call the
// other overload directly.
std::vector<std::string> extract_numbered_items_after_trigger(std::string_view full_text,
                                                              const std::vector<std::string>& triggers,
                                                              std::size_t max_items) {
  if (normalize_whitespace(full_text).empty()) return {};
  const std::vector<std::string> lines = cleaned_signal_lines(full_text);
  std::vector<std::string> lowered_lines;
  lowered_lines.reserve(lines.size());
  for (const std::string& line : lines) lowered_lines.push_back(to_lower(line));
  return extract_numbered_items_after_trigger(lines, lowered_lines, triggers, max_items);
}

std::vector<std::string> extract_numbered_items_after_trigger(const std::vector<std::string>& lines,
                                                              const std::vector<std::string>& lowered_lines,
                                                              const std::vector<std::string>& triggers,
                                                              std::size_t max_items) {
  static const Regex numbered(R"(^\d+[\.\)]\s+(.+)$)");
  static const Regex bullet(R"(^(?:[-*•\x{f0b7}]|[oO])\s+(.+)$)");
  static const Regex narrow_upper_heading(R"(^[A-ZÅÄÖ][A-ZÅÄÖ0-9 ,\-]{3,}$)");
  static const Regex numbered_start(R"(^\d+[\.\)])");

  for (std::size_t i = 0; i < lines.size() && i < lowered_lines.size(); ++i) {
    const std::string& lowered = lowered_lines[i];
    bool triggered = false;
    for (const std::string& trigger : triggers) {
      if (contains(lowered, trigger)) {
        triggered = true;
        break;
      }
    }
    if (!triggered) continue;

    std::vector<std::string> items;
    for (std::size_t j = i + 1; j < lines.size() && j <= i + TRIGGER_LOOKAHEAD_LINES; ++j) {
      const std::string& line = lines[j];
      if (auto match = numbered.find(line)) {
        std::string candidate = normalize_whitespace(strip_spaces_and_hyphens(match->view(1)));
        if (is_noise_line(candidate) || code_point_count(candidate) < TRIGGER_ITEM_MIN_CHARS) continue;
        // The next numbered heading ends the list; it is never an item of it, not even
        // the first ("1. HANKINNAN KOHDE ... 2. HANKINNAN MUOTO").
        if (is_upper_heading_text(candidate) || (!items.empty() && is_nonstructural_offer_heading(candidate))) break;
        items.push_back(std::move(candidate));
        if (items.size() >= max_items) break;
        continue;
      }
      if (auto match = bullet.find(line)) {
        std::string candidate = normalize_whitespace(match->view(1));
        if (!candidate.empty() && !is_noise_line(candidate)) items.push_back(std::move(candidate));
        if (items.size() >= max_items) break;
        continue;
      }
      if (items.empty()) continue;
      if (narrow_upper_heading.full_match(line)) break;
      if (code_point_count(line) < TRIGGER_CONTINUATION_MAX_CHARS && !numbered_start.find(line)) {
        items.back() += " ";
        items.back() += line;
        continue;
      }
      break;
    }
    std::vector<std::string> unique = _dedupe_strings(items);
    if (!unique.empty()) {
      if (unique.size() > max_items) unique.resize(max_items);
      return unique;
    }
  }
  return {};
}

}  // namespace tq
