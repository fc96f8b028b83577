// The two fixed pages between the cover and the offer's numbered sections: a
// requirements table that pairs the procurement's requirements with the chapter
// that answers them, and an introduction page that thanks the client by name
// (in inflected Finnish), keeps the template's own introduction copy and ends
// with a sign-off. Also the split of a section's first sentence into an
// ingress, which the export writes for every top-level section.
#pragma once

#include "export/docx_document.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// (requirement label, response text).
using OfferTocRow = std::pair<std::string, std::string>;

// Rows of the requirements table: at most this many.
inline constexpr std::size_t OFFER_TOC_MAX_ROWS = 6;

// Rebuilds the front matter before the content anchor: removes the template's
// from its start heading up to the anchor, writes the requirements table page,
// the introduction page with its sign-off, and the page or section breaks
// around them. `cover_paragraph` is the paragraph holding the cover picture, or
// a null paragraph when the table cover was built; with a picture the cover
// page becomes a section of its own without margins, header or footer.
// Nothing happens without a content anchor.
void rebuild_offer_front_matter(DocxDocument& document, const Json& payload, const Paragraph& content_anchor,
                                const std::string& body_style, const Paragraph& cover_paragraph);

// The requirements table block (title, intro line, table) before the anchor.
void insert_offer_toc_before(DocxDocument& document, const DocxElement& anchor, const Json& payload);

// The rows of the requirements table, in the payload's language.
std::vector<OfferTocRow> build_offer_toc_rows(const Json& payload);

// The canonical label of a requirement ("Tarjoajan henkilöstö" → "Henkilöstö");
// other texts whitespace-normalised without trailing full stops.
std::string normalize_requirement_label(std::string_view text);

// The chapter of the offer that answers the requirement ("Luku 4" for a schedule
// requirement in Finnish), or the reference to the main chapters.
std::string section_reference_for_requirement(std::string_view requirement, LanguageArg language = "fi");

struct IntroPageCopy {
  std::vector<std::string> paragraphs;  // the introduction paragraphs to write
  std::string sign_off;                 // e.g. "Yhteistyöterveisin,"
};

// The template's introduction copy (between "Tarjouksemme" and
// "Yhteistyöterveisin") turned into the paragraphs to write, with the sign-off.
IntroPageCopy extract_intro_page_copy(DocxDocument& document, const Json& payload);

// The paragraphs of the introduction page: the opening paragraph for the
// client, the template's own paragraphs, the summary when nothing else is
// there, and the contact sentence when the copy lacks one.
std::vector<std::string> build_intro_page_paragraphs(const std::vector<std::string>& existing_paragraphs,
                                                     const Json& payload);

// The opening paragraph that thanks the client for the opportunity.
std::string tarjousksemme_opening_paragraph(std::string_view client_name, LanguageArg language = "fi");

// The Finnish genitive of a client name ("Kuopion kaupunki" → "Kuopion kaupungin").
std::string inflect_name_genitive(std::string_view name);

struct SectionIngress {
  std::string ingress;                  // the first sentence; empty when there is none
  std::vector<std::string> paragraphs;  // what remains, whitespace-normalised, no empty ones
};

// Splits the first sentence of the first paragraph off as the ingress.
SectionIngress split_section_ingress(const std::vector<std::string>& paragraphs);
// The same for a section's `paragraphs` value (any JSON; texts of a list).
SectionIngress split_section_ingress(const Json& paragraphs);

}  // namespace tq
