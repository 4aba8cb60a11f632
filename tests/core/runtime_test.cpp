// The runtime record: allocation hooks, registries, error texts and the path base.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "quovix.h"

namespace {

struct counting_heap {
    int allocs = 0;
    int frees = 0;
    int fail_after = -1;   // allocations allowed before failing; -1 never fails
    size_t fail_size = 0;  // allocations of exactly this size fail; 0 none
};

void* counting_alloc(size_t size, void* user) {
    auto* h = static_cast<counting_heap*>(user);
    if (h->fail_after >= 0 && h->allocs >= h->fail_after) return nullptr;
    if (h->fail_size && size == h->fail_size) return nullptr;
    ++h->allocs;
    return std::malloc(size);
}

void counting_free(void* mem, void* user) {
    ++static_cast<counting_heap*>(user)->frees;
    std::free(mem);
}

const qv_port_desc k_in[] = {{"a", 0}, {"b", 0}};
const qv_port_desc k_out[] = {{"x", 0}};

TEST(Runtime, HooksCarryEveryAllocationAndTeardownReturnsThemAll) {
    counting_heap heap;
    qv_rt_config cfg{counting_alloc, counting_free, &heap, 0, 0, 0};
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, &cfg));
    qv_library* lib = qv_library_block_create(rt, "lib");
    for (int i = 0; i < 40; ++i) {
        qv_type_block* t = qv_type_block_create(rt, ("T." + std::to_string(i)).c_str(), k_in, 2,
                                                k_out, 1, nullptr);
        ASSERT_NE(t, nullptr);
        qv_library_add(lib, &t->base);  // the 17th member grows the member list
        ASSERT_NE(qv_block_create(rt, t), nullptr);
    }
    quovix_deinit(&rt);
    EXPECT_EQ(rt, nullptr);
    EXPECT_GT(heap.allocs, 100);
    EXPECT_EQ(heap.allocs, heap.frees);
}

TEST(Runtime, InitFailureLeavesNothingAllocated) {
    for (int budget = 0; budget < 5; ++budget) {
        counting_heap heap;
        heap.fail_after = budget;
        qv_rt_config cfg{counting_alloc, counting_free, &heap, 0, 0, 0};
        qv_rt* rt = reinterpret_cast<qv_rt*>(0x1);
        EXPECT_FALSE(quovix_init(&rt, &cfg)) << budget;
        EXPECT_EQ(rt, reinterpret_cast<qv_rt*>(0x1)) << "pointer untouched";
        EXPECT_EQ(heap.allocs, heap.frees) << budget;
    }
    EXPECT_FALSE(quovix_init(nullptr, nullptr));
    quovix_deinit(nullptr);
}

// A block that cannot be listed in the registry (its growth failed) would be missed by the
// teardown: creating it fails instead, and nothing it took stays allocated.
TEST(Runtime, ABlockThatCannotBeListedIsNotMade) {
    counting_heap heap;
    qv_rt_config cfg{counting_alloc, counting_free, &heap, 2, 0, 0};
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, &cfg));
    qv_type_block* t = qv_type_block_create(rt, "T", nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    qv_block* first = qv_block_create(rt, t);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(qv_rt_block_count(rt), 2u) << "the registry of 2 is full";
    heap.fail_size = 4 * sizeof(qv_block*);  // its doubling
    int frees_before = heap.frees, allocs_before = heap.allocs;
    EXPECT_EQ(qv_block_create(rt, t), nullptr);
    EXPECT_EQ(qv_rt_block_count(rt), 2u);
    EXPECT_EQ(heap.allocs - allocs_before, heap.frees - frees_before) << "the record went back";
    heap.fail_size = 0;
    qv_block* third = qv_block_create(rt, t);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(qv_rt_find_block(rt, third->id), third);
    quovix_deinit(&rt);
    EXPECT_EQ(heap.allocs, heap.frees);
}

TEST(Runtime, IdsStartAtOneAndRegistryLookupsFindTheFirstMatch) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    EXPECT_EQ(qv_rt_next_id(rt), 1u);
    qv_type_block* a = qv_type_block_create(rt, "Dup", nullptr, 0, nullptr, 0, nullptr);
    qv_type_block* b = qv_type_block_create(rt, "Dup", nullptr, 0, nullptr, 0, nullptr);
    qv_type_block* c = qv_type_block_create(rt, "Other", nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(qv_type_block_find(rt, "Dup"), a);
    EXPECT_EQ(qv_rt_find_block(rt, b->base.id), &b->base);
    // Swap-remove: unregistering the first of three leaves third, second.
    qv_rt_unregister_type(rt, a);
    ASSERT_EQ(qv_rt_type_count(rt), 2u);
    EXPECT_EQ(qv_rt_type_at(rt, 0), c);
    EXPECT_EQ(qv_rt_type_at(rt, 1), b);
    EXPECT_EQ(qv_rt_type_at(rt, 2), nullptr);
    EXPECT_EQ(qv_type_block_find(rt, "Dup"), b);
    qv_rt_register_type(rt, a);
    EXPECT_EQ(qv_rt_type_count(nullptr), 0u);
    EXPECT_EQ(qv_rt_library_at(nullptr, 0), nullptr);
    quovix_deinit(&rt);
}

TEST(Runtime, ErrorTextsAreReplacedCutAndCleared) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    EXPECT_STREQ(quovix_last_error(rt), "");
    quovix_set_error(rt, "falha %d em %s", 3, "x");
    EXPECT_STREQ(quovix_last_error(rt), "falha 3 em x");
    quovix_set_error(rt, "outra");
    EXPECT_STREQ(quovix_last_error(rt), "outra");
    // 300 two-byte characters do not fit 511 bytes: the cut lands between characters.
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "é";
    quovix_set_error(rt, "%s", long_text.c_str());
    EXPECT_EQ(std::string(quovix_last_error(rt)).size(), 510u);
    quovix_set_caught_error(rt, long_text.c_str());
    EXPECT_EQ(std::string(quovix_caught_error(rt)).size(), 510u);
    quovix_clear_error(rt);
    EXPECT_STREQ(quovix_last_error(rt), "");
    quovix_set_caught_error(rt, nullptr);
    EXPECT_STREQ(quovix_caught_error(rt), "");
    quovix_deinit(&rt);
}

TEST(Runtime, PathResolution) {
    char buf[64];
    ASSERT_TRUE(qv_path_set_base("/home/u/proj/"));
    EXPECT_STREQ(qv_path_resolve("img.png", buf, sizeof buf), "/home/u/proj/img.png");
    EXPECT_STREQ(qv_path_resolve("/tmp/x.png", buf, sizeof buf), "/tmp/x.png");
    EXPECT_STREQ(qv_path_resolve(nullptr, buf, sizeof buf), "/home/u/proj/");
    // Without a buffer only a path that needs no base comes back.
    const char* abs = "/tmp/x.png";
    EXPECT_EQ(qv_path_resolve(abs, nullptr, 10), abs);
    EXPECT_EQ(qv_path_resolve("img.png", nullptr, 10), nullptr);
    ASSERT_TRUE(qv_path_set_base("/"));
    EXPECT_STREQ(qv_path_resolve("img.png", buf, sizeof buf), "/img.png");
    ASSERT_TRUE(qv_path_set_base(nullptr));
    EXPECT_STREQ(qv_path_resolve("img.png", buf, sizeof buf), "img.png");
    EXPECT_STREQ(qv_path_resolve(nullptr, buf, sizeof buf), "");
}

// A result that does not fit is refused whole, never cut to a shorter path (which would name
// another file), and the buffer is left empty.
TEST(Runtime, PathThatDoesNotFitIsRefused) {
    ASSERT_TRUE(qv_path_set_base("/home/u/proj"));
    struct Case {
        const char* path;
        size_t size;
    } cases[] = {
        {"img.png", 8},                // base and path cut
        {"img.png", 19},               // "/home/u/proj/img.pn" would name another file
        {"img.png", 20},               // no room for the terminating NUL
        {"/tmp/x.png", 10},            // an absolute path too
        {"img.png", 0},     {"", 13},  // "/home/u/proj/" needs 14 bytes
    };
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(qv_path_resolve(c.path, buf, c.size), nullptr) << c.path << " in " << c.size;
        if (c.size) {
            EXPECT_EQ(buf[0], '\0') << c.path << " in " << c.size;
        }
    }
    char exact[21];
    EXPECT_STREQ(qv_path_resolve("img.png", exact, sizeof exact), "/home/u/proj/img.png");
    qv_path_set_base(nullptr);
}

// The base is stored absolute: a relative base set twice resolves once against the working
// directory, never as "proj/proj/x.png"; a base that cannot be stored whole makes relative
// paths fail rather than resolve against another folder.
TEST(Runtime, RelativeBaseResolvesOnceAndLongBaseIsRefused) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string expected = std::string(cwd) + "/proj/x.png";
    char buf[2048];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(qv_path_set_base("proj"));
        EXPECT_EQ(std::string(qv_path_resolve("x.png", buf, sizeof buf)), expected);
    }
    std::string resolved_once = qv_path_resolve("", buf, sizeof buf);
    ASSERT_TRUE(qv_path_set_base(resolved_once.c_str()));  // an absolute base stays as it is
    EXPECT_EQ(std::string(qv_path_resolve("x.png", buf, sizeof buf)), expected);

    std::string long_base = "/" + std::string(1100, 'd');
    EXPECT_FALSE(qv_path_set_base(long_base.c_str()));
    EXPECT_EQ(qv_path_resolve("x.png", buf, sizeof buf), nullptr);
    EXPECT_STREQ(qv_path_resolve("/abs/x.png", buf, sizeof buf), "/abs/x.png");
    EXPECT_TRUE(qv_path_set_base(nullptr));
    EXPECT_STREQ(qv_path_resolve("x.png", buf, sizeof buf), "x.png");
}

// Instances die before their types, even when they are wired to each other.
int g_deinit_with_type_alive = 0;
void deinit_checks_type(qv_block* b, qv_rt* rt) {
    if (b->type && qv_type_block_find(rt, b->type->type_name) == b->type)
        ++g_deinit_with_type_alive;
}

TEST(Runtime, TeardownDestroysInstancesBeforeTypesAndLibraries) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_block_create(rt, "lib");
    qv_type_block* t = qv_type_block_create(rt, "T.Wired", k_in, 2, k_out, 1, nullptr);
    qv_type_block_set_instance_hooks(t, 8, nullptr, deinit_checks_type);
    qv_library_add(lib, &t->base);
    qv_block* prev = nullptr;
    for (int i = 0; i < 10; ++i) {
        qv_block* b = qv_block_create(rt, t);
        if (prev) qv_block_connect(b, 0, prev, 0);
        prev = b;
    }
    qv_type_block_create(rt, "T.Orphan", nullptr, 0, nullptr, 0, nullptr);  // in no library
    g_deinit_with_type_alive = 0;
    quovix_deinit(&rt);
    EXPECT_EQ(g_deinit_with_type_alive, 10);
}

}  // namespace
