// Highlighting a 2 MB C file (the system headers, concatenated): our markup beside
// Pygments' HTML formatter, timed inside python so its start-up does not count.
//
//   build/bench/syntax/syntax_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <glob.h>
#include <sstream>
#include <string>

#include "qv_syntax.h"

namespace {

constexpr size_t k_size = 2 * 1024 * 1024;

// Built on the first call and kept, so both benchmarks work on the same bytes.
const std::string& c_source() {
    static const std::string text = [] {
        std::string all;
        glob_t g;
        if (glob("/usr/include/*.h", 0, nullptr, &g) == 0) {
            // Goes through the headers again when one pass is too short; the inner condition stops
            // as soon as the size is reached, usually part of a file past it.
            while (all.size() < k_size) {
                for (size_t i = 0; i < g.gl_pathc && all.size() < k_size; ++i) {
                    std::ifstream in(g.gl_pathv[i], std::ios::binary);
                    std::stringstream ss;
                    ss << in.rdbuf();
                    all += ss.str();
                }
            }
            globfree(&g);
        }
        // Cuts that excess. The min keeps a shorter text, such as the empty one left when glob
        // fails, from being padded with zero bytes.
        all.resize(std::min(all.size(), k_size));
        return all;
    }();
    return text;
}

const std::string& source_file() {
    static const std::string path = [] {
        std::string p = "/tmp/qv-syntax-bench.c";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(p, std::ios::binary) << c_source();
        return p;
    }();
    return path;
}

void BM_QuovixHighlightC(benchmark::State& state) {
    const std::string& src = c_source();
    for (auto _ : state) {
        char* m = qv_syntax_highlight(src.c_str(), "c");
        benchmark::DoNotOptimize(m);
        // Freed inside the loop, so the time includes releasing the markup.
        std::free(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_QuovixHighlightC)->Unit(benchmark::kMillisecond);

void BM_PygmentsHighlightC(benchmark::State& state) {
    const char* script =
        "import sys, time\n"
        "from pygments import highlight\n"
        "from pygments.lexers import CLexer\n"
        "from pygments.formatters import HtmlFormatter\n"
        "src = open(sys.argv[1], encoding='utf-8', errors='replace').read()\n"
        "t = time.perf_counter(); highlight(src, CLexer(), HtmlFormatter()); "
        "print(time.perf_counter() - t)\n";
    std::ofstream("/tmp/qv-syntax-bench.py") << script;
    // Error output is dropped: when python3 or pygments is missing nothing is printed, the fscanf
    // below reads no number and seconds stays at -1.
    std::string cmd = "python3 /tmp/qv-syntax-bench.py " + source_file() + " 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        if (p) pclose(p);
        if (seconds < 0) {
            state.SkipWithError("python3 with pygments not found");
            break;
        }
        // The script's own figure replaces the measured time, which would include starting python;
        // it takes effect through UseManualTime in the registration.
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c_source().size()));
}
// The count is fixed at three because every iteration starts a new python process.
BENCHMARK(BM_PygmentsHighlightC)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
