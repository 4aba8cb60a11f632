// Host input state: the per-frame input snapshot the sensor blocks read, and the timer.
#include "internal.h"
#include "quovix/input.h"
#include "quovix/stage.h"

#include <algorithm>
#include <ctime>

namespace {

// Holds the latest mouse, key, touch, sensor and timer state in one static record, s_in, which the
// host fills through the setters and the program reads through the getters. Pointer positions are
// converted to stage coordinates on the way in. Values stay until they are set again, except the
// wheel, which adds up and has to be cleared by qv_input_begin_frame before a new frame's events
// arrive.
struct input_state {
    float mouse_x, mouse_y;
    uint8_t over_stage;
    uint8_t left, right;
    float wheel;
    uint8_t keys[QV_INPUT_KEYS];
    int32_t last_key;
    int32_t touch_count;
    float touch_x[QV_INPUT_TOUCHES];
    float touch_y[QV_INPUT_TOUCHES];
    uint8_t has_accel, has_gyro;
    float accel[3];
    float gyro[3];
    uint8_t timer_started;
    double timer_start;
};

input_state s_in;

// Code 0 is no key, so keys[0] stays unused and a last_key of 0 means that nothing was pressed
// yet.
bool key_code(int code) { return code >= 1 && code < QV_INPUT_KEYS; }

// The monotonic clock does not jump when the wall clock is set, so timer differences cannot run
// backwards.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An absent sensor reads as zeros instead of its last values.
void set_sensor(uint8_t& flag, float (&values)[3], bool present, float x, float y, float z) {
    flag = present ? 1 : 0;
    values[0] = present ? x : 0;
    values[1] = present ? y : 0;
    values[2] = present ? z : 0;
}

}  // namespace

QV_API void qv_input_begin_frame(void) { s_in.wheel = 0; }

QV_API void qv_input_set_mouse(float view_x, float view_y, bool left_held, bool right_held) {
    s_in.over_stage = qv_stage_view_to_stage(view_x, view_y, &s_in.mouse_x, &s_in.mouse_y) ? 1 : 0;
    s_in.left = left_held ? 1 : 0;
    s_in.right = right_held ? 1 : 0;
}

// Events of one frame add up: 1, 1 and -0.5 read as 1.5.
QV_API void qv_input_add_wheel(float amount) { s_in.wheel += amount; }

QV_API void qv_input_clear_keys(void) { std::memset(s_in.keys, 0, sizeof s_in.keys); }

QV_API void qv_input_set_key(int code, bool held) {
    if (key_code(code)) s_in.keys[code] = held ? 1 : 0;
}

// Kept apart from the held state: releasing or clearing keys does not change the last key.
QV_API void qv_input_key_pressed(int code) {
    if (key_code(code)) s_in.last_key = code;
}

QV_API void qv_input_set_touches(int count, const float* view_xs, const float* view_ys) {
    // A missing array or a negative count means no touches; touches beyond QV_INPUT_TOUCHES are
    // dropped.
    int n = view_xs && view_ys ? std::clamp(count, 0, QV_INPUT_TOUCHES) : 0;
    for (int i = 0; i < n; ++i)
        qv_stage_view_to_stage(view_xs[i], view_ys[i], &s_in.touch_x[i], &s_in.touch_y[i]);
    s_in.touch_count = n;
}

QV_API void qv_input_set_accel(bool present, float x, float y, float z) {
    set_sensor(s_in.has_accel, s_in.accel, present, x, y, z);
}

QV_API void qv_input_set_gyro(bool present, float x, float y, float z) {
    set_sensor(s_in.has_gyro, s_in.gyro, present, x, y, z);
}

// Also marks the timer as not started, so the next qv_input_timer call begins again at 0.
QV_API void qv_input_reset(void) { s_in = input_state{}; }

QV_API float qv_input_mouse_x(void) {
    // Clamped on reading only; the stored position may lie off the stage.
    return std::clamp(s_in.mouse_x, -QV_STAGE_WIDTH / 2.0f, QV_STAGE_WIDTH / 2.0f);
}

QV_API float qv_input_mouse_y(void) {
    return std::clamp(s_in.mouse_y, -QV_STAGE_HEIGHT / 2.0f, QV_STAGE_HEIGHT / 2.0f);
}

QV_API bool qv_input_mouse_over_stage(void) { return s_in.over_stage != 0; }
QV_API bool qv_input_mouse_down(void) { return s_in.left != 0; }
QV_API bool qv_input_mouse_right_down(void) { return s_in.right != 0; }
QV_API float qv_input_wheel(void) { return s_in.wheel; }
QV_API bool qv_input_key_held(int code) { return key_code(code) && s_in.keys[code] != 0; }

QV_API bool qv_input_any_key_held(void) {
    for (int code = 1; code < QV_INPUT_KEYS; ++code)
        if (s_in.keys[code]) return true;
    return false;
}

QV_API int32_t qv_input_last_key(void) { return s_in.last_key; }
QV_API int32_t qv_input_touch_count(void) { return s_in.touch_count; }

QV_API float qv_input_touch_x(int index) {
    return index >= 0 && index < s_in.touch_count ? s_in.touch_x[index] : 0;
}

QV_API float qv_input_touch_y(int index) {
    return index >= 0 && index < s_in.touch_count ? s_in.touch_y[index] : 0;
}

QV_API bool qv_input_has_accel(void) { return s_in.has_accel != 0; }
QV_API bool qv_input_has_gyro(void) { return s_in.has_gyro != 0; }
QV_API float qv_input_accel(int axis) { return axis >= 0 && axis < 3 ? s_in.accel[axis] : 0; }

QV_API float qv_input_gyro(int axis) {
    // 57.29578 is 180 / pi: a stored 1.5708 reads as about 90.
    return axis >= 0 && axis < 3 ? s_in.gyro[axis] * 57.29578f : 0;
}

// The first call starts the timer and returns 0, so reading it changes state.
QV_API double qv_input_timer(void) {
    double now = now_seconds();
    if (!s_in.timer_started) {
        s_in.timer_started = 1;
        s_in.timer_start = now;
    }
    return now - s_in.timer_start;
}

QV_API void qv_input_timer_reset(void) {
    s_in.timer_started = 1;
    s_in.timer_start = now_seconds();
}
