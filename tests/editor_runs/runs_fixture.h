// An editor built the way the program builds it (the language libraries and the editor
// library registered, one Editor.Scene instance), with a fake clock and helpers that lay
// out stacks through the pool operations.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ed.h"
#include "quovix.h"
#include "quovix/editor.h"
#include "run/run.h"
#include "user/user.h"
#include "views/views.h"
#include "vm/vm.h"

extern "C" {
const qv_lib_desc* qv_events_get_library(void);
const qv_lib_desc* qv_control_get_library(void);
const qv_lib_desc* qv_errors_get_library(void);
const qv_lib_desc* qv_operators_get_library(void);
const qv_lib_desc* qv_variables_get_library(void);
const qv_lib_desc* qv_appearance_get_library(void);
const qv_lib_desc* qv_vector_get_library(void);
const qv_lib_desc* qv_pen_get_library(void);
}

// QUOVIX_NO_JIT=1 while it lives: for tests of the interpreted path itself.
struct no_jit {
    no_jit() { setenv("QUOVIX_NO_JIT", "1", 1); }
    ~no_jit() { unsetenv("QUOVIX_NO_JIT"); }
    no_jit(const no_jit&) = delete;
    no_jit& operator=(const no_jit&) = delete;
};

class RunsTest : public ::testing::Test {
  protected:
    qv_rt* rt = nullptr;
    qv_block* scene = nullptr;
    ed_state* ed = nullptr;
    uint32_t now = 1000;
    uint32_t tick = 1;  // milliseconds the fake clock moves at each read

    static uint32_t fake_clock(void* user) {
        auto* t = static_cast<RunsTest*>(user);
        t->now += t->tick;
        return t->now;
    }

    void SetUp() override {
        setenv("QUOVIX_A11Y", "0", 1);
        // No MCP listener unless asked for, and a settings file of this process: other runs
        // on the machine use theirs.
        setenv("QUOVIX_MCP_PORT", "0", 0);
        std::string settings = std::string(::testing::TempDir()) + "runs-settings-" +
                               std::to_string(getpid()) + ".csv";
        setenv("QUOVIX_SETTINGS", settings.c_str(), 1);
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        for (auto get : {qv_events_get_library, qv_control_get_library, qv_errors_get_library,
                         qv_operators_get_library, qv_variables_get_library,
                         qv_appearance_get_library, qv_vector_get_library, qv_pen_get_library})
            ASSERT_NE(qv_library_register(rt, get()), nullptr);
        ASSERT_NE(qv_library_register(rt, qv_editor_get_library()), nullptr);
        scene = qv_block_create(rt, qv_type_block_find(rt, "Editor.Scene"));
        ASSERT_NE(scene, nullptr);
        ed = ed_of_scene(scene);
        ASSERT_NE(ed, nullptr);
        ed->clock = fake_clock;
        ed->clock_user = this;
        qv_vars_clear();
    }

    void TearDown() override {
        // The editor goes first, as a window closing would take it, then the runtime.
        if (scene) qv_block_destroy(scene, rt);
        quovix_deinit(&rt);
        qv_vars_clear();
    }

    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }

    void clear_tab() {
        while (pool()->tops_count > 0) free_tree(ed, pool(), pool()->tops[0]);
    }

    // A block of `type` with input texts (null leaves the default text).
    int32_t blk(const char* type, const char* t0 = nullptr, const char* t1 = nullptr) {
        qv_type_block* t = qv_type_block_find(rt, type);
        EXPECT_NE(t, nullptr) << type;
        int32_t b = blk_new(pool(), t);
        EXPECT_GE(b, 0);
        if (t0) std::snprintf(pool()->blocks[b].input_text[0], ED_INPUT_TEXT, "%s", t0);
        if (t1) std::snprintf(pool()->blocks[b].input_text[1], ED_INPUT_TEXT, "%s", t1);
        return b;
    }

    int32_t top(int32_t b, float y) {
        pool()->blocks[b].x = 40;
        pool()->blocks[b].y = y;
        top_add(pool(), b);
        return b;
    }

    // A stack: `head`, then each block below the previous one.
    int32_t stack(float y, std::initializer_list<int32_t> blocks) {
        int32_t head = -1, last = -1;
        for (int32_t b : blocks) {
            if (head < 0) {
                head = top(b, y);
            } else {
                EXPECT_TRUE(attach_insert(pool(), last, 0, b));
            }
            last = b;
        }
        return head;
    }

    // A chain inside mouth k of a C-shaped block.
    void mouth(int32_t c, int32_t k, std::initializer_list<int32_t> blocks) {
        int32_t last = -1;
        for (int32_t b : blocks) {
            EXPECT_TRUE(attach_insert(pool(), last < 0 ? c : last, last < 0 ? 1 + k : 0, b));
            last = b;
        }
    }

    void arg(int32_t b, int32_t n, int32_t reporter) {
        EXPECT_TRUE(attach_arg(pool(), b, n, reporter));
    }

    int32_t flag_stack(float y, std::initializer_list<int32_t> body) {
        int32_t hat = blk("Events.WhenRun");
        int32_t head = stack(y, {hat});
        int32_t last = hat;
        for (int32_t b : body) {
            EXPECT_TRUE(attach_insert(pool(), last, 0, b));
            last = b;
        }
        return head;
    }

    // A flag stack whose forever loop holds n "change x by 1" blocks and a stage line after
    // them; the changes' indices go to *body.
    void forever_of_changes(int n, std::vector<int32_t>* body) {
        clear_tab();
        int32_t forever = blk("Control.Forever");
        flag_stack(40, {forever});
        int32_t last = forever, slot = 1;
        for (int i = 0; i < n; ++i) {
            int32_t b = blk("Variables.Change", "x", "1");
            ASSERT_TRUE(attach_insert(pool(), last, slot, b));
            body->push_back(b);
            last = b;
            slot = 0;
        }
        ASSERT_TRUE(attach_insert(pool(), last, 0, blk("Stage.Line")));
    }

    int32_t print(const char* label, int32_t value = -1) {
        int32_t p = blk("IO.Print", label, "");
        if (value >= 0) arg(p, 1, value);
        return p;
    }

    void slices(int n) {
        for (int i = 0; i < n && ed->running; ++i) vm_frame(ed);
    }

    std::string console() const { return ed->console; }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};
