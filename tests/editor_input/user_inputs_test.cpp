// A user block's inputs read more than once in its body, made as a learner makes them: the
// block through "Nova aba" > "Novo bloco" and the definition dialog, a second use of an
// input through "Duplicar" or the palette's parameter reporters, the definition stored with
// "Salvar", inputs renamed in "Editar", the project saved and opened again.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "project/project.h"
#include "run/run.h"
#include "user/user.h"

namespace {

constexpr int k_backspace = 3;

struct Learner : Input {
    Learner() { move(0, 0); }

    // The centre of the accessibility node of that role and name drawn this frame.
    bool node(uint32_t role, const char* name, float* x, float* y) {
        if (edh::frame(h) < 0) return false;
        const qv_a11y_tree* tree = ed()->a11y_tree;
        int32_t n = tree ? qv_a11y_find(tree, qv_a11y_root(tree), role, name, 0) : -1;
        if (n < 0) return false;
        qv_a11y_center(tree, n, x, y);
        return true;
    }
    // Typed text, then a frame without it: a frame drawn for the accessibility nodes reads
    // the input block again, which would give the same text once more.
    void typed(const char* text) {
        type(text);
        move(ed()->pointer_x, ed()->pointer_y);
    }
    void click(float x, float y) {
        press(x, y);
        release(x, y);
    }
    // A part of the open block-definition dialog, by its name.
    bool part(const char* name, float* x, float* y) {
        if (edh::frame(h) < 0) return false;
        const qv_a11y_tree* tree = ed()->a11y_tree;
        int32_t dialog =
            tree ? qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_DIALOG, "Editar Bloco", 0) : -1;
        int32_t n = dialog >= 0 ? qv_a11y_find(tree, dialog, QV_A11Y_ITEM, name, 0) : -1;
        if (n < 0) return false;
        qv_a11y_center(tree, n, x, y);
        return true;
    }
    void press_node(uint32_t role, const char* name) {
        float x, y;
        ASSERT_TRUE(node(role, name, &x, &y)) << name;
        click(x, y);
    }

    // "Nova aba" > "Novo bloco", the name typed, one value input per name, then one boolean
    // input per name of `booleans`, "OK".
    void new_block(const char* block, std::initializer_list<const char*> inputs,
                   std::initializer_list<const char*> booleans = {}) {
        press_node(QV_A11Y_BUTTON, "Nova aba");
        press_node(QV_A11Y_MENU_ITEM, "Novo bloco");
        ASSERT_TRUE(ed()->dlg.open);
        typed(block);
        for (const char* name : inputs) {
            press_node(QV_A11Y_BUTTON, "Adicionar entrada de número ou texto");
            typed(name);
        }
        for (const char* name : booleans) {
            press_node(QV_A11Y_BUTTON, "Adicionar entrada booleana");
            typed(name);
        }
        press_node(QV_A11Y_BUTTON, "OK");
        ASSERT_FALSE(ed()->dlg.open) << ed()->status;
        ASSERT_TRUE(tab()->definition);
    }

    // The Port.In blocks of the current tab named `name`.
    std::vector<int32_t> uses(const char* name) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < pool()->count; ++i) {
            const ed_block& b = pool()->blocks[i];
            if (b.used && !std::strcmp(b.type_name, "Port.In") &&
                !std::strcmp(b.input_text[0], name))
                out.push_back(i);
        }
        return out;
    }

    // A drag of block `d` (grabbed near its top-left corner) onto input `slot` of `target`.
    void drop_into(int32_t d, int32_t target, int32_t slot) {
        layout_tab(ed(), pool());
        move(0, 0);
        const ed_block& b = pool()->blocks[target];
        const ed_block& D = pool()->blocks[d];
        float x0, y0, x1, y1;
        to_window(D.lx + 4, D.ly + 4, &x0, &y0);
        to_window(b.lx + b.in_x[slot] + 4, b.ly + b.in_y[slot] + b.in_h[slot] / 2 - D.h / 2 + 4,
                  &x1, &y1);
        drag(x0, y0, x1, y1);
        ASSERT_EQ(pool()->blocks[target].input[slot], d)
            << "dropped into input " << slot << " of " << target << "; went to "
            << pool()->blocks[d].parent << " slot " << pool()->blocks[d].parent_slot;
    }

    // "Duplicar" from the block's context menu; the copy's index.
    int32_t duplicate(int32_t b) {
        layout_tab(ed(), pool());
        move(0, 0);
        float x, y;
        to_window(pool()->blocks[b].lx + 4, pool()->blocks[b].ly + 4, &x, &y);
        frame({.x = x, .y = y, .r_down = true});
        frame({.x = x, .y = y});
        int32_t before = pool()->tops_count;
        press_node(QV_A11Y_MENU_ITEM, "Duplicar");
        return pool()->tops_count == before + 1 ? pool()->tops[pool()->tops_count - 1] : -1;
    }

    // A palette block entry that is a parameter reporter named `name`, dragged onto input
    // `slot` of `target`.
    void from_palette(const char* name, int32_t target, int32_t slot) {
        int32_t entry = -1;
        for (int32_t i = 0; i < ed()->fly_count && entry < 0; ++i) {
            const ed_fly_entry& e = ed()->fly_entries[i];
            const ed_block& b = ed()->flyout.pool.blocks[e.block];
            if (e.kind == 2 && !std::strcmp(b.type_name, "Port.In") &&
                !std::strcmp(b.input_text[0], name))
                entry = i;
        }
        ASSERT_GE(entry, 0) << "the palette offers the parameter " << name;
        const ed_block& fb = ed()->flyout.pool.blocks[ed()->fly_entries[entry].block];
        ed()->fly_scroll = std::max(0.0f, fb.ly - 40);
        move(0, 0);
        const ed_view_rect& v = ed()->view_rects[0];
        float x0 = v.x + 68 + fb.lx + 4, y0 = v.y + 40 + fb.ly - ed()->fly_scroll + 4;
        layout_tab(ed(), pool());
        const ed_block& b = pool()->blocks[target];
        float x1, y1;
        to_window(b.lx + b.in_x[slot] + 4, b.ly + b.in_y[slot] + b.in_h[slot] / 2 - fb.h / 2 + 4,
                  &x1, &y1);
        drag(x0, y0, x1, y1);
        int32_t got = pool()->blocks[target].input[slot];
        ASSERT_GE(got, 0) << "dropped into the input";
        EXPECT_STREQ(pool()->blocks[got].input_text[0], name);
    }

    // `devolva [resultado] ((a) <op> (b))` in the current tab, with a's and b's slots empty.
    int32_t body(const char* op, float y) {
        char json[512];
        std::snprintf(json, sizeof json,
                      R"({"stacks": [{"x": 300, "y": %g, "blocks": [{"type": "Port.Out",
                      "inputs": ["resultado", {"type": "%s", "id": "op"}]}]}]})",
                      y, op);
        std::string why;
        EXPECT_GE(edh::build(h, json, &why), 1) << why;
        layout_tab(ed(), pool());
        return id("op");
    }

    // The printed text of `print (call)` run from the first tab with the flag.
    std::string run(const char* call_json) {
        tab_select(ed(), 0);
        std::string json = std::string(R"({"clear": true, "stacks": [{"blocks": [
            {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["v", )") +
                           call_json + "]}]}]}";
        std::string why;
        EXPECT_GE(edh::build(h, json.c_str(), &why), 1) << why;
        edh::flag(h);
        edh::run_until_idle(h, 50, 16);
        return edh::console(h);
    }

    // The toast shown with that text, or null.
    const ed_toast* toast(const char* text) {
        for (int32_t i = 0; i < ed()->toast_count; ++i)
            if (std::strstr(ed()->toasts[i].text, text)) return &ed()->toasts[i];
        return nullptr;
    }

    void save_definition() { press_node(QV_A11Y_BUTTON, "Salvar"); }
    void select_tab_of(const char* block) {
        ed_user_block* ub = user_find(ed(), block);
        ASSERT_NE(ub, nullptr);
        ASSERT_GE(ub->tab, 0);
        tab_select(ed(), ub->tab);
        move(0, 0);
    }
};

}  // namespace

// `quadrado de (n)` = n * n, the second n made by "Duplicar": "Salvar" keeps both uses and
// the block squares; renamed in "Editar", both uses follow; the palette offers "n".
TEST(UserBlockInputs, AnInputUsedTwiceSurvivesSavingAndRenaming) {
    Learner in;
    ed_state* ed = in.ed();
    in.new_block("quadrado de", {"n"});
    ASSERT_EQ(in.uses("n").size(), 1u) << "the dialog made one parameter block";
    int32_t n = in.uses("n")[0];
    int32_t mul = in.body("Math.Mul", 200);
    in.drop_into(n, mul, 0);
    int32_t copy = in.duplicate(n);
    ASSERT_GE(copy, 0);
    in.drop_into(copy, mul, 1);
    in.save_definition();
    const ed_toast* saved = in.toast("Bloco \"quadrado de\" salvo em Meus Blocos");
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->ok) << saved->text;
    EXPECT_EQ(in.uses("n").size(), 2u);
    ASSERT_GE(in.pool()->blocks[mul].input[1], 0) << "the second use is still plugged";
    EXPECT_STREQ(in.pool()->blocks[in.pool()->blocks[mul].input[1]].input_text[0], "n");
    EXPECT_EQ(in.run(R"({"type": "User.quadrado de", "inputs": ["7"]})"), "v = 49\n");

    // "Editar": the input renamed to "lado", OK.
    in.select_tab_of("quadrado de");
    in.press_node(QV_A11Y_BUTTON, "Editar bloco");
    ASSERT_TRUE(ed->dlg.open);
    float px, py;
    ASSERT_TRUE(in.part("n", &px, &py)) << "the input is published under its name";
    in.click(px, py);
    ASSERT_EQ(ed->dlg.edit_part, 1);
    for (int k = 0; k < 2; ++k) in.key(k_backspace);
    in.typed("lado");
    in.press_node(QV_A11Y_BUTTON, "OK");
    ASSERT_FALSE(ed->dlg.open);
    EXPECT_EQ(in.uses("n").size(), 0u);
    EXPECT_EQ(in.uses("lado").size(), 2u) << "both uses renamed, no third one made";
    EXPECT_EQ(in.run(R"({"type": "User.quadrado de", "inputs": ["9"]})"), "v = 81\n");

    // The palette offers the tab's input by its name; a third use from it is kept.
    in.select_tab_of("quadrado de");
    int32_t add = in.body("Math.Add", 400);
    in.from_palette("lado", add, 0);
    in.save_definition();
    EXPECT_EQ(in.uses("lado").size(), 3u);
}

// Two inputs each used twice, `(a * a) + (b * b)`, through "Duplicar"; stored, run, the
// project saved and opened again, run again. An input removed in "Editar" leaves its uses
// where they are and the status names them.
TEST(UserBlockInputs, TwoInputsEachUsedTwiceSurviveAProjectRoundTrip) {
    Learner in;
    ed_state* ed = in.ed();
    in.new_block("soma dos quadrados", {"a", "b"});
    ASSERT_EQ(in.uses("a").size(), 1u);
    ASSERT_EQ(in.uses("b").size(), 1u);
    std::string why;
    ASSERT_GE(edh::build(in.h, R"({"stacks": [{"x": 100, "y": 200, "blocks": [
        {"type": "Port.Out", "inputs": ["resultado", {"type": "Math.Add", "id": "add",
         "inputs": [{"type": "Math.Mul", "id": "ma"}, {"type": "Math.Mul", "id": "mb"}]}]}]}]})",
                         &why),
              1)
        << why;
    const int32_t ma = in.id("ma"), mb = in.id("mb");
    int32_t a = in.uses("a")[0], b = in.uses("b")[0];
    in.drop_into(a, ma, 0);
    in.drop_into(b, mb, 0);
    int32_t a2 = in.duplicate(a);
    ASSERT_GE(a2, 0);
    in.drop_into(a2, ma, 1);
    int32_t b2 = in.duplicate(b);
    ASSERT_GE(b2, 0);
    in.drop_into(b2, mb, 1);
    in.save_definition();
    EXPECT_EQ(in.uses("a").size(), 2u);
    EXPECT_EQ(in.uses("b").size(), 2u);
    const char* call = R"({"type": "User.soma dos quadrados", "inputs": ["3", "4"]})";
    EXPECT_EQ(in.run(call), "v = 25\n");

    std::string path =
        std::string(::testing::TempDir()) + "user-inputs-" + std::to_string(getpid()) + ".json";
    ASSERT_TRUE(project_save(ed, path.c_str())) << ed->status;
    ASSERT_TRUE(project_load(ed, path.c_str())) << ed->status;
    std::remove(path.c_str());
    EXPECT_EQ(in.run(call), "v = 25\n");
    in.select_tab_of("soma dos quadrados");
    EXPECT_EQ(in.uses("a").size(), 2u);
    EXPECT_EQ(in.uses("b").size(), 2u);

    // "b" removed: its two uses stay plugged, named in the status.
    in.press_node(QV_A11Y_BUTTON, "Editar bloco");
    ASSERT_TRUE(ed->dlg.open);
    float x, y;
    ASSERT_TRUE(in.part("b", &x, &y)) << "the input is published under its name";
    in.click(x, y);
    in.press_node(QV_A11Y_BUTTON, "Apagar a parte");
    in.press_node(QV_A11Y_BUTTON, "OK");
    ASSERT_FALSE(ed->dlg.open);
    ASSERT_EQ(in.uses("b").size(), 2u);
    for (int32_t use : in.uses("b")) EXPECT_GE(in.pool()->blocks[use].parent, 0) << "plugged";
    const ed_toast* told = in.toast("\"b\"");
    ASSERT_NE(told, nullptr) << "the status names the uses of the removed input";
    EXPECT_FALSE(told->ok) << told->text;
}

// A boolean input read as a condition: the palette's parameter "c" goes into the boolean
// input of "se", and the block picks one of its two value inputs by it.
TEST(UserBlockInputs, ABooleanInputIsReadAsACondition) {
    Learner in;
    in.new_block("escolhe", {"a", "b"}, {"c"});
    std::string why;
    ASSERT_GE(edh::build(in.h, R"({"stacks": [{"x": 100, "y": 220, "blocks": [
        {"type": "Control.IfElse", "id": "se", "mouths": [
            [{"type": "Port.Out", "inputs": ["resultado", {"type": "Port.In", "inputs": ["a"]}]}],
            [{"type": "Port.Out", "inputs": ["resultado", {"type": "Port.In", "inputs": ["b"]}]}]
        ]}]}]})",
                         &why),
              1)
        << why;
    in.from_palette("c", in.id("se"), 0);
    in.save_definition();
    EXPECT_EQ(in.uses("c").size(), 2u) << "the one the dialog made and the one in \"se\"";
    const char* yes = R"({"type": "User.escolhe", "inputs": ["1", "2",
        {"type": "Operators.Lt", "inputs": ["1", "2"]}]})";
    const char* no = R"({"type": "User.escolhe", "inputs": ["1", "2",
        {"type": "Operators.Lt", "inputs": ["2", "1"]}]})";
    EXPECT_EQ(in.run(yes), "v = 1\n");
    EXPECT_EQ(in.run(no), "v = 2\n");
}
