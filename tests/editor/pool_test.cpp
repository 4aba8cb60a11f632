// The block pool: slots and their reuse, links and their limits, trees copied, freed and
// healed, on the editor the harness builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ed.h"
#include "edharness.h"

namespace {

// The tests work on a pool of their own, apart from the pools of the editor's tabs. The editor
// supplies the registered types, the status line and the context some calls take. In blk_link,
// slot 0 is the block below, slot 1 the first mouth, and slot 4 the first input.
class Pool : public ::testing::Test {
  protected:
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    ed_pool pool{};

    void SetUp() override {
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
        // The editor is made the active one, since the pool calls that take no editor still report
        // through its status line.
        g_active_ed = ed;
    }
    void TearDown() override {
        // The pool is the fixture's own, so closing the harness would not free it.
        pool_free(&pool);
        edh::close(h);
    }
    qv_type_block* type(const char* name) { return qv_type_block_find(ed->runtime, name); }
    // Makes an unlinked block that is not in the top list either; a test has to place it.
    int32_t make(const char* name) { return blk_new(&pool, type(name)); }
    // A chain of `n` repeat blocks, each inside the previous one's mouth; the innermost.
    int32_t nest(int32_t outer, int n) {
        // Each round links into slot 1, the first mouth, so every new block lies one level deeper
        // than the one before. With `n` at 0 the outer block itself comes back.
        int32_t last = outer;
        for (int i = 0; i < n; ++i) {
            int32_t b = make("Control.Repeat");
            EXPECT_TRUE(blk_link(&pool, last, 1, b));
            last = b;
        }
        return last;
    }
};

TEST_F(Pool, SlotsGrowByDoublingAndFreedSlotsComeBackWithNewIds) {
    // The first slot is index 0, which is why links use -1 for "none".
    EXPECT_EQ(blk_alloc(&pool), 0);
    EXPECT_EQ(pool.capacity, 64);
    // With 64 slots in use, the 65th block forces the capacity to double.
    for (int i = 1; i < 65; ++i) EXPECT_EQ(blk_alloc(&pool), i);
    EXPECT_EQ(pool.capacity, 128);
    uint64_t old = pool.blocks[5].uid;
    // The slot is marked unused by hand because blk_release is called directly here, without a
    // function that frees whole blocks.
    pool.blocks[5].used = 0;
    blk_release(&pool, 5);
    // The freed slot is taken before a new one at the end. Its index is the same as before, so the
    // higher uid is what tells the new block from the old one.
    EXPECT_EQ(blk_alloc(&pool), 5);
    EXPECT_GT(pool.blocks[5].uid, old);
    EXPECT_EQ(pool.blocks[5].parent, -1);
    EXPECT_EQ(pool.blocks[5].input[15], -1);
    EXPECT_FALSE(blk_reserve(&pool, ED_POOL_MAX)) << "index 65536 is refused";
    // The argument is an index, not a count: reserving 65535 makes the pool 65536 slots long.
    EXPECT_TRUE(blk_reserve(&pool, ED_POOL_MAX - 1));
    EXPECT_EQ(pool.count, ED_POOL_MAX);
    EXPECT_EQ(blk_alloc(&pool), -1) << "a full pool with no free slot refuses";
}

TEST_F(Pool, NewBlocksTakeTheirDefaultTexts) {
    struct Case {
        const char* type;
        const char* in0;
        const char* in1;
    } cases[] = {
        {"Variables.Change", "x", "1"},  // the table's defaults, in input order
        {"Control.Repeat", "10", ""},
        {"IO.Print", "Olá!", ""},
        {"Operators.Lt", "", "50"},  // "|50" leaves input 1 empty
    };
    // Blocks are made without any text given, so what stands in the inputs comes from the type's
    // defaults. An input without one holds an empty string.
    for (const auto& c : cases) {
        int32_t b = make(c.type);
        ASSERT_GE(b, 0) << c.type;
        EXPECT_STREQ(pool.blocks[b].input_text[0], c.in0) << c.type;
        EXPECT_STREQ(pool.blocks[b].input_text[1], c.in1) << c.type;
        EXPECT_STREQ(pool.blocks[b].type_name, c.type);
        EXPECT_EQ(pool.tops_count, 0) << "a new block is neither linked nor listed";
    }
}

TEST_F(Pool, TopListHoldsEachBlockOnceInDrawingOrder) {
    int32_t a = make("IO.Print"), b = make("IO.Print");
    top_add(&pool, a);
    top_add(&pool, b);
    // Adding a listed block again moves it to the end instead of listing it twice, so a, b, a
    // leaves b, a.
    top_add(&pool, a);
    ASSERT_EQ(pool.tops_count, 2);
    EXPECT_EQ(pool.tops[0], b);
    EXPECT_EQ(pool.tops[1], a);
    top_remove(&pool, b);
    // Removing a block that is not listed changes nothing.
    top_remove(&pool, b);
    EXPECT_EQ(pool.tops_count, 1);
}

TEST_F(Pool, NestingBeyond256LevelsIsRefusedWithAMessage) {
    int32_t root = make("Control.Repeat");
    top_add(&pool, root);
    // The root is level 0, so 256 blocks nested in it reach level 256, the deepest one allowed.
    int32_t deepest = nest(root, ED_TREE_DEPTH_MAX);  // levels 1..256
    EXPECT_EQ(blk_depth(&pool, deepest), ED_TREE_DEPTH_MAX);
    // The status is emptied first, so the message found below must come from the refused link.
    ed->status[0] = 0;
    int32_t extra = make("IO.Print");
    EXPECT_FALSE(blk_link(&pool, deepest, 1, extra)) << "level 257";
    EXPECT_EQ(pool.blocks[deepest].mouth[0], -1) << "the pool is unchanged";
    EXPECT_EQ(pool.blocks[extra].parent, -1);
    EXPECT_NE(std::string(ed->status).find("aninhados demais"), std::string::npos) << ed->status;
    EXPECT_EQ(ed->status_ok, 0);
    // The block below the deepest one stays on its level: allowed.
    EXPECT_TRUE(blk_link(&pool, deepest, 0, extra));

    // A whole subtree counts: a 10-level stack cannot go under level 250.
    int32_t other = make("Control.Repeat");
    top_add(&pool, other);
    // Nine blocks inside `other` make ten levels, 0 to 9.
    nest(other, 9);
    int32_t at250 = root;
    // Each step into a mouth goes one level down, so 250 steps from the root end at level 250.
    for (int i = 0; i < 250; ++i) at250 = pool.blocks[at250].mouth[0];
    // Slot 0 keeps the level, so `other` would sit at 250 and its innermost block at 259, past the
    // limit of 256.
    EXPECT_FALSE(attach_insert(&pool, at250, 0, other)) << "250 + 9 levels";
    // Below the block at level 1 the same stack reaches level 10 and fits.
    EXPECT_TRUE(attach_insert(&pool, pool.blocks[root].mouth[0], 0, other));
    EXPECT_EQ(pool.tops_count, 1) << "the inserted stack left the top list";
}

TEST_F(Pool, NestingLevelsFollowEveryLinkDetachAndCopy) {
    // A long stack: linking below its end walks only the block that moves (60000 blocks
    // would take minutes if every link walked back to the stack's top).
    int32_t top = make("IO.Print");
    top_add(&pool, top);
    int32_t last = top;
    for (int i = 1; i < 60000; ++i) {
        int32_t b = make("IO.Print");
        ASSERT_TRUE(blk_link(&pool, last, 0, b));
        last = b;
    }
    // A block below another shares its level, so even the end of this long chain is at level 0.
    EXPECT_EQ(blk_depth(&pool, last), 0);
    int32_t loop = make("Control.Repeat"), inner = make("Control.Repeat");
    int32_t body = make("IO.Print"), rep = make("Variables.Get");
    // The tree is built from the inside out, so the later links move blocks that already have
    // others inside, and their levels must move too.
    ASSERT_TRUE(blk_link(&pool, inner, 1, body));
    ASSERT_TRUE(attach_arg(&pool, body, 0, rep));
    ASSERT_TRUE(blk_link(&pool, loop, 1, inner));
    ASSERT_TRUE(blk_link(&pool, last, 0, loop));
    EXPECT_EQ(blk_depth(&pool, loop), 0);
    EXPECT_EQ(blk_depth(&pool, body), 2);
    // A plugged reporter counts as a level: loop 0, inner 1, body 2, reporter 3.
    EXPECT_EQ(blk_depth(&pool, rep), 3);
    detach(&pool, inner);
    EXPECT_EQ(blk_depth(&pool, inner), 0);
    // The whole subtree rises with the detached block, so the reporter goes from 3 to 2.
    EXPECT_EQ(blk_depth(&pool, rep), 2);
    ed_pool dst{};
    int32_t copy = copy_tree(&pool, inner, &dst, true);
    EXPECT_EQ(blk_depth(&dst, dst.blocks[dst.blocks[copy].mouth[0]].input[0]), 2);
    pool_free(&dst);
    // Links written by hand (as a loader does) are brought up to date by pool_renest.
    pool.blocks[inner].parent = loop;
    pool.blocks[inner].parent_slot = 1;
    // A link is held at both ends, in the child's parent and slot and in the parent's own field.
    // All three are set here, and the block leaves the top list because it has a parent again.
    pool.blocks[loop].mouth[0] = inner;
    top_remove(&pool, inner);
    pool_renest(&pool);
    EXPECT_EQ(blk_depth(&pool, rep), 3);
}

TEST_F(Pool, ABlockCannotEnterItsOwnTree) {
    int32_t outer = make("Control.Repeat"), inner = make("Control.Repeat");
    top_add(&pool, outer);
    ASSERT_TRUE(blk_link(&pool, outer, 1, inner));
    // `inner` already lies inside `outer`, so this link would close a loop that a walk along
    // parents could not leave. The next line tries the same with a single block.
    EXPECT_FALSE(blk_link(&pool, inner, 1, outer));
    EXPECT_FALSE(blk_link(&pool, outer, 0, outer));
    EXPECT_EQ(pool.blocks[inner].mouth[0], -1);
    EXPECT_EQ(stack_root(&pool, inner), outer);
}

TEST_F(Pool, InsertHangsTheOldOccupantBelowTheInsertedChain) {
    int32_t a = make("IO.Print"), b = make("IO.Print"), c = make("IO.Print"), d = make("IO.Print");
    top_add(&pool, a);
    blk_link(&pool, a, 0, b);
    top_add(&pool, c);
    blk_link(&pool, c, 0, d);
    // Block b, which was below a, must move to the end of the inserted chain, below d and not
    // directly below c.
    ASSERT_TRUE(attach_insert(&pool, a, 0, c));
    int32_t order[] = {a, c, d, b};
    int32_t i = a;
    for (int32_t want : order) {
        EXPECT_EQ(i, want);
        i = pool.blocks[i].next;
    }
    EXPECT_EQ(i, -1);
    EXPECT_EQ(pool.blocks[b].parent, d);
    // The inserted stack no longer starts a stack of its own, so a is the one top left.
    EXPECT_EQ(pool.tops_count, 1);
}

TEST_F(Pool, ArgumentIntoAnOccupiedInputLeavesTheOldReporterLoose) {
    int32_t p = make("IO.Print"), r1 = make("Variables.Get"), r2 = make("Variables.Get");
    top_add(&pool, p);
    // attach_arg takes the input's number, 0, where blk_link would take slot 4 for the same input.
    ASSERT_TRUE(attach_arg(&pool, p, 0, r1));
    pool.blocks[r1].lx = 100;
    pool.blocks[r1].ly = 50;
    ASSERT_TRUE(attach_arg(&pool, p, 0, r2));
    EXPECT_EQ(pool.blocks[p].input[0], r2);
    EXPECT_EQ(pool.blocks[r1].parent, -1);
    // The displaced reporter is put 20 to the right and 24 below where it was last laid out, 100
    // and 50, so that it does not lie hidden under the new one. The end of the top list draws it
    // last.
    EXPECT_EQ(pool.blocks[r1].x, 120);
    EXPECT_EQ(pool.blocks[r1].y, 74);
    EXPECT_EQ(pool.tops[pool.tops_count - 1], r1);
}

TEST_F(Pool, DeleteHealClosesTheGap) {
    // Middle of three, top of three, last block of a mouth.
    int32_t a = make("IO.Print"), b = make("IO.Print"), c = make("IO.Print");
    top_add(&pool, a);
    blk_link(&pool, a, 0, b);
    blk_link(&pool, b, 0, c);
    delete_heal(ed, &pool, b);
    EXPECT_EQ(pool.blocks[a].next, c);
    EXPECT_EQ(pool.blocks[c].parent, a);
    EXPECT_FALSE(pool.blocks[b].used);

    // The next block takes over the deleted top's position as well as its place in the list, so
    // the stack does not jump.
    pool.blocks[a].x = 7;
    pool.blocks[a].y = 9;
    delete_heal(ed, &pool, a);
    ASSERT_EQ(pool.tops_count, 1);
    EXPECT_EQ(pool.tops[0], c);
    EXPECT_EQ(pool.blocks[c].x, 7);
    EXPECT_EQ(pool.blocks[c].parent, -1);

    int32_t loop = make("Control.Repeat"), body = make("IO.Print");
    top_add(&pool, loop);
    blk_link(&pool, loop, 1, body);
    delete_heal(ed, &pool, body);
    // With nothing below the deleted block, the mouth goes back to -1.
    EXPECT_EQ(pool.blocks[loop].mouth[0], -1);
}

TEST_F(Pool, CopyTreeCopiesMouthsAndInputsWithNewIds) {
    int32_t loop = make("Control.Repeat"), body = make("IO.Print"), rep = make("Variables.Get");
    int32_t below = make("IO.Print");
    top_add(&pool, loop);
    blk_link(&pool, loop, 1, body);
    blk_link(&pool, body, 4, rep);
    blk_link(&pool, loop, 0, below);
    ed_pool dst{};
    // Without the chain flag the loop, its body and the plugged reporter are copied, which makes
    // three.
    int32_t copy = copy_tree(&pool, loop, &dst, false);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(dst.count, 3) << "without the chain flag the block below stays behind";
    // Refers into the copy's block array, so it is not used after the second copy, which may make
    // that array grow.
    const ed_block& c = dst.blocks[copy];
    EXPECT_NE(c.uid, pool.blocks[loop].uid);
    EXPECT_EQ(c.next, -1);
    int32_t cb = c.mouth[0];
    ASSERT_GE(cb, 0);
    EXPECT_STREQ(dst.blocks[cb].type_name, "IO.Print");
    EXPECT_EQ(dst.blocks[cb].parent, copy);
    // The copies link to each other by their new indexes, while slot numbers stay as they were.
    EXPECT_EQ(dst.blocks[dst.blocks[cb].input[0]].parent_slot, 4);
    int32_t whole = copy_tree(&pool, loop, &dst, true);
    EXPECT_GE(dst.blocks[whole].next, 0);
    pool_free(&dst);
}

TEST_F(Pool, FreeTreeFreesEverythingBelowAndInside) {
    int32_t loop = make("Control.Repeat"), body = make("IO.Print"), rep = make("Variables.Get");
    int32_t below = make("IO.Print");
    top_add(&pool, loop);
    blk_link(&pool, loop, 1, body);
    blk_link(&pool, body, 4, rep);
    blk_link(&pool, loop, 0, below);
    // Starting at the top, this goes through the mouth, the input and the block below, so four
    // slots return to the free list.
    free_tree(ed, &pool, loop);
    for (int32_t i : {loop, body, rep, below}) EXPECT_FALSE(pool.blocks[i].used) << i;
    EXPECT_EQ(pool.free_count, 4);
    EXPECT_EQ(pool.tops_count, 0);
}

TEST_F(Pool, RetypeUnplugsInputsBeyondTheTypesCount) {
    int32_t p = make("Variables.Get"), r = make("Variables.Get");
    top_add(&pool, p);
    // Input 5 does not exist on Variables.Get: a reload that dropped inputs leaves this.
    pool.blocks[p].input[5] = r;
    pool.blocks[r].parent = p;
    pool.blocks[r].parent_slot = 9;
    pool.blocks[p].lx = 10;
    pool.blocks[p].w = 50;
    pool.blocks[p].ly = 30;
    retype_tab(ed, &pool);
    EXPECT_EQ(pool.blocks[p].input[5], -1);
    EXPECT_EQ(pool.blocks[r].parent, -1);
    // The loosened reporter lands 16 to the right of its former parent, 10 + 50 + 16 = 76, at the
    // parent's height.
    EXPECT_EQ(pool.blocks[r].x, 76);
    EXPECT_EQ(pool.blocks[r].y, 30);
    EXPECT_EQ(pool.tops_count, 2);
}

}  // namespace

// The roots of all blocks at once agree with stack_root block by block: chains, mouths,
// plugged reporters, freed slots, a parent that was freed and one outside the pool.
TEST_F(Pool, AllRootsAtOnceAgreeWithEachRoot) {
    int32_t hat = make("Events.WhenRun");
    top_add(&pool, hat);
    int32_t last = hat;
    // Every seventh block, from the first on, is a repeat with three more nested in it, a print in
    // the innermost and a reporter plugged into that print. The chain goes on below the repeat.
    for (int i = 0; i < 300; ++i) {
        int32_t b = make(i % 7 == 0 ? "Control.Repeat" : "IO.Print");
        ASSERT_TRUE(blk_link(&pool, last, 0, b));
        last = b;
        if (i % 7 == 0) {
            int32_t inside = nest(b, 3);
            int32_t print = make("IO.Print");
            ASSERT_TRUE(blk_link(&pool, inside, 1, print));
            int32_t get = make("Variables.Get");
            ASSERT_TRUE(attach_arg(&pool, print, 0, get));
        }
    }
    int32_t loose = make("IO.Print");
    top_add(&pool, loose);
    // Links a damaged file could leave: a parent whose slot is free, one past the pool.
    int32_t freed = make("IO.Print"), orphan = make("IO.Print"), stray = make("IO.Print");
    free_tree(ed, &pool, freed);
    ASSERT_FALSE(pool.blocks[freed].used);
    pool.blocks[orphan].parent = freed;
    pool.blocks[stray].parent = pool.count + 5;
    // Filled with -7, which no block has as its root, so an entry that stack_roots left unwritten
    // shows up as a mismatch.
    std::vector<int32_t> roots((size_t)pool.count, -7);
    stack_roots(&pool, roots.data());
    int32_t under_hat = 0;
    for (int32_t i = 0; i < pool.count; ++i) {
        // Freed slots are compared as well, so both functions must agree on them too.
        EXPECT_EQ(roots[(size_t)i], stack_root(&pool, i)) << "block " << i;
        under_hat += roots[(size_t)i] == hat;
    }
    // The hat and the 300 blocks chained below it already make 301, before the nested ones are
    // counted.
    EXPECT_GT(under_hat, 300);
    EXPECT_EQ(roots[(size_t)loose], loose);
    // The walk ends at the parent's index even when that slot is free or lies past the pool, and
    // the index itself is the answer.
    EXPECT_EQ(roots[(size_t)orphan], freed);
    EXPECT_EQ(roots[(size_t)stray], pool.count + 5);
}
