/* quovix-os: questions about the machine and the user. The text queries write a
 * NUL-terminated text cut to size (nothing when buffer is null or size 0). */
#ifndef QV_OS_H
#define QV_OS_H

#include "quovix/plugin.h"

/* The plug-in file exports the queries; the copy linked into the program keeps them hidden. */
#ifdef QV_LINKED_COPY
#define QV_OS_API QV_EXTERN_C
#else
#define QV_OS_API QV_EXTERN_C QV_EXPORT
#endif

QV_OS_API void qv_os_name(char* buffer, size_t size);
QV_OS_API void qv_os_version(char* buffer, size_t size);
QV_OS_API void qv_os_arch(char* buffer, size_t size);
QV_OS_API void qv_os_user(char* buffer, size_t size);
QV_OS_API void qv_os_hostname(char* buffer, size_t size);
QV_OS_API void qv_os_distro(char* buffer, size_t size);
QV_OS_API int qv_os_cpus(void);
QV_OS_API int64_t qv_os_memory_mb(void);
QV_OS_API int64_t qv_os_uptime_s(void);

QV_OS_API const qv_lib_desc* qv_os_get_library(void);

#endif
