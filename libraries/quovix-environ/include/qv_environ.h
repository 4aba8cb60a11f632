/* The settings store: one process-wide table of named texts, mirrored into the process
 * environment (bar the names qv_environ_exportable refuses) and kept in a CSV settings
 * file. The program calls these directly; this header is not the host API. */
#ifndef QV_ENVIRON_H
#define QV_ENVIRON_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

#define QV_ENVIRON_MAX 256                      /* entries of the table */
#define QV_ENVIRON_FILE_MAX (64u * 1024 * 1024) /* bytes a settings file may hold */

/* Whether a settings key may be set in the process environment. The loader's variables
 * (LD_*) and the program's search variables (QUOVIX_ED_MODULES, QUOVIX_LIBS, QUOVIX_APPDIR)
 * may not: they stay in the table only. Every writer of settings (file, blocks, dialog)
 * goes through this one test. */
QV_EXPORT bool qv_environ_exportable(const char* name);
QV_EXPORT void qv_environ_set(const char* name, const char* value);
/* Borrowed: valid until the entry changes. Never null. */
QV_EXPORT const char* qv_environ_get(const char* name);
QV_EXPORT bool qv_environ_has(const char* name);
QV_EXPORT void qv_environ_unset(const char* name);
QV_EXPORT void qv_environ_reset(void);
QV_EXPORT int qv_environ_count(void);
QV_EXPORT const char* qv_environ_key(int index);
QV_EXPORT const char* qv_environ_value_at(int index);

/* Reads a settings file into the table (entries added or overwritten, none removed). */
QV_EXPORT bool qv_environ_import_csv(const char* path);
/* Writes the table through a temporary file renamed over the target, so a failed export
 * leaves the previous file as it was. */
QV_EXPORT bool qv_environ_export_csv_meta(const char* path, const char* meta_key,
                                          const char* meta_value);
QV_EXPORT bool qv_environ_export_csv(const char* path);
QV_EXPORT const char* qv_environ_last_error(void);
/* The default settings file: under XDG_CONFIG_HOME, else under the home (HOME, else the
 * password database's entry); only absolute folders count, never the working directory.
 * Without a home, or when the path does not fit the buffer (it is never cut), the buffer
 * holds the empty text and qv_environ_last_error says why. */
QV_EXPORT void qv_environ_config_path(char* buffer, size_t size);
QV_EXPORT const char* qv_environ_env_path(void);
QV_EXPORT const qv_lib_desc* qv_environ_get_library(void);

QV_END_DECLS

#endif
