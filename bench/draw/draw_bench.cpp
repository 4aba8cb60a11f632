// Draw lists and the stage: filling a list with its full 8192 commands, and rendering a
// stage of 4000 items into a list, each as one frame's work.
#include <benchmark/benchmark.h>

#include "quovix.h"

namespace {

// The editor's usual mix: shapes, lines, texts and the odd polygon.
void BM_FillList8192(benchmark::State& state) {
    const float tri[6] = {0, 0, 10, 0, 5, 8};
    for (auto _ : state) {
        qv_renderable* l = qv_renderable_acquire();
        for (int i = 0; i < QV_DRAW_MAX_COMMANDS / 8; ++i) {
            float x = static_cast<float>(i & 255), y = static_cast<float>(i >> 8);
            qv_draw_fill_rect(l, x, y, 20, 10, 0.2f, 0.3f, 0.4f, 1);
            qv_draw_fill_rrect(l, x, y, 40, 24, 4, 1, 0.6f, 0.1f, 1);
            qv_draw_stroke_line(l, x, y, x + 10, y + 5, 1.5f, 0, 0, 0, 1);
            qv_draw_text(l, "mover 10 passos", x + 4, y + 16, 12, 1, 1, 1, 1);
            qv_draw_fill_circle(l, x, y, 6, 0.9f, 0.9f, 0.9f, 1);
            qv_draw_stroke_rect(l, x, y, 40, 24, 1, 0, 0, 0, 0.2f);
            qv_draw_fill_poly(l, tri, 3, 0.5f, 0.5f, 0.5f, 1);
            qv_draw_text_font(l, "x", 1, x, y, 14, 0, 0, 0, 1);
        }
        benchmark::DoNotOptimize(l->count);
        qv_renderable_release_all();
    }
    state.counters["commands"] = QV_DRAW_MAX_COMMANDS;
}
BENCHMARK(BM_FillList8192)->Unit(benchmark::kMicrosecond);

void BM_RenderStage4000(benchmark::State& state) {
    qv_stage_reset();
    qv_stage_set_view(960, 600);  // letterboxed, as in the editor's stage view
    qv_image* img = qv_image_new(32, 32, 4);
    for (int i = 0; i < 4000; ++i) {
        float x = static_cast<float>(i % 480 - 240), y = static_cast<float>(i % 360 - 180);
        switch (i % 5) {
        case 0: qv_stage_rect(x, y, 10, 6); break;
        case 1: qv_stage_circle(x, y, 4); break;
        case 2: qv_stage_line(x, y, -x, -y); break;
        case 3: qv_stage_text("ola palco", x, y); break;
        default: qv_stage_image(img, x, y); break;
        }
    }
    qv_image_release(img);
    for (auto _ : state) {
        qv_renderable* l = qv_renderable_acquire();
        qv_stage_render(l);
        benchmark::DoNotOptimize(l->count);
        qv_renderable_release_all();
    }
    qv_stage_reset();
}
BENCHMARK(BM_RenderStage4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
