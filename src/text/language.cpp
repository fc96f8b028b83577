/*
 * Holds the wording of offers in three languages and detects Finnish left in drafts of the other
 * two. LanguageArg reduces a language to a column index, and the lookups use that index in
 * constant tables that share one column order. The fixed text records and alias maps are built
 * from those tables on first use, then handed out as shared references. The detector lower-cases
 * the text, counts known word stems in it with and without Finnish letters, and the translation
 * checks compare that count with a threshold.
 */
#include "text/language.hpp"

#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

namespace tq {

namespace {

constexpr std::size_t kLanguageCount = 3;  // columns: fi, en, sv

// Function-local so that a language argument built during another file's static
// initialisation still finds the codes.
const std::string& language_code_at(std::size_t lang) {
  // The order sets the column number of each language. The name table, the text rows and the
  // prompt rules must all follow it.
  static const std::string codes[kLanguageCount] = {"fi", "en", "sv"};
  return codes[lang];
}

const char* const kLanguageNames[kLanguageCount] = {"Finnish", "English", "Swedish"};

// Fixed document texts, one row per key of the fixed texts record, in record order.
// Swedish is written with plain letters (no å, ä, ö). The work package labels row has no
// texts of its own: it is filled from the work package field table, which owns the labels.
// The pricing basis carries the rate placeholders, filled in when the record is built.
struct FixedTextRow {
  const char* key;
  // A null entry makes build_fixed_texts put the list of work package labels under this key
  // instead of a text.
  const char* text[kLanguageCount];
};

// The row order becomes the key order of the record, since Json keeps insertion order.
const FixedTextRow FIXED_TEXT_ROWS[] = {
    {"cover_main_title", {"Tarjous", "Offer", "Anbud"}},
    {"cover_recipient", {"Vastaanottaja", "Recipient", "Mottagare"}},
    {"cover_date", {"Päivämäärä:", "Date:", "Datum:"}},
    {"cover_valid_until", {"Voimassa:", "Valid until:", "Giltig till:"}},
    {"cover_confidential_title", {"SALASSAPIDETTÄVÄ", "CONFIDENTIAL", "KONFIDENTIELL"}},
    {"toc_title", {"Tarjouksen sisältö", "Offer contents", "Anbudets innehall"}},
    {"toc_requirement", {"Tarjouspyynnön vaatimus", "Tender requirement", "Krav i forfragan"}},
    {"toc_response", {"Tarjouksen vastaus", "Offer response", "Svar i anbudet"}},
    {"offer_intro_title", {"Tarjouksemme", "Our offer", "Vart anbud"}},
    {"signoff", {"Yhteistyöterveisin,", "Kind regards,", "Vanliga halsningar,"}},
    {"budget_heading", {"Hinta ja muut ehdot", "Price and other terms", "Pris och andra villkor"}},
    {"commitment",
     {"Sitoudumme kaikkiin tarjouspyynnön ehtoihin.",
      "We commit to all terms and conditions stated in the request for tender.",
      "Vi forbinder oss till samtliga villkor i anbudsforfragan."}},
    {"gantt_phase", {"Työvaihe", "Work phase", "Arbetsfas"}},
    {"work_package_labels", {nullptr, nullptr, nullptr}},
    {"cover_confidential_body",
     {"Tämä tarjous sisältää liikesalaisuuden suojan alaisia tietoja. Työsuunnitelma-luku, tarjouksen "
      "sisältämiä tietoja saa käyttää vain tarjouksen arvioinnin yhteydessä. Tarjouksen sisältämiä "
      "tietoja ei saa jakaa kolmansille osapuolille.",
      "This offer contains information protected as trade secrets. The work plan section and other "
      "information included in the offer may only be used for evaluating the offer. The information "
      "included in the offer may not be disclosed to third parties.",
      "Detta anbud innehaller uppgifter som omfattas av affarshemlighetsskydd. Avsnittet om "
      "arbetsplanen och andra uppgifter i anbudet far endast anvandas for utvardering av anbudet. "
      "Uppgifterna i anbudet far inte delas med tredje part."}},
    {"toc_intro",
     {"Seuraavaan taulukkoon on koottu tarjouspyynnössä esitetyt vaatimukset ja osoitettu miten "
      "näihin on vastattu.",
      "The following table summarizes the requirements presented in the request for tender and "
      "indicates where they are addressed.",
      "I foljande tabell har de krav som presenteras i anbudsforfragan sammanstallts och det anges "
      "hur de har besvarats."}},
    {"price_intro",
     {"Palvelumme hinnoittelu perustuu tulosperusteiseen kokonaishinnoittelumalliin. Tämä tarkoittaa "
      "sitä, että tarjoamme työmme aina kiinteään hintaan ja myymme asiakkaillemme heidän "
      "tarvitsemiaan tuloksia - emme työtunteja.",
      "Our pricing is based on a result-oriented fixed-price model. This means that we always offer "
      "our work at a fixed price and sell our clients the results they need - not billable hours.",
      "Var prissattning bygger pa en resultatbaserad fastprismodell. Det betyder att vi alltid "
      "erbjuder vart arbete till ett fast pris och saljer de resultat som kunden behover - inte "
      "arbetstimmar."}},
    {"pricing_basis",
     {"Laskennallisena hinnoittelun lähtökohtana käytämme {AVERAGE_DAY_RATE_EUR} € keskipäivähintaa "
      "ja {AVERAGE_HOURLY_RATE_EUR} € tuntihintaa.",
      "As the basis for the pricing calculation, we use an average day rate of {AVERAGE_DAY_RATE_EUR} € "
      "and an hourly rate of {AVERAGE_HOURLY_RATE_EUR} €.",
      "Som utgangspunkt for prissattningen anvander vi ett genomsnittligt dagspris pa "
      "{AVERAGE_DAY_RATE_EUR} € och ett timpris pa {AVERAGE_HOURLY_RATE_EUR} €."}},
};

// The standard offer outline; the number prefix is what other rules select chapters by.
struct SectionTitleRow {
  // The lookup key, which stays the same in all languages; only the titles are translated.
  const char* key;
  const char* title[kLanguageCount];
};

// Row order is outline order, and standard_section_keys returns the keys in just this order.
const SectionTitleRow SECTION_TITLE_ROWS[] = {
    {"1.summary", {"1. Tarjouksen yhteenveto", "1. Executive summary", "1. Sammanfattning"}},
    {"2.scope", {"2. Hankinnan kohde ja tavoitteet", "2. Scope and objectives", "2. Uppdragets omfattning och mal"}},
    {"2.1.context",
     {"2.1 Tausta ja toimintaympäristö", "2.1 Background and operating environment",
      "2.1 Bakgrund och verksamhetsmiljo"}},
    {"2.2.decomposition", {"2.2 Palvelun jäsennys", "2.2 Service structure", "2.2 Tjanstens struktur"}},
    {"2.3.methods", {"2.3 Menetelmät", "2.3 Methods", "2.3 Metoder"}},
    {"2.4.work_packages",
     {"2.4 Työpakettien kokonaisuus", "2.4 Work package overview", "2.4 Oversikt over arbetspaket"}},
    {"3.outputs", {"3. Lopputulokset ja tuotokset", "3. Outputs and deliverables", "3. Resultat och leveranser"}},
    {"4.schedule", {"4. Aikataulu", "4. Schedule", "4. Tidsplan"}},
    {"5.staff", {"5. Henkilöstö ja resurssit", "5. Team and resources", "5. Team och resurser"}},
    {"6.governance",
     {"6. Ohjaus, raportointi ja laatu", "6. Governance, reporting and quality",
      "6. Styrning, rapportering och kvalitet"}},
    {"7.price", {"7. Hinta ja muut ehdot", "7. Price and other terms", "7. Pris och andra villkor"}},
};

// Work package fields in field order: the label of each language, then the aliases that
// recognise the field whatever language the text is in (the alias list ends at the first
// null; plain pointers keep the table free of start-up construction).
struct WorkPackageFieldRow {
  const char* label[kLanguageCount];
  // Slots not listed in a row are null, which ends the list. The longest row has seven aliases;
  // one with more than eight would not compile.
  const char* aliases[8];
};

// A label change here reaches the fixed texts record, the alias maps and the prompt rule together,
// as all of them read this table.
const WorkPackageFieldRow WORK_PACKAGE_FIELD_ROWS[] = {
    {{"Tavoite", "Objective", "Mal"}, {"tavoite", "objective", "mal", "mål"}},
    {{"Sisältö", "Content", "Innehall"}, {"sisalto", "sisältö", "content", "innehall", "innehåll"}},
    {{"Tuotos", "Deliverable", "Leverans"}, {"tuotos", "deliverable", "output", "leverans"}},
    {{"Aikataulu", "Schedule", "Tidsplan"}, {"aikataulu", "schedule", "timeline", "tidsplan"}},
    {{"Resurssit", "Resources", "Resurser"},
     {"resurssit", "resurssi", "resources", "resourcing", "resource", "resurser", "resurs"}},
};

// The prompt language rule; "{labels}" becomes the work package label text of the language.
const char* const STRICT_LANGUAGE_INSTRUCTIONS[kLanguageCount] = {
    "Kaikkien otsikoiden, kenttälabelien ja leipätekstin tulee olla täysin suomeksi. Työpaketeissa "
    "käytä täsmälleen näitä kenttäotsikoita: {labels}.",
    "All headings, field labels and prose must be fully in English. Do not leave Finnish or Swedish "
    "sentences, clauses or labels in the output. For work packages use exactly these field labels: "
    "{labels}.",
    "Alla rubriker, faltetiketter och brodtext maste vara helt pa svenska. Lamna inte kvar finska "
    "eller engelska meningar, fraser eller etiketter i resultatet. For arbetspaket ska du anvanda "
    "exakt dessa faltetiketter: {labels}.",
};

// Replaces every occurrence in place. The search resumes after the inserted value, so a value that
// contains the placeholder is not expanded again. The placeholder must not be empty: find would
// keep matching and the loop would not end.
void replace_all_in(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    text.replace(pos, placeholder.size(), value);
    pos += value.size();
  }
}

// Takes a copy and returns it filled, so the table text stays untouched. Text without placeholders
// comes back unchanged, which lets the caller run every row through it.
std::string fill_pricing_rates(std::string text) {
  replace_all_in(text, "{AVERAGE_DAY_RATE_EUR}", std::to_string(AVERAGE_DAY_RATE_EUR));
  replace_all_in(text, "{AVERAGE_HOURLY_RATE_EUR}", std::to_string(AVERAGE_HOURLY_RATE_EUR));
  return text;
}

// Builds the record of one language. Most entries are strings, but work_package_labels is an array
// and section_titles, added last, is an object keyed by section. lang must be below
// kLanguageCount, as the columns are read unchecked.
Json build_fixed_texts(std::size_t lang) {
  Json record = Json::object();
  for (const auto& row : FIXED_TEXT_ROWS) {
    // Only the column of the requested language is tested, so a row without texts needs null in
    // all of its columns.
    if (row.text[lang] == nullptr) {
      Json labels = Json::array();
      for (const auto& field : WORK_PACKAGE_FIELD_ROWS) labels.push_back(field.label[lang]);
      record[row.key] = std::move(labels);
    } else {
      record[row.key] = fill_pricing_rates(row.text[lang]);
    }
  }
  Json titles = Json::object();
  for (const auto& row : SECTION_TITLE_ROWS) titles[row.key] = row.title[lang];
  record["section_titles"] = std::move(titles);
  return record;
}

const Json& fixed_texts_of(std::size_t lang) {
  // All three records are built at the first call, whichever language is asked for, and live until
  // the program ends.
  static const std::array<Json, kLanguageCount> records = {build_fixed_texts(0), build_fixed_texts(1),
                                                           build_fixed_texts(2)};
  return records[lang];
}

// Only the label depends on lang. The aliases are the same in every map, so a field headed
// "Tavoite" can still be recognised in an English offer and paired with the label "Objective".
WorkPackageAliasMap build_alias_map(std::size_t lang) {
  WorkPackageAliasMap map;
  for (const auto& field : WORK_PACKAGE_FIELD_ROWS) {
    WorkPackageAlias entry;
    entry.label = field.label[lang];
    for (const char* alias : field.aliases) {
      if (alias == nullptr) break;
      entry.aliases.emplace_back(alias);
    }
    map.push_back(std::move(entry));
  }
  return map;
}

// Lower-case Finnish and Swedish letters folded to their plain forms.
std::string fold_plain_letters(std::string_view lowered) {
  std::string out(lowered);
  replace_all_in(out, "ä", "a");
  replace_all_in(out, "ö", "o");
  replace_all_in(out, "å", "a");
  return out;
}

}  // namespace

// The markers are searched as plain substrings, so a stem such as "haastattel" also finds
// "haastattelu". They must be lower-case, because the text is lower-cased before the search. A
// marker with ä or ö cannot match the folded text, so several words are listed in both spellings.
const std::array<std::string_view, 50> FI_LANGUAGE_MARKERS = {
    "tavoitteena",    "työpaketin", "tyopaketti", "sisältö",    "sisalto",        "tuotos",         "aikataulu",
    "resurssit",      "tämän",      "taman",      "kuvaa",      "selvitys",       "vapaan",         "sivistystyön",
    "opetushallitus", "otanta",     "kysely",     "haastattel", "aineisto",       "tiedonkeruu",    "ikä",
    "koulutus",       "kieliryh",   "väestö",     "vaesto",     "päätöksentekij", "paatoksentekij", "maahanmuutt",
    "vammais",        "suomeksi",   "ruotsiksi",  "nykytila",   "oppilaitos",     "viimeistään",    "huhtikuu",
    "toukokuu",       "kesäkuu",    "heinäkuu",   "elokuu",     "syyskuu",        "lokakuu",        "marraskuu",
    "joulukuu",       "tammikuu",   "helmikuu",   "maaliskuu",  "toteutetaan",    "raportoidaan",   "johtopäätökset",
    "johtopaatokset",
};

// A code that matches none of the three leaves index_ at its initial 0, which is Finnish.
LanguageArg::LanguageArg(std::string_view language) {
  const std::string code = normalize_language_code(language);
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    if (code == language_code_at(i)) index_ = i;
  }
}

// The code passes through normalisation twice, here and in the constructor it delegates to, so
// normalising a finished code must leave it as it is. The temporary string outlives that call,
// which keeps the view valid.
LanguageArg::LanguageArg(const Json& language) : LanguageArg(std::string_view(normalize_language_code(language))) {}

const std::string& LanguageArg::code() const { return language_code_at(index_); }

std::string language_name(LanguageArg language) { return kLanguageNames[language.index()]; }

// The language in document_meta wins over the one at the top level. A value that text_of reads as
// empty, such as null, "" or false, counts as missing: with "" in the meta and "sv" at the top,
// the top-level value decides.
std::string document_language(const Json& payload) {
  if (!payload.is_object()) return "fi";
  auto meta = payload.find("document_meta");
  if (meta != payload.end() && meta->is_object()) {
    auto value = meta->find("language");
    // Any non-empty value settles the matter here, even an unknown one; it is normalised and the
    // top level is not consulted.
    if (value != meta->end() && !text_of(*value).empty()) return normalize_language_code(*value);
  }
  auto own = payload.find("language");
  if (own != payload.end() && !text_of(*own).empty()) return normalize_language_code(*own);
  return "fi";
}

const Json& localized_fixed_texts(LanguageArg language) { return fixed_texts_of(language.index()); }

std::string localized_fixed_text(LanguageArg language, std::string_view key) {
  const Json& record = fixed_texts_of(language.index());
  auto it = record.find(std::string(key));
  // The label array and the section title object are part of the same record, so asking for their
  // keys gives "" here.
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The key must match a row exactly, including its number: "2.3.methods" is found, "methods" is
// not.
std::string standard_section_title(LanguageArg language, std::string_view key) {
  for (const auto& row : SECTION_TITLE_ROWS) {
    if (key == row.key) return row.title[language.index()];
  }
  return "";
}

std::vector<std::string> standard_section_keys() {
  std::vector<std::string> keys;
  for (const auto& row : SECTION_TITLE_ROWS) keys.emplace_back(row.key);
  return keys;
}

const WorkPackageAliasMap& localized_work_package_alias_map(LanguageArg language) {
  // Built for all languages on the first call and shared afterwards. Callers get a reference to
  // the common map, not their own.
  static const std::array<WorkPackageAliasMap, kLanguageCount> maps = {build_alias_map(0), build_alias_map(1),
                                                                       build_alias_map(2)};
  return maps[language.index()];
}

std::vector<std::string> work_package_labels_for_language(LanguageArg language) {
  std::vector<std::string> labels;
  for (const auto& field : WORK_PACKAGE_FIELD_ROWS) labels.emplace_back(field.label[language.index()]);
  return labels;
}

// For English this gives "Objective, Content, Deliverable, Schedule, Resources". The emptiness
// test places the separators, which works because no label is empty.
std::string work_package_label_text(LanguageArg language) {
  std::string text;
  for (const auto& label : work_package_labels_for_language(language)) {
    if (!text.empty()) text += ", ";
    text += label;
  }
  return text;
}

// Fills a copy of the rule with the same labels the alias map carries, so the prompt asks for the
// headings that are later recognised.
std::string strict_language_instruction(LanguageArg language) {
  std::string text = STRICT_LANGUAGE_INSTRUCTIONS[language.index()];
  replace_all_in(text, "{labels}", work_package_label_text(language));
  return text;
}

// Counts distinct markers, not occurrences: a marker found ten times adds one. A word listed in
// both spellings can add two, as "sisältö" matches itself in the lowered text and "sisalto" in the
// folded one, while text written "sisalto" adds one.
int finnish_marker_score(std::string_view text) {
  const std::string lowered = to_lower(normalize_whitespace(text));
  if (lowered.empty()) return 0;
  const std::string plain = fold_plain_letters(lowered);
  int score = 0;
  for (std::string_view marker : FI_LANGUAGE_MARKERS) {
    if (lowered.find(marker) != std::string::npos || plain.find(marker) != std::string::npos) ++score;
  }
  return score;
}

// Arrays and objects are scored on their one-line JSON form, keys included. That form leaves ä and
// ö unescaped, so markers containing them still match.
int finnish_marker_score(const Json& text) { return finnish_marker_score(std::string_view(text_of(text))); }

// Title and paragraphs are scored as one text, so one marker in the title and another in a
// paragraph are enough together. Finnish drafts are not checked, and paragraphs that are not an
// array are ignored.
bool section_needs_translation(const Json& section, LanguageArg language) {
  if (language.code() == "fi" || !section.is_object()) return false;
  std::string joined;
  if (auto title = section.find("title"); title != section.end()) joined = text_of(*title);
  if (auto paragraphs = section.find("paragraphs"); paragraphs != section.end() && paragraphs->is_array()) {
    for (const auto& paragraph : *paragraphs) {
      // The space keeps a marker from forming across a boundary, for example "kyse" and "ly"
      // joining into "kysely".
      joined += ' ';
      joined += text_of(paragraph);
    }
  }
  const std::string text = normalize_whitespace(joined);
  if (text.empty()) return false;
  // A single marker is not enough: an English section that mentions only "opetushallitus" scores 1
  // and is left alone.
  return finnish_marker_score(text) >= 2;
}

// Uses the same threshold of two as the section check. A missing summary gives false, and so does
// a null one, because its text is empty and scores 0.
bool summary_needs_translation(const Json& payload, LanguageArg language) {
  if (language.code() == "fi" || !payload.is_object()) return false;
  auto summary = payload.find("summary");
  if (summary == payload.end()) return false;
  return finnish_marker_score(*summary) >= 2;
}

}  // namespace tq
