// Every language library registers from its linked copy and from its plug-in file with the
// types, category and documentation its description gives, and needs nothing from its
// plug-in file but the host API and the C library.
#include "lang_test.h"
#include "../fixtures/shell.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Checks the language libraries against a table of expected values, once through the copy linked
// into this program and once through the plug-in file. Most tests walk that table and create a new
// runtime for each row, so one library's registration can't affect the next. The first tests
// compare descriptors, categories, block counts and type details in memory. Later ones read
// documentation sources, cut off memory during init, list a plug-in's undefined symbols and run
// the qvrun program. These need the plug-in files, the source tree, the host's symbol list and the
// qvrun binary to be present when the tests run.
struct library_row {
    const char* word;
    const qv_lib_desc* (*get)();
    const char* category;
    // Channels are written as 0 to 255 and divided by 255 when compared with the category's float
    // values.
    int color[3];
    int dark[3];
    // Number of blocks the library must hold once registered. Adding or removing a type in a
    // library means changing this number too, because four tests compare against it.
    uint32_t types;
};

// Row order matters to the documentation test: it gathers undocumented types in this order and
// compares them with a fixed list, so "events" has to stay ahead of "vector".
const library_row k_libraries[] = {
    {"events", qv_events_get_library, "Eventos", {255, 191, 0}, {204, 153, 0}, 1},
    {"control", qv_control_get_library, "Controle", {255, 171, 25}, {207, 139, 23}, 7},
    {"errors", qv_errors_get_library, "Erros", {98, 104, 255}, {70, 74, 214}, 12},
    {"operators", qv_operators_get_library, "Operadores", {89, 192, 89}, {56, 148, 56}, 20},
    {"number", qv_number_get_library, "Números", {139, 195, 74}, {104, 159, 56}, 26},
    {"string", qv_string_get_library, "Texto", {207, 99, 207}, {170, 68, 170}, 19},
    {"variables", qv_variables_get_library, "Variáveis", {255, 140, 26}, {219, 110, 0}, 6},
    {"vector", qv_vector_get_library, "Listas", {255, 102, 26}, {230, 77, 0}, 24},
    {"input", qv_input_get_library, "Sensores", {92, 177, 214}, {46, 142, 184}, 18},
    {"appearance", qv_appearance_get_library, "Aparência", {153, 102, 255}, {119, 77, 203}, 2},
    {"pen", qv_pen_get_library, "Caneta", {15, 189, 140}, {11, 142, 105}, 10},
};

// A failed ASSERT here leaves only this helper, so the calling test goes on with its next
// statement.
void expect_category(const qv_library* lib, const library_row& row) {
    const qv_category* c = qv_library_category(lib);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, row.category);
    for (int i = 0; i < 3; ++i) {
        // The comparison is exact, not approximate. A channel of 191 must equal the float 191 /
        // 255.0f, so a library that stores a rounded 0.749f fails.
        EXPECT_EQ(c->color[i], row.color[i] / 255.0f);
        EXPECT_EQ(c->dark[i], row.dark[i] / 255.0f);
    }
    // The fourth component has no column in the table because it must be 1 in both colors of each
    // library.
    EXPECT_EQ(c->color[3], 1.0f);
    EXPECT_EQ(c->dark[3], 1.0f);
}

TEST(LanguageLibraries, LinkedCopiesRegisterTheirTypesAndCategory) {
    for (const library_row& row : k_libraries) {
        SCOPED_TRACE(row.word);
        lang::runtime r({});
        const qv_lib_desc* d = row.get();
        EXPECT_EQ(std::string(d->name), std::string("quovix-") + row.word);
        EXPECT_STREQ(d->version, "1.0.0");
        // Holds in both directions: "errors" must have no deinit, and each other library must
        // supply one.
        EXPECT_EQ(d->deinit == nullptr, std::string(row.word) == "errors");
        qv_library* lib = qv_library_register(r.rt, d);
        // An ASSERT inside the loop ends the whole test, so the rows after a failing one are not
        // checked. The trace above names the row that stopped it.
        ASSERT_NE(lib, nullptr) << quovix_last_error(r.rt);
        EXPECT_EQ(qv_library_block_count(lib), row.types);
        expect_category(lib, row);
    }
}

TEST(LanguageLibraries, PluginFilesLoadWithTheSameTypesAndBothGetters) {
    for (const library_row& row : k_libraries) {
        SCOPED_TRACE(row.word);
        std::string path = lang::plugin_path(row.word);
        lang::runtime r({});
        qv_library* lib = qv_library_load(r.rt, path.c_str());
        ASSERT_NE(lib, nullptr) << quovix_last_error(r.rt);
        EXPECT_EQ(qv_library_block_count(lib), row.types);
        expect_category(lib, row);
        // The file answers one descriptor through both of its getters (it was loaded from a
        // private copy, found through its category record).
        Dl_info file{};
        // dladdr tells which loaded object contains an address. The category record must therefore
        // be static data inside the plug-in; a record on the heap would belong to no object and
        // the call would return 0.
        ASSERT_NE(dladdr(qv_library_category(lib), &file), 0);
        // RTLD_NOLOAD returns a handle only if that object is already in memory. This guarantees
        // that the getters below come from the instance the runtime loaded, not from a second
        // mapping.
        void* h = dlopen(file.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        using getter = const qv_lib_desc* (*)();
        auto a = reinterpret_cast<getter>(dlsym(h, "quovix_get_library"));
        // For the row "pen" this looks up qv_pen_get_library, the same name the linked copy uses.
        // Asking through the handle h keeps the lookup from finding the linked one.
        auto b = reinterpret_cast<getter>(
            dlsym(h, (std::string("qv_") + row.word + "_get_library").c_str()));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a(), b());
        EXPECT_NE(a(), row.get());  // the linked copy is a descriptor of its own
        // Gives back only the reference that the dlopen above added; the object was already loaded
        // before it.
        dlclose(h);
    }
}

TEST(LanguageLibraries, TypesCarryTheirShapesFlowsAndFlags) {
    lang::runtime r({qv_events_get_library(), qv_control_get_library(), qv_errors_get_library(),
                     qv_operators_get_library(), qv_variables_get_library(), qv_pen_get_library(),
                     qv_number_get_library()});
    qv_type_block* hat = qv_type_block_find(r.rt, "Events.WhenRun");
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->n_in + hat->n_out, 0u);
    EXPECT_EQ(hat->shape, static_cast<uint32_t>(QV_SHAPE_HAT));
    EXPECT_STREQ(hat->event, "bandeira");

    // Expected control flow of one type. A null label means that no label is expected at that
    // position, and in these rows the labels number one less than the bodies: Errors.Try has three
    // bodies and two labels.
    struct flow_row {
        const char* type;
        int32_t bodies;
        const char* label1;
        const char* label2;
        // Set to 1 only for Control.Forever among these rows.
        uint8_t cap;
        // Whether the flow must have an error handler, judged by its error member being non-null.
        bool catches;
    };
    for (const flow_row& f : {flow_row{"Control.Repeat", 1, nullptr, nullptr, 0, false},
                              flow_row{"Control.RepeatUntil", 1, nullptr, nullptr, 0, false},
                              flow_row{"Control.Forever", 1, nullptr, nullptr, 1, false},
                              flow_row{"Control.If", 1, nullptr, nullptr, 0, false},
                              flow_row{"Control.IfElse", 2, "senão", nullptr, 0, false},
                              flow_row{"Errors.TryCatch", 2, "se der erro", nullptr, 0, true},
                              flow_row{"Errors.Try", 3, "se der erro", "finalmente", 0, true}}) {
        SCOPED_TRACE(f.type);
        qv_type_block* t = qv_type_block_find(r.rt, f.type);
        ASSERT_TRUE(t && t->flow);
        EXPECT_EQ(t->flow->bodies, f.bodies);
        // Both sides turn a null label into an empty string first, since a std::string can't be
        // built from null. The texts are then compared by content, not by address.
        EXPECT_EQ(t->flow->labels[0] ? std::string(t->flow->labels[0]) : "",
                  f.label1 ? f.label1 : "");
        EXPECT_EQ(t->flow->labels[1] ? std::string(t->flow->labels[1]) : "",
                  f.label2 ? f.label2 : "");
        EXPECT_EQ(t->flow->cap, f.cap);
        EXPECT_EQ(t->flow->error != nullptr, f.catches);
    }

    // Expected flags of a single port. The index starts at 0 and counts inputs or outputs
    // separately, depending on the output field.
    struct port_row {
        const char* type;
        bool output;
        uint32_t index;
        int32_t flags;
    };
    // Flags must match exactly, so an extra flag fails as well as a missing one. Math.Add is the
    // counterexample: a numeric result whose output must carry no flag at all.
    for (const port_row& p :
         {port_row{"Control.RepeatUntil", false, 0, QV_IN_BOOLEAN},
          port_row{"Control.If", false, 0, QV_IN_BOOLEAN},
          port_row{"Control.IfElse", false, 0, QV_IN_BOOLEAN},
          port_row{"Control.Code", false, 0, QV_IN_BLOCK_CODE},
          port_row{"Control.StackCode", false, 0, QV_IN_STACK_CODE},
          port_row{"Operators.Lt", true, 0, QV_OUT_BOOLEAN},
          port_row{"Operators.Eq", true, 0, QV_OUT_BOOLEAN},
          port_row{"Operators.Gt", true, 0, QV_OUT_BOOLEAN},
          port_row{"Operators.And", false, 1, QV_IN_BOOLEAN},
          port_row{"Operators.Or", false, 0, QV_IN_BOOLEAN},
          port_row{"Operators.Not", false, 0, QV_IN_BOOLEAN},
          port_row{"Operators.Not", true, 0, QV_OUT_BOOLEAN},
          port_row{"Errors.IsOk", true, 0, QV_OUT_BOOLEAN},
          port_row{"Errors.IsErr", true, 0, QV_OUT_BOOLEAN},
          port_row{"Number.IsPrime", true, 0, QV_OUT_BOOLEAN}, port_row{"Math.Add", true, 0, 0},
          port_row{"Variables.Set", false, 0, QV_IN_VARIABLE},
          port_row{"Variables.Delete", false, 0, QV_IN_VARIABLE}}) {
        // Operators.Not is listed once for its input and once for its output, so the type name
        // alone would not tell which row failed.
        SCOPED_TRACE(std::string(p.type) + (p.output ? " output" : " input"));
        qv_type_block* t = qv_type_block_find(r.rt, p.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(p.output ? qv_type_block_output_flags(t, p.index)
                           : qv_type_block_input_flags(t, p.index),
                  p.flags);
    }
    EXPECT_STREQ(qv_type_block_find(r.rt, "Control.Code")->label, "código de %1");
    EXPECT_STREQ(qv_type_block_find(r.rt, "Control.StackCode")->label, "código da pilha %1");
    // Literal types don't share one rule: the integer literal must be hidden, while the text
    // literal below must have no flags.
    EXPECT_EQ(qv_type_block_find(r.rt, "Literal.Integer")->flags,
              static_cast<uint32_t>(QV_TYPE_HIDDEN));
    EXPECT_EQ(qv_type_block_find(r.rt, "Literal.Text")->flags, 0u);
    // Errors.Attempt and Errors.Ok are checked as a pair, so that marking the inputs of the whole
    // library as lazy would fail.
    EXPECT_EQ(qv_type_block_find(r.rt, "Errors.Attempt")->lazy_inputs, 1);
    EXPECT_EQ(qv_type_block_find(r.rt, "Errors.Ok")->lazy_inputs, 0);
    for (const char* pen : {"Stage.Clear", "Stage.Line", "Stage.Draw", "Stage.ImageByName"})
        EXPECT_EQ(qv_type_block_find(r.rt, pen)->flags, static_cast<uint32_t>(QV_TYPE_ENDS_SLICE))
            << pen;

    // Expected description of a type as a pure operation. In these rows a function pointer goes
    // with QV_PURE_CALL alone; comparisons, logic and variable access are identified by their
    // operation code and must leave the pointer null.
    struct pure_row {
        const char* type;
        uint32_t op;
        uint32_t arity;
        bool function;
    };
    // An arity of 0 does not by itself mean that a type is not pure: Number.Pi takes nothing yet
    // has a function to call, whereas Number.Random has arity 0 and QV_PURE_NONE.
    for (const pure_row& p :
         {pure_row{"Operators.Lt", QV_PURE_LT, 2, false},
          pure_row{"Operators.Not", QV_PURE_NOT, 1, false},
          pure_row{"Math.Mod", QV_PURE_CALL, 2, true}, pure_row{"Math.Abs", QV_PURE_CALL, 1, true},
          pure_row{"Number.Pi", QV_PURE_CALL, 0, true},
          pure_row{"Number.Clamp", QV_PURE_CALL, 3, true},
          pure_row{"Number.RoundTo", QV_PURE_CALL, 2, true},
          pure_row{"Number.Random", QV_PURE_NONE, 0, false},
          pure_row{"Variables.Get", QV_PURE_VAR_GET, 1, false},
          pure_row{"Variables.Set", QV_PURE_VAR_SET, 2, false},
          pure_row{"Variables.Change", QV_PURE_VAR_CHANGE, 2, false}}) {
        SCOPED_TRACE(p.type);
        qv_type_block* t = qv_type_block_find(r.rt, p.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pure_op, p.op);
        EXPECT_EQ(t->pure_arity, p.arity);
        EXPECT_EQ(t->pure_fn != nullptr, p.function);
    }
}

// The code tab finds every documented implementing function in the library's source file.
TEST(LanguageLibraries, DocumentationRowsPointAtTheirFunctions) {
    lang::runtime r({});
    std::vector<std::string> undocumented;
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end. The change is needed because the documentation records name their sources by relative
    // path, such as src/qv_pen.cpp.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(QV_SOURCE_DIR), 0);
    for (const library_row& row : k_libraries) {
        qv_library* lib = qv_library_register(r.rt, row.get());
        ASSERT_NE(lib, nullptr);
        std::string source = std::string("src/qv_") + row.word + ".cpp";
        for (uint32_t i = 0; i < lib->n_members; ++i) {
            const char* type = qv_block_as_type(lib->members[i])->type_name;
            SCOPED_TRACE(type);
            const qv_meta* m = qv_meta_find(type);
            // Missing documentation is collected instead of failing at once, so that the final
            // comparison can show the complete list.
            if (!m) {
                undocumented.push_back(type);
                continue;
            }
            EXPECT_EQ(source, m->source);
            int32_t line = qv_meta_line(m);
            EXPECT_GT(line, 0) << m->function;
            // The first mention followed by '(' is the definition, not a call inside a body.
            char text[512] = "";
            // Reads just the one line that qv_meta_line reported and expects a count of 1 back.
            EXPECT_EQ(qv_meta_read_lines(m, line, 1, text, sizeof text), 1);
            // Keeps what stands before the function's name. If the name is not on the line, find
            // returns npos and the whole line is kept, which the checks below reject once it holds
            // a parenthesis, brace or equals sign.
            std::string before = std::string(text).substr(0, std::string(text).find(m->function));
            // A definition such as "static bool f(" leaves "static bool " and passes. An indented
            // call fails on its leading space, and "x = f(" fails on the equals sign.
            EXPECT_TRUE(text[0] != ' ' && before.find_first_of("({=") == std::string::npos &&
                        before.find("return") == std::string::npos)
                << m->function << ": " << text;
            EXPECT_TRUE(m->description && m->description[0]);
        }
    }
    EXPECT_EQ(chdir(cwd), 0);
    // Exact in both directions: a new type without documentation fails here, and so does
    // documenting one of these two without removing it from the list.
    EXPECT_EQ(undocumented, (std::vector<std::string>{"Events.WhenRun", "List.From"}));
}

// Reloading registers the new file while the old types of the same names still exist:
// the flags, flows and lazy inputs a row carries must land on the new library's own types.
TEST(LanguageLibraries, RowFlagsLandOnTheLibrarysOwnTypesWhileAnOldCopyIsRegistered) {
    // The linked copies go in first, so each file loaded below arrives while a library and types
    // of the same names are already registered.
    lang::runtime r(
        {qv_operators_get_library(), qv_errors_get_library(), qv_variables_get_library()});
    for (const char* word : {"operators", "errors", "variables"}) {
        qv_library* lib = qv_library_load(r.rt, lang::plugin_path(word).c_str());
        ASSERT_NE(lib, nullptr) << quovix_last_error(r.rt);
    }
    // Two libraries now share this name and the lookup returns one of them. The loop below finds
    // the other by skipping that pointer.
    qv_library* ops = qv_rt_find_library(r.rt, "quovix-operators");
    qv_library* newest = nullptr;
    for (uint32_t i = 0; i < qv_rt_library_count(r.rt); ++i) {
        qv_library* l = qv_rt_library_at(r.rt, i);
        if (std::strcmp(qv_library_name(l), "quovix-operators") == 0 && l != ops) newest = l;
    }
    ASSERT_NE(newest, nullptr);
    // Searches inside the given library only. qv_type_block_find searches the runtime by name and,
    // as checked below, gives a different block.
    qv_type_block* lt = qv_block_as_type(qv_library_find(newest, "Operators.Lt"));
    qv_type_block* lit = qv_block_as_type(qv_library_find(newest, "Literal.Real"));
    ASSERT_TRUE(lt && lit);
    // Without this check the flag tests below could pass by looking at the linked copy's type,
    // which had its flags before the file was loaded.
    EXPECT_NE(lt, qv_type_block_find(r.rt, "Operators.Lt"));
    EXPECT_EQ(qv_type_block_output_flags(lt, 0), QV_OUT_BOOLEAN);
    EXPECT_EQ(lit->flags, static_cast<uint32_t>(QV_TYPE_HIDDEN));
    qv_library* errs = nullptr;
    for (uint32_t i = 0; i < qv_rt_library_count(r.rt); ++i) {
        qv_library* l = qv_rt_library_at(r.rt, i);
        // Each match overwrites the previous one, so the loop ends with the copy at the highest
        // index. The inequality check on Errors.Attempt below confirms that this is not the block
        // the name lookup gives.
        if (std::strcmp(qv_library_name(l), "quovix-errors") == 0) errs = l;  // the last one
    }
    qv_type_block* attempt = qv_block_as_type(qv_library_find(errs, "Errors.Attempt"));
    qv_type_block* try_catch = qv_block_as_type(qv_library_find(errs, "Errors.TryCatch"));
    ASSERT_TRUE(attempt && try_catch);
    EXPECT_NE(attempt, qv_type_block_find(r.rt, "Errors.Attempt"));
    EXPECT_EQ(attempt->lazy_inputs, 1);
    ASSERT_NE(try_catch->flow, nullptr);
    EXPECT_EQ(try_catch->flow->bodies, 2);
    qv_library* vars = nullptr;
    for (uint32_t i = 0; i < qv_rt_library_count(r.rt); ++i) {
        qv_library* l = qv_rt_library_at(r.rt, i);
        if (std::strcmp(qv_library_name(l), "quovix-variables") == 0) vars = l;  // the last one
    }
    qv_type_block* get = qv_block_as_type(qv_library_find(vars, "Variables.Get"));
    ASSERT_NE(get, nullptr);
    EXPECT_NE(get, qv_type_block_find(r.rt, "Variables.Get"));
    // The flag must be on the new copy's own input, not set a second time on the older type of the
    // same name.
    EXPECT_EQ(qv_type_block_input_flags(get, 0), QV_IN_VARIABLE);
}

// An allocator that refuses every request after a budget, to fail an init part-way.
struct budget {
    // Counts requests still allowed, not bytes.
    long left;
};
// The test happens before the decrement. With left at 3, three requests succeed and bring it to 0;
// the fourth is refused and leaves -1. Refused calls keep lowering it, so requests go on failing
// until the test sets a new value.
void* tight_alloc(size_t size, void* user) {
    auto* b = static_cast<budget*>(user);
    return b->left-- > 0 ? std::malloc(size) : nullptr;
}
// Freeing does not give any budget back, so only the number of requests made decides where init
// fails.
void tight_free(void* p, void*) { std::free(p); }

TEST(LanguageLibraries, InitStopsAtTheFirstTypeThatCannotBeMade) {
    for (const library_row& row : k_libraries) {
        SCOPED_TRACE(row.word);
        // Count the full registration's types, then cut the allocator short part-way.
        lang::runtime full({row.get()});
        // The names in registration order from an unrestricted run, used as the reference for the
        // shortened ones.
        std::vector<std::string> names;
        qv_library* whole = qv_rt_find_library(full.rt, row.get()->name);
        for (uint32_t i = 0; i < whole->n_members; ++i)
            names.push_back(qv_block_as_type(whole->members[i])->type_name);
        // Three cut-off points, to stop init at different depths. A small library may still fit
        // within a budget, so success is accepted too.
        for (long extra : {3L, 9L, 20L}) {
            // Large enough for the runtime and the empty library to be created before the shortage
            // starts. The runtime holds a pointer to this object, so it must outlive the
            // quovix_deinit call.
            budget b{1 << 20};
            qv_rt_config cfg{tight_alloc, tight_free, &b, 0, 0, 0};
            qv_rt* rt = nullptr;
            ASSERT_TRUE(quovix_init(&rt, &cfg));
            // Creating an empty library and calling init by hand keeps the block within reach when
            // init fails, so its members can still be counted.
            qv_library* lib = qv_library_block_create(rt, row.get()->name);
            ASSERT_NE(lib, nullptr);
            b.left = extra;
            bool ok = row.get()->init(rt, lib);
            // The budget is restored before the checks and the teardown, which limits the shortage
            // to init itself.
            b.left = 1 << 20;
            uint32_t n = lib->n_members;
            // The return value must agree with the contents: true only with the full set of types,
            // false only when some are absent.
            if (ok) {
                EXPECT_EQ(n, row.types);
            } else {
                EXPECT_LT(n, row.types);
            }
            // What was added is a prefix of the table, in order.
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(names[i], qv_block_as_type(lib->members[i])->type_name);
            quovix_deinit(&rt);
        }
    }
}

// Reads the names the host exports from a linker dynamic list with one symbol per line. A file
// that can't be opened gives an empty set.
std::set<std::string> host_api() {
    std::ifstream in(QV_DYNLIST_PATH);
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Skips indentation and punctuation, then takes the text up to the next semicolon. "
        // qv_rt_find_library;" gives a = 4 and the bare name, while lines holding only "{" or "};"
        // have no other character and are dropped.
        size_t a = line.find_first_not_of(" \t{};");
        size_t b = line.find(';', a);
        if (a != std::string::npos && b != std::string::npos) names.insert(line.substr(a, b - a));
    }
    return names;
}

TEST(LanguageLibraries, PluginsNeedOnlyTheHostApiAndTheCLibraries) {
    std::set<std::string> api = host_api();
    // Stops on an unreadable or nearly empty list, which would otherwise make each host function
    // look like a forbidden dependency.
    ASSERT_GT(api.size(), 100u);
    for (const library_row& row : k_libraries) {
        SCOPED_TRACE(row.word);
        int status = -1;
        std::string out =
            lang::shell("nm -D --undefined-only " + lang::plugin_path(row.word), &status);
        ASSERT_EQ(status, 0);
        std::istringstream lines(out);
        std::string line;
        int host_calls = 0;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string kind, name;
            // Undefined symbols have no address in nm's output, so the first word is the symbol
            // kind and the second the name.
            f >> kind >> name;
            if (kind == "w") continue;  // weak references the toolchain adds (gmon, TM clones)
            // A versioned name is split at the "@": "strlen@GLIBC_N" gives "strlen" and "GLIBC_N".
            // Without an "@" the whole name is kept and the version stays empty.
            size_t at = name.find('@');
            std::string bare = name.substr(0, at);
            std::string version = at == std::string::npos ? "" : name.substr(at + 1);
            if (api.count(bare)) {
                ++host_calls;
                continue;
            }
            // rfind with position 0 tests for a prefix. The underscore matters: GLIBCXX_ versions
            // from the C++ library don't match, so a plug-in that depends on that library fails.
            bool libc = version.rfind("GLIBC_", 0) == 0;
#ifdef QV_SANITIZED
            // The sanitizers' runtime, and the function-type information that UBSan's
            // indirect-call check refers to.
            libc = libc || bare.rfind("__asan", 0) == 0 || bare.rfind("__ubsan", 0) == 0 ||
                   bare.rfind("__sanitizer", 0) == 0 || bare.rfind("__lsan", 0) == 0 ||
                   bare == "_ZTVN10__cxxabiv120__function_type_infoE";
#endif
            // Not an ASSERT, so one run reports each unexpected symbol of the plug-in.
            EXPECT_TRUE(libc) << name;
        }
        // Keeps the test from passing on an empty listing, where the loop would have had nothing
        // to check.
        EXPECT_GT(host_calls, 0);
    }
}

// build/qvrun loads each library from its file and from its linked copy alike, with all
// of its types.
TEST(LanguageLibraries, QvrunEvaluatesEachLibraryFromItsFileAndItsLinkedCopy) {
    // One qvrun run. The blocks text is a JSON object that must define a block "b" and end in its
    // closing brace, since further blocks are inserted just before that brace. The output is the
    // complete expected text, errors included.
    struct probe {
        const char* word;
        const char* blocks;
        const char* output;
    };
    // Several probes sit on edge cases: -7 divided by 2 gives -3, rounding toward zero; a range
    // from 3 to 1 counts down; upper case covers accented letters; and an unset variable reads as
    // 0.
    const probe probes[] = {
        {"events", R"({"b": {"type": "Events.WhenRun"}})", ""},
        {"control", R"({"b": {"type": "Control.Code", "inputs": [{"json": [1]}]}})",
         "b.0 lista: [1]\n"},
        {"errors", R"({"b": {"type": "Errors.Ok", "inputs": [5]}})", "b.0 resultado (ok): Ok(5)\n"},
        {"operators", R"({"b": {"type": "Math.Div", "inputs": [-7, 2]}})",
         "b.0 número inteiro: -3\n"},
        {"number", R"({"b": {"type": "Number.ToBase", "inputs": [255, 16]}})", "b.0 texto: ff\n"},
        {"string", R"({"b": {"type": "String.Upper", "inputs": ["ação"]}})", "b.0 texto: AÇÃO\n"},
        {"variables", R"({"b": {"type": "Variables.Get", "inputs": ["nada"]}})",
         "b.0 número inteiro: 0\n"},
        {"vector", R"({"b": {"type": "List.Range", "inputs": [3, 1]}})", "b.0 lista: [3,2,1]\n"},
        {"input", R"({"b": {"type": "Input.KeyPressed", "inputs": ["xyz"]}})",
         "b.0 número inteiro: 0\nerro: tecla desconhecida: 'xyz'\n"},
        {"appearance", R"({"b": {"type": "IO.Print", "inputs": ["nome", 3]}})", "nome = 3\n"},
        {"pen", R"({"b": {"type": "Stage.Draw", "inputs": [{"json": [[0, 0], 7]}]}})",
         "erro: desenhe: a lista precisa ter pontos [x, y]\n"},
    };
    for (const probe& p : probes) {
        // Besides the probe, one block of every type the library lists: qvrun refuses a
        // description naming a type it does not have.
        std::string every;
        // Finds the probe's row and lists its types from a live registration, so a type added to
        // the library is included without editing the probe.
        for (const library_row& row : k_libraries) {
            if (std::string(row.word) != p.word) continue;
            lang::runtime r({row.get()});
            qv_library* lib = qv_rt_find_library(r.rt, row.get()->name);
            ASSERT_EQ(qv_library_block_count(lib), row.types);
            for (uint32_t i = 0; i < lib->n_members; ++i)
                every += ", \"t" + std::to_string(i) + "\": {\"type\": \"" +
                         qv_block_as_type(lib->members[i])->type_name + "\"}";
        }
        // Also catches a probe whose word matches no row in the table.
        ASSERT_FALSE(every.empty());
        std::string blocks = std::string(p.blocks);
        // Each added entry begins with a comma, so {"b": {...}} becomes {"b": {...}, "t0":
        // {"type": "Events.WhenRun"}}.
        blocks.insert(blocks.size() - 1, every);
        for (bool from_file : {true, false}) {
            SCOPED_TRACE(std::string(p.word) + (from_file ? " file" : " linked"));
            std::string lib =
                from_file ? lang::plugin_path(p.word) : std::string("quovix-") + p.word;
            // Only "b" is evaluated. The added blocks have to be accepted but must print nothing,
            // or the exact output comparison fails.
            std::string desc = std::string(R"({"blocks": )") + blocks + R"(, "eval": ["b"]})";
            qvtest::temp_dir dir;
            std::string path = dir / "qvrun_language.json";
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before qvrun opens it.
            std::ofstream(path) << desc;
            int status = -1;
            // Standard error is merged into the output because some probes expect an error message
            // there.
            std::string out = lang::shell(
                std::string(QV_BINARY_DIR) + "/qvrun --lib " + lib + " " + path + " 2>&1", &status);
            // A block that reports an error doesn't change the exit status: the pen probe prints
            // only an "erro:" line and must still return 0.
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out, p.output);
        }
    }
}

}  // namespace
