// The growable text every writer appends to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quovix/util/text_buffer.h"

namespace {

using quovix::util::text_buffer;

TEST(TextBuffer, GrowsFromTheFirstCapacityByDoubling) {
    struct Case {
        size_t first;
        size_t piece;
        size_t capacity;  // after the piece
    };
    text_buffer b(64);
    size_t length = 0;
    for (const Case& c :
         {Case{64, 10, 64}, Case{64, 53, 64}, Case{64, 1, 128}, Case{64, 500, 1024}}) {
        ASSERT_TRUE(b.put(std::string(c.piece, 'a').c_str()));
        length += c.piece;
        EXPECT_EQ(b.length, length);
        EXPECT_EQ(b.capacity, c.capacity) << "after " << length << " bytes";
        EXPECT_EQ(b.data[b.length], '\0');
    }
    // A first piece larger than the first capacity gets the first doubling that holds it.
    text_buffer big(128);
    ASSERT_TRUE(big.put(std::string(300, 'b').c_str()));
    EXPECT_EQ(big.capacity, 512u);
}

TEST(TextBuffer, AFailedTextDropsTheRestAndReleasesNull) {
    text_buffer b(16, 64);  // at most 64 bytes with the NUL
    ASSERT_TRUE(b.put(std::string(40, 'x').c_str()));
    EXPECT_FALSE(b.put(std::string(40, 'y').c_str()));
    EXPECT_TRUE(b.failed);
    EXPECT_FALSE(b.put('z'));  // nothing more lands once it failed, even what would fit
    EXPECT_EQ(std::string(b.text()), std::string(40, 'x'));
    EXPECT_EQ(b.release(), nullptr);

    text_buffer exact(16, 64);
    EXPECT_TRUE(exact.put(std::string(63, 'x').c_str()));
    EXPECT_FALSE(exact.failed);
}

TEST(TextBuffer, HandsOverTheWholeText) {
    text_buffer empty;
    char* e = empty.release();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    std::free(e);

    text_buffer b(8);
    std::string long_piece(1000, 'q');
    ASSERT_TRUE(b.printf("<%s:%d>", long_piece.c_str(), 42));  // never cut at a fixed size
    ASSERT_TRUE(b.reserve(3));
    b.append_reserved("abc", 3);
    EXPECT_EQ(std::string(b.text()), "<" + long_piece + ":42>abc");
    char* s = b.release();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "<" + long_piece + ":42>abc");
    std::free(s);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
}

}  // namespace
