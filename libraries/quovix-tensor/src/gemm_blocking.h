// How the matrix product is cut for the caches: the depth of packed slivers, the blocks of
// slivers a task computes, the panels and the depth groups, all chosen from the cache
// sizes and the bound micro-kernel's tile. The choice is a pure function of those, so it
// can be checked for any processor on any other.
#pragma once

#include "gemm_kernel.h"

#include <cstdint>

namespace qvt {

// Cache sizes in bytes: L1 data and L2 of one core, L3 of the processor.
struct gemm_caches {
    int64_t l1, l2, l3;
};

struct gemm_blocking {
    int64_t kc;             // depth steps of a packed sliver (a multiple of 16)
    int64_t block_rows;     // A slivers of one block (slivers sharing each B sliver)
    int64_t block_cols;     // B slivers of one block on a single thread
    int64_t private_bytes;  // one depth of the copies a task packs for itself
    int64_t mc;             // rows of a packed A slab (a multiple of mr)
    int64_t nc;             // columns of a packed B panel (a multiple of nr)
    uint64_t group_floats;  // packed copies of one depth group, in floats
};

// Bounds every choice stays within, whatever the caches say.
constexpr int64_t k_gemm_kc_min = 64, k_gemm_kc_max = 512;
constexpr int64_t k_gemm_mc_max = 3072, k_gemm_nc_max = 4096;
constexpr int64_t k_gemm_group_min = int64_t(16) << 20, k_gemm_group_max = int64_t(64) << 20;

// The processor's cache sizes (the C library's, else sysfs), passed through
// gemm_sane_caches.
gemm_caches gemm_read_caches();
// The data and unified caches described under a sysfs folder such as
// /sys/devices/system/cpu/cpu0/cache (index*/level, type, size); 0 for a level that is
// missing or unreadable.
gemm_caches gemm_sysfs_caches(const char* root);
// Replaces what cannot be right (nothing reported, or sizes no processor has) by modest
// sizes, so a virtual machine's odd reports still give working blocks.
gemm_caches gemm_sane_caches(gemm_caches raw);
// The blocking for a kernel of mr x nr tiles on caches of these (sane) sizes.
gemm_blocking gemm_choose_blocking(const gemm_caches& caches, int64_t mr, int64_t nr);

// Test and benchmark hooks: block as if the caches had these sizes (null: the processor's
// again); returns the sizes used before. The blocking in use now.
gemm_caches gemm_use_caches(const gemm_caches* caches);
gemm_blocking gemm_current_blocking();

// How a product of these sizes on this many threads would be cut, with the bound kernel and
// blocking (nothing is computed): for tests and the benchmark.
enum { GEMM_PANELS = 0, GEMM_PRIVATE = 1, GEMM_GROUPS = 2, GEMM_PANELS_POOL = 3 };
struct gemm_plan_info {
    int path;
    int64_t kc;
    int64_t rows_per_block, cols_per_block;  // one task's block of C
    int64_t tasks;
    int64_t group_depths;  // depth groups: depths of kc steps per group
    // Private blocks: one depth of a task's own copies; otherwise one depth of a block's A.
    uint64_t task_bytes;
};
gemm_plan_info gemm_plan(int64_t m, int64_t n, int64_t k, int64_t threads);

}  // namespace qvt
