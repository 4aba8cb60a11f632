// The blueprint library's blocks, through its linked copy and through its plug-in file.
#include <dlfcn.h>

#include "bp_test_util.h"

namespace {

const char* k_plugin = QV_PLUGIN_ROOT "/quovix-blueprint/build/libquovix-blueprint.so";

// An ASSERT here returns only from this helper, so the caller still goes on to quovix_deinit and
// the runtime is released. Both block types must already be registered in rt, by linking or by
// loading the plug-in.
void expect_blocks(qv_rt* rt) {
    qv_block* f = qv_block_create(rt, qv_type_block_find(rt, "Blueprint.Format"));
    qv_block* v = qv_block_create(rt, qv_type_block_find(rt, "Blueprint.Version"));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(v, nullptr);
    qv_block_eval(f, rt);
    qv_block_eval(v, rt);
    char buf[64];
    qv_value_to_text(f->outputs[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "quovix-project");
    EXPECT_EQ(v->outputs[0].kind, static_cast<uint32_t>(QV_INTEGER));
    EXPECT_EQ(v->outputs[0].payload.i, 1);  // the block reports 1; files carry version 2
}

TEST(BlueprintBlocks, LinkedCopyRegisters) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_register(rt, qv_blueprint_get_library());
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(qv_library_name(lib), "quovix-blueprint");
    EXPECT_EQ(qv_library_block_count(lib), 2u);
    const qv_category* cat = qv_library_category(lib);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat->name, "Blueprint");
    // The comparison is exact, so the library's colour must equal the single-precision quotient,
    // not a rounded decimal such as 0.43.
    EXPECT_EQ(cat->color[0], 110 / 255.0f);
    EXPECT_EQ(cat->dark[2], 210 / 255.0f);
    expect_blocks(rt);
    quovix_deinit(&rt);
}

TEST(BlueprintBlocks, PluginFileRegistersWithTheSameDescriptor) {
    // RTLD_NOW resolves every symbol at once, so an unresolved function fails here with a dlerror
    // text rather than at its first call. RTLD_LOCAL keeps the plug-in's names out of later global
    // lookups.
    void* h = dlopen(k_plugin, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto a = reinterpret_cast<const qv_lib_desc* (*)()>(dlsym(h, "quovix_get_library"));
    auto b = reinterpret_cast<const qv_lib_desc* (*)()>(dlsym(h, "qv_blueprint_get_library"));
    ASSERT_TRUE(a && b);
    // Pointers are compared: both entry points must hand out one descriptor object, not two with
    // equal contents.
    EXPECT_EQ(a(), b());
    EXPECT_STREQ(a()->version, "1.0.0");
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_NE(qv_library_load(rt, k_plugin), nullptr) << quovix_last_error(rt);
    expect_blocks(rt);
    quovix_deinit(&rt);
}

}  // namespace
