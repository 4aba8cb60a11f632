// Reference-counted objects, results and images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quovix.h"

namespace {

// Checks who owns what among reference-counted objects, results and images, and then the image
// format registry and the named image store. Wrapping a result or an image in a value adds a
// reference, so the tests give back two: the value's with qv_value_free and their own with the
// matching release call. text_of makes values comparable as strings, frees the buffer it was given
// and shows a null one as "<null>". The format registry and the store take no runtime and outlive
// a single test, so their test clears the store and works from the format count it finds.
std::string text_of(qv_value v) {
    char* s = qv_value_to_string(v);
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

int g_destroyed;
// Only counts and frees nothing, because the object it is used with lives on the stack.
void count_destroy(qv_object*) { ++g_destroyed; }
const qv_object_class k_counted = {.name = "contado", .destroy = count_destroy};

TEST(Objects, DestroyedOnlyWhenTheCountLeavesOne) {
    // On the stack, so it can still be examined, and even released once more, after its destroy
    // function has run.
    qv_object o;
    g_destroyed = 0;
    // Initialising gives the first reference; with the retain there are two, so it takes the
    // second release to destroy the object.
    qv_object_init(&o, &k_counted);
    qv_object_retain(&o);
    qv_object_release(&o);
    EXPECT_EQ(g_destroyed, 0);
    qv_object_release(&o);
    EXPECT_EQ(g_destroyed, 1);
    qv_object_release(&o);  // an over-release must not destroy twice
    EXPECT_EQ(g_destroyed, 1);
    qv_object_retain(nullptr);
    qv_object_release(nullptr);
    EXPECT_EQ(qv_object_refs(nullptr), 0);
}

TEST(Results, HoldTheirOwnCopies) {
    qv_value t = qv_value_text("abc");
    qv_result* r = qv_result_ok(t);
    // Freed before the result is read: the result must have copied the text.
    qv_value_free(&t);
    qv_value v = qv_value_result(r);
    qv_result_release(r);  // the value now holds the only reference
    EXPECT_EQ(text_of(v), "Ok(abc)");
    EXPECT_TRUE(qv_value_is_ok(v));
    EXPECT_FALSE(qv_value_is_err(v));
    EXPECT_STREQ(qv_value_type_name(v), "resultado (ok)");
    EXPECT_TRUE(qv_value_truthy(v));
    qv_value_free(&v);

    // A null message is replaced by the word "erro", so an error result still has something to
    // show.
    qv_result* e = qv_result_err_text(nullptr);
    qv_value ve = qv_value_result(e);
    EXPECT_EQ(text_of(ve), "Erro(erro)");
    EXPECT_STREQ(qv_value_type_name(ve), "resultado (erro)");
    EXPECT_FALSE(qv_value_truthy(ve));
    qv_result* five = qv_result_ok(qv_value_integer(5));
    qv_value v5 = qv_value_result(five);
    EXPECT_EQ(text_of(v5), "Ok(5)");
    EXPECT_FALSE(qv_value_equals(v5, ve));
    qv_result* five_again = qv_result_ok(qv_value_integer(5));
    qv_value v5b = qv_value_result(five_again);
    // The two results are separate objects, so equality goes by what they hold and not by address.
    EXPECT_TRUE(qv_value_equals(v5, v5b));
    // Two loops for two sets of references: the creator's on each result, then the one held by
    // each value.
    for (qv_result* x : {e, five, five_again}) qv_result_release(x);
    for (qv_value* x : {&ve, &v5, &v5b}) qv_value_free(x);
    EXPECT_FALSE(qv_value_is_ok(qv_value_integer(1)));
    EXPECT_EQ(qv_value_result(nullptr).kind, QV_NONE);
}

TEST(Results, LongHeldTextIsCutAtACharacter) {
    std::string s;
    // Each character takes two bytes in UTF-8, so the text is 400 bytes long and a cut at an odd
    // byte would split a character.
    for (int i = 0; i < 200; ++i) s += "ã";
    qv_result* r = qv_result_err_text(s.c_str());
    qv_value v = qv_value_result(r);
    std::string text = text_of(v);
    // "Erro(" + 254 bytes (127 characters) + ")": never half a character.
    EXPECT_EQ(text.size(), 5u + 254u + 1u);
    qv_result_release(r);
    qv_value_free(&v);
}

TEST(Images, CreationLimitsAndPixels) {
    EXPECT_EQ(qv_image_new(0, 5, 3), nullptr);
    EXPECT_EQ(qv_image_new(5, 5, 2), nullptr);
    // 100000 x 100000 x 4 is 40 billion bytes; the request is refused with a null result.
    EXPECT_EQ(qv_image_new(100000, 100000, 4), nullptr) << "past the size cap";
    EXPECT_FALSE(qv_image_size_ok(16384, 16384, 4 + 1));
    // 16384 x 16384 x 4 is exactly 2^30 bytes, which is still accepted.
    EXPECT_TRUE(qv_image_size_ok(16384, 16384, 4));
    qv_image* grey = qv_image_new(4, 3, 1);
    ASSERT_NE(grey, nullptr);
    // A one-channel image keeps a single brightness: pure red reads back as 76 in all three
    // colours, in line with the usual red weight of 0.299 (255 x 0.299 = 76.2). The alpha of 9 is
    // not kept, and reading gives 255.
    ASSERT_TRUE(qv_image_set_pixel(grey, 1, 2, 255, 0, 0, 9));
    uint8_t r, g, b, a;
    ASSERT_TRUE(qv_image_get_pixel(grey, 1, 2, &r, &g, &b, &a));
    EXPECT_EQ(r, 76);
    EXPECT_EQ(g, 76);
    EXPECT_EQ(b, 76);
    EXPECT_EQ(a, 255);
    // The image is 4 wide, so x = 4 is the first column outside.
    EXPECT_FALSE(qv_image_set_pixel(grey, 4, 0, 1, 1, 1, 1));
    EXPECT_FALSE(qv_image_get_pixel(grey, -1, 0, &r, nullptr, nullptr, nullptr));
    qv_image* rgba = qv_image_new(2, 2, 4);
    qv_image_set_pixel(rgba, 1, 1, 1, 2, 3, 4);
    qv_image* copy = qv_image_clone(rgba);
    qv_image_get_pixel(copy, 1, 1, &r, &g, &b, &a);
    // Packs the channels into one number, 1 + 20 + 300 + 4000, so that two swapped channels would
    // change it.
    EXPECT_EQ(r + g * 10 + b * 100 + a * 1000, 4321);
    qv_value v = qv_value_image(copy);
    EXPECT_EQ(text_of(v), "[imagem 2x2]");
    EXPECT_EQ(qv_value_as_image(v), copy);
    qv_value_free(&v);
    for (qv_image* i : {grey, rgba, copy}) qv_image_release(i);
}

// An image's version moves with every access that may write its pixels and with nothing
// that only reads them, and no two images share one, not even one made where another was
// freed: a picture is told current by the image and its version alone.
TEST(Images, TheVersionMovesWithEveryWrite) {
    qv_image* img = qv_image_new(3, 2, 4);
    ASSERT_NE(img, nullptr);
    // A live image never shows version 0 here, which leaves 0 free to mean that there is no image.
    EXPECT_NE(qv_image_version(img), 0u);
    EXPECT_EQ(qv_image_version(nullptr), 0u);
    struct Case {
        const char* access;
        void (*apply)(qv_image*);
        bool moves;
    } cases[] = {
        {"qv_image_data", [](qv_image* i) { qv_image_data(i)[0] = 7; }, true},
        {"qv_image_set_pixel", [](qv_image* i) { qv_image_set_pixel(i, 2, 1, 1, 2, 3, 4); }, true},
        {"qv_image_set_pixel outside", [](qv_image* i) { qv_image_set_pixel(i, 3, 0, 1, 1, 1, 1); },
         false},
        {"qv_image_data_const", [](qv_image* i) { (void)qv_image_data_const(i)[0]; }, false},
        {"qv_image_get_pixel",
         [](qv_image* i) { qv_image_get_pixel(i, 0, 0, nullptr, nullptr, nullptr, nullptr); },
         false},
        {"a clone made of it", [](qv_image* i) { qv_image_release(qv_image_clone(i)); }, false},
    };
    for (const Case& c : cases) {
        uint64_t before = qv_image_version(img);
        c.apply(img);
        // Whether the version changed is compared with the table, so a read that moves it fails
        // just like a write that does not. The image is shared by the cases, hence the version
        // taken before each one.
        EXPECT_EQ(qv_image_version(img) != before, c.moves) << c.access;
    }
    qv_image* copy = qv_image_clone(img);
    EXPECT_NE(qv_image_version(copy), qv_image_version(img));
    // Kept as a number because the copy is released next. The new image has the same size and may
    // be given the same address, a case in which the pointer could not tell the two apart.
    uint64_t gone = qv_image_version(copy);
    qv_image_release(copy);
    qv_image* again = qv_image_new(3, 2, 4);
    EXPECT_NE(qv_image_version(again), gone);
    EXPECT_NE(qv_image_version(again), qv_image_version(img));
    qv_image_release(again);
    qv_image_release(img);
}

// Ignores the path, so the loads below need no file on disk: what is tested is the choice of the
// handler by extension.
qv_image* load_marker(const char*) { return qv_image_new(1, 1, 1); }
bool save_ok(const qv_image*, const char*) { return true; }

TEST(Images, FormatRegistryAndNamedStore) {
    // Registered in upper case, yet it also serves x.png, and registering "png" later replaces it:
    // extensions are matched without regard to case.
    ASSERT_TRUE(qv_image_register_format("PNG", load_marker, save_ok));
    EXPECT_FALSE(qv_image_register_format("", load_marker, save_ok));
    uint32_t before = qv_image_format_count();
    qv_image* img = qv_image_load("/tmp/photo.PNG");
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(qv_image_save(img, "x.png"));
    EXPECT_EQ(qv_image_load("/tmp/noextension"), nullptr);
    EXPECT_EQ(qv_image_load("/tmp/ends."), nullptr);
    EXPECT_FALSE(qv_image_save(img, "x.unknown"));
    // Fills the registry up to 24 from whatever number is there already, so that the next new name
    // finds it full.
    for (int i = 0; qv_image_format_count() < 24; ++i)
        ASSERT_TRUE(qv_image_register_format(("f" + std::to_string(i)).c_str(), nullptr, nullptr));
    EXPECT_FALSE(qv_image_register_format("onemore", nullptr, nullptr));
    EXPECT_TRUE(qv_image_register_format("png", load_marker, nullptr)) << "replacing still works";
    EXPECT_GE(qv_image_format_count(), before);

    qv_image_store_clear();
    qv_image* other = qv_image_new(2, 2, 3);
    // Slots are numbered from 1, since 0 is the answer for a refused image.
    EXPECT_EQ(qv_image_store_put("gato.png", img), 1);
    EXPECT_EQ(qv_image_store_put("gato.png", other), 1) << "same name, same slot";
    EXPECT_EQ(qv_image_store_put("", img), 2);
    EXPECT_STREQ(qv_image_store_name(2), "imagem");
    // Neither the directory nor the extension counts in a lookup: img/gato.bmp finds what was
    // stored as gato.png.
    for (const char* name : {"gato", "gato.png", "img/gato.png", "img/gato.bmp"})
        EXPECT_EQ(qv_image_store_get(name), other) << name;
    EXPECT_EQ(qv_image_store_get("cão"), nullptr);
    // Slots 1 and 2 are taken, so these 30 names fill the store to its limit of 32.
    for (int i = 3; i <= 32; ++i)
        EXPECT_EQ(qv_image_store_put(("n" + std::to_string(i)).c_str(), img), i);
    EXPECT_EQ(qv_image_store_put("overflow", img), 0);
    EXPECT_EQ(qv_image_store_put("x", nullptr), 0);
    EXPECT_EQ(qv_image_store_at(33), nullptr);
    // One reference is the test's own and 31 belong to slots 2 to 32. Slot 1 no longer counts:
    // storing other there gave back its reference to img.
    EXPECT_EQ(qv_object_refs(&img->header), 1 + 31);
    qv_image_store_clear();
    EXPECT_EQ(qv_object_refs(&img->header), 1);
    EXPECT_EQ(qv_image_store_count(), 0);
    qv_image_release(img);
    qv_image_release(other);
}

}  // namespace
