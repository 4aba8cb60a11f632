// Reverse-mode automatic differentiation: nodes recorded in the result tensors themselves,
// the recording switch, and the backward pass over a post-order of the graph.
#include "tensor_internal.h"

#include <cstring>

namespace qvt {

namespace {

uint8_t s_grad_on = 1;
int32_t s_visit = 1;

struct stack_entry {
    qv_tensor* t;
    int32_t next;
};

void free_ctx(void* ctx, qv_tensor_free_fn ctx_free) {
    if (ctx && ctx_free) ctx_free(ctx);
}

// The leaves' gradients as they were before the running backward pass: one buffer that only
// grows, kept between passes and freed with the parameter registry.
float* s_saved = nullptr;
uint64_t s_saved_cap = 0;

// Zeroes every node's gradient and saves the leaves' into s_saved (restore: puts the leaves'
// back instead), in the list's order either way.
void save_or_restore(qv_tensor** list, size_t n, bool restore) {
    for (size_t i = 0, at = 0; i < n; ++i) {
        qv_tensor* t = list[i];
        size_t count = t->numel ? t->numel : 1;
        if (t->backward) {
            std::memset(t->grad, 0, count * sizeof(float));
        } else {
            if (restore)
                std::memcpy(t->grad, s_saved + at, count * sizeof(float));
            else
                std::memcpy(s_saved + at, t->grad, count * sizeof(float));
            at += count;
        }
    }
}

template <class T>
bool grow(T** items, size_t* cap) {
    auto* grown = static_cast<T*>(mem_realloc(*items, *cap * 2 * sizeof(T)));
    if (!grown) return false;
    *items = grown;
    *cap *= 2;
    return true;
}

// The tensors that require gradients and are reachable from the loss, each after every
// tensor computed from it when read backwards. False when memory ran out.
bool post_order(qv_tensor* loss, qv_tensor*** out, size_t* out_n) {
    size_t list_cap = 256, stack_cap = 256, n = 0, depth = 0;
    auto** list = static_cast<qv_tensor**>(mem_alloc(list_cap * sizeof(qv_tensor*)));
    auto* stack = static_cast<stack_entry*>(mem_alloc(stack_cap * sizeof(stack_entry)));
    bool ok = list && stack;
    if (ok) {
        int32_t stamp = s_visit == INT32_MAX ? 1 : s_visit + 1;
        s_visit = stamp;
        loss->visit = stamp;
        stack[depth++] = {loss, 0};
        while (depth) {
            stack_entry& top = stack[depth - 1];
            if (top.next < top.t->nparents) {
                qv_tensor* p = top.t->parents[top.next++];
                if (p && p->requires_grad && p->visit != stamp) {
                    if (depth == stack_cap && !grow(&stack, &stack_cap)) {
                        ok = false;
                        break;
                    }
                    p->visit = stamp;
                    stack[depth++] = {p, 0};
                }
            } else {
                if (n == list_cap && !grow(&list, &list_cap)) {
                    ok = false;
                    break;
                }
                list[n++] = top.t;
                --depth;
            }
        }
    }
    mem_free(stack);
    if (!ok) {
        mem_free(list);
        return false;
    }
    *out = list;
    *out_n = n;
    return true;
}

}  // namespace

uint8_t qt_grad_enabled() { return s_grad_on; }

void qt_set_grad_enabled(uint8_t on) { s_grad_on = on ? 1 : 0; }

bool would_record(qv_tensor* a, qv_tensor* b) {
    return s_grad_on && ((a && a->requires_grad) || (b && b->requires_grad));
}

void qt_link(qv_tensor* out, qv_tensor_backward_fn fn, qv_tensor* const* parents, int32_t n,
             void* ctx, qv_tensor_free_fn ctx_free) {
    // A node holds at most four parents; more cannot be recorded faithfully.
    if (!s_grad_on || n <= 0 || n > 4 || !out || !parents) {
        free_ctx(ctx, ctx_free);
        return;
    }
    bool any = false;
    for (int32_t i = 0; i < n; ++i) any = any || (parents[i] && parents[i]->requires_grad);
    if (!any) {
        free_ctx(ctx, ctx_free);
        return;
    }
    // Retain the new parents before releasing the old ones: they may be the same tensors.
    for (int32_t i = 0; i < n; ++i) qt_retain(parents[i]);
    qv_tensor* old[4];
    std::memcpy(old, out->parents, sizeof old);
    void* old_ctx = out->ctx;
    qv_tensor_free_fn old_free = out->ctx_free;
    std::memset(out->parents, 0, sizeof out->parents);
    out->nparents = 0;
    out->ctx = nullptr;
    out->ctx_free = nullptr;
    std::memset(&out->op_a, 0, offsetof(qv_tensor, visit) - offsetof(qv_tensor, op_a));
    for (qv_tensor* p : old) qt_release(p);
    free_ctx(old_ctx, old_free);

    out->requires_grad = 1;
    out->backward = fn;
    out->nparents = n;
    for (int32_t i = 0; i < n; ++i) out->parents[i] = parents[i];
    out->ctx = ctx;
    out->ctx_free = ctx_free;
}

bool qt_backward(qv_tensor* loss) {
    if (!loss || !loss->requires_grad) {
        qt_set_error("a perda não depende de nenhum parâmetro (nada a derivar)");
        return false;
    }
    qv_tensor** list;
    size_t n;
    if (!post_order(loss, &list, &n)) {
        qt_set_error("sem memória no backward");
        return false;
    }
    // Every gradient buffer the pass will write exists before any is touched, so running
    // out of memory leaves all gradients as they were instead of half propagated.
    uint64_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!qt_grad(list[i])) {
            mem_free(list);
            qt_set_error("sem memória no backward");
            return false;
        }
        if (!list[i]->backward) kept += list[i]->numel ? list[i]->numel : 1;
    }
    // The leaves' gradients accumulate across passes: a copy taken before this pass puts
    // them back when a backward function fails, so no half gradient is ever trained on.
    if (kept > s_saved_cap) {
        float* grown = mem_numbers(kept, false);
        if (!grown) {
            mem_free(list);
            qt_set_error("sem memória no backward");
            return false;
        }
        qt_backward_release();
        s_saved = grown;
        s_saved_cap = kept;
    }
    save_or_restore(list, n, false);
    for (uint64_t i = 0; i < loss->numel; ++i) loss->grad[i] += 1.0f;
    // A backward function that cannot do its part says why in the error text.
    uint32_t errors = qt_error_count();
    bool ok = true;
    for (size_t i = n; ok && i-- > 0;) {
        if (list[i]->backward && list[i]->grad) list[i]->backward(list[i]);
        ok = qt_error_count() == errors;
    }
    // Nodes lose what the failed pass gave them; leaves get back what they had.
    if (!ok) save_or_restore(list, n, true);
    mem_free(list);
    return ok;
}

void qt_backward_release() {
    if (s_saved) mem_numbers_free(s_saved, s_saved_cap);
    s_saved = nullptr;
    s_saved_cap = 0;
}

qv_tensor* qt_detach(qv_tensor* x) {
    qv_tensor* y = alloc_result_like(x);
    if (y) std::memcpy(y->data, x->data, x->numel * sizeof(float));
    return y;
}

}  // namespace qvt
