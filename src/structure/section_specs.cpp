/*
 * Describes the sections an offer should have and inspects the sections a draft does have. For the
 * first, it takes the brief and the plan, deriving either one when it is empty, and walks a fixed
 * outline table that yields a title, a writing instruction, size limits and required points for
 * each chapter. For the second, it counts words and finds work package sections, checking which of
 * five fields each one mentions. The quality report uses those records for its operationality
 * score. The two halves share only small text helpers and keep no state between calls.
 */
#include "structure/section_specs.hpp"

#include "analysis/procurement_brief.hpp"
#include "ingest/source_cleaning.hpp"
#include "planning/offer_plan.hpp"
#include "planning/resources_schedule.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tq {

namespace {

// The first `count` items of a list as texts, kept as they are (empty ones too);
// anything but a list gives none.
std::vector<std::string> first_texts(const Json& list, std::size_t count) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (out.size() >= count) break;
    out.push_back(text_of(item));
  }
  return out;
}

// The two lists must be different objects, because the insertion may move the target's storage
// while the items are being read.
void append(std::vector<std::string>& target, const std::vector<std::string>& items) {
  target.insert(target.end(), items.begin(), items.end());
}

// Takes its argument by value so that the list can be cut in place without touching the caller's
// copy.
std::vector<std::string> first_n(std::vector<std::string> items, std::size_t count) {
  if (items.size() > count) items.resize(count);
  return items;
}

// An empty list becomes [] and not null, so `required_points` is always an array.
Json string_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

// One row of the standard outline. The focus is the lead, then (when
// `structure_item` is not negative) that item of the tender's offer structure or
// `structure_default` when the structure is shorter, then the tail.
struct OutlineRow {
  // Selects both the localised title and the branch that collects the required points, so the
  // spelling must agree with those places.
  std::string_view key;
  long long minimum_paragraphs;
  // Lower limit of the section's word minimum; the minimum is the larger of this and the size base
  // plus the addend.
  long long word_floor;
  long long word_addend;
  std::string_view focus_lead;
  // Zero-based position in the normalised offer structure, or -1 for a row whose focus is the lead
  // alone.
  int structure_item;
  std::string_view structure_default;
  std::string_view focus_tail;
};

// The specs come out in this order, with 7.price ahead of 6.governance. The positions 0 to 3 used
// by four rows follow the order of the default offer structure: implementation plan, results,
// schedule, staff.
static const OutlineRow OFFER_SECTION_OUTLINE[] = {
    {"1.summary", 4, 220, 20,
     "Aloita kuvaamalla hankinnan kohde, palvelun sisältö, päätavoitteet, toteutuslogiikka, työpakettirakenne ja "
     "keskeiset tuotokset. Tiivistä miksi juuri tämä toteutus vastaa tarjouspyynnön vaatimuksiin ja arvioitaviin "
     "asioihin.",
     -1, "", ""},
    {"2.scope", 4, 320, 80,
     "Kuvaa hankinnan kohde ja tavoitteet tarjouspyynnön omalla jäsennyksellä. Avaa ensin täsmällisesti mitä "
     "toimeksianto sisältää, numeroi keskeiset osa-alueet tarjouspyynnön järjestyksessä ja kuvaa sen jälkeen mitä "
     "tuloksia tilaaja odottaa saavansa. Peilaa tarjouspyynnön muotoiluja tarkasti, mutta täydennä niitä "
     "asiantuntevilla täsmennyksillä, jotka osoittavat syvää ymmärrystä toimintaympäristöstä ja toimeksiannon "
     "käytännön toteutuksesta.",
     -1, "", ""},
    // The plan's background replaces this text when there is one.
    {"2.1.context", 3, 220, 25,
     "Kuvaa tausta, toimintaympäristö, ratkaistava ongelmakenttä ja miksi toimeksianto on tilaajalle merkityksellinen "
     "juuri nyt.",
     -1, "", ""},
    {"2.2.decomposition", 4, 260, 45, "Vastaa tarjouspyynnön toteutusrakenteeseen: ", 0, "",
     ". Jäsennä hankittava palvelu numeroituihin osa-alueisiin tarjouspyynnön omien määrittelyjen mukaisesti. Kuvaa "
     "mitä kukin osa-alue sisältää, miksi se kuuluu toimeksiantoon ja mitä tulosta tilaaja siitä odottaa. Älä kuvaa "
     "vielä aineistojen keruuta, haastattelujen toteutusta tai analyysimenetelmiä yksityiskohtaisesti; ne kuuluvat "
     "menetelmälukuun."},
    {"2.3.methods", 5, 360, 100,
     "Kuvaa yksityiskohtaisesti, miten työ tehdään käytännössä. Jäsennä menetelmät niin, että jokaiselle hankinnan "
     "keskeiselle osa-alueelle näkyy oma toteutuslogiikkansa: mitä aineistoa käytetään, keitä kuullaan, mitä "
     "analyyseja tehdään, miten vaihtoehtoja vertaillaan ja mitä välituloksia syntyy. Jos tarjouspyynnössä mainitaan "
     "seurakuntien tarpeiden selvittäminen, nykytila-analyysi, vaihtoehtoiset toimintamallit, taloudelliset "
     "vaikutukset tai toimenpide-ehdotukset, kuvaa eksplisiittisesti miten juuri nämä tuotetaan tässä "
     "toimeksiannossa. Vältä työpakettien nimien ja bullet-listojen mekaanista toistoa; menetelmäluvussa pitää näkyä "
     "konkreettinen tekeminen ja analyysitapa.",
     -1, "", ""},
    {"2.4.work_packages", 4, 280, 55,
     "Johdata työpakettirakenne ennen yksittäisiä työpaketteja. Kuvaa ensin miksi työ on jäsennetty juuri näihin "
     "työpaketteihin, miten kukin työpaketti vastaa hankinnan kohteen eri osa-alueisiin ja miten työpaketit "
     "muodostavat yhden etenevän toteutusketjun. Nosta eksplisiittisesti esiin riippuvuudet, päätöspisteet, "
     "välitulokset ja se, miten työpaketit tukevat lopullisten raportti- ja toimenpide-esitysten valmistelua. Pidä "
     "kuvaus tiiviinä: yksi ytimekäs ajatus per työpaketti ilman työpakettitaulukon kenttien uudelleenkirjoitusta.",
     -1, "", ""},
    {"3.outputs", 4, 220, 30, "Vastaa tarjouspyynnön lopputulosodotuksiin: ", 1, "tavoiteltavat lopputulokset",
     ". Kuvaa, mitä tilaaja saa käyttöönsä, millaisin tuotoksin ja miten niitä voidaan hyödyntää päätöksenteossa ja "
     "kehittämisessä."},
    {"4.schedule", 4, 210, 25, "Vastaa tarjouspyynnön aikatauluvaatimuksiin: ", 2, "aikataulu",
     ". Kuvaa vaiheistus, välitulokset, raportointipisteet ja keskeiset määräajat työpakettien kautta."},
    {"5.staff", 4, 190, 10, "Vastaa tarjouspyynnön henkilöstö- ja osaamisvaatimuksiin: ", 3, "henkilöstö",
     ". Kuvaa roolit, osaamiset, työnjako ja vastuuketju ilman keksittyjä henkilötietoja."},
    {"7.price", 4, 220, 20,
     "Aloita luku kiinteähintaisen kokonaishinnoittelun periaatteella, esitä tarjouksen kokonaishinta, budjettijako "
     "työpaketeittain ja sen jälkeen kokoa eksplisiittisesti tarjouspyynnön vaatimukset ja arvioitavat asiat sekä "
     "osoita, missä ja miten tähän tarjoukseen sisältyvä ratkaisu niihin vastaa.",
     -1, "", ""},
    {"6.governance", 4, 210, 20,
     "Kuvaa yhteistyö tilaajan kanssa, päätöksenteko- ja ohjausrakenne, raportointikäytännöt, laadunvarmistus sekä "
     "riskienhallinta.",
     -1, "", ""},
};

static const std::string_view SUMMARY_FIXED_POINTS[] = {"Työpakettirakenne", "Keskeiset tuotokset"};
static const std::string_view STAFF_FIXED_POINTS[] = {"Vastuuasiantuntija", "Työnjako", "Resursointi"};
static const std::string_view PRICE_FIXED_POINTS[] = {"Palvelun kokonaishinta", "Työpakettikohtainen budjettijako",
                                                      "Sitoutuminen tarjouspyynnön ehtoihin"};
static const std::string_view GOVERNANCE_FIXED_POINTS[] = {"Raportointi", "Laadunvarmistus", "Riskienhallinta"};

// The array length is deduced from the argument, so a list of fixed points can grow without a
// change here.
template <std::size_t N>
void append_fixed(std::vector<std::string>& target, const std::string_view (&points)[N]) {
  for (std::string_view point : points) target.emplace_back(point);
}

// Single-token structure items that still name an offer part of their own.
static const std::string_view SINGLE_TOKEN_OFFER_PARTS[] = {"aikataulu", "toteutussuunnitelma", "henkilöstö",
                                                            "tavoiteltavat lopputulokset"};

// Used when the tender yields no usable structure. The order matters, since the outline rows pick
// these items by position.
static const std::string_view DEFAULT_OFFER_STRUCTURE[] = {
    "Toteutussuunnitelma", "Tarjoajan kuvaus tehtävän tavoiteltavista lopputuloksista",
    "Tarjoajan tarjoama aikataulu tehtävän suorittamiselle", "Tarjoajan tarjoama henkilöstö tehtävän suorittamiselle"};

// Keys of the work package fields, the same plain-letter Finnish keys in every language.
static const std::string_view WORK_PACKAGE_FIELD_KEYS[] = {"tavoite", "sisalto", "tuotos", "aikataulu", "resurssit"};

// Sums the word counts of the sources. An asset whose count is missing or not a number adds
// nothing.
long long source_word_total(const Json& source_assets) {
  long long total = 0;
  if (!source_assets.is_array()) return total;
  for (const Json& asset : source_assets) {
    const Json& count = json_field(asset, "word_count");
    if (count.is_number_integer()) {
      total += count.get<long long>();
    } else if (count.is_number_float()) {
      double value = count.get<double>();
      // Converting an infinite, NaN or too large double to an integer is undefined, so such values
      // are left out. Others lose their fraction: 850.9 adds 850.
      if (std::isfinite(value) && std::fabs(value) < 1e15) total += static_cast<long long>(value);
    }
  }
  return total;
}

// Three steps with inclusive lower limits: 799 words give 120, 800 give 145 and 1200 give 175.
long long size_base(long long source_words) {
  if (source_words >= 1200) return 175;
  if (source_words >= 800) return 145;
  return 120;
}

// True for null, for any other non-object and for {}, so all of these make the caller derive the
// record itself.
bool is_empty_record(const Json& value) { return !value.is_object() || value.empty(); }

std::size_t words_of(const Json& value) { return count_words(text_of(value)); }

// Counted piece by piece, so the last word of one paragraph cannot run together with the first of
// the next.
std::size_t title_and_paragraph_words(const Json& section) {
  std::size_t words = words_of(json_field(section, "title"));
  const Json& paragraphs = json_field(section, "paragraphs");
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) words += words_of(paragraph);
  }
  return words;
}

bool looks_like_work_package_section(const std::string& title) {
  // "Work package3" and "TP 2 Analyysi" are written without the spaced form
  // that the shared title pattern requires.
  static const Regex loose_prefix_re(R"(^(?:work package|tp)\s*\d)");
  if (is_work_package_offer_title(title)) return true;
  // The pattern is in lower case, hence the lowered title. It is anchored at the start, so "TP"
  // with a number later in a title does not count.
  return loose_prefix_re.search(to_lower(title));
}

}  // namespace

// Resolves the inputs first, collects the points that several steps need, and then builds one
// record per outline row.
Json build_offer_section_specs(const Json& source_assets, const Json& procurement_signals,
                               const Json& procurement_brief, const Json& offer_plan, LanguageArg language) {
  const long long base = size_base(source_word_total(source_assets));

  // Declared outside the condition because the pointer, and the references taken from it later,
  // must stay valid until the specs are built.
  Json derived_brief;
  const Json* brief = &procurement_brief;
  // The brief has to be settled before the plan, since a derived plan is built from it.
  if (is_empty_record(procurement_brief)) {
    derived_brief = extract_procurement_brief(source_assets);
    brief = &derived_brief;
  }
  Json derived_plan;
  const Json* plan = &offer_plan;
  if (is_empty_record(offer_plan)) {
    derived_plan = build_offer_plan(*brief, source_assets, language);
    plan = &derived_plan;
  }

  const Json& opening = json_field(*plan, "opening_section");
  const Json& service_content = json_field(opening, "service_content");
  const Json& opening_goals = json_field(opening, "goals");
  const std::string background = text_of(json_field(opening, "background"));

  // Computed once here and only read by the lambda below.
  std::vector<std::string> service_points =
      service_decomposition_required_points(json_field(*plan, "service_decomposition"), 6);
  std::vector<std::string> method_points = methods_required_points(*brief, *plan);
  std::vector<std::string> decomposition_points = decomposition_required_points(*brief, *plan, 8);
  std::vector<std::string> chain_points = work_package_chain_required_points(*plan, 8);

  // Never empty, because the function falls back on the default items.
  const std::vector<std::string> structure = normalized_offer_structure(procurement_signals);

  // Gathers the required points for one outline key. An unknown key gives an empty list without
  // any error, so a new outline row needs its own branch here.
  auto points_for = [&](std::string_view key) -> std::vector<std::string> {
    std::vector<std::string> points;
    if (key == "1.summary") {
      append(points, first_texts(service_content, 3));
      append(points, first_texts(opening_goals, 3));
      append_fixed(points, SUMMARY_FIXED_POINTS);
      // Duplicates go before the cut so that they do not use up places. The parts add up to 3 + 3
      // + 2 = 8, so the fixed points survive even when both lists are full.
      return first_n(_dedupe_strings(points), 8);
    }
    if (key == "2.scope") {
      points.push_back(text_of(json_field(*brief, "procurement_object")));
      append(points, service_points);
      append(points, first_texts(opening_goals, 4));
      append(points, first_texts(json_field(*brief, "deliverables"), 4));
      // The sources can offer more than 8 points, so their order is a ranking: the object first,
      // and the deliverables last and the first to be cut.
      return first_n(_dedupe_strings(points), 8);
    }
    // Returned as they stand: neither duplicates nor blank items are removed, unlike in the
    // branches that merge several sources.
    if (key == "2.1.context") return first_texts(json_field(*brief, "client_goals"), 4);
    if (key == "2.2.decomposition") return decomposition_points;
    if (key == "2.3.methods") return first_n(_dedupe_strings(method_points), 8);
    if (key == "2.4.work_packages") return chain_points;
    if (key == "3.outputs") return first_texts(json_field(*brief, "deliverables"), 6);
    if (key == "4.schedule") return first_texts(json_field(*brief, "schedule_constraints"), 6);
    if (key == "5.staff") {
      append(points, first_texts(json_field(*brief, "supplier_requirements"), 4));
      append_fixed(points, STAFF_FIXED_POINTS);
      return first_n(_dedupe_strings(points), 8);
    }
    if (key == "7.price") {
      append_fixed(points, PRICE_FIXED_POINTS);
      // The compliance rows come first and so have priority under the limit. With 3 fixed points
      // and 4 distinct texts from each matrix there are 11 points, and the cut to 8 leaves all 4
      // requirements but only 1 criterion.
      for (const std::string_view matrix_key : {"compliance_matrix", "scoring_matrix"}) {
        // The two matrices keep their text in different fields; the quality report reads the same
        // "criterion" field when it measures the scoring matrix.
        const char* column = matrix_key == "compliance_matrix" ? "requirement" : "criterion";
        const Json& rows = json_field(*plan, std::string(matrix_key).c_str());
        if (!rows.is_array()) continue;
        std::size_t taken = 0;
        for (const Json& row : rows) {
          // Counts rows taken, blank ones included, so a blank row uses up one of the four places.
          if (taken++ >= 4) break;
          points.push_back(text_of(json_field(row, column)));
        }
      }
      return first_n(_dedupe_strings(points), 8);
    }
    if (key == "6.governance") {
      append(points, first_texts(json_field(*brief, "attachments_and_references"), 3));
      append_fixed(points, GOVERNANCE_FIXED_POINTS);
      // At most 3 references and 3 fixed points, which fits the limit of 6 exactly.
      return first_n(_dedupe_strings(points), 6);
    }
    return points;
  };

  Json specs = Json::array();
  for (const OutlineRow& row : OFFER_SECTION_OUTLINE) {
    std::string focus;
    // A background from the plan replaces the whole standard instruction for this chapter, not
    // just its lead.
    if (row.key == "2.1.context" && !background.empty()) {
      focus = background;
    } else {
      focus = std::string(row.focus_lead);
      if (row.structure_item >= 0) {
        std::size_t item = static_cast<std::size_t>(row.structure_item);
        // For 5.staff the position is 3: a structure of two items is too short, so the focus goes
        // on with "henkilöstö"; with four items the tender's own fourth item is used.
        focus += item < structure.size() ? structure[item] : std::string(row.structure_default);
        // Appended only for rows that take a structure item, so a tail given to a row with -1
        // would not appear.
        focus += row.focus_tail;
      }
    }
    Json spec = Json::object();
    spec["title"] = standard_section_title(language, row.key);
    spec["focus"] = std::move(focus);
    // For 2.3.methods with a base of 175 this compares 360 with 175 + 100 = 275 and gives 360.
    spec["minimum_words"] = std::max(row.word_floor, base + row.word_addend);
    spec["minimum_paragraphs"] = row.minimum_paragraphs;
    spec["required_points"] = string_list(points_for(row.key));
    specs.push_back(std::move(spec));
  }
  return specs;
}

// The nulls count as empty records, so both the brief and the plan are derived from the sources,
// in Finnish.
Json build_offer_section_specs(const Json& source_assets, const Json& procurement_signals) {
  return build_offer_section_specs(source_assets, procurement_signals, json_null(), json_null(), "fi");
}

// Cleans the tender's own list of offer parts and guarantees a non-empty result of at most 8
// items, which the outline indexes by position.
std::vector<std::string> normalized_offer_structure(const Json& procurement_signals) {
  std::vector<std::string> kept;
  const Json& items = json_field(procurement_signals, "offer_structure");
  if (items.is_array()) {
    for (const Json& item : items) {
      std::string text = normalize_whitespace(text_of(item));
      if (text.empty() || is_noise_line(text)) continue;
      // A lone word is usually too vague to name a part of the offer, so it is kept only if the
      // list of known parts holds it: "Aikataulu" stays, "Liitteet" goes.
      if (normalize_tokens(text).size() < 2) {
        const std::string lowered = to_lower(text);
        bool allowed = std::any_of(std::begin(SINGLE_TOKEN_OFFER_PARTS), std::end(SINGLE_TOKEN_OFFER_PARTS),
                                   [&](std::string_view part) { return lowered == part; });
        if (!allowed) continue;
      }
      kept.push_back(std::move(text));
    }
  }
  std::vector<std::string> unique = _dedupe_strings(kept);
  // The defaults apply only when nothing at all is left; a single surviving item is returned
  // without being filled up.
  if (!unique.empty()) return first_n(std::move(unique), 8);
  return {std::begin(DEFAULT_OFFER_STRUCTURE), std::end(DEFAULT_OFFER_STRUCTURE)};
}

// Counts the summary and the sections with their titles; the title of the offer itself is not
// included.
std::size_t payload_word_count(const Json& payload) {
  std::size_t words = words_of(json_field(payload, "summary"));
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (section.is_object()) words += title_and_paragraph_words(section);
    }
  }
  return words;
}

std::size_t section_word_count(const Json& section) {
  if (!section.is_object()) return 0;
  return title_and_paragraph_words(section);
}

// Returns one record per work package section, in draft order, with the outcome of the field check
// but without the paragraphs.
Json detect_work_package_sections(const Json& payload) {
  Json out = Json::array();
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return out;
  // The field names are looked for in the draft's own language, while the keys written to the
  // record stay the same for every language.
  const WorkPackageAliasMap& aliases = localized_work_package_alias_map(document_language(payload));

  for (const Json& section : sections) {
    if (!section.is_object()) continue;
    std::string title = normalize_whitespace(text_of(json_field(section, "title")));
    if (!looks_like_work_package_section(title)) continue;

    std::string joined;
    const Json& paragraphs = json_field(section, "paragraphs");
    if (paragraphs.is_array()) {
      for (const Json& paragraph : paragraphs) {
        std::string text = normalize_whitespace(text_of(paragraph));
        // Skipping blank paragraphs keeps the joined text free of double blanks, which would break
        // an alias of several words.
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
      }
    }
    const std::string lowered = to_lower(joined);
    // A second copy with the Nordic letters folded to plain ones, so that an alias spelt "sisalto"
    // also finds "sisältö" in the text.
    const std::string plain = fold_nordic_letters(lowered);

    Json fields = Json::object();
    bool complete = true;
    // The key at position k belongs to the alias entry at the same position, so both lists must
    // keep the same order.
    for (std::size_t k = 0; k < std::size(WORK_PACKAGE_FIELD_KEYS); ++k) {
      bool present = false;
      // A field without an alias entry stays absent, and the package is then incomplete.
      if (k < aliases.size()) {
        for (const std::string& alias : aliases[k].aliases) {
          // A plain substring test: the alias may stand anywhere in the paragraphs, not only as a
          // label. The section title is not searched.
          if (contains(lowered, alias) || contains(plain, alias)) {
            present = true;
            break;
          }
        }
      }
      fields[std::string(WORK_PACKAGE_FIELD_KEYS[k])] = present;
      // All five fields are needed. A package that mentions four of them but no resources is
      // incomplete and counts as zero in the operationality score, not as four fifths.
      complete = complete && present;
    }
    Json record = Json::object();
    record["title"] = title;
    record["fields"] = std::move(fields);
    record["complete"] = complete;
    // Carries the same value as `complete`; this is the key the quality report reads.
    record["operational_complete"] = complete;
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tq
