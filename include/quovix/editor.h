/* Quovix editor records: the editor's state record `ed_state` and every record that the
 * editor's modules (image editor, file dialog) and its other parts read.
 *
 * One declaration serves the program and the modules, so the order and width of every
 * field is part of the interface between them. Every group is declared here whole, at its
 * final capacity: a later change fills fields, it never inserts one before a shared one.
 * The static_asserts at the end pin the size and every offset a module reads.
 *
 * The module tables `qv_ed_w`, `qv_ed_img` and `qv_ed_files` and the call-backs the
 * modules use are defined by the program. Main thread only. */
#ifndef QUOVIX_EDITOR_H
#define QUOVIX_EDITOR_H

#include <stdio.h>

#include "a11y.h"
#include "core.h"
#include "draw.h"
#include "vars.h"
#include "widgets.h"

QV_BEGIN_DECLS

/* Host data exported by the program (variables, not functions). */
#ifdef __cplusplus
#define QV_API_DATA extern "C" __attribute__((visibility("default")))
#else
#define QV_API_DATA extern __attribute__((visibility("default")))
#endif

/* --------------------------------------------------------------- capacities */

#define ED_MAX_TABS 8
/* The least main-window size the editor's layouts hold at, in interface units: smaller
 * windows are refused by the window system and the editor never lays out below it. */
#define ED_LEAST_WINDOW_W 520
#define ED_LEAST_WINDOW_H 380
#define ED_POOL_MAX 65536     /* slots per pool; the largest index is 65535 */
#define ED_TREE_DEPTH_MAX 256 /* nesting levels (mouths and inputs) a tree may reach */
#define ED_MAX_INPUTS 16
#define ED_MAX_MOUTHS 3
#define ED_INPUT_TEXT 64
#define ED_LITERAL_TEXT 512
#define ED_TYPE_NAME 64
#define ED_LABEL_PARTS 40
#define ED_GROUPS 32
#define ED_USER_MAX 8192
#define ED_USER_PARTS 16
#define ED_USER_PORTS 8
#define ED_CALL_MAX 32
#define ED_THREADS 32
#define ED_FRAMES 64
#define ED_RT_HASH 4096
#define ED_RT_HASH_FILL 3072
#define ED_RT_LIMIT 200000
#define ED_CONSOLE_SIZE 16384
#define ED_VM_ERROR_SIZE 160
#define ED_STATUS_SIZE 256
#define ED_PALETTE_CATS 64
#define ED_TOASTS 6
#define ED_GHOSTS 8
#define ED_LAYOUT_NODES 16
#define ED_VIEWS 4
#define ED_DETACHED_TABS 6
#define ED_PRELOAD_MAX 16
#define ED_PRELOAD_PATH 512
#define ED_MODULES 3
#define ED_IMG_LAYERS 8
#define ED_IMG_UNDO 6

typedef struct ed_state ed_state;
typedef struct ed_pool ed_pool;
typedef struct ed_tab ed_tab;

/* ---------------------------------------------------------- blocks and pools */

/* One part of a block's label row: a text piece (input -1), the prototype of a
 * definition head (-2) or an input socket (0 to 15). `text` points into a template,
 * the type name or the block's own texts; never owned. */
typedef struct ed_label_part {
    int16_t input;
    int16_t len;
    const char* text;
    float px, pw;
} ed_label_part;

/* A cache entry that a block keeps of what a run built for it (its runtime block, or
 * the JIT's statement). Valid while the pool, the block's uid, the call depth and the
 * run's cache generation all equal what was recorded. */
typedef struct ed_blk_cache {
    void* ptr;
    ed_pool* pool;
    uint64_t uid;
    int32_t depth;
    int32_t generation;
} ed_blk_cache;

/* One slot of a pool. Blocks are linked by slot indexes, -1 for none. A child's
 * `parent_slot` is 0 for the parent's `next`, 1 to 3 for its mouths, 4 to 19 for its
 * inputs. A cleared slot is all zero but the links, which are -1. */
typedef struct ed_block {
    uint8_t used;
    uint8_t dragging;
    uint64_t uid; /* process-wide, from 1, never reused */
    qv_type_block* type;
    char type_name[ED_TYPE_NAME];
    float x, y; /* workspace position of a top-level block */
    int32_t parent;
    int32_t parent_slot;
    int32_t next;
    int32_t mouth[ED_MAX_MOUTHS];
    int32_t input[ED_MAX_INPUTS];
    char input_text[ED_MAX_INPUTS][ED_INPUT_TEXT];
    char literal[ED_LITERAL_TEXT]; /* input 0 of Literal.Text */
    /* Layout, written by measuring and placing. */
    float lx, ly, w, h;
    float top, row_h, preview_y;
    float mouth_y[ED_MAX_MOUTHS], mouth_h[ED_MAX_MOUTHS];
    float in_x[ED_MAX_INPUTS], in_y[ED_MAX_INPUTS], in_w[ED_MAX_INPUTS], in_h[ED_MAX_INPUTS];
    int32_t part_count;
    ed_label_part parts[ED_LABEL_PARTS];
    /* The runtime block the current run built for this block; not owned. */
    qv_block* preview;
    ed_blk_cache rt_cache;  /* runtime block */
    ed_blk_cache jit_cache; /* JIT statement entry */
    /* Animations and what layout compares to notice a move inside a stack. */
    float slide_dx, slide_dy;
    uint32_t slide_start;
    uint32_t appear_start;
    uint8_t laid_out;
    int32_t last_root;
    float last_x, last_y, last_root_x, last_root_y;
    /* Nesting level (mouths and inputs between the block and its stack's root), kept by the
     * pool's link operations; a loader that writes links itself calls pool_renest. */
    int32_t nest;
} ed_block;

struct ed_pool {
    ed_block* blocks;
    int32_t capacity; /* 0, then 64 doubling, at most ED_POOL_MAX */
    int32_t count;    /* one past the highest slot ever taken */
    int32_t* free_list;
    int32_t free_count;
    int32_t free_capacity;
    int32_t* tops; /* top-level blocks in drawing order */
    int32_t tops_capacity;
    int32_t tops_count;
};

/* ---------------------------------------------------------------- documents */

typedef struct ed_group {
    float x, y, w, h;
    int32_t color; /* 0 to 7 */
    char title[48];
} ed_group;

typedef struct ed_code_span {
    int32_t line;
    char* text;
    char color[12];
} ed_code_span;

/* The code tab's document. */
typedef struct ed_code_doc {
    char* text;
    int32_t length;
    int32_t capacity;
    int32_t caret;
    int32_t anchor;
    uint8_t drag_select;
    int32_t first_line;
    int32_t target_line; /* 1-based, -1 none */
    char path[256];
    char language[16];
    char* markup;
    ed_code_span* spans;
    int32_t span_count;
    uint8_t changed;
    uint8_t unsaved; /* edited since the text was last read from or written to a file */
} ed_code_doc;

/* The image editor's records; only the image module changes them, except that the
 * editor releases a document's images when it closes its tab. */
typedef struct img_layer {
    qv_image* image;
    qv_image* thumb;
    int32_t thumb_rev;
    char name[48];
    char path[192];
    int32_t kind;
    int32_t visible;
} img_layer;

typedef struct img_sel {
    int32_t active;
    qv_image* floating;
    int32_t anchor_x, anchor_y;
    int32_t src_w, src_h;
    int32_t x, y, w, h;
    int32_t mode;
    int32_t handle;
    int32_t last_x, last_y;
} img_sel;

typedef struct img_doc {
    img_layer layers[ED_IMG_LAYERS];
    int32_t layer_count;
    int32_t current;
    int32_t canvas_w, canvas_h;
    char path[256];
    int32_t tool;
    int32_t r, g, b;
    int32_t palette_index;
    float hue, sat, val;
    int32_t gesture;
    float zoom;
    float pan_x, pan_y;
    int32_t pressed;
    int32_t stroke_x, stroke_y;
    qv_image* undo[ED_IMG_UNDO];
    int32_t undo_layer[ED_IMG_UNDO];
    int32_t undo_count;
    int32_t revision;
    img_sel sel;
} img_doc;

/* Tab classes: 0 Blocos, 1 Código, 2 Imagem. */
enum { ED_TAB_BLOCKS = 0, ED_TAB_CODE = 1, ED_TAB_IMAGE = 2 };

struct ed_tab {
    ed_pool pool;
    float scroll_x, scroll_y;
    float zoom; /* 0 means 1 */
    char name[48];
    uint8_t definition;
    int32_t user_block; /* -1 none */
    int32_t color;
    int32_t cls;
    ed_code_doc code;
    img_doc image;
    ed_group groups[ED_GROUPS];
    int32_t group_count;
    /* The image's revision when it was made, opened or last saved to its file; the image
     * module sets it. */
    int32_t image_saved_revision;
};

/* ------------------------------------------------------ user-defined blocks */

enum { ED_PART_VALUE = 0, ED_PART_BOOL = 1, ED_PART_LABEL = 2, ED_PART_NAME = 3 };

typedef struct ed_part {
    int32_t kind;
    char text[32];
} ed_part;

typedef struct ed_user_block {
    char name[48];
    int32_t n_in;
    int32_t n_out;
    char in_names[ED_USER_PORTS][32];
    char out_names[ED_USER_PORTS][32];
    ed_part parts[ED_USER_PARTS];
    int32_t n_parts;
    ed_tab* body; /* owned copy of the stored definition, with its own blocks */
    qv_type_block* type;
    int32_t tab; /* definition tab, -1 none */
    int32_t color;
} ed_user_block;

typedef struct ed_call_frame {
    ed_user_block* ub;
    qv_value in[ED_USER_PORTS];
    qv_value out[ED_USER_PORTS];
} ed_call_frame;

/* --------------------------------------------------------- virtual machine */

typedef struct ed_vm_frame {
    ed_pool* pool;
    int32_t index; /* statement: next block to run; flow: the flow block */
    int32_t is_flow;
    uint64_t uid; /* the flow block's uid, so a reused slot is not taken for it */
    qv_flow_state flow;
} ed_vm_frame;

typedef struct ed_vm_thread {
    ed_vm_frame frames[ED_FRAMES];
    int32_t frame_count;  /* 0: ended */
    qv_vars_scope* scope; /* owned; null for a temporary thread */
} ed_vm_thread;

typedef struct ed_rt_slot {
    ed_pool* pool;
    uint64_t uid; /* the editor block's uid: a freed and reused slot never matches */
    int32_t index;
    int32_t depth;
    qv_block* block; /* null: empty slot */
} ed_rt_slot;

/* ------------------------------------------------------------- interface */

typedef struct ed_palette_cat {
    char name[32];
    char prefix[32];
    float fill[4];
    float border[4];
    float y;
    qv_library* library;
} ed_palette_cat;

typedef struct ed_fly_entry {
    int32_t kind; /* 0 header, 1 "Criar um Bloco", 2 block */
    int32_t cat;
    int32_t block;
    float y, h;
} ed_fly_entry;

typedef struct ed_define_dialog {
    uint8_t open;
    int32_t editing; /* user block, -1 new */
    uint8_t in_place;
    uint8_t typing;
    int32_t edit_part;
    char name[48];
    ed_part parts[ED_USER_PARTS + 1];
    int32_t n_parts;
    int32_t selected;
    int32_t color;
    struct {
        float x, w;
    } geom[ED_USER_PARTS + 1];
} ed_define_dialog;

typedef struct ed_toast {
    char text[ED_STATUS_SIZE];
    uint8_t ok;
    uint8_t shown; /* drawn at least once (held toasts keep it); in what was padding */
    int32_t repeat;
    float remaining;
    float lifetime;
    float x, y, w, h;
} ed_toast;

/* The file dialog's record, owned by the file-dialog module. */
typedef struct fd_entry {
    char name[256];
    int32_t kind; /* 0 file, 1 directory, 2 parent link */
    int64_t size;
    int64_t mtime;
} fd_entry;

typedef struct fd_state {
    uint8_t open;
    int32_t purpose;
    uint8_t save_mode;
    uint8_t confirm;
    uint8_t all_files;
    uint8_t show_hidden;
    char dir[1024];
    char name[256];
    char initial_name[256];
    char filter[96];
    char title[64];
    char button[24];
    char message[192];
    fd_entry* entries;
    int32_t count;
    int32_t capacity;
    int32_t selected;
    int32_t first_row;
    int32_t last_clicked;
    int32_t last_click_ms;
    char place_path[8][512];
    char place_label[8][40];
    int32_t place_count;
} fd_state;

typedef struct ed_libman {
    uint8_t open;
    char search[128];
    int32_t search_len;
    uint8_t search_focus;
    int32_t category; /* -1 "Tudo" */
    char categories[64][48];
    int32_t category_count;
    int32_t scroll;
} ed_libman;

typedef struct ed_settings_panel {
    uint8_t open;
    int32_t selected;
    uint8_t path_editing;
    uint8_t use_environment;
    uint8_t value_editing;
    uint8_t new_key_editing;
    char path[256];
    char value[256];
    char new_key[64];
    int32_t scroll;
} ed_settings_panel;

typedef struct ed_tooltip {
    uint8_t shown;
    int32_t block;
    float x, y, w, h;
    float code_top, code_h;
    char title[256];
    char location[320];
    char description[256];
    char source[256];
    int32_t line;
    char excerpt[768];
} ed_tooltip;

typedef struct ed_menu_geom {
    float x, w;
    uint8_t visible;
} ed_menu_geom;

typedef struct ed_lay_node {
    int32_t kind; /* 0 leaf, 1 side by side, 2 stacked */
    int32_t first, second;
    int32_t view;
    int32_t from_end;
    float size;
    float x, y, w, h;
    float divider; /* -1e9: no divider shown */
} ed_lay_node;

/* One view's rectangle: palette, scripts, stage, output. */
typedef struct ed_view_rect {
    float x, y, w, h;
    uint8_t shown;
    uint8_t detached;
} ed_view_rect;

typedef struct ed_detached_view {
    qv_block* window;
    qv_block* input;
    qv_block* area;
    float x, y, w, h;
    uint8_t attach_request;
} ed_detached_view;

typedef struct ed_detached_tab {
    int32_t tab; /* -1 free */
    qv_block* window;
    qv_block* input;
    qv_block* area;
    float x, y, w, h;
    uint8_t attach_request;
} ed_detached_tab;

typedef struct ed_smooth {
    uint8_t active;
    float from, to;
    uint32_t start;
} ed_smooth;

typedef struct ed_zoom_anim {
    uint8_t active;
    uint32_t start;
    int32_t tab;
    float from, to;
    float anchor_x, anchor_y;
} ed_zoom_anim;

typedef struct ed_ghost {
    qv_draw_cmd* cmds;
    int32_t n;
    float cx, cy;
    uint32_t start;
    uint8_t clipped;
    float clip[4];
} ed_ghost;

/* The inline text editor, attached to one text buffer at a time. */
typedef struct ed_text_edit {
    char* buffer;
    uint64_t capacity;
    uint8_t multi_line;
    int32_t caret, anchor;
    uint32_t attach_frame;
    float field_x, field_y, line_h, text_size;
    uint32_t draw_frame;
    uint8_t zoomed, next_zoomed;
    uint32_t owner; /* 1 a field, 2 the code tab */
    uint8_t select_drag;
    uint8_t bar_shown;
    float bar_x, bar_y, bar_w;
    uint8_t bar_drawn;
    float handle_x[2], handle_y[2];
    uint32_t last_press_ms;
    float last_press_x, last_press_y;
    uint32_t input_frame;
} ed_text_edit;

/* A monotonic clock in milliseconds; the harness injects its own. */
typedef uint32_t (*ed_clock_fn)(void* user);

/* ------------------------------------------------------------ the record */

struct ed_state {
    /* 1 */ qv_rt* runtime;
    /* 2 palette categories */
    ed_palette_cat cats[ED_PALETTE_CATS];
    int32_t cat_count;
    int32_t cat_user; /* "Meus Blocos", -1 none */
    /* 3 flyout */
    ed_tab flyout;
    ed_fly_entry* fly_entries;
    int32_t fly_count;
    int32_t fly_capacity;
    float fly_scroll;
    float fly_height;
    /* 4 tabs */
    ed_tab tabs[ED_MAX_TABS];
    int32_t tab_count;
    int32_t current_tab;
    /* 5 user blocks, and the name field of the current definition tab's panel */
    ed_user_block users[ED_USER_MAX];
    int32_t user_count;
    char def_name[48];
    int32_t def_name_len;
    /* 6 */ ed_define_dialog dlg;
    /* 7 context menu, part 1 */
    uint8_t menu_open;
    uint8_t menu_from_header;
    int32_t menu_block;
    uint64_t menu_block_uid;
    int32_t menu_group;
    float menu_world[2];
    /* 8 pointer interaction */
    int32_t press_block;
    float press_x, press_y;
    int32_t drag_block;
    float grab_x, grab_y;
    float pan_press_x, pan_press_y, pan_scroll_x, pan_scroll_y;
    int32_t group_drag;
    int32_t group_mode;
    float group_press_x, group_press_y;
    float group_start[4];
    int32_t* cap_blocks;
    float* cap_pos;
    int32_t cap_count;
    int32_t cap_capacity;
    int32_t nested_groups[ED_GROUPS - 1];
    float nested_pos[ED_GROUPS - 1][2];
    int32_t nested_count;
    int32_t last_click_block;
    uint32_t last_click_ms;
    int32_t last_group;
    uint32_t last_group_ms;
    int32_t drag_tab;
    float drag_origin_x, drag_origin_y;
    uint8_t cull;
    float cull_rect[4];
    /* 9 */ int32_t group_edit;
    /* 10 context menu, part 2 */
    int32_t menu_x, menu_y;
    int32_t menu_hover;
    int32_t menu_items[8];
    int32_t menu_count;
    /* 11 drag and snap */
    int32_t drag_mode; /* 0 idle ... 5 palette list scrolled */
    int32_t snap_kind;
    int32_t snap_block;
    int32_t snap_slot;
    float snap_preview[4];
    float modal_drag_x, modal_drag_y;
    /* 12 pinch */
    uint8_t pinch_active;
    float pinch_dist, pinch_zoom;
    float pinch_anchor_x, pinch_anchor_y;
    /* 13 slot editing */
    uint8_t slot_editing;
    int32_t slot_block;
    int32_t slot_input;
    /* 14 result bubble */
    int32_t bubble_block;
    char bubble_value[128];
    char bubble_type[48];
    qv_json_node* bubble_json;
    qv_image* bubble_image;
    float bubble_dx, bubble_dy;
    /* 15 */ char console[ED_CONSOLE_SIZE];
    /* 16 call frames of user-defined blocks */
    ed_call_frame calls[ED_CALL_MAX];
    int32_t call_depth;
    /* 17 VM clock and error */
    int64_t steps;
    uint32_t slice_start;
    uint8_t vm_error;
    char vm_error_text[ED_VM_ERROR_SIZE];
    /* 18 */ qv_block** tracked;
    /* 19 threads */
    ed_vm_thread threads[ED_THREADS];
    int32_t thread_count;
    uint8_t running;
    uint8_t end_slice;
    int32_t run_var_count;
    /* 20 runtime-block hash */
    ed_rt_slot rt_hash[ED_RT_HASH];
    int32_t rt_used;
    int32_t rt_generation;
    /* 21 JIT statement programs */
    void** jit_stmts;
    int32_t jit_count;
    int32_t jit_capacity;
    /* 22 tracked runtime blocks */
    int32_t tracked_count;
    int32_t tracked_capacity;
    /* 23 */ ed_pool* run_pool;
    /* 24 standard-output capture */
    FILE* cap_file;
    int32_t cap_saved_fd;
    /* 25 */ float pointer_x, pointer_y;
    /* 26 stage widget */
    uint8_t hover_flag;
    uint8_t hover_stop;
    uint8_t hover_stage_detach;
    uint8_t hover_spare;
    qv_block* stage;
    /* 27 remembered clip */
    uint8_t clip_on;
    float clip[4];
    /* 28 editor modules */
    char module_dir[ED_PRELOAD_PATH];
    int32_t module_count;
    uint8_t modules_loaded;
    char module_text[160];
    int32_t module_reloads;
    /* 29 */ int32_t check_counter;
    /* 30 status line */
    char status[ED_STATUS_SIZE];
    uint8_t status_ok;
    /* 31 toasts */
    ed_toast toasts[ED_TOASTS];
    int32_t toast_count;
    uint32_t toast_clock;
    /* 32 path prompt */
    uint8_t prompt_open;
    char prompt[512];
    int32_t prompt_len;
    int32_t prompt_kind;
    /* 33 */ fd_state files;
    /* 34 */ ed_libman libman;
    /* 35 */ ed_settings_panel settings;
    /* 36 new-tab menu */
    uint8_t plus_open;
    int32_t plus_hover;
    /* 37 */ ed_tooltip tip;
    /* 38 */ float image_pointer_x, image_pointer_y;
    /* 39 */ int32_t window_w, window_h;
    /* 40 header layout */
    float header_h;
    ed_menu_geom menu_geom[6];
    uint8_t overflow_shown;
    float overflow_x;
    uint8_t title_shown;
    float title_x;
    float chips_right;
    float compact_switch_x, compact_switch_w;
    uint8_t compact;
    int32_t compact_panel;
    uint8_t compact_palette;
    /* 41 palette scrolling */
    float cat_scroll;
    int32_t pal_pressed;
    float pal_press_y;
    float pal_press_scroll;
    uint8_t pal_on_cats;
    /* 42 press state */
    uint8_t handler_flag;
    uint8_t touch_press;
    uint32_t press_ms;
    uint8_t image_panel;
    uint8_t modal_touch_drag;
    uint8_t modal_drag_moved;
    float modal_last_y;
    /* 43 pane layout */
    ed_lay_node lay[ED_LAYOUT_NODES];
    int32_t lay_count;
    int32_t lay_root;
    /* 44 */ ed_view_rect view_rects[ED_VIEWS];
    /* 45 divider and view dragging */
    int32_t div_hover, div_drag, view_move, view_target;
    /* 46 */ ed_detached_view detached[ED_VIEWS];
    /* 47 */ int32_t swap_a, swap_b;
    /* 48 */ float win_x, win_y;
    /* 49 */ int32_t pointer_window, press_window;
    /* 50 tab drag */
    int32_t tab_drag;
    float tab_grab;
    float tab_press_x, tab_press_y;
    int32_t tab_drop;
    /* 51 scratchblocks dialog */
    uint8_t sbp_shown;
    char* sbp_text;
    int32_t sbp_first;
    /* 52 detached tabs */
    ed_detached_tab dtabs[ED_DETACHED_TABS];
    int32_t dtab_served;
    int32_t dtab_saved_current;
    /* 53 cross-window drop */
    int32_t drop_window;
    float drop_x, drop_y;
    /* 54 accessibility */
    qv_a11y_tree* a11y_tree;
    uint8_t a11y_on;
    uint8_t a11y_frame;
    qv_a11y_bridge a11y_bridge;
    /* 55 */ void* mcp;
    /* 56 clocks, motion, appear animation */
    uint32_t frame_ms;
    uint8_t reduce_motion;
    uint8_t appear;
    int32_t appear_counter;
    /* 57 animations */
    ed_smooth anims[6];
    int32_t anim_tab;
    ed_zoom_anim zoom_anim;
    ed_smooth modal_scroll;
    /* 58 */ ed_ghost ghosts[ED_GHOSTS];
    int32_t ghost_count;
    /* 59 QR share and receive */
    uint8_t qrs_open;
    char* qrs_text;
    int32_t qrs_parts;
    uint32_t qrs_start;
    char qrs_id[8];
    char qrs_title[64];
    int32_t qrs_force;
    uint8_t qrr_open;
    uint8_t qrr_camera;
    void* qrr_reader;
    uint8_t* qrr_frame;
    qv_image* qrr_preview;
    char qrr_id[8];
    int32_t qrr_total;
    int32_t qrr_count;
    char** qrr_parts;
    float qrr_at[2];
    char qrr_prompt[200];
    /* 60 */ int32_t frames, draws;
    /* 61 */ uint8_t shift_held, ctrl_held;
    /* 62 */ ed_text_edit te;
    /* 63 selection, long press and double tap */
    int32_t sel_handle_mode; /* -1 none */
    uint8_t long_armed;
    int32_t long_kind;
    float long_x, long_y;
    uint32_t long_ms;
    float sel_handle_x[2], sel_handle_y[2];
    uint8_t handles_shown;
    uint8_t suppress_release;
    float tap_x[2], tap_y[2];
    uint32_t tap_ms[2];
    uint32_t code_click_ms;
    float code_click_x, code_click_y;
    /* Run side: the threads that can still run, threads and scopes kept ready for each
     * call depth of user-defined blocks, and the number of live runtime blocks. */
    int32_t runnable[ED_THREADS];
    int32_t runnable_count;
    ed_vm_thread* call_threads[ED_CALL_MAX];
    qv_vars_scope* call_scopes[ED_CALL_MAX];
    int32_t rt_live;
    /* The clock the run reads; null: the monotonic clock. */
    ed_clock_fn clock;
    void* clock_user;
    /* Detached windows: the tree nodes each window's views took in the last frame, [first,
     * end) by area index (0 to 3 views, 4 to 9 tab entries; -1 none), so that an action on a
     * node is carried out in its own window. */
    int32_t ax_win_first[10], ax_win_end[10];
    /* Screen pixels per interface unit: window placements and the desktop pointer come in
     * screen pixels. */
    float desktop_scale;
    /* The main window's input block of this frame, and who runs the stage's step (its input
     * and the run's slice) while the stage has a window: 0 the main window's frame, 1 the
     * stage's window came after it, 2 left to the stage's window in this frame. */
    qv_block* main_input;
    uint8_t stage_step;
    /* The window whose touches drive the two-finger pinch. */
    int32_t pinch_window;
    /* The input being edited lies in this tab, in the block of this uid: the slot index
     * alone names another block in another tab's pool (a tab shown in a window of its own
     * keeps editing while the main window's frame takes the keys). */
    int32_t slot_tab;
    uint64_t slot_uid;
    /* The time of the latest left press on the frame clock: the time its event carries (the
     * window system's stamp), else the frame's. Double clicks are told by it, not by the
     * frames between two presses, which a loaded machine stretches. */
    uint32_t click_ms;
    /* The first of the visible tabs the tab bar shows when they do not all fit, as its arrows
     * and the wheel scrolled it; -1: the part that holds the current tab. */
    int32_t tab_first;
    /* How far the palette's flyout is scrolled sideways, so that a block wider than the
     * column shows whole. */
    float fly_scroll_x;
    /* How far the image tab's side panel is scrolled, when its colours, layers and buttons
     * are taller than the tab. */
    float image_panel_scroll;
    /* Each tab's identity (0 until asked, see tab_uid), moved with its record when tabs close
     * or are dragged: what a warning named and the tab a file dialog was opened for are told
     * by it, never by a place that another tab may take. */
    uint64_t tab_uids[ED_MAX_TABS];
    /* The tab the file dialog or the path prompt was opened for (its identity; 0 none), and
     * the purpose it was opened with. */
    uint64_t path_tab;
    int32_t path_purpose;
};

/* ------------------------------------------------------------ module tables */

typedef struct qv_ed_img_table {
    void (*view)(ed_state* ed, qv_renderable* list);
    int (*click)(ed_state* ed, float x, float y);
    void (*drag)(ed_state* ed, float x, float y);
    void (*release)(ed_state* ed, float x, float y);
    void (*load_file)(ed_state* ed, const char* path, int mode);
    void (*save)(ed_state* ed, const char* path);
    int32_t (*ensure)(ed_state* ed, ed_tab* tab);
    void (*sel_reset)(ed_tab* tab);
    void (*sel_commit)(ed_tab* tab);
    void (*zoom)(ed_state* ed, int steps, float x, float y);
} qv_ed_img_table;

typedef struct qv_ed_files_table {
    void (*open)(ed_state* ed, int32_t purpose, const char* initial_name);
    void (*close)(ed_state* ed);
    void (*view)(ed_state* ed, qv_renderable* list);
    bool (*click)(ed_state* ed, float x, float y);
    void (*key)(ed_state* ed, int32_t key, bool ctrl);
    void (*text)(ed_state* ed, const char* utf8);
    void (*scroll)(ed_state* ed, float dy);
} qv_ed_files_table;

/* The modules' entry points, bound by name into the tables above in slot order. These are
 * module exports, not host functions: the program does not define them. */
#define QV_ED_MODULE QV_EXTERN_C __attribute__((visibility("default")))

QV_ED_MODULE void qv_editor_image_view(ed_state* ed, qv_renderable* list);
QV_ED_MODULE int qv_editor_image_click(ed_state* ed, float x, float y);
QV_ED_MODULE void qv_editor_image_drag(ed_state* ed, float x, float y);
QV_ED_MODULE void qv_editor_image_release(ed_state* ed, float x, float y);
/* mode: -1 open as the document, 0 a raster layer, 1 a vector layer. */
QV_ED_MODULE void qv_editor_image_load_file(ed_state* ed, const char* path, int mode);
QV_ED_MODULE void qv_editor_image_save(ed_state* ed, const char* path);
QV_ED_MODULE int32_t qv_editor_image_ensure(ed_state* ed, ed_tab* tab);
QV_ED_MODULE void qv_editor_image_sel_reset(ed_tab* tab);
QV_ED_MODULE void qv_editor_image_sel_commit(ed_tab* tab);
QV_ED_MODULE void qv_editor_image_zoom(ed_state* ed, int steps, float x, float y);

QV_ED_MODULE void qv_editor_files_open(ed_state* ed, int32_t purpose, const char* initial_name);
QV_ED_MODULE void qv_editor_files_close(ed_state* ed);
QV_ED_MODULE void qv_editor_files_view(ed_state* ed, qv_renderable* list);
QV_ED_MODULE bool qv_editor_files_click(ed_state* ed, float x, float y);
QV_ED_MODULE void qv_editor_files_key(ed_state* ed, int32_t key, bool ctrl);
QV_ED_MODULE void qv_editor_files_text(ed_state* ed, const char* utf8);
QV_ED_MODULE void qv_editor_files_scroll(ed_state* ed, float dy);

/* The three tables, bound by the editor from its modules; all-null while unbound. */
QV_API_DATA qv_ed_w_table qv_ed_w;
QV_API_DATA qv_ed_img_table qv_ed_img;
QV_API_DATA qv_ed_files_table qv_ed_files;

/* The editor library's getter (the program registers the editor through it), the
 * queue of command-line paths, and the accessibility tree of an Editor.Scene block. */
QV_API const qv_lib_desc* qv_editor_get_library(void);
QV_API void qv_editor_preload(const char* path);
/* Puts the editor's watcher of library unloads in the host's table ahead of every plug-in,
 * which could fill it as it loads; the watcher stays for the process and every Editor.Scene
 * is served by it. False, said on standard error, when the table refuses it. */
QV_API bool qv_editor_watch_unloads(void);
QV_API qv_a11y_tree* qv_editor_accessible(qv_block* scene);
/* The MCP server of an Editor.Scene block, or null. */
QV_API struct qv_mcp_server* qv_editor_mcp_server(qv_block* scene);
/* The share dialog of an Editor.Scene shows part `part` (0-based) steadily; a part outside
 * its parts resumes cycling. Feeding gives one QR payload to an open receive dialog. */
QV_API void qv_editor_qr_show_part(qv_block* scene, int32_t part);
QV_API void qv_editor_qr_feed(qv_block* scene, const char* text);

/* Call-backs of the modules into the editor. */
QV_API void start_path(ed_state* ed, int32_t purpose, const char* initial_name);
QV_API void path_commit(ed_state* ed, int32_t purpose, const char* path);
QV_API void clip_set(ed_state* ed, qv_renderable* list, float x, float y, float w, float h);
QV_API void clip_clear(ed_state* ed, qv_renderable* list);
/* The editor's one-line text fields, shared with the modules' fields: keys and typed text
 * on `buf` (caret, selection, Ctrl+A/C/X/V), and its drawing at (x, y) in `room` units,
 * clipped there and shifted left as far as its caret needs while `editing`. */
QV_API bool te_key(ed_state* ed, char* buf, uint64_t cap, int32_t key, bool multi_line);
QV_API void te_insert(ed_state* ed, char* buf, uint64_t cap, const char* text, bool multi_line);
QV_API void te_line(ed_state* ed, qv_renderable* list, char* buf, uint64_t cap, bool editing,
                    float x, float y, float room, float size, qv_ed_col ink);
/* A file name's field starts with the name up to its ending selected, not the folder before
 * it: a name typed over it stays in that folder, Ctrl+A selects the name after the folder
 * (pressed again, the whole path) and a path typed there from "/" or "~/" is the whole
 * path, as in the file dialog's name field beside its folder. While a name is typed
 * over it the ending stays after it ("turma" over "projeto.json": "turma.json"), until what
 * is typed carries an ending or a path of its own ('.' or '/'), which is then the whole
 * name, or the caret is moved in the field. te_kept_ending: how many bytes at the end of
 * `buf` are that kept ending after a name typed over the base (0 when none). */
QV_API void te_start_name(ed_state* ed, char* buf);
QV_API int32_t te_kept_ending(const ed_state* ed, const char* buf);

QV_END_DECLS

/* Layouts the modules read and write directly. */
QV_STATIC_ASSERT(sizeof(qv_ed_img_table) == 10 * sizeof(void*), "qv_ed_img has 10 slots");
QV_STATIC_ASSERT(sizeof(qv_ed_files_table) == 7 * sizeof(void*), "qv_ed_files has 7 slots");
QV_STATIC_ASSERT(sizeof(ed_label_part) == 24, "ed_label_part is 24 bytes");
QV_STATIC_ASSERT(sizeof(ed_blk_cache) == 32, "ed_blk_cache is 32 bytes");
QV_STATIC_ASSERT(offsetof(ed_block, uid) == 8, "ed_block.uid");
QV_STATIC_ASSERT(offsetof(ed_block, type) == 16, "ed_block.type");
QV_STATIC_ASSERT(offsetof(ed_block, type_name) == 24, "ed_block.type_name");
QV_STATIC_ASSERT(offsetof(ed_block, x) == 88, "ed_block.x");
QV_STATIC_ASSERT(offsetof(ed_block, parent) == 96, "ed_block.parent");
QV_STATIC_ASSERT(offsetof(ed_block, input) == 120, "ed_block.input");
QV_STATIC_ASSERT(offsetof(ed_block, input_text) == 184, "ed_block.input_text");
QV_STATIC_ASSERT(offsetof(ed_block, literal) == 1208, "ed_block.literal");
QV_STATIC_ASSERT(sizeof(ed_block) == 3112, "ed_block is 3112 bytes");
QV_STATIC_ASSERT(sizeof(ed_pool) == 48, "ed_pool is 48 bytes");
QV_STATIC_ASSERT(sizeof(img_layer) == 272, "img_layer is 272 bytes");
QV_STATIC_ASSERT(offsetof(img_doc, layer_count) == 2176, "img_doc.layer_count");
QV_STATIC_ASSERT(offsetof(img_doc, undo) == 2512, "img_doc.undo");
QV_STATIC_ASSERT(offsetof(img_doc, undo_count) == 2584, "img_doc.undo_count");
QV_STATIC_ASSERT(offsetof(img_doc, revision) == 2588, "img_doc.revision");
QV_STATIC_ASSERT(offsetof(img_doc, sel) == 2592, "img_doc.sel");
QV_STATIC_ASSERT(offsetof(img_doc, pressed) == 2496, "img_doc.pressed");
QV_STATIC_ASSERT(sizeof(img_doc) == 2656, "img_doc is 2656 bytes");
QV_STATIC_ASSERT(offsetof(ed_tab, pool) == 0, "ed_tab.pool");
QV_STATIC_ASSERT(offsetof(ed_tab, name) == 60, "ed_tab.name");
QV_STATIC_ASSERT(offsetof(ed_tab, cls) == 120, "ed_tab.cls");
QV_STATIC_ASSERT(offsetof(ed_tab, image) == 464, "ed_tab.image");
QV_STATIC_ASSERT(offsetof(ed_tab, image_saved_revision) == 5300, "ed_tab.image_saved_revision");
QV_STATIC_ASSERT(sizeof(ed_tab) == 5304, "ed_tab is 5304 bytes");
QV_STATIC_ASSERT(offsetof(fd_state, dir) == 12, "fd_state.dir");
QV_STATIC_ASSERT(offsetof(fd_state, entries) == 1928, "fd_state.entries");
QV_STATIC_ASSERT(sizeof(fd_state) == 6384, "fd_state is 6384 bytes");
QV_STATIC_ASSERT(sizeof(ed_user_block) == 1176, "ed_user_block is 1176 bytes");
QV_STATIC_ASSERT(sizeof(ed_call_frame) == 264, "ed_call_frame is 264 bytes");
QV_STATIC_ASSERT(sizeof(ed_vm_frame) == 456, "ed_vm_frame is 456 bytes");
QV_STATIC_ASSERT(sizeof(ed_vm_thread) == 29200, "ed_vm_thread is 29200 bytes");
QV_STATIC_ASSERT(sizeof(ed_rt_slot) == 32, "ed_rt_slot is 32 bytes");
QV_STATIC_ASSERT(offsetof(ed_state, tabs) == 12512, "ed_state.tabs");
QV_STATIC_ASSERT(offsetof(ed_state, tab_count) == 54944, "ed_state.tab_count");
QV_STATIC_ASSERT(offsetof(ed_state, current_tab) == 54948, "ed_state.current_tab");
QV_STATIC_ASSERT(offsetof(ed_state, users) == 54952, "ed_state.users");
QV_STATIC_ASSERT(offsetof(ed_state, user_count) == 9688744, "ed_state.user_count");
QV_STATIC_ASSERT(offsetof(ed_state, console) == 9690504, "ed_state.console");
QV_STATIC_ASSERT(offsetof(ed_state, running) == 10649932, "ed_state.running");
QV_STATIC_ASSERT(offsetof(ed_state, pointer_x) == 10781068, "ed_state.pointer_x");
QV_STATIC_ASSERT(offsetof(ed_state, pointer_y) == 10781072, "ed_state.pointer_y");
QV_STATIC_ASSERT(offsetof(ed_state, status) == 10781796, "ed_state.status");
QV_STATIC_ASSERT(offsetof(ed_state, status_ok) == 10782052, "ed_state.status_ok");
QV_STATIC_ASSERT(offsetof(ed_state, files) == 10784320, "ed_state.files");
QV_STATIC_ASSERT(offsetof(ed_state, image_pointer_x) == 10796420, "ed_state.image_pointer_x");
QV_STATIC_ASSERT(offsetof(ed_state, image_pointer_y) == 10796424, "ed_state.image_pointer_y");
QV_STATIC_ASSERT(offsetof(ed_state, window_w) == 10796428, "ed_state.window_w");
QV_STATIC_ASSERT(offsetof(ed_state, window_h) == 10796432, "ed_state.window_h");
QV_STATIC_ASSERT(offsetof(ed_state, image_panel) == 10796576, "ed_state.image_panel");
QV_STATIC_ASSERT(offsetof(ed_state, view_rects) == 10797296, "ed_state.view_rects");
QV_STATIC_ASSERT(offsetof(ed_state, a11y_tree) == 10798008, "ed_state.a11y_tree");
QV_STATIC_ASSERT(offsetof(ed_state, a11y_on) == 10798016, "ed_state.a11y_on");
QV_STATIC_ASSERT(offsetof(ed_state, a11y_frame) == 10798017, "ed_state.a11y_frame");
QV_STATIC_ASSERT(offsetof(ed_state, mcp) == 10798056, "ed_state.mcp");
QV_STATIC_ASSERT(offsetof(ed_state, reduce_motion) == 10798068, "ed_state.reduce_motion");
QV_STATIC_ASSERT(offsetof(ed_state, appear) == 10798069, "ed_state.appear");
QV_STATIC_ASSERT(offsetof(ed_state, appear_counter) == 10798072, "ed_state.appear_counter");
QV_STATIC_ASSERT(offsetof(ed_state, runtime) == 0, "ed_state.runtime");
QV_STATIC_ASSERT(offsetof(ed_state, slot_tab) == 10799952, "ed_state.slot_tab");
QV_STATIC_ASSERT(offsetof(ed_state, slot_uid) == 10799960, "ed_state.slot_uid");
QV_STATIC_ASSERT(offsetof(ed_state, click_ms) == 10799968, "ed_state.click_ms");
QV_STATIC_ASSERT(offsetof(ed_state, tab_first) == 10799972, "ed_state.tab_first");
QV_STATIC_ASSERT(offsetof(ed_state, fly_scroll_x) == 10799976, "ed_state.fly_scroll_x");
QV_STATIC_ASSERT(offsetof(ed_state, image_panel_scroll) == 10799980, "ed_state.image_panel_scroll");
QV_STATIC_ASSERT(offsetof(ed_state, tab_uids) == 10799984, "ed_state.tab_uids");
QV_STATIC_ASSERT(sizeof(ed_state) == 10800064, "ed_state is 10800064 bytes");
QV_STATIC_ASSERT(sizeof(ed_view_rect) == 20, "ed_view_rect is 20 bytes");

#endif
