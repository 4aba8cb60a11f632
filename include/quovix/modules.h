/* Quovix host API: the module manager and the library manager.
 *
 * The module manager loads shared-library files into the running program: library
 * modules (block-library files registered in the bound runtime) and code modules (plain
 * files loaded under a name with global symbols, such as the editor's modules). It finds
 * a library's file by name along a fixed search path and watches loaded files with
 * inotify so that changes are noticed cheaply and reloaded.
 *
 * Every file is opened from a private copy, never from the path a build tool rewrites;
 * a reload registers the new copy before the old library is dropped, and a copy that
 * fails to load leaves the old one in place with the failure in qv_api_last_error.
 * Library code is never unmapped while the process runs.
 *
 * The library manager lists the libraries on disk from their library.toml manifests.
 *
 * Records and texts handed out (qv_module, qv_code_module names and paths, qv_manifest)
 * live in the managers' own tables and are borrowed: an index or pointer holds until
 * the next load, unload, reload, adopt or scan, which may move entries. Failures
 * return false, -1 or null and leave the reason in qv_api_last_error (module manager)
 * or qv_libman_last_error (library manager): a buffer of the manager, never null,
 * holding the last failure until it is replaced or cleared. Main thread only. */
#ifndef QUOVIX_MODULES_H
#define QUOVIX_MODULES_H

#include "core.h"

QV_BEGIN_DECLS

#define QV_MODULE_MAX 64
#define QV_CODE_MODULE_MAX 32
#define QV_WATCH_MAX 64
#define QV_MODULE_PATH_SIZE 512

/* A library module: a block-library file whose descriptor is registered, or a library
 * adopted from the runtime (empty path, no handle). */
typedef struct qv_module {
    char name[64];    /* the descriptor's library name, "?" when it has none */
    char version[32]; /* empty when none */
    char path[QV_MODULE_PATH_SIZE];
    void* handle;
    qv_library* library;
    const qv_category* category; /* at load time */
    uint32_t block_count;        /* the library's member count at load time */
    int64_t mtime;               /* nanoseconds; 0 when the file could not be examined */
} qv_module;

/* A code module; its name comes first, so a pointer to the entry is its name. */
typedef struct qv_code_module {
    char name[64];
    char path[QV_MODULE_PATH_SIZE];
    void* handle;
    int64_t mtime;
    uint8_t changed;
} qv_code_module;

/* ------------------------------------------------------------------ binding */

/* Binds the runtime and forgets the library module entries (their libraries stay
 * registered, their files loaded); code modules and watches are kept. */
QV_API bool qv_api_init(qv_rt* rt);
/* Forgets code modules, watches and library entries, closes inotify, unbinds. */
QV_API void qv_api_shutdown(void);
QV_API qv_rt* qv_api_runtime(void);
QV_API const char* qv_api_last_error(void);

/* -------------------------------------------------------- library modules */

/* Loads and registers a block-library file; the entry's index, or -1. A file that an entry
 * holds already (the same file, or the same path) is never loaded twice: unchanged, nothing
 * is done; changed since, the entry is marked so that the next qv_api_poll_reload loads it
 * again in its place. A file whose library an entry holds already is not registered again.
 * qv_api_load_outcome tells which. */
QV_API int qv_api_load(const char* path);
#define QV_LOAD_NEW 0     /* loaded and registered as a new entry */
#define QV_LOAD_ALREADY 1 /* loaded already: nothing done */
#define QV_LOAD_CHANGED 2 /* loaded already, changed since: marked for qv_api_poll_reload */
/* What the last qv_api_load that succeeded did (QV_LOAD_*). */
QV_API int qv_api_load_outcome(void);
/* Finds "lib<name>.so" on the search path and loads it; -1 when not found or not loaded. */
QV_API int qv_api_load_named(const char* name);
/* The search alone: the first readable of the working directory's libraries tree, the
 * program's ../libraries tree, ../lib/quovix and directory, QUOVIX_LIBS, then "build". */
QV_API bool qv_api_find_library(const char* name, char* buffer, size_t size);
QV_API bool qv_api_unload(int index);
/* Watchers of unloads: each is called with a library just before qv_api_unload or a
 * reload unregisters it (its types still registered), so that whoever keeps instances of
 * its types lets them go first. Every watcher added is called, in the order added, so the
 * editor's and a plug-in's both hold. Adding a watcher that is there already (the same
 * function and user) does nothing; false with qv_api_last_error for a null function or when
 * QV_UNLOAD_WATCH_MAX are there. qv_api_unwatch_unloads removes that one watcher (a
 * plug-in's own, from its library's on_unload), also from inside a call. */
#define QV_UNLOAD_WATCH_MAX 16
typedef void (*qv_api_unload_fn)(qv_library* library, void* user);
QV_API bool qv_api_watch_unloads(qv_api_unload_fn fn, void* user);
QV_API void qv_api_unwatch_unloads(qv_api_unload_fn fn, void* user);
/* Loads the entry's file again; on success the new entry is the last one. */
QV_API bool qv_api_reload(int index);
/* Adds an entry for every registered library no entry refers to; the entry count. */
QV_API int qv_api_adopt_all(void);
QV_API int qv_api_module_count(void);
QV_API const qv_module* qv_api_module(int index);
QV_API const qv_module* qv_api_module_find(const char* name);
QV_API bool qv_api_is_loaded(const char* name);
/* Whether a library file loaded from a path changed since it was loaded. */
QV_API bool qv_api_any_changed(void);
/* Reloads every changed library file; the number reloaded. A file that fails to load
 * leaves its old library registered and sets qv_api_last_error. */
QV_API int qv_api_poll_reload(void);

QV_API uint32_t qv_api_type_count(void);
QV_API qv_type_block* qv_api_type(int index);
QV_API qv_type_block* qv_api_type_find(const char* name);

/* ----------------------------------------------------------- code modules */

QV_API int qv_api_code_load(const char* name, const char* path);
QV_API bool qv_api_code_unload(const char* name);
QV_API void qv_api_code_unload_all(void);
QV_API int qv_api_code_count(void);
QV_API const char* qv_api_code_name(int index);
QV_API const char* qv_api_code_path(int index);
QV_API void* qv_api_code_handle(const char* name);
QV_API void* qv_api_code_symbol(const char* module, const char* symbol);
/* Loads every code module again from its path, in order; the number loaded. A module
 * whose file fails keeps its previous copy. */
QV_API int qv_api_code_reload_all(void);
/* Loads again only the code modules whose file changed since they were loaded (an event
 * named it, or it is not the file loaded); the others keep their copy. The number loaded. */
QV_API int qv_api_code_reload_changed(void);
/* Whether the file of some code module changed since it was loaded. */
QV_API bool qv_api_code_changed(void);

/* --------------------------------------------------------------- watching */

QV_API bool qv_api_watch(const char* path);
/* Drains pending inotify events; the number of matches with loaded files. */
QV_API int qv_api_poll_watch(void);

/* -------------------------------------------------------- library manager */

#define QV_LIBMAN_MAX 128

/* One library.toml. Colours pack red, green, blue, alpha from the lowest byte. */
typedef struct qv_manifest {
    char name[64];
    char version[24];
    char category[48];
    char description[200];
    uint32_t color;
    uint32_t dark;
    char manifest_path[512];
    char directory[512];
    char shared_library[512]; /* build.shared resolved against the directory */
    char static_library[512]; /* build.static, likewise */
    char depends[160];
    char bundle[48];
    uint8_t is_private;
} qv_manifest;

QV_API bool qv_libman_init(qv_rt* rt);
QV_API void qv_libman_shutdown(void);
QV_API const char* qv_libman_last_error(void);
QV_API void qv_libman_clear(void);
QV_API int qv_libman_count(void);
QV_API const qv_manifest* qv_libman_entry(int index);
/* Adds the manifests found under a directory, down to `depth` levels; rows added. */
QV_API int qv_libman_scan(const char* directory, int depth);
QV_API int qv_libman_scan_defaults(void);
QV_API bool qv_libman_loaded(int index);
/* Loads the row's shared library through the module manager; its index or -1. */
QV_API int qv_libman_install(int index);
QV_API int qv_libman_search_ex(const char* query, const char* category, bool include_private,
                               int* indexes, int maximum);
QV_API int qv_libman_search(const char* query, const char* category, int* indexes, int maximum);
/* The distinct non-empty categories in order of first appearance, 48 bytes a slot. */
QV_API int qv_libman_categories(char (*names)[48], int maximum);

QV_END_DECLS

#endif
