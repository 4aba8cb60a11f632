/* quovix-json: the JSON document library's exported lookup. This is not the host's JSON
 * (quovix/json.h): the library has its own grammar and tree, and no tree leaves it. */
#ifndef QV_JSON_DOC_H
#define QV_JSON_DOC_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* Parses text and returns the text of the value at a path such as a.b[2].c (empty for an
 * array or object), in a 256-byte buffer of the library that the next call overwrites; the
 * default when the text does not parse or the path leads nowhere. */
QV_EXPORT const char* qv_json_get_path(const char* text, const char* path, const char* fallback);

QV_EXPORT const qv_lib_desc* qv_json_get_library(void);

QV_END_DECLS

#endif
