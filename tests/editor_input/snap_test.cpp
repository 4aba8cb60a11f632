// Snapping rules as a table: distances at the 28-unit limit, which slots take reporters and
// booleans, chains that end in a capped block, hats, and ties between equal distances.
#include <cstdio>

#include "input_fixture.h"
#include "pointer/pointer.h"

namespace {

// Builds a small workspace per case, puts the dragged stack at a chosen point of a target by
// writing its coordinates, and reads from the editor state what compute_snap would attach it to;
// no pointer events are sent. The values here select the formula that turns the target's laid-out
// geometry into that point. The order matters: build, place the stack, mark it dragged and set
// drag_block, then compute. The tie test goes on to apply_snap, which acts on the result
// compute_snap left in the state.
enum class at { input, below, mouth, above };

// Rows fill this struct by position, so a field added or moved here means changing every row.
struct snap_case {
    const char* name;
    const char* stacks;  // the dragged stack has the id "d"
    at where;            // where on the target the dragged block's reference point is put
    const char* target;
    // Indexes the target's inputs or mouths; the below and above placements ignore it.
    int slot;
    float offset;  // units left of that point
    int kind;      // expected snap kind (0: none)
    // Id of the block expected to take the stack; null expects snap_block to be -1 and leaves
    // snap_slot unchecked.
    const char* want;
    int want_slot;
};

// Apart from the two distance rows, the offset is 2, far inside the limit, so a refusal there
// comes from the kinds of block involved or an occupied place, not from distance.
const snap_case k_cases[] = {
    {"reporter at 27.9 snaps into a number slot",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Repeat", "id": "t", "inputs": [""]}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Operators.Random", "id": "d"}]}])",
     at::input, "t", 0, 27.9f, ED_SNAP_INPUT, "t", 0},
    {"reporter at 28.0 does not snap",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Repeat", "id": "t", "inputs": [""]}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Operators.Random", "id": "d"}]}])",
     at::input, "t", 0, 28.0f, ED_SNAP_NONE, nullptr, 0},
    {"reporter is not offered a boolean slot",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.If", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Operators.Random", "id": "d"}]}])",
     at::input, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
    {"boolean is offered a boolean slot",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.If", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Operators.Lt", "id": "d"}]}])",
     at::input, "t", 0, 2, ED_SNAP_INPUT, "t", 0},
    {"boolean is offered a number slot",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Repeat", "id": "t", "inputs": [""]}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Operators.Lt", "id": "d"}]}])",
     at::input, "t", 0, 2, ED_SNAP_INPUT, "t", 0},
    {"capped chain is not offered below a block that has a next block",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"}, {"type": "IO.Print", "id": "t"},
         {"type": "IO.Print"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Control.Forever", "id": "d"}]}])",
     at::below, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
    {"capped chain is offered below the last block",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"}, {"type": "IO.Print", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Control.Forever", "id": "d"}]}])",
     at::below, "t", 0, 2, ED_SNAP_BELOW, "t", 0},
    {"capped chain is not offered an occupied mouth",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Forever", "id": "t", "mouths": [[
         {"type": "IO.Print"}]]}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Control.Forever", "id": "d"}]}])",
     at::mouth, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
    {"command chain is offered an occupied mouth",
     R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Forever", "id": "t", "mouths": [[
         {"type": "IO.Print"}]]}]},
         {"x": 500, "y": 400, "blocks": [{"type": "IO.Print", "id": "d"}]}])",
     at::mouth, "t", 0, 2, ED_SNAP_MOUTH, "t", 0},
    {"capped chain is not offered the place above a stack",
     R"([{"x": 200, "y": 300, "blocks": [{"type": "IO.Print", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Control.Forever", "id": "d"}]}])",
     at::above, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
    {"command chain is offered the place above a stack",
     R"([{"x": 200, "y": 300, "blocks": [{"type": "IO.Print", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "IO.Print", "id": "d"}, {"type": "IO.Print"}]}])",
     at::above, "t", 0, 2, ED_SNAP_ABOVE, "t", 0},
    {"hat is offered the place above a stack without a hat",
     R"([{"x": 200, "y": 300, "blocks": [{"type": "IO.Print", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Events.WhenRun", "id": "d"}]}])",
     at::above, "t", 0, 2, ED_SNAP_ABOVE, "t", 0},
    {"hat is not offered the place above a hat",
     R"([{"x": 200, "y": 300, "blocks": [{"type": "Events.WhenRun", "id": "t"}, {"type": "IO.Print"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Events.WhenRun", "id": "d"}]}])",
     at::above, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
    {"hat is not offered the place below a block",
     R"([{"x": 200, "y": 300, "blocks": [{"type": "IO.Print", "id": "t"}]},
         {"x": 500, "y": 400, "blocks": [{"type": "Events.WhenRun", "id": "d"}]}])",
     at::below, "t", 0, 2, ED_SNAP_NONE, nullptr, 0},
};

}  // namespace

TEST(Snapping, FollowsTheRules) {
    for (const snap_case& c : k_cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor per row, so no snap result or drag state carries over from the row
        // before.
        Input in;
        in.build(c.stacks);
        ed_state* ed = in.ed();
        ed_pool* pool = in.pool();
        int32_t d = in.id("d"), t = in.id(c.target);
        // An id that isn't found must stop the test here, before it is used as an index into the
        // pool. A failed ASSERT also leaves the whole test, so later rows don't run.
        ASSERT_GE(d, 0);
        ASSERT_GE(t, 0);
        const ed_block& b = pool->blocks[t];
        ed_block& D = pool->blocks[d];
        // Height of the whole dragged chain, since the place above a target is found by the
        // chain's bottom edge, not by its first block.
        float chain_h = 0;
        for (int32_t i = d; i >= 0; i = pool->blocks[i].next) chain_h += pool->blocks[i].h;
        float px = 0, py = 0;
        switch (c.where) {
        case at::input:
            px = b.lx + b.in_x[c.slot];
            // Lines up the vertical centres of slot and block: a block 30 high over a slot 20 high
            // starts 5 units above the slot.
            py = b.ly + b.in_y[c.slot] + b.in_h[c.slot] / 2 - D.h / 2;
            break;
        case at::below:
            px = b.lx;
            py = b.ly + b.h;
            break;
        case at::mouth:
            px = b.lx + 16;
            py = b.ly + b.mouth_y[c.slot];
            break;
        case at::above:
            px = b.lx;
            // The chain's bottom edge meets the target's top: two blocks 40 high over a target at
            // 300 start at 220.
            py = b.ly - chain_h;
            break;
        }
        // Only x is shifted, so the offset is the entire distance. The rows at 27.9 and 28.0 show
        // that the limit itself is already too far.
        D.x = px - c.offset;
        D.y = py;
        mark_drag(pool, d, true);
        // compute_snap is given only the editor state, so the dragged stack has to be named there
        // first.
        ed->drag_block = d;
        compute_snap(ed);
        EXPECT_EQ(ed->snap_kind, c.kind);
        EXPECT_EQ(ed->snap_block, c.want ? in.id(c.want) : -1);
        if (c.want) EXPECT_EQ(ed->snap_slot, c.want_slot);
    }
}

// Two targets at the same distance: the one with the lower pool index wins, whichever side
// it lies on; dropped, the stack joins it.
TEST(Snapping, TiesGoToTheLowerIndex) {
    // Swapping the sides keeps a choice of the leftmost or the rightmost target from passing both
    // rounds.
    for (bool first_left : {true, false}) {
        SCOPED_TRACE(first_left ? "lower index on the left" : "lower index on the right");
        Input in;
        float xa = first_left ? 100 : 140, xb = first_left ? 140 : 100;
        char json[512];
        std::snprintf(json, sizeof json,
                      R"([{"x": %g, "y": 100, "blocks": [{"type": "IO.Print", "id": "a"}]},
                          {"x": %g, "y": 100, "blocks": [{"type": "IO.Print", "id": "b"}]},
                          {"x": 500, "y": 400, "blocks": [{"type": "IO.Print", "id": "d"}]}])",
                      xa, xb);
        in.build(json);
        ed_pool* pool = in.pool();
        int32_t a = in.id("a"), b = in.id("b"), d = in.id("d");
        // Index order has to follow the order in the JSON and not x, or the swap would prove
        // nothing.
        ASSERT_LT(a, b);
        // Equal heights at the same y put both bottom edges level, which the tie needs.
        ASSERT_EQ(pool->blocks[a].h, pool->blocks[b].h);
        // Halfway between 100 and 140: 20 units from each target, within the 28-unit limit.
        pool->blocks[d].x = 120;
        pool->blocks[d].y = pool->blocks[a].ly + pool->blocks[a].h;
        mark_drag(pool, d, true);
        in.ed()->drag_block = d;
        compute_snap(in.ed());
        EXPECT_EQ(in.ed()->snap_kind, ED_SNAP_BELOW);
        EXPECT_EQ(in.ed()->snap_block, a);
        mark_drag(pool, d, false);
        // Uses the snap fields just checked, so nothing between the two calls may recompute or
        // clear them.
        apply_snap(in.ed());
        EXPECT_EQ(pool->blocks[a].next, d);
        // A next of -1 means no block follows, so the losing target was left alone.
        EXPECT_EQ(pool->blocks[b].next, -1);
    }
}
