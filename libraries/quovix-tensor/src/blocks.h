// The evaluation functions of the tensor block types (blocks.cpp), one per table row.
#pragma once

#include "quovix.h"

namespace qvt {

// Declares the functions that do the work of the tensor blocks, all with one signature so that a
// table can point to any of them. Each takes the block, whose inputs it reads and whose output it
// sets, and the runtime, which receives error messages. None returns a status: a failure is seen
// only through the runtime's error, and the block's previous output stays in place.
void eval_zeros(qv_block* b, qv_rt* rt);
void eval_full(qv_block* b, qv_rt* rt);
void eval_randn(qv_block* b, qv_rt* rt);
void eval_rand(qv_block* b, qv_rt* rt);
void eval_range(qv_block* b, qv_rt* rt);
void eval_from(qv_block* b, qv_rt* rt);
void eval_from_bytes(qv_block* b, qv_rt* rt);
void eval_load(qv_block* b, qv_rt* rt);
// Acts through a file instead of an output, as do the two parameter file blocks at the end; a
// failure shows only as a runtime error.
void eval_save(qv_block* b, qv_rt* rt);
void eval_seed(qv_block* b, qv_rt* rt);
void eval_perm(qv_block* b, qv_rt* rt);
void eval_shape(qv_block* b, qv_rt* rt);
void eval_dim(qv_block* b, qv_rt* rt);
void eval_numel(qv_block* b, qv_rt* rt);
void eval_item(qv_block* b, qv_rt* rt);
void eval_to_list(qv_block* b, qv_rt* rt);
void eval_to_image(qv_block* b, qv_rt* rt);
void eval_add(qv_block* b, qv_rt* rt);
void eval_sub(qv_block* b, qv_rt* rt);
void eval_mul(qv_block* b, qv_rt* rt);
void eval_div(qv_block* b, qv_rt* rt);
void eval_matmul(qv_block* b, qv_rt* rt);
void eval_powk(qv_block* b, qv_rt* rt);
void eval_exp(qv_block* b, qv_rt* rt);
void eval_log(qv_block* b, qv_rt* rt);
void eval_sqrt(qv_block* b, qv_rt* rt);
void eval_abs(qv_block* b, qv_rt* rt);
void eval_reshape(qv_block* b, qv_rt* rt);
void eval_transpose(qv_block* b, qv_rt* rt);
void eval_flatten(qv_block* b, qv_rt* rt);
void eval_slice(qv_block* b, qv_rt* rt);
void eval_rows(qv_block* b, qv_rt* rt);
void eval_gather(qv_block* b, qv_rt* rt);
void eval_concat(qv_block* b, qv_rt* rt);
void eval_flip(qv_block* b, qv_rt* rt);
void eval_where(qv_block* b, qv_rt* rt);
void eval_sum(qv_block* b, qv_rt* rt);
void eval_mean(qv_block* b, qv_rt* rt);
void eval_sum_axis(qv_block* b, qv_rt* rt);
void eval_mean_axis(qv_block* b, qv_rt* rt);
void eval_max_axis(qv_block* b, qv_rt* rt);
void eval_argmax(qv_block* b, qv_rt* rt);
// Leaves its result in the gradients of the tensors behind the loss, where eval_grad can then read
// it.
void eval_backward(qv_block* b, qv_rt* rt);
void eval_grad(qv_block* b, qv_rt* rt);
void eval_detach(qv_block* b, qv_rt* rt);
void eval_group(qv_block* b, qv_rt* rt);
void eval_zero_grad(qv_block* b, qv_rt* rt);
void eval_param_count(qv_block* b, qv_rt* rt);
void eval_params_save(qv_block* b, qv_rt* rt);
void eval_params_load(qv_block* b, qv_rt* rt);

}  // namespace qvt
