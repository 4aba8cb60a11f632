// The block-definition dialog as drawn: its tool buttons drawn where presses act on them,
// the chosen colour's check mark, and the hover states under the pointer.
#include <cmath>
#include <cstring>
#include <string>

#include "dialogs/define.h"
#include "input_fixture.h"

namespace {

struct List {
    qv_renderable* list = qv_renderable_acquire();
    ~List() { qv_renderable_release(list); }
};

std::string utf8(uint32_t cp) {
    std::string s;
    s += (char)(0xE0 | (cp >> 12));
    s += (char)(0x80 | ((cp >> 6) & 0x3F));
    s += (char)(0x80 | (cp & 0x3F));
    return s;
}

struct icon_at {
    int found = 0;
    float x = 0, y = 0, size = 0;  // centre
};

// Every icon command of that code point: how many, and the centre of the last one.
icon_at find_icon(const qv_renderable* list, uint32_t cp) {
    icon_at at;
    std::string glyph = utf8(cp);
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind != QV_DRAW_TEXT || glyph != c.text) continue;
        ++at.found;
        at.size = c.size;
        at.x = c.x + c.size / 2;
        at.y = c.y - c.size / 2;
    }
    return at;
}

bool near(float a, float b) { return std::fabs(a - b) < 0.01f; }

struct Dialog : Input {
    float bx = 0, by = 0;
    Dialog() {
        move(0, 0);
        ed_state* e = ed();
        dlg_open(e, -1);
        std::strcpy(e->dlg.name, "girar");
        dlg_add_part(e, ED_PART_VALUE, "graus");
        dlg_add_part(e, ED_PART_LABEL, "vezes");  // selected
        bx = (e->window_w - 580) / 2.f;
        by = (e->window_h - 352) / 2.f;
    }
    // The prototype row from the chips' own geometry, as the dialog lays it out.
    void row(float* rx, float* ry, float* rw) {
        move(0, 0);
        const ed_define_dialog& d = ed()->dlg;
        *rw = d.geom[d.n_parts - 1].x + d.geom[d.n_parts - 1].w + 14;
        *rx = bx + (580 - *rw) / 2;
        *ry = by + 102;
    }
    void draw(List& l) {
        l.list->count = 0;
        dlg_draw(ed(), l.list);
    }
    void click(float x, float y) {
        press(x, y);
        release(x, y);
    }
};

}  // namespace

// Each tool icon lies centred in the rectangle a press acts on, and a press on the drawn
// icon does what the button says.
TEST(DefineDialogDrawing, ToolButtonsAreDrawnWhereTheyAct) {
    Dialog in;
    ed_state* ed = in.ed();
    List l;
    ASSERT_NE(l.list, nullptr);
    float rx, ry, rw;
    in.row(&rx, &ry, &rw);
    float c = rx + rw / 2;
    const struct {
        uint32_t icon;
        float x, w;  // the press rectangle's left and width (top ry - 42, height 32)
        int32_t selected_after, parts_after;
    } tools[] = {
        {0xE5CB, c - 60, 34, 1, 3},   // left: "vezes" before "graus"
        {0xE5CC, c + 26, 34, 2, 3},   // right: back again
        {0xE92E, c - 16, 32, -1, 2},  // delete: "vezes" gone, nothing selected
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.icon);
        in.row(&rx, &ry, &rw);
        ASSERT_NEAR(rx + rw / 2, c, 0.01f) << "the row moved: the press rectangles with it";
        in.draw(l);
        icon_at at = find_icon(l.list, t.icon);
        ASSERT_EQ(at.found, 1);
        EXPECT_TRUE(near(at.x, t.x + t.w / 2)) << at.x;
        EXPECT_TRUE(near(at.y, ry - 42 + 16)) << at.y;
        EXPECT_LE(at.size, 32);
        in.click(at.x, at.y);
        EXPECT_TRUE(ed->dlg.open);
        EXPECT_EQ(ed->dlg.selected, t.selected_after);
        EXPECT_EQ(ed->dlg.n_parts, t.parts_after);
        if (t.selected_after >= 0) EXPECT_STREQ(ed->dlg.parts[t.selected_after].text, "vezes");
    }
    // Nothing selected: no tools drawn.
    in.draw(l);
    for (uint32_t icon : {0xE5CBu, 0xE92Eu, 0xE5CCu}) EXPECT_EQ(find_icon(l.list, icon).found, 0);
}

// The check mark sits on the chosen colour, one only, and follows a press on another swatch.
TEST(DefineDialogDrawing, CheckMarkOnTheChosenColour) {
    Dialog in;
    ed_state* ed = in.ed();
    List l;
    ASSERT_NE(l.list, nullptr);
    for (int j : {0, 5, 7}) {
        SCOPED_TRACE(j);
        float sx = in.bx + 28 + 30 * j + 11, sy = in.by + 352 - 42 + 11;
        in.click(sx, sy);
        ASSERT_EQ(ed->dlg.color, j);
        in.draw(l);
        icon_at at = find_icon(l.list, 0xE668);
        ASSERT_EQ(at.found, 1);
        EXPECT_TRUE(near(at.x, sx));
        EXPECT_TRUE(near(at.y, sy));
        EXPECT_FLOAT_EQ(at.size, 16);
    }
}

// With the pointer over a control its hover face is drawn; with the pointer elsewhere in the
// box it is not.
TEST(DefineDialogDrawing, HoverStates) {
    Dialog in;
    List l;
    ASSERT_NE(l.list, nullptr);
    float rx, ry, rw;
    in.row(&rx, &ry, &rw);
    float c = rx + rw / 2, right = in.bx + 580, bottom = in.by + 352;
    float ok_x = right - 28 - 84, ok_y = bottom - 50, card_y = ry + 40 + 30;
    const uint8_t* uc = s_user_colors[0];
    const struct {
        const char* what;
        float px, py;  // the pointer
        uint32_t kind;
        float x, y, w;  // where the hover face is (circles: centre and radius in w)
        float r, g, b, a;
    } cases[] = {
        {"close button", right - 22, in.by + 22, QV_DRAW_FILL_CIRCLE, right - 30, in.by + 30, 18, 0,
         0, 0, 0.06f},
        {"left tool", c - 43, ry - 26, QV_DRAW_FILL_CIRCLE, c - 43, ry - 26, 16, 0, 0, 0, 0.06f},
        {"delete tool", c + 10, ry - 36, QV_DRAW_FILL_CIRCLE, c, ry - 26, 16, 0, 0, 0, 0.06f},
        {"boolean card", in.bx + 28 + 180 + 100, card_y + 60, QV_DRAW_FILL_RRECT,
         in.bx + 28 + 180 + 1, card_y + 1, 162, uc[0] / 255.f, uc[1] / 255.f, uc[2] / 255.f, 0.06f},
        {"Cancelar", ok_x - 96 + 5, ok_y + 5, QV_DRAW_FILL_RRECT, ok_x - 96, ok_y, 84, 0.341f,
         0.369f, 0.459f, 0.08f},
        {"OK, darkened", ok_x + 80, ok_y + 30, QV_DRAW_FILL_RRECT, ok_x, ok_y, 84,
         uc[0] / 255.f * 0.85f, uc[1] / 255.f * 0.85f, uc[2] / 255.f * 0.85f, 1},
    };
    auto has = [&](const auto& k) {
        for (uint32_t i = 0; i < l.list->count; ++i) {
            const qv_draw_cmd& cmd = l.list->cmds[i];
            if (cmd.kind != k.kind || !near(cmd.x, k.x) || !near(cmd.y, k.y)) continue;
            float w = k.kind == QV_DRAW_FILL_CIRCLE ? cmd.param : cmd.w;
            if (near(w, k.w) && near(cmd.color[0], k.r) && near(cmd.color[1], k.g) &&
                near(cmd.color[2], k.b) && near(cmd.color[3], k.a))
                return true;
        }
        return false;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        in.move(k.px, k.py);
        in.draw(l);
        EXPECT_TRUE(has(k));
        in.move(in.bx + 300, in.by + 30);  // the box's empty header
        in.draw(l);
        EXPECT_FALSE(has(k));
    }
}

// Chips take the shapes of what they stand for (an input a pill, a boolean a hexagon) with
// their text centred on them, and the prototype row has a command block's bump below it.
TEST(DefineDialogDrawing, ChipShapesTextAndTheRowsBump) {
    Dialog in;
    ed_state* ed = in.ed();
    dlg_add_part(ed, ED_PART_BOOL, "");
    ed->dlg.selected = -1;  // a selected input's edge is blue
    List l;
    ASSERT_NE(l.list, nullptr);
    float rx, ry, rw;
    in.row(&rx, &ry, &rw);
    in.draw(l);
    const ed_define_dialog& d = ed->dlg;
    auto edge = [&](uint32_t kind, int32_t part) {
        for (uint32_t i = 0; i < l.list->count; ++i) {
            const qv_draw_cmd& c = l.list->cmds[i];
            if (c.kind == kind && near(c.x, rx + d.geom[part].x) && near(c.y, ry + 7) &&
                near(c.w, d.geom[part].w) && near(c.h, 26) && near(c.color[3], 40 / 255.f) &&
                (kind != QV_DRAW_FILL_RRECT || near(c.param, 13)))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(edge(QV_DRAW_FILL_RRECT, 0)) << "the name chip is a pill";
    EXPECT_TRUE(edge(QV_DRAW_FILL_RRECT, 1)) << "a value input is a pill";
    EXPECT_TRUE(edge(QV_DRAW_FILL_POLY, 3)) << "a boolean input is a hexagon";
    for (uint32_t i = 0; i < l.list->count; ++i)
        EXPECT_NE(l.list->cmds[i].kind, (uint32_t)QV_DRAW_STROKE_RECT) << "no square outlines";
    // Texts centred: the baseline 0.36 of the size below the chip's middle.
    for (const char* text : {"girar", "graus", "entrada"}) {
        bool centred = false;
        for (uint32_t i = 0; i < l.list->count; ++i) {
            const qv_draw_cmd& c = l.list->cmds[i];
            centred = centred || (c.kind == QV_DRAW_TEXT && !std::strcmp(c.text, text) &&
                                  near(c.y, ry + 7 + 13 + 0.36f * 12));
        }
        EXPECT_TRUE(centred) << text;
    }
    // The bump: a polygon hanging from the row's bottom, 11 to 31 from its left edge.
    bool bump = false;
    for (uint32_t i = 0; i < l.list->count; ++i) {
        const qv_draw_cmd& c = l.list->cmds[i];
        bump = bump || (c.kind == QV_DRAW_FILL_POLY && near(c.x, rx + 11) &&
                        near(c.x + c.w, rx + 31) && c.y < ry + 40 && c.y + c.h > ry + 40 + 3);
    }
    EXPECT_TRUE(bump);
}
