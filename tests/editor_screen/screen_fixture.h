// One harness per test, opened on the null backend with the widget module bound.
#pragma once

#include <gtest/gtest.h>

#include "edharness.h"
#include "ed.h"

struct Screen {
    edh::harness* h = edh::open();
    ~Screen() { edh::close(h); }
    ed_state* ed() { return edh::editor(h); }
    ed_pool* pool() { return &ed()->tabs[ed()->current_tab].pool; }
    ed_block& blk(const char* id) { return pool()->blocks[edh::block(h, id)]; }
    // Builds one description into a cleared tab and lays it out.
    void build(const char* stacks) {
        std::string json = std::string(R"({"clear": true, "stacks": )") + stacks + "}";
        std::string why;
        ASSERT_GE(edh::build(h, json.c_str(), &why), 1) << why;
        layout_tab(ed(), pool());
    }
};

inline float tw(const char* text, float size = 12) { return qv_ed_w.text_width(text, size); }
