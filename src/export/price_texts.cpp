/*
 * Turns figures and text from the offer payload into printable strings. The work package row, the
 * budget rows and the cap sentence take their amounts from the pricing functions and add the
 * wording and number format here. Person-days go through one formatter, so the budget rows and the
 * resources rows write the same amount alike. The paragraph filter works on text alone and reads
 * no amounts.
 */
#include "export/price_texts.hpp"

#include "text/language.hpp"
#include "text/predicates.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tq {

namespace {

// Paragraphs that talk about the price themselves; the export writes the price block.
static const std::string_view PRICE_TALK_CUES[] = {"kokonaishinta",        "budjettijako", "budjettitaulukko",
                                                   "päivähinta",           "tuntihinta",   "kiinteään hintaan",
                                                   "hinnoittelu perustuu", "htp"};

// The cap sentence by language column (fi, en, sv); {amount} is the formatted cap.
static const std::string_view PRICING_CAP_NOTES[] = {
    "Tarjouspyynnössä esitetty hinta-arvio tai kattohinta on {amount}, ja hinnoittelumme on sovitettu tämän raamin "
    "sisään.",
    "The price estimate or price ceiling stated in the request for tender is {amount}, and our pricing has been "
    "aligned to this framework.",
    "Det prisestimat eller pristak som anges i anbudsforfragan ar {amount}, och var prissattning har anpassats till "
    "denna ram.",
};

}  // namespace

// The figure written at the start of the value is not copied through. The payload's scaled
// person-days replace it, and without those the estimate does, which is also given the value.
std::string normalized_work_package_resources(std::string_view value, const Json& payload, long long index) {
  static const Regex stated_prefix_re(R"(^\d+(?:[.,]\d+)?\s*htp\.?)", Regex::ICASE);
  std::optional<double> htp = scaled_work_package_htp(payload, index);
  if (!htp) htp = static_cast<double>(estimate_work_package_htp(value, payload, index));
  const std::string normalized_value = normalize_whitespace(value);
  // The pattern is anchored to the start, so "18 htp. analyytikko" leaves "analyytikko" while a
  // person-day figure later in the text stays.
  std::string rest = normalize_whitespace(stated_prefix_re.replace_all(normalized_value, ""));
  // "18 htp, projektipäällikkö ja analyytikko" keeps its comma after the figure
  // rather than reading "18 htp. , projektipäällikkö".
  static const Regex leading_separator_re(R"(^[,;:]\s*)");
  if (auto separator = leading_separator_re.find(rest)) {
    const std::string remainder = normalize_whitespace(rest.substr(separator->end(0)));
    const std::string figure = format_htp_amount(*htp) + " htp";
    // With a computed 12.5, ", analyytikko" becomes "12,5 htp, analyytikko". An empty remainder or
    // a lone "-" counts as no text, which gives "12,5 htp.".
    return remainder.empty() || remainder == "-" ? figure + "." : figure + rest.substr(0, 1) + " " + remainder;
  }
  std::string text = format_htp_amount(*htp) + " htp.";
  if (!rest.empty() && rest != "-") text += " " + rest;
  return text;
}

std::string format_htp_amount(double htp) {
  if (!std::isfinite(htp)) return "0";
  const double whole = std::round(htp);
  char buffer[64];
  // Person-days come from floating-point arithmetic, so 11.99999 has to print as "12" and not
  // "12,0". A tiny negative value rounds to minus zero, which would print as "-0" without the
  // check below.
  if (std::fabs(htp - whole) < 0.0001) {
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    std::string text = buffer;
    return text == "-0" ? "0" : text;
  }
  std::snprintf(buffer, sizeof buffer, "%.1f", htp);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::vector<FormattedBudgetRow> budget_rows_for_payload(const Json& payload) {
  std::vector<FormattedBudgetRow> formatted;
  for (BudgetRow& row : budget_row_values_for_payload(payload)) {
    formatted.push_back({std::move(row.title), format_htp_amount(row.htp), format_euro_amount(row.price)});
  }
  return formatted;
}

std::string pricing_cap_note(const Json& payload) {
  const std::optional<double> cap = extract_pricing_cap_amount(payload);
  if (!cap) return "";
  const LanguageArg language(document_language(payload));
  std::string note(PRICING_CAP_NOTES[language.index()]);
  const std::string_view marker = "{amount}";
  const std::size_t at = note.find(marker);
  // The amount is put in after the language is chosen, so a new sentence must contain the marker
  // or it prints without the figure.
  if (at != std::string::npos) note.replace(at, marker.size(), format_euro_amount(cap));
  return note;
}

// The cues and "euro" are matched as substrings of the lowercased text, which also catches
// inflected forms such as "kokonaishintaan". The kept text retains its own case.
std::vector<std::string> filter_price_section_paragraphs(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> kept;
  for (const std::string& paragraph : paragraphs) {
    std::string text = normalize_whitespace(paragraph);
    if (is_procurement_process_item(text)) continue;
    const std::string lowered = to_lower(text);
    if (contains_any(lowered, PRICE_TALK_CUES)) continue;
    if (contains(text, "€") || contains(lowered, "euro")) continue;
    kept.push_back(std::move(text));
  }
  return kept;
}

// A value that is not an array gives an empty result.
std::vector<std::string> filter_price_section_paragraphs(const Json& paragraphs) {
  std::vector<std::string> texts;
  if (paragraphs.is_array()) {
    for (const Json& paragraph : paragraphs) texts.push_back(text_of(paragraph));
  }
  return filter_price_section_paragraphs(texts);
}

}  // namespace tq
