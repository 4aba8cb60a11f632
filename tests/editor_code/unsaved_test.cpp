// No press drops unsaved work without a word: closing a code, image or block tab, "Abrir"
// and Ctrl+O first say what would be lost and how to keep it (a toast, read out as an
// alert); the same request repeated goes ahead; with nothing unsaved each acts at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codetab/codetab.h"
#include "edharness.h"
#include "edmcp/edmcp.h"
#include "project/project.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "../edmcp/json_access.h"
#include "../fixtures/shell.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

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

constexpr int k_ctrl = 2;
constexpr int k_ctrl_o = QV_KEY_A + 14;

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
        reopen();
    }
    // A new editor, as the program starts, with the language core and the PNG format (the
    // image tab opens and saves pictures).
    void reopen() {
        if (h) edh::close(h);
        h = nullptr;
        static const char* const k_libraries[] = {
            "quovix-events",    "quovix-control",    "quovix-errors", "quovix-input",
            "quovix-operators", "quovix-number",     "quovix-string", "quovix-variables",
            "quovix-vector",    "quovix-appearance", "quovix-pen",    "quovix-png"};
        std::string why;
        h = edh::open({.libraries = k_libraries, .library_count = (int)std::size(k_libraries)},
                      &why);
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
    void type(const char* text) {
        ASSERT_TRUE(edh::type_frames(h, {.x = ed->pointer_x, .y = ed->pointer_y}, text));
    }
    // The close button at the right end of tab `t` on the tab bar.
    void press_close(int32_t t) {
        ed_tab_bar bar;
        tab_bar_layout(ed, &bar);
        for (int32_t i = bar.first; i < bar.first + bar.shown; ++i)
            if (bar.visible[i] == t) {
                press(bar.x0 + (float)(i - bar.first + 1) * bar.w - 14, ed->view_rects[1].y + 20);
                return;
            }
        ADD_FAILURE() << "tab " << t << " not on the bar";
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
    // The header's "Abrir", where the frame drew it (above the scripts view, which an image
    // tab's own "Abrir" lies in).
    void press_open() {
        const qv_a11y_tree* tree = ed->a11y_tree;
        for (int32_t nth = 0;; ++nth) {
            int32_t node = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_BUTTON, "Abrir", nth);
            ASSERT_GE(node, 0) << "no Abrir in the header";
            float x, y;
            qv_a11y_center(tree, node, &x, &y);
            if (y >= ed->view_rects[1].y) continue;
            press(x, y);
            return;
        }
    }
    // A button of that name drawn inside the scripts view (below its tab bar), where the
    // frame drew it: the image tab's own "Abrir", a definition tab's "Salvar".
    void press_in_view(const char* name) {
        move(ed->pointer_x, ed->pointer_y);
        const qv_a11y_tree* tree = ed->a11y_tree;
        const ed_view_rect& v = ed->view_rects[1];
        for (int32_t nth = 0;; ++nth) {
            int32_t node = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_BUTTON, name, nth);
            ASSERT_GE(node, 0) << "no button " << name << " in the scripts view";
            float x, y;
            qv_a11y_center(tree, node, &x, &y);
            if (x < v.x || x > v.x + v.w || y < v.y + 40 || y > v.y + v.h) continue;
            press(x, y);
            return;
        }
    }
    // The warning: an error toast made from the status line and, read out, an alert.
    void said(const std::string& text) {
        move(ed->pointer_x, ed->pointer_y);
        bool toast = false;
        for (int32_t i = 0; i < ed->toast_count; ++i)
            toast = toast || (text == ed->toasts[i].text && !ed->toasts[i].ok);
        EXPECT_TRUE(toast) << "a toast: " << text << " / "
                           << (ed->toast_count ? ed->toasts[0].text : "");
        const qv_a11y_tree* tree = ed->a11y_tree;
        int32_t alert =
            qv_a11y_find_part(tree, qv_a11y_root(tree), QV_A11Y_ALERT, "alterações não salvas", 0);
        EXPECT_GE(alert, 0) << "an alert";
    }
    std::string code(int32_t t) {
        const ed_code_doc& d = ed->tabs[t].code;
        return d.text ? std::string(d.text, (size_t)d.length) : "";
    }
    // Where tab `t` lies on the main window's tab bar (its middle), -1 when not shown there.
    float tab_x(int32_t t) {
        ed_tab_bar bar;
        tab_bar_layout(ed, &bar);
        for (int32_t i = bar.first; i < bar.first + bar.shown; ++i)
            if (bar.visible[i] == t) return bar.x0 + ((float)(i - bar.first) + 0.4f) * bar.w;
        return -1;
    }
    // Tab `t` pressed on the tab bar, as a user picks it.
    void select(int32_t t) {
        float x = tab_x(t);
        ASSERT_GE(x, 0) << "tab " << t << " not on the bar";
        press(x, ed->view_rects[1].y + 20);
        ASSERT_EQ(ed->current_tab, t);
    }
    // Tab `from` dragged along the bar to where tab `to` lies.
    void drag_tab(int32_t from, int32_t to) {
        float x0 = tab_x(from), x1 = tab_x(to), y = ed->view_rects[1].y + 20;
        frame({.x = x0, .y = y, .l_down = true});
        for (int i = 1; i <= 8; ++i) move(x0 + (x1 - x0) * (float)i / 8, y, true);
        frame({.x = x1, .y = y, .l_up = true});
    }
    // Tab `t` dragged off the bar, far below it: it opens in a window of its own; the entry
    // of that window.
    int32_t tear_off(int32_t t) {
        float x = tab_x(t), y = ed->view_rects[1].y + 20;
        frame({.x = x, .y = y, .l_down = true});
        for (int i = 1; i <= 8; ++i) move(x, y + 40.f * (float)i, true);
        frame({.x = x, .y = y + 320, .l_up = true});
        for (int32_t k = 0; k < ED_DETACHED_TABS; ++k)
            if (ed->dtabs[k].window && ed->dtabs[k].tab == t) return k;
        ADD_FAILURE() << "tab " << t << " has no window";
        return -1;
    }
    // One frame of the window of detached tab entry `k`, with a key or typed text, the
    // pointer in the middle of that window.
    void tab_window_frame(int32_t k, int key = 0, int mods = 0, const char* text = nullptr) {
        ASSERT_GE(k, 0);
        const ed_detached_tab d = ed->dtabs[k];
        ASSERT_NE(d.window, nullptr);
        qv_rt* rt = edh::runtime(h);
        qv_block_eval(d.input, rt);
        ASSERT_GE(d.input->n_outputs, 29u);
        auto real = [&](uint32_t n, double v) {
            qv_block_set_output(d.input, n, qv_value_real(v));
        };
        auto integer = [&](uint32_t n, int64_t v) {
            qv_block_set_output(d.input, n, qv_value_integer(v));
        };
        float px = d.w / 2, py = d.h / 2;
        real(0, px);
        real(1, py);
        integer(10, key);
        integer(11, mods);
        integer(18, mods);
        qv_block_set_output(d.input, 13, qv_value_text(text ? text : ""));
        qv_block_set_output(d.input, 17, qv_value_text(""));
        qv_block_set_output(d.input, 20, qv_value_none());
        integer(15, (int64_t)d.w);
        integer(16, (int64_t)d.h);
        integer(23, (int64_t)d.x);
        integer(24, (int64_t)d.y);
        integer(25, 1);
        real(26, d.x + px);
        real(27, d.y + py);
        d.area->dirty = 1;
        qv_block_eval(d.area, rt);
        qv_renderable* list = nullptr;
        if (d.area->type->on_draw(d.area, rt, &list) && list) qv_renderable_release(list);
        edh::advance(h, 16);
    }
    // The open file dialog confirmed with a whole path typed over its name, in the main
    // window or (k >= 0) in the window of detached tab entry k.
    void confirm(const std::string& path, int32_t k = -1) {
        ASSERT_TRUE(ed->files.open);
        if (k < 0) {
            key(QV_KEY_A, k_ctrl);
            type(path.c_str());
            key(QV_KEY_ENTER);
        } else {
            tab_window_frame(k, QV_KEY_A, k_ctrl);
            tab_window_frame(k, 0, 0, path.c_str());
            tab_window_frame(k, QV_KEY_ENTER);
        }
        EXPECT_FALSE(ed->files.open) << ed->files.message;
    }
    // The latest warning shown (an error toast), once a frame has shown the status line.
    std::string last_warning() {
        move(ed->pointer_x, ed->pointer_y);
        for (int32_t i = ed->toast_count - 1; i >= 0; --i)
            if (!ed->toasts[i].ok) return ed->toasts[i].text;
        return "";
    }
    // Forgets earlier toasts, so that each step's own is looked for.
    void quiet() {
        ed->toast_count = 0;
        ed->status[0] = 0;
    }
    // A press into the text of the current code tab (each editor's own view).
    void click_text() {
        const ed_view_rect& r = ed->view_rects[1];
        press(r.x + 200, r.y + 120);
    }
    // A stroke across the middle of the current image tab's canvas with the brush it has.
    void stroke() {
        const ed_view_rect& r = ed->view_rects[1];
        float x0 = r.x + r.w * 0.4f, y0 = r.y + r.h * 0.5f;
        frame({.x = x0, .y = y0, .l_down = true});
        for (int i = 1; i <= 6; ++i) move(x0 + 8.f * (float)i, y0 + 3.f * (float)i, true);
        frame({.x = x0 + 48, .y = y0 + 18, .l_up = true});
    }
    // A stack printing `text` added to the current block tab.
    void stack(const char* text) {
        std::string json = std::string(R"({"stacks": [{"x": 60, "y": 300, "blocks": [)") +
                           R"({"type": "IO.Print", "inputs": [")" + text + R"(", "1"]}]}]})";
        ASSERT_EQ(edh::build(h, json.c_str()), 1);
    }
    // Whether the file dialog opened; closed again, the pointer back at the corner.
    bool dialog_opened() {
        bool open = ed->files.open;
        if (open) qv_ed_files.close(ed);
        move(0, 0);
        return open;
    }
    // The close button of the tab at place `t` pressed; true when the tab went.
    bool close_at(int32_t t) {
        int32_t before = ed->tab_count;
        press_close(t);
        return ed->tab_count < before;
    }

    // The program's main loop over the fake window that asks to close at the frames listed;
    // the frame it ended at (200: it was quit).
    int window_loop(std::vector<int> closes) {
        qv_rt* rt = edh::runtime(h);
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
    }

    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    std::string dir, saved_env;
    bool had_before = false;
};

// Code typed into a new code tab: the first close keeps the tab and its text and says so;
// the second closes it. Once saved, a close acts at once.
TEST_F(Unsaved, CodeTabTypedThenClosed) {
    new_tab(3);  // "Editor de Código"
    ASSERT_EQ(ed->tab_count, 2);
    ASSERT_EQ(ed->tabs[1].cls, ED_TAB_CODE);
    click_text();
    type("int x;");
    ASSERT_EQ(code(1), "int x;");
    quiet();
    press_close(1);
    EXPECT_EQ(ed->tab_count, 2) << "kept";
    EXPECT_EQ(code(1), "int x;");
    said(
        "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; feche de novo em até "
        "15 s para descartar");
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "the second press closes";

    new_tab(3);
    click_text();
    type("int y;");
    ASSERT_TRUE(code_save_path(ed, (dir + "/y.c").c_str()));
    press_close(1);
    EXPECT_EQ(ed->tab_count, 1) << "saved: closed at once";
}

// Ctrl+O over unsaved text first says so; pressed again it opens the file dialog. Over
// saved text it opens the dialog at once.
TEST_F(Unsaved, CtrlOOverUnsavedText) {
    new_tab(3);
    click_text();
    type("int z;");
    quiet();
    key(k_ctrl_o, k_ctrl);
    EXPECT_FALSE(ed->files.open);
    said(
        "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; abra de novo em até "
        "1 min para descartar");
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
         "feche de novo em até 15 s para descartar");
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
    stroke();
    ASSERT_NE(tab.image.revision, before) << "the stroke drew";
    quiet();
    press_close(1);
    EXPECT_EQ(ed->tab_count, 2) << "kept";
    EXPECT_GT(ed->tabs[1].image.layer_count, 0);
    said(
        "A aba 'Imagem' tem alterações não salvas: Salvar na aba salva a imagem; feche de "
        "novo em até 15 s para descartar");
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
        "novo em até 1 min para descartar");
    press_open();
    EXPECT_TRUE(ed->files.open) << "the second press opens";
    qv_ed_files.close(ed);
    move(0, 0);

    path_commit(ed, 3, (dir + "/a.json").c_str());
    ASSERT_TRUE(ed->status_ok) << ed->status;
    press_open();
    EXPECT_TRUE(ed->files.open) << "saved: the dialog at once";
}

// The main window's close request with unsaved blocks: the program keeps running after the
// first, saying what would be lost, and ends at the second; with nothing unsaved it ends
// at the first.
TEST_F(Unsaved, WindowCloseWithUnsavedBlocks) {
    EXPECT_EQ(window_loop({3}), 3) << "nothing unsaved: the first request ends the loop";

    ASSERT_EQ(edh::build(h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["a", "1"]}]}]})"),
              1);
    quiet();
    EXPECT_EQ(window_loop({3, 6}), 6) << "kept running after the first request";
    EXPECT_EQ(ed->tabs[0].pool.tops_count, 1);
    bool toast = false;
    const std::string text =
        "A aba 'Código' tem alterações não salvas: Salvar no menu guarda "
        "os blocos; feche de novo em até 15 s para descartar";
    for (int32_t i = 0; i < ed->toast_count; ++i) toast = toast || text == ed->toasts[i].text;
    EXPECT_TRUE(toast) << ed->status;

    // With the clock moving 250 ms at each read, the request at frame 90 comes more than
    // 15 s after the first and is asked again; the quit at frame 200 (a signal) is never held.
    edh::set_tick(h, 250);
    quiet();
    EXPECT_EQ(window_loop({3, 90}), 200);
}

// Every entrance that replaces or discards what a tab holds, one row each, as the user
// reaches it: with unsaved work the first request keeps it and says so, a repeat long after
// the warning is asked again, and a repeat within the time the warning names goes ahead;
// with nothing unsaved the request goes ahead at once. The rows are checked against the
// program's own tables (the file dialog's purposes, the tab classes, the kinds of request
// and the MCP tools), so an entrance added there without a row here fails.
TEST_F(Unsaved, EveryEntranceThatDropsUnsavedWorkPassesOneGate) {
    // A new block from "+" > "Novo bloco", a stack in its definition tab, and the tab's own
    // "Salvar": the block stores its body.
    auto definition = [&] {
        new_tab(1);
        type("girar");
        key(QV_KEY_ENTER);
        ASSERT_EQ(ed->tab_count, 2);
        ASSERT_TRUE(ed->tabs[1].definition);
        stack("a");
        press_in_view("Salvar");
        ASSERT_TRUE(ed->status_ok) << ed->status;
    };
    // The second tab's close button pressed; true when the tab went.
    auto close_second = [&] { return close_at(1); };
    auto project = dir + "/p.json";

    struct entrance {
        const char* name;
        ed_drop_request kind;
        int32_t purpose;  // the file dialog's purpose it opens, or -1
        int32_t closes;   // the tab class whose close button it is (3: a definition tab), or -1
        std::function<void()> setup;    // the tab it acts on, with nothing unsaved
        std::function<void()> unsave;   // unsaved work where it acts
        std::function<bool()> request;  // the request made once; true when it went ahead
        int32_t tab;                    // the tab whose work is at stake
        std::string said;
    };
    const std::vector<entrance> rows = {
        {"header Abrir", ED_DROP_OPEN_PROJECT, 2, -1, [] {}, [&] { stack("a"); },
         [&] {
             press_open();
             return dialog_opened();
         },
         0,
         "A aba 'Código' tem alterações não salvas: Salvar no menu guarda os blocos; abra de "
         "novo em até 1 min para descartar"},
        {"image tab Abrir", ED_DROP_OPEN_IMAGE, 7, -1, [&] { new_tab(2); }, [&] { stroke(); },
         [&] {
             press_in_view("Abrir");
             return dialog_opened();
         },
         1,
         "A aba 'Imagem' tem alterações não salvas: Salvar na aba salva a imagem; abra de "
         "novo em até 1 min para descartar"},
        {"Ctrl+O in a code tab", ED_DROP_OPEN_CODE, 11, -1,
         [&] {
             new_tab(3);
             click_text();
         },
         [&] { type("int x;"); },
         [&] {
             key(k_ctrl_o, k_ctrl);
             return dialog_opened();
         },
         1,
         "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; abra de novo em até "
         "1 min para descartar"},
        {"project dropped on the window", ED_DROP_OPEN_PROJECT, -1, -1,
         [&] { path_commit(ed, 3, project.c_str()); }, [&] { stack("a"); },
         [&] {
             frame({.x = 300, .y = 300, .dropped = project.c_str()});
             bool opened = false;
             for (int32_t i = 0; i < ed->toast_count; ++i)
                 opened = opened || std::strncmp(ed->toasts[i].text, "Projeto aberto", 14) == 0;
             return opened;
         },
         0,
         "A aba 'Código' tem alterações não salvas: Salvar no menu guarda os blocos; abra de "
         "novo em até 1 min para descartar"},
        {"window close", ED_DROP_WINDOW, -1, -1, [] {}, [&] { stack("a"); },
         [&] { return window_loop({3}) == 3; }, 0,
         "A aba 'Código' tem alterações não salvas: Salvar no menu guarda os blocos; feche de "
         "novo em até 15 s para descartar"},
        {"close of a blocks tab", ED_DROP_CLOSE_TAB, -1, ED_TAB_BLOCKS, [&] { new_tab(0); },
         [&] { stack("a"); }, close_second, 1,
         "A aba 'Código 2' tem alterações não salvas: Salvar no menu guarda os blocos; feche "
         "de novo em até 15 s para descartar"},
        {"close of a code tab", ED_DROP_CLOSE_TAB, -1, ED_TAB_CODE,
         [&] {
             new_tab(3);
             click_text();
         },
         [&] { type("int x;"); }, close_second, 1,
         "A aba 'Sem titulo' tem alterações não salvas: Ctrl+S salva; feche de novo em até "
         "15 s para descartar"},
        {"close of an image tab", ED_DROP_CLOSE_TAB, -1, ED_TAB_IMAGE, [&] { new_tab(2); },
         [&] { stroke(); }, close_second, 1,
         "A aba 'Imagem' tem alterações não salvas: Salvar na aba salva a imagem; feche de "
         "novo em até 15 s para descartar"},
        // Edits its own "Salvar" never stored, with the project saved from the menu after them:
        // the project holds them, the block's body does not, and a close loses them.
        {"close of a definition tab", ED_DROP_CLOSE_TAB, -1, 3, definition,
         [&] {
             stack("b");
             path_commit(ed, 3, project.c_str());
             ASSERT_TRUE(ed->status_ok) << ed->status;
         },
         close_second, 1,
         "A aba 'girar' tem alterações não salvas: Salvar na aba guarda o bloco; feche de novo "
         "em até 15 s para descartar"},
    };

    auto unsaved_at = [&](int32_t t) {
        const ed_tab& tab = ed->tabs[t];
        return tab_unsaved(tab) || blocks_changed(ed, tab) || definition_changed(ed, tab);
    };
    for (const entrance& row : rows) {
        SCOPED_TRACE(row.name);
        reopen();
        row.setup();
        EXPECT_TRUE(row.request()) << "nothing unsaved: done at once";

        reopen();
        row.setup();
        row.unsave();
        ASSERT_TRUE(unsaved_at(row.tab));
        int32_t tabs = ed->tab_count;
        quiet();
        EXPECT_FALSE(row.request()) << "the first request keeps the work";
        said(row.said);
        EXPECT_EQ(ed->tab_count, tabs);
        EXPECT_TRUE(unsaved_at(row.tab)) << "kept";
        // Made again long after the warning, the request is asked again.
        uint32_t held = drop_repeat_ms(row.kind);
        edh::advance(h, held + 1000);
        quiet();
        EXPECT_FALSE(row.request()) << "a repeat after the time said is asked again";
        said(row.said);
        EXPECT_TRUE(unsaved_at(row.tab));
        // A request of another kind refused between them does not disarm this one.
        if (row.kind != ED_DROP_WINDOW) {
            frame({.x = ed->pointer_x, .y = ed->pointer_y, .close = 1});
            bool asked = false;
            for (int32_t i = 0; i < ed->toast_count; ++i)
                asked = asked || std::strstr(ed->toasts[i].text, "feche de novo");
            EXPECT_TRUE(asked) << "the window's close request is asked too";
            quiet();
        }
        // Made again as a user does after reading the warning: it goes ahead.
        edh::advance(h, held - 3000);
        EXPECT_TRUE(row.request()) << "the repeat within the time said goes ahead";
    }

    // The file dialog's purposes: each that replaces what a tab holds is a row above; the
    // others open the dialog at once over unsaved work in every kind of tab.
    std::set<int32_t> purposes, classes;
    std::set<int> kinds;
    for (const entrance& row : rows) {
        purposes.insert(row.purpose);
        classes.insert(row.closes);
        kinds.insert(row.kind);
    }
    int32_t count = 0;
    const ed_path_purpose* table = ed_path_purposes(&count);
    ASSERT_GT(count, 0);
    reopen();
    stack("a");
    new_tab(3);
    click_text();
    type("int x;");
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE("purpose " + std::to_string(table[i].purpose));
        if (table[i].drops != ED_DROP_NONE) {
            EXPECT_TRUE(purposes.count(table[i].purpose)) << "an entrance without a row";
            continue;
        }
        quiet();
        start_path(ed, table[i].purpose, "x");
        EXPECT_TRUE(dialog_opened()) << "replaces nothing: the dialog at once";
        EXPECT_EQ(ed->status[0], 0) << ed->status;
    }
    for (int32_t c = 0; c < (int32_t)std::size(s_tab_classes); ++c)
        EXPECT_TRUE(classes.count(c)) << "a tab class whose close has no row: " << c;
    EXPECT_TRUE(classes.count(3)) << "a definition tab's close";
    for (int k = 0; k < ED_DROP_KINDS; ++k)
        EXPECT_TRUE(kinds.count(k)) << "a kind of request without a row: " << k;
}

// Between a warning and its repeat the user goes on working: saves the warned tab and edits
// it again, closes or drags tabs so that places shift, opens a tab where the warned one was,
// leaves work unsaved in another tab, confirms the file dialog from a tab's own window. A
// repeat goes ahead only on the tab that was warned of and only over the work the warning
// named; otherwise it is warned of as a first request, naming what is unsaved now. The
// dialog acts on the tab it was opened for, whichever window confirms it.
TEST_F(Unsaved, ARepeatGoesAheadOnlyOverWhatTheWarningNamed) {
    // A code tab saved as `name` holding "// name", then `more` typed into it.
    auto code_file_tab = [&](const char* name, const char* more) {
        new_tab(3);
        click_text();
        type((std::string("// ") + name).c_str());
        ASSERT_TRUE(code_save_path(ed, (dir + "/" + name).c_str()));
        ASSERT_STREQ(ed->tabs[ed->current_tab].name, name);
        if (more) type(more);
    };
    // "Código" | x.c (saved) | a.c (typed) | b.c (typed).
    auto code_tabs = [&] {
        code_file_tab("x.c", nullptr);
        code_file_tab("a.c", " a");
        code_file_tab("b.c", " b");
    };
    // "Código" | Imagem (blank) | Imagem (a stroke) | Imagem (a stroke).
    auto image_tabs = [&] {
        new_tab(2);
        new_tab(2);
        stroke();
        new_tab(2);
        stroke();
        ASSERT_TRUE(tab_unsaved(ed->tabs[2]) && tab_unsaved(ed->tabs[3]));
    };
    const std::string file_c = dir + "/f.c", file_png = dir + "/f.png";
    {
        FILE* f = std::fopen(file_c.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("int f;", f);
        std::fclose(f);
        std::string make = "/usr/bin/convert -size 8x6 xc:blue '" + file_png + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }

    // The requests, on the tab at a place of the main window's bar.
    auto ctrl_o = [&](int32_t t) {
        select(t);
        click_text();
        key(k_ctrl_o, k_ctrl);
        return (bool)ed->files.open;
    };
    auto open_image = [&](int32_t t) {
        select(t);
        press_in_view("Abrir");
        return (bool)ed->files.open;
    };
    auto open_project = [&] {
        press_open();
        return dialog_opened();
    };
    auto close_window = [&] { return window_loop({3}) == 3; };
    // The tab's own close pressed twice: the second goes ahead over the warning.
    auto discard = [&](int32_t t) {
        EXPECT_FALSE(close_at(t));
        EXPECT_TRUE(close_at(t));
    };
    auto saved_then_edited = [&](int32_t t, const char* name) {
        select(t);
        click_text();
        ASSERT_TRUE(code_save_path(ed, (dir + "/" + name).c_str()));
        key(QV_KEY_END);
        type(" c");
    };
    auto typed_into = [&](int32_t t) {
        select(t);
        click_text();
        key(QV_KEY_END);
        type(" x");
    };
    // After the dialog went ahead over a.c at place 2: a.c alone took the file.
    auto opened_into_a = [&] {
        confirm(file_c);
        EXPECT_EQ(std::string(ed->tabs[2].name), "f.c");
        EXPECT_EQ(code(2), "int f;");
        EXPECT_EQ(code(3), "// b.c b") << "b.c keeps its text";
    };
    auto said_code = [](const char* name, const char* again, const char* held) {
        return std::string("A aba '") + name + "' tem alterações não salvas: Ctrl+S salva; " +
               again + " de novo em até " + held + " para descartar";
    };
    auto said_image = [](const char* name) {
        return std::string("A aba '") + name +
               "' tem alterações não salvas: Salvar na aba salva a imagem; abra de novo em "
               "até 1 min para descartar";
    };
    // "Código" | x.c (saved) | a.c (typed): what the window's close and "Abrir" drop.
    auto project_tabs = [&] {
        code_file_tab("x.c", nullptr);
        code_file_tab("a.c", " a");
    };
    auto said_project = [](const char* verb, const char* held, bool blocks) {
        return std::string(blocks ? "As abas 'Código', 'a.c' têm alterações não salvas: Salvar "
                                    "no menu guarda os blocos, Ctrl+S salva o código; "
                                  : "A aba 'a.c' tem alterações não salvas: Ctrl+S salva; ") +
               verb + " de novo em até " + held + " para descartar";
    };

    int32_t window = -1;  // the entry of a tab torn off into its own window
    struct row {
        std::string name;
        std::function<void()> setup;   // tabs holding unsaved work
        std::function<bool()> first;   // the request warned of (null: none)
        std::function<void()> change;  // what the user does before the repeat
        std::function<bool()> repeat;  // the repeat; true when it went ahead
        std::string said;              // the repeat's own warning; empty: it goes ahead
        std::function<void()> then;    // after a repeat that went ahead: what it acted on
    };
    std::vector<row> rows = {
        // Ctrl+O in a code tab.
        {"Ctrl+O again, nothing changed", code_tabs, [&] { return ctrl_o(2); }, [] {},
         [&] { return ctrl_o(2); }, "", opened_into_a},
        {"Ctrl+O after the warned tab was saved and edited", code_tabs, [&] { return ctrl_o(2); },
         [&] { saved_then_edited(2, "a.c"); }, [&] { return ctrl_o(2); },
         said_code("a.c", "abra", "1 min")},
        {"Ctrl+O after a tab to its left closed", code_tabs, [&] { return ctrl_o(2); },
         [&] { EXPECT_TRUE(close_at(1)); }, [&] { return ctrl_o(2); },
         said_code("b.c", "abra", "1 min")},
        {"Ctrl+O after another tab was dragged into its place", code_tabs,
         [&] { return ctrl_o(2); }, [&] { drag_tab(3, 2); }, [&] { return ctrl_o(2); },
         said_code("b.c", "abra", "1 min")},
        {"Ctrl+O in a new tab where the warned one was", code_tabs, [&] { return ctrl_o(3); },
         [&] {
             discard(3);
             new_tab(3);
             click_text();
             type("int n;");
         },
         [&] { return ctrl_o(3); }, said_code("Sem titulo", "abra", "1 min")},
        {"Ctrl+O after another tab was left unsaved", code_tabs, [&] { return ctrl_o(2); },
         [&] { typed_into(1); }, [&] { return ctrl_o(2); }, "",
         [&] {
             opened_into_a();
             EXPECT_EQ(code(1), "// x.c x");
         }},
        {"Ctrl+O in the main window confirmed from a tab's own window", code_tabs, nullptr, [] {},
         [&] {
             int32_t k = tear_off(2);
             bool open = ctrl_o(1);
             if (open) confirm(file_c, k);
             return open;
         },
         "",
         [&] {
             EXPECT_EQ(code(1), "int f;") << "the tab the dialog was opened for";
             EXPECT_EQ(code(2), "// a.c a") << "the window that confirmed it keeps its text";
         }},
        {"Ctrl+O confirmed after an agent's open replaced every tab", code_tabs, nullptr, [] {},
         [&] {
             std::string project = dir + "/p.json";
             path_commit(ed, 3, project.c_str());
             bool open = ctrl_o(1);
             edmcp_test::mcp_answer(ed, "open_project", "{\"path\": \"" + project + "\"}");
             if (open) confirm(file_c);
             return open;
         },
         "",
         [&] {
             EXPECT_EQ(last_warning(),
                       "A aba para a qual o diálogo foi aberto foi fechada; nada foi feito");
             for (int32_t t = 0; t < ed->tab_count; ++t) EXPECT_NE(code(t), "int f;") << t;
         }},
        {"Ctrl+O in a tab's own window confirmed in the main window", code_tabs,
         [&] {
             window = tear_off(2);
             select(1);
             tab_window_frame(window, k_ctrl_o, k_ctrl);
             return (bool)ed->files.open;
         },
         [] {},
         [&] {
             tab_window_frame(window, k_ctrl_o, k_ctrl);
             bool open = ed->files.open;
             if (open) confirm(file_c);
             return open;
         },
         "",
         [&] {
             EXPECT_EQ(code(2), "int f;") << "the tab the dialog was opened for";
             EXPECT_EQ(code(1), "// x.c") << "the main window's tab keeps its text";
         }},

        // A code tab's close button.
        {"close again, nothing changed", code_tabs, [&] { return close_at(2); }, [] {},
         [&] { return close_at(2); }, "",
         [&] {
             EXPECT_EQ(ed->tab_count, 3);
             EXPECT_EQ(code(2), "// b.c b");
         }},
        {"close after the warned tab was saved and edited", code_tabs, [&] { return close_at(2); },
         [&] { saved_then_edited(2, "a.c"); }, [&] { return close_at(2); },
         said_code("a.c", "feche", "15 s")},
        {"close after a tab to its left closed", code_tabs, [&] { return close_at(2); },
         [&] { EXPECT_TRUE(close_at(1)); }, [&] { return close_at(2); },
         said_code("b.c", "feche", "15 s")},
        {"close after another tab was dragged into its place", code_tabs,
         [&] { return close_at(2); }, [&] { drag_tab(3, 2); }, [&] { return close_at(2); },
         said_code("b.c", "feche", "15 s")},
        {"close after another tab was left unsaved", code_tabs, [&] { return close_at(2); },
         [&] { typed_into(1); }, [&] { return close_at(2); }, "",
         [&] {
             EXPECT_EQ(ed->tab_count, 3);
             EXPECT_EQ(code(1), "// x.c x");
             EXPECT_EQ(code(2), "// b.c b");
         }},

        // The image tab's own "Abrir".
        {"Abrir in an image tab again, nothing changed", image_tabs, [&] { return open_image(2); },
         [] {}, [&] { return open_image(2); }, "",
         [&] {
             int32_t revision = ed->tabs[3].image.revision;
             confirm(file_png);
             EXPECT_EQ(ed->tabs[2].image.canvas_w, 8);
             EXPECT_EQ(ed->tabs[2].image.canvas_h, 6);
             EXPECT_EQ(ed->tabs[3].image.revision, revision) << "the other tab is untouched";
         }},
        {"Abrir in an image tab after a save and a new stroke", image_tabs,
         [&] { return open_image(2); },
         [&] {
             press_in_view("Salvar");
             confirm(dir + "/a.png");
             ASSERT_FALSE(tab_unsaved(ed->tabs[2])) << ed->status;
             stroke();
         },
         [&] { return open_image(2); }, said_image("a.png")},
        {"Abrir in an image tab after a tab to its left closed", image_tabs,
         [&] { return open_image(2); }, [&] { EXPECT_TRUE(close_at(1)); },
         [&] { return open_image(2); }, said_image("Imagem (2)")},
        {"Abrir in an image tab after another was dragged into its place", image_tabs,
         [&] { return open_image(2); }, [&] { drag_tab(3, 2); }, [&] { return open_image(2); },
         said_image("Imagem (2)")},
        {"Abrir in an image tab after another was left unsaved", image_tabs,
         [&] { return open_image(2); },
         [&] {
             select(1);
             stroke();
         },
         [&] { return open_image(2); }, "",
         [&] {
             confirm(file_png);
             EXPECT_EQ(ed->tabs[2].image.canvas_w, 8);
             EXPECT_TRUE(tab_unsaved(ed->tabs[1])) << "the other stroke stays";
         }},
        {"Abrir in an image tab confirmed from another tab's own window", image_tabs, nullptr,
         [] {},
         [&] {
             int32_t revision = ed->tabs[2].image.revision;
             int32_t k = tear_off(2);
             bool open = open_image(1);
             if (open) confirm(file_png, k);
             EXPECT_EQ(ed->tabs[2].image.revision, revision) << "the window's tab untouched";
             return open;
         },
         "",
         [&] { EXPECT_EQ(ed->tabs[1].image.canvas_w, 8) << "the tab the dialog was opened for"; }},
    };
    // The window's close and the header's "Abrir" drop every tab.
    struct every_tab {
        const char* name;
        std::function<bool()> request;
        const char* verb;
        const char* held;
    };
    for (const every_tab& kind : {every_tab{"window close", close_window, "feche", "15 s"},
                                  every_tab{"Abrir", open_project, "abra", "1 min"}}) {
        std::string k = kind.name;
        auto rq = kind.request;
        rows.push_back({k + " again, nothing changed", project_tabs, rq, [] {}, rq, "", [] {}});
        rows.push_back({k + " after the named tab was saved and edited", project_tabs, rq,
                        [&] { saved_then_edited(2, "a.c"); }, rq,
                        said_project(kind.verb, kind.held, false)});
        rows.push_back({k + " after another tab was left unsaved", project_tabs, rq,
                        [&] {
                            select(0);
                            stack("a");
                        },
                        rq, said_project(kind.verb, kind.held, true)});
        rows.push_back({k + " after a tab closed and the named one moved", project_tabs, rq,
                        [&] { EXPECT_TRUE(close_at(1)); }, rq, "", [] {}});
        rows.push_back({k + " after the named tab was dragged", project_tabs, rq,
                        [&] { drag_tab(2, 0); }, rq, "", [] {}});
        rows.push_back({k + " with a new tab where the named one was", project_tabs, rq,
                        [&] {
                            discard(2);
                            new_tab(3);
                            click_text();
                            type("int n;");
                        },
                        rq, said_code("Sem titulo", kind.verb, kind.held)});
    }

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reopen();
        r.setup();
        if (r.first) {
            quiet();
            EXPECT_FALSE(r.first()) << "warned of first";
            EXPECT_NE(last_warning().find("alterações não salvas"), std::string::npos);
        }
        r.change();
        quiet();
        bool went = r.repeat();
        if (r.said.empty()) {
            EXPECT_TRUE(went) << "the repeat goes ahead: " << last_warning();
            r.then();
        } else {
            EXPECT_FALSE(went) << "warned of again";
            said(r.said);
        }
        if (ed->files.open) qv_ed_files.close(ed);
    }
}

// The warning is read whole, however many tabs it names and however long their names: the
// status holds 255 bytes, so names and hints are shortened and the clause that says what a
// repeat does and for how long is never cut. Tabs of one name are told apart as the
// accessibility tree tells them.
TEST_F(Unsaved, TheWarningKeepsItsLastClauseWhole) {
    const std::string long_a = "relatório_das_notas_da_turma_de_2024a.c",
                      long_b = "relatório_das_notas_da_turma_de_2024b.c";
    ASSERT_EQ(long_a.size(), 40u);
    auto code_file_tab = [&](const std::string& name) {
        new_tab(3);
        click_text();
        type("int v;");
        ASSERT_TRUE(code_save_path(ed, (dir + "/" + name).c_str()));
        type(" int w;");
    };
    const std::string project = dir + "/p.json";
    // A block tab, a definition tab, two code tabs of 40-byte names and an image tab, all
    // holding unsaved work.
    auto everything_unsaved = [&] {
        path_commit(ed, 3, project.c_str());
        stack("a");
        new_tab(1);
        type("girar");
        key(QV_KEY_ENTER);
        ASSERT_TRUE(ed->tabs[1].definition);
        stack("a");
        press_in_view("Salvar");
        stack("b");
        code_file_tab(long_a);
        code_file_tab(long_b);
        new_tab(2);
        stroke();
        ASSERT_EQ(ed->tab_count, 5);
    };
    // What the toast's alert reads out: its name, then its texts.
    auto spoken = [&] {
        move(ed->pointer_x, ed->pointer_y);
        const qv_a11y_tree* tree = ed->a11y_tree;
        int32_t alert = qv_a11y_find_part(tree, qv_a11y_root(tree), QV_A11Y_ALERT, "aba", 0);
        if (alert < 0) return std::string();
        std::string text = qv_a11y_node(tree, alert)->name;
        for (int32_t c = qv_a11y_node(tree, alert)->first_child; c >= 0;
             c = qv_a11y_node(tree, c)->next_sibling)
            if (qv_a11y_node(tree, c)->role == QV_A11Y_TEXT)
                text += std::string(" ") + qv_a11y_node(tree, c)->name;
        return text;
    };
    auto ends_with = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };

    struct request {
        const char* name;
        std::function<void()> make;
        std::string clause;
        int32_t tab;  // the one tab named, -1 every tab
    };
    const std::vector<request> requests = {
        {"window close", [&] { window_loop({3}); }, "; feche de novo em até 15 s para descartar",
         -1},
        {"header Abrir", [&] { press_open(); }, "; abra de novo em até 1 min para descartar", -1},
        {"project dropped", [&] { frame({.x = 300, .y = 300, .dropped = project.c_str()}); },
         "; abra de novo em até 1 min para descartar", -1},
        {"Ctrl+O in a long-named code tab",
         [&] {
             select(2);
             click_text();
             key(k_ctrl_o, k_ctrl);
         },
         "; abra de novo em até 1 min para descartar", 2},
        {"close of a long-named code tab",
         [&] {
             select(3);
             press_close(3);
         },
         "; feche de novo em até 15 s para descartar", 3},
    };
    for (const request& r : requests) {
        SCOPED_TRACE(r.name);
        reopen();
        everything_unsaved();
        quiet();
        r.make();
        std::string status = last_warning();
        EXPECT_LE(status.size(), 255u);
        EXPECT_TRUE(ends_with(status, r.clause)) << status;
        EXPECT_EQ(ed->tab_count, 5) << "nothing went";
        move(ed->pointer_x, ed->pointer_y);
        bool toast = false;
        for (int32_t i = 0; i < ed->toast_count; ++i)
            toast =
                toast || (status == ed->toasts[i].text && ends_with(ed->toasts[i].text, r.clause));
        EXPECT_TRUE(toast) << "the toast shows it whole";
        EXPECT_TRUE(ends_with(spoken(), r.clause)) << spoken();
        if (r.tab < 0) {
            // Long names keep their start and their end, where these two differ.
            for (const char* name :
                 {"'Código'", "'girar'", "'Imagem'", "'relat", "2024a.c'", "2024b.c'"})
                EXPECT_NE(status.find(name), std::string::npos) << name << " in " << status;
            EXPECT_EQ(status.find(" e mais"), std::string::npos) << status;
        } else {
            EXPECT_NE(status.find("'" + (r.tab == 2 ? long_a : long_b) + "'"), std::string::npos)
                << status;
        }
    }

    // Two tabs of one name: told apart as in the accessibility tree.
    reopen();
    for (int i = 0; i < 2; ++i) {
        new_tab(3);
        click_text();
        type("int x;");
    }
    quiet();
    EXPECT_NE(window_loop({3}), 3);
    EXPECT_EQ(last_warning(),
              "As abas 'Sem titulo', 'Sem titulo (2)' têm alterações não salvas: Ctrl+S salva "
              "o código; feche de novo em até 15 s para descartar");
}

// The MCP tools act without asking; the one that replaces the tabs names in its answer (and
// on the status line) the unsaved work it dropped. Every tool of the server's list has its
// row here: a tool added without one fails.
TEST_F(Unsaved, McpToolsThatDropNameWhatWent) {
    const std::set<std::string> replaces_no_tab = {"get_editor",
                                                   "list_block_types",
                                                   "list_stacks",
                                                   "get_scratchblocks",
                                                   "add_scratchblocks",
                                                   "replace_stack",
                                                   "delete_stack",
                                                   "move_stack",
                                                   "add_block",
                                                   "move_block",
                                                   "delete_block",
                                                   "set_inputs",
                                                   "run",
                                                   "stop",
                                                   "get_output",
                                                   "new_tab",
                                                   "select_tab",
                                                   "save_project",
                                                   "ui_tree",
                                                   "ui_action",
                                                   "ui_type"};
    const std::set<std::string> replaces_tabs = {"open_project"};
    qv_json_node* list =
        edmcp_test::reply_to(ed, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    qv_json_node* tools = edmcp_test::get(edmcp_test::get(list, "result"), "tools");
    uint32_t n = qv_json_array_length(tools);
    EXPECT_GT(n, 0u);
    for (uint32_t i = 0; i < n; ++i) {
        std::string name = edmcp_test::text_of(edmcp_test::get(edmcp_test::at(tools, i), "name"));
        EXPECT_TRUE(replaces_no_tab.count(name) || replaces_tabs.count(name))
            << "a tool without a row: " << name;
    }
    qv_json_release(list);

    std::string project = dir + "/m.json", args = "{\"path\": \"" + project + "\"}";
    auto open_project = [&] { return edmcp_test::mcp_answer(ed, "open_project", args); };
    path_commit(ed, 3, project.c_str());
    EXPECT_EQ(open_project(), "Projeto aberto: " + project) << "nothing unsaved: nothing named";

    ASSERT_EQ(edh::build(h, R"({"stacks": [{"x": 60, "y": 300, "blocks": [
        {"type": "IO.Print", "inputs": ["a", "1"]}]}]})"),
              1);
    new_tab(3);
    click_text();
    type("int x;");
    const std::string said = "Projeto aberto: " + project +
                             "; descartadas as alterações não salvas das abas 'Código', "
                             "'Sem titulo'";
    EXPECT_EQ(open_project(), said) << "acts at once and names what went";
    EXPECT_EQ(std::string(ed->status), said);
    EXPECT_EQ(ed->tab_count, 1);
    EXPECT_EQ(ed->tabs[0].pool.tops_count, 1) << "the project's blocks";

    // Scratchblocks text opens in a tab of its own beside the others: nothing is dropped,
    // and the answer says nothing went.
    new_tab(3);
    click_text();
    type("int y;");
    std::string text = dir + "/s.txt";
    FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("when flag clicked\n", f);
    std::fclose(f);
    std::string answer = edmcp_test::mcp_answer(ed, "open_project", "{\"path\": \"" + text + "\"}");
    EXPECT_EQ(answer.find("descartadas"), std::string::npos) << answer;
    EXPECT_EQ(std::string(ed->status).find("descartadas"), std::string::npos) << ed->status;
    ASSERT_EQ(ed->tab_count, 3) << answer;
    EXPECT_EQ(code(1), "int y;") << "the unsaved tab is still there";
}

}  // namespace
