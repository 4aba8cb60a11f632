// The process's random numbers for tensors: xoshiro128+ seeded through SplitMix64,
// uniform floats from its top 24 bits and normal floats by Marsaglia's polar method.
#include "tensor_internal.h"

#include <unistd.h>

#include <cmath>
#include <ctime>

// The normal numbers are part of a published reference stream: no fused multiply-adds.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace qvt {

uint32_t s_rng[4];
uint8_t s_rng_seeded;
float s_spare;
uint8_t s_has_spare;

namespace {

uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

void qt_seed(uint32_t seed) {
    for (uint64_t i = 0; i < 4; ++i) {
        uint64_t z = static_cast<uint64_t>(seed) + (i + 2) * 0x9E3779B97F4A7C15ull;
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        s_rng[i] = static_cast<uint32_t>(z) | 1u;  // odd words: the state is never all zero
    }
    s_rng_seeded = 1;
}

uint32_t rng_step() {
    if (!s_rng_seeded)
        qt_seed(static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(std::time(nullptr)));
    uint32_t result = s_rng[0] + s_rng[3];
    uint32_t t = s_rng[1] << 9;
    s_rng[2] ^= s_rng[0];
    s_rng[3] ^= s_rng[1];
    s_rng[1] ^= s_rng[2];
    s_rng[0] ^= s_rng[3];
    s_rng[2] ^= t;
    s_rng[3] = rotl(s_rng[3], 11);
    return result;
}

float qt_randu() { return static_cast<float>(rng_step() >> 8) * (1.0f / 16777216.0f); }

float qt_randn() {
    if (s_has_spare) {
        s_has_spare = 0;
        return s_spare;
    }
    float u, v, s;
    do {
        u = 2.0f * qt_randu() - 1.0f;
        v = 2.0f * qt_randu() - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f);
    float m = std::sqrt(-2.0f * std::log(s) / s);
    s_spare = v * m;
    s_has_spare = 1;
    return u * m;
}

qv_tensor* qt_permutation(int32_t n) {
    if (n < 0) {
        qt_set_error("permutação de %d", n);
        return nullptr;
    }
    qv_tensor* t = qt_alloc(1, &n);
    if (!t) return nullptr;
    for (int32_t i = 0; i < n; ++i) t->data[i] = static_cast<float>(i + 1);
    for (int32_t i = n - 1; i >= 1; --i) {
        auto j = static_cast<int32_t>(static_cast<float>(i + 1) * qt_randu());
        if (j > i) j = i;
        float x = t->data[i];
        t->data[i] = t->data[j];
        t->data[j] = x;
    }
    return t;
}

}  // namespace qvt
