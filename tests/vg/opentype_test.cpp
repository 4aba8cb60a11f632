// The OpenType library: DejaVu Sans against fontTools, a PCF bitmap font, the slot table,
// failures with their texts, and the blocks.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "qv_opentype.h"
#include "quovix.h"
#include "vg_util.h"
#include "../fixtures/shell.h"

namespace {

using namespace vgtest;

const char* k_dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* k_pcf = "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz";

// Only the output is kept, not the exit status: a script that fails is noticed when its text does
// not parse as JSON.
std::string run(const std::string& command) { return qvtest::run_command(command).out; }

// Opened for one test and closed after it, so tests never share slots.
struct font {
    // From 1 up, or 0 when the load failed. The destructor hands it to close in both cases.
    int32_t h;
    explicit font(const char* path) : h(qv_opentype_load(path)) {}
    ~font() { qv_opentype_close(h); }
};

TEST(OpenType, DejaVuAgreesWithFontTools) {
    ASSERT_TRUE(std::ifstream(k_dejavu).good()) << "fonts-dejavu-core is needed";
    std::string ref_text = run(std::string("/usr/bin/python3 ") + QV_SOURCE_DIR +
                               "/tests/vg/font_reference.py " + k_dejavu + " 32 Quovix O");
    // The script answers with one JSON object: units per em, glyph count, the advance of each
    // letter of the word and the contours of "O", both at size 32.
    qv_json_node* ref = qv_json_parse(ref_text.c_str(), nullptr, 0);
    ASSERT_TRUE(ref) << ref_text;
    font f(k_dejavu);
    ASSERT_GT(f.h, 0) << qv_opentype_last_error();
    EXPECT_EQ(qv_opentype_units_per_em(f.h), json_number(ref, "upem"));
    EXPECT_EQ(qv_opentype_glyph_count(f.h), json_number(ref, "glyphs"));
    // The plain pointer taken from this holder only borrows its node, so the holder is a named
    // local that lasts as long as the pointer is used.
    json_ref adv_ref(qv_json_object_get(ref, "advances"));
    const qv_json_node* adv = adv_ref.n;
    const char* word = "Quovix";
    ASSERT_EQ(qv_json_array_length(adv), 6u);
    double total = 0;
    for (int i = 0; i < 6; ++i) {
        char one[2] = {word[i], 0};
        double ours = qv_opentype_advance(f.h, one, 32);
        json_ref a(qv_json_array_get(adv, i));
        // A single glyph may differ from the reference by up to one pixel; the whole word is then
        // held to our own letters, not to the reference.
        EXPECT_NEAR(ours, qv_json_as_number(a.n, 0), 1.0) << one;
        total += ours;
    }
    // A text's advance is the plain sum of its characters' advances, so measuring letter by letter
    // or all at once gives the same width.
    EXPECT_DOUBLE_EQ(qv_opentype_advance(f.h, word, 32), total);

    // "O": two contours; every on-curve point of the font is among ours within 1/64 px.
    qv_json_node* outline = qv_opentype_outline(f.h, "O", 32);
    ASSERT_TRUE(outline) << qv_opentype_last_error();
    json_ref want_ref(qv_json_object_get(ref, "contours"));
    const qv_json_node* want = want_ref.n;
    ASSERT_EQ(qv_json_array_length(outline), 2u);
    ASSERT_EQ(qv_json_array_length(want), 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        json_ref mine_ref(qv_json_array_get(outline, c));
        json_ref theirs_ref(qv_json_array_get(want, c));
        const qv_json_node* mine = mine_ref.n;
        const qv_json_node* theirs = theirs_ref.n;
        // Without this, a reference contour with no points would pass the loop below with nothing
        // compared.
        ASSERT_GT(qv_json_array_length(theirs), 3u);
        for (uint32_t k = 0; k < qv_json_array_length(theirs); ++k) {
            double x = json_number(theirs, k, 0), y = json_number(theirs, k, 1);
            // Looks for our point nearest to the reference one. The search goes one way only: our
            // contour may hold extra points, such as those along a curve, but may not miss one of
            // the font's. Contours are paired by index, so their order has to agree as well.
            double best = 1e9;
            for (uint32_t m = 0; m < qv_json_array_length(mine); ++m) {
                double dx = json_number(mine, m, 0) - x, dy = json_number(mine, m, 1) - y;
                best = std::min(best, std::hypot(dx, dy));
            }
            EXPECT_LE(best, 1.0 / 64) << "contour " << c << " point " << k;
        }
    }
    qv_json_release(outline);
    qv_json_release(ref);
}

TEST(OpenType, RenderingTable) {
    font f(k_dejavu);
    ASSERT_GT(f.h, 0);
    double asc, desc, line;
    // Measured at 16 because the empty text below is drawn with size 0, and its expected height
    // shows that 0 stands for 16. The descent is negative, so ascent minus descent is the full
    // height.
    qv_opentype_metrics(f.h, 16, &asc, &desc, &line);
    ASSERT_GT(asc, 0);
    qv_image* empty = qv_opentype_render(f.h, "", 0, 0, 0, 0);
    ASSERT_TRUE(empty);
    // No advance at all leaves just the 2 pixels that are added to each dimension.
    EXPECT_EQ(qv_image_width(empty), 2);
    EXPECT_EQ(qv_image_height(empty), static_cast<int>(std::ceil(asc - desc)) + 2);
    EXPECT_EQ(covered(empty), 0);
    qv_image_release(empty);

    qv_image* red = qv_opentype_render(f.h, "I", 32, 300, 0, 0);
    ASSERT_TRUE(red);
    EXPECT_EQ(qv_image_width(red),
              static_cast<int>(std::ceil(qv_opentype_advance(f.h, "I", 32))) + 2);
    // Pixels on the edge of a stroke are partly covered, so the colour is read from the first
    // fully opaque one. With red given as 300, that is 300 - 256 = 44.
    bool found = false;
    for (int y = 0; y < qv_image_height(red) && !found; ++y)
        for (int x = 0; x < qv_image_width(red) && !found; ++x)
            if (px(red, x, y)[3] == 255) {
                EXPECT_EQ(px(red, x, y), (rgba{44, 0, 0, 255}));  // 300 keeps its low 8 bits
                found = true;
            }
    EXPECT_TRUE(found);
    qv_image_release(red);
    // Sizes are bounded; a text wider than any image is refused, not measured to its end.
    EXPECT_FALSE(qv_opentype_render(f.h, "x", 1000000, 0, 0, 0));
    EXPECT_STREQ(qv_opentype_last_error(), "tamanho invalido (1000000)");
    // Measuring refuses the same size as rendering does, and reports it as a width of 0.
    EXPECT_EQ(qv_opentype_advance(f.h, "x", 1000000), 0);
    std::string wide(200000, 'W');
    EXPECT_FALSE(qv_opentype_render(f.h, wide.c_str(), 64, 0, 0, 0));
    // Only the start of the message is compared, which leaves the reported dimensions free.
    EXPECT_EQ(std::string(qv_opentype_last_error()).rfind("imagem grande demais (", 0), 0u)
        << qv_opentype_last_error();
}

TEST(OpenType, BitmapFontHasNoOutlineButRenders) {
    ASSERT_TRUE(std::ifstream(k_pcf).good()) << "xfonts-base is needed";
    font f(k_pcf);
    ASSERT_GT(f.h, 0) << qv_opentype_last_error();
    // The font opens normally and yet has no outline to give: a null here comes with its own
    // reason and does not mean a bad handle.
    EXPECT_FALSE(qv_opentype_outline(f.h, "A", 13));
    EXPECT_STREQ(qv_opentype_last_error(), "glifo sem contorno (fonte bitmap?)");
    qv_image* img = qv_opentype_render(f.h, "Quovix", 13, 0, 0, 255);
    ASSERT_TRUE(img) << qv_opentype_last_error();
    EXPECT_EQ(qv_image_width(img), 6 * 6 + 2);  // a 6x13 cell per character
    EXPECT_GT(covered(img), 30);
    for (int y = 0; y < qv_image_height(img); ++y)
        for (int x = 0; x < qv_image_width(img); ++x) {
            // Each pixel is either untouched or the full colour; a partial alpha would mean the
            // bitmap had been smoothed or scaled.
            rgba p = px(img, x, y);
            if (p[3]) EXPECT_EQ(p, (rgba{0, 0, 255, 255})) << "1-bit glyphs cover fully";
        }
    qv_image_release(img);
    // Any size takes the nearest strike.
    qv_image* other = qv_opentype_render(f.h, "A", 40, 0, 0, 0);
    // 40 is far from the 13 pixel cell, yet an image still comes back.
    EXPECT_TRUE(other);
    qv_image_release(other);
}

TEST(OpenType, SlotsAreReusedAndLimited) {
    int32_t first = qv_opentype_load(k_dejavu);
    ASSERT_GT(first, 0);
    // Loading a path that is already open returns its handle. These loads are not counted: the
    // single close below ends them all, as the 32 free slots found afterwards show.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(qv_opentype_load(k_dejavu), first);
    qv_opentype_close(first);
    // 33 different files: the 33rd finds no slot.
    std::ifstream in(k_dejavu, std::ios::binary);
    // The files share the same bytes and differ only in their path, so it is the path, not the
    // content, that tells two fonts apart.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int32_t> handles;
    qvtest::temp_dir dir;
    for (int i = 0; i < 33; ++i) {
        std::string path = dir / ("font_" + std::to_string(i) + ".ttf");
        std::ofstream(path, std::ios::binary) << bytes;
        handles.push_back(qv_opentype_load(path.c_str()));
    }
    // Handles are slot numbers starting at 1, which leaves 0 free to mean failure. Getting exactly
    // 1 to 32 also needs every earlier test in this process to have closed its fonts.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(handles[i], i + 1);
    EXPECT_EQ(handles[32], 0);
    EXPECT_STREQ(qv_opentype_last_error(), "limite de fontes abertas (32)");
    // The slots must be free again before the bad files are tried, or the limit would be reported
    // instead of their own errors. The list includes the 0 of the refused load.
    for (int32_t h : handles) qv_opentype_close(h);

    struct Case {
        const char* path;
        const char* error_start;
    };
    std::string not_font = dir / "not_a_font.ttf";
    std::ofstream(not_font) << "hello";
    EXPECT_EQ(qv_opentype_load(not_font.c_str()), 0);
    // The comparison stops before FreeType's error number, so the test does not depend on its
    // value.
    EXPECT_EQ(std::string(qv_opentype_last_error())
                  .rfind("nao abriu '" + not_font + "' (FreeType erro ", 0),
              0u)
        << qv_opentype_last_error();
    EXPECT_EQ(qv_opentype_load(nullptr), 0);
    EXPECT_STREQ(qv_opentype_last_error(), "caminho nulo");
    // 33 is the first handle past the last slot, and 0 below is the one just before the first.
    EXPECT_EQ(qv_opentype_units_per_em(33), 0);
    EXPECT_STREQ(qv_opentype_last_error(), "fonte invalida");
    EXPECT_FALSE(qv_opentype_outline(0, "A", 12));
    EXPECT_STREQ(qv_opentype_last_error(), "fonte invalida");
    EXPECT_TRUE(qv_opentype_default_font());
}

TEST(OpenTypeBlocks, LoadOutlineAndRender) {
    runtime r({"quovix-opentype"});
    qv_block* load = r.make("OpenType.Load");
    qv_block* outline = r.make("OpenType.Outline");
    qv_block* upem = r.make("OpenType.UnitsPerEm");
    ASSERT_TRUE(load && outline && upem);
    const qv_value& h = r.run(load, {qv_value_text(k_dejavu)});
    ASSERT_EQ(h.kind, static_cast<uint32_t>(QV_INTEGER));
    // Copied out at once: h refers to the block's output, and the same block runs again further
    // down with a path that fails.
    int64_t handle = h.payload.i;
    EXPECT_GT(handle, 0);
    EXPECT_EQ(r.run(upem, {qv_value_integer(handle)}).payload.i, 2048);
    // A real far outside the integer range ends as an invalid handle, which reads 0.
    EXPECT_EQ(r.run(upem, {qv_value_real(1e300)}).payload.i, 0);
    const qv_value& empty =
        r.run(outline, {qv_value_integer(handle), qv_value_text(""), qv_value_integer(12)});
    ASSERT_EQ(empty.kind, static_cast<uint32_t>(QV_JSON));
    // An empty text is no error; it gives an empty list.
    EXPECT_EQ(qv_json_array_length(qv_value_as_json(empty)), 0u);
    r.run(outline, {qv_value_integer(handle), qv_value_text("A"), qv_value_real(1e12)});
    // 1e12 is clamped to the largest 32-bit integer before the library sees it, and that size is
    // then refused like any other that is too large.
    EXPECT_STREQ(quovix_last_error(r.rt), "tamanho invalido (2147483647)");
    EXPECT_EQ(qv_json_array_length(qv_value_as_json(outline->outputs[0])), 0u)
        << "keeps its output";
    // Cleared so that the next check can only see the message of the failing load, not the one
    // about the size.
    quovix_clear_error(r.rt);
    r.run(load, {qv_value_text("/nonexistent.ttf")});
    EXPECT_EQ(std::string(quovix_last_error(r.rt)).rfind("nao abriu '/nonexistent.ttf'", 0), 0u);
    // Uses the saved number, since the block's output may no longer hold it after the failed load.
    // Blocks pass the handle around as a plain integer, so the test closes the font itself.
    qv_opentype_close(static_cast<int32_t>(handle));
}

}  // namespace
