// libFuzzer target of the tar reader: each input is listed and extracted as an archive
// (plain or gzip), through the same functions the blocks call. Extraction goes into a
// private folder, which must hold everything written: nothing may appear beside it.
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_archive.h"
#include "quovix.h"
#include "tar.h"
#include "../../fixtures/shell.h"

namespace {

int remove_one(const char* path, const struct stat*, int, FTW*) { return remove(path); }

int entries_in(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
    closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small caps keep each input fast; the caps' own paths are exercised too.
    qv_tar::g_limits = {int64_t{8} << 20, 2000};
    // A folder of its own per input, memory-backed when possible, removed before returning
    // (libFuzzer may end the process without running exit handlers).
    char shm[] = "/dev/shm/qv-fuzz-tar-XXXXXX";
    std::string tmp = qvtest::temp_root() + "/qv-fuzz-tar-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp.data());
    if (!made) abort();
    std::string root = made;
    std::string archive = root + "/in.tar";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    qv_json_node* names = qv_archive_list(archive.c_str());
    qv_json_release(names);
    std::string out = root + "/out";
    qv_archive_extract(archive.c_str(), out.c_str());

    // Only in.tar and out/ may exist in the root.
    if (entries_in(root) > 2) {
        std::fprintf(stderr, "extraction wrote outside its folder\n");
        abort();
    }
    nftw(root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
