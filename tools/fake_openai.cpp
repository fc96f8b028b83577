// A chat-completions server on loopback for tests and demos. It recognises which of
// the service's calls it received from the prompt (outline, batch drafting, JSON repair,
// recovery, expansion, translation, health check) and answers in the asked language
// with a reply that meets that call's contract and is long enough not to count as thin.
//
// Usage: fake_openai [--port N] [--scenario NAME] [--delay-ms N] [--fail-first N]
//                    [--kind-scenario KIND=NAME]... [--tls-cert PEM --tls-key PEM] [--keep N]
// The bound port is the first line on standard output (--port 0, the default, takes a
// free one). With --tls-cert and --tls-key it speaks HTTPS.
//
// Call kinds (recorded with each call, and the keys of per-kind scenarios): health,
// outline, batch, repair, recovery (expansion prompt for sections the draft lacks),
// expansion (for sections it has), translation, unknown.
//
// Scenarios (the global one, one per call kind, or per request via the header
// X-Fake-Scenario):
//   ok              valid answers
//   slow            a valid answer after delay_ms (header X-Fake-Delay-Ms overrides)
//   http_500        status 500 with an error body
//   http_401        status 401 with an error body
//   non_json_body   status 200 with an HTML body
//   prose           content is prose instead of JSON (outlines: prose without "||" lines)
//   truncated       content is the valid answer cut in the middle
//   empty           content ""
//   blank           content of spaces only
//   content_parts   content as a list of text parts
//   no_usage        valid answer without the usage record
//   missing_section drafting and expansion answers leave out the last requested section
//   thin            every section has one short paragraph
//   finnish         answers in Finnish whatever language was asked
//   fixed           content is the control's "content" value (any JSON value)
//   fixed_body      status and raw body are the control's "status" and "body"
//   rate_limited    status 429 with the control's "retry_after" (default "1") as
//                   Retry-After and "retry_after_ms" as retry-after-ms (when not empty)
// With fail_first N > 0 the scenario applies to the first N calls after it was set and
// later calls are answered normally (invalid first answers, valid retries).
//
// Control endpoints:
//   GET  /fake/calls     {"count", "in_flight_max" (the most chat calls answered at
//                         once), "calls": [{n, kind, scenario, language, model,
//                         authorization, content_type, body, raw}]} (the last --keep calls)
//   GET  /fake/scenario  the current settings
//   POST /fake/scenario  {"scenario", "delay_ms", "fail_first", "kinds": {kind: scenario},
//                         "rules": [{"contains", "scenario"}], "content", "status", "body",
//                         "retry_after", "retry_after_ms"}: given keys replace the settings;
//                         restarts the fail_first count. A rule gives its scenario to
//                         the requests whose messages contain its text (first rule wins,
//                         ahead of "kinds").
//   POST /fake/reset     back to the command-line settings, calls forgotten
#include "generation/chat_client.hpp"
#include "text/json.hpp"
#include "text/language.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tq::Json;

// ---------------------------------------------------------------------------
// Settings and recorded calls

struct Settings {
  std::string scenario = "ok";
  long delay_ms = 5000;
  // Zero leaves the scenario on for good. With N above zero, handle_chat compares this with
  // calls_since_set, which counts chat calls of every kind together.
  long fail_first = 0;
  // Keys are the strings detect_kind returns. A kind without an entry uses the global scenario,
  // and neither the kind nor the scenario name is checked when it is set.
  std::map<std::string, std::string> kinds;
  // Held as JSON and not as text, so that a fixed answer can carry null, a number or an object
  // where a client expects a string.
  Json content = "";
  int status = 200;
  std::string body;
  // Headers of a rate_limited answer; empty ones are not sent.
  std::string retry_after = "1";
  std::string retry_after_ms;
  // (text, scenario): the first rule whose text the request's messages contain gives
  // its scenario, before the per-kind ones.
  std::vector<std::pair<std::string, std::string>> rules;
};

// Shared by main and the server's worker threads. The mutex guards the current settings, the
// counters and the recorded calls; initial and keep are written only by main while it reads the
// command line, before the server listens.
struct State {
  std::mutex mutex;
  Settings initial;
  Settings current;
  // Set to zero by each accepted POST /fake/scenario and by a reset, while total_calls is zeroed
  // by a reset alone.
  long calls_since_set = 0;
  // Gives each record its "n". It goes on counting when old records are dropped, so the reported
  // count can be larger than the list of calls.
  long total_calls = 0;
  std::size_t keep = 50;
  // Oldest first; handle_chat adds at the back and drops from the front once there are more than
  // keep.
  std::deque<Json> calls;
  // Chat calls being answered right now, and the most there were at once.
  long in_flight = 0;
  long in_flight_max = 0;
};

// A local static is built once on first use, even if several threads arrive together, so handlers
// and main reach the same object without passing it around.
State& state() {
  static State s;
  return s;
}

// Writes the same keys that apply_control reads, so a reply from GET /fake/scenario can be posted
// back to restore those settings. When s is the shared current settings the caller must hold the
// mutex. A setting added to one of the two functions belongs in the other as well.
Json settings_json(const Settings& s) {
  Json out = Json::object();
  out["scenario"] = s.scenario;
  out["delay_ms"] = s.delay_ms;
  out["fail_first"] = s.fail_first;
  Json kinds = Json::object();
  for (const auto& [kind, scenario] : s.kinds) kinds[kind] = scenario;
  out["kinds"] = kinds;
  out["content"] = s.content;
  out["status"] = s.status;
  out["body"] = s.body;
  out["retry_after"] = s.retry_after;
  out["retry_after_ms"] = s.retry_after_ms;
  Json rules = Json::array();
  for (const auto& [text, scenario] : s.rules) rules.push_back(Json{{"contains", text}, {"scenario", scenario}});
  out["rules"] = rules;
  return out;
}

// ---------------------------------------------------------------------------
// Languages and text

struct LanguageTexts {
  // Compared with "fi" in several places to decide whether text from the Finnish brief may be
  // written into the answer, so the codes here must stay the ones detect_language returns.
  const char* code;
  // Three groups of sentences; neighbouring chapters draw from different groups so
  // that they do not read as copies of each other.
  std::vector<std::vector<const char*>> groups;
  // Chapter openings by number ("1.", "2.3", ...); "" is the default ({topic}).
  std::vector<std::pair<const char*, std::vector<const char*>>> leads;
  std::vector<const char*> point_sentences;  // {point}
  std::vector<const char*> connectors;       // for a second round of sentences
  std::vector<const char*> outline_points;
  const char* summary;
  const char* default_title;
  const char* generic_topic;
  const char* prose;
};

// Each language table must keep to what the code assumes. group_of gives an index from 0 to 2, so
// there must be three groups, and none may be empty because SentenceSource takes a remainder by
// the group's size. The lead with the empty key must stay last: write_paragraphs stops at the
// first match and an empty key matches every title.
const LanguageTexts FINNISH{
    "fi",
    {{
         "Työ käynnistetään yhteisellä aloituskokouksella, jossa tilaajan kanssa täsmennetään tavoitteet, rajaukset, "
         "aikataulun kiintopisteet ja yhteyshenkilöt.",
         "Jokaiselle vaiheelle nimetään vastuuhenkilö, joka seuraa etenemistä viikoittain ja raportoi poikkeamista "
         "viipymättä tilaajan yhteyshenkilölle.",
         "Välitulokset kootaan lyhyiksi muistioiksi, joiden pohjalta tilaaja voi ohjata työtä ja tehdä tarvittavat "
         "linjaukset ennen seuraavaa vaihetta.",
         "Aineistot käsitellään tietosuojavaatimusten mukaisesti, ja henkilötietoja sisältävät tiedostot säilytetään "
         "vain suojatussa ympäristössä.",
         "Toteutuksessa hyödynnetään olemassa olevaa tietopohjaa, jotta tilaajan organisaation kuormitus pysyy "
         "kohtuullisena koko toimeksiannon ajan.",
         "Laadunvarmistus perustuu sovittuihin tarkistuspisteisiin, joissa luonnokset käydään läpi kahden "
         "asiantuntijan "
         "voimin ennen toimittamista.",
         "Työn tulokset esitetään selkeästi jäsenneltyinä kokonaisuuksina, joissa havainnot, johtopäätökset ja "
         "suositukset erotetaan toisistaan.",
     },
     {
         "Tiedonkeruu suunnitellaan niin, että eri sidosryhmien näkemykset tulevat kattavasti esiin ja niitä voidaan "
         "verrata keskenään.",
         "Analyysissa yhdistetään määrällinen ja laadullinen aineisto, mikä vahvistaa johtopäätösten luotettavuutta ja "
         "käytännön hyödynnettävyyttä.",
         "Tilaajan asiantuntijoita kuullaan työpajoissa, joissa alustavia havaintoja testataan ja jatkotyön "
         "painopisteet "
         "sovitaan yhdessä.",
         "Riskit tunnistetaan jo suunnitteluvaiheessa, ja niille laaditaan hallintakeinot, vastuuhenkilöt sekä "
         "seurannan aikataulu.",
         "Viestintä tilaajan suuntaan on säännöllistä ja ennakoivaa, jotta päätöksenteolle tarvittava tieto on "
         "käytettävissä oikeaan aikaan.",
         "Raportointi etenee vaiheittain luonnoksesta viimeisteltyyn versioon, ja jokaiseen versioon kirjataan "
         "tilaajan "
         "kommentit ja niiden käsittely.",
         "Tuotokset laaditaan niin, että niitä voidaan hyödyntää suoraan tilaajan omassa kehittämistyössä ja "
         "jatkosuunnittelussa.",
     },
     {
         "Asiantuntijatiimi koostuu kokeneista konsulteista, joilla on vahva osaaminen julkisen sektorin "
         "kehittämishankkeista ja niiden arvioinnista.",
         "Työnjako on selkeä: projektipäällikkö vastaa kokonaisuudesta, ja kukin asiantuntija vastaa omasta "
         "osa-alueestaan sovitun laatutason mukaisesti.",
         "Ohjausryhmä kokoontuu keskeisissä päätöspisteissä, ja sen käsittelyyn tuodaan aina valmisteltu esitys sekä "
         "tiivis tilannekatsaus.",
         "Muutostarpeet käsitellään hallitusti: vaikutukset aikatauluun, resursseihin ja sisältöön arvioidaan ennen "
         "kuin "
         "muutoksesta päätetään.",
         "Kokonaisuus rakentuu toisiaan tukevista vaiheista, joissa edellisen vaiheen tulokset muodostavat seuraavan "
         "vaiheen lähtötiedot.",
         "Lopputuloksena tilaaja saa käyttöönsä perustellun tietopohjan, konkreettiset toimenpide-ehdotukset ja "
         "selkeän "
         "etenemissuunnitelman.",
         "Työn aikana syntyvä tieto dokumentoidaan huolellisesti, jotta tuloksia voidaan myöhemmin päivittää ja "
         "verrata "
         "uusiin havaintoihin.",
     }},
    {
        {"1.",
         {"Tämä tarjous esittää, miten toimeksianto ”{subject}” toteutetaan laadukkaasti, aikataulussa ja tilaajan "
          "tavoitteita tukien."}},
        {"2.",
         {"Toimeksiannon ”{subject}” kohteena on kokonaisuus, jonka tavoitteena on tuottaa tilaajalle käyttökelpoista "
          "tietoa päätöksenteon tueksi."}},
        {"2.1",
         {"Toimintaympäristö muuttuu nopeasti, ja tilaaja tarvitsee ajantasaisen kuvan nykytilasta sekä sen "
          "kehittämistarpeista."}},
        {"2.2",
         {"Palvelu jäsentyy toisiaan täydentäviin osa-alueisiin, joista jokaisella on oma sisältönsä, tavoitteensa ja "
          "odotettu tuloksensa."}},
        {"2.3",
         {"Menetelmät valitaan niin, että jokaiselle osa-alueelle näkyy oma toteutuslogiikkansa: miten aineistoa "
          "kerätään, miten se analysoidaan ja mitä välituloksia syntyy.",
          "Toteutus etenee 4 vaiheessa: dokumenttianalyysi, 12 haastattelua ja kysely valitulle kohderyhmälle, "
          "analyysi ja 2 työpajaa sekä laadunvarmistettu raportointi.",
          "Aineistonkeruun otanta ja näyte suunnitellaan yhdessä tilaajan kanssa niin, että tulokset kattavat kaikki "
          "keskeiset ryhmät."}},
        {"2.4",
         {"Työpaketit muodostavat yhden etenevän toteutusketjun, jossa jokainen työpaketti tuottaa välituloksen "
          "seuraavan työpaketin käyttöön."}},
        {"3.",
         {"Toimeksiannon keskeiset tuotokset ovat väliraportti, loppuraportti ja tiivis johdon yhteenveto, jotka "
          "tukevat tilaajan päätöksentekoa."}},
        {"4.",
         {"Aikataulu rakentuu selkeistä vaiheista, ja jokaiseen vaiheeseen sisältyy sovittu raportointipiste sekä "
          "välitulosten käsittely tilaajan kanssa."}},
        {"5.",
         {"Toimeksiantoon nimetään kokenut projektipäällikkö ja asiantuntijat, joiden roolit, vastuut ja osaaminen on "
          "sovitettu tehtävän vaatimuksiin."}},
        {"6.",
         {"Yhteistyö tilaajan kanssa perustuu säännöllisiin tilannekatsauksiin, selkeään ohjausrakenteeseen ja "
          "avoimeen "
          "tiedonkulkuun."}},
        {"7.",
         {"Hinnoittelu perustuu kiinteään kokonaishintaan, joka kattaa kaikki tarjouksessa esitetyt työpaketit, "
          "tuotokset ja kokoukset."}},
        {"",
         {"Luvussa ”{topic}” esitetään toteutuksen keskeiset ratkaisut ja niiden perustelut tilaajan tarpeiden "
          "näkökulmasta."}},
    },
    {
        "Kohta ”{point}” käsitellään omana kokonaisuutenaan, ja sen toteutus esitetään konkreettisina toimenpiteinä ja "
        "tuotoksina.",
        "Erityistä huomiota kiinnitetään teemaan ”{point}”, jonka osalta sovitaan mitattavat tavoitteet ja seurannan "
        "tapa.",
        "Teema ”{point}” nivotaan osaksi työn vaiheita, jotta se näkyy sekä analyysissa että lopullisissa "
        "suosituksissa.",
        "Osa-alueesta ”{point}” laaditaan tiivis yhteenveto, joka esitellään tilaajalle ennen lopullisen raportin "
        "viimeistelyä.",
    },
    {"Lisäksi", "Käytännössä", "Samalla", "Tämän vuoksi"},
    {"Tavoitteet ja rajaus", "Toteutuksen vaiheet", "Tuotokset ja laadunvarmistus", "Vastuut ja aikataulu"},
    "Tarjouksessa esitetään, miten toimeksianto ”{subject}” toteutetaan vaiheittain, mitä tuotoksia syntyy ja miten "
    "laatu varmistetaan koko työn ajan.",
    "Tarjousluonnos",
    "toimeksianto",
    "Tässä on luonnos tarjouksen osioista. Kirjoitin ne vapaamuotoisena tekstinä, koska se tuntui luontevammalta "
    "kuin pyydetty rakenne.",
};

// The leads and sentences here use {topic} but not {subject}, since the subject comes from the
// Finnish brief and subject_of leaves it empty for this language. Only the summary has {subject},
// and it is then filled with generic_topic. The connectors carry their own comma because next()
// adds just a space before the sentence.
const LanguageTexts ENGLISH{
    "en",
    {{
         "Work begins with a joint kick-off meeting where objectives, boundaries, schedule milestones and contact "
         "persons are confirmed with the client.",
         "Each phase has a named lead who follows progress weekly and reports any deviation to the client's contact "
         "person without delay.",
         "Interim results are compiled into short memos that allow the client to steer the work and settle key choices "
         "before the next phase.",
         "All material is handled in line with data protection requirements, and files containing personal data are "
         "stored only in a secured environment.",
         "The delivery builds on existing knowledge so that the workload placed on the client's organisation stays "
         "reasonable throughout.",
         "Quality assurance relies on agreed checkpoints at which drafts are reviewed by two experts before they are "
         "delivered.",
         "Results are presented as clearly structured entities in which findings, conclusions and recommendations are "
         "kept distinct.",
     },
     {
         "Data collection is planned so that the views of different stakeholder groups are captured comprehensively "
         "and can be compared.",
         "The analysis combines quantitative and qualitative evidence, which strengthens the reliability and practical "
         "value of the conclusions.",
         "The client's experts are heard in workshops where preliminary observations are tested and priorities for "
         "further work are agreed.",
         "Risks are identified during planning, and each one receives mitigation measures, an owner and a follow-up "
         "schedule.",
         "Communication with the client is regular and proactive, so that the information needed for decisions is "
         "available at the right time.",
         "Reporting moves step by step from draft to final version, and every version records the client's comments "
         "and how they were addressed.",
         "Outputs are prepared so that the client can use them directly in its own development work and future "
         "planning.",
     },
     {
         "The expert team consists of experienced consultants with a strong background in public sector development "
         "and evaluation projects.",
         "Responsibilities are clear: the project manager owns the whole, and each expert answers for an agreed area "
         "at "
         "the agreed level of quality.",
         "The steering group meets at the main decision points and always receives a prepared proposal together with a "
         "concise status review.",
         "Change requests are managed in a controlled way: effects on schedule, resources and content are assessed "
         "before any change is decided.",
         "The work is built from mutually supporting phases in which the results of one phase form the starting point "
         "of the next.",
         "As a result the client receives a well-founded knowledge base, concrete proposals for action and a clear "
         "roadmap for implementation.",
         "Knowledge created during the assignment is documented carefully so that results can later be updated and "
         "compared with new observations.",
     }},
    {
        {"1.",
         {"This offer sets out how we will carry out the assignment to a high standard, on schedule and in support of "
          "the client's objectives."}},
        {"2.",
         {"The assignment covers a coherent whole whose purpose is to give the client reliable and usable information "
          "for its decisions."}},
        {"2.1",
         {"The operating environment is changing quickly, and the client needs an up-to-date picture of the current "
          "situation and of the needs for development."}},
        {"2.2",
         {"The service is divided into complementary areas, each with its own content, objectives and expected "
          "result."}},
        {"2.3",
         {"Methods are chosen so that every area has its own delivery logic: how evidence is gathered, how it is "
          "analysed and which interim results it produces.",
          "Delivery proceeds in 4 phases: document analysis, 12 interviews and a survey of the target group, analysis "
          "with 2 workshops, and quality-assured reporting."}},
        {"2.4",
         {"The work packages form one progressive delivery chain in which every package produces an interim result "
          "for the next one."}},
        {"3.",
         {"The main outputs are an interim report, a final report and a concise management summary that support the "
          "client's decisions."}},
        {"4.",
         {"The schedule is built from clear phases, and every phase includes an agreed reporting point and a review of "
          "interim results with the client."}},
        {"5.",
         {"An experienced project manager and a team of experts are assigned, with roles, responsibilities and skills "
          "matched to the requirements of the task."}},
        {"6.",
         {"Cooperation with the client rests on regular status reviews, a clear steering structure and an open flow of "
          "information."}},
        {"7.",
         {"Pricing is based on a fixed total price that covers all work packages, outputs and meetings set out in this "
          "offer."}},
        {"", {"This section sets out the main solutions for {topic} and explains why they meet the client's needs."}},
    },
    {
        "The point \"{point}\" is handled as a whole of its own, with concrete actions and outputs.",
        "Particular attention is paid to \"{point}\", for which measurable targets and a way of monitoring are agreed.",
    },
    {"In addition,", "In practice,", "At the same time,", "For this reason,"},
    {"Objectives and scope", "Delivery steps", "Outputs and quality assurance", "Responsibilities and schedule"},
    "The offer explains how the assignment is carried out step by step, which outputs it produces and how quality is "
    "assured throughout the work.",
    "Offer draft",
    "this part of the assignment",
    "Here is a draft of the offer sections. I wrote them as free text because that felt more natural than the "
    "requested structure.",
};

// The connectors end in "att" so that the sentence after them becomes a subordinate clause and
// keeps its word order. After a bare adverb Swedish would need the verb moved ahead of the
// subject, which joining strings can't do.
const LanguageTexts SWEDISH{
    "sv",
    {{
         "Arbetet inleds med ett gemensamt startmöte där mål, avgränsningar, tidsplanens hållpunkter och "
         "kontaktpersoner bekräftas med beställaren.",
         "Varje fas har en utsedd ansvarig som följer framstegen varje vecka och utan dröjsmål rapporterar avvikelser "
         "till beställarens kontaktperson.",
         "Delresultaten sammanställs i korta promemorior som gör det möjligt för beställaren att styra arbetet och "
         "fatta beslut inför nästa fas.",
         "Allt material hanteras enligt kraven på dataskydd, och filer med personuppgifter förvaras endast i en "
         "skyddad "
         "miljö.",
         "Genomförandet bygger på befintlig kunskap så att belastningen på beställarens organisation hålls rimlig "
         "under "
         "hela uppdraget.",
         "Kvalitetssäkringen vilar på överenskomna kontrollpunkter där utkasten granskas av två experter innan de "
         "levereras.",
         "Resultaten presenteras som tydligt strukturerade helheter där iakttagelser, slutsatser och rekommendationer "
         "hålls isär.",
     },
     {
         "Datainsamlingen planeras så att olika intressentgruppers synpunkter fångas heltäckande och kan jämföras med "
         "varandra.",
         "Analysen kombinerar kvantitativt och kvalitativt underlag, vilket stärker slutsatsernas tillförlitlighet och "
         "praktiska nytta.",
         "Beställarens experter hörs i workshoppar där preliminära iakttagelser prövas och prioriteringarna för det "
         "fortsatta arbetet fastställs.",
         "Risker identifieras redan i planeringen, och för varje risk fastställs åtgärder, en ansvarig och en tidsplan "
         "för uppföljning.",
         "Kommunikationen med beställaren är regelbunden och framåtblickande, så att underlaget för beslut finns "
         "tillgängligt i rätt tid.",
         "Rapporteringen går stegvis från utkast till slutlig version, och i varje version dokumenteras beställarens "
         "kommentarer och hur de har hanterats.",
         "Leveranserna utformas så att beställaren kan använda dem direkt i sitt eget utvecklingsarbete och sin "
         "fortsatta planering.",
     },
     {
         "Expertteamet består av erfarna konsulter med gedigen bakgrund från utvecklings- och utvärderingsprojekt inom "
         "offentlig sektor.",
         "Ansvarsfördelningen är tydlig: projektledaren ansvarar för helheten och varje expert för sitt eget område på "
         "överenskommen kvalitetsnivå.",
         "Styrgruppen sammanträder vid de viktigaste beslutspunkterna och får alltid ett berett förslag tillsammans "
         "med "
         "en kort lägesrapport.",
         "Ändringsbehov hanteras kontrollerat: effekterna på tidsplan, resurser och innehåll bedöms innan en ändring "
         "beslutas.",
         "Helheten byggs av faser som stöder varandra, där resultaten från en fas utgör utgångspunkten för nästa.",
         "Som resultat får beställaren ett välgrundat kunskapsunderlag, konkreta åtgärdsförslag och en tydlig plan för "
         "det fortsatta arbetet.",
         "Kunskapen som uppstår under uppdraget dokumenteras noggrant så att resultaten senare kan uppdateras och "
         "jämföras med nya iakttagelser.",
     }},
    {
        {"1.",
         {"Detta anbud beskriver hur vi genomför uppdraget med hög kvalitet, enligt tidsplanen och till stöd för "
          "beställarens mål."}},
        {"2.",
         {"Uppdraget omfattar en sammanhängande helhet vars syfte är att ge beställaren tillförlitlig och användbar "
          "information för sina beslut."}},
        {"2.1",
         {"Verksamhetsmiljön förändras snabbt, och beställaren behöver en aktuell bild av nuläget och av "
          "utvecklingsbehoven."}},
        {"2.2",
         {"Tjänsten delas in i kompletterande delområden, vart och ett med eget innehåll, egna mål och ett förväntat "
          "resultat."}},
        {"2.3",
         {"Metoderna väljs så att varje delområde har sin egen genomförandelogik: hur underlag samlas in, hur det "
          "analyseras och vilka delresultat som uppstår.",
          "Genomförandet sker i 4 faser: dokumentanalys, 12 intervjuer och en enkät till målgruppen, analys med 2 "
          "workshoppar samt kvalitetssäkrad rapportering."}},
        {"2.4",
         {"Arbetspaketen bildar en sammanhängande genomförandekedja där varje paket ger ett delresultat till nästa."}},
        {"3.",
         {"De viktigaste leveranserna är en delrapport, en slutrapport och en kort sammanfattning för ledningen som "
          "stöder beställarens beslut."}},
        {"4.",
         {"Tidsplanen består av tydliga faser, och varje fas innehåller en överenskommen rapporteringspunkt och en "
          "genomgång av delresultaten med beställaren."}},
        {"5.",
         {"En erfaren projektledare och ett team av experter utses, med roller, ansvar och kompetens anpassade till "
          "uppdragets krav."}},
        {"6.",
         {"Samarbetet med beställaren bygger på regelbundna lägesgenomgångar, en tydlig styrstruktur och ett öppet "
          "informationsflöde."}},
        {"7.",
         {"Prissättningen bygger på ett fast totalpris som omfattar alla arbetspaket, leveranser och möten som "
          "beskrivs "
          "i detta anbud."}},
        {"",
         {"Detta avsnitt beskriver de centrala lösningarna för {topic} och varför de motsvarar beställarens behov."}},
    },
    {
        "Punkten \"{point}\" behandlas som en egen helhet med konkreta åtgärder och leveranser.",
        "Särskild uppmärksamhet ägnas åt \"{point}\", för vilken mätbara mål och ett sätt att följa upp fastställs.",
    },
    {"Det innebär också att", "I praktiken gäller att", "Samtidigt gäller att", "Därför gäller att"},
    {"Mål och avgränsning", "Genomförandets steg", "Leveranser och kvalitetssäkring", "Ansvar och tidsplan"},
    "Anbudet beskriver hur uppdraget genomförs steg för steg, vilka leveranser det ger och hur kvaliteten säkras under "
    "hela arbetet.",
    "Anbudsutkast",
    "denna del av uppdraget",
    "Här är ett utkast till anbudets avsnitt. Jag skrev dem som fri text eftersom det kändes naturligare än den "
    "begärda "
    "strukturen.",
};

// Any other code, the empty one included, gives Finnish, which is also the default of ChatCall and
// WriteContext.
const LanguageTexts& texts_for(std::string_view code) {
  if (code == "en") return ENGLISH;
  if (code == "sv") return SWEDISH;
  return FINNISH;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again: "aXa" with "a" to "aa" gives "aaXaa" and ends. The searched text must not be
// empty, because an empty one is found at every position and the loop would not finish.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// A fixed hash rather than std::hash, whose values may differ between libraries: the same title
// gives the same sentences on every platform and in every run. Bytes are read as unsigned so that
// letters outside ASCII don't sign-extend, and the multiplication is meant to wrap at 32 bits.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// "2.3 Menetelmät" gives "2.3"; "4. Aikataulu" gives "4."; anything else "".
std::string title_number(const std::string& title) {
  // The two patterns can't both match, as one needs a digit and the other a space after the first
  // dot. Both need white space after the number, so "2.3. Menetelmät", "2.3.1 Otanta", "2 Kohde"
  // and a bare "4." all give "".
  static const tq::Regex sub(R"(^(\d+\.\d+)\s)");
  static const tq::Regex top(R"(^(\d+\.)\s)");
  if (auto m = sub.find(title)) return m->str(1);
  if (auto m = top.find(title)) return m->str(1);
  return "";
}

// Accepts more numberings than title_number does: "2.3.1. Otanta" gives "Otanta" although
// title_number finds no number in it. Any leading number followed by a space is taken off, so
// "2025 suunnitelma" gives "suunnitelma". A title that is only "4." has no space after it and
// stays as it is.
std::string title_topic(const std::string& title) {
  static const tq::Regex number(R"(^\d+(?:\.\d+)*\.?\s+)");
  return tq::trim(number.replace_all(title, ""));
}

// The sentence group of a chapter: the standard chapters in document order cycle
// through the three groups, so neighbours never share one.
std::size_t group_of(const std::string& title) {
  // The place in this list decides the group: "2.3" is at index 4 and gets group 1, "2.4" at 5
  // gets group 2, and "3." at 6 gets group 0. Inserting or removing an entry shifts the group of
  // every chapter after it.
  static const std::vector<std::string> order = {"1.", "2.", "2.1", "2.2", "2.3", "2.4", "3.",
                                                 "4.", "5.", "6.",  "7.",  "8.",  "9.",  "10."};
  const std::string number = title_number(title);
  auto it = std::find(order.begin(), order.end(), number);
  if (it != order.end()) return static_cast<std::size_t>(it - order.begin()) % 3;
  // Unlisted numbers and titles without one are spread by hash. The same title keeps its group
  // between calls, but two neighbours of this sort may share one.
  return fnv1a(title) % 3;
}

// What one section must contain, however it was asked for: from a spec or from a bare title. The
// default minimums equal the floors that asks_from_specs applies.
struct SectionAsk {
  std::string title;
  long minimum_words = 80;
  long minimum_paragraphs = 2;
  std::vector<std::string> points;
};

// The choices common to all sections of one answer. The pointer refers to one of the language
// tables, which live as long as the program, so a context can be copied freely.
struct WriteContext {
  const LanguageTexts* texts = &FINNISH;
  std::string subject;  // what the assignment is about (Finnish offers only)
  // Makes write_paragraphs return a single paragraph of one sentence, whatever minimums the
  // section has.
  bool thin = false;
};

// Takes the whole first character, since a capital such as the one in "Ändringsbehov" is two bytes
// long and lower-casing a single byte would miss it. The rest is cut by the byte length of the
// original character, not of its lower-case form, which may differ.
std::string lower_first(const std::string& text) {
  const std::string first = tq::utf8_prefix(text, 1);
  return tq::to_lower(first) + text.substr(first.size());
}

// The sentences of one section: its group's sentences in turn, starting at a place of
// the title's own, alternating with the section's points; a second pass over the
// group opens each sentence with a connector so that it reads as elaboration.
class SentenceSource {
 public:
  // Members are initialised in the order they are declared, not in the order written here: start_
  // takes a remainder by the size of group_, so group_ must stay declared before it. Only
  // references to the language table are kept, so the table must outlive the source, as the static
  // ones do. The title picks the group and the starting sentence, which makes the output
  // repeatable.
  SentenceSource(const LanguageTexts& texts, const std::string& title, const std::string& subject,
                 std::vector<std::string> point_lines = {})
      : texts_(texts),
        group_(texts.groups[group_of(title)]),
        start_(fnv1a(title) % group_.size()),
        subject_(subject.empty() ? std::string(texts.generic_topic) : subject),
        point_lines_(std::move(point_lines)) {
    topic_ = title_topic(title);
    // Source-language words would read as Finnish residue in an English or Swedish offer.
    if (topic_.empty() || (std::string_view(texts.code) != "fi" && tq::finnish_marker_score(topic_) > 0)) {
      topic_ = texts.generic_topic;
    }
  }

  // Text without a placeholder passes through unchanged. The topic goes in before the subject, so
  // a subject that happened to contain "{topic}" would be left as it is.
  std::string fill(std::string sentence) const {
    sentence = replace_all(std::move(sentence), "{topic}", topic_);
    return replace_all(std::move(sentence), "{subject}", subject_);
  }

  // Group sentences and points take turns while both last. With two points the calls give group,
  // point, group, point, and then group sentences only. Once the group has been used up, the
  // remaining points all come before any sentence is repeated. The source doesn't run dry, because
  // the group index wraps around, so callers must set their own limit.
  std::string next() {
    const bool point_turn = emitted_++ % 2 == 1 || next_group_ >= group_.size();
    if (point_turn && next_point_ < point_lines_.size()) return point_lines_[next_point_++];
    // Worked out before the counter moves on: in a group of seven, counts 0 to 6 are round 0 and
    // go out plain, and 7 to 13 are round 1 and get a connector.
    const std::size_t round = next_group_ / group_.size();
    std::string line = fill(group_[(start_ + next_group_) % group_.size()]);
    ++next_group_;
    if (round > 0) {
      // The counter has already been advanced here. The first repeated sentence of a group of
      // seven has next_group_ 8 and round 1, and 9 % 4 picks connector 1, "In practice," in
      // English. The sentence loses its capital because it no longer stands first.
      line = std::string(texts_.connectors[(next_group_ + round) % texts_.connectors.size()]) + " " + lower_first(line);
    }
    return line;
  }

  // Lets write_paragraphs go on past its word target until every point has been written in.
  bool points_left() const { return next_point_ < point_lines_.size(); }

 private:
  const LanguageTexts& texts_;
  const std::vector<const char*>& group_;
  std::size_t start_;
  std::string topic_;
  std::string subject_;
  std::vector<std::string> point_lines_;
  std::size_t next_point_ = 0;
  // Counts the group sentences handed out and is not wrapped: divided by the group's size it gives
  // the round, and added to start_ it gives the sentence.
  std::size_t next_group_ = 0;
  // Counts all calls of next(), point lines included; its parity decides whose turn it is.
  std::size_t emitted_ = 0;
};

// Collects the point lines and the chapter's lead sentences, then deals sentences from
// SentenceSource round the paragraphs until the section has enough words, enough sentences in each
// paragraph and all its points. The result depends only on the ask and the context, so the same
// request gets the same text again.
std::vector<std::string> write_paragraphs(const SectionAsk& ask, const WriteContext& ctx) {
  const LanguageTexts& t = *ctx.texts;
  // Points of the section are written in only when the offer is Finnish: they come from
  // the Finnish brief.
  std::vector<std::string> point_lines;
  if (std::string_view(t.code) == "fi") {
    // Takes at most the first eight entries. The index also chooses the sentence pattern, so a
    // blank entry that is skipped still uses up its place and its pattern.
    for (std::size_t i = 0; i < ask.points.size() && i < 8; ++i) {
      // Line breaks inside a point become spaces, so it fits into a sentence, and the cut keeps a
      // very long requirement from swelling the paragraph.
      const std::string point = tq::utf8_prefix(tq::normalize_whitespace(ask.points[i]), 160);
      if (point.empty()) continue;
      point_lines.push_back(replace_all(t.point_sentences[i % t.point_sentences.size()], "{point}", point));
    }
  }
  // The point lines are moved into the source here, so from now on they can be asked for only
  // through next() and points_left().
  SentenceSource source(t, ask.title, ctx.subject, std::move(point_lines));

  std::vector<std::string> leads;
  const std::string number = title_number(ask.title);
  // The first matching entry wins. A title with a number that has no lead of its own, such as
  // "8.", and a title without a number both run on to the entry with the empty key.
  for (const auto& [key, lines] : t.leads) {
    if (number == key || std::string_view(key).empty()) {
      for (const char* line : lines) leads.push_back(source.fill(line));
      break;
    }
  }
  // Returns before the minimums are looked at, so the section is short however much was asked for.
  // The points are left out too, unless there is no lead and next() has to supply the sentence.
  if (ctx.thin) return {leads.empty() ? source.next() : leads.front()};

  // Aims one paragraph above the larger of two and the minimum: a minimum of 2 gives 3 paragraphs,
  // and 4 gives 5. The result is at least 3, so paragraphs[0] below always exists.
  const long paragraphs_wanted = std::max(2L, ask.minimum_paragraphs) + 1;
  // Aims about a tenth and ten words above the minimum: 80 gives 80 * 11 / 10 + 10 = 98, and 220
  // gives 252. The multiplication must come first, because 11 / 10 alone is 1 in integer
  // arithmetic.
  const long words_wanted = std::max(60L, ask.minimum_words) * 11 / 10 + 10;
  std::vector<std::vector<std::string>> paragraphs(static_cast<std::size_t>(paragraphs_wanted));
  std::size_t words = 0;
  // Lead sentences open the first paragraph.
  for (auto& line : leads) {
    // Counted before the move, since a moved-from string no longer has dependable content.
    words += tq::count_words(line);
    paragraphs[0].push_back(std::move(line));
  }
  // When leads already fill the first paragraph the dealing starts at the second. With 3
  // paragraphs and leads, index runs from 1 to at least 5, which puts sentences into paragraphs 1,
  // 2, 0, 1 and 2: two in each of the later ones and one more after the leads.
  std::size_t index = leads.empty() ? 0 : 1;
  // Caps the section at 400 sentences from the source, as the minimums come from the request and
  // have no upper limit. A request for more words than that yields gets a shorter section rather
  // than an endless loop.
  std::size_t guard = 0;
  while ((static_cast<long>(words) < words_wanted || index < paragraphs.size() * 2 || source.points_left()) &&
         guard++ < 400) {
    std::string line = source.next();
    words += tq::count_words(line);
    paragraphs[index % paragraphs.size()].push_back(std::move(line));
    ++index;
  }
  std::vector<std::string> out;
  for (const auto& parts : paragraphs) {
    std::string paragraph;
    for (const auto& part : parts) {
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += part;
    }
    // A paragraph can be empty only when so many were asked for that the cap of 400 sentences ran
    // out before reaching it; it is dropped so that no blank paragraph is sent.
    if (!paragraph.empty()) out.push_back(std::move(paragraph));
  }
  return out;
}

Json section_json(const SectionAsk& ask, const WriteContext& ctx) {
  Json section = Json::object();
  section["title"] = ask.title;
  section["paragraphs"] = write_paragraphs(ask, ctx);
  return section;
}

// ---------------------------------------------------------------------------
// Reading the request

std::string string_at(const Json& object, const char* key) {
  // A value that isn't an object, a missing key and a value of another type all give "", so
  // callers can read a malformed request without checks of their own and treat "" as not given.
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Returns a reference into the object, or to one shared null when there is nothing to return.
// Calls can therefore be nested over missing levels, and looping over the null runs zero times.
// The object passed in must outlive the result: a temporary would leave the reference dangling.
const Json& member(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Leaves out items that aren't strings and strings of white space only. The ones kept are returned
// as they came, so callers that compare titles normalise them first.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_string() && !tq::trim(item.get<std::string>()).empty()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A number with a fraction is cut toward zero, so 2.9 gives 2. A number written as a string, such
// as "80", is not converted and gives the fallback.
long number_at(const Json& object, const char* key, long fallback) {
  const Json& value = member(object, key);
  if (value.is_number_integer()) return value.get<long>();
  if (value.is_number()) return static_cast<long>(value.get<double>());
  return fallback;
}

// One request reduced to what the answers depend on. handle_chat fills it even from an unreadable
// body, leaving the strings empty and user null, and the functions that read it accept that.
struct ChatCall {
  std::string model;
  std::string system;
  std::string user_text;
  Json user;  // the user text parsed, when it is JSON
  // Set when the request's response_format asks for a JSON object. It matters only for a call of
  // unknown kind, where it chooses between a small JSON object and plain text.
  bool json_reply = false;
  std::string kind;
  std::string language = "fi";
};

// Recognises a call by a phrase of its system prompt, and the first phrase found decides. The
// phrases must stay equal to the wording in the service's prompts: when one changes there, the
// call becomes "unknown" and gets a reply that doesn't fit it.
std::string detect_kind(const ChatCall& call) {
  const std::string& s = call.system;
  if (tq::contains(s, "Answer with one token: ok")) return "health";
  if (tq::contains(s, "strict JSON repair utility")) return "repair";
  if (tq::contains(s, "Create a compact outline only.")) return "outline";
  if (tq::contains(s, "Generate only the requested section chunk")) return "batch";
  if (tq::contains(s, "precise business translator")) return "translation";
  if (tq::contains(s, "Expand only the requested sections")) {
    // Recovery asks for sections the draft lacks; expansion for sections it has.
    const Json& context = member(call.user, "current_payload_context");
    // One requested title that the draft already has is enough to make the call an expansion. With
    // no matching title, or with no specs at all, it counts as recovery.
    const std::vector<std::string> existing = strings_of(member(context, "existing_section_titles"));
    for (const auto& spec : member(call.user, "section_specs_to_expand")) {
      const std::string title = tq::normalize_whitespace(string_at(spec, "title"));
      if (std::find(existing.begin(), existing.end(), title) != existing.end()) return "expansion";
    }
    return "recovery";
  }
  return "unknown";
}

// An explicit target_language in the user's JSON goes before the prompt's wording. Otherwise the
// first "in" or "into" followed by a language name decides, with exact capitals: "Write in
// English" gives "en". A named Finnish and no match at all both end in the default.
std::string detect_language(const ChatCall& call) {
  static const tq::Regex named(R"(\b(?:in|into) (Finnish|English|Swedish)\b)");
  const std::string target = string_at(call.user, "target_language");
  if (target == "en" || target == "sv" || target == "fi") return target;
  if (auto m = named.find(call.system)) {
    const std::string name = m->str(1);
    if (name == "English") return "en";
    if (name == "Swedish") return "sv";
  }
  return "fi";
}

// Turns the request's specs into section asks in their order, then adds asks for titles that had
// no spec. The order matters to the missing_section scenario, which removes the last one. Specs or
// outlines that aren't lists are passed over, and a spec without a title is skipped.
std::vector<SectionAsk> asks_from_specs(const Json& specs, const std::vector<std::string>& titles,
                                        const Json& outlines) {
  std::vector<SectionAsk> asks;
  auto outline_points = [&](const std::string& title) {
    std::vector<std::string> points;
    if (!outlines.is_array()) return points;
    for (const auto& outline : outlines) {
      // Both titles are normalised, so a difference in spacing alone doesn't lose the points. If
      // several outlines have the same title, the last one's points are used.
      if (tq::normalize_whitespace(string_at(outline, "title")) == tq::normalize_whitespace(title)) {
        points = strings_of(member(outline, "key_points"));
      }
    }
    return points;
  };
  if (specs.is_array()) {
    for (const auto& spec : specs) {
      SectionAsk ask;
      ask.title = tq::normalize_whitespace(string_at(spec, "title"));
      if (ask.title.empty()) continue;
      // The request can raise the minimums but not lower them below the floors: a spec that asks
      // for 50 words still gets a section planned for 80.
      ask.minimum_words = std::max(80L, number_at(spec, "minimum_words", 80));
      ask.minimum_paragraphs = std::max(2L, number_at(spec, "minimum_paragraphs", 2));
      ask.points = strings_of(member(spec, "required_points"));
      for (auto& point : outline_points(ask.title)) ask.points.push_back(point);
      // The outline of a Finnish offer is itself built from the spec's required points, so the
      // same point can arrive from both sides. Without this step a section would treat it twice
      // and use up two of the eight places write_paragraphs has.
      ask.points = tq::_dedupe_strings(ask.points);
      asks.push_back(std::move(ask));
    }
  }
  // Titles asked for without a spec still get a section.
  for (const auto& title : titles) {
    const std::string normalized = tq::normalize_whitespace(title);
    bool known = false;
    // The list being checked also holds the asks added by this loop, so a title that is repeated
    // in the request gets one section.
    for (const auto& ask : asks) known = known || ask.title == normalized;
    if (!known && !normalized.empty()) {
      SectionAsk ask;
      ask.title = normalized;
      // With no spec to go by the section is planned generously: write_paragraphs turns 220 words
      // and 4 paragraphs into a target of 252 words in 5 paragraphs.
      ask.minimum_words = 220;
      ask.minimum_paragraphs = 4;
      asks.push_back(std::move(ask));
    }
  }
  return asks;
}

// Empty for English and Swedish, because the brief is in Finnish and its title would bring Finnish
// words into the offer. The writers replace an empty subject with the language's generic topic.
// The brief's title is preferred and its object is used when there is no title.
std::string subject_of(const Json& user, const LanguageTexts& texts) {
  if (std::string_view(texts.code) != "fi") return "";
  const Json& brief = member(user, "procurement_brief");
  std::string subject = tq::normalize_whitespace(string_at(brief, "procurement_title"));
  if (subject.empty()) subject = tq::normalize_whitespace(string_at(brief, "procurement_object"));
  return tq::utf8_prefix(subject, 120);
}

// ---------------------------------------------------------------------------
// Answers per kind

std::string outline_answer(const ChatCall& call, const LanguageTexts& texts) {
  // Writes one line for each title in the form "title || point ;; point ;; point". The required
  // titles are used when the request has them, and the titles of the specs otherwise. Each line
  // gets three to five points.
  std::vector<std::string> titles = strings_of(member(call.user, "required_section_titles"));
  const Json& specs = member(call.user, "section_specs_to_outline");
  if (titles.empty() && specs.is_array()) {
    for (const auto& spec : specs) titles.push_back(string_at(spec, "title"));
  }
  std::string out;
  for (const auto& raw_title : titles) {
    const std::string title = tq::normalize_whitespace(raw_title);
    if (title.empty()) continue;
    std::vector<std::string> points;
    // The required points are Finnish text, so outlines in other languages are made of the table's
    // general points alone.
    if (std::string_view(texts.code) == "fi" && specs.is_array()) {
      for (const auto& spec : specs) {
        if (tq::normalize_whitespace(string_at(spec, "title")) == title)
          points = strings_of(member(spec, "required_points"));
      }
    }
    for (const char* generic : texts.outline_points) {
      // General points only fill up to three. One required point is followed by the first two
      // general ones, and with three or more required points none is added.
      if (points.size() >= 3) break;
      points.push_back(generic);
    }
    if (points.size() > 5) points.resize(5);
    out += title + " || ";
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i) out += " ;; ";
      // Also turns line breaks inside a point into spaces; a break would split the entry, as each
      // title must stay on one line.
      out += tq::normalize_whitespace(points[i]);
    }
    out += "\n";
  }
  return out;
}

// Answers a drafting call with the requested sections and, when the call expects a whole offer and
// not just a chunk, with a title, a summary and pricing placeholders around them.
Json batch_answer(const ChatCall& call, const WriteContext& ctx, bool omit_last) {
  const std::vector<std::string> titles = strings_of(member(call.user, "required_section_titles"));
  std::vector<SectionAsk> asks =
      asks_from_specs(member(call.user, "section_specs_to_generate"), titles, member(call.user, "section_outlines"));
  // Done on the asks before anything is written, so the reply is well formed and simply has one
  // requested section too few. With a single ask the list of sections is empty.
  if (omit_last && !asks.empty()) asks.pop_back();
  Json sections = Json::array();
  for (const auto& ask : asks) sections.push_back(section_json(ask, ctx));

  const Json& contract = member(call.user, "output_contract");
  // An output_contract object decides by itself whether the reply needs the outer fields. The
  // prompt's wording is consulted only when the request has no such object.
  const bool envelope = contract.is_object() ? contract.contains("title") : tq::contains(call.system, "keys: title");
  Json answer = Json::object();
  if (envelope) {
    std::string title =
        tq::normalize_whitespace(string_at(member(call.user, "procurement_brief"), "procurement_title"));
    if (title.empty()) title = ctx.texts->default_title;
    answer["title"] = title;
    const std::string subject = ctx.subject.empty() ? std::string(ctx.texts->generic_topic) : ctx.subject;
    answer["summary"] = replace_all(ctx.texts->summary, "{subject}", subject);
  }
  answer["sections"] = sections;
  if (envelope) {
    // In nlohmann's JSON, a braced list whose items are all pairs beginning with a string becomes
    // an object and not an array, so every entry here must keep that shape.
    answer["pricing_placeholders"] = Json{
        {"total", "[[HINTA_YHTEENSA]]"}, {"breakdown", "[[HINNOITTELURAKENNE]]"}, {"terms", "[[KAUPALLISET_EHDOT]]"}};
  }
  return answer;
}

// Serves both recovery and expansion, since each expects full sections under "sections" and
// nothing else. The empty title list and the null outlines mean that only the specs decide what is
// written.
Json expansion_answer(const ChatCall& call, const WriteContext& ctx, bool omit_last) {
  std::vector<SectionAsk> asks = asks_from_specs(member(call.user, "section_specs_to_expand"), {}, Json());
  if (omit_last && !asks.empty()) asks.pop_back();
  Json sections = Json::array();
  for (const auto& ask : asks) sections.push_back(section_json(ask, ctx));
  return Json{{"sections", sections}};
}

// Lower-cases first, so three replacements cover the capitals too: "KÄYNNISTYS" becomes
// "kaynnistys". Both sides of a comparison must go through it.
std::string fold_plain(const std::string& text) {
  std::string out = tq::to_lower(text);
  out = replace_all(std::move(out), "ä", "a");
  out = replace_all(std::move(out), "ö", "o");
  return replace_all(std::move(out), "å", "a");
}

// The field (0 to 4) whose label or alias the text is, or -1: the label as written,
// without its parenthesised parts, or the text inside them ("Resurssit (htp)").
int work_package_field(const std::string& label, const std::string& language) {
  static const tq::Regex parenthesised(R"(\(([^()]*)\))");
  // Tried in this order, the label as written first. "Resurssit (htp)" gives "Resurssit (htp)",
  // "Resurssit" and "htp" once normalised, and the first of them that fits a field's label or
  // alias decides.
  std::vector<std::string> candidates = {label, parenthesised.replace_all(label, "")};
  for (const auto& m : parenthesised.find_all(label)) candidates.push_back(m.str(1));
  const tq::WorkPackageAliasMap& fields = tq::localized_work_package_alias_map(language);
  for (const auto& candidate : candidates) {
    const std::string folded = fold_plain(tq::normalize_whitespace(candidate));
    for (std::size_t k = 0; k < fields.size(); ++k) {
      // The position in the alias map is the result, and translate_section uses it as an index
      // into the target language's labels, so the two lists must keep the same order.
      if (folded == fold_plain(fields[k].label)) return static_cast<int>(k);
      for (const auto& alias : fields[k].aliases) {
        if (folded == fold_plain(alias)) return static_cast<int>(k);
      }
    }
  }
  return -1;
}

// Finnish month names (any inflection) in the target language, so that a schedule line
// keeps its months.
std::string translate_months(const std::string& text, const std::string& language) {
  // The trailing \w* takes in the case ending, so that "maaliskuussa" as a whole becomes "March"
  // and no Finnish ending is left behind. Only the stem is captured, for the lookup below.
  static const tq::Regex month(R"(\b(tammi|helmi|maalis|huhti|touko|kesä|heinä|elo|syys|loka|marras|joulu)kuu\w*)",
                               tq::Regex::ICASE);
  static const std::vector<std::pair<std::string, std::array<const char*, 2>>> names = {
      {"tammi", {"January", "januari"}},
      {"helmi", {"February", "februari"}},
      {"maalis", {"March", "mars"}},
      {"huhti", {"April", "april"}},
      {"touko", {"May", "maj"}},
      {"kesä", {"June", "juni"}},
      {"heinä", {"July", "juli"}},
      {"elo", {"August", "augusti"}},
      {"syys", {"September", "september"}},
      {"loka", {"October", "oktober"}},
      {"marras", {"November", "november"}},
      {"joulu", {"December", "december"}},
  };
  // The first column is English and the second Swedish. Every language other than "sv" gets
  // English, so the caller keeps Finnish out.
  const std::size_t column = language == "sv" ? 1 : 0;
  return month.replace_all(text, [&](const tq::RegexMatch& m) {
    const std::string stem = tq::to_lower(m.str(1));
    for (const auto& [fi, translated] : names) {
      if (fi == stem) return std::string(translated[column]);
    }
    // A stem that isn't in the table leaves the matched word as it was. The table and the pattern
    // must list the same stems, or a month would stay untranslated.
    return m.str(0);
  });
}

// Paragraph by paragraph, so that work package field lines ("Tavoite: ...") and their
// bullet lines keep their shape under the target language's labels.
Json translate_section(const Json& section, const std::string& language, const WriteContext& ctx) {
  // The label is what stands before the first colon, from 2 to 60 characters. "Tavoite: selvitys"
  // gives "Tavoite" and "selvitys". An ordinary sentence with an early colon matches as well, so a
  // line is treated as a field only after work_package_field has recognised its label.
  static const tq::Regex label_line(R"(^([^:]{2,60}?)\s*:\s*(.*)$)");
  const LanguageTexts& t = *ctx.texts;
  const std::string title = tq::normalize_whitespace(string_at(section, "title"));
  const std::vector<std::string> labels = tq::work_package_labels_for_language(language);
  // One source serves the whole section, so successive paragraphs continue through the group and
  // don't start again from the same sentence. Without a subject it uses the language's generic
  // topic.
  SentenceSource source(t, title, "");
  Json paragraphs = Json::array();
  std::size_t bullet = 0;
  for (const auto& raw : strings_of(member(section, "paragraphs"))) {
    const std::string paragraph = tq::normalize_whitespace(raw);
    if (auto m = label_line.find(paragraph)) {
      const int field = work_package_field(m->str(1), language);
      if (field >= 0) {
        const std::string rest = tq::trim(m->str(2));
        // A label with nothing after the colon stays bare, since it may head the bullet lines that
        // follow. Otherwise the value is a new sentence and not a translation of the original one.
        std::string value = rest.empty() ? std::string() : source.next();
        // The one field whose original content can survive. "maaliskuu 2025 - kesäkuu 2025"
        // becomes "March 2025 - June 2025" in English. The result is used only if a month was in
        // fact replaced and no Finnish markers remain; otherwise the written sentence stands.
        if (field == 3 && language != "fi") {
          const std::string months = translate_months(rest, language);
          if (months != rest && tq::finnish_marker_score(months) == 0) value = months;
        }
        paragraphs.push_back(labels[static_cast<std::size_t>(field)] + ":" + (value.empty() ? "" : " " + value));
        continue;
      }
    }
    // The three bullet signs all come out as "- ". The text is taken from the general outline
    // points in turn, starting again from the first in each section.
    if (tq::starts_with(paragraph, "- ") || tq::starts_with(paragraph, "• ") || tq::starts_with(paragraph, "* ")) {
      paragraphs.push_back(std::string("- ") + t.outline_points[bullet++ % t.outline_points.size()]);
      continue;
    }
    // The new paragraph has at least as many words as the old one, so the translation is not
    // shorter than its source. The lower bound of one makes sure that the loop writes a sentence
    // even when the count is zero.
    const std::size_t words_wanted = std::max<std::size_t>(1, tq::count_words(paragraph));
    std::string text;
    std::size_t words = 0;
    while (words < words_wanted) {
      const std::string line = source.next();
      words += tq::count_words(line);
      text += (text.empty() ? "" : " ") + line;
    }
    paragraphs.push_back(text);
  }
  Json out = Json::object();
  out["title"] = title;
  out["paragraphs"] = paragraphs;
  return out;
}

// Keeps the number and order of the sections, apart from entries that aren't objects, which are
// dropped. The target language is taken from the text table and not from the call, so the finnish
// scenario applies here too.
Json translation_answer(const ChatCall& call, const WriteContext& ctx) {
  Json sections = Json::array();
  for (const auto& section : member(call.user, "sections")) {
    if (section.is_object()) sections.push_back(translate_section(section, ctx.texts->code, ctx));
  }
  Json answer = Json::object();
  // Filled with the generic topic because the offer's own subject is Finnish text.
  answer["summary"] = replace_all(ctx.texts->summary, "{subject}", ctx.texts->generic_topic);
  answer["sections"] = sections;
  return answer;
}

// Closes a cut-off JSON text at the last point where a value was complete: the way a
// repair model salvages a truncated reply.
Json close_truncated_json(const std::string& text) {
  // Records every place where a string or a bracket closed, then tries them from the last one
  // backwards, adding the brackets still open there. For {"a": ["x", "y the last such place is
  // after "x"; with ] and } added it parses as {"a": ["x"]}. Text before the first brace is
  // ignored, and null is returned when no cut gives an object.
  const std::size_t begin = text.find('{');
  if (begin == std::string::npos) return nullptr;
  // A possible end of the text: the position just past it, and the brackets open there from the
  // outermost to the innermost.
  struct Cut {
    std::size_t end;
    std::string closers;
  };
  std::vector<Cut> cuts;
  std::string stack;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string and
      // a doubled backslash doesn't hide the quote after it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        // Keys are recorded as well as values. A cut after a key gives text that doesn't parse,
        // and the search then moves on to an earlier one. Numbers and the words true, false and
        // null make no cut of their own.
        cuts.push_back({i + 1, stack});
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      stack.push_back(c);
    } else if (c == '}' || c == ']') {
      // The kind of bracket isn't compared with the one it closes; text with mismatched brackets
      // is turned down later by the parser.
      if (!stack.empty()) stack.pop_back();
      cuts.push_back({i + 1, stack});
      // The outermost object is complete, so anything after it is left out.
      if (stack.empty()) break;
    }
  }
  std::size_t tries = 0;
  // Starts from the latest cut to keep as much of the text as possible. Each try parses the text
  // again from its beginning, so the number of tries is limited for long replies.
  for (auto it = cuts.rbegin(); it != cuts.rend() && tries < 400; ++it, ++tries) {
    std::string candidate = text.substr(begin, it->end - begin);
    // The innermost bracket has to be closed first, so the list is read from its end.
    for (auto c = it->closers.rbegin(); c != it->closers.rend(); ++c) candidate += (*c == '{') ? '}' : ']';
    Json parsed = tq::parse_json_or_null(candidate);
    if (parsed.is_object()) return parsed;
  }
  return nullptr;
}

// An object that can be read whole is returned as it is, and closing a cut-off text is tried only
// after that. If both fail the reply is an empty object, so the caller still gets valid JSON.
Json repair_answer(const ChatCall& call) {
  const std::string content = string_at(call.user, "content");
  Json object = tq::extract_json_object(content);
  if (object.is_object()) return object;
  object = close_truncated_json(content);
  if (object.is_object()) return object;
  return Json::object();
}

// ---------------------------------------------------------------------------
// HTTP

std::string valid_content(const ChatCall& call, const std::string& scenario) {
  // Only the language, thin, missing_section and finnish matter here. Every other scenario name,
  // misspelt ones included, gives the normal answer for the kind of call.
  const LanguageTexts& texts = texts_for(scenario == "finnish" ? "fi" : call.language);
  WriteContext ctx;
  ctx.texts = &texts;
  ctx.subject = subject_of(call.user, texts);
  ctx.thin = scenario == "thin";
  const bool omit_last = scenario == "missing_section";
  if (call.kind == "health") return "ok";
  if (call.kind == "outline") return outline_answer(call, texts);
  if (call.kind == "batch") return tq::dump_line(batch_answer(call, ctx, omit_last));
  if (call.kind == "recovery" || call.kind == "expansion") return tq::dump_line(expansion_answer(call, ctx, omit_last));
  if (call.kind == "translation") return tq::dump_line(translation_answer(call, ctx));
  if (call.kind == "repair") return tq::dump_line(repair_answer(call));
  return call.json_reply ? std::string(R"({"ok": true})") : std::string("ok");
}

Json completion(const ChatCall& call, const Json& content, std::size_t prompt_bytes, bool with_usage) {
  // Atomic because answers are built on several threads at once. A reset leaves it alone, so ids
  // stay unique while the process runs.
  static std::atomic<long> counter{0};
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = content;
  Json choice = Json::object();
  choice["index"] = 0;
  choice["message"] = message;
  choice["finish_reason"] = "stop";
  Json out = Json::object();
  out["id"] = "chatcmpl-fake-" + std::to_string(++counter);
  out["object"] = "chat.completion";
  out["created"] = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  out["model"] = call.model;
  out["choices"] = Json::array({choice});
  if (with_usage) {
    // A rough estimate of four bytes to a token, with one added so that it isn't zero: a body of
    // 4000 bytes counts as 1001. The prompt size is that of the whole request body.
    const long prompt_tokens = static_cast<long>(prompt_bytes / 4 + 1);
    // Measured on the content written out as JSON, which works for lists and other values just as
    // for text; quotes and escapes are counted too.
    const long completion_tokens = static_cast<long>(tq::dump_line(content).size() / 4 + 1);
    out["usage"] = Json{{"prompt_tokens", prompt_tokens},
                        {"completion_tokens", completion_tokens},
                        {"total_tokens", prompt_tokens + completion_tokens}};
  }
  return out;
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(tq::dump_line(body), "application/json");
}

Json error_body(const std::string& message, const std::string& type, const std::string& code) {
  Json error = Json::object();
  error["message"] = message;
  error["type"] = type;
  error["param"] = nullptr;
  // A missing code is sent as null and not as an empty string, and param is always null.
  error["code"] = code.empty() ? Json(nullptr) : Json(code);
  return Json{{"error", error}};
}

// Parses the request, chooses the scenario and records the call under the lock, then answers
// without it. Recording comes before the checks of the key and the body, so rejected requests also
// appear in /fake/calls and use up the fail_first count.
void handle_chat(const httplib::Request& req, httplib::Response& res) {
  ChatCall call;
  const Json body = tq::parse_json_or_null(req.body);
  call.model = string_at(body, "model");
  const Json& messages = member(body, "messages");
  if (messages.is_array()) {
    for (const auto& message : messages) {
      const std::string role = string_at(message, "role");
      // If a role occurs several times its last message is used, and content that isn't a plain
      // string counts as empty.
      if (role == "system") call.system = string_at(message, "content");
      if (role == "user") call.user_text = string_at(message, "content");
    }
  }
  call.user = tq::parse_json_or_null(call.user_text);
  call.json_reply = string_at(member(body, "response_format"), "type") == "json_object";
  call.kind = detect_kind(call);
  call.language = detect_language(call);

  Settings settings;
  std::string scenario;
  long number = 0;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A copy, so that a change of settings during a slow answer doesn't affect this call and the
    // lock isn't held while the thread sleeps or writes.
    settings = s.current;
    number = ++s.total_calls;
    const long since = ++s.calls_since_set;
    // The header goes before everything else, fail_first included, so a request that names its
    // scenario gets it however many calls came earlier. The call still adds to the count.
    if (req.has_header("X-Fake-Scenario")) {
      scenario = req.get_header_value("X-Fake-Scenario");
    } else {
      auto kind = settings.kinds.find(call.kind);
      scenario = kind != settings.kinds.end() ? kind->second : settings.scenario;
      for (const auto& [text, rule_scenario] : settings.rules) {
        // The user's message is searched as received. When it is itself JSON, quotes and line
        // breaks inside it appear in their escaped form and a rule's text must be written the same
        // way. An empty rule text matches every request.
        if (call.user_text.find(text) != std::string::npos || call.system.find(text) != std::string::npos) {
          scenario = rule_scenario;
          break;
        }
      }
      // With fail_first 2, the first and second calls keep the chosen scenario and the third is
      // answered with "ok". This also overrides a scenario that came from a rule or a kind.
      if (settings.fail_first > 0 && since > settings.fail_first) scenario = "ok";
    }
    // The counter is raised within the comparison, so this call is included in the maximum.
    s.in_flight_max = std::max(s.in_flight_max, ++s.in_flight);
    Json record = Json::object();
    record["n"] = number;
    record["kind"] = call.kind;
    record["scenario"] = scenario;
    record["language"] = call.language;
    record["model"] = call.model;
    record["authorization"] = req.get_header_value("Authorization");
    record["content_type"] = req.get_header_value("Content-Type");
    // A body that doesn't parse is recorded as a string, which still lets a test see what was
    // sent.
    record["body"] = body.is_null() ? Json(req.body) : body;
    record["raw"] = req.body;
    s.calls.push_back(std::move(record));
    while (s.calls.size() > s.keep) s.calls.pop_front();
  }

  // Counted until the answer is ready: httplib sends it right after this handler.
  struct InFlight {
    // The destructor lowers the count on every way out of the handler, early returns and
    // exceptions included. It takes the mutex, which a thread can't lock twice, so the object must
    // stay outside the locked block above.
    ~InFlight() {
      State& s = state();
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.in_flight;
    }
  } in_flight;

  const std::string authorization = req.get_header_value("Authorization");
  // The prefix is seven characters long and is checked first, since substr throws when it starts
  // past the end of a string. Any key that isn't blank is accepted. This comes before the
  // scenarios, so a request without a key gets 401 even when another error is set.
  if (!tq::starts_with(authorization, "Bearer ") || tq::trim(authorization.substr(7)).empty()) {
    send_json(res, 401, error_body("You didn't provide an API key.", "invalid_request_error", ""));
    return;
  }
  if (body.is_null() || call.model.empty()) {
    send_json(res, 400, error_body("We could not parse the JSON body of your request.", "invalid_request_error", ""));
    return;
  }

  if (scenario == "slow") {
    long delay = settings.delay_ms;
    // Text that isn't a number reads as 0, and a negative delay is raised to 0 below, so neither
    // holds up the answer.
    if (req.has_header("X-Fake-Delay-Ms")) delay = std::atol(req.get_header_value("X-Fake-Delay-Ms").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, delay)));
  }
  if (scenario == "http_500") {
    send_json(res, 500, error_body("The server had an error while processing your request.", "server_error", ""));
    return;
  }
  if (scenario == "http_401") {
    send_json(res, 401,
              error_body("Incorrect API key provided. You can find your API key in your account settings.",
                         "invalid_request_error", "invalid_api_key"));
    return;
  }
  if (scenario == "rate_limited") {
    if (!settings.retry_after.empty()) res.set_header("Retry-After", settings.retry_after);
    if (!settings.retry_after_ms.empty()) res.set_header("retry-after-ms", settings.retry_after_ms);
    send_json(
        res, 429,
        error_body("Rate limit reached for requests. Please try again later.", "requests", "rate_limit_exceeded"));
    return;
  }
  if (scenario == "non_json_body") {
    res.status = 200;
    res.set_content("<html><body><h1>Service temporarily unavailable</h1></body></html>", "text/html");
    return;
  }
  if (scenario == "fixed_body") {
    // The raw body goes out without the completion wrapper and is labelled as JSON whatever it
    // holds, so a broken or unexpected body can be sent with any status.
    res.status = settings.status;
    res.set_content(settings.body, "application/json");
    return;
  }

  const LanguageTexts& texts = texts_for(call.language);
  Json content;
  if (scenario == "prose") {
    content = call.kind == "health" ? std::string("Hello! How can I help you today?") : std::string(texts.prose);
  } else if (scenario == "truncated") {
    const std::string full = valid_content(call, "ok");
    // Keeps the first 55 percent of the bytes, then steps back over UTF-8 continuation bytes so
    // that a letter isn't cut in two. 200 bytes are cut at 110, or up to three bytes earlier if
    // that falls inside a character. The completion still says "stop", so a client has to notice
    // the cut from the content itself.
    std::size_t cut = full.size() * 55 / 100;
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    content = full.substr(0, cut);
  } else if (scenario == "empty") {
    content = "";
  } else if (scenario == "blank") {
    content = "   ";
  } else if (scenario == "fixed") {
    content = settings.content;
  } else if (scenario == "content_parts") {
    const std::string full = valid_content(call, "ok");
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", full}});
    // The second part holds only spaces, so a client that reads just the last part finds no text.
    parts.push_back(Json{{"type", "text"}, {"text", "   "}});
    content = parts;
  } else {
    // Also reached by ok, slow, no_usage, thin, missing_section, finnish and names that aren't
    // known.
    content = valid_content(call, scenario);
  }
  send_json(res, 200, completion(call, content, req.body.size(), scenario != "no_usage"));
}

// Writes each setting as it reads it, so a false result can leave the settings half changed. The
// caller must pass a copy and drop it on failure. Keys that are absent keep their present value.
bool apply_control(Settings& settings, const Json& control, std::string& error) {
  if (!control.is_object()) {
    error = "body must be a JSON object";
    return false;
  }
  if (control.contains("scenario")) settings.scenario = tq::text_of(control["scenario"]);
  if (control.contains("delay_ms")) settings.delay_ms = number_at(control, "delay_ms", settings.delay_ms);
  if (control.contains("fail_first")) settings.fail_first = number_at(control, "fail_first", settings.fail_first);
  if (control.contains("kinds")) {
    if (!control["kinds"].is_object()) {
      error = "kinds must be an object of kind: scenario";
      return false;
    }
    // The given map replaces the old one and isn't merged with it, so an empty object removes all
    // per-kind scenarios.
    settings.kinds.clear();
    for (const auto& [kind, scenario] : control["kinds"].items()) settings.kinds[kind] = tq::text_of(scenario);
  }
  if (control.contains("content")) settings.content = control["content"];
  // Falls back to 200 when the value isn't a number, whereas delay_ms and fail_first keep what
  // they had.
  if (control.contains("status")) settings.status = static_cast<int>(number_at(control, "status", 200));
  if (control.contains("body")) settings.body = tq::text_of(control["body"]);
  if (control.contains("retry_after")) settings.retry_after = tq::text_of(control["retry_after"]);
  if (control.contains("retry_after_ms")) settings.retry_after_ms = tq::text_of(control["retry_after_ms"]);
  if (control.contains("rules")) {
    const Json& rules = control["rules"];
    if (!rules.is_array()) {
      error = "rules must be a list of {contains, scenario}";
      return false;
    }
    // Replaced as a whole and kept in the order given, because handle_chat takes the first rule
    // that matches.
    settings.rules.clear();
    for (const Json& rule : rules) {
      if (!rule.is_object() || !rule.contains("contains") || !rule.contains("scenario")) {
        error = "rules must be a list of {contains, scenario}";
        return false;
      }
      settings.rules.emplace_back(tq::text_of(rule["contains"]), tq::text_of(rule["scenario"]));
    }
  }
  return true;
}

// Returns the exit status as well as printing, so that main can return it directly and value() can
// pass it to exit.
int usage(const char* program) {
  std::cerr << "usage: " << program
            << " [--port N] [--scenario NAME] [--delay-ms N] [--fail-first N] [--kind-scenario KIND=NAME]..."
               " [--tls-cert PEM --tls-key PEM] [--keep N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string cert;
  std::string key;
  State& s = state();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the option's argument by moving the loop's own index forward, so it must be called
    // exactly once for each option that has one. A missing argument ends the program with the
    // usage text.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(usage(argv[0]));
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = std::atoi(value().c_str());
    } else if (arg == "--scenario") {
      s.initial.scenario = value();
    } else if (arg == "--delay-ms") {
      s.initial.delay_ms = std::atol(value().c_str());
    } else if (arg == "--fail-first") {
      s.initial.fail_first = std::atol(value().c_str());
    } else if (arg == "--kind-scenario") {
      const std::string pair = value();
      // Split at the first "=", so "batch=thin" sets thin for batch. A repeated kind keeps its
      // last scenario.
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) return usage(argv[0]);
      s.initial.kinds[pair.substr(0, eq)] = pair.substr(eq + 1);
    } else if (arg == "--tls-cert") {
      cert = value();
    } else if (arg == "--tls-key") {
      key = value();
    } else if (arg == "--keep") {
      // At least one call is kept. Zero, a negative number and text that isn't a number all end up
      // as 1.
      s.keep = static_cast<std::size_t>(std::max(1L, std::atol(value().c_str())));
    } else {
      return usage(argv[0]);
    }
  }
  // Must come after all options are read: the server starts from this copy, and a reset returns to
  // the untouched initial settings.
  s.current = s.initial;
  // True when just one of the two was given; HTTPS needs both and plain HTTP neither.
  if (cert.empty() != key.empty()) return usage(argv[0]);

  std::unique_ptr<httplib::Server> server;
  if (!cert.empty()) {
    // SSLServer derives from Server, so everything below sets up and runs either one in the same
    // way.
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::cerr << "fake_openai: the server could not be set up (certificate or key unusable)\n";
    return 1;
  }
  // Slow scenarios hold a worker each; keep enough for concurrent tests.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };

  server->Post("/v1/chat/completions", handle_chat);
  server->Get("/fake/calls", [](const httplib::Request&, httplib::Response& res) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    Json out = Json::object();
    out["count"] = st.total_calls;
    out["in_flight_max"] = st.in_flight_max;
    out["calls"] = Json::array();
    // Copied while the lock is held, since a chat call finishing its record on another thread may
    // be adding to and trimming the list.
    for (const auto& call : st.calls) out["calls"].push_back(call);
    send_json(res, 200, out);
  });
  server->Get("/fake/scenario", [](const httplib::Request&, httplib::Response& res) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    send_json(res, 200, settings_json(st.current));
  });
  server->Post("/fake/scenario", [](const httplib::Request& req, httplib::Response& res) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    // The changes are made on a copy and stored only when all of them were accepted, so a bad
    // request leaves the settings and the fail_first count as they were.
    Settings next = st.current;
    std::string error;
    // A body that doesn't parse arrives as null and is refused with the same message as any other
    // value that isn't an object.
    if (!apply_control(next, tq::parse_json_or_null(req.body), error)) {
      send_json(res, 400, Json{{"ok", false}, {"error", error}});
      return;
    }
    st.current = next;
    st.calls_since_set = 0;
    send_json(res, 200, settings_json(st.current));
  });
  server->Post("/fake/reset", [](const httplib::Request&, httplib::Response& res) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.current = st.initial;
    st.calls.clear();
    st.total_calls = 0;
    st.calls_since_set = 0;
    // Set to the calls still being answered and not to zero: those will lower in_flight only when
    // they finish, and the maximum must not be below the present number.
    st.in_flight_max = st.in_flight;
    send_json(res, 200, settings_json(st.current));
  });

  int bound = port;
  // Port 0 lets the system choose a free port, and the call returns the one chosen. Both branches
  // signal failure with a value that isn't positive, which the check below catches.
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) {
    std::cerr << "fake_openai: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Printed only once the port is bound, so a program that started this one can read a port that
  // really belongs to it. std::endl flushes the line; in a pipe it would otherwise wait in the
  // buffer while the next call blocks.
  std::cout << bound << std::endl;
  // Blocks for as long as the server runs, and its result becomes the exit status.
  return server->listen_after_bind() ? 0 : 1;
}
