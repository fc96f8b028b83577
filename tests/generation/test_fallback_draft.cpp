#include "generation/fallback_draft.hpp"

#include "generation/offer_payload.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// Expected in place of a sentence window when the assets hold no usable text. It is Finnish, like
// the section titles and field labels.
constexpr const char* NO_TEXT = "Lähdeaineistosta ei saatu riittävästi analysoitavaa tekstiä.";

// Expected titles in output order. The number is part of the title, and section_titled matches the
// full string, so a changed title has to be changed in the lookups below as well. The list is
// shared and constant; the test that expects a twelfth section appends to its own copy.
const Strings& skeleton_titles() {
  static const Strings titles = {
      "1. Hankinnan kohde ja tavoitteet",
      "2. Työn sisältö, rajaus ja oletukset",
      "3. Menetelmät ja toteutusmalli",
      "4. Työpaketti 1",
      "5. Työpaketti 2",
      "6. Työpaketti 3",
      "7. Työpaketti 4",
      "8. Aikataulu ja vaiheistus",
      "9. Resursointi ja roolit",
      "10. Raportointi, laatu ja riskienhallinta",
      "11. Tuotokset ja hyväksymiskriteerit",
  };
  return titles;
}

// Wraps each text as one attachment, named liite1.txt, liite2.txt and so on. The path is the same
// for all and word_count stays 0 even for long texts, so the expected drafts follow from
// extracted_text.
Json assets_of(const Strings& texts) {
  Json assets = Json::array();
  int i = 0;
  for (const auto& text : texts) {
    assets.push_back(Json{{"name", "liite" + std::to_string(++i) + ".txt"},
                          {"path", "/tmp/liite.txt"},
                          {"mime", "text/plain"},
                          {"extracted_text", text},
                          {"word_count", 0}});
  }
  return assets;
}

// "Lause 1 kertoo asiasta." ... one sentence per number, on one line.
std::string numbered_sentences(int first, int last) {
  // Sentences are joined with one space, the same way a window joins its sentences, so the result
  // can be compared directly with a paragraph. For example, (9, 10) gives "Lause 9 kertoo asiasta.
  // Lause 10 kertoo asiasta.", and a first number above the last gives an empty string.
  std::string text;
  for (int i = first; i <= last; ++i) {
    if (!text.empty()) text += ' ';
    text += "Lause " + std::to_string(i) + " kertoo asiasta.";
  }
  return text;
}

// Indexing a const JSON object does not insert a missing key, so the payload must already hold
// "sections", with a string "title" in each of them.
Strings titles_of(const Json& payload) {
  Strings out;
  for (const auto& section : payload["sections"]) out.push_back(section["title"].get<std::string>());
  return out;
}

Strings paragraphs_of(const Json& section) {
  Strings out;
  for (const auto& paragraph : section["paragraphs"]) out.push_back(paragraph.get<std::string>());
  return out;
}

// Returns a reference into the payload, so the draft must be a named variable that outlives the
// result. Pass the complete title, number included.
const Json& section_titled(const Json& payload, const std::string& title) {
  for (const auto& section : payload["sections"]) {
    if (section["title"] == title) return section;
  }
  // An unknown title yields a shared null. Reading "paragraphs" from it in paragraphs_of throws,
  // so a misspelt title fails the test instead of comparing as an empty list.
  static const Json none;
  return none;
}

TEST(FallbackDraft, ShapeTextsAndAssumptionsPerLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* summary;
    const char* assumption;
  };
  const std::vector<Case> cases = {
      {"fi", "Tarjousluonnos", "Luonnos tuotettiin fallback-tilassa lähdeaineistosta.",
       "Tarjous sisältää oletuksia kohdissa, joissa lähdeaineisto ei ollut riittävän tarkkaa."},
      {"en", "Draft Offer", "Draft created in fallback mode from source material.",
       "The offer contains assumptions where source material did not provide full detail."},
      {"sv", "Utkast till offert", "Utkast skapades i fallback-läge från källmaterialet.",
       "Offerten innehåller antaganden där källmaterialet saknade detaljer."},
      {" EN ", "Draft Offer", "Draft created in fallback mode from source material.",
       "The offer contains assumptions where source material did not provide full detail."},
      {"de", "Tarjousluonnos", "Luonnos tuotettiin fallback-tilassa lähdeaineistosta.",
       "Tarjous sisältää oletuksia kohdissa, joissa lähdeaineisto ei ollut riittävän tarkkaa."},
      {"", "Tarjousluonnos", "Luonnos tuotettiin fallback-tilassa lähdeaineistosta.",
       "Tarjous sisältää oletuksia kohdissa, joissa lähdeaineisto ei ollut riittävän tarkkaa."},
  };
  const Json assets = assets_of({numbered_sentences(1, 40)});
  for (const auto& c : cases) {
    const Json draft = fallback_offer_draft(assets, "", c.language);
    std::vector<std::string> keys;
    for (const auto& item : draft.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (Strings{"title", "summary", "sections", "pricing_placeholders", "assumptions", "missing_information"}))
        << c.language;
    EXPECT_EQ(draft["title"], c.title) << c.language;
    EXPECT_EQ(draft["summary"], c.summary) << c.language;
    EXPECT_EQ(draft["assumptions"], Json::array({c.assumption})) << c.language;
    EXPECT_EQ(draft["missing_information"], Json::array()) << c.language;
    EXPECT_EQ(
        dump_line(draft["pricing_placeholders"]),
        R"({"total": "[[HINTA_YHTEENSA]]", "breakdown": "[[HINNOITTELURAKENNE]]", "terms": "[[KAUPALLISET_EHDOT]]"})");
    // Section titles and field labels stay Finnish in every language.
    EXPECT_EQ(titles_of(draft), skeleton_titles()) << c.language;
    for (const auto& section : draft["sections"]) {
      EXPECT_EQ(section["evidence_refs"], Json::array()) << c.language;
    }

    // Users and the detector recognise it as fallback output, and it survives
    // normalisation unchanged in content and order.
    EXPECT_FALSE(detect_fallback_reasons(Strings{}, draft).empty()) << c.language;
    const Json normalized = normalize_offer_payload(draft, "Tarjousluonnos");
    EXPECT_TRUE(payload_has_content_sections(normalized)) << c.language;
    EXPECT_EQ(normalized["title"], c.title);
    EXPECT_EQ(normalized["summary"], c.summary);
    EXPECT_EQ(normalized["sections"], draft["sections"]) << c.language;
    EXPECT_EQ(normalized["pricing_placeholders"], draft["pricing_placeholders"]);
    EXPECT_EQ(normalized["assumptions"], draft["assumptions"]);
  }
}

const std::string MISSING_MATERIAL =
    "Lähdeaineistosta ei löytynyt tähän osioon sisältöä; täydennä osio ennen tarjouksen lähettämistä.";
const Strings EMPTY_PACKAGE = {"Tavoite: [täydennettävä]", "Sisältö: [täydennettävä]", "Tuotos: [täydennettävä]",
                               "Aikataulu: [täydennettävä]", "Resurssit: [täydennettävä]"};

TEST(FallbackDraft, WithoutSourceTextTheNoTextSentenceStandsOnce) {
  const std::vector<Json> inputs = {Json::array(), assets_of({"", "  \n\t "}), Json(), Json::object(),
                                    Json::array({Json(), 5, Json{{"extracted_text", nullptr}}})};
  for (const auto& assets : inputs) {
    const Json draft = fallback_offer_draft(assets, "", "fi");
    ASSERT_EQ(titles_of(draft), skeleton_titles()) << dump_line(assets);
    for (const auto& section : draft["sections"]) {
      const std::string title = section["title"];
      const Strings paragraphs = paragraphs_of(section);
      if (contains(title, "Työpaketti")) {
        EXPECT_EQ(paragraphs, EMPTY_PACKAGE) << title;
      } else if (title == "1. Hankinnan kohde ja tavoitteet") {
        EXPECT_EQ(paragraphs, Strings{NO_TEXT}) << title;
      } else {
        EXPECT_EQ(paragraphs, Strings{MISSING_MATERIAL}) << title;
      }
    }
  }
}

TEST(FallbackDraft, EachSourceSentenceIsUsedOnceAndHeadingsNever) {
  const Json draft = fallback_offer_draft(assets_of({numbered_sentences(1, 10)}), "", "fi");
  EXPECT_EQ(paragraphs_of(section_titled(draft, "1. Hankinnan kohde ja tavoitteet")),
            (Strings{numbered_sentences(1, 4), numbered_sentences(5, 8), numbered_sentences(9, 10)}));
  EXPECT_EQ(paragraphs_of(section_titled(draft, "2. Työn sisältö, rajaus ja oletukset")), Strings{MISSING_MATERIAL});
  EXPECT_EQ(paragraphs_of(section_titled(draft, "5. Työpaketti 2")), EMPTY_PACKAGE);

  // A page that arrives as one line: its counter, running header, title and headings
  // are no prose, and no sentence stands twice in the offer.
  const std::string page =
      "1 TARJOUSPYYNTÖ 1/9 TARJOUSPYYNTÖ SIIVOUSPALVELUISTA Rantalan kaupunki pyytää tarjoustanne siivouksesta. "
      "1. HANKINNAN KOHDE Hankinnan kohteena on koulujen siivous koko sopimuskauden ajan. 2. HANKINNAN MUOTO "
      "Hankinnassa käytetään avointa menettelyä. Tarjoajan tulee nimetä vastuuhenkilö. Palveluntuottaja hankkii "
      "siivousaineet ja koneet. Siivous tehdään arkipäivisin koulupäivän jälkeen.";
  const Json real = fallback_offer_draft(assets_of({page}), "", "fi");
  std::map<std::string, int> uses;
  for (const auto& section : real["sections"]) {
    for (const std::string& paragraph : paragraphs_of(section)) {
      EXPECT_FALSE(contains(paragraph, "TARJOUSPYYNTÖ")) << paragraph;
      EXPECT_FALSE(contains(paragraph, "HANKINNAN")) << paragraph;
      EXPECT_FALSE(contains(paragraph, "1/9")) << paragraph;
      for (const std::string& sentence : split_sentences(paragraph)) {
        if (sentence != MISSING_MATERIAL && !contains(sentence, "[täydennettävä]")) ++uses[sentence];
      }
    }
  }
  EXPECT_FALSE(uses.empty());
  for (const auto& [sentence, count] : uses) EXPECT_EQ(count, 1) << sentence;
}

TEST(FallbackDraft, WithThePlansWorkPackagesItHasNoPackagesOfItsOwn) {
  const Json plan = {{"operational_work_packages", Json::array({Json{{"title", "Työpaketti 1: Käynnistys"}}})}};
  const Json draft = fallback_offer_draft(assets_of({numbered_sentences(1, 40)}), "", "fi", plan);
  EXPECT_EQ(titles_of(draft),
            (Strings{"1. Hankinnan kohde ja tavoitteet", "2. Työn sisältö, rajaus ja oletukset",
                     "3. Menetelmät ja toteutusmalli", "4. Aikataulu ja vaiheistus", "5. Resursointi ja roolit",
                     "6. Raportointi, laatu ja riskienhallinta", "7. Tuotokset ja hyväksymiskriteerit"}));
  // A plan without packages leaves the skeleton as it is.
  EXPECT_EQ(titles_of(fallback_offer_draft(assets_of({numbered_sentences(1, 40)}), "", "fi", Json::object())),
            skeleton_titles());
}

TEST(FallbackDraft, WorkPackageWindowsAndTheirOverlap) {
  const Json draft = fallback_offer_draft(assets_of({numbered_sentences(1, 150)}), "", "fi");
  // Package k reads sentences from 36 + 10 (k - 1) (0-based); sentence n is "Lause n + 1".
  struct Case {
    const char* title;
    Strings paragraphs;
  };
  const std::vector<Case> cases = {
      {"4. Työpaketti 1",
       {"Tavoite: " + numbered_sentences(37, 38), "Sisältö: " + numbered_sentences(39, 41),
        "Tuotos: " + numbered_sentences(42, 43), "Aikataulu: " + numbered_sentences(44, 45),
        "Resurssit: " + numbered_sentences(46, 48)}},
      // Package 3 used the sentences of package 4's goal window already.
      {"7. Työpaketti 4",
       {"Tavoite: [täydennettävä]", "Sisältö: " + numbered_sentences(69, 71), "Tuotos: " + numbered_sentences(72, 73),
        "Aikataulu: " + numbered_sentences(74, 75), "Resurssit: " + numbered_sentences(76, 78)}},
      {"8. Aikataulu ja vaiheistus",
       {numbered_sentences(81, 84), numbered_sentences(85, 88), numbered_sentences(89, 92)}},
      {"11. Tuotokset ja hyväksymiskriteerit",
       {numbered_sentences(117, 120), numbered_sentences(121, 124), numbered_sentences(125, 128)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paragraphs_of(section_titled(draft, c.title)), c.paragraphs) << c.title;
  }
}

TEST(FallbackDraft, ScopeItemsBecomePackageGoals) {
  // The list after "hankinnan kohde" gives packages 1 to 3 their goals; package 4
  // would read its goal from window (66, 2), which package 3 has used.
  const std::string text =
      "Hankinnan kohde on seuraava:\n"
      "1. Nykytilan kartoitus ja haastattelut\n"
      "2. Tavoitetilan suunnittelu työpajoissa\n"
      "3. Toimeenpanon tuki ja koulutus\n\n" +
      numbered_sentences(1, 100);
  const Json draft = fallback_offer_draft(assets_of({text}), "", "fi");
  const Strings goals = {
      paragraphs_of(section_titled(draft, "4. Työpaketti 1"))[0],
      paragraphs_of(section_titled(draft, "5. Työpaketti 2"))[0],
      paragraphs_of(section_titled(draft, "6. Työpaketti 3"))[0],
      paragraphs_of(section_titled(draft, "7. Työpaketti 4"))[0],
  };
  EXPECT_EQ(goals,
            (Strings{"Tavoite: Nykytilan kartoitus ja haastattelut", "Tavoite: Tavoitetilan suunnittelu työpajoissa",
                     "Tavoite: Toimeenpanon tuki ja koulutus", "Tavoite: [täydennettävä]"}));
  EXPECT_EQ(titles_of(draft), skeleton_titles());
}

TEST(FallbackDraft, RequestedOfferStructureAddsSectionTwelve) {
  const std::string text = numbered_sentences(1, 130) +
                           "\nTarjouksen sisältö:\n"
                           "1. Tarjoajan tiedot ja yhteyshenkilö\n"
                           "2. Toteutussuunnitelma ja menetelmät\n"
                           "3. Hinta ja maksuehdot\n";
  const Json draft = fallback_offer_draft(assets_of({text}), "", "en");
  Strings expected_titles = skeleton_titles();
  expected_titles.push_back("12. Tarjouspyynnön rakenteen huomiointi");
  ASSERT_EQ(titles_of(draft), expected_titles);
  EXPECT_EQ(paragraphs_of(draft["sections"][11]),
            (Strings{"Tarjouspyynnössä pyydetty rakenne huomioitiin seuraavasti: Tarjoajan tiedot ja yhteyshenkilö; "
                     "Toteutussuunnitelma ja menetelmät; Hinta ja maksuehdot",
                     numbered_sentences(129, 130)}));
  // Sorting by number keeps 10, 11 and 12 after 9.
  EXPECT_EQ(normalize_offer_payload(draft, "Tarjousluonnos")["sections"], draft["sections"]);
}

TEST(FallbackDraft, AssetsJoinWithABlankLineAndAtMost220SentencesCount) {
  // A text that ends without a full stop does not run into the next asset's text.
  const Json two = fallback_offer_draft(assets_of({"Ensimmäinen liite ilman pistettä", "Toinen liite."}), "", "fi");
  EXPECT_EQ(paragraphs_of(two["sections"][0])[0], "Ensimmäinen liite ilman pistettä Toinen liite.");
  EXPECT_EQ(fallback_source_sentences(assets_of({"Ensimmäinen liite ilman pistettä", "Toinen liite."})),
            (Strings{"Ensimmäinen liite ilman pistettä", "Toinen liite."}));

  const Strings sentences = fallback_source_sentences(assets_of({numbered_sentences(1, 300)}));
  ASSERT_EQ(sentences.size(), 220u);
  EXPECT_EQ(sentences.back(), "Lause 220 kertoo asiasta.");
  // With 220 sentences the last index is 219. Start 218 therefore finds two sentences and returns
  // those, while start 220 is past the end and returns the first three.
  EXPECT_EQ(fallback_sentence_window(sentences, 218, 4), numbered_sentences(219, 220));
  EXPECT_EQ(fallback_sentence_window(sentences, 220, 4), numbered_sentences(1, 3));
  // Whitespace inside a sentence is collapsed and its ends are trimmed when the window is put
  // together.
  EXPECT_EQ(fallback_sentence_window({"  a\t b  "}, 0, 1), "a b");
}

TEST(FallbackDraft, InstructionBecomesASecondAssumption) {
  std::string long_instruction = "Painota\n\tkustannuksia   ";
  for (int i = 0; i < 300; ++i) long_instruction += "ä";
  struct Case {
    const char* name;
    std::string instruction;
    Strings assumptions;
  };
  const std::string base = "Tarjous sisältää oletuksia kohdissa, joissa lähdeaineisto ei ollut riittävän tarkkaa.";
  std::string cut = "Painota kustannuksia ";
  while (code_point_count(cut) < 220) cut += "ä";
  const std::vector<Case> cases = {
      {"no instruction", "", {base}},
      {"spaces only", "   \n\t ", {base}},
      {"short", "  Korosta  kokemusta ", {base, "Käyttäjän ohje huomioitu: Korosta kokemusta"}},
      {"long, whitespace collapsed and cut to 220 characters",
       long_instruction,
       {base, "Käyttäjän ohje huomioitu: " + cut}},
  };
  for (const auto& c : cases) {
    const Json draft = fallback_offer_draft(Json::array(), c.instruction, "fi");
    Strings assumptions;
    for (const auto& a : draft["assumptions"]) assumptions.push_back(a.get<std::string>());
    EXPECT_EQ(assumptions, c.assumptions) << c.name;
  }
}

TEST(FallbackDraft, SameInputSameDraft) {
  const Json assets = assets_of({numbered_sentences(1, 90), "Hankinnan kohde:\n- Selvitys\n- Raportti"});
  EXPECT_EQ(dump_line(fallback_offer_draft(assets, "ohje", "sv")),
            dump_line(fallback_offer_draft(assets, "ohje", "sv")));
}

}  // namespace
}  // namespace tq
