// The software renderer on a reference scene: a textured plane (the 10 x 10 that "crie
// plano" makes), 100 spheres on it, 10 translucent cubes and fog, at 480x360 and 1920x1080
// on the calling thread. Each figure is the median of several frames; the targets are
// printed beside it.
#include "d3.h"
#include "reference_scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <ctime>
#include <vector>

extern "C" const qv_lib_desc* qv_3d_get_library(void);

namespace {

void build_scene(qv_rt* rt) {
    build_reference_scene(rt);
    std::snprintf(d3::s_scene.choice, sizeof d3::s_scene.choice, "software");
}

double thread_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Median processor time of the rendering thread per frame (a busy machine stretches the
// wall time, not this), and the median wall time beside it.
bool median_ms(qv_rt* rt, int w, int h, int frames, double* cpu, double* wall) {
    std::vector<double> c, t;
    for (int i = 0; i < frames; ++i) {
        double c0 = thread_ms();
        auto t0 = std::chrono::steady_clock::now();
        qv_image* im = d3::frame_image(rt, w, h);
        auto t1 = std::chrono::steady_clock::now();
        double c1 = thread_ms();
        if (!im) {
            std::printf("falhou: %s\n", quovix_last_error(rt));
            return false;
        }
        qv_image_release(im);
        c.push_back(c1 - c0);
        t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(c.begin(), c.end());
    std::sort(t.begin(), t.end());
    *cpu = c[c.size() / 2];
    *wall = t[t.size() / 2];
    return true;
}

}  // namespace

int main() {
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr) || !qv_library_register(rt, qv_3d_get_library())) return 1;
    build_scene(rt);
    struct {
        int w, h, frames;
        double target;
    } rows[] = {{480, 360, 60, 16}, {1920, 1080, 15, 150}};
    std::printf("d3_bench: plane + 100 spheres + 10 translucent cubes, fog, a texture; one core\n");
    for (auto& r : rows) {
        double cpu = 0, wall = 0;
        if (!median_ms(rt, r.w, r.h, r.frames, &cpu, &wall)) return 1;
        std::printf("%4dx%-4d  %8.2f ms/frame (wall %8.2f)   target %6.1f ms  (%s)\n", r.w, r.h,
                    cpu, wall, r.target, cpu <= r.target ? "met" : "missed");
    }
    quovix_deinit(&rt);
    return 0;
}
