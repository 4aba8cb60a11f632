// Files of the module manager: private copies to load from, names without a folder found
// as the loader finds them, file stamps, path pieces.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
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

// ------------------------------------------------------------------ architecture

#if defined(__x86_64__)
constexpr uint16_t k_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t k_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t k_machine = EM_386;
#elif defined(__arm__)
constexpr uint16_t k_machine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t k_machine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t k_machine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t k_machine = EM_S390;
#elif defined(__loongarch__)
constexpr uint16_t k_machine = 258;  // EM_LOONGARCH
#else
constexpr uint16_t k_machine = EM_NONE;  // not known here: the loader alone judges
#endif
constexpr unsigned char k_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char k_data =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

struct machine_row {
    uint16_t machine;
    const char* name;
};

const machine_row s_machines[] = {
    {EM_X86_64, "x86-64"},    {EM_386, "x86 (i386)"},     {EM_AARCH64, "ARM64 (aarch64)"},
    {EM_ARM, "ARM"},          {EM_RISCV, "RISC-V"},       {EM_PPC64, "PowerPC 64"},
    {EM_PPC, "PowerPC"},      {EM_S390, "IBM Z (s390x)"}, {EM_MIPS, "MIPS"},
    {EM_SPARCV9, "SPARC 64"}, {258, "LoongArch"},
};

// "x86-64", "PowerPC 64 de 32 bits big-endian": the machine, and the word size and byte
// order where they are not this machine's.
std::string architecture(uint16_t machine, unsigned char elf_class, unsigned char data) {
    std::string name = "maquina ELF " + std::to_string(machine);
    for (const machine_row& row : s_machines)
        if (row.machine == machine) name = row.name;
    if (elf_class != k_class) name += elf_class == ELFCLASS32 ? " de 32 bits" : " de 64 bits";
    if (data != k_data) name += data == ELFDATA2MSB ? " big-endian" : " little-endian";
    return name;
}

// The loader passes over an ELF file built for another machine as if it were not there and
// answers "No such file or directory" for a file that exists: such a file is named for
// what it is. Empty when the file is no ELF file (the loader says why) or one for here.
// Whether the file starts as every shared library does; a picture or a text file does not.
bool looks_like_elf(int fd) {
    unsigned char head[SELFMAG];
    return pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           std::memcmp(head, ELFMAG, SELFMAG) == 0;
}

std::string foreign_architecture(int fd) {
    unsigned char head[20];  // e_ident, e_type and e_machine: the same in both classes
    if (k_machine == EM_NONE || pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) ||
        std::memcmp(head, ELFMAG, SELFMAG) != 0)
        return "";
    unsigned char elf_class = head[EI_CLASS], data = head[EI_DATA];
    uint16_t machine = data == ELFDATA2MSB ? uint16_t(head[18] << 8 | head[19])
                                           : uint16_t(head[19] << 8 | head[18]);
    if (machine == k_machine && elf_class == k_class && data == k_data) return "";
    return "arquivo feito para " + architecture(machine, elf_class, data) + "; esta maquina e " +
           architecture(k_machine, k_class, k_data);
}

// ------------------------------------------------------------------ private copies

struct private_copy {
    int fd = -1;
    std::string folder;  // a private folder of its own, removed once the copy is loaded
    std::string file;    // the copy, inside it

    private_copy() = default;
    private_copy(const private_copy&) = delete;
    private_copy& operator=(const private_copy&) = delete;
    ~private_copy() { drop(); }
    void drop() {
        if (!file.empty()) unlink(file.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
        if (fd >= 0) close(fd);
        fd = -1;
        file.clear();
        folder.clear();
    }
};

// The folders a private copy may be made in, in order: TMPDIR when it names a folder by its
// whole path (a relative one would put copies under the working folder), then places that
// machines usually have, for a temporary folder mounted noexec, where code does not map.
std::string cache_place();

std::vector<std::string> private_places() {
    std::vector<std::string> places;
    auto add = [&places](const char* dir, const char* under = "") {
        if (!dir || dir[0] != '/') return;
        std::string place = std::string(dir) + under;
        for (const std::string& p : places)
            if (p == place) return;
        places.push_back(place);
    };
    add(std::getenv("TMPDIR"));
    add("/tmp");
    add(std::getenv("XDG_RUNTIME_DIR"));
    add("/var/tmp");
    add("/dev/shm");
    std::string cache = cache_place();
    if (!cache.empty()) add(cache.c_str());
    return places;
}

// The user's cache folder, the last place tried; empty when neither XDG_CACHE_HOME nor
// HOME names a folder by its whole path.
std::string cache_place() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

// Creates the folder and those above it that are missing, for the user alone, as the
// cache folder is made where a new account has none yet.
void make_folders(const std::string& folder) {
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        mkdir(folder.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) break;
    }
}

// A private folder is named after its process, so that the folders of processes that
// ended while loading (a crash, a kill) can be told from those still in use.
const char k_folder_prefix[] = "quovix-";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The letters and digits mkdtemp puts in place of "XXXXXX".
bool is_mkdtemp_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The process a private folder's name names, when the name is exactly one copy_into makes:
// "quovix-", the pid in decimal, '-', and the six characters mkdtemp chose; 0 for any other.
pid_t folder_owner(const char* name) {
    size_t prefix = sizeof k_folder_prefix - 1;
    if (std::strncmp(name, k_folder_prefix, prefix) != 0) return 0;
    const char* at = name + prefix;
    if (*at < '1' || *at > '9') return 0;
    int64_t pid = 0;
    for (; is_digit(*at); ++at) {
        pid = pid * 10 + (*at - '0');
        if (pid > std::numeric_limits<pid_t>::max()) return 0;
    }
    if (*at++ != '-') return 0;
    for (int i = 0; i < 6; ++i)
        if (!is_mkdtemp_char(at[i])) return 0;
    return at[6] == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Whether `name` is as copy_into names a copy: the process's count of copies, '-', and the
// base name of the file copied.
bool copy_name(const char* name) {
    if (*name < '1' || *name > '9') return false;
    while (is_digit(*name)) ++name;
    return name[0] == '-' && name[1] != '\0';
}

// Whether the private folder open as `inner` holds nothing but what copy_into writes there:
// nothing (a process that ended between removing its copy and the folder), or one copy, a
// file of the user's own holding the start of a shared library (a process that ended while
// copying may have written any part of it). *copy gets the copy's name, empty when none.
bool holds_only_a_copy(int inner, std::string* copy) {
    int listed = dup(inner);
    DIR* files = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!files) {
        if (listed >= 0) close(listed);
        return false;
    }
    bool only = true;
    copy->clear();
    while (dirent* f = readdir(files)) {
        if (std::strcmp(f->d_name, ".") == 0 || std::strcmp(f->d_name, "..") == 0) continue;
        if (!copy->empty() || !copy_name(f->d_name)) {
            only = false;
            break;
        }
        *copy = f->d_name;
    }
    closedir(files);
    if (!only || copy->empty()) return only;
    auto as_written = [](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
    };
    struct stat st;
    if (fstatat(inner, copy->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !as_written(st))
        return false;
    int fd = openat(inner, copy->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[SELFMAG];
    ssize_t n = fstat(fd, &st) == 0 && as_written(st) ? pread(fd, head, sizeof head, 0) : -1;
    close(fd);
    return n >= 0 && std::memcmp(head, ELFMAG, static_cast<size_t>(n)) == 0;
}

// Removes the private folders that processes which no longer run left in `place`: only the
// user's own, only folders holding nothing but what the program put there (anything else,
// a file or a folder, keeps the whole folder as it is), and only those untouched for a
// minute (a load takes milliseconds; a process of another pid namespace sharing the folder
// is then long done with its copy).
void clean_place(const std::string& place) {
    int dir = open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = dir >= 0 ? fdopendir(dir) : nullptr;
    if (!listing) {
        if (dir >= 0) close(dir);
        return;
    }
    time_t now = time(nullptr);
    while (dirent* e = readdir(listing)) {
        pid_t pid = folder_owner(e->d_name);
        struct stat st;
        if (pid == 0 || pid == getpid() || fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime < 60 ||
            kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        int inner = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        std::string copy;
        // The whole folder is judged before anything in it goes.
        if (fstat(inner, &st) == 0 && st.st_uid == geteuid() && holds_only_a_copy(inner, &copy)) {
            if (!copy.empty()) unlinkat(inner, copy.c_str(), 0);
            // Fails, keeping the folder, when something came into it meanwhile.
            unlinkat(dir, e->d_name, AT_REMOVEDIR);
        }
        close(inner);
    }
    closedir(listing);
}

// Why a copy made in `place` could not be loaded, or null. The mount flag is read first,
// so that no file is copied in vain to a folder mounted noexec.
const char* place_refused(const std::string& place) {
    struct statvfs st;
    if (statvfs(place.c_str(), &st) != 0) return std::strerror(errno);
    return (st.f_flag & ST_NOEXEC) ? "montada noexec: codigo nao se carrega dali" : nullptr;
}

// Copies the open file `src` (from its start) into a new folder of its own under `place`.
// Null on success, else the reason; *source_failed tells a failure to read `src`, which no
// other place mends. Every copy of the process has a name of its own: the loader hands
// back the library it loaded under a name it knows.
const char* copy_into(const std::string& place, int src, const char* base, private_copy* out,
                      bool* source_failed) {
    static uint64_t s_copies = 0;
    std::string folder = place + "/" + k_folder_prefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(folder.data())) return std::strerror(errno);
    out->folder = folder;
    out->file = folder + "/" + std::to_string(++s_copies) + "-" + base;
    out->fd = open(out->file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (out->fd < 0) {
        out->file.clear();
        return std::strerror(errno);
    }
    char buffer[1 << 16];
    for (int64_t at = 0;;) {
        ssize_t n = pread(src, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *source_failed = true;
            return std::strerror(errno);
        }
        if (n == 0) break;
        if (!write_all(out->fd, buffer, static_cast<size_t>(n))) return std::strerror(errno);
        at += n;
    }
    // What the loader will do with the copy: a policy other than the mount flag (a security
    // module, a hardened kernel) may refuse it as well.
    struct stat st;
    if (fstat(out->fd, &st) == 0 && st.st_size > 0) {
        void* probe = mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, out->fd, 0);
        if (probe == MAP_FAILED) return std::strerror(errno);
        munmap(probe, 1);
    }
    return nullptr;
}

// Makes the private copy of `src` in the first place where code can be loaded from. When
// no place can, the reason names the first place; the process says once on standard error
// why every place was passed over.
bool make_private_copy(int src, const char* base, private_copy* out, std::string* why) {
    static bool s_cleaned = false;
    if (!s_cleaned) {
        s_cleaned = true;
        clean_dead_private_copies();
    }
    std::string passed;
    std::string first;
    std::string cache = cache_place();
    for (const std::string& place : private_places()) {
        bool source_failed = false;
        if (place == cache) make_folders(place);
        const char* reason = place_refused(place);
        if (!reason) reason = copy_into(place, src, base, out, &source_failed);
        if (!reason) return true;
        out->drop();
        if (source_failed) {
            *why = std::string("leitura: ") + reason;
            return false;
        }
        std::string said = place + " (" + reason + ")";
        if (first.empty()) first = said;
        passed += (passed.empty() ? "" : ", ") + said;
    }
    static bool s_said = false;
    if (!s_said) {
        s_said = true;
        std::fprintf(stderr,
                     "quovix: nenhuma pasta aceita as copias privadas das bibliotecas: %s\n",
                     passed.c_str());
    }
    *why = "copia privada: nenhuma pasta serve; " + first;
    return false;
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

// Where a virtual address of a file's image lies in the file (of `size` bytes), through its
// PT_LOAD segments: the whole range [address, address + length) within one segment's bytes.
bool file_range(int fd, const Elf64_Ehdr& eh, uint64_t size, uint64_t address, uint64_t length,
                uint64_t* offset) {
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!read_phdr(fd, eh, i, &ph)) return false;
        if (ph.p_type == PT_LOAD && ph.p_offset <= size && ph.p_filesz <= size - ph.p_offset &&
            address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz &&
            length <= ph.p_filesz - (address - ph.p_vaddr)) {
            *offset = ph.p_offset + (address - ph.p_vaddr);
            return true;
        }
    }
    return false;
}

bool file_offset(int fd, const Elf64_Ehdr& eh, uint64_t size, uint64_t address, uint64_t* offset) {
    return file_range(fd, eh, size, address, 1, offset);
}

// Whether the file's bytes [offset, offset + length) hold anything but zeros: a file whose
// size was set first and whose bytes are filled in later reads as zeros where nothing was
// written yet.
bool written(int fd, uint64_t offset, uint64_t length) {
    char buffer[1 << 14];
    while (length > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer));
        if (!read_at(fd, buffer, n, static_cast<int64_t>(offset))) return false;
        for (size_t i = 0; i < n; ++i)
            if (buffer[i]) return true;
        offset += n;
        length -= n;
    }
    return false;
}

// What the dynamic loader reads of a shared library before any of its code runs: the
// dynamic section and the tables it names (strings, symbols, hash, relocations, versions,
// constructors). Each must lie in the file, and those that are never all zeros must hold
// something: the loader trusts them, and a table it finds empty or pointing nowhere makes it
// die inside the program.
bool dynamic_holds_together(int fd, const Elf64_Ehdr& eh, uint64_t size) {
    uint64_t dyn_offset = 0, dyn_size = 0;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!read_phdr(fd, eh, i, &ph)) return false;
        if (ph.p_type == PT_DYNAMIC) dyn_offset = ph.p_offset, dyn_size = ph.p_filesz;
    }
    if (dyn_size < sizeof(Elf64_Dyn) || dyn_offset > size || dyn_size > size - dyn_offset)
        return false;
    constexpr int64_t k_relr = 36, k_relrsz = 35;  // not named by every elf.h
    struct table {
        int64_t tag, size_tag;
        bool never_zero;  // constructors' tables are filled in by relocations
        uint64_t address = 0, length = 0;
        bool present = false;
    } tables[] = {
        {DT_STRTAB, DT_STRSZ, true},
        {DT_SYMTAB, DT_NULL, true},
        {DT_HASH, DT_NULL, true},
        {DT_GNU_HASH, DT_NULL, true},
        {DT_RELA, DT_RELASZ, true},
        {DT_REL, DT_RELSZ, true},
        {DT_JMPREL, DT_PLTRELSZ, true},
        {k_relr, k_relrsz, true},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, false},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, false},
        {DT_VERSYM, DT_NULL, false},  // local symbols are version 0
        {DT_VERNEED, DT_NULL, true},
        {DT_VERDEF, DT_NULL, true},
    };
    constexpr uint64_t k_max_entries = 4096;
    bool ended = false;
    for (uint64_t i = 0; i < dyn_size / sizeof(Elf64_Dyn) && i < k_max_entries && !ended; ++i) {
        Elf64_Dyn d;
        if (!read_at(fd, &d, sizeof d, static_cast<int64_t>(dyn_offset + i * sizeof d)))
            return false;
        ended = d.d_tag == DT_NULL;
        for (table& t : tables) {
            if (d.d_tag == t.tag) t.address = d.d_un.d_ptr, t.present = true;
            if (t.size_tag != DT_NULL && d.d_tag == t.size_tag) t.length = d.d_un.d_val;
        }
    }
    const table& strtab = tables[0];
    const table& symtab = tables[1];
    if (!ended || !strtab.present || strtab.length == 0 || !symtab.present ||
        !(tables[2].present || tables[3].present))
        return false;
    for (const table& t : tables) {
        if (!t.present) continue;
        // Tables without a size of their own: what their first entries take.
        uint64_t length = t.length;
        if (t.tag == DT_SYMTAB) length = 2 * sizeof(Elf64_Sym);  // the first one is all zeros
        if (t.tag == DT_HASH || t.tag == DT_GNU_HASH) length = 8;
        if (t.tag == DT_VERSYM) length = 2;
        if (t.tag == DT_VERNEED || t.tag == DT_VERDEF) length = 16;
        uint64_t at = 0;
        if (length > 0 && !file_range(fd, eh, size, t.address, length, &at)) return false;
        if (length > 0 && t.never_zero && !written(fd, at, length)) return false;
    }
    return true;
}

// The loader maps segments past the end of a truncated file and dies of SIGBUS when it
// touches them: every segment the header names must lie inside the file. What the loader
// reads before the library's code runs must hold together too (dynamic_holds_together),
// and the section headers, which linkers write last, must be there when the header names
// them. The check is made on the private copy, which nothing else writes, so it still holds
// when the loader reads it.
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
    if (ok && eh.e_shoff != 0 && eh.e_shnum > 1) {
        uint64_t rest = uint64_t(eh.e_shnum - 1) * sizeof(Elf64_Shdr);
        ok = eh.e_shentsize == sizeof(Elf64_Shdr) &&
             inside(eh.e_shoff, rest + sizeof(Elf64_Shdr)) &&
             written(fd, eh.e_shoff + sizeof(Elf64_Shdr), rest);
    }
    return ok && dynamic_holds_together(fd, eh, size);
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

void* open_copy(const char* path, int mode, int depth, std::string* why);

// A private copy is loaded from its own folder, where "$ORIGIN" in its run path names that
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
            std::string ignored;
            open_copy(candidate.c_str(), RTLD_NOW | RTLD_LOCAL, depth + 1, &ignored);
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
// one, so that a loop of plug-ins linking each other stops. The file is opened once, and
// the copy made from that descriptor is checked and loaded from a folder only this process
// writes; copy and folder are removed once loaded, the mapping keeps the code (library code
// is never unmapped), and no descriptor stays open.
void* open_copy(const char* path, int mode, int depth, std::string* why) {
    const char* reason = nullptr;
    int64_t size = 0;
    int src = quovix::util::open_regular(path, &size, &reason);
    if (src < 0) {
        *why = std::string(path) + ": " + reason;
        return nullptr;
    }
    std::string foreign = foreign_architecture(src);
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    std::string short_base(base, quovix::util::utf8_cut_length(base, std::strlen(base), 64));
    private_copy copy;
    std::string failure;
    if (size > k_max_file_size)
        failure = "arquivo grande demais para uma biblioteca";
    else if (!looks_like_elf(src))
        failure = "não é um arquivo de library (.so)";
    else if (!foreign.empty())
        failure = foreign;
    else if (!make_private_copy(src, short_base.c_str(), &copy, &failure))
        ;
    else if (!elf_is_whole(copy.fd))
        failure = "arquivo ELF incompleto ou corrompido";
    close(src);
    if (!failure.empty()) {
        *why = std::string(path) + ": " + failure;
        return nullptr;
    }
    if (depth <= 4) open_origin_dependencies(path, copy.fd, depth);
    dlerror();
    void* handle = dlopen(copy.file.c_str(), mode | RTLD_NODELETE);
    if (!handle) {
        const char* e = dlerror();
        *why = with_original_path(e ? e : "", copy.file, path);
    }
    return handle;
}

// -------------------------------------------------------------- names without a folder

// The folders named by the loader's configuration file and the files it includes.
void configured_folders(const char* file, int depth, std::vector<std::string>* out) {
    size_t length = 0;
    char* text = quovix::util::read_regular_file(file, 1 << 20, &length);
    if (!text) return;
    std::string all(text, length);
    std::free(text);
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        line.resize(std::min(line.find('#'), line.size()));
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        if (line.compare(0, 8, "include ") == 0 && depth < 4) {
            std::string pattern = line.substr(line.find_first_not_of(" \t", 8));
            if (pattern[0] != '/') pattern = "/etc/" + pattern;
            glob_t found{};
            if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i)
                    configured_folders(found.gl_pathv[i], depth + 1, out);
            globfree(&found);
        } else if (line[0] == '/') {
            out->push_back(line);
        }
    }
}

// Where the loader would find a library named without a folder: LD_LIBRARY_PATH, the
// folders of its configuration, then the system's own (that of the C library first). The
// first name there that exists is the file, whatever its kind: it is checked when opened.
bool find_as_loader(const char* name, std::string* out) {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
        std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find_first_of(":;", start);
            if (end == std::string::npos) end = all.size();
            std::string folder = all.substr(start, end - start);
            folders.push_back(folder.empty() ? "." : folder);
            start = end + 1;
        }
    }
    configured_folders("/etc/ld.so.conf", 0, &folders);
    Dl_info libc{};
    if (dladdr(reinterpret_cast<void*>(&std::fclose), &libc) && libc.dli_fname) {
        std::string folder = libc.dli_fname;
        if (folder.rfind('/') != std::string::npos)
            folders.push_back(folder.substr(0, folder.rfind('/')));
    }
    for (const char* folder : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"})
        folders.push_back(folder);
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) {
            *out = candidate;
            return true;
        }
    }
    return false;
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

void clean_dead_private_copies() {
    for (const std::string& place : private_places()) clean_place(place);
}

void clean_dead_private_copies(const std::string& place) { clean_place(place); }

void* open_private_copy(const char* path, int mode, std::string* why) {
    if (!path || !*path) {
        *why = "caminho vazio";
        return nullptr;
    }
    if (std::strchr(path, '/')) return open_copy(path, mode, 0, why);
    std::string found;
    if (!find_as_loader(path, &found)) {
        *why = std::string(path) + ": nao encontrado nas pastas de bibliotecas do sistema";
        return nullptr;
    }
    return open_copy(found.c_str(), mode, 0, why);
}

void* open_module_file(const char* path, int mode) {
    std::string why;
    void* handle = open_private_copy(path, mode, &why);
    if (!handle) set_error("dlopen: %s", why.c_str());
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
