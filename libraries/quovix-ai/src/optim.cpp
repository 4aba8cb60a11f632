// SGD with momentum and Adam over the parameters of a group. The per-parameter state hangs
// in the tensor's optimiser slot and is told apart by its free function, so one optimiser
// never reads the other's state as its own.
#include "ai_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/utf8.h"

namespace qvai {

namespace {

// Moves the registered parameters in place from gradients computed beforehand, skipping those
// without a gradient or outside the group. Adam, and SGD when it has momentum, first scan for the
// other optimiser's state and refuse the call if they find it; only then is missing state created
// and are weights updated. Failure returns false with a text in message, which is null otherwise.
struct adam_state {
    float* m;
    float* v;
    int64_t step;
};

void sgd_free(void* p) { std::free(p); }

// A half-built state is accepted too: calloc zeroed the struct, so an array that was not obtained
// is null and free ignores it.
void adam_free(void* p) {
    auto* s = static_cast<adam_state*>(p);
    if (!s) return;
    std::free(s->m);
    std::free(s->v);
    std::free(s);
}

// The caller must not free this text; the next formatted refusal on the same thread overwrites it.
thread_local char t_message[256];

bool in_group(const char* group, int32_t i) {
    if (!*group) return true;
    const char* stored = A->param_group(i);
    // The registry stores names cut to 31 bytes on a character boundary: a longer name
    // asked for is cut the same way.
    size_t n = quovix::util::utf8_cut_length(group, std::strlen(group), 31);
    return std::strlen(stored) == n && std::memcmp(stored, group, n) == 0;
}

// Refuses, before anything moves, when a parameter of the group carries another
// optimiser's state.
bool foreign_state(const char* group, qv_tensor_free_fn mine, const char* who, const char* other,
                   const char** message) {
    for (int32_t i = 0; i < A->param_count(); ++i) {
        qv_tensor* p = A->param_at(i);
        if (!p || !p->grad || !in_group(group, i) || !p->opt_state) continue;
        if (p->opt_state_free != mine) {
            std::snprintf(
                t_message, sizeof t_message,
                "%s: o parâmetro %d já é treinado pelo %s (use um só otimizador por parâmetro)",
                who, i + 1, other);
            *message = t_message;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ai_sgd_step(const char* group, float lr, float momentum, const char** message) {
    *message = nullptr;
    // A plain step reads no state, so it may run on parameters that carry Adam's.
    if (momentum > 0 && foreign_state(group, sgd_free, "SGD", "Adam", message)) return false;
    for (int32_t i = 0; i < A->param_count(); ++i) {
        qv_tensor* p = A->param_at(i);
        if (!p || !p->grad || !in_group(group, i)) continue;
        if (!p->opt_state && momentum > 0) {
            // The extra element avoids a zero-byte request, for which calloc may return null.
            if (auto* v = static_cast<float*>(std::calloc(p->numel + 1, sizeof(float)))) {
                p->opt_state = v;
                p->opt_state_free = sgd_free;
            }
        }
        float* w = p->data;
        const float* g = p->grad;
        if (p->opt_state && p->opt_state_free == sgd_free && momentum > 0) {
            auto* v = static_cast<float*>(p->opt_state);
            // With momentum 0.9 and a constant gradient of 1, v goes 1, 1.9, 2.71.
            for (uint64_t j = 0; j < p->numel; ++j) {
                v[j] = momentum * v[j] + g[j];
                w[j] -= lr * v[j];
            }
        } else {
            for (uint64_t j = 0; j < p->numel; ++j) w[j] -= lr * g[j];
        }
    }
    return true;
}

bool ai_adam_step(const char* group, float lr, float beta1, float beta2, const char** message) {
    *message = nullptr;
    if (foreign_state(group, adam_free, "Adam", "SGD", message)) return false;
    bool updated = false;
    for (int32_t i = 0; i < A->param_count(); ++i) {
        qv_tensor* p = A->param_at(i);
        if (!p || !p->grad || !in_group(group, i)) continue;
        if (!p->opt_state) {
            auto* s = static_cast<adam_state*>(std::calloc(1, sizeof(adam_state)));
            if (s) {
                s->m = static_cast<float*>(std::calloc(p->numel + 1, sizeof(float)));
                s->v = static_cast<float*>(std::calloc(p->numel + 1, sizeof(float)));
            }
            if (!s || !s->m || !s->v) {
                adam_free(s);
                *message = "sem memória";
                return false;
            }
            p->opt_state = s;
            p->opt_state_free = adam_free;
        }
        auto* s = static_cast<adam_state*>(p->opt_state);
        // Counted per parameter and raised before use: at step 0 both c1 and c2 would be zero
        // divisors.
        s->step += 1;
        float b1t = std::pow(beta1, static_cast<float>(s->step)),
              b2t = std::pow(beta2, static_cast<float>(s->step));
        // The averages start at zero, and dividing by c1 and c2 undoes that bias. With beta1 0.9,
        // beta2 0.999 and a first gradient of 2, m is 0.2 and v is 0.004; divided by 0.1 and 0.001
        // they give 2 and 4, so the weight moves by about lr.
        float c1 = 1.0f - b1t, c2 = 1.0f - b2t, o1 = 1.0f - beta1, o2 = 1.0f - beta2;
        float* w = p->data;
        const float* g = p->grad;
        for (uint64_t j = 0; j < p->numel; ++j) {
            s->m[j] = beta1 * s->m[j] + o1 * g[j];
            s->v[j] = beta2 * s->v[j] + (o2 * g[j]) * g[j];
            float vh = s->v[j] / c2;
            // The 1e-8 makes an element whose gradients have all been zero give 0 / 1e-8 = 0
            // instead of 0 / 0.
            float u = (s->m[j] / c1) * lr / (std::sqrt(vh) + 1e-8f);
            w[j] -= u;
        }
        updated = true;
    }
    // Unlike SGD, a step that finds nothing to update is reported as a failure.
    if (!updated) {
        std::snprintf(
            t_message, sizeof t_message,
            "Adam: nenhum parâmetro com gradiente no grupo '%s' (faltou calcular os gradientes?)",
            group);
        *message = t_message;
        return false;
    }
    return true;
}

}  // namespace qvai
