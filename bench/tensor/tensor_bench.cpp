// The tensor engine's throughput: the matrix product beside OpenBLAS with the same number
// of threads, and elementwise addition, the sum of all elements and sums along an axis
// beside numpy.
//
//   build-h8/bench/tensor/tensor_bench                       every figure
//   build-h8/bench/tensor/tensor_bench --benchmark_filter=gemm --threads=1
//   build-h8/bench/tensor/tensor_bench --paired=7 --threads=8 [--kernel=avx2]
//       [--caches=32K,1M,32M] [--sizes=1024,2048] [--settle=300]
//
// --paired=R times our product and OpenBLAS's in turn, R rounds per size, and prints both
// and their ratio (best of the rounds, and median): on a shared machine the load then
// falls on both alike. Before each round the program sleeps --settle milliseconds, so the
// idle threads of the product timed before have gone to sleep (OpenBLAS's keep yielding for
// about a tenth of a second, and take their share of the processors meanwhile). --caches blocks as if the caches had those sizes (L1 data and L2 of
// one core, L3), to see another processor's blocking at work here.
#include "gemm_blocking.h"
#include "tensor_internal.h"

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef QV_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

int threads() { return qvt::pool_workers() + 1; }

void gemm_ours(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    std::string bound = qvt::gemm_kernel_name();
    const char* forced = state.range(1) == 1 ? "default" : state.range(1) == 2 ? "avx2" : nullptr;
    if (forced && !qvt::gemm_use_kernel(forced))
        state.SkipWithError("this processor cannot run that kernel");
    std::vector<float> a = noise(size_t(n) * n, 1), b = noise(size_t(n) * n, 2), c(size_t(n) * n);
    for (auto _ : state) {
        qvt::qt_gemm(0, 0, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * n * n * double(n) / 1e9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads();
    state.SetLabel(qvt::gemm_kernel_name());
    qvt::gemm_use_kernel(bound.c_str());
}

#ifdef QV_HAVE_OPENBLAS
void gemm_openblas(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    openblas_set_num_threads(threads());
    std::vector<float> a = noise(size_t(n) * n, 1), b = noise(size_t(n) * n, 2), c(size_t(n) * n);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(),
                    n, 0.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * n * n * double(n) / 1e9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads();
    state.SetLabel(openblas_get_corename());
}
BENCHMARK(gemm_openblas)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(2048)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif
// Second argument: 0 the kernel build bound at load (AVX-512 where the processor has it),
// 1 the baseline (SSE2) build, 2 the AVX2 build, as an AVX2-only processor would bind.
BENCHMARK(gemm_ours)
    ->ArgNames({"n", "kernel"})
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Args({256, 2})
    ->Args({1024, 2})
    ->Args({2048, 2})
    ->Args({1024, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The cost of one job on the pool: every worker takes a chunk that does nothing.
void touch_range(void* ctx, int32_t lo, int32_t hi) {
    benchmark::DoNotOptimize(lo + hi + (ctx != nullptr));
}

void pool_job(benchmark::State& state) {
    for (auto _ : state) qvt::qt_parallel_for(1024, touch_range, nullptr);
    state.counters["threads"] = threads();
}
BENCHMARK(pool_job)->UseRealTime();

qv_tensor* vector_of(int64_t n, unsigned seed) {
    auto len = static_cast<int32_t>(n);
    qv_tensor* t = qvt::qt_alloc(1, &len);
    std::vector<float> v = noise(size_t(n), seed);
    for (int64_t i = 0; i < n; ++i) t->data[i] = v[size_t(i)];
    return t;
}

void add_ours(benchmark::State& state) {
    qv_tensor *a = vector_of(state.range(0), 1), *b = vector_of(state.range(0), 2);
    for (auto _ : state) {
        qv_tensor* c = qvt::qt_add(a, b);
        benchmark::DoNotOptimize(c->data);
        qvt::qt_release(c);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    qvt::qt_release(a);
    qvt::qt_release(b);
}
BENCHMARK(add_ours)->Arg(1000)->Arg(100000)->Arg(10000000)->UseRealTime();

void sum_ours(benchmark::State& state) {
    qv_tensor* a = vector_of(state.range(0), 3);
    for (auto _ : state) {
        qv_tensor* s = qvt::qt_sum(a, -1, 0);
        benchmark::DoNotOptimize(s->data);
        qvt::qt_release(s);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    qvt::qt_release(a);
}
BENCHMARK(sum_ours)->Arg(1000)->Arg(100000)->Arg(10000000)->UseRealTime();

// A sum along one axis of a rows x cols matrix: axis 0 adds whole rows into the result,
// axis 1 adds each row's contiguous numbers.
void sum_axis_ours(benchmark::State& state) {
    int32_t shape[2] = {static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1))};
    qv_tensor* a = qvt::qt_alloc(2, shape);
    std::vector<float> v = noise(size_t(a->numel), 4);
    std::copy(v.begin(), v.end(), a->data);
    auto axis = static_cast<int32_t>(state.range(2));
    for (auto _ : state) {
        qv_tensor* s = qvt::qt_sum(a, axis, 0);
        benchmark::DoNotOptimize(s->data);
        qvt::qt_release(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a->numel));
    qvt::qt_release(a);
}
BENCHMARK(sum_axis_ours)
    ->ArgNames({"rows", "cols", "axis"})
    ->Args({1000, 1000, 0})
    ->Args({1000, 1000, 1})
    ->Args({10, 1000000, 1})
    ->Args({1000000, 10, 0})
    ->Args({1000000, 10, 1})
    ->UseRealTime();

// Seconds per product, timed over enough products to take about 40 ms.
template <typename F>
double seconds_each(F run, int reps) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / reps;
}

const char* path_name(int path) {
    switch (path) {
    case qvt::GEMM_PRIVATE: return "private blocks";
    case qvt::GEMM_GROUPS: return "depth groups";
    case qvt::GEMM_PANELS_POOL: return "panels on the pool";
    default: return "panels";
    }
}

// Lets the idle threads of the product timed last go to sleep before the other is timed.
// OpenBLAS's workers keep calling sched_yield for about 2^28 clock ticks (a tenth of a
// second here) after each product, and the scheduler gives a thread that yields its fair
// share of a processor: the product timed next would run beside seven of them.
void settle(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void paired(int rounds, const std::vector<int>& sizes, int settle_ms) {
    qvt::gemm_blocking blk = qvt::gemm_current_blocking();
    std::printf(
        "kernel %s: kc %lld, A block %lld slivers, B block %lld slivers, private %lld KiB, "
        "panels %lld x %lld, group %llu MiB; %d ms of rest before each round\n",
        qvt::gemm_kernel_name(), (long long)blk.kc, (long long)blk.block_rows,
        (long long)blk.block_cols, (long long)(blk.private_bytes >> 10), (long long)blk.mc,
        (long long)blk.nc, (unsigned long long)(blk.group_floats * sizeof(float) >> 20), settle_ms);
#ifdef QV_HAVE_OPENBLAS
    openblas_set_num_threads(threads());
#endif
    for (int n : sizes) {
        qvt::gemm_plan_info plan = qvt::gemm_plan(n, n, n, threads());
        std::vector<float> a = noise(size_t(n) * n, 1), b = noise(size_t(n) * n, 2),
                           c(size_t(n) * n);
        auto ours = [&] {
            qvt::qt_gemm(0, 0, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        };
        double flop = 2.0 * n * n * double(n);
        int reps = std::max(1, int(0.04 / (flop / 300e9)));
        std::vector<double> mine, peer;
        ours();
#ifdef QV_HAVE_OPENBLAS
        auto blas = [&] {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n,
                        b.data(), n, 0.0f, c.data(), n);
        };
        blas();
#endif
        std::vector<double> ratio;
        for (int r = 0; r < rounds; ++r) {
            settle(settle_ms);
            mine.push_back(flop / seconds_each(ours, reps) / 1e9);
#ifdef QV_HAVE_OPENBLAS
            settle(settle_ms);
            peer.push_back(flop / seconds_each(blas, reps) / 1e9);
            ratio.push_back(mine.back() / peer.back());
#endif
        }
        std::sort(ratio.begin(), ratio.end());
        std::sort(mine.begin(), mine.end());
        std::printf(
            "gemm %4d^3, %d threads (%s, %lld tasks of %lld x %lld): ours %6.1f best "
            "%6.1f median GFLOP/s",
            n, threads(), path_name(plan.path), (long long)plan.tasks,
            (long long)plan.rows_per_block, (long long)plan.cols_per_block, mine.back(),
            mine[mine.size() / 2]);
        if (!peer.empty()) {
            std::sort(peer.begin(), peer.end());
            std::printf(
                "; OpenBLAS %6.1f best %6.1f median; ours/OpenBLAS %5.1f %% best, "
                "%5.1f %% median of the rounds' ratios",
                peer.back(), peer[peer.size() / 2], 100 * mine.back() / peer.back(),
                100 * ratio[ratio.size() / 2]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Reads "--name=value" and removes it from the arguments; null when absent.
const char* take_flag(int* argc, char** argv, const char* name) {
    size_t len = std::strlen(name);
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') {
            const char* value = argv[i] + len + 1;
            for (int j = i; j < *argc - 1; ++j) argv[j] = argv[j + 1];
            --*argc;
            return value;
        }
    return nullptr;
}

int64_t size_of(const char* text, char** end) {
    long long v = std::strtoll(text, end, 10);
    if (**end == 'K') v <<= 10, ++*end;
    if (**end == 'M') v <<= 20, ++*end;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    // --threads=N runs both products on N threads (the pool's workers plus the caller).
    const char* threads_flag = take_flag(&argc, argv, "--threads");
    int forced = threads_flag ? std::atoi(threads_flag) : 0;
    if (forced > 0)
        qvt::pool_start_workers(forced - 1);
    else
        qvt::qt_pool_start();
    if (const char* kernel = take_flag(&argc, argv, "--kernel"); kernel) {
        if (!qvt::gemm_use_kernel(kernel)) {
            std::fprintf(stderr, "this processor cannot run the %s kernel\n", kernel);
            return 1;
        }
    }
    if (const char* sizes = take_flag(&argc, argv, "--caches"); sizes) {
        char* end = const_cast<char*>(sizes);
        qvt::gemm_caches c = {};
        c.l1 = size_of(end, &end);
        if (*end == ',') c.l2 = size_of(end + 1, &end);
        if (*end == ',') c.l3 = size_of(end + 1, &end);
        c = qvt::gemm_sane_caches(c);
        qvt::gemm_use_caches(&c);
        std::printf("blocking for caches of %lld KiB, %lld KiB, %lld MiB\n",
                    (long long)(c.l1 >> 10), (long long)(c.l2 >> 10), (long long)(c.l3 >> 20));
    }
    std::vector<int> sizes = {256, 1024, 2048};
    if (const char* list = take_flag(&argc, argv, "--sizes"); list) {
        sizes.clear();
        for (const char* p = list; *p;) {
            char* end;
            long n = std::strtol(p, &end, 10);
            if (end == p || n <= 0 || n > 16384) break;
            sizes.push_back(int(n));
            p = *end == ',' ? end + 1 : end;
        }
    }
    const char* settle_flag = take_flag(&argc, argv, "--settle");
    int settle_ms = settle_flag ? std::atoi(settle_flag) : 300;
    if (const char* rounds = take_flag(&argc, argv, "--paired"); rounds) {
        paired(std::max(1, std::atoi(rounds)), sizes, settle_ms);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef QV_PYTHON
    // The peer's figures for the elementwise rows, same sizes.
    std::string cmd = std::string(QV_PYTHON) + " " + QV_NUMPY_PEER;
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "numpy peer not available\n");
#endif
    return 0;
}
