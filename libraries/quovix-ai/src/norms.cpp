// Layer and RMS normalisation over the last axis, batch normalisation per channel with
// running statistics, inverted dropout and the lookup of 1-based symbols in a table.
#include "ai_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvai {

namespace {

// Added to the variance under the square root, so a constant row or channel does not divide by
// zero; the scale factor then tops out near 316.23.
constexpr double k_eps = 1e-5;

// What the backward passes need: xhat has the layout of the input and holds values normalised but
// not yet multiplied by gain or moved by shift. inv holds 1 / sqrt(variance + k_eps), one per row
// for layer normalisation and one per channel for batch normalisation. Only the batch variant sets
// the batch flag.
struct norm_ctx {
    float* xhat;
    float* inv;
    uint8_t batch;
};

void norm_free(void* p) {
    auto* c = static_cast<norm_ctx*>(p);
    if (!c) return;
    std::free(c->xhat);
    std::free(c->inv);
    std::free(c);
}

// Sets the error itself on failure, so callers only have to release their output tensor and return
// null. The spare elements keep both requests above zero bytes for empty input.
norm_ctx* norm_ctx_new(uint64_t elements, uint64_t groups) {
    auto* c = static_cast<norm_ctx*>(std::calloc(1, sizeof(norm_ctx)));
    if (c) {
        c->xhat = static_cast<float*>(scratch((elements + 1) * sizeof(float)));
        c->inv = static_cast<float*>(scratch((groups + 1) * sizeof(float)));
    }
    if (!c || !c->xhat || !c->inv) {
        norm_free(c);
        fail("sem memória");
        return nullptr;
    }
    return c;
}

// Works row by row in two passes. The first gathers the sums that couple the elements of a row and
// accumulates the gradients of gain and shift; the second uses those sums for x. Two parents
// instead of three means the layer was built without a shift.
void ln_backward(qv_tensor* y) {
    qv_tensor *x = y->parents[0], *gain = y->parents[1],
              *shift = y->nparents > 2 ? y->parents[2] : nullptr;
    auto* c = static_cast<norm_ctx*>(y->ctx);
    if (!y->grad || !c) return;
    float* gx = grad_of(x);
    float* gg = grad_of(gain);
    float* gs = grad_of(shift);
    uint64_t d = x->ndim ? static_cast<uint64_t>(x->shape[x->ndim - 1]) : 1;
    bool rms = y->op_a == 1;
    for (uint64_t r = 0; d && r < x->numel / d; ++r) {
        const float* gy = y->grad + r * d;
        const float* xh = c->xhat + r * d;
        double s1 = 0, s2 = 0;
        for (uint64_t j = 0; j < d; ++j) {
            // The gradient with respect to the normalised value, that is, the incoming one taken
            // back through the gain.
            float a = gy[j] * gain->data[j];
            s1 += a;
            s2 += a * xh[j];
            if (gg) gg[j] += gy[j] * xh[j];
            if (gs) gs[j] += gy[j];
        }
        // Gain and shift have already been served above, so a row can stop here when x takes no
        // gradient.
        if (!gx) continue;
        auto m1 = static_cast<float>(s1 / static_cast<double>(d)),
             m2 = static_cast<float>(s2 / static_cast<double>(d));
        float inv = c->inv[r];
        for (uint64_t j = 0; j < d; ++j) {
            float a = gy[j] * gain->data[j];
            // m1 is the path through the row mean and m2 the path through its variance. RMS mode
            // subtracts no mean, hence no m1. Ignoring k_eps, with xh = (-1, 1), a = (1, 0) and
            // inv = 1, m1 is 0.5 and m2 is -0.5: layer mode adds 0 and 0, RMS mode adds 0.5 and
            // 0.5.
            gx[r * d + j] += rms ? (a - xh[j] * m2) * inv : (a - m1 - xh[j] * m2) * inv;
        }
    }
}

void bn_backward(qv_tensor* y) {
    qv_tensor *x = y->parents[0], *gain = y->parents[1], *shift = y->parents[2];
    auto* c = static_cast<norm_ctx*>(y->ctx);
    if (!y->grad || !c) return;
    float* gx = grad_of(x);
    float* gg = grad_of(gain);
    float* gs = grad_of(shift);
    uint64_t n = static_cast<uint64_t>(x->shape[0]), k = static_cast<uint64_t>(x->shape[1]);
    uint64_t s = n && k ? x->numel / (n * k) : 0, m = n * s;
    for (uint64_t ch = 0; ch < k; ++ch) {
        // Both sums must cover the whole channel before x is touched, since in batch mode each
        // sample affects the mean and variance used by the others.
        double sg = 0, sgx = 0;
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t q = 0; q < s; ++q) {
                // Data is laid out as sample, channel, then the remaining axes flattened to s.
                // With k = 3 and s = 4, sample 1, channel 2, position 3 is at (1 * 3 + 2) * 4 + 3
                // = 23.
                uint64_t at = (i * k + ch) * s + q;
                sg += y->grad[at];
                sgx += y->grad[at] * c->xhat[at];
            }
        if (gg) gg[ch] += static_cast<float>(sgx);
        if (gs) gs[ch] += static_cast<float>(sg);
        if (!gx) continue;
        float l = gain->data[ch] * c->inv[ch];
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t q = 0; q < s; ++q) {
                uint64_t at = (i * k + ch) * s + q;
                // With batch statistics the gradient also flows through mean and variance: l * (g
                // - sg / m - xhat * sgx / m), with 1 / m factored out. With running statistics
                // those are constants, leaving a plain scale by l.
                if (c->batch)
                    gx[at] += static_cast<float>(
                        static_cast<double>(l) / static_cast<double>(m) *
                        (static_cast<double>(y->grad[at]) * static_cast<double>(m) - sg -
                         static_cast<double>(c->xhat[at]) * sgx));
                else
                    gx[at] += y->grad[at] * l;
            }
    }
}

void dropout_free(void* p) { std::free(p); }

// The mask already contains the keep factor, so the same numbers scale the values forward and the
// gradients back.
void dropout_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    auto* mask = static_cast<const float*>(y->ctx);
    if (!gx || !y->grad || !mask) return;
    for (uint64_t i = 0; i < y->numel; ++i) gx[i] += y->grad[i] * mask[i];
}

// The table row chosen for each symbol, 0-based, in the order of the flattened indices.
struct emb_ctx {
    uint64_t count;
    int32_t* rows;
};

void emb_free(void* p) {
    auto* c = static_cast<emb_ctx*>(p);
    if (!c) return;
    std::free(c->rows);
    std::free(c);
}

// Adds instead of assigning because a symbol may occur more than once: symbols 3 and 3 both add
// their gradient to table row 2.
void emb_backward(qv_tensor* y) {
    qv_tensor* table = y->parents[0];
    float* gt = grad_of(table);
    auto* c = static_cast<emb_ctx*>(y->ctx);
    if (!gt || !y->grad || !c) return;
    uint64_t d = static_cast<uint64_t>(table->shape[1]);
    for (uint64_t i = 0; i < c->count; ++i)
        for (uint64_t j = 0; j < d; ++j)
            gt[static_cast<uint64_t>(c->rows[i]) * d + j] += y->grad[i * d + j];
}

}  // namespace

// Normalises each slice of the last axis. In RMS mode mu stays 0, so var becomes the mean of the
// squares. The row 3, 4 has mu = 3.5 and var = 0.25, giving about -1 and 1; in RMS mode var is
// 12.5, giving about 0.849 and 1.131.
qv_tensor* ai_layernorm(qv_tensor* x, qv_tensor* gain, qv_tensor* shift, int rms) {
    uint64_t d = x->ndim ? static_cast<uint64_t>(x->shape[x->ndim - 1]) : 1;
    uint64_t rows = d ? x->numel / d : 0;
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    norm_ctx* c = norm_ctx_new(x->numel, rows);
    if (!c) {
        A->release(y);
        return nullptr;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        const float* xr = x->data + r * d;
        double mu = 0, var = 0;
        if (!rms) {
            for (uint64_t j = 0; j < d; ++j) mu += xr[j];
            mu /= static_cast<double>(d);
        }
        for (uint64_t j = 0; j < d; ++j) var += (xr[j] - mu) * (xr[j] - mu);
        var /= static_cast<double>(d);
        auto inv = static_cast<float>(1.0 / std::sqrt(var + k_eps));
        c->inv[r] = inv;
        for (uint64_t j = 0; j < d; ++j) {
            float xh = static_cast<float>(xr[j] - mu) * inv;
            c->xhat[r * d + j] = xh;
            y->data[r * d + j] = xh * gain->data[j] + (shift ? shift->data[j] : 0.0f);
        }
    }
    qv_tensor* parents[3] = {x, gain, shift};
    A->link(y, ln_backward, parents, shift ? 3 : 2, c, norm_free);
    // ln_backward reads this to choose its formula, so it has to be set before any backward pass.
    y->op_a = rms ? 1 : 0;
    return y;
}

// x needs at least two axes, with channels on the second. mean and var are the running statistics:
// they are updated in place in batch mode and are not linked as parents, so no gradient reaches
// them.
qv_tensor* ai_batchnorm(qv_tensor* x, qv_tensor* gain, qv_tensor* shift, qv_tensor* mean,
                        qv_tensor* var, int training, float momentum) {
    uint64_t n = static_cast<uint64_t>(x->shape[0]), k = static_cast<uint64_t>(x->shape[1]);
    uint64_t s = n && k ? x->numel / (n * k) : 1, m = n * s;
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    norm_ctx* c = norm_ctx_new(x->numel, k);
    if (!c) {
        A->release(y);
        return nullptr;
    }
    // One value per channel has no spread to normalise by, so training on it falls back to the
    // running statistics and leaves them unchanged.
    c->batch = training && m > 1;
    for (uint64_t ch = 0; ch < k; ++ch) {
        double mu;
        float inv;
        if (c->batch) {
            double sum = 0, sq = 0;
            for (uint64_t i = 0; i < n; ++i)
                for (uint64_t q = 0; q < s; ++q) {
                    double v = x->data[(i * k + ch) * s + q];
                    sum += v;
                    sq += v * v;
                }
            mu = sum / static_cast<double>(m);
            // The mean of squares minus the squared mean can come out slightly negative through
            // rounding. It is then clamped to 0, and inv takes the value that k_eps alone gives, 1
            // / sqrt(1e-5).
            double v = sq / static_cast<double>(m) - mu * mu;
            if (v < 0) {
                v = 0;
                inv = 316.22775f;
            } else {
                inv = static_cast<float>(1.0 / std::sqrt(v + k_eps));
            }
            // momentum is the weight of the new batch: an old mean of 0, a batch mean of 2 and
            // momentum 0.1 store 0.2.
            mean->data[ch] = mean->data[ch] * (1 - momentum) + static_cast<float>(mu) * momentum;
            // The stored variance uses the m - 1 divisor, while this batch is normalised with the
            // m divisor. Values 1 and 3 have v = 1 but contribute 2 to the running variance.
            double unbiased = m > 1 ? v * static_cast<double>(m) / static_cast<double>(m - 1)
                                    : v * static_cast<double>(m);
            var->data[ch] =
                static_cast<float>(unbiased) * momentum + (1 - momentum) * var->data[ch];
        } else {
            mu = mean->data[ch];
            inv = static_cast<float>(1.0 / std::sqrt(static_cast<double>(var->data[ch]) + k_eps));
        }
        c->inv[ch] = inv;
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t q = 0; q < s; ++q) {
                uint64_t at = (i * k + ch) * s + q;
                float xh = static_cast<float>(x->data[at] - mu) * inv;
                c->xhat[at] = xh;
                y->data[at] = xh * gain->data[ch] + shift->data[ch];
            }
    }
    qv_tensor* parents[3] = {x, gain, shift};
    A->link(y, bn_backward, parents, 3, c, norm_free);
    return y;
}

qv_tensor* ai_dropout(qv_tensor* x, float p) {
    // NaN is no probability; past 1 every element is dropped.
    if (std::isnan(p)) return fail("dropout: a chance precisa ser um número entre 0 e 1");
    // Outside training, or with nothing to drop, no mask is built and no random number is drawn.
    if (!g_ai_train || p <= 0) return A->scale(x, 1.0f);
    // Handled apart because 1 / (1 - p) would divide by zero at p = 1. The calloc mask is all
    // zeros, so x gets no gradient.
    if (p >= 1) {
        qv_tensor* y = A->alloc_like(x);
        if (!y) return nullptr;
        auto* mask = static_cast<float*>(std::calloc(x->numel + 1, sizeof(float)));
        if (!mask) {
            A->release(y);
            return fail("sem memória");
        }
        qv_tensor* parents[1] = {x};
        A->link(y, dropout_backward, parents, 1, mask, dropout_free);
        return y;
    }
    // Survivors are scaled up so the expected value stays the same: p = 0.5 doubles them, and p =
    // 0.2 multiplies them by 1.25. Evaluation therefore needs no correction.
    float keep = 1.0f / (1.0f - p);
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    auto* mask = static_cast<float*>(scratch((x->numel + 1) * sizeof(float)));
    if (!mask) {
        A->release(y);
        return fail("sem memória");
    }
    for (uint64_t i = 0; i < x->numel; ++i) {
        float u = A->randu();
        mask[i] = p > u ? 0.0f : keep;
        y->data[i] = mask[i] * x->data[i];
    }
    qv_tensor* parents[1] = {x};
    A->link(y, dropout_backward, parents, 1, mask, dropout_free);
    return y;
}

// Appends the table's width to the shape of ids: ids of 2 x 3 with a table of width 4 give 2 x 3 x
// 4. The table must have two axes, symbols by width.
qv_tensor* ai_embedding(qv_tensor* ids, qv_tensor* table) {
    if (ids->ndim > 5) return fail("índices com eixos demais");
    int32_t v = table->shape[0], d = table->shape[1];
    int64_t shape64[QV_TENSOR_MAX_DIMS];
    int32_t shape[QV_TENSOR_MAX_DIMS];
    for (int32_t i = 0; i < ids->ndim; ++i) shape64[i] = shape[i] = ids->shape[i];
    shape64[ids->ndim] = shape[ids->ndim] = d;
    if (!checked_numel(static_cast<uint32_t>(ids->ndim + 1), shape64, "embedding")) return nullptr;
    auto* c = static_cast<emb_ctx*>(std::calloc(1, sizeof(emb_ctx)));
    if (c) c->rows = static_cast<int32_t*>(scratch((ids->numel + 1) * sizeof(int32_t)));
    if (!c || !c->rows) {
        emb_free(c);
        return fail("sem memória");
    }
    c->count = ids->numel;
    for (uint64_t i = 0; i < ids->numel; ++i) {
        // All symbols are checked before the output is allocated, so a bad one leaves only the
        // context to free.
        long s = std::lroundf(ids->data[i]);
        if (s < 1 || s > v) {
            emb_free(c);
            return fail("símbolo %ld fora de 1..%d", s, v);
        }
        c->rows[i] = static_cast<int32_t>(s - 1);
    }
    qv_tensor* y = A->alloc(static_cast<uint32_t>(ids->ndim + 1), shape);
    if (!y) {
        emb_free(c);
        return nullptr;
    }
    for (uint64_t i = 0; i < c->count; ++i)
        std::memcpy(y->data + i * static_cast<uint64_t>(d),
                    table->data + static_cast<uint64_t>(c->rows[i]) * d,
                    static_cast<size_t>(d) * sizeof(float));
    // Only the table is a parent; the rounded indices have no useful derivative, and emb_backward
    // finds the rows in its context.
    qv_tensor* parents[1] = {table};
    A->link(y, emb_backward, parents, 1, c, emb_free);
    return y;
}

}  // namespace qvai
