// libFuzzer: any text read as a project is refused or gives a record whose links are safe
// to walk, and that record can be written in every format.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_blueprint.h"

namespace {

// A link is either -1, meaning none, or the index of a used slot below the count.
bool linked(const qv_bp_tab* t, int c) {
    return c == -1 || (c >= 0 && c < t->slot_count && t->blocks[c].used);
}

// Aborts on the first broken rule, because libFuzzer records an abort as a crash and keeps the
// input that caused it.
void check(const qv_bp_project* p) {
    if (p->tab_count < 0 || p->tab_count > QV_BP_MAX_TABS) std::abort();
    for (int i = 0; i < p->tab_count; ++i) {
        const qv_bp_tab* t = &p->tabs[i];
        if (t->slot_count > t->slot_cap) std::abort();
        // Counts for each slot how many next, sub, args and top entries name it. With block 0's
        // next and block 1's sub[0] both 2, holders[2] ends at 2 and the check aborts.
        std::vector<int> holders(static_cast<size_t>(t->slot_count), 0);
        for (int s = 0; s < t->slot_count; ++s) {
            const qv_bp_block& b = t->blocks[s];
            if (!b.used) continue;
            if (!linked(t, b.next) || !linked(t, b.parent)) std::abort();
            if (b.next >= 0) ++holders[b.next];
            for (int c : b.sub) {
                if (!linked(t, c)) std::abort();
                if (c >= 0) ++holders[c];
            }
            for (int c : b.args) {
                if (!linked(t, c)) std::abort();
                if (c >= 0) ++holders[c];
            }
        }
        for (int k = 0; k < t->top_count; ++k) {
            int v = t->top[k];
            if (!linked(t, v) || v < 0) std::abort();
            ++holders[v];
        }
        for (int s = 0; s < t->slot_count; ++s)
            if (t->blocks[s].used && holders[s] != 1) std::abort();  // one holder, none lost
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input has no terminating NUL, so it is copied into a string that adds one. A zero byte
    // inside the input ends the text early.
    std::string text(reinterpret_cast<const char*>(data), size);
    char err[160];
    qv_bp_project* p = qv_blueprint_parse(text.c_str(), QV_BP_JSON, err, sizeof err);
    if (!p) return 0;
    check(p);
    for (int f : {QV_BP_JSON, QV_BP_XML, QV_BP_CSV}) std::free(qv_blueprint_serialize(p, f, 1));
    qv_blueprint_free(p);
    return 0;
}
