// A scripted backend for the graphics layer's tests: counts its calls, logs what it was
// asked to do and hands out per-window input from a test-supplied function.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quovix.h"

namespace fake {

struct window {
    int number;  // 1 for the first window opened by this backend, 2 for the next...
    std::string title;
    int32_t width, height;
};

struct state {
    bool init_ok = true;
    bool open_ok = true;
    int init_calls = 0, shutdown_calls = 0, poll_calls = 0, opened = 0, closed = 0;
    int presents = 0, waits = 0;
    std::vector<std::string> log;  // "open 1", "close 1", "present 1 3" (window, commands)
    // Fills one window's input for the frame being polled (poll_calls is that frame).
    std::function<void(const window&, qv_window_input&)> input;
    std::string clipboard;
    bool has_clipboard = false;
    std::vector<std::string> text_input;
    std::string last_title;  // of the last window opened
    int32_t last_w = 0, last_h = 0;
};

inline state s;

inline bool init() {
    ++s.init_calls;
    return s.init_ok;
}
inline void shutdown() { ++s.shutdown_calls; }
inline void poll() { ++s.poll_calls; }
inline void* open(const char* title, int32_t w, int32_t h) {
    if (!s.open_ok) return nullptr;
    auto* win = new window{++s.opened, title, w, h};
    s.last_title = title;
    s.last_w = w;
    s.last_h = h;
    s.log.push_back("open " + std::to_string(win->number));
    return win;
}
inline void close(void* handle) {
    auto* win = static_cast<window*>(handle);
    ++s.closed;
    s.log.push_back("close " + std::to_string(win->number));
    delete win;
}
inline void input(void* handle, qv_window_input* in) {
    auto* win = static_cast<window*>(handle);
    in->win_w = win->width;
    in->win_h = win->height;
    if (s.input) s.input(*win, *in);
}
inline void present(void* handle, const qv_renderable* list) {
    auto* win = static_cast<window*>(handle);
    ++s.presents;
    s.log.push_back("present " + std::to_string(win->number) + " " +
                    (list ? std::to_string(list->count) : std::string("-")));
}
inline void wait() { ++s.waits; }
inline float measure(const char* text, float size) { return float(std::strlen(text)) * size; }
inline bool clip_set(const char* text) {
    s.clipboard = text;
    s.has_clipboard = true;
    return true;
}
inline char* clip_get() { return s.has_clipboard ? strdup(s.clipboard.c_str()) : nullptr; }
inline void text_input(bool on, float x, float y, float w, float h) {
    s.text_input.push_back((on ? "on " : "off ") + std::to_string(int(x)) + " " +
                           std::to_string(int(y)) + " " + std::to_string(int(w)) + " " +
                           std::to_string(int(h)));
}

// Only the operations the layer cannot do without, plus poll and input.
inline const qv_backend minimal = {.name = "fake",
                                   .init = init,
                                   .shutdown = shutdown,
                                   .window_open = open,
                                   .window_close = close,
                                   .poll = poll,
                                   .window_input = input,
                                   .window_present = present};
// Every slot, with its own frame wait.
inline const qv_backend full = {.name = "fake-full",
                                .init = init,
                                .shutdown = shutdown,
                                .window_open = open,
                                .window_close = close,
                                .poll = poll,
                                .window_input = input,
                                .window_present = present,
                                .measure_text = measure,
                                .frame_wait = wait,
                                .clipboard_set = clip_set,
                                .clipboard_get = clip_get,
                                .text_input = text_input};

}  // namespace fake
