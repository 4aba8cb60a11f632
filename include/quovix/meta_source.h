/* Quovix host API: the source file of a block documentation row. */
#ifndef QUOVIX_META_SOURCE_H
#define QUOVIX_META_SOURCE_H

#include "meta.h"

QV_BEGIN_DECLS

/* The row's source file. A row a library declared is looked for in that library's folder
 * alone (above and beside the file it was loaded from, then libraries/<its name> below the
 * working folder and in the program's tree): the path as declared or, written without its
 * ending, the source of that name; when that file does not hold the function, the
 * library's source beside it that does. qv_meta_line and qv_meta_read_lines read this file.
 * Any other row's path is found as qv_meta_resolve_file finds it. Writes the path into
 * buffer; false when none is found or it does not fit. */
QV_API bool qv_meta_row_file(const qv_meta* row, char* buffer, size_t size);

QV_END_DECLS

#endif
