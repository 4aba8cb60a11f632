// Projects in the editor: what is saved comes back whole, a save that would lose something
// fails and leaves the old file alone, and crafted files open safely.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "codetab/codetab.h"
#include "edmcp/edmcp.h"
#include "edharness.h"
#include "project/project.h"
#include "qv_variables.h"
#include "sbed/sbed.h"
#include "qv_vector.h"
#include "quovix/vars.h"
#include "user/user.h"
#include "../edmcp/json_access.h"
#include "../fixtures/process.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string tmp(const char* name) {
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

std::string data(const char* name) {
    return std::string(QV_SOURCE_DIR) + "/tests/data/editor_projects/" + name;
}

struct Harness {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    Harness() {
        qv_variables_clear();
        qv_vector_named_clear_all();
    }
    ~Harness() {
        qv_variables_clear();
        qv_vector_named_clear_all();
        edh::close(h);
    }
    std::string run() {
        edh::frame(h, 17);  // F5
        edh::run_until_idle(h, 200, 16);
        return edh::console(h);
    }
};

// A user block with an output, a group, a real, an integer and a text that looks like a
// number, all printed by the green flag's stack.
const char* kProgram = R"({"clear": true, "stacks": [
    {"blocks": [{"type": "Port.Define", "inputs": ["dobro"]},
        {"type": "Port.Out", "inputs": ["r", {"type": "Math.Mul",
            "inputs": [{"type": "Port.In", "inputs": ["n"]}, "2"]}]}]},
    {"x": 400, "blocks": [{"type": "Events.WhenRun"},
        {"type": "IO.Print", "inputs": ["r", {"type": "Variables.Get", "inputs": ["r"]}]},
        {"type": "IO.Print", "inputs": ["s", {"type": "Variables.Get", "inputs": ["s"]}]},
        {"type": "IO.Print", "inputs": ["d", {"type": "User.dobro", "inputs": ["21"]}]},
        {"type": "IO.Print", "inputs": ["l", {"type": "Variables.Get", "inputs": ["l"]}]},
        {"type": "IO.Print", "inputs": ["n", {"type": "List.Var", "inputs": ["nomes"]}]}]}]})";

// "dobro" with one input, made before the description that calls it.
void make_user_block(ed_state* ed) {
    ed_user_block* ub = user_add(ed, "dobro");
    ASSERT_NE(ub, nullptr);
    ub->parts[0].kind = ED_PART_VALUE;
    std::snprintf(ub->parts[0].text, 32, "n");
    ub->n_parts = 1;
    comp_build_input_names(ub);
    ASSERT_TRUE(comp_make_type(ed, ub));
}

void declare_values() {
    qv_value r = qv_value_real(0.1 + 0.2);
    qv_vars_declare_global("r", r);
    qv_value s = qv_value_text("007");
    qv_vars_declare_global("s", s);
    qv_value_free(&s);
    qv_value i = qv_value_integer(-42);
    qv_vars_declare_global("i", i);
    qv_value t = qv_value_text((std::string(299, 'x') + "y").c_str());
    qv_vars_declare_global("t", t);
    qv_value_free(&t);
    // A list variable and a named list, each with a real, a text like a number and a list.
    const char* json = R"([0.30000000000000004, "007", [1, {"k": "v"}], true, null])";
    qv_json_node* items = qv_json_parse(json, nullptr, 0);
    qv_value l = qv_value_json(items);
    qv_vars_declare_global("l", l);
    qv_value_free(&l);
    qv_vector_named_clear_all();
    qv_vector_named_restore("nomes", items);
    qv_json_release(items);
}

TEST(ProjectFiles, SavedProjectReopensWithTheSameRunAndExactValues) {
    std::string path = tmp("p.json");
    std::string console, first;
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        make_user_block(t.ed);
        ASSERT_EQ(edh::build(t.h, kProgram), 2);
        declare_values();
        ed_tab& tab = t.ed->tabs[t.ed->current_tab];
        tab.group_count = 1;
        tab.groups[0] = ed_group{10, 20, 300, 200, 3, "grupo"};
        console = t.run();
        ASSERT_NE(console.find("d = 42"), std::string::npos) << console;
        ASSERT_NE(console.find("007"), std::string::npos) << console;
        path_commit(t.ed, 3, path.c_str());
        EXPECT_TRUE(t.ed->status_ok) << t.ed->status;
        EXPECT_NE(std::strstr(t.ed->status, "Projeto salvo"), nullptr);
        first = slurp(path);
        path_commit(t.ed, 3, path.c_str());
        EXPECT_EQ(slurp(path), first) << "a second save differs";
    }
    std::string jq = "/usr/bin/jq . '" + path + "' >/dev/null 2>&1";
    if (access("/usr/bin/jq", X_OK) == 0) EXPECT_EQ(std::system(jq.c_str()), 0);
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    path_commit(t.ed, 2, path.c_str());
    ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
    EXPECT_NE(std::strstr(t.ed->status, "Projeto aberto"), nullptr);
    const qv_value* r = qv_vars_get("r");
    const qv_value* s = qv_vars_get("s");
    const qv_value* i = qv_vars_get("i");
    ASSERT_TRUE(r && s && i);
    EXPECT_EQ(r->kind, (uint32_t)QV_REAL);
    EXPECT_EQ(r->payload.r, 0.1 + 0.2);
    EXPECT_EQ(s->kind, (uint32_t)QV_TEXT);
    EXPECT_STREQ(s->payload.s, "007");
    EXPECT_EQ(i->kind, (uint32_t)QV_INTEGER);
    EXPECT_EQ(i->payload.i, -42);
    const qv_value* l = qv_vars_get("l");
    ASSERT_TRUE(l && l->kind == QV_JSON);
    char* l_text = qv_json_stringify(l->payload.json);
    EXPECT_STREQ(l_text, R"([0.30000000000000004,"007",[1,{"k":"v"}],true,null])");
    std::free(l_text);
    ASSERT_EQ(qv_vector_named_count(), 1);
    const char* list_name = nullptr;
    char* n_text = qv_json_stringify(qv_vector_named_at(0, &list_name));
    EXPECT_STREQ(list_name, "nomes");
    EXPECT_STREQ(n_text, R"([0.30000000000000004,"007",[1,{"k":"v"}],true,null])");
    std::free(n_text);
    const qv_value* text = qv_vars_get("t");
    ASSERT_TRUE(text && text->kind == QV_TEXT);
    EXPECT_EQ(std::string(text->payload.s), std::string(299, 'x') + "y") << "300 bytes kept";
    ed_tab& tab = t.ed->tabs[t.ed->current_tab];
    ASSERT_EQ(tab.group_count, 1);
    EXPECT_STREQ(tab.groups[0].title, "grupo");
    EXPECT_EQ(t.run(), console);
    // Saving what was opened writes the same bytes.
    std::string again = tmp("p2.json");
    path_commit(t.ed, 3, again.c_str());
    EXPECT_EQ(slurp(again), first);
    std::remove(path.c_str());
    std::remove(again.c_str());
}

// Every variable name a block input holds (63 bytes) is saved and reopened whole.
TEST(ProjectFiles, VariablesWithTheLongestNamesAnInputHoldsAreSaved) {
    std::string path = tmp("nomes.json");
    std::string accented;
    for (int i = 0; i < 31; ++i) accented += "é";
    const std::string names[] = {std::string(63, 'v'), accented + "x"};
    std::string program = R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"})";
    for (const std::string& n : names)
        program += R"(, {"type": "Variables.Set", "inputs": [")" + n + R"(", "5"]})";
    program += "]}]}";
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        ASSERT_EQ(edh::build(t.h, program.c_str()), 1);
        t.run();
        for (const std::string& n : names) ASSERT_NE(qv_vars_get(n.c_str()), nullptr) << n;
        path_commit(t.ed, 3, path.c_str());
        EXPECT_TRUE(t.ed->status_ok) << t.ed->status;
    }
    Harness t;
    ASSERT_NE(t.h, nullptr);
    path_commit(t.ed, 2, path.c_str());
    ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
    for (const std::string& n : names) {
        const qv_value* v = qv_vars_get(n.c_str());
        ASSERT_NE(v, nullptr) << n;
        EXPECT_EQ(qv_value_as_integer(*v, -1), 5) << n;
    }
    std::remove(path.c_str());
}

// Seventy user blocks, one of them defined only by a definition tab that was closed: all
// come back, and the closed definition still runs.
TEST(ProjectFiles, ManyUserBlocksAndAClosedDefinitionReopen) {
    std::string path = tmp("many.json");
    std::string console, first;
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        for (int i = 0; i < 70; ++i) {
            ed_user_block* ub = user_add(t.ed, ("u" + std::to_string(i)).c_str());
            ASSERT_NE(ub, nullptr) << i;
            ASSERT_TRUE(comp_make_type(t.ed, ub));
        }
        ASSERT_TRUE(tab_new_kind(t.ed, nullptr, true, ED_TAB_BLOCKS));
        int32_t def_tab = t.ed->current_tab;
        ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
            {"type": "Port.Out", "inputs": ["r", {"type": "Math.Mul",
                "inputs": [{"type": "Port.In", "inputs": ["n"]}, "3"]}]}]}]})"),
                  1);
        std::snprintf(t.ed->def_name, sizeof t.ed->def_name, "triplo");
        ASSERT_TRUE(comp_panel_save(t.ed)) << t.ed->status;
        ASSERT_TRUE(tab_close(t.ed, def_tab));
        tab_select(t.ed, 0);
        ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
            {"type": "Events.WhenRun"},
            {"type": "IO.Print", "inputs": ["t", {"type": "User.triplo", "inputs": ["14"]}]}]}]})"),
                  1);
        console = t.run();
        ASSERT_EQ(console, "t = 42\n");
        int32_t tabs = t.ed->tab_count;
        path_commit(t.ed, 3, path.c_str());
        ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
        EXPECT_EQ(t.ed->tab_count, tabs) << "saving opens no tab";
        first = slurp(path);
    }
    Harness t;
    ASSERT_NE(t.h, nullptr);
    path_commit(t.ed, 2, path.c_str());
    ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
    ASSERT_EQ(t.ed->user_count, 71);
    EXPECT_STREQ(t.ed->users[69].name, "u69");
    ed_user_block* ub = user_find(t.ed, "triplo");
    ASSERT_NE(ub, nullptr);
    EXPECT_EQ(ub->tab, -1);
    ASSERT_NE(ub->body, nullptr);
    EXPECT_EQ(ub->n_in, 1);
    EXPECT_EQ(t.run(), console);
    // The tab's slots were renumbered densely on opening; the rest is written as it was.
    std::string again = tmp("many2.json");
    path_commit(t.ed, 3, again.c_str());
    std::string second = slurp(again);
    size_t from = first.find("\"user_blocks\"");
    ASSERT_NE(from, std::string::npos);
    EXPECT_NE(first.find("\"bodies\"", from), std::string::npos);
    EXPECT_EQ(second.substr(second.find("\"user_blocks\"")), first.substr(from));
    std::remove(path.c_str());
    std::remove(again.c_str());
}

// Exports follow the kind, not the extension.
TEST(ProjectFiles, ExportKindsChooseTheFormat) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, kProgram), 2);
    struct Case {
        int kind;
        const char* file;
        const char* starts;
    } cases[] = {{3, "a.xml", "{"}, {4, "b.csv", "{"}, {5, "c.json", "<"}, {6, "d.json", ""}};
    for (const Case& c : cases) {
        std::string path = tmp(c.file);
        path_commit(t.ed, c.kind, path.c_str());
        EXPECT_TRUE(t.ed->status_ok) << c.kind << ": " << t.ed->status;
        std::string text = slurp(path);
        EXPECT_FALSE(text.empty()) << c.kind;
        if (c.starts[0]) EXPECT_EQ(text.substr(0, 1), c.starts) << c.kind;
        std::remove(path.c_str());
    }
}

// A JSON value nested `levels` arrays deep around the number 7.
qv_json_node* nested(int levels) {
    qv_json_node* deep = qv_json_number(7);
    for (int i = 0; i < levels; ++i) {
        qv_json_node* outer = qv_json_array();
        qv_json_array_push(outer, deep);
        qv_json_release(deep);
        deep = outer;
    }
    return deep;
}

void put(qv_json_node* array, uint32_t index, qv_json_node* node) {
    qv_json_array_set(array, index, node);
    qv_json_release(node);
}

qv_value json_value(qv_json_node* node) {
    qv_value v = qv_value_json(node);
    qv_json_release(node);
    return v;
}

// A value as a test compares it: the integer's digits, the text, the JSON text, "inf".
std::string shown(const qv_value* v) {
    if (v->kind == QV_INTEGER) return std::to_string(v->payload.i);
    if (v->kind == QV_TEXT) return v->payload.s;
    if (v->kind == QV_REAL) return std::isinf(v->payload.r) ? "inf" : "real";
    if (v->kind != QV_JSON) return "?";
    char* text = qv_json_stringify(v->payload.json);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Whether the part of the status line that begins with `group` names `name`.
bool names_in(const std::string& status, const std::string& group, const std::string& name) {
    size_t at = status.find(group);
    if (at == std::string::npos) return false;
    std::string part = status.substr(at, status.find(';', at + 1) - at);
    return part.find(name) != std::string::npos;
}

// A run's values that the record cannot hold as they are never stop a save: each goes in
// as its text, with its parts as text, or is left out; the status line names it, and the
// rest of the project is saved and comes back.
TEST(ProjectFiles, RunValuesTheRecordCannotHoldAreStoredAndNamed) {
    const std::string as_text = "; salvas como texto: ";
    const std::string partly = "; com partes como texto: ";
    const std::string left_out = "; deixadas de fora: ";
    const std::string deep_text = std::string(QV_BP_MAX_LIST_DEPTH, '[') + '"' +
                                  std::string(300 - QV_BP_MAX_LIST_DEPTH, '[') + "7" +
                                  std::string(300 - QV_BP_MAX_LIST_DEPTH, ']') + '"' +
                                  std::string(QV_BP_MAX_LIST_DEPTH, ']');
    struct Case {
        const char* name;
        qv_value (*make)();
        const std::string* group;  // null: stored as it is, not named
        uint32_t kind;             // after reopening; QV_NONE: the variable is gone
        std::string reopened;
    } cases[] = {
        {"grande", [] { return qv_value_integer(9007199254740993); }, &as_text, QV_TEXT,
         "9007199254740993"},
        {"negativo", [] { return qv_value_integer(-9007199254740995); }, &as_text, QV_TEXT,
         "-9007199254740995"},
        {"limite", [] { return qv_value_integer(9007199254740992); }, nullptr, QV_INTEGER,
         "9007199254740992"},
        {"infinito", [] { return qv_value_real(INFINITY); }, nullptr, QV_REAL, "inf"},
        {"medidas",
         [] {
             qv_json_node* items = qv_json_parse(R"([1, 0, 0, "x"])", nullptr, 0);
             put(items, 1, qv_json_number(NAN));
             put(items, 2, qv_json_number(-INFINITY));
             return json_value(items);
         },
         &partly, QV_JSON, R"([1,"nan","-inf","x"])"},
        {"objeto",
         [] {
             qv_json_node* o = qv_json_object();
             qv_json_node* inf = qv_json_number(INFINITY);
             qv_json_object_set(o, "k", inf);
             qv_json_release(inf);
             return json_value(o);
         },
         &partly, QV_JSON, R"({"k":"inf"})"},
        {"funda", [] { return json_value(nested(300)); }, &partly, QV_JSON, deep_text},
        {"imagem",
         [] {
             qv_image* image = qv_image_new(2, 2, 3);
             qv_value v = qv_value_image(image);
             qv_image_release(image);
             return v;
         },
         &left_out, QV_NONE, ""},
        {"resultado",
         [] {
             qv_result* r = qv_result_ok(qv_value_integer(1));
             qv_value v = qv_value_result(r);
             qv_result_release(r);
             return v;
         },
         &left_out, QV_NONE, ""},
        // A name longer than the record holds, as a run can make one: left out, not cut.
        {"variavel_cujo_nome_foi_montado_durante_a_execucao_e_passa_do_registro",
         [] { return qv_value_integer(3); }, &left_out, QV_NONE, ""},
    };
    std::string path = tmp("valores.json");
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        ASSERT_EQ(edh::build(t.h, kProgram), 2);
        for (const Case& c : cases) {
            qv_value v = c.make();
            qv_vars_declare_global(c.name, v);
            qv_value_free(&v);
        }
        qv_json_node* list = qv_json_parse("[2, 0]", nullptr, 0);
        put(list, 1, qv_json_number(NAN));
        qv_vector_named_restore("notas", list);
        qv_json_release(list);
        qv_json_node* deep = nested(300);
        qv_vector_named_restore("torre", deep);
        qv_json_release(deep);

        path_commit(t.ed, 3, path.c_str());
        ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
        std::string status = t.ed->status;
        EXPECT_EQ(status.rfind("Projeto salvo: ", 0), 0u) << status;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.group)
                EXPECT_TRUE(names_in(status, *c.group, ed_cut_mid<40>(c.name).text)) << status;
            else
                EXPECT_EQ(status.find(c.name), std::string::npos) << status;
        }
        EXPECT_TRUE(names_in(status, partly, "lista notas")) << status;
        EXPECT_TRUE(names_in(status, partly, "lista torre")) << status;
    }

    Harness u;
    ASSERT_NE(u.h, nullptr);
    path_commit(u.ed, 2, path.c_str());
    ASSERT_TRUE(u.ed->status_ok) << u.ed->status;
    EXPECT_EQ(u.ed->tabs[u.ed->current_tab].pool.tops_count, 2) << "the blocks came back";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qv_value* v = qv_vars_get(c.name);
        if (c.kind == QV_NONE) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(shown(v), c.reopened);
    }
    ASSERT_EQ(qv_vector_named_count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const char* name = nullptr;
        char* text = qv_json_stringify(qv_vector_named_at(i, &name));
        EXPECT_EQ(std::string(text), std::string(name) == "notas" ? R"([2,"nan"])" : deep_text)
            << name;
        std::free(text);
    }
    std::remove(path.c_str());
}

// A run that made more variables or lists than the record holds never stops a save: the
// ones past its capacity are left out and named, the rest come back.
TEST(ProjectFiles, VariablesAndListsPastTheRecordsCapacityAreLeftOutAndNamed) {
    std::string path = tmp("muitas.json");
    const int extra = 5;
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        ASSERT_EQ(edh::build(t.h, kProgram), 2);
        for (int i = 0; i < QV_BP_MAX_VARS + extra; ++i) {
            qv_value v = qv_value_integer(i);
            qv_vars_declare_global(("v" + std::to_string(i)).c_str(), v);
        }
        for (int i = 0; i < QV_BP_MAX_LISTS + extra; ++i) {
            qv_json_node* items = qv_json_parse("[1]", nullptr, 0);
            qv_vector_named_restore(("l" + std::to_string(i)).c_str(), items);
            qv_json_release(items);
        }
        path_commit(t.ed, 3, path.c_str());
        ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
        std::string status = t.ed->status;
        EXPECT_EQ(status.rfind("Projeto salvo: ", 0), 0u) << status;
        EXPECT_NE(status.find("; deixadas de fora: "), std::string::npos) << status;
        EXPECT_NE(status.find(" e mais "), std::string::npos) << status;
    }
    Harness u;
    ASSERT_NE(u.h, nullptr);
    path_commit(u.ed, 2, path.c_str());
    ASSERT_TRUE(u.ed->status_ok) << u.ed->status;
    EXPECT_EQ(u.ed->tabs[u.ed->current_tab].pool.tops_count, 2) << "the blocks came back";
    EXPECT_EQ(qv_variables_count(), QV_BP_MAX_VARS);
    EXPECT_EQ(qv_vector_named_count(), QV_BP_MAX_LISTS);
    std::remove(path.c_str());
}

// A code or image tab keeps its text or picture in its own file, not in the project: a save
// names the tabs holding changes that their file does not, and the record stays as it was.
TEST(ProjectFiles, SaveNamesTabsWithChangesNotInTheirOwnFiles) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, kProgram), 2);
    std::string path = tmp("abas.json"), code = tmp("codigo.c");
    ASSERT_TRUE(tab_new_kind(t.ed, "Código 2", false, ED_TAB_CODE));
    int32_t code_tab = t.ed->current_tab;
    ASSERT_TRUE(tab_new_kind(t.ed, "Imagem", false, ED_TAB_IMAGE));
    ed_tab& image_tab = t.ed->tabs[t.ed->current_tab];
    img_doc& image = image_tab.image;
    tab_select(t.ed, code_tab);
    // The image module's part: a canvas made at one revision, drawn on up to another.
    auto draw = [&](int32_t made, int32_t now) {
        image.layer_count = 1;
        image_tab.image_saved_revision = made;
        image.revision = now;
    };
    const std::string none = "";
    const std::string code_only = "; a aba 'Código 2' tem alterações não salvas no seu arquivo";
    const std::string image_only = "; a aba 'Imagem' tem alterações não salvas no seu arquivo";
    // once saved, the code tab is named after its file
    const std::string code_name = code.substr(code.rfind('/') + 1);
    const std::string both =
        "; as abas '" + code_name + "', 'Imagem' têm alterações não salvas nos seus arquivos";
    struct Step {
        const char* what;
        std::function<void()> act;
        const std::string& said;
    } steps[] = {
        {"new tabs hold nothing", [] {}, none},
        {"typed code", [&] { code_text(t.ed, "int x;"); }, code_only},
        {"code saved to its file", [&] { path_commit(t.ed, 12, code.c_str()); }, none},
        {"a blank canvas", [&] { draw(4, 4); }, none},
        {"drawn on", [&] { draw(4, 5); }, image_only},
        {"typed again", [&] { code_text(t.ed, "\n"); }, both},
        {"its file opened again", [&] { path_commit(t.ed, 11, code.c_str()); }, image_only},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        for (int32_t format : {-1, (int)QV_BP_JSON, (int)QV_BP_XML}) {
            if (format < 0)
                path_commit(t.ed, 3, path.c_str());
            else
                project_export(t.ed, path.c_str(), format);
            std::string status = t.ed->status;
            EXPECT_TRUE(t.ed->status_ok) << status;
            const char* done = format < 0 ? "Projeto salvo: " : "Exportado ";
            EXPECT_EQ(status.rfind(done, 0), 0u) << status;
            EXPECT_EQ(status.find(path), status.find(": ") + 2) << status;
            EXPECT_EQ(status.substr(status.find(path) + path.size()), step.said) << status;
        }
    }
    EXPECT_EQ(slurp(code), "int x;");
    EXPECT_EQ(std::string(t.ed->tabs[code_tab].code.text), "int x;");
    // The record keeps both tabs by name (an opened file names its tab), with no blocks.
    path_commit(t.ed, 3, path.c_str());
    std::string saved = slurp(path);
    for (const std::string& name : {code_name, std::string("Imagem")})
        EXPECT_NE(saved.find("\"name\": \"" + name +
                             "\",\n      \"composite\": false,\n      "
                             "\"comp_id\": -1,\n      \"color\": 0,\n      \"ws_sx\": 0,\n      "
                             "\"ws_sy\": 0,\n      \"blocks\": [],"),
                  std::string::npos)
            << saved;
    image.layer_count = 0;  // the stand-in canvas has no pictures to free
    std::remove(path.c_str());
    std::remove(code.c_str());
}

// A failed write keeps the old file and says the system's reason.
TEST(ProjectFiles, FailedSavesReportAndKeepTheOldFile) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, kProgram), 2);
    std::string path = tmp("old.json");
    spit(path, "conteudo antigo");

    path_commit(t.ed, 3, "/dev/full");
    EXPECT_FALSE(t.ed->status_ok) << t.ed->status;
    EXPECT_NE(std::strstr(t.ed->status, "Falha ao salvar"), nullptr);

    // A file size limit below the project's size.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    path_commit(t.ed, 3, path.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(t.ed->status_ok) << t.ed->status;
    EXPECT_EQ(slurp(path), "conteudo antigo");
    EXPECT_NE(std::strstr(t.ed->status, "(File too large)"), nullptr) << t.ed->status;
    std::remove(path.c_str());
}

// A save or export that the system refuses says the system's reason after the path.
TEST(ProjectFiles, FailedSavesAndExportsSayTheSystemsReason) {
    Harness t;
    ASSERT_NE(t.ed, nullptr);
    std::string folder = tmp("pasta_salvar");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder + "/nao/existe.json", "No such file or directory"},
        {"/dev/full", "No space left on device"},
        {folder, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(project_save(t.ed, c.path.c_str()));
        EXPECT_EQ(std::string(t.ed->status), "Falha ao salvar: " + c.path + " (" + c.reason + ")");
        EXPECT_FALSE(project_export(t.ed, c.path.c_str(), QV_BP_XML));
        EXPECT_EQ(std::string(t.ed->status),
                  "Falha ao exportar xml: " + c.path + " (" + c.reason + ")");
        EXPECT_FALSE(sb_save_file(t.ed, c.path.c_str()));
        EXPECT_EQ(std::string(t.ed->status),
                  "Falha ao exportar: " + c.path + " (" + c.reason + ")");
        EXPECT_FALSE(t.ed->status_ok);
    }
    rmdir(folder.c_str());
}

using qvtest::resident_kb;

// Crafted files open mended or fail; none breaks the editor or a later run.
TEST(ProjectFiles, CraftedFilesOpenSafely) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    const char* files[] = {"selflink.json",          "index70000.json", "held_twice.json",
                           "parent_cycle.json",      "colour1000.json", "slot65535.json",
                           "slot65535_project.json", "missing.json"};
    for (const char* name : files) {
        long before = resident_kb();
        path_commit(t.ed, 2, data(name).c_str());
        bool opened = std::strstr(t.ed->status, "Projeto aberto") != nullptr;
        bool failed = std::strstr(t.ed->status, "Falha ao abrir") != nullptr;
        EXPECT_TRUE(opened || failed) << name << ": " << t.ed->status;
        for (int32_t k = 0; k < t.ed->tab_count; ++k) {
            const ed_tab& tab = t.ed->tabs[k];
            EXPECT_GE(tab.color, 0) << name;
            EXPECT_LT(tab.color, 8) << name;
            EXPECT_LE(tab.pool.count, 16) << name << ": slots are renumbered densely";
            for (int32_t g = 0; g < tab.group_count; ++g) EXPECT_LT(tab.groups[g].color, 8);
        }
        for (int32_t u = 0; u < t.ed->user_count; ++u) {
            EXPECT_LE(t.ed->users[u].n_in, 8) << name;
            EXPECT_LE(t.ed->users[u].n_parts, 16) << name;
            EXPECT_LT(t.ed->users[u].color, 8) << name;
        }
        edh::frame(t.h, 17);
        edh::run_until_idle(t.h, 20, 16);
        edh::stop(t.h);
        EXPECT_LT(resident_kb() - before, 10 * 1024) << name;
    }
}

// A failed open leaves the content and the path base as they were; an unknown kind acts not.
TEST(ProjectFiles, FailedOpenAndUnknownKindChangeNothing) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, kProgram), 2);
    char base[1024];
    const char* resolved = qv_path_resolve("x", base, sizeof base);
    std::string base_before = resolved ? resolved : "";
    int32_t tabs = t.ed->tab_count;
    int32_t blocks = t.ed->tabs[t.ed->current_tab].pool.tops_count;
    std::string bad = tmp("bad.json");
    spit(bad, "{nao e json");
    path_commit(t.ed, 2, bad.c_str());
    EXPECT_FALSE(t.ed->status_ok);
    EXPECT_NE(std::strstr(t.ed->status, "Falha ao abrir"), nullptr);
    EXPECT_EQ(t.ed->tab_count, tabs);
    EXPECT_EQ(t.ed->tabs[t.ed->current_tab].pool.tops_count, blocks);
    resolved = qv_path_resolve("x", base, sizeof base);
    EXPECT_EQ(std::string(resolved ? resolved : ""), base_before);

    std::strcpy(t.ed->status, "antes");
    path_commit(t.ed, 99, bad.c_str());
    EXPECT_STREQ(t.ed->status, "antes");
    std::remove(bad.c_str());
}

// A project whose blocks come from a library that is not loaded: the open names each such
// block type and the library file the library search finds for it, on the status line and in
// the MCP answer; a run reaching such a block stops that script with an error naming its type
// instead of printing an empty value; once the library is loaded the blocks are whole again
// and the run prints the value.
TEST(ProjectFiles, BlocksOfALibraryNotLoadedAreNamedStopTheRunAndComeBackWithIt) {
    const char* program = R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
        {"type": "IO.Print", "inputs": ["json", {"type": "Json.Get",
            "inputs": ["{\"a\": {\"b\": [1, 2, 7]}}", "a.b[2]"]}]},
        {"type": "IO.Print", "inputs": ["depois", "sim"]}]}]})";
    std::string path = tmp("usa_json.json"), path_json = "{\"path\": \"" + path + "\"}";
    {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        ASSERT_TRUE(hotlib_load(t.ed, QV_JSON_PLUGIN)) << t.ed->status;
        ASSERT_EQ(edh::build(t.h, program), 1);
        ASSERT_NE(t.run().find("json = 7"), std::string::npos) << edh::console(t.h);
        path_commit(t.ed, 3, path.c_str());
        ASSERT_TRUE(t.ed->status_ok) << t.ed->status;
    }
    Harness u;
    ASSERT_NE(u.h, nullptr);
    ASSERT_EQ(qv_type_block_find(edh::runtime(u.h), "Json.Get"), nullptr)
        << "the new editor starts without the library";
    qv_libman_scan(QV_SOURCE_DIR "/libraries", 3);  // where the library search looks
    const std::string missing =
        "; usa blocos de libraries não carregadas: Json.Get (carregue quovix-json em Bibliotecas)";
    std::string answer = edmcp_test::mcp_answer(u.ed, "open_project", path_json);
    std::string status = u.ed->status;
    // The answer is whole; the status line shows a path of over 60 bytes (a checkout deep
    // enough) shortened in its middle, the note after it whole.
    std::string whole = "Projeto aberto: " + path + missing;
    EXPECT_EQ(answer, whole);
    if (path.size() <= 60) {
        EXPECT_EQ(status, whole);
    } else {
        const std::string end = "usa_json.json" + missing;
        EXPECT_EQ(status.rfind("Projeto aberto: ", 0), 0u) << status;
        EXPECT_NE(status.find("\u2026"), std::string::npos) << status;
        ASSERT_GE(status.size(), end.size());
        EXPECT_EQ(status.substr(status.size() - end.size()), end) << status;
    }
    path_commit(u.ed, 2, path.c_str());  // "Abrir" says the same
    EXPECT_EQ(std::string(u.ed->status), status);

    std::string console = u.run();
    EXPECT_NE(console.find("[ERRO] bloco de library não carregada: Json.Get (carregue "
                           "quovix-json em Bibliotecas)"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("depois"), std::string::npos) << "the script stopped:\n" << console;
    EXPECT_EQ(console.find("json ="), std::string::npos) << console;

    ASSERT_TRUE(hotlib_load(u.ed, QV_JSON_PLUGIN)) << u.ed->status;
    const ed_pool& pool = u.ed->tabs[u.ed->current_tab].pool;
    int32_t found = 0;
    for (int32_t i = 0; i < pool.count; ++i) {
        ed_block& b = pool.blocks[i];
        if (!b.used || std::strcmp(b.type_name, "Json.Get") != 0) continue;
        ++found;
        EXPECT_NE(blk_type(u.ed, &b), nullptr);
        EXPECT_STREQ(b.input_text[1], "a.b[2]");
    }
    EXPECT_EQ(found, 1);
    console = u.run();
    EXPECT_NE(console.find("json = 7"), std::string::npos) << console;
    EXPECT_NE(console.find("depois = sim"), std::string::npos) << console;
    EXPECT_EQ(console.find("[ERRO]"), std::string::npos) << console;
    std::remove(path.c_str());
}

// A save naming values in all three groups, with names a run made alike up to their last
// characters, and two code tabs with unsaved text: the note on those tabs is whole on the
// status line and in the MCP answer, and the names shown keep their ends, so they stay told
// apart.
TEST(ProjectFiles, SaveMessageKeepsTheTabNoteAndTellsCutNamesApart) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, kProgram), 2);
    // Names of 44 to 45 bytes, alike but for their last character.
    const std::string stem = "valor_guardado_pela_execucao_numero";
    for (int k = 1; k <= 3; ++k) {
        std::string n = std::to_string(k);
        qv_value big = qv_value_integer(9007199254740993);
        qv_vars_declare_global(("texto_" + stem + n).c_str(), big);
        qv_json_node* items = qv_json_parse("[1, 0]", nullptr, 0);
        put(items, 1, qv_json_number(NAN));
        qv_value part = json_value(items);
        qv_vars_declare_global(("partes_" + stem + n).c_str(), part);
        qv_value_free(&part);
        qv_image* image = qv_image_new(2, 2, 3);
        qv_value picture = qv_value_image(image);
        qv_image_release(image);
        qv_vars_declare_global(("fora_" + stem + n).c_str(), picture);
        qv_value_free(&picture);
    }
    for (const char* name : {"principal.c", "auxiliar.c"}) {
        ASSERT_TRUE(tab_new_kind(t.ed, name, false, ED_TAB_CODE));
        ASSERT_TRUE(code_text(t.ed, "int x;"));
    }
    std::string path = tmp("notas_longas.json");
    std::string answer =
        edmcp_test::mcp_answer(t.ed, "save_project", "{\"path\": \"" + path + "\"}");
    std::string status = t.ed->status;
    ASSERT_TRUE(t.ed->status_ok) << status;
    EXPECT_EQ(answer, status);
    EXPECT_LT(status.size(), (size_t)ED_STATUS_SIZE);
    const std::string tabs =
        "; as abas 'principal.c', 'auxiliar.c' têm alterações não salvas nos seus arquivos";
    ASSERT_GE(status.size(), tabs.size());
    EXPECT_EQ(status.substr(status.size() - tabs.size()), tabs) << status;
    struct Group {
        const char* said;
        const char* start;
    } groups[] = {{"; salvas como texto: ", "text"},
                  {"; com partes como texto: ", "part"},
                  {"; deixadas de fora: ", "fora"}};
    for (const Group& g : groups) {
        SCOPED_TRACE(g.said);
        size_t at = status.find(g.said);
        ASSERT_NE(at, std::string::npos) << status;
        at += std::strlen(g.said);
        std::string part = status.substr(at, status.find(';', at) - at);
        // The names shown, each cut in its middle: the ends that tell them apart are kept.
        std::vector<std::string> shown;
        size_t from = 0;
        while (from < part.size()) {
            size_t comma = part.find(", ", from);
            std::string name = part.substr(from, comma == std::string::npos ? comma : comma - from);
            size_t more = name.find(" e mais ");
            if (more != std::string::npos) name.resize(more);
            shown.push_back(name);
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
        ASSERT_FALSE(shown.empty()) << part;
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].rfind(g.start, 0), 0u) << part;
            EXPECT_EQ(shown[i].back(), '1' + (char)i)
                << "name " << i + 1 << " keeps its end: " << part;
            for (size_t j = 0; j < i; ++j) EXPECT_NE(shown[i], shown[j]) << part;
        }
    }
    std::remove(path.c_str());
}

}  // namespace
