// The block JIT's entry points as the runtime-block builder and the machine call them
// (built in src/jit/).
#pragma once

#include <vector>

#include "quovix.h"
#include "quovix/editor.h"

// Registers the hidden "Editor.Compiled" type that compiled reporters are instances of.
bool jit_register(qv_rt* rt, qv_library* library);
// A compiled runtime block for a reporter with a pure code 1 to 7, or null: the builder
// then makes the ordinary runtime block.
qv_block* jit_build(ed_state* ed, ed_pool* pool, int32_t index);
bool jit_is_compiled(const qv_block* block);
qv_value jit_block_value(qv_block* block);
// Runs a set or change statement (pure code 9 or 10); false: run its runtime block.
bool jit_stmt(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* type);

// Runs a user block's body chain (from `first`, at the current call depth) when it is
// made only of statements the JIT takes, step for step as run_chain would; false: run it
// through the machine.
bool jit_body(ed_state* ed, ed_pool* pool, int32_t first);
// How many user-block bodies the JIT has taken whole (for tests).
int32_t jit_bodies_compiled(const ed_state* ed);

// What the machine does after offering a flow frame to jit_loop.
enum {
    JIT_LOOP_NONE = 0,   // not a compiled loop: drive it as usual
    JIT_LOOP_GO_ON = 1,  // frames changed (done, or an error to route): go on
    JIT_LOOP_YIELD = 2,  // the thread's turn ends here
    JIT_LOOP_FAIL = 3    // the machine failed: the thread ends
};
// Runs a repeat, repeat-until or forever frame whose body is a plain chain of statements
// in a tight loop, step for step as the machine would.
int32_t jit_loop(ed_state* ed, ed_vm_thread* thread, ed_vm_frame* frame, qv_type_block* type,
                 bool synchronous);
// The runtime blocks the JIT's entries evaluate, and those a compiled block evaluates, added
// to *out: they must outlive the entry or the block.
void jit_held_blocks(const ed_state* ed, std::vector<qv_block*>* out);
void jit_compiled_blocks(const qv_block* block, std::vector<qv_block*>* out);
// Frees every statement and loop entry; the caller bumps the cache generation.
void jit_reset(ed_state* ed);
// jit_reset and the entry list itself, when the editor state is freed.
void jit_free(ed_state* ed);
