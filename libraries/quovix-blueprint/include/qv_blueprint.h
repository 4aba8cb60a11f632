/* The project record and its files: what the editor, the scratchblocks importer and
 * exporter fill and read directly, and the functions the program calls to save, load and
 * export projects. The program links the library in; this header is not the host API. */
#ifndef QV_BLUEPRINT_H
#define QV_BLUEPRINT_H

#include "quovix/json.h"
#include "quovix/plugin.h"

QV_BEGIN_DECLS

#define QV_BP_MAX_TABS 8
#define QV_BP_MAX_USER_BLOCKS 64
#define QV_BP_MAX_VARS 4096
#define QV_BP_MAX_GROUPS 32
#define QV_BP_MAX_SLOT 65535
#define QV_BP_FILE_MAX 268435456       /* bytes a project file may hold */
#define QV_BP_MAX_NESTING 256          /* mouth and input levels a block tree may have */
#define QV_BP_MAX_ALL_USER_BLOCKS 8192 /* user blocks in all, the first 64 in user_blocks */
#define QV_BP_MAX_LISTS 4096
#define QV_BP_MAX_LIST_DEPTH 256 /* arrays and objects inside one another in a saved list */

/* One block slot; every link is a slot index of the same tab, -1 for none. */
typedef struct qv_bp_block {
    uint8_t used;
    char type[64];
    float x, y;
    int32_t parent;
    int32_t prel; /* 0 next, 1..3 mouth, 4..19 input 0..15, -1 none */
    int32_t next;
    int32_t sub[3];
    int32_t args[16];
    char in_text[16][64];
    char lit[512];
} qv_bp_block;

typedef struct qv_bp_group {
    float x, y, w, h;
    int32_t color;
    char title[48];
} qv_bp_group;

typedef struct qv_bp_tab {
    qv_bp_block* blocks;
    int32_t slot_cap;
    int32_t slot_count;
    int32_t free_hint;
    int32_t* top;
    int32_t top_cap;
    int32_t top_count;
    float ws_sx, ws_sy;
    char name[48];
    uint8_t composite;
    int32_t comp_id;
    int32_t color;
    qv_bp_group groups[QV_BP_MAX_GROUPS];
    int32_t group_count;
} qv_bp_tab;

typedef struct qv_bp_part {
    int32_t kind; /* 0 input, 1 boolean input, 2 label text, 3 name */
    char name[32];
} qv_bp_part;

typedef struct qv_bp_user_block {
    char name[48];
    int32_t input_count;
    int32_t output_count;
    char inputs[8][32];
    char outputs[8][32];
    qv_bp_part parts[16];
    int32_t part_count;
    int32_t color;
    int32_t tab;
} qv_bp_user_block;

/* A JSON variable (a list, say) holds its value as JSON text in its text. */
enum { QV_BP_VAR_INTEGER = 0, QV_BP_VAR_REAL = 1, QV_BP_VAR_TEXT = 2, QV_BP_VAR_JSON = 3 };

typedef struct qv_bp_var {
    char name[64]; /* as long as the name a block input holds */
    int32_t kind;
    double num;
    char text[128];
    /* The whole text when it does not fit `text` (which then holds its start), owned by the
     * project and freed with it; null otherwise. Read through qv_blueprint_var_text. */
    char* long_text;
} qv_bp_var;

/* A named list of the lists library: its name and its items (a JSON array the project
 * holds a reference to). */
typedef struct qv_bp_list {
    char name[64];
    qv_json_node* items;
} qv_bp_list;

typedef struct qv_bp_project {
    qv_bp_tab tabs[QV_BP_MAX_TABS];
    int32_t tab_count;
    qv_bp_user_block user_blocks[QV_BP_MAX_USER_BLOCKS];
    int32_t user_block_count;
    qv_bp_var variables[QV_BP_MAX_VARS];
    int32_t var_count;
    int32_t cur_tab;
    /* User blocks past the first QV_BP_MAX_USER_BLOCKS (only when user_blocks is full), owned
     * by the project; read and added through qv_blueprint_user_block and
     * qv_blueprint_add_user_block, which number all of them from 0. */
    qv_bp_user_block* more_user_blocks;
    int32_t more_user_block_count;
    int32_t more_user_block_cap;
    /* Named lists, owned by the project (qv_blueprint_add_list). */
    qv_bp_list* lists;
    int32_t list_count;
    int32_t list_cap;
    /* Stored definitions of user blocks that no tab holds: each a tab whose comp_id is the
     * user block's index, at most one for each (qv_blueprint_add_body). */
    qv_bp_tab* bodies;
    int32_t body_count;
    int32_t body_cap;
} qv_bp_project;

/* ------------------------------------------------------------- the record */

QV_EXPORT qv_bp_project* qv_blueprint_new(void);
QV_EXPORT void qv_blueprint_free(qv_bp_project* project);
QV_EXPORT void qv_blueprint_clear(qv_bp_project* project);
QV_EXPORT int qv_blueprint_add_tab(qv_bp_project* project, const char* name, int composite);
QV_EXPORT qv_bp_tab* qv_blueprint_tab(qv_bp_project* project, int index);
QV_EXPORT qv_bp_block* qv_blueprint_tab_slot(qv_bp_tab* tab, int index);
QV_EXPORT int qv_blueprint_alloc_block(qv_bp_tab* tab);
QV_EXPORT void qv_blueprint_link(qv_bp_tab* tab, int parent, int slot_code, int child);
QV_EXPORT void qv_blueprint_top_add(qv_bp_tab* tab, int index);
QV_EXPORT void qv_blueprint_tab_free(qv_bp_tab* tab);
QV_EXPORT void qv_blueprint_var_set_text(qv_bp_project* project, const char* name,
                                         const char* text);
/* A variable's whole text (never null). */
QV_EXPORT const char* qv_blueprint_var_text(const qv_bp_var* var);
/* Stores a text variable's text at any length; false when memory runs out (the variable then
 * keeps the text's start only). */
QV_EXPORT bool qv_blueprint_var_keep_text(qv_bp_var* var, const char* text);

/* User blocks in all, and the one at index i (0 to that count - 1) or null. */
QV_EXPORT int qv_blueprint_user_block_count(const qv_bp_project* project);
QV_EXPORT qv_bp_user_block* qv_blueprint_user_block(qv_bp_project* project, int index);
/* Appends a user block (zeroed, tab -1); null when QV_BP_MAX_ALL_USER_BLOCKS are there or
 * memory runs out. */
QV_EXPORT qv_bp_user_block* qv_blueprint_add_user_block(qv_bp_project* project);
/* Appends a named list holding a reference to `items` (a JSON array); false for an empty or
 * over-long name, a name already listed, no array, a full table or no memory. */
QV_EXPORT bool qv_blueprint_add_list(qv_bp_project* project, const char* name, qv_json_node* items);
/* A new empty tab holding the stored definition of user block `user_block` (its comp_id);
 * null when that block already has one, the index is out of range, or memory runs out. */
QV_EXPORT qv_bp_tab* qv_blueprint_add_body(qv_bp_project* project, int user_block);

/* Makes every link of the project safe to walk: links out of range or to unused slots are
 * dropped, a block held twice keeps its first holder, cycles and trees nested deeper than
 * QV_BP_MAX_NESTING are cut, parent and prel are set from the holder, the top list keeps
 * only free-standing blocks once each and gains every block nothing holds, and tab and
 * user-block references out of range become -1. Returns the number of repairs and, when
 * there were any and the buffer is given, a message in it. Reading a project file does this. */
QV_EXPORT int qv_blueprint_repair(qv_bp_project* project, char* message, size_t size);

/* ------------------------------------------------------------ file formats */

enum { QV_BP_JSON = 0, QV_BP_XML = 1, QV_BP_CSV = 2 };

typedef char* (*qv_bp_writer_fn)(const qv_bp_project* project, int pretty);
typedef qv_bp_project* (*qv_bp_reader_fn)(const char* text, char* error, size_t size);

typedef struct bp_format {
    int id;
    const char* name;
    const char* extension;
    qv_bp_writer_fn writer;
    qv_bp_reader_fn reader; /* null: written only */
} bp_format;

QV_EXPORT const bp_format* qv_blueprint_format(int id);
QV_EXPORT const char* qv_blueprint_format_name(int id);
QV_EXPORT const bp_format* qv_blueprint_format_for_path(const char* path);
QV_EXPORT qv_json_node* qv_blueprint_to_json(const qv_bp_project* project);
/* A new project from the tree (its "format" is not looked at), links mended as
 * qv_blueprint_repair does; null for a null tree or when memory runs out. */
QV_EXPORT qv_bp_project* qv_blueprint_from_json(const qv_json_node* root);
/* Heap text (free with free()); null when memory runs out.
 * Every format writes numbers exactly: whole numbers in integer form, others in the shortest
 * text that reads back to the same float or double. In JSON a number that is not finite is
 * null (a real variable then names it in its text: "inf", "-inf" or "nan", and reads back
 * as that number); control bytes are escaped (\u00XX beside \t \n \r \" \\) and bytes that
 * are not UTF-8 become U+FFFD. XML writes control characters it cannot hold as U+FFFD and
 * line breaks and tabs in attributes as character references; non-finite numbers in XML
 * and CSV are NaN, INF and -INF. */
QV_EXPORT char* qv_blueprint_serialize(const qv_bp_project* project, int format, int pretty);
/* A new project, or null with the reason in the buffer. On success the buffer holds the
 * repair notice when links had to be mended, else it is emptied. */
QV_EXPORT qv_bp_project* qv_blueprint_parse(const char* text, int format, char* error, size_t size);
/* Writes a temporary file beside the path and renames it over the target, so a failed
 * save leaves the previous file as it was; false with the reason in errno. */
QV_EXPORT bool qv_blueprint_save_file(const qv_bp_project* project, const char* path, int format,
                                      int pretty);
/* Reads a regular file (a FIFO, a folder or a device is refused at once, with the reason in
 * the message) of at most QV_BP_FILE_MAX bytes and parses it as a JSON project. */
QV_EXPORT qv_bp_project* qv_blueprint_load_file(const char* path, char* error, size_t size);

QV_EXPORT const qv_lib_desc* qv_blueprint_get_library(void);

QV_END_DECLS

/* Layouts the editor and the scratchblocks code read and write field by field. */
QV_STATIC_ASSERT(sizeof(qv_bp_block) == 1700, "qv_bp_block");
QV_STATIC_ASSERT(offsetof(qv_bp_block, x) == 68, "qv_bp_block.x");
QV_STATIC_ASSERT(offsetof(qv_bp_block, args) == 100, "qv_bp_block.args");
QV_STATIC_ASSERT(offsetof(qv_bp_block, in_text) == 164, "qv_bp_block.in_text");
QV_STATIC_ASSERT(offsetof(qv_bp_tab, name) == 48, "qv_bp_tab.name");
QV_STATIC_ASSERT(offsetof(qv_bp_var, num) == 72, "qv_bp_var.num");
QV_STATIC_ASSERT(offsetof(qv_bp_var, long_text) == 208, "qv_bp_var.long_text");
QV_STATIC_ASSERT(sizeof(qv_bp_var) == 216, "qv_bp_var");
QV_STATIC_ASSERT(sizeof(qv_bp_list) == 72, "qv_bp_list");
QV_STATIC_ASSERT(offsetof(qv_bp_project, cur_tab) == 977036, "qv_bp_project.cur_tab");
QV_STATIC_ASSERT(offsetof(qv_bp_project, more_user_blocks) == 977040,
                 "qv_bp_project.more_user_blocks");
QV_STATIC_ASSERT(offsetof(qv_bp_project, lists) == 977056, "qv_bp_project.lists");
QV_STATIC_ASSERT(offsetof(qv_bp_project, bodies) == 977072, "qv_bp_project.bodies");
QV_STATIC_ASSERT(sizeof(qv_bp_project) == 977088, "qv_bp_project");

#endif
