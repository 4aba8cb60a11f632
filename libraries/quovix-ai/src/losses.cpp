// Cross-entropy over 1-based classes, binary cross-entropy on logits, mean squared error,
// accuracy and one-hot rows.
#include "ai_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvai {

namespace {

// State carried from the forward pass to ce_backward: probs holds rows * classes softmax values
// row by row, and targets holds one class index per row, already shifted to 0-based.
struct ce_ctx {
    uint64_t rows;
    int32_t classes;
    float* probs;
    int32_t* targets;
};

// Also clears a half-built context: calloc leaves both pointers null, and std::free accepts null.
void ce_free(void* p) {
    auto* c = static_cast<ce_ctx*>(p);
    if (!c) return;
    std::free(c->probs);
    std::free(c->targets);
    std::free(c);
}

// For softmax followed by a log loss, the gradient on each logit is its probability minus the
// one-hot target, so nothing is divided by a probability. With one row, probabilities 0.7, 0.2,
// 0.1, target 0 and an incoming gradient of 1, the logits receive -0.3, 0.2 and 0.1.
void ce_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    auto* c = static_cast<ce_ctx*>(y->ctx);
    if (!gx || !y->grad || !c || c->rows == 0) return;
    // The forward value is a mean over rows, so the scalar's gradient is spread by the same count;
    // the exit above keeps rows from being zero here.
    float g = y->grad[0] / static_cast<float>(c->rows);
    uint64_t k = static_cast<uint64_t>(c->classes);
    for (uint64_t i = 0; i < c->rows; ++i)
        for (uint64_t j = 0; j < k; ++j)
            gx[i * k + j] +=
                (c->probs[i * k + j] - (static_cast<int32_t>(j) == c->targets[i] ? 1.0f : 0.0f)) *
                g;
}

// The slope of this loss per logit is sigmoid(x) - t: x = 0 with t = 1 gives -0.5 before the
// division by the element count. Targets are linked as a parent because their data is read here,
// but they receive no gradient.
void bce_backward(qv_tensor* y) {
    qv_tensor *x = y->parents[0], *t = y->parents[1];
    float* gx = grad_of(x);
    if (!gx || !y->grad || x->numel == 0) return;
    float g = y->grad[0] / static_cast<float>(x->numel);
    bool one = t->numel == 1;
    for (uint64_t i = 0; i < x->numel; ++i)
        gx[i] += (1.0f / (1.0f + std::exp(-x->data[i])) - t->data[one ? 0 : i]) * g;
}

void mse_backward(qv_tensor* y) {
    qv_tensor *a = y->parents[0], *b = y->parents[1];
    if (!y->grad || a->numel == 0) return;
    float* ga = grad_of(a);
    float* gb = grad_of(b);
    // The derivative of the mean of (a - b)^2 is 2(a - b)/n. With a = 3, b = 1, n = 4 and an
    // incoming gradient of 1, w is 0.5 and d is 1, so a gains 1 and b loses 1.
    float w = (2.0f * y->grad[0]) / static_cast<float>(a->numel);
    bool one = b->numel == 1 && a->numel != 1;
    for (uint64_t i = 0; i < a->numel; ++i) {
        float d = (a->data[i] - b->data[one ? 0 : i]) * w;
        if (ga) ga[i] += d;
        // A single b is shared by the whole of a, so its one gradient cell collects the sum over
        // all elements.
        if (gb) gb[one ? 0 : i] -= d;
    }
}

}  // namespace

qv_tensor* ai_cross_entropy(qv_tensor* logits, qv_tensor* classes) {
    uint64_t k = logits->ndim ? static_cast<uint64_t>(logits->shape[logits->ndim - 1]) : 1;
    // A last axis of length zero gives no rows instead of a division by zero.
    uint64_t rows = k ? logits->numel / k : 0;
    if (classes->numel != rows)
        return fail("entropia cruzada: %zu linhas de logits e %zu classes",
                    static_cast<size_t>(rows), static_cast<size_t>(classes->numel));
    auto* c = static_cast<ce_ctx*>(std::calloc(1, sizeof(ce_ctx)));
    if (c) {
        c->rows = rows;
        c->classes = static_cast<int32_t>(k);
        // The spare element keeps the request above zero bytes when there are no rows, so a null
        // result can be read as out of memory.
        c->probs = static_cast<float*>(scratch((rows * k + 1) * sizeof(float)));
        c->targets = static_cast<int32_t*>(scratch((rows + 1) * sizeof(int32_t)));
    }
    if (!c || !c->probs || !c->targets) {
        ce_free(c);
        return fail("sem memória");
    }
    double total = 0;
    for (uint64_t i = 0; i < rows; ++i) {
        // Classes arrive as floats and are rounded to the nearest integer, 1.9 becoming 2. The
        // range test runs on the long, before the value is narrowed and used as an index.
        long cls = std::lroundf(classes->data[i]);
        if (cls < 1 || cls > static_cast<long>(k)) {
            ce_free(c);
            return fail("classe %ld fora de 1..%d", cls, static_cast<int>(k));
        }
        c->targets[i] = static_cast<int32_t>(cls - 1);
        const float* xr = logits->data + i * k;
        // Subtracting the row maximum makes the largest exponent 0, so exp cannot overflow on
        // large finite logits and s is at least 1. Logits 1000 and 1000 give s = 2 and, for either
        // class, a loss of log 2, about 0.693.
        float m = xr[0];
        for (uint64_t j = 1; j < k; ++j) m = xr[j] > m ? xr[j] : m;
        double s = 0;
        for (uint64_t j = 0; j < k; ++j) s += std::exp(static_cast<double>(xr[j]) - m);
        for (uint64_t j = 0; j < k; ++j)
            c->probs[i * k + j] = static_cast<float>(std::exp(static_cast<double>(xr[j]) - m) / s);
        // Minus the log of the probability, built from s and the shifted logit; taking the log of
        // the stored float would give infinity once that probability rounds to 0.
        total += std::log(s) - (static_cast<double>(xr[cls - 1]) - m);
    }
    qv_tensor* y = A->scalar(rows ? static_cast<float>(total / static_cast<double>(rows)) : 0.0f);
    // The context is not linked to a tensor yet, so it must be freed by hand on this path.
    if (!y) {
        ce_free(c);
        return nullptr;
    }
    qv_tensor* parents[1] = {logits};
    A->link(y, ce_backward, parents, 1, c, ce_free);
    return y;
}

qv_tensor* ai_bce_logits(qv_tensor* logits, qv_tensor* targets) {
    if (targets->numel != 1 && targets->numel != logits->numel)
        return fail("BCE: %zu logits e %zu alvos", static_cast<size_t>(logits->numel),
                    static_cast<size_t>(targets->numel));
    bool one = targets->numel == 1;
    double total = 0;
    for (uint64_t i = 0; i < logits->numel; ++i) {
        double x = logits->data[i], t = targets->data[one ? 0 : i];
        // Equals -t log(sigmoid(x)) - (1 - t) log(1 - sigmoid(x)), rearranged so the exponent is
        // never positive. For x = 100 and t = 0 it gives 100, where the direct form would take the
        // log of a value rounded to 0.
        total += (x > 0 ? x : 0) - x * t + std::log1p(std::exp(-std::fabs(x)));
    }
    qv_tensor* y = A->scalar(
        logits->numel ? static_cast<float>(total / static_cast<double>(logits->numel)) : 0.0f);
    if (!y) return nullptr;
    qv_tensor* parents[2] = {logits, targets};
    A->link(y, bce_backward, parents, 2, nullptr, nullptr);
    return y;
}

qv_tensor* ai_mse(qv_tensor* a, qv_tensor* b) {
    if (b->numel != 1 && b->numel != a->numel)
        return fail("erro quadrático: %zu e %zu números", static_cast<size_t>(a->numel),
                    static_cast<size_t>(b->numel));
    bool one = b->numel == 1;
    double total = 0;
    for (uint64_t i = 0; i < a->numel; ++i) {
        float d = a->data[i] - b->data[one ? 0 : i];
        total += static_cast<double>(d) * d;
    }
    qv_tensor* y =
        A->scalar(a->numel ? static_cast<float>(total / static_cast<double>(a->numel)) : 0.0f);
    if (!y) return nullptr;
    qv_tensor* parents[2] = {a, b};
    A->link(y, mse_backward, parents, 2, nullptr, nullptr);
    return y;
}

// Reports failure through err and false, leaving out unwritten. Empty input counts as success with
// a score of 0.
bool ai_accuracy(const qv_tensor* logits, const qv_tensor* classes, double* out, char* err,
                 size_t err_size) {
    uint64_t k = logits->ndim ? static_cast<uint64_t>(logits->shape[logits->ndim - 1]) : 1;
    uint64_t rows = k ? logits->numel / k : 0;
    if ((k == 0 && classes->numel > 0) || (k && classes->numel != rows)) {
        std::snprintf(err, err_size, "acertos: %zu linhas e %zu classes", static_cast<size_t>(rows),
                      static_cast<size_t>(classes->numel));
        return false;
    }
    *out = 0;
    if (rows == 0) return true;
    uint64_t correct = 0;
    for (uint64_t i = 0; i < rows; ++i) {
        const float* xr = logits->data + i * k;
        // The comparison is strict, so a tie goes to the lowest index; best is 0-based and needs
        // the + 1 below to match the 1-based classes.
        uint64_t best = 0;
        for (uint64_t j = 1; j < k; ++j)
            if (xr[j] > xr[best]) best = j;
        correct += static_cast<long>(best + 1) == std::lroundf(classes->data[i]);
    }
    *out = static_cast<double>(correct) / static_cast<double>(rows);
    return true;
}

// A class outside 1..count is not an error here, unlike in ai_cross_entropy: its row just gets no
// 1. With count 3, classes 2 and 5 give the rows 0 1 0 and 0 0 0.
qv_tensor* ai_onehot(const qv_tensor* classes, int32_t count) {
    if (count < 0) count = 0;
    int64_t shape64[2] = {static_cast<int64_t>(classes->numel), count};
    // The size is checked in 64 bits before the element count is narrowed to int32_t for the real
    // shape.
    if (!checked_numel(2, shape64, "um-quente")) return nullptr;
    int32_t shape[2] = {static_cast<int32_t>(classes->numel), count};
    qv_tensor* y = alloc(2, shape);
    for (uint64_t i = 0; y && i < classes->numel; ++i) {
        long c = std::lroundf(classes->data[i]);
        if (c >= 1 && c <= count)
            y->data[i * static_cast<uint64_t>(count) + static_cast<uint64_t>(c - 1)] = 1.0f;
    }
    return y;
}

}  // namespace qvai
