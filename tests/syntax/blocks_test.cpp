// The syntax library's blocks and their documentation rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qv_syntax.h"

namespace {

// Checks the three syntax blocks twice, once from the library linked into the test and once from
// the plugin file on disk. Both tests start a runtime, register the library in it and pass the
// runtime to expect_blocks, which finds the block types by name and so needs the registration to
// come first. The linked test also compares the documentation rows with the text of the library's
// source file.
const char* k_plugin = QV_PLUGIN_ROOT "/quovix-syntax/build/libquovix-syntax.so";

// The input keeps a copy of the value; the one made here is freed.
void set_input(qv_block* b, uint32_t i, qv_value v) {
    qv_block_set_default(b, i, v);
    qv_value_free(&v);
}

std::string output_text(qv_block* b, uint32_t i) {
    char buf[4096];
    // The conversion is bounded by the buffer, so this helper suits only short results.
    qv_value_to_text(b->outputs[i], buf, sizeof buf);
    return buf;
}

void expect_blocks(qv_rt* rt) {
    qv_block* h = qv_block_create(rt, qv_type_block_find(rt, "Syntax.Highlight"));
    qv_block* in = qv_block_create(rt, qv_type_block_find(rt, "Syntax.Inline"));
    qv_block* names = qv_block_create(rt, qv_type_block_find(rt, "Syntax.Languages"));
    ASSERT_TRUE(h && in && names);
    set_input(h, 0, qv_value_text("x < 1"));
    set_input(h, 1, qv_value_text("main.py"));
    qv_block_eval(h, rt);
    // The block was given the file name "main.py" and this call the language name "python"; equal
    // markup shows that both resolve to the same language.
    char* want = qv_syntax_highlight("x < 1", "python");
    EXPECT_EQ(output_text(h, 0), want);
    std::free(want);
    qv_block_eval(in, rt);  // an empty text gives an empty text
    EXPECT_EQ(output_text(in, 0), "");
    set_input(in, 0, qv_value_text("a\nb"));
    qv_block_eval(in, rt);
    EXPECT_EQ(output_text(in, 0).find("<line>"), std::string::npos);
    // The newline between the tokens a and b must become one space, so a closing tag, a space and
    // an opening tag follow each other.
    EXPECT_NE(output_text(in, 0).find("> <"), std::string::npos);
    qv_block_eval(names, rt);
    EXPECT_EQ(output_text(names, 0), "c, python, javascript, json, toml, xml, markdown, texto");
}

TEST(SyntaxBlocks, LinkedCopyRegistersWithDocumentation) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_register(rt, qv_syntax_get_library());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(qv_library_block_count(lib), 3u);
    EXPECT_STREQ(qv_library_category(lib)->name, "Sintaxe");
    EXPECT_EQ(qv_library_category(lib)->color[1], 152 / 255.0f);
    expect_blocks(rt);
    // each row names a function that the named source file really defines
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/libraries/quovix-syntax/src/qv_syntax.cpp");
    // The whole source is held as one string, so each row below only searches it for its own "void
    // name(" text.
    std::stringstream src;
    src << in.rdbuf();
    struct Row {
        const char* type;
        const char* fn;
        const char* text;
    };
    const Row rows[] = {
        {"Syntax.Highlight", "eval_highlight", "Realca a sintaxe de um texto (XML)"},
        {"Syntax.Inline", "eval_inline", "Realca uma unica linha de codigo (XML)"},
        {"Syntax.Languages", "eval_languages", "Lista as linguagens suportadas"}};
    for (const Row& r : rows) {
        const qv_meta* m = qv_meta_find(r.type);
        ASSERT_NE(m, nullptr) << r.type;
        EXPECT_STREQ(m->function, r.fn);
        EXPECT_STREQ(m->source, "src/qv_syntax.cpp");
        EXPECT_STREQ(m->description, r.text);
        EXPECT_NE(src.str().find(std::string("void ") + r.fn + "("), std::string::npos) << r.fn;
    }
    quovix_deinit(&rt);
}

TEST(SyntaxBlocks, PluginFileRegisters) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_load(rt, k_plugin);
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    EXPECT_STREQ(qv_library_name(lib), "quovix-syntax");
    expect_blocks(rt);
    quovix_deinit(&rt);
}

}  // namespace
