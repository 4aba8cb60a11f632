// Runs driven the way later parts drive the editor: through the headless harness.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "edharness.h"

namespace {

std::string golden(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/data/editor_runs/" + name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Harness {
    edh::harness* h = edh::open();
    ~Harness() { edh::close(h); }
};

}  // namespace

TEST(RunsThroughTheHarness, StarterStackConsoleEqualsTheGoldenText) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    edh::flag(t.h);
    edh::run_until_idle(t.h, 100, 16);
    EXPECT_FALSE(edh::editor(t.h)->running);
    EXPECT_EQ(edh::console(t.h), golden("starter.txt"));
}

// F5 in a frame starts the green flag; a loop then runs a slice in every later frame.
TEST(RunsThroughTheHarness, FramesRunSlicesOfAForeverLoop) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    qv_vars_clear();
    ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"},
        {"type": "Control.Forever", "mouths": [[
            {"type": "Variables.Change", "inputs": ["n", "1"]},
            {"type": "Stage.Line", "inputs": ["0", "0", "10", "10"]}]]}]}]})"),
              1);
    edh::frame(t.h, 17);
    for (int i = 0; i < 9; ++i) {
        edh::advance(t.h, 16);
        edh::frame(t.h);
    }
    EXPECT_TRUE(edh::editor(t.h)->running);
    const qv_value* n = qv_vars_get("n");
    ASSERT_NE(n, nullptr);
    // The pen block ends each slice: one pass of the loop per slice, and the F5 frame
    // had two (the green flag's own first slice, then the frame's).
    EXPECT_EQ(n->payload.i, 11);
    edh::stop(t.h);
    EXPECT_FALSE(edh::editor(t.h)->running);
}

// The output view draws the console's lines (errors in their own colour) and the stage view
// its title; both come out in the frame's draw list.
TEST(RunsThroughTheHarness, FrameDrawsTheConsoleAndTheStageView) {
    Harness t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Events.WhenRun"},
        {"type": "IO.Print", "inputs": ["linha impressa", ""]},
        {"type": "Errors.Raise", "inputs": ["falha visível"]}]}]})"),
              1);
    edh::flag(t.h);
    edh::run_until_idle(t.h, 10, 16);
    ASSERT_GE(edh::frame(t.h), 0);
    std::string drawn = edh::draw_list(t.h);
    EXPECT_NE(drawn.find("linha impressa"), std::string::npos);
    EXPECT_NE(drawn.find("[ERRO] falha visível"), std::string::npos);
    EXPECT_NE(drawn.find("Palco"), std::string::npos);
}
