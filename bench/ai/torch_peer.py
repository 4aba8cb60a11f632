#!/usr/bin/python3
"""PyTorch's training steps per second for the shapes of ai_bench, at 1, 4 and 8 threads.

Prints one line per model: name, then steps per second at each thread count."""
import sys
import time

try:
    import torch
    import torch.nn as nn
    import torch.nn.functional as F
except ImportError:
    sys.exit(77)

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 1.5


def mlp(sizes):
    layers = []
    for a, b in zip(sizes, sizes[1:]):
        layers += [nn.Linear(a, b), nn.ReLU()]
    return nn.Sequential(*layers[:-1])


def cnn():
    return nn.Sequential(nn.Conv2d(3, 16, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
                         nn.Conv2d(16, 32, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
                         nn.Flatten(), nn.Linear(32 * 8 * 8, 10))


def rate(model, x, y):
    opt = torch.optim.Adam(model.parameters(), lr=1e-3)

    def step():
        opt.zero_grad()
        F.cross_entropy(model(x), y).backward()
        opt.step()

    for _ in range(3):
        step()
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < SECONDS:
        step()
        n += 1
    return n / (time.perf_counter() - start)


torch.manual_seed(0)
cases = [("mlp_2_64_64_3", lambda: mlp([2, 64, 64, 3]), (256, 2), 3),
         ("mlp_784_256_10", lambda: mlp([784, 256, 10]), (128, 784), 10),
         ("cnn_3_16_32", cnn, (64, 3, 32, 32), 10)]
for name, make, shape, classes in cases:
    x = torch.randn(*shape)
    y = torch.randint(0, classes, (shape[0],))
    rates = []
    for threads in (1, 4, 8):
        torch.set_num_threads(threads)
        rates.append(rate(make(), x, y))
    print(name, " ".join("%.1f" % r for r in rates), flush=True)
