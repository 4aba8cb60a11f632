// The general matrix product on row-major single-precision matrices, blocked for the
// caches and split over the worker pool, and the batched product of tensors with its
// backward pass.
//
// Blocking: op(B) is packed into slivers of nr columns and alpha*op(A) into slivers of mr
// rows (the bound micro-kernel's tile), kc depth steps each (chosen with the other blocks
// from the cache sizes); tiles of C are then computed from them by the bound micro-kernel,
// beta applied at the first depth. On the pool a small product goes by blocks of C that
// pack their own copies (one job), a larger one by
// depth groups (one job each); on one thread it goes panel by panel. Every element of C
// still receives its products in increasing k, one at a time, so the result does not
// depend on the blocking or on the number of threads.
#include "gemm_blocking.h"
#include "gemm_kernel.h"
#include "tensor_internal.h"

#include <pthread.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qvt {

namespace {

constexpr double k_pool_work = 200000;  // products up to this many multiply-adds stay on one thread
// Threaded products up to this (about 320 cubed) go by private blocks. Their tasks pack
// three times the numbers that shared depth groups do, which beyond this costs more than
// the groups' second job on the pool; the groups' tasks are also smaller and more, so a
// thread the system delays holds up less.
constexpr double k_private_work = 33554432.0;

bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const gemm_kernel* pick_kernel() {
    if (has_avx512()) return &k_kernel_avx512;
    if (has_avx2()) return &k_kernel_avx2;
    return &k_kernel_default;
}

// Bound once when the library is loaded, by processor features; the blocking follows the
// kernel's tile and the caches read at the same time.
const gemm_kernel* s_kernel = pick_kernel();
gemm_caches s_caches = gemm_read_caches();
gemm_blocking s_blocking = gemm_choose_blocking(s_caches, s_kernel->mr, s_kernel->nr);

void rebind(const gemm_kernel* kernel, const gemm_caches& caches) {
    s_kernel = kernel;
    s_caches = caches;
    s_blocking = gemm_choose_blocking(caches, kernel->mr, kernel->nr);
}

struct gemm_job {
    int trans_a, trans_b;
    int64_t m, n, k;
    float alpha, beta;
    int first_mode;  // how the first depth treats C: beta folded into the micro-kernel
    const float *a, *b;
    int64_t lda, ldb;
    float* c;
    int64_t ldc;
    const gemm_kernel* kern;
    int64_t mr, nr, kc;  // the kernel's tile and the packed depth
    gemm_blocking blk;
};

// C *= beta row by row; beta 0 stores zeros, so not-a-number in C vanishes.
void scale_c(const gemm_job& g) {
    if (g.beta == 1.0f) return;
    for (int64_t i = 0; i < g.m; ++i) {
        float* row = g.c + i * g.ldc;
        if (g.beta == 0.0f)
            std::memset(row, 0, static_cast<size_t>(g.n) * sizeof(float));
        else
            for (int64_t j = 0; j < g.n; ++j) row[j] *= g.beta;
    }
}

float op_a(const gemm_job& g, int64_t i, int64_t k) {
    return g.trans_a ? g.a[k * g.lda + i] : g.a[i * g.lda + k];
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Rows i0..i0+mr-1 of alpha*op(A) at depths pc..pc+kc-1, k-major; rows past M are zeros.
void pack_a(const gemm_job& g, int64_t i0, int64_t pc, int64_t kc, float* dst) {
    const int64_t mr = g.mr;
    int64_t rows = g.m - i0 < mr ? g.m - i0 : mr;
    bool scale = g.alpha != 1.0f;
    int64_t k = 0;
    if (!g.trans_a && rows == mr) {
        // Rows read four depths at a time, four rows turned by each 4 x 4 transpose and a
        // last pair of rows interleaved.
        const float* r[16];  // no build has taller tiles
        for (int64_t q = 0; q < mr; ++q) r[q] = g.a + (i0 + q) * g.lda + pc;
        const __m128 s = _mm_set1_ps(g.alpha);
        for (; k + 4 <= kc; k += 4) {
            float* d = dst + k * mr;
            int64_t q = 0;
            for (; q + 4 <= mr; q += 4) {
                __m128 x0 = _mm_loadu_ps(r[q] + k), x1 = _mm_loadu_ps(r[q + 1] + k);
                __m128 x2 = _mm_loadu_ps(r[q + 2] + k), x3 = _mm_loadu_ps(r[q + 3] + k);
                if (scale)
                    x0 = _mm_mul_ps(x0, s), x1 = _mm_mul_ps(x1, s), x2 = _mm_mul_ps(x2, s),
                    x3 = _mm_mul_ps(x3, s);
                _MM_TRANSPOSE4_PS(x0, x1, x2,
                                  x3);  // x0 now holds rows q..q+3 at depth k, and so on
                _mm_storeu_ps(d + q, x0);
                _mm_storeu_ps(d + mr + q, x1);
                _mm_storeu_ps(d + 2 * mr + q, x2);
                _mm_storeu_ps(d + 3 * mr + q, x3);
            }
            if (q < mr) {  // two rows left
                __m128 x4 = _mm_loadu_ps(r[q] + k), x5 = _mm_loadu_ps(r[q + 1] + k);
                if (scale) x4 = _mm_mul_ps(x4, s), x5 = _mm_mul_ps(x5, s);
                __m128 lo = _mm_unpacklo_ps(x4, x5), hi = _mm_unpackhi_ps(x4, x5);
                _mm_storel_pi(reinterpret_cast<__m64*>(d + q), lo);
                _mm_storeh_pi(reinterpret_cast<__m64*>(d + mr + q), lo);
                _mm_storel_pi(reinterpret_cast<__m64*>(d + 2 * mr + q), hi);
                _mm_storeh_pi(reinterpret_cast<__m64*>(d + 3 * mr + q), hi);
            }
        }
    }
    for (; k < kc; ++k) {
        float* d = dst + k * mr;
        int64_t r = 0;
        for (; r < rows; ++r) {
            float v = op_a(g, i0 + r, pc + k);
            d[r] = scale ? g.alpha * v : v;
        }
        for (; r < mr; ++r) d[r] = 0.0f;
    }
}

// Columns j0..j0+nr-1 of op(B) at depths pc..pc+kc-1, k-major; columns past N are zeros.
void pack_b(const gemm_job& g, int64_t j0, int64_t pc, int64_t kc, float* dst) {
    const int64_t nr = g.nr;
    int64_t cols = g.n - j0 < nr ? g.n - j0 : nr;
    if (!g.trans_b) {
        for (int64_t k = 0; k < kc; ++k) {
            const float* src = g.b + (pc + k) * g.ldb + j0;
            float* d = dst + k * nr;
            if (cols == nr) {
                std::memcpy(d, src, sizeof(float) * nr);
                continue;
            }
            int64_t j = 0;
            for (; j < cols; ++j) d[j] = src[j];
            for (; j < nr; ++j) d[j] = 0.0f;
        }
        return;
    }
    // op(B) = B transposed: column j of op(B) is row j of B, contiguous in k; four rows of
    // B and four depths at a time are turned with a 4 x 4 transpose.
    if (cols < nr) std::memset(dst, 0, static_cast<size_t>(kc * nr) * sizeof(float));
    int64_t j = 0;
    for (; j + 4 <= cols; j += 4) {
        const float* r0 = g.b + (j0 + j) * g.ldb + pc;
        const float *r1 = r0 + g.ldb, *r2 = r1 + g.ldb, *r3 = r2 + g.ldb;
        int64_t k = 0;
        for (; k + 4 <= kc; k += 4) {
            __m128 x0 = _mm_loadu_ps(r0 + k), x1 = _mm_loadu_ps(r1 + k), x2 = _mm_loadu_ps(r2 + k),
                   x3 = _mm_loadu_ps(r3 + k);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            _mm_storeu_ps(dst + k * nr + j, x0);
            _mm_storeu_ps(dst + (k + 1) * nr + j, x1);
            _mm_storeu_ps(dst + (k + 2) * nr + j, x2);
            _mm_storeu_ps(dst + (k + 3) * nr + j, x3);
        }
        for (; k < kc; ++k) {
            float* d = dst + k * nr + j;
            d[0] = r0[k], d[1] = r1[k], d[2] = r2[k], d[3] = r3[k];
        }
    }
    for (; j < cols; ++j) {
        const float* src = g.b + (j0 + j) * g.ldb + pc;
        for (int64_t k = 0; k < kc; ++k) dst[k * nr + j] = src[k];
    }
}

// Asks for the tile of C at (i0, j0) ahead of its turn. At every depth after the first the
// micro-kernel starts by loading its tile, whose rows lie a whole row of C apart, where the
// processor's own prefetching does not look; fetched during the previous tile, they come
// from L1 instead of L3 or memory. Tiles run down a block's rows, then on to its next
// column of tiles, which is where the caller points.
void prefetch_c(const gemm_job& g, int64_t i0, int64_t j0) {
    if (i0 >= g.m || j0 >= g.n) return;
    int64_t rows = g.m - i0 < g.mr ? g.m - i0 : g.mr;
    int64_t last = (g.n - j0 < g.nr ? g.n - j0 : g.nr) - 1;
    const float* c = g.c + i0 * g.ldc + j0;
    for (int64_t r = 0; r < rows; ++r, c += g.ldc) {
        _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + last), _MM_HINT_T0);
    }
}

// The tile after (is, js) in a block's order: down the rows is0..is1-1, then the next column.
void prefetch_next(const gemm_job& g, int64_t i_base, int64_t j_base, int64_t is, int64_t is0,
                   int64_t is1, int64_t js) {
    bool down = is + 1 < is1;
    prefetch_c(g, i_base + (down ? is + 1 : is0) * g.mr, j_base + (down ? js : js + 1) * g.nr);
}

// C(i0.., j0..) += the packed slivers' product over kc steps; the first depth also applies
// beta to the tile.
void tile(const gemm_job& g, int64_t kc, const float* a, const float* b, int64_t i0, int64_t j0,
          bool first) {
    float* c = g.c + i0 * g.ldc + j0;
    int64_t rows = g.m - i0 < g.mr ? g.m - i0 : g.mr;
    int64_t cols = g.n - j0 < g.nr ? g.n - j0 : g.nr;
    int mode = first ? g.first_mode : MICRO_ADD;
    if (rows == g.mr && cols == g.nr) {
        g.kern->micro(kc, a, b, c, g.ldc, mode, g.beta);
        return;
    }
    // A tile at the edge of C goes through a full-size copy.
    alignas(64) float t[k_gemm_max_tile] = {};
    if (mode != MICRO_SET)
        for (int64_t r = 0; r < rows; ++r)
            std::memcpy(t + r * g.nr, c + r * g.ldc, static_cast<size_t>(cols) * sizeof(float));
    g.kern->micro(kc, a, b, t, g.nr, mode, g.beta);
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(c + r * g.ldc, t + r * g.nr, static_cast<size_t>(cols) * sizeof(float));
}

// Tasks are blocks of row slivers against blocks of column slivers: a B sliver stays in
// L1 while the A block (at most the blocking's rows, sized for L2) streams from L2. The
// grid is chosen so that the threads finish together: among grids of at least
// k_tasks_per_thread tasks per thread, the least rounds of tasks times the largest task,
// counting a sliver pair of work per task for its start.
constexpr int64_t k_tasks_per_thread = 4;

struct tile_grid {
    int64_t a_slivers, b_slivers, rows_per_block, cols_per_block, row_blocks, col_blocks;
};

tile_grid plan_grid(const gemm_blocking& blk, int64_t a_slivers, int64_t b_slivers,
                    int64_t threads) {
    tile_grid best = {a_slivers, b_slivers, 0, 0, 0, 0};
    if (threads <= 1) {  // one thread: blocks sized for the caches alone
        best.rows_per_block = a_slivers < blk.block_rows ? a_slivers : blk.block_rows;
        best.cols_per_block = b_slivers < blk.block_cols ? b_slivers : blk.block_cols;
        best.row_blocks = ceil_div(a_slivers, best.rows_per_block);
        best.col_blocks = ceil_div(b_slivers, best.cols_per_block);
        return best;
    }
    // Several tasks per thread: a thread the system delays (the machine is shared) then
    // holds the product up by a small task, not by its whole share.
    int64_t enough = k_tasks_per_thread * threads;
    if (enough > a_slivers * b_slivers) enough = a_slivers * b_slivers;
    int64_t best_cost = INT64_MAX;
    for (int64_t cols = 1; cols <= b_slivers; ++cols) {
        int64_t ncb = ceil_div(b_slivers, cols);
        if (ncb * cols - b_slivers >= cols) continue;  // the same grid as a narrower width
        for (int64_t rows = 1; rows <= blk.block_rows && rows <= a_slivers; ++rows) {
            int64_t nrb = ceil_div(a_slivers, rows);
            if (nrb * ncb < enough) continue;
            int64_t rounds = ceil_div(nrb * ncb, threads);
            int64_t cost = rounds * (rows * cols + 1);
            // Ties go to taller blocks, which reuse each B sliver more.
            if (cost < best_cost || (cost == best_cost && rows > best.rows_per_block)) {
                best_cost = cost;
                best.rows_per_block = rows;
                best.cols_per_block = cols;
            }
        }
    }
    best.row_blocks = ceil_div(a_slivers, best.rows_per_block);
    best.col_blocks = ceil_div(b_slivers, best.cols_per_block);
    return best;
}

void task_slivers(const tile_grid& t, int64_t task, int64_t* is0, int64_t* is1, int64_t* js0,
                  int64_t* js1) {
    int64_t rb = task / t.col_blocks, cb = task % t.col_blocks;
    *is0 = rb * t.rows_per_block;
    *is1 = *is0 + t.rows_per_block < t.a_slivers ? *is0 + t.rows_per_block : t.a_slivers;
    *js0 = cb * t.cols_per_block;
    *js1 = *js0 + t.cols_per_block < t.b_slivers ? *js0 + t.cols_per_block : t.b_slivers;
}

// --- one panel at a time: up to nc columns, kc depth steps and mc rows of C are
// packed, then computed. Little memory; on the pool it costs two jobs per panel.

struct panel_job {
    const gemm_job* g;
    int64_t jc, pc, kc, ic;
    float *pa, *pb;
    bool pack_b;
    tile_grid grid;
};

void panel_pack_range(void* ctx, int32_t lo, int32_t hi) {
    const auto& p = *static_cast<const panel_job*>(ctx);
    int64_t b_count = p.pack_b ? p.grid.b_slivers : 0;
    for (int64_t t = lo; t < hi; ++t) {
        if (t < b_count)
            pack_b(*p.g, p.jc + t * p.g->nr, p.pc, p.kc, p.pb + t * p.kc * p.g->nr);
        else {
            int64_t s = t - b_count;
            pack_a(*p.g, p.ic + s * p.g->mr, p.pc, p.kc, p.pa + s * p.kc * p.g->mr);
        }
    }
}

void panel_tiles_range(void* ctx, int32_t lo, int32_t hi) {
    const auto& p = *static_cast<const panel_job*>(ctx);
    for (int64_t t = lo; t < hi; ++t) {
        int64_t is0, is1, js0, js1;
        task_slivers(p.grid, t, &is0, &is1, &js0, &js1);
        for (int64_t js = js0; js < js1; ++js)
            for (int64_t is = is0; is < is1; ++is) {
                prefetch_next(*p.g, p.ic, p.jc, is, is0, is1, js);
                tile(*p.g, p.kc, p.pa + is * p.kc * p.g->mr, p.pb + js * p.kc * p.g->nr,
                     p.ic + is * p.g->mr, p.jc + js * p.g->nr, p.pc == 0);
            }
    }
}

// --- depth groups: all of op(A) and op(B) for a group of depths packed once, shared by
// every task, which runs through those depths for its block of C (in L2 meanwhile). One job
// per group; products up to about 2800 x 2800 are one group.
//
// The copies are packed by the tasks that need them, not by a job of their own: a task
// first helps pack its row block of A and its column block of B (a sliver at one depth at
// a time, taken from the block's counter), then waits for the rest of them. Packing then
// overlaps computing, starts on every thread at once, and no thread waits at a barrier
// for the slowest packer before any tile can start.

// The last round of blocks is cut into this many parts by rows.
constexpr int64_t k_tail_parts = 4;

// The packing of one block of A or B for the current group; a cache line each, as every
// task of the block's row or column touches it.
struct alignas(64) block_packing {
    std::atomic<int32_t> next;  // the next unit to take (past the last: all taken)
    std::atomic<int32_t> done;  // units packed
};

struct whole_job {
    const gemm_job* g;
    int64_t group;          // depths per group
    uint64_t len_a, len_b;  // floats of the packed copies, with room to align them
    int64_t d0, depths;     // the group: depths d0 .. d0 + depths - 1, of kc steps each
    float *pa, *pb;         // sliver (group depth d, s) at ((d * slivers + s) * kc) * mr or * nr
    tile_grid grid;
    block_packing* packing;  // the row blocks of A, then the column blocks of B
    int64_t whole_tasks;     // blocks taken whole; each later one is cut into parts
    int64_t parts;
};

// Packs units of slivers s0..s1-1 (of A when a_side, else of B) at every depth of the group
// until the block has none left to take.
void help_pack(const whole_job& w, block_packing& bp, bool a_side, int64_t s0, int64_t s1) {
    const gemm_job& g = *w.g;
    const int32_t units = static_cast<int32_t>((s1 - s0) * w.depths);
    if (bp.next.load(std::memory_order_relaxed) >= units) return;
    for (int32_t u; (u = bp.next.fetch_add(1, std::memory_order_relaxed)) < units;) {
        int64_t d = u / (s1 - s0), s = s0 + u % (s1 - s0);
        int64_t pc = (w.d0 + d) * g.kc, kc = g.k - pc < g.kc ? g.k - pc : g.kc;
        if (a_side)
            pack_a(g, s * g.mr, pc, kc, w.pa + (d * w.grid.a_slivers + s) * g.kc * g.mr);
        else
            pack_b(g, s * g.nr, pc, kc, w.pb + (d * w.grid.b_slivers + s) * g.kc * g.nr);
        bp.done.fetch_add(1, std::memory_order_release);
    }
}

// Waits until every unit of the block is packed by whichever threads took them, as the
// pool's threads wait: on a busy machine the thread packing the last unit may be waiting
// for this very processor.
void wait_packed(block_packing& bp, int64_t units) {
    struct pending {
        const block_packing* bp;
        int64_t units;
    } p = {&bp, units};
    auto packed = [](const void* ctx) {
        const auto* q = static_cast<const pending*>(ctx);
        return q->bp->done.load(std::memory_order_acquire) >= q->units;
    };
    while (!pool_watch(packed, &p)) {}
}

void whole_tiles_range(void* ctx, int32_t lo, int32_t hi) {
    const auto& w = *static_cast<const whole_job*>(ctx);
    const gemm_job& g = *w.g;
    for (int64_t t = lo; t < hi; ++t) {
        // The last blocks are cut by rows into parts taken one by one.
        int64_t block = t, part = 0;
        if (t >= w.whole_tasks) {
            block = w.whole_tasks + (t - w.whole_tasks) / w.parts;
            part = (t - w.whole_tasks) % w.parts;
        }
        int64_t is0, is1, js0, js1;
        task_slivers(w.grid, block, &is0, &is1, &js0, &js1);
        block_packing& rows = w.packing[block / w.grid.col_blocks];
        block_packing& cols = w.packing[w.grid.row_blocks + block % w.grid.col_blocks];
        help_pack(w, rows, true, is0, is1);
        help_pack(w, cols, false, js0, js1);
        wait_packed(rows, (is1 - is0) * w.depths);
        wait_packed(cols, (js1 - js0) * w.depths);
        if (t >= w.whole_tasks) {
            int64_t span = is1 - is0;
            is1 = is0 + span * (part + 1) / w.parts;
            is0 = is0 + span * part / w.parts;
        }
        for (int64_t d = 0; d < w.depths; ++d) {
            int64_t pc = (w.d0 + d) * g.kc, kc = g.k - pc < g.kc ? g.k - pc : g.kc;
            for (int64_t js = js0; js < js1; ++js) {
                const float* b = w.pb + (d * w.grid.b_slivers + js) * g.kc * g.nr;
                for (int64_t is = is0; is < is1; ++is) {
                    prefetch_next(g, 0, 0, is, is0, is1, js);
                    tile(g, kc, w.pa + (d * w.grid.a_slivers + is) * g.kc * g.mr, b, is * g.mr,
                         js * g.nr, pc == 0);
                }
            }
        }
    }
}

// C = alpha * op(A) * op(B) + beta * C without any buffer, for when packing memory
// cannot be had.
void gemm_direct(const gemm_job& g) {
    scale_c(g);
    for (int64_t i = 0; i < g.m; ++i) {
        float* c = g.c + i * g.ldc;
        for (int64_t k = 0; k < g.k; ++k) {
            float a = op_a(g, i, k);
            if (g.alpha != 1.0f) a = g.alpha * a;
            if (g.trans_b)
                for (int64_t j = 0; j < g.n; ++j) c[j] += a * g.b[j * g.ldb + k];
            else
                for (int64_t j = 0; j < g.n; ++j) c[j] += a * g.b[k * g.ldb + j];
        }
    }
}

// Each thread keeps its packing buffers (at most 64 MiB together) from one product to
// the next: fresh memory costs page faults and the kernel's zeroing of every page, a
// large part of a product of a few milliseconds.
constexpr uint64_t k_keep_floats = uint64_t(8) << 20;

struct pack_cache {
    float* buf[2];
    uint64_t len[2];
};

pthread_key_t s_cache_key;
pthread_once_t s_cache_once = PTHREAD_ONCE_INIT;

void cache_free(void* p) {
    auto* c = static_cast<pack_cache*>(p);
    for (int i = 0; i < 2; ++i) mem_numbers_free(c->buf[i], c->len[i]);
    std::free(c);
}

void cache_key() { pthread_key_create(&s_cache_key, cache_free); }

pack_cache* thread_cache() {
    pthread_once(&s_cache_once, cache_key);
    auto* c = static_cast<pack_cache*>(pthread_getspecific(s_cache_key));
    if (!c && (c = static_cast<pack_cache*>(std::calloc(1, sizeof(pack_cache)))) != nullptr &&
        pthread_setspecific(s_cache_key, c) != 0) {
        std::free(c);
        c = nullptr;
    }
    return c;
}

// A buffer of at least len floats; *kept tells whether it belongs to the thread's cache.
float* take_buffer(int which, uint64_t len, bool* kept) {
    *kept = false;
    pack_cache* c = len <= k_keep_floats ? thread_cache() : nullptr;
    if (!c) return mem_numbers(len, false);
    if (c->buf[which] && c->len[which] >= len) {
        *kept = true;
        return c->buf[which];
    }
    mem_numbers_free(c->buf[which], c->len[which]);
    c->buf[which] = mem_numbers(len, false);
    c->len[which] = c->buf[which] ? len : 0;
    *kept = c->buf[which] != nullptr;
    return c->buf[which];
}

void give_back(float* p, uint64_t len, bool kept) {
    if (!kept) mem_numbers_free(p, len);
}

float* align64(void* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<float*>((v + 63) & ~static_cast<uintptr_t>(63));
}

// Floats of packed copies a threaded product may take, set by tests: by default the
// blocking's group size for depth groups and k_copies_max for private blocks.
constexpr uint64_t k_limit_auto = UINT64_MAX;
constexpr uint64_t k_copies_max = uint64_t(k_gemm_group_max) / sizeof(float);
uint64_t s_group_floats = k_limit_auto;

// The groups and the grid; false when even one depth would not fit the group size.
bool plan_whole(const gemm_job& g, int64_t threads, whole_job* w) {
    w->g = &g;
    int64_t depths = ceil_div(g.k, g.kc);
    int64_t a_slivers = ceil_div(g.m, g.mr), b_slivers = ceil_div(g.n, g.nr);
    uint64_t a_depth = uint64_t(a_slivers * g.kc * g.mr),
             b_depth = uint64_t(b_slivers * g.kc * g.nr);
    uint64_t limit = s_group_floats == k_limit_auto ? g.blk.group_floats : s_group_floats;
    if (a_depth + b_depth > limit) return false;
    int64_t group = static_cast<int64_t>(limit / (a_depth + b_depth));
    if (group > depths) group = depths;
    w->group = ceil_div(depths, ceil_div(depths, group));  // groups of even size
    w->len_a = a_depth * uint64_t(w->group) + 16;
    w->len_b = b_depth * uint64_t(w->group) + 16;
    w->grid = plan_grid(g.blk, a_slivers, b_slivers, threads);
    return true;
}

// True when the planned product ran by depth groups; false (nothing done) when its memory
// could not be had.
bool gemm_whole(whole_job& w, int64_t threads) {
    const gemm_job& g = *w.g;
    bool kept_a, kept_b = false;
    float* raw_a = take_buffer(0, w.len_a, &kept_a);
    float* raw_b = raw_a ? take_buffer(1, w.len_b, &kept_b) : nullptr;
    if (!raw_b) {
        give_back(raw_a, w.len_a, kept_a);
        return false;
    }
    int64_t packings = w.grid.row_blocks + w.grid.col_blocks;
    void* raw_packing = std::calloc(static_cast<size_t>(packings + 1), sizeof(block_packing));
    if (!raw_packing) {
        give_back(raw_a, w.len_a, kept_a);
        give_back(raw_b, w.len_b, kept_b);
        return false;
    }
    w.packing = reinterpret_cast<block_packing*>(align64(raw_packing));
    for (int64_t i = 0; i < packings; ++i) new (&w.packing[i]) block_packing{{0}, {0}};
    w.pa = align64(raw_a);
    w.pb = align64(raw_b);
    int64_t depths = ceil_div(g.k, g.kc);
    // The last round of blocks goes in parts: the threads finish within a part of each
    // other, not within a block, when some of them run slower (the machine is shared).
    int64_t blocks = w.grid.row_blocks * w.grid.col_blocks;
    int64_t tail = blocks < threads ? blocks : threads;
    w.parts = k_tail_parts;
    w.whole_tasks = blocks - tail;
    int64_t tasks = w.whole_tasks + tail * w.parts;
    for (w.d0 = 0; w.d0 < depths; w.d0 += w.group) {
        w.depths = depths - w.d0 < w.group ? depths - w.d0 : w.group;
        if (w.d0 > 0)  // the previous group's job is over: its counters start again
            for (int64_t i = 0; i < packings; ++i) {
                w.packing[i].next.store(0, std::memory_order_relaxed);
                w.packing[i].done.store(0, std::memory_order_relaxed);
            }
        pool_run(static_cast<int32_t>(tasks), static_cast<int32_t>(tasks), whole_tiles_range, &w);
    }
    std::free(raw_packing);
    give_back(raw_a, w.len_a, kept_a);
    give_back(raw_b, w.len_b, kept_b);
    return true;
}

// --- blocks of C with their own packed copies: each task packs the rows of op(A) and the
// columns of op(B) that its block of C needs, depth by depth, into memory of its own, and
// computes the block from them. Some copying is done twice, but packed numbers never move
// from one core's cache to another's and the product is one job on the pool: for products
// of moderate size this is much faster than sharing the packed copies.

struct private_job {
    const gemm_job* g;
    tile_grid grid;
    int64_t kc_max;
    int64_t each_a, each_b;  // floats of one task's copies, whole cache lines
    uint64_t len_a, len_b;   // floats of every task's copies, with room to align them
    float *pa, *pb;          // task t's copies at t * each_a and t * each_b
};

void private_tiles_range(void* ctx, int32_t lo, int32_t hi) {
    const auto& p = *static_cast<const private_job*>(ctx);
    const gemm_job& g = *p.g;
    for (int64_t t = lo; t < hi; ++t) {
        int64_t is0, is1, js0, js1;
        task_slivers(p.grid, t, &is0, &is1, &js0, &js1);
        float* pa = p.pa + t * p.each_a;
        float* pb = p.pb + t * p.each_b;
        for (int64_t pc = 0; pc < g.k; pc += g.kc) {
            int64_t kc = g.k - pc < g.kc ? g.k - pc : g.kc;
            for (int64_t is = is0; is < is1; ++is)
                pack_a(g, is * g.mr, pc, kc, pa + (is - is0) * kc * g.mr);
            for (int64_t js = js0; js < js1; ++js)
                pack_b(g, js * g.nr, pc, kc, pb + (js - js0) * kc * g.nr);
            for (int64_t js = js0; js < js1; ++js)
                for (int64_t is = is0; is < is1; ++is) {
                    prefetch_next(g, 0, 0, is, is0, is1, js);
                    tile(g, kc, pa + (is - is0) * kc * g.mr, pb + (js - js0) * kc * g.nr, is * g.mr,
                         js * g.nr, pc == 0);
                }
        }
    }
}

// The blocks for `threads` threads: the least rounds of tasks times the largest task, where a
// task costs its multiply-adds and, for every number it packs, about as much as 32 of them;
// one depth of a task's copies should stay within the blocking's share of L2.
tile_grid plan_private(const gemm_job& g, int64_t a_slivers, int64_t b_slivers, int64_t threads) {
    tile_grid best = {a_slivers, b_slivers, 0, 0, 0, 0};
    double best_cost = 0;
    int64_t kc = g.k < g.kc ? g.k : g.kc;
    for (int64_t nrb = 1; nrb <= a_slivers; ++nrb) {
        int64_t rows = ceil_div(a_slivers, nrb);
        if (ceil_div(a_slivers, rows) != nrb) continue;
        for (int64_t ncb = 1; ncb <= b_slivers; ++ncb) {
            int64_t cols = ceil_div(b_slivers, ncb);
            if (ceil_div(b_slivers, cols) != ncb) continue;
            if (nrb * ncb > 8 * threads) break;
            double packed = double(rows * g.mr + cols * g.nr) * double(kc);
            if (packed * sizeof(float) > double(g.blk.private_bytes) && !(rows == 1 && cols == 1))
                continue;
            double rounds = double(ceil_div(nrb * ncb, threads));
            double cost =
                rounds * (double(rows * g.mr) * double(cols * g.nr) * double(kc) + 32.0 * packed);
            if (best.rows_per_block == 0 || cost < best_cost) {
                best_cost = cost;
                best.rows_per_block = rows;
                best.cols_per_block = cols;
            }
        }
    }
    best.row_blocks = ceil_div(a_slivers, best.rows_per_block);
    best.col_blocks = ceil_div(b_slivers, best.cols_per_block);
    return best;
}

// The grid and the copies' sizes; false when the copies would pass their limit.
bool plan_private_job(const gemm_job& g, int64_t threads, private_job* p) {
    p->g = &g;
    p->kc_max = g.k < g.kc ? g.k : g.kc;
    p->grid = plan_private(g, ceil_div(g.m, g.mr), ceil_div(g.n, g.nr), threads);
    int64_t tasks = p->grid.row_blocks * p->grid.col_blocks;
    // Each task's copies start on a cache line of their own.
    p->each_a = ceil_div(p->grid.rows_per_block * g.mr * p->kc_max, 16) * 16;
    p->each_b = ceil_div(p->grid.cols_per_block * g.nr * p->kc_max, 16) * 16;
    p->len_a = uint64_t(p->each_a * tasks) + 16;
    p->len_b = uint64_t(p->each_b * tasks) + 16;
    return p->len_a + p->len_b <= (s_group_floats == k_limit_auto ? k_copies_max : s_group_floats);
}

// True when the planned product ran by private blocks; false (nothing done) when its memory
// could not be had.
bool gemm_private(private_job& p) {
    bool kept_a, kept_b = false;
    float* raw_a = take_buffer(0, p.len_a, &kept_a);
    float* raw_b = raw_a ? take_buffer(1, p.len_b, &kept_b) : nullptr;
    if (!raw_b) {
        give_back(raw_a, p.len_a, kept_a);
        return false;
    }
    p.pa = align64(raw_a);
    p.pb = align64(raw_b);
    int64_t tasks = p.grid.row_blocks * p.grid.col_blocks;
    pool_run(static_cast<int32_t>(tasks), static_cast<int32_t>(tasks), private_tiles_range, &p);
    give_back(raw_a, p.len_a, kept_a);
    give_back(raw_b, p.len_b, kept_b);
    return true;
}

// How a product is cut for `threads` threads (1: this thread alone): private blocks for
// threaded products of moderate size, depth groups for larger ones, panels when the work is
// too small to share or the packed copies would pass their limit. The chosen path's plan is
// filled in; qt_gemm runs it and gemm_plan reports it.
int gemm_choose(const gemm_job& g, int64_t threads, private_job* p, whole_job* w) {
    double work = static_cast<double>(g.m) * static_cast<double>(g.n) * static_cast<double>(g.k);
    bool threaded = work > k_pool_work && g.m > 4 && threads > 1;
    if (threaded && work <= k_private_work && plan_private_job(g, threads, p)) return GEMM_PRIVATE;
    if (threaded && plan_whole(g, threads, w)) return GEMM_GROUPS;
    return threaded ? GEMM_PANELS_POOL : GEMM_PANELS;
}

void gemm_panels(const gemm_job& g, int64_t threads) {
    const int64_t panel_cols = g.blk.nc, slab_rows = g.blk.mc;
    int64_t nc_max = g.n < panel_cols ? g.n : panel_cols, kc_max = g.k < g.kc ? g.k : g.kc,
            mb_max = g.m < slab_rows ? g.m : slab_rows;
    // 16 floats of slack to align each buffer to 64 bytes.
    uint64_t len_a = static_cast<uint64_t>(ceil_div(mb_max, g.mr) * g.mr * kc_max) + 16;
    uint64_t len_b = static_cast<uint64_t>(ceil_div(nc_max, g.nr) * g.nr * kc_max) + 16;
    bool kept_a, kept_b = false;
    float* raw_a = take_buffer(0, len_a, &kept_a);
    float* raw_b = raw_a ? take_buffer(1, len_b, &kept_b) : nullptr;
    if (!raw_a || !raw_b) {
        give_back(raw_a, len_a, kept_a);
        gemm_direct(g);
        return;
    }
    panel_job p = {};
    p.g = &g;
    p.pa = align64(raw_a);
    p.pb = align64(raw_b);
    bool threaded = threads > 1;
    for (p.jc = 0; p.jc < g.n; p.jc += panel_cols) {
        int64_t nc = g.n - p.jc < panel_cols ? g.n - p.jc : panel_cols;
        for (p.pc = 0; p.pc < g.k; p.pc += g.kc) {
            p.kc = g.k - p.pc < g.kc ? g.k - p.pc : g.kc;
            for (p.ic = 0; p.ic < g.m; p.ic += slab_rows) {
                int64_t mb = g.m - p.ic < slab_rows ? g.m - p.ic : slab_rows;
                p.pack_b = p.ic == 0;
                p.grid = plan_grid(g.blk, ceil_div(mb, g.mr), ceil_div(nc, g.nr), threads);
                int64_t packs = p.grid.a_slivers + (p.pack_b ? p.grid.b_slivers : 0);
                int64_t tasks = p.grid.row_blocks * p.grid.col_blocks;
                if (threaded) {
                    pool_run(static_cast<int32_t>(packs), static_cast<int32_t>(2 * threads),
                             panel_pack_range, &p);
                    pool_run(static_cast<int32_t>(tasks), static_cast<int32_t>(tasks),
                             panel_tiles_range, &p);
                } else {
                    panel_pack_range(&p, 0, static_cast<int32_t>(packs));
                    panel_tiles_range(&p, 0, static_cast<int32_t>(tasks));
                }
            }
        }
    }
    give_back(raw_a, len_a, kept_a);
    give_back(raw_b, len_b, kept_b);
}

// ------------------------------------------------------------------ tensor products

struct matmul_plan {
    int64_t batch, m, n, k;
    bool a_shared, b_shared;
    uint32_t ndim;
    int32_t shape[QV_TENSOR_MAX_DIMS];
};

bool make_plan(const qv_tensor* a, const qv_tensor* b, matmul_plan* p) {
    if (a->ndim < 2 || b->ndim < 2) {
        qt_set_error("produto de matrizes precisa de tensores com 2 eixos ou mais");
        return false;
    }
    p->m = a->shape[a->ndim - 2];
    p->k = a->shape[a->ndim - 1];
    p->n = b->shape[b->ndim - 1];
    if (b->shape[b->ndim - 2] != p->k) {
        char sa[96], sb[96];
        qt_shape_text(a, sa, sizeof sa);
        qt_shape_text(b, sb, sizeof sb);
        qt_set_error(
            "produto %s @ %s: as colunas da primeira (%d) têm de ser as linhas da segunda (%d)", sa,
            sb, static_cast<int>(p->k), b->shape[b->ndim - 2]);
        return false;
    }
    const qv_tensor* lead = a;
    p->b_shared = b->ndim == 2;
    p->a_shared = a->ndim == 2 && b->ndim > 2;
    if (p->a_shared) lead = b;
    if (!p->b_shared && !p->a_shared) {
        bool same = a->ndim == b->ndim;
        for (int32_t i = 0; same && i < a->ndim - 2; ++i) same = a->shape[i] == b->shape[i];
        if (!same) {
            qt_set_error("produto de matrizes: os eixos de lote têm de ser iguais");
            return false;
        }
    }
    p->batch = 1;
    p->ndim = static_cast<uint32_t>(lead->ndim);
    for (int32_t i = 0; i < lead->ndim - 2; ++i) {
        p->shape[i] = lead->shape[i];
        p->batch *= lead->shape[i];
    }
    p->shape[lead->ndim - 2] = static_cast<int32_t>(p->m);
    p->shape[lead->ndim - 1] = static_cast<int32_t>(p->n);
    // With one B for every batch, all of A is one matrix of batch*m rows: one product.
    if (p->b_shared && p->m * p->batch <= INT32_MAX) {
        p->m *= p->batch;
        p->batch = 1;
    }
    return true;
}

struct batch_job {
    const matmul_plan* p;
    const float *a, *b;
    float* c;
    int which;  // 0 forward, 1 dA += dC B^T, 2 dB += A^T dC
    const float* dc;
    float* da;
    float* db;
};

void batch_range(void* ctx, int32_t lo, int32_t hi) {
    const auto& j = *static_cast<const batch_job*>(ctx);
    const matmul_plan& p = *j.p;
    int m = static_cast<int>(p.m), n = static_cast<int>(p.n), k = static_cast<int>(p.k);
    for (int64_t i = lo; i < hi; ++i) {
        int64_t ao = p.a_shared ? 0 : i * p.m * p.k, bo = p.b_shared ? 0 : i * p.k * p.n,
                co = i * p.m * p.n;
        if (j.which == 0)
            qt_gemm(0, 0, m, n, k, 1.0f, j.a + ao, k, j.b + bo, n, 0.0f, j.c + co, n);
        else if (j.which == 1)
            qt_gemm(0, 1, m, k, n, 1.0f, j.dc + co, n, j.b + bo, n, 1.0f, j.da + ao, k);
        else
            qt_gemm(1, 0, k, n, m, 1.0f, j.a + ao, k, j.dc + co, n, 1.0f, j.db + bo, n);
    }
}

// Runs every batch; small batches go to the pool side by side when a target is not shared
// (each product then runs on one thread, so the numbers are the same either way).
void run_batches(batch_job& j, bool target_shared) {
    const matmul_plan& p = *j.p;
    double each = static_cast<double>(p.m) * static_cast<double>(p.n) * static_cast<double>(p.k);
    if (!target_shared && p.batch > 1 && each <= k_pool_work &&
        each * static_cast<double>(p.batch) > k_pool_work && p.batch <= INT32_MAX)
        qt_parallel_for(static_cast<int32_t>(p.batch), batch_range, &j);
    else
        for (int64_t i = 0; i < p.batch; i += INT32_MAX) {
            int64_t end = p.batch - i > INT32_MAX ? i + INT32_MAX : p.batch;
            batch_range(&j, static_cast<int32_t>(i), static_cast<int32_t>(end));
        }
}

void matmul_backward(qv_tensor* y) {
    qv_tensor *a = y->parents[0], *b = y->parents[1];
    matmul_plan p;
    if (!a || !b || !make_plan(a, b, &p)) return;
    float* da = a->requires_grad ? qt_grad(a) : nullptr;
    float* db = b->requires_grad ? qt_grad(b) : nullptr;
    batch_job j = {&p, a->data, b->data, nullptr, 1, y->grad, da, db};
    if (da) run_batches(j, p.a_shared);
    j.which = 2;
    if (db) run_batches(j, p.b_shared);
}

}  // namespace

void qt_gemm(int trans_a, int trans_b, int m, int n, int k, float alpha, const float* a, int lda,
             const float* b, int ldb, float beta, float* c, int ldc) {
    if (m <= 0 || n <= 0) return;
    gemm_job g = {};
    g.m = m;
    g.n = n;
    g.c = c;
    g.ldc = ldc;
    g.beta = beta;
    if (k <= 0 || alpha == 0.0f) {  // nothing to add: C is only scaled, A and B never read
        scale_c(g);
        return;
    }
    g.first_mode = beta == 0.0f ? MICRO_SET : beta == 1.0f ? MICRO_ADD : MICRO_SCALE;
    g.trans_a = trans_a;
    g.trans_b = trans_b;
    g.k = k;
    g.alpha = alpha;
    g.a = a;
    g.b = b;
    g.lda = lda;
    g.ldb = ldb;
    g.kern = s_kernel;
    g.blk = s_blocking;
    g.mr = g.kern->mr;
    g.nr = g.kern->nr;
    g.kc = g.blk.kc;
    // A product run from inside a pool task stays on that task's thread.
    int64_t threads = pool_in_worker() ? 1 : pool_workers() + 1;
    private_job p = {};
    whole_job w = {};
    int path = gemm_choose(g, threads, &p, &w);
    if (path == GEMM_PRIVATE && gemm_private(p)) return;
    // When the memory for a path cannot be had, the next one down is taken: private blocks
    // give way to depth groups, and those to panels, which need the least.
    if (path == GEMM_PRIVATE && plan_whole(g, threads, &w)) path = GEMM_GROUPS;
    if (path == GEMM_GROUPS && gemm_whole(w, threads)) return;
    gemm_panels(g, path == GEMM_PANELS ? 1 : threads);
}

qv_tensor* qt_matmul(qv_tensor* a, qv_tensor* b) {
    if (!a || !b) {
        qt_set_error("tensor nulo");
        return nullptr;
    }
    matmul_plan p;
    if (!make_plan(a, b, &p)) return nullptr;
    // Every number is written by the products unless the inner length is 0.
    qv_tensor* y = p.k > 0 ? alloc_result(p.ndim, p.shape) : qt_alloc(p.ndim, p.shape);
    if (!y) return nullptr;
    if (y->numel > 0 && p.k > 0) {
        batch_job j = {&p, a->data, b->data, y->data, 0, nullptr, nullptr, nullptr};
        run_batches(j, false);
    }
    qv_tensor* parents[2] = {a, b};
    qt_link(y, matmul_backward, parents, 2, nullptr, nullptr);
    return y;
}

bool gemm_use_kernel(const char* name) {
    if (name && std::strcmp(name, "default") == 0) {
        rebind(&k_kernel_default, s_caches);
        return true;
    }
    if (name && std::strcmp(name, "avx2") == 0) {
        if (!has_avx2()) return false;
        rebind(&k_kernel_avx2, s_caches);
        return true;
    }
    if (name && std::strcmp(name, "avx512") == 0) {
        if (!has_avx512()) return false;
        rebind(&k_kernel_avx512, s_caches);
        return true;
    }
    return false;
}

gemm_caches gemm_use_caches(const gemm_caches* caches) {
    gemm_caches old = s_caches;
    rebind(s_kernel, caches ? *caches : gemm_read_caches());
    return old;
}

gemm_blocking gemm_current_blocking() { return s_blocking; }

gemm_plan_info gemm_plan(int64_t m, int64_t n, int64_t k, int64_t threads) {
    gemm_plan_info info = {};
    gemm_job g = {};
    g.m = m, g.n = n, g.k = k;
    g.kern = s_kernel;
    g.blk = s_blocking;
    g.mr = g.kern->mr, g.nr = g.kern->nr, g.kc = g.blk.kc;
    info.kc = g.kc;
    tile_grid grid = {};
    private_job p = {};
    whole_job w = {};
    info.path = gemm_choose(g, threads, &p, &w);
    bool threaded = info.path != GEMM_PANELS;
    if (info.path == GEMM_PRIVATE) {
        grid = p.grid;
        info.task_bytes = uint64_t(p.each_a + p.each_b) * sizeof(float);
    } else if (info.path == GEMM_GROUPS) {
        grid = w.grid;
        info.group_depths = w.group;
        info.task_bytes = uint64_t(grid.rows_per_block * g.mr * g.kc) * sizeof(float);
    } else {
        int64_t rows = m < g.blk.mc ? m : g.blk.mc, cols = n < g.blk.nc ? n : g.blk.nc;
        grid = plan_grid(g.blk, ceil_div(rows, g.mr), ceil_div(cols, g.nr), threaded ? threads : 1);
        info.task_bytes = uint64_t(grid.rows_per_block * g.mr * g.kc) * sizeof(float);
    }
    info.rows_per_block = grid.rows_per_block * g.mr;
    info.cols_per_block = grid.cols_per_block * g.nr;
    info.tasks = grid.row_blocks * grid.col_blocks;
    return info;
}

const char* gemm_kernel_name() { return s_kernel->name; }

uint64_t gemm_whole_limit(uint64_t floats) {
    uint64_t old = s_group_floats;
    s_group_floats = floats;
    return old;
}

void gemm_drop_buffers() {
    pthread_once(&s_cache_once, cache_key);
    if (void* c = pthread_getspecific(s_cache_key)) {
        pthread_setspecific(s_cache_key, nullptr);
        cache_free(c);
    }
}

}  // namespace qvt
