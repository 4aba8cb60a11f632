#!/usr/bin/python3
"""Reference values from PyTorch for the AI library's layers, losses and optimisers.

Writes one file per case into the folder given as argument. Each line holds a name, a
shape (comma-separated, "-" for a scalar) and the numbers, all separated by spaces.

Conventions the C++ side follows:
- dense layers compute x @ W + b with W of shape [in, out] (the transpose of nn.Linear);
- LSTM gates are stacked in the order i, f, g, o along the last axis, Wx [F, 4H],
  Wh [H, 4H] and one bias [4H] (PyTorch's b_ih + b_hh);
- GELU is the tanh approximation;
- SGD momentum is v = mu v + g, w -= lr v (PyTorch's, dampening 0);
- classes are 1-based on the C++ side (PyTorch's class + 1);
- attention uses projections Wq, Wk, Wv, Wo of shape [D, D] without bias, the scores
  scaled by 1/sqrt(d) and, when causal, each position sees itself and earlier ones;
- gradients are those of sum(y * R) for a fixed random R (losses: of the loss itself).
"""
import math
import os
import sys

try:
    import torch
    import torch.nn.functional as F
except ImportError:
    sys.exit(77)

torch.manual_seed(1234)
torch.set_default_dtype(torch.float64)
OUT = sys.argv[1]


def t(*shape, lo=-1.0, hi=1.0):
    return (torch.rand(*shape) * (hi - lo) + lo).requires_grad_(True)


def write(case, items):
    with open(os.path.join(OUT, case + ".txt"), "w") as f:
        for name, value in items:
            v = value.detach().to(torch.float64)
            shape = ",".join(str(s) for s in v.shape) if v.dim() else "-"
            f.write(name + " " + shape + " " + " ".join("%.10g" % x for x in v.reshape(-1).tolist()) + "\n")


def with_grads(case, inputs, fn, extra=()):
    """inputs: list of (name, tensor); fn: function of the tensors giving y."""
    y = fn(*[x for _, x in inputs])
    r = torch.rand(*y.shape) * 2 - 1
    (y * r).sum().backward()
    items = list(inputs) + [("R", r), ("y", y)]
    items += [("g_" + n, x.grad) for n, x in inputs if x.grad is not None]
    write(case, items + list(extra))


def loss_case(case, inputs, fn):
    loss = fn(*[x for _, x in inputs])
    loss.backward()
    items = list(inputs) + [("y", loss)]
    items += [("g_" + n, x.grad) for n, x in inputs if x.grad is not None]
    write(case, items)


acts = {
    "relu": F.relu,
    "leaky": lambda x: F.leaky_relu(x, 0.2),
    "tanh": torch.tanh,
    "sigmoid": torch.sigmoid,
    "gelu": lambda x: F.gelu(x, approximate="tanh"),
    "silu": F.silu,
}
for name, fn in acts.items():
    with_grads("act_" + name, [("x", t(4, 5, lo=-3, hi=3))], fn)

with_grads("softmax", [("x", t(3, 5, lo=-3, hi=3))], lambda x: torch.softmax(x, -1))


def causal_softmax(x):
    n = x.shape[-1]
    mask = torch.ones(n, n).tril() == 0
    return torch.softmax(x.masked_fill(mask, float("-inf")), -1)


with_grads("softmax_causal", [("x", t(2, 4, 4, lo=-3, hi=3))], causal_softmax)

classes = torch.randint(0, 4, (6,))
loss_case("ce", [("x", t(6, 4, lo=-3, hi=3)), ("c", (classes + 1).double())],
          lambda x, c: F.cross_entropy(x, classes))
targets = torch.randint(0, 2, (8,)).double()
loss_case("bce", [("x", t(8, lo=-3, hi=3)), ("c", targets)],
          lambda x, c: F.binary_cross_entropy_with_logits(x, c))
loss_case("mse", [("x", t(10)), ("c", t(10))], lambda a, b: F.mse_loss(a, b))
# One target or one second operand for every element; only the MSE operand takes a gradient.
loss_case("bce_one", [("x", t(8, lo=-3, hi=3)), ("c", torch.tensor([0.75]))],
          lambda x, c: F.binary_cross_entropy_with_logits(x, c.expand_as(x)))
loss_case("mse_one", [("x", t(2, 5)), ("c", t(1))], lambda a, b: F.mse_loss(a, b.expand_as(a)))

with_grads("linear", [("x", t(5, 3)), ("w0", t(3, 4)), ("w1", t(4))], lambda x, w, b: x @ w + b)

with_grads("conv_s1", [("x", t(2, 3, 6, 6)), ("w0", t(4, 3, 3, 3)), ("w1", t(4))],
           lambda x, w, b: F.conv2d(x, w, b, stride=1, padding=1))
with_grads("conv_s2", [("x", t(2, 3, 7, 7)), ("w0", t(4, 3, 3, 3)), ("w1", t(4))],
           lambda x, w, b: F.conv2d(x, w, b, stride=2, padding=1))
with_grads("convt", [("x", t(2, 3, 4, 4)), ("w0", t(3, 2, 4, 4)), ("w1", t(2))],
           lambda x, w, b: F.conv_transpose2d(x, w, b, stride=2, padding=1))
with_grads("maxpool", [("x", t(2, 2, 4, 4))], lambda x: F.max_pool2d(x, 2, 2))

# Batch norm in training mode: also the running statistics it leaves (momentum 0.1).
x = t(4, 3, 5)
g, s = t(3), t(3)
rm, rv = torch.rand(3), torch.rand(3) + 0.5
rm0, rv0 = rm.clone(), rv.clone()
with_grads("bn_train", [("x", x), ("w0", g), ("w1", s)],
           lambda x, g, s: F.batch_norm(x, rm, rv, g, s, training=True, momentum=0.1, eps=1e-5),
           extra=[("rm0", rm0), ("rv0", rv0), ("rm", rm), ("rv", rv)])
rm, rv = torch.rand(3), torch.rand(3) + 0.5
with_grads("bn_eval", [("x", t(4, 3, 5)), ("w0", t(3)), ("w1", t(3))],
           lambda x, g, s: F.batch_norm(x, rm, rv, g, s, training=False, eps=1e-5),
           extra=[("rm0", rm), ("rv0", rv)])
# One value per channel ([1, K] or [1, K, 1, 1]): training falls back to the running
# statistics, which is PyTorch's evaluation mode.
for name, shape in (("bn_one", (1, 3)), ("bn_one_4d", (1, 3, 1, 1))):
    rm, rv = torch.rand(3), torch.rand(3) + 0.5
    with_grads(name, [("x", t(*shape)), ("w0", t(3)), ("w1", t(3))],
               lambda x, g, s: F.batch_norm(x, rm, rv, g, s, training=False, eps=1e-5),
               extra=[("rm0", rm), ("rv0", rv)])
with_grads("layernorm", [("x", t(4, 6)), ("w0", t(6)), ("w1", t(6))],
           lambda x, g, s: F.layer_norm(x, (6,), g, s, eps=1e-5))
with_grads("rmsnorm", [("x", t(4, 6)), ("w0", t(6))],
           lambda x, g: x / torch.sqrt((x * x).mean(-1, keepdim=True) + 1e-5) * g)

ids = torch.randint(0, 7, (2, 3))
with_grads("embedding", [("w0", t(7, 4))], lambda w: F.embedding(ids, w),
           extra=[("ids", (ids + 1).double())])


def lstm(x, wx, wh, b):
    bsz, steps, _ = x.shape
    hsz = wh.shape[0]
    h = torch.zeros(bsz, hsz)
    c = torch.zeros(bsz, hsz)
    outs = []
    for k in range(steps):
        z = x[:, k] @ wx + h @ wh + b
        i, f, gg, o = z.split(hsz, 1)
        c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(gg)
        h = torch.sigmoid(o) * torch.tanh(c)
        outs.append(h)
    return torch.stack(outs, 1)


# Checked against PyTorch's own LSTM (weights transposed, biases added) before use.
x, wx, wh, b = t(2, 3, 4), t(4, 20), t(5, 20), t(20)
ref = torch.nn.LSTM(4, 5, batch_first=True)
with torch.no_grad():
    ref.weight_ih_l0.copy_(wx.t())
    ref.weight_hh_l0.copy_(wh.t())
    ref.bias_ih_l0.copy_(b)
    ref.bias_hh_l0.zero_()
    assert torch.allclose(ref(x)[0], lstm(x, wx, wh, b), atol=1e-12)
with_grads("lstm", [("x", x), ("w0", wx), ("w1", wh), ("w2", b)], lstm)


def attention(causal):
    def fn(x, wq, wk, wv, wo):
        bsz, steps, dim = x.shape
        heads = 2
        d = dim // heads

        def split(m):
            return m.reshape(bsz, steps, heads, d).transpose(1, 2)

        q, k, v = split(x @ wq), split(x @ wk), split(x @ wv)
        s = q @ k.transpose(2, 3) / math.sqrt(d)
        p = causal_softmax(s) if causal else torch.softmax(s, -1)
        o = (p @ v).transpose(1, 2).reshape(bsz, steps, dim)
        return o @ wo
    return fn


for causal in (0, 1):
    with_grads("attention_%d" % causal,
               [("x", t(2, 4, 6)), ("w0", t(6, 6)), ("w2", t(6, 6)), ("w4", t(6, 6)), ("w6", t(6, 6))],
               attention(causal))
with_grads("swiglu", [("x", t(3, 4)), ("w0", t(4, 5)), ("w2", t(4, 5)), ("w4", t(5, 4))],
           lambda x, a, b, c: (F.silu(x @ a) * (x @ b)) @ c)

# Sampling: the probability of every symbol of one row of logits at temperatures 1 and 0.5,
# and with the two largest kept (top 2).
logits = torch.tensor([1.5, -0.5, 0.25, 1.0, -2.0])
top2 = torch.full_like(logits, float("-inf"))
top2[[0, 3]] = logits[[0, 3]]
write("sample", [("x", logits), ("p_t1", torch.softmax(logits, -1)),
                 ("p_t05", torch.softmax(logits / 0.5, -1)), ("p_top2", torch.softmax(top2, -1))])

# Twenty optimiser steps on one parameter with a fixed sequence of gradients, in single
# precision as the C++ side computes.
torch.set_default_dtype(torch.float32)
w0 = torch.rand(6) * 2 - 1
grads = [torch.rand(6) * 2 - 1 for _ in range(20)]
for name, make in (("adam", lambda p: torch.optim.Adam([p], lr=0.01, betas=(0.9, 0.999), eps=1e-8)),
                   ("sgd", lambda p: torch.optim.SGD([p], lr=0.05, momentum=0.9))):
    p = torch.nn.Parameter(w0.clone())
    opt = make(p)
    for gr in grads:
        opt.zero_grad()
        p.grad = gr.clone()
        opt.step()
    write("opt_" + name, [("w", w0)] + [("g%d" % i, gr) for i, gr in enumerate(grads)] + [("y", p.data)])
