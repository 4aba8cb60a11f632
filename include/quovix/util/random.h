// The 64-bit generator behind the random blocks: xoshiro256** seeded through splitmix64.
// Header-only, shared by the libraries that draw numbers (they never link each other);
// not part of the host API. Each library keeps its own state.
#pragma once

#include <cstdint>

namespace quovix::util {

struct xoshiro256ss {
    uint64_t s[4];  // all zero until seeded

    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t next() {
        uint64_t result = rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

    void seed(uint64_t seed) {
        for (uint64_t& word : s) {  // splitmix64 spreads the seed over the state
            uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
    }
};

}  // namespace quovix::util
