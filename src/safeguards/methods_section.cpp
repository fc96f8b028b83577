// The deterministic methods chapter and its fixed texts in the three offer languages.
#include "safeguards/methods_section.hpp"

#include "planning/case_sets.hpp"
#include "planning/work_package_inference.hpp"
#include "safeguards/method_details.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tq {

// Used twice over in the builder: to pick the work packages behind the evidence paragraph and to
// search for its details, both times joined with METHOD_PLANNING_KEYWORDS. A word added here
// therefore shifts the package choice as well as the text that is found.
const std::array<std::string_view, 21> METHOD_EVIDENCE_KEYWORDS = {
    "aineisto", "dokumentti", "selvitysten", "selvitys", "päätösaineiston", "päätös",           "nykytila",
    "process",  "prosessi",   "päätökset",   "hakemus",  "hakemukset",      "avustuspäätökset", "raportointiaineisto",
    "data",     "document",   "material",    "analysis", "analyysi",        "nulages",          "underlag",
};

// The builder uses this list only joined to the evidence keywords. There is no planning paragraph
// in the general layout, so a detail about background, content or structure ends up under the
// evidence base.
const std::array<std::string_view, 14> METHOD_PLANNING_KEYWORDS = {
    "tausta",      "tausta-aineisto", "sisältö",    "sisällöt", "rakenne",   "määrittely", "määritellä",
    "suunnittelu", "suunnitellaan",   "background", "content",  "structure", "planning",   "definition",
};

// Some words stand in the comparison list too, such as "kohderyhmä". A detail that both searches
// would accept goes to the hearing paragraph, because the hearing searches run first and use it
// up.
const std::array<std::string_view, 18> METHOD_HEARING_KEYWORDS = {
    "haastattelu", "haastattelut", "kuulemisilla",      "kuuleminen", "kuullaan",   "sidosryhmä",
    "sidosryhmät", "käyttäjä",     "käyttäjänäkökulma", "intervju",   "horanden",   "hearing",
    "hearings",    "workshop",     "työpaja",           "kysely",     "kohderyhmä", "kohderyhmät",
};

// Mixes whole words with stems such as "tehostamis", "alternativ" and "konsekvens", which are
// there to catch longer forms. Cutting a stem shorter widens the match, so check it against the
// words of the other groups first.
const std::array<std::string_view, 21> METHOD_COMPARISON_KEYWORDS = {
    "vertailu",   "vertailukehikolla", "vaihtoehto", "vaihtoehdot",      "vaikutus",    "vaikutukset",
    "riskit",     "tehostamis",        "säästö",     "mallivaihtoehdot", "asukasryhmä", "asukasryhmien",
    "kohderyhmä", "kohderyhmät",       "comparison", "option",           "impact",      "benchmark",
    "alternativ", "konsekvens",        "risk",
};

// Has two opposite roles. The words pull details and packages towards the iteration paragraph, and
// joined with the reporting keywords they are the exclude words of the evidence, hearing and
// comparison searches. Adding a word here thus also takes candidates away from those three.
const std::array<std::string_view, 20> METHOD_ITERATION_KEYWORDS = {
    "testaus",       "testaaminen", "pilot",        "skenaario",      "skenaariopohjaisissa",
    "koulutuspäivä", "harjoitus",   "harjoitukset", "iterointi",      "iterativ",
    "test",          "training",    "materiaalit",  "luovutus",       "käyttöönotto",
    "palaute",       "palautetta",  "päivitetään",  "viimeistellään", "fasilitoitu",
};

// Serves as search words for the reporting paragraph and as exclude words for the searches of the
// other paragraphs and of the three material lists. The reporting searches themselves run without
// exclude words, so text that speaks of both findings and reports can still land there.
const std::array<std::string_view, 16> METHOD_REPORTING_KEYWORDS = {
    "raportti",         "raportointi",  "johtopäätös",    "johtopäätökset", "suositus",  "suositukset",
    "esitysmateriaali", "toimenpide",   "luovutus",       "report",         "reporting", "recommendation",
    "recommendations",  "presentation", "rekommendation", "rapport",
};

namespace {

using Strings = std::vector<std::string>;
using Views = std::vector<std::string_view>;
using Localized = std::string_view[3];

// Brief texts whose words decide whether the tender asks for an assessment.
constexpr std::string_view ASSESSMENT_MODE_CUES[] = {
    "arviointi", "arvioida", "vaikuttavu", "toimivu", "evaluation", "impact", "benchmark", "vertailu",
};

// Keywords of the three material searches.
constexpr std::string_view PLANNING_MATERIAL_KEYWORDS[] = {
    "sisältöraken", "kohderyh", "toimenpidekort", "opas", "ohje", "materiaalikokonaisuus", "varautumisohje",
};
// "varautumisohje" is a planning keyword as well. The planning search runs before this one, so a
// detail with that word reaches production only if planning left it over, for instance because its
// limit of three was already full.
constexpr std::string_view PRODUCTION_MATERIAL_KEYWORDS[] = {
    "koulutusmateriaal",    "varautumisohje", "harjoitusmateriaal", "kirjallinen",
    "sähköisessä muodossa", "oppaat",         "tuotetaan",
};
// The third material search uses this list, after planning and production. "kohderyh" is shared
// with the planning keywords, so a target-group detail goes to planning first, although the
// paragraph fed by this list stands earlier in the chapter.
constexpr std::string_view MATERIALS_INPUT_KEYWORDS[] = {
    "tausta-aineisto", "verkkokysely", "haastattel", "kohderyh", "tarve", "kysely",
};

// Exclude phrases of the twelve searches (each list complete, shared ones repeated).
constexpr std::string_view EVIDENCE_PRIMARY_EXCLUDES[] = {
    "toimitetaan", "luovutetaan", "lähdeviittaukset", "hankemerkinnöin", "koulutuspäivä", "fasilitoitu",
};
// Holds the six primary phrases plus five on kick-off meetings, decision points, contact persons,
// implementation plans and reporting rhythm. The secondary search adds the service items to its
// pool, and such arrangements are not evidence. A phrase meant for both searches has to be written
// into both lists.
constexpr std::string_view EVIDENCE_SECONDARY_EXCLUDES[] = {
    "toimitetaan",     "luovutetaan",   "lähdeviittaukset", "hankemerkinnöin",      "koulutuspäivä",    "fasilitoitu",
    "aloituspalaveri", "päätöspisteet", "yhteyshenkilöt",   "toteutussuunnitelman", "raportointirytmi",
};
// These phrases concern the start of the work, approval points, delivery formats and commenting
// rhythm. They describe how the project is run, not whom it hears, so a hearing keyword in the
// same text is not enough to let it in.
constexpr std::string_view HEARING_PRIMARY_EXCLUDES[] = {
    "aloitusvaiheessa",
    "hyväksymispisteet",
    "toimitusmuodot",
    "kommentointirytmi",
};
// Repeats the four primary phrases and adds three about meetings and contact persons, because this
// search takes its text from work packages alone, without the brief.
constexpr std::string_view HEARING_SECONDARY_EXCLUDES[] = {
    "aloitusvaiheessa", "hyväksymispisteet", "toimitusmuodot", "kommentointirytmi",
    "aloituspalaveri",  "päätöspisteet",     "yhteyshenkilöt",
};
// Both phrases are delivery terms: handing over in editable form and keeping the source
// references. Words such as "luovutus" or "materiaalit" could otherwise draw that text into the
// testing paragraph.
constexpr std::string_view ITERATION_EXCLUDES[] = {
    "toimitetaan editointikelpoisena",
    "lähdeviittaukset säilyttäen",
};
// Several entries are long on purpose: they hit particular plan sentences about phasing and
// checking while leaving other text with the word "raportti" available. Shortening one to a single
// word would shut out real reporting details.
constexpr std::string_view REPORTING_PRIMARY_EXCLUDES[] = {
    "lähdeviittaukset säilyttäen",
    "työ etenee vaiheittain",
    "jokaisessa vaiheessa tuotokset tarkistetaan",
    "koostettaessa loppuraporttia",
    "työpakettikohtainen toteutussuunnitelma",
    "raportointirytmi hyväksytetään",
};
// The six primary phrases plus two on steering and reporting practices and on agreeing the
// schedule. The secondary search reads only work packages, where project-management wording of
// this kind also matches the reporting keywords.
constexpr std::string_view REPORTING_SECONDARY_EXCLUDES[] = {
    "lähdeviittaukset säilyttäen",
    "työ etenee vaiheittain",
    "jokaisessa vaiheessa tuotokset tarkistetaan",
    "koostettaessa loppuraporttia",
    "työpakettikohtainen toteutussuunnitelma",
    "raportointirytmi hyväksytetään",
    "ohjaus- ja raportointikäytäntöjen",
    "toteutussuunnitelman, aikataulun ja raportointirytmin sopiminen",
};
// Shared by the three material searches. The phrases are typical of the notice itself (what is
// being procured, the contract period, contract negotiations), which may mention the materials
// without saying anything about how they are made.
constexpr std::string_view MATERIAL_EXCLUDES[] = {
    "hankinnan kohteena on",
    "tässä pienhankinnassa",
    "välisellä ajalla",
    "sopimusneuvottelujen yhteydessä",
};

// Names the four detail lists that can receive a signal sentence. Iteration and the material lists
// have no value here, so a sentence for them would need a new value and a new case in the list_of
// lambda of the builder.
enum class DetailList { evidence, hearing, comparison, reporting };

// One rule of the table below: if the lower-cased brief text contains one of the cues, the
// sentence goes to the front of the chosen list. The views point at string literals, so the table
// owns no text and nothing can dangle.
struct SignalSentence {
  DetailList list;
  // When true, the cues are also looked up in the list as it stands at that moment, and a hit
  // there skips the sentence. When false, the brief alone decides.
  bool only_if_missing;
  // Must be written in lower case, since both the brief text and the joined details are
  // lower-cased before the comparison. Most are stems: "sidosryh" covers "sidosryhmät" as well as
  // "sidosryhmien".
  Views cues;
  // Inserted exactly as written, without passing through the finder's polishing, so it has to be a
  // finished sentence with its own full stop.
  std::string_view sentence;
};

// Finnish sentences put in front of a detail list in assessment mode when the brief
// speaks of their subject; applied in this order, each in front of the current list.
const SignalSentence SIGNAL_SENTENCES[] = {
    {DetailList::evidence,
     false,
     {"raportointiaineisto", "raportteja", "raportti", "hakemukset", "hakemus", "avustuspäät", "päätökset",
      "tutkiavustuksia"},
     "Evidenssipohjaan sisällytetään aiempi raportointi, hakemus- ja päätösaineisto sekä muu toimeenpanosta "
     "kertynyt dokumentaatio, jotta kehitystä voidaan tarkastella pitkittäisesti eikä vain yksittäisten "
     "havaintojen kautta."},
    {DetailList::hearing,
     true,
     {"kuulemi", "sidosryh", "seurantaryh", "verkosto"},
     "Kuulemiset kohdennetaan keskeisiin kuntiin, sidosryhmiin ja verkostotoimijoihin, jotta aineistosta nousevat "
     "tulkinnat voidaan tarkentaa käytännön kokemusten avulla."},
    {DetailList::comparison,
     true,
     {"asukasryhm", "kunt", "verrokkima", "verrokkikohte", "väestökehity"},
     "Vaikutuksia vertaillaan kunnittain, eri asukasryhmien näkökulmasta ja tarvittaessa verrokkikohteisiin "
     "peilaten, jotta erot toimeenpanossa ja tuloksissa saadaan näkyviksi."},
    {DetailList::reporting,
     false,
     {"raportti", "esitysmateriaali", "ruotsinkiel", "käännös", "yhteenveto"},
     "Johtopäätökset kootaan päätöksentekoa tukevaan loppuraporttiin, tiiviisiin esitysyhteenvetoihin ja "
     "tarvittaviin kieliversioihin."},
    {DetailList::evidence,
     false,
     {"2023", "2024", "2025", "2026", "2027", "hakemukset", "hakemus", "päätökset", "päätösaineisto"},
     "Arviointi nojaa ajallisesti vertailukelpoiseen raportointi-, hakemus- ja päätösaineistoon, jotta "
     "toimeenpanoa voidaan tarkastella koko arvioitavalta jaksolta eikä vain yksittäisen vuoden havaintojen "
     "kautta."},
    {DetailList::hearing,
     false,
     {"seurantaryh", "verkosto", "kunt", "sidosryh"},
     "Kuulemisissa hyödynnetään kuntien lisäksi seurantaryhmän, verkostotoimijoiden ja muiden keskeisten "
     "sidosryhmien näkemyksiä, jotta toimeenpanon erot, käytännön esteet ja toimiviksi osoittautuneet ratkaisut "
     "saadaan näkyviin."},
    {DetailList::comparison,
     false,
     {"asukasryhm", "väestö", "verrokk", "kunn"},
     "Vertailussa erotellaan vaikutukset kuntatyypeittäin, asukasryhmittäin ja tarvittaessa verrokkikohteisiin "
     "peilaten, jotta voidaan tunnistaa, missä olosuhteissa malli toimii parhaiten ja missä se tarvitsee "
     "muutoksia."},
    {DetailList::reporting,
     false,
     {"ruotsinkiel", "käännös", "esitys", "esitysmateriaali", "tilaisuudessa"},
     "Tulokset kootaan loppuraportin lisäksi päätöksentekoa tukevaan esitysaineistoon ja tarvittaviin "
     "kieliversioihin, jotta havaintoja voidaan hyödyntää sekä valmistelussa että toimeenpanon "
     "jatkoratkaisuissa."},
};

// Keyword groups whose details say the same thing: only the first detail of a group stays.
const std::vector<Views> EVIDENCE_PRUNE_GROUPS = {
    {"raportointi", "hakemus"}, {"hakemus", "päätös"}, {"evidenssi", "dokumentaatio"}};
// Which detail survives depends on the list order, since the first one of a group stays. The
// builder puts signal sentences in front before pruning, so they win over tender details on the
// same subject.
const std::vector<Views> HEARING_PRUNE_GROUPS = {
    {"kuulemis", "sidosryh"}, {"kuulemis", "verkosto"}, {"kunt", "sidosryh"}};
// Like the signal table, these groups hold vectors and are filled during program start-up, not at
// compile time. Code that runs in a static initializer of another source file must not call the
// builder, as the groups may not be filled yet.
const std::vector<Views> COMPARISON_PRUNE_GROUPS = {
    {"asukasryhm", "vaikut"}, {"verrokk", "vertail"}, {"kunt", "toimintaympäristö"}};
// Stems, so that inflected forms count: "johtopäät" covers both "johtopäätös" and
// "johtopäätökset". A new signal sentence for reporting should be checked against these groups, or
// it may push out the one already in the list.
const std::vector<Views> REPORTING_PRUNE_GROUPS = {
    {"loppuraport", "päätöksenteko"}, {"esitys", "kieliversio"}, {"johtopäät", "suosit"}};

// ---------------------------------------------------------------------------
// General variant texts

constexpr Localized GENERAL_INTRODUCTION = {
    "Tässä luvussa kuvaamme, miten toimeksianto käytännössä toteutetaan. Menetelmäluku keskittyy aineistopohjaan, "
    "täydentävään tiedonkeruuseen, analyysitapaan, vertailulogiikkaan ja raportointiin, kun taas "
    "työpakettitaulukot kuvaavat työn operatiivisen vaiheistuksen.",
    "We describe in this section how the assignment is carried out in practice. The methods chapter focuses on the "
    "evidence base, additional data collection, analytical approach, comparison logic and reporting, while the work "
    "package tables describe the operational phasing of the work.",
    "I detta avsnitt beskriver vi hur uppdraget genomfors i praktiken. Metodkapitlet fokuserar pa evidensbasen, "
    "kompletterande datainsamling, analyssattet, jamforelselogiken och rapporteringen, medan arbetspakettabellerna "
    "beskriver arbetets operativa fasindelning.",
};

// The columns of each localized text are Finnish, English and Swedish, and the builder picks one
// with language.index(). The order must stay the same in each table. The number can be part of
// this text because the evidence paragraph is always the first one after the introduction.
constexpr Localized EVIDENCE_HEADER = {"1) Aineistopohjan muodostaminen", "1) Building the evidence base",
                                       "1) Uppbyggnad av evidensbasen"};
// The fixed "2)" holds because only the evidence paragraph comes before it. When there are no
// hearing details the paragraph is left out, and the comparison paragraph takes number 2 instead.
constexpr Localized HEARING_HEADER = {"2) Täydentävä tiedonkeruu ja käyttäjänäkökulma",
                                      "2) Complementary data collection and user perspective",
                                      "2) Kompletterande datainsamling och anvandarperspektiv"};
// Headers after the first two carry the paragraph's number in front.
constexpr Localized COMPARISON_HEADER = {"Arviointi, vertailu ja vaihtoehtojen muodostaminen",
                                         "Assessment, comparison and option building",
                                         "Bedomning, jamforelse och framtagning av alternativ"};
// Number 4 when the hearing paragraph is present and 3 when it is not. The paragraph appears only
// if the iteration list brings something that the hearing list lacks.
constexpr Localized ITERATION_HEADER = {"Iterointi, testaus ja viimeistely", "Iteration, testing and refinement",
                                        "Iteration, testning och forfining"};
// Closes the general layout, so its number depends on both optional paragraphs: 5 with hearing and
// iteration, 4 with one of them, 3 with neither.
constexpr Localized REPORTING_HEADER = {"Synteesi, suositukset ja raportointi",
                                        "Synthesis, recommendations and reporting",
                                        "Syntes, rekommendationer och rapportering"};

// The columns are not word-for-word translations: the Finnish one already promises sorting by
// evaluation question, while the other two speak only of a common frame and one evidence base. Do
// not assume that an edit in one column has a counterpart in the others.
constexpr Localized EVIDENCE_OPENING = {
    "Työ käynnistyy kokoamalla toimeksiannon kannalta keskeinen dokumentti- ja tausta-aineisto yhteiseen "
    "analyysikehikkoon. Samalla aineisto luokitellaan arviointikysymyksittäin niin, että myöhemmässä analyysissa "
    "voidaan erottaa toisistaan nykytila, tavoitteet, toteutusratkaisut ja havaitut vaikutukset.",
    "The work begins by assembling the core documentary and background material into a common analytical frame so "
    "that the evaluation rests on one transparent evidence base from start to finish.",
    "Arbetet inleds med att samla det centrala dokument- och bakgrundsmaterialet i en gemensam analysram sa att "
    "utvarderingen vilar pa en transparent evidensbas fran borjan till slut.",
};
// Appended only in assessment mode. The Finnish column speaks of the goals of a law, the others of
// goals in general, so the text would be out of place in a tender that asks for no evaluation.
constexpr Localized EVIDENCE_ASSESSMENT_ADDITION = {
    "Aineistot jäsennetään arviointikysymyksittäin niin, että lain tavoitteet, toimeenpanon ratkaisut, "
    "resurssikehitys ja toteutuneet vaikutukset voidaan erottaa toisistaan analyysissa.",
    "The material is organised against the evaluation questions so that goals, implementation choices, resourcing "
    "and observed impacts can be separated analytically.",
    "Materialet struktureras mot utvarderingsfragorna sa att mal, genomforandelosningar, resursutveckling och "
    "observerade effekter kan skiljas at i analysen.",
};
// Printed only together with at least one hearing detail, so it may promise targeted data
// collection without claiming it for a tender where nothing on hearings was found.
constexpr Localized HEARING_OPENING = {
    "Dokumenttiaineiston havaintoja täydennetään kohdennetulla tiedonkeruulla. Kuulemiset ja muut täydentävät "
    "aineistot valitaan niin, että ne avaavat käytännön toimivuutta, kokemuksia, tarpeita ja mahdollisia "
    "ristiriitoja pelkän asiakirjatarkastelun rinnalle.",
    "The documentary findings are deepened through targeted data collection so that the evaluation does not remain "
    "a purely structural review but also captures practical functioning, experience and needs.",
    "Iakttagelserna fran dokumentmaterialet fordjupas genom riktad datainsamling sa att utvarderingen inte stannar "
    "vid enbart strukturell granskning utan ocksa fangar praktisk funktion, erfarenheter och behov.",
};
// Speaks of municipalities, stakeholders and network actors, and thus presumes a public-sector
// evaluation. Assessment mode is the one condition for it; the cues of the hearing signal
// sentences are not consulted.
constexpr Localized HEARING_ASSESSMENT_ADDITION = {
    "Kuulemiset suunnitellaan niin, että mukana on erilaisia kuntia, keskeisiä sidosryhmiä ja verkostotoimijoita, "
    "jolloin voidaan verrata kokemuksia sekä toteutustapojen että tulosten näkökulmasta.",
    "Hearings are designed to include different municipalities, key stakeholders and network actors so that both "
    "implementation practices and outcomes can be compared through lived experience.",
    "Horandena planeras sa att olika kommuner, centrala intressenter och natverksaktorer ingar, vilket gor det "
    "mojligt att jamfora bade genomforandesatt och utfall utifran praktiska erfarenheter.",
};
// The comparison paragraph is printed even when its detail list is empty. The opening therefore
// has to stand on its own and must not point ahead to details that may not follow.
constexpr Localized COMPARISON_OPENING = {
    "Analyysivaiheessa aineistot, havainnot ja täydentävä tiedonkeruu kootaan samaan vertailukehikkoon. Tässä "
    "vaiheessa vertaamme löydöksiä eri kohderyhmien, alueiden, toimintamallien tai vaihtoehtojen välillä ja "
    "testaamme, mitkä havainnot ovat aidosti merkityksellisiä johtopäätösten kannalta.",
    "In the analytical phase, materials, observations and complementary data collection are brought into one "
    "comparison frame so that the current state, impacts, options and feasibility can be assessed consistently.",
    "I analysfasen samlas material, observationer och kompletterande datainsamling i en gemensam jamforelseram sa "
    "att nulage, konsekvenser, alternativ och genomforbarhet kan bedomas konsekvent.",
};
// Follows the opening directly in the same paragraph, before the tender details, so it has to read
// on from the opening in each of the three languages.
constexpr Localized COMPARISON_ASSESSMENT_ADDITION = {
    "Vertailussa erotellaan, mikä selittyy toimintamallilla, mikä resurssien muutoksilla ja mikä paikallisella "
    "toimintaympäristöllä, jotta johtopäätökset eivät jää yleiselle tasolle.",
    "The comparison distinguishes what is explained by the operating model, what by changes in resources and what "
    "by the local operating environment so that the conclusions do not remain generic.",
    "Jamforelsen skiljer mellan vad som forklaras av verksamhetsmodellen, vad som beror pa resursforandringar och "
    "vad som hanger samman med den lokala verksamhetsmiljon, sa att slutsatserna inte blir allmanna.",
};
// As with the comparison, this paragraph comes out with or without details, so the text must be
// complete in itself.
constexpr Localized REPORTING_OPENING = {
    "Lopuksi havainnot, vertailut ja johtopäätökset kootaan yhdeksi perustelluksi kokonaisuudeksi. Tavoitteena on "
    "tehdä näkyväksi, mitä aineisto osoittaa, mitä vaihtoehtoja on perusteltua edistää ja mitä jatkotoimia tai "
    "päätöksiä tuloksista seuraa.",
    "Finally, the findings, comparisons and conclusions are assembled into one justified whole that the client can "
    "use for decision-making and further implementation.",
    "Slutligen sammanfors observationer, jamforelser och slutsatser till en motiverad helhet som bestallaren kan "
    "anvanda for beslut och fortsatt genomforande.",
};
// Promises options with impacts and implementation conditions, which only an evaluation delivers;
// without assessment mode the paragraph goes straight from the opening to the details.
constexpr Localized REPORTING_ASSESSMENT_ADDITION = {
    "Johtopäätökset johdetaan suoraan analyysista ja kuvataan päätöksentekoa tukevina vaihtoehtoina, joiden "
    "vaikutukset, toteuttamisedellytykset ja jatkovalmistelun tarpeet tehdään näkyviksi.",
    "Conclusions are derived directly from the analysis and formulated as decision-supporting options whose "
    "impacts, implementation conditions and follow-up preparation needs are made explicit.",
    "Slutsatserna harleds direkt ur analysen och formuleras som beslutsstodjande alternativ dar effekter, "
    "genomforandeforutsattningar och behov av fortsatt beredning goras tydliga.",
};
// Worded as a condition ("in assignments where...") and used without an assessment addition, so
// the same text serves both modes.
constexpr Localized ITERATION_OPENING = {
    "Niissä toimeksiannoissa, joissa ratkaisuja tai materiaaleja pitää testata, työ sisältää myös iteratiivisen "
    "vaiheen, jossa havaintoja kokeillaan käytännössä ja kokonaisuutta täsmennetään ennen lopullista luovutusta.",
    "In assignments where solutions or materials must be tested, the work also includes an iterative phase in which "
    "the findings are tried in practice and the whole is refined before final delivery.",
    "I uppdrag dar losningar eller material behover testas ingar ocksa en iterativ fas dar observationerna provas i "
    "praktiken och helheten preciseras fore slutlig leverans.",
};

// ---------------------------------------------------------------------------
// Materials variant texts

constexpr Localized MATERIALS_INTRODUCTION = {
    "Tässä luvussa kuvaamme, miten materiaalikokonaisuus suunnitellaan, tuotetaan, testataan ja viimeistellään "
    "käytännössä. Menetelmäluku keskittyy lähtöaineistoon, sisältörakenteeseen, käytännön testaukseen ja "
    "viimeistelyyn, kun taas työpakettitaulukot kuvaavat työn operatiivisen vaiheistuksen.",
    "In this chapter, we describe how the material package is designed, produced, tested and finalised in practice. "
    "The methods chapter focuses on the source material, the content design logic, practical testing and final "
    "refinement, while the work package tables describe the operational phasing of the work.",
    "I detta avsnitt beskriver vi hur materialhelheten planeras, produceras, testas och fardigstalls i praktiken. "
    "Metodkapitlet fokuserar pa underlaget, innehallslogiken, den praktiska testningen och den slutliga "
    "forfiningen, medan arbetspakettabellerna beskriver arbetets operativa fasindelning.",
};

// The first three materials paragraphs are printed unconditionally and in a fixed order, so their
// numbers are part of the header text. Making one of them optional would mean moving to computed
// numbers, as the last header already does.
constexpr Localized MATERIALS_SOURCE_HEADER = {"1) Lähtöaineiston ja käyttäjätarpeiden kokoaminen",
                                               "1) Building the source material and user needs picture",
                                               "1) Sammanstallning av underlag och anvandarbehov"};
constexpr Localized MATERIALS_STRUCTURE_HEADER = {"2) Sisältörakenteen ja materiaalilogiiikan suunnittelu",
                                                  "2) Designing the content structure and material logic",
                                                  "2) Planering av innehallsstruktur och materiallogik"};
// Ends without a full stop, like the other headers, because method_paragraph puts one between the
// header and the opening.
constexpr Localized MATERIALS_PRODUCTION_HEADER = {"3) Materiaalien tuotanto", "3) Producing the materials",
                                                   "3) Produktion av material"};
// Can carry a fixed 4 although the paragraph is optional: the three before it are always there,
// and only the closing paragraph has to move when this one is missing.
constexpr Localized MATERIALS_TESTING_HEADER = {"4) Skenaariopohjainen testaus ja iterointi",
                                                "4) Scenario-based testing and iteration",
                                                "4) Scenariobaserad testning och iteration"};
// Numbered 5) after the testing paragraph, 4) without it.
constexpr Localized MATERIALS_FINAL_HEADER = {"Viimeistely, luovutus ja käyttöönoton tuki",
                                              "Final refinement, handover and implementation support",
                                              "Slutlig forfining, overlamning och stod for ibruktagning"};

// Mentions survey and interview findings and target-group needs, the same subjects that
// MATERIALS_INPUT_KEYWORDS looks for, so the details that follow it continue the thought.
constexpr Localized MATERIALS_PLANNING_OPENING = {
    "Työ käynnistyy kokoamalla tilaajan tausta-aineisto, kysely- ja haastatteluhavainnot sekä kohderyhmien tarpeet "
    "yhteiseen suunnittelukehikkoon, jotta materiaalikokonaisuus perustuu todellisiin käyttötilanteisiin eikä "
    "yleisiin oletuksiin.",
    "The work begins by assembling the client’s background materials, survey and interview findings and "
    "target-group needs into one design frame so that the material package is based on real use situations rather "
    "than generic assumptions.",
    "Arbetet inleds med att samla bestallarens bakgrundsmaterial, observationer fran enkat och intervjuer samt "
    "malgruppernas behov i en gemensam planeringsram sa att materialhelheten bygger pa verkliga "
    "anvandningssituationer i stallet for allmanna antaganden.",
};
constexpr Localized MATERIALS_PRODUCTION_OPENING = {
    "Seuraavaksi aineistosta rakennetaan sisällöllisesti johdonmukainen materiaalikokonaisuus, jossa "
    "varautumisohje, koulutusmateriaalit ja harjoitusmateriaalit tukevat toisiaan ja ohjaavat käyttäjää käytännön "
    "toimintaan.",
    "The material is then turned into a coherent package in which the preparedness guide, training materials and "
    "exercise materials support each other and guide the user in practical action.",
    "Darefter omvandlas underlaget till en innehallsmassigt sammanhallen materialhelhet dar beredskapsguiden, "
    "utbildningsmaterialet och ovningsmaterialet stodjer varandra och vagleder anvandaren i praktiskt handlande.",
};
// Shown only when the iteration search found something in the tender or the plan. A materials
// tender without a trace of testing thus gets no promise of scenarios and exercises from this
// paragraph.
constexpr Localized MATERIALS_TESTING_OPENING = {
    "Materiaalien toimivuutta testataan käytännönläheisesti skenaarioiden ja harjoitusten avulla, jotta havaitaan "
    "mitkä ratkaisut toimivat käyttötilanteissa ja mitä pitää vielä selkeyttää ennen lopullista luovutusta.",
    "The functionality of the materials is tested through practical scenarios and exercises so that it becomes "
    "visible which solutions work in use situations and what still needs clarification before final delivery.",
    "Materialens funktion testas genom praktiska scenarier och ovningar sa att det blir synligt vilka losningar som "
    "fungerar i anvandningssituationer och vad som fortfarande behover tydliggoras fore slutlig leverans.",
};
// Always printed as the end of the materials layout, followed by up to four reporting details. It
// has to make sense both after the testing paragraph and directly after production.
constexpr Localized MATERIALS_FINAL_OPENING = {
    "Lopuksi materiaalit viimeistellään palautteen perusteella ja toimitetaan tilaajalle käyttövalmiina "
    "kokonaisuutena, jota voidaan hyödyntää koulutuksessa, viestinnässä ja käyttöönotossa.",
    "Finally, the materials are refined on the basis of feedback and delivered to the client as a ready-to-use "
    "whole that can be used in training, communication and implementation.",
    "Slutligen forfinas materialen utifran responsen och overlamnas till bestallaren som en fardig helhet som kan "
    "anvandas i utbildning, kommunikation och ibruktagning.",
};

// ---------------------------------------------------------------------------
// Church-administration assessment: the whole section is fixed.

constexpr Localized ORTHODOX_PARAGRAPHS[6] = {
    {"Toteutamme toimeksiannon menetelmäohjattuna arviointina, jossa dokumenttianalyysi, kuulemiset, taloudellinen "
     "ja toiminnallinen arviointi, vaihtoehtojen vertailu ja suositustyö muodostavat yhden päätöksentekoa tukevan "
     "prosessin. Työpakettitaulukot kuvaavat työn operatiivisen vaiheistuksen, ja tässä luvussa kuvataan, millä "
     "menetelmillä kukin vaihe toteutetaan.",
     "We implement the assignment as a method-driven evaluation in which document analysis, hearings, financial and "
     "operational assessment, option comparison and recommendation work form one decision-support process. The work "
     "package tables describe the operational phasing of the work, while this chapter explains the methods by which "
     "each phase is carried out.",
     "Vi genomfor uppdraget som en metoddriven utvardering dar dokumentanalys, horanden, ekonomisk och "
     "verksamhetsmassig bedomning, jamforelse av alternativ och arbete med rekommendationer bildar en sammanhallen "
     "beslutsstodjande process. Arbetspakettabellerna beskriver arbetets operativa fasindelning, medan detta kapitel "
     "beskriver med vilka metoder varje fas genomfors."},
    {"1) Dokumentti- ja päätösaineiston analyysi. Kokoamme kirkon keskushallintoa ja palvelukeskusta koskevat "
     "päätökset, aiemmat selvitykset, rakenne- ja prosessikuvaukset sekä taloushallinnon aineistot yhteiseen "
     "analyysikehikkoon. Kehikko erottelee toisistaan tehtävät, ohjaus- ja päätöksentekorakenteet, työnkulut, "
     "kustannusajurit ja päällekkäisyydet. Näin nykytilan kuva perustuu dokumentoituun tietoon, ja myöhemmät "
     "kuulemiset voidaan kohdentaa niihin kysymyksiin, joihin aineisto ei yksin vastaa.",
     "1) Document-based current-state analysis. We gather the decisions, earlier studies, structure and process "
     "descriptions and financial administration material concerning the church's central administration and service "
     "centre into one analysis frame. The frame separates tasks, governance and decision-making structures, "
     "workflows, cost drivers and overlaps from each other. The picture of the current state thus rests on "
     "documented evidence, and the later hearings can focus on the questions that the material alone cannot answer.",
     "1) Dokumentbaserad nulagesanalys. Vi samlar beslut, tidigare utredningar, struktur- och processbeskrivningar "
     "samt material om ekonomiforvaltningen for kyrkans centralforvaltning och servicecenter i en gemensam "
     "analysram. Ramen skiljer mellan uppgifter, styr- och beslutsstrukturer, arbetsfloden, kostnadsdrivare och "
     "overlappningar. Bilden av nulaget vilar darmed pa dokumenterad kunskap, och de senare horandena kan riktas mot "
     "de fragor som materialet ensamt inte besvarar."},
    {"2) Kuulemiset ja käyttäjänäkökulman kokoaminen. Täydennämme dokumenttianalyysia kohdennetuilla kuulemisilla, "
     "joihin osallistuu palvelukeskuksen henkilöstöä ja seurakuntien edustajia. Kuulemisissa selvitetään "
     "palvelupolkujen toimivuutta, kitkakohtia, päällekkäistä työtä ja seurakuntien tarpeita palveluiden suhteen. "
     "Havainnot analysoidaan samassa analyysikehikossa kuin dokumenttiaineisto, jotta kokemusperäinen tieto ja "
     "asiakirjoista tehdyt havainnot voidaan suhteuttaa toisiinsa.",
     "2) Hearings and user-perspective evidence. The document analysis is complemented by targeted hearings of "
     "service-centre staff and parish representatives. The hearings examine how service paths work, where the "
     "friction points and duplicated work lie and what the parishes need from the services. The findings are "
     "analysed in the same frame as the documentary material, so that experience-based knowledge and the "
     "observations drawn from the documents can be related to each other.",
     "2) Horanden och anvandarperspektiv. Dokumentanalysen kompletteras med riktade horanden av servicecentrets "
     "personal och foretradare for forsamlingarna. Horandena belyser hur servicevagarna fungerar, var "
     "friktionspunkterna och dubbelarbetet finns och vilka behov forsamlingarna har av tjansterna. Iakttagelserna "
     "analyseras i samma ram som dokumentmaterialet, sa att erfarenhetsbaserad kunskap och iakttagelser ur "
     "dokumenten kan stallas mot varandra."},
    {"3) Taloudellinen ja toiminnallinen arviointi. Arvioimme keskushallinnon ja palvelukeskuksen toimintaa yhtä "
     "aikaa taloudellisesta ja toiminnallisesta näkökulmasta: kustannusrakenne, resurssien käyttö, prosessien "
     "tehokkuus ja palvelukyky tarkastellaan rinnakkain. Yhdistetty tarkastelu osoittaa, missä kustannukset "
     "syntyvät ja miten ne suhteutuvat palvelun laatuun. Tämän perusteella tunnistetaan realistiset säästö- ja "
     "tehostamismahdollisuudet, jotka eivät heikennä seurakuntien saamaa palvelua.",
     "3) Financial and operational assessment. We assess the central administration and the service centre from the "
     "financial and the operational perspective at the same time: cost structure, use of resources, process "
     "efficiency and service capability are examined side by side. The combined view shows where costs arise and how "
     "they relate to the quality of service. On this basis we identify realistic savings and efficiency potential "
     "that does not weaken the service the parishes receive.",
     "3) Ekonomisk och verksamhetsmassig bedomning. Vi bedomer centralforvaltningen och servicecentret samtidigt ur "
     "ett ekonomiskt och ett verksamhetsmassigt perspektiv: kostnadsstruktur, resursanvandning, processernas "
     "effektivitet och servicekapacitet granskas sida vid sida. Den samlade granskningen visar var kostnaderna "
     "uppstar och hur de forhaller sig till tjansternas kvalitet. Utifran detta identifieras realistiska besparings- "
     "och effektiviseringsmojligheter som inte forsvagar servicen till forsamlingarna."},
    {"4) Vaihtoehtojen muodostaminen ja vertailu. Muodostamme toisistaan selvästi erottuvia "
     "toimintamallivaihtoehtoja, kuten yhteistyömallit, tehtävien uudelleenjärjestely, ulkoistaminen ja tehtävistä "
     "luopuminen. Vaihtoehtoja verrataan yhdenmukaisella vertailukehikolla, jossa tarkastellaan taloudellisia "
     "vaikutuksia, palvelukykyä, toteutettavuutta, riskejä ja vaikutuksia päätöksentekorakenteisiin. Vertailu tekee "
     "näkyväksi kunkin vaihtoehdon hyödyt, edellytykset ja kustannukset.",
     "4) Formulation and comparison of alternative operating models. We formulate clearly distinct operating-model "
     "options, such as cooperation models, reorganised tasks, outsourcing and giving up tasks. The options are "
     "compared on one consistent frame covering financial impact, service capability, feasibility, risks and effects "
     "on decision-making structures. The comparison makes the benefits, preconditions and costs of each option "
     "visible.",
     "4) Utformning och jamforelse av alternativa verksamhetsmodeller. Vi utformar tydligt atskilda alternativ for "
     "verksamhetsmodellen, till exempel samarbetsmodeller, omorganiserade uppgifter, utkontraktering och att avsta "
     "fran uppgifter. Alternativen jamfors i en enhetlig ram som omfattar ekonomiska konsekvenser, servicekapacitet, "
     "genomforbarhet, risker och effekter pa beslutsstrukturerna. Jamforelsen synliggor fordelar, forutsattningar "
     "och kostnader for varje alternativ."},
    {"5) Johtopäätösten ja suositusten kokoaminen. Kokoamme havainnot, vaihtoehdot ja vaikutusarviot yhdeksi "
     "perustelluksi kokonaisuudeksi, joka etenee nykytilan analyysista vaihtoehtojen vertailuun ja suosituksiin. "
     "Suositukset perustellaan analyysilla, ja niiden toteuttamisedellytykset ja jatkovalmistelun tarpeet kuvataan "
     "selkeästi. Loppuraportti laaditaan niin, että kirkolliskokous voi tehdä sen pohjalta perustellun päätöksen "
     "keskushallinnon ja palvelukeskuksen tulevasta toimintamallista.",
     "5) Synthesis, recommendations and reporting. We combine the findings, options and impact assessments into one "
     "justified line of argument that runs from the current-state analysis through the comparison of options to the "
     "recommendations. Each recommendation is grounded in the analysis, and its implementation conditions and further "
     "preparation needs are described explicitly. The final report is written to support the decision of the Church "
     "Assembly on the future operating model of the central administration and the service centre.",
     "5) Syntes, rekommendationer och rapportering. Vi sammanfor iakttagelser, alternativ och konsekvensbedomningar "
     "till en motiverad argumentationslinje som gar fran nulagesanalysen via jamforelsen av alternativ till "
     "rekommendationerna. Varje rekommendation grundas i analysen, och dess genomforandeforutsattningar och behov av "
     "fortsatt beredning beskrivs tydligt. Slutrapporten utformas for att stodja Kyrkomotets beslut om den framtida "
     "verksamhetsmodellen for centralforvaltningen och servicecentret."},
};

// Smallest number of package records for which the fixed text is used. With four records the
// builder goes on to the general layout, with five it returns the fixed six paragraphs.
constexpr std::size_t ORTHODOX_MINIMUM_PACKAGES = 5;

// ---------------------------------------------------------------------------

std::size_t count_records(const Json& list) {
  std::size_t count = 0;
  // A value that is not an array, null included, counts as zero records, so a plan without a
  // package list ends up below the minimum instead of raising an error.
  if (list.is_array()) {
    for (const Json& item : list) {
      // Entries that are not objects do not count as packages: a list of two objects and one
      // string gives 2.
      if (item.is_object()) ++count;
    }
  }
  return count;
}

// Writes the separator only when the output already holds text. Empty items at the start therefore
// leave no leading separator, while an empty item in the middle gives two in a row.
std::string join(const Strings& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Copies the views, not the characters, so the result is valid as long as the underlying literals,
// which here means for the whole program. Words that occur in two groups are kept twice, which
// does no harm in a list that is only matched against.
Views concat(std::initializer_list<Keywords> groups) {
  Views out;
  for (Keywords group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// The count is clamped to the size, so asking for 3 of a two-item list returns both items, and an
// empty list stays empty. Without the clamp the end iterator would run past the vector. The cast
// only turns the unsigned count into the signed type of iterator arithmetic.
Strings first_n(const Strings& items, std::size_t count) {
  return Strings(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
}

// The lower-cased brief texts that decide the mode and the signal sentences.
std::string brief_keyword_text(const Json& brief) {
  // Texts gathered for cue matching only; they are never printed. Their order does not matter,
  // because the joined result is only tested for whether it contains certain words.
  Strings parts;
  // Normalises one value and drops it if nothing is left, so blank fields add no stray spaces to
  // the joined text.
  auto add = [&](const Json& value) {
    std::string clean = normalize_whitespace(text_of(value));
    if (!clean.empty()) parts.push_back(std::move(clean));
  };
  // Accepts a brief field in either shape: an array is added item by item, a single value as one
  // text, and null is skipped.
  auto add_list = [&](const Json& value) {
    if (value.is_array()) {
      for (const Json& item : value) add(item);
    } else if (!value.is_null()) {
      add(value);
    }
  };
  add(json_field(brief, "procurement_object"));
  add(json_field(brief, "background"));
  // These fields and the source map widen the basis for the mode decision. Adding a key here can
  // switch a tender into assessment mode or trigger further signal sentences, not just add text.
  for (const char* key : {"service_scope_items", "client_goals", "deliverables", "attachments_and_references"}) {
    add_list(json_field(brief, key));
  }
  // Only the "text" member of each entry is used, so words in the other members of a source map
  // entry cannot act as cues.
  const Json& source_map = json_field(brief, "source_map");
  if (source_map.is_array()) {
    for (const Json& entry : source_map) add(json_field(entry, "text"));
  }
  // The space between the parts keeps the end of one field and the start of the next from forming
  // a cue together. Lower-casing is needed because the cues are in lower case, including letters
  // such as "ä" and "ö".
  return to_lower(join(parts, " "));
}

// Builds the paragraph as header, full stop, opening sentence and then the details, one space
// apart. Header "2) Hearings" with opening "We ask users." and detail "Staff are heard." gives "2)
// Hearings. We ask users. Staff are heard." Only the opening goes through sentence_from_fragment,
// so the details must already be sentences. With no details the paragraph ends after the opening.
std::string method_paragraph(std::string_view header, std::string_view opening, const Strings& details) {
  std::string paragraph = std::string(header) + ". " + sentence_from_fragment(opening);
  for (const std::string& detail : details) {
    paragraph += ' ';
    paragraph += detail;
  }
  return normalize_whitespace(paragraph);
}

// For headers whose place depends on optional paragraphs: number 4 and "Iteration" give "4)
// Iteration". Headers that already contain their number must not be passed in, or it would appear
// twice.
std::string numbered(std::size_t number, std::string_view header) {
  return std::to_string(number) + ") " + std::string(header);
}

// Returns the opening alone outside assessment mode, otherwise the opening, a space and the
// addition. Joining them here makes both one opening for method_paragraph, so the tender details
// always follow the fixed text.
std::string with_addition(std::string_view opening, std::string_view addition, bool assessment) {
  std::string text(opening);
  if (assessment) {
    text += ' ';
    text += addition;
  }
  return text;
}

// Both builders return through here, so a caller gets the same shape, a title and a list of
// paragraph strings, whichever layout was chosen. The title comes from the standard titles under
// the key "2.3.methods" in the offer language.
Json section_record(LanguageArg language, const Strings& paragraphs) {
  Json section = Json::object();
  section["title"] = standard_section_title(language, "2.3.methods");
  section["paragraphs"] = paragraphs;
  return section;
}

}  // namespace

// Returns the fixed church-administration chapter, or nullopt when the plan has fewer than five
// package records. It does not test what kind of case the brief describes; a caller has to do that
// first, as build_methods_section_from_plan does. No detail search is involved, so the result
// depends only on the language once the minimum is met.
std::optional<Json> build_orthodox_methods_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                             LanguageArg language) {
  if (count_records(json_field(offer_plan, "operational_work_packages")) < ORTHODOX_MINIMUM_PACKAGES)
    return std::nullopt;
  Strings paragraphs;
  // Takes one language column from each of the six rows: the introduction and the five numbered
  // paragraphs. The numbers are part of the texts, so rows cannot be reordered or dropped without
  // renumbering.
  for (const Localized& paragraph : ORTHODOX_PARAGRAPHS) paragraphs.emplace_back(paragraph[language.index()]);
  return section_record(language, paragraphs);
}

// Works in stages that build on each other: settle the mode, run the searches in a fixed order,
// merge their results into one list per paragraph, put signal sentences in front, remove repeats
// and finally lay out the paragraphs. Returns nullopt when the plan offers neither service items
// nor work packages. The fixed church text, if it applies, is returned before a single search
// runs.
std::optional<Json> build_methods_section_from_plan(const Json& procurement_brief, const Json& offer_plan,
                                                    LanguageArg language) {
  MethodDetailFinder finder(procurement_brief, offer_plan, language);
  // A reference into the finder, valid only while the finder exists. The finder is a local of this
  // function, so the list must not leave it; the returned section holds copies of the texts.
  const PackageList& packages = finder.work_packages();
  // One of the two is enough to go on. A rich brief does not help here: without service items and
  // packages there is no chapter.
  if (finder.service_items().empty() && packages.empty()) return std::nullopt;

  // Comes before the mode checks, so a church-administration case gets its fixed text regardless
  // of assessment or materials words. If the plan has too few packages the call returns nullopt
  // and the case continues like any other tender.
  if (is_orthodox_governance_assessment_case(procurement_brief)) {
    if (auto fixed = build_orthodox_methods_section_from_plan(procurement_brief, offer_plan, language)) return fixed;
  }

  const std::size_t col = language.index();
  const std::string keyword_text = brief_keyword_text(procurement_brief);
  // Materials mode takes precedence. A materials tender that also mentions "arviointi" gets
  // neither the assessment additions nor the signal sentences.
  const bool materials_mode = is_materials_delivery_case(procurement_brief);
  // A single cue anywhere in the gathered brief text is enough. Several cues are stems, so
  // "vaikuttavuuden" counts through "vaikuttavu".
  const bool assessment_mode = !materials_mode && contains_any(keyword_text, ASSESSMENT_MODE_CUES);

  // Static so that the joined list is built once, on the first call, and reused. The searches
  // receive it as a span, which does not own its words, so the vector has to outlive them; a
  // temporary in the call would be riskier to move around.
  static const Views evidence_keywords = concat({METHOD_EVIDENCE_KEYWORDS, METHOD_PLANNING_KEYWORDS});
  // Exclude words for the evidence, hearing and comparison searches. They leave text on testing
  // and reporting to the later searches, which would otherwise find it used up.
  static const Views iteration_reporting = concat({METHOD_ITERATION_KEYWORDS, METHOD_REPORTING_KEYWORDS});

  // Package groups, once per build.
  const PackageList first_two(packages.begin(), packages.begin() + std::min<std::ptrdiff_t>(2, packages.size()));
  // The check is needed because back() on an empty vector is undefined, and a plan with service
  // items but no packages does get this far.
  const PackageList last_one = packages.empty() ? PackageList{} : PackageList{packages.back()};
  // Falls back to the first two packages in plan order, or to the only one if there is just one,
  // on the idea that evidence is gathered early in the work.
  const PackageList evidence_packages = finder.matching_packages(evidence_keywords, first_two);
  // No fallback here or for comparison and iteration. If no package matches, the group is empty,
  // and an empty subset makes the search cover all packages instead of none.
  const PackageList hearing_packages = finder.matching_packages(METHOD_HEARING_KEYWORDS);
  const PackageList comparison_packages = finder.matching_packages(METHOD_COMPARISON_KEYWORDS);
  const PackageList iteration_packages = finder.matching_packages(METHOD_ITERATION_KEYWORDS);
  // Falls back to the last package, where a plan normally puts its reporting.
  const PackageList reporting_packages = finder.matching_packages(METHOD_REPORTING_KEYWORDS, last_one);

  using Categories = std::vector<std::string_view>;
  // Fills the search record from positional arguments, which keeps the calls below comparable. The
  // categories do double duty: giving them switches the brief on, and leaving them out switches it
  // off.
  auto search = [&](Keywords keywords, std::size_t limit, Keywords exclude_keywords, const PackageList& subset,
                    bool service_items, std::optional<Categories> categories, Keywords exclude_phrases) {
    MethodDetailSearch s;
    s.keywords = keywords;
    s.limit = limit;
    s.exclude_keywords = exclude_keywords;
    s.package_subset = subset;
    s.include_service_items = service_items;
    // Derived from the categories on purpose. Absent categories alone would mean each category of
    // the brief; with this flag false the brief stays out and the search reads only packages and,
    // if asked, service items.
    s.include_brief_items = categories.has_value();
    s.brief_categories = std::move(categories);
    s.exclude_phrases = exclude_phrases;
    return finder.find_details(s);
  };
  // Deliberately empty: an empty subset stands for the whole plan. The primary searches use it, so
  // their pool is all packages plus the named brief fields.
  const PackageList all;
  const std::optional<Categories> none;
  const Keywords no_words;

  // The order of the searches decides which paragraph gets a contested detail.
  const Strings evidence_primary = search(evidence_keywords, 2, iteration_reporting, all, false,
                                          Categories{"background", "procurement_object"}, EVIDENCE_PRIMARY_EXCLUDES);
  // Sees only what the primary search left over. It narrows the packages to the evidence group but
  // adds the service items and two other brief fields, so it can still find something when the
  // background was thin.
  const Strings evidence_secondary =
      search(evidence_keywords, 2, iteration_reporting, evidence_packages, true,
             Categories{"service_scope_items", "client_goals"}, EVIDENCE_SECONDARY_EXCLUDES);
  // Runs after both evidence searches, so a text that speaks of documents and interviews alike may
  // already be gone. Unlike the evidence searches it also reads the scored criteria and mandatory
  // requirements, where tenders often say who is to be heard.
  const Strings hearing_primary = search(
      METHOD_HEARING_KEYWORDS, 3, iteration_reporting, all, false,
      Categories{"background", "client_goals", "scored_criteria", "service_scope_items", "mandatory_requirements"},
      HEARING_PRIMARY_EXCLUDES);
  // Fills up from the packages alone, with no brief fields and no service items. If no package
  // matched the hearing keywords, it goes through the whole plan once more under the longer
  // exclude list.
  const Strings hearing_secondary = search(METHOD_HEARING_KEYWORDS, 2, iteration_reporting, hearing_packages, false,
                                           none, HEARING_SECONDARY_EXCLUDES);
  const Strings comparison_primary =
      search(METHOD_COMPARISON_KEYWORDS, 3, iteration_reporting, all, false,
             Categories{"client_goals", "deliverables", "scored_criteria", "procurement_object", "service_scope_items",
                        "mandatory_requirements"},
             no_words);
  // Same pattern as the secondary hearing search: packages only, limit of two, and whatever the
  // earlier searches have not used.
  const Strings comparison_secondary =
      search(METHOD_COMPARISON_KEYWORDS, 2, iteration_reporting, comparison_packages, false, none, no_words);
  // Excludes only the reporting words, since the iteration words are what it is looking for. There
  // is one search with no secondary one, so the list has at most three details.
  Strings iteration_details =
      search(METHOD_ITERATION_KEYWORDS, 3, METHOD_REPORTING_KEYWORDS, iteration_packages, false,
             Categories{"client_goals", "deliverables", "service_scope_items"}, ITERATION_EXCLUDES);
  // Has no exclude words but runs after the searches above, so it takes what they left. Moving it
  // earlier would let it claim mixed details that now go to comparison or iteration.
  const Strings reporting_primary =
      search(METHOD_REPORTING_KEYWORDS, 2, no_words, all, false,
             Categories{"background", "client_goals", "deliverables", "offer_submission_requirements"},
             REPORTING_PRIMARY_EXCLUDES);
  const Strings reporting_secondary =
      search(METHOD_REPORTING_KEYWORDS, 2, no_words, reporting_packages, false, none, REPORTING_SECONDARY_EXCLUDES);
  // The three material searches run in each mode, though only the materials layout prints their
  // results. Standing last, they cannot take a detail from the general paragraphs; moved up, they
  // would change the text of tenders that have nothing to do with materials.
  const Categories material_categories{"service_scope_items", "deliverables"};
  Strings planning_material = search(PLANNING_MATERIAL_KEYWORDS, 3, METHOD_REPORTING_KEYWORDS, all, false,
                                     material_categories, MATERIAL_EXCLUDES);
  // Allows four details against three for planning, matching the four that the production
  // paragraph prints.
  Strings production_material = search(PRODUCTION_MATERIAL_KEYWORDS, 4, METHOD_REPORTING_KEYWORDS, all, false,
                                       material_categories, MATERIAL_EXCLUDES);
  const Strings materials_input = search(MATERIALS_INPUT_KEYWORDS, 4, METHOD_REPORTING_KEYWORDS, all, false,
                                         material_categories, MATERIAL_EXCLUDES);

  // Two searches with a limit of two each give at most four details, so the lists are simply put
  // one after the other, primary first.
  Strings evidence_details = first_n(evidence_primary, 4);
  evidence_details.insert(evidence_details.end(), evidence_secondary.begin(), evidence_secondary.end());
  // The primary search may return three details and the secondary two; the cap of 4 keeps the
  // paragraph from growing to five. Signal sentences come later and are not counted in this cap.
  Strings hearing_details = MethodDetailFinder::merge_detail_sets(hearing_primary, hearing_secondary, 4);
  Strings comparison_details = MethodDetailFinder::merge_detail_sets(comparison_primary, comparison_secondary, 4);
  Strings reporting_details = MethodDetailFinder::merge_detail_sets(reporting_primary, reporting_secondary, 4);

  // Has to stand after the merging and before the pruning: earlier, the sentences would use up
  // places under the cap, and later, they could repeat what a tender detail already says.
  if (assessment_mode) {
    // The explicit reference return type matters. With a deduced type the lambda would return a
    // copy, and the insertions below would be lost.
    auto list_of = [&](DetailList list) -> Strings& {
      switch (list) {
        case DetailList::evidence:
          return evidence_details;
        case DetailList::hearing:
          return hearing_details;
        case DetailList::comparison:
          return comparison_details;
        // Leaves the switch for the return below it, so that the lambda returns a list on each
        // path.
        case DetailList::reporting:
          break;
      }
      return reporting_details;
    };
    for (const SignalSentence& signal : SIGNAL_SENTENCES) {
      if (!contains_any(keyword_text, signal.cues)) continue;
      Strings& details = list_of(signal.list);
      // Looks at the list as it is now, not at the merged result alone. In the table the entries
      // with this flag come before the unconditional ones of the same list, so the check sees only
      // details found by the searches. Example: a hearing detail with "sidosryhmät" stops the
      // first hearing sentence but not the second.
      if (signal.only_if_missing && contains_any(to_lower(join(details, " ")), signal.cues)) continue;
      // Inserting at the front reverses the table order: if both hearing sentences apply, the
      // later one ends up first, then the earlier one, then the tender details. Pruning keeps the
      // first detail of a group, so this order also decides which text survives.
      details.insert(details.begin(), std::string(signal.sentence));
    }
  }

  // Exact repeats go first, then details that say the same thing. The order within the list must
  // be left alone up to this point, because the pruning favours what stands in front.
  evidence_details =
      MethodDetailFinder::prune_redundant_method_details(_dedupe_strings(evidence_details), EVIDENCE_PRUNE_GROUPS);
  hearing_details =
      MethodDetailFinder::prune_redundant_method_details(_dedupe_strings(hearing_details), HEARING_PRUNE_GROUPS);
  comparison_details =
      MethodDetailFinder::prune_redundant_method_details(_dedupe_strings(comparison_details), COMPARISON_PRUNE_GROUPS);
  // Iteration and the material lists lose only repeats. They have no prune groups and get no
  // signal sentences, so there is no fixed text for them to overlap with.
  iteration_details = _dedupe_strings(iteration_details);
  reporting_details =
      MethodDetailFinder::prune_redundant_method_details(_dedupe_strings(reporting_details), REPORTING_PRUNE_GROUPS);
  planning_material = _dedupe_strings(planning_material);
  production_material = _dedupe_strings(production_material);

  Strings paragraphs;
  if (materials_mode) {
    // The introduction has no header and no number; the count starts with the paragraph after it.
    paragraphs.emplace_back(MATERIALS_INTRODUCTION[col]);
    paragraphs.push_back(
        method_paragraph(MATERIALS_SOURCE_HEADER[col], MATERIALS_PLANNING_OPENING[col],
                         MethodDetailFinder::merge_detail_sets(materials_input, planning_material, 4)));
    paragraphs.push_back(method_paragraph(MATERIALS_STRUCTURE_HEADER[col], MATERIALS_PRODUCTION_OPENING[col],
                                          first_n(planning_material, 3)));
    paragraphs.push_back(method_paragraph(MATERIALS_PRODUCTION_HEADER[col], MATERIALS_PRODUCTION_OPENING[col],
                                          first_n(production_material, 4)));
    // Number of the closing paragraph when testing is left out, directly after the three fixed
    // ones. The testing block raises it to 5, so the numbers have no gap in either case.
    std::size_t final_number = 4;
    // Without iteration details there is no testing paragraph. In the materials layout the hearing
    // list is not compared, since it is not printed here.
    if (!iteration_details.empty()) {
      paragraphs.push_back(method_paragraph(MATERIALS_TESTING_HEADER[col], MATERIALS_TESTING_OPENING[col],
                                            first_n(iteration_details, 3)));
      final_number = 5;
    }
    paragraphs.push_back(method_paragraph(numbered(final_number, MATERIALS_FINAL_HEADER[col]),
                                          MATERIALS_FINAL_OPENING[col], first_n(reporting_details, 4)));
    // Ends the materials layout here, so the general paragraphs below are reached only in the
    // other modes.
    return section_record(language, paragraphs);
  }

  paragraphs.emplace_back(GENERAL_INTRODUCTION[col]);
  paragraphs.push_back(method_paragraph(
      EVIDENCE_HEADER[col], with_addition(EVIDENCE_OPENING[col], EVIDENCE_ASSESSMENT_ADDITION[col], assessment_mode),
      evidence_details));
  // The number of the next paragraph. The evidence header has used 1 in its own text, so counting
  // starts at 2.
  std::size_t number = 2;
  if (!hearing_details.empty()) {
    paragraphs.push_back(method_paragraph(
        HEARING_HEADER[col], with_addition(HEARING_OPENING[col], HEARING_ASSESSMENT_ADDITION[col], assessment_mode),
        hearing_details));
    // Must stay paired with the hearing paragraph: its header contains a fixed "2)", so the
    // counter has to be moved by hand. Without this line the comparison would be numbered 2 as
    // well.
    ++number;
  }
  // Printed without a condition. The counter is read first and then raised, which gives 3 after a
  // hearing paragraph and 2 without one.
  paragraphs.push_back(
      method_paragraph(numbered(number++, COMPARISON_HEADER[col]),
                       with_addition(COMPARISON_OPENING[col], COMPARISON_ASSESSMENT_ADDITION[col], assessment_mode),
                       comparison_details));
  // Becomes true as soon as one iteration detail is not in the hearing list, compared as exact
  // text. An empty iteration list leaves it false, so the paragraph is dropped in that case too.
  bool iteration_adds = false;
  for (const std::string& detail : iteration_details) {
    if (std::find(hearing_details.begin(), hearing_details.end(), detail) == hearing_details.end()) {
      iteration_adds = true;
      break;
    }
  }
  if (iteration_adds) {
    // Once the paragraph is justified, the whole iteration list is printed, not just the details
    // that were new.
    paragraphs.push_back(
        method_paragraph(numbered(number++, ITERATION_HEADER[col]), ITERATION_OPENING[col], iteration_details));
  }
  // The last paragraph, so the counter is read but no longer raised. A paragraph added after this
  // one would need the increment here.
  paragraphs.push_back(method_paragraph(
      numbered(number, REPORTING_HEADER[col]),
      with_addition(REPORTING_OPENING[col], REPORTING_ASSESSMENT_ADDITION[col], assessment_mode), reporting_details));
  return section_record(language, paragraphs);
}

}  // namespace tq
