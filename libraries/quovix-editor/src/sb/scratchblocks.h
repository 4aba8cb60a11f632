/* The scratchblocks text notation: stacks of a project tab written as forum-style text and
 * read back. The editor hands over its vocabulary in a qv_scratchblocks_ops record; the
 * built-in English templates are always known. */
#ifndef QV_SCRATCHBLOCKS_H
#define QV_SCRATCHBLOCKS_H

#include "qv_blueprint.h"

QV_BEGIN_DECLS

/* Shape codes the shape callback answers (a negative value: not the editor's to judge). */
enum {
    QV_SB_COMMAND = 0,
    QV_SB_HAT = 1,
    QV_SB_MOUTH = 2,      /* one mouth */
    QV_SB_TWO_MOUTHS = 3, /* if-else */
    QV_SB_CAP_MOUTH = 4,  /* one mouth, nothing attaches below (forever) */
    QV_SB_REPORTER = 5,
    QV_SB_BOOLEAN = 6,
    QV_SB_THREE_MOUTHS = 7 /* written with two "else" lines between the mouths */
};

/* Slot kinds the slot-kind callback answers; anything else is a text input. */
enum { QV_SB_SLOT_NUMBER = 1, QV_SB_SLOT_BOOLEAN = 2, QV_SB_SLOT_STACK = 3 };

typedef struct qv_sb_label {
    const char* type;
    const char* label; /* inputs as %1..%n */
    /* Nonzero: the label is a user block's call, its texts escaped as its "define" line
     * writes them (qv_scratchblocks_escape), read as it stands and its words written through
     * the same escaping; zero: a block's label, its brackets read as blanks and its commas
     * as words. */
    int32_t escaped;
} qv_sb_label;

/* One parameter of a custom-block definition: kind 0 value input, 1 boolean input,
 * 2 label word, QV_SB_PARAM_NAME where the name stands (no text) when it does not come
 * first. */
enum { QV_SB_PARAM_NAME = 3 };
typedef struct qv_sb_param {
    int32_t kind;
    char name[32];
} qv_sb_param;

typedef struct qv_scratchblocks_ops {
    const qv_sb_label* labels;
    int32_t label_count;
    int (*shape)(const char* type, void* user);
    int (*slot_kind)(const char* type, int input, void* user);
    const char* (*category)(const char* type, void* user);
    void* user;
    /* Called once per custom-block definition of an import that succeeds, after its
     * stacks are in the tab. */
    void (*register_definition)(const char* name, const qv_sb_param* params, int32_t count,
                                int is_reporter, void* user);
    const char* (*define_label)(const char* name, void* user);
    /* The block whose definition the tab holds, when it holds one (the tab is that block's
     * body): its name and its inputs (kinds 0 and 1). Outside a "define", a name of one of
     * these inputs, marked ":: custom-arg" or bare, is that input, as under the block's
     * "define" line. Null name: the tab holds no definition. */
    const char* around_name;
    const qv_sb_param* around_params;
    int32_t around_param_count;
    /* Whether the program has a variable of that name (may be null: none). A bare name that
     * is one of the inputs around and also a variable reads as the input, with a warning
     * that names it. */
    int (*names_variable)(const char* name, void* user);
} qv_scratchblocks_ops;

/* The text of every top-level stack of the tab, ordered by y (heap text, free()); an empty
 * text when there is none; null for a null tab or when memory runs out. To write one stack,
 * pass a tab whose top-level list holds only that stack. ops may be null. */
char* qv_scratchblocks_export(const qv_bp_tab* tab, const qv_scratchblocks_ops* ops);
/* The text of each of the given top-level stacks, one by one, as qv_scratchblocks_export
 * writes a tab holding only that stack: `each` gets a text that lives until it returns (empty
 * for a stack that is not one). The vocabulary is read once for all of them. 0 when
 * memory runs out (the stacks given so far were handed over). */
int qv_scratchblocks_export_each(const qv_bp_tab* tab, const qv_scratchblocks_ops* ops,
                                 const int* tops, int count,
                                 void (*each)(void* user, int top, const char* text), void* user);

/* Appends the stacks the text describes to the tab. Returns the number of stacks created,
 * or -1 when the text or the tab is null or memory runs out; a failed import leaves the tab
 * as it was and registers no definition. Bad lines are skipped; each problem is written to
 * the warning buffer as "linha %d: %s: %s", joined by "; " while they fit whole, and those
 * that do not are counted at the end (" (+3 avisos)"). ops may be null. */
int qv_scratchblocks_import(const char* text, qv_bp_tab* tab, const qv_scratchblocks_ops* ops,
                            char* warning, size_t warning_size);

/* The label a block of this type shows: `label`, then each input it does not mark (as "%n")
 * as the input's port name and its mark, as the editor lays the block out (an input that
 * takes a stack as its mark alone, so it becomes the block's mouth). Written into out (size
 * bytes, cut on a character boundary; out may be null when size is 0); returns the length
 * of the whole label. */
size_t qv_scratchblocks_full_label(const qv_type_block* type, const char* label, char* out,
                                   size_t size);

/* A name (a word of a "define" line, or the inside of its parenthesis or angle group)
 * escaped as the notation writes it, so it reads back as it stands: brackets, backslash,
 * "::", "//", control characters and blanks at either end. Written into out (size bytes, cut
 * on a character boundary; out may be null when size is 0); returns the length of the whole
 * escaped text. */
size_t qv_scratchblocks_escape(const char* text, char* out, size_t size);

/* A vocabulary read from the runtime's registered block types: a label pair for every
 * type that has a label, shapes from the types' flow descriptors, shapes and outputs,
 * slot kinds from the input flags and port kinds, and categories from the libraries.
 * Types registered later are not seen; build a new one then. */
typedef struct qv_sb_vocab qv_sb_vocab;
qv_sb_vocab* qv_scratchblocks_vocab_new(qv_rt* rt);
const qv_scratchblocks_ops* qv_scratchblocks_vocab_ops(const qv_sb_vocab* vocab);
void qv_scratchblocks_vocab_free(qv_sb_vocab* vocab);

QV_END_DECLS

#endif
