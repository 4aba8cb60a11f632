// The tar walker: reads an archive header by header from a byte source and hands each
// entry to an action. Formats: v7, ustar, star, GNU (long names, old sparse members) and
// pax (records read by their length prefix, "path", "size" and the GNU sparse keys).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_tar {

// A byte source: up to n bytes, 0 at the end, -1 on a failure described by error().
struct source {
    int64_t (*read)(void* ctx, void* buffer, size_t n);
    const char* (*error)(void* ctx);
    void* ctx;
};

enum class kind { file, directory, symlink, hardlink, sparse, volume_part, other };

struct entry {
    const char* name;  // NUL-terminated, never cut
    int64_t size;      // data bytes stored in the archive
    char type;         // the header's type flag
    kind what;
};

struct walker;

// The action of one entry: may read its data with read_data; false stops the walk (the
// action has set the error with set_error).
using action = bool (*)(const entry& e, walker& w, void* ctx);

// Reads up to n bytes of the current entry's data; fewer only at the entry's end. -1 when
// the archive ends early or the source fails (the error is set).
int64_t read_data(walker& w, void* buffer, size_t n);
// Bytes of the current entry not read yet.
int64_t data_left(const walker& w);

void set_error(walker& w, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* archive_name(const walker& w);

// Caps that end a runaway archive (a gzip bomb) with a message.
struct limits {
    int64_t max_bytes;    // uncompressed bytes read from the source, skipped data included
    int64_t max_entries;  // headers of entries
};
extern limits g_limits;

// Walks the whole archive. The number of file entries (sparse ones included), or -1 with
// the error in error (size bytes) set.
int64_t walk(const source& src, const char* name, action act, void* ctx, char* error,
             size_t error_size);

}  // namespace qv_tar
