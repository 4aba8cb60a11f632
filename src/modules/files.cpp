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
#include "quovix/util/regular_file.h"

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

// Copies the open file `src` into a new private file and returns its descriptor (read and
// write, close-on-exec), or -1 with the reason in `why`. The file's name is removed as soon
// as it exists: nothing in the temporary folder, which may be shared (TMPDIR), can then be
// put in its place, and the copy is checked and loaded through this descriptor alone.
int copy_to_private(int src, const char* base, std::string* why) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string templ = std::string(dir) + "/quovix-" + base + "-XXXXXX";
    int dst = mkostemp(templ.data(), O_CLOEXEC);
    if (dst < 0) {
        *why = std::string("copia temporaria: ") + std::strerror(errno);
        return -1;
    }
    unlink(templ.c_str());
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(src, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("leitura: ") + std::strerror(errno);
            break;
        }
        if (n == 0) return dst;
        if (!write_all(dst, buffer, static_cast<size_t>(n))) {
            *why = std::string("copia temporaria: ") + std::strerror(errno);
            break;
        }
    }
    close(dst);
    return -1;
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
bool elf_is_whole(int fd) {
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
void origin_dependencies(int fd, const std::string& origin, std::vector<std::string>* needed,
                         std::vector<std::string>* folders) {
    Elf64_Ehdr eh;
    uint64_t size = 0;
    if (!read_elf_header(fd, &eh, &size)) return;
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

// A private copy is loaded through /proc/self/fd, where "$ORIGIN" in its run path names that
// folder instead of the original's. What the original would find that way is opened first,
// from beside the original (through private copies of its own): the copy's lookup then
// finds those libraries already loaded, by their names.
void open_origin_dependencies(const char* path, int copy, int depth) {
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
// one, so that a loop of plug-ins linking each other stops. The copy is loaded through
// /proc/self/fd/N of the descriptor that was written and checked. That descriptor stays
// open while the process runs, like the mapping (library code is never unmapped): the
// loader knows a file by the name it was opened by, and a name /proc/self/fd/N used again
// for another file would hand back the library loaded first.
void* open_copy(const char* path, int mode, int depth) {
    const char* reason = nullptr;
    int64_t size = 0;
    int src = quovix::util::open_regular(path, &size, &reason);
    if (src < 0) {
        set_error("dlopen: %s: %s", path, reason);
        return nullptr;
    }
    if (size > k_max_file_size) {
        set_error("dlopen: %s: arquivo grande demais para uma biblioteca", path);
        close(src);
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    std::string short_base(base, quovix::util::utf8_cut_length(base, std::strlen(base), 64));
    std::string why;
    int copy = copy_to_private(src, short_base.c_str(), &why);
    close(src);
    if (copy < 0) {
        set_error("dlopen: %s: %s", path, why.c_str());
        return nullptr;
    }
    if (!elf_is_whole(copy)) {
        close(copy);
        set_error("dlopen: %s: arquivo ELF incompleto ou corrompido", path);
        return nullptr;
    }
    if (depth <= 4) open_origin_dependencies(path, copy, depth);
    std::string by_descriptor = "/proc/self/fd/" + std::to_string(copy);
    dlerror();
    void* handle = dlopen(by_descriptor.c_str(), mode | RTLD_NODELETE);
    if (!handle) {
        const char* e = dlerror();
        set_error("dlopen: %s", with_original_path(e ? e : "", by_descriptor, path).c_str());
        close(copy);  // nothing was loaded by that name
    }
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
