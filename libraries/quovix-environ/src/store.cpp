// The settings table: entries in the order they were first set, each also set as a
// process environment variable of the same name, except the names that steer loading.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qv_environ.h"

namespace {

struct entry {
    char* name;
    char* value;
};

entry s_env[QV_ENVIRON_MAX];

constexpr size_t k_env_string_max = 32 * 4096;  // the kernel's MAX_ARG_STRLEN
int s_count;

int find(const char* name) {
    for (int i = 0; i < s_count; ++i)
        if (std::strcmp(s_env[i].name, name) == 0) return i;
    return -1;
}

}  // namespace

extern "C" {

// A settings file copied from someone else must not make a later load or a child program
// run foreign code: the dynamic loader's variables and the program's own search paths stay
// in the table only.
QV_EXPORT bool qv_environ_exportable(const char* name) {
    if (!name || !*name) return false;
    if (std::strncmp(name, "LD_", 3) == 0) return false;
    for (const char* own : {"QUOVIX_ED_MODULES", "QUOVIX_LIBS", "QUOVIX_APPDIR"})
        if (std::strcmp(name, own) == 0) return false;
    return true;
}

QV_EXPORT void qv_environ_set(const char* name, const char* value) {
    if (!name || !*name) return;
    if (!value) value = "";
    int at = find(name);
    // copied before anything is freed: the value may be the entry's own text
    char* copy = (at >= 0 || s_count < QV_ENVIRON_MAX) ? strdup(value) : nullptr;
    if (copy && at >= 0) {
        std::free(s_env[at].value);
        s_env[at].value = copy;
    } else if (copy) {
        char* key = strdup(name);
        if (key) {
            s_env[s_count++] = {key, copy};
        } else {
            std::free(copy);
            copy = nullptr;
        }
    }
    if (!qv_environ_exportable(name)) return;
    const char* text = copy ? copy : value;
    // One environment string longer than the kernel passes to a new program would make
    // every program this process starts fail; such a value stays in the table only.
    if (std::strlen(name) + std::strlen(text) + 2 > k_env_string_max)
        unsetenv(name);
    else
        setenv(name, text, 1);
}

QV_EXPORT const char* qv_environ_get(const char* name) {
    if (!name) return "";
    int at = find(name);
    if (at >= 0) return s_env[at].value;
    const char* env = std::getenv(name);
    return env ? env : "";
}

QV_EXPORT bool qv_environ_has(const char* name) { return name && find(name) >= 0; }

QV_EXPORT void qv_environ_unset(const char* name) {
    if (!name) return;
    int at = find(name);
    if (at < 0) return;
    // before the free: the name may be the entry's own text
    if (qv_environ_exportable(name)) unsetenv(name);
    std::free(s_env[at].name);
    std::free(s_env[at].value);
    std::memmove(&s_env[at], &s_env[at + 1], static_cast<size_t>(s_count - at - 1) * sizeof(entry));
    --s_count;
}

QV_EXPORT void qv_environ_reset(void) {
    for (int i = 0; i < s_count; ++i) {
        std::free(s_env[i].name);
        std::free(s_env[i].value);
    }
    s_count = 0;
}

QV_EXPORT int qv_environ_count(void) { return s_count; }

QV_EXPORT const char* qv_environ_key(int index) {
    return index >= 0 && index < s_count ? s_env[index].name : nullptr;
}

QV_EXPORT const char* qv_environ_value_at(int index) {
    return index >= 0 && index < s_count ? s_env[index].value : nullptr;
}

}  // extern "C"
