// The three offer languages: fixed document texts, standard chapter titles, work package
// field labels and their aliases, the prompt language rule and the Finnish-residue detector.
#pragma once

#include "text/json.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Pricing constants printed in the pricing-basis sentence; the pricing code uses the same ones.
inline constexpr int AVERAGE_DAY_RATE_EUR = 950;
inline constexpr int AVERAGE_HOURLY_RATE_EUR = 120;

// A language argument in whichever form the caller holds it (code text, any JSON value),
// normalised once on construction: unknown or missing means Finnish.
class LanguageArg {
 public:
  LanguageArg(std::string_view language);
  LanguageArg(const std::string& language) : LanguageArg(std::string_view(language)) {}
  LanguageArg(const char* language) : LanguageArg(std::string_view(language ? language : "")) {}
  LanguageArg(const Json& language);

  // "fi", "en" or "sv".
  const std::string& code() const;
  // 0 for fi, 1 for en, 2 for sv: the column of the language in the text tables.
  std::size_t index() const { return index_; }

 private:
  std::size_t index_ = 0;
};

// Word stems whose presence marks Finnish text.
extern const std::array<std::string_view, 50> FI_LANGUAGE_MARKERS;

// One work package field: the label of the language and the lower-case aliases that
// recognise the field in any of the three languages.
struct WorkPackageAlias {
  std::string label;
  std::vector<std::string> aliases;
};
// Five entries in field order: objective, content, deliverable, schedule, resources.
using WorkPackageAliasMap = std::vector<WorkPackageAlias>;

// "Finnish", "English" or "Swedish".
std::string language_name(LanguageArg language);

// The language of an offer payload: its document meta's language, else its own, else "fi".
std::string document_language(const Json& payload);

// The fixed texts record of the language. The record is built once and shared: copy it
// before changing it.
const Json& localized_fixed_texts(LanguageArg language);

// One string entry of the fixed texts record ("cover_main_title", "price_intro", ...);
// empty for an unknown key or a non-text entry.
std::string localized_fixed_text(LanguageArg language, std::string_view key);

// One standard numbered section title ("2.3.methods" gives "2.3 Menetelmät" in Finnish);
// empty for an unknown key.
std::string standard_section_title(LanguageArg language, std::string_view key);

// The keys of the standard section titles in outline order ("1.summary" ... "7.price").
std::vector<std::string> standard_section_keys();

const WorkPackageAliasMap& localized_work_package_alias_map(LanguageArg language);

// A fresh list of the five field labels of the language.
std::vector<std::string> work_package_labels_for_language(LanguageArg language);

// The five labels joined by ", ".
std::string work_package_label_text(LanguageArg language);

// The sentence every generation prompt carries to keep the output in one language.
std::string strict_language_instruction(LanguageArg language);

// How many Finnish markers (0 to 50) occur in the text, with and without Finnish letters.
int finnish_marker_score(std::string_view text);
int finnish_marker_score(const Json& text);
inline int finnish_marker_score(const std::string& text) { return finnish_marker_score(std::string_view(text)); }
inline int finnish_marker_score(const char* text) { return finnish_marker_score(std::string_view(text ? text : "")); }

// Whether a section of an English or Swedish draft still reads as Finnish.
bool section_needs_translation(const Json& section, LanguageArg language);

// Whether the payload's summary of an English or Swedish draft still reads as Finnish.
bool summary_needs_translation(const Json& payload, LanguageArg language);

}  // namespace tq
