// Files of the module manager: private copies to load from, file stamps, path pieces.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "manager.h"

namespace qv::mod {

namespace {

// Library files are plug-ins of at most some megabytes; anything past this is no plug-in.
constexpr int64_t k_max_file_size = int64_t(1) << 30;

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the open file `src` into a new unique file; its path goes to `tmp_path`.
bool copy_to_temp(int src, const char* base, std::string* tmp_path, std::string* why) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string templ = std::string(dir) + "/quovix-" + base + "-XXXXXX";
    int dst = mkstemp(templ.data());
    if (dst < 0) {
        *why = std::string("copia temporaria: ") + std::strerror(errno);
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = read(src, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("leitura: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(dst, buffer, static_cast<size_t>(n))) {
            *why = std::string("copia temporaria: ") + std::strerror(errno);
            ok = false;
            break;
        }
    }
    if (close(dst) != 0 && ok) {
        *why = std::string("copia temporaria: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(templ.c_str());
        return false;
    }
    *tmp_path = templ;
    return true;
}

bool read_at(int fd, void* out, size_t size, int64_t offset) {
    return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

// The loader maps segments past the end of a truncated file and dies of SIGBUS when it
// touches them: every segment the header names must lie inside the file. The check is made
// on the private copy, which nothing else writes, so it still holds when the loader reads it.
bool elf_is_whole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    Elf64_Ehdr eh;
    bool ok = fstat(fd, &st) == 0 && read_at(fd, &eh, sizeof eh, 0) &&
              std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
              eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum > 0;
    const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
    auto inside = [&](uint64_t offset, uint64_t length) {
        return offset <= size && length <= size - offset;
    };
    ok = ok && inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr));
    for (uint16_t i = 0; ok && i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        ok = read_at(fd, &ph, sizeof ph,
                     static_cast<int64_t>(eh.e_phoff + uint64_t(i) * sizeof ph)) &&
             (ph.p_type == PT_NULL || inside(ph.p_offset, ph.p_filesz));
    }
    close(fd);
    return ok;
}

// The loader's message names the private copy; the user knows the file by its own path.
std::string with_original_path(std::string message, const std::string& copy, const char* path) {
    for (size_t at = message.find(copy); at != std::string::npos; at = message.find(copy, at)) {
        message.replace(at, copy.size(), path);
        at += std::strlen(path);
    }
    return message;
}

}  // namespace

bool stamp_of(const char* path, file_stamp* out) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) {
        *out = file_stamp{};
        return false;
    }
    out->mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->size = st.st_size;
    out->inode = st.st_ino;
    out->device = st.st_dev;
    return true;
}

bool same_stamp(const file_stamp& a, const file_stamp& b) {
    return a.mtime == b.mtime && a.size == b.size && a.inode == b.inode && a.device == b.device;
}

void* open_private_copy(const char* path, int mode) {
    int src = open(path, O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        set_error("dlopen: %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > k_max_file_size) {
        set_error("dlopen: %s: nao e um arquivo de biblioteca", path);
        close(src);
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    if (base.size() > 64) base.resize(64);
    std::string copy, why;
    bool copied = copy_to_temp(src, base.c_str(), &copy, &why);
    close(src);
    if (!copied) {
        set_error("dlopen: %s: %s", path, why.c_str());
        return nullptr;
    }
    if (!elf_is_whole(copy.c_str())) {
        unlink(copy.c_str());
        set_error("dlopen: %s: arquivo ELF incompleto ou corrompido", path);
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(copy.c_str(), mode | RTLD_NODELETE);
    std::string message;
    if (!handle) {
        const char* e = dlerror();
        message = with_original_path(e ? e : "", copy, path);
    }
    // The mapping outlives the name: nothing is left behind in the temporary directory.
    unlink(copy.c_str());
    if (!handle) set_error("dlopen: %s", message.c_str());
    return handle;
}

bool split_path(const char* path, char* directory, size_t dir_size, char* file, size_t file_size) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    size_t dir_len = slash ? static_cast<size_t>(slash - path) : 1;
    const char* dir = slash ? path : ".";
    if (slash && dir_len == 0) {
        dir = "/";  // a file in the root directory
        dir_len = 1;
    }
    size_t base_len = std::strlen(base);
    if (dir_len >= dir_size || base_len >= file_size) return false;
    std::memcpy(directory, dir, dir_len);
    directory[dir_len] = '\0';
    std::memcpy(file, base, base_len + 1);
    return true;
}

}  // namespace qv::mod
