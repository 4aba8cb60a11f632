// A frame of n siblings under one parent, built and compared with the previous frame, as the
// editor does for the blocks of a scripts area. No other tree of this kind is on the machine
// to compare with; the target is 10 000 siblings in under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quovix/a11y.h"

namespace {

// Siblings with one name (every id counts its like siblings) or with names of their own.
void frame(qv_a11y_tree* t, int n, const std::vector<std::string>* names) {
    qv_a11y_begin(t, "Quovix", 1280, 800);
    qv_a11y_push(t, QV_A11Y_AREA, "Area de scripts", 0, 40, 1280, 760);
    for (int i = 0; i < n; ++i) {
        int32_t node =
            qv_a11y_add(t, QV_A11Y_BLOCK, names ? (*names)[i].c_str() : "mova 10 passos",
                        static_cast<float>(i % 100) * 12, static_cast<float>(i / 100) * 8, 120, 24);
        qv_a11y_set_actions(t, node, QV_A11Y_ACTIVATE | QV_A11Y_DRAG);
    }
    qv_a11y_pop(t);
    qv_a11y_end(t);
}

void run(benchmark::State& state, bool distinct) {
    int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; distinct && i < n; ++i) names.push_back("bloco " + std::to_string(i));
    qv_a11y_tree* t = qv_a11y_tree_new();
    frame(t, n, distinct ? &names : nullptr);  // the previous frame
    for (auto _ : state) {
        frame(t, n, distinct ? &names : nullptr);
        benchmark::DoNotOptimize(qv_a11y_event_count(t));
    }
    state.counters["nodes"] = n + 2;
    qv_a11y_tree_free(t);
}

void BM_FrameOfLikeSiblings(benchmark::State& state) { run(state, false); }
void BM_FrameOfNamedSiblings(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_FrameOfLikeSiblings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOfNamedSiblings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
