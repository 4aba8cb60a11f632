/* Quovix host API: the accessibility tree, rebuilt every frame while the interface is drawn.
 *
 * The owner (the editor) calls qv_a11y_begin, adds a node per visible component with
 * push/add/pop and the setters, and calls qv_a11y_end, which compares the frame with the
 * previous one through stable ids and turns the differences into events. Every function
 * takes the tree first and accepts a null tree (doing nothing, or returning -1, 0, null or
 * an empty text). Node indices hold within one frame; ids identify a component across frames. */
#ifndef QUOVIX_A11Y_H
#define QUOVIX_A11Y_H

#include <stdio.h>

#include "core.h"

QV_BEGIN_DECLS

/* Roles; qv_a11y_role_name gives their Portuguese names. */
enum {
    QV_A11Y_NONE = 0,
    QV_A11Y_APPLICATION = 1,
    QV_A11Y_AREA = 2,
    QV_A11Y_TOOLBAR = 3,
    QV_A11Y_BUTTON = 4,
    QV_A11Y_CHECKBOX = 5,
    QV_A11Y_OPTION = 6,
    QV_A11Y_TEXT_FIELD = 7,
    QV_A11Y_TEXT = 8,
    QV_A11Y_LIST = 9,
    QV_A11Y_ITEM = 10,
    QV_A11Y_TAB_LIST = 11,
    QV_A11Y_TAB = 12,
    QV_A11Y_PANEL = 13,
    QV_A11Y_MENU = 14,
    QV_A11Y_MENU_ITEM = 15,
    QV_A11Y_DIALOG = 16,
    QV_A11Y_GROUP = 17,
    QV_A11Y_CANVAS = 18,
    QV_A11Y_ALERT = 19,
    QV_A11Y_BLOCK = 20,
    QV_A11Y_SLOT = 21,
    QV_A11Y_SEPARATOR = 22,
    QV_A11Y_TOOLTIP = 23
};

/* State bits. Only the named ones (mask QV_A11Y_NAMED_STATES) are described and make
 * states events; the owner may set further bits of its own. */
enum {
    QV_A11Y_FOCUSED = 1,
    QV_A11Y_SELECTED = 2,
    QV_A11Y_CHECKED = 4,
    QV_A11Y_OPEN = 8,
    QV_A11Y_DISABLED = 16,
    QV_A11Y_EDITING = 64,
    QV_A11Y_RUNNING = 512
};
#define QV_A11Y_NAMED_STATES 0x25eu

/* Action bits. */
enum {
    QV_A11Y_ACTIVATE = 1,
    QV_A11Y_MENU_ACTION = 2,
    QV_A11Y_EDIT = 4,
    QV_A11Y_DRAG = 8,
    QV_A11Y_DROP_TARGET = 16
};

/* Event kinds. */
enum {
    QV_A11Y_EV_FOCUS = 0,
    QV_A11Y_EV_STATES = 1,
    QV_A11Y_EV_NAME = 2,
    QV_A11Y_EV_VALUE = 3,
    QV_A11Y_EV_APPEARED = 4,
    QV_A11Y_EV_ANNOUNCE = 5
};

#define QV_A11Y_NAME_SIZE 128
#define QV_A11Y_DESC_SIZE 192
#define QV_A11Y_VALUE_SIZE 128
#define QV_A11Y_TEXT_SIZE 192
#define QV_A11Y_MAX_OPEN 64
#define QV_A11Y_MAX_ANNOUNCE 8

typedef struct qv_a11y_tree qv_a11y_tree;

typedef struct qv_a11y_node_rec {
    uint32_t id;       /* stable across frames, never 0 */
    uint32_t key_hash; /* FNV-1a of the name at creation, or of the key */
    int32_t parent;
    int32_t first_child;
    int32_t last_child;
    int32_t next_sibling;
    int32_t child_count;
    int32_t depth; /* 0 for the root */
    uint32_t role;
    uint32_t states;
    uint32_t actions;
    float x, y, w, h; /* window pixels */
    float px, py;     /* action point */
    char name[QV_A11Y_NAME_SIZE];
    char description[QV_A11Y_DESC_SIZE];
    char value[QV_A11Y_VALUE_SIZE];
} qv_a11y_node_rec;

typedef struct qv_a11y_event_rec {
    uint32_t kind;
    int32_t node;       /* -1 for announcements */
    uint32_t id;        /* 0 when there is no node */
    int32_t old_states; /* states events only */
    char text[QV_A11Y_TEXT_SIZE];
} qv_a11y_event_rec;

typedef struct qv_a11y_action {
    uint32_t action; /* requested action bits; QV_A11Y_DRAG for a drop */
    int32_t target;  /* drop target node, -1 when none */
    uint8_t has_point;
    float x, y;
} qv_a11y_action;

/* Non-zero when the action was carried out. */
typedef int (*qv_a11y_perform_fn)(void* context, qv_a11y_tree* tree, int32_t node,
                                  const qv_a11y_action* action);

typedef struct qv_a11y_bridge {
    const char* name;
    void (*on_event)(void* user, qv_a11y_tree* tree, const qv_a11y_event_rec* event);
    void (*on_frame)(void* user, qv_a11y_tree* tree);
    void* user;
} qv_a11y_bridge;

/* One entry of the previous-frame table. */
typedef struct qv_a11y_seen {
    uint32_t id;
    uint32_t states;
    uint32_t name_hash;
    uint32_t value_hash;
} qv_a11y_seen;

/* Count of like siblings so far, so that ids of many siblings cost constant time each. */
typedef struct qv_a11y_rank {
    int32_t parent; /* -1: empty slot */
    uint32_t role;
    uint32_t key_hash;
    uint32_t count;
} qv_a11y_rank;

/* A stretch of nodes an owner built under one parent and may take again unchanged. */
#define QV_A11Y_STRETCHES 4
typedef struct qv_a11y_stretch {
    uint64_t key; /* the owner's sum of everything the nodes were built from */
    int32_t first, end;
    int32_t parent;
    uint32_t parent_id;
    int32_t depth, overflow; /* at the start, to check the stretch closed what it opened */
    int32_t focus;           /* the focused node inside, -1 none */
    uint8_t kept;            /* taken from the previous frame, not built */
    uint8_t remembered;      /* its nodes' previous-frame entries are kept aside */
} qv_a11y_stretch;

struct qv_a11y_tree {
    qv_a11y_node_rec* nodes;
    int32_t count;
    uint32_t capacity;
    int32_t open[QV_A11Y_MAX_OPEN];
    int32_t depth;
    int32_t focus;
    qv_a11y_seen* seen;
    int32_t seen_capacity;
    uint32_t seen_focus_id;
    uint8_t has_previous;
    qv_a11y_event_rec* events;
    int32_t event_count;
    uint32_t event_capacity;
    char announcements[QV_A11Y_MAX_ANNOUNCE][QV_A11Y_TEXT_SIZE];
    int32_t announcement_count;
    qv_a11y_perform_fn perform;
    void* perform_context;
    qv_a11y_bridge bridge;
    uint8_t bridge_installed;
    /* Pushes beyond QV_A11Y_MAX_OPEN that opened no parent: their pops close nothing. */
    int32_t overflow;
    qv_a11y_rank* ranks;
    uint32_t rank_capacity;
    uint32_t rank_used;
    uint8_t ranks_lost; /* the rank table could not grow: count siblings by walking */
    uint32_t* hashes;   /* name and value hashes of each node, computed once per frame */
    uint32_t hash_capacity;
    /* Stretches of this frame (`stretch_side`) and of the previous one; the last of this
     * frame's is open while `stretch_open` is set. */
    qv_a11y_stretch stretches[2][QV_A11Y_STRETCHES];
    int32_t stretch_count[2];
    uint8_t stretch_side;
    uint8_t stretch_open;
    /* Each stretch's entries of the previous-frame table, in node order: a stretch taken
     * again is remembered without reading its nodes. */
    qv_a11y_seen* stretch_seen[2][QV_A11Y_STRETCHES];
    uint32_t stretch_seen_capacity[2][QV_A11Y_STRETCHES];
};

/* Building, in this order each frame. */
QV_API qv_a11y_tree* qv_a11y_tree_new(void);
QV_API void qv_a11y_tree_free(qv_a11y_tree* tree);
QV_API void qv_a11y_set_perform(qv_a11y_tree* tree, qv_a11y_perform_fn perform, void* context);
QV_API void qv_a11y_set_bridge(qv_a11y_tree* tree, const qv_a11y_bridge* bridge);
QV_API void qv_a11y_begin(qv_a11y_tree* tree, const char* root_name, float width, float height);
QV_API int32_t qv_a11y_push(qv_a11y_tree* tree, uint32_t role, const char* name, float x, float y,
                            float w, float h);
QV_API int32_t qv_a11y_add(qv_a11y_tree* tree, uint32_t role, const char* name, float x, float y,
                           float w, float h);
QV_API void qv_a11y_pop(qv_a11y_tree* tree);
QV_API int32_t qv_a11y_current(const qv_a11y_tree* tree);
QV_API void qv_a11y_set_states(qv_a11y_tree* tree, int32_t node, uint32_t bits);
QV_API void qv_a11y_add_states(qv_a11y_tree* tree, int32_t node, uint32_t bits);
QV_API void qv_a11y_set_actions(qv_a11y_tree* tree, int32_t node, uint32_t bits);
QV_API void qv_a11y_set_name(qv_a11y_tree* tree, int32_t node, const char* text);
QV_API void qv_a11y_set_description(qv_a11y_tree* tree, int32_t node, const char* text);
QV_API void qv_a11y_set_value(qv_a11y_tree* tree, int32_t node, const char* text);
QV_API void qv_a11y_set_key(qv_a11y_tree* tree, int32_t node, const char* key);
QV_API void qv_a11y_set_point(qv_a11y_tree* tree, int32_t node, float x, float y);
QV_API void qv_a11y_scale_from(qv_a11y_tree* tree, int32_t first, float origin_x, float origin_y,
                               float scale);
QV_API void qv_a11y_announce(qv_a11y_tree* tree, const char* text);
/* For an owner whose nodes are costly to build and mostly what they were: with the key of
 * what they are built from, takes again the nodes the previous frame built under the same
 * key at this place (the next children of the open parent, which has none yet) and answers
 * 1; otherwise answers 0 and the owner builds them, then calls qv_a11y_stretch_end. */
QV_API int qv_a11y_stretch_begin(qv_a11y_tree* tree, uint64_t key);
QV_API void qv_a11y_stretch_end(qv_a11y_tree* tree);
QV_API void qv_a11y_end(qv_a11y_tree* tree);

/* Reading: nodes hold until the next begin, events until the next end. */
QV_API int32_t qv_a11y_count(const qv_a11y_tree* tree);
QV_API const qv_a11y_node_rec* qv_a11y_node(const qv_a11y_tree* tree, int32_t index);
QV_API int32_t qv_a11y_root(const qv_a11y_tree* tree);
QV_API int32_t qv_a11y_focus(const qv_a11y_tree* tree);
QV_API int32_t qv_a11y_by_id(const qv_a11y_tree* tree, uint32_t id);
QV_API int32_t qv_a11y_event_count(const qv_a11y_tree* tree);
QV_API const qv_a11y_event_rec* qv_a11y_event(const qv_a11y_tree* tree, int32_t index);
QV_API int32_t qv_a11y_find(const qv_a11y_tree* tree, int32_t start, uint32_t role,
                            const char* name, int32_t nth);
QV_API int32_t qv_a11y_find_part(const qv_a11y_tree* tree, int32_t start, uint32_t role,
                                 const char* name, int32_t nth);
QV_API void qv_a11y_center(const qv_a11y_tree* tree, int32_t node, float* x, float* y);
QV_API void qv_a11y_point(const qv_a11y_tree* tree, int32_t node, float* x, float* y);
QV_API const char* qv_a11y_role_name(uint32_t role);
QV_API char* qv_a11y_path(const qv_a11y_tree* tree, int32_t node, char* buffer, size_t size);
QV_API char* qv_a11y_describe(const qv_a11y_tree* tree, int32_t node, char* buffer, size_t size);
QV_API void qv_a11y_dump(const qv_a11y_tree* tree, int32_t start, FILE* stream);

/* Acting: the owner's perform callback does the work. */
QV_API int qv_a11y_do_action(qv_a11y_tree* tree, int32_t node, uint32_t action);
QV_API int qv_a11y_drop(qv_a11y_tree* tree, int32_t node, int32_t target);
QV_API int qv_a11y_drop_at(qv_a11y_tree* tree, int32_t node, int32_t target, float x, float y);
QV_API qv_a11y_bridge* qv_a11y_log_bridge(qv_a11y_bridge* bridge, FILE* stream);

QV_END_DECLS

/* Layouts that the editor, its modules and the MCP tools read directly. */
QV_STATIC_ASSERT(sizeof(qv_a11y_node_rec) == 516, "qv_a11y_node_rec size");
QV_STATIC_ASSERT(offsetof(qv_a11y_node_rec, role) == 32, "qv_a11y_node_rec.role");
QV_STATIC_ASSERT(offsetof(qv_a11y_node_rec, x) == 44, "qv_a11y_node_rec.x");
QV_STATIC_ASSERT(offsetof(qv_a11y_node_rec, name) == 68, "qv_a11y_node_rec.name");
QV_STATIC_ASSERT(offsetof(qv_a11y_node_rec, description) == 196, "qv_a11y_node_rec.description");
QV_STATIC_ASSERT(offsetof(qv_a11y_node_rec, value) == 388, "qv_a11y_node_rec.value");
QV_STATIC_ASSERT(sizeof(qv_a11y_event_rec) == 208, "qv_a11y_event_rec size");
QV_STATIC_ASSERT(sizeof(qv_a11y_action) == 20, "qv_a11y_action size");
QV_STATIC_ASSERT(offsetof(qv_a11y_tree, open) == 16, "qv_a11y_tree.open");

#endif
