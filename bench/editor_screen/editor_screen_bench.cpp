// Frames of the editor (the scene's input handling and its drawing) on 50 stacks of 20
// blocks, on the null backend with accessibility on, in three scenes: scrolled so about
// 100 blocks show; zoom 0.3 with all 1000 in view; a stack dragged across the others with
// snapping; then in a fourth, one stack of 3000 blocks alone at zoom 1. Prints the median
// and 95th percentile of the thread CPU time of a frame over 300 frames, and the largest
// draw list with the header, a toast and a dialog present.
// No other block editor runs on this machine to measure beside it.
//
//     build/bench/editor_screen/editor_screen_bench
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ed.h"
#include "edharness.h"
#include "render/render.h"

namespace {

constexpr int k_frames = 300;
constexpr int k_columns = 17;
constexpr int k_long_stack = 3000;

double thread_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

void set_int(qv_block* in, uint32_t i, int64_t v) {
    qv_block_set_output(in, i, qv_value_integer(v));
}
void set_real(qv_block* in, uint32_t i, double v) { qv_block_set_output(in, i, qv_value_real(v)); }

// The window's input of one frame: size, pointer and left button.
void pointer(edh::harness* h, float x, float y, bool held, bool down, bool up) {
    qv_block* in = edh::input(h);
    qv_block_eval(in, edh::runtime(h));
    set_int(in, 15, 1920);
    set_int(in, 16, 1080);
    set_real(in, 0, x);
    set_real(in, 1, y);
    set_int(in, 2, held);
    set_int(in, 4, down);
    set_int(in, 5, up);
}

std::string workspace() {
    std::string json = R"({"clear": true, "stacks": [)";
    for (int k = 0; k < 50; ++k) {
        json += k ? "," : "";
        json += R"({"x": )" + std::to_string(20 + (k % k_columns) * 240) + R"(, "y": )" +
                std::to_string(20 + (k / k_columns) * 740) + R"(, "blocks": [)";
        for (int i = 0; i < 20; ++i) {
            json += i ? "," : "";
            json += i % 5 == 0 ? R"({"type": "Control.Repeat", "inputs": ["3"]})"
                               : R"({"type": "IO.Print", "inputs": ["Olá!", ""]})";
        }
        json += "]}";
    }
    return json + "]}";
}

// One stack of n blocks under a hat, the commands of the scene above.
std::string long_stack(int n) {
    std::string json = R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [)";
    json += R"({"type": "Events.WhenRun"})";
    for (int i = 1; i < n; ++i)
        json += i % 5 == 0 ? R"(,{"type": "Control.Repeat", "inputs": ["3"]})"
                           : R"(,{"type": "IO.Print", "inputs": ["Olá!", ""]})";
    return json + "]}]}";
}

int visible_blocks(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    const ed_view_rect& v = ed->view_rects[1];
    float z = tab->zoom > 0 ? tab->zoom : 1;
    float x0 = tab->scroll_x, y0 = tab->scroll_y, x1 = x0 + v.w / z, y1 = y0 + (v.h - 40) / z;
    int n = 0;
    for (int32_t i = 0; i < tab->pool.count; ++i) {
        const ed_block& b = tab->pool.blocks[i];
        if (b.used && b.lx + b.w > x0 && b.lx < x1 && b.ly + b.h > y0 && b.ly < y1) ++n;
    }
    return n;
}

// One main-loop frame as the harness runs it, without writing the list out as text.
int timed_frame(edh::harness* h) {
    qv_block* scene = edh::scene(h);
    qv_block_eval(edh::input(h), edh::runtime(h));
    scene->dirty = 1;
    qv_block_eval(scene, edh::runtime(h));
    qv_renderable* list = nullptr;
    if (!scene->type->on_draw(scene, edh::runtime(h), &list) || !list) return -1;
    int n = (int)list->count;
    qv_renderable_release(list);
    return n;
}

struct figures {
    double median, p95;
    int max_commands;
};

figures report(std::vector<double>& ms, int max_commands) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[(ms.size() * 95) / 100], max_commands};
}

// One scene: `step` prepares frame i's input; each frame is timed whole.
template <typename Step>
figures run(edh::harness* h, Step step) {
    std::vector<double> ms;
    int most = 0;
    for (int i = 0; i < k_frames; ++i) {
        step(i);
        edh::advance(h, 16);
        double t0 = thread_ms();
        int n = timed_frame(h);
        ms.push_back(thread_ms() - t0);
        most = std::max(most, n);
    }
    return report(ms, most);
}

void print(const char* name, const figures& f, double target, int shown) {
    std::printf(
        "%-34s median %6.3f ms  p95 %6.3f ms  (target < %.0f ms)  blocks in view %4d  "
        "largest list %d\n",
        name, f.median, f.p95, target, shown, f.max_commands);
}

}  // namespace

int main() {
    setenv("QUOVIX_ED_MODULES", QV_WIDGETS_DIR, 0);
    setenv("QUOVIX_A11Y", "1", 1);
    edh::options opts;
    opts.tick_ms = 0;
    std::string why;
    edh::harness* h = edh::open(opts, &why);
    if (!h) {
        std::fprintf(stderr, "editor_screen_bench: %s\n", why.c_str());
        return 1;
    }
    ed_state* ed = edh::editor(h);
    if (edh::build(h, workspace().c_str(), &why) != 50) {
        std::fprintf(stderr, "editor_screen_bench: %s\n", why.c_str());
        return 1;
    }
    // The chrome that must stay in every list: a toast and an open dialog.
    std::snprintf(ed->toasts[0].text, sizeof ed->toasts[0].text, "Projeto salvo");
    ed->toasts[0].ok = 1;
    ed->toasts[0].remaining = ed->toasts[0].lifetime = 1e9f;
    ed->toast_count = 1;
    ed->dlg.open = 1;
    std::snprintf(ed->dlg.name, sizeof ed->dlg.name, "meu bloco");
    ed_tab* tab = cur_tab(ed);
    pointer(h, 900, 500, false, false, false);
    edh::frame(h);

    std::printf("editor frames on the null backend, accessibility on, %d frames a scene\n",
                k_frames);
    tab->zoom = 1;
    tab->scroll_x = 240 * 6;
    tab->scroll_y = 0;
    edh::frame(h);
    int shown = visible_blocks(ed);
    figures scrolled =
        run(h, [&](int i) { pointer(h, 900 + (float)(i % 50), 500, false, false, false); });
    print("scrolled, zoom 1", scrolled, 4, shown);

    tab->zoom = 0.3f;
    tab->scroll_x = 0;
    tab->scroll_y = 0;
    edh::frame(h);
    shown = visible_blocks(ed);
    figures far =
        run(h, [&](int i) { pointer(h, 900 + (float)(i % 50), 500, false, false, false); });
    print("zoom 0.3, all in view", far, 8, shown);
    if (far.max_commands + (int)k_chrome_reserve >= QV_DRAW_MAX_COMMANDS)
        std::printf("  (the workspace filled its share of the list: some blocks were left out)\n");

    // A stack pressed and dragged across its neighbours, snapping as it goes. The dialog
    // would take the pointer, so it is closed for this scene.
    ed->dlg.open = 0;
    tab->zoom = 1;
    tab->scroll_x = 240 * 6;
    edh::frame(h);
    shown = visible_blocks(ed);
    const ed_view_rect& v = ed->view_rects[1];
    int32_t top = tab->pool.tops[6 + 1];
    ed_block* b = &tab->pool.blocks[top];
    float px = v.x + (b->lx - tab->scroll_x) + 20, py = v.y + 40 + (b->ly - tab->scroll_y) + 10;
    pointer(h, px, py, true, true, false);
    edh::frame(h);
    bool dragged = false;
    figures drag = run(h, [&](int i) {
        float x = px - (float)(i % 120) * 2, y = py + (float)(i % 60) * 3;
        pointer(h, x, y, true, false, false);
        dragged |= ed->drag_mode == 2;
    });
    print("drag with snapping", drag, 4, shown);
    std::printf(
        "  the stack was%s dragged; draw list capacity %d; the header, a toast and the "
        "block dialog are drawn in the first two scenes\n",
        dragged ? "" : " NOT", QV_DRAW_MAX_COMMANDS);

    // One long stack: layout and drawing must stay linear in its length. The drag ends
    // first, so that nothing is carried over into the new workspace.
    pointer(h, 900, 500, false, false, true);
    edh::frame(h);
    if (edh::build(h, long_stack(k_long_stack).c_str(), &why) != 1) {
        std::fprintf(stderr, "editor_screen_bench: %s\n", why.c_str());
        return 1;
    }
    tab->zoom = 1;
    tab->scroll_x = 0;
    tab->scroll_y = 0;
    edh::frame(h);
    shown = visible_blocks(ed);
    figures tall =
        run(h, [&](int i) { pointer(h, 900 + (float)(i % 50), 500, false, false, false); });
    print("one stack of 3000 blocks", tall, 4, shown);
    std::printf("peer: none (no other block editor on this machine)\n");
    edh::close(h);
    return 0;
}
