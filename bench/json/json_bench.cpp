// JSON parse and write throughput beside cJSON on the same generated 50 MB document, large
// objects built key by key, and block creation and destruction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quovix.h"
#ifdef QV_HAVE_CJSON
#include <cjson/cJSON.h>
#endif

namespace {

// Records like an HTTP API's answer: nested objects, arrays, strings with escapes, numbers.
const std::string& document() {
    // The lambda runs on the first call only, so whichever benchmark asks first pays for building
    // the text, before its timed loop, and all later ones share the same string.
    static std::string doc = [] {
        std::mt19937 rng(7);
        std::string s = "[";
        // The size is tested before a record is added, so the text passes 50 * 1024 * 1024 =
        // 52428800 bytes by less than one record and its comma, plus the closing bracket.
        for (int i = 0; s.size() < 50u * 1024 * 1024; ++i) {
            if (i) s += ',';
            // std::to_string writes a double with six decimals, so a draw of 1234 becomes the
            // price 12.340000. The doubled backslashes reach the document as JSON escapes, which
            // the parser has to decode.
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " +
                 std::to_string(rng() % 100000) +
                 "\",\"price\":" + std::to_string((rng() % 100000) / 100.0) +
                 ",\"tags\":[\"a\",\"b\\\"q\\\"\",\"\\u00e9t\\u00e9\"],\"ok\":" +
                 (rng() % 2 ? "true" : "false") +
                 ",\"geo\":{\"lat\":-23.5505,\"lon\":-46.6333,\"alt\":null},\"scores\":[1,2.5,3e2,-"
                 "4]}";
        }
        return s + "]";
    }();
    return doc;
}

void BM_ParseQuovix(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        qv_json_node* n = qv_json_parse_len(doc.data(), doc.size(), nullptr, 0);
        benchmark::DoNotOptimize(n);
        // The release sits inside the loop, so the figure is parsing plus freeing the tree;
        // BM_ParseCJSON counts its delete in the same way.
        qv_json_release(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_WriteQuovix(benchmark::State& state) {
    const std::string& doc = document();
    // Parsed once outside the loop, so only writing and freeing the text are timed.
    qv_json_node* n = qv_json_parse_len(doc.data(), doc.size(), nullptr, 0);
    for (auto _ : state) {
        char* s = qv_json_stringify(n);
        benchmark::DoNotOptimize(s);
        std::free(s);
    }
    qv_json_release(n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

#ifdef QV_HAVE_CJSON
void BM_ParseCJSON(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        cJSON* n = cJSON_ParseWithLength(doc.data(), doc.size());
        benchmark::DoNotOptimize(n);
        cJSON_Delete(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_WriteCJSON(benchmark::State& state) {
    const std::string& doc = document();
    cJSON* n = cJSON_ParseWithLength(doc.data(), doc.size());
    for (auto _ : state) {
        char* s = cJSON_PrintUnformatted(n);
        benchmark::DoNotOptimize(s);
        std::free(s);
    }
    cJSON_Delete(n);
    // Counts the size of the source document, not of the text written, so both writers are divided
    // by the same number of bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
#endif

// Building an object key by key: near-linear, so 200k keys cost about twice 100k.
void BM_ObjectSetKeys(benchmark::State& state) {
    // The key texts are made before the loop, which keeps their formatting out of the time.
    std::vector<std::string> keys;
    for (int64_t i = 0; i < state.range(0); ++i) keys.push_back("key" + std::to_string(i));
    // One null node serves as the value under every key in every round; the reference held here is
    // released after the loop.
    qv_json_node* v = qv_json_null();
    for (auto _ : state) {
        qv_json_node* obj = qv_json_object();
        for (const auto& k : keys) qv_json_object_set(obj, k.c_str(), v);
        qv_json_release(obj);
    }
    qv_json_release(v);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BlocksCreateDestroy(benchmark::State& state) {
    qv_rt* rt = nullptr;
    quovix_init(&rt, nullptr);
    // The one array serves both port lists: the first takes both entries, the second only "a".
    const qv_port_desc ports[] = {{"a", 0}, {"b", 0}};
    qv_type_block* t = qv_type_block_create(rt, "Bench.Block", ports, 2, ports, 1, nullptr);
    std::vector<qv_block*> blocks(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Every block is created before the first is destroyed, so with an argument of 200000 that
        // many are alive at once.
        for (auto& b : blocks) b = qv_block_create(rt, t);
        for (auto* b : blocks) qv_block_destroy(b, rt);
    }
    quovix_deinit(&rt);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ParseQuovix)->Unit(benchmark::kMillisecond);
#ifdef QV_HAVE_CJSON
BENCHMARK(BM_ParseCJSON)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WriteQuovix)->Unit(benchmark::kMillisecond);
#ifdef QV_HAVE_CJSON
BENCHMARK(BM_WriteCJSON)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ObjectSetKeys)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksCreateDestroy)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
