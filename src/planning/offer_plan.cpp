// The offer plan: case lists or the brief's own lists, the service decomposition,
// four or five work packages, the matrices and the narrative outlines.
#include "planning/offer_plan.hpp"

#include "analysis/procurement_signals.hpp"
#include "planning/case_sets.hpp"
#include "planning/resources_schedule.hpp"
#include "planning/work_package_inference.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// The element count is part of the type, so a fourth title does not compile until the 3 is raised
// too.
const std::array<std::string_view, 3> CRITICAL_CONTENT_SECTION_TITLES = {
    "2.3 Menetelmät",
    "2.4 Työpakettien kokonaisuus",
    "2. Hankinnan kohde ja tavoitteet",
};

namespace {

using Strings = std::vector<std::string>;

// A list value as texts, de-duplicated; a lone string counts as a one-item list.
Strings deduped_list(const Json& value) {
  // Any other kind of value, such as null, a number or an object, leaves the list empty, so
  // callers see it exactly like an empty array.
  Strings items;
  if (value.is_array()) {
    items.reserve(value.size());
    for (const Json& item : value) items.push_back(text_of(item));
  } else if (value.is_string()) {
    items.push_back(value.get<std::string>());
  }
  return _dedupe_strings(items);
}

Strings first_n(const Strings& items, std::size_t n) {
  // The min keeps the end iterator inside the list: asking for 5 of 3 items gives those 3.
  return Strings(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size())));
}

// The tail keeps its original order, and a list shorter than n comes back whole.
Strings last_n(const Strings& items, std::size_t n) {
  const std::size_t count = std::min(n, items.size());
  return Strings(items.end() - static_cast<std::ptrdiff_t>(count), items.end());
}

// Takes pointers so the lists are not copied into the initializer list. Duplicates between the
// lists are kept, and the order of the arguments is the order of the result.
Strings concat(std::initializer_list<const Strings*> lists) {
  Strings out;
  for (const Strings* list : lists) out.insert(out.end(), list->begin(), list->end());
  return out;
}

Json json_list(const Strings& items) {
  // Starting from an explicit array makes an empty list serialise as [] rather than null.
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Joins at most count items from the front: a, b, c with count 2 and a comma separator gives "a,
// b". An empty item still gets its separator.
std::string joined(const Strings& items, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Fixed texts of the generic path

constexpr std::string_view DEFAULT_DECOMPOSITION_ITEM = "Hankinnan kohteen toteutus ja raportointi";
// Used when scope, deliverables and goals are all empty. Three items split into groups of two and
// one, so such a brief ends up with four work packages.
constexpr std::string_view DEFAULT_CORE_ITEMS[] = {
    "Hankinnan kohteen tarkennettu toteutus",
    "Analyysi ja johtopäätökset",
    "Raportointi ja käyttöönotto",
};
// Last resort for padding a group, used when the chosen decomposition entry has neither
// description nor title.
constexpr std::string_view CORE_GROUP_FILLER = "Työn ydinvaihe";

// The number is written into the text here because the kickoff is package 1 in every generic plan;
// the later titles get theirs when they are built.
constexpr std::string_view KICKOFF_TITLE = "Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys";
constexpr std::string_view KICKOFF_PURPOSE =
    "Varmistaa yhteinen käsitys hankinnan kohteesta, tavoitteista, rajauksesta ja toteutuksen pelisäännöistä "
    "ennen varsinaista työskentelyä.";
constexpr std::string_view KICKOFF_SCOPE_BULLETS[] = {
    "Aloituspalaveri ja tavoitteiden yhteinen läpikäynti",
    "Tarkennettu toteutussuunnitelma ja työpakettikohtainen vaiheistus",
    "Yhteistyö-, ohjaus- ja raportointikäytäntöjen sopiminen",
};
constexpr std::string_view KICKOFF_DELIVERABLE =
    "Hyväksytetty toteutussuunnitelma, tarkennettu aikataulu ja yhteinen työskentelymalli.";

// Stands in when the first two items of a group hold nothing but whitespace.
constexpr std::string_view CORE_PURPOSE_FALLBACK = "Toteuttaa hankinnan ydinsisältö operatiivisina vaiheina.";

// Carries no number because the last package is 4 or 5 depending on how many core groups there
// are; the prefix is added when the title is built.
constexpr std::string_view FINAL_TITLE_NAME = "Analyysi, johtopäätökset ja raportointi";
constexpr std::string_view FINAL_PURPOSE =
    "Koota havainnot, vaikutusarviot ja toimenpide-ehdotukset tilaajan päätöksenteon ja toimeenpanon tueksi.";
constexpr std::string_view FINAL_SCOPE_BULLETS[] = {
    "Tulosten kokoaminen yhtenäiseksi raportiksi",
    "Johtopäätösten ja toimenpide-ehdotusten viimeistely",
    "Tulosten esittely tilaajalle",
};
constexpr std::string_view FINAL_DELIVERABLE =
    "Valmis raportti, johtopäätökset, toimenpidesuositukset ja esitysmateriaali.";

// Which brief text, when not empty, replaces a narrative section's focus.
enum class FocusSource { fixed, procurement_object, background };

struct NarrativeSectionRow {
  std::string_view title;
  // For a fixed section this is the final text; for the others it is the fallback when the brief
  // field is empty.
  std::string_view focus;
  FocusSource focus_source;
};

// Rows in outline order; their required points are assembled in
// narrative_sections() in the same order.
const NarrativeSectionRow NARRATIVE_SECTIONS[] = {
    {"Hankinnan kohde, palvelun sisältö ja tavoitteet", "Kuvataan hankinnan kohde, palvelun sisältö ja päätavoitteet.",
     FocusSource::procurement_object},
    {"Menetelmät ja toteutustapa",
     "Kuvataan konkreettisesti, miten tarjoaja toteuttaa työn eri vaiheissa ja millä menetelmillä tuotetaan "
     "pyydetyt tulokset.",
     FocusSource::fixed},
    {"Tausta, toimintaympäristö ja ongelmakenttä",
     "Jäsennetään toimintaympäristö, tausta ja ratkaistava ongelmakenttä.", FocusSource::background},
    {"Tavoiteltavat lopputulokset ja tuotokset",
     "Kuvataan, mitä tilaaja saa käyttöönsä ja miten tuotokset tukevat päätöksentekoa.", FocusSource::fixed},
    {"Aikataulu ja vaiheistus", "Kuvataan työpakettien eteneminen, välitulokset ja keskeiset määräajat.",
     FocusSource::fixed},
    {"Henkilöstö ja resursointi", "Kuvataan vastuuroolit, osaamiset ja työnjako ilman keksittyjä henkilötietoja.",
     FocusSource::fixed},
    {"Vaatimuksiin vastaaminen ja arvioitavat asiat",
     "Tehdään eksplisiittinen silta tarjouspyynnön vaatimuksiin ja arvioitaviin asioihin.", FocusSource::fixed},
    {"Ohjaus, raportointi ja laadunvarmistus",
     "Kuvataan yhteistyö tilaajan kanssa, raportointikäytännöt, laadunvarmistus ja riskienhallinta.",
     FocusSource::fixed},
};

// Caps only the listed decomposition. The core groups are cut from the full scope list, so a ninth
// scope item still reaches a work package.
constexpr std::size_t MAX_DECOMPOSITION_ENTRIES = 8;
constexpr std::size_t MAX_COMPLIANCE_ROWS = 16;
constexpr std::size_t MAX_SCORING_ROWS = 12;

// The lists the plan works from, after any case replacement.
struct PlanLists {
  Strings scope;
  Strings goals;
  Strings deliverables;
  // Mandatory requirements and criteria come from the brief even when a case replaces the other
  // lists.
  Strings mandatory;
  Strings criteria;
  // Kept as handed in, without de-duplication, since the order decides which two or three roles
  // each package names.
  Strings roles;
};

// `may_be_case`: whether any case recogniser accepted the brief; the replacement
// recognisers are a subset of the work package set recognisers, so a brief without
// a case set has no replacement lists either.
PlanLists plan_lists(const Json& brief, const std::vector<std::string>& roles, bool may_be_case) {
  PlanLists lists;
  lists.scope = deduped_list(json_field(brief, "service_scope_items"));
  lists.goals = deduped_list(json_field(brief, "client_goals"));
  lists.deliverables = deduped_list(json_field(brief, "deliverables"));
  lists.mandatory = deduped_list(json_field(brief, "mandatory_requirements"));
  lists.criteria = deduped_list(json_field(brief, "scored_criteria"));
  lists.roles = roles;
  if (!may_be_case) return lists;
  if (std::optional<CaseReplacementLists> replacement = case_replacement_lists(brief)) {
    // Scope and deliverables are overwritten even when the brief has its own, so everything
    // derived from them follows the case.
    lists.scope = replacement->service_scope_items;
    lists.deliverables = replacement->deliverables;
    // Goals stated in the brief win over the case's goals; only an empty list is filled.
    if (lists.goals.empty()) lists.goals = replacement->client_goals;
  }
  return lists;
}

Json decomposition_entry(long long number, const std::string& description) {
  Json entry = Json::object();
  entry["number"] = number;
  // The title is a summary of the item, while the description keeps its full text for later use in
  // the packages.
  entry["title"] = summarize_scope_item_for_title(description);
  entry["description"] = description;
  return entry;
}

// The first non-empty list wins and lists are not mixed: up to eight scope items, else up to three
// deliverables, else up to three goals. The fixed item at the end guarantees at least one entry.
Json service_decomposition(const PlanLists& lists) {
  Strings items;
  if (!lists.scope.empty()) {
    items = first_n(lists.scope, MAX_DECOMPOSITION_ENTRIES);
  } else if (!lists.deliverables.empty()) {
    items = first_n(lists.deliverables, 3);
  } else if (!lists.goals.empty()) {
    items = first_n(lists.goals, 3);
  } else {
    items = {std::string(DEFAULT_DECOMPOSITION_ITEM)};
  }
  Json entries = Json::array();
  long long number = 1;
  for (const std::string& item : items) entries.push_back(decomposition_entry(number++, item));
  return entries;
}

// Uses the same order of preference as service_decomposition, but without a cap and with three
// default items instead of one. If the two orders diverged, the packages and the decomposition
// would describe different content.
Strings core_items(const PlanLists& lists) {
  if (!lists.scope.empty()) return lists.scope;
  if (!lists.deliverables.empty()) return lists.deliverables;
  if (!lists.goals.empty()) return lists.goals;
  return Strings(std::begin(DEFAULT_CORE_ITEMS), std::end(DEFAULT_CORE_ITEMS));
}

std::string entry_description_or_title(const Json& entry) {
  std::string text = text_of(json_field(entry, "description"));
  if (text.empty()) text = text_of(json_field(entry, "title"));
  return text;
}

// Consecutive groups of the core items: three when there are five or more
// items, otherwise two; padded with a decomposition entry so there are always
// at least two core packages.
std::vector<Strings> core_groups(const Strings& items, const Json& decomposition) {
  const std::size_t target = items.size() >= 5 ? 3 : 2;
  // Division rounded up, so the target number of groups holds every item. Seven items give size 3
  // and groups of 3, 3 and 1; five give size 2 and groups of 2, 2 and 1; four give two groups of
  // 2.
  const std::size_t size = std::max<std::size_t>(1, (items.size() + target - 1) / target);
  std::vector<Strings> groups;
  for (std::size_t start = 0; start < items.size() && groups.size() < target; start += size) {
    // The last group may be short, so its end is clamped to the list.
    const std::size_t end = std::min(items.size(), start + size);
    groups.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                        items.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // Reached when there were fewer than two items. A single scope item also yields a single
  // decomposition entry, so the second group repeats that item's text.
  while (groups.size() < 2) {
    std::string filler;
    if (decomposition.is_array() && !decomposition.empty()) {
      // Picks the entry at the index of the missing group, held to the last entry when the
      // decomposition is shorter.
      const std::size_t position = std::min(groups.size(), decomposition.size() - 1);
      filler = entry_description_or_title(decomposition[position]);
    }
    if (filler.empty()) filler = std::string(CORE_GROUP_FILLER);
    groups.push_back({std::move(filler)});
  }
  return groups;
}

// Blank entries are dropped, so the result can be shorter than the decomposition and its positions
// need not match the entry numbers.
Strings decomposition_descriptions(const Json& decomposition) {
  Strings out;
  for (const Json& entry : decomposition) {
    std::string text = normalize_whitespace(entry_description_or_title(entry));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Arguments are matched by position and many neighbours share a type, so two swapped strings or
// lists would still compile. Keep each call in the order of the fields below.
Json work_package_record(std::string title, std::string purpose, const Strings& scope_bullets, const Strings& methods,
                         const Strings& method_details, std::string deliverable, std::string schedule,
                         std::string resources, const Strings& dependencies, const Strings& service_components) {
  Json record = Json::object();
  record["title"] = std::move(title);
  record["purpose"] = std::move(purpose);
  record["scope_bullets"] = json_list(scope_bullets);
  record["methods"] = json_list(methods);
  record["method_details"] = json_list(method_details);
  record["deliverable"] = std::move(deliverable);
  record["schedule"] = std::move(schedule);
  record["resources"] = std::move(resources);
  record["dependencies"] = json_list(dependencies);
  record["service_components"] = json_list(service_components);
  return record;
}

// Builds a chain: kickoff, one package per core group, then the final reporting package. Each
// package after the first depends on the one directly before it, by title.
Json generic_work_packages(const Json& brief, const PlanLists& lists, const std::vector<Strings>& groups,
                           const Strings& descriptions, const LanguageArg& language) {
  // Kickoff and final package are added to the groups: two groups make 4 packages, three make 5.
  // The total has to be known first because every title and schedule call takes it.
  const long long total = static_cast<long long>(groups.size()) + 2;
  Json packages = Json::array();

  // The kickoff has no group of its own, so its methods are inferred from the brief's object and
  // background.
  const Strings opening_texts = {text_of(json_field(brief, "procurement_object")),
                                 text_of(json_field(brief, "background"))};
  // Holds the localized title, not the Finnish source text, so a dependency reads exactly like the
  // title of the package it points to.
  std::string previous_title = localized_work_package_title(KICKOFF_TITLE, 1, language, total);
  packages.push_back(work_package_record(
      previous_title, std::string(KICKOFF_PURPOSE),
      Strings(std::begin(KICKOFF_SCOPE_BULLETS), std::end(KICKOFF_SCOPE_BULLETS)), infer_method_hints(opening_texts),
      infer_operational_method_details(opening_texts), std::string(KICKOFF_DELIVERABLE),
      schedule_text_for_package(1, total, brief), joined(lists.roles, 2, ", "), {}, first_n(descriptions, 2)));

  // These are added to every group's texts for method inference, so a group with terse items still
  // has the overall results and goals to draw on.
  const Strings first_deliverables = first_n(lists.deliverables, 2);
  const Strings first_goals = first_n(lists.goals, 2);
  long long number = 2;
  // A cue title that an earlier package already carries names this group after its own
  // first item instead: two packages of one offer never share a name.
  std::set<std::string> names_taken;
  for (const Strings& group : groups) {
    std::string name = operational_work_package_title(group);
    // The insert fails when the name is already used. If two groups both get the same cue title,
    // the second takes a summary of its own first item, and that name is recorded for the groups
    // after it.
    if (!names_taken.insert(name).second && !group.empty()) {
      name = summarize_scope_item_for_title(group.front());
      names_taken.insert(name);
    }
    const std::string finnish_title = "Työpaketti " + std::to_string(number) + ": " + name;
    std::string title = localized_work_package_title(finnish_title, number, language, total);
    // Only the first two items form the purpose, while the scope bullets draw on up to four and
    // the service components on up to three.
    std::string purpose = normalize_whitespace(joined(group, 2, " "));
    if (purpose.empty()) purpose = std::string(CORE_PURPOSE_FALLBACK);
    const Strings method_texts = concat({&group, &first_deliverables, &first_goals});
    // The title is copied into the record here because it is needed again as the next package's
    // dependency.
    packages.push_back(work_package_record(
        title, std::move(purpose), infer_operational_scope_bullets(first_n(group, 4)), infer_method_hints(method_texts),
        infer_operational_method_details(method_texts), infer_package_deliverable(group, lists.deliverables, number),
        schedule_text_for_package(number, total, brief), joined(lists.roles, 3, ", "), {previous_title},
        _dedupe_strings(first_n(group, 3))));
    // Must come after the record is built, since the record uses the previous title as its
    // dependency and the move empties title.
    previous_title = std::move(title);
    ++number;
  }

  const std::string final_finnish_title = "Työpaketti " + std::to_string(total) + ": " + std::string(FINAL_TITLE_NAME);
  // The brief's own deliverables, up to four, become the closing bullets; the fixed bullets serve
  // only when there are none.
  const Strings final_bullets = lists.deliverables.empty()
                                    ? Strings(std::begin(FINAL_SCOPE_BULLETS), std::end(FINAL_SCOPE_BULLETS))
                                    : first_n(lists.deliverables, 4);
  const Strings final_texts = concat({&lists.deliverables, &lists.goals, &lists.scope});
  // Takes the last two descriptions, where the kickoff took the first two, and falls back on
  // deliverables if there are no descriptions. The dependency is the last core package.
  packages.push_back(work_package_record(
      localized_work_package_title(final_finnish_title, total, language, total), std::string(FINAL_PURPOSE),
      _dedupe_strings(final_bullets), infer_method_hints(final_texts), infer_operational_method_details(final_texts),
      std::string(FINAL_DELIVERABLE), schedule_text_for_package(total, total, brief), joined(lists.roles, 3, ", "),
      {previous_title}, descriptions.empty() ? first_deliverables : last_n(descriptions, 2)));
  return packages;
}

std::string attachment_reference_for(const std::string& requirement) {
  // The search terms are lower case, so the requirement is lowered first; otherwise "CV" or a
  // capitalised "Kokemus" would not match.
  const std::string lowered = to_lower(requirement);
  return contains_any(lowered, {"cv", "kokemus", "asiantuntija"}) ? "Liite: CV" : "";
}

Json compliance_matrix(const Strings& mandatory) {
  Json rows = Json::array();
  // The rows follow the brief's order, and requirements after the sixteenth get no row.
  for (const std::string& requirement : first_n(mandatory, MAX_COMPLIANCE_ROWS)) {
    Json row = Json::object();
    row["requirement"] = requirement;
    row["response_location"] = response_location_for_requirement(requirement);
    row["attachment_reference"] = attachment_reference_for(requirement);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Uses the same location lookup as the compliance matrix, so a criterion and a requirement with
// the same wording point to the same place in the offer.
Json scoring_matrix(const Strings& criteria) {
  Json rows = Json::array();
  for (const std::string& criterion : first_n(criteria, MAX_SCORING_ROWS)) {
    Json row = Json::object();
    row["criterion"] = criterion;
    row["response_strategy"] = response_strategy_for_criterion(criterion);
    row["response_location"] = response_location_for_requirement(criterion);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json narrative_sections(const Json& brief, const PlanLists& lists) {
  const Strings schedule = deduped_list(json_field(brief, "schedule_constraints"));
  const Strings supplier = deduped_list(json_field(brief, "supplier_requirements"));
  const Strings attachments = deduped_list(json_field(brief, "attachments_and_references"));
  const Strings method_texts = concat({&lists.scope, &lists.deliverables, &lists.goals});

  const Strings scope4 = first_n(lists.scope, 4), goals3 = first_n(lists.goals, 3);
  const Strings mandatory4 = first_n(lists.mandatory, 4), criteria3 = first_n(lists.criteria, 3);
  const Strings deliverables2 = first_n(lists.deliverables, 2), attachments2 = first_n(attachments, 2);
  // Entry i belongs to row i of NARRATIVE_SECTIONS. Moving, adding or removing a section means
  // making the same change in both places.
  const Strings points[] = {
      concat({&scope4, &goals3}),
      infer_method_hints(method_texts),
      first_n(lists.goals, 4),
      first_n(lists.deliverables, 5),
      schedule,
      supplier.empty() ? lists.roles : supplier,
      concat({&mandatory4, &criteria3}),
      concat({&deliverables2, &attachments2}),
  };
  // Catches a differing number of entries at compile time, but not a differing order.
  static_assert(std::size(NARRATIVE_SECTIONS) == std::size(points));

  Json sections = Json::array();
  for (std::size_t i = 0; i < std::size(NARRATIVE_SECTIONS); ++i) {
    const NarrativeSectionRow& row = NARRATIVE_SECTIONS[i];
    std::string focus;
    if (row.focus_source == FocusSource::procurement_object) focus = text_of(json_field(brief, "procurement_object"));
    if (row.focus_source == FocusSource::background) focus = text_of(json_field(brief, "background"));
    // Covers both the fixed sections, where focus is still empty, and the sections whose brief
    // field turned out empty.
    if (focus.empty()) focus = std::string(row.focus);
    Json section = Json::object();
    section["title"] = std::string(row.title);
    section["focus"] = std::move(focus);
    section["required_points"] = json_list(points[i]);
    sections.push_back(std::move(section));
  }
  return sections;
}

// Scope and goals come from the plan's lists, so a case replacement shows here, while title,
// object and background are read straight from the brief.
Json opening_section(const Json& brief, const PlanLists& lists) {
  Json opening = Json::object();
  opening["procurement_title"] = text_of(json_field(brief, "procurement_title"));
  opening["procurement_object"] = text_of(json_field(brief, "procurement_object"));
  opening["service_content"] = json_list(first_n(lists.scope, 5));
  opening["goals"] = json_list(first_n(lists.goals, 5));
  opening["background"] = text_of(json_field(brief, "background"));
  return opening;
}

// Walks the smaller set and looks each token up in the larger one, so a short point against a long
// section stays cheap. The order of the arguments does not change the result.
std::size_t shared_token_count(const TokenSet& a, const TokenSet& b) {
  const TokenSet& small = a.size() <= b.size() ? a : b;
  const TokenSet& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  for (const std::string& token : small) shared += large.count(token);
  return shared;
}

}  // namespace

// Roles are inferred first because both the case packages and the plan lists need them. The case
// sets are tried next, and their outcome tells plan_lists whether replacements are possible. The
// decomposition follows, because generic packages are built from it, and the matrices and outlines
// then read the same lists.
Json build_offer_plan(const Json& procurement_brief, const Json& source_assets, LanguageArg language) {
  const Json& brief = procurement_brief;
  const std::vector<std::string> roles = infer_resource_roles(brief);
  std::optional<Json> packages = case_work_packages(brief, roles, language);
  const PlanLists lists = plan_lists(brief, roles, packages.has_value());
  Json decomposition = service_decomposition(lists);
  // Only the packages are skipped for a case; its decomposition, matrices and narrative sections
  // are still built from the lists.
  if (!packages) {
    const std::vector<Strings> groups = core_groups(core_items(lists), decomposition);
    packages = generic_work_packages(brief, lists, groups, decomposition_descriptions(decomposition), language);
  }

  Json plan = Json::object();
  plan["opening_section"] = opening_section(brief, lists);
  // The move is possible only now, after the generic packages have read the decomposition.
  plan["service_decomposition"] = std::move(decomposition);
  plan["operational_work_packages"] = std::move(*packages);
  plan["compliance_matrix"] = compliance_matrix(lists.mandatory);
  plan["scoring_matrix"] = scoring_matrix(lists.criteria);
  plan["narrative_sections"] = narrative_sections(brief, lists);
  return plan;
}

// Turns each package into one line of title, first sentence of the purpose, deliverable and
// dependencies, then adds three fixed points. A plan without a package array yields just the fixed
// points, within the limit.
std::vector<std::string> work_package_chain_required_points(const Json& offer_plan, long long limit) {
  Strings points;
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  if (packages.is_array()) {
    const std::size_t count = std::min<std::size_t>(5, packages.size());
    for (std::size_t i = 0; i < count; ++i) {
      const Json& package = packages[i];
      if (!package.is_object()) continue;
      const std::string title = normalize_whitespace(text_of(json_field(package, "title")));
      const std::string purpose = normalize_whitespace(text_of(json_field(package, "purpose")));
      const std::string deliverable = normalize_whitespace(text_of(json_field(package, "deliverable")));
      const Strings dependencies = deduped_list(json_field(package, "dependencies"));
      Strings parts;
      if (!purpose.empty()) parts.push_back(first_sentence(purpose));
      if (!deliverable.empty()) parts.push_back("tuottaa: " + deliverable);
      if (!dependencies.empty()) parts.push_back("edellyttää: " + joined(dependencies, 2, ", "));
      // A package without a title gives no point, even when its other fields are filled.
      if (title.empty()) continue;
      // With all parts present the point reads "title - purpose; tuottaa: deliverable; edellyttää:
      // dependency"; with none it is the bare title.
      points.push_back(parts.empty() ? title : title + " - " + joined(parts, parts.size(), "; "));
    }
  }
  // Added last, so they are the first to be cut: five distinct package points and a limit of 6
  // leave room for "Riippuvuudet" alone.
  for (const char* point : {"Riippuvuudet", "Välitulokset", "Päätöspisteet"}) points.emplace_back(point);
  // Duplicates are removed before the cut so that they do not use up places under the limit.
  points = _dedupe_strings(points);
  // A zero or negative limit counts as 1. The max has to come before the cast, since a negative
  // number would turn into a huge unsigned one.
  const std::size_t cap = static_cast<std::size_t>(std::max<long long>(1, limit));
  if (points.size() > cap) points.resize(cap);
  return points;
}

// Gives the share of required points whose words turn up in the section, from 0 to 1. The test is
// on shared tokens, not on phrases or word order.
double required_point_coverage_ratio(std::string_view section_text, const Json& spec) {
  const TokenSet text_tokens = normalize_tokens(section_text);
  // Text without tokens scores 0 even when the spec has no required points, because this check
  // comes before the one for nothing to consider.
  if (text_tokens.empty()) return 0.0;
  std::size_t considered = 0;
  std::size_t covered = 0;
  for (const std::string& point : normalized_text_items(json_field(spec, "required_points"))) {
    const TokenSet point_tokens = normalize_tokens(point);
    // A point with fewer than two tokens could never reach the minimum of two matches, so it is
    // left out of both counts instead of lowering the ratio.
    if (point_tokens.size() < 2) continue;
    ++considered;
    std::size_t third = point_tokens.size() / 3;
    if (third == 0) third = 2;
    // Needs about a third of the point's tokens, but at least 2 and at most 4: 5 tokens need 2, 9
    // need 3, and 30 need 4.
    const std::size_t needed = std::max<std::size_t>(2, std::min<std::size_t>(4, third));
    if (shared_token_count(point_tokens, text_tokens) >= needed) ++covered;
  }
  // With no point to measure, the section counts as fully covered, which also avoids dividing by
  // zero.
  if (considered == 0) return 1.0;
  // The casts keep the fraction: 3 of 4 gives 0.75, where integer division would give 0.
  return static_cast<double>(covered) / static_cast<double>(considered);
}

}  // namespace tq
