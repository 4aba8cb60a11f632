// Reductions along an axis or over all elements: sum, mean, maximum and the position of
// the maximum.
#include "tensor_internal.h"

#include <cstring>

namespace qvt {

namespace {

// The result shape of a reduction along ax: ax dropped, or kept with length 1.
uint32_t reduced_shape(const qv_tensor* x, int32_t ax, bool keep, int32_t* shape) {
    uint32_t n = 0;
    for (int32_t i = 0; i < x->ndim; ++i) {
        if (i != ax)
            shape[n++] = x->shape[i];
        else if (keep)
            shape[n++] = 1;
    }
    return n;
}

// The sum of all numbers in double precision. Eight running sums keep the adds
// independent so the loop runs at memory speed; their order is fixed, so the result does
// not depend on the machine.
double sum_all(const float* x, uint64_t n) {
    double s[8] = {};
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) s[k] += static_cast<double>(x[i + k]);
    double tail = 0;
    for (; i < n; ++i) tail += static_cast<double>(x[i]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])) + tail;
}

// Sums along the middle of s into out (outer x inner numbers), each times scale, in double
// precision as sum_all adds: a float running sum stops growing once it is large beside
// what it adds. The last axis is a run of contiguous numbers per result; any other is
// added row by row into a block of double sums, which the compiler vectorises.
void sum_axis(const float* x, axis_split s, double scale, float* out) {
    constexpr uint64_t k_block = 512;
    double acc[k_block];
    for (uint64_t o = 0; o < s.outer; ++o) {
        const float* slab = x + o * s.len * s.inner;
        if (s.inner == 1) {
            out[o] = static_cast<float>(sum_all(slab, s.len) * scale);
            continue;
        }
        for (uint64_t lo = 0; lo < s.inner; lo += k_block) {
            uint64_t n = s.inner - lo < k_block ? s.inner - lo : k_block;
            for (uint64_t i = 0; i < n; ++i) acc[i] = 0;
            // Eight rows at a time, added pairwise in float and then into the double sums:
            // the error of eight numbers added pairwise is that of three roundings, which
            // does not grow with the axis, and float lanes are twice as wide as double ones.
            uint64_t j = 0;
            const uint64_t r = s.inner;
            for (; j + 8 <= s.len; j += 8) {
                const float* __restrict a = slab + j * r + lo;
                for (uint64_t i = 0; i < n; ++i)
                    acc[i] += static_cast<double>(
                        ((a[i] + a[i + r]) + (a[i + 2 * r] + a[i + 3 * r])) +
                        ((a[i + 4 * r] + a[i + 5 * r]) + (a[i + 6 * r] + a[i + 7 * r])));
            }
            for (; j < s.len; ++j) {
                const float* __restrict src = slab + j * s.inner + lo;
                for (uint64_t i = 0; i < n; ++i) acc[i] += static_cast<double>(src[i]);
            }
            float* dst = out + o * s.inner + lo;
            for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(acc[i] * scale);
        }
    }
}

void reduce_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = x && x->requires_grad ? qt_grad(x) : nullptr;
    if (!gx) return;
    float scale = y->op_k;
    if (y->op_a < 0) {
        float d = y->grad[0] * scale;
        for (uint64_t i = 0; i < x->numel; ++i) gx[i] += d;
        return;
    }
    axis_split s = split_at(x, y->op_a);
    for (uint64_t o = 0; o < s.outer; ++o)
        for (uint64_t j = 0; j < s.len; ++j) {
            float* dst = gx + (o * s.len + j) * s.inner;
            const float* dy = y->grad + o * s.inner;
            for (uint64_t i = 0; i < s.inner; ++i) dst[i] += dy[i] * scale;
        }
}

void max_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = x && x->requires_grad ? qt_grad(x) : nullptr;
    auto* positions = static_cast<const int32_t*>(y->ctx);
    if (!gx || !positions) return;
    for (uint64_t r = 0; r < y->numel; ++r) gx[positions[r]] += y->grad[r];
}

qv_tensor* reduce(qv_tensor* x, int32_t ax, uint8_t keep, bool mean) {
    if (!x) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    int32_t shape[QV_TENSOR_MAX_DIMS];
    qv_tensor* y;
    float scale = 1.0f;
    if (ax < 0) {
        for (int32_t i = 0; i < x->ndim; ++i) shape[i] = 1;
        y = qt_alloc(keep ? static_cast<uint32_t>(x->ndim) : 0, shape);
        if (!y) return nullptr;
        double total = sum_all(x->data, x->numel);
        if (mean && x->numel) {
            scale = 1.0f / static_cast<float>(x->numel);
            total *= static_cast<double>(scale);
        }
        y->data[0] = x->numel ? static_cast<float>(total) : 0.0f;
        ax = -1;
    } else {
        if (ax >= x->ndim) {
            qt_set_error("eixo %d não existe num tensor de %d eixos", ax + 1, x->ndim);
            return nullptr;
        }
        y = qt_alloc(reduced_shape(x, ax, keep, shape), shape);
        if (!y) return nullptr;
        axis_split s = split_at(x, ax);
        if (mean && s.len) scale = 1.0f / static_cast<float>(s.len);
        sum_axis(x->data, s, mean && s.len ? static_cast<double>(scale) : 1.0, y->data);
    }
    qt_link(y, reduce_backward, &x, 1, nullptr, nullptr);
    y->op_a = ax;
    y->op_k = scale;
    return y;
}

// The first strictly larger value along the axis wins: ties keep the earliest, and a
// not-a-number is never taken over (one in first place stays).
template <class Pick>
void scan_max(const qv_tensor* x, axis_split s, Pick pick) {
    for (uint64_t o = 0; o < s.outer; ++o)
        for (uint64_t i = 0; i < s.inner; ++i) {
            uint64_t base = o * s.len * s.inner + i, best = 0;
            for (uint64_t j = 1; j < s.len; ++j)
                if (x->data[base + j * s.inner] > x->data[base + best * s.inner]) best = j;
            pick(o * s.inner + i, base + best * s.inner, best);
        }
}

}  // namespace

qv_tensor* qt_sum(qv_tensor* x, int32_t axis, uint8_t keep) { return reduce(x, axis, keep, false); }

qv_tensor* qt_mean(qv_tensor* x, int32_t axis, uint8_t keep) { return reduce(x, axis, keep, true); }

qv_tensor* qt_max(qv_tensor* x, int32_t axis, uint8_t keep) {
    if (!x) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    int32_t ax;
    if (!normalise_axis(axis, x->ndim, &ax)) return nullptr;
    axis_split s = split_at(x, ax);
    if (s.len == 0 && s.outer * s.inner > 0) {
        qt_set_error("máximo de um eixo vazio (eixo %d)", ax + 1);
        return nullptr;
    }
    int32_t shape[QV_TENSOR_MAX_DIMS];
    qv_tensor* y = alloc_result(reduced_shape(x, ax, keep, shape), shape);
    if (!y) return nullptr;
    // The positions are needed only by a backward pass; without them a recorded node
    // could not route its gradient, so failing to keep them fails the operation.
    int32_t* positions = nullptr;
    if (would_record(x)) {
        positions = static_cast<int32_t*>(mem_alloc((y->numel ? y->numel : 1) * sizeof(int32_t)));
        if (!positions) {
            qt_release(y);
            qt_set_error("sem memória");
            return nullptr;
        }
    }
    scan_max(x, s, [&](uint64_t r, uint64_t at, uint64_t) {
        y->data[r] = x->data[at];
        if (positions) positions[r] = static_cast<int32_t>(at);
    });
    qt_link(y, max_backward, &x, 1, positions, mem_free);
    y->op_a = ax;
    return y;
}

qv_tensor* qt_argmax(qv_tensor* x, int32_t axis) {
    if (!x) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    int32_t ax;
    if (!normalise_axis(axis, x->ndim, &ax)) return nullptr;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    qv_tensor* y = alloc_result(reduced_shape(x, ax, false, shape), shape);
    if (!y) return nullptr;
    axis_split s = split_at(x, ax);
    if (s.len == 0) {
        for (uint64_t i = 0; i < y->numel; ++i) y->data[i] = 1.0f;
        return y;
    }
    scan_max(x, s,
             [&](uint64_t r, uint64_t, uint64_t j) { y->data[r] = static_cast<float>(j + 1); });
    return y;
}

}  // namespace qvt
