// Host input state: stage conversion, clamping, keys, touches, sensors and the timer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quovix.h"

namespace {

// Each test plays the host: it pushes raw values in through the setters and checks what the
// getters make of them. The view and the input state both persist between calls, so the fixture
// resets the two together around each test. Positions go in as view pixels and come out in stage
// units with zero at the centre; tests that set no view rely on the one left by the reset, where
// (240,180) is the centre.
struct Input : ::testing::Test {
    void SetUp() override {
        qv_stage_reset();
        qv_input_reset();
    }
    void TearDown() override {
        qv_stage_reset();
        qv_input_reset();
    }
};

TEST_F(Input, MouseIsConvertedToTheStageAndClampedOnReading) {
    // The stage spans -240 to 240 and -180 to 180, with y pointing up, and is scaled to fit the
    // view. A 1000x600 view gives a scale of 600/360, so the stage is 800 wide with a band of 100
    // on each side: x 100 is exactly the left edge and still over the stage, while x 50 is stage
    // -270 and reads as -240.
    struct Case {
        float view_w, view_h, x, y, stage_x, stage_y;
        bool over;
    } cases[] = {
        {480, 360, 240, 180, 0, 0, true},
        {480, 360, 540, 180, 240, 0, false},    // stage x 300 reads as 240
        {480, 360, 0, 400, -240, -180, false},  // stage y -220 reads as -180
        {960, 720, 960, 0, 240, 180, true},
        {1000, 600, 100, 0, -240, 180, true},
        {1000, 600, 50, 300, -240, 0, false},  // in the letterbox band
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.view_w << "x" << c.view_h << " at " << c.x << "," << c.y);
        qv_stage_set_view(c.view_w, c.view_h);
        qv_input_set_mouse(c.x, c.y, true, false);
        EXPECT_NEAR(qv_input_mouse_x(), c.stage_x, 1e-3);
        EXPECT_NEAR(qv_input_mouse_y(), c.stage_y, 1e-3);
        // Judged from the position before clamping; a clamped 240 would count as over the stage,
        // as in the fourth case.
        EXPECT_EQ(qv_input_mouse_over_stage(), c.over);
        EXPECT_TRUE(qv_input_mouse_down());
        EXPECT_FALSE(qv_input_mouse_right_down());
    }
}

TEST_F(Input, WheelAccumulatesWithinAFrame) {
    qv_input_add_wheel(1);
    qv_input_add_wheel(2);
    EXPECT_EQ(qv_input_wheel(), 3.0f);
    qv_input_begin_frame();
    EXPECT_EQ(qv_input_wheel(), 0.0f);
}

TEST_F(Input, KeysOutsideOneTo127AreIgnored) {
    EXPECT_FALSE(qv_input_any_key_held());
    EXPECT_EQ(qv_input_last_key(), 0);
    for (int code : {0, -1, 128, 1000}) {
        qv_input_set_key(code, true);
        qv_input_key_pressed(code);
        EXPECT_FALSE(qv_input_key_held(code));
    }
    EXPECT_FALSE(qv_input_any_key_held());
    EXPECT_EQ(qv_input_last_key(), 0);

    qv_input_set_key(127, true);
    qv_input_set_key(1, true);
    qv_input_key_pressed(97);
    EXPECT_TRUE(qv_input_key_held(127));
    EXPECT_TRUE(qv_input_key_held(1));
    EXPECT_FALSE(qv_input_key_held(2));
    EXPECT_EQ(qv_input_last_key(), 97);
    qv_input_set_key(1, false);
    // Key 127 is still down after key 1 is let go.
    EXPECT_TRUE(qv_input_any_key_held());
    qv_input_clear_keys();
    EXPECT_FALSE(qv_input_any_key_held());
    EXPECT_EQ(qv_input_last_key(), 97);  // the last key survives clearing the held ones
}

TEST_F(Input, TouchesKeepTenPointsInStageCoordinates) {
    // Two more points than are kept. Point i lies i pixels right of the centre, so its stage x is
    // i.
    float xs[12], ys[12];
    for (int i = 0; i < 12; ++i) {
        xs[i] = static_cast<float>(240 + i);
        ys[i] = 180;
    }
    qv_input_set_touches(12, xs, ys);
    ASSERT_EQ(qv_input_touch_count(), 10);
    EXPECT_FLOAT_EQ(qv_input_touch_x(9), 9);
    EXPECT_FLOAT_EQ(qv_input_touch_y(9), 0);
    EXPECT_EQ(qv_input_touch_x(10), 0.0f);
    EXPECT_EQ(qv_input_touch_y(-1), 0.0f);
    qv_input_set_touches(-3, xs, ys);
    EXPECT_EQ(qv_input_touch_count(), 0);
    // Without both coordinate arrays the count is ignored and no touch is stored.
    qv_input_set_touches(2, nullptr, ys);
    EXPECT_EQ(qv_input_touch_count(), 0);
    qv_input_set_touches(1, xs, ys);
    EXPECT_EQ(qv_input_touch_count(), 1);
    EXPECT_EQ(qv_input_touch_x(1), 0.0f);  // the old second point is out of range now
}

TEST_F(Input, SensorsReadAsStoredAndGyroInDegrees) {
    qv_input_set_accel(true, 0.5f, -9.8f, 1);
    qv_input_set_gyro(true, 1, 0, -2);
    EXPECT_TRUE(qv_input_has_accel());
    EXPECT_FLOAT_EQ(qv_input_accel(1), -9.8f);
    // Rates go in as radians and come out as degrees: 1 x 180/pi is 57.29578. Acceleration is
    // returned unconverted.
    EXPECT_FLOAT_EQ(qv_input_gyro(0), 57.29578f);
    EXPECT_FLOAT_EQ(qv_input_gyro(2), -2 * 57.29578f);
    EXPECT_EQ(qv_input_accel(3), 0.0f);
    EXPECT_EQ(qv_input_gyro(-1), 0.0f);
    qv_input_set_gyro(false, 5, 5, 5);  // absent sensors read zeros
    EXPECT_FALSE(qv_input_has_gyro());
    EXPECT_EQ(qv_input_gyro(0), 0.0f);
}

TEST_F(Input, TimerStartsOnFirstReadAndRestartsOnReset) {
    EXPECT_LT(qv_input_timer(), 0.005);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double t = qv_input_timer();
    // The bounds leave slack around the 30 ms sleep, since a busy machine may wake the thread much
    // later.
    EXPECT_GE(t, 0.025);
    EXPECT_LT(t, 5.0);
    qv_input_timer_reset();
    EXPECT_LT(qv_input_timer(), 0.005);
    // Longer than the 5 ms allowed at the end, so the last check fails unless the full reset
    // restarts the timer as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qv_input_set_key(5, true);
    qv_input_reset();
    EXPECT_FALSE(qv_input_key_held(5));
    EXPECT_LT(qv_input_timer(), 0.005);
}

}  // namespace
