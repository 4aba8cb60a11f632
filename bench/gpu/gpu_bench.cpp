// The 3D reference scene (a textured 10 x 10 plane, 100 spheres on it, 10 translucent cubes
// and fog) at 1920x1080 on each renderer, and the cost of an empty frame at 480x360 (clear,
// readback and hand-over): median wall time per frame, software printed beside the GPU.
#include "d3.h"
#include "../3d/reference_scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
const qv_lib_desc* qv_3d_get_library(void);
const qv_lib_desc* qv_gl_get_library(void);
#ifdef QV_HAVE_VK
const qv_lib_desc* qv_vk_get_library(void);
#endif
}

namespace {

void build_scene(qv_rt* rt) { build_reference_scene(rt); }

// Median wall milliseconds per frame, or a negative figure when the renderer did not draw.
double median_ms(qv_rt* rt, const char* choice, int w, int h, int frames) {
    std::snprintf(d3::s_scene.choice, sizeof d3::s_scene.choice, "%s", choice);
    std::vector<double> t;
    for (int i = 0; i <= frames; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        qv_image* im = d3::frame_image(rt, w, h);
        auto t1 = std::chrono::steady_clock::now();
        if (!im) return -1;
        qv_image_release(im);
        if (std::strncmp(d3::s_scene.description, choice, std::strlen(choice)) != 0) return -1;
        if (i > 0) t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void row(qv_rt* rt, const char* what, int w, int h, int frames) {
    const char* choices[] = {"software", "opengl", "vulkan"};
    double ms[3];
    for (int i = 0; i < 3; ++i) ms[i] = median_ms(rt, choices[i], w, h, frames);
    std::printf("%-22s %4dx%-4d", what, w, h);
    for (int i = 0; i < 3; ++i) {
        if (ms[i] < 0)
            std::printf("  %s: -", choices[i]);
        else
            std::printf("  %s %8.2f ms", choices[i], ms[i]);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr) || !qv_library_register(rt, qv_3d_get_library()) ||
        !qv_library_register(rt, qv_gl_get_library()))
        return 1;
#ifdef QV_HAVE_VK
    qv_library_register(rt, qv_vk_get_library());
#endif
    build_scene(rt);
    row(rt, "reference scene", 1920, 1080, 9);
    row(rt, "reference scene", 480, 360, 21);
    d3::scene_reset();
    row(rt, "empty frame (overhead)", 480, 360, 41);
    for (const char* lib : {"quovix-gl", "quovix-vk"}) {
        qv_library* l = qv_rt_find_library(rt, lib);
        if (!l || !l->api) continue;
        const qv_3d_renderer* r = (const qv_3d_renderer*)l->api;
        std::printf("%s: %s%s%s\n", r->name, r->device(), *r->error() ? " - " : "", r->error());
    }
    quovix_deinit(&rt);
    return 0;
}
