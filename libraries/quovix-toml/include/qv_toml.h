/* quovix-toml: the TOML reader's exported interface. The library manager reads every
 * library.toml through it; the program links the library in. This header is not the
 * host API. Texts are UTF-8. */
#ifndef QV_TOML_H
#define QV_TOML_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

typedef struct qv_toml_doc qv_toml_doc;

/* Files larger than this are refused. */
#define QV_TOML_FILE_MAX 67108864

/* A document, or null when the file cannot be opened, is too large, cannot be read or
 * does not parse. The caller frees it with qv_toml_close (null allowed). */
QV_EXPORT qv_toml_doc* qv_toml_open(const char* path);
QV_EXPORT void qv_toml_close(qv_toml_doc* doc);

/* The value at a dotted path as text (integers "%lld", floats "%g", booleans, strings and
 * date-times as text, arrays and tables empty), in a 256-byte buffer of the library that
 * the next call overwrites; the default when the document is null or nothing is found. */
QV_EXPORT const char* qv_toml_str(qv_toml_doc* doc, const char* path, const char* fallback);

/* The integer at the path; the default for anything else (a float is not converted). */
QV_EXPORT int64_t qv_toml_int(qv_toml_doc* doc, const char* path, int64_t fallback);

/* Fills out[0..n) with the default, then the first min(n, length) places with the array's
 * integers (the default for an element that is none, others cut to 32 bits); returns that
 * count, 0 when there is no array, n < 1 or the array is empty. */
QV_EXPORT int qv_toml_int_array(qv_toml_doc* doc, const char* path, int32_t* out, int n,
                                int32_t fallback);

/* Parses a file and returns the value at the path as text in a second 256-byte buffer, or
 * the default when the file does not parse or the path finds nothing. */
QV_EXPORT const char* qv_toml_file_get(const char* file, const char* path, const char* fallback);

/* The library descriptor, the same that quovix_get_library returns. */
QV_EXPORT const qv_lib_desc* qv_toml_get_library(void);

QV_END_DECLS

#endif
