// The virtual machine. Each thread walks a stack with an explicit stack of frames, so it
// can stop in the middle of a loop (yield) and go on in the next pass or frame. Command
// blocks run through their runtime blocks; flow blocks answer through their descriptor's
// next-step function which body runs next (k), that they are done (-1) or that the
// thread's turn ends (-2). Errors travel outwards to the nearest frame whose descriptor
// handles them.
//
// The machine is built to cost little per block: the clock is read only when the step
// count crosses a multiple of 1024, a thread that is alone in the slice goes on in place
// when it yields, frames are pushed without clearing their whole flow state, and passes
// go over a compact list of the threads that can still run.
#include "vm.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "../run/run.h"
#include "../views/views.h"
#include "ed.h"
#include "jit.h"
#include "quovix/util/utf8.h"

namespace {

constexpr uint32_t k_runaway_ms = 3000;
constexpr uint32_t k_default_slice_ms = 12;

uint32_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The flow block of a flow frame, or null when its slot was freed or now holds another.
ed_block* flow_block(ed_vm_frame* f) {
    ed_pool* pool = f->pool;
    if (!pool || f->index < 0 || f->index >= pool->count) return nullptr;
    ed_block* b = &pool->blocks[f->index];
    return b->used && b->uid == f->uid ? b : nullptr;
}

// An error text set by a block: unwinds to the nearest frame whose flow descriptor
// handles it, which then runs its handler body. True when it was handled.
bool route_error(ed_state* ed, ed_vm_thread* th, bool synchronous) {
    qv_rt* rt = ed->runtime;
    char text[200];
    quovix::util::utf8_copy(text, sizeof text, quovix_last_error(rt));
    quovix_clear_error(rt);
    while (th->frame_count > 0) {
        ed_vm_frame* f = &th->frames[th->frame_count - 1];
        if (f->is_flow) {
            ed_block* b = flow_block(f);
            qv_type_block* t = b ? (b->type ? b->type : blk_type(ed, b)) : nullptr;
            if (t && t->flow && t->flow->error) {
                int32_t k = t->flow->error(&f->flow, text);
                if (k >= 0 && k < t->flow->bodies && k < ED_MAX_MOUTHS) {
                    vm_push(ed, th, f->pool, f->pool->blocks[f->index].mouth[k], 0);
                    return true;
                }
            }
        }
        --th->frame_count;
    }
    if (synchronous) {
        quovix_set_error(rt, "%s", text);
    } else {
        char line[220];
        std::snprintf(line, sizeof line, "[ERRO] %s\n", text);
        cap_drain(ed);
        stage_append(ed, line);
    }
    return false;
}

// What run_in_place answers besides the index of a statement it left to a frame.
constexpr int32_t k_body_done = -1;    // the body ran (or stopped): the flow frame is on top
constexpr int32_t k_body_failed = -2;  // the machine failed: the thread has ended

// Runs a body chain the way a statement frame pushed for it would, without the frame,
// as long as each statement already has its runtime block: step for step, with the
// same checks between statements. A statement that needs more (a flow block, a first
// build) is left to a frame at its index. An error leaves the flow frame on top, where
// the frame pushed for the body would have been popped while unwinding anyway.
int32_t run_in_place(ed_state* ed, ed_vm_thread* th, const ed_vm_frame* flow_frame, int32_t index,
                     const char* error) {
    qv_rt* rt = ed->runtime;
    ed_pool* const pool = flow_frame->pool;
    const int32_t frames = th->frame_count;
    while (index >= 0 && index < pool->count) {
        if (ed->vm_error) {
            th->frame_count = 0;
            return k_body_failed;
        }
        if (error[0]) [[unlikely]]
            return k_body_done;
        ed_block* b = &pool->blocks[index];
        if (!b->used) return k_body_done;
        qv_block* r = rt_cached(ed, pool, b);
        if (!r) [[unlikely]]
            return index;
        index = b->next;
        const bool ends_slice = b->type && (b->type->flags & QV_TYPE_ENDS_SLICE);
        if (!step(ed)) {
            th->frame_count = 0;
            return k_body_failed;
        }
        rt_eval_fresh(r, rt, error);
        if (ends_slice) ed->end_slice = 1;
        // A statement that stopped or reset the run took the thread's frames with it; one
        // that moved the tab moved the frames' pool, where a frame goes on with the body.
        if (th->frame_count != frames) [[unlikely]]
            return k_body_done;
        if (flow_frame->pool != pool) [[unlikely]]
            return index >= 0 ? index : k_body_done;
    }
    return k_body_done;
}

void collect_runnable(ed_state* ed) {
    ed->runnable_count = 0;
    for (int32_t i = 0; i < ed->thread_count && i < ED_THREADS; ++i)
        if (ed->threads[i].frame_count > 0) ed->runnable[ed->runnable_count++] = i;
}

// The end of a run: the capture is closed by the caller.
void end_run(ed_state* ed) {
    ed->running = 0;
    for (int32_t i = 0; i < ed->thread_count && i < ED_THREADS; ++i) {
        if (ed->threads[i].scope) qv_vars_scope_free(ed->threads[i].scope);
        ed->threads[i].scope = nullptr;
        ed->threads[i].frame_count = 0;
    }
    qv_vars_scope_set(nullptr);
    ed->thread_count = 0;
    ed->runnable_count = 0;
    ed->run_pool = nullptr;
    palette_rebuild(ed);
}

}  // namespace

bool g_vm_slice_over;
bool g_vm_solo;
bool g_vm_jit_off;
uint32_t g_vm_entries;

void vm_clock_check(ed_state* ed) {
    uint32_t elapsed = vm_now_ms(ed) - ed->slice_start;
    if (elapsed > k_runaway_ms) vm_fail(ed, "o script ficou 3 s sem pausa (laço infinito?)");
    if (elapsed >= vm_slice_ms()) g_vm_slice_over = true;
}

uint32_t vm_now_ms(const ed_state* ed) {
    return ed->clock ? ed->clock(ed->clock_user) : monotonic_ms();
}

uint32_t vm_slice_ms() {
    static uint32_t s_ms;
    if (!s_ms) {
        const char* text = std::getenv("QUOVIX_VM_MS");
        char* end = nullptr;
        long ms = text ? std::strtol(text, &end, 10) : 0;
        s_ms =
            end != text && ms > 0 && ms < 1000000 ? static_cast<uint32_t>(ms) : k_default_slice_ms;
    }
    return s_ms;
}

void vm_push(ed_state* ed, ed_vm_thread* th, ed_pool* pool, int32_t index, int32_t is_flow) {
    if (th->frame_count >= ED_FRAMES) {
        vm_fail(ed, "blocos aninhados demais");
        return;
    }
    ed_vm_frame* f = &th->frames[th->frame_count++];
    f->pool = pool;
    f->index = index;
    f->is_flow = is_flow;
    f->uid = pool && index >= 0 && index < pool->count ? pool->blocks[index].uid : 0;
    // Only what a descriptor reads before writing: the 400 bytes of texts stay as they are.
    f->flow.phase = 0;
    f->flow.counter = 0;
    f->flow.pending_error[0] = '\0';
    f->flow.saved_caught[0] = '\0';
    f->flow.rt = ed->runtime;
    f->flow.arg = flow_arg;
}

bool vm_step(ed_state* ed, ed_vm_thread* th, bool synchronous) {
    qv_rt* rt = ed->runtime;
    const char* error = quovix_last_error(rt);  // the runtime's one error buffer
    while (th->frame_count > 0) {
        if (ed->vm_error) {
            th->frame_count = 0;
            return false;
        }
        if (error[0]) [[unlikely]] {
            if (!route_error(ed, th, synchronous)) {
                th->frame_count = 0;
                return false;
            }
            continue;
        }
        ed_vm_frame* f = &th->frames[th->frame_count - 1];
        ed_pool* pool = f->pool;
        if (f->is_flow) {
            ed_block* b = flow_block(f);
            qv_type_block* t = b ? (b->type ? b->type : blk_type(ed, b)) : nullptr;
            if (!t || !t->flow) {
                --th->frame_count;
                continue;
            }
            if (!g_vm_jit_off) {
                if (int32_t j = jit_loop(ed, th, f, t, synchronous)) {
                    if (j == JIT_LOOP_YIELD) return true;
                    if (j == JIT_LOOP_FAIL) {
                        th->frame_count = 0;
                        return false;
                    }
                    continue;
                }
            }
            const qv_flow_desc* flow = t->flow;
            const int32_t frames = th->frame_count;
            for (;;) {
                if (!step(ed)) {
                    th->frame_count = 0;
                    return false;
                }
                const int32_t k = flow->next(&f->flow);
                if (k == QV_FLOW_YIELD) {
                    // A yield lets the other threads and the frame go on; when nothing
                    // else needs them, the next pass would call this same thread again at
                    // once, and nothing between the two calls can have changed the frame.
                    if (!vm_goes_on(ed, synchronous)) return true;
                    if (error[0] || ed->vm_error) [[unlikely]]
                        break;  // to the checks at the top
                    continue;
                }
                if (k < 0 || k >= flow->bodies || k >= ED_MAX_MOUTHS) {
                    --th->frame_count;
                    break;
                }
                const int32_t body = pool->blocks[f->index].mouth[k];
                if (th->frame_count >= ED_FRAMES) {
                    vm_push(ed, th, pool, body, 0);  // fails: no room for the body
                    break;
                }
                const int32_t at = run_in_place(ed, th, f, body, error);
                if (at == k_body_failed) return false;
                if (at != k_body_done) {
                    vm_push(ed, th, f->pool, at, 0);
                    break;
                }
                // The body ran in place and the flow frame is on top again: its next step
                // follows at once when the checks at the top of the loop would pass (the
                // JIT, when on, is offered the loop there each time).
                if (ed->vm_error || error[0] || th->frame_count != frames || !g_vm_jit_off ||
                    f->pool != pool) [[unlikely]]
                    break;
                ed_block* again = flow_block(f);
                if (!again || again->type != t) [[unlikely]]
                    break;
            }
            continue;
        }
        const int32_t index = f->index;
        if (index < 0 || index >= pool->count || !pool->blocks[index].used) {
            --th->frame_count;
            continue;
        }
        ed_block* b = &pool->blocks[index];
        f->index = b->next;
        if (!step(ed)) {
            th->frame_count = 0;
            return false;
        }
        // A statement already built in this run: only statements that need a runtime
        // block get one, so the type tests below were passed when it was built.
        if (qv_block* r = rt_cached(ed, pool, b)) [[likely]] {
            rt_eval_fresh(r, rt, error);
            if (b->type && (b->type->flags & QV_TYPE_ENDS_SLICE)) ed->end_slice = 1;
            continue;
        }
        qv_type_block* t = blk_type(ed, b);
        if (!t) {
            rt_type_missing(ed, b);  // the error ends the thread at the top of the loop
            continue;
        }
        if (t->flow) {
            vm_push(ed, th, pool, index, 1);
            continue;
        }
        if ((t->pure_op == QV_PURE_VAR_SET || t->pure_op == QV_PURE_VAR_CHANGE) &&
            jit_stmt(ed, pool, index, t))
            continue;
        int32_t shape = shape_of(t);
        if (shape == 1 || shape == 4 || shape == 5) continue;  // hats and loose reporters
        if (qv_block* r = get_rt(ed, pool, index)) qv_block_eval(r, rt);
        if (t->flags & QV_TYPE_ENDS_SLICE) ed->end_slice = 1;
    }
    return false;
}

namespace {

// Slices under way: one started from inside a block's evaluation is nested in another.
int32_t s_slices_open;

void vm_frame_run(ed_state* ed);

}  // namespace

void vm_frame(ed_state* ed) {
    // Runtime blocks the cache forgot are freed before any thread runs, where no evaluation
    // can still be holding one.
    if (s_slices_open == 0 && rt_collect_due(ed)) rt_collect(ed);
    ++s_slices_open;
    vm_frame_run(ed);
    --s_slices_open;
}

namespace {

void vm_frame_run(ed_state* ed) {
    ++g_vm_entries;
    g_active_ed = ed;
    cap_begin(ed);
    ed->slice_start = vm_now_ms(ed);
    ed->end_slice = 0;
    ed->steps = 0;
    g_vm_slice_over = false;
    const char* no_jit = std::getenv("QUOVIX_NO_JIT");
    g_vm_jit_off = no_jit && no_jit[0] && no_jit[0] != '0';
    collect_runnable(ed);
    bool run_over = false;
    for (;;) {
        if (ed->thread_count == 0) {
            run_over = true;
            break;
        }
        bool yielded = false;
        int32_t kept = 0;
        g_vm_solo = ed->runnable_count == 1;
        for (int32_t i = 0; i < ed->runnable_count; ++i) {
            int32_t at = ed->runnable[i];
            if (ed->vm_error || ed->thread_count == 0) {
                ed->runnable[kept++] = at;
                continue;
            }
            ed_vm_thread* th = &ed->threads[at];
            if (th->frame_count <= 0) continue;
            qv_vars_scope_set(th->scope);
            bool y = vm_step(ed, th, false);
            qv_vars_scope_set(nullptr);
            if (y) {
                yielded = true;
                ed->runnable[kept++] = at;
            } else {
                qv_vars_scope_free(th->scope);
                th->scope = nullptr;
            }
        }
        ed->runnable_count = kept;
        g_vm_solo = false;
        if (ed->vm_error || ed->thread_count == 0 || !yielded) {
            run_over = true;
            break;
        }
        if (ed->end_slice || g_vm_slice_over) break;
    }
    cap_end(ed);
    if (run_over || ed->vm_error) {
        end_run(ed);
        return;
    }
    int32_t vars = qv_vars_global_count();
    if (vars != ed->run_var_count) {
        ed->run_var_count = vars;
        palette_rebuild(ed);
    }
}

}  // namespace

void run_chain(ed_state* ed, ed_pool* pool, int32_t index) {
    const int32_t depth = ed->call_depth;
    ed_vm_thread* th = nullptr;
    if (depth >= 1 && depth <= ED_CALL_MAX) {
        ed_vm_thread*& kept = ed->call_threads[depth - 1];
        if (!kept) kept = static_cast<ed_vm_thread*>(std::calloc(1, sizeof(ed_vm_thread)));
        th = kept;
    }
    // Outside a call, or with the kept thread still busy: a thread of its own.
    bool temporary = !th || th->frame_count > 0;
    if (temporary) th = static_cast<ed_vm_thread*>(std::calloc(1, sizeof(ed_vm_thread)));
    if (!th) {
        vm_fail(ed, "sem memória para rodar o bloco");
        return;
    }
    th->frame_count = 0;
    th->scope = nullptr;
    vm_push(ed, th, pool, index, 0);
    vm_step(ed, th, true);
    th->frame_count = 0;
    if (temporary) std::free(th);
}
