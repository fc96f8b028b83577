// The export of an approved offer payload into a finished Word file: the
// template is opened, its sample content removed and its fixed texts filled,
// the cover and the front matter rebuilt, every offer section written before
// the content anchor with the price, schedule and work package material routed
// into its tables, the file saved into the run directory, and the saved
// package's XML patched for the texts the object model does not reach.
#pragma once

#include "export/cover.hpp"
#include "export/docx_document.hpp"
#include "export/docx_template.hpp"
#include "text/json.hpp"
#include "text/language.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// Where the export finds its template and brand files. The service fills this
// from its configuration (TQ_RORIZ_TEMPLATE_PATH, TQ_RORIZ_RESOURCES_DIR and the
// data directory's outputs), so the export itself reads no environment.
struct OfferExportSettings {
  std::filesystem::path template_path;
  CoverAssets cover_assets;
};

// Exactly one of the two is present: the written file, or a Finnish error text.
struct OfferDocxResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
};

// Wall-clock milliseconds of the export's stages, for the benchmark.
struct OfferExportTimings {
  double cover_ms = 0;     // rendering and placing the cover
  double building_ms = 0;  // everything else up to saving
  double saving_ms = 0;    // saving and patching the package
};

// Exports the payload (normalised first) into `run_dir` as
// "tq-roriz_offer_<YYYYmmdd_HHMMSS>.docx", or with "_1", "_2", ... before the
// extension when an earlier export of that second holds the name. Never throws.
OfferDocxResult generate_offer_docx(const std::filesystem::path& run_dir, const Json& payload,
                                    const OfferExportSettings& settings, OfferExportTimings* timings = nullptr);

// The template's replacements in the order they run: title, the three
// placeholders (emptied), client name, document date, validity date, contact.
TextReplacements offer_text_replacements(const Json& normalized_payload);

// Rewrites every "word/*.xml" entry of the saved package: each non-empty source
// replaced by its escaped target on the raw XML. The package is replaced only
// once the rewritten copy is complete. Returns "" or a Finnish error text.
std::string patch_docx_document_xml(const std::string& docx_path, const TextReplacements& replacements);

// For each (label, date value): the text elements after a text element holding
// exactly the label receive the date in three parts ("3.11", ".20", "25"), or
// in two when no three follow. Returns "" or a Finnish error text.
std::string patch_docx_cover_date_fields(const std::string& docx_path,
                                         const std::vector<std::pair<std::string, std::string>>& label_values);

// Deletes the body paragraphs whose text is exactly one of the three placeholders.
void remove_placeholder_paragraphs(DocxDocument& document);

// "&", "<" and ">" escaped, in that order (quotes are not); characters XML
// cannot hold are dropped.
std::string xml_escape_text(std::string_view text);

// A date split at its year: "3.11.2025" → ("3.11", ".2025"); other values cut
// at their last "."; no "." (or a final one) gives (value, "").
std::pair<std::string, std::string> date_value_parts(std::string_view value);

// The date in the three pieces the cover's text elements hold: ("3.11", ".20", "25").
std::array<std::string, 3> date_value_run_parts(std::string_view value);

// The localised fixed texts of the price chapter.
std::string canonical_price_intro(LanguageArg language = "fi");
std::string pricing_basis_sentence(LanguageArg language = "fi");
std::string commitment_sentence(LanguageArg language = "fi");

// "Tarjouksen kokonaishinta on 28 500 €." in the payload's language.
std::string total_price_sentence(const Json& normalized_payload);

}  // namespace tq
