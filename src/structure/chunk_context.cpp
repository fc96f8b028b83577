/*
 * Cuts a run's source text, evidence, brief and offer plan down to what one chunk needs in its
 * prompt. A chunk is a JSON array of section specs, whose titles, focus texts and required points
 * become a keyword set. Source sentences and evidence items are ranked by how many distinct
 * keywords they hold, with fallbacks when too little matches. The brief and the plan are cut by
 * cues in the chapter titles instead, and the same titles pick the writing hints. Inputs are left
 * unchanged, and each result is a new value.
 */
#include "structure/chunk_context.hpp"

#include "ingest/evidence.hpp"
#include "text/predicates.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tq {

namespace {

// How many distinct tokens of `text` are keywords. Scans the text instead of building
// its token set: this runs for every source sentence of every chunk prompt.
class SharedTokenCounter {
 public:
  // Keeps a reference, so the keyword set must outlive the counter and must not change while a
  // count runs.
  explicit SharedTokenCounter(const TokenSet& keywords) : keywords_(keywords) {}
  // Remembers the address of each matched keyword inside the set, which identifies it without
  // copying or comparing strings. The linear search suits the few matches one excerpt gives. With
  // keywords "laatu" and "hinta", a text holding the tokens laatu, laatu and hinta counts 2.
  std::size_t count(std::string_view text) {
    matched_.clear();
    TokenScanner scanner(text);
    while (scanner.next(token_)) {
      auto found = keywords_.find(token_);
      if (found == keywords_.end()) continue;
      // A keyword counts once however often the text repeats it.
      if (std::find(matched_.begin(), matched_.end(), &*found) == matched_.end()) matched_.push_back(&*found);
    }
    return matched_.size();
  }

 private:
  // The token and match buffers are members so that their memory is reused from one text to the
  // next. This makes one counter unfit for use by several threads at once.
  const TokenSet& keywords_;
  std::string token_;
  std::vector<const std::string*> matched_;
};

// The chunk's spec titles, whitespace-normalised, empty ones left out.
std::vector<std::string> chunk_titles(const Json& chunk) {
  // Anything but an array gives no titles, and entries that are not objects are passed over. The
  // normalised form matters later, when work package titles are compared for equality.
  std::vector<std::string> titles;
  if (!chunk.is_array()) return titles;
  for (const Json& spec : chunk) {
    if (!spec.is_object()) continue;
    std::string title = normalize_whitespace(text_of(json_field(spec, "title")));
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

// Copies the items in their order and gives an empty array for a missing or mistyped list, so the
// slice keeps the same shape for the prompt.
Json first_items(const Json& list, std::size_t count) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (out.size() >= count) break;
    out.push_back(item);
  }
  return out;
}

// A string is copied exactly as it stands; other values go through `text_of`.
std::string copied_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return text_of(value);
}

// Cues in the joined, lower-cased chapter titles that call for brief lists.
enum BriefCue : unsigned {
  SCOPE_CUE = 1u << 0,
  METHODS_CUE = 1u << 1,
  SCHEDULE_CUE = 1u << 2,
  STAFF_CUE = 1u << 3,
  REQUIREMENTS_CUE = 1u << 4,
  GOVERNANCE_CUE = 1u << 5,
};

// The cues are searched for anywhere in the joined titles, not just at the start. "2." is
// therefore also found in "2.4", and a subchapter of chapter 2 brings the scope lists too. Entries
// must be lower case, since the titles are lowered first.
static const std::string_view SCOPE_TITLE_CUES[] = {"1.",           "2.", "kohde", "tavoite", "palvelun jäsennys",
                                                    "lopputulokset"};
static const std::string_view METHODS_TITLE_CUES[] = {"menetel"};
static const std::string_view SCHEDULE_TITLE_CUES[] = {"aikataulu"};
// Stems instead of whole words, so that inflected Finnish forms match: "resurss" finds "resurssit"
// and "resurso" finds "resursointi".
static const std::string_view STAFF_TITLE_CUES[] = {"henkilöstö", "resurss", "resurso"};
static const std::string_view REQUIREMENTS_TITLE_CUES[] = {"vaatimukset", "arvioitavat"};
static const std::string_view GOVERNANCE_TITLE_CUES[] = {"ohjaus", "raportointi", "laatu"};

// A list of the brief, how many of its items a chunk gets, and the cues of
// which any lets them in.
struct BriefSliceList {
  // The key is used both to read the brief and to name the list in the slice, so the two always
  // agree.
  const char* key;
  std::size_t limit;
  unsigned cues;
};

// One shared bit between a row and the chunk's cues is enough. A chunk titled "3. Menetelmät" sets
// only the methods cue and gets up to 8 scope items and 6 deliverables, with the other lists
// empty.
static const BriefSliceList BRIEF_SLICE_LISTS[] = {
    {"service_scope_items", 8, SCOPE_CUE | METHODS_CUE},
    {"client_goals", 6, SCOPE_CUE | GOVERNANCE_CUE},
    {"deliverables", 6, SCOPE_CUE | METHODS_CUE},
    {"schedule_constraints", 6, SCHEDULE_CUE},
    {"supplier_requirements", 6, STAFF_CUE},
    {"mandatory_requirements", 8, REQUIREMENTS_CUE},
    {"scored_criteria", 8, REQUIREMENTS_CUE},
    {"attachments_and_references", 6, GOVERNANCE_CUE | REQUIREMENTS_CUE},
};

// These texts go into every slice, whatever the titles say, so each chunk knows which procurement
// it writes about.
static const char* const BRIEF_SLICE_TEXTS[] = {"procurement_title", "background", "procurement_object"};

// Narrative outlines worth carrying into every chunk.
static const std::string_view NARRATIVE_SECTION_CUES[] = {"hankinnan kohde", "menetelm",     "lopputul", "aikataulu",
                                                          "henkilöstö",      "vaatimuksiin", "ohjaus"};

// For a title that triggers the rule, `boundary` is added to the list of role boundaries and
// `guidance` is stored under that title.
struct ChunkHintRule {
  std::string_view boundary;
  std::string_view guidance;
};

// In the order the rules are tried: methods, service structure, work package
// overview, a single work package, the opening and scope chapters.
static const ChunkHintRule CHUNK_HINT_RULES[] = {
    {"Menetelmäluvussa kuvataan toteutustapa vaihe vaiheelta, ei toisteta yleistä hankintakuvausta.",
     "Oleta, että palvelun osa-alueet on jo nimetty edellisessä luvussa. Jaa menetelmäkuvaus toteutustavan mukaan: "
     "mitä valmistellaan, mitä aineistoa käytetään, keitä kuullaan, mitä analyyseja tehdään, miten vaihtoehtoja "
     "vertaillaan ja mitä välituloksia syntyy. Vältä toistamasta työpakettitaulukon bullet-listoja, työpakettien "
     "nimiä tai palvelun osa-alueiden kuvauksia sellaisenaan. Kerro mitä konkreettisesti tehdään ja miten."},
    {"Palvelun jäsennyksessä kuvataan mitä toimeksianto sisältää ja mitä tuloksia tilaaja odottaa, ei vielä "
     "yksityiskohtaista toteutustapaa.",
     "Jäsennä hankittava palvelu tarjouspyynnön omilla osa-alueilla ja pidä fokus sisällössä, tavoitteissa ja "
     "odotetuissa lopputuloksissa. Älä kuvaa tässä luvussa aineistojen keruuta, haastattelujen toteutusta, "
     "analyysikehikkoa tai vertailumenetelmiä yksityiskohtaisesti; ne kuuluvat menetelmälukuun."},
    {"Työpakettien kokonaisuus kuvaa paketoinnin logiikan, riippuvuudet ja punaisen langan, ei yksittäisten "
     "työpakettien kenttiä kokonaan uudelleen.",
     "Kuvaa ensin miksi juuri nämä työpaketit on muodostettu, sitten käy ne järjestyksessä läpi yhdellä tiiviillä "
     "virkkeellä per työpaketti, ja päätä luku riippuvuuksiin, päätöspisteisiin ja siihen miten paketit johtavat "
     "lopullisiin tuotoksiin. Älä kopioi työpakettien Tavoite-, Sisältö- tai Tuotos-kenttiä tähän lukuun."},
    {"Työpaketissa kuvataan vain tämän työpaketin operatiiviset toimet ja tuotokset, ei muiden työpakettien "
     "sisältöä.",
     "Pidä fokus vain tämän työpaketin toimissa, aikataulussa, tuotoksissa ja resursoinnissa."},
    {"Avaus- ja kohdeluvuissa kuvataan mitä tehdään ja miksi, ei vielä koko menetelmälukua tai "
     "työpakettitaulukoiden detaljeja.",
     "Peilaa tarjouspyynnön omaa rakennetta. Numeroi hankinnan osa-alueet tarjouspyynnön järjestyksessä ennen "
     "asiantuntijatulkintaa ja erottele selvästi hankinnan kohde, tilaajan tavoitteet ja toimeksiannon tulokset."},
};

// The index of the first hint rule that the title triggers, or -1.
int hint_rule_for_title(const std::string& title) {
  // The numbers returned are positions in CHUNK_HINT_RULES, so a row moved or inserted there needs
  // the same change here. The first match wins: "2.2 Menetelmät" gets the methods rule, not the
  // one for 2.2.
  const std::string lowered = to_lower(title);
  if (contains(lowered, "menetel")) return 0;
  if (starts_with(title, "2.2")) return 1;
  if (starts_with(title, "2.4")) return 2;
  if (is_work_package_offer_title(title)) return 3;
  // The blank after "2." keeps this to the main chapter; "2.1" or "2.3" does not match it and gets
  // a hint only through its words.
  if (contains(lowered, "hankinnan kohde") || starts_with(title, "2. ")) return 4;
  return -1;
}

}  // namespace

// Uses the same scanner as the sentence and evidence counts, so tokens on both sides are formed
// alike and can be compared directly. A chunk that is not an array, or whose specs hold no text,
// gives an empty set, which callers treat as no preference.
TokenSet section_specs_keyword_set(const Json& chunk) {
  TokenSet keywords;
  if (!chunk.is_array()) return keywords;
  std::string token;
  auto add = [&](const Json& value) {
    const std::string text = text_of(value);
    TokenScanner scanner(text);
    while (scanner.next(token)) keywords.insert(token);
  };
  for (const Json& spec : chunk) {
    if (!spec.is_object()) continue;
    add(json_field(spec, "title"));
    add(json_field(spec, "focus"));
    const Json& points = json_field(spec, "required_points");
    if (points.is_array()) {
      for (const Json& point : points) add(point);
    }
  }
  return keywords;
}

// Builds the keyword set from the chunk; the blank check comes first so that no set is built for a
// text with nothing in it.
std::string focused_source_excerpt(std::string_view text, const Json& chunk, long long max_chars) {
  if (trim_view(text).empty()) return "";
  return focused_source_excerpt(text, section_specs_keyword_set(chunk), max_chars);
}

std::string focused_source_excerpt(std::string_view text, const TokenSet& keywords, long long max_chars) {
  if (trim_view(text).empty()) return "";
  // The index built here serves this one excerpt. For many chunks over the same text, keep one
  // `ExcerptSource` and call it with each keyword set, so the text is split and scanned once.
  return ExcerptSource(text).focused_excerpt(keywords, max_chars);
}

// Splits the text once and records which sentences hold each token. An excerpt can then look up
// its keywords instead of scanning the text again. Lengths are counted in code points, not bytes,
// so "ä" costs 1 against the limit.
ExcerptSource::ExcerptSource(std::string_view text) : text_(text), blank_(trim_view(text).empty()) {
  if (blank_) return;
  sentences_ = split_sentences(text);
  sentence_chars_.reserve(sentences_.size());
  std::string token;
  for (std::size_t index = 0; index < sentences_.size(); ++index) {
    sentence_chars_.push_back(code_point_count(sentences_[index]));
    TokenScanner scanner(sentences_[index]);
    const auto position = static_cast<std::uint32_t>(index);
    while (scanner.next(token)) {
      std::vector<std::uint32_t>& holders = sentences_by_token_[token];
      // A token counts once per sentence however often the sentence repeats it.
      if (holders.empty() || holders.back() != position) holders.push_back(position);
    }
  }
}

// Picks the best-scoring sentences that fit in `max_chars` and joins them with line breaks, best
// first and not in text order. Falls back to `excerpt_with_coverage` when there are no keywords or
// no sentence could be taken, and adds to a thin result.
std::string ExcerptSource::focused_excerpt(const TokenSet& keywords, long long max_chars) const {
  if (blank_) return "";
  // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // number.
  const long long limit = std::max(0LL, max_chars);
  const std::size_t coverage_limit = static_cast<std::size_t>(limit);
  if (keywords.empty()) return excerpt_with_coverage(text_, coverage_limit);

  // A sentence's score is the number of distinct keywords it holds.
  std::vector<std::uint32_t> scores(sentences_.size(), 0);
  std::vector<std::uint32_t> scored;
  for (const std::string& keyword : keywords) {
    auto found = sentences_by_token_.find(keyword);
    if (found == sentences_by_token_.end()) continue;
    for (const std::uint32_t index : found->second) {
      // The first hit puts the sentence on the list and later hits only raise its score, so each
      // sentence is listed once and those without a keyword never appear.
      if (scores[index]++ == 0) scored.push_back(index);
    }
  }
  // Best first; equal scores in text order.
  std::sort(scored.begin(), scored.end(), [&scores](std::uint32_t a, std::uint32_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  });

  // Leave room in the prompt once three quarters are filled; shorter sentences
  // may still fit after a long one did not.
  const long long stop_at = static_cast<long long>(static_cast<double>(limit) * 0.75);
  std::unordered_set<std::string> taken_lowered;
  std::vector<const std::string*> taken;
  long long running = 0;
  for (const std::uint32_t index : scored) {
    // Every sentence after the first costs one more character for the line break put before it
    // when the excerpt is joined.
    const long long cost = static_cast<long long>(sentence_chars_[index]) + (taken.empty() ? 0 : 1);
    if (running + cost > limit) continue;
    std::string lowered = to_lower(sentences_[index]);
    // The same sentence in another letter case counts as a repeat, so headings or clauses repeated
    // in the source do not use up room.
    if (taken_lowered.count(lowered)) continue;
    taken_lowered.insert(std::move(lowered));
    taken.push_back(&sentences_[index]);
    running += cost;
    if (running >= stop_at) break;
  }
  // Reached when no sentence holds a keyword, or when each one that does is longer than the limit.
  if (taken.empty()) return excerpt_with_coverage(text_, coverage_limit);

  std::string excerpt;
  for (const std::string* sentence : taken) {
    if (!excerpt.empty()) excerpt += '\n';
    excerpt += *sentence;
  }
  const long long excerpt_chars = static_cast<long long>(code_point_count(excerpt));
  // Less than 45 percent of the limit counts as thin. With a limit of 1000, an excerpt of 300
  // characters and a coverage text of 900 are joined and cut back to 1000. Coverage no longer than
  // the excerpt is left out.
  if (excerpt_chars < static_cast<long long>(static_cast<double>(limit) * 0.45)) {
    std::string coverage = excerpt_with_coverage(text_, coverage_limit);
    if (static_cast<long long>(code_point_count(coverage)) > excerpt_chars) {
      return safe_excerpt(excerpt + " " + coverage, coverage_limit);
    }
  }
  return utf8_prefix(excerpt, coverage_limit);
}

Json select_relevant_evidence_items(const Json& evidence_index, const Json& chunk, long long limit) {
  if (!evidence_index.is_array() || evidence_index.empty()) return Json::array();
  return select_relevant_evidence_items(evidence_index, section_specs_keyword_set(chunk), limit);
}

// Takes the items that share most keywords with the chunk, then fills the remaining places in
// index order. With a limit of 5 and three matching items, those three come first by score and two
// others follow. A limit below 1 is raised to 1.
Json select_relevant_evidence_items(const Json& evidence_index, const TokenSet& keywords, long long limit) {
  const std::size_t wanted = static_cast<std::size_t>(std::max(1LL, limit));
  Json out = Json::array();
  if (!evidence_index.is_array() || evidence_index.empty()) return out;

  std::vector<const Json*> items;
  for (const Json& item : evidence_index) {
    if (item.is_object()) items.push_back(&item);
  }
  // Without keywords there is nothing to rank by, so the first items are taken in their order in
  // the index.
  if (keywords.empty()) {
    for (const Json* item : items) {
      if (out.size() >= wanted) break;
      out.push_back(*item);
    }
    return out;
  }

  std::vector<std::pair<std::size_t, const Json*>> ranked;
  ranked.reserve(items.size());
  SharedTokenCounter counter(keywords);
  for (const Json* item : items) {
    const Json& excerpt = json_field(*item, "excerpt");
    // The excerpt is scanned in place when it is already a string; `text_of` is called only for
    // other values.
    ranked.emplace_back(
        excerpt.is_string() ? counter.count(excerpt.get_ref<const std::string&>()) : counter.count(text_of(excerpt)),
        item);
  }
  // The stable sort keeps items of equal score in index order, so the same input gives the same
  // selection.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::unordered_set<std::string> taken_ids;
  for (const auto& [score, item] : ranked) {
    // The list is sorted, so the first zero means that no matching item is left.
    if (score == 0 || out.size() >= wanted) break;
    taken_ids.insert(text_of(json_field(*item, "id")));
    out.push_back(*item);
  }
  if (out.size() >= wanted) return out;

  // Fills up with items whose id has not been taken, so the prompt still gets evidence when few
  // excerpts match. Each id added is remembered too.
  for (const Json* item : items) {
    if (out.size() >= wanted) break;
    std::string id = text_of(json_field(*item, "id"));
    if (taken_ids.count(id)) continue;
    taken_ids.insert(std::move(id));
    out.push_back(*item);
  }
  return out;
}

// Every key is present in the result whatever the cues are; a list that no cue lets in is an empty
// array. The cues are gathered over all the chunk's titles together, so one schedule chapter
// brings the schedule constraints to the whole chunk.
Json slice_procurement_brief_for_chunk(const Json& procurement_brief, const Json& chunk) {
  const std::vector<std::string> titles = chunk_titles(chunk);
  std::string title_text;
  for (const std::string& title : titles) {
    if (!title_text.empty()) title_text += ' ';
    title_text += title;
  }
  title_text = to_lower(title_text);
  const bool any_work_package = std::any_of(
      titles.begin(), titles.end(), [](const std::string& title) { return is_work_package_offer_title(title); });

  unsigned cues = 0;
  if (contains_any(title_text, SCOPE_TITLE_CUES)) cues |= SCOPE_CUE;
  // A work package describes both how and when work is done, so its title alone sets the methods
  // and schedule cues, even without those words in it.
  if (contains_any(title_text, METHODS_TITLE_CUES) || any_work_package) cues |= METHODS_CUE;
  if (contains_any(title_text, SCHEDULE_TITLE_CUES) || any_work_package) cues |= SCHEDULE_CUE;
  if (contains_any(title_text, STAFF_TITLE_CUES)) cues |= STAFF_CUE;
  if (contains_any(title_text, REQUIREMENTS_TITLE_CUES)) cues |= REQUIREMENTS_CUE;
  if (contains_any(title_text, GOVERNANCE_TITLE_CUES)) cues |= GOVERNANCE_CUE;

  Json slice = Json::object();
  for (const char* key : BRIEF_SLICE_TEXTS) slice[key] = copied_text(json_field(procurement_brief, key));
  for (const BriefSliceList& list : BRIEF_SLICE_LISTS) {
    slice[list.key] =
        (cues & list.cues) ? first_items(json_field(procurement_brief, list.key), list.limit) : Json::array();
  }
  return slice;
}

// Turns the titles into flags first and then cuts each part of the plan by them. The opening
// section and the matching narrative sections go to every chunk, while work packages and the two
// matrices are included only for chapters that use them.
Json slice_offer_plan_for_chunk(const Json& offer_plan, const Json& chunk) {
  const std::vector<std::string> titles = chunk_titles(chunk);
  std::vector<std::string> lowered_titles;
  std::unordered_set<std::string> work_package_titles;
  bool decomposition_detail = false;
  bool methods = false;
  bool overview = false;
  bool requirements = false;
  bool criteria = false;
  for (const std::string& title : titles) {
    std::string lowered = to_lower(title);
    if (is_work_package_offer_title(title)) work_package_titles.insert(title);
    if (starts_with(title, "2.2") || starts_with(title, "2. ") || contains(lowered, "hankinnan kohde") ||
        contains(lowered, "palvelun jäsennys")) {
      decomposition_detail = true;
    }
    if (contains(lowered, "menetel")) methods = true;
    if (starts_with(title, "2.4")) overview = true;
    if (contains(lowered, "vaatimukset")) requirements = true;
    // A requirements chapter sets this flag as well, so it gets the scoring matrix besides the
    // compliance matrix; a chapter on scored matters alone gets only the scoring one.
    if (contains(lowered, "arvioitavat") || contains(lowered, "vaatimukset")) criteria = true;
  }

  Json slice = Json::object();
  const Json& opening = json_field(offer_plan, "opening_section");
  slice["opening_section"] = opening.is_object() ? opening : Json::object();

  Json decomposition = Json::array();
  const Json& service_decomposition = json_field(offer_plan, "service_decomposition");
  if (service_decomposition.is_array()) {
    std::size_t records = 0;
    for (const Json& item : service_decomposition) {
      if (!item.is_object()) continue;
      // Counts the objects looked at, not those kept. If two of the first six have neither title
      // nor description, the compact form holds four and the seventh is not tried.
      if (records++ >= 6) break;
      // A chunk that also holds a scope or service structure chapter gets the full records, since
      // that chapter has to describe the areas.
      if (methods && !decomposition_detail) {
        // The methods chapter only needs to know which areas exist.
        std::string title = normalize_whitespace(text_of(json_field(item, "title")));
        if (title.empty()) title = normalize_whitespace(text_of(json_field(item, "description")));
        if (title.empty()) continue;
        Json compact = Json::object();
        compact["number"] = json_field(item, "number");
        compact["title"] = std::move(title);
        decomposition.push_back(std::move(compact));
      } else {
        decomposition.push_back(item);
      }
    }
  }
  slice["service_decomposition"] = std::move(decomposition);

  Json packages = Json::array();
  const Json& work_packages = json_field(offer_plan, "operational_work_packages");
  // The overview chapter gets all packages that have a title. A single package chapter gets just
  // the packages whose normalised title equals its own exactly, letter case included, so another
  // package's content does not leak into it.
  if (work_packages.is_array() && (overview || !work_package_titles.empty())) {
    for (const Json& package : work_packages) {
      if (!package.is_object()) continue;
      std::string title = normalize_whitespace(text_of(json_field(package, "title")));
      if (title.empty()) continue;
      if (overview || work_package_titles.count(title)) packages.push_back(package);
    }
  }
  slice["operational_work_packages"] = std::move(packages);

  slice["compliance_matrix"] =
      requirements ? first_items(json_field(offer_plan, "compliance_matrix"), 8) : Json::array();
  slice["scoring_matrix"] = criteria ? first_items(json_field(offer_plan, "scoring_matrix"), 8) : Json::array();

  Json narratives = Json::array();
  const Json& narrative_sections = json_field(offer_plan, "narrative_sections");
  if (narrative_sections.is_array()) {
    for (const Json& section : narrative_sections) {
      // The bound is on sections kept, so ones that match no cue do not use up the six places.
      if (narratives.size() >= 6) break;
      if (!section.is_object()) continue;
      std::string title = to_lower(normalize_whitespace(text_of(json_field(section, "title"))));
      if (title.empty() || !contains_any(title, NARRATIVE_SECTION_CUES)) continue;
      narratives.push_back(section);
    }
  }
  slice["narrative_sections"] = std::move(narratives);
  return slice;
}

// Lists every title, but adds a boundary and guidance only where a rule applies, so the two may
// have fewer entries than there are titles. When a title occurs twice its boundary is listed
// twice, while the guidance, keyed by title, is held once.
Json build_chunk_context_hints(const Json& chunk) {
  const std::vector<std::string> titles = chunk_titles(chunk);
  Json section_titles = Json::array();
  Json boundaries = Json::array();
  Json guidance = Json::object();
  for (const std::string& title : titles) {
    section_titles.push_back(title);
    int rule = hint_rule_for_title(title);
    if (rule < 0) continue;
    const ChunkHintRule& hint = CHUNK_HINT_RULES[rule];
    boundaries.push_back(std::string(hint.boundary));
    guidance[title] = std::string(hint.guidance);
  }
  Json hints = Json::object();
  hints["section_titles"] = std::move(section_titles);
  hints["role_boundaries"] = std::move(boundaries);
  hints["section_specific_guidance"] = std::move(guidance);
  return hints;
}

}  // namespace tq
