// Reading a generated TOML document with our reader and with toml++; and the cost of the
// module manager's change check over a full table of watched library files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quovix.h"
#include "reader.h"

#ifdef QV_HAVE_TOMLPP
#include <toml++/toml.h>
#endif

namespace {

// About 4 MB: tables of strings, integers, floats, booleans, arrays and inline tables.
const std::string& document() {
    // The initializer runs on the first call only and later calls return the same string. Both
    // parse benchmarks ask for it before their loops, so building the text never counts in a parse
    // time.
    static const std::string text = [] {
        std::string s;
        for (int t = 0; t < 20000; ++t) {
            s += "[section" + std::to_string(t) + "]\n";
            s += "name = \"library number " + std::to_string(t) + " with some text\"\n";
            s += "version = \"1.0." + std::to_string(t % 100) + "\"\n";
            s += "count = " + std::to_string(t * 37) + "\n";
            // std::to_string writes a double with six decimals, so t = 3 gives 0.375000.
            s += "ratio = " + std::to_string(t * 0.125) + "\n";
            s += "enabled = true\n";
            s += "color = [" + std::to_string(t % 256) + ", 20, 30, 255]\n";
            s += "point = { x = 1.5, y = -2.25 }\n\n";
        }
        return s;
    }();
    return text;
}

void BM_ours(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        qv_toml_reader::toml_error error;
        qv_toml_reader::toml_value* root =
            qv_toml_reader::toml_parse(text.data(), text.size(), &error);
        if (!root) state.SkipWithError(error.message);
        benchmark::DoNotOptimize(root);
        // Freed inside the timed loop, so the figure covers parse and release. The toml++ loop
        // pays for both too, since its result is destroyed at the end of each pass.
        qv_toml_reader::toml_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ours)->Name("toml_parse/quovix")->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_TOMLPP
void BM_tomlpp(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        toml::parse_result result = toml::parse(text);
        if (!result) state.SkipWithError("toml++ failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_tomlpp)->Name("toml_parse/tomlplusplus")->Unit(benchmark::kMillisecond);
#endif

// What the editor pays every 30 frames: drain inotify and compare 64 files' stamps.
void BM_change_check(benchmark::State& state) {
    namespace fs = std::filesystem;
    qv_rt* rt = nullptr;
    quovix_init(&rt, nullptr);
    qv_api_init(rt);
    // mkdtemp writes the unique suffix over the Xs, so this has to be a writable array, not a
    // pointer to a literal.
    char dir_name[] = "/tmp/qv-bench-XXXXXX";
    fs::path dir = mkdtemp(dir_name);
    std::string plugin = std::string(QV_BENCH_PLUGIN);
    for (int i = 0; i < QV_MODULE_MAX; ++i) {
        fs::path p = dir / ("libquovix-b" + std::to_string(i) + ".so");
        // A copy per slot gives the manager distinct files to compare, not one path repeated.
        fs::copy_file(plugin, p);
        if (qv_api_load(p.c_str()) < 0) state.SkipWithError(qv_api_last_error());
    }
    // Copying and loading are finished and this loop leaves the files alone, so only the check
    // over unchanged files is timed.
    for (auto _ : state) benchmark::DoNotOptimize(qv_api_any_changed());
    // Teardown reverses the setup: the manager, then its runtime, then the folder with the loaded
    // files.
    qv_api_shutdown();
    quovix_deinit(&rt);
    fs::remove_all(dir);
}
// The label is fixed text: it matches the loop above only while QV_MODULE_MAX is 64.
BENCHMARK(BM_change_check)->Name("module_change_check/64_files")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
