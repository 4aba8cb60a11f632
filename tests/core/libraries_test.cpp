// Libraries: registration, members, and loading a plug-in file.
#include <gtest/gtest.h>

#include <string>

#include "quovix.h"

// Registers libraries from descriptors, fills one by hand and loads others from shared objects,
// then checks what each leaves in the runtime. The same test library is used in two ways: linked
// into the test program, through the getter declared here, and loaded as a plug-in file. Its
// Test.Origin block answers which copy is running, and origin_of evaluates it to find out. A
// library owns its members, so unloading it, or a failed registration, takes their types out of
// the runtime as well.
extern "C" const qv_lib_desc* qv_testlib_get_library(void);

namespace {

// Each test has a runtime of its own, so library counts below can be compared with absolute
// numbers.
class Libraries : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(quovix_init(&rt, nullptr)); }
    void TearDown() override { quovix_deinit(&rt); }
    qv_rt* rt = nullptr;
};

// Adds a member before failing, so the caller has a half-filled library to tear down and the test
// can look for what is left of it.
bool failing_init(qv_rt* rt, qv_library* lib) {
    qv_type_block* t = qv_type_block_create(rt, "Half.Made", nullptr, 0, nullptr, 0, nullptr);
    qv_library_add(lib, &t->base);
    return false;
}

TEST_F(Libraries, RegistrationFromDescriptors) {
    // Fields left out of a designated initialiser are null, so this library has no init function;
    // that is valid and gives a library without members.
    const qv_lib_desc empty = {.name = "quovix-empty", .version = "1.0.0"};
    qv_library* lib = qv_library_register(rt, &empty);
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(qv_library_name(lib), "quovix-empty");
    EXPECT_EQ(qv_library_block_count(lib), 0u);
    EXPECT_EQ(qv_rt_find_library(rt, "quovix-empty"), lib);

    const qv_lib_desc bad = {.name = "quovix-bad", .version = "1.0.0", .init = failing_init};
    EXPECT_EQ(qv_library_register(rt, &bad), nullptr);
    EXPECT_STREQ(quovix_last_error(rt), "qv_library_register: init failed for 'quovix-bad'");
    // Only quovix-empty remains: the failed library must not stay registered.
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
    EXPECT_EQ(qv_type_block_find(rt, "Half.Made"), nullptr) << "its members die with it";

    EXPECT_EQ(qv_library_register(rt, nullptr), nullptr);
    EXPECT_STREQ(quovix_last_error(rt), "qv_library_register: descriptor is NULL");
}

TEST_F(Libraries, MembersGrowRemoveAndFind) {
    qv_library* lib = qv_library_block_create(rt, "lib");
    std::vector<qv_type_block*> types;
    // Seventeen members do not fit in 16 slots; the capacity of 32 expected below shows that the
    // array grows with room to spare and not one slot at a time.
    for (int i = 0; i < 17; ++i) {
        types.push_back(qv_type_block_create(rt, ("T." + std::to_string(i)).c_str(), nullptr, 0,
                                             nullptr, 0, nullptr));
        ASSERT_TRUE(qv_library_add(lib, &types.back()->base));
    }
    EXPECT_EQ(lib->cap_members, 32u);
    EXPECT_EQ(types[3]->base.owner, lib);
    EXPECT_EQ(qv_library_find(lib, "T.5"), &types[5]->base) << "found by type name";
    // Removal does not keep the order: the last member, number 16, moves into the freed slot 0.
    // Sixteen members are left, so index 16 is out of range afterwards. Code that walks the
    // members while removing must allow for this.
    ASSERT_TRUE(qv_library_remove_at(lib, 0));
    EXPECT_EQ(types[0]->base.owner, nullptr);
    EXPECT_EQ(lib->members[0], &types[16]->base);
    EXPECT_FALSE(qv_library_remove_at(lib, 16));
    EXPECT_FALSE(qv_library_add(nullptr, &types[0]->base));
    char buf[64];
    qv_block_to_string(&lib->base, rt, buf, sizeof buf);
    EXPECT_STREQ(buf, "[Library:lib (16 blocks)]");
    qv_type_block_destroy(types[0], rt);  // removed from the library, so not destroyed with it
}

TEST_F(Libraries, UnloadDestroysMembersAndCallsTheHook) {
    qv_library* lib = qv_library_register(rt, qv_testlib_get_library());
    ASSERT_NE(lib, nullptr);
    // Static so that the lambda below can reach it without a capture, since only a lambda without
    // captures converts to a plain function pointer. It is set to zero separately because a static
    // keeps its value if the test is repeated in one process.
    static int unloads;
    unloads = 0;
    lib->on_unload = [](qv_library*, qv_rt*) { ++unloads; };
    EXPECT_NE(qv_type_block_find(rt, "Test.Add"), nullptr);
    qv_library_unload(rt, lib);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(qv_type_block_find(rt, "Test.Add"), nullptr);
    EXPECT_EQ(qv_rt_find_library(rt, "quovix-testlib"), nullptr);
}

std::string origin_of(qv_rt* rt) {
    qv_block* b = qv_block_create(rt, qv_type_block_find(rt, "Test.Origin"));
    qv_block_eval(b, rt);
    char* s = qv_value_to_string(b->outputs[0]);
    // Copied before the free: qv_value_to_string hands its caller a buffer to release.
    std::string out = s;
    free(s);
    // The instance must go before the caller unloads the library that owns its type.
    qv_block_destroy(b, rt);
    return out;
}

TEST_F(Libraries, LoadedPluginRunsItsOwnCode) {
    std::string path = std::string(QV_BINARY_DIR) + "/tests/plugins/libquovix-testlib.so";
    qv_library* lib = qv_library_load(rt, path.c_str());
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    EXPECT_EQ(qv_library_block_count(lib), 5u);
    // The test program holds a linked copy of the same library, so this shows that the file's own
    // functions run and not those already in the program.
    EXPECT_EQ(origin_of(rt), "plugin");
    // Unloaded first, so that the linked copy can register the same names without the plug-in's
    // types in the way.
    qv_library_unload(rt, lib);
    ASSERT_NE(qv_library_register(rt, qv_testlib_get_library()), nullptr);
    EXPECT_EQ(origin_of(rt), "linked");
}

TEST_F(Libraries, LoadFailuresSayWhy) {
    EXPECT_EQ(qv_library_load(rt, "/nonexistent/libx.so"), nullptr);
    // rfind with position 0 tests for a prefix; what follows is the system loader's own message,
    // which varies between platforms.
    EXPECT_EQ(std::string(quovix_last_error(rt)).rfind("qv_library_load: dlopen failed: ", 0), 0u);
    // This file opens but lacks the entry function, so loading gets one step further and the error
    // names both the symbol and the path.
    std::string path = std::string(QV_BINARY_DIR) + "/tests/plugins/libnogetter-plugin.so";
    EXPECT_EQ(qv_library_load(rt, path.c_str()), nullptr);
    EXPECT_EQ(std::string(quovix_last_error(rt)),
              "qv_library_load: symbol 'quovix_get_library' not found in " + path);
}

TEST_F(Libraries, RegistrationHelperDeclaresDocumentation) {
    ASSERT_NE(qv_library_register(rt, qv_testlib_get_library()), nullptr);
    // The lookup takes no runtime: documentation rows are found by type name alone.
    const qv_meta* m = qv_meta_find("Test.Add");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->function, "eval_add");
    EXPECT_STREQ(m->source, "src/testlib.cpp");
    EXPECT_EQ(qv_meta_find("Test.Origin"), nullptr) << "no description, no row";
    qv_type_block* count = qv_type_block_find(rt, "Test.Count");
    EXPECT_EQ(count->data_size, sizeof(int64_t));
}

}  // namespace
