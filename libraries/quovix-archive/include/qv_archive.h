/* quovix-archive: tar archives, plain or gzip-compressed. Paths are used as given. */
#ifndef QV_ARCHIVE_H
#define QV_ARCHIVE_H

#include "quovix/plugin.h"

/* The plug-in file exports these; the copy linked into the program keeps them hidden. */
#ifdef QV_LINKED_COPY
#define QV_ARCHIVE_API QV_EXTERN_C
#else
#define QV_ARCHIVE_API QV_EXTERN_C QV_EXPORT
#endif

/* Extracts into folder (created with its parents); nothing is written outside it. The
 * number of file entries, or -1 with the last error set, also when some entries (unsafe
 * names, sparse members, hard links) were not written. */
QV_ARCHIVE_API int qv_archive_extract(const char* archive, const char* folder);
/* A JSON array of the file entries' names in archive order, owned by the caller; null
 * with the last error set. */
QV_ARCHIVE_API qv_json_node* qv_archive_list(const char* archive);
QV_ARCHIVE_API const char* qv_archive_last_error(void);

QV_ARCHIVE_API const qv_lib_desc* qv_archive_get_library(void);

#endif
