// Elementwise arithmetic with broadcasting, scaling, powers and four unary functions, in
// IEEE single precision, each with its backward function.
#include "tensor_internal.h"

#include <cmath>

namespace qvt {

namespace {

// How the result's elements map to the two operands' elements.
struct broadcast_plan {
    int32_t ndim;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    uint64_t numel;
    // Steps are counted in elements, not bytes, one for each axis of the result. A step of 0 makes
    // the operand repeat its elements along that axis.
    int64_t stride_a[QV_TENSOR_MAX_DIMS];
    int64_t stride_b[QV_TENSOR_MAX_DIMS];
    // True when both operands have as many elements as the result. Neither is then repeated, even
    // if the ranks differ, as with [1, 3] and [3], so one flat index serves all three arrays.
    bool same;
};

// Axes are matched from the last one backwards, and axes that x lacks get step 0. For x of shape
// [3, 1] in a result of shape [2, 3, 4] the steps are {0, 1, 0}. The operand must be packed in
// row-major order, as the steps come from its lengths alone.
void operand_strides(const qv_tensor* x, const broadcast_plan& p, int64_t* strides) {
    int64_t running = 1;
    for (int32_t j = p.ndim - 1; j >= 0; --j) {
        int32_t jx = j - (p.ndim - x->ndim);
        if (jx < 0) {
            strides[j] = 0;
            continue;
        }
        strides[j] = x->shape[jx] == 1 ? 0 : running;
        running *= x->shape[jx];
    }
}

// Fills p, or sets the error text and returns false when two lengths differ and neither is 1.
// Shapes [2, 1] and [3] give [2, 3] with 6 elements. Two scalars give no axes and numel 1.
bool make_plan(const qv_tensor* a, const qv_tensor* b, broadcast_plan* p) {
    p->ndim = a->ndim > b->ndim ? a->ndim : b->ndim;
    p->numel = 1;
    for (int32_t j = 0; j < p->ndim; ++j) {
        int32_t ja = j - (p->ndim - a->ndim), jb = j - (p->ndim - b->ndim);
        int32_t la = ja >= 0 ? a->shape[ja] : 1, lb = jb >= 0 ? b->shape[jb] : 1;
        // An empty axis against a length of 1 stays empty: the result never reads an
        // element the empty operand does not have.
        int32_t len;
        if (la == lb)
            len = la;
        else if (la == 1)
            len = lb;
        else if (lb == 1)
            len = la;
        else {
            char sa[96], sb[96];
            qt_shape_text(a, sa, sizeof sa);
            qt_shape_text(b, sb, sizeof sb);
            // The axis is reported counting from 1, in the result's numbering, which differs from
            // the operand's own when its rank is lower.
            qt_set_error("formas %s e %s não combinam (eixo %d)", sa, sb, j + 1);
            return false;
        }
        p->shape[j] = len;
        p->numel *= static_cast<uint64_t>(len);
    }
    operand_strides(a, *p, p->stride_a);
    operand_strides(b, *p, p->stride_b);
    p->same = p->numel == a->numel && p->numel == b->numel;
    return true;
}

// Calls row(out, ia, ib, n, step_a, step_b) for every run of the last axis, walking the
// outer axes with an odometer.
template <class Row>
void walk(const broadcast_plan& p, Row row) {
    if (p.numel == 0) return;
    // Without axes there is no last axis to run along, so the single element is passed as a run of
    // length 1.
    if (p.ndim == 0) {
        row(0, 0, 0, 1, 0, 0);
        return;
    }
    int32_t last = p.ndim - 1;
    int64_t n = p.shape[last];
    int32_t idx[QV_TENSOR_MAX_DIMS] = {};
    int64_t ia = 0, ib = 0;
    for (uint64_t out = 0; out < p.numel; out += static_cast<uint64_t>(n)) {
        row(static_cast<int64_t>(out), ia, ib, n, p.stride_a[last], p.stride_b[last]);
        // Moves to the next row, innermost outer axis first. An axis that reaches its end takes
        // back its whole travel and carries into the one before it. For [2, 1] with [3], the runs
        // start at (out, ia, ib) = (0, 0, 0) and (3, 1, 0).
        for (int32_t j = last - 1; j >= 0; --j) {
            ia += p.stride_a[j];
            ib += p.stride_b[j];
            if (++idx[j] < p.shape[j]) break;
            ia -= p.stride_a[j] * p.shape[j];
            ib -= p.stride_b[j] * p.shape[j];
            idx[j] = 0;
        }
    }
}

float apply(int code, float x, float y) {
    switch (code) {
    case OP_ADD: return x + y;
    case OP_SUB: return x - y;
    case OP_MUL: return x * y;
    // Any code other than the three above divides, and binary_backward's default branch has to
    // match this.
    default: return x / y;
    }
}

// Code is fixed at compile time, so the switch in apply need not be decided for each element. The
// arrays a and b may be the same one, since both are only read, but r must not overlap them.
template <int Code>
void flat(const float* __restrict a, const float* __restrict b, float* __restrict r, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) r[i] = apply(Code, a[i], b[i]);
}

// The plan is rebuilt from the parents' shapes, so these must still be what they were in the
// forward pass. Gradients are added, never assigned: a step of 0 sums every use of a repeated
// element, and a tensor that is both operands collects both shares, so x * x gets 2 * x * d.
void binary_backward(qv_tensor* y) {
    qv_tensor *a = y->parents[0], *b = y->parents[1];
    broadcast_plan p;
    if (!a || !b || !make_plan(a, b, &p)) return;
    float* ga = a->requires_grad ? qt_grad(a) : nullptr;
    float* gb = b->requires_grad ? qt_grad(b) : nullptr;
    const float *dy = y->grad, *xa = a->data, *xb = b->data;
    int code = y->op_a;
    walk(p, [&](int64_t o, int64_t ia, int64_t ib, int64_t n, int64_t sa, int64_t sb) {
        for (int64_t i = 0; i < n; ++i, ++o, ia += sa, ib += sb) {
            float d = dy[o];
            switch (code) {
            case OP_ADD:
                if (ga) ga[ia] += d;
                if (gb) gb[ib] += d;
                break;
            case OP_SUB:
                if (ga) ga[ia] += d;
                if (gb) gb[ib] -= d;
                break;
            case OP_MUL:
                if (ga) ga[ia] += xb[ib] * d;
                if (gb) gb[ib] += xa[ia] * d;
                break;
            default:
                if (ga) ga[ia] += d / xb[ib];
                // The slope of a / b in b is -a / b². With a = 6, b = 2 and d = 1, a receives 0.5
                // and b receives -1.5.
                if (gb) gb[ib] -= xa[ia] * d / (xb[ib] * xb[ib]);
                break;
            }
        }
    });
}

void scale_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = x && x->requires_grad ? qt_grad(x) : nullptr;
    if (!gx) return;
    float k = y->op_k;
    for (uint64_t i = 0; i < x->numel; ++i) gx[i] += k * y->grad[i];
}

// Uses p * x^(p - 1), read from x's current data, which must therefore be unchanged since the
// forward pass. With x = 3 and p = 2 the slope is 6.
void pow_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = x && x->requires_grad ? qt_grad(x) : nullptr;
    if (!gx) return;
    float p = y->op_k;
    for (uint64_t i = 0; i < x->numel; ++i)
        gx[i] += std::pow(x->data[i], p - 1.0f) * (p * y->grad[i]);
}

void unary_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = x && x->requires_grad ? qt_grad(x) : nullptr;
    if (!gx) return;
    const float *dy = y->grad, *xd = x->data, *yd = y->data;
    uint64_t n = x->numel;
    switch (y->op_a) {
    // The exponential is its own derivative, so the stored result is used instead of computing it
    // again.
    case UN_EXP:
        for (uint64_t i = 0; i < n; ++i) gx[i] += yd[i] * dy[i];
        break;
    case UN_LOG:
        for (uint64_t i = 0; i < n; ++i) gx[i] += (1.0f / xd[i]) * dy[i];
        break;
    case UN_SQRT:
        // The slope is 0.5 / sqrt(x), 0.25 at x = 4. Where the root is not above 0 a slope of 0
        // replaces the division, and multiplying dy by 0 still passes on a not-a-number.
        for (uint64_t i = 0; i < n; ++i)
            gx[i] += yd[i] > 0.0f ? (0.5f / yd[i]) * dy[i] : dy[i] * 0.0f;
        break;
    default:
        // The absolute value has no derivative at 0, where a slope of 0 is used.
        for (uint64_t i = 0; i < n; ++i) {
            float s = xd[i] > 0.0f ? 1.0f : xd[i] < 0.0f ? -1.0f : 0.0f;
            gx[i] += s * dy[i];
        }
        break;
    }
}

// The default for b is just a non-null marker that is never dereferenced, so a call with one
// argument tests a alone.
bool present(const qv_tensor* a, const qv_tensor* b = reinterpret_cast<const qv_tensor*>(1)) {
    if (a && b) return true;
    qt_set_error("tensor nulo");
    return false;
}

}  // namespace

// Returns null on a null operand, on shapes that do not combine or on failed allocation. The null
// test must come first because make_plan reads both shapes.
qv_tensor* qt_binary(qv_tensor* a, qv_tensor* b, int code) {
    if (!present(a, b)) return nullptr;
    broadcast_plan p;
    if (!make_plan(a, b, &p)) return nullptr;
    qv_tensor* y = alloc_result(static_cast<uint32_t>(p.ndim), p.shape);
    if (!y) return nullptr;
    if (p.same) {
        // The operation is chosen once here, outside the element loop.
        switch (code) {
        case OP_ADD: flat<OP_ADD>(a->data, b->data, y->data, p.numel); break;
        case OP_SUB: flat<OP_SUB>(a->data, b->data, y->data, p.numel); break;
        case OP_MUL: flat<OP_MUL>(a->data, b->data, y->data, p.numel); break;
        default: flat<OP_DIV>(a->data, b->data, y->data, p.numel); break;
        }
    } else {
        const float *xa = a->data, *xb = b->data;
        float* r = y->data;
        walk(p, [&](int64_t o, int64_t ia, int64_t ib, int64_t n, int64_t sa, int64_t sb) {
            for (int64_t i = 0; i < n; ++i)
                r[o + i] = apply(code, xa[ia + i * sa], xb[ib + i * sb]);
        });
    }
    // The order matters: binary_backward takes parents[0] as the left operand, and subtraction and
    // division are not symmetric.
    qv_tensor* parents[2] = {a, b};
    qt_link(y, binary_backward, parents, 2, nullptr, nullptr);
    // Kept for binary_backward, which picks its formula by this code.
    y->op_a = code;
    return y;
}

qv_tensor* qt_add(qv_tensor* a, qv_tensor* b) { return qt_binary(a, b, OP_ADD); }
qv_tensor* qt_sub(qv_tensor* a, qv_tensor* b) { return qt_binary(a, b, OP_SUB); }
qv_tensor* qt_mul(qv_tensor* a, qv_tensor* b) { return qt_binary(a, b, OP_MUL); }
qv_tensor* qt_div(qv_tensor* a, qv_tensor* b) { return qt_binary(a, b, OP_DIV); }

qv_tensor* qt_scale(qv_tensor* x, float k) {
    if (!present(x)) return nullptr;
    qv_tensor* y = alloc_result_like(x);
    if (!y) return nullptr;
    const float* __restrict xd = x->data;
    float* __restrict yd = y->data;
    for (uint64_t i = 0; i < x->numel; ++i) yd[i] = xd[i] * k;
    qt_link(y, scale_backward, &x, 1, nullptr, nullptr);
    // The backward function has no other source for the factor. In qt_powk the same field holds
    // the exponent.
    y->op_k = k;
    return y;
}

qv_tensor* qt_powk(qv_tensor* x, float p) {
    if (!present(x)) return nullptr;
    qv_tensor* y = alloc_result_like(x);
    if (!y) return nullptr;
    for (uint64_t i = 0; i < x->numel; ++i) y->data[i] = std::pow(x->data[i], p);
    qt_link(y, pow_backward, &x, 1, nullptr, nullptr);
    y->op_k = p;
    return y;
}

qv_tensor* qt_unary(qv_tensor* x, int code) {
    if (!present(x)) return nullptr;
    qv_tensor* y = alloc_result_like(x);
    if (!y) return nullptr;
    const float* __restrict xd = x->data;
    float* __restrict yd = y->data;
    uint64_t n = x->numel;
    switch (code) {
    case UN_EXP:
        for (uint64_t i = 0; i < n; ++i) yd[i] = std::exp(xd[i]);
        break;
    case UN_LOG:
        for (uint64_t i = 0; i < n; ++i) yd[i] = std::log(xd[i]);
        break;
    case UN_SQRT:
        for (uint64_t i = 0; i < n; ++i) yd[i] = std::sqrt(xd[i]);
        break;
    // Every other code means absolute value, and unary_backward's default branch relies on the
    // same reading.
    default:
        for (uint64_t i = 0; i < n; ++i) yd[i] = std::fabs(xd[i]);
        break;
    }
    qt_link(y, unary_backward, &x, 1, nullptr, nullptr);
    y->op_a = code;
    return y;
}

}  // namespace qvt
