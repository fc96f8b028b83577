// The decomposition chapter and the work package sections written from the plan.
#include "planning/plan_sections.hpp"

#include "analysis/procurement_brief.hpp"
#include "planning/resources_schedule.hpp"
#include "planning/work_package_inference.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// Drops all trailing full stops, so "..." becomes empty. The result is a view into the caller's
// text, which has to stay alive while the view is used.
std::string_view rstrip_points(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// One text per language, in the column order of LanguageArg::index().
using Localized = std::string_view[3];

// ---------------------------------------------------------------------------
// Decomposition chapter texts

const Localized DECOMPOSITION_INTRODUCTION = {
    "Jäsennämme tässä luvussa hankittavan palvelun osa-alueisiin, jotta tilaajan on helppo nähdä, mitä "
    "kokonaisuus sisältää, miksi kukin osa-alue kuuluu toimeksiantoon ja mitä tuloksia siitä tavoitellaan.",
    "In this chapter, we structure the service into clear components so that the client can easily see what the "
    "assignment contains, why each component belongs to the whole and what results are expected from it.",
    "I detta kapitel strukturerar vi tjansten i tydliga delomraden sa att bestallaren enkelt kan se vad uppdraget "
    "innehaller, varfor varje delomrade hor till helheten och vilka resultat som efterstravas.",
};

// Limits the plan entries looked at and, in the fallback, the areas taken from the brief, so the
// chapter has at most eight area paragraphs.
constexpr std::size_t MAX_SERVICE_AREAS = 8;

// Lead words after which the title no longer names the area, so the heading is
// taken from the description instead.
constexpr std::string_view HEADING_LEAD_WORDS[] = {
    "miten ",
    "määritellään ",
    "hyödynnetään ",
    "tuotetaan ",
    "testataan ",
    "päivitetään ",
    "arvioidaan ",
    "selvitetään ",
    "tarkastellaan ",
    "kootaan ",
    "hankkeessa arvioidaan ",
};

// One row of the fixed heading table. The cues are lower-case substrings because they are looked
// up in lower-cased text; a capital letter in a cue would keep the row from matching.
struct FixedHeadingRule {
  std::vector<std::string_view> cues;  // all required
  std::string_view heading;
};

// Rows are tried from the top and the first one whose cues all occur wins, so order matters: a
// text naming both "toimintaympäristö" and "asukasryhm" gets the operating environment heading.
// Many cues are word stems, which lets inflected Finnish forms match.
const FixedHeadingRule FIXED_AREA_HEADINGS[] = {
    {{"lain", "toimivuus", "vaikuttavuus"}, "Lain toimivuus ja vaikuttavuus"},
    {{"toimintaympäristö"}, "Toimintaympäristön muutokset"},
    {{"avustus", "määräraha"}, "Avustukset ja resurssit"},
    {{"väestömäär", "väestökehity", "kunn"}, "Kuntien vertailu"},
    {{"asukasryhm"}, "Asukasryhmien tarpeet"},
    {{"kohdentaminen", "ulkoistaa", "asumismuoto"}, "Kohdentaminen ja järjestämistavat"},
    {{"sisältörakenne", "kohderyh"}, "Sisältörakenne ja kohderyhmät"},
    {{"tausta-aineisto", "verkkokysely", "haastattel"}, "Lähtöaineisto ja käyttäjätarpeet"},
    {{"varautumisohje", "koulutusmateriaal"}, "Materiaalien tuotanto"},
    {{"skenaariopohj", "harjoitus"}, "Skenaariopohjainen testaus"},
    {{"viimeistellään", "koulutuspäiv"}, "Viimeistely ja käyttöönotto"},
};

constexpr std::string_view AREA_LIST_MARKS[] = {"-", "•", "·"};

// The lead ends in a space so that it matches a whole word, and the replacement ends in one so
// that the rest of the text can be appended directly.
struct LeadWordReplacement {
  std::string_view lead;
  std::string_view replacement;
};

const LeadWordReplacement FINNISH_SCOPE_LEADS[] = {
    {"miten ", "Tässä osa-alueessa keskeinen tarkastelukysymys on, miten "},
    {"hankkeessa arvioidaan ", "Tässä osa-alueessa arvioidaan "},
    {"arvioidaan ", "Tässä osa-alueessa tarkastellaan "},
    {"selvitetään ", "Tässä osa-alueessa tarkastelun kohteena on "},
    {"tarkastellaan ", "Tässä osa-alueessa tarkastelun kohteena on "},
    {"vertaillaan ", "Tässä osa-alueessa vertaillaan "},
    {"määritellään ", "Tässä osa-alueessa määritellään "},
    {"hyödynnetään ", "Tässä osa-alueessa hyödynnetään "},
    {"tuotetaan ", "Tässä osa-alueessa tuotetaan "},
    {"testataan ", "Tässä osa-alueessa testataan "},
    {"päivitetään ", "Tässä osa-alueessa päivitetään "},
    {"kootaan ", "Tässä osa-alueessa kootaan "},
    {"perehdytään ", "Tässä osa-alueessa syvennytään "},
    {"tutustutaan ", "Tässä osa-alueessa syvennytään "},
};

// Openings for texts that start with none of the Finnish leads above, and for all English and
// Swedish texts, where the leads are not tried.
const Localized SCOPE_SENTENCE_FRAMES = {
    "Tässä osa-alueessa keskitytään siihen, että ",
    "This service area focuses on making sure that ",
    "I detta delomrade ligger tyngdpunkten pa att ",
};

// Pieces that describe the procurement itself rather than a result of the work.
constexpr std::string_view RESULT_CANDIDATE_EXCLUSIONS[] = {
    "tuloksia voidaan käyttää",
    "varautuu myös",
    "taustatiedoksi",
    "eivät ole tämän hankinnan kohteena",
    "hankinnan kohteena on",
    "myöhemmin vuonna",
    "hankinnan kohteena on yksinomaan",
    "hankinnan kokonaishinta",
    "konsulttipäivän hinta",
    "työmääräarvio",
    "vertailuperusteisiin",
    "hankinnan kuvaus",
    "liite 1",
};

// Stems that mark a client goal as naming something produced. Deliverables are not tested against
// them; only goals are.
constexpr std::string_view RESULT_GOAL_CUES[] = {
    "analyysi", "selvitys",  "suosit",   "johtopäät",  "raport",
    "esitys",   "materiaal", "koulutus", "toimenpide", "vaihtoehto",
};

// Counted in code points rather than bytes, so that ä and ö do not shorten the allowance. A piece
// of exactly 220 is kept.
constexpr std::size_t MAX_RESULT_CANDIDATE_CHARS = 220;

const Localized RESULT_TESTED_PACKAGE = {
    "Osa-alueesta syntyy tilaajalle käyttöön soveltuva, testattu ja selkeästi jäsennetty kokonaisuus.",
    "This area produces a tested, clearly structured package that is ready for practical use.",
    "Detta delomrade ger bestallaren en testad och tydligt strukturerad helhet som ar redo att anvandas i praktiken.",
};
const Localized RESULT_STRUCTURED_ANALYSIS = {
    "Osa-alueesta syntyy tilaajalle jäsennetty analyysi, jonka pohjalta voidaan tehdä perusteltuja johtopäätöksiä "
    "ja ratkaisuja.",
    "This area produces a structured analysis that supports well-founded conclusions and decisions.",
    "Detta delomrade ger bestallaren en strukturerad analys som gor det mojligt att dra valgrundade slutsatser och "
    "fatta beslut.",
};
const Localized RESULT_INTERMEDIATE_OUTPUT = {
    "Osa-alueesta syntyy tilaajalle jäsennetty välitulos, joka tukee päätöksentekoa ja työn seuraavia vaiheita.",
    "This area produces a structured intermediate output that supports decision-making and the next steps of the "
    "work.",
    "Detta delomrade ger bestallaren ett strukturerat mellanresultat som stodjer beslutsfattandet och arbetets "
    "foljande steg.",
};
const Localized RESULT_MATCH_FRAMES = {
    "Tilaaja saa tästä osa-alueesta ",
    "The client receives from this area ",
    "Som resultat av detta delomrade far bestallaren ",
};
// This sentence and the next exist in Finnish only, because the branch that picks them runs for
// language index 0 alone.
constexpr std::string_view RESULT_MATERIAL_FRAME =
    "Osa-alueesta syntyy tilaajalle hyväksyttävä materiaalirunko ja selkeä sisällöllinen määrittely.";
constexpr std::string_view RESULT_MATERIAL_PACKAGE =
    "Osa-alueesta syntyy tilaajalle käyttöön soveltuva, testattu ja selkeästi jäsennetty materiaalikokonaisuus.";

// ---------------------------------------------------------------------------

struct ServiceArea {
  // Kept as the plan gave it, whatever its JSON type. The chapter text does not print it but
  // counts its own positions.
  Json number;
  std::string title;
  std::string description;
};

// Reads the areas from the plan's decomposition and turns to the brief's scope items only when the
// plan yields no usable area; the two sources are not mixed.
std::vector<ServiceArea> service_areas(const Json& brief, const Json& plan) {
  std::vector<ServiceArea> areas;
  const Json& decomposition = json_field(plan, "service_decomposition");
  if (decomposition.is_array()) {
    // The cap applies before unusable entries are skipped, and a skipped entry uses up its slot:
    // of ten entries whose first two have no text, six areas remain.
    const std::size_t count = std::min(MAX_SERVICE_AREAS, decomposition.size());
    for (std::size_t i = 0; i < count; ++i) {
      const Json& entry = decomposition[i];
      if (!entry.is_object()) continue;
      std::string description = normalized_text_of(json_field(entry, "description"));
      // An entry with only a title uses it as its description too, and an entry with neither is
      // dropped, so areas from the plan have a non-empty description.
      if (description.empty()) description = normalized_text_of(json_field(entry, "title"));
      if (description.empty()) continue;
      std::string title = normalized_text_of(json_field(entry, "title"));
      if (title.empty()) title = normalize_whitespace(summarize_scope_item_for_title(description));
      areas.push_back({json_field(entry, "number"), std::move(title), std::move(description)});
    }
  }
  if (areas.empty()) {
    long long number = 1;
    for (std::string& item : normalized_text_items(json_field(brief, "service_scope_items"))) {
      if (areas.size() == MAX_SERVICE_AREAS) break;
      std::string title = summarize_scope_item_for_title(item);
      // The item is moved into the area here, so the title has to be summarised from it
      // beforehand. Numbers run from 1 in the order of the brief.
      areas.push_back({Json(number++), std::move(title), std::move(item)});
    }
  }
  return areas;
}

// The brief's values cut into result-like pieces of two or more words.
Strings clean_candidates(const Strings& values) {
  // Runs of letters, hyphens and backslashes count as words and digits do not: "Raportti 2025" has
  // one word and is dropped by the test for two.
  static const Regex word_re(R"([A-Za-zÅÄÖåäö\-\\]+)");
  Strings kept;
  for (const std::string& value : values) {
    Strings pieces = split_compound_brief_item(value, "deliverables");
    // A value that the splitter returns nothing for is still tried whole, and has to pass the same
    // filters as a split piece.
    if (pieces.empty()) pieces.push_back(value);
    for (const std::string& piece : pieces) {
      if (piece.empty() || code_point_count(piece) > MAX_RESULT_CANDIDATE_CHARS) continue;
      if (contains_any(to_lower(piece), RESULT_CANDIDATE_EXCLUSIONS)) continue;
      if (word_re.find_all(piece).size() < 2) continue;
      kept.push_back(piece);
    }
  }
  return _dedupe_strings(kept);
}

// Size of the intersection. Walking the smaller set and looking tokens up in the larger keeps the
// cost down, and the result is the same with the arguments swapped.
std::size_t shared_token_count(const TokenSet& a, const TokenSet& b) {
  const TokenSet& small = a.size() <= b.size() ? a : b;
  const TokenSet& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  for (const std::string& token : small) shared += large.count(token);
  return shared;
}

// The brief's deliverables, then its goals that name a result, cleaned, with their
// tokens: the texts a service area's result sentence may quote.
struct ResultCandidates {
  // The two vectors run in parallel: tokens[i] belongs to texts[i]. Code that adds, removes or
  // reorders texts has to do the same to tokens.
  Strings texts;
  std::vector<TokenSet> tokens;
};

// Deliverables go in before goals because the reader takes the first match, so a matching
// deliverable beats a goal that would match as well.
ResultCandidates result_candidates(const Json& brief) {
  ResultCandidates candidates;
  candidates.texts = clean_candidates(normalized_text_items(json_field(brief, "deliverables")));
  for (std::string& goal : clean_candidates(normalized_text_items(json_field(brief, "client_goals")))) {
    if (contains_any(to_lower(goal), RESULT_GOAL_CUES)) candidates.texts.push_back(std::move(goal));
  }
  // Tokens are computed only after both sources are in, which keeps their indices in step with the
  // texts.
  for (const std::string& text : candidates.texts) candidates.tokens.push_back(normalize_tokens(text));
  return candidates;
}

// Quotes the first candidate that shares enough words with the area; without one it falls back to
// a fixed sentence chosen by cue words. `lang` is the column of the localized tables, with 0 for
// Finnish.
std::string expected_result_sentence(const Json& item, const Json& brief, const ResultCandidates& candidates,
                                     std::size_t lang) {
  const std::string title = normalized_text_of(json_field(item, "title"));
  const std::string description = normalized_text_of(json_field(item, "description"));

  const TokenSet area_tokens = normalize_tokens(description.empty() ? title : description);
  const std::string* match = nullptr;
  for (std::size_t i = 0; i < candidates.texts.size(); ++i) {
    // Two shared tokens are enough and the search stops there. If candidate 0 shares two tokens
    // and candidate 3 shares five, candidate 0 is quoted: list order decides, not the best
    // overlap.
    if (shared_token_count(candidates.tokens[i], area_tokens) >= 2) {
      match = &candidates.texts[i];
      break;
    }
  }

  if (match == nullptr) {
    // The procurement object is part of the context, so a cue in it affects each area that found
    // no match, even if the area's own text lacks the cue.
    const std::string context =
        to_lower(title + " " + description + " " + text_of(json_field(brief, "procurement_object")));
    // Tested before the analysis cues, so a context with both "koulutus" and "analyysi" gets the
    // tested package sentence.
    if (contains_any(context, {"materiaali", "koulutus", "ohje", "skenaario", "harjoitus"})) {
      return std::string(RESULT_TESTED_PACKAGE[lang]);
    }
    if (contains_any(context, {"arvio", "vaikut", "analyysi", "vertail", "toimintamalli", "laki", "nykytila"})) {
      return std::string(RESULT_STRUCTURED_ANALYSIS[lang]);
    }
    return std::string(RESULT_INTERMEDIATE_OUTPUT[lang]);
  }

  if (lang == 0) {
    const std::string lowered_match = to_lower(*match);
    const std::string lowered_description = to_lower(description);
    // A planning deliverable matched to a material area promises only the outline of the material.
    // This has to come before the next test, since a match naming both "suunnittelu" and "opas"
    // would otherwise promise the finished package.
    if (contains_any(lowered_match, {"suunnittelu", "sisällön määrittely", "sisällön maarittely"}) &&
        contains_any(lowered_description, {"materiaali", "ohje", "koulutus", "opas"})) {
      return std::string(RESULT_MATERIAL_FRAME);
    }
    if (contains_any(lowered_match, {"koulutusmateriaal", "opas", "varautumisohje", "harjoitusmateria"})) {
      return std::string(RESULT_MATERIAL_PACKAGE);
    }
  }
  return sentence_from_fragment(*match, RESULT_MATCH_FRAMES[lang]);
}

}  // namespace

// Turns each area into one paragraph of up to three sentences: numbered heading, scope, expected
// result. The matching candidates depend only on the brief, so they are computed once and shared
// by all areas.
std::optional<Json> build_service_decomposition_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                                  LanguageArg language) {
  const std::vector<ServiceArea> areas = service_areas(procurement_brief, offer_plan);
  if (areas.empty()) return std::nullopt;
  const ResultCandidates candidates = result_candidates(procurement_brief);
  Json paragraphs = Json::array();
  paragraphs.push_back(std::string(DECOMPOSITION_INTRODUCTION[language.index()]));
  // The printed number is the area's place in this chapter, so it runs 1, 2, 3 without gaps even
  // when the plan's entries were skipped or numbered differently.
  std::size_t position = 1;
  for (const ServiceArea& area : areas) {
    const std::string heading = clean_service_area_heading(area.title, area.description);
    // Packs the area into the title and description record that the result sentence reads its
    // fields from.
    Json item = Json::object();
    item["number"] = area.number;
    item["title"] = area.title;
    item["description"] = area.description;
    Strings parts;
    parts.push_back(sentence_from_fragment(std::to_string(position) + ") " + heading));
    parts.push_back(service_area_scope_sentence(area.description.empty() ? heading : area.description, language));
    parts.push_back(expected_result_sentence(item, procurement_brief, candidates, language.index()));
    std::string paragraph;
    for (const std::string& part : parts) {
      // Leaving out empty parts avoids stray spaces, for instance when the scope sentence comes
      // back empty.
      if (part.empty()) continue;
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += part;
    }
    paragraphs.push_back(normalize_whitespace(paragraph));
    ++position;
  }
  Json section = Json::object();
  section["title"] = standard_section_title(language, "2.2.decomposition");
  section["paragraphs"] = std::move(paragraphs);
  return section;
}

// Picks the title or the description as the source, tries the fixed headings on it, and only if
// none fits strips the lead verb and summarises what is left.
std::string clean_service_area_heading(std::string_view title, std::string_view description) {
  const std::string clean_title = normalize_whitespace(title);
  const std::string clean_description = normalize_whitespace(description);
  std::string candidate = clean_title;
  if (clean_title.empty()) {
    candidate = clean_description;
  } else {
    const std::string lowered_title = to_lower(clean_title);
    for (std::string_view lead : HEADING_LEAD_WORDS) {
      // The comparison is made on lower-cased text, so "Miten palvelu toimii" is caught by "miten
      // " and gives way to the description.
      if (starts_with(lowered_title, lead)) {
        candidate = clean_description;
        break;
      }
    }
  }

  // Cues are looked up only in the chosen source. Words in a title that was set aside cannot
  // trigger a fixed heading.
  const std::string lowered = to_lower(candidate);
  for (const FixedHeadingRule& rule : FIXED_AREA_HEADINGS) {
    const bool all =
        std::all_of(rule.cues.begin(), rule.cues.end(), [&](std::string_view cue) { return contains(lowered, cue); });
    if (all) return std::string(rule.heading);
  }

  static const Regex project_lead_re(R"(^hankkeessa arvioidaan\s+)", Regex::ICASE);
  static const Regex verb_lead_re(
      R"(^(?:miten|määritellään|hyödynnetään|tuotetaan|testataan|päivitetään|arvioidaan|selvitetään|tarkastellaan|kootaan)\s+)",
      Regex::ICASE);
  // The project lead goes first so that a verb lead behind it comes to the front: "Hankkeessa
  // arvioidaan miten palvelu toimii" is reduced to "palvelu toimii" before it is summarised.
  std::string rest = project_lead_re.replace_all(candidate, "");
  rest = verb_lead_re.replace_all(rest, "");
  return summarize_scope_item_for_title(rest);
}

// Strips list marks, then rewrites a Finnish text that opens with a known lead word, or else puts
// the language's general frame in front. Empty input gives an empty sentence, which the chapter
// builder leaves out.
std::string service_area_scope_sentence(std::string_view text, LanguageArg language) {
  const std::string clean =
      normalize_whitespace(strip_known_prefixes(text, std::span<const std::string_view>(AREA_LIST_MARKS)));
  if (clean.empty()) return "";
  if (language.index() == 0) {
    const std::string lowered_full = to_lower(clean);
    // `lowered` is a view into `lowered_full`, so that string has to remain a named local for as
    // long as the loop reads it.
    const std::string_view lowered = rstrip_points(lowered_full);
    for (const LeadWordReplacement& row : FINNISH_SCOPE_LEADS) {
      if (starts_with(lowered, row.lead)) {
        // The replacement stands in for the lead word and the rest follows in lower case:
        // "Arvioidaan palvelun laatu." becomes "Tässä osa-alueessa tarkastellaan palvelun laatu"
        // before it is finished as a sentence.
        return sentence_from_fragment(std::string(row.replacement) + std::string(lowered.substr(row.lead.size())));
      }
    }
  }
  return sentence_from_fragment(clean, SCOPE_SENTENCE_FRAMES[language.index()]);
}

// Gathers the candidates from the brief again on each call. The chapter builder calls the inner
// function with a shared set instead, which avoids repeating that work for each area.
std::string service_area_expected_result_sentence(const Json& item, const Json& procurement_brief, LanguageArg language,
                                                  long long index) {
  return expected_result_sentence(item, procurement_brief, result_candidates(procurement_brief), language.index());
}

// The labels are used by position: purpose, content, deliverable, schedule, resources. The label
// list therefore needs at least five entries in that order.
Json build_work_package_section_from_plan(const Json& work_package, LanguageArg language) {
  // A mark counts as a bullet only with whitespace after it. "- Haastattelut" is kept as it is,
  // while "-30 %" is plain text and becomes "- -30 %".
  static const Regex bullet_mark_re(R"(^[-*•]\s)");
  const Strings labels = work_package_labels_for_language(language);
  const std::string purpose = expand_work_package_purpose(work_package);
  const Strings bullets = expand_work_package_scope_bullets(work_package);
  const std::string deliverable = expand_work_package_deliverable(work_package);
  const std::string schedule = normalized_text_of(json_field(work_package, "schedule"));
  const std::string resources =
      expand_work_package_resources(work_package, normalized_text_of(json_field(work_package, "resources")));

  // A missing field is shown as "-" so that its labelled paragraph stays in the section.
  auto or_dash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  Json paragraphs = Json::array();
  paragraphs.push_back(labels[0] + ": " + or_dash(purpose));
  if (!bullets.empty()) {
    paragraphs.push_back(labels[1] + ":");
    for (const std::string& bullet : bullets) {
      std::string clean = normalize_whitespace(bullet);
      if (clean.empty()) continue;
      paragraphs.push_back(bullet_mark_re.search(clean) ? clean : "- " + clean);
    }
  } else {
    paragraphs.push_back(labels[1] + ": -");
  }
  paragraphs.push_back(labels[2] + ": " + or_dash(deliverable));
  paragraphs.push_back(labels[3] + ": " + or_dash(schedule));
  paragraphs.push_back(labels[4] + ": " + or_dash(resources));

  Json section = Json::object();
  section["title"] = normalized_text_of(json_field(work_package, "title"));
  section["paragraphs"] = std::move(paragraphs);
  return section;
}

// Ignores case and extra whitespace. A title that begins with "2.2" is accepted whatever follows,
// and without that number one of the chapter names has to occur somewhere in it. An empty title is
// refused.
bool is_decomposition_section_title(std::string_view title) {
  const std::string lowered = to_lower(normalize_whitespace(title));
  if (lowered.empty()) return false;
  return starts_with(lowered, "2.2") ||
         contains_any(lowered, {"palvelun jäsennys", "service decomposition", "tjanstens uppdelning"});
}

std::optional<long long> work_package_number_from_title(std::string_view title) {
  // Accepts the label in three languages, also with a plain "o" in the Finnish one. The closing
  // word boundary refuses a number that runs into a letter, so "Työpaketti 3a" gives no number.
  static const Regex number_re(R"(^(?:Ty[öo]paketti|Work package|Arbetspaket)\s+(\d+)\b)", Regex::ICASE);
  const std::string clean = normalize_whitespace(title);
  const auto match = number_re.find(clean);
  if (!match) return std::nullopt;
  try {
    return std::stoll(match->str(1));
  } catch (const std::exception&) {
    // Digits of other scripts or numbers beyond range name no package.
    return std::nullopt;
  }
}

}  // namespace tq
