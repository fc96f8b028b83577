/*
 * Checks the offer cover from the smallest piece up: simplifying the title, wrapping and fitting
 * text, loading fonts, rendering the PNG and putting it into a document. Text tests measure with
 * the cover code's own functions, so many of their limits follow the font instead of fixed pixel
 * counts. Picture tests render into a temporary directory, read the file back and look for exact
 * colours at known places of a page 1600 pixels wide. Document tests write a small package with a
 * table cover, rebuild the cover and inspect the XML tree, including the case where no picture can
 * be written and a table remains.
 */
#include "export/cover.hpp"

#include "cover_fixture.hpp"
#include "docx_fixture.hpp"
#include "export/docx_template.hpp"
#include "text/unicode.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace tq {
namespace {

using namespace docx_fixture;
using namespace cover_fixture;
namespace fs = std::filesystem;

// --------------------------------------------------------------- pixels

struct Png {
  cairo_surface_t* surface = nullptr;
  // Cairo hands back an error surface rather than null when the file cannot be read, so ok() has
  // to hold before pixels are read.
  explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t rgb(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The stride is in bytes and can exceed four times the width, so the row is found in bytes
    // first and then indexed in 32-bit pixels. The mask drops the top byte, which is alpha or
    // unused. The coordinates are not checked here; count() clips them first.
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] & 0xFFFFFFu;
  }
  // Pixels of the colour in [x0, x1) × [y0, y1), clipped to the picture.
  long count(int x0, int y0, int x1, int y1, std::uint32_t color) const {
    long n = 0;
    for (int y = std::max(0, y0); y < std::min(height(), y1); ++y) {
      // Only exact matches count, so the blended edge pixels of letters and scaled pictures are
      // left out.
      for (int x = std::max(0, x0); x < std::min(width(), x1); ++x) n += rgb(x, y) == color;
    }
    return n;
  }
};

constexpr std::uint32_t ORANGE = 0xFF6632;
constexpr std::uint32_t WHITE = 0xFFFFFF;

// A drawing context for measuring text.
struct Canvas {
  // Declared before cr, because members are initialised in this order and the context is created
  // from the surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 200);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// --------------------------------------------------------------- title and wrapping

TEST(CoverTitle, Simplified) {
  struct Case {
    std::string title;
    std::string expected;
  };
  // The offer word before the colon is dropped in Finnish, English and Swedish, whether written
  // TARJOUS, Offer or anbud. A title all in capitals is put in sentence case: "SELVITYS
  // KOTOUTTAMISEN TILASTA" becomes "Selvitys kotouttamisen tilasta". The long compound gets a
  // hyphen, which gives the wrapping a place to break.
  const std::vector<Case> cases = {
      {"", "Tarjous"},
      {"   ", "Tarjous"},
      {"TARJOUS: SELVITYS KOTOUTTAMISEN TILASTA – KELVORA GROUPIN TOTEUTUSSUUNNITELMA",
       "Selvitys kotouttamisen tilasta"},
      {"Offer : Evaluation of services - Kelvora Groupin toteutussuunnitelma", "Evaluation of services"},
      {"anbud:Utvärdering av tjänster", "Utvärdering av tjänster"},
      // Without the colon the leading word is part of the title.
      {"Tarjouspyyntö koulutuksesta", "Tarjouspyyntö koulutuksesta"},
      // The suffix only counts at the end.
      {"Kelvora Groupin toteutussuunnitelma – luonnos", "Kelvora Groupin toteutussuunnitelma – luonnos"},
      // Nothing left: the normalised title is shown.
      {"Tarjous:", "Tarjous:"},
      {"  Asumisneuvontalainsäädännön   arviointi ", "Asumisneuvonta-lainsäädännön arviointi"},
      {"ASUMISNEUVONTALAINSÄÄDÄNNÖN ARVIOINTI", "Asumisneuvonta-lainsäädännön arviointi"},
      // Only the whole word.
      {"Asumisneuvontalainsäädännöntuki", "Asumisneuvontalainsäädännöntuki"},
  };
  for (const auto& c : cases) EXPECT_EQ(simplified_cover_title(c.title), c.expected) << c.title;
}

TEST(CoverWrap, GreedyAtSpacesAndAfterHyphens) {
  Canvas canvas;
  CoverFontPtr font = load_cover_font(DEJAVU, 48);
  ASSERT_TRUE(font);
  auto width = [&](const std::string& text) { return measure_cover_text_width(canvas.cr, text, *font); };
  struct Case {
    std::string text;
    // Called just before wrapping. Cases that depend on the font measure a known piece of text, so
    // the expected break does not rest on a fixed pixel count.
    std::function<double()> max_width;
    std::vector<std::string> expected;
  };
  // A line exactly as wide as the limit still fits: with the limit at the width of "Selvitys
  // kotouttamisen", both words stay together and "tilasta" moves down. A hyphen stays at the end
  // of its line, so at a limit of 1 pixel "Kelvora-Group-Oy" gives "Kelvora-", "Group-" and "Oy".
  const std::vector<Case> cases = {
      {"", [] { return 1000.0; }, {}},
      {" \t\n ", [] { return 1000.0; }, {}},
      {"Selvitys  kotouttamisen\n tilasta", [] { return 5000.0; }, {"Selvitys kotouttamisen tilasta"}},
      {"Selvitys kotouttamisen tilasta",
       [&] { return width("Selvitys kotouttamisen"); },
       {"Selvitys kotouttamisen", "tilasta"}},
      // The compound breaks after its hyphen when the whole word does not fit.
      {"Asumisneuvonta-lainsäädännön arviointi",
       [&] { return width("Asumisneuvonta-") + 1; },
       {"Asumisneuvonta-", "lainsäädännön", "arviointi"}},
      {"Asumisneuvonta-lainsäädännön arviointi",
       [&] { return width("Asumisneuvonta-lainsäädännön"); },
       {"Asumisneuvonta-lainsäädännön", "arviointi"}},
      // A piece wider than the maximum stays whole on its own line.
      {"Kehittämisohjelmakokonaisuus ja muu", [] { return 10.0; }, {"Kehittämisohjelmakokonaisuus", "ja", "muu"}},
      // A free-standing dash keeps the spaces around it.
      {"Vaihe 1 - vaihe 2", [] { return 5000.0; }, {"Vaihe 1 - vaihe 2"}},
      {"Kelvora-Group-Oy", [] { return 5000.0; }, {"Kelvora-Group-Oy"}},
      {"Kelvora-Group-Oy", [] { return 1.0; }, {"Kelvora-", "Group-", "Oy"}},
      {"--", [] { return 5000.0; }, {"--"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_cover_text(canvas.cr, c.text, *font, c.max_width()), c.expected) << c.text;
  }
  // Wrapped lines never exceed the maximum unless a single piece does.
  const double max = width("Selvitys kotouttamisen");
  for (const std::string& line :
       wrap_cover_text(canvas.cr, "Selvitys kotouttamisen tilasta ja kehittämistarpeista kunnissa", *font, max)) {
    EXPECT_LE(width(line), max) << line;
  }
  // A cairo context keeps its first error, so one check at the end covers all the calls before it.
  EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
}

TEST(CoverWrap, InvalidUtf8DoesNotBreakTheSurface) {
  Canvas canvas;
  CoverFontPtr font = load_cover_font(DEJAVU, 24);
  ASSERT_TRUE(font);
  // The byte C3 opens a two-byte sequence that the space cuts short, and FF never occurs in UTF-8.
  // Cairo's text calls put the context in a lasting error state on such input, so the bytes must
  // be replaced or dropped before they reach it.
  std::vector<std::string> lines = wrap_cover_text(canvas.cr, "Hyv\xC3 \xFFtarjous", *font, 5000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(is_valid_utf8(lines[0]));
  draw_cover_lines(canvas.cr, 0, 0, {"Hyv\xC3\xA4", "\xFF\xFE"}, *font, "FFFFFF", 4);
  EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
}

TEST(CoverLines, NextLineStartsBelowTheDrawnBoxPlusGap) {
  Canvas canvas;
  CoverFontPtr font = load_cover_font(DEJAVU, 20);
  ASSERT_TRUE(font);
  // The result is the y where a further line would start. If one line from y 10 gave 34, its
  // height would be 24, and two lines with a gap of 7 after each should end at 10 + 48 + 14 = 72,
  // within 2 pixels for rounding.
  const int one = draw_cover_lines(canvas.cr, 0, 10, {"Ag"}, *font, "FFFFFF", 0);
  const int two = draw_cover_lines(canvas.cr, 0, 10, {"Ag", "", "Ag"}, *font, "FFFFFF", 7);
  EXPECT_GT(one, 10);
  EXPECT_LT(one, 10 + 2 * 20);
  // The empty line is skipped: two lines, two gaps.
  EXPECT_GE(two, 2 * (one - 10) + 10 + 2 * 7 - 2);
  EXPECT_LE(two, 2 * (one - 10) + 10 + 2 * 7 + 2);
}

// --------------------------------------------------------------- fonts

TEST(CoverFonts, MissingOrBrokenFileFallsBackToTheDefaultFont) {
  TempDir dir;
  { std::ofstream(dir.file("broken.ttf")) << "not a font at all"; }
  struct Case {
    std::string path;
    bool is_default;
  };
  // Each path is tried in both weights. A file that cannot be used still has to yield a working
  // font, not null, and is_default tells the two outcomes apart.
  const std::vector<Case> cases = {
      {DEJAVU, false},      {dir.file("missing.ttf"), true}, {dir.file("broken.ttf"), true},
      {dir.file(""), true},  // a directory
      {"", true},
  };
  Canvas canvas;
  for (const auto& c : cases) {
    for (bool bold : {false, true}) {
      CoverFontPtr font = load_cover_font(c.path, 34, bold);
      ASSERT_TRUE(font) << c.path;
      EXPECT_EQ(font->is_default, c.is_default) << c.path;
      EXPECT_GT(measure_cover_text_width(canvas.cr, "Tarjous", *font), 34) << c.path;
    }
  }
  // The bold stand-in is wider than the regular one.
  EXPECT_GT(measure_cover_text_width(canvas.cr, "Tarjous", *load_cover_font("", 34, true)),
            measure_cover_text_width(canvas.cr, "Tarjous", *load_cover_font("", 34, false)));
}

// --------------------------------------------------------------- picture

// Long values in every language: each drawn line stays inside the page, the
// client left of the meta divider, the title right of its rule and inside the
// page margin; nothing is dropped (every word of both shows up in the lines).
TEST(CoverImage, LongTitleAndClientStayInsideTheirColumns) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  const std::string client = "Hämeenlinnan kaupunki, Hämeenlinnan Terveyspalvelut -liikelaitos ja muut";
  const std::string title = "Tarjouspyyntö hammaslääkäripalveluista (terveyshyötyhammaslääkäri) 2026";
  ASSERT_GE(code_point_count(client), 70u);
  ASSERT_GE(code_point_count(title), 70u);
  for (const char* language : {"fi", "en", "sv"}) {
    SCOPED_TRACE(language);
    Json payload = realistic_payload(language);
    payload["document_meta"]["client_name"] = client;
    payload["document_meta"]["procurement_title"] = title;
    std::vector<CoverTextBox> drawn;
    // The run directory does not exist in the first round, so the renderer has to create it. The
    // last argument collects a box for each text drawn.
    ASSERT_TRUE(build_cover_image(dir.file("run"), payload, COVER_DEFAULT_PAGE_WIDTH_EMU, COVER_DEFAULT_PAGE_HEIGHT_EMU,
                                  assets, &drawn));
    ASSERT_FALSE(drawn.empty());
    std::string client_text, title_text;
    for (const CoverTextBox& box : drawn) {
      SCOPED_TRACE(box.text);
      EXPECT_GE(box.left, 0);
      EXPECT_LE(box.right, 1600);
      EXPECT_GE(box.top, 0);
      EXPECT_LE(box.bottom, 2262);
      // Sorts the boxes into columns by position. The client column takes boxes that start left of
      // 700 and between about 1691 and 2102 down; the title column takes those right of 800 and
      // between 818 and about 1631. Other boxes get the page bounds check alone.
      const bool client_column = box.left < 700 && box.top > 2262 * 0.73 + 40 && box.top < 2262 - 160;
      const bool title_column = box.left > 800 && box.top > 818 && box.top < 2262 * 0.73 - 20;
      if (client_column) {
        EXPECT_LT(box.right, 782) << "crosses the meta divider";
        client_text += box.text + " ";
      }
      if (title_column) {
        EXPECT_LE(box.right, 1600 - 120) << "runs into the page margin";
        title_text += box.text + " ";
      }
    }
    for (const std::string word : {"Hämeenlinnan", "Terveyspalvelut", "liikelaitos", "muut"}) {
      EXPECT_TRUE(contains(client_text, word)) << client_text;
    }
    for (const std::string word : {"hammaslääkäripalveluista", "2026"}) {
      EXPECT_TRUE(contains(title_text, word)) << title_text;
    }
    // Only the start of this compound is looked for, because the rest may stand on the next line.
    EXPECT_TRUE(contains(title_text, "(terveyshyöty")) << title_text;
  }
}

// Text that fits keeps its size and wrapping; text too long for its lines is
// drawn smaller; a single piece wider than the column even at the smallest
// size is broken between characters rather than left to run off.
TEST(CoverFit, ShrinksThenBreaksAndNeverDrops) {
  Canvas canvas;
  ASSERT_TRUE(canvas.cr);
  // The numbers are the wanted size 48, the smallest allowed size 30, a column of 496 pixels and
  // at most 2 lines.
  const FittedCoverText fits = fit_cover_text(canvas.cr, "Selvitys", DEJAVU, 48, 30, false, 496, 2);
  ASSERT_TRUE(fits.font);
  EXPECT_EQ(fits.font->size_px, 48);
  EXPECT_EQ(fits.lines, (std::vector<std::string>{"Selvitys"}));

  const std::string long_text = "Selvitys kotouttamisen tilasta ja kehittämistarpeista kunnissa";
  const FittedCoverText shrunk = fit_cover_text(canvas.cr, long_text, DEJAVU, 48, 20, false, 496, 2);
  ASSERT_TRUE(shrunk.font);
  EXPECT_LT(shrunk.font->size_px, 48);
  EXPECT_LE(shrunk.lines.size(), 2u);
  for (const std::string& line : shrunk.lines) EXPECT_LE(measure_cover_text_width(canvas.cr, line, *shrunk.font), 496);

  const std::string word = "Terveyshyötyhammaslääkäripalvelukokonaisuus";
  // One word of over 40 letters cannot fit 300 pixels at size 40. The size stops at that floor,
  // and the word takes more than the one line asked for instead of losing letters.
  const FittedCoverText broken = fit_cover_text(canvas.cr, word, DEJAVU, 48, 40, false, 300, 1);
  ASSERT_TRUE(broken.font);
  EXPECT_EQ(broken.font->size_px, 40);
  EXPECT_GT(broken.lines.size(), 1u);
  std::string joined;
  for (const std::string& line : broken.lines) {
    EXPECT_LE(measure_cover_text_width(canvas.cr, line, *broken.font), 300) << line;
    joined += line;
  }
  // Joining the pieces gives the word back exactly, so no hyphen is added and nothing is lost at a
  // break.
  EXPECT_EQ(joined, word);
}

TEST(CoverImage, RealisticPayloadOnA4) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  fs::create_directories(dir.file("run"));
  auto started = std::chrono::steady_clock::now();
  std::optional<std::string> path = build_cover_image(
      dir.file("run"), realistic_payload(), COVER_DEFAULT_PAGE_WIDTH_EMU, COVER_DEFAULT_PAGE_HEIGHT_EMU, assets);
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The time goes into the test report only; no limit is checked, so a slow machine does not fail
  // the test.
  RecordProperty("cover_render_ms", std::to_string(elapsed));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.file("run") + "/cover_page.png");
  Png png(*path);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), 1600);
  EXPECT_EQ(png.height(), 2262);
  // Saved opaque.
  EXPECT_EQ(cairo_image_surface_get_format(png.surface), CAIRO_FORMAT_RGB24);
  EXPECT_EQ(png.rgb(5, 5), ORANGE);
  EXPECT_EQ(png.rgb(1595, 2257), ORANGE);
  // White on orange and nothing else: every pixel is a blend of the two, which
  // also shows that every row of the written file decodes as drawn.
  long off_blend = 0;
  for (int y = 0; y < png.height(); ++y) {
    for (int x = 0; x < png.width(); ++x) {
      const std::uint32_t p = png.rgb(x, y);
      const int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Green tells how much white is in the pixel, and blue has to agree. For green 0xB3, or 179,
      // t is 77 / 153 = 0.503 and blue should be near 50 + 0.503 × 205 = 153, within 3 for
      // rounding. Red is 0xFF in both colours.
      const double t = (g - 0x66) / double(0xFF - 0x66);
      off_blend += r != 0xFF || g < 0x66 || std::abs(b - (0x32 + t * (0xFF - 0x32))) > 3;
    }
  }
  EXPECT_EQ(off_blend, 0);

  struct Region {
    const char* what;
    int x0, y0, x1, y1;
    bool white;
  };
  // Tops of the title block, of the recipient and date block and of the company block. 1651 is
  // 0.73 of the height 2262.
  const int c = 818, m = 1651, top = 147;
  const std::vector<Region> regions = {
      {"main title", 175, c, 760, c + 140, true},
      {"title rule", 767, c - 8, 770, c + 225, true},
      {"second rule", 783, c - 8, 786, c + 225, true},
      {"offer title", 824, c + 18, 1320, c + 300, true},
      {"company block", 120, top, 500, top + 140, true},
      {"company divider", 511, top, 514, top + 95, true},
      {"recipient", 170, m, 760, m + 110, true},
      {"dates", 816, m - 8, 1500, m + 180, true},
      {"confidentiality", 120, 2262 - 150, 1480, 2262 - 20, true},
      {"no logo without its file", 1100, top, 1600, top + 100, false},
      {"left of the main title", 0, c, 170, c + 140, false},
  };
  for (const auto& r : regions) {
    long white = png.count(r.x0, r.y0, r.x1, r.y1, WHITE);
    if (r.white) {
      EXPECT_GT(white, 50) << r.what;
    } else {
      EXPECT_EQ(white, 0) << r.what;
    }
  }
}

TEST(CoverImage, HeightFollowsThePageButIsNeverFlatterThan1_2) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  struct Case {
    long long width_emu, height_emu;
    int height_px;
  };
  // The height is 1600 times the page's height over its width, with 1.2 as the lowest ratio. US
  // legal gives 12801600 / 7772400 × 1600 = 2635.3, so 2635; a square page would give 1600 and is
  // raised to 1.2 × 1600 = 1920.
  const std::vector<Case> cases = {
      {COVER_DEFAULT_PAGE_WIDTH_EMU, COVER_DEFAULT_PAGE_HEIGHT_EMU, 2262},
      {COVER_DEFAULT_PAGE_HEIGHT_EMU, COVER_DEFAULT_PAGE_WIDTH_EMU, 1920},  // landscape
      {5000000, 5000000, 1920},                                             // square
      {0, 0, 1920},                                                         // no usable size
      {7772400, 12801600, 2635},                                            // US legal
  };
  for (const auto& c : cases) {
    std::optional<std::string> path = build_cover_image("", realistic_payload(), c.width_emu, c.height_emu, assets);
    ASSERT_TRUE(path);
    // Without a run directory the picture goes to the outputs directory.
    EXPECT_EQ(*path, dir.file("outputs") + "/cover_page.png");
    Png png(*path);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 1600);
    EXPECT_EQ(png.height(), c.height_px) << c.width_emu << "x" << c.height_emu;
  }
}

TEST(CoverImage, LogoIsPastedAndAnUnreadableOneIsReplacedByText) {
  struct Case {
    const char* what;
    int logo;  // 0 none, 1 readable, 2 unreadable
    long min_white, max_white;
  };
  const int top = 147;
  const std::vector<Case> cases = {
      {"without a logo", 0, 0, 0},
      // A 40×20 block scaled to 368 wide after cropping: 368 × 184 white.
      {"with a logo", 1, 366 * 182, 368 * 186},
      {"unreadable logo", 2, 100, 410 * 200},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CoverAssets assets = bare_assets(dir);
    fs::create_directories(assets.resources_dir / "logos");
    const std::string logo = (assets.resources_dir / "logos" / "KelvoraGroup-Logo-White.png").string();
    if (c.logo == 1) write_logo_png(logo);
    if (c.logo == 2) std::ofstream(logo) << "garbage";
    std::optional<std::string> path = build_cover_image(
        dir.file("run"), realistic_payload(), COVER_DEFAULT_PAGE_WIDTH_EMU, COVER_DEFAULT_PAGE_HEIGHT_EMU, assets);
    ASSERT_TRUE(path) << c.what;
    Png png(*path);
    ASSERT_TRUE(png.ok());
    long white = png.count(1050, top, 1600, top + 200, WHITE);
    EXPECT_GE(white, c.min_white) << c.what;
    EXPECT_LE(white, c.max_white) << c.what;
    if (c.logo == 1) {
      // The logo covers x 1056 to 1423 and y 151 to 334. The first two points are near opposite
      // corners inside it; the other two lie just right of it and just below it, where the
      // background must show.
      EXPECT_EQ(png.rgb(1056, top + 4), WHITE);
      EXPECT_EQ(png.rgb(1056 + 367, top + 4 + 183), WHITE);
      EXPECT_EQ(png.rgb(1056 + 369, top + 4 + 100), ORANGE);
      EXPECT_EQ(png.rgb(1056 + 100, top + 4 + 186), ORANGE);
    }
  }
}

TEST(CoverImage, ReplacesAnEarlierPictureAndFailsWhenItCannotWrite) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  fs::create_directories(dir.file("run"));
  { std::ofstream(dir.file("run/cover_page.png")) << "old"; }
  ASSERT_TRUE(build_cover_image(dir.file("run"), Json::object(), 1, 2, assets));
  EXPECT_TRUE(Png(dir.file("run/cover_page.png")).ok());
  EXPECT_FALSE(fs::exists(dir.file("run/cover_page.png.tmp")));
  // A "directory" that is a file.
  { std::ofstream(dir.file("blocked")) << "x"; }
  // The path names a plain file, so nothing can be created under it; the failure comes back as an
  // empty optional.
  EXPECT_FALSE(build_cover_image(dir.file("blocked"), realistic_payload(), 1, 2, assets));
}

TEST(CoverImage, ConcurrentRendersShareFontsSafelyAndAgree) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  std::vector<std::optional<std::string>> paths(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // i is captured by value because the loop goes on while the thread runs. Each thread fills its
    // own slot of a vector that already has its full size, so no lock is needed, and each has its
    // own directory because the file name is the same for all.
    threads.emplace_back([&, i] {
      paths[i] = build_cover_image(dir.file("run" + std::to_string(i)), realistic_payload(),
                                   COVER_DEFAULT_PAGE_WIDTH_EMU, COVER_DEFAULT_PAGE_HEIGHT_EMU, assets);
    });
  }
  for (auto& thread : threads) thread.join();
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(paths[0]);
  const std::string first = bytes(*paths[0]);
  EXPECT_GT(first.size(), 1000u);
  for (const auto& path : paths) {
    ASSERT_TRUE(path);
    // Equal bytes mean that thread timing leaves no trace in the picture.
    EXPECT_EQ(bytes(*path), first);
  }
}

// --------------------------------------------------------------- cover in the document

TEST(CoverDocument, PictureAtExactlyThePageSizeWithAltText) {
  struct Case {
    const char* what;
    std::string section;
    long long cx, cy;
    Json payload;
    std::string alt_title;
    std::vector<std::string> alt_parts;
  };
  const std::string letter = "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";
  // Page sizes are in twentieths of a point and picture sizes in EMU, with 914400 / 1440 = 635 EMU
  // to one unit: 11906 × 635 = 7560310 and 16838 × 635 = 10692130 for A4. Without a section the A4
  // size is used, and an empty payload falls back to the default title and "[Tilaaja]". The offer
  // language changes the labels, not the title itself.
  const std::vector<Case> cases = {
      {"A4 template",
       final_sect(),
       7560310,
       10692130,
       realistic_payload(),
       "Tarjous",
       {"Tarjous: Selvitys kotouttamisen tilasta ja kehittämistarpeista kunnissa",
        "Vastaanottaja: Työ- ja elinkeinoministeriö"}},
      {"no section",
       "",
       7560310,
       10692130,
       Json::object(),
       "Tarjous",
       {"Tarjous: Tarjous", "Vastaanottaja: [Tilaaja]"}},
      {"letter page, English",
       letter,
       12240LL * 635,
       15840LL * 635,
       realistic_payload("en"),
       "Offer",
       {"Offer: Selvitys", "Recipient: Työ- ja elinkeinoministeriö"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const CoverAssets assets = bare_assets(dir);
    fs::create_directories(dir.file("run"));
    auto doc = open_body(dir, cover_table_xml() + p("Tarjouksemme") + p("Hinta") + c.section);
    ASSERT_TRUE(doc);
    Paragraph cover = rebuild_offer_cover(*doc, c.payload, dir.file("run"), assets);
    ASSERT_TRUE(cover) << c.what;
    EXPECT_TRUE(fs::exists(dir.file("run/cover_page.png")));
    // The cover table is gone and the picture paragraph comes first.
    EXPECT_TRUE(doc->tables().empty()) << c.what;
    std::vector<DocxElement> body = doc->body_elements();
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(body.front().same_element(cover)) << c.what;
    EXPECT_EQ(cover.alignment(), "center");
    // The picture is as tall as the page, so any spacing would come on top of a full page.
    EXPECT_EQ(cover.space_before(), 0.0);
    EXPECT_EQ(cover.space_after(), 0.0);
    // The picture paragraph gives the empty first text; the paragraphs after the old cover stay in
    // order.
    EXPECT_EQ(body_texts(*doc), (std::vector<std::string>{"", "Tarjouksemme", "Hinta"}));

    pugi::xml_node extent = find_named(cover.node(), "wp:extent");
    ASSERT_TRUE(extent) << c.what;
    EXPECT_EQ(extent.attribute("cx").as_llong(), c.cx) << c.what;
    EXPECT_EQ(extent.attribute("cy").as_llong(), c.cy) << c.what;
    pugi::xml_node doc_pr = find_named(cover.node(), "wp:docPr");
    ASSERT_TRUE(doc_pr);
    EXPECT_EQ(std::string(doc_pr.attribute("title").value()), c.alt_title) << c.what;
    const std::string descr = doc_pr.attribute("descr").value();
    for (const std::string& part : c.alt_parts) EXPECT_TRUE(contains(descr, part)) << c.what << ": " << descr;

    // The saved package carries the picture.
    auto [saved, error] = doc->save(dir.file("out.docx"));
    ASSERT_TRUE(saved) << error;
    const std::string xml = read_member(dir.file("out.docx"), "word/document.xml");
    EXPECT_TRUE(contains(xml, "descr=\"")) << c.what;
    auto [reopened, open_error] = DocxDocument::open(dir.file("out.docx"));
    ASSERT_TRUE(reopened) << open_error;
    EXPECT_TRUE(reopened->tables().empty());
  }
}

TEST(CoverDocument, NoPictureWrittenBuildsTheTableCover) {
  TempDir dir;
  const CoverAssets assets = bare_assets(dir);
  { std::ofstream(dir.file("blocked")) << "x"; }
  auto doc = open_body(dir, cover_table_xml() + p("Hinta") + final_sect());
  ASSERT_TRUE(doc);
  // The file in place of the run directory makes rendering fail. An empty paragraph comes back and
  // a table stays as the cover.
  Paragraph cover = rebuild_offer_cover(*doc, realistic_payload("en"), dir.file("blocked"), assets);
  EXPECT_FALSE(cover);
  ASSERT_EQ(doc->tables().size(), 1u);
  const std::string text = cover_cell(*doc).node().text().as_string();
  // The runs are compared whole, so the template's own "Tarjouksen otsikko tässä" cannot pass for
  // the expected "Tarjous".
  std::vector<std::string> runs = run_texts(cover_cell(*doc).node());
  // Finnish whatever the offer language.
  for (const char* expected : {"Tarjous", "SALASSAPIDETTÄVÄ"}) {
    EXPECT_NE(std::find(runs.begin(), runs.end(), expected), runs.end()) << expected;
  }
  // The payload is English, so a run "Offer" would mean that the offer language had reached the
  // table cover.
  EXPECT_EQ(std::find(runs.begin(), runs.end(), "Offer"), runs.end());
}

}  // namespace
}  // namespace tq
