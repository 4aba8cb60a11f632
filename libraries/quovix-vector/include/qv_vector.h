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

#ifdef __cplusplus
}
#endif

#endif
