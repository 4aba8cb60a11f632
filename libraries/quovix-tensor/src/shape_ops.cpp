// Operations that change a tensor's shape or pick parts of it: reshape, flatten,
// transpose, slice, concatenation, flip, row gathering and the positions of a value.
#include "tensor_internal.h"

#include <cmath>
#include <cstring>

namespace qvt {

namespace {

// Sets the error text itself, so a caller that gets false can return nullptr at once.
bool present(const qv_tensor* x) {
    if (x) return true;
    qt_set_error("tensor nulo");
    return false;
}

// Null means that no gradient is wanted here, and the backward functions test for it before
// writing. When one is wanted, qt_grad creates the zero-filled buffer on first use.
float* grad_of(qv_tensor* x) { return x && x->requires_grad ? qt_grad(x) : nullptr; }

// Adds instead of assigning, because a tensor used by several operations collects the sum of their
// contributions. __restrict promises the compiler that dst and src don't overlap, so callers must
// pass separate buffers.
void add_into(float* __restrict dst, const float* __restrict src, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) dst[i] += src[i];
}

// Reshaping keeps the flat order of the numbers, so element i of the gradient of y belongs to
// element i of x whatever the two shapes are.
void reshape_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    if (float* gx = grad_of(x)) add_into(gx, y->grad, x->numel);
}

// Walks y = x with axes a and b exchanged, calling move(y position, x position) for every
// element; the copy and its backward pass share it.
template <class Move>
void transpose_walk(const qv_tensor* x, int32_t a, int32_t b, Move move) {
    // Needs at least one axis, with a and b already in 0..ndim-1: the last axis is read without a
    // check below. qt_transpose ensures this through normalise_axis.
    int32_t nd = x->ndim;
    if (x->numel == 0) return;
    int64_t xstride[QV_TENSOR_MAX_DIMS], ystride[QV_TENSOR_MAX_DIMS];
    int32_t yshape[QV_TENSOR_MAX_DIMS];
    // Row-major strides, built from the last axis backwards: shape [2, 3, 4] gives 12, 4, 1.
    int64_t run = 1;
    for (int32_t i = nd - 1; i >= 0; --i) {
        xstride[i] = run;
        run *= x->shape[i];
    }
    for (int32_t i = 0; i < nd; ++i) {
        yshape[i] = x->shape[i];
        ystride[i] = xstride[i];
    }
    yshape[a] = x->shape[b];
    yshape[b] = x->shape[a];
    ystride[a] = xstride[b];  // stepping axis a of y steps axis b of x
    ystride[b] = xstride[a];
    int32_t last = nd - 1;
    // The last axis of y is handed over as one run: n neighbouring elements in y, step apart in x.
    // For x of shape [2, 3] with axes 0 and 1 exchanged, n is 2 and step is 3, so the first run
    // reads x[0], x[3] and the next x[1], x[4].
    int64_t n = yshape[last], step = ystride[last];
    int32_t idx[QV_TENSOR_MAX_DIMS] = {};
    int64_t ix = 0;
    for (uint64_t out = 0; out < x->numel; out += static_cast<uint64_t>(n)) {
        move(static_cast<int64_t>(out), ix, n, step);
        // Counts through the remaining axes like an odometer, keeping ix in step without
        // recomputing it. An axis that reaches its length takes back all its steps, returns to 0
        // and carries into the axis before it.
        for (int32_t j = last - 1; j >= 0; --j) {
            ix += ystride[j];
            if (++idx[j] < yshape[j]) break;
            ix -= ystride[j] * yshape[j];
            idx[j] = 0;
        }
    }
}

// Repeats the walk of the forward copy with the axes stored in op_a and op_b, and moves data the
// other way: each run of dy is scattered back to the places in x it was read from.
void transpose_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    if (!gx) return;
    const float* dy = y->grad;
    transpose_walk(x, y->op_a, y->op_b, [&](int64_t o, int64_t ix, int64_t n, int64_t step) {
        for (int64_t i = 0; i < n; ++i) gx[ix + i * step] += dy[o + i];
    });
}

// op_a holds the axis and op_b the 0-based start that qt_slice stored after clamping. Elements of
// x outside the slice had no effect on y, so their gradient is left as it is.
void slice_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    if (!gx) return;
    axis_split s = split_at(x, y->op_a);
    uint64_t width = static_cast<uint64_t>(y->shape[y->op_a]) * s.inner;
    for (uint64_t o = 0; o < s.outer; ++o)
        add_into(gx + o * s.len * s.inner + static_cast<uint64_t>(y->op_b) * s.inner,
                 y->grad + o * width, width);
}

// Each outer block of y holds wa numbers from a followed by wb from b, and is split again at that
// point. Either parent may need no gradient. When both parents are the same tensor, both parts add
// into the one buffer.
void concat_backward(qv_tensor* y) {
    qv_tensor *a = y->parents[0], *b = y->parents[1];
    float *ga = grad_of(a), *gb = grad_of(b);
    axis_split sa = split_at(a, y->op_a), sb = split_at(b, y->op_a);
    uint64_t wa = sa.len * sa.inner, wb = sb.len * sb.inner;
    const float* dy = y->grad;
    for (uint64_t o = 0; o < sa.outer; ++o) {
        if (ga) add_into(ga + o * wa, dy + o * (wa + wb), wa);
        if (gb) add_into(gb + o * wb, dy + o * (wa + wb) + wa, wb);
    }
}

// Flipping is its own inverse, so the index len - 1 - j of the forward copy is applied to the
// destination here.
void flip_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    if (!gx) return;
    axis_split s = split_at(x, y->op_a);
    for (uint64_t o = 0; o < s.outer; ++o)
        for (uint64_t j = 0; j < s.len; ++j)
            add_into(gx + (o * s.len + (s.len - 1 - j)) * s.inner,
                     y->grad + (o * s.len + j) * s.inner, s.inner);
}

// Allocated as one piece with room for count entries after the header, so rows is indexed past its
// declared length of 1. It is built by qt_gather and read again by gather_backward.
struct row_list {
    uint64_t count;
    int32_t rows[1];  // count entries, 0-based
};

// A row picked several times receives one addition for each pick: with rows {2, 0, 2}, row 2 of gx
// collects rows 0 and 2 of the gradient of y.
void gather_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    auto* list = static_cast<row_list*>(y->ctx);
    if (!gx || !list) return;
    // The test avoids dividing by zero when x has no rows. The list is empty in that case, since
    // qt_gather refuses every row number.
    uint64_t row = x->shape[0] ? x->numel / static_cast<uint64_t>(x->shape[0]) : 0;
    for (uint64_t i = 0; i < list->count; ++i)
        add_into(gx + static_cast<uint64_t>(list->rows[i]) * row, y->grad + i * row, row);
}

// Returns a null tensor so that callers can report the error and leave in one statement.
qv_tensor* too_big(uint64_t numel) {
    qt_set_error("tensor grande demais (%zu elementos)", static_cast<size_t>(numel));
    return nullptr;
}

}  // namespace

// Turns a 0-based axis, or a negative one counted from the end, into 0..ndim-1: with 3 axes, -1
// becomes 2. The message counts axes from 1. A tensor without axes refuses every value, and out is
// written only on success, so it may point at the caller's own argument.
bool normalise_axis(int32_t axis, int32_t ndim, int32_t* out) {
    int64_t a = axis < 0 ? static_cast<int64_t>(axis) + ndim : axis;
    if (a < 0 || a >= ndim) {
        qt_set_error("eixo %d não existe num tensor de %d eixos", static_cast<int>(a + 1), ndim);
        return false;
    }
    *out = static_cast<int32_t>(a);
    return true;
}

// Copies the numbers into a new tensor, so the result doesn't share storage with x. One length may
// be -1 and is then deduced from the element count: 12 numbers with shape {3, -1} give p = 3 and a
// length of 4.
qv_tensor* qt_reshape(qv_tensor* x, uint32_t ndim, const int32_t* shape) {
    if (!present(x)) return nullptr;
    // Must come before the loop below, which fills a fixed array of QV_TENSOR_MAX_DIMS entries.
    if (ndim > QV_TENSOR_MAX_DIMS) {
        qt_set_error("forma com %d eixos", ndim > 1000000 ? 1000000 : static_cast<int>(ndim));
        return nullptr;
    }
    int32_t lengths[QV_TENSOR_MAX_DIMS];
    int32_t deduce = -1;
    for (uint32_t i = 0; i < ndim; ++i) {
        lengths[i] = shape[i];
        if (shape[i] != -1) continue;
        if (deduce >= 0) {
            qt_set_error("só um eixo pode ser -1 na forma");
            return nullptr;
        }
        deduce = static_cast<int32_t>(i);
    }
    // Refuses the other negative lengths before the casts to uint64_t further down, which would
    // turn them into huge values.
    for (uint32_t i = 0; i < ndim; ++i)
        if (lengths[i] < -1) {
            qt_set_error("eixo %d com tamanho negativo (%d)", static_cast<int>(i + 1), lengths[i]);
            return nullptr;
        }
    if (deduce >= 0) {
        uint64_t p = 1;
        bool overflow = false;
        for (uint32_t i = 0; i < ndim; ++i)
            if (static_cast<int32_t>(i) != deduce)
                overflow =
                    overflow || __builtin_mul_overflow(p, static_cast<uint64_t>(lengths[i]), &p);
        // p is tested for 0 before the remainder is taken, which would otherwise divide by zero;
        // with a 0 among the other lengths no single answer exists anyway. A remainder is refused
        // too: 10 numbers don't fill {3, -1}.
        if (overflow || p == 0 || x->numel % p != 0) {
            qt_set_error("não dá para deduzir o eixo -1 (%zu números)",
                         static_cast<size_t>(x->numel));
            return nullptr;
        }
        uint64_t len = x->numel / p;
        // Shape entries are 32-bit, so the deduced length is checked before it is narrowed.
        if (len > INT32_MAX) {
            char sx[96];
            qt_shape_text(x, sx, sizeof sx);
            qt_set_error("a forma nova tem %zu números e o tensor %s tem %zu",
                         static_cast<size_t>(len * p), sx, static_cast<size_t>(x->numel));
            return nullptr;
        }
        lengths[deduce] = static_cast<int32_t>(len);
    }
    uint64_t total = 1;
    bool overflow = false;
    for (uint32_t i = 0; i < ndim; ++i)
        overflow =
            overflow || __builtin_mul_overflow(total, static_cast<uint64_t>(lengths[i]), &total);
    // A length of 0 makes the exact product 0 even if the other lengths overflowed on the way, so
    // it clears the overflow as well.
    for (uint32_t i = 0; i < ndim; ++i)
        if (lengths[i] == 0) total = 0, overflow = false;
    // Gives an overflowed product a count that no tensor has, so the comparison below refuses it
    // instead of matching a wrapped value by chance.
    if (overflow) total = UINT64_MAX;
    if (total != x->numel) {
        char sx[96];
        qt_shape_text(x, sx, sizeof sx);
        qt_set_error("a forma nova tem %zu números e o tensor %s tem %zu",
                     static_cast<size_t>(total), sx, static_cast<size_t>(x->numel));
        return nullptr;
    }
    // alloc_result leaves the numbers uncleared, which is fine here because the copy below fills
    // all of them.
    qv_tensor* y = alloc_result(ndim, lengths);
    if (!y) return nullptr;
    std::memcpy(y->data, x->data, x->numel * sizeof(float));
    qt_link(y, reshape_backward, &x, 1, nullptr, nullptr);
    return y;
}

// Keeps the first axis and folds the rest into one: [2, 3, 4] is reshaped with {2, -1} and becomes
// [2, 12]. A tensor with fewer than two axes becomes a plain list, so a scalar turns into shape
// [1].
qv_tensor* qt_flatten(qv_tensor* x) {
    if (!present(x)) return nullptr;
    if (x->ndim < 2) {
        if (x->numel > INT32_MAX) {
            char sx[96];
            qt_shape_text(x, sx, sizeof sx);
            qt_set_error("a forma nova tem %zu números e o tensor %s tem %zu",
                         static_cast<size_t>(x->numel), sx, static_cast<size_t>(x->numel));
            return nullptr;
        }
        auto n = static_cast<int32_t>(x->numel);
        return qt_reshape(x, 1, &n);
    }
    int32_t shape[2] = {x->shape[0], -1};
    return qt_reshape(x, 2, shape);
}

// Exchanges two axes by copying. The axes may be negative and are normalised in place, so
// everything below works with 0-based values. Equal axes give a plain copy.
qv_tensor* qt_transpose(qv_tensor* x, int32_t a, int32_t b) {
    if (!present(x)) return nullptr;
    if (!normalise_axis(a, x->ndim, &a) || !normalise_axis(b, x->ndim, &b)) return nullptr;
    int32_t shape[QV_TENSOR_MAX_DIMS];
    std::memcpy(shape, x->shape, sizeof shape);
    shape[a] = x->shape[b];
    shape[b] = x->shape[a];
    qv_tensor* y = alloc_result(static_cast<uint32_t>(x->ndim), shape);
    if (!y) return nullptr;
    const float* xd = x->data;
    float* yd = y->data;
    transpose_walk(x, a, b, [&](int64_t o, int64_t ix, int64_t n, int64_t step) {
        for (int64_t i = 0; i < n; ++i) yd[o + i] = xd[ix + i * step];
    });
    qt_link(y, transpose_backward, &x, 1, nullptr, nullptr);
    // Stored after normalising, because transpose_backward passes them straight to transpose_walk.
    y->op_a = a;
    y->op_b = b;
    return y;
}

// Takes the half-open range start..stop, 0-based. Bounds outside the axis are clamped, so a
// negative start means 0 and isn't counted from the end: on an axis of 5, -2..9 gives 0..5. A
// range left empty after clamping is an error, not an empty tensor.
qv_tensor* qt_slice(qv_tensor* x, int32_t axis, int32_t start, int32_t stop) {
    if (!present(x)) return nullptr;
    int32_t ax;
    if (!normalise_axis(axis, x->ndim, &ax)) return nullptr;
    int32_t len = x->shape[ax];
    int32_t lo = start < 0 ? 0 : start, hi = stop > len ? len : stop;
    if (lo >= hi) {
        // The message gives the first position counted from 1. The test keeps lo + 1 from
        // overflowing when lo is INT32_MAX.
        qt_set_error("fatia vazia (de %d até %d num eixo de %d)", lo == INT32_MAX ? lo : lo + 1, hi,
                     len);
        return nullptr;
    }
    int32_t shape[QV_TENSOR_MAX_DIMS];
    std::memcpy(shape, x->shape, sizeof shape);
    shape[ax] = hi - lo;
    qv_tensor* y = alloc_result(static_cast<uint32_t>(x->ndim), shape);
    if (!y) return nullptr;
    axis_split s = split_at(x, ax);
    // Within one outer block the slice is contiguous, so one memcpy per block is enough. For shape
    // [2, 5], axis 1 and range 1..4, width is 3 and the copies start at x[1] and x[6].
    uint64_t width = static_cast<uint64_t>(hi - lo) * s.inner;
    for (uint64_t o = 0; o < s.outer; ++o)
        std::memcpy(y->data + o * width,
                    x->data + o * s.len * s.inner + static_cast<uint64_t>(lo) * s.inner,
                    width * sizeof(float));
    qt_link(y, slice_backward, &x, 1, nullptr, nullptr);
    y->op_a = ax;
    y->op_b = lo;
    return y;
}

// Joins two tensors along one axis; they must have the same number of axes and equal lengths on
// the others. The axis is normalised against a, which serves b too once the counts are known to
// match.
qv_tensor* qt_concat(qv_tensor* a, qv_tensor* b, int32_t axis) {
    if (!present(a) || !present(b)) return nullptr;
    int32_t ax;
    if (!normalise_axis(axis, a->ndim, &ax)) return nullptr;
    bool fits = a->ndim == b->ndim;
    // fits starts as the comparison of the axis counts, so a mismatch ends the loop before any
    // length of b is read.
    for (int32_t i = 0; fits && i < a->ndim; ++i) fits = i == ax || a->shape[i] == b->shape[i];
    if (!fits) {
        char sa[96], sb[96];
        qt_shape_text(a, sa, sizeof sa);
        qt_shape_text(b, sb, sizeof sb);
        qt_set_error("não dá para juntar %s e %s no eixo %d (os outros eixos têm de ser iguais)",
                     sa, sb, ax + 1);
        return nullptr;
    }
    // Added in 64 bits, since two valid 32-bit lengths can sum to more than INT32_MAX.
    int64_t joined = static_cast<int64_t>(a->shape[ax]) + b->shape[ax];
    if (joined > INT32_MAX) return too_big(a->numel + b->numel);
    int32_t shape[QV_TENSOR_MAX_DIMS];
    std::memcpy(shape, a->shape, sizeof shape);
    shape[ax] = static_cast<int32_t>(joined);
    qv_tensor* y = alloc_result(static_cast<uint32_t>(a->ndim), shape);
    if (!y) return nullptr;
    // The axes before ax are equal, so both splits have the same outer. Joining [2, 3] and [2, 1]
    // on axis 1 gives wa = 3 and wb = 1, so each row of y is three numbers of a and then one of b.
    axis_split sa = split_at(a, ax), sb = split_at(b, ax);
    uint64_t wa = sa.len * sa.inner, wb = sb.len * sb.inner;
    for (uint64_t o = 0; o < sa.outer; ++o) {
        std::memcpy(y->data + o * (wa + wb), a->data + o * wa, wa * sizeof(float));
        std::memcpy(y->data + o * (wa + wb) + wa, b->data + o * wb, wb * sizeof(float));
    }
    qv_tensor* parents[2] = {a, b};
    qt_link(y, concat_backward, parents, 2, nullptr, nullptr);
    y->op_a = ax;
    return y;
}

// Reverses the order of the blocks along the axis and leaves the numbers inside each block of
// inner elements in order: with length 3, blocks 0, 1, 2 of y come from 2, 1, 0 of x.
qv_tensor* qt_flip(qv_tensor* x, int32_t axis) {
    if (!present(x)) return nullptr;
    int32_t ax;
    if (!normalise_axis(axis, x->ndim, &ax)) return nullptr;
    qv_tensor* y = alloc_result_like(x);
    if (!y) return nullptr;
    axis_split s = split_at(x, ax);
    for (uint64_t o = 0; o < s.outer; ++o)
        for (uint64_t j = 0; j < s.len; ++j)
            std::memcpy(y->data + (o * s.len + j) * s.inner,
                        x->data + (o * s.len + (s.len - 1 - j)) * s.inner, s.inner * sizeof(float));
    qt_link(y, flip_backward, &x, 1, nullptr, nullptr);
    y->op_a = ax;
    return y;
}

// Reads idx as a flat list of row numbers counted from 1, whatever its shape. The result has one
// row per entry and keeps the other axes: x of shape [3, 2] with {3, 1, 3} gives rows 2, 0, 2.
// Only x is linked as a parent, so no gradient reaches idx.
qv_tensor* qt_gather(qv_tensor* x, qv_tensor* idx) {
    if (!present(x) || !present(idx)) return nullptr;
    if (x->ndim == 0) {
        qt_set_error("\"linhas de\" precisa de um tensor com eixos");
        return nullptr;
    }
    uint64_t count = idx->numel;
    if (count > INT32_MAX) return too_big(count);
    // Sized from the offset of rows, so that count entries follow the header directly; an empty
    // list still gets room for one.
    auto* list = static_cast<row_list*>(
        mem_alloc(offsetof(row_list, rows) + (count ? count : 1) * sizeof(int32_t)));
    if (!list) {
        qt_set_error("sem memória");
        return nullptr;
    }
    list->count = count;
    int32_t rows = x->shape[0];
    for (uint64_t i = 0; i < count; ++i) {
        double r = std::round(static_cast<double>(idx->data[i]));  // halves away from zero
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too. An index of 1.5 rounds to row 2, while 0.4 rounds to 0 and is an error.
        if (!(r >= 1 && r <= rows)) {
            // Converting a NaN or an out-of-range double to int is undefined, so the number shown
            // is clamped first, with 0 standing for NaN.
            int shown = r != r          ? 0
                        : r > INT32_MAX ? INT32_MAX
                        : r < INT32_MIN ? INT32_MIN
                                        : static_cast<int>(r);
            mem_free(list);
            qt_set_error("linha %d não existe (há %d)", shown, rows);
            return nullptr;
        }
        list->rows[i] = static_cast<int32_t>(r) - 1;
    }
    int32_t shape[QV_TENSOR_MAX_DIMS];
    std::memcpy(shape, x->shape, sizeof shape);
    shape[0] = static_cast<int32_t>(count);
    qv_tensor* y = alloc_result(static_cast<uint32_t>(x->ndim), shape);
    if (!y) {
        mem_free(list);
        return nullptr;
    }
    uint64_t row = rows ? x->numel / static_cast<uint64_t>(rows) : 0;
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(y->data + i * row, x->data + static_cast<uint64_t>(list->rows[i]) * row,
                    row * sizeof(float));
    // The list goes along as the ctx of y, with mem_free as its release function, so it isn't
    // freed here as on the error paths above.
    qt_link(y, gather_backward, &x, 1, list, mem_free);
    return y;
}

// Gives the flat positions, counted from 1, of the elements equal to v: {5, 0, 5} with v = 5 gives
// {1, 3}. A first pass counts the matches so the result has the exact size, and no match gives a
// tensor of shape [0]. The comparison is exact, so NaN matches nothing. No parent is linked, so no
// gradient flows back.
qv_tensor* qt_where_eq(qv_tensor* x, float v) {
    if (!present(x)) return nullptr;
    uint64_t count = 0;
    for (uint64_t i = 0; i < x->numel; ++i) count += x->data[i] == v;
    auto n = static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
    if (count > INT32_MAX) return too_big(count);
    qv_tensor* y = alloc_result(1, &n);
    if (!y) return nullptr;
    uint64_t k = 0;
    for (uint64_t i = 0; i < x->numel; ++i)
        if (x->data[i] == v) y->data[k++] = static_cast<float>(i + 1);
    return y;
}

}  // namespace qvt
