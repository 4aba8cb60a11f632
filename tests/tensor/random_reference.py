#!/usr/bin/env python3
"""Independent reference of the tensor library's random numbers.

Written from the published algorithms: SplitMix64 seeding of a xoshiro128+ state, uniform
floats from the top 24 bits, Marsaglia's polar method in single precision, and the
Fisher-Yates permutation. Prints, for one 32-bit seed, a JSON object with the state after
seeding and the streams the test compares."""
import json
import math
import struct
import sys

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def f32(x):
    """Rounds a Python float to IEEE single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Generator:
    def __init__(self, seed):
        self.s = []
        for i in range(4):
            z = (seed + (i + 2) * 0x9E3779B97F4A7C15) & M64
            z ^= z >> 30
            z = (z * 0xBF58476D1CE4E5B9) & M64
            z ^= z >> 27
            z = (z * 0x94D049BB133111EB) & M64
            z ^= z >> 31
            self.s.append((z & M32) | 1)
        self.spare = None

    def step(self):
        s = self.s
        result = (s[0] + s[3]) & M32
        t = (s[1] << 9) & M32
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = ((s[3] << 11) | (s[3] >> 21)) & M32
        return result

    def uniform(self):
        return f32((self.step() >> 8) * 2.0 ** -24)

    def normal(self):
        if self.spare is not None:
            x, self.spare = self.spare, None
            return x
        while True:
            u = f32(f32(2.0 * self.uniform()) - 1.0)
            v = f32(f32(2.0 * self.uniform()) - 1.0)
            s = f32(f32(u * u) + f32(v * v))
            if s < 1.0 and s != 0.0:
                break
        m = f32(math.sqrt(f32(f32(-2.0 * f32(math.log(s))) / s)))
        self.spare = f32(v * m)
        return f32(u * m)

    def permutation(self, n):
        p = [float(i + 1) for i in range(n)]
        for i in range(n - 1, 0, -1):
            j = min(int(f32(float(i + 1) * self.uniform())), i)
            p[i], p[j] = p[j], p[i]
        return p


def main():
    seed = int(sys.argv[1], 0) & M32
    g = Generator(seed)
    out = {"state": list(g.s)}
    out["steps"] = [g.step() for _ in range(64)]
    g = Generator(seed)
    out["uniform"] = [g.uniform() for _ in range(1000)]
    out["normal"] = [g.normal() for _ in range(1000)]
    out["permutation"] = g.permutation(50)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
