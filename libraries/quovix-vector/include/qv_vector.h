/* Routines of the lists library ("quovix-vector") that other code may call. */
#ifndef QV_VECTOR_H
#define QV_VECTOR_H

#include "quovix/core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Any value read as a list, a JSON array with a reference for the caller (null only when
 * memory runs out): an array itself (retained, not copied); another JSON node inside a new
 * array; a text holding a JSON array, or else comma-separated items (numbers where a piece
 * reads as one); a number as a one-item list; anything else as an empty list. */
qv_json_node* qv_vector_from_value(uint32_t kind, qv_payload payload);

/* List.Push, List.Length, List.Sum and List.Item on the named list `name` (1 to 63 bytes),
 * for compiled code; `cache` is the caller's index cache, -1 at first. Returned values are
 * the caller's. */
void qv_vector_named_push(const char* name, qv_value value, int32_t* cache);
qv_value qv_vector_named_length(const char* name, int32_t* cache);
qv_value qv_vector_named_sum(const char* name, int32_t* cache);
qv_value qv_vector_named_item(const char* name, qv_value position, int32_t* cache);

/* The named lists (what List.Push and its kin keep by name), for saving and opening
 * projects: how many there are; the items of the one at `index` (borrowed, null when out of
 * range) with its name in *name; dropping them all; and setting one by name to `items` (a
 * JSON array the list then holds a reference to; false for a bad name, no array or no
 * memory). */
int32_t qv_vector_named_count(void);
qv_json_node* qv_vector_named_at(int32_t index, const char** name);
void qv_vector_named_clear_all(void);
bool qv_vector_named_restore(const char* name, qv_json_node* items);

#ifdef __cplusplus
}
#endif

#endif
