// What a variable holds from a run (a tensor, a layer's output) across everything that
// resets runs or remakes types: a user block made, stored, edited; a project saved and a run
// started after a definition's head changed; scratchblocks with a "define" pasted, imported
// or added through MCP; a module or a library loaded or reloaded; a project opened; the
// editor's end. Only the going of what the value depends on (its own type's library
// unloaded or reloaded, or the block that owns it), a project opened and the editor's end
// take it, and the status names what was lost; a value computed from one that goes stays.
// The rows cover every caller of the resets and type remakes found in the editor's sources.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "dialogs/define.h"
#include "edmcp/edmcp.h"
#include "journey.h"
#include "qv_blueprint.h"
#include "quovix/graphics.h"
#include "quovix/input.h"
#include "quovix/tensor.h"
#include "sbed/sbed.h"
#include "user/user.h"

namespace {

namespace fs = std::filesystem;

// A stack with no hat, run by a press on it: a tensor in "xs", a layer's output in "y" and
// a tensor computed from it in "s"; and a green-flag stack that touches none.
const char* const k_values = R"({"clear": true, "stacks": [
    {"x": 40, "y": 40, "blocks": [
        {"type": "Tensor.Seed", "inputs": ["5"], "id": "make"},
        {"type": "Variables.Set", "inputs": ["xs",
            {"type": "Tensor.Full", "inputs": ["1", "2,3"]}]},
        {"type": "Variables.Set", "inputs": ["y", {"type": "AI.Linear", "inputs": [
            {"type": "Variables.Get", "inputs": ["xs"]}, "2"]}]},
        {"type": "Variables.Set", "inputs": ["s", {"type": "Tensor.Mul", "inputs": [
            {"type": "Variables.Get", "inputs": ["y"]},
            {"type": "Variables.Get", "inputs": ["y"]}]}]}]},
    {"x": 40, "y": 300, "blocks": [{"type": "Events.WhenRun"},
        {"type": "IO.Print", "inputs": ["oi", ""]}]}]})";

// The numbers of the tensor a variable holds; empty when it holds none.
std::vector<float> tensor_in(edh::harness* h, const char* name) {
    const qv_value* v = qv_vars_get(name);
    const qv_tensor_api* api = qv_tensor_api_find(edh::runtime(h));
    const qv_tensor* t = v && api ? api->of_value(v->kind, v->payload) : nullptr;
    return t ? std::vector<float>(t->data, t->data + t->numel) : std::vector<float>{};
}

// Whether a message holding `part` was shown: the status line or a notice it became.
bool said(ed_state* ed, const std::string& part) {
    if (std::strstr(ed->status, part.c_str())) return true;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (std::strstr(ed->toasts[i].text, part.c_str())) return true;
    return false;
}

void run_idle(edh::harness* h) {
    for (int i = 0; i < 400 && edh::editor(h)->running; ++i) edh::run_until_idle(h, 50, 16);
}

// The tensors the stack made, kept to compare with after a row; the status and notices of
// the making cleared, so that what the row's check reads is what the row made said.
void keep_values(edh::harness* h, std::vector<float>* xs, std::vector<float>* y,
                 std::vector<float>* s) {
    *xs = tensor_in(h, "xs");
    *y = tensor_in(h, "y");
    *s = tensor_in(h, "s");
    EXPECT_EQ(xs->size(), 6u);
    EXPECT_EQ(y->size(), 4u);
    EXPECT_EQ(s->size(), 4u);
    for (size_t i = 0; i < s->size() && i < y->size(); ++i)
        EXPECT_FLOAT_EQ((*s)[i], (*y)[i] * (*y)[i]);
    edh::editor(h)->status[0] = 0;
    edh::editor(h)->toast_count = 0;
}

// What a row expects: the variables that keep their tensors, and, when some are lost, the
// words that name them.
struct outcome {
    bool xs_kept, y_kept, s_kept;
    const char* lost_said;  // empty: nothing said about lost values
};

const char* const k_lost = "zeradas com a library do seu valor: ";

// Every variable holding an instance holds a live tensor, and reads as the variables panel
// shows it: a value that went is 0, never a pointer to what is gone.
void check_every_variable(edh::harness* h) {
    const qv_tensor_api* api = qv_tensor_api_find(edh::runtime(h));
    for (int32_t i = 0; i < qv_vars_global_count(); ++i) {
        const qv_value* v = qv_vars_global_value(i);
        if (v->kind != QV_BLOCK) continue;
        EXPECT_TRUE(api && api->of_value(v->kind, v->payload)) << qv_vars_global_name(i);
        char text[128] = "";
        qv_value_to_text(*v, text, sizeof text);
        EXPECT_EQ(std::string(text).rfind("tensor ", 0), 0u) << qv_vars_global_name(i) << text;
    }
}

void check(edh::harness* h, const std::vector<float>& xs, const std::vector<float>& y,
           const std::vector<float>& s, const outcome& want) {
    ed_state* ed = edh::editor(h);
    EXPECT_EQ(tensor_in(h, "xs"), want.xs_kept ? xs : std::vector<float>{});
    EXPECT_EQ(tensor_in(h, "y"), want.y_kept ? y : std::vector<float>{});
    EXPECT_EQ(tensor_in(h, "s"), want.s_kept ? s : std::vector<float>{});
    if (want.lost_said[0])
        EXPECT_TRUE(said(ed, std::string(k_lost) + want.lost_said)) << ed->status;
    else
        EXPECT_FALSE(said(ed, k_lost)) << ed->status;
    check_every_variable(h);
}

// ------------------------------------------------------------ the learner's rows

// A learner's editor with the values made by a press on their stack, and a definition
// "dobro (n)" whose head lies in the code tab.
struct Values : journey::Learner {
    std::vector<float> xs, y, s;
    Values() {
        std::string why;
        EXPECT_EQ(edh::build(h, k_values, &why), 2) << why;
        char error[200] = "";
        EXPECT_EQ(ed_scratchblocks_import(ed(), pool(), "define dobro (n)\n", nullptr, 0, error,
                                          600, 40, sizeof error),
                  1)
            << error;
        settle(3);
        press_node(in_view([&] { return block_node(edh::block(h, "make")); }));
        run_idle(h);
        settle(2);
        keep_values(h, &xs, &y, &s);
    }
    // A "devolva" dropped below the head of "dobro": its outputs changed, its type not yet.
    void head_changed() {
        play({{"nomeia", "head", "defina"},
              {"pega", "Meus Blocos", "devolva (", "abaixo head", "ret"}});
    }
};

struct learner_row {
    const char* name;
    std::function<void(Values&)> act;
    outcome want;
};
void PrintTo(const learner_row& row, std::ostream* os) { *os << row.name; }

const journey::step k_new_block[] = {
    {"aperta", "Nova aba"}, {"item", "Novo bloco"}, {"escreve", "bloco"}, {"aperta", "OK"}};

void new_block(Values& v) {
    v.play(std::vector<journey::step>(std::begin(k_new_block), std::end(k_new_block)));
}

const learner_row k_learner_rows[] = {
    {"Novo bloco > OK", [](Values& v) { new_block(v); }, {true, true, true, ""}},
    {"Salvar numa aba de definição",
     [](Values& v) {
         new_block(v);
         v.play({{"aperta", "Salvar"}});
     },
     {true, true, true, ""}},
    {"Editar > OK",
     [](Values& v) {
         new_block(v);
         v.play({{"aperta", "Salvar"}, {"aperta", "Editar bloco"}, {"aperta", "OK"}});
     },
     {true, true, true, ""}},
    {"Editar > uma entrada apagada > OK",
     [](Values& v) {
         v.play({{"aperta", "Nova aba"},
                 {"item", "Novo bloco"},
                 {"escreve", "bloco"},
                 {"aperta", "Adicionar entrada de número ou texto"},
                 {"escreve", "n"},
                 {"aperta", "OK"},
                 {"aperta", "Salvar"},
                 {"aperta", "Editar bloco"},
                 {"item", "n"},
                 {"aperta", "Apagar a parte"},
                 {"aperta", "OK"}});
         ed_user_block* ub = user_find(v.ed(), "bloco");
         ASSERT_NE(ub, nullptr);
         EXPECT_EQ(ub->n_in, 0) << "the input was not removed";
     },
     {true, true, true, ""}},
    {"projeto salvo depois de mudar a cabeça",
     [](Values& v) {
         v.head_changed();
         const std::string path = v.dir + "/projeto.json";
         v.save(path);
         ed_user_block* ub = user_find(v.ed(), "dobro");
         ASSERT_NE(ub, nullptr);
         EXPECT_EQ(ub->n_out, 1) << "the save did not follow the head";
         // A value the record cannot hold is left out and named, never stored as 0.
         EXPECT_TRUE(said(v.ed(), "deixadas de fora: xs, y, s")) << v.ed()->status;
         char error[200] = "";
         qv_bp_project* p = qv_blueprint_load_file(path.c_str(), error, sizeof error);
         ASSERT_NE(p, nullptr) << error;
         for (int32_t i = 0; i < p->var_count; ++i) {
             EXPECT_STRNE(p->variables[i].name, "xs");
             EXPECT_STRNE(p->variables[i].name, "y");
             EXPECT_STRNE(p->variables[i].name, "s");
         }
         qv_blueprint_free(p);
     },
     {true, true, true, ""}},
    {"bandeira depois de mudar a cabeça",
     [](Values& v) {
         v.head_changed();
         v.run();
         ed_user_block* ub = user_find(v.ed(), "dobro");
         ASSERT_NE(ub, nullptr);
         EXPECT_EQ(ub->n_out, 1) << "the run did not follow the head";
         EXPECT_EQ(v.console(), "oi\n");
     },
     {true, true, true, ""}},
    {"scratchblocks com define colados",
     [](Values& v) {
         ASSERT_TRUE(qv_graphics_set_clipboard("define quadrado (n)\nsay (n)\n"));
         v.play({{"aperta", "Exportar"}, {"item", "Colar scratchblocks"}});
         EXPECT_NE(user_find(v.ed(), "quadrado"), nullptr) << v.ed()->status;
     },
     {true, true, true, ""}},
    {"módulo do editor recarregado",
     [](Values& v) {
         const int32_t before = v.ed()->module_reloads;
         const std::string link = v.dir + "/modules/libquovix-editor-widgets.so";
         // A new file at the module's path, as a build writes it.
         fs::copy_file(QV_WIDGETS_MODULE, link + ".new");
         fs::rename(link + ".new", link);
         for (int i = 0; i < 400 && v.ed()->module_reloads == before; ++i)
             v.frame({.x = 0, .y = 0});
         EXPECT_GT(v.ed()->module_reloads, before) << "the module was not reloaded";
     },
     {true, true, true, ""}},
    {"projeto aberto",
     [](Values& v) {
         const std::string path = v.dir + "/outro.json";
         v.save(path);
         v.open(path);
     },
     {false, false, false, ""}},
};

class HeldValuesJourney : public ::testing::TestWithParam<learner_row> {};

TEST_P(HeldValuesJourney, KeepsWhatVariablesHoldUnlessTheirTypeGoes) {
    const learner_row& row = GetParam();
    Values v;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(v.xs.size(), 6u);
    row.act(v);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    check(v.h, v.xs, v.y, v.s, row.want);
    EXPECT_EQ(v.console().find("[ERRO]"), std::string::npos) << v.console();
}

std::string row_name(const ::testing::TestParamInfo<learner_row>& info) {
    return "row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Entrances, HeldValuesJourney, ::testing::ValuesIn(k_learner_rows),
                         row_name);

// ------------------------------------------------------------ rows with no press of their own

// The language core linked in, the tensor and AI libraries loaded from copies of their
// files, as a user's libraries are: so that they can change under the editor. A plug-in
// given first is named on the command line before them.
struct FileLibraries {
    std::string dir;
    edh::harness* h = nullptr;
    std::vector<float> xs, y, s;
    explicit FileLibraries(const char* first_plugin = nullptr) {
        std::string pattern = qv_tmp() + "/held-XXXXXX";
        if (mkdtemp(pattern.data())) dir = pattern;
        fs::copy_file(QV_TENSOR_PLUGIN, dir + "/libquovix-tensor.so");
        fs::copy_file(QV_AI_PLUGIN, dir + "/libquovix-ai.so");
        static const char* const names[] = {"quovix-events", "quovix-control",   "quovix-errors",
                                            "quovix-input",  "quovix-operators", "quovix-number",
                                            "quovix-string", "quovix-variables", "quovix-vector",
                                            "quovix-pen",    "quovix-appearance"};
        const std::string tensor = dir + "/libquovix-tensor.so", ai = dir + "/libquovix-ai.so";
        const std::string first =
            first_plugin ? dir + "/" + fs::path(first_plugin).filename().string() : "";
        if (first_plugin) fs::copy_file(first_plugin, first);
        const char* paths[] = {first.c_str(), tensor.c_str(), ai.c_str()};
        edh::options o;
        o.libraries = names;
        o.library_count = static_cast<int>(sizeof names / sizeof *names);
        o.paths = first_plugin ? paths : paths + 1;
        o.path_count = first_plugin ? 3 : 2;
        std::string why;
        qv_vars_clear();
        h = edh::open(o, &why);
        EXPECT_NE(h, nullptr) << why;
        if (!h) return;
        make();
        keep_values(h, &xs, &y, &s);
    }
    ~FileLibraries() {
        if (h) edh::close(h);
        qv_vars_clear();
        if (!dir.empty()) fs::remove_all(dir);
    }
    static std::string qv_tmp() {
        const char* t = std::getenv("TMPDIR");
        return t && *t ? t : "/tmp";
    }
    ed_state* ed() { return edh::editor(h); }
    void make() {
        std::string why;
        EXPECT_EQ(edh::build(h, k_values, &why), 2) << why;
        edh::click(h, edh::block(h, "make"));
        run_idle(h);
    }
    // A new file put at the library's path, as a build writes it.
    std::string replace(const char* plugin, const char* file) {
        const std::string to = dir + "/" + file;
        fs::copy_file(plugin, to + ".new", fs::copy_options::overwrite_existing);
        fs::rename(to + ".new", to);
        return to;
    }
    // Frames until the editor's change check has reloaded the changed files.
    void reloaded() {
        ed()->check_counter = 0;
        for (int i = 0; i < 300 && !said(ed(), "Hot reload"); ++i) edh::frame(h);
        EXPECT_TRUE(said(ed(), "Hot reload")) << ed()->status;
    }
    // The AI library reloaded with a plug-in watching unloads beside the editor: both are
    // told, the plug-in writing what went in "descargas", the editor letting go of y.
    void ai_reloaded_told_to_plugin() {
        replace(QV_AI_PLUGIN, "libquovix-ai.so");
        reloaded();
        const qv_value* told = qv_vars_get("descargas");
        ASSERT_NE(told, nullptr);
        char text[64] = "";
        qv_value_to_text(*told, text, sizeof text);
        EXPECT_STREQ(text, "quovix-ai");
    }
    // "dobro" returns a tensor of 2s; a stack keeps in "w" the product of what it returned,
    // read back from "v", and then sets "v" to 0: the blocks that passed that tensor on are
    // kept for "w" while the block that owned it goes at the next reset. Twice the stacks
    // run and the AI library is reloaded (y goes, named); then "Editar definição" > OK
    // remakes dobro's type. Nothing more goes: "w" was computed already.
    void reporter_edited() {
        std::string why;
        ASSERT_EQ(edh::build(h, R"({"stacks": [
            {"x": 600, "y": 40, "blocks": [{"type": "Port.Define", "inputs": ["dobro"]},
                {"type": "Port.Out", "inputs": ["ret",
                    {"type": "Tensor.Full", "inputs": ["2", "2,2"]}]}]},
            {"x": 600, "y": 300, "blocks": [
                {"type": "Variables.Set", "inputs": ["v", {"type": "User.dobro"}], "id": "use"},
                {"type": "Variables.Set", "inputs": ["w", {"type": "Tensor.Mul", "inputs": [
                    {"type": "Variables.Get", "inputs": ["v"]},
                    {"type": "Variables.Get", "inputs": ["v"]}]}]},
                {"type": "Variables.Set", "inputs": ["v", "0"]}]}]})",
                             &why),
                  2)
            << why;
        const std::vector<float> fours(4, 4.0f);
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* stack : {"make", "use"}) {
                edh::click(h, edh::block(h, stack));
                run_idle(h);
            }
            ASSERT_EQ(tensor_in(h, "w"), fours) << edh::console(h);
            ed()->status[0] = 0;
            ed()->toast_count = 0;
            replace(QV_AI_PLUGIN, "libquovix-ai.so");
            reloaded();
            EXPECT_TRUE(said(ed(), std::string(k_lost) + "y")) << ed()->status;
            EXPECT_EQ(tensor_in(h, "w"), fours);
        }
        ed()->status[0] = 0;
        ed()->toast_count = 0;
        ed_user_block* ub = user_find(ed(), "dobro");
        ASSERT_NE(ub, nullptr);
        dlg_open(ed(), static_cast<int32_t>(ub - ed()->users));
        ASSERT_TRUE(dlg_confirm(ed())) << ed()->status;
        EXPECT_TRUE(said(ed(), "atualizado")) << ed()->status;
        EXPECT_EQ(tensor_in(h, "w"), fours);
        const qv_value* v = qv_vars_get("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, QV_INTEGER);
    }
    std::string call_tool(const char* tool, const std::string& arguments) {
        const std::string message =
            R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": ")" +
            std::string(tool) + R"(", "arguments": )" + arguments + "}}";
        int status = 0;
        char* reply = ed_mcp_handle(ed(), message.c_str(), &status);
        std::string text = reply ? reply : "";
        std::free(reply);
        return text;
    }
};

struct direct_row {
    const char* name;
    std::function<void(FileLibraries&)> act;
    outcome want;
    const char* first_plugin = nullptr;  // named on the command line before the others
};
void PrintTo(const direct_row& row, std::ostream* os) { *os << row.name; }

const direct_row k_direct_rows[] = {
    {"uma library nova carregada",
     [](FileLibraries& f) {
         fs::copy_file(QV_JSON_PLUGIN, f.dir + "/libquovix-json.so");
         EXPECT_TRUE(hotlib_load(f.ed(), (f.dir + "/libquovix-json.so").c_str())) << f.ed()->status;
     },
     {true, true, true, ""}},
    {"outra library recarregada (arquivo mudado)",
     [](FileLibraries& f) {
         fs::copy_file(QV_JSON_PLUGIN, f.dir + "/libquovix-json.so");
         ASSERT_TRUE(hotlib_load(f.ed(), (f.dir + "/libquovix-json.so").c_str()));
         f.replace(QV_JSON_PLUGIN, "libquovix-json.so");
         f.reloaded();
     },
     {true, true, true, ""}},
    {"Carregar library... de outra library mudada",
     [](FileLibraries& f) {
         const std::string path = f.dir + "/libquovix-json.so";
         fs::copy_file(QV_JSON_PLUGIN, path);
         ASSERT_TRUE(hotlib_load(f.ed(), path.c_str()));
         f.replace(QV_JSON_PLUGIN, "libquovix-json.so");
         EXPECT_TRUE(hotlib_load(f.ed(), path.c_str()));
         EXPECT_TRUE(said(f.ed(), "Recarregada")) << f.ed()->status;
     },
     {true, true, true, ""}},
    {"a library da camada recarregada",
     [](FileLibraries& f) {
         f.replace(QV_AI_PLUGIN, "libquovix-ai.so");
         f.reloaded();
     },
     {true, false, true, "y"}},
    {"Carregar library... da camada mudada",
     [](FileLibraries& f) {
         const std::string path = f.replace(QV_AI_PLUGIN, "libquovix-ai.so");
         EXPECT_TRUE(hotlib_load(f.ed(), path.c_str()));
         EXPECT_TRUE(said(f.ed(), "Recarregada")) << f.ed()->status;
     },
     {true, false, true, "y"}},
    {"um bloco que devolve um tensor editado depois de recargas",
     [](FileLibraries& f) { f.reporter_edited(); },
     {true, false, true, ""}},
    {"uma library que também observa as descargas",
     [](FileLibraries& f) {
         const std::string path = f.dir + "/libquovix-vigia.so";
         fs::copy_file(QV_WATCHER_PLUGIN, path);
         ASSERT_TRUE(hotlib_load(f.ed(), path.c_str())) << f.ed()->status;
         f.ai_reloaded_told_to_plugin();
     },
     {true, false, true, "y"}},
    {"a library da camada recarregada, com os observadores tomados por outra",
     [](FileLibraries& f) {
         // The plug-in took every place the editor's watcher left, and was told too.
         f.ai_reloaded_told_to_plugin();
         EXPECT_FALSE(said(f.ed(), "não será avisado")) << f.ed()->status;
     },
     {true, false, true, "y"},
     QV_WATCHERS_PLUGIN},
    {"a library dos tensores recarregada",
     [](FileLibraries& f) {
         f.replace(QV_TENSOR_PLUGIN, "libquovix-tensor.so");
         f.reloaded();
     },
     {false, false, false, "xs, y, s"}},
    {"a library dos tensores mudada, carregada de novo (ou solta na janela)",
     [](FileLibraries& f) {
         const std::string path = f.replace(QV_TENSOR_PLUGIN, "libquovix-tensor.so");
         EXPECT_TRUE(hotlib_load(f.ed(), path.c_str()));
         EXPECT_TRUE(said(f.ed(), "Recarregada")) << f.ed()->status;
     },
     {false, false, false, "xs, y, s"}},
    {"scratchblocks com define importados de um arquivo",
     [](FileLibraries& f) {
         const std::string path = f.dir + "/quadrado.sb";
         std::ofstream(path) << "define quadrado (n)\nsay (n)\n";
         EXPECT_TRUE(sb_open_file(f.ed(), path.c_str())) << f.ed()->status;
         EXPECT_NE(user_find(f.ed(), "quadrado"), nullptr);
     },
     {true, true, true, ""}},
    {"scratchblocks com define pelo MCP",
     [](FileLibraries& f) {
         const std::string reply =
             f.call_tool("add_scratchblocks", R"({"code": "define quadrado (n)\nsay (n)\n"})");
         EXPECT_NE(user_find(f.ed(), "quadrado"), nullptr) << reply;
     },
     {true, true, true, ""}},
    {"um bloco renomeado",
     [](FileLibraries& f) {
         char error[200] = "";
         ASSERT_EQ(ed_scratchblocks_import(f.ed(), &f.ed()->tabs[0].pool, "define dobro (n)\n",
                                           nullptr, 0, error, 600, 40, sizeof error),
                   1)
             << error;
         EXPECT_TRUE(user_rename(f.ed(), user_find(f.ed(), "dobro"), "duplo"));
     },
     {true, true, true, ""}},
};

class HeldValuesDirect : public ::testing::TestWithParam<direct_row> {};

TEST_P(HeldValuesDirect, KeepsWhatVariablesHoldUnlessTheirTypeGoes) {
    const direct_row& row = GetParam();
    FileLibraries f(row.first_plugin);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.xs.size(), 6u);
    row.act(f);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    edh::frame(f.h);  // the variables panel shows every value
    check(f.h, f.xs, f.y, f.s, row.want);
    // What stays or comes back works: the stack runs again with the libraries there now.
    f.make();
    EXPECT_EQ(tensor_in(f.h, "xs"), f.xs);
    EXPECT_EQ(tensor_in(f.h, "y").size(), 4u);
    EXPECT_EQ(tensor_in(f.h, "s").size(), 4u);
    check_every_variable(f.h);
    EXPECT_EQ(edh::console(f.h).find("[ERRO]"), std::string::npos) << edh::console(f.h);
}

std::string direct_name(const ::testing::TestParamInfo<direct_row>& info) {
    return "row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Entrances, HeldValuesDirect, ::testing::ValuesIn(k_direct_rows),
                         direct_name);

// The editor's end takes every value: nothing it made is left in a variable.
TEST(HeldValuesAtTheEnd, TheEditorsEndTakesThem) {
    FileLibraries f;
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.xs.size(), 6u);
    edh::close(f.h);
    f.h = nullptr;
    for (const char* name : {"xs", "y"}) {
        const qv_value* v = qv_vars_get(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->kind, QV_INTEGER) << name;
    }
}

void ignore_unload(qv_library*, void*) {}

// The editor's watcher keeps its place after the editor's end: a plug-in loaded before the
// next editor (here the test in its stead) that takes every place left does not keep that
// editor from hearing of a reload.
TEST(HeldValuesAtTheEnd, AnEditorMadeAgainHearsOfUnloads) {
    { FileLibraries first; }
    int places[QV_UNLOAD_WATCH_MAX];
    int taken = 0;
    while (taken < QV_UNLOAD_WATCH_MAX && qv_api_watch_unloads(ignore_unload, &places[taken]))
        ++taken;
    EXPECT_EQ(taken, QV_UNLOAD_WATCH_MAX - 1) << "the editor's watcher went with its editor";
    {
        FileLibraries again;
        ASSERT_NE(again.h, nullptr);
        ASSERT_EQ(again.y.size(), 4u);
        again.replace(QV_AI_PLUGIN, "libquovix-ai.so");
        again.reloaded();
        check(again.h, again.xs, again.y, again.s, {true, false, true, "y"});
    }
    for (int i = 0; i < taken; ++i) qv_api_unwatch_unloads(ignore_unload, &places[i]);
}

// ------------------------------------------------------------ every caller has a row

// Each place in the editor's sources that resets runs as types change or remakes a user
// block's type: file, enclosing function, what it calls, how many calls, and the rows above
// that go through it. A new caller, or another call in a known one, has no row and fails.
struct caller {
    const char* file;
    const char* function;
    const char* callee;
    int calls;
    std::vector<std::string> rows;
};

const std::vector<caller>& callers() {
    static const std::vector<caller> k = {
        {"dialogs/define.cpp",
         "dlg_confirm",
         "comp_make_type",
         3,
         {"Novo bloco > OK", "Editar > OK", "Editar > uma entrada apagada > OK",
          "um bloco que devolve um tensor editado depois de recargas"}},
        {"input/input.cpp",
         "ed_handle_input",
         "invalidate_types",
         1,
         {"outra library recarregada (arquivo mudado)", "a library da camada recarregada",
          "a library dos tensores recarregada",
          "um bloco que devolve um tensor editado depois de recargas",
          "uma library que também observa as descargas",
          "a library da camada recarregada, com os observadores tomados por outra"}},
        {"project/project.cpp", "clear_content", "invalidate_types", 1, {"projeto aberto"}},
        {"project/project.cpp", "clear_content", "run_reset_all", 1, {"projeto aberto"}},
        {"project/project.cpp",
         "ed_to_blueprint",
         "define_sync",
         1,
         {"projeto salvo depois de mudar a cabeça"}},
        {"project/project.cpp", "project_load", "comp_make_type", 2, {"projeto aberto"}},
        {"run/run.cpp", "common_start", "define_sync", 1, {"bandeira depois de mudar a cabeça"}},
        {"run/run.cpp",
         "library_going",
         "invalidate_types",
         1,
         {"a library dos tensores recarregada", "a library da camada recarregada",
          "Carregar library... da camada mudada",
          "um bloco que devolve um tensor editado depois de recargas",
          "uma library que também observa as descargas",
          "a library da camada recarregada, com os observadores tomados por outra"}},
        // the importer the MCP tool and QR receive call alike
        {"sbed/sbed.cpp",
         "ed_scratchblocks_import",
         "resync_touched",
         1,
         {"scratchblocks com define pelo MCP"}},
        {"sbed/sbed.cpp",
         "resync_touched",
         "comp_make_type",
         1,
         {"scratchblocks com define colados"}},
        {"sbed/sbed.cpp",
         "sb_import_text_",
         "define_sync",
         1,
         {"scratchblocks com define colados", "scratchblocks com define importados de um arquivo"}},
        {"sbed/sbed.cpp",
         "sb_import_text_",
         "resync_touched",
         1,
         {"scratchblocks com define colados", "scratchblocks com define importados de um arquivo"}},
        {"scene/scene.cpp", "editor_instance_deinit", "run_reset_all", 1, {"o fim do editor"}},
        {"scene/seams.cpp",
         "hotlib_load",
         "invalidate_types",
         1,
         {"Carregar library... de outra library mudada",
          "a library dos tensores mudada, carregada de novo (ou solta na janela)",
          "Carregar library... da camada mudada"}},
        {"user/user.cpp",
         "comp_make_type",
         "invalidate_types",
         1,
         {"Novo bloco > OK", "Salvar numa aba de definição"}},
        {"user/user.cpp", "comp_register", "comp_make_type", 1, {"Salvar numa aba de definição"}},
        {"user/user.cpp",
         "define_sync",
         "comp_make_type",
         1,
         {"projeto salvo depois de mudar a cabeça", "bandeira depois de mudar a cabeça"}},
        {"user/user.cpp", "user_free_all", "run_reset_all", 1, {"projeto aberto"}},
        {"user/user.cpp", "user_rename", "comp_make_type", 1, {"um bloco renomeado"}},
    };
    return k;
}

// (file, function, callee) -> calls, read from the sources: a call's enclosing function is
// the last line before it that starts at the left margin with a name and an opening
// parenthesis.
std::map<std::string, int> calls_in_sources() {
    const std::regex callee(
        R"((^|[^\w])(invalidate_types|run_reset_all|comp_make_type|define_sync|resync_touched)\()");
    const std::regex head(R"(^[A-Za-z_][\w:<>,\*& ]*?([\w:~]+)\()");
    std::map<std::string, int> found;
    const fs::path root = fs::path(QV_SOURCE_DIR) / "libraries/quovix-editor/src";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        std::string line, function = "?";
        const std::string file = fs::relative(entry.path(), root).string();
        while (std::getline(in, line)) {
            std::smatch m;
            bool is_head = std::regex_search(line, m, head) && line.rfind("return", 0) != 0;
            std::string defined = is_head ? m[1].str() : "";
            if (is_head) function = defined;
            const size_t code = line.find_first_not_of(" \t");
            if (code != std::string::npos && line.compare(code, 2, "//") == 0) continue;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), callee);
                 it != std::sregex_iterator(); ++it)
                if ((*it)[2].str() != defined)
                    ++found[file + " " + function + " " + (*it)[2].str()];
        }
    }
    return found;
}

TEST(HeldValuesCallers, EveryCallerOfTheResetsHasARow) {
    std::set<std::string> rows = {"o fim do editor"};
    for (const learner_row& r : k_learner_rows) rows.insert(r.name);
    for (const direct_row& r : k_direct_rows) rows.insert(r.name);
    std::map<std::string, int> expected;
    for (const caller& c : callers()) {
        expected[std::string(c.file) + " " + c.function + " " + c.callee] = c.calls;
        EXPECT_FALSE(c.rows.empty()) << c.file << " " << c.function;
        for (const std::string& row : c.rows) EXPECT_TRUE(rows.count(row)) << "no row " << row;
    }
    const std::map<std::string, int> found = calls_in_sources();
    ASSERT_FALSE(found.empty()) << "no sources read from " << QV_SOURCE_DIR;
    for (const auto& [where, n] : found) {
        auto it = expected.find(where);
        EXPECT_TRUE(it != expected.end()) << "a caller with no row: " << where;
        if (it != expected.end()) EXPECT_EQ(n, it->second) << "calls in " << where;
    }
    for (const auto& [where, n] : expected)
        EXPECT_TRUE(found.count(where)) << "a row for a caller that is gone: " << where;
}

}  // namespace
