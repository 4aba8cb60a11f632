// The matrix product's blocking, chosen from the processor's cache sizes read at run time:
// the same fixed blocks that suit one processor spill the caches of another (an L1 of
// 32 KiB against 48, an L2 of 1 MiB per core against 2, an L3 of 32 MiB against hundreds).
#include "gemm_blocking.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvt {

namespace {

constexpr int64_t k_kib = 1024, k_mib = 1024 * 1024;

// Used where the system reports nothing believable (some virtual machines report 0, or
// sizes no processor has): small enough to fit any current processor's caches.
constexpr gemm_caches k_fallback = {32 * k_kib, 512 * k_kib, 8 * k_mib};

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int64_t round_down(int64_t v, int64_t step) { return v / step * step; }

// Size in bytes of one cache from sysfs ("48K", "2048K", "32M"); 0 when unreadable.
int64_t sysfs_size(const char* dir) {
    char path[300], text[32] = {};
    std::snprintf(path, sizeof path, "%s/size", dir);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = '\0';
    char* end = text;
    long long v = std::strtoll(text, &end, 10);  // saturates past the range
    if (end == text || v <= 0) return 0;
    char unit = *end;
    int64_t scale = unit == 'K' ? k_kib : unit == 'M' ? k_mib : unit == 'G' ? 1024 * k_mib : 1;
    return v > (int64_t(1) << 50) / scale ? 0 : v * scale;  // past any cache: unreadable
}

// Level (0 when unreadable) and kind of cache index i under root; false when there is no
// such index.
bool sysfs_index(const char* root, int i, int* level, bool* data, char* dir, size_t dir_size) {
    std::snprintf(dir, dir_size, "%s/index%d", root, i);
    char path[300], text[32] = {};
    std::snprintf(path, sizeof path, "%s/level", dir);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    if (std::fscanf(f, "%d", level) != 1) *level = 0;
    std::fclose(f);
    std::snprintf(path, sizeof path, "%s/type", dir);
    *data = false;
    if ((f = std::fopen(path, "r")) != nullptr) {
        size_t got = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[got] = '\0';
        *data = std::strncmp(text, "Data", 4) == 0 || std::strncmp(text, "Unified", 7) == 0;
    }
    return true;
}

int64_t sysconf_size(int name) {
    long v = sysconf(name);
    return v > 0 ? v : 0;
}

}  // namespace

gemm_caches gemm_sysfs_caches(const char* root) {
    gemm_caches c = {};
    for (int i = 0; i < 16; ++i) {
        int level = 0;
        bool data = false;
        char dir[256];
        if (!sysfs_index(root, i, &level, &data, dir, sizeof dir)) break;
        if (!data) continue;
        int64_t size = sysfs_size(dir);
        if (level == 1 && c.l1 == 0) c.l1 = size;
        if (level == 2 && c.l2 == 0) c.l2 = size;
        if (level == 3 && c.l3 == 0) c.l3 = size;
    }
    return c;
}

gemm_caches gemm_read_caches() {
    gemm_caches c = {sysconf_size(_SC_LEVEL1_DCACHE_SIZE), sysconf_size(_SC_LEVEL2_CACHE_SIZE),
                     sysconf_size(_SC_LEVEL3_CACHE_SIZE)};
    if (c.l1 == 0 || c.l2 == 0 || c.l3 == 0) {
        // The C library found nothing (it reads the processor's own reports, which some
        // virtual machines leave empty): the kernel's view.
        gemm_caches k = gemm_sysfs_caches("/sys/devices/system/cpu/cpu0/cache");
        if (c.l1 == 0) c.l1 = k.l1;
        if (c.l2 == 0) c.l2 = k.l2;
        if (c.l3 == 0) c.l3 = k.l3;
    }
    return gemm_sane_caches(c);
}

gemm_caches gemm_sane_caches(gemm_caches c) {
    if (c.l1 < 8 * k_kib || c.l1 > 2 * k_mib) c.l1 = k_fallback.l1;
    if (c.l2 < 128 * k_kib || c.l2 > 256 * k_mib || c.l2 < c.l1) c.l2 = k_fallback.l2;
    if (c.l2 < c.l1) c.l2 = 4 * c.l1;
    // No L3 (or none reported): the blocks that live there get a modest size.
    if (c.l3 < k_mib || c.l3 > 64 * 1024 * k_mib || c.l3 < c.l2)
        c.l3 = k_fallback.l3 > c.l2 ? k_fallback.l3 : 4 * c.l2;
    return c;
}

gemm_blocking gemm_choose_blocking(const gemm_caches& caches, int64_t mr, int64_t nr) {
    const int64_t f = sizeof(float);
    gemm_blocking b = {};
    // A sliver of A and one of B (kc steps of mr and nr numbers) within five sixths of L1:
    // the B sliver stays there while A slivers stream past it, with room left for the
    // tile of C. A multiple of 16 keeps every packed sliver on whole cache lines.
    b.kc = clamp(round_down(caches.l1 * 5 / 6 / ((mr + nr) * f), 16), k_gemm_kc_min, k_gemm_kc_max);
    // The A slivers a B sliver meets (one block of rows) stay in L2, sharing it with the
    // block's C and the B slivers passing through: an eighth of it for A, a quarter for a
    // one-thread block's B slivers.
    b.block_rows = clamp(caches.l2 / 8 / (b.kc * mr * f), 4, 64);
    b.block_cols = clamp(caches.l2 / 4 / (b.kc * nr * f), 2, 64);
    // A task that packs its own copies keeps one depth of them in its core's L2.
    b.private_bytes = caches.l2 * 5 / 8;
    // Panels (one thread, or memory for the whole product cannot be had): the B panel and
    // the A slab are shared through L3.
    b.nc = clamp(round_down(caches.l3 / 8 / (b.kc * f), nr), 16 * nr, k_gemm_nc_max);
    b.mc = clamp(round_down(caches.l3 / 8 / (b.kc * f), mr), 16 * mr, k_gemm_mc_max);
    // Depth groups: the packed copies of a group stay in L3 where it has room, in fewer and
    // larger groups where it has not (a group ends with every thread waiting for the
    // slowest, which costs more than reading some copies from memory).
    b.group_floats =
        static_cast<uint64_t>(clamp(caches.l3 / 2, k_gemm_group_min, k_gemm_group_max) / f);
    return b;
}

}  // namespace qvt
