// The distribution's name as the os-release files give it.
#pragma once

#include <stddef.h>

namespace qv_os {

// The PRETTY_NAME of the first of `paths` that has one (the value after '=', cut at the line
// end, without the quotes when the same quote stands at both ends), cut to `size` on a
// character boundary. False, with `out` untouched, when none of them has one.
bool pretty_name(const char* const* paths, size_t count, char* out, size_t size);

}  // namespace qv_os
