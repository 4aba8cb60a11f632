// Helpers shared by the AI library's tests: a runtime with both libraries registered from
// their linked-in copies, blocks made from literal inputs, and tensors.
#pragma once

#include "ai_internal.h"
#include "tensor_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" const qv_lib_desc* qv_tensor_get_library(void);
extern "C" const qv_lib_desc* qv_ai_get_library(void);

namespace at {

struct release_tensor {
    void operator()(qv_tensor* t) const { qvt::qt_release(t); }
};
using tensor_ptr = std::unique_ptr<qv_tensor, release_tensor>;

inline tensor_ptr make(std::vector<int32_t> shape, std::vector<float> values = {}) {
    qv_tensor* t = qvt::qt_alloc(static_cast<uint32_t>(shape.size()), shape.data());
    for (size_t i = 0; t && i < values.size() && i < t->numel; ++i) t->data[i] = values[i];
    return tensor_ptr(t);
}

inline std::vector<float> values_of(const qv_tensor* t) {
    return std::vector<float>(t->data, t->data + t->numel);
}
inline std::vector<int32_t> shape_of(const qv_tensor* t) {
    return std::vector<int32_t>(t->shape, t->shape + t->ndim);
}

// A runtime with the tensor library (unless told otherwise) and the AI library.
struct runtime {
    qv_rt* rt = nullptr;
    qv_library* tensor = nullptr;
    qv_library* ai = nullptr;
    std::vector<qv_block*> made;
    std::vector<qv_block*> sources;
    explicit runtime(bool with_tensor = true) {
        quovix_init(&rt, nullptr);
        if (with_tensor) tensor = qv_library_register(rt, qv_tensor_get_library());
        ai = qv_library_register(rt, qv_ai_get_library());
        qvai::g_ai_train = 1;
        qvt::qt_set_grad_enabled(1);
        if (with_tensor) {
            EXPECT_TRUE(qvai::ai_begin(rt));
        }
    }
    ~runtime() {
        for (qv_block* b : made) qv_block_destroy(b, rt);
        qvt::qt_params_reset();
        qvai::ai_bpe_reset();
        quovix_deinit(&rt);
        qvai::A = nullptr;
    }
    qv_block* connect(qv_block* b, uint32_t input, qv_block* from) {
        EXPECT_TRUE(qv_block_connect(b, input, from, 0));
        return b;
    }
    qv_block* make(const char* type, const std::vector<std::string>& inputs = {}) {
        qv_block* found = qv_library_find(ai, type);
        if (!found && tensor) found = qv_library_find(tensor, type);
        qv_type_block* t = qv_block_as_type(found);
        EXPECT_NE(t, nullptr) << type;
        qv_block* b = t ? qv_block_create(rt, t) : nullptr;
        for (size_t i = 0; b && i < inputs.size(); ++i) {
            if (inputs[i].empty()) continue;
            qv_value v = qv_value_text(inputs[i].c_str());
            qv_block_set_default(b, static_cast<uint32_t>(i), v);
            qv_value_free(&v);
        }
        if (b) made.push_back(b);
        return b;
    }
    // A block whose output is the given tensor (a leaf the test owns a reference to).
    qv_block* source(qv_tensor* t) {
        qv_block* b = make("Tensor.From");
        qvt::qt_retain(t);
        qvt::api_put(b, rt, t);
        b->dirty = 0;
        sources.push_back(b);
        return b;
    }
    // Every block made here is evaluated afresh, as a run pulls it, except sources.
    std::string eval(qv_block* b) {
        quovix_clear_error(rt);
        for (qv_block* m : made)
            if (std::find(sources.begin(), sources.end(), m) == sources.end()) m->dirty = 1;
        b->dirty = 1;
        qv_block_eval(b, rt);
        EXPECT_EQ(b->dirty, 0);
        return quovix_last_error(rt);
    }
    static qv_tensor* out(qv_block* b) {
        return b->n_outputs ? qvt::of_value(b->outputs[0].kind, b->outputs[0].payload) : nullptr;
    }
};

}  // namespace at
