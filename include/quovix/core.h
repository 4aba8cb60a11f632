/* Quovix host API: runtime record, values, blocks, block types, libraries,
 * reference-counted objects, results, images and the vector-drawing store.
 *
 * Everything here is a plain C record or an extern "C" function: the layouts
 * are the plug-in interface, checked by the static_asserts at the end.
 *
 * Words used below: "borrowed" means the caller may read the text or record but
 * neither frees nor keeps it past the moment stated; "taken over" means the callee
 * now owns what was passed; "retained" means the callee adds its own reference and
 * the caller keeps (and still releases) its own. Null records and texts are accepted
 * and give nothing done, false, 0, null or "". Which channel carries an error text is
 * said per family; the table of channels is in quovix.h. All of it runs on the main
 * thread only: nothing here locks. */
#ifndef QUOVIX_CORE_H
#define QUOVIX_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#ifdef __cplusplus
#define QV_EXTERN_C extern "C"
#define QV_BEGIN_DECLS extern "C" {
#define QV_END_DECLS }
#else
#define QV_EXTERN_C
#define QV_BEGIN_DECLS
#define QV_END_DECLS
#endif

/* Host API functions: the only symbols the program exports. */
#define QV_API QV_EXTERN_C __attribute__((visibility("default")))

#if defined(__GNUC__)
#define QV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QV_PRINTF(fmt, args)
#endif

QV_BEGIN_DECLS

typedef struct qv_rt qv_rt;
typedef struct qv_block qv_block;
typedef struct qv_type_block qv_type_block;
typedef struct qv_library qv_library;
typedef struct qv_json_node qv_json_node;
typedef struct qv_image qv_image;
typedef struct qv_result qv_result;
typedef struct qv_vector_data qv_vector_data;
typedef struct qv_flow_state qv_flow_state;
typedef struct qv_flow_desc qv_flow_desc;
typedef struct qv_renderable qv_renderable;

/* ---------------------------------------------------------------- runtime */

typedef void* (*qv_alloc_fn)(size_t size, void* user);
typedef void (*qv_free_fn)(void* mem, void* user);

typedef struct qv_rt_config {
    qv_alloc_fn alloc; /* null: malloc */
    qv_free_fn free;   /* null: free */
    void* user;
    uint32_t cap_blocks;    /* 0: 64 */
    uint32_t cap_types;     /* 0: 32 */
    uint32_t cap_libraries; /* 0: 16 (also the handle list) */
} qv_rt_config;

#define QV_ERROR_SIZE 512

/* One runtime per process. quovix_init fails only when `out` is null or memory runs
 * out (no text: there is no record yet). quovix_deinit destroys every instance, then
 * each library from the last registered (its on_unload hook first, then its types),
 * then the remaining blocks, closes the files qv_library_load opened and sets *rt to
 * null. A library descriptor's deinit is not called there, nor anywhere else. */
QV_API bool quovix_init(qv_rt** out, const qv_rt_config* config);
QV_API void quovix_deinit(qv_rt** rt);

/* Memory through the runtime's hooks. qv_alloc zero-fills (size 0 gives one byte);
 * null on failure, without an error text. What qv_alloc or qv_strdup gives is the
 * caller's, freed with qv_free on the same runtime (never with free()). */
QV_API void* qv_alloc(qv_rt* rt, size_t size);
QV_API void qv_free(qv_rt* rt, void* mem);
QV_API char* qv_strdup(qv_rt* rt, const char* text);

/* Registries. Records are listed, not owned: the creators below register what they
 * make and destroying a record unlists it. Register calls return false only when the
 * list cannot grow (the record then works but teardown misses it). Lookups scan from
 * the first entry, first match wins, and hand back borrowed records that stay valid
 * until destroyed (a library's types die with the library, on unload or reload).
 * Indexes are positions of the moment: any registration or removal moves them. */
QV_API uint64_t qv_rt_next_id(qv_rt* rt);
QV_API bool qv_rt_register_block(qv_rt* rt, qv_block* block);
QV_API bool qv_rt_register_type(qv_rt* rt, qv_type_block* type);
QV_API bool qv_rt_register_library(qv_rt* rt, qv_library* library);
QV_API void qv_rt_unregister_block(qv_rt* rt, qv_block* block);
QV_API void qv_rt_unregister_type(qv_rt* rt, qv_type_block* type);
QV_API void qv_rt_unregister_library(qv_rt* rt, qv_library* library);
QV_API qv_block* qv_rt_find_block(qv_rt* rt, uint64_t id);
QV_API qv_type_block* qv_rt_find_type(qv_rt* rt, const char* name);
QV_API qv_library* qv_rt_find_library(qv_rt* rt, const char* name);
QV_API uint32_t qv_rt_type_count(qv_rt* rt);
QV_API qv_type_block* qv_rt_type_at(qv_rt* rt, uint32_t index);
QV_API uint32_t qv_rt_library_count(qv_rt* rt);
QV_API qv_library* qv_rt_library_at(qv_rt* rt, uint32_t index);
QV_API uint32_t qv_rt_block_count(qv_rt* rt);

/* The runtime's error text: the channel of block evaluation and registration. A set
 * replaces the text (no appending), cut to QV_ERROR_SIZE - 1 bytes at a character
 * boundary. When the text was empty and pulling a block's inputs sets it, the block
 * itself is not evaluated.
 * quovix_last_error and quovix_caught_error return the runtime's own buffers
 * (never null, "" without a runtime), borrowed until the next set or clear. The caught
 * text is the error a try block hands to its catch body. */
QV_API void quovix_set_error(qv_rt* rt, const char* format, ...) QV_PRINTF(2, 3);
QV_API const char* quovix_last_error(qv_rt* rt);
QV_API void quovix_clear_error(qv_rt* rt);
QV_API void quovix_set_caught_error(qv_rt* rt, const char* text);
QV_API const char* quovix_caught_error(qv_rt* rt);

/* The process-wide base of relative file paths (the open project's folder). Paths are
 * never cut: a cut path names another file.
 * qv_path_set_base stores `dir` absolute (a relative one is taken from the working
 * directory once, here); null or "" empties it. False when the absolute form does not
 * fit 1023 bytes or the working directory cannot be read: relative paths then fail
 * until a base is set again.
 * qv_path_resolve writes an absolute path as it is, a relative one after the base
 * (unchanged with no base) into the caller's buffer and returns the buffer. Null, with
 * the buffer emptied, when the result does not fit whole in `size` bytes or the base
 * was refused; the caller reports that. With a null buffer it returns `path` itself
 * when no base applies, else null. Resolve once, where the file is opened. */
QV_API bool qv_path_set_base(const char* dir);
QV_API const char* qv_path_resolve(const char* path, char* buffer, size_t size);

/* ----------------------------------------------------------------- values */

enum {
    QV_NONE = 0,
    QV_INTEGER = 1,
    QV_REAL = 2,
    QV_TEXT = 3,
    QV_BLOCK = 4,
    QV_VECTOR = 5,
    QV_JSON = 6,
    QV_IMAGE = 7,
    QV_RESULT = 8,
    QV_KIND_COUNT = 9
};

typedef union qv_payload {
    int64_t i;
    double r;
    char* s;
    qv_block* block;
    qv_vector_data* vector;
    qv_json_node* json;
    qv_image* image;
    qv_result* result;
    void* p;
    uint64_t bits;
} qv_payload;

/* 16 bytes, passed by value in two registers exactly like (kind, payload).
 * A value owns its payload by kind: a text owns its malloc'd copy; a vector drawing,
 * JSON node, image or result holds one reference; a block value (kind 4) only borrows
 * an instance, which its library must check is still alive before use. qv_value_free
 * releases what the kind owns and leaves none. */
typedef struct qv_value {
    uint32_t kind;
    qv_payload payload;
} qv_value;

typedef struct qv_value_ops {
    uint32_t kind;
    const char* name;
    qv_value (*copy)(uint32_t kind, qv_payload payload);
    void (*release)(qv_value* value);
    int (*to_text)(uint32_t kind, qv_payload payload, char* buffer, size_t size);
    bool (*to_number)(uint32_t kind, qv_payload payload, double* out);
    bool (*truthy)(uint32_t kind, qv_payload payload);
    bool (*equals)(uint32_t kind_a, qv_payload a, uint32_t kind_b, qv_payload b);
    const char* (*type_name)(uint32_t kind, qv_payload payload);
} qv_value_ops;

/* Constructors: the result is the caller's, to free with qv_value_free or to hand to
 * a function that takes it over (qv_block_set_output). qv_value_text copies the text
 * (null stays a null text); qv_value_number gives an integer for a whole number under
 * 1e15 in magnitude and the real 0.0 for a non-finite one; qv_value_block borrows. */
QV_API qv_value qv_value_none(void);
QV_API qv_value qv_value_integer(int64_t n);
QV_API qv_value qv_value_real(double x);
QV_API qv_value qv_value_number(double x);
QV_API qv_value qv_value_text(const char* text);
QV_API qv_value qv_value_block(qv_block* block);

/* Operations on values; `value` is always borrowed. qv_value_class of an unknown kind
 * is the none class. qv_value_clone gives an owned copy (a new text, one more
 * reference). qv_value_to_text is snprintf-like: it writes what fits into the caller's
 * buffer (may cut mid-character) and returns the full length; qv_value_to_string
 * returns the whole text malloc'd (free() it), null when memory runs out. Type names
 * are static texts. qv_text_to_number reads a decimal in the C locale (a comma may
 * stand for the point, blanks around are skipped); false for anything else or a
 * non-finite result. None of these sets an error text. */
QV_API const qv_value_ops* qv_value_class(uint32_t kind);
QV_API qv_value qv_value_clone(qv_value value);
QV_API void qv_value_free(qv_value* value);
QV_API int qv_value_to_text(qv_value value, char* buffer, size_t size);
QV_API char* qv_value_to_string(qv_value value);
QV_API bool qv_value_to_number(qv_value value, double* out);
QV_API double qv_value_as_number(qv_value value, double fallback);
QV_API int64_t qv_value_as_integer(qv_value value, int64_t fallback);
QV_API bool qv_value_truthy(qv_value value);
QV_API bool qv_value_equals(qv_value a, qv_value b);
QV_API const char* qv_value_type_name(qv_value value);
QV_API bool qv_text_to_number(const char* text, double* out);

/* ----------------------------------------------------------------- blocks */

enum { QV_KIND_INSTANCE = 0, QV_KIND_TYPE = 1, QV_KIND_LIBRARY = 2 };

typedef struct qv_block_ops {
    void (*eval)(qv_block* block, qv_rt* rt);
    void (*destroy)(qv_block* block, qv_rt* rt);
    int (*to_string)(qv_block* block, qv_rt* rt, char* buffer, size_t size);
    qv_block* (*clone)(qv_block* block, qv_rt* rt);
} qv_block_ops;

typedef struct qv_input_slot {
    qv_block* source;
    uint32_t source_output;
    qv_value default_value;
    char* text_cache;
} qv_input_slot;

struct qv_block {
    uint32_t kind;
    const qv_block_ops* ops;
    uint64_t id;
    uintptr_t origin;
    char* name;
    qv_type_block* type;
    qv_input_slot* inputs;
    uint32_t n_inputs;
    qv_value* outputs;
    uint32_t n_outputs;
    qv_library* owner;
    void* data;
    uint8_t dirty;
    uint8_t evaluating;
    /* Position in the runtime's block registry, so removal is O(1). */
    uint32_t registry_index;
};

/* Blocks. An instance is created from its type (qv_block_create: null with the
 * runtime's error text for a null type; null without one when memory runs out, or when
 * the type's instance init refuses, which may set its own) and is the caller's until
 * qv_block_destroy, which runs the type's instance deinit; quovix_deinit destroys what
 * is left. The block frees its `name` with qv_free (set it with qv_strdup), its
 * defaults, outputs and `data`. qv_block_alloc_base is for records that extend
 * qv_block (types, libraries); qv_block_clone gives a new block, the caller's. */
QV_API qv_block* qv_block_alloc_base(qv_rt* rt, uint32_t kind, size_t record_size,
                                     uint32_t n_inputs, uint32_t n_outputs,
                                     const qv_block_ops* ops);
QV_API qv_block* qv_block_create(qv_rt* rt, qv_type_block* type);
QV_API void qv_block_destroy(qv_block* block, qv_rt* rt);
QV_API qv_block* qv_block_clone(qv_block* block, qv_rt* rt);
/* snprintf-like into the caller's buffer; 0 with no buffer. */
QV_API int qv_block_to_string(qv_block* block, qv_rt* rt, char* buffer, size_t size);
QV_API qv_type_block* qv_block_as_type(qv_block* block);
QV_API qv_library* qv_block_as_library(qv_block* block);

/* Wiring: a connection borrows the source block, which must outlive it or be
 * disconnected first. False for an index out of range. qv_block_set_default stores
 * its own copy of `value` (the caller keeps and frees its own). */
QV_API bool qv_block_connect(qv_block* block, uint32_t input, qv_block* source, uint32_t output);
QV_API void qv_block_disconnect(qv_block* block, uint32_t input);
QV_API bool qv_block_set_default(qv_block* block, uint32_t input, qv_value value);

/* Inputs pull: a dirty source is evaluated first. qv_block_get_input returns the
 * source's output or the default itself, borrowed (do not free) until that output or
 * default next changes, i.e. until the next evaluation of the source. The text of
 * qv_block_input_text is borrowed likewise and, for a non-text value, lives in the
 * input's cache until the next qv_block_input_text of the same input; never null.
 * qv_block_set_output takes the value over, also when the index is out of range (it
 * is then freed). qv_block_eval reports a cycle in the runtime's error text; a block's
 * own failure is reported there as well. */
QV_API qv_value qv_block_get_input(qv_block* block, qv_rt* rt, uint32_t index);
QV_API const char* qv_block_input_text(qv_block* block, qv_rt* rt, uint32_t index);
QV_API double qv_block_input_number(qv_block* block, qv_rt* rt, uint32_t index, double fallback);
QV_API int64_t qv_block_input_integer(qv_block* block, qv_rt* rt, uint32_t index, int64_t fallback);
QV_API bool qv_block_input_truthy(qv_block* block, qv_rt* rt, uint32_t index);
QV_API void qv_block_set_output(qv_block* block, uint32_t index, qv_value value);
QV_API void qv_block_eval(qv_block* block, qv_rt* rt);

/* ------------------------------------------------------------- block types */

typedef struct qv_port_desc {
    const char* name;
    uint32_t kind;
} qv_port_desc;

enum {
    QV_SHAPE_DERIVED = 0,
    QV_SHAPE_COMMAND = 1,
    QV_SHAPE_HAT = 2,
    QV_SHAPE_REPORTER = 3,
    QV_SHAPE_BOOLEAN = 4
};

/* QV_TYPE_EDITOR_STATE: an instance's teardown releases state that belongs to the editor
 * block the instance stands for (its origin), which the next instance made for that block
 * finds again (a layer's weights): the editor keeps a forgotten instance until that one has
 * been evaluated, the editor block is gone or the run is reset. */
enum { QV_TYPE_HIDDEN = 1, QV_TYPE_ENDS_SLICE = 2, QV_TYPE_EDITOR_STATE = 4 };

enum { QV_IN_BOOLEAN = 1, QV_IN_VARIABLE = 2, QV_IN_BLOCK_CODE = 4, QV_IN_STACK_CODE = 8 };

enum { QV_OUT_BOOLEAN = 1 };

enum {
    QV_PURE_NONE = 0,
    QV_PURE_CALL = 1,
    QV_PURE_LT = 2,
    QV_PURE_EQ = 3,
    QV_PURE_GT = 4,
    QV_PURE_AND = 5,
    QV_PURE_OR = 6,
    QV_PURE_NOT = 7,
    QV_PURE_VAR_GET = 8,
    QV_PURE_VAR_SET = 9,
    QV_PURE_VAR_CHANGE = 10
};

typedef void (*qv_eval_fn)(qv_block* block, qv_rt* rt);
typedef bool (*qv_instance_init_fn)(qv_block* block, qv_rt* rt);
typedef void (*qv_instance_deinit_fn)(qv_block* block, qv_rt* rt);
typedef bool (*qv_draw_fn)(qv_block* block, qv_rt* rt, qv_renderable** out);
typedef double (*qv_pure_fn)(const double* args);
typedef int (*qv_value_text_fn)(qv_block* block, char* buffer, size_t size);

struct qv_type_block {
    qv_block base;
    char* type_name;
    qv_port_desc* in_ports;
    uint32_t n_in;
    qv_port_desc* out_ports;
    uint32_t n_out;
    qv_eval_fn eval;
    uint64_t data_size;
    qv_instance_init_fn init;
    qv_instance_deinit_fn deinit;
    qv_draw_fn on_draw;
    uint32_t shape;
    uint32_t flags;
    int32_t* in_flags;
    int32_t* out_flags;
    const qv_flow_desc* flow;
    const char* event;
    uint8_t lazy_inputs;
    const char* label;
    const char* defaults;
    uint32_t pure_op;
    qv_pure_fn pure_fn;
    uint32_t pure_arity;
    qv_value_text_fn value_text;
    /* Whole results of the pure function below this magnitude are integers, the rest
     * reals (the library's own bound; 0 when it declared none). */
    double pure_limit;
};

/* Block types. qv_type_block_create copies the name and the port descriptors (an
 * output whose name ends in '?' is marked QV_OUT_BOOLEAN) and registers the type; null
 * when memory runs out, without an error text. A type belongs to the runtime; the
 * library it is added to destroys it with itself. The setters store the pointers they
 * are given: event, label, defaults, flow descriptors and hooks are borrowed for the
 * type's whole life, so they are static data of the library (whose file is never
 * unmapped). Flag indexes out of range are ignored (reads give 0). */
QV_API qv_type_block* qv_type_block_create(qv_rt* rt, const char* name, const qv_port_desc* inputs,
                                           uint32_t n_inputs, const qv_port_desc* outputs,
                                           uint32_t n_outputs, qv_eval_fn eval);
QV_API qv_type_block* qv_type_block_find(qv_rt* rt, const char* name);
QV_API void qv_type_block_destroy(qv_type_block* type, qv_rt* rt);
QV_API void qv_type_block_set_shape(qv_type_block* type, uint32_t shape);
QV_API void qv_type_block_set_flags(qv_type_block* type, uint32_t bits); /* adds the bits */
/* A type with an event is a hat: the shape becomes QV_SHAPE_HAT. */
QV_API void qv_type_block_set_event(qv_type_block* type, const char* event);
QV_API void qv_type_block_set_label(qv_type_block* type, const char* label, const char* defaults);
QV_API void qv_type_block_set_flow(qv_type_block* type, const qv_flow_desc* flow);
QV_API void qv_type_block_set_pure(qv_type_block* type, uint32_t code, qv_pure_fn fn,
                                   uint32_t arity);
/* The integer bound of a pure function's results, as the type's own evaluation applies it,
 * so that compiled code gives the same integer or real. */
QV_API void qv_type_block_set_pure_limit(qv_type_block* type, double limit);
QV_API void qv_type_block_set_value_text(qv_type_block* type, qv_value_text_fn hook);
QV_API void qv_type_block_set_instance_hooks(qv_type_block* type, uint64_t data_size,
                                             qv_instance_init_fn init,
                                             qv_instance_deinit_fn deinit);
QV_API void qv_type_block_set_input_flags(qv_type_block* type, uint32_t index, int32_t flags);
QV_API void qv_type_block_set_output_flags(qv_type_block* type, uint32_t index, int32_t flags);
QV_API int32_t qv_type_block_input_flags(const qv_type_block* type, uint32_t index);
QV_API int32_t qv_type_block_output_flags(const qv_type_block* type, uint32_t index);

/* ------------------------------------------------------------- flow blocks */

/* Answers of a flow block's step and error functions. */
enum { QV_FLOW_DONE = -1, QV_FLOW_YIELD = -2 };

struct qv_flow_state {
    int32_t phase;
    int64_t counter;
    char pending_error[200];
    char saved_caught[200];
    qv_rt* rt;
    qv_value (*arg)(qv_flow_state* state, uint32_t index);
};

struct qv_flow_desc {
    int32_t bodies;
    const char* labels[2];
    uint8_t cap;
    int32_t (*next)(qv_flow_state* state);
    int32_t (*error)(qv_flow_state* state, const char* message);
};

/* A flow block's argument, read through state->arg and freed here. */
QV_API bool qv_flow_arg_truthy(qv_flow_state* state, uint32_t index);
QV_API int64_t qv_flow_arg_integer(qv_flow_state* state, uint32_t index);

/* -------------------------------------------------------------- libraries */

typedef struct qv_lib_desc {
    const char* name;
    const char* version;
    bool (*init)(qv_rt* rt, qv_library* library);
    void (*deinit)(qv_rt* rt, qv_library* library); /* never called by the host: plugin.h */
} qv_lib_desc;

typedef struct qv_category {
    const char* name;
    float color[4];
    float dark[4];
} qv_category;

struct qv_library {
    qv_block base;
    qv_block** members;
    uint32_t n_members;
    uint32_t cap_members;
    bool (*on_registered)(qv_library* library, qv_rt* rt);
    void (*on_unload)(qv_library* library, qv_rt* rt);
    const void* api;
    const qv_category* category;
    qv_rt* rt; /* the runtime whose hooks grow the member list */
};

/* Libraries. qv_library_register makes the library record, then calls the
 * descriptor's init; null with the runtime's error text when the descriptor is null or
 * init fails (the record and what init added to it are destroyed). The descriptor is
 * borrowed for the process's life (a static of the library). qv_library_load opens a
 * plug-in file (never unmapped) and registers what its quovix_get_library returns;
 * failures set the runtime's error text (dlopen's reason, missing getter, init).
 * A library owns its members: qv_library_add takes the block over (false when the
 * list cannot grow: the block stays the caller's), qv_library_remove_at hands it back
 * (the last member moves into its place).
 * qv_library_unload runs on_unload, then destroys the library with its types; the
 * descriptor's deinit is never called (see plugin.h). Names are the record's own,
 * borrowed until the library is destroyed. */
QV_API qv_library* qv_library_block_create(qv_rt* rt, const char* name);
QV_API void qv_library_block_destroy(qv_library* library, qv_rt* rt);
QV_API bool qv_library_add(qv_library* library, qv_block* block);
QV_API bool qv_library_remove_at(qv_library* library, uint32_t index);
QV_API qv_block* qv_library_find(qv_library* library, const char* name);
QV_API void qv_library_set_category(qv_library* library, const qv_category* category);
QV_API const char* qv_library_name(const qv_library* library);
QV_API const qv_category* qv_library_category(const qv_library* library);
QV_API uint32_t qv_library_block_count(const qv_library* library);
QV_API void qv_library_unload(qv_rt* rt, qv_library* library);
QV_API qv_library* qv_library_register(qv_rt* rt, const qv_lib_desc* descriptor);
QV_API qv_library* qv_library_load(qv_rt* rt, const char* path);

/* --------------------------------------------------------------- objects */

typedef struct qv_object qv_object;

typedef struct qv_object_class {
    const char* name;
    void (*destroy)(qv_object* object);
} qv_object_class;

struct qv_object {
    const qv_object_class* cls;
    int32_t refs;
};

/* Reference counting: an object starts with one reference, its creator's; the release
 * that takes the count to 0 calls the class's destroy. A release past 0 does nothing.
 * The class record is borrowed for the object's life. */
QV_API void qv_object_init(qv_object* object, const qv_object_class* cls);
QV_API void qv_object_retain(qv_object* object);
QV_API void qv_object_release(qv_object* object);
QV_API int32_t qv_object_refs(const qv_object* object);

/* --------------------------------------------------------------- results */

enum { QV_RESULT_OK = 0, QV_RESULT_ERR = 1 };

struct qv_result {
    qv_object header;
    uint32_t tag;
    qv_value value;
};

/* Results: the constructors copy `value` (the caller keeps its own) and return a
 * result with one reference, the caller's, or null when memory runs out.
 * qv_result_err_text with null or "" holds "erro". qv_value_result retains (a null
 * result gives none); qv_value_as_result borrows from the value. */
QV_API qv_result* qv_result_ok(qv_value value);
QV_API qv_result* qv_result_err(qv_value value);
QV_API qv_result* qv_result_err_text(const char* text);
QV_API void qv_result_retain(qv_result* result);
QV_API void qv_result_release(qv_result* result);
QV_API qv_value qv_value_result(qv_result* result);
QV_API qv_result* qv_value_as_result(qv_value value);
QV_API bool qv_value_is_ok(qv_value value);
QV_API bool qv_value_is_err(qv_value value);

/* ---------------------------------------------------------------- images */

/* Every decoder and image block refuses images past these. */
#define QV_IMAGE_MAX_SIDE 16384
#define QV_IMAGE_MAX_BYTES (1024ull * 1024ull * 1024ull)

struct qv_image {
    qv_object header;
    int32_t width;
    int32_t height;
    int32_t channels;
    uint8_t* data;
    /* Moves each time the pixels may be written (qv_image_data, qv_image_set_pixel) and is
     * never shared by two images: a picture showing this image at this version is current
     * without reading the pixels again. */
    uint64_t version;
};

typedef qv_image* (*qv_image_load_fn)(const char* path);
typedef bool (*qv_image_save_fn)(const qv_image* image, const char* path);

/* Images: 1 (grey), 3 (RGB) or 4 (RGBA) channels of 8 bits, rows packed. qv_image_new
 * (zero-filled) and qv_image_clone give one reference, the caller's; null past the size
 * caps (qv_image_size_ok) or when memory runs out, without a text: the calling library
 * says why in its own error channel. Pixel access out of bounds returns false. Data
 * pointers are borrowed while the caller holds a reference. qv_value_image retains;
 * qv_value_as_image borrows from the value. */
QV_API qv_image* qv_image_new(int32_t width, int32_t height, int32_t channels);
QV_API bool qv_image_size_ok(int64_t width, int64_t height, int64_t channels);
QV_API void qv_image_retain(qv_image* image);
QV_API void qv_image_release(qv_image* image);
QV_API qv_image* qv_image_clone(const qv_image* image);
QV_API int32_t qv_image_width(const qv_image* image);
QV_API int32_t qv_image_height(const qv_image* image);
QV_API int32_t qv_image_channels(const qv_image* image);
QV_API uint8_t* qv_image_data(qv_image* image);
QV_API const uint8_t* qv_image_data_const(const qv_image* image);
/* The image's version (see the record); 0 for null. */
QV_API uint64_t qv_image_version(const qv_image* image);
QV_API bool qv_image_set_pixel(qv_image* image, int32_t x, int32_t y, uint8_t r, uint8_t g,
                               uint8_t b, uint8_t a);
QV_API bool qv_image_get_pixel(const qv_image* image, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                               uint8_t* b, uint8_t* a);
QV_API qv_value qv_value_image(qv_image* image);
QV_API qv_image* qv_value_as_image(qv_value value);

/* Formats by extension (case-insensitive, 11 characters at most): a second
 * registration of an extension replaces its functions, which must stay valid for the
 * process's life; false for an empty extension or once 24 formats are registered.
 * qv_image_load returns a new image (one reference, the caller's) or null;
 * qv_image_save false. Both take the path as given (resolve it first with
 * qv_path_resolve) and set no host error text. */
QV_API bool qv_image_register_format(const char* extension, qv_image_load_fn load,
                                     qv_image_save_fn save);
QV_API uint32_t qv_image_format_count(void);
QV_API qv_image* qv_image_load(const char* path);
QV_API bool qv_image_save(const qv_image* image, const char* path);
/* Whether a registered format reads (writes) files of path's extension: what tells a format
 * whose library is not loaded from a file that failed for a reason of its own. */
QV_API bool qv_image_can_load(const char* path);
QV_API bool qv_image_can_save(const char* path);

/* The named image store (32 slots, names cut to 63 bytes): put retains the image and
 * returns its 1-based number, 0 when full or for a null image; a name put again
 * replaces that slot's image. get and at return borrowed images, valid until the slot
 * is replaced or the store cleared (retain to keep one); get also finds a name by its
 * file name or its name without extension. Slot names are borrowed until cleared. */
#define QV_IMAGE_STORE_SLOTS 32
QV_API int qv_image_store_put(const char* name, qv_image* image);
QV_API qv_image* qv_image_store_get(const char* name);
QV_API qv_image* qv_image_store_at(int number);
QV_API int qv_image_store_count(void);
QV_API const char* qv_image_store_name(int number);
QV_API void qv_image_store_clear(void);

/* ------------------------------------------------------ vector drawings */

enum {
    QV_VEC_BEGIN_PATH = 0,
    QV_VEC_MOVE_TO = 1,
    QV_VEC_LINE_TO = 2,
    QV_VEC_CLOSE_PATH = 3,
    QV_VEC_STROKE = 4,
    QV_VEC_FILL = 5,
    QV_VEC_RECT = 6,
    QV_VEC_CIRCLE = 7
};

typedef struct qv_vector_cmd {
    uint32_t op;
    float v[5];
} qv_vector_cmd;

struct qv_vector_data {
    qv_object header;
    qv_vector_cmd* commands;
    uint32_t count;
    uint32_t capacity;
};

/* Vector drawings: command lists kept by the host. create gives one reference, the
 * caller's (null when memory runs out); qv_value_vector retains. A command that finds
 * no memory is dropped silently. */
QV_API qv_vector_data* qv_vector_data_create(void);
QV_API void qv_vector_data_release(qv_vector_data* drawing);
QV_API qv_value qv_value_vector(qv_vector_data* drawing);
QV_API void qv_vector_begin_path(qv_vector_data* drawing);
QV_API void qv_vector_move_to(qv_vector_data* drawing, float x, float y);
QV_API void qv_vector_line_to(qv_vector_data* drawing, float x, float y);
QV_API void qv_vector_close_path(qv_vector_data* drawing);
QV_API void qv_vector_fill(qv_vector_data* drawing, float r, float g, float b, float a);
QV_API void qv_vector_stroke(qv_vector_data* drawing, float r, float g, float b, float a,
                             float width);
QV_API void qv_vector_rect(qv_vector_data* drawing, float x, float y, float w, float h);
QV_API void qv_vector_circle(qv_vector_data* drawing, float cx, float cy, float radius);

QV_END_DECLS

#ifdef __cplusplus
#define QV_STATIC_ASSERT static_assert
#else
#define QV_STATIC_ASSERT _Static_assert
#endif

/* Layouts that plug-ins read and write directly. */
QV_STATIC_ASSERT(sizeof(qv_value) == 16, "qv_value is 16 bytes");
QV_STATIC_ASSERT(offsetof(qv_value, payload) == 8, "payload follows kind");
QV_STATIC_ASSERT(offsetof(qv_block, id) == 16, "qv_block.id");
QV_STATIC_ASSERT(offsetof(qv_block, origin) == 24, "qv_block.origin");
QV_STATIC_ASSERT(offsetof(qv_block, inputs) == 48, "qv_block.inputs");
QV_STATIC_ASSERT(offsetof(qv_block, outputs) == 64, "qv_block.outputs");
QV_STATIC_ASSERT(offsetof(qv_block, data) == 88, "qv_block.data");
QV_STATIC_ASSERT(offsetof(qv_block, dirty) == 96, "qv_block.dirty");
QV_STATIC_ASSERT(sizeof(qv_input_slot) == 40, "qv_input_slot");
QV_STATIC_ASSERT(offsetof(qv_type_block, on_draw) == offsetof(qv_type_block, deinit) + 8,
                 "qv_type_block.on_draw");
QV_STATIC_ASSERT(offsetof(qv_type_block, pure_limit) == offsetof(qv_type_block, value_text) + 8,
                 "qv_type_block.pure_limit comes last");
QV_STATIC_ASSERT(offsetof(qv_library, api) == sizeof(qv_block) + 32, "qv_library.api");
QV_STATIC_ASSERT(sizeof(qv_object) == 16, "qv_object header");
QV_STATIC_ASSERT(offsetof(qv_result, value) == 24, "qv_result.value");
QV_STATIC_ASSERT(offsetof(qv_image, data) == 32, "qv_image.data");
QV_STATIC_ASSERT(offsetof(qv_image, version) == 40, "qv_image.version comes last");
QV_STATIC_ASSERT(offsetof(qv_vector_data, count) == 24, "qv_vector_data.count");
QV_STATIC_ASSERT(sizeof(qv_vector_cmd) == 24, "qv_vector_cmd");

#endif
