// Helpers for the 3D library tests: a runtime with the 3D and shader libraries, blocks
// built from literal inputs, images read back, and a recording stand-in for a GPU
// renderer library.
#pragma once

#include <gtest/gtest.h>

#include "../fixtures/library_runner.h"
#include "d3.h"
#include "quovix.h"
#include "quovix/json.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
const qv_lib_desc* qv_3d_get_library(void);
const qv_lib_desc* qv_shader_get_library(void);
}

namespace d3test {

// A literal input: text, real, integer or JSON (parsed from "json:" + text).
struct arg {
    // An arg has no destructor: make frees the value after passing it to the block, so one arg
    // serves a single call.
    qv_value v;
    arg(const char* text) {
        if (std::strncmp(text, "json:", 5) == 0) {
            char err[128] = "";
            qv_json_node* n = qv_json_parse(text + 5, err, sizeof err);
            EXPECT_NE(n, nullptr) << err;
            v = qv_value_json(n);
            qv_json_release(n);
        } else {
            v = qv_value_text(text);
        }
    }
    arg(double x) : v(qv_value_real(x)) {}
    arg(int x) : v(qv_value_integer(x)) {}
};

// The string returned by the library is released with free, so it is copied first; a null result
// becomes an empty string. The value itself is not freed here.
inline std::string text_of(qv_value v) {
    char* s = qv_value_to_string(v);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

struct image_px {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Rows follow each other without padding, four bytes a pixel: with w = 480, at(2, 1) starts at
    // byte (480 + 2) * 4 = 1928. Coordinates are not checked, so an empty image must not be read.
    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

class scene_test : public testing::Test {
  protected:
    qv_rt* rt = nullptr;
    void SetUp() override {
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        ASSERT_NE(qv_library_register(rt, qv_3d_get_library()), nullptr) << quovix_last_error(rt);
        ASSERT_NE(qv_library_register(rt, qv_shader_get_library()), nullptr)
            << quovix_last_error(rt);
        // Both fields live in the global scene and not in rt, so they are cleared here to keep a
        // renderer chosen by one test from deciding the next.
        d3::s_scene.choice[0] = 0;
        d3::s_scene.description[0] = 0;
    }
    void TearDown() override { quovix_deinit(&rt); }

    qv_block* make(const char* type, std::initializer_list<arg> inputs) {
        qv_type_block* t = qv_type_block_find(rt, type);
        EXPECT_NE(t, nullptr) << type;
        if (!t) return nullptr;
        qv_block* b = qv_block_create(rt, t);
        uint32_t i = 0;
        for (const arg& a : inputs) {
            // The list's elements are const, and freeing needs a value that can be modified, hence
            // the local copy.
            qv_value v = a.v;
            EXPECT_TRUE(qv_block_set_default(b, i++, v));
            qv_value_free(&v);
        }
        return b;
    }
    // Evaluates afresh; the runtime's error text, cleared.
    std::string eval(qv_block* b) {
        b->dirty = 1;
        qv_block_eval(b, rt);
        std::string e = quovix_last_error(rt);
        quovix_clear_error(rt);
        return e;
    }
    // Runs a block once and destroys it; its error text.
    std::string run(const char* type, std::initializer_list<arg> inputs) {
        qv_block* b = make(type, inputs);
        if (!b) return "no type";
        std::string e = eval(b);
        qv_block_destroy(b, rt);
        return e;
    }
    double number(const char* type, std::initializer_list<arg> inputs) {
        qv_block* b = make(type, inputs);
        std::string e = eval(b);
        EXPECT_EQ(e, "") << type;
        // The fallback of -1e300 is far from the results the tests expect, so an output that is
        // not a number fails the comparison.
        double v = qv_value_as_number(b->outputs[0], -1e300);
        qv_block_destroy(b, rt);
        return v;
    }
    // `3D.Image` of the scene, or an empty image with *error set.
    image_px image(int w, int h, std::string* error = nullptr) {
        qv_block* b = make("3D.Image", {w, h});
        std::string e = eval(b);
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        image_px out;
        // The pixels are copied out while the block still exists, since the image is reached
        // through its output. After an error the result stays 0 by 0.
        if (qv_image* im = qv_value_as_image(b->outputs[0]); im && e.empty()) {
            out.w = qv_image_width(im);
            out.h = qv_image_height(im);
            const uint8_t* d = qv_image_data_const(im);
            out.rgba.assign(d, d + (size_t)out.w * out.h * 4);
        }
        qv_block_destroy(b, rt);
        return out;
    }
};

// A stand-in renderer published as "quovix-vk": it records what it is given.
struct fake_renderer {
    bool available = true, shaders = true, render_ok = true, compile_ok = true;
    int renders = 0, compiles = 0, opaque_count = -1;
    std::vector<float> alphas;
    std::vector<int32_t> mesh_ids;
};

inline fake_renderer g_fake;

inline bool fake_available() { return g_fake.available; }
inline bool fake_shaders() { return g_fake.shaders; }
inline const char* fake_device() { return "placa de teste"; }
inline const char* fake_error() { return ""; }
inline bool fake_render(const qv_3d_frame* f, uint8_t* px) {
    // Counted and recorded before render_ok is looked at, so a render told to fail still shows up
    // in renders.
    ++g_fake.renders;
    g_fake.opaque_count = f->opaque_count;
    g_fake.alphas.clear();
    g_fake.mesh_ids.clear();
    for (int32_t i = 0; i < f->draw_count; ++i) {
        g_fake.alphas.push_back(f->draws[i].color[3]);
        g_fake.mesh_ids.push_back(f->draws[i].mesh->id);
    }
    if (!g_fake.render_ok) return false;
    // Each byte becomes 7, which differs from the sky's 135, 199, 250, so one pixel tells whether
    // this renderer or the software one drew the image.
    std::memset(px, 7, (size_t)f->width * f->height * 4);
    return true;
}
inline bool fake_compile(const char* glsl, int32_t, void** data, size_t* size, char* err,
                         size_t n) {
    ++g_fake.compiles;
    if (!g_fake.compile_ok) {
        std::snprintf(err, n, "recusado");
        return false;
    }
    *size = std::strlen(glsl);
    *data = std::malloc(*size);
    // The GLSL text itself serves as the compiled result, without its terminating zero, in a
    // malloc buffer that passes to the caller.
    std::memcpy(*data, glsl, *size);
    return true;
}

inline const qv_3d_renderer k_fake = {.version = QV_3D_RENDERER_VERSION,
                                      .name = "vulkan",
                                      .available = fake_available,
                                      .render = fake_render,
                                      .device = fake_device,
                                      .error = fake_error,
                                      .shaders = fake_shaders,
                                      .compile = fake_compile};

inline bool fake_init(qv_rt*, qv_library* lib) {
    lib->api = &k_fake;
    return true;
}
inline void fake_deinit(qv_rt*, qv_library* lib) { lib->api = nullptr; }
inline const qv_lib_desc k_fake_desc = {
    .name = "quovix-vk", .version = "1.0.0", .init = fake_init, .deinit = fake_deinit};

// Output of a shell command and its exit status.
inline std::string shell(const std::string& command, int* status = nullptr) {
    qvtest::command_result r = qvtest::run_command(command);
    if (status) *status = r.status;
    return r.out;
}

}  // namespace d3test
