// The cooperative virtual machine: threads of frames that walk editor stacks, driving
// flow blocks through their descriptors, in slices of each frame.
#pragma once

#include "quovix.h"
#include "quovix/editor.h"

// Pushes a frame; with ED_FRAMES already there the machine fails with
// "blocos aninhados demais" instead.
void vm_push(ed_state* ed, ed_vm_thread* thread, ed_pool* pool, int32_t index, int32_t is_flow);
// A thread that yields may go on in place: synchronous, or alone in a slice that has
// time left and no pen block ended.
bool vm_goes_on(const ed_state* ed, bool synchronous);
// Counts one step; false once the machine has failed.
bool step(ed_state* ed);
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
