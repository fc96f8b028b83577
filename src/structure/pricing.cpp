/*
 * Turns the work package sections of an offer payload into budget rows of person-days and euros,
 * and finds the price cap that those rows are scaled to. A row's days come from the figure its
 * resources field opens with or, failing that, from an estimate built on word markers, duration
 * and position. raw_rows gathers the days in tenths; the functions after it price them, either as
 * they stand or scaled down to the cap. An index here is a position among the work package
 * sections, not among all sections of the payload. No result is kept between calls: the rows are
 * worked out from the payload each time.
 */
#include "structure/pricing.hpp"

#include "text/language.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numeric>

namespace tq {

namespace {

// The tokens are matched as substrings, so a stem such as "haastattel" also finds its inflected
// forms.
struct EffortMarker {
  const char* key;
  std::vector<std::string_view> tokens;
};

// The order of the rows is part of the contract: MarkerIndex addresses them by position.
static const EffortMarker EFFORT_MARKERS[] = {
    {"kickoff",
     {"aloitus", "kick-off", "kick off", "startmote", "startmöte", "uppstart", "käynnist", "avgrans", "avgräns"}},
    {"survey", {"kysely", "enkat", "enkät", "survey", "questionnaire", "lomake"}},
    {"interviews", {"haastattel", "intervju"}},
    {"sampling", {"otanta", "urval", "sample survey", "sampling"}},
    {"analysis",
     {"analy", "nykytila", "nulage", "nuläge", "benchmark", "vaikutusarvio", "konsekvens", "comparison", "vertailu"}},
    {"workshop", {"tyopaja", "työpaja", "workshop"}},
    {"reporting",
     {"raport", "report", "slutrapport", "delrapport", "presentation", "esittely", "presentationsmaterial"}},
    {"recommendations",
     {"suosit", "rekommend", "toimenpide", "atgards", "åtgärds", "conclusion", "johtopaat", "johtopäät"}},
    {"multi_group",
     {"kohderyh", "malgrupp", "målgrupp", "vaestoryh", "väestöryh", "befolkningsgrupp", "language group", "kieliryh"}},
};

constexpr std::size_t MARKER_COUNT = std::size(EFFORT_MARKERS);
// Must list the rows of EFFORT_MARKERS in the same order. A row added or moved in only one of the
// two would give a marker's weight to another marker.
enum MarkerIndex { KICKOFF, SURVEY, INTERVIEWS, SAMPLING, ANALYSIS, WORKSHOP, REPORTING, RECOMMENDATIONS, MULTI_GROUP };

// Sets 1 for a marker when one of its tokens occurs, however often, so the flags can be multiplied
// straight into the effort sum. Both the lowered text and its folded form are searched, which lets
// a token match with or without its Nordic letters.
std::array<int, MARKER_COUNT> effort_marker_flags(std::string_view text) {
  const std::string lowered = to_lower(normalize_whitespace(text));
  const std::string plain = fold_nordic_letters(lowered);
  std::array<int, MARKER_COUNT> flags{};
  for (std::size_t i = 0; i < MARKER_COUNT; ++i) {
    for (std::string_view token : EFFORT_MARKERS[i].tokens) {
      if (contains(lowered, token) || contains(plain, token)) {
        flags[i] = 1;
        break;
      }
    }
  }
  return flags;
}

// Words that make a candidate text a maximum price ...
static const std::string_view HARD_PRICE_CAP_CUES[] = {
    "enimmäisarvo", "enimmäishinta", "kattohinta",    "maksimihinta",   "enimmillään",   "enimmillaan",  "enintään",
    "enintaan",     "maximi",        "maximum value", "maximum amount", "price ceiling", "maximibelopp", "pristak"};
// ... or, failing those, a budget estimate.
static const std::string_view SOFT_PRICE_CAP_CUES[] = {
    "budjettivaraus",      "budjetti",         "arvio hankinnan laajuudesta",
    "sitoumukseton arvio", "hinta-arvio",      "price estimate",
    "budget estimate",     "prisuppskattning", "budgetreserv"};

// Tried in this order by extract_total_price_amount; the first text that parses as euros wins.
static const char* const TOTAL_PRICE_PLACEHOLDER_KEYS[] = {"total", "breakdown", "terms"};
// Searched before the brief's single texts and its source map. The order decides between soft
// budgets, where the first one found is kept, but not between hard caps, where the lowest is.
static const char* const PRICE_CAP_BRIEF_LISTS[] = {"offer_submission_requirements", "mandatory_requirements",
                                                    "schedule_constraints"};
static const char* const PRICE_CAP_BRIEF_TEXTS[] = {"procurement_object", "background"};

// Stated person-day figures beyond this are no offer; saturating keeps the
// arithmetic exact and defined.
constexpr long long MAX_STATED_HTP = 1'000'000'000'000LL;

// A price cap value as the payload may hold it: a finite number, or text that
// is a plain decimal number; anything else is no cap. Nor is a cap of 0 € or
// less: no offer can be priced under it, so it is a missing figure, not a limit.
std::optional<double> cap_number(const Json& value) {
  if (value.is_number()) {
    double number = value.get<double>();
    if (!std::isfinite(number) || number <= 0.0) return std::nullopt;
    return number;
  }
  if (!value.is_string()) return std::nullopt;
  // The whole text must be the number: "5e4" passes as 50000, while "50000 EUR" is refused. The
  // check comes before strtod because strtod alone would accept a leading number with text after
  // it, or "inf".
  static const Regex number_re(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)");
  std::string trimmed = trim(value.get_ref<const std::string&>());
  if (trimmed.empty() || !number_re.search(trimmed)) return std::nullopt;
  double number = std::strtod(trimmed.c_str(), nullptr);
  if (!std::isfinite(number) || number <= 0.0) return std::nullopt;
  return number;
}

// "12,5 htp", "18 htp, projektipäällikkö", "3.5 htp": a person-day figure the
// package states itself, in tenths of a day (at least one day).
std::optional<long long> stated_htp_tenths(std::string_view value) {
  // The figure must open the text, so a number later in the sentence is not taken as the package's
  // own.
  static const Regex stated_re(R"(^(\d+)(?:[.,](\d+))?\s*htp)", Regex::ICASE);
  const std::string normalized = normalize_whitespace(value);
  auto stated = stated_re.find(normalized);
  if (!stated) return std::nullopt;
  const long long whole = digit_run_value(stated->view(1), MAX_STATED_HTP);
  long long tenths = whole * 10;
  const std::string_view decimals = stated->view(2);
  if (!decimals.empty()) {
    // Rounded to a tenth: the budget table shows one decimal.
    const long long first = digit_run_value(utf8_substr(decimals, 0, 1));
    // Only the second decimal decides the rounding, and the added tenth carries by itself: "12,46
    // htp" gives 120 + 4 + 1 = 125 tenths, "3,96 htp" gives 30 + 9 + 1 = 40.
    const bool round_up = code_point_count(decimals) > 1 && digit_run_value(utf8_substr(decimals, 1, 1)) >= 5;
    tenths += first + (round_up ? 1 : 0);
  }
  return std::max(10LL, tenths);
}

// The work package sections of the payload, in payload order.
std::vector<const Json*> work_package_sections(const Json& payload) {
  // The pointers lead into the payload, so they hold only while it is alive and unchanged.
  std::vector<const Json*> sections;
  const Json& list = json_field(payload, "sections");
  if (!list.is_array()) return sections;
  for (const Json& section : list) {
    if (!section.is_object()) continue;
    if (is_work_package_offer_title(normalize_whitespace(text_of(json_field(section, "title"))))) {
      sections.push_back(&section);
    }
  }
  return sections;
}

// Gives the first field with this label. An absent label and an empty value look the same to the
// caller: both are "".
std::string field_value(const WorkPackageFields& fields, const std::string& label) {
  for (const auto& [name, value] : fields) {
    if (name == label) return value;
  }
  return "";
}

// A budget row before the cap, in tenths of a day: estimates are whole days,
// stated figures may carry a decimal ("12,5 htp").
struct RawRow {
  std::string title;
  long long tenths = 0;
};

// Builds one row per work package section, in payload order, so row i and section i of
// work_package_sections belong together.
std::vector<RawRow> raw_rows(const Json& payload) {
  std::vector<RawRow> rows;
  const std::vector<const Json*> sections = work_package_sections(payload);
  if (sections.empty()) return rows;
  const std::string language = document_language(payload);
  const std::vector<std::string> labels = work_package_labels_for_language(language);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Json& section = *sections[i];
    WorkPackageFields fields = extract_work_package_fields(json_field(section, "paragraphs"), language);
    std::string resources = labels.size() > 4 ? field_value(fields, labels[4]) : std::string();
    if (resources.empty()) resources = "-";
    std::string title = normalize_whitespace(text_of(json_field(section, "title")));
    // Read here, before the estimate, to keep the decimal: estimate_work_package_htp would round
    // "12,5 htp" to 13 whole days.
    std::optional<long long> tenths = stated_htp_tenths(resources);
    if (!tenths) tenths = 10 * estimate_work_package_htp(resources, payload, static_cast<long long>(i), title, fields);
    if (title.empty()) title = "Työpaketti " + std::to_string(i + 1);
    rows.push_back({std::move(title), *tenths});
  }
  return rows;
}

// A tenth of a person-day costs 95 €, so prices stay whole euros.
constexpr double TENTH_PRICE = AVERAGE_DAY_RATE_EUR / 10.0;

// 125 tenths become 12.5 days and 125 × 95 = 11 875 €.
BudgetRow unscaled_row(RawRow row) {
  return {std::move(row.title), static_cast<double>(row.tenths) / 10.0, static_cast<double>(row.tenths) * TENTH_PRICE};
}

double sum_prices(const std::vector<BudgetRow>& rows) {
  double total = 0.0;
  for (const BudgetRow& row : rows) total += row.price;
  return total;
}

}  // namespace

// Every marker key is present in the result, with 0 where nothing matched.
Json work_package_effort_markers(std::string_view text) {
  const auto flags = effort_marker_flags(text);
  Json markers = Json::object();
  for (std::size_t i = 0; i < MARKER_COUNT; ++i) markers[EFFORT_MARKERS[i].key] = flags[i];
  return markers;
}

WorkPackageSectionContext infer_work_package_section_context(const Json& payload, long long index) {
  const std::vector<const Json*> sections = work_package_sections(payload);
  // The sign is tested first, since a negative index cast to unsigned would become a huge one. Out
  // of range gives an empty context.
  if (index < 0 || static_cast<unsigned long long>(index) >= sections.size()) return {};
  const Json& section = *sections[static_cast<std::size_t>(index)];
  WorkPackageSectionContext context;
  context.title = normalize_whitespace(text_of(json_field(section, "title")));
  context.fields = extract_work_package_fields(json_field(section, "paragraphs"), document_language(payload));
  return context;
}

// Estimates whole person-days for one package: a stated figure wins, otherwise weights are added
// to a base of 6 and the sum is then held within limits that depend on the package's role and
// markers.
long long estimate_work_package_htp(std::string_view value, const Json& payload, long long index,
                                    std::string_view title, const WorkPackageFields& fields) {
  // Rounds half up to whole days: 125 tenths give 13, 124 give 12.
  if (std::optional<long long> tenths = stated_htp_tenths(value)) return (*tenths + 5) / 10;

  std::string package_title(title);
  WorkPackageFields package_fields = fields;
  // What the caller passes takes precedence; only the missing title or fields are looked up by
  // index.
  if (package_title.empty() || package_fields.empty()) {
    WorkPackageSectionContext context = infer_work_package_section_context(payload, index);
    if (package_title.empty()) package_title = std::move(context.title);
    if (package_fields.empty()) package_fields = std::move(context.fields);
  }

  const long long months = work_package_duration_months(value, payload, index);
  const long long section_count = static_cast<long long>(work_package_sections(payload).size());
  // A payload without work package sections is treated as having four, so index 3 then counts as
  // the last.
  const long long package_count = section_count > 0 ? section_count : 4;

  std::string marker_text = package_title;
  for (const auto& [label, field_text] : package_fields) {
    if (field_text.empty() || field_text == "-") continue;
    marker_text += ' ';
    marker_text += field_text;
  }
  const auto markers = effort_marker_flags(marker_text);

  const std::vector<std::string> labels = work_package_labels_for_language(document_language(payload));
  const std::string content = labels.size() > 1 ? field_value(package_fields, labels[1]) : std::string();
  long long bullets = 0;
  if (!content.empty() && content != "-") {
    const std::string flat = normalize_whitespace(content);
    // Any bullet mark inside the text counts as 3, however many there are; other content counts as
    // 1.
    bullets = (contains(flat, " - ") || contains(flat, " • ") || contains(flat, " * ")) ? 3 : 1;
  }

  const bool first = index == 0;
  // A lone package counts as the first, never as the last.
  const bool last_of_several = package_count > 1 && index == package_count - 1;
  long long base = 6;
  if (markers[KICKOFF]) base += 1;
  if (first) base += 1;
  if (last_of_several) base += 2;

  // The first month is included in the base and each further one adds 2 days. A middle package of
  // 3 months with bulleted content, a survey and an analysis gets 6 + 4 + 3 + 4 + 4 = 21.
  long long effort = base + 2 * std::max(0LL, months - 1) + std::min(4LL, bullets) + 4 * markers[SURVEY] +
                     3 * markers[INTERVIEWS] + 4 * markers[SAMPLING] + 4 * markers[ANALYSIS] + 2 * markers[WORKSHOP] +
                     3 * markers[REPORTING] + 2 * markers[RECOMMENDATIONS] + 2 * markers[MULTI_GROUP];

  const std::string lowered_title = to_lower(package_title);
  // The order of the limits matters: this ceiling comes first and the floors below may lift the
  // result above it. A first package with a survey is cut to at most 10 and then raised to 14.
  if (first || markers[KICKOFF]) effort = std::min(effort, 10LL);
  if (last_of_several || contains(lowered_title, "report") || contains(lowered_title, "raport")) {
    effort = std::max(effort, 12LL);
  }
  if (markers[SURVEY] || markers[INTERVIEWS] || markers[SAMPLING]) effort = std::max(effort, 14LL);
  // Added after the floor, so a package with all three gets at least 16.
  if (markers[SURVEY] && markers[INTERVIEWS] && markers[ANALYSIS]) effort += 2;
  return std::clamp(effort, 6LL, 32LL);
}

// Looks a package's days up in the capped rows, by title first and by index only when no title
// matches. Among equal titles the first row is used, whatever the index.
std::optional<double> scaled_work_package_htp(const Json& payload, long long index, std::string_view title) {
  const std::vector<BudgetRow> rows = budget_row_values_for_payload(payload);
  if (rows.empty()) return std::nullopt;
  std::string wanted = normalize_whitespace(title);
  if (wanted.empty()) wanted = infer_work_package_section_context(payload, index).title;
  if (!wanted.empty()) {
    for (const BudgetRow& row : rows) {
      if (row.title == wanted) return row.htp;
    }
  }
  if (index < 0 || static_cast<unsigned long long>(index) >= rows.size()) return std::nullopt;
  return rows[static_cast<std::size_t>(index)].htp;
}

double compute_price_from_htp(double htp) {
  if (!std::isfinite(htp) || htp <= 0.0) return 0.0;
  // Counts whole days only: 12.5 gives 12 × 950 = 11 400 €, whereas a budget row also prices the
  // tenths.
  return std::trunc(htp) * AVERAGE_DAY_RATE_EUR;
}

// Finds a price written in the payload, trying the placeholders, then the pricing sections, then
// the brief's submission requirements. The first amount that parses is returned, not the largest.
std::optional<double> extract_total_price_amount(const Json& payload) {
  const Json& placeholders = json_field(payload, "pricing_placeholders");
  for (const char* key : TOTAL_PRICE_PLACEHOLDER_KEYS) {
    const Json& value = json_field(placeholders, key);
    if (!value.is_string()) continue;
    if (auto amount = parse_euro_amount(value.get_ref<const std::string&>())) return amount;
  }
  const Json& sections = json_field(payload, "sections");
  if (sections.is_array()) {
    for (const Json& section : sections) {
      if (!section.is_object()) continue;
      const std::string title = to_lower(normalize_whitespace(text_of(json_field(section, "title"))));
      // A pricing section is known by the number "7." at the start of its title or by "hinta"
      // anywhere in it.
      if (!starts_with(title, "7.") && !contains(title, "hinta")) continue;
      const Json& paragraphs = json_field(section, "paragraphs");
      if (!paragraphs.is_array()) continue;
      for (const Json& paragraph : paragraphs) {
        if (auto amount = parse_euro_amount(text_of(paragraph))) return amount;
      }
    }
  }
  const Json& requirements = json_field(json_field(payload, "procurement_brief"), "offer_submission_requirements");
  if (requirements.is_array()) {
    for (const Json& item : requirements) {
      if (auto amount = parse_euro_amount(text_of(item))) return amount;
    }
  }
  return std::nullopt;
}

// An explicit cap in the payload, then one in its document_meta, overrides anything written in the
// brief; the texts are searched only when neither is usable.
std::optional<double> extract_pricing_cap_amount(const Json& payload) {
  if (auto cap = cap_number(json_field(payload, "pricing_cap_amount"))) return cap;
  if (auto cap = cap_number(json_field(json_field(payload, "document_meta"), "pricing_cap_amount"))) return cap;

  const Json& brief = json_field(payload, "procurement_brief");
  std::vector<std::string> candidates;
  auto add = [&](const Json& value) {
    std::string text = text_of(value);
    if (!trim_view(text).empty()) candidates.push_back(std::move(text));
  };
  for (const char* key : PRICE_CAP_BRIEF_LISTS) {
    const Json& items = json_field(brief, key);
    if (!items.is_array()) continue;
    for (const Json& item : items) add(item);
  }
  for (const char* key : PRICE_CAP_BRIEF_TEXTS) add(json_field(brief, key));
  const Json& source_map = json_field(brief, "source_map");
  if (source_map.is_array()) {
    for (const Json& entry : source_map) add(json_field(entry, "text"));
  }

  // The lowest hard cap wins, while the first soft budget is kept and used only without a hard
  // cap. Amounts of 50 000 and 40 000 under hard cues and 30 000 under a soft cue give 40 000. A
  // text with both kinds of cue counts as hard.
  std::optional<double> hard_cap;
  std::optional<double> soft_budget;
  for (const std::string& text : candidates) {
    std::optional<double> amount = parse_euro_amount(text);
    if (!amount || *amount <= 0.0) continue;
    const std::string lowered = to_lower(normalize_whitespace(text));
    if (contains_any(lowered, HARD_PRICE_CAP_CUES)) {
      if (!hard_cap || *amount < *hard_cap) hard_cap = amount;
    } else if (!soft_budget && contains_any(lowered, SOFT_PRICE_CAP_CUES)) {
      soft_budget = amount;
    }
  }
  return hard_cap ? hard_cap : soft_budget;
}

// The price before any cap. A price written in the payload is used only when there are no work
// packages to add up.
std::optional<double> calculated_total_price_amount(const Json& payload) {
  const std::vector<BudgetRow> rows = raw_budget_rows_for_payload(payload);
  if (rows.empty()) return extract_total_price_amount(payload);
  return sum_prices(rows);
}

std::optional<double> effective_total_price_amount(const Json& payload) {
  const std::vector<BudgetRow> rows = budget_row_values_for_payload(payload);
  if (!rows.empty()) return sum_prices(rows);
  // Without rows this is the price written in the payload, which has not met the cap yet, hence
  // the minimum below.
  std::optional<double> calculated = calculated_total_price_amount(payload);
  std::optional<double> cap = extract_pricing_cap_amount(payload);
  if (calculated && cap) return std::min(*calculated, *cap);
  return calculated ? calculated : cap;
}

std::vector<BudgetRow> raw_budget_rows_for_payload(const Json& payload) {
  std::vector<BudgetRow> rows;
  for (RawRow& row : raw_rows(payload)) rows.push_back(unscaled_row(std::move(row)));
  return rows;
}

// Gives the rows as they stand when they fit the cap, otherwise scales them down in proportion by
// the largest-remainder method.
std::vector<BudgetRow> budget_row_values_for_payload(const Json& payload) {
  std::vector<RawRow> raw = raw_rows(payload);
  std::vector<BudgetRow> rows;
  if (raw.empty()) return rows;

  long long total_tenths = 0;
  double base_total = 0.0;
  for (const RawRow& row : raw) {
    total_tenths += row.tenths;
    base_total += static_cast<double>(row.tenths) * TENTH_PRICE;
  }
  const std::optional<double> cap = extract_pricing_cap_amount(payload);
  // Half a euro of tolerance keeps a cap that practically equals the total from triggering a
  // rescale. The test on total_tenths guards the division by the total below.
  if (!cap || *cap >= base_total - 0.5 || total_tenths <= 0) {
    for (RawRow& row : raw) rows.push_back(unscaled_row(std::move(row)));
    return rows;
  }

  // Scale in tenths of a day. Shares are exact fractions over the total, so
  // equal fractional parts are really equal and the largest-remainder rule
  // hands out the missing tenths without float noise; prices are whole euros
  // (a tenth costs 95 €), so every printed total adds up.
  const double target_tenths = std::floor(*cap / TENTH_PRICE);
  // At least one tenth is handed out, so a cap under 95 € still gives a total of 95 €. The upper
  // end fits a long long because the cap is below the unscaled total here.
  const long long target = target_tenths < 1.0 ? 1LL : static_cast<long long>(target_tenths);
  // 128 bits, because two stated figures near the limit multiplied together would overflow a long
  // long.
  const __int128 total = total_tenths;
  std::vector<long long> tenths(raw.size());
  std::vector<__int128> remainders(raw.size());
  long long assigned = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Rows of 125, 100 and 60 tenths (total 285) with a target of 210 get 92, 73 and 44, with
    // remainders 30, 195 and 60. That assigns 209, and the missing tenth goes to the second row,
    // making it 74.
    const __int128 share = static_cast<__int128>(raw[i].tenths) * target;
    tenths[i] = static_cast<long long>(share / total);
    remainders[i] = share % total;
    assigned += tenths[i];
  }
  std::vector<std::size_t> order(raw.size());
  std::iota(order.begin(), order.end(), 0);
  // Equal remainders favour the larger row; if those are equal too, the stable sort keeps payload
  // order, so the same payload gives the same split.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (remainders[a] != remainders[b]) return remainders[a] > remainders[b];
    return raw[a].tenths > raw[b].tenths;
  });
  long long missing = target - assigned;
  // One pass is enough: each remainder is smaller than the total, so fewer tenths are missing than
  // there are rows, and no row gets more than one extra.
  for (std::size_t k = 0; k < order.size() && missing > 0; ++k, --missing) ++tenths[order[k]];

  // A row whose share came to 0 tenths is kept, so the rows still line up with the sections by
  // index.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    rows.push_back(
        {std::move(raw[i].title), static_cast<double>(tenths[i]) / 10.0, static_cast<double>(tenths[i]) * TENTH_PRICE});
  }
  return rows;
}

}  // namespace tq
