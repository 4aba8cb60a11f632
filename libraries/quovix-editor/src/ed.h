// The editor's own functions, shared by its concerns (scene, pool, tabs, specs, modules).
// The run side declares its own in run/run.h, vm/vm.h, user/user.h and views/. The records
// are in include/quovix/editor.h; everything here runs on the main thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "quovix.h"
#include "quovix/editor.h"
#include "quovix/util/utf8.h"

// --------------------------------------------------------------------- scene (scene/)

// The editor being served: set when an instance is built, at each frame's input handling
// and at each virtual-machine slice; cleared when that editor is destroyed.
extern ed_state* g_active_ed;

// Writes one outcome message into the status line (at most 255 bytes, cut on a character
// boundary); ok is 1 for information, 0 for an error.
void ed_status(ed_state* ed, bool ok, const char* format, ...) QV_PRINTF(3, 4);

// A text cut to at most Max bytes on a character boundary, for the "%.Ns" places of
// messages: ed_status(ed, false, "Falha ao abrir: %s", ed_cut<200>(path).text).
template <size_t Max>
using ed_cut = quovix::util::cut_text<Max>;
// The same, shortened in its middle when it is longer: for a path followed by a reason,
// which then stays whole ("Falha ao salvar: %s (%s)", ed_cut_mid<120>(path).text, why).
template <size_t Max>
using ed_cut_mid = quovix::util::cut_middle<Max>;

// The Editor.Scene instance's state, or null.
ed_state* ed_of_scene(qv_block* scene);

// The frame's input handling of the main window (win -1) or a detached one.
void ed_handle_input(ed_state* ed, qv_block* input, int32_t win);

// What building and serving the editor calls in its other concerns: the pane layout
// (panes/), the palette (palette/), block layout (layout/), loading a library file and the
// settings file (scene/seams.cpp), projects (project/), the MCP server (edmcp/) and the
// interface drawing (ui/).
void lay_default(ed_state* ed);
bool lay_parse_saved(ed_state* ed, const char* text);
void lay_compute(ed_state* ed);
void palette_rebuild(ed_state* ed);
void layout_tab(ed_state* ed, ed_pool* pool);
bool hotlib_load(ed_state* ed, const char* path);
bool project_load(ed_state* ed, const char* path);
bool ed_settings_path(char* buffer, size_t size);
void ed_settings_import(ed_state* ed);
// Whether path names the settings file that start-up found but could not read: nothing
// writes it while the program runs, as its keys are not in the store.
bool ed_settings_unread(const char* path);
// Enter in the path prompt: its path made absolute against the working folder (false: the
// path is for the commit); a folder's path, or a name typed over the base naming one, is
// entered instead, the prompt staying with that folder's path to go on typing (true).
bool prompt_enter(ed_state* ed);
void ed_mcp_start(ed_state* ed);
void ed_mcp_poll(ed_state* ed);
void ed_mcp_stop(ed_state* ed);
void ed_render(ed_state* ed, qv_renderable* list);

// ------------------------------------------------------------------- pool (pool/)

// Process-wide unique ids of editor blocks, from 1.
uint64_t blk_next_uid(void);

bool blk_reserve(ed_pool* pool, int32_t index);
int32_t blk_alloc(ed_pool* pool);
void blk_release(ed_pool* pool, int32_t index);
// Frees the pool's arrays and zeroes it (the blocks' subtrees are not walked).
void pool_free(ed_pool* pool);
// A used block of the pool, or null for an index outside it or a free slot.
ed_block* blk_at(ed_pool* pool, int32_t index);

int32_t blk_new(ed_pool* pool, qv_type_block* type);
int32_t seed_blk(ed_state* ed, const char* type_name, const char* text0, const char* text1);
int32_t copy_tree(ed_pool* src, int32_t index, ed_pool* dst, bool chain);

// Linking refuses, with a status message on the editor being served, what would make a
// tree deeper than ED_TREE_DEPTH_MAX nesting levels or link a block into its own tree;
// the pool is then unchanged and the result is false.
bool blk_link(ed_pool* pool, int32_t parent, int32_t slot, int32_t child);
bool blk_can_link(const ed_pool* pool, int32_t parent, int32_t slot, int32_t child);
void detach(ed_pool* pool, int32_t index);
bool attach_insert(ed_pool* pool, int32_t parent, int32_t slot, int32_t head);
bool attach_arg(ed_pool* pool, int32_t block, int32_t n, int32_t reporter);
void top_add(ed_pool* pool, int32_t index);
void top_remove(ed_pool* pool, int32_t index);

int32_t stack_root(const ed_pool* pool, int32_t index);
// stack_root of every block at once, into roots[0..count-1], in time linear in the pool
// (stack_root per block would walk a long stack once for each of its blocks).
void stack_roots(const ed_pool* pool, int32_t* roots);
int32_t chain_last(const ed_pool* pool, int32_t index);
// Nesting level of a block: the mouths and inputs between it and its stack's root.
int32_t blk_depth(const ed_pool* pool, int32_t index);
// Recomputes every block's nesting level from the top-level list, for code that wrote links
// without the operations above (a loader).
void pool_renest(ed_pool* pool);
// Levels a block's subtree adds below it (0 for a block with nothing in mouths or inputs).
int32_t blk_height(const ed_pool* pool, int32_t index);
char* slot_src(ed_block* block, int32_t n);

// Asks for the lines of a block record that layout, bounds and the accessibility nodes read
// (links, first text, geometry, label, last position). A record spans some fifty lines and
// a long stack does not fit the cache, so a walk that asks for the next block while it works
// on this one waits on memory far less.
inline void blk_prefetch(const ed_pool* pool, int32_t i) {
    if (!pool || i < 0 || i >= pool->count) return;
    const char* p = reinterpret_cast<const char*>(&pool->blocks[i]);
    auto range = [p](size_t from, size_t to) {
        for (size_t o = from; o < to; o += 64) __builtin_prefetch(p + o);
        __builtin_prefetch(p + to - 1);
    };
    range(0, offsetof(ed_block, input_text) + 16);
    range(offsetof(ed_block, lx), offsetof(ed_block, parts) + 4 * sizeof(ed_label_part));
    range(offsetof(ed_block, laid_out), sizeof(ed_block));
}

qv_type_block* blk_type(ed_state* ed, ed_block* block);
void stack_bounds(const ed_pool* pool, int32_t root, float* min_x, float* min_y, float* max_x,
                  float* max_y);

void free_tree(ed_state* ed, ed_pool* pool, int32_t index);
void delete_heal(ed_state* ed, ed_pool* pool, int32_t index);
void retype_tab(ed_state* ed, ed_pool* pool);
void retype_all(ed_state* ed);
// After user-block types changed shape (a definition gained or lost a "devolva"), takes out
// every block standing where its shape cannot: a reporter in a chain or a mouth, a command
// in a value input. Called once the types are all made, never between two of them.
void reshape_all(ed_state* ed);
void cleanup_ws(ed_state* ed);

// ----------------------------------------------------------------- specs (specs/)

typedef struct ed_spec_row {
    const char* type;
    const char* label;
    const char* defaults;  // joined by '|', or null
} ed_spec_row;

enum {
    ED_SHAPE_COMMAND = 0,
    ED_SHAPE_HAT = 1,
    ED_SHAPE_C1 = 2,
    ED_SHAPE_C2 = 3,
    ED_SHAPE_REPORTER = 4,
    ED_SHAPE_BOOLEAN = 5,
    ED_SHAPE_C3 = 6
};

extern const ed_spec_row s_specs[];
extern const int32_t s_spec_count;
extern const uint8_t s_user_colors[8][4];

const ed_spec_row* spec_of_type(const qv_type_block* type);
int32_t input_count(const qv_type_block* type);
int32_t shape_of(const qv_type_block* type);
bool shape_is_value(int32_t shape);
int32_t shape_mouths(int32_t shape);
bool is_cap(const qv_type_block* type);
bool slot_is_bool(const qv_type_block* type, int32_t n);
bool slot_is_stack(const qv_type_block* type, int32_t n);
const char* body_label(const qv_type_block* type, int32_t k);
qv_value value_from_text(const char* text, uint32_t kind);
// The declared kind of input n (0 automatic, 1 integer, 2 real, 3 text).
uint32_t input_kind(const qv_type_block* type, int32_t n);
int32_t cat_of_type(const ed_state* ed, const qv_type_block* type);
int32_t cat_of(const ed_state* ed, const char* type_name);
void block_cols(const ed_state* ed, const qv_type_block* type, float fill[4], float border[4]);
bool type_hidden(const ed_state* ed, const qv_type_block* type);
bool tab_has_define(const ed_pool* pool);
// Room for a user block's label in either form: its name and sixteen parts of 31 bytes, each
// with its brackets and a space, each text escaped by the notation (at most four bytes for
// one).
constexpr size_t ED_USER_LABEL = 4 * 48 + ED_USER_PARTS * (4 + 4 * 32);
// A user block's label, into out (size bytes): as its calls read ("soma %1 e %2"), or named
// as its definition line reads ("soma (a) e (b)"). Named or `escaped`, each text is escaped
// as the notation writes it, so its calls and its definition line spell the name alike.
void user_label(const ed_user_block* ub, char* out, size_t size, bool named,
                bool escaped = false);
void collect_labels(const ed_pool* pool, const char* type_name, char out[8][32], int32_t* count,
                    const char* format);

// ------------------------------------------------------------------- tabs (tabs/)

typedef struct ed_tab_class {
    const char* name;
    uint8_t has_workspace;
    void (*init)(ed_state* ed, ed_tab* tab);
    void (*render)(ed_state* ed, qv_renderable* list);
    bool (*click)(ed_state* ed, float x, float y);
    bool (*release)(ed_state* ed, float x, float y);
    bool (*motion)(ed_state* ed, float x, float y);
    bool (*key)(ed_state* ed, int32_t key, bool ctrl);
    bool (*text)(ed_state* ed, const char* text);
    bool (*scroll)(ed_state* ed, float x, float y, float dx, float dy);
    bool (*icon)(qv_renderable* list, float x, float y);
    void (*a11y)(ed_state* ed);
} ed_tab_class;

extern const ed_tab_class s_tab_classes[3];

bool tab_new_kind(ed_state* ed, const char* name, bool definition, int32_t cls);
void tab_select(ed_state* ed, int32_t index);
const ed_tab_class* tab_class(const ed_tab* tab);
void tab_doc_free(ed_state* ed, ed_tab* tab);
// Closes tab `index` (the tab bar's close button): false when it cannot be closed.
bool tab_close(ed_state* ed, int32_t index);
void attach_tab(ed_state* ed, int32_t slot);
int32_t tabs_visible_list(const ed_state* ed, int32_t out[ED_MAX_TABS]);
float tab_width(const ed_state* ed);
// The name tab `index` is published under: its own, or, for a later tab of a name already
// borne, "<name> (n)" with the least n from 2 that no tab bears and no earlier tab was given,
// so that each tab and its close button are reached by a name of their own.
void tab_a11y_name(const ed_state* ed, int32_t index, char* out, size_t size);
// Tab `index`'s identity: the same while the tab lives wherever it moves, never that of
// another tab (0 for an index outside the tabs). Given at the first asking.
uint64_t tab_uid(ed_state* ed, int32_t index);
// The place of the tab of that identity, or -1 when it is gone.
int32_t tab_of_uid(const ed_state* ed, uint64_t uid);
// The narrowest a tab gets, and the width of the arrows that scroll the bar.
constexpr float k_tab_min_width = 120;
constexpr float k_tab_arrow_w = 24;
// Where the tab bar puts what it shows: the visible tabs (`count`), the `shown` of them from
// `first` drawn each `w` wide from x0; with `arrows`, the arrows that scroll the bar (24 wide,
// at left_x and right_x); the new-tab button at plus_x when `plus`.
struct ed_tab_bar {
    int32_t visible[ED_MAX_TABS];
    int32_t count, first, shown;
    float w, x0, left_x, right_x, plus_x;
    bool arrows, plus;
};
void tab_bar_layout(const ed_state* ed, ed_tab_bar* bar);
// The part of the visible list (n tabs) the bar has room for: from *first, the answer's
// number of tabs.
int32_t tabs_shown(const ed_state* ed, const int32_t* visible, int32_t n, int32_t* first);
// Scrolls the bar by whole tabs (negative: towards the first).
void tab_bar_scroll(ed_state* ed, int32_t steps);
// Selects the visible tab `step` places after the current one, round the ends.
void tab_cycle(ed_state* ed, int32_t step);
void plus_menu_pos(const ed_state* ed, float* x, float* y);
void render_tab_bar(ed_state* ed, qv_renderable* list);
void render_plus_menu(ed_state* ed, qv_renderable* list);
ed_tab* cur_tab(ed_state* ed);

// ---------------------------------------------------------------- modules (modules/)

bool qv_ed_modules_load(ed_state* ed);
bool qv_ed_modules_check(ed_state* ed);
// A changed module or library file is loaded again only once it stayed the same (time, size,
// inode) from one check to the next: a file still being written (a build, a copy in place)
// is never loaded half written, and the old copy serves meanwhile. `path` names file i of
// `count`; true when the change has settled.
struct ed_settle {
    uint64_t seen;
    bool waiting;
};
bool ed_files_settled(ed_settle* s, bool changed, int count, const char* (*path)(int));
// Whether each table holds live entries (only then may it be called).
bool ed_widgets_bound(void);
bool ed_image_bound(void);
bool ed_files_bound(void);
// Empties the three tables (the module manager was shut down).
void ed_modules_unbind(void);
