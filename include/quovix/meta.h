/* Quovix host API: block documentation rows. */
#ifndef QUOVIX_META_H
#define QUOVIX_META_H

#include "core.h"

QV_BEGIN_DECLS

/* All four texts are the library's static data, kept by pointer. */
typedef struct qv_meta {
    const char* type_name;
    const char* function;
    const char* source;
    const char* description;
} qv_meta;

QV_API void qv_meta_declare(const char* type_name, const char* function, const char* source,
                            const char* description);
QV_API const qv_meta* qv_meta_find(const char* type_name);
QV_API uint32_t qv_meta_count(void);
QV_API const qv_meta* qv_meta_at(uint32_t index);
QV_API void qv_meta_clear(void);

/* Finds a readable file for a row's source path: the path itself, "../../<path>", then
 * <root>/<entry>/<path> for each entry of the roots "libraries", "../libraries" and
 * "../../libraries"; for a relative path then also beside each library file loaded from a
 * path (<its folder>/../<path>, then <its folder>/<path>) and in every entry of a
 * "libraries" folder in the program's folder or a folder above it, so the sources are
 * found from any working folder. Writes the path found into buffer; false when none is
 * found or it does not fit. */
QV_API bool qv_meta_resolve_file(const char* source, char* buffer, size_t size);
/* The row's source file. A row a library declared is looked for in that library's folder
 * alone (above and beside the file it was loaded from, then libraries/<its name> below the
 * working folder and in the program's tree): the path as declared or, written without its
 * ending, the source of that name; when that file does not hold the function, the
 * library's source beside it that does. qv_meta_line and qv_meta_read_lines read this file.
 * Any other row's path is found as qv_meta_resolve_file finds it. Writes the path into
 * buffer; false when none is found or it does not fit. */
QV_API bool qv_meta_row_file(const qv_meta* row, char* buffer, size_t size);
/* 1-based line of the first "<function> (" in the row's source file, or -1. */
QV_API int32_t qv_meta_line(const qv_meta* row);
/* Copies count lines from line first on (1-based) into buffer, joined by newlines and
 * without their line ends, as many whole lines as fit; answers the lines copied. */
QV_API int32_t qv_meta_read_lines(const qv_meta* row, int32_t first, int32_t count, char* buffer,
                                  size_t size);

QV_END_DECLS

#endif
