#!/usr/bin/env python3
"""PyTorch autograd's loss and gradients for the small graphs of torch_reference_test.cpp.

Usage: torch_reference.py GRAPH INPUTS.qvt OUT.qvt [GRAPH INPUTS.qvt OUT.qvt ...]

Reads the graph's inputs (QVT1), rebuilds the same graph in double precision, runs
backward and writes the loss followed by the gradient of every input that takes one.
Exit status 77 when torch is missing."""
import sys

try:
    import torch
except ImportError:
    sys.exit(77)

from numpy_reference import read_qvt, write_qvt


def mlp(x, w1, b1, w2, t):
    h = (x @ w1 + b1).abs()
    return ((h @ w2 - t) ** 2).mean()


def broadcast(a, b, c, d):
    return ((a * b + c) / d).sum()


def shapes(a):
    t = a.reshape(3, 8).transpose(0, 1)
    c = torch.cat([t[2:6], t.flip(-1)], 0)
    return torch.sqrt(c * c + 1).sum()


def reductions(a):
    m = a.max(1, keepdim=True).values
    lse = torch.log(torch.exp(a - m).sum(1, keepdim=True)) + m
    mu = a.mean(0)
    return lse.mean() + (mu * mu).sum()


def gather(emb, idx):
    g = emb[idx.reshape(-1).long() - 1]
    return (torch.log(g * g + 1) * 0.5).sum()


def batched(a, w, v):
    z = (a @ w) @ v
    return (z ** 2 * 0.1).sum()


GRAPHS = {
    "mlp": (mlp, [True, True, True, True, False]),
    "broadcast": (broadcast, [True, True, True, True]),
    "shapes": (shapes, [True]),
    "reductions": (reductions, [True]),
    "gather": (gather, [True, False]),
    "batched": (batched, [True, True, True]),
}


def main():
    # GRAPH IN OUT, as many times as there are graphs: torch starts slowly, so once for all
    args = sys.argv[1:]
    for at in range(0, len(args) - 2, 3):
        name, in_path, out_path = args[at:at + 3]
        fn, takes_grad = GRAPHS[name]
        xs = [torch.tensor(a, dtype=torch.float64, requires_grad=g)
              for a, g in zip(read_qvt(in_path), takes_grad)]
        loss = fn(*xs)
        loss.backward()
        out = [loss.detach().numpy()] + [x.grad.numpy() for x, g in zip(xs, takes_grad) if g]
        write_qvt(out_path, out)


if __name__ == "__main__":
    main()
