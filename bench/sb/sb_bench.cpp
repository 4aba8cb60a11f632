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
    for (int i = 0; i < lines; ++i) {
        text += stack[i % n];
        text += '\n';
    }
    return text;
}

double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

struct figures {
    double import_ms, export_ms;
};

// Best of five runs. A fresh tab's block records (1.7 KB each, 34 MB for 10 000 lines) are
// first touched during the import; with `warm` the runs reuse one tab's memory, emptied,
// so that the figure is the importer's own work.
figures measure(const std::string& text, bool warm) {
    figures best{1e300, 1e300};
    qv_bp_tab kept{};
    for (int run = 0; run < 6; ++run) {
        qv_bp_tab tab{};
        if (warm) {
            tab = kept;
            for (int i = 0; i < tab.slot_count; ++i) tab.blocks[i].used = 0;
            tab.free_hint = 0;
            tab.top_count = 0;
        }
        double t0 = now_ms();
        int stacks = qv_scratchblocks_import(text.c_str(), &tab, nullptr, nullptr, 0);
        double t1 = now_ms();
        char* out = qv_scratchblocks_export(&tab, nullptr);
        double t2 = now_ms();
        if (stacks <= 0 || !out) std::fprintf(stderr, "sb_bench: import or export failed\n");
        std::free(out);
        if (warm)
            kept = tab;
        else
            qv_blueprint_tab_free(&tab);
        if (warm && run == 0) continue;  // the run that touched the memory first
        if (t1 - t0 < best.import_ms) best.import_ms = t1 - t0;
        if (t2 - t1 < best.export_ms) best.export_ms = t2 - t1;
    }
    qv_blueprint_tab_free(&kept);
    return best;
}

void print(const char* what, int lines, double ms) {
    std::printf("quovix %-17s %6d lines  %9.2f ms  %10.0f lines/s\n", what, lines, ms,
                lines / ms * 1000.0);
}

void report(const figures& f, const char* how, int lines) {
    std::string a = std::string("import ") + how, b = std::string("export ") + how;
    print(a.c_str(), lines, f.import_ms);
    print(b.c_str(), lines, f.export_ms);
}

void peer(const std::string& text, int lines) {
#ifdef QV_NODE
    char path[] = "/tmp/sb_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string cmd = std::string(QV_NODE) + " " QV_SB_PEER " " QV_SB_NODE_MODULES " " + path +
                      " " + std::to_string(lines);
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
    figures a = measure(small, true), b = measure(large, true);
    figures ca = measure(small, false), cb = measure(large, false);
    report(a, "(warm)", 1000);
    report(ca, "(new tab)", 1000);
    peer(small, 1000);
    report(b, "(warm)", 10000);
    report(cb, "(new tab)", 10000);
    peer(large, 10000);
    std::printf("10 000 / 1000 lines, warm: import %.1fx, export %.1fx (linear: about 10x)\n",
                b.import_ms / a.import_ms, b.export_ms / a.export_ms);
    std::printf("10 000 / 1000 lines, new tab: import %.1fx, export %.1fx\n",
                cb.import_ms / ca.import_ms, cb.export_ms / ca.export_ms);
    return 0;
}
