// Block rendering and the window's drawing order, read from the draw commands.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "input/input.h"
#include "layout/layout.h"
#include "libdialog/libdialog.h"
#include "menu/menu.h"
#include "palette/palette.h"
#include "quovix/stage.h"
#include "render/render.h"
#include "sbed/sbed.h"
#include "screen_fixture.h"
#include "textedit/textedit.h"
#include "ui/ui.h"
#include "workspace/workspace.h"

namespace {

struct List {
    qv_renderable* list = qv_renderable_acquire();
    ~List() { qv_renderable_release(list); }
};

const qv_draw_cmd* find_text(const qv_renderable* list, const char* text, uint32_t from = 0) {
    for (uint32_t i = from; i < list->count; ++i)
        if (list->cmds[i].kind == QV_DRAW_TEXT && std::strcmp(list->cmds[i].text, text) == 0)
            return &list->cmds[i];
    return nullptr;
}

// The upper block's bump fills the lower block's notch: at depth 4 the bump spans 15..27
// from the left edge, the notch's floor 16..26, and at the top 11..31 against 12..30.
TEST(BlockRendering, TheBumpCoversTheNotchBelow) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    List l;
    ASSERT_NE(l.list, nullptr);
    draw_bump(l.list, 100, 50, {1, 0, 0, 1}, {0, 0, 0, 1});
    fill_notched_ov(l.list, 100, 50, 80, 36, 4, 112, 130, 1, {0, 1, 0, 1});
    ASSERT_GE(l.list->count, 3u);
    float bump[32], left[32], right[32];
    int nb = qv_draw_poly_get(&l.list->cmds[0], bump);
    int nl = qv_draw_poly_get(&l.list->cmds[2], left);
    int nr = qv_draw_poly_get(&l.list->cmds[3], right);
    EXPECT_EQ(nb, 14);
    EXPECT_EQ(nl, 13);
    EXPECT_EQ(nr, 13);
    float bx0 = 1e9f, bx1 = -1e9f, by1 = -1e9f;
    for (int i = 0; i < nb; ++i) {
        bx0 = std::fmin(bx0, bump[2 * i]), bx1 = std::fmax(bx1, bump[2 * i]);
        by1 = std::fmax(by1, bump[2 * i + 1]);
    }
    EXPECT_FLOAT_EQ(bx0, 111);
    EXPECT_FLOAT_EQ(bx1, 131);
    EXPECT_FLOAT_EQ(by1, 54);
    // The notch: left polygon ends its top edge at 112 and drops to (116, 54).
    EXPECT_FLOAT_EQ(left[2 * 5], 112);
    EXPECT_FLOAT_EQ(left[2 * 6], 116);
    EXPECT_FLOAT_EQ(left[2 * 6 + 1], 54);
    EXPECT_FLOAT_EQ(right[0], 130);
}

TEST(BlockRendering, LabelsSlotsAndBodyTexts) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 0, "y": 0, "blocks": [
        {"type": "Control.IfElse", "id": "if"},
        {"type": "IO.Print", "id": "two", "inputs": ["um\ndois", "x"]},
        {"type": "Variables.Set", "id": "set", "inputs": ["n", "5"]}]}])");
    List l;
    ASSERT_NE(l.list, nullptr);
    ed_state* ed = s.ed();
    render_chain(ed, l.list, s.pool(), edh::block(s.h, "if"), 10, 20);
    const ed_block& ifb = s.blk("if");
    const qv_draw_cmd* senao = find_text(l.list, "senão");
    ASSERT_NE(senao, nullptr) << "the if-else's middle arm is labelled";
    EXPECT_FLOAT_EQ(senao->x, 10 + ifb.lx + 10);
    // A two-line literal is left-aligned 7 in; a one-line one is centred.
    const ed_block& two = s.blk("two");
    const qv_draw_cmd* um = find_text(l.list, "um");
    const qv_draw_cmd* dois = find_text(l.list, "dois");
    ASSERT_NE(um, nullptr);
    ASSERT_NE(dois, nullptr);
    EXPECT_FLOAT_EQ(um->x, 10 + two.lx + two.in_x[0] + 7);
    EXPECT_FLOAT_EQ(dois->x, um->x);
    const qv_draw_cmd* x = find_text(l.list, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x->x, 10 + two.lx + two.in_x[1] + (two.in_w[1] - tw("x")) / 2, 1e-3);
    // The variable-name slot is orange with white text.
    const ed_block& set = s.blk("set");
    const qv_draw_cmd* n = find_text(l.list, "n");
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->color[0], 1);
    EXPECT_FLOAT_EQ(n->color[1], 1);
    bool orange = false;
    for (uint32_t i = 0; i < l.list->count; ++i) {
        const qv_draw_cmd& c = l.list->cmds[i];
        if (c.kind == QV_DRAW_FILL_RRECT &&
            std::fabs(c.x - (10 + set.lx + set.in_x[0] + 1)) < 1e-3 &&
            std::fabs(c.color[0] - 0.82f) < 1e-3 &&
            std::fabs(c.color[1] - 140 / 255.f * 0.82f) < 1e-3)
            orange = true;
    }
    EXPECT_TRUE(orange);
}

// Below zoom 0.5 blocks are plain shapes without text, so a thousand fit one list.
TEST(BlockRendering, FarZoomDrawsPlainShapes) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    std::string stacks = "[";
    for (int k = 0; k < 50; ++k) {
        stacks += k ? "," : "";
        stacks += R"({"x": )" + std::to_string((k % 10) * 260) + R"(, "y": )" +
                  std::to_string((k / 10) * 760) + R"(, "blocks": [)";
        for (int i = 0; i < 20; ++i)
            stacks += std::string(i ? "," : "") + R"({"type": "IO.Print"})";
        stacks += "]}";
    }
    s.build((stacks + "]").c_str());
    ed_state* ed = s.ed();
    ed_tab* tab = cur_tab(ed);
    tab->zoom = 0.3f;
    ASSERT_GT(edh::frame(s.h), 0);
    std::string list = edh::draw_list(s.h);
    EXPECT_EQ(list.find(" escreva\n"), std::string::npos) << "no labels when far";
    tab->zoom = 1;
    edh::frame(s.h);
    EXPECT_NE(edh::draw_list(s.h).find(" escreva\n"), std::string::npos);
}

// Sixty stacks of twelve printing blocks, all at one place: more than the frame's list holds.
std::string crowded_stacks(const std::string& text) {
    std::string stacks = "[";
    for (int k = 0; k < 60; ++k) {
        stacks += k ? "," : "";
        stacks += R"({"x": 40, "y": 40, "blocks": [)";
        for (int i = 0; i < 12; ++i)
            stacks += std::string(i ? "," : "") + R"({"type": "IO.Print", "inputs": [")" + text +
                      R"(", "c"]})";
        stacks += "]}";
    }
    return stacks + "]";
}

// However crowded the workspace, the frame keeps the header and stays within the list.
TEST(WindowDrawing, ACrowdedWorkspaceLeavesRoomForTheChrome) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(crowded_stacks("a\\nb").c_str());
    int n = edh::frame(s.h);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, QV_DRAW_MAX_COMMANDS) << "nothing was dropped by a full list";
    std::string list = edh::draw_list(s.h);
    size_t labels = 0;
    for (size_t p = 0; (p = list.find(" escreva\n", p)) != std::string::npos; ++p) ++labels;
    EXPECT_LT(labels, 720u) << "the blocks were not drawn plainer to fit the list";
    EXPECT_NE(list.find(" Quovix\n"), std::string::npos);
    EXPECT_NE(list.find(" Abrir\n"), std::string::npos);
    EXPECT_NE(list.find(" Clique na bandeira verde"), std::string::npos) << "the console";
}

// A workspace and a stage that could each fill the frame's list: the stage takes only the
// room the other parts leave, so the blocks, the output, the header, an open dialog and a
// toast are drawn as they are without it.
TEST(WindowDrawing, FullViewsLeaveTheOtherViewsTheDialogAndTheToastsDrawn) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(crowded_stacks("a").c_str());
    libman_show(s.ed());
    ed_status(s.ed(), false, "Aviso de teste");
    auto lines_of = [](const std::string& list) {
        size_t lines = 0;
        for (size_t p = 0; (p = list.find("\n4 ", p)) != std::string::npos; ++p) ++lines;
        return lines;
    };
    qv_stage_clear();
    int alone = edh::frame(s.h);
    size_t lines_alone = lines_of(edh::draw_list(s.h));
    for (int i = 0; i < QV_STAGE_MAX_ITEMS; ++i)
        qv_stage_line(-240, (float)(i % 360) - 180, 240, (float)(i % 360) - 180);
    int n = edh::frame(s.h);
    qv_stage_clear();
    ASSERT_GT(n, 0);
    EXPECT_LT(n, QV_DRAW_MAX_COMMANDS) << "nothing was dropped by a full list";
    std::string list = edh::draw_list(s.h);
    size_t lines = lines_of(list);
    EXPECT_GE(lines, 256u) << "the stage drew its share";
    EXPECT_EQ((size_t)n - lines, (size_t)alone - lines_alone)
        << "the rest of the frame is drawn as without the stage's lines";
    EXPECT_NE(list.find(" Clique na bandeira verde"), std::string::npos) << "the output";
    EXPECT_NE(list.find(" Quovix\n"), std::string::npos) << "the header";
    EXPECT_NE(list.find(" Escolha uma Extens"), std::string::npos) << "the dialog";
    EXPECT_NE(list.find(" Aviso de teste"), std::string::npos) << "the toast";
}

// The parts drawn after the scripts area are measured before the frame is drawn. Measured,
// a part changes nothing: the status line waits for the toasts, no room is noted for reading
// and no ghost is freed. Measured and drawn, it leaves the toast queue, the rooms kept for
// reading and the ghosts as one draw does, and takes the room it measured.
TEST(WindowDrawing, AMeasuredPartChangesNothingAndTakesTheRoomItMeasured) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "a"}]},
                {"x": 40, "y": 240, "blocks": [{"type": "IO.Print", "id": "b"}]}])");
    ed_state* ed = s.ed();
    edh::frame(s.h);
    ed->reduce_motion = 0;
    // One ghost done fading at the frame's time, one still fading.
    ed->frame_ms = 1000;
    ghost_capture(ed, s.pool(), edh::block(s.h, "a"), true, true, 60, 80);
    ed->frame_ms = 1300;
    ghost_capture(ed, s.pool(), edh::block(s.h, "b"), true, true, 60, 280);
    ASSERT_EQ(ed->ghost_count, 2);
    sbp_open(ed);     // its text is kept for reading
    libman_show(ed);  // fills the window: the toasts' band is measured in the queue
    ASSERT_TRUE(ed->sbp_shown);
    ed_status(ed, false, "Aviso de teste");
    const int32_t queued = ed->toast_count;
    auto parts = [](ed_state* e, qv_renderable* l) {
        modals_render(e, l);
        ghosts_render(e, l);
    };
    // Drawn once, with the note of an earlier draw taken by the toasts first.
    auto drawn_once = [&](qv_renderable* list) {
        List toasts;
        render_toasts(ed, toasts.list);
        EXPECT_EQ(toast_reading_rooms(ed), 0u);
        parts(ed, list);
        return toast_reading_rooms(ed);
    };
    for (int i = 0; i < 2; ++i) draw_measure(ed, parts);
    EXPECT_STREQ(ed->status, "Aviso de teste") << "the status line is left for the toasts";
    EXPECT_EQ(ed->toast_count, queued);
    EXPECT_EQ(ed->ghost_count, 2) << "the ghost done fading is freed when drawn";
    EXPECT_EQ(toast_reading_rooms(ed), 0u) << "no room is noted while measuring";
    List first;
    parts(ed, first.list);
    size_t rooms = toast_reading_rooms(ed);
    EXPECT_STREQ(ed->status, "");
    ASSERT_EQ(ed->toast_count, queued + 1) << "the status line is queued once";
    EXPECT_STREQ(ed->toasts[queued].text, "Aviso de teste");
    EXPECT_EQ(ed->toasts[queued].repeat, 1);
    EXPECT_EQ(ed->ghost_count, 1);
    List once;
    size_t rooms_once = drawn_once(once.list);
    EXPECT_GE(rooms_once, 1u);
    EXPECT_EQ(rooms, rooms_once) << "each room is noted once, as one draw notes it";
    // Measured, then drawn: the room measured is the room taken.
    List toasts;
    render_toasts(ed, toasts.list);
    uint32_t measured = draw_measure(ed, parts);
    List again;
    parts(ed, again.list);
    EXPECT_EQ(again.list->count, once.list->count);
    EXPECT_EQ(measured, again.list->count);
    EXPECT_EQ(toast_reading_rooms(ed), rooms_once);
    EXPECT_EQ(ed->toast_count, queued + 1);
    EXPECT_EQ(ed->ghost_count, 1);
}

// A palette with less room than it needs keeps its header, its column and their button
// whole and leaves flyout entries out whole: what it draws is the flyout's first entries,
// then the rest as with all the room.
TEST(WindowDrawing, APaletteShortOfRoomLeavesEntriesOutWholeAndKeepsItsColumn) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    edh::frame(s.h);
    ASSERT_TRUE(ed->view_rects[0].shown);
    List whole;
    palette_draw(ed, whole.list);
    const qv_draw_cmd* title = find_text(whole.list, "Blocos");
    ASSERT_NE(title, nullptr);
    // The header's face and line come just before its title.
    uint32_t tail = whole.list->count - (uint32_t)(title - whole.list->cmds) + 2;
    ASSERT_GT(whole.list->count, tail + 100);
    for (uint32_t room : {whole.list->count - 1, whole.list->count / 2, tail + 60}) {
        SCOPED_TRACE(room);
        List cut;
        {
            draw_part part(ed, cut.list, room);
            palette_draw(ed, cut.list);
        }
        uint32_t n = cut.list->count;
        ASSERT_LE(n, room);
        ASSERT_GE(n, tail);
        for (uint32_t i = 0; i < tail; ++i) {
            const qv_draw_cmd& a = cut.list->cmds[n - tail + i];
            const qv_draw_cmd& b = whole.list->cmds[whole.list->count - tail + i];
            ASSERT_EQ(a.kind, b.kind) << "command " << i << " of the header and column";
            ASSERT_EQ(a.x, b.x);
            ASSERT_EQ(a.y, b.y);
            ASSERT_STREQ(a.text, b.text);
        }
        // The flyout's background and clip, then whole entries: no block is cut.
        uint32_t flyout = n - tail;
        ASSERT_LT(flyout, whole.list->count - tail) << "entries were left out";
        for (uint32_t i = 0; i + 1 < flyout; ++i) {
            ASSERT_EQ(cut.list->cmds[i].kind, whole.list->cmds[i].kind);
            ASSERT_EQ(cut.list->cmds[i].x, whole.list->cmds[i].x);
        }
        ASSERT_EQ(cut.list->cmds[flyout - 1].kind, QV_DRAW_CLEAR_CLIP) << "the flyout's clip ends";
    }
}

// A fading ghost is drawn whole within the room of the part that draws it, between its clip
// and the clip put back, or it is dropped: never cut.
TEST(WindowDrawing, AGhostIsDrawnWholeInItsPartsRoomOrDropped) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "a"},
                {"type": "IO.Print"}, {"type": "IO.Print"}]}])");
    ed_state* ed = s.ed();
    edh::frame(s.h);
    ed->reduce_motion = 0;
    ed->frame_ms = 1000;
    for (uint32_t extra : {1u, 2u}) {
        SCOPED_TRACE(extra);
        ghost_capture(ed, s.pool(), edh::block(s.h, "a"), true, true, 60, 80);
        ASSERT_EQ(ed->ghost_count, 1);
        uint32_t n = (uint32_t)ed->ghosts[0].n;
        ASSERT_GT(n, 4u);
        List l;
        {
            draw_part part(ed, l.list, n + extra);
            ghosts_render(ed, l.list);
        }
        if (extra == 1) {
            EXPECT_EQ(l.list->count, 0u) << "no part of the ghost is drawn";
            EXPECT_EQ(ed->ghost_count, 0);
        } else {
            ASSERT_EQ(l.list->count, n + 2);
            EXPECT_EQ(l.list->cmds[0].kind, QV_DRAW_SET_CLIP);
            EXPECT_EQ(l.list->cmds[n + 1].kind, QV_DRAW_CLEAR_CLIP);
            EXPECT_EQ(ed->ghost_count, 1);
        }
    }
}

// The stage's scene is drawn once a frame: measuring the stage view does not draw it again.
bool (*s_stage_draw)(qv_block*, qv_rt*, qv_renderable**) = nullptr;
int s_stage_draws = 0;
bool counted_stage_draw(qv_block* block, qv_rt* rt, qv_renderable** out) {
    ++s_stage_draws;
    return s_stage_draw(block, rt, out);
}

TEST(WindowDrawing, TheStageIsDrawnOnceAFrame) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    ASSERT_NE(ed->stage, nullptr);
    ASSERT_NE(ed->stage->type->on_draw, nullptr);
    qv_type_block* type = ed->stage->type;
    qv_type_block counted = *type;
    s_stage_draw = type->on_draw;
    counted.on_draw = counted_stage_draw;
    ed->stage->type = &counted;
    qv_stage_clear();
    qv_stage_line(-100, 0, 100, 0);
    s_stage_draws = 0;
    int n = edh::frame(s.h);
    int draws = s_stage_draws;
    std::string list = edh::draw_list(s.h);
    ed->stage->type = type;
    qv_stage_clear();
    ASSERT_GT(n, 0);
    EXPECT_EQ(draws, 1);
    EXPECT_NE(list.find("\n4 "), std::string::npos) << "the stage's line is drawn";
}

// The points chart keeps only finite pairs and at most 256 points; a zero range is safe.
TEST(WindowDrawing, TheResultBubblesChartTakesOnlyFinitePairs) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 100, "y": 300, "blocks": [{"type": "Number.Pi", "id": "pi"}]}])");
    ed_state* ed = s.ed();
    struct Case {
        const char* json;
        int lines;
    };
    std::string many = "[";
    for (int i = 0; i < 1000; ++i) many += (i ? ",[" : "[") + std::to_string(i) + ",1]";
    many += "]";
    const Case cases[] = {
        {"[[0,0],[1,1e999],[2,2],[3,3]]", 2},  // the infinite pair is left out
        {"[[5,5],[5,5],[5,5]]", 2},            // no range in x or y
        {many.c_str(), 255},
    };
    for (const Case& c : cases) {
        char error[128];
        qv_json_node* json = qv_json_parse(c.json, error, sizeof error);
        ASSERT_NE(json, nullptr) << error;
        if (ed->bubble_json) qv_json_release(ed->bubble_json);
        ed->bubble_json = json;
        ed->bubble_block = edh::block(s.h, "pi");
        ASSERT_GT(edh::frame(s.h), 0);
        int lines = 0;
        std::string list = edh::draw_list(s.h);
        for (size_t p = 0; (p = list.find("\n4 ", p)) != std::string::npos; ++p) {
            ++lines;
            float x, y;
            ASSERT_EQ(std::sscanf(list.c_str() + p + 3, "%f %f", &x, &y), 2);
            EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
        }
        EXPECT_EQ(lines, c.lines) << c.json;
    }
}

}  // namespace

namespace {

// A selection in a block's input shows its two handles and the bar above it, whose
// rectangle the inline editor reads back for presses.
TEST(WindowDrawing, ASelectionShowsItsHandlesAndTheBar) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 40, "y": 200, "blocks": [
        {"type": "IO.Print", "id": "p", "inputs": ["hello world", ""]}]}])");
    ed_state* ed = s.ed();
    slot_edit_start(ed, edh::block(s.h, "p"), 0);
    ASSERT_TRUE(ed->slot_editing);
    ASSERT_GT(edh::frame(s.h), 0);
    EXPECT_EQ(edh::draw_list(s.h).find(" Recortar\n"), std::string::npos) << "no selection yet";
    ed->te.anchor = 0;
    ed->te.caret = 5;
    ed->handles_shown = 1;
    ed->te.bar_shown = 1;
    ASSERT_GT(edh::frame(s.h), 0);
    std::string list = edh::draw_list(s.h);
    for (const char* label : {" Recortar\n", " Copiar\n", " Colar\n", " Selecionar tudo\n"})
        EXPECT_NE(list.find(label), std::string::npos) << label;
    EXPECT_TRUE(ed->te.bar_drawn);
    EXPECT_GT(ed->te.bar_w, 0);
    EXPECT_LT(ed->sel_handle_x[0], ed->sel_handle_x[1]);
    float width = te_span_w("hello world", 0, 5, 12);
    EXPECT_NEAR(ed->sel_handle_x[1] - ed->sel_handle_x[0], width, 1e-3);
    EXPECT_LT(ed->te.bar_y + 38, ed->sel_handle_y[0]) << "the bar sits above the selection";
}

}  // namespace
// A parameter and a definition head show their name as their label only: the input holding
// it has no socket on the row, so no slot draws it a second time.
TEST(BlockRendering, NamesOfParametersAndHeadsAreDrawnOnce) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 40, "y": 70, "blocks": [{"type": "Port.In", "inputs": ["graus"]}]},
        {"x": 40, "y": 200, "blocks": [{"type": "Port.Define", "inputs": ["girar"]},
            {"type": "Port.Out", "inputs": ["resto", "7"]}]}])");
    ASSERT_GT(edh::frame(s.h), 0);
    std::string list = edh::draw_list(s.h);
    auto drawn = [&](const char* text) {
        int n = 0;
        std::string line = std::string(" ") + text + "\n";
        for (size_t at = list.find(line); at != std::string::npos; at = list.find(line, at + 1))
            ++n;
        return n;
    };
    const struct {
        const char* text;
        int times;
    } cases[] = {{"graus", 1}, {"girar", 1}, {"resto", 1}, {"7", 1}};
    for (const auto& c : cases) EXPECT_EQ(drawn(c.text), c.times) << c.text;
}

// A long stack scrolled to its middle: exactly the blocks within the culling margin of the
// view are drawn, however far the stack goes on below it.
TEST(WindowDrawing, ALongStackDrawsTheBlocksAroundTheViewOnly) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    constexpr int k_blocks = 300;
    std::string stacks = R"([{"x": 40, "y": 40, "blocks": [)";
    for (int i = 0; i < k_blocks; ++i)
        stacks += std::string(i ? "," : "") + R"({"type": "IO.Print", "id": "p)" +
                  std::to_string(i) + R"(", "inputs": ["b)" + std::to_string(i) + R"(", ""]})";
    s.build((stacks + "]}]").c_str());
    ed_tab* tab = &s.ed()->tabs[s.ed()->current_tab];
    for (float zoom : {1.0f, 0.5f}) {
        tab->zoom = zoom;
        tab->scroll_y = s.blk("p150").ly - 100;
        ASSERT_GT(edh::frame(s.h), 0);
        std::string list = edh::draw_list(s.h);
        const ed_view_rect& v = s.ed()->view_rects[1];
        float top = v.y + 40, bottom = top + (v.h - 40) / zoom, oy = top - tab->scroll_y;
        int drawn = 0;
        for (int i = 0; i < k_blocks; ++i) {
            const ed_block& b = s.blk(("p" + std::to_string(i)).c_str());
            float y = oy + b.ly;
            bool near = !(y + b.h < top - 80 || y > bottom + 80);
            bool found = list.find(" b" + std::to_string(i) + "\n") != std::string::npos;
            EXPECT_EQ(found, near) << "block " << i << " at zoom " << zoom;
            drawn += found;
        }
        EXPECT_GT(drawn, 5);
        EXPECT_LT(drawn, k_blocks / 2);
    }
}

// Ctrl+wheel notches from zoom 1 down to the least zoom and up to the most, over five long
// stacks (a loop every fifth block), in the windows of common screens at scale 1 and 1.5
// (their sizes in interface units): in every frame of every glide, each block of a stack
// that crosses the visible area has its shape drawn where it lies, in plain shapes far out
// as in full ones near.
TEST(WindowDrawing, EveryStackMeetingTheViewIsDrawnAtEveryZoom) {
    constexpr int k_stacks = 5, k_blocks = 48;
    std::string stacks = "[";
    for (int k = 0; k < k_stacks; ++k) {
        stacks += std::string(k ? "," : "") + R"({"x": )" + std::to_string(40 + 460 * k) +
                  R"(, "y": 40, "blocks": [)";
        for (int i = 0; i < k_blocks; ++i) {
            std::string text = "bloco " + std::to_string(k) + "." + std::to_string(i);
            std::string print = R"({"type": "IO.Print", "inputs": [")" + text + R"(", ""]})";
            stacks +=
                std::string(i ? "," : "") +
                (i % 5 == 4 ? R"({"type": "Control.Repeat", "mouths": [[)" + print + "]]}" : print);
        }
        stacks += "]}";
    }
    stacks += "]";
    const struct {
        const char* name;
        int w, h;
    } windows[] = {{"1920x1080", 1920, 1080},
                   {"2560x1440", 2560, 1440},
                   {"1920x1080 scale 1.5", 1280, 720},
                   {"2560x1440 scale 1.5", 1707, 960}};
    for (const auto& win : windows) {
        SCOPED_TRACE(win.name);
        Screen s;
        ASSERT_NE(s.h, nullptr);
        s.build(stacks.c_str());
        ed_state* ed = s.ed();
        ed_tab* tab = cur_tab(ed);
        qv_block* scene = edh::scene(s.h);
        auto frame = [&](float wheel) {
            const ed_view_rect& v = ed->view_rects[1];
            float x = v.w > 0 ? v.x + v.w / 2 : win.w / 2.f, y = v.w > 0 ? v.y + v.h / 2 : 400;
            ASSERT_TRUE(edh::input_frame(
                s.h,
                {.x = x, .y = y, .wheel_y = wheel, .mods = 2, .win_w = win.w, .win_h = win.h}));
        };
        // The shapes of the frame as drawn again, by where each begins.
        auto check = [&]() {
            qv_renderable* list = nullptr;
            ASSERT_TRUE(scene->type->on_draw(scene, edh::runtime(s.h), &list) && list);
            std::set<std::pair<long, long>> starts;
            for (uint32_t k = 0; k < list->count; ++k) {
                const qv_draw_cmd& c = list->cmds[k];
                bool fill = c.kind == QV_DRAW_FILL_RECT || c.kind == QV_DRAW_FILL_RRECT ||
                            c.kind == QV_DRAW_FILL_POLY;
                if (fill && c.w > 2.5f && c.h > 2.5f)
                    starts.insert({std::lround(c.x * 4), std::lround(c.y * 4)});
            }
            qv_renderable_release(list);
            const ed_view_rect& v = ed->view_rects[1];
            float z = tab->zoom > 0 ? tab->zoom : 1;
            float top = v.y + 40, bottom = v.y + v.h, left = v.x, right = v.x + v.w;
            ed_pool* pool = s.pool();
            int missing = 0, crossing = 0;
            for (int32_t i = 0; i < pool->count; ++i) {
                const ed_block& b = pool->blocks[i];
                float x = v.x + (b.lx - tab->scroll_x) * z;
                float y = v.y + 40 + (b.ly - tab->scroll_y) * z;
                if (!b.used || x + b.w * z <= left || x >= right || y + b.h * z <= top ||
                    y >= bottom)
                    continue;
                ++crossing;
                bool found = false;
                for (long dx = -1; dx <= 1 && !found; ++dx)
                    for (long dy = -1; dy <= 1 && !found; ++dy)
                        found = starts.count({std::lround(x * 4) + dx, std::lround(y * 4) + dy});
                if (!found && missing++ < 3)
                    ADD_FAILURE() << b.input_text[0] << " at zoom " << z
                                  << " crosses the view and is not drawn";
            }
            EXPECT_GT(crossing, 0) << "at zoom " << z;
        };
        frame(0);
        auto notch = [&](float dy) {
            frame(dy);
            check();
            for (int i = 0; i < 60 && ed->zoom_anim.active; ++i) {
                frame(0);
                check();
            }
        };
        auto zoom = [&] { return tab->zoom > 0 ? tab->zoom : 1; };
        for (int i = 0; i < 40 && zoom() > 0.3001f; ++i) notch(-1);
        EXPECT_NEAR(zoom(), 0.3f, 1e-4);
        for (int i = 0; i < 60 && zoom() < 2.9999f; ++i) notch(1);
        EXPECT_NEAR(zoom(), 3.0f, 1e-4);
        if (::testing::Test::HasFailure()) return;
    }
}
