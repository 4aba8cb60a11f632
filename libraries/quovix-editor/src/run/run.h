// Runs: the runtime blocks built from editor blocks, and starting, stopping and
// resetting a run with the capture of standard output into the console.
#pragma once

#include <string>

#include "quovix.h"
#include "quovix/editor.h"

// ------------------------------------------------------------ runtime blocks (rt.cpp)

// One runtime block (and those of its plugged reporters) for an editor block; not cached.
qv_block* build_rt(ed_state* ed, ed_pool* pool, int32_t index);
// A block whose type no loaded library provides: the runtime's error text names the type
// and where to find its library (unless an error is already set), and true. A run never
// goes on past it with an empty value.
bool rt_type_missing(ed_state* ed, const ed_block* b);
// The cached runtime block at the current call depth, built on first need and marked dirty.
qv_block* get_rt(ed_state* ed, ed_pool* pool, int32_t index);
// The value of a reporter or boolean block, owned by the caller.
qv_value eval_reporter(ed_state* ed, ed_pool* pool, int32_t index);
// The argument callback of every flow frame: input n of the frame's flow block.
qv_value flow_arg(qv_flow_state* state, uint32_t n);

// JSON code of attached blocks, owned by the caller (null when it cannot be built).
qv_json_node* code_block(ed_state* ed, ed_pool* pool, int32_t index);
qv_json_node* code_chain(ed_state* ed, ed_pool* pool, int32_t index);
qv_json_node* code_input(ed_state* ed, ed_pool* pool, int32_t index, int32_t n);

// The runtime block an editor block's own cache holds for this pool and call depth, or
// null: the check that spares a statement in a loop the hash and the type tests.
inline qv_block* rt_cached(const ed_state* ed, const ed_pool* pool, const ed_block* b) {
    const ed_blk_cache& c = b->rt_cache;
    return c.ptr && c.generation == ed->rt_generation && c.pool == pool && c.uid == b->uid &&
                   c.depth == ed->call_depth
               ? static_cast<qv_block*>(c.ptr)
               : nullptr;
}

void run_track(ed_state* ed, qv_block* block);
void rt_mark_dirty(qv_block* block, int32_t depth);
// rt_mark_dirty and qv_block_eval in one walk of the tree; `error` is the runtime's
// error text (quovix_last_error).
void rt_eval_fresh(qv_block* block, qv_rt* rt, const char* error);
// Forgets the flat walks rt_eval_fresh keeps for runtime trees (before they are destroyed).
void rt_plans_clear();
// Uses only the first n plan slots (1 to 1024; anything else: all of them), so that a test
// can make roots share a slot.
void rt_plans_set_slots(uint32_t n);
// Forgets the runtime blocks cached past the hash's fill (at a reset, and when the editor
// goes).
void rt_overflow_clear(const ed_state* ed);
// Forgets the forgotten blocks rt_collect keeps for their editor blocks (at a reset, which
// destroys them, and when the editor goes).
void rt_retired_clear(const ed_state* ed);
// Forgets every cached runtime block; rt_collect frees them later.
void rt_cache_clear(ed_state* ed);
// Forgets only what an edit of this block can have changed: the block, what is plugged
// into it and the blocks that hold it in an input or a mouth.
void rt_cache_forget(ed_state* ed, ed_pool* pool, int32_t index);
// The cache forgot runtime blocks since the last rt_collect.
bool rt_collect_due(const ed_state* ed);
// Frees the tracked runtime blocks that nothing can use any more: not cached, not held by
// the JIT, not a drawn preview, not holding what a variable or one of those blocks' outputs
// holds (the block itself, or an instance it owns), not connected to any of these, and not
// the last one with a teardown of an editor block still there whose next runtime block has
// not yet been evaluated. Only where no evaluation is under way: a block being evaluated may
// be one the cache has just forgotten.
void rt_collect(ed_state* ed);
// Destroys the tracked runtime blocks at a reset, but for those a variable holds and what
// they need when `keep_held`. Whatever frees blocks here takes what they free out of the
// outputs of the blocks that stay and sets to 0 every variable holding it, so no value ever
// points at freed memory.
void rt_destroy_tracked(ed_state* ed, bool keep_held);
// After a reset: lets go of the kept runtime blocks of a type that goes (or holding an
// instance of one), setting to 0 the variables that held their values, or a value only
// passed on from them, and keeping their names for rt_lost_take. A kept value made from such
// a block stays, cut off from it.
using rt_type_test = bool (*)(const qv_type_block* type, const void* context);
void rt_release_types(ed_state* ed, rt_type_test going, const void* context);
// "a, b e mais 2": the variables that lost their values since the last call; empty when none.
std::string rt_lost_take(ed_state* ed);
void rt_forget_lost(const ed_state* ed);

// Sets the machine's error unless one is set already.
void vm_fail(ed_state* ed, const char* text);

// ------------------------------------------------------------ runs (run.cpp)

void run_flag(ed_state* ed);
void run_click(ed_state* ed, int32_t index);
void vm_stop(ed_state* ed);
// Ends and forgets the current run. The runtime blocks a variable holds (a tensor, a layer's
// output, a connection) stay, with what feeds them, so the variable keeps its value; the
// next reset, or a collection, frees them once nothing holds them.
void run_reset(ed_state* ed);
// The same, destroying every runtime block and setting the variables that held one to 0
// (a project load, the editor's end).
void run_reset_all(ed_state* ed);
// run_reset, and every block forgets its type and its preview: before types change. The
// values variables hold stay; those of a type that goes are let go by rt_release_types.
void invalidate_types(ed_state* ed);
// For as long as an editor lives: a library unloaded or reloaded first takes away the
// values its types made (see rt_release_types). Turned on, the editor's watcher is made
// sure of (run_hear_unloads); false when the host refused it.
bool run_watch_unloads(ed_state* ed, bool on);
// Puts the editor's one watcher of unloads in the host's table, where it stays for the
// process while editors come and go; true when it is there. A refusal (the table full) is
// said on standard error, with the host's reason left in qv_api_last_error.
bool run_hear_unloads();
void cap_begin(ed_state* ed);
void cap_end(ed_state* ed);
// Moves what the blocks printed so far into the console, so a line the machine writes
// itself lands after the output that came before it.
void cap_drain(ed_state* ed);
// Frees what the run side keeps for the editor's lifetime (call threads and scopes, the
// tracked array); run_reset must have run.
void run_free(ed_state* ed);
