// The search path of library files: "lib<name>.so" in a fixed order of directories, all of
// them beside the program or named by QUOVIX_LIBS. The working directory is never searched:
// starting the program inside a downloaded folder must not run that folder's code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "manager.h"

namespace {

// The program's directory from /proc/self/exe; false when it cannot be read or is empty.
bool program_dir(char* dir, size_t size) {
    char exe[QV_MODULE_PATH_SIZE * 2];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof exe - 1) return false;
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    if (!slash || slash == exe) return false;
    *slash = '\0';
    if (std::strlen(exe) >= size) return false;
    std::memcpy(dir, exe, std::strlen(exe) + 1);
    return true;
}

// A candidate that does not fit the buffer counts as unreadable, never as a cut path.
bool try_candidate(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

bool try_candidate(char* buffer, size_t size, const char* format, ...) {
    char path[QV_MODULE_PATH_SIZE * 3];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(path, sizeof path, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || static_cast<size_t>(n) >= size)
        return false;
    if (access(path, R_OK) != 0) return false;
    std::memcpy(buffer, path, static_cast<size_t>(n) + 1);
    return true;
}

}  // namespace

QV_API bool qv_api_find_library(const char* name, char* buffer, size_t size) {
    if (!name || !*name || !buffer || size == 0) return false;
    char file[QV_MODULE_PATH_SIZE];
    int n = std::snprintf(file, sizeof file, "lib%s.so", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof file) return false;
    char dir[QV_MODULE_PATH_SIZE];
    if (program_dir(dir, sizeof dir)) {
        // A build tree that keeps its plug-ins inside itself (the sanitizer build), then the
        // source tree's plug-ins seen from build/, then an installed layout.
        if (try_candidate(buffer, size, "%s/libraries/%s/build/%s", dir, name, file)) return true;
        if (try_candidate(buffer, size, "%s/../libraries/%s/build/%s", dir, name, file))
            return true;
        if (try_candidate(buffer, size, "%s/../lib/quovix/%s", dir, file)) return true;
        if (try_candidate(buffer, size, "%s/%s", dir, file)) return true;
    }
    const char* extra = std::getenv("QUOVIX_LIBS");
    return extra && *extra && try_candidate(buffer, size, "%s/%s", extra, file);
}
