// Frames and what the SDL2 backend does with them: a frame whose list has the fingerprint of
// the one shown last is neither drawn nor shown, so a running program must change the list
// in every frame and an idle editor must not.
#include <gtest/gtest.h>

#include <string>

#include "../../src/graphics/sdl2/sdl2.h"
#include "ed.h"
#include "edharness.h"

namespace {

struct Harness {
    edh::harness* h = nullptr;
    Harness() {
        edh::options opts;
        opts.tick_ms = 0;  // the clock moves only with the frames
        h = edh::open(opts);
    }
    ~Harness() { edh::close(h); }
};

// One main-loop frame: the fingerprints of its whole list and of the commands that lie in the
// stage view (the part the running program draws).
struct frame_keys {
    uint64_t all, stage;
};

frame_keys keyed_frame(edh::harness* h, int key = 0) {
    qv_block* in = edh::input(h);
    qv_block_eval(in, edh::runtime(h));
    qv_block_set_output(in, 10, qv_value_integer(key));
    qv_block* scene = edh::scene(h);
    scene->dirty = 1;
    qv_block_eval(scene, edh::runtime(h));
    qv_renderable* list = nullptr;
    if (!scene->type->on_draw(scene, edh::runtime(h), &list) || !list) return {0, 0};
    const ed_view_rect& v = edh::editor(h)->view_rects[2];
    qv_renderable* stage = qv_renderable_acquire();
    for (uint32_t i = 0; stage && i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        bool inside = c.x >= v.x && c.x < v.x + v.w && c.y >= v.y + 40 && c.y < v.y + v.h;
        if (inside && c.kind != QV_DRAW_TEXT) stage->cmds[stage->count++] = c;
    }
    frame_keys keys{qv::sdl2::list_key(list), qv::sdl2::list_key(stage)};
    qv_renderable_release(stage);
    qv_renderable_release(list);
    return keys;
}

int lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

TEST(FramesThroughTheHarness, ARunningForeverLoopChangesTheStageAndTheConsoleEveryFrame) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    qv_vars_clear();
    ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"},
        {"type": "Control.Forever", "mouths": [[
            {"type": "Variables.Change", "inputs": ["n", "1"]},
            {"type": "IO.Print", "inputs": [{"type": "Variables.Get", "inputs": ["n"]}, ""]},
            {"type": "Stage.Clear"},
            {"type": "Stage.Line",
             "inputs": ["0", "0", {"type": "Variables.Get", "inputs": ["n"]}, "40"]}]]}]}]})"),
              1);
    edh::set_now(t.h, 100000);  // past the first toast
    frame_keys last = keyed_frame(t.h, 17);
    ASSERT_TRUE(edh::editor(t.h)->running);
    for (int i = 0; i < 30; ++i) {
        int before = lines(edh::console(t.h));
        edh::advance(t.h, 16);
        frame_keys now = keyed_frame(t.h);
        EXPECT_NE(now.all, last.all) << "frame " << i << " would not be shown";
        EXPECT_NE(now.stage, last.stage) << "frame " << i << " left the stage as it was";
        EXPECT_EQ(lines(edh::console(t.h)), before + 1) << "frame " << i;
        last = now;
    }
    EXPECT_TRUE(edh::editor(t.h)->running);
    edh::stop(t.h);
}

TEST(FramesThroughTheHarness, AnIdleEditorGivesTheSameFrameAgain) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    // The start-up toast ages frame by frame, then leaves.
    for (int i = 0; i < 2000 && (i == 0 || edh::editor(t.h)->toast_count > 0); ++i) {
        edh::advance(t.h, 16);
        keyed_frame(t.h);
    }
    ASSERT_EQ(edh::editor(t.h)->toast_count, 0);
    frame_keys last = keyed_frame(t.h);
    for (int i = 0; i < 30; ++i) {
        edh::advance(t.h, 16);
        frame_keys now = keyed_frame(t.h);
        EXPECT_EQ(now.all, last.all) << "frame " << i << " would be drawn again";
    }
}
