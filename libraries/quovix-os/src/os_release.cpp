// The distribution's name as the os-release files give it.
#include "os_release.h"

#include <cstdio>
#include <cstring>

#include "quovix/util/utf8.h"

namespace qv_os {

namespace {

// The PRETTY_NAME of one os-release file, quotes removed when they match at both ends.
bool read_pretty_name(const char* path, char* out, size_t size) {
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
        char* value = line + 12;
        value[std::strcspn(value, "\r\n")] = '\0';
        size_t n = std::strlen(value);
        if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
            value[n - 1] = '\0';
            ++value;
        }
        quovix::util::utf8_copy(out, size, value);
        found = true;
    }
    std::fclose(f);
    return found;
}

}  // namespace

bool pretty_name(const char* const* paths, size_t count, char* out, size_t size) {
    if (!out || size == 0) return false;
    for (size_t i = 0; i < count; ++i)
        if (read_pretty_name(paths[i], out, size)) return true;
    return false;
}

}  // namespace qv_os
