#!/usr/bin/env python3
"""numpy's figures beside the tensor benchmark's elementwise and axis-sum rows (same sizes,
float32)."""
import timeit

import numpy as np

print("numpy %s: items per second (float32)" % np.__version__)
rng = np.random.default_rng(1)
for n in (1000, 100000, 10000000):
    a = rng.uniform(-1, 1, n).astype(np.float32)
    b = rng.uniform(-1, 1, n).astype(np.float32)
    for name, fn in (("add", lambda: np.add(a, b)), ("sum", lambda: a.sum())):
        number = max(1, int(2e8 // n) // 50)
        best = min(timeit.repeat(fn, number=number, repeat=7)) / number
        print("numpy_%s/%d  %10.3f us  %8.3f G items/s" % (name, n, best * 1e6, n / best / 1e9))
for rows, cols, axis in ((1000, 1000, 0), (1000, 1000, 1), (10, 1000000, 1), (1000000, 10, 0),
                         (1000000, 10, 1)):
    a = rng.uniform(-1, 1, (rows, cols)).astype(np.float32)
    n = rows * cols
    number = max(1, int(2e8 // n) // 50)
    best = min(timeit.repeat(lambda: a.sum(axis=axis), number=number, repeat=7)) / number
    print("numpy_sum_axis/rows:%d/cols:%d/axis:%d  %10.3f us  %8.3f G items/s"
          % (rows, cols, axis, best * 1e6, n / best / 1e9))
