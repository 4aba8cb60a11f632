// The AI library: layers, losses, optimisers, a genetic algorithm and a byte-pair
// tokenizer on the tensor library's tensors. The tensor library is found by name at every
// evaluation, so a reload of it is followed and its absence is a message, never a crash.
#include "ai_internal.h"

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/block_path.h"
#include "quovix/util/whole_input.h"

namespace qvai {

// Function table of the tensor library, null until ai_begin finds it. Code that uses A relies on
// an ai_begin earlier in the same evaluation, directly or through args.
const qv_tensor_api* A = nullptr;
// Training mode shared by all blocks of the library: the mode blocks set it and batch norm passes
// it on.
uint8_t g_ai_train = 1;

namespace {

// Kept here because, without the tensor library, there is no last_error to read a message from.
const char k_unbound[] = "a IA precisa da library quovix-tensor carregada";
// Counts down to one forced failure of scratch; a negative value means none is pending.
std::atomic<int> s_scratch_fail{-1};

}  // namespace

// Stores the lookup result even when it is null, so a pointer from an earlier evaluation does not
// stay in A.
bool ai_begin(qv_rt* rt) {
    A = qv_tensor_api_find(rt);
    if (!A) quovix_set_error(rt, "%s", k_unbound);
    return A != nullptr;
}

// On true the caller owns x, and y too when n is 2, and must end through finish or refuse or
// release them itself. On false nothing is left to release, the error is set and the block is no
// longer dirty. With n = 1, y may be left out.
bool args(qv_block* b, qv_rt* rt, int n, qv_tensor** x, qv_tensor** y) {
    *x = nullptr;
    if (y) *y = nullptr;
    if (!ai_begin(rt)) {
        b->dirty = 0;
        return false;
    }
    *x = A->arg(b, rt, 0);
    if (*x && n == 2) {
        *y = A->arg(b, rt, 1);
        // A missing second input also drops the first, so both cases end in the error branch
        // below.
        if (!*y) {
            A->release(*x);
            *x = nullptr;
        }
    }
    if (!*x) {
        quovix_set_error(rt, "%s", A->last_error());
        b->dirty = 0;
        return false;
    }
    return true;
}

// Common end of the tensor blocks. A null result stands for failure, and the reason is read from
// the tensor library's last error, so whatever returned null must have set it. Either input may be
// null, as with blocks that take no tensor.
void finish(qv_block* b, qv_rt* rt, qv_tensor* result, qv_tensor* in1, qv_tensor* in2) {
    if (in1) A->release(in1);
    if (in2) A->release(in2);
    if (result)
        A->put(b, rt, result);
    else
        quovix_set_error(rt, "%s", A->last_error());
    b->dirty = 0;
}

// Returns a null tensor so that a function can report and leave in one statement. The text is cut
// at 511 bytes, and A must already be bound.
qv_tensor* fail(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign inside it is not read as a format
    // again.
    A->set_error("%s", text);
    return nullptr;
}

qv_tensor* alloc(uint32_t ndim, const int32_t* shape) { return A->alloc(ndim, shape); }

// Tests axes from left to right, and the limit applies to each partial product. An axis of zero
// passes and makes the total zero. On false the message is already set, with what at its start.
bool checked_numel(uint32_t ndim, const int64_t* shape, const char* what) {
    // 128 bits hold each product before it is compared: the running value is within the tensor
    // limit and the factor within 32 bits.
    unsigned __int128 n = 1;
    for (uint32_t i = 0; i < ndim; ++i) {
        if (shape[i] < 0) {
            fail("%s: tamanho negativo (%lld)", what, static_cast<long long>(shape[i]));
            return false;
        }
        if (shape[i] > INT32_MAX) {
            fail("%s: tensor grande demais (eixo de %lld)", what, static_cast<long long>(shape[i]));
            return false;
        }
        n *= static_cast<uint64_t>(shape[i]);
        if (n > QV_TENSOR_MAX_NUMEL) {
            fail("%s: tensor grande demais (mais de %llu elementos)", what,
                 static_cast<unsigned long long>(QV_TENSOR_MAX_NUMEL));
            return false;
        }
    }
    return true;
}

// Null means there is no gradient to fill, either because there is no tensor or because it does
// not ask for one.
float* grad_of(qv_tensor* t) { return t && t->requires_grad ? A->grad(t) : nullptr; }

// The memory comes from malloc and the caller frees it with std::free. Asking for zero bytes still
// requests one, so null means a failure and not an empty size.
void* scratch(size_t bytes) {
    // fetch_sub returns the value before the decrement. Set to 2, the counter lets two calls
    // through, fails the third and ends at -1, which switches it off. The load comes first so that
    // a disabled counter is not decremented.
    if (s_scratch_fail.load(std::memory_order_relaxed) >= 0 && s_scratch_fail.fetch_sub(1) == 0)
        return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

// Zero makes the very next scratch call fail; a negative number cancels a pending failure.
void scratch_fail_nth(int n) { s_scratch_fail = n; }

namespace {

// ------------------------------------------------------------------ evaluations

float real_in(qv_block* b, qv_rt* rt, uint32_t i, double fallback) {
    // Narrowing to float can round: 0.99999999 becomes exactly 1, which is why the checks on rates
    // and betas look at the float.
    return static_cast<float>(qv_block_input_number(b, rt, i, fallback));
}

// A whole-number input checked as typed; false with the runtime error set.
bool int_in(qv_block* b, qv_rt* rt, uint32_t i, int64_t fallback, int32_t* out) {
    return quovix::util::int32_input(b, rt, i, fallback, out);
}

// The end of a layer whose whole-number input was refused: its message stays.
void refuse(qv_block* b, qv_tensor* x) {
    // finish is not used here because it would replace the refusal's message with the tensor
    // library's last error.
    A->release(x);
    b->dirty = 0;
}

// Gets a parameter of this block by key, taking sizes in 64 bits so that typed numbers and
// products reach the size check uncut. The list must fit in QV_TENSOR_MAX_DIMS entries. Null means
// the error is already set.
qv_tensor* param(qv_block* b, int32_t key, std::initializer_list<int64_t> shape, int32_t init,
                 float scale) {
    int64_t wide[QV_TENSOR_MAX_DIMS];
    int32_t narrow[QV_TENSOR_MAX_DIMS];
    uint32_t n = 0;
    for (int64_t s : shape) wide[n++] = s;
    if (!checked_numel(n, wide, "parâmetro")) return nullptr;
    // The casts lose nothing, since checked_numel refused axes outside 0..INT32_MAX.
    for (uint32_t i = 0; i < n; ++i) narrow[i] = static_cast<int32_t>(wide[i]);
    return A->param(b, key, n, narrow, init, scale);
}

// A scalar has no axis and counts as one value.
int32_t last_axis(const qv_tensor* x) { return x->ndim ? x->shape[x->ndim - 1] : 1; }

void eval_act(qv_block* b, qv_rt* rt, int32_t kind) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    // The slope is read only for the leaky kind, the one activation block with a second input.
    float slope = kind == ACT_LEAKY ? real_in(b, rt, 1, 0.2) : 0.0f;
    finish(b, rt, ai_act(x, kind, slope), x);
}

void eval_linear(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t out;
    // The number is read after the tensor, so a refusal has to release x; that is what refuse
    // does. The fallback of 10 matches the default in the block table.
    if (!int_in(b, rt, 1, 10, &out)) return refuse(b, x);
    finish(b, rt, linear(b, 0, x, out, true), x);
}

void eval_conv(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t filters, k, stride, pad;
    // The first refused number stops the reading, so the message the user sees belongs to that
    // input.
    if (!int_in(b, rt, 1, 16, &filters) || !int_in(b, rt, 2, 3, &k) ||
        !int_in(b, rt, 3, 1, &stride) || !int_in(b, rt, 4, 1, &pad))
        return refuse(b, x);
    // y stays null in each failing branch, and finish then reports the text that fail or param
    // left.
    qv_tensor* y = nullptr;
    if (x->ndim != 4)
        fail("convolução precisa de [lote, canais, altura, largura]");
    else if (filters < 1 || k < 1)
        fail("convolução: pesos com forma inválida");
    else {
        // Weights are [filters, input channels, k, k]. The scale uses the inputs of one output
        // value: 3 channels with k = 3 give 27, so about 0.19. Channels are 64-bit, which makes
        // the whole product 64-bit.
        int64_t cin = x->shape[1];
        qv_tensor* w =
            param(b, 0, {filters, cin, k, k}, 3, 1.0f / std::sqrt(static_cast<float>(k * cin * k)));
        // One bias per filter, asked for only once the weights exist; the convolution runs only
        // with both.
        qv_tensor* bias = w ? param(b, 1, {filters}, 0, 0.0f) : nullptr;
        if (bias) y = ai_conv2d(x, w, bias, stride, pad);
    }
    finish(b, rt, y, x);
}

void eval_conv_t(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t filters, k, stride, pad;
    if (!int_in(b, rt, 1, 16, &filters) || !int_in(b, rt, 2, 4, &k) ||
        !int_in(b, rt, 3, 2, &stride) || !int_in(b, rt, 4, 1, &pad))
        return refuse(b, x);
    qv_tensor* y = nullptr;
    if (x->ndim != 4)
        fail("convolução transposta precisa de [lote, canais, altura, largura]");
    else if (filters < 1 || k < 1)
        fail("convolução transposta: pesos com forma inválida");
    else {
        // The first two weight axes are swapped compared with eval_conv: [input channels, filters,
        // k, k]. The bias still has one value per filter, and the scale counts filters instead of
        // input channels.
        int64_t cin = x->shape[1];
        // The fan-in in 64 bits: filters and k are any 32-bit numbers a user typed.
        qv_tensor* w = param(b, 0, {cin, filters, k, k}, 3,
                             1.0f / std::sqrt(static_cast<float>(int64_t(k) * filters * k)));
        qv_tensor* bias = w ? param(b, 1, {filters}, 0, 0.0f) : nullptr;
        if (bias) y = ai_conv_t2d(x, w, bias, stride, pad);
    }
    finish(b, rt, y, x);
}

void eval_pool(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t window;
    if (!int_in(b, rt, 1, 2, &window)) return refuse(b, x);
    // The window is passed twice because it is also the stride, so windows do not overlap.
    finish(b, rt, ai_maxpool(x, window, window), x);
}

void eval_batchnorm(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    qv_tensor* y = nullptr;
    if (x->ndim < 2)
        fail("batch norm precisa de [lote, canais, ...]");
    else {
        // Gain, shift, mean and variance are all block parameters, under keys 0 to 3, with one
        // value per channel; the chain stops at the first that fails.
        int64_t k = x->shape[1];
        qv_tensor* gain = param(b, 0, {k}, 1, 1.0f);
        qv_tensor* shift = gain ? param(b, 1, {k}, 0, 0.0f) : nullptr;
        qv_tensor* mean = shift ? param(b, 2, {k}, 0, 0.0f) : nullptr;
        qv_tensor* var = mean ? param(b, 3, {k}, 1, 1.0f) : nullptr;
        if (var) {
            // Mean and variance are statistics and not weights, so they are taken out of gradient
            // tracking on each evaluation, before the layer runs; grad_of then gives null for
            // them.
            mean->requires_grad = 0;
            var->requires_grad = 0;
            y = ai_batchnorm(x, gain, shift, mean, var, g_ai_train, 0.1f);
        }
    }
    finish(b, rt, y, x);
}

// Serves both normalisations. With rms set there is a gain but no shift, and the parameters have
// the length of the last axis.
void eval_norm(qv_block* b, qv_rt* rt, int rms) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int64_t d = last_axis(x);
    qv_tensor* y = nullptr;
    qv_tensor* gain = param(b, 0, {d}, 1, 1.0f);
    qv_tensor* shift = gain && !rms ? param(b, 1, {d}, 0, 0.0f) : nullptr;
    // A null shift is normal for RMS and a failure for layer norm, so the test has to look at the
    // mode as well.
    if (gain && (rms || shift)) y = ai_layernorm(x, gain, shift, rms);
    finish(b, rt, y, x);
}

void eval_layernorm(qv_block* b, qv_rt* rt) { eval_norm(b, rt, 0); }
void eval_rmsnorm(qv_block* b, qv_rt* rt) { eval_norm(b, rt, 1); }

void eval_embedding(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t v, d;
    if (!int_in(b, rt, 1, 256, &v) || !int_in(b, rt, 2, 64, &d)) return refuse(b, x);
    qv_tensor* y = nullptr;
    // The table is requested in the condition below. If that fails, no branch runs, y stays null
    // and the message from param is the one reported.
    if (v < 1 || d < 1)
        fail("embedding precisa de símbolos e dimensões positivos");
    else if (qv_tensor* table = param(b, 0, {v, d}, 2, 0.1f))
        y = ai_embedding(x, table);
    finish(b, rt, y, x);
}

void eval_dropout(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    finish(b, rt, ai_dropout(x, real_in(b, rt, 1, 0.1)), x);
}

void eval_lstm(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t units;
    if (!int_in(b, rt, 1, 32, &units)) return refuse(b, x);
    finish(b, rt, ai_lstm(b, x, units), x);
}

void eval_attention(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t heads;
    if (!int_in(b, rt, 1, 4, &heads)) return refuse(b, x);
    // The third input is read as true or false and decides whether the attention is causal.
    finish(b, rt, ai_attention(b, x, heads, qv_block_input_truthy(b, rt, 2)), x);
}

void eval_swiglu(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t hidden;
    if (!int_in(b, rt, 1, 64, &hidden)) return refuse(b, x);
    finish(b, rt, ai_swiglu(b, x, hidden), x);
}

void eval_relu(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_RELU); }
void eval_leaky(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_LEAKY); }
void eval_tanh(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_TANH); }
void eval_sigmoid(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_SIGMOID); }
void eval_gelu(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_GELU); }
void eval_silu(qv_block* b, qv_rt* rt) { eval_act(b, rt, ACT_SILU); }

void eval_softmax(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    // The zero asks for the plain softmax; attention is the caller that passes its causal flag
    // here.
    finish(b, rt, ai_softmax(x, 0), x);
}

void eval_ce(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    // Both inputs were obtained by args, so both go back through finish.
    finish(b, rt, ai_cross_entropy(x, y), x, y);
}

void eval_bce(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    finish(b, rt, ai_bce_logits(x, y), x, y);
}

void eval_mse(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    finish(b, rt, ai_mse(x, y), x, y);
}

// The result is a plain number and not a tensor, so finish does not apply: the block sets its
// output, releases both inputs and clears dirty itself.
void eval_accuracy(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    double acc = 0;
    // ai_accuracy writes its message into this buffer, so the error comes from here and not from
    // last_error.
    char err[160];
    if (ai_accuracy(x, y, &acc, err, sizeof err))
        qv_block_set_output(b, 0, qv_value_real(acc));
    else
        quovix_set_error(rt, "%s", err);
    A->release(x);
    A->release(y);
    b->dirty = 0;
}

void eval_train_mode(qv_block* b, qv_rt* rt) {
    // The mode flag and the tensor library's gradient switch change together; without the tensor
    // library neither is touched.
    if (ai_begin(rt)) {
        g_ai_train = 1;
        A->set_grad_enabled(1);
    }
    b->dirty = 0;
}

void eval_eval_mode(qv_block* b, qv_rt* rt) {
    if (ai_begin(rt)) {
        // The mode holds for later evaluations of other blocks too, until the training block runs
        // or the library is initialised again.
        g_ai_train = 0;
        A->set_grad_enabled(0);
    }
    b->dirty = 0;
}

// Learning rates and betas that would turn every weight into NaN or infinity are refused.
bool check_rate(qv_rt* rt, const char* who, float lr) {
    if (std::isfinite(lr)) return true;
    quovix_set_error(rt, "%s: a taxa de aprendizado precisa ser um número finito", who);
    return false;
}

bool check_beta(qv_rt* rt, const char* who, const char* name, float beta) {
    // Written as what is accepted, so a NaN, which fails both comparisons, is refused as well. One
    // is left out because Adam's usual correction divides by 1 - beta^t, which would be zero.
    if (beta >= 0.0f && beta < 1.0f) return true;
    quovix_set_error(rt, "%s: %s precisa estar entre 0 e 1 (sem o 1)", who, name);
    return false;
}

void eval_adam(qv_block* b, qv_rt* rt) {
    // Cleared first because the function has several early returns.
    b->dirty = 0;
    if (!ai_begin(rt)) return;
    char group[64];
    // A group name longer than 63 bytes is cut to fit.
    std::snprintf(group, sizeof group, "%s", qv_block_input_text(b, rt, 0));
    float lr = real_in(b, rt, 1, 0.001), b1 = real_in(b, rt, 2, 0.9), b2 = real_in(b, rt, 3, 0.999);
    // All three numbers are checked before the step, so a refused one leaves the parameters as
    // they were.
    if (!check_rate(rt, "Adam", lr) || !check_beta(rt, "Adam", "beta1", b1) ||
        !check_beta(rt, "Adam", "beta2", b2))
        return;
    const char* message = nullptr;
    // "No parameter stepped" never hides an earlier failure (a backward that did not run).
    if (!ai_adam_step(group, lr, b1, b2, &message) && message) {
        // The 12 characters compared are exactly "Adam: nenhum", so this test depends on the
        // wording ai_adam_step uses; changing one means changing the other.
        bool none_stepped = std::strncmp(message, "Adam: nenhum", 12) == 0;
        // Other messages are set even over an earlier error; this one only when the runtime has
        // none.
        if (!none_stepped || !*quovix_last_error(rt)) quovix_set_error(rt, "%s", message);
    }
}

void eval_sgd(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    if (!ai_begin(rt)) return;
    char group[64];
    std::snprintf(group, sizeof group, "%s", qv_block_input_text(b, rt, 0));
    float lr = real_in(b, rt, 1, 0.01), momentum = real_in(b, rt, 2, 0);
    if (!check_rate(rt, "SGD", lr)) return;
    // The negated form also refuses NaN. Zero is accepted and is the fallback when no momentum is
    // given.
    if (!(momentum >= 0.0f && momentum < 1.0f)) {
        quovix_set_error(rt, "SGD: o momento precisa estar entre 0 e 1 (sem o 1)");
        return;
    }
    const char* message = nullptr;
    // Unlike the Adam block, a message here replaces an earlier error whatever it says.
    if (!ai_sgd_step(group, lr, momentum, &message) && message) quovix_set_error(rt, "%s", message);
}

void eval_rand_flip(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    finish(b, rt, ai_rand_flip(x), x);
}

void eval_onehot(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    int32_t classes;
    if (!int_in(b, rt, 1, 10, &classes)) return refuse(b, x);
    finish(b, rt, ai_onehot(x, classes), x);
}

void eval_sample(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    // The top count stays a 64-bit integer and does not go through int_in, so no number is refused
    // at this point.
    finish(b, rt, ai_sample(x, real_in(b, rt, 1, 1.0), qv_block_input_integer(b, rt, 2, 0)), x);
}

void eval_ga_pop(qv_block* b, qv_rt* rt) {
    // There is no tensor input to fetch, so the library is bound directly and dirty is cleared by
    // hand on failure.
    if (!ai_begin(rt)) {
        b->dirty = 0;
        return;
    }
    // Past the 64-bit range a number would be saturated and named so in the size message.
    int64_t n, genes;
    // The whole 64-bit range is let through on purpose, as limits are left to checked_numel in
    // ai_ga_pop: 3000000000 individuals get the size message with that number in it.
    if (!quovix::util::whole_input(b, rt, 0, 20, INT64_MIN, INT64_MAX, &n) ||
        !quovix::util::whole_input(b, rt, 1, 5, INT64_MIN, INT64_MAX, &genes)) {
        b->dirty = 0;
        return;
    }
    finish(b, rt, ai_ga_pop(n, genes));
}

void eval_ga_next(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    // The third input is the mutation size, the factor on the normal noise added to each gene of a
    // child.
    finish(b, rt, ai_ga_next(x, y, real_in(b, rt, 2, 0.1)), x, y);
}

void eval_ga_best(qv_block* b, qv_rt* rt) {
    qv_tensor *x, *y;
    if (!args(b, rt, 2, &x, &y)) return;
    finish(b, rt, ai_ga_best(x, y), x, y);
}

void eval_bpe_train(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    if (!ai_begin(rt)) return;
    // The block has no output: what it learns stays in the tokenizer, which the encode, decode and
    // save blocks then use.
    int64_t merges = qv_block_input_integer(b, rt, 1, 100);
    if (!ai_bpe_train(qv_block_input_text(b, rt, 0), merges))
        quovix_set_error(rt, "%s", A->last_error());
}

void eval_bpe_encode(qv_block* b, qv_rt* rt) {
    if (!ai_begin(rt)) {
        b->dirty = 0;
        return;
    }
    const char* text = qv_block_input_text(b, rt, 0);
    size_t count = 0;
    int32_t* ids = ai_bpe_encode(text, &count);
    qv_tensor* y = nullptr;
    // Null ids mean failure only when there was text. For an empty text the count is zero and the
    // result is a tensor of shape [0].
    if (ids || !*text) {
        int32_t n = static_cast<int32_t>(count);
        // n is narrowed before the test, but it is used only when the count fits in 32 bits.
        y = count > INT32_MAX ? fail("texto grande demais (%zu símbolos)", count) : alloc(1, &n);
        // Tensors hold floats, which represent whole numbers exactly up to 16777216.
        for (size_t i = 0; y && i < count; ++i) y->data[i] = static_cast<float>(ids[i]);
    }
    std::free(ids);
    finish(b, rt, y);
}

void eval_bpe_decode(qv_block* b, qv_rt* rt) {
    qv_tensor* x;
    if (!args(b, rt, 1, &x)) return;
    size_t n = static_cast<size_t>(x->numel);
    // One 32-bit id per element; scratch returns a valid pointer even for an empty tensor, so null
    // here means no memory.
    auto* ids = static_cast<int32_t*>(scratch(n * sizeof(int32_t)));
    char* text = nullptr;
    if (ids) {
        for (size_t i = 0; i < n; ++i) {
            // Elements are rounded to the nearest id, so 64.6 becomes 65, and values outside the
            // 32-bit range become 0.
            long v = std::lroundf(x->data[i]);
            ids[i] = v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int32_t>(v);
        }
        text = ai_bpe_decode(ids, n);
    } else {
        // Stored as the tensor library's error, so the shared tail below reads the same place for
        // both kinds of failure.
        A->set_error("sem memória");
    }
    std::free(ids);
    A->release(x);
    // A decode that failed is an error, never an empty text that looks like a result.
    if (text)
        qv_block_set_output(b, 0, qv_value_text(text));
    else
        quovix_set_error(rt, "%s", A->last_error());
    // Freed only after the output has been set from it.
    std::free(text);
    b->dirty = 0;
}

// Needs no tensor library: the count comes from the tokenizer alone, so it also works while that
// library is absent.
void eval_bpe_vocab(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_integer(ai_bpe_vocab()));
    b->dirty = 0;
}

// The tokenizer's file takes a relative name from the project's folder, as every block that
// takes a path does.
void eval_bpe_save(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    char buffer[4096];
    const char* path =
        quovix::util::resolve_block_path(rt, qv_block_input_text(b, rt, 0), buffer, sizeof buffer);
    // The order matters: a null path ends the block before the tensor library is looked up or a
    // file is written, and last_error is read only once A is bound.
    if (path && ai_begin(rt) && !ai_bpe_save(path)) quovix_set_error(rt, "%s", A->last_error());
}

void eval_bpe_load(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    char buffer[4096];
    const char* path =
        quovix::util::resolve_block_path(rt, qv_block_input_text(b, rt, 0), buffer, sizeof buffer);
    // Same order as in saving: path first, then the tensor library, then the file.
    if (path && ai_begin(rt) && !ai_bpe_load(path)) quovix_set_error(rt, "%s", A->last_error());
}

// Releases what the layer holds; without the tensor library there is nothing to call.
void layer_deinit(qv_block* b, qv_rt* rt) {
    // Looked up again instead of using A, which dates from the last evaluation and may no longer
    // match what is loaded.
    const qv_tensor_api* api = qv_tensor_api_find(rt);
    auto* s = static_cast<ai_layer_state*>(b->data);
    // The block may have no state to release, so both pointers are tested before the first call.
    if (!api || !s) return;
    api->producer_free(b, rt);
    api->params_release(b);
    api->release(s->aux1);
    // The references are cleared after release so that running the teardown again does not release
    // them twice.
    s->aux1 = nullptr;
    api->release(s->aux2);
    s->aux2 = nullptr;
}

// ---------------------------------------------------------------------- the table

const qv_port_desc s_in_a[] = {{"a", QV_NONE}};
// The letters after s_in_ give the kinds of the ports in order: a takes any value, i an integer, r
// a real and t a text. Blocks with the same inputs share one array.
const qv_port_desc s_in_aa[] = {{"a", QV_NONE}, {"b", QV_NONE}};
const qv_port_desc s_in_aar[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_REAL}};
const qv_port_desc s_in_ai[] = {{"a", QV_NONE}, {"b", QV_INTEGER}};
const qv_port_desc s_in_aii[] = {{"a", QV_NONE}, {"b", QV_INTEGER}, {"c", QV_INTEGER}};
const qv_port_desc s_in_aiiii[] = {
    {"a", QV_NONE}, {"b", QV_INTEGER}, {"c", QV_INTEGER}, {"d", QV_INTEGER}, {"e", QV_INTEGER}};
const qv_port_desc s_in_ar[] = {{"a", QV_NONE}, {"b", QV_REAL}};
const qv_port_desc s_in_ari[] = {{"a", QV_NONE}, {"b", QV_REAL}, {"c", QV_INTEGER}};
const qv_port_desc s_in_ii[] = {{"a", QV_INTEGER}, {"b", QV_INTEGER}};
const qv_port_desc s_in_t[] = {{"a", QV_TEXT}};
const qv_port_desc s_in_ti[] = {{"a", QV_TEXT}, {"b", QV_INTEGER}};
const qv_port_desc s_in_trr[] = {{"a", QV_TEXT}, {"b", QV_REAL}, {"c", QV_REAL}};
const qv_port_desc s_in_trrr[] = {{"a", QV_TEXT}, {"b", QV_REAL}, {"c", QV_REAL}, {"d", QV_REAL}};
const qv_port_desc s_tensor[] = {{"tensor", QV_BLOCK}};
// The port has no fixed kind because accuracy puts a real in it and the vocabulary size an
// integer.
const qv_port_desc s_valor[] = {{"valor", QV_NONE}};
const qv_port_desc s_texto[] = {{"texto", QV_TEXT}};
// One entry per port of s_in_aii, where only the third is a boolean; the two arrays must keep the
// same length.
const int32_t s_causal_flag[] = {0, 0, QV_IN_BOOLEAN};

// Tensor-output types keep their value block and two spare references.
#define AI_LAYER .data_size = sizeof(ai_layer_state), .deinit = layer_deinit
// Layers with parameters: their teardown releases the parameters, which belong to the editor
// block the layer stands for and which its next runtime block finds again.
#define AI_PARAMS .flags = QV_TYPE_EDITOR_STATE

// Each row ties a block name to its ports, its evaluation and its editor texts. Defaults are split
// by bars, one per input: "|10" leaves the first empty and gives 10 to the second. Rows that
// output a tensor need AI_LAYER for their state and teardown, and those that request parameters
// also need AI_PARAMS. Named fields must follow the order in which the structure declares them.
const qv_block_def s_blocks[] = {
    QV_BLOCK("AI.Linear", s_in_ai, s_tensor, eval_linear,
             "x W + b (W [entradas, saídas]); os pesos nascem na primeira vez", AI_PARAMS,
             .label = "camada linear de %1 com %2 saídas", .defaults = "|10", AI_LAYER),
    QV_BLOCK("AI.Conv", s_in_aiiii, s_tensor, eval_conv, "Convolução 2D de [lote, canais, A, L]",
             AI_PARAMS, .label = "convolução de %1 com %2 filtros de tamanho %3 passo %4 margem %5",
             .defaults = "|16|3|1|1", AI_LAYER),
    QV_BLOCK("AI.ConvT", s_in_aiiii, s_tensor, eval_conv_t,
             "Convolução transposta (aumenta a imagem): A' = (A-1) passo - 2 margem + filtro",
             AI_PARAMS,
             .label = "convolução transposta de %1 com %2 filtros de tamanho %3 passo %4 margem %5",
             .defaults = "|16|4|2|1", AI_LAYER),
    QV_BLOCK("AI.MaxPool", s_in_ai, s_tensor, eval_pool,
             "Maior valor de cada janela (passo = janela)", .label = "max pool de %1 com janela %2",
             .defaults = "|2", AI_LAYER),
    QV_BLOCK("AI.BatchNorm", s_in_a, s_tensor, eval_batchnorm,
             "Normaliza cada canal pelo lote (médias móveis no modo de avaliação)", AI_PARAMS,
             .label = "batch norm de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.LayerNorm", s_in_a, s_tensor, eval_layernorm,
             "Normaliza o último eixo (ganho e deslocamento treináveis)", AI_PARAMS,
             .label = "layer norm de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.RMSNorm", s_in_a, s_tensor, eval_rmsnorm,
             "Divide o último eixo pela raiz da média dos quadrados (ganho treinável)", AI_PARAMS,
             .label = "RMSNorm de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.Embedding", s_in_aii, s_tensor, eval_embedding,
             "Cada símbolo (1..V) vira um vetor treinável", AI_PARAMS,
             .label = "embedding de %1 com %2 símbolos e %3 dimensões", .defaults = "|256|64",
             AI_LAYER),
    QV_BLOCK("AI.Dropout", s_in_ar, s_tensor, eval_dropout,
             "Zera números ao acaso no modo de treino", .label = "dropout de %1 com chance %2",
             .defaults = "|0.1", AI_LAYER),
    QV_BLOCK("AI.LSTM", s_in_ai, s_tensor, eval_lstm,
             "Rede recorrente: [lote, tempo, F] vira [lote, tempo, unidades]", AI_PARAMS,
             .label = "LSTM de %1 com %2 unidades", .defaults = "|32", AI_LAYER),
    QV_BLOCK("AI.Attention", s_in_aii, s_tensor, eval_attention,
             "Autoatenção multi-cabeça de [lote, tempo, dimensão]; causal = cada posição só vê as "
             "anteriores",
             AI_PARAMS, .label = "atenção de %1 com %2 cabeças causal %3", .defaults = "|4|",
             .input_flags = s_causal_flag, AI_LAYER),
    QV_BLOCK("AI.SwiGLU", s_in_ai, s_tensor, eval_swiglu,
             "Camada de alimentação do transformer: (SiLU(x W1) * x W2) W3", AI_PARAMS,
             .label = "SwiGLU de %1 com %2 ocultas", .defaults = "|64", AI_LAYER),
    QV_BLOCK("AI.ReLU", s_in_a, s_tensor, eval_relu, "max(x, 0)", .label = "relu de %1",
             .defaults = "", AI_LAYER),
    QV_BLOCK("AI.Leaky", s_in_ar, s_tensor, eval_leaky, "x se positivo, senão inclinação vezes x",
             .label = "leaky relu de %1 com inclinação %2", .defaults = "|0.2", AI_LAYER),
    QV_BLOCK("AI.Tanh", s_in_a, s_tensor, eval_tanh, "Tangente hiperbólica (-1 a 1)",
             .label = "tanh de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.Sigmoid", s_in_a, s_tensor, eval_sigmoid, "1 / (1 + e^-x) (0 a 1)",
             .label = "sigmoide de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.GELU", s_in_a, s_tensor, eval_gelu,
             "Ativação dos transformers (aproximação por tanh)", .label = "GELU de %1",
             .defaults = "", AI_LAYER),
    QV_BLOCK("AI.SiLU", s_in_a, s_tensor, eval_silu, "x vezes sigmoide de x", .label = "SiLU de %1",
             .defaults = "", AI_LAYER),
    QV_BLOCK("AI.Softmax", s_in_a, s_tensor, eval_softmax, "Probabilidades no último eixo",
             .label = "softmax de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.CrossEntropy", s_in_aa, s_tensor, eval_ce,
             "Perda de classificação: logits [.., C] e classes 1..C",
             .label = "entropia cruzada de %1 com as classes %2", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.BCE", s_in_aa, s_tensor, eval_bce,
             "Entropia cruzada binária com logits (alvo 0 ou 1)", .label = "BCE de %1 com alvo %2",
             .defaults = "|1", AI_LAYER),
    QV_BLOCK("AI.MSE", s_in_aa, s_tensor, eval_mse, "Média de (a - b)^2",
             .label = "erro quadrático entre %1 e %2", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.Accuracy", s_in_aa, s_valor, eval_accuracy,
             "Fração (0 a 1) das linhas cujo maior logit é a classe certa",
             .label = "acertos de %1 com as classes %2", .defaults = ""),
    QV_BLOCK("AI.TrainMode", nullptr, nullptr, eval_train_mode,
             "Dropout ligado, batch norm pelo lote, gradiente ligado", .label = "modo de treino",
             .defaults = ""),
    QV_BLOCK("AI.EvalMode", nullptr, nullptr, eval_eval_mode,
             "Dropout desligado, batch norm pelas médias, sem gradiente",
             .label = "modo de avaliação", .defaults = ""),
    QV_BLOCK("AI.Adam", s_in_trrr, nullptr, eval_adam,
             "Atualiza os parâmetros do grupo (vazio = todos) pelo gradiente",
             .label = "passo do Adam no grupo %1 com taxa %2 beta1 %3 beta2 %4",
             .defaults = "modelo|0.001|0.9|0.999"),
    QV_BLOCK("AI.SGD", s_in_trr, nullptr, eval_sgd, "Descida do gradiente (com momento)",
             .label = "passo do SGD no grupo %1 com taxa %2 e momento %3",
             .defaults = "modelo|0.01|0.9"),
    QV_BLOCK("AI.RandFlip", s_in_a, s_tensor, eval_rand_flip,
             "Espelha cada imagem do lote com 50% de chance (aumento de dados)",
             .label = "espelhe aleatoriamente %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.OneHot", s_in_ai, s_tensor, eval_onehot, "Classes 1..C viram linhas [0 .. 1 .. 0]",
             .label = "um-quente de %1 com %2 classes", .defaults = "|10", AI_LAYER),
    QV_BLOCK(
        "AI.Sample", s_in_ari, s_tensor, eval_sample,
        "Sorteia um símbolo (1..V) de cada linha de logits; top 0 = todos, temperatura 0 = o maior",
        .label = "amostre de %1 com temperatura %2 e top %3", .defaults = "|1|0", AI_LAYER),
    QV_BLOCK("AI.GaPop", s_in_ii, s_tensor, eval_ga_pop,
             "Indivíduos [n, genes] com genes entre -1 e 1",
             .label = "população de %1 indivíduos com %2 genes", .defaults = "20|5", AI_LAYER),
    QV_BLOCK("AI.GaNext", s_in_aar, s_tensor, eval_ga_next,
             "Elitismo, torneio, cruzamento uniforme e mutação normal (maior nota = melhor)",
             .label = "nova geração de %1 com notas %2 e mutação %3", .defaults = "||0.1",
             AI_LAYER),
    QV_BLOCK("AI.GaBest", s_in_aa, s_tensor, eval_ga_best, "Os genes do indivíduo de maior nota",
             .label = "melhor de %1 com notas %2", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.BpeTrain", s_in_ti, nullptr, eval_bpe_train,
             "Aprende o tokenizador: 256 bytes + uma fusão do par mais frequente por vez",
             .label = "treine o BPE em %1 com %2 fusões", .defaults = "|100"),
    QV_BLOCK("AI.BpeEncode", s_in_t, s_tensor, eval_bpe_encode, "Texto vira símbolos (1..V)",
             .label = "tokens de %1", .defaults = "", AI_LAYER),
    QV_BLOCK("AI.BpeDecode", s_in_a, s_texto, eval_bpe_decode, "Símbolos voltam a ser texto",
             .label = "texto dos tokens %1", .defaults = ""),
    QV_BLOCK("AI.BpeVocab", nullptr, s_valor, eval_bpe_vocab, "256 + número de fusões",
             .label = "tamanho do vocabulário", .defaults = ""),
    QV_BLOCK("AI.BpeSave", s_in_t, nullptr, eval_bpe_save, "Grava as fusões",
             .label = "salve o BPE em %1", .defaults = "bpe.txt"),
    QV_BLOCK("AI.BpeLoad", s_in_t, nullptr, eval_bpe_load, "Lê as fusões",
             .label = "carregue o BPE de %1", .defaults = "bpe.txt"),
};

const qv_category k_category = {"IA", {0.93f, 0.36f, 0.62f, 1.0f}, {0.76f, 0.24f, 0.48f, 1.0f}};

bool ai_init(qv_rt* rt, qv_library* lib) {
    // A library that is loaded again starts in training mode, whatever mode was set before.
    g_ai_train = 1;
    // The count comes from the array itself, so a new row is registered without another change.
    return qv_register_blocks(rt, lib, &k_category, "src/ai_blocks", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// The tokenizer belongs to no block, so it is cleared here; the state of each layer goes through
// layer_deinit.
void ai_deinit(qv_rt*, qv_library*) { ai_bpe_reset(); }

const qv_lib_desc k_desc = {
    .name = "quovix-ai", .version = "1.0.0", .init = ai_init, .deinit = ai_deinit};

}  // namespace

}  // namespace qvai

// Stands outside the namespace, and can still name k_desc because members of an unnamed namespace
// are visible through the enclosing one within the same source file.
QV_LIBRARY_EXPORTS(qv_ai_get_library, qvai::k_desc)
