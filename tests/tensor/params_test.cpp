// The parameter registry and its files: parameters found again by owner and key, groups,
// release in order, pending tensors from a file, and loads that change all or nothing.
#include "tensor_test_util.h"

#include <cstring>

namespace {

using tt::tensor_ptr;

struct registry : tt::runtime {
    qv_type_block* type = nullptr;
    registry() {
        qvt::qt_params_reset();
        qvt::qt_set_param_group("");
        type = qv_type_block_create(rt, "Test.Layer", nullptr, 0, nullptr, 0, nullptr);
    }
    ~registry() { qvt::qt_params_reset(); }
    qv_block* layer(uintptr_t origin = 0) {
        qv_block* b = qv_block_create(rt, type);
        b->origin = origin;
        return b;
    }
};

qv_tensor* param(qv_block* owner, int32_t key, std::vector<int32_t> shape, int32_t init = 0,
                 float scale = 1) {
    return qvt::qt_param(owner, key, static_cast<uint32_t>(shape.size()), shape.data(), init,
                         scale);
}

TEST(TensorParams, FoundAgainByOriginAndKey) {
    registry r;
    qv_block *a = r.layer(7), *rebuilt = r.layer(7), *other = r.layer(8);
    qv_tensor* w = param(a, 0, {3, 4}, 1, 0.5f);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->requires_grad, 1);
    EXPECT_EQ(w->backward, nullptr);
    EXPECT_EQ(w->data[11], 0.5f);
    EXPECT_EQ(param(a, 0, {3, 4}), w);
    EXPECT_EQ(param(rebuilt, 0, {3, 4}), w);  // same editor block, new runtime block
    qv_tensor* w2 = param(other, 0, {3, 4});
    EXPECT_NE(w2, w);
    EXPECT_NE(param(a, 1, {4}), w);
    EXPECT_EQ(qvt::qt_param_count(), 3);
    EXPECT_EQ(qvt::qt_params_numel(), 28u);
    // Another shape fails, and still makes the asker the owner.
    EXPECT_EQ(param(a, 0, {4, 3}), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(),
                 "a forma da entrada mudou depois que a camada criou os parâmetros");
    qvt::qt_params_release(rebuilt);
    EXPECT_EQ(qvt::qt_param_count(), 3);
    qvt::qt_params_release(a);
    EXPECT_EQ(qvt::qt_param_count(), 1);  // w went with its owner a; the key-1 entry too
    EXPECT_EQ(qvt::qt_param_at(0), w2);
    EXPECT_EQ(qvt::qt_param_at(1), nullptr);
    EXPECT_STREQ(qvt::qt_param_group(5), "");
}

TEST(TensorParams, BlocksWithoutOriginAreTheirOwnIdentity) {
    registry r;
    qv_block *a = r.layer(), *b = r.layer();
    EXPECT_NE(param(a, 0, {2}), param(b, 0, {2}));
    EXPECT_EQ(qvt::qt_param_count(), 2);
}

TEST(TensorParams, InitialisationCodes) {
    registry r;
    qv_block* b = r.layer();
    qvt::qt_seed(4);
    qvt::s_has_spare = 0;
    qv_tensor* normal = param(b, 2, {2000}, 2, 0.1f);
    qvt::qt_seed(4);
    qvt::s_has_spare = 0;
    EXPECT_EQ(normal->data[0], qvt::qt_randn() * 0.1f);
    EXPECT_EQ(normal->data[1], qvt::qt_randn() * 0.1f);
    qv_tensor* uniform = param(b, 3, {2000}, 3, 2.0f);
    float lo = 0, hi = 0;
    for (uint64_t i = 0; i < uniform->numel; ++i) {
        lo = std::min(lo, uniform->data[i]);
        hi = std::max(hi, uniform->data[i]);
    }
    EXPECT_GE(lo, -2.0f);
    EXPECT_LT(hi, 2.0f);
    EXPECT_LT(lo, -1.9f);
    EXPECT_GT(hi, 1.9f);
    qv_tensor* zeros = param(b, 9, {3}, 77, 5.0f);
    EXPECT_EQ(tt::values_of(zeros), (std::vector<float>{0, 0, 0}));
}

TEST(TensorParams, GroupsSelectWhichGradientsAreCleared) {
    registry r;
    qv_block* b = r.layer();
    qvt::qt_set_param_group("A");
    qv_tensor *p1 = param(b, 1, {2}), *p2 = param(b, 2, {2});
    qvt::qt_set_param_group("B");
    qv_tensor* p3 = param(b, 3, {2});
    EXPECT_STREQ(qvt::qt_param_group(0), "A");
    EXPECT_STREQ(qvt::qt_param_group(2), "B");
    auto fill = [&] {
        for (qv_tensor* p : {p1, p2, p3}) ASSERT_TRUE(qvt::qt_backward(p));
    };
    fill();
    qvt::qt_params_zero_grad("A");
    EXPECT_EQ(p1->grad[0], 0.0f);
    EXPECT_EQ(p2->grad[1], 0.0f);
    EXPECT_EQ(p3->grad[0], 1.0f);
    fill();
    qvt::qt_params_zero_grad("");
    for (qv_tensor* p : {p1, p2, p3}) EXPECT_EQ(p->grad[0], 0.0f);
    // Group names keep at most 31 bytes, cut on a character boundary.
    qvt::qt_set_param_group("ççççççççççççççççççç");  // 38 bytes
    qv_tensor* p4 = param(b, 4, {1});
    (void)p4;
    EXPECT_EQ(std::string(qvt::qt_param_group(3)), std::string("ççççççççççççççç"));
}

// A name longer than the stored 31 bytes is cut the same way when it selects: clearing by
// the whole name reaches the parameters created under it, and only those.
TEST(TensorParams, LongGroupNamesSelectByTheirStoredCut) {
    const char* names[] = {
        "camadas_do_codificador_de_imagens",  // 33 bytes, ASCII
        "ççççççççççççççççççç",                // 38 bytes, cut inside the 16th ç
        "açççççççççççççç€x",                  // 33 bytes, the € straddles byte 31
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        registry r;
        qv_block* b = r.layer();
        qvt::qt_set_param_group(name);
        qv_tensor* mine = param(b, 0, {2});
        qvt::qt_set_param_group("outro");
        qv_tensor* other = param(b, 1, {2});
        for (qv_tensor* p : {mine, other}) ASSERT_TRUE(qvt::qt_backward(p));
        qvt::qt_params_zero_grad(name);
        EXPECT_EQ(mine->grad[0], 0.0f);
        EXPECT_EQ(other->grad[0], 1.0f);
    }
}

TEST(TensorParams, ReleasingKeepsTheOrderOfTheRest) {
    registry r;
    qv_block *a = r.layer(), *b = r.layer();
    qv_tensor* first = param(a, 0, {1});
    param(b, 0, {2});
    qv_tensor* third = param(a, 1, {3});
    qvt::qt_params_release(b);
    ASSERT_EQ(qvt::qt_param_count(), 2);
    EXPECT_EQ(qvt::qt_param_at(0), first);
    EXPECT_EQ(qvt::qt_param_at(1), third);
}

TEST(TensorParamsFile, SavedInCreationOrderAndLoadedByPosition) {
    registry r;
    tt::temp_dir dir;
    qv_block* b = r.layer();
    qv_tensor* w = param(b, 0, {2, 3}, 1, 2.0f);
    qv_tensor* bias = param(b, 1, {3}, 1, -1.0f);
    ASSERT_TRUE(qvt::qt_params_save(dir.file("m.qvt").c_str()));
    std::vector<tensor_ptr> saved = tt::load_all(dir.file("m.qvt"));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(tt::values_of(saved[1].get()), (std::vector<float>{-1, -1, -1}));

    // A file of three tensors for a registry of two: both set, the third waits.
    tensor_ptr f0 = tt::make({2, 3}, {1, 2, 3, 4, 5, 6}), f1 = tt::make({3}, {7, 8, 9}),
               f2 = tt::make({2, 2}, {4, 3, 2, 1});
    ASSERT_TRUE(tt::save_all(dir.file("three.qvt"), {f0.get(), f1.get(), f2.get()}));
    ASSERT_TRUE(qvt::qt_params_load(dir.file("three.qvt").c_str())) << qvt::qt_last_error();
    EXPECT_EQ(tt::values_of(w), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(tt::values_of(bias), (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(qvt::params_pending_count(), 3);
    EXPECT_EQ(qvt::params_pending_at(0), nullptr);
    ASSERT_NE(qvt::params_pending_at(2), nullptr);
    // A parameter of another shape at position 2 ignores the pending tensor, also with the
    // same count...
    for (std::vector<int32_t> shape : {std::vector<int32_t>{5}, std::vector<int32_t>{4}}) {
        qv_block* other = r.layer();
        qv_tensor* odd = param(other, 0, shape, 1, 1.0f);
        EXPECT_EQ(odd->data[0], 1.0f);
        EXPECT_NE(qvt::params_pending_at(2), nullptr);
        qvt::qt_params_release(other);
    }
    // ...and one of the same shape created later at that position takes its numbers.
    qv_tensor* late = param(b, 2, {2, 2}, 1, 0.0f);
    EXPECT_EQ(tt::values_of(late), (std::vector<float>{4, 3, 2, 1}));
    EXPECT_EQ(qvt::params_pending_at(2), nullptr);
}

// A file whose second tensor does not fit the second parameter changes nothing at all.
TEST(TensorParamsFile, MismatchChangesNothing) {
    registry r;
    tt::temp_dir dir;
    qv_block* b = r.layer();
    qv_tensor* p0 = param(b, 0, {2}, 1, 1.0f);
    qv_tensor* p1 = param(b, 1, {3}, 1, 1.0f);
    tensor_ptr pend = tt::make({1}, {42});
    tensor_ptr a = tt::make({2}, {5, 6}), wrong = tt::make({4});
    ASSERT_TRUE(tt::save_all(dir.file("first.qvt"), {a.get(), a.get(), pend.get()}));
    ASSERT_FALSE(qvt::qt_params_load(dir.file("first.qvt").c_str()));
    EXPECT_STREQ(qvt::qt_last_error(), "parâmetro 2: o arquivo tem 2 números e a camada 3");
    ASSERT_TRUE(
        tt::save_all(dir.file("ok.qvt"), {a.get(), tt::make({3}, {1, 1, 1}).get(), pend.get()}));
    ASSERT_TRUE(qvt::qt_params_load(dir.file("ok.qvt").c_str()));
    ASSERT_EQ(qvt::params_pending_count(), 3);

    ASSERT_TRUE(tt::save_all(dir.file("bad.qvt"), {tt::make({2}, {9, 9}).get(), wrong.get()}));
    EXPECT_FALSE(qvt::qt_params_load(dir.file("bad.qvt").c_str()));
    EXPECT_STREQ(qvt::qt_last_error(), "parâmetro 2: o arquivo tem 4 números e a camada 3");
    EXPECT_EQ(tt::values_of(p0), (std::vector<float>{5, 6}));  // not 9, 9
    EXPECT_EQ(tt::values_of(p1), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(qvt::params_pending_count(), 3);  // the earlier pending tensor is still there
    ASSERT_NE(qvt::params_pending_at(2), nullptr);
    EXPECT_EQ(qvt::params_pending_at(2)->data[0], 42.0f);
    // The same count in another shape: a [2, 3] weight never lands in a [3, 2] layer.
    qv_tensor* p2 = param(b, 2, {3, 2}, 1, 1.0f);
    ASSERT_TRUE(tt::save_all(dir.file("turned.qvt"),
                             {tt::make({2}, {9, 9}).get(), tt::make({3}, {9, 9, 9}).get(),
                              tt::make({2, 3}, {1, 2, 3, 4, 5, 6}).get()}));
    EXPECT_FALSE(qvt::qt_params_load(dir.file("turned.qvt").c_str()));
    EXPECT_STREQ(qvt::qt_last_error(),
                 "parâmetro 3: o arquivo tem a forma [2, 3] e a camada [3, 2]");
    EXPECT_EQ(tt::values_of(p0), (std::vector<float>{5, 6}));
    EXPECT_EQ(tt::values_of(p2), (std::vector<float>(6, 1.0f)));
    EXPECT_FALSE(qvt::qt_params_load(dir.file("missing.qvt").c_str()));
    EXPECT_EQ(qvt::params_pending_count(), 3);
}

}  // namespace
