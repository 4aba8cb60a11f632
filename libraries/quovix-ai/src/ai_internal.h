// The AI library's functions shared between its source files. Everything lives in the
// namespace qvai: a copy of the library is linked into the program beside every other
// library, so none of these names may reach the global namespace. Tensors, gradients,
// parameters and random numbers all come from the tensor library's operation table `A`.
#pragma once

#include "quovix.h"
#include "quovix/tensor.h"

#include <cstddef>
#include <cstdint>

namespace qvai {

// The bound operation table, rewritten by every ai_begin; null while unbound.
extern const qv_tensor_api* A;
// 1 in training mode (dropout on, batch norm from the batch), 0 in evaluation mode.
extern uint8_t g_ai_train;

// The instance data of every layer-like block: the producer record first.
struct ai_layer_state {
    qv_tensor_producer producer;
    qv_tensor* aux1;
    qv_tensor* aux2;
};

// --------------------------------------------------------------- binding (library.cpp)
bool ai_begin(qv_rt* rt);
// Reads input 0 (and 1 when n is 2) as tensors; on failure reports, clears the dirty flag
// and returns false with nothing held.
bool args(qv_block* b, qv_rt* rt, int n, qv_tensor** x, qv_tensor** y = nullptr);
// The common ending: put the result or report the tensor library's text; inputs released.
void finish(qv_block* b, qv_rt* rt, qv_tensor* result, qv_tensor* in1 = nullptr,
            qv_tensor* in2 = nullptr);
// Fails with the tensor library's error text set to the message; returns null.
qv_tensor* fail(const char* format, ...) QV_PRINTF(1, 2);
// A result tensor of the given shape (zeros) or null with "sem memória" set by the engine.
qv_tensor* alloc(uint32_t ndim, const int32_t* shape);
// Element counts in 64 bits, refused past the engine's limit.
bool checked_numel(uint32_t ndim, const int64_t* shape, const char* what);
// Gradient buffer of a parent that requires one, else null.
float* grad_of(qv_tensor* t);
// Allocation of scratch memory; every scratch goes through it (tests make it fail).
void* scratch(size_t bytes);
void scratch_fail_nth(int n);

// ------------------------------------------------------ activations (activations.cpp)
enum { ACT_RELU = 0, ACT_LEAKY = 1, ACT_TANH = 2, ACT_SIGMOID = 3, ACT_GELU = 4, ACT_SILU = 5 };
qv_tensor* ai_act(qv_tensor* x, int32_t kind, float slope);
qv_tensor* ai_softmax(qv_tensor* x, int causal);
qv_tensor* ai_sample(qv_tensor* logits, float temperature, int64_t top);

// ------------------------------------------------------------- losses (losses.cpp)
qv_tensor* ai_cross_entropy(qv_tensor* logits, qv_tensor* classes);
qv_tensor* ai_bce_logits(qv_tensor* logits, qv_tensor* targets);
qv_tensor* ai_mse(qv_tensor* a, qv_tensor* b);
// Fraction of rows whose first largest logit is the class; false with the text set.
bool ai_accuracy(const qv_tensor* logits, const qv_tensor* classes, double* out, char* err,
                 size_t err_size);
qv_tensor* ai_onehot(const qv_tensor* classes, int32_t count);

// --------------------------------------------------------------- norms (norms.cpp)
qv_tensor* ai_layernorm(qv_tensor* x, qv_tensor* gain, qv_tensor* shift, int rms);
qv_tensor* ai_batchnorm(qv_tensor* x, qv_tensor* gain, qv_tensor* shift, qv_tensor* mean,
                        qv_tensor* var, int training, float momentum);
qv_tensor* ai_dropout(qv_tensor* x, float p);
qv_tensor* ai_embedding(qv_tensor* ids, qv_tensor* table);

// --------------------------------------------------------------- layers (layers.cpp)
qv_tensor* linear(qv_block* b, int32_t key, qv_tensor* x, int32_t out, bool bias);
qv_tensor* ai_lstm(qv_block* b, qv_tensor* x, int32_t units);
qv_tensor* ai_attention(qv_block* b, qv_tensor* x, int32_t heads, bool causal);
qv_tensor* ai_swiglu(qv_block* b, qv_tensor* x, int32_t hidden);

// ------------------------------------------------------------------ conv (conv.cpp)
qv_tensor* ai_conv2d(qv_tensor* x, qv_tensor* w, qv_tensor* bias, int32_t stride, int32_t pad);
qv_tensor* ai_conv_t2d(qv_tensor* x, qv_tensor* w, qv_tensor* bias, int32_t stride, int32_t pad);
qv_tensor* ai_maxpool(qv_tensor* x, int32_t window, int32_t stride);
qv_tensor* ai_rand_flip(qv_tensor* x);

// ---------------------------------------------------------------- optimisers (optim.cpp)
// Each steps every parameter of the group that has a gradient; false with *message set
// (a static or thread-local text) when the step is refused.
bool ai_sgd_step(const char* group, float lr, float momentum, const char** message);
bool ai_adam_step(const char* group, float lr, float beta1, float beta2, const char** message);

// ---------------------------------------------------------------- genetic (genetic.cpp)
qv_tensor* ai_ga_pop(int64_t n, int64_t genes);
qv_tensor* ai_ga_next(qv_tensor* pop, qv_tensor* scores, float sigma);
qv_tensor* ai_ga_best(qv_tensor* pop, qv_tensor* scores);

// -------------------------------------------------------------------- tokenizer (bpe.cpp)
// Longest text a decode gives (bytes): past it the decode fails instead of growing.
constexpr size_t k_bpe_decode_cap = size_t(1) << 30;
// Largest count of merges in a file and of bytes in one token.
constexpr int32_t k_bpe_max_merges = 1048576;
constexpr uint64_t k_bpe_max_token = uint64_t(1) << 20;
void ai_bpe_reset();
int32_t ai_bpe_vocab();
// Failures set their message through the tensor library when bound, else keep it here.
bool ai_bpe_train(const char* text, int64_t merges);
int32_t* ai_bpe_encode(const char* text, size_t* count);
char* ai_bpe_decode(const int32_t* ids, size_t count);
bool ai_bpe_save(const char* path);
bool ai_bpe_load(const char* path);
const char* ai_bpe_error();
// The merges, for tests.
int32_t ai_bpe_merge_count();
void ai_bpe_merge(int32_t i, int32_t* left, int32_t* right);

}  // namespace qvai
