// Allocation for the importer and exporter, with a countdown that tests use to make the
// n-th allocation fail.
#include "sb_internal.h"

#include <cstdlib>

namespace {
int s_fail_after = 0;

bool fail_now() {
    if (s_fail_after <= 0) return false;
    return --s_fail_after == 0;
}
}  // namespace

extern "C" void qv_sb_fail_allocation_after(int n) { s_fail_after = n; }

namespace qv_sb {

void* sb_malloc(size_t size) { return fail_now() ? nullptr : std::malloc(size ? size : 1); }

void* sb_realloc(void* p, size_t size) {
    return fail_now() ? nullptr : std::realloc(p, size ? size : 1);
}

}  // namespace qv_sb
