// Text brought in by a learner's hands ("Colar scratchblocks", a ".txt" opened through the
// file dialog) that defines a block the learner already made: what it changed is said.
#include <fstream>

#include "../edmcp/json_access.h"
#include "journey.h"

namespace {

using journey::Learner;
using journey::step;

// "dif (a) (b)" printing (a) - (b), made in its own tab and saved there.
std::vector<step> dif_in_its_tab() {
    return journey::joined({
        journey::dif_tab(),
        {
            {"pega", "Aparência", "escreva (", "livre", "p"},
            {"digita", "p.label", "dif"},
            {"pega", "Operadores", "(0) - (0)", "p.value", "minus"},
            {"arrasta", "pa", "minus.a"},
            {"arrasta", "pb", "minus.b"},
            {"aperta", "Salvar"},
        },
    });
}

// "Código" calling dif (10) (3) when the flag is clicked.
const std::vector<step> k_call_dif = {
    {"aba", "Código"},
    {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
    {"pega", "Meus Blocos", "dif", "abaixo hat", "call"},
    {"digita", "call.a", "10"},
    {"digita", "call.b", "3"},
};

// That block called from "Código" with 10 and 3: the program prints "dif = 7".
const std::vector<step>& dif_by_hand() {
    static const std::vector<step> steps = journey::joined({dif_in_its_tab(), k_call_dif});
    return steps;
}

// The two ways a learner brings text in: copied from a page and pasted through the header's
// "Exportar" menu, or saved as a ".txt" and opened through "Abrir".
void bring_in(Learner& l, const char* how, const std::string& text,
              const char* file = "forum.txt") {
    if (std::string(how) == "colar") {
        qv_graphics_set_clipboard(text.c_str());
        l.play({{"aperta", "Exportar"}, {"item", "Colar scratchblocks"}});
    } else {
        std::string path = l.dir + "/" + file;
        std::ofstream(path) << text;
        // Opening asks first while work is unsaved: "Abrir" is pressed once more.
        l.play({{"aperta", "Abrir"}});
        ASSERT_FALSE(l.ed()->files.open) << "nothing unsaved was named before opening";
        l.open(path);
    }
    l.settle(2);
}

TEST(ImportJourneys, ADefinitionOfABlockTheLearnerMadeNamesItAndTheUsesLeftBehind) {
    for (const char* how : {"abrir", "colar"}) {
        SCOPED_TRACE(how);
        Learner l;
        l.play(dif_by_hand());
        if (::testing::Test::HasFatalFailure()) return;
        l.run();
        ASSERT_NE(l.console().find("dif = 7\n"), std::string::npos) << l.console();

        // A block of another name is only added: nothing of the learner's is redefined.
        bring_in(l, how, "define dobro (n)\nescreva [dobro] ((n) * (2))\n");
        EXPECT_EQ(l.notices().find("redefinido"), std::string::npos) << l.notices();

        // "dif" again, from the forum, with other inputs: the learner's body still reads
        // (a) and (b), which are no longer inputs of "dif".
        bring_in(l, how, "define dif (p) (q)\nescreva [dif] ((q) - (p))\n");
        std::string said = l.notices();
        EXPECT_NE(said.find("redefinido pela importação: \"dif\""), std::string::npos) << said;
        EXPECT_NE(said.find("parâmetros que não são entradas de \"dif\": \"a\", \"b\""),
                  std::string::npos)
            << said;
    }
}

}  // namespace

namespace {

// "dif (a) (b)" printing (a) - (b) under a "defina" head made with "Criar um Bloco" in the
// current tab, its parameters dragged out of the head.
void dif_under_a_head(Learner& l) {
    l.category("Meus Blocos");
    ASSERT_TRUE(l.button("Criar um Bloco"));
    l.play(journey::joined({
        journey::dif_dialog(),
        {
            {"nomeia", "head", "defina"},
            {"pega", "Aparência", "escreva (", "abaixo head", "p"},
            {"digita", "p.label", "dif"},
            {"pega", "Operadores", "(0) - (0)", "p.value", "minus"},
        },
    }));
    journey::param_from_head(l, "a", "minus.a");
    journey::param_from_head(l, "b", "minus.b");
}

// The forum's dif: the same inputs, the other way round. Its run prints "dif = -7" where
// the learner's prints "dif = 7".
const char* const k_forum_dif = "define dif (a) (b)\nescreva [dif] ((b) - (a))\n";

// What an agent's tool answers, as its text, the call made as the frame's poll makes it.
std::string agent_call(Learner& l, const char* tool, const std::string& arguments) {
    using namespace edmcp_test;
    qv_json_node* reply = reply_to(l.ed(), tool_call(tool, arguments));
    std::string text = text_of(get(at(get(get(reply, "result"), "content"), 0), "text"));
    qv_json_release(reply);
    l.settle(2);
    return text;
}

// The learner's head in the main window: dragged back to the palette, its body with it.
void delete_head(Learner& l, const char* tab) {
    l.press_node(l.find(QV_A11Y_TAB, tab));
    l.settle(2);
    l.name_block("gone", "defina");
    int32_t head = l.in_view([&] { return l.labelled("gone"); });
    ASSERT_GE(head, 0);
    const qv_a11y_node_rec r = l.rec(head);
    l.drag(r.x + 20, r.y + 10, 30, 400);
}

// The green flag in "Código": what the console shows after the run.
std::string run_code(Learner& l) {
    l.press_node(l.find(QV_A11Y_TAB, "Código"));
    l.settle(2);
    l.run();
    return l.console();
}

}  // namespace

// A definition of "dif" brought in beside the learner's: two stand, and the first in tab
// order, or a head before a saved body, is the one a call runs. What the import says names
// that one's tab, the run prints what that one computes, and "Salvar" in the learner's
// definition tab says which runs instead of calling the tab's body saved. Deleting the one
// named makes the other run, as the message says.
TEST(ImportJourneys, ADefinitionBroughtInBesideTheLearnersNamesTheOneThatRuns) {
    struct Case {
        const char* name;
        const char* made;      // "cabeça": under a head in "Código"; "outra aba": under a
                               // head in a later tab; "aba do bloco": its definition tab
        const char* how;       // "colar", "abrir" or "mcp" (into "Código")
        const char* runs;      // the tab whose definition runs after the import
        const char* prints;    // what the run prints then
        const char* then_tab;  // the tab whose head is deleted after
        const char* after;     // what the run prints then
        const char* forum = k_forum_dif;
        const char* file = "forum.txt";  // the name of the file opened
        const char* uses = "";           // the uses of a and b said to be left behind
    } cases[] = {
        {"colado depois da cabeça", "cabeça", "colar", "Código", "dif = 7\n", "Código",
         "dif = -7\n"},
        {"arquivo depois da cabeça", "cabeça", "abrir", "Código", "dif = 7\n", "Código",
         "dif = -7\n"},
        {"MCP numa aba antes", "outra aba", "mcp", "Código", "dif = -7\n", "Código", "dif = 7\n"},
        {"colado com a aba do bloco", "aba do bloco", "colar", "Colado", "dif = -7\n", "Colado",
         "dif = 7\n"},
        // Other inputs, from a file of a 40-byte name: the learner's head still runs, on
        // inputs its body no longer reads; the message names it and those uses, whole.
        {"arquivo de nome longo com outras entradas", "cabeça", "abrir", "Código",
         "[ERRO] parâmetro 'a' não é entrada de 'dif'\n", "Código", "dif = -7\n",
         "define dif (p) (q)\nescreva [dif] ((q) - (p))\n",
         "pilha-compartilhada-no-forum-do-dif1.txt",
         "parâmetros que não são entradas de \"dif\": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        const std::string made = c.made;
        if (made == "cabeça") {
            dif_under_a_head(l);
        } else if (made == "outra aba") {
            l.play({{"aperta", "Nova aba"}, {"item", "Blueprint"}});
            ASSERT_STRNE(l.ed()->tabs[l.ed()->current_tab].name, "Código");
            dif_under_a_head(l);
        } else {
            l.play(dif_in_its_tab());
        }
        if (::testing::Test::HasFatalFailure()) return;
        l.play(k_call_dif);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(run_code(l), "dif = 7\n");

        std::string said;
        if (std::string(c.how) == "mcp") {
            said = agent_call(l, "add_scratchblocks",
                              R"({"tab": "Código", "code": "define dif (a) (b)\nescreva [dif] )"
                              R"(((b) - (a))\n"})");
        } else {
            bring_in(l, c.how, c.forum, c.file);
            said = l.notices();
        }
        const std::string runs = std::string("roda o \"defina\" da aba \"") + c.runs + "\"";
        EXPECT_NE(said.find("redefinido pela importação: \"dif\" (" + runs), std::string::npos)
            << said;
        if (c.uses[0]) {
            size_t uses = said.find(c.uses);
            ASSERT_NE(uses, std::string::npos) << said;
            for (const char* name : {"\"a\"", "\"b\""})
                EXPECT_NE(said.find(name, uses), std::string::npos) << said;
        }
        EXPECT_EQ(run_code(l), c.prints);

        if (made == "aba do bloco") {
            // "Salvar" in the learner's definition tab keeps its body but does not call it
            // saved while the head brought in runs: it names that head's tab.
            l.play({{"aba", "dif"}, {"aperta", "Salvar"}});
            said = l.notices();
            EXPECT_EQ(said.find("salvo em Meus Blocos"), std::string::npos) << said;
            EXPECT_NE(said.find("Bloco \"dif\" roda o \"defina\" da aba \"Colado\", não esta aba"),
                      std::string::npos)
                << said;
            EXPECT_EQ(run_code(l), c.prints);
        }

        // The definition the message named is deleted: the other one runs.
        delete_head(l, c.then_tab);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(run_code(l), c.after);
    }
}

// While the learner's head and one brought in stand side by side, "Editar" on the block
// edits both definitions: once the learner's head is deleted, the one brought in runs with
// the block's new input or name instead of stopping at a parameter of no input.
TEST(ImportJourneys, AnEditWithTwoDefinitionsStandingAppliesToBoth) {
    struct Case {
        const char* name;
        const char* chip;  // the input chip pressed first, or "" for the name being typed
        const char* text;  // what is typed over it
    } cases[] = {
        {"a renamed to alfa", "a", "alfa"},
        {"the block renamed to menos", "", "menos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        dif_under_a_head(l);
        l.play(k_call_dif);
        if (::testing::Test::HasFatalFailure()) return;
        bring_in(l, "colar", k_forum_dif);
        ASSERT_EQ(run_code(l), "dif = 7\n");

        // "Editar definição" from the learner's head in "Código".
        int32_t head = l.in_view([&] { return l.labelled("head"); });
        ASSERT_GE(head, 0);
        const qv_a11y_node_rec r = l.rec(head);
        l.frame({.x = r.x + 6, .y = r.y + 10});
        l.frame({.x = r.x + 6, .y = r.y + 10, .r_down = true});
        l.settle(2);
        l.press_node(l.find(QV_A11Y_MENU_ITEM, "Editar definição"));
        ASSERT_TRUE(l.ed()->dlg.open);
        if (c.chip[0]) {
            int32_t dialog = l.find(QV_A11Y_DIALOG, "Editar Bloco"), chip = -1;
            for (int32_t i = 0; i < qv_a11y_count(l.tree()) && chip < 0; ++i) {
                bool under = false;
                for (int32_t up = i; up >= 0 && !under; up = l.rec(up).parent) under = up == dialog;
                if (under && l.rec(i).role == QV_A11Y_ITEM && !std::strcmp(l.rec(i).value, c.chip))
                    chip = i;
            }
            ASSERT_GE(chip, 0) << "no chip " << c.chip;
            l.press_node(chip);
        }
        l.key(QV_KEY_A, 2);
        l.type(c.text);
        ASSERT_TRUE(l.button("OK"));
        ASSERT_FALSE(l.ed()->dlg.open) << l.ed()->status;
        EXPECT_EQ(run_code(l), "dif = 7\n");

        delete_head(l, "Código");
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(run_code(l), "dif = -7\n");
    }
}
