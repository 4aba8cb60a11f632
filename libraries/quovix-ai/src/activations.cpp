// Elementwise activations, the softmax over the last axis (with the causal mask that
// attention uses) and sampling one symbol per row of logits.
#include "ai_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvai {

namespace {

// The GELU branch of ai_act and its derivative in act_backward both use this factor, so a change
// to it or to the cubic coefficient must reach both or gradients stop matching outputs.
constexpr float k_gelu_c = 0.7978846f;

// Adds the local derivative times the output's gradient to the input's gradient. The kind and
// slope come from op_a and op_k, which ai_act stores after linking the node.
void act_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    if (!gx || !y->grad) return;
    const float* gy = y->grad;
    float slope = y->op_k;
    for (uint64_t i = 0; i < y->numel; ++i) {
        // Tanh and sigmoid take their derivative from the stored output, so y->data must still
        // hold the forward result here. A sigmoid output of 0.5 gives 0.5 * (1 - 0.5) = 0.25.
        float xv = x->data[i], yv = y->data[i], d;
        switch (y->op_a) {
        // An input of exactly 0 falls on the flat side, as in the forward test.
        case ACT_RELU: d = xv > 0 ? 1.0f : 0.0f; break;
        case ACT_LEAKY: d = xv > 0 ? 1.0f : slope; break;
        case ACT_TANH: d = 1.0f - yv * yv; break;
        case ACT_SIGMOID: d = yv * (1.0f - yv); break;
        case ACT_GELU: {
            float c = std::tanh(k_gelu_c * (xv + 0.044715f * xv * xv * xv));
            // Product rule on 0.5 * v * (1 + tanh(u)): the first term keeps the tanh, the second
            // differentiates u, where 0.13414499 is three times the cubic coefficient.
            d = 0.5f * (1.0f + c) +
                0.5f * xv * (1.0f - c * c) * k_gelu_c * (1.0f + 0.13414499f * xv * xv);
            break;
        }
        default: {
            // The derivative of v * sigmoid(v), with the sigmoid worked out again because the
            // output does not hold it. At v = 0 it is 0.5.
            float s = 1.0f / (1.0f + std::exp(-xv));
            d = s + xv * s * (1.0f - s);
            break;
        }
        }
        // Adds instead of assigning, because the same input may feed several nodes.
        gx[i] += d * gy[i];
    }
}

void softmax_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    if (!gx || !y->grad || y->ndim == 0) return;
    uint64_t len = static_cast<uint64_t>(y->shape[y->ndim - 1]);
    if (len == 0) return;
    const float* gy = y->grad;
    for (uint64_t r = 0; r < y->numel / len; ++r) {
        const float* yr = y->data + r * len;
        const float* gr = gy + r * len;
        double s = 0;
        for (uint64_t j = 0; j < len; ++j) s += static_cast<double>(gr[j]) * yr[j];
        for (uint64_t j = 0; j < len; ++j)
            gx[r * len + j] += (gr[j] - static_cast<float>(s)) * yr[j];
    }
}

}  // namespace

qv_tensor* ai_act(qv_tensor* x, int32_t kind, float slope) {
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    for (uint64_t i = 0; i < x->numel; ++i) {
        float v = x->data[i], r;
        switch (kind) {
        case ACT_RELU: r = v > 0 ? v : 0.0f; break;
        case ACT_LEAKY: r = v > 0 ? v : v * slope; break;
        case ACT_TANH: r = std::tanh(v); break;
        case ACT_SIGMOID: r = 1.0f / (1.0f + std::exp(-v)); break;
        case ACT_GELU:
            r = 0.5f * v * (1.0f + std::tanh(k_gelu_c * (v + 0.044715f * v * v * v)));
            break;
        default: r = v / (1.0f + std::exp(-v)); break;
        }
        y->data[i] = r;
    }
    qv_tensor* parents[1] = {x};
    A->link(y, act_backward, parents, 1, nullptr, nullptr);
    // Recording a node clears the arguments, so they are written after it.
    y->op_a = kind;
    y->op_k = slope;
    return y;
}

qv_tensor* ai_softmax(qv_tensor* x, int causal) {
    if (x->ndim == 0) return fail("softmax precisa de um tensor com eixos");
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    uint64_t len = static_cast<uint64_t>(x->shape[x->ndim - 1]);
    // The mask needs an axis of rows before the last one; a one-axis tensor is normalised whole
    // even when causal is set.
    bool mask = causal && x->ndim >= 2;
    uint64_t t_len = mask ? static_cast<uint64_t>(x->shape[x->ndim - 2]) : 1;
    for (uint64_t r = 0; len && r < x->numel / len; ++r) {
        const float* xr = x->data + r * len;
        float* yr = y->data + r * len;
        // Row r sees the positions up to its own, and the count restarts for each leading index.
        // With t_len = 3, rows 0 to 5 see 1, 2, 3, 1, 2, 3 entries.
        uint64_t e = mask ? (r % t_len) + 1 : len;
        if (e > len) e = len;
        // Taking the row's maximum off first makes the largest exponent 0, so large finite logits
        // cannot overflow exp and the sum is at least 1.
        float m = xr[0];
        for (uint64_t j = 1; j < e; ++j) m = xr[j] > m ? xr[j] : m;
        double s = 0;
        for (uint64_t j = 0; j < e; ++j) {
            yr[j] = std::exp(xr[j] - m);
            s += yr[j];
        }
        for (uint64_t j = 0; j < e; ++j) yr[j] = static_cast<float>(yr[j] / s);
        // Hidden positions become exact zeros, which is also what stops softmax_backward from
        // sending them gradient.
        for (uint64_t j = e; j < len; ++j) yr[j] = 0.0f;
    }
    qv_tensor* parents[1] = {x};
    A->link(y, softmax_backward, parents, 1, nullptr, nullptr);
    return y;
}

// Gives one symbol per row, numbered from 1 and stored as a float. The result is not linked to the
// logits, so no gradient flows back through the choice.
qv_tensor* ai_sample(qv_tensor* logits, float temperature, int64_t top) {
    int64_t v = logits->ndim ? logits->shape[logits->ndim - 1] : 1;
    int32_t rows = v ? static_cast<int32_t>(logits->numel / static_cast<uint64_t>(v)) : 0;
    qv_tensor* y = alloc(1, &rows);
    if (!y || v == 0) return y;
    auto* buf = static_cast<float*>(scratch(static_cast<size_t>(v) * sizeof(float)));
    if (!buf) return y;
    for (int32_t r = 0; r < rows; ++r) {
        const float* xr = logits->data + static_cast<int64_t>(r) * v;
        // With no cut requested, or one at least as wide as the row, this threshold lets every
        // logit through.
        float theta = -INFINITY;
        if (top > 0 && top < v) {
            std::memcpy(buf, xr, static_cast<size_t>(v) * sizeof(float));
            // Partial selection sort on a copy, since the draw still needs the logits in their
            // original order. For (1, 4, 2) and top = 2 the copy becomes (4, 2, 1) and theta is 2.
            // Logits equal to theta all survive, so more than top entries can remain.
            for (int64_t j = 0; j < top; ++j) {
                int64_t best = j;
                for (int64_t q = j + 1; q < v; ++q)
                    if (buf[q] > buf[best]) best = q;
                float t = buf[j];
                buf[j] = buf[best];
                buf[best] = t;
            }
            theta = buf[top - 1];
        }
        // Stays at the last symbol if the running sum below does not pass the target.
        int64_t symbol = v;
        if (temperature <= 0) {
            int64_t best = 0;
            for (int64_t j = 1; j < v; ++j)
                if (xr[j] > xr[best]) best = j;
            symbol = best + 1;
        } else {
            float m = -INFINITY;
            for (int64_t j = 0; j < v; ++j)
                if (xr[j] >= theta && xr[j] > m) m = xr[j];
            double s = 0;
            for (int64_t j = 0; j < v; ++j) {
                // The buffer is free for reuse as weights, because theta has already been taken
                // from it.
                buf[j] = xr[j] >= theta ? std::exp((xr[j] - m) / temperature) : 0.0f;
                s += buf[j];
            }
            // The weights are not normalised; the draw is scaled by their sum instead. With
            // weights 1 and 0.5, a draw of 0.8 gives the target 1.2, which the second entry
            // passes.
            double target = s * A->randu(), run = 0;
            for (int64_t j = 0; j < v; ++j) {
                run += buf[j];
                // The strict comparison keeps a draw of 0 from choosing an entry whose weight is
                // 0.
                if (run > target) {
                    symbol = j + 1;
                    break;
                }
            }
        }
        y->data[r] = static_cast<float>(symbol);
    }
    std::free(buf);
    return y;
}

}  // namespace qvai
