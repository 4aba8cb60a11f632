// Text brought in by a learner's hands ("Colar scratchblocks", a ".txt" opened through the
// file dialog) that defines a block the learner already made: what it changed is said.
#include <fstream>

#include "../edmcp/json_access.h"
#include "journey.h"
#include "qr/qr.h"
#include "qrdlg/qrdlg.h"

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

namespace {

// One of the ways a tab's text leaves the editor and comes back into another.
enum class way { file, clipboard, qr, mcp };
const char* way_name(way w) {
    return w == way::file ? "Salvar..." : w == way::clipboard ? "Copiar" : w == way::qr ? "QR"
                                                                                        : "MCP";
}

// A right press on the scripts area's empty lower corner, then the item of its menu.
void area_menu(Learner& l, const char* item) {
    const ed_view_rect& v = l.ed()->view_rects[1];
    float x = v.x + v.w - 30, y = v.y + v.h - 30;
    l.frame({.x = x, .y = y});
    l.frame({.x = x, .y = y, .r_down = true});
    l.settle(2);
    int32_t node = l.find(QV_A11Y_MENU_ITEM, item);
    ASSERT_GE(node, 0) << "no " << item;
    l.press_node(node);
    l.settle(2);
}

// The current tab's text as the way gives it out: the file "Salvar..." wrote, what
// "Copiar" put on the clipboard, the QR share's text, get_scratchblocks' answer.
std::string text_out(Learner& l, way w, const std::string& path) {
    const std::string tab = cur_tab(l.ed())->name;
    if (w == way::mcp)
        return edmcp_test::mcp_answer(l.ed(), "get_scratchblocks",
                                      "{\"tab\": " + edmcp_test::json_quoted(tab) + "}");
    if (w == way::qr) {
        area_menu(l, "Compartilhar blueprint (QR)");
        std::string text = l.ed()->qrs_text ? l.ed()->qrs_text : "(nada)";
        qr_share_close(l.ed());
        return text;
    }
    EXPECT_TRUE(l.button("Exportar"));
    l.press_node(l.find(QV_A11Y_MENU_ITEM, "Exportar scratchblocks"));
    l.settle(2);
    if (w == way::clipboard) {
        EXPECT_TRUE(l.button("Copiar"));
        char* clip = qv_graphics_get_clipboard();
        std::string text = clip ? clip : "(nada)";
        std::free(clip);
        EXPECT_TRUE(l.button("Fechar"));
        return text;
    }
    EXPECT_TRUE(l.button("Salvar..."));
    l.answer_files(path);
    return journey::slurp(path);
}

// That text brought into the editor the way's own way back: the file opened through "Abrir",
// "Colar scratchblocks", the QR parts read by "Receber blocos", add_scratchblocks. What the
// editor said of it.
std::string text_in(Learner& l, way w, const std::string& text, const std::string& path) {
    if (w == way::mcp)
        return edmcp_test::mcp_answer(l.ed(), "add_scratchblocks",
                                      R"({"tab": "Código", "code": )" +
                                          edmcp_test::json_quoted(text) + "}");
    if (w == way::qr) {
        // The stacks come where the area's menu was opened: once some are there, the dialog
        // is opened below them, as that menu opens it.
        if (cur_tab(l.ed())->pool.tops_count == 0)
            area_menu(l, "Receber blocos (QR)");
        else
            qr_recv_open(l.ed(), 40, 2000);
        EXPECT_TRUE(l.ed()->qrr_open);
        int32_t parts = qv_qr_part_count(text.data(), text.size());
        for (int32_t i = 0; i < parts; ++i) {
            size_t start = 0, count = 0;
            EXPECT_TRUE(qv_qr_part_span(text.data(), text.size(), i, &start, &count));
            std::vector<char> payload(count + 64);
            int32_t n = qv_qr_part_payload("beef", i + 1, parts, text.data() + start, count,
                                           payload.data(), payload.size());
            EXPECT_GT(n, 0);
            qr_recv_text(l.ed(), payload.data(), (size_t)n);
        }
        l.settle(2);
    } else if (w == way::clipboard) {
        qv_graphics_set_clipboard(text.c_str());
        l.play({{"aperta", "Exportar"}, {"item", "Colar scratchblocks"}});
        l.settle(2);
    } else {
        l.play({{"aperta", "Abrir"}});
        // With work unsaved "Abrir" says so first, and is pressed once more.
        if (!l.ed()->files.open) l.play({{"aperta", "Abrir"}});
        l.answer_files(path);
    }
    return l.notices();
}

// Every call of the block of that type in every tab, with what its first two inputs hold
// (their texts, or the type of the block plugged in), in order of their text.
std::vector<std::string> calls_in(Learner& l, const std::string& type) {
    std::vector<std::string> calls;
    for (int32_t t = 0; t < l.ed()->tab_count; ++t) {
        const ed_pool& pool = l.ed()->tabs[t].pool;
        for (int32_t i = 0; i < pool.count; ++i) {
            const ed_block& b = pool.blocks[i];
            if (!b.used || type != b.type_name) continue;
            std::string call;
            for (int k = 0; k < 2; ++k)
                call += (b.input[k] >= 0 ? pool.blocks[b.input[k]].type_name : b.input_text[k]) +
                        std::string(";");
            calls.push_back(call);
        }
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

// What the green flag prints in each tab that holds stacks, in order of its text: a text
// brought in places its stacks in a tab of its own.
std::vector<std::string> run_all(Learner& l) {
    std::vector<std::string> lines;
    for (int32_t t = 0; t < l.ed()->tab_count; ++t) {
        if (l.ed()->tabs[t].pool.tops_count == 0) continue;
        // Two texts pasted make two tabs of the same name, told apart where they are shown.
        char shown[sizeof l.ed()->tabs[t].name + 16];
        tab_a11y_name(l.ed(), t, shown, sizeof shown);
        l.press_node(l.find(QV_A11Y_TAB, shown));
        l.settle(2);
        l.run();
        std::istringstream in(l.console());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// A block named with what the notation escapes (a comma, brackets, "<" and ">", "//",
// backslash, "::", accents), its name first, among its inputs or last: made with "Criar um
// Bloco", its body printing a sum of its inputs, called in "Código" with typed values and
// with a reporter plugged in, and in a second tab. Each tab given out by every way (the file
// "Salvar..." writes, "Copiar", the QR share, get_scratchblocks) and brought into a new
// editor: no warning, the same calls with what they hold, the same output.
TEST(ImportJourneys, ACallKeepsItsBlockWhateverTheBlocksNameThroughEveryWayOut) {
    struct name_case {
        const char* name;
        int moves;            // presses of "Mover para a direita" on the name, after a and b
        const char* palette;  // the start of the block's spoken name in the palette
    } cases[] = {
        {"olá, <mundo>", 0, "olá, <mundo>"},
        {"converte (graus) [C] \\ x::y", 1, "(a) converte (graus)"},
        {"área (m²) a//b", 2, "(a) (b) área (m²)"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        Learner l;
        l.category("Meus Blocos");
        ASSERT_TRUE(l.button("Criar um Bloco"));
        l.key(QV_KEY_A, 2);
        l.type(c.name);
        for (const char* input : {"a", "b"}) {
            ASSERT_TRUE(l.button("Adicionar entrada de número ou texto"));
            l.key(QV_KEY_A, 2);
            l.type(input);
        }
        l.press_node(l.find(QV_A11Y_TEXT_FIELD, "Nome do bloco"));
        for (int i = 0; i < c.moves; ++i) ASSERT_TRUE(l.button("Mover para a direita"));
        ASSERT_TRUE(l.button("OK"));
        ASSERT_FALSE(l.ed()->dlg.open) << l.ed()->status;
        ASSERT_EQ(l.ed()->user_count, 1);
        ASSERT_STREQ(l.ed()->users[0].name, c.name);
        l.play({{"nomeia", "head", "defina"},
                {"pega", "Aparência", "escreva (", "abaixo head", "p"},
                {"digita", "p.label", "r"},
                {"pega", "Operadores", "(0) + (0)", "p.value", "op"}});
        journey::param_from_head(l, "a", "op.a");
        journey::param_from_head(l, "b", "op.b");
        l.play({{"pega", "Eventos", "quando a bandeira", "livre", "hat"},
                {"pega", "Meus Blocos", c.palette, "abaixo hat", "call1"},
                {"digita", "call1.a", "10"},
                {"digita", "call1.b", "5"},
                {"pega", "Meus Blocos", c.palette, "abaixo call1", "call2"},
                {"pega", "Operadores", "(0) * (0)", "call2.a", "times"},
                {"digita", "times.a", "2"},
                {"digita", "times.b", "3"},
                {"digita", "call2.b", "4"},
                {"aperta", "Nova aba"},
                {"item", "Blueprint"},
                {"pega", "Eventos", "quando a bandeira", "livre", "hat2"},
                {"pega", "Meus Blocos", c.palette, "abaixo hat2", "call3"},
                {"digita", "call3.a", "100"},
                {"digita", "call3.b", "1"}});
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::string second = cur_tab(l.ed())->name;
        ASSERT_NE(second, "Código");
        const std::string type = std::string("User.") + c.name;
        const std::vector<std::string> calls = calls_in(l, type);
        ASSERT_EQ(calls.size(), 3u);
        const std::vector<std::string> printed = run_all(l);
        ASSERT_EQ(printed, (std::vector<std::string>{"r = 10", "r = 101", "r = 15"}));

        // Each tab's text by every way, then each way's texts brought into a new editor.
        const way ways[] = {way::file, way::clipboard, way::qr, way::mcp};
        std::map<way, std::vector<std::string>> texts, paths;
        for (way w : ways) {
            SCOPED_TRACE(way_name(w));
            for (const std::string tab : {std::string("Código"), second}) {
                l.press_node(l.find(QV_A11Y_TAB, tab.c_str()));
                l.settle(2);
                paths[w].push_back(l.dir + "/" + std::to_string(paths[w].size()) + ".txt");
                texts[w].push_back(text_out(l, w, paths[w].back()));
            }
        }
        for (way w : ways) {
            SCOPED_TRACE(way_name(w));
            l.start();
            for (size_t i = 0; i < texts[w].size(); ++i) {
                const std::string said = text_in(l, w, texts[w][i], paths[w][i]);
                for (const char* word : {"aviso", "Aviso", "desconhecido", "linha "})
                    EXPECT_EQ(said.find(word), std::string::npos) << said << "\n" << texts[w][i];
            }
            ASSERT_EQ(l.ed()->user_count, 1);
            EXPECT_STREQ(l.ed()->users[0].name, c.name);
            EXPECT_EQ(calls_in(l, type), calls) << texts[w][0] << texts[w][1];
            EXPECT_EQ(run_all(l), printed) << texts[w][0] << texts[w][1];
        }
    }
}
