// Helpers of the document library tests: a runtime with one plug-in file loaded, blocks
// evaluated in-process, build/qvrun runs and outside reference programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/shell.h"
#include "quovix.h"

namespace doctest {

inline std::string plugin_path(const std::string& word) {
    return std::string(QV_PLUGIN_ROOT) + "/quovix-" + word + "/build/libquovix-" + word + ".so";
}

// A runtime with one library loaded from its plug-in file.
struct plugin_runtime {
    qv_rt* rt = nullptr;
    qv_library* lib = nullptr;

    explicit plugin_runtime(const std::string& word) {
        if (!quovix_init(&rt, nullptr)) return;
        lib = qv_library_load(rt, plugin_path(word).c_str());
    }
    ~plugin_runtime() { quovix_deinit(&rt); }
    plugin_runtime(const plugin_runtime&) = delete;
    plugin_runtime& operator=(const plugin_runtime&) = delete;

    qv_block* make(const char* type) { return qv_block_create(rt, qv_type_block_find(rt, type)); }
};

// One block of a loaded library, evaluated with the inputs given as defaults.
struct block_runner {
    plugin_runtime& prt;
    qv_block* block;

    block_runner(plugin_runtime& p, const char* type) : prt(p), block(p.make(type)) {}

    // Takes over the values (the block keeps copies).
    const qv_value& run(std::initializer_list<qv_value> inputs) {
        uint32_t i = 0;
        for (qv_value v : inputs) {
            qv_block_set_default(block, i++, v);
            qv_value_free(&v);
        }
        block->dirty = 1;
        qv_block_eval(block, prt.rt);
        return block->outputs[0];
    }
    std::string text(std::initializer_list<qv_value> inputs) {
        const qv_value& v = run(inputs);
        char* s = qv_value_to_string(v);
        std::string out = s ? s : "";
        std::free(s);
        return out;
    }
    int64_t integer(std::initializer_list<qv_value> inputs) {
        const qv_value& v = run(inputs);
        return v.kind == QV_INTEGER ? v.payload.i : INT64_MIN;
    }
};

inline qv_value text(const std::string& s) { return qv_value_text(s.c_str()); }

using qvtest::command_result;
using qvtest::shell_quote;

// Runs a shell command, feeding `input` to its standard input when given.
inline command_result run_command(const std::string& command, const std::string* input = nullptr) {
    if (!input) return qvtest::run_command(command);
    std::string name = qvtest::temp_root() + "/qv-doc-in-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    std::fwrite(input->data(), 1, input->size(), f);
    std::fclose(f);
    command_result r = qvtest::run_command(command + " < " + name);
    std::remove(name.c_str());
    return r;
}

// build/qvrun with a library file and a description; its standard output and status.
inline command_result qvrun(const std::string& word, const std::string& description) {
    qvtest::temp_dir dir;  // per process: another run of the suite may be writing beside it
    std::string path = dir / ("qvrun_" + word + ".json");
    std::ofstream(path, std::ios::binary) << description;
    return run_command(std::string(QV_BINARY_DIR) + "/qvrun --lib " + plugin_path(word) + " " +
                       path + " 2>&1");
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace doctest
