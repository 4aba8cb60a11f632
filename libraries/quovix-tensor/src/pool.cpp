// The worker pool: one job at a time, an index range cut into chunks that the workers and
// the calling thread take one after another; the caller returns when every chunk is done.
// It waits for chunks, not for workers: a worker the system has not scheduled yet holds
// nothing up, and when it wakes it finds the chunks gone (or takes those of a newer job).
#include "tensor_internal.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace qvt {

namespace {

constexpr int k_max_workers = 32;

struct qt_pool {
    pthread_t threads[k_max_workers];
    std::atomic<int32_t> count;
    pthread_mutex_t mutex;
    pthread_cond_t work_cond;
    pthread_cond_t done_cond;
    int32_t generation;
    int32_t remaining;  // chunks of the current job not finished yet
    uint8_t stop;
    qv_tensor_range_fn job_fn;
    void* job_ctx;
    int32_t job_n;
    int32_t job_chunks;
    int32_t next_chunk;
};

// Static initialisers: the mutex and conditions stay valid across stop and start.
qt_pool s_pool = {{}, {0}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
                  PTHREAD_COND_INITIALIZER, 0, 0, 0, nullptr, nullptr, 0, 0, 0};

// Held by the thread whose job occupies the pool; a second thread that finds it taken
// runs its range inline instead of overwriting the job fields under the first one.
pthread_mutex_t s_dispatch = PTHREAD_MUTEX_INITIALIZER;

// Static TLS: the plug-in is opened with dlopen, and a dynamic TLS block in every worker
// thread trips LeakSanitizer's thread scan in sanitizer builds of the program.
__attribute__((tls_model("initial-exec"))) thread_local uint8_t t_in_pool;

// Takes chunks until none is left. Finishing a chunk and taking the next share one lock;
// the last chunk finished wakes the caller.
void take_chunks() {
    bool finished_one = false;
    for (;;) {
        pthread_mutex_lock(&s_pool.mutex);
        if (finished_one && --s_pool.remaining == 0) pthread_cond_signal(&s_pool.done_cond);
        int32_t c = s_pool.next_chunk;
        if (c >= s_pool.job_chunks) {
            pthread_mutex_unlock(&s_pool.mutex);
            return;
        }
        s_pool.next_chunk = c + 1;
        qv_tensor_range_fn fn = s_pool.job_fn;
        void* ctx = s_pool.job_ctx;
        int64_t n = s_pool.job_n, chunks = s_pool.job_chunks;
        pthread_mutex_unlock(&s_pool.mutex);
        auto lo = static_cast<int32_t>(c * n / chunks);
        auto hi = static_cast<int32_t>((c + 1) * n / chunks);
        if (lo < hi) fn(ctx, lo, hi);
        finished_one = true;
    }
}

// The argument is the generation current when the pool started: a job of an earlier run
// of the pool is not new, while one dispatched before this thread got going is.
void* worker_main(void* start_generation) {
    t_in_pool = 1;
    auto seen = static_cast<int32_t>(reinterpret_cast<intptr_t>(start_generation));
    pthread_mutex_lock(&s_pool.mutex);
    while (!s_pool.stop) {
        if (s_pool.generation == seen) {
            pthread_cond_wait(&s_pool.work_cond, &s_pool.mutex);
            continue;
        }
        seen = s_pool.generation;
        pthread_mutex_unlock(&s_pool.mutex);
        take_chunks();
        pthread_mutex_lock(&s_pool.mutex);
    }
    pthread_mutex_unlock(&s_pool.mutex);
    return nullptr;
}

void run_job(int32_t n, int32_t chunks, qv_tensor_range_fn fn, void* ctx) {
    if (n <= 0 || !fn) return;
    if (n == 1 || s_pool.count.load(std::memory_order_acquire) == 0 || t_in_pool ||
        pthread_mutex_trylock(&s_dispatch) != 0) {
        fn(ctx, 0, n);
        return;
    }
    pthread_mutex_lock(&s_pool.mutex);
    s_pool.job_fn = fn;
    s_pool.job_ctx = ctx;
    s_pool.job_n = n;
    s_pool.next_chunk = 0;
    s_pool.job_chunks = chunks < 1 ? 1 : chunks > n ? n : chunks;
    s_pool.remaining = s_pool.job_chunks;
    ++s_pool.generation;
    pthread_cond_broadcast(&s_pool.work_cond);
    pthread_mutex_unlock(&s_pool.mutex);

    t_in_pool = 1;
    take_chunks();
    t_in_pool = 0;

    pthread_mutex_lock(&s_pool.mutex);
    while (s_pool.remaining > 0) pthread_cond_wait(&s_pool.done_cond, &s_pool.mutex);
    pthread_mutex_unlock(&s_pool.mutex);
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
        if (pthread_create(&s_pool.threads[i], nullptr, worker_main, reinterpret_cast<void*>(generation)) != 0) break;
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

void qt_parallel_for(int32_t n, qv_tensor_range_fn fn, void* ctx) {
    int32_t workers = s_pool.count.load(std::memory_order_relaxed);
    run_job(n, workers * 4 + 4, fn, ctx);
}

void pool_run(int32_t n, int32_t chunks, qv_tensor_range_fn fn, void* ctx) {
    run_job(n, chunks, fn, ctx);
}

}  // namespace qvt
