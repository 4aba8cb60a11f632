// The variables library over the host's tables: set, change, read, declare and delete by
// name through the blocks' lookup caches, and the functions the editor calls.
#include "lang_test.h"
#include "qv_variables.h"

namespace {

// Exercises variables both through blocks and through the qv_vars_ and qv_variables_ functions.
// Those functions take no table argument: the globals and the current scope are shared state that
// outlives a runtime, so each test starts and ends with no scope and empty tables. The tests cover
// the arithmetic of Change, the lookup that blocks keep in their data field, the order of local
// before global, and the calls that list and load values. A scope has to stop being the current
// one before it is freed.
struct variables : testing::Test {
    lang::runtime r{qv_variables_get_library(), qv_operators_get_library()};
    void SetUp() override {
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
    }
    void TearDown() override {
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
    }
    // A missing variable also reads as "0", so that answer alone does not tell a missing variable
    // from one holding zero.
    std::string get(const std::string& name, uint32_t* kind = nullptr) {
        lang::result g = lang::run(r.rt, "Variables.Get", {"t:" + name});
        if (kind) *kind = g.kind;
        return g.text;
    }
};

TEST_F(variables, ChangeAddsAsIntegerOrRealAndNeverOverflows) {
    struct change_case {
        const char* start;  // literal held before, or "" for a missing variable
        const char* by;
        uint32_t kind;
        const char* text;
    };
    // Texts that are no number count as 0, and a whole sum becomes an integer when it fits 64
    // bits: 2.0 + -3 gives the integer -1, while 9e18 + 9e18 stays real. Since the double sum
    // decides for large operands, 9007199254740993 + 0 gives 9007199254740992, the nearest double.
    for (const change_case& c :
         {change_case{"", "i:5", QV_INTEGER, "5"}, change_case{"r:2.5", "i:1", QV_REAL, "3.5"},
          change_case{"i:2", "r:0.5", QV_REAL, "2.5"}, change_case{"t:7", "i:1", QV_INTEGER, "8"},
          change_case{"t:abc", "i:1", QV_INTEGER, "1"}, change_case{"i:2", "t:x", QV_INTEGER, "2"},
          change_case{"r:2.0", "r:-3", QV_INTEGER, "-1"},
          change_case{"t:2,5", "i:1", QV_REAL, "3.5"},
          change_case{"i:9000000000000000000", "r:9e18", QV_REAL, "1.8e+19"},
          change_case{"i:-9000000000000000000", "r:-9e18", QV_REAL, "-1.8e+19"},
          change_case{"i:9223372036854775807", "i:1", QV_REAL, "9.22337203685478e+18"},
          change_case{"r:1e300", "r:1e300", QV_REAL, "2e+300"},
          // Integers add as integers below 2^52; past it the double sum decides.
          change_case{"i:4503599627370495", "i:1", QV_INTEGER, "4503599627370496"},
          change_case{"i:-4503599627370495", "i:-4503599627370495", QV_INTEGER,
                      "-9007199254740990"},
          change_case{"i:9007199254740993", "i:0", QV_INTEGER, "9007199254740992"},
          change_case{"i:1", "r:inf", QV_REAL, "inf"}}) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.by);
        qv_vars_clear();
        // An empty start leaves the variable missing; Change must then create it, counting from 0.
        if (c.start[0]) {
            qv_value v = lang::literal(c.start);
            qv_vars_declare_global("conta", v);
            // v is freed before the variable is read, so the test relies on the table keeping a
            // value of its own.
            qv_value_free(&v);
        }
        EXPECT_EQ(lang::run(r.rt, "Variables.Change", {"t:conta", c.by}).error, "");
        uint32_t kind;
        // get fills kind, so this check has to come before the one that compares it.
        EXPECT_EQ(get("conta", &kind), c.text);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST_F(variables, ABlockChangingInALoopKeepsItsCacheAndItsCount) {
    qv_block* change = lang::make(r.rt, "Variables.Change", {"t:passos", "i:1"});
    qv_block* get_block = lang::make(r.rt, "Variables.Get", {"t:passos"});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(lang::eval(r.rt, change), "");
    // The cast below reads data, so the test must stop here if the block kept nothing.
    ASSERT_NE(change->data, nullptr);
    // The name is a literal in the slot, so it is marked constant; a name from a connected block
    // gives 0 instead.
    EXPECT_EQ(static_cast<qv_vars_ref*>(change->data)->name_const, 1);
    lang::eval(r.rt, get_block);
    EXPECT_EQ(lang::text_of(get_block->outputs[0]), "1000");
}

// Get, Set and Change keep the variable's slot between evaluations: every change that
// moves or removes the variable, or makes another one answer to the name, must reach
// blocks that already ran.
TEST_F(variables, BlocksThatRanBeforeFollowTheVariableThroughEveryChange) {
    // The changes are lambdas without captures, since only those convert to plain function
    // pointers; that is why the second scope comes in as an argument.
    struct change_case {
        const char* what;
        void (*change)(qv_vars_scope* other);
        const char* read;     // Get right after the change
        const char* changed;  // Get after Change by 1
        const char* global;   // the global afterwards
    };
    // Each case starts from a global v of 5 + 1 = 6. With a local of 50 on top, Get gives 50,
    // Change makes it 51 and the global stays 6. After a delete, Get gives 0 and Change creates a
    // new global holding 1. With 100 other variables added, v must still go from 6 to 7.
    const change_case cases[] = {
        {"a local hides it",
         [](qv_vars_scope*) { qv_vars_declare_local("v", qv_value_integer(50)); }, "50", "51", "6"},
        {"deleted", [](qv_vars_scope*) { qv_vars_delete("v"); }, "0", "1", "1"},
        {"cleared", [](qv_vars_scope*) { qv_vars_clear(); }, "0", "1", "1"},
        {"another scope", [](qv_vars_scope* other) { qv_vars_scope_set(other); }, "70", "71", "6"},
        {"a text now",
         [](qv_vars_scope*) {
             qv_value t = qv_value_text("abc");
             qv_vars_set("v", t);
             qv_value_free(&t);
         },
         "abc", "1", "1"},
        {"tables grow",
         [](qv_vars_scope*) {
             // Enough new names to make a growing table move its entries, which would leave a kept
             // address pointing at the old place.
             for (int i = 0; i < 100; ++i)
                 qv_vars_set(("w" + std::to_string(i)).c_str(), qv_value_integer(i));
         },
         "6", "7", "7"},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
        qv_vars_scope* first = qv_vars_scope_new(nullptr);
        qv_vars_scope* other = qv_vars_scope_new(nullptr);
        // DeclareLocal works on the current scope, so the second scope is made current just long
        // enough to receive its own v; the blocks then run first under the other one.
        qv_vars_scope_set(other);
        qv_vars_declare_local("v", qv_value_integer(70));
        qv_vars_scope_set(first);
        // New blocks for each case, so no lookup kept in an earlier case can affect this one.
        qv_block* set = lang::make(r.rt, "Variables.Set", {"t:v", "i:5"});
        qv_block* change = lang::make(r.rt, "Variables.Change", {"t:v", "i:1"});
        qv_block* read = lang::make(r.rt, "Variables.Get", {"t:v"});
        ASSERT_EQ(lang::eval(r.rt, set), "");  // creates the global
        ASSERT_EQ(lang::eval(r.rt, change), "");
        ASSERT_EQ(lang::eval(r.rt, read), "");
        ASSERT_EQ(lang::text_of(read->outputs[0]), "6");
        c.change(other);
        // The same block is evaluated again on purpose: a new one would have no old lookup to get
        // wrong.
        lang::eval(r.rt, read);
        EXPECT_EQ(lang::text_of(read->outputs[0]), c.read);
        EXPECT_EQ(lang::eval(r.rt, change), "");
        lang::eval(r.rt, read);
        EXPECT_EQ(lang::text_of(read->outputs[0]), c.changed);
        // Without a current scope the lookup reaches the global and not a local v, and neither
        // scope is in use when both are freed.
        qv_vars_scope_set(nullptr);
        const qv_value* global = qv_vars_get("v");
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(lang::text_of(*global), c.global);
        qv_vars_scope_free(first);
        qv_vars_scope_free(other);
    }
}

TEST_F(variables, SetGetDeclareAndDeleteFollowTheScopeChain) {
    // Reading a missing or empty name must not create it; the count at the end would otherwise be
    // higher than 3.
    EXPECT_EQ(get("nada"), "0");
    EXPECT_EQ(get(""), "0");
    lang::run(r.rt, "Variables.Set", {"t:x", "t:global"});
    qv_vars_scope* scope = qv_vars_scope_new(nullptr);
    qv_vars_scope_set(scope);
    lang::run(r.rt, "Variables.Set", {"t:novo", "i:1"});  // found nowhere: a global
    lang::run(r.rt, "Variables.DeclareLocal", {"t:x", "t:local"});
    lang::run(r.rt, "Variables.DeclareLocal", {"t:sem valor", "n"});
    EXPECT_EQ(get("x"), "local");
    EXPECT_EQ(get("sem valor"), "0");
    lang::run(r.rt, "Variables.Set", {"t:x", "t:mudou"});  // the local one
    EXPECT_EQ(get("x"), "mudou");
    // Delete takes the nearest variable, here the local one, which uncovers the global of the same
    // name.
    EXPECT_EQ(lang::run(r.rt, "Variables.Delete", {"t:x"}).error, "");
    EXPECT_EQ(get("x"), "global");
    EXPECT_EQ(lang::run(r.rt, "Variables.DeclareGlobal", {"t:g", "r:1.5"}).error, "");
    qv_vars_scope_set(nullptr);
    qv_vars_scope_free(scope);
    EXPECT_EQ(get("novo"), "1");
    EXPECT_EQ(get("sem valor"), "0");
    EXPECT_EQ(get("g"), "1.5");
    EXPECT_EQ(lang::run(r.rt, "Variables.Delete", {"t:x"}).error, "");
    // The global x went with the delete before, so this one finds nothing and reports it; an empty
    // name is ignored without an error.
    EXPECT_EQ(lang::run(r.rt, "Variables.Delete", {"t:x"}).error, "variável 'x' não existe");
    EXPECT_EQ(lang::run(r.rt, "Variables.Delete", {"t:"}).error, "");
    lang::run(r.rt, "Variables.DeclareLocal", {"t:sem escopo", "i:3"});  // no scope: global
    EXPECT_EQ(get("sem escopo"), "3");
    for (const char* type :
         {"Variables.Set", "Variables.Change", "Variables.DeclareLocal", "Variables.DeclareGlobal"})
        EXPECT_EQ(lang::run(r.rt, type, {"t:", "i:1"}).error, "") << type;
    EXPECT_EQ(qv_variables_count(), 3);  // novo, g and sem escopo; nothing for the empty names
}

TEST_F(variables, ANameFromAConnectedReporterIsLookedUpEachTime) {
    lang::run(r.rt, "Variables.Set", {"t:a", "i:1"});
    lang::run(r.rt, "Variables.Set", {"t:b", "i:2"});
    qv_block* name = lang::make(r.rt, "Literal.Text", {"t:a"});
    qv_block* get_block = lang::make(r.rt, "Variables.Get", {"n"});
    ASSERT_TRUE(qv_block_connect(get_block, 0, name, 0));
    // The reporter is marked by hand so that evaluating get_block runs it and its text reaches the
    // name slot.
    name->dirty = 1;
    lang::eval(r.rt, get_block);
    EXPECT_EQ(lang::text_of(get_block->outputs[0]), "1");
    EXPECT_EQ(static_cast<qv_vars_ref*>(get_block->data)->name_const, 0);
    qv_value b = qv_value_text("b");
    qv_block_set_default(name, 0, b);
    qv_value_free(&b);
    name->dirty = 1;
    // A lookup kept from the first evaluation would still answer 1, the value of a.
    lang::eval(r.rt, get_block);
    EXPECT_EQ(lang::text_of(get_block->outputs[0]), "2");
}

TEST_F(variables, EditorFunctionsListLoadAndReset) {
    struct text_case {
        const char* text;
        uint32_t kind;
        const char* shown;
    };
    // Only a complete decimal number becomes a number: leading spaces are accepted, a trailing one
    // makes it text. "1e3" stays real although it is whole, unlike a sum made by Change. Twenty
    // nines exceed 64 bits and become real, while 1e999 exceeds even a double and stays text.
    for (const text_case& c :
         {text_case{"42", QV_INTEGER, "42"}, text_case{"  -7", QV_INTEGER, "-7"},
          text_case{"4.5", QV_REAL, "4.5"}, text_case{"1e3", QV_REAL, "1000"},
          text_case{"12 ", QV_TEXT, "12 "}, text_case{"", QV_TEXT, ""},
          text_case{"abc", QV_TEXT, "abc"}, text_case{"99999999999999999999", QV_REAL, "1e+20"},
          text_case{"inf", QV_TEXT, "inf"}, text_case{"NaN", QV_TEXT, "NaN"},
          text_case{"0x1A", QV_TEXT, "0x1A"}, text_case{"1e999", QV_TEXT, "1e999"}}) {
        SCOPED_TRACE(c.text);
        qv_variables_set_text("v", c.text);
        const qv_value* v = qv_vars_get("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(lang::text_of(*v), c.shown);
    }
    qv_variables_set_text("nulo", nullptr);
    EXPECT_EQ(lang::text_of(*qv_vars_get("nulo")), "");
    qv_variables_set_text(nullptr, "1");
    qv_variables_set_text("", "1");
    // The loop reused one name, so only v and nulo exist; the null and empty names added nothing.
    EXPECT_EQ(qv_variables_count(), 2);
    EXPECT_STREQ(qv_variables_name(0), "v");
    EXPECT_STREQ(qv_variables_name(1), "nulo");
    EXPECT_STREQ(qv_variables_name(2), "");
    EXPECT_STREQ(qv_variables_name(-1), "");
    EXPECT_EQ(qv_variables_value(5), nullptr);
    // Index 0 is v, which still holds the last text of the loop.
    EXPECT_EQ(lang::text_of(*qv_variables_value(0)), "1e999");

    qv_block* some_block = lang::make(r.rt, "Literal.Text", {"t:x"});
    qv_vars_declare_global("bloco", qv_value_block(some_block));
    // Only the variable holding a block loses its value; v has to keep its text.
    qv_variables_reset_blocks();
    EXPECT_EQ(get("bloco"), "0");
    EXPECT_EQ(get("v"), "1e999");
    qv_variables_clear();
    EXPECT_EQ(qv_variables_count(), 0);
}

}  // namespace
