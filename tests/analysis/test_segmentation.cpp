/*
 * Checks how procurement texts are cut into headed blocks and how list items are then read out of
 * them. Text goes from a raw asset through noise removal and the rejoining of broken headings to
 * blocks, which take their category from the heading and their role from the source asset; items
 * come from a block's content lines. The earlier tests try these steps one at a time with small
 * tables, and the last three run the whole path over fixture documents. Assets and blocks are
 * plain JSON made by small helpers, so a single step can be tested without the ones before it.
 */
#include "analysis/segmentation.hpp"

#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tq {
namespace {

using Lines = std::vector<std::string>;

// Spelled as UTF-8 bytes because the code point lies in the Private Use Area, where an editor has
// no standard glyph to show. Symbol fonts use it for a bullet, so it turns up in text copied from
// word processor files.
const std::string SYMBOL_BULLET = "\xEF\x82\xB7";  // U+F0B7

// A file that cannot be opened gives an empty string and no error, so a wrong fixture name shows
// up only in the checks that follow. Binary mode keeps line endings and UTF-8 bytes as they are on
// disk.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_TEST_DATA_DIR) + "/rfp/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Without a path, one is built from the name: "a.txt" gives "/data/inputs/a.txt". With neither
// name nor path the path stays empty, since a bare directory would look like a real source. The
// word count is a fixed 0 whatever the text, so no expectation here can rest on it.
Json asset(const std::string& name, const std::string& text, const std::string& path = "") {
  Json a = Json::object();
  a["name"] = name;
  a["path"] = path.empty() ? (name.empty() ? std::string() : "/data/inputs/" + name) : path;
  a["mime"] = "text/plain";
  a["extracted_text"] = text;
  a["word_count"] = 0;
  return a;
}

// Builds by hand a record with the same keys that segmentation writes, so item extraction can be
// tested on chosen lines. If the key names change in the segmenter, they must change here too.
Json block(const std::string& heading, const Lines& lines) {
  Json b = Json::object();
  b["source_file"] = "x.txt";
  b["source_path"] = "";
  b["source_role"] = "general";
  b["heading"] = heading;
  // The category comes from the real classifier, not from the test case. A changed heading rule
  // can therefore also change which lines the item tests see as items.
  b["category"] = classify_procurement_heading(heading);
  b["content_lines"] = lines;
  b["order"] = 0;
  return b;
}

// The pointer refers into the given array and is good only while that array lives unchanged. With
// two blocks of the same heading the first one is returned; with none the result is null, which
// the caller must check before use.
const Json* find_block(const Json& blocks, const std::string& heading) {
  for (const Json& b : blocks) {
    if (b["heading"] == heading) return &b;
  }
  return nullptr;
}

// Counts copies of the piece, not bytes: 230 copies of "ä" are 230 characters but 460 bytes in
// UTF-8. The limit tests rely on that difference.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Whitespace is collapsed first, and text within the limit then comes back whole. Longer text is
// reduced to its first sentence, and that sentence is cut only if it is still too long, even in
// the middle of a word: limit 5 turns "Abcdefghijklmno pqrs" into "Abcde".
TEST(CompactRequirementItem, KeepsShortTextAndCutsLongTextToItsFirstSentence) {
  // 35 characters plus 12 times 21 make 287, well over the limit of 220, while the first sentence
  // alone fits easily.
  const std::string long_first = "Tarjoajan tulee kuvata menetelmät. " + repeat("Lisää tekstiä tähän. ", 12);
  // 230 characters without a full stop, so there is no shorter sentence to fall back on. The
  // expected 220 copies take 440 bytes, which shows that the limit counts code points and that no
  // letter is split in half.
  const std::string one_long_sentence = repeat("ä", 230);
  struct Case {
    std::string text;
    std::size_t max_chars;
    std::string expected;
  } cases[] = {
      {"", 220, ""},
      {"   \n\t ", 220, ""},
      {"  Lyhyt   kohta\n jatkuu ", 220, "Lyhyt kohta jatkuu"},
      {long_first, 220, "Tarjoajan tulee kuvata menetelmät."},
      // A first sentence that is itself too long is cut at the limit, without an ellipsis.
      {one_long_sentence, 220, repeat("ä", 220)},
      {"Yksi. Kaksi. Kolme.", 10, "Yksi."},
      {"Abcdefghijklmno pqrs", 5, "Abcde"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(compact_requirement_item(c.text, c.max_chars), c.expected) << c.text;
  }
}

TEST(LooksLikeStructuralHeading, FollowsTheHeadingRules) {
  // The prefix "1. " takes 3 characters, so 137 more give exactly 140, the longest line still
  // taken as a heading. One more letter makes it ordinary text although it is numbered.
  const std::string heading_140 = "1. " + repeat("a", 137);
  const std::string heading_141 = "1. " + repeat("a", 138);
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"   ", false},
      {"3.", true},
      {" 12. ", true},
      {"3. HANKINNAN KOHDE", true},
      {"5.2 Tarjouksen sisältö", true},
      // Any numbered line is a heading, even a list item.
      {"1. Tarjoajan tulee toimittaa ansioluettelot", true},
      {"3 Hankinnan kohde", true},
      {"4 Åtgärder", true},
      {"4 åtgärder", false},
      {"3.Hankinnan kohde", true},
      {"3.hankinnan kohde", false},
      {"3.Yhteystiedot", false},
      // A subsection number with a trailing point is none of the numbered forms.
      {"2.1. Arvioinnin tavoitteet", true},
      {"Tarjous", true},
      {"TARJOUS (liite 3)", true},
      {"Liikesalaisuudet", true},
      {"Tarjouspyyntö", false},
      {"HANKINNAN KOHDE", true},
      {"NIMETTÄVÄT ASIANTUNTIJAT", true},
      {"YHTEYSTIEDOT", false},
      {"Hankinnan kohde", true},
      {"Vertailuperusteet", false},
      {heading_140, true},
      {heading_141, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_structural_heading(c.text), c.expected) << c.text;
  }
}

// Lines are merged here without the cleaning step, so a lone "3." is still present and can join
// the heading after it. Blank lines are dropped and inner whitespace is collapsed on the way.
// Joining needs a numbered heading to start from: "Tavallinen rivi" does not absorb the heading
// below it, and a lone "3." with nothing after it stays as it is.
TEST(MergeStructuralLines, RejoinsBrokenHeadings) {
  struct Case {
    Lines lines;
    Lines expected;
  } cases[] = {
      {{"3.", "HANKINNAN KOHDE", "Teksti"}, {"3. HANKINNAN KOHDE", "Teksti"}},
      {{"2. Tarjoajalle asetettavat vaatimukset ja", "NIMETTÄVÄT ASIANTUNTIJAT", "Tarjoajan tulee"},
       {"2. Tarjoajalle asetettavat vaatimukset ja NIMETTÄVÄT ASIANTUNTIJAT", "Tarjoajan tulee"}},
      // A heading of six or more words without an open ending stands alone.
      {{"4. Tarjoajan soveltuvuus ja muut vaatimukset tarjoajalle", "5. Hinnat"},
       {"4. Tarjoajan soveltuvuus ja muut vaatimukset tarjoajalle", "5. Hinnat"}},
      // ... unless it ends with a comma.
      {{"6. Tarjoajan kokemus, referenssit, henkilöstö ja muut vaatimukset,", "VERTAILUPERUSTEET"},
       {"6. Tarjoajan kokemus, referenssit, henkilöstö ja muut vaatimukset, VERTAILUPERUSTEET"}},
      // A short heading takes the next heading line with it, but not its first subheading.
      {{"2. HANKINNAN", "KOHDE JA LAAJUUS", "Teksti"}, {"2. HANKINNAN KOHDE JA LAAJUUS", "Teksti"}},
      {{"2. HANKINNAN KOHDE", "2.1 Tavoitteet", "Teksti"}, {"2. HANKINNAN KOHDE", "2.1 Tavoitteet", "Teksti"}},
      {{"3.", "Hankinnan kohde"}, {"3. Hankinnan kohde"}},
      {{"Tavallinen rivi", "HANKINNAN KOHDE"}, {"Tavallinen rivi", "HANKINNAN KOHDE"}},
      {{"3. HANKINNAN KOHDE", "", "3.1 Tausta"}, {"3. HANKINNAN KOHDE", "3.1 Tausta"}},
      {{"  ", "Teksti   rivi\t", ""}, {"Teksti rivi"}},
      {{"3."}, {"3."}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // One row has no lines at all, and calling front() on an empty vector is undefined, hence the
    // guard in the message.
    EXPECT_EQ(merge_structural_lines(c.lines), c.expected) << (c.lines.empty() ? "" : c.lines.front());
  }
}

TEST(ProcurementSignalLines, CleansThenMerges) {
  // The title, the page number "2 (12)", the blank line and the date are all noise and vanish. The
  // numbered heading ends in "ja" ("and"), which leaves it open, so the capitals on the next line
  // are joined to it.
  const std::string text =
      "Tarjouspyyntö\n2 (12)\n2. Tarjoajalle asetettavat vaatimukset ja\nNIMETTÄVÄT ASIANTUNTIJAT\n\n15.1.2026\n"
      "Tarjoajan tulee nimetä asiantuntijat.\n";
  EXPECT_EQ(procurement_signal_lines(text), (Lines{"2. Tarjoajalle asetettavat vaatimukset ja NIMETTÄVÄT ASIANTUNTIJAT",
                                                   "Tarjoajan tulee nimetä asiantuntijat."}));
  // A lone "3." is a noise line (digits and points only), so cleaning drops it before
  // merging could join it to the heading that follows.
  EXPECT_EQ(procurement_signal_lines("3.\nHANKINNAN KOHDE\nTeksti"), (Lines{"HANKINNAN KOHDE", "Teksti"}));
  EXPECT_TRUE(procurement_signal_lines("").empty());
}

// Several headings hold words of two categories and so fix the order of the rows. "5. Aikataulu"
// alone is schedule, but "Aikataulu ja tausta" is background and "Tulokset ja aikataulu" is
// deliverables. In the same way "Hinnat ja tulokset" is deliverables, not pricing, and "Tarjouksen
// sisältö ja vertailuperusteet" is scored_criteria, not submission. Moving a row in the classifier
// can flip these without touching the single-word cases.
TEST(ClassifyProcurementHeading, FirstMatchingRowDecides) {
  struct Case {
    std::string heading;
    std::string expected;
  } cases[] = {
      {"", "general"},
      {"Tausta ja tavoitteet", "background"},
      {"1. HANKINNAN TAUSTA JA TARKOITUS", "background"},
      {"Aikataulu ja tausta", "background"},
      {"Hankinnan tavoitteet", "procurement_object"},
      {"3. HANKINNAN KOHDE", "procurement_object"},
      {"Toimeksiannon kohde", "procurement_object"},
      {"Hankinnan sisältö", "procurement_object"},
      {"Työvaiheet", "procurement_object"},
      {"Testaaminen", "procurement_object"},
      {"Tulokset ja aikataulu", "deliverables"},
      {"Hinnat ja tulokset", "deliverables"},
      {"2.3 Toteutus ja raportointi", "deliverables"},
      {"Päätuotokset", "deliverables"},
      {"5. Aikataulu", "schedule"},
      {"Sopimuskausi", "schedule"},
      {"4. Tarjoajalle asetettavat vaatimukset", "supplier_requirements"},
      {"NIMETTÄVÄT ASIANTUNTIJAT", "supplier_requirements"},
      {"7. Vertailuperusteet", "scored_criteria"},
      {"Tarjouksen sisältö ja vertailuperusteet", "scored_criteria"},
      {"Päätöksenteon perusteet", "scored_criteria"},
      {"Valintaperusteet", "scored_criteria"},
      {"Tarjouksen sisällöllinen laatu", "scored_criteria"},
      {"Palveluntuottajan kokemus", "scored_criteria"},
      {"Henkiloiden osaaminen", "scored_criteria"},
      {"5.2 Tarjouksen sisältö", "offer_submission_requirements"},
      {"Tarjous", "offer_submission_requirements"},
      {"10. Tarjouksen toimittaminen", "offer_submission_requirements"},
      {"Ei-luottamuksellinen asiakirja", "offer_submission_requirements"},
      {"6. HINNAT", "pricing_requirements"},
      {"Hinnoitteluperusteet", "pricing_requirements"},
      {"Kustannusarvio", "pricing_requirements"},
      {"9. Lisätiedot", "attachments_and_references"},
      {"Liite 3 Sopimusluonnos", "attachments_and_references"},
      {"Lähteet", "attachments_and_references"},
      {"Muita lähteitä", "attachments_and_references"},
      {"Tuloskooste", "attachments_and_references"},
      {"Kyselyn kysymykset", "attachments_and_references"},
      {"Tietoa päätöksentekoon", "background"},
      {"Lainsäädännön valmisteluun", "background"},
      {"Yhteystiedot", "general"},
      {"Tarjousten jättäminen", "general"},
      // "liitteet" does not contain "liite" (the double t), so the usual annex heading is general.
      {"11. LIITTEET", "general"},
      {"Hinnoittelu", "general"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_procurement_heading(c.heading), c.expected) << c.heading;
  }
}

// The name, the path and the opening of the text can each settle the role. A name can be enough,
// as with "hilmailmoitus.pdf", while "ilmoitus.pdf" is not; an asset with an empty name is judged
// by its path. Input that is no object, or an object without keys, falls back to general instead
// of failing.
TEST(ClassifyProcurementSourceAsset, RolesFromNamePathAndFirstPage) {
  // With this filler in front, HILMA starts at character 3,001, just past the part that is read.
  // With 1,490 repeats it starts at 2,981 and is inside, yet the role is still general, so the
  // bare word does not make a notice.
  const std::string filler = repeat("a ", 1500);  // 3,000 characters
  struct Case {
    Json asset;
    std::string expected;
  } cases[] = {
      {asset("Liite 2 Vertailuperusteet.pdf", "Laatu 60 %, hinta 40 %."), "scoring"},
      // Saying where offers go names the platform; it makes the description no notice.
      {asset("Hankinnan kuvaus.docx", "Toimeksiannon kuvaus. Tarjoukset toimitetaan Hilmassa."), "content"},
      {asset("tarjouspyynto.pdf", "Kansallinen hankintailmoitus:\nKaupunki : Siivouspalvelut"), "notice"},
      {asset("tarjouspyynto.pdf", "Hankintalaji\nPalvelut\nIlmoituksen tyyppi\nKansallinen"), "notice"},
      {asset("tarjouspyynto.pdf", "Kansallinen hankintailmoitus on julkaistu Hilmassa. Hankinnan kohde on."),
       "content"},
      {asset("Liite 3.pdf", "VERTAILUPERUSTEET JA PISTEYTYS\nHinta 40 %"), "scoring"},
      {asset("urakkaohjelma.pdf", "URAKKAOHJELMA\nTarjousten vertailuperusteet ovat hinta ja laatu."), "general"},
      {asset("hilmailmoitus.pdf", "Ilmoituksen tiedot"), "notice"},
      {asset("ilmoitus.pdf", "Tiedot"), "general"},
      {asset("muistio.txt", "Tämä ilmoitus on julkaistu"), "notice"},
      {asset("muistio.txt", "Ilmoituksen mukaan"), "general"},
      {asset("kuvaus.docx", "Toimeksianto sisältää kolme vaihetta."), "content"},
      {asset("", "", "/data/inputs/Liite 1 Hankinnan kuvaus.pdf"), "content"},
      {asset("muistio.txt", "Yleistä tietoa."), "general"},
      // Only the first 3,000 characters of the text are read.
      {asset("muistio.txt", filler + "HILMA"), "general"},
      {asset("muistio.txt", repeat("a ", 1490) + "HILMA"), "general"},
      {Json("not an asset"), "general"},
      {Json::object(), "general"},
  };
  // The asset is printed as one line and cut to 120 bytes, because the filler rows would otherwise
  // flood the failure message with thousands of characters.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_procurement_source_asset(c.asset), c.expected) << dump_line(c.asset).substr(0, 120);
  }
}

TEST(SegmentProcurementBlocks, CutsLinesIntoHeadedBlocks) {
  // 3 plus 138 characters make 141, one over the heading limit. The line must therefore end up as
  // content of section 4 and not open a block of its own.
  const std::string long_line = "1. " + repeat("b", 138);
  // Headings 3 and 4 are long on purpose: a short heading would take the next heading line with
  // it, and section 3 would not survive as a block with no content. "YHTEYSTIEDOT" is no heading
  // by the rules, so it stays in the text of section 1. The closing "Tarjous" checks that a
  // heading on the last line still yields its block.
  const std::string text =
      "Kunnan selvitys\n"
      "Johdanto ennen otsikoita.\n"
      "1. TAUSTA\n"
      "Taustaa kuvaava kappale.\n"
      "YHTEYSTIEDOT\n"
      "2.\n"
      "HANKINNAN KOHDE\n"
      "Kohteena on selvitys.\n"
      "3. Aikataulu ja tarkemmat vaiheet toteutuksen eri osille\n"
      "4. Hinnat ja maksuehdot sopimuksen koko voimassaoloajalle\n"
      "Hinta ilmoitetaan euroina.\n" +
      long_line +
      "\n"
      "Liikesalaisuudet\n"
      "Merkitse liikesalaisuudet erikseen.\n"
      "Tarjous\n";
  const Json blocks = segment_procurement_blocks(Json::array({asset("kuvaus.txt", text)}));
  struct Expected {
    std::string heading;
    std::string category;
    Lines content;
  } expected[] = {
      {"", "general", {"Kunnan selvitys", "Johdanto ennen otsikoita."}},
      {"1. TAUSTA", "background", {"Taustaa kuvaava kappale.", "YHTEYSTIEDOT"}},
      // The lone "2." is dropped as a noise line before merging.
      {"HANKINNAN KOHDE", "procurement_object", {"Kohteena on selvitys."}},
      {"3. Aikataulu ja tarkemmat vaiheet toteutuksen eri osille", "schedule", {}},
      {"4. Hinnat ja maksuehdot sopimuksen koko voimassaoloajalle",
       "pricing_requirements",
       {"Hinta ilmoitetaan euroina.", long_line}},
      {"Liikesalaisuudet", "general", {"Merkitse liikesalaisuudet erikseen."}},
      {"Tarjous", "offer_submission_requirements", {}},
  };
  // Must stop the test on a mismatch, since the loop below indexes the expected array by block
  // number and would run past its end.
  ASSERT_EQ(blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Json& b = blocks[i];
    EXPECT_EQ(b["heading"], expected[i].heading) << i;
    EXPECT_EQ(b["category"], expected[i].category) << i;
    EXPECT_EQ(b["content_lines"].get<Lines>(), expected[i].content) << i;
    // With a single asset the order equals the position in the result. It is counted per asset, so
    // the two differ once there are several.
    EXPECT_EQ(b["order"], static_cast<int>(i));
    EXPECT_EQ(b["source_file"], "kuvaus.txt");
    EXPECT_EQ(b["source_path"], "/data/inputs/kuvaus.txt");
    EXPECT_EQ(b["source_role"], "content");  // "hankinnan kohde" on the first page
  }
  // Keys in record order.
  Lines keys;
  // This holds only while Json keeps keys in insertion order. The default type of the library
  // sorts them, and "category" would then come first.
  for (auto it = blocks[0].begin(); it != blocks[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (Lines{"source_file", "source_path", "source_role", "heading", "category", "content_lines", "order"}));
}

TEST(SegmentProcurementBlocks, KeepsAssetOrderAndNamesEachSource) {
  // With an empty name the source file is taken from the last part of the path, here "kuvaus.pdf".
  Json nameless = asset("", "1. Tausta\nTeksti.", "/tmp/uploads/kuvaus.pdf");
  Json anonymous = Json::object();
  anonymous["extracted_text"] = "Pelkkä rivi";
  const Json blocks = segment_procurement_blocks(
      Json::array({asset("a.txt", "Alku\n1. Tausta\nTeksti"), nameless, anonymous, asset("empty.txt", "")}));
  // Two blocks from a.txt (the lines before the first heading and section 1), one from each of the
  // next two assets, and none from the empty text.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0]["source_file"], "a.txt");
  EXPECT_EQ(blocks[1]["source_file"], "a.txt");
  EXPECT_EQ(blocks[1]["order"], 1);
  EXPECT_EQ(blocks[2]["source_file"], "kuvaus.pdf");
  // The count starts again at 0 for a new asset, so order alone does not identify a block; it
  // needs the source beside it.
  EXPECT_EQ(blocks[2]["order"], 0);
  EXPECT_EQ(blocks[3]["source_file"], "source");
  EXPECT_EQ(blocks[3]["source_path"], "");
}

TEST(SegmentProcurementBlocks, ReadsOnlyTheFirst80000Characters) {
  // 8 characters plus 3,000 lines of 33 make 99,008, so the heading added at the end lies far
  // beyond the 80,000 that are read. Had it been reached, a second block would appear.
  std::string text = "1. Alku\n" + repeat("Täytettä rivillä ilman otsikkoa.\n", 3000);
  ASSERT_GT(code_point_count(text), 80000u);
  text += "9. LOPPU\nViimeinen rivi.\n";
  const Json blocks = segment_procurement_blocks(Json::array({asset("pitka.txt", text)}));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["heading"], "1. Alku");
}

TEST(SegmentProcurementBlocks, OrdinaryBadInputGivesNoBlocksOrPlainBlocks) {
  EXPECT_TRUE(segment_procurement_blocks(Json::array()).empty());
  // A null value is treated like an empty list.
  EXPECT_TRUE(segment_procurement_blocks(Json()).empty());
  EXPECT_TRUE(segment_procurement_blocks(Json::array({asset("tyhja.txt", "")})).empty());
  EXPECT_TRUE(segment_procurement_blocks(Json::array({asset("tyhja.txt", " \n\t\f ")})).empty());
  // Page furniture only: page numbers, dates, reference codes, a bare document-type header.
  EXPECT_TRUE(segment_procurement_blocks(
                  Json::array({asset("sivut.txt", "Tarjouspyyntö\n2 (12)\n15.1.2026\nABC-123-2025\n12 / 2026\n")}))
                  .empty());
  // The key is present but holds null, which differs from a missing key or an empty string.
  // Together with the number and the bare string below it shows that unusable entries are passed
  // over without an exception.
  Json odd = asset("odd.txt", "");
  odd["extracted_text"] = nullptr;
  EXPECT_TRUE(segment_procurement_blocks(Json::array({odd, 42, "text"})).empty());

  // No headings at all: one headless general block.
  const Json plain = segment_procurement_blocks(Json::array({asset("muistio.txt", "Ensimmäinen rivi.\nToinen rivi.")}));
  // Size checks before indexing are ASSERTs because reading a const JSON array past its end is
  // undefined and could crash the whole test run.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]["heading"], "");
  EXPECT_EQ(plain[0]["category"], "general");

  // Finnish and Swedish mixed: Swedish headings are numbered headings without a Finnish category.
  const Json mixed = segment_procurement_blocks(Json::array(
      {asset("fi_sv.txt",
             "1. HANKINNAN KOHDE\nUpphandlingens föremål är en utredning.\n2. Tidsplan\nArbetet börjar 1.9.2025.\n")}));
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0]["category"], "procurement_object");
  EXPECT_EQ(mixed[1]["heading"], "2. Tidsplan");
  EXPECT_EQ(mixed[1]["category"], "general");
}

TEST(SegmentProcurementBlocks, HandlesAFiveMegabyteText) {
  std::string text;
  text.reserve(5u << 20);
  while (text.size() < (5u << 20)) text += "Tämä on pitkän asiakirjan tavallinen rivi ilman otsikkoa.\n";
  const Json blocks = segment_procurement_blocks(Json::array({asset("iso.txt", text)}));
  ASSERT_EQ(blocks.size(), 1u);
  // A line is 58 characters with its newline, so 80,000 characters hold at most 1,380 of them. The
  // bound of 1,600 leaves some room, yet the full five megabytes would give tens of thousands of
  // lines and break it.
  EXPECT_LE(blocks[0]["content_lines"].size(), 80000u / 50);
}

// Whitespace is collapsed across the joined text, including the space at its end. A block without
// lines and an object without the key both give an empty string.
TEST(BlockText, JoinsContentLinesWithSpaces) {
  EXPECT_EQ(block_text(block("1. Tausta", {"Ensimmäinen  rivi", "toinen rivi. "})), "Ensimmäinen rivi toinen rivi.");
  EXPECT_EQ(block_text(block("1. Tausta", {})), "");
  EXPECT_EQ(block_text(Json::object()), "");
}

TEST(ExtractBlockItems, ReadsItemsByTheLineRules) {
  // 10 plus 211 characters make 221, one over the longest line accepted as an item. The line holds
  // a single sentence, which comes back uncut, so the limit of 220 does not shorten the sentences
  // that stand in for items.
  const std::string line_221 = "Tarjoajan " + repeat("x", 211);
  struct Case {
    std::string name;
    // The heading matters as much as the lines, since it sets the category. Short plain lines are
    // items under "Vertailuperusteet", "Testaaminen" or "Tarjous", but under "Yleistä" they need a
    // bullet, a number or wording that marks a requirement.
    std::string heading;
    Lines lines;
    Lines expected;
  } cases[] = {
      {"short lines under a criteria heading are items",
       "4. Vertailuperusteet",
       {"Laatu 60 %", "Hinta 40 %"},
       {"Laatu 60 %", "Hinta 40 %"}},
      {"a bullet glyph line makes the next line an item",
       "Yleistä",
       {"•", "Kuvaus toteutustavasta"},
       {"Kuvaus toteutustavasta"}},
      {"the symbol-font bullet counts too", "Yleistä", {SYMBOL_BULLET, "Muutosjohtaminen"}, {"Muutosjohtaminen"}},
      {"bullets and numbered lines of every form",
       "Yleistä",
       {"- Ensimmäinen", "* Toinen", "• Kolmas", SYMBOL_BULLET + " Neljäs", "o Viides", "O Kuudes", "1) Seitsemäs",
        "2. Kahdeksas"},
       {"Ensimmäinen", "Toinen", "Kolmas", "Neljäs", "Viides", "Kuudes", "Seitsemäs", "Kahdeksas"}},
      {"a noise bullet is skipped", "Yleistä", {"- 12 / 2026", "- Raportti"}, {"Raportti"}},
      {"under a general heading a short line continues the previous item",
       "Yleistä",
       {"Tarjoajan tulee nimetä projektipäällikkö.", "ja varahenkilö"},
       {"Tarjoajan tulee nimetä projektipäällikkö. ja varahenkilö"}},
      {"a short line without item words before any item is dropped",
       "Yleistä",
       {"Lyhyt rivi", "Tarjoajan tulee toimittaa ansioluettelot"},
       {"Tarjoajan tulee toimittaa ansioluettelot"}},
      {"a boilerplate opening is no item of its own",
       "Testaaminen",
       {"Testauksen aikana materiaaleja kokeillaan.", "Pilottiryhmä", "Palautekysely"},
       {"Pilottiryhmä", "Palautekysely"}},
      {"a boilerplate opening after an item continues it",
       "Testaaminen",
       {"Pilottiryhmä", "Testauksen aikana kerätään palaute."},
       {"Pilottiryhmä Testauksen aikana kerätään palaute."}},
      {"under the heading Tarjous short lines are items",
       "Tarjous",
       {"Tarjouslomake", "Hintaliite"},
       {"Tarjouslomake", "Hintaliite"}},
      {"a process line under a list heading joins the previous item",
       "Vertailuperusteet",
       {"Laatu 60 %", "tarjousten avaamisen jälkeen"},
       {"Laatu 60 % tarjousten avaamisen jälkeen"}},
      {"duplicates collapse", "Yleistä", {"- Raportointi.", "- raportointi", "- Laatu"}, {"Raportointi.", "Laatu"}},
      {"a line of 221 characters is no item; the sentences stand in", "Vertailuperusteet", {line_221}, {line_221}},
  };
  // The message gives the case name because several rows share a heading.
  for (const Case& c : cases) {
    EXPECT_EQ(extract_block_items(block(c.heading, c.lines)), c.expected) << c.name;
  }
}

TEST(ExtractBlockItems, LimitsAndSentenceFallback) {
  Lines bullets;
  // Three more bullets than the default limit of 12, so the first call must cut the list, and the
  // second shows that a caller can set a lower limit. Items are kept from the start in their
  // order.
  for (int i = 1; i <= 15; ++i) bullets.push_back("- Kohta numero " + std::to_string(i));
  EXPECT_EQ(extract_block_items(block("Yleistä", bullets)).size(), 12u);
  EXPECT_EQ(extract_block_items(block("Yleistä", bullets), 3),
            (Lines{"Kohta numero 1", "Kohta numero 2", "Kohta numero 3"}));

  // One long line with no item: its first 12 sentences are the items.
  std::string paragraph;
  // The sentences add up to 467 characters on one line, too long for an item, which is what brings
  // in the sentence fallback.
  for (int i = 1; i <= 14; ++i) paragraph += "Lause numero " + std::to_string(i) + " kertoo taustasta. ";
  const Lines fallback = extract_block_items(block("Yleistä", {paragraph}));
  ASSERT_EQ(fallback.size(), 12u);
  EXPECT_EQ(fallback.front(), "Lause numero 1 kertoo taustasta.");
  EXPECT_EQ(fallback.back(), "Lause numero 12 kertoo taustasta.");

  EXPECT_TRUE(extract_block_items(block("Yleistä", {})).empty());
  EXPECT_TRUE(extract_block_items(Json::object()).empty());
}

// The lines have 195, 203 and 45 characters, so none is too long alone, but joined as one item
// they pass 220. The item is then reduced to its first sentence, and the later lines leave no
// trace in the result, not even as items of their own.
TEST(ExtractBlockItems, AContinuationPastTheLimitKeepsTheFirstSentence) {
  const std::string first = "Tarjoajan tulee kuvata menetelmä. " + repeat("Selite jatkuu pitkään. ", 7);
  const std::string second = repeat("Lisää kuvausta jatkorivillä. ", 7);
  const std::string third = "Vielä kolmas rivi, joka vie kohdan yli rajan.";
  // Guards the setup: if the first line were longer than 220 it would be no item to begin with,
  // and the test would exercise the sentence fallback instead of the continuation.
  ASSERT_LE(code_point_count(first), 220u);
  ASSERT_LT(code_point_count(second), 220u);
  const Lines items = extract_block_items(block("Yleistä", {first, second, third}));
  EXPECT_EQ(items, (Lines{"Tarjoajan tulee kuvata menetelmä."}));
}

// The items are a sample that must be present, not the full list. An empty list means that only
// the heading and its category are checked.
struct FixtureBlock {
  std::string heading;
  std::string category;
  std::vector<std::string> some_items;
};

// Extra blocks and their order are not checked, so a fixture can hold sections that no expectation
// names. A missing heading ends this helper at once, skipping the expectations after it, but the
// calling test goes on.
void expect_blocks(const Json& blocks, const std::vector<FixtureBlock>& expected) {
  for (const FixtureBlock& e : expected) {
    const Json* b = find_block(blocks, e.heading);
    // Has to come before the dereference below, because the lookup returns null for an unknown
    // heading.
    ASSERT_NE(b, nullptr) << e.heading;
    EXPECT_EQ((*b)["category"], e.category) << e.heading;
    const Lines items = extract_block_items(*b);
    for (const std::string& item : e.some_items) {
      // The match is exact, down to a trailing comma, and the item must be among the first 12, as
      // extraction runs with its default limit.
      EXPECT_NE(std::find(items.begin(), items.end(), item), items.end()) << e.heading << ": " << item;
    }
  }
}

TEST(SegmentFixtures, MinistryStudyReadsItsSections) {
  const Json a = asset("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt",
                       read_fixture("ym_selvitys_kuntien_ilmastotoimien_rahoitusmallit.txt"));
  // An unreadable fixture gives an empty text, so this stops the test with a clear cause before
  // the section checks fail one after another.
  ASSERT_FALSE(a["extracted_text"].get<std::string>().empty());
  EXPECT_EQ(classify_procurement_source_asset(a), "content");
  const Json blocks = segment_procurement_blocks(Json::array({a}));
  expect_blocks(
      blocks,
      {
          {"1. HANKINNAN TAUSTA JA TARKOITUS", "background", {}},
          {"2.2 Selvitettäviä kysymyksiä",
           "general",
           {"Mitkä tekijät estävät tai hidastavat ulkoisen rahoituksen hyödyntämistä?"}},
          {"2.3 Toteutus ja raportointi", "deliverables", {"kuntien rahoitusmallien tietokanta taulukkomuodossa,"}},
          {"3. AIKATAULU", "schedule", {}},
          {"4. TARJOAJALLE ASETETTAVAT VAATIMUKSET JA NIMETTÄVÄT ASIANTUNTIJAT",
           "supplier_requirements",
           {"vähintään yhdellä asiantuntijalla on kokemusta kuntatalouden tai kuntarahoituksen "
            "analyysistä,"}},
          {"5. TARJOUKSEN SISÄLTÖ",
           "offer_submission_requirements",
           {"työsuunnitelma ja aikataulu,", "kokonaishinta ja hinnan muodostuminen,"}},
          {"6. HINNAT", "pricing_requirements", {}},
          {"7. VERTAILUPERUSTEET", "scored_criteria", {"työsuunnitelman ja aikataulun realistisuus (15 pistettä),"}},
          {"10. LISÄTIEDOT", "attachments_and_references", {}},
          {"Liikesalaisuudet", "general", {}},
      });
  // The running header repeated on every page is gone.
  for (const Json& b : blocks) {
    // Searches inside each line, so the running header is also caught when merging has glued it to
    // other text.
    for (const Json& line : b["content_lines"]) {
      EXPECT_EQ(line.get<std::string>().find("TARJOUSPYYNTÖ | Ympäristöministeriö"), std::string::npos);
    }
  }
}

TEST(SegmentFixtures, MunicipalTrainingReadsItsSections) {
  const Json a = asset("kuopio_esihenkilovalmennus_tarjouspyynto.txt",
                       read_fixture("kuopio_esihenkilovalmennus_tarjouspyynto.txt"));
  // The first page says where the notice was published; that makes the request no notice.
  EXPECT_EQ(classify_procurement_source_asset(a), "content");
  const Json blocks = segment_procurement_blocks(Json::array({a}));
  // The role is worked out for the asset and then carried by its blocks, so a single document must
  // not show mixed roles.
  for (const Json& b : blocks) EXPECT_EQ(b["source_role"], "content");
  expect_blocks(blocks, {
                            {"2. HANKINNAN TAUSTA", "background", {}},
                            {"3. HANKINNAN KOHDE JA SISÄLTÖ", "procurement_object", {}},
                            {"3.2 Valmennuksen sisältö",
                             "procurement_object",
                             {"Muutosjohtaminen ja henkilöstön osallistaminen muutoksessa",
                              "Tiedolla johtaminen ja henkilöstöraporttien hyödyntäminen"}},
                            {"3.3 Toteutustapa ja koulutusmateriaalit",
                             "procurement_object",
                             {"kerätä osallistujapalaute jokaisen lähipäivän jälkeen,"}},
                            {"4. SOPIMUSKAUSI",
                             "schedule",
                             {"Sopimuskausi alkaa sopimuksen allekirjoittamisesta ja päättyy 31.12.2026."}},
                            {"5. TARJOAJALLE ASETETTAVAT VAATIMUKSET", "supplier_requirements", {}},
                            {"6. NIMETTÄVÄT ASIANTUNTIJAT", "supplier_requirements", {}},
                            {"9. VERTAILUPERUSTEET", "scored_criteria", {"Hinta 40 %", "Laatu 60 %"}},
                            {"10. TARJOUKSEN TOIMITTAMINEN", "offer_submission_requirements", {}},
                        });
}

TEST(SegmentFixtures, EvaluationReadsItsSections) {
  const Json a = asset("stm_mielenterveysstrategian_valiarviointi.txt",
                       read_fixture("stm_mielenterveysstrategian_valiarviointi.txt"));
  EXPECT_EQ(classify_procurement_source_asset(a), "content");
  const Json blocks = segment_procurement_blocks(Json::array({a}));
  // Section 2 is background while its subsection 2.1 is procurement_object: a subsection whose own
  // words name a category keeps that one over the category of its section.
  expect_blocks(
      blocks,
      {
          {"2. ARVIOINNIN TARKOITUS JA TAVOITTEET", "background", {}},
          {"2.1. Arvioinnin tavoitteet",
           "procurement_object",
           {"tunnistaa hyviä käytäntöjä ja niiden levittämisen edellytyksiä,"}},
          {"3. HANKINNAN KOHDE", "procurement_object", {}},
          {"3.1. Aineistot ja menetelmät", "procurement_object", {"valtionavustushankkeiden loppuraportit,"}},
          {"4. TOIMEKSIANNON TULOKSET", "deliverables", {"väliraportin alustavista havainnoista,"}},
          {"5. AIKATAULU", "schedule", {}},
          {"6. TARJOAJALLE ASETETTAVAT VAATIMUKSET JA NIMETTÄVÄT ASIANTUNTIJAT", "supplier_requirements", {}},
          {"8. HINNAT JA LASKUTUS", "pricing_requirements", {}},
          {"9. VERTAILUPERUSTEET", "scored_criteria", {"Arviointiryhmän asiantuntemus ja kokemus 20 %", "Hinta 40 %"}},
      });
  // "2.1. Arvioinnin tavoitteet" and "3.1. Aineistot ja menetelmät" (subsection numbers with
  // a trailing point) are headings of their own; the second, naming no category, belongs
  // to its section.
}

}  // namespace
}  // namespace tq
