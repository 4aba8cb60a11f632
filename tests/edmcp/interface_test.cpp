// The editor driven through ui_tree, ui_action and ui_type alone, as a screen reader or an
// agent would: every control is reached by its own name and every action that answers
// "Feito" did what it is named for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "edharness.h"
#include "dialogs/define.h"
#include "edmcp/edmcp.h"
#include "agent.h"
#include "json_access.h"

namespace {

using edmcp_test::answer;
using edmcp_test::at;
using edmcp_test::get;
using edmcp_test::json_quoted;
using edmcp_test::text_of;

// The interface tools' calls, by what the user does with them.
struct Agent : edmcp_test::agent {
    std::string tool(const char* name, const std::string& args = "{}") {
        answer a;
        call(name, args, &a);
        return a.text;
    }
    std::string tree(const std::string& within = "") {
        return tool("ui_tree", within.empty() ? "{}" : R"({"within": ")" + within + "\"}");
    }

    // "Feito" or the error's text.
    bool act(const std::string& args, std::string* text = nullptr) {
        answer a;
        call("ui_action", args, &a);
        if (text) *text = a.text;
        return !a.is_error;
    }
    // The names of the current tabs, in order.
    std::vector<std::string> tabs() {
        answer a;
        call("get_editor", "{}", &a);
        std::vector<std::string> names;
        qv_json_node* list = get(a.structured, "tabs");
        for (uint32_t i = 0; i < qv_json_array_length(list); ++i)
            names.push_back(text_of(get(at(list, i), "name")));
        return names;
    }
    // Lets a run end and the screen catch up.
    void settle() {
        edh::run_until_idle(h, 50, 16);
        edh::frame(h);
        edh::frame(h);
    }
};

// The lines of a tree dump naming a node of that role, with their rectangles.
struct shown {
    std::string line;
    float x = 0, y = 0, w = 0, h = 0;
};

std::vector<shown> nodes_of(const std::string& dump, const std::string& role) {
    std::vector<shown> out;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        if (end == std::string::npos) end = dump.size();
        std::string line = dump.substr(at, end - at);
        at = end + 1;
        size_t box = line.rfind("  [");
        if (box == std::string::npos || line.find(", " + role) == std::string::npos) continue;
        shown s;
        s.line = line.substr(0, box);
        s.line.erase(0, s.line.find_first_not_of(' '));
        std::sscanf(line.c_str() + box, "  [%f,%f %fx%f]", &s.x, &s.y, &s.w, &s.h);
        out.push_back(s);
    }
    return out;
}

bool has_line(const std::string& dump, const std::string& start) {
    for (const shown& s : nodes_of(dump, ""))
        if (s.line.rfind(start, 0) == 0) return true;
    return false;
}

// A folder of this process's own, removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        std::string base = (std::filesystem::temp_directory_path() / "quovix-ui-XXXXXX").string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back(0);
        if (mkdtemp(name.data())) path = name.data();
    }
    ~scratch_dir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Environment variables set for a scope and given back afterwards.
struct env_set {
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<std::string> unset;
    env_set(std::initializer_list<std::pair<std::string, std::string>> values) {
        for (const auto& [name, value] : values) {
            if (const char* old = std::getenv(name.c_str()))
                kept.emplace_back(name, old);
            else
                unset.push_back(name);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~env_set() {
        for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : unset) unsetenv(name.c_str());
    }
};

// A home folder of the test's own: the settings dialog writes its file there.
struct own_home {
    scratch_dir dir;
    env_set env{{"HOME", dir.path}, {"XDG_CONFIG_HOME", dir.path + "/.config"}};
};

}  // namespace

// Each tab's close button is reached as that tab's: closing tab N closes tab N and no other.
TEST(EditorInterfaceTools, EachCloseButtonClosesItsOwnTab) {
    struct Case {
        const char* args;
        std::vector<std::string> left;
    } cases[] = {
        {R"j({"role": "botão", "name": "Fechar aba", "within": "Código 2"})j", {"Código"}},
        {R"j({"role": "botão", "name": "Fechar aba", "within": "Código"})j", {"Código 2"}},
        {R"j({"role": "botão", "name": "Fechar aba Código"})j", {"Código 2"}},
        {R"j({"role": "botão", "name": "Fechar aba Código 2"})j", {"Código"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        a.tool("new_tab", R"j({"name": "Código 2"})j");
        ASSERT_EQ(a.tabs(), (std::vector<std::string>{"Código", "Código 2"}));
        std::string text;
        EXPECT_TRUE(a.act(c.args, &text)) << text;
        a.settle();
        EXPECT_EQ(a.tabs(), c.left);
    }
}

// The scripts area and a group box open, from the tree, the menus a right press opens, and
// their rows act; a group's title being renamed shows as the field being edited.
TEST(EditorInterfaceTools, TheScriptsAreaAndAGroupOpenTheirMenus) {
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    // A stack over the middle of the area: the menu asked for is still that of empty space.
    a.tool(
        "add_scratchblocks",
        R"j({"code": "quando a bandeira for clicado\ndiga [oi]\ndiga [tchau]", "x": 250, "y": 260})j");
    const char* empty_rows[] = {"Organizar blocos", "Criar um bloco", "Novo grupo aqui",
                                "Compartilhar blueprint (QR)", "Receber blocos (QR)"};
    for (const char* opener : {R"j({"role": "painel", "name": "Código", "action": "menu"})j",
                               R"j({"role": "área", "name": "Scripts", "action": "menu"})j"}) {
        SCOPED_TRACE(opener);
        std::string text;
        ASSERT_TRUE(a.act(opener, &text)) << text;
        std::string menu = a.tree("Menu de contexto");
        for (const char* row : empty_rows) EXPECT_TRUE(has_line(menu, row)) << row << "\n" << menu;
        EXPECT_FALSE(has_line(menu, "Duplicar")) << menu;
        a.tool("ui_type", R"j({"key": "escape"})j");
    }
    // A row of the menu acts: the QR receiver opens, and closes again.
    ASSERT_TRUE(a.act(R"j({"role": "painel", "name": "Código", "action": "menu"})j"));
    ASSERT_TRUE(a.act(R"j({"role": "item de menu", "name": "Receber blocos (QR)"})j"));
    EXPECT_FALSE(nodes_of(a.tree("Receber blocos"), "diálogo").empty());
    a.tool("ui_type", R"j({"key": "escape"})j");

    // A new group's title is a field being edited, its title selected; what is typed
    // replaces it.
    ASSERT_TRUE(a.act(R"j({"role": "painel", "name": "Código", "action": "menu"})j"));
    ASSERT_TRUE(a.act(R"j({"role": "item de menu", "name": "Novo grupo aqui"})j"));
    std::string tree = a.tree();
    EXPECT_TRUE(has_line(tree, "Título do grupo, campo de texto, Grupo 1, editando")) << tree;
    a.tool("ui_type", R"j({"text": "Principal"})j");
    tree = a.tree();
    EXPECT_TRUE(has_line(tree, "Título do grupo, campo de texto, Principal, editando")) << tree;
    a.tool("ui_type", R"j({"key": "enter"})j");
    tree = a.tree();
    EXPECT_TRUE(has_line(tree, "Principal, grupo")) << tree;
    EXPECT_FALSE(has_line(tree, "Título do grupo")) << tree;

    // The group's own menu, and its rows: renaming edits the title, deleting keeps the blocks.
    std::string text;
    ASSERT_TRUE(
        a.act(R"j({"role": "grupo", "name": "Principal", "action": "menu"})j", &text))
        << text;
    std::string menu = a.tree("Menu de contexto");
    for (const char* row : {"Renomear grupo", "Trocar a cor do grupo",
                            "Apagar grupo (mantém os blocos)", "Novo grupo aqui"})
        EXPECT_TRUE(has_line(menu, row)) << row << "\n" << menu;
    ASSERT_TRUE(a.act(R"j({"role": "item de menu", "name": "Renomear grupo"})j"));
    EXPECT_TRUE(has_line(a.tree(), "Título do grupo, campo de texto, Principal, editando"));
    a.tool("ui_type", R"j({"key": "enter"})j");
    ASSERT_TRUE(a.act(R"j({"role": "grupo", "name": "Principal", "action": "menu"})j"));
    ASSERT_TRUE(a.act(R"j({"role": "item de menu", "name": "Apagar grupo (mantém os blocos)"})j"));
    tree = a.tree();
    EXPECT_FALSE(has_line(tree, "Principal")) << tree;
    EXPECT_TRUE(has_line(tree, "Pilha: quando a bandeira for clicado")) << tree;
}

// The tree shows what the screen shows: dividers are named by the views they part and stand
// only where a divider is drawn; the variables' list covers the monitors and no more; and a
// dialog is chosen over the button that shares its name.
TEST(EditorInterfaceTools, TheTreeShowsWhatTheScreenShows) {
    struct Case {
        std::vector<const char*> detach;
        std::vector<std::string> dividers;
    } cases[] = {
        {{},
         {"Borda entre Palco e Saída", "Borda entre Scripts e Palco",
          "Borda entre Blocos e Scripts"}},
        {{"Destacar a área Scripts"}, {"Borda entre Palco e Saída", "Borda entre Blocos e Palco"}},
        {{"Destacar o palco", "Destacar a área Saída"}, {"Borda entre Blocos e Scripts"}},
    };
    for (const Case& c : cases) {
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        for (const char* button : c.detach)
            ASSERT_TRUE(a.act(R"j({"role": "botão", "name": )j" + json_quoted(button) + "}"))
                << button;
        a.settle();
        std::vector<std::string> names;
        for (const shown& s : nodes_of(a.tree(), "divisória"))
            names.push_back(s.line.substr(0, s.line.find(", divisória")));
        EXPECT_EQ(names, c.dividers);
    }

    Agent a;
    ASSERT_NE(a.ed, nullptr);
    std::string tree = a.tree("Saída");
    EXPECT_FALSE(has_line(tree, "Variáveis, lista")) << tree;
    answer made;
    a.call("add_block", R"j({"type": "Variables.Set", "inputs": ["pontos", "7"]})j", &made);
    int block = (int)qv_json_as_number(get(made.structured, "block"), -1);
    answer started;
    a.call("run", R"j({"stack": )j" + std::to_string(block) + "}", &started);
    a.settle();
    tree = a.tree("Saída");
    std::vector<shown> lists = nodes_of(tree, "lista");
    ASSERT_EQ(lists.size(), 2u) << tree;
    EXPECT_EQ(lists[0].line, "Variáveis, lista");
    EXPECT_EQ(lists[1].line, "Console, lista");
    EXPECT_LE(lists[0].y + lists[0].h, lists[1].y) << tree;
    EXPECT_TRUE(has_line(tree, "pontos, texto, 7")) << tree;

    // "Criar um Bloco" names the palette's button and the dialog it opens.
    ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Meus Blocos"})j"));
    ASSERT_TRUE(a.act(R"j({"role": "botão", "name": "Criar um Bloco"})j"));
    std::string text;
    EXPECT_TRUE(a.act(R"j({"name": "Cancelar", "within": "Criar um Bloco"})j", &text)) << text;
    EXPECT_TRUE(nodes_of(a.tree(), "diálogo").empty()) << a.tree();
    EXPECT_NE(a.tree("Criar um Bloco").find("Criar um Bloco, botão"), std::string::npos);
}

namespace {

// The screens the sweep below reaches, each from a fresh editor through the tools: two
// tabs with a stack, a group and a variable; then that with a menu, a field or a dialog open.
const std::vector<std::vector<std::pair<const char*, std::string>>>& screens() {
    static const std::vector<std::vector<std::pair<const char*, std::string>>> list = [] {
        std::vector<std::pair<const char*, std::string>> base = {
            {"new_tab", R"j({"name": "Código 2"})j"},
            {"add_scratchblocks",
             R"j({"code": "when flag clicked\nrepeat (2)\nsay [oi]\nend\nsay ((1) + (2))\nchange [x] by (1)", "x": 40, "y": 200})j"},
            {"run", "{}"},
            {"ui_action", R"j({"role": "painel", "name": "Código 2", "action": "menu"})j"},
            {"ui_action", R"j({"role": "item de menu", "name": "Novo grupo aqui"})j"},
            {"ui_type", R"j({"key": "enter"})j"},
        };
        auto with = [&](std::vector<std::pair<const char*, std::string>> more) {
            std::vector<std::pair<const char*, std::string>> all = base;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        auto press = [](const char* role, const char* name, const char* action = "activate") {
            return std::pair<const char*, std::string>{
                "ui_action", std::string(R"j({"role": ")j") + role + R"j(", "name": ")j" + name +
                                 R"j(", "action": ")j" + action + "\"}"};
        };
        return std::vector<std::vector<std::pair<const char*, std::string>>>{
            base,
            with({press("painel", "Código 2", "menu")}),
            with({press("grupo", "Grupo 1", "menu")}),
            with({press("bloco", "escreva (oi) ()", "menu")}),
            with({press("grupo", "Grupo 1", "menu"), press("item de menu", "Renomear grupo")}),
            with({press("botão", "Exportar")}),
            with({press("botão", "Nova aba")}),
            with({press("item", "Meus Blocos"), press("botão", "Criar um Bloco")}),
            with({press("botão", "Config")}),
            with({press("botão", "Bibliotecas")}),
            with({press("botão", "Salvar")}),
            with({press("painel", "Código 2", "menu"),
                  press("item de menu", "Receber blocos (QR)")}),
            with({press("painel", "Código 2", "menu"),
                  press("item de menu", "Compartilhar blueprint (QR)")}),
        };
    }();
    return list;
}

void reach(Agent& a, const std::vector<std::pair<const char*, std::string>>& steps) {
    for (const auto& [tool, args] : steps) {
        a.tool(tool, args);
        a.settle();
    }
}

// What the screen and the project show.
std::string everything(Agent& a) {
    return a.tree() + a.tool("list_stacks") + a.tool("get_editor") + a.tool("get_output");
}

}  // namespace

// One screen a case, so that each keeps its own time limit.
class EveryScreen : public ::testing::TestWithParam<size_t> {};

// Every action a node lists, on every node of every screen, either is refused and changes
// nothing, or changes what the editor shows; none answers "Feito" for nothing. A menu that
// only closed is no effect: the press meant for a row or a control went nowhere. Activating
// what is already selected, checked, open or being edited keeps it so, which is what it asks; a
// control shown unavailable is refused. Nodes that share a role and a name are one control
// to the tools, tried once per screen.
TEST_P(EveryScreen, NoActionAnswersDoneWithoutAnEffect) {
    size_t screen = GetParam();
    own_home home;
    ASSERT_FALSE(home.dir.path.empty());
    std::vector<qv_a11y_node_rec> todo;
    bool menu_open = false;
    std::string closed;
    {
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, screens()[screen]);
        // Of the nodes sharing a role and a name, one that is available stands for them:
        // the tools take it before those behind a dialog.
        const qv_a11y_tree* tree = a.ed->a11y_tree;
        for (int32_t i = 1; i < qv_a11y_count(tree); ++i) {
            const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
            menu_open = menu_open || n->role == QV_A11Y_MENU;
            if (!n->actions) continue;
            auto same = std::find_if(todo.begin(), todo.end(), [&](const qv_a11y_node_rec& t) {
                return t.role == n->role && std::strcmp(t.name, n->name) == 0;
            });
            if (same == todo.end())
                todo.push_back(*n);
            else if ((same->states & QV_A11Y_DISABLED) && !(n->states & QV_A11Y_DISABLED))
                *same = *n;
        }
        // What the screen shows once its menu is closed and nothing else is done.
        if (menu_open) {
            a.tool("ui_type", R"j({"key": "escape"})j");
            a.settle();
            closed = everything(a);
        }
    }
    EXPECT_FALSE(todo.empty()) << "screen " << screen;
    // A refused action changes nothing, so the next one is tried on the same screen.
    std::unique_ptr<Agent> a;
    std::string before;
    for (const qv_a11y_node_rec& n : todo) {
        for (uint32_t bit : {QV_A11Y_ACTIVATE, QV_A11Y_MENU_ACTION, QV_A11Y_EDIT}) {
            if (!(n.actions & bit)) continue;
            const char* action = bit == QV_A11Y_ACTIVATE      ? "activate"
                                 : bit == QV_A11Y_MENU_ACTION ? "menu"
                                                              : "edit";
            SCOPED_TRACE(std::string(action) + " on " + qv_a11y_role_name(n.role) + " \"" + n.name +
                         "\", screen " + std::to_string(screen));
            if (!a) {
                a = std::make_unique<Agent>();
                ASSERT_NE(a->ed, nullptr);
                reach(*a, screens()[screen]);
                before = everything(*a);
            }
            std::string text;
            bool done = a->act(std::string(R"j({"role": ")j") + qv_a11y_role_name(n.role) +
                                   R"j(", "name": )j" + json_quoted(n.name) + R"j(, "action": ")j" +
                                   action + "\"}",
                               &text);
            a->settle();
            std::string after = everything(*a);
            if (!done) {
                EXPECT_EQ(after, before) << text;
                if (after != before) a.reset();
                continue;
            }
            a.reset();
            EXPECT_FALSE(n.states & QV_A11Y_DISABLED) << text;
            // Already as asked: a selected tab, a checked option, what it opens open, a
            // field being edited.
            if (n.states & (QV_A11Y_SELECTED | QV_A11Y_CHECKED | QV_A11Y_OPEN | QV_A11Y_EDITING))
                continue;
            EXPECT_NE(after, before) << text;
            if (menu_open) {
                EXPECT_NE(after, closed) << text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EditorInterfaceTools, EveryScreen,
                         ::testing::Range(size_t{0}, screens().size()));

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The blocks list_stacks gives of every stack of the current tab.
std::vector<qv_json_node*> listed_blocks(const answer& listed) {
    std::vector<qv_json_node*> out;
    qv_json_node* stacks = get(listed.structured, "stacks");
    for (uint32_t s = 0; s < qv_json_array_length(stacks); ++s) {
        qv_json_node* blocks = get(at(stacks, s), "blocks");
        for (uint32_t b = 0; b < qv_json_array_length(blocks); ++b) out.push_back(at(blocks, b));
    }
    return out;
}

}  // namespace

// A user block whose definition gains a "devolva" after its calls were placed: the saved
// definition holds the output, its calls are reporters standing where reporters can stand,
// and list_stacks names every block the tree and the scratchblocks text show, before the
// project is reopened and after.
TEST(EditorInterfaceTools, AUserBlocksOutputHoldsAcrossASave) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir.path + "/projeto.json";
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    answer defined;
    a.call("add_scratchblocks", R"j({"code": "define soma", "x": 400, "y": 40})j", &defined);
    ASSERT_FALSE(defined.is_error) << defined.text;
    int head = (int)qv_json_as_number(
        get(at(get(at(get(defined.structured, "stacks"), 0), "blocks"), 0), "id"), -1);
    answer calls;
    a.call("add_scratchblocks", R"j({"code": "when flag clicked\nsoma\nsoma", "x": 40, "y": 300})j",
           &calls);
    ASSERT_FALSE(calls.is_error) << calls.text;
    answer out;
    a.call("add_block",
           R"j({"type": "Port.Out", "inputs": ["resultado", "5"], "below": )j" +
               std::to_string(head) + "}",
           &out);
    ASSERT_FALSE(out.is_error) << out.text;
    answer saved;
    a.call("save_project", R"j({"path": )j" + json_quoted(file) + "}", &saved);
    ASSERT_FALSE(saved.is_error) << saved.text;

    qv_json_node* project = qv_json_parse(read_file(file).c_str(), nullptr, 0);
    ASSERT_NE(project, nullptr);
    qv_json_node* users = get(project, "user_blocks");
    ASSERT_EQ(qv_json_array_length(users), 1u);
    qv_json_node* outputs = get(at(users, 0), "outputs");
    ASSERT_EQ(qv_json_array_length(outputs), 1u);
    EXPECT_EQ(text_of(at(outputs, 0)), "resultado");
    qv_json_release(project);

    for (const char* moment : {"before reopening", "reopened"}) {
        SCOPED_TRACE(moment);
        if (std::strcmp(moment, "reopened") == 0) {
            answer opened;
            a.call("open_project", R"j({"path": )j" + json_quoted(file) + "}", &opened);
            ASSERT_FALSE(opened.is_error) << opened.text;
        }
        answer listed;
        a.call("list_stacks", "{}", &listed);
        int reporters = 0, blocks = 0;
        for (qv_json_node* b : listed_blocks(listed)) {
            ++blocks;
            if (text_of(get(b, "type")) != "User.soma") continue;
            ++reporters;
            EXPECT_EQ(text_of(get(b, "shape")), "reporter");
            EXPECT_EQ(text_of(get(b, "relation")), "topo");
        }
        EXPECT_EQ(reporters, 2) << listed.text;
        // Every block the tree shows in the scripts area is listed.
        std::string tree = a.tree("Scripts");
        EXPECT_EQ((int)nodes_of(tree, "bloco").size(), blocks) << tree << listed.text;
        std::string text = a.tool("get_scratchblocks");
        size_t calls_shown = 0;
        for (size_t at = text.find("(soma"); at != std::string::npos;
             at = text.find("(soma", at + 1))
            ++calls_shown;
        EXPECT_EQ(calls_shown, 2u) << text;
    }
}

namespace {

using steps = std::vector<std::pair<const char*, std::string>>;

std::pair<const char*, std::string> press(const std::string& role, const std::string& name,
                                          const char* action = "activate") {
    return {"ui_action", R"j({"role": )j" + json_quoted(role) + R"j(, "name": )j" +
                             json_quoted(name) + R"j(, "action": ")j" + action + "\"}"};
}

// Two block tabs, the second current, holding a stack with a loop.
const steps& two_tabs() {
    static const steps list = {
        {"new_tab", R"j({"name": "Código 2"})j"},
        {"add_scratchblocks",
         R"j({"code": "when flag clicked\nrepeat (2)\nsay [oi]\nend", "x": 40, "y": 200})j"},
    };
    return list;
}

// Whether the frame drew this text.
bool drawn(Agent& a, const std::string& text) {
    return edh::draw_list(a.h).find(" " + text + "\n") != std::string::npos;
}

}  // namespace

// While a modal dialog or the context menu is open, what lies behind it is shown unavailable
// and refused with the reason, and nothing changes: the dialog or menu stays open and drawn.
// What is inside it stays available.
TEST(EditorInterfaceTools, ControlsBehindADialogOrMenuAreShownUnavailableAndRefused) {
    struct Case {
        steps open;
        std::string args, error, marked, inside, front_text;
    } cases[] = {
        {{press("botão", "Config")},
         R"j({"role": "botão", "name": "Abrir"})j",
         "botão \"Abrir\" está atrás do diálogo 'Configurações'",
         "Abrir, botão, desativado",
         "Voltar, botão",
         "Configurações"},
        {{press("botão", "Config")},
         R"j({"role": "bloco", "name": "escreva (oi) ()"})j",
         "bloco \"escreva (oi) ()\" está atrás do diálogo 'Configurações'",
         "escreva (oi) (), bloco, desativado",
         "Voltar, botão",
         "Configurações"},
        {{press("botão", "Config")},
         R"j({"role": "campo de texto", "name": "label", "action": "edit"})j",
         "campo de texto \"label\" está atrás do diálogo 'Configurações'",
         "label, campo de texto, oi, desativado",
         "Voltar, botão",
         "Configurações"},
        {{press("painel", "Código 2", "menu")},
         R"j({"role": "botão", "name": "Fechar aba Código 2"})j",
         "botão \"Fechar aba Código 2\" está atrás do menu 'Menu de contexto'",
         "Fechar aba Código 2, botão, desativado",
         "Organizar blocos, item de menu",
         "Organizar blocos"},
        {{press("item", "Meus Blocos"), press("botão", "Criar um Bloco")},
         R"j({"role": "botão", "name": "Executar"})j",
         "botão \"Executar\" está atrás do diálogo 'Criar um Bloco'",
         "Executar, botão, desativado",
         "Cancelar, botão",
         "Criar um Bloco"},
    };
    own_home home;
    ASSERT_FALSE(home.dir.path.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, two_tabs());
        reach(a, c.open);
        std::string tree = a.tree();
        EXPECT_TRUE(has_line(tree, c.marked)) << tree;
        EXPECT_TRUE(has_line(tree, c.inside)) << tree;
        EXPECT_FALSE(has_line(tree, c.inside + ", desativado")) << tree;
        std::string before = everything(a);
        std::string text;
        EXPECT_FALSE(a.act(c.args, &text));
        EXPECT_EQ(text, c.error);
        a.settle();
        EXPECT_EQ(everything(a), before);
        EXPECT_TRUE(drawn(a, c.front_text)) << edh::draw_list(a.h);
    }
}

// A name asked for while a dialog or menu is open is that of the control in it: the natural
// call reaches the dialog's own button, not the one of that name behind it.
TEST(EditorInterfaceTools, ANameReachesTheControlInTheOpenDialogOrMenu) {
    struct Case {
        steps open;
        std::string args;
        std::vector<std::string> tabs;
        const char* written;  // a file the control writes, under the home folder, or null
    } cases[] = {
        // The settings dialog's "Salvar" writes the settings file; the header's, behind it,
        // would only open the save prompt.
        {{press("botão", "Config")},
         R"j({"role": "botão", "name": "Salvar"})j",
         {"Código", "Código 2"},
         "settings.csv"},
        // The new-tab menu's first row, not the button that opened it.
        {{press("botão", "Nova aba")},
         R"j({"name": "Blueprint"})j",
         {"Código", "Código 2", "Código 3"},
         nullptr},
        {{press("item", "Meus Blocos"), press("botão", "Criar um Bloco")},
         R"j({"role": "botão", "name": "Cancelar"})j",
         {"Código", "Código 2"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        own_home home;
        ASSERT_FALSE(home.dir.path.empty());
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, two_tabs());
        reach(a, c.open);
        std::string text;
        EXPECT_TRUE(a.act(c.args, &text)) << text;
        a.settle();
        EXPECT_EQ(a.tabs(), c.tabs);
        std::string tree = a.tree();
        EXPECT_FALSE(has_line(tree, "caminho para salvar o projeto .json")) << tree;
        if (!c.written) {
            EXPECT_TRUE(nodes_of(tree, "diálogo").empty()) << tree;
            continue;
        }
        bool found = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path))
            found = found || entry.path().filename() == c.written;
        EXPECT_TRUE(found) << tree;
    }
}

// Typing goes to the field with the focus, a key to it or to the open dialog or menu; with
// neither, ui_type refuses and nothing changes.
TEST(EditorInterfaceTools, TypingNeedsAFieldWithTheFocus) {
    const std::string no_focus =
        "Nenhum campo tem o foco: nada foi digitado (abra um campo com ui_action e a acao edit)";
    struct Case {
        steps open;
        std::string args, error, shown;
    } cases[] = {
        {{}, R"j({"text": "abc"})j", no_focus, ""},
        {{}, R"j({"key": "enter"})j", no_focus, ""},
        {{}, R"j({"text": "abc", "key": "escape"})j", no_focus, ""},
        // A field behind a dialog has no focus a user could type into.
        {{press("campo de texto", "label", "edit"), press("botão", "Config")},
         R"j({"text": "abc"})j",
         no_focus,
         ""},
        {{press("painel", "Código 2", "menu")}, R"j({"key": "escape"})j", "", ""},
        {{press("campo de texto", "label", "edit")},
         R"j({"text": "lá"})j",
         "",
         "label, campo de texto, lá, editando"},
    };
    own_home home;
    ASSERT_FALSE(home.dir.path.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, two_tabs());
        reach(a, c.open);
        std::string before = everything(a);
        answer typed;
        a.call("ui_type", c.args, &typed);
        a.settle();
        if (!c.error.empty()) {
            EXPECT_TRUE(typed.is_error);
            EXPECT_EQ(typed.text, c.error);
            EXPECT_EQ(everything(a), before);
            continue;
        }
        EXPECT_FALSE(typed.is_error) << typed.text;
        EXPECT_EQ(typed.text, "Digitado no componente com o foco.");
        EXPECT_NE(everything(a), before);
        if (!c.shown.empty()) {
            EXPECT_TRUE(has_line(a.tree(), c.shown)) << a.tree();
        }
    }
}

// Tabs may share a name: each is published under a name of its own ("T", "T (2)"), so each
// tab and its close button are reached, in the tree and on the tab bar drawn.
TEST(EditorInterfaceTools, TabsSharingANameAreEachReached) {
    struct Case {
        std::string args;
        int closed;  // the index of the tab that must be gone
    } cases[] = {
        {R"j({"role": "botão", "name": "Fechar aba T (2)"})j", 2},
        {R"j({"role": "botão", "name": "Fechar aba", "within": "T (2)"})j", 2},
        {R"j({"role": "botão", "name": "Fechar aba T"})j", 1},
        {R"j({"role": "botão", "name": "Fechar aba", "within": "T"})j", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        a.tool("new_tab", R"j({"name": "T"})j");
        a.tool("new_tab", R"j({"name": "T"})j");
        // Which T is left shows by its stack: only the second has one.
        answer added;
        a.call("add_scratchblocks", R"j({"code": "say [segunda]", "tab": 2})j", &added);
        ASSERT_FALSE(added.is_error) << added.text;
        a.settle();
        std::string tree = a.tree();
        EXPECT_TRUE(has_line(tree, "T, aba")) << tree;
        EXPECT_TRUE(has_line(tree, "T (2), aba, selecionado")) << tree;
        EXPECT_TRUE(drawn(a, "T")) << edh::draw_list(a.h);
        std::string text;
        EXPECT_TRUE(a.act(c.args, &text)) << text;
        a.settle();
        if (c.closed == 2) {  // its stack is not saved: the first press only says so, by
                              // the name that tells it from the other T
            EXPECT_EQ(a.tabs().size(), 3u);
            const std::string warning = "A aba 'T (2)' tem alterações não salvas";
            bool said = false;
            for (int32_t i = 0; i < a.ed->toast_count; ++i)
                said = said || std::string(a.ed->toasts[i].text).starts_with(warning);
            EXPECT_TRUE(said) << a.ed->status;
            EXPECT_TRUE(a.act(c.args, &text)) << text;
            a.settle();
        }
        ASSERT_EQ(a.tabs(), (std::vector<std::string>{"Código", "T"}));
        answer listed;
        a.call("list_stacks", R"j({"tab": 1})j", &listed);
        EXPECT_EQ(qv_json_array_length(get(listed.structured, "stacks")), c.closed == 2 ? 0u : 1u)
            << listed.text;
    }
}

// ui_tree with "within" shows every component of that name, the open menu or dialog first:
// the new-tab menu and its button, a tab with its close button and the panel of that name.
TEST(EditorInterfaceTools, WithinShowsEveryComponentOfThatName) {
    struct Case {
        steps open;
        std::string within;
        std::vector<std::string> lines;
    } cases[] = {
        {{press("botão", "Nova aba")},
         "Nova aba",
         {"Nova aba, menu", "Blueprint, item de menu", "Nova aba, botão, aberto"}},
        {{},
         "Código 2",
         {"Código 2, painel", "Pilha: quando a bandeira for clicado, lista",
          "Código 2, aba, selecionado", "Fechar aba Código 2, botão"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.within);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, two_tabs());
        reach(a, c.open);
        std::string tree = a.tree(c.within);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(tree, line)) << line << "\n" << tree;
        // The open menu leads.
        if (!c.open.empty()) {
            EXPECT_EQ(tree.rfind(c.lines[0], 0), 0u) << tree;
        }
    }
}

// A user block "soma" defined at x, called in a loop's mouth by the first of `stacks`, then
// given an output: saving makes its calls reporters, so the call leaves the mouth. The
// scripts' tree after the save.
std::string soma_taken_out(Agent& a, int x, const std::vector<const char*>& stacks) {
    answer defined;
    a.call("add_scratchblocks",
           R"j({"code": "define soma", "x": )j" + std::to_string(x) + R"j(, "y": 40})j", &defined);
    EXPECT_FALSE(defined.is_error) << defined.text;
    int head = (int)qv_json_as_number(
        get(at(get(at(get(defined.structured, "stacks"), 0), "blocks"), 0), "id"), -1);
    for (const char* stack : stacks) {
        answer added;
        a.call("add_scratchblocks", stack, &added);
        EXPECT_FALSE(added.is_error) << added.text;
    }
    answer out;
    a.call("add_block",
           R"j({"type": "Port.Out", "inputs": ["resultado", "5"], "below": )j" +
               std::to_string(head) + "}",
           &out);
    EXPECT_FALSE(out.is_error) << out.text;
    // Saving makes the definition's output the calls' shape.
    scratch_dir dir;
    EXPECT_FALSE(dir.path.empty());
    answer saved;
    a.call("save_project", R"j({"path": )j" + json_quoted(dir.path + "/p.json") + "}", &saved);
    EXPECT_FALSE(saved.is_error) << saved.text;
    a.settle();
    return a.tree("Scripts");
}

const char* const k_soma_loop =
    R"j({"code": "when flag clicked\nrepeat (2)\nsoma\nend\nsay [fim]", "x": 40, "y": 300})j";

// A reporter taken out of a C block's mouth, when its user block gains an output, is set
// down clear of the stack it left: it no longer lies over the loop as if plugged into it.
TEST(EditorInterfaceTools, AReporterTakenOutOfAMouthLiesClearOfItsStack) {
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    std::string tree = soma_taken_out(a, 500, {k_soma_loop});
    // The stack of the call: the one its loop heads, not the starter stack's.
    std::vector<shown> blocks;
    for (const shown& b : nodes_of(tree, "bloco"))
        if (b.y >= 390) blocks.push_back(b);
    const shown* call = nullptr;
    for (const shown& b : blocks)
        if (b.line.rfind("soma, bloco", 0) == 0) call = &b;
    ASSERT_NE(call, nullptr) << tree;
    ASSERT_EQ(blocks.size(), 4u) << tree;
    for (const shown& b : blocks) {
        if (&b == call) continue;
        bool apart = call->x >= b.x + b.w || call->x + call->w <= b.x || call->y >= b.y + b.h ||
                     call->y + call->h <= b.y;
        EXPECT_TRUE(apart) << call->line << " over " << b.line << "\n" << tree;
    }
    // Drawn there: the label "soma" lies right of every block of the stack it left.
    float right = 0;
    for (const shown& b : blocks)
        if (&b != call) right = std::max(right, b.x + b.w);
    std::string list = edh::draw_list(a.h);
    bool label = false;
    for (size_t at = list.find(" soma\n"); at != std::string::npos;
         at = list.find(" soma\n", at + 1)) {
        size_t start = list.rfind('\n', at) + 1;
        float x = 0, y = 0;
        int kind = 0;
        if (std::sscanf(list.c_str() + start, "%d %f %f", &kind, &x, &y) == 3 && y >= 390)
            label = label || x > right;
    }
    EXPECT_TRUE(label) << list;
}

// The same reporter with another stack standing right beside its loop, where it would be
// set down beside its own stack alone: it is set down where no block lies, over neither.
TEST(EditorInterfaceTools, AReporterTakenOutOfAMouthLiesOverNoOtherStack) {
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    std::string tree = soma_taken_out(
        a, 700,
        {k_soma_loop,
         R"j({"code": "when flag clicked\nsay [outro]\nsay [outro]\nsay [outro]\nsay [outro]",
               "x": 200, "y": 300})j"});
    std::vector<shown> blocks = nodes_of(tree, "bloco");
    const shown* call = nullptr;
    for (const shown& b : blocks)
        if (b.line.rfind("soma, bloco", 0) == 0 && b.y >= 200) call = &b;
    ASSERT_NE(call, nullptr) << tree;
    for (const shown& b : blocks) {
        if (&b == call) continue;
        bool apart = call->x >= b.x + b.w || call->x + call->w <= b.x || call->y >= b.y + b.h ||
                     call->y + call->h <= b.y;
        EXPECT_TRUE(apart) << call->line << " over " << b.line << "\n" << tree;
    }
}

#if defined(QV_FILES_MODULE) && defined(QV_WIDGETS_MODULE)
// The save dialog (the file dialog module, loaded as the program loads it): "Salvar" is the
// dialog's own button while it is open; its "Nome" field takes edit whenever it is in front,
// also after the pointer went elsewhere in the dialog; behind the overwrite question it is
// out of reach, and "Cancelar" is the question's own.
TEST(EditorInterfaceTools, TheSaveDialogIsDrivenByItsOwnNames) {
    scratch_dir modules, dir;
    ASSERT_FALSE(modules.path.empty());
    ASSERT_FALSE(dir.path.empty());
    for (const char* file : {QV_FILES_MODULE, QV_WIDGETS_MODULE}) {
        std::error_code failed;
        std::filesystem::path from(file);
        std::filesystem::create_symlink(from, modules.path + "/" + from.filename().string(),
                                        failed);
        ASSERT_FALSE(failed) << failed.message();
    }
    env_set env{{"QUOVIX_ED_MODULES", modules.path}, {"HOME", dir.path}};
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    std::string file = dir.path + "/salvo.json";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first save" : "saved again over it");
        std::string text;
        ASSERT_TRUE(a.act(R"j({"role": "botão", "name": "Salvar"})j", &text)) << text;
        a.settle();
        ASSERT_FALSE(nodes_of(a.tree("Salvar projeto"), "diálogo").empty()) << a.tree();
        // The pointer goes elsewhere in the dialog; the field still takes edit.
        ASSERT_TRUE(a.act(R"j({"role": "caixa de seleção", "name": "Mostrar ocultos"})j", &text))
            << text;
        ASSERT_TRUE(
            a.act(R"j({"role": "campo de texto", "name": "Nome", "action": "edit"})j", &text))
            << text;
        // Emptied key by key (the base selected goes first, then what follows the caret): an
        // empty field shows no value.
        const char* empty = "Nome, campo de texto, editando";
        for (int i = 0; i < 64 && !has_line(a.tree("Salvar projeto"), empty); ++i) {
            a.tool("ui_type", R"j({"key": "backspace"})j");
            a.tool("ui_type", R"j({"key": "delete"})j");
        }
        a.tool("ui_type", R"j({"text": )j" + json_quoted(file) + "}");
        EXPECT_TRUE(has_line(a.tree("Salvar projeto"), "Nome, campo de texto, " + file))
            << a.tree("Salvar projeto");
        // The natural call: the dialog's "Salvar", not the header's behind it.
        EXPECT_TRUE(a.act(R"j({"role": "botão", "name": "Salvar"})j", &text)) << text;
        a.settle();
        if (round == 1) break;
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(nodes_of(a.tree(), "diálogo").empty()) << a.tree();
        EXPECT_FALSE(drawn(a, "Salvar projeto"));
    }
    // The file exists: the overwrite question stands in front of the dialog.
    std::string tree = a.tree("Substituir arquivo");
    ASSERT_TRUE(has_line(tree, "Substituir arquivo, diálogo")) << a.tree();
    std::string text;
    EXPECT_FALSE(a.act(R"j({"role": "campo de texto", "name": "Nome", "action": "edit"})j", &text));
    EXPECT_EQ(text, "campo de texto \"Nome\" está atrás do diálogo 'Substituir arquivo'");
    EXPECT_TRUE(a.act(R"j({"role": "botão", "name": "Cancelar"})j", &text)) << text;
    a.settle();
    tree = a.tree();
    EXPECT_FALSE(has_line(tree, "Substituir arquivo")) << tree;
    EXPECT_TRUE(has_line(tree, "Salvar projeto, diálogo")) << tree;
    EXPECT_TRUE(drawn(a, "Salvar projeto"));
}
#endif

// The blocks behind a modal dialog or the context menu are shown unavailable exactly while
// it is open: once it is closed, every block of the scripts area and the palette is
// available again, though the tab's content did not change.
TEST(EditorInterfaceTools, BlocksAreUnavailableOnlyWhileADialogOrMenuIsOpen) {
    struct Case {
        steps open;
        std::string front;
    } cases[] = {
        {{press("botão", "Config")}, "Configurações"},
        {{press("botão", "Bibliotecas")}, "Escolha uma Extensão"},
        {{press("painel", "Código 2", "menu")}, "Menu de contexto"},
        {{press("bloco", "escreva (oi) ()", "menu")}, "Menu de contexto"},
        {{press("item", "Meus Blocos"), press("botão", "Criar um Bloco")}, "Criar um Bloco"},
        {{press("painel", "Código 2", "menu"), press("item de menu", "Receber blocos (QR)")},
         "Receber blocos"},
        {{press("painel", "Código 2", "menu"),
          press("item de menu", "Compartilhar blueprint (QR)")},
         ""},
        {{press("botão", "Exportar")}, ""},
    };
    own_home home;
    ASSERT_FALSE(home.dir.path.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open.back().second);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        reach(a, two_tabs());
        // Frames drawn with nothing open, so that the workspace's nodes are kept from one
        // frame to the next before the layer opens.
        a.settle();
        reach(a, c.open);
        std::string tree = a.tree();
        std::vector<shown> dialogs = nodes_of(tree, "diálogo"), menus = nodes_of(tree, "menu");
        ASSERT_EQ(dialogs.size() + menus.size(), 1u) << tree;
        std::string front = dialogs.empty() ? menus[0].line : dialogs[0].line;
        front = front.substr(0, front.find(", "));
        if (!c.front.empty()) {
            EXPECT_EQ(front, c.front);
        }
        size_t inside = nodes_of(a.tree(front), "bloco").size();
        std::vector<shown> blocks = nodes_of(tree, "bloco");
        size_t marked = 0;
        for (const shown& b : blocks) marked += b.line.find(", desativado") != std::string::npos;
        // At least the script's three blocks lie behind it.
        EXPECT_GE(blocks.size(), inside + 3) << tree;
        EXPECT_EQ(marked, blocks.size() - inside) << tree;
        a.tool("ui_type", R"j({"key": "escape"})j");
        a.settle();
        tree = a.tree();
        ASSERT_TRUE(nodes_of(tree, "diálogo").empty()) << tree;
        ASSERT_TRUE(nodes_of(tree, "menu").empty()) << tree;
        EXPECT_FALSE(has_line(tree, "Pilha: quando a bandeira for clicado, lista, desativado"))
            << tree;
        blocks = nodes_of(tree, "bloco");
        EXPECT_GE(blocks.size(), 3u) << tree;
        for (const shown& b : blocks)
            EXPECT_EQ(b.line.find(", desativado"), std::string::npos) << b.line << "\n" << tree;
        // The blocks act again: a menu opens on the script's block.
        std::string text;
        EXPECT_TRUE(
            a.act(R"j({"role": "bloco", "name": "escreva (oi) ()", "action": "menu"})j", &text))
            << text;
    }
}

// Tabs named "T", "T (2)" and "T": the third is published under a rank no other tab bears
// or was given, so each tab and its close button are reached, each closing its own tab.
TEST(EditorInterfaceTools, TabNamesAreOwnEvenBesideARankedName) {
    const std::vector<std::string> names = {"Código", "T", "T (2)", "T"};
    const std::vector<std::string> shown = {"Código", "T", "T (2)", "T (3)"};
    for (int tab = 1; tab <= 3; ++tab) {
        for (bool by_button : {true, false}) {
            SCOPED_TRACE(shown[tab] + (by_button ? " by its close button" : " selected"));
            Agent a;
            ASSERT_NE(a.ed, nullptr);
            for (int t = 1; t <= 3; ++t) {
                a.tool("new_tab", R"j({"name": )j" + json_quoted(names[t]) + "}");
                answer added;
                a.call("add_scratchblocks",
                       R"j({"code": "say [aba )j" + std::to_string(t) + R"j(]", "tab": )j" +
                           std::to_string(t) + "}",
                       &added);
                ASSERT_FALSE(added.is_error) << added.text;
            }
            a.settle();
            ASSERT_EQ(a.tabs(), names);
            std::string tree = a.tree();
            for (int t = 0; t < 4; ++t) {
                EXPECT_TRUE(has_line(tree, shown[t] + ", aba")) << tree;
                if (t > 0) {
                    EXPECT_TRUE(has_line(tree, "Fechar aba " + shown[t] + ", botão")) << tree;
                }
            }
            std::string text;
            if (!by_button) {
                ASSERT_TRUE(
                    a.act(R"j({"role": "aba", "name": )j" + json_quoted(shown[tab]) + "}", &text))
                    << text;
                a.settle();
                tree = a.tree();
                EXPECT_TRUE(has_line(tree, shown[tab] + ", aba, selecionado")) << tree;
                EXPECT_TRUE(has_line(tree, "escreva (aba " + std::to_string(tab) + ")")) << tree;
                continue;
            }
            // Each tab holds an unsaved stack: the first press only says so, the second closes.
            const std::string close =
                R"j({"role": "botão", "name": )j" + json_quoted("Fechar aba " + shown[tab]) + "}";
            ASSERT_TRUE(a.act(close, &text)) << text;
            a.settle();
            ASSERT_EQ(a.tabs(), names);
            ASSERT_TRUE(a.act(close, &text)) << text;
            a.settle();
            std::vector<std::string> left = names;
            left.erase(left.begin() + tab);
            ASSERT_EQ(a.tabs(), left);
            // The stack each tab left holds tells which tabs are still there.
            for (int t = 1, at = 1; t <= 3; ++t) {
                if (t == tab) continue;
                answer listed;
                a.call("get_scratchblocks", R"j({"tab": )j" + std::to_string(at++) + "}", &listed);
                EXPECT_NE(listed.text.find("aba " + std::to_string(t)), std::string::npos)
                    << listed.text;
            }
        }
    }
}

namespace {

// One frame of the main window at that size, the pointer at (x, y) with the left button as
// given.
void window_frame(Agent& a, int w, int h, float x = -100, float y = -100, bool down = false,
                  bool up = false) {
    edh::frame_input in;
    in.win_w = w, in.win_h = h;
    in.x = x, in.y = y;
    in.l_down = down;
    in.l_up = up;
    edh::input_frame(a.h, in);
}

// The part nodes of the define-block dialog's row, in order.
std::vector<int32_t> part_nodes(const qv_a11y_tree* tree) {
    int32_t row = qv_a11y_find(tree, 0, QV_A11Y_BLOCK, "Protótipo", 0);
    std::vector<int32_t> out;
    for (int32_t c = row >= 0 ? qv_a11y_node(tree, row)->first_child : -1; c >= 0;
         c = qv_a11y_node(tree, c)->next_sibling)
        out.push_back(c);
    return out;
}

}  // namespace

// At 1024 x 600 a block with a name, five inputs and a label is wider than the dialog's box:
// the row is clipped and slid. Each part's node lies inside the box or is marked off-screen,
// acting on each selects it and brings it into view with the dialog open, and a press on
// the box's margin does not select a part clipped away there.
TEST(EditorInterfaceTools, TheDefineDialogsPartsAreReachedWhereTheyAreDrawn) {
    constexpr int W = 1024, H = 600;
    constexpr uint32_t offscreen = 1024;
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    window_frame(a, W, H);
    ASSERT_EQ(a.ed->window_w, W);
    ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Meus Blocos"})j"));
    ASSERT_TRUE(a.act(R"j({"role": "botão", "name": "Criar um Bloco"})j"));
    ASSERT_EQ(a.ed->window_w, W);
    a.tool("ui_type", R"j({"text": "um bloco de nome comprido"})j");
    for (int i = 1; i <= 6; ++i) {
        const char* card = i < 6 ? "Adicionar entrada de número ou texto" : "Adicionar rótulo";
        ASSERT_TRUE(a.act(R"j({"role": "botão", "name": )j" + json_quoted(card) + "}"));
        std::string text = i < 6 ? "entrada " + std::to_string(i) : "rótulo do fim";
        a.tool("ui_type", R"j({"text": )j" + json_quoted(text) + "}");
    }
    const qv_a11y_tree* tree = a.ed->a11y_tree;
    int32_t dialog = qv_a11y_find(tree, 0, QV_A11Y_DIALOG, "Criar um Bloco", 0);
    ASSERT_GE(dialog, 0) << a.tree();
    const qv_a11y_node_rec box = *qv_a11y_node(tree, dialog);
    const float left = box.x + 14, right = box.x + box.w - 14;
    ASSERT_EQ(part_nodes(tree).size(), 7u) << a.tree();
    bool any_hidden = false;
    // Forth and back along the row, so that it slides both ways.
    for (int k : {0, 1, 2, 3, 4, 5, 6, 3, 0, 6, 0}) {
        SCOPED_TRACE("part " + std::to_string(k));
        tree = a.ed->a11y_tree;
        std::vector<int32_t> parts = part_nodes(tree);
        ASSERT_EQ(parts.size(), 7u) << a.tree();
        int shown = 0;
        for (int32_t p : parts) {
            const qv_a11y_node_rec* n = qv_a11y_node(tree, p);
            if (n->states & offscreen) continue;
            ++shown;
            EXPECT_GE(n->x, left - 0.5f) << n->name;
            EXPECT_LE(n->x + n->w, right + 0.5f) << n->name;
            EXPECT_GE(n->px, n->x);
            EXPECT_LE(n->px, n->x + n->w);
        }
        any_hidden = any_hidden || shown < 7;
        EXPECT_EQ(qv_a11y_do_action(a.ed->a11y_tree, parts[k], QV_A11Y_ACTIVATE), 1);
        a.settle();
        tree = a.ed->a11y_tree;
        ASSERT_GE(qv_a11y_find(tree, 0, QV_A11Y_DIALOG, "Criar um Bloco", 0), 0) << a.tree();
        EXPECT_EQ(a.ed->dlg.selected, k);
        parts = part_nodes(tree);
        ASSERT_EQ(parts.size(), 7u);
        const qv_a11y_node_rec* n = qv_a11y_node(tree, parts[k]);
        EXPECT_TRUE(n->states & QV_A11Y_SELECTED);
        EXPECT_FALSE(n->states & offscreen);
    }
    // The row is wider than the box: some parts were out of view.
    EXPECT_TRUE(any_hidden);
    // The name selected, the row starts at the box's left: the label lies clipped away past
    // its right edge. A press on the right margin, where the row runs on undrawn, selects
    // nothing there; the dialog stays open.
    ASSERT_EQ(a.ed->dlg.selected, 0);
    const qv_a11y_node_rec* row = qv_a11y_node(
        a.ed->a11y_tree, qv_a11y_find(a.ed->a11y_tree, 0, QV_A11Y_BLOCK, "Protótipo", 0));
    ASSERT_NE(row, nullptr);
    float mx = right + 7, my = row->y + row->h / 2;
    window_frame(a, W, H, mx, my);
    window_frame(a, W, H, mx, my, true);
    window_frame(a, W, H, mx, my, false, true);
    edh::frame(a.h);
    EXPECT_TRUE(a.ed->dlg.open);
    EXPECT_EQ(a.ed->dlg.selected, 0);
    EXPECT_GE(qv_a11y_find(a.ed->a11y_tree, 0, QV_A11Y_DIALOG, "Criar um Bloco", 0), 0);
}

namespace {

// The define dialog's row as the user reads it: the block's name in brackets, then each
// part's text.
std::vector<std::string> define_row(const ed_state* ed) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < ed->dlg.n_parts; ++i) {
        const ed_part& p = ed->dlg.parts[i];
        out.push_back(p.kind == ED_PART_NAME ? "[" + std::string(ed->dlg.name) + "]" : p.text);
    }
    return out;
}

// The centre and size of the dialog's icon of that code point as it draws it now; found 0
// when it draws none, more than 1 when several.
struct drawn_icon {
    int found = 0;
    float x = 0, y = 0, size = 0;
};

drawn_icon define_icon(ed_state* ed, uint32_t cp) {
    const char glyph[4] = {(char)(0xE0 | (cp >> 12)), (char)(0x80 | ((cp >> 6) & 0x3F)),
                           (char)(0x80 | (cp & 0x3F)), 0};
    qv_renderable* list = qv_renderable_acquire();
    drawn_icon at;
    if (!list) return at;
    dlg_draw(ed, list);
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind != QV_DRAW_TEXT || std::strcmp(c.text, glyph) != 0) continue;
        ++at.found;
        at.size = c.size;
        at.x = c.x + c.size / 2;
        at.y = c.y - c.size / 2;
    }
    qv_renderable_release(list);
    return at;
}

}  // namespace

// A row wider than the dialog (a name and eight inputs of 31 letters) with a part selected
// at either end of the row or in its middle, the middle one also with the row slid by the
// wheel to either end, at window sizes from 2560 x 1440 to 533 x 387: each of the selected
// part's tools is published over the button drawn for it, in view, and pressed there,
// through the tools or with the pointer, it moves or deletes that part; a tool that can do
// nothing to it (the first part moved left, the last right, the name deleted with no label
// after it) answers no "Feito" and changes nothing.
TEST(EditorInterfaceTools, TheDefineDialogsToolsAreWhereTheyAreDrawn) {
    constexpr uint32_t offscreen = 1024;
    struct tool {
        const char* name;
        uint32_t icon;
        float w;
        int step;  // -1 left, 0 delete, 1 right
    };
    const tool tools[] = {{"Mover para a esquerda", 0xE5CB, 34, -1},
                          {"Apagar a parte", 0xE92E, 32, 0},
                          {"Mover para a direita", 0xE5CC, 34, 1}};
    // 1280 x 800 and 2560 x 1440 at scale 1 and 1.5, and the least window.
    const struct {
        int w, h;
    } sizes[] = {{1280, 800}, {853, 533}, {2560, 1440}, {1707, 960}, {533, 387}};
    // The part selected (0 the name, 8 the last input), the wheel's turn over the dialog
    // afterwards (up slides the row to its start) and whether each tool acts on the part.
    struct select {
        int part;
        float wheel;
        bool acts[3];
    };
    const select cases[] = {{0, 0, {false, false, true}},
                            {4, 0, {true, true, true}},
                            {8, 0, {true, true, false}},
                            {4, 60, {true, true, true}},
                            {4, -60, {true, true, true}}};
    auto button = [](const char* name) {
        return R"j({"role": "botão", "name": )j" + json_quoted(name) + "}";
    };
    // Opens the dialog, types a name and eight inputs, selects the part, turns the wheel,
    // checks the tool's node against its drawn button and presses it as asked.
    auto try_tool = [&](Agent& a, int w, int h, const select& c, const tool& t, bool pointer) {
        std::string text;
        ASSERT_TRUE(a.act(button("Criar um Bloco"), &text)) << text;
        a.tool("ui_type", R"j({"text": "mover partes"})j");
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(a.act(button("Adicionar entrada de número ou texto"), &text)) << text;
            a.tool("ui_type", R"j({"text": )j" + json_quoted(std::string(31, 'a' + i)) + "}");
        }
        const std::vector<std::string> row = define_row(a.ed);
        ASSERT_EQ(row.size(), 9u);
        std::string part = c.part == 0
                               ? R"j({"role": "campo de texto", "name": "Nome do bloco"})j"
                               : R"j({"role": "item", "name": )j" + json_quoted(row[c.part]) + "}";
        ASSERT_TRUE(a.act(part, &text)) << text;
        a.settle();
        ASSERT_EQ(a.ed->dlg.selected, c.part);
        const qv_a11y_tree* tree = a.ed->a11y_tree;
        int32_t dialog = qv_a11y_find(tree, 0, QV_A11Y_DIALOG, "Criar um Bloco", 0);
        ASSERT_GE(dialog, 0) << a.tree();
        const qv_a11y_node_rec box = *qv_a11y_node(tree, dialog);
        ASSERT_GT(a.ed->dlg.geom[8].x + a.ed->dlg.geom[8].w, box.w);
        if (c.wheel != 0) {
            edh::frame_input in;
            in.win_w = w, in.win_h = h;
            in.x = box.x + box.w / 2, in.y = box.y + box.h / 2;
            in.wheel_y = c.wheel;
            edh::input_frame(a.h, in);
            window_frame(a, w, h);
            a.settle();
            tree = a.ed->a11y_tree;
            // The row's far end from the wheel's side lies out of view, its near end in it.
            std::vector<int32_t> parts = part_nodes(tree);
            ASSERT_EQ(parts.size(), 9u);
            EXPECT_TRUE(qv_a11y_node(tree, parts[c.wheel > 0 ? 8 : 0])->states & offscreen);
            EXPECT_FALSE(qv_a11y_node(tree, parts[c.wheel > 0 ? 0 : 8])->states & offscreen);
            dialog = qv_a11y_find(tree, 0, QV_A11Y_DIALOG, "Criar um Bloco", 0);
            ASSERT_GE(dialog, 0);
        }
        int32_t node = qv_a11y_find(tree, dialog, QV_A11Y_BUTTON, t.name, 0);
        ASSERT_GE(node, 0) << a.tree();
        const qv_a11y_node_rec n = *qv_a11y_node(tree, node);
        // The node is the drawn button: its box centred on the icon, in view.
        drawn_icon icon = define_icon(a.ed, t.icon);
        ASSERT_EQ(icon.found, 1);
        EXPECT_NEAR(n.x + n.w / 2, icon.x, 0.01f);
        EXPECT_NEAR(n.y + n.h / 2, icon.y, 0.01f);
        EXPECT_EQ(n.w, t.w);
        EXPECT_EQ(n.h, 32);
        EXPECT_LE(icon.size, 32);
        EXPECT_FALSE(n.states & offscreen);
        EXPECT_GE(n.x, box.x);
        EXPECT_LE(n.x + n.w, box.x + box.w);
        EXPECT_GE(n.px, n.x);
        EXPECT_LE(n.px, n.x + n.w);
        EXPECT_GE(n.py, n.y);
        EXPECT_LE(n.py, n.y + n.h);
        // What the tool does to the row.
        bool acts = c.acts[&t - tools];
        std::vector<std::string> want = row;
        int selected = c.part;
        if (acts && t.step == 0) {
            want.erase(want.begin() + c.part);
            selected = -1;
        } else if (acts) {
            selected = c.part + t.step;
            std::swap(want[c.part], want[selected]);
        }
        if (pointer) {
            window_frame(a, w, h, n.px, n.py);
            window_frame(a, w, h, n.px, n.py, true);
            window_frame(a, w, h, n.px, n.py, false, true);
            window_frame(a, w, h);
        } else {
            bool done = a.act(button(t.name), &text);
            EXPECT_EQ(done, acts) << text;
            if (done) EXPECT_EQ(text.rfind("Feito", 0), 0u) << text;
            a.settle();
        }
        EXPECT_TRUE(a.ed->dlg.open);
        EXPECT_EQ(define_row(a.ed), want);
        EXPECT_EQ(a.ed->dlg.selected, selected);
        ASSERT_TRUE(a.act(R"j({"name": "Cancelar", "within": "Criar um Bloco"})j", &text)) << text;
        ASSERT_EQ(a.ed->window_w, w);
    };
    for (const auto& size : sizes) {
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        window_frame(a, size.w, size.h);
        ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Meus Blocos"})j"));
        for (const select& c : cases)
            for (const tool& t : tools)
                for (bool pointer : {false, true}) {
                    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + ", part " +
                                 std::to_string(c.part) + ", wheel " +
                                 std::to_string((int)c.wheel) + ", " + t.name +
                                 (pointer ? ", pressed" : ", ui_action"));
                    try_tool(a, size.w, size.h, c, t, pointer);
                    if (HasFatalFailure()) return;
                }
    }
}

// Each part of the block being defined is reached by a name of its own: an input without a
// name by its kind and number ("Entrada 2"), one with a name by that name; and the tree says
// which components lie off the screen.
TEST(EditorInterfaceTools, EachPartOfANewBlockIsReachedByItsOwnName) {
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    std::string text;
    ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Meus Blocos"})j", &text)) << text;
    ASSERT_TRUE(a.act(R"j({"role": "botão", "name": "Criar um Bloco"})j", &text)) << text;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(a.act(R"j({"name": "Adicionar entrada de número ou texto"})j", &text)) << text;
    std::string tree = a.tree("Criar um Bloco");
    EXPECT_TRUE(has_line(tree, "Entrada 1, item")) << tree;
    EXPECT_TRUE(has_line(tree, "Entrada 2, item")) << tree;
    ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Entrada 2", "action": "edit"})j", &text))
        << text;
    a.tool("ui_type", R"j({"text": "graus"})j");
    ASSERT_EQ(a.ed->dlg.n_parts, 3);
    EXPECT_STREQ(a.ed->dlg.parts[1].text, "");
    EXPECT_STREQ(a.ed->dlg.parts[2].text, "graus");
    tree = a.tree("Criar um Bloco");
    EXPECT_TRUE(has_line(tree, "Entrada 1, item")) << tree;
    EXPECT_TRUE(has_line(tree, "graus, item")) << tree;
    ASSERT_TRUE(a.act(R"j({"role": "item", "name": "Entrada 1", "action": "edit"})j", &text))
        << text;
    a.tool("ui_type", R"j({"text": "vezes"})j");
    EXPECT_STREQ(a.ed->dlg.parts[1].text, "vezes");
    EXPECT_STREQ(a.ed->dlg.parts[2].text, "graus");
    ASSERT_TRUE(a.act(R"j({"name": "Cancelar", "within": "Criar um Bloco"})j", &text)) << text;

    // The console's lines scrolled out of its card are in the tree, marked off the screen;
    // the last one, shown, is not.
    answer added;
    a.call("add_scratchblocks",
           R"j({"code": "when flag clicked\nrepeat (60)\nsay [linha]\nend\nsay [fim]"})j", &added);
    ASSERT_FALSE(added.is_error) << added.text;
    edh::flag(a.h);
    a.settle();
    std::string console = a.tree("Console");
    int off = 0, shown_last = 0;
    for (const shown& s : nodes_of(console, "texto")) {
        bool marked = s.line.find("(fora da tela)") != std::string::npos;
        if (s.line.rfind("linha", 0) == 0) off += marked;
        if (s.line.rfind("fim", 0) == 0) shown_last += marked ? -100 : 1;
    }
    EXPECT_GT(off, 0) << console;
    EXPECT_EQ(shown_last, 1) << console;
}
