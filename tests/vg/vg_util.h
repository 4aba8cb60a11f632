// Helpers of the vector-drawing tests: a runtime with plug-in files loaded and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <string>

#include "../fixtures/library_runner.h"
#include "quovix.h"

namespace vgtest {

using qvtest::plugin_path;

// A runtime with the named libraries loaded from their plug-in files, in order.
struct runtime {
    qv_rt* rt = nullptr;
    explicit runtime(std::initializer_list<const char*> names) {
        if (!quovix_init(&rt, nullptr)) return;
        for (const char* n : names)
            EXPECT_TRUE(qv_library_load(rt, plugin_path(n).c_str())) << quovix_last_error(rt);
    }
    ~runtime() { quovix_deinit(&rt); }
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;
    qv_block* make(const char* type) {
        qv_block* b = qv_block_create(rt, qv_type_block_find(rt, type));
        EXPECT_TRUE(b) << type;
        return b;
    }
    // Sets the defaults (taking the values over) and evaluates the block.
    const qv_value& run(qv_block* b, std::initializer_list<qv_value> inputs) {
        uint32_t i = 0;
        for (qv_value v : inputs) {
            qv_block_set_default(b, i++, v);
            qv_value_free(&v);
        }
        b->dirty = 1;
        qv_block_eval(b, rt);
        return b->outputs[0];
    }
};

// A JSON node reference (getters hand out their own), released at the end of its scope.
struct json_ref {
    qv_json_node* n;
    explicit json_ref(qv_json_node* node) : n(node) {}
    ~json_ref() { qv_json_release(n); }
    json_ref(const json_ref&) = delete;
    json_ref& operator=(const json_ref&) = delete;
};

inline double json_number(const qv_json_node* n, const char* key) {
    json_ref v(qv_json_object_get(n, key));
    return qv_json_as_number(v.n, -1);
}

inline double json_number(const qv_json_node* n, uint32_t i, uint32_t k) {
    json_ref item(qv_json_array_get(n, i));
    json_ref v(qv_json_array_get(item.n, k));
    return qv_json_as_number(v.n, -1);
}

// This thread's processor time in seconds: what bounded work is measured by, so a test's
// limit holds however loaded the machine running the suite is.
inline double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

using rgba = std::array<int, 4>;

inline rgba px(const qv_image* img, int x, int y) {
    const uint8_t* p =
        qv_image_data_const(img) + (static_cast<size_t>(y) * qv_image_width(img) + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The rows (or columns) of one column (row) whose alpha is not 0, as "a..b" runs.
inline std::string runs(const qv_image* img, int fixed, bool column) {
    std::string out;
    int n = column ? qv_image_height(img) : qv_image_width(img);
    int start = -1;
    for (int k = 0; k <= n; ++k) {
        bool on = k < n && (column ? px(img, fixed, k) : px(img, k, fixed))[3] != 0;
        if (on && start < 0) start = k;
        if (!on && start >= 0) {
            if (!out.empty()) out += ",";
            out += std::to_string(start) + ".." + std::to_string(k - 1);
            start = -1;
        }
    }
    return out;
}

inline int64_t covered(const qv_image* img) {
    int64_t n = 0;
    for (int y = 0; y < qv_image_height(img); ++y)
        for (int x = 0; x < qv_image_width(img); ++x) n += px(img, x, y)[3] != 0;
    return n;
}

}  // namespace vgtest
