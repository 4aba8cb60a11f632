/* Quovix host API: JSON nodes, parser and writer.
 *
 * Nodes are reference-counted objects (qv_object header). A constructor, the parser
 * and qv_json_clone give one reference, the caller's, released with qv_json_release;
 * null only when memory runs out. Getters (qv_json_array_get, qv_json_object_get)
 * return a retained node: the caller releases it. Setters and inserts retain the node
 * they store: the caller still releases its own reference. Texts read from nodes
 * (qv_json_as_string, qv_json_object_key_at) are borrowed until that node changes or
 * goes. Parse errors go to the caller's error buffer; no other function reports a
 * text. A tree is used from one thread at a time (reference counts are not atomic).
 *
 * Parsed trees: qv_json_parse keeps a tree's nodes and texts in memory blocks (an arena)
 * that the tree owns, with the same reference rules. The arena counts its live nodes: a
 * node taken out of the tree (a getter's reference, a retain, a value holding it, a set
 * into another tree) stays valid after the root's last release, and the arena goes when
 * its last node does. A tree nothing was taken from goes at once with its root, without
 * visiting its nodes. The first change to a parsed container moves its item or key
 * storage to the heap; nodes and texts stay where they are. qv_json_clone always builds
 * heap nodes. */
#ifndef QUOVIX_JSON_H
#define QUOVIX_JSON_H

#include "core.h"

QV_BEGIN_DECLS

enum {
    QV_JSON_NULL = 0,
    QV_JSON_BOOL = 1,
    QV_JSON_NUMBER = 2,
    QV_JSON_STRING = 3,
    QV_JSON_ARRAY = 4,
    QV_JSON_OBJECT = 5
};

/* Deeper documents are refused with an error text instead of overflowing the stack. */
#define QV_JSON_MAX_DEPTH 512

typedef struct qv_json_index qv_json_index;

struct qv_json_node {
    qv_object header;
    uint32_t kind;
    uint8_t boolean;
    union {
        double number;
        struct {
            char* text;
            size_t length; /* bytes, so an escaped NUL survives a round trip */
        } string;
        struct {
            qv_json_node** items;
            uint32_t length;
            uint32_t capacity;
        } array;
        struct {
            char** keys;
            qv_json_node** values;
            uint32_t count;
            uint32_t capacity;
            qv_json_index* index; /* hash index, built once an object grows large */
        } object;
    } u;
};

QV_API qv_json_node* qv_json_null(void);
QV_API qv_json_node* qv_json_bool(bool flag);
QV_API qv_json_node* qv_json_number(double number);
QV_API qv_json_node* qv_json_string(const char* text);
QV_API qv_json_node* qv_json_string_len(const char* text, size_t length); /* copies */
QV_API qv_json_node* qv_json_array(void);
QV_API qv_json_node* qv_json_object(void);
QV_API void qv_json_retain(qv_json_node* node);
QV_API void qv_json_release(qv_json_node* node);
QV_API qv_json_node* qv_json_clone(const qv_json_node* node);

QV_API uint32_t qv_json_kind(const qv_json_node* node);
QV_API const char* qv_json_kind_name(const qv_json_node* node);
QV_API bool qv_json_as_bool(const qv_json_node* node, bool fallback);
QV_API double qv_json_as_number(const qv_json_node* node, double fallback);
QV_API const char* qv_json_as_string(const qv_json_node* node);

QV_API uint32_t qv_json_array_length(const qv_json_node* array);
QV_API qv_json_node* qv_json_array_get(const qv_json_node* array, uint32_t index);
QV_API bool qv_json_array_push(qv_json_node* array, qv_json_node* node);
QV_API bool qv_json_array_set(qv_json_node* array, uint32_t index, qv_json_node* node);
QV_API bool qv_json_array_insert(qv_json_node* array, uint32_t index, qv_json_node* node);
QV_API bool qv_json_array_remove(qv_json_node* array, uint32_t index);
QV_API void qv_json_array_clear(qv_json_node* array);

QV_API uint32_t qv_json_object_length(const qv_json_node* object);
QV_API const char* qv_json_object_key_at(const qv_json_node* object, uint32_t index);
QV_API qv_json_node* qv_json_object_get(const qv_json_node* object, const char* key);
QV_API bool qv_json_object_set(qv_json_node* object, const char* key, qv_json_node* node);

/* The whole text must be one value (blanks around it allowed); null on failure, with
 * the reason written into `error` (cut to error_size) when a buffer is given. Numbers
 * out of the double range read as infinities, which the writer writes as null. */
QV_API qv_json_node* qv_json_parse(const char* text, char* error, size_t error_size);
QV_API qv_json_node* qv_json_parse_len(const char* text, size_t length, char* error,
                                       size_t error_size);
/* Compact text, malloc'd (free() it); null when memory runs out. */
QV_API char* qv_json_stringify(const qv_json_node* node);
/* Shortest text that reads back to the same double; whole numbers in integer form. */
QV_API int qv_json_format_number(double number, char* buffer, size_t size);

QV_API qv_value qv_value_json(qv_json_node* node);     /* retains the node */
QV_API qv_json_node* qv_value_as_json(qv_value value); /* borrowed from the value */

QV_END_DECLS

#endif
