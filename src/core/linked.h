// Block libraries linked into the program, found by name.
#pragma once

#include "quovix.h"

namespace qv {

using library_getter = const qv_lib_desc* (*)();

struct linked_library {
    const char* name;
    library_getter get;  // null when this build does not carry the library
};

// The 28 built-in libraries in their registration order.
extern const linked_library k_builtin_libraries[28];

// The getter of a linked-in library (built-in or support), or null.
library_getter find_linked_library(const char* name);

}  // namespace qv
