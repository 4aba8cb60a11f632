// The growable heap text every writer appends to. Header-only, shared by libraries that
// never link each other; not part of the host API.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quovix::util {

// Makes room for `need` bytes: `first` bytes at first, then doubling until it fits. False
// when memory runs out (or the size cannot be reached); the text is then left as it was.
inline bool grow_text(char*& data, size_t& capacity, size_t need, size_t first) {
    if (need <= capacity) return true;
    size_t cap = capacity ? capacity : first;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) return false;
        cap *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(data, cap));
    if (!grown) return false;
    data = grown;
    capacity = cap;
    return true;
}

// A heap text: `first` bytes at first, then doubling. When memory runs out (or the text
// would pass `limit` bytes) it is marked failed and later output is dropped, so a writer
// checks once at the end. After put and text() the bytes are NUL-terminated.
struct text_buffer {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    size_t first = 128;
    size_t limit = SIZE_MAX;  // most bytes the text may hold, its NUL included
    bool failed = false;

    text_buffer() = default;
    explicit text_buffer(size_t first_capacity, size_t max_bytes = SIZE_MAX)
        : first(first_capacity), limit(max_bytes) {}
    text_buffer(const text_buffer&) = delete;
    text_buffer& operator=(const text_buffer&) = delete;
    ~text_buffer() { std::free(data); }

    // Room for `extra` more bytes and the closing NUL; false once the text has failed.
    bool reserve(size_t extra) {
        if (failed) return false;
        if (extra > SIZE_MAX - length - 1 || length + extra + 1 > limit ||
            !grow_text(data, capacity, length + extra + 1, first)) {
            failed = true;
            return false;
        }
        return true;
    }
    // Appends bytes a reserve already made room for (hot loops reserve once per piece);
    // the NUL comes with the next put, text() or release().
    void append_reserved(const char* s, size_t n) {
        std::memcpy(data + length, s, n);
        length += n;
    }
    void append_reserved(char c) { data[length++] = c; }

    bool put(const char* s, size_t n) {
        if (!reserve(n)) return false;
        append_reserved(s, n);
        data[length] = '\0';
        return true;
    }
    bool put(const char* s) { return put(s, std::strlen(s)); }
    bool put(char c) { return put(&c, 1); }
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (n < 0 || !reserve(static_cast<size_t>(n))) return false;
        va_start(args, format);
        std::vsnprintf(data + length, static_cast<size_t>(n) + 1, format, args);
        va_end(args);
        length += static_cast<size_t>(n);
        return true;
    }

    // The text so far, also after a failure; never null.
    const char* text() {
        if (!data) return "";
        data[length] = '\0';
        return data;
    }
    // Hands the text over to the caller, who frees it: the empty text when nothing was
    // written, null when the text failed (a cut text must not pass for a whole one).
    char* release() {
        if (failed) return nullptr;
        if (!data) return strdup("");
        data[length] = '\0';
        char* d = data;
        data = nullptr;
        length = capacity = 0;
        return d;
    }
};

}  // namespace quovix::util
