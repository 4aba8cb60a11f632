// The block-table checks shared by the tensor and AI tests: one row per block type, compared
// with the registered type and its metadata.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quovix.h"
#include "quovix/meta.h"

namespace block_table {

struct block_row {
    const char* type;
    const char* label;
    const char* defaults;
    // One letter per input "a", "b"...: a any, i integer, r real, t text, B an integer shown
    // as a truth value.
    const char* inputs;
    const char* output;  // the output port's name, "" for none
    const char* function;
    const char* description;
};

// The kind of an output port by its name.
uint32_t output_kind(const std::string& name) {
    if (name == "tensor") return QV_BLOCK;
    if (name == "texto") return QV_TEXT;
    if (name == "lista") return QV_JSON;
    if (name == "imagem") return QV_IMAGE;
    return QV_NONE;  // "valor"
}

void expect_row(qv_library* lib, const block_row& row, uint64_t producer_size) {
    SCOPED_TRACE(row.type);
    qv_type_block* t = qv_block_as_type(qv_library_find(lib, row.type));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->label, row.label);
    EXPECT_STREQ(t->defaults ? t->defaults : "", row.defaults);
    size_t n = std::strlen(row.inputs);
    ASSERT_EQ(t->n_in, n);
    for (size_t i = 0; i < n; ++i) {
        const char name[2] = {static_cast<char>('a' + i), 0};
        EXPECT_STREQ(t->in_ports[i].name, name);
        char k = row.inputs[i];
        uint32_t kind = k == 'i' || k == 'B' ? QV_INTEGER
                        : k == 'r'           ? QV_REAL
                        : k == 't'           ? QV_TEXT
                                             : QV_NONE;
        EXPECT_EQ(t->in_ports[i].kind, kind) << name;
        int32_t flags = t->in_flags ? t->in_flags[i] : 0;
        EXPECT_EQ((flags & QV_IN_BOOLEAN) != 0, k == 'B') << name;
    }
    if (!*row.output) {
        EXPECT_EQ(t->n_out, 0u);
    } else {
        ASSERT_EQ(t->n_out, 1u);
        EXPECT_STREQ(t->out_ports[0].name, row.output);
        EXPECT_EQ(t->out_ports[0].kind, output_kind(row.output));
    }
    if (producer_size) {
        EXPECT_EQ(t->data_size, std::strcmp(row.output, "tensor") == 0 ? producer_size : 0);
    }
    const qv_meta* meta = qv_meta_find(row.type);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->function, row.function);
    EXPECT_STREQ(meta->description, row.description);
}

// The library's visible types, in the order they were added.
std::vector<std::string> visible_types(qv_library* lib) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < lib->n_members; ++i) {
        qv_type_block* t = qv_block_as_type(lib->members[i]);
        if (t && !(t->flags & 1)) names.push_back(t->type_name);
    }
    return names;
}

}  // namespace block_table
