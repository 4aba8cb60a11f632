// The context menu's rows and their drawing, the new-tab menu's rows, and the toasts: their
// ageing, hover pause, close box and wrapping, through injected input and the draw list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "chrome/chrome.h"
#include "codetab/codetab.h"
#include "input_fixture.h"
#include "menu/menu.h"
#include "project/project.h"
#include "quovix/util/utf8.h"
#include "sbed/sbed.h"
#include "shown_toast.h"
#include "ui/ui.h"
#include "user/user.h"

namespace {

struct List {
    qv_renderable* list = qv_renderable_acquire();
    ~List() { qv_renderable_release(list); }
};

bool same(const float c[4], qv_ed_col e, float a) {
    return std::fabs(c[0] - e.r) < 1e-3f && std::fabs(c[1] - e.g) < 1e-3f &&
           std::fabs(c[2] - e.b) < 1e-3f && std::fabs(c[3] - a) < 1e-3f;
}

// Opens the context menu with a right press at window point (x, y) and presses its row
// holding `code`; false when the menu has no such row.
bool choose(Input& in, float x, float y, int32_t code) {
    in.frame({.x = x, .y = y, .r_down = true});
    ed_state* ed = in.ed();
    if (!ed->menu_open) return false;
    for (int32_t i = 0; i < ed->menu_count; ++i) {
        if (ed->menu_items[i] != code) continue;
        float mx, my;
        ctx_pos(ed, &mx, &my);
        in.press(mx + 100, my + 8 + 40 * i + 20);
        in.release(mx + 100, my + 8 + 40 * i + 20);
        return true;
    }
    return false;
}

}  // namespace

// A user block whose definition tab was closed opens a new definition tab from its stored
// body: a copy of its blocks, recorded as the block's tab and selected.
TEST(ContextMenu, EditDefinitionReopensAClosedDefinitionTab) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(tab_new_kind(ed, "dobro", true, ED_TAB_BLOCKS));
    in.build(R"([{"x": 60, "y": 80, "blocks": [{"type": "IO.Print", "inputs": ["corpo", ""]},
        {"type": "IO.Print", "inputs": ["fim", ""]}]}])");
    ed_user_block* ub = user_add(ed, "dobro");
    ASSERT_NE(ub, nullptr);
    comp_register(ed, ub, ed->current_tab);
    ASSERT_NE(ub->body, nullptr);
    ASSERT_NE(ub->type, nullptr);
    ASSERT_TRUE(tab_close(ed, 1));
    ASSERT_EQ(ub->tab, -1);
    ASSERT_EQ(ed->tab_count, 1);

    tab_select(ed, 0);
    in.build(R"([{"x": 40, "y": 300, "blocks": [{"type": "User.dobro", "id": "call"}]}])");
    in.move(0, 0);
    float x, y;
    in.to_window(in.blk("call").lx + 6, in.blk("call").ly + 6, &x, &y);
    ASSERT_TRUE(choose(in, x, y, 2)) << "no \"Editar definição\" row";

    ASSERT_EQ(ed->tab_count, 2);
    EXPECT_EQ(ed->current_tab, 1);
    ed_tab* tab = in.tab();
    EXPECT_STREQ(tab->name, "dobro");
    EXPECT_TRUE(tab->definition);
    EXPECT_EQ(tab->user_block, (int32_t)(ub - ed->users));
    EXPECT_EQ(tab->color, ub->color);
    EXPECT_EQ(ub->tab, 1);
    EXPECT_STREQ(ed->def_name, "dobro");
    // The body's stack, copied: same blocks and place, blocks of the tab's own.
    const ed_pool& body = ub->body->pool;
    ASSERT_EQ(tab->pool.tops_count, body.tops_count);
    const ed_block& top = tab->pool.blocks[tab->pool.tops[0]];
    const ed_block& orig = body.blocks[body.tops[0]];
    EXPECT_STREQ(top.input_text[0], "corpo");
    EXPECT_EQ(top.x, orig.x);
    EXPECT_EQ(top.y, orig.y);
    EXPECT_NE(top.uid, orig.uid);
    ASSERT_GE(top.next, 0);
    EXPECT_STREQ(tab->pool.blocks[top.next].input_text[0], "fim");
    EXPECT_NE(tab->pool.blocks, body.blocks);

    // With its tab open again, the row selects that tab instead of making another.
    tab_select(ed, 0);
    in.move(0, 0);
    ASSERT_TRUE(choose(in, x, y, 2));
    EXPECT_EQ(ed->tab_count, 2);
    EXPECT_EQ(ed->current_tab, 1);
}

// Rows draw their icons in the dim text colour and pass their rectangles to the ripple;
// a toast's close box gets its hover circle only under the pointer.
TEST(ContextMenu, RowsIconsRipplesAndTheCloseBoxHover) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    const ed_view_rect& v = ed->view_rects[1];
    in.frame({.x = v.x + 200, .y = v.y + 200, .r_down = true});
    ASSERT_TRUE(ed->menu_open);
    float mx, my;
    ctx_pos(ed, &mx, &my);
    // A press held on row 1.
    float rx = mx + 60, ry = my + 8 + 40 + 20;
    qv_ed_w.anim_now(1000);
    qv_ed_w.ripple_down(rx, ry);
    qv_ed_w.anim_now(1100);
    List l;
    ASSERT_NE(l.list, nullptr);
    render_ctx_menu(ed, l.list);
    qv_ed_w.ripple_up();
    int icons = 0, ripple = 0, outside = 0;
    for (uint32_t i = 0; i < l.list->count; ++i) {
        const qv_draw_cmd& c = l.list->cmds[i];
        if (c.kind == QV_DRAW_TEXT && c.size == 20 && same(c.color, COL_TEXT_DIM, 1)) ++icons;
        if (c.kind != QV_DRAW_TEXT && same(c.color, COL_TEXT, 0.12f)) {
            bool in_row = c.y >= my + 48 - 1e-3f && c.y + c.h <= my + 88 + 1e-3f;
            ++(in_row ? ripple : outside);
        }
    }
    EXPECT_EQ(icons, ed->menu_count);
    EXPECT_GT(ripple, 0);
    EXPECT_EQ(outside, 0) << "the ripple stays in its row";

    toast_push(ed, "Salvo", true);
    in.move(0, 0);  // closes nothing: the menu closes on presses only; lays the toast out
    const ed_toast& t = ed->toasts[0];
    ASSERT_GT(t.w, 0);
    struct Case {
        float x, y;
        bool circle;
    } cases[] = {{t.x + t.w - 18, t.y + 18, true},
                 {t.x + t.w - 8, t.y + 28, true},
                 {t.x + 30, t.y + 18, false},
                 {0, 0, false}};
    for (const Case& c : cases) {
        ed->pointer_x = c.x;
        ed->pointer_y = c.y;
        List tl;
        render_toasts(ed, tl.list);
        bool circle = false;
        for (uint32_t i = 0; i < tl.list->count; ++i) {
            const qv_draw_cmd& d = tl.list->cmds[i];
            circle = circle ||
                     (d.kind == QV_DRAW_FILL_CIRCLE && std::fabs(d.x - (t.x + t.w - 18)) < 1e-3f &&
                      std::fabs(d.y - (t.y + 18)) < 1e-3f && d.param == 14);
        }
        EXPECT_EQ(circle, c.circle) << c.x << "," << c.y;
    }
}

// The new-tab menu's blocks row makes a tab named by its place, like any unnamed block tab.
TEST(NewTabMenu, TheBlocksRowNamesTheTabByItsPlace) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    for (const char* name : {"Código 2", "Código 3"}) {
        ed->plus_open = 1;
        float x, y;
        plus_menu_pos(ed, &x, &y);
        in.press(x + 100, y + 26 + 26);
        in.release(x + 100, y + 26 + 26);
        EXPECT_FALSE(ed->plus_open);
        EXPECT_STREQ(in.tab()->name, name);
        EXPECT_EQ(in.tab()->cls, ED_TAB_BLOCKS);
    }
}

// The toasts over the frames: a slow frame ages them by 250 ms at most, the one under the
// pointer does not age, a press on a toast's body leaves it, its close box removes it, and
// a toast whose time runs out goes.
TEST(Toasts, AgeingHoverAndTheCloseBox) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ed->toast_count = 0;
    toast_push(ed, "Falhou", false);
    toast_push(ed, "Salvo", true);
    toast_push(ed, "Falhou", false);
    ASSERT_EQ(ed->toast_count, 2);
    EXPECT_EQ(ed->toasts[0].repeat, 2);
    ed->toast_clock = 0;
    in.move(0, 0);  // starts the clock and lays the toasts out
    ASSERT_FLOAT_EQ(ed->toasts[0].remaining, 8000);

    enum { AWAY = -1, BODY0 = 0, BODY1 = 1, CLOSE0 = 2, SAME = 3 };
    enum { MOVE, PRESS, RELEASE };
    struct Case {
        const char* what;
        uint32_t extra_ms;  // on top of the 16 ms between frames
        int at;
        int button;
        std::vector<float> left;  // remaining times after the frame, oldest first
    } cases[] = {
        {"a frame ages both by its 16 ms", 0, AWAY, MOVE, {7984, 3984}},
        {"a frame of 2 s ages them by 250 ms", 1984, AWAY, MOVE, {7734, 3734}},
        {"the toast under the pointer keeps its time", 184, BODY0, MOVE, {7734, 3534}},
        {"so does the other one", 184, BODY1, MOVE, {7534, 3534}},
        {"a press on a toast's body leaves it", 0, BODY0, PRESS, {7534, 3518}},
        {"and its release", 0, SAME, RELEASE, {7534, 3502}},
        {"a press in its close box removes it", 0, CLOSE0, PRESS, {3486}},
        {"the other one ages again", 0, SAME, RELEASE, {3470}},
    };
    float x = 0, y = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edh::advance(in.h, c.extra_ms);
        if (c.at == AWAY) x = 0, y = 0;
        if (c.at == BODY0 || c.at == BODY1) {
            const ed_toast& t = ed->toasts[c.at];
            x = t.x + 40, y = t.y + t.h / 2;
        }
        if (c.at == CLOSE0) x = ed->toasts[0].x + ed->toasts[0].w - 18, y = ed->toasts[0].y + 18;
        in.frame({.x = x, .y = y, .l_down = c.button == PRESS, .l_up = c.button == RELEASE});
        ASSERT_EQ(ed->toast_count, (int32_t)c.left.size());
        for (size_t i = 0; i < c.left.size(); ++i)
            EXPECT_FLOAT_EQ(ed->toasts[i].remaining, c.left[i]) << i;
    }
    EXPECT_STREQ(ed->toasts[0].text, "Salvo");
    // 3470 ms left, 250 ms a frame at most: the 14th slow frame ends it.
    int frames = 0;
    while (ed->toast_count > 0 && frames < 100) {
        edh::advance(in.h, 5000);
        in.move(0, 0);
        ++frames;
    }
    EXPECT_EQ(frames, 14);
}

// Messages wrap into lines of the toast's width, at spaces or after '/' when they can,
// anywhere when they cannot, and every message a toast holds is drawn whole; only in a view
// too narrow for the lines its height holds (24 at most) does a text show its first lines,
// the last of them ending in "…", and its last two, so its end (a failure's reason) is read. Every line, measured as drawn,
// ends before the close box, and is drawn whole. A repeated message shows its count.
TEST(Toasts, WrapIntoLinesThatHoldTheWholeMessage) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    std::string words;
    for (int i = 0; i < 40; ++i) words += "uma mensagem ";
    const std::string path =
        "Falha ao abrir: /home/usuario/projetos/muito/longos/caminho/de/pastas/arquivo_final.json";
    struct Case {
        std::string text;
        bool ok;
        int lines;  // 0: more than one, 48 at most
        bool dots;
        bool at_breaks;  // lines end before a space, after a '/' or at the end
        int repeat;
        float view_w = 0;  // the scripts view's width; 0: as laid out
    } cases[] = {
        {"Projeto salvo", true, 1, false, true, 1},
        {"Projeto salvo", true, 1, false, true, 2},
        {std::string(80, 'x'), true, 0, false, false, 1},
        {std::string(1000, 'x'), false, 0, false, false, 1},
        {std::string(1000, 'x'), false, 0, true, false, 1, 150},
        {path, false, 0, false, true, 1},
        {words, true, 0, false, true, 1},
        {std::string(255, 'W'), true, 0, false, false, 1},
        {"Falha ao salvar: /tmp/qv/Pasta com acentos \xc3\xa9 \xc3\xa7\xc3\xa3o/sa\xc3\xad"
         "da com espa\xc3\xa7o.png (Permission denied)",
         false, 0, false, true, 1},
        {"Falha ao salvar: /tmp/qv/Pasta com acentos \xc3\xa9 \xc3\xa7\xc3\xa3o/sa\xc3\xad"
         "da com espa\xc3\xa7o.png (Permission denied)",
         true, 0, false, true, 1},
        {std::string(4 * 30, 'l'), true, 0, false, false, 1},
        {[] {
             std::string faces;  // four bytes each: more fit the width than a command holds
             for (int i = 0; i < 60; ++i) faces += "\xf0\x9f\x98\x80";
             return faces;
         }(),
         true, 0, false, false, 1},
    };
    ed_view_rect& v = ed->view_rects[1];
    const float laid_out_w = v.w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        v.w = c.view_w > 0 ? c.view_w : laid_out_w;
        float max_w = std::min((v.shown ? v.w : 1280.f) - 32, 420.f);
        ed->toast_count = 0;
        for (int r = 0; r < c.repeat; ++r) toast_push(ed, c.text.c_str(), c.ok);
        List l;
        ASSERT_NE(l.list, nullptr);
        render_toasts(ed, l.list);
        std::vector<std::string> lines;
        const ed_toast& t = ed->toasts[0];
        for (uint32_t i = 0; i < l.list->count; ++i) {
            const qv_draw_cmd& d = l.list->cmds[i];
            if (d.kind == QV_DRAW_TEXT && d.size == 14 &&
                std::fabs(d.color[0] - 212 / 255.f) < 1e-3f) {
                lines.push_back(d.text);
                EXPECT_LE(d.x + qv_ed_w.text_width(d.text, 14), t.x + t.w - 29)
                    << "under the close box: " << d.text;
            }
        }
        if (c.repeat > 1) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.text + " (x2)");
            continue;
        }
        if (c.lines)
            ASSERT_EQ((int)lines.size(), c.lines);
        else
            ASSERT_TRUE(lines.size() > 1 && lines.size() <= 48) << lines.size();
        float avail = max_w - 54 - (c.ok ? 0 : 32);
        for (const std::string& line : lines)
            EXPECT_LE(qv_ed_w.text_width(line.c_str(), 14), avail) << line;
        // The head: from the text's start, up to the mark when the middle gives way.
        const std::string held = t.text;
        size_t pos = 0, head = c.dots ? lines.size() - 2 : lines.size();
        for (size_t i = 0; i < head; ++i) {
            std::string line = lines[i];
            bool marked = c.dots && i + 1 == head;
            if (marked) {
                ASSERT_GE(line.size(), 3u);
                EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x80\xA6");
                line.resize(line.size() - 3);
            }
            while (i > 0 && pos < held.size() && held[pos] == ' ') ++pos;
            ASSERT_EQ(held.compare(pos, line.size(), line), 0) << line;
            pos += line.size();
            bool at_break = pos == held.size() || held[pos] == ' ' || held[pos - 1] == '/';
            if (c.at_breaks && !marked) EXPECT_TRUE(at_break) << line;
        }
        if (!c.dots) {
            EXPECT_EQ(pos, held.size()) << "the whole message";
            continue;
        }
        // The tail: the last two lines end the text the toast holds.
        size_t end = held.size();
        for (size_t i = lines.size(); i-- > head;) {
            while (i + 1 < lines.size() && end > 0 && held[end - 1] == ' ') --end;
            ASSERT_GE(end, lines[i].size());
            end -= lines[i].size();
            ASSERT_EQ(held.compare(end, lines[i].size(), lines[i]), 0) << lines[i];
        }
        EXPECT_LT(pos, end) << "the middle gave way";
    }
}

// A save that fails on a long path keeps its reason whole: the path gives way in its middle
// (on character boundaries), and the toast and its accessible name show the message's end.
// Over every saver of the editor.
TEST(Toasts, AFailedSaveOnALongPathKeepsItsReason) {
    struct Case {
        const char* saver;
        bool (*save)(ed_state*, const char*);
    } cases[] = {
        {"project", [](ed_state* ed, const char* p) { return project_save(ed, p); }},
        {"export", [](ed_state* ed, const char* p) { return project_export(ed, p, QV_BP_XML); }},
        {"scratchblocks", [](ed_state* ed, const char* p) { return sb_save_file(ed, p); }},
        {"code",
         [](ed_state* ed, const char* p) {
             return tab_new_kind(ed, "t.c", false, ED_TAB_CODE) && code_save_path(ed, p);
         }},
    };
    std::string path = "/nonexistent-qv";
    for (int i = 0; i < 5; ++i) path += "/pasta_" + std::string(40, 'a' + i) + "\xc3\xa7";
    path += "/nome_final.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saver);
        Input in;
        in.move(0, 0);
        ed_state* ed = in.ed();
        ed->toast_count = 0;
        ASSERT_FALSE(c.save(ed, path.c_str()));
        ASSERT_GE(edh::frame(in.h), 0);
        ASSERT_EQ(ed->toast_count, 1);
        std::string text = ed->toasts[0].text;
        EXPECT_EQ(quovix::util::utf8_valid_prefix(text.data(), text.size()), text.size());
        size_t open = text.rfind(" (");
        ASSERT_NE(open, std::string::npos) << text;
        ASSERT_EQ(text.back(), ')') << "the reason is whole: " << text;
        EXPECT_NE(text.find("/nome_final.json ("), std::string::npos) << "the file's name";
        std::string reason = text.substr(open + 2, text.size() - open - 3);
        EXPECT_GT(reason.size(), 2u) << text;
        // Drawn: the toast's lines, in order, end with the reason.
        const shown_toast seen = toast_with(in, text);
        std::string drawn;
        for (const std::string& line : seen.lines) drawn += line;
        auto no_spaces = [](std::string s) {
            s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
            return s;
        };
        std::string shown = no_spaces(drawn), tail = no_spaces("(" + reason + ")");
        ASSERT_GE(shown.size(), tail.size()) << drawn;
        EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << drawn;
        // Spoken: the alert's name, then the texts inside it, read in order, are the whole
        // message, ending with the reason.
        ASSERT_FALSE(seen.spoken.empty()) << "the toast's alert";
        std::string spoken = seen.alert_name;
        EXPECT_EQ(text.rfind(spoken, 0), 0u) << "the alert's name starts the message";
        for (size_t i = 1; i < seen.spoken.size(); ++i)
            spoken += std::string(text[spoken.size()] == ' ' ? " " : "") + seen.spoken[i];
        EXPECT_EQ(spoken, text);
    }
}

// "Ver código-fonte" opens the block's source at its definition whatever folder the program
// was started in: the sources are looked for beside the program too, not only below the
// working folder.
TEST(ContextMenu, TheSourceRowOpensTheFileFromAnyWorkingFolder) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    const qv_meta* meta = qv_meta_find("Variables.Set");
    ASSERT_NE(meta, nullptr);
    ASSERT_TRUE(meta->source && meta->source[0] && meta->function && meta->function[0]);
    in.build(R"([{"x": 60, "y": 80, "blocks": [
        {"type": "Variables.Set", "inputs": ["x", "1"], "id": "set"}]}])");
    in.move(0, 0);
    float x, y;
    in.to_window(in.blk("set").lx + 6, in.blk("set").ly + 6, &x, &y);
    int32_t tabs = ed->tab_count;

    std::string away = std::string(::testing::TempDir()) + "qv_away_XXXXXX";
    ASSERT_NE(mkdtemp(away.data()), nullptr);
    std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(away);
    bool chosen = choose(in, x, y, 21);
    std::filesystem::current_path(here);
    std::filesystem::remove_all(away);
    ASSERT_TRUE(chosen) << "no \"Ver código-fonte\" row";

    ASSERT_EQ(ed->tab_count, tabs + 1) << ed->status;
    ed_tab* tab = in.tab();
    ASSERT_EQ(tab->cls, ED_TAB_CODE);
    std::string path = tab->code.path;
    std::string tail = std::string("/") + meta->source;
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << path;
    EXPECT_EQ(path[0], '/') << "a path that names the file from any folder: " << path;
    std::ifstream file(path, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(whole.empty()) << path;
    EXPECT_EQ(std::string(tab->code.text, (size_t)tab->code.length), whole);
    // At the definition of the block's function.
    int32_t line = tab->code.target_line;
    ASSERT_GE(line, 1);
    std::istringstream lines(whole);
    std::string text;
    for (int32_t n = 0; n < line; ++n) std::getline(lines, text);
    EXPECT_NE(text.find(std::string(meta->function) + "("), std::string::npos) << text;
}
