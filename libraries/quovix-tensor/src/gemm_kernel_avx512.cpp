// The AVX-512 micro-kernel: 8 x 32 tiles with fused multiply-add. This file alone is
// compiled with -mavx512f; it runs only where the processor reports that feature.
#include "gemm_kernel.h"

#include <immintrin.h>

namespace qvt {

namespace {

constexpr int k_rows = 8;

// Sixteen accumulators (8 rows x 2 vectors of 16) and two B vectors; each A value is
// broadcast from memory by the multiply-add itself. Two multiply-adds per B vector pair
// and row keep both FMA units busy, and 8 x 32 divides the usual power-of-two sizes, so
// few tiles go through the edge copy.
void micro_avx512(int64_t kc, const float* a, const float* b, float* c, int64_t ldc, int mode,
                  float beta) {
    __m512 lo[k_rows], hi[k_rows];
    if (mode == MICRO_SET) {
        for (int r = 0; r < k_rows; ++r) lo[r] = hi[r] = _mm512_setzero_ps();
    } else {
        for (int r = 0; r < k_rows; ++r) {
            lo[r] = _mm512_loadu_ps(c + r * ldc);
            hi[r] = _mm512_loadu_ps(c + r * ldc + 16);
        }
        if (mode == MICRO_SCALE) {
            const __m512 s = _mm512_set1_ps(beta);
            for (int r = 0; r < k_rows; ++r) {
                lo[r] = _mm512_mul_ps(lo[r], s);
                hi[r] = _mm512_mul_ps(hi[r], s);
            }
        }
    }
#pragma GCC unroll 1
    for (int64_t k = 0; k < kc; ++k, a += k_rows, b += 32) {
        const __m512 b0 = _mm512_load_ps(b), b1 = _mm512_load_ps(b + 16);
#pragma GCC unroll 8
        for (int r = 0; r < k_rows; ++r) {
            const __m512 av = _mm512_set1_ps(a[r]);
            lo[r] = _mm512_fmadd_ps(av, b0, lo[r]);
            hi[r] = _mm512_fmadd_ps(av, b1, hi[r]);
        }
    }
    for (int r = 0; r < k_rows; ++r) {
        _mm512_storeu_ps(c + r * ldc, lo[r]);
        _mm512_storeu_ps(c + r * ldc + 16, hi[r]);
    }
}

}  // namespace

const gemm_kernel k_kernel_avx512 = {
    .name = "avx512", .mr = k_rows, .nr = 32, .micro = micro_avx512};

}  // namespace qvt
