// The work package overview chapter written from the plan.
#include "planning/work_package_overview.hpp"

#include "planning/case_sets.hpp"
#include "planning/work_package_inference.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// A list value's items as text; a lone string counts as a one-item list.
Strings text_items(const Json& value) {
  // Null, numbers and objects give an empty list, so an absent field adds nothing. Array items are
  // not filtered, so blank texts can come through.
  Strings items;
  if (value.is_array()) {
    for (const Json& item : value) items.push_back(text_of(item));
  } else if (value.is_string()) {
    items.push_back(value.get<std::string>());
  }
  return items;
}

// Collects pointers into the plan instead of copies, so the records stay valid only while
// offer_plan lives and is not changed. Entries that are not objects are skipped, so positions
// count usable packages and not raw array indexes: in [object, null, object] the third entry
// becomes record 1.
std::vector<const Json*> package_records(const Json& offer_plan) {
  std::vector<const Json*> records;
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  // Anything but an array counts as no packages, which the section builders answer with nullopt.
  if (!packages.is_array()) return records;
  for (const Json& package : packages) {
    if (package.is_object()) records.push_back(&package);
  }
  return records;
}

// One text per language, in the column order of LanguageArg::index().
using Localized = std::string_view[3];

// Adjacent literals join into one text, so only the commas after complete texts separate the
// Finnish, English and Swedish entries. A lost comma would still compile, merging two languages
// and leaving the last entry empty.
const Localized OVERVIEW_INTRODUCTION = {
    "Olemme jäsentäneet toimeksiannon peräkkäisiksi työpaketeiksi siten, että jokainen vaihe tuottaa selkeän "
    "välituloksen seuraavan vaiheen perustaksi. Näin toteutuslogiikka on läpinäkyvä ja lopulliset johtopäätökset "
    "sekä kehittämisesitykset rakentuvat vaiheittain syvenevän analyysin varaan.",
    "We have structured the assignment into consecutive work packages so that each phase produces a clear "
    "intermediate output for the next one. This makes the implementation logic transparent and ensures that the "
    "final conclusions and recommendations are grounded in a progressively deepening analysis.",
    "Vi har strukturerat uppdraget i efterfoljande arbetspaket sa att varje fas producerar ett tydligt "
    "mellanresultat for nasta steg. Detta gor genomforandelogiken transparent och sakerstaller att slutsatser och "
    "rekommendationer bygger pa en analys som fordjupas steg for steg.",
};

const Localized OVERVIEW_CLOSING = {
    "Työpakettiketju tekee päätöspisteet ja välitulokset näkyviksi, jolloin tilaaja voi ohjata työtä vaiheittain "
    "ennen lopullisten suositusten lukitsemista.",
    "The work package chain creates explicit decision points and intermediate outputs, so the client can steer the "
    "work as evidence accumulates and before final recommendations are locked.",
    "Arbetspaketskedjan skapar tydliga beslutspunkter och mellanresultat, sa att bestallaren kan styra arbetet innan "
    "de slutliga rekommendationerna faststalls.",
};

// Order matters within a language: the first matching lead-in is removed, so a longer form must
// stand before the shorter one it begins with. If "... is" came before "... is to", the text "The
// objective of the work package is to map services" would leave "to map services" instead of "map
// services".
const std::vector<std::string_view> PURPOSE_LEAD_INS[3] = {
    {"Työpaketin tavoitteena on", "Työpaketin tavoite on", "Tavoitteena on"},
    {"The objective of the work package is to", "The objective of the work package is",
     "The purpose of the work package is to", "The purpose of the work package is", "The work package aims to",
     "The work package aims at"},
    {"Arbetspaketets mål är att", "Målet med arbetspaketet är att", "Syftet med arbetspaketet är att",
     "Arbetspaketets syfte är att"},
};

// Fragments too generic to say what a package focuses on.
const std::vector<std::string_view> GENERIC_SHORT_FRAGMENTS[3] = {
    {"kysely", "analyysi", "raportointi", "haastattelut", "aloituspalaveri"},
    {"survey", "analysis", "reporting", "interviews", "kick-off meeting"},
    {"analys", "intervjuer", "rapportering", "enkät", "uppstartsmöte"},
};

// Finnish frames by the form of the focus's first word.
constexpr std::string_view PASSIVE_VERB_ENDINGS[] = {"taan", "tään", "daan", "dään", "aan", "ään"};
// Opens a subordinate clause, which a focus that starts with a passive verb can complete. The
// frames end with a blank because the focus follows directly.
constexpr std::string_view FINNISH_PASSIVE_FRAME = "vaiheessa keskeistä on, että ";
constexpr std::string_view FINNISH_INFINITIVE_FRAME = "vaiheen tehtävänä on ";
constexpr std::string_view FINNISH_FOCUS_FRAME = "vaiheen painopiste on ";
// The English and Swedish frames carry their own colon; for Finnish,
// concise_overview_package_sentence adds ": " itself.
constexpr std::string_view ENGLISH_FOCUS_FRAME = ": the phase focuses on ";
constexpr std::string_view SWEDISH_FOCUS_FRAME = ": fasen fokuserar på ";

const Localized DEPENDENCY_WORDS = {"Työpaketti ", "Work package ", "Arbetspaket "};

// The church-governance overview: introduction, one sentence ending per package, closing.
const Localized ORTHODOX_INTRODUCTION = {
    "Olemme jäsentäneet toimeksiannon viiteen peräkkäiseen työpakettiin siten, että arviointi etenee yhdessä "
    "vahvistetusta arviointikehikosta nykytilan arviointiin, sen jälkeen käyttäjänäkökulmaan, vaihtoehtojen "
    "vertailuun ja lopulta suosituksiin. Työpakettiketju ei toista menetelmäkuvausta, vaan tekee työn vaiheistuksen "
    "näkyväksi.",
    "We have structured the assignment into five consecutive work packages so that the evaluation moves from a "
    "jointly confirmed evaluation frame to the current-state assessment, then to the user perspective, the "
    "comparison of options and finally the recommendations. The package chain does not repeat the method "
    "description but makes the phasing of the work visible.",
    "Vi har strukturerat uppdraget i fem efterfoljande arbetspaket sa att utvarderingen gar fran en gemensamt "
    "faststalld utvarderingsram till bedomningen av nulaget, darefter till anvandarperspektivet, jamforelsen av "
    "alternativ och slutligen rekommendationerna. Arbetspaketskedjan upprepar inte metodbeskrivningen utan gor "
    "arbetets fasindelning synlig.",
};

// Rows are bound to package positions, not to titles: row 0 completes the title of the first
// package, row 4 that of the fifth. Each text starts with a blank because it is appended straight
// to the title.
const Localized ORTHODOX_PACKAGE_ENDINGS[5] = {
    {" varmistaa rajauksen, analyysikehikon, aineistot ja kuulemisten rungon koko arvioinnille.",
     " establishes the scope, the analytical frame, the core materials and the hearing plan that guide the rest of "
     "the evaluation.",
     " faststaller avgransningen, analysramen, de centrala materialen och horandeplanen for det fortsatta arbetet."},
    {" muodostaa faktapohjan keskushallinnon ja taloushallinnon nykytilan arvioinnille.",
     " builds the factual basis for the assessment of central administration and financial administration.",
     " bygger den faktiska grunden for bedomningen av centralforvaltningen och ekonomiforvaltningen."},
    {" täydentää analyysia palvelukeskuksen toimivuuden ja seurakuntien tarpeiden näkökulmasta.",
     " complements the analysis with service-centre functionality and parish needs from the user perspective.",
     " kompletterar analysen med servicecentrets funktion och forsamlingarnas behov ur anvandarperspektiv."},
    {" kokoaa havainnot vaihtoehtoisiksi toimintamalleiksi ja vertailee niiden vaikutuksia.",
     " turns the findings into clearly comparable operating model alternatives and impact assessments.",
     " omvandlar observationerna till tydligt jamforbara verksamhetsmodeller och konsekvensbedomningar."},
    {" kokoaa analyysin johtopäätöksiksi, kehittämisesityksiksi ja päätöksentekoa tukevaksi raportoinniksi.",
     " brings the analysis together into conclusions, recommendations and reporting for decision-making.",
     " sammanfor analysen till slutsatser, rekommendationer och rapportering for beslutsfattandet."},
};

const Localized ORTHODOX_CLOSING = {
    "Näin työ etenee selkeänä vaiheketjuna, jossa kukin työpaketti valmistaa seuraavan vaiheen työtä mutta "
    "varsinainen operatiivinen sisältö on kuvattu työpakettitaulukoissa.",
    "This sequencing keeps the implementation controllable for the client while ensuring that the final "
    "recommendations are grounded in progressively deepening evidence.",
    "Denna fasindelning gor arbetet styrbart for bestallaren samtidigt som de slutliga rekommendationerna forankras "
    "i successivt fordjupad evidens.",
};

// Used both as the minimum number of packages and as the loop bound over ORTHODOX_PACKAGE_ENDINGS,
// so it must equal that table's row count. The fixed introduction also says "five" in words.
constexpr std::size_t ORTHODOX_PACKAGE_COUNT = 5;

// Removes a whole run of points and blanks, so "Kartoitus . ." becomes "Kartoitus"; "!" and "?"
// stay. Both characters are ASCII, so cutting byte by byte cannot split a UTF-8 letter.
std::string strip_trailing_points(std::string_view text) {
  std::string_view view = text;
  while (!view.empty() && (view.back() == '.' || view.back() == ' ')) view.remove_suffix(1);
  return normalize_whitespace(view);
}

// Where a focus candidate came from; the base score rewards the more specific sources.
enum class CandidateSource { purpose, scope, detail, method };

// The text has already passed through overview_purpose_fragment, so the score judges the wording
// that would appear in the sentence.
struct FocusCandidate {
  std::string text;
  CandidateSource source;
};

// Adds a base for the source, a bonus or penalty for length and small corrections; the highest
// score becomes the focus. A purpose of 8 words with a lower-case initial gets 50 + 20 + 3 = 73, a
// capitalised scope bullet of 5 words 30 + 20 = 50, and a capitalised purpose of 25 words 50 - 10
// - 25 = 15, so the short bullet beats the long purpose.
int candidate_score(const FocusCandidate& candidate, std::size_t language) {
  const std::string& text = candidate.text;
  if (text.empty()) return -1000;
  const std::string lowered = to_lower(text);
  // A colon would clash with the one that the sentence puts after the title, and the two phrases
  // speak of the procurement as a whole. The value lies far below what the other rules can add up
  // to.
  if (contains(text, ":") || contains(lowered, "hankinnan tavoite") || contains(lowered, "tehtävän selvityksen")) {
    return -1000;
  }
  int score = 0;
  switch (candidate.source) {
    case CandidateSource::purpose:
      score = 50;
      break;
    case CandidateSource::scope:
      score = 30;
      break;
    case CandidateSource::detail:
      score = 20;
      break;
    case CandidateSource::method:
      score = 10;
      break;
  }
  const std::size_t words = count_words(text);
  // A single word and texts of 19 to 22 words get neither bonus nor penalty.
  if (words >= 3 && words <= 18) {
    score += 20;
  } else if (words == 2) {
    score += 10;
  } else if (words > 22) {
    score -= 10;
  }
  // Applies on top of the length rule above: a purpose of 20 words drops from 50 to 25, which lets
  // a concise scope bullet win.
  if (candidate.source == CandidateSource::purpose && words > 18) score -= 25;
  // Compares the whole text, so "analyysi" loses 25 points but "palvelujen analyysi" does not.
  for (std::string_view generic : GENERIC_SHORT_FRAGMENTS[language]) {
    if (lowered == generic) {
      score -= 25;
      break;
    }
  }
  // Decodes a full code point so that a letter such as "ä" is recognised too. Three points only
  // decide between candidates that are otherwise close; a purpose whose lead-in was removed
  // typically goes on in lower case.
  std::size_t pos = 0;
  if (u_islower(static_cast<UChar32>(next_code_point(text, pos)))) score += 3;
  return score;
}

// Chooses the frame from the letters that end the first word. "Kartoitetaan palvelut" ends in
// "taan" and gets the passive frame, "kartoittaa palvelut" ends in "a" and gets the infinitive
// frame, and "raportointi" gets the noun frame.
std::string finnish_focus_frame(const std::string& focus) {
  std::string first_word;
  // Walks by code point but copies bytes, so multi-byte letters stay whole and the loop stops at
  // the first space character or at the end of a one-word focus.
  for (std::size_t pos = 0; pos < focus.size();) {
    const std::size_t start = pos;
    if (is_space_cp(next_code_point(focus, pos))) break;
    first_word.append(focus, start, pos - start);
  }
  first_word = to_lower(first_word);
  for (std::string_view ending : PASSIVE_VERB_ENDINGS) {
    if (ends_with(first_word, ending)) return std::string(FINNISH_PASSIVE_FRAME);
  }
  if (ends_with(first_word, "a") || ends_with(first_word, "ä")) return std::string(FINNISH_INFINITIVE_FRAME);
  return std::string(FINNISH_FOCUS_FRAME);
}

}  // namespace

// Gives one paragraph more at each end than there are packages: three packages make five
// paragraphs.
std::optional<Json> build_work_package_overview_section_from_plan(const Json& offer_plan, LanguageArg language) {
  const std::vector<const Json*> packages = package_records(offer_plan);
  if (packages.empty()) return std::nullopt;
  const std::size_t lang = language.index();
  Json paragraphs = Json::array();
  paragraphs.push_back(std::string(OVERVIEW_INTRODUCTION[lang]));
  for (std::size_t k = 0; k < packages.size(); ++k) {
    const Json& package = *packages[k];
    const Strings dependencies = _dedupe_strings(text_items(json_field(package, "dependencies")));
    std::string dependency;
    // Only the first stated dependency is named. Without one, a package is taken to build on its
    // predecessor, and the first package gets no reference at all.
    if (!dependencies.empty()) {
      dependency = dependencies.front();
    } else if (k > 0) {
      dependency = text_of(json_field(*packages[k - 1], "title"));
    }
    // Shortens the title to a numbered label where it has one, so "Työpaketti 1: Aloitus" is cited
    // as "Work package 1" in an English section.
    const std::string reference = dependency.empty() ? "" : work_package_dependency_reference(dependency, language);
    paragraphs.push_back(concise_overview_package_sentence(package, language, reference));
  }
  paragraphs.push_back(std::string(OVERVIEW_CLOSING[lang]));
  Json section = Json::object();
  section["title"] = standard_section_title(language, "2.4.work_packages");
  section["paragraphs"] = std::move(paragraphs);
  return section;
}

// The brief only decides between the fixed and the general text. The fixed builder returns nullopt
// for fewer than five packages, and then the general chapter is written after all.
std::optional<Json> build_work_package_overview_section_from_plan(const Json& offer_plan, LanguageArg language,
                                                                  const Json& procurement_brief) {
  if (package_records(offer_plan).empty()) return std::nullopt;
  if (is_orthodox_governance_assessment_case(procurement_brief)) {
    if (std::optional<Json> fixed = build_orthodox_work_package_overview_section_from_plan(offer_plan, language)) {
      return fixed;
    }
  }
  return build_work_package_overview_section_from_plan(offer_plan, language);
}

// Only the titles come from the plan; purposes, methods and dependencies are not read. Packages
// after the fifth get no paragraph.
std::optional<Json> build_orthodox_work_package_overview_section_from_plan(const Json& offer_plan,
                                                                           LanguageArg language) {
  const std::vector<const Json*> packages = package_records(offer_plan);
  if (packages.size() < ORTHODOX_PACKAGE_COUNT) return std::nullopt;
  const std::size_t lang = language.index();
  Json paragraphs = Json::array();
  paragraphs.push_back(std::string(ORTHODOX_INTRODUCTION[lang]));
  for (std::size_t i = 0; i < ORTHODOX_PACKAGE_COUNT; ++i) {
    paragraphs.push_back(normalized_text_of(json_field(*packages[i], "title")) +
                         std::string(ORTHODOX_PACKAGE_ENDINGS[i][lang]));
  }
  paragraphs.push_back(std::string(ORTHODOX_CLOSING[lang]));
  Json section = Json::object();
  section["title"] = standard_section_title(language, "2.4.work_packages");
  section["paragraphs"] = std::move(paragraphs);
  return section;
}

// Cuts to the first sentence before removing lead-ins, then drops the final point so that the
// fragment can stand inside another sentence. "Tavoitteena on kartoittaa palvelut. Lisäksi tehdään
// kysely." becomes "kartoittaa palvelut".
std::string overview_purpose_fragment(std::string_view text, LanguageArg language) {
  const std::vector<std::string_view>& lead_ins = PURPOSE_LEAD_INS[language.index()];
  const std::string stripped =
      strip_known_prefixes(first_sentence(text), std::span<const std::string_view>(lead_ins.data(), lead_ins.size()));
  return strip_trailing_points(stripped);
}

// Gathers focus candidates from the purpose and three lists, lets candidate_score choose one, and
// frames it after the title in the offer language. The foundation phrase follows as a second
// sentence when a reference is given.
std::string concise_overview_package_sentence(const Json& work_package, LanguageArg language,
                                              std::string_view dependency_reference) {
  const std::size_t lang = language.index();
  std::string purpose_text = normalized_text_of(json_field(work_package, "purpose"));
  if (purpose_text.empty()) {
    purpose_text = expand_work_package_purpose(work_package);
    // The written purpose of a package without purpose and method details is a
    // placeholder dash, which states no focus.
    if (purpose_text == "-") purpose_text.clear();
  }

  // The order of filling matters, because ties go to the earlier entry: purpose, then scope
  // bullets, method details and methods.
  std::vector<FocusCandidate> pool;
  const std::string purpose = overview_purpose_fragment(purpose_text, language);
  if (!purpose.empty()) pool.push_back({purpose, CandidateSource::purpose});
  const std::pair<const char*, CandidateSource> lists[] = {
      {"scope_bullets", CandidateSource::scope},
      {"method_details", CandidateSource::detail},
      {"methods", CandidateSource::method},
  };
  for (const auto& [key, source] : lists) {
    Strings fragments;
    for (const std::string& item : text_items(json_field(work_package, key))) {
      if (normalize_whitespace(item).empty()) continue;
      fragments.push_back(overview_purpose_fragment(item, language));
    }
    // Removes duplicates within one list only. The same text may enter again from a later list,
    // but with a lower base score, so the earlier copy wins.
    for (std::string& fragment : _dedupe_strings(fragments)) pool.push_back({std::move(fragment), source});
  }

  std::string focus;
  int best = 0;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    const int score = candidate_score(pool[i], lang);
    // The first candidate is taken whatever its score, since scores can be negative and best
    // starts at 0. Later ones must score strictly higher.
    if (i == 0 || score > best) {
      best = score;
      focus = pool[i].text;
    }
  }
  focus = strip_trailing_points(focus);

  const std::string title = normalized_text_of(json_field(work_package, "title"));
  std::string sentence;
  if (focus.empty()) {
    // Nothing states the package's focus: the title alone keeps the chain readable.
    sentence = sentence_from_fragment(title);
  } else if (lang == 1) {
    // The helper lower-cases the initial of the focus after the prefix and adds the end mark that
    // was stripped earlier.
    sentence = sentence_from_fragment(focus, title + std::string(ENGLISH_FOCUS_FRAME));
  } else if (lang == 2) {
    sentence = sentence_from_fragment(focus, title + std::string(SWEDISH_FOCUS_FRAME));
  } else {
    // The frame depends on the focus itself, so it can only be chosen after the scoring.
    sentence = sentence_from_fragment(focus, title + ": " + finnish_focus_frame(focus));
  }
  const std::string phrase = localized_dependency_foundation_phrase(dependency_reference, language);
  if (!phrase.empty()) sentence += " " + phrase;
  return normalize_whitespace(sentence);
}

// Accepts the label in any of the three languages and any letter case, whatever the offer
// language, and keeps only the number. The label must open the title and be followed by a blank
// and digits.
std::string work_package_dependency_reference(std::string_view title, LanguageArg language) {
  static const Regex package_re(R"(^(?:työpaketti|work package|arbetspaket)\s+(\d+))", Regex::ICASE);
  const std::string clean = normalize_whitespace(title);
  if (clean.empty()) return "";
  if (const auto match = package_re.find(clean)) {
    return std::string(DEPENDENCY_WORDS[language.index()]) + match->str(1);
  }
  return clean;
}

// Accepts any reference text, but Finnish needs the case ending on the number, hence the separate
// branch for numbered references.
std::string localized_dependency_foundation_phrase(std::string_view dependency_reference, LanguageArg language) {
  static const Regex finnish_reference_re(R"(Työpaketti\s+(\d+))");
  const std::string reference = normalize_whitespace(dependency_reference);
  if (reference.empty()) return "";
  switch (language.index()) {
    case 1:
      return sentence_from_fragment("It builds on the outputs of " + reference);
    case 2:
      return sentence_from_fragment("Det bygger pa resultaten fran " + reference);
    default:
      break;
  }
  // The whole reference must be label and number, the form that work_package_dependency_reference
  // writes for Finnish; a longer text goes to the general wording. "Työpaketti 2" gives "Se
  // rakentuu Työpaketti 2:n tuottaman perustan varaan."
  if (finnish_reference_re.full_match(reference)) {
    const auto match = finnish_reference_re.find(reference);
    return "Se rakentuu Työpaketti " + match->str(1) + ":n tuottaman perustan varaan.";
  }
  return sentence_from_fragment("Se rakentuu " + reference + " tuottaman perustan varaan");
}

}  // namespace tq
