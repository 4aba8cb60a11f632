// The tensor record, its object class, the library's error text, and the way a tensor
// travels between blocks: a block value pointing at a hidden "Tensor._Valor" block.
#include "tensor_internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace qvt {

namespace {

// Holds the latest message until the next one replaces it; a successful call doesn't clear it.
char s_error[256];
std::atomic<uint32_t> s_error_count;

void tensor_destroy(qv_object* object);
const qv_object_class s_tensor_class = {.name = "tensor", .destroy = tensor_destroy};

// Frees one tensor whose count reached zero. Releasing its parents may bring theirs to
// zero too; those are queued by tensor_destroy instead of being freed recursively.
void free_one(qv_tensor* t) {
    // Each parent holds a count taken on behalf of this tensor. Releasing one can enter
    // tensor_destroy again, which finds s_draining set and queues the parent.
    for (int i = 0; i < 4; ++i)
        if (t->parents[i]) qv_object_release(&t->parents[i]->header);
    if (t->ctx && t->ctx_free) t->ctx_free(t->ctx);
    if (t->opt_state && t->opt_state_free) t->opt_state_free(t->opt_state);
    // Both buffers are given back with numel, the count they were allocated with, so numel must
    // not change during the life of a tensor.
    mem_numbers_free(t->data, t->numel);
    mem_numbers_free(t->grad, t->numel);
    mem_free(t);
}

// A loss built over a million steps holds a chain a million parents deep: freeing it
// recursively would overflow the stack, so dead tensors are gathered and freed in a loop.
// Reference counts belong to the thread that evaluates blocks, and so does this queue.
bool s_draining;
// Used as a stack: queue_dead pushes at the end and the loop in tensor_destroy pops from there.
// Both the array and its capacity are kept between drains.
qv_tensor** s_dead;
size_t s_dead_n, s_dead_cap;

// Capacity starts at 256 and doubles. When realloc fails the old array is still valid and nothing
// is added, so the caller keeps the duty of freeing t.
bool queue_dead(qv_tensor* t) {
    if (s_dead_n == s_dead_cap) {
        size_t cap = s_dead_cap ? s_dead_cap * 2 : 256;
        auto* grown = static_cast<qv_tensor**>(std::realloc(s_dead, cap * sizeof(qv_tensor*)));
        if (!grown) return false;
        s_dead = grown;
        s_dead_cap = cap;
    }
    s_dead[s_dead_n++] = t;
    return true;
}

// Called through s_tensor_class when a count reaches zero. The cast relies on the object header
// standing at the very start of qv_tensor.
void tensor_destroy(qv_object* object) {
    auto* t = reinterpret_cast<qv_tensor*>(object);
    if (s_draining) {
        // Without room in the queue, freeing it right here only nests one level deeper.
        if (!queue_dead(t)) free_one(t);
        return;
    }
    // Must be set before the first free_one, so that parents dying inside it are queued instead of
    // nesting. The outermost call then empties the queue, including entries added while it runs.
    s_draining = true;
    free_one(t);
    while (s_dead_n) free_one(s_dead[--s_dead_n]);
    s_draining = false;
    // Keeps a queue of up to 4096 entries for the next time, and gives back the memory of one that
    // a very long chain made larger.
    if (s_dead_cap > 4096) {
        std::free(s_dead);
        s_dead = nullptr;
        s_dead_cap = 0;
    }
}

// Cuts a text that vsnprintf truncated back to the last whole UTF-8 character.
void cut_utf8(char* text, size_t length) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, whose value tells how many
    // bytes the character needs. If the text ends in E2 82, the lead asks for 3 bytes and only 2
    // are there, so the cut falls before E2. A complete last character is kept.
    size_t end = length;
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
        unsigned char lead = static_cast<unsigned char>(text[start - 1]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (end - (start - 1) < need) end = start - 1;
    }
    text[end] = '\0';
}

// Doesn't check the type of the block, so callers must already know that it is a tensor value
// block.
qt_handle* handle_of(qv_block* block) {
    return block ? static_cast<qt_handle*>(block->data) : nullptr;
}

}  // namespace

// While this is null, of_value recognises no value as a tensor.
qv_type_block* s_value_type;

// The count goes up on every call, even when the text is the same as before, so a caller can
// detect a failure by comparing counts.
void qt_set_error(const char* format, ...) {
    s_error_count.fetch_add(1, std::memory_order_relaxed);
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so a result of sizeof s_error or
    // more means that it was cut and may end inside a character.
    int n = std::vsnprintf(s_error, sizeof s_error, format, args);
    va_end(args);
    if (n < 0)
        s_error[0] = '\0';
    else if (static_cast<size_t>(n) >= sizeof s_error)
        cut_utf8(s_error, sizeof s_error - 1);
}

// Points into the shared buffer, so the text changes with the next error; copy it to keep it.
const char* qt_last_error() { return s_error; }

uint32_t qt_error_count() { return s_error_count.load(std::memory_order_relaxed); }

bool shape_numel(uint32_t ndim, const int32_t* shape, uint64_t* numel) {
    uint64_t n = 1;
    bool overflow = false;
    for (uint32_t i = 0; i < ndim; ++i) {
        if (shape[i] == 0) {
            *numel = 0;  // the exact product is 0 whatever the other lengths are
            return true;
        }
        // After an overflow the multiplying stops but the scan goes on, because a later 0 still
        // makes the exact product 0.
        if (!overflow && __builtin_mul_overflow(n, static_cast<uint64_t>(shape[i]), &n))
            overflow = true;
    }
    if (overflow) {
        *numel = UINT64_MAX;
        return false;
    }
    *numel = n;
    return n <= QV_TENSOR_MAX_NUMEL;
}

namespace {

// The common allocator: zero chooses between cleared numbers and ones the caller must overwrite in
// full. With no axes the element count is the empty product, 1, which makes a scalar. Failures set
// the error text and return null.
qv_tensor* alloc_tensor(uint32_t ndim, const int32_t* shape, bool zero) {
    if (ndim > QV_TENSOR_MAX_DIMS) {
        qt_set_error("tensor com %d eixos (o máximo é %d)",
                     ndim > 1000000 ? 1000000 : static_cast<int>(ndim), QV_TENSOR_MAX_DIMS);
        return nullptr;
    }
    // Checked before shape_numel, which casts the lengths to unsigned and expects none to be
    // negative.
    for (uint32_t i = 0; i < ndim; ++i)
        if (shape[i] < 0) {
            qt_set_error("eixo %d com tamanho negativo (%d)", static_cast<int>(i + 1), shape[i]);
            return nullptr;
        }
    uint64_t numel;
    if (!shape_numel(ndim, shape, &numel)) {
        qt_set_error("tensor grande demais (%zu elementos)", static_cast<size_t>(numel));
        return nullptr;
    }
    auto* t = static_cast<qv_tensor*>(mem_calloc(1, sizeof(qv_tensor)));
    if (!t) {
        qt_set_error("sem memória");
        return nullptr;
    }
    t->data = mem_numbers(numel, zero);
    if (!t->data) {
        // The object header isn't initialised yet, so the record is freed directly and not
        // released through its count.
        mem_free(t);
        qt_set_error("sem memória para %zu números", static_cast<size_t>(numel));
        return nullptr;
    }
    // Even an empty tensor has room for one float; setting it gives data[0] a defined value when
    // alloc_result asked for uncleared memory.
    if (numel == 0) t->data[0] = 0.0f;
    qv_object_init(&t->header, &s_tensor_class);
    t->ndim = static_cast<int32_t>(ndim);
    for (uint32_t i = 0; i < ndim; ++i) t->shape[i] = shape[i];
    t->numel = numel;
    return t;
}

}  // namespace

qv_tensor* qt_alloc(uint32_t ndim, const int32_t* shape) { return alloc_tensor(ndim, shape, true); }

qv_tensor* alloc_result(uint32_t ndim, const int32_t* shape) {
    return alloc_tensor(ndim, shape, false);
}

qv_tensor* alloc_result_like(const qv_tensor* t) {
    if (!t) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    return alloc_result(static_cast<uint32_t>(t->ndim), t->shape);
}

qv_tensor* qt_alloc_like(const qv_tensor* t) {
    if (!t) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    return qt_alloc(static_cast<uint32_t>(t->ndim), t->shape);
}

// With zero axes the shape isn't read, so null is fine, and the tensor holds exactly one number.
qv_tensor* qt_scalar(float x) {
    qv_tensor* t = qt_alloc(0, nullptr);
    if (t) t->data[0] = x;
    return t;
}

void qt_retain(qv_tensor* t) {
    if (t) qv_object_retain(&t->header);
}

void qt_release(qv_tensor* t) {
    if (t) qv_object_release(&t->header);
}

// Creates the gradient on first request, zero-filled so that backward functions can add into it.
// If the allocation gives null, that is returned and the next call tries again.
float* qt_grad(qv_tensor* t) {
    if (!t) return nullptr;
    if (!t->grad) t->grad = mem_numbers(t->numel, true);
    return t->grad;
}

// Writes text such as "[2, 3]"; a null tensor and a scalar both give "[]". As with snprintf, the
// result is the full length even if the buffer is shorter, and a null buffer just asks for that
// length.
int qt_shape_text(const qv_tensor* t, char* buffer, size_t size) {
    char text[96];
    size_t n = 0;
    text[n++] = '[';
    int ndim = t ? t->ndim : 0;
    for (int i = 0; i < ndim && i < QV_TENSOR_MAX_DIMS; ++i)
        n += static_cast<size_t>(
            std::snprintf(text + n, sizeof text - n, i ? ", %d" : "%d", t->shape[i]));
    text[n++] = ']';
    text[n] = '\0';
    if (!buffer || size == 0) return static_cast<int>(n);
    return std::snprintf(buffer, size, "%s", text);
}

// ------------------------------------------------------------- tensors as block values

namespace {

// The value blocks alive now: a tensor value is a borrowed block pointer, checked here
// before it is read, so a value that outlived its block is refused instead of followed.
std::unordered_set<const qv_block*>& live_values() {
    // Created on first use, so it doesn't depend on the order in which static objects are
    // initialised.
    static std::unordered_set<const qv_block*> set;
    return set;
}

}  // namespace

// Compares the address only and doesn't read the block, so a pointer to a destroyed block can be
// passed.
bool value_alive(const qv_block* block) { return block && live_values().count(block) != 0; }

// Leaves the live set first, so values still pointing at this block are refused from here on. It
// then drops the tensor and unhooks the producer.
void handle_deinit(qv_block* block, qv_rt*) {
    live_values().erase(block);
    qt_handle* h = handle_of(block);
    if (!h) return;
    qt_release(h->tensor);
    h->tensor = nullptr;
    if (h->producer) {
        auto* p = static_cast<qv_tensor_producer*>(h->producer->data);
        // Clears the producer's pointer only if it still names this block, so the producer makes a
        // new value block next time instead of using a dead one.
        if (p && p->value == block) p->value = nullptr;
        h->producer = nullptr;
    }
}

int handle_text(qv_block* block, char* buffer, size_t size) {
    qt_handle* h = handle_of(block);
    char text[256];
    const qv_tensor* t = h ? h->tensor : nullptr;
    if (!t) {
        std::snprintf(text, sizeof text, "tensor vazio");
    } else if (t->ndim == 0) {
        std::snprintf(text, sizeof text, "tensor %g", static_cast<double>(t->data[0]));
    } else {
        char shape[96];
        qt_shape_text(t, shape, sizeof shape);
        int n = std::snprintf(text, sizeof text, "tensor %s", shape);
        // Small tensors show their numbers after the shape, as in "tensor [2] (1, 0.5)"; above 6
        // elements only the shape is given.
        if (t->numel <= 6) {
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (");
            for (uint64_t i = 0; i < t->numel; ++i)
                n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                                   i ? ", %g" : "%g", static_cast<double>(t->data[i]));
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ")");
        }
    }
    return std::snprintf(buffer, buffer ? size : 0, "%s", text);
}

// Publishes t as output 0 of the block and takes over the caller's count on it: the handle keeps
// it, and the failure paths release it. A null t leaves the previous output in place. The block's
// data must be a qv_tensor_producer.
void api_put(qv_block* block, qv_rt* rt, qv_tensor* t) {
    if (!t) return;
    if (!block || !block->data) {
        qt_release(t);
        return;
    }
    auto* p = static_cast<qv_tensor_producer*>(block->data);
    // The value block is made once per producer and reused; later calls only swap the tensor
    // inside it, so values that borrow the block then see the new tensor.
    if (!p->value) {
        qv_block* value = qv_block_create(rt, s_value_type);
        if (!value || !value->data) {
            if (value) qv_block_destroy(value, rt);
            qt_release(t);
            return;
        }
        live_values().insert(value);
        p->value = value;
        handle_of(value)->producer = block;
    }
    qt_handle* h = handle_of(p->value);
    // The new tensor is in place before the old one is released, so the handle doesn't point at a
    // freed tensor at any moment.
    qv_tensor* old = h->tensor;
    h->tensor = t;
    qt_release(old);
    qv_block_set_output(block, 0, qv_value_block(p->value));
}

void qt_producer_free(qv_block* block, qv_rt* rt) {
    if (!block || !block->data) return;
    auto* p = static_cast<qv_tensor_producer*>(block->data);
    qv_block* value = p->value;
    if (!value) return;
    // Both links are cut before the block is destroyed, so handle_deinit finds no producer to
    // write back to and a second call finds nothing to free.
    p->value = nullptr;
    if (qt_handle* h = handle_of(value)) h->producer = nullptr;
    qv_block_destroy(value, rt);
}

void producer_deinit(qv_block* block, qv_rt* rt) { qt_producer_free(block, rt); }

// Returns the tensor without adding to its count, so a caller that keeps it must retain it.
// Anything that isn't a living tensor value gives null, with no error text set.
qv_tensor* of_value(uint32_t kind, qv_payload payload) {
    if (kind != QV_BLOCK || !value_alive(payload.block) || !s_value_type) return nullptr;
    // Reads the type only after value_alive has confirmed that the block still exists.
    if (payload.block->type != s_value_type) return nullptr;
    qt_handle* h = handle_of(payload.block);
    return h ? h->tensor : nullptr;
}

}  // namespace qvt
