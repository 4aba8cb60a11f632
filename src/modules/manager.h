// The module manager's state, shared by its files (one manager per process).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "private_copy.h"
#include "quovix/modules.h"
#include "quovix/util/utf8.h"

namespace qv::mod {

// What tells a file's versions apart: a file renamed over the path is a new inode, one
// rewritten in place a new time or size (file times are coarse, so both count).
struct file_stamp {
    int64_t mtime = 0;  // nanoseconds; 0 when the file could not be examined
    int64_t size = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
};

struct library_slot {
    qv_module pub;
    file_stamp stamp;
    bool touched;  // an inotify event named this file since it was loaded
    // The file the library came from, also for an adopted entry (whose public path stays
    // empty, so that it is never reloaded by itself): a later load of it is no new library.
    char origin[QV_MODULE_PATH_SIZE];
};

struct code_slot {
    qv_code_module pub;
    file_stamp stamp;
};

struct watch_entry {
    int32_t descriptor;
    char file[128];
    char directory[QV_MODULE_PATH_SIZE];
};

struct manager {
    qv_rt* rt = nullptr;
    char error[256] = "";
    int inotify_fd = -1;
    bool library_changed = false;
    library_slot libs[QV_MODULE_MAX];
    int n_libs = 0;
    int load_outcome = QV_LOAD_NEW;
    // Entries forgotten by the last binding, kept until adopted again (their stamps and
    // origins go with their libraries).
    library_slot forgotten[QV_MODULE_MAX];
    int n_forgotten = 0;
    code_slot codes[QV_CODE_MODULE_MAX];
    int n_codes = 0;
    watch_entry watches[QV_WATCH_MAX];
    int n_watches = 0;
};

manager& state();

void close_inotify();

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clear_error();

bool stamp_of(const char* path, file_stamp* out);
bool same_stamp(const file_stamp& a, const file_stamp& b);

// Loads the file from a private copy (private_copy.h); null with "dlopen: <reason>" in the
// error text.
void* open_module_file(const char* path, int mode);

// Copies `text` into a field of `size` bytes, cut at a UTF-8 character boundary.
using quovix::util::utf8_copy;

// Splits a path at its last '/' into directory ("." without one) and base name; false when
// either part does not fit its buffer.
bool split_path(const char* path, char* directory, size_t dir_size, char* file, size_t file_size);

}  // namespace qv::mod
