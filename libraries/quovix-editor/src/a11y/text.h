// Hashing and cutting of the tree's inline texts, shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quovix/util/utf8.h"

namespace a11y {

constexpr uint32_t k_fnv_basis = 0x811c9dc5u;
constexpr uint32_t k_fnv_prime = 16777619u;

inline uint32_t fnv1a(uint32_t h, const void* data, size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * k_fnv_prime;
    return h;
}

inline uint32_t fnv1a_text(const char* text) { return fnv1a(k_fnv_basis, text, std::strlen(text)); }

// Continues the hash over a 32-bit word, little-endian whatever the host order.
inline uint32_t fnv1a_u32(uint32_t h, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return fnv1a(h, b, 4);
}

// The length of `text` that fits `size` bytes with its NUL, never splitting a UTF-8 sequence.
inline size_t fit_utf8(const char* text, size_t size) {
    return quovix::util::utf8_cut_length(text, strnlen(text, size), size - 1);
}

// Copies a text into a fixed field (null stores an empty text), cut on a character boundary.
inline size_t copy_field(char* field, size_t size, const char* text) {
    size_t n = text ? fit_utf8(text, size) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
    return n;
}

}  // namespace a11y
