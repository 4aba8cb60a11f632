// Extraction of a tar archive into a folder.
#pragma once

#include "tar.h"

namespace qv_archive {

// Creates folder (and its parents) and extracts the archive read from src into it. The
// number of file entries, or -1 with error set, also when some entries were not written.
int64_t extract(const qv_tar::source& src, const char* archive, const char* folder, char* error,
                size_t error_size);

}  // namespace qv_archive
