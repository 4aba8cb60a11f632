// The matrix product: every kernel build the processor runs against OpenBLAS and against a
// plain loop with the same order of additions, under the blocking chosen for this machine's
// caches and for others', the blocking chooser itself, the scalars' edge cases,
// thread-count independence, the no-memory path, and the batched product of tensors.
#include "gemm_blocking.h"
#include "tensor_test_util.h"

#include <cblas.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../fixtures/shell.h"

namespace {

using tt::tensor_ptr;

struct kernel_scope {
    std::string before = qvt::gemm_kernel_name();
    ~kernel_scope() { qvt::gemm_use_kernel(before.c_str()); }
};

// Threaded products go by groups of depths whose packed copies fit a limit (in floats),
// else panel by panel: a limit of 0 sends every product through the panels, a small one
// makes many groups.
// Products on the pool need workers, whatever the machine: three of them.
struct workers_scope {
    explicit workers_scope(int n = 3) {
        qvt::qt_pool_stop();
        qvt::pool_start_workers(n);
    }
    ~workers_scope() {
        qvt::qt_pool_stop();
        qvt::qt_pool_start();
    }
};

constexpr uint64_t k_default_path = 0, k_panels = 1, k_small_groups = 50000;

struct path_scope {
    uint64_t before = qvt::gemm_whole_limit(0);
    explicit path_scope(uint64_t path) {
        qvt::gemm_whole_limit(path == k_default_path ? before : path == k_panels ? 0 : path);
    }
    ~path_scope() { qvt::gemm_whole_limit(before); }
};

const char* path_name(uint64_t path) {
    return path == k_default_path ? "" : path == k_panels ? " panels" : " small groups";
}

std::vector<float> noise(size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

struct problem {
    int ta, tb, m, n, k;
    float alpha, beta;
};

// Blocks as if the caches had these sizes for the scope's life.
struct caches_scope {
    explicit caches_scope(const qvt::gemm_caches& c) { qvt::gemm_use_caches(&c); }
    ~caches_scope() { qvt::gemm_use_caches(nullptr); }  // the machine's own again
};

// C = alpha op(A) op(B) + beta C element by element: C scaled by beta first (0 clears it),
// then the products added in increasing k, fused or each rounded on its own.
std::vector<float> plain_product(const problem& p, const std::vector<float>& a, int lda,
                                 const std::vector<float>& b, int ldb, std::vector<float> c,
                                 bool fused) {
    for (int i = 0; i < p.m; ++i)
        for (int j = 0; j < p.n; ++j) {
            float old = c[size_t(i) * p.n + j];
            float acc = p.beta == 0 ? 0.0f : p.beta == 1 ? old : p.beta * old;
            for (int k = 0; k < p.k; ++k) {
                float x = p.ta ? a[size_t(k) * lda + i] : a[size_t(i) * lda + k];
                if (p.alpha != 1.0f) x = p.alpha * x;
                float y = p.tb ? b[size_t(j) * ldb + k] : b[size_t(k) * ldb + j];
                if (fused)
                    acc = std::fma(x, y, acc);
                else {
                    volatile float prod = x * y;  // keep the product rounded on its own
                    acc = acc + prod;
                }
            }
            c[size_t(i) * p.n + j] = acc;
        }
    return c;
}

// Checks ours against cblas_sgemm within twice the worst-case rounding bound of a
// k-term dot product: 2 k u (|alpha| |op(A)| |op(B)| + |beta| |C|), u = 2^-24.
void check_against_blas(const problem& p, std::mt19937& gen) {
    int lda = p.ta ? p.m : p.k, ldb = p.tb ? p.k : p.n;
    std::vector<float> a = noise(size_t(p.ta ? p.k : p.m) * lda, gen);
    std::vector<float> b = noise(size_t(p.tb ? p.n : p.k) * ldb, gen);
    std::vector<float> c0 = noise(size_t(p.m) * p.n, gen);
    std::vector<float> ours = c0, ref = c0, bound(c0.size());
    qvt::qt_gemm(p.ta, p.tb, p.m, p.n, p.k, p.alpha, a.data(), lda, b.data(), ldb, p.beta,
                 ours.data(), p.n);
    auto tr = [](int t) { return t ? CblasTrans : CblasNoTrans; };
    cblas_sgemm(CblasRowMajor, tr(p.ta), tr(p.tb), p.m, p.n, p.k, p.alpha, a.data(), lda, b.data(),
                ldb, p.beta, ref.data(), p.n);
    std::vector<float> aa(a.size()), ab(b.size());
    for (size_t i = 0; i < a.size(); ++i) aa[i] = std::fabs(a[i]);
    for (size_t i = 0; i < b.size(); ++i) ab[i] = std::fabs(b[i]);
    cblas_sgemm(CblasRowMajor, tr(p.ta), tr(p.tb), p.m, p.n, p.k, std::fabs(p.alpha), aa.data(),
                lda, ab.data(), ldb, 0.0f, bound.data(), p.n);
    const double u = 1.0 / 16777216.0;
    int bad = 0;
    for (size_t i = 0; i < ours.size() && bad < 5; ++i) {
        double tol = 2.0 * (p.k + 2) * u * (bound[i] + std::fabs(p.beta * c0[i])) + 1e-30;
        if (!(std::fabs(double(ours[i]) - ref[i]) <= tol)) {
            ADD_FAILURE() << "element " << i << ": ours " << ours[i] << " blas " << ref[i]
                          << " tolerance " << tol;
            ++bad;
        }
    }
}

TEST(TensorGemm, EveryKernelAgreesWithOpenBLAS) {
    const int sizes[] = {1, 3, 4, 5, 255, 256, 257, 600};
    const float scalars[][2] = {{1, 0}, {0.5f, 2}, {-1.5f, 1}};
    kernel_scope restore;
    workers_scope workers;
    for (const char* kernel : {"default", "avx2", "avx512"})
        for (uint64_t path : {k_default_path, k_panels}) {
            if (!qvt::gemm_use_kernel(kernel)) {
                std::printf("kernel %s: this processor lacks its features, skipped\n", kernel);
                continue;
            }
            path_scope scope(path);
            std::mt19937 gen(13);
            for (size_t i = 0; i < std::size(sizes); ++i) {
                // Square, and two mixed shapes that put every size in each role.
                int s = sizes[i], s2 = sizes[(i + 3) % std::size(sizes)],
                    s3 = sizes[(i + 5) % std::size(sizes)];
                if (path != k_default_path && s < 100)
                    continue;  // small products never reach the pool
                for (int t = 0; t < 4; ++t)
                    for (const auto& ab : scalars)
                        for (const problem& p : {problem{t & 1, t >> 1, s, s, s, ab[0], ab[1]},
                                                 problem{t & 1, t >> 1, s, s2, s3, ab[0], ab[1]},
                                                 problem{t & 1, t >> 1, s3, s, s2, ab[0], ab[1]}}) {
                            SCOPED_TRACE(testing::Message()
                                         << kernel << path_name(path) << " ta " << p.ta << " tb "
                                         << p.tb << " m " << p.m << " n " << p.n << " k " << p.k
                                         << " alpha " << p.alpha << " beta " << p.beta);
                            check_against_blas(p, gen);
                            if (HasFailure()) return;
                        }
            }
        }
}

// Every element receives its products in increasing k, one at a time: the baseline build
// equals a plain loop bit for bit, the AVX2 and AVX-512 builds the same loop with fused
// multiply-adds, whatever the blocking, the edges or the number of threads.
TEST(TensorGemm, KernelsFollowThePlainLoopBitForBit) {
    kernel_scope restore;
    workers_scope workers;
    std::mt19937 gen(21);
    struct Case {
        int m, n, k, ta, tb;
        float alpha, beta;
    };
    const Case cases[] = {{7, 19, 3, 0, 0, 1, 1},
                          {13, 33, 300, 1, 0, 1, 0},
                          {6, 16, 256, 0, 1, 0.75f, 1},
                          {8, 32, 256, 1, 0, 1, 2},
                          {100, 70, 513, 1, 1, 1, -0.5f},
                          {1, 600, 257, 0, 0, -2, 1},
                          {64, 64, 64, 0, 0, 1, 0},
                          // more rows than one packed slab, more columns than one panel
                          {3100, 20, 30, 0, 1, 1, 2},
                          {7, 4200, 20, 1, 0, 1, 1}};
    for (const char* kernel : {"default", "avx2", "avx512"})
        for (uint64_t path : {k_default_path, k_panels, k_small_groups}) {
            if (!qvt::gemm_use_kernel(kernel)) continue;
            path_scope scope(path);
            bool fused = std::strcmp(kernel, "default") != 0;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << kernel << path_name(path) << " " << c.m << "x"
                                                << c.n << "x" << c.k);
                int lda = c.ta ? c.m : c.k, ldb = c.tb ? c.k : c.n;
                std::vector<float> a = noise(size_t(c.ta ? c.k : c.m) * lda, gen);
                std::vector<float> b = noise(size_t(c.tb ? c.n : c.k) * ldb, gen);
                std::vector<float> ours = noise(size_t(c.m) * c.n, gen);
                std::vector<float> want = plain_product(
                    {c.ta, c.tb, c.m, c.n, c.k, c.alpha, c.beta}, a, lda, b, ldb, ours, fused);
                qvt::qt_gemm(c.ta, c.tb, c.m, c.n, c.k, c.alpha, a.data(), lda, b.data(), ldb,
                             c.beta, ours.data(), c.n);
                ASSERT_EQ(ours, want);
            }
        }
}

// Cache sizes of processors the product must suit: this kind of Intel Xeon, an AMD EPYC
// with AVX-512, a virtual machine that reports nothing (the fallback), and the largest
// caches the bounds allow.
const qvt::gemm_caches k_xeon = {48 << 10, 2 << 20, 480 << 20};
const qvt::gemm_caches k_epyc = {32 << 10, 1 << 20, 32 << 20};
const qvt::gemm_caches k_fallback = {32 << 10, 512 << 10, 8 << 20};
const qvt::gemm_caches k_huge = {1 << 20, 64 << 20, int64_t(1) << 30};

TEST(TensorGemmBlocking, CacheReportsAreMadeSane) {
    struct Case {
        qvt::gemm_caches raw, sane;
    };
    const int64_t tera = int64_t(1) << 40;
    const Case cases[] = {
        {k_xeon, k_xeon},
        {k_epyc, k_epyc},
        {{0, 0, 0}, k_fallback},                                         // nothing reported
        {{-1, -1, -1}, k_fallback},                                      // sysconf's "unknown"
        {{tera, tera, tera * 1024}, k_fallback},                         // sizes no processor has
        {{48 << 10, 32 << 10, 0}, {48 << 10, 512 << 10, 8 << 20}},       // L2 below L1, no L3
        {{32 << 10, 1 << 20, 512 << 10}, {32 << 10, 1 << 20, 8 << 20}},  // L3 below L2
        {{32 << 10, 16 << 20, 0}, {32 << 10, 16 << 20, 64 << 20}},       // no L3 behind a big L2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw.l1 << " " << c.raw.l2 << " " << c.raw.l3);
        qvt::gemm_caches got = qvt::gemm_sane_caches(c.raw);
        EXPECT_EQ(got.l1, c.sane.l1);
        EXPECT_EQ(got.l2, c.sane.l2);
        EXPECT_EQ(got.l3, c.sane.l3);
    }
    // Whatever this machine reports ends up within the same bounds.
    qvt::gemm_caches here = qvt::gemm_read_caches();
    qvt::gemm_caches again = qvt::gemm_sane_caches(here);
    EXPECT_EQ(here.l1, again.l1);
    EXPECT_EQ(here.l2, again.l2);
    EXPECT_EQ(here.l3, again.l3);
}

// The kernel's cache descriptions, as some machines and virtual machines write them: the
// data and unified caches by level, the instruction cache and unreadable entries left out.
TEST(TensorGemmBlocking, CacheSizesFromSysfs) {
    struct Entry {
        const char *level, *type, *size;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        qvt::gemm_caches want;
    };
    const Case cases[] = {
        {"xeon",
         {{"1", "Data", "48K"},
          {"1", "Instruction", "64K"},
          {"2", "Unified", "2048K"},
          {"3", "Unified", "491520K"}},
         k_xeon},
        {"instruction cache first, no L3, size in bytes",
         {{"1", "Instruction", "64K"}, {"1", "Data", "32768"}, {"2", "Unified", "1M\n"}},
         {32 << 10, 1 << 20, 0}},
        {"unreadable entries",
         {{"one", "Data", "48K"},
          {"2", "Unified", "lots"},
          {"3", "Unified", "99999999999999999999G"},
          {"3", "", "8M"}},
         {0, 0, 0}},
        {"no entries", {}, {0, 0, 0}},
    };
    std::string pattern = qvtest::temp_root() + "/qvt_caches_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            std::filesystem::path dir = root / ("index" + std::to_string(i));
            std::filesystem::create_directory(dir);
            std::ofstream(dir / "level") << c.entries[i].level << "\n";
            std::ofstream(dir / "type") << c.entries[i].type << "\n";
            std::ofstream(dir / "size") << c.entries[i].size;
        }
        qvt::gemm_caches got = qvt::gemm_sysfs_caches(root.c_str());
        EXPECT_EQ(got.l1, c.want.l1);
        EXPECT_EQ(got.l2, c.want.l2);
        EXPECT_EQ(got.l3, c.want.l3);
    }
    std::filesystem::remove_all(root);
}

// Cache sizes in, blocking out, for the two tile shapes of the builds (8 x 32 for AVX-512,
// 6 x 16 for the others). Every choice keeps the packed slivers on whole cache lines and
// the panels whole tiles, and stays within its bounds.
TEST(TensorGemmBlocking, ChosenFromTheCacheSizes) {
    struct Case {
        const char* name;
        qvt::gemm_caches caches;
        int64_t mr, nr;
        qvt::gemm_blocking want;
    };
    const int64_t mib = 1 << 20, kib = 1 << 10;
    const uint64_t group_min = (16u << 20) / 4, group_max = (64u << 20) / 4;
    const Case cases[] = {
        // kc 256: slivers of 8 KiB and 32 KiB within 5/6 of 48 KiB.
        {"xeon avx512", k_xeon, 8, 32, {256, 32, 16, 1280 * kib, 3072, 4096, group_max}},
        {"xeon 6x16", k_xeon, 6, 16, {464, 23, 17, 1280 * kib, 3072, 4096, group_max}},
        // A 32 KiB L1 and 1 MiB L2: shallower slivers, fewer of them per block, and depth
        // groups that stay in half the L3.
        {"epyc avx512", k_epyc, 8, 32, {160, 25, 12, 640 * kib, 3072, 4096, group_min}},
        {"epyc 6x16", k_epyc, 6, 16, {304, 17, 13, 640 * kib, 3072, 3440, group_min}},
        {"fallback avx512", k_fallback, 8, 32, {160, 12, 6, 320 * kib, 1632, 1632, group_min}},
        {"fallback 6x16", k_fallback, 6, 16, {304, 8, 6, 320 * kib, 858, 848, group_min}},
        {"huge avx512", k_huge, 8, 32, {512, 64, 64, 40 * mib, 3072, 4096, group_max}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::gemm_blocking b = qvt::gemm_choose_blocking(c.caches, c.mr, c.nr);
        EXPECT_EQ(b.kc, c.want.kc);
        EXPECT_EQ(b.block_rows, c.want.block_rows);
        EXPECT_EQ(b.block_cols, c.want.block_cols);
        EXPECT_EQ(b.private_bytes, c.want.private_bytes);
        EXPECT_EQ(b.mc, c.want.mc);
        EXPECT_EQ(b.nc, c.want.nc);
        EXPECT_EQ(b.group_floats, c.want.group_floats);
        EXPECT_EQ(b.kc % 16, 0);  // slivers of A and B on whole 64-byte lines
        EXPECT_TRUE(b.kc >= qvt::k_gemm_kc_min && b.kc <= qvt::k_gemm_kc_max);
        EXPECT_EQ(b.mc % c.mr, 0);
        EXPECT_EQ(b.nc % c.nr, 0);
        EXPECT_LE(b.mc, qvt::k_gemm_mc_max);
        EXPECT_LE(b.nc, qvt::k_gemm_nc_max);
        // Where the bounds do not decide, a sliver pair fits L1 and a block's A slivers L2.
        if (b.kc > qvt::k_gemm_kc_min && b.kc < qvt::k_gemm_kc_max) {
            EXPECT_LE(b.kc * (c.mr + c.nr) * 4, c.caches.l1);
        }
        if (b.block_rows < 64) {
            EXPECT_LE(b.block_rows * c.mr * b.kc * 4, c.caches.l2 / 4);
        }
    }
}

// How this machine's and an EPYC's blocking cut products for eight threads: every thread
// has work, a task's own copies stay within its share of L2, the depth groups within half
// of L3 where a group of one depth fits there, with several tasks per thread.
TEST(TensorGemmBlocking, ThreadGridFollowsSizesAndCaches) {
    kernel_scope restore;
    struct Case {
        const char* kernel;
        qvt::gemm_caches caches;
        int n, threads, path;
        int64_t group_depths;  // depth groups only
    };
    const Case cases[] = {
        {"avx512", k_xeon, 256, 8, qvt::GEMM_PRIVATE, 0},
        {"avx512", k_xeon, 320, 8, qvt::GEMM_PRIVATE, 0},
        {"avx512", k_xeon, 330, 8, qvt::GEMM_GROUPS, 2},
        {"avx512", k_xeon, 1024, 8, qvt::GEMM_GROUPS, 4},
        {"avx512", k_xeon, 2048, 8, qvt::GEMM_GROUPS, 8},  // all 8 depths of 256 in one
        {"avx512", k_epyc, 256, 8, qvt::GEMM_PRIVATE, 0},
        {"avx512", k_epyc, 1024, 8, qvt::GEMM_GROUPS, 7},
        {"avx512", k_epyc, 2048, 8, qvt::GEMM_GROUPS, 5},  // 13 depths of 160, 16 MiB a group
        {"avx2", k_epyc, 256, 8, qvt::GEMM_PRIVATE, 0},
        {"avx2", k_epyc, 1024, 8, qvt::GEMM_GROUPS, 4},
        {"avx2", k_epyc, 2048, 8, qvt::GEMM_GROUPS, 3},  // 7 depths of 304
        {"avx512", k_epyc, 1024, 1, qvt::GEMM_PANELS, 0},
        {"avx512", k_epyc, 50, 8, qvt::GEMM_PANELS, 0},  // too small for the pool
    };
    for (const Case& c : cases) {
        if (!qvt::gemm_use_kernel(c.kernel)) continue;
        caches_scope scope(c.caches);
        SCOPED_TRACE(testing::Message() << c.kernel << " L2 " << c.caches.l2 << " n " << c.n
                                        << " threads " << c.threads);
        qvt::gemm_blocking blk = qvt::gemm_current_blocking();
        qvt::gemm_plan_info plan = qvt::gemm_plan(c.n, c.n, c.n, c.threads);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.kc, blk.kc);
        if (c.threads > 1 && c.path != qvt::GEMM_PANELS) {
            EXPECT_GE(plan.tasks, c.threads);
        }
        if (c.path == qvt::GEMM_PRIVATE) {
            EXPECT_LE(plan.task_bytes, uint64_t(blk.private_bytes));
        } else {
            EXPECT_LE(plan.task_bytes, uint64_t(c.caches.l2 / 4));
        }
        if (c.path == qvt::GEMM_GROUPS) {
            // Four tasks or more per thread, so one that the system delays holds up little.
            EXPECT_GE(plan.tasks, 4 * c.threads);
            EXPECT_EQ(plan.group_depths, c.group_depths);
            uint64_t group_bytes = 2 * uint64_t(c.n) * uint64_t(blk.kc * plan.group_depths) * 4;
            EXPECT_LE(group_bytes, blk.group_floats * 4);
        }
    }
}

// Every blocking gives every element its products in increasing k, one at a time: with an
// EPYC's caches, the fallback's and the largest, odd sizes that cross the depths and blocks
// of each still equal the plain loop bit for bit, on every path and kernel, and agree with
// OpenBLAS.
TEST(TensorGemmBlocking, OddSizesAgreeUnderEveryBlocking) {
    kernel_scope restore;
    workers_scope workers(7);
    std::mt19937 gen(31);
    const problem problems[] = {{0, 0, 67, 131, 513, 1, 0},
                                {1, 0, 201, 97, 305, 1, 1},
                                {0, 1, 9, 1003, 161, -0.5f, 2},
                                {1, 1, 333, 47, 1025, 2, 0.5f},
                                {0, 0, 5, 777, 300, 1, 0}};
    for (const qvt::gemm_caches& caches : {k_epyc, k_fallback, k_huge})
        for (const char* kernel : {"default", "avx2", "avx512"})
            for (uint64_t path : {k_default_path, k_panels, k_small_groups}) {
                if (!qvt::gemm_use_kernel(kernel)) continue;
                caches_scope blocking(caches);
                path_scope scope(path);
                bool fused = std::strcmp(kernel, "default") != 0;
                for (const problem& p : problems) {
                    SCOPED_TRACE(testing::Message()
                                 << kernel << path_name(path) << " L1 " << caches.l1 << " kc "
                                 << qvt::gemm_current_blocking().kc << " " << p.m << "x" << p.n
                                 << "x" << p.k);
                    int lda = p.ta ? p.m : p.k, ldb = p.tb ? p.k : p.n;
                    std::vector<float> a = noise(size_t(p.ta ? p.k : p.m) * lda, gen);
                    std::vector<float> b = noise(size_t(p.tb ? p.n : p.k) * ldb, gen);
                    std::vector<float> ours = noise(size_t(p.m) * p.n, gen);
                    std::vector<float> want = plain_product(p, a, lda, b, ldb, ours, fused);
                    qvt::qt_gemm(p.ta, p.tb, p.m, p.n, p.k, p.alpha, a.data(), lda, b.data(), ldb,
                                 p.beta, ours.data(), p.n);
                    ASSERT_EQ(ours, want);
                    check_against_blas(p, gen);
                    if (HasFailure()) return;
                }
            }
}

TEST(TensorGemm, ScalarEdgeCases) {
    const float nan = NAN;
    // alpha 0 with beta 0 zeroes C and reads neither A nor B.
    std::vector<float> c(6, nan);
    qvt::qt_gemm(0, 0, 2, 3, 4, 0.0f, nullptr, 4, nullptr, 3, 0.0f, c.data(), 3);
    EXPECT_EQ(c, std::vector<float>(6, 0.0f));
    // beta 0 clears a C that held not-a-number before adding the product.
    std::vector<float> a = {1, 2}, b = {3, 4};
    std::vector<float> c2 = {nan};
    qvt::qt_gemm(0, 0, 1, 1, 2, 1.0f, a.data(), 2, b.data(), 1, 0.0f, c2.data(), 1);
    EXPECT_EQ(c2[0], 11.0f);
    // K = 0 only scales C; M or N of 0 touch nothing; a leading dimension wider than N
    // leaves the gap alone.
    std::vector<float> c3 = {1, 2, 99, 3, 4, 99};
    qvt::qt_gemm(0, 0, 2, 2, 0, 1.0f, nullptr, 1, nullptr, 2, 3.0f, c3.data(), 3);
    EXPECT_EQ(c3, (std::vector<float>{3, 6, 99, 9, 12, 99}));
    qvt::qt_gemm(0, 0, 0, 2, 2, 1.0f, nullptr, 2, nullptr, 2, 0.0f, c3.data(), 3);
    qvt::qt_gemm(0, 0, 2, -1, 2, 1.0f, nullptr, 2, nullptr, 2, 0.0f, c3.data(), 3);
    EXPECT_EQ(c3, (std::vector<float>{3, 6, 99, 9, 12, 99}));
}

TEST(TensorGemm, ResultsDoNotDependOnTheThreadCount) {
    std::mt19937 gen(3);
    const int n = 600;
    std::vector<float> a = noise(size_t(n) * n, gen), b = noise(size_t(n) * n, gen);
    std::vector<float> reference;
    for (int workers : {0, 1, 3, 7}) {
        qvt::qt_pool_stop();
        qvt::pool_start_workers(workers);
        std::vector<float> c(size_t(n) * n);
        qvt::qt_gemm(0, 1, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        if (reference.empty())
            reference = c;
        else
            EXPECT_EQ(c, reference) << workers << " workers";
    }
    qvt::qt_pool_stop();
    qvt::qt_pool_start();
}

// Without memory for the packed copies the product is still computed, by a plain loop,
// never left as C scaled by beta.
TEST(TensorGemm, NoMemoryStillGivesTheProduct) {
    workers_scope workers;
    std::mt19937 gen(5);
    for (int fail : {0, 1}) {
        problem p = {1, 1, 70, 50, 90, 0.5f, 1.0f};
        qvt::gemm_drop_buffers();  // so the product has to ask for memory
        qvt::mem_fail_nth(fail);
        check_against_blas(p, gen);
        qvt::mem_fail_nth(-1);
    }
}

TEST(TensorMatmul, ShapesOfBatchedProducts) {
    struct Case {
        std::vector<int32_t> a, b, result;
        const char* error;
    };
    const Case cases[] = {
        {{2, 3}, {3, 4}, {2, 4}, nullptr},
        {{2, 3, 4}, {4, 5}, {2, 3, 5}, nullptr},
        {{4, 5}, {2, 5, 6}, {2, 4, 6}, nullptr},
        {{2, 1, 3, 4}, {2, 1, 4, 2}, {2, 1, 3, 2}, nullptr},
        {{2, 0}, {0, 3}, {2, 3}, nullptr},
        {{0, 3}, {3, 2}, {0, 2}, nullptr},
        {{4, 5},
         {2, 4, 6},
         {},
         "produto [4, 5] @ [2, 4, 6]: as colunas da primeira (5) têm de ser as linhas da segunda "
         "(4)"},
        {{2, 3, 4}, {3, 4, 5}, {}, "produto de matrizes: os eixos de lote têm de ser iguais"},
        {{2, 2, 3, 4}, {2, 4, 5}, {}, "produto de matrizes: os eixos de lote têm de ser iguais"},
        {{3}, {3, 2}, {}, "produto de matrizes precisa de tensores com 2 eixos ou mais"},
        {{}, {3, 2}, {}, "produto de matrizes precisa de tensores com 2 eixos ou mais"},
    };
    std::mt19937 gen(9);
    for (const Case& c : cases) {
        tensor_ptr a = tt::random(c.a, gen), b = tt::random(c.b, gen);
        tensor_ptr y(qvt::qt_matmul(a.get(), b.get()));
        if (c.error) {
            EXPECT_EQ(y, nullptr);
            EXPECT_STREQ(qvt::qt_last_error(), c.error);
            continue;
        }
        ASSERT_NE(y, nullptr) << qvt::qt_last_error();
        EXPECT_EQ(tt::shape_of(y.get()), c.result);
    }
}

TEST(TensorMatmul, EachBatchUsesItsOwnOrTheSharedOperand) {
    workers_scope workers;
    std::mt19937 gen(10);
    tensor_ptr a = tt::random({4, 5}, gen), b = tt::random({3, 5, 6}, gen);
    tensor_ptr y(qvt::qt_matmul(a.get(), b.get()));
    ASSERT_NE(y, nullptr);
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<float> want(24);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 4, 6, 5, 1, a->data, 5,
                    b->data + batch * 30, 6, 0, want.data(), 6);
        for (int i = 0; i < 24; ++i) EXPECT_NEAR(y->data[batch * 24 + i], want[size_t(i)], 1e-5);
    }
    // Many small batches run side by side on the pool; the numbers are the same.
    tensor_ptr many_a = tt::random({300, 8, 8}, gen), many_b = tt::random({300, 8, 8}, gen);
    tensor_ptr pooled(qvt::qt_matmul(many_a.get(), many_b.get()));
    for (int batch = 0; batch < 300; batch += 37) {
        std::vector<float> want(64, 0.0f);
        qvt::qt_gemm(0, 0, 8, 8, 8, 1, many_a->data + batch * 64, 8, many_b->data + batch * 64, 8,
                     0, want.data(), 8);
        EXPECT_EQ(std::vector<float>(pooled->data + batch * 64, pooled->data + batch * 64 + 64),
                  want);
    }
}

}  // namespace
