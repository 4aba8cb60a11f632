// Hot paths of the language libraries.
//
//   build/bench/language/language_bench
//
// IsPrime: the deterministic Miller-Rabin test beside plain trial division by 6k +- 1
// (the obvious peer), on the largest primes below 9e15 and on a mix of random numbers.
// The block benchmarks evaluate one runtime block again and again, as a loop in a script
// does: comparisons of short and long texts, variable changes and pushes to a named list
// through the blocks' caches, and random integers.
#include <benchmark/benchmark.h>

#include "qv_number.h"
#include "quovix.h"

#include <random>
#include <string>
#include <vector>

extern "C" {
// C linkage makes the linker look for the plain names; the runtime struct below registers what
// these return.
const qv_lib_desc* qv_operators_get_library(void);
const qv_lib_desc* qv_number_get_library(void);
const qv_lib_desc* qv_variables_get_library(void);
const qv_lib_desc* qv_vector_get_library(void);
}

namespace {

bool trial_division(int64_t n) {
    if (n <= 1) return false;
    if (n <= 3) return true;
    if (n % 2 == 0 || n % 3 == 0) return false;
    // With multiples of 2 and 3 gone, a prime divisor can only be 6k - 1 or 6k + 1, so each round
    // tries k and k + 2: 5 and 7, then 11 and 13. Comparing k with n / k avoids the overflow k * k
    // could meet. For 25 the round at k = 5 still runs, as 5 <= 25 / 5, and finds the divisor.
    for (int64_t k = 5; k <= n / k; k += 6)
        if (n % k == 0 || n % (k + 2) == 0) return false;
    return true;
}

// A prime gives trial division no early exit: near 9e15 it runs up to the square root, about
// 9.5e7, which is some 15.8 million rounds of two divisions.
const int64_t k_large_primes[] = {8999999999999971, 8999999999999959, 8999999999999927};

void BM_IsPrimeMillerRabinWorstCase(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qv_number_is_prime(k_large_primes[i++ % 3]));
}
BENCHMARK(BM_IsPrimeMillerRabinWorstCase);

void BM_IsPrimeTrialDivisionWorstCase(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(trial_division(k_large_primes[i++ % 3]));
}
BENCHMARK(BM_IsPrimeTrialDivisionWorstCase)->Unit(benchmark::kMillisecond);

std::vector<int64_t> random_numbers() {
    std::mt19937_64 gen(1);
    std::uniform_int_distribution<int64_t> below(2, 8999999999999999);
    // The size must stay a power of two, because the benchmark wraps its index with & 4095: index
    // 4096 comes back to 0.
    std::vector<int64_t> v(4096);
    for (int64_t& n : v) n = below(gen);
    return v;
}

void BM_IsPrimeMillerRabinRandom(benchmark::State& state) {
    std::vector<int64_t> v = random_numbers();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qv_number_is_prime(v[i++ & 4095]));
}
BENCHMARK(BM_IsPrimeMillerRabinRandom);

// Owns one runtime for the length of a benchmark. Each benchmark makes it before its loop, so
// set-up and shutdown are not timed.
struct runtime {
    qv_rt* rt = nullptr;
    runtime() {
        quovix_init(&rt, nullptr);
        // The libraries must be registered before block() is called, since it finds block types by
        // name.
        for (auto get : {qv_operators_get_library, qv_number_get_library, qv_variables_get_library,
                         qv_vector_get_library})
            qv_library_register(rt, get());
    }
    ~runtime() { quovix_deinit(&rt); }
    // Input i gets inputs[i] as its default. The values are freed here once set, so callers pass
    // temporaries and free nothing themselves.
    qv_block* block(const char* type, std::vector<qv_value> inputs) {
        qv_block* b = qv_block_create(rt, qv_type_block_find(rt, type));
        for (size_t i = 0; i < inputs.size(); ++i) {
            qv_block_set_default(b, static_cast<uint32_t>(i), inputs[i]);
            qv_value_free(&inputs[i]);
        }
        return b;
    }
};

void run_block(benchmark::State& state, qv_rt* rt, qv_block* b) {
    for (auto _ : state) {
        // Set again on every pass: the inputs stay the same, and nothing else here would mark the
        // block for another evaluation.
        b->dirty = 1;
        qv_block_eval(b, rt);
        benchmark::DoNotOptimize(b->outputs);
    }
}

void BM_BlockMathAdd(benchmark::State& state) {
    runtime r;
    run_block(state, r.rt, r.block("Math.Add", {qv_value_integer(2), qv_value_real(0.5)}));
}
BENCHMARK(BM_BlockMathAdd);

void BM_BlockEqShortTexts(benchmark::State& state) {
    runtime r;
    // The texts differ only in case, and two of the letters lie outside ASCII, so a comparison by
    // ASCII case alone would not match them.
    run_block(state, r.rt, r.block("Operators.Eq", {qv_value_text("Maçã"), qv_value_text("MAÇÃ")}));
}
BENCHMARK(BM_BlockEqShortTexts);

void BM_BlockEqLongTexts(benchmark::State& state) {
    runtime r;
    std::string a(static_cast<size_t>(state.range(0)), 'x'), b = a;
    // Only the last character differs, so a comparison from the left has to go through the whole
    // text. The length must be at least 1 for back() to be valid.
    b.back() = 'y';
    run_block(state, r.rt,
              r.block("Operators.Eq", {qv_value_text(a.c_str()), qv_value_text(b.c_str())}));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlockEqLongTexts)->Arg(200)->Arg(4096)->Arg(65536);

void BM_BlockVariablesChange(benchmark::State& state) {
    runtime r;
    // The call takes no runtime, so a fresh one is not relied on to start without variables; they
    // are cleared before and after the run.
    qv_vars_clear();
    run_block(state, r.rt,
              r.block("Variables.Change", {qv_value_text("contador"), qv_value_integer(1)}));
    qv_vars_clear();
}
BENCHMARK(BM_BlockVariablesChange);

void BM_BlockListPush(benchmark::State& state) {
    runtime r;
    qv_block* clear = r.block("List.Clear", {qv_value_text("fila")});
    // The item comes first and the list name second, while List.Clear takes the name as its first
    // input.
    qv_block* push = r.block("List.Push", {qv_value_integer(7), qv_value_text("fila")});
    int64_t n = 0;
    for (auto _ : state) {
        // The clear comes before the push, so at n = 100000 the list restarts with one item and
        // reaches 100000 items just before the next clear.
        if (++n % 100000 == 0) {  // keeps the list from growing without end
            clear->dirty = 1;
            qv_block_eval(clear, r.rt);
        }
        push->dirty = 1;
        qv_block_eval(push, r.rt);
    }
}
BENCHMARK(BM_BlockListPush);

void BM_BlockRandomInteger(benchmark::State& state) {
    runtime r;
    // The upper bound is above 2^32 = 4294967296, so a single 32-bit draw could not cover the
    // range.
    run_block(state, r.rt, r.block("Operators.Random", {qv_value_integer(1), qv_value_real(1e10)}));
}
BENCHMARK(BM_BlockRandomInteger);

void BM_BlockFormat(benchmark::State& state) {
    runtime r;
    run_block(state, r.rt,
              r.block("Number.Format", {qv_value_real(3.14159265), qv_value_integer(2)}));
}
BENCHMARK(BM_BlockFormat);

}  // namespace

BENCHMARK_MAIN();
