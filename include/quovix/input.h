/* Quovix host API: host input state.
 *
 * The per-frame snapshot of pointer, keys, touches and motion sensors that the
 * sensor blocks read, plus the program timer. The editor writes it once per frame
 * from the window that shows the stage; positions are in stage coordinates.
 * Main thread only. */
#ifndef QUOVIX_INPUT_H
#define QUOVIX_INPUT_H

#include "core.h"

QV_BEGIN_DECLS

#define QV_INPUT_KEYS 128 /* key codes 1 to 127 */
#define QV_INPUT_TOUCHES 10

/* Writing (the editor). View positions are converted with qv_stage_view_to_stage. */
QV_API void qv_input_begin_frame(void);
QV_API void qv_input_set_mouse(float view_x, float view_y, bool left_held, bool right_held);
QV_API void qv_input_add_wheel(float amount);
QV_API void qv_input_clear_keys(void);
QV_API void qv_input_set_key(int code, bool held);
QV_API void qv_input_key_pressed(int code);
/* Keeps at most 10 points; null arrays count as no points. */
QV_API void qv_input_set_touches(int count, const float* view_xs, const float* view_ys);
QV_API void qv_input_set_accel(bool present, float x, float y, float z);
QV_API void qv_input_set_gyro(bool present, float x, float y, float z);
/* Zeroes everything, the timer included. */
QV_API void qv_input_reset(void);

/* Reading (the sensor blocks). */
QV_API float qv_input_mouse_x(void); /* clamped to -240..240 */
QV_API float qv_input_mouse_y(void); /* clamped to -180..180 */
QV_API bool qv_input_mouse_over_stage(void);
QV_API bool qv_input_mouse_down(void);
QV_API bool qv_input_mouse_right_down(void);
QV_API float qv_input_wheel(void);
QV_API bool qv_input_key_held(int code);
QV_API bool qv_input_any_key_held(void);
QV_API int32_t qv_input_last_key(void);
QV_API int32_t qv_input_touch_count(void);
QV_API float qv_input_touch_x(int index);
QV_API float qv_input_touch_y(int index);
QV_API bool qv_input_has_accel(void);
QV_API bool qv_input_has_gyro(void);
QV_API float qv_input_accel(int axis);
QV_API float qv_input_gyro(int axis); /* degrees per second */
/* Seconds since the timer started; the first read after start or reset starts it. */
QV_API double qv_input_timer(void);
QV_API void qv_input_timer_reset(void);

QV_END_DECLS

#endif
