// Variable access: warm cached references (the variables library and the JIT's path),
// cold lookups by name, and a lookup through a chain of scopes. compare.sh prints these
// beside lua5.4 running the same loop of global gets and sets.
#include <benchmark/benchmark.h>

#include <string>

#include "quovix.h"

namespace {

const char k_name[] = "pontos";

// Globals enough that the table has grown a few times, as a real project's would.
void fill_globals() {
    qv_vars_scope_set(nullptr);
    qv_vars_clear();
    for (int i = 0; i < 64; ++i)
        qv_vars_set(("var" + std::to_string(i)).c_str(), qv_value_integer(i));
    qv_vars_set(k_name, qv_value_integer(0));
}

void BM_WarmGet(benchmark::State& state) {
    fill_globals();
    qv_vars_ref ref{};
    ref.name_const = 1;
    int64_t sum = 0;
    for (auto _ : state) {
        const qv_value* v = qv_vars_get_ref(k_name, &ref);
        sum += v->payload.i;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WarmGet);

void BM_WarmSet(benchmark::State& state) {
    fill_globals();
    qv_vars_ref ref{};
    ref.name_const = 1;
    // The value is built in place, as the JIT and the variables library hold theirs already:
    // the figure is the store, not a call to qv_value_integer.
    qv_value v{QV_INTEGER, {}};
    for (auto _ : state) {
        ++v.payload.i;
        qv_vars_set_ref(k_name, v, &ref);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarmSet);

// A cache whose name pointer is not constant: a hit still costs one string comparison.
void BM_WarmGetComparingName(benchmark::State& state) {
    fill_globals();
    qv_vars_ref ref{};
    std::string name = k_name;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += qv_vars_get_ref(name.c_str(), &ref)->payload.i;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WarmGetComparingName);

void BM_ColdGet(benchmark::State& state) {
    fill_globals();
    int64_t sum = 0;
    for (auto _ : state) {
        sum += qv_vars_get(k_name)->payload.i;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ColdGet);

void BM_ColdSet(benchmark::State& state) {
    fill_globals();
    qv_value v{QV_INTEGER, {}};
    for (auto _ : state) {
        ++v.payload.i;
        qv_vars_set(k_name, v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ColdSet);

// A global read from inside a user-block call: three scopes searched before the globals.
void BM_ColdGetThroughScopes(benchmark::State& state) {
    fill_globals();
    qv_vars_scope* a = qv_vars_scope_new(nullptr);
    qv_vars_scope* b = qv_vars_scope_new(a);
    qv_vars_scope* c = qv_vars_scope_new(b);
    for (qv_vars_scope* s : {a, b, c}) {
        qv_vars_scope_set(s);
        qv_vars_declare_local("local", qv_value_integer(1));
    }
    int64_t sum = 0;
    for (auto _ : state) {
        sum += qv_vars_get(k_name)->payload.i;
        benchmark::DoNotOptimize(sum);
    }
    qv_vars_scope_set(nullptr);
    for (qv_vars_scope* s : {c, b, a}) qv_vars_scope_free(s);
}
BENCHMARK(BM_ColdGetThroughScopes);

}  // namespace

BENCHMARK_MAIN();
