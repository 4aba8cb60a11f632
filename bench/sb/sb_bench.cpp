// Lines per second of the scratchblocks importer and exporter on generated texts of 1000 and
// 10 000 lines, the ratio of the two times (linear growth gives about 10), and the npm
// scratchblocks parser on the same texts.
#include "scratchblocks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Stacks of the built-in templates, with nesting, reporters and texts, until `lines` lines.
std::string generate(int lines) {
    // The twelve entries are one template, and the empty one at the end separates it from the next
    // copy.
    static const char* stack[] = {
        "when flag clicked",
        "set [placar v] to (0)",
        "repeat (10)",
        "  change [placar v] by ((1) + (pick random (1) to (6)))",
        "  if <<(placar) > (5)> and <not <mouse down?>>> then",
        "    say (join [placar: ] (placar))",
        "  else",
        "    add [item \\[x\\]] to [coisas v]",
        "  end",
        "end",
        "say (item (1) of [coisas v])",
        "",
    };
    const int n = static_cast<int>(sizeof stack / sizeof stack[0]);
    std::string text;
    // Copies repeat by index and the last is cut at the line count: 1000 is 83 copies and 4 lines,
    // 10000 is 833 copies and 4 lines. Both texts therefore stop at the same place, after the
    // "change" line inside an open "repeat".
    for (int i = 0; i < lines; ++i) {
        text += stack[i % n];
        text += '\n';
    }
    return text;
}

// The clock's starting point is arbitrary, so only the difference of two readings means anything.
double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

struct figures {
    double import_ms, export_ms;
};

// Best of eleven runs, each into a new tab, as the editor imports.
figures measure(const std::string& text) {
    // Larger than any real time, so the first run always replaces both values.
    figures best{1e300, 1e300};
    for (int run = 0; run < 11; ++run) {
        // Zeroed for each run and freed at its end, so no import adds to the blocks of the one
        // before.
        qv_bp_tab tab{};
        double t0 = now_ms();
        int stacks = qv_scratchblocks_import(text.c_str(), &tab, nullptr, nullptr, 0);
        double t1 = now_ms();
        char* out = qv_scratchblocks_export(&tab, nullptr);
        double t2 = now_ms();
        if (stacks <= 0 || !out) std::fprintf(stderr, "sb_bench: import or export failed\n");
        std::free(out);
        qv_blueprint_tab_free(&tab);
        // Each minimum is kept apart, so the best import and the best export may come from
        // different runs.
        if (t1 - t0 < best.import_ms) best.import_ms = t1 - t0;
        if (t2 - t1 < best.export_ms) best.export_ms = t2 - t1;
    }
    return best;
}

void print(const char* what, int lines, double ms) {
    std::printf("quovix %-17s %6d lines  %9.2f ms  %10.0f lines/s\n", what, lines, ms,
                lines / ms * 1000.0);
}

void peer(const std::string& text, int lines) {
#ifdef QV_NODE
    // mkstemp writes the unique name over the X's, so this must be a writable array; the command
    // and the removal below use the changed name.
    char path[] = "/tmp/sb_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing writes out the buffered text and closes fd too, before the child process opens the
    // file.
    std::fclose(f);
    std::string cmd = std::string(QV_NODE) + " " QV_SB_PEER " " QV_SB_NODE_MODULES " " + path +
                      " " + std::to_string(lines);
    // The child writes to the same output, so lines still buffered here would otherwise appear
    // after its own.
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0)
        std::printf("npm scratchblocks parser not available (tests/node_modules)\n");
    std::remove(path);
#else
    (void)text;
    (void)lines;
    std::printf("node not found: no peer figure\n");
#endif
}

}  // namespace

int main() {
    std::string small = generate(1000), large = generate(10000);
    figures a = measure(small), b = measure(large);
    print("import", 1000, a.import_ms);
    print("export", 1000, a.export_ms);
    peer(small, 1000);
    print("import", 10000, b.import_ms);
    print("export", 10000, b.export_ms);
    peer(large, 10000);
    // Ratio of the best times: 2 ms and 20 ms would print 10.0x.
    std::printf("10 000 / 1000 lines: import %.1fx, export %.1fx (linear: about 10x)\n",
                b.import_ms / a.import_ms, b.export_ms / a.export_ms);
    return 0;
}
