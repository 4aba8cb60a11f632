// Frame pacing of the main loop: the mean interval between frames over 600 frames, with the
// layer's own 60 Hz pacing (null backend) and with the SDL2 backend's frame wait beside it
// (needs a display, for example under xvfb-run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quovix.h"

extern "C" const qv_lib_desc* qv_graphics_get_library(void);

namespace {

constexpr int k_frames = 600;

using clock_type = std::chrono::steady_clock;
std::vector<clock_type::time_point> g_stamps;
qv_block* g_window = nullptr;

// Stamps every frame; after the last one destroys its window, which ends the loop.
void scene_eval(qv_block*, qv_rt* rt) {
    g_stamps.push_back(clock_type::now());
    if (int(g_stamps.size()) > k_frames && g_window) {
        qv_block_destroy(g_window, rt);
        g_window = nullptr;
    }
}

void run_frames(benchmark::State& state, const qv_backend* backend) {
    if (!backend || !qv_graphics_set_backend(backend)) {
        state.SkipWithError("backend indisponível");
        return;
    }
    double mean = 0, worst = 0;
    for (auto _ : state) {
        qv_rt* rt = nullptr;
        quovix_init(&rt, nullptr);
        qv_library_register(rt, qv_graphics_get_library());
        qv_type_block* type =
            qv_type_block_create(rt, "Bench.Scene", nullptr, 0, nullptr, 0, scene_eval);
        qv_block* scene = qv_block_create(rt, type);
        g_window = qv_block_create(rt, qv_type_block_find(rt, "Graphics.Window"));
        qv_value v = qv_value_block(scene);
        qv_block_set_default(g_window, 3, v);
        qv_block_eval(g_window, rt);
        if (qv_graphics_backend() != backend) {
            state.SkipWithError("o backend não iniciou");
            quovix_deinit(&rt);
            return;
        }
        g_stamps.clear();
        g_stamps.reserve(k_frames + 2);
        qv_graphics_run(rt);
        quovix_deinit(&rt);
        std::vector<double> ms;
        for (size_t i = 1; i < g_stamps.size(); ++i)
            ms.push_back(
                std::chrono::duration<double, std::milli>(g_stamps[i] - g_stamps[i - 1]).count());
        double sum = 0;
        for (double m : ms) sum += m;
        mean = ms.empty() ? 0 : sum / double(ms.size());
        worst = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    }
    state.counters["mean_interval_ms"] = mean;
    state.counters["max_interval_ms"] = worst;
    state.counters["frames"] = k_frames;
}

void BM_LayerPacing(benchmark::State& state) { run_frames(state, qv_graphics_null_backend()); }
void BM_Sdl2FrameWait(benchmark::State& state) { run_frames(state, quovix_get_graphics_backend()); }

BENCHMARK(BM_LayerPacing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sdl2FrameWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
