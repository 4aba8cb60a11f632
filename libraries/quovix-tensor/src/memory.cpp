// The engine's allocations, with one fault-injection point so tests can check that every
// failure is reported and leaves nothing half done.
#include "tensor_internal.h"

#include <atomic>
#include <cstdlib>

namespace qvt {

namespace {

std::atomic<int> s_fail_in{-1};
std::atomic<size_t> s_largest{0};

bool should_fail(size_t bytes) {
    size_t seen = s_largest.load(std::memory_order_relaxed);
    while (bytes > seen && !s_largest.compare_exchange_weak(seen, bytes)) {
    }
    if (s_fail_in.load(std::memory_order_relaxed) < 0) return false;
    return s_fail_in.fetch_sub(1) == 0;
}

}  // namespace

void* mem_alloc(size_t bytes) { return should_fail(bytes) ? nullptr : std::malloc(bytes ? bytes : 1); }

void* mem_calloc(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    return should_fail(bytes) ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}

void* mem_realloc(void* old, size_t bytes) {
    return should_fail(bytes) ? nullptr : std::realloc(old, bytes ? bytes : 1);
}

void mem_free(void* p) { std::free(p); }

void mem_fail_nth(int n) { s_fail_in.store(n < 0 ? -1 : n); }

size_t mem_largest_request(bool reset) {
    return reset ? s_largest.exchange(0) : s_largest.load();
}

}  // namespace qvt
