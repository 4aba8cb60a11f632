// The library manager: library.toml manifests found on disk, searched and installed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_toml.h"
#include "quovix/modules.h"
#include "quovix/util/utf8.h"

// The TOML reader is a library linked into the program; programs without it (tests of the
// runtime alone) still link, and their scans find no manifest readable.
#pragma weak qv_toml_open
#pragma weak qv_toml_close
#pragma weak qv_toml_str
#pragma weak qv_toml_int
#pragma weak qv_toml_int_array

namespace {

using quovix::util::utf8_copy;

struct libman {
    qv_manifest rows[QV_LIBMAN_MAX];
    int count = 0;
    char error[400] = "";
};

libman& state() {
    static libman s_libman;
    return s_libman;
}

void set_error(const char* format, const char* arg) {
    char text[sizeof state().error];
    std::snprintf(text, sizeof text, format, arg);
    utf8_copy(state().error, sizeof state().error, text);
}

// "%s/%s" of two parts, or false when it does not fit: a cut path names another file.
bool join(char* out, size_t size, const char* a, const char* b) {
    int n = std::snprintf(out, size, "%s/%s", a, b);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// build.shared and build.static: empty stays empty, absolute stays, others go under `dir`.
void resolve(char* field, size_t size, const char* dir, const char* value) {
    if (!value[0] || value[0] == '/') {
        utf8_copy(field, size, value);
    } else if (!join(field, size, dir, value)) {
        field[0] = '\0';  // too long to name the file: no path rather than a wrong one
    }
}

uint32_t pack_colour(const int32_t c[4]) {
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        int32_t v = std::clamp(c[i], 0, 255);
        packed |= static_cast<uint32_t>(v) << (8 * i);
    }
    return packed;
}

bool has_manifest(const char* path) {
    libman& lm = state();
    for (int i = 0; i < lm.count; ++i)
        if (std::strcmp(lm.rows[i].manifest_path, path) == 0) return true;
    return false;
}

// Reads one manifest into a new row; false when it cannot be read or has no name.
bool read_manifest(const char* path, const char* dir) {
    libman& lm = state();
    if (!qv_toml_open) {
        set_error("toml: falha ao abrir %s", path);
        return false;
    }
    qv_toml_doc* doc = qv_toml_open(path);
    if (!doc) {
        set_error("toml: falha ao abrir %s", path);
        return false;
    }
    qv_manifest row{};
    utf8_copy(row.name, sizeof row.name, qv_toml_str(doc, "library.name", ""));
    if (!row.name[0]) {
        qv_toml_close(doc);
        return false;
    }
    utf8_copy(row.version, sizeof row.version, qv_toml_str(doc, "library.version", ""));
    utf8_copy(row.category, sizeof row.category, qv_toml_str(doc, "library.category", ""));
    utf8_copy(row.description, sizeof row.description, qv_toml_str(doc, "library.description", ""));
    int32_t colour[4];
    qv_toml_int_array(doc, "library.color", colour, 4, 255);
    row.color = pack_colour(colour);
    qv_toml_int_array(doc, "library.dark", colour, 4, 255);
    row.dark = pack_colour(colour);
    utf8_copy(row.manifest_path, sizeof row.manifest_path, path);
    utf8_copy(row.directory, sizeof row.directory, dir);
    resolve(row.shared_library, sizeof row.shared_library, dir,
            qv_toml_str(doc, "build.shared", ""));
    resolve(row.static_library, sizeof row.static_library, dir,
            qv_toml_str(doc, "build.static", ""));
    utf8_copy(row.depends, sizeof row.depends, qv_toml_str(doc, "build.depends", ""));
    utf8_copy(row.bundle, sizeof row.bundle, qv_toml_str(doc, "library.bundle", ""));
    int64_t flag = qv_toml_int(doc, "library.private", 0);
    row.is_private =
        flag != 0 || std::strcmp(qv_toml_str(doc, "library.private", "0"), "true") == 0;
    qv_toml_close(doc);
    lm.rows[lm.count++] = row;
    return true;
}

int scan_dir(const char* dir, int depth) {
    DIR* d = opendir(dir);
    if (!d) return 0;  // an unreadable directory is skipped
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::strcmp(e->d_name, "build") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    // Directory order differs between file systems; a sorted scan lists the same way anywhere.
    std::sort(names.begin(), names.end());
    int added = 0;
    for (const std::string& name : names) {
        char path[512];
        if (!join(path, sizeof path, dir, name.c_str())) continue;
        struct stat st;
        if (stat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0) added += scan_dir(path, depth - 1);
        } else if (S_ISREG(st.st_mode) && name == "library.toml") {
            if (state().count >= QV_LIBMAN_MAX || has_manifest(path)) continue;
            if (read_manifest(path, dir)) ++added;
        }
    }
    return added;
}

// Letter case ignored byte by byte as in the POSIX locale: only A to Z fold.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_nocase(const char* haystack, const char* needle) {
    size_t n = std::strlen(needle);
    for (const char* h = haystack; *h; ++h) {
        size_t i = 0;
        while (i < n && h[i] && fold(h[i]) == fold(needle[i])) ++i;
        if (i == n) return true;
    }
    return n == 0;
}

}  // namespace

QV_API bool qv_libman_init(qv_rt* rt) {
    libman& lm = state();
    lm.count = 0;
    lm.error[0] = '\0';
    bool ok = qv_api_init(rt);
    if (ok) qv_api_adopt_all();
    return ok;
}

QV_API void qv_libman_shutdown(void) {
    state().count = 0;
    qv_api_shutdown();
}

QV_API const char* qv_libman_last_error(void) { return state().error; }

QV_API void qv_libman_clear(void) { state().count = 0; }

QV_API int qv_libman_count(void) { return state().count; }

QV_API const qv_manifest* qv_libman_entry(int index) {
    libman& lm = state();
    return index >= 0 && index < lm.count ? &lm.rows[index] : nullptr;
}

QV_API int qv_libman_scan(const char* directory, int depth) {
    if (!directory || !*directory) return 0;
    return scan_dir(directory, depth);
}

// The program's own places, never the working directory: started from any folder, the
// list is the same, and a folder's manifests cannot offer its code as a library.
QV_API int qv_libman_scan_defaults(void) {
    int added = 0;
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && static_cast<size_t>(n) < sizeof exe - 1) {
        exe[n] = '\0';
        if (char* slash = std::strrchr(exe, '/')) {
            *slash = '\0';
            // The source tree's libraries as seen from build/, then installed layouts.
            for (const char* place :
                 {"/../libraries", "/../share/quovix/libraries", "/../lib/quovix/libraries"}) {
                char dir[1100], real[PATH_MAX];
                std::snprintf(dir, sizeof dir, "%s%s", exe, place);
                // Without the "..": the cards show the path a user would type.
                if (realpath(dir, real)) added += qv_libman_scan(real, 3);
            }
        }
    }
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::string dir = std::string(home) + "/.quovix/libraries";
        added += qv_libman_scan(dir.c_str(), 3);
    }
    return added;
}

QV_API bool qv_libman_loaded(int index) {
    const qv_manifest* row = qv_libman_entry(index);
    return row && qv_api_is_loaded(row->name);
}

QV_API int qv_libman_install(int index) {
    const qv_manifest* row = qv_libman_entry(index);
    if (!row) return -1;
    int module = qv_api_load(row->shared_library);
    utf8_copy(state().error, sizeof state().error, module < 0 ? qv_api_last_error() : "");
    return module;
}

QV_API int qv_libman_search_ex(const char* query, const char* category, bool include_private,
                               int* indexes, int maximum) {
    libman& lm = state();
    if (!indexes || maximum < 1 || lm.count == 0) return 0;
    bool any_category = !category || !*category || std::strcmp(category, "Tudo") == 0;
    bool any_text = !query || !*query;
    int found = 0;
    for (int i = 0; i < lm.count && found < maximum; ++i) {
        const qv_manifest& r = lm.rows[i];
        if (r.is_private && !include_private) continue;
        if (!any_category && std::strcmp(category, r.category) != 0) continue;
        if (!any_text && !contains_nocase(r.name, query) && !contains_nocase(r.category, query) &&
            !contains_nocase(r.description, query))
            continue;
        indexes[found++] = i;
    }
    return found;
}

QV_API int qv_libman_search(const char* query, const char* category, int* indexes, int maximum) {
    return qv_libman_search_ex(query, category, false, indexes, maximum);
}

QV_API int qv_libman_categories(char (*names)[48], int maximum) {
    libman& lm = state();
    if (!names || maximum < 1) return 0;
    int count = 0;
    for (int i = 0; i < lm.count && count < maximum; ++i) {
        const char* c = lm.rows[i].category;
        if (!c[0]) continue;
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k) seen = std::strcmp(names[k], c) == 0;
        if (!seen) utf8_copy(names[count++], 48, c);
    }
    return count;
}
