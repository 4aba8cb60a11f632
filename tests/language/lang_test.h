// Helpers for the language library tests: a runtime with libraries registered, blocks
// built from literal inputs written as short texts, and table-driven checks.
#pragma once

#include <gtest/gtest.h>

#include "quovix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
const qv_lib_desc* qv_events_get_library(void);
const qv_lib_desc* qv_control_get_library(void);
const qv_lib_desc* qv_errors_get_library(void);
const qv_lib_desc* qv_input_get_library(void);
const qv_lib_desc* qv_operators_get_library(void);
const qv_lib_desc* qv_number_get_library(void);
const qv_lib_desc* qv_string_get_library(void);
const qv_lib_desc* qv_variables_get_library(void);
const qv_lib_desc* qv_vector_get_library(void);
const qv_lib_desc* qv_appearance_get_library(void);
const qv_lib_desc* qv_pen_get_library(void);
}

namespace lang {

// A runtime with the given linked-in libraries registered.
struct runtime {
    qv_rt* rt = nullptr;
    explicit runtime(std::initializer_list<const qv_lib_desc*> libraries) {
        EXPECT_TRUE(quovix_init(&rt, nullptr));
        for (const qv_lib_desc* d : libraries)
            EXPECT_NE(qv_library_register(rt, d), nullptr) << d->name;
    }
    ~runtime() { quovix_deinit(&rt); }
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;
};

// A literal input written as text: "i:7" integer, "r:2.5" real, "t:abc" text,
// "j:[1,2]" JSON, "n" none.
inline qv_value literal(const std::string& spec) {
    std::string body = spec.size() > 2 ? spec.substr(2) : "";
    switch (spec[0]) {
    case 'i': return qv_value_integer(std::strtoll(body.c_str(), nullptr, 10));
    case 'r': return qv_value_real(std::strtod(body.c_str(), nullptr));
    case 't': return qv_value_text(body.c_str());
    case 'j': {
        char err[128] = "";
        qv_json_node* n = qv_json_parse(body.c_str(), err, sizeof err);
        EXPECT_NE(n, nullptr) << spec << ": " << err;
        qv_value v = qv_value_json(n);
        qv_json_release(n);
        return v;
    }
    default: return qv_value_none();
    }
}

inline std::string text_of(qv_value v) {
    char* s = qv_value_to_string(v);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// A block of `type` whose inputs hold the given literals; the runtime destroys it.
inline qv_block* make(qv_rt* rt, const char* type, const std::vector<std::string>& inputs) {
    qv_type_block* t = qv_type_block_find(rt, type);
    EXPECT_NE(t, nullptr) << type;
    if (!t) return nullptr;
    qv_block* b = qv_block_create(rt, t);
    for (size_t i = 0; b && i < inputs.size(); ++i) {
        qv_value v = literal(inputs[i]);
        EXPECT_TRUE(qv_block_set_default(b, static_cast<uint32_t>(i), v)) << type << " input " << i;
        qv_value_free(&v);
    }
    return b;
}

// Evaluates the block afresh and answers the runtime's error text, clearing it.
inline std::string eval(qv_rt* rt, qv_block* b) {
    b->dirty = 1;
    qv_block_eval(b, rt);
    std::string error = quovix_last_error(rt);
    quovix_clear_error(rt);
    return error;
}

struct result {
    uint32_t kind = QV_NONE;
    std::string text;
    std::string error;
};

inline result run(qv_rt* rt, const char* type, const std::vector<std::string>& inputs) {
    result r;
    qv_block* b = make(rt, type, inputs);
    if (!b) return r;
    r.error = eval(rt, b);
    if (b->n_outputs) {
        r.kind = b->outputs[0].kind;
        r.text = text_of(b->outputs[0]);
    }
    return r;
}

// One row of a table: a type, its inputs, the kind and text of output 0, the error text.
struct block_case {
    const char* type;
    std::vector<std::string> inputs;
    uint32_t kind;
    std::string text;
    std::string error = "";
};

inline void check(qv_rt* rt, const std::vector<block_case>& cases) {
    for (const block_case& c : cases) {
        std::string label = c.type;
        for (const std::string& in : c.inputs) label += " " + in;
        SCOPED_TRACE(label);
        result r = run(rt, c.type, c.inputs);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.error, c.error);
    }
}

// Output of a shell command (standard output only) and its exit status.
inline std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WEXITSTATUS(rc);
    return out;
}

inline std::string plugin_path(const std::string& word) {
    return std::string(QV_PLUGIN_ROOT) + "/quovix-" + word + "/build/libquovix-" + word + ".so";
}

}  // namespace lang
