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
