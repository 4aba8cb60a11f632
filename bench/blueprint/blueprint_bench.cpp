// Project files at the record's full width: 8 tabs of 5000 blocks, in stacks of 50 with a
// reporter in every other block. Save (JSON text, temporary file, rename) and load (read,
// parse, build, check links), beside python3's json.load and json.dump(indent=2) on the
// same file, timed inside python so its start-up does not count.
//
//   build/bench/blueprint/blueprint_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qv_blueprint.h"

namespace {

// Times saving and loading one large generated project through a single file at this path. Every
// benchmark takes the project from project(), and each writes the file itself, so any of them can
// be run alone or in any order. The Python figures come from a script that times its own work and
// prints the seconds, which are then reported as manual time.
const char* k_path = "/tmp/qv-blueprint-bench.json";

qv_bp_project* make_project() {
    qv_bp_project* p = qv_blueprint_new();
    char name[32];
    for (int t = 0; t < QV_BP_MAX_TABS; ++t) {
        std::snprintf(name, sizeof name, "Aba %d", t + 1);
        qv_bp_tab* tab = qv_blueprint_tab(p, qv_blueprint_add_tab(p, name, 0));
        // The last block of the stack's spine. Reporters do not change it: block 51 plugs into 50,
        // and 52 then links below 50, not below 51.
        int prev = -1;
        for (int i = 0; i < 5000; ++i) {
            int b = qv_blueprint_alloc_block(tab);
            qv_bp_block* blk = &tab->blocks[b];
            if (i % 2) {  // a reporter plugged into the block before it
                std::snprintf(blk->type, sizeof blk->type, "Operators.Add");
                std::snprintf(blk->in_text[0], 64, "%d", i);
                std::snprintf(blk->in_text[1], 64, "%d.5", i);
                qv_blueprint_link(tab, prev, 4, b);
                continue;
            }
            std::snprintf(blk->type, sizeof blk->type, "Appearance.Say");
            std::snprintf(blk->in_text[1], 64, "texto %d", i);
            // Only even i gets here, so a stack holds 25 blocks with a reporter each. The first
            // one has no parent and is registered as a top with a position; 5000 blocks give 100
            // tops per tab.
            if (i % 50 == 0) {
                blk->x = 40.5f + static_cast<float>(i);
                blk->y = 0.1f * static_cast<float>(i);
                qv_blueprint_top_add(tab, b);
            } else {
                qv_blueprint_link(tab, prev, 0, b);
            }
            prev = b;
        }
    }
    // Odd variables hold the text of a number and even ones a word.
    for (int v = 0; v < 100; ++v) {
        std::snprintf(name, sizeof name, "v%d", v);
        qv_blueprint_var_set_text(p, name, v % 2 ? "3.25" : "texto");
    }
    return p;
}

// Built on the first call and shared by all later ones; it lives until the process ends, so
// callers must not free it.
qv_bp_project* project() {
    static qv_bp_project* p = make_project();
    return p;
}

void BM_QuovixSave(benchmark::State& state) {
    project();  // built once, outside the timing
    for (auto _ : state)
        if (!qv_blueprint_save_file(project(), k_path, QV_BP_JSON, 1))
            state.SkipWithError("save failed");
    // Opened at the end, so the position is the file's size, reported in millions of bytes.
    std::ifstream in(k_path, std::ios::binary | std::ios::ate);
    state.counters["MB"] = static_cast<double>(in.tellg()) / 1e6;
}
BENCHMARK(BM_QuovixSave)->Unit(benchmark::kMillisecond);

void BM_QuovixLoad(benchmark::State& state) {
    qv_blueprint_save_file(project(), k_path, QV_BP_JSON, 1);
    char err[160];
    for (auto _ : state) {
        qv_bp_project* p = qv_blueprint_load_file(k_path, err, sizeof err);
        if (!p) state.SkipWithError(err);
        qv_blueprint_free(p);
    }
}
BENCHMARK(BM_QuovixLoad)->Unit(benchmark::kMillisecond);

// Runs python3 on the saved file; `what` is "load" or "save".
void python_peer(benchmark::State& state, const char* what) {
    qv_blueprint_save_file(project(), k_path, QV_BP_JSON, 1);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // python3 starts. It always does both the load and the dump and prints only the one asked for;
    // the dump goes to a second file, leaving the input intact for the next iteration.
    std::ofstream("/tmp/qv-blueprint-bench.py")
        << "import json, sys, time\n"
           "t = time.perf_counter(); d = json.load(open(sys.argv[1], encoding='utf-8')); load = "
           "time.perf_counter() - t\n"
           "t = time.perf_counter()\n"
           "with open(sys.argv[1] + '.py.json', 'w', encoding='utf-8') as f: json.dump(d, f, "
           "indent=2, ensure_ascii=False)\n"
           "save = time.perf_counter() - t\n"
           "print(load if sys.argv[2] == 'load' else save)\n";
    std::string cmd =
        std::string("python3 /tmp/qv-blueprint-bench.py ") + k_path + " " + what + " 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        // A negative value marks every failure alike: no pipe, no python3, or output that is not a
        // number.
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        if (p) pclose(p);
        if (seconds < 0) {
            state.SkipWithError("python3 not found");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_PythonJsonSave(benchmark::State& state) { python_peer(state, "save"); }
void BM_PythonJsonLoad(benchmark::State& state) { python_peer(state, "load"); }
// Manual time uses the seconds given by the script; the iteration count is fixed because each pass
// starts a new process and does both halves.
BENCHMARK(BM_PythonJsonSave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
