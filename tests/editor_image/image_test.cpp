// The image editor module driven through its ten entries without the rest of the editor:
// documents, tools, undo, layers, the floating selection and files through the format
// registry, judged against ImageMagick where a reference exists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <vector>

#include "harness.h"
#include "../fixtures/shell.h"
#include "../fixtures/stranger.h"

namespace {

std::string tmp_dir() {
    static std::string dir = [] {
        std::string tmpl = qvtest::temp_root() + "/qv_edimg_XXXXXX";
        return std::string(mkdtemp(tmpl.data()));
    }();
    return dir;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Every test process binds the module and the widgets and loads the PPM and PNG formats.
class Loaded : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(edh::bind_image(QV_IMAGE_MODULE)) << dlerror();
        ASSERT_TRUE(edh::bind_widgets(QV_WIDGETS_MODULE)) << dlerror();
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        ASSERT_NE(qv_library_load(rt, QV_PPM_PLUGIN), nullptr);
        ASSERT_NE(qv_library_load(rt, QV_PNG_PLUGIN), nullptr);
    }
    void TearDown() override {
        quovix_deinit(&rt);
        run("rm -rf '" + tmp_dir() + "'");  // the process's own folder goes with it
    }
    qv_rt* rt = nullptr;
};
const auto* const s_loaded = ::testing::AddGlobalTestEnvironment(new Loaded);

class ImageModule : public ::testing::Test {
  protected:
    void SetUp() override {
        e = new edh::editor();
        qv_ed_img.ensure(e->ed, &e->ed->tabs[0]);
    }
    void TearDown() override { delete e; }

    // Screen point of canvas pixel (px, py) at the current zoom and pan.
    float sx(int32_t px) {
        img_doc& d = e->doc();
        return 54 + (1016 - d.canvas_w * d.zoom) / 2 + d.pan_x + (px + 0.5f) * d.zoom;
    }
    float sy(int32_t py) {
        img_doc& d = e->doc();
        return 74 + (592 - d.canvas_h * d.zoom) / 2 + d.pan_y + (py + 0.5f) * d.zoom;
    }
    void tool(int32_t i) { qv_ed_img.click(e->ed, 27, 80 + 50.0f * i + 22); }
    void press(int32_t px, int32_t py) { qv_ed_img.click(e->ed, sx(px), sy(py)); }
    void drag(int32_t px, int32_t py) { qv_ed_img.drag(e->ed, sx(px), sy(py)); }
    void release(int32_t px, int32_t py) { qv_ed_img.release(e->ed, sx(px), sy(py)); }
    void stroke(std::initializer_list<std::pair<int32_t, int32_t>> pts) {
        auto it = pts.begin();
        press(it->first, it->second);
        for (++it; it != pts.end(); ++it) drag(it->first, it->second);
        release((pts.end() - 1)->first, (pts.end() - 1)->second);
    }
    std::array<uint8_t, 4> px(int32_t layer, int32_t x, int32_t y) {
        std::array<uint8_t, 4> c{};
        qv_image_get_pixel(e->doc().layers[layer].image, x, y, &c[0], &c[1], &c[2], &c[3]);
        return c;
    }

    edh::editor* e = nullptr;
};

using rgba = std::array<uint8_t, 4>;

TEST_F(ImageModule, ExportsOnlyItsTableEntries) {
    std::set<std::string> exported;
    ASSERT_NO_FATAL_FAILURE(edh::read_exports(QV_IMAGE_MODULE, &exported));
    EXPECT_EQ(exported,
              (std::set<std::string>{"qv_editor_image_view", "qv_editor_image_click",
                                     "qv_editor_image_drag", "qv_editor_image_release",
                                     "qv_editor_image_load_file", "qv_editor_image_save",
                                     "qv_editor_image_ensure", "qv_editor_image_sel_reset",
                                     "qv_editor_image_sel_commit", "qv_editor_image_zoom"}));
}

TEST_F(ImageModule, NewTabGetsACanvasSizedFromTheScriptsView) {
    struct row {
        float vw, vh;
        int32_t w, h;
    };
    for (row r : {row{1280, 700, 1016, 592}, row{500, 700, 446, 592}, row{40, 60, 16, 16}}) {
        edh::editor other(r.vw, r.vh);
        EXPECT_EQ(qv_ed_img.ensure(other.ed, &other.ed->tabs[0]), 1);
        img_doc& d = other.doc();
        EXPECT_EQ(d.canvas_w, r.w) << r.vw;
        EXPECT_EQ(d.canvas_h, r.h) << r.vh;
        EXPECT_STREQ(d.layers[0].name, "Fundo");
        EXPECT_STREQ(other.ed->tabs[0].name, "Imagem");
        EXPECT_EQ(qv_image_channels(d.layers[0].image), 4);
        rgba c;
        qv_image_get_pixel(d.layers[0].image, r.w - 1, r.h - 1, &c[0], &c[1], &c[2], &c[3]);
        EXPECT_EQ(c, (rgba{255, 255, 255, 255}));
    }
}

// Acceptance: a brush stroke, a rectangle and a one-pixel diagonal, then a flood fill that
// ImageMagick's 4-connected, zero-fuzz floodfill reproduces pixel for pixel; undo; layers;
// save and reopen through the registry.
TEST_F(ImageModule, FloodFillMatchesImageMagickAndUndoLayersSaveReopen) {
    img_doc& d = e->doc();
    d.r = 20, d.g = 20, d.b = 20;
    tool(1);
    EXPECT_EQ(d.tool, 1);
    stroke({{100, 100}, {300, 120}, {320, 300}, {90, 280}, {100, 100}});
    EXPECT_EQ(px(0, 100, 100), (rgba{20, 20, 20, 255}));
    EXPECT_EQ(px(0, 200, 111), (rgba{20, 20, 20, 255}));  // 3-pixel band along the segment
    // single presses: a diagonal of single pixels that a 4-connected fill cannot cross
    tool(3);
    stroke({{460, 60}, {560, 160}});
    tool(1);
    for (int i = 0; i <= 96; ++i) {
        press(462 + i, 158 - i);
        release(462 + i, 158 - i);
    }
    const std::string pre = tmp_dir() + "/pre.png", ours = tmp_dir() + "/ours.png",
                      theirs = tmp_dir() + "/theirs.png";
    qv_ed_img.save(e->ed, pre.c_str());
    ASSERT_EQ(e->ed->status_ok, 1) << e->ed->status;
    EXPECT_STREQ(d.path, pre.c_str());
    qv_image* before = qv_image_clone(d.layers[0].image);

    int32_t undo_before = d.undo_count;
    d.r = 10, d.g = 200, d.b = 30;
    tool(5);
    press(470, 70);  // inside the rectangle, above the diagonal
    release(470, 70);
    EXPECT_EQ(d.undo_count, std::min(undo_before + 1, ED_IMG_UNDO));
    undo_before = d.undo_count - 1;
    EXPECT_EQ(px(0, 470, 70), (rgba{10, 200, 30, 255}));
    EXPECT_EQ(px(0, 550, 150), (rgba{255, 255, 255, 255})) << "leaked across the diagonal";
    EXPECT_EQ(px(0, 600, 200), (rgba{255, 255, 255, 255}));
    EXPECT_EQ(px(0, 200, 200), (rgba{255, 255, 255, 255}));
    qv_ed_img.save(e->ed, ours.c_str());
    ASSERT_EQ(e->ed->status_ok, 1);
    ASSERT_EQ(run("/usr/bin/convert " + pre +
                  " -fuzz 0 -fill 'rgb(10,200,30)' -draw 'color 470,70 "
                  "floodfill' " +
                  theirs),
              0);
    std::string cmp =
        "/usr/bin/compare -metric AE " + ours + " " + theirs + " null: 2>" + tmp_dir() + "/ae.txt";
    EXPECT_EQ(run(cmp), 0);
    std::ifstream ae(tmp_dir() + "/ae.txt");
    std::string figure;
    ae >> figure;
    EXPECT_EQ(figure, "0");

    // undo brings back the stroke-only layer
    qv_ed_img.click(e->ed, 62 + 56, 700 - 31 + 14);
    EXPECT_EQ(d.undo_count, undo_before);
    EXPECT_EQ(std::memcmp(qv_image_data(d.layers[0].image), qv_image_data(before),
                          (size_t)d.canvas_w * d.canvas_h * 4),
              0);
    qv_image_release(before);

    // layers: add the saved file as a raster layer, hide it, delete it
    qv_ed_img.load_file(e->ed, ours.c_str(), 0);
    ASSERT_EQ(d.layer_count, 2);
    EXPECT_EQ(d.current, 1);
    EXPECT_STREQ(d.layers[1].name, "ours.png");
    EXPECT_STREQ(e->ed->status, "Imagem 'ours.png' como camada (2)");
    EXPECT_EQ(px(1, 470, 70), (rgba{10, 200, 30, 255}));
    tool(6);  // the eraser on the layer leaves transparency
    press(470, 70);
    release(470, 70);
    EXPECT_EQ(px(1, 470, 70)[3], 0);
    float row_y = 384 + 17;
    qv_ed_img.click(e->ed, 1280 - 202 + 40, row_y);  // select the bottom layer
    EXPECT_EQ(d.current, 0);
    qv_ed_img.click(e->ed, 1280 - 202 + 40, row_y + 38);
    EXPECT_EQ(d.current, 1);
    qv_ed_img.click(e->ed, 1280 - 202 + 5, row_y + 38);  // the eye
    EXPECT_EQ(d.layers[1].visible, 0);
    qv_ed_img.click(e->ed, 1280 - 100, 700 - 94 + 13);  // "Excluir camada"
    EXPECT_EQ(d.layer_count, 1);
    EXPECT_STREQ(e->ed->status, "Camada removida");
    EXPECT_EQ(d.undo_count, 0);

    // reopen the saved file as the document: one 4-channel layer named after it
    qv_ed_img.load_file(e->ed, ours.c_str(), -1);
    EXPECT_EQ(e->ed->status_ok, 1) << e->ed->status;
    EXPECT_STREQ(e->ed->tabs[0].name, "ours.png");
    EXPECT_EQ(d.layer_count, 1);
    EXPECT_EQ(qv_image_channels(d.layers[0].image), 4);
    EXPECT_EQ(px(0, 470, 70), (rgba{10, 200, 30, 255}));
    tool(6);
    press(470, 70);
    release(470, 70);
    EXPECT_EQ(px(0, 470, 70), (rgba{0, 0, 0, 0}));
}

TEST_F(ImageModule, ShapeToolsDrawThreePixelOutlines) {
    img_doc& d = e->doc();
    d.r = 0, d.g = 0, d.b = 0;
    tool(2);
    press(10, 10);
    release(20, 10);  // a band 3 high from x 9 to 21
    for (int y = 8; y <= 12; ++y)
        for (int x = 7; x <= 23; ++x) {
            bool inside = y >= 9 && y <= 11 && x >= 9 && x <= 21;
            EXPECT_EQ(px(0, x, y)[0], inside ? 0 : 255) << x << "," << y;
        }
    tool(4);  // a one-column ellipse: a = 1, b = 20 around (100, 120)
    press(100, 100);
    release(100, 140);
    EXPECT_EQ(px(0, 101, 120), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(0, 100, 99), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(0, 103, 120), (rgba{255, 255, 255, 255}));
    tool(3);
    press(200, 200);
    release(210, 205);
    EXPECT_EQ(px(0, 205, 199), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(0, 205, 202), (rgba{255, 255, 255, 255}));
    EXPECT_EQ(px(0, 211, 203), (rgba{0, 0, 0, 255}));
}

TEST_F(ImageModule, DeleteButtonDiscardsTheLiftedPixels) {
    img_doc& d = e->doc();
    tool(1);
    press(50, 50), release(50, 50);
    tool(0);
    stroke({{40, 40}, {80, 60}});
    ASSERT_NE(d.sel.floating, nullptr);
    int32_t snaps = d.undo_count;
    // the button: 10 left of the right edge, 10 below the top, on screen
    qv_ed_img.click(e->ed, sx(81) - 0.5f - 10, sy(40) - 0.5f + 10);
    EXPECT_EQ(d.sel.active, 0);
    EXPECT_STREQ(e->ed->status, "Selecao apagada");
    EXPECT_EQ(d.undo_count, std::min(snaps + 1, ED_IMG_UNDO));
    EXPECT_EQ(px(0, 50, 50)[3], 0);
    // the delete's snapshot holds the cut layer, the lift's the pixels
    qv_ed_img.click(e->ed, 62 + 56, 700 - 31 + 14);
    EXPECT_EQ(px(0, 50, 50)[3], 0);
    qv_ed_img.click(e->ed, 62 + 56, 700 - 31 + 14);
    EXPECT_EQ(px(0, 50, 50), (rgba{230, 38, 38, 255}));
}

TEST_F(ImageModule, ThumbnailsAndRowsOfEightLayers) {
    img_doc& d = e->doc();
    std::string dot = tmp_dir() + "/tiny.png";
    qv_image* image = qv_image_new(1, 1, 4);
    ASSERT_TRUE(qv_image_save(image, dot.c_str()));
    qv_image_release(image);
    for (int i = 0; i < 7; ++i) qv_ed_img.load_file(e->ed, dot.c_str(), 0);
    ASSERT_EQ(d.layer_count, 8);
    qv_renderable* list = qv_renderable_acquire();
    qv_ed_img.view(e->ed, list);
    qv_renderable_release(list);
    // the top layer is transparent: its thumbnail is the 5-pixel grey checkerboard
    ASSERT_NE(d.layers[7].thumb, nullptr);
    EXPECT_EQ(d.layers[7].thumb_rev, d.revision);
    rgba c;
    qv_image_get_pixel(d.layers[7].thumb, 0, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c, (rgba{255, 255, 255, 255}));
    qv_image_get_pixel(d.layers[7].thumb, 5, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c, (rgba{238, 238, 238, 255}));
    // rows of 8 layers on a 700-high view have a pitch of (606 - 384) / 8 = 27.75
    d.current = 0;
    qv_ed_img.click(e->ed, 1280 - 100, 384 + 27.75f * 7 + 5);
    EXPECT_EQ(d.current, 7);
}

TEST_F(ImageModule, FloodFillStaysWithinTheImage) {
    img_doc& d = e->doc();
    d.r = 1, d.g = 2, d.b = 3;
    tool(5);
    for (auto [x, y] : {std::pair{0, 0}, {d.canvas_w - 1, d.canvas_h - 1}, {0, d.canvas_h - 1}}) {
        press(x, y);
        release(x, y);
    }
    EXPECT_EQ(px(0, d.canvas_w - 1, 0), (rgba{1, 2, 3, 255}));
    int32_t snaps = d.undo_count;
    press(5, 5);  // red onto red: a snapshot, nothing filled
    EXPECT_EQ(d.undo_count, snaps + 1);
    EXPECT_EQ(px(0, 5, 5), (rgba{1, 2, 3, 255}));
}

TEST_F(ImageModule, GrowthEnlargesDropsSnapshotsAndStopsAtTheLimit) {
    img_doc& d = e->doc();
    tool(1);
    press(10, 10);
    release(10, 10);
    EXPECT_EQ(d.undo_count, 1);
    int32_t w = d.canvas_w, h = d.canvas_h;
    d.zoom = 0.5f;  // the area then shows points right of the canvas
    press(w, 0);
    release(w, 0);
    EXPECT_EQ(d.canvas_w, w + 32);
    EXPECT_EQ(d.canvas_h, h);
    EXPECT_EQ(d.undo_count, 0) << "growth drops every snapshot, the press's own too";
    EXPECT_EQ(px(0, w, 0), (rgba{230, 38, 38, 255}));
    EXPECT_EQ(px(0, w + 5, 5)[3], 0);  // the new area is transparent
    EXPECT_EQ(px(0, 10, 10), (rgba{230, 38, 38, 255}));

    // at the limit: no growth, no lost snapshot, no reallocation
    edh::editor big;
    big.ed->tabs[0].image.current = 0;
    img_doc& b = big.doc();
    qv_ed_img.ensure(big.ed, &big.ed->tabs[0]);
    qv_image* wide = qv_image_new(4096, 64, 4);
    std::string file = tmp_dir() + "/wide.ppm";
    ASSERT_TRUE(qv_image_save(wide, file.c_str()));
    qv_image_release(wide);
    qv_ed_img.load_file(big.ed, file.c_str(), -1);
    ASSERT_EQ(b.canvas_w, 4096);
    b.zoom = 0.1f;
    qv_ed_img.click(big.ed, 27, 80 + 50 + 22);  // brush
    qv_image* layer = b.layers[0].image;
    float ox = 54 + (1016 - 409.6f) / 2, oy = 74 + (592 - 6.4f) / 2;
    qv_ed_img.click(big.ed, ox + 409.55f, oy + 1.05f);
    qv_ed_img.drag(big.ed, ox + 409.55f, oy + 2.05f);
    qv_ed_img.release(big.ed, ox + 409.55f, oy + 2.05f);
    EXPECT_EQ(b.layers[0].image, layer);
    EXPECT_EQ(b.undo_count, 1);
    EXPECT_EQ(b.canvas_w, 4096);
    EXPECT_EQ(b.canvas_h, 64);
    rgba c;
    qv_image_get_pixel(layer, 4095, 15, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c, (rgba{230, 38, 38, 255}));
}

TEST_F(ImageModule, OpenedImagesLargerThanTheLimitAreNeverCroppedByGrowth) {
    qv_image* tall = qv_image_new(8, 4200, 3);
    std::string file = tmp_dir() + "/tall.ppm";
    ASSERT_TRUE(qv_image_save(tall, file.c_str()));
    qv_image_release(tall);
    qv_ed_img.load_file(e->ed, file.c_str(), -1);
    img_doc& d = e->doc();
    ASSERT_EQ(d.canvas_h, 4200);
    d.zoom = 0.1f;
    tool(1);
    float ox = 54 + (1016 - 0.8f) / 2 + 0.85f, oy = 74 + (592 - 420) / 2 + 0.05f;
    qv_ed_img.click(e->ed, ox, oy);  // canvas x 8: outside, grows the width
    qv_ed_img.release(e->ed, ox, oy);
    EXPECT_EQ(d.canvas_w, 8 + 32);
    EXPECT_EQ(d.canvas_h, 4200);
    EXPECT_EQ(qv_image_height(d.layers[0].image), 4200);
}

TEST_F(ImageModule, SelectionLiftsMovesResizesAndUndoes) {
    img_doc& d = e->doc();
    d.r = 0, d.g = 0, d.b = 255;
    tool(1);
    for (int y = 20; y < 22; ++y)
        for (int x = 20; x < 22; ++x) press(x, y), release(x, y);
    press(20, 20), release(20, 20);  // (20,20) stays blue; (21,21) becomes a second colour
    d.r = 255, d.g = 0, d.b = 0;
    press(21, 21), release(21, 21);
    tool(0);
    // zoomed in, with (20, 20) panned to the screen point (300, 300), so the handles of a
    // 2 x 2 selection lie apart
    d.zoom = 8;
    d.pan_x = 300 - (54 + (1016 - d.canvas_w * 8) / 2.0f + 160);
    d.pan_y = 300 - (74 + (592 - d.canvas_h * 8) / 2.0f + 160);
    ASSERT_FLOAT_EQ(sx(20), 304);
    int32_t snaps = d.undo_count;
    stroke({{20, 20}, {21, 21}});
    ASSERT_NE(d.sel.floating, nullptr);
    EXPECT_EQ(d.undo_count, std::min(snaps + 1, ED_IMG_UNDO));
    EXPECT_STREQ(e->ed->status, "Selecao 2 x 2 px (arraste para mover, alcas para redimensionar)");
    EXPECT_EQ(px(0, 20, 20)[3], 0);
    // handle 8 (bottom right, at x + w, y + h) to make it 4 x 4
    qv_ed_img.click(e->ed, 316, 317);
    EXPECT_EQ(d.sel.mode, 2);
    EXPECT_EQ(d.sel.handle, 8);
    drag(23, 23);
    release(23, 23);
    EXPECT_EQ(d.sel.active, 0);
    EXPECT_EQ(px(0, 20, 20), (rgba{0, 0, 255, 255}));
    EXPECT_EQ(px(0, 21, 21), (rgba{0, 0, 255, 255}));
    EXPECT_EQ(px(0, 22, 22), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(px(0, 23, 23), (rgba{255, 0, 0, 255}));
    // a click without a drag selects nothing
    press(100, 100), release(100, 100);
    EXPECT_EQ(d.sel.active, 0);
    // undo of the lift brings the cut pixels back and drops the floating copy
    stroke({{20, 20}, {29, 23}});
    ASSERT_EQ(d.sel.w, 10);
    qv_ed_img.click(e->ed, 62 + 56, 700 - 31 + 14);
    EXPECT_EQ(d.sel.active, 0);
    EXPECT_EQ(px(0, 23, 23), (rgba{255, 0, 0, 255}));
}

// A lift whose floating image cannot be made (wider than any image may be) cuts nothing.
TEST_F(ImageModule, LiftWithoutFloatingImageLeavesThePixels) {
    img_doc& d = e->doc();
    tool(1);
    press(5, 5), release(5, 5);
    tool(0);
    press(0, 0);
    drag(20000, 3);
    release(20000, 3);
    EXPECT_EQ(d.sel.floating, nullptr);
    EXPECT_EQ(px(0, 5, 5), (rgba{230, 38, 38, 255}));
    EXPECT_EQ(px(0, 100, 1), (rgba{255, 255, 255, 255}));
}

// A failed save or open says its true cause: the library hint only for a format no loaded
// library handles, else the system's reason (a folder that is missing, not a folder or
// refuses writing) or the file's content; the document keeps its path.
TEST_F(ImageModule, FailedFilesSayTheTrueCause) {
    const std::string base = tmp_dir() + "/causes";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    const std::string plain = base + "/texto.txt", folder = base + "/pasta.png",
                      locked = base + "/trancada", corrupt = base + "/quebrada.png";
    std::ofstream(plain) << "x";
    std::ofstream(corrupt) << "isto nao e um PNG";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    struct Case {
        std::string path;
        std::string status;
    };
    std::vector<Case> saves = {
        {base + "/sem-pasta/a.png",
         "Falha ao salvar: " + base + "/sem-pasta/a.png (No such file or directory)"},
        {plain + "/a.png", "Falha ao salvar: " + plain + "/a.png (Not a directory)"},
        {folder, "Falha ao salvar: " + folder + " (Is a directory)"},
        {base + "/a.nada", "Falha ao salvar '" + base + "/a.nada' (carregue a library do formato)"},
    };
    // The superuser writes anywhere: the locked folder is tried by another user.
    const Case refused = {locked + "/a.png",
                          "Falha ao salvar: " + locked + "/a.png (Permission denied)"};
    img_doc& d = e->doc();
    const std::string kept = base + "/boa.png";
    qv_ed_img.save(e->ed, kept.c_str());
    ASSERT_EQ(e->ed->status_ok, 1) << e->ed->status;
    for (const Case& c : saves) {
        qv_ed_img.save(e->ed, c.path.c_str());
        EXPECT_EQ(e->ed->status_ok, 0) << c.path;
        EXPECT_EQ(std::string(e->ed->status), c.status);
        EXPECT_STREQ(d.path, kept.c_str());
    }
    ASSERT_EQ(chmod(tmp_dir().c_str(), 0711), 0);  // that user reaches the locked folder
    ASSERT_EQ(chmod(base.c_str(), 0711), 0);
    int locked_row = qvtest::run_unprivileged([&] {
        qv_ed_img.save(e->ed, refused.path.c_str());
        bool said = e->ed->status_ok == 0 && e->ed->status == refused.status;
        if (!said) std::fprintf(stderr, "status: %d %s\n", e->ed->status_ok, e->ed->status);
        return said && d.path == kept ? 0 : 1;
    });
    EXPECT_TRUE(locked_row == 0 || locked_row == qvtest::k_not_stranger) << refused.path;
    const Case opens[] = {
        {base + "/falta.png",
         "Nao consegui carregar: " + base + "/falta.png (No such file or directory)"},
        {folder, "Nao consegui carregar: " + folder + " (é uma pasta)"},
        {corrupt, "Nao consegui carregar: " + corrupt + " (arquivo invalido para o formato)"},
        // A file that is not there is said so first, whatever its format.
        {base + "/a.nada",
         "Nao consegui carregar: " + base + "/a.nada (No such file or directory)"},
    };
    for (const Case& c : opens) {
        for (int mode : {-1, 0}) {
            qv_ed_img.load_file(e->ed, c.path.c_str(), mode);
            EXPECT_EQ(e->ed->status_ok, 0) << c.path;
            EXPECT_EQ(std::string(e->ed->status), c.status) << mode;
        }
    }
    EXPECT_EQ(d.layer_count, 1);
    EXPECT_STREQ(d.path, kept.c_str());
    if (locked_row == qvtest::k_not_stranger)
        GTEST_SKIP() << "the locked folder's row needs another user, which this machine refuses";
}

TEST_F(ImageModule, SavingBlendsVisibleLayersOverWhite) {
    img_doc& d = e->doc();
    qv_image* half = qv_image_new(4, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) qv_image_set_pixel(half, x, y, 255, 0, 0, 128);
    std::string layer_file = tmp_dir() + "/half.png", out = tmp_dir() + "/flat.ppm";
    ASSERT_TRUE(qv_image_save(half, layer_file.c_str()));
    qv_image_release(half);
    qv_ed_img.click(e->ed, 62 + 48, 700 - 31 + 14);  // "Limpar": the bottom layer too
    qv_ed_img.load_file(e->ed, layer_file.c_str(), 0);
    ASSERT_EQ(d.layer_count, 2);
    qv_ed_img.save(e->ed, out.c_str());
    qv_image* flat = qv_image_load(out.c_str());
    ASSERT_NE(flat, nullptr);
    rgba c;
    qv_image_get_pixel(flat, 1, 1, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c, (rgba{255, 127, 127, 255}));
    qv_image_get_pixel(flat, 10, 10, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c, (rgba{255, 255, 255, 255}));
    qv_image_release(flat);

    qv_ed_img.save(e->ed, (tmp_dir() + "/x.nothing").c_str());
    EXPECT_EQ(e->ed->status_ok, 0);
    EXPECT_STREQ(d.path, out.c_str());
    // A file that opens in no format, and one that does not open, each said as what it is.
    std::ofstream(tmp_dir() + "/x.nothing") << "nada";
    ASSERT_TRUE(mkdir((tmp_dir() + "/pasta.png").c_str(), 0700) == 0 || errno == EEXIST);
    struct Case {
        const char* name;
        const char* says;
    };
    for (const Case& c :
         {Case{"x.nothing", "falta a library do formato"}, Case{"pasta.png", " (é uma pasta)"},
          Case{"nenhum.png", " (No such file or directory)"}}) {
        qv_ed_img.load_file(e->ed, (tmp_dir() + "/" + c.name).c_str(), -1);
        EXPECT_EQ(e->ed->status_ok, 0);
        EXPECT_NE(std::strstr(e->ed->status, c.says), nullptr) << e->ed->status;
    }
    EXPECT_STREQ(d.path, out.c_str());
    for (int i = 0; i < 6; ++i) qv_ed_img.load_file(e->ed, layer_file.c_str(), 1);
    EXPECT_EQ(d.layer_count, 8);
    qv_ed_img.load_file(e->ed, layer_file.c_str(), 1);
    EXPECT_EQ(d.layer_count, 8);
    EXPECT_STREQ(e->ed->status, "Limite de 8 camadas atingido");
}

// The tab tells the editor whether its picture holds changes that its file does not: not
// once the canvas is made, opened or saved; yes after a stroke or an added layer, and still
// after a save that failed.
TEST_F(ImageModule, TabKnowsWhetherItsPictureIsInItsFile) {
    ed_tab& tab = e->ed->tabs[0];
    img_doc& d = e->doc();
    auto in_file = [&] { return d.revision == tab.image_saved_revision; };
    EXPECT_TRUE(in_file()) << "a blank canvas";
    tool(1);
    stroke({{5, 5}, {20, 5}});
    EXPECT_FALSE(in_file()) << "drawn on";
    std::string out = tmp_dir() + "/salva.png";
    qv_ed_img.save(e->ed, out.c_str());
    ASSERT_EQ(e->ed->status_ok, 1) << e->ed->status;
    EXPECT_TRUE(in_file()) << "saved";
    qv_ed_img.load_file(e->ed, out.c_str(), 0);
    EXPECT_FALSE(in_file()) << "a layer added";
    qv_ed_img.save(e->ed, (tmp_dir() + "/x.nothing").c_str());
    EXPECT_EQ(e->ed->status_ok, 0);
    EXPECT_FALSE(in_file()) << "a failed save";
    qv_ed_img.load_file(e->ed, out.c_str(), -1);
    ASSERT_EQ(e->ed->status_ok, 1) << e->ed->status;
    EXPECT_TRUE(in_file()) << "opened";
}

TEST_F(ImageModule, ZoomWheelKeepsThePointAndStopsAtTheEnds) {
    img_doc& d = e->doc();
    qv_ed_img.zoom(e->ed, 1, 300, 300);
    EXPECT_NEAR(d.zoom, 1.18f, 1e-5);
    EXPECT_STREQ(e->ed->status, "Zoom 118%");
    for (int i = 0; i < 40; ++i) qv_ed_img.zoom(e->ed, -1, 300, 300);
    EXPECT_FLOAT_EQ(d.zoom, 0.1f);
    e->ed->status[0] = 0;
    qv_ed_img.zoom(e->ed, -1, 300, 300);
    EXPECT_STREQ(e->ed->status, "");
    qv_ed_img.zoom(e->ed, 1, 1200, 300);  // over the side panel
    EXPECT_FLOAT_EQ(d.zoom, 0.1f);
    // the slider's ends
    qv_ed_img.click(e->ed, 294, 700 - 13);
    EXPECT_STREQ(e->ed->status, "Zoom 10%");
    qv_ed_img.click(e->ed, 294 + 748, 700 - 13);
    EXPECT_STREQ(e->ed->status, "Zoom 800%");
}

TEST_F(ImageModule, ColourModelAndPicker) {
    img_doc& d = e->doc();
    qv_ed_img.click(e->ed, 1280 - 196 + 62 * 2 + 10, 226 + 30 * 1 + 10);  // palette 5 "Verde"
    EXPECT_EQ(d.palette_index, 5);
    EXPECT_EQ(d.r, 56);
    EXPECT_EQ(d.g, 191);
    EXPECT_EQ(d.b, 77);
    // the hue ring: a point straight right of the centre is 0 degrees, pure at full s, v
    d.sat = 1, d.val = 1;
    qv_ed_img.click(e->ed, 1280 - 105 + 54, 140);
    EXPECT_EQ(d.r, 255);
    EXPECT_EQ(d.g, 0);
    EXPECT_EQ(d.palette_index, -1);
    // eyedropper picks the white background and syncs a grey keeping the hue
    d.hue = 123;
    tool(7);
    press(3, 3);
    EXPECT_STREQ(e->ed->status, "Cor do pixel: #FFFFFF");
    EXPECT_FLOAT_EQ(d.hue, 123);
    EXPECT_FLOAT_EQ(d.sat, 0);
    EXPECT_FLOAT_EQ(d.val, 1);
}

// A frame as the editor draws it: its header first, the tab, then a toast on top.
struct drawn {
    qv_renderable* list = qv_renderable_acquire();
    uint32_t header = 0, tab = 0;
    ~drawn() { qv_renderable_release(list); }
};

void draw_frame(ed_state* ed, drawn& out) {
    for (int i = 0; i < 400; ++i) qv_draw_fill_rect(out.list, i * 6.0f, 0, 5, 40, 1, 1, 1, 1);
    out.header = out.list->count;
    qv_ed_img.view(ed, out.list);
    out.tab = out.list->count - out.header;
    qv_draw_fill_rrect(out.list, 1000, 1300, 300, 40, 8, 0, 0, 0, 1);
    qv_draw_text(out.list, "toast", 1010, 1325, 14, 1, 1, 1, 1);
}

// Acceptance: eight 4096 x 4096 layers on a 2560 x 1440 view stay within 6000 commands,
// so the header before and the toast after the tab both survive in the frame's list.
TEST(ImageView, EightLargeLayersLeaveRoomInTheFrame) {
    edh::editor e(2560, 1440);
    qv_ed_img.ensure(e.ed, &e.ed->tabs[0]);
    std::string big = tmp_dir() + "/big.png", dot = tmp_dir() + "/dot.png";
    qv_image* image = qv_image_new(4096, 4096, 3);
    qv_image_set_pixel(image, 5, 5, 1, 2, 3, 255);
    ASSERT_TRUE(qv_image_save(image, big.c_str()));
    qv_image_release(image);
    image = qv_image_new(2, 2, 4);
    ASSERT_TRUE(qv_image_save(image, dot.c_str()));
    qv_image_release(image);
    qv_ed_img.load_file(e.ed, big.c_str(), -1);
    for (int i = 0; i < 7; ++i) qv_ed_img.load_file(e.ed, dot.c_str(), 0);
    img_doc& d = e.doc();
    ASSERT_EQ(d.layer_count, 8);
    ASSERT_EQ(d.canvas_w, 4096);
    for (float zoom : {1.0f, 0.1f}) {
        d.zoom = zoom;
        drawn f;
        draw_frame(e.ed, f);
        EXPECT_LE(f.tab, 6000u) << zoom;
        EXPECT_GT(f.tab, 200u);  // the panel's ring alone is 144 spokes
        ASSERT_EQ(f.list->count, f.header + f.tab + 2);
        EXPECT_EQ(f.list->cmds[f.list->count - 1].kind, (uint32_t)QV_DRAW_TEXT);
        EXPECT_STREQ(f.list->cmds[f.list->count - 1].text, "toast");
        uint32_t images = 0;
        for (uint32_t i = f.header; i < f.header + f.tab; ++i)
            images += f.list->cmds[i].kind == QV_DRAW_IMAGE;
        EXPECT_EQ(images, 1u + 8u + 8u);  // checkerboard, layers, thumbnails
    }
}

TEST(ImageView, AccessibilityNodesFollowTheDocument) {
    edh::editor e;
    qv_ed_img.ensure(e.ed, &e.ed->tabs[0]);
    qv_a11y_tree* tree = qv_a11y_tree_new();
    e.ed->a11y_tree = tree;
    e.ed->a11y_frame = 1;
    auto frame = [&] {
        drawn f;
        qv_a11y_begin(tree, "Quovix", 1280, 700);
        qv_ed_img.view(e.ed, f.list);
        qv_a11y_end(tree);
    };
    frame();
    int32_t root = qv_a11y_root(tree);
    int32_t undo = qv_a11y_find(tree, root, QV_A11Y_BUTTON, "Desfazer", 0);
    ASSERT_GE(undo, 0);
    EXPECT_TRUE(qv_a11y_node(tree, undo)->states & QV_A11Y_DISABLED);
    int32_t sheet = qv_a11y_find(tree, root, QV_A11Y_CANVAS, "Folha", 0);
    ASSERT_GE(sheet, 0);
    EXPECT_STREQ(qv_a11y_node(tree, sheet)->value, "1016 x 592, pincel");
    int32_t brush = qv_a11y_find(tree, root, QV_A11Y_OPTION, "pincel", 0);
    ASSERT_GE(brush, 0);
    EXPECT_TRUE(qv_a11y_node(tree, brush)->states & QV_A11Y_CHECKED);
    // a press at the undo node's centre after painting reaches the undo
    float cx, cy;
    qv_ed_img.click(e.ed, 300, 300);
    qv_ed_img.release(e.ed, 300, 300);
    frame();
    undo = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_BUTTON, "Desfazer", 0);
    EXPECT_FALSE(qv_a11y_node(tree, undo)->states & QV_A11Y_DISABLED);
    qv_a11y_center(tree, undo, &cx, &cy);
    qv_ed_img.click(e.ed, cx, cy);
    EXPECT_EQ(e.doc().undo_count, 0);
    EXPECT_GE(qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_ITEM, "Fundo", 0), 0);
    e.ed->a11y_tree = nullptr;
    qv_a11y_tree_free(tree);
}

TEST(ImageView, NarrowTabHidesThePanelUntilOpened) {
    edh::editor e(599, 700);
    qv_ed_img.ensure(e.ed, &e.ed->tabs[0]);
    auto has_text = [](const drawn& f, const char* text) {
        for (uint32_t i = 0; i < f.list->count; ++i)
            if (f.list->cmds[i].kind == QV_DRAW_TEXT && !std::strcmp(f.list->cmds[i].text, text))
                return true;
        return false;
    };
    {
        drawn f;
        qv_ed_img.view(e.ed, f.list);
        EXPECT_FALSE(has_text(f, "Camadas"));
        EXPECT_TRUE(has_text(f, "Cores"));  // the button
    }
    qv_ed_img.click(e.ed, 599 - 40, 57);
    EXPECT_EQ(e.ed->image_panel, 1);
    drawn f;
    qv_ed_img.view(e.ed, f.list);
    EXPECT_TRUE(has_text(f, "Camadas"));
}

}  // namespace

// The status line of a wide tab ends beside the side panel, not under it, and gives way to
// the file name, shortened from its end, at every width where it shows.
TEST(ImageTabLayout, TheStatusLineStaysBesideTheSidePanel) {
    for (float vw : {600.f, 700.f, 853.f, 1024.f, 1280.f}) {
        edh::editor e(vw, 500);
        ASSERT_EQ(qv_ed_img.ensure(e.ed, &e.ed->tabs[0]), 1);
        qv_renderable* list = qv_renderable_acquire();
        ASSERT_NE(list, nullptr);
        qv_ed_img.view(e.ed, list);
        float name_right = 0;
        const qv_draw_cmd* status = nullptr;
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            if (c.kind != QV_DRAW_TEXT) continue;
            if (std::strcmp(c.text, "sem arquivo") == 0)
                name_right = c.x + qv_ed_w.text_width(c.text, 12);
            if (c.y < 74 && std::strncmp(c.text, "pincel", 6) == 0) status = &c;
        }
        ASSERT_NE(status, nullptr) << vw << ": the status line shows its start";
        float right = status->x + qv_ed_w.text_width(status->text, 12);
        EXPECT_LE(right, vw - 210) << vw << ": \"" << status->text << "\" under the side panel";
        EXPECT_GT(status->x, name_right) << vw << ": over the file name";
        qv_renderable_release(list);
    }
}

// The image tab in the scripts views of scaled windows (1280 x 800 and 1024 x 600 at scale
// 1.5, 800 x 580 at 1.5 with the panel opened by "Cores"): every tool lies inside the tab and
// is chosen by a press on it; each layer row and the layer buttons are shown, scrolled to by
// the wheel over the panel where the tab is short, and a press on each acts on it.
TEST(ImageTabLayout, TheSidePanelAndToolsAreReachedAtScaledSizes) {
    // Layers of their own names, one file each.
    std::vector<std::string> dots;
    for (int i = 1; i < 5; ++i) {
        dots.push_back(tmp_dir() + "/painel" + std::to_string(i) + ".png");
        qv_image* image = qv_image_new(1, 1, 4);
        ASSERT_TRUE(qv_image_save(image, dots.back().c_str()));
        qv_image_release(image);
    }
    struct Case {
        float w, h;
        int layers;
    } cases[] = {{785, 477, 1}, {785, 477, 5}, {615, 344, 1},
                 {615, 344, 4}, {465, 331, 3}, {1212, 744, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string((int)c.w) + "x" + std::to_string((int)c.h) + ", " +
                     std::to_string(c.layers) + " layers");
        edh::editor e(c.w, c.h);
        ASSERT_EQ(qv_ed_img.ensure(e.ed, &e.ed->tabs[0]), 1);
        for (int i = 1; i < c.layers; ++i) qv_ed_img.load_file(e.ed, dots[i - 1].c_str(), 0);
        img_doc& d = e.doc();
        ASSERT_EQ(d.layer_count, c.layers);
        if (c.w < 600) qv_ed_img.click(e.ed, c.w - 40, 57);  // "Cores" opens the panel
        qv_a11y_tree* tree = qv_a11y_tree_new();
        e.ed->a11y_tree = tree;
        e.ed->a11y_frame = 1;
        auto frame = [&] {
            drawn f;
            qv_a11y_begin(tree, "Quovix", c.w, c.h);
            qv_ed_img.view(e.ed, f.list);
            qv_a11y_end(tree);
        };
        // The centre of a node named so, when it shows whole inside the tab below the file bar.
        auto shown = [&](uint32_t role, const char* name, float* x, float* y) {
            int32_t n = qv_a11y_find(tree, qv_a11y_root(tree), role, name, 0);
            if (n < 0) return false;
            const qv_a11y_node_rec* r = qv_a11y_node(tree, n);
            if (r->w <= 0 || r->h <= 0 || r->y < 74 || r->y + r->h > c.h) return false;
            *x = r->x + r->w / 2, *y = r->y + r->h / 2;
            return true;
        };
        // Scrolls the panel down a notch at a time until the node shows, then presses it.
        auto reach = [&](uint32_t role, const char* name) {
            float x = 0, y = 0;
            for (int i = 0; i < 40; ++i) qv_ed_img.zoom(e.ed, 1, c.w - 100, c.h - 40);  // the top
            frame();
            for (int i = 0; i < 40 && !shown(role, name, &x, &y); ++i) {
                qv_ed_img.zoom(e.ed, -1, c.w - 100, c.h - 40);
                frame();
            }
            if (!shown(role, name, &x, &y)) return false;
            qv_ed_img.click(e.ed, x, y);
            qv_ed_img.release(e.ed, x, y);
            return true;
        };
        frame();
        int32_t tools = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_TOOLBAR, "Ferramentas", 0);
        ASSERT_GE(tools, 0);
        int32_t count = 0;
        for (int32_t n = qv_a11y_node(tree, tools)->first_child; n >= 0;
             n = qv_a11y_node(tree, n)->next_sibling, ++count) {
            std::string name = qv_a11y_node(tree, n)->name;
            float x, y;
            ASSERT_TRUE(shown(QV_A11Y_OPTION, name.c_str(), &x, &y)) << name << " lies outside";
            qv_ed_img.click(e.ed, x, y);
            qv_ed_img.release(e.ed, x, y);
            EXPECT_EQ(d.tool, count) << name;
            frame();
        }
        EXPECT_EQ(count, 8);
        for (int32_t i = 0; i < c.layers; ++i) {
            d.current = -1;
            ASSERT_TRUE(reach(QV_A11Y_ITEM, d.layers[i].name)) << d.layers[i].name;
            EXPECT_EQ(d.current, i) << d.layers[i].name;
        }
        edh::s_starts.clear();
        ASSERT_TRUE(reach(QV_A11Y_BUTTON, "Nova camada vetorial"));
        ASSERT_EQ(edh::s_starts.size(), 1u);
        EXPECT_EQ(edh::s_starts[0].purpose, 10);
        e.ed->a11y_tree = nullptr;
        qv_a11y_tree_free(tree);
    }
}
