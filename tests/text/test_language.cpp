/*
 * Checks how offer texts follow a language: input of any JSON type is reduced to fi, en or sv,
 * that code selects fixed texts, section titles and work package labels, and a count of Finnish
 * markers decides whether a section or summary still needs translating. Finnish is the fallback,
 * so an unknown code gives Finnish texts, not an error. Several tests read the same data by two
 * routes, such as the whole record and a single accessor, to keep the routes in step. Expected
 * wordings are spelled out in full, so a changed text has to be changed here as well.
 */
#include "text/language.hpp"
#include "text/json.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

// Every string value of a fixed texts record, nested lists and maps included.
void collect_strings(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    // Iterating a JSON object yields its values, so key names are not collected. Numbers, booleans
    // and nulls match neither branch and add nothing.
    for (const auto& item : value) collect_strings(item, out);
  }
}

// Text is trimmed and lower-cased before it is compared, so " EN " gives en. Whatever is not a
// known code after that, de and 42 alike, ends as fi.
TEST(LanguageArg, NormalisesEveryFormAndFallsBackToFinnish) {
  struct Case {
    Json language;
    std::string code;
  } cases[] = {
      {"en", "en"}, {" EN ", "en"}, {"Sv", "sv"},    {"fi", "fi"}, {"xx", "fi"},
      {"de", "fi"}, {"", "fi"},     {nullptr, "fi"}, {42, "fi"},   {false, "fi"},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageArg(c.language).code(), c.code) << c.language.dump();

  // LanguageArg also takes C++ strings, views and C strings directly, and these must follow the
  // same rules as JSON values.
  const std::string owned = "sv";
  const std::string_view view = "en";
  EXPECT_EQ(LanguageArg(owned).code(), "sv");
  EXPECT_EQ(LanguageArg(view).code(), "en");
  EXPECT_EQ(LanguageArg("EN").code(), "en");
  // The cast makes this a typed null C string. A null pointer has no text to measure, so it must
  // be recognised before a string or view is built from it.
  EXPECT_EQ(LanguageArg(static_cast<const char*>(nullptr)).code(), "fi");
}

// The name belongs to the normalised code, not to the input: SV gives Swedish, and the unsupported
// no gives Finnish rather than an empty name.
TEST(LanguageName, NamesTheNormalisedLanguage) {
  struct Case {
    std::string language, name;
  } cases[] = {{"fi", "Finnish"}, {"en", "English"}, {"SV", "Swedish"}, {"no", "Finnish"}, {"", "Finnish"}};
  for (const auto& c : cases) EXPECT_EQ(language_name(c.language), c.name) << c.language;
}

// A non-empty language in document_meta decides even when it is unknown: de there gives fi
// although the document itself says en. The top-level language is used just when the metadata
// language is missing, null or empty, or when the metadata is not a record. A payload that is a
// list, a text or null has no fields to read and gives fi.
TEST(DocumentLanguage, PrefersDocumentMetaThenOwnLanguage) {
  struct Case {
    const char* name;
    Json payload;
    std::string language;
  } cases[] = {
      {"meta wins", Json{{"document_meta", {{"language", "sv"}}}, {"language", "en"}}, "sv"},
      {"meta without language", Json{{"document_meta", {{"client_name", "Kunta"}}}, {"language", "en"}}, "en"},
      {"meta language empty", Json{{"document_meta", {{"language", ""}}}, {"language", "en"}}, "en"},
      {"meta language null", Json{{"document_meta", {{"language", nullptr}}}, {"language", "sv"}}, "sv"},
      {"meta not a record", Json{{"document_meta", "en"}, {"language", "sv"}}, "sv"},
      {"meta language normalised", Json{{"document_meta", {{"language", " EN "}}}}, "en"},
      {"unknown meta language", Json{{"document_meta", {{"language", "de"}}}, {"language", "en"}}, "fi"},
      {"no language at all", Json{{"title", "Tarjous"}}, "fi"},
      {"list", Json::array({"en"}), "fi"},
      {"text", Json("en"), "fi"},
      {"null", Json(), "fi"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_language(c.payload), c.language) << c.name;
}

// Holds samples of the texts in each language, long paragraphs included, since a lost space where
// two pieces of a long literal meet would not show up in a check of the keys alone.
TEST(LocalizedFixedTexts, LooksUpTextsPerLanguage) {
  struct Case {
    std::string language, key, text;
  } cases[] = {
      {"fi", "cover_main_title", "Tarjous"},
      {"en", "cover_main_title", "Offer"},
      {"sv", "cover_main_title", "Anbud"},
      {"fi", "cover_date", "Päivämäärä:"},
      {"en", "cover_valid_until", "Valid until:"},
      {"fi", "cover_confidential_title", "SALASSAPIDETTÄVÄ"},
      {"sv", "toc_title", "Anbudets innehall"},
      {"sv", "toc_requirement", "Krav i forfragan"},
      {"en", "toc_response", "Offer response"},
      {"sv", "offer_intro_title", "Vart anbud"},
      {"fi", "signoff", "Yhteistyöterveisin,"},
      {"en", "budget_heading", "Price and other terms"},
      {"sv", "commitment", "Vi forbinder oss till samtliga villkor i anbudsforfragan."},
      {"fi", "gantt_phase", "Työvaihe"},
      {"en", "cover_confidential_body",
       "This offer contains information protected as trade secrets. The work plan section and other information "
       "included in the offer may only be used for evaluating the offer. The information included in the offer may "
       "not be disclosed to third parties."},
      {"sv", "toc_intro",
       "I foljande tabell har de krav som presenteras i anbudsforfragan sammanstallts och det anges hur de har "
       "besvarats."},
      {"fi", "price_intro",
       "Palvelumme hinnoittelu perustuu tulosperusteiseen kokonaishinnoittelumalliin. Tämä tarkoittaa sitä, että "
       "tarjoamme työmme aina kiinteään hintaan ja myymme asiakkaillemme heidän tarvitsemiaan tuloksia - emme "
       "työtunteja."},
      // The rates are filled into the pricing basis.
      {"fi", "pricing_basis",
       "Laskennallisena hinnoittelun lähtökohtana käytämme 950 € keskipäivähintaa ja 120 € tuntihintaa."},
      {"en", "pricing_basis",
       "As the basis for the pricing calculation, we use an average day rate of 950 € and an hourly rate of 120 €."},
      {"sv", "pricing_basis",
       "Som utgangspunkt for prissattningen anvander vi ett genomsnittligt dagspris pa 950 € och ett timpris pa "
       "120 €."},
      // Unknown codes mean Finnish.
      {"xx", "cover_main_title", "Tarjous"},
      {"", "commitment", "Sitoudumme kaikkiin tarjouspyynnön ehtoihin."},
  };
  for (const auto& c : cases) {
    // Here at() throws for a missing key, while the accessor on the next line returns an empty
    // string, so this lookup is the one that tells a lost key from an empty text.
    EXPECT_EQ(localized_fixed_texts(c.language).at(c.key), c.text) << c.language << " " << c.key;
    EXPECT_EQ(localized_fixed_text(c.language, c.key), c.text) << c.language << " " << c.key;
  }
  // A missing key is not an error for the accessor; callers get empty text and have to cope with
  // that.
  EXPECT_EQ(localized_fixed_text("en", "no_such_key"), "");
  EXPECT_EQ(localized_fixed_text("en", "work_package_labels"), "");  // a list, not a text
}

TEST(LocalizedFixedTexts, RecordHasEveryKeyInOrder) {
  // The list is not alphabetical: cover_recipient comes before cover_date. The record must
  // therefore keep insertion order, and a JSON type that sorts its keys would fail here.
  const std::vector<std::string> keys = {
      "cover_main_title", "cover_recipient", "cover_date",    "cover_valid_until",   "cover_confidential_title",
      "toc_title",        "toc_requirement", "toc_response",  "offer_intro_title",   "signoff",
      "budget_heading",   "commitment",      "gantt_phase",   "work_package_labels", "cover_confidential_body",
      "toc_intro",        "price_intro",     "pricing_basis", "section_titles"};
  for (const char* language : {"fi", "en", "sv"}) {
    const Json& record = localized_fixed_texts(language);
    // Keys are collected into a vector so that one comparison catches a missing, an extra and a
    // moved key.
    std::vector<std::string> got;
    for (const auto& item : record.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys) << language;
    // The record repeats the labels that the separate function returns. Both must change together,
    // and since a JSON array is compared element by element, their order counts too.
    EXPECT_EQ(record.at("work_package_labels"), Json(work_package_labels_for_language(language))) << language;
    // Eleven titles are the seven main sections plus 2.1 to 2.4. Their wording is checked in the
    // section title test.
    EXPECT_EQ(record.at("section_titles").size(), 11u) << language;
  }
  // The first check covers the fallback for unknown codes. The second rules out that the languages
  // are equal merely because English also fell back to Finnish.
  EXPECT_EQ(localized_fixed_texts("xx"), localized_fixed_texts("fi"));
  EXPECT_NE(localized_fixed_texts("en"), localized_fixed_texts("fi"));
}

// The section number stands both in the key and in the title, as in 2.3.methods and "2.3 Methods",
// so renumbering a section means changing the key and all three titles.
TEST(StandardSectionTitles, NumberedTitlesPerLanguage) {
  struct Case {
    std::string key, fi, en, sv;
  } cases[] = {
      {"1.summary", "1. Tarjouksen yhteenveto", "1. Executive summary", "1. Sammanfattning"},
      {"2.scope", "2. Hankinnan kohde ja tavoitteet", "2. Scope and objectives", "2. Uppdragets omfattning och mal"},
      {"2.1.context", "2.1 Tausta ja toimintaympäristö", "2.1 Background and operating environment",
       "2.1 Bakgrund och verksamhetsmiljo"},
      {"2.2.decomposition", "2.2 Palvelun jäsennys", "2.2 Service structure", "2.2 Tjanstens struktur"},
      {"2.3.methods", "2.3 Menetelmät", "2.3 Methods", "2.3 Metoder"},
      {"2.4.work_packages", "2.4 Työpakettien kokonaisuus", "2.4 Work package overview",
       "2.4 Oversikt over arbetspaket"},
      {"3.outputs", "3. Lopputulokset ja tuotokset", "3. Outputs and deliverables", "3. Resultat och leveranser"},
      {"4.schedule", "4. Aikataulu", "4. Schedule", "4. Tidsplan"},
      {"5.staff", "5. Henkilöstö ja resurssit", "5. Team and resources", "5. Team och resurser"},
      {"6.governance", "6. Ohjaus, raportointi ja laatu", "6. Governance, reporting and quality",
       "6. Styrning, rapportering och kvalitet"},
      {"7.price", "7. Hinta ja muut ehdot", "7. Price and other terms", "7. Pris och andra villkor"},
  };
  // Gathered in table order, which makes the table itself the reference for the key order checked
  // after the loop.
  std::vector<std::string> keys;
  for (const auto& c : cases) {
    keys.push_back(c.key);
    EXPECT_EQ(standard_section_title("fi", c.key), c.fi);
    EXPECT_EQ(standard_section_title("en", c.key), c.en);
    EXPECT_EQ(standard_section_title("sv", c.key), c.sv);
    // An unsupported language gets the Finnish title, although the key is known.
    EXPECT_EQ(standard_section_title("de", c.key), c.fi);
    // The nested record and the title function must agree; a title changed in one place only would
    // fail here.
    EXPECT_EQ(localized_fixed_texts("sv").at("section_titles").at(c.key), c.sv);
  }
  EXPECT_EQ(standard_section_keys(), keys);
  // The titles inside the record must come in the same order as standard_section_keys(), so that
  // walking either of them visits the sections in document order.
  std::vector<std::string> record_keys;
  for (const auto& item : localized_fixed_texts("en").at("section_titles").items()) record_keys.push_back(item.key());
  EXPECT_EQ(record_keys, keys);
  // A key outside the standard set gives an empty title instead of an exception.
  EXPECT_EQ(standard_section_title("en", "8.annexes"), "");
}

// Labels differ by language, aliases do not. Each of the three maps lists the Finnish, English and
// Swedish names of a field under one entry, so tuotos, deliverable and leverans belong together
// whichever language is asked for.
TEST(WorkPackageAliasMap, LabelsOfTheLanguageWithSharedAliases) {
  struct Case {
    std::string fi, en, sv;
    // Aliases are in lower case and give letters with diacritics in both forms, as in mal and mål.
    // The vectors are compared in order, so a new alias must go to the same position here.
    std::vector<std::string> aliases;
  } cases[] = {
      {"Tavoite", "Objective", "Mal", {"tavoite", "objective", "mal", "mål"}},
      {"Sisältö", "Content", "Innehall", {"sisalto", "sisältö", "content", "innehall", "innehåll"}},
      {"Tuotos", "Deliverable", "Leverans", {"tuotos", "deliverable", "output", "leverans"}},
      {"Aikataulu", "Schedule", "Tidsplan", {"aikataulu", "schedule", "timeline", "tidsplan"}},
      {"Resurssit",
       "Resources",
       "Resurser",
       {"resurssit", "resurssi", "resources", "resourcing", "resource", "resurser", "resurs"}},
  };
  const WorkPackageAliasMap& fi = localized_work_package_alias_map("fi");
  const WorkPackageAliasMap& en = localized_work_package_alias_map("en");
  const WorkPackageAliasMap& sv = localized_work_package_alias_map("sv");
  // ASSERT ends the test at once. With a mere EXPECT a shorter map would let the loop below read
  // past its end.
  ASSERT_EQ(fi.size(), 5u);
  ASSERT_EQ(en.size(), 5u);
  ASSERT_EQ(sv.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    // Rows and map entries are matched by index, so the order of the five fields is part of what
    // is checked.
    const auto& c = cases[i];
    EXPECT_EQ(fi[i].label, c.fi);
    EXPECT_EQ(en[i].label, c.en);
    EXPECT_EQ(sv[i].label, c.sv);
    EXPECT_EQ(fi[i].aliases, c.aliases) << c.fi;
    EXPECT_EQ(en[i].aliases, c.aliases) << c.en;
    EXPECT_EQ(sv[i].aliases, c.aliases) << c.sv;
  }
  // Index 1 is the content field; its Finnish label shows that an unknown code selects the Finnish
  // map.
  EXPECT_EQ(localized_work_package_alias_map("xx")[1].label, "Sisältö");
}

TEST(WorkPackageLabels, FreshListsAndJoinedText) {
  struct Case {
    std::string language, text;
  } cases[] = {
      {"fi", "Tavoite, Sisältö, Tuotos, Aikataulu, Resurssit"},
      {"en", "Objective, Content, Deliverable, Schedule, Resources"},
      {"sv", "Mal, Innehall, Leverans, Tidsplan, Resurser"},
      {"fr", "Tavoite, Sisältö, Tuotos, Aikataulu, Resurssit"},
  };
  // The joined form uses a comma and a space, with the labels in the same order as in the list.
  for (const auto& c : cases) EXPECT_EQ(work_package_label_text(c.language), c.text) << c.language;

  // This list belongs to the caller. Renaming its first entry and adding a sixth must leave the
  // next call with the original five labels.
  std::vector<std::string> labels = work_package_labels_for_language("en");
  labels[0] = "changed";
  labels.push_back("extra");
  EXPECT_EQ(work_package_labels_for_language("en"),
            (std::vector<std::string>{"Objective", "Content", "Deliverable", "Schedule", "Resources"}));
}

// The instruction ends with the labels of its own language, joined just as work_package_label_text
// joins them. A renamed label must therefore appear here too, or the instruction would ask for
// field names that differ from the fixed ones.
TEST(StrictLanguageInstruction, CarriesTheLabelsOfTheLanguage) {
  struct Case {
    std::string language, text;
  } cases[] = {
      {"en",
       "All headings, field labels and prose must be fully in English. Do not leave Finnish or Swedish sentences, "
       "clauses or labels in the output. For work packages use exactly these field labels: Objective, Content, "
       "Deliverable, Schedule, Resources."},
      {"sv",
       "Alla rubriker, faltetiketter och brodtext maste vara helt pa svenska. Lamna inte kvar finska eller engelska "
       "meningar, fraser eller etiketter i resultatet. For arbetspaket ska du anvanda exakt dessa faltetiketter: Mal, "
       "Innehall, Leverans, Tidsplan, Resurser."},
      {"fi",
       "Kaikkien otsikoiden, kenttälabelien ja leipätekstin tulee olla täysin suomeksi. Työpaketeissa käytä "
       "täsmälleen näitä kenttäotsikoita: Tavoite, Sisältö, Tuotos, Aikataulu, Resurssit."},
      {"de",
       "Kaikkien otsikoiden, kenttälabelien ja leipätekstin tulee olla täysin suomeksi. Työpaketeissa käytä "
       "täsmälleen näitä kenttäotsikoita: Tavoite, Sisältö, Tuotos, Aikataulu, Resurssit."},
  };
  for (const auto& c : cases) EXPECT_EQ(strict_language_instruction(c.language), c.text) << c.language;
}

TEST(FinnishMarkers, FiftyDistinctLowerCaseStems) {
  // The set drops repeats, so equal sizes mean that no marker is listed twice. The number 50
  // itself is not checked here but by the score of all markers joined, in the next test.
  std::set<std::string_view> distinct(FI_LANGUAGE_MARKERS.begin(), FI_LANGUAGE_MARKERS.end());
  EXPECT_EQ(distinct.size(), FI_LANGUAGE_MARKERS.size());
  for (std::string_view marker : FI_LANGUAGE_MARKERS) {
    // An empty string is a substring of any text, so an empty marker would count in clean English
    // as well.
    EXPECT_FALSE(marker.empty());
    // Texts are lower-cased before they are searched, so a marker with a capital letter could not
    // match.
    EXPECT_EQ(std::string(marker), to_lower(marker));
  }
}

// The score is the number of different markers found as substrings, not the number of hits:
// aikataulu written three times still gives 1. A text is searched both as written and with its
// letters made plain, so a word listed in both spellings gives 2 when written with ä or ö, and 1
// when written without.
TEST(FinnishMarkerScore, CountsEachMarkerOnceInEitherSpelling) {
  struct Case {
    std::string text;
    int score;
  } cases[] = {
      {"", 0},
      {" \n\t ", 0},
      {"sisältö", 2},  // "sisältö" and, in plain letters, "sisalto"
      {"SISÄLTÖ", 2},  // lower-cased first
      {"sisalto", 1},  // plain spelling matches only the plain marker
      {"aikataulu", 1},
      {"aikataulu aikataulu aikataulu", 1},
      {"ikäryhmä", 1},    // substring inside a word
      {"Tämän", 2},       // "tämän" and "taman"
      {"Työpaketti", 1},  // plain "tyopaketti"
      {"johtopäätökset", 2},
      {"Joulukuu 2025", 1},
      {"haastattelut\nja\u00A0kysely", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(finnish_marker_score(c.text), c.score) << c.text;

  // Joining the markers with spaces makes a text that holds each of them, so the score equals the
  // length of the list. Adding or removing a marker changes this number.
  std::string all;
  for (std::string_view marker : FI_LANGUAGE_MARKERS) (all += marker) += ' ';
  EXPECT_EQ(finnish_marker_score(all), 50);

  // The JSON overload scores the text inside a string value. Null and numbers hold no marker words
  // and give 0 without an error.
  EXPECT_EQ(finnish_marker_score(Json("Aikataulu ja resurssit")), 2);
  EXPECT_EQ(finnish_marker_score(Json(0)), 0);
  EXPECT_EQ(finnish_marker_score(Json()), 0);
}

// Shows the margin the score leaves: clean English or Swedish gives 0, while one Finnish sentence
// left in such a text gives 4, twice what the translation checks below ask for.
TEST(FinnishMarkerScore, RealisticDraftTexts) {
  struct Case {
    const char* name;
    std::string text;
    int score;
  } cases[] = {
      {"clean English",
       "The study maps the current state of liberal adult education. Data will be collected through a survey and "
       "interviews with decision makers. The final report is delivered in December 2025.",
       0},
      {"English with Finnish residue",
       "Work package 2 covers data collection. Tavoitteena on kuvata nykytila, ja aineisto kerätään kyselyllä. "
       "The results are reported in October.",
       4},  // tavoitteena, nykytila, aineisto, kysely
      {"clean Swedish",
       "Uppdraget genomfors i fyra arbetspaket. Resultaten rapporteras till bestallaren och slutrapporten levereras "
       "i december.",
       0},
      {"Swedish with Finnish residue",
       "Arbetspaket 3 omfattar analysen. Aineisto kerätään toukokuussa ja tulokset raportoidaan kesäkuussa.", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(finnish_marker_score(c.text), c.score) << c.name;
}

// A section needs translating when the target is not Finnish and its title and paragraphs together
// score at least 2. "The sisältö is set." reaches that with one word, since both spellings match,
// while "See aikataulu." stays at 1. The score is taken over the whole section, so one marker in
// the title and one in a paragraph are enough.
TEST(SectionNeedsTranslation, EnglishOrSwedishSectionsWithFinnishResidue) {
  struct Case {
    const char* name;
    // Sections can be incomplete or malformed. Missing fields count as no text, and a bare string
    // gives false even though tavoitteena and nykytila in it would score 2, because it is not a
    // record.
    Json section;
    std::string language;
    bool needs;
  } cases[] = {
      {"one word with Finnish letters scores two",
       Json{{"title", "3. Outputs"}, {"paragraphs", {"The sisältö is set."}}}, "en", true},
      {"a single plain marker is not enough", Json{{"title", "4. Schedule"}, {"paragraphs", {"See aikataulu."}}}, "en",
       false},
      {"markers split between title and paragraphs",
       Json{{"title", "Aikataulu"}, {"paragraphs", {"Work is done in spring.", "Toteutetaan keväällä."}}}, "en", true},
      {"Swedish target", Json{{"title", "2.3 Metoder"}, {"paragraphs", {"Aineisto kerätään kyselyllä."}}}, "sv", true},
      {"clean English",
       Json{{"title", "2.3 Methods"}, {"paragraphs", {"We interview decision makers and run a survey."}}}, "en", false},
      {"Finnish target never", Json{{"title", "Tavoitteena"}, {"paragraphs", {"Aineisto, kysely ja nykytila."}}}, "fi",
       false},
      {"unknown target means Finnish", Json{{"title", "Tavoitteena"}, {"paragraphs", {"Aineisto ja kysely."}}}, "de",
       false},
      {"empty title, no paragraphs", Json{{"title", ""}, {"paragraphs", Json::array()}}, "en", false},
      {"no fields", Json::object(), "en", false},
      {"not a record", Json("Tavoitteena on kuvata nykytila"), "en", false},
      {"non-text paragraphs count as their text",
       Json{{"title", nullptr}, {"paragraphs", {nullptr, 12, "nykytila ja otanta"}}}, "en", true},
  };
  for (const auto& c : cases) EXPECT_EQ(section_needs_translation(c.section, c.language), c.needs) << c.name;
}

// Follows the same threshold and language rule as sections but reads only the summary: markers in
// the title do not count, and a list gives false whatever words it holds.
TEST(SummaryNeedsTranslation, ScoresThePayloadSummary) {
  struct Case {
    const char* name;
    Json payload;
    std::string language;
    bool needs;
  } cases[] = {
      {"Finnish summary of an English draft", Json{{"summary", "Tarjouksen tavoitteena on kuvata nykytila."}}, "en",
       true},
      {"English summary", Json{{"summary", "We offer a study of the current state."}}, "en", false},
      {"single marker", Json{{"summary", "The aikataulu is tight."}}, "sv", false},
      {"Finnish draft", Json{{"summary", "Tarjouksen tavoitteena on kuvata nykytila."}}, "fi", false},
      {"no summary", Json{{"title", "Tavoitteena nykytila"}}, "en", false},
      {"null summary", Json{{"summary", nullptr}}, "en", false},
      {"not a record", Json::array({"tavoitteena nykytila"}), "en", false},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_needs_translation(c.payload, c.language), c.needs) << c.name;
}

TEST(FixedTextsData, SwedishHasNoNordicLettersAndFinnishIsPrecomposed) {
  std::vector<std::string> swedish;
  collect_strings(localized_fixed_texts("sv"), swedish);
  swedish.push_back(strict_language_instruction("sv"));
  // Only the labels are taken. The aliases include mål and innehåll and would fail the letter
  // check below.
  for (const auto& entry : localized_work_package_alias_map("sv")) swedish.push_back(entry.label);
  // Guards against loops that pass because there was nothing to check. It also shows that the
  // nested values were reached: without the 5 labels and 11 section titles inside the record, at
  // most 17 texts, the instruction and 5 alias labels would remain, which is 23.
  ASSERT_GT(swedish.size(), 30u);
  for (const auto& text : swedish) {
    for (const char* letter : {"å", "ä", "ö", "Å", "Ä", "Ö"}) {
      // A byte search is enough here, because in valid UTF-8 the bytes of one letter cannot match
      // in the middle of another character.
      EXPECT_EQ(text.find(letter), std::string::npos) << text;
    }
  }
  // The fixed texts spell ä and ö as single characters, never a letter plus a combining diaeresis.
  for (const char* language : {"fi", "en", "sv"}) {
    std::vector<std::string> texts;
    collect_strings(localized_fixed_texts(language), texts);
    texts.push_back(strict_language_instruction(language));
    // These two bytes are the combining diaeresis U+0308 in UTF-8. A letter built with it looks
    // the same on screen but is not equal, byte for byte, to the single-character form.
    for (const auto& text : texts) EXPECT_EQ(text.find("\xCC\x88"), std::string::npos) << text;
  }
  // Markers are held to the same form, since a decomposed marker would miss the ordinary spelling
  // of its word.
  for (std::string_view marker : FI_LANGUAGE_MARKERS) EXPECT_EQ(marker.find("\xCC\x88"), std::string::npos);
}

}  // namespace
}  // namespace tq
