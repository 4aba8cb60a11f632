// The lists library registered from its plug-in file, as the program does, while a copy is
// also linked into this test: compiled pushes and reads must reach the table List.Var
// reads, projects must save and open that table, and a hot reload of the file must leave
// no compiled code calling into the copy it replaced.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ed.h"
#include "edharness.h"
#include "lists/lists.h"
#include "project/project.h"
#include "quovix/vars.h"
#include "../fixtures/shell.h"

// The copy linked into this test.
extern "C" void qv_vector_named_push(const char* name, qv_value value, int32_t* cache);

namespace {

namespace fs = std::filesystem;

#define PRINT(label, block) R"({"type": "IO.Print", "inputs": [")" label R"(", )" block "]}"
#define OP(type, a, b) R"({"type": ")" type R"(", "inputs": [)" a ", " b "]}"
#define OP1(type, a) R"({"type": ")" type R"(", "inputs": [)" a "]}"
#define LIST(name) R"({"type": "List.Var", "inputs": [")" name R"("]})"
#define SCRIPT(...) \
    R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"}, )" __VA_ARGS__ "]}]}"

// Three sevens pushed by a loop the JIT compiles whole, then read by every kind of list
// block the JIT compiles and by List.Var itself.
const char* const k_sevens = SCRIPT(
    R"({"type": "List.Clear", "inputs": ["n"]}, )"
    R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
    R"({"type": "List.Push", "inputs": ["7", "n"]}]]}, )" PRINT("n", LIST("n")) ", " PRINT(
        "len", OP("Math.Add", OP1("List.Length", LIST("n")),
                  R"("0")")) ", " PRINT("sum", OP("Math.Add", OP1("List.Sum", LIST("n")),
                                                  R"("0")")) ", " PRINT("item",
                                                                        OP("Math.Add",
                                                                           OP("List.Item",
                                                                              LIST("n"), R"("2")"),
                                                                           R"("0")")));

const char* const k_sevens_console = "n = [7,7,7]\nlen = 3\nsum = 21\nitem = 7\n";

// Pushes for as long as it is let run.
const char* const k_forever = SCRIPT(R"({"type": "Control.Forever", "mouths": [[)"
                                     R"({"type": "List.Push", "inputs": ["1", "f"]}]]})");

const char* const k_print_n = SCRIPT(PRINT("n", LIST("n")));

std::string plugin_copy(const fs::path& dir) {
    fs::path to = dir / "libquovix-vector.so";
    fs::copy_file(QV_VECTOR_PLUGIN, to, fs::copy_options::overwrite_existing);
    return to.string();
}

// The language core from the linked copies but for the lists library, which comes from
// the file at `plugin` through the command line's paths.
struct PluginHarness {
    edh::harness* h = nullptr;
    explicit PluginHarness(const std::string& plugin) {
        static const char* const names[] = {
            "quovix-events",     "quovix-control", "quovix-errors", "quovix-input",
            "quovix-operators",  "quovix-number",  "quovix-string", "quovix-variables",
            "quovix-appearance", "quovix-pen"};
        const char* paths[] = {plugin.c_str()};
        edh::options o;
        o.libraries = names;
        o.library_count = (int)(sizeof names / sizeof *names);
        o.paths = paths;
        o.path_count = 1;
        std::string why;
        h = edh::open(o, &why);
        EXPECT_NE(h, nullptr) << why;
    }
    ~PluginHarness() { edh::close(h); }
    ed_state* ed() const { return edh::editor(h); }
};

const void* base_of(const void* code) {
    Dl_info info{};
    return code && dladdr(code, &info) ? info.dli_fbase : nullptr;
}

const void* list_var_base(ed_state* ed) {
    qv_type_block* t = qv_type_block_find(ed->runtime, "List.Var");
    return t ? base_of((const void*)t->eval) : nullptr;
}

// Compiled List.Push entries of the last run (every entry starts with its tag; 3 is a push).
int compiled_pushes(ed_state* ed) {
    int n = 0;
    for (int32_t i = 0; i < ed->jit_count; ++i) n += *static_cast<int32_t*>(ed->jit_stmts[i]) == 3;
    return n;
}

std::string run(PluginHarness& p, const char* script, bool jit) {
    if (jit)
        unsetenv("QUOVIX_NO_JIT");
    else
        setenv("QUOVIX_NO_JIT", "1", 1);
    std::string why;
    EXPECT_GE(edh::build(p.h, script, &why), 1) << why;
    edh::flag(p.h);
    edh::run_until_idle(p.h, 100, 16);
    EXPECT_FALSE(p.ed()->running);
    unsetenv("QUOVIX_NO_JIT");
    return edh::console(p.h);
}

class ListsFromThePluginFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = qvtest::temp_root() + "/qv_lists_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        plugin = plugin_copy(dir);
        qv_vars_clear();
    }
    void TearDown() override {
        qv_vars_clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string plugin;
};

TEST_F(ListsFromThePluginFile, CompiledLoopsWriteAndReadTheRunningCopy) {
    PluginHarness p(plugin);
    ASSERT_NE(p.h, nullptr);
    const ed_lists* lists = lists_of(p.ed());
    ASSERT_NE(lists, nullptr);
    // The blocks run from the file, not from the copy linked in.
    ASSERT_NE(list_var_base(p.ed()), base_of((const void*)qv_vector_named_push));
    EXPECT_EQ(lists->base, list_var_base(p.ed()));
    EXPECT_TRUE(lists->push && lists->length && lists->sum && lists->item && lists->count &&
                lists->at && lists->clear_all && lists->restore);
    EXPECT_NE((const void*)lists->push, (const void*)qv_vector_named_push);

    std::string compiled = run(p, k_sevens, true);
    EXPECT_EQ(compiled, k_sevens_console);
    EXPECT_EQ(compiled_pushes(p.ed()), 1);
    int list_reads = 0;
    for (int32_t i = 0; i < p.ed()->tracked_count; ++i) {
        const qv_type_block* t = p.ed()->tracked[i]->type;
        list_reads += t && t->type_name && std::strcmp(t->type_name, "Editor.Compiled") == 0;
    }
    EXPECT_EQ(list_reads, 3);
    EXPECT_EQ(run(p, k_sevens, false), compiled);
}

TEST_F(ListsFromThePluginFile, AProjectSavedAfterACompiledLoopKeepsItsItems) {
    std::string saved = (dir / "p.json").string();
    {
        PluginHarness p(plugin);
        ASSERT_NE(p.h, nullptr);
        ASSERT_EQ(run(p, k_sevens, true), k_sevens_console);
        ASSERT_EQ(compiled_pushes(p.ed()), 1);
        ASSERT_TRUE(project_save(p.ed(), saved.c_str())) << p.ed()->status;
    }
    qv_vars_clear();
    // Another harness: another copy of the file, with an empty table until the open.
    PluginHarness q(plugin);
    ASSERT_NE(q.h, nullptr);
    ASSERT_EQ(run(q, k_print_n, true), "n = []\n");
    ASSERT_TRUE(project_load(q.ed(), saved.c_str())) << q.ed()->status;
    EXPECT_EQ(run(q, k_print_n, true), "n = [7,7,7]\n");
}

// The file is rewritten while a compiled loop pushes, and the editor's change check (every
// 30 frames) reloads it: the run stops, the next run compiles against the new copy, and
// what it pushes is what List.Var shows, with the JIT as without.
TEST_F(ListsFromThePluginFile, AHotReloadLeavesNoCompiledCodeInTheOldCopy) {
    PluginHarness p(plugin);
    ASSERT_NE(p.h, nullptr);
    ASSERT_EQ(run(p, k_sevens, true), k_sevens_console);
    const void* old_base = list_var_base(p.ed());

    std::string why;
    ASSERT_GE(edh::build(p.h, k_forever, &why), 1) << why;
    edh::flag(p.h);
    edh::run_until_idle(p.h, 3, 16);
    ASSERT_TRUE(p.ed()->running);
    ASSERT_EQ(compiled_pushes(p.ed()), 1);
    ASSERT_EQ(lists_of(p.ed())->base, old_base);

    // A new file at the path (a build writing it): new inode, so the change is seen.
    std::string fresh = (dir / "fresh.so").string();
    fs::copy_file(QV_VECTOR_PLUGIN, fresh);
    ASSERT_EQ(::rename(fresh.c_str(), plugin.c_str()), 0);
    for (int i = 0; i < 100 && list_var_base(p.ed()) == old_base; ++i) edh::frame(p.h);
    // The status line, or the notice it became when a frame was drawn.
    bool said = std::strstr(p.ed()->status, "Hot reload") != nullptr;
    for (int32_t i = 0; i < p.ed()->toast_count; ++i)
        said = said || std::strstr(p.ed()->toasts[i].text, "Hot reload") != nullptr;
    EXPECT_TRUE(said);
    EXPECT_FALSE(p.ed()->running);
    EXPECT_EQ(p.ed()->jit_count, 0);
    const void* new_base = list_var_base(p.ed());
    ASSERT_NE(new_base, nullptr);
    ASSERT_NE(new_base, old_base);
    const ed_lists* lists = lists_of(p.ed());
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->base, new_base);
    EXPECT_EQ(base_of((const void*)lists->push), new_base);

    std::string compiled = run(p, k_sevens, true);
    EXPECT_EQ(compiled, k_sevens_console);
    EXPECT_EQ(compiled_pushes(p.ed()), 1);
    EXPECT_EQ(run(p, k_sevens, false), compiled);
    // A save reads the new copy's table too.
    std::string saved = (dir / "after.json").string();
    ASSERT_TRUE(project_save(p.ed(), saved.c_str())) << p.ed()->status;
    ASSERT_TRUE(project_load(p.ed(), saved.c_str())) << p.ed()->status;
    EXPECT_EQ(run(p, k_print_n, true), "n = [7,7,7]\n");
}

}  // namespace
