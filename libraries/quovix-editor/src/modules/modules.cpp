// The editor's code modules (widgets, image editor, file dialog), loaded through the
// module manager and bound by symbol name into the three tables the program exports.
// Each table is bound on its own and all or nothing: the widgets are required, the image
// editor and the file dialog optional. A table is called only while it holds the entries
// of a module copy that is loaded; since module code is never unmapped, a failed rebind
// keeps the entries of the copy that still serves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ed.h"

qv_ed_w_table qv_ed_w;
qv_ed_img_table qv_ed_img;
qv_ed_files_table qv_ed_files;

namespace {

struct module_row {
    const char* name;
    const char* file;
};

const module_row s_modules[ED_MODULES] = {
    {"quovix-editor-widgets", "libquovix-editor-widgets.so"},
    {"quovix-editor-image", "libquovix-editor-image.so"},
    {"quovix-editor-files", "libquovix-editor-files.so"},
};

// Slot names in table order; a table is a run of function pointers.
const char* const s_widget_symbols[] = {
    "qv_ew_col_mul",     "qv_ew_fill_rect",     "qv_ew_fill_rrect",  "qv_ew_fill_circle",
    "qv_ew_stroke_rect", "qv_ew_stroke_circle", "qv_ew_line",        "qv_ew_text_c",
    "qv_ew_text_width",  "qv_ew_in_rect",       "qv_ew_text_f",      "qv_ew_icon",
    "qv_ew_shadow",      "qv_ew_anim_now",      "qv_ew_ripple_down", "qv_ew_ripple_up",
    "qv_ew_ripple",
};
const char* const s_image_symbols[] = {
    "qv_editor_image_view",    "qv_editor_image_click",     "qv_editor_image_drag",
    "qv_editor_image_release", "qv_editor_image_load_file", "qv_editor_image_save",
    "qv_editor_image_ensure",  "qv_editor_image_sel_reset", "qv_editor_image_sel_commit",
    "qv_editor_image_zoom",
};
const char* const s_files_symbols[] = {
    "qv_editor_files_open",   "qv_editor_files_close", "qv_editor_files_view",
    "qv_editor_files_click",  "qv_editor_files_key",   "qv_editor_files_text",
    "qv_editor_files_scroll",
};

static_assert(sizeof s_widget_symbols / sizeof(char*) * sizeof(void*) == sizeof(qv_ed_w_table));
static_assert(sizeof s_image_symbols / sizeof(char*) * sizeof(void*) == sizeof(qv_ed_img_table));
static_assert(sizeof s_files_symbols / sizeof(char*) * sizeof(void*) == sizeof(qv_ed_files_table));

struct table_row {
    const char* module;
    const char* const* symbols;
    size_t count;
    void* table;
};

const table_row s_tables[ED_MODULES] = {
    {"quovix-editor-widgets", s_widget_symbols, 17, &qv_ed_w},
    {"quovix-editor-image", s_image_symbols, 10, &qv_ed_img},
    {"quovix-editor-files", s_files_symbols, 7, &qv_ed_files},
};

// The directory the previous module of this load was found in; the next ones are looked
// for there too. Emptied at each load, so one editor's find never steers a later one's.
char s_found_dir[ED_PRELOAD_PATH];

bool program_dir(char* dir, size_t size) {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || (size_t)n >= 512) return false;
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    if (!slash) return false;
    *slash = 0;
    std::snprintf(dir, size, "%s", exe[0] ? exe : "/");
    return true;
}

bool regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The first candidate that is a regular file; a candidate that does not fit is skipped,
// never cut. Only places beside the program or named by QUOVIX_ED_MODULES: the working
// directory is never searched, so starting the editor in a folder never runs its code.
bool find_module(const module_row& m, char* out, size_t size) {
    char dir[1024];
    bool have_dir = program_dir(dir, sizeof dir);
    const char* extra = std::getenv("QUOVIX_ED_MODULES");
    char cand[6][1024];
    int32_t n = 0;
    auto add = [&](int len) {
        if (len > 0 && (size_t)len < sizeof cand[0]) ++n;
    };
    if (have_dir) {
        // A build tree that keeps its plug-ins inside itself (the sanitizer build) first.
        add(std::snprintf(cand[n], sizeof cand[n],
                          "%s/libraries/quovix-editor/libraries/%s/build/%s", dir, m.name, m.file));
        add(std::snprintf(cand[n], sizeof cand[n],
                          "%s/../libraries/quovix-editor/libraries/%s/build/%s", dir, m.name,
                          m.file));
        add(std::snprintf(cand[n], sizeof cand[n], "%s/../lib/quovix-editor/%s", dir, m.file));
        add(std::snprintf(cand[n], sizeof cand[n], "%s/%s", dir, m.file));
    }
    if (s_found_dir[0]) add(std::snprintf(cand[n], sizeof cand[n], "%s/%s", s_found_dir, m.file));
    if (extra && extra[0]) add(std::snprintf(cand[n], sizeof cand[n], "%s/%s", extra, m.file));
    for (int32_t i = 0; i < n; ++i) {
        if (!regular_file(cand[i]) || std::strlen(cand[i]) >= size) continue;
        std::strcpy(out, cand[i]);
        return true;
    }
    return false;
}

// Binds one table all or nothing; a missing symbol leaves it as it was.
bool bind_table(const table_row& t) {
    void* found[17];
    for (size_t i = 0; i < t.count; ++i) {
        found[i] = qv_api_code_symbol(t.module, t.symbols[i]);
        if (!found[i]) return false;
    }
    std::memcpy(t.table, found, t.count * sizeof(void*));
    return true;
}

void clear_tables() {
    std::memset(&qv_ed_w, 0, sizeof qv_ed_w);
    std::memset(&qv_ed_img, 0, sizeof qv_ed_img);
    std::memset(&qv_ed_files, 0, sizeof qv_ed_files);
}

// Binds every table whose module is loaded; true when the widgets are bound.
bool bind_all(ed_state* ed) {
    bool widgets = false;
    for (int32_t i = 0; i < ED_MODULES; ++i) {
        if (!qv_api_code_handle(s_tables[i].module)) continue;
        bool ok = bind_table(s_tables[i]);
        if (i == 0) widgets = ok;
    }
    (void)ed;
    return widgets;
}

// Appends a load failure ("dlopen: <path>: <reason>") to what out (size bytes) holds. When
// it does not fit, the module path it names gives way in its middle, as the library loads'
// messages do, so the reason after it is kept whole; a failure naming no module path, or
// with no room left for one, is shortened in its middle as a whole.
void append_failure(char* out, size_t size, const char* failure, const char* module_path) {
    size_t have = std::strlen(out);
    if (have + 1 >= size) return;
    char* at = out + have;
    size_t room = size - have;  // with the NUL
    size_t length = std::strlen(failure);
    if (length < room) {
        std::memcpy(at, failure, length + 1);
        return;
    }
    const char* named = module_path && module_path[0] ? std::strstr(failure, module_path) : nullptr;
    size_t path_length = named ? std::strlen(module_path) : 0;
    size_t rest = length - path_length;  // before and after the path
    constexpr size_t least = 3 + 8;      // the mark and a few characters on each side
    if (!named || rest + least >= room) {
        quovix::util::utf8_copy_middle(at, room, failure);
        return;
    }
    size_t before = static_cast<size_t>(named - failure);
    char path[sizeof ed_state::module_text];
    quovix::util::utf8_copy_middle(path, std::min(room - rest, sizeof path), module_path);
    std::snprintf(at, room, "%.*s%s%s", static_cast<int>(before), failure, path,
                  named + path_length);
}

// The path of the code module a reload failure names, or null.
const char* failed_module_path(const char* failure) {
    const char* found = nullptr;
    size_t longest = 0;
    for (int i = 0; i < qv_api_code_count(); ++i) {
        const char* path = qv_api_code_path(i);
        size_t n = path ? std::strlen(path) : 0;
        if (n > longest && std::strstr(failure, path)) found = path, longest = n;
    }
    return found;
}

}  // namespace

bool ed_widgets_bound(void) { return qv_ed_w.col_mul != nullptr; }
bool ed_image_bound(void) { return qv_ed_img.view != nullptr; }
bool ed_files_bound(void) { return qv_ed_files.open != nullptr; }

bool qv_ed_modules_load(ed_state* ed) {
    if (!qv_api_runtime()) qv_api_init(ed->runtime);
    qv_api_code_unload_all();
    clear_tables();
    ed->modules_loaded = 0;
    ed->module_count = 0;
    s_found_dir[0] = 0;
    char missing[160] = "";
    char failed[160] = "";
    for (int32_t i = 0; i < ED_MODULES; ++i) {
        const module_row& m = s_modules[i];
        char path[1024];
        if (!find_module(m, path, sizeof path)) {
            // The widgets are required; the image editor and file dialog may be absent.
            if (i == 0) {
                std::snprintf(ed->module_text, sizeof ed->module_text, "modulo nao encontrado: %s",
                              m.file);
                return false;
            }
            std::snprintf(missing + std::strlen(missing), sizeof missing - std::strlen(missing),
                          " sem %s", m.file);
            continue;
        }
        char* slash = std::strrchr(path, '/');
        size_t dir_len = slash ? (size_t)(slash - path) : 0;
        if (dir_len < sizeof s_found_dir) {
            std::memcpy(s_found_dir, path, dir_len);
            s_found_dir[dir_len] = 0;
        }
        if (qv_api_code_load(m.name, path) < 0) {
            // A module found that fails is named with the reason, never taken for an absent one.
            std::fprintf(stderr, "quovix-editor: o módulo %s não carregou (%s)\n", path,
                         qv_api_last_error());
            ed->module_text[0] = 0;
            append_failure(ed->module_text, sizeof ed->module_text, qv_api_last_error(), path);
            if (i == 0) return false;
            char said[sizeof ed->status];
            std::snprintf(said, sizeof said, "Módulo %s não carregou: ", m.file);
            append_failure(said, sizeof said, qv_api_last_error(), path);
            ed_status(ed, false, "%s", said);
            std::snprintf(failed + std::strlen(failed), sizeof failed - std::strlen(failed),
                          " - %s falhou", m.file);
            continue;
        }
        std::snprintf(ed->module_dir, sizeof ed->module_dir, "%s", s_found_dir);
        ++ed->module_count;
    }
    if (!bind_all(ed)) {
        clear_tables();
        return false;
    }
    ed->modules_loaded = 1;
    std::snprintf(ed->module_text, sizeof ed->module_text, "Bundle do editor carregado (%s)%s%s",
                  ed_cut<100>(qv_api_code_count() > 0 ? ed->module_dir : "?").text, missing,
                  failed);
    return true;
}

bool ed_files_settled(ed_settle* s, bool changed, int count, const char* (*path)(int)) {
    if (!changed) return s->waiting = false;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int i = 0; i < count; ++i) {
        struct stat st;
        const char* file = path(i);
        if (!file || !file[0] || stat(file, &st) != 0) continue;
        mix(static_cast<uint64_t>(i));
        mix(static_cast<uint64_t>(st.st_mtim.tv_sec));
        mix(static_cast<uint64_t>(st.st_mtim.tv_nsec));
        mix(static_cast<uint64_t>(st.st_size));
        mix(static_cast<uint64_t>(st.st_ino));
    }
    bool settled = s->waiting && h == s->seen;
    s->seen = h;
    s->waiting = !settled;
    return settled;
}

bool qv_ed_modules_check(ed_state* ed) {
    static ed_settle s_codes;
    bool changed = ed->modules_loaded && qv_api_code_changed();
    if (!ed_files_settled(&s_codes, changed, qv_api_code_count(), qv_api_code_path)) return false;
    // Only the modules whose own file changed: every other copy keeps serving as it is.
    qv_api_code_reload_changed();
    // The reload names the last file that failed, with the reason; its old copy serves on.
    std::string failure = qv_api_last_error();
    if (!failure.empty()) std::fprintf(stderr, "quovix-editor: %s\n", failure.c_str());
    bool ok = bind_all(ed) && failure.empty();
    ++ed->module_reloads;
    // A failed rebind keeps the old entries, so the checks go on and a fixed file is taken.
    ed->modules_loaded = ed_widgets_bound() ? 1 : 0;
    std::snprintf(ed->module_text, sizeof ed->module_text, "Editor recarregado (%d)%s%s",
                  ed->module_reloads, ok ? "" : " - FALHOU", failure.empty() ? "" : ": ");
    append_failure(ed->module_text, sizeof ed->module_text, failure.c_str(),
                   failed_module_path(failure.c_str()));
    ed_status(ed, ok, "%s", ed->module_text);
    return true;
}

void ed_modules_unbind(void) { clear_tables(); }
