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
#include <vector>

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

// The header of a 64-bit ELF file whose program headers have the size this build knows, and
// the file's size in bytes.
bool read_elf_header(int fd, Elf64_Ehdr* eh, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !read_at(fd, eh, sizeof *eh, 0) ||
        std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_phentsize != sizeof(Elf64_Phdr))
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Program header `i` of the file whose header is `eh`.
bool read_phdr(int fd, const Elf64_Ehdr& eh, uint16_t i, Elf64_Phdr* ph) {
    return read_at(fd, ph, sizeof *ph, static_cast<int64_t>(eh.e_phoff + uint64_t(i) * sizeof *ph));
}

// The loader maps segments past the end of a truncated file and dies of SIGBUS when it
// touches them: every segment the header names must lie inside the file. The check is made
// on the private copy, which nothing else writes, so it still holds when the loader reads it.
bool elf_is_whole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr eh;
    uint64_t size = 0;
    bool ok = read_elf_header(fd, &eh, &size) && eh.e_phnum > 0;
    auto inside = [&](uint64_t offset, uint64_t length) {
        return offset <= size && length <= size - offset;
    };
    ok = ok && inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr));
    for (uint16_t i = 0; ok && i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        ok =
            read_phdr(fd, eh, i, &ph) && (ph.p_type == PT_NULL || inside(ph.p_offset, ph.p_filesz));
    }
    close(fd);
    return ok;
}

// Where a virtual address of a file's image lies in the file (of `size` bytes), through its
// PT_LOAD segments.
bool file_offset(int fd, const Elf64_Ehdr& eh, uint64_t size, uint64_t address, uint64_t* offset) {
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!read_phdr(fd, eh, i, &ph)) return false;
        if (ph.p_type == PT_LOAD && ph.p_offset <= size && ph.p_filesz <= size - ph.p_offset &&
            address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz) {
            *offset = ph.p_offset + (address - ph.p_vaddr);
            return true;
        }
    }
    return false;
}

// The libraries a file needs (DT_NEEDED) and the folders its run path names relative to
// itself ($ORIGIN, resolved against `origin`), read from its dynamic section. Nothing on a
// file that has no such section or one that does not hold together.
void origin_dependencies(const char* file, const std::string& origin,
                         std::vector<std::string>* needed, std::vector<std::string>* folders) {
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Elf64_Ehdr eh;
    uint64_t size = 0;
    if (!read_elf_header(fd, &eh, &size)) {
        close(fd);
        return;
    }
    uint64_t dyn_offset = 0, dyn_size = 0;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!read_phdr(fd, eh, i, &ph)) break;
        if (ph.p_type == PT_DYNAMIC) dyn_offset = ph.p_offset, dyn_size = ph.p_filesz;
    }
    // A plug-in's dynamic section holds some dozens of entries and its names some kilobytes.
    constexpr uint64_t k_max_entries = 4096, k_max_strings = 1 << 20;
    std::vector<uint64_t> needed_at;
    uint64_t strtab = 0, strsz = 0, runpath_at = UINT64_MAX;
    for (uint64_t i = 0; dyn_size && i < dyn_size / sizeof(Elf64_Dyn) && i < k_max_entries; ++i) {
        Elf64_Dyn d;
        if (dyn_offset > size ||
            !read_at(fd, &d, sizeof d, static_cast<int64_t>(dyn_offset + i * sizeof d)))
            break;
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) needed_at.push_back(d.d_un.d_val);
        if (d.d_tag == DT_RUNPATH || (d.d_tag == DT_RPATH && runpath_at == UINT64_MAX))
            runpath_at = d.d_un.d_val;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    uint64_t strings_at = 0;
    std::string strings;
    if (runpath_at != UINT64_MAX && strsz > 0 && strsz <= k_max_strings &&
        file_offset(fd, eh, size, strtab, &strings_at) && strings_at <= size &&
        strsz <= size - strings_at) {
        strings.resize(strsz);
        if (!read_at(fd, strings.data(), strsz, static_cast<int64_t>(strings_at))) strings.clear();
    }
    close(fd);
    auto text_at = [&strings](uint64_t at) {
        return at < strings.size() ? std::string(strings.c_str() + at) : std::string();
    };
    std::string runpath = text_at(runpath_at);
    for (size_t start = 0; start <= runpath.size();) {
        size_t end = runpath.find(':', start);
        if (end == std::string::npos) end = runpath.size();
        std::string entry = runpath.substr(start, end - start);
        for (const char* name : {"$ORIGIN", "${ORIGIN}"}) {
            size_t n = std::strlen(name);
            if (entry.compare(0, n, name) == 0 && (entry.size() == n || entry[n] == '/')) {
                folders->push_back(origin + entry.substr(n));
                break;
            }
        }
        start = end + 1;
    }
    if (folders->empty()) return;
    for (uint64_t at : needed_at) {
        std::string name = text_at(at);
        if (!name.empty() && name.find('/') == std::string::npos) needed->push_back(name);
    }
}

void* open_copy(const char* path, int mode, int depth);

// A private copy lies in a temporary folder, where "$ORIGIN" in its run path names that
// folder instead of the original's. What the original would find that way is opened first,
// from beside the original (through private copies of its own): the copy's lookup then
// finds those libraries already loaded, by their names.
void open_origin_dependencies(const char* path, const char* copy, int depth) {
    // As the dynamic linker has it: the folder of the path the file is opened by.
    std::string origin = path;
    if (origin.empty()) return;
    if (origin[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return;
        origin = std::string(cwd) + "/" + origin;
    }
    origin.resize(origin.rfind('/'));
    std::vector<std::string> needed, folders;
    origin_dependencies(copy, origin, &needed, &folders);
    for (const std::string& name : needed) {
        if (void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(loaded);
            continue;
        }
        for (const std::string& folder : folders) {
            std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), R_OK) != 0) continue;
            // A dependency that does not open is reported by the file's own open, not here.
            char error[sizeof state().error];
            std::memcpy(error, state().error, sizeof error);
            open_copy(candidate.c_str(), RTLD_NOW | RTLD_LOCAL, depth + 1);
            std::memcpy(state().error, error, sizeof error);
            break;
        }
    }
}

// The loader's message names the private copy; the user knows the file by its own path.
std::string with_original_path(std::string message, const std::string& copy, const char* path) {
    for (size_t at = message.find(copy); at != std::string::npos; at = message.find(copy, at)) {
        message.replace(at, copy.size(), path);
        at += std::strlen(path);
    }
    return message;
}

// Opens a private copy of the file at `path`; `depth` counts the plug-ins that needed this
// one, so that a loop of plug-ins linking each other stops.
void* open_copy(const char* path, int mode, int depth) {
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
    if (depth <= 4) open_origin_dependencies(path, copy.c_str(), depth);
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

void* open_private_copy(const char* path, int mode) { return open_copy(path, mode, 0); }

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
