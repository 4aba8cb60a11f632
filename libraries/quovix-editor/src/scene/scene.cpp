// The editor library "quovix-editor": its types, the Editor.Scene instance that is one
// editor with one state record, the queue of command-line paths and the port blocks of
// user-defined block bodies.
#include <sys/stat.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ed.h"
#include "access/access.h"
#include "../vm/jit.h"
#include "quovix/util/utf8.h"
#include "menu/menu.h"
#include "qrdlg/qrdlg.h"
#include "project/project.h"
#include "qv_environ.h"
#include "run/run.h"
#include "user/user.h"
#include "views/views.h"
#include "vm/vm.h"
#include "windows/windows.h"

// Runs a whole editor as the instance data of one block: the instance hooks build and tear down an
// ed_state, evaluation passes an events block on to ed_handle_input, and drawing fills a fresh
// list through ed_render. Port blocks are not tied to a scene, so they reach the running call's
// frame through the global pointer below, which the newest instance takes over. Command-line paths
// wait in static storage until an instance starts, so they must be queued before it is created.
// Start-up failures after the allocation go to the status line, where a later message replaces an
// earlier one.
ed_state* g_active_ed = nullptr;

namespace {

// Paths queued by qv_editor_preload before the first editor exists.
char s_preload[ED_PRELOAD_MAX][ED_PRELOAD_PATH];
// Entries at this index and beyond are stale. Init sets it back to 0 once the paths are taken, so
// a second editor does not open them again.
int32_t s_preload_n = 0;
// Paths the queue refused, reported by the first editor's status line.
int32_t s_preload_refused = 0;
// Holds the latest refusal alone; each new one overwrites the text.
char s_preload_refused_why[ED_STATUS_SIZE];

// An array, not a pointer, so that sizeof covers the text with its terminator when init copies it
// into the console.
const char k_welcome[] =
    "Clique na bandeira verde (ou F5) para executar.\n"
    "Clique num bloco para executá-lo sozinho.\n";

// ------------------------------------------------------------------ port blocks

const qv_value* frame_value(const ed_call_frame* f, const char (*names)[32], int32_t n,
                            const qv_value* values, const char* name) {
    // Bounded by the port capacity as well as by n, so a count larger than the arrays cannot read
    // past them. With duplicate names the first match wins.
    for (int32_t i = 0; i < n && i < ED_USER_PORTS; ++i)
        if (std::strcmp(names[i], name) == 0) return &values[i];
    (void)f;
    return nullptr;
}

// Finds the frame of the innermost running call: call_depth counts from 1, so a depth of 3 means
// calls[2]. Null stands for no editor, no call, a depth out of range or a frame without a user
// block, and the port blocks then touch no frame.
ed_call_frame* inner_frame() {
    ed_state* ed = g_active_ed;
    if (!ed || ed->call_depth <= 0 || ed->call_depth > ED_CALL_MAX) return nullptr;
    ed_call_frame* f = &ed->calls[ed->call_depth - 1];
    return f->ub ? f : nullptr;
}

// Nothing to compute at run time: the block only has to stop being dirty.
void eval_port_define(qv_block* block, qv_rt*) { block->dirty = 0; }

// Looks the name up among the inputs of the running call and outputs a clone, so the frame keeps
// its own value. Outside a call the output is none and no error is raised. An error already
// pending, for instance from reading the name input, is kept instead of being replaced by the one
// about the name.
void eval_port_in(qv_block* block, qv_rt* rt) {
    qv_value out = qv_value_none();
    if (ed_call_frame* f = inner_frame()) {
        const char* name = qv_block_input_text(block, rt, 0);
        const qv_value* v = frame_value(f, f->ub->in_names, f->ub->n_in, f->in, name ? name : "");
        if (v) {
            out = qv_value_clone(*v);
        } else if (!quovix_last_error(rt)[0]) {
            // Reading 0 in its place would compute something else without a word: the
            // script stops here, with the names.
            quovix_set_error(rt, "parâmetro '%s' não é entrada de '%s'", name ? name : "",
                             f->ub->name);
        }
    }
    qv_block_set_output(block, 0, out);
    block->dirty = 0;
}

// Writes input 1 into the frame's output of that name. An unknown name, or a run outside a call,
// changes nothing and sets no error here.
void eval_port_out(qv_block* block, qv_rt* rt) {
    if (ed_call_frame* f = inner_frame()) {
        const char* name = qv_block_input_text(block, rt, 0);
        const qv_value* v =
            frame_value(f, f->ub->out_names, f->ub->n_out, f->out, name ? name : "");
        if (v) {
            // The lookup returns a const pointer into f->out; subtracting the base gives the
            // index, 2 for the third output, and with it the writable slot.
            qv_value* slot = &f->out[v - f->out];
            // The slot may still own a value from an earlier Port.Out in the same call. It is
            // released before being overwritten, so the last write is the one that stays.
            qv_value_free(slot);
            *slot = qv_value_clone(qv_block_get_input(block, rt, 1));
        }
    }
    block->dirty = 0;
}

// ----------------------------------------------------------------- Editor.Scene

struct scene_data {
    // Owned by the instance: init allocates it, deinit frees it and puts null here, which
    // evaluation, drawing and a repeated deinit take as having no editor.
    ed_state* ed;
};

// The record arrives zeroed, and 0 is a usable index for blocks, tabs and rows, so fields meaning
// "none" need -1 written explicitly. Must run before the settings import, because lay_default
// would otherwise undo a saved layout. A new index field with "none" as its start belongs here
// too.
void set_defaults(ed_state* ed) {
    lay_default(ed);
    ed->window_w = 1280;
    ed->window_h = 720;
    ed->cat_user = -1;
    ed->group_edit = -1;
    ed->press_block = -1;
    ed->drag_block = -1;
    ed->snap_block = -1;
    ed->bubble_block = -1;
    ed->menu_block = -1;
    ed->menu_group = -1;
    ed->menu_hover = -1;
    ed->plus_hover = -1;
    ed->pal_pressed = -1;
    ed->last_click_block = -1;
    ed->last_group = -1;
    ed->drag_tab = -1;
    ed->slot_block = -1;
    ed->tab_drag = -1;
    ed->tab_drop = -1;
    ed->div_hover = ed->div_drag = ed->view_move = ed->view_target = -1;
    ed->dtab_served = -1;
    ed->dtab_saved_current = -1;
    for (ed_detached_tab& d : ed->dtabs) d.tab = -1;
    ed->swap_a = ed->swap_b = -1;
    ed->pointer_window = -1;
    // This and drop_window start at a value other than pointer_window's -1, so in a fresh record
    // neither compares equal to it.
    ed->press_window = -2;
    ed->drop_window = -2;
    ed->sel_handle_mode = -1;
    ed->cap_saved_fd = -1;
    ed->files.selected = -1;
    ed->files.last_clicked = -1;
    ed->libman.category = -1;
    ed->settings.selected = -1;
    ed->tip.block = -1;
    ed->qrs_force = -1;
}

// Unset, empty and exactly "0" count as off. Any other text is on, even "false" or "00".
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && std::strcmp(v, "0") != 0;
}

// Creates the tree even when accessibility is off; qv_editor_accessible is what withholds it then.
// Both the perform call-back and the log bridge point into ed, so the tree has to be freed before
// ed is.
void a11y_setup(ed_state* ed) {
    ed->a11y_tree = qv_a11y_tree_new();
    qv_a11y_set_perform(ed->a11y_tree, ax_perform, ed);
    const char* v = std::getenv("QUOVIX_A11Y");
    // Unlike env_on, an unset or empty variable means on here; exactly "0" turns it off.
    ed->a11y_on = !(v && std::strcmp(v, "0") == 0);
    if (v && std::strcmp(v, "log") == 0 && ed->a11y_tree)
        qv_a11y_set_bridge(ed->a11y_tree, qv_a11y_log_bridge(&ed->a11y_bridge, stderr));
}

// The length test keeps path + n - 3 inside the string and leaves out a bare ".so". Case is
// ignored, so "LIB.SO" counts.
bool ends_with_so(const char* path) {
    size_t n = std::strlen(path);
    return n > 3 && strcasecmp(path + n - 3, ".so") == 0;
}

// The paths of the command line, in queue order: libraries load at once, directories are
// refused, and the last other path is the one to open.
void take_paths(ed_state* ed, char* remembered, size_t size) {
    // Emptied first, since the caller tests the first byte to learn whether there is a project to
    // open.
    remembered[0] = 0;
    for (int32_t i = 0; i < s_preload_n; ++i) {
        const char* path = s_preload[i];
        struct stat st;
        // A path that stat cannot reach is not refused here; it goes on to the branch its ending
        // selects.
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
            file_failure(ed, "Ignorado: %s é uma pasta, não um projeto nem uma library",
                         ed_cut<120>(path).text);
        else if (ends_with_so(path))
            hotlib_load(ed, path);
        else
            quovix::util::utf8_copy(remembered, size, path);
    }
}

// The starter stack: "quando a bandeira for clicado", x = 0, repeat 5 { x += 1; print }.
void place_starter(ed_state* ed) {
    // Creates the six blocks loose, checks them together and links them afterwards, so the tab
    // gets the full stack or nothing. A type missing from the runtime leaves its index at -1.
    ed_pool* pool = &cur_tab(ed)->pool;
    int32_t hat = -1;
    if (qv_type_block* t = qv_type_block_find(ed->runtime, "Events.WhenRun"))
        hat = blk_new(pool, t);
    int32_t set = seed_blk(ed, "Variables.Set", "x", "0");
    int32_t rep = seed_blk(ed, "Control.Repeat", "5", nullptr);
    int32_t chg = seed_blk(ed, "Variables.Change", "x", "1");
    int32_t prn = seed_blk(ed, "IO.Print", "x vale", "");
    int32_t get = seed_blk(ed, "Variables.Get", "x", nullptr);
    int32_t all[] = {hat, set, rep, chg, prn, get};
    bool ok = true;
    for (int32_t b : all) ok = ok && b >= 0;
    if (!ok) {
        // No links exist yet, so freeing each block as its own tree cannot free one twice.
        for (int32_t b : all)
            if (b >= 0) free_tree(ed, pool, b);
        return;
    }
    pool->blocks[hat].x = 40;
    pool->blocks[hat].y = 40;
    // The hat alone becomes a top-level block; the other five are reached through the links made
    // below.
    top_add(pool, hat);
    blk_link(pool, hat, 0, set);
    blk_link(pool, set, 0, rep);
    blk_link(pool, rep, 1, chg);
    blk_link(pool, chg, 0, prn);
    blk_link(pool, prn, 5, get);
}

// Fills in starting values only for an empty store: a single key from the settings file is enough
// to leave out all five.
void settings_defaults() {
    if (qv_environ_count() > 0) return;
    qv_environ_set("autor", "");
    qv_environ_set("projeto", "sem_titulo");
    qv_environ_set("tema", "claro");
    qv_environ_set("escala", "1.0");
    qv_environ_set("autosave", "0");
}

// Fails only when the record cannot be allocated; later problems are reported and the editor still
// starts. The order matters: defaults before imported settings, the first tab before anything that
// uses the current tab, libraries before the project.
bool editor_instance_init(qv_block* block, qv_rt* rt) {
    ed_state* ed = (ed_state*)std::calloc(1, sizeof(ed_state));
    if (!ed) return false;
    ed->runtime = rt;
    set_defaults(ed);
    ed_settings_import(ed);
    ed->reduce_motion = env_on("QUOVIX_REDUCE_MOTION");
    a11y_setup(ed);
    ed_mcp_start(ed);
    lay_compute(ed);
    // Started with QUOVIX_SETTINGS, the settings panel shows and saves the file that start-up
    // read and the pane layout is saved to.
    ed->settings.use_environment = qv_environ_env_path()[0] != 0;
    ed_settings_path(ed->settings.path, sizeof ed->settings.path);
    g_active_ed = ed;
    // Copies the terminator too, as sizeof of the array includes it.
    std::memcpy(ed->console, k_welcome, sizeof k_welcome);
    ed->tab_count = 1;
    ed->current_tab = 0;
    std::strcpy(ed->tabs[0].name, "Código");
    ed->tabs[0].user_block = -1;
    ed->tabs[0].code.target_line = -1;
    // A message left by the settings import, such as an invalid saved layout, is kept instead of
    // the greeting.
    if (ed->status[0] == 0)
        ed_status(ed, true, "Abrir/Salvar projeto no menu; Ctrl+O ou arraste um .so");
    ((scene_data*)block->data)->ed = ed;
    if (qv_type_block* st = qv_type_block_find(rt, "Editor.Stage"))
        ed->stage = qv_block_create(rt, st);
    // Before anything below loads a file: a plug-in that fills the table of unload watchers
    // as it loads must not keep the editor's watcher out.
    const bool heard = run_watch_unloads(ed, true);
    // Copied at once because it is shown at the end, after library loads that may leave an error
    // text of their own.
    char unheard[256] = "";
    if (!heard) quovix::util::utf8_copy(unheard, sizeof unheard, qv_api_last_error());
    ed->module_count = 0;
    if (!qv_ed_modules_load(ed) && ed->module_text[0] && !ed->modules_loaded)
        ed_status(ed, false, "%s", ed->module_text);
    palette_rebuild(ed);
    qv_libman_init(rt);
    qv_libman_scan_defaults();
    char remembered[ED_PRELOAD_PATH];
    take_paths(ed, remembered, sizeof remembered);
    place_starter(ed);
    blocks_mark_saved(ed);  // the starter stack is nobody's work until it is changed
    // The queued libraries are loaded by now whatever their place on the command line: with
    // "p.json a.so", a.so is loaded first and the project is read after it.
    if (remembered[0]) project_load(ed, remembered);
    // Last, so that the refusal is what the first frame shows.
    if (s_preload_refused > 0) ed_status(ed, false, "%s", s_preload_refused_why);
    if (!heard)
        ed_status(ed, false, "O editor não será avisado das libraries descarregadas: %s", unheard);
    s_preload_n = 0;
    s_preload_refused = 0;
    settings_defaults();
    return true;
}

// Returns early when init never stored a record or an earlier call already freed it. The record
// itself goes last, since the steps before it still receive ed.
void editor_instance_deinit(qv_block* block, qv_rt* rt) {
    scene_data* data = (scene_data*)block->data;
    ed_state* ed = data ? data->ed : nullptr;
    if (!ed) return;
    run_watch_unloads(ed, false);
    // A run holds runtime blocks, scopes and variables that point into the tabs: it ends
    // first, so the rest of the teardown frees plain data in a fixed order.
    run_reset_all(ed);
    if (ed->bubble_json) qv_json_release(ed->bubble_json);
    if (ed->bubble_image) qv_image_release(ed->bubble_image);
    ed->bubble_json = nullptr;
    ed->bubble_image = nullptr;
    ed->bubble_block = -1;
    // Walks the full array, not just tab_count, so tab_doc_free must accept slots that were never
    // opened and are still zero.
    for (int32_t t = 0; t < ED_MAX_TABS; ++t) tab_doc_free(ed, &ed->tabs[t]);
    tab_doc_free(ed, &ed->flyout);
    std::free(ed->fly_entries);
    std::free(ed->files.entries);
    qr_dialogs_free(ed);
    toast_wholes_forget(ed);
    std::free(ed->sbp_text);
    run_free(ed);
    std::free(ed->cap_blocks);
    std::free(ed->cap_pos);
    for (ed_ghost& g : ed->ghosts) std::free(g.cmds);
    user_free_all(ed);
    // The stage instance is the runtime's like every instance, destroyed with it.
    ed->stage = nullptr;
    qv_libman_shutdown();
    ed_modules_unbind();
    qv_a11y_tree_free(ed->a11y_tree);
    ed_mcp_stop(ed);
    windows_editor_gone(ed);
    blocks_forget(ed);
    project_forget(ed);
    // Another instance may have become the active one since; its pointer must not be cleared from
    // here.
    if (g_active_ed == ed) g_active_ed = nullptr;
    std::free(ed);
    data->ed = nullptr;
}

// Clears dirty before any early return. An input that is not a block, or a null one, is ignored.
void editor_eval(qv_block* block, qv_rt* rt) {
    block->dirty = 0;
    ed_state* ed = ((scene_data*)block->data)->ed;
    if (!ed || block->n_inputs < 1) return;
    qv_value v = qv_block_get_input(block, rt, 0);
    if (v.kind == QV_BLOCK && v.payload.block) ed_handle_input(ed, v.payload.block, -1);
}

// The checks come before the list is acquired, so a false return leaves no list behind and *out
// untouched. On success the list passes to the caller.
bool editor_on_draw(qv_block* block, qv_rt*, qv_renderable** out) {
    ed_state* ed = ((scene_data*)block->data)->ed;
    if (!ed || !out) return false;
    qv_renderable* list = qv_renderable_acquire();
    if (!list) return false;
    ed_render(ed, list);
    *out = list;
    return true;
}

// ---------------------------------------------------------------- the library

const qv_port_desc s_name_in[] = {{"nome", 3}};
const qv_port_desc s_port_out_in[] = {{"nome", 3}, {"valor", 0}};
const qv_port_desc s_value_out[] = {{"valor", 0}};
const qv_port_desc s_events_in[] = {{"events", 4}};

// Gives null both when the type cannot be created and when the library does not accept it, so
// callers have one test to make.
qv_type_block* make_type(qv_rt* rt, qv_library* lib, const char* name, const qv_port_desc* in,
                         uint32_t n_in, const qv_port_desc* out, uint32_t n_out, qv_eval_fn fn) {
    qv_type_block* t = qv_type_block_create(rt, name, in, n_in, out, n_out, fn);
    if (t && !qv_library_add(lib, &t->base)) return nullptr;
    return t;
}

// Failing to register a port type does not stop the library, while the stage, the jit types,
// Editor.Scene and Editor.Area are each required.
bool editor_lib_init(qv_rt* rt, qv_library* lib) {
    if (make_type(rt, lib, "Port.Define", s_name_in, 1, nullptr, 0, eval_port_define)) {
        if (qv_type_block* t = qv_type_block_find(rt, "Port.Define")) {
            qv_type_block_set_shape(t, QV_SHAPE_HAT);
            qv_type_block_set_flags(t, QV_TYPE_HIDDEN);
        }
    }
    make_type(rt, lib, "Port.In", s_name_in, 1, s_value_out, 1, eval_port_in);
    make_type(rt, lib, "Port.Out", s_port_out_in, 2, nullptr, 0, eval_port_out);
    if (!qv_stage_register(rt, lib)) return false;
    if (!jit_register(rt, lib)) return false;
    qv_type_block* scene =
        make_type(rt, lib, "Editor.Scene", s_events_in, 1, nullptr, 0, editor_eval);
    if (!scene) return false;
    qv_type_block_set_flags(scene, QV_TYPE_HIDDEN);
    // The size given here is the block->data that the hooks, evaluation and drawing cast to
    // scene_data; the two must stay in step.
    qv_type_block_set_instance_hooks(scene, sizeof(scene_data), editor_instance_init,
                                     editor_instance_deinit);
    scene->on_draw = editor_on_draw;
    qv_type_block* area = make_type(rt, lib, "Editor.Area", s_events_in, 1, nullptr, 0, area_eval);
    if (!area) return false;
    qv_type_block_set_flags(area, QV_TYPE_HIDDEN);
    qv_type_block_set_instance_hooks(area, sizeof(ed_area_data), area_instance_init,
                                     area_instance_deinit);
    area->on_draw = area_on_draw;
    return true;
}

void editor_lib_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_editor = {
    .name = "quovix-editor",
    .version = "2.0.0",
    .init = editor_lib_init,
    .deinit = editor_lib_deinit,
};

}  // namespace

const qv_lib_desc* qv_editor_get_library(void) { return &_qv_lib_desc_editor; }

bool qv_editor_watch_unloads(void) { return run_hear_unloads(); }

void qv_editor_preload(const char* path) {
    if (!path) return;
    size_t len = std::strlen(path);
    // A path is never dropped or cut silently: the refusal reaches the status line.
    if (s_preload_n >= ED_PRELOAD_MAX) {
        ++s_preload_refused;
        std::snprintf(s_preload_refused_why, sizeof s_preload_refused_why,
                      "Caminhos demais na linha de comando: %d ignorado(s) além de %d",
                      s_preload_refused, ED_PRELOAD_MAX);
        std::fprintf(stderr, "quovix-editor: caminho ignorado (mais de %d): %s\n", ED_PRELOAD_MAX,
                     ed_cut<200>(path).text);
        return;
    }
    // The terminator needs a byte too, so the longest accepted path is ED_PRELOAD_PATH - 1 bytes,
    // the number the message gives.
    if (len >= ED_PRELOAD_PATH) {
        ++s_preload_refused;
        std::snprintf(s_preload_refused_why, sizeof s_preload_refused_why,
                      "Caminho longo demais (mais de %d bytes) ignorado: %s...",
                      ED_PRELOAD_PATH - 1, ed_cut<60>(path).text);
        std::fprintf(stderr, "quovix-editor: caminho longo demais ignorado: %s...\n",
                     ed_cut<200>(path).text);
        return;
    }
    std::memcpy(s_preload[s_preload_n++], path, len + 1);
}

qv_a11y_tree* qv_editor_accessible(qv_block* scene) {
    ed_state* ed = ed_of_scene(scene);
    return ed && ed->a11y_on ? ed->a11y_tree : nullptr;
}

// The type name is checked before the cast, because the data of another block type has a different
// layout.
ed_state* ed_of_scene(qv_block* scene) {
    if (!scene || !scene->type || !scene->data) return nullptr;
    if (!scene->type->type_name || std::strcmp(scene->type->type_name, "Editor.Scene") != 0)
        return nullptr;
    return ((scene_data*)scene->data)->ed;
}

// Formats into a local buffer first, so an argument may point into ed->status itself. vsnprintf
// can cut in the middle of a character; the 8 spare bytes put that cut beyond what the status
// holds, and utf8_copy does the final shortening.
void ed_status(ed_state* ed, bool ok, const char* format, ...) {
    if (!ed) return;
    char text[ED_STATUS_SIZE + 8];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    quovix::util::utf8_copy(ed->status, sizeof ed->status, text);
    ed->status_ok = ok ? 1 : 0;
}
