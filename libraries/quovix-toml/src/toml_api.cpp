// The exported interface that the library manager reads manifests through.
#include "qv_toml.h"

#include <cstring>
#include <new>

#include "reader.h"

using namespace qv_toml_reader;

// Reads single values out of a TOML file by dotted path. An opened document owns its parsed tree
// until it is closed, while the one-shot file read parses, copies and frees within a single call.
// Found text comes back in a static buffer per function, so it lasts only until that function
// finds text again.
struct qv_toml_doc {
    toml_value* root;
};

namespace {

// The two result buffers the interface promises: each call overwrites its own.
char s_str_buffer[256];
char s_file_buffer[256];

const char* text_at(toml_value* root, const char* path, const char* fallback, char* buffer,
                    size_t size) {
    toml_value* v = root && path ? toml_path_get(root, path) : nullptr;
    if (!v) return fallback;
    toml_value_text(v, buffer, size);
    return buffer;
}

}  // namespace

QV_EXTERN_C qv_toml_doc* qv_toml_open(const char* path) {
    toml_error error;
    toml_value* root = toml_parse_file(path, &error);
    if (!root) return nullptr;
    auto* doc = new (std::nothrow) qv_toml_doc{root};
    // Without a handle nobody could free the tree, so it goes here and the caller gets null.
    if (!doc) toml_free(root);
    return doc;
}

QV_EXTERN_C void qv_toml_close(qv_toml_doc* doc) {
    if (!doc) return;
    toml_free(doc->root);
    delete doc;
}

QV_EXTERN_C const char* qv_toml_str(qv_toml_doc* doc, const char* path, const char* fallback) {
    return text_at(doc ? doc->root : nullptr, path, fallback, s_str_buffer, sizeof s_str_buffer);
}

QV_EXTERN_C int64_t qv_toml_int(qv_toml_doc* doc, const char* path, int64_t fallback) {
    if (!doc || !path) return fallback;
    return toml_as_integer(toml_path_get(doc->root, path), fallback);
}

QV_EXTERN_C int qv_toml_int_array(qv_toml_doc* doc, const char* path, int32_t* out, int n,
                                  int32_t fallback) {
    if (!out || n <= 0) return 0;
    // Filling first means every early return leaves usable values. With n = 4, the array [7, "x"]
    // gives 7 and three fallbacks, and the result is 2.
    for (int i = 0; i < n; ++i) out[i] = fallback;
    toml_value* array = doc && path ? toml_path_get(doc->root, path) : nullptr;
    if (!array || array->kind != TOML_ARRAY) return 0;
    uint32_t length = toml_array_length(array);
    int count = length < static_cast<uint32_t>(n) ? static_cast<int>(length) : n;
    for (int i = 0; i < count; ++i) {
        toml_value* item = toml_array_at(array, static_cast<uint32_t>(i));
        if (item->kind == TOML_INTEGER) out[i] = static_cast<int32_t>(item->u.integer);
    }
    return count;
}

QV_EXTERN_C const char* qv_toml_file_get(const char* file, const char* path, const char* fallback) {
    toml_error error;
    toml_value* root = toml_parse_file(file, &error);
    if (!root) return fallback;
    const char* result = text_at(root, path, fallback, s_file_buffer, sizeof s_file_buffer);
    // The tree can go before the return, since result points to the static buffer or is the
    // caller's fallback.
    toml_free(root);
    return result;
}
