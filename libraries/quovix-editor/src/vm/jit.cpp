// The JIT's place in a run. Nothing is compiled yet: every reporter and statement goes
// through its ordinary runtime block, which gives the same results.
#include "jit.h"

qv_block* jit_build(ed_state*, ed_pool*, int32_t) { return nullptr; }

bool jit_is_compiled(const qv_block*) { return false; }

qv_value jit_block_value(qv_block*) { return qv_value_none(); }

bool jit_stmt(ed_state*, ed_pool*, int32_t, qv_type_block*) { return false; }

void jit_reset(ed_state* ed) { ed->jit_count = 0; }
