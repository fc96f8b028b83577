/*
 * Checks what is read out of a Finnish request for tender: the client, the offer's date and end of
 * validity, the title and the lists that follow a trigger phrase. Short texts are wrapped as JSON
 * assets by asset and assets_of and passed with the fixed TODAY to build_offer_document_meta,
 * which must give all four fields whatever the input. The title tests take its steps one at a time
 * (filter, score, preferred asset, file name) and then the whole search. The last tests run the
 * same functions on complete fixture files. The shared state is the street address in the
 * environment, set during static initialisation and so before any test body runs.
 */
#include "analysis/document_meta.hpp"

#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono;

// Our own street, as the service is configured; set before any test reads it.
const bool street_configured = [] {
  // The last argument overwrites a value that is already in the environment, so a setting on the
  // developer's machine cannot change the outcome. The CandidateFilter row with "Testikatu 5"
  // counts on this street, and it leaves out the "B 12".
  setenv("TQ_RORIZ_COMPANY_STREET_ADDRESS", "Testikatu 5 B 12", 1);
  return true;
}();

// Noon UTC, so that the local date is the same day in every time zone within ±11 hours.
Clock::time_point on(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}} + hours{12}; }

// The offer date behind every expected date below. Where no period can be worked out the result is
// 90 days later: 26 days to the end of March, 30 in April and 31 in May make 87, and three more
// give 3.6.2025. Changing this date means recomputing those rows.
const Clock::time_point TODAY = on(2025, 3, 5);

// Gives an empty string, not an error, when the file cannot be opened, so a caller that wants a
// clear message has to check for that itself. Binary mode keeps the line ends as they are stored.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_TEST_DATA_DIR) + "/rfp/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Builds one input asset. The word count is 0 whatever the text, so no expectation here can rest
// on it.
Json asset(const std::string& name, const std::string& text) {
  Json a = Json::object();
  a["name"] = name;
  // An empty name leaves the path empty too instead of giving the bare directory; the test of a
  // title taken from the path then sets a path of its own.
  a["path"] = name.empty() ? std::string() : "/data/inputs/" + name;
  a["mime"] = "text/plain";
  a["extracted_text"] = text;
  a["word_count"] = 0;
  return a;
}

// The name matters even when a test is about the text, because a title can fall back on the file
// name. Tests that look at that fallback pass their own name.
Json assets_of(const std::string& text, const std::string& name = "tarjouspyynto.txt") {
  return Json::array({asset(name, text)});
}

// Ends every line with a line feed, the last one included; an empty list gives an empty text.
std::string join_lines(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Lines repeated(const std::string& line, std::size_t times) { return Lines(times, line); }

// Takes the first list by value and extends that copy, so a shared list such as the filler lines
// can be used again in the next row.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows fix the order of the rules: a request sentence and a letterhead both win over the table
// of known authorities. Within that table the order of the table counts and not the place in the
// text, so "Opetushallitus" on the second line beats "Business Tampere" on the first. A name from
// the table comes back in its canonical spelling, while one from a request line stays as written,
// capitals included.
TEST(DocumentMeta, ClientNameRules) {
  Lines far_request;
  for (int i = 0; i < 85; ++i) far_request.push_back("Rivi numero " + std::to_string(i));
  Lines near_request(far_request.begin(), far_request.begin() + 79);
  far_request.push_back("Testilaitos pyytää tarjoustanne");
  near_request.push_back("Testilaitos pyytää tarjoustanne");
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"request line", "Opetushallitus pyytää tarjoustanne seuraavasta selvityksestä.", "Opetushallitus"},
      {"request line before known authorities",
       "Keski-Suomen hyvinvointialue pyytää tarjoustanne koulutuksesta.\nYhteistyössä Opetushallitus.",
       "Keski-Suomen hyvinvointialue"},
      {"request line in capitals", "KUOPION KAUPUNKI PYYTÄÄ TARJOUSTANNE", "KUOPION KAUPUNKI"},
      {"request line with company punctuation", "Kunta & Co. pyytää tarjoustanne", "Kunta & Co."},
      {"request line only among the first 80 lines", join_lines(far_request), ""},
      {"request line on line 80", join_lines(near_request), "Testilaitos"},
      {"known authorities in table order", "Hankkeen rahoittaa Business Tampere.\nOpetushallitus osallistuu.",
       "Opetushallitus"},
      {"known authority canonical name", "Hankkeen rahoittaa Business Tampere.", "Business Tampere Oy"},
      {"known authority without diacritics", "Tilaaja: YMPARISTOMINISTERIO", "Ympäristöministeriö"},
      {"known authority in capitals", "TYÖ- JA ELINKEINOMINISTERIÖ\nTarjouspyyntö", "Työ- ja elinkeinoministeriö"},
      {"organisation line above an address", "Digi- ja väestötietovirasto\nPL 123\n00521 HELSINKI\nSelvitys",
       "Digi- ja väestötietovirasto"},
      {"organisation line ending with a point is skipped", "Kunta on tilaaja.\nPuh. 040 123 4567", ""},
      {"organisation line with digits is skipped", "Kunta 2025\nwww.kunta.fi", ""},
      {"address more than four lines below", "Pohjois-Savon virasto\nrivi a\nrivi b\nrivi c\nrivi d\nPL 12", ""},
      // The known-authority table is the last resort: a stakeholder named in passing
      // never wins over the letterhead.
      {"the letterhead beats a known authority named in passing",
       "Sosiaali- ja terveysministeriö\nPL 33, 00023 Valtioneuvosto\nHaastatellaan myös Opetushallitusta.",
       "Sosiaali- ja terveysministeriö"},
      {"request sentence inside a page line",
       "1 TARJOUSPYYNTÖ 1/4 TARJOUSPYYNTÖ SIIVOUSPALVELUISTA Rantalan kaupunki pyytää tarjoustanne siivouksesta.",
       "Rantalan kaupunki"},
      {"the body the competition is run for", "Hankintapalvelu Oy pyytää Mäkelän kunnan toimeksiannosta tarjoustanne.",
       "Mäkelän kunta"},
      {"a name after a label", "Hankintayksikkö Järvelän kaupunki\nY-tunnus 1234567-8", "Järvelän kaupunki"},
      {"a label alone with the name below", "Tilaaja\nPohjolan kuntayhtymä\nPostiosoite Katu 1",
       "Pohjolan kuntayhtymä"},
      {"letterhead in capitals before the document type", "1 LAAKSON KUNTA URAKKAOHJELMA SILLAN KORJAUS",
       "Laakson kunta"},
      {"a header word running into the name",
       "Sivu 2(5) Lumikone Vaaran tekninen liikelaitos pyytää tarjousta koneesta.", "Vaaran tekninen liikelaitos"},
      {"church name broken over two lines", "Suomen ortodoksinen\nkirkko\nTarjouspyyntö koulutuksesta",
       "Suomen ortodoksinen kirkko"},
      {"nothing names the client", "Selvitys palveluista.\nYleistä tietoa.", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_offer_document_meta(assets_of(c.text), TODAY)["client_name"], c.expected) << c.name;
  }
}

// The period counts from the submission date, or from today when that date has passed: a deadline
// of 1.2.2025 with four months gives 5.3.2025 plus four months, 5.7.2025. Months are added by the
// calendar and the day is clamped, so 31.8.2025 plus six months is 28.2.2026. A validity without a
// submission date is not used, and one that is too large for the calendar or for an integer falls
// back to 90 days, as in 1.4.2025 to 30.6.2025.
TEST(DocumentMeta, SubmissionDateAndValidity) {
  struct Case {
    std::string name;
    std::string text;
    std::string valid_until;
  } cases[] = {
      {"date on the line after the trigger, six months",
       "Tarjous on jätettävä viimeistään\n15.4.2025 klo 12.00\nTarjouksen tulee olla voimassa kuusi (6) kuukautta.",
       "15.10.2025"},
      {"end of month clamped",
       "Tarjous on jätettävä 31.8.2025 mennessä. Tarjouksen tulee olla voimassa kuusi (6) kuukautta.", "28.2.2026"},
      {"nothing found: today plus 90 days", "Selvitys palveluista.", "3.6.2025"},
      {"submission date without validity: plus 90 days", "Tarjousten jättämisen määräaika on 15.4.2025.", "14.7.2025"},
      {"validity without submission date: today plus 90 days", "Tarjouksen tulee olla voimassa 6 kuukautta.",
       "3.6.2025"},
      {"plain number of months", "Tarjous on voimassa 4 kuukautta.\nTarjous on jätettävä 1.4.2025.", "1.8.2025"},
      {"a zero leaves the validity search open",
       "Tarjous on jätettävä 1.4.2025.\nTarjous on voimassa 0 kuukautta.\nTarjouksen tulee olla voimassa 3 kuukautta.",
       "1.7.2025"},
      // An offer drafted after the request's deadline is dated today: its
      // validity counts from today, never ending before the offer's own date.
      {"a past submission date counts from the offer date",
       "Tarjous on jätettävä 1.2.2025. Tarjous on voimassa 4 kuukautta.", "5.7.2025"},
      {"a past submission date without validity: today plus 90 days", "Tarjousten jättämisen määräaika on 1.2.2025.",
       "3.6.2025"},
      {"a trigger without a date leaves the search open",
       "Tarjous on jätettävä sähköisesti.\nOhjeet ovat alla.\nTarjousten jättämisen määräaika 20.5.2025", "18.8.2025"},
      {"an impossible date on the trigger line reads the next line", "Tarjous on jätettävä 31.2.2025\n1.4.2025 klo 12",
       "30.6.2025"},
      {"ASCII spelling of the trigger", "Tarjousten jattamisen maaraaika 20.5.2025", "18.8.2025"},
      {"a validity beyond the calendar keeps the default period",
       "Tarjous on jätettävä 1.4.2025. Tarjous on voimassa 999999 kuukautta.", "30.6.2025"},
      {"a validity too long for any integer",
       "Tarjous on jätettävä 1.4.2025. Voimassa 99999999999999999999999 kuukautta.", "30.6.2025"},
  };
  for (const Case& c : cases) {
    const Json meta = build_offer_document_meta(assets_of(c.text), TODAY);
    EXPECT_EQ(meta["valid_until"], c.valid_until) << c.name;
    // Checked in every row, because the offer's own date must stay today's whatever dates the
    // request contains.
    EXPECT_EQ(meta["document_date"], "5.3.2025") << c.name;
  }
}

// Whatever the shape of the input, the result has the same four keys, an empty client and dates
// counted from today.
TEST(DocumentMeta, EmptyAndOddInputGiveDefaults) {
  Json null_text = asset("a.txt", "");
  // A key that is present but null is a case apart from a missing one: nlohmann::json throws when
  // null is read as a string, so the type has to be tested first.
  null_text["extracted_text"] = nullptr;
  // An empty list, a null document, an empty text, a list with elements that are no objects, and a
  // text of bare header lines. In the last one 15.1.2026 stands without a deadline phrase, so it
  // must not be taken as the submission date; that would move the validity to 15.4.2026.
  const Json inputs[] = {
      Json::array(),
      Json(),
      Json::array({asset("tyhja.txt", "")}),
      Json::array({null_text, 7, "x"}),
      assets_of("Tarjouspyyntö\n2 (12)\n15.1.2026\nABC-123-2025\n"),
  };
  for (const Json& input : inputs) {
    const Json meta = build_offer_document_meta(input, TODAY);
    Lines keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    // The order of the keys counts as well. It is not alphabetical, as valid_until comes before
    // procurement_title, so a JSON type that sorts its keys would fail here.
    EXPECT_EQ(keys, (Lines{"client_name", "document_date", "valid_until", "procurement_title"}));
    EXPECT_EQ(meta["client_name"], "") << dump_line(input);
    EXPECT_EQ(meta["document_date"], "5.3.2025");
    EXPECT_EQ(meta["valid_until"], "3.6.2025");
  }
  // The title is left out of the loop because several of those inputs have a file name, which can
  // give a title by itself. With no asset at all nothing is left to give one.
  EXPECT_EQ(build_offer_document_meta(Json::array(), TODAY)["procurement_title"], "");
  // A file name still gives a title when the text gives none.
  EXPECT_EQ(
      build_offer_document_meta(Json::array({asset("Selvitys_kotouttamisesta.pdf", "")}), TODAY)["procurement_title"],
      "Selvitys kotouttamisesta");
}

// Only the beginning of a very long text is read: the client on the first line is found, the
// deadline after five megabytes is not.
TEST(DocumentMeta, FiveMegabyteTextAndMixedLanguages) {
  std::string big;
  // 5u << 20 is 5,242,880 bytes; reserving them up front spares the loop repeated reallocation.
  big.reserve(5u << 20);
  big += "Ympäristöministeriö pyytää tarjoustanne selvityksestä.\n";
  while (big.size() < (5u << 20)) big += "Tavallinen rivi ilman otsikkoa ja ilman päivämääriä.\n";
  big += "Tarjous on jätettävä 1.8.2025 klo 12.00.\n";  // beyond the 70,000 characters that are read
  const Json meta = build_offer_document_meta(assets_of(big), TODAY);
  EXPECT_EQ(meta["client_name"], "Ympäristöministeriö");
  // Today plus 90 days, which shows that the last line was not read: its deadline of 1.8.2025
  // would have given 30.10.2025.
  EXPECT_EQ(meta["valid_until"], "3.6.2025");

  // The deadline is given in Finnish only, after a Swedish heading and validity sentence. Both
  // validity sentences say six months, so 1.8.2025 leads to 1.2.2026.
  const std::string mixed =
      "Offertförfrågan\nUtredning om kommunernas klimatåtgärder\nAnbudet ska vara giltigt sex (6) månader.\n"
      "Tarjous on jätettävä viimeistään 1.8.2025 klo 12.00.\nTarjouksen tulee olla voimassa kuusi (6) kuukautta.\n";
  const Json mixed_meta = build_offer_document_meta(assets_of(mixed, "utredning.txt"), TODAY);
  EXPECT_EQ(mixed_meta["valid_until"], "1.2.2026");
}

// A candidate must pass every exclusion. A leading number excludes it only when a point or a
// bracket follows, as in "3. Selvitys" or "12) Selvitys"; "2025 selvitys palveluista" passes.
TEST(ProcurementTitle, CandidateFilter) {
  // The row with our own street means something only once the variable is set, so the test stops
  // here otherwise.
  ASSERT_TRUE(street_configured);
  const std::string long_180 =
      "Kuntien ja hyvinvointialueiden yhteistyön kehittäminen ja sen tukeminen sekä palvelujen yhteensovittaminen "
      "alueellisesti ja paikallisesti koko maassa vuosina kaksituhattakaksikymme";
  // Guards the boundary rows below: 180 characters pass and one more does not. The length is in
  // code points; the text has "ä" and "ö", which take two bytes each, so its byte length is
  // greater.
  ASSERT_EQ(code_point_count(long_180), 180u);
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"Kirkon työt", false},  // 11 characters
      {"Kirkon tehtävä", true},
      {long_180, true},
      {long_180 + "n", false},
      {"Selvitys palveluista, www.esimerkki.fi", false},
      {"info@kunta.fi selvitys palveluista", false},
      {"Y-tunnus 1234567-8 selvitys", false},
      {"Helsinki 2025 selvitys palveluista", false},
      {"Kuopion kaupungin esihenkilövalmennus", false},
      {"Selvitys palveluista, Testikatu 5", false},
      {"Hinta enintään 50 000 euroa", false},
      {"Eurooppalainen yhteistyö kunnissa", false},
      {"Hankintapäätös ja sopimuksen tekeminen", false},
      {"Tämä tarjouspyyntö on tehty Hansel Oy:n puitejärjestelyn pohjalta", false},
      {"Kunnan kehitysyhtiö ja palvelut", false},
      {"hankinnan tavoite: selvitys palveluista", false},
      {"3. Selvitys palveluista", false},
      {"12) Selvitys palveluista", false},
      {"2025 selvitys palveluista", true},
      {"TARJOUSPYYNTÖ", false},
      {"Arviointi ja pisteytys", false},
      {"Toimeksiannon tulokset", false},
      {"Liite 3 Selvitys palveluista", false},
      {"VN/1234/2025 Selvitys palveluista", false},
      {"Lisäkysymykset ja vastaukset", false},
      {"Selvitys kuntien ilmastotoimien rahoitusmalleista", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_procurement_title_candidate(c.text), c.expected) << c.text;
  }
}

// The score starts from a length of 72 characters and loses one point for each full 16 characters
// of distance, shorter or longer. "Esihenkilöiden johtamisvalmennuksen hankinta" has 44
// characters, so 28 / 16 gives 1 lost, and its three words earn nothing: -1. Texts that the
// candidate filter rejects get -10000, far below what the length can cost, so they cannot win a
// comparison.
TEST(ProcurementTitle, CandidateScore) {
  const std::string long_180 =
      "Kuntien ja hyvinvointialueiden yhteistyön kehittäminen ja sen tukeminen sekä palvelujen yhteensovittaminen "
      "alueellisesti ja paikallisesti koko maassa vuosina kaksituhattakaksikymme";
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      // 72 characters and eight words: nothing lost for length, +2 for words.
      {"Kuntien ja hyvinvointialueiden yhteistyön kehittäminen ja sen tukeminen.", 2},
      // 40 characters: (72 - 40) / 16 = 2 lost.
      {"Kuntien ja hyvinvointialueiden yhteistyö", -2},
      // 180 characters: 108 / 16 = 6 lost, +2 for words.
      {long_180, -4},
      {"Selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta", 12},
      {"Koulutuspalvelut: esihenkilöiden valmennus", 7},
      {"Esihenkilöiden johtamisvalmennuksen hankinta", -1},
      {"Kansallisen mielenterveysstrategian toimeenpanon väliarviointi", 10},
      {"Hansel Oy:n puitejärjestelyn kevennetty kilpailutus selvityksestä", -2},
      {"Varautumisen koulutusmateriaalit -", 4},
      {"Kuntien palvelujen arviointi –", 4},
      // Several bonus words count once.
      {"Oppaiden tuottaminen: varautuminen kunnissa", 17},
      {"Liite 3 Selvitys kuntien palveluista", -10000},
      {"www.selvitys.fi", -10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(procurement_title_candidate_score(c.text), c.expected) << c.text;
  }
}

// The two tie rows hold the same lines in opposite order, so only the position can decide between
// them. The tie comes from integer division: 28 characters lose (72 - 28) / 16 = 2 and 31
// characters lose (72 - 31) / 16 = 2.
TEST(ProcurementTitle, StepsAndTieBreaks) {
  // "Tieto" has five characters, too few for a title, so it takes up lines without competing.
  // Eight of them put the real title nine lines below the trigger, outside its window but still
  // among the first twenty lines.
  const Lines filler = repeated("Tieto", 8);
  struct Case {
    std::string name;
    Lines lines;
    std::string expected;
  } cases[] = {
      {"title after the trigger in capitals is sentence-cased",
       {"Tarjouspyyntö", "SELVITYS VAPAAN SIVISTYSTYÖN TUNNETTUUDESTA JA VAIKUTTAVUUDESTA"},
       "Selvitys vapaan sivistystyön tunnettuudesta ja vaikuttavuudesta"},
      {"a mixed-case title stays as written",
       {"Tarjouspyyntö", "Selvitys vapaan sivistystyön tunnettuudesta (VST)"},
       "Selvitys vapaan sivistystyön tunnettuudesta (VST)"},
      {"a title broken over two lines is joined",
       {"Tarjouspyyntö 2025", "KANSALLISEN STRATEGIAN TOIMEENPANON", "VÄLIARVIOINTI", "1. TAUSTA"},
       "Kansallisen strategian toimeenpanon väliarviointi"},
      {"no join across a structural heading",
       {"Tarjouspyyntö", "Kuntien palvelujen arviointi", "3. Hankinnan kohde ja aikataulu kokonaisuudessaan"},
       "Kuntien palvelujen arviointi"},
      {"ties go to the earliest line",
       {"Kuntien palvelujen arviointi", "Kaupunkien palvelujen arviointi"},
       "Kuntien palvelujen arviointi"},
      {"ties go to the earliest line, reversed",
       {"Kaupunkien palvelujen arviointi", "Kuntien palvelujen arviointi"},
       "Kaupunkien palvelujen arviointi"},
      {"a trigger window without a positive score falls through to the head lines",
       concat(concat({"Tarjouspyyntö"}, filler), {"Selvitys kuntien palveluista"}), "Selvitys kuntien palveluista"},
      {"an address never becomes the title",
       {"Tarjouspyyntö", "Selvitys: www.kunta.fi/selvitys-kuntien-palveluista"},
       ""},
      {"the first twenty lines are the head", concat(repeated("Tieto", 20), {"Selvitys kuntien palveluista"}), ""},
  };
  for (const Case& c : cases) {
    // With no assets there is no file name to fall back on, so an empty result means that the
    // lines themselves gave no title.
    EXPECT_EQ(extract_procurement_title(Json::array(), c.lines), c.expected) << c.name;
  }
}

// Titles cut from running text lose the linking word and the final point and gain a capital:
// "selvitys koskien vapaan sivistystyön tunnettuutta." becomes "Selvitys vapaan sivistystyön
// tunnettuutta".
TEST(ProcurementTitle, DerivedFromASentenceOrTheFileName) {
  const Lines head = repeated("Tieto", 20);
  struct Case {
    std::string name;
    std::string text;
    std::string file_name;
    std::string expected;
  } cases[] = {
      {"goal sentence",
       join_lines(concat(head, {"Hankinnan tavoite: selvitys koskien vapaan sivistystyön tunnettuutta."})),
       "muistio.txt", "Selvitys vapaan sivistystyön tunnettuutta"},
      {"produced sentence",
       join_lines(concat(head, {"Hankkeessa tuotetaan selvitys liittyen kuntien digitaalisiin palveluihin."})),
       "muistio.txt", "Selvitys kuntien digitaalisiin palveluihin"},
      {"assignment sentence",
       join_lines(concat(head, {"Hankinta koskee seuraavaa toimeksiantoa: Selvitys kotouttamisen palveluista."})),
       "muistio.txt", "Selvitys kotouttamisen palveluista"},
      {"a rejected capture tries the next pattern",
       join_lines(concat(head, {"Hankinnan tavoite: selvitys euroalueen kunnista.",
                                "Työssä tuotetaan selvitys kuntien palveluista."})),
       "muistio.txt", "Selvitys kuntien palveluista"},
      {"file name as the last resort", join_lines(head), "Tarjouspyyntö_Selvitys-kotouttamisesta_final.pdf",
       "Selvitys kotouttamisesta"},
      {"a trigger after the first 40 lines is not read",
       join_lines(concat(repeated("Tieto", 41), {"Tarjouspyyntö 2025", "Selvitys kuntien palveluista"})),
       "Tarjouspyyntö_Selvitys-kotouttamisesta_final.pdf", "Selvitys kotouttamisesta"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_procurement_title(assets_of(c.text, c.file_name)), c.expected) << c.name;
  }
}

// The order of preference is a description of the assignment, then a general file, then a scoring
// annex, then a notice. Each kind is still used when nothing better is there.
TEST(ProcurementTitle, PreferredAssetAndFileNameCandidate) {
  const Json notice = asset("hilmailmoitus.pdf", "Ilmoitus");
  const Json scoring = asset("Liite 2 Vertailuperusteet.pdf", "Pisteet");
  const Json general_b = asset("b_muistio.docx", "Muistio");
  const Json general_a = asset("a_muistio.docx", "Muistio");
  const Json content = asset("Liite 1 Hankinnan kuvaus.pdf", "Kuvaus");
  // Without assets the result is a JSON null, which callers have to test for before they read a
  // name from it.
  EXPECT_TRUE(preferred_source_asset(Json::array()).is_null());
  EXPECT_TRUE(preferred_source_asset(Json()).is_null());
  // The two general files are given with b before a, so the expected a_muistio.docx shows that the
  // name decides between equals and not the position in the list.
  EXPECT_EQ(preferred_source_asset(Json::array({notice, scoring, general_b, general_a}))["name"], "a_muistio.docx");
  EXPECT_EQ(preferred_source_asset(Json::array({notice, scoring, general_b, content}))["name"],
            "Liite 1 Hankinnan kuvaus.pdf");
  EXPECT_EQ(preferred_source_asset(Json::array({notice, scoring}))["name"], "Liite 2 Vertailuperusteet.pdf");
  EXPECT_EQ(preferred_source_asset(Json::array({notice}))["name"], "hilmailmoitus.pdf");

  // With the name empty, the title has to come from the last part of the path.
  Json by_path = asset("", "Muistio");
  by_path["path"] = "/data/inputs/PIENHANKINTA_Arviointi-hankkeesta.docx";
  // Only the last extension is removed, so "arkisto.tar.gz" keeps ".tar", and a name that is
  // nothing but a dot and a word stays whole. Words for the document type or its state are dropped
  // as whole words only: "final" goes, "Finalisti" stays.
  struct Case {
    Json assets;
    std::string expected;
  } cases[] = {
      {Json::array(), ""},
      {Json::array({asset("Tarjouspyyntö_Selvitys-kotouttamisesta_final.pdf", "")}), "Selvitys kotouttamisesta"},
      {Json::array({by_path}), "Arviointi hankkeesta"},
      {Json::array({asset("Finalisti_raportti.pdf", "")}), "Finalisti raportti"},
      {Json::array({asset("tarjouspyynto-TOIMEKSIANTO-valmennus.docx", "")}), "valmennus"},
      {Json::array({asset("arkisto.tar.gz", "")}), "arkisto.tar"},
      {Json::array({asset(".piilo", "")}), ".piilo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filename_title_candidate(c.assets), c.expected) << dump_line(c.assets);
  }
}

// A list runs from its first item to a heading or an overlong line. A line without a number or
// bullet continues the item above it, but is passed over while there is no item yet.
TEST(NumberedItemsAfterTrigger, ReadsTheListAfterTheTrigger) {
  // Given in lower case, yet it has to match "Seuraavat osa-alueet" at the start of a line too.
  const std::vector<std::string> triggers = {"seuraavat osa-alueet"};
  // Fifteen items are more than the default maximum, so the row that uses them shows the cut after
  // the twelfth.
  Lines long_list = {"Selvityksen tulee kattaa seuraavat osa-alueet:"};
  for (int i = 1; i <= 15; ++i) long_list.push_back(std::to_string(i) + ". Osa-alue numero " + std::to_string(i));
  // The trigger and 89 filler lines put the item 90 lines below the trigger, one line beyond the
  // reach.
  Lines far_item = concat({"Selvityksen tulee kattaa seuraavat osa-alueet:"}, repeated("Tieto", 89));
  far_item.push_back("1. Liian kaukana oleva kohta");
  // The second trigger stands 90 lines after the first, out of the first one's reach.
  const Lines next_trigger = concat(concat({"Seuraavat osa-alueet"}, repeated("Tieto", 89)),
                                    {"Seuraavat osa-alueet uudelleen", "1. Nykytilan kartoitus"});
  struct Case {
    std::string name;
    Lines lines;
    Lines expected;
  } cases[] = {
      {"wrapped item and short item",
       {"Selvityksen tulee kattaa seuraavat osa-alueet:", "1. Nykytilan kartoitus", "ja analyysi", "2. Suositukset",
        "3) OK"},
       {"Nykytilan kartoitus ja analyysi", "Suositukset"}},
      {"lines before the first item are passed over",
       {"Selvityksen tulee kattaa seuraavat osa-alueet:", "Johdanto listaan", "1. Nykytilan kartoitus"},
       {"Nykytilan kartoitus"}},
      {"bullets",
       {"Seuraavat osa-alueet", "- Ensimmäinen kohta", "• Toinen kohta", "o Kolmas kohta"},
       {"Ensimmäinen kohta", "Toinen kohta", "Kolmas kohta"}},
      {"an upper-case numbered heading ends the list",
       {"Seuraavat osa-alueet", "1. Nykytilan kartoitus", "3. HANKINNAN KOHDE", "4. Ei enää tämä"},
       {"Nykytilan kartoitus"}},
      {"a process heading ends the list",
       {"Seuraavat osa-alueet", "1. Nykytilan kartoitus", "2. Lisäkysymykset ja vastaukset"},
       {"Nykytilan kartoitus"}},
      {"a narrow upper-case heading ends the list",
       {"Seuraavat osa-alueet", "1. Nykytilan kartoitus", "AIKATAULU", "2. Suositukset"},
       {"Nykytilan kartoitus"}},
      {"a long line ends the list",
       {"Seuraavat osa-alueet", "1. Nykytilan kartoitus", std::string(160, 'x'), "2. Suositukset"},
       {"Nykytilan kartoitus"}},
      {"spaces and hyphens are stripped",
       {"Seuraavat osa-alueet", "1. - Kartoitus nykytilasta -"},
       {"Kartoitus nykytilasta"}},
      {"duplicates collapse",
       {"Seuraavat osa-alueet", "1. Raportointi.", "2. raportointi", "3. Laadunvarmistus"},
       {"Raportointi.", "Laadunvarmistus"}},
      {"a trigger without items gives way to the next trigger", next_trigger, {"Nykytilan kartoitus"}},
      {"at most max_items",
       long_list,
       {"Osa-alue numero 1", "Osa-alue numero 2", "Osa-alue numero 3", "Osa-alue numero 4", "Osa-alue numero 5",
        "Osa-alue numero 6", "Osa-alue numero 7", "Osa-alue numero 8", "Osa-alue numero 9", "Osa-alue numero 10",
        "Osa-alue numero 11", "Osa-alue numero 12"}},
      {"only 89 lines are read past the trigger", far_item, {}},
      {"no trigger", {"1. Nykytilan kartoitus"}, {}},
  };
  // In the duplicates row "Raportointi." and "raportointi" count as one item, so neither case nor
  // the final point matters for the comparison; the first spelling is the one that is kept.
  for (const Case& c : cases) {
    EXPECT_EQ(extract_numbered_items_after_trigger(join_lines(c.lines), triggers), c.expected) << c.name;
  }
  // An explicit maximum replaces the default of twelve.
  EXPECT_EQ(extract_numbered_items_after_trigger(join_lines(long_list), triggers, 2),
            (Lines{"Osa-alue numero 1", "Osa-alue numero 2"}));
  // An empty text and one of whitespace only give an empty list, not an error.
  EXPECT_TRUE(extract_numbered_items_after_trigger("", triggers).empty());
  EXPECT_TRUE(extract_numbered_items_after_trigger(" \n\t ", triggers).empty());
}

// One expected reading of a fixture. The file name is also passed on as the asset's name; the
// document date has no field because it is the same for all.
struct FixtureMeta {
  std::string file;
  std::string client_name;
  std::string valid_until;
  std::string procurement_title;
};

TEST(DocumentMetaFixtures, ReadAsAProcurementProfessionalReadsThem) {
  const FixtureMeta cases[] = {
      // Offers are due 1.8.2025 and stay valid six months.
      {"ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt", "Ympäristöministeriö", "1.2.2026",
       "Selvitys kuntien ilmastotoimien rahoitusmalleista ja niiden vaikuttavuudesta"},
      // Offers are due 29.8.2025 and stay valid three months; the title is broken over two lines.
      {"stm_mielenterveysstrategian_valiarviointi.txt", "Sosiaali- ja terveysministeriö", "29.11.2025",
       "Kansallisen mielenterveysstrategian toimeenpanon väliarviointi"},
  };
  for (const FixtureMeta& c : cases) {
    const std::string text = read_fixture(c.file);
    // A missing fixture reads as an empty text. Stopping here names the file, where the checks
    // below would only report several wrong values.
    ASSERT_FALSE(text.empty()) << c.file;
    const Json meta = build_offer_document_meta(assets_of(text, c.file), TODAY);
    EXPECT_EQ(meta["client_name"], c.client_name) << c.file;
    EXPECT_EQ(meta["document_date"], "5.3.2025") << c.file;
    EXPECT_EQ(meta["valid_until"], c.valid_until) << c.file;
    EXPECT_EQ(meta["procurement_title"], c.procurement_title) << c.file;
  }
}

// The expected title is the text that scores -1 in CandidateScore, so a negative score does not by
// itself rule a title out.
TEST(DocumentMetaFixtures, MunicipalTrainingReadsAsAReaderDoes) {
  const std::string file = "kuopio_esihenkilovalmennus_tarjouspyynto.txt";
  const Json meta = build_offer_document_meta(assets_of(read_fixture(file), file), TODAY);
  EXPECT_EQ(meta["client_name"], "Kuopion kaupunki");
  // The plural "Tarjoukset on jätettävä viimeistään 18.8.2025" and four months' validity.
  EXPECT_EQ(meta["valid_until"], "18.12.2025");
  // The title stands below the letterhead "Kuopion kaupunki Tarjouspyyntö 3.6.2025" and
  // the record number.
  EXPECT_EQ(meta["procurement_title"], "Esihenkilöiden johtamisvalmennuksen hankinta");
}

// Items keep their closing comma, since only spaces and hyphens are stripped from their ends.
TEST(DocumentMetaFixtures, ListsAfterTriggerInFixtures) {
  const Lines ministry = extract_numbered_items_after_trigger(
      read_fixture("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"), {"tarjouksessa tulee olla"});
  // Has to be an ASSERT: the lines below index up to 4, and reading past the end of a shorter
  // vector is undefined behaviour. The same holds for the second list.
  ASSERT_EQ(ministry.size(), 5u);
  EXPECT_EQ(ministry[0], "kuvaus toimeksiannon toteutustavasta ja käytettävistä menetelmistä,");
  EXPECT_EQ(ministry[3], "kokonaishinta ja hinnan muodostuminen,");
  // The wrapped-line rule also takes in the paragraphs after the list, up to the next
  // upper-case heading.
  EXPECT_TRUE(
      starts_with(ministry[4], "tarjouksen voimassaoloaika. Tarjous ja sen liitteet laaditaan suomen kielellä."));

  const Lines training = extract_numbered_items_after_trigger(
      read_fixture("kuopio_esihenkilovalmennus_tarjouspyynto.txt"), {"tarjouksen tulee sisältää"});
  ASSERT_EQ(training.size(), 4u);
  EXPECT_EQ(training[0], "täytetty tarjouslomake (liite 1),");
  EXPECT_EQ(training[2], "valmentajien ansioluettelot,");
}

}  // namespace
}  // namespace tq
