// Shared pieces of the module tests: temporary directories, fixture files, a runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quovix.h"

// The test library's linked-in copy.
extern "C" const qv_lib_desc* qv_testlib_get_library(void);

namespace qvtest {

namespace fs = std::filesystem;

inline std::string plugin(const char* file) {
    return std::string(QV_BINARY_DIR) + "/tests/plugins/" + file;
}

struct temp_dir {
    fs::path path;
    temp_dir() {
        const char* root = std::getenv("TMPDIR");  // the run's own temporary folder
        std::string name = std::string(root && *root ? root : "/tmp") + "/qv-modules-XXXXXX";
        path = mkdtemp(name.data());
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Copies over the file in place (same inode), as `cp` does.
inline void copy_in_place(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Writes a new file beside the target and renames it over, as build tools do.
inline void copy_by_rename(const std::string& from, const std::string& to) {
    std::string tmp = to + ".tmp";
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, to);
}

// A runtime bound to the module manager for one test; everything is let go afterwards.
class bound_runtime : public testing::Test {
  protected:
    qv_rt* rt = nullptr;
    void SetUp() override {
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        ASSERT_TRUE(qv_api_init(rt));
    }
    void TearDown() override {
        qv_api_shutdown();
        quovix_deinit(&rt);
    }
    // Evaluates a fresh instance of the type and returns its first output as an integer.
    int64_t eval_integer(const char* type_name) {
        qv_type_block* t = qv_type_block_find(rt, type_name);
        if (!t) return -1;
        qv_block* b = qv_block_create(rt, t);
        qv_block_eval(b, rt);
        int64_t v = qv_value_as_integer(b->outputs[0], -1);
        qv_block_destroy(b, rt);
        return v;
    }
    std::string eval_text(const char* type_name) {
        qv_type_block* t = qv_type_block_find(rt, type_name);
        if (!t) return "";
        qv_block* b = qv_block_create(rt, t);
        qv_block_eval(b, rt);
        char out[256] = "";
        qv_value_to_text(b->outputs[0], out, sizeof out);
        qv_block_destroy(b, rt);
        return out;
    }
};

}  // namespace qvtest
