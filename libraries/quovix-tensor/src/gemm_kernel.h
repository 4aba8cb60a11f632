// The matrix product's micro-kernel builds. Each computes one 6 x 16 tile of C from a
// packed sliver of A (kc steps of 6 rows) and one of B (kc steps of 16 columns), loading
// the tile first so every element still receives its products in increasing k, one at a
// time; the builds differ only by the rounding of the fused multiply-add.
#pragma once

#include <cstdint>

namespace qvt {

constexpr int64_t k_gemm_mr = 6;
constexpr int64_t k_gemm_nr = 16;

// How a micro-kernel starts from the tile of C: adding to it, overwriting it (beta 0, the
// old numbers never read), or scaling it by beta first (rounded, as a separate step).
enum { MICRO_ADD = 0, MICRO_SET = 1, MICRO_SCALE = 2 };

struct gemm_kernel {
    const char* name;
    // C[0..5][0..15] (+)= sum over k of a[k*6 + row] * b[k*16 + column]; C rows ldc apart.
    // a and b are 32-byte aligned.
    void (*micro)(int64_t kc, const float* a, const float* b, float* c, int64_t ldc, int mode, float beta);
};

extern const gemm_kernel k_kernel_default;  // SSE2, separate multiply and add
extern const gemm_kernel k_kernel_avx2;     // AVX2 with fused multiply-add

}  // namespace qvt
