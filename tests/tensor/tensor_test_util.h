// Helpers shared by the tensor engine's tests.
#pragma once

#include "tensor_internal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../fixtures/shell.h"
#include "tensor_close.h"

extern "C" const qv_lib_desc* qv_tensor_get_library(void);

namespace tt {

struct release_tensor {
    void operator()(qv_tensor* t) const { qvt::qt_release(t); }
};
using tensor_ptr = std::unique_ptr<qv_tensor, release_tensor>;

inline tensor_ptr make(std::vector<int32_t> shape, std::vector<float> values = {}) {
    qv_tensor* t = qvt::qt_alloc(static_cast<uint32_t>(shape.size()), shape.data());
    EXPECT_NE(t, nullptr) << qvt::qt_last_error();
    if (t)
        for (size_t i = 0; i < values.size() && i < t->numel; ++i) t->data[i] = values[i];
    return tensor_ptr(t);
}

// A tensor of the shape filled with uniform numbers in [lo, hi) from a fixed stream.
inline tensor_ptr random(std::vector<int32_t> shape, std::mt19937& gen, float lo = -1,
                         float hi = 1) {
    tensor_ptr t = make(shape);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (uint64_t i = 0; t && i < t->numel; ++i) t->data[i] = dist(gen);
    return t;
}

inline tensor_ptr param(std::vector<int32_t> shape, std::mt19937& gen, float lo = -1,
                        float hi = 1) {
    tensor_ptr t = random(shape, gen, lo, hi);
    if (t) t->requires_grad = 1;
    return t;
}

inline std::vector<int32_t> shape_of(const qv_tensor* t) {
    return std::vector<int32_t>(t->shape, t->shape + t->ndim);
}

inline std::vector<float> values_of(const qv_tensor* t) {
    return std::vector<float>(t->data, t->data + t->numel);
}

// A runtime with the tensor library registered from its linked-in copy.
struct runtime {
    qv_rt* rt = nullptr;
    qv_library* lib = nullptr;
    runtime() {
        quovix_init(&rt, nullptr);
        lib = rt ? qv_library_register(rt, qv_tensor_get_library()) : nullptr;
    }
    ~runtime() { quovix_deinit(&rt); }
};

// A fresh directory under the system's temporary directory, removed afterwards.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string tmpl = qvtest::temp_root() + "/qvt-test-XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        path = made ? made : "/tmp";
    }
    ~temp_dir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Runs the test python with a script under tests/tensor and returns what it printed;
// *status gets the exit status (77: a module is missing).
inline std::string run_python(const std::string& args, int* status) {
    std::string cmd = std::string(QV_PYTHON) + " " + QV_TENSOR_TEST_DIR + "/" + args;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Loads every tensor of a QVT1 file into owned pointers.
inline std::vector<tensor_ptr> load_all(const std::string& path) {
    std::vector<tensor_ptr> out;
    int32_t count = 0;
    qv_tensor** list = qvt::qt_load(path.c_str(), &count);
    EXPECT_NE(list, nullptr) << qvt::qt_last_error();
    for (int32_t i = 0; list && i < count; ++i) out.emplace_back(list[i]);
    qvt::mem_free(list);
    return out;
}

inline bool save_all(const std::string& path, const std::vector<qv_tensor*>& tensors) {
    return qvt::qt_save(path.c_str(), tensors.data(), static_cast<int32_t>(tensors.size()));
}

}  // namespace tt
