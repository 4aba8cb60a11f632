// The matrix product's micro-kernel builds. Each computes one mr x nr tile of C from a
// packed sliver of A (kc steps of mr rows) and one of B (kc steps of nr columns), loading
// the tile first so every element still receives its products in increasing k, one at a
// time; the builds differ only by the rounding of the fused multiply-add. The tile's shape
// belongs to the build; the packed depth and the blocks follow it and the caches.
#pragma once

#include <cstdint>

namespace qvt {

// The largest tile any build computes (the edge tiles' copy is this size).
constexpr int64_t k_gemm_max_tile = 8 * 32;

// How a micro-kernel starts from the tile of C: adding to it, overwriting it (beta 0, the
// old numbers never read), or scaling it by beta first (rounded, as a separate step).
enum { MICRO_ADD = 0, MICRO_SET = 1, MICRO_SCALE = 2 };

struct gemm_kernel {
    const char* name;
    // The tile: mr rows (a multiple of 2, at least 4) by nr columns (a multiple of 16).
    int64_t mr, nr;
    // C[0..mr-1][0..nr-1] (+)= sum over k of a[k*mr + row] * b[k*nr + column]; C rows ldc
    // apart. a and b are 64-byte aligned.
    void (*micro)(int64_t kc, const float* a, const float* b, float* c, int64_t ldc, int mode,
                  float beta);
};

extern const gemm_kernel k_kernel_default;  // SSE2, separate multiply and add; 6 x 16
extern const gemm_kernel k_kernel_avx2;     // AVX2 with fused multiply-add; 6 x 16
extern const gemm_kernel k_kernel_avx512;   // AVX-512 with fused multiply-add; 8 x 32

}  // namespace qvt
