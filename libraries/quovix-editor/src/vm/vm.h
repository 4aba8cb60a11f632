// The cooperative virtual machine: threads of frames that walk editor stacks, driving
// flow blocks through their descriptors, in slices of each frame.
#pragma once

#include "quovix.h"
#include "quovix/editor.h"

// Pushes a frame; with ED_FRAMES already there the machine fails with
// "blocos aninhados demais" instead.
void vm_push(ed_state* ed, ed_vm_thread* thread, ed_pool* pool, int32_t index, int32_t is_flow);
// Slice state that lives only while vm_frame runs (main thread only): the slice has used
// its milliseconds (seen at a clock read); one thread is left in the slice, so a yield may
// go on in place; the JIT is off.
extern bool g_vm_slice_over;
extern bool g_vm_solo;
// The JIT is turned off (QUOVIX_NO_JIT, read at each slice): loops are not offered to it.
extern bool g_vm_jit_off;
// Counts the times blocks start running (a slice, a reporter clicked): the editor's blocks
// are edited only between two of them.
extern uint32_t g_vm_entries;

// Reads the clock: the 3 s guard and the end of the slice.
[[gnu::noinline]] void vm_clock_check(ed_state* ed);

// A thread that yields may go on in place: synchronous, or alone in a slice that has
// time left and no pen block ended.
inline bool vm_goes_on(const ed_state* ed, bool synchronous) {
    return synchronous || (g_vm_solo && !ed->end_slice && !g_vm_slice_over);
}

// Counts one step, reading the clock every 1024; false once the machine has failed.
inline bool step(ed_state* ed) {
    if ((++ed->steps & 1023) == 0) [[unlikely]]
        vm_clock_check(ed);
    return !ed->vm_error;
}
// Runs a thread until its turn ends: true when it yielded, false when it ended.
bool vm_step(ed_state* ed, ed_vm_thread* thread, bool synchronous);
// One slice of the run.
void vm_frame(ed_state* ed);
// Runs a chain to completion in a thread kept for the current call depth.
void run_chain(ed_state* ed, ed_pool* pool, int32_t index);

// The editor's clock in milliseconds (the injected one, else the monotonic clock).
uint32_t vm_now_ms(const ed_state* ed);
// The slice length: QUOVIX_VM_MS, read once per process (12 when unset or not above 0).
uint32_t vm_slice_ms();
