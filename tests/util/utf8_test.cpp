// Texts shortened in their middle for messages: they fit their field, keep their start and
// end, and never split a character.
#include <gtest/gtest.h>

#include <string>

#include "quovix/util/utf8.h"

namespace {

using quovix::util::utf8_copy_middle;
using quovix::util::utf8_valid_prefix;

TEST(Utf8Helpers, AShortenedTextKeepsItsStartAndEnd) {
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", mark = "\xE2\x80\xA6";
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += i % 2 ? e : euro;
    struct Case {
        std::string text;
        size_t size;
        std::string start, end;  // what must stay at each side
    } cases[] = {
        {"/tmp/curto.png", 64, "/tmp/curto.png", "/tmp/curto.png"},
        {"/home/" + std::string(300, 'd') + "/nome.png", 120, "/home/ddd", "ddd/nome.png"},
        {accented + "/fim", 41, accented.substr(0, 5), "/fim"},
        {"/" + accented, 40, "/", accented.substr(accented.size() - 5)},
        {std::string(10, 'x'), 5, "xxxx", "xxxx"},  // too small to mark: cut at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char field[512];
        utf8_copy_middle(field, c.size, c.text.c_str());
        std::string out = field;
        EXPECT_LT(out.size(), c.size);
        EXPECT_EQ(utf8_valid_prefix(out.data(), out.size()), out.size()) << "no split character";
        EXPECT_EQ(out.compare(0, c.start.size(), c.start), 0) << out;
        if (c.text.size() < c.size) {
            EXPECT_EQ(out, c.text);
        } else if (c.size >= 6 + mark.size()) {
            EXPECT_NE(out.find(mark), std::string::npos) << out;
            EXPECT_GE(out.size() + 6, c.size - 1) << "the room is used";
            EXPECT_EQ(out.compare(out.size() - c.end.size(), c.end.size(), c.end), 0) << out;
        }
    }
}

}  // namespace
