// Freeing the runtime blocks the cache forgot: only those nothing can use any more go, the
// rest (the cache's, the JIT's, a drawn preview's, what a variable holds or owns the instance
// a variable holds) stay until the run is reset.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "runs_fixture.h"
#include "../fixtures/process.h"

namespace {

int s_owner_deinits;
int s_made_deinits;

void eval_quiet(qv_block* b, qv_rt*) { b->dirty = 0; }

// Hands out the block itself, as a library's handle would be: a variable may keep it.
void eval_handle(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_block(b));
    b->dirty = 0;
}

void owner_deinit(qv_block*, qv_rt*) { ++s_owner_deinits; }

// Makes one instance of its own and hands it out, as a connection or a tensor block does;
// its teardown destroys that instance.
void eval_maker(qv_block* b, qv_rt* rt) {
    auto** made = static_cast<qv_block**>(b->data);
    if (!*made) *made = qv_block_create(rt, qv_type_block_find(rt, "Probe._Made"));
    qv_block_set_output(b, 0, qv_value_block(*made));
    b->dirty = 0;
}

void maker_deinit(qv_block* b, qv_rt* rt) {
    auto** made = static_cast<qv_block**>(b->data);
    if (*made) qv_block_destroy(*made, rt);
    *made = nullptr;
}

void made_deinit(qv_block*, qv_rt*) { ++s_made_deinits; }

// A block whose teardown releases what belongs to its editor block, as a layer's does: each
// teardown while the editor block is still in the run must come after a newer block of it
// has been evaluated (it would have found that state again).
uint64_t s_state_evaluated;  // the newest Probe.State evaluated
int s_state_deinits;
int s_state_early;  // teardowns before a newer block was evaluated
bool s_state_waits;

void eval_state(qv_block* b, qv_rt*) {
    if (b->id > s_state_evaluated) s_state_evaluated = b->id;
    b->dirty = 0;
}

void state_deinit(qv_block* b, qv_rt*) {
    ++s_state_deinits;
    if (s_state_waits && s_state_evaluated <= b->id) ++s_state_early;
}

bool draw_nothing(qv_block*, qv_rt*, qv_renderable** out) {
    *out = nullptr;
    return false;
}

const qv_port_desc k_handle_out[] = {{"handle", QV_BLOCK}};
const qv_block_def s_probe_blocks[] = {
    QV_BLOCK("Probe.Owner", nullptr, nullptr, eval_quiet, "Sonda", .data_size = sizeof(int64_t),
             .deinit = owner_deinit),
    QV_BLOCK("Probe.Handle", nullptr, k_handle_out, eval_handle, "Sonda"),
    QV_BLOCK("Probe.Maker", nullptr, k_handle_out, eval_maker, "Sonda",
             .data_size = sizeof(qv_block*), .deinit = maker_deinit),
    QV_BLOCK("Probe._Made", nullptr, nullptr, nullptr, "Sonda", .flags = QV_TYPE_HIDDEN,
             .deinit = made_deinit),
    QV_BLOCK("Probe.Shown", nullptr, nullptr, eval_quiet, "Sonda"),
    QV_BLOCK("Probe.State", nullptr, nullptr, eval_state, "Sonda", .flags = QV_TYPE_EDITOR_STATE,
             .data_size = sizeof(int64_t), .deinit = state_deinit),
};
const qv_category s_probe_category = {"Sonda", QV_RGB(1, 2, 3), QV_RGB(1, 2, 3)};

bool probe_init(qv_rt* rt, qv_library* lib) {
    if (!qv_register_blocks(rt, lib, &s_probe_category, "rt_free_test.cpp", s_probe_blocks,
                            QV_COUNT_OF(s_probe_blocks)))
        return false;
    // Drawn in its block: its preview is what the editor's drawing reads.
    qv_type_block_find(rt, "Probe.Shown")->on_draw = draw_nothing;
    return true;
}

const qv_lib_desc s_probe_lib = {.name = "probe-free", .version = "1.0.0", .init = probe_init};

// The tracked runtime block of a type, or null; `count` gets how many there are.
qv_block* tracked_of(const ed_state* ed, const char* type_name, int* count = nullptr) {
    qv_block* found = nullptr;
    int n = 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        qv_block* b = ed->tracked[i];
        if (b->type && b->type->type_name && std::string(b->type->type_name) == type_name) {
            found = b;
            ++n;
        }
    }
    if (count) *count = n;
    return found;
}

bool is_tracked(const ed_state* ed, const qv_block* block, uint64_t id) {
    for (int32_t i = 0; i < ed->tracked_count; ++i)
        if (ed->tracked[i] == block && block->id == id) return true;
    return false;
}

}  // namespace

// Blocks reached once before a loop are forgotten at every clear, but a drawn preview, a
// handle a variable holds and the maker of an instance a variable holds still serve the run:
// they stay. The loop's forgotten blocks are freed, and so is a block with a teardown of its
// own that nothing can reach any more.
TEST_F(RunsTest, ClearsFreeOnlyWhatNothingCanStillUse) {
    ASSERT_NE(qv_library_register(rt, &s_probe_lib), nullptr);
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "JIT" : "no JIT");
        qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
        clear_tab();
        s_owner_deinits = 0;
        s_made_deinits = 0;
        int32_t shown = blk("Probe.Shown");
        int32_t keep = blk("Variables.Set", "h");
        arg(keep, 1, blk("Probe.Handle"));
        int32_t keep_made = blk("Variables.Set", "m");
        arg(keep_made, 1, blk("Probe.Maker"));
        int32_t forever = blk("Control.Forever");
        flag_stack(40, {shown, blk("Probe.Owner"), keep, keep_made, forever});
        mouth(forever, 0, {blk("Variables.Change", "x", "1"), blk("Stage.Line")});
        run_flag(ed);
        slices(2);
        ASSERT_TRUE(ed->running);
        struct Kept {
            const char* type;
            qv_block* block;
            uint64_t id;
        };
        Kept kept[] = {{"Probe.Handle", nullptr, 0}, {"Probe.Maker", nullptr, 0}};
        for (Kept& k : kept) {
            k.block = tracked_of(ed, k.type);
            ASSERT_NE(k.block, nullptr) << k.type;
            k.id = k.block->id;
        }
        ASSERT_NE(tracked_of(ed, "Probe.Owner"), nullptr);
        qv_block* preview = pool()->blocks[shown].preview;
        ASSERT_NE(preview, nullptr);
        const uint64_t preview_id = preview->id;
        for (int i = 0; i < 5; ++i) {
            rt_cache_clear(ed);
            slices(2);
        }
        EXPECT_TRUE(ed->running);
        for (const Kept& k : kept) EXPECT_TRUE(is_tracked(ed, k.block, k.id)) << k.type;
        EXPECT_EQ(tracked_of(ed, "Probe.Owner"), nullptr);
        EXPECT_EQ(s_owner_deinits, 1);
        EXPECT_EQ(s_made_deinits, 0);
        EXPECT_EQ(pool()->blocks[shown].preview, preview);
        EXPECT_TRUE(is_tracked(ed, preview, preview_id));
        const qv_value* h = qv_vars_get("h");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->kind, QV_BLOCK);
        EXPECT_EQ(h->payload.block, kept[0].block);
        const qv_value* m = qv_vars_get("m");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->kind, QV_BLOCK);
        EXPECT_EQ(m->payload.block, *static_cast<qv_block**>(kept[1].block->data));
        // The loop's own block is built again after each clear, and the old ones are gone.
        int lines = 0;
        tracked_of(ed, "Stage.Line", &lines);
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(ed->rt_live, ed->tracked_count);
        // Stopping keeps what the variables hold, and frees it once none does.
        vm_stop(ed);
        EXPECT_EQ(ed->tracked_count, 2);
        for (const Kept& k : kept) EXPECT_TRUE(is_tracked(ed, k.block, k.id)) << k.type;
        EXPECT_EQ(s_made_deinits, 0);
        qv_vars_clear();
        vm_stop(ed);
        EXPECT_EQ(ed->tracked_count, 0);
        EXPECT_EQ(s_owner_deinits, 1);
        EXPECT_EQ(s_made_deinits, 1);
    }
}

// A block whose teardown releases its editor block's state outlives the clears until the
// next block of the same editor block has been evaluated, so no clear loses that state; it
// goes then, so clears do not pile such blocks up, and it goes at once when its editor block
// is deleted.
TEST_F(RunsTest, ClearsKeepAnEditorBlocksStateUntilItsNextBlockRan) {
    ASSERT_NE(qv_library_register(rt, &s_probe_lib), nullptr);
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "JIT" : "no JIT");
        qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
        clear_tab();
        s_state_evaluated = 0;
        s_state_deinits = 0;
        s_state_early = 0;
        s_state_waits = true;
        int32_t state = blk("Probe.State");
        int32_t forever = blk("Control.Forever");
        flag_stack(40, {forever});
        mouth(forever, 0, {state, blk("Variables.Change", "x", "1"), blk("Stage.Line")});
        run_flag(ed);
        slices(2);
        ASSERT_TRUE(ed->running);
        constexpr int k_clears = 6;
        int most = 0;
        for (int i = 0; i < k_clears; ++i) {
            rt_cache_clear(ed);
            slices(2);
            int n = 0;
            tracked_of(ed, "Probe.State", &n);
            most = std::max(most, n);
        }
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(s_state_early, 0);
        // Each clear made a new block; all but the last one or two have gone.
        EXPECT_GE(s_state_deinits, k_clears - 1);
        EXPECT_LE(most, 2);
        // Deleted from the loop: nothing will take its state over, and it goes.
        s_state_waits = false;
        delete_heal(ed, pool(), state);
        rt_cache_clear(ed);
        slices(2);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(tracked_of(ed, "Probe.State"), nullptr);
        EXPECT_EQ(s_state_deinits, k_clears + 1);
        vm_stop(ed);
        EXPECT_EQ(ed->tracked_count, 0);
    }
}

// Collecting when nothing was forgotten frees nothing: every block the run uses is found
// through the cache, the inputs, the compiled expressions and the JIT's statements, and the
// run goes on the same.
TEST_F(RunsTest, CollectingKeepsEveryBlockTheRunUses) {
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "JIT" : "no JIT");
        qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
        clear_tab();
        qv_vars_clear();
        // A set whose value is a generic reporter (held by a JIT statement), and a print of
        // a sum around a generic reporter (held by a compiled expression).
        int32_t joined = blk("Text.Concat", "a", "b");
        int32_t set = blk("Variables.Set", "y");
        arg(set, 1, joined);
        int32_t sum = blk("Math.Add", "", "1");
        arg(sum, 0, blk("Text.Length", "abc"));
        int32_t forever = blk("Control.Forever");
        flag_stack(40, {forever});
        mouth(forever, 0,
              {set, blk("Variables.Change", "x", "1"), print("s", sum), blk("Stage.Line")});
        run_flag(ed);
        slices(3);
        ASSERT_TRUE(ed->running);
        const int32_t built = ed->tracked_count;
        std::unordered_set<uint64_t> ids;
        for (int32_t i = 0; i < built; ++i) ids.insert(ed->tracked[i]->id);
        rt_collect(ed);
        EXPECT_EQ(ed->tracked_count, built);
        ed->console[0] = '\0';
        slices(3);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(ed->tracked_count, built);
        for (int32_t i = 0; i < ed->tracked_count; ++i)
            EXPECT_EQ(ids.count(ed->tracked[i]->id), 1u);
        EXPECT_GE(count(console(), "s = 4\n"), 1) << console();
        EXPECT_EQ(console().find("[ERRO]"), std::string::npos) << console();
        const qv_value* y = qv_vars_get("y");
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(y->kind, QV_TEXT);
        EXPECT_STREQ(y->payload.s, "ab");
        vm_stop(ed);
    }
}
