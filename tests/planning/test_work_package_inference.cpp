/*
 * Pins down how Finnish scope items and JSON work packages become the text of a plan: titles,
 * method hints, scope bullets, deliverables and full sentences. Most tests run a table of literal
 * inputs through one function and compare the whole result, so a change of one word or mark in a
 * produced text shows up here. The infer functions take plain string lists and look for cue words
 * in a fixed rule order, with a general answer or the item itself when no cue is found. The expand
 * functions take a package object and must cope with absent or wrongly typed fields. The sentence
 * and prefix helpers are tested last, on their own. No state is shared between the tests, so they
 * can run in any order.
 */
#include "planning/work_package_inference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Titles

TEST(SummarizeScopeItemForTitle, LeadInsCutsAndCapitalisation) {
  struct Case {
    const char* item;
    const char* expected;
  };
  // An item loses a leading number and a known lead-in, is cut at the first comma, semicolon or
  // colon, and is then lowered apart from its first letter, which is why "EU" becomes "Eu". The
  // "esim." row shows the length limit: six words stay and the seventh, "tekstiä", goes. A digit
  // must be followed by whitespace to count as numbering, so "3D-mallinnus" keeps its 3. When
  // nothing usable is left, as for "..." or blanks, the fixed title "Toteutuskokonaisuus" is
  // returned.
  const std::vector<Case> cases = {
      {"Selvitys koskien vapaan sivistystyön tunnettuutta eri väestöryhmissä, alueilla ja kieliryhmissä",
       "Vapaan sivistystyön tunnettuutta eri väestöryhmissä"},
      // The verb is followed by a colon, not whitespace, so only the digits go.
      {"3 Kartoittaa: oppilaitosmuotojen tunnettuus", "Kartoittaa"},
      {"EU-hankkeen arviointi", "Eu-hankkeen arviointi"},
      {"Hankinnan tavoite: selvittää palvelujen nykytila", "Palvelujen nykytila"},
      {"HANKINNAN TAVOITE palvelujen kehittäminen", "Palvelujen kehittäminen"},
      {"Tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet kuntien vertailu", "Kuntien vertailu"},
      {"Tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet: kuntien vertailu", "Toteutuskokonaisuus"},
      {"esim. kuntien välinen vertailu ja muuta pitkää tekstiä", "Kuntien välinen vertailu ja muuta pitkää"},
      {"Jne muut tehtävät", "Muut tehtävät"},
      {"Arvioidaan palvelujen vaikuttavuutta; lisäksi muuta", "Palvelujen vaikuttavuutta"},
      {"arviointi  tukimallista.", "Tukimallista"},
      {"Selvityksen laatiminen", "Selvityksen laatiminen"},  // "selvitys" needs whitespace after it
      {"Esimerkkikunnat ja niiden vertailu", "Esimerkkikunnat ja niiden vertailu"},
      {"ÄÄNESTYSAKTIIVISUUDEN ANALYYSI...", "Äänestysaktiivisuuden analyysi"},
      {"2026 käynnistyvä kysely", "Käynnistyvä kysely"},
      {"3D-mallinnus", "3d-mallinnus"},
      {"...", "Toteutuskokonaisuus"},
      {"   ", "Toteutuskokonaisuus"},
      {"", "Toteutuskokonaisuus"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed item
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(summarize_scope_item_for_title(c.item), c.expected) << c.item;
}

// Cue rules are tried in a fixed order over the whole group, ignoring case. Without a hit, the
// title is made from the first item alone, in the same way as the summary above: "Selvitys koskien
// jotain muuta asiaa, ja lisää" gives "Jotain muuta asiaa". An empty first item therefore yields
// the fixed title even though a second item has text.
TEST(OperationalWorkPackageTitle, FirstRuleWithACueDecides) {
  struct Case {
    Strings group;
    const char* expected;
  };
  // Rule order matters in the second row: "kysely ja haastattelu" alone would give the survey
  // title further down, but the cue in "KUNNISSA" belongs to an earlier rule and decides. Moving a
  // rule can change such mixed groups without touching the rows that hold a single cue.
  const std::vector<Case> cases = {
      {{"Lain toimivuus arvioidaan"}, "Lain toimivuuden ja vaikuttavuuden arviointi"},
      {{"Palvelut eri KUNNISSA", "kysely ja haastattelu"}, "Kuntien ja kohderyhmien vertailu"},
      {{"Verrokkimaista haetaan malleja"}, "Toimintamalli, pysyvät rakenteet ja verrokkimaat"},
      {{"Yritysten lukumäärä"}, "Teollisuuspuistojen rajaus ja yritysprofiili"},
      {{"Liikevaihto ja työpaikat"}, "Taloudellinen profiili ja kasvuedellytykset"},
      {{"Teollinen symbioosi"}, "Infrastruktuuri, työvoima ja yhteistyöverkostot"},
      {{"Taloushallinnon", "nykytila"}, "Nykytila- ja taloushallintoanalyysi"},
      {{"Käyttäjäkokemukset palvelukeskuksesta"}, "Palvelukeskuksen toimivuus ja seurakuntatarpeet"},
      {{"Ulkoistuksen vaihtoehdot"}, "Toimintamallien ja palvelukeskuksen arviointi"},
      // Those two titles need their own subject named, not only a word they share with any study.
      {{"Kotihoidon nykytilan arviointi", "kustannusrakenne"}, "Kotihoidon nykytilan arviointi"},
      {{"Uuden toimintamallin kuvaus"}, "Uuden toimintamallin kuvaus"},
      {{"Loppuraportti ja esitys"}, "Toimintamallivaihtoehdot, johtopäätökset ja raportointi"},
      // Rule 11 comes before rule 12.
      {{"Kysely ja haastattelu"}, "Otanta, kysely ja tiedonkeruu"},
      {{"Sidosryhmien kuuleminen"}, "Haastattelut ja syventävä analyysi"},
      {{"Erot eri ikä- ja kieliryhmissä"}, "Tunnettuuden väestö- ja alue-erot"},
      {{"Viestinnän kehittäminen", "toimenpiteet"}, "Kehittämistoimet ja kohderyhmäkohtaiset ratkaisut"},
      {{"Taloudellisia vaihtoehtoja"}, "Rakenteelliset ja taloudelliset kehittämisvaihtoehdot"},
      // Items are joined with a space, so a cue may span two items.
      {{"Lain", "toimivuus"}, "Lain toimivuuden ja vaikuttavuuden arviointi"},
      {{"Selvitys koskien jotain muuta asiaa, ja lisää", "Toinen kohta"}, "Jotain muuta asiaa"},
      {{"", "Toinen kohta"}, "Toteutuskokonaisuus"},
      {{}, "Toteutuskokonaisuus"},
  };
  for (const Case& c : cases) {
    // The last row has an empty group, and calling front() on an empty vector is undefined, hence
    // the check before the label is streamed.
    EXPECT_EQ(operational_work_package_title(c.group), c.expected) << (c.group.empty() ? "" : c.group.front());
  }
}

// ---------------------------------------------------------------------------
// Methods

TEST(InferMethodHints, RulesInOrderCappedAtFour) {
  // These five texts stand in the order of the rules, which is also the order of the output. One
  // matching rule contributes one text, however many items contain its cue.
  const std::string sampling = "Otannan ja tiedonkeruun tarkennettu suunnittelu sekä vastauskattavuuden seuranta";
  const std::string interviews = "Puolistrukturoidut haastattelut valituille sidosryhmille ja päätöksentekijöille";
  const std::string analysis = "Nykytila-analyysi ja vaihtoehtojen vaikutusten systemaattinen vertailu";
  const std::string measures = "Toimenpidesuositusten jalostaminen kohderyhmäkohtaisiksi kehittämistoimiksi";
  const std::string reporting = "Tulosten jäsentäminen raportiksi, johtopäätöksiksi ja esitysmateriaaliksi";
  // Returned as a set of three only when no rule matches. A single hit, such as "Julkaisu
  // verkossa", gives its own text and none of these.
  const Strings defaults = {"Yhteinen käynnistys ja työn rajauksen tarkentaminen",
                            "Aineistojen ja havaintojen systemaattinen analyysi",
                            "Tulosten kokoaminen johtopäätöksiksi ja päätösehdotuksiksi"};
  struct Case {
    Strings texts;
    Strings expected;
  };
  // The first row lists its cues in nearly the reverse of the rule order to prove that the input
  // order does not count. All five rules match there, and the cap of four removes the last one,
  // reporting, although "Raportti" is the first item.
  const std::vector<Case> cases = {
      {{"Raportti", "VIESTINTÄ", "haastattelu", "nykytila", "kysely"}, {sampling, interviews, analysis, measures}},
      {{"Julkaisu verkossa"}, {reporting}},
      {{"Väestön rakenne", "vaikutusten arvio"}, {sampling, analysis}},
      {{"Muu tehtävä"}, defaults},
      {{}, defaults},
  };
  for (const Case& c : cases) EXPECT_EQ(infer_method_hints(c.texts), c.expected);
}

// Each matching rule adds a pair of sentences, and the cap counts sentences, not rules. A pair can
// thus be cut in half: three rules in the first row make six sentences, and only the first
// interview sentence fits as the fifth.
TEST(InferOperationalMethodDetails, TwoSentencesPerRuleCappedAtFive) {
  const std::string kickoff_a = "Aloituspalaverissa vahvistetaan tavoitteet, rajaus, päätöspisteet ja yhteyshenkilöt.";
  const std::string kickoff_b =
      "Työpakettikohtainen toteutussuunnitelma, aikataulu ja raportointirytmi hyväksytetään tilaajalla.";
  const std::string survey_a =
      "Otanta suunnitellaan kohderyhmittäin ja kieliversioittain niin, että tuloksista voidaan tehdä vertailuja eri "
      "väestöryhmien välillä.";
  const std::string survey_b =
      "Kyselyrunko, tiedonkeruukanavat ja vastausaktiivisuuden seuranta määritellään ennen kenttätyötä, ja aineistoa "
      "täydennetään tarvittaessa vastauskadon minimoimiseksi.";
  // Only the first sentence of the interview pair is needed, because the cap removes the second in
  // the one row that uses this rule.
  const std::string interview_a =
      "Haastatteluille määritellään tavoitemäärät, kohderyhmät ja haastattelurungot ennen tiedonkeruun "
      "käynnistämistä.";
  const std::string report_a =
      "Tulokset jäsennetään raporttiin niin, että nykytila, vaihtoehdot, vaikutukset ja suositukset erottuvat "
      "selkeästi päätöksenteon tueksi.";
  const std::string report_b = "Välitulokset käsitellään tilaajan kanssa ennen lopullisen raportin viimeistelyä.";
  const std::string handover_b =
      "Luovutusvaiheessa varmistetaan, että tilaaja saa aineiston käyttökelpoisessa muodossa sekä selkeän "
      "käyttöönottologiiikan.";
  struct Case {
    Strings texts;
    Strings expected;
  };
  // In the third row the handover pair comes before the report pair, and both fit since four
  // sentences are below the cap. The last row has no cue and gets the general pair about working
  // in phases.
  const std::vector<Case> cases = {
      {{"Käynnistys ja kysely", "haastattelu"}, {kickoff_a, kickoff_b, survey_a, survey_b, interview_a}},
      {{"Johtopäätökset"}, {report_a, report_b}},
      {{"Aineiston luovutus", "raportti"},
       {"Koulutuspäivän sisältö suunnitellaan niin, että materiaalien käyttötapa, soveltaminen ja "
        "jatkohyödyntäminen käydään läpi käytännön esimerkkien avulla.",
        handover_b, report_a, report_b}},
      {{"Muu tehtävä"},
       {"Työ etenee vaiheittain: rajaus, aineiston keruu, analyysi, johtopäätökset ja raportointi.",
        "Jokaisessa vaiheessa tuotokset tarkistetaan tilaajan kanssa ennen seuraavaan vaiheeseen siirtymistä."}},
  };
  // The label reads front(), so every row in this table must hold at least one text. That is why
  // the empty list is checked separately below.
  for (const Case& c : cases) EXPECT_EQ(infer_operational_method_details(c.texts), c.expected) << c.texts.front();
  // An empty list is treated like a list without cues, which gives the general pair. Only the
  // number of sentences is checked here, as the wording is covered by the last row of the table.
  EXPECT_EQ(infer_operational_method_details({}).size(), 2u);
}

// ---------------------------------------------------------------------------
// Scope bullets

TEST(InferOperationalScopeBullets, OneBulletPerItem) {
  struct Case {
    const char* item;
    const char* expected;
  };
  // A cue rule replaces the whole item with a fixed sentence. Failing that, a known verb at the
  // start is put in the passive, but only when it is written with one capital and followed by
  // whitespace: "Tunnistaa esteet" becomes "Tunnistetaan esteet", while "TUNNISTAA esteet" stays
  // as it is. The lower-case "tuottaa" row also comes back unchanged, whereas "ärsykkeiden" gets a
  // capital. Runs of spaces shrink to one in both kinds of result.
  const std::vector<Case> cases = {
      {"Tuottaa toimenpide-ehdotukset", "Tuotetaan toimenpide-ehdotukset"},
      {"tuottaa toimenpide-ehdotukset", "tuottaa toimenpide-ehdotukset"},
      {"Kartoittaa  nykyiset palvelut", "Kartoitetaan nykyiset palvelut"},
      {"TUNNISTAA esteet", "TUNNISTAA esteet"},
      {"Tunnistaa esteet", "Tunnistetaan esteet"},
      {"Esittää suositukset", "Esitetään suositukset"},
      {"Kartoittaa:", "Kartoittaa:"},  // no whitespace after the verb
      {"eri ikä- ja kieliryhmien tunnettuus",
       "Analysoidaan tunnettuutta eri ikä-, koulutus- ja kieliryhmissä sekä muissa erityisryhmissä."},
      {"Lain toimivuus ja tavoitteet",
       "Arvioidaan lain toimivuutta, vaikuttavuutta sekä valtionavustusten ja Varken tuen merkitystä tavoitteiden "
       "saavuttamisessa."},
      {"vuokra-asujat ja omistusasujat",
       "Vertaillaan kuntia, väestöryhmiä ja asumismuotoja sen mukaan, miten tavoitteet ovat toteutuneet eri "
       "olosuhteissa."},
      {"Pysyviä rakenteita tarvitaan",
       "Arvioidaan toimintamallin vaikuttavuutta, pysyvien rakenteiden tarvetta sekä verrokkimaiden ratkaisuja "
       "jatkomallin tueksi."},
      {"Kielikohtaisia eroja on",
       "Tarkastellaan alueellisia ja kielikohtaisia eroja sekä tunnistetaan niiden taustatekijöitä."},
      {"hakeutumista estävät tekijät",
       "Tunnistetaan koulutukseen hakeutumisen esteet ja jäsennetään ne keskeisiksi kehittämiskohteiksi."},
      {"Tunnettuus päätöksentekijöiden keskuudessa",
       "Toteutetaan kohdennetut haastattelut poliittisille päätöksentekijöille ja keskeisille sidosryhmille."},
      {"Viestintä- ja saavutettavuustoimia",
       "Muotoillaan kohderyhmäkohtaiset viestintä- ja saavutettavuustoimet havaintojen perusteella."},
      {"Saavutettavuus ja viestintä",
       "Muotoillaan kohderyhmäkohtaiset viestintä- ja saavutettavuustoimet havaintojen perusteella."},
      {"Lainsäädännöllisiä muutoksia",
       "Arvioidaan lainsäädännölliset, rakenteelliset ja taloudelliset toimenpidevaihtoehdot kustannustehokkaasti."},
      {"Väestörakennetta simuloivalla otantamenetelmällä",
       "Suunnitellaan väestörakennetta simuloiva otanta ja toteutetaan siihen perustuva kyselytutkimus."},
      {"Oppilaitosmuotojen tunnettuus",
       "Kartoitetaan oppilaitosmuotojen tunnettuus ja vertaillaan havaintoja eri kohderyhmien välillä."},
      // A cue rule wins over a verb rewrite.
      {"Kartoittaa oppilaitosmuodot",
       "Kartoitetaan oppilaitosmuotojen tunnettuus ja vertaillaan havaintoja eri kohderyhmien välillä."},
      {"ärsykkeiden   testaus", "Ärsykkeiden testaus"},
  };
  for (const Case& c : cases) {
    // Comparing with a list of one also proves that a single item never gives extra bullets in
    // these rows.
    EXPECT_EQ(infer_operational_scope_bullets({c.item}), Strings{c.expected}) << c.item;
  }
}

TEST(InferOperationalScopeBullets, DedupedSkipsBlanksAndCapsAtFive) {
  // Duplicates are judged on the finished bullets, not on the items. "ikä-ryhmät" and "kieliryhmät
  // ja muut" differ, yet both lead to the same fixed sentence, so it appears once. The two blank
  // items leave no empty bullet behind.
  EXPECT_EQ(infer_operational_scope_bullets({"", "  ", "ikä-ryhmät", "kieliryhmät ja muut", "muu asia"}),
            (Strings{"Analysoidaan tunnettuutta eri ikä-, koulutus- ja kieliryhmissä sekä muissa erityisryhmissä.",
                     "Muu asia"}));
  // Seven different items with no cue: the first five stay in their order and the rest are
  // dropped.
  EXPECT_EQ(infer_operational_scope_bullets({"a1", "a2", "a3", "a4", "a5", "a6", "a7"}),
            (Strings{"A1", "A2", "A3", "A4", "A5"}));
  EXPECT_TRUE(infer_operational_scope_bullets({}).empty());
}

// ---------------------------------------------------------------------------
// Deliverables

TEST(InferPackageDeliverable, CueRulesThenBriefDeliverablesThenFixed) {
  struct Case {
    // Serves only as the label of a failing row, since the group itself may be empty.
    const char* name;
    Strings group;
    Strings deliverables;
    // Shows up only in the fixed fallback text, where 3 gives "Työpaketin 3 välitulokset". The
    // rows decided by a cue pass 2 and their result does not contain it.
    long long index;
    std::string expected;
  };
  // Sources are tried from the most specific to the most general. The "survey" row offers a
  // fitting brief deliverable, but the cue rule comes first. Without a cue, a brief deliverable is
  // taken if it shares a long enough word with the group: "palvelujen" counts, "Työ" does not.
  // Next, a group about comparison accepts a report, so "Loppuraportti" is chosen over the earlier
  // "Tiivis muistio". The numbered text comes last.
  const std::vector<Case> cases = {
      {"law rule before interview rule",
       {"Lain toimivuus", "haastattelu"},
       {},
       2,
       "Arvio lain toimivuudesta, vaikuttavuudesta sekä valtionavustusten ja Varken tuen merkityksestä."},
      {"groups",
       {"Vähemmistöt"},
       {},
       2,
       "Vertailuanalyysi kuntien, kohderyhmien ja asumismuotojen eroista sekä niiden vaikutuksesta tavoitteiden "
       "saavuttamiseen."},
      {"structures",
       {"palveluverkossa"},
       {},
       2,
       "Arvio toimintamallin jatkovaihtoehdoista, pysyvistä rakenteista ja verrokkimaiden ratkaisuista lain "
       "jatkovalmistelun tueksi."},
      {"languages",
       {"Kielikohtaisia"},
       {},
       2,
       "Kirjallinen analyysi tunnettuuden väestö-, alue- ja kieliryhmäkohtaisista eroista sekä hakeutumisen "
       "esteistä."},
      {"interviews",
       {"Sidosryhmät"},
       {},
       2,
       "Haastatteluanalyysi päätöksentekijöiden näkemyksistä sekä kohderyhmäkohtaiset kehittämisehdotukset."},
      {"survey",
       {"Kysely"},
       {"Kyselyn tulokset"},
       2,
       "Otantatutkimuksen tulokset ja analyysi oppilaitosmuotojen tunnettuudesta sekä hakeutumisen esteistä."},
      {"shared word",
       {"Digitaalisten palvelujen kehittäminen"},
       {"Loppuraportti", "  Palvelujen   kehityssuunnitelma "},
       2,
       "Palvelujen kehityssuunnitelma"},
      {"shared token inside a word", {"kuntakohtainen selvitys"}, {"Kunta-analyysi"}, 2, "Kunta-analyysi"},
      {"report for an analytic group",
       {"Vaihtoehtojen vertailu"},
       {"Tiivis muistio", "Loppuraportti"},
       3,
       "Loppuraportti"},
      {"report without an analytic group",
       {"Digitaalinen palvelu"},
       {"Loppuraportti"},
       3,
       "Työpaketin 3 välitulokset, analyysi ja tilaajalle esitettävä kooste seuraavista päätöspisteistä."},
      {"short words only",
       {"Työ ja muu"},
       {"Työ", ""},
       4,
       "Työpaketin 4 välitulokset, analyysi ja tilaajalle esitettävä kooste seuraavista päätöspisteistä."},
      {"empty group",
       {},
       {},
       1,
       "Työpaketin 1 välitulokset, analyysi ja tilaajalle esitettävä kooste seuraavista päätöspisteistä."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_package_deliverable(c.group, c.deliverables, c.index), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Sentence helpers

TEST(SentenceFromFragment, TrailingMarksPrefixAndFinalPoint) {
  struct Case {
    const char* text;
    // Joined directly in front of the text, so it must bring its own trailing space. A non-empty
    // prefix also makes the text continue a sentence, and its first letter is lowered: "Hyvä!"
    // after "Tulos: " becomes "hyvä!".
    const char* prefix;
    const char* expected;
  };
  // Weak trailing marks are removed before one point is added, so "tulos ;: . " ends as "tulos.",
  // while a final "?" or "!" is kept and gets no point. Blank text returns nothing, even with a
  // prefix. Text made only of points is not blank in this sense: with the prefix "Alku " it gives
  // "Alku .".
  const std::vector<Case> cases = {
      {"Varmistaa yhteinen käsitys.", "Työpaketin tavoitteena on ",
       "Työpaketin tavoitteena on varmistaa yhteinen käsitys."},
      {"  Onko   valmis? ", "", "Onko valmis?"},
      {"Hyvä!", "Tulos: ", "Tulos: hyvä!"},
      {"tulos ;: . ", "", "tulos."},
      {"Äänestys", "Tavoite: ", "Tavoite: äänestys."},
      {"...", "", ""},
      {"...", "Alku ", "Alku ."},
      {"", "Alku ", ""},
      {"   ", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sentence_from_fragment(c.text, c.prefix), c.expected) << c.text;
}

TEST(ExpandWorkPackagePurpose, PurposeThenMethodDetailThenDash) {
  struct Case {
    Json package;
    const char* expected;
  };
  // The purpose is used if it has text, then the first non-blank method detail, then a dash. A
  // number such as 0 counts as no purpose. The last rows pass an empty object, null and an array,
  // and expect the dash instead of an exception. In nlohmann's brace syntax a list of pairs that
  // start with a string becomes an object, so the array row has to name Json::array.
  const std::vector<Case> cases = {
      {{{"purpose", "Varmistaa yhteinen käsitys."}}, "Työpaketin tavoitteena on varmistaa yhteinen käsitys."},
      {{{"purpose", "  "}, {"method_details", {"", "Kysely toteutetaan."}}},
       "Työpaketin tavoitteena on kysely toteutetaan."},
      {{{"purpose", 0}, {"method_details", Json::array()}}, "-"},
      {Json::object(), "-"},
      {Json(), "-"},
      {Json::array({"x"}), "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_work_package_purpose(c.package), c.expected) << c.package.dump();
}

TEST(ExpandWorkPackageScopeBullets, DropsNearDuplicatesAndCapsAtSix) {
  // Scope bullets are read before method details, and the purpose takes part in the comparison
  // without being output. "a." equals "A" once case and the point are ignored. The third bullet
  // shares four words with the purpose (kuntien, palvelujen, kyselyn, avulla) and is dropped. The
  // first method detail shares four long words with the autumn interview bullet and goes too,
  // while the spring one shares three and stays. Six bullets are then reached at "Viides".
  const Json package = {
      {"purpose", "Vertailla kuntien palvelujen laatua kyselyn avulla"},
      {"scope_bullets",
       {"A", "a.", "Kuntien palvelujen vertailu kyselyn avulla",
        "Haastattelut päätöksentekijöille ja sidosryhmille syksyllä", ""}},
      {"method_details",
       {"Haastattelut päätöksentekijöille, sidosryhmille syksyllä tehdään",
        "Haastattelut päätöksentekijöille ja sidosryhmille keväällä", "Kolmas", "Neljäs", "Viides", "Kuudes",
        "Seitsemäs"}},
  };
  EXPECT_EQ(expand_work_package_scope_bullets(package),
            (Strings{"A", "Haastattelut päätöksentekijöille ja sidosryhmille syksyllä",
                     "Haastattelut päätöksentekijöille ja sidosryhmille keväällä", "Kolmas", "Neljäs", "Viides"}));
  EXPECT_TRUE(expand_work_package_scope_bullets(Json()).empty());
  // A number or null in place of a list is read as an empty list.
  EXPECT_TRUE(expand_work_package_scope_bullets({{"scope_bullets", 3}, {"method_details", nullptr}}).empty());
  // A bare string is accepted as a list of one, so the text is not lost when a package holds a
  // string instead of an array.
  EXPECT_EQ(expand_work_package_scope_bullets({{"scope_bullets", "Yksi kohta"}}), Strings{"Yksi kohta"});
}

TEST(ExpandWorkPackageDeliverable, LeadAddedOnce) {
  struct Case {
    Json package;
    const char* expected;
  };
  // The lead is looked for without regard to case before it is added, so running the function on
  // its own output does not double it. The upper-case row keeps its letters and its "!", because
  // only a text that receives the lead has its first letter lowered.
  const std::vector<Case> cases = {
      {{{"deliverable", "Loppuraportti"}}, "Työpaketin konkreettinen tuotos on loppuraportti."},
      {{{"deliverable", "Työpaketin konkreettinen tuotos on malli"}}, "Työpaketin konkreettinen tuotos on malli."},
      {{{"deliverable", "TYÖPAKETIN KONKREETTINEN TUOTOS ON X!"}}, "TYÖPAKETIN KONKREETTINEN TUOTOS ON X!"},
      {{{"deliverable", "  "}}, "-"},
      {Json::object(), "-"},
      {Json("ei paketti"), "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_work_package_deliverable(c.package), c.expected) << c.package.dump();
}

TEST(StripKnownPrefix, OnceOrRepeatedly) {
  struct Case {
    const char* text;
    Strings prefixes;
    const char* once;
    const char* repeated;
  };
  // Case and spacing are ignored on both sides when a prefix is compared, but the remaining text
  // keeps its case. After a match, following spaces, hyphens and colons are removed as well. That
  // is why one call turns "- - Teksti" into "Teksti" but leaves the second bullet in "• • Teksti".
  const std::vector<Case> cases = {
      {"- - Teksti", {"-"}, "Teksti", "Teksti"},
      {"• • Teksti", {"-", "•"}, "• Teksti", "Teksti"},
      {"Tavoitteena on: kehittää", {"tavoitteena on"}, "kehittää", "kehittää"},
      {"TAVOITTEENA  ON kehittää", {" tavoitteena on "}, "kehittää", "kehittää"},
      {"Työpaketin tavoitteena on Työpaketin tavoitteena on x",
       {"työpaketin tavoitteena on"},
       "Työpaketin tavoitteena on x",
       "x"},
      // The first matching prefix wins, even inside a word.
      {"Tavoitteena on x", {"tavoitteen", "tavoitteena on"}, "a on x", "a on x"},
      {"  Muu   teksti ", {"x"}, "Muu teksti", "Muu teksti"},
      {"", {"x"}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_known_prefix(c.text, c.prefixes), c.once) << c.text;
    EXPECT_EQ(strip_known_prefixes(c.text, c.prefixes), c.repeated) << c.text;
  }
  // The functions also take a fixed array of views, not only a vector of strings.
  static constexpr std::array<std::string_view, 2> markers = {"-", "•"};
  EXPECT_EQ(strip_known_prefixes("•  - • Kohta", markers), "Kohta");
  // A single call is enough here: the bullet is the matched prefix and the hyphen after it goes
  // with the cleanup. In the line above, a second bullet follows, so the repeating version is
  // needed.
  EXPECT_EQ(strip_known_prefix("• - Kohta", markers), "Kohta");
}

TEST(LowerInitial, NormalisesAndLowersFirstCharacter) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Only the first character changes, so "ABC" becomes "aBC", unlike in titles, where the rest is
  // lowered too. "Äiti" checks a letter that takes more than one byte in UTF-8.
  const std::vector<Case> cases = {
      {"  Äiti   on ", "äiti on"}, {"ABC", "aBC"}, {"1 Kohta", "1 Kohta"}, {"", ""}, {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_initial(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tq
