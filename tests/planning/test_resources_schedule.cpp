/*
 * Checks the functions that turn a brief, held as JSON, into planning texts: staff roles, schedule
 * sentences and month windows, localized titles, and lists of points a section must cover. Most
 * tests walk a table of rows, call one function per row and compare the whole result, so order and
 * length count as much as content. Briefs come from brief_with or schedule_brief, or are
 * deliberately malformed JSON to pin the fallback for bad input. The expected strings are exact,
 * so rewording a sentence or changing a limit in the tested code means editing the rows here. The
 * tests share only constants and helpers, so they can run in any order.
 */
#include "planning/resources_schedule.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// A brief of the analysis' shape with only the keys a test sets.
Json brief_with(Json fields) {
  // Every key starts out present but empty, so a function that finds nothing is reacting to empty
  // content and not to a missing key. Tests that need missing keys pass Json::object() or null
  // directly.
  Json brief = Json::object();
  for (const char* key : {"background", "procurement_object"}) brief[key] = "";
  for (const char* key : {"service_scope_items", "client_goals", "mandatory_requirements", "scored_criteria",
                          "deliverables", "schedule_constraints", "supplier_requirements",
                          "offer_submission_requirements", "attachments_and_references", "source_map"}) {
    brief[key] = Json::array();
  }
  brief["client_name"] = "";
  brief["procurement_title"] = "";
  // Copied last so the test's values win. The value's type is not checked, which lets a row put a
  // plain string where the default is an array, as the "string value used as is" row does.
  for (auto it = fields.begin(); it != fields.end(); ++it) brief[it.key()] = it.value();
  return brief;
}

// Wraps the list as the only filled key. An empty list gives an empty array, the same as the
// default.
Json schedule_brief(const Strings& constraints) { return brief_with({{"schedule_constraints", constraints}}); }

// Expected when no usable constraint exists. The first package gets this text, and so does a lone
// package, because the first-package rule is applied before the last-package one.
const char* const FIXED_FIRST =
    "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä.";
// Expected for packages between the first and the last, both when there are no constraints and
// when the chosen sentence is too long to quote.
const char* const FIXED_MIDDLE = "Työpaketti toteutetaan vaiheistetusti osana hankkeen keskivaiheen ydintyötä.";
// Expected for the last package of several when there are no constraints.
const char* const FIXED_LAST =
    "Työpaketti ajoittuu hankkeen loppuvaiheeseen ja päättyy raportointiin sekä esittelyihin.";

// ---------------------------------------------------------------------------
// Resource roles

TEST(InferResourceRoles, RolesFollowRequirementCuesInFixedOrder) {
  struct Case {
    const char* name;
    Json fields;
    Strings expected;
  };
  // Returned as a complete set when no cue matches. It is not used as padding: the "string value
  // used as is" row matches one cue and expects exactly one role.
  const Strings defaults = {"Päävastuullinen asiantuntija", "Sisältöasiantuntija",
                            "Analyysi- ja raportointiasiantuntija"};
  // Roles come out in a fixed order, whatever the order of keys or items. In "all four in fixed
  // order" the lead cue "vastuuasiantuntija" sits in a different list from the other three cues,
  // yet the lead role is expected first. The upper-case item in the same row shows that matching
  // ignores case.
  const std::vector<Case> cases = {
      {"no requirement text", Json::object(), defaults},
      {"three cues across lists",
       {{"supplier_requirements", {"Kustannus- ja vaikutusosaaminen"}},
        {"mandatory_requirements", {"Haastattelu toteutetaan"}},
        {"scored_criteria", {"Vastuuasiantuntijan kokemus"}}},
       {"Päävastuullinen asiantuntija", "Tutkimus- ja haastatteluasiantuntija", "Analyysi- ja arviointiasiantuntija"}},
      {"all four in fixed order",
       {{"scored_criteria", {"Saavutettavuus", "SIDOSRYHMÄYHTEISTYÖ", "talous"}},
        {"supplier_requirements", {"vastuuasiantuntija"}}},
       {"Päävastuullinen asiantuntija", "Tutkimus- ja haastatteluasiantuntija", "Analyysi- ja arviointiasiantuntija",
        "Viestintä- ja raportointiasiantuntija"}},
      {"string value used as is",
       {{"mandatory_requirements", "Julkaisu verkossa"}},
       {"Viestintä- ja raportointiasiantuntija"}},
      // A cue split across two list items does not count: items are joined with a space.
      {"no cue across item boundary", {{"supplier_requirements", {"vastuu", "asiantuntija"}}}, defaults},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_resource_roles(brief_with(c.fields)), c.expected) << c.name;
  }
}

// Neither a wrong top-level type nor a wrong type under a known key may throw. Both count as
// having no requirement text.
TEST(InferResourceRoles, DegenerateBriefsGiveDefaults) {
  const Strings defaults = {"Päävastuullinen asiantuntija", "Sisältöasiantuntija",
                            "Analyysi- ja raportointiasiantuntija"};
  for (const Json& brief : {Json(), Json::object(), Json::array(), Json("teksti"), Json(7),
                            Json{{"supplier_requirements", 5}, {"scored_criteria", Json::object()}}}) {
    // The dumped JSON identifies the failing brief, since these inputs have no name.
    EXPECT_EQ(infer_resource_roles(brief), defaults) << brief.dump();
  }
}

// A role is matched by cue words, and the sentence belongs to the matched row, not to the input.
// "PÄÄVASTUULLINEN  johtaja" therefore gets the standard lead sentence, which does not mention
// "johtaja". Only a role without a cue, such as "  Projektisihteeri ", has its own trimmed name
// placed in a general sentence.
TEST(ResourceRoleDetail, FirstMatchingRowDecides) {
  struct Case {
    const char* role;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Päävastuullinen asiantuntija",
       "Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja vastaa tilaajayhteistyöstä."},
      {"Tutkimus- ja haastatteluasiantuntija",
       "Tutkimus- ja haastatteluasiantuntija vastaa tiedonkeruun suunnittelusta ja toteutuksesta."},
      {"Analyysi- ja arviointiasiantuntija",
       "Analyysi- ja arviointiasiantuntija vastaa aineiston jäsentämisestä, tulkinnasta ja raportoinnista."},
      // The default analysis role has "analyysi" before "raportointi" is tested.
      {"Analyysi- ja raportointiasiantuntija",
       "Analyysi- ja arviointiasiantuntija vastaa aineiston jäsentämisestä, tulkinnasta ja raportoinnista."},
      {"Viestintä- ja raportointiasiantuntija",
       "Viestintä- ja raportointiasiantuntija vastaa tulosten kokoamisesta selkeiksi tuotoksiksi ja "
       "esitysmateriaaleiksi."},
      {"Sisältöasiantuntija",
       "Sisältöasiantuntija osallistuu sisältöjen analyysiin, tulkintaan ja suositusten muotoiluun."},
      {"PÄÄVASTUULLINEN  johtaja",
       "Päävastuullinen asiantuntija koordinoi työpaketin etenemistä ja vastaa tilaajayhteistyöstä."},
      {"  Projektisihteeri ", "Projektisihteeri osallistuu työpaketin toteutukseen sovitun työnjaon mukaisesti."},
  };
  for (const Case& c : cases) EXPECT_EQ(resource_role_detail(c.role), c.expected) << c.role;
}

// The resource list is kept as the first sentence and the role descriptions follow it. A blank
// list or a lone dash gives "-" with no description.
TEST(ExpandWorkPackageResources, RolesGetTheirDescriptions) {
  struct Case {
    const char* resources;
    const char* expected;
  };
  // In the last row the empty entry between the two commas does not use up one of the two
  // described places. Both analysis roles are picked, their identical sentence is written once,
  // and Sisältöasiantuntija, being third, gets none. The list itself is repeated with its double
  // comma intact.
  const std::vector<Case> cases = {
      {"", "-"},
      {"  -  ", "-"},
      {"Päävastuullinen asiantuntija, Sisältöasiantuntija",
       "Päävastuullinen asiantuntija, Sisältöasiantuntija. Päävastuullinen asiantuntija koordinoi työpaketin "
       "etenemistä ja vastaa tilaajayhteistyöstä. Sisältöasiantuntija osallistuu sisältöjen analyysiin, tulkintaan "
       "ja suositusten muotoiluun."},
      {"Sisältöasiantuntija",
       "Sisältöasiantuntija. Sisältöasiantuntija osallistuu sisältöjen analyysiin, tulkintaan ja suositusten "
       "muotoiluun."},
      // Only the first two roles are described; two analysis roles share one sentence.
      {"Analyysi- ja arviointiasiantuntija,, Analyysi- ja raportointiasiantuntija, Sisältöasiantuntija",
       "Analyysi- ja arviointiasiantuntija,, Analyysi- ja raportointiasiantuntija, Sisältöasiantuntija. Analyysi- ja "
       "arviointiasiantuntija vastaa aineiston jäsentämisestä, tulkinnasta ja raportoinnista."},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_work_package_resources(Json(), c.resources), c.expected) << c.resources;
}

// ---------------------------------------------------------------------------
// Schedule constraint selection

TEST(SelectScheduleConstraint, KeywordThenClippedFallbackIndex) {
  // The blank second entry leaves three usable constraints, so valid fallback positions are 0 to
  // 2, or -1 to -3 counted from the end.
  const Json brief = schedule_brief({"Aloitus toukokuussa", "  ", "Väliraportti kesäkuussa", "Loppuraportti syksyllä"});
  struct Case {
    Strings keywords;
    long long fallback;
    const char* expected;
  };
  // A keyword match beats the fallback index. Constraint text is lower-cased before matching but
  // keywords are not, so callers must pass them in lower case: "loppu" finds "Loppuraportti
  // syksyllä", while "LOPPU" finds nothing and falls to index 0. Out-of-range indexes are clipped
  // at both ends, so 99 gives the last constraint and -50 the first.
  const std::vector<Case> cases = {
      {{"väliraport"}, 0, "Väliraportti kesäkuussa"},
      {{"xyz", "LOPPU"}, 0, "Aloitus toukokuussa"},  // keywords are not lower-cased
      {{"loppu"}, 0, "Loppuraportti syksyllä"},
      {{}, 1, "Väliraportti kesäkuussa"},  // the blank constraint is dropped before indexing
      {{}, 99, "Loppuraportti syksyllä"},
      {{}, -1, "Loppuraportti syksyllä"},
      {{}, -3, "Aloitus toukokuussa"},
      {{}, -50, "Aloitus toukokuussa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_schedule_constraint(brief, c.keywords, c.fallback), c.expected) << c.fallback;
  }
  // With nothing to choose from the result is an empty string, whatever the keywords or index.
  // There is no last element to clip to, so this must be handled before indexing.
  EXPECT_EQ(select_schedule_constraint(schedule_brief({}), {"x"}), "");
  EXPECT_EQ(select_schedule_constraint(Json("ei brief"), {"x"}, 2), "");
}

// ---------------------------------------------------------------------------
// Month windows

TEST(ExpandMonthWindowBackwards, StepsBackOverYearEnds) {
  struct Case {
    const char* end_key;
    long long months;
    Strings expected;
  };
  // The window ends at the given month and includes it, so three months back from 2026-02 is
  // 2025-12, 2026-01 and 2026-02. Counts below one are treated as one, which means the result is
  // never empty. The 15-month row runs through a full calendar year.
  const std::vector<Case> cases = {
      {"2026-12", 3, {"2026-10", "2026-11", "2026-12"}},
      {"2026-02", 3, {"2025-12", "2026-01", "2026-02"}},
      {"2026-01", 1, {"2026-01"}},
      {"2026-01", 0, {"2026-01"}},
      {"2026-01", -4, {"2026-01"}},
      {"2027-03",
       15,
       {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09", "2026-10",
        "2026-11", "2026-12", "2027-01", "2027-02", "2027-03"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_month_window_backwards(c.end_key, c.months), c.expected) << c.end_key << " " << c.months;
  }
  // A key that cannot be read as year and month is reported by an exception, not by an empty
  // window.
  EXPECT_THROW(expand_month_window_backwards("vuosi-kk", 2), std::invalid_argument);
}

TEST(PackageMonthWindow, SplitsMonthsIntoConsecutiveSegments) {
  const Strings six = {"2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09"};
  struct Case {
    const char* name;
    // May be unsorted, repeated or blank. The function is expected to sort and clean the keys
    // itself.
    Strings keys;
    long long package_count;
    std::vector<Strings> expected;  // one per package
  };
  // When months do not divide evenly, the earlier packages get the extra ones: six months over
  // four packages is one each with two left over, giving sizes 2, 2, 1, 1. Gaps are filled only
  // when there are fewer months than packages. April and September over four packages therefore
  // widen to six months, but the same two keys for one package stay as two. If the widened span is
  // still too short, the last month is repeated, as in the "two adjacent months" row.
  const std::vector<Case> cases = {
      {"six months, four packages", six, 4, {{"2026-04", "2026-05"}, {"2026-06", "2026-07"}, {"2026-08"}, {"2026-09"}}},
      {"two adjacent months, four packages",
       {"2026-05", "2026-04"},
       4,
       {{"2026-04"}, {"2026-05"}, {"2026-05"}, {"2026-05"}}},
      {"gap widened to the span",
       {"2026-09", "2026-04"},
       4,
       {{"2026-04", "2026-05"}, {"2026-06", "2026-07"}, {"2026-08"}, {"2026-09"}}},
      {"single month reaches back", {"2026-12"}, 3, {{"2026-10"}, {"2026-11"}, {"2026-12"}}},
      {"duplicates and blanks dropped", {"2026-04", "", "2026-04", "2026-05"}, 2, {{"2026-04"}, {"2026-05"}}},
      {"more months than packages keep gaps",
       {"2026-01", "2026-03", "2026-08"},
       2,
       {{"2026-01", "2026-03"}, {"2026-08"}}},
      {"one package takes all", {"2026-09", "2026-04"}, 1, {{"2026-04", "2026-09"}}},
  };
  for (const Case& c : cases) {
    // Package numbers start at 1 and the expected list at 0, hence the i - 1 below.
    for (long long i = 1; i <= static_cast<long long>(c.expected.size()); ++i) {
      EXPECT_EQ(package_month_window(i, c.package_count, c.keys), c.expected[i - 1]) << c.name << " #" << i;
    }
  }
}

TEST(PackageMonthWindow, EdgeArguments) {
  const Strings six = {"2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09"};
  // No usable month gives an empty window, also when the list holds only blank keys.
  EXPECT_TRUE(package_month_window(1, 4, {}).empty());
  EXPECT_TRUE(package_month_window(1, 4, {"", ""}).empty());
  // The index is clamped to the packages.
  EXPECT_EQ(package_month_window(0, 4, six), (Strings{"2026-04", "2026-05"}));
  // Package 9 of 4 is treated as package 4, which holds only September.
  EXPECT_EQ(package_month_window(9, 4, six), (Strings{"2026-09"}));
  // A package count below one is treated as one, so the single package takes all six months and
  // index 2 is clamped to 1.
  EXPECT_EQ(package_month_window(2, 0, six), six);
  EXPECT_EQ(package_month_window(2, -3, six), six);
  // Huge package counts (a client may post any number of packages) stay cheap.
  EXPECT_EQ(package_month_window(1000000000, 1000000000, {"2026-12"}), (Strings{"2026-12"}));
  // A single month is the end of a window that reaches back one month per package, so the last
  // package gets December and the one before it November. The answer has to be computed from the
  // distance to the end, because building a billion month keys would exhaust time and memory.
  EXPECT_EQ(package_month_window(999999999, 1000000000, {"2026-12"}), (Strings{"2026-11"}));
  // April and May are adjacent, so there is nothing to widen, and every package after the second
  // repeats May.
  EXPECT_EQ(package_month_window(3, 1000000000, {"2026-04", "2026-05"}), (Strings{"2026-05"}));
  // January to September widens to nine months with one month per package, so package 2 gets
  // February, which is not among the given keys.
  EXPECT_EQ(package_month_window(2, 1000000000, {"2026-01", "2026-09"}), (Strings{"2026-02"}));
  // Two keys for four packages call for filling the span between them, and that requires reading
  // them as months. Malformed keys must then throw.
  EXPECT_THROW(package_month_window(1, 4, {"huhtikuu", "toukokuu"}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Schedule texts

TEST(ScheduleTextForPackage, CalendarMonthsAreSharedOut) {
  struct Case {
    const char* name;
    Strings constraints;
    long long package_count;
    // One text per package. The loop below indexes up to package_count, so each row needs exactly
    // that many entries.
    Strings expected;
  };
  // Months are gathered from all constraints, either as inflected month names with a year or as
  // full dates, and printed as capitalised base forms. April to September is six months, so over
  // five packages the first gets a two-month range and the others a single month each. In the
  // year-end row "Aikataulusta sovitaan." contributes no month and is ignored.
  const std::vector<Case> cases = {
      {"April to September over five",
       {"Työ alkaa huhtikuussa 2026 ja päättyy syyskuussa 2026."},
       5,
       {"Huhtikuu 2026 - Toukokuu 2026", "Kesäkuu 2026", "Heinäkuu 2026", "Elokuu 2026", "Syyskuu 2026"}},
      {"dates over a year end",
       {"Aikataulusta sovitaan.", "Työ käynnistyy 1.11.2025.", "Loppuraportti luovutetaan 28.2.2026."},
       4,
       {"Marraskuu 2025", "Joulukuu 2025", "Tammikuu 2026", "Helmikuu 2026"}},
      {"single month reaches back",
       {"Raportti valmistuu joulukuussa 2026."},
       3,
       {"Lokakuu 2026", "Marraskuu 2026", "Joulukuu 2026"}},
  };
  for (const Case& c : cases) {
    const Json brief = schedule_brief(c.constraints);
    for (long long i = 1; i <= c.package_count; ++i) {
      EXPECT_EQ(schedule_text_for_package(i, c.package_count, brief), c.expected[i - 1]) << c.name << " #" << i;
    }
  }
}

TEST(ScheduleTextForPackage, SentencesByPositionWithoutCalendar) {
  // None of these sentences mentions a year, so the month rules do not apply and the choice
  // depends on cue words and position.
  const char* kickoff = "Työ käynnistetään aloituspalaverilla.";
  const char* analysis = "Analyysi tehdään kesän aikana.";
  const char* other = "Tilaaja kommentoi välituloksia.";
  const char* last = "Työ jatkuu sovitusti.";
  // Carries the analysis cue, so the middle-package rule would pick it, and only its length keeps
  // it from being quoted.
  std::string long_analysis = "Analyysi";
  for (int i = 0; i < 28; ++i) long_analysis += " sana";  // 29 words

  struct Case {
    const char* name;
    Strings constraints;
    long long index;
    long long count;
    std::string expected;
  };
  // A cue word is tried first, then position. The first package falls back to the first sentence,
  // the last package to the last one, and a middle package to the sentence at its own number.
  // Package 2 thus takes the second sentence, while package 3 with only two sentences is clipped
  // to the second. In the final row package 1 of 1 is both first and last. It expects the first
  // sentence although the other one has the reporting cue, so the first-package rule is the one
  // that applies.
  const std::vector<Case> cases = {
      {"first takes the kick-off cue", {other, kickoff, last}, 1, 4, kickoff},
      {"first falls back to the first", {other, last}, 1, 4, other},
      {"last falls back to the last", {kickoff, other, last}, 4, 4, last},
      {"last takes the reporting cue",
       {"Raportti luovutetaan lopuksi.", other, last},
       4,
       4,
       "Raportti luovutetaan lopuksi."},
      {"middle takes the analysis cue", {kickoff, other, analysis, last}, 2, 4, analysis},
      {"middle falls back by position", {kickoff, other, last}, 2, 4, other},
      {"middle position clipped to last", {kickoff, other}, 3, 4, other},
      {"long middle sentence gives the fixed text", {kickoff, long_analysis, last}, 2, 4, FIXED_MIDDLE},
      // A year without a month is no month range; the sentence rule takes over.
      {"calendar reference without months",
       {"Sopimuskausi 2026 alkaa kun sopimus on allekirjoitettu."},
       1,
       3,
       "Sopimuskausi 2026 alkaa kun sopimus on allekirjoitettu."},
      {"single package uses the first rule", {other, "Raportti valmis."}, 1, 1, other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule_text_for_package(c.index, c.count, schedule_brief(c.constraints)), c.expected) << c.name;
  }
}

TEST(ScheduleTextForPackage, FixedSentencesWithoutConstraints) {
  struct Case {
    long long index;
    long long count;
    const char* expected;
  };
  // The same five positions are checked against every brief below. Only the index and count may
  // affect the text.
  const std::vector<Case> cases = {
      {1, 4, FIXED_FIRST}, {2, 4, FIXED_MIDDLE}, {3, 4, FIXED_MIDDLE}, {4, 4, FIXED_LAST}, {1, 1, FIXED_FIRST},
  };
  // Five ways of having no usable constraint: an empty list, blank entries only, a null brief, an
  // array in place of the object, and a number in place of the list.
  for (const Json& brief :
       {schedule_brief({}), schedule_brief({"", "   "}), Json(), Json::array(), Json{{"schedule_constraints", 12}}}) {
    for (const Case& c : cases) {
      EXPECT_EQ(schedule_text_for_package(c.index, c.count, brief), c.expected) << brief.dump() << " #" << c.index;
    }
  }
}

// ---------------------------------------------------------------------------
// Localized titles

TEST(LocalizedWorkPackageTitle, TranslatesKnownAndPositionalTitles) {
  struct Case {
    const char* title;
    const char* language;
    // Needed to recognise the last package. When it is unset or 0 no package counts as last.
    std::optional<long long> total;
    const char* expected;
  };
  // A known title is looked up first; otherwise the text depends on position. The first package
  // gets the start title, even when it is the only one, and the last gets the reporting title.
  // Others are numbered as core phases from package 2, so package 5 becomes phase 4 when the total
  // is unset. Package 0 would give a negative phase and is raised to phase 1. Case, spacing, a
  // missing umlaut in the prefix and a leading zero in the number are tolerated: "Arbetspaket 02"
  // becomes "Work package 2".
  const std::vector<Case> cases = {
      {"Työpaketti 3: Tiedonkeruu ja kohderyhmäkohtainen aineistonkeruu", "sv", std::nullopt,
       "Arbetspaket 3: Datainsamling och malgruppsspecifik insamling"},
      {"Työpaketti 3: Tiedonkeruu ja kohderyhmäkohtainen aineistonkeruu", "en", 5,
       "Work package 3: Data collection and target-group-specific fieldwork"},
      {"Työpaketti 3: Jokin muu", "en", 5, "Work package 3: Core analysis phase 2"},
      {"Työpaketti 5: Jokin muu", "en", 5, "Work package 5: Analysis, conclusions and reporting"},
      {"Työpaketti 5: Jokin muu", "sv", 5, "Arbetspaket 5: Analys, slutsatser och rapportering"},
      {"Työpaketti 5: Jokin muu", "en", std::nullopt, "Work package 5: Core analysis phase 4"},
      {"Työpaketti 5: Jokin muu", "en", 0, "Work package 5: Core analysis phase 4"},
      {"Työpaketti 1: Jokin muu", "sv", 1, "Arbetspaket 1: Start, avgransning och precisering av genomforandet"},
      {"Työpaketti 2: Jokin muu", "sv", 4, "Arbetspaket 2: Karnanalysfas 1"},
      {"Työpaketti 0: Jokin muu", "en", 4, "Work package 0: Core analysis phase 1"},
      {"Työpaketti 4: Analyysi, johtopäätökset ja raportointi", "en", 4,
       "Work package 4: Analysis, conclusions and reporting"},
      {"  tyopaketti   7 :Teollisuuspuistojen rajaus ja yritysprofiili ", "EN ", 9,
       "Work package 7: Industrial park delimitation and company profile"},
      {"TYÖPAKETTI 2:  Infrastruktuuri,  työvoima ja yhteistyöverkostot", "sv", 5,
       "Arbetspaket 2: Infrastruktur, arbetskraft och samarbetsnatverk"},
      {"Arbetspaket 02: Okänd", "en", 2, "Work package 2: Analysis, conclusions and reporting"},
      // Finnish, unknown languages and prefix-less titles stay as they are (normalised).
      {"Työpaketti 3:  Jokin muu", "fi", 5, "Työpaketti 3: Jokin muu"},
      {"Työpaketti 3: Jokin muu", "de", 5, "Työpaketti 3: Jokin muu"},
      {"Tausta ja tavoitteet", "en", 5, "Tausta ja tavoitteet"},
      {"Tausta ja tavoitteet", "sv", 5, "Tausta ja tavoitteet"},
      {"Työpaketti kolme: Jokin", "en", 5, "Työpaketti kolme: Jokin"},
      {"", "en", 5, ""},
  };
  for (const Case& c : cases) {
    // The second argument stays at 1 while the titles carry other numbers, which proves that the
    // number in the title takes precedence.
    EXPECT_EQ(localized_work_package_title(c.title, 1, c.language, c.total), c.expected)
        << c.title << " / " << c.language;
  }
}

TEST(LocalizedWorkPackageTitle, EveryKnownTitleTranslates) {
  // Loops over the table itself, so a newly added row is covered without touching this test.
  for (const KnownWorkPackageTitleTranslation& row : KNOWN_WORK_PACKAGE_TITLE_TRANSLATIONS) {
    // Package 3 of 5 is neither first nor last. A failed lookup would give the "Core analysis
    // phase 2" text and so be noticed.
    std::string title = "Työpaketti 3: " + std::string(row.fi);
    EXPECT_EQ(localized_work_package_title(title, 3, "en", 5), "Work package 3: " + std::string(row.en));
    EXPECT_EQ(localized_work_package_title(title, 3, "sv", 5), "Arbetspaket 3: " + std::string(row.sv));
    // Finnish titles are only normalised for whitespace. This holds only if the table's Finnish
    // texts already have single spaces and no padding.
    EXPECT_EQ(localized_work_package_title(title, 3, "fi", 5), title);
    // In UTF-8 these letters are two bytes starting with 0xC3, so searching for that one byte
    // finds them all, in either case.
    EXPECT_EQ(std::string(row.sv).find_first_of("\xC3"), std::string::npos) << row.sv;  // no å, ä, ö
  }
}

TEST(LocalizedWorkPackageTitle, HugeNumbersDoNotOverflow) {
  // The number does not fit a 64-bit integer, and the phase is still one less than it. The
  // subtraction has to borrow through all the zeros, so converting to a built-in integer type
  // would break this case.
  EXPECT_EQ(localized_work_package_title("Työpaketti 100000000000000000000: X", 1, "en"),
            "Work package 100000000000000000000: Core analysis phase 99999999999999999999");
}

// ---------------------------------------------------------------------------
// Required points

TEST(ServiceDecompositionRequiredPoints, NumberedDescriptionsOrTitles) {
  // Each record tests one rule: number 0 or null gives no prefix, a number given as a string is
  // accepted, an empty or absent description falls back to the title, and a record with neither,
  // or one that is not an object, is dropped. The "Toisto" record repeats the first description
  // apart from case and the full stop, yet it is kept with its own number.
  const Json decomposition = Json::parse(R"([
    {"number": 2, "title": "Arviointi", "description": "Nykytilan arviointi"},
    {"number": 0, "title": "Vertailu", "description": ""},
    {"title": "  ", "description": "  "},
    "ei tietue",
    {"number": 3, "title": "Toisto", "description": "nykytilan arviointi."},
    {"number": "4", "description": "Raportointi"},
    {"number": null, "title": "Esittely"}
  ])");
  EXPECT_EQ(service_decomposition_required_points(decomposition),
            (Strings{"2) Nykytilan arviointi", "Vertailu", "3) nykytilan arviointi.", "4) Raportointi", "Esittely"}));
  EXPECT_EQ(service_decomposition_required_points(decomposition, 2), (Strings{"2) Nykytilan arviointi", "Vertailu"}));
  // A limit below one is raised to one, so a non-empty decomposition still yields its first point.
  EXPECT_EQ(service_decomposition_required_points(decomposition, 0), (Strings{"2) Nykytilan arviointi"}));
  EXPECT_EQ(service_decomposition_required_points(decomposition, -5), (Strings{"2) Nykytilan arviointi"}));
  EXPECT_TRUE(service_decomposition_required_points(Json()).empty());
  EXPECT_TRUE(service_decomposition_required_points(Json::object()).empty());
}

TEST(DecompositionRequiredPoints, DecompositionDeliverablesAndGoals) {
  Json decomposition = Json::array();
  // Eight areas, two more than the function takes from the decomposition.
  for (int i = 1; i <= 8; ++i)
    decomposition.push_back({{"number", i}, {"title", "T"}, {"description", "Alue " + std::to_string(i)}});
  const Json plan = {{"service_decomposition", decomposition}};
  const Json brief = brief_with({{"deliverables", {"Raportti", "Esitys", "Aineisto", "Neljäs"}},
                                 {"client_goals", {"Tavoite A", "Tavoite B", "Tavoite C"}}});
  // The limit of 20 is not reached, so the caps for each source show: six areas, three
  // deliverables and two goals, 11 points in all. The fourth deliverable and the third goal are
  // left out.
  EXPECT_EQ(decomposition_required_points(brief, plan, 20),
            (Strings{"1) Alue 1", "2) Alue 2", "3) Alue 3", "4) Alue 4", "5) Alue 5", "6) Alue 6",
                     "Odotettu lopputulos: Raportti", "Odotettu lopputulos: Esitys", "Odotettu lopputulos: Aineisto",
                     "Tavoite A", "Tavoite B"}));
  // Without a limit argument the 11 candidates are cut to the default of eight.
  EXPECT_EQ(decomposition_required_points(brief, plan).size(), 8u);
  EXPECT_EQ(decomposition_required_points(brief, plan, 0), (Strings{"1) Alue 1"}));
  // Without a decomposition the other sources do not take over the free places. Their own caps
  // still apply, giving five points although eight are allowed.
  EXPECT_EQ(decomposition_required_points(brief, Json(), 8),
            (Strings{"Odotettu lopputulos: Raportti", "Odotettu lopputulos: Esitys", "Odotettu lopputulos: Aineisto",
                     "Tavoite A", "Tavoite B"}));
  EXPECT_TRUE(decomposition_required_points(Json(), Json("x")).empty());
}

TEST(MethodsRequiredPoints, CollectsMethodTextsInOrder) {
  // Only texts with a method cue are collected, so "Ei menetelmää tässä" and "Hinta" disappear.
  // Source map entries count only for some categories, which is why the schedule entry is skipped
  // although it mentions interviews. Its deliverables entry repeats a scope item and is not listed
  // twice. Deliverables need no cue and are added at the end with a prefix.
  const Json brief = brief_with({
      {"background", "Taustalla on tarve arvioida palveluja."},
      {"procurement_object", "Hankinnan kohteena on selvitys."},
      {"service_scope_items", {"Kysely asukkaille", "Ei menetelmää tässä"}},
      {"client_goals", "Tavoitteena vertailla malleja"},
      {"scored_criteria", {"Hinta"}},
      {"deliverables", {"Loppuraportti", "Tiivistelmä"}},
      {"source_map",
       {{{"category", "service_scope_items"}, {"text", "  Haastattelut   sidosryhmille "}},
        {{"category", "schedule_constraints"}, {"text", "Haastattelut syksyllä"}},
        {{"category", "deliverables"}, {"text", "Kysely asukkaille"}},
        "ei tietue"}},
  });
  // At most two details are read per package, and a blank one uses up a place, so the third is
  // lost even though the second adds nothing. Details may also be a plain string, and a package
  // that is not an object is skipped.
  const Json plan = {{"operational_work_packages",
                      {{{"method_details", {"Eka menetelmä.", " ", "Kolmas jää pois."}}},
                       "ei paketti",
                       {{"method_details", "Yksi lause."}}}}};
  EXPECT_EQ(methods_required_points(brief, plan),
            (Strings{"Taustalla on tarve arvioida palveluja.", "Kysely asukkaille", "Tavoitteena vertailla malleja",
                     "Haastattelut sidosryhmille", "Eka menetelmä.", "Yksi lause.",
                     "Tuota eksplisiittisesti: Loppuraportti", "Tuota eksplisiittisesti: Tiivistelmä"}));
}

TEST(MethodsRequiredPoints, CutToEightAndSafeOnDegenerateInput) {
  Strings many;
  for (int i = 0; i < 12; ++i) many.push_back("Analyysi numero " + std::to_string(i));
  const Json brief = brief_with({{"service_scope_items", many}});
  Strings points = methods_required_points(brief, Json());
  // ASSERT stops the test here on a wrong size, because front() on an empty vector is undefined
  // behaviour.
  ASSERT_EQ(points.size(), 8u);
  // The cut drops points from the end, so the earliest ones survive.
  EXPECT_EQ(points.front(), "Analyysi numero 0");
  for (const Json& degenerate : {Json(), Json::array(), Json("x"), Json{{"source_map", "x"}, {"deliverables", 3}}}) {
    // The same value is passed as both brief and plan, so each argument meets every wrong shape in
    // one call.
    EXPECT_TRUE(methods_required_points(degenerate, degenerate).empty()) << degenerate.dump();
  }
}

}  // namespace
}  // namespace tq
