// The headless half of the real-window drag session, in a 1280 x 800 window as the program
// opens it.
//   plan PATH: plays the session on the harness with injected input (the "Controle"
//     category, "repita" dragged under the starter stack's hat, its count double-clicked and
//     3 typed, the rest of the stack dragged into its mouth, the project saved through the
//     header's "Salvar" and the file dialog or the path prompt, F5), checks each step, and prints the same
//     session as lines for xdotool: "click X Y", "dclick X Y", "drag X0 Y0 X1 Y1",
//     "key NAME", "keyrep NAME COUNT", "type TEXT".
//   check PATH: opens a project saved by that session, checks the stack's links, presses
//     F5 and checks that the console shows the body's output three times.
// Both print what they find and exit non-zero on any difference.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "edharness.h"
#include "layout/layout.h"
#include "project/project.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

constexpr int k_w = 1280, k_h = 800;
constexpr int KEY_ENTER = 2, KEY_BACKSPACE = 3, KEY_DELETE = 4, KEY_F5 = 17;

struct session {
    edh::harness* h;
    ed_state* ed;
    std::string script;
    bool ok = true;

    void fail(const char* what) {
        std::fprintf(stderr, "harness: %s\n", what);
        ok = false;
    }
    // One main-window frame with this input, in the script's window.
    void frame(edh::frame_input in) {
        in.win_w = k_w;
        in.win_h = k_h;
        if (!edh::input_frame(h, in)) fail("the window's input block has too few outputs");
    }
    void move(float x, float y, bool held = false) { frame({.x = x, .y = y, .l_held = held}); }
    void add(const char* format, double a, double b, double c = 0, double d = 0) {
        char line[160];
        std::snprintf(line, sizeof line, format, a, b, c, d);
        script += line;
    }
    void click(float x, float y) {
        add("click %.0f %.0f\n", x, y);
        x = (float)(int)(x + 0.5f), y = (float)(int)(y + 0.5f);
        frame({.x = x, .y = y, .l_down = true});
        frame({.x = x, .y = y, .l_up = true});
        move(x, y);
    }
    void dclick(float x, float y) {
        add("dclick %.0f %.0f\n", x, y);
        x = (float)(int)(x + 0.5f), y = (float)(int)(y + 0.5f);
        for (int i = 0; i < 2; ++i) {
            frame({.x = x, .y = y, .l_down = true});
            frame({.x = x, .y = y, .l_up = true});
        }
    }
    // Eight steps, as the shell plays it.
    void drag(float x0, float y0, float x1, float y1) {
        add("drag %.0f %.0f %.0f %.0f\n", x0, y0, x1, y1);
        x0 = (float)(int)(x0 + 0.5f), y0 = (float)(int)(y0 + 0.5f);
        x1 = (float)(int)(x1 + 0.5f), y1 = (float)(int)(y1 + 0.5f);
        frame({.x = x0, .y = y0, .l_down = true});
        for (int i = 1; i <= 8; ++i) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8, true);
        frame({.x = x1, .y = y1, .l_up = true});
    }
    void key(int code, int mods, const char* name) {
        script += std::string("key ") + name + "\n";
        frame({.x = ed->pointer_x, .y = ed->pointer_y, .key = code, .mods = mods});
    }
    void type(const char* text) {
        script += std::string("type ") + text + "\n";
        // As xdotool types it: one character a frame, its key press, then its text.
        if (!edh::type_frames(
                h, {.x = ed->pointer_x, .y = ed->pointer_y, .win_w = k_w, .win_h = k_h}, text))
            fail("the window's input block has too few outputs");
    }
    // Window point of a workspace point of the current tab.
    void to_window(float wx, float wy, float* x, float* y) {
        const ed_view_rect& v = ed->view_rects[1];
        const ed_tab& tab = ed->tabs[ed->current_tab];
        float z = tab.zoom > 0 ? tab.zoom : 1;
        *x = v.x + (wx - tab.scroll_x) * z;
        *y = v.y + 40 + (wy - tab.scroll_y) * z;
    }
    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }
};

int count(const std::string& text, const char* what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The starter stack after the session: hat, then "repita" with count 3 holding the rest.
bool linked_as_dropped(ed_state* ed, std::string* why) {
    ed_pool* pool = &ed->tabs[ed->current_tab].pool;
    if (pool->tops_count != 1) return *why = "more than one stack", false;
    const ed_block& hat = pool->blocks[pool->tops[0]];
    if (std::strcmp(hat.type_name, "Events.WhenRun")) return *why = "no hat on top", false;
    int32_t rep = hat.next;
    if (rep < 0 || std::strcmp(pool->blocks[rep].type_name, "Control.Repeat"))
        return *why = "the hat is not followed by repita", false;
    const ed_block& r = pool->blocks[rep];
    if (std::strcmp(r.input_text[0], "3")) return *why = "the count is not 3", false;
    if (r.next != -1) return *why = "something below repita", false;
    if (r.mouth[0] < 0 || std::strcmp(pool->blocks[r.mouth[0]].type_name, "Variables.Set"))
        return *why = "the rest of the stack is not in the mouth", false;
    return true;
}

bool body_three_times(const std::string& out) {
    return count(out, "x vale") == 15 && count(out, "x vale = 5") == 3;
}

int plan(edh::harness* h, const char* path) {
    session s{h, edh::editor(h)};
    ed_state* ed = s.ed;
    for (int i = 0; i < 4; ++i) s.move(0, 0);
    ed_pool* pool = s.pool();
    if (pool->tops_count != 1) s.fail("no starter stack");
    int32_t hat = pool->tops[0];
    int32_t set = pool->blocks[hat].next;

    // The "Controle" category brings "repita" into view.
    const ed_view_rect& pv = ed->view_rects[0];
    int32_t cat = -1;
    for (int32_t c = 0; c < ed->cat_count && cat < 0; ++c)
        if (!std::strcmp(ed->cats[c].name, "Controle")) cat = c;
    if (cat < 0) return s.fail("no category Controle"), 1;
    float row = std::min(58.0f, std::max(44.0f, (pv.h - 96) / (float)ed->cat_count));
    s.click(pv.x + 34, pv.y + 40 + row * ((float)cat + 0.5f) - ed->cat_scroll);
    int32_t entry = edh::flyout_entry(ed, "Control.Repeat");
    if (entry < 0) return s.fail("no repita in the palette"), 1;
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    float px = pv.x + 68 + fb.lx + 6, py = pv.y + 40 - ed->fly_scroll + fb.ly + 6;
    if (py < pv.y + 40 || py > pv.y + pv.h) s.fail("repita is not in view");

    // Dropped so that its corner lies under the hat.
    const ed_block& hb = pool->blocks[hat];
    float tx, ty;
    s.to_window(hb.lx, hb.ly + hb.h + 5, &tx, &ty);
    s.drag(px, py, tx + 6, ty + 6);
    int32_t rep = pool->blocks[hat].next;
    if (rep < 0 || std::strcmp(pool->blocks[rep].type_name, "Control.Repeat"))
        return s.fail("repita did not snap under the hat"), 1;

    layout_tab(ed, pool);
    const ed_block& r = pool->blocks[rep];
    float cx, cy;
    s.to_window(r.lx + r.in_x[0] + r.in_w[0] / 2, r.ly + r.in_y[0] + r.in_h[0] / 2, &cx, &cy);
    // On the count's first digit: a press right of the text would select nothing.
    s.dclick(cx - r.in_w[0] / 2 + 8, cy);
    s.type("3");
    s.key(KEY_ENTER, 0, "Return");
    if (std::strcmp(pool->blocks[rep].input_text[0], "3")) s.fail("the count did not take 3");

    layout_tab(ed, pool);
    const ed_block& sb = pool->blocks[set];
    float sx, sy, mx, my;
    s.to_window(sb.lx + 3, sb.ly + 3, &sx, &sy);
    s.to_window(pool->blocks[rep].lx + 16, pool->blocks[rep].ly + pool->blocks[rep].mouth_y[0], &mx,
                &my);
    s.drag(sx, sy, mx + 3, my + 3);

    // Saved through the header and the path prompt, then run.
    const ed_menu_geom& g = ed->menu_geom[1];
    if (!g.visible) return s.fail("no Salvar in the header"), 1;
    s.click(g.x + g.w / 2, 28);
    // The file dialog when its module is there, else the path prompt: either way the
    // offered name is erased and the whole path typed.
    if (!ed->files.open && !(ed->prompt_open && ed->prompt_kind == 3))
        s.fail("Salvar opened neither the file dialog nor the path prompt");
    // The base selected goes first, then what follows the caret.
    s.script += "keyrep BackSpace 40\n";
    for (int i = 0; i < 40; ++i)
        s.frame({.x = ed->pointer_x, .y = ed->pointer_y, .key = KEY_BACKSPACE});
    s.script += "keyrep Delete 40\n";
    for (int i = 0; i < 40; ++i)
        s.frame({.x = ed->pointer_x, .y = ed->pointer_y, .key = KEY_DELETE});
    s.type(path);
    s.key(KEY_ENTER, 0, "Return");
    if (access(path, R_OK) != 0) s.fail("the project was not saved");
    s.key(KEY_F5, 0, "F5");
    edh::run_until_idle(h, 2000, 16);

    std::string why;
    if (!linked_as_dropped(ed, &why)) s.fail(why.c_str());
    if (!body_three_times(edh::console(h))) s.fail("the body did not run three times");
    std::fputs(s.script.c_str(), stdout);
    return s.ok ? 0 : 1;
}

int check(edh::harness* h, const char* path) {
    ed_state* ed = edh::editor(h);
    path_commit(ed, 2, path);
    std::printf("%s\n", ed->status);
    if (!ed->status_ok) return 1;
    std::string why;
    bool linked = linked_as_dropped(ed, &why);
    std::printf("%s", edh::dump(h).c_str());
    edh::frame(h, KEY_F5);
    edh::run_until_idle(h, 2000, 16);
    std::string out = edh::console(h);
    std::printf("%s", out.c_str());
    if (!linked) std::printf("links: %s\n", why.c_str());
    if (!body_three_times(out)) std::printf("the body did not run three times\n");
    return linked && body_three_times(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "plan") && std::strcmp(argv[1], "check"))) {
        std::fprintf(stderr, "uso: %s plan|check CAMINHO.json\n", argv[0]);
        return 2;
    }
    std::string why;
    edh::harness* h = edh::open({}, &why);
    if (!h) {
        std::fprintf(stderr, "harness: %s\n", why.c_str());
        return 1;
    }
    int rc = !std::strcmp(argv[1], "plan") ? plan(h, argv[2]) : check(h, argv[2]);
    edh::close(h);
    return rc;
}
