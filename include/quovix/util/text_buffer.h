// Growing a heap text that writers append to. Header-only, shared by libraries that never
// link each other; not part of the host API.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace quovix::util {

// Makes room for `need` bytes: `first` bytes at first (or, when one piece needs more, the
// first power of two from twice `first` that fits), then doubling. False when memory runs
// out; the text is then left as it was.
inline bool grow_text(char*& data, size_t& capacity, size_t need, size_t first) {
    if (need <= capacity) return true;
    size_t cap = capacity;
    if (cap == 0) {
        cap = first;
        if (need > cap)
            for (cap = first * 2; cap < need; cap *= 2) {}
    }
    while (cap < need) cap *= 2;
    char* grown = static_cast<char*>(std::realloc(data, cap));
    if (!grown) return false;
    data = grown;
    capacity = cap;
    return true;
}

}  // namespace quovix::util
