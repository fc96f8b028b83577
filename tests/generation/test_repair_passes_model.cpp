// Recovery of missing sections and translation of Finnish residue against the fake
// chat-completions server.
#include "generation/repair_passes.hpp"

#include "fake_server.hpp"
#include "generation/chunked_generation.hpp"
#include "generation/offer_payload.hpp"
#include "test_chunked_generation_fixtures.hpp"
#include "text/language.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace tq {
namespace {

using namespace chunked_test;
using testing::FakeOpenAiServer;

// One server is started on the first call and reused by every test here, so what it recorded for
// one test stays visible to the next until reset() is called.
FakeOpenAiServer& fake() {
  static FakeOpenAiServer server({"--keep", "200"});
  return server;
}

// Deadlines are wall-clock seconds since the epoch, held as a double; a negative argument gives a
// deadline that has already passed.
double seconds_from_now(double seconds) {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() + seconds;
}

// Built once from the fixture assets and shared as const. The tests count on its having eleven
// section specs, positions 0 to 10.
const DraftContext& context() {
  static const DraftContext ctx = draft_context(fixture_assets(1));
  return ctx;
}

// The content of the second chat message is itself JSON text, so it has to be parsed a second time
// before its fields can be checked.
Json user_of(const Json& call) { return parse_json_or_null(call["body"]["messages"][1]["content"].get<std::string>()); }

class RepairModel : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that isn't there. The
  // reset makes calls_since(0) and call_count() cover the current test alone.
  void SetUp() override {
    ASSERT_GT(fake().port(), 0) << "fake_openai did not start from " TQ_TOOLS_DIR;
    fake().reset();
  }
};

// A draft that holds the specs at the given positions, each with enough text.
Json draft_with(const std::vector<std::size_t>& positions) {
  Json payload = Json{{"title", "Tarjous"}, {"summary", "Yhteenveto."}, {"sections", Json::array()}};
  for (std::size_t i : positions) {
    const Json& s = context().specs[i];
    // The title comes straight from the spec, so that the section counts as present. The position
    // in the paragraph makes each section different, and a moved or rewritten section shows up in
    // a comparison. Positions must be below the number of specs, as the index isn't checked.
    payload["sections"].push_back(
        Json{{"title", s["title"]}, {"paragraphs", {"Olemassa oleva teksti " + std::to_string(i) + "."}}});
  }
  return payload;
}

TEST_F(RepairModel, RecoversFiveMissingSectionsInThreeBatches) {
  // Six of the eleven specs are in the draft, which leaves positions 1, 3, 5, 7 and 9 to recover.
  const Json payload = draft_with({0, 2, 4, 6, 8, 10});
  ASSERT_EQ(missing_section_specs(payload, context().specs).size(), 5u);
  std::vector<int> values;
  std::vector<std::string> texts;
  // Collects each report by reference; both vectors must outlive the call, and the reports must
  // come one at a time since nothing is locked.
  const ProgressCallback progress = [&](const std::string& step, int value, const std::string& text) {
    EXPECT_EQ(step, "section_recover");
    values.push_back(value);
    texts.push_back(text);
  };
  const DraftContext& ctx = context();
  auto [recovered, notes] =
      recover_missing_sections({"sk-test", "gpt-5.2", "", fake().chat_settings(), std::nullopt, progress},
                               {ctx.assets, Json(), "", "fi", ctx.brief, ctx.plan, Json(), ctx.specs}, payload);
  // One report per batch, three apart, so three batches end at 70.
  EXPECT_EQ(values, (std::vector<int>{64, 67, 70}));
  EXPECT_EQ(texts.back(), "Palautetaan puuttuvia osioita (3/3)");
  // The rest is counted down from five by batch size: 5 - 2 = 3, 3 - 2 = 1, 1 - 1 = 0. The notes
  // must come in batch order.
  EXPECT_EQ(notes, (Strings{"Puuttuvien osioiden erä 1 palautettu, jäljellä 3.",
                            "Puuttuvien osioiden erä 2 palautettu, jäljellä 1.",
                            "Puuttuvien osioiden erä 3 palautettu, jäljellä 0."}));
  EXPECT_TRUE(missing_section_specs(recovered, ctx.specs).empty());
  // The sections that were there stay first and untouched; recovered ones follow.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(recovered["sections"][i], payload["sections"][i]);
  // Six sections kept plus five recovered.
  EXPECT_EQ(recovered["sections"].size(), 11u);
  EXPECT_EQ(payload["sections"].size(), 6u) << "the input is not changed";

  const std::vector<Json> calls = fake().calls_since(0);
  ASSERT_EQ(calls.size(), 3u);
  // Five specs split into pairs leave one for the last batch. The sizes are matched to the calls
  // by index, so the requests must reach the server in batch order.
  const std::vector<std::size_t> batch_sizes = {2, 2, 1};
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k]["kind"], "recovery");
    EXPECT_EQ(calls[k]["model"], "gpt-5.2");
    const Json user = user_of(calls[k]);
    EXPECT_EQ(user["section_specs_to_expand"].size(), batch_sizes[k]);
    // The expected limit is worked out from the specs that were really sent, so it follows the
    // estimate if that changes: the estimate plus 600, but never above 4800.
    const int limit = std::min(4800, estimate_chunk_max_tokens(user["section_specs_to_expand"]) + 600);
    EXPECT_EQ(calls[k]["body"]["max_completion_tokens"], limit);
    EXPECT_EQ(calls[k]["body"]["temperature"], 0.1);
  }
  // Every batch is asked against the draft as the pass found it, so the batches do
  // not wait for each other.
  for (const Json& call : calls) {
    // Had recovered sections been fed into later requests, the second batch would list eight
    // titles and the third ten.
    EXPECT_EQ(user_of(call)["current_payload_context"]["existing_section_titles"].size(), 6u);
  }
}

TEST_F(RepairModel, RecoveryFaultsAndLimits) {
  const Json payload = draft_with({0, 1, 2, 3, 4, 5, 6, 7, 8});  // the last two specs missing: one batch
  const DraftContext& ctx = context();
  // One row per way a batch can end. `calls` is the exact number of requests, which tells a retry
  // from a reply that was accepted but held nothing usable.
  struct Case {
    const char* name;
    Json control;
    Deadline deadline;
    long calls;
    Strings notes;  // prefixes, in order
    bool changed;
  };
  // The one batch is sent twice when the server fails. A well-formed reply with no sections is not
  // asked again, and a reply with one of the two sections is kept and leaves one missing. A passed
  // deadline is noticed before the first request, hence no calls.
  const std::vector<Case> cases = {
      {"server errors",
       {{"scenario", "http_500"}},
       std::nullopt,
       2,
       {"Puuttuvat osiot erä 1: gpt-4.1 yritys 1: OpenAI HTTP virhe: ",
        "Puuttuvien osioiden erä 1 ei tuottanut käytettävää sisältöä."},
       false},
      {"an empty section list",
       {{"scenario", "fixed"}, {"content", R"({"sections": [], "x": 1})"}},
       std::nullopt,
       1,
       {"Puuttuvien osioiden erä 1 ei tuottanut käytettävää sisältöä."},
       false},
      {"one of two comes back",
       {{"scenario", "missing_section"}},
       std::nullopt,
       1,
       {"Puuttuvien osioiden erä 1 palautettu, jäljellä 1."},
       true},
      {"a passed deadline",
       {{"scenario", "ok"}},
       seconds_from_now(-1),
       0,
       {"Puuttuvien osioiden palautus keskeytyi aikabudjetin tayttymiseen."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a reset per case the call count would add up over the table.
    fake().reset();
    fake().control(c.control);
    auto [recovered, notes] =
        recover_missing_sections({"sk-test", "gpt-4.1", "", fake().chat_settings(), c.deadline, {}},
                                 {ctx.assets, Json(), "", "fi", ctx.brief, ctx.plan, Json(), ctx.specs}, payload);
    EXPECT_EQ(fake().call_count(), c.calls);
    // This has to be fatal: the loop below indexes c.notes by the position in notes.
    ASSERT_EQ(notes.size(), c.notes.size()) << join_generation_notes(notes, 9);
    // rfind at position 0 is a prefix test; the end of an error note depends on the server's
    // answer.
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].rfind(c.notes[i], 0), 0u) << notes[i];
    EXPECT_EQ(recovered != payload, c.changed);
  }

  // Nothing missing: no call, no notes, the same payload.
  fake().reset();
  const Json full = draft_with({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  auto [same, none] =
      recover_missing_sections({"sk-test", "gpt-4.1", "", fake().chat_settings(), std::nullopt, {}},
                               {ctx.assets, Json(), "", "fi", ctx.brief, ctx.plan, Json(), ctx.specs}, full);
  EXPECT_EQ(same, full);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(fake().call_count(), 0);
}

// Long enough to be recognised as Finnish, while the English text below must not be. The batch
// counts in the translation tests rest on that difference.
const char* const FINNISH_TEXT =
    "Työ toteutetaan vaiheittain, ja tilaajan kanssa sovitaan tavoitteista sekä aikataulusta ennen kuin "
    "aineiston keruu alkaa. Lisäksi raportointi tehdään kuukausittain.";
const char* const ENGLISH_TEXT =
    "The work is delivered in phases agreed with the client before data collection starts.";

// Gives an English section first, then the asked number of Finnish ones, then a bare string. With
// 7 Finnish sections the array has 9 entries, and the Finnish ones are at 1 to 7. The string
// checks that an entry that is no object passes through.
Json english_payload(std::size_t finnish_sections, bool finnish_summary) {
  Json payload =
      Json{{"title", "Offer"}, {"summary", finnish_summary ? FINNISH_TEXT : ENGLISH_TEXT}, {"sections", Json::array()}};
  payload["sections"].push_back(Json{{"title", "1. Summary"}, {"paragraphs", {ENGLISH_TEXT}}});
  for (std::size_t i = 0; i < finnish_sections; ++i) {
    payload["sections"].push_back(
        Json{{"title", "3." + std::to_string(i + 1) + " Osio"}, {"paragraphs", {FINNISH_TEXT, "Tavoite: selvitys"}}});
  }
  payload["sections"].push_back("not a section");
  return payload;
}

TEST_F(RepairModel, TranslatesFinnishSectionsInBatchesOfThree) {
  const Json payload = english_payload(7, true);
  // Guards the fixture: if the summary were not seen as Finnish, the summary checks further down
  // would prove nothing.
  ASSERT_TRUE(summary_needs_translation(payload, "en"));
  auto [translated, notes] = translate_mixed_language_sections(
      {"sk-test", "", "polish-x", fake().chat_settings(), std::nullopt, {}}, payload, "en");
  // One note covers the whole pass, however many batches it took.
  EXPECT_EQ(notes, (Strings{"Sekakieliset osiot käännettiin kohdekielelle ennen vientiä."}));

  const std::vector<Json> calls = fake().calls_since(0);
  ASSERT_EQ(calls.size(), 3u);
  // Seven Finnish sections in threes; the English section and the string are not sent.
  const std::vector<std::size_t> sizes = {3, 3, 1};
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k]["kind"], "translation");
    EXPECT_EQ(calls[k]["model"], "polish-x");
    EXPECT_EQ(calls[k]["body"]["temperature"], 0.0);
    // The limit goes out as max_tokens for this model, whereas the recovery test with gpt-5.2
    // finds it under max_completion_tokens.
    EXPECT_EQ(calls[k]["body"]["max_tokens"], 3200);
    const Json user = user_of(calls[k]);
    EXPECT_EQ(user["sections"].size(), sizes[k]);
    EXPECT_EQ(user["translate_summary"], k == 0) << "the summary goes with the first batch only";
  }

  // Titles stay as they were, the text is English now, untouched sections stay put.
  ASSERT_EQ(translated["sections"].size(), payload["sections"].size());
  EXPECT_EQ(section_titles(translated), section_titles(payload));
  // The loop also hands over the trailing string, which must count as needing no translation.
  for (const Json& section : translated["sections"]) EXPECT_FALSE(section_needs_translation(section, "en"));
  EXPECT_EQ(translated["sections"][0], payload["sections"][0]);
  EXPECT_EQ(translated["sections"].back(), "not a section");
  EXPECT_FALSE(summary_needs_translation(translated, "en"));
  EXPECT_NE(translated["summary"], payload["summary"]);
  EXPECT_EQ(translated["title"], "Offer");
}

TEST_F(RepairModel, TranslationOnlyWhereFinnishIsLeft) {
  // Each row pairs a payload and target language with the exact number of requests and the notes
  // they leave.
  struct Case {
    const char* name;
    const char* language;
    Json payload;
    Deadline deadline;
    Json control;
    long calls;
    Strings notes;  // prefixes
    bool changed;
  };
  const std::string done = "Sekakieliset osiot käännettiin kohdekielelle ennen vientiä.";
  // Summary alone still costs one request, though no section goes with it. With server errors,
  // four Finnish sections make two batches (3 and 1) and 8 requests in total, four a batch, with
  // one remark for each batch.
  const std::vector<Case> cases = {
      {"Finnish offers are never translated",
       "fi",
       english_payload(4, true),
       std::nullopt,
       {{"scenario", "ok"}},
       0,
       {},
       false},
      {"an unknown language counts as Finnish",
       "de",
       english_payload(4, true),
       std::nullopt,
       {{"scenario", "ok"}},
       0,
       {},
       false},
      {"nothing Finnish left", "en", english_payload(0, false), std::nullopt, {{"scenario", "ok"}}, 0, {}, false},
      {"only the summary", "sv", english_payload(0, true), std::nullopt, {{"scenario", "ok"}}, 1, {done}, true},
      {"a passed deadline",
       "en",
       english_payload(4, true),
       seconds_from_now(-1),
       {{"scenario", "ok"}},
       0,
       {"Kielikohtainen käännöspassi keskeytyi aikabudjetin täyttymiseen.", done},
       false},
      {"server errors",
       "en",
       english_payload(4, false),
       std::nullopt,
       {{"scenario", "http_500"}},
       8,
       {"Käännöspassin huomioita: polish-x yritys 1: OpenAI HTTP virhe: ",
        "Käännöspassin huomioita: polish-x yritys 1: OpenAI HTTP virhe: ", done},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    fake().control(c.control);
    auto [translated, notes] = translate_mixed_language_sections(
        {"sk-test", "", "polish-x", fake().chat_settings(), c.deadline, {}}, c.payload, c.language);
    EXPECT_EQ(fake().call_count(), c.calls);
    ASSERT_EQ(notes.size(), c.notes.size()) << join_generation_notes(notes, 9);
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].rfind(c.notes[i], 0), 0u) << notes[i];
    EXPECT_EQ(translated != c.payload, c.changed);
  }
}

TEST_F(RepairModel, TranslationKeepsTheAskedTitles) {
  Json payload = english_payload(1, false);
  // The reply renames the asked section and adds things nobody asked for: a summary, a bare
  // string, a section with a blank title and one called Extra.
  const Json reply = Json::parse(R"({"summary": "Ignored summary", "sections": [
      {"title": "3.1 Section", "paragraphs": ["Translated text."]}, "junk",
      {"title": "  ", "paragraphs": ["untitled extra"]}, {"title": "Extra", "paragraphs": ["More."]}]})");
  fake().control({{"scenario", "fixed"}, {"content", dump_line(reply)}});
  auto [translated, notes] = translate_mixed_language_sections(
      {"sk-test", "", "polish-x", fake().chat_settings(), std::nullopt, {}}, payload, "en");
  // The asked section keeps "3.1 Osio" although the reply calls it "3.1 Section", and Extra ends
  // up after the sections of the draft.
  EXPECT_EQ(section_titles(translated), (Strings{"1. Summary", "3.1 Osio", "", "Extra"}));
  EXPECT_EQ(translated["sections"][1]["paragraphs"], Json::array({"Translated text."}));
  // The draft's summary is English already, so the one in the reply must be dropped.
  EXPECT_EQ(translated["summary"], ENGLISH_TEXT) << "the summary was not asked for";
}

}  // namespace
}  // namespace tq
