/*
 * Checks an offer's opening pages from the smallest text rules up to whole documents. Inflected
 * client names go into the opening paragraph, requirement labels and chapter references into the
 * rows of the contents table, and the introduction joins the opening, template copy and contact
 * sentence. The document tests expect the results of these same functions in the rebuilt pages.
 * There a template is opened, stripped of sample content where it has some, rebuilt around a
 * content anchor and compared as a list of body elements. The anchor must be found before its
 * marker text is replaced, and the rebuild comes last.
 */
#include "export/front_matter.hpp"

#include "analysis/document_meta.hpp"
#include "analysis/procurement_brief.hpp"
#include "docx_fixture.hpp"
#include "export/docx_template.hpp"
#include "export/typography.hpp"
#include "planning/offer_plan.hpp"
#include "text/company.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using namespace docx_fixture;
using Strings = std::vector<std::string>;
using Rows = std::vector<OfferTocRow>;

const std::string TEMPLATE_PATH = std::string(TQ_DEFAULT_RESOURCES_DIR) + "/Tarjouspohja.docx";

// Sets a few fields only: an empty summary, and a document_meta with client and language. An empty
// client stands for an unknown one.
Json payload_in(const std::string& language, const std::string& client = "") {
  return Json{
      {"title", "Tarjous"}, {"summary", ""}, {"document_meta", {{"client_name", client}, {"language", language}}}};
}

// ------------------------------------------------------------------ genitive

TEST(InflectNameGenitive, RealClientNames) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Only the words that carry the case change: in "Kuopion kaupunki" the first word is already a
  // genitive and stays, while in "Suomen ortodoksinen kirkko" both the adjective and the noun
  // inflect. A shared stem such as "Opetus- ja" is left alone, but two full names joined by "ja"
  // both inflect. The ending follows the capitals of the name, runs of whitespace become one
  // space, and an empty name gives "asiakkaan".
  const Case cases[] = {
      // empty and names that already read as a genitive
      {"", "asiakkaan"},
      {"   ", "asiakkaan"},
      {"asiakkaan", "asiakkaan"},
      {"Client's", "Client's"},
      {"your organisation's", "your organisation's"},
      // fixed forms
      {"Opetushallitus", "Opetushallituksen"},
      {"Suomen ortodoksinen kirkko", "Suomen ortodoksisen kirkon"},
      {"Ympäristöministeriö", "Ympäristöministeriön"},
      {"Työ- ja elinkeinoministeriö", "Työ- ja elinkeinoministeriön"},
      // a shared compound stem before " ja "
      {"Sosiaali- ja terveysministeriö", "Sosiaali- ja terveysministeriön"},
      {"Opetus- ja kulttuuriministeriö", "Opetus- ja kulttuuriministeriön"},
      // consonant gradation of the head noun
      {"Kuopion kaupunki", "Kuopion kaupungin"},
      {"Helsingin kaupunki", "Helsingin kaupungin"},
      {"Verohallinto", "Verohallinnon"},
      {"Suomen Kuntaliitto", "Suomen Kuntaliiton"},
      {"Satakunta", "Satakunnan"},
      {"Kansallinen audiovisuaalinen instituutti", "Kansallisen audiovisuaalisen instituutin"},
      {"Suomen Pankki", "Suomen Pankin"},
      {"Evankelis-luterilainen kirkko", "Evankelis-luterilaisen kirkon"},
      {"Kansallisteatteri", "Kansallisteatterin"},
      // s, e and i/e stems
      {"Tilastokeskus", "Tilastokeskuksen"},
      {"Maanmittauslaitos", "Maanmittauslaitoksen"},
      {"Terveyden ja hyvinvoinnin laitos", "Terveyden ja hyvinvoinnin laitoksen"},
      {"Pirkanmaan hyvinvointialue", "Pirkanmaan hyvinvointialueen"},
      {"Helsingin seudun liikenne", "Helsingin seudun liikenteen"},
      {"Tampere", "Tampereen"},
      {"Lahti", "Lahden"},
      {"Seinäjoki", "Seinäjoen"},
      {"Rovaniemi", "Rovaniemen"},
      {"Virtanen", "Virtasen"},
      // vowel endings that simply take "n"
      {"Väylävirasto", "Väyläviraston"},
      {"Espoo", "Espoon"},
      {"Kela", "Kelan"},
      {"Oulun yliopisto", "Oulun yliopiston"},
      // names ending in a consonant
      {"Business Finland", "Business Finlandin"},
      {"Traficom", "Traficomin"},
      // company forms and abbreviations take a colon
      {"Business Tampere Oy", "Business Tampere Oy:n"},
      {"Kuopion Energia Oy", "Kuopion Energia Oy:n"},
      {"Suomen Kuntaliitto ry", "Suomen Kuntaliitto ry:n"},
      {"THL", "THL:n"},
      {"Varsinais-Suomen ELY-keskus", "Varsinais-Suomen ELY-keskuksen"},
      // "&" belongs to the name; only its last word inflects
      {"Ernst & Young Oy", "Ernst & Young Oy:n"},
      {"Ernst & Young", "Ernst & Youngin"},
      // two names of their own both inflect
      {"Tampereen kaupunki ja Pirkanmaan liitto", "Tampereen kaupungin ja Pirkanmaan liiton"},
      // letter case and whitespace
      {"KUOPION KAUPUNKI", "KUOPION KAUPUNGIN"},
      {"  Kuopion \n kaupunki ", "Kuopion kaupungin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inflect_name_genitive(c.name), c.expected);
  }
}

// ------------------------------------------------------------------ opening paragraph

TEST(OpeningParagraph, ThanksTheClientInEachLanguage) {
  struct Case {
    const char* client;
    const char* language;
    const char* fragment;
  };
  // The client name is inflected in Finnish only; English and Swedish take it as it stands. A
  // language without a text of its own, here "de", gets the Finnish one. For an empty client the
  // bracketed placeholder is used, not the "asiakkaan" that inflect_name_genitive returns for an
  // empty name.
  const Case cases[] = {
      {"Opetushallitus", "fi", "asiantuntijapalveluita Opetushallituksen kehittämisen tueksi. Toivomme"},
      {"Kuopion kaupunki", "fi", "asiantuntijapalveluita Kuopion kaupungin kehittämisen tueksi."},
      // An unknown client is a visible placeholder, never another authority's name.
      {"", "fi", "asiantuntijapalveluita [Tilaaja] kehittämisen tueksi."},
      {"", "de", "asiantuntijapalveluita [Tilaaja] kehittämisen tueksi."},
      {"City of Espoo", "en", "Kelvora Group Oy's expert services in support of City of Espoo. We hope"},
      {"", "en", "in support of [Client]. We hope"},
      {"Vasa stad", "sv", "till stod for utvecklingen av Vasa stad. Vi hoppas"},
      {"", "sv", "till stod for utvecklingen av [Beställare]. Vi hoppas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.client);
    EXPECT_TRUE(contains(tarjousksemme_opening_paragraph(c.client, c.language), c.fragment))
        << tarjousksemme_opening_paragraph(c.client, c.language);
  }
  // The full wording is pinned for one client in Finnish and one in Swedish; leaving out the
  // language gives Finnish.
  EXPECT_EQ(tarjousksemme_opening_paragraph("Kela"),
            "Kiitämme mahdollisuudesta tarjota Kelvora Group Oy:n asiantuntijapalveluita Kelan kehittämisen tueksi. "
            "Toivomme, että olemme tällä tarjouksella pystyneet osoittamaan paitsi aidon halumme päästä tekemään "
            "yhteistyötä kanssanne, niin myös osaamisemme ja kokemuksemme vastaavien vaativien hankkeiden "
            "toteuttamisesta.");
  EXPECT_EQ(tarjousksemme_opening_paragraph("Vasa stad", "sv"),
            "Vi tackar for mojligheten att erbjuda Kelvora Group Oy:s experttjanster till stod for utvecklingen av "
            "Vasa stad. Vi hoppas att vi genom detta anbud har kunnat visa bade var genuina vilja att samarbeta med "
            "er och var kompetens och erfarenhet av att genomfora liknande krävande uppdrag.");
}

// ------------------------------------------------------------------ requirement labels

TEST(RequirementLabel, CanonicalLabelsAndChapterReferences) {
  struct Case {
    const char* text;
    const char* label;
    const char* fi;
    const char* en;
    const char* sv;
  };
  // A text gets a canonical label when it contains one of the known fragments in whatever letter
  // case, so "Toteutussuunnitelman aikataulu" is filed under Toteutussuunnitelma although it names
  // the schedule too. Text without a known fragment keeps its own wording, with spaces collapsed
  // and closing full stops removed, and its reference is the general one to the main chapters.
  const Case cases[] = {
      {"", "", "Ks. tarjousdokumentin pääluvut", "See the main chapters of the offer", "Se anbudets huvudkapitel"},
      {"Alustava toteutussuunnitelma.", "Toteutussuunnitelma", "Luvut 2-2.5", "Chapters 2-2.5", "Kapitel 2-2.5"},
      {"Tavoitellut LOPPUTULOKSET", "Tavoiteltavat lopputulokset", "Luku 3", "Chapter 3", "Kapitel 3"},
      {"Aikataulu..", "Aikataulu", "Luku 4", "Chapter 4", "Kapitel 4"},
      {"Tarjoajan henkilöstö", "Henkilöstö", "Luku 5", "Chapter 5", "Kapitel 5"},
      {"Resursointi", "Henkilöstö", "Luku 5", "Chapter 5", "Kapitel 5"},
      {"Raportointi", "Raportointi, laadunvarmistus ja riskienhallinta", "Luku 6", "Chapter 6", "Kapitel 6"},
      {"Laadunvarmistus", "Raportointi, laadunvarmistus ja riskienhallinta", "Luku 6", "Chapter 6", "Kapitel 6"},
      {"Riskien hallinta", "Raportointi, laadunvarmistus ja riskienhallinta", "Luku 6", "Chapter 6", "Kapitel 6"},
      // the first fragment in table order wins
      {"Toteutussuunnitelman aikataulu", "Toteutussuunnitelma", "Luvut 2-2.5", "Chapters 2-2.5", "Kapitel 2-2.5"},
      {"Aikataulu ja henkilöt", "Aikataulu", "Luku 4", "Chapter 4", "Kapitel 4"},
      {"  Tarjouksen   voimassaolo .", "Tarjouksen voimassaolo", "Ks. tarjousdokumentin pääluvut",
       "See the main chapters of the offer", "Se anbudets huvudkapitel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_requirement_label(c.text), c.label);
    // The reference is asked for with the raw text, not with the label just checked, so it has to
    // recognise the requirement by itself.
    EXPECT_EQ(section_reference_for_requirement(c.text), c.fi);
    EXPECT_EQ(section_reference_for_requirement(c.text, "en"), c.en);
    EXPECT_EQ(section_reference_for_requirement(c.text, "sv"), c.sv);
  }
}

// ------------------------------------------------------------------ rows

Json compliance_row(const std::string& requirement, const std::string& location, const std::string& attachment = "") {
  // One row of the compliance matrix. The attachment may be empty, but a row needs both a
  // requirement and a response location to be used in the table.
  return Json{{"requirement", requirement}, {"response_location", location}, {"attachment_reference", attachment}};
}

TEST(OfferTocRows, SourcesInOrderOfPrecedence) {
  struct Case {
    const char* name;
    Json payload;
    Rows expected;
  };
  // Two more than the table holds, to show that the first six are kept in their order.
  Json eight = Json::array();
  for (int i = 1; i <= 8; ++i) eight.push_back("Vaatimus " + std::to_string(i));

  // Mandatory requirements decide the rows when there are some, and the compliance matrix then
  // only supplies answers. Without them the matrix or the scored criteria give the rows, and with
  // none of these a single row says that no requirement was stated. Most payloads are built by a
  // lambda called on the spot, so that a case can start from payload_in and add its own fields.
  const std::vector<Case> cases = {
      // The offer's own structure is never presented as the request's requirements.
      {"no requirement source: one row saying so, Finnish",
       payload_in("fi"),
       {{"Tarjouspyynnössä ei ole eritelty vaatimuksia", "Ks. tarjousdokumentin pääluvut"}}},
      {"no requirement source: one row saying so, English",
       payload_in("en"),
       {{"The request for proposal states no separate requirements", "See the main chapters of the offer"}}},
      {"no requirement source: one row saying so, Swedish",
       payload_in("sv"),
       {{"Anbudsförfrågan anger inga separata krav", "Se anbudets huvudkapitel"}}},
      {"the request's criteria when it states no requirement",
       [] {
         Json p = payload_in("fi");
         // The second criterion contains "aikataulu" and so turns into the label Aikataulu with
         // Luku 4; the price criterion matches nothing and keeps its text and the general
         // reference.
         p["procurement_brief"]["scored_criteria"] = {"Hinta 40 %", "Toteutusaikataulun realistisuus 60 %"};
         return p;
       }(),
       {{"Hinta 40 %", "Ks. tarjousdokumentin pääluvut"}, {"Aikataulu", "Luku 4"}}},
      {"references point at the chapter of this offer that answers the row",
       [] {
         Json p = payload_in("fi");
         p["procurement_brief"]["mandatory_requirements"] = {"Aikataulu", "Tarjoajan henkilöstö", "Riskienhallinta"};
         // With sections in the payload the chapter numbers come from their titles: the schedule
         // is in chapter 2 and staffing, titled "Resursointi", in chapter 3, instead of the fixed
         // 4 and 5. No title covers risk management, so that row gets the general reference and
         // not the fixed Luku 6.
         p["sections"] = Json::array({Json{{"title", "1. Johdanto"}}, Json{{"title", "2. Aikataulu ja vaiheistus"}},
                                      Json{{"title", "3. Resursointi ja roolit"}}});
         return p;
       }(),
       {{"Aikataulu", "Luku 2"},
        {"Henkilöstö", "Luku 3"},
        {"Raportointi, laadunvarmistus ja riskienhallinta", "Ks. tarjousdokumentin pääluvut"}}},
      {"mandatory requirements deduplicated ignoring case and full stops",
       [] {
         Json p = payload_in("fi");
         // The first two entries become the same label and give one row; the empty string gives
         // none.
         p["procurement_brief"] = {{"mandatory_requirements", {"Aikataulu.", "aikataulu", "Tarjoajan henkilöstö", ""}}};
         return p;
       }(),
       {{"Aikataulu", "Luku 4"}, {"Henkilöstö", "Luku 5"}}},
      {"eight mandatory requirements give six rows",
       [&] {
         Json p = payload_in("sv");
         p["procurement_brief"] = {{"mandatory_requirements", eight}};
         return p;
       }(),
       {{"Vaatimus 1", "Se anbudets huvudkapitel"},
        {"Vaatimus 2", "Se anbudets huvudkapitel"},
        {"Vaatimus 3", "Se anbudets huvudkapitel"},
        {"Vaatimus 4", "Se anbudets huvudkapitel"},
        {"Vaatimus 5", "Se anbudets huvudkapitel"},
        {"Vaatimus 6", "Se anbudets huvudkapitel"}}},
      {"compliance matrix alone: attachment appended, later duplicate updates in place, incomplete rows dropped",
       [] {
         Json p = payload_in("fi");
         // Of the six entries two rows remain. "Hinta" has no location, one entry is not an object
         // and one has no requirement, so these are dropped. The last entry repeats Aikataulu: it
         // replaces "Luku 4 / Liite 2" by "Luku 4.1", but the row keeps its first place and the
         // old attachment does not linger.
         p["compliance_matrix"] = {compliance_row("Aikataulu", "Luku 4", "Liite 2"),
                                   compliance_row("Referenssit", "Luku 5"),
                                   compliance_row("Hinta", ""),
                                   "not a record",
                                   compliance_row("", "Luku 1"),
                                   compliance_row("aikataulu.", "Luku 4.1")};
         return p;
       }(),
       {{"Aikataulu", "Luku 4.1"}, {"Referenssit", "Luku 5"}}},
      {"mandatory requirements take the matching target's response",
       [] {
         Json p = payload_in("fi");
         // "Työn aikataulu" finds its matrix row through the shared label Aikataulu and takes
         // "Luku 4 / Liite 2" from it. Staffing has no matrix row, so its fixed chapter is used,
         // and "Muu vaatimus" is not listed because it is no mandatory requirement.
         p["compliance_matrix"] = {compliance_row("Muu vaatimus", "Luku 1"),
                                   compliance_row("Aikataulu", "Luku 4", "Liite 2")};
         p["procurement_brief"] = {{"mandatory_requirements", {"Tarjoajan henkilöstö", "Työn aikataulu"}}};
         return p;
       }(),
       {{"Henkilöstö", "Luku 5"}, {"Aikataulu", "Luku 4 / Liite 2"}}},
      {"the offer structure is no requirement of the request",
       [] {
         Json p = payload_in("en");
         p["document_meta"]["offer_structure"] = {"Toteutussuunnitelma.", "", "Referenssit"};
         return p;
       }(),
       {{"The request for proposal states no separate requirements", "See the main chapters of the offer"}}},
      {"degenerate payload",
       Json("not a payload"),
       {{"Tarjouspyynnössä ei ole eritelty vaatimuksia", "Ks. tarjousdokumentin pääluvut"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_offer_toc_rows(c.payload), c.expected);
  }
}

// A path that cannot be opened gives an empty string and no error, so a wrong fixture name shows
// up as wrong rows in the test that uses it.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TQ_TEST_DATA_DIR) / "rfp" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The payload fields the front matter reads, built by the analysis and
// planning pipeline from an RFP text.
Json fixture_payload(const std::string& name, const std::string& language) {
  const std::string text = read_fixture(name);
  Json asset = {{"name", name},
                {"path", "/tmp/inputs/" + name},
                {"mime", "text/plain"},
                {"extracted_text", text},
                {"word_count", count_words(text)}};
  const Json assets = Json::array({asset});
  // The brief has to exist before the plan, which takes it as input and yields the compliance
  // matrix. The language is set on the meta after the analysis, so a test can ask for another one
  // than that of the request.
  const Json brief = extract_procurement_brief(assets);
  Json meta = build_offer_document_meta(assets);
  meta["language"] = language;
  const Json plan = build_offer_plan(brief, assets, language);
  return Json{{"title", "Tarjous"},
              {"document_meta", meta},
              {"procurement_brief", brief},
              {"compliance_matrix", plan["compliance_matrix"]}};
}

TEST(OfferTocRows, FromTheRfpFixtures) {
  const Rows kuopio = build_offer_toc_rows(fixture_payload("kuopio_esihenkilovalmennus_tarjouspyynto.txt", "fi"));
  // Five of the six requirements contain no known fragment and keep their own wording. "Luvut 1-7"
  // is no fixed chapter reference either; such answers come from the planned compliance matrix.
  const Rows kuopio_expected = {
      {"Tarjoajan tulee täyttää tilaajavastuulain (1233/2006) mukaiset velvoitteet", "Luvut 1-7"},
      {"Tarjoajalla tulee olla vastuuvakuutus, jonka vakuutusmäärä on vähintään 500 000 euroa", "Luvut 1-7"},
      // "esihenkilö" holds the staff fragment; the plan's row answers it with the CV annex
      {"Henkilöstö", "Luku 5 / Liitteet / Liite: CV"},
      {"Tarjoajan tulee nimetä valmennukseen vähintään kaksi valmentajaa", "Luvut 1-7"},
      {"Kullakin valmentajalla tulee olla soveltuva korkeakoulututkinto sekä vähintään viiden vuoden kokemus "
       "johtamisvalmennuksista",
       "Luku 5 / Liitteet / Liite: CV"},
      {"Vähintään yhdellä valmentajalla tulee olla työnohjaajan tai coachin koulutus", "Luvut 1-7"},
  };
  EXPECT_EQ(kuopio, kuopio_expected);

  for (const char* file :
       {"stm_mielenterveysstrategian_valiarviointi.txt", "ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"}) {
    SCOPED_TRACE(file);
    const Json payload = fixture_payload(file, "en");
    const Rows rows = build_offer_toc_rows(payload);
    // For these two requests only the shape is checked: a full table, labels without a closing
    // full stop, and an answer in every row.
    ASSERT_EQ(rows.size(), OFFER_TOC_MAX_ROWS);
    for (const OfferTocRow& row : rows) {
      EXPECT_FALSE(row.first.empty());
      EXPECT_FALSE(ends_with(row.first, "."));
      EXPECT_FALSE(row.second.empty());
    }
  }
}

// ------------------------------------------------------------------ ingress

TEST(SplitSectionIngress, FirstSentenceOfTheFirstParagraph) {
  struct Case {
    const char* name;
    Strings paragraphs;
    std::string ingress;
    Strings rest;
  };
  // The ingress is the first sentence of the first paragraph that is not blank. What is left of
  // that paragraph stays one paragraph at the head of the rest, so after "Ensimmäinen virke." the
  // text "Toinen virke! Kolmas?" is not split again. A dot inside a word, as in "2.3", does not
  // end a sentence.
  const std::vector<Case> cases = {
      {"nothing", {}, "", {}},
      {"only blank paragraphs", {"", "  \n "}, "", {}},
      {"one sentence only", {"Työ alkaa syyskuussa."}, "Työ alkaa syyskuussa.", {}},
      {"rest of the first paragraph stays together",
       {"Ensimmäinen virke. Toinen virke!  Kolmas?", "Toinen kappale."},
       "Ensimmäinen virke.",
       {"Toinen virke! Kolmas?", "Toinen kappale."}},
      {"a line break inside a paragraph is whitespace", {"Alku\njatkuu. Loppu."}, "Alku jatkuu.", {"Loppu."}},
      {"blank first paragraphs are dropped before splitting",
       {" ", "  Alku  tässä. Loppu. ", "", "Viimeinen."},
       "Alku tässä.",
       {"Loppu.", "Viimeinen."}},
      {"abbreviation-like dots inside words do not split",
       {"Luku 2.3 kuvaa menetelmät. Sitten muut."},
       "Luku 2.3 kuvaa menetelmät.",
       {"Sitten muut."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SectionIngress split = split_section_ingress(c.paragraphs);
    EXPECT_EQ(split.ingress, c.ingress);
    EXPECT_EQ(split.paragraphs, c.rest);
  }
  // A JSON list is read item by item: null is skipped and the number 7 becomes the text "7". A
  // JSON string is no list and is treated as one paragraph, so here all of it turns into the
  // ingress.
  const SectionIngress from_json = split_section_ingress(Json{"A. B.", 7, nullptr, "C"});
  EXPECT_EQ(from_json.ingress, "A.");
  EXPECT_EQ(from_json.paragraphs, (Strings{"B.", "7", "C"}));
  EXPECT_TRUE(split_section_ingress(Json("no list")).ingress == "no list");
}

// ------------------------------------------------------------------ introduction paragraphs

TEST(IntroPageParagraphs, OpeningTemplateCopySummaryAndContact) {
  const std::string email = company_profile().email;
  const std::string fi_contact =
      "Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, " + email + ".";
  struct Case {
    const char* name;
    Json payload;
    Strings existing;
    Strings expected;
  };
  Json with_summary = payload_in("fi", "Kela");
  with_summary["summary"] = "  Tarjoamme  selvityksen. ";
  const std::string kela_opening = tarjousksemme_opening_paragraph("Kela", "fi");
  const std::string en_opening = tarjousksemme_opening_paragraph("", "en");

  // The built opening comes first and takes the place of a template opening, also of one worded
  // for another client. The summary is used only where no template copy is left after that, as in
  // the third case, where one paragraph equals the opening and the other is blank. A contact
  // sentence is appended unless the copy has one already; it is recognised in other letter case,
  // and in Finnish within an English offer.
  const std::vector<Case> cases = {
      {"nothing from the template: opening, summary and contact",
       with_summary,
       {},
       {kela_opening, "Tarjoamme selvityksen.", fi_contact}},
      {"template copy kept, its own opening dropped, contact present",
       with_summary,
       {"Kiitämme mahdollisuudesta tarjota Kelvora Group Oy:n asiantuntijapalveluita asiakkaan kehittämisen tueksi.",
        "Kelvora Group Oy on riippumaton asiantuntijayritys.",
        "Annamme MIELELLÄMME lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, x@y."},
       {kela_opening, "Kelvora Group Oy on riippumaton asiantuntijayritys.",
        "Annamme MIELELLÄMME lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, x@y."}},
      {"a copy equal to the opening is not repeated; the summary fills in",
       with_summary,
       {kela_opening, "  "},
       {kela_opening, "Tarjoamme selvityksen.", fi_contact}},
      {"English contact sentence",
       payload_in("en"),
       {},
       {en_opening,
        "We are happy to provide further information on our offer. Contact: Kelvora Group, " + email + "."}},
      {"Swedish contact sentence",
       payload_in("sv"),
       {"Om oss."},
       {tarjousksemme_opening_paragraph("", "sv"), "Om oss.",
        "Vi ger garna ytterligare information om vart anbud. Kontaktperson: Kelvora Group, " + email + "."}},
      {"English offer with the Finnish contact in the template gets no English one",
       payload_in("en"),
       {"Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, x@y."},
       {en_opening, "Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, x@y."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_intro_page_paragraphs(c.existing, c.payload), c.expected);
  }
}

// ------------------------------------------------------------------ document

// One line per body element: "P text", "P[page]", "P[sect]" (blank paragraphs
// with a break), "P[pic]", "T rows" for tables.
Strings body_outline(DocxDocument& doc) {
  // The order of the tests below decides the label: text wins over everything, then a picture, a
  // section break and a page break. A paragraph with both a section break and another break is
  // therefore listed as P[sect]. For a table only the number of rows is given, its heading row
  // included.
  Strings out;
  for (const DocxElement& element : doc.body_elements()) {
    const std::string name = element.node().name();
    if (name == "w:tbl") {
      out.push_back("T " + std::to_string(Table(element.document(), element.node()).rows().size()));
      continue;
    }
    Paragraph para(element.document(), element.node());
    const std::string text = normalize_whitespace(para.text());
    if (!text.empty()) {
      out.push_back("P " + text);
    } else if (element.node().find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "w:drawing"; })) {
      out.push_back("P[pic]");
    } else if (para.properties(false).child("w:sectPr")) {
      out.push_back("P[sect]");
    } else if (paragraph_has_special_break(para)) {
      out.push_back("P[page]");
    } else {
      out.push_back("P");
    }
  }
  return out;
}

// The data contains zero bytes, so its length must come from sizeof, less one for the terminator,
// and not from strlen.
const char ONE_PIXEL_PNG[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\x9f\x66\x04\x00\x03\xff\x01\x98\x62"
    "\xbc\x80\xc7\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// What the export does to the template before the front matter: sample
// content removed, fixed texts replaced; with `picture` the cover table is
// replaced by a picture paragraph as the cover does. Returns (anchor, cover).
std::pair<Paragraph, Paragraph> prepare_template(DocxDocument& doc, bool picture) {
  // Both paragraphs are looked up before the replacement below, which removes the marker text the
  // anchor is recognised by. The anchor itself stays in the document as an empty paragraph.
  Paragraph anchor = find_body_paragraph(doc, [](const std::string& t) { return contains(t, "[[HINTA_YHTEENSA]]"); });
  Paragraph sample =
      find_body_paragraph(doc, [](const std::string& t) { return starts_with(to_lower(t), "1 otsikko"); });
  EXPECT_TRUE(anchor);
  EXPECT_TRUE(sample);
  // Removes paragraphs from the first sample heading up to, but not including, the anchor; other
  // elements between them stay. The next sibling is fetched first because a removed node can no
  // longer lead to it. If the sample heading was not found, the loop does not run.
  for (pugi::xml_node node = sample.node(); node && node != anchor.node();) {
    pugi::xml_node next = node.next_sibling();
    if (std::string_view(node.name()) == "w:p") doc.remove_node(node);
    node = next;
  }
  replace_text_everywhere(doc, {{"[[HINTA_YHTEENSA]]", ""},
                                {"[[HINNOITTELURAKENNE]]", ""},
                                {"[[KAUPALLISET_EHDOT]]", ""},
                                {"nimi, puhelin email", "Kelvora Group, " + company_profile().email}});
  Paragraph cover;
  if (picture) {
    // The picture paragraph takes the place of the cover table at the top of the body. Without a
    // picture, cover stays an empty Paragraph and the template's table remains.
    Paragraph first = doc.paragraphs().front();
    doc.remove(doc.tables().front());
    cover = doc.insert_paragraph_before(first, "", "Normal");
    const std::string error =
        cover.add_run().add_picture_data(std::string(ONE_PIXEL_PNG, sizeof(ONE_PIXEL_PNG) - 1), 7560310, 10692130);
    EXPECT_EQ(error, "");
  }
  return {anchor, cover};
}

std::unique_ptr<DocxDocument> save_and_reopen(DocxDocument& doc, const TempDir& dir) {
  const std::string path = dir.file("front_matter.docx");
  auto [saved, error] = doc.save(path);
  EXPECT_TRUE(saved) << error;
  auto [reopened, open_error] = DocxDocument::open(path);
  EXPECT_TRUE(reopened) << open_error;
  // Reopening checks what was written to the file and not just the tree in memory. std::move is
  // needed because a structured binding is not moved from automatically on return, and a
  // unique_ptr cannot be copied.
  return std::move(reopened);
}

// prepare_template puts the same name and address into the template's own contact line, so that
// line and a newly built sentence read alike and either can satisfy the expected outline.
std::string fi_contact_sentence() {
  return "Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, " +
         company_profile().email + ".";
}

const char* const TEMPLATE_COMPANY_COPY =
    "Kelvora Group Oy on riippumaton asiantuntijayritys, joka tukee julkisen sektorin organisaatioita selvitys-, "
    "arviointi- ja kehittämistyössä. Työskentelemme tiiviissä yhteistyössä tilaajan kanssa, jotta työn tulokset "
    "ovat perusteltuja ja heti käyttökelpoisia.";

TEST(RebuildOfferFrontMatter, RealTemplateWithCoverPicture) {
  TempDir dir;
  auto [opened, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(opened) << error;
  auto [anchor, cover] = prepare_template(*opened, true);
  Json payload = payload_in("fi", "Kuopion kaupunki");
  // Two requirements give a table of three rows with the heading row. The first, written with a
  // full stop, still meets the matrix row Aikataulu and takes "Luku 4 / Liite 2"; staffing has no
  // matrix row and gets Luku 5.
  payload["procurement_brief"] = {{"mandatory_requirements", {"Aikataulu.", "Tarjoajan henkilöstö"}}};
  payload["compliance_matrix"] = {compliance_row("Aikataulu", "Luku 4", "Liite 2")};

  rebuild_offer_front_matter(*opened, payload, anchor, "Normal", cover);
  auto doc = save_and_reopen(*opened, dir);
  ASSERT_TRUE(doc);

  const Strings expected = {
      "P[pic]",
      "P[sect]",
      "P Tarjouksen sisältö",
      "P " + localized_fixed_text("fi", "toc_intro"),
      "T 3",
      "P[page]",
      "P Tarjouksemme",
      "P " + tarjousksemme_opening_paragraph("Kuopion kaupunki"),
      std::string("P ") + TEMPLATE_COMPANY_COPY,
      "P " + fi_contact_sentence(),
      "P Yhteistyöterveisin,",
      "P[page]",
      "P",  // the emptied content anchor
      "P",
      "P",
  };
  EXPECT_EQ(body_outline(*doc), expected);
  EXPECT_TRUE(contains(tarjousksemme_opening_paragraph("Kuopion kaupunki"), "Kuopion kaupungin kehittämisen"));

  // The cover page is a section of its own without margins, header or footer;
  // the template's own cover section break is gone.
  const std::vector<DocxElement> elements = doc->body_elements();
  // Element 0 is the picture and element 1 the paragraph whose properties hold the section. Zero
  // margins leave the whole page to the picture. As the first section it has no earlier one to
  // inherit a header or footer from, so leaving out the references leaves the page without them.
  pugi::xml_node sect = elements[1].node().child("w:pPr").child("w:sectPr");
  ASSERT_TRUE(sect);
  EXPECT_STREQ(sect.child("w:type").attribute("w:val").value(), "nextPage");
  for (const char* margin : {"w:top", "w:right", "w:bottom", "w:left", "w:header", "w:footer", "w:gutter"}) {
    EXPECT_STREQ(sect.child("w:pgMar").attribute(margin).value(), "0") << margin;
  }
  EXPECT_FALSE(sect.child("w:headerReference"));
  EXPECT_FALSE(sect.child("w:footerReference"));
  // One section for the cover and one for the rest; a third would mean that the template's own
  // cover break was still there.
  EXPECT_EQ(doc->sections().size(), 2u);

  // Table: header row on the accent colour, widths 2.8 and 3.8 inches.
  Table table = doc->tables().front();
  const std::vector<Row> rows = table.rows();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<Cell> header = rows[0].cells();
  EXPECT_EQ(header[0].text(), "Tarjouspyynnön vaatimus");
  EXPECT_EQ(header[1].text(), "Tarjouksen vastaus");
  EXPECT_STREQ(header[0].properties(false).child("w:shd").attribute("w:fill").value(), "FF6632");
  tq::Run header_run = header[0].paragraphs().front().runs().front();
  EXPECT_EQ(header_run.font_name(), "Mark Offc Pro Medium");
  EXPECT_EQ(header_run.bold(), true);
  EXPECT_EQ(header_run.color(), "FFFFFF");
  EXPECT_EQ(rows[1].cells()[0].text(), "Aikataulu");
  EXPECT_EQ(rows[1].cells()[1].text(), "Luku 4 / Liite 2");
  EXPECT_EQ(rows[2].cells()[0].text(), "Henkilöstö");
  EXPECT_EQ(rows[2].cells()[1].text(), "Luku 5");
  tq::Run data_run = rows[2].cells()[1].paragraphs().front().runs().front();
  EXPECT_EQ(data_run.font_name(), "Mark Offc Pro");
  EXPECT_EQ(data_run.size_pt(), 10);
  // Widths are stored in twips, 1440 to the inch: 2.8 × 1440 = 4032 and 3.8 × 1440 = 5472. The
  // heading row and the data rows must agree.
  for (const Row& row : rows) {
    EXPECT_EQ(row.cells()[0].width_twips(), 4032);
    EXPECT_EQ(row.cells()[1].width_twips(), 5472);
  }
  pugi::xml_node borders = table.properties(false).child("w:tblBorders");
  EXPECT_STREQ(borders.child("w:insideH").attribute("w:color").value(), "B7B7B7");
  // w:sz counts eighths of a point, so 8 is a line of 1 pt.
  EXPECT_STREQ(borders.child("w:top").attribute("w:sz").value(), "8");

  // Typography: display headings, the first introduction paragraph as an ingress, the sign-off as body.
  const std::vector<Paragraph> paragraphs = doc->paragraphs();
  // Returns the first paragraph with exactly this text. The default Paragraph returned otherwise
  // tests false, so each result is asserted before its runs are read.
  auto paragraph_with = [&](const std::string& text) {
    for (const Paragraph& para : paragraphs) {
      if (para.text() == text) return para;
    }
    return Paragraph();
  };
  const Paragraph toc_title = paragraph_with("Tarjouksen sisältö");
  ASSERT_TRUE(toc_title);
  EXPECT_EQ(toc_title.space_before(), 18);
  EXPECT_EQ(toc_title.space_after(), std::nullopt);
  EXPECT_EQ(toc_title.runs().front().font_name(), "Mark Offc Extra Light");
  const Paragraph intro_title = paragraph_with("Tarjouksemme");
  ASSERT_TRUE(intro_title);
  EXPECT_EQ(intro_title.space_after(), 8);
  const Paragraph opening = paragraph_with(tarjousksemme_opening_paragraph("Kuopion kaupunki"));
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening.runs().front().font_name(), "Mark Offc Pro Light");
  EXPECT_EQ(opening.runs().front().size_pt(), 13);
  const Paragraph sign_off = paragraph_with("Yhteistyöterveisin,");
  ASSERT_TRUE(sign_off);
  ASSERT_EQ(sign_off.runs().size(), 1u);
  EXPECT_EQ(sign_off.runs().front().font_name(), "Mark Offc Pro");
  EXPECT_EQ(sign_off.runs().front().size_pt(), 10);
}

TEST(RebuildOfferFrontMatter, RealTemplateWithTableCoverAndEnglishOffer) {
  TempDir dir;
  auto [opened, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(opened) << error;
  auto [anchor, cover] = prepare_template(*opened, false);
  // The empty Paragraph says that no cover picture was inserted. The payload has neither brief nor
  // matrix, so the table consists of its heading row and the one row about missing requirements,
  // hence T 2 below.
  rebuild_offer_front_matter(*opened, payload_in("en", "City of Espoo"), anchor, "Normal", Paragraph());
  auto doc = save_and_reopen(*opened, dir);
  ASSERT_TRUE(doc);

  // The template's cover section break already starts a new page, so no
  // second break (and no blank page) comes before the table page. The English
  // offer leaves out the template's Finnish copy and signs off in English.
  const Strings expected = {
      "T 1",
      "P[sect]",
      "P Offer contents",
      "P " + localized_fixed_text("en", "toc_intro"),
      "T 2",
      "P[page]",
      "P Our offer",
      "P " + tarjousksemme_opening_paragraph("City of Espoo", "en"),
      "P We are happy to provide further information on our offer. Contact: Kelvora Group, " + company_profile().email +
          ".",
      "P Kind regards,",
      "P[page]",
      "P",
      "P",
      "P",
  };
  EXPECT_EQ(body_outline(*doc), expected);
  // Index 0 is the cover table, which stays in this variant.
  const Table toc = doc->tables()[1];
  EXPECT_EQ(toc.rows()[0].cells()[0].text(), "Tender requirement");
  EXPECT_EQ(toc.rows()[1].cells()[0].text(), "The request for proposal states no separate requirements");
}

TEST(RebuildOfferFrontMatter, TemplateWithoutFrontMatterOrIntroCopy) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    Strings expected;
  };
  const std::string email = company_profile().email;
  const std::string opening = tarjousksemme_opening_paragraph("Opetushallitus");
  const std::string contact = fi_contact_sentence();
  const std::string toc_intro = localized_fixed_text("fi", "toc_intro");
  // The old front matter is replaced from its start heading up to the anchor. Introduction text is
  // taken over only when it stands between Tarjouksemme and a later sign-off: in the last case no
  // sign-off follows the heading, so "Teksti" is not carried over and the built opening and
  // contact are used. A sign-off before the heading stays as ordinary text, and of
  // "Yhteistyöterveisin, Tiimi" only the greeting appears in the new pages.
  const std::vector<Case> cases = {
      {"no start heading: nothing of the template is removed, a page break precedes the table",
       p("Kansi") + p("Vanha teksti") + p("") + p("Hinta") + final_sect(),
       {"P Kansi", "P Vanha teksti", "P[page]", "P Tarjouksen sisältö", "P " + toc_intro, "T 2", "P[page]",
        "P Tarjouksemme", "P " + opening, "P " + contact, "P Yhteistyöterveisin,", "P[page]", "P Hinta"}},
      {"start heading but an empty introduction: the copy is built from the opening and contact",
       p("Kansi") + p("Tarjouksen yhteenveto") + p("Tarjouksemme") + p(" ") + p("Yhteistyöterveisin, Tiimi") +
           p("Hinta") + final_sect(),
       {"P Kansi", "P[page]", "P Tarjouksen sisältö", "P " + toc_intro, "T 2", "P[page]", "P Tarjouksemme",
        "P " + opening, "P " + contact, "P Yhteistyöterveisin,", "P[page]", "P Hinta"}},
      {"sign-off before the introduction heading is not used",
       p("Yhteistyöterveisin, muu") + p("Tarjouksemme") + p("Teksti") + p("Hinta") + final_sect(),
       {"P Yhteistyöterveisin, muu", "P[page]", "P Tarjouksen sisältö", "P " + toc_intro, "T 2", "P[page]",
        "P Tarjouksemme", "P " + opening, "P " + contact, "P Yhteistyöterveisin,", "P[page]", "P Hinta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_body(dir, c.body);
    ASSERT_TRUE(doc);
    // The anchor is picked by its exact text and stays in place; the new pages go in before it, so
    // each expected outline ends in a page break and "P Hinta".
    Paragraph anchor = find_body_paragraph(*doc, [](const std::string& t) { return t == "Hinta"; });
    rebuild_offer_front_matter(*doc, payload_in("fi", "Opetushallitus"), anchor, "Normal", Paragraph());
    EXPECT_EQ(body_outline(*doc), c.expected);
  }

  // Without a content anchor nothing happens.
  auto doc = open_body(dir, p("Tarjouksen yhteenveto") + p("Teksti") + final_sect());
  ASSERT_TRUE(doc);
  // Even with a start heading in the body, an empty anchor must leave the document as it was,
  // since there is no place to insert before and no end to the part that would be removed.
  rebuild_offer_front_matter(*doc, payload_in("fi"), Paragraph(), "Normal", Paragraph());
  EXPECT_EQ(body_outline(*doc), (Strings{"P Tarjouksen yhteenveto", "P Teksti"}));
}

TEST(ExtractIntroPageCopy, TemplateCopyAndSignOff) {
  auto [doc, error] = DocxDocument::open(TEMPLATE_PATH);
  ASSERT_TRUE(doc) << error;
  // The template is read unprepared here, so its contact line still holds "nimi, puhelin email".
  // The client's opening is already put first at this stage, and no second contact sentence is
  // added after the template's.
  const IntroPageCopy copy = extract_intro_page_copy(*doc, payload_in("fi", "Ympäristöministeriö"));
  EXPECT_EQ(copy.sign_off, "Yhteistyöterveisin,");
  // The template's own opening gives way to the client's; its contact line
  // (still unreplaced here) counts as the contact sentence.
  EXPECT_EQ(copy.paragraphs,
            (Strings{tarjousksemme_opening_paragraph("Ympäristöministeriö"), TEMPLATE_COMPANY_COPY,
                     "Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: nimi, puhelin email."}));
}

}  // namespace
}  // namespace tq
