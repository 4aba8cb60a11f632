// Block documentation rows declared by libraries for their types, and the lookup of
// their source files and definition lines for the tooltips and the code tab.
#include "internal.h"
#include "quovix/meta.h"
#include "quovix/modules.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "quovix/util/regular_file.h"

namespace {

qv_meta* s_rows;
uint32_t s_count;
uint32_t s_capacity;

constexpr size_t k_path_size = 1200;

// Lines of a file without their line ends. Lines of any length are read whole, so line
// numbers stay right past very long lines. Only a regular file is opened: a FIFO would hold
// the thread (the tooltip and the code tab ask from the frame) and a device never ends.
struct line_reader {
    std::FILE* file;
    char* line = nullptr;
    size_t capacity = 0;

    explicit line_reader(const char* path) : file(quovix::util::open_regular_file(path, nullptr)) {}
    ~line_reader() {
        std::free(line);
        if (file) std::fclose(file);
    }
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    bool next(std::string_view* out) {
        ssize_t n = getline(&line, &capacity, file);
        if (n < 0) return false;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
        *out = std::string_view(line, static_cast<size_t>(n));
        return true;
    }
};

// Formats one candidate path; false when it does not fit or is not a readable regular file.
bool candidate(char (&path)[k_path_size], const char* format, const char* a, const char* b,
               const char* c) {
    int n = std::snprintf(path, sizeof path, format, a, b, c);
    return n > 0 && static_cast<size_t>(n) < sizeof path && quovix::util::check_regular(path);
}

// The first <root>/<entry>/<source> that is a readable regular file, for the entries of
// root that do not begin with '.', in directory order.
bool in_library_folders(const char* root, const char* source, char (&path)[k_path_size]) {
    DIR* dir = opendir(root);
    if (!dir) return false;
    bool found = false;
    while (!found) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        found = candidate(path, "%s/%s/%s", root, entry->d_name, source);
    }
    closedir(dir);
    return found;
}

// Beside a library file loaded from a path: its library's own folder (the file sits in the
// folder's build/, as the build tree lays plug-ins out), then the file's folder itself.
bool beside_loaded_libraries(const char* source, char (&path)[k_path_size]) {
    for (int i = 0; i < qv_api_module_count(); ++i) {
        const qv_module* m = qv_api_module(i);
        if (!m || !m->path[0]) continue;
        std::string folder(m->path);
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (candidate(path, "%s/../%s%s", folder.c_str(), source, "") ||
            candidate(path, "%s/%s%s", folder.c_str(), source, ""))
            return true;
    }
    return false;
}

// The libraries of the tree the program sits in: a "libraries" folder in the program's
// folder or in any folder above it (the program in build/, a test program further down).
bool in_program_tree(const char* source, char (&path)[k_path_size]) {
    char folder[k_path_size];
    ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 1);
    if (n <= 0) return false;
    folder[n] = '\0';
    for (char* slash = std::strrchr(folder, '/'); slash && slash != folder;
         slash = std::strrchr(folder, '/')) {
        *slash = '\0';
        char root[k_path_size];
        int len = std::snprintf(root, sizeof root, "%s/libraries", folder);
        if (len > 0 && static_cast<size_t>(len) < sizeof root &&
            in_library_folders(root, source, path))
            return true;
    }
    return false;
}

// The working folder's places first; then beside the plug-ins loaded and the program, so
// a program started from any folder finds its libraries' sources.
bool find_source(const char* source, char (&path)[k_path_size]) {
    if (candidate(path, "%s%s%s", source, "", "")) return true;
    if (candidate(path, "../../%s%s%s", source, "", "")) return true;
    for (const char* root : {"libraries", "../libraries", "../../libraries"})
        if (in_library_folders(root, source, path)) return true;
    // A path from the root names the same file from anywhere: the places below are for
    // paths relative to a library's folder.
    if (source[0] == '/') return false;
    return beside_loaded_libraries(source, path) || in_program_tree(source, path);
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The whole name followed, after blanks and tabs, by '('.
bool names_call_or_definition(std::string_view line, std::string_view name) {
    for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        if (at > 0 && ident_char(line[at - 1])) continue;
        size_t end = at + name.size();
        if (end < line.size() && ident_char(line[end])) continue;
        while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
        if (end < line.size() && line[end] == '(') return true;
    }
    return false;
}

bool row_source(const qv_meta* row, char (&path)[k_path_size]) {
    return row && row->source && *row->source && find_source(row->source, path);
}

}  // namespace

QV_API void qv_meta_declare(const char* type_name, const char* function, const char* source,
                            const char* description) {
    if (!type_name) return;
    for (uint32_t i = 0; i < s_count; ++i) {
        qv_meta& row = s_rows[i];
        if (std::strcmp(row.type_name, type_name) != 0) continue;
        if (function) row.function = function;
        if (source) row.source = source;
        if (description) row.description = description;
        return;
    }
    if (s_count == s_capacity) {
        uint32_t cap = s_capacity ? s_capacity * 2 : 64;
        auto* grown = static_cast<qv_meta*>(std::realloc(s_rows, sizeof(qv_meta) * cap));
        if (!grown) return;  // the declaration is dropped
        s_rows = grown;
        s_capacity = cap;
    }
    s_rows[s_count++] = qv_meta{type_name, function, source, description};
}

QV_API const qv_meta* qv_meta_find(const char* type_name) {
    if (!type_name) return nullptr;
    for (uint32_t i = 0; i < s_count; ++i)
        if (std::strcmp(s_rows[i].type_name, type_name) == 0) return &s_rows[i];
    return nullptr;
}

QV_API uint32_t qv_meta_count(void) { return s_count; }
QV_API const qv_meta* qv_meta_at(uint32_t index) {
    return index < s_count ? &s_rows[index] : nullptr;
}
QV_API void qv_meta_clear(void) { s_count = 0; }

QV_API bool qv_meta_resolve_file(const char* source, char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    char path[k_path_size];
    if (!source || !*source || !find_source(source, path)) return false;
    size_t n = std::strlen(path);
    if (n >= size) return false;  // a cut path would name another file
    std::memcpy(buffer, path, n + 1);
    return true;
}

QV_API int32_t qv_meta_line(const qv_meta* row) {
    char path[k_path_size];
    if (!row || !row->function || !*row->function || !row_source(row, path)) return -1;
    line_reader reader(path);
    if (!reader.file) return -1;
    std::string_view line;
    for (int32_t number = 1; reader.next(&line); ++number)
        if (names_call_or_definition(line, row->function)) return number;
    return -1;
}

QV_API int32_t qv_meta_read_lines(const qv_meta* row, int32_t first, int32_t count, char* buffer,
                                  size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    char path[k_path_size];
    if (first < 1 || count < 1 || !row_source(row, path)) return 0;
    line_reader reader(path);
    if (!reader.file) return 0;
    std::string_view line;
    size_t used = 0;
    int32_t copied = 0;
    for (int32_t number = 1; copied < count && reader.next(&line); ++number) {
        if (number < first) continue;
        size_t extra = copied == 0 ? 1 : 2;  // the NUL, and the newline before a later line
        if (line.size() + used + extra >= size) break;
        if (copied > 0) buffer[used++] = '\n';
        std::memcpy(buffer + used, line.data(), line.size());
        used += line.size();
        buffer[used] = '\0';
        ++copied;
    }
    return copied;
}
