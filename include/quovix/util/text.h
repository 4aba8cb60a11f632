// Small character tests shared by the program and the libraries (which never link each
// other). Header-only; not part of the host API.
#pragma once

namespace quovix::util {

// White space as the C locale's isspace sees it, whatever locale the process runs in.
inline bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace quovix::util
