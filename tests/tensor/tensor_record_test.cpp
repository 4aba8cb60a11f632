// The tensor record: creation limits and messages, shape and value texts, tensors as block
// values through "Tensor._Valor", and the published operation table.
#include "tensor_test_util.h"

#include <dlfcn.h>

#include <cstring>

namespace {

TEST(TensorRecord, CreationLimitsAndMessages) {
    // One shape and its outcome. A null error means the tensor must be created, and only then is
    // numel compared.
    struct Case {
        std::vector<int32_t> shape;
        uint64_t numel;     // when created
        const char* error;  // when refused
    };
    const int32_t big = 2147483647;
    // Axes are counted from 1 in the messages, and the first bad one is named. 65536 * 65537 is
    // 4295032832 and 65536 * 32768 * 2 is 4294967296. The six largest lengths overflow 64 bits, so
    // the reported count stops at 2^64 - 1 and does not wrap to a small, acceptable one.
    const Case cases[] = {
        {{}, 1, nullptr},
        {{0, 3}, 0, nullptr},
        {{2, 3, 4}, 24, nullptr},
        {{0, big, big}, 0, nullptr},  // the exact product is 0
        {{1, 2, 3, 4, 5, 6, 7}, 0, "tensor com 7 eixos (o máximo é 6)"},
        {{3, -2}, 0, "eixo 2 com tamanho negativo (-2)"},
        {{-1, -5}, 0, "eixo 1 com tamanho negativo (-1)"},
        {{65536, 65537}, 0, "tensor grande demais (4295032832 elementos)"},
        {{65536, 32768, 1, 2}, 0, "tensor grande demais (4294967296 elementos)"},
        {{big, big, big, big, big, big},
         0,
         "tensor grande demais (18446744073709551615 elementos)"},
    };
    for (const Case& c : cases) {
        qv_tensor* t = qvt::qt_alloc(static_cast<uint32_t>(c.shape.size()), c.shape.data());
        if (c.error) {
            EXPECT_EQ(t, nullptr);
            EXPECT_STREQ(qvt::qt_last_error(), c.error);
            continue;
        }
        ASSERT_NE(t, nullptr) << qvt::qt_last_error();
        EXPECT_EQ(t->numel, c.numel);
        EXPECT_EQ(t->ndim, static_cast<int32_t>(c.shape.size()));
        EXPECT_EQ(t->data[0], 0.0f);  // at least one zero-filled float, even when empty
        // The caller owns the single reference and gives it up with the qt_release below.
        EXPECT_EQ(qv_object_refs(&t->header), 1);
        EXPECT_STREQ(t->header.cls->name, "tensor");
        EXPECT_EQ(t->grad, nullptr);
        EXPECT_EQ(t->backward, nullptr);
        // Unused axes read as 0.
        for (int i = t->ndim; i < QV_TENSOR_MAX_DIMS; ++i) EXPECT_EQ(t->shape[i], 0);
        qvt::qt_release(t);
    }
}

TEST(TensorRecord, CountLimitIsTwoToThe31) {
    uint64_t n;
    int32_t at_limit[2] = {65536, 32768};
    int32_t past[3] = {65536, 32768, 2};
    // 65536 * 32768 is exactly 2^31 and passes, so the limit is inclusive. One more factor of 2
    // fails, yet the count is still stored, which lets a message quote it.
    EXPECT_TRUE(qvt::shape_numel(2, at_limit, &n));
    EXPECT_EQ(n, QV_TENSOR_MAX_NUMEL);
    EXPECT_FALSE(qvt::shape_numel(3, past, &n));
    EXPECT_EQ(n, 2 * QV_TENSOR_MAX_NUMEL);
}

TEST(TensorRecord, AllocationFailuresAreReported) {
    int32_t shape[2] = {2, 3};
    // The numbering starts at 0: this fails the record itself, and the 1 further down fails the
    // second allocation, the buffer for the 2 * 3 = 6 numbers, which has its own message.
    qvt::mem_fail_nth(0);
    EXPECT_EQ(qvt::qt_alloc(2, shape), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "sem memória");
    qvt::mem_fail_nth(1);
    EXPECT_EQ(qvt::qt_alloc(2, shape), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "sem memória para 6 números");
    qvt::mem_fail_nth(-1);
    tt::tensor_ptr t = tt::make({2});
    // One injected failure hits one allocation, so the second request below succeeds without
    // switching it off.
    qvt::mem_fail_nth(0);
    EXPECT_EQ(qvt::qt_grad(t.get()), nullptr);  // no buffer, and the next request tries again
    EXPECT_NE(qvt::qt_grad(t.get()), nullptr);
}

TEST(TensorRecord, ScalarsRetainAndRelease) {
    tt::tensor_ptr s(qvt::qt_scalar(2.5f));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ndim, 0);
    EXPECT_EQ(s->numel, 1u);
    EXPECT_EQ(s->data[0], 2.5f);
    qvt::qt_retain(s.get());
    EXPECT_EQ(qv_object_refs(&s->header), 2);
    qvt::qt_release(s.get());
    EXPECT_EQ(qv_object_refs(&s->header), 1);
    // Both calls accept null and do nothing, so callers need no check of their own.
    qvt::qt_retain(nullptr);
    qvt::qt_release(nullptr);
    float* g = qvt::qt_grad(s.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[0], 0.0f);
    // The buffer is made on the first request and kept; a second request returns the same one, not
    // a new zeroed one.
    EXPECT_EQ(qvt::qt_grad(s.get()), g);
}

TEST(TensorRecord, ShapeText) {
    struct Case {
        std::vector<int32_t> shape;
        const char* text;
    };
    for (const Case& c : {Case{{}, "[]"}, Case{{7}, "[7]"}, Case{{2, 3}, "[2, 3]"},
                          Case{{0, 1, 2, 3, 4, 5}, "[0, 1, 2, 3, 4, 5]"}}) {
        tt::tensor_ptr t = tt::make(c.shape);
        char buf[96];
        // The return value is the text's length without the terminator.
        EXPECT_EQ(qvt::qt_shape_text(t.get(), buf, sizeof buf),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
    tt::tensor_ptr t = tt::make({2, 3});
    // Room for three characters and the terminator. As with snprintf, the text is cut but the full
    // length is returned, so a caller can tell that it did not fit.
    char small[4];
    EXPECT_EQ(qvt::qt_shape_text(t.get(), small, sizeof small), 6);  // the whole text's length
    EXPECT_STREQ(small, "[2,");
    // With no buffer and size 0 the call only measures.
    EXPECT_EQ(qvt::qt_shape_text(t.get(), nullptr, 0), 6);
}

TEST(TensorRecord, ErrorTextIsCutAtACharacterBoundary) {
    std::string path(300, 'a');
    path.replace(250, 3, "ção");
    qvt::qt_set_error("não abriu '%s'", path.c_str());
    const char* e = qvt::qt_last_error();
    // The limit counts bytes, not characters, and accented letters take two of them.
    EXPECT_LE(std::strlen(e), 255u);
    // The text ends on a complete character: decoding it finds no cut sequence.
    size_t n = std::strlen(e), i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(e[i]);
        // The first byte of a UTF-8 character tells its length: below 0x80 one byte, from 0xF0
        // four, from 0xE0 three, otherwise two. A character cut short would reach past n and fail
        // the next line.
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ASSERT_LE(i + len, n);
        i += len;
    }
}

// A block type whose instances output tensors, as the tensor and AI libraries' types do.
struct producer_runtime : tt::runtime {
    qv_type_block* type = nullptr;
    // The base has already created the runtime when this runs, so rt can take the new type.
    producer_runtime() {
        static const qv_port_desc out[] = {{"tensor", QV_BLOCK}};
        type = qv_type_block_create(rt, "Test.Producer", nullptr, 0, out, 1, nullptr);
        // The size gives each instance room for its link to the value block, and the deinit hook
        // is what cleans that up when the instance is destroyed.
        qv_type_block_set_instance_hooks(type, sizeof(qv_tensor_producer), nullptr,
                                         qvt::producer_deinit);
    }
};

std::string text_of(qv_value v) {
    char buf[256];
    qv_value_to_text(v, buf, sizeof buf);
    return buf;
}

TEST(TensorValue, ProducerReplacesItsTensorInOneValueBlock) {
    producer_runtime r;
    ASSERT_NE(r.lib, nullptr) << quovix_last_error(r.rt);
    qv_block* b = qv_block_create(r.rt, r.type);
    tt::tensor_ptr first = tt::make({2, 3}, {1, 2, 3, 4, 5, 6});
    // api_put takes over one reference. The extra one keeps the tensor alive for the test after
    // the block lets go of it.
    qvt::qt_retain(first.get());
    qvt::api_put(b, r.rt, first.get());  // the reference passes to the value block
    // A copy of the output taken after the first put. It stays in use after the second one, as a
    // consumer that kept the value would do.
    qv_value v = b->outputs[0];
    ASSERT_EQ(v.kind, static_cast<uint32_t>(QV_BLOCK));
    EXPECT_EQ(qvt::of_value(v.kind, v.payload), first.get());
    EXPECT_EQ(text_of(v), "tensor [2, 3] (1, 2, 3, 4, 5, 6)");
    // One reference is the test's and one is held by the value block.
    EXPECT_EQ(qv_object_refs(&first->header), 2);

    // Its only reference goes to the block, so the test never releases it; the pointer stays valid
    // until the block is destroyed.
    qv_tensor* second = qvt::qt_scalar(2.5f);
    qvt::api_put(b, r.rt, second);
    EXPECT_EQ(qv_object_refs(&first->header), 1);             // released by the handle
    EXPECT_EQ(b->outputs[0].payload.block, v.payload.block);  // the same value block
    EXPECT_EQ(qvt::of_value(v.kind, v.payload), second);  // a consumer keeping it sees the new one
    EXPECT_EQ(text_of(v), "tensor 2.5");
    qv_block_destroy(b, r.rt);
}

TEST(TensorValue, ValueTexts) {
    producer_runtime r;
    qv_block* b = qv_block_create(r.rt, r.type);
    struct Case {
        std::vector<int32_t> shape;
        std::vector<float> values;
        const char* text;
    };
    // A scalar shows its number without a shape, an empty tensor shows empty parentheses, up to
    // six numbers are listed, and seven leave only the shape.
    const Case cases[] = {
        {{0}, {}, "tensor [0] ()"},
        {{7}, {}, "tensor [7]"},
        {{}, {-3}, "tensor -3"},
        {{6}, {0.5f, 1e-7f, 1e20f, -2, 0, 3}, "tensor [6] (0.5, 1e-07, 1e+20, -2, 0, 3)"},
    };
    for (const Case& c : cases) {
        // release gives up the smart pointer's ownership, so the reference passes to the block and
        // is not dropped twice.
        qvt::api_put(b, r.rt, tt::make(c.shape, c.values).release());
        EXPECT_EQ(text_of(b->outputs[0]), c.text);
    }
    // Created directly and never filled by a put, so it holds no tensor.
    qv_block* empty_value = qv_block_create(r.rt, qvt::s_value_type);
    EXPECT_EQ(text_of(qv_value_block(empty_value)), "tensor vazio");
    qv_block_destroy(empty_value, r.rt);
    qv_block_destroy(b, r.rt);
}

TEST(TensorValue, OnlyTensorValueBlocksHoldingATensorAreTensors) {
    producer_runtime r;
    qv_block* producer = qv_block_create(r.rt, r.type);
    qv_block* empty_value = qv_block_create(r.rt, qvt::s_value_type);
    // Another type named like the hidden one is still not it: types are compared by pointer.
    qv_type_block* impostor =
        qv_type_block_create(r.rt, "Tensor._Valor", nullptr, 0, nullptr, 0, nullptr);
    // Same instance size as the real type, so the data can be written as a handle.
    qv_type_block_set_instance_hooks(impostor, sizeof(qvt::qt_handle), nullptr, nullptr);
    qv_block* fake = qv_block_create(r.rt, impostor);
    // Any pointer that is not null will do. With the name, the size and a filled field all
    // matching, only the type comparison can refuse this block.
    static_cast<qvt::qt_handle*>(fake->data)->tensor = reinterpret_cast<qv_tensor*>(fake);
    qv_payload p = {};
    EXPECT_EQ(qvt::of_value(QV_BLOCK, p), nullptr);
    p.block = producer;
    EXPECT_EQ(qvt::of_value(QV_BLOCK, p), nullptr);
    p.block = empty_value;
    EXPECT_EQ(qvt::of_value(QV_BLOCK, p), nullptr);
    p.block = fake;
    EXPECT_EQ(qvt::of_value(QV_BLOCK, p), nullptr);
    // The payload now holds an integer and no block, so the kind has to be checked before the
    // payload is used as a pointer.
    p.i = 5;
    EXPECT_EQ(qvt::of_value(QV_INTEGER, p), nullptr);
    // Cleared so that the made-up pointer is gone before the block is destroyed.
    static_cast<qvt::qt_handle*>(fake->data)->tensor = nullptr;
    qv_block_destroy(fake, r.rt);
    qv_block_destroy(empty_value, r.rt);
    qv_block_destroy(producer, r.rt);
}

TEST(TensorValue, EitherSideMayBeDestroyedFirst) {
    producer_runtime r;
    for (bool value_first : {false, true}) {
        qv_block* b = qv_block_create(r.rt, r.type);
        tt::tensor_ptr t = tt::make({3});
        qvt::qt_retain(t.get());
        qvt::api_put(b, r.rt, t.get());
        auto* prod = static_cast<qv_tensor_producer*>(b->data);
        qv_block* value = prod->value;
        ASSERT_NE(value, nullptr);
        // The link goes both ways: the producer's data points to the value block, whose handle
        // points back to the producer.
        EXPECT_EQ(static_cast<qvt::qt_handle*>(value->data)->producer, b);
        // Counted while both blocks exist, so both orders must end exactly two lower.
        uint32_t blocks = qv_rt_block_count(r.rt);
        if (value_first) {
            qv_block_destroy(value, r.rt);
            // Destroying the value block clears the producer's pointer to it; otherwise the
            // producer's deinit would destroy the same block again.
            EXPECT_EQ(prod->value, nullptr);
            qv_block_destroy(b, r.rt);
        } else {
            qv_block_destroy(b, r.rt);  // its deinit destroys the value block too
        }
        EXPECT_EQ(qv_rt_block_count(r.rt), blocks - 2);
        // The value block gave back its reference in either order, so only the test's own is left.
        EXPECT_EQ(qv_object_refs(&t->header), 1);
    }
}

TEST(TensorValue, PutWithoutInstanceDataOrTensorChangesNothing) {
    producer_runtime r;
    // No instance hooks, so its blocks have no data in which to keep a link to a value block.
    qv_type_block* plain =
        qv_type_block_create(r.rt, "Test.Plain", nullptr, 0, nullptr, 0, nullptr);
    qv_block* b = qv_block_create(r.rt, plain);
    tt::tensor_ptr t = tt::make({2});
    qvt::qt_retain(t.get());
    qvt::api_put(b, r.rt, t.get());  // released, not kept
    EXPECT_EQ(qv_object_refs(&t->header), 1);
    qv_block* p = qv_block_create(r.rt, r.type);
    uint32_t blocks = qv_rt_block_count(r.rt);
    // Putting null must not create a value block just to hold nothing: the block count and the
    // output stay as they were.
    qvt::api_put(p, r.rt, nullptr);
    EXPECT_EQ(qv_rt_block_count(r.rt), blocks);
    EXPECT_EQ(p->outputs[0].kind, static_cast<uint32_t>(QV_NONE));
    // The destroy on the next line runs the type's deinit as well, so the cleanup has to cope with
    // a producer that has no value block, even twice.
    qvt::qt_producer_free(p, r.rt);  // nothing to free
    qv_block_destroy(p, r.rt);
    qv_block_destroy(b, r.rt);
}

TEST(TensorApi, PublishedTableBindsByNameAtVersion1) {
    tt::runtime r;
    ASSERT_NE(r.lib, nullptr) << quovix_last_error(r.rt);
    const qv_tensor_api* api = qv_tensor_api_find(r.rt);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->version, 1);
    // The version has to sit at the very start, where a reader can check it before relying on the
    // rest of the layout.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(api), 1);  // the first 32-bit word
    // Spot checks along the slot order, which is the interface.
    EXPECT_EQ(api->alloc, &qvt::qt_alloc);
    EXPECT_EQ(api->put, &qvt::api_put);
    EXPECT_EQ(api->link, &qvt::qt_link);
    EXPECT_EQ(api->param_group, &qvt::qt_param_group);
    EXPECT_EQ(api->matmul, &qvt::qt_matmul);
    EXPECT_EQ(api->gemm, &qvt::qt_gemm);
    EXPECT_EQ(api->shape_text, &qvt::qt_shape_text);
    // Read as an array of pointers, slot 0 is the one with the version, so the loop starts at 1
    // and checks the 37 functions behind it.
    const void* const* slots = reinterpret_cast<const void* const*>(api);
    for (int i = 1; i < 38; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    // Through the table, as another library uses it.
    int32_t shape[2] = {2, 2};
    qv_tensor* a = api->alloc(2, shape);
    // The result is a tensor of its own, released separately from the one it was made from.
    qv_tensor* s = api->scale(a, 3);
    EXPECT_EQ(s->ndim, 2);
    api->release(s);
    api->release(a);
    // A null input gives a null result, so a failed operation can be passed on to the next one.
    EXPECT_EQ(api->reshape(nullptr, 0, nullptr), nullptr);
    api->set_error("falhou %d", 7);
    EXPECT_STREQ(api->last_error(), "falhou 7");
}

TEST(TensorApi, HiddenValueTypeIsRegistered) {
    tt::runtime r;
    qv_type_block* t = qv_type_block_find(r.rt, "Tensor._Valor");
    ASSERT_NE(t, nullptr);
    // It must be the very same object, because values are recognised by this pointer and not by
    // name.
    EXPECT_EQ(t, qvt::s_value_type);
    EXPECT_TRUE(t->flags & QV_TYPE_HIDDEN);
    EXPECT_EQ(t->n_in, 0u);
    EXPECT_EQ(t->n_out, 0u);
    EXPECT_EQ(t->eval, nullptr);
    // Two 8-byte pointers: the tensor and the producer.
    EXPECT_EQ(t->data_size, 16u);
    EXPECT_STREQ(qv_library_category(r.lib)->name, "Tensores");
}

bool fake_init(qv_rt*, qv_library* lib) {
    // The first word, read as the version, is 2 and the rest are zero. The 76 words take 304
    // bytes, as much as 38 pointers, so reading any slot would stay inside the array. It is static
    // because the library keeps the pointer after this returns.
    static const int32_t other_version[76] = {2};
    lib->api = other_version;
    return true;
}

TEST(TensorApi, AnotherVersionIsNotUsed) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    EXPECT_EQ(qv_tensor_api_find(rt), nullptr);  // absent
    // Registered under the real library's name, so the lookup does find it and has only the
    // version to refuse it by.
    static const qv_lib_desc fake = {.name = "quovix-tensor", .version = "9", .init = fake_init};
    ASSERT_NE(qv_library_register(rt, &fake), nullptr);
    EXPECT_EQ(qv_tensor_api_find(rt), nullptr);
    quovix_deinit(&rt);
}

TEST(TensorApi, DeinitUnpublishesAndStopsThePool) {
    tt::runtime r;
    const qv_lib_desc* desc = qv_tensor_get_library();
    EXPECT_STREQ(desc->name, "quovix-tensor");
    EXPECT_STREQ(desc->version, "1.0.0");
    // Called by hand while the runtime is still alive, so that its effects can be looked at.
    desc->deinit(r.rt, r.lib);
    EXPECT_EQ(r.lib->api, nullptr);
    EXPECT_EQ(qv_tensor_api_find(r.rt), nullptr);
    EXPECT_EQ(qvt::pool_workers(), 0);
    // The pool belongs to the whole process, not to this runtime, so it is started again for the
    // tests that follow.
    qvt::qt_pool_start();
}

}  // namespace

namespace {

// The plug-in file, as the program loads it: its own table, pool and value type.
TEST(TensorApi, PluginFileRegistersAndPublishes) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    // The plug-in root is a string literal joined to the path at compile time, and the library
    // must have been built there beforehand.
    qv_library* lib =
        qv_library_load(rt, QV_PLUGIN_ROOT "/quovix-tensor/build/libquovix-tensor.so");
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    const qv_tensor_api* api = qv_tensor_api_find(rt);
    ASSERT_NE(api, nullptr);
    EXPECT_NE(api, &qvt::qv_tensor_api_table);  // the file's own table, not the linked copy's
    qv_type_block* value_type = qv_type_block_find(rt, "Tensor._Valor");
    ASSERT_NE(value_type, nullptr);
    static const qv_port_desc out[] = {{"tensor", QV_BLOCK}};
    qv_type_block* type = qv_type_block_create(rt, "Test.Producer", nullptr, 0, out, 1, nullptr);
    // The cleanup hook comes from the file's own table. The linked copy's function would work with
    // a different value type and pool.
    qv_type_block_set_instance_hooks(type, sizeof(qv_tensor_producer), nullptr, api->producer_free);
    qv_block* b = qv_block_create(rt, type);
    int32_t shape[2] = {2, 3};
    qv_tensor* t = api->alloc(2, shape);
    for (int i = 0; i < 6; ++i) t->data[i] = float(i + 1);
    // The block now owns the tensor. The pointer can still be used below because the block keeps
    // that reference.
    api->put(b, rt, t);
    qv_value v = b->outputs[0];
    EXPECT_EQ(api->of_value(v.kind, v.payload), t);
    char text[64];
    qv_value_to_text(v, text, sizeof text);
    EXPECT_STREQ(text, "tensor [2, 3] (1, 2, 3, 4, 5, 6)");
    qv_tensor* s = api->sum(t, -1, 0);
    // 1 + 2 + 3 + 4 + 5 + 6 = 21, the sum of all the numbers.
    EXPECT_EQ(s->data[0], 21.0f);
    api->release(s);
    // The number of axes is refused before the shape is read, so the null pointer does no harm.
    EXPECT_EQ(api->alloc(7, nullptr), nullptr);
    EXPECT_STREQ(api->last_error(), "tensor com 7 eixos (o máximo é 6)");
    // The file's deinit unpublishes the table and joins the file's own workers.
    // Loaded from a private copy: the file is found through its own table.
    Dl_info copy{};
    // Asks the loader which file the table's address lies in, and so gets the path it was really
    // loaded from.
    ASSERT_NE(dladdr(api, &copy), 0);
    // RTLD_NOLOAD never loads a second copy: it returns a handle only if the file is already in
    // the process. That handle adds a reference, which the dlclose below gives back.
    void* file = dlopen(copy.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(file, nullptr);
    auto get = reinterpret_cast<const qv_lib_desc* (*)()>(dlsym(file, "quovix_get_library"));
    ASSERT_NE(get, nullptr);
    get()->deinit(rt, lib);
    EXPECT_EQ(qv_tensor_api_find(rt), nullptr);
    dlclose(file);
    quovix_deinit(&rt);
}

}  // namespace
