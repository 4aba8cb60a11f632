// The editor through its accessibility tree alone: blocks found by their spoken labels,
// buttons pressed and fields edited through the perform callback, as an agent or a screen
// reader drives it.
#include <cmath>
#include <string>
#include <vector>

#include "access/access.h"
#include "codetab/codetab.h"
#include "pointer/pointer.h"
#include "input_fixture.h"
#include "qv_environ.h"
#include "settings/settings.h"

namespace {

qv_a11y_tree* tree_of(Input& in) { return in.ed()->a11y_tree; }

int32_t find(Input& in, uint32_t role, const char* name, int32_t start = -1) {
    return qv_a11y_find(tree_of(in), start, role, name, 0);
}

const qv_a11y_node_rec* node(Input& in, int32_t index) { return qv_a11y_node(tree_of(in), index); }

std::string label_of(Input& in, int32_t block) {
    char out[256];
    ax_block_label(in.ed(), in.pool(), block, out, sizeof out, 0);
    return out;
}

bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t left = std::strlen(s);
    while (left > 0) {
        size_t n = quovix::util::utf8_valid_length(p, left);
        if (n == 0) return false;
        p += n, left -= n;
    }
    return true;
}

constexpr const char* k_program = R"([{"x": 40, "y": 40, "blocks": [
    {"type": "Events.WhenRun", "id": "hat"},
    {"type": "Control.Repeat", "inputs": ["2"], "id": "rep", "mouths": [[
        {"type": "IO.Print", "id": "print",
         "inputs": [{"type": "Text.Concat", "id": "join", "inputs": ["o", "i"]}, ""]}]]}]}])";

}  // namespace

TEST(EditorAccess, AStackIsDrivenThroughItsNodes) {
    Input in;
    in.build(k_program);
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(ed->a11y_on);

    // Every block of the stack, nested ones included, has a block node named by its label.
    int32_t panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    ASSERT_GE(panel, 0);
    for (const char* id : {"hat", "rep", "print", "join"}) {
        std::string label = label_of(in, in.id(id));
        ASSERT_FALSE(label.empty()) << id;
        int32_t n = find(in, QV_A11Y_BLOCK, label.c_str(), panel);
        ASSERT_GE(n, 0) << label;
        EXPECT_EQ(ax_area(tree_of(in), n), 13) << label;
    }
    // A plugged reporter is read inside the parentheses of its input, a typed one as text.
    std::string join = label_of(in, in.id("join"));
    EXPECT_NE(label_of(in, in.id("print")).find("(" + join + ")"), std::string::npos);
    EXPECT_NE(join.find("(o)"), std::string::npos);
    EXPECT_NE(join.find("(i)"), std::string::npos);
    EXPECT_NE(label_of(in, in.id("rep")).find("(2)"), std::string::npos);
    std::string stack = "Pilha: " + label_of(in, in.id("hat"));
    EXPECT_GE(find(in, QV_A11Y_LIST, stack.c_str(), panel), 0);
    // The repeat's mouth holds the print block.
    int32_t mouth = find(in, QV_A11Y_GROUP, "dentro", panel);
    ASSERT_GE(mouth, 0);
    EXPECT_GE(find(in, QV_A11Y_BLOCK, label_of(in, in.id("print")).c_str(), mouth), 0);

    // The repeat count is an editable field; setting its value goes through the field.
    int32_t rep = find(in, QV_A11Y_BLOCK, label_of(in, in.id("rep")).c_str(), panel);
    int32_t count = qv_a11y_find(tree_of(in), rep, QV_A11Y_TEXT_FIELD, nullptr, 0);
    ASSERT_GE(count, 0);
    EXPECT_STREQ(node(in, count)->value, "2");
    ASSERT_TRUE(ax_set_value(ed, count, "3"));
    EXPECT_STREQ(in.blk("rep").input_text[0], "3");
    EXPECT_FALSE(ed->slot_editing);
    in.move(0, 0);
    rep = find(in, QV_A11Y_BLOCK, label_of(in, in.id("rep")).c_str(), panel);
    count = qv_a11y_find(tree_of(in), rep, QV_A11Y_TEXT_FIELD, nullptr, 0);
    EXPECT_STREQ(node(in, count)->value, "3");

    // The green flag, pressed through its node, runs the stack.
    int32_t flag = find(in, QV_A11Y_BUTTON, "Executar");
    ASSERT_GE(flag, 0);
    ASSERT_EQ(qv_a11y_do_action(tree_of(in), flag, QV_A11Y_ACTIVATE), 1);
    edh::run_until_idle(in.h, 200, 16);
    // Three lines "oi": the count set through the field holds.
    std::string console = "\n" + edh::console(in.h);
    int lines = 0;
    for (size_t at = console.find("\noi\n"); at != std::string::npos;
         at = console.find("\noi\n", at + 3))
        ++lines;
    EXPECT_EQ(lines, 3) << console;

    // A node that does not take an action is refused before the editor sees it.
    EXPECT_EQ(qv_a11y_do_action(tree_of(in), panel, QV_A11Y_ACTIVATE), 0);
}

TEST(EditorAccess, DropsAndOffScreenBlocks) {
    Input in;
    // A long stack runs out of the bottom of the area; a short one stands beside it.
    std::string blocks = R"({"type": "Events.WhenRun", "id": "hat"})";
    for (int i = 0; i < 40; ++i)
        blocks += R"(, {"type": "IO.Print", "inputs": ["linha )" + std::to_string(i) + R"(", ""]})";
    blocks += R"(, {"type": "IO.Print", "id": "last", "inputs": ["fim", ""]})";
    in.build(("[{\"x\": 40, \"y\": 40, \"blocks\": [" + blocks +
              R"(]}, {"x": 600, "y": 60, "blocks": [{"type": "IO.Print", "id": "side",
                                                     "inputs": ["x", ""]}]}])")
                 .c_str());
    in.move(0, 0);
    ed_state* ed = in.ed();
    // The palette holds blocks of the same names: look in the scripts panel.
    int32_t panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    int32_t hat = find(in, QV_A11Y_BLOCK, label_of(in, in.id("hat")).c_str(), panel);
    int32_t side = find(in, QV_A11Y_BLOCK, label_of(in, in.id("side")).c_str(), panel);
    int32_t last = find(in, QV_A11Y_BLOCK, label_of(in, in.id("last")).c_str(), panel);
    ASSERT_GE(hat, 0);
    ASSERT_GE(side, 0);
    ASSERT_GE(last, 0);
    EXPECT_FALSE(node(in, hat)->states & 1024);
    EXPECT_TRUE(node(in, last)->states & 1024);
    EXPECT_TRUE(node(in, hat)->actions & QV_A11Y_DROP_TARGET);

    // Dropping the side block on the hat node puts it right below the hat. The side block's
    // point lies beyond the area's right edge: it is brought into view before the press.
    int32_t second = in.blk("hat").next;
    ASSERT_EQ(qv_a11y_drop(tree_of(in), side, hat), 1);
    EXPECT_EQ(in.blk("hat").next, in.id("side"));
    EXPECT_EQ(in.blk("side").next, second);

    // The menu action on an off-screen block first brings it to the middle of the area.
    in.move(0, 0);
    panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    last = find(in, QV_A11Y_BLOCK, label_of(in, in.id("last")).c_str(), panel);
    ASSERT_GE(last, 0);
    ASSERT_TRUE(node(in, last)->states & 1024);
    float scroll = in.tab()->scroll_y;
    ASSERT_EQ(qv_a11y_do_action(tree_of(in), last, QV_A11Y_MENU_ACTION), 1);
    EXPECT_GT(in.tab()->scroll_y, scroll);
    EXPECT_TRUE(ed->menu_open);
    EXPECT_EQ(ed->menu_block, in.id("last"));
    in.move(0, 0);
    panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    last = find(in, QV_A11Y_BLOCK, label_of(in, in.id("last")).c_str(), panel);
    ASSERT_GE(last, 0);
    EXPECT_FALSE(node(in, last)->states & 1024);

    // A stack wholly out of view is not published.
    in.tab()->scroll_x = 5000;
    in.move(0, 0);
    panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    EXPECT_LT(find(in, QV_A11Y_BLOCK, label_of(in, in.id("hat")).c_str(), panel), 0);
}

TEST(EditorAccess, DeepStacksStayWithinTheTreeDepth) {
    Input in;
    // Forty repeats, each in the mouth of the one before: two tree levels per repeat.
    std::string blocks = R"({"type": "IO.Print", "id": "deepest", "inputs": ["fim", ""]})";
    for (int i = 0; i < 40; ++i)
        blocks = R"({"type": "Control.Repeat", "inputs": ["1"], "mouths": [[)" + blocks + "]]}";
    in.build(("[{\"x\": 40, \"y\": 40, \"blocks\": [" + blocks + "]}]").c_str());
    in.move(0, 0);
    qv_a11y_tree* tree = tree_of(in);
    int32_t deepest = 0;
    for (int32_t i = 0; i < qv_a11y_count(tree); ++i)
        deepest = std::max(deepest, node(in, i)->depth);
    EXPECT_LE(deepest, k_ax_depth_max);
    EXPECT_GE(deepest, k_ax_depth_max - 2);
    // What follows the scripts area still hangs where it belongs: pushes and pops balance.
    int32_t stage = find(in, QV_A11Y_AREA, "Palco");
    ASSERT_GE(stage, 0);
    EXPECT_EQ(node(in, stage)->parent, 0);
    EXPECT_GE(find(in, QV_A11Y_BUTTON, "Executar", stage), 0);
}

TEST(EditorAccess, LabelsAreCutOnCharacterBoundaries) {
    Input in;
    std::string text = "a";
    for (int i = 0; i < 100; ++i) text += "é";
    in.build((R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p", "inputs": [
        {"type": "Literal.Text", "id": "lit", "literal": ")" +
              text + R"("}, ""]}]}])")
                 .c_str());
    in.move(0, 0);
    // The literal reads as its text in parentheses, cut to 150 bytes without splitting "é".
    std::string lit = label_of(in, in.id("lit"));
    std::string inner = "(" + text.substr(0, 149) + ")";
    ASSERT_GE(lit.size(), inner.size());
    EXPECT_EQ(lit.substr(lit.size() - inner.size()), inner);
    // Small buffers and the tree's 127-byte names are cut on boundaries too.
    for (size_t size : {2u, 3u, 4u, 17u, 60u, 128u}) {
        char out[200];
        ax_block_label(in.ed(), in.pool(), in.id("p"), out, size, 0);
        EXPECT_LT(std::strlen(out), size);
        EXPECT_TRUE(valid_utf8(out)) << size;
    }
    char full[256];
    ax_block_label(in.ed(), in.pool(), in.id("p"), full, sizeof full, 0);
    int32_t p = qv_a11y_find_part(tree_of(in), -1, QV_A11Y_BLOCK, "(a", 0);
    ASSERT_GE(p, 0);
    EXPECT_TRUE(valid_utf8(node(in, p)->name));
    EXPECT_EQ(std::string(full).rfind(node(in, p)->name, 0), 0u);
    for (int32_t i = 0; i < qv_a11y_count(tree_of(in)); ++i)
        EXPECT_TRUE(valid_utf8(node(in, i)->name)) << i;
}

TEST(EditorAccess, CodeTabIsOneField) {
    Input in;
    ed_state* ed = in.ed();
    ASSERT_TRUE(tab_new_kind(ed, "notas", false, 1));
    const char* text = "primeira\nsegunda linha\nterceira";
    code_set_text(&in.tab()->code, text, (int32_t)std::strlen(text));
    in.tab()->code.caret = 12;
    in.move(0, 0);
    int32_t field = find(in, QV_A11Y_TEXT_FIELD, "Código");
    ASSERT_GE(field, 0);
    EXPECT_STREQ(node(in, field)->value, "segunda linha");
    EXPECT_STREQ(node(in, field)->description, "linha 2 - sem arquivo");
    EXPECT_TRUE(node(in, field)->states & QV_A11Y_FOCUSED);
}

TEST(EditorAccess, SettingsPanelNodesAndSmoothScroll) {
    Input in;
    ed_state* ed = in.ed();
    for (int i = 0; i < 40; ++i) {
        std::string key = "chave_acesso_" + std::to_string(i);
        qv_environ_set(key.c_str(), "v");
    }
    settings_show(ed);
    in.move(0, 0);
    int32_t dialog = find(in, QV_A11Y_DIALOG, "Configurações");
    ASSERT_GE(dialog, 0);
    EXPECT_TRUE(node(in, dialog)->states & 128);
    EXPECT_GE(find(in, QV_A11Y_CHECKBOX, "Detectar caminho de QUOVIX_SETTINGS", dialog), 0);
    EXPECT_GE(find(in, QV_A11Y_TEXT_FIELD, "Arquivo de configurações", dialog), 0);
    EXPECT_GE(find(in, QV_A11Y_BUTTON, "Nova configuração", dialog), 0);
    int32_t list = find(in, QV_A11Y_LIST, "Configurações", dialog);
    ASSERT_GE(list, 0);
    // Rows 0 and 2 of the store, whatever it held before.
    std::string row0 = qv_environ_key(0), row2 = qv_environ_key(2);
    int32_t item = find(in, QV_A11Y_ITEM, "chave_acesso_0", list);
    ASSERT_GE(item, 0);
    EXPECT_STREQ(node(in, item)->value, "v");

    // Setting a value through the row's node stores it.
    ASSERT_TRUE(ax_set_value(ed, item, "novo"));
    EXPECT_STREQ(qv_environ_value_at(ed->settings.selected), "novo");
    EXPECT_FALSE(ed->settings.value_editing);

    // Two wheel steps glide to 96 px rather than jumping there.
    in.frame({.x = 400, .y = 400, .wheel_y = -1});
    in.frame({.x = 400, .y = 400, .wheel_y = -1});
    EXPECT_GT(ed->settings.scroll, 0);
    EXPECT_LT(ed->settings.scroll, 96);
    for (int i = 0; i < 40; ++i) in.move(400, 400);
    EXPECT_EQ(ed->settings.scroll, 96);
    // The first row has left the list; the one now at the top is published.
    in.move(400, 400);
    EXPECT_LT(find(in, QV_A11Y_ITEM, row0.c_str()), 0);
    list = find(in, QV_A11Y_LIST, "Configurações");
    int32_t top = qv_a11y_find(tree_of(in), list, QV_A11Y_ITEM, nullptr, 0);
    ASSERT_GE(top, 0);
    EXPECT_STREQ(node(in, top)->name, row2.c_str());

    // Under reduced motion the list moves at once.
    ed->reduce_motion = 1;
    in.frame({.x = 400, .y = 400, .wheel_y = 1});
    EXPECT_EQ(ed->settings.scroll, 48);

    // "Voltar" closes the panel.
    in.move(0, 0);
    ASSERT_EQ(qv_a11y_do_action(tree_of(in), find(in, QV_A11Y_BUTTON, "Voltar"), QV_A11Y_ACTIVATE),
              1);
    EXPECT_FALSE(ed->settings.open);
    for (int i = 0; i < 40; ++i) {
        std::string key = "chave_acesso_" + std::to_string(i);
        qv_environ_unset(key.c_str());
    }
}

TEST(EditorAccess, AReporterRunTwiceShowsItsResult) {
    Input in;
    in.build(R"([{"x": 60, "y": 200, "blocks": [{"type": "Text.Concat", "id": "join",
                                                  "inputs": ["o", "i"]}]}])");
    in.move(0, 0);
    int32_t panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    int32_t join = find(in, QV_A11Y_BLOCK, label_of(in, in.id("join")).c_str(), panel);
    ASSERT_GE(join, 0);
    // One activation of a reporter only selects it; a second one at once runs it.
    ASSERT_EQ(qv_a11y_do_action(tree_of(in), join, QV_A11Y_ACTIVATE), 1);
    ASSERT_EQ(qv_a11y_do_action(tree_of(in), join, QV_A11Y_ACTIVATE), 1);
    edh::run_until_idle(in.h, 100, 16);
    in.move(0, 0);
    int32_t bubble = find(in, QV_A11Y_ALERT, "Resultado");
    ASSERT_GE(bubble, 0);
    EXPECT_STREQ(node(in, bubble)->value, "oi");
}

TEST(EditorAccess, APaletteBlockDroppedOnTheScriptsView) {
    Input in;
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"}]}])");
    in.move(0, 0);
    int32_t palette = find(in, QV_A11Y_GROUP, "Paleta");
    ASSERT_GE(palette, 0);
    int32_t block = qv_a11y_find(tree_of(in), palette, QV_A11Y_BLOCK, nullptr, 0);
    ASSERT_GE(block, 0);
    EXPECT_EQ(ax_area(tree_of(in), block), 9);
    // Dragged only: a click on a palette block puts nothing anywhere.
    EXPECT_EQ(node(in, block)->actions, (uint32_t)QV_A11Y_DRAG);
    std::string name = node(in, block)->name;
    int32_t scripts = find(in, QV_A11Y_AREA, "Scripts");
    ASSERT_GE(scripts, 0);
    ASSERT_EQ(qv_a11y_drop(tree_of(in), block, scripts), 1);
    ASSERT_EQ(in.pool()->tops_count, 2);
    in.move(0, 0);
    int32_t panel = find(in, QV_A11Y_PANEL, in.tab()->name);
    EXPECT_GE(find(in, QV_A11Y_BLOCK, name.c_str(), panel), 0) << name;
}

namespace {

struct node_copy {
    uint32_t id, role, states;
    std::string name, value;
    float x, y, w, h;
    bool operator==(const node_copy&) const = default;
};

std::vector<node_copy> tree_copy(Input& in) {
    std::vector<node_copy> out;
    for (int32_t i = 0; i < qv_a11y_count(tree_of(in)); ++i) {
        const qv_a11y_node_rec* n = node(in, i);
        out.push_back({n->id, n->role, n->states, n->name, n->value, n->x, n->y, n->w, n->h});
    }
    return out;
}

}  // namespace

// Frames that change nothing reuse the layout and the workspace's nodes; whatever is written
// into the blocks between frames, by any code, still shows in the next frame.
TEST(EditorAccess, WritesBetweenFramesReachTheLayoutAndTheNodes) {
    struct row {
        const char* what;
        void (*write)(Input& in);
        const char* block;   // whose node and box are checked
        const char* spoken;  // text the block's label then holds
        float dx;            // how far its box moved (NaN: to where it was put)
        bool wider;          // whether its box grew
    };
    const row rows[] = {
        {"a typed count",
         [](Input& in) { std::strcpy(in.pool()->blocks[in.id("rep")].input_text[0], "12345678"); },
         "rep", "(12345678)", 0, true},
        {"a text inside a plugged reporter",
         [](Input& in) {
             std::strcpy(in.pool()->blocks[in.id("join")].input_text[0], "olá mundo");
         },
         "print", "(olá mundo)", 0, true},
        {"the stack moved", [](Input& in) { in.pool()->blocks[in.id("hat")].x += 100; }, "print",
         "", 100, false},
        {"a block taken out of the mouth",
         [](Input& in) {
             ed_pool* pool = in.pool();
             int32_t print = in.id("print");
             detach(pool, print);
             pool->blocks[print].x = 400;
             pool->blocks[print].y = 300;
             top_add(pool, print);
         },
         "print", "", std::nanf(""), false},
    };
    for (const row& r : rows) {
        Input in;
        in.build(k_program);
        in.move(0, 0);
        in.move(0, 0);
        const std::vector<node_copy> before = tree_copy(in);
        in.move(0, 0);
        EXPECT_EQ(tree_copy(in), before) << r.what << ": an idle frame changed the tree";
        EXPECT_EQ(qv_a11y_event_count(tree_of(in)), 0) << r.what;

        const ed_block& b = in.pool()->blocks[in.id(r.block)];
        float lx = b.lx, ly = b.ly, w = b.w;
        r.write(in);
        in.move(0, 0);
        std::string label = label_of(in, in.id(r.block));
        EXPECT_NE(label.find(r.spoken), std::string::npos) << r.what << ": " << label;
        EXPECT_EQ(b.w > w, r.wider) << r.what;
        if (std::isnan(r.dx)) {
            EXPECT_EQ(b.lx, 400.0f);
            EXPECT_EQ(b.ly, 300.0f);
            EXPECT_NE(ly, 300.0f);
        } else {
            EXPECT_EQ(b.lx, lx + r.dx) << r.what;
        }
        int32_t n = find(in, QV_A11Y_BLOCK, label.c_str());
        ASSERT_GE(n, 0) << r.what << ": no node for " << label;
        const float zoom = tab_zoom(in.tab());
        EXPECT_FLOAT_EQ(node(in, n)->w, b.w * zoom) << r.what;
        if (std::strcmp(r.what, "a typed count") == 0) {
            int32_t field = qv_a11y_find(tree_of(in), n, QV_A11Y_TEXT_FIELD, nullptr, 0);
            ASSERT_GE(field, 0);
            EXPECT_STREQ(node(in, field)->value, "12345678");
        }
        EXPECT_NE(tree_copy(in), before) << r.what;
    }
    // Scrolling moves the nodes, not the blocks.
    Input in;
    in.build(k_program);
    in.move(0, 0);
    in.move(0, 0);
    std::string label = label_of(in, in.id("print"));
    float x = node(in, find(in, QV_A11Y_BLOCK, label.c_str()))->x;
    in.tab()->scroll_x += 50;
    in.move(0, 0);
    EXPECT_FLOAT_EQ(node(in, find(in, QV_A11Y_BLOCK, label.c_str()))->x,
                    x - 50 * tab_zoom(in.tab()));
}
