/*
 * Works out who does a work package, when it takes place, what its title is in the offer language
 * and which points a section must cover, all from the procurement brief and the offer plan.
 * Schedule constraints are read as months, pooled and shared out among the packages; where no
 * months are found, a constraint is quoted or a fixed sentence used. Role names inferred from the
 * requirements can later be expanded into sentences. Required points are gathered in order of
 * priority, de-duplicated and then cut. Nothing is kept between calls, so the functions can be
 * called in any order.
 */
#include "planning/resources_schedule.hpp"

#include "text/dates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <set>
#include <stdexcept>

namespace tq {

// Rows are found by exact comparison with the Finnish text after the package number, so a changed
// Finnish title has to be changed here as well or it loses its translation. The row count is part
// of the type: adding a row means raising it.
const std::array<KnownWorkPackageTitleTranslation, 15> KNOWN_WORK_PACKAGE_TITLE_TRANSLATIONS = {{
    {"Käynnistys, rajaus ja toteutuksen täsmennys", "Kick-off, scoping and implementation alignment",
     "Start, avgransning och precisering av genomforandet"},
    {"Analyysi, johtopäätökset ja raportointi", "Analysis, conclusions and reporting",
     "Analys, slutsatser och rapportering"},
    {"Nykytila- ja taloushallintoanalyysi", "Current-state and financial administration analysis",
     "Nulages- och ekonomiforvaltningsanalys"},
    {"Toimintamallien ja palvelukeskuksen arviointi", "Assessment of operating models and the service centre",
     "Bedomning av verksamhetsmodeller och servicecentret"},
    {"Palvelukeskuksen toimivuus ja seurakuntatarpeet", "Service-centre performance and parish needs",
     "Servicecentrets funktion och forsamlingarnas behov"},
    {"Toimintamallivaihtoehdot, johtopäätökset ja raportointi", "Operating model options, conclusions and reporting",
     "Alternativa verksamhetsmodeller, slutsatser och rapportering"},
    {"Teollisuuspuistojen rajaus ja yritysprofiili", "Industrial park delimitation and company profile",
     "Avgransning av industriparker och foretagsprofil"},
    {"Taloudellinen profiili ja kasvuedellytykset", "Economic profile and growth prerequisites",
     "Ekonomisk profil och tillvaxtforutsattningar"},
    {"Infrastruktuuri, työvoima ja yhteistyöverkostot", "Infrastructure, workforce and cooperation networks",
     "Infrastruktur, arbetskraft och samarbetsnatverk"},
    {"Käynnistys ja tutkimussuunnittelu", "Kick-off and research planning", "Start och forskningsplanering"},
    {"Tiedonkeruu ja kohderyhmäkohtainen aineistonkeruu", "Data collection and target-group-specific fieldwork",
     "Datainsamling och malgruppsspecifik insamling"},
    {"Päätöksentekijöiden näkökulma ja syventävät haastattelut", "Decision-maker perspective and in-depth interviews",
     "Beslutsfattares perspektiv och fordjupade intervjuer"},
    {"Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi",
     "Assessment of the law's effectiveness, impacts and support model",
     "Bedomning av lagens funktion, effekter och stodmodell"},
    {"Kuntien, kohderyhmien ja toimintaympäristön vertailu",
     "Comparison of municipalities, target groups and operating environment",
     "Jamforelse av kommuner, malgrupper och verksamhetsmiljo"},
    {"Toimintamalli, asumisneuvonnan rooli ja jatkovaihtoehdot",
     "Operating model, role of housing advice and future options",
     "Verksamhetsmodell, boenderadgivningens roll och framtida alternativ"},
}};

namespace {

// The items of a list value as text; a lone string counts as a one-item list,
// anything else as no items.
std::vector<std::string> text_items(const Json& value) {
  std::vector<std::string> items;
  if (value.is_array()) {
    items.reserve(value.size());
    for (const Json& item : value) items.push_back(text_of(item));
  } else if (value.is_string()) {
    items.push_back(value.get<std::string>());
  }
  return items;
}

// The items whitespace-normalised, empty ones dropped.
std::vector<std::string> normalized_items(const Json& value) {
  std::vector<std::string> items;
  for (const std::string& item : text_items(value)) {
    std::string clean = normalize_whitespace(item);
    if (!clean.empty()) items.push_back(std::move(clean));
  }
  return items;
}

// Cuts by position before anything looks at the content, so blank items use up places. The text is
// returned as it stands, without whitespace normalisation.
std::vector<std::string> first_items(const Json& value, std::size_t count) {
  std::vector<std::string> items = text_items(value);
  if (items.size() > count) items.resize(count);
  return items;
}

// A list joined with spaces, or any other value as its text.
std::string joined_text(const Json& value) {
  if (!value.is_array()) return text_of(value);
  std::string out;
  bool first = true;
  for (const Json& item : value) {
    if (!first) out += ' ';
    out += text_of(item);
    first = false;
  }
  return out;
}

// A list position the way a clipped Python index reads it: past the end means
// the last item, negative counts from the end, and too far back means the first.
std::size_t clipped_position(long long position, std::size_t size) {
  // With three items, position 5 gives 2, -1 gives 2 and -7 gives 0. The size must not be zero,
  // since there is no valid position to return then; callers check for an empty list first.
  long long n = static_cast<long long>(size);
  if (position > n - 1) position = n - 1;
  if (position < 0) position += n;
  if (position < 0) position = 0;
  return static_cast<std::size_t>(position);
}

std::vector<std::string> cut(std::vector<std::string> items, long long limit) {
  // A limit of zero or less still keeps one item. Raising it to 1 before the cast also stops a
  // negative limit from turning into a huge unsigned number.
  std::size_t keep = static_cast<std::size_t>(std::max<long long>(1, limit));
  if (items.size() > keep) items.resize(keep);
  return items;
}

// A month key part read like an integer conversion of text: surrounding
// whitespace and a sign allowed, anything else an error.
long long month_key_number(std::string_view part, std::string_view key) {
  std::string body = trim(part);
  // `digits` is a view into `body`, which is why the trimmed text is held in a local.
  std::string_view digits = body;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end pointer has to reach the last character, so "20x5" is an error rather than 20. An
  // empty part and a number out of range are refused as well, and the message names the whole key.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("not a month key: '" + std::string(key) + "'");
  }
  return negative ? -value : value;
}

// Months counted from year 0, so that spans and steps are plain subtraction.
long long month_ordinal(std::string_view key) {
  // The year is the first four characters and the month the last two, so "2025-03" gives 2025 * 12
  // + 2 = 24302. The month is not checked for range: "2025-13" gives 24312, the same as "2026-01".
  long long year = month_key_number(utf8_prefix(key, 4), key);
  std::size_t count = code_point_count(key);
  long long month = month_key_number(utf8_substr(key, count >= 2 ? count - 2 : 0), key);
  return year * 12 + (month - 1);
}

std::string month_key_of_ordinal(long long ordinal) {
  // Rounds down rather than towards zero, which keeps the month in 1 to 12 before year 0: ordinal
  // -1 gives year -1, month 12. For 24302 it gives 2025 and month 3.
  long long year = ordinal >= 0 ? ordinal / 12 : -((-ordinal + 11) / 12);
  long long month = ordinal - year * 12 + 1;
  return month_key(static_cast<int>(year), static_cast<int>(month));
}

}  // namespace

// ---------------------------------------------------------------------------
// Resource roles

std::vector<std::string> infer_resource_roles(const Json& procurement_brief) {
  // The three requirement fields are merged into one lower-cased text, so a role is added by a cue
  // in whichever of them it occurs. Roles come out in the order of the tests below, not in the
  // order of the brief.
  std::string text = to_lower(joined_text(json_field(procurement_brief, "supplier_requirements")) + " " +
                              joined_text(json_field(procurement_brief, "mandatory_requirements")) + " " +
                              joined_text(json_field(procurement_brief, "scored_criteria")));
  std::vector<std::string> roles;
  if (contains(text, "vastuuasiantunt")) roles.emplace_back("Päävastuullinen asiantuntija");
  if (contains_any(text, {"haastattelu", "sidosryhmä"})) roles.emplace_back("Tutkimus- ja haastatteluasiantuntija");
  if (contains_any(text, {"analy", "talous", "vaikutus", "kustannus"})) {
    roles.emplace_back("Analyysi- ja arviointiasiantuntija");
  }
  if (contains_any(text, {"viestintä", "saavutettavuus", "julkaisu"})) {
    roles.emplace_back("Viestintä- ja raportointiasiantuntija");
  }
  // Without a single cue the offer still needs a team, so three general roles are used.
  if (roles.empty()) {
    roles = {"Päävastuullinen asiantuntija", "Sisältöasiantuntija", "Analyysi- ja raportointiasiantuntija"};
  }
  if (roles.size() > 4) roles.resize(4);
  return roles;
}

// Finds the sentence by cue words in the role name rather than by exact name, so variants of a
// role share a sentence.
std::string resource_role_detail(std::string_view role) {
  struct RoleRule {
    std::vector<std::string_view> cues;
    std::string_view sentence;
  };
  static const RoleRule ROLE_DETAIL_RULES[] = {
      {{"päävastuullinen"},
       "Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja vastaa tilaajayhteistyöstä."},
      {{"haastattelu", "tutkimus-"},
       "Tutkimus- ja haastatteluasiantuntija vastaa tiedonkeruun suunnittelusta ja toteutuksesta."},
      {{"analyysi", "arviointi"},
       "Analyysi- ja arviointiasiantuntija vastaa aineiston jäsentämisestä, tulkinnasta ja raportoinnista."},
      {{"viestintä", "raportointi"},
       "Viestintä- ja raportointiasiantuntija vastaa tulosten kokoamisesta selkeiksi tuotoksiksi ja "
       "esitysmateriaaleiksi."},
      {{"sisältöasiantuntija"},
       "Sisältöasiantuntija osallistuu sisältöjen analyysiin, tulkintaan ja suositusten muotoiluun."},
  };
  std::string clean = normalize_whitespace(role);
  std::string lowered = to_lower(clean);
  // The first matching rule wins. "Analyysi- ja raportointiasiantuntija" contains cues of both the
  // analysis and the communication rule and gets the analysis sentence, because that rule stands
  // earlier.
  for (const RoleRule& rule : ROLE_DETAIL_RULES) {
    if (contains_any(lowered, rule.cues)) return std::string(rule.sentence);
  }
  // A role that fits no rule keeps its own name in a general sentence, so custom roles are
  // described too.
  return clean + " osallistuu työpaketin toteutukseen sovitun työnjaon mukaisesti.";
}

// Keeps the full comma-separated role list and appends sentences for its first two non-empty
// roles. For "A, B, C" all three names are shown, but only A and B are described.
std::string expand_work_package_resources(const Json& /*work_package*/, std::string_view resources) {
  std::string text = normalize_whitespace(resources);
  if (text.empty() || text == "-") return "-";
  std::vector<std::string> details;
  std::size_t start = 0;
  // A start equal to the text size is allowed: after a trailing comma it yields one empty role,
  // which is ignored, and the loop then ends.
  while (start <= text.size() && details.size() < 2) {
    std::size_t comma = text.find(',', start);
    std::string role = normalize_whitespace(
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!role.empty()) details.push_back(resource_role_detail(role));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Two roles can lead to the same sentence. It is then printed once, and no third role is
  // described in its place.
  details = _dedupe_strings(details);
  std::string joined;
  for (const std::string& detail : details) {
    if (!joined.empty()) joined += ' ';
    joined += detail;
  }
  return normalize_whitespace(text + ". " + joined);
}

// ---------------------------------------------------------------------------
// Schedules

std::string select_schedule_constraint(const Json& procurement_brief, const std::vector<std::string>& keywords,
                                       long long fallback_index) {
  std::vector<std::string> constraints = normalized_items(json_field(procurement_brief, "schedule_constraints"));
  // The brief's order outranks the keyword order: the earliest constraint with a matching keyword
  // is returned, even if a later one matches the first keyword. Keywords have to be lower case, as
  // they are compared with lower-cased text.
  for (const std::string& constraint : constraints) {
    std::string lowered = to_lower(constraint);
    for (const std::string& keyword : keywords) {
      if (contains(lowered, keyword)) return constraint;
    }
  }
  if (constraints.empty()) return "";
  // Without a keyword match the fallback index picks the constraint. It may be negative or too
  // large and still gives an existing item.
  return constraints[clipped_position(fallback_index, constraints.size())];
}

// The window includes its end month: "2025-03" with 3 months gives January, February and March
// 2025. Zero or negative months give the end month alone, and an end key that cannot be read
// throws.
std::vector<std::string> expand_month_window_backwards(std::string_view end_key, long long months) {
  long long end = month_ordinal(end_key);
  long long count = std::max<long long>(1, months);
  std::vector<std::string> keys;
  // Only the advance reservation is limited to 1200. A longer window is still written out in full,
  // with the vector growing as needed.
  keys.reserve(static_cast<std::size_t>(std::min<long long>(count, 1200)));
  for (long long ordinal = end - count + 1; ordinal <= end; ++ordinal) keys.push_back(month_key_of_ordinal(ordinal));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Gives package `index`, counted from 1, its part of the months. Input order and duplicates do not
// matter, no months give an empty window, and a single package gets them all.
std::vector<std::string> package_month_window(long long index, long long package_count,
                                              const std::vector<std::string>& month_keys) {
  std::set<std::string> unique;
  for (const std::string& key : month_keys) {
    if (!key.empty()) unique.insert(key);
  }
  // The set has sorted the keys as text, which is also calendar order for keys with a four-digit
  // year and a two-digit month.
  std::vector<std::string> keys(unique.begin(), unique.end());
  if (keys.empty()) return {};
  if (package_count <= 1) return keys;

  // A widened list is a run of consecutive months; only the package's own
  // segment is written out, so a large package count costs no more than a small one.
  long long key_count = static_cast<long long>(keys.size());
  bool run = false;
  long long run_start = 0;
  long long total = key_count;
  if (key_count == 1) {
    run = true;
    // A single month is taken as the deadline and the run is extended backwards from it: "2025-06"
    // for three packages gives April, May and June, one month each.
    run_start = month_ordinal(keys.front()) - package_count + 1;
    total = package_count;
  } else if (key_count < package_count) {
    long long first = month_ordinal(keys.front());
    long long span = month_ordinal(keys.back()) - first + 1;
    // Gaps are filled only when there are fewer months than packages. January and April for three
    // packages become a run of four months, shared as January to February, March, and April.
    // Months that are already consecutive gain nothing and stay as they are.
    if (span > key_count) {
      run = true;
      run_start = first;
      total = span;
    }
  }
  // Hides whether months are computed from the run or read from the list. Positions have to stay
  // between 0 and total - 1.
  auto key_at = [&](long long position) {
    return run ? month_key_of_ordinal(run_start + position) : keys[static_cast<std::size_t>(position)];
  };

  // Segments share the list out in order; the first (total % packages) get one more.
  // An empty segment is the month at the current position and does not advance it.
  long long base = total / package_count;
  long long extra = total % package_count;
  // Number of packages before this one. An index outside 1 to package_count is treated as the
  // nearest package.
  long long before = std::clamp<long long>(index, 1, package_count) - 1;
  // Earlier packages take `base` months each, plus one for each of them that got an extra. Seven
  // months for three packages give lengths 3, 2, 2 and starts 0, 3, 5.
  long long position = before * base + std::min(before, extra);
  long long length = base + (before < extra ? 1 : 0);
  // Happens when there are fewer months than packages: with two consecutive months and four
  // packages, the last two have no segment and start at position 2, one past the end. The min
  // brings them back to the second month.
  if (length == 0) return {key_at(std::min(position, total - 1))};
  std::vector<std::string> window;
  window.reserve(static_cast<std::size_t>(length));
  for (long long i = 0; i < length; ++i) window.push_back(key_at(position + i));
  return window;
}

// Tries three sources in turn: a month label calculated from the constraints, a constraint quoted
// as text, and a fixed sentence. The result is therefore not empty, even for a brief without
// schedule constraints.
std::string schedule_text_for_package(long long index, long long package_count, const Json& procurement_brief) {
  std::vector<std::string> constraints = normalized_items(json_field(procurement_brief, "schedule_constraints"));

  // Months from all constraints go into one pool, so overlapping ranges count once and each
  // package gets its share of the whole period.
  std::set<std::string> month_keys;
  for (const std::string& constraint : constraints) {
    if (!has_calendar_reference_text(constraint)) continue;
    for (std::string& key : parse_month_ranges(constraint)) month_keys.insert(std::move(key));
  }
  if (!month_keys.empty()) {
    std::string label = format_month_range_label(
        package_month_window(index, package_count, std::vector<std::string>(month_keys.begin(), month_keys.end())));
    // An empty label does not end the search; the textual constraints are tried next.
    if (!label.empty()) return label;
  }

  // Returns a pointer into `constraints`, or null if no cue occurs. The vector must not be changed
  // while such a pointer is in use.
  auto first_with = [&](std::initializer_list<std::string_view> cues) -> const std::string* {
    for (const std::string& constraint : constraints) {
      if (contains_any(to_lower(constraint), cues)) return &constraint;
    }
    return nullptr;
  };

  if (!constraints.empty()) {
    std::string choice;
    // Tested before the last package, so the only package of a one-package plan is scheduled as a
    // start. Without a cue the first constraint is quoted.
    if (index == 1) {
      const std::string* hit = first_with({"käynnist", "aloitus", "huhtikuu"});
      choice = hit ? *hit : constraints.front();
    } else if (index == package_count) {
      // Looks for words of reporting, handover and deadline; without one the last constraint in
      // the brief stands for the end of the project.
      const std::string* hit = first_with({"raport", "luovut", "valmis", "esittelem", "mennessä"});
      choice = hit ? *hit : constraints.back();
    } else {
      const std::string* hit = first_with({"tiedonkeruu", "haastattel", "analyysi", "elokuu", "syyskuu"});
      // Without a cue a middle package takes the constraint at its own place, so package 2 gets
      // the second one, or the last when the list is shorter.
      std::string candidate = hit ? *hit : constraints[clipped_position(index - 1, constraints.size())];
      // A long middle sentence would swamp the package card; the fixed sentence reads better.
      if (count_words(candidate) <= 28) choice = std::move(candidate);
    }
    // Still empty when the middle candidate was over 28 words, which leads to the fixed sentences
    // below.
    if (!choice.empty()) return choice;
  }

  // Tested in the same order as above, so a package counts as first, last or middle in the same
  // way here.
  if (index == 1)
    return "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä.";
  if (index == package_count) {
    return "Työpaketti ajoittuu hankkeen loppuvaiheeseen ja päättyy raportointiin sekä esittelyihin.";
  }
  return "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä.";
}

// ---------------------------------------------------------------------------
// Localized titles

namespace {

// The decimal value of a run of Unicode digits, leading zeros dropped ("0" for zero).
std::string decimal_digits(std::string_view digits) {
  std::string out;
  std::size_t pos = 0;
  while (pos < digits.size()) {
    // The title pattern can match digits of other scripts, and this gives each its value from 0 to
    // 9. Zeros are skipped until another digit has been written, so "007" gives "7" and "000"
    // gives "0".
    int value = u_charDigitValue(static_cast<UChar32>(next_code_point(digits, pos)));
    if (value < 0) continue;
    if (out.empty() && value == 0) continue;
    out += static_cast<char>('0' + value);
  }
  return out.empty() ? "0" : out;
}

// n - 1 of a positive decimal number written in digits.
std::string decrement_decimal(std::string digits) {
  // Subtracts from the right as on paper: in "100" both zeros become 9 and the 1 becomes 0, giving
  // "099" and then "99". The number must not be zero, as "0" would come out as "9"; the caller
  // handles that case itself.
  std::size_t i = digits.size();
  while (i > 0) {
    --i;
    if (digits[i] > '0') {
      --digits[i];
      break;
    }
    digits[i] = '9';
  }
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

// Finnish titles, and titles without a numbered package label, come back with only their
// whitespace normalised. Others get the label of the language and a known translation, or else a
// general title chosen by the package number.
std::string localized_work_package_title(std::string_view title, long long /*index*/, LanguageArg language,
                                         std::optional<long long> total_packages) {
  std::string clean = normalize_whitespace(title);
  const std::string& code = language.code();
  if (code == "fi" || clean.empty()) return clean;

  // The label is recognised in all three languages, so a title that is already localised is taken
  // apart and built again in the same way. The colon is required.
  static const Regex title_re(R"(^(?:Ty[öo]paketti|Work package|Arbetspaket)\s+(\d+)\s*:\s*(.*)$)", Regex::ICASE);
  std::optional<RegexMatch> match = title_re.find(clean);
  if (!match) return clean;

  // Numbers are compared and printed as decimal text so that any length works.
  std::string number = decimal_digits(match->view(1));
  std::string rest = normalize_whitespace(match->view(2));
  // Codes other than "fi" and "en" take the Swedish texts from here on.
  bool english = code == "en";

  std::string translation;
  for (const KnownWorkPackageTitleTranslation& row : KNOWN_WORK_PACKAGE_TITLE_TRANSLATIONS) {
    // A match requires the exact Finnish wording, including case.
    if (row.fi == rest) {
      translation = std::string(english ? row.en : row.sv);
      break;
    }
  }
  if (translation.empty()) {
    // A missing total or a total of 0 means the last package is unknown. Comparing as text works
    // because leading zeros were dropped from the number.
    bool is_last = total_packages && *total_packages != 0 && std::to_string(*total_packages) == number;
    // Tested before the last package, so package 1 of 1 gets the kick-off title.
    if (number == "1") {
      translation = english ? "Kick-off, scoping and implementation alignment"
                            : "Start, avgransning och precisering av genomforandet";
    } else if (is_last) {
      translation = english ? "Analysis, conclusions and reporting" : "Analys, slutsatser och rapportering";
    } else {
      // max(1, N - 1): package 0 reads as phase 1 too.
      std::string phase = number == "0" ? "1" : decrement_decimal(number);
      // Phases are counted from the second package, since the first is the kick-off: an unknown
      // title for package 3 of 5 becomes "Work package 3: Core analysis phase 2".
      translation = std::string(english ? "Core analysis phase " : "Karnanalysfas ") + phase;
    }
  }
  return std::string(english ? "Work package " : "Arbetspaket ") + number + ": " + translation;
}

// ---------------------------------------------------------------------------
// Required points

std::vector<std::string> service_decomposition_required_points(const Json& service_decomposition, long long limit) {
  // Produces one point per decomposition entry, in plan order, and then applies the limit. A value
  // that is not a list gives no points.
  std::vector<std::string> points;
  if (service_decomposition.is_array()) {
    for (const Json& entry : service_decomposition) {
      if (!entry.is_object()) continue;
      std::string text = normalize_whitespace(text_of(json_field(entry, "description")));
      // The title stands in for a missing description, and an entry without either is left out.
      if (text.empty()) text = normalize_whitespace(text_of(json_field(entry, "title")));
      if (text.empty()) continue;
      std::string number = text_of(json_field(entry, "number"));
      // The number becomes part of the point, as in "2) text", so the same text under two numbers
      // makes two different points.
      points.push_back(number.empty() ? text : number + ") " + text);
    }
  }
  return cut(_dedupe_strings(points), limit);
}

std::vector<std::string> decomposition_required_points(const Json& procurement_brief, const Json& offer_plan,
                                                       long long limit) {
  std::vector<std::string> points =
      service_decomposition_required_points(json_field(offer_plan, "service_decomposition"), 6);
  // At most six areas, three deliverables and two goals are gathered, eleven points in all. Since
  // the limit cuts from the end, goals go first and decomposition entries last.
  for (const std::string& deliverable : first_items(json_field(procurement_brief, "deliverables"), 3)) {
    points.push_back("Odotettu lopputulos: " + deliverable);
  }
  for (std::string& goal : first_items(json_field(procurement_brief, "client_goals"), 2))
    points.push_back(std::move(goal));
  return cut(_dedupe_strings(points), limit);
}

std::vector<std::string> methods_required_points(const Json& procurement_brief, const Json& offer_plan) {
  // Lower-case stems, so that a cue also matches inflected and compound words. A text needs only
  // one of them to count as a method point.
  static const std::string_view METHOD_CUES[] = {
      "aineisto",      "analyysi",  "arvio",   "arviointi", "vertail",   "haastattel", "kuulemi", "kysely",
      "kohderyh",      "asukasryh", "verrokk", "vaikut",    "toimivu",   "hakemus",    "päätös",  "raportointi",
      "esitysmateria", "käännös",   "työpaja", "testaus",   "skenaario", "materiaal",  "koulut",
  };
  // These names serve twice: as fields to read from the brief and as the source map categories
  // that are accepted. Their order is also the order of priority of the points.
  static const char* const METHOD_SOURCE_KEYS[] = {
      "background",   "procurement_object",     "service_scope_items", "client_goals",
      "deliverables", "mandatory_requirements", "scored_criteria",
  };
  auto names_method = [](const std::string& text) { return contains_any(to_lower(text), METHOD_CUES); };

  std::vector<std::string> points;
  for (const char* key : METHOD_SOURCE_KEYS) {
    for (std::string& value : normalized_items(json_field(procurement_brief, key))) {
      if (names_method(value)) points.push_back(std::move(value));
    }
  }
  // Adds source passages with the same cues after the brief's own values, so they matter only when
  // those values leave room under the limit.
  const Json& source_map = json_field(procurement_brief, "source_map");
  if (source_map.is_array()) {
    for (const Json& entry : source_map) {
      if (!entry.is_object()) continue;
      std::string category = text_of(json_field(entry, "category"));
      bool relevant = std::any_of(std::begin(METHOD_SOURCE_KEYS), std::end(METHOD_SOURCE_KEYS),
                                  [&](const char* key) { return category == key; });
      if (!relevant) continue;
      std::string text = normalize_whitespace(text_of(json_field(entry, "text")));
      if (names_method(text)) points.push_back(std::move(text));
    }
  }
  const Json& packages = json_field(offer_plan, "operational_work_packages");
  if (packages.is_array()) {
    for (const Json& package : packages) {
      if (!package.is_object()) continue;
      // Two details from each package keep one package from taking all the remaining places. They
      // are not checked for method cues.
      for (const std::string& detail : first_items(json_field(package, "method_details"), 2)) {
        std::string clean = normalize_whitespace(detail);
        if (!clean.empty()) points.push_back(std::move(clean));
      }
    }
  }
  for (const std::string& deliverable : first_items(json_field(procurement_brief, "deliverables"), 4)) {
    points.push_back("Tuota eksplisiittisesti: " + deliverable);
  }
  // Eight points remain, counted from the front. Package details and the deliverable reminders are
  // dropped first when the brief itself names many methods.
  return cut(_dedupe_strings(points), 8);
}

}  // namespace tq
