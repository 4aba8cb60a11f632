// Small services the editor's concerns share, too slight for a folder of their own: loading
// a library file from the editor, the settings file's path and its import at start-up, the
// path prompt's start and commit (or the file dialog's, when its module is bound), and the
// remembered clip rectangle.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codetab/codetab.h"
#include "ed.h"
#include "edmcp/edmcp.h"
#include "project/project.h"
#include "quovix/util/utf8.h"
#include "qv_environ.h"
#include "run/run.h"
#include "sbed/sbed.h"
#include "textedit/textedit.h"
#include "views/views.h"
#include "vm/vm.h"

// ---------------------------------------------------------------------- libraries

bool hotlib_load(ed_state* ed, const char* path) {
    // An agent edits and runs blocks; it does not load code into the program.
    if (ed_mcp_in_call()) {
        ed_status(ed, false, "Carregar library pelo MCP nao e permitido: %s",
                  ed_cut<160>(path).text);
        ed_mcp_refuse(ed->status);  // the agent's tool answers with it, not with "Feito"
        return false;
    }
    int index = qv_api_load(path);
    if (index < 0) {
        file_failure(ed, "%s", ed_cut_mid<250>(qv_api_last_error()).text);
        return false;
    }
    switch (qv_api_load_outcome()) {
    case QV_LOAD_ALREADY: {
        // A file or library loaded already is never loaded twice: its blocks stay as they are.
        const qv_module* held = qv_api_module(index);
        ed_status(ed, true, "%s já estava carregada; nada mudou",
                  ed_cut<120>(held ? held->name : path).text);
        return true;
    }
    case QV_LOAD_CHANGED: {
        // The file changed since it was loaded: loaded again in its place, as a hot reload
        // does, with the run stopped first since the old types go.
        invalidate_types(ed);
        qv_api_poll_reload();
        ed_cut_mid<250> error(qv_api_last_error());
        retype_all(ed);
        const std::string lost = rt_lost_take(ed);
        const char* said = lost.empty() ? "" : "; zeradas com a library do seu valor: ";
        if (error.text[0]) {
            file_failure(ed, "%s%s%s", error.text, said, lost.c_str());
            return false;
        }
        // the names come whole: the path gives way to them
        const std::string shown = lost.empty() ? ed_cut<200>(path).text : ed_cut<100>(path).text;
        ed_status(ed, true, "Recarregada: %s%s%s", shown.c_str(), said, lost.c_str());
        return true;
    }
    default: break;
    }
    retype_all(ed);
    ed_status(ed, true, "Carregado: %s", ed_cut<200>(path).text);
    return true;
}

// --------------------------------------------------------------------- settings

bool ed_settings_path(char* buffer, size_t size) {
    const char* env = qv_environ_env_path();
    if (env && env[0]) {
        if (std::strlen(env) >= size) return false;
        std::strcpy(buffer, env);
        return true;
    }
    qv_environ_config_path(buffer, size);
    return buffer[0] != 0;
}

namespace {

// The settings file start-up found but could not read (empty: none), and which file it
// is, so that another name for it is known too.
char s_unread[1024];
struct stat s_unread_id;
bool s_unread_id_known = false;

// After a failed import: a file that is not there is the first start, and the defaults
// are all there is; any other failure is said, and the file is kept from every write.
void settings_unreadable(ed_state* ed, const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0 && errno == ENOENT) return;
    quovix::util::utf8_copy(s_unread, sizeof s_unread, path);
    s_unread_id_known = ::stat(path, &s_unread_id) == 0;
    const char* why = qv_environ_last_error();
    std::fprintf(stderr, "quovix: configurações não lidas (%s); o arquivo não será gravado\n", why);
    ed_status(ed, false, "Configurações não lidas: %s", ed_cut<200>(why).text);
}

}  // namespace

bool ed_settings_unread(const char* path) {
    if (!s_unread[0] || !path || !path[0]) return false;
    if (std::strcmp(path, s_unread) == 0) return true;
    struct stat st;
    return s_unread_id_known && ::stat(path, &st) == 0 && st.st_dev == s_unread_id.st_dev &&
           st.st_ino == s_unread_id.st_ino;
}

void ed_settings_import(ed_state* ed) {
    char path[1024];
    if (!qv_environ_has("editor.layout")) {
        s_unread[0] = 0;
        if (ed_settings_path(path, sizeof path)) {
            if (!qv_environ_import_csv(path)) settings_unreadable(ed, path);
        } else {
            // No file to read (no home, or an override too long): say so, as the settings
            // the user keeps are not in effect.
            const char* why = qv_environ_env_path()[0] ? "caminho de QUOVIX_SETTINGS longo demais"
                                                       : qv_environ_last_error();
            std::fprintf(stderr, "quovix: configurações padrão: %s\n", why);
            ed_status(ed, false, "Configurações padrão: %s", ed_cut<160>(why).text);
        }
    }
    const char* saved = qv_environ_get("editor.layout");
    if (saved[0] && !lay_parse_saved(ed, saved)) {
        lay_default(ed);
        ed_status(ed, false, "Layout salvo inválido; usando o padrão");
    }
}

// ------------------------------------------------ call-backs of the modules

namespace {

// What the image tab's own buttons take: nothing when the current tab is not an image tab.
void take_image(ed_state* ed, const char* path, int mode, bool save) {
    ed_tab* tab = cur_tab(ed);
    if (!tab || tab->cls != ED_TAB_IMAGE || !ed_image_bound()) return;
    if (save)
        qv_ed_img.save(ed, path);
    else
        qv_ed_img.load_file(ed, path, mode);
}

// The purposes of the file dialog, by number. Those that replace what a tab holds name
// the request they make, so that the dialog opens only past the unsaved-work check.
const ed_path_purpose s_purposes[] = {
    {.purpose = 1,
     .drops = ED_DROP_NONE,
     .take = [](ed_state* ed, const char* p) { hotlib_load(ed, p); }},
    {.purpose = 2,
     .drops = ED_DROP_OPEN_PROJECT,
     .take = [](ed_state* ed, const char* p) { project_load(ed, p); }},
    {.purpose = 3,
     .drops = ED_DROP_NONE,
     .take = [](ed_state* ed, const char* p) { project_save(ed, p); },
     .ending = ".json"},
    {.purpose = 4,
     .drops = ED_DROP_NONE,
     .take = [](ed_state* ed, const char* p) { project_export(ed, p, QV_BP_JSON); },
     .ending = ".json"},
    {.purpose = 5,
     .drops = ED_DROP_NONE,
     .take = [](ed_state* ed, const char* p) { project_export(ed, p, QV_BP_XML); },
     .ending = ".xml"},
    {.purpose = 6,
     .drops = ED_DROP_NONE,
     .take = [](ed_state* ed, const char* p) { project_export(ed, p, QV_BP_CSV); },
     .ending = ".csv"},
    {.purpose = 7,
     .drops = ED_DROP_OPEN_IMAGE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { take_image(ed, p, -1, false); }},
    {.purpose = 8,
     .drops = ED_DROP_NONE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { take_image(ed, p, 0, true); },
     .ending = ".png"},
    {.purpose = 9,
     .drops = ED_DROP_NONE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { take_image(ed, p, 0, false); }},
    {.purpose = 10,
     .drops = ED_DROP_NONE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { take_image(ed, p, 1, false); }},
    {.purpose = 11,
     .drops = ED_DROP_OPEN_CODE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { code_open_path(ed, p); }},
    {.purpose = 12,
     .drops = ED_DROP_NONE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { code_save_path(ed, p); }},
    {.purpose = 13,
     .drops = ED_DROP_NONE,
     .on_tab = true,
     .take = [](ed_state* ed, const char* p) { sb_save_file(ed, p); },
     .ending = ".txt"},
};

const ed_path_purpose* purpose_row(int32_t purpose) {
    for (const ed_path_purpose& row : s_purposes)
        if (row.purpose == purpose) return &row;
    return nullptr;
}

// The tab whose content taking the path replaces: the current one when it is of the class
// the purpose works on; every tab for a project; -2 for none.
int32_t replaced_tab(const ed_state* ed, ed_drop_request drops) {
    if (drops == ED_DROP_OPEN_PROJECT) return -1;
    int32_t t = ed->current_tab;
    if (t < 0 || t >= ed->tab_count) return -2;
    int32_t cls = drops == ED_DROP_OPEN_CODE ? ED_TAB_CODE : ED_TAB_IMAGE;
    return ed->tabs[t].cls == cls ? t : -2;
}

}  // namespace

const ed_path_purpose* ed_path_purposes(int32_t* count) {
    if (count) *count = (int32_t)(sizeof s_purposes / sizeof s_purposes[0]);
    return s_purposes;
}

void start_path(ed_state* ed, int32_t purpose, const char* initial_name) {
    if (!ed) return;
    // The one check every opening of the dialog passes, whatever button or key asked.
    const ed_path_purpose* row = purpose_row(purpose);
    if (row && row->drops != ED_DROP_NONE) {
        int32_t tab = replaced_tab(ed, row->drops);
        if (tab != -2 && !drop_asked(ed, row->drops, tab)) return;
    }
    // The dialog acts on this tab, whichever window confirms it and wherever the tab moves.
    ed->path_purpose = purpose;
    ed->path_tab = row && row->on_tab ? tab_uid(ed, ed->current_tab) : 0;
    if (ed_files_bound()) {
        ed->prompt_open = 0;
        qv_ed_files.open(ed, purpose, initial_name);
        return;
    }
    ed->prompt_open = 1;
    ed->prompt_kind = purpose;
    quovix::util::utf8_copy(ed->prompt, sizeof ed->prompt, initial_name);
    ed->prompt_len = (int32_t)std::strlen(ed->prompt);
    te_start_name(ed, ed->prompt);
}

bool prompt_enter(ed_state* ed) {
    // Resolved once, here, as the dialog resolves what is typed in it: a bare name is the
    // working folder's file, never one a loader looks up elsewhere by that name.
    char path[sizeof ed->prompt];
    const char* home = std::getenv("HOME");
    const char* typed = ed->prompt;
    char cwd[sizeof ed->prompt];
    int made;
    if (typed[0] == '/')
        made = std::snprintf(path, sizeof path, "%s", typed);
    else if (typed[0] == '~' && (typed[1] == '/' || !typed[1]) && home && home[0])
        made = std::snprintf(path, sizeof path, "%s%s", home, typed + 1);
    else if (getcwd(cwd, sizeof cwd))
        made = std::snprintf(path, sizeof path, "%s/%s", std::strcmp(cwd, "/") ? cwd : "", typed);
    else
        made = std::snprintf(path, sizeof path, "%s", typed);
    if (made < 0 || (size_t)made >= sizeof path) {
        // never cut into another file's path; the prompt stays to shorten it
        ed_status(ed, false, "Caminho longo demais (mais de %d bytes): nada foi feito",
                  (int)sizeof path - 1);
        return true;
    }
    // A name typed over the base, without the ending kept after it, names a folder first.
    size_t len = std::strlen(path), kept = (size_t)te_kept_ending(ed, ed->prompt);
    char folder[sizeof path];
    std::memcpy(folder, path, sizeof folder);
    if (kept > 0 && kept < std::strlen(typed)) folder[len - kept] = 0;
    struct stat st;
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::memcpy(folder, path, sizeof folder);
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
            const ed_path_purpose* row = purpose_row(ed->prompt_kind);
            const char* slash = std::strrchr(path, '/');
            const char* base = slash ? slash + 1 : path;
            const char* dot = std::strrchr(base, '.');
            if (row && row->ending && (!dot || dot == base)) {
                if (len + std::strlen(row->ending) >= sizeof path) {
                    ed_status(ed, false, "Caminho longo demais (mais de %d bytes): nada foi feito",
                              (int)sizeof path - 1);
                    return true;
                }
                std::strcat(path, row->ending);
            }
            std::memcpy(ed->prompt, path, sizeof path);
            return false;
        }
    }
    // The prompt lists nothing: entering a folder is going on typing inside it.
    len = std::strlen(folder);
    if (folder[len - 1] != '/' && len + 1 < sizeof folder) std::strcat(folder, "/");
    std::memcpy(ed->prompt, folder, sizeof folder);
    ed->prompt_len = (int32_t)std::strlen(ed->prompt);
    // The caret at its end, the folder held as the dialog holds the one it entered.
    te_start_name(ed, ed->prompt);
    return true;
}

void path_commit(ed_state* ed, int32_t purpose, const char* path) {
    if (!ed || !path || !path[0]) return;
    // an unknown kind never loads a library
    const ed_path_purpose* row = purpose_row(purpose);
    if (!row) return;
    bool opened_for_tab = row->on_tab && ed->path_purpose == purpose && ed->path_tab;
    uint64_t uid = ed->path_tab;
    ed->path_tab = 0;
    if (!opened_for_tab) {
        row->take(ed, path);
        return;
    }
    int32_t t = tab_of_uid(ed, uid);
    if (t < 0) {
        ed_status(ed, false, "A aba para a qual o diálogo foi aberto foi fechada; nada foi feito");
        return;
    }
    // The tab is made current for the action alone, as a window serving it does.
    int32_t current = ed->current_tab;
    uint64_t current_uid = tab_uid(ed, current);
    ed->current_tab = t;
    row->take(ed, path);
    int32_t back = tab_of_uid(ed, current_uid);
    if (ed->current_tab == t && back >= 0) ed->current_tab = back;
}

void clip_set(ed_state* ed, qv_renderable* list, float x, float y, float w, float h) {
    qv_draw_set_clip(list, x, y, w, h);
    if (!ed) return;
    ed->clip_on = 1;
    ed->clip[0] = x;
    ed->clip[1] = y;
    ed->clip[2] = w;
    ed->clip[3] = h;
}

void clip_clear(ed_state* ed, qv_renderable* list) {
    qv_draw_clear_clip(list);
    if (ed) ed->clip_on = 0;
}
