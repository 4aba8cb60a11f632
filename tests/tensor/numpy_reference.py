#!/usr/bin/env python3
"""numpy's results for the cases of numpy_reference_test.cpp.

Usage: numpy_reference.py CASES.json INPUTS.qvt EXPECTED.qvt

Reads the inputs (QVT1, with its own reader), applies each case's operation with numpy
and writes one result per case (QVT1). Exit status 77 when numpy is missing."""
import json
import struct
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(77)


def read_qvt(path):
    data = open(path, "rb").read()
    assert data[:4] == b"QVT1"
    (count,) = struct.unpack_from("<I", data, 4)
    pos, out = 8, []
    for _ in range(count):
        (ndim,) = struct.unpack_from("<I", data, pos)
        pos += 4
        shape = struct.unpack_from("<%di" % ndim, data, pos)
        pos += 4 * ndim
        n = int(np.prod(shape)) if ndim else 1
        out.append(np.frombuffer(data, np.float32, n, pos).reshape(shape).copy())
        pos += 4 * n
    return out


def write_qvt(path, arrays):
    with open(path, "wb") as f:
        f.write(b"QVT1" + struct.pack("<I", len(arrays)))
        for a in arrays:
            a = np.array(a, dtype=np.float32, order="C")  # keeps zero axes
            f.write(struct.pack("<I", a.ndim) + struct.pack("<%di" % a.ndim, *a.shape))
            f.write(a.tobytes())


def f64(x):
    return x.astype(np.float64)


def sum_along(x, ax, keep, mean):
    if ax < 0:
        total = f64(x).sum()
        if mean:
            total = total * np.float64(np.float32(1) / np.float32(x.size)) if x.size else 0.0
        r = np.float32(total)
        return np.full((1,) * x.ndim, r, np.float32) if keep else np.array(r, np.float32)
    r = f64(x).sum(axis=ax, keepdims=bool(keep))
    if mean and x.shape[ax]:
        r = r / x.shape[ax]
    return r.astype(np.float32)


def run(op, xs, args):
    a = xs[0]
    b = xs[1] if len(xs) > 1 else None
    if op == "add":
        return a + b
    if op == "sub":
        return a - b
    if op == "mul":
        return a * b
    if op == "div":
        return a / b
    if op == "scale":
        return a * np.float32(args[0])
    if op == "pow":
        return np.power(f64(a), np.float64(np.float32(args[0]))).astype(np.float32)
    if op == "exp":
        return np.exp(f64(a)).astype(np.float32)
    if op == "log":
        return np.log(f64(a)).astype(np.float32)
    if op == "sqrt":
        return np.sqrt(f64(a)).astype(np.float32)
    if op == "abs":
        return np.abs(a)
    if op == "reshape":
        return a.reshape([int(v) for v in args])
    if op == "flatten":
        return a.reshape(-1) if a.ndim < 2 else a.reshape(a.shape[0], -1)
    if op == "transpose":
        return np.swapaxes(a, int(args[0]), int(args[1]))
    if op == "slice":
        ax = int(args[0]) % a.ndim
        lo, hi = max(int(args[1]), 0), min(int(args[2]), a.shape[ax])
        return np.take(a, range(lo, hi), axis=ax)
    if op == "concat":
        return np.concatenate([a, b], axis=int(args[0]))
    if op == "flip":
        return np.flip(a, axis=int(args[0]))
    if op in ("sum", "mean"):
        return sum_along(a, int(args[0]), int(args[1]), op == "mean")
    if op == "max":
        return np.max(a, axis=int(args[0]), keepdims=bool(args[1]))
    if op == "argmax":
        return (np.argmax(a, axis=int(args[0])) + 1).astype(np.float32)
    if op == "gather":
        rows = np.floor(np.abs(f64(b)) + 0.5) * np.sign(b)  # halves away from zero
        return a[rows.reshape(-1).astype(np.int64) - 1]
    if op == "where":
        return (np.nonzero(a.reshape(-1) == np.float32(args[0]))[0] + 1).astype(np.float32)
    if op == "matmul":
        return np.matmul(f64(a), f64(b)).astype(np.float32)
    raise ValueError("unknown operation " + op)


def main():
    cases = json.load(open(sys.argv[1]))
    inputs = read_qvt(sys.argv[2])
    results, pos = [], 0
    with np.errstate(all="ignore"):
        for case in cases:
            xs = inputs[pos:pos + case["inputs"]]
            pos += case["inputs"]
            results.append(run(case["op"], xs, case["args"]))
    write_qvt(sys.argv[3], results)


if __name__ == "__main__":
    main()
