// Layers composed of tensor-library operations: dense, LSTM, multi-head self-attention and
// SwiGLU. Each operation records its own backward node, so gradients (through time for
// the LSTM) come from the recorded graph.
#include "ai_internal.h"

#include <cmath>
#include <initializer_list>

namespace qvai {

namespace {

// Releases every tensor it was given when it goes out of scope.
struct holder {
    // The fullest scope here, one LSTM step, keeps 18 tensors. A tensor past the 32nd would not be
    // recorded and so not released.
    qv_tensor* items[32] = {};
    int n = 0;
    // Hands back its argument, null included, so a call can be wrapped in place and its result
    // tested in the next line.
    qv_tensor* keep(qv_tensor* t) {
        if (t && n < 32) items[n++] = t;
        return t;
    }
    ~holder() {
        for (int i = 0; i < n; ++i) A->release(items[i]);
    }
};

// The list must fit in QV_TENSOR_MAX_DIMS entries; nothing here checks it.
qv_tensor* reshape(qv_tensor* t, std::initializer_list<int32_t> shape) {
    int32_t s[QV_TENSOR_MAX_DIMS];
    uint32_t n = 0;
    for (int32_t v : shape) s[n++] = v;
    return A->reshape(t, n, s);
}

}  // namespace

// The weights sit under key and the bias under key + 1, so a block with several linear layers
// spaces its keys by two. The caller owns the returned tensor.
qv_tensor* linear(qv_block* b, int32_t key, qv_tensor* x, int32_t out, bool bias) {
    if (x->ndim == 0) return fail("camada linear precisa de um tensor com eixos");
    if (out < 1) return fail("camada linear precisa de pelo menos uma saída");
    int32_t in = x->shape[x->ndim - 1];
    int32_t w_shape[2] = {in, out};
    int64_t wide[2] = {in, out};
    if (!checked_numel(2, wide, "camada linear")) return nullptr;
    // The scale shrinks with the number of inputs: 100 inputs give 0.1.
    qv_tensor* w = A->param(b, key, 2, w_shape, 3, 1.0f / std::sqrt(static_cast<float>(in)));
    if (!w) return nullptr;
    qv_tensor* y;
    if (x->ndim == 1) {
        // A plain vector is multiplied as a one-row matrix, so its result has the shape [1, out].
        qv_tensor* row = reshape(x, {1, in});
        if (!row) return nullptr;
        y = A->matmul(row, w);
        A->release(row);
    } else {
        y = A->matmul(x, w);
    }
    if (!y || !bias) return y;
    qv_tensor* bv = A->param(b, key + 1, 1, &out, 0, 0.0f);
    qv_tensor* r = bv ? A->add(y, bv) : nullptr;
    // The sum without bias is released whether or not the bias was obtained; r is null if either
    // the parameter or the addition failed.
    A->release(y);
    return r;
}

qv_tensor* ai_lstm(qv_block* b, qv_tensor* x, int32_t units) {
    if (x->ndim != 3) return fail("LSTM precisa de [lote, tempo, características]");
    if (units < 1) return fail("LSTM precisa de pelo menos uma unidade");
    int32_t batch = x->shape[0], steps = x->shape[1], feats = x->shape[2], h4 = 0;
    // The width of the four packed gates is computed in 64 bits: 600,000,000 units would give
    // 2,400,000,000, past the 32-bit range. Only after both checks pass is 4 * units computed in
    // 32 bits.
    int64_t wide[2] = {feats, int64_t(4) * units};
    int64_t wide_h[2] = {units, int64_t(4) * units};
    if (!checked_numel(2, wide, "LSTM") || !checked_numel(2, wide_h, "LSTM")) return nullptr;
    h4 = 4 * units;
    // No time step means no output to give: a fixed message rather than a stale text.
    if (steps <= 0) return fail("LSTM precisa de pelo menos um passo de tempo");
    float scale = 1.0f / std::sqrt(static_cast<float>(units));
    int32_t wx_shape[2] = {feats, h4}, wh_shape[2] = {units, h4};
    qv_tensor* wx = A->param(b, 0, 2, wx_shape, 3, scale);
    // From here on each call runs only if the one before it succeeded, so one null test at the end
    // covers the chain.
    qv_tensor* wh = wx ? A->param(b, 1, 2, wh_shape, 3, scale) : nullptr;
    qv_tensor* bias = wh ? A->param(b, 2, 1, &h4, 0, 0.0f) : nullptr;
    if (!bias) return nullptr;
    int32_t hs[2] = {batch, units};
    // h and c are references this function owns; each step replaces them, and the last pair is
    // released after the loop.
    qv_tensor* h = A->alloc(2, hs);
    qv_tensor* c = h ? A->alloc(2, hs) : nullptr;
    qv_tensor* out = nullptr;
    bool ok = c != nullptr;
    for (int32_t t = 0; ok && t < steps; ++t) {
        // Declared inside the loop, so the temporaries of a step are released when that step ends,
        // also on break.
        holder tmp;
        qv_tensor* xs = tmp.keep(A->slice(x, 1, t, t + 1));
        qv_tensor* xt = xs ? tmp.keep(reshape(xs, {batch, feats})) : nullptr;
        qv_tensor* a1 = xt ? tmp.keep(A->matmul(xt, wx)) : nullptr;
        qv_tensor* a2 = a1 ? tmp.keep(A->matmul(h, wh)) : nullptr;
        qv_tensor* a3 = a2 ? tmp.keep(A->add(a1, a2)) : nullptr;
        qv_tensor* z = a3 ? tmp.keep(A->add(a3, bias)) : nullptr;
        // One product serves all four gates, cut by columns. With 2 units, columns 0-1 are the
        // input gate, 2-3 the forget gate, 4-5 the candidate and 6-7 the output gate.
        qv_tensor* zi = z ? tmp.keep(A->slice(z, 1, 0, units)) : nullptr;
        qv_tensor* zf = zi ? tmp.keep(A->slice(z, 1, units, 2 * units)) : nullptr;
        qv_tensor* zg = zf ? tmp.keep(A->slice(z, 1, 2 * units, 3 * units)) : nullptr;
        qv_tensor* zo = zg ? tmp.keep(A->slice(z, 1, 3 * units, 4 * units)) : nullptr;
        qv_tensor* gi = zo ? tmp.keep(ai_act(zi, ACT_SIGMOID, 0)) : nullptr;
        qv_tensor* gf = gi ? tmp.keep(ai_act(zf, ACT_SIGMOID, 0)) : nullptr;
        qv_tensor* gg = gf ? tmp.keep(ai_act(zg, ACT_TANH, 0)) : nullptr;
        qv_tensor* go = gg ? tmp.keep(ai_act(zo, ACT_SIGMOID, 0)) : nullptr;
        qv_tensor* fc = go ? tmp.keep(A->mul(gf, c)) : nullptr;
        qv_tensor* ig = fc ? tmp.keep(A->mul(gi, gg)) : nullptr;
        // c2 and h2 stay out of the holder because they become the state of the next step.
        qv_tensor* c2 = ig ? A->add(fc, ig) : nullptr;
        qv_tensor* tc = c2 ? tmp.keep(ai_act(c2, ACT_TANH, 0)) : nullptr;
        qv_tensor* h2 = tc ? A->mul(go, tc) : nullptr;
        qv_tensor* step = h2 ? tmp.keep(reshape(h2, {batch, 1, units})) : nullptr;
        qv_tensor* joined = nullptr;
        if (step) {
            if (out)
                joined = A->concat(out, step, 1);
            else {
                // The first step is itself the output so far; the extra reference keeps it alive
                // when the holder drops its own.
                A->retain(step);
                joined = step;
            }
        }
        // A null here means some call in the chain failed. The new state was not handed over yet,
        // so it is released here, and the old h and c after the loop.
        if (!joined) {
            A->release(c2);
            A->release(h2);
            ok = false;
            break;
        }
        A->release(out);
        out = joined;
        A->release(h);
        A->release(c);
        h = h2;
        c = c2;
    }
    A->release(h);
    A->release(c);
    if (!ok) {
        A->release(out);
        return nullptr;
    }
    return out;
}

qv_tensor* ai_attention(qv_block* b, qv_tensor* x, int32_t heads, bool causal) {
    if (x->ndim != 3) return fail("atenção precisa de [lote, tempo, dimensão]");
    int32_t batch = x->shape[0], steps = x->shape[1], dim = x->shape[2];
    // Testing heads < 1 first also keeps the remainder from dividing by zero.
    if (heads < 1 || dim % heads != 0)
        return fail("a dimensão %d não divide por %d cabeças", dim, heads);
    int32_t d = dim / heads;
    holder tmp;
    qv_tensor* heads_of[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The query, key and value projections use keys 0, 2 and 4, and the output projection uses
        // 6.
        qv_tensor* p = tmp.keep(linear(b, 2 * i, x, dim, false));
        qv_tensor* r = p ? tmp.keep(reshape(p, {batch, steps, heads, d})) : nullptr;
        // Moving the heads ahead of time gives [batch, heads, steps, d], so the products below
        // work on each head apart. An early return is fine, as the holder releases what was made.
        heads_of[i] = r ? tmp.keep(A->transpose(r, 1, 2)) : nullptr;
        if (!heads_of[i]) return nullptr;
    }
    qv_tensor* kt = tmp.keep(A->transpose(heads_of[1], 2, 3));
    qv_tensor* s = kt ? tmp.keep(A->matmul(heads_of[0], kt)) : nullptr;
    // With dimension 64 and 4 heads, d is 16 and the scores are multiplied by 0.25.
    qv_tensor* sc = s ? tmp.keep(A->scale(s, 1.0f / std::sqrt(static_cast<float>(d)))) : nullptr;
    qv_tensor* p = sc ? tmp.keep(ai_softmax(sc, causal)) : nullptr;
    qv_tensor* o = p ? tmp.keep(A->matmul(p, heads_of[2])) : nullptr;
    // Time goes back before the heads, so that the reshape joins the d values of the heads of one
    // position.
    qv_tensor* ot = o ? tmp.keep(A->transpose(o, 1, 2)) : nullptr;
    qv_tensor* merged = ot ? tmp.keep(reshape(ot, {batch, steps, dim})) : nullptr;
    return merged ? linear(b, 6, merged, dim, false) : nullptr;
}

qv_tensor* ai_swiglu(qv_block* b, qv_tensor* x, int32_t hidden) {
    // Taken from x so that the last projection brings the result back to the input's last axis; a
    // scalar counts as one value.
    int32_t d = x->ndim ? x->shape[x->ndim - 1] : 1;
    holder tmp;
    qv_tensor* xin = x;
    if (x->ndim == 0) xin = tmp.keep(reshape(x, {1}));
    if (!xin) return nullptr;
    qv_tensor* a = tmp.keep(linear(b, 0, xin, hidden, false));
    qv_tensor* g = a ? tmp.keep(linear(b, 2, xin, hidden, false)) : nullptr;
    // Only the first projection goes through SiLU; the second multiplies it as it is.
    qv_tensor* s = g ? tmp.keep(ai_act(a, ACT_SILU, 0)) : nullptr;
    qv_tensor* m = s ? tmp.keep(A->mul(s, g)) : nullptr;
    return m ? linear(b, 4, m, d, false) : nullptr;
}

}  // namespace qvai
