// The headless half of the real-window test of the block-definition dialog, in a
// 1280 x 800 window opened with QUOVIX_OPEN=bloco as the program opens it.
//   window_dialog PLAN: plays the start on the harness, draws the dialog, and checks that
//     each tool icon (left, delete, right) lies centred in the rectangle a press acts on and
//     that the colour check mark sits on the chosen swatch; then prints, for the shell:
//       "hover X Y"           where to put the pointer (the left tool),
//       "icon NAME X Y SIZE"  each icon's centre and size as drawn,
//       "ring X Y" / "calm X Y"  a point inside the hovered tool's circle, off its glyph,
//                             and the same point at the tool that is not hovered,
//       "blank X Y"           a point of the box where nothing is drawn.
//     Presses at the drawn icons are then played and must act (the part moves left, right,
//     and is deleted). Exits non-zero on any difference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/define.h"
#include "edharness.h"

namespace {

constexpr int k_w = 1280, k_h = 800;

void frame(edh::harness* h, edh::frame_input in) {
    in.win_w = k_w;
    in.win_h = k_h;
    if (!edh::input_frame(h, in)) std::fprintf(stderr, "window_dialog: no window input\n");
}

struct icon {
    const char* name;
    uint32_t cp;
    bool found = false;
    float x = 0, y = 0, size = 0;
};

void find(const qv_renderable* list, icon* ic) {
    char glyph[4] = {(char)(0xE0 | (ic->cp >> 12)), (char)(0x80 | ((ic->cp >> 6) & 0x3F)),
                     (char)(0x80 | (ic->cp & 0x3F)), 0};
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind != QV_DRAW_TEXT || std::strcmp(c.text, glyph) != 0) continue;
        ic->found = true;
        ic->size = c.size;
        ic->x = c.x + c.size / 2;
        ic->y = c.y - c.size / 2;
    }
}

bool centred(const icon& ic, float x, float y, float w, float h) {
    return std::fabs(ic.x - (x + w / 2)) < 0.5f && std::fabs(ic.y - (y + h / 2)) < 0.5f &&
           ic.size <= std::fmin(w, h);
}

int plan() {
    setenv("QUOVIX_OPEN", "bloco", 1);
    edh::harness* h = edh::open();
    if (!h) return std::fprintf(stderr, "harness: could not open\n"), 1;
    ed_state* ed = edh::editor(h);
    for (int i = 0; i < 6; ++i) frame(h, {});
    ed_define_dialog& d = ed->dlg;
    int bad = 0;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "harness: %s\n", what);
        ++bad;
    };
    if (!d.open || d.n_parts != 3 || d.selected != 2) {
        fail("QUOVIX_OPEN=bloco did not open the dialog with its third part selected");
        edh::close(h);
        return 1;
    }
    // The rectangles presses act on, from the box and the chips' geometry.
    float bx = (k_w - 580) / 2.f, by = (k_h - 352) / 2.f;
    float rw = d.geom[d.n_parts - 1].x + d.geom[d.n_parts - 1].w + 14;
    float rx = bx + (580 - rw) / 2, ry = by + 102, c = rx + rw / 2, ty = ry - 42;
    const float left[4] = {c - 60, ty, 34, 32}, del[4] = {c - 16, ty, 32, 32},
                right[4] = {c + 26, ty, 34, 32};
    float sx = bx + 28 + 30 * d.color, sy = by + 352 - 42;

    frame(h, {.x = left[0] + left[2] / 2, .y = ty + 16});  // hovered, as the shell will
    qv_renderable* list = qv_renderable_acquire();
    if (!list) return std::fprintf(stderr, "harness: no draw list\n"), 1;
    dlg_draw(ed, list);
    icon icons[4] = {{"left", 0xE5CB}, {"delete", 0xE92E}, {"right", 0xE5CC}, {"check", 0xE668}};
    for (icon& ic : icons) find(list, &ic);
    qv_renderable_release(list);
    const float* rects[3] = {left, del, right};
    for (int i = 0; i < 3; ++i)
        if (!icons[i].found ||
            !centred(icons[i], rects[i][0], rects[i][1], rects[i][2], rects[i][3]))
            fail((std::string("the ") + icons[i].name + " icon is not where its press acts")
                     .c_str());
    if (!icons[3].found || !centred(icons[3], sx, sy, 22, 22))
        fail("the check mark is not on the chosen colour");

    std::printf("hover %.0f %.0f\n", left[0] + left[2] / 2, ty + 16);
    for (const icon& ic : icons)
        std::printf("icon %s %.1f %.1f %.0f\n", ic.name, ic.x, ic.y, ic.size);
    // 13 px right of a tool's centre: inside its 16 px hover circle, beyond its 20 px glyph.
    std::printf("ring %.0f %.0f\n", icons[0].x + 13, icons[0].y);
    std::printf("calm %.0f %.0f\n", icons[2].x + 13, icons[2].y);
    std::printf("blank %.0f %.0f\n", bx + 400, by + 30);

    // Presses on the drawn icons act.
    auto click = [&](const icon& ic) {
        frame(h, {.x = ic.x, .y = ic.y, .l_down = true});
        frame(h, {.x = ic.x, .y = ic.y, .l_up = true});
    };
    click(icons[0]);
    if (d.selected != 1 || std::strcmp(d.parts[1].text, "vezes")) fail("left did not move it");
    click(icons[2]);
    if (d.selected != 2 || std::strcmp(d.parts[2].text, "vezes")) fail("right did not move it");
    click(icons[1]);
    if (d.n_parts != 2 || d.selected != -1) fail("delete did not remove it");
    if (!d.open) fail("a tool press closed the dialog");
    edh::close(h);
    return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "plan") != 0) {
        std::fprintf(stderr, "usage: window_dialog plan\n");
        return 2;
    }
    return plan();
}
