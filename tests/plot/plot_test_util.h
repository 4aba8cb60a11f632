// A runtime with the plot library (its linked-in copy, so the tests reach the figure and the
// renderer) and, where the build has it, the tensor library.
#pragma once

#include "plot_internal.h"
#include "quovix/json.h"
#include "quovix/tensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef QV_TEST_TENSOR
extern "C" const qv_lib_desc* qv_tensor_get_library(void);
#endif

namespace pt {

inline qv_value text(const char* s) { return qv_value_text(s); }
inline qv_value integer(int64_t n) { return qv_value_integer(n); }
inline qv_value real(double x) { return qv_value_real(x); }

struct PlotTest : ::testing::Test {
    qv_rt* rt = nullptr;

    void SetUp() override {
        ASSERT_TRUE(quovix_init(&rt, nullptr));
#ifdef QV_TEST_TENSOR
        ASSERT_NE(qv_library_register(rt, qv_tensor_get_library()), nullptr)
            << quovix_last_error(rt);
#endif
        ASSERT_NE(qv_library_register(rt, qv_plot_get_library()), nullptr) << quovix_last_error(rt);
        qv_plot_figure(480, 320);
    }
    void TearDown() override { quovix_deinit(&rt); }

    static plot_figure& fig() { return qvplot::figure(); }

    qv_block* make(const char* type, std::vector<qv_value> inputs) {
        qv_block* b = qv_block_create(rt, qv_rt_find_type(rt, type));
        EXPECT_NE(b, nullptr) << type;
        for (uint32_t i = 0; b && i < inputs.size(); ++i) qv_block_set_default(b, i, inputs[i]);
        for (qv_value& v : inputs) qv_value_free(&v);
        return b;
    }

    // Evaluates one block of `type` with the given input defaults; the error text it left.
    std::string run(const char* type, std::vector<qv_value> inputs = {}, qv_value* out = nullptr) {
        qv_block* b = make(type, std::move(inputs));
        if (!b) return "no block";
        quovix_clear_error(rt);
        qv_block_eval(b, rt);
        std::string error = quovix_last_error(rt);
        if (out) *out = b->n_outputs ? qv_value_clone(b->outputs[0]) : qv_value_none();
        qv_block_destroy(b, rt);
        return error;
    }

    // Renders the figure; fails the test when it cannot.
    qv_image* render() {
        char error[256] = "";
        qv_image* image = qvplot::render(fig(), error, sizeof error);
        EXPECT_NE(image, nullptr) << error;
        return image;
    }
};

inline uint32_t pixel(const qv_image* image, int x, int y) {
    uint8_t r, g, b, a;
    if (!qv_image_get_pixel(image, x, y, &r, &g, &b, &a)) return 0xffffffffu;
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace pt
