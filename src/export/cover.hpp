// The offer's first page: a full-bleed orange cover picture rendered here with
// Cairo and FreeType (company block, logo, the word for "offer", the
// procurement title, recipient, dates and a confidentiality notice, all white
// on the brand orange), inserted inline at exactly the page size. When no
// picture can be rendered, the template's cover table is rebuilt in place as a
// table cover instead.
//
// Nothing here throws: a failure to render falls back to the table cover, a
// font that cannot be loaded to the default font, a logo that cannot be read to
// the "kelvoragroup" text.
#pragma once

#include "export/docx_document.hpp"
#include "text/json.hpp"

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Brand colours, six hexadecimal digits.
inline constexpr const char* COVER_ACCENT_COLOR = "FF6632";
inline constexpr const char* COVER_BACKGROUND_COLOR = "EFD1C7";
inline constexpr const char* COVER_MUTED_TEXT_COLOR = "D6D6D6";
inline constexpr const char* COVER_WHITE_COLOR = "FFFFFF";

// Page size used when the document states none: A4 in EMU.
inline constexpr long long COVER_DEFAULT_PAGE_WIDTH_EMU = 7560310;
inline constexpr long long COVER_DEFAULT_PAGE_HEIGHT_EMU = 10692130;

// Width of the rendered cover picture in pixels.
inline constexpr int COVER_IMAGE_WIDTH_PX = 1600;

// File name of the rendered picture in its target directory.
inline constexpr const char* COVER_IMAGE_FILE_NAME = "cover_page.png";

// Where the cover finds the brand files ("logos/", "fonts/") and where it writes
// the picture when no run directory is given.
struct CoverAssets {
  std::filesystem::path resources_dir;
  std::filesystem::path outputs_dir;
};

// Read from the environment once, the way the service settles its locations:
// resources from TQ_RORIZ_RESOURCES_DIR (or RAAMITIN_RESOURCES_DIR), else the
// built-in resources directory; outputs are "outputs" under TQ_RORIZ_DATA_DIR
// (or RAAMITIN_DATA_DIR), else under the resources directory's "data".
const CoverAssets& default_cover_assets();

// A TrueType face at a size in pixels, ready for Cairo. `is_default` tells that
// the requested file could not be loaded and the default font stands in.
struct CoverFont {
  CoverFont() = default;
  CoverFont(const CoverFont&) = delete;
  CoverFont& operator=(const CoverFont&) = delete;
  ~CoverFont();

  cairo_font_face_t* face = nullptr;
  double size_px = 0;
  bool is_default = false;
};
using CoverFontPtr = std::shared_ptr<const CoverFont>;

// The font of the file at that size; the default font (DejaVu Sans, bold when
// `bold_fallback`) when the file cannot be loaded; null when neither is available.
CoverFontPtr load_cover_font(const std::string& path, double size_px, bool bold_fallback = false);

// Width in pixels of the text's drawn bounding box (right minus left) in the font.
double measure_cover_text_width(cairo_t* surface, std::string_view text, const CoverFont& font);

// The whitespace-normalised text broken at spaces and after hyphens into lines
// no wider than `max_width_px`, filled greedily; a piece wider than the maximum
// stays whole on its own line. Empty text gives no lines.
std::vector<std::string> wrap_cover_text(cairo_t* surface, std::string_view text, const CoverFont& font,
                                         double max_width_px);

// Where one line of text was drawn on the cover: its drawn bounding box in pixels.
struct CoverTextBox {
  std::string text;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Draws each non-empty line with the top of the font's ascent at y; the next
// line starts at the bottom of the drawn bounding box plus the gap. Colour as
// six hexadecimal digits. Returns the y after the last line. Each drawn line's
// box is appended to `drawn` when given.
int draw_cover_lines(cairo_t* surface, int x, int y, const std::vector<std::string>& lines, const CoverFont& font,
                     std::string_view fill_color, int line_gap_px, std::vector<CoverTextBox>* drawn = nullptr);

// A text fitted into a column: its lines and the font they are drawn in.
struct FittedCoverText {
  std::vector<std::string> lines;
  CoverFontPtr font;
};

// Fits the text into `max_width_px`, measured with the font it is drawn in:
// wrapped as wrap_cover_text does, at the given size when that takes at most
// `max_lines` lines each within the width, else at the largest smaller size
// (down to `min_size_px`) that does. At the smallest size a piece still wider
// than the column is broken between characters, so nothing runs off the
// column; lines are never dropped. The font is null when none can be loaded.
FittedCoverText fit_cover_text(cairo_t* surface, std::string_view text, const std::string& font_path, double size_px,
                               double min_size_px, bool bold_fallback, double max_width_px, std::size_t max_lines);

// The visible stand-in for a client the analysis did not find, in the offer's
// language: "[Tilaaja]", "[Client]", "[Beställare]". Never another authority's name.
std::string client_placeholder(std::string_view language);

// The procurement title as the cover picture shows it: without a trailing
// "– Kelvora Groupin toteutussuunnitelma" and a leading "Tarjous:", in
// sentence case; "Tarjous" when empty.
std::string simplified_cover_title(std::string_view title);

// Renders the cover picture for a page of that usable size (EMU) into the run
// directory, or into the outputs directory when `run_dir` is empty, as
// "cover_page.png". Returns its path, or nothing when no picture could be written.
// `drawn`, when given, receives the box of every line of text drawn.
std::optional<std::string> build_cover_image(const std::filesystem::path& run_dir, const Json& payload,
                                             long long usable_width_emu, long long usable_height_emu,
                                             const CoverAssets& assets = default_cover_assets(),
                                             std::vector<CoverTextBox>* drawn = nullptr);

// The cover: the template's first table is replaced by the rendered picture at
// exactly the first section's page size, with alt text (cover title, procurement
// title, recipient). Returns the paragraph holding the picture, or a null
// paragraph when the table cover was rebuilt instead. `run_dir` may be empty.
Paragraph rebuild_offer_cover(DocxDocument& document, const Json& payload, const std::filesystem::path& run_dir,
                              const CoverAssets& assets = default_cover_assets());

// Rebuilds the template's cover table in its first row's first cell as a table
// cover (always Finnish). Nothing happens without a table or a first cell.
void rebuild_offer_cover_legacy(DocxDocument& document, const Json& payload,
                                const CoverAssets& assets = default_cover_assets());

// One styled line of the table cover.
struct CoverLine {
  std::string text;
  std::string font;
  double size_pt = 10;
  bool bold = false;
  std::string color;  // six hexadecimal digits
};

// The label in bold medium 10 pt white, then each non-empty line of the value
// (split at line feeds, whitespace-normalised) in regular 10 pt white.
std::vector<CoverLine> build_cover_value_lines(std::string_view label, std::string_view value);

// Empties the paragraph and writes each line as a run in its font, with a line
// break before every line but the first.
void write_lines_to_paragraph(Paragraph paragraph, const std::vector<CoverLine>& lines);

}  // namespace tq
