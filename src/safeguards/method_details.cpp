// Selection of the tender's own wording for the methods chapter.
#include "safeguards/method_details.hpp"

#include "analysis/procurement_brief.hpp"
#include "planning/work_package_inference.hpp"
#include "text/text_primitives.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tq {

// One of these anywhere in a text marks it as administration, whatever else it says. Entries must
// be lower case, because they are compared with lower-cased text. A short entry covers longer
// words that contain it: "päätöspiste" also matches "päätöspisteen". The array size is written out
// and must follow the entries: too small does not compile, too large leaves empty phrases at the
// end.
const std::array<std::string_view, 22> METHODS_ADMIN_HARD_PHRASES = {
    "aloituspalaveri",
    "aloitusvaiheen työpaja",
    "yhteinen aloitus",
    "päätöspiste",
    "päätöspisteet",
    "yhteyshenkilö",
    "yhteyshenkilöt",
    "toteutussuunnitelma",
    "toteutussuunnitelman",
    "raportointirytmi",
    "raportointikäytäntö",
    "raportointikäytännöt",
    "ohjaus- ja raportointikäytäntö",
    "ohjaus- ja raportointikäytännöt",
    "kommentointirytmi",
    "hyväksymispiste",
    "hyväksymispisteet",
    "toimitusmuodot",
    "aineisto- ja arviointikysymyskartan vahvistaminen",
    "arviointikysymyskartan vahvistaminen",
    "aineistojen, arviointikysymysten ja päätöspisteiden tarkennus",
    "raportointi- ja avustusaineiston dokumenttianalyysi",
};

// Weaker signs, overruled by any entry of METHODS_SUBSTANTIVE_MARKERS: "Työpaja tilaajan kanssa"
// is administration, but "Työpaja tilaajan kanssa kyselyn tuloksista" is kept because of "kysely".
const std::array<std::string_view, 2> METHODS_ADMIN_SOFT_PHRASES = {
    "työpaja tilaajan kanssa",
    "sopiminen",
};

// Mostly word stems, so that inflected forms match: "vaikut" covers both "vaikutukset" and
// "vaikuttaa". They count only against the soft phrases, not against the hard ones.
const std::array<std::string_view, 29> METHODS_SUBSTANTIVE_MARKERS = {
    "aineisto",    "analyysi", "arvio",          "arviointi", "vaikut",      "vertail",
    "haastattel",  "kuulemi",  "kysely",         "kunn",      "kohderyh",    "asukasryh",
    "verrokk",     "laki",     "toimintamalli",  "raport",    "suosit",      "johtopäät",
    "sidosryh",    "verkosto", "päätösaineisto", "hakemus",   "toimeenpano", "taloushallinto",
    "palvelukesk", "nykytila", "materiaal",      "testaus",   "koulutus",
};

// Contract, price and delivery wording that is kept out of the pool from every source: brief,
// source map, service items and packages.
const std::array<std::string_view, 12> METHODS_GLOBAL_SKIP_PHRASES = {
    "eivät ole tämän hankinnan kohteena",
    "muut hankkeen toimenpiteet",
    "sopimusneuvottelujen yhteydessä",
    "tilaajan ja palveluntuottajan kesken",
    "hankemerkinnöin",
    "toteutetun prosessin kuvaus sisällytetään raporttiin",
    "hyödynnettyjen materiaalien, toimintamallien ja prosessien tulee olla sellaisia",
    "hankinnan kohteena on yksinomaan",
    "hankinnan kokonaishinta",
    "konsulttipäivän hinta",
    "työmääräarvio",
    "editointikelpoisena",
};

// The position in this list is also the index into brief_pieces_, and the order is a priority:
// detail_pool adds the categories in this order and find_details stops at its limit, so earlier
// categories are served first.
const std::array<std::string_view, 9> METHOD_DETAIL_BRIEF_CATEGORIES = {
    "background",
    "procurement_object",
    "service_scope_items",
    "client_goals",
    "deliverables",
    "mandatory_requirements",
    "scored_criteria",
    "offer_submission_requirements",
    "attachments_and_references",
};

namespace {

using Strings = std::vector<std::string>;

// What the pool's filters say about a piece (piece_verdict).
enum : unsigned char { PROCESS_PIECE = 1, ADMIN_PIECE = 2, SKIPPED_PIECE = 4 };

// A candidate that mentions a time span between parties is calendar text, not method.
constexpr std::string_view BETWEEN_DATES_SKIP_PHRASE = "välisellä ajalla";

// Leading list markers of package items.
constexpr std::string_view PACKAGE_ITEM_MARKERS[] = {"-", "•"};

// One matching cue is enough here; an empty second cue is an unused slot that the search skips.
struct QuestionSentence {
  std::string_view cues[2];
  std::string_view sentence;
};

// Research questions ("miten", "onko" ...) that become fixed statements; the first
// row with a cue in the question decides.
constexpr QuestionSentence QUESTION_SENTENCES[] = {
    {{"asukasryhm", ""}, "Vaikutuksia tarkastellaan eri asukasryhmien näkökulmasta."},
    {{"verrokkimai", ""}, "Vaihtoehtoja peilataan valittuihin verrokkimaihin."},
    {{"väestömäärält", "väestökehity"}, "Havaintoja verrataan väestömäärältään ja kehitykseltään erilaisiin kuntiin."},
    {{"määräraho", "avustusten"},
     "Arvioimme, miten määrärahojen taso ja tukimallin muutokset ovat vaikuttaneet toimeenpanoon ja tuloksiin."},
    {{"lain tavoitte", "toimintamallilla"},
     "Arvioimme, miten toimintamalli ja sen toimeenpano ovat tukeneet tavoitteiden saavuttamista."},
};

// Finnish fragments that get a fixed sentence when every cue of the row occurs.
struct FixedRewrite {
  // An empty cue counts as met, so a row with one cue needs only that one.
  std::string_view cues[2];
  std::string_view sentence;
};

// Rows are tried from the top and the first complete match replaces the whole text, so a narrower
// row belongs above a broader one.
constexpr FixedRewrite FIXED_REWRITES[] = {
    {{"vaikutusmekanismien", "toimivuuden analyysi"},
     "Analyysissa tarkastellaan vaikutusmekanismeja ja tukimallin toimivuutta."},
    {{"toimintaympäristömuutosten vaikutusarvio", ""},
     "Arvioimme, miten toimintaympäristön muutokset ovat vaikuttaneet tavoitteiden saavuttamiseen."},
    {{"koulutusmateriaalikokonaisuus", "voi sisältää"},
     "Koulutusmateriaalikokonaisuus rakennetaan kirjallisista ohjeista, esitysmateriaalista ja käytännön "
     "työvälineistä kohderyhmän tarpeen mukaan."},
    {{"elinkeinoelämän varautumisohje", "sisällöllisesti valmis"},
     "Varautumisohje viimeistellään sisällöllisesti valmiiksi ja käytännössä toimivaksi kokonaisuudeksi."},
    {{"skenaariopohjaisissa harjoituksissa testatut skenaariot", ""},
     "Skenaariopohjaisissa harjoituksissa testatut skenaariot ja niihin liittyvät ohjeistukset viedään osaksi "
     "lopullista materiaalikokonaisuutta."},
};

// Words that make a Finnish fragment read as a clause already.
constexpr std::string_view FI_CLAUSE_VERBS[] = {
    "kootaan",     "otetaan",     "kuullaan",     "laaditaan",    "muodostaa",    "verrataan",     "arvioidaan",
    "koostetaan",  "rakennetaan", "toteutetaan",  "analysoidaan", "kartoitetaan", "tarkastellaan", "selvitetään",
    "jäsennetään", "käsitellään", "hyödynnetään", "täsmennetään", "täydennetään",
};
// Tested against every word of the text, not just the last, so a verb in the middle is found as
// well.
constexpr std::string_view FI_CLAUSE_ENDINGS[] = {"taan", "tään", "daan", "dään", "aan", "ään", "vat", "vät", "tiin"};
// Compared with whole lower-cased words, so "is" does not match inside "analysis".
constexpr std::string_view EN_CLAUSE_WORDS[] = {"is",      "are",      "can",      "uses",     "will",    "builds",
                                                "defines", "analyses", "collects", "compares", "supports"};
constexpr std::string_view SV_CLAUSE_WORDS[] = {"sker",       "byggs", "samlas",  "analyseras",
                                                "definieras", "är",    "jämförs", "genomförs"};

// Lead-ins for fragments that are no clause, per offer language.
constexpr std::string_view FRAGMENT_PREFIXES[3] = {"Tässä vaiheessa tehdään ", "This phase includes ",
                                                   "I detta skede genomförs "};

// A list's items as text; a lone value counts as a one-item list.
Strings list_texts(const Json& value) {
  // Any lone value except null becomes one item, numbers and objects included. Blank items are
  // kept, so callers have to normalise and test each text.
  Strings items;
  if (value.is_array()) {
    for (const Json& item : value) items.push_back(text_of(item));
  } else if (!value.is_null()) {
    items.push_back(text_of(value));
  }
  return items;
}

// Expects text that is already lower-cased; the phrases would not match capitals.
bool has_skip_phrase(std::string_view lowered) {
  return contains(lowered, BETWEEN_DATES_SKIP_PHRASE) || contains_any(lowered, METHODS_GLOBAL_SKIP_PHRASES);
}

// Sorting makes the key independent of the order in which the set yields its tokens, so two texts
// with the same tokens in a different word order share one key. The views point into the set,
// which outlives them here.
std::string detail_key(const TokenSet& tokens) {
  std::vector<std::string_view> sorted(tokens.begin(), tokens.end());
  std::sort(sorted.begin(), sorted.end());
  std::string key;
  for (std::string_view token : sorted) {
    if (!key.empty()) key += ' ';
    key += token;
  }
  return key;
}

// The size test is a shortcut, since a larger set cannot fit into a smaller one. An empty part is
// a subset of everything, which is why find_details drops texts without tokens first.
bool is_subset(const TokenSet& part, const TokenSet& whole) {
  if (part.size() > whole.size()) return false;
  for (const std::string& token : part) {
    if (!whole.count(token)) return false;
  }
  return true;
}

// A missing list and an empty list both mean no restriction, so an empty list cannot be used to
// shut out all categories.
bool category_allowed(std::string_view category, const std::optional<std::vector<std::string_view>>& allowed) {
  if (!allowed || allowed->empty()) return true;
  return std::find(allowed->begin(), allowed->end(), category) != allowed->end();
}

bool in_list(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Text ending with a word, a final ".", "!" or "?" allowed after it.
bool ends_with_word(std::string_view lowered, std::string_view word) {
  std::string_view body = lowered;
  // At most one end mark is ignored: "analyysi." still ends with the word, "analyysi..." does not.
  if (!body.empty() && (body.back() == '.' || body.back() == '!' || body.back() == '?')) body.remove_suffix(1);
  if (!ends_with(body, word)) return false;
  // Decoded to code points because the letter before the word may take several bytes.
  // "Kustannusanalyysi" fails on the letter "s", while "palvelujen analyysi" passes on the blank.
  const std::vector<char32_t> before = to_code_points(body.substr(0, body.size() - word.size()));
  if (before.empty()) return true;
  const char32_t last = before.back();
  // A hyphenated compound ("nykytila-analyysi") is one word: cutting its last part
  // would leave a dangling "nykytila-".
  return !(is_alnum_cp(last) || last == U'_' || last == U'-');
}

// The text without its final `word` (and the point after it), trimmed of blanks,
// full stops, commas, colons and semicolons.
std::string strip_final_word(std::string_view text, std::string_view word) {
  // Does not check that the word is there: it cuts as many bytes as the word has, so it may only
  // be called after ends_with_word has agreed. "Palvelujen analyysi." becomes "Palvelujen", and a
  // text that is the word alone becomes empty.
  std::string_view body = text;
  if (!body.empty() && (body.back() == '.' || body.back() == '!' || body.back() == '?')) body.remove_suffix(1);
  // The word is ASCII, so its byte length is the same in any letter case.
  body.remove_suffix(std::min(word.size(), body.size()));
  // Compares single bytes, which cannot damage UTF-8 letters because all listed characters are
  // ASCII.
  auto trimmed = [](char c) { return c == ' ' || c == '.' || c == ',' || c == ':' || c == ';'; };
  std::size_t begin = 0;
  std::size_t end = body.size();
  while (begin < end && trimmed(body[begin])) ++begin;
  while (end > begin && trimmed(body[end - 1])) --end;
  return std::string(body.substr(begin, end - begin));
}

// Decides whether a text can stand as a sentence or needs a lead-in. Expects lower-cased text.
// English and Swedish look for listed words only, while any other language code takes the Finnish
// path with verbs and endings.
bool reads_as_clause(std::string_view lowered, const std::string& language) {
  // The hyphen belongs to a word, so the parts of a compound such as "nykytila-analyysi" are not
  // tested separately.
  static const Regex word_re(R"([A-Za-zÅÄÖåäö\-\\]+)");
  Strings words;
  for (const RegexMatch& match : word_re.find_all(lowered)) words.push_back(match.str());
  if (language == "en") {
    for (const std::string& word : words) {
      if (in_list(word, EN_CLAUSE_WORDS)) return true;
    }
    return false;
  }
  if (language == "sv") {
    for (const std::string& word : words) {
      if (in_list(word, SV_CLAUSE_WORDS)) return true;
    }
    return false;
  }
  // The added blanks let "on" match as a whole word at the start or end of the text too; it is not
  // in the verb table.
  const std::string padded = " " + std::string(lowered) + " ";
  if (contains(padded, " on ")) return true;
  for (const std::string& word : words) {
    if (in_list(word, FI_CLAUSE_VERBS)) return true;
    for (std::string_view ending : FI_CLAUSE_ENDINGS) {
      if (ends_with(word, ending)) return true;
    }
  }
  return false;
}

// Keywords normalised and lower-cased once per search instead of once per candidate.
struct PreparedKeyword {
  std::string text;
  bool long_enough;  // four characters or more: may match as a part
};

// Prepares the list once for a whole search. Blank keywords are dropped, so a list of blanks
// behaves like an empty one.
std::vector<PreparedKeyword> prepare_keywords(Keywords keywords) {
  std::vector<PreparedKeyword> prepared;
  for (std::string_view raw : keywords) {
    std::string keyword = to_lower(normalize_whitespace(raw));
    if (keyword.empty()) continue;
    // Counts characters, not bytes: "työ" has three letters but four bytes, and a byte count would
    // wrongly let it match as a part.
    const bool long_enough = code_point_count(keyword) >= 4;
    prepared.push_back({std::move(keyword), long_enough});
  }
  return prepared;
}

// An empty keyword list matches nothing. As a search condition it therefore finds no details, and
// as an exclusion it removes none.
bool matches_prepared(const TokenSet& tokens, const std::vector<PreparedKeyword>& keywords, bool allow_partial) {
  for (const PreparedKeyword& keyword : keywords) {
    if (tokens.count(keyword.text)) return true;
    if (allow_partial && keyword.long_enough) {
      for (const std::string& token : tokens) {
        // Works in both directions: the keyword "kysely" is found in the token "kyselytutkimus",
        // and the token "kysely" in the keyword "kyselyaineisto".
        if (contains(token, keyword.text) || contains(keyword.text, token)) return true;
      }
    }
  }
  return false;
}

// Gives the column of FRAGMENT_PREFIXES; codes other than "en" and "sv" use Finnish.
std::size_t language_column(const std::string& language) {
  if (language == "en") return 1;
  if (language == "sv") return 2;
  return 0;
}

}  // namespace

// Keeps pointers to the brief and to items inside the plan, so both must outlive the finder and
// stay unchanged. The cached pieces get one empty slot per brief category and are filled on first
// use.
MethodDetailFinder::MethodDetailFinder(const Json& procurement_brief, const Json& offer_plan, LanguageArg language)
    : brief_(&procurement_brief), language_(language.code()), brief_pieces_(METHOD_DETAIL_BRIEF_CATEGORIES.size()) {
  const Json& decomposition = json_field(offer_plan, "service_decomposition");
  if (decomposition.is_array()) {
    for (const Json& item : decomposition) {
      if (!item.is_object()) continue;
      // A service item needs a description or a title, the two fields that detail_pool reads;
      // others would add nothing.
      if (!normalized_text_of(json_field(item, "description")).empty() ||
          !normalized_text_of(json_field(item, "title")).empty()) {
        service_items_.push_back(&item);
      }
    }
  }
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  if (packages.is_array()) {
    for (const Json& package : packages) {
      if (package.is_object()) packages_.push_back(&package);
    }
  }
}

// Joins title, purpose and the three lists into one text and tokenises it once, so a keyword can
// match a package through any of these fields.
TokenSet MethodDetailFinder::package_tokens(const Json& work_package) {
  Strings parts;
  auto add = [&](const Json& value) {
    std::string clean = normalized_text_of(value);
    if (!clean.empty()) parts.push_back(std::move(clean));
  };
  add(json_field(work_package, "title"));
  add(json_field(work_package, "purpose"));
  for (const char* key : {"methods", "method_details", "scope_bullets"}) {
    // Wrapped in Json again so that list items go through the same normalising and blank test as
    // the single fields.
    for (const std::string& item : list_texts(json_field(work_package, key))) add(Json(item));
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  return normalize_tokens(joined);
}

// Prepares the keywords on each call; loops over many texts use matches_prepared with a list
// prepared once.
bool MethodDetailFinder::token_set_matches_keywords(const TokenSet& tokens, Keywords keywords, bool allow_partial) {
  return matches_prepared(tokens, prepare_keywords(keywords), allow_partial);
}

// Returns the packages in plan order, or the caller's fallback when none matches. Tokens are
// cached by package address, which holds because packages_ points into a plan that must not
// change. The method is const but fills the cache, so one finder must not be shared between
// threads without a lock.
PackageList MethodDetailFinder::matching_packages(Keywords keywords, const PackageList& fallback) const {
  const std::vector<PreparedKeyword> prepared = prepare_keywords(keywords);
  PackageList matches;
  for (const Json* package : packages_) {
    auto it = package_tokens_.find(package);
    if (it == package_tokens_.end()) it = package_tokens_.emplace(package, package_tokens(*package)).first;
    if (matches_prepared(it->second, prepared, true)) matches.push_back(package);
  }
  return matches.empty() ? fallback : matches;
}

// A hard phrase decides at once; a soft one counts only without a substantive marker.
// "Aikataulusta sopiminen" is therefore administration.
bool MethodDetailFinder::is_methods_admin_detail(std::string_view text) {
  const std::string lowered = to_lower(normalize_whitespace(text));
  if (contains_any(lowered, METHODS_ADMIN_HARD_PHRASES)) return true;
  return contains_any(lowered, METHODS_ADMIN_SOFT_PHRASES) && !contains_any(lowered, METHODS_SUBSTANTIVE_MARKERS);
}

// Breaks one brief value into pieces that can stand alone, with the splitting rules chosen by
// category. Blank input gives no pieces, any other input at least one as long as the sentence
// splitter finds text.
Strings MethodDetailFinder::expand_brief_value(std::string_view text, std::string_view category) {
  const std::string value = normalize_whitespace(text);
  if (value.empty()) return {};
  // An empty split result keeps the piece whole, so no wording is lost when there is nothing to
  // divide.
  auto split_or_whole = [](const std::string& piece, std::string_view item_category, Strings& out) {
    Strings parts = split_compound_brief_item(piece, item_category);
    if (parts.empty()) {
      out.push_back(piece);
    } else {
      for (std::string& part : parts) out.push_back(std::move(part));
    }
  };
  if (category == "background" || category == "client_goals" || category == "procurement_object") {
    const Strings sentences = split_sentences(value);
    // A single sentence of running text is returned as it is; only longer texts are split further
    // inside their sentences.
    if (sentences.size() <= 1) return {value};
    const std::string_view item_category = category == "procurement_object" ? "scope" : "deliverables";
    Strings pieces;
    for (const std::string& sentence : sentences) split_or_whole(sentence, item_category, pieces);
    return _dedupe_strings(pieces);
  }
  if (category == "service_scope_items") {
    Strings pieces;
    split_or_whole(value, "scope", pieces);
    return pieces;
  }
  if (category == "deliverables") {
    // Unlike the running-text categories above, even a single sentence is split here, because one
    // deliverable line may list several products.
    Strings sentences = split_sentences(value);
    if (sentences.empty()) sentences.push_back(value);
    Strings pieces;
    for (const std::string& sentence : sentences) split_or_whole(sentence, "deliverables", pieces);
    return _dedupe_strings(pieces);
  }
  Strings pieces;
  if (category == "offer_submission_requirements") {
    split_or_whole(value, "offer_submission", pieces);
  } else if (category == "scored_criteria" || category == "mandatory_requirements") {
    split_or_whole(value, "criteria", pieces);
  } else {
    // Remaining categories, among them attachments_and_references and names known only from the
    // source map, stay whole.
    pieces.push_back(value);
  }
  return pieces;
}

// Expands, normalises and filters one category once and returns the cached list afterwards. The
// reference stays valid because brief_pieces_ gets its size in the constructor.
const Strings& MethodDetailFinder::brief_category_pieces(std::size_t category_index) const {
  std::optional<Strings>& cached = brief_pieces_[category_index];
  if (cached) return *cached;
  const std::string_view category = METHOD_DETAIL_BRIEF_CATEGORIES[category_index];
  const Json& value = json_field(*brief_, category);
  Strings values;
  // These two fields are read as one text; the others may be lists, whose items are expanded one
  // by one.
  if (category == "background" || category == "procurement_object") {
    values.push_back(text_of(value));
  } else {
    values = list_texts(value);
  }
  Strings kept;
  for (const std::string& raw : values) {
    for (const std::string& piece : expanded(raw, category)) {
      std::string clean = normalize_whitespace(piece);
      if (clean.empty()) continue;
      const unsigned char verdict = piece_verdict(clean);
      // One set bit is enough to reject a piece from the brief's own fields.
      if (verdict & (PROCESS_PIECE | ADMIN_PIECE | SKIPPED_PIECE)) continue;
      kept.push_back(std::move(clean));
    }
  }
  cached = std::move(kept);
  return *cached;
}

// Keeps each entry's category with its pieces, since the category filter differs between searches
// and is applied later in detail_pool. Entries without pieces are stored too and simply add
// nothing.
const std::vector<MethodDetailFinder::SourceMapPieces>& MethodDetailFinder::source_map_pieces() const {
  if (source_map_pieces_) return *source_map_pieces_;
  std::vector<SourceMapPieces> entries;
  const Json& source_map = json_field(*brief_, "source_map");
  if (source_map.is_array()) {
    for (const Json& entry : source_map) {
      if (!entry.is_object()) continue;
      SourceMapPieces item;
      item.category = normalized_text_of(json_field(entry, "category"));
      // An entry without category reads like background text.
      const std::string_view expand_as = item.category.empty() ? std::string_view("background") : item.category;
      for (const std::string& piece : expanded(text_of(json_field(entry, "text")), expand_as)) {
        std::string clean = normalize_whitespace(piece);
        // The administration bit is not tested here, unlike for the brief's own fields.
        if (clean.empty() || (piece_verdict(clean) & (PROCESS_PIECE | SKIPPED_PIECE))) continue;
        item.pieces.push_back(std::move(clean));
      }
      entries.push_back(std::move(item));
    }
  }
  source_map_pieces_ = std::move(entries);
  return *source_map_pieces_;
}

// Collects brief pieces, source map pieces, service items and package pieces, in that order. The
// order is a priority, because duplicates keep their first occurrence and find_details stops at
// its limit. The category filter touches only the brief and the source map.
Strings MethodDetailFinder::detail_pool(const PackageList& packages, bool include_service_items,
                                        bool include_brief_items,
                                        const std::optional<std::vector<std::string_view>>& brief_categories) const {
  Strings pool;
  if (include_brief_items) {
    for (std::size_t index = 0; index < METHOD_DETAIL_BRIEF_CATEGORIES.size(); ++index) {
      if (!category_allowed(METHOD_DETAIL_BRIEF_CATEGORIES[index], brief_categories)) continue;
      const Strings& pieces = brief_category_pieces(index);
      pool.insert(pool.end(), pieces.begin(), pieces.end());
    }
    for (const SourceMapPieces& entry : source_map_pieces()) {
      // An entry without a category passes every filter.
      if (!entry.category.empty() && !category_allowed(entry.category, brief_categories)) continue;
      pool.insert(pool.end(), entry.pieces.begin(), entry.pieces.end());
    }
  }
  if (include_service_items) {
    for (const Json* item : service_items_) {
      for (const char* key : {"description", "title"}) {
        std::string clean = normalized_text_of(json_field(*item, key));
        if (clean.empty() || has_skip_phrase(to_lower(clean))) continue;
        pool.push_back(std::move(clean));
      }
    }
  }
  for (const Json* package : packages) {
    const Strings& pieces = package_pieces(package);
    pool.insert(pool.end(), pieces.begin(), pieces.end());
  }
  // The cached lists were copied into the pool, so dedupe_pool may move texts out of it without
  // emptying a cache.
  return dedupe_pool(pool);
}

// _dedupe_strings over the pool, whose texts are all whitespace-normalised and
// non-empty already, with the keys kept for the next search.
Strings MethodDetailFinder::dedupe_pool(Strings& pool) const {
  Strings out;
  // Holds views of the keys stored in pool_keys_, whose elements stay in place while the map
  // grows. The key must be looked up before the text is moved into the result.
  std::unordered_set<std::string_view> seen;
  for (std::string& text : pool) {
    auto found = pool_keys_.find(text);
    if (found == pool_keys_.end()) found = pool_keys_.emplace(text, dedupe_key_of_normalized(text)).first;
    if (seen.insert(found->second).second) out.push_back(std::move(text));
  }
  return out;
}

const Strings& MethodDetailFinder::expanded(const std::string& text, std::string_view category) const {
  // The zero byte separates category and text, so that two different pairs cannot run together
  // into the same key.
  std::string key(category);
  key += '\0';
  key += text;
  auto found = expansions_.find(key);
  if (found != expansions_.end()) return found->second;
  return expansions_.emplace(std::move(key), expand_brief_value(text, category)).first->second;
}

// Runs all three tests and stores the result as bits, because callers reject different
// combinations: a process item with a skip phrase gives 1 + 4 = 5. Cached by text, since the same
// wording often appears in several categories.
unsigned char MethodDetailFinder::piece_verdict(const std::string& clean) const {
  auto found = piece_verdicts_.find(clean);
  if (found != piece_verdicts_.end()) return found->second;
  unsigned char verdict = 0;
  if (is_procurement_process_item(clean)) verdict |= PROCESS_PIECE;
  if (is_methods_admin_detail(clean)) verdict |= ADMIN_PIECE;
  if (has_skip_phrase(to_lower(clean))) verdict |= SKIPPED_PIECE;
  return piece_verdicts_.emplace(clean, verdict).first->second;
}

// Method details come first, so they are offered before the shorter method names and the scope
// bullets. Title and purpose help to find a package but are not used as details.
const Strings& MethodDetailFinder::package_pieces(const Json* package) const {
  auto found = package_pieces_.find(package);
  if (found != package_pieces_.end()) return found->second;
  Strings pieces;
  for (const char* key : {"method_details", "methods", "scope_bullets"}) {
    for (const std::string& raw : list_texts(json_field(*package, key))) {
      // Markers are removed repeatedly, so "- • Kysely" becomes "Kysely" and matches the same text
      // written without them.
      std::string clean = normalize_whitespace(strip_known_prefixes(raw, PACKAGE_ITEM_MARKERS));
      if (clean.empty() || is_methods_admin_detail(clean) || has_skip_phrase(to_lower(clean))) continue;
      pieces.push_back(std::move(clean));
    }
  }
  return package_pieces_.emplace(package, std::move(pieces)).first->second;
}

// Caches the lower-cased form and the tokens of a text across searches. The returned reference
// stays valid while the map grows, which find_details relies on.
const MethodDetailFinder::Candidate& MethodDetailFinder::candidate(const std::string& text) const {
  auto found = candidates_.find(text);
  if (found != candidates_.end()) return found->second;
  Candidate entry{to_lower(text), normalize_tokens(text)};
  return candidates_.emplace(text, std::move(entry)).first->second;
}

// Picks up to the limit of details that match the keywords and have not been returned before.
// used_keys_ lives as long as the finder, so a detail goes to the search that asks first, and the
// order of calls changes the results.
Strings MethodDetailFinder::find_details(const MethodDetailSearch& search) {
  // An empty subset means all packages, not none.
  const PackageList& packages = search.package_subset.empty() ? packages_ : search.package_subset;
  const Strings pool =
      detail_pool(packages, search.include_service_items, search.include_brief_items, search.brief_categories);
  const std::vector<PreparedKeyword> keywords = prepare_keywords(search.keywords);
  const std::vector<PreparedKeyword> exclude_keywords = prepare_keywords(search.exclude_keywords);
  Strings result;
  std::unordered_set<std::string> call_keys;
  std::vector<const TokenSet*> accepted;
  for (const std::string& text : pool) {
    // Tested before a text is taken, so a limit of 0 gives an empty result.
    if (result.size() >= search.limit) break;
    const Candidate& entry = candidate(text);
    if (contains_any(entry.lowered, search.exclude_phrases)) continue;
    const TokenSet& tokens = entry.tokens;
    if (tokens.empty()) continue;
    if (!matches_prepared(tokens, keywords, true)) continue;
    // Exclusion needs a whole token while the search above accepts parts: excluding "kysely" does
    // not remove a text about "kyselytutkimus".
    if (matches_prepared(tokens, exclude_keywords, false)) continue;
    bool covered = false;
    for (const TokenSet* earlier : accepted) {
      // Works in one direction only: a later text whose tokens all occur in an accepted one is
      // dropped, but a later text that adds a token is kept. Covers this call alone; earlier
      // searches are compared by exact key.
      if (is_subset(tokens, *earlier)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    std::string key = detail_key(tokens);
    if (call_keys.count(key) || used_keys_.count(key)) continue;
    call_keys.insert(key);
    used_keys_.insert(std::move(key));
    // Points into the candidate cache instead of copying the token set.
    accepted.push_back(&tokens);
    // Rewriting comes last, so that keywords and duplicates are judged by the tender's wording and
    // not by the fixed sentences.
    result.push_back(polish_method_detail_sentence(text));
  }
  return result;
}

// Tries the most specific treatment first: fixed answers to questions, fixed rewrites, the frames
// for a final "analyysi" or "vaikutusarvio", then a lead-in for a fragment or just an end mark for
// a clause. The first four apply to Finnish only.
std::string MethodDetailFinder::polish_method_detail_sentence(std::string_view text) const {
  static const Regex question_re(R"(^(?:miten|millaista|millainen|onko|olisiko|mitä)\b)");
  const std::string clean = normalize_whitespace(text);
  if (clean.empty()) return "";
  const std::string lowered = to_lower(clean);
  const bool finnish = language_ == "fi";
  if (finnish) {
    // A question without a known cue is not dropped but goes on to the later rules. "Miten malli
    // vaikuttaa eri asukasryhmiin?" contains "asukasryhm" and becomes the statement about resident
    // groups.
    if (question_re.search(lowered)) {
      for (const QuestionSentence& row : QUESTION_SENTENCES) {
        for (std::string_view cue : row.cues) {
          if (!cue.empty() && contains(lowered, cue)) return std::string(row.sentence);
        }
      }
    }
    for (const FixedRewrite& row : FIXED_REWRITES) {
      bool all = true;
      for (std::string_view cue : row.cues) {
        if (!cue.empty() && !contains(lowered, cue)) all = false;
      }
      if (all) return std::string(row.sentence);
    }
    // A text such as "Aineistosta tehdään analyysi" already has its verb, and cutting the last
    // word would leave it without an object.
    const bool has_tehdaan = contains(lowered, " tehdään ");
    if (ends_with_word(lowered, "analyysi") && !has_tehdaan) {
      const std::string rest = strip_final_word(clean, "analyysi");
      // A text that is only "analyysi" leaves nothing to frame and falls through to the lead-in:
      // "Tässä vaiheessa tehdään analyysi."
      if (!rest.empty()) return sentence_from_fragment(rest, "Analyysissa tarkastellaan ");
    }
    if (ends_with_word(lowered, "vaikutusarvio") && !has_tehdaan) {
      const std::string rest = strip_final_word(clean, "vaikutusarvio");
      if (!rest.empty()) return sentence_from_fragment(rest, "Vaikutusarviossa tarkastellaan ");
    }
  }
  // "Kysely kunnille" has no verb and becomes "Tässä vaiheessa tehdään kysely kunnille."
  if (!reads_as_clause(lowered, language_)) {
    return sentence_from_fragment(clean, FRAGMENT_PREFIXES[language_column(language_)]);
  }
  return sentence_from_fragment(clean);
}

// Keeps at most one detail per keyword group, the first in the list. With the group "kysely",
// "kunn", the text "Kysely kunnille" claims it and "Kunnille lähetetään kysely" is dropped, while
// "Haastattelut kunnissa" has one hit and stays. Keywords must be lower case.
Strings MethodDetailFinder::prune_redundant_method_details(
    const Strings& details, std::span<const std::vector<std::string_view>> keyword_groups) {
  Strings kept;
  std::vector<bool> claimed(keyword_groups.size(), false);
  for (const std::string& raw : details) {
    std::string clean = normalize_whitespace(raw);
    if (clean.empty()) continue;
    const std::string lowered = to_lower(clean);
    std::optional<std::size_t> group_index;
    for (std::size_t index = 0; index < keyword_groups.size(); ++index) {
      std::size_t hits = 0;
      for (std::string_view keyword : keyword_groups[index]) {
        if (contains(lowered, keyword)) ++hits;
      }
      // Two different keywords are needed, since one alone may be a chance mention. The first
      // group that reaches two decides, so the order of the groups matters.
      if (hits >= 2) {
        group_index = index;
        break;
      }
    }
    if (group_index) {
      if (claimed[*group_index]) continue;
      claimed[*group_index] = true;
    }
    kept.push_back(std::move(clean));
  }
  return kept;
}

// Takes the primary list first and fills up from the secondary one. Only texts that are identical
// after normalising count as duplicates, so a difference in letter case keeps both.
Strings MethodDetailFinder::merge_detail_sets(const Strings& primary, const Strings& secondary,
                                              std::size_t maximum_count) {
  Strings merged;
  // Needed because the limit is otherwise tested only after a text has been added, which would let
  // one through.
  if (maximum_count == 0) return merged;
  for (const Strings* list : {&primary, &secondary}) {
    for (const std::string& raw : *list) {
      std::string clean = normalize_whitespace(raw);
      if (clean.empty() || std::find(merged.begin(), merged.end(), clean) != merged.end()) continue;
      merged.push_back(std::move(clean));
      if (merged.size() >= maximum_count) return merged;
    }
  }
  return merged;
}

}  // namespace tq
