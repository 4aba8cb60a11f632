// Draw-list execution on SDL's software renderer, read back pixel by pixel: shapes, clip,
// text with the interface fonts, images, the interface scale and the font cache.
#include "../../src/graphics/sdl2/sdl2.h"
#include "../fixtures/bounded_call.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace qv::sdl2;

namespace {

// Tests that point QUOVIX_APPDIR at a directory of their own set it back to this path before they
// end, because the variable and the font cache are shared by the whole process.
const std::string k_assets = std::string(QV_SOURCE_DIR) + "/assets";

// googletest runs SetUp once before the first test and TearDown once after the last, so the tests
// share one SDL_ttf session and one font cache. A test that needs a cold cache calls fonts_close
// itself.
class fonts_env : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QUOVIX_APPDIR", k_assets.c_str(), 1);
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    }
    void TearDown() override {
        // The cached fonts have to be closed while SDL_ttf is still initialised, so this comes
        // before TTF_Quit.
        fonts_close();
        TTF_Quit();
    }
};
// Initialising this constant registers the environment before the tests run. googletest takes
// ownership of the object, so nothing here deletes it.
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new fonts_env);

struct rgb {
    int r, g, b;
    bool operator==(const rgb&) const = default;
};

// Lets googletest print the three channels when an EXPECT_EQ on a pixel fails.
std::ostream& operator<<(std::ostream& os, const rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A software renderer over an ARGB surface, cleared to black.
struct canvas {
    SDL_Surface* surface;
    SDL_Renderer* renderer;

    // Many tests rely on the default size: (199, 119) is the last pixel and 200 * 120 is the count
    // when everything is lit.
    explicit canvas(int w = 200, int h = 120) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }
    ~canvas() {
        // The renderer draws into the surface, so it is destroyed first.
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
    // Through SDL's renderer calls, or (direct) written into the surface as a window's
    // software renderer is.
    void run(const qv_renderable* list, float scale = 1, bool direct = false) {
        execute(renderer, list, scale, direct ? surface : nullptr);
        // SDL may hold draw calls back in a batch. Without the flush, reading the surface's memory
        // straight afterwards could miss them.
        SDL_RenderFlush(renderer);
    }
    // There is no bounds check, so x and y must lie on the surface. The pitch is in bytes, which
    // is why the row offset is added before the cast to 32-bit pixels. Alpha is dropped:
    // 0xff7f3fff reads as (127, 63, 255).
    rgb at(int x, int y) const {
        auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
        uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    }
    // Lit pixels (any channel above 0) inside [x0, x1) x [y0, y1).
    int lit(int x0, int y0, int x1, int y1) const {
        // The bounds are clamped to the surface, so a region that hangs over an edge counts only
        // the pixels that exist. An inverted or empty region gives 0.
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, surface->h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, surface->w); ++x)
                if (!(at(x, y) == rgb{0, 0, 0})) ++n;
        return n;
    }
    int lit() const { return lit(0, 0, surface->w, surface->h); }
    // Both canvases must have the same size, since only this one's width and height are used. Rows
    // are compared one by one because the pitch may include padding, and the alpha bytes count
    // too, unlike in at().
    bool same_pixels(const canvas& o) const {
        for (int y = 0; y < surface->h; ++y)
            if (std::memcmp(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch,
                            static_cast<const uint8_t*>(o.surface->pixels) + y * o.surface->pitch,
                            size_t(surface->w) * 4) != 0)
                return false;
        return true;
    }
};

// A fresh list from the pool for each test.
struct list_guard {
    qv_renderable* list = qv_renderable_acquire();
    // The release call names no list, so it is not limited to this guard's own. Tests that call it
    // by hand before acquiring a second list do not touch the first one again.
    ~list_guard() { qv_renderable_release_all(); }
    // Lets a guard be passed straight to the qv_draw calls and to canvas::run.
    operator qv_renderable*() const { return list; }
};

const rgb k_black{0, 0, 0}, k_white{255, 255, 255};

}  // namespace

TEST(Sdl2Draw, ClearTruncatesItsComponents) {
    canvas c;
    list_guard l;
    // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, so truncation gives 127 and 63 where rounding
    // would give 128 and 64.
    qv_draw_clear(l, 0.5f, 0.25f, 1.0f, 1.0f);
    c.run(l);
    EXPECT_EQ(c.at(0, 0), (rgb{127, 63, 255}));
    EXPECT_EQ(c.at(199, 119), (rgb{127, 63, 255}));
}

TEST(Sdl2Draw, RectanglesHitExactPixels) {
    canvas c;
    list_guard l;
    qv_draw_fill_rect(l, 10, 10, 20, 5, 1, 1, 1, 1);
    qv_draw_fill_rect(l, 10.5f, 40, 20, 5, 1, 1, 1, 1);
    c.run(l);
    // The region stops at row 30 to leave out the second rectangle, which starts at row 40. The
    // first covers columns 10 to 29 and rows 10 to 14, so x 30 and y 15 are the first black ones.
    EXPECT_EQ(c.lit(0, 0, 200, 30), 20 * 5);
    EXPECT_EQ(c.at(10, 10), k_white);
    EXPECT_EQ(c.at(29, 14), k_white);
    EXPECT_EQ(c.at(30, 10), k_black);
    EXPECT_EQ(c.at(10, 15), k_black);
    // Half a pixel off: a 19-wide core from x 11 and two half-covered columns.
    EXPECT_EQ(c.at(10, 40), (rgb{128, 128, 128}));
    EXPECT_EQ(c.at(11, 40), k_white);
    EXPECT_EQ(c.at(29, 44), k_white);
    EXPECT_EQ(c.at(30, 44), (rgb{128, 128, 128}));
    EXPECT_EQ(c.at(31, 44), k_black);
}

TEST(Sdl2Draw, StrokeRectangleNarrowerThanTwoWidthsIsFilled) {
    canvas c;
    list_guard l;
    // Two 4-pixel sides need 8 pixels but the rectangle is only 6 wide, so the sides meet and all
    // 6 * 20 pixels are lit.
    qv_draw_stroke_rect(l, 20, 20, 6, 20, 4, 1, 1, 1, 1);
    qv_draw_stroke_rect(l, 60, 20, 40, 40, 4, 1, 1, 1, 1);
    c.run(l);
    EXPECT_EQ(c.lit(20, 20, 26, 40), 6 * 20);
    // The same count over a larger area shows that no side spills outside the narrow box. Column
    // 50 is short of the second rectangle at x 60.
    EXPECT_EQ(c.lit(0, 0, 50, 120), 6 * 20);
    // The wide one is a 4-pixel frame around an empty middle.
    EXPECT_EQ(c.lit(60, 20, 100, 60), 40 * 40 - 32 * 32);
    EXPECT_EQ(c.at(80, 40), k_black);
}

TEST(Sdl2Draw, CirclesRingsLinesAndPolygonsLandWhereExpected) {
    canvas c;
    list_guard l;
    qv_draw_fill_circle(l, 30, 30, 10, 1, 1, 1, 1);
    qv_draw_stroke_circle(l, 90, 30, 20, 0, 1, 1, 1, 1);
    qv_draw_stroke_line(l, 5, 90, 60, 90, 3, 1, 1, 1, 1);
    const float tri[] = {120, 70, 190, 70, 155, 110};
    qv_draw_fill_poly(l, tri, 3, 1, 1, 1, 1);
    c.run(l);
    EXPECT_EQ(c.at(30, 30), k_white);
    EXPECT_EQ(c.at(30, 42), k_black);
    EXPECT_EQ(c.at(90, 30), k_black) << "a width-0 ring is one pixel thick";
    // The top of the ring lies at y 30 - 20 = 10. Antialiasing may split its single pixel of
    // thickness between two rows, so their sum is tested and not either row alone.
    EXPECT_EQ(c.at(90, 10).r + c.at(90, 11).r > 200, true);
    EXPECT_EQ(c.at(90, 13), k_black);
    EXPECT_EQ(c.at(30, 90), k_white);
    // A 3-pixel line centred on y 90 reaches about 1.5 pixels to each side, so row 94 is clear of
    // it.
    EXPECT_EQ(c.at(30, 94), k_black);
    EXPECT_EQ(c.at(155, 80), k_white);
    // This point is inside the triangle's bounding box but outside its edges: at y 105 the
    // triangle has narrowed to roughly x 151 to 159.
    EXPECT_EQ(c.at(125, 105), k_black);
}

TEST(Sdl2Draw, AlmostTransparentColourDrawsNothing) {
    canvas c;
    list_guard l;
    // An alpha of 0.001 is about 0.26 of one 8-bit step. The check is strict, because lit() counts
    // a pixel as soon as any channel reaches 1.
    qv_draw_fill_rect(l, 10, 10, 50, 50, 1, 1, 1, 0.001f);
    qv_draw_fill_circle(l, 100, 50, 20, 1, 1, 1, 0.001f);
    qv_draw_text(l, "invisível", 10, 100, 20, 1, 1, 1, 0.001f);
    c.run(l);
    EXPECT_EQ(c.lit(), 0);
}

TEST(Sdl2Draw, ClipLimitsShapesAndTextUntilCleared) {
    canvas c;
    list_guard l;
    qv_draw_set_clip(l, 50.9f, 40.2f, 20.7f, 20.5f);  // truncated to (50, 40, 20, 20)
    qv_draw_fill_rect(l, 0, 0, 200, 120, 1, 1, 1, 1);
    c.run(l);
    EXPECT_EQ(c.lit(), 20 * 20);
    EXPECT_EQ(c.at(50, 40), k_white);
    EXPECT_EQ(c.at(69, 59), k_white);
    // The clip starts at x 50 and is 20 wide, so 69 is its last column and 70 the first one
    // outside.
    EXPECT_EQ(c.at(70, 50), k_black);

    canvas text;
    list_guard l2;
    qv_draw_set_clip(l2, 0, 0, 30, 120);
    // Eight wide letters from x 5 run far past the clip's edge at x 30, so the black area from 30
    // to 150 is the clip's doing and not the end of the text.
    qv_draw_text(l2, "MMMMMMMM", 5, 60, 24, 1, 1, 1, 1);
    qv_draw_clear_clip(l2);
    qv_draw_fill_rect(l2, 150, 100, 10, 10, 1, 1, 1, 1);
    text.run(l2);
    EXPECT_GT(text.lit(0, 0, 30, 120), 0);
    EXPECT_EQ(text.lit(30, 0, 150, 120), 0);
    EXPECT_EQ(text.lit(150, 100, 160, 110), 100) << "after clear_clip everything draws";
}

TEST(Sdl2Draw, EmptyClipDrawsNothingAndNoClipOutlivesItsList) {
    canvas c;
    list_guard l;
    // A clip of zero width must hide everything; it must not be taken as having no clip at all.
    qv_draw_set_clip(l, 10, 10, 0, 50);
    qv_draw_fill_rect(l, 0, 0, 200, 120, 1, 1, 1, 1);
    qv_draw_text(l, "texto", 10, 50, 20, 1, 1, 1, 1);
    c.run(l);
    EXPECT_EQ(c.lit(), 0);
    qv_renderable_release_all();
    list_guard l2;
    qv_draw_fill_rect(l2, 0, 0, 200, 120, 1, 1, 1, 1);
    // The first list never cleared its clip, and this run uses the same canvas and renderer. A
    // clip left behind would keep some of the 200 * 120 pixels black.
    c.run(l2);
    EXPECT_EQ(c.lit(), 200 * 120);
}

TEST(Sdl2Draw, TextSitsOnItsBaselineAndUnknownFamiliesUseTheRegularFace) {
    canvas regular, other;
    list_guard l;
    qv_draw_text(l, "Hxy", 10, 60, 30, 1, 1, 1, 1);
    regular.run(l);
    qv_renderable_release_all();
    list_guard l2;
    // Family 7 is not a known one, and the result must match the plain qv_draw_text call pixel for
    // pixel.
    qv_draw_text_font(l2, "Hxy", 7, 10, 60, 30, 1, 1, 1, 1);
    other.run(l2);
    EXPECT_GT(regular.lit(), 100);
    EXPECT_TRUE(regular.same_pixels(other));
    // The H stands on the baseline at y 60: ink above it, none far below (only y's tail).
    EXPECT_GT(regular.lit(10, 35, 30, 60), 50);
    // Stopping at column 30 keeps the tail of the y out of the count, and starting at row 61
    // allows for a soft edge on the baseline row itself.
    EXPECT_EQ(regular.lit(10, 61, 30, 120), 0);
    EXPECT_EQ(regular.lit(0, 0, 200, 35), 0);
}

TEST(Sdl2Draw, MissingFilledIconFontHidesOnlyIconText) {
    fs::path dir = fs::temp_directory_path() / ("quovix-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir / "fonts");
    // Only these two fonts are linked into the directory, so a lookup of the filled icon face
    // finds no file there.
    for (const char* f : {"Roboto-Regular.ttf", "MaterialSymbolsOutlined.ttf"})
        fs::create_symlink(k_assets + "/fonts/" + f, dir / "fonts" / f);
    setenv("QUOVIX_APPDIR", dir.c_str(), 1);
    // Faces opened by earlier tests may still be cached. Closing them makes the next lookup go
    // through the new directory.
    fonts_close();

    const char* icon = "\xee\x97\x8d";  // U+E5CD, the close icon
    canvas filled, outlined, text;
    list_guard l;
    qv_draw_text_font(l, icon, 3, 10, 60, 40, 1, 1, 1, 1);
    filled.run(l);
    qv_renderable_release_all();
    list_guard l2;
    qv_draw_text_font(l2, icon, 2, 10, 60, 40, 1, 1, 1, 1);
    outlined.run(l2);
    qv_renderable_release_all();
    list_guard l3;
    qv_draw_text_font(l3, "Abc", 0, 10, 60, 30, 1, 1, 1, 1);
    text.run(l3);

    // The directory and the cache are restored before the checks, which need only the pixels
    // already drawn on the three canvases.
    setenv("QUOVIX_APPDIR", k_assets.c_str(), 1);
    fonts_close();
    fs::remove_all(dir);
    // Family 3 must leave no ink at all, not even a substitute glyph from another face, while
    // families 2 and 0 still draw.
    EXPECT_EQ(filled.lit(), 0);
    EXPECT_GT(outlined.lit(), 50);
    EXPECT_GT(text.lit(), 50);
}

// A FIFO where a font file should be is passed over at once for the next place to look.
TEST(Sdl2Draw, AFontFileThatIsAFifoIsPassedOver) {
    fs::path dir = fs::temp_directory_path() / ("quovix-fifo-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir / "fonts");
    std::string fifo = (dir / "fonts" / "Roboto-Regular.ttf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("QUOVIX_APPDIR", dir.c_str(), 1);
    fonts_close();
    float width = 0;
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a plain
    // open here could hang the test run. The call is therefore made under a time limit.
    EXPECT_TRUE(qvtest::returns_within([&] { width = measure("Abc", 20, 1); }, {fifo}));
    setenv("QUOVIX_APPDIR", k_assets.c_str(), 1);
    fonts_close();
    fs::remove_all(dir);
    // A width above zero shows that a usable font was found in another place after the FIFO was
    // skipped.
    EXPECT_GT(width, 0);
}

TEST(Sdl2Draw, ScaleMultipliesGeometryAndTextSize) {
    canvas scaled(400, 240), plain(400, 240);
    list_guard l;
    // Each coordinate, radius, stroke width and text size here is half of its counterpart in the
    // second list: 10.25 at scale 2 must land on 20.5, and size 13 must become 26. Rounding before
    // scaling would shift the edges and break the pixel comparison.
    qv_draw_fill_rrect(l, 10.25f, 10, 40, 20, 6, 1, 0.5f, 0, 1);
    qv_draw_stroke_line(l, 5, 60, 90, 80, 2, 0, 1, 0, 1);
    qv_draw_stroke_circle(l, 140, 40, 20, 3, 0, 0, 1, 1);
    const float quad[] = {100, 80, 180, 90, 170, 110, 110, 105};
    qv_draw_fill_poly(l, quad, 4, 1, 1, 0, 1);
    qv_draw_text(l, "Quovix", 20, 100, 13, 1, 1, 1, 1);
    scaled.run(l, 2);
    qv_renderable_release_all();

    list_guard l2;
    qv_draw_fill_rrect(l2, 20.5f, 20, 80, 40, 12, 1, 0.5f, 0, 1);
    qv_draw_stroke_line(l2, 10, 120, 180, 160, 4, 0, 1, 0, 1);
    qv_draw_stroke_circle(l2, 280, 80, 40, 6, 0, 0, 1, 1);
    const float quad2[] = {200, 160, 360, 180, 340, 220, 220, 210};
    qv_draw_fill_poly(l2, quad2, 4, 1, 1, 0, 1);
    qv_draw_text(l2, "Quovix", 40, 200, 26, 1, 1, 1, 1);
    plain.run(l2);
    // Two blank canvases would also be equal, so this makes sure that something was drawn.
    EXPECT_GT(plain.lit(), 1000);
    EXPECT_TRUE(scaled.same_pixels(plain));
}

TEST(Sdl2Draw, MeasureUsesTheScaledFontAndDividesBack) {
    TTF_Font* font26 = font_get(26, 0);
    ASSERT_NE(font26, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(TTF_SizeUTF8(font26, "Quovix ação", &w, &h), 0);
    // Size 13 at scale 2 is measured with the 26-pixel font, and the width is then halved to
    // return to unscaled units.
    EXPECT_FLOAT_EQ(measure("Quovix ação", 13, 2), w / 2.0f);
    EXPECT_FLOAT_EQ(measure("", 13, 2), 0);
    EXPECT_FLOAT_EQ(measure(nullptr, 13, 1), 0);
    EXPECT_FLOAT_EQ(measure("x", 0, 1), 0);
    // Beyond the largest font the width grows with the size.
    float at_max = measure("Quovix", float(k_max_font_px), 1);
    // No font is opened above k_max_font_px, so the width at four times that size is expected to
    // be four times the width at the limit, give or take 4 pixels.
    EXPECT_NEAR(measure("Quovix", 4.0f * k_max_font_px, 1), 4 * at_max, 4.0f);
}

TEST(Sdl2Draw, ImagesOfOneThreeAndFourChannelsAreStretched) {
    for (int channels : {1, 3, 4}) {
        qv_image* img = qv_image_new(2, 1, channels);
        ASSERT_NE(img, nullptr);
        qv_image_set_pixel(img, 0, 0, 255, 255, 255, 255);
        qv_image_set_pixel(img, 1, 0, 0, 0, 0, 255);
        canvas c;
        list_guard l;
        qv_draw_image(l, img, 10, 10, 40, 20);
        c.run(l);
        // The 2 by 1 image is stretched to 40 by 20, so its white pixel fills the left 20 columns.
        // Blending between the two pixels would light part of the right half and change the count.
        EXPECT_EQ(c.lit(), 20 * 20) << channels << " channels";
        EXPECT_EQ(c.at(10, 10), k_white) << channels << " channels";
        EXPECT_EQ(c.at(49, 29), k_black);
        qv_image_release(img);
    }
    // Two channels is no image format: nothing is drawn.
    uint8_t pixels[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    qv_image odd{};
    // This image is assembled by hand around a local array, so it is not passed to
    // qv_image_release, and the array has to outlive the run.
    odd.width = 2, odd.height = 2, odd.channels = 2, odd.data = pixels;
    canvas c;
    list_guard l;
    qv_draw_image(l, &odd, 0, 0, 50, 50);
    c.run(l);
    EXPECT_EQ(c.lit(), 0);
}

TEST(Sdl2Draw, TextWithoutTerminatorIsReadWithinItsField) {
    canvas c;
    list_guard l;
    qv_draw_text(l, "x", 5, 60, 16, 1, 1, 1, 1);
    // The text is overwritten inside the stored command, so the reader has only the size of the
    // field to tell it where to stop.
    std::memset(l.list->cmds[0].text, 'W', sizeof l.list->cmds[0].text);  // no NUL at all
    c.run(l);
    EXPECT_GT(c.lit(), 0);
}

TEST(FontCache, HoldsAtMostSixtyFourFontsAndKeepsTheRecentOnes) {
    // Starting from an empty cache makes the counts below exact.
    fonts_close();
    TTF_Font* first = font_get(10, 0);
    ASSERT_NE(first, nullptr);
    // Together with size 10 this loads exactly k_font_cache_size fonts; with 64 slots the sizes
    // run from 10 to 73.
    for (int size = 11; size < 10 + k_font_cache_size; ++size)
        ASSERT_NE(font_get(size, 0), nullptr);
    EXPECT_EQ(font_cache_count(), k_font_cache_size);
    // This hit also renews size 10, the oldest entry until now, which leaves size 11 as the next
    // to be evicted.
    EXPECT_EQ(font_get(10, 0), first) << "a hit returns the cached font";
    // The next new size evicts the least recently used entry (size 11), not size 10.
    ASSERT_NE(font_get(200, 1), nullptr);
    EXPECT_EQ(font_cache_count(), k_font_cache_size);
    EXPECT_EQ(font_get(10, 0), first);
    // Sizes outside 1 to k_max_font_px are refused, and the unchanged count after them shows that
    // a refusal takes no slot.
    EXPECT_EQ(font_get(0, 0), nullptr);
    EXPECT_EQ(font_get(k_max_font_px + 1, 0), nullptr);
    EXPECT_EQ(font_cache_count(), k_font_cache_size);
    fonts_close();
    EXPECT_EQ(font_cache_count(), 0);
}

TEST(Sdl2Draw, WritingIntoTheSurfaceGivesTheRenderersPixels) {
    qv_image* img = qv_image_new(3, 2, 4);
    // Pixel i goes to column i % 3 and row i / 3, and each has its own colour and alpha. Pixel 5,
    // for instance, is (200, 200, 105) with alpha 210, so a swapped channel or a wrong blend would
    // show.
    for (int i = 0; i < 6; ++i)
        qv_image_set_pixel(img, i % 3, i / 3, uint8_t(40 * i), 200, uint8_t(255 - 30 * i),
                           uint8_t(60 + 30 * i));
    // At 1.5 many edges fall between pixels, and shapes near the right and bottom run off the 300
    // by 200 surface, so cutting at the border is compared as well.
    for (float scale : {1.0f, 1.5f}) {
        canvas through(300, 200), direct(300, 200);
        for (canvas* c : {&through, &direct}) {
            list_guard l;
            qv_draw_clear(l, 0.1f, 0.2f, 0.3f, 1);
            qv_draw_fill_rrect(l, 10.3f, 12.6f, 120, 40, 9, 0.9f, 0.4f, 0.1f, 1);
            qv_draw_fill_rrect(l, 60.5f, 30.25f, 90, 50, 14, 0.2f, 0.8f, 0.6f, 0.5f);
            qv_draw_stroke_circle(l, 200, 60, 30.5f, 2.5f, 1, 1, 1, 0.7f);
            qv_draw_fill_circle(l, 230, 120, 22.2f, 0.5f, 0.1f, 0.9f, 0.35f);
            qv_draw_text(l, "ação 123", 20, 110, 18, 1, 1, 0.5f, 0.6f);
            qv_draw_stroke_line(l, 5, 190, 290, 130, 3.5f, 0, 0, 0, 0.8f);
            qv_draw_image(l, img, 150, 140, 60, 40);
            // The text and the triangle drawn under this clip both cross its edge at x 140, so
            // both paths have to cut them at the same column.
            qv_draw_set_clip(l, 0, 0, 140, 200);
            qv_draw_text_font(l, "Medium ação", 1, 100, 170, 20, 0.9f, 0.9f, 0.2f, 1);
            const float tri[] = {100, 100, 180, 150, 120, 190};
            qv_draw_fill_poly(l, tri, 3, 0.3f, 0.3f, 1, 0.9f);
            qv_draw_clear_clip(l);
            qv_draw_stroke_rect(l, 2.5f, 2.5f, 290, 190, 2, 1, 0, 0, 0.5f);
            // Only the second canvas is written into directly; the list is built afresh for each
            // of them.
            c->run(l, scale, c == &direct);
        }
        EXPECT_GT(direct.lit(), 1000);
        // The counter goes up for each differing pixel, but only the first five are reported in
        // detail, so a broad mismatch does not flood the log.
        int differ = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                if (!(through.at(x, y) == direct.at(x, y)) && differ++ < 5)
                    ADD_FAILURE() << "scale " << scale << " at " << x << "," << y << ": "
                                  << through.at(x, y) << " vs " << direct.at(x, y);
        EXPECT_EQ(differ, 0) << "scale " << scale;
    }
    qv_image_release(img);
}

// ------------------------------------------------------------------ unchanged frames

namespace {

// A canvas posing as an open window, so that present and the window events reach it.
struct shown_window {
    canvas c;
    window w{};
    // These initialisers run before the constructor's body, so they keep the values from before
    // the window is put in place.
    window* saved_windows = state().windows;
    float saved_scale = state().scale;

    shown_window() {
        w.renderer = c.renderer;
        w.id = 4242;
        state().windows = &w;
        // With a scale of 1, list coordinates are surface pixels.
        state().scale = 1;
    }
    ~shown_window() {
        // The window is a member of this object, so the shared state must stop pointing at it
        // before it goes away.
        state().windows = saved_windows;
        state().scale = saved_scale;
    }
    // Presents after painting the surface blue: a drawn frame clears it to black first, so
    // the corner tells whether the frame was drawn or left as it was.
    bool drawn(const qv_renderable* list) {
        // The blue goes straight into the surface, so present does not learn of it. The test works
        // only with lists that leave pixel (0, 0) uncovered.
        SDL_FillRect(c.surface, nullptr, SDL_MapRGB(c.surface->format, 0, 0, 255));
        present(&w, list);
        return c.at(0, 0) == k_black;
    }
};

// The id decides which window is meant: 4242 is the one shown_window installs, and 4243 matches
// none.
void window_event(uint32_t id, uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = what;
    ASSERT_TRUE(apply_event(e));
}

}  // namespace

TEST(Sdl2Present, OnlyAFrameThatChangesThePictureIsDrawnAgain) {
    qv_image* img = qv_image_new(2, 2, 4);
    ASSERT_NE(img, nullptr);
    struct change {
        const char* what;
        std::function<void(qv_renderable*)> apply;
        bool drawn;
    };
    // The indexes follow the order of the draw calls in the loop below: cmds[0] is the rectangle
    // and cmds[1] the text. The text is "x", so its byte 20 lies past the terminator and must not
    // count as a change.
    const change changes[] = {
        {"nothing", [](qv_renderable*) {}, false},
        {"bytes past a text's end", [](qv_renderable* l) { l->cmds[1].text[20] = 'W'; }, false},
        {"an event of another window",
         [](qv_renderable*) { window_event(4243, SDL_WINDOWEVENT_EXPOSED); }, false},
        {"a rectangle one pixel over", [](qv_renderable* l) { l->cmds[0].x += 1; }, true},
        {"a colour", [](qv_renderable* l) { l->cmds[0].color[1] = 0.5f; }, true},
        {"a text", [](qv_renderable* l) { l->cmds[1].text[0] = 'y'; }, true},
        {"an image's pixels, in place",
         [&](qv_renderable*) { qv_image_set_pixel(img, 1, 1, 9, 9, 9, 255); }, true},
        {"an image's pixels, through its data", [&](qv_renderable*) { qv_image_data(img)[0] ^= 1; },
         true},
        {"an image's pixels only read", [&](qv_renderable*) { (void)qv_image_data_const(img); },
         false},
        // What tells is the image's version, not its pixels: an idle frame reads none of them.
        {"pixels changed without a new version", [&](qv_renderable*) { img->data[1] ^= 1; }, false},
        {"the window exposed", [](qv_renderable*) { window_event(4242, SDL_WINDOWEVENT_EXPOSED); },
         true},
        {"the window resized",
         [](qv_renderable*) { window_event(4242, SDL_WINDOWEVENT_SIZE_CHANGED); }, true},
        {"the renderer's targets reset",
         [](qv_renderable*) {
             SDL_Event e{};
             e.type = SDL_RENDER_TARGETS_RESET;
             ASSERT_TRUE(apply_event(e));
         },
         true},
    };
    // Each case gets a new window and list, and its own first frame. The image is shared, so its
    // edits carry over, but they are already part of the next case's first frame.
    for (const change& c : changes) {
        shown_window win;
        list_guard l;
        qv_draw_fill_rect(l, 10, 10, 20, 5, 1, 1, 1, 1);
        qv_draw_text(l, "x", 5, 60, 16, 1, 1, 1, 1);
        qv_draw_image(l, img, 40, 40, 20, 20);
        EXPECT_TRUE(win.drawn(l)) << "the first frame";
        // The change is made in the list that was just presented, so the second call gets the same
        // pointer. Noticing the change depends on what was recorded from the earlier frame.
        c.apply(l);
        EXPECT_EQ(win.drawn(l), c.drawn) << c.what;
        // One redraw must use up the change or the event; otherwise an idle window would go on
        // drawing.
        EXPECT_FALSE(win.drawn(l)) << "after " << c.what << ", the same frame again";
    }
    qv_image_release(img);
}

TEST(Sdl2Present, EveryFrameIsDrawnWhileAScreenshotSeriesCountsThem) {
    setenv("QUOVIX_SHOT", "/nonexistent/never.bmp", 1);
    setenv("QUOVIX_SHOT_FRAMES", "1000000", 1);  // far beyond these frames: nothing is saved
    {
        shown_window win;
        list_guard l;
        qv_draw_fill_rect(l, 10, 10, 20, 5, 1, 1, 1, 1);
        // The list stays the same for all three frames, which would normally leave the second and
        // third undrawn.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(win.drawn(l)) << "frame " << i;
    }
    // Both variables are removed so that later tests in this process again skip unchanged frames.
    unsetenv("QUOVIX_SHOT");
    unsetenv("QUOVIX_SHOT_FRAMES");
}
