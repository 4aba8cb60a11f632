// One harness per test with a 1280 x 720 window, and frames given injected input: pointer,
// buttons, wheel, keys, modifiers and text, as the window input block would report them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ed.h"
#include "edharness.h"
#include "qv_environ.h"

using frame_in = edh::frame_input;

struct Input {
    edh::harness* h = nullptr;
    // One file per process: test programs of other builds may run at the same time.
    std::string settings = std::string(::testing::TempDir()) + "editor-input-settings-" +
                           std::to_string(getpid()) + ".csv";
    explicit Input(uint32_t tick = 0) {
        // Whatever the editor saves (the pane layout) goes to a file of the test's own.
        setenv("QUOVIX_SETTINGS", settings.c_str(), 1);
        // The settings live in the process: a layout an earlier test saved would be read
        // back. Every test starts from the default layout.
        qv_environ_unset("editor.layout");
        edh::options o;
        o.tick_ms = tick;
        h = edh::open(o);
    }
    ~Input() {
        edh::close(h);
        std::remove(settings.c_str());
    }
    ed_state* ed() { return edh::editor(h); }
    ed_tab* tab() { return &ed()->tabs[ed()->current_tab]; }
    ed_pool* pool() { return &tab()->pool; }
    int32_t id(const char* name) { return edh::block(h, name); }
    ed_block& blk(const char* name) { return pool()->blocks[id(name)]; }

    void build(const char* stacks) {
        std::string json = std::string(R"({"clear": true, "stacks": )") + stacks + "}";
        std::string why;
        ASSERT_GE(edh::build(h, json.c_str(), &why), 1) << why;
        layout_tab(ed(), pool());
    }

    // One main-window frame with this input, then the frame's drawing.
    void frame(const frame_in& in) { ASSERT_TRUE(edh::input_frame(h, in)); }
    void move(float x, float y, bool held = false) { frame({.x = x, .y = y, .l_held = held}); }
    void press(float x, float y) { frame({.x = x, .y = y, .l_down = true}); }
    void release(float x, float y) { frame({.x = x, .y = y, .l_up = true}); }
    void key(int key, int mods = 0) {
        frame({.x = ed()->pointer_x, .y = ed()->pointer_y, .key = key, .mods = mods});
    }
    // As a hand types: one character a frame, its key press, then its text.
    void type(const char* text) {
        ASSERT_TRUE(edh::type_frames(h, {.x = ed()->pointer_x, .y = ed()->pointer_y}, text));
    }
    // A drag in small steps, as a hand makes it.
    void drag(float x0, float y0, float x1, float y1) {
        press(x0, y0);
        for (int i = 1; i <= 8; ++i) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8, true);
        release(x1, y1);
    }

    // Window point of a workspace point of the current tab.
    void to_window(float wx, float wy, float* x, float* y) {
        const ed_view_rect& v = ed()->view_rects[1];
        float z = tab()->zoom > 0 ? tab()->zoom : 1;
        *x = v.x + (wx - tab()->scroll_x) * z;
        *y = v.y + 40 + (wy - tab()->scroll_y) * z;
    }
};
