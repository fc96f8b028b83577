/*
 * Turns the scope items of an offer's work packages into Finnish titles, method sentences, scope
 * bullets and deliverables, and rounds stored package fields out into full sentences. The infer
 * functions and the title lookup compare lower-cased text with constant cue tables, and use the
 * input's own wording or a fixed sentence when no row matches. Row order is therefore behaviour:
 * titles and deliverables take the first matching row, method lookups collect matches in table
 * order and then cut the list. The expand functions read a package's JSON fields instead, and the
 * strip functions remove lead-in labels. Apart from the constant tables, calls share no state.
 */
#include "planning/work_package_inference.hpp"

#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

namespace tq {

namespace {

// A cue rule: any cue of the list selects the text.
struct CueRule {
  // Must be lower case, because the text they are tested against has been lower-cased; a cue with
  // a capital could never match. Stems such as "sidosryh" are cut short to cover a word's
  // inflected forms.
  std::vector<std::string_view> cues;
  std::string_view text;
};

// A cue rule that contributes two method sentences.
struct CueSentencePair {
  std::vector<std::string_view> cues;
  // Always added directly before `second`, so a length cap that falls inside a pair keeps this
  // sentence and drops the other.
  std::string_view first;
  std::string_view second;
};

// The texts joined with single spaces, whitespace-normalised and lower-cased:
// the form every cue is tested against.
std::string cue_text(const std::vector<std::string>& texts) {
  // Since the texts become one string, a cue of several words can also match across the border of
  // two neighbours: "lain" ending one text and "toimivuus" starting the next together give "lain
  // toimivuus".
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    joined += ' ';
  }
  return to_lower(normalize_whitespace(joined));
}

// Takes the list by value so that it can be cut in place without touching the caller's; a list of
// n items or fewer comes back unchanged.
std::vector<std::string> first_n(std::vector<std::string> items, std::size_t n) {
  if (items.size() > n) items.resize(n);
  return items;
}

// The first character upper-cased, the rest kept.
std::string upper_initial(std::string_view text) {
  if (text.empty()) return "";
  std::size_t pos = 0;
  // Moves `pos` past the whole first character. Ä and Ö take two bytes in UTF-8, so cutting after
  // one byte would split the letter and break the case change.
  next_code_point(text, pos);
  return to_upper(text.substr(0, pos)) + std::string(text.substr(pos));
}

// Lowers the first character only, so names later in the text keep their capitals. It does not
// normalise whitespace: with a leading space, the space would count as the first character.
// lower_initial normalises before calling it.
std::string lower_initial_raw(std::string_view text) {
  if (text.empty()) return "";
  std::size_t pos = 0;
  next_code_point(text, pos);
  return to_lower(text.substr(0, pos)) + std::string(text.substr(pos));
}

// Right-strips any of `chars` (ASCII only).
std::string_view rstrip_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Compares single bytes, so `chars` must be ASCII; one byte of a multi-byte character could match
// part of another letter. The result is a view into the caller's text and must not outlive it.
std::string_view lstrip_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}

// Two texts say the same when their token sets share nearly all of the smaller one.
bool near_duplicate(const TokenSet& a, const TokenSet& b) {
  // An empty set counts as a duplicate of nothing, so a package without a purpose does not lose
  // its bullets. The check also keeps `small.size() - 1` below from wrapping around at zero.
  if (a.empty() || b.empty()) return false;
  const TokenSet& small = a.size() <= b.size() ? a : b;
  const TokenSet& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  for (const std::string& token : small) shared += large.count(token);
  // All but one token of the smaller set must be shared, and at least four. Sets of 6 and 9 tokens
  // need 5 in common. A set of 5 needs 4, a set of 4 needs all 4, and a set of 3 can never reach
  // the limit, so very short texts are always kept.
  std::size_t needed = std::max<std::size_t>(4, small.size() - 1);
  return shared >= needed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Titles

std::string summarize_scope_item_for_title(std::string_view item) {
  // Lead-ins that say nothing about the task, removed once each in this order.
  static const Regex LEAD_INS[] = {
      Regex(R"(^hankinnan tavoite\s*:?\s*)", Regex::ICASE),
      Regex(R"(^selvitys koskien\s+)", Regex::ICASE),
      Regex(R"(^selvitys\s+)", Regex::ICASE),
      Regex(R"(^tehtävän selvityksen tulee kattaa vähintään seuraavat osa-alueet\s*)", Regex::ICASE),
      Regex(R"(^\d+\s+)", Regex::ICASE),
      Regex(R"(^esim\.?\s+)", Regex::ICASE),
      Regex(R"(^jne\.?\s+)", Regex::ICASE),
      Regex(R"(^(?:kartoittaa|tunnistaa|tuottaa|esittää|selvittää|arvioi|arvioidaan|arviointi)\s+)", Regex::ICASE),
  };
  // Worked example: "Hankinnan tavoite: kartoittaa palvelun nykytila, kustannukset ja riskit."
  // loses "Hankinnan tavoite: " and then "kartoittaa ", is cut at the comma and becomes "Palvelun
  // nykytila".
  std::string text = normalize_whitespace(item);
  for (const Regex& lead_in : LEAD_INS) {
    // Every pattern is anchored at the start, so erasing up to the match's end removes just the
    // lead-in. Each pattern runs once, on what the earlier ones left: in "1 selvitys ..." the
    // number goes, but "selvitys" stays because its pattern has already had its turn.
    if (std::optional<RegexMatch> match = lead_in.find(text)) text.erase(0, match->end());
  }
  std::string_view body = rstrip_chars(text, ".");
  // Keeps only the first clause. Without a separator `stop` is npos and substr returns the whole
  // body.
  std::size_t stop = body.find_first_of(",:;");
  std::string head = normalize_whitespace(body.substr(0, stop));

  std::string title;
  std::size_t words = 0;
  std::size_t start = 0;
  // Copies at most six words. The loop relies on `head` being whitespace-normalised: with single
  // spaces, each search for a space ends exactly one word.
  while (start < head.size() && words < 6) {
    std::size_t space = head.find(' ', start);
    if (!title.empty()) title += ' ';
    title += head.substr(start, space == std::string::npos ? std::string::npos : space - start);
    ++words;
    if (space == std::string::npos) break;
    start = space + 1;
  }
  // Reached when nothing is left, for example for an empty item or one that starts with a comma.
  // It also guarantees a first character for the step below.
  if (title.empty()) return "Toteutuskokonaisuus";
  std::size_t pos = 0;
  next_code_point(title, pos);
  // The rest is lower-cased as well, so an abbreviation in the item loses its capitals: "TKI" at
  // the start becomes "Tki".
  return to_upper(std::string_view(title).substr(0, pos)) + to_lower(std::string_view(title).substr(pos));
}

// Picks the title by the first matching rule, over all items of the group together. Only when no
// rule applies is the title built from the group's first item; the other items then have no say in
// it.
std::string operational_work_package_title(const std::vector<std::string>& group) {
  // A title rule; `domain`, when given, must also be named: the financial-administration
  // and service-centre titles would otherwise name a home-care or school study after
  // the words "nykytila" or "toimintamalli" alone.
  struct TitleRule {
    std::vector<std::string_view> cues;
    std::string_view text;
    // The default makes this field optional in the table; an empty list means that the cues alone
    // decide.
    std::vector<std::string_view> domain = {};
  };
  // Order decides between rules that both match: a group naming "liikevaihto" and "kysely" gets
  // the financial profile title, because that row stands before the survey row. A new row with
  // broad cues placed high up would take groups from the rows below it.
  static const TitleRule TITLE_RULES[] = {
      {{"asumisneuvonnan tuesta", "lain toimivuus", "valtionavustuksilla", "varken", "lain tavoitteita"},
       "Lain toimivuuden ja vaikuttavuuden arviointi"},
      {{"väestömäärältään", "väestökehitykseltään", "vuokra-asujat", "omistusasujat", "ikäryhmät", "vähemmistöt",
        "kunnissa"},
       "Kuntien ja kohderyhmien vertailu"},
      {{"asunnottomuuden torjunnassa", "palveluverkossa", "pysyviä rakenteita", "verrokkimaista", "toimintamallilla"},
       "Toimintamalli, pysyvät rakenteet ja verrokkimaat"},
      {{"teollisuuspoliittinen strategia", "käynnistysvuosi", "yritysten lukumäärä", "keskeisimmät yritykset"},
       "Teollisuuspuistojen rajaus ja yritysprofiili"},
      {{"liikevaihto", "kv-konsernia", "työpaikat", "taustaorganisaatio", "kehittämistavoitteet",
        "laajentumiskapasiteetti"},
       "Taloudellinen profiili ja kasvuedellytykset"},
      {{"logistiikan infrastruktuuri", "energiainfrastruktuuri", "materiaalivirrat", "sähkönsiirtokapasiteetin",
        "osaavan työvoiman saatavuus", "teollinen symbioosi", "tki-panostukset"},
       "Infrastruktuuri, työvoima ja yhteistyöverkostot"},
      {{"taloushallinto", "kustannusrakenne", "tehokkuuden", "nykytila"},
       "Nykytila- ja taloushallintoanalyysi",
       {"taloushallin"}},
      {{"seurakuntien tarpeisiin", "seurakuntien tarpeet", "palvelukeskuksen tarjoamat palvelut", "käyttäjäkokemukset"},
       "Palvelukeskuksen toimivuus ja seurakuntatarpeet"},
      {{"palvelukeskus", "toimintamalli", "ulkoist", "yhteistyömalli"},
       "Toimintamallien ja palvelukeskuksen arviointi",
       {"palvelukeskus", "ulkoist", "yhteistyömalli"}},
      {{"toimenpide-ehdotukset", "johtopäätökset", "esitysmateriaalit", "raportti"},
       "Toimintamallivaihtoehdot, johtopäätökset ja raportointi"},
      {{"kysely", "otanta", "väestörakennetta", "vastaus"}, "Otanta, kysely ja tiedonkeruu"},
      {{"haastattelu", "päätöksentekij", "sidosryh"}, "Haastattelut ja syventävä analyysi"},
      {{"ikä-", "koulutus-", "kieliryh", "alueellisia"}, "Tunnettuuden väestö- ja alue-erot"},
      {{"viestintä", "saavutettavuus", "toimenpite"}, "Kehittämistoimet ja kohderyhmäkohtaiset ratkaisut"},
      {{"lainsäädännöllisiä", "rakenteellisia", "taloudellisia"},
       "Rakenteelliset ja taloudelliset kehittämisvaihtoehdot"},
  };
  std::string text = cue_text(group);
  for (const TitleRule& rule : TITLE_RULES) {
    if (!contains_any(text, rule.cues)) continue;
    // A failed domain test moves on to the next rule instead of ending the search. "Kotihoidon
    // nykytila" matches the cue "nykytila" but not "taloushallin", finds no later rule and keeps
    // its own wording as the title.
    if (!rule.domain.empty() && !contains_any(text, rule.domain)) continue;
    return std::string(rule.text);
  }
  // An empty group yields an empty cue text, so no rule has matched by now; front() on an empty
  // vector would be undefined behaviour.
  if (group.empty()) return "Toteutuskokonaisuus";
  return summarize_scope_item_for_title(group.front());
}

// ---------------------------------------------------------------------------
// Methods

std::vector<std::string> infer_method_hints(const std::vector<std::string>& texts) {
  static const CueRule METHOD_HINT_RULES[] = {
      {{"kysely", "otanta", "väestö", "vastaus"},
       "Otannan ja tiedonkeruun tarkennettu suunnittelu sekä vastauskattavuuden seuranta"},
      {{"haastattelu"}, "Puolistrukturoidut haastattelut valituille sidosryhmille ja päätöksentekijöille"},
      {{"arvio", "analy", "nykytila", "tehost", "vaikutus"},
       "Nykytila-analyysi ja vaihtoehtojen vaikutusten systemaattinen vertailu"},
      {{"viestintä", "saavutettavuus", "toimenpide"},
       "Toimenpidesuositusten jalostaminen kohderyhmäkohtaisiksi kehittämistoimiksi"},
      {{"raportti", "julkaisu", "käsikirjoitus"},
       "Tulosten jäsentäminen raportiksi, johtopäätöksiksi ja esitysmateriaaliksi"},
  };
  static const std::string_view DEFAULT_METHOD_HINTS[] = {
      "Yhteinen käynnistys ja työn rajauksen tarkentaminen",
      "Aineistojen ja havaintojen systemaattinen analyysi",
      "Tulosten kokoaminen johtopäätöksiksi ja päätösehdotuksiksi",
  };
  std::string text = cue_text(texts);
  std::vector<std::string> hints;
  // Unlike the title lookup, this loop does not stop at a match. Hints follow the table's order,
  // not the input's: a text naming first "haastattelu" and then "kysely" still gets the sampling
  // hint first.
  for (const CueRule& rule : METHOD_HINT_RULES) {
    if (contains_any(text, rule.cues)) hints.emplace_back(rule.text);
  }
  // The general hints stand in only when no rule matched; they are not used to pad a short list.
  if (hints.empty()) hints.assign(std::begin(DEFAULT_METHOD_HINTS), std::end(DEFAULT_METHOD_HINTS));
  // There are five rules and room for four hints, so a text that matches every rule loses the last
  // one, about reporting.
  return first_n(_dedupe_strings(hints), 4);
}

// Works like infer_method_hints, but each matching rule adds two full sentences. Earlier rows have
// priority, because the cut at the end drops sentences from later ones.
std::vector<std::string> infer_operational_method_details(const std::vector<std::string>& texts) {
  static const CueSentencePair METHOD_DETAIL_RULES[] = {
      {{"käynnist", "kick", "aloitus", "rajaus", "toteutussuunnitel"},
       "Aloituspalaverissa vahvistetaan tavoitteet, rajaus, päätöspisteet ja yhteyshenkilöt.",
       "Työpakettikohtainen toteutussuunnitelma, aikataulu ja raportointirytmi hyväksytetään tilaajalla."},
      {{"kysely", "otanta", "väestöraken", "vastaus", "kieliryh"},
       "Otanta suunnitellaan kohderyhmittäin ja kieliversioittain niin, että tuloksista voidaan tehdä vertailuja "
       "eri väestöryhmien välillä.",
       "Kyselyrunko, tiedonkeruukanavat ja vastausaktiivisuuden seuranta määritellään ennen kenttätyötä, ja "
       "aineistoa täydennetään tarvittaessa vastauskadon minimoimiseksi."},
      {{"haastattelu", "päätöksentekij", "sidosryh"},
       "Haastatteluille määritellään tavoitemäärät, kohderyhmät ja haastattelurungot ennen tiedonkeruun "
       "käynnistämistä.",
       "Haastatteluaineisto analysoidaan teemoittain ja peilataan kysely- ja dokumenttiaineiston havaintoihin."},
      {{"taloushallinto", "kustannus", "tehost", "säästö"},
       "Nykytilaa arvioidaan prosessi-, kustannus- ja resursointitiedon perusteella, jotta tehostamis- ja "
       "säästöpotentiaalit voidaan osoittaa läpinäkyvästi.",
       "Vaihtoehtoja verrataan vaikutusten, toteuttamiskelpoisuuden ja kirkon toimintaympäristön reunaehtojen "
       "näkökulmasta."},
      {{"toimintamalli", "ulkoist", "yhteistyömalli", "palvelukeskus"},
       "Nykyinen toimintamalli kuvataan suhteessa käyttäjätarpeisiin, päätöksentekorakenteisiin ja palvelukykyyn.",
       "Vaihtoehtoisia toimintamalleja tarkastellaan vertailemalla yhteistyömalleja, uudelleenjärjestelyjä ja "
       "mahdollisia ulkoistuspolkuja."},
      {{"materiaalien tuotanto", "varautumisohjeistus", "koulutusmateriaalit", "luonnosversiot",
        "kirjallinen aineisto"},
       "Sisällöt kirjoitetaan tuotantoversioiksi vaiheittain ja tarkistetaan käyttötapausten, toimialojen ja "
       "kohderyhmien näkökulmasta.",
       "Luonnosversiot viimeistellään kommenttikierrosten pohjalta ennen testausta ja lopullista luovutusta."},
      {{"sisällön määrittely", "sisältöraken", "materiaalien suunnittelu", "kohderyhmien tarpeiden"},
       "Materiaalikokonaisuuden rakenne määritellään kohderyhmien tarpeiden, tilaajan tavoitteiden ja käytettävien "
       "tausta-aineistojen perusteella.",
       "Ohjeistus, koulutusmateriaalit ja mahdolliset oppaat kirjoitetaan iteratiivisesti niin, että tilaaja "
       "kommentoi luonnoksia ennen viimeistelyä."},
      {{"skenaario", "testaus", "harjoitus", "pilotointi"},
       "Skenaariot ja testausasetelma rakennetaan käytännön käyttötilanteita vastaaviksi ennen pilotointia.",
       "Testauksesta kerätään strukturoitu palaute, jonka perusteella aineistoa tarkennetaan ennen lopullista "
       "luovutusta."},
      {{"koulutuspäivä", "käyttöönotto", "luovutus"},
       "Koulutuspäivän sisältö suunnitellaan niin, että materiaalien käyttötapa, soveltaminen ja jatkohyödyntäminen "
       "käydään läpi käytännön esimerkkien avulla.",
       "Luovutusvaiheessa varmistetaan, että tilaaja saa aineiston käyttökelpoisessa muodossa sekä selkeän "
       "käyttöönottologiiikan."},
      {{"viestintä", "saavutettavuus", "toimenpite", "kehittää"},
       "Toimenpiteet priorisoidaan kohderyhmäkohtaisesti sen perusteella, missä tunnettuus- ja "
       "saavutettavuushaasteet ovat suurimmat.",
       "Suosituksille kuvataan toteutuslogiikka, vaikutusmekanismi ja arvioitu hyödynnettävyys tilaajan "
       "jatkotyössä."},
      {{"raportti", "julkaisu", "käsikirjoitus", "johtopäät"},
       "Tulokset jäsennetään raporttiin niin, että nykytila, vaihtoehdot, vaikutukset ja suositukset erottuvat "
       "selkeästi päätöksenteon tueksi.",
       "Välitulokset käsitellään tilaajan kanssa ennen lopullisen raportin viimeistelyä."},
  };
  std::string text = cue_text(texts);
  std::vector<std::string> details;
  for (const CueSentencePair& rule : METHOD_DETAIL_RULES) {
    if (!contains_any(text, rule.cues)) continue;
    details.emplace_back(rule.first);
    details.emplace_back(rule.second);
  }
  if (details.empty()) {
    details = {"Työ etenee vaiheittain: rajaus, aineiston keruu, analyysi, johtopäätökset ja raportointi.",
               "Jokaisessa vaiheessa tuotokset tarkistetaan tilaajan kanssa ennen seuraavaan vaiheeseen "
               "siirtymistä."};
  }
  // The odd limit splits the third pair: with "aloitus", "kysely" and "haastattelu" in the text,
  // the result is both kick-off sentences, both survey sentences and the first interview sentence.
  // Rules after the third add nothing.
  return first_n(_dedupe_strings(details), 5);
}

// ---------------------------------------------------------------------------
// Scope bullets and deliverables

std::vector<std::string> infer_operational_scope_bullets(const std::vector<std::string>& group) {
  // Tested against one item at a time, not the joined group, so each item yields at most one
  // bullet and the first matching row supplies it. Specific phrases fit here because the item's
  // own wording remains available as a fallback.
  static const CueRule SCOPE_BULLET_RULES[] = {
      {{"ikä-", "koulutus-", "kieliryh"},
       "Analysoidaan tunnettuutta eri ikä-, koulutus- ja kieliryhmissä sekä muissa erityisryhmissä."},
      {{"asumisneuvonnan tuesta", "lain toimivuus", "valtionavustuksilla", "varken"},
       "Arvioidaan lain toimivuutta, vaikuttavuutta sekä valtionavustusten ja Varken tuen merkitystä tavoitteiden "
       "saavuttamisessa."},
      {{"väestömäärältään", "väestökehitykseltään", "vuokra-asujat", "omistusasujat", "vähemmistöt"},
       "Vertaillaan kuntia, väestöryhmiä ja asumismuotoja sen mukaan, miten tavoitteet ovat toteutuneet eri "
       "olosuhteissa."},
      {{"asunnottomuuden torjunnassa", "palveluverkossa", "pysyviä rakenteita", "verrokkimaista"},
       "Arvioidaan toimintamallin vaikuttavuutta, pysyvien rakenteiden tarvetta sekä verrokkimaiden ratkaisuja "
       "jatkomallin tueksi."},
      {{"alueellisia", "alueelliset", "kielikohtaisia eroja"},
       "Tarkastellaan alueellisia ja kielikohtaisia eroja sekä tunnistetaan niiden taustatekijöitä."},
      {{"esteitä koulutukseen hakeutumiselle", "hakeutumista estävät"},
       "Tunnistetaan koulutukseen hakeutumisen esteet ja jäsennetään ne keskeisiksi kehittämiskohteiksi."},
      {{"poliittisten päätöksentekijöiden", "päätöksentekijöiden keskuudessa"},
       "Toteutetaan kohdennetut haastattelut poliittisille päätöksentekijöille ja keskeisille sidosryhmille."},
      // Row 8 also fires when both words stand apart; see the check below.
      {{"viestintä- ja saavutettavuustoimia"},
       "Muotoillaan kohderyhmäkohtaiset viestintä- ja saavutettavuustoimet havaintojen perusteella."},
      {{"lainsäädännöllisiä", "rakenteellisia", "taloudellisia toimenpiteitä"},
       "Arvioidaan lainsäädännölliset, rakenteelliset ja taloudelliset toimenpidevaihtoehdot kustannustehokkaasti."},
      {{"otantatutkimuksella", "väestörakennetta simuloivalla otanta"},
       "Suunnitellaan väestörakennetta simuloiva otanta ja toteutetaan siihen perustuva kyselytutkimus."},
      {{"oppilaitosmuodot", "oppilaitosmuotojen"},
       "Kartoitetaan oppilaitosmuotojen tunnettuus ja vertaillaan havaintoja eri kohderyhmien välillä."},
  };
  // Infinitive lead verbs turned into the passive voice of an offer.
  struct VerbRewrite {
    std::string_view lower;
    // Compared with the item before lower-casing; its byte length is also what gets cut off before
    // `passive` is put in front.
    std::string_view exact;
    std::string_view passive;
  };
  static const VerbRewrite VERB_REWRITES[] = {
      {"kartoittaa ", "Kartoittaa ", "Kartoitetaan "},
      {"tunnistaa ", "Tunnistaa ", "Tunnistetaan "},
      {"tuottaa ", "Tuottaa ", "Tuotetaan "},
      {"esittää ", "Esittää ", "Esitetään "},
  };
  // Zero-based position in SCOPE_BULLET_RULES of the communication and accessibility row. Adding,
  // removing or moving a row above it means changing this number too, or the two-word test will
  // attach to a different bullet.
  static const std::size_t ROW_BOTH_WORDS = 7;

  std::vector<std::string> bullets;
  for (const std::string& raw : group) {
    std::string item = normalize_whitespace(raw);
    if (item.empty()) continue;
    // Used for matching only; the bullet is built from `item`, so names inside it keep their
    // capitals.
    std::string lowered = to_lower(item);
    std::string bullet;
    bool found = false;
    for (std::size_t row = 0; row < std::size(SCOPE_BULLET_RULES); ++row) {
      const CueRule& rule = SCOPE_BULLET_RULES[row];
      bool hit = contains_any(lowered, rule.cues) ||
                 (row == ROW_BOTH_WORDS && contains(lowered, "viestintä") && contains(lowered, "saavutettavuus"));
      if (hit) {
        bullet = std::string(rule.text);
        found = true;
        break;
      }
    }
    if (!found) {
      for (const VerbRewrite& verb : VERB_REWRITES) {
        if (!starts_with(lowered, verb.lower)) continue;
        // "Kartoittaa palvelut" becomes "Kartoitetaan palvelut": the verb is replaced together
        // with its trailing space, and the rest of the item is copied unchanged.
        bullet = starts_with(item, verb.exact) ? std::string(verb.passive) + item.substr(verb.exact.size()) : item;
        found = true;
        break;
      }
    }
    if (!found) bullet = upper_initial(item);
    bullets.push_back(std::move(bullet));
  }
  // Several items can hit the same row and yield the same sentence, so duplicates are removed
  // before the limit of five is applied; otherwise repeats would use up places.
  return first_n(_dedupe_strings(bullets), 5);
}

// Tries three sources in turn: a fixed sentence chosen by the group's cues, a fitting entry of the
// brief's `deliverables`, and a general sentence with the package number. `index` matters only for
// the last one.
std::string infer_package_deliverable(const std::vector<std::string>& group,
                                      const std::vector<std::string>& deliverables, long long index) {
  static const CueRule DELIVERABLE_RULES[] = {
      {{"asumisneuvonnan tuesta", "lain toimivuus", "valtionavustuksilla", "varken"},
       "Arvio lain toimivuudesta, vaikuttavuudesta sekä valtionavustusten ja Varken tuen merkityksestä."},
      {{"väestömäärältään", "väestökehitykseltään", "vuokra-asujat", "omistusasujat", "vähemmistöt"},
       "Vertailuanalyysi kuntien, kohderyhmien ja asumismuotojen eroista sekä niiden vaikutuksesta tavoitteiden "
       "saavuttamiseen."},
      {{"asunnottomuuden torjunnassa", "palveluverkossa", "pysyviä rakenteita", "verrokkimaista"},
       "Arvio toimintamallin jatkovaihtoehdoista, pysyvistä rakenteista ja verrokkimaiden ratkaisuista lain "
       "jatkovalmistelun tueksi."},
      {{"ikä-", "koulutus-", "kieliryh", "alueellisia", "kielikohtaisia"},
       "Kirjallinen analyysi tunnettuuden väestö-, alue- ja kieliryhmäkohtaisista eroista sekä hakeutumisen "
       "esteistä."},
      {{"päätöksentekij", "haastattelu", "sidosryh"},
       "Haastatteluanalyysi päätöksentekijöiden näkemyksistä sekä kohderyhmäkohtaiset kehittämisehdotukset."},
      {{"otanta", "kysely", "väestöraken", "oppilaitosmuodot"},
       "Otantatutkimuksen tulokset ja analyysi oppilaitosmuotojen tunnettuudesta sekä hakeutumisen esteistä."},
  };
  std::string text = cue_text(group);
  for (const CueRule& rule : DELIVERABLE_RULES) {
    if (contains_any(text, rule.cues)) return std::string(rule.text);
  }
  // Marks groups about analysis, alternatives or data collection. For them a report-like
  // deliverable is accepted even when it shares no word with the group.
  bool analytic_group =
      contains_any(text, {"analy", "vaihtoehto", "toimintamalli", "tiedonkeruu", "haastattelu", "kysely"});
  for (const std::string& raw : deliverables) {
    std::string deliverable = normalize_whitespace(raw);
    TokenSet tokens = normalize_tokens(deliverable);
    // A token counts as shared when it occurs anywhere in the group's text, also inside a longer
    // word, which helps with Finnish compounds and endings. Both tests run on one deliverable
    // before the next is looked at, so an early report-like entry wins over a later one that
    // shares a word.
    bool shares_word =
        std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) { return contains(text, token); });
    if (shares_word) return deliverable;
    if (analytic_group &&
        contains_any(to_lower(deliverable), {"raportti", "johtopäät", "toimenpide", "vaikutus", "analyysi"})) {
      return deliverable;
    }
  }
  return "Työpaketin " + std::to_string(index) +
         " välitulokset, analyysi ja tilaajalle esitettävä kooste seuraavista päätöspisteistä.";
}

// ---------------------------------------------------------------------------
// Sentence helpers

std::string sentence_from_fragment(std::string_view text, std::string_view prefix) {
  // Makes a single sentence out of a fragment. With the lead "Työpaketin tavoitteena on ", the
  // fragment "Tunnistaa riskit;" becomes "Työpaketin tavoitteena on tunnistaa riskit."
  std::string clean = normalize_whitespace(text);
  if (clean.empty()) return "";
  std::string fragment(rstrip_chars(clean, " .;:"));
  // The fragment's first letter is lowered only behind a prefix, where it continues a sentence;
  // without one the original capital stays.
  std::string result = prefix.empty() ? fragment : std::string(prefix) + lower_initial_raw(fragment);
  // Without a prefix, a text made up only of the stripped punctuation ends here as empty instead
  // of turning into a lone full stop.
  if (result.empty()) return "";
  // A closing "!" or "?" survives the stripping above and already ends the sentence, so no full
  // stop is added after it.
  if (!ends_with(result, ".") && !ends_with(result, "!") && !ends_with(result, "?")) result += '.';
  return result;
}

// Falls back from the purpose to the first method detail, both behind the same lead, and finally
// to "-", so the caller never gets an empty string.
std::string expand_work_package_purpose(const Json& work_package) {
  static constexpr std::string_view PURPOSE_LEAD = "Työpaketin tavoitteena on ";
  std::string purpose = normalize_whitespace(text_of(json_field(work_package, "purpose")));
  if (!purpose.empty()) return sentence_from_fragment(purpose, PURPOSE_LEAD);
  std::vector<std::string> details = normalized_text_items(json_field(work_package, "method_details"));
  if (!details.empty()) return sentence_from_fragment(details.front(), PURPOSE_LEAD);
  return "-";
}

// Builds at most six bullets from the scope bullets followed by the method details. Because scope
// bullets come first, they win when a method detail says nearly the same.
std::vector<std::string> expand_work_package_scope_bullets(const Json& work_package) {
  std::vector<std::string> candidates = normalized_text_items(json_field(work_package, "scope_bullets"));
  for (std::string& detail : normalized_text_items(json_field(work_package, "method_details"))) {
    candidates.push_back(std::move(detail));
  }
  candidates = _dedupe_strings(candidates);

  // Candidates are also compared with the purpose, so that a bullet does not repeat what the
  // package's purpose already says.
  TokenSet purpose_tokens = normalize_tokens(normalize_whitespace(text_of(json_field(work_package, "purpose"))));
  std::vector<std::string> taken;
  // Runs parallel to `taken`: entry i holds the tokens of bullet i, which saves tokenising
  // accepted bullets again for each new candidate.
  std::vector<TokenSet> taken_tokens;
  for (std::string& candidate : candidates) {
    // The limit counts accepted bullets, not candidates, so a rejected near-duplicate leaves its
    // place to a later candidate.
    if (taken.size() >= 6) break;
    TokenSet tokens = normalize_tokens(candidate);
    if (near_duplicate(tokens, purpose_tokens)) continue;
    bool repeats = std::any_of(taken_tokens.begin(), taken_tokens.end(),
                               [&](const TokenSet& other) { return near_duplicate(tokens, other); });
    if (repeats) continue;
    // The token set has to be computed before this move, since `candidate` no longer holds its
    // text afterwards.
    taken.push_back(std::move(candidate));
    taken_tokens.push_back(std::move(tokens));
  }
  return taken;
}

std::string expand_work_package_deliverable(const Json& work_package) {
  std::string deliverable = normalize_whitespace(text_of(json_field(work_package, "deliverable")));
  if (deliverable.empty()) return "-";
  // A text that already opens with the lead, in any letter case, is only given its closing
  // punctuation; adding the prefix would state the lead twice.
  if (starts_with(to_lower(deliverable), "työpaketin konkreettinen tuotos on")) {
    return sentence_from_fragment(deliverable);
  }
  return sentence_from_fragment(deliverable, "Työpaketin konkreettinen tuotos on ");
}

namespace {

// Removes the first listed prefix that the text starts with, ignoring case. List order matters: a
// short prefix placed before a longer one that begins the same way would win and leave the longer
// one's tail in the text. Without a match, the whitespace-normalised text is returned.
template <typename Prefixes>
std::string strip_prefix_once(std::string_view text, const Prefixes& prefixes) {
  std::string clean = normalize_whitespace(text);
  std::string lowered = to_lower(clean);
  for (const auto& prefix : prefixes) {
    std::string wanted = to_lower(normalize_whitespace(prefix));
    if (!starts_with(lowered, wanted)) continue;
    // Cut by characters of the lower-cased prefix, as the comparison counted them.
    std::string rest = utf8_substr(clean, code_point_count(wanted));
    // Removes the separator between label and content, so "Tavoite: Nopea palvelu" with the prefix
    // "tavoite" gives "Nopea palvelu". Separators are stripped only after a prefix was cut; a
    // leading dash in other texts stays.
    return normalize_whitespace(lstrip_chars(rest, " :,-"));
  }
  return clean;
}

// Repeats the single strip until a pass changes nothing, so stacked labels go whatever their order
// in the list. With "tuotos" and "tavoite" listed, "Tavoite: Tuotos - Raportti" becomes "Tuotos -
// Raportti", then "Raportti", and the third pass ends the loop.
template <typename Prefixes>
std::string strip_prefixes_repeatedly(std::string_view text, const Prefixes& prefixes) {
  std::string current = normalize_whitespace(text);
  while (true) {
    std::string next = strip_prefix_once(current, prefixes);
    if (next == current) return current;
    current = std::move(next);
  }
}

}  // namespace

// The two overloads of each strip function share one template, so lists of owned strings and
// constant tables of views follow the same rules. A change in matching belongs in the template,
// not here.
std::string strip_known_prefix(std::string_view text, const std::vector<std::string>& prefixes) {
  return strip_prefix_once(text, prefixes);
}

std::string strip_known_prefix(std::string_view text, std::span<const std::string_view> prefixes) {
  return strip_prefix_once(text, prefixes);
}

std::string strip_known_prefixes(std::string_view text, const std::vector<std::string>& prefixes) {
  return strip_prefixes_repeatedly(text, prefixes);
}

std::string strip_known_prefixes(std::string_view text, std::span<const std::string_view> prefixes) {
  return strip_prefixes_repeatedly(text, prefixes);
}

// Normalising first makes sure that the character being lowered is the first visible one and not a
// leading space.
std::string lower_initial(std::string_view text) { return lower_initial_raw(normalize_whitespace(text)); }

}  // namespace tq
