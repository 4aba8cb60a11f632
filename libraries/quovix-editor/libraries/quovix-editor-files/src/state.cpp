// The file dialog's state and navigation: opening, listing, path folding, changing
// directory, accepting with the overwrite confirmation, keys, typed text and the wheel.
// Everything lives in the editor's record; the dialog opens and writes no chosen file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "fd.h"
#include "quovix/util/utf8.h"

namespace fd {

namespace {

// Keeps the state of a file dialog and decides what each event does to it. Opening picks the
// texts, filter and save mode by purpose, chooses a starting folder and lists it; keys, text and
// the wheel then change the name, selection and scroll. Folder changes go through chdir_to(),
// which checks the target before switching and calls scan(). accept() resolves the name to an
// absolute path, then enters a folder, asks about an overwrite, or calls commit(), which closes
// the dialog and hands the path on. The entry array is heap memory held by the record and freed on
// open and close.
struct purpose_row {
    const char* title;
    const char* button;
    const char* filter;
    uint8_t save;
};

// JPEG is read but never offered for saving: no library writes it.
const purpose_row s_purposes[14] = {
    {"Abrir arquivo", "Abrir", "", 0},
    {"Carregar library", "Carregar", ".so", 0},
    {"Abrir projeto", "Abrir", ".json .txt .sb", 0},
    {"Salvar projeto", "Salvar", ".json", 1},
    {"Exportar como JSON", "Exportar", ".json", 1},
    {"Exportar como XML", "Exportar", ".xml", 1},
    {"Exportar como CSV", "Exportar", ".csv", 1},
    {"Abrir imagem", "Abrir", ".png .jpg .jpeg .bmp .ppm .svg", 0},
    {"Salvar imagem", "Salvar", ".png .bmp .ppm", 1},
    {"Adicionar camada raster", "Adicionar", ".png .jpg .jpeg .bmp .ppm .svg", 0},
    {"Adicionar camada vetorial", "Adicionar", ".svg", 0},
    {"Abrir código", "Abrir", "", 0},
    {"Salvar código", "Salvar", "", 1},
    {"Exportar scratchblocks", "Exportar", ".txt", 1},
};

// The 1023 is what the 1024-byte path buffers of chdir_to() and accept() hold beside the
// terminator, so text and buffers have to change together.
const char k_too_long[] = "Caminho longo demais (mais de 1023 bytes): nada foi feito";

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Capacity starts at 64 and doubles (64, 128, 256). scan() resets only the count, so later
// listings reuse the block.
bool push_entry(fd_state* s, const fd_entry& e) {
    if (s->count >= s->capacity) {
        int32_t cap = s->capacity ? s->capacity * 2 : 64;
        // The result goes into its own variable because a failed realloc leaves the old block
        // valid, and s->entries must go on owning it.
        void* grown = std::realloc(s->entries, (size_t)cap * sizeof(fd_entry));
        if (!grown) return false;
        s->entries = static_cast<fd_entry*>(grown);
        s->capacity = cap;
    }
    s->entries[s->count++] = e;
    return true;
}

bool filter_match(const char* filter, const char* name) {
    const char* dot = std::strrchr(name, '.');
    // A name with no dot, or with just a leading one such as ".json", has no ending to match.
    if (!dot || dot == name) return false;
    size_t len = std::strlen(dot);
    for (const char* p = filter; *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        // Lengths are compared as well, so ".jpg" does not match ".jpeg". Case is ignored: "a.PNG"
        // passes the filter ".png .bmp".
        if ((size_t)(end - p) == len && strncasecmp(p, dot, len) == 0) return true;
        p = end;
    }
    return false;
}

// Sort order for qsort: the ".." row (kind 2), then folders (kind 1), then files (kind 0), each
// group by name without regard to case.
int cmp(const void* a, const void* b) {
    const fd_entry* x = static_cast<const fd_entry*>(a);
    const fd_entry* y = static_cast<const fd_entry*>(b);
    if ((x->kind == 2) != (y->kind == 2)) return x->kind == 2 ? -1 : 1;
    if (x->kind != y->kind) return x->kind == 1 ? -1 : 1;
    return strcasecmp(x->name, y->name);
}

// Rebuilds the listing from s->dir and drops selection and scroll, but leaves the name field
// alone. If the folder cannot be opened, the list stays empty and a message says why.
void scan(ed_state* ed) {
    fd_state* s = &ed->files;
    s->count = 0;
    s->last_clicked = -1;
    s->selected = -1;
    s->first_row = 0;
    DIR* dir = opendir(s->dir);
    if (!dir) {
        set_message(s, "Nao foi possivel abrir a pasta: %s",
                    quovix::util::cut_text<120>(std::strerror(errno)).text);
        return;
    }
    // The root has no parent to go up to. Elsewhere the row is made by hand, since the loop below
    // skips the "." and ".." that readdir returns.
    if (std::strcmp(s->dir, "/") != 0) {
        fd_entry up = {};
        std::strcpy(up.name, "..");
        up.kind = 2;
        push_entry(s, up);
    }
    while (dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
        if (n[0] == '.' && !s->show_hidden) continue;
        char full[1300];
        struct stat st;
        // stat follows symbolic links, so a link to a folder is listed as a folder, and one whose
        // target is gone is left out.
        if (!join(full, sizeof full, s->dir, n) || stat(full, &st) != 0) continue;
        bool is_directory = S_ISDIR(st.st_mode);
        // Folders pass whatever the filter says, otherwise one could not walk through them to a
        // matching file.
        if (!is_directory && !s->all_files && s->filter[0] && !filter_match(s->filter, n)) continue;
        if (std::strlen(n) > 255) continue;  // never listed under a cut name
        fd_entry e = {};
        std::strcpy(e.name, n);
        e.kind = is_directory ? 1 : 0;
        e.size = (int64_t)st.st_size;
        e.mtime = (int64_t)st.st_mtime;
        // When memory runs out the rows gathered so far are kept, and the directory is still
        // closed and the list sorted.
        if (!push_entry(s, e)) break;
    }
    closedir(dir);
    if (s->count > 1) std::qsort(s->entries, (size_t)s->count, sizeof(fd_entry), cmp);
    // Finds the row of the name already in the field, which is how a starting name gets selected.
    // It has to come after the sort, which moves the indexes.
    if (s->name[0])
        for (int32_t i = 0; i < s->count; ++i)
            if (!std::strcmp(s->entries[i].name, s->name)) {
                s->selected = i;
                break;
            }
}

void add_place(fd_state* s, const char* label, const char* path) {
    // The length check is what the strcpy below relies on. Missing folders are skipped silently.
    if (s->place_count >= 8 || !is_dir(path) || std::strlen(path) > 511) return;
    // A folder already present keeps its first label: if the working directory is the home folder,
    // no second row appears for it.
    for (int32_t i = 0; i < s->place_count; ++i)
        if (!std::strcmp(s->place_path[i], path)) return;
    quovix::util::utf8_copy(s->place_label[s->place_count], 40, label);
    std::strcpy(s->place_path[s->place_count], path);
    ++s->place_count;
}

// Tries `first` under the home folder and then `second`, if there is one. When neither is a
// folder, add_place() drops the entry.
void add_home_place(fd_state* s, const char* home, const char* label, const char* first,
                    const char* second) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s", home, first);
    if (!is_dir(path) && second) std::snprintf(path, sizeof path, "%s/%s", home, second);
    add_place(s, label, path);
}

// getcwd can fail, for instance when the path does not fit, and the root then stands in.
void working_dir(char* out, size_t size) {
    if (!getcwd(out, size)) std::snprintf(out, size, "/");
}

// The candidate path of a name in the dialog's folder, folded; false when it does not fit.
bool candidate(const fd_state* s, const char* n, char* out, size_t size) {
    // Three forms are accepted: absolute, "~" or "~/..." when HOME is set, and names relative to
    // the dialog's folder. In "/home/u", "../a.txt" becomes "/home/u/../a.txt" and folds to
    // "/home/a.txt". A name like "~x" is an ordinary relative name.
    const char* home = std::getenv("HOME");
    int len;
    if (n[0] == '/')
        len = std::snprintf(out, size, "%s", n);
    else if (n[0] == '~' && (n[1] == '/' || n[1] == 0) && home)
        len = std::snprintf(out, size, "%s%s", home, n + 1);
    else
        len = join(out, size, s->dir, n) ? (int)std::strlen(out) : -1;
    // snprintf returns the length it wanted to write, so this comparison detects a cut path before
    // it is folded.
    return len >= 0 && (size_t)len < size && normalize(out, size);
}

// Expects a folded path without a trailing slash: "/a/b.txt" gives "/a", while "/a" gives "/".
void parent_of(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        std::snprintf(out, size, "/");
    else
        std::snprintf(out, size, "%.*s", (int)(slash - path), path);
}

void commit(ed_state* ed, const char* path) {
    fd_state* s = &ed->files;
    char chosen[1024];
    std::snprintf(chosen, sizeof chosen, "%s", path);
    // Closing leaves s->dir as it is, so the next opening starts in the folder of the file chosen
    // here.
    parent_of(chosen, s->dir, sizeof s->dir);
    // Path and purpose are both copied out before the close, so the final call works on a closed
    // dialog without depending on its fields.
    int32_t purpose = s->purpose;
    qv_editor_files_close(ed);
    path_commit(ed, purpose, chosen);
}

// A name typed over the base that names a folder is that folder, whatever ending the
// starting name keeps after it: `path` becomes the folder's when it is one.
void typed_folder(ed_state* ed, char* path, size_t size) {
    fd_state* s = &ed->files;
    // With "docs.json" in the field and a kept ending of 5 bytes, "docs" is tried as a folder.
    // With no ending kept, or nothing before it, the path stays as it was.
    size_t kept = (size_t)te_kept_ending(ed, s->name), len = std::strlen(s->name);
    if (kept == 0 || kept >= len) return;
    char typed[sizeof s->name], folder[1024];
    std::snprintf(typed, sizeof typed, "%.*s", (int)(len - kept), s->name);
    if (candidate(s, typed, folder, sizeof folder) && is_dir(folder) && std::strlen(folder) < size)
        std::strcpy(path, folder);
}

// In open mode a chosen folder empties the field, because accept() enters the selected row only
// when the name is empty. In save mode the name stays, so that it can be saved elsewhere.
void list_name(fd_state* s, int32_t index) {
    const fd_entry& e = s->entries[index];
    if (e.kind == 0)
        set_name(s, e.name);
    else if (!s->save_mode)
        s->name[0] = 0;
}

}  // namespace

uint32_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

bool is_dir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A message that is not empty also takes 30 units from the list in compute_layout(), which can
// lower the number of visible rows.
void set_message(fd_state* s, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    quovix::util::utf8_copy(s->message, sizeof s->message, text);
}

void set_name(fd_state* s, const char* name) {
    quovix::util::utf8_copy(s->name, sizeof s->name, name);
}

name_watch::name_watch(ed_state* ed) : ed_(ed) {
    std::memcpy(before_, ed->files.name, sizeof before_);
}

name_watch::~name_watch() {
    fd_state* s = &ed_->files;
    // Leaves the caret alone when the text editing state belongs to another field, or when the
    // operation did not change the name.
    if (ed_->te.buffer != s->name || std::strcmp(before_, s->name) == 0) return;
    // The starting name back (a save's, in the folder entered) starts as it first did.
    if (s->initial_name[0] && std::strcmp(s->name, s->initial_name) == 0)
        te_start_name(ed_, s->name);
    else
        ed_->te.caret = ed_->te.anchor = (int32_t)std::strlen(s->name);
}

bool join(char* out, size_t size, const char* dir, const char* name) {
    size_t dl = std::strlen(dir);
    // Avoids a doubled separator at the root: "/" and "etc" give "/etc".
    bool slash = dl > 0 && dir[dl - 1] == '/';
    // Measures with a null buffer first, so that `out` is untouched when the result does not fit.
    int len = std::snprintf(nullptr, 0, slash ? "%s%s" : "%s/%s", dir, name);
    if (len < 0 || (size_t)len >= size) return false;
    std::snprintf(out, size, slash ? "%s%s" : "%s/%s", dir, name);
    return true;
}

bool normalize(char* path, size_t size) {
    char out[4096];
    // n is the length of `out`, which begins as the root and ends in a slash only while it is the
    // root. "/a/./b//../c" goes through "/a", "/a/b" and "/a" again to "/a/c". The folding is
    // purely textual and does not look at symbolic links.
    size_t cap = std::min(size, sizeof out), n = 1;
    out[0] = '/';
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        size_t len = (size_t)(end - p);
        if (len == 0 || (len == 1 && p[0] == '.')) {
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 1 && out[n - 1] != '/') --n;
            // Drops the separator left before the removed part. At the root n is already 1, so
            // ".." stays there.
            if (n > 1) --n;
        } else {
            // The length needed leaves out the terminator, which is why a result equal to the
            // capacity is refused.
            size_t need = n + (n > 1 ? 1 : 0) + len;
            if (need >= cap) return false;
            if (n > 1) out[n++] = '/';
            std::memcpy(out + n, p, len);
            n += len;
        }
        p = end;
    }
    out[n] = 0;
    // The path is written only here, once everything is known to fit.
    std::memcpy(path, out, n + 1);
    return true;
}

void compute_layout(const ed_state* ed, layout* o) {
    float W = (float)ed->window_w, H = (float)ed->window_h;
    float M = W >= 600 ? 48 : 16;
    // A 1280 by 720 window has a margin of 48 and gives a 900 by 580 dialog at (190, 70).
    float w = std::min(W - M, 900.0f), h = std::min(H - M, 580.0f);
    float x = (W - w) / 2, y = (H - h) / 2;
    o->dialog = {x, y, w, h};
    o->close_x = x + w - 32, o->close_y = y + 32;
    o->L = x + 14, o->R = x + w - 14;
    o->up = {o->L, y + 67, 32, 30};
    o->crumbs = {o->L + 40, y + 67, o->R - (o->L + 40), 30};
    // Below 560 units the side panel goes away, and the bottom band grows from 100 to 148 so that
    // the buttons get a row under the checkboxes.
    bool panel = w >= 560;
    o->PW = panel ? 196 : 0;
    o->B = panel ? y + h - 100 : y + h - 148;
    o->places = {x, y + 104, o->PW, o->B - (y + 104)};
    o->LX = x + o->PW, o->LW = w - o->PW, o->T = y + 104, o->LT = o->T + 26;
    o->LH = o->B - o->LT, o->E = o->LX + o->LW;
    // A 0 marks a column that is left out. The size column goes first as the list narrows, then
    // the date, and the name extends to the first column still present.
    o->size_col = o->LW >= 520 ? o->E - 250 : 0;
    o->date_col = o->LW >= 340 ? o->E - 140 : 0;
    o->name_end = o->size_col ? o->size_col : o->date_col ? o->date_col : o->E - 12;
    // A message takes the list's last 30 units: the rows end above it.
    o->rows = std::max((int32_t)((o->LH - (ed->files.message[0] ? 30 : 0)) / 32), 1);
    o->name = {o->L + 56, o->B + 14, o->R - (o->L + 56), 30};
    o->check_top = o->B + 56;
    o->hidden_x = panel ? o->L + 210 : o->L + 180;
    float top = panel ? o->B + 56 : o->B + 104;
    o->confirm_btn = {o->R - 104, top, 104, 36};
    o->cancel_btn = {o->R - 218, top, 104, 36};
    // The accepted types follow "Todos os arquivos" whole: "Mostrar ocultos" stands after
    // them, as far as the row leaves it room before the buttons beside it.
    auto text_w = [](const char* t, float size) {
        return qv_ed_w.text_width ? qv_ed_w.text_width(t, size) : 0.0f;
    };
    o->hint_x = o->L + 28 + text_w("Todos os arquivos", 14) + 10;
    if (ed->files.filter[0]) {
        char hint[80];
        std::snprintf(hint, sizeof hint, "(%s)", ed->files.filter);
        // The 150 units kept before `end` are for the checkbox, and the maximum below stops it
        // from moving left of its usual place.
        float end = panel ? o->cancel_btn.x - 8 : o->R;
        float after = std::min(o->hint_x + text_w(hint, 12) + 16, end - 150);
        o->hidden_x = std::max(o->hidden_x, after);
    }
    o->box = {x + (w - 420) / 2, y + (h - 150) / 2, 420, 150};
}

// The folder changes only after the path has been found to fit, fold and name a directory. On
// failure the dialog stays where it was and shows a message.
void chdir_to(ed_state* ed, const char* path) {
    fd_state* s = &ed->files;
    char folded[1024];
    if (std::strlen(path) >= sizeof folded) {
        set_message(s, "%s", k_too_long);
        return;
    }
    std::strcpy(folded, path);
    if (!normalize(folded, sizeof folded)) {
        set_message(s, "%s", k_too_long);
        return;
    }
    if (!is_dir(folded)) {
        set_message(s, "Pasta nao encontrada: %s", quovix::util::cut_middle<150>(folded).text);
        return;
    }
    std::strcpy(s->dir, folded);
    // Cleared before the scan, because scan() may set a message of its own.
    s->message[0] = 0;
    s->confirm = 0;
    scan(ed);
}

void enter(ed_state* ed, int32_t index) {
    fd_state* s = &ed->files;
    if (index < 0 || index >= s->count || s->entries[index].kind == 0) return;
    // The path is built in a local buffer since the scan that follows overwrites the entries it
    // came from. The ".." of the parent row is folded away in chdir_to().
    char path[1300];
    if (!join(path, sizeof path, s->dir,
              s->entries[index].kind == 2 ? ".." : s->entries[index].name)) {
        set_message(s, "%s", k_too_long);
        return;
    }
    chdir_to(ed, path);
}

void ensure_visible(ed_state* ed) {
    fd_state* s = &ed->files;
    if (s->selected < 0) return;
    layout g;
    compute_layout(ed, &g);
    // Scrolls no further than needed: with 10 rows shown from row 0, selecting row 12 makes row 3
    // the first.
    if (s->selected < s->first_row) s->first_row = s->selected;
    if (s->selected >= s->first_row + g.rows) s->first_row = s->selected - g.rows + 1;
    if (s->first_row < 0) s->first_row = 0;
}

// scan() drops the selection and the scroll position; the row whose name is in the field is then
// found again and brought into view.
void rescan_keep(ed_state* ed) {
    fd_state* s = &ed->files;
    char keep[256];
    std::memcpy(keep, s->name, sizeof keep);
    scan(ed);
    std::memcpy(s->name, keep, sizeof keep);
    ensure_visible(ed);
}

void accept(ed_state* ed, bool confirmed) {
    fd_state* s = &ed->files;
    s->message[0] = 0;
    // With an empty field, accepting only works on a selected folder or the parent row, which is
    // entered.
    if (!s->name[0]) {
        if (s->selected >= 0 && s->selected < s->count && s->entries[s->selected].kind != 0)
            enter(ed, s->selected);
        return;
    }
    char path[1024];
    if (!candidate(s, s->name, path, sizeof path)) {
        set_message(s, "%s", k_too_long);
        return;
    }
    // The full name is tried as a folder first, and without its kept ending only if that fails.
    if (!is_dir(path)) typed_folder(ed, path, sizeof path);
    if (is_dir(path)) {
        chdir_to(ed, path);
        // The starting name comes back in save mode so that it can be used in the folder just
        // entered; in open mode the field is emptied for a new choice.
        if (s->save_mode)
            std::memcpy(s->name, s->initial_name, sizeof s->name);
        else
            s->name[0] = 0;
        return;
    }
    if (!s->save_mode) {
        if (!exists(path))
            set_message(s, "Arquivo nao encontrado: %s",
                        quovix::util::cut_middle<150>(s->name).text);
        else
            commit(ed, path);
        return;
    }
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    // A name without an ending gets the first one of the filter: "mapa" with ".png .bmp .ppm"
    // becomes "mapa.png". Showing all files turns this off, and an ending already typed is kept as
    // it is.
    if ((!dot || dot == base) && s->filter[0] && !s->all_files) {
        const char* f = s->filter;
        while (*f == ' ') ++f;
        size_t tl = 0;
        while (f[tl] && f[tl] != ' ') ++tl;
        tl = std::min<size_t>(tl, 23);
        size_t pl = std::strlen(path);
        if (pl + tl < sizeof path) {
            std::memcpy(path + pl, f, tl);
            path[pl + tl] = 0;
        }
    }
    char parent[1024];
    parent_of(path, parent, sizeof parent);
    // A typed name can bring folders of its own, such as "novo/a.json", and the dialog creates
    // none.
    if (!is_dir(parent)) {
        set_message(s, "A pasta nao existe: %s", quovix::util::cut_middle<150>(parent).text);
        return;
    }
    // Checked after the ending was added, so the question is about the file that would really be
    // replaced. Setting `confirm` makes the key handler wait for an answer and call again with
    // `confirmed` true.
    if (exists(path) && !confirmed) {
        const char* b = std::strrchr(path, '/');
        set_name(s, s->name[0] == '/' ? path : (b ? b + 1 : path));
        s->confirm = 1;
        return;
    }
    commit(ed, path);
}

// Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
void size_str(char* out, size_t size, int64_t bytes) {
    if (bytes < 1024)
        std::snprintf(out, size, "%lld B", (long long)bytes);
    else if (bytes < 1048576)
        std::snprintf(out, size, "%.1f KB", bytes / 1024.0);
    else if (bytes >= 1073741824LL)
        std::snprintf(out, size, "%.1f GB", bytes / 1073741824.0);
    else
        std::snprintf(out, size, "%.1f MB", bytes / 1048576.0);
}

}  // namespace fd

QV_EXTERN_C void qv_editor_files_open(ed_state* ed, int32_t purpose, const char* initial_name) {
    fd_state* s = &ed->files;
    // Frees the list of an earlier opening, in case the dialog was not closed in between.
    std::free(s->entries);
    s->entries = nullptr;
    s->count = s->capacity = 0;
    // The unsigned cast sends negative purposes to row 0 along with those past the end. The
    // purpose itself is stored unchanged and goes to path_commit().
    const fd::purpose_row& row = fd::s_purposes[(uint32_t)purpose < 14 ? (uint32_t)purpose : 0];
    std::snprintf(s->title, sizeof s->title, "%s", row.title);
    std::snprintf(s->button, sizeof s->button, "%s", row.button);
    std::snprintf(s->filter, sizeof s->filter, "%s", row.filter);
    s->save_mode = row.save;
    s->open = 1;
    s->purpose = purpose;
    s->confirm = 0;
    s->all_files = 0;
    s->message[0] = 0;
    char cwd[1024];
    fd::working_dir(cwd, sizeof cwd);
    // The folder of the last use is kept as long as it still exists; otherwise the working
    // directory takes its place.
    if (!s->dir[0] || !fd::is_dir(s->dir)) std::snprintf(s->dir, sizeof s->dir, "%s", cwd);
    s->name[0] = 0;
    const char* init = initial_name ? initial_name : "";
    const char* slash = std::strrchr(init, '/');
    const char* name = init;
    // With "maps/a.json" and a working directory of "/home/u", the dialog opens in "/home/u/maps"
    // with "a.json" in the field. If that folder does not exist, only the name part is used.
    if (slash) {
        char folder[2048];
        int len = (int)(slash - init);
        int made = init[0] == '/' ? std::snprintf(folder, sizeof folder, "%.*s", len, init)
                                  : std::snprintf(folder, sizeof folder, "%s/%.*s", cwd, len, init);
        if (!folder[0]) std::strcpy(folder, "/");
        // Folding against the size of s->dir, not of the local buffer, is what lets the strcpy
        // below fit.
        if (made >= 0 && (size_t)made < sizeof folder && fd::normalize(folder, sizeof s->dir) &&
            fd::is_dir(folder))
            std::strcpy(s->dir, folder);
        name = slash + 1;
    }
    // A name longer than the field is refused rather than cut into another file's name.
    if (std::strlen(name) < sizeof s->name)
        std::strcpy(s->name, name);
    else
        fd::set_message(s, "%s", "Nome longo demais: o campo guarda ate 255 bytes");
    // Kept for accept(), which restores it after entering a folder, and for name_watch, which
    // recognises it.
    std::memcpy(s->initial_name, s->name, sizeof s->name);
    s->place_count = 0;
    const char* home = std::getenv("HOME");
    if (home && home[0]) {
        fd::add_place(s, "Pasta pessoal", home);
        fd::add_home_place(s, home, "Área de Trabalho", "Área de Trabalho", "Desktop");
        fd::add_home_place(s, home, "Documentos", "Documentos", "Documents");
        fd::add_home_place(s, home, "Downloads", "Downloads", nullptr);
        fd::add_home_place(s, home, "Imagens", "Imagens", "Pictures");
    }
    char wd[512];
    if (getcwd(wd, sizeof wd)) fd::add_place(s, "Pasta de trabalho", wd);
    fd::add_place(s, "Raiz do sistema", "/");
    fd::scan(ed);
    // When opening, a name that matches no listed row is dropped; when saving, a name that does
    // not exist yet is normal and stays.
    if (!s->save_mode && s->selected < 0) s->name[0] = 0;
    fd::ensure_visible(ed);
    // The name starts with its base selected, as every file name's field does.
    te_start_name(ed, s->name);
}

// The null pointer and zero capacity let the next opening free and grow the list from a clean
// start. Folder and name remain in the record.
QV_EXTERN_C void qv_editor_files_close(ed_state* ed) {
    fd_state* s = &ed->files;
    s->open = 0;
    s->confirm = 0;
    std::free(s->entries);
    s->entries = nullptr;
    s->count = s->capacity = 0;
}

QV_EXTERN_C void qv_editor_files_key(ed_state* ed, int32_t key, bool ctrl) {
    fd_state* s = &ed->files;
    if (!s->open) return;
    // While the overwrite question is up, key 1 withdraws it, key 2 confirms, and the rest are
    // ignored.
    if (s->confirm) {
        if (key == 1)
            s->confirm = 0;
        else if (key == 2)
            fd::accept(ed, true);
        return;
    }
    // The name field edits as every field does (caret, selection, Ctrl+A/C/X/V, Shift+Home
    // and Shift+End); Home and End alone, and the arrows up and down, walk the list.
    bool field_key = ctrl ? key == 64 || key == 66 || key == 87 || key == 85
                          : key == 3 || key == 4 || key == 7 || key == 8 ||
                                ((key == 11 || key == 12) && ed->shift_held);
    if (field_key) {
        char before[sizeof s->name];
        std::memcpy(before, s->name, sizeof before);
        te_key(ed, s->name, sizeof s->name, key, false);
        if (std::strcmp(before, s->name) != 0) s->message[0] = 0;
        return;
    }
    // Created after the field keys have returned, so ordinary editing keeps its own caret and only
    // names set by the dialog move it.
    fd::name_watch watch(ed);
    if (key == 71 && ctrl) {
        s->show_hidden = !s->show_hidden;
        fd::rescan_keep(ed);
    } else if (key == 1) {
        qv_editor_files_close(ed);
    } else if (key == 2) {
        fd::accept(ed, false);
    } else if (key >= 9 && key <= 12 && s->count > 0) {
        int32_t i;
        // With nothing selected, key 9 starts at the last row and key 10 at the first. Stepping
        // past the end is held to the last row further down.
        if (key == 9)
            i = s->selected < 0 ? s->count - 1 : std::max(s->selected - 1, 0);
        else if (key == 10)
            i = s->selected < 0 ? 0 : s->selected + 1;
        else if (key == 11)
            i = 0;
        else
            i = s->count - 1;
        i = std::min(i, s->count - 1);
        s->last_clicked = -1;
        s->selected = i;
        fd::list_name(s, i);
        fd::ensure_visible(ed);
    }
}

QV_EXTERN_C void qv_editor_files_text(ed_state* ed, const char* utf8) {
    fd_state* s = &ed->files;
    if (!s->open || s->confirm || !utf8) return;
    // What is typed replaces the selection (a proposed name selected whole is replaced); a
    // text the field has no room for is dropped whole, never cut into another file's name.
    size_t len = std::strlen(s->name), chosen = 0;
    // The selection counts only if the editing state is on this field. With 250 bytes in a
    // 256-byte field and 10 selected, 15 new bytes fit and 16 are refused.
    if (ed->te.buffer == s->name) chosen = (size_t)std::abs(ed->te.caret - ed->te.anchor);
    if (len - std::min(chosen, len) + std::strlen(utf8) >= sizeof s->name) return;
    te_insert(ed, s->name, sizeof s->name, utf8, false);
    s->message[0] = 0;
}

QV_EXTERN_C void qv_editor_files_scroll(ed_state* ed, float dy) {
    fd_state* s = &ed->files;
    if (!s->open) return;
    fd::layout g;
    fd::compute_layout(ed, &g);
    // One wheel unit moves three rows, and a positive dy goes up: from row 5, dy = 1 leads to row
    // 2.
    int32_t row = s->first_row - (int32_t)(3 * dy);
    // The upper limit is negative when the list is shorter than the view, so the clamp to 0 has to
    // come second.
    row = std::min(row, s->count - g.rows);
    s->first_row = std::max(row, 0);
}
