// The process-wide registry of trainable parameters, in creation order, found again by
// (owner block, key) so training updates survive from one evaluation to the next.
#include "tensor_internal.h"

#include <cstring>

#include "quovix/util/utf8.h"

namespace qvt {

namespace {

struct qt_param_entry {
    qv_block* owner;
    uint64_t root;  // the owner's origin id when set, else its block id (tagged apart)
    int32_t key;
    qv_tensor* tensor;
    char group[32];
};

qt_param_entry* s_params;
int32_t s_param_n, s_param_cap;
char s_group[32];
qv_tensor** s_pending;
int32_t s_pending_n;

// Ids, never addresses: a freed block's address may come back for another block, and its
// parameters must not pass to the newcomer. The top bit tells block ids from origin ids.
uint64_t root_of(const qv_block* owner) {
    if (!owner) return 0;
    return owner->origin ? static_cast<uint64_t>(owner->origin) : (owner->id | (1ull << 63));
}

// Group names are kept in 32-byte fields, cut on a character boundary.
void copy_group(char* dst, const char* text) { quovix::util::utf8_copy(dst, 32, text); }

void fill(qv_tensor* t, int32_t init, float scale) {
    for (uint64_t i = 0; i < t->numel; ++i) {
        switch (init) {
        case 1: t->data[i] = scale; break;
        case 2: t->data[i] = qt_randn() * scale; break;
        case 3: {
            uint32_t r = rng_step();
            t->data[i] = (static_cast<float>(r >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f) * scale;
            break;
        }
        default: t->data[i] = 0.0f; break;
        }
    }
}

void release_pending() {
    for (int32_t i = 0; i < s_pending_n; ++i) qt_release(s_pending[i]);
    mem_free(s_pending);
    s_pending = nullptr;
    s_pending_n = 0;
}

}  // namespace

qv_tensor* qt_param(qv_block* owner, int32_t key, uint32_t ndim, const int32_t* shape, int32_t init,
                    float scale) {
    uint64_t root = root_of(owner);
    for (int32_t i = 0; i < s_param_n; ++i) {
        qt_param_entry& e = s_params[i];
        if (e.root != root || e.key != key) continue;
        e.owner = owner;
        if (qt_same_shape(e.tensor, static_cast<int32_t>(ndim), shape)) return e.tensor;
        qt_set_error("a forma da entrada mudou depois que a camada criou os parâmetros");
        return nullptr;
    }
    qv_tensor* t = qt_alloc(ndim, shape);
    if (!t) return nullptr;
    t->requires_grad = 1;
    fill(t, init, scale);
    // The array grows before a pending tensor is taken, so a failure loses nothing.
    if (s_param_n == s_param_cap) {
        int32_t cap = s_param_cap ? s_param_cap * 2 : 64;
        auto* grown = static_cast<qt_param_entry*>(
            mem_realloc(s_params, static_cast<size_t>(cap) * sizeof(qt_param_entry)));
        if (!grown) {
            qt_release(t);
            qt_set_error("sem memória");
            return nullptr;
        }
        s_params = grown;
        s_param_cap = cap;
    }
    int32_t i = s_param_n;
    // Read from a file in the same shape only: a count that merely agrees would scramble it.
    if (i < s_pending_n && s_pending[i] &&
        qt_same_shape(s_pending[i], t->ndim, t->shape)) {
        std::memcpy(t->data, s_pending[i]->data, t->numel * sizeof(float));
        qt_release(s_pending[i]);
        s_pending[i] = nullptr;
    }
    qt_param_entry& e = s_params[s_param_n++];
    e.owner = owner;
    e.root = root;
    e.key = key;
    e.tensor = t;
    std::memcpy(e.group, s_group, sizeof e.group);
    return t;
}

void qt_params_release(qv_block* owner) {
    int32_t kept = 0;
    for (int32_t i = 0; i < s_param_n; ++i) {
        if (s_params[i].owner == owner)
            qt_release(s_params[i].tensor);
        else
            s_params[kept++] = s_params[i];
    }
    s_param_n = kept;
}

int32_t qt_param_count() { return s_param_n; }

qv_tensor* qt_param_at(int32_t index) {
    return index >= 0 && index < s_param_n ? s_params[index].tensor : nullptr;
}

const char* qt_param_group(int32_t index) {
    return index >= 0 && index < s_param_n ? s_params[index].group : "";
}

void qt_set_param_group(const char* text) { copy_group(s_group, text); }

void qt_params_zero_grad(const char* group) {
    bool all = !group || !*group;
    // Names are stored cut: a longer name asked for is cut the same way before comparing.
    char cut[32];
    copy_group(cut, group);
    for (int32_t i = 0; i < s_param_n; ++i) {
        qv_tensor* t = s_params[i].tensor;
        if ((all || std::strcmp(s_params[i].group, cut) == 0) && t->grad)
            std::memset(t->grad, 0, (t->numel ? t->numel : 1) * sizeof(float));
    }
}

uint64_t qt_params_numel() {
    uint64_t n = 0;
    for (int32_t i = 0; i < s_param_n; ++i) n += s_params[i].tensor->numel;
    return n;
}

void qt_params_reset() {
    for (int32_t i = 0; i < s_param_n; ++i) qt_release(s_params[i].tensor);
    mem_free(s_params);
    s_params = nullptr;
    s_param_n = s_param_cap = 0;
    release_pending();
    qt_backward_release();
}

void params_set_pending(qv_tensor** list, int32_t count) {
    release_pending();
    s_pending = list;
    s_pending_n = count;
}

int32_t params_pending_count() { return s_pending_n; }

qv_tensor* params_pending_at(int32_t index) {
    return index >= 0 && index < s_pending_n ? s_pending[index] : nullptr;
}

}  // namespace qvt
