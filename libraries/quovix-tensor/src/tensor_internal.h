// The tensor engine's functions shared between its source files. Everything lives in the
// namespace qvt: the library is also linked into the program beside every other library,
// so none of these names may reach the global namespace.
#pragma once

#include "quovix.h"
#include "quovix/tensor.h"

#include <cstddef>
#include <cstdint>

namespace qvt {

// ---------------------------------------------------------------- memory (memory.cpp)
// Every allocation of the engine goes through these, so tests can make one fail.
void* mem_alloc(size_t bytes);
void* mem_calloc(size_t count, size_t size);
void* mem_realloc(void* old, size_t bytes);
void mem_free(void* p);
// Buffers of `count` floats (at least one): tensor data, gradients, packed matrices.
// Freed with the same count; zero selects a zero-filled buffer.
float* mem_numbers(uint64_t count, bool zero);
void mem_numbers_free(float* p, uint64_t count);
// Test hooks: make the n-th allocation from now fail (n < 0: none), and read the largest
// single request seen since the last reset.
void mem_fail_nth(int n);
size_t mem_largest_request(bool reset);

// ------------------------------------------------------------- tensors (tensor.cpp)
void qt_set_error(const char* format, ...) QV_PRINTF(1, 2);
const char* qt_last_error();
// How many times the error text has been set: a backward function reports a failure by
// setting it, which the backward pass sees as a change of this count.
uint32_t qt_error_count();
qv_tensor* qt_alloc(uint32_t ndim, const int32_t* shape);
// As qt_alloc, for results that the caller overwrites in full: the numbers are not cleared.
qv_tensor* alloc_result(uint32_t ndim, const int32_t* shape);
qv_tensor* alloc_result_like(const qv_tensor* t);
qv_tensor* qt_alloc_like(const qv_tensor* t);
qv_tensor* qt_scalar(float x);
void qt_retain(qv_tensor* t);
void qt_release(qv_tensor* t);
float* qt_grad(qv_tensor* t);
int qt_shape_text(const qv_tensor* t, char* buffer, size_t size);
// Element count of a shape of non-negative lengths; false when the exact product passes
// QV_TENSOR_MAX_NUMEL (then *numel holds the count to report, saturated at 2^64 - 1).
bool shape_numel(uint32_t ndim, const int32_t* shape, uint64_t* numel);

// The hidden value type and the producer record.
struct qt_handle {
    qv_tensor* tensor;
    qv_block* producer;
};
extern qv_type_block* s_value_type;
// Whether a block is a tensor value block that still exists (values only borrow it).
bool value_alive(const qv_block* block);
void handle_deinit(qv_block* block, qv_rt* rt);
int handle_text(qv_block* block, char* buffer, size_t size);
void api_put(qv_block* block, qv_rt* rt, qv_tensor* t);
void qt_producer_free(qv_block* block, qv_rt* rt);
void producer_deinit(qv_block* block, qv_rt* rt);
qv_tensor* of_value(uint32_t kind, qv_payload payload);

// ----------------------------------------------------------------- pool (pool.cpp)
void qt_pool_start();
void qt_pool_stop();
void qt_parallel_for(int32_t n, qv_tensor_range_fn fn, void* ctx);
// Starts exactly `workers` threads (at most 32); for tests and the program's start-up.
void pool_start_workers(int workers);
int pool_workers();
bool pool_in_worker();
// One job cut into exactly `chunks` chunks, the caller helping (the matrix product's
// dispatch); runs inline like qt_parallel_for when the pool cannot take it.
void pool_run(int32_t n, int32_t chunks, qv_tensor_range_fn fn, void* ctx);
// Watches for ready(ctx) as the pool's threads do between jobs, a few pauses and then
// offering the processor to others, for about 200 µs; true when it came.
bool pool_watch(bool (*ready)(const void* ctx), const void* ctx);

// ------------------------------------------------------------- random (random.cpp)
extern uint32_t s_rng[4];
extern uint8_t s_rng_seeded;
extern float s_spare;  // the second number of the last polar pair
extern uint8_t s_has_spare;
void qt_seed(uint32_t seed);
uint32_t rng_step();  // one xoshiro128+ step, seeding lazily first
float qt_randu();
float qt_randn();
qv_tensor* qt_permutation(int32_t n);

// ---------------------------------------------------------- autograd (autograd.cpp)
void qt_link(qv_tensor* out, qv_tensor_backward_fn fn, qv_tensor* const* parents, int32_t n,
             void* ctx, qv_tensor_free_fn ctx_free);
uint8_t qt_grad_enabled();
void qt_set_grad_enabled(uint8_t on);
bool qt_backward(qv_tensor* loss);
// Frees the copy of the leaves' gradients the backward pass keeps between passes.
void qt_backward_release();
qv_tensor* qt_detach(qv_tensor* x);
// True when an operation on these operands would record a node.
bool would_record(qv_tensor* a, qv_tensor* b = nullptr);

// ------------------------------------------------------- elementwise (elementwise.cpp)
enum { OP_ADD = 0, OP_SUB = 1, OP_MUL = 2, OP_DIV = 3 };
enum { UN_EXP = 0, UN_LOG = 1, UN_SQRT = 2, UN_ABS = 3 };
qv_tensor* qt_binary(qv_tensor* a, qv_tensor* b, int code);
qv_tensor* qt_add(qv_tensor* a, qv_tensor* b);
qv_tensor* qt_sub(qv_tensor* a, qv_tensor* b);
qv_tensor* qt_mul(qv_tensor* a, qv_tensor* b);
qv_tensor* qt_div(qv_tensor* a, qv_tensor* b);
qv_tensor* qt_scale(qv_tensor* x, float k);
qv_tensor* qt_powk(qv_tensor* x, float p);
qv_tensor* qt_unary(qv_tensor* x, int code);

// -------------------------------------------------------------- shapes (shape_ops.cpp)
bool normalise_axis(int32_t axis, int32_t ndim, int32_t* out);
qv_tensor* qt_reshape(qv_tensor* x, uint32_t ndim, const int32_t* shape);
qv_tensor* qt_flatten(qv_tensor* x);
qv_tensor* qt_transpose(qv_tensor* x, int32_t a, int32_t b);
qv_tensor* qt_slice(qv_tensor* x, int32_t axis, int32_t start, int32_t stop);
qv_tensor* qt_concat(qv_tensor* a, qv_tensor* b, int32_t axis);
qv_tensor* qt_flip(qv_tensor* x, int32_t axis);
qv_tensor* qt_gather(qv_tensor* x, qv_tensor* idx);
qv_tensor* qt_where_eq(qv_tensor* x, float v);

// ------------------------------------------------------------ reductions (reduce.cpp)
qv_tensor* qt_sum(qv_tensor* x, int32_t axis, uint8_t keep);
qv_tensor* qt_mean(qv_tensor* x, int32_t axis, uint8_t keep);
qv_tensor* qt_max(qv_tensor* x, int32_t axis, uint8_t keep);
qv_tensor* qt_argmax(qv_tensor* x, int32_t axis);

// ------------------------------------------------------------ products (gemm.cpp)
void qt_gemm(int trans_a, int trans_b, int m, int n, int k, float alpha, const float* a, int lda,
             const float* b, int ldb, float beta, float* c, int ldc);
qv_tensor* qt_matmul(qv_tensor* a, qv_tensor* b);
// Test hooks: bind a kernel build by name ("default", "avx2", "avx512"); false when this processor
// cannot run it. The name of the bound build.
bool gemm_use_kernel(const char* name);
const char* gemm_kernel_name();
// Test hooks: free the calling thread's kept packing buffers; set how many floats the
// packed copies of a threaded product (by private blocks or by depth groups) may take
// before it goes panel by panel (UINT64_MAX: the blocking's own; returns the previous
// limit).
void gemm_drop_buffers();
uint64_t gemm_whole_limit(uint64_t floats);

// -------------------------------------------------------- parameters (params.cpp)
qv_tensor* qt_param(qv_block* owner, int32_t key, uint32_t ndim, const int32_t* shape, int32_t init,
                    float scale);
void qt_params_release(qv_block* owner);
int32_t qt_param_count();
qv_tensor* qt_param_at(int32_t index);
const char* qt_param_group(int32_t index);
void qt_set_param_group(const char* text);
void qt_params_zero_grad(const char* group);
uint64_t qt_params_numel();
void qt_params_reset();
// The pending list left by a parameter load (tensors waiting for later parameters).
void params_set_pending(qv_tensor** list, int32_t count);
int32_t params_pending_count();
qv_tensor* params_pending_at(int32_t index);

// ------------------------------------------------------------ files (qvt_file.cpp)
#define QVT_MAX_COUNT 1048576u
bool qt_save(const char* path, qv_tensor* const* tensors, int32_t count);
qv_tensor** qt_load(const char* path, int32_t* out_count);
bool qt_params_save(const char* path);
bool qt_params_load(const char* path);

// -------------------------------------------------------- conversions (convert.cpp)
qv_tensor* qt_from_value(uint32_t kind, qv_payload payload);
qv_tensor* qt_arg(qv_block* block, qv_rt* rt, uint32_t input);
qv_tensor* from_json(const qv_json_node* node);
bool shape_arg(qv_block* block, qv_rt* rt, uint32_t input, uint32_t* ndim, int32_t* lengths);
// The two conversions back; null with the runtime error set on failure.
qv_json_node* qt_to_list(qv_rt* rt, const qv_tensor* t);
qv_image* qt_to_image(qv_rt* rt, const qv_tensor* t, float lo, float hi, int64_t columns);

// ---------------------------------------------------------------- axes
// outer, len and inner of an axis: element (o, j, i) sits at o*len*inner + j*inner + i.
struct axis_split {
    uint64_t outer, len, inner;
};

inline axis_split split_at(const qv_tensor* x, int32_t ax) {
    axis_split s = {1, static_cast<uint64_t>(x->shape[ax]), 1};
    for (int32_t i = 0; i < ax; ++i) s.outer *= static_cast<uint64_t>(x->shape[i]);
    for (int32_t i = ax + 1; i < x->ndim; ++i) s.inner *= static_cast<uint64_t>(x->shape[i]);
    return s;
}

// Whether the tensor has exactly this shape.
inline bool qt_same_shape(const qv_tensor* t, int32_t ndim, const int32_t* shape) {
    if (t->ndim != ndim) return false;
    for (int32_t i = 0; i < ndim; ++i)
        if (t->shape[i] != shape[i]) return false;
    return true;
}

// ----------------------------------------------------------- library (library.cpp)
extern const qv_tensor_api qv_tensor_api_table;

}  // namespace qvt
