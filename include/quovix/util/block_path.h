// A path a block was given, resolved through the host's path base (the folder of the project
// opened last): every block that takes a path means one file by it, whether it reads, writes,
// tests or lists. Header-only, shared by the block libraries (they never link each other);
// not part of the host API.
#pragma once

#include <cstddef>
#include <cstring>

#include "quovix/core.h"

namespace quovix::util {

// Resolves path once through the host's path base into buffer. Null when the result does
// not fit the buffer: a cut path would name another file.
inline const char* resolve_path(const char* path, char* buffer, size_t size) {
    const char* r = qv_path_resolve(path, buffer, size);
    if (!r) return nullptr;
    if (r == buffer && std::strlen(buffer) + 1 >= size) return nullptr;
    return r;
}

// The same for a block's input, with the block's error text set when it does not fit.
inline const char* resolve_block_path(qv_rt* rt, const char* path, char* buffer, size_t size) {
    const char* r = resolve_path(path, buffer, size);
    if (!r) quovix_set_error(rt, "caminho longo demais: '%.200s'", path ? path : "");
    return r;
}

}  // namespace quovix::util
