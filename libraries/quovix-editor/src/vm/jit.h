// The block JIT's entry points as the runtime-block builder and the machine call them.
#pragma once

#include "quovix.h"
#include "quovix/editor.h"

// A compiled runtime block for a reporter with a pure code 1 to 7, or null: the builder
// then makes the ordinary runtime block.
qv_block* jit_build(ed_state* ed, ed_pool* pool, int32_t index);
bool jit_is_compiled(const qv_block* block);
qv_value jit_block_value(qv_block* block);
// Runs a set or change statement (pure code 9 or 10); false: run its runtime block.
bool jit_stmt(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* type);
// Frees every statement program; the caller bumps the cache generation.
void jit_reset(ed_state* ed);
