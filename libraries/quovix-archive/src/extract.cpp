// Extraction that never writes outside its folder. Every name is opened component by
// component below the destination with openat and O_NOFOLLOW, so neither "..", an
// absolute name nor a link already present in the destination can lead elsewhere.
// Entries that are not written (unsafe names, sparse members, hard links, volume
// continuations) are counted and reported when the walk ends, never passed over silently.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv_archive {

namespace {

constexpr size_t k_copy_size = 1 << 20;

struct context {
    int root;
    char* buffer;  // k_copy_size bytes
    int64_t refused = 0;
    char first[256] = "";
    const char* reason = "";
};

void refuse(context& c, const char* name, const char* reason) {
    if (c.refused++ == 0) {
        std::snprintf(c.first, sizeof c.first, "%.200s", name);
        c.reason = reason;
    }
}

// Splits name into its components, dropping empty ones and ".". False for an absolute
// name or one with a ".." component.
bool split(char* name, char** parts, int* count, int max) {
    if (name[0] == '/') return false;
    *count = 0;
    char* save = nullptr;
    for (char* part = strtok_r(name, "/", &save); part; part = strtok_r(nullptr, "/", &save)) {
        if (std::strcmp(part, ".") == 0) continue;
        if (std::strcmp(part, "..") == 0 || *count == max) return false;
        parts[(*count)++] = part;
    }
    return true;
}

enum class opened { ok, link, failed };

// The folder part below dir, created when missing (mode 0755) and never through a link.
opened open_folder(int dir, const char* part, int* out) {
    if (mkdirat(dir, part, 0755) != 0 && errno != EEXIST) return opened::failed;
    int fd = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        *out = fd;
        return opened::ok;
    }
    struct stat st;
    if (fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return opened::link;
    return opened::failed;
}

// Writes the entry's data into a new file `leaf` in dir. An existing file there is
// replaced (never written through: it could be a hard link to a file elsewhere); a link
// there is refused by the caller.
bool write_file(qv_tar::walker& w, context& c, int dir, const char* leaf, const qv_tar::entry& e) {
    struct statvfs vfs;
    if (fstatvfs(dir, &vfs) == 0 &&
        static_cast<unsigned long long>(e.size) >
            static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize) {
        qv_tar::set_error(w, "sem espaço livre para '%.300s' (%lld bytes)", e.name,
                          static_cast<long long>(e.size));
        return false;
    }
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
            !S_ISLNK(st.st_mode) && unlinkat(dir, leaf, 0) == 0)
            fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        qv_tar::set_error(w, "não abriu '%.300s' para gravar", e.name);
        return false;
    }
    bool ok = true;
    while (ok && qv_tar::data_left(w) > 0) {
        int64_t got = qv_tar::read_data(w, c.buffer, k_copy_size);
        if (got < 0) {
            ok = false;
            break;
        }
        const char* p = c.buffer;
        while (got > 0) {
            ssize_t n = write(fd, p, static_cast<size_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                qv_tar::set_error(w, "falha ao extrair '%.300s'", e.name);
                ok = false;
                break;
            }
            p += n;
            got -= n;
        }
    }
    if (close(fd) != 0 && ok) {
        qv_tar::set_error(w, "falha ao extrair '%.300s'", e.name);
        ok = false;
    }
    // A partly written file would pass for the whole one.
    if (!ok) unlinkat(dir, leaf, 0);
    return ok;
}

bool extract_entry(const qv_tar::entry& e, qv_tar::walker& w, void* ctx) {
    context& c = *static_cast<context*>(ctx);
    switch (e.what) {
    case qv_tar::kind::sparse: refuse(c, e.name, "arquivo esparso"); return true;
    case qv_tar::kind::hardlink: refuse(c, e.name, "vínculo físico"); return true;
    case qv_tar::kind::volume_part: refuse(c, e.name, "continuação de volume"); return true;
    case qv_tar::kind::file:
    case qv_tar::kind::directory: break;
    default: return true;  // links, devices, FIFOs and vendor types are not restored
    }
    char name[4096];
    std::snprintf(name, sizeof name, "%s", e.name);
    char* parts[2048];
    int count;
    if (!split(name, parts, &count, 2048)) {
        refuse(c, e.name, "fora da pasta");
        return true;
    }
    if (count == 0) return true;  // "." or "./": the destination itself
    int folders = e.what == qv_tar::kind::directory ? count : count - 1;
    int dir = c.root;
    bool ok = true;
    for (int i = 0; i < folders && ok; ++i) {
        int next;
        opened r = open_folder(dir, parts[i], &next);
        if (dir != c.root) close(dir);
        dir = c.root;
        if (r == opened::link) {
            refuse(c, e.name, "vínculo simbólico no caminho");
            return true;
        }
        if (r == opened::failed) {
            qv_tar::set_error(w, "não criou a pasta de '%.300s'", e.name);
            return false;
        }
        dir = next;
    }
    if (e.what == qv_tar::kind::file) {
        struct stat st;
        if (fstatat(dir, parts[count - 1], &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            refuse(c, e.name, "vínculo simbólico no caminho");
        else
            ok = write_file(w, c, dir, parts[count - 1], e);
    }
    if (dir != c.root) close(dir);
    return ok;
}

// Creates path and its parents (mode 0755); errors are left to the open that follows.
void make_folders(const char* path) {
    char copy[4096];
    size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof copy) return;
    std::memcpy(copy, path, n + 1);
    for (size_t i = 1; i < n; ++i) {
        if (copy[i] != '/') continue;
        copy[i] = '\0';
        mkdir(copy, 0755);
        copy[i] = '/';
    }
    mkdir(copy, 0755);
}

}  // namespace

int64_t extract(const qv_tar::source& src, const char* archive, const char* folder, char* error,
                size_t error_size) {
    if (std::strlen(folder) >= 4096) {
        std::snprintf(error, error_size, "pasta longa demais: '%.200s'", folder);
        return -1;
    }
    make_folders(folder[0] ? folder : ".");
    context c;
    c.root = open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (c.root < 0) {
        std::snprintf(error, error_size, "não abriu a pasta '%.300s'", folder);
        return -1;
    }
    c.buffer = static_cast<char*>(std::malloc(k_copy_size));
    int64_t files = -1;
    if (!c.buffer)
        std::snprintf(error, error_size, "'%s': sem memória", archive);
    else
        files = qv_tar::walk(src, archive, extract_entry, &c, error, error_size);
    std::free(c.buffer);
    close(c.root);
    if (files >= 0 && c.refused > 0) {
        std::snprintf(error, error_size,
                      "'%.200s': %lld entrada(s) não extraída(s); a primeira, '%s': %s", archive,
                      static_cast<long long>(c.refused), c.first, c.reason);
        return -1;
    }
    return files;
}

}  // namespace qv_archive
