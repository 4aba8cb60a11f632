// list_stacks of one tab holding 2000 stacks (a hat, a repeat with a print inside and a sum
// plugged into its count: four blocks each), answered through the editor's MCP server as
// a tools/call message. The figure is the wall time of one whole answer (layout, the
// scratchblocks text of every stack, the JSON reply); the budget is 200 ms. Then
// add_scratchblocks of one text of 166 and of 555 stacks of 18 blocks each into an empty
// tab: its time per stack stays flat as the text grows (an import lays the tab out once).
// No other program answers the same requests, so no peer is shown.
//
//     build/bench/edmcp/edmcp_bench [stacks] [runs] [import stacks...]
// with QUOVIX_ED_MODULES set to libraries/quovix-editor/libraries/quovix-editor-widgets/build.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edharness.h"
#include "edmcp/edmcp.h"

namespace {

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int32_t make(ed_state* ed, ed_pool* pool, const char* type, const char* text0) {
    int32_t b = blk_new(pool, qv_type_block_find(ed->runtime, type));
    if (b < 0) {
        std::fprintf(stderr, "edmcp_bench: no block %s\n", type);
        std::exit(1);
    }
    if (text0) std::snprintf(pool->blocks[b].input_text[0], ED_INPUT_TEXT, "%s", text0);
    return b;
}

// One scratchblocks text of `stacks` stacks, each a hat and 17 blocks.
std::string import_text(int stacks) {
    std::string code;
    for (int s = 0; s < stacks; ++s) {
        code += "quando a bandeira for clicado\\n";
        for (int b = 0; b < 17; ++b)
            code += "diga [pilha " + std::to_string(s) + " linha " + std::to_string(b) + "]\\n";
        code += "\\n";
    }
    return code;
}

// The median time of add_scratchblocks of that text into an emptied tab.
bool time_import(edh::harness* h, int stacks, int runs) {
    ed_state* ed = edh::editor(h);
    std::string message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                          R"("params":{"name":"add_scratchblocks","arguments":{"code":")" +
                          import_text(stacks) + R"("}}})";
    std::vector<double> times;
    int32_t blocks = 0;
    for (int r = 0; r < runs; ++r) {
        edh::build(h, R"({"clear": true, "stacks": []})");
        int status = 0;
        double t0 = now_ms();
        char* reply = ed_mcp_handle(ed, message.c_str(), &status);
        times.push_back(now_ms() - t0);
        bool failed = !reply || std::strstr(reply, "\"isError\":true");
        std::free(reply);
        const ed_pool& pool = ed->tabs[ed->current_tab].pool;
        blocks = 0;
        for (int32_t i = 0; i < pool.count; ++i) blocks += pool.blocks[i].used ? 1 : 0;
        if (failed || pool.tops_count != stacks) {
            std::fprintf(stderr, "edmcp_bench: add_scratchblocks of %d stacks failed\n", stacks);
            return false;
        }
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("add_scratchblocks, %d stacks (%d blocks) in one text\n", stacks, blocks);
    std::printf("  quovix: median %.1f ms (%.3f ms a stack), min %.1f ms over %d runs\n", median,
                median / stacks, times.front(), runs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int stacks = argc > 1 ? std::atoi(argv[1]) : 2000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    edh::harness* h = edh::open();
    if (!h) return 1;
    ed_state* ed = edh::editor(h);
    edh::build(h, R"({"clear": true, "stacks": []})");
    ed_pool* pool = &ed->tabs[ed->current_tab].pool;
    for (int s = 0; s < stacks; ++s) {
        int32_t hat = make(ed, pool, "Events.WhenRun", nullptr);
        int32_t rep = make(ed, pool, "Control.Repeat", "3");
        int32_t print = make(ed, pool, "IO.Print", "oi");
        int32_t add = make(ed, pool, "Math.Add", "1");
        pool->blocks[hat].x = 40 + (float)(s % 7) * 300;
        pool->blocks[hat].y = 40 + (float)(s / 7) * 160;
        top_add(pool, hat);
        top_add(pool, rep);
        top_add(pool, print);
        top_add(pool, add);
        attach_insert(pool, hat, 0, rep);
        attach_insert(pool, rep, 1, print);
        attach_arg(pool, rep, 0, add);
    }
    const char* message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                          R"("params":{"name":"list_stacks","arguments":{}}})";
    std::vector<double> times;
    size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        int status = 0;
        double t0 = now_ms();
        char* reply = ed_mcp_handle(ed, message, &status);
        times.push_back(now_ms() - t0);
        bytes = reply ? std::strlen(reply) : 0;
        if (!reply || std::strstr(reply, "\"isError\":true")) {
            std::fprintf(stderr, "edmcp_bench: list_stacks failed\n");
            return 1;
        }
        std::free(reply);
    }
    std::sort(times.begin(), times.end());
    std::printf("list_stacks, %d stacks (%d blocks), reply %zu bytes\n", stacks, pool->count,
                bytes);
    std::printf("  quovix: median %.1f ms, min %.1f ms, max %.1f ms over %d runs (budget 200 ms)\n",
                times[times.size() / 2], times.front(), times.back(), runs);
    std::vector<int> imports;
    for (int i = 3; i < argc; ++i) imports.push_back(std::atoi(argv[i]));
    if (imports.empty()) imports = {166, 555};
    for (int n : imports)
        if (n > 0 && !time_import(h, n, std::min(runs, 3))) return 1;
    edh::close(h);
    return 0;
}
