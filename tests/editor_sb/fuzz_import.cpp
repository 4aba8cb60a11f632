// libFuzzer on the editor's import of scratchblocks text into a tab: any text either places
// its stacks, which then export again, or fails and leaves the tab's links and the user
// blocks exactly as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edharness.h"
#include "sbed/sbed.h"

namespace {

// FNV-1a over every used slot's links and texts and the top-level list.
uint64_t links_hash(const ed_pool* pool) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        mix(&i, sizeof i);
        mix(b.type_name, sizeof b.type_name);
        mix(&b.parent, sizeof b.parent);
        mix(&b.next, sizeof b.next);
        mix(b.mouth, sizeof b.mouth);
        mix(b.input, sizeof b.input);
        mix(b.input_text, sizeof b.input_text);
    }
    mix(pool->tops, sizeof(int32_t) * (size_t)pool->tops_count);
    return h;
}

edh::harness* s_h;
int s_runs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!s_h) {
        s_h = edh::open();
        if (!s_h) std::abort();
        edh::build(s_h, R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
            {"type": "IO.Print", "inputs": ["fixo", ""]}]}]})");
    }
    ed_state* ed = edh::editor(s_h);
    // Now and then the tab starts over, so it does not fill up across runs.
    if (++s_runs % 64 == 0)
        edh::build(s_h, R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"}]}]})");
    ed_pool* pool = &cur_tab(ed)->pool;
    std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t before = links_hash(pool);
    int32_t users = ed->user_count;
    int32_t tops[8];
    char error[200];
    int32_t n =
        ed_scratchblocks_import(ed, pool, text.c_str(), tops, 8, error, 10, 10, sizeof error);
    if (std::memchr(error, 0, sizeof error) == nullptr) std::abort();
    if (n <= 0) {
        if (links_hash(pool) != before || ed->user_count != users) std::abort();
        return 0;
    }
    for (int32_t i = 0; i < n && i < 8; ++i)
        if (!blk_at(pool, tops[i])) std::abort();
    char* again = ed_scratchblocks_export(ed, pool, tops[0]);
    if (!again) std::abort();
    std::free(again);
    return 0;
}
