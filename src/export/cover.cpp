/*
 * Renders an offer's cover page as one PNG with Cairo and FreeType and puts it at the start of a
 * Word document. rebuild_offer_cover takes the page size from the document's first section, has
 * build_cover_image draw and save the picture, then inserts it and removes the document's first
 * table; when the picture cannot be made or added, the older table cover is built instead. Text
 * passes through fit_cover_text, which loads a font, wraps and shrinks until the lines fit, and
 * draw_cover_lines, which returns where the next text may start. Font faces live in a process-wide
 * registry guarded by a mutex.
 */
#include "export/cover.hpp"

#include "export/cover_brand.hpp"
#include "export/cover_png.hpp"
#include "export/docx_template.hpp"
#include "export/typography.hpp"
#include "text/company.hpp"
#include "text/json.hpp"
#include "text/language.hpp"
#include "text/regex.hpp"
#include "text/text_primitives.hpp"
#include "text/unicode.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tq {

namespace fs = std::filesystem;

using namespace cover_brand;

namespace {

// Brand fonts under the resources directory.
constexpr const char* FONT_FOLDER = "fonts";
// A missing brand file is not an error: load_cover_font replaces it with a default face and marks
// the font as such.
constexpr const char* FONT_REGULAR_FILE = "MarkOffcPro.ttf";
constexpr const char* FONT_LIGHT_FILE = "MarkOffcPro-Light.ttf";
constexpr const char* FONT_MEDIUM_FILE = "MarkOffcPro-Medium.ttf";
constexpr const char* FONT_BLACK_FILE = "MarkOffcPro-Black.ttf";

// The default font where the brand's files are missing (fonts-dejavu-core and
// the places other distributions keep it).
constexpr const char* DEFAULT_FONT_PATHS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
// Tried in order; when none of them opens, default_face goes on to the regular list above.
constexpr const char* DEFAULT_BOLD_FONT_PATHS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
};

// An unset variable and one set to nothing look the same to the caller.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The order of the names is their precedence. A variable that is set but empty is skipped, so the
// next name still gets its turn.
std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env_or_empty(name);
    if (!value.empty()) return value;
  }
  return {};
}

// Works from the current directory at the time of the call, so a later change of directory does
// not move the result. On failure the path comes back as given instead of throwing.
fs::path absolute_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return ec ? path : out;
}

// ---------------------------------------------------------------------------
// Fonts. Cairo serialises its own use of a face, so each file is opened once
// per process and shared by every rendering thread; only the FreeType library
// calls that create faces need our lock.

struct FontRegistry {
  // Guards both maps and the library handle, and is also held while FreeType faces are created or
  // released.
  std::mutex mutex;
  FT_Library library = nullptr;
  // Remembers a failed start of FreeType, so that it is not tried again for each further file.
  bool library_failed = false;
  std::map<std::string, cairo_font_face_t*> faces;  // one reference held per entry
  // Keyed by the bold flag, so two entries at most; one reference is held per entry here too.
  std::map<bool, cairo_font_face_t*> toy_faces;
};

// The function-local static is initialised once even when several threads make the first call
// together.
FontRegistry& font_registry() {
  // Never destroyed: faces may still be referenced from Cairo's caches at exit.
  static FontRegistry* registry = new FontRegistry();
  return *registry;
}

// Cairo tells user data apart by the key's address, so the value is irrelevant but the object must
// be this one.
const cairo_user_data_key_t FT_FACE_KEY{};

// Cairo calls this when the last reference to a face is dropped. It takes the registry's mutex,
// which is not recursive, so code holding that lock must not drop the last reference to a face
// that carries this callback.
void done_ft_face(void* data) {
  FontRegistry& registry = font_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  FT_Done_Face(static_cast<FT_Face>(data));
}

// A shared face for the file (one more reference for the caller), or null.
cairo_font_face_t* face_for_file(const std::string& path) {
  // Tested before the cache, so a file that has since been deleted yields null even if its face is
  // already registered.
  if (!is_existing_file(path)) return nullptr;
  FontRegistry& registry = font_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.faces.find(path);
  if (found != registry.faces.end()) return cairo_font_face_reference(found->second);
  // FreeType is started on the first request for an uncached existing file, under the lock, and
  // then stays open for the life of the process.
  if (!registry.library && !registry.library_failed) {
    if (FT_Init_FreeType(&registry.library) != 0) {
      registry.library = nullptr;
      registry.library_failed = true;
    }
  }
  if (!registry.library) return nullptr;
  FT_Face ft_face = nullptr;
  if (FT_New_Face(registry.library, path.c_str(), 0, &ft_face) != 0 || !ft_face) return nullptr;
  // Bitmap-only fonts are refused because the fitting code asks for arbitrary pixel sizes.
  if (!FT_IS_SCALABLE(ft_face)) {
    FT_Done_Face(ft_face);
    return nullptr;
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
  // Until the user data below is attached, the Cairo face does not own the FreeType face, so both
  // have to be released here, the Cairo face first.
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    FT_Done_Face(ft_face);
    return nullptr;
  }
  // Ties the FreeType face's lifetime to the Cairo face: it must stay open as long as Cairo can
  // still draw with it. If attaching fails, the callback is not registered, so the manual release
  // below neither frees twice nor waits on the lock already held.
  if (cairo_font_face_set_user_data(face, &FT_FACE_KEY, ft_face, done_ft_face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    FT_Done_Face(ft_face);
    return nullptr;
  }
  // The reference from creation stays with the map and the caller gets a second one. When the
  // caller releases its own, the face remains cached.
  registry.faces.emplace(path, face);
  return cairo_font_face_reference(face);
}

// Cairo's built-in sans face: the last resort when no font file can be read.
cairo_font_face_t* toy_face(bool bold) {
  FontRegistry& registry = font_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.toy_faces.find(bold);
  if (found != registry.toy_faces.end()) return cairo_font_face_reference(found->second);
  cairo_font_face_t* face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                                       bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  registry.toy_faces.emplace(bold, face);
  return cairo_font_face_reference(face);
}

// Goes from the best match to the weakest: bold files if bold is wanted, then regular files, then
// Cairo's built-in face. The caller owns one reference to the result, which is null only when the
// built-in face fails as well.
cairo_font_face_t* default_face(bool bold) {
  for (const char* path : bold ? DEFAULT_BOLD_FONT_PATHS : DEFAULT_FONT_PATHS) {
    if (cairo_font_face_t* face = face_for_file(path)) return face;
  }
  if (bold) {
    // A regular face is a better stand-in than none.
    for (const char* path : DEFAULT_FONT_PATHS) {
      if (cairo_font_face_t* face = face_for_file(path)) return face;
    }
  }
  return toy_face(bold);
}

// Greyscale antialiasing without hinting: the measured widths are the drawn ones.
void use_font(cairo_t* cr, const CoverFont& font) {
  cairo_set_font_face(cr, font.face);
  cairo_set_font_size(cr, font.size_px);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // With metrics hinting on, advances could be rounded to whole pixels, and the width found while
  // wrapping would then depend on that rounding.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  // Cairo copies the options, so the local object can be destroyed straight away.
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// Cairo refuses invalid UTF-8 by putting the whole context into an error state,
// so every text is cleaned first.
std::string drawable_text(std::string_view text) { return utf8_drop_invalid(text); }

// Channels run from 0 to 1. The default is white, which is also what parse_rgb gives for text of
// the wrong length.
struct Rgb {
  double r = 1, g = 1, b = 1;
};

// Expects six hex digits without a leading "#": "FF8000" gives 255/255 = 1, 128/255 = 0.502 and 0.
// Another length gives white, while a single unreadable pair sets just its own channel to 1.
Rgb parse_rgb(std::string_view hex) {
  auto channel = [&](std::size_t at) -> double {
    if (hex.size() < at + 2) return 1.0;
    char buffer[3] = {hex[at], hex[at + 1], 0};
    char* end = nullptr;
    long value = std::strtol(buffer, &end, 16);
    // The number must use up both characters; for "4G" parsing stops after the "4" and the channel
    // falls back to 1.
    if (end != buffer + 2) return 1.0;
    return static_cast<double>(value) / 255.0;
  };
  if (hex.size() != 6) return {};
  return {channel(0), channel(2), channel(4)};
}

void set_color(cairo_t* cr, std::string_view hex) {
  Rgb c = parse_rgb(hex);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Draws one line with the top of the font's ascent at y; returns the bottom of
// its drawn bounding box, whose whole extent goes into `box` when given.
double draw_text_at(cairo_t* cr, double x, double y, const std::string& text, const CoverFont& font,
                    std::string_view color, CoverTextBox* box = nullptr) {
  use_font(cr, font);
  set_color(cr, color);
  cairo_font_extents_t font_extents;
  cairo_font_extents(cr, &font_extents);
  // Cairo places text by its baseline, so the ascent is added to get from the top to the baseline.
  // With y = 100 and an ascent of 30 the baseline is 130; a y_bearing of -22 and a height of 28
  // then put the drawn bottom at 136.
  double baseline = y + font_extents.ascent;
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, text.c_str());
  // Showing text leaves a current point behind; clearing the path keeps it out of later shapes.
  cairo_new_path(cr);
  if (box) {
    box->text = text;
    // The box follows the drawn ink, not the pen position, so its left edge can lie a little
    // before or after x.
    box->left = x + extents.x_bearing;
    box->right = box->left + extents.width;
    box->top = baseline + extents.y_bearing;
    box->bottom = box->top + extents.height;
  }
  // Text that leaves no ink, such as spaces, has no bounding box to measure, so the baseline
  // serves as its bottom.
  if (extents.width <= 0 && extents.height <= 0) return baseline;
  return baseline + extents.y_bearing + extents.height;
}

// A vertical line `width` pixels wide centred on x from y0 to y1 inclusive.
void draw_vertical_line(cairo_t* cr, int x, int y0, int y1, int width, std::string_view color) {
  set_color(cr, color);
  // Integer halving: a width of 3 at x = 400 covers columns 399 to 401, a width of 2 covers 399
  // and 400.
  int left = x - width / 2;
  // The ends may come in either order. The extra 1 makes both inclusive: from 85 to 180 is 96
  // rows.
  cairo_rectangle(cr, left, std::min(y0, y1), width, std::abs(y1 - y0) + 1);
  cairo_fill(cr);
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the state is tested, so that a failure to flush the last bytes, for example on a
  // full disk, also returns false.
  out.close();
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------
// Logo

struct SurfaceDeleter {
  // Drops one reference. Cairo counts them, so a surface still used by a context or by another
  // surface outlives its pointer here.
  void operator()(cairo_surface_t* surface) const {
    if (surface) cairo_surface_destroy(surface);
  }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
  void operator()(cairo_t* cr) const {
    if (cr) cairo_destroy(cr);
  }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// The logo cropped to its non-transparent pixels and scaled to `target_width`
// keeping its aspect ratio; null when the file cannot be read or holds nothing visible.
SurfacePtr load_logo(const fs::path& path, int target_width) {
  SurfacePtr source(cairo_image_surface_create_from_png(path.c_str()));
  if (!source || cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Pending drawing has to be flushed before the pixels are read directly.
  cairo_surface_flush(source.get());
  const int width = cairo_image_surface_get_width(source.get());
  const int height = cairo_image_surface_get_height(source.get());
  // Rows can be padded, so a row starts at y times the stride rather than y times the width.
  const int stride = cairo_image_surface_get_stride(source.get());
  const unsigned char* data = cairo_image_surface_get_data(source.get());
  if (!data || width <= 0 || height <= 0) return nullptr;
  // The bounds start inside out: the first visible pixel sets all four, and if there is none,
  // right stays at -1 and the test after the scan returns null.
  int left = width, top = height, right = -1, bottom = -1;
  if (cairo_image_surface_get_format(source.get()) == CAIRO_FORMAT_ARGB32) {
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < width; ++x) {
        // An ARGB32 pixel is a native-endian 32-bit value with alpha in its top byte, so the shift
        // works in either byte order. Pixels with zero alpha do not count.
        if ((row[x] >> 24) == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  } else {
    // Formats other than ARGB32 are not scanned for transparency; the whole picture is kept.
    left = 0, top = 0, right = width - 1, bottom = height - 1;
  }
  if (right < left || bottom < top) return nullptr;
  const int crop_width = right - left + 1;
  const int crop_height = bottom - top + 1;
  // Truncated to whole pixels: a crop of 400 by 100 at a target width of 230 gives 57, not 57.5. A
  // very wide, flat crop can come out as 0 and is refused on the next line.
  const int target_height = static_cast<int>(static_cast<double>(target_width) * crop_height / crop_width);
  if (target_width <= 0 || target_height <= 0) return nullptr;
  // The crop as a surface of its own, so that scaling does not blend the
  // transparent border back into the logo's edges.
  SurfacePtr cropped(cairo_surface_create_for_rectangle(source.get(), left, top, crop_width, crop_height));
  if (cairo_surface_status(cropped.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  SurfacePtr scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, target_width, target_height));
  if (cairo_surface_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  ContextPtr cr(cairo_create(scaled.get()));
  // The scale must be set before the source, because Cairo fixes a source pattern to the
  // coordinate system in force when it is set.
  cairo_scale(cr.get(), static_cast<double>(target_width) / crop_width,
              static_cast<double>(target_height) / crop_height);
  cairo_set_source_surface(cr.get(), cropped.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  // Repeats the crop's edge pixels outwards, so that the filter does not mix transparency into the
  // border while sampling.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_paint(cr.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(scaled.get());
  return scaled;
}

// ---------------------------------------------------------------------------
// Payload values

long long page_extent_emu(std::optional<long long> twips, long long fallback) {
  // An absent, zero or negative extent counts as unknown and gives the fallback; otherwise twips
  // are converted to EMU.
  if (!twips || *twips <= 0) return fallback;
  return twips_to_emu(*twips);
}

// The picture's text for screen readers: the cover's word for "offer", the
// title shown and the recipient.
struct CoverAltText {
  std::string title;
  std::string description;
};

// Resolves client and title by the same fallbacks as build_cover_image, so the description says
// what the picture shows. A change to the fallbacks in one place belongs in the other too.
CoverAltText cover_alt_text(const Json& payload) {
  const std::string language = document_language(payload);
  std::string main_title = localized_fixed_text(language, "cover_main_title");
  std::string recipient_label = localized_fixed_text(language, "cover_recipient");
  std::string client = meta_text(payload, "client_name");
  if (client.empty()) client = client_placeholder(language);
  std::string title = meta_text(payload, "procurement_title");
  if (title.empty()) title = normalized_text_of(json_field(payload, "title"));
  title = title.empty() ? main_title : simplified_cover_title(title);
  CoverAltText alt;
  alt.title = main_title;
  alt.description = main_title + ": " + title + ". " + recipient_label + ": " + client;
  return alt;
}

// Must run after add_picture, since it looks for the wp:docPr element inside the run's XML;
// without one it does nothing.
void set_picture_alt_text(Run run, const CoverAltText& alt) {
  pugi::xml_node doc_pr =
      run.node().find_node([](pugi::xml_node node) { return std::string_view(node.name()) == "wp:docPr"; });
  if (!doc_pr) return;
  std::string description = xml_safe_text(alt.description);
  std::string title = xml_safe_text(alt.title);
  // An existing attribute is reused, because appending a second one of the same name would make
  // the XML invalid.
  pugi::xml_attribute descr = doc_pr.attribute("descr");
  if (!descr) descr = doc_pr.append_attribute("descr");
  descr.set_value(description.c_str());
  pugi::xml_attribute title_attr = doc_pr.attribute("title");
  if (!title_attr) title_attr = doc_pr.append_attribute("title");
  title_attr.set_value(title.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------

const CoverAssets& default_cover_assets() {
  // Worked out on the first call and kept; changes to the environment after that have no effect.
  static const CoverAssets assets = [] {
    CoverAssets out;
    std::string resources = first_env({"TQ_RORIZ_RESOURCES_DIR", "RAAMITIN_RESOURCES_DIR"});
    out.resources_dir = absolute_or_same(resources.empty() ? fs::path(TQ_DEFAULT_RESOURCES_DIR) : fs::path(resources));
    std::string data = first_env({"TQ_RORIZ_DATA_DIR", "RAAMITIN_DATA_DIR"});
    // Without a data variable the folder hangs off the resources: "/srv/tq" leads to
    // "/srv/tq/data/outputs".
    fs::path data_dir = absolute_or_same(data.empty() ? out.resources_dir / "data" : fs::path(data));
    out.outputs_dir = data_dir / "outputs";
    return out;
  }();
  return assets;
}

// Gives back the one reference that load_cover_font stored in the font.
CoverFont::~CoverFont() {
  if (face) cairo_font_face_destroy(face);
}

// Tries the named file first, then a default face, bold if bold_fallback is set. A size that is
// not positive becomes 1. Null is returned when even the default face fails or an exception is
// thrown, so callers have to test the result.
CoverFontPtr load_cover_font(const std::string& path, double size_px, bool bold_fallback) {
  try {
    auto font = std::make_shared<CoverFont>();
    font->size_px = size_px > 0 ? size_px : 1;
    font->face = face_for_file(path);
    if (!font->face) {
      font->face = default_face(bold_fallback);
      font->is_default = true;
    }
    if (!font->face) return nullptr;
    return font;
  } catch (...) {
    return nullptr;
  }
}

// Gives the width of the drawn ink, so spaces at the ends add nothing. Without a context, a face
// or text the answer is 0, which the wrapping code takes as fitting.
double measure_cover_text_width(cairo_t* surface, std::string_view text, const CoverFont& font) {
  if (!surface || !font.face || text.empty()) return 0;
  std::string clean = drawable_text(text);
  // The font and its options are set only for the measurement; the caller's own settings come back
  // with the restore.
  cairo_save(surface);
  use_font(surface, font);
  cairo_text_extents_t extents;
  cairo_text_extents(surface, clean.c_str(), &extents);
  cairo_restore(surface);
  return extents.width;
}

// Fills lines greedily, breaking at spaces and after hyphens. A single piece wider than the
// maximum is left whole on its own line; fit_cover_text deals with that case.
std::vector<std::string> wrap_cover_text(cairo_t* surface, std::string_view text, const CoverFont& font,
                                         double max_width_px) {
  std::vector<std::string> lines;
  try {
    std::string normalized = normalize_whitespace(drawable_text(text));
    if (normalized.empty()) return lines;
    // Pieces: words split after each hyphen; `joins_word` marks a piece that
    // continues the word before it (joined without a space).
    struct Piece {
      std::string text;
      bool joins_word = false;
    };
    // For "sosiaali- ja terveys-palvelut" the pieces are "sosiaali-", "ja", "terveys-" and
    // "palvelut", and the last one is marked as joining the piece before it.
    std::vector<Piece> pieces;
    std::size_t start = 0;
    while (start <= normalized.size()) {
      std::size_t end = normalized.find(' ', start);
      if (end == std::string::npos) end = normalized.size();
      std::string_view word(normalized.data() + start, end - start);
      bool first = true;
      std::size_t from = 0;
      while (from < word.size()) {
        std::size_t hyphen = word.find('-', from);
        // The cut lies after the hyphen, so the hyphen stays at the end of the upper line when the
        // word is broken there.
        std::size_t cut = hyphen == std::string_view::npos ? word.size() : hyphen + 1;
        pieces.push_back({std::string(word.substr(from, cut - from)), !first});
        first = false;
        from = cut;
      }
      start = end + 1;
    }
    std::string current;
    for (const Piece& piece : pieces) {
      // A line's first piece is taken without measuring, which ensures progress even when it is
      // too wide.
      if (current.empty()) {
        current = piece.text;
        continue;
      }
      std::string candidate = current;
      if (!(piece.joins_word && ends_with(current, "-"))) candidate += ' ';
      candidate += piece.text;
      // The whole candidate line is measured again instead of adding up widths, as ink widths of
      // separate pieces leave out the spaces between them.
      if (measure_cover_text_width(surface, candidate, font) <= max_width_px) {
        current = std::move(candidate);
      } else {
        lines.push_back(std::move(current));
        current = piece.text;
      }
    }
    if (!current.empty()) lines.push_back(std::move(current));
  } catch (...) {
  }
  return lines;
}

// Returns the y for whatever comes next: the last drawn bottom rounded down plus the gap, so a
// bottom of 136.4 with a gap of 10 gives 146. Empty lines take no room, and without any line to
// draw y comes back unchanged. The boxes are appended to `drawn`, so several calls can share one
// list.
int draw_cover_lines(cairo_t* surface, int x, int y, const std::vector<std::string>& lines, const CoverFont& font,
                     std::string_view fill_color, int line_gap_px, std::vector<CoverTextBox>* drawn) {
  if (!surface || !font.face) return y;
  double current = y;
  try {
    for (const std::string& line : lines) {
      if (line.empty()) continue;
      CoverTextBox box;
      double bottom = draw_text_at(surface, x, current, drawable_text(line), font, fill_color, &box);
      if (drawn) drawn->push_back(std::move(box));
      current = std::floor(bottom) + line_gap_px;
    }
  } catch (...) {
  }
  return static_cast<int>(current);
}

// Codes other than English and Swedish get the Finnish text.
std::string client_placeholder(std::string_view language) {
  const std::string code = normalize_language_code(std::string(language));
  if (code == "en") return "[Client]";
  if (code == "sv") return "[Beställare]";
  return "[Tilaaja]";
}

namespace {

// The line broken between characters into pieces no wider than the maximum
// (at least one character each).
std::vector<std::string> break_between_characters(cairo_t* surface, const std::string& line, const CoverFont& font,
                                                  double max_width_px) {
  std::vector<std::string> pieces;
  // Counted in code points, so a multi-byte character such as "ä" is not cut in the middle.
  const std::size_t count = code_point_count(line);
  std::size_t start = 0;
  while (start < count) {
    // Starts at one character even if that is too wide; otherwise the loop could not move forward.
    std::size_t length = 1;
    while (start + length < count &&
           measure_cover_text_width(surface, utf8_substr(line, start, length + 1), font) <= max_width_px) {
      ++length;
    }
    pieces.push_back(utf8_substr(line, start, length));
    start += length;
  }
  return pieces;
}

// Needed besides the line count, because wrapping can leave a single long word wider than the
// column. An empty list fits.
bool lines_fit(cairo_t* surface, const std::vector<std::string>& lines, const CoverFont& font, double max_width_px) {
  return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return measure_cover_text_width(surface, line, font) <= max_width_px;
  });
}

}  // namespace

// Tries the full size first and then smaller ones until both the line count and the widths fit.
// The font in the result is null if loading failed, so it must be tested before use.
FittedCoverText fit_cover_text(cairo_t* surface, std::string_view text, const std::string& font_path, double size_px,
                               double min_size_px, bool bold_fallback, double max_width_px, std::size_t max_lines) {
  FittedCoverText fitted;
  // A minimum above the starting size is lowered to it, which leaves just one size to try.
  min_size_px = std::min(min_size_px, size_px);
  // Steps of about 6 %: fine enough that a title is not shrunk much more than it needs.
  for (double size = size_px;; size = std::max(min_size_px, std::floor(size * 0.94))) {
    fitted.font = load_cover_font(font_path, size, bold_fallback);
    if (!fitted.font) return fitted;
    fitted.lines = wrap_cover_text(surface, text, *fitted.font, max_width_px);
    // A limit of 0 lines is treated as 1.
    if (fitted.lines.size() <= std::max<std::size_t>(1, max_lines) &&
        lines_fit(surface, fitted.lines, *fitted.font, max_width_px)) {
      return fitted;
    }
    // Tested after the attempt, so the minimum itself is tried too. From 48 down to 26 the sizes
    // are 48, 45, 42, 39, 36, 33, 31, 29, 27 and 26.
    if (size <= min_size_px) break;
  }
  // Nothing fitted even at the minimum size. Lines that are too wide are cut between characters,
  // and no text is dropped, so the result can have more than max_lines lines.
  std::vector<std::string> broken;
  for (const std::string& line : fitted.lines) {
    if (measure_cover_text_width(surface, line, *fitted.font) <= max_width_px) {
      broken.push_back(line);
    } else {
      for (std::string& piece : break_between_characters(surface, line, *fitted.font, max_width_px)) {
        broken.push_back(std::move(piece));
      }
    }
  }
  fitted.lines = std::move(broken);
  return fitted;
}

// Strips a fixed ending and a leading "Tarjous:", "Offer:" or "Anbud:", then applies sentence
// case. An empty title becomes "Tarjous"; if a step throws, the title is returned with only its
// whitespace normalised.
std::string simplified_cover_title(std::string_view title) {
  try {
    std::string normalized = normalize_whitespace(title);
    if (normalized.empty()) return "Tarjous";
    static const Regex trailing_plan(R"(\s*[–-]\s*Kelvora Groupin toteutussuunnitelma$)", Regex::ICASE);
    static const Regex leading_offer(R"(^(?:tarjous|offer|anbud)\s*:\s*)", Regex::ICASE);
    static const Regex long_compound(R"(\bAsumisneuvontalainsäädännön\b)", Regex::ICASE);
    std::string text = trailing_plan.replace_all(normalized, "");
    text = trim(leading_offer.replace_all(text, ""));
    // A title that consists of nothing but the prefix, such as "Offer:", would end up empty, so
    // the unstripped text is used for it.
    text = sentence_case_text(text.empty() ? normalized : text);
    // The added hyphen gives wrap_cover_text a place to break this long word.
    return long_compound.replace_all(text, "Asumisneuvonta-lainsäädännön");
  } catch (...) {
    return normalize_whitespace(title);
  }
}

// Returns the path of the saved PNG, or nothing on failure; exceptions do not leave the function.
// The boxes of drawn text go to `drawn` when given, in drawing order.
std::optional<std::string> build_cover_image(const fs::path& run_dir, const Json& payload, long long usable_width_emu,
                                             long long usable_height_emu, const CoverAssets& assets,
                                             std::vector<CoverTextBox>* drawn) {
  try {
    const std::string language = document_language(payload);
    auto fixed = [&](std::string_view key) { return localized_fixed_text(language, key); };

    // Values.
    std::string client = meta_text(payload, "client_name");
    if (client.empty()) client = client_placeholder(language);
    std::string document_date = meta_text(payload, "document_date");
    if (document_date.empty()) document_date = "-";
    std::string valid_until = meta_text(payload, "valid_until");
    if (valid_until.empty()) valid_until = "-";
    std::string title = meta_text(payload, "procurement_title");
    if (title.empty()) title = normalized_text_of(json_field(payload, "title"));
    title = title.empty() ? fixed("cover_main_title") : simplified_cover_title(title);

    // Canvas: the page's aspect, never flatter than 1.2.
    const int width = COVER_IMAGE_WIDTH_PX;
    // Also used when either page extent is unknown. A page of 210 by 297 gives 1.414; the same
    // page in landscape gives 0.707 and is raised to 1.2.
    double ratio = 1.2;
    if (usable_width_emu > 0 && usable_height_emu > 0) {
      ratio = std::max(1.2, static_cast<double>(usable_height_emu) / static_cast<double>(usable_width_emu));
    }
    const double height_d = width * ratio;
    // Cairo's image surfaces cannot exceed 32767 pixels a side. Written as a negation so that a
    // NaN is refused too, before the conversion to int.
    if (!(height_d < 32767)) return std::nullopt;
    const int height = static_cast<int>(height_d);
    // An opaque canvas: the saved PNG is RGB without alpha.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    ContextPtr owner(cairo_create(surface.get()));
    cairo_t* cr = owner.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    set_color(cr, COVER_ACCENT_COLOR);
    cairo_paint(cr);

    // Layout.
    const int margin_x = static_cast<int>(width * 0.075);
    // Some positions below are fractions of the canvas, while others, such as the recipient's
    // divider at 782, are fixed pixels; a change of the canvas width has to consider both kinds.
    const int top = static_cast<int>(height * 0.065);

    // Fonts.
    const fs::path font_dir = assets.resources_dir / FONT_FOLDER;
    auto font = [&](const char* file, double size, bool bold_fallback) {
      return load_cover_font((font_dir / file).string(), size, bold_fallback);
    };
    // The fitted texts load their own sizes; these two are drawn as they are.
    CoverFontPtr main_title_font = font(FONT_BLACK_FILE, 132, true);
    CoverFontPtr confidential_body_font = font(FONT_LIGHT_FILE, 24, false);
    if (!main_title_font || !confidential_body_font) return std::nullopt;
    const char* white = COVER_WHITE_COLOR;

    // Every text is fitted into its column with the font it is drawn in, so
    // a long client, title or contact detail wraps or shrinks instead of
    // running over a divider or off the page.
    auto draw = [&](int x, int y, const std::vector<std::string>& lines, const CoverFont& f, int gap) {
      return draw_cover_lines(cr, x, y, lines, f, white, gap, drawn);
    };
    // Returns the y below the drawn text, or the y it was given when no font could be loaded.
    auto draw_fitted = [&](int x, int y, std::string_view text, const char* file, double size, double min_size,
                           bool bold_fallback, double max_width, std::size_t max_lines, int gap) {
      FittedCoverText fitted =
          fit_cover_text(cr, text, (font_dir / file).string(), size, min_size, bold_fallback, max_width, max_lines);
      return fitted.font ? draw(x, y, fitted.lines, *fitted.font, gap) : y;
    };
    // Each entry is fitted by itself to one line, from 34 down to 22, so a long address shrinks
    // without affecting its neighbours. The y carried from entry to entry keeps them stacked.
    auto draw_column = [&](int x, int y, const std::vector<std::string>& lines, double max_width, int gap) {
      for (const std::string& line : lines) {
        y = draw_fitted(x, y, line, FONT_REGULAR_FILE, 34, 22, false, max_width, 1, gap);
      }
    };

    // Company block.
    const CompanyProfile& company = company_profile();
    const int divider_x = static_cast<int>(width * 0.32);
    const int right_column_x = divider_x + 22;
    const fs::path logo_path = assets.resources_dir / LOGO_FOLDER / LOGO_FILE;
    // Decided before the text is drawn, because the contact column beside the logo gets its width
    // from it: up to 24 pixels before the logo, or to the right margin when there is none.
    const bool has_logo = is_existing_file(logo_path);
    const int logo_x = static_cast<int>(width * 0.66);
    draw_column(margin_x, top, {COMPANY_NAME, company.street_address, company.postal_code_city},
                divider_x - 16 - margin_x, 10);
    draw_vertical_line(cr, divider_x, top, top + 95, 3, white);
    draw_column(right_column_x, top, {company.email, company.web_address, "Y-tunnus: " + company.business_id},
                (has_logo ? logo_x - 24 : width - margin_x) - right_column_x, 8);

    // Logo.
    if (has_logo) {
      bool pasted = false;
      // The logo starts at 66 % of the width and takes 23 %, so it ends at 89 %, inside the right
      // margin at 92.5 %.
      SurfacePtr logo = load_logo(logo_path, static_cast<int>(width * 0.23));
      if (logo) {
        cairo_save(cr);
        cairo_set_source_surface(cr, logo.get(), logo_x, top + 4);
        cairo_paint(cr);
        cairo_restore(cr);
        pasted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      }
      // Covers a logo file that exists but cannot be read or has no visible pixels. With no file
      // at all this corner stays empty.
      if (!pasted) draw(1190, top, {LOGO_TEXT}, *main_title_font, 0);
    }

    // Main title and its rule.
    const int c = static_cast<int>(height * 0.362);
    const int rule_x = static_cast<int>(width * 0.48);
    draw_fitted(175, c, fixed("cover_main_title"), FONT_BLACK_FILE, 132, 72, true, rule_x - 24 - 175, 1, 0);

    // Offer title: beside the rule, down to the meta block at most.
    const int m = static_cast<int>(height * 0.73);
    const int title_x = rule_x + 56;
    // The smaller of the two limits applies. On a canvas 1,000 pixels wide they are 310 and 1000 -
    // 75 - 536 = 389, so the title gets 310.
    const int title_width = std::min(static_cast<int>(width * 0.31), width - margin_x - title_x);
    const int title_bottom = draw_fitted(title_x, c + 18, title, FONT_MEDIUM_FILE, 48, 26, true, title_width, 6, 10);
    // The double rule has a minimum length and grows when a title of several lines reaches further
    // down.
    const int rule_bottom = std::max(c + 225, title_bottom);
    draw_vertical_line(cr, rule_x, c - 8, rule_bottom, 2, white);
    draw_vertical_line(cr, rule_x + 16, c - 8, rule_bottom, 2, white);

    // Recipient, date and validity, each left of or right of the divider.
    const int meta_divider_x = 782;
    const int meta_x = static_cast<int>(width * 0.51);
    // That is 782 - 24 - 170 = 588 pixels, ending 24 short of the divider.
    const double recipient_width = meta_divider_x - 24 - 170;
    const double meta_width = width - margin_x - meta_x;
    draw_fitted(170, m, fixed("cover_recipient"), FONT_LIGHT_FILE, 34, 24, false, recipient_width, 1, 0);
    const int client_bottom = draw_fitted(170, m + 58, client, FONT_MEDIUM_FILE, 38, 26, true, recipient_width, 3, 6);
    // The divider grows in the same way when the client's name wraps over up to three lines.
    draw_vertical_line(cr, meta_divider_x, m - 2, std::max(m + 150, client_bottom), 2, white);
    draw_fitted(meta_x, m - 8, fixed("cover_date"), FONT_LIGHT_FILE, 34, 24, false, meta_width, 1, 0);
    draw_fitted(meta_x, m + 28, document_date, FONT_MEDIUM_FILE, 38, 26, true, meta_width, 1, 0);
    draw_fitted(meta_x, m + 86, fixed("cover_valid_until"), FONT_LIGHT_FILE, 34, 24, false, meta_width, 1, 0);
    draw_fitted(meta_x, m + 124, valid_until, FONT_MEDIUM_FILE, 38, 26, true, meta_width, 1, 0);

    // Confidentiality notice.
    draw_fitted(margin_x, height - 150, fixed("cover_confidential_title"), FONT_REGULAR_FILE, 34, 24, false,
                width - 2 * margin_x, 1, 0);
    std::vector<std::string> body_lines =
        wrap_cover_text(cr, fixed("cover_confidential_body"), *confidential_body_font, width - 2 * margin_x);
    draw(margin_x, height - 94, body_lines, *confidential_body_font, 6);

    // A Cairo context keeps its first error and ignores later drawing, so one check here covers
    // the drawing calls above.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());

    // Save next to the run's other files, replacing an earlier picture only once complete.
    const fs::path target_dir = run_dir.empty() ? assets.outputs_dir : run_dir;
    if (target_dir.empty()) return std::nullopt;
    std::error_code ec;
    // The error is not tested here; if the folder could not be created, the write below fails and
    // reports it.
    fs::create_directories(target_dir, ec);
    const fs::path target = target_dir / COVER_IMAGE_FILE_NAME;
    // Kept in the target's own folder so that the rename stays within one file system and can
    // replace the old picture in one step.
    const fs::path temporary = target_dir / (std::string(COVER_IMAGE_FILE_NAME) + ".tmp");
    if (!write_file(temporary, encode_rgb_png(surface.get()))) {
      fs::remove(temporary, ec);
      return std::nullopt;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
      fs::remove(temporary, ec);
      return std::nullopt;
    }
    return target.string();
  } catch (...) {
    return std::nullopt;
  }
}

// Returns the paragraph holding the picture. An empty paragraph means that the table cover was
// built instead or that an exception stopped the work.
Paragraph rebuild_offer_cover(DocxDocument& document, const Json& payload, const fs::path& run_dir,
                              const CoverAssets& assets) {
  try {
    long long page_width = COVER_DEFAULT_PAGE_WIDTH_EMU;
    long long page_height = COVER_DEFAULT_PAGE_HEIGHT_EMU;
    std::vector<Section> sections = document.sections();
    if (!sections.empty()) {
      // Width and height fall back separately, so one missing value does not discard the other.
      page_width = page_extent_emu(sections.front().page_width(), COVER_DEFAULT_PAGE_WIDTH_EMU);
      page_height = page_extent_emu(sections.front().page_height(), COVER_DEFAULT_PAGE_HEIGHT_EMU);
    }

    // Made before the document is touched, so the table cover starts from an unchanged template if
    // this fails.
    std::optional<std::string> picture = build_cover_image(run_dir, payload, page_width, page_height, assets);
    if (!picture) {
      rebuild_offer_cover_legacy(document, payload, assets);
      return {};
    }

    std::vector<Paragraph> paragraphs = document.paragraphs();
    Paragraph noted = paragraphs.empty() ? Paragraph() : paragraphs.front();
    // Collected before the insertion; the first of these tables is the template's cover and is
    // deleted once the picture is in place.
    std::vector<Table> tables = document.tables();

    Paragraph cover = insert_paragraph_before(document, noted, "", "Normal");
    cover.set_alignment("center");
    // The picture is as large as the page, so spacing around its paragraph would take room that
    // the page does not have.
    cover.set_space_before(0);
    cover.set_space_after(0);
    Run run = cover.add_run();
    std::string error = run.add_picture(*picture, page_width, page_height);
    // An empty string means success. Otherwise the new paragraph is taken out again before the
    // table cover is built.
    if (!error.empty()) {
      // The template's cover stays usable as the table cover.
      document.remove(cover);
      rebuild_offer_cover_legacy(document, payload, assets);
      return {};
    }
    set_picture_alt_text(run, cover_alt_text(payload));
    if (!tables.empty()) delete_table(tables.front());
    return cover;
  } catch (...) {
    return {};
  }
}

}  // namespace tq
