// The engine's allocations, with one fault-injection point so tests can check that every
// failure is reported and leaves nothing half done.
//
// Number buffers of 4 MiB and more are mapped directly and marked for transparent huge
// pages: a fresh buffer then costs a handful of page faults instead of one per 4 KiB,
// and mapped memory arrives zero-filled.
#include "tensor_internal.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qvt {

namespace {

constexpr size_t k_mapped = size_t(4) << 20;
constexpr size_t k_huge = size_t(2) << 20;
constexpr size_t k_page = 4096;

std::atomic<int> s_fail_in{-1};
std::atomic<size_t> s_largest{0};

bool should_fail(size_t bytes) {
    size_t seen = s_largest.load(std::memory_order_relaxed);
    while (bytes > seen && !s_largest.compare_exchange_weak(seen, bytes)) {}
    if (s_fail_in.load(std::memory_order_relaxed) < 0) return false;
    return s_fail_in.fetch_sub(1) == 0;
}

size_t mapped_length(size_t bytes) { return (bytes + k_page - 1) & ~(k_page - 1); }

void* map_huge(size_t bytes) {
    size_t len = mapped_length(bytes);
    void* raw =
        mmap(nullptr, len + k_huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    // Keep a 2 MiB-aligned window so the kernel can back it with huge pages.
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + k_huge - 1) & ~(uintptr_t(k_huge) - 1);
    if (aligned > start) munmap(raw, aligned - start);
    size_t tail = start + len + k_huge - (aligned + len);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* mem_alloc(size_t bytes) {
    return should_fail(bytes) ? nullptr : std::malloc(bytes ? bytes : 1);
}

void* mem_calloc(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    return should_fail(bytes) ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}

void* mem_realloc(void* old, size_t bytes) {
    return should_fail(bytes) ? nullptr : std::realloc(old, bytes ? bytes : 1);
}

void mem_free(void* p) { std::free(p); }

float* mem_numbers(uint64_t count, bool zero) {
    if (count == 0) count = 1;
    if (count > (SIZE_MAX / sizeof(float))) return nullptr;
    size_t bytes = count * sizeof(float);
    if (should_fail(bytes)) return nullptr;
    if (bytes >= k_mapped) return static_cast<float*>(map_huge(bytes));
    return static_cast<float*>(zero ? std::calloc(count, sizeof(float)) : std::malloc(bytes));
}

void mem_numbers_free(float* p, uint64_t count) {
    if (!p) return;
    if (count == 0) count = 1;
    size_t bytes = count * sizeof(float);
    if (bytes >= k_mapped)
        munmap(p, mapped_length(bytes));
    else
        std::free(p);
}

void mem_fail_nth(int n) { s_fail_in.store(n < 0 ? -1 : n); }

size_t mem_largest_request(bool reset) { return reset ? s_largest.exchange(0) : s_largest.load(); }

}  // namespace qvt
