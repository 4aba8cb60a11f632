// The runtime-block cache in long runs, driven through the headless harness: loops whose
// bodies hold more blocks than the cache's hash keep their runtime blocks from pass to pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "edharness.h"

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
