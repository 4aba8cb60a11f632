// The tensor library's registration: the published operation table, the worker pool and
// the hidden value type "Tensor._Valor" through which tensors travel between blocks.
#include "tensor_internal.h"

namespace qvt {

namespace {

qv_tensor* api_reshape(qv_tensor* t, uint32_t ndim, const int32_t* shape) { return qt_reshape(t, ndim, shape); }

}  // namespace

// Slot order is the interface: other libraries reach these by position, version 1.
const qv_tensor_api qv_tensor_api_table = {.version = QV_TENSOR_API_VERSION,
                                           .alloc = qt_alloc,
                                           .alloc_like = qt_alloc_like,
                                           .retain = qt_retain,
                                           .release = qt_release,
                                           .grad = qt_grad,
                                           .scalar = qt_scalar,
                                           .arg = qt_arg,
                                           .put = api_put,
                                           .producer_free = qt_producer_free,
                                           .of_value = of_value,
                                           .last_error = qt_last_error,
                                           .set_error = qt_set_error,
                                           .link = qt_link,
                                           .grad_enabled = qt_grad_enabled,
                                           .set_grad_enabled = qt_set_grad_enabled,
                                           .param = qt_param,
                                           .params_release = qt_params_release,
                                           .param_count = qt_param_count,
                                           .param_at = qt_param_at,
                                           .param_group = qt_param_group,
                                           .add = qt_add,
                                           .sub = qt_sub,
                                           .mul = qt_mul,
                                           .div = qt_div,
                                           .scale = qt_scale,
                                           .matmul = qt_matmul,
                                           .reshape = api_reshape,
                                           .transpose = qt_transpose,
                                           .slice = qt_slice,
                                           .concat = qt_concat,
                                           .sum = qt_sum,
                                           .mean = qt_mean,
                                           .gemm = qt_gemm,
                                           .parallel_for = qt_parallel_for,
                                           .randn = qt_randn,
                                           .randu = qt_randu,
                                           .shape_text = qt_shape_text};

}  // namespace qvt

namespace {

const qv_category k_category = {"Tensores", {0.35f, 0.42f, 0.95f, 1.0f}, {0.24f, 0.30f, 0.78f, 1.0f}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Tensor._Valor", nullptr, nullptr, nullptr, nullptr, .flags = QV_TYPE_HIDDEN,
             .value_text = qvt::handle_text, .data_size = sizeof(qvt::qt_handle),
             .deinit = qvt::handle_deinit),
};

bool tensor_init(qv_rt* rt, qv_library* lib) {
    lib->api = &qvt::qv_tensor_api_table;
    qvt::qt_pool_start();
    if (!qv_register_blocks(rt, lib, &k_category, "src/tensor.cpp", s_blocks, QV_COUNT_OF(s_blocks))) return false;
    // Tensor values are recognised by this type's pointer, never by its name.
    qvt::s_value_type = qv_block_as_type(qv_library_find(lib, "Tensor._Valor"));
    return qvt::s_value_type != nullptr;
}

void tensor_deinit(qv_rt*, qv_library* lib) {
    if (lib) lib->api = nullptr;
    qvt::qt_params_reset();
    qvt::qt_pool_stop();
}

const qv_lib_desc k_desc = {
    .name = "quovix-tensor", .version = "1.0.0", .init = tensor_init, .deinit = tensor_deinit};

}  // namespace

// The library's error text, for blocks that report its failures.
QV_EXTERN_C QV_EXPORT const char* qv_tensor_last_error(void) { return qvt::qt_last_error(); }

QV_LIBRARY_EXPORTS(qv_tensor_get_library, k_desc)
