// The control library's flow descriptors, driven step by step through their next
// functions as the virtual machine drives them, with inputs supplied by the test.
#include "lang_test.h"

namespace {

// A flow state whose argument callback answers values the test sets (and may change
// between steps); counts the reads, since each step must read only what it needs.
struct fake_flow {
    qv_flow_state s{};
    std::vector<std::string> inputs;
    int reads = 0;

    fake_flow(qv_rt* rt, std::vector<std::string> in) : inputs(std::move(in)) {
        s.rt = rt;
        // The lambda captures nothing, so it can serve as a plain function pointer. It gets back
        // to the test's inputs by casting the state's address, which works only while s is the
        // first member. An index past the inputs reads as none, like an unset input.
        s.arg = [](qv_flow_state* st, uint32_t i) {
            auto* f = reinterpret_cast<fake_flow*>(st);
            ++f->reads;
            return i < f->inputs.size() ? lang::literal(f->inputs[i]) : qv_value_none();
        };
    }
};
static_assert(offsetof(fake_flow, s) == 0, "the state is the first member");

// The expectation records a missing type or flow but does not stop the test; callers then receive
// null and use it unchecked.
const qv_flow_desc* flow_of(qv_rt* rt, const char* type) {
    qv_type_block* t = qv_type_block_find(rt, type);
    EXPECT_TRUE(t && t->flow) << type;
    return t ? t->flow : nullptr;
}

// The answers of next until it answers done (at most `limit` steps).
std::vector<int32_t> answers(const qv_flow_desc* d, fake_flow& f, int limit = 64) {
    std::vector<int32_t> out;
    for (int i = 0; i < limit; ++i) {
        int32_t a = d->next(&f.s);
        out.push_back(a);
        // A yield or a valid body number means the flow goes on; anything else ends it. With one
        // body, 0 and -2 continue and -1 stops. The ending answer is stored before the break, so
        // expected lists include it.
        if (a != QV_FLOW_YIELD && (a < 0 || a >= d->bodies)) break;
    }
    return out;
}

TEST(ControlFlow, RepeatRunsTheBodyNTimesEachFollowedByAYield) {
    lang::runtime r({qv_control_get_library()});
    const qv_flow_desc* repeat = flow_of(r.rt, "Control.Repeat");
    struct repeat_case {
        std::string count;
        std::vector<int32_t> expected;
    };
    // Three runs of body 0, each followed by a yield (-2), and then done (-1).
    const std::vector<int32_t> three = {0, -2, 0, -2, 0, -2, -1};
    for (const repeat_case& c : std::vector<repeat_case>{
             {"i:3", three},
             {"t:3", three},
             {"r:2.5", three},  // half away from zero
             {"t:2,5", three},  // the host's decimal comma
             {"i:0", {-1}},
             {"i:-4", {-1}},
             {"r:-0.4", {-1}},
             {"t:muitas", {-1}},
             {"n", {-1}},
             {"i:1", {0, -2, -1}},
         }) {
        SCOPED_TRACE(c.count);
        // A new state for each case: the flow keeps its progress in it, so a reused one would not
        // start from the beginning.
        fake_flow f(r.rt, {c.count});
        EXPECT_EQ(answers(repeat, f), c.expected);
        EXPECT_EQ(f.reads, 1);  // the count is read once
    }
}

TEST(ControlFlow, RepeatOfAHugeCountStepsWithoutOverflow) {
    lang::runtime r({qv_control_get_library()});
    const qv_flow_desc* repeat = flow_of(r.rt, "Control.Repeat");
    for (const char* count :
         {"r:1e18", "r:1e300", "i:9223372036854775807", "r:-1e300", "i:-9223372036854775808"}) {
        SCOPED_TRACE(count);
        fake_flow f(r.rt, {count});
        // The count follows a two-character prefix, so index 2 is where a minus sign would stand.
        bool positive = count[2] != '-';
        // A positive count alternates between body and yield. A negative one answers done on all
        // six calls, so asking again after the end does not start a run.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(repeat->next(&f.s), positive ? (i % 2 ? -2 : 0) : -1);
        if (positive) {
            // The counter holds a large number of remaining runs. The six steps cover three runs,
            // so even 1e18 stays above this bound, and counts beyond the 64-bit range must not
            // have wrapped to a small or negative number.
            EXPECT_GT(f.s.counter, int64_t{999999999999999990});
        }
    }
}

TEST(ControlFlow, RepeatUntilReadsTheConditionBeforeEveryRun) {
    lang::runtime r({qv_control_get_library()});
    const qv_flow_desc* until = flow_of(r.rt, "Control.RepeatUntil");
    fake_flow done(r.rt, {"i:1"});
    // A condition that is true at the start means the body never runs.
    EXPECT_EQ(answers(until, done), (std::vector<int32_t>{-1}));

    fake_flow f(r.rt, {"i:0"});
    EXPECT_EQ(until->next(&f.s), 0);
    EXPECT_EQ(until->next(&f.s), -2);
    EXPECT_EQ(until->next(&f.s), 0);
    EXPECT_EQ(until->next(&f.s), -2);
    f.inputs[0] = "t:verdadeiro";  // the body made the condition true
    EXPECT_EQ(until->next(&f.s), -1);
    // Five calls but three reads: the condition is read when the flow chooses between running and
    // ending, not on the calls that yield.
    EXPECT_EQ(f.reads, 3);

    fake_flow text(r.rt, {"t:abc"});  // a text that is not falsy counts as true
    EXPECT_EQ(until->next(&text.s), -1);
    fake_flow unset(r.rt, {"n"});
    // An unset condition counts as false, so the body runs.
    EXPECT_EQ(until->next(&unset.s), 0);
}

TEST(ControlFlow, ForeverYieldsAfterEveryRunAndNeverEnds) {
    lang::runtime r({qv_control_get_library()});
    const qv_flow_desc* forever = flow_of(r.rt, "Control.Forever");
    fake_flow f(r.rt, {});
    // A thousand rounds without a done answer. The assertions end the test at the first wrong
    // step, where expectations could report up to two thousand failures.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(forever->next(&f.s), 0);
        ASSERT_EQ(forever->next(&f.s), -2);
    }
    EXPECT_EQ(f.reads, 0);
}

TEST(ControlFlow, IfAndIfElseChooseOnceWhateverTheConditionDoesLater) {
    lang::runtime r({qv_control_get_library()});
    const qv_flow_desc* if_ = flow_of(r.rt, "Control.If");
    const qv_flow_desc* if_else = flow_of(r.rt, "Control.IfElse");
    struct if_case {
        std::string condition;
        std::vector<int32_t> if_answers;
        std::vector<int32_t> if_else_answers;
    };
    for (const if_case& c : std::vector<if_case>{
             {"i:1", {0, -1}, {0, -1}},
             {"i:0", {-1}, {1, -1}},
             {"t:falso", {-1}, {1, -1}},
             {"t:0", {-1}, {1, -1}},
             {"t:x", {0, -1}, {0, -1}},
             {"r:0.5", {0, -1}, {0, -1}},
             {"n", {-1}, {1, -1}},
         }) {
        SCOPED_TRACE(c.condition);
        fake_flow f(r.rt, {c.condition});
        std::vector<int32_t> got;
        got.push_back(if_->next(&f.s));
        // An answer of -1 has already ended the flow, so only a body that was started gets a
        // second call.
        if (got[0] == 0) {
            // True 1 turns false and the other conditions become 1. A flow that read its input
            // again would either run the body a second time or show up in the read count.
            f.inputs[0] = c.condition == "i:1" ? "i:0" : "i:1";  // changes while the body runs
            got.push_back(if_->next(&f.s));
        }
        EXPECT_EQ(got, c.if_answers);
        EXPECT_EQ(f.reads, 1);
        fake_flow g(r.rt, {c.condition});
        // Always two calls, since IfElse runs one body either way: 0 for true, 1 for false, then
        // done. Setting the input to 1 in between would turn a repeated choice into a second body
        // run.
        got = {if_else->next(&g.s)};
        g.inputs[0] = "i:1";
        got.push_back(if_else->next(&g.s));
        EXPECT_EQ(got, c.if_else_answers);
        EXPECT_EQ(g.reads, 1);
    }
}

TEST(ControlFlow, CodeBlocksHandOnTheirJsonAndFlowBlocksOnlyClearDirty) {
    lang::runtime r({qv_control_get_library()});
    lang::check(
        r.rt,
        {
            {"Control.Code", {"j:{\"tipo\":\"Math.Add\"}"}, QV_JSON, "{\"tipo\":\"Math.Add\"}"},
            {"Control.StackCode", {"j:[1,2]"}, QV_JSON, "[1,2]"},
            {"Control.Code", {"n"}, QV_NONE, ""},
        });
    for (const char* type : {"Control.Repeat", "Control.If", "Control.Forever"}) {
        qv_block* b = lang::make(r.rt, type, {});
        // Evaluating a flow block as a plain block reports no error and runs no body; the bodies
        // are started through the flow's next function.
        EXPECT_EQ(lang::eval(r.rt, b), "");
        EXPECT_EQ(b->dirty, 0);
    }
}

}  // namespace
