/*
 * Checks the step that turns whatever a model or a client sends into an offer payload of one fixed
 * shape, and the helpers around it: section order, plan schedules, fallback detection and the
 * clean-up of generation notes. The normalising table states a payload's expected form as the
 * differences from an empty payload, and those results are compared as printed text, so key order
 * and number form count too. The same table feeds both the shape test and the idempotence test, so
 * a row added to it is checked in both. The helpers are then called on their own with odd input.
 */
#include "generation/offer_payload.hpp"

#include "text/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// Throws on malformed text, so a slip in a literal fails the test that uses it instead of passing
// as an empty value.
Json J(const char* text) { return Json::parse(text); }

// The normalised form of an empty payload with the fallback title "Tarjous".
Json empty_payload() {
  return J(R"({
    "title": "Tarjous",
    "summary": "",
    "sections": [],
    "pricing_placeholders": {"total": "[[HINTA_YHTEENSA]]", "breakdown": "[[HINNOITTELURAKENNE]]",
                             "terms": "[[KAUPALLISET_EHDOT]]"},
    "assumptions": [],
    "missing_information": [],
    "document_meta": {"client_name": "", "document_date": "", "valid_until": "", "procurement_title": "",
                      "language": "fi", "offer_structure": [], "pricing_cap_amount": null},
    "procurement_brief": {},
    "offer_plan": {},
    "compliance_matrix": [],
    "scoring_matrix": [],
    "quality_report_v2": {},
    "pricing_cap_amount": null,
    "review_approved": false
  })");
}

// The empty payload with some keys replaced; keys of "document_meta" and
// "pricing_placeholders" are replaced one by one, so a case states only what differs.
Json expected_with(const char* overrides_text) {
  // The copy starts in the key order of the fixed shape, and giving an existing key a new value
  // leaves its place unchanged. That matters because the result is compared as text.
  Json expected = empty_payload();
  Json overrides = J(overrides_text);
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    // These two groups are merged one level deep: {"document_meta": {"language": "sv"}} changes
    // the language and leaves the other six meta keys at their defaults. Other keys, such as
    // "sections" or "offer_plan", are replaced whole, so a row has to spell them out in full.
    bool nested = (it.key() == "document_meta" || it.key() == "pricing_placeholders") && it.value().is_object();
    if (nested) {
      for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
        expected[it.key()][inner.key()] = inner.value();
      }
    } else {
      expected[it.key()] = it.value();
    }
  }
  return expected;
}

// Both texts are JSON. Overrides of "{}" mean that the input must come out exactly as the empty
// payload, that is, nothing in it was usable.
struct NormaliseCase {
  const char* name;
  const char* input;
  const char* overrides;  // against empty_payload()
};

// Hostile and incomplete payloads with the shape each must come out as.
const std::vector<NormaliseCase>& normalise_cases() {
  // In the large sections row a missing title is made from the entry's place in the input, counted
  // from 1 with dropped entries included: "teksti", 5 and null take places 1 to 3, so the untitled
  // entries at 5 and 7 become "Osio 5" and "Osio 7". The output is sorted, which is why "1.
  // Tarjouksen yhteenveto", the last entry, ends up first. Paragraphs given as one string become a
  // list of one, while a map there leaves the section empty and it is dropped; evidence_refs has
  // to be a list.
  static const std::vector<NormaliseCase> cases = {
      {"empty object", "{}", "{}"},
      {"null", "null", "{}"},
      {"list", "[1, 2, {\"title\": \"x\"}]", "{}"},
      {"string", "\"Tarjous kunnalle\"", "{}"},
      {"number", "42", "{}"},
      {"null everywhere",
       R"({"title": null, "summary": null, "sections": null, "pricing_placeholders": null, "assumptions": null,
           "missing_information": null, "missing_info": null, "document_meta": null, "procurement_brief": null,
           "offer_plan": null, "compliance_matrix": null, "scoring_matrix": null, "quality_report_v2": null,
           "pricing_cap_amount": null, "review_approved": null, "language": null})",
       "{}"},
      {"wrong types everywhere",
       R"({"title": 123, "summary": true, "sections": "Osio teksti", "pricing_placeholders": "12 000",
           "assumptions": "oletus", "missing_information": 5, "missing_info": ["ei käytetä"],
           "document_meta": "meta", "procurement_brief": [1], "offer_plan": "suunnitelma",
           "compliance_matrix": {"requirement": "x"}, "scoring_matrix": "x", "quality_report_v2": [],
           "pricing_cap_amount": [45000], "review_approved": 0})",
       R"({"title": "123", "summary": "True"})"},
      {"numbers where text is expected",
       R"({"title": 0, "summary": 2.5, "pricing_placeholders": {"total": 45000, "breakdown": 0, "terms": false},
           "assumptions": [0, 1, 2.0, false, true]})",
       R"({"summary": "2.5", "pricing_placeholders": {"total": "45000"}, "assumptions": ["1", "2.0", "True"]})"},
      {"blank title takes the fallback", R"({"title": "  \n\t "})", "{}"},
      {"title of references only takes the fallback", R"({"title": "[E3]"})", "{}"},
      {"title and summary lose references and extra whitespace",
       R"({"title": "  Selvitys  kuntien\nrahoitusmalleista [E1, E2] ", "summary": "Tarjoamme (E3) kokonaisuuden E4, E5 mukaan.\n"})",
       R"({"title": "Selvitys kuntien rahoitusmalleista", "summary": "Tarjoamme kokonaisuuden mukaan."})"},
      {"sections: non-maps dropped, paragraphs cleaned, empty sections dropped",
       R"({"sections": [
           "teksti", 5, null,
           {"title": "2.3 Menetelmät [E4]",
            "paragraphs": ["Tekstiä [E2].", "", "   ", null, 7, {"a": 1}, ["x"], false, "FE5 jää"],
            "evidence_refs": [" E2 ", "", null, 3]},
           {"title": null, "paragraphs": "Yksi kappale merkkijonona"},
           {"paragraphs": [null, "", "  "]},
           {"title": "   ", "paragraphs": ["Otsikoton"]},
           {"title": "Liite", "paragraphs": {"text": "olio"}},
           {"title": "1. Tarjouksen yhteenveto", "paragraphs": ["Yhteenveto"], "evidence_refs": "E1"}
         ]})",
       R"({"sections": [
           {"title": "1. Tarjouksen yhteenveto", "paragraphs": ["Yhteenveto"], "evidence_refs": []},
           {"title": "2.3 Menetelmät", "paragraphs": ["Tekstiä.", "7", "{\"a\": 1}", "[\"x\"]", "FE5 jää"],
            "evidence_refs": ["E2", "3"]},
           {"title": "Osio 5", "paragraphs": ["Yksi kappale merkkijonona"], "evidence_refs": []},
           {"title": "Osio 7", "paragraphs": ["Otsikoton"], "evidence_refs": []}
         ]})"},
      {"text without references is still cleaned of stray blanks",
       R"({"sections": [{"title": "Osa ;", "paragraphs": ["Tekstiä , jatkuu ; loppuu .", "a\u00a0b\u2028c",
                                                         "  reunat  ", "EU-rahoitus ja Espoo E12", "Tab\there"]}]})",
       R"({"sections": [{"title": "Osa;", "paragraphs": ["Tekstiä, jatkuu; loppuu.", "a b c", "reunat",
                                                         "EU-rahoitus ja Espoo", "Tab here"],
                         "evidence_refs": []}]})"},
      {"section keys other than the three are dropped",
       R"({"sections": [{"title": "4. Aikataulu", "paragraphs": ["Syyskuu 2025"], "words": 2, "id": "x"}]})",
       R"({"sections": [{"title": "4. Aikataulu", "paragraphs": ["Syyskuu 2025"], "evidence_refs": []}]})"},
      {"pricing placeholders: known keys only, blanks take defaults",
       R"({"pricing_placeholders": {"total": "  12 000 €  ", "extra": "x", "breakdown": null, "terms": "   "}})",
       R"({"pricing_placeholders": {"total": "12 000 €"}})"},
      {"missing information falls back to missing_info when empty",
       R"({"missing_information": [], "missing_info": ["A"]})", R"({"missing_information": ["A"]})"},
      {"missing information: blank string falls back too",
       R"({"missing_information": "", "missing_info": ["  B  tieto ", "", null]})",
       R"({"missing_information": ["B tieto"]})"},
      {"missing information wins over missing_info", R"({"missing_information": ["X"], "missing_info": ["A"]})",
       R"({"missing_information": ["X"]})"},
      {"assumptions normalised, empties dropped",
       R"({"assumptions": [" Tilaaja  toimittaa\naineiston ", "", null, "  "]})",
       R"({"assumptions": ["Tilaaja toimittaa aineiston"]})"},
      {"cap from the meta when the top-level one is not numeric",
       R"({"pricing_cap_amount": "abc", "document_meta": {"pricing_cap_amount": "45000"}})",
       R"({"pricing_cap_amount": 45000.0, "document_meta": {"pricing_cap_amount": 45000.0}})"},
      {"cap: blank top-level skipped, integer meta becomes a float",
       R"({"pricing_cap_amount": "   ", "document_meta": {"pricing_cap_amount": 50000}})",
       R"({"pricing_cap_amount": 50000.0, "document_meta": {"pricing_cap_amount": 50000.0}})"},
      {"cap: top-level wins and keeps its own value",
       R"({"pricing_cap_amount": " 120000.5 ", "document_meta": {"pricing_cap_amount": 9}})",
       R"({"pricing_cap_amount": 120000.5, "document_meta": {"pricing_cap_amount": 9.0}})"},
      {"cap: zero is a value", R"({"pricing_cap_amount": 0})", R"({"pricing_cap_amount": 0.0})"},
      {"cap: grouped digits and overflowing exponents are no numbers",
       R"({"pricing_cap_amount": "45 000", "document_meta": {"pricing_cap_amount": "1e999"}})", "{}"},
      {"cap: boolean and hex are no numbers",
       R"({"pricing_cap_amount": true, "document_meta": {"pricing_cap_amount": "0x10"}})", "{}"},
      {"review_approved: the string \"false\" is true", R"({"review_approved": "false"})",
       R"({"review_approved": true})"},
      {"review_approved: non-empty list is true", R"({"review_approved": [0]})", R"({"review_approved": true})"},
      {"review_approved: empty values are false", R"({"review_approved": ""})", "{}"},
      {"review_approved: zero float is false", R"({"review_approved": 0.0})", "{}"},
      {"review_approved: empty map is false", R"({"review_approved": {}})", "{}"},
      {"document meta normalised, unknown meta keys dropped",
       R"({"document_meta": {"client_name": " Kuopion   kaupunki ", "document_date": 20260305,
                              "valid_until": "5.6.2026", "procurement_title": "Esihenkilö-\nvalmennus",
                              "language": " EN ", "offer_structure": ["  1. Yhteenveto ", "", null, 5],
                              "pricing_cap_amount": "45000.50", "extra": 1}})",
       R"({"document_meta": {"client_name": "Kuopion kaupunki", "document_date": "20260305",
                              "valid_until": "5.6.2026", "procurement_title": "Esihenkilö- valmennus",
                              "language": "en", "offer_structure": ["1. Yhteenveto", "5"],
                              "pricing_cap_amount": 45000.5},
           "pricing_cap_amount": 45000.5})"},
      {"meta language from the top-level language; the top-level key is dropped",
       R"({"language": "SV", "document_meta": {}})", R"({"document_meta": {"language": "sv"}})"},
      {"meta that is no map still keeps the top-level language", R"({"language": "en", "document_meta": "x"})",
       R"({"document_meta": {"language": "en"}})"},
      {"unknown meta language means Finnish, not the top-level one",
       R"({"language": "en", "document_meta": {"language": "de", "offer_structure": "1. Yhteenveto"}})", "{}"},
      {"matrices keep map rows with text, three keys each",
       R"({"compliance_matrix": [{"requirement": "  Vastuuasiantuntijan  kokemus ", "response_location": "Luku 5",
                                  "extra": 1},
                                 {"requirement": ""}, "rivi", null, {"response_location": "x"},
                                 {"requirement": 5, "attachment_reference": "Liite: CV"}],
           "scoring_matrix": [{"criterion": "Laatu", "response_strategy": null}, {"criterion": "  "}, []]})",
       R"({"compliance_matrix": [
             {"requirement": "Vastuuasiantuntijan kokemus", "response_location": "Luku 5", "attachment_reference": ""},
             {"requirement": "5", "response_location": "", "attachment_reference": "Liite: CV"}],
           "scoring_matrix": [{"criterion": "Laatu", "response_strategy": "", "response_location": ""}]})"},
      {"brief and quality report kept as they are",
       R"({"procurement_brief": {"client_name": "STM", "schedule_constraints": 5}, "quality_report_v2": {"ok": true, "x": [1]}})",
       R"({"procurement_brief": {"client_name": "STM", "schedule_constraints": 5},
           "quality_report_v2": {"ok": true, "x": [1]}})"},
      {"plan without brief: packages get the fixed schedules, non-maps go",
       R"({"offer_plan": {"operational_work_packages": [
             {"title": "Työpaketti 1: Käynnistys", "schedule": "vanha"}, "roska",
             {"title": "Työpaketti 2: Raportointi"}], "scoring_matrix": []}})",
       R"({"offer_plan": {"operational_work_packages": [
             {"title": "Työpaketti 1: Käynnistys",
              "schedule": "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä."},
             {"title": "Työpaketti 2: Raportointi",
              "schedule": "Työpaketti ajoittuu hankkeen loppuvaiheeseen ja päättyy raportointiin sekä esittelyihin."}],
           "scoring_matrix": []}})"},
      {"plan schedules from the brief's months, by position among the packages",
       R"({"procurement_brief": {"schedule_constraints": ["Työ alkaa huhtikuussa 2026 ja päättyy syyskuussa 2026."]},
           "offer_plan": {"operational_work_packages": [{"schedule": ""}, null, {"schedule": 3}, {"title": "C"}]}})",
       R"({"procurement_brief": {"schedule_constraints": ["Työ alkaa huhtikuussa 2026 ja päättyy syyskuussa 2026."]},
           "offer_plan": {"operational_work_packages": [{"schedule": "Huhtikuu 2026 - Toukokuu 2026"},
                                                        {"schedule": "Kesäkuu 2026 - Heinäkuu 2026"},
                                                        {"title": "C", "schedule": "Elokuu 2026 - Syyskuu 2026"}]}})"},
      {"plan whose packages are no list stays as it is",
       R"({"offer_plan": {"operational_work_packages": "ei lista", "narrative_sections": [1]}})",
       R"({"offer_plan": {"operational_work_packages": "ei lista", "narrative_sections": [1]}})"},
      {"unknown top-level keys are dropped", R"({"foo": 1, "evidence_map": [], "warnings": ["x"]})", "{}"},
  };
  // The cap rows share one rule: the top-level value is taken if it is a finite number or a text
  // that reads as one, otherwise the one in the meta is. The copy goes in that direction alone, so
  // a top-level 0 gives 0.0 and leaves the meta's cap null, and " 120000.5 " stays beside a meta
  // value of 9.0. In text fields zero counts as empty: a title of 0 takes the fallback, and the
  // assumptions [0, 1, 2.0, false, true] become "1", "2.0" and "True".
  return cases;
}

// The language in the meta comes first, and an unknown one such as "de" means "fi" even beside a
// top-level "en"; the top-level value helps only when the meta has none.
TEST(NormalizeOfferPayload, GivesEveryInputTheFixedShape) {
  for (const auto& c : normalise_cases()) {
    Json input = J(c.input);
    Json before = input;
    // This also rewrites the schedules of the plan's packages from the brief. In the row with
    // April to September 2026 the null package does not count, so six months are shared by three
    // packages, two each: huhtikuu to toukokuu, kesäkuu to heinäkuu, elokuu to syyskuu. In these
    // rows an old schedule is overwritten.
    Json actual = normalize_offer_payload(input, "Tarjous");
    // Text and not Json values is compared: nlohmann/json holds 50000 equal to 50000.0, so a cap
    // left as an integer would go unnoticed otherwise.
    EXPECT_EQ(dump_line(actual), dump_line(expected_with(c.overrides))) << c.name;
    EXPECT_EQ(input, before) << c.name << ": the input must not change";
  }
}

// A payload that was normalised once may come back and be normalised again, so a second pass must
// find nothing to change. This depends on made-up values being ordinary ones the second time:
// "Osio 5" then stands third in the sorted list but keeps its name, because it now has a title.
TEST(NormalizeOfferPayload, IsIdempotent) {
  for (const auto& c : normalise_cases()) {
    Json once = normalize_offer_payload(J(c.input), "Tarjous");
    Json twice = normalize_offer_payload(once, "Tarjous");
    EXPECT_EQ(dump_line(twice), dump_line(once)) << c.name;
    // A different fallback changes nothing once a title is in place.
    EXPECT_EQ(dump_line(normalize_offer_payload(once, "Tarjousluonnos")), dump_line(once)) << c.name;
  }
}

TEST(NormalizeOfferPayload, UsesTheCallersFallbackTitle) {
  EXPECT_EQ(normalize_offer_payload(J("{}"), "Tarjousluonnos")["title"], "Tarjousluonnos");
  EXPECT_EQ(normalize_offer_payload(J(R"({"title": "Oma otsikko"})"), "Tarjousluonnos")["title"], "Oma otsikko");
}

TEST(NormalizeOfferPayload, RoundTripsThroughTheFileForm) {
  // What a client posts back is the written JSON, so the parsed file must normalise
  // to the same payload.
  Json once =
      normalize_offer_payload(J(R"({"title": "T", "sections": [{"title": "Työpaketti 2: B", "paragraphs": ["b"]},
                                       {"title": "2.3 Menetelmät", "paragraphs": ["a"]}],
            "document_meta": {"pricing_cap_amount": "45000"}})"),
                              "Tarjous");
  // The sections go in as package 2 before 2.3 and are written in sorted order, 2.3 first.
  // Normalising the parsed file must keep that order and the rest of the text, so nothing may
  // depend on the difference between a payload in memory and one read back.
  Json parsed = J(dump_pretty(once).c_str());
  EXPECT_EQ(dump_line(normalize_offer_payload(parsed, "Tarjous")), dump_line(once));
}

TEST(SectionOrder, PlacesChaptersSubsectionsAndPackages) {
  Json sections = Json::array();
  // The packages are sorted as if they were part of 2.3: "Työpaketti 1" has the key 2, 3, 101,
  // which is above the 2, 3, 0 of "2.3 Menetelmät" and below the 2, 4, 0 of the 2.4 title. Chapter
  // 10 follows 2 because numbers are compared and not digits, and "Liite", with no number, takes
  // 999 and goes last.
  for (const char* title :
       {"Työpaketti 2: B", "2.4 Työpakettien kokonaisuus", "2.3 Menetelmät", "1. Tarjouksen yhteenveto", "Liite",
        "Työpaketti 1: A", "10. Liitteet", "2. Hankinnan kohde ja tavoitteet"}) {
    sections.push_back(Json{{"title", title}, {"paragraphs", Json::array({"x"})}});
  }
  Strings titles;
  for (const Json& s : sort_offer_sections(sections)) titles.push_back(s["title"]);
  EXPECT_EQ(titles,
            (Strings{"1. Tarjouksen yhteenveto", "2. Hankinnan kohde ja tavoitteet", "2.3 Menetelmät",
                     "Työpaketti 1: A", "Työpaketti 2: B", "2.4 Työpakettien kokonaisuus", "10. Liitteet", "Liite"}));
}

TEST(SectionOrder, KeysFollowTheTitleForm) {
  struct Case {
    const char* title;
    SectionSortKey key;
  };
  // A package title in Finnish, Swedish or English gives 2, 3 and 100 plus its number: "Työpaketti
  // 3" gives 103, "TYÖPAKETTI 12" gives 112. A title that fits no form gets 999 three times. The
  // number too long for an integer is held at LLONG_MAX, which places that chapter even after the
  // titles without a number.
  const std::vector<Case> cases = {
      {"2.3 Menetelmät", {2, 3, 0, "2.3 menetelmät"}},
      {"  4.   AIKATAULU ", {4, 0, 0, "4. aikataulu"}},
      {"2.10 Riskit", {2, 10, 0, "2.10 riskit"}},
      {"Työpaketti 3: Tiedonkeruu", {2, 3, 103, "työpaketti 3: tiedonkeruu"}},
      {"TYÖPAKETTI 12", {2, 3, 112, "työpaketti 12"}},
      {"Tyopaketti 4 : Raportointi", {2, 3, 104, "tyopaketti 4 : raportointi"}},
      {"Work package 2: Fieldwork", {2, 3, 102, "work package 2: fieldwork"}},
      {"arbetspaket 5", {2, 3, 105, "arbetspaket 5"}},
      // Numbered package titles are main sections.
      {"3. Työpaketti 1", {3, 0, 0, "3. työpaketti 1"}},
      // A dash instead of a colon is no package title; a dot after a subsection number no subsection.
      {"Työpaketti 2 – Tiedonkeruu", {999, 999, 999, "työpaketti 2 – tiedonkeruu"}},
      {"1.1. Tausta", {999, 999, 999, "1.1. tausta"}},
      {"Liite", {999, 999, 999, "liite"}},
      {"", {999, 999, 999, ""}},
      // Numbers too large for any counter still sort after smaller ones.
      {"99999999999999999999999. Loppu", {LLONG_MAX, 0, 0, "99999999999999999999999. loppu"}},
  };
  for (const auto& c : cases) {
    SectionSortKey key = section_sort_key(c.title);
    EXPECT_EQ(key.major, c.key.major) << c.title;
    EXPECT_EQ(key.minor, c.key.minor) << c.title;
    EXPECT_EQ(key.package, c.key.package) << c.title;
    EXPECT_EQ(key.title, c.key.title) << c.title;
  }
}

TEST(SectionOrder, NumbersCompareAsNumbersAndEqualKeysKeepInputOrder) {
  // As text "2.10" would come before "2.9"; as numbers 9 is below 10. The two "Liite" sections and
  // "liite" have the same key, as titles are lower-cased, so the sort has to be stable for them to
  // stay in input order. The string in the middle is no section and is dropped, which leaves 6 of
  // 7.
  Json sections = J(R"([
    {"title": "2.10 Riskit", "paragraphs": ["a"]},
    {"title": "Liite", "paragraphs": ["first"]},
    "not a section",
    {"title": "2.9 Laatu", "paragraphs": ["b"]},
    {"title": "Liite", "paragraphs": ["second"]},
    {"title": "liite", "paragraphs": ["third"]},
    {"paragraphs": ["untitled"]}
  ])");
  Json sorted = sort_offer_sections(sections);
  ASSERT_EQ(sorted.size(), 6u);
  EXPECT_EQ(sorted[0]["title"], "2.9 Laatu");
  EXPECT_EQ(sorted[1]["title"], "2.10 Riskit");
  // An untitled section sorts by the empty title, ahead of the other unnumbered ones.
  EXPECT_EQ(sorted[2]["paragraphs"][0], "untitled");
  EXPECT_EQ(sorted[3]["paragraphs"][0], "first");
  EXPECT_EQ(sorted[4]["paragraphs"][0], "second");
  EXPECT_EQ(sorted[5]["paragraphs"][0], "third");
  EXPECT_TRUE(sort_offer_sections(J(R"("sections")")).empty());
}

TEST(RefreshOfferPlanSchedules, HandlesPlansAndBriefsOfAnyShape) {
  struct Case {
    const char* name;
    const char* plan;
    const char* brief;
    const char* expected;
  };
  // A plan that is no map becomes an empty one, whereas a brief that is no map, or a list without
  // map entries, leaves the plan untouched. One package is both the first and the last and gets
  // the first package's sentence. With three sentences in the brief and three packages the
  // schedules are the sentences, one each in order; keys next to the packages, such as
  // "opening_section", survive.
  const std::vector<Case> cases = {
      {"plan that is no map", R"("plan")", "{}", "{}"},
      {"brief that is no map leaves the plan", R"({"operational_work_packages": [{"schedule": "x"}]})", "null",
       R"({"operational_work_packages": [{"schedule": "x"}]})"},
      {"no package records leaves the plan", R"({"operational_work_packages": ["a", 1]})", "{}",
       R"({"operational_work_packages": ["a", 1]})"},
      {"single package gets the first-package sentence", R"({"operational_work_packages": [{"schedule": "x"}]})", "{}",
       R"({"operational_work_packages": [{"schedule": "Työ käynnistetään heti sopimuksen jälkeen ja rajaus vahvistetaan ensimmäisessä ohjauspisteessä."}]})"},
      {"constraint sentences by position", R"({"opening_section": {}, "operational_work_packages": [{}, {}, {}]})",
       R"({"schedule_constraints": ["Työ käynnistyy sopimuksen allekirjoituksen jälkeen.",
                                    "Haastattelut ja analyysi tehdään kesän aikana.",
                                    "Loppuraportti luovutetaan tilaajalle."]})",
       R"({"opening_section": {}, "operational_work_packages": [
             {"schedule": "Työ käynnistyy sopimuksen allekirjoituksen jälkeen."},
             {"schedule": "Haastattelut ja analyysi tehdään kesän aikana."},
             {"schedule": "Loppuraportti luovutetaan tilaajalle."}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_line(refresh_offer_plan_schedule_fields(J(c.plan), J(c.brief))), dump_line(J(c.expected))) << c.name;
  }
}

TEST(PayloadHasContentSections, NeedsOneParagraphWithText) {
  struct Case {
    const char* payload;
    bool expected;
  };
  // Stricter than the normaliser in one point: paragraphs given as a plain string do not count
  // here, while the normaliser turns them into a list of one. Null and blank entries do not count,
  // but a number does, so [12] is enough. One such paragraph in a later section suffices, even
  // after entries that are no sections.
  const std::vector<Case> cases = {
      {"{}", false},
      {"null", false},
      {R"({"sections": "teksti"})", false},
      {R"({"sections": [{"title": "1. Yhteenveto", "paragraphs": []}]})", false},
      {R"({"sections": [{"paragraphs": ["  ", "\n\t", null, ""]}]})", false},
      {R"({"sections": [{"paragraphs": "teksti"}]})", false},
      {R"({"sections": ["teksti", {"paragraphs": []}, {"paragraphs": ["", " Sisältöä "]}]})", true},
      {R"({"sections": [{"paragraphs": [12]}]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_has_content_sections(J(c.payload)), c.expected) << c.payload;
}

TEST(DetectFallbackReasons, RecognisesTheSubstituteWarnings) {
  struct Case {
    const char* name;
    Strings warnings;
    const char* payload;
    Strings expected;
  };
  // A reason comes back with its blanks tidied but in its own spelling. In the row on case the
  // upper-case text is first, so it is kept and the normal one is dropped as a duplicate. Of the
  // eight orchestrator warnings four say that fallback content was used; the one that ran out of
  // time after the draft kept the draft and is no reason. A mention of the outline fallback rules
  // a warning out, even if it also has a phrase that would count.
  const std::vector<Case> cases = {
      {"outline fallback is no reason",
       {"Outline fallback käytössä", "Fallback-korvaus käytössä: x"},
       "{}",
       {"Fallback-korvaus käytössä: x"}},
      {"the orchestrator's warnings",
       {"Lähdeaineistosta ei löydetty riittävästi analysoitavaa sisältöä. Luonnos tehtiin fallback-tilassa.",
        "Generoinnin aikabudjetti täyttyi ennen draft-vaihetta. Luonnos tehtiin fallback-tilassa.",
        "Draft-vaiheen osioitu JSON-tuotto epäonnistui useista yrityksistä huolimatta.",
        "Fallback-korvaus käytössä: draft-vaiheen tulos korvattiin fallback-sisällöllä.",
        "Draft-vaihe tuotti tyhjän sisältörungon. Käytettiin fallback-sisältöä.",
        "Generoinnin aikabudjetti täyttyi draft-vaiheen jälkeen. Säilytettiin draft-sisältö.",
        "Kohdennettu täydennys onnistui: ohuet osiot laajenivat.",
        "Täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."},
       "{}",
       {"Lähdeaineistosta ei löydetty riittävästi analysoitavaa sisältöä. Luonnos tehtiin fallback-tilassa.",
        "Generoinnin aikabudjetti täyttyi ennen draft-vaihetta. Luonnos tehtiin fallback-tilassa.",
        "Fallback-korvaus käytössä: draft-vaiheen tulos korvattiin fallback-sisällöllä.",
        "Draft-vaihe tuotti tyhjän sisältörungon. Käytettiin fallback-sisältöä."}},
      {"case and whitespace do not matter, duplicates collapse",
       {"  DRAFT-VAIHE TUOTTI TYHJÄN SISÄLTÖRUNGON.\n KÄYTETTIIN FALLBACK-SISÄLTÖÄ. ",
        "Draft-vaihe tuotti tyhjän sisältörungon. Käytettiin fallback-sisältöä.", "", "   "},
       "{}",
       {"DRAFT-VAIHE TUOTTI TYHJÄN SISÄLTÖRUNGON. KÄYTETTIIN FALLBACK-SISÄLTÖÄ."}},
      {"a warning that also names the outline fallback is skipped",
       {"Outline fallback käytössä; luonnos tehtiin fallback-tilassa"},
       "{}",
       {}},
      {"the summary speaks of fallback",
       {},
       R"({"summary": "Tämä on FALLBACK-luonnos\nlähteistä."})",
       {"Luonnoksen yhteenveto kertoo fallback-tilasta."}},
      {"model draft", {"Puuttuvien osioiden palautus: x"}, R"({"summary": "Tarjoamme selvityksen."})", {}},
      {"summary that is no text",
       {},
       R"({"summary": ["fallback"]})",
       {"Luonnoksen yhteenveto kertoo fallback-tilasta."}},
  };
  for (const auto& c : cases) {
    // The summary is a second source: if it contains "fallback" in upper or lower case, one fixed
    // sentence is added instead of the summary's text. A summary that is a list is searched too.
    EXPECT_EQ(detect_fallback_reasons(c.warnings, J(c.payload)), c.expected) << c.name;
  }
  // Warnings held as JSON give the same answer; what is no list gives no warning reasons.
  EXPECT_EQ(detect_fallback_reasons(J(R"(["Fallback-korvaus käytössä: x", null, 3])"), J("{}")),
            (Strings{"Fallback-korvaus käytössä: x"}));
  // A single string is not taken as a list of one warning, and a payload of null has no summary to
  // search.
  EXPECT_TRUE(detect_fallback_reasons(J(R"("Fallback-korvaus käytössä")"), J("null")).empty());
}

TEST(GenerationNotes, BenignNotesAreHidden) {
  struct Case {
    const char* note;
    bool benign;
  };
  // A phrase is looked for anywhere in the note without regard to case, so a joined note is benign
  // as a whole if one part is: the timeout followed by "JSON korjattiin automaattisesti" is
  // hidden, the timeout alone is not. The outline form needs a break before its number, hence
  // "Outline3" does not match. A blank note counts as benign and so disappears.
  const std::vector<Case> cases = {
      {"", true},
      {"   ", true},
      {"Erä 2: JSON korjattiin automaattisesti.", true},
      {"OUTLINE FALLBACK KÄYTÖSSÄ", true},
      {"Outline 3/5 osiota jäsentyi", true},
      {"Outline3 osiota jäsentyi", false},
      {"Mallikutsu onnistui aiempien virheiden jälkeen (yritys 2).", true},
      {"Erä 1 epäonnistui: aikakatkaisu | JSON korjattiin automaattisesti", true},
      {"Erä 1 epäonnistui: aikakatkaisu", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_benign_generation_note(c.note), c.benign) << c.note;

  EXPECT_EQ(user_visible_generation_notes(
                Strings{"Erä 1  epäonnistui:\n aikakatkaisu", "", "JSON korjattiin automaattisesti", "Erä 3 puuttui"}),
            (Strings{"Erä 1 epäonnistui: aikakatkaisu", "Erä 3 puuttui"}));
  EXPECT_EQ(user_visible_generation_notes(J(R"(["Erä 3 puuttui", null, 0])")), (Strings{"Erä 3 puuttui"}));
}

// Warnings are tidied and blanks dropped whatever the report says; the report decides only about
// the sentence in no_result.
TEST(GenerationNotes, PruningDependsOnTheQualityReport) {
  const std::string no_result = "Täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft.";
  // Of the five entries the first is tidied, the second is blank, and the next two contain the
  // sentence, one of them after "Huom: ". The last begins with a small letter and is kept in every
  // case, because this match regards case, unlike the one for benign notes.
  const Strings warnings = {"  Draft jäi  tavoitteesta lyhyeksi ", "", no_result, "Huom: " + no_result,
                            "täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."};
  struct Case {
    const char* report;
    Strings expected;
  };
  // Only a map whose "ok" is the boolean true removes the sentence, which leaves 2 of the 5
  // warnings. False, the text "true" and a list around the map keep it, and 4 remain, as just the
  // blank one goes.
  const std::vector<Case> cases = {
      {R"({"ok": true})",
       {"Draft jäi tavoitteesta lyhyeksi", "täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."}},
      {R"({"ok": false})",
       {"Draft jäi tavoitteesta lyhyeksi", no_result, "Huom: " + no_result,
        "täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."}},
      {R"({"ok": "true"})",
       {"Draft jäi tavoitteesta lyhyeksi", no_result, "Huom: " + no_result,
        "täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."}},
      {R"([{"ok": true}])",
       {"Draft jäi tavoitteesta lyhyeksi", no_result, "Huom: " + no_result,
        "täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prune_non_actionable_generation_warnings(warnings, J(c.report)), c.expected) << c.report;
  }
}

TEST(GenerationNotes, JoinTakesTheFirstNotes) {
  const Strings notes = {"Erä 1 puuttui", "Erä 2 puuttui", "Erä 3 puuttui", "Erä 4 puuttui", "Erä 5 puuttui"};
  // The limit counts notes from the front: with 4 the fifth is left out and nothing shows that
  // there was more. The label is not part of the result; it is put in front here.
  EXPECT_EQ("Draft-vaiheen huomioita: " + join_generation_notes(notes, 4),
            "Draft-vaiheen huomioita: Erä 1 puuttui | Erä 2 puuttui | Erä 3 puuttui | Erä 4 puuttui");
  EXPECT_EQ(join_generation_notes(notes, 1), "Erä 1 puuttui");
  EXPECT_EQ(join_generation_notes({"a", "b"}, 3), "a | b");
  EXPECT_EQ(join_generation_notes({}, 3), "");
}

}  // namespace
}  // namespace tq
