// The runtime-block cache in long runs, driven through the headless harness: loops whose
// bodies hold more blocks than the cache's hash keep their runtime blocks from pass to pass,
// and clearing the cache beside a run frees what it forgot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "edharness.h"
#include "quovix/graphics.h"
#include "run/run.h"

namespace {

// A green-flag stack: a forever loop whose body holds `n` timer resets.
std::string forever_of(int n) {
    std::string json = R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
        {"type": "Control.Forever", "mouths": [[)";
    for (int i = 0; i < n; ++i) {
        if (i) json += ',';
        json += R"({"type": "Input.ResetTimer"})";
    }
    return json + "]]}]}]}";
}

}  // namespace

// Every pass reaches the same blocks, so after the first pass built them the tracked count
// stays where it is: a body past the hash's 3072 entries once died of the 200000-block
// limit after a few hundred slices, its memory growing with every pass.
TEST(RuntimeCacheThroughTheHarness, LongLoopBodiesKeepTheirRuntimeBlocks) {
    struct row {
        int blocks;
        bool jit;
    };
    for (row r : {row{3200, true}, row{20000, true}, row{3200, false}}) {
        SCOPED_TRACE(std::to_string(r.blocks) + (r.jit ? " blocks" : " blocks, no JIT"));
        if (!r.jit) setenv("QUOVIX_NO_JIT", "1", 1);
        edh::harness* h = edh::open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(edh::build(h, forever_of(r.blocks).c_str()), 1);
        edh::flag(h);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(ed->running);
        const int32_t first = ed->tracked_count;
        int slices = 0;
        for (; slices < 3000 && ed->running; ++slices) {
            edh::advance(h, 16);
            edh::slice(h);
        }
        std::printf(
            "%d blocks%s: tracked runtime blocks %d after the first slice, %d after %d "
            "more\n",
            r.blocks, r.jit ? "" : " (no JIT)", first, ed->tracked_count, slices);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(slices, 3000);
        EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        EXPECT_GE(first, r.blocks);
        EXPECT_EQ(ed->tracked_count, first);
        edh::close(h);
        unsetenv("QUOVIX_NO_JIT");
    }
}

// Each key press and each pointer release in the scripts area clears the cache, and the
// next slice builds the loop's runtime blocks again. What a clear forgot must not pile up
// beside the run: the blocks that exist stay within the 200000 limit, and since nothing can
// use the forgotten ones any more, they are freed and the run goes on.
TEST(RuntimeCacheThroughTheHarness, CacheClearsBesideALongRunFreeWhatTheyForgot) {
    constexpr int k_body = 20000;
    constexpr int k_clears = 12;  // past the limit if every clear kept its blocks
    struct Case {
        const char* name;
        void (*clear)(edh::harness* h);
    };
    const Case cases[] = {
        {"key press",
         [](edh::harness* h) { ASSERT_TRUE(edh::input_frame(h, {.key = QV_KEY_ESCAPE})); }},
        {"pointer release",
         [](edh::harness* h) {
             // An empty spot of the scripts area: the stack stands at its left.
             const ed_view_rect& v = edh::editor(h)->view_rects[1];
             const float x = v.x + v.w - 30, y = v.y + v.h - 30;
             ASSERT_TRUE(edh::input_frame(h, {.x = x, .y = y, .l_down = true}));
             ASSERT_TRUE(edh::input_frame(h, {.x = x, .y = y, .l_up = true}));
         }},
        {"direct clear",
         [](edh::harness* h) {
             rt_cache_clear(edh::editor(h));
             edh::advance(h, 16);
             edh::slice(h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edh::harness* h = edh::open();
        ASSERT_NE(h, nullptr);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
        const uint32_t before = qv_rt_block_count(edh::runtime(h));
        ASSERT_EQ(edh::build(h, forever_of(k_body).c_str()), 1);
        edh::flag(h);
        ASSERT_TRUE(ed->running);
        for (int i = 0; i < 3; ++i) edh::advance(h, 16), edh::slice(h);
        int32_t most = 0;
        uint32_t most_existing = 0;
        for (int i = 0; i < k_clears && ed->running; ++i) {
            ASSERT_NO_FATAL_FAILURE(c.clear(h));
            edh::advance(h, 16);
            edh::slice(h);
            most = std::max(most, ed->tracked_count);
            most_existing = std::max(most_existing, qv_rt_block_count(edh::runtime(h)) - before);
        }
        std::printf("%s: at most %d runtime blocks tracked, %u blocks made by the run\n", c.name,
                    most, most_existing);
        // Within the limit, or stopped by it with its message.
        EXPECT_LE(most, ED_RT_LIMIT);
        if (!ed->running)
            EXPECT_NE(edh::console(h).find("limite de blocos em execução atingido"),
                      std::string::npos)
                << edh::console(h);
        // Freed, not only uncounted: the forgotten blocks go before the next slice builds
        // the loop's blocks again, so about one pass's blocks exist, and the run goes on.
        EXPECT_LE(most, k_body + 64);
        EXPECT_LE(most_existing, k_body + 64u);
        EXPECT_EQ(ed->rt_live, ed->tracked_count);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        edh::close(h);
    }
}
