// Case recognisers, replacement lists and the four fixed work package sets.
#include "planning/case_sets.hpp"

#include "planning/resources_schedule.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

namespace {

// ---------------------------------------------------------------------------
// Recognition

// The text of one brief field: a list is joined with spaces first, anything else
// is read as text; either way whitespace-normalised.
std::string brief_field_text(const Json& brief, const char* key) {
  // A brief that is null, a list or a plain string counts as having no fields, so each recogniser
  // answers no for it instead of failing.
  if (!brief.is_object()) return "";
  auto it = brief.find(key);
  // A missing key and a present but empty field give the same empty string. The recognisers
  // therefore need no check of their own for incomplete briefs.
  if (it == brief.end()) return "";
  const Json& value = *it;
  // The same field may hold a list in one brief and a single string in another. Both end up as one
  // line of text, so the cues need not know which form was used.
  if (value.is_array()) {
    std::string joined;
    bool first = true;
    for (const Json& item : value) {
      // The blank goes before every item but the first, which keeps words at a seam apart: the
      // items "opas" and "testaus" read as "opas testaus". It also lets a two-word cue match when
      // its words stand at the end of one item and the start of the next.
      if (!first) joined += ' ';
      joined += text_of(item);
      first = false;
    }
    // Normalising after the join covers blanks inside the items as well as the separators. The
    // cues with two or three words are written with one plain space, so a line break inside
    // "kirkon keskushallinnon" in the brief would otherwise hide the match.
    return normalize_whitespace(joined);
  }
  return normalize_whitespace(text_of(value));
}

// The named fields joined with spaces and lower-cased: the text a recogniser reads.
std::string recognition_text(const Json& brief, std::initializer_list<const char*> keys) {
  // The keys are read in the order given. Since all the fields end up in one string, a recogniser
  // with several conditions can find one cue in the title and another among the deliverables.
  std::string joined;
  bool first = true;
  for (const char* key : keys) {
    // The separator is added for empty and missing fields too, and the joined text is not
    // normalised again. Two filled neighbours are one space apart, while an empty field between
    // them leaves two. A cue of several words can therefore span directly adjacent fields but not
    // reach across an empty one.
    if (!first) joined += ' ';
    joined += brief_field_text(brief, key);
    first = false;
  }
  // The cue tables below are written in lower case and compared as they stand, so the text has to
  // be lowered to meet them. A new cue containing a capital letter would never match. Several cues
  // contain ä or ö, so the lowering has to cover those letters as well as ASCII.
  return to_lower(joined);
}

// One hit from this table is enough. The entries are inflected phrases rather than stems, so a
// brief that merely mentions "asumisneuvonta" is not taken for this case. Shortening an entry to
// that stem would pull in other housing-advice procurements, whose offers would then carry the
// fixed texts written for this one.
constexpr std::string_view HOUSING_ADVICE_CUES[] = {
    "asumisneuvontalainsäädännön arviointi",
    "asumisneuvonnan tuesta kunnille",
    "asumisneuvonnan tuesta",
};

// First half of a pair: a brief needs a hit here and another in the activity table below. The cues
// are fragments so that inflected and compound words match, as "ohje" does in "varautumisohje".
// The Finnish and English spellings are both needed, because "materiaali" has a double a and does
// not contain "material".
constexpr std::string_view MATERIALS_DELIVERY_MATERIAL_CUES[] = {
    "materiaal", "material", "koulutus", "training", "opas", "guide", "ohje",
};
// Second half of the pair, naming what is done with the material: testing, exercising, taking into
// use or handing over. On its own it proves nothing, since a software procurement can mention
// testing and handover as well.
constexpr std::string_view MATERIALS_DELIVERY_ACTIVITY_CUES[] = {
    "testaus", "testa", "skenaario", "harjoitus", "workshop", "käyttöönotto", "luovutus",
};

// The topic must appear in exactly this form. "Elinkeinoelämän varautumisohje" does not satisfy
// it, because the second word continues differently after "varautumi".
constexpr std::string_view RESILIENCE_MATERIALS_TOPIC_CUE = "elinkeinoelämän varautuminen";
// One of these must accompany the topic cue. The stems are cut where the inflected forms still
// agree: "skenaariopohjais" is found in "skenaariopohjaiset" and "skenaariopohjaisissa", though
// not in the base form "skenaariopohjainen".
constexpr std::string_view RESILIENCE_MATERIALS_CUES[] = {
    "koulutusmateriaal",
    "varautumisohje",
    "skenaariopohjais",
    "harjoitustilaisuuks",
};

// Either entry decides the case alone, with no second condition. The first is found in inflected
// forms such as "teollisuuspuistojen". The second covers the singular "teollinen keskittymä" in
// its various endings, but not the plural "teolliset keskittymät".
constexpr std::string_view INDUSTRIAL_PARKS_CUES[] = {
    "teollisuuspuisto",
    "teollinen keskitty",
};

// This cue and the next are both mandatory, and each is a genitive form that has to occur as
// written. Either one alone could come from a procurement about just the administration or just a
// service centre.
constexpr std::string_view CHURCH_GOVERNANCE_ADMINISTRATION_CUE = "kirkon keskushallinnon";
constexpr std::string_view CHURCH_GOVERNANCE_SERVICE_CENTRE_CUE = "palvelukeskustoiminnan";
// The third condition, met by any one entry: financial administration, the needs of the parishes,
// or the church assembly. The last two are stems, so "seurakuntien tarpeet" and
// "kirkolliskokoukselle" both count.
constexpr std::string_view CHURCH_GOVERNANCE_CUES[] = {
    "taloushallinnon",
    "seurakuntien tarpe",
    "kirkolliskokouks",
};

// ---------------------------------------------------------------------------
// Replacement lists

const CaseReplacementLists& resilience_materials_lists() {
  // The lists are built on the first call and kept for the life of the program. The language
  // guarantees that this happens once even when several threads arrive together. The inner braces
  // fill the members of CaseReplacementLists by position: work steps first, then goals, then
  // results. Swapping two blocks would still compile and put goals where results belong.
  static const CaseReplacementLists lists{
      {
          "Määritellään varautumisohjeen, koulutusmateriaalien ja oppaiden sisältörakenne kohderyhmien tarpeiden "
          "pohjalta.",
          "Hyödynnetään hankkeen tausta-aineistoa, verkkokyselyn tuloksia ja syventävien haastattelujen havaintoja "
          "materiaalien suunnittelussa.",
          "Tuotetaan varautumisohjeistus, koulutusmateriaalit ja soveltuvat harjoitusmateriaalit käytännönläheiseen "
          "käyttöön.",
          "Testataan materiaalien toimivuutta skenaariopohjaisissa harjoitustilaisuuksissa ja dokumentoidaan palaute.",
          "Päivitetään ja viimeistellään aineisto testauksen perusteella sekä esitellään se koulutuspäivässä.",
      },
      {
          "Tuottaa sisällöllisesti laadukas, käytännössä sovellettava ja testattu elinkeinoelämän varautumisohje.",
          "Varmistaa, että materiaalit ovat yleisesti hyödynnettävissä eri toimialoilla ja eri kokoisissa "
          "organisaatioissa.",
      },
      {
          "Valmis elinkeinoelämän varautumisohje.",
          "Koulutusmateriaalikokonaisuus ja soveltuvat harjoitusmateriaalit.",
          "Dokumentoitu testauspalaute ja sen perusteella päivitetty lopullinen aineisto.",
          "Koulutuspäivässä esiteltävä viimeistelty materiaalikokonaisuus editointikelpoisessa muodossa.",
      },
  };
  // A reference to the shared object goes out, so the text is not duplicated here. The copy is
  // made in case_replacement_lists, where the value enters the optional.
  return lists;
}

// The same three blocks in the same order as the lists above, here with five steps, two goals and
// three results. The blocks need not agree in length between cases.
const CaseReplacementLists& industrial_parks_lists() {
  // Neighbouring string literals without a comma between them form one item: the first two lines
  // below are a single sentence. A stray comma would split it into two bullets, and a dropped
  // comma would fuse two bullets into one, both without a compile error. The trailing blank inside
  // a split literal keeps its words apart.
  static const CaseReplacementLists lists{
      {
          "Tunnistetaan Suomen teollisuuspuistot ja teolliset keskittymät sekä rajataan kartoituksen kohdejoukko "
          "yhtenäisillä kriteereillä.",
          "Kuvataan teollisuuspuistojen yritysprofiilit, toimialarakenteet ja keskeiset toimijat.",
          "Arvioidaan puistojen taloudellista profiilia, kasvuedellytyksiä ja kehittämistavoitteita.",
          "Tarkastellaan infrastruktuuria, energiaa, logistiikkaa, työvoimaa ja yhteistyöverkostoja puistojen "
          "näkökulmasta.",
          "Kootaan havainnot johtopäätöksiksi ja raportiksi ministeriön jatkovalmistelun tueksi.",
      },
      {
          "Muodostaa vertailukelpoinen tilannekuva Suomen teollisuuspuistoista ja niiden ominaispiirteistä.",
          "Tukea ministeriön teollisuuspolitiikan jatkovalmistelua ja kehittämisohjelman suuntaamista.",
      },
      {
          "Kartoitus Suomen teollisuuspuistoista ja teollisista keskittymistä.",
          "Vertailu yritysprofiileista, kasvuedellytyksistä, infrastruktuurista ja yhteistyöverkostoista.",
          "Loppuraportti, johtopäätökset ja tiivis esitysmateriaali.",
      },
  };
  return lists;
}

// Five steps, two goals and six results. The texts speak of parishes and the church assembly, so
// they fit only a brief that passed all three conditions of the matching recogniser.
const CaseReplacementLists& church_governance_lists() {
  // Being local to the function, this object exists as soon as anyone asks for it. The package
  // tables below are built at program start instead and lack that guarantee.
  static const CaseReplacementLists lists{
      {
          "Arvioidaan kirkon keskushallinnon tehtävät, rakenteet ja toimintatavat kokonaisuutena.",
          "Arvioidaan erityisesti taloushallinnon toiminnan tehokkuutta, kustannusrakennetta ja "
          "tarkoituksenmukaisuutta.",
          "Arvioidaan palvelukeskustoiminnan nykyinen toimintamalli suhteessa kirkon ja seurakuntien tarpeisiin.",
          "Kootaan seurakuntien tarpeet ja käyttäjänäkökulma palvelukeskustoiminnan toimivuuden arvioinnin pohjaksi.",
          "Muodostetaan vaihtoehtoiset toimintamallit, arvioidaan niiden vaikutukset ja laaditaan toteuttamiskelpoiset "
          "kehittämisesitykset.",
      },
      {
          "Tuottaa riippumaton, kokonaisvaltainen ja käytännönläheinen arvio kirkon keskushallinnon ja "
          "palvelukeskustoiminnan nykytilasta.",
          "Tukea kirkolliskokouksen päätöksentekoa konkreettisilla, toteuttamiskelpoisilla muutos- ja "
          "kehittämisesityksillä.",
      },
      {
          "Seurakuntien tarpeiden selvitys ja kooste käyttäjänäkökulmasta.",
          "Analyysi nykytilasta ja keskeisistä kehittämistarpeista.",
          "Selkeät ja perustellut vaihtoehdot toiminnan tehostamiseksi ja uudistamiseksi.",
          "Konkreettiset toimenpide-ehdotukset aikataulu- ja vaikutusarvioineen.",
          "Arvio ehdotusten taloudellisista ja toiminnallisista vaikutuksista.",
          "Loppuraportti ja esitysmateriaali kirkolliskokoukselle.",
      },
  };
  return lists;
}

// ---------------------------------------------------------------------------
// Work package sets

// One package of a fixed set: its Finnish name (after "Työpaketti N: ") and contents.
struct CasePackage {
  // The views point at string literals, or at the service area table below, and both live as long
  // as the program, so no package owns text. The tables fill this struct by position, and the
  // first three members share one type. Exchanging a purpose and a deliverable would compile
  // silently and end up in the offer.
  std::string_view name;
  // Why the package is done, as one sentence. It is copied unchanged into the record and is not
  // translated by build_case_set.
  std::string_view purpose;
  // What the package hands over, as a single text rather than a list, even when it names several
  // things.
  std::string_view deliverable;
  // The parts of the service this package covers. It is the first of four lists of the same type,
  // so a row must keep the order components, scope, methods, details. Several packages may name
  // the same part, as the housing-advice set does.
  std::vector<std::string_view> service_components;
  std::vector<std::string_view> scope_bullets;
  // Short names of the methods, while method_details holds the full sentences that explain them.
  // The two are not matched item by item: the packages below have three methods and two details.
  std::vector<std::string_view> methods;
  std::vector<std::string_view> method_details;
};

// The housing-advice set's three service areas; its packages take slices of them.
constexpr std::string_view HOUSING_ADVICE_SERVICE_AREAS[] = {
    "Lain toimivuuden ja vaikuttavuuden arviointi",
    "Kuntien, kohderyhmien ja toimintaympäristön vertailu",
    "Toimintamallin, asumisneuvonnan roolin ja jatkovaihtoehtojen arviointi",
};

// The rows are in working order: a row's position gives its number, its place in the schedule and
// the package it depends on, so moving one changes all three. The shared areas are spread so that
// the first appears in packages 1 and 2, the second in 2, 3 and 5, and the third in 3, 4 and 5.
// Rewording an area in its table updates every package that uses it.
static const CasePackage HOUSING_ADVICE_PACKAGES[] = {
    {
        "Käynnistys, rajaus ja toteutuksen täsmennys",
        "Varmistaa yhteinen käsitys arvioinnin tavoitteista, rajauksesta, aineistoista ja ohjauskäytännöistä ennen "
        "varsinaista analyysia.",
        "Hyväksytty toteutussuunnitelma, tarkennettu aikataulu ja yhteinen työskentelymalli.",
        {HOUSING_ADVICE_SERVICE_AREAS[0]},
        {
            "Aloituspalaveri ja arvioinnin rajauksen vahvistaminen",
            "Aineistojen, arviointikysymysten ja päätöspisteiden tarkennus",
            "Työpakettikohtaisen toteutussuunnitelman, aikataulun ja raportointirytmin sopiminen",
        },
        {
            "Aloitusvaiheen työpaja tilaajan kanssa",
            "Aineisto- ja arviointikysymyskartan vahvistaminen",
            "Ohjaus- ja raportointikäytäntöjen sopiminen",
        },
        {
            "Aloituspalaverissa vahvistetaan arvioinnin tavoitteet, rajaus, päätöspisteet ja yhteyshenkilöt.",
            "Työpakettikohtainen toteutussuunnitelma, aikataulu ja raportointirytmi hyväksytetään tilaajalla.",
        },
    },
    {
        "Lain toimivuuden, vaikuttavuuden ja tukimallin arviointi",
        "Arvioida lain toimivuutta, vaikuttavuutta sekä sitä, miten valtionavustukset ja Varken tuki ovat edistäneet "
        "lain tavoitteiden toteutumista.",
        "Analyysi lain toimivuudesta, vaikuttavuudesta sekä valtionavustusten ja Varken tuen merkityksestä.",
        {HOUSING_ADVICE_SERVICE_AREAS[0], HOUSING_ADVICE_SERVICE_AREAS[1]},
        {
            "Analysoidaan vuosien 2023-2026 raportointitiedot sekä huomioidaan vuoden 2027 hakemukset ja "
            "avustuspäätökset",
            "Arvioidaan, miten valtionavustukset ovat tukeneet lain tavoitteiden saavuttamista",
            "Arvioidaan Varken tuen merkitystä kuntien toimeenpanon onnistumisessa",
            "Tunnistetaan lain toimeenpanon vahvuudet, puutteet ja vaikutusmekanismit",
        },
        {
            "Raportointi- ja avustusaineiston dokumenttianalyysi",
            "Lain tavoitteiden toteutumisen arviointi suhteessa käytännön toimeenpanoon",
            "Vaikutusmekanismien ja tukimallin toimivuuden analyysi",
        },
        {
            "Raportointiaineisto, hakemukset ja avustuspäätökset jäsennetään yhtenäiseksi analyysikehikoksi.",
            "Havainnot peilataan lain tavoitteisiin, avustusmalliin ja Varken tukirooliin.",
        },
    },
    {
        "Kuntien, kohderyhmien ja toimintaympäristön vertailu",
        "Tarkastella, miten toimintaympäristö, määrärahojen muutokset sekä kuntien ja eri asukasryhmien erot ovat "
        "vaikuttaneet tavoitteiden saavuttamiseen.",
        "Vertailuanalyysi kuntien, kohderyhmien ja toimintaympäristötekijöiden vaikutuksesta tavoitteiden "
        "saavuttamiseen.",
        {HOUSING_ADVICE_SERVICE_AREAS[1], HOUSING_ADVICE_SERVICE_AREAS[2]},
        {
            "Vertaillaan kuntia väestömäärän, väestökehityksen ja toimintaympäristön muutosten näkökulmasta",
            "Arvioidaan määrärahojen ja toimeenpanon resurssimuutosten vaikutusta tavoitteiden saavuttamiseen",
            "Tarkastellaan, miten eri asukasryhmien tarpeisiin on vastattu asumismuodosta ja taustasta riippumatta",
            "Täydennetään havaintoja kuntien ja muiden keskeisten sidosryhmien kuulemisella",
        },
        {
            "Kuntien ja kohderyhmien vertailuanalyysi",
            "Toimintaympäristömuutosten vaikutusarvio",
            "Kuulemisten ja dokumenttiaineiston yhdistävä synteesi",
        },
        {
            "Kuntia verrataan keskenään sen mukaan, miten tavoitteet toteutuvat erilaisissa väestö- ja "
            "toimintaympäristöissä.",
            "Kuulemisissa täsmennetään, miten resurssimuutokset ja palvelun saavutettavuus näkyvät eri kohderyhmissä.",
        },
    },
    {
        "Toimintamalli, asumisneuvonnan rooli ja jatkovaihtoehdot",
        "Arvioida nykyistä toimintamallia, asumisneuvonnan roolia palveluverkossa sekä jatkovaihtoehtoja pysyvien "
        "rakenteiden ja lainvalmistelun tueksi.",
        "Johtopäätökset toimintamallista, asumisneuvonnan roolista, pysyvistä rakenteista ja lain jatkovaihtoehdoista.",
        {HOUSING_ADVICE_SERVICE_AREAS[2]},
        {
            "Arvioidaan määräaikaisen lain mukaisen toimintamallin toimivuutta ja vaikuttavuutta asumisen jatkuvuuden "
            "turvaamisessa",
            "Tarkastellaan asumisneuvonnan merkitystä asunnottomuuden torjunnassa ja palveluverkossa",
            "Arvioidaan vaihtoehtoja pysyvien rakenteiden, järjestämisvastuun ja valtion keskushallinnon roolin "
            "näkökulmasta",
            "Hyödynnetään verrokkimaiden esimerkkejä jatkovaihtoehtojen muodostamisessa",
        },
        {
            "Toimintamallin arviointi ja vaihtoehtovertailu",
            "Vaikuttavuuden ja palveluroolin analyysi",
            "Verrokkimaiden ratkaisujen hyödyntäminen jatkomallien muodostamisessa",
        },
        {
            "Nykyinen toimintamalli kuvataan suhteessa palveluverkkoon, kohderyhmien tarpeisiin ja "
            "päätöksentekorakenteisiin.",
            "Jatkovaihtoehtoja arvioidaan toteuttamiskelpoisuuden, vaikuttavuuden ja pysyvien rakenteiden "
            "näkökulmasta.",
        },
    },
    {
        "Analyysi, johtopäätökset ja raportointi",
        "Koota arvioinnin havainnot, johtopäätökset ja toimenpidesuositukset tilaajan päätöksenteon ja "
        "jatkovalmistelun tueksi.",
        "Loppuraportti, toimenpidesuositukset, tiivis esitys ja tulosten esittelymateriaali.",
        {HOUSING_ADVICE_SERVICE_AREAS[1], HOUSING_ADVICE_SERVICE_AREAS[2]},
        {
            "Kootaan analyysi, johtopäätökset ja suositukset yhtenäiseksi loppuraportiksi",
            "Laaditaan tiivis esitys arvioinnin keskeisistä havainnoista ja suosituksista",
            "Esitellään tulokset seurantaryhmälle, asumisneuvojaverkostolle ja tarvittaessa muille sidosryhmille",
        },
        {
            "Tulosten synteesi ja johtopäätösten jäsentäminen",
            "Raportin, tiivistelmän ja esitysmateriaalin viimeistely",
            "Tulosten esittely ja kommenttien huomiointi viimeistelyssä",
        },
        {
            "Tulokset jäsennetään raporttiin niin, että nykytila, vaihtoehdot, vaikutukset ja suositukset tukevat "
            "päätöksentekoa.",
            "Loppuraportin lisäksi tuotetaan tiivis esitys, jota voidaan hyödyntää valmistelussa ja esittelyissä.",
        },
    },
};

// The sequence runs from start-up through content design, production and testing to the training
// day and handover, and the texts lean on it: production includes comment rounds before the
// scenario tests, and the handover delivers what those tests improved. The wording also names one
// particular buyer, so loosening the cues of the matching recogniser would carry that name into
// other buyers' offers.
static const CasePackage RESILIENCE_MATERIALS_PACKAGES[] = {
    {
        "Käynnistys, rajaus ja toteutuksen täsmennys",
        "Varmistaa yhteinen käsitys hankinnan tavoitteista, kohderyhmistä, materiaalikokonaisuudesta, testauksen "
        "rajauksesta ja hyväksymispisteistä ennen sisällöntuotantoa.",
        "Hyväksytty toteutussuunnitelma, materiaalikartta, testauspolku ja tarkennettu aikataulu.",
        {"Käynnistys, rajaus ja toteutusmallin vahvistaminen"},
        {
            "Käynnistetään työ yhteisellä aloituspalaverilla Business Tampereen kanssa",
            "Tarkennetaan materiaalikokonaisuuden rakenne, kohderyhmät, hyväksymiskriteerit ja toimitusmuodot",
            "Sovitaan työpakettikohtainen aikataulu, kommentointirytmi ja testauksen käytännöt",
        },
        {
            "Aloituspalaveri ja toteutusmallin vahvistaminen",
            "Materiaalikartan, toimituspolun ja testauksen rajauksen tarkentaminen",
            "Ohjaus- ja kommentointikäytäntöjen sopiminen",
        },
        {
            "Aloitusvaiheessa vahvistetaan materiaalikokonaisuuden tavoitteet, kohderyhmät, keskeiset sisältöteemat ja "
            "hyväksymispisteet.",
            "Työpakettikohtainen toteutussuunnitelma, aikataulu ja kommentointirytmi hyväksytetään tilaajalla ennen "
            "sisällöntuotantoa.",
        },
    },
    {
        "Materiaalien suunnittelu ja sisällön määrittely",
        "Määritellä koulutusmateriaalien, varautumisohjeen ja ohjeistuksen ydinsisällöt, rakenne, kohderyhmäkohtainen "
        "näkökulma ja käytännön hyöty yrityksille.",
        "Hyväksytty materiaalirunko, kohderyhmäkohtainen sisältösuunnitelma ja varautumisohjeen rakenne.",
        {"Materiaalien suunnittelu", "Sisällön määrittely", "Kohderyhmien tarpeiden tunnistaminen"},
        {
            "Jäsennetään varautumisohjeen, koulutusmateriaalien ja oppaiden sisällöllinen rakenne",
            "Hyödynnetään tausta-aineistoa, aiempia kyselyitä ja haastattelutuloksia kohderyhmän tarpeiden "
            "tunnistamiseen",
            "Määritellään materiaalien käyttötarkoitus, rakenne ja pedagoginen eteneminen eri kohderyhmille",
        },
        {
            "Tausta-aineiston, kyselyhavaintojen ja haastattelutulosten synteesi",
            "Sisältöarkkitehtuurin ja kohderyhmäkohtaisen käyttötavan määrittely",
            "Materiaalikokonaisuuden hyväksymisrunko tilaajan kanssa",
        },
        {
            "Kysely- ja haastatteluaineistosta tunnistetaan keskeiset varautumistarpeet, sisällölliset painotukset ja "
            "soveltamistilanteet.",
            "Sisällöt jäsennetään niin, että ne ovat hyödynnettävissä eri toimialoilla ja eri kokoisissa "
            "organisaatioissa.",
        },
    },
    {
        "Varautumisohjeistuksen ja koulutusmateriaalien tuotanto",
        "Tuottaa varautumisohje, koulutusmateriaalit ja ohjeistukset valmiiksi sisällöllisesti, rakenteellisesti ja "
        "visuaalisesti hyödynnettävään muotoon.",
        "Valmiit luonnosversiot varautumisohjeesta, koulutusmateriaaleista ja kirjallisesta aineistosta.",
        {"Ohjeistuksen kirjoittaminen", "Koulutusmateriaalien tuotanto", "Taitto ja viimeistely"},
        {
            "Kirjoitetaan varautumisohjeistus ja siihen liittyvät koulutusmateriaalit tilaajan tavoitteiden mukaisesti",
            "Taitetaan ja viimeistellään kirjallinen aineisto soveltuvin osin jaettavaksi muodoksi",
            "Varustetaan aineisto tilaajan vaatimin lähde- ja hankemerkinnöin",
        },
        {
            "Sisällöntuotanto ja materiaalien kirjoittaminen",
            "Rakenteellinen editointi, visualisointi ja taiton koordinointi",
            "Kommenttikierrokset tilaajan kanssa ennen testausta",
        },
        {
            "Materiaalit kirjoitetaan käytännönläheisiksi, siirrettäviksi ja eri toimialoille sovellettaviksi.",
            "Sisältöjä täydennetään ja viimeistellään tilaajan kommenttien perusteella ennen skenaariotestausta.",
        },
    },
    {
        "Skenaariopohjainen testaus ja kehittäminen",
        "Testata materiaalien toimivuutta skenaariopohjaisissa harjoituksissa, kerätä palaute ja päivittää aineisto "
        "lopullista luovutusta varten.",
        "Dokumentoitu testauspalaute, päivitetyt materiaalit ja vahvistettu lopullinen sisältökokonaisuus.",
        {"Skenaariopohjainen testaus", "Harjoitustilaisuudet", "Palautepohjainen kehittäminen"},
        {
            "Suunnitellaan ja fasilitoidaan skenaariopohjaiset harjoitustilaisuudet",
            "Arvioidaan materiaalien käytettävyyttä, toimivuutta ja siirrettävyyttä eri kohderyhmille",
            "Kootaan dokumentoitu palaute ja tehdään tarvittavat päivitykset materiaaleihin",
        },
        {
            "Skenaariopohjainen pilotointi ja fasilitointi",
            "Palautteen keruu, analysointi ja muutospriorisointi",
            "Materiaalien iteratiivinen kehittäminen testitulosten perusteella",
        },
        {
            "Testaamisessa tarkastellaan, miten hyvin materiaalit tukevat organisaatioiden käytännön varautumista ja "
            "päätöksentekoa.",
            "Palautteesta tuotetaan dokumentoitu kooste, jonka perusteella tehdään viimeistelymuutokset aineistoon.",
        },
    },
    {
        "Koulutuspäivä, luovutus ja käyttöönoton tuki",
        "Luovuttaa viimeistelty materiaalikokonaisuus, toteuttaa fasilitoitu koulutuspäivä ja varmistaa materiaalien "
        "käyttöönotettavuus tilaajan tarpeisiin.",
        "Fasilitoitu koulutuspäivä, viimeistelty materiaalikokonaisuus ja lopullinen luovutusaineisto.",
        {"Koulutuspäivä", "Luovutus", "Käyttöönoton tuki"},
        {
            "Toteutetaan fasilitoitu koulutuspäivä materiaalien hyödyntämisestä",
            "Luovutetaan materiaalit editointikelpoisessa muodossa tilaajalle",
            "Varmistetaan, että aineisto on hyödynnettävissä hankkeen päättymisen jälkeen sovituin lähdeviittauksin",
        },
        {
            "Koulutuspäivän fasilitointi ja materiaalien käyttöönoton tukeminen",
            "Lopullinen laadunvarmistus ja luovutusaineiston kokoaminen",
            "Luovutuksen jälkeisten käyttöperiaatteiden läpikäynti tilaajan kanssa",
        },
        {
            "Koulutuspäivässä testataan materiaalien käytettävyyttä käytännön tilanteissa ja tuetaan niiden "
            "käyttöönottoa.",
            "Lopullinen aineisto toimitetaan editointikelpoisena, lähdeviittaukset säilyttäen ja tilaajan käyttöön "
            "sovitussa muodossa.",
        },
    },
};

// Packages 2 to 4 divide the mapping by theme: the parks and their companies, then finances and
// growth, then infrastructure, labour and networks. Package 5 draws them together in the report.
// The definition of a park is settled in package 1, since the later comparisons need one common
// set of criteria.
static const CasePackage INDUSTRIAL_PARKS_PACKAGES[] = {
    {
        "Käynnistys, rajaus ja toteutuksen täsmennys",
        "Varmistaa yhteinen käsitys kartoituksen rajauksesta, teollisuuspuiston määritelmästä, tiedonkeruun "
        "periaatteista ja raportointirytmistä ennen varsinaista analyysia.",
        "Hyväksytty toteutussuunnitelma, rajauskehikko ja tarkennettu analyysimalli.",
        {"Rajaus, määrittely ja analyysikehikon vahvistaminen"},
        {
            "Tarkennetaan teollisuuspuiston ja teollisen keskittymän määritelmät kartoitusta varten",
            "Vahvistetaan aineistolähteet, analyysikehikko ja tietojen täydentämisen periaatteet",
            "Sovitaan raportoinnin, ohjauksen ja päätöspisteiden käytännöt",
        },
        {
            "Aloituspalaveri ja rajauspäätökset",
            "Analyysikehikon ja aineistokartan vahvistaminen",
            "Raportointi- ja kommentointirytmin sopiminen",
        },
        {
            "Aloitusvaiheessa sovitaan, millä kriteereillä teollisuuspuistot ja laajemmat teolliset keskittymät "
            "tunnistetaan ja rajataan.",
            "Kartoituksen tietolähteet, täydentävät haastattelut ja päätöspisteet vahvistetaan ennen analyysin "
            "käynnistämistä.",
        },
    },
    {
        "Teollisuuspuistojen rajaus ja yritysprofiili",
        "Tunnistaa Suomen teollisuuspuistot ja keskittymät sekä kuvata niiden keskeinen yritysrakenne, toimialat ja "
        "sijoittumisen logiikka.",
        "Kartoitus teollisuuspuistoista, niiden rajauksesta ja keskeisistä yritysprofiileista.",
        {"Teollisuuspuistojen tunnistaminen", "Yritysprofiilit", "Toimialarakenne"},
        {
            "Tunnistetaan kartoituksen piiriin kuuluvat teollisuuspuistot ja teolliset keskittymät",
            "Kuvataan puistojen keskeiset yritykset, toimialat ja yritysprofiilit",
            "Arvioidaan toimijoiden keskinäiset liiketoiminnalliset ja alueelliset sidokset",
        },
        {
            "Desk research ja tietolähteiden koonti",
            "Yritys- ja toimialaprofiilien jäsentäminen",
            "Puistojen ja keskittymien rajauskriteerien soveltaminen",
        },
        {
            "Kartoituksessa muodostetaan yhtenäinen tietopohja teollisuuspuistojen sijainnista, toimialarakenteesta ja "
            "yritysjoukosta.",
            "Yritysprofiilit jäsennetään niin, että puistojen koko, painopisteet ja sidokset ovat vertailtavissa "
            "keskenään.",
        },
    },
    {
        "Taloudellinen profiili ja kasvuedellytykset",
        "Arvioida teollisuuspuistojen taloudellista profiilia, investointipotentiaalia, kasvun edellytyksiä ja "
        "kehittämistavoitteita.",
        "Vertailu teollisuuspuistojen taloudellisesta profiilista ja kasvuedellytyksistä.",
        {"Taloudellinen profiili", "Kasvuedellytykset", "Kehittämistavoitteet"},
        {
            "Tarkastellaan liikevaihtoa, työpaikkoja, investointipotentiaalia ja kasvutavoitteita",
            "Arvioidaan puistojen kehittämisedellytyksiä ja laajentumismahdollisuuksia",
            "Kuvataan taustaorganisaatiot, omistusrakenteet ja kehittämisen painopisteet",
        },
        {
            "Taloudellisen profiilin koonti ja vertailu",
            "Kasvu- ja investointiedellytysten arviointi",
            "Kehittämistavoitteiden synteesi",
        },
        {
            "Taloudelliset tiedot, investointisuunnat ja kasvuodotukset kootaan vertailukelpoiseksi profiiliksi.",
            "Puistojen kehittämiskykyä arvioidaan suhteessa taustaorganisaatioihin, maankäyttöön ja investointien "
            "toteutusedellytyksiin.",
        },
    },
    {
        "Infrastruktuuri, työvoima ja yhteistyöverkostot",
        "Arvioida infrastruktuurin, energian, logistiikan, työvoiman ja yhteistyöverkostojen merkitystä "
        "teollisuuspuistojen toimintaedellytyksille.",
        "Kooste infrastruktuurin, työvoiman ja yhteistyöverkostojen merkityksestä teollisuuspuistojen kehitykselle.",
        {"Infrastruktuuri", "Työvoima", "Yhteistyöverkostot"},
        {
            "Kuvataan logistiikan, energiainfrastruktuurin ja materiaalivirtojen kannalta keskeiset vahvuudet ja "
            "rajoitteet",
            "Arvioidaan osaavan työvoiman saatavuutta, TKI-kyvykkyyksiä ja teollisia verkostoja",
            "Tarkastellaan teollisen symbioosin ja yhteistyöverkostojen merkitystä puistojen vetovoimalle",
        },
        {
            "Infrastruktuuri- ja työvoimatekijöiden vertailuanalyysi",
            "Verkostojen ja synergiaetujen arviointi",
            "Kasvua tukevien toimintaympäristötekijöiden synteesi",
        },
        {
            "Analyysissa tarkastellaan, miten energia, logistiikka, materiaalivirrat ja työvoiman saatavuus "
            "vaikuttavat sijoittumispäätöksiin.",
            "Yhteistyöverkostot ja teolliset symbioosit kuvataan osana puistojen kilpailukykyä ja kehityspotentiaalia.",
        },
    },
    {
        "Analyysi, johtopäätökset ja raportointi",
        "Koota kartoituksen havainnot, johtopäätökset ja suositukset raportiksi, joka tukee ministeriön "
        "jatkovalmistelua ja teollisuuspolitiikkaa.",
        "Loppuraportti, johtopäätökset ja tiivis esitysmateriaali.",
        {"Analyysi", "Johtopäätökset", "Raportointi"},
        {
            "Kootaan havainnot yhtenäiseksi analyysiksi teollisuuspuistojen nykytilasta ja ominaispiirteistä",
            "Muotoillaan johtopäätökset ja kehittämisen kannalta olennaiset suositukset",
            "Viimeistellään raportti ja tiivis esitysmateriaali jatkovalmistelun tueksi",
        },
        {
            "Tulosten synteesi ja johtopäätösten jäsentäminen",
            "Raportin ja esitysmateriaalin viimeistely",
            "Päätöksentekoa tukevien suositusten kokoaminen",
        },
        {
            "Tulokset jäsennetään niin, että eri teollisuuspuistojen profiilit, kehitysedellytykset ja kriittiset erot "
            "ovat selkeästi vertailtavissa.",
            "Raportin johtopäätökset sidotaan ministeriön jatkovalmistelun kannalta relevantteihin "
            "kehittämistarpeisiin ja toimenpiteisiin.",
        },
    },
};

// Package 4 builds its alternatives on both the analysis in package 2 and the parish needs in
// package 3. The generated dependency names just the package directly before, so the link to
// package 2 lives in the wording and in the order of the rows. The service components are whole
// phrases here, one to three for each package.
static const CasePackage CHURCH_GOVERNANCE_PACKAGES[] = {
    {
        "Käynnistys, rajaus ja toteutuksen täsmennys",
        "Varmistaa yhteinen käsitys arvioinnin tavoitteista, rajauksesta, aineistoista, päätöspisteistä ja "
        "raportointimallista ennen varsinaista analyysia.",
        "Hyväksytty toteutussuunnitelma, tarkennettu aikataulu, analyysikehikko ja yhteinen työskentelymalli.",
        {"Arvioinnin käynnistäminen, rajaus ja päätöspisteiden vahvistaminen"},
        {
            "Aloituspalaveri ja arvioinnin tavoitteiden, rajauksen ja päätöspisteiden vahvistaminen",
            "Aineistojen, haastattelukohteiden ja analyysikehikon tarkentaminen",
            "Työpakettikohtaisen aikataulun, ohjausmallin ja raportointirytmin sopiminen",
        },
        {
            "Käynnistysvaiheen työpaja tilaajan kanssa",
            "Aineisto- ja analyysikehikon vahvistaminen",
            "Ohjaus- ja raportointikäytäntöjen sopiminen",
        },
        {
            "Käynnistysvaiheessa vahvistetaan toimeksiannon rajaus, tavoitteet, päätöspisteet ja yhteiset "
            "työskentelykäytännöt.",
            "Aineistot, haastattelukohteet ja työpakettikohtainen etenemislogiikka hyväksytetään tilaajalla ennen "
            "analyysivaihetta.",
        },
    },
    {
        "Nykytila- ja taloushallintoanalyysi",
        "Arvioida kirkon keskushallinnon tehtäviä, rakenteita ja toimintatapoja sekä tarkastella erityisesti "
        "taloushallinnon tehokkuutta, kustannusrakennetta ja tarkoituksenmukaisuutta.",
        "Nykytila- ja taloushallintoanalyysi sekä kooste keskeisistä kehittämistarpeista ja tehostamispotentiaalista.",
        {"Keskushallinnon tehtävien, rakenteiden ja toimintatapojen arviointi",
         "Taloushallinnon tehokkuuden, kustannusrakenteen ja tarkoituksenmukaisuuden arviointi"},
        {
            "Kuvataan keskushallinnon nykyiset tehtävät, vastuut, toimintatavat ja päätöksentekorakenteet",
            "Analysoidaan taloushallinnon prosesseja, kustannusrakennetta, resursointia ja tehokkuutta",
            "Tunnistetaan nykytilan vahvuudet, pullonkaulat sekä säästö- ja tehostamispotentiaalit",
        },
        {
            "Dokumentti- ja aineistoanalyysi keskushallinnon rakenteesta ja taloushallinnosta",
            "Prosessi-, kustannus- ja resurssitiedon vertailu",
            "Nykytilan ongelmakohtien ja kehityspotentiaalin jäsentäminen",
        },
        {
            "Nykytila kuvataan niin, että tehtävät, vastuut, prosessit ja kustannusrakenne ovat vertailtavissa ja "
            "päätöksenteon kannalta läpinäkyviä.",
            "Taloushallinnon analyysissa erotellaan nykyisen mallin tehokkuus, tarkoituksenmukaisuus ja mahdolliset "
            "tehostamiskohteet.",
        },
    },
    {
        "Palvelukeskuksen toimivuus ja seurakuntatarpeet",
        "Arvioida palvelukeskustoiminnan nykyistä toimintamallia suhteessa kirkon ja seurakuntien tarpeisiin sekä "
        "tunnistaa käytännön toimivuus, palvelukyky ja kehittämistarpeet.",
        "Kooste seurakuntien tarpeista, palvelukeskuksen toimivuudesta ja käyttäjänäkökulmasta tunnistetuista "
        "kehittämistarpeista.",
        {"Palvelukeskustoiminnan nykyisen toimintamallin arviointi suhteessa kirkon ja seurakuntien tarpeisiin",
         "Seurakuntien tarpeiden selvittäminen"},
        {
            "Arvioidaan palvelukeskuksen nykyinen toimintamalli suhteessa kirkon ja seurakuntien palvelutarpeisiin",
            "Kootaan seurakuntien tarpeet, kokemukset ja kehitysehdotukset palvelukeskustoiminnasta",
            "Tarkastellaan palveluprosessien toimivuutta, palvelukykyä ja roolijakoa käyttäjänäkökulmasta",
        },
        {
            "Nykyisen toimintamallin analyysi suhteessa käyttäjätarpeisiin",
            "Seurakuntien ja keskeisten käyttäjäryhmien kuuleminen",
            "Palveluprosessien, roolijaon ja palvelukyvyn arviointi",
        },
        {
            "Palvelukeskustoimintaa tarkastellaan suhteessa seurakuntien käytännön tarpeisiin, asiointikokemukseen ja "
            "palvelujen käyttöön.",
            "Kuulemisissa täsmennetään, missä palvelukeskus tuottaa arvoa, missä syntyy kitkaa ja mitä muutostarpeita "
            "käyttäjät tunnistavat.",
        },
    },
    {
        "Toimintamallivaihtoehdot ja vaikutusarvio",
        "Muodostaa toteuttamiskelpoiset vaihtoehdot keskushallinnon ja palvelukeskuksen tulevalle toimintamallille "
        "sekä arvioida niiden taloudelliset ja toiminnalliset vaikutukset.",
        "Perustellut toimintamallivaihtoehdot sekä arvio niiden taloudellisista ja toiminnallisista vaikutuksista.",
        {"Vaihtoehtoisten toimintamallien tarkastelu", "Aiempien selvitysten hyödyntäminen",
         "Taloudellisten ja toiminnallisten vaikutusten arviointi"},
        {
            "Tarkastellaan yhteistyömalleja, tehtävien uudelleenjärjestelyjä, mahdollisia ulkoistusratkaisuja ja "
            "tehtävistä luopumista",
            "Hyödynnetään aiempia selvityksiä ja tämän arvioinnin havaintoja vaihtoehtojen muodostamisessa",
            "Arvioidaan vaihtoehtojen taloudellisia, toiminnallisia ja toimeenpanollisia vaikutuksia",
        },
        {
            "Vaihtoehtoisten toimintamallien muodostaminen ja vertailu",
            "Taloudellisten ja toiminnallisten vaikutusten arviointi",
            "Aiemman selvitysaineiston ja uusien havaintojen yhdistäminen vaihtoehtotyöhön",
        },
        {
            "Vaihtoehdot rakennetaan nykytila-analyysin, seurakuntatarpeiden ja aiempien selvitysten pohjalta siten, "
            "että niiden vaikutukset ovat vertailtavissa.",
            "Kullekin vaihtoehdolle arvioidaan toteuttamiskelpoisuus, säästö- ja tehostamispotentiaali sekä vaikutus "
            "palvelukykyyn ja päätöksentekoon.",
        },
    },
    {
        "Johtopäätökset, suositukset ja raportointi",
        "Koota arvioinnin havainnot, vaihtoehdot ja vaikutusarviot yhdeksi päätöksentekoa tukevaksi johtopäätös- ja "
        "suosituskokonaisuudeksi.",
        "Loppuraportti, johtopäätökset, toimenpidesuositukset ja esitysmateriaali kirkolliskokouksen päätöksenteon "
        "tueksi.",
        {"Konkreettisten muutos- ja kehittämisesitysten laatiminen", "Raportointi ja päätöksenteon tuki"},
        {
            "Kootaan analyysi nykytilasta, palvelukeskuksen toimivuudesta ja toimintamallivaihtoehdoista yhdeksi "
            "raportiksi",
            "Muotoillaan konkreettiset muutos- ja kehittämisesitykset aikataulu- ja vaikutusarvioineen",
            "Viimeistellään raportti ja esitysmateriaali kirkolliskokouksen päätöksentekoa varten",
        },
        {
            "Havaintojen synteesi ja johtopäätösten jäsentäminen",
            "Toimenpidesuositusten ja vaikutusarvioiden kokoaminen",
            "Loppuraportin ja esitysmateriaalin viimeistely",
        },
        {
            "Raporttiin kootaan nykytila-analyysi, palvelukeskuksen arvio, toimintamallivaihtoehdot ja niiden "
            "vaikutukset yhtenäiseksi päätöksentekoa tukevaksi kokonaisuudeksi.",
            "Suositukset jäsennetään toteuttamiskelpoisiksi toimenpiteiksi aikataulu- ja vaikutusarvioineen.",
        },
    },
};

// One number for the table size, the titles and the schedule. Changing it means changing all four
// tables together, because build_case_set checks each of them against it.
constexpr int CASE_PACKAGE_TOTAL = 5;

// Turns a list of views into a Json array with the same items in the same order. Duplicates and
// empty strings would be kept as they are.
Json string_list(const std::vector<std::string_view>& items) {
  // Starting from an explicit array matters for an empty list: a default Json is null, so a
  // package without items would otherwise carry null where readers expect a list.
  Json list = Json::array();
  // Each view is copied into a string of its own, so the record stays valid on its own and can be
  // changed without touching the tables.
  for (std::string_view item : items) list.push_back(std::string(item));
  return list;
}

// Joins the leading roles into one text, at most `count` of them. With the roles A, B, C, D a
// count of 3 gives "A, B, C", and D is left out. A single role comes back without a comma, and an
// empty list gives an empty string.
std::string joined_roles(const std::vector<std::string>& roles, std::size_t count) {
  std::string out;
  // Both bounds are needed: the caller asks for two or three roles without knowing how many there
  // are, and the size test keeps a shorter list from being read past its end.
  for (std::size_t i = 0; i < roles.size() && i < count; ++i) {
    if (i > 0) out += ", ";
    out += roles[i];
  }
  return out;
}

// The table is taken as a reference to an array so that its length N is deduced from the argument.
// Passed as a pointer, the length would be lost, along with the compile-time check below. The four
// public builders differ only in the table they hand over.
template <std::size_t N>
Json build_case_set(const CasePackage (&packages)[N], const Json& brief, const std::vector<std::string>& roles,
                    const LanguageArg& language) {
  // A table with four or six rows stops the build here. Without this, titles and schedules would
  // still be worked out for five packages while the loop produced another number of records.
  static_assert(N == CASE_PACKAGE_TOTAL);
  Json result = Json::array();
  // Carries the title of one round into the next. It is empty during the first round, but the
  // first package has no dependency and does not read it.
  std::string previous_title;
  for (std::size_t i = 0; i < N; ++i) {
    const CasePackage& package = packages[i];
    // Packages are numbered from 1 for the reader while the table counts from 0, so row 0 becomes
    // package 1 and row 4 becomes package 5. The title and the schedule both take this number.
    const long long number = static_cast<long long>(i) + 1;
    // The prefix is added here because the tables hold bare names. Row 0 of the housing-advice
    // table gives "Työpaketti 1: Käynnistys, rajaus ja toteutuksen täsmennys".
    const std::string finnish_title = "Työpaketti " + std::to_string(number) + ": " + std::string(package.name);
    // The title is the one field that takes the requested language into account here. Purpose,
    // scope, methods, details, deliverable and components are copied in Finnish whatever the
    // language, so an offer in another language still needs those texts translated afterwards.
    std::string title = localized_work_package_title(finnish_title, number, language, CASE_PACKAGE_TOTAL);
    Json record = Json::object();
    // Copied rather than moved, because the same title is still needed at the end of the round as
    // the next package's dependency.
    record["title"] = title;
    record["purpose"] = std::string(package.purpose);
    record["scope_bullets"] = string_list(package.scope_bullets);
    record["methods"] = string_list(package.methods);
    record["method_details"] = string_list(package.method_details);
    record["deliverable"] = std::string(package.deliverable);
    // The schedule text comes from the package's place among the five and from the brief. This is
    // the one thing the brief contributes to a record; the remaining texts are the same for every
    // brief of the case.
    record["schedule"] = schedule_text_for_package(number, CASE_PACKAGE_TOTAL, brief);
    // The start-up package names the first two roles and the later ones the first three. The
    // caller's order therefore decides who appears: with the roles A, B, C, D package 1 gets "A,
    // B", packages 2 to 5 get "A, B, C", and D appears nowhere. The value is a single text, not a
    // list.
    record["resources"] = joined_roles(roles, i == 0 ? 2 : 3);
    // The packages form a chain: the first has an empty list, and package 3 lists the title of
    // package 2 alone. The dependency repeats the localised title exactly as the earlier record
    // holds it, so the two can be matched by comparing text. A title that is changed later in one
    // place has to be changed in the other as well.
    record["dependencies"] = i == 0 ? Json::array() : Json::array({previous_title});
    record["service_components"] = string_list(package.service_components);
    result.push_back(std::move(record));
    // This has to come after the dependency is written: done earlier, each package would depend on
    // itself. Moving is fine at this point, since the record already has its own copy and `title`
    // ends with the round.
    previous_title = std::move(title);
  }
  return result;
}

}  // namespace

// Any single cue in the title, object, service scope or deliverables is enough. A mention found
// solely in the background or the client's goals does not count, because those fields are not read
// here.
bool is_housing_advice_assessment_case(const Json& procurement_brief) {
  const std::string text = recognition_text(
      procurement_brief, {"procurement_title", "procurement_object", "service_scope_items", "deliverables"});
  return contains_any(text, HOUSING_ADVICE_CUES);
}

// A broader test than the others, about the kind of work rather than one procurement: it selects
// no fixed package set or replacement list in this file. "Koulutusmateriaalien tuotanto ja
// testaus" passes, with "materiaal" from the first table and "testaus" from the second, while
// "Koulutuspäivä" alone has no activity cue and fails.
bool is_materials_delivery_case(const Json& procurement_brief) {
  const std::string text = recognition_text(
      procurement_brief, {"procurement_title", "procurement_object", "service_scope_items", "deliverables"});
  // The two hits may come from different fields, or even from one word: "käyttöönottokoulutus"
  // holds both "koulutus" and "käyttöönotto".
  return contains_any(text, MATERIALS_DELIVERY_MATERIAL_CUES) && contains_any(text, MATERIALS_DELIVERY_ACTIVITY_CUES);
}

// The topic and a supporting cue are both required, but they need not stand together. A title
// "Elinkeinoelämän varautuminen" with the deliverable "Koulutusmateriaalit" passes, while the same
// title with nothing but a report to deliver does not.
bool is_resilience_training_materials_case(const Json& procurement_brief) {
  const std::string text = recognition_text(
      procurement_brief, {"procurement_title", "procurement_object", "service_scope_items", "deliverables"});
  return contains(text, RESILIENCE_MATERIALS_TOPIC_CUE) && contains_any(text, RESILIENCE_MATERIALS_CUES);
}

// This one reads the background in place of the deliverables. One mention of an industrial park
// there is enough, even if the title and object never use the term, so the recogniser is easily
// triggered by a brief that merely describes such surroundings.
bool is_industrial_parks_mapping_case(const Json& procurement_brief) {
  const std::string text = recognition_text(
      procurement_brief, {"procurement_title", "procurement_object", "service_scope_items", "background"});
  return contains_any(text, INDUSTRIAL_PARKS_CUES);
}

// The cues concern the central administration and service centre of a church and do not test the
// denomination. The client's goals are read as well, so a condition may be met by a goal alone.
bool is_orthodox_governance_assessment_case(const Json& procurement_brief) {
  const std::string text = recognition_text(procurement_brief, {"procurement_title", "procurement_object",
                                                                "service_scope_items", "deliverables", "client_goals"});
  // All three conditions must hold. "Kirkon keskushallinnon ja palvelukeskustoiminnan arviointi"
  // meets the first two, and the brief still needs something like "seurakuntien tarpeet" or
  // "kirkolliskokoukselle" to pass. A missing term leaves the brief to general handling rather
  // than giving it texts about parishes.
  return contains(text, CHURCH_GOVERNANCE_ADMINISTRATION_CUE) && contains(text, CHURCH_GOVERNANCE_SERVICE_CENTRE_CUE) &&
         contains_any(text, CHURCH_GOVERNANCE_CUES);
}

// The first match wins. These three checks stand in the same order as in case_work_packages, so a
// brief that fits two of them gets lists and packages from the same case, as long as the
// housing-advice check made first over there does not match. Housing advice has no lists of its
// own and is not asked about here.
std::optional<CaseReplacementLists> case_replacement_lists(const Json& procurement_brief) {
  // Returning through the optional copies the shared lists, so a caller may edit what it receives
  // without changing later results.
  if (is_resilience_training_materials_case(procurement_brief)) return resilience_materials_lists();
  if (is_industrial_parks_mapping_case(procurement_brief)) return industrial_parks_lists();
  if (is_orthodox_governance_assessment_case(procurement_brief)) return church_governance_lists();
  // An empty optional means that no case with lists was recognised, which a caller can tell apart
  // from a case whose lists happen to be short.
  return std::nullopt;
}

// The caller has to have recognised the case first: the builder does not check, and would give the
// housing-advice texts to any brief. The result is always an array of five records in working
// order.
Json build_housing_advice_assessment_work_packages(const Json& procurement_brief,
                                                   const std::vector<std::string>& resource_roles,
                                                   LanguageArg language) {
  return build_case_set(HOUSING_ADVICE_PACKAGES, procurement_brief, resource_roles, language);
}

// The brief may be incomplete here, since nothing but the schedule depends on it. The topic texts
// come from the table and not from the brief's own scope or deliverables.
Json build_resilience_training_materials_work_packages(const Json& procurement_brief,
                                                       const std::vector<std::string>& resource_roles,
                                                       LanguageArg language) {
  return build_case_set(RESILIENCE_MATERIALS_PACKAGES, procurement_brief, resource_roles, language);
}

// The roles are the caller's choice and are not adapted to the case. An empty list leaves the
// resources text empty in all five records.
Json build_industrial_parks_mapping_work_packages(const Json& procurement_brief,
                                                  const std::vector<std::string>& resource_roles,
                                                  LanguageArg language) {
  return build_case_set(INDUSTRIAL_PARKS_PACKAGES, procurement_brief, resource_roles, language);
}

// Shares its construction with the other three sets, so a change to the record's fields in
// build_case_set reaches this one without an edit here.
Json build_orthodox_governance_assessment_work_packages(const Json& procurement_brief,
                                                        const std::vector<std::string>& resource_roles,
                                                        LanguageArg language) {
  return build_case_set(CHURCH_GOVERNANCE_PACKAGES, procurement_brief, resource_roles, language);
}

// Recognises the case and builds its package set in one step, so callers do not have to pair a
// recogniser with the right builder. A new case needs a branch here, placed with care: the checks
// are not exclusive, and an earlier branch takes the brief from the later ones.
std::optional<Json> case_work_packages(const Json& procurement_brief, const std::vector<std::string>& resource_roles,
                                       LanguageArg language) {
  // Being first, this check settles a brief that fits housing advice and another case as well: one
  // that also mentions industrial parks in its background still gets the housing-advice set.
  if (is_housing_advice_assessment_case(procurement_brief)) {
    return build_housing_advice_assessment_work_packages(procurement_brief, resource_roles, language);
  }
  if (is_resilience_training_materials_case(procurement_brief)) {
    return build_resilience_training_materials_work_packages(procurement_brief, resource_roles, language);
  }
  // The park check accepts a single cue, whereas the church check after it needs three conditions.
  // A church brief whose background mentions an industrial park is therefore settled here and
  // never reaches its own branch.
  if (is_industrial_parks_mapping_case(procurement_brief)) {
    return build_industrial_parks_mapping_work_packages(procurement_brief, resource_roles, language);
  }
  if (is_orthodox_governance_assessment_case(procurement_brief)) {
    return build_orthodox_governance_assessment_work_packages(procurement_brief, resource_roles, language);
  }
  // No set fits, which is reported as an empty optional and not as an empty array. The caller then
  // has to get its work packages by other means.
  return std::nullopt;
}

}  // namespace tq
