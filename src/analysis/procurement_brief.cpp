/*
 * Turns the text of a request's source files into one JSON brief of lists, texts and a source map.
 * Segmented blocks are first sorted by category into a shared BriefCollection. Fallbacks then
 * search the whole text for lists that stayed empty or short, and a last pass splits, filters and
 * caps the items. Order matters: later fallbacks read lists that earlier ones filled, and the
 * missing fields are worked out last, from the finished brief. The cue tables are written in lower
 * case because they are compared with lower-cased text or used in case-insensitive patterns.
 */
#include "analysis/procurement_brief.hpp"

#include "analysis/document_meta.hpp"
#include "analysis/segmentation.hpp"
#include "ingest/source_cleaning.hpp"
#include "text/dates.hpp"
#include "text/error_catalogue.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// Applies only to the joined text that the whole-text fallbacks read. Segmentation gets the assets
// themselves, so a block beyond this point can still feed the brief.
constexpr std::size_t FULL_TEXT_MAX_CHARS = 80000;
constexpr std::size_t SOURCE_MAP_EXCERPT_CHARS = 360;

// ---------------------------------------------------------------------------
// Cue tables. Each is tested as a substring of lower-cased, normalised text.

// Goals among the items of a background block.
const std::array<std::string_view, 6> BACKGROUND_GOAL_CUES = {
    "tavoite", "tuottaa", "valmistella", "kehittää", "selvittää", "arvio",
};

// A sentence naming an amount with one of these is a price statement, not scope.
const std::array<std::string_view, 5> PRICE_SENTENCE_CUES = {
    "sitoumukseton", "enimmäisarvo", "enimmäishinta", "budjett", "kokonaishinta",
};

// Goals among the items of a procurement object block.
const std::array<std::string_view, 8> OBJECT_GOAL_CUES = {
    "tavoite", "selvittää", "tuottaa", "kehittää", "parantaa", "tunnistaa", "arvioi", "arviointi",
};

// Sentences of a supplier requirements block that state a requirement.
const std::array<std::string_view, 6> SUPPLIER_REQUIREMENT_SENTENCE_CUES = {
    "tulee", "edellytetään", "vaat", "asiantuntija", "kokemus", "resurss",
};

// Sentences of an offer submission block that say what the offer must hold.
const std::array<std::string_view, 8> OFFER_SUBMISSION_SENTENCE_CUES = {
    "tarjouksen tulee", "tarjouksessa",    "kuvaus",       "aikataulu",
    "kokonaishinta",    "voimassaoloaika", "toteutustapa", "henkilöstö",
};

// A short headless block naming the document itself ("Liite 1 Hankinnan kuvaus").
const std::array<std::string_view, 4> TITLE_BLOCK_CUES = {
    "hankinnan kuvaus",
    "liite 1",
    "liite 2",
    "arviointi ja pisteytys",
};

// Goals among the items of a general block.
const std::array<std::string_view, 5> GENERAL_GOAL_CUES = {
    "tavoite", "selvittää", "arvio", "kehittää", "tuottaa",
};

// Lines after which the scope is listed.
const Strings SCOPE_LIST_TRIGGERS = {
    "tulee kattaa vähintään seuraavat osa-alueet",
    "hankinnan kohde",
    "toimeksianto sisältää",
    "hankinnan tavoite",
};

// Lines after which the parts of the offer are listed.
const Strings OFFER_STRUCTURE_TRIGGERS = {
    "tarjouksessa tulee olla määriteltyinä seuraavat seikat",
    "tarjouksen sisältö",
    "tarjouksen tulee sisältää",
    "asiakirjasta tulee käydä ilmi vähintään",
};

// Second reading of the offer contents when the submission list stays short.
const Strings OFFER_CONTENT_TRIGGERS = {
    "asiakirjasta tulee käydä ilmi vähintään",
    "tarjouksen tulee sisältää",
    "tarjouksen sisältö",
};

// Price cap, budget or estimate wording of a sentence that also names an amount.
const std::array<std::string_view, 17> PRICING_CAP_CUES = {
    "enimmäisarvo",
    "enimmäishinta",
    "kattohinta",
    "maksimihinta",
    "enimmillään",
    "enimmillaan",
    "enintään",
    "budjettivaraus",
    "budjetti",
    "hinta-arvio",
    "arvio hankinnan laajuudesta",
    "sitoumukseton arvio",
    "price ceiling",
    "maximum value",
    "maximum amount",
    "pristak",
    "maximibelopp",
};

// Schedule statements read off the whole text when no schedule block gave any.
const std::array<std::string_view, 10> SCHEDULE_SENTENCE_CUES = {
    "aikataulu", "käynnist",   "raportoidaan", "viimeistään", "luovutetaan",
    "mennessä",  "sopimuskau", "hankintakau",  "optiovuo",    "sopimusaika",
};

// How Finnish requests state what the offer or the supplier must do: obligation
// forms of the verb ("tulee täyttää", "on valvottava", "vaaditaan", "edellytetään")
// and the supplier's stated duties. A sentence with one is a requirement.
const std::array<std::string_view, 12> REQUIREMENT_SENTENCE_CUES = {
    " tulee ",           "vaaditaan",          "edellytetään", " on oltava",       " täytyy ",        "velvollinen",
    "hankkii ja vastaa", "tullaan hylkäämään", "hylätään",     "on huolehdittava", "on toimitettava", "tulee olla",
};
// "Palveluntuottajan on lisäksi valvottava": "on", up to two words, a -ttava/-ttävä form.
bool states_obligation(const std::string& lowered) {
  // Traced on "on lisäksi valvottava": "on" matches, "lisäksi" uses one of the two optional words,
  // and "valvottava" ends in "ttava". The pattern has no case flag, so the argument must already
  // be lower-cased.
  static const Regex necessive(R"(\bon(?:\s+\S+){0,2}?\s+\S+(?:ttava|ttävä|ttavat|ttävät)\b)");
  // Cues such as " tulee " carry their own spaces, so the caller pads the sentence with a space at
  // each end. Without the padding a sentence that begins with "Tulee" would not match that cue.
  return contains_any(lowered, REQUIREMENT_SENTENCE_CUES) || necessive.search(lowered);
}
// Caps only the sentences gathered when no block, submission item or price sentence gave a
// requirement; the other routes to the mandatory list allow 16.
constexpr std::size_t REQUIREMENT_SENTENCE_LIMIT = 8;

// Lines after which the evaluation criteria are listed.
const Strings SCORED_CRITERIA_TRIGGERS = {
    "vertailuperusteet",
    "päätöksenteon perusteet",
    "tarjoukset arvioidaan",
    "vertailussa huomioidaan",
};

constexpr std::string_view MOST_ECONOMICAL_CUE = "kokonaistaloudellisen edullisuuden";
// This fixed sentence is what enters the criteria when the cue is found anywhere in the text; the
// request's own wording is not copied.
constexpr std::string_view MOST_ECONOMICAL_CRITERION =
    "Tarjoukset arvioidaan kokonaistaloudellisen edullisuuden perusteella.";
constexpr std::string_view WRITTEN_ANALYSIS_PREFIX = "Kirjallinen analyysi: ";

// Looked for in the object texts and again in the scope items. PREPAREDNESS_SCOPE_ITEM contains
// the cue itself, and should keep doing so, because that is how an item already present is
// recognised.
constexpr std::string_view PREPAREDNESS_CUE = "varautumisohje";
constexpr std::string_view PREPAREDNESS_SCOPE_ITEM =
    "Varautumisohjeistus, koulutusmateriaalit ja oppaat tuotetaan ja testataan käytännössä.";

// Cues before which an offer submission item is cut ("..., aikataulu ja kokonaishinta").
const std::array<std::string_view, 11> OFFER_SUBMISSION_SPLIT_CUES = {
    "kuvaus tarjoajasta ja referensseistä",
    "kuvaus toimeksiannon toteutustavasta",
    "toteutussuunnitelma",
    "tarjoajan kuvaus tehtävän tavoiteltavista lopputuloksista",
    "tavoiteltavista lopputuloksista",
    "tarjoajan tarjoama aikataulu",
    "aikataulu",
    "tarjoajan tarjoama henkilöstö",
    "henkilöstö",
    "kokonaishinta",
    "tarjouksen voimassaoloaika",
};

// Cues before which a criteria line is cut ("Laatu 60 % Hinta 40 %").
const std::array<std::string_view, 4> SCORED_CRITERIA_SPLIT_CUES = {
    "asiantuntemus ja kokemus",
    "esitetty toteutustapa",
    "työskentelymenetelmä",
    "hinta",
};

// Words that open a new task inside a run-on scope sentence.
const std::array<std::string_view, 23> INLINE_SCOPE_CUES = {
    "miten",
    "millaista",
    "millainen",
    "onko",
    "olisiko",
    "mitä",
    "kartoittaa",
    "tunnistaa",
    "tuottaa",
    "esittää",
    "selvittää",
    "tarkastelu",
    "säästö- ja tehostamispotentiaalien",
    "konkreettisten ja toteuttamiskelpoisten",
    "vaihtoehtoisten toimintamallien",
    "palvelukeskustoiminnan nykyisen",
    "erityisesti taloushallinnon",
    "seurakuntien tarpeiden selvittäminen",
    "analyysin nykytilasta",
    "selkeät ja perustellut vaihtoehdot",
    "konkreettiset toimenpide-ehdotukset",
    "arvion ehdotusten",
    "hankinnan tavoitteena on",
};

// Word endings that close a task in a run-on scope sentence ("... arviointi tehdään").
const std::array<std::string_view, 9> COMPOUND_SCOPE_ENDINGS = {
    "arviointi",   "tarkastelu",  "tunnistaminen",           "laatiminen", "selvittäminen", "kehittäminen",
    "tuottaminen", "esittäminen", "uudistamisen valmistelu",
};

// Before a colon, these mean "the list follows": keep only what comes after it.
const std::array<std::string_view, 5> LIST_INTRO_CUES = {
    "seuraavat osa-alueet", "joka sisältää", "sisältää", "kattaa vähintään", "toimeksianto sisältää",
};

// Submission boilerplate that is no content requirement of the offer.
const std::array<std::string_view, 5> OFFER_SUBMISSION_BOILERPLATE = {
    "liikesalais",
    "tämä asiakirja on julkinen hankintapäätöksen jälkeen",
    "dokumentit tulee olla pdf-tiedostomuodossa",
    "jos tarjouksessa ei ole liikesalaisuuksia",
    "sisältävät osuudet on oltava omassa dokumentissaan",
};

// Drops a scope item when found anywhere in it, while SCOPE_NON_ITEMS must equal the whole item.
// "Hankinnan tavoitteena on" alone is therefore dropped, but the same words followed by a real
// goal are kept.
constexpr std::string_view SCOPE_LIST_INTRO = "tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet";
const std::array<std::string_view, 2> SCOPE_NON_ITEMS = {
    "selvitys koskien vapaan sivistystyön tunnettuutta",
    "hankinnan tavoitteena on",
};

// A piece starting with one of these continues the previous item.
const std::array<std::string_view, 6> CONTINUATION_OPENINGS = {
    "suhteessa ", "mukaan lukien ", "ottaen huomioon ", "sekä ", "ja ", "kuitenkin ",
};

// ---------------------------------------------------------------------------

// For text already whitespace-normalised (sentences, block items).
bool lower_contains_any(std::string_view text, std::span<const std::string_view> cues) {
  return contains_any(to_lower(text), cues);
}

Strings take_first(const Strings& items, std::size_t n) {
  if (items.size() <= n) return items;
  return Strings(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
}

// Half-open range [from, to) clamped to the list, with from not above to. For three sentences,
// slice(sentences, 1, 8) gives the second and third; for one sentence it gives an empty list.
Strings slice(const Strings& items, std::size_t from, std::size_t to) {
  if (from >= items.size()) return {};
  if (to > items.size()) to = items.size();
  return Strings(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
}

// Takes the first list by value, so a caller that moves its list in pays no copy, and one that
// passes an lvalue keeps its own list unchanged.
Strings concat(Strings first, const Strings& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Strings without_process_items(const Strings& items) {
  Strings out;
  for (const auto& item : items) {
    if (!is_procurement_process_item(item)) out.push_back(item);
  }
  return out;
}

// An empty result means that no item held a cue. Each caller decides whether to fall back to
// something else, as the background and object branches do.
Strings items_with_cues(const Strings& items, std::span<const std::string_view> cues) {
  Strings out;
  for (const auto& item : items) {
    if (lower_contains_any(item, cues)) out.push_back(item);
  }
  return out;
}

std::string join(const Strings& parts, std::size_t max_parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < max_parts; ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Works byte by byte. Letters such as "ä" pass through unchanged because none of their UTF-8 bytes
// is ASCII. The hyphen is not escaped, so the result belongs outside a character class.
std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}/#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// One case-insensitive "\s+(?=cue)" per cue, in table order.
std::vector<Regex> cue_boundary_patterns(std::span<const std::string_view> cues) {
  // The lookahead leaves the cue in the text and consumes only the space before it: "Laatu 60 %
  // Hinta 40 %" becomes "Laatu 60 % | Hinta 40 %". A cue at the very start has no space before it
  // and causes no cut.
  std::vector<Regex> out;
  out.reserve(cues.size());
  for (std::string_view cue : cues) out.emplace_back(R"(\s+(?=)" + regex_escape(cue) + ")", Regex::ICASE);
  return out;
}

// Patterns run one after another on text that is already cut, so a short cue can cut again inside
// a longer one. "tarjoajan tarjoama aikataulu" is cut before "aikataulu" too, and
// normalize_brief_items joins such short pieces again.
std::string cut_before_cues(std::string text, const std::vector<Regex>& patterns) {
  for (const auto& re : patterns) text = re.replace_all(text, " | ");
  return text;
}

// Strips the characters " ,|" from both ends, as the list pieces are cut.
std::string strip_piece(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  auto strippable = [](char c) { return c == ' ' || c == ',' || c == '|'; };
  while (begin < end && strippable(text[begin])) ++begin;
  while (end > begin && strippable(text[end - 1])) --end;
  return normalize_whitespace(text.substr(begin, end - begin));
}

// A record that is no object and a missing key both give "", so callers test for emptiness alone
// and need no separate existence check.
std::string text_field(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  if (it == record.end()) return "";
  return text_of(*it);
}

// The whole-text fallbacks work on the joined text of all assets and cannot tell which file a line
// came from, so their source map entries carry the first asset's name.
std::string first_asset_name(const Json& source_assets) {
  if (!source_assets.is_array() || source_assets.empty()) return "source";
  std::string name = text_field(source_assets.front(), "name");
  return name.empty() ? "source" : name;
}

// A part of an offer can be one word, such as "aikataulu", while a criterion needs at least two.
// Categories not named here, such as goals and requirements, use three, which drops the short
// tails that the cuts leave behind.
std::size_t min_piece_words(std::string_view category) {
  if (category == "offer_submission") return 1;
  if (category == "criteria") return 2;
  return 3;
}

// The limit handed to compact_requirement_item for each piece. Scope and deliverables get the most
// room, criteria and offer parts the least.
std::size_t piece_max_chars(std::string_view category) {
  if (category == "scope" || category == "deliverables") return 420;
  if (category == "criteria" || category == "offer_submission") return 220;
  return 280;
}

bool ends_with_sentence_mark(std::string_view text) {
  return ends_with(text, ".") || ends_with(text, "!") || ends_with(text, "?");
}

// Collected lists and parts while the blocks are read.
struct BriefCollection {
  // Holds whole block texts, not items; the brief joins the first three of them.
  Strings background_parts;
  Strings object_parts;
  Strings scope;
  Strings goals;
  // Also receives what goes into supplier and submission, so one requirement can stand in two
  // lists, with a source map entry for each.
  Strings mandatory;
  Strings criteria;
  Strings deliverables;
  Strings schedule;
  Strings supplier;
  Strings submission;
  Strings references;
  // Entries are added while items are collected, before the final splitting and filtering, so
  // their text can differ from the item in the finished brief. Several fallbacks add items without
  // an entry.
  Json source_map = Json::array();
};

// The excerpt comes from the caller, already cut. A block without a file or role is recorded as
// "source" and "general", so these two fields are never empty in the entry.
Json make_source_map_entry(std::string_view category, std::string_view text, const Json& block,
                           const std::string& excerpt) {
  std::string source_file = text_field(block, "source_file");
  std::string source_role = text_field(block, "source_role");
  Json entry = Json::object();
  entry["category"] = std::string(category);
  entry["text"] = normalize_whitespace(text);
  entry["source_file"] = source_file.empty() ? std::string("source") : source_file;
  entry["source_role"] = source_role.empty() ? std::string("general") : source_role;
  entry["source_heading"] = normalize_whitespace(text_field(block, "heading"));
  entry["excerpt"] = excerpt;
  return entry;
}

// extend_with_source_map with the block's excerpt already cut, so that a block
// feeding many items is normalised once.
void extend_from_block(Strings& target, Json& source_map, std::string_view category, const Strings& items,
                       const Json& block, const std::string& excerpt) {
  for (const auto& raw : items) {
    std::string item = normalize_whitespace(raw);
    if (item.empty()) continue;
    // Duplicates are judged by exact text after whitespace is normalised, and only within this one
    // target list. A skipped duplicate leaves no source map entry, so the first block that stated
    // an item stays its source.
    if (std::find(target.begin(), target.end(), item) != target.end()) continue;
    // The entry has to be built before the next line moves the item away.
    source_map.push_back(make_source_map_entry(category, item, block, excerpt));
    target.push_back(std::move(item));
  }
}

std::string block_excerpt(const Json& block) { return utf8_prefix(block_text(block), SOURCE_MAP_EXCERPT_CHARS); }

// A euro amount needs a digit and "€" or "euro" (in any case, which for these
// letters means ASCII case only); most sentences of a request have neither, and
// this byte scan rules them out before the lower-casing and cue search.
bool may_hold_euro_amount(std::string_view text) {
  bool digit = false;
  // The sign is searched for once up front. The loop then looks for a digit and, if needed, the
  // word, and stops as soon as both are known.
  bool euro = text.find("€") != std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size() && !(digit && euro);) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte >= '0' && byte <= '9') digit = true;
      // Setting bit 0x20 lower-cases an ASCII letter: 'E' is 0x45 and becomes 0x65, 'e'. The
      // length test keeps text[pos + 3] within the view when the text ends in "eur".
      if (!euro && (byte | 0x20) == 'e' && pos + 4 <= text.size() && (text[pos + 1] | 0x20) == 'u' &&
          (text[pos + 2] | 0x20) == 'r' && (text[pos + 3] | 0x20) == 'o') {
        euro = true;
      }
      ++pos;
    } else if (is_digit_cp(next_code_point(text, pos))) {
      // Digits outside ASCII count as well. The call in the condition has already moved pos past
      // the whole character, so this branch must not advance it again.
      digit = true;
    }
  }
  // True means only that an amount is possible: "Eurooppa 2030" passes too. parse_euro_amount
  // still has to decide.
  return digit && euro;
}

// A sentence that starts with its figure: the amount a cap sentence left for the next line.
bool starts_with_amount(const std::string& sentence) {
  const std::string trimmed = trim(sentence);
  // Only an ASCII digit in first place counts. "68 000 euroa (alv 0 %)." goes on to the parser,
  // while "Noin 68 000 euroa" is refused because the figure does not open the sentence.
  return !trimmed.empty() && trimmed[0] >= '0' && trimmed[0] <= '9' && may_hold_euro_amount(trimmed) &&
         parse_euro_amount(trimmed).has_value();
}

Strings pricing_candidates_of(const Strings& sentences) {
  Strings found;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string& sentence = sentences[i];
    // Without a cap or budget cue a sentence is passed over even if it names an amount. A cue with
    // no amount here, and none opening the next sentence, gives no candidate either.
    if (!lower_contains_any(sentence, PRICING_CAP_CUES)) continue;
    if (may_hold_euro_amount(sentence) && parse_euro_amount(sentence)) {
      found.push_back(compact_requirement_item(sentence, 320));
    } else if (i + 1 < sentences.size() && starts_with_amount(sentences[i + 1])) {
      // "Hankinnan enimmäishinta on" / "68 000 euroa (alv 0 %)." broken over two lines.
      found.push_back(compact_requirement_item(trim(sentence) + " " + trim(sentences[i + 1]), 320));
      // Steps over the sentence just joined, so the amount is not examined again as a sentence of
      // its own.
      ++i;
    }
  }
  return take_first(_dedupe_strings(found), 6);
}

bool is_price_sentence(const std::string& sentence) {
  // These cues are fewer than PRICING_CAP_CUES. A sentence with "enintään" and an amount but none
  // of the five cues can therefore stay in the scope and also be found as a price candidate.
  return parse_euro_amount(sentence).has_value() && lower_contains_any(sentence, PRICE_SENTENCE_CUES);
}

// `described_elsewhere`: another file of the request describes the assignment, so a
// notice's or scoring annex's own description is left to it.
void collect_from_block(BriefCollection& c, const Json& block, bool described_elsewhere) {
  const std::string category = text_field(block, "category");
  // Only notice and scoring blocks of the descriptive categories are dropped here. Their schedule,
  // criteria, supplier and submission blocks are still read below.
  if (described_elsewhere && should_skip_block_for_brief(block, category)) return;
  const std::string text = block_text(block);
  const Strings items = extract_block_items(block, 12);
  const std::string heading = normalize_whitespace(text_field(block, "heading"));
  const Strings sentences = split_sentences(text);
  const std::string excerpt = utf8_prefix(text, SOURCE_MAP_EXCERPT_CHARS);

  if (category == "background") {
    if (!text.empty()) {
      c.background_parts.push_back(text);
      c.source_map.push_back(make_source_map_entry("background", text, block, excerpt));
    }
    Strings goals = items_with_cues(items, BACKGROUND_GOAL_CUES);
    // When no item names a goal, the first four items stand in for the goals, so a background list
    // without goal wording still contributes.
    extend_from_block(c.goals, c.source_map, "client_goals", goals.empty() ? take_first(items, 4) : goals, block,
                      excerpt);
  } else if (category == "procurement_object") {
    if (!text.empty()) {
      c.object_parts.push_back(text);
      c.source_map.push_back(make_source_map_entry("procurement_object", text, block, excerpt));
    }
    Strings scope;
    // Puts one lead sentence at the head of the scope: the first of the opening four that is
    // neither a process statement nor a price. If all four are one or the other, no lead is added.
    for (std::size_t i = 0; i < sentences.size() && i < 4; ++i) {
      if (!is_procurement_process_item(sentences[i]) && !is_price_sentence(sentences[i])) {
        scope.push_back(sentences[i]);
        break;
      }
    }
    // The lead may appear again in what is appended here. With no items and sentences process,
    // price, A, B, the list becomes A, process, price, A, B, and the deduplication and filters
    // below reduce it to A, B.
    scope = concat(std::move(scope), items.empty() ? take_first(sentences, 6) : items);
    // The price cap is no task of the assignment: it is read from the object text and the
    // price sentences, never made a work package of its own.
    Strings tasks;
    for (std::string& item : without_process_items(_dedupe_strings(scope))) {
      if (!is_price_sentence(item)) tasks.push_back(std::move(item));
    }
    extend_from_block(c.scope, c.source_map, "service_scope_items", tasks, block, excerpt);
    Strings goals = without_process_items(items_with_cues(items, OBJECT_GOAL_CUES));
    // Unlike the background branch, this falls back to sentences instead of items, with process
    // statements removed before the first four are taken.
    if (goals.empty() && !text.empty()) goals = take_first(without_process_items(sentences), 4);
    extend_from_block(c.goals, c.source_map, "client_goals", goals, block, excerpt);
  } else if (category == "deliverables") {
    extend_from_block(c.deliverables, c.source_map, "deliverables",
                      without_process_items(items.empty() ? take_first(sentences, 6) : items), block, excerpt);
  } else if (category == "schedule") {
    Strings relevant;
    // Items and the first six sentences are both candidates, since a date may stand in a list or
    // in running text. Only those that pass the relevance test are kept.
    for (const auto& candidate : _dedupe_strings(concat(items, take_first(sentences, 6)))) {
      if (is_schedule_relevant_text(candidate)) relevant.push_back(candidate);
    }
    extend_from_block(c.schedule, c.source_map, "schedule_constraints", relevant, block, excerpt);
  } else if (category == "supplier_requirements") {
    const Strings requirements = take_first(
        _dedupe_strings(concat(items, clause_sentence_candidates(text, SUPPLIER_REQUIREMENT_SENTENCE_CUES))), 8);
    // The same requirements go into both lists. Filling the mandatory list here also keeps the
    // later fallbacks for it from running.
    extend_from_block(c.supplier, c.source_map, "supplier_requirements", requirements, block, excerpt);
    extend_from_block(c.mandatory, c.source_map, "mandatory_requirements", requirements, block, excerpt);
  } else if (category == "scored_criteria") {
    // The opening sentence is kept in front because it may say how offers are compared. After it
    // come the block's items or, when there are none, sentences two to eight.
    Strings criteria = take_first(sentences, 1);
    criteria = concat(std::move(criteria), items.empty() ? slice(sentences, 1, 8) : items);
    extend_from_block(c.criteria, c.source_map, "scored_criteria", criteria, block, excerpt);
  } else if (category == "offer_submission_requirements") {
    const Strings requirements = take_first(
        _dedupe_strings(concat(items, clause_sentence_candidates(text, OFFER_SUBMISSION_SENTENCE_CUES))), 10);
    extend_from_block(c.submission, c.source_map, "offer_submission_requirements", requirements, block, excerpt);
    extend_from_block(c.mandatory, c.source_map, "mandatory_requirements", requirements, block, excerpt);
  } else if (category == "pricing_requirements") {
    const Strings requirements = items.empty() ? take_first(sentences, 5) : items;
    // The brief has no pricing list of its own, so pricing demands are stored as parts of the
    // offer and as mandatory requirements.
    extend_from_block(c.submission, c.source_map, "offer_submission_requirements", requirements, block, excerpt);
    extend_from_block(c.mandatory, c.source_map, "mandatory_requirements", requirements, block, excerpt);
  } else if (category == "attachments_and_references") {
    extend_from_block(c.references, c.source_map, "attachments_and_references",
                      items.empty() ? take_first(sentences, 5) : items, block, excerpt);
  } else if (category == "general") {
    // A short headless block that only names the document is kept out of the background. All three
    // conditions must hold: a longer text with the same cue, over 30 words, is treated as real
    // background.
    const bool title_block = heading.empty() && lower_contains_any(text, TITLE_BLOCK_CUES) && count_words(text) <= 30;
    if (heading.empty() && !text.empty() && !title_block) {
      c.background_parts.push_back(text);
      c.source_map.push_back(make_source_map_entry("background", text, block, excerpt));
    }
    // There is no fallback here: a general block without goal wording adds no goals, and at most
    // three are taken from any one block.
    const Strings goals = without_process_items(items_with_cues(items, GENERAL_GOAL_CUES));
    extend_from_block(c.goals, c.source_map, "client_goals", take_first(goals, 3), block, excerpt);
  }
}

const Regex& document_type_opening() {
  // The optional "uusinta" lets "Uusintatarjouspyyntö" match as well. The colon and the spaces
  // around it belong to the match, so removing it leaves the bare object.
  static const Regex type(
      R"(^(?:uusinta)?(?:tarjouspyyntö|urakkaohjelma|urakkatarjouspyyntö|toimeksiantokuulutus|hankintailmoitus)\s*:?\s*)",
      Regex::ICASE);
  return type;
}

// "Tarjouspyyntö kylmistä kotiaterioista", "Urakkaohjelma <kohde>": the request's own
// title line, which names what is bought after the document type.
bool names_document_type(const std::string& title) {
  auto match = document_type_opening().find(title);
  // Something must follow the document type. For a title of just "Tarjouspyyntö:" the match
  // reaches the end, the result is false, and the object stays empty and is reported as missing.
  return match && match->end() < title.size();
}

// The title without its document type.
std::string object_from_title(const std::string& title) {
  // The pattern is anchored at the start, so only the opening is removed: "Urakkaohjelma: Koulun
  // katto" gives "Koulun katto".
  return normalize_whitespace(document_type_opening().replace_all(title, ""));
}

// The fields of a request that the analysis could not read, in a fixed order, so
// that the user is told instead of finding a guess in the offer.
Json missing_fields_of(const Json& brief, const Json& assets) {
  Json missing = Json::array();
  const std::string title = text_field(brief, "procurement_title");
  if (text_field(brief, "client_name").empty()) missing.push_back("client");
  // A title equal to the one made from the file name counts as not read, since it did not come
  // from the request's text. Both sides must be sentence-cased alike for the comparison to hold.
  if (title.empty() || title == sentence_case_text(filename_title_candidate(assets))) missing.push_back("title");
  if (text_field(brief, "procurement_object").empty()) missing.push_back("object");
  // The brief has no deadline field, so the deadline is looked up in the assets directly.
  if (!procurement_submission_date(assets)) missing.push_back("deadline");
  // Indexing a const JSON object requires the key to exist, so the requirement and criteria lists
  // must be set, even if empty, before this function is called.
  if (brief["mandatory_requirements"].empty()) missing.push_back("requirements");
  if (brief["scored_criteria"].empty()) missing.push_back("criteria");
  return missing;
}

}  // namespace

std::vector<std::string> missing_field_messages(const Json& procurement_brief) {
  static const std::pair<std::string_view, std::string_view> MESSAGES[] = {
      {"client", warning_texts::CLIENT_NOT_READ},
      {"title", warning_texts::TITLE_NOT_READ},
      {"object", warning_texts::OBJECT_NOT_READ},
      {"deadline", warning_texts::DEADLINE_NOT_READ},
      {"requirements", warning_texts::REQUIREMENTS_NOT_READ},
      {"criteria", warning_texts::CRITERIA_NOT_READ},
  };
  std::vector<std::string> out;
  // The conditional yields a temporary copy in either case, and binding it to a const reference
  // keeps it alive to the end of the function. The contains test must come first because indexing
  // a const object by an absent key is undefined.
  const Json& missing = procurement_brief.is_object() && procurement_brief.contains("missing_fields")
                            ? procurement_brief["missing_fields"]
                            : Json();
  if (!missing.is_array()) return out;
  // Messages follow the order of the table, not that of the JSON array. The break gives one
  // message per field even if the array repeats a code, and unknown codes are ignored.
  for (const auto& [field, message] : MESSAGES) {
    for (const Json& item : missing) {
      if (item.is_string() && item.get<std::string>() == field) {
        out.emplace_back(message);
        break;
      }
    }
  }
  return out;
}

Json source_map_entry(std::string_view category, std::string_view text, const Json& block) {
  return make_source_map_entry(category, text, block, block_excerpt(block));
}

void extend_with_source_map(std::vector<std::string>& target, Json& source_map, std::string_view category,
                            const std::vector<std::string>& items, const Json& block) {
  // Cuts the excerpt from the block on each call. collect_from_block uses extend_from_block
  // directly because one block can feed several lists.
  extend_from_block(target, source_map, category, items, block, block_excerpt(block));
}

bool should_skip_block_for_brief(const Json& block, std::string_view category) {
  std::string role = to_lower(normalize_whitespace(text_field(block, "source_role")));
  // A block without a role counts as general and is therefore not skipped.
  if (role.empty()) role = "general";
  if (role != "notice" && role != "scoring") return false;
  return category == "general" || category == "background" || category == "deliverables" ||
         category == "procurement_object";
}

// Returns each matching sentence whole, with whitespace normalised, not just the clause that holds
// the keyword. Keywords must be lower case, since only the sentence is lowered.
std::vector<std::string> clause_sentence_candidates(std::string_view text, std::span<const std::string_view> keywords) {
  Strings out;
  for (const auto& sentence : split_sentences(text)) {
    std::string normalized = normalize_whitespace(sentence);
    if (normalized.empty()) continue;
    if (contains_any(to_lower(normalized), keywords)) out.push_back(std::move(normalized));
  }
  return out;
}

std::vector<std::string> pricing_sentence_candidates(std::string_view text) {
  return pricing_candidates_of(split_sentences(text));
}

// Rewrites every kind of boundary to a "|" and then splits once on that character. The patterns
// are static, so they are compiled on the first call and reused. An empty result means that no
// piece was long enough or free of noise, and the caller must handle that.
std::vector<std::string> split_compound_brief_item(std::string_view raw, std::string_view category) {
  static const Regex goal_intro(R"(^hankinnan tavoite\s*:\s*)", Regex::ICASE);
  static const Regex report_intro(
      R"(^toimeksiannon tuloksena konsultin tulee laatia kirjallinen raportti, joka sisältää:\s*)", Regex::ICASE);
  static const Regex scope_intro(R"(^tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet\s*)",
                                 Regex::ICASE);
  static const Regex areas_intro(R"(^toimeksianto sisältää seuraavilla osa-alueilla:\s*)", Regex::ICASE);
  static const Regex hilma_submission(R"(\.?\s?tarjoukset toimitetaan hilmassa ilmoitettuun määräaikaan mennessä\.?)",
                                      Regex::ICASE);
  static const std::vector<Regex> submission_cuts = cue_boundary_patterns(OFFER_SUBMISSION_SPLIT_CUES);
  static const std::vector<Regex> criteria_cuts = cue_boundary_patterns(SCORED_CRITERIA_SPLIT_CUES);
  static const std::vector<Regex> scope_cuts = cue_boundary_patterns(INLINE_SCOPE_CUES);
  static const std::vector<Regex> scope_endings = [] {
    std::vector<Regex> out;
    for (std::string_view ending : COMPOUND_SCOPE_ENDINGS) {
      // Requires a letter after the ending, so an ending that closes the text, or one followed by
      // a number, causes no cut.
      out.emplace_back(regex_escape(ending) + R"((?=\s+[a-zåäöA-ZÅÄÖ]))", Regex::ICASE);
    }
    return out;
  }();

  std::string text = normalize_whitespace(raw);
  if (text.empty()) return {};

  for (const Regex* intro : {&goal_intro, &report_intro, &scope_intro, &areas_intro}) {
    // Each introduction is tried on what the previous one left, and the text is cut only when the
    // match starts at the first byte.
    if (auto m = intro->find(text); m && m->begin() == 0) text.erase(0, m->end());
  }

  if (std::size_t colon = text.find(':'); colon != std::string::npos) {
    // Only the first colon is considered. "Toimeksianto sisältää: kartoitus ja raportti" keeps
    // "kartoitus ja raportti", while a colon without such a cue before it leaves the text whole.
    if (contains_any(to_lower(std::string_view(text).substr(0, colon)), LIST_INTRO_CUES)) {
      text = normalize_whitespace(std::string_view(text).substr(colon + 1));
    }
  }

  if (category == "offer_submission") {
    text = hilma_submission.replace_all(text, "");
    text = cut_before_cues(std::move(text), submission_cuts);
  }
  if (category == "criteria") text = cut_before_cues(std::move(text), criteria_cuts);

  text = replace_all_literal(std::move(text), "·", " | ");
  text = replace_all_literal(std::move(text), "•", " | ");
  text = replace_all_literal(std::move(text), "\uF0B7", " | ");
  // The space is part of the pattern, so a semicolon directly followed by a character does not
  // split the item.
  text = replace_all_literal(std::move(text), "; ", " | ");

  if (category == "scope" || category == "deliverables") {
    // Keeps the question mark with its question. When a cue such as "miten" follows, the next step
    // cuts there again and leaves "? | | miten"; the empty piece between the bars is dropped
    // later.
    if (text.find('?') != std::string::npos) text = replace_all_literal(std::move(text), "? ", "? | ");
    text = cut_before_cues(std::move(text), scope_cuts);
    for (const auto& re : scope_endings) {
      // The ending stays with the task it closes. "Nykytilan arviointi tehdään syksyllä" becomes
      // "Nykytilan arviointi | tehdään syksyllä", and a tail of two words then falls below the
      // three-word minimum for scope.
      text = re.replace_all(text, [](const RegexMatch& m) { return m.str() + " |"; });
    }
  }

  const std::size_t min_words = min_piece_words(category);
  const std::size_t max_chars = piece_max_chars(category);
  Strings parts;
  std::size_t start = 0;
  // The last piece runs to the end of the text, after which start is size + 1 and the loop ends.
  // After a trailing bar start equals the size, which substr accepts, and the piece is empty.
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    std::string piece = strip_piece(std::string_view(text).substr(start, bar - start));
    start = bar + 1;
    if (piece.empty() || is_noise_line(piece) || count_words(piece) < min_words) continue;
    parts.push_back(compact_requirement_item(piece, max_chars));
  }
  return _dedupe_strings(parts);
}

std::vector<std::string> normalize_brief_items(const std::vector<std::string>& items, std::string_view category,
                                               std::size_t max_items) {
  Strings expanded;
  for (const auto& raw : items) {
    std::string item = normalize_whitespace(raw);
    if (item.empty()) continue;
    Strings parts = split_compound_brief_item(item, category);
    // An item whose pieces were all too short or noise is kept whole, cut to 280 characters. The
    // word minimum therefore removes fragments but does not by itself lose an item.
    if (parts.empty()) {
      expanded.push_back(compact_requirement_item(item, 280));
    } else {
      expanded.insert(expanded.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    }
  }

  const bool content_category = category == "goals" || category == "scope" || category == "deliverables";
  Strings kept;
  for (auto& item : expanded) {
    // Taken before item is moved or appended, and reused by the tests below.
    const std::string lowered = to_lower(item);
    // The submission deadline belongs to the offer and not to the schedule of the work, so it is
    // left out of the schedule list.
    if (category == "schedule" && is_submission_deadline_text(item)) continue;
    if (content_category && is_procurement_process_item(item)) continue;
    if (category == "offer_submission" && contains_any(lowered, OFFER_SUBMISSION_BOILERPLATE)) continue;
    if (category == "scope" && (lowered.find(SCOPE_LIST_INTRO) != std::string::npos || lowered == SCOPE_NON_ITEMS[0] ||
                                lowered == SCOPE_NON_ITEMS[1])) {
      continue;
    }
    // Rejoins short fragments made by the cue cuts: "tarjoajan tarjoama" and "aikataulu" become
    // one item. The joining stops once the kept item has more than three words or ends in a
    // sentence mark.
    if (category == "offer_submission" && !kept.empty() && count_words(kept.back()) <= 3 && count_words(item) <= 3 &&
        !ends_with_sentence_mark(kept.back())) {
      kept.back() += " " + item;
      continue;
    }
    // The first kept item has nothing before it to join, so it stays as it is even when it opens
    // with "ja " or "sekä ".
    if (!kept.empty()) {
      bool continuation = false;
      for (std::string_view opening : CONTINUATION_OPENINGS) {
        if (starts_with(lowered, opening)) {
          continuation = true;
          break;
        }
      }
      if (continuation) {
        kept.back() += " " + item;
        continue;
      }
    }
    kept.push_back(std::move(item));
  }
  // Duplicates are removed before the cap, so they do not use up places in the list.
  return take_first(_dedupe_strings(kept), max_items);
}

Json extract_procurement_brief(const Json& source_assets) {
  const Json assets = source_assets.is_array() ? source_assets : Json::array();
  // Builds the document meta from the same assets. A caller that already has the meta can use the
  // other overload and avoid reading it twice.
  return extract_procurement_brief(assets, build_offer_document_meta(assets));
}

Json extract_procurement_brief(const Json& source_assets, const Json& document_meta) {
  // Input that is not an array is treated as no assets. The brief then still has all its keys, and
  // its fields are reported as missing.
  const Json assets = source_assets.is_array() ? source_assets : Json::array();

  BriefCollection c;
  const Json blocks = segment_procurement_blocks(assets);

  std::string joined;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // The blank line keeps the last line of one file from running into the first line of the next.
    if (i > 0) joined += "\n\n";
    joined += text_field(assets[i], "extracted_text");
  }
  const std::string full_text = utf8_prefix(joined, FULL_TEXT_MAX_CHARS);
  // Swapping with an empty string frees the buffer at once, whereas clear() may keep its capacity.
  // The joined text can be far longer than the prefix that is still needed.
  std::string().swap(joined);
  const std::string full_excerpt = safe_excerpt(full_text, SOURCE_MAP_EXCERPT_CHARS);
  const std::string source_file = first_asset_name(assets);
  // The trigger searches below read the same lines of the whole text: cleaned and
  // lower-cased once, on first use.
  std::optional<std::pair<Strings, Strings>> trigger_lines;
  auto items_after_trigger = [&](const Strings& triggers, std::size_t max_items) -> Strings {
    // Returns before the line cache is built, so a request without text costs no cleaning.
    if (trim_view(full_text).empty()) return {};
    if (!trigger_lines) {
      Strings lines = cleaned_signal_lines(full_text);
      Strings lowered;
      lowered.reserve(lines.size());
      // Both lists must keep the same length and order, because the extractor is given them as
      // lines and their lower-cased forms.
      for (const std::string& line : lines) lowered.push_back(to_lower(line));
      trigger_lines.emplace(std::move(lines), std::move(lowered));
    }
    return extract_numbered_items_after_trigger(trigger_lines->first, trigger_lines->second, triggers, max_items);
  };

  // Stage 1: candidates from the headed blocks, by category.
  // Files that describe the assignment; a lone notice or annex describes it itself.
  std::set<std::string> describing_files;
  for (const auto& block : blocks) {
    const std::string role = text_field(block, "source_role");
    // This needs a pass of its own before any block is collected, since a file that comes later
    // can decide whether an earlier notice is skipped.
    if (role != "notice" && role != "scoring") describing_files.insert(text_field(block, "source_file"));
  }
  for (const auto& block : blocks) {
    const std::string file = text_field(block, "source_file");
    // With main file A and notice B, the set holds only A: B's blocks count as described elsewhere
    // and A's do not. With a lone notice the set is empty, the result is false, and the notice
    // describes the assignment itself.
    const bool described_elsewhere =
        describing_files.size() > 1 || (describing_files.size() == 1 && !describing_files.count(file));
    collect_from_block(c, block, described_elsewhere);
  }
  // Runs before the scope fallback, so only scope items found in blocks can stand in for the
  // object text.
  if (c.object_parts.empty() && !c.scope.empty()) c.object_parts.push_back(join(c.scope, 4, " "));

  // Stage 2: fallbacks over the whole text.
  if (c.scope.size() < 2) {
    const Strings scope_list = items_after_trigger(SCOPE_LIST_TRIGGERS, 14);
    // Items already found in blocks stay first and the trigger list only adds to them. Up to 14
    // are read, and 12 remain after duplicates are removed.
    c.scope = take_first(_dedupe_strings(concat(c.scope, scope_list)), 12);
    for (const auto& item : c.scope) {
      Json entry = Json::object();
      entry["category"] = "service_scope_items";
      entry["text"] = item;
      entry["source_file"] = source_file;
      entry["source_heading"] = "";
      entry["excerpt"] = full_excerpt;
      c.source_map.push_back(std::move(entry));
    }
  }

  const Strings offer_structure = items_after_trigger(OFFER_STRUCTURE_TRIGGERS, 12);

  // Split once and shared by the price search and by the requirement and schedule fallbacks.
  const Strings full_sentences = split_sentences(full_text);
  const Strings price_sentences = pricing_candidates_of(full_sentences);
  if (!price_sentences.empty()) {
    // The whole text as one headless block; its excerpt is that of the full text.
    Json whole_text_block = Json::object();
    // No role is set, so the entries made from this block are marked "general".
    whole_text_block["source_file"] = source_file;
    whole_text_block["heading"] = "";
    extend_from_block(c.submission, c.source_map, "offer_submission_requirements", price_sentences, whole_text_block,
                      full_excerpt);
    extend_from_block(c.mandatory, c.source_map, "mandatory_requirements", price_sentences, whole_text_block,
                      full_excerpt);
  }

  c.submission = take_first(_dedupe_strings(concat(c.submission, offer_structure)), 12);
  // OFFER_CONTENT_TRIGGERS leaves out one trigger of the first table, so this search can land on a
  // different line and find a list that the first search passed over.
  if (c.submission.size() < 4) {
    const Strings offer_contents = items_after_trigger(OFFER_CONTENT_TRIGGERS, 12);
    c.submission = take_first(_dedupe_strings(concat(c.submission, offer_contents)), 12);
  }

  // Supplier requirements come before offer contents, so they are the ones kept when the total
  // goes over 16.
  if (c.mandatory.empty()) c.mandatory = take_first(_dedupe_strings(concat(c.supplier, c.submission)), 16);
  if (c.mandatory.empty()) {
    // No requirement block: the request's own sentences that oblige the offer or the
    // supplier, in order. Process statements and the deadline are no requirement.
    Strings requirements;
    for (const auto& sentence : full_sentences) {
      const std::string normalized = normalize_whitespace(sentence);
      // Sentences under four words are dropped first because they are mostly headings or
      // fragments. The added spaces let the cues that begin and end with a space match at the
      // edges of the sentence.
      if (count_words(normalized) < 4 || is_procurement_process_item(normalized) ||
          is_submission_deadline_text(normalized) || !states_obligation(" " + to_lower(normalized) + " ")) {
        continue;
      }
      requirements.push_back(compact_requirement_item(normalized, 320));
    }
    c.mandatory = take_first(_dedupe_strings(requirements), REQUIREMENT_SENTENCE_LIMIT);
  }

  if (c.schedule.empty()) {
    Strings schedule;
    for (const auto& sentence : full_sentences) {
      if (is_submission_deadline_text(sentence)) continue;
      if (!lower_contains_any(sentence, SCHEDULE_SENTENCE_CUES)) continue;
      schedule.push_back(compact_requirement_item(sentence, 260));
    }
    c.schedule = take_first(_dedupe_strings(schedule), 10);
  }

  if (c.criteria.empty()) {
    Strings criteria;
    // The cue is matched against the whole capped text, so it is found outside any criteria list
    // too, and its fixed sentence goes ahead of the listed criteria.
    if (to_lower(full_text).find(MOST_ECONOMICAL_CUE) != std::string::npos) {
      criteria.emplace_back(MOST_ECONOMICAL_CRITERION);
    }
    criteria = concat(std::move(criteria), items_after_trigger(SCORED_CRITERIA_TRIGGERS, 12));
    c.criteria = take_first(_dedupe_strings(criteria), 12);
  }

  if (c.deliverables.empty() && !c.scope.empty()) {
    Strings deliverables;
    for (const auto& item : take_first(c.scope, 3)) {
      std::string lowered = to_lower(item);
      while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
      // "Nykytilan kartoitus." becomes "Kirjallinen analyysi: nykytilan kartoitus". The text
      // before the colon holds no list introduction cue, so the later split does not remove the
      // prefix.
      deliverables.push_back(std::string(WRITTEN_ANALYSIS_PREFIX) + lowered);
    }
    c.deliverables = _dedupe_strings(deliverables);
  }

  // Runs after the scope fallback, so goals can also come from items found by trigger lines.
  if (c.goals.empty() && !c.scope.empty()) c.goals = take_first(c.scope, 4);

  // Stage 3: splitting and cleaning.
  Strings scope = normalize_brief_items(c.scope, "scope", 12);
  // Deliverables go through the same cue cuts and length limits as the scope, because those
  // derived above are built from scope items.
  Strings deliverables = normalize_brief_items(c.deliverables, "deliverables", 12);
  Strings goals = normalize_brief_items(c.goals, "goals", 12);
  // "requirements" has no rules of its own in the splitter: pieces need three words and are cut to
  // 280 characters. The supplier list uses the same category, so shared items come out alike.
  Strings mandatory = normalize_brief_items(c.mandatory, "requirements", 16);
  Strings criteria = normalize_brief_items(c.criteria, "criteria", 12);
  Strings supplier = normalize_brief_items(c.supplier, "requirements", 12);
  Strings submission = normalize_brief_items(c.submission, "offer_submission", 12);
  Strings references = normalize_brief_items(c.references, "references", 12);
  Strings schedule = normalize_brief_items(c.schedule, "schedule", 10);

  // Searches all object parts, although the brief itself shows only the first three.
  if (to_lower(join(c.object_parts, c.object_parts.size(), " ")).find(PREPAREDNESS_CUE) != std::string::npos) {
    bool in_scope = false;
    for (const auto& item : scope) {
      if (to_lower(item).find(PREPAREDNESS_CUE) != std::string::npos) {
        in_scope = true;
        break;
      }
    }
    // Added after normalisation so that the fixed sentence is not split by the scope cues. With 12
    // items already in the scope this makes 13, and the limit below then drops the last one.
    if (!in_scope) scope.insert(scope.begin(), std::string(PREPAREDNESS_SCOPE_ITEM));
  }

  // Stage 4: assembly.
  const Json& meta = document_meta;
  auto list = [](const Strings& items, std::size_t limit) {
    Json out = Json::array();
    // The final guard on each list: duplicates go first, then the limit applies. take_first
    // returns a fresh list, so moving its strings does not touch the source.
    for (auto& item : take_first(_dedupe_strings(items), limit)) out.push_back(std::move(item));
    return out;
  };

  Json brief = Json::object();
  brief["background"] = normalize_whitespace(join(c.background_parts, 3, " "));
  brief["procurement_object"] = normalize_whitespace(join(c.object_parts, 3, " "));
  brief["service_scope_items"] = list(scope, 12);
  brief["client_goals"] = list(goals, 12);
  brief["mandatory_requirements"] = list(mandatory, 16);
  brief["scored_criteria"] = list(criteria, 12);
  brief["deliverables"] = list(deliverables, 12);
  brief["schedule_constraints"] = list(schedule, 10);
  brief["supplier_requirements"] = list(supplier, 12);
  brief["offer_submission_requirements"] = list(submission, 12);
  brief["attachments_and_references"] = list(references, 12);
  // The map is moved out, so c.source_map must not be read after this.
  brief["source_map"] = std::move(c.source_map);
  brief["client_name"] = text_field(meta, "client_name");
  brief["procurement_title"] = text_field(meta, "procurement_title");
  const std::string title = text_field(meta, "procurement_title");
  // The title is used only when neither an object block nor the block scope gave any text, and
  // only when it names something after the document type.
  if (brief["procurement_object"].get<std::string>().empty() && names_document_type(title)) {
    // A request without an object block still names what is bought in its title.
    brief["procurement_object"] = object_from_title(text_field(meta, "procurement_title"));
  }
  // Comes last so that an object taken from the title is not reported as missing, and because the
  // check indexes lists that must already be in the brief.
  brief["missing_fields"] = missing_fields_of(brief, assets);
  return brief;
}

}  // namespace tq
