/*
 * Builds an offer payload from source text alone, without a model call. The assets' texts are
 * joined and reduced to prose sentences, and each chapter then claims fixed index windows of that
 * list. A shared vector of flags marks what has been claimed, so the order in which sections are
 * built decides who gets a sentence, and a chapter left without any says that material is missing.
 * Numbered lists found after trigger phrases supply work package goals and the closing structure
 * chapter. When the offer plan brings its own work packages, the fixed ones are dropped and later
 * chapters are renumbered.
 */
#include "generation/fallback_draft.hpp"

#include "analysis/document_meta.hpp"
#include "analysis/segmentation.hpp"
#include "ingest/source_cleaning.hpp"
#include "generation/offer_payload.hpp"
#include "text/json.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tq {

namespace {

struct FallbackTexts {
  std::string_view language;
  std::string_view title;
  std::string_view summary;
  std::string_view default_assumption;
};

// The texts a reader sees first; everything else of the draft stays Finnish.
// The summary is what marks the draft as fallback output.
static const std::array<FallbackTexts, 3> FALLBACK_TEXTS = {{
    {"fi", "Tarjousluonnos", "Luonnos tuotettiin fallback-tilassa lähdeaineistosta.",
     "Tarjous sisältää oletuksia kohdissa, joissa lähdeaineisto ei ollut riittävän tarkkaa."},
    {"en", "Draft Offer", "Draft created in fallback mode from source material.",
     "The offer contains assumptions where source material did not provide full detail."},
    {"sv", "Utkast till offert", "Utkast skapades i fallback-läge från källmaterialet.",
     "Offerten innehåller antaganden där källmaterialet saknade detaljer."},
}};

constexpr std::string_view NO_SOURCE_SENTENCE = "Lähdeaineistosta ei saatu riittävästi analysoitavaa tekstiä.";
constexpr std::size_t MAX_SOURCE_SENTENCES = 220;
constexpr std::size_t FALLBACK_WINDOW_SENTENCES = 3;

constexpr std::size_t MAX_SCOPE_ITEMS = 8;
constexpr std::size_t MAX_OFFER_STRUCTURE_ITEMS = 8;

const std::vector<std::string>& scope_item_triggers() {
  static const std::vector<std::string> triggers = {
      "tulee kattaa vähintään seuraavat osa-alueet",
      "hankinnan kohde",
  };
  return triggers;
}

const std::vector<std::string>& offer_structure_triggers() {
  static const std::vector<std::string> triggers = {
      "tarjouksessa tulee olla määriteltyinä seuraavat seikat",
      "tarjouksen sisältö",
  };
  return triggers;
}

struct SentenceWindow {
  std::size_t start;
  std::size_t count;
};

// The numbered chapters around the work packages, each with its three windows.
struct WindowedSection {
  std::string_view title;
  std::array<SentenceWindow, 3> windows;
};

// The windows follow one another without gaps, so these three chapters claim sentences 0 to 35,
// just below WORK_PACKAGE_BASE. Widening one means moving those after it.
static const std::array<WindowedSection, 3> SECTIONS_BEFORE_PACKAGES = {{
    {"1. Hankinnan kohde ja tavoitteet", {{{0, 4}, {4, 4}, {8, 4}}}},
    {"2. Työn sisältö, rajaus ja oletukset", {{{12, 4}, {16, 4}, {20, 4}}}},
    {"3. Menetelmät ja toteutusmalli", {{{24, 4}, {28, 4}, {32, 4}}}},
}};

static const std::array<WindowedSection, 4> SECTIONS_AFTER_PACKAGES = {{
    {"8. Aikataulu ja vaiheistus", {{{80, 4}, {84, 4}, {88, 4}}}},
    {"9. Resursointi ja roolit", {{{92, 4}, {96, 4}, {100, 4}}}},
    {"10. Raportointi, laatu ja riskienhallinta", {{{104, 4}, {108, 4}, {112, 4}}}},
    {"11. Tuotokset ja hyväksymiskriteerit", {{{116, 4}, {120, 4}, {124, 4}}}},
}};

constexpr std::size_t WORK_PACKAGE_COUNT = 4;
constexpr std::size_t WORK_PACKAGE_BASE = 36;
constexpr std::size_t WORK_PACKAGE_STRIDE = 10;

// The fields of a work package section: label and window offset from the
// package's base. The goal prefers the package's scope item over its window.
struct PackageField {
  std::string_view label;
  SentenceWindow window;
};

// Order matters: work_package_section treats the entry at index 0 as the goal, the one field a
// scope item can fill.
static const std::array<PackageField, 5> WORK_PACKAGE_FIELDS = {{
    {"Tavoite: ", {0, 2}},
    {"Sisältö: ", {2, 3}},
    {"Tuotos: ", {5, 2}},
    {"Aikataulu: ", {7, 2}},
    {"Resurssit: ", {9, 3}},
}};

constexpr std::string_view OFFER_STRUCTURE_TITLE = "12. Tarjouspyynnön rakenteen huomiointi";
constexpr std::string_view OFFER_STRUCTURE_LEAD = "Tarjouspyynnössä pyydetty rakenne huomioitiin seuraavasti: ";
constexpr SentenceWindow OFFER_STRUCTURE_WINDOW = {128, 4};

constexpr std::string_view INSTRUCTION_ASSUMPTION_LEAD = "Käyttäjän ohje huomioitu: ";
constexpr std::size_t INSTRUCTION_MAX_CHARS = 220;

// Finnish must stay the first entry of the table, since a code that matches none falls back to
// index 0.
const FallbackTexts& fallback_texts(std::string_view language) {
  const std::string code = normalize_language_code(language);
  for (const FallbackTexts& texts : FALLBACK_TEXTS) {
    if (texts.language == code) return texts;
  }
  return FALLBACK_TEXTS[0];
}

// Anything but an array gives an empty text. A flag, not the length of the result, decides on the
// separator, so an asset with empty text still leaves its blank line.
std::string joined_source_text(const Json& source_assets) {
  std::string joined;
  if (!source_assets.is_array()) return joined;
  bool first = true;
  for (const Json& asset : source_assets) {
    if (!first) joined += "\n\n";
    first = false;
    joined += text_of(json_field(asset, "extracted_text"));
  }
  return joined;
}

std::vector<std::string> sentences_of(std::string_view joined) {
  std::vector<std::string> sentences = split_sentences(joined);
  if (sentences.empty()) sentences.emplace_back(NO_SOURCE_SENTENCE);
  if (sentences.size() > MAX_SOURCE_SENTENCES) sentences.resize(MAX_SOURCE_SENTENCES);
  return sentences;
}

// A section for which the source has no sentence left says so, in one short
// sentence, instead of repeating what another section already used.
constexpr std::string_view MISSING_MATERIAL_SENTENCE =
    "Lähdeaineistosta ei löytynyt tähän osioon sisältöä; täydennä osio ennen tarjouksen lähettämistä.";
constexpr std::size_t PROSE_MIN_WORDS = 4;

// The source's prose: its cleaned lines without headings, title and letterhead
// lines, page furniture and lone list labels, as sentences of at least four words.
std::vector<std::string> prose_sentences_of(std::string_view joined) {
  // The draft uses at most 220 sentences; their text stands well within this prefix.
  constexpr std::size_t PROSE_TEXT_MAX_CHARS = 200000;
  std::string prose;
  for (const std::string& line : cleaned_signal_lines(utf8_prefix(joined, PROSE_TEXT_MAX_CHARS))) {
    // Headings are filtered twice, here by line and again below by sentence, because splitting can
    // leave a heading-like piece of a line that passed.
    if (looks_like_structural_heading(line) || is_upper_heading_text(line)) continue;
    if (!prose.empty()) prose += '\n';
    prose += line;
  }
  std::vector<std::string> sentences;
  for (std::string& sentence : split_sentences(prose)) {
    std::string normalized = normalize_whitespace(sentence);
    // A short sentence counts when it ends as one; a short line without an end is a label.
    const bool ends = ends_with(normalized, ".") || ends_with(normalized, "!") || ends_with(normalized, "?");
    // Four words pass this length test with or without an end mark. "Työ alkaa." passes with two
    // words because of its full stop, while "Liite kaksi" without one is dropped. A single word is
    // dropped even with an end mark.
    if ((count_words(normalized) < PROSE_MIN_WORDS && !(ends && count_words(normalized) >= 2)) ||
        is_upper_heading_text(normalized) || looks_like_structural_heading(normalized)) {
      continue;
    }
    sentences.push_back(std::move(normalized));
    if (sentences.size() == MAX_SOURCE_SENTENCES) break;
  }
  return sentences;
}

// The window's sentences that no earlier window used; empty when none is left.
std::string unused_window(const std::vector<std::string>& sentences, std::vector<bool>& used, std::size_t start,
                          std::size_t count) {
  std::string joined;
  // A window that runs past the last sentence is cut short, and one that starts past it yields an
  // empty text. The flags must be as long as the sentence list, since both are read with the same
  // index. Used sentences are not replaced from further on: if 4 and 5 are taken, window {4, 4}
  // gives only 6 and 7.
  for (std::size_t i = start; i < start + count && i < sentences.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    if (!joined.empty()) joined += ' ';
    joined += sentences[i];
  }
  return normalize_whitespace(joined);
}

Json make_section(std::string_view title, Json paragraphs) {
  Json section = Json::object();
  section["title"] = title;
  section["paragraphs"] = std::move(paragraphs);
  section["evidence_refs"] = Json::array();
  return section;
}

// Each window becomes at most one paragraph and an exhausted one is left out, so a chapter has one
// to three paragraphs. With 6 sentences in all, chapter 1 gets 0 to 3 and then 4 to 5, and chapter
// 2 gets only the missing-material sentence.
Json windowed_section(const WindowedSection& spec, const std::vector<std::string>& sentences, std::vector<bool>& used) {
  Json paragraphs = Json::array();
  for (const SentenceWindow& window : spec.windows) {
    std::string text = unused_window(sentences, used, window.start, window.count);
    if (!text.empty()) paragraphs.push_back(std::move(text));
  }
  if (paragraphs.empty()) paragraphs.push_back(MISSING_MATERIAL_SENTENCE);
  return make_section(spec.title, std::move(paragraphs));
}

// k counts from 1; with 0 the lookup scope_items[k - 1] would run out of range. For k = 3 the base
// is 36 + 10 * 2 = 56, so the "Sisältö" field reads sentences 58 to 60.
Json work_package_section(std::size_t k, const std::vector<std::string>& sentences, std::vector<bool>& used,
                          const std::vector<std::string>& scope_items) {
  const std::size_t base = WORK_PACKAGE_BASE + WORK_PACKAGE_STRIDE * (k - 1);
  Json paragraphs = Json::array();
  for (std::size_t field = 0; field < WORK_PACKAGE_FIELDS.size(); ++field) {
    const PackageField& spec = WORK_PACKAGE_FIELDS[field];
    std::string content;
    if (field == 0 && k <= scope_items.size()) {
      content = scope_items[k - 1];
    } else {
      content = unused_window(sentences, used, base + spec.window.start, spec.window.count);
    }
    // A field without material is left for the writer rather than filled twice.
    paragraphs.push_back(std::string(spec.label) + (content.empty() ? std::string("[täydennettävä]") : content));
  }
  const std::string title = std::to_string(3 + k) + ". Työpaketti " + std::to_string(k);
  return make_section(title, std::move(paragraphs));
}

}  // namespace

// Splits the joined text as it stands, without the prose filter that fallback_offer_draft applies,
// so headings and labels can appear here and the indices need not match the draft's windows.
std::vector<std::string> fallback_source_sentences(const Json& source_assets) {
  return sentences_of(joined_source_text(source_assets));
}

std::string fallback_sentence_window(const std::vector<std::string>& sentences, std::size_t start, std::size_t count) {
  std::size_t first = start;
  std::size_t last = start + count;
  // A start past the end falls back to the first three whatever the count, while a window that
  // merely overruns is cut: of 10 sentences, start 8 with count 4 gives 8 and 9, and start 10
  // gives 0 to 2. An empty list gives an empty text.
  if (start >= sentences.size()) {
    first = 0;
    last = FALLBACK_WINDOW_SENTENCES;
  }
  last = std::min(last, sentences.size());
  std::string joined;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) joined += ' ';
    joined += sentences[i];
  }
  return normalize_whitespace(joined);
}

Json fallback_offer_draft(const Json& source_assets, std::string_view instruction, std::string_view language) {
  return fallback_offer_draft(source_assets, instruction, language, Json());
}

Json fallback_offer_draft(const Json& source_assets, std::string_view instruction, std::string_view language,
                          const Json& offer_plan) {
  const Json& plan_packages = json_field(offer_plan, "operational_work_packages");
  const bool plan_has_packages = plan_packages.is_array() && !plan_packages.empty();
  const FallbackTexts& texts = fallback_texts(language);
  const std::string joined = joined_source_text(source_assets);
  // Each source sentence is used once across the offer, and only prose sentences.
  std::vector<std::string> sentences = prose_sentences_of(joined);
  // The substitute keeps the list non-empty. It becomes the first paragraph of chapter 1, and the
  // other windowed chapters then report missing material.
  if (sentences.empty()) sentences.emplace_back(NO_SOURCE_SENTENCE);
  std::vector<bool> used(sentences.size(), false);

  // Both lists are read from the joined text, not from the prose sentences, because the prose
  // filter drops the short labels such lists can consist of.
  const std::vector<std::string> scope_items =
      extract_numbered_items_after_trigger(joined, scope_item_triggers(), MAX_SCOPE_ITEMS);
  const std::vector<std::string> offer_structure_items =
      extract_numbered_items_after_trigger(joined, offer_structure_triggers(), MAX_OFFER_STRUCTURE_ITEMS);

  Json sections = Json::array();
  for (const WindowedSection& spec : SECTIONS_BEFORE_PACKAGES) {
    sections.push_back(windowed_section(spec, sentences, used));
  }
  if (!plan_has_packages) {
    for (std::size_t k = 1; k <= WORK_PACKAGE_COUNT; ++k) {
      sections.push_back(work_package_section(k, sentences, used, scope_items));
    }
  }
  // Starts at 4, the number after the fixed opening chapters, and is read only when the plan has
  // packages: the four later chapters then become 4 to 7 and the structure chapter 8. Otherwise
  // the titles keep their written numbers, 8 to 12.
  std::size_t chapter = SECTIONS_BEFORE_PACKAGES.size() + 1;
  for (const WindowedSection& spec : SECTIONS_AFTER_PACKAGES) {
    Json section = windowed_section(spec, sentences, used);
    if (plan_has_packages) {
      // "8. Aikataulu ja vaiheistus" follows chapter 3 as chapter 4.
      const std::string title(spec.title);
      // Everything from the first full stop on is kept, so each title needs a number followed by
      // one; without a full stop, substr would throw.
      section["title"] = std::to_string(chapter) + title.substr(title.find('.'));
    }
    ++chapter;
    sections.push_back(std::move(section));
  }
  if (!offer_structure_items.empty()) {
    std::string listing(OFFER_STRUCTURE_LEAD);
    for (std::size_t i = 0; i < offer_structure_items.size(); ++i) {
      if (i > 0) listing += "; ";
      listing += offer_structure_items[i];
    }
    Json paragraphs = Json::array();
    paragraphs.push_back(std::move(listing));
    // Claims sentences 128 to 131, directly after chapter 11, whose windows end at 127. When no
    // structure items were found, the chapter is left out and these sentences go unused.
    std::string rest = unused_window(sentences, used, OFFER_STRUCTURE_WINDOW.start, OFFER_STRUCTURE_WINDOW.count);
    if (!rest.empty()) paragraphs.push_back(std::move(rest));
    std::string title(OFFER_STRUCTURE_TITLE);
    if (plan_has_packages) title = std::to_string(chapter) + title.substr(title.find('.'));
    sections.push_back(make_section(title, std::move(paragraphs)));
  }

  Json pricing = Json::object();
  for (const RequiredPricingKey& key : REQUIRED_PRICING_KEYS) pricing[std::string(key.key)] = key.placeholder;

  Json assumptions = Json::array();
  assumptions.push_back(texts.default_assumption);
  const std::string collapsed = normalize_whitespace(instruction);
  if (!collapsed.empty()) {
    // The limit applies to the instruction alone, after its whitespace is collapsed, so the
    // finished entry is longer by its lead. A blank instruction adds no entry.
    assumptions.push_back(std::string(INSTRUCTION_ASSUMPTION_LEAD) + utf8_prefix(collapsed, INSTRUCTION_MAX_CHARS));
  }

  Json payload = Json::object();
  payload["title"] = texts.title;
  payload["summary"] = texts.summary;
  payload["sections"] = std::move(sections);
  payload["pricing_placeholders"] = std::move(pricing);
  payload["assumptions"] = std::move(assumptions);
  payload["missing_information"] = Json::array();
  return payload;
}

}  // namespace tq
