// The main loop: once per frame, poll the backend, feed each window's input block, evaluate
// and draw its scene, present, then pace the frame to 60 Hz.
#include "layer.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qv::graphics {
namespace {

constexpr int64_t k_frame_ns = 16666667;
constexpr int64_t k_min_sleep_ns = 500000;

timespec s_last_wait = {0, 0};  // end of the previous wait; survives between runs
bool s_running = false;
bool s_keep_open = false;  // set by the scene evaluated for a close request

int64_t elapsed_ns(const timespec& from, const timespec& to) {
    return (int64_t(to.tv_sec) - from.tv_sec) * 1000000000 + (to.tv_nsec - from.tv_nsec);
}

void pace(const qv_backend* backend) {
    if (backend->frame_wait) {
        backend->frame_wait();
        return;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (s_last_wait.tv_sec || s_last_wait.tv_nsec) {
        int64_t remaining = k_frame_ns - elapsed_ns(s_last_wait, now);
        if (remaining > k_min_sleep_ns) {
            timespec left = {time_t(remaining / 1000000000), long(remaining % 1000000000)};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &s_last_wait);
}

window_data* data_at(int row) { return static_cast<window_data*>(window_rows()[row].block->data); }

// A record from a backend file is trusted for nothing: its texts end inside their fields.
void settle(qv_window_input& in) {
    in.text[sizeof in.text - 1] = '\0';
    in.drop_file[sizeof in.drop_file - 1] = '\0';
    if (in.touches < 0) in.touches = 0;
    if (in.touches > QV_MAX_TOUCHES) in.touches = QV_MAX_TOUCHES;
}

// The integer 0 in "principal" marks a secondary window whose close does not end the loop.
bool is_secondary(qv_block* window, qv_rt* rt) {
    qv_value v = qv_block_get_input(window, rt, k_in_main);
    return v.kind == QV_INTEGER && v.payload.i == 0;
}

qv_block* block_input(qv_block* window, qv_rt* rt, uint32_t index) {
    qv_value v = qv_block_get_input(window, rt, index);
    return v.kind == QV_BLOCK ? v.payload.block : nullptr;
}

// Serves one window of the frame; false when its close request ends the loop.
bool serve(uint64_t id, qv_rt* rt, qv_window_input& in) {
    int row = window_find(id);
    if (row < 0) return true;  // closed earlier in this frame
    qv_block* window = window_rows()[row].block;
    const qv_backend* backend = qv_graphics_backend();
    std::memset(&in, 0, sizeof in);
    if (backend->window_input) backend->window_input(data_at(row)->handle, &in);
    settle(in);

    qv_block* input = block_input(window, rt, k_in_input);
    if (input && input->n_outputs >= k_input_outputs) {
        input_write(input, in);
        input->dirty = 0;
    }
    // The close request of a window that ends the loop goes to its scene first, which may
    // keep the window open (unsaved work is said before it is dropped).
    const bool closing = in.close != 0;
    const bool secondary = closing && is_secondary(window, rt);
    s_keep_open = false;
    qv_block* scene = secondary ? nullptr : block_input(window, rt, k_in_scene);
    if (scene) {
        scene->dirty = 1;
        qv_block_eval(scene, rt);
        if (window_count() == 0 || window_find(id) < 0) return !closing || s_keep_open;
    }
    if (closing && !s_keep_open) {
        window_close(window);
        return secondary;
    }
    s_keep_open = false;

    qv_renderable* list = nullptr;
    if (scene) {
        if (scene->type && scene->type->on_draw) scene->type->on_draw(scene, rt, &list);
        // The draw hook may close windows too: never present on a freed handle.
        if (window_find(id) < 0) {
            qv_renderable_release(list);
            return true;
        }
    }
    row = window_find(id);
    qv_graphics_backend()->window_present(data_at(row)->handle, list);
    if (list) qv_renderable_release(list);
    return true;
}

}  // namespace
}  // namespace qv::graphics

QV_API void qv_graphics_keep_window_open(void) { qv::graphics::s_keep_open = true; }

QV_API void qv_graphics_run(qv_rt* rt) {
    using namespace qv::graphics;
    if (s_running) {
        // A scene evaluating Graphics.Run would nest a loop inside its own frame.
        quovix_set_error(rt, "Graphics.Run: o laço principal já está rodando");
        return;
    }
    s_running = true;
    ready_backend();
    qv_window_input in;
    while (window_count() > 0) {
        const qv_backend* backend = ready_backend();
        if (backend->poll) backend->poll();
        bool keep_running = true;
        uint64_t ids[k_max_windows];
        int n = window_count();
        for (int i = 0; i < n; ++i) ids[i] = window_rows()[i].id;
        for (int i = 0; i < n; ++i)
            if (!serve(ids[i], rt, in)) keep_running = false;
        qv_renderable_release_all();
        if (window_count() == 0 || !keep_running) break;
        pace(qv_graphics_backend());
    }
    window_close_all();
    backend_stop();
    s_running = false;
}
