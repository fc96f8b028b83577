/*
 * Turns a procurement brief into a suggested list of offer parts and a capped list of scope items,
 * and maps single requirements and criteria to fixed Finnish answer texts. Everything rests on
 * finding lower-case cues in lower-cased text, so the cue tables must stay in lower case. The
 * brief is read through one tolerant reader that yields plain string lists, and the signals are
 * built from those. The two mapping functions are independent of the brief: each walks its rule
 * table from the top and falls back to a default text. No state is kept between calls; the tables
 * are constant.
 */
#include "analysis/procurement_signals.hpp"

#include "ingest/source_cleaning.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <vector>

namespace tq {

namespace {

using Strings = std::vector<std::string>;

// The offer parts that the request prescribes, in their fixed order.
const std::array<std::string_view, 4> CANONICAL_OFFER_PARTS = {
    "Toteutussuunnitelma",
    "Tavoiteltavat lopputulokset",
    "Aikataulu",
    "Henkilöstö",
};

// Cues match as substrings, so a stem covers its inflected forms. The last entry is needed because
// "toteutustavasta" does not contain "toteutustapa".
const std::array<std::string_view, 3> IMPLEMENTATION_PLAN_CUES = {
    "toteutussuunnitel",
    "toteutustapa",
    "kuvaus toimeksiannon toteutustavasta",
};
const std::array<std::string_view, 2> TARGET_RESULTS_CUES = {
    "lopputulo",
    "tavoiteltavista lopputuloksista",
};
constexpr std::string_view SCHEDULE_CUE = "aikataulu";
const std::array<std::string_view, 4> STAFF_CUES = {
    "henkilöstö",
    "henkilosto",
    "asiantuntija",
    "resurso",
};

// Raw submission items serve as the offer structure only when this short.
constexpr std::size_t RAW_STRUCTURE_ITEM_MAX_CHARS = 90;
// Bites only on raw submission items, since the canonical parts number at most four.
constexpr std::size_t OFFER_STRUCTURE_LIMIT = 8;
constexpr std::size_t SCOPE_REQUIREMENTS_LIMIT = 14;

// Row order matters when a text has cues from several rows: "Tiimin kokemus ja aikataulu" gets
// "Luku 4", because the schedule row stands before the staff row. "Raportointi" does not contain
// "raportti", so it passes the second row and ends at "Luku 6".
struct LocationRule {
  std::array<std::string_view, 6> cues;  // unused slots are empty
  std::string_view location;
};

// Where in the offer a requirement is answered; the first matching row decides.
const LocationRule RESPONSE_LOCATION_RULES[] = {
    {{"toteutustapa", "toteutussuunnitel", "menetel"}, "Luvut 2-2.4"},
    {{"lopputulo", "tuotos", "raportti", "julkaisu"}, "Luvut 3 ja 7"},
    {{"aikataulu"}, "Luku 4"},
    {{"henkil", "vastuuasiantuntija", "tiimi", "cv", "kokemus", "referenssi"}, "Luku 5 / Liitteet"},
    {{"hinta", "hinno", "tuntihinta", "päivähinta", "kokonaishinta"}, "Luku 7"},
    {{"laadunvarmist", "risk", "raportointi", "ohjaus"}, "Luku 6"},
};
constexpr std::string_view DEFAULT_RESPONSE_LOCATION = "Luvut 1-7";

// Order decides here too: "Hinta-laatusuhde" contains both "laatu" and "hinta" and gets the
// methods sentence, because that row comes first.
struct StrategyRule {
  std::array<std::string_view, 4> cues;  // unused slots are empty
  std::string_view strategy;
};

// How a scoring criterion is answered; the first matching row decides.
const StrategyRule RESPONSE_STRATEGY_RULES[] = {
    {{"kokemus", "osaaminen", "asiantuntija", "cv"},
     "Nostetaan esiin vastuuasiantuntijan ja tiimin relevantti kokemus sekä liiteviitteet."},
    {{"menetel", "toteutustapa", "laatu"},
     "Kuvataan menetelmät konkreettisina vaiheina ja perustellaan, miksi ne tuottavat tilaajalle "
     "päätöksenteon kannalta käyttökelpoista tietoa."},
    {{"hinta"}, "Hinnoittelu esitetään läpinäkyvästi ja työn rakenteeseen sidottuna."},
};
constexpr std::string_view DEFAULT_RESPONSE_STRATEGY =
    "Arvioitava asia tuodaan eksplisiittisesti esiin omassa vastauskohdassaan ja sidotaan lähdeaineiston vaatimuksiin.";

// The brief's list under `key`, each item as text, normalised, empty ones dropped.
// A brief edited by a client may hold anything there; a non-list counts as empty.
Strings brief_list(const Json& brief, const char* key) {
  Strings out;
  if (!brief.is_object()) return out;
  auto it = brief.find(key);
  if (it == brief.end() || !it->is_array()) return out;
  for (const auto& value : *it) {
    // Normalising before the emptiness test means a list holding only blank strings comes back
    // empty, and so does not count as present when the offer parts are chosen.
    std::string item = normalize_whitespace(text_of(value));
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

Json to_json_list(const Strings& items, std::size_t limit) {
  Json out = Json::array();
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(items[i]);
  return out;
}

}  // namespace

Json derive_procurement_signals_from_brief(const Json& procurement_brief) {
  const Strings submission = brief_list(procurement_brief, "offer_submission_requirements");
  // The items are joined with a space so that one search covers them all; a cue of several words
  // can therefore also match across the border of two neighbouring items.
  std::string search_text;
  for (const auto& item : submission) {
    if (!search_text.empty()) search_text += ' ';
    search_text += to_lower(item);
  }
  // For these three lists only presence matters: a non-empty one adds its offer part even when the
  // submission items never mention it. The implementation plan has no such substitute and depends
  // on the submission text alone.
  const bool has_deliverables = !brief_list(procurement_brief, "deliverables").empty();
  const bool has_schedule = !brief_list(procurement_brief, "schedule_constraints").empty();
  const bool has_supplier = !brief_list(procurement_brief, "supplier_requirements").empty();

  bool schedule_in_submission = false;
  for (const auto& item : submission) {
    if (to_lower(item).find(SCHEDULE_CUE) != std::string::npos) schedule_in_submission = true;
  }

  Strings structure;
  if (contains_any(search_text, IMPLEMENTATION_PLAN_CUES)) structure.emplace_back(CANONICAL_OFFER_PARTS[0]);
  if (contains_any(search_text, TARGET_RESULTS_CUES) || has_deliverables) {
    structure.emplace_back(CANONICAL_OFFER_PARTS[1]);
  }
  if (schedule_in_submission || has_schedule) structure.emplace_back(CANONICAL_OFFER_PARTS[2]);
  if (contains_any(search_text, STAFF_CUES) || has_supplier) structure.emplace_back(CANONICAL_OFFER_PARTS[3]);

  structure = _dedupe_strings(structure);
  // Reached only when no cue matched and the three lists are empty. A lone item "Tarjous suomeksi"
  // matches no cue, so it becomes the structure itself if it is not noise.
  if (structure.empty()) {
    for (const auto& item : submission) {
      if (code_point_count(item) <= RAW_STRUCTURE_ITEM_MAX_CHARS && !is_noise_line(item)) structure.push_back(item);
    }
    // If the filter rejects every item, the unfiltered ones are used; with no submission items at
    // all the structure stays empty.
    if (structure.empty()) structure = submission;
  }

  Json signals = Json::object();
  // Repeats go before the cut, so that duplicated raw items do not use up places under the limit.
  signals["offer_structure"] = to_json_list(_dedupe_strings(structure), OFFER_STRUCTURE_LIMIT);
  signals["scope_requirements"] =
      to_json_list(_dedupe_strings(brief_list(procurement_brief, "service_scope_items")), SCOPE_REQUIREMENTS_LIMIT);
  return signals;
}

std::string response_location_for_requirement(std::string_view requirement) {
  const std::string lowered = to_lower(normalize_whitespace(requirement));
  for (const auto& rule : RESPONSE_LOCATION_RULES) {
    if (contains_any(lowered, rule.cues)) return std::string(rule.location);
  }
  return std::string(DEFAULT_RESPONSE_LOCATION);
}

std::string response_strategy_for_criterion(std::string_view criterion) {
  const std::string lowered = to_lower(normalize_whitespace(criterion));
  for (const auto& rule : RESPONSE_STRATEGY_RULES) {
    if (contains_any(lowered, rule.cues)) return std::string(rule.strategy);
  }
  return std::string(DEFAULT_RESPONSE_STRATEGY);
}

}  // namespace tq
