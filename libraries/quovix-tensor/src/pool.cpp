// The worker pool: one job at a time, an index range cut into chunks that the workers and
// the calling thread take one after another; the caller returns when every chunk is done.
//
// Chunks are handed out through one atomic ticket (job sequence number and next chunk), so
// taking one never waits on a lock; the mutex and conditions only put idle workers to sleep
// and wake the caller. The caller waits for chunks, not for workers: a worker the system
// has not scheduled yet holds nothing up, and when it wakes it finds the chunks gone.
#include "tensor_internal.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace qvt {

namespace {

constexpr int k_max_workers = 32;
constexpr uint32_t k_no_chunk = 0xFFFFFFFFu;
// Jobs often come back to back (products one after another): an idle worker watches for
// the next one this long before sleeping, and the caller for the last chunks.
constexpr int64_t k_spin_ns = 200000;
// Pauses before a watching thread starts to offer its processor to others.
constexpr int k_pauses = 64;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Watches for ready() for about k_spin_ns; true when it came. After a few pauses the
// processor is offered to any other thread that wants it: on a busy machine another of the
// pool's threads (or the thread that will end the wait) may share it, and a loop of pauses
// would take half of its time.
template <typename Ready>
bool watch(Ready ready) {
    for (int i = 0; i < k_pauses; ++i) {
        if (ready()) return true;
        __builtin_ia32_pause();
    }
    int64_t end = now_ns() + k_spin_ns;
    do {
        if (ready()) return true;
        sched_yield();
    } while (now_ns() < end);
    return ready();
}

struct qt_pool {
    pthread_t threads[k_max_workers];
    std::atomic<int32_t> count;
    pthread_mutex_t mutex;                 // guards generation and stop, for sleeping and waking
    pthread_cond_t work_cond;              // idle workers wait here for a new job
    pthread_cond_t done_cond;              // the caller waits here for the last chunk
    int32_t generation;                    // one more per job
    std::atomic<int32_t> generation_hint;  // the same, read without the mutex while spinning
    uint8_t stop;
    // The job. Written only between jobs, read by workers that hold a valid ticket.
    std::atomic<qv_tensor_range_fn> job_fn;
    std::atomic<void*> job_ctx;
    std::atomic<int32_t> job_n;
    std::atomic<int32_t> job_chunks;
    // (job sequence << 32) | next chunk; the chunk part is k_no_chunk while a job is set up.
    std::atomic<uint64_t> ticket;
    std::atomic<int32_t> remaining;  // chunks of the current job not finished yet
};

// Static initialisers: the mutex and conditions stay valid across stop and start.
qt_pool s_pool = {{},
                  {0},
                  PTHREAD_MUTEX_INITIALIZER,
                  PTHREAD_COND_INITIALIZER,
                  PTHREAD_COND_INITIALIZER,
                  0,
                  {0},
                  0,
                  {nullptr},
                  {nullptr},
                  {0},
                  {0},
                  {uint64_t(k_no_chunk)},
                  {0}};
uint32_t s_sequence;  // the caller's count of jobs, under s_dispatch

// Held by the thread whose job occupies the pool; a second thread that finds it taken
// runs its range inline instead of overwriting the job under the first one.
pthread_mutex_t s_dispatch = PTHREAD_MUTEX_INITIALIZER;

// Static TLS: the plug-in is opened with dlopen, and a dynamic TLS block in every worker
// thread trips LeakSanitizer's thread scan in sanitizer builds of the program.
__attribute__((tls_model("initial-exec"))) thread_local uint8_t t_in_pool;

void finish_chunk() {
    if (s_pool.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_mutex_lock(&s_pool.mutex);
        pthread_cond_signal(&s_pool.done_cond);
        pthread_mutex_unlock(&s_pool.mutex);
    }
}

void take_chunks() {
    for (;;) {
        uint64_t t = s_pool.ticket.load(std::memory_order_acquire);
        auto c = static_cast<uint32_t>(t);
        // Acquire loads: if a field comes from a newer job, the ticket that closed this one
        // is visible to the exchange below, which then fails.
        qv_tensor_range_fn fn = s_pool.job_fn.load(std::memory_order_acquire);
        void* ctx = s_pool.job_ctx.load(std::memory_order_acquire);
        int64_t n = s_pool.job_n.load(std::memory_order_acquire);
        int64_t chunks = s_pool.job_chunks.load(std::memory_order_acquire);
        if (c == k_no_chunk || c >= chunks) return;
        if (!s_pool.ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
            continue;
        auto lo = static_cast<int32_t>(c * n / chunks);
        auto hi = static_cast<int32_t>((c + 1) * n / chunks);
        if (lo < hi) fn(ctx, lo, hi);
        finish_chunk();
    }
}

// The argument is the generation current when the pool started: a job of an earlier run
// of the pool is not new, while one dispatched before this thread got going is.
// A new job seen while spinning is taken without the mutex (the ticket guards the chunks):
// workers that locked it one after another to start a job were woken in turn, a convoy that
// cost more than a small job's work.
void* worker_main(void* start_generation) {
    t_in_pool = 1;
    auto seen = static_cast<int32_t>(reinterpret_cast<intptr_t>(start_generation));
    for (;;) {
        int32_t hint = seen;
        if (watch([&] {
                return (hint = s_pool.generation_hint.load(std::memory_order_acquire)) != seen;
            })) {
            seen = hint;
            take_chunks();
            continue;
        }
        pthread_mutex_lock(&s_pool.mutex);
        if (s_pool.stop) {
            pthread_mutex_unlock(&s_pool.mutex);
            return nullptr;
        }
        if (s_pool.generation == seen) pthread_cond_wait(&s_pool.work_cond, &s_pool.mutex);
        bool stop = s_pool.stop;
        pthread_mutex_unlock(&s_pool.mutex);
        if (stop) return nullptr;
    }
}

void run_job(int32_t n, int32_t chunks, qv_tensor_range_fn fn, void* ctx) {
    if (n <= 0 || !fn) return;
    if (n == 1 || s_pool.count.load(std::memory_order_acquire) == 0 || t_in_pool ||
        pthread_mutex_trylock(&s_dispatch) != 0) {
        fn(ctx, 0, n);
        return;
    }
    chunks = chunks < 1 ? 1 : chunks > n ? n : chunks;
    // Close the previous job's ticket before its fields change, then open the new one.
    uint64_t seq = ++s_sequence;
    s_pool.ticket.exchange(seq << 32 | k_no_chunk, std::memory_order_acq_rel);
    s_pool.job_fn.store(fn, std::memory_order_release);
    s_pool.job_ctx.store(ctx, std::memory_order_release);
    s_pool.job_n.store(n, std::memory_order_release);
    s_pool.job_chunks.store(chunks, std::memory_order_release);
    s_pool.remaining.store(chunks, std::memory_order_relaxed);
    s_pool.ticket.store(seq << 32, std::memory_order_release);

    pthread_mutex_lock(&s_pool.mutex);
    ++s_pool.generation;
    s_pool.generation_hint.store(s_pool.generation, std::memory_order_relaxed);
    pthread_cond_broadcast(&s_pool.work_cond);
    pthread_mutex_unlock(&s_pool.mutex);

    t_in_pool = 1;
    take_chunks();
    t_in_pool = 0;

    // The last chunks usually end within microseconds: watch for them before sleeping.
    if (!watch([] { return s_pool.remaining.load(std::memory_order_acquire) == 0; })) {
        pthread_mutex_lock(&s_pool.mutex);
        while (s_pool.remaining.load(std::memory_order_acquire) > 0)
            pthread_cond_wait(&s_pool.done_cond, &s_pool.mutex);
        pthread_mutex_unlock(&s_pool.mutex);
    }
    pthread_mutex_unlock(&s_dispatch);
}

}  // namespace

void pool_start_workers(int workers) {
    if (s_pool.count.load() != 0) return;
    pthread_mutex_lock(&s_pool.mutex);
    s_pool.stop = 0;
    intptr_t generation = s_pool.generation;
    pthread_mutex_unlock(&s_pool.mutex);
    if (workers > k_max_workers) workers = k_max_workers;
    int32_t started = 0;
    for (int i = 0; i < workers; ++i) {
        if (pthread_create(&s_pool.threads[i], nullptr, worker_main,
                           reinterpret_cast<void*>(generation)) != 0)
            break;
        ++started;
    }
    s_pool.count.store(started, std::memory_order_release);
}

void qt_pool_start() {
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    pool_start_workers(processors < 2 ? 0 : static_cast<int>(processors - 1));
}

void qt_pool_stop() {
    int32_t count = s_pool.count.load();
    if (count == 0) return;
    pthread_mutex_lock(&s_pool.mutex);
    s_pool.stop = 1;
    pthread_cond_broadcast(&s_pool.work_cond);
    pthread_mutex_unlock(&s_pool.mutex);
    for (int32_t i = 0; i < count; ++i) pthread_join(s_pool.threads[i], nullptr);
    s_pool.count.store(0);
}

int pool_workers() { return s_pool.count.load(std::memory_order_relaxed); }

bool pool_in_worker() { return t_in_pool != 0; }

bool pool_watch(bool (*ready)(const void* ctx), const void* ctx) {
    return watch([&] { return ready(ctx); });
}

void qt_parallel_for(int32_t n, qv_tensor_range_fn fn, void* ctx) {
    int32_t workers = s_pool.count.load(std::memory_order_relaxed);
    run_job(n, workers * 4 + 4, fn, ctx);
}

void pool_run(int32_t n, int32_t chunks, qv_tensor_range_fn fn, void* ctx) {
    run_job(n, chunks, fn, ctx);
}

}  // namespace qvt
