// The SVG library: what the reader draws, its defences against hostile files, the format
// loader and the private-copy load, and agreement with rsvg-convert on a generated corpus.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "qv_base64.h"
#include "qv_svg.h"
#include "qv_vg.h"
#include "quovix.h"
#include "vg_util.h"
#include "../fixtures/shell.h"

namespace {

using namespace vgtest;

// Owns one image reference and drops it at scope end, so an ASSERT that leaves a test early still
// releases it. A refused render leaves i null, and the destructor hands that null to
// qv_image_release as well. Read through get(); a copied image_ptr would release the same image a
// second time.
struct image_ptr {
    qv_image* i;
    explicit image_ptr(qv_image* img) : i(img) {}
    ~image_ptr() { qv_image_release(i); }
    qv_image* get() const { return i; }
};

// The default size equals the 32 x 32 that most tests render at, so the scale is 1 and document
// coordinates are pixel coordinates. Pass another size when a test needs a different scale.
std::string svg(const std::string& body, const char* size = "width=\"32\" height=\"32\"") {
    return std::string("<svg ") + size + ">" + body + "</svg>";
}

// In a folder of this process's own, removed at its exit.
std::string temp_file(const std::string& name, const std::string& content) {
    // Built on the first call and shared by later ones, so two calls with the same name write the
    // same file. Callers need distinct names as long as an earlier file is still wanted.
    static qvtest::temp_dir dir;
    std::string path = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out to be opened.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Parses without asking for the size and reads the count before the drawing is released. A failed
// parse gives 0xffffffff, which no expected count equals, so it cannot pass for an empty drawing.
uint32_t commands(const std::string& text) {
    qv_vector_data* d = qv_svg_parse(text.c_str(), nullptr, nullptr);
    uint32_t n = d ? d->count : 0xffffffffu;
    qv_vector_data_release(d);
    return n;
}

// Each case renders a small document at 32 x 32 and reads one pixel.
TEST(SvgReader, ElementsPaintsAndDefaultsTable) {
    // body is wrapped by svg() before rendering, and x and y name the output pixel to read. expect
    // holds red, green, blue and alpha bytes; all zero means that nothing was painted there.
    struct Case {
        const char* what;
        std::string body;
        int x, y;
        rgba expect;
    };
    // Probe pixels are chosen so that a wrong reading changes them. 50% of 255 is 127.5 and gives
    // 128, 12.5% is 31.875 and gives 32, and #abc doubles its digits to aa, bb, cc, which is 170,
    // 187, 204. A line at y 5.5 runs through the centres of row 5. After Z the line to (4.5, 28)
    // must leave from (4.5, 4) to cross pixel (4, 20); leaving from (20, 12) it would cross that
    // row near x 12.
    const Case cases[] = {
        {"rect without paint draws nothing",
         "<rect x='1' y='1' width='4' height='3'/>",
         2,
         2,
         {0, 0, 0, 0}},
        {"rect fill #f00",
         "<rect x='1' y='1' width='4' height='3' fill='#f00'/>",
         2,
         2,
         {255, 0, 0, 255}},
        {"fill #abc", "<rect width='4' height='4' fill='#abc'/>", 1, 1, {170, 187, 204, 255}},
        {"fill rgb()",
         "<rect width='4' height='4' fill='rgb(10, 20, 30)'/>",
         1,
         1,
         {10, 20, 30, 255}},
        {"rgb() clamped",
         "<rect width='4' height='4' fill='rgb(300,-5,0)'/>",
         1,
         1,
         {255, 0, 0, 255}},
        {"rgb() saturates",
         "<rect width='4' height='4' fill='rgb(99999999999,0,0)'/>",
         1,
         1,
         {255, 0, 0, 255}},
        {"Red is no paint", "<rect width='4' height='4' fill='Red'/>", 1, 1, {0, 0, 0, 0}},
        {"#12 is no paint", "<rect width='4' height='4' fill='#12'/>", 1, 1, {0, 0, 0, 0}},
        {"named colour", "<rect width='4' height='4' fill='indigo'/>", 1, 1, {75, 0, 130, 255}},
        {"rect stroke",
         "<rect x='4' y='4' width='10' height='10' stroke='blue'/>",
         4,
         9,
         {0, 0, 255, 255}},
        {"line is black", "<line x1='0' y1='5.5' x2='10' y2='5.5'/>", 4, 5, {0, 0, 0, 255}},
        {"stroke none draws no line",
         "<line x1='0' y1='5.5' x2='10' y2='5.5' stroke='none'/>",
         4,
         5,
         {0, 0, 0, 0}},
        {"circle", "<circle cx='16' cy='16' r='5' fill='lime'/>", 16, 16, {0, 255, 0, 255}},
        {"ellipse",
         "<ellipse cx='16' cy='16' rx='8' ry='3' fill='red'/>",
         22,
         16,
         {255, 0, 0, 255}},
        {"ellipse without ry",
         "<ellipse cx='16' cy='16' rx='8' fill='red'/>",
         16,
         16,
         {0, 0, 0, 0}},
        {"polygon", "<polygon points='2,2 20,2 20,20' fill='navy'/>", 15, 5, {0, 0, 128, 255}},
        {"polyline stroke",
         "<polyline points='0 5.5, 10 5.5' stroke='red'/>",
         3,
         5,
         {255, 0, 0, 255}},
        {"path fill", "<path d='M10 10 L20 10 L20 20 Z' fill='red'/>", 18, 12, {255, 0, 0, 255}},
        {"path stroke only",
         "<path d='M10 10 L20 10 L20 20 Z' stroke='red'/>",
         20,
         15,
         {255, 0, 0, 255}},
        {"Z strokes the closing side",
         "<path d='M10 10 L20 10 L20 20 Z' stroke='red'/>",
         15,
         15,
         {255, 0, 0, 255}},
        {"polygon strokes its closing side",
         "<polygon points='2,2 20,2 20,20' stroke='red'/>",
         11,
         11,
         {255, 0, 0, 255}},
        {"polyline stays open",
         "<polyline points='2,2 20,2 20,20' stroke='red'/>",
         11,
         11,
         {0, 0, 0, 0}},
        {"rgb() percentages",
         "<rect width='4' height='4' fill='rgb(50%, 0%,100%)'/>",
         1,
         1,
         {128, 0, 255, 255}},
        {"rgb() fractional and clamped percentages",
         "<rect width='4' height='4' fill='rgb(12.5%,150%,-5%)'/>",
         1,
         1,
         {32, 255, 0, 255}},
        {"defs are not drawn",
         "<defs><rect width='9' height='9' fill='red'/></defs>",
         3,
         3,
         {0, 0, 0, 0}},
        {"after defs shapes are drawn",
         "<defs ><g><circle r='3' fill='red'/></g></defs ><defs/><rect width='9' height='9' "
         "fill='blue'/>",
         3,
         3,
         {0, 0, 255, 255}},
        {"relative path", "<path d='m2 2 h10 v10 h-10 z' fill='red'/>", 6, 6, {255, 0, 0, 255}},
        {"arc ends the data",
         "<path d='M2 2 L12 2 L12 12 A 5 5 0 0 1 2 2 L30 30' fill='red'/>",
         10,
         4,
         {255, 0, 0, 255}},
        {"after an arc nothing",
         "<path d='M2 2 L12 2 L12 12 A 5 5 0 0 1 2 2 L30 30' fill='red'/>",
         28,
         28,
         {0, 0, 0, 0}},
        {"comments hide elements",
         "<!-- <rect width='9' height='9' fill='red'/> -->",
         3,
         3,
         {0, 0, 0, 0}},
        {"x does not match cx",
         "<circle cx='16' cy='16' r='3' x='0' fill='red'/>",
         16,
         16,
         {255, 0, 0, 255}},
        {"after Z a line strokes its side from the subpath's start",
         "<path d='M4.5 4 H20 V12 Z L4.5 28' stroke='red'/>",
         4,
         20,
         {255, 0, 0, 255}},
        {"after z the continued subpath is filled from its start",
         "<path d='m2 2 h10 v10 z l0 26 h18' fill='red'/>",
         5,
         22,
         {255, 0, 0, 255}},
        {"a path that starts with Z has no side from the origin",
         "<path d='Z L20 20 L28 20' stroke='red'/>",
         10,
         10,
         {0, 0, 0, 0}},
        {"NaN width refused", "<rect width='nan' height='4' fill='red'/>", 0, 1, {0, 0, 0, 0}},
        {"infinite r refused", "<circle cx='4' cy='4' r='inf' fill='red'/>", 20, 20, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        image_ptr img(qv_svg_render(svg(c.body).c_str(), 32, 32));
        ASSERT_TRUE(img.get()) << c.what << ": " << qv_svg_last_error();
        EXPECT_EQ(px(img.get(), c.x, c.y), c.expect) << c.what;
        // Ignored paints and refused numbers are not failures: the document still renders, and the
        // message must be empty afterwards.
        EXPECT_STREQ(qv_svg_last_error(), "") << c.what;
    }
}

TEST(SvgReader, SizeScaleAndWholeAttributes) {
    // Started at -1, a value the document does not contain, so an output that the parser left
    // unwritten would show.
    int32_t w = -1, h = -1;
    // The second svg tag's size replaces the first's: the width goes from 100 to 7, and the height
    // from 50 to 0 because 'x' holds no number. Neither tag is closed, and the parse must still
    // succeed.
    qv_vector_data* d =
        qv_svg_parse("<svg width='100px' height='50'><svg width='7' height='x'>", &w, &h);
    ASSERT_TRUE(d);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 0);
    qv_vector_data_release(d);
    // 100 by 50 rendered at 200 by 200 uses scale 2, the smaller of 2 and 4.
    image_ptr img(qv_svg_render(
        "<svg width='100' height='50'><rect x='10' width='10' height='10' fill='red'/>", 200, 200));
    // At scale 2 the rectangle's x range 10 to 20 becomes 20 to 40, so the last filled column is
    // 39. Row 5 lies inside its scaled height of 20.
    EXPECT_EQ(runs(img.get(), 5, false), "20..39");
    // Attribute values are read whole: a path far longer than 511 bytes keeps its end.
    std::string d_attr = "M0 0";
    // Each repeat adds 9 bytes, 1800 in all, so the corners that make the 30 x 30 square come long
    // after byte 511. If the value were cut there, pixel (25, 25) would stay empty.
    for (int i = 0; i < 200; ++i) d_attr += " L0.5 0.5";
    d_attr += " L30 0 L30 30 L0 30 Z";
    image_ptr big(qv_svg_render(svg("<path d='" + d_attr + "' fill='red'/>").c_str(), 32, 32));
    EXPECT_EQ(px(big.get(), 25, 25)[3], 255);
    // Numbers after Z end the path data.
    EXPECT_EQ(commands("<path d='M0 0 L1 1 L2 0 Z 1 2' fill='red'/>"), 7u);
    EXPECT_EQ(commands("<path d='M0 0 L1 1 Z 1 2' stroke='red'/>"), 10u);  // two sides
}

// Builds a data URI from a PPM header and its samples. The length is passed explicitly because
// binary samples may contain zero bytes, and the encoder's buffer is the caller's to free once it
// has been copied into the string.
std::string ppm_image(const std::string& header, const std::string& pixels) {
    char* b64 = qv_base64_encode((header + pixels).data(), header.size() + pixels.size());
    std::string ref = std::string("data:image/x-portable-pixmap;base64,") + b64;
    std::free(b64);
    return ref;
}

TEST(SvgReader, EmbeddedImagesAreCheckedAndDrawnOnTop) {
    // The explicit length 6 matters: the samples contain zero bytes, and a string built from the
    // bare literal would end after the first byte.
    std::string red2x1 = ppm_image("P6 2 1 255\n", std::string("\xff\x00\x00\x00\xff\x00", 6));
    // The 2 x 1 picture is stretched to 8 x 4 at (4, 4), so each source pixel spans four columns:
    // red in 4 to 7, green in 8 to 11. Column 13 is past the picture and shows the blue rectangle
    // beneath.
    image_ptr img(qv_svg_render(svg("<rect width='32' height='32' fill='blue'/><image x='4' y='4' "
                                    "width='8' height='4' href='" +
                                    red2x1 + "'/>")
                                    .c_str(),
                                32, 32));
    ASSERT_TRUE(img.get());
    EXPECT_EQ(px(img.get(), 5, 5), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(px(img.get(), 9, 5), (rgba{0, 255, 0, 255}));
    EXPECT_EQ(px(img.get(), 13, 5), (rgba{0, 0, 255, 255}));
    // One white-space byte ends the binary header: pixel bytes that are white space (space,
    // tab, line feed, carriage return) are pixels, whichever byte of the data they are.
    struct Pixels {
        // bytes holds two RGB samples, three bytes each; left and right are the pixels they must
        // become, with alpha 255. If the header reader skipped more than one white-space byte, the
        // samples would shift and both pixels would differ.
        const char* what;
        std::string bytes;
        rgba left, right;
    } binaries[] = {
        {"space first",
         std::string("\x20\xc8\x64\x0a\x14\x1e", 6),
         {32, 200, 100, 255},
         {10, 20, 30, 255}},
        {"white space only",
         std::string("\x09\x0a\x0d\x0b\x0c\x20", 6),
         {9, 10, 13, 255},
         {11, 12, 32, 255}},
    };
    for (const Pixels& c : binaries) {
        std::string ref = ppm_image("P6 2 1 255\n", c.bytes);
        // Width 2 and height 1 at scale 1 put each source pixel on exactly one output pixel, so
        // the sample bytes can be compared without any stretching.
        image_ptr b(qv_svg_render(
            svg("<image x='0' y='0' width='2' height='1' href='" + ref + "'/>").c_str(), 32, 32));
        ASSERT_TRUE(b.get()) << c.what;
        EXPECT_EQ(px(b.get(), 0, 0), c.left) << c.what;
        EXPECT_EQ(px(b.get(), 1, 0), c.right) << c.what;
    }
    // Text form; its samples are separated by any run of white space.
    std::string text = ppm_image("P3\n# c\n1 1\n255\n", "1 2 3");
    // Covers the xlink:href spelling and an image element without position or size, which must
    // still put its sample at pixel (0, 0).
    image_ptr t(qv_svg_render(svg("<image xlink:href='" + text + "'/>").c_str(), 32, 32));
    EXPECT_EQ(px(t.get(), 0, 0), (rgba{1, 2, 3, 255}));
    // Claims the bytes cannot hold, or past the pixel cap, are dropped before allocation.
    for (const char* header : {"P6 60000 60000 255\n", "P6 16000 16000 255\n", "P6 0 4 255\n"}) {
        // Six data bytes are enough for two pixels only. The first header asks for 60000 x 60000 x
        // 3, or 10.8 thousand million bytes, a product that does not fit in 32 bits; the last has
        // no width at all.
        std::string lie = ppm_image(header, "abcdef");
        image_ptr l(qv_svg_render(svg("<image href='" + lie + "'/>").c_str(), 32, 32));
        // A bad picture costs only itself: the document still renders, and zero covered pixels
        // show that the image element was dropped.
        ASSERT_TRUE(l.get()) << header;
        EXPECT_EQ(covered(l.get()), 0) << header;
    }
}

// Each document finishes within a second with an image or a message (also under the
// sanitizers); the expected message, or null for an image.
TEST(SvgReader, HostileDocumentsEndInBoundedTime) {
    // Pairs that follow M without a letter are further line points, so this path has a million and
    // one points against the limit of 262144 and must be refused for its length.
    std::string million = "<path fill='red' d='M0 0";
    for (int i = 0; i < 1000000; ++i) million += " 1 1";
    million += "'/>";
    // At this stroke width a single segment covers the whole 256 x 256 image. Drawn in full,
    // 200000 of them would be about 13 thousand million pixel writes. The path stays below the
    // 262144-point limit, so it is the work budget that has to refuse it.
    std::string strokes = "<path stroke='red' stroke-width='1e4' d='M0 0";
    for (int i = 0; i < 200000; ++i) strokes += i % 2 ? " L0 0" : " L256 256";
    strokes += "'/>";
    // A width of 1e30 is beyond any integer type, so the target box has to be clipped to the image
    // before it becomes pixel indices.
    std::string wide_image =
        "<image width='1e30' height='1e30' href='" + ppm_image("P6 1 1 255\n", "abc") + "'/>";
    // The box runs from -1e14 to 9e14 on both axes, so the whole output lies inside it, far from
    // its corner. Clipping must work at both ends, not only at the right and bottom.
    std::string huge_image = "<image x='-1e14' y='-1e14' width='1e15' height='1e15' href='" +
                             ppm_image("P6 2 2 255\n", "abcdefghijkl") + "'/>";
    // text is a complete document, not a body to be wrapped. A null error means that an image is
    // expected; otherwise the render must return null with exactly this message.
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"numbers after Z", svg("<path d='M0 0 L1 1 Z 1 2' fill='red'/>"), nullptr},
        {"rgb(300,-5,0)", svg("<rect width='9' height='9' fill='rgb(300,-5,0)'/>"), nullptr},
        {"rgb(99999999999,0,0)", svg("<rect width='9' height='9' fill='rgb(99999999999,0,0)'/>"),
         nullptr},
        {"r=1e9", svg("<circle cx='5' cy='5' r='1e9' fill='red'/>"), nullptr},
        {"image 1e30 wide", svg(wide_image), nullptr},
        {"image 1e15 wide off the corner", svg(huge_image), nullptr},
        {"10^6 points", svg(million), "caminho com pontos demais (limite 262144)"},
        {"200000 wide segments", svg(strokes, "width='256' height='256'"),
         "desenho complexo demais"},
        {"unclosed everything", "<svg width='10' height='10'><rect fill='red' width='5", nullptr},
    };
    // Processor seconds, with room for the sanitizers and a loaded machine: a drawing whose
    // work ran away would take far longer. Speed itself is for the benchmarks.
    const double budget = 10.0;
    for (const Case& c : cases) {
        // The clock is read around the render alone; the long documents were built beforehand and
        // do not count against the budget.
        double t0 = cpu_seconds();
        image_ptr img(qv_svg_render(c.text.c_str(), 256, 256));
        double s = cpu_seconds() - t0;
        EXPECT_LT(s, budget) << c.what;
        std::printf("%s: %.3f s\n", c.what, s);
        if (c.error) {
            EXPECT_FALSE(img.get()) << c.what;
            EXPECT_STREQ(qv_svg_last_error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(img.get()) << c.what << ": " << qv_svg_last_error();
        }
    }
    // A zero size is refused before there is an image, so there is nothing to release, and the
    // message gives the size as width x height.
    EXPECT_FALSE(qv_svg_render("<svg/>", 0, 5));
    EXPECT_STREQ(qv_svg_last_error(), "tamanho invalido (0x5)");
}

// The module manager opens its private copy from a temporary folder; the copy still finds
// the vector-drawing and Base64 files it links, and ".svg" loads through the registry.
TEST(SvgLoading, PrivateCopyAndImageFormatRegistry) {
    // The order matters: the runtime exists before the module interface is set up on it, and the
    // module is loaded before its block types are looked up. index is kept to reach the loaded
    // copy's handle further down.
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_TRUE(qv_api_init(rt));
    int index = qv_api_load(plugin_path("quovix-svg").c_str());
    ASSERT_GE(index, 0) << qv_api_last_error();
    ASSERT_TRUE(qv_type_block_find(rt, "SVG.Render"));

    // The declared width of 10000 is cut to 4096 while the height of 20 is kept, so the two sides
    // are limited separately and the proportions are not preserved.
    std::string sized = temp_file(
        "sized.svg", svg("<rect width='4' height='4' fill='red'/>", "width='10000' height='20'"));
    // Has no svg element and so no size: the loader falls back to a width of 512 and still draws
    // the bare rectangle.
    std::string plain = temp_file("plain.svg", "<rect width='4' height='4' fill='red'/>");
    qv_image* a = qv_image_load(sized.c_str());
    ASSERT_TRUE(a) << qv_svg_last_error();
    EXPECT_EQ(qv_image_width(a), 4096);
    EXPECT_EQ(qv_image_height(a), 20);
    qv_image* b = qv_image_load(plain.c_str());
    ASSERT_TRUE(b);
    EXPECT_EQ(qv_image_width(b), 512);
    EXPECT_EQ(px(b, 1, 1), (rgba{255, 0, 0, 255}));
    qv_image_release(a);
    qv_image_release(b);

    // SVG.Load and the loader share one size limit.
    std::string big = temp_file("big.svg", std::string(QV_SVG_MAX_FILE + 1, ' '));
    std::string body = svg("<rect width='4' height='4' fill='red'/>");
    // Leading spaces pad the document to exactly QV_SVG_MAX_FILE bytes, the largest size accepted,
    // while the file above is one byte over. Together they pin the limit as inclusive.
    std::string fits =
        temp_file("fits.svg", std::string(QV_SVG_MAX_FILE - body.size(), ' ') + body);
    qv_block* load = qv_block_create(rt, qv_type_block_find(rt, "SVG.Load"));
    // A null error marks the folder case, whose message contains a path known only at run time and
    // is put together in the loop. commands of 0 means that the output is not examined.
    struct Case {
        std::string path;
        const char* error;
        uint32_t commands;
    };
    const Case cases[] = {
        {big, "tamanho invalido (4194305 bytes)", 0},
        {fits, "", 2},
        {"", "nao abriu ''", 0},
        {testing::TempDir(), nullptr, 0},  // a folder is not a file, and is said to be one
        // A file that reports no size (those under /proc) is judged by what it holds: text
        // without drawing elements is an empty drawing.
        {"/proc/self/status", "", 0},
    };
    for (const Case& c : cases) {
        // The block and the runtime are reused from case to case. Without this the size error of
        // the first case would still be there when the second expects an empty text.
        quovix_clear_error(rt);
        qv_value p = qv_value_text(c.path.c_str());
        qv_block_set_default(load, 0, p);
        qv_value_free(&p);
        // Marked by hand before the evaluation, because the same block is run again for every
        // path.
        load->dirty = 1;
        qv_block_eval(load, rt);
        if (c.error)
            EXPECT_STREQ(quovix_last_error(rt), c.error) << c.path;
        else
            EXPECT_STREQ(quovix_last_error(rt), ("nao abriu '" + c.path + "': é uma pasta").c_str());
        if (c.commands) {
            // The kind is asserted first, since payload.vector may be read only when the output
            // holds a drawing.
            ASSERT_EQ(load->outputs[0].kind, static_cast<uint32_t>(QV_VECTOR));
            EXPECT_EQ(load->outputs[0].payload.vector->count, c.commands);
        }
    }
    // The loader's text is the private copy's own, read through that copy's symbol.
    auto copy_error = reinterpret_cast<const char* (*)()>(
        dlsym(qv_api_module(index)->handle, "qv_svg_last_error"));
    ASSERT_TRUE(copy_error);
    EXPECT_FALSE(qv_image_load(big.c_str()));
    EXPECT_STREQ(copy_error(), "tamanho invalido (4194305 bytes)");
    // This file is almost 4 MiB of spaces before the first tag, so a scan whose cost grew with the
    // square of the length would overrun the bound.
    double t0 = cpu_seconds();
    qv_image* f = qv_image_load(fits.c_str());
    EXPECT_LT(cpu_seconds() - t0, 10.0);
    EXPECT_TRUE(f);
    qv_image_release(f);
    // Teardown runs in reverse: the block goes while its type's module is still loaded, then the
    // module interface, and the runtime they both depend on goes last.
    qv_block_destroy(load, rt);
    qv_api_shutdown();
    quovix_deinit(&rt);
}

TEST(SvgBlocks, ParseAndRenderReportFailures) {
    // The drawing and Base64 modules are listed before the SVG module that links them.
    runtime r({"quovix-vg", "quovix-base64", "quovix-svg"});
    qv_block* render = r.make("SVG.Render");
    const qv_value& v = r.run(render, {qv_value_text("<rect width='2' height='2' fill='red'/>"),
                                       qv_value_integer(4), qv_value_integer(3)});
    ASSERT_EQ(v.kind, static_cast<uint32_t>(QV_IMAGE));
    EXPECT_EQ(qv_image_height(qv_value_as_image(v)), 3);
    // 1e300 fits no integer, and the block must turn it into width 0 and not some arbitrary
    // number. The size check then refuses it, which is why the message reads 0x3.
    r.run(render, {qv_value_text("<svg/>"), qv_value_real(1e300), qv_value_integer(3)});
    EXPECT_STREQ(quovix_last_error(r.rt), "tamanho invalido (0x3)");
    EXPECT_EQ(render->outputs[0].kind, static_cast<uint32_t>(QV_IMAGE)) << "keeps the last image";
    qv_block* parse = r.make("SVG.Parse");
    // A bare shape without an svg element is enough for the parser; one filled circle gives two
    // commands.
    const qv_value& d = r.run(parse, {qv_value_text("<circle r='3' fill='red'/>")});
    ASSERT_EQ(d.kind, static_cast<uint32_t>(QV_VECTOR));
    EXPECT_EQ(d.payload.vector->count, 2u);
}

// About 200 generated fill-only files: our alpha mask and rsvg-convert's, thresholded at
// 128, overlap with an intersection over union of at least 0.97 for every file.
TEST(SvgReference, MasksAgreeWithRsvgConvert) {
    const char* rsvg = "/usr/bin/rsvg-convert";
    ASSERT_TRUE(std::ifstream(rsvg).good()) << "librsvg2-bin is needed";
    qvtest::temp_dir corpus;  // 16 MB of files, gone however the test ends
    ASSERT_FALSE(corpus.path.empty()) << "mkdtemp: " << std::strerror(errno);
    const std::string& dir = corpus.path;
    std::string src = QV_SOURCE_DIR;
    // A non-zero status means that the generator did not finish. Stopping here keeps the loop
    // below from reading files that were never written.
    ASSERT_EQ(
        std::system(
            ("/usr/bin/python3 " + src + "/tests/vg/make_svg_corpus.py " + dir + " 200").c_str()),
        0);
    for (int i = 0; i < 200; ++i) {
        char name[64];
        // Names run from /corpus_000 to /corpus_199 and must match what the generator script
        // writes. The leading slash joins them to dir.
        std::snprintf(name, sizeof name, "/corpus_%03d", i);
        std::ifstream in(dir + name + ".svg");
        std::stringstream text;
        text << in.rdbuf();
        image_ptr img(qv_svg_render(text.str().c_str(), 256, 256));
        ASSERT_TRUE(img.get()) << name << ": " << qv_svg_last_error();
        std::ofstream pgm(dir + name + ".ours.pgm", std::ios::binary);
        // A binary greyscale header followed by one byte per pixel, row by row from the top: the
        // alpha byte is stored as the grey level, so the comparison sees shape only and not
        // colour. The cast to char keeps the bits of values above 127.
        pgm << "P5 256 256 255\n";
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) pgm.put(static_cast<char>(px(img.get(), x, y)[3]));
    }
    // The script takes the folder and the rsvg-convert path, and prints one line per file with its
    // name and its intersection over union, which the loop below reads.
    FILE* p = popen(
        ("/usr/bin/python3 " + src + "/tests/vg/compare_masks.py " + dir + " " + rsvg).c_str(),
        "r");
    ASSERT_TRUE(p);
    char line[256];
    int files = 0;
    // Starts at 1, the highest ratio possible, so any lower result replaces it.
    double worst = 1;
    while (std::fgets(line, sizeof line, p)) {
        char name[128];
        double iou = 0;
        // The width 127 leaves room for the terminator in name. Requiring both fields makes a
        // stray line, such as an error text, fail the test instead of being skipped.
        ASSERT_EQ(std::sscanf(line, "%127s %lf", name, &iou), 2) << line;
        EXPECT_GE(iou, 0.97) << name;
        worst = std::min(worst, iou);
        ++files;
    }
    // The exit status and the file count are both needed: the loop checks only the lines it
    // receives, so a script that died early or printed nothing would otherwise pass.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(files, 200);
    std::printf("worst intersection over union: %.4f\n", worst);
}

// Outlines, colours and defs, each document against rsvg-convert's rendering at four times
// its size: the masks overlap (round stroke ends against mitred corners and anti-aliasing
// cost a little) and the pixels both cover have the same colours, so a missing closing side,
// a stroke under its fill, a wrong colour or a shape from defs shows.
TEST(SvgReference, OutlinesColoursAndDefsAgreeWithRsvgConvert) {
    const char* rsvg = "/usr/bin/rsvg-convert";
    ASSERT_TRUE(std::ifstream(rsvg).good()) << "librsvg2-bin is needed";
    // name serves both as the stem of the files written for the script and as the label in its
    // output; body is wrapped by svg() with a fixed 100 x 80 size.
    struct Case {
        const char* name;
        const char* body;
    };
    // The cases with commands after Z depend on the current point going back to the subpath's
    // start. In move_after_z, Z returns to (10, 10), so m50 0 begins at (60, 10); from the last
    // corner (40, 40) it would begin at (90, 40). In defs, the red rectangle would cover the whole
    // picture if it were drawn.
    const Case cases[] = {
        {"triangle",
         "<polygon points='10,70 50,10 90,70' fill='none' stroke='red' "
         "stroke-width='3'/>"},
        {"filled_polygon",
         "<polygon points='10,70 50,10 90,70' fill='yellow' stroke='navy' "
         "stroke-width='4'/>"},
        {"open_polyline",
         "<polyline points='10,70 50,10 90,70' fill='none' stroke='red' "
         "stroke-width='3'/>"},
        {"box", "<path d='M20 20 H80 V60 H20 Z' fill='none' stroke='blue' stroke-width='3'/>"},
        {"relative_z",
         "<path d='m10 10 l30 0 l0 30 z' fill='none' stroke='green' "
         "stroke-width='4'/>"},
        {"two_subpaths",
         "<path d='M10 10 H40 V40 Z M60 10 H90 V40 Z' fill='none' stroke='red' "
         "stroke-width='3'/>"},
        {"filled_box",
         "<path d='M20 20 H80 V60 H20 Z' fill='yellow' stroke='blue' "
         "stroke-width='4'/>"},
        {"line_after_z",
         "<path d='M10 10 H50 V40 Z L10 70 H50' fill='none' stroke='red' "
         "stroke-width='3'/>"},
        {"relative_lines_after_z",
         "<path d='m60 10 h30 v20 z l0 40 h-40 z' fill='none' stroke='blue' "
         "stroke-width='3'/>"},
        {"z_twice_then_v",
         "<path d='M10 10 H40 V30 Z Z v40 h30' fill='none' stroke='green' "
         "stroke-width='4'/>"},
        {"filled_after_z",
         "<path d='M10 10 H50 V40 Z L10 70 H50' fill='yellow' stroke='navy' "
         "stroke-width='4'/>"},
        {"curves_after_z",
         "<path d='M50 10 H90 V30 Z q-40 0 -40 30 c0 20 20 30 40 30 z' fill='teal'/>"},
        {"move_after_z",
         "<path d='M10 10 H40 V40 Z m50 0 h30 v30 z' fill='yellow' stroke='red' "
         "stroke-width='3'/>"},
        {"percent", "<rect x='10' y='10' width='80' height='60' fill='rgb(50%,0%,0%)'/>"},
        {"percent_mixed",
         "<rect x='10' y='10' width='80' height='60' "
         "fill='rgb(100%, 25%, 12.5%)'/>"},
        {"defs",
         "<defs><rect width='100' height='80' fill='red'/><path d='M0 0 H100 V80 Z' "
         "stroke='lime'/></defs><circle cx='50' cy='40' r='20' fill='blue'/>"},
    };
    // Exactly four times 100 x 80 on both axes, so the smaller scale equals the larger and neither
    // renderer has a margin to place differently.
    const int w = 400, h = 320;
    qvtest::temp_dir dir;
    ASSERT_FALSE(dir.path.empty()) << "mkdtemp: " << std::strerror(errno);
    for (const Case& c : cases) {
        // The viewBox equals the declared size and so changes no coordinates. The namespace is
        // there for rsvg-convert, which needs it to recognise the elements as SVG.
        std::string text = svg(c.body,
                               "width='100' height='80' viewBox='0 0 100 80' "
                               "xmlns='http://www.w3.org/2000/svg'");
        std::ofstream(dir / (std::string(c.name) + ".svg")) << text;
        image_ptr img(qv_svg_render(text.c_str(), w, h));
        ASSERT_TRUE(img.get()) << c.name << ": " << qv_svg_last_error();
        // Writes the pixels raw and without a header, 400 x 320 x 4 = 512000 bytes. The file does
        // not carry its own size, so w and h go to the script as arguments.
        std::ofstream(dir / (std::string(c.name) + ".ours.rgba"), std::ios::binary)
            .write(reinterpret_cast<const char*>(qv_image_data_const(img.get())), w * h * 4);
    }
    FILE* p =
        popen(("/usr/bin/python3 " + std::string(QV_SOURCE_DIR) + "/tests/vg/compare_renders.py " +
               dir.path + " " + rsvg + " " + std::to_string(w) + " " + std::to_string(h))
                  .c_str(),
              "r");
    ASSERT_TRUE(p);
    char line[256];
    int files = 0;
    while (std::fgets(line, sizeof line, p)) {
        char name[128];
        double iou = 0, colour = 0;
        // Each line must give the name, the overlap of the masks and the share of agreeing
        // colours. The two ratios start at 0, so an unread one could not reach its threshold.
        ASSERT_EQ(std::sscanf(line, "%127s %lf %lf", name, &iou, &colour), 3) << line;
        EXPECT_GE(iou, 0.9) << name;
        EXPECT_GE(colour, 0.97) << name;
        std::printf("%s", line);
        ++files;
    }
    EXPECT_EQ(pclose(p), 0);
    // Ties the number of result lines to the table, so a new case is counted without further edits
    // and one that the script passed over is noticed.
    EXPECT_EQ(files, static_cast<int>(std::size(cases)));
}

}  // namespace
