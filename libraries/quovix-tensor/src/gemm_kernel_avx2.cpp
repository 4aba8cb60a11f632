// The fast micro-kernel: AVX2 with fused multiply-add. This file alone is compiled with
// -mavx2 -mfma; it runs only where the processor reports both features.
#include "gemm_kernel.h"

#include <immintrin.h>

namespace qvt {

namespace {

// Twelve accumulators (6 rows x 2 vectors of 8), two B vectors and one broadcast A value:
// 15 of the 16 registers, two fused multiply-adds per B load pair and row.
void micro_avx2(int64_t kc, const float* a, const float* b, float* c, int64_t ldc, int mode,
                float beta) {
    // The digits are row and vector: c21 holds columns 8..15 of row 2. All twelve live through the
    // whole depth loop, so C is touched only once before it and once after it, whatever kc is.
    __m256 c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
    if (mode == MICRO_SET) {
        // C is not read at all in this mode, so it may be uninitialised or hold NaN; scaling by a
        // beta of 0 would instead carry a NaN into the result. With kc 0 the tile ends up as
        // zeros.
        c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = _mm256_setzero_ps();
    } else {
        // C comes with no alignment promise, hence the unaligned loads, and ldc counts floats:
        // with ldc 100, c21 is read from c + 208. The full 6 x 16 tile is read and later written,
        // so a smaller edge tile must be computed in a buffer of full size.
        c00 = _mm256_loadu_ps(c), c01 = _mm256_loadu_ps(c + 8);
        c10 = _mm256_loadu_ps(c + ldc), c11 = _mm256_loadu_ps(c + ldc + 8);
        c20 = _mm256_loadu_ps(c + 2 * ldc), c21 = _mm256_loadu_ps(c + 2 * ldc + 8);
        c30 = _mm256_loadu_ps(c + 3 * ldc), c31 = _mm256_loadu_ps(c + 3 * ldc + 8);
        c40 = _mm256_loadu_ps(c + 4 * ldc), c41 = _mm256_loadu_ps(c + 4 * ldc + 8);
        c50 = _mm256_loadu_ps(c + 5 * ldc), c51 = _mm256_loadu_ps(c + 5 * ldc + 8);
        // Only the old numbers are scaled, before a product is added: an old 2 with beta 0.5 and a
        // product of 3 gives 1 + 3 = 4. When a product's depth is split over several calls, only
        // the first may use this mode, or earlier products would be scaled too. In the adding mode
        // beta is ignored.
        if (mode == MICRO_SCALE) {
            __m256 s = _mm256_set1_ps(beta);
            c00 = _mm256_mul_ps(c00, s), c01 = _mm256_mul_ps(c01, s), c10 = _mm256_mul_ps(c10, s);
            c11 = _mm256_mul_ps(c11, s), c20 = _mm256_mul_ps(c20, s), c21 = _mm256_mul_ps(c21, s);
            c30 = _mm256_mul_ps(c30, s), c31 = _mm256_mul_ps(c31, s), c40 = _mm256_mul_ps(c40, s);
            c41 = _mm256_mul_ps(c41, s), c50 = _mm256_mul_ps(c50, s), c51 = _mm256_mul_ps(c51, s);
        }
    }
// One depth step uses 6 floats of A and 16 of B. The aligned loads fault unless bp is a multiple
// of 32 bytes, which a 64-byte aligned sliver keeps as b advances by 16 floats. Each accumulator
// is both addend and result, which fixes the order in which an element receives its products.
#define QVT_STEP(ap, bp)                                               \
    do {                                                               \
        __m256 b0 = _mm256_load_ps(bp), b1 = _mm256_load_ps((bp) + 8); \
        __m256 av = _mm256_broadcast_ss(ap);                           \
        c00 = _mm256_fmadd_ps(av, b0, c00);                            \
        c01 = _mm256_fmadd_ps(av, b1, c01);                            \
        av = _mm256_broadcast_ss((ap) + 1);                            \
        c10 = _mm256_fmadd_ps(av, b0, c10);                            \
        c11 = _mm256_fmadd_ps(av, b1, c11);                            \
        av = _mm256_broadcast_ss((ap) + 2);                            \
        c20 = _mm256_fmadd_ps(av, b0, c20);                            \
        c21 = _mm256_fmadd_ps(av, b1, c21);                            \
        av = _mm256_broadcast_ss((ap) + 3);                            \
        c30 = _mm256_fmadd_ps(av, b0, c30);                            \
        c31 = _mm256_fmadd_ps(av, b1, c31);                            \
        av = _mm256_broadcast_ss((ap) + 4);                            \
        c40 = _mm256_fmadd_ps(av, b0, c40);                            \
        c41 = _mm256_fmadd_ps(av, b1, c41);                            \
        av = _mm256_broadcast_ss((ap) + 5);                            \
        c50 = _mm256_fmadd_ps(av, b0, c50);                            \
        c51 = _mm256_fmadd_ps(av, b1, c51);                            \
    } while (0)
    // One depth step per iteration: unrolled by hand, the compiler ran out of registers
    // and spilled accumulators.
#pragma GCC unroll 1
    for (int64_t k = 0; k < kc; ++k, a += 6, b += 16) QVT_STEP(a, b);
#undef QVT_STEP
    // The same addresses as the loads, written only after the last depth step. Columns from 16 on
    // in each row are left alone, so neighbouring tiles are not disturbed.
    _mm256_storeu_ps(c, c00);
    _mm256_storeu_ps(c + 8, c01);
    _mm256_storeu_ps(c + ldc, c10);
    _mm256_storeu_ps(c + ldc + 8, c11);
    _mm256_storeu_ps(c + 2 * ldc, c20);
    _mm256_storeu_ps(c + 2 * ldc + 8, c21);
    _mm256_storeu_ps(c + 3 * ldc, c30);
    _mm256_storeu_ps(c + 3 * ldc + 8, c31);
    _mm256_storeu_ps(c + 4 * ldc, c40);
    _mm256_storeu_ps(c + 4 * ldc + 8, c41);
    _mm256_storeu_ps(c + 5 * ldc, c50);
    _mm256_storeu_ps(c + 5 * ldc + 8, c51);
}

}  // namespace

// mr and nr must agree with the steps of 6 and 16 in the loop and with the twelve accumulators,
// since they tell the rest of the engine how slivers are laid out. The declaration in
// gemm_kernel.h is what gives this const object external linkage.
const gemm_kernel k_kernel_avx2 = {
    .name = "avx2", .mr = 6, .nr = 16, .micro = micro_avx2};

}  // namespace qvt
