#include "export/front_matter.hpp"

#include "export/cover.hpp"
#include "export/docx_template.hpp"
#include "export/typography.hpp"
#include "text/company.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

namespace {

// ---------------------------------------------------------------------------
// Requirement labels and chapter references

enum class ChapterKey { Chapters2, Chapter3, Chapter4, Chapter5, Chapter6, MainChapters };

// Fragments of a lower-cased requirement, first match wins: the canonical label
// and the chapter that answers it.
struct RequirementCue {
  // Searched for as a substring of to_lower output, so it has to be written in lower case; a stem
  // rather than a whole word lets inflected and compound forms match.
  const char* fragment;
  // Contains one of its own chapter's fragments once lower-cased, so a label that has been
  // normalised finds the same chapter when it is looked up again.
  const char* label;
  ChapterKey chapter;
};

// Order decides when a requirement names several topics: "Projektin aikataulu ja resursointi"
// holds both "aikataulu" and "resurso", and the earlier row sends it to chapter 4. A new fragment
// placed above an existing one can therefore change labels that matched before.
static const RequirementCue REQUIREMENT_CUES[] = {
    {"toteutussuunnitel", "Toteutussuunnitelma", ChapterKey::Chapters2},
    {"lopputulo", "Tavoiteltavat lopputulokset", ChapterKey::Chapter3},
    {"aikataulu", "Aikataulu", ChapterKey::Chapter4},
    {"henkil", "Henkilöstö", ChapterKey::Chapter5},
    {"resurso", "Henkilöstö", ChapterKey::Chapter5},
    {"raport", "Raportointi, laadunvarmistus ja riskienhallinta", ChapterKey::Chapter6},
    {"laadunvarmist", "Raportointi, laadunvarmistus ja riskienhallinta", ChapterKey::Chapter6},
    {"risk", "Raportointi, laadunvarmistus ja riskienhallinta", ChapterKey::Chapter6},
};

struct ChapterReference {
  ChapterKey key;
  std::array<const char*, 3> text;  // fi, en, sv
};

// Holds one row for each ChapterKey value. A key added to the enum needs a row here, or its
// reference text comes out empty.
static const ChapterReference CHAPTER_REFERENCES[] = {
    {ChapterKey::Chapters2, {"Luvut 2-2.5", "Chapters 2-2.5", "Kapitel 2-2.5"}},
    {ChapterKey::Chapter3, {"Luku 3", "Chapter 3", "Kapitel 3"}},
    {ChapterKey::Chapter4, {"Luku 4", "Chapter 4", "Kapitel 4"}},
    {ChapterKey::Chapter5, {"Luku 5", "Chapter 5", "Kapitel 5"}},
    {ChapterKey::Chapter6, {"Luku 6", "Chapter 6", "Kapitel 6"}},
    {ChapterKey::MainChapters,
     {"Ks. tarjousdokumentin pääluvut", "See the main chapters of the offer", "Se anbudets huvudkapitel"}},
};

// The result points into the static table, so it stays valid for the whole run and must not be
// freed; null means that no fragment occurs in the text.
const RequirementCue* requirement_cue(std::string_view text) {
  const std::string lowered = to_lower(text);
  for (const RequirementCue& cue : REQUIREMENT_CUES) {
    if (contains(lowered, cue.fragment)) return &cue;
  }
  return nullptr;
}

std::string chapter_reference_text(ChapterKey key, const LanguageArg& language) {
  for (const ChapterReference& row : CHAPTER_REFERENCES) {
    if (row.key == key) return row.text[language.index()];
  }
  return "";
}

// The one row of a requirements table when the request states no requirement or
// criterion: the offer's own structure is never presented as the request's.
static const std::array<OfferTocRow, 3> NO_REQUIREMENTS_ROW = {{
    {"Tarjouspyynnössä ei ole eritelty vaatimuksia", "Ks. tarjousdokumentin pääluvut"},
    {"The request for proposal states no separate requirements", "See the main chapters of the offer"},
    {"Anbudsförfrågan anger inga separata krav", "Se anbudets huvudkapitel"},
}};

// Words of the offer's chapter titles that answer each kind of requirement.
struct ChapterTitleCue {
  ChapterKey chapter;
  std::array<const char*, 4> stems;
};
static const ChapterTitleCue CHAPTER_TITLE_CUES[] = {
    {ChapterKey::Chapters2, {"toteutus", "menetelm", "jäsennys", "implementation"}},
    {ChapterKey::Chapter3, {"tuotok", "lopputulo", "tulokset", "outputs"}},
    {ChapterKey::Chapter4, {"aikataulu", "schedule", "tidsplan", "vaiheistus"}},
    {ChapterKey::Chapter5, {"henkilö", "resurs", "staff", "personal"}},
    {ChapterKey::Chapter6, {"raportointi", "riski", "laatu", "quality"}},
};

// The number of the offer's top-level chapter whose title answers `chapter`, when
// the payload has its sections; absent when no chapter does.
std::optional<std::string> answering_chapter_number(const Json& payload, ChapterKey chapter) {
  const Json& sections = json_field(payload, "sections");
  if (!sections.is_array()) return std::nullopt;
  static const Regex top_number(R"(^(\d+)\.?\s)");
  for (const ChapterTitleCue& cue : CHAPTER_TITLE_CUES) {
    if (cue.chapter != chapter) continue;
    for (const Json& section : sections) {
      const std::string title = to_lower(normalized_text_of(json_field(section, "title")));
      auto number = top_number.find(title);
      if (!number) continue;
      for (const char* stem : cue.stems) {
        if (contains(title, stem)) return number->str(1);
      }
    }
  }
  return std::nullopt;
}

// The chapter reference of a row: the chapter of this offer that answers it when the
// payload has sections, else the reference of the fixed offer structure.
std::string answering_reference(const Json& payload, std::string_view requirement, const LanguageArg& language) {
  const RequirementCue* cue = requirement_cue(requirement);
  const Json& sections = json_field(payload, "sections");
  if (!cue || !sections.is_array() || sections.empty()) return section_reference_for_requirement(requirement, language);
  if (auto number = answering_chapter_number(payload, cue->chapter)) {
    static const std::array<const char*, 3> chapter_word = {"Luku ", "Chapter ", "Kapitel "};
    return chapter_word[language.index()] + *number;
  }
  return chapter_reference_text(ChapterKey::MainChapters, language);
}

// ---------------------------------------------------------------------------
// Finnish genitive

// Names that already read as a genitive (or as their English and Swedish
// stand-ins) and stay as they are.
static const char* const GENITIVE_UNCHANGED_FORMS[] = {"asiakkaan", "client's", "er organisations",
                                                       "your organisation's"};

// Compared with the whole name, letter case included, before the general rules run; a name with an
// extra word or different capitals goes to phrase_genitive instead.
struct FixedGenitive {
  const char* name;
  const char* genitive;
};

static const FixedGenitive GENITIVE_FIXED_FORMS[] = {
    {"Opetushallitus", "Opetushallituksen"},
    {"Suomen ortodoksinen kirkko", "Suomen ortodoksisen kirkon"},
    {"Ympäristöministeriö", "Ympäristöministeriön"},
    {"Työ- ja elinkeinoministeriö", "Työ- ja elinkeinoministeriön"},
};

// Company forms and other abbreviations written with a colon before the
// ending ("Oy:n"), lower-cased.
static const char* const GENITIVE_COLON_WORDS[] = {"oy", "oyj", "ab",  "abp", "ry",   "rf",  "sr", "ky",
                                                   "ay", "tmi", "ltd", "inc", "gmbh", "llc", "plc"};

// A word ending (lower case) and the genitive ending that replaces it. First
// match wins, so longer and more particular endings come first: nouns with an
// i/e stem, e stems with their consonant gradation, s stems.
struct GenitiveEnding {
  const char* ending;
  const char* genitive;
};

static const GenitiveEnding GENITIVE_ENDINGS[] = {
    {"järvi", "järven"}, {"lahti", "lahden"}, {"joki", "joen"},    {"niemi", "niemen"}, {"saari", "saaren"},
    {"mäki", "mäen"},    {"koski", "kosken"}, {"salmi", "salmen"}, {"nummi", "nummen"}, {"vuori", "vuoren"},
    {"lehti", "lehden"}, {"lampi", "lammen"}, {"suomi", "suomen"}, {"nne", "nteen"},    {"ke", "kkeen"},
    {"te", "tteen"},     {"de", "teen"},      {"e", "een"},        {"nen", "sen"},      {"uus", "uuden"},
    {"yys", "yyden"},    {"eys", "eyden"},    {"ous", "ouden"},    {"aus", "auden"},    {"äys", "äyden"},
    {"eus", "euden"},    {"us", "uksen"},     {"ys", "yksen"},     {"os", "oksen"},     {"ös", "öksen"},
};

// Consonant gradation before a final vowel: the strong pair of a word like
// "kaupunki" turns weak in the closed syllable of its genitive ("kaupungin").
struct Gradation {
  const char* strong;
  const char* weak;
};

static const Gradation GENITIVE_GRADATIONS[] = {
    {"kk", "k"},  {"pp", "p"},  {"tt", "t"},  {"nk", "ng"}, {"nt", "nn"},
    {"lt", "ll"}, {"rt", "rr"}, {"mp", "mm"}, {"ht", "hd"},
};

bool is_vowel(char32_t cp) {
  switch (cp) {
    case U'a':
    case U'e':
    case U'i':
    case U'o':
    case U'u':
    case U'y':
    case U'ä':
    case U'ö':
    case U'å':
      return true;
    default:
      return false;
  }
}

// Compares the complete word, so a longer word that merely ends in "oy" or "ab" is not taken for a
// company form; the argument must already be lower-cased.
bool is_colon_word(std::string_view lowered) {
  for (const char* word : GENITIVE_COLON_WORDS) {
    if (lowered == word) return true;
  }
  return false;
}

// An abbreviation, a company form, or a word that does not end in a letter
// takes the ending after a colon: "THL:n", "Oy:n", "Oy 2:n".
bool takes_colon_ending(std::string_view word) {
  // An empty word counts as a colon case too. That happens for a word ending in a hyphen, whose
  // last compound part is empty, and it keeps cps.back() from being read on an empty vector.
  const std::vector<char32_t> cps = to_code_points(word);
  if (cps.empty() || !is_alpha_cp(cps.back())) return true;
  std::size_t letters = 0;
  bool lower_letter = false;
  for (char32_t cp : cps) {
    // One digit anywhere is enough, even when the word ends in a letter.
    if (is_digit_cp(cp)) return true;
    if (!is_alpha_cp(cp)) continue;
    ++letters;
    if (!is_upper_cp(cp)) lower_letter = true;
  }
  // A word without lower-case letters passes for an abbreviation up to five letters: "THL" takes
  // ":n", while "TAMPERE" with seven is inflected as an ordinary word written in capitals.
  if (!lower_letter && letters <= 5) return true;
  return is_colon_word(to_lower(word));
}

// The genitive of one lower-case word.
std::string lower_word_genitive(const std::string& word) {
  // The matched ending is cut off and replaced, with lengths in bytes on both sides: "keskus"
  // loses "us" and gains "uksen", giving "keskuksen". Words without a listed ending fall through
  // to the consonant and vowel rules below.
  for (const GenitiveEnding& row : GENITIVE_ENDINGS) {
    if (ends_with(word, row.ending)) {
      return word.substr(0, word.size() - std::string_view(row.ending).size()) + row.genitive;
    }
  }
  std::vector<char32_t> cps = to_code_points(word);
  if (cps.empty()) return word;
  // A word ending in a consonant gets a linking i, as "atlas" becomes "atlasin".
  if (!is_vowel(cps.back())) return word + "in";
  const std::size_t n = cps.size();
  // Gradation needs two consonants before the final vowel, hence at least three code points. In
  // "kunta" the pair is "nt", so "ku" + "nn" + "a" + "n" gives "kunnan"; in "virasto" the pair
  // "st" has no row and the word just gains its n.
  if (n >= 3 && !is_vowel(cps[n - 2]) && !is_vowel(cps[n - 3])) {
    std::string pair;
    append_utf8(pair, cps[n - 3]);
    append_utf8(pair, cps[n - 2]);
    for (const Gradation& row : GENITIVE_GRADATIONS) {
      if (pair != row.strong) continue;
      std::string out = from_code_points(std::vector<char32_t>(cps.begin(), cps.end() - 3));
      out += row.weak;
      append_utf8(out, cps.back());
      return out + "n";
    }
  }
  return word + "n";
}

// The genitive of one word, keeping its letter case: the part after the last
// hyphen of a compound inflects ("ELY-keskus" → "ELY-keskuksen").
std::string last_compound_part(const std::string& word) {
  // The last hyphen counts, and a word without one is returned whole. A trailing hyphen gives an
  // empty part.
  const std::size_t hyphen = word.rfind('-');
  return hyphen == std::string::npos ? word : word.substr(hyphen + 1);
}

std::string word_genitive(const std::string& word) {
  const std::string piece = last_compound_part(word);
  const std::string prefix = word.substr(0, word.size() - piece.size());
  if (takes_colon_ending(piece)) return word + ":n";

  const std::string lowered = to_lower(piece);
  const std::string inflected = lower_word_genitive(lowered);
  // Keep the word's own letters up to where the two forms part.
  const std::vector<char32_t> low = to_code_points(lowered);
  const std::vector<char32_t> out = to_code_points(inflected);
  std::size_t common = 0;
  while (common < low.size() && common < out.size() && low[common] == out[common]) ++common;
  const bool all_upper = to_upper(piece) == piece;
  std::string tail =
      from_code_points(std::vector<char32_t>(out.begin() + static_cast<std::ptrdiff_t>(common), out.end()));
  if (all_upper) tail = to_upper(tail);
  return prefix + utf8_prefix(piece, common) + tail;
}

// Only the word is lowered, so the ending has to be passed in lower case.
bool ends_with_lower(const std::string& word, std::string_view ending) { return ends_with(to_lower(word), ending); }

// The genitive of a noun phrase: the last word inflects, and so do the
// adjectives in "-inen" right before it, which agree with it ("Suomen
// ortodoksisen kirkon"); genitive attributes ("Kuopion") stay. After a company
// form only the form takes the ending ("Business Tampere Oy:n").
std::string phrase_genitive(const std::string& phrase) {
  // Splits on spaces and skips empty pieces, so repeated spaces do not produce empty words. When
  // no further space is found the end of the phrase stands in for it, and start then moves past
  // the end and stops the loop.
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= phrase.size()) {
    std::size_t space = phrase.find(' ', start);
    if (space == std::string::npos) space = phrase.size();
    if (space > start) words.push_back(phrase.substr(start, space - start));
    start = space + 1;
  }
  if (words.empty()) return phrase;
  const std::size_t head = words.size() - 1;
  // Has to be decided before the next line overwrites the head: once "Oy" has become "Oy:n" it no
  // longer matches a company form, and the adjectives before it would be inflected as well.
  const bool colon_head = takes_colon_ending(last_compound_part(words[head]));
  words[head] = word_genitive(words[head]);
  if (!colon_head) {
    // Walks leftwards from the word before the head and stops at the first one that is not an
    // "-inen" adjective. In "Suomen ortodoksinen kirkko" the head gives "kirkon", then
    // "ortodoksisen", and "Suomen" ends the walk. The test i-- > 0 keeps the unsigned index from
    // wrapping when the head is the first word.
    for (std::size_t i = head; i-- > 0;) {
      if (!ends_with_lower(words[i], "inen") || takes_colon_ending(words[i])) break;
      words[i] = word_genitive(words[i]);
    }
  }
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Introduction page

static const char* const INTRO_START_TEXT = "tarjouksemme";
// A prefix in lower case, matched against a lowered paragraph, so a comma or further text after
// the greeting does not prevent the match.
static const char* const INTRO_SIGN_OFF_PREFIX = "yhteistyöterveisin";
static const char* const DEFAULT_SIGN_OFF = "Yhteistyöterveisin,";
// One of three headings that can mark where the template's front matter starts; compared without
// regard to letter case.
static const char* const FRONT_MATTER_SUMMARY_TITLE = "tarjouksen yhteenveto";

// The template's own opening, superseded by the one written for the client.
static const char* const TEMPLATE_OPENING_PREFIX =
    "kiitämme mahdollisuudesta tarjota kelvora group oy:n asiantuntijapalveluita";
// Present when the copy already tells whom to contact.
static const char* const CONTACT_SENTENCE_CUE = "annamme mielellämme lisätietoja tarjouksestamme";

// Indexed by LanguageArg::index(), so the order has to stay Finnish, English, Swedish. Each
// sentence ends in a space because the e-mail address and a full stop are appended to it.
static const std::array<const char*, 3> CONTACT_SENTENCES = {
    "Annamme mielellämme lisätietoja tarjouksestamme. Yhteyshenkilönä toimii: Kelvora Group, ",
    "We are happy to provide further information on our offer. Contact: Kelvora Group, ",
    "Vi ger garna ytterligare information om vart anbud. Kontaktperson: Kelvora Group, ",
};

// Body position of a top-level element, or -1.
long long body_position(DocxDocument& document, const DocxElement& element) {
  // An element nested in a table or another container has no place in the top-level order, so it
  // gives -1 just as a missing one does.
  if (!element || !element.is_body_child()) return -1;
  long long index = 0;
  // Counts the body's child nodes of whatever kind, so the number serves to compare the order of
  // two elements, not to tell which paragraph it is.
  for (pugi::xml_node node = document.body().first_child(); node; node = node.next_sibling(), ++index) {
    if (node == element.node()) return index;
  }
  return -1;
}

// The wanted text is lowered once and kept inside the returned predicate, so the caller's string
// need not outlive the call.
ParagraphTextPredicate equals_ignoring_case(std::string text) {
  return [lowered = to_lower(text)](const std::string& normalized) { return to_lower(normalized) == lowered; };
}

std::string client_name_of(const Json& payload) {
  return normalized_text_of(json_field(json_field(payload, "document_meta"), "client_name"));
}

// Table geometry and colours of the requirements table.
constexpr double TOC_REQUIREMENT_WIDTH_IN = 2.8;
constexpr double TOC_RESPONSE_WIDTH_IN = 3.8;
constexpr const char* TOC_BORDER_COLOR = "B7B7B7";
constexpr const char* TOC_BORDER_SIZE = "8";
constexpr const char* TOC_HEADER_FILL = "FF6632";
constexpr const char* TOC_HEADER_TEXT_COLOR = "FFFFFF";

// Page margins of the cover section: the picture fills the page.
const PageMargins& cover_section_margins() {
  static const PageMargins margins = {{"top", 0},    {"right", 0},  {"bottom", 0}, {"left", 0},
                                      {"header", 0}, {"footer", 0}, {"gutter", 0}};
  return margins;
}

// A blank paragraph that already ends a page or a section.
bool is_blank_break_paragraph(const DocxElement& element) {
  // The test on the element comes first because an empty one has no node to ask for a name; a
  // table or other non-paragraph is rejected here as well.
  if (!element || std::string_view(element.node().name()) != "w:p") return false;
  Paragraph paragraph(element.document(), element.node());
  if (!normalize_whitespace(paragraph.text()).empty()) return false;
  // Searches the whole paragraph, since a section break sits in its properties and a page break
  // inside a run. A "w:br" without the type "page" is not counted, as a plain line break does not
  // end the page.
  const pugi::xml_node breaking = element.node().find_node([](pugi::xml_node node) {
    const std::string_view name = node.name();
    return name == "w:sectPr" || (name == "w:br" && std::string_view(node.attribute("w:type").value()) == "page");
  });
  return static_cast<bool>(breaking);
}

// Skips siblings that are not elements, such as whitespace text or comments between tags. The
// result is empty when the element is the first one.
DocxElement previous_body_element(const DocxElement& element) {
  if (!element) return DocxElement();
  pugi::xml_node node = element.node().previous_sibling();
  while (node && node.type() != pugi::node_element) node = node.previous_sibling();
  return node ? DocxElement(element.document(), node) : DocxElement();
}

}  // namespace

// ---------------------------------------------------------------------------

std::string normalize_requirement_label(std::string_view text) {
  // Normalised again after the full stops are removed, because "Hinta ." would otherwise keep a
  // trailing space and differ from "Hinta" as a key. Text made up of nothing but full stops ends
  // up empty, which callers treat as no requirement.
  std::string label = normalize_whitespace(text);
  while (!label.empty() && label.back() == '.') label.pop_back();
  label = normalize_whitespace(label);
  if (label.empty()) return label;
  // Folds differently worded requirements into one label, "Hankkeen aikataulu." into "Aikataulu",
  // which is what lets the table match and deduplicate them.
  if (const RequirementCue* cue = requirement_cue(label)) return cue->label;
  return label;
}

std::string section_reference_for_requirement(std::string_view requirement, LanguageArg language) {
  // A requirement without a cue still gets an answer: the general reference to the offer's main
  // chapters.
  const RequirementCue* cue = requirement_cue(requirement);
  return chapter_reference_text(cue ? cue->chapter : ChapterKey::MainChapters, language);
}

std::vector<OfferTocRow> build_offer_toc_rows(const Json& payload) {
  const LanguageArg language(document_language(payload));

  // Targets from the compliance matrix, keyed by the lower-cased label; a later
  // row with the same key updates the earlier one in place.
  std::vector<OfferTocRow> targets;
  std::vector<std::string> target_keys;
  const Json& matrix = json_field(payload, "compliance_matrix");
  if (matrix.is_array()) {
    for (const Json& row : matrix) {
      if (!row.is_object()) continue;
      std::string requirement = normalize_requirement_label(normalized_text_of(json_field(row, "requirement")));
      std::string response = normalized_text_of(json_field(row, "response_location"));
      const std::string attachment = normalized_text_of(json_field(row, "attachment_reference"));
      if (!attachment.empty()) response = normalize_whitespace(response + " / " + attachment);
      if (requirement.empty() || response.empty()) continue;
      std::string key = to_lower(requirement);
      bool replaced = false;
      for (std::size_t i = 0; i < target_keys.size(); ++i) {
        if (target_keys[i] != key) continue;
        targets[i] = {std::move(requirement), std::move(response)};
        replaced = true;
        break;
      }
      if (!replaced) {
        target_keys.push_back(std::move(key));
        targets.emplace_back(std::move(requirement), std::move(response));
      }
    }
  }

  // The brief's mandatory requirements, answered by their target row where one exists.
  std::vector<OfferTocRow> rows;
  std::vector<std::string> seen;
  const Json& mandatory = json_field(json_field(payload, "procurement_brief"), "mandatory_requirements");
  for (const std::string& item : normalized_text_items(mandatory)) {
    std::string label = normalize_requirement_label(item);
    if (label.empty()) continue;
    std::string key = to_lower(label);
    bool duplicate = false;
    for (const std::string& s : seen) duplicate = duplicate || s == key;
    if (duplicate) continue;
    bool matched = false;
    for (std::size_t i = 0; i < target_keys.size() && !matched; ++i) {
      if (target_keys[i] != key) continue;
      rows.push_back(targets[i]);
      matched = true;
    }
    if (!matched) rows.emplace_back(label, answering_reference(payload, label, language));
    seen.push_back(std::move(key));
  }

  if (rows.empty()) rows = std::move(targets);
  if (rows.empty()) {
    // The request's scoring criteria, when it states no requirement.
    const Json& criteria = json_field(json_field(payload, "procurement_brief"), "scored_criteria");
    for (const std::string& item : normalized_text_items(criteria)) {
      if (rows.size() == OFFER_TOC_MAX_ROWS) break;
      std::string label = normalize_requirement_label(item);
      if (label.empty()) continue;
      std::string reference = answering_reference(payload, label, language);
      rows.emplace_back(std::move(label), std::move(reference));
    }
  }
  if (rows.empty()) rows.push_back(NO_REQUIREMENTS_ROW[language.index()]);
  if (rows.size() > OFFER_TOC_MAX_ROWS) rows.resize(OFFER_TOC_MAX_ROWS);
  return rows;
}

// Each block is inserted directly before the same anchor, so the order of the calls is the order
// on the page: title, introduction, table.
void insert_offer_toc_before(DocxDocument& document, const DocxElement& anchor, const Json& payload) {
  const LanguageArg language(document_language(payload));
  const std::vector<OfferTocRow> rows = build_offer_toc_rows(payload);

  Paragraph title = insert_offer_paragraph_before(document, anchor, localized_fixed_text(language, "toc_title"),
                                                  PARAGRAPH_DISPLAY_HEADING, "Normal");
  title.set_space_after(std::nullopt);
  insert_offer_paragraph_before(document, anchor, localized_fixed_text(language, "toc_intro"), PARAGRAPH_BODY,
                                "Normal");

  // One row more than the data, for the header. If no table could be made the function returns
  // with the title and the introductory text already in place.
  Table table = insert_table_before(document, anchor, static_cast<int>(rows.size()) + 1, 2);
  if (!table) return;
  // Fixed layout, so that Word keeps the column widths set below instead of fitting them to the
  // text.
  table.set_autofit(false);
  set_table_borders(table, TOC_BORDER_COLOR, TOC_BORDER_SIZE);

  const std::vector<Row> table_rows = table.rows();
  for (std::size_t r = 0; r < table_rows.size(); ++r) {
    const std::vector<Cell> cells = table_rows[r].cells();
    // Guards the access to cells[1]; a row with fewer than two cells is left as it is.
    if (cells.size() < 2) continue;
    if (r == 0) {
      for (std::size_t c = 0; c < 2; ++c) {
        set_cell_text(cells[c], localized_fixed_text(language, c == 0 ? "toc_requirement" : "toc_response"),
                      OFFER_FONT_MEDIUM, 10, true, std::string(TOC_HEADER_TEXT_COLOR));
        set_cell_shading(cells[c], TOC_HEADER_FILL);
      }
    } else {
      // Row 0 is the header, so table row r shows data row r - 1.
      set_cell_text(cells[0], rows[r - 1].first, OFFER_FONT, 10);
      set_cell_text(cells[1], rows[r - 1].second, OFFER_FONT, 10);
    }
    // Set on the cells of the header and the data rows alike, as Word stores widths per cell.
    set_cell_width(cells[0], TOC_REQUIREMENT_WIDTH_IN);
    set_cell_width(cells[1], TOC_RESPONSE_WIDTH_IN);
  }
}

std::string inflect_name_genitive(std::string_view name) {
  const std::string normalized = normalize_whitespace(name);
  // Already a genitive, so the Finnish sentence still reads correctly when there is no client
  // name.
  if (normalized.empty()) return "asiakkaan";
  const std::string lowered = to_lower(normalized);
  // Compared in lower case but returned in the caller's spelling; running these through the rules
  // would inflect them a second time.
  for (const char* form : GENITIVE_UNCHANGED_FORMS) {
    if (lowered == form) return normalized;
  }

  // Splits at the last " ja ", so the right part holds no further conjunction and the recursion
  // below goes one level deep.
  const std::size_t conjunction = normalized.rfind(" ja ");
  if (conjunction != std::string::npos) {
    const std::string left = normalized.substr(0, conjunction);
    // Skips the four bytes of " ja " itself.
    const std::string right = normalized.substr(conjunction + 4);
    // A shared compound stem ("Työ- ja elinkeinoministeriö"): one name, the last part inflects.
    if (ends_with(left, "-")) return left + " ja " + inflect_name_genitive(right);
    // Two names of their own ("Tampereen kaupunki ja Pirkanmaan liitto") both
    // inflect; a left part that is a lone word or ends in a genitive
    // ("Terveyden ja hyvinvoinnin laitos") is an attribute of the right one.
    if (left.find(' ') != std::string::npos && !ends_with_lower(left, "n") && !right.empty()) {
      // "Tampereen kaupunki ja Pirkanmaan liitto" becomes "Tampereen kaupungin ja Pirkanmaan
      // liiton": each half is inflected as a phrase of its own.
      return phrase_genitive(left) + " ja " + inflect_name_genitive(right);
    }
  }

  for (const FixedGenitive& row : GENITIVE_FIXED_FORMS) {
    if (normalized == row.name) return row.genitive;
  }
  // Also takes names whose conjunction joins attributes: in "Terveyden ja hyvinvoinnin laitos" the
  // last word alone changes, to "laitoksen".
  return phrase_genitive(normalized);
}

std::string tarjousksemme_opening_paragraph(std::string_view client_name, LanguageArg language) {
  const std::string client = normalize_whitespace(client_name);
  if (language.code() == "en") {
    return "Thank you for the opportunity to offer Kelvora Group Oy's expert services in support of " +
           (client.empty() ? client_placeholder("en") : client) +
           ". We hope that through this offer we have been able to demonstrate both our genuine willingness to "
           "work with you and our competence and experience in delivering similarly demanding assignments.";
  }
  if (language.code() == "sv") {
    return "Vi tackar for mojligheten att erbjuda Kelvora Group Oy:s experttjanster till stod for utvecklingen av " +
           (client.empty() ? client_placeholder("sv") : client) +
           ". Vi hoppas att vi genom detta anbud har kunnat visa bade var genuina vilja att samarbeta med er och var "
           "kompetens och erfarenhet av att genomfora liknande krävande uppdrag.";
  }
  return "Kiitämme mahdollisuudesta tarjota Kelvora Group Oy:n asiantuntijapalveluita " +
         (client.empty() ? client_placeholder("fi") : inflect_name_genitive(client)) +
         " kehittämisen tueksi. Toivomme, että olemme tällä tarjouksella pystyneet osoittamaan paitsi aidon halumme "
         "päästä tekemään yhteistyötä kanssanne, niin myös osaamisemme ja kokemuksemme vastaavien vaativien "
         "hankkeiden toteuttamisesta.";
}

// Puts the opening written for the client first, keeps the usable template paragraphs after it,
// and makes sure there is a contact sentence. The result has at least the opening, so the caller
// can style the first paragraph as the ingress.
std::vector<std::string> build_intro_page_paragraphs(const std::vector<std::string>& existing_paragraphs,
                                                     const Json& payload) {
  const LanguageArg language(document_language(payload));
  std::vector<std::string> paragraphs;
  paragraphs.push_back(tarjousksemme_opening_paragraph(client_name_of(payload), language));
  for (const std::string& existing : existing_paragraphs) {
    std::string text = normalize_whitespace(existing);
    // Drops a repeat of the new opening, as when the document already carries it from an earlier
    // pass.
    if (text.empty() || text == paragraphs.front()) continue;
    if (starts_with(to_lower(text), TEMPLATE_OPENING_PREFIX)) continue;
    paragraphs.push_back(std::move(text));
  }
  // A size of one means that no template paragraph survived; the payload's summary then serves as
  // body text, provided it is not empty.
  if (paragraphs.size() == 1) {
    std::string summary = normalized_text_of(json_field(payload, "summary"));
    if (!summary.empty()) paragraphs.push_back(std::move(summary));
  }
  bool has_contact = false;
  for (const std::string& paragraph : paragraphs) {
    // Looks in the template's paragraphs and the summary alike, so copy that already invites
    // contact does not get a second such sentence.
    has_contact = has_contact || contains(to_lower(paragraph), CONTACT_SENTENCE_CUE);
  }
  if (!has_contact) {
    paragraphs.push_back(std::string(CONTACT_SENTENCES[language.index()]) + company_profile().email + ".");
  }
  return paragraphs;
}

IntroPageCopy extract_intro_page_copy(DocxDocument& document, const Json& payload) {
  // The template's introduction copy and sign-off are Finnish: an English or
  // Swedish offer is introduced by its own opening, summary and contact
  // sentence, and signed off in its own language.
  const std::string language = document_language(payload);
  if (language == "en") return {build_intro_page_paragraphs({}, payload), "Kind regards,"};
  if (language == "sv") return {build_intro_page_paragraphs({}, payload), "Med vänliga hälsningar,"};
  const Paragraph start = find_body_paragraph(document, equals_ignoring_case(INTRO_START_TEXT));
  const Paragraph sign_off = find_body_paragraph(
      document, [](const std::string& normalized) { return starts_with(to_lower(normalized), INTRO_SIGN_OFF_PREFIX); });
  const long long start_at = body_position(document, start);
  const long long sign_off_at = body_position(document, sign_off);
  if (start_at >= 0 && sign_off_at > start_at) {
    std::vector<std::string> texts;
    for (pugi::xml_node node = start.node().next_sibling(); node && node != sign_off.node();
         node = node.next_sibling()) {
      if (std::string_view(node.name()) != "w:p") continue;
      std::string text = normalize_whitespace(Paragraph(&document, node).text());
      if (!text.empty()) texts.push_back(std::move(text));
    }
    if (!texts.empty()) {
      return {build_intro_page_paragraphs(texts, payload), normalize_whitespace(sign_off.text())};
    }
  }
  return {build_intro_page_paragraphs({}, payload), DEFAULT_SIGN_OFF};
}

// Turns the first sentence into the ingress and leaves the rest as body. From "Ensin. Sitten.
// Lopuksi." and "Muuta." come the ingress "Ensin." and the paragraphs "Sitten. Lopuksi." and
// "Muuta.".
SectionIngress split_section_ingress(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> kept;
  for (const std::string& paragraph : paragraphs) {
    std::string text = normalize_whitespace(paragraph);
    if (!text.empty()) kept.push_back(std::move(text));
  }
  if (kept.empty()) return {};
  std::vector<std::string> sentences = split_sentences(kept.front());
  // With no sentence found there is no ingress, and the text is handed back whole rather than
  // lost.
  if (sentences.empty()) return {"", std::move(kept)};

  SectionIngress out;
  out.ingress = std::move(sentences.front());
  std::string rest;
  for (std::size_t i = 1; i < sentences.size(); ++i) {
    if (!rest.empty()) rest += ' ';
    rest += sentences[i];
  }
  // A first paragraph of one sentence leaves nothing over, and no empty paragraph is added for it.
  if (!rest.empty()) out.paragraphs.push_back(std::move(rest));
  for (std::size_t i = 1; i < kept.size(); ++i) out.paragraphs.push_back(std::move(kept[i]));
  return out;
}

SectionIngress split_section_ingress(const Json& paragraphs) {
  return split_section_ingress(normalized_text_items(paragraphs));
}

void rebuild_offer_front_matter(DocxDocument& document, const Json& payload, const Paragraph& content_anchor,
                                const std::string& body_style, const Paragraph& cover_paragraph) {
  if (!content_anchor || content_anchor.document() != &document) return;
  const LanguageArg language(document_language(payload));
  const std::string toc_title = localized_fixed_text(language, "toc_title");
  const std::string intro_title = localized_fixed_text(language, "offer_intro_title");

  const Paragraph start = earliest_body_paragraph(
      document, {equals_ignoring_case(toc_title), equals_ignoring_case(FRONT_MATTER_SUMMARY_TITLE),
                 equals_ignoring_case(intro_title)});
  // Read before the template's copy is removed with the rest of the front matter.
  const IntroPageCopy intro = extract_intro_page_copy(document, payload);
  if (start) remove_body_elements_between(document, start, content_anchor);

  insert_offer_toc_before(document, content_anchor, payload);

  const Paragraph title = find_body_paragraph(document, equals_ignoring_case(toc_title));
  if (title) {
    if (cover_paragraph) {
      // The cover page becomes a section of its own: no margins, header or footer.
      const Paragraph section_break =
          insert_section_break_before(document, title, cover_section_margins(), "nextPage", true);
      remove_empty_body_paragraphs_before(document, section_break);
      dedupe_section_break_paragraphs_before(document, title, section_break);
    } else {
      remove_empty_body_paragraphs_before(document, title);
      // A template that ends its cover with a page or section break already
      // starts the table on a new page; a second break would leave a blank one.
      if (!is_blank_break_paragraph(previous_body_element(title))) {
        const Paragraph page_break = insert_page_break_before(document, title, body_style);
        remove_empty_body_paragraphs_before(document, page_break);
      }
    }
    remove_empty_body_paragraphs_before(document, title);
    if (cover_paragraph) {
      remove_empty_body_paragraphs_between(document, cover_paragraph, title);
    } else {
      const std::vector<Table> tables = document.tables();
      if (!tables.empty()) remove_empty_body_paragraphs_between(document, tables.front(), title);
    }
  }

  const Paragraph toc_end_break = insert_page_break_before(document, content_anchor, body_style);
  remove_empty_body_paragraphs_before(document, toc_end_break);

  insert_offer_paragraph_before(document, content_anchor, intro_title, PARAGRAPH_DISPLAY_HEADING, body_style);
  for (std::size_t i = 0; i < intro.paragraphs.size(); ++i) {
    insert_offer_paragraph_before(document, content_anchor, intro.paragraphs[i],
                                  i == 0 ? PARAGRAPH_INGRESS : PARAGRAPH_BODY, body_style);
  }
  Paragraph sign_off =
      insert_offer_paragraph_before(document, content_anchor, intro.sign_off, PARAGRAPH_BODY, body_style);
  rewrite_paragraph_with_font(sign_off, intro.sign_off, OFFER_FONT, 10);
  insert_page_break_before(document, content_anchor, body_style);
}

}  // namespace tq
