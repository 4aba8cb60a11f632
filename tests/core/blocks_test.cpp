// Block instances, types and pull evaluation.
#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "quovix.h"
#include "quovix/util/whole_input.h"

namespace {

// Exercises block instances and block types against a runtime that is set up and torn down around
// each test. The fixture registers the type Test.Sum, and eval_sum counts its runs in g_evals,
// which lets a test tell a cached output from a recomputed one. Whole-number inputs are tested
// through a second function, eval_whole: since an evaluation function receives only a block and a
// runtime, its range goes in through g_lo and g_hi and its answer comes back in g_ok and g_read.
// These globals are plain shared state, so they must be set before the evaluation that uses them.
int g_evals;

// Output 0 = input 0 + input 1 (numbers); counts evaluations.
void eval_sum(qv_block* b, qv_rt* rt) {
    // Counted on entry, before any input is read, so a count of zero in the cycle test means the
    // function was never entered, not that it gave up halfway.
    ++g_evals;
    double x = qv_block_input_number(b, rt, 0, 0) + qv_block_input_number(b, rt, 1, 0);
    qv_block_set_output(b, 0, qv_value_number(x));
}

const qv_port_desc k_in[] = {{"a", 0}, {"b", 0}};
// Flag 1 on the second port is what TypeSettersAndFlags reads back as QV_OUT_BOOLEAN. With two
// ports on each side, index 2 is the first one out of range in the tests below.
const qv_port_desc k_out[] = {{"x", 0}, {"ok?", 1}};

class Blocks : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a null
        // runtime; TearDown still runs.
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        sum = qv_type_block_create(rt, "Test.Sum", k_in, 2, k_out, 2, eval_sum);
        // The counter is global to the process and would otherwise carry over from an earlier
        // test.
        g_evals = 0;
    }
    // Most tests leave their blocks to this call instead of destroying them one by one.
    void TearDown() override { quovix_deinit(&rt); }
    qv_rt* rt = nullptr;
    qv_type_block* sum = nullptr;
};

// A new block starts dirty, evaluating it clears the flag, and connecting or disconnecting one of
// its inputs sets it again.
TEST_F(Blocks, DirtyFlagFollowsEvaluationAndWiring) {
    qv_block* a = qv_block_create(rt, sum);
    qv_block* b = qv_block_create(rt, sum);
    EXPECT_TRUE(a->dirty);
    qv_block_eval(a, rt);
    EXPECT_FALSE(a->dirty);
    qv_block_set_default(a, 0, qv_value_integer(1));
    EXPECT_FALSE(a->dirty) << "a default does not dirty";
    // The arguments run reader, input, source, output: input 1 of a now reads output 0 of b, and
    // it is the reader that turns dirty.
    ASSERT_TRUE(qv_block_connect(a, 1, b, 0));
    EXPECT_TRUE(a->dirty);
    EXPECT_FALSE(qv_block_connect(a, 2, b, 0));
    EXPECT_FALSE(qv_block_connect(a, 0, b, 2));
    EXPECT_FALSE(qv_block_connect(nullptr, 0, b, 0));
    // Cleans a again, so that the dirty flag seen at the end can only come from the disconnect.
    qv_block_eval(a, rt);
    qv_block_disconnect(a, 1);
    EXPECT_TRUE(a->dirty);
}

TEST_F(Blocks, PullEvaluatesDirtySourcesOnce) {
    qv_block* src = qv_block_create(rt, sum);
    qv_block* dst = qv_block_create(rt, sum);
    qv_block_set_default(src, 0, qv_value_integer(2));
    qv_block_set_default(src, 1, qv_value_real(0.5));
    // Both inputs read the same output. With src at 2 + 0.5 = 2.5, dst gives 2.5 + 2.5 = 5.
    qv_block_connect(dst, 0, src, 0);
    qv_block_connect(dst, 1, src, 0);
    qv_block_eval(dst, rt);
    // One run of src and one of dst: the first read leaves src clean, so the second input takes
    // the stored output.
    EXPECT_EQ(g_evals, 2);
    EXPECT_EQ(qv_value_as_number(dst->outputs[0], 0), 5.0);
    // A clean source is a cache: reading it again does not run it.
    dst->dirty = 1;
    qv_block_eval(dst, rt);
    EXPECT_EQ(g_evals, 3);
}

TEST_F(Blocks, CycleSetsTheErrorAndSkipsTheInnerBlock) {
    qv_block* a = qv_block_create(rt, sum);
    qv_block* b = qv_block_create(rt, sum);
    qv_block_connect(a, 0, b, 0);
    qv_block_connect(b, 0, a, 0);
    // Evaluating a pulls b, which in turn asks for a while a is still being evaluated; that second
    // visit raises the error.
    qv_block_eval(a, rt);
    EXPECT_STREQ(quovix_last_error(rt), "ciclo detectado em 'Test.Sum' - conexão ignorada");
    EXPECT_TRUE(b->dirty) << "b was skipped";
    EXPECT_TRUE(a->dirty) << "a was skipped: the error appeared while it read its inputs";
    EXPECT_EQ(g_evals, 0);
    // With the error already set, errors from inputs no longer skip the readers: b runs on
    // a's stale output, then a runs.
    qv_block_eval(a, rt);
    // Both functions run this time. This depends on the error of the first evaluation still being
    // set, so clearing it between the two calls would change the count.
    EXPECT_EQ(g_evals, 2);
    EXPECT_FALSE(a->dirty);
}

TEST_F(Blocks, InputsReadDefaultsWhenTheSourceOutputIsGone) {
    // Only the output count of this type matters: it has one, so index 5 below lies past it.
    qv_type_block* one_out = qv_type_block_create(rt, "Test.One", nullptr, 0, k_out, 1, nullptr);
    qv_block* src = qv_block_create(rt, one_out);
    qv_block* dst = qv_block_create(rt, sum);
    qv_block_connect(dst, 0, src, 0);
    // Written straight into the field because qv_block_connect refuses an output index that the
    // source does not have.
    dst->inputs[0].source_output = 5;  // as after the source's type changed
    qv_block_set_default(dst, 0, qv_value_integer(9));
    // The answer is the input's own default, 9, and not the -1 passed by the caller: the default
    // stands in for the lost source first.
    EXPECT_EQ(qv_block_input_integer(dst, rt, 0, -1), 9);
    // Test.Sum has two inputs, so 7 does not exist. The value form answers QV_NONE and the text
    // form an empty string, never null, so a caller can use the text without a check.
    EXPECT_EQ(qv_block_get_input(dst, rt, 7).kind, QV_NONE);
    EXPECT_STREQ(qv_block_input_text(dst, rt, 7), "");
    EXPECT_STREQ(qv_block_input_text(nullptr, rt, 0), "");
}

TEST_F(Blocks, InputTextBorrowsTextsAndCachesConversions) {
    qv_block* b = qv_block_create(rt, sum);
    qv_block_set_default(b, 0, qv_value_integer(42));
    EXPECT_STREQ(qv_block_input_text(b, rt, 0), "42");
    qv_value t = qv_value_text("abc");
    qv_block_set_default(b, 1, t);
    // Freed before the input is read, so the block must hold the text on its own by now.
    qv_value_free(&t);
    // EXPECT_EQ on two char pointers compares addresses, not characters: this proves that a text
    // input is handed out without a copy. The pointer therefore lives no longer than the default
    // it points into.
    EXPECT_EQ(qv_block_input_text(b, rt, 1), b->inputs[1].default_value.payload.s);
    EXPECT_TRUE(qv_block_input_truthy(b, rt, 1));
}

TEST_F(Blocks, SetOutputTakesOverOrReleases) {
    qv_block* b = qv_block_create(rt, sum);
    qv_json_node* n = qv_json_array();
    // qv_value_json adds a reference, taking the count from 1 to 2, and the refused call must give
    // it back; hence the 1 expected next.
    qv_block_set_output(b, 2, qv_value_json(n));  // out of range: released, not leaked
    EXPECT_EQ(qv_object_refs(&n->header), 1);
    qv_block_set_output(b, 0, qv_value_json(n));
    EXPECT_EQ(qv_object_refs(&n->header), 2);
    // Overwriting an output drops the value it held, so the count falls back to the test's own
    // reference.
    qv_block_set_output(b, 0, qv_value_integer(1));
    EXPECT_EQ(qv_object_refs(&n->header), 1);
    qv_json_release(n);
}

TEST_F(Blocks, TextFormsAndClones) {
    qv_type_block* rep = qv_type_block_create(rt, "Control.Repeat", k_in, 1, nullptr, 0, nullptr);
    qv_block* b = qv_block_create(rt, rep);
    char buf[64];
    qv_block_to_string(b, rt, buf, sizeof buf);
    // The id is handed out by the runtime, so the expected text is built from the block instead of
    // being written out.
    EXPECT_EQ(std::string(buf), "[Control.Repeat#" + std::to_string(b->id) + "]");
    b->name = qv_strdup(rt, "loop");
    qv_block_to_string(b, rt, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "[Control.Repeat#" + std::to_string(b->id) + " loop]");
    qv_block_to_string(&rep->base, rt, buf, sizeof buf);
    EXPECT_STREQ(buf, "[Type:Control.Repeat]");
    // A null buffer writes nothing and returns 0, even with a non-zero size.
    EXPECT_EQ(qv_block_to_string(b, rt, nullptr, 10), 0);

    qv_block* src = qv_block_create(rt, sum);
    qv_block* orig = qv_block_create(rt, sum);
    // Output 1 is used, not 0, so a clone that lost the index would show up.
    qv_block_connect(orig, 0, src, 1);
    qv_value t = qv_value_text("t");
    qv_block_set_default(orig, 1, t);
    qv_value_free(&t);
    orig->origin = 77;
    qv_block* c = qv_block_clone(orig, rt);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inputs[0].source, src);
    EXPECT_EQ(c->inputs[0].source_output, 1u);
    // Compares addresses: the clone has its own copy of the text, so freeing one block's default
    // leaves the other's intact. The link to src, by contrast, is shared.
    EXPECT_NE(c->inputs[1].default_value.payload.s, orig->inputs[1].default_value.payload.s);
    // The 77 set above makes the reset visible: a clone does not inherit origin.
    EXPECT_EQ(c->origin, 0u);
    EXPECT_NE(c->id, orig->id);
    EXPECT_EQ(qv_block_as_type(c), nullptr);
    EXPECT_EQ(qv_block_as_type(&sum->base), sum);
}

TEST_F(Blocks, TypeSettersAndFlags) {
    EXPECT_EQ(qv_type_block_output_flags(sum, 0), 0);
    EXPECT_EQ(qv_type_block_output_flags(sum, 1), QV_OUT_BOOLEAN);
    qv_type_block_set_shape(sum, QV_SHAPE_REPORTER);
    // A null event leaves the shape alone, while a named event below turns the reporter into a
    // hat.
    qv_type_block_set_event(sum, nullptr);
    EXPECT_EQ(sum->shape, static_cast<uint32_t>(QV_SHAPE_REPORTER));
    qv_type_block_set_event(sum, "bandeira");
    EXPECT_EQ(sum->shape, static_cast<uint32_t>(QV_SHAPE_HAT));
    qv_type_block_set_flags(sum, 1);
    qv_type_block_set_flags(sum, 2);
    // Flags add up over calls: 1 and 2 give 3, so the second call does not replace the first.
    EXPECT_EQ(sum->flags, 3u);
    qv_type_block_set_input_flags(sum, 1, QV_IN_BOOLEAN);
    // There is no input 9: the call has no effect, and reading its flags gives 0.
    qv_type_block_set_input_flags(sum, 9, QV_IN_BOOLEAN);
    EXPECT_EQ(qv_type_block_input_flags(sum, 1), QV_IN_BOOLEAN);
    EXPECT_EQ(qv_type_block_input_flags(sum, 9), 0);
    EXPECT_EQ(qv_type_block_input_flags(nullptr, 0), 0);
    // Port names are copies; the clone keeps flags and shape but no instance hooks.
    qv_type_block_set_instance_hooks(sum, 16, nullptr, nullptr);
    auto* clone = qv_block_as_type(qv_block_clone(&sum->base, rt));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->in_ports[0].name, k_in[0].name);
    EXPECT_STREQ(clone->in_ports[0].name, "a");
    EXPECT_EQ(clone->flags, 3u);
    EXPECT_EQ(clone->shape, static_cast<uint32_t>(QV_SHAPE_HAT));
    // The original was given 16 bytes of instance data just above; the clone starts with none.
    EXPECT_EQ(clone->data_size, 0u);
    EXPECT_EQ(qv_type_block_input_flags(clone, 1), QV_IN_BOOLEAN);
    // The clone does not take over the name: a lookup still finds the original type.
    EXPECT_EQ(qv_type_block_find(rt, "Test.Sum"), sum);
}

// Stands for an instance hook that fails after reporting why; returning false is what makes
// qv_block_create give up.
bool refuse_init(qv_block*, qv_rt* rt) {
    quovix_set_error(rt, "sem memória para o bloco");
    return false;
}

TEST_F(Blocks, CreateFailures) {
    EXPECT_EQ(qv_block_create(rt, nullptr), nullptr);
    EXPECT_STREQ(quovix_last_error(rt), "qv_block_create: type is NULL");
    // Taken before the attempt, so the check does not depend on how many blocks the runtime
    // already holds.
    uint32_t before = qv_rt_block_count(rt);
    qv_type_block_set_instance_hooks(sum, 8, refuse_init, nullptr);
    EXPECT_EQ(qv_block_create(rt, sum), nullptr);
    EXPECT_EQ(qv_rt_block_count(rt), before) << "the refused instance is gone";
}

// Uses the state's pending_error buffer as the source of the argument, so a test changes the
// argument by printing into it; the index is ignored. Each call returns a new text value, which
// the converting function has to release.
qv_value arg_from_text(qv_flow_state* state, uint32_t) {
    return qv_value_text(static_cast<const char*>(static_cast<void*>(state->pending_error)));
}

TEST_F(Blocks, FlowArgumentsConvertAndRelease) {
    qv_flow_state st{};
    st.rt = rt;
    st.arg = arg_from_text;
    std::snprintf(st.pending_error, sizeof st.pending_error, "2,5");
    // The comma is read as a decimal point, and 2.5 rounds up to 3.
    EXPECT_EQ(qv_flow_arg_integer(&st, 0), 3);
    EXPECT_TRUE(qv_flow_arg_truthy(&st, 0));
    std::snprintf(st.pending_error, sizeof st.pending_error, "falso");
    EXPECT_FALSE(qv_flow_arg_truthy(&st, 0));
    EXPECT_EQ(qv_flow_arg_integer(&st, 0), 0);
}

TEST_F(Blocks, RegistryStaysConsistentUnderMixedRemoval) {
    // Blocks are removed from the middle, the front and the back; every survivor must
    // still be found by id and the registry must shrink to exactly the type.
    std::vector<qv_block*> blocks(1000);
    for (auto& b : blocks) b = qv_block_create(rt, sum);
    // Indices 0, 3, up to 999 go first: 334 blocks, the first and the last among them, which
    // leaves 666 to be looked up.
    for (size_t i = 0; i < blocks.size(); i += 3) qv_block_destroy(blocks[i], rt);
    for (size_t i = 0; i < blocks.size(); ++i)
        if (i % 3) EXPECT_EQ(qv_rt_find_block(rt, blocks[i]->id), blocks[i]);
    // The index is compared before it is decremented, so the body sees 999 down to 0 and the
    // unsigned counter never wraps inside it.
    for (size_t i = blocks.size(); i-- > 0;)
        if (i % 3) qv_block_destroy(blocks[i], rt);
    // Types are counted as blocks too; the one left is Test.Sum.
    EXPECT_EQ(qv_rt_block_count(rt), 1u);
}

// A whole-number input typed as text is read from its digits, never through a double
// (which holds integers only up to 2^53), and a text that is no number, or too large for
// the input, is refused by name instead of falling back to the block's default.
int64_t g_lo, g_hi, g_read;
bool g_ok;
void eval_whole(qv_block* b, qv_rt* rt) {
    // The 10 is the default used for a blank text, which is why the empty and all-spaces rows
    // expect it.
    g_ok = quovix::util::whole_input(b, rt, 0, 10, g_lo, g_hi, &g_read);
}

TEST_F(Blocks, WholeInputsReadTextsExactly) {
    const int64_t min64 = INT64_MIN, max64 = INT64_MAX;
    const std::string range64 = " fora do intervalo (de -9223372036854775808 a 9223372036854775807)";
    const std::string range32 = " fora do intervalo (de -2147483648 a 2147483647)";
    struct Case {
        std::string text;
        int64_t lo, hi;
        int64_t read;  // when error is empty
        std::string error;
    };
    // Past a number's longest text: its first 71 bytes are shown.
    const std::string zeros(1500000, '0');
    const std::string too_long = " é longo demais para ser um número";
    // Halves round away from zero, 2.5 to 3 and -2.5 to -3, and the range is checked after
    // rounding: 9223372036854775806.5 becomes the largest integer and passes, while
    // 9223372036854775807.5 lands one past it and is refused. A double would turn 9007199254740993
    // into 9007199254740992, and 0,4999999999999999999999 into 0.5 and so into 1. The last two
    // rows are worth 1 and 0.5, so they are refused for their length alone.
    const Case cases[] = {
        {"9223372036854775807", min64, max64, max64, ""},
        {"-9223372036854775808", min64, max64, min64, ""},
        {"-9223372036854775809", min64, max64, 0, "número -9223372036854775809" + range64},
        {"9223372036854775808", min64, max64, 0, "número 9223372036854775808" + range64},
        {"9007199254740993", min64, max64, 9007199254740993, ""},
        {" 0042 ", min64, max64, 42, ""},
        {"+7", min64, max64, 7, ""},
        {"2.5", min64, max64, 3, ""},
        {"-2.5", min64, max64, -3, ""},
        {"9223372036854775806.5", min64, max64, max64, ""},
        {"9223372036854775807.5", min64, max64, 0, "número 9223372036854775807.5" + range64},
        {"2,5", min64, max64, 3, ""},
        {"0x10", min64, max64, 16, ""},
        {"1e3", min64, max64, 1000, ""},
        {"1e400", min64, max64, 0, "número 1e400" + range64},
        {"2147483648", INT32_MIN, INT32_MAX, 0, "número 2147483648" + range32},
        {"inf", min64, max64, 0, "'inf' não é um número"},
        {"nan", min64, max64, 0, "'nan' não é um número"},
        {"12abc", min64, max64, 0, "'12abc' não é um número"},
        {"", min64, max64, 10, ""},
        {"   ", min64, max64, 10, ""},
        // Every form a number slot reads is read exactly: the comma, hexadecimal digits with
        // their fraction and binary exponent, a point at either end.
        {"9007199254740993,0", min64, max64, 9007199254740993, ""},
        {"0,4999999999999999999999", min64, max64, 0, ""},
        {"-,5", min64, max64, -1, ""},
        {"0x7fffffffffffffff", min64, max64, max64, ""},
        {"-0x8000000000000000", min64, max64, min64, ""},
        {"0x8000000000000000", min64, max64, 0, "número 0x8000000000000000" + range64},
        {"0x1p62", min64, max64, 4611686018427387904, ""},
        {"0x1.8", min64, max64, 2, ""},
        {"0x1,7", min64, max64, 1, ""},
        {"9007199254740993.", min64, max64, 9007199254740993, ""},
        {".5", min64, max64, 1, ""},
        {"1,5,3", min64, max64, 0, "'1,5,3' não é um número"},
        {"0x", min64, max64, 0, "'0x' não é um número"},
        {"1" + zeros + "e-1500000", min64, max64, 0,
         "'1" + zeros.substr(0, 70) + "...'" + too_long},
        {"0." + zeros + "5e1500000", min64, max64, 0,
         "'0." + zeros.substr(0, 69) + "...'" + too_long},
    };
    qv_port_desc in[] = {{"n", 0}};
    qv_type_block* whole = qv_type_block_create(rt, "Test.Whole", in, 1, nullptr, 0, eval_whole);
    for (const Case& c : cases) {
        // Cut to 80 bytes because two of the texts are more than a million characters long.
        SCOPED_TRACE("'" + c.text.substr(0, 80) + "'");
        qv_block* b = qv_block_create(rt, whole);
        qv_value v = qv_value_text(c.text.c_str());
        qv_block_set_default(b, 0, v);
        qv_value_free(&v);
        // Reset so that no case can pass on the number left by the one before.
        g_lo = c.lo, g_hi = c.hi, g_read = -1;
        // Accepted cases expect an empty error text, so an error from an earlier refusal must not
        // linger.
        quovix_clear_error(rt);
        qv_block_eval(b, rt);
        EXPECT_EQ(g_ok, c.error.empty());
        EXPECT_EQ(quovix_last_error(rt), c.error);
        if (c.error.empty()) EXPECT_EQ(g_read, c.read);
        qv_block_destroy(b, rt);
    }
}

}  // namespace
