/* Quovix tensors: the record shared by the tensor, AI and plot libraries, the producer
 * record of tensor-output blocks, and the operation table that "quovix-tensor" publishes
 * in its library record's `api` pointer. Consumers never link against the tensor library:
 * they find the table by library name at the moment of use (qv_tensor_api_find). */
#ifndef QUOVIX_TENSOR_H
#define QUOVIX_TENSOR_H

#include "core.h"

QV_BEGIN_DECLS

#define QV_TENSOR_MAX_DIMS 6
/* Largest element count of one tensor (2^31). */
#define QV_TENSOR_MAX_NUMEL 2147483648ull
#define QV_TENSOR_API_VERSION 1

typedef struct qv_tensor qv_tensor;
/* Adds t's gradient into its parents'. One that cannot do its part (memory ran out) says why
 * through slot set_error: that fails the whole backward pass, which puts every gradient back. */
typedef void (*qv_tensor_backward_fn)(qv_tensor* t);
typedef void (*qv_tensor_free_fn)(void* memory);

/* A reference-counted row-major float array with up to six axes and its autograd node.
 * `data` always holds at least one float, even when an axis has length 0. */
struct qv_tensor {
    qv_object header; /* class "tensor", count 1 at creation */
    int32_t ndim;
    int32_t shape[QV_TENSOR_MAX_DIMS]; /* unused axes are 0 */
    uint64_t numel;                    /* 1 for zero axes */
    float* data;
    float* grad; /* null until first requested */
    uint8_t requires_grad;
    qv_tensor_backward_fn backward; /* null for a leaf */
    qv_tensor* parents[4];          /* each recorded parent holds one reference */
    int32_t nparents;
    void* ctx;
    qv_tensor_free_fn ctx_free;
    /* Operation arguments: ten 32-bit words, cleared whenever a node is recorded. Words 3
     * and 4 belong to the AI library; words 5, 6, 8, 9 and 10 are free for other users. */
    int32_t op_a; /* axis or operation code */
    int32_t op_b; /* second axis, or start of a slice */
    int32_t op_c;
    int32_t op_d;
    int32_t op_w5;
    int32_t op_w6;
    float op_k; /* scale factor, exponent or reduction scale */
    int32_t op_w8;
    int32_t op_w9;
    int32_t op_w10;
    int32_t visit; /* stamp of the last backward traversal that reached it */
    void* opt_state;
    qv_tensor_free_fn opt_state_free;
};

/* The start of the instance data of every block type that outputs tensors: its own
 * "Tensor._Valor" block, null until the first output. Layer types extend it. */
typedef struct qv_tensor_producer {
    qv_block* value;
} qv_tensor_producer;

typedef void (*qv_tensor_range_fn)(void* ctx, int32_t lo, int32_t hi);

/* Version 1: 38 pointer-sized slots; slot 0 holds the version in its first 32-bit word. */
typedef struct qv_tensor_api {
    int32_t version;
    int32_t reserved;
    qv_tensor* (*alloc)(uint32_t ndim, const int32_t* shape);
    qv_tensor* (*alloc_like)(const qv_tensor* t);
    void (*retain)(qv_tensor* t);
    void (*release)(qv_tensor* t);
    float* (*grad)(qv_tensor* t);
    qv_tensor* (*scalar)(float x);
    qv_tensor* (*arg)(qv_block* block, qv_rt* rt, uint32_t input);
    void (*put)(qv_block* block, qv_rt* rt, qv_tensor* t);
    void (*producer_free)(qv_block* block, qv_rt* rt);
    qv_tensor* (*of_value)(uint32_t kind, qv_payload payload);
    const char* (*last_error)(void);
    void (*set_error)(const char* format, ...) QV_PRINTF(1, 2);
    void (*link)(qv_tensor* out, qv_tensor_backward_fn fn, qv_tensor* const* parents, int32_t n,
                 void* ctx, qv_tensor_free_fn ctx_free);
    uint8_t (*grad_enabled)(void);
    void (*set_grad_enabled)(uint8_t on);
    qv_tensor* (*param)(qv_block* owner, int32_t key, uint32_t ndim, const int32_t* shape,
                        int32_t init, float scale);
    void (*params_release)(qv_block* owner);
    int32_t (*param_count)(void);
    qv_tensor* (*param_at)(int32_t index);
    const char* (*param_group)(int32_t index);
    qv_tensor* (*add)(qv_tensor* a, qv_tensor* b);
    qv_tensor* (*sub)(qv_tensor* a, qv_tensor* b);
    qv_tensor* (*mul)(qv_tensor* a, qv_tensor* b);
    qv_tensor* (*div)(qv_tensor* a, qv_tensor* b);
    qv_tensor* (*scale)(qv_tensor* t, float k);
    qv_tensor* (*matmul)(qv_tensor* a, qv_tensor* b);
    qv_tensor* (*reshape)(qv_tensor* t, uint32_t ndim, const int32_t* shape);
    qv_tensor* (*transpose)(qv_tensor* t, int32_t axis_a, int32_t axis_b);
    qv_tensor* (*slice)(qv_tensor* t, int32_t axis, int32_t start, int32_t stop);
    qv_tensor* (*concat)(qv_tensor* a, qv_tensor* b, int32_t axis);
    qv_tensor* (*sum)(qv_tensor* t, int32_t axis, uint8_t keep);
    qv_tensor* (*mean)(qv_tensor* t, int32_t axis, uint8_t keep);
    void (*gemm)(int trans_a, int trans_b, int m, int n, int k, float alpha, const float* a,
                 int lda, const float* b, int ldb, float beta, float* c, int ldc);
    void (*parallel_for)(int32_t n, qv_tensor_range_fn fn, void* ctx);
    float (*randn)(void);
    float (*randu)(void);
    int (*shape_text)(const qv_tensor* t, char* buffer, size_t size);
} qv_tensor_api;

/* The published table of "quovix-tensor", or null when the library is absent, has not
 * published it, or publishes another version. */
static inline const qv_tensor_api* qv_tensor_api_find(qv_rt* rt) {
    qv_library* lib = qv_rt_find_library(rt, "quovix-tensor");
    const qv_tensor_api* api = lib ? (const qv_tensor_api*)lib->api : NULL;
    return api && api->version == QV_TENSOR_API_VERSION ? api : NULL;
}

QV_END_DECLS

QV_STATIC_ASSERT(offsetof(qv_tensor, ndim) == 16, "qv_tensor.ndim");
QV_STATIC_ASSERT(offsetof(qv_tensor, shape) == 20, "qv_tensor.shape");
QV_STATIC_ASSERT(offsetof(qv_tensor, numel) == 48, "qv_tensor.numel");
QV_STATIC_ASSERT(offsetof(qv_tensor, data) == 56, "qv_tensor.data");
QV_STATIC_ASSERT(offsetof(qv_tensor, grad) == 64, "qv_tensor.grad");
QV_STATIC_ASSERT(offsetof(qv_tensor, requires_grad) == 72, "qv_tensor.requires_grad");
QV_STATIC_ASSERT(offsetof(qv_tensor, backward) == 80, "qv_tensor.backward");
QV_STATIC_ASSERT(offsetof(qv_tensor, parents) == 88, "qv_tensor.parents");
QV_STATIC_ASSERT(offsetof(qv_tensor, nparents) == 120, "qv_tensor.nparents");
QV_STATIC_ASSERT(offsetof(qv_tensor, ctx) == 128, "qv_tensor.ctx");
QV_STATIC_ASSERT(offsetof(qv_tensor, op_a) == 144, "qv_tensor.op_a");
QV_STATIC_ASSERT(offsetof(qv_tensor, op_k) == 144 + 6 * 4, "qv_tensor.op_k is the seventh word");
QV_STATIC_ASSERT(offsetof(qv_tensor, visit) == 184, "qv_tensor.visit");
QV_STATIC_ASSERT(offsetof(qv_tensor, opt_state) == 192, "qv_tensor.opt_state");
QV_STATIC_ASSERT(sizeof(qv_tensor) == 208, "qv_tensor");
QV_STATIC_ASSERT(sizeof(qv_tensor_producer) == 8, "qv_tensor_producer");
QV_STATIC_ASSERT(sizeof(qv_tensor_api) == 38 * sizeof(void*), "qv_tensor_api has 38 slots");
QV_STATIC_ASSERT(offsetof(qv_tensor_api, alloc) == sizeof(void*), "slot 1 is alloc");
QV_STATIC_ASSERT(offsetof(qv_tensor_api, shape_text) == 37 * sizeof(void*),
                 "slot 37 is shape_text");

#endif
