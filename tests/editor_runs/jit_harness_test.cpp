// The block JIT against the interpreter: every script of a corpus runs through the harness
// with the JIT and with QUOVIX_NO_JIT=1, and the two consoles must be the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ed.h"
#include "edharness.h"
#include "run/run.h"
#include "user/user.h"
#include "vm/jit.h"
#include "../fixtures/process.h"

namespace {

// Owns one harness for the length of a scope. The destructor also runs when a failed ASSERT_
// returns early from a test, so no path leaves the harness open. Keep it a plain local: a copy
// would hold the same pointer and close it a second time.
struct Harness {
    // Null if the harness could not be opened, so each user checks it before the first call that
    // needs it.
    edh::harness* h = edh::open();
    ~Harness() { edh::close(h); }
};

// Switches the JIT through the process environment, so the choice outlives the harness it was made
// for. Callers set it before they open a harness and end with jit_on(true), or the tests that
// follow would run interpreted. On means the variable is absent, not set to some other value.
void jit_on(bool on) {
    if (on)
        unsetenv("QUOVIX_NO_JIT");
    else
        setenv("QUOVIX_NO_JIT", "1", 1);
}

// Runtime blocks of the last run that are compiled expressions.
int compiled_blocks(ed_state* ed) {
    // Walks the blocks the editor tracked for the last run and counts by type name. It has to be
    // called while the harness is still open, since it reads the editor's own state.
    int n = 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        const qv_type_block* t = ed->tracked[i]->type;
        // A tracked block may have no type or a type without a name, and both are tested before
        // strcmp reads the name. The condition is 0 or 1 and is added as it is.
        n += t && t->type_name && std::strcmp(t->type_name, "Editor.Compiled") == 0;
    }
    return n;
}

// Declares a user block called `name` with one value part for each input, in the order given. The
// names must be those the description uses in Port.Define, Port.In and the "User." types. A failed
// ASSERT_ leaves this function only: the caller carries on, and the later check on the build has
// to catch the rest.
void user_block(ed_state* ed, const char* name, std::initializer_list<const char*> inputs) {
    ed_user_block* ub = user_add(ed, name);
    ASSERT_NE(ub, nullptr);
    for (const char* in : inputs) {
        ub->parts[ub->n_parts].kind = ED_PART_VALUE;
        // The bound of 32 leaves room for 31 characters and the terminator; a longer input name
        // would be cut and would no longer match its Port.In. n_parts is the index of the part
        // being filled, so it grows only after kind and text are written.
        std::snprintf(ub->parts[ub->n_parts].text, 32, "%s", in);
        ++ub->n_parts;
    }
    // The input names and then the type are made from the finished parts, so both calls come after
    // the loop. With an empty `inputs` the loop adds no part.
    comp_build_input_names(ub);
    ASSERT_TRUE(comp_make_type(ed, ub));
}

// What is kept of a run once its harness is closed. The console is a copy of the text, and the
// three counts tell whether the JIT took part: all of them must be 0 in an interpreted run.
struct run_result {
    std::string console;
    // Tracked runtime blocks of the type Editor.Compiled, as counted by compiled_blocks.
    int compiled = 0;
    // The editor's jit_count after the run. A script can pass with this or with `compiled` above
    // 0, so the tests add the two.
    int entries = 0;
    int bodies = 0;  // user-block bodies the JIT ran whole
};

// One script from a fresh harness: user blocks first (the description's calls need their
// types), then the description, the green flag and at most `slices` slices.
run_result run_script(const char* json, bool jit, int slices,
                      void (*prepare)(ed_state*) = nullptr) {
    // Set before the harness is opened, so that opening, building and running all see the same
    // mode.
    jit_on(jit);
    run_result out;
    Harness t;
    EXPECT_NE(t.h, nullptr);
    // ASSERT_ can only be used in a function returning void, so the check is an EXPECT_ followed
    // by a return of the empty result.
    if (!t.h) return out;
    // The variables are reached without naming a harness, so a new harness alone does not empty
    // them. Without this clear, the second run of a script would start from the values the first
    // one left.
    qv_vars_clear();
    if (prepare) prepare(edh::editor(t.h));
    std::string why;
    // At least 1, not exactly 1 as in the tests with a single stack, because the corpus also has
    // descriptions of several stacks. `why` is streamed so that a rejected description shows its
    // reason.
    EXPECT_GE(edh::build(t.h, json, &why), 1) << why;
    edh::flag(t.h);
    edh::run_until_idle(t.h, slices, 16);
    // A script that needs more than `slices` slices is still running here and fails, with its text
    // in the message. That is why the long loops of the corpus carry a larger limit than the
    // default.
    EXPECT_FALSE(edh::editor(t.h)->running) << json;
    // Everything is read into `out` before the function returns, since the destructor of `t` then
    // closes the harness these values come from.
    out.console = edh::console(t.h);
    out.compiled = compiled_blocks(edh::editor(t.h));
    out.entries = edh::editor(t.h)->jit_count;
    out.bodies = jit_bodies_compiled(edh::editor(t.h));
    qv_vars_clear();
    jit_on(true);
    return out;
}

// These macros build JSON by joining adjacent string literals at compile time. Labels and variable
// names are given bare, and the macro adds their quotes; inputs are given as finished JSON, so a
// typed constant brings its own quotes. OP("Math.Add", R"("1")", R"("2")") becomes {"type":
// "Math.Add", "inputs": ["1", "2"]}.
#define PRINT(label, block) R"({"type": "IO.Print", "inputs": [")" label R"(", )" block "]}"
#define OP(type, a, b) R"({"type": ")" type R"(", "inputs": [)" a ", " b "]}"
#define OP1(type, a) R"({"type": ")" type R"(", "inputs": [)" a "]}"
#define GET(name) R"({"type": "Variables.Get", "inputs": [")" name R"("]})"
#define SET(name, v) R"({"type": "Variables.Set", "inputs": [")" name R"(", )" v "]}"
#define CHANGE(name, v) R"({"type": "Variables.Change", "inputs": [")" name R"(", )" v "]}"
#define LIST(name) R"({"type": "List.Var", "inputs": [")" name R"("]})"
// Wraps a list of blocks in one stack that starts on the green flag. The text before the arguments
// ends in a comma, so at least one block must follow, and the caller writes the commas between
// blocks. The closing text ends, in order, the blocks, the stack, the list of stacks and the
// description.
#define SCRIPT(...) \
    R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"}, )" __VA_ARGS__ "]}]}"

// A full binary tree of Math.Add over ones: 2^levels leaves.
std::string add_tree(int levels) {
    // A leaf is the JSON text "1" with its quotes. Each level builds its subtree once and writes
    // it twice, so the text doubles per level while the recursion makes only one call. Level 8
    // gives 256 leaves under 255 additions, 511 nodes whose sum is 256.
    if (levels == 0) return "\"1\"";
    std::string sub = add_tree(levels - 1);
    return R"({"type": "Math.Add", "inputs": [)" + sub + ", " + sub + "]}";
}

// The helpers from here on match the `prepare` argument of run_script. Each registers the types
// its script calls, and the names and inputs must agree with the stack that defines the block: fib
// reads Port.In "n", so "n" is declared here.
void fib_block(ed_state* ed) { user_block(ed, "fib", {"n"}); }

void fill_block(ed_state* ed) { user_block(ed, "enche", {}); }

void spin_block(ed_state* ed) { user_block(ed, "gira", {}); }

// Both blocks are declared before the description is built, because the flag's stack nests calls
// of one inside calls of the other.
void call_blocks(ed_state* ed) {
    user_block(ed, "maior", {"a", "b"});
    user_block(ed, "soma", {"a", "b"});
}

// usa and testa have bodies that call erra, so all three types must exist before any of the bodies
// is built.
void failing_blocks(ed_state* ed) {
    user_block(ed, "erra", {"n"});
    user_block(ed, "usa", {"n"});
    user_block(ed, "testa", {"n"});
}

void count_block(ed_state* ed) { user_block(ed, "conta", {"n"}); }

void depth_blocks(ed_state* ed) {
    user_block(ed, "inc", {});
    user_block(ed, "outer", {});
}

void changing_blocks(ed_state* ed) {
    user_block(ed, "troca", {});
    user_block(ed, "some", {});
    user_block(ed, "confere", {});
}

// Reads an input of the user block being defined. It is only meaningful inside the body of a block
// that was declared with an input of this name.
#define IN(name) R"({"type": "Port.In", "inputs": [")" name R"("]})"
// The output port has the same name, "resultado", in every definition here, so only the value
// varies. The value is finished JSON, as for OP.
#define OUT(v) R"({"type": "Port.Out", "inputs": ["resultado", )" v "]}"
// The call macros differ only in the number of inputs. They can stand as a statement or be nested
// as an input of another block, since a user block that gives an output is used as a value here.
#define CALL0(name) R"({"type": "User.)" name R"("})"
#define CALL1(name, a) R"({"type": "User.)" name R"(", "inputs": [)" a "]}"
#define CALL2(name, a, b) R"({"type": "User.)" name R"(", "inputs": [)" a ", " b "]}"
// The first mouth holds the blocks for a true test and the second those for a false one. Each of
// the two arguments is a list of blocks without its brackets, which the macro adds.
#define IF_ELSE(test, yes, no) \
    R"({"type": "Control.IfElse", "inputs": [)" test R"(], "mouths": [[)" yes "], [" no "]]}"
// A stack that defines the body of a user block. As in SCRIPT, the text ends in a comma before the
// arguments, so the body needs at least one block.
#define DEFINE(name, ...) \
    R"({"x": 600, "blocks": [{"type": "Port.Define", "inputs": [")" name R"("]}, )" __VA_ARGS__ "]}"
#define FLAG(...) R"({"blocks": [{"type": "Events.WhenRun"}, )" __VA_ARGS__ "]}"
// Joins several DEFINE and FLAG stacks into one description. The caller writes the commas between
// the stacks.
#define STACKS(...) R"({"clear": true, "stacks": [)" __VA_ARGS__ "]}"

// Bodies the JIT runs without the machine (tests, outputs, calls) and one it leaves to the
// machine (it raises), each calling the others.
// clang-format off
std::string calls_script() {
    // maior gives the larger of two inputs and soma their sum. For "s", 1 > 2.5 is false, so maior
    // gives 2.5 and soma adds 0.25, which makes 2.75. "m", "t" and "n" pass texts through the same
    // bodies, so a body cannot be compiled for numbers alone.
    return STACKS(
        DEFINE("maior", IF_ELSE(OP("Operators.Gt", IN("a"), IN("b")), OUT(IN("a")),
                                OUT(IN("b")))) ", "
        DEFINE("soma", OUT(OP("Math.Add", IN("a"), IN("b")))) ", "
        FLAG(PRINT("m", CALL2("maior", CALL2("soma", R"("2")", R"("3")"),
                               CALL2("maior", R"("4")", R"("abc")"))) ", "
             PRINT("t", CALL2("maior", R"("b")", R"("a")")) ", "
             PRINT("s", CALL2("soma", CALL2("maior", R"("1")", R"("2.5")"), R"("0.25")")) ", "
             PRINT("n", CALL2("soma", CALL2("soma", R"("1")", R"("")"), R"("x")"))));
}

// erra raises for an input above 3 and otherwise doubles it: 2 gives 4, and 7 raises. usa(7) fails
// inside the TryCatch, so the SET around it must not happen and "b" shows the k that usa(2) left.
// testa(1) compares 2 with 5 and gives "pequeno"; testa(9) raises with nothing to catch it. The
// prints labelled "nunca" stand after raising calls, so one that ran would show an error that did
// not stop its statements.
std::string failing_script() {
    return STACKS(
        DEFINE("erra",
               R"({"type": "Control.If", "inputs": [)" OP("Operators.Gt", IN("n"), R"("3")")
               R"(], "mouths": [[{"type": "Errors.Raise", "inputs": ["grande demais"]}]]}, )"
               OUT(OP("Math.Mul", IN("n"), R"("2")"))) ", "
        DEFINE("usa", OUT(OP("Math.Add", CALL1("erra", IN("n")), R"("1")")) ", "
               OUT(R"("depois")")) ", "
        DEFINE("testa", IF_ELSE(OP("Operators.Lt", CALL1("erra", IN("n")), R"("5")"),
                                OUT(R"("pequeno")"), OUT(R"("grande")"))) ", "
        FLAG(SET("k", CALL1("usa", R"("2")")) ", " PRINT("a", GET("k")) ", "
             R"({"type": "Errors.TryCatch", "mouths": [[)"
                 SET("k", CALL1("usa", R"("7")")) ", " PRINT("nunca", GET("k")) R"(],
                 [)" PRINT("pegou", R"({"type": "Errors.Caught"})") R"(]]}, )"
             PRINT("b", GET("k")) ", " SET("y", CALL1("testa", R"("1")")) ", "
             PRINT("c", GET("y")) ", " SET("y", CALL1("testa", R"("9")")) ", "
             PRINT("nunca", GET("y"))));
}

// The usual double recursion: an input below 2 is its own result, and others add the calls for n-1
// and n-2. fib(12) is 144 and fib(15) is 610. The test, the output and both calls are one
// statement, so the whole body is an expression with a branch.
#define FIB_DEFINE                                                                  \
    DEFINE("fib", IF_ELSE(OP("Operators.Lt", IN("n"), R"("2")"), OUT(IN("n")),      \
                          OUT(OP("Math.Add",                                        \
                                 CALL1("fib", OP("Math.Sub", IN("n"), R"("1")")),  \
                                 CALL1("fib", OP("Math.Sub", IN("n"), R"("2")"))))))

// Counts down through the calls: 5 deep, then past the depth limit.
std::string count_script() {
    // conta(n) gives n by adding 1 on the way back from n nested calls. conta(5) ends at conta(0)
    // and gives 5, while conta(40) goes too deep and fails. y is set to 7 just before, so that a
    // result stored in spite of the failure would be seen.
    return STACKS(
        DEFINE("conta", IF_ELSE(OP("Operators.Lt", IN("n"), R"("1")"), OUT(R"("0")"),
                                OUT(OP("Math.Add",
                                       CALL1("conta", OP("Math.Sub", IN("n"), R"("1")")),
                                       R"("1")")))) ", "
        FLAG(SET("k", CALL1("conta", R"("5")")) ", " PRINT("k", GET("k")) ", "
             SET("y", R"("7")") ", " SET("y", CALL1("conta", R"("40")")) ", "
             PRINT("nunca", GET("y"))));
}
// Each side of a comparison and each input of a join or a list block read before a user
// block that sets or deletes the variable read: the text the variable held is read as it
// was, never after the call freed it.
std::string changed_by_the_other_side() {
    // Sets s back to "hello". It is repeated before the prints because troca leaves "zz" in s and
    // some deletes it, and each comparison has to start from the same text.
    const char* hello = SET("s", R"("hello")");
    // `hello` is a pointer, not a literal, so it cannot be joined by adjacency; the std::string
    // around its first use makes the + signs join text. In "list", "abcde" has length 5 and 5-4 is
    // 1, so item 1, "hello", is compared with the s read before the call. An s read after it would
    // be "zz" and the answer would change.
    return STACKS(
        DEFINE("troca", SET("s", R"("zz")") ", " OUT(R"("abcde")")) ", "
        DEFINE("some", R"({"type": "Variables.Delete", "inputs": ["s"]}, )" OUT(R"("abcde")")) ", "
        DEFINE("confere", IF_ELSE(OP("Operators.Eq", GET("s"), CALL0("troca")), OUT(R"("sim")"),
                                  OUT(R"("nao")"))) ", "
        FLAG(R"({"type": "List.Clear", "inputs": ["L"]}, )"
             R"({"type": "List.Push", "inputs": ["hello", "L"]}, )" +
             std::string(hello) + ", "
             PRINT("eq", OP("Operators.Eq", GET("s"), CALL0("troca"))) ", " +
             hello + ", " PRINT("lt", OP("Operators.Lt", GET("s"), CALL0("troca"))) ", " +
             hello + ", " PRINT("gt", OP("Operators.Gt", GET("s"), CALL0("troca"))) ", " +
             hello + ", " PRINT("deleted", OP("Operators.Eq", GET("s"), CALL0("some"))) ", " +
             hello + ", " PRINT("reversed", OP("Operators.Eq", CALL0("troca"), GET("s"))) ", " +
             hello + ", " PRINT("body", CALL0("confere")) ", " +
             hello + ", " IF_ELSE(OP("Operators.Lt", GET("s"), CALL0("troca")),
                                  PRINT("if", R"("sim")"), PRINT("if", R"("nao")")) ", " +
             hello + ", " PRINT("nested", OP("Operators.And", OP("Operators.Gt", GET("s"),
                                  OP("Text.Concat", CALL0("troca"), R"("")")), R"("1")")) ", " +
             SET("s", R"("5")") ", " PRINT("add", OP("Math.Add", GET("s"), CALL0("troca"))) ", " +
             hello + ", " PRINT("join", OP("Operators.Eq", GET("s"),
                                  OP("Text.Concat", CALL0("troca"), R"("")"))) ", " +
             hello + ", " PRINT("item", OP("Operators.Eq", OP("List.Item", LIST("L"), R"("1")"),
                                  OP("Text.Concat", R"("hel")", CALL0("troca")))) ", " +
             hello + ", " PRINT("list", OP("Operators.Eq", GET("s"),
                                  OP("List.Item", LIST("L"), OP("Math.Sub",
                                     OP1("Text.Length", CALL0("troca")), R"("4")"))))));
}
// clang-format on

void nested_blocks(ed_state* ed) {
    // soma2 calls dobro in its own body, so a call of soma2 nests two user blocks at run time even
    // when its inputs are plain numbers.
    user_block(ed, "dobro", {"n"});
    user_block(ed, "soma2", {"a", "b"});
}

// Statements whose trees call user reporters (inside other calls too) whose bodies run
// statements of the caller's shape, each reached more than once: in the interpreter, a
// body's statements need the plan slots while the caller's plan runs.
// clang-format off
std::string nested_calls_script() {
// Used twice in the body of dobro to give it two statements of the same shape, which compete for
// the same plan while the caller's plan is still running. It is undefined at the end of the
// function, as nothing else needs it.
#define TWICE OUT(OP("Math.Add", IN("n"), IN("n")))
    // The first loop prints 6 + 8 = 14 three times. For "s", dobro(1) is 2, the inner soma2(2, 10)
    // is 2 + 20 = 22 and the outer soma2(2, 22) is 2 + 44 = 46. The last loop triples r from 1, so
    // "q" shows 3, 9 and 27.
    return STACKS(
        DEFINE("dobro", TWICE ", " TWICE) ", "
        DEFINE("soma2", OUT(OP("Math.Add", IN("a"), CALL1("dobro", IN("b"))))) ", "
        FLAG(R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
                 PRINT("r", OP("Math.Add", CALL1("dobro", R"("3")"), CALL1("dobro", R"("4")")))
                 "]]}, "
             PRINT("s", CALL2("soma2", CALL1("dobro", R"("1")"),
                              CALL2("soma2", R"("2")", CALL1("dobro", R"("5")")))) ", "
             SET("r", R"("1")") ", "
             R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
                 SET("r", OP("Math.Add", GET("r"), CALL1("dobro", GET("r")))) ", "
                 PRINT("q", GET("r")) "]]}"));
#undef TWICE
}
// clang-format on

struct Case {
    // Printed with each failed check, and also the key by which the acceptance test finds the
    // cases whose bodies must be compiled whole.
    const char* name;
    // A std::string rather than a pointer, because several descriptions are put together at run
    // time and must live as long as the case.
    std::string json;
    bool compiles;  // the JIT must have compiled something
    // Declares the user blocks before the build; null for a script that calls none.
    void (*prepare)(ed_state*) = nullptr;
    // The most slices the script may take in either mode. It has to be enough for the interpreter
    // too, which runs the same script under the same limit.
    int slices = 200;
};

// Descriptions are easier to read as laid out by hand.
// clang-format off
std::vector<Case> corpus() {
    // The cases hold no expected text: what is checked is that both modes print the same. Values
    // are therefore picked where two ways of computing would print differently.
    std::vector<Case> c;
    // 10 and 9 order one way as numbers and the other way as texts, so "num" shows which
    // comparison was used. "mixed" sets a computed number against a text, and "var" reads one side
    // from a variable instead of a constant.
    c.push_back({"texts compare without case", SCRIPT(
        SET("s", R"("abc")") ", "
        PRINT("eq", OP("Operators.Eq", R"("abc")", R"("ABC")")) ", "
        PRINT("lt", OP("Operators.Lt", R"("abc")", R"("ABD")")) ", "
        PRINT("gt", OP("Operators.Gt", R"("b")", R"("ABC")")) ", "
        PRINT("var", OP("Operators.Eq", GET("s"), R"("ABC")")) ", "
        PRINT("num", OP("Operators.Lt", R"("10")", R"("9")")) ", "
        PRINT("mixed", OP("Operators.Lt", OP("Math.Add", R"("1")", R"("1")"), R"("abc")")) ", "
        PRINT("and", OP("Operators.And", OP("Operators.Eq", GET("s"), R"("abc")"), R"("0")")) ", "
        PRINT("or", OP("Operators.Or", R"("")", OP1("Operators.Not", R"("0")")))), true});
    // -7 modulo 2 is -1 when the quotient is truncated and 1 when it is floored, so a difference
    // in sign handling shows in "mod". The last three prints divide by zero in the two kinds of
    // division and in the remainder.
    c.push_back({"integer division and zero", SCRIPT(
        PRINT("div", OP("Math.Div", R"("7")", R"("2")")) ", "
        PRINT("ndiv", OP("Number.Div", R"("7")", R"("2")")) ", "
        PRINT("mod", OP("Math.Mod", R"("-7")", R"("2")")) ", "
        PRINT("zero", OP("Math.Div", R"("7")", R"("0")")) ", "
        PRINT("nzero", OP("Number.Div", R"("1")", R"("0")")) ", "
        PRINT("modzero", OP("Math.Mod", R"("7")", R"("0")"))), true});
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Adding 1 gives
    // ...994 in 64-bit integers, but a sum done in doubles would lose the odd unit, so "b" tells
    // which path was taken. "h" adds two values of 9e18, whose sum no longer fits in 64 bits.
    c.push_back({"bounds of the integers", SCRIPT(
        PRINT("pow", OP("Number.Pow", R"("10")", R"("15")")) ", "
        PRINT("pow1", OP("Math.Mul", OP("Number.Pow", R"("10")", R"("15")"), R"("1")")) ", "
        PRINT("big", OP("Math.Add", OP("Number.Pow", R"("2")", R"("53")"), R"("1")")) ", "
        SET("b", R"("9007199254740993")") ", " CHANGE("b", R"("1")") ", "
        PRINT("b", GET("b")) ", "
        SET("h", R"("9000000000000000000")") ", " CHANGE("h", R"("9000000000000000000")") ", "
        PRINT("h", GET("h")) ", "
        PRINT("cmp", OP("Operators.Eq", OP("Number.Pow", R"("10")", R"("15")"),
                        R"("1000000000000000")"))), true});
    // m starts at the largest 64-bit integer and goes up by 1; n starts one above the smallest and
    // goes down by 2^52. p steps from 2^53 - 1 to 2^53, and then by 0.5, which a double of that
    // size cannot show.
    c.push_back({"changes at the edge of the 64-bit integers", SCRIPT(
        SET("m", R"("9223372036854775807")") ", " CHANGE("m", R"("1")") ", "
        PRINT("m", GET("m")) ", "
        SET("n", R"("-9223372036854775807")") ", " CHANGE("n", R"("-4503599627370496")") ", "
        PRINT("n", GET("n")) ", "
        SET("p", R"("9007199254740991")") ", " CHANGE("p", R"("1")") ", "
        PRINT("p", GET("p")) ", " CHANGE("p", R"("0.5")") ", " PRINT("p2", GET("p"))), true});
    // In doubles exp(1000) and 1e308 * 10 overflow to infinity, and infinity minus infinity is not
    // a number. The values are printed, compared, stored in a variable and changed, since each of
    // these takes a different route through the compiled code.
    c.push_back({"not a number and infinity", SCRIPT(
        PRINT("exp", OP1("Number.Exp", R"("1000")")) ", "
        PRINT("gt", OP("Operators.Gt", OP1("Number.Exp", R"("1000")"), R"("5")")) ", "
        PRINT("inf", OP("Math.Sub", OP("Math.Mul", R"("1e308")", R"("10")"),
                        OP("Math.Mul", R"("1e308")", R"("10")"))) ", "
        PRINT("sqrt", OP1("Number.Sqrt", R"("-1")")) ", "
        SET("e", OP1("Number.Exp", R"("1000")")) ", " PRINT("e", GET("e")) ", "
        CHANGE("e", OP("Math.Mul", R"("1e308")", R"("10")")) ", " PRINT("e2", GET("e"))), true});
    // Each block uses a name of its own, so none of the reads can find a variable that an earlier
    // block in the script created.
    c.push_back({"missing variables", SCRIPT(
        PRINT("add", OP("Math.Add", GET("nada"), R"("1")")) ", "
        PRINT("eq", OP("Operators.Eq", GET("nada2"), R"("0")")) ", "
        CHANGE("novo", R"("1.5")") ", " PRINT("novo", GET("novo")) ", "
        SET("t", GET("nada3")) ", " PRINT("t", GET("t"))), true});
    // The two runs draw their own random numbers, so only results that do not depend on the draw
    // are printed. Between 3 and 3 there is one value, and "range" prints just the truth of
    // comparisons that hold for 1 to 6.
    c.push_back({"random inside arithmetic", SCRIPT(
        PRINT("one", OP("Math.Mul", OP("Operators.Random", R"("3")", R"("3")"), R"("5")")) ", "
        PRINT("range", OP("Operators.And",
            OP("Operators.Gt", OP("Math.Add", OP("Operators.Random", R"("1")", R"("6")"), R"("0")"),
               R"("0")"),
            OP("Operators.Lt", OP("Operators.Random", R"("1")", R"("6")"), R"("7")")))), true});
    // The + signs inside the PRINT arguments are part of the text joining: add_tree returns a
    // std::string, which cannot be joined to its neighbours by adjacency. The trees have 511 and
    // 127 nodes, one on each side of the 256 in the name.
    c.push_back({"a tree larger than 256 nodes", SCRIPT(
        PRINT("big", + add_tree(8) +) ", " PRINT("small", + add_tree(6) +)), true});
    // In the first pass the change before the declaration takes g from 10 to 11, and the one after
    // it works on the local that starts at 100. "after" then reads g outside the loop. A compiled
    // change that kept the place it found first would write to the wrong one.
    c.push_back({"a local declared inside a loop", SCRIPT(
        SET("g", R"("10")") ", "
        R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
            CHANGE("g", R"("1")") ", "
            R"({"type": "Variables.DeclareLocal", "inputs": ["g", "100"]}, )"
            CHANGE("g", R"("5")") ", " PRINT("g", GET("g")) "]]}, "
        PRINT("after", GET("g"))), true});
    // The same integer-path reads before and after a local shadows the variable, and
    // before and after the variable is deleted.
    c.push_back({"integer reads across declarations and deletions", SCRIPT(
        SET("x", R"("3")") ", " SET("y", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
            SET("y", OP("Math.Mod", OP("Math.Add", GET("y"), OP("Math.Mul", GET("x"), R"("2")")),
                        R"("1000")")) ", " PRINT("a", GET("y")) ", "
            R"({"type": "Variables.DeclareLocal", "inputs": ["x", "100"]}]]}, )"
        R"({"type": "Variables.Delete", "inputs": ["x"]}, )"
        R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
            SET("z", OP("Math.Add", OP("Math.Mul", GET("x"), R"("3")"), R"("1")")) ", "
            PRINT("c", GET("z")) ", "
            R"({"type": "Variables.Delete", "inputs": ["x"]}]]})"), true});
    // inc runs once straight from the flag and twice from inside outer, so its two statements are
    // reached at different call depths. Three calls leave c at 3 and d at 6; a statement bound to
    // the depth of its first run would miss some of them.
    c.push_back({"the same statement at two call depths", R"({"clear": true, "stacks": [
        {"blocks": [{"type": "Port.Define", "inputs": ["inc"]}, )"
            CHANGE("c", R"("1")") ", " SET("d", OP("Math.Mul", GET("c"), R"("2")")) "]},"
        R"({"x": 400, "blocks": [{"type": "Port.Define", "inputs": ["outer"]},
            {"type": "User.inc"}, {"type": "User.inc"}]},
        {"x": 800, "blocks": [{"type": "Events.WhenRun"}, {"type": "User.inc"},
            {"type": "User.outer"}, )" PRINT("c", GET("c")) ", " PRINT("d", GET("d")) "]}]}",
        true, depth_blocks});
    // fib(18) is 2584 and takes 8361 calls, each with its own input n. The larger slice limit
    // leaves room for the interpreter to finish them.
    c.push_back({"recursion in a user block", R"({"clear": true, "stacks": [
        {"blocks": [{"type": "Port.Define", "inputs": ["fib"]},
            {"type": "Control.IfElse", "inputs": [)"
                OP("Operators.Lt", R"({"type": "Port.In", "inputs": ["n"]})", R"("2")") R"(],
             "mouths": [[{"type": "Port.Out", "inputs": ["resultado",
                            {"type": "Port.In", "inputs": ["n"]}]}],
                        [{"type": "Port.Out", "inputs": ["resultado", )"
                            OP("Math.Add",
                               R"({"type": "User.fib", "inputs": [)"
                                   OP("Math.Sub", R"({"type": "Port.In", "inputs": ["n"]})", R"("1")") "]}",
                               R"({"type": "User.fib", "inputs": [)"
                                   OP("Math.Sub", R"({"type": "Port.In", "inputs": ["n"]})", R"("2")") "]}")
                        R"(]}]]}]},
        {"x": 400, "blocks": [{"type": "Events.WhenRun"}, )"
            SET("f", R"({"type": "User.fib", "inputs": ["18"]})") ", " PRINT("fib", GET("f")) "]}]}",
        true, fib_block, 2000});
    c.push_back({"calls in tests and inputs, numbers and texts", calls_script(), true,
                 call_blocks});
    c.push_back({"errors raised in called blocks, caught and not", failing_script(), true,
                 failing_blocks});
    c.push_back({"recursion up to and past the depth limit", count_script(), true, count_block});
    c.push_back({"a side that changes what the other side read", changed_by_the_other_side(),
                 true, changing_blocks});
    // A million passes of a single change, which must leave x at 1000000 in both modes. The limit
    // of 5000 slices is there for the length of the loop.
    c.push_back({"the change loop", SCRIPT(
        SET("x", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["1000000"], "mouths": [[)"
            CHANGE("x", R"("1")") "]]}, "
        PRINT("x", GET("x"))), true, nullptr, 5000});
    // With x at 5, each pass makes y into (y + 10) mod 7, which moves it on by 3. After a million
    // passes y is 3, since 1000000 leaves 1 when divided by 7; a pass too many or too few would
    // print another value.
    c.push_back({"the expression loop", SCRIPT(
        SET("x", R"("5")") ", " SET("y", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["1000000"], "mouths": [[)"
            SET("y", OP("Math.Mod", OP("Math.Add", GET("y"), OP("Math.Mul", GET("x"), R"("2")")),
                        R"("7")")) "]]}, "
        PRINT("y", GET("y"))), true, nullptr, 5000});
    // The items are 1 to 100000 and their sum is 5000050000, which does not fit in 32 bits.
    c.push_back({"the list loop", SCRIPT(
        R"({"type": "List.Clear", "inputs": ["L"]}, )" SET("i", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["100000"], "mouths": [[)"
            CHANGE("i", R"("1")") ", "
            R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "L"]}]]}, )"
        SET("s", R"({"type": "List.Sum", "inputs": [{"type": "List.Var", "inputs": ["L"]}]})") ", "
        PRINT("s", GET("s"))), true, nullptr, 5000});
    // The list mixes a real, a text and an integer. "out" asks for an item past the end, and "new"
    // for the length of a list that nothing filled. In the loop the index is the length minus 2
    // and each pass pushes one item, so it reads items 1 to 5 in turn: first 2.5, then the text,
    // then 7, then items the loop itself pushed.
    c.push_back({"list length, sum and items", SCRIPT(
        R"({"type": "List.Clear", "inputs": ["M"]}, )"
        R"({"type": "List.Push", "inputs": ["2.5", "M"]}, )"
        R"({"type": "List.Push", "inputs": ["abc", "M"]}, )"
        R"({"type": "List.Push", "inputs": ["7", "M"]}, )"
        PRINT("len", OP("Math.Add", OP1("List.Length", R"({"type": "List.Var", "inputs": ["M"]})"),
                        R"("0")")) ", "
        PRINT("sum", OP("Math.Mul", OP1("List.Sum", R"({"type": "List.Var", "inputs": ["M"]})"),
                        R"("2")")) ", "
        PRINT("eq", OP("Operators.Eq", OP("List.Item", R"({"type": "List.Var", "inputs": ["M"]})",
                                          OP("Math.Sub", R"("3")", R"("1")")), R"("ABC")")) ", "
        PRINT("out", OP("Operators.Eq", OP("List.Item", R"({"type": "List.Var", "inputs": ["M"]})",
                                           R"("9")"), R"("")")) ", "
        PRINT("new", OP("Math.Add", OP1("List.Length", R"({"type": "List.Var", "inputs": ["nova"]})"),
                        R"("1")")) ", "
        SET("k", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["5"], "mouths": [[)"
            CHANGE("k", OP("List.Item", R"({"type": "List.Var", "inputs": ["M"]})",
                           OP("Math.Add", OP1("List.Length", R"({"type": "List.Var", "inputs": ["M"]})"),
                              R"("-2")"))) ", "
            R"({"type": "List.Push", "inputs": [)" GET("k") R"(, "M"]}]]}, )"
        PRINT("k", GET("k")) ", "
        SET("t", OP1("List.Sum", R"({"type": "List.Var", "inputs": ["M"]})")) ", "
        PRINT("t", GET("t"))), true});
    // Numbers pushed by compiled loops are kept packed by the lists library until a block
    // reads the list: every list block, a variable holding the list and the text of the
    // list must see them as pushed.
    c.push_back({"a list filled by compiled loops, read by every list block", SCRIPT(
        R"({"type": "List.Clear", "inputs": ["P"]}, )" SET("i", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["6"], "mouths": [[)"
            CHANGE("i", R"("1")") ", "
            R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}, )"
            R"({"type": "List.Push", "inputs": [)" OP("Number.Div", GET("i"), R"("4")") R"(, "P"]}]]}, )"
        PRINT("var", R"({"type": "List.Var", "inputs": ["P"]})") ", "
        PRINT("len", OP1("List.Length", LIST("P"))) ", "
        PRINT("sum", OP1("List.Sum", LIST("P"))) ", "
        PRINT("item", OP("List.Item", LIST("P"), R"("4")")) ", "
        PRINT("idx", OP("List.IndexOf", LIST("P"), R"("1.5")")) ", "
        PRINT("has", OP("List.Contains", LIST("P"), R"("0.75")")) ", "
        PRINT("join", OP("List.Join", LIST("P"), R"(";")")) ", "
        PRINT("sort", OP1("List.Sort", LIST("P"))) ", "
        PRINT("rev", OP1("List.Reverse", LIST("P"))) ", "
        PRINT("slice", R"({"type": "List.Slice", "inputs": [)" LIST("P") R"(, "2", "5"]})") ", "
        PRINT("add", OP("List.Add", LIST("P"), R"("x")")) ", "
        PRINT("ins", R"({"type": "List.Insert", "inputs": [)" LIST("P") R"(, "y", "2"]})") ", "
        PRINT("rem", OP("List.Remove", LIST("P"), R"("1")")) ", "
        PRINT("rep", R"({"type": "List.Replace", "inputs": [)" LIST("P") R"(, "1", "z"]})") ", "
        PRINT("from", OP1("List.From", LIST("P"))) ", "
        SET("v", LIST("P")) ", "
        R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
            CHANGE("i", R"("1")") ", " R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]}, )"
        PRINT("v", GET("v")) ", " SET("v", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
            CHANGE("i", R"("1")") ", " R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]}, )"
        R"({"type": "List.DeleteAt", "inputs": ["last", "P"]}, )"
        R"({"type": "List.InsertAt", "inputs": ["meio", "2", "P"]}, )"
        R"({"type": "List.SetAt", "inputs": ["1", "P", "um"]}, )"
        R"({"type": "Control.Repeat", "inputs": ["2"], "mouths": [[)"
            R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]}, )"
        R"({"type": "List.Push", "inputs": ["texto", "P"]}, )"
        R"({"type": "Control.Repeat", "inputs": ["2"], "mouths": [[)"
            CHANGE("i", R"("0.5")") ", " R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]}, )"
        R"({"type": "List.Assign", "inputs": ["Q", )" LIST("P") R"(]}, )"
        R"({"type": "Control.Repeat", "inputs": ["2"], "mouths": [[)"
            CHANGE("i", R"("1")") ", "
            R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}, )"
            R"({"type": "List.Push", "inputs": [)" OP("Math.Mul", GET("i"), R"("-1")") R"(, "Q"]}]]}, )"
        PRINT("P", LIST("P")) ", " PRINT("Q", LIST("Q")) ", "
        R"({"type": "List.Clear", "inputs": ["P"]}, )"
        R"({"type": "Control.Repeat", "inputs": ["2"], "mouths": [[)"
            R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]}, )"
        PRINT("end", LIST("P"))), true});
    // A push whose item runs a user block that pushes into the same list in a compiled
    // loop, from a compiled loop and from plain statements.
    c.push_back({"a push whose item pushes into the same list", R"({"clear": true, "stacks": [
        {"blocks": [{"type": "Port.Define", "inputs": ["enche"]},
            {"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
                CHANGE("i", R"("1")") ", "
                R"({"type": "List.Push", "inputs": [)" GET("i") R"(, "P"]}]]},
            {"type": "Port.Out", "inputs": ["resultado", "99"]}]},
        {"x": 400, "blocks": [{"type": "Events.WhenRun"},
            {"type": "List.Clear", "inputs": ["P"]}, )" SET("i", R"("0")") ", "
            R"({"type": "Control.Repeat", "inputs": ["2"], "mouths": [[
                {"type": "List.Push", "inputs": [{"type": "User.enche"}, "P"]}]]},
            {"type": "List.Push", "inputs": [{"type": "User.enche"}, "P"]},
            {"type": "List.InsertAt", "inputs": [{"type": "User.enche"}, "last", "P"]}, )"
            PRINT("P", LIST("P")) "]}]}", true, fill_block});
    // k goes up by 3 and first passes 20 at 21. The forever loop then goes on by 1 until k is 31,
    // where the error is raised. Nothing catches it, and that is what ends the loop and lets the
    // run finish within its slices.
    c.push_back({"until and forever with errors", SCRIPT(
        SET("k", R"("0")") ", "
        R"({"type": "Control.RepeatUntil", "inputs": [)" OP("Operators.Gt", GET("k"), R"("20")")
            R"(], "mouths": [[)" CHANGE("k", R"("3")") "]]}, "
        PRINT("k", GET("k")) ", "
        R"({"type": "Control.Forever", "mouths": [[)" CHANGE("k", R"("1")") ", "
            R"({"type": "Control.If", "inputs": [)" OP("Operators.Gt", GET("k"), R"("30")")
                R"(], "mouths": [[{"type": "Errors.Raise", "inputs": ["parou"]}]]}]]})"), true});
    // Dividends and divisors of both signs, inside and beyond 32 bits, through the integer
    // path's divisions: every quotient and remainder lands in the checksums.
    c.push_back({"divisions across the integer ranges", SCRIPT(
        SET("i", R"("-300000")") ", " SET("q", R"("0")") ", " SET("r", R"("0")") ", "
        R"({"type": "Control.Repeat", "inputs": ["3000"], "mouths": [[)"
            CHANGE("i", R"("211")") ", "
            CHANGE("q", OP("Math.Add", OP("Math.Div", OP("Math.Mul", GET("i"), R"("37")"), R"("7")"),
                           OP("Math.Div", GET("i"), OP("Math.Sub", R"("0")", R"("13")")))) ", "
            CHANGE("r", OP("Math.Add", OP("Math.Mod", OP("Math.Mul", GET("i"), R"("1000003")"), R"("97")"),
                           OP("Math.Mod", GET("i"), R"("-2147483647")"))) ", "
            CHANGE("r", OP("Math.Mod", OP("Math.Mul", GET("i"), R"("-4294967311")"), GET("i"))) ", "
            // Constant divisors, with dividends on both sides of 2^32.
            CHANGE("q", OP("Math.Add", OP("Math.Div", OP("Math.Mul", GET("i"), R"("14317")"), R"("2147483646")"),
                           OP("Math.Mod", OP("Math.Mul", GET("i"), R"("14317")"), R"("65521")"))) ", "
            CHANGE("r", OP("Math.Add", OP("Math.Mod", GET("i"), R"("3")"),
                           OP("Math.Add", OP("Math.Div", GET("i"), R"("1")"), OP("Math.Div", GET("i"), R"("1000")")))) "]]}, "
        PRINT("q", GET("q")) ", " PRINT("r", GET("r")) ", " PRINT("i", GET("i"))), true});
    // Variables read by folded integer steps turning real, text and back mid-loop.
    c.push_back({"integer steps meeting reals and texts", SCRIPT(
        SET("y", R"("1")") ", " SET("x", R"("3")") ", "
        R"({"type": "Control.Repeat", "inputs": ["6"], "mouths": [[)"
            SET("y", OP("Math.Mod", OP("Math.Add", GET("y"), OP("Math.Mul", GET("x"), R"("2")")),
                        R"("7")")) ", "
            SET("z", OP("Math.Sub", OP("Math.Div", GET("y"), GET("x")), GET("x"))) ", "
            PRINT("y", GET("y")) ", " PRINT("z", GET("z")) ", "
            SET("w", R"("4")") ", " CHANGE("w", R"("3")") ", " PRINT("w", GET("w")) ", "
            CHANGE("x", R"("0.75")") "]]}, "
        SET("x", R"("abc")") ", "
        PRINT("t", OP("Math.Add", OP("Math.Mul", GET("x"), R"("2")"), GET("y"))) ", "
        SET("x", R"("-9")") ", "
        PRINT("n", OP("Math.Mod", OP("Math.Mul", GET("x"), R"("2")"), GET("y")))), true});
    c.push_back({"user reporters called inside expressions, nested",
        nested_calls_script(), true, nested_blocks});
    // The second thread prints b plus the first thread's a, so its output depends on how far the
    // other loop has come. If the JIT gave up its turn at another point than the interpreter, the
    // sums or the order of the lines would differ. The counts of 3 and 4 leave the second thread
    // running alone at the end.
    c.push_back({"two threads taking turns", R"({"clear": true, "stacks": [
        {"blocks": [{"type": "Events.WhenRun"},
            {"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)"
                CHANGE("a", R"("1")") ", " PRINT("a", GET("a")) R"(]]}]},
        {"x": 400, "blocks": [{"type": "Events.WhenRun"},
            {"type": "Control.Repeat", "inputs": ["4"], "mouths": [[)"
                CHANGE("b", R"("2")") ", " PRINT("b", OP("Math.Add", GET("b"), GET("a")))
                "]]}]}]}", true});
    return c;
}
// clang-format on

}  // namespace

// Acceptance: the same console with and without the JIT, for every script of the corpus;
// with the JIT on, something was compiled, and with it off nothing was. The user blocks of
// the cases named here have bodies the JIT runs whole: it must have done so.
TEST(JitAgainstTheInterpreter, EveryScriptPrintsTheSameConsole) {
    // These must be spelled as in corpus(). The lookup is by name, so renaming a case there
    // without changing it here would drop its check on compiled bodies without any failure.
    const std::vector<std::string> whole_bodies = {
        "recursion in a user block", "calls in tests and inputs, numbers and texts",
        "errors raised in called blocks, caught and not",
        "recursion up to and past the depth limit", "a side that changes what the other side read"};
    for (const Case& c : corpus()) {
        // Both runs get a harness of their own and cleared variables, so the second cannot see
        // what the first did.
        run_result compiled = run_script(c.json.c_str(), true, c.slices, c.prepare);
        run_result plain = run_script(c.json.c_str(), false, c.slices, c.prepare);
        EXPECT_EQ(compiled.console, plain.console) << c.name;
        // Two empty consoles would also be equal, so a script that printed nothing in either mode
        // is caught here.
        EXPECT_NE(plain.console, "") << c.name;
        EXPECT_EQ(plain.compiled, 0) << c.name;
        EXPECT_EQ(plain.entries, 0) << c.name;
        // Either count is enough: a script may have compiled expressions, compiled entries counted
        // by the editor, or both.
        if (c.compiles) EXPECT_GT(compiled.compiled + compiled.entries, 0) << c.name;
        bool whole = std::find(whole_bodies.begin(), whole_bodies.end(), c.name) !=
                     whole_bodies.end();
        if (whole) EXPECT_GT(compiled.bodies, 0) << c.name;
        EXPECT_EQ(plain.bodies, 0) << c.name;
    }
}

// QUOVIX_NO_JIT counts only when set to something not starting with '0'.
TEST(JitAgainstTheInterpreter, NoJitSetToZeroOrEmptyLeavesTheJitOn) {
    const char* json = SCRIPT(PRINT("v", OP("Math.Add", R"("1")", R"("2")")));
    // The value is set before the build and the run, and a new harness is opened for each one. One
    // addition inside a print is the whole script, so exactly one compiled block is expected.
    for (const char* value : {"0", ""}) {
        Harness t;
        ASSERT_NE(t.h, nullptr);
        qvtest::scoped_env no_jit("QUOVIX_NO_JIT", value);
        ASSERT_EQ(edh::build(t.h, json), 1);
        edh::flag(t.h);
        edh::run_until_idle(t.h, 10, 16);
        EXPECT_EQ(compiled_blocks(edh::editor(t.h)), 1) << '"' << value << '"';
        // find must return 0, so the console has to begin with this line. Text before it fails the
        // check, as does a missing line.
        EXPECT_EQ(edh::console(t.h).find("v = 3\n"), 0u) << edh::console(t.h);
    }
}

// Changing 9e18 by 9e18 leaves the 64-bit integers: the real 1.8e19 in both modes.
TEST(JitAgainstTheInterpreter, ChangeLeavingTheIntegersGivesAReal) {
    // The interpreted pass comes last and leaves the JIT switched off, which is why jit_on(true)
    // follows the loop.
    for (bool jit : {true, false}) {
        jit_on(jit);
        Harness t;
        ASSERT_NE(t.h, nullptr);
        qv_vars_clear();
        // The largest 64-bit integer is 9223372036854775807, a little above the starting value.
        // The sum is almost twice that, so it cannot stay an integer and must not wrap round to a
        // negative number.
        ASSERT_EQ(edh::build(t.h, SCRIPT(SET("h", R"("9000000000000000000")") ", " CHANGE(
                                      "h", R"("9000000000000000000")"))),
                  1);
        edh::flag(t.h);
        edh::run_until_idle(t.h, 10, 16);
        const qv_value* h = qv_vars_get("h");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->kind, QV_REAL) << jit;
        // An exact comparison is right here: 9e18 and its double both fit a double without
        // rounding, so there is no error to allow for.
        EXPECT_EQ(h->payload.r, 1.8e19) << jit;
        if (jit) EXPECT_GT(edh::editor(t.h)->jit_count, 0);
        qv_vars_clear();
    }
    jit_on(true);
}

// A number typed into a slot is read as every block reads a text, compiled or not: printed
// from an automatic slot (as typed when the runtime reads no number in it, or a whole number
// past 64 bits), held by a variable and added to 0, pushed onto a list, and typed into the
// real slots of (typed) + (0) and of a format, which gives what the text plugged in gives.
TEST(JitAgainstTheInterpreter, TypedNumbersReadAsTheRuntimeReadsTexts) {
    // One row for each way of typing a number; the expected texts are written out, so this test
    // pins the values themselves and not just that the modes agree. For 12345678901234567890 the
    // three columns differ: as typed, with 15 digits after the addition, and as the nearest double
    // when formatted.
    const struct {
        // The characters as they stand in the slot, blanks included. They are put into JSON
        // between quotes without escaping, so a row must not contain a quote or a backslash.
        const char* typed;
        const char* shown;   // printed from the automatic slot, and from the variable
        const char* sum;     // the variable + 0, and (typed) + (0)
        const char* format;  // the number with one decimal
    } rows[] = {
        {"12345678901234567890", "12345678901234567890", "1.23456789012346e+19",
         "12345678901234567168.0"},
        {"-9223372036854775808", "-9223372036854775808", "-9.22337203685478e+18",
         "-9223372036854775808.0"},
        {"1e400", "1e400", "0", "0.0"},
        {"inf", "inf", "0", "0.0"},
        {"nan", "nan", "0", "0.0"},
        {"0x10", "16", "16", "16.0"},
        {"0x1p3", "8", "8", "8.0"},
        {"2,5", "2.5", "2.5", "2.5"},
        {" 7 ", "7", "7", "7.0"},
        {"007", "7", "7", "7.0"},
    };
    // Gives a print statement with its separator already at the end, so calls can simply be added
    // one after another. The lambdas replace the macros because the rows are only known at run
    // time.
    auto print = [](const char* label, const std::string& value) {
        return std::string(R"({"type": "IO.Print", "inputs": [")") + label + "\", " + value +
               "]}, ";
    };
    // Gives a block without a separator, since it also serves as the input of another block.
    // Statements made with it need the ", " added by hand, as done for the set and the push below.
    auto block = [](const char* type, const std::string& a, const char* b) {
        return std::string(R"({"type": ")") + type + R"(", "inputs": [)" + a + ", " + b + "]}";
    };
    // The list is emptied once, before the rows, because each row pushes its number onto it and
    // the last print shows them all.
    std::string blocks = R"({"type": "List.Clear", "inputs": ["L"]}, )";
    std::string want;
    for (const auto& r : rows) {
        // The same characters in two forms: `typed` goes straight into a slot, while `text` is a
        // text block plugged into it. The prints "f" and "t" use one each and must agree.
        const std::string typed = std::string("\"") + r.typed + "\"";
        const std::string text = R"({"type": "Literal.Text", "literal": )" + typed + "}";
        blocks += print("v", typed) + block("Variables.Set", R"("x")", typed.c_str()) + ", " +
                  print("x", GET("x")) + print("s", block("Math.Add", GET("x"), R"("0")")) +
                  print("r", block("Math.Add", typed, R"("0")")) +
                  print("f", block("Number.Format", typed, R"("1")")) +
                  print("t", block("Number.Format", text, R"("1")")) +
                  block("List.Push", typed, R"("L")") + ", ";
        // The lines must follow the order of the prints above: v, x, s, r, f, t. The push prints
        // nothing, and its effect is seen only in the final "L" line.
        want += std::string("v = ") + r.shown + "\nx = " + r.shown + "\ns = " + r.sum +
                "\nr = " + r.sum + "\nf = " + r.format + "\nt = " + r.format + "\n";
    }
    blocks += print("L", block("List.Join", LIST("L"), R"("|")"));
    // Cuts the ", " that the last print added, which would otherwise stand before the closing
    // bracket and spoil the JSON.
    blocks.resize(blocks.size() - 2);
    want += "L = ";
    // `r` is a reference into the array, so comparing its address with that of the last row tells
    // when to end the line instead of adding a bar.
    for (const auto& r : rows)
        want += r.shown + std::string(&r == &rows[std::size(rows) - 1] ? "\n" : "|");
    const std::string json =
        R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"}, )" + blocks + "]}]}";
    // Both modes are held to the same written text, and the compiled run must also show that
    // something was compiled, or it would only repeat the interpreted one.
    for (bool jit : {true, false}) {
        run_result run = run_script(json.c_str(), jit, 200);
        EXPECT_EQ(run.console, want) << (jit ? "compiled" : "interpreted");
        if (jit) {
            EXPECT_GT(run.compiled + run.entries, 0);
        }
    }
}

// A loop's statement deleted during the run and its slot taken by a new statement, with no
// cache clear in between: the new block runs (its variable is written), never the old one.
TEST(JitAgainstTheInterpreter, SlotReusedDuringARunRunsTheNewStatement) {
    // Index 0 is the compiled run and index 1 the interpreted one, compared after the loop.
    std::string consoles[2];
    for (bool jit : {true, false}) {
        jit_on(jit);
        Harness t;
        ASSERT_NE(t.h, nullptr);
        qv_vars_clear();
        ASSERT_EQ(
            edh::build(
                t.h,
                SCRIPT(R"({"type": "Control.Repeat", "inputs": ["40"], "mouths": [[)"
                       R"({"type": "Variables.Change", "inputs": ["a", "1"], "id": "old"}, )"
                       R"({"type": "Variables.Change", "inputs": ["n", "1"], "id": "count"}, )"
                       R"({"type": "Stage.Line", "inputs": ["0", "0", "1", "1"]}]]}, )" PRINT(
                           "a", GET("a")) ", " PRINT("b", GET("b")) ", " PRINT("n", GET("n")))),
            1);
        // The pool of the current tab is edited directly while the run is under way. Blocks are
        // named by their index in it, so the ids of the description are turned into indices first.
        ed_state* ed = edh::editor(t.h);
        edh::flag(t.h);
        // The pen block ends each slice, so only a few of the 40 passes are done when the
        // statement is replaced. Both the old statement and the new one therefore get passes of
        // their own.
        for (int i = 0; i < 5; ++i) edh::slice(t.h);
        ed_pool* pool = &ed->tabs[ed->current_tab].pool;
        int32_t old = edh::block(t.h, "old");
        int32_t count = edh::block(t.h, "count");
        // Read before the deletion, because the old block's slot is freed by it and these two
        // values say where the new block has to go.
        int32_t parent = pool->blocks[old].parent;
        int32_t parent_slot = pool->blocks[old].parent_slot;
        ASSERT_GE(parent, 0);
        // Out of the chain (the block below takes its place) and freed; a new block takes
        // the freed slot and goes back where the old one was.
        delete_heal(ed, pool, old);
        // Slots freed earlier come back first: take blocks until the freed slot comes up
        // (the others stay loose, outside every stack).
        qv_type_block* change = qv_type_block_find(edh::runtime(t.h), "Variables.Change");
        // -1 is no valid index, so the loop runs at least once. ED_POOL_MAX bounds the search, and
        // a pool that runs out fails the assertion inside it.
        int32_t fresh = -1;
        for (int i = 0; i < ED_POOL_MAX && fresh != old; ++i) {
            fresh = blk_new(pool, change);
            ASSERT_GE(fresh, 0);
        }
        // The test is about a slot used again. With a different index the run could pass without
        // meeting that case, so it stops here.
        ASSERT_EQ(fresh, old);
        // The new statement is of the old one's type and amount and differs only in the variable.
        // Anything kept from the old statement would go on counting in a, which makes the mistake
        // visible.
        std::snprintf(pool->blocks[fresh].input_text[0], ED_INPUT_TEXT, "b");
        std::snprintf(pool->blocks[fresh].input_text[1], ED_INPUT_TEXT, "1");
        ASSERT_TRUE(attach_insert(pool, parent, parent_slot, fresh));
        // Confirms that the new block is in front of the "count" statement, where the old one was,
        // so that the loop body keeps its three statements in order.
        ASSERT_EQ(pool->blocks[fresh].next, count);
        edh::run_until_idle(t.h, 200, 16);
        EXPECT_FALSE(ed->running);
        consoles[jit ? 0 : 1] = edh::console(t.h);
        const qv_value* a = qv_vars_get("a");
        const qv_value* b = qv_vars_get("b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // a stops at the few passes made before the change. A value of 10 or more would mean that
        // the old statement went on running.
        EXPECT_LT(a->payload.i, 10) << jit;
        // Each of the 40 passes must have changed one of the two variables exactly once, so none
        // was lost or done twice around the replacement.
        EXPECT_EQ(a->payload.i + b->payload.i, 40) << jit;
        qv_vars_clear();
    }
    jit_on(true);
    EXPECT_EQ(consoles[0], consoles[1]);
}

namespace {

// What one slice left behind: the machine's step count, the variables, whether it runs.
std::string slice_trace(ed_state* ed, std::initializer_list<const char*> names) {
    // The line must hold the whole trace: snprintf returns the length it wanted to write, and `at`
    // is used as the next offset, so the names have to stay few and short enough for 256 bytes.
    char line[256];
    int at = std::snprintf(line, sizeof line, "steps %llu run %d",
                           static_cast<unsigned long long>(ed->steps), ed->running);
    for (const char* name : names) {
        const qv_value* v = qv_vars_get(name);
        // A missing variable is traced as kind -1 with the value -2. The kind stands beside the
        // number so that an integer and a real of the same value differ, and 17 digits are enough
        // to tell any two doubles apart.
        double x = v ? qv_value_as_number(*v, -1.0) : -2.0;
        at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %s %d:%.17g", name,
                            v ? static_cast<int>(v->kind) : -1, x);
    }
    return std::string(line) + "\n";
}

// The slices of one run, traced one by one, with the clock moving `tick` ms at each read.
std::string traced_run(const std::string& json, bool jit, uint32_t tick, int slices,
                       std::initializer_list<const char*> names, void (*prepare)(ed_state*)) {
    // Ends like run_script, with the variables cleared and the JIT back on, but returns the whole
    // history of the run and not just its result.
    jit_on(jit);
    Harness t;
    EXPECT_NE(t.h, nullptr);
    if (!t.h) return "";
    qv_vars_clear();
    if (prepare) prepare(edh::editor(t.h));
    std::string why;
    EXPECT_GE(edh::build(t.h, json.c_str(), &why), 1) << why;
    // Set after the build and before the flag, because the flag already runs a first slice, and
    // that slice has to read the moving clock.
    edh::set_tick(t.h, tick);
    ed_state* ed = edh::editor(t.h);
    edh::flag(t.h);
    // The first line is taken right after the flag, for the slice it ran itself; the loop then
    // adds one line for each further slice.
    std::string trace = slice_trace(ed, names);
    // Ends with the script or after `slices` slices, whichever comes first, so a forever loop can
    // be traced as well.
    for (int i = 0; i < slices && ed->running; ++i) {
        edh::slice(t.h);
        trace += slice_trace(ed, names);
    }
    // Needed for the scripts still running after the last traced slice. The console is added
    // afterwards, so printed lines and error messages are compared along with the steps.
    edh::stop(t.h);
    trace += edh::console(t.h);
    qv_vars_clear();
    jit_on(true);
    return trace;
}

}  // namespace

// Loops run by the JIT read the clock at the same steps as the machine: slice by slice the
// step count and the variables match, as do the ends of the slices, the end of the loop,
// the 3 s guard and an error raised after the loop.
TEST(JitAgainstTheInterpreter, LoopsReadTheClockAtTheSameSteps) {
    // clang-format off
    const struct {
        const char* name;
        std::string json;
        // Milliseconds the clock moves at each read, so time depends on the number of reads and
        // not on the speed of the machine. At 150 the 3 s guard is about 20 reads away and at 400
        // about 8; at 1 the slices end after many more reads.
        uint32_t tick;
        // Declares the user blocks for the cases that call them, and is null for the rest.
        void (*prepare)(ed_state*) = nullptr;
    } cases[] = {
        {"a counted loop of one statement", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.Repeat", "inputs": ["40000"], "mouths": [[)"
                CHANGE("k", R"("1")") "]]}, " PRINT("k", GET("k"))), 1},
        {"a counted loop of a set, a change and a push", SCRIPT(
            SET("k", R"("0")") ", " SET("y", R"("0")") ", "
            R"({"type": "List.Clear", "inputs": ["L"]}, )"
            R"({"type": "Control.Repeat", "inputs": ["9001"], "mouths": [[)"
                CHANGE("k", R"("1")") ", "
                SET("y", OP("Math.Mod", OP("Math.Add", GET("y"), OP("Math.Mul", GET("k"), R"("2")")),
                            R"("7")")) ", "
                R"({"type": "List.Push", "inputs": [)" GET("y") R"(, "L"]}]]}, )"
            PRINT("n", R"({"type": "List.Sum", "inputs": [)" LIST("L") "]}")), 1},
        {"counts of 1, 0 and -2", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.Repeat", "inputs": ["1"], "mouths": [[)" CHANGE("k", R"("1")") "]]}, "
            R"({"type": "Control.Repeat", "inputs": ["0"], "mouths": [[)" CHANGE("k", R"("10")") "]]}, "
            R"({"type": "Control.Repeat", "inputs": ["-2"], "mouths": [[)" CHANGE("k", R"("100")") "]]}, "
            PRINT("k", GET("k"))), 1},
        {"a loop ending on a clock read, then an error", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.Repeat", "inputs": ["340"], "mouths": [[)"
                CHANGE("k", R"("1")") "]]}, "
            R"({"type": "Errors.Raise", "inputs": ["fim"]})"), 1},
        {"until", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.RepeatUntil", "inputs": [)" OP("Operators.Gt", GET("k"), R"("30000")")
                R"(], "mouths": [[)" CHANGE("k", R"("2")") "]]}, " PRINT("k", GET("k"))), 1},
        {"forever", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.Forever", "mouths": [[)" CHANGE("k", R"("3")") ", "
                SET("y", OP("Math.Add", GET("k"), R"("0.5")")) "]]}"), 1},
        {"forever meeting the 3 s guard", SCRIPT(
            SET("k", R"("0")") ", "
            R"({"type": "Control.Forever", "mouths": [[)" CHANGE("k", R"("1")") "]]}"), 150},
        // Inside a user block the loops run synchronously: the yields go on at once, and
        // the forever loop meets the 3 s guard.
        {"loops inside a user block", R"({"clear": true, "stacks": [
            {"blocks": [{"type": "Port.Define", "inputs": ["gira"]},
                {"type": "Control.Repeat", "inputs": ["5000"], "mouths": [[)" CHANGE("k", R"("1")") R"(]]},
                {"type": "Control.Forever", "mouths": [[)" CHANGE("k", R"("2")") R"(]]},
                {"type": "Port.Out", "inputs": ["resultado", "1"]}]},
            {"x": 400, "blocks": [{"type": "Events.WhenRun"}, )" SET("k", R"("0")") ", "
                SET("y", R"({"type": "User.gira"})") "]}]}", 150, spin_block},
        // Calls of bodies the JIT runs: the clock read inside deep recursion, the 3 s guard
        // met there, the depth limit and errors leaving called blocks.
        {"recursion reading the clock", STACKS(
            FIB_DEFINE ", "
            FLAG(SET("k", CALL1("fib", R"("15")")) ", " SET("y", CALL1("fib", R"("12")")))),
         1, fib_block},
        {"recursion meeting the 3 s guard", STACKS(
            FIB_DEFINE ", "
            FLAG(SET("k", R"("1")") ", " SET("k", CALL1("fib", R"("18")")))),
         400, fib_block},
        {"recursion past the depth limit", count_script(), 1, count_block},
        {"errors leaving called blocks", failing_script(), 1, failing_blocks},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The variables traced are k and y, so a script shows its progress in these two. The same
        // 12 slices are allowed in both modes, and a loop not finished by then is compared as far
        // as it came.
        std::string compiled = traced_run(c.json, true, c.tick, 12, {"k", "y"}, c.prepare);
        std::string plain = traced_run(c.json, false, c.tick, 12, {"k", "y"}, c.prepare);
        EXPECT_EQ(compiled, plain) << c.name;
        // If the harness cannot be opened, traced_run returns an empty string, and two of those
        // would be equal. A real trace has at least the line taken after the flag.
        EXPECT_NE(compiled.find("steps"), std::string::npos) << c.name;
    }
}

// A statement's plan runs while a user reporter it calls runs statements of its own. With a
// single plan slot every one of those takes the slot of the caller's plan, which must go on
// running unharmed: the same console as with every slot (and the JIT's), every time.
TEST(JitAgainstTheInterpreter, APlanStillRunningOutlivesItsSlot) {
    // The expected text is written out, so a mistake shared by the runs with different slot counts
    // cannot pass as agreement.
    const std::string json = nested_calls_script();
    const std::string expected = "r = 14\nr = 14\nr = 14\ns = 46\nq = 3\nq = 9\nq = 27\n";
    // 1024 is the count restored at the end and gives the normal case. With 1 or 2 slots, the
    // statements inside dobro and soma2 push out the plan of the statement that called them.
    for (uint32_t slots : {1024u, 1u, 2u}) {
        SCOPED_TRACE(slots);
        rt_plans_set_slots(slots);
        // The JIT is off for these runs, since the plans under test belong to the interpreter. The
        // run is repeated because a plan used after it was released might still give the right
        // text once.
        for (int round = 0; round < 5; ++round)
            EXPECT_EQ(run_script(json.c_str(), false, 200, nested_blocks).console, expected);
    }
    // The slot count is set without naming a harness and so stays in force after the runs; the
    // tests that follow need the full number back.
    rt_plans_set_slots(1024);
}
