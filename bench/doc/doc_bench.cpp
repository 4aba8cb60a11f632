// Json.Valid and Xml.Valid throughput on generated 100 MB documents, evaluated as blocks of
// the plug-in files, beside `jq empty` and `xmllint --noout` reading the same documents
// from a file (their figures include starting the process, a few milliseconds).
//
//   build/bench/doc/doc_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "quovix.h"

namespace {

// Compares validation speed on documents built in memory, one per format. Our side loads a plug-in
// into its own runtime, gives the document to one block and evaluates that block repeatedly; the
// peers get the same text through a temporary file and a shell command. Both sides report bytes
// processed, so their throughput can be read side by side. A missing plug-in or tool skips its
// benchmark with a message. This is the least size of a document, in bytes.
constexpr size_t k_size = 100u * 1024 * 1024;

// Records like an HTTP API's answer: nested objects, arrays, strings with escapes, numbers.
const std::string& json_document() {
    // Built once, on the first call, and kept, so both sides and repeated calls of a benchmark see
    // the same text. The fixed seed makes it the same in every run.
    static std::string doc = [] {
        std::mt19937 rng(7);
        std::string s = "[";
        // Whole records are added until the size is reached, so the document ends slightly above
        // k_size and is never cut inside a record.
        for (int i = 0; s.size() < k_size; ++i) {
            if (i) s += ",\n";
            // Prices are written with six decimals: a draw of 12345 becomes 123.450000. The
            // doubled backslashes leave real JSON escapes in the text for the parser to handle.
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

// A catalogue: elements with attributes, text with entities, comments and CDATA.
const std::string& xml_document() {
    static std::string doc = [] {
        std::mt19937 rng(9);
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogo>\n";
        for (int i = 0; s.size() < k_size; ++i) {
            // The CDATA part holds < and && on purpose of the format: outside CDATA they would
            // make the document malformed.
            s += "  <livro id=\"" + std::to_string(i) + "\" lingua=\"pt\">\n    <titulo>Livro " +
                 std::to_string(rng() % 100000) +
                 " &amp; c&#233;u</titulo>\n    <autor nome=\"A. " + std::to_string(rng() % 1000) +
                 "\"/>\n    <preco moeda=\"BRL\">" + std::to_string((rng() % 100000) / 100.0) +
                 "</preco>\n    <!-- nota -->\n    <resumo><![CDATA[a < b && c > d]]></resumo>\n  "
                 "</livro>\n";
        }
        return s + "</catalogo>\n";
    }();
    return doc;
}

// The process number keeps simultaneous runs apart. The stream is a temporary, so the file is
// closed before the path is returned; the caller removes it.
std::string write_temp(const std::string& text, const char* suffix) {
    std::string path = std::string("/tmp/qv-doc-bench-") + std::to_string(getpid()) + suffix;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One block of a library loaded from its file, with the document as its input.
struct valid_block {
    qv_rt* rt = nullptr;
    qv_block* block = nullptr;
    // Leaves block null when the library cannot be loaded; run_block checks for this before
    // evaluating.
    valid_block(const char* word, const char* type, const std::string& doc) {
        quovix_init(&rt, nullptr);
        std::string path =
            std::string(QV_PLUGIN_ROOT) + "/quovix-" + word + "/build/libquovix-" + word + ".so";
        if (!qv_library_load(rt, path.c_str())) return;
        block = qv_block_create(rt, qv_type_block_find(rt, type));
        qv_value text = qv_value_text(doc.c_str());
        qv_block_set_default(block, 0, text);
        qv_value_free(&text);
    }
    ~valid_block() { quovix_deinit(&rt); }
};

void run_block(benchmark::State& state, const char* word, const char* type,
               const std::string& doc) {
    valid_block v(word, type, doc);
    if (!v.block) {
        state.SkipWithError("plug-in not loaded");
        return;
    }
    for (auto _ : state) {
        // The input never changes between passes, so the block is marked dirty each time to have
        // the evaluation do the work again.
        v.block->dirty = 1;
        qv_block_eval(v.block, v.rt);
        if (v.block->outputs[0].payload.i != 1) state.SkipWithError("document not valid");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void run_peer(benchmark::State& state, const std::string& command, const std::string& doc,
              const char* suffix) {
    // Only an absolute path counts as installed. The test also catches an empty tool path, since
    // the command would then begin with the space before its arguments.
    if (command.empty() || command[0] != '/') {
        state.SkipWithError("peer not installed");
        return;
    }
    std::string path = write_temp(doc, suffix);
    std::string cmd = command + " " + path + " > /dev/null";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) state.SkipWithError("peer failed");
        // Wall time is handed over by hand because the work happens in a child process, whose
        // processor time is not part of this one's.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_JsonValid(benchmark::State& state) {
    run_block(state, "json", "Json.Valid", json_document());
}
void BM_JqEmpty(benchmark::State& state) {
    run_peer(state, std::string(QV_JQ) + " empty", json_document(), ".json");
}
void BM_XmlValid(benchmark::State& state) { run_block(state, "xml", "Xml.Valid", xml_document()); }
void BM_XmllintNoout(benchmark::State& state) {
    run_peer(state, std::string(QV_XMLLINT) + " --noout", xml_document(), ".xml");
}

}  // namespace

// Our blocks repeat for at least two seconds, while each peer runs three times, one process per
// pass.
BENCHMARK(BM_JsonValid)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JqEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_XmlValid)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
