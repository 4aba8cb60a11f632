// The tensor engine's throughput: the matrix product beside OpenBLAS with the same number
// of threads, and elementwise addition and the sum of all elements beside numpy.
//
//   build-h8/bench/tensor/tensor_bench                       every figure
//   build-h8/bench/tensor/tensor_bench --benchmark_filter=gemm --threads=1
#include "tensor_internal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
    // --threads=N runs both products on N threads (the pool's workers plus the caller).
    int forced = 0;
    for (int i = 1; i < argc; ++i)
        if (std::sscanf(argv[i], "--threads=%d", &forced) == 1) {
            for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (forced > 0)
        qvt::pool_start_workers(forced - 1);
    else
        qvt::qt_pool_start();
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
