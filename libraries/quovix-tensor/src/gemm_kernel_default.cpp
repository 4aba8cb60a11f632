// The baseline micro-kernel: SSE2, which every 64-bit x86 processor has. The 6 x 16 tile
// is done as two 6 x 8 halves so the twelve accumulators of a half fit the registers.
#include "gemm_kernel.h"

#include <emmintrin.h>

namespace qvt {

namespace {

void micro_default(int64_t kc, const float* a, const float* b, float* c, int64_t ldc, int mode,
                   float beta) {
    const __m128 scale = _mm_set1_ps(beta);
    for (int half = 0; half < 2; ++half) {
        float* ch = c + half * 8;
        const float* bh = b + half * 8;
        __m128 acc[6][2];
        for (int r = 0; r < 6; ++r) {
            if (mode == MICRO_SET) {
                acc[r][0] = acc[r][1] = _mm_setzero_ps();
                continue;
            }
            acc[r][0] = _mm_loadu_ps(ch + r * ldc);
            acc[r][1] = _mm_loadu_ps(ch + r * ldc + 4);
            if (mode == MICRO_SCALE) {
                acc[r][0] = _mm_mul_ps(acc[r][0], scale);
                acc[r][1] = _mm_mul_ps(acc[r][1], scale);
            }
        }
        const float* ap = a;
        for (int64_t k = 0; k < kc; ++k, ap += 6, bh += 16) {
            __m128 b0 = _mm_load_ps(bh), b1 = _mm_load_ps(bh + 4);
            for (int r = 0; r < 6; ++r) {
                __m128 av = _mm_set1_ps(ap[r]);
                acc[r][0] = _mm_add_ps(acc[r][0], _mm_mul_ps(av, b0));
                acc[r][1] = _mm_add_ps(acc[r][1], _mm_mul_ps(av, b1));
            }
        }
        for (int r = 0; r < 6; ++r) {
            _mm_storeu_ps(ch + r * ldc, acc[r][0]);
            _mm_storeu_ps(ch + r * ldc + 4, acc[r][1]);
        }
    }
}

}  // namespace

const gemm_kernel k_kernel_default = {
    .name = "default", .mr = 6, .nr = 16, .micro = micro_default};

}  // namespace qvt
