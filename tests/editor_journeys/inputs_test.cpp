// A user block's inputs edited through "Editar": `dif (a) (b)` = (a) - (b), called with
// typed values in the code tab and inside the body of another user block. Each edit made
// in the dialog by presses and keys must leave every use in the body, every call's values
// and the run's output where each input's identity puts them, name the uses of what was
// removed, set its values loose beside the call, and hold after a save and an opening in a
// new editor.

#include <fstream>
#include <functional>
#include <iterator>

#include "journey.h"

namespace {

using journey::Learner;
using journey::step;

// The code tab printing dif (10) (3).
const std::vector<step> k_print_dif = {
    {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
    {"pega", "Aparência", "escreva (", "abaixo hat", "p1"},
    {"digita", "p1.label", "dif"},
    {"pega", "Meus Blocos", "dif", "p1.value", "call"},
    {"digita", "call.a", "10"},
    {"digita", "call.b", "3"},
};

// dif in its definition tab, usa (x) (= dif (20) (5)) in its own, and the code tab printing
// both.
const std::vector<step> k_program = journey::joined({
    journey::dif_tab(),
    {
        {"pega", "Meus Blocos", "devolva (", "livre", "out"},
        {"pega", "Operadores", "(0) - (0)", "out.valor", "minus"},
        {"arrasta", "pa", "minus.a"},
        {"arrasta", "pb", "minus.b"},
        {"aperta", "Salvar"},
        {"aperta", "Nova aba"},
        {"item", "Novo bloco"},
        {"escreve", "usa"},
        // An input it does not read: its parameter block keeps the body below the tab's
        // panel.
        {"aperta", "Adicionar entrada de número ou texto"},
        {"escreve", "x"},
        {"aperta", "OK"},
        {"pega", "Meus Blocos", "devolva (", "livre", "out2"},
        {"pega", "Meus Blocos", "dif", "out2.valor", "inner"},
        {"digita", "inner.a", "20"},
        {"digita", "inner.b", "5"},
        {"aperta", "Salvar"},
        {"aba", "Código"},
    },
    k_print_dif,
    {
        {"pega", "Aparência", "escreva (", "abaixo p1", "p2"},
        {"digita", "p2.label", "usa"},
        {"pega", "Meus Blocos", "usa", "p2.value", "ucall"},
    },
});

// One press or keys in the open dialog: "chip V" selects the input chip showing V, "nome"
// the name chip; "escreve T" replaces the selected chip's text; other words are buttons.
struct edit {
    const char* what;
    const char* arg = "";
};

int32_t tab_named(Learner& l, const char* name) {
    for (int32_t t = 0; t < l.ed()->tab_count; ++t)
        if (!std::strcmp(l.ed()->tabs[t].name, name)) return t;
    return -1;
}

const ed_user_block* user(Learner& l, const char* name) {
    for (int32_t u = 0; u < l.ed()->user_count; ++u)
        if (!std::strcmp(l.ed()->users[u].name, name)) return &l.ed()->users[u];
    return nullptr;
}

// The parameters plugged into the subtraction of dif's body, in its slots' order:
// "(a) - (b)".
std::string body_of(ed_pool* pool) {
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used || std::strcmp(b.type_name, "Port.Out")) continue;
        const ed_block& minus = pool->blocks[b.input[1] >= 0 ? b.input[1] : 0];
        if (b.input[1] < 0) return "(sem conta)";
        std::string text;
        for (int32_t k = 0; k < 2; ++k) {
            int32_t c = minus.input[k];
            text += k ? " - " : "";
            text += c >= 0 ? "(" + std::string(pool->blocks[c].input_text[0]) + ")"
                           : "[" + std::string(minus.input_text[k]) + "]";
        }
        return text;
    }
    return "(sem devolva)";
}

// A call of dif in that pool, as "a=10 b=3": each input by its name, with what it holds;
// then "solto=" and the text of each text block lying loose in the pool.
std::string call_of(Learner& l, ed_pool* pool) {
    const ed_user_block* ub = user(l, "dif");
    if (!ub) return "(sem dif)";
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used || std::strcmp(b.type_name, "User.dif")) continue;
        std::string text;
        for (int32_t k = 0; k < ub->n_in; ++k)
            text += std::string(k ? " " : "") + ub->in_names[k] + "=" +
                    (b.input[k] >= 0 ? "<bloco>" : b.input_text[k]);
        // Nothing left behind the slots the block has now.
        for (int32_t k = ub->n_in; k < ED_MAX_INPUTS; ++k)
            if (b.input_text[k][0] || b.input[k] >= 0)
                text += " escondido=" + std::string(b.input_text[k]);
        // A value typed for a removed input, set loose as a text block.
        for (int32_t t = 0; t < pool->tops_count; ++t) {
            const ed_block& top = pool->blocks[pool->tops[t]];
            if (!std::strcmp(top.type_name, "Literal.Text"))
                text += " solto=" + std::string(top.literal);
        }
        return text;
    }
    return "(sem chamada)";
}

struct expected {
    std::string body;               // dif's body, in its tab and its stored copy
    std::string code_call;          // the call in the code tab
    std::string usa_call;           // the call in usa's tab and in usa's stored body
    std::string prints;             // the console after a run
    std::string absent;             // a line the console must not show
    std::vector<std::string> said;  // texts the status must hold after OK
};

void check_state(Learner& l, const expected& e) {
    int32_t dif = tab_named(l, "dif"), usa = tab_named(l, "usa"), code = tab_named(l, "Código");
    ASSERT_GE(dif, 0);
    ASSERT_GE(usa, 0);
    ASSERT_GE(code, 0);
    EXPECT_EQ(body_of(&l.ed()->tabs[dif].pool), e.body) << "dif's tab";
    const ed_user_block* d = user(l, "dif");
    const ed_user_block* u = user(l, "usa");
    ASSERT_TRUE(d && d->body && u && u->body);
    EXPECT_EQ(body_of(&d->body->pool), e.body) << "dif's stored body";
    EXPECT_EQ(call_of(l, &l.ed()->tabs[code].pool), e.code_call) << "the code tab's call";
    EXPECT_EQ(call_of(l, &l.ed()->tabs[usa].pool), e.usa_call) << "the call in usa's tab";
    EXPECT_EQ(call_of(l, &u->body->pool), e.usa_call) << "the call in usa's stored body";
}

void check_run(Learner& l, const expected& e) {
    l.press_node(l.find(QV_A11Y_TAB, "Código"));
    l.run();
    std::string out = l.console();
    EXPECT_NE(out.find(e.prints), std::string::npos) << "the console shows:\n" << out;
    if (!e.absent.empty())
        EXPECT_EQ(out.find(e.absent), std::string::npos) << "the console shows:\n" << out;
}

void play_edit(Learner& l, const edit& e) {
    std::string what = e.what;
    if (what == "chip") {
        int32_t dialog = l.find(QV_A11Y_DIALOG, "Editar Bloco"), chip = -1;
        for (int32_t i = 0; i < qv_a11y_count(l.tree()) && chip < 0; ++i) {
            const qv_a11y_node_rec& r = l.rec(i);
            bool under = false;
            for (int32_t up = i; up >= 0 && !under; up = l.rec(up).parent) under = up == dialog;
            if (under && r.role == QV_A11Y_ITEM && !std::strcmp(r.value, e.arg)) chip = i;
        }
        ASSERT_GE(chip, 0) << "no chip " << e.arg;
        l.press_node(chip);
    } else if (what == "nome") {
        l.press_node(l.find(QV_A11Y_TEXT_FIELD, "Nome do bloco"));
    } else if (what == "escreve") {
        l.key(QV_KEY_A, 2);
        l.type(e.arg);
    } else {
        ASSERT_TRUE(l.button(e.what)) << "no button " << e.what;
    }
}

// The edits played in the open dialog, then OK, which closes it.
void play_edits(Learner& l, const std::vector<edit>& edits) {
    ASSERT_TRUE(l.ed()->dlg.open);
    for (const edit& e : edits) {
        SCOPED_TRACE(std::string(e.what) + " " + e.arg);
        play_edit(l, e);
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(l.button("OK"));
    EXPECT_FALSE(l.ed()->dlg.open) << l.ed()->status;
}

void edit_dif(Learner& l, const std::vector<edit>& edits) {
    l.press_node(l.find(QV_A11Y_TAB, "dif"));
    ASSERT_TRUE(l.button("Editar bloco"));
    play_edits(l, edits);
}

// One table row: the edits and what holds after them.
struct edit_case {
    const char* name;
    std::vector<edit> edits;
    expected after;
};

// What the status said after OK; then `check` holds right after it and again once the
// project is saved and opened in a new editor.
void check_kept(Learner& l, const expected& after,
                const std::function<void(Learner&, const expected&)>& check) {
    std::string said = l.notices();
    for (const std::string& s : after.said)
        EXPECT_NE(said.find(s), std::string::npos) << "the status says: " << said;
    {
        SCOPED_TRACE("after OK");
        check(l, after);
    }
    l.reopen();
    SCOPED_TRACE("opened again in a new editor");
    check(l, after);
}

}  // namespace

// Every edit the dialog offers, on the same program: renames with an input added or
// removed, a removal with an addition, a chain of renames, a swap, the first input removed,
// an input moved. Before each, the program prints dif = 7 and usa = 15.
TEST(Journeys, EditingAUserBlocksInputsKeepsEachInputWithItsUsesAndValues) {
    const char* error_b = "[ERRO] parâmetro 'b' não é entrada de 'dif'\n";
    const char* error_a = "[ERRO] parâmetro 'a' não é entrada de 'dif'\n";
    const edit_case cases[] = {
        {"rename a to p, add q",
         {{"chip", "a"},
          {"escreve", "p"},
          {"Adicionar entrada de número ou texto"},
          {"escreve", "q"}},
         {"(p) - (b)", "p=10 b=3 q=", "p=20 b=5 q=", "dif = 7\nusa = 15\n", "", {}}},
        {"rename a to p, remove b",
         {{"chip", "a"}, {"escreve", "p"}, {"chip", "b"}, {"Apagar a parte"}},
         {"(p) - (b)", "p=10 solto=3", "p=20 solto=5", error_b, "dif =", {"\"b\""}}},
        {"remove b, add c",
         {{"chip", "b"},
          {"Apagar a parte"},
          {"Adicionar entrada de número ou texto"},
          {"escreve", "c"}},
         {"(a) - (b)", "a=10 c= solto=3", "a=20 c= solto=5", error_b, "dif =", {"\"b\""}}},
        {"rename b to c, then a to b",
         {{"chip", "b"}, {"escreve", "c"}, {"chip", "a"}, {"escreve", "b"}},
         {"(b) - (c)", "b=10 c=3", "b=20 c=5", "dif = 7\nusa = 15\n", "", {}}},
        {"swap the names a and b",
         {{"chip", "b"}, {"escreve", "a"}, {"chip", "a"}, {"escreve", "b"}},
         {"(b) - (a)", "b=10 a=3", "b=20 a=5", "dif = 7\nusa = 15\n", "", {}}},
        {"remove b, rename a to b",
         {{"chip", "b"}, {"Apagar a parte"}, {"chip", "a"}, {"escreve", "b"}},
         {"(b) - (b (removida))",
          "b=10 solto=3",
          "b=20 solto=5",
          "[ERRO] parâmetro 'b (removida)' não é entrada de 'dif'\n",
          "dif =",
          {"\"b (removida)\""}}},
        {"remove the first input",
         {{"chip", "a"}, {"Apagar a parte"}},
         {"(a) - (b)", "b=3 solto=10", "b=5 solto=20", error_a, "dif =", {"\"a\""}}},
        {"move b to the left",
         {{"chip", "b"}, {"Mover para a esquerda"}},
         {"(a) - (b)", "b=3 a=10", "b=5 a=20", "dif = 7\nusa = 15\n", "", {}}},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        l.play(k_program);
        if (::testing::Test::HasFatalFailure()) return;
        check_run(l, {"", "", "", "dif = 7\nusa = 15\n", "", {}});
        edit_dif(l, c.edits);
        if (::testing::Test::HasFatalFailure()) return;
        check_kept(l, c.after, [](Learner& learner, const expected& e) {
            check_state(learner, e);
            check_run(learner, e);
        });
    }
}

// An input removed, then one of the same name added in a later edit: the value typed for
// the removed one does not come back in the new one.
TEST(Journeys, AValueOfARemovedInputNeverComesBackInANewOne) {
    Learner l;
    l.play(k_program);
    if (::testing::Test::HasFatalFailure()) return;
    edit_dif(l, {{"chip", "a"}, {"Apagar a parte"}});
    edit_dif(l, {{"Adicionar entrada de número ou texto"}, {"escreve", "a"}});
    if (::testing::Test::HasFatalFailure()) return;
    int32_t code = tab_named(l, "Código");
    ASSERT_GE(code, 0);
    EXPECT_EQ(call_of(l, &l.ed()->tabs[code].pool), "b=3 a= solto=10");
    // The loose value lies beside the call, where the learner sees it.
    ed_pool* pool = &l.ed()->tabs[code].pool;
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used || std::strcmp(b.type_name, "User.dif")) continue;
        for (int32_t t = 0; t < pool->tops_count; ++t) {
            const ed_block& top = pool->blocks[pool->tops[t]];
            if (std::strcmp(top.type_name, "Literal.Text")) continue;
            EXPECT_GE(top.x, b.lx + b.w);
            EXPECT_LT(top.x, b.lx + b.w + 120);
            EXPECT_NEAR(top.y, b.ly, b.h);
        }
    }
    // The new input has no uses: the parameter of the removed one does not read it.
    int32_t dif = tab_named(l, "dif");
    ASSERT_GE(dif, 0);
    EXPECT_EQ(body_of(&l.ed()->tabs[dif].pool), "(a (removida)) - (b)");
}

// A parameter whose input was removed is an error where the run reaches it, compiled or
// interpreted: its script stops there, with the parameter and the block named, and a
// script beside it goes on.
TEST(Journeys, AParameterNamingNoInputStopsItsScriptWithAnError) {
    for (const char* no_jit : {"0", "1"}) {
        SCOPED_TRACE(std::string("QUOVIX_NO_JIT=") + no_jit);
        setenv("QUOVIX_NO_JIT", no_jit, 1);
        Learner l;
        l.play(k_program);
        l.play({
            {"pega", "Eventos", "quando a bandeira", "livre", "hat2"},
            {"pega", "Aparência", "escreva (", "abaixo hat2", "p3"},
            {"digita", "p3.label", "outro"},
            {"digita", "p3.value", "1"},
        });
        if (::testing::Test::HasFatalFailure()) break;
        edit_dif(l, {{"chip", "b"}, {"Apagar a parte"}});
        if (::testing::Test::HasFatalFailure()) break;
        check_run(l, {"", "", "", "[ERRO] parâmetro 'b' não é entrada de 'dif'\n", "dif =", {}});
        std::string out = l.console();
        EXPECT_NE(out.find("outro = 1\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("usa ="), std::string::npos) << "the script went on:\n" << out;
    }
    unsetenv("QUOVIX_NO_JIT");
}

// The same edits on a block defined under a "defina" head in the code tab, made through
// "Criar um Bloco" there, its parameters dragged out of the head; edited through the head's
// "Editar definição".
TEST(Journeys, EditingTheInputsOfABlockDefinedUnderAHeadKeepsEachWithItsUsesAndValues) {
    const char* error_a = "[ERRO] parâmetro 'a' não é entrada de 'dif'\n";
    const edit_case cases[] = {
        {"rename a to p, add q",
         {{"chip", "a"},
          {"escreve", "p"},
          {"Adicionar entrada de número ou texto"},
          {"escreve", "q"}},
         {"(p) - (b)", "p=10 b=3 q=", "", "dif = 7\n", "", {}}},
        {"swap the names a and b",
         {{"chip", "b"}, {"escreve", "a"}, {"chip", "a"}, {"escreve", "b"}},
         {"(b) - (a)", "b=10 a=3", "", "dif = 7\n", "", {}}},
        {"remove the first input",
         {{"chip", "a"}, {"Apagar a parte"}},
         {"(a) - (b)", "b=3 solto=10", "", error_a, "dif =", {"\"a\""}}},
        {"move b to the left",
         {{"chip", "b"}, {"Mover para a esquerda"}},
         {"(a) - (b)", "b=3 a=10", "", "dif = 7\n", "", {}}},
    };
    auto check = [](Learner& l, const expected& e) {
        int32_t code = tab_named(l, "Código");
        ASSERT_GE(code, 0);
        EXPECT_EQ(body_of(&l.ed()->tabs[code].pool), e.body) << "the body under the head";
        EXPECT_EQ(call_of(l, &l.ed()->tabs[code].pool), e.code_call) << "the call";
        check_run(l, e);
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        l.category("Meus Blocos");
        ASSERT_TRUE(l.button("Criar um Bloco"));
        l.play(journey::joined({
            journey::dif_dialog(),
            {
                {"nomeia", "head", "defina"},
                {"pega", "Meus Blocos", "devolva (", "abaixo head", "out"},
                {"pega", "Operadores", "(0) - (0)", "out.valor", "minus"},
            },
        }));
        journey::param_from_head(l, "a", "minus.a");
        journey::param_from_head(l, "b", "minus.b");
        // A run brings the block up to date with its head: its "devolva" makes it a reporter.
        l.run();
        l.play(k_print_dif);
        if (::testing::Test::HasFatalFailure()) return;
        check_run(l, {"", "", "", "dif = 7\n", "", {}});
        int32_t head = l.in_view([&] { return l.labelled("head"); });
        ASSERT_GE(head, 0);
        const qv_a11y_node_rec r = l.rec(head);
        l.frame({.x = r.x + 6, .y = r.y + 10});
        l.frame({.x = r.x + 6, .y = r.y + 10, .r_down = true});
        l.settle(2);
        l.press_node(l.find(QV_A11Y_MENU_ITEM, "Editar definição"));
        play_edits(l, c.edits);
        if (::testing::Test::HasFatalFailure()) return;
        check_kept(l, c.after, check);
    }
}

// "Criar um Bloco" takes no more inputs than a block holds: the ninth, of either kind, is
// refused with a message drawn and spoken, and the block made keeps every input the dialog
// showed, in its definition, its call as drawn and the export of both.
TEST(Journeys, TheDefineDialogRefusesAnInputMoreThanABlockHolds) {
    const char* number = "Adicionar entrada de número ou texto";
    const char* boolean = "Adicionar entrada booleana";
    for (const char* ninth : {number, boolean}) {
        SCOPED_TRACE(ninth);
        Learner l;
        l.category("Meus Blocos");
        ASSERT_TRUE(l.button("Criar um Bloco"));
        l.play({{"escreve", "soma"}});
        // What each form of the block shows of the inputs given: its definition, its call as
        // drawn (a value input shows its name, a boolean one is empty) and exported.
        std::string define = "define soma", drawn = "soma", exported = "soma";
        for (int i = 1; i <= ED_USER_PORTS; ++i) {
            std::string name = "e" + std::to_string(i);
            bool truth = i % 3 == 0;
            l.play({{"aperta", truth ? boolean : number}, {"escreve", name.c_str()}});
            define += truth ? " <" + name + ">" : " (" + name + ")";
            drawn += truth ? " <>" : " (" + name + ")";
            exported += truth ? " <>" : " [" + name + "]";
        }
        ASSERT_TRUE(l.button(ninth));
        std::string said = l.notices();
        EXPECT_NE(said.find("Limite de 8 entradas por bloco atingido"), std::string::npos)
            << "drawn and spoken: " << said;
        int32_t inputs = 0;
        for (int32_t i = 0; i < l.ed()->dlg.n_parts; ++i)
            inputs += l.ed()->dlg.parts[i].kind == ED_PART_VALUE ||
                      l.ed()->dlg.parts[i].kind == ED_PART_BOOL;
        EXPECT_EQ(inputs, ED_USER_PORTS) << "the dialog shows an input the block cannot hold";
        ASSERT_TRUE(l.button("OK"));
        ASSERT_FALSE(l.ed()->dlg.open) << l.ed()->status;
        const ed_user_block* ub = user(l, "soma");
        ASSERT_NE(ub, nullptr);
        EXPECT_EQ(ub->n_in, ED_USER_PORTS);
        l.play({{"pega", "Meus Blocos", "soma", "livre", "call"}});
        EXPECT_EQ(std::string(l.rec(l.labelled("call")).name), drawn);
        ASSERT_TRUE(l.button("Exportar"));
        l.press_node(l.find(QV_A11Y_MENU_ITEM, "Exportar scratchblocks"));
        ASSERT_NE(l.ed()->sbp_text, nullptr);
        std::string text = l.ed()->sbp_text;
        EXPECT_NE(text.find(define + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n" + exported + " :: custom\n"), std::string::npos) << text;
    }
}

namespace {

// Text as the window sends it: for each character a key event, then its text, a frame each.
void keys(Learner& l, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        while (i + n < text.size() && ((unsigned char)text[i + n] & 0xC0) == 0x80) ++n;
        char c = text[i];
        bool upper = c >= 'A' && c <= 'Z';
        int code = c >= 'a' && c <= 'z' ? QV_KEY_A + (c - 'a')
                   : upper              ? QV_KEY_A + (c - 'A')
                   : c == '0'           ? QV_KEY_0
                   : c >= '1' && c <= '9' ? QV_KEY_1 + (c - '1')
                   : c == ' '             ? QV_KEY_SPACE
                                          : QV_KEY_OTHER;
        std::string one = text.substr(i, n);
        l.frame({.x = l.ed()->pointer_x, .y = l.ed()->pointer_y, .key = code, .mods = upper});
        l.frame({.x = l.ed()->pointer_x, .y = l.ed()->pointer_y, .text = one.c_str()});
        i += n;
    }
    l.settle(1);
}

// The node of the define dialog's part shown as `value` (the name chip's or an input's text).
int32_t part_node(Learner& l, const std::string& value) {
    int32_t row = l.find(QV_A11Y_BLOCK, "Protótipo");
    for (int32_t c = l.rec(row).first_child; row >= 0 && c >= 0; c = l.rec(c).next_sibling)
        if (value == l.rec(c).value) return c;
    return -1;
}

// Whether the part's chip is drawn whole inside the row's visible part (a chip the box cuts
// is published over what shows of it, so it touches the row's edge).
bool whole_in_view(Learner& l, int32_t node) {
    const qv_a11y_node_rec& r = l.rec(node);
    const qv_a11y_node_rec& row = l.rec(l.find(QV_A11Y_BLOCK, "Protótipo"));
    return node >= 0 && !(r.states & 1024) && r.x > row.x + 0.5f &&
           r.x + r.w < row.x + row.w - 0.5f;
}

// The selected part's text ends in `last` instead of its last character: End, Backspace and
// the letter, as the window sends them.
void change_last(Learner& l, const char* last) {
    l.key(QV_KEY_END);
    l.key(QV_KEY_BACKSPACE);
    keys(l, last);
}

bool valid_utf8(const char* text) {
    size_t n = std::strlen(text);
    return quovix::util::utf8_valid_prefix(text, n) == n;
}

}  // namespace

// "Criar um Bloco" at the program's window size with eight inputs, long (31 bytes, one
// character of two) or short: every part of the row wider than the box is reached by the
// mouse (the wheel over the dialog brings it into view, a press selects it) and by Tab, and
// renamed by keys; the block keeps every name it was given, its head shows them, and a call
// computes with them. The tab exported as scratchblocks and opened in a new editor gives the
// same block, the same call and the same result.
TEST(Journeys, ABlockOfEightInputsIsReachedByMouseAndKeysAndItsExportReadsBack) {
    struct row_case {
        const char* name;
        std::vector<std::string> inputs;  // as first typed; each ends in a letter changed later
    };
    std::vector<row_case> cases = {{"soma", {}}, {"soma_de_oito_entradas", {}}};
    for (int i = 1; i <= ED_USER_PORTS; ++i) {
        cases[0].inputs.push_back(std::string(1, (char)('a' + i - 1)) + "x");
        // One name holds every character the notation must escape to read it back.
        std::string name = i == 3 ? "entrada (3) [bem] <longa> a::b"
                                  : "entrada_número_" + std::to_string(i) + "_bem_comprida";
        name.resize(31, 'x');
        cases[1].inputs.push_back(name);
    }
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        Learner l;
        l.category("Meus Blocos");
        ASSERT_TRUE(l.button("Criar um Bloco"));
        keys(l, c.name);
        for (const std::string& input : c.inputs) {
            ASSERT_TRUE(l.button("Adicionar entrada de número ou texto"));
            keys(l, input);
        }
        // The shown texts in row order; each part's last character is changed by mouse, then
        // by keys.
        std::vector<std::string> shown = {c.name};
        shown.insert(shown.end(), c.inputs.begin(), c.inputs.end());
        auto with_last = [](std::string s, const char* last) {
            return s.substr(0, s.size() - 1) + last;
        };
        for (std::string& text : shown) {
            SCOPED_TRACE("pelo mouse: " + text);
            int32_t node = part_node(l, text);
            for (int tries = 0; tries < 80 && node >= 0 && !whole_in_view(l, node); ++tries) {
                const qv_a11y_node_rec& row = l.rec(l.find(QV_A11Y_BLOCK, "Protótipo"));
                l.wheel(row.x + row.w / 2, row.y + row.h / 2, l.rec(node).x < row.x + 1 ? 1 : -1);
                node = part_node(l, text);
            }
            ASSERT_TRUE(whole_in_view(l, node)) << "the wheel does not bring the part into view";
            l.press_node(node);
            node = part_node(l, text);
            ASSERT_TRUE(l.rec(node).states & QV_A11Y_EDITING) << "the press did not select it";
            change_last(l, "M");
            text = with_last(text, "M");
            EXPECT_GE(part_node(l, text), 0) << "the part did not take the keys";
        }
        // Tab from the last part goes round to the name, then to each part in turn.
        for (std::string& text : shown) {
            SCOPED_TRACE("pelo Tab: " + text);
            l.key(QV_KEY_TAB);
            int32_t node = part_node(l, text);
            ASSERT_GE(node, 0);
            EXPECT_TRUE(l.rec(node).states & QV_A11Y_EDITING) << "Tab did not reach it";
            EXPECT_TRUE(whole_in_view(l, node)) << "the row did not follow Tab";
            change_last(l, "K");
            text = with_last(text, "K");
        }
        ASSERT_TRUE(l.button("OK"));
        ASSERT_FALSE(l.ed()->dlg.open) << l.ed()->status;
        const std::string block = shown[0];
        const std::string first = shown[1], second = shown[2];

        // The block, its head, a body printing the sum of its first two inputs, a call.
        auto check_block = [&](const char* when) {
            SCOPED_TRACE(when);
            const ed_user_block* ub = user(l, block.c_str());
            ASSERT_NE(ub, nullptr) << "no block " << block;
            std::vector<std::string> names(ub->in_names, ub->in_names + ub->n_in);
            EXPECT_EQ(names, std::vector<std::string>(shown.begin() + 1, shown.end()));
        };
        // The values typed into the call, input by input.
        auto call_texts = [&] {
            std::string type = "User." + block, texts = "(sem chamada)";
            for (int32_t i = 0; i < l.pool()->count; ++i) {
                const ed_block& b = l.pool()->blocks[i];
                if (!b.used || type != b.type_name) continue;
                texts.clear();
                for (int k = 0; k < ED_USER_PORTS; ++k) texts += std::string(b.input_text[k]) + ";";
            }
            return texts;
        };
        check_block("depois do OK");
        l.play({{"nomeia", "head", "defina"}});
        std::vector<std::string> drawn;
        int32_t head = l.labelled("head");
        for (int32_t ch = l.rec(head).first_child; ch >= 0; ch = l.rec(ch).next_sibling)
            if (l.rec(ch).role == QV_A11Y_BLOCK) drawn.push_back(l.rec(ch).name);
        EXPECT_EQ(drawn, std::vector<std::string>(shown.begin() + 1, shown.end()))
            << "the head's inputs as drawn";
        l.play({{"pega", "Aparência", "escreva (", "abaixo head", "p"},
                {"pega", "Operadores", "(0) + (0)", "p.value", "plus"}});
        journey::param_from_head(l, first.c_str(), "plus.a");
        journey::param_from_head(l, second.c_str(), "plus.b");
        l.play({{"pega", "Eventos", "quando a bandeira", "livre", "hat"},
                {"pega", "Meus Blocos", block.c_str(), "abaixo hat", "call"},
                {"digita", ("call." + first).c_str(), "1000"},
                {"digita", ("call." + second).c_str(), "234"}});
        const std::string typed = call_texts();
        EXPECT_EQ(typed.rfind("1000;234;", 0), 0u) << typed;
        l.run();
        EXPECT_NE(l.console().find("1234"), std::string::npos) << l.console();
        for (int32_t i = 0; i < qv_a11y_count(l.tree()); ++i)
            EXPECT_TRUE(valid_utf8(l.rec(i).name) && valid_utf8(l.rec(i).value) &&
                        valid_utf8(l.rec(i).description))
                << "node " << i << " is cut inside a character: " << l.rec(i).name;

        // Exported through its dialog, saved, opened in a new editor, run.
        ASSERT_TRUE(l.button("Exportar"));
        l.press_node(l.find(QV_A11Y_MENU_ITEM, "Exportar scratchblocks"));
        ASSERT_TRUE(l.button("Salvar..."));
        const std::string path = l.dir + "/bloco.txt";
        l.answer_files(path);
        std::string define = "define " + block;
        for (size_t i = 1; i < shown.size(); ++i) {
            std::string escaped;
            for (size_t k = 0; k < shown[i].size(); ++k) {
                char ch = shown[i][k];
                bool pair = ch == ':' && k + 1 < shown[i].size() && shown[i][k + 1] == ':';
                if (std::strchr("[]()<>\\", ch) || pair) escaped += '\\';
                escaped += ch;
            }
            define += " (" + escaped + ")";
        }
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(define + "\n"), std::string::npos) << text;
        l.start();
        l.open(path);
        check_block("lido de volta");
        EXPECT_EQ(call_texts(), typed);
        l.run();
        EXPECT_NE(l.console().find("1234"), std::string::npos) << l.console();
    }
}

// Blocks whose name part the dialog moved after some of their inputs, to the middle of the row
// and to its end: each defined under its head, called with typed values and with a reporter
// plugged in, run, and exported as scratchblocks; opened in a new editor, the same block (the
// name where it stood), the same calls and the same output.
TEST(Journeys, ABlockWhoseNameStandsAfterAnInputReadsBackFromItsExport) {
    struct name_case {
        const char* name;
        std::vector<edit> parts;  // played after the name is typed, the name moved among them
        const char* row;          // the row as the block holds it
        const char* palette;      // the block's spoken name in the palette, its beginning
        const char* op;           // what the body prints of its first and last inputs
        const char* first;
        const char* last;
        const char* prints;  // the calls (10, 5) and ((2 + 3), 4)
    };
    const std::vector<name_case> cases = {
        {"mede",
         {{"Adicionar entrada de número ou texto"},
          {"escreve", "a"},
          {"Adicionar entrada booleana"},
          {"escreve", "ok"},
          {"Adicionar rótulo"},
          {"escreve", "vezes"},
          {"Adicionar entrada de número ou texto"},
          {"escreve", "c"},
          {"nome"},
          {"Mover para a direita"}},
         "(a) mede <ok> vezes (c)",
         "(a) mede",
         "(0) + (0)",
         "a",
         "c",
         "r = 15\nr = 9\n"},
        {"produto",
         {{"Adicionar entrada de número ou texto"},
          {"escreve", "x"},
          {"Adicionar entrada booleana"},
          {"escreve", "ok"},
          {"Adicionar entrada de número ou texto"},
          {"escreve", "y"},
          {"nome"},
          {"Mover para a direita"},
          {"Mover para a direita"},
          {"Mover para a direita"}},
         "(x) <ok> (y) produto",
         "(x) <> (y) produto",
         "(0) * (0)",
         "x",
         "y",
         "r = 50\nr = 20\n"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        l.category("Meus Blocos");
        ASSERT_TRUE(l.button("Criar um Bloco"));
        play_edit(l, {"escreve", c.name});
        play_edits(l, c.parts);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // The row as the user block holds it, the name where it stands.
        auto row_of = [&] {
            const ed_user_block* ub = user(l, c.name);
            if (!ub) return std::string("(sem bloco)");
            std::string row;
            for (int32_t p = 0; p < ub->n_parts; ++p) {
                const ed_part& part = ub->parts[p];
                row += p ? " " : "";
                row += part.kind == ED_PART_NAME    ? std::string(ub->name)
                       : part.kind == ED_PART_LABEL ? std::string(part.text)
                       : part.kind == ED_PART_BOOL  ? "<" + std::string(part.text) + ">"
                                                    : "(" + std::string(part.text) + ")";
            }
            return row;
        };
        ASSERT_EQ(row_of(), c.row);
        l.play({{"nomeia", "head", "defina"},
                {"pega", "Aparência", "escreva (", "abaixo head", "p"},
                {"digita", "p.label", "r"},
                {"pega", "Operadores", c.op, "p.value", "op"}});
        journey::param_from_head(l, c.first, "op.a");
        journey::param_from_head(l, c.last, "op.b");
        const std::string first = std::string(".") + c.first, last = std::string(".") + c.last;
        l.play({{"pega", "Eventos", "quando a bandeira", "livre", "hat"},
                {"pega", "Meus Blocos", c.palette, "abaixo hat", "call1"},
                {"digita", ("call1" + first).c_str(), "10"},
                {"digita", ("call1" + last).c_str(), "5"},
                {"pega", "Meus Blocos", c.palette, "abaixo call1", "call2"},
                {"pega", "Operadores", "(0) + (0)", ("call2" + first).c_str(), "plus"},
                {"digita", "plus.a", "2"},
                {"digita", "plus.b", "3"},
                {"digita", ("call2" + last).c_str(), "4"}});
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Every call in every tab: its inputs' texts, or what is plugged into them (an opened
        // file names its tab after the file).
        auto calls_of = [&] {
            std::string type = std::string("User.") + c.name, calls;
            for (int32_t t = 0; t < l.ed()->tab_count; ++t) {
                const ed_pool& pool = l.ed()->tabs[t].pool;
                for (int32_t i = 0; i < pool.count; ++i) {
                    const ed_block& b = pool.blocks[i];
                    if (!b.used || type != b.type_name) continue;
                    for (int k = 0; k < 3; ++k)
                        calls += (b.input[k] >= 0 ? pool.blocks[b.input[k]].type_name
                                                  : b.input_text[k]) +
                                 std::string(";");
                    calls += " ";
                }
            }
            return calls;
        };
        const std::string calls = calls_of();
        l.run();
        const std::string printed = l.console();
        EXPECT_NE(printed.find(c.prints), std::string::npos) << printed;

        ASSERT_TRUE(l.button("Exportar"));
        l.press_node(l.find(QV_A11Y_MENU_ITEM, "Exportar scratchblocks"));
        ASSERT_TRUE(l.button("Salvar..."));
        const std::string path = l.dir + "/bloco.txt";
        l.answer_files(path);
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(std::string("define ") + c.row + "\n"), std::string::npos) << text;
        l.start();
        l.open(path);
        EXPECT_EQ(row_of(), c.row) << l.ed()->status;
        EXPECT_EQ(calls_of(), calls) << text;
        l.run();
        EXPECT_EQ(l.console(), printed);
    }
}
