// Block documentation rows declared by libraries for their types, and the lookup of
// their source files and definition lines for the tooltips and the code tab.
#include "internal.h"
#include "meta_origin.h"
#include "quovix/meta.h"
#include "quovix/modules.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quovix/util/regular_file.h"

namespace {

qv_meta* s_rows;
uint32_t s_count;
uint32_t s_capacity;

// The library that declared each row (parallel to s_rows): its name and the file it was
// loaded from (empty for a copy linked into the program). A row's source is a path inside
// that library's folder, so it is looked up there and never in another library's folder.
struct origin {
    std::string library;
    std::string file;
};
std::vector<origin> s_origins;
origin s_declaring;  // the library whose init runs now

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

// The folders below the working folder that hold libraries, one per folder: the program
// may be started from the checkout, its build folder or a folder below that.
constexpr const char* k_library_roots[] = {"libraries", "../libraries", "../../libraries"};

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

// The folder of the file a path names: "." for a bare name.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The program's folder and each folder above it, up to the one below the root.
std::vector<std::string> program_folders() {
    std::vector<std::string> folders;
    char exe[k_path_size];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return folders;
    exe[n] = '\0';
    for (char* slash = std::strrchr(exe, '/'); slash && slash != exe;
         slash = std::strrchr(exe, '/')) {
        *slash = '\0';
        folders.emplace_back(exe);
    }
    return folders;
}

// Beside a library file loaded from a path: its library's own folder (the file sits in the
// folder's build/, as the build tree lays plug-ins out), then the file's folder itself.
bool beside_loaded_libraries(const char* source, char (&path)[k_path_size]) {
    for (int i = 0; i < qv_api_module_count(); ++i) {
        const qv_module* m = qv_api_module(i);
        if (!m || !m->path[0]) continue;
        std::string folder = folder_of(m->path);
        if (candidate(path, "%s/../%s%s", folder.c_str(), source, "") ||
            candidate(path, "%s/%s%s", folder.c_str(), source, ""))
            return true;
    }
    return false;
}

// The libraries of the tree the program sits in: a "libraries" folder in the program's
// folder or in any folder above it (the program in build/, a test program further down).
bool in_program_tree(const char* source, char (&path)[k_path_size]) {
    for (const std::string& folder : program_folders())
        if (in_library_folders((folder + "/libraries").c_str(), source, path)) return true;
    return false;
}

// The working folder's places first; then beside the plug-ins loaded and the program, so
// a program started from any folder finds its libraries' sources.
bool find_source(const char* source, char (&path)[k_path_size]) {
    if (candidate(path, "%s%s%s", source, "", "")) return true;
    if (candidate(path, "../../%s%s%s", source, "", "")) return true;
    for (const char* root : k_library_roots)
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

// Whether the file holds the function's line (the line qv_meta_line answers).
bool holds_function(const char* path, const char* function) {
    line_reader reader(path);
    if (!reader.file) return false;
    std::string_view line;
    while (reader.next(&line))
        if (names_call_or_definition(line, function)) return true;
    return false;
}

// The folders that may be the library's own: above and beside the file it was loaded from
// (a plug-in sits in its folder's build/), then <root>/<name> for the roots below the
// working folder and in the program's tree.
std::vector<std::string> library_folders(const origin& o) {
    std::vector<std::string> folders;
    if (!o.file.empty()) {
        std::string dir = folder_of(o.file);
        folders.push_back(dir.find('/') == std::string::npos ? dir + "/.." : folder_of(dir));
        folders.push_back(dir);
    }
    if (o.library.empty() || o.library.find('/') != std::string::npos || o.library[0] == '.')
        return folders;
    for (const char* root : k_library_roots) folders.push_back(std::string(root) + "/" + o.library);
    for (const std::string& folder : program_folders())
        folders.push_back(folder + "/libraries/" + o.library);
    return folders;
}

// The endings a library's source files have, in the order a path without one tries them.
constexpr const char* k_endings[] = {".cpp", ".c", ".cc", ".cxx", ".h", ".hpp"};

bool source_ending(std::string_view name) {
    for (std::string_view end : k_endings)
        if (name.size() > end.size() && name.ends_with(end)) return true;
    return false;
}

// The library's source files in `dir`: implementation files before headers (a header only
// declares), each group by name.
std::vector<std::string> sources_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* entry = readdir(d))
        if (entry->d_name[0] != '.' && source_ending(entry->d_name)) names.push_back(entry->d_name);
    closedir(d);
    auto header = [](const std::string& n) { return n.back() == 'h' || n.ends_with(".hpp"); };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return header(a) != header(b) ? header(b) : a < b;
    });
    return names;
}

// The row's file inside one folder of its library: the declared path, or the source of
// that name when it is written without its ending; when that file does not hold the
// function (or there is none), the library's source beside it that does.
bool in_library_folder(const std::string& folder, const qv_meta& row, char (&path)[k_path_size]) {
    const char* function = row.function && *row.function ? row.function : nullptr;
    const char* source = row.source;
    const char* slash = std::strrchr(source, '/');
    bool named = candidate(path, "%s/%s%s", folder.c_str(), source, "");
    bool has_ending = std::strchr(slash ? slash : source, '.') != nullptr;
    for (const char* end : k_endings) {
        if (named || has_ending) break;
        named = candidate(path, "%s/%s%s", folder.c_str(), source, end);
    }
    if (named && (!function || holds_function(path, function))) return true;
    if (function) {
        std::string dir = slash ? folder + "/" + std::string(source, slash) : folder;
        char found[k_path_size];
        for (const std::string& name : sources_in(dir))
            if (candidate(found, "%s/%s%s", dir.c_str(), name.c_str(), "") &&
                holds_function(found, function)) {
                std::memcpy(path, found, sizeof path);
                return true;
            }
    }
    return named;
}

const origin* origin_of(const qv_meta* row) {
    if (!row || !s_rows || row < s_rows || row >= s_rows + s_count) return nullptr;
    const origin& o = s_origins[static_cast<size_t>(row - s_rows)];
    return o.library.empty() && o.file.empty() ? nullptr : &o;
}

// A row a library declared is found in that library's folder alone; any other row by its
// path, as qv_meta_resolve_file finds it.
bool row_source(const qv_meta* row, char (&path)[k_path_size]) {
    if (!row || !row->source || !*row->source) return false;
    const origin* o = origin_of(row);
    if (!o || row->source[0] == '/') return find_source(row->source, path);
    for (const std::string& folder : library_folders(*o))
        if (in_library_folder(folder, *row, path)) return true;
    return false;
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
        s_origins[i] = s_declaring;  // a newer copy of the library, or another one
        return;
    }
    if (s_count == s_capacity) {
        uint32_t cap = s_capacity ? s_capacity * 2 : 64;
        auto* grown = static_cast<qv_meta*>(std::realloc(s_rows, sizeof(qv_meta) * cap));
        if (!grown) return;  // the declaration is dropped
        s_rows = grown;
        s_capacity = cap;
    }
    if (s_origins.size() < s_count + 1) s_origins.resize(s_count + 1);
    s_origins[s_count] = s_declaring;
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

QV_API bool qv_meta_row_file(const qv_meta* row, char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    char path[k_path_size];
    if (!row_source(row, path)) return false;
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

namespace qv {

meta_library_scope::meta_library_scope(const char* library, const char* file)
    : saved_library_(s_declaring.library), saved_file_(s_declaring.file) {
    if (library) s_declaring.library = library;
    if (file && file[0] != '/') {
        // Kept absolute: the working folder may change before the source is asked for.
        char here[k_path_size];
        s_declaring.file = getcwd(here, sizeof here) ? std::string(here) + "/" + file : file;
    } else if (file) {
        s_declaring.file = file;
    }
}

meta_library_scope::~meta_library_scope() {
    s_declaring.library = std::move(saved_library_);
    s_declaring.file = std::move(saved_file_);
}

}  // namespace qv
