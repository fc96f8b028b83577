// The one catalogue of the system's error answers and warnings: every endpoint, the
// command line and the lower layers take their codes, statuses and Finnish texts from
// here, so a text is changed in one place and says the same wherever it is shown.
// It lives in the lowest layer because the ingest, the analysis and the reports give
// warnings of their own. Entries are grouped by who gives them.
#pragma once

#include "text/json.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tq {

// One error answer of the service: its code, its HTTP status and, where a user reads it, the
// Finnish message (nullptr where the code alone is the answer).
struct ErrorAnswer {
  const char* code;
  int status;
  const char* message;
};

// The service's error answers. Where an answer carries more keys, its handler adds them
// after these, in the order the answer has always had them.
namespace errors {

// ---- The transport layer, before any handler runs.
inline constexpr ErrorAnswer SERVER_BUSY{"server_busy", 503,
                                         "Palvelu on juuri nyt kuormittunut. Yritä hetken kuluttua uudelleen."};
inline constexpr ErrorAnswer PAYLOAD_TOO_LARGE{"payload_too_large", 413, "Pyyntö on liian suuri."};
inline constexpr ErrorAnswer INTERNAL_ERROR{"internal_error", 500, "Palvelussa tapahtui odottamaton virhe."};
inline constexpr ErrorAnswer INVALID_CONTENT_LENGTH{"invalid_content_length", 400, nullptr};
inline constexpr ErrorAnswer HEADERS_TOO_LARGE{"headers_too_large", 431, nullptr};
inline constexpr ErrorAnswer BAD_REQUEST{"bad_request", 400, nullptr};

// ---- The request guard, before routing.
inline constexpr ErrorAnswer HOST_NOT_ALLOWED{"host_not_allowed", 403, "Pyynnön isäntänimi ei ole sallittu."};
inline constexpr ErrorAnswer ORIGIN_NOT_ALLOWED{"origin_not_allowed", 403, "Pyynnön lähde ei ole sallittu."};
// The handler adds the WWW-Authenticate header.
inline constexpr ErrorAnswer UNAUTHORIZED{"unauthorized", 401, "Pääsytunniste puuttuu tai on virheellinen."};

// ---- Routing.
inline constexpr ErrorAnswer UNSUPPORTED_METHOD{"unsupported_method", 501, nullptr};
inline constexpr ErrorAnswer NOT_FOUND{"not_found", 404, nullptr};

// ---- Every route that names a run.
inline constexpr ErrorAnswer INVALID_RUN_ID{"invalid_run_id", 400, nullptr};
inline constexpr ErrorAnswer RUN_NOT_FOUND{"run_not_found", 404, nullptr};

// ---- The run-creating requests: the queued run (POST /v2/runs) and the synchronous draft.
inline constexpr ErrorAnswer TOO_MANY_FILES{"too_many_files", 400,
                                            "Liian monta tiedostoa: enintään 200 tiedostoa kerralla."};
inline constexpr ErrorAnswer FILES_REQUIRED{"files_required", 400, "Lisää vähintään yksi tiedosto."};
inline constexpr ErrorAnswer MISSING_API_KEY{"missing_api_key", 400, "OpenAI API-avain puuttuu."};
inline constexpr ErrorAnswer NO_SUPPORTED_FILES{
    "no_supported_files", 400, "Yhtään tuettua tiedostoa ei löytynyt (DOCX, PDF, TXT, MD, RTF, CSV, PPTX, XLSX)."};
// Both routes and the command line refuse material with too little text alike.
inline constexpr ErrorAnswer INSUFFICIENT_SOURCE_TEXT{
    "insufficient_source_text", 422, "Aineistosta ei saatu riittävästi tekstiä tarjousluonnoksen tuottamiseen."};
inline constexpr ErrorAnswer DISK_FULL{
    "disk_full", 507, "Levytila ei riitä: aineistoa ei voitu tallentaa. Vapauta levytilaa ja yritä uudelleen."};
inline constexpr ErrorAnswer RUN_CREATE_FAILED{"run_create_failed", 500,
                                               "Generoinnin käynnistys epäonnistui: aineistoa ei voitu tallentaa."};
// The synchronous draft answers these by their code alone, as its clients have always had them.
inline constexpr ErrorAnswer DRAFT_FILES_REQUIRED{"files_required", 400, nullptr};
inline constexpr ErrorAnswer DRAFT_MISSING_API_KEY{"missing_api_key", 400, nullptr};
inline constexpr ErrorAnswer DRAFT_NO_SUPPORTED_FILES{"no_supported_files", 400, nullptr};
// A draft that failed: the failure's own text is the code where it has one, at this status.
inline constexpr ErrorAnswer DRAFT_GENERATION_FAILED{"draft_generation_failed", 500, nullptr};

// ---- A run's result (GET /v2/runs/{run_id}/result); the handler adds the run's state as "run".
inline constexpr ErrorAnswer RUN_NOT_COMPLETED{"run_not_completed", 409, "Generointi on vielä käynnissä."};
inline constexpr ErrorAnswer RUN_CANCELLED{"run_cancelled", 409, "Generointi peruttiin."};
inline constexpr ErrorAnswer RUN_FAILED{"run_failed", 500, "Generointi epäonnistui."};

// ---- The review workspace: the list of runs, the saved review and the run's exports.
inline constexpr ErrorAnswer INVALID_LIMIT{"invalid_limit", 400, "Rajauksen pitää olla positiivinen kokonaisluku."};
inline constexpr ErrorAnswer INVALID_PAYLOAD{"invalid_payload", 400, "Tallennettava luonnos ei ole JSON-olio."};
inline constexpr ErrorAnswer REVIEW_SAVE_FAILED{"review_save_failed", 500, "Luonnoksen tallennus epäonnistui."};
inline constexpr ErrorAnswer REVIEW_NOT_FOUND{"review_not_found", 404, nullptr};
// A name that cannot be a file of the run is refused by its code alone; a file that is not there says so.
inline constexpr ErrorAnswer EXPORT_NOT_FOUND{"export_not_found", 404, nullptr};
inline constexpr ErrorAnswer EXPORT_FILE_NOT_FOUND{"export_not_found", 404, "Tiedostoa ei löytynyt."};

// ---- The export: both routes, and the command line's export with the same checks.
inline constexpr ErrorAnswer APPROVED_PAYLOAD_REQUIRED{"approved_payload_required", 400, nullptr};
inline constexpr ErrorAnswer REVIEW_NOT_APPROVED{"review_not_approved", 400,
                                                 "Tarjousluonnos pitää hyväksyä review-vaiheessa ennen vientiä."};
// The handler adds "missing_keys".
inline constexpr ErrorAnswer MISSING_PRICING_PLACEHOLDERS{"missing_pricing_placeholders", 400, nullptr};
inline constexpr ErrorAnswer EMPTY_OFFER_PAYLOAD{"empty_offer_payload", 400,
                                                 "Hyväksytyssä payloadissa ei ole sisältöä vietäväksi Wordiin."};
// The older export route's text, unaccented as its clients have always had it.
inline constexpr ErrorAnswer LEGACY_EMPTY_OFFER_PAYLOAD{
    "empty_offer_payload", 400, "Hyvaksytty luonnos on tyhja. Luo uusi luonnos tai taydenna sisalto ennen vientia."};
// The Word file could not be made: the driver's own text is the code where it has one, at this status.
inline constexpr ErrorAnswer DOCX_GENERATION_FAILED{"docx_generation_failed", 500, nullptr};
// An export the run manifest did not take: the filled sentence itself is the answer's code.
inline constexpr ErrorAnswer EXPORT_NOT_RECORDED{"Viennin tallennus run-manifestiin epäonnistui: {detail}", 500,
                                                 nullptr};

// ---- Privacy: erasure, deletion and the retention job.
// Data was removed but its audit line was refused; the handler adds "run_id" and what was done.
inline constexpr ErrorAnswer AUDIT_WRITE_FAILED{"audit_write_failed", 500,
                                                "Tiedot poistettiin, mutta poistoa ei voitu kirjata tarkastuslokiin."};

}  // namespace errors

// A run's recorded failure, the "error" of its state that the run routes show: its code and
// its Finnish message; the stage, the detail and whether a retry may help are the run's own.
struct RunError {
  const char* code;
  const char* message;
};

// The run worker's and the run store's failures.
namespace run_errors {
// Any failure without a code or message of its own.
inline constexpr RunError FAILED{"RUN_FAILED", "Generointi epäonnistui."};
inline constexpr RunError CANCELLED_BEFORE_START{"RUN_CANCELLED", "Generointi peruttiin ennen käynnistymistä."};
inline constexpr RunError CANCELLED{"RUN_CANCELLED", "Generointi peruttiin."};
inline constexpr RunError EXECUTION_FAILED{"RUN_EXECUTION_FAILED", "Tarjousluonnoksen generointi epäonnistui."};
// A run the service found unfinished when it started again; INTERRUPTED_DETAIL is its detail.
inline constexpr RunError INTERRUPTED{"RUN_INTERRUPTED",
                                      "Generointi keskeytyi, koska paikallinen API käynnistyi uudelleen."};
inline constexpr const char* INTERRUPTED_DETAIL = "Aiempi run jäi kesken API-prosessin uudelleenkäynnistyksessä.";
}  // namespace run_errors

// The warnings, each a whole sentence; {name} marks where a value goes (fill_template).
namespace warning_texts {

// ---- The extraction of uploaded files, within its bounds (ingest).
inline constexpr const char* REQUEST_BOUND_FILE_SKIPPED =
    "Aineistosta luettiin yhteensä enintään {limit} merkkiä tekstiä; tiedostoa {file} ei enää luettu.";
inline constexpr const char* REQUEST_BOUND_FILE_CUT =
    "Aineistosta luettiin yhteensä enintään {limit} merkkiä tekstiä; tiedostosta {file} luettiin vain alku.";
inline constexpr const char* FILE_BOUND_CUT =
    "Tiedostosta {file} luettiin vain ensimmäiset {limit} merkkiä tekstiä; loppu jätettiin pois.";
inline constexpr const char* FILE_TIMED_OUT_EMPTY =
    "Tiedoston {file} lukeminen keskeytettiin {seconds} sekunnin aikarajan vuoksi; siitä saatiin vain tyhjä teksti.";
inline constexpr const char* FILE_TIMED_OUT_PART =
    "Tiedoston {file} lukeminen keskeytettiin {seconds} sekunnin aikarajan vuoksi; siitä saatiin vain osa tekstistä.";
inline constexpr const char* FILE_TOO_DEEP =
    "Tiedoston {file} rakenne on liian syvä (yli {depth} sisäkkäistä tasoa); syvemmällä oleva sisältö jätettiin "
    "lukematta.";

// ---- The analysis: a field of the request it could not read (missing_field_messages).
inline constexpr const char* CLIENT_NOT_READ =
    "Tilaajaa ei löytynyt tarjouspyynnöstä: kansilehdellä ja johdannossa on paikkamerkki [Tilaaja].";
inline constexpr const char* TITLE_NOT_READ =
    "Hankinnan nimeä ei löytynyt tarjouspyynnöstä: otsikko on tiedoston nimestä tai puuttuu.";
inline constexpr const char* OBJECT_NOT_READ = "Hankinnan kohdetta ei löytynyt tarjouspyynnöstä.";
inline constexpr const char* DEADLINE_NOT_READ =
    "Tarjousten jättöaikaa ei löytynyt tarjouspyynnöstä: voimassaolo on laskettu tästä päivästä.";
inline constexpr const char* REQUIREMENTS_NOT_READ =
    "Tarjouspyynnön vaatimuksia ei löytynyt: vaatimustaulukossa ei ole tarjouspyynnön omia rivejä.";
inline constexpr const char* CRITERIA_NOT_READ = "Vertailuperusteita ei löytynyt tarjouspyynnöstä.";

// ---- The completeness report's issues; {count} is what the draft has, {minimum} what it needs.
inline constexpr const char* TOO_FEW_SECTIONS = "Liian vähän osioita ({count} < {minimum}).";
inline constexpr const char* TOO_FEW_PARAGRAPHS = "Liian vähän kappaleita ({count} < {minimum}).";
inline constexpr const char* CONTENT_TOO_SHORT = "Sisältö liian lyhyt ({count} sanaa < {minimum}).";
inline constexpr const char* STRUCTURE_ITEMS_MISSING = "Tarjouspyynnön rakennekohteita puuttuu (kattavuus {coverage}).";
inline constexpr const char* SCOPE_INCOMPLETE =
    "Hankinnan osa-alueiden käsittely on puutteellinen (kattavuus {coverage}).";
inline constexpr const char* TOO_FEW_WORK_PACKAGES = "Työpaketteja liian vähän ({count} < {minimum}).";
inline constexpr const char* WORK_PACKAGE_PARTS_MISSING =
    "Työpaketeista puuttuu vaadittuja osia (tavoite/sisältö/tuotos/aikataulu/resurssit): {titles}.";
inline constexpr const char* PROCESS_STEPS_IN_CONTENT =
    "Menetelmä- tai työpakettiosisältö sisältää hankintamenettelyn vaiheita toimeksiannon substanssin sijaan: "
    "{sections}.";

// ---- The quality report's fatal issues and warnings.
inline constexpr const char* OPENING_UNCLEAR =
    "Tarjouksen alku ei vielä kuvaa riittävän selvästi hankinnan kohdetta, palvelun sisältöä, tavoitteita ja "
    "taustaa.";
inline constexpr const char* REQUIREMENTS_NOT_ANSWERED =
    "Kaikkiin vaatimuksiin ei vastata eksplisiittisesti (kattavuus {coverage}).";
inline constexpr const char* METHODS_TOO_GENERAL =
    "Menetelmäkuvaus on liian yleistasoinen suhteessa tarjouspyynnön tarpeeseen.";
inline constexpr const char* WORK_PACKAGES_NOT_OPERATIONAL =
    "Kaikissa työpaketeissa ei ole vielä operatiivista rakennetta (Tavoite, Sisältö, Tuotos, Aikataulu, "
    "Resurssit).";
inline constexpr const char* PROCESS_STEPS_IN_SECTIONS =
    "Menetelmä- tai työpakettiosioissa on hankintamenettelyn vaiheita toimeksiannon substanssin sijaan ({sections}).";
inline constexpr const char* CRITERIA_NOT_VISIBLE =
    "Kaikki arvioitavat asiat eivät vielä näy eksplisiittisesti (kattavuus {coverage}).";
inline constexpr const char* CONTEXT_THIN = "Tausta- ja toimintaympäristöymmärrys jää osin ohueksi.";
inline constexpr const char* TOO_MUCH_REPETITION = "Osioiden välillä on liikaa toistoa.";

// ---- The batched draft and its repair passes: notes the draft step's warnings quote.
// "Osioerä" is written as "a" and a combining diaeresis, as in the notes users already
// filter and search for.
inline constexpr const char* BATCH_OUTLINE_NOTES = "Osioera\u0308 {batch} outline: {notes}";
inline constexpr const char* BATCH_NOTES = "Osioera\u0308 {batch}: {notes}";
inline constexpr const char* BATCH_FAILED = "Osioera\u0308 {batch} epäonnistui.";
inline constexpr const char* BATCH_RECOVERY_NOTES = "Osioera\u0308 {batch} palautus: {notes}";
inline constexpr const char* BATCH_SECTIONS_STILL_MISSING =
    "Osioera\u0308 {batch}: {count} pyydettyä osiota puuttui edelleen.";
inline constexpr const char* NO_SECTION_SPECS = "Osioerittely puuttui eikä chunked-draftia voitu muodostaa.";
inline constexpr const char* BUDGET_BEFORE_NEXT_BATCH =
    "Generoinnin aikabudjetti täyttyi ennen seuraavaa osioera\u0308a\u0308.";
inline constexpr const char* RECOVERY_BUDGET = "Puuttuvien osioiden palautus keskeytyi aikabudjetin tayttymiseen.";
inline constexpr const char* RECOVERY_STOPPED = "Puuttuvien osioiden palautus keskeytyi: {reason}";
inline constexpr const char* RECOVERY_BATCH_NOTES = "Puuttuvat osiot erä {batch}: {notes}";
inline constexpr const char* RECOVERY_BATCH_RECOVERED = "Puuttuvien osioiden erä {batch} palautettu, jäljellä {left}.";
inline constexpr const char* RECOVERY_BATCH_EMPTY =
    "Puuttuvien osioiden erä {batch} ei tuottanut käytettävää sisältöä.";
inline constexpr const char* TRANSLATION_BUDGET = "Kielikohtainen käännöspassi keskeytyi aikabudjetin täyttymiseen.";
inline constexpr const char* TRANSLATION_STOPPED = "Käännöspassi keskeytyi: {reason}";
inline constexpr const char* TRANSLATION_NOTES = "Käännöspassin huomioita: {notes}";
inline constexpr const char* TRANSLATION_DONE = "Sekakieliset osiot käännettiin kohdekielelle ennen vientiä.";
// The section guarantees.
inline constexpr const char* PROCESS_TEXT_REMOVED = "Procurement process -teksti poistettiin osiosta {title}.";

// ---- The draft orchestrator: a run's generation warnings, in the order they can arise.
inline constexpr const char* EMPTY_EVIDENCE =
    "Lähdeaineistosta ei löydetty riittävästi analysoitavaa sisältöä. Luonnos tehtiin fallback-tilassa.";
inline constexpr const char* BUDGET_BEFORE_DRAFT =
    "Generoinnin aikabudjetti täyttyi ennen draft-vaihetta. Luonnos tehtiin fallback-tilassa.";
inline constexpr const char* DRAFT_NOTES = "Draft-vaiheen huomioita: {notes}";
inline constexpr const char* CHUNKED_DRAFT_FAILED =
    "Draft-vaiheen osioitu JSON-tuotto epäonnistui useista yrityksistä huolimatta.";
inline constexpr const char* FALLBACK_REPLACED =
    "Fallback-korvaus käytössä: draft-vaiheen tulos korvattiin fallback-sisällöllä.";
inline constexpr const char* EMPTY_DRAFT = "Draft-vaihe tuotti tyhjän sisältörungon. Käytettiin fallback-sisältöä.";
inline constexpr const char* BUDGET_AFTER_DRAFT =
    "Generoinnin aikabudjetti täyttyi draft-vaiheen jälkeen. Säilytettiin draft-sisältö.";
inline constexpr const char* RECOVERY_NOTES = "Puuttuvien osioiden palautus: {notes}";
inline constexpr const char* SHORT_DRAFT =
    "Draft jäi tavoitteesta lyhyeksi ({words} sanaa < noin {target}). Yritetään kohdennettua täydennystä.";
inline constexpr const char* ENRICHMENT_NOTES = "Täydennysvaiheen huomioita: {notes}";
inline constexpr const char* ENRICHMENT_SUCCEEDED = "Kohdennettu täydennys onnistui: ohuet osiot laajenivat.";
inline constexpr const char* ENRICHMENT_NO_RESULT =
    "Täydennysvaihe ei tuottanut käytettävää sisältöä, säilytettiin päädraft.";
inline constexpr const char* UNTRANSLATED_SENTENCES_DROPPED =
    "Tarjouksesta poistettiin {count} suomenkielistä virkettä, joita ei saatu käännettyä tarjouksen kielelle.";

// ---- The export (both routes, and the command line's export and demo).
inline constexpr const char* FALLBACK_CONTENT =
    "Luonnos on tehty osin tai kokonaan varasisällöllä (fallback) ilman kielimallia: tarkista ja täydennä teksti "
    "ennen tarjouksen lähettämistä.";
inline constexpr const char* QUALITY_GATE_FAILED = "Luonnoksen laatutarkastus ei mennyt läpi.";
// {issues} may end a sentence of its own: the period is added only where it does not.
inline constexpr const char* QUALITY_GATE_FAILED_WITH_ISSUES = "Luonnoksen laatutarkastus ei mennyt läpi: {issues}";
inline constexpr const char* CLIENT_NOT_FOUND =
    "Tilaajaa ei tunnistettu hankinta-aineistosta: kansilehdelle ja johdantoon tulee tilaajan nimen paikalle "
    "paikkamerkki. Lisää tilaajan nimi luonnoksen document_meta.client_name-kenttään.";
inline constexpr const char* VALIDITY_ENDS_BEFORE_OFFER =
    "Tarjouksen voimassaolo ({valid_until}) päättyy ennen tarjouksen päivämäärää ({document_date}): korjaa "
    "document_meta.valid_until.";

// ---- The run routes: notes in answers that succeed.
inline constexpr const char* RUN_ALREADY_FINISHED = "Run on jo päättynyt.";
inline constexpr const char* CANCEL_NOT_SAVED = "Peruutus on voimassa, mutta sitä ei voitu tallentaa levylle.";

}  // namespace warning_texts

// The command line's own messages on standard error (lower case, as the lines
// "tq-roriz COMMAND: message" read); where it says what a service answer says, it
// takes that answer's message from `errors`.
namespace cli_texts {

// ---- Usage errors (exit code 2).
inline constexpr const char* OPTION_TAKES_NO_VALUE = "valitsin {option} ei ota arvoa";
inline constexpr const char* OPTION_NEEDS_VALUE = "valitsin {option} tarvitsee arvon";
inline constexpr const char* UNKNOWN_OPTION = "tuntematon valitsin {option}";
// {what} names the value, as the help does (DIR, OFFER.docx).
inline constexpr const char* OPTION_VALUE_MISSING = "valitsin {option} {what} puuttuu";
inline constexpr const char* LANGUAGE_CHOICES = "--language on fi, en tai sv";
inline constexpr const char* FILES_REQUIRED = "anna vähintään yksi TIEDOSTO";
inline constexpr const char* ONE_PAYLOAD_REQUIRED = "anna täsmälleen yksi PAYLOAD.json";
inline constexpr const char* DEMO_TAKES_NO_FILES = "demo ei ota TIEDOSTOA";
inline constexpr const char* DEMO_OUT_EMPTY = "--out DIR ei voi olla tyhjä";
inline constexpr const char* SERVE_TAKES_NO_ARGUMENTS = "serve ei ota argumentteja";
inline constexpr const char* UNKNOWN_COMMAND = "tuntematon komento '{command}' (katso tq-roriz --help)";

// ---- Input refused (exit code 1).
inline constexpr const char* FILE_TYPE_UNSUPPORTED =
    "{file}: tiedostotyyppiä ei tueta (käytä .docx, .pdf, .txt, .md, .rtf, .csv, .pptx tai .xlsx)";
inline constexpr const char* FILE_NOT_READABLE = "{file}: tiedostoa ei voi lukea";
inline constexpr const char* NOT_JSON = "{file}: ei ole kelvollista JSONia";
inline constexpr const char* NOT_JSON_OBJECT = "{file}: ei ole JSON-olio";
inline constexpr const char* NOT_A_DRAFT =
    "{file}: ei ole tarjousluonnos (siinä ei ole draft_payload-, approved_payload- eikä sections-kenttää, "
    "esimerkiksi analyze-komennon tuloste). Anna draft-komennon result.json tai hyväksytty payload.";
// After the export's review_not_approved refusal: where the flag goes in the file given.
inline constexpr const char* APPROVE_REQUEST_BODY =
    "Aseta tiedoston approved_payload-olioon \"review_approved\": true.";
inline constexpr const char* APPROVE_RUN_RESULT = "Aseta tiedoston draft_payload-olioon \"review_approved\": true.";
inline constexpr const char* APPROVE_PAYLOAD = "Aseta payloadin ylimmälle tasolle \"review_approved\": true.";

// ---- Work that failed (exit code 1).
inline constexpr const char* DIRECTORY_NOT_CREATED = "hakemistoa {dir} ei voi luoda";
inline constexpr const char* DIRECTORY_NOT_CREATED_BECAUSE = "hakemistoa {dir} ei voi luoda: {reason}";
inline constexpr const char* DIRECTORY_NOT_WRITABLE = "hakemistoon {dir} ei voi kirjoittaa: {reason}";
inline constexpr const char* FILE_NOT_WRITABLE = "tiedostoa {file} ei voi kirjoittaa: {reason}";
inline constexpr const char* NO_SAMPLES = "hakemistossa {dir} ei ole esimerkkitarjouspyyntöä";
inline constexpr const char* FAKE_MODEL_NOT_FOUND =
    "testimallipalvelinta ei löytynyt ohjelman vierestä; rakenna se komennolla "
    "'cmake --build build --target fake_openai' tai aseta TQ_RORIZ_FAKE_OPENAI";
inline constexpr const char* FAKE_MODEL_START_FAILED = "testimallin käynnistys epäonnistui: {reason}";
inline constexpr const char* FAKE_MODEL_NOT_STARTED = "testimallipalvelin {program} ei käynnistynyt";
inline constexpr const char* UNEXPECTED_ERROR = "odottamaton virhe";
inline constexpr const char* DRAFT_FAILED = "luonnoksen tuottaminen epäonnistui: {reason}";

// ---- Warnings.
inline constexpr const char* NO_API_KEY_FALLBACK =
    "OPENAI_API_KEY puuttuu; kirjoitetaan sääntöpohjainen varaluonnos ilman kielimallia";

}  // namespace cli_texts

// Settings refused at the service's start and by the command line alike (exit code 2).
namespace config_texts {
inline constexpr const char* NOT_WHOLE_NUMBER = "{name} ei ole kokonaisluku: \"{value}\"";
inline constexpr const char* TOO_LARGE = "{name} on liian suuri: \"{value}\"";
inline constexpr const char* NOT_POSITIVE = "{name} ei ole positiivinen: \"{value}\"";
inline constexpr const char* PORT_INVALID = "TQ_RORIZ_PORT ei ole kelvollinen portti: \"{value}\"";
inline constexpr const char* HOST_NOT_LOOPBACK =
    "TQ_RORIZ_HOST={host} ei ole loopback-osoite: palvelu kuuntelee muuta kuin tätä konetta vain, kun "
    "TQ_RORIZ_API_TOKEN on asetettu.";
inline constexpr const char* DATA_DIR_NOT_CREATED = "Datahakemistoa ei voitu luoda: {dir}: {reason}";
}  // namespace config_texts

// The template with each {name} replaced by its value; values are inserted as they are.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The body of every error answer: {"ok": false, "error": code} and the message when there is one,
// in this key order.
Json error_body(const std::string& code);
Json error_body(const std::string& code, const std::string& message);
Json error_body(const ErrorAnswer& answer);

// For the endpoints that answer through an out parameter: sets `answer` to the error's
// body and returns its status (`return refuse(errors::RUN_NOT_FOUND, answer);`).
int refuse(const ErrorAnswer& error, Json& answer);

}  // namespace tq
