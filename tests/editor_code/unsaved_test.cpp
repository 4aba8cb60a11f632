// No press drops unsaved work without a word: closing a code, image or block tab, "Abrir"
// and Ctrl+O first say what would be lost and how to keep it (a toast, read out as an
// alert); the same request repeated goes ahead; with nothing unsaved each acts at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codetab/codetab.h"
#include "edharness.h"
#include "project/project.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "../fixtures/shell.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

// The editor with its widgets, file dialog and image editor, found through a folder of this
// test's own that links to the three modules.
class Unsaved : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_unsaved_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ASSERT_EQ(symlink(QV_WIDGETS_MODULE, (dir + "/libquovix-editor-widgets.so").c_str()), 0);
        ASSERT_EQ(symlink(QV_FILES_MODULE, (dir + "/libquovix-editor-files.so").c_str()), 0);
        ASSERT_EQ(symlink(QV_IMAGE_MODULE, (dir + "/libquovix-editor-image.so").c_str()), 0);
        const char* before = std::getenv("QUOVIX_ED_MODULES");
        had_before = before != nullptr;
        if (before) saved_env = before;
        setenv("QUOVIX_ED_MODULES", dir.c_str(), 1);
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
        ASSERT_TRUE(ed_files_bound() && ed_image_bound());
        move(0, 0);
    }
    void TearDown() override {
        if (h) edh::close(h);
        if (had_before)
            setenv("QUOVIX_ED_MODULES", saved_env.c_str(), 1);
        else
            unsetenv("QUOVIX_ED_MODULES");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }

    void frame(const edh::frame_input& in) { ASSERT_TRUE(edh::input_frame(h, in)); }
    void move(float x, float y, bool held = false) { frame({.x = x, .y = y, .l_held = held}); }
    void press(float x, float y) {
        frame({.x = x, .y = y, .l_down = true});
        frame({.x = x, .y = y, .l_up = true});
    }
    void key(int k, int mods = 0) {
        frame({.x = ed->pointer_x, .y = ed->pointer_y, .key = k, .mods = mods});
    }
    void type(const char* text) { frame({.x = ed->pointer_x, .y = ed->pointer_y, .text = text}); }
    // The close button at the right end of tab `t` on the tab bar.
    void press_close(int32_t t) {
        const ed_view_rect& v = ed->view_rects[1];
        float w = tab_width(ed);
        press(v.x + 8 + (float)(t + 1) * w - 14, v.y + 20);
    }
    // A new tab of that class made from the new-tab menu's row, as a user makes it.
    void new_tab(int32_t row) {
        const ed_view_rect& v = ed->view_rects[1];
        press(v.x + 8 + (float)ed->tab_count * tab_width(ed) + 15, v.y + 20);
        ASSERT_TRUE(ed->plus_open);
        float x, y;
        plus_menu_pos(ed, &x, &y);
        press(x + 100, y + 26 + 52.f * (float)row + 26);
    }
    // The header's "Abrir", where the frame drew it.
    void press_open() {
        int32_t node =
            qv_a11y_find(ed->a11y_tree, qv_a11y_root(ed->a11y_tree), QV_A11Y_BUTTON, "Abrir", 0);
        ASSERT_GE(node, 0);
        float x, y;
        qv_a11y_center(ed->a11y_tree, node, &x, &y);
        press(x, y);
    }
    // The warning: an error toast made from the status line and, read out, an alert.
    void said(const std::string& text) {
        move(ed->pointer_x, ed->pointer_y);
        bool toast = false;
        for (int32_t i = 0; i < ed->toast_count; ++i)
            toast = toast || (text == ed->toasts[i].text && !ed->toasts[i].ok);
        EXPECT_TRUE(toast) << "a toast: " << text;
        const qv_a11y_tree* tree = ed->a11y_tree;
        int32_t alert =
            qv_a11y_find_part(tree, qv_a11y_root(tree), QV_A11Y_ALERT, "alterações não salvas", 0);
        EXPECT_GE(alert, 0) << "an alert";
    }
    std::string code(int32_t t) {
        const ed_code_doc& d = ed->tabs[t].code;
        return d.text ? std::string(d.text, (size_t)d.length) : "";
    }
    // Forgets earlier toasts, so that each step's own is looked for.
    void quiet() {
        ed->toast_count = 0;
        ed->status[0] = 0;
    }

    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    std::string dir, saved_env;
    bool had_before = false;
};

constexpr int k_ctrl = 2;
constexpr int k_ctrl_o = QV_KEY_A + 14;

// Code typed into a new code tab: the first close keeps the tab and its text and says so;
// the second closes it. Once saved, a close acts at once.
TEST_F(Unsaved, CodeTabTypedThenClosed) {
    new_tab(3);  // "Editor de Código"
    ASSERT_EQ(ed->tab_count, 2);
    ASSERT_EQ(ed->tabs[1].cls, ED_TAB_CODE);
    const ed_view_rect& v = ed->view_rects[1];
    press(v.x + 200, v.y + 120);
    type("int x;");
    ASSERT_EQ(code(1), "int x;");
    quiet();
    press_close(1);
    EXPECT_EQ(ed->tab_count, 2) << "kept";
    EXPECT_EQ(code(1), "int x;");
    said(
        "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; feche de novo para "
        "descartar");
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "the second press closes";

    new_tab(3);
    press(v.x + 200, v.y + 120);
    type("int y;");
    ASSERT_TRUE(code_save_path(ed, (dir + "/y.c").c_str()));
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "saved: closed at once";
}

// Ctrl+O over unsaved text first says so; pressed again it opens the file dialog. Over
// saved text it opens the dialog at once.
TEST_F(Unsaved, CtrlOOverUnsavedText) {
    new_tab(3);
    const ed_view_rect& v = ed->view_rects[1];
    press(v.x + 200, v.y + 120);
    type("int z;");
    quiet();
    key(k_ctrl_o, k_ctrl);
    EXPECT_FALSE(ed->files.open);
    said(
        "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; abra de novo para "
        "descartar");
    key(k_ctrl_o, k_ctrl);
    EXPECT_TRUE(ed->files.open) << "the second Ctrl+O opens the dialog";
    qv_ed_files.close(ed);
    EXPECT_EQ(code(1), "int z;");

    ASSERT_TRUE(code_save_path(ed, (dir + "/z.c").c_str()));
    key(k_ctrl_o, k_ctrl);
    EXPECT_TRUE(ed->files.open) << "saved: the dialog at once";
}

// A block tab with blocks never saved; then the same after a save, closed at once.
TEST_F(Unsaved, BlockTabWithBlocksClosed) {
    new_tab(0);  // "Blueprint"
    ASSERT_EQ(ed->tab_count, 2);
    ASSERT_EQ(edh::build(h, R"({"stacks": [{"blocks": [{"type": "Events.WhenRun"},
        {"type": "IO.Print", "inputs": ["oi", "1"]}]}]})"),
              1);
    std::string name = ed->tabs[1].name;
    quiet();
    press_close(1);
    EXPECT_EQ(ed->tab_count, 2) << "kept";
    EXPECT_EQ(ed->tabs[1].pool.tops_count, 1);
    said("A aba '" + name +
         "' tem alterações não salvas: Salvar no menu guarda os blocos; "
         "feche de novo para descartar");
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1);

    new_tab(0);
    ASSERT_EQ(edh::build(h, R"({"stacks": [{"blocks": [{"type": "Events.WhenRun"}]}]})"), 1);
    path_commit(ed, 3, (dir + "/p.json").c_str());
    ASSERT_TRUE(ed->status_ok) << ed->status;
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "saved: closed at once";
}

// A stroke on a new image tab: the first close keeps the picture and says so.
TEST_F(Unsaved, ImageTabDrawnThenClosed) {
    new_tab(2);  // "Edição de Imagem"
    ASSERT_EQ(ed->tab_count, 2);
    ASSERT_EQ(ed->tabs[1].cls, ED_TAB_IMAGE);
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "a blank canvas: closed at once";

    new_tab(2);
    ed_tab& tab = ed->tabs[1];
    int32_t before = tab.image.revision;
    // A stroke across the middle of the canvas with the brush the tab starts with.
    const ed_view_rect& v = ed->view_rects[1];
    float x0 = v.x + v.w * 0.4f, y0 = v.y + v.h * 0.5f;
    frame({.x = x0, .y = y0, .l_down = true});
    for (int i = 1; i <= 6; ++i) move(x0 + 8.f * (float)i, y0 + 3.f * (float)i, true);
    frame({.x = x0 + 48, .y = y0 + 18, .l_up = true});
    ASSERT_NE(tab.image.revision, before) << "the stroke drew";
    quiet();
    press_close(1);
    EXPECT_EQ(ed->tab_count, 2) << "kept";
    EXPECT_GT(ed->tabs[1].image.layer_count, 0);
    said(
        "A aba 'Imagem' tem alterações não salvas: Salvar na aba salva a imagem; feche de "
        "novo para descartar");
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1);
}

// "Abrir" over unsaved blocks says so first; the second press opens the dialog. With
// nothing unsaved (the starter stack as it came, or after a save) it opens at once.
TEST_F(Unsaved, OpenOverUnsavedBlocks) {
    move(0, 0);
    press_open();
    EXPECT_TRUE(ed->files.open) << "nothing changed: the dialog at once";
    qv_ed_files.close(ed);
    move(0, 0);

    ASSERT_EQ(edh::build(h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["a", "1"]}]}]})"),
              1);
    quiet();
    move(0, 0);
    press_open();
    EXPECT_FALSE(ed->files.open);
    said(
        "A aba 'Código' tem alterações não salvas: Salvar no menu guarda os blocos; abra de "
        "novo para descartar");
    press_open();
    EXPECT_TRUE(ed->files.open) << "the second press opens";
    qv_ed_files.close(ed);
    move(0, 0);

    path_commit(ed, 3, (dir + "/a.json").c_str());
    ASSERT_TRUE(ed->status_ok) << ed->status;
    press_open();
    EXPECT_TRUE(ed->files.open) << "saved: the dialog at once";
}

// A backend whose one window asks to close at the frames listed, and is quit (as by a
// signal) at frame 200 whatever happens: the loop's own frames, without a screen.
namespace fake {
int frames = 0;
std::vector<int> closes;
int handle = 0;
void* open(const char*, int32_t, int32_t) { return &handle; }
void poll() { ++frames; }
void input(void*, qv_window_input* in) {
    std::memset(in, 0, sizeof *in);
    in->win_w = 1280;
    in->win_h = 720;
    in->mouse_in = 1;
    for (int at : closes)
        if (at == frames) in->close = 1;
    if (frames >= 200) in->close = 2;
}
void present(void*, const qv_renderable*) {}
void wait() {}
const qv_backend backend = {.name = "fake",
                            .window_open = open,
                            .poll = poll,
                            .window_input = input,
                            .window_present = present,
                            .frame_wait = wait};
}  // namespace fake

// The main window's close request with unsaved blocks: the program keeps running after the
// first, saying what would be lost, and ends at the second; with nothing unsaved it ends
// at the first.
TEST_F(Unsaved, WindowCloseWithUnsavedBlocks) {
    qv_rt* rt = edh::runtime(h);
    auto run_loop = [&](std::vector<int> closes) {
        qv_type_block* type = qv_type_block_find(rt, "Graphics.Window");
        EXPECT_NE(type, nullptr);
        if (!type) return -1;
        qv_block* window = qv_block_create(rt, type);
        qv_value scene = qv_value_block(edh::scene(h)), input = qv_value_block(edh::input(h));
        qv_block_set_default(window, 3, scene);
        qv_block_set_default(window, 4, input);
        EXPECT_TRUE(qv_graphics_set_backend(&fake::backend));
        fake::frames = 0;
        fake::closes = closes;
        qv_block_eval(window, rt);
        qv_graphics_run(rt);
        qv_graphics_set_backend(qv_graphics_null_backend());
        qv_block_destroy(window, rt);
        return fake::frames;
    };
    EXPECT_EQ(run_loop({3}), 3) << "nothing unsaved: the first request ends the loop";

    ASSERT_EQ(edh::build(h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["a", "1"]}]}]})"),
              1);
    quiet();
    EXPECT_EQ(run_loop({3, 6}), 6) << "kept running after the first request";
    EXPECT_EQ(ed->tabs[0].pool.tops_count, 1);
    bool toast = false;
    const std::string text =
        "A aba 'Código' tem alterações não salvas: Salvar no menu guarda "
        "os blocos; feche de novo para descartar";
    for (int32_t i = 0; i < ed->toast_count; ++i) toast = toast || text == ed->toasts[i].text;
    EXPECT_TRUE(toast) << ed->status;

    // With the clock moving 100 ms at each read, the request at frame 90 comes long after
    // the first and is asked again; the quit at frame 200 (a signal) is never held.
    edh::set_tick(h, 100);
    quiet();
    EXPECT_EQ(run_loop({3, 90}), 200);
}

}  // namespace
