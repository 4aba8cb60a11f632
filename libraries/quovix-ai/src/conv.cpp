// Convolution and transposed convolution on [batch, channels, height, width] tensors as an
// unfold (im2col) or fold (col2im) plus one matrix product per sample, spread over the
// batch with the tensor library's pool; max-pooling; random horizontal flips.
#include "ai_internal.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qvai {

namespace {

// Unfolds an image into a matrix with one row per channel and filter cell and one column per
// filter position, so a convolution becomes a single matrix product. cols must hold ch * k * k
// rows of oh * ow floats, and cells outside the image are written as 0.
void im2col(const float* image, int64_t ch, int64_t h, int64_t w, int64_t k, int64_t stride,
            int64_t pad, int64_t oh, int64_t ow, float* cols) {
    if (ch <= 0 || k <= 0 || oh <= 0) return;
    int64_t p = oh * ow;
    for (int64_t c = 0; c < ch; ++c)
        for (int64_t ki = 0; ki < k; ++ki)
            for (int64_t kj = 0; kj < k; ++kj) {
                // Rows run by channel, then filter row, then filter column, the order of the
                // weights in memory. With k = 3, channel 1 and cell (0, 2) use row (1 * 3 + 0) * 3
                // + 2 = 11.
                float* row = cols + ((c * k + ki) * k + kj) * p;
                const float* plane = image + c * h * w;
                for (int64_t y = 0; y < oh; ++y) {
                    // Image row under filter row ki at output row y. With pad = 1, y = 0 and ki =
                    // 0 give -1, a margin row, while ki = 1 gives image row 0.
                    int64_t iy = y * stride - pad + ki;
                    float* out = row + y * ow;
                    if (iy < 0 || iy >= h) {
                        // Zeros are written, not skipped, because the buffer is reused between
                        // samples and would still hold the previous one.
                        std::memset(out, 0, static_cast<size_t>(ow) * sizeof(float));
                        continue;
                    }
                    const float* line = plane + iy * w;
                    if (stride == 1) {
                        // Whole runs of the row: only the ends can fall outside the image.
                        int64_t x0 = -pad + kj;
                        for (int64_t x = 0; x < ow; ++x) {
                            int64_t ix = x0 + x;
                            out[x] = ix >= 0 && ix < w ? line[ix] : 0.0f;
                        }
                    } else {
                        for (int64_t x = 0; x < ow; ++x) {
                            int64_t ix = x * stride - pad + kj;
                            out[x] = ix >= 0 && ix < w ? line[ix] : 0.0f;
                        }
                    }
                }
            }
}

// The reverse of im2col: the same index arithmetic, but each matrix cell is added to its pixel.
// The image is not cleared here; conv_fwd zeroes it first, while conv_bwd relies on the adding to
// keep gradient already there.
void col2im(const float* cols, int64_t ch, int64_t h, int64_t w, int64_t k, int64_t stride,
            int64_t pad, int64_t oh, int64_t ow, float* image) {
    if (ch <= 0 || k <= 0 || oh <= 0) return;
    int64_t p = oh * ow;
    for (int64_t c = 0; c < ch; ++c)
        for (int64_t ki = 0; ki < k; ++ki)
            for (int64_t kj = 0; kj < k; ++kj) {
                const float* row = cols + ((c * k + ki) * k + kj) * p;
                float* plane = image + c * h * w;
                for (int64_t y = 0; y < oh; ++y) {
                    int64_t iy = y * stride - pad + ki;
                    // Cells over the margin have no pixel to receive them, matching the zeros that
                    // im2col reads there.
                    if (iy < 0 || iy >= h) continue;
                    float* line = plane + iy * w;
                    const float* in = row + y * ow;
                    for (int64_t x = 0; x < ow; ++x) {
                        int64_t ix = x * stride - pad + kj;
                        // Overlapping positions meet at the same pixel and must sum. With k = 2
                        // and stride 1, column 1 gets x = 0 with kj = 1 and also x = 1 with kj =
                        // 0.
                        if (ix >= 0 && ix < w) line[ix] += in[x];
                    }
                }
            }
}

// One task is shared by every range of a parallel run. The forward pass uses y and bias, the
// backward pass gy and the gradient pointers, where null means that gradient is not wanted. The
// lock guards gw and gb, and failed is atomic because several ranges may set it.
struct conv_task {
    uint8_t transposed;
    int64_t n, cin, h, w, cout, k, stride, pad, oh, ow;
    const float* x;
    const float* weights;
    const float* bias;
    float* y;
    const float* gy;
    float* gx;
    float* gw;
    float* gb;
    pthread_mutex_t lock;
    std::atomic<bool> failed;
};

// Rows and columns of the per-sample column buffer.
int64_t col_rows(const conv_task* t) { return (t->transposed ? t->cout : t->cin) * t->k * t->k; }
// One column per filter position: the output grid for a convolution, the input grid for a
// transposed one.
int64_t col_cols(const conv_task* t) { return t->transposed ? t->h * t->w : t->oh * t->ow; }

// Computes samples lo up to but not including hi. Each call has its own column buffer and writes
// only its samples' part of y, so no lock is needed.
void conv_fwd(void* ctx, int32_t lo, int32_t hi) {
    auto* t = static_cast<conv_task*>(ctx);
    int64_t rows = col_rows(t), cols_n = col_cols(t);
    auto* cols = static_cast<float*>(scratch(static_cast<size_t>(rows * cols_n) * sizeof(float)));
    if (!cols) {
        // A range cannot return an error, so it raises the flag and conv_any discards the whole
        // result after the run.
        t->failed = true;
        return;
    }
    int64_t in_size = t->cin * t->h * t->w, out_plane = t->oh * t->ow,
            out_size = t->cout * out_plane;
    for (int32_t n = lo; n < hi; ++n) {
        const float* xn = t->x + n * in_size;
        float* yn = t->y + n * out_size;
        if (!t->transposed) {
            im2col(xn, t->cin, t->h, t->w, t->k, t->stride, t->pad, t->oh, t->ow, cols);
            // The weights act as a cout by cin * k * k matrix. Multiplied by the unfolded input,
            // they give cout rows of oh * ow values, already in the layout of y.
            A->gemm(0, 0, static_cast<int>(t->cout), static_cast<int>(out_plane),
                    static_cast<int>(rows), 1.0f, t->weights, static_cast<int>(rows), cols,
                    static_cast<int>(out_plane), 0.0f, yn, static_cast<int>(out_plane));
        } else {
            // Here the weights are cin by cout * k * k and are used transposed, turning the cin
            // channels at each input position into a whole output patch that col2im then spreads.
            A->gemm(1, 0, static_cast<int>(rows), static_cast<int>(cols_n),
                    static_cast<int>(t->cin), 1.0f, t->weights, static_cast<int>(rows), xn,
                    static_cast<int>(cols_n), 0.0f, cols, static_cast<int>(cols_n));
            // col2im adds, so the sample must start from zero.
            std::memset(yn, 0, static_cast<size_t>(out_size) * sizeof(float));
            // The input grid plays the part of a convolution's output grid.
            col2im(cols, t->cout, t->oh, t->ow, t->k, t->stride, t->pad, t->h, t->w, yn);
        }
        // One value per output channel, added at every position in both modes.
        if (t->bias)
            for (int64_t co = 0; co < t->cout; ++co)
                for (int64_t q = 0; q < out_plane; ++q) yn[co * out_plane + q] += t->bias[co];
    }
    std::free(cols);
}

// Gradients for samples lo to hi. The input gradient is written straight into each sample's own
// part, but weights and bias are shared by the batch, so their sums build up in private buffers
// and join the shared ones under the lock at the end.
void conv_bwd(void* ctx, int32_t lo, int32_t hi) {
    auto* t = static_cast<conv_task*>(ctx);
    int64_t rows = col_rows(t), cols_n = col_cols(t);
    int64_t wsize = t->cin * t->cout * t->k * t->k;
    auto* cols = static_cast<float*>(scratch(static_cast<size_t>(rows * cols_n) * sizeof(float)));
    auto* cols2 = static_cast<float*>(scratch(static_cast<size_t>(rows * cols_n) * sizeof(float)));
    float* pw =
        t->gw ? static_cast<float*>(scratch(static_cast<size_t>(wsize) * sizeof(float))) : nullptr;
    float* pb = t->gb ? static_cast<float*>(scratch(static_cast<size_t>(t->cout) * sizeof(float)))
                      : nullptr;
    // Any missing buffer abandons the range before it touches a gradient; the null pointers among
    // these are harmless to free.
    if (!cols || !cols2 || (t->gw && !pw) || (t->gb && !pb)) {
        t->failed = true;
        std::free(cols);
        std::free(cols2);
        std::free(pw);
        std::free(pb);
        return;
    }
    // The products below add one sample after another into these buffers, so they must begin at
    // zero.
    if (pw) std::memset(pw, 0, static_cast<size_t>(wsize) * sizeof(float));
    if (pb) std::memset(pb, 0, static_cast<size_t>(t->cout) * sizeof(float));
    int64_t in_size = t->cin * t->h * t->w, out_plane = t->oh * t->ow,
            out_size = t->cout * out_plane;
    int in_plane = static_cast<int>(t->h * t->w);
    for (int32_t n = lo; n < hi; ++n) {
        const float* xn = t->x + n * in_size;
        const float* gyn = t->gy + n * out_size;
        float* gxn = t->gx ? t->gx + n * in_size : nullptr;
        // The bias touches every position of its channel, so its gradient is the sum of the output
        // gradient over that channel.
        if (pb)
            for (int64_t co = 0; co < t->cout; ++co) {
                double s = 0;
                for (int64_t q = 0; q < out_plane; ++q) s += gyn[co * out_plane + q];
                pb[co] += static_cast<float>(s);
            }
        if (!t->transposed) {
            // Output gradient times the transposed unfolded input gives cout by cin * k * k, the
            // shape of the weights. The input is unfolded again because the forward pass kept no
            // copy of its buffer.
            if (pw) {
                im2col(xn, t->cin, t->h, t->w, t->k, t->stride, t->pad, t->oh, t->ow, cols);
                A->gemm(0, 1, static_cast<int>(t->cout), static_cast<int>(rows),
                        static_cast<int>(out_plane), 1.0f, gyn, static_cast<int>(out_plane), cols,
                        static_cast<int>(out_plane), 1.0f, pw, static_cast<int>(rows));
            }
            if (gxn) {
                // The transposed weights carry the output gradient back to filter cells, and
                // col2im adds those to the pixels they were read from.
                A->gemm(1, 0, static_cast<int>(rows), static_cast<int>(out_plane),
                        static_cast<int>(t->cout), 1.0f, t->weights, static_cast<int>(rows), gyn,
                        static_cast<int>(out_plane), 0.0f, cols2, static_cast<int>(out_plane));
                col2im(cols2, t->cin, t->h, t->w, t->k, t->stride, t->pad, t->oh, t->ow, gxn);
            }
        } else {
            // The transposed forward pass ends in a fold, so its backward pass starts with an
            // unfold of the output gradient, with the output as the image and h by w as the grid
            // of positions.
            im2col(gyn, t->cout, t->oh, t->ow, t->k, t->stride, t->pad, t->h, t->w, cols);
            if (gxn)
                A->gemm(0, 0, static_cast<int>(t->cin), in_plane, static_cast<int>(rows), 1.0f,
                        t->weights, static_cast<int>(rows), cols, in_plane, 1.0f, gxn, in_plane);
            // The input and the unfolded gradient share the h * w positions; summing over them
            // gives cin by cout * k * k, the transposed layout of the weights.
            if (pw)
                A->gemm(0, 1, static_cast<int>(t->cin), static_cast<int>(rows), in_plane, 1.0f, xn,
                        in_plane, cols, in_plane, 1.0f, pw, static_cast<int>(rows));
        }
    }
    // Taken once per range rather than once per sample, so ranges wait on each other only for
    // these short additions.
    pthread_mutex_lock(&t->lock);
    for (int64_t i = 0; pw && i < wsize; ++i) t->gw[i] += pw[i];
    for (int64_t i = 0; pb && i < t->cout; ++i) t->gb[i] += pb[i];
    pthread_mutex_unlock(&t->lock);
    std::free(cols);
    std::free(cols2);
    std::free(pw);
    std::free(pb);
}

// Rebuilds the geometry for the backward pass from the tensors' shapes and the op fields that
// conv_any stored. The bias, output and gradient pointers are not set here.
void fill_task(conv_task* t, const qv_tensor* y, const qv_tensor* x, const qv_tensor* w) {
    t->transposed = static_cast<uint8_t>(y->op_a);
    t->n = x->shape[0];
    t->cin = x->shape[1];
    t->h = x->shape[2];
    t->w = x->shape[3];
    t->cout = y->shape[1];
    t->oh = y->shape[2];
    t->ow = y->shape[3];
    t->k = w->shape[2];
    t->stride = y->op_c;
    t->pad = y->op_d;
    t->x = x->data;
    t->weights = w->data;
}

// Runs conv_bwd over the batch for whichever of input, weights and bias want a gradient. A node
// with two parents had no bias.
void conv_backward(qv_tensor* y) {
    qv_tensor *x = y->parents[0], *w = y->parents[1],
              *b = y->nparents > 2 ? y->parents[2] : nullptr;
    if (!y->grad) return;
    conv_task t{};
    fill_task(&t, y, x, w);
    t.gy = y->grad;
    t.gx = grad_of(x);
    t.gw = grad_of(w);
    t.gb = grad_of(b);
    // With no gradient wanted, the run and its buffers are skipped.
    if (!t.gx && !t.gw && !t.gb) return;
    pthread_mutex_init(&t.lock, nullptr);
    // The task lives on this stack frame and its lock is destroyed next, so this depends on
    // parallel_for returning only after every range has ended.
    A->parallel_for(static_cast<int32_t>(t.n), conv_bwd, &t);
    pthread_mutex_destroy(&t.lock);
    // Setting the text fails the whole backward pass, which puts every gradient back.
    if (t.failed) A->set_error("sem memória no backward");
}

// Shared body of both convolutions: checks the shapes, works out the output size, runs conv_fwd
// over the batch and records the node. Filters must be square, and a stride below 1 or a negative
// margin is raised to the smallest valid value instead of refused.
qv_tensor* conv_any(qv_tensor* x, qv_tensor* w, qv_tensor* bias, int32_t stride, int32_t pad,
                    bool transposed) {
    const char* what = transposed ? "convolução transposta" : "convolução";
    if (x->ndim != 4)
        return fail("%s precisa de uma entrada [lote, canais, altura, largura]", what);
    if (w->ndim != 4 || w->shape[2] != w->shape[3] || w->shape[2] < 1)
        return fail("%s: pesos com forma inválida", what);
    if (stride < 1) stride = 1;
    if (pad < 0) pad = 0;
    // The first two weight axes swap roles: output then input channels for a convolution, input
    // then output for a transposed one.
    int64_t wcin = transposed ? w->shape[0] : w->shape[1];
    int64_t cout = transposed ? w->shape[1] : w->shape[0];
    if (wcin != x->shape[1])
        return fail("%s: a entrada tem %d canais e os pesos esperam %d", what, x->shape[1],
                    static_cast<int>(wcin));
    int64_t n = x->shape[0], h = x->shape[2], wd = x->shape[3], k = w->shape[2];
    // Sizes in 64 bits: a large stride or margin must be refused, never wrap around.
    int64_t oh, ow;
    // A height of 28 with margin 1, filter 3 and stride 2 gives (28 + 2 - 3) / 2 + 1 = 14, the
    // division dropping the remainder. Transposed, a height of 14 with stride 2, filter 4 and
    // margin 1 gives 2 * 13 + 4 - 2 = 28.
    if (!transposed) {
        oh = (h + 2 * int64_t(pad) - k) / stride + 1;
        ow = (wd + 2 * int64_t(pad) - k) / stride + 1;
    } else {
        oh = int64_t(stride) * (h - 1) + k - 2 * int64_t(pad);
        ow = int64_t(stride) * (wd - 1) + k - 2 * int64_t(pad);
    }
    if (oh < 1 || ow < 1)
        return fail("%s: a imagem %dx%d é pequena para o filtro %d", what, x->shape[2], x->shape[3],
                    static_cast<int>(k));
    int64_t out_shape[4] = {n, cout, oh, ow};
    if (!checked_numel(4, out_shape, what)) return nullptr;
    // The column buffer of one sample must fit as well.
    int64_t col_shape[2] = {(transposed ? cout : x->shape[1]) * k * k,
                            transposed ? h * wd : oh * ow};
    if (!checked_numel(2, col_shape, what)) return nullptr;
    int32_t shape[4] = {static_cast<int32_t>(n), static_cast<int32_t>(cout),
                        static_cast<int32_t>(oh), static_cast<int32_t>(ow)};
    qv_tensor* y = A->alloc(4, shape);
    if (!y) return nullptr;
    conv_task t{};
    // Set by hand and not through fill_task, which reads the stride and margin from op fields that
    // y does not have until it is linked.
    t.transposed = transposed;
    t.n = n;
    t.cin = x->shape[1];
    t.h = h;
    t.w = wd;
    t.cout = cout;
    t.k = k;
    t.stride = stride;
    t.pad = pad;
    t.oh = oh;
    t.ow = ow;
    t.x = x->data;
    t.weights = w->data;
    t.bias = bias ? bias->data : nullptr;
    t.y = y->data;
    A->parallel_for(static_cast<int32_t>(n), conv_fwd, &t);
    // A job that could not get its buffer leaves samples unwritten: the whole result fails.
    if (t.failed) {
        A->release(y);
        return fail("sem memória");
    }
    qv_tensor* parents[3] = {x, w, bias};
    // Without a bias the count is 2, so the null third entry is not recorded as a parent.
    A->link(y, conv_backward, parents, bias ? 3 : 2, nullptr, nullptr);
    // Written after link, which clears these fields. fill_task reads the mode, stride and margin
    // back from them, in their corrected form.
    y->op_a = transposed ? 1 : 0;
    y->op_b = static_cast<int32_t>(k);
    y->op_c = stride;
    y->op_d = pad;
    return y;
}

struct pool_ctx {
    uint32_t* index;
};

// Given to link along with the index array, so the array is released through the node that owns
// it.
void pool_free(void* p) { std::free(p); }

// Sends each output's gradient to the one input element that won its window. An element that won
// several overlapping windows collects the sum, and the others get nothing.
void pool_backward(qv_tensor* y) {
    qv_tensor* x = y->parents[0];
    float* gx = grad_of(x);
    auto* index = static_cast<const uint32_t*>(y->ctx);
    if (!gx || !y->grad || !index) return;
    for (uint64_t i = 0; i < y->numel; ++i) gx[index[i]] += y->grad[i];
}

}  // namespace

qv_tensor* ai_conv2d(qv_tensor* x, qv_tensor* w, qv_tensor* bias, int32_t stride, int32_t pad) {
    return conv_any(x, w, bias, stride, pad, false);
}

qv_tensor* ai_conv_t2d(qv_tensor* x, qv_tensor* w, qv_tensor* bias, int32_t stride, int32_t pad) {
    return conv_any(x, w, bias, stride, pad, true);
}

// Takes the maximum of each window and remembers where it was, for pool_backward. A window below 1
// becomes 2, and a stride below 1 becomes the window, which makes the windows tile without
// overlap.
qv_tensor* ai_maxpool(qv_tensor* x, int32_t window, int32_t stride) {
    if (x->ndim != 4) return fail("max pool precisa de [lote, canais, altura, largura]");
    if (window < 1) window = 2;
    if (stride < 1) stride = window;
    int64_t n = x->shape[0], ch = x->shape[1], h = x->shape[2], w = x->shape[3];
    if (h < window || w < window)
        return fail("max pool %d numa imagem %dx%d", window, x->shape[2], x->shape[3]);
    // Only whole windows count: height 5 with window 2 and stride 2 gives 3 / 2 + 1 = 2 rows, and
    // the last image row is not read.
    int64_t oh = (h - window) / stride + 1, ow = (w - window) / stride + 1;
    int32_t shape[4] = {static_cast<int32_t>(n), static_cast<int32_t>(ch), static_cast<int32_t>(oh),
                        static_cast<int32_t>(ow)};
    qv_tensor* y = A->alloc(4, shape);
    if (!y) return nullptr;
    // The extra element keeps the request above zero bytes when the result is empty.
    auto* index = static_cast<uint32_t*>(scratch((y->numel + 1) * sizeof(uint32_t)));
    if (!index) {
        A->release(y);
        return fail("sem memória");
    }
    uint64_t o = 0;
    for (int64_t plane = 0; plane < n * ch; ++plane) {
        const float* xp = x->data + plane * h * w;
        for (int64_t r = 0; r < oh; ++r)
            for (int64_t c = 0; c < ow; ++c, ++o) {
                // The search starts at the window's top left corner, and the strict comparison
                // below keeps the first of equal maxima, so one element alone receives the
                // gradient.
                int64_t best = (r * stride) * w + c * stride;
                for (int64_t i = 0; i < window; ++i)
                    for (int64_t j = 0; j < window; ++j) {
                        int64_t at = (r * stride + i) * w + c * stride + j;
                        if (xp[at] > xp[best]) best = at;
                    }
                y->data[o] = xp[best];
                // Stored relative to the whole tensor, not the plane: in 4x4 planes, offset 5 of
                // plane 1 is 16 + 5 = 21. pool_backward can then index the gradient directly.
                index[o] = static_cast<uint32_t>(plane * h * w + best);
            }
    }
    qv_tensor* parents[1] = {x};
    // The node takes over index here, so it is not freed in this function.
    A->link(y, pool_backward, parents, 1, index, pool_free);
    return y;
}

// Mirrors each sample left to right when its draw is below 0.5 and copies it otherwise. The result
// is not linked to x, so no gradient passes back through it.
qv_tensor* ai_rand_flip(qv_tensor* x) {
    if (x->ndim != 4)
        return fail("espelhe aleatoriamente precisa de [lote, canais, altura, largura]");
    qv_tensor* y = A->alloc_like(x);
    if (!y) return nullptr;
    uint64_t w = static_cast<uint64_t>(x->shape[3]);
    // The test avoids dividing by zero on an empty batch, for which the loop below does not run.
    uint64_t sample = x->shape[0] ? x->numel / static_cast<uint64_t>(x->shape[0]) : 0;
    for (int32_t n = 0; n < x->shape[0]; ++n) {
        const float* xs = x->data + n * sample;
        float* ys = y->data + n * sample;
        // One draw per sample, so all its channels turn together and stay aligned.
        if (A->randu() < 0.5f) {
            // Width is the last axis, so sample / w counts the rows of every channel in one run.
            // With w = 4, column 0 takes column 3 and column 1 takes column 2.
            for (uint64_t r = 0; w && r < sample / w; ++r)
                for (uint64_t c = 0; c < w; ++c) ys[r * w + c] = xs[r * w + w - 1 - c];
        } else {
            std::memcpy(ys, xs, sample * sizeof(float));
        }
    }
    return y;
}

}  // namespace qvai
