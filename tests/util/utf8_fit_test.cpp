// Shortening a text to a width: whole characters only, "…" at the end, never past the
// buffer or the width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "quovix/util/utf8.h"

namespace {

// Every character (as UTF-8 starts it) counts 10 wide, "…" included.
float chars10(const char* text) {
    float w = 0;
    for (const char* p = text; *p; ++p) w += ((unsigned char)*p & 0xC0) != 0x80 ? 10.f : 0.f;
    return w;
}

TEST(Utf8Fit, ShortensWholeCharactersAndEndsWithAnEllipsis) {
    struct Case {
        const char* text;
        float max_w;
        size_t size;
        const char* want;
    } cases[] = {
        {"Arquivos", 80, 64, "Arquivos"},
        {"Arquivos", 79, 64, "Arquiv\xE2\x80\xA6"},
        {"ação", 30, 64, "aç\xE2\x80\xA6"},
        {"ação", 20, 64, "a\xE2\x80\xA6"},
        {"ação", 5, 64, "\xE2\x80\xA6"},
        {"", 0, 64, ""},
        {nullptr, 10, 64, ""},
        // the buffer is the bound before the width: "ab" and "…" need 6 bytes
        {"abcdef", 1000, 6, "abcde"},
        {"çççç", 25, 7, "ç\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        quovix::util::utf8_fit(out, c.size, c.text, c.max_w, chars10);
        EXPECT_STREQ(out, c.want) << (c.text ? c.text : "(null)") << " " << c.max_w;
        EXPECT_LT(std::strlen(out), c.size);
        EXPECT_EQ(quovix::util::utf8_valid_prefix(out, std::strlen(out)), std::strlen(out));
    }
}

// Any text, any bound: the longest prefix of whole characters that fits beside "…", found
// with a number of measures that grows with the length's logarithm, not with the length
// (labels are fitted in every frame).
TEST(Utf8Fit, KeepsTheLongestFittingPrefixWithFewMeasures) {
    const char* pieces[] = {"a", "W", "\xC3\xA7", "\xE2\x82\xAC", "\xF0\x9F\x99\x82", " "};
    // Characters of different widths: a prefix's width is the sum of its characters'.
    auto width = [](const char* t) {
        float w = 0;
        for (const unsigned char* p = (const unsigned char*)t; *p; ++p)
            if ((*p & 0xC0) != 0x80) w += *p == 'W' ? 14.f : *p >= 0xF0 ? 18.f : 7.f;
        return w;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        int chars = static_cast<int>(rng() % 300);
        for (int i = 0; i < chars; ++i) text += pieces[rng() % 6];
        float max_w = static_cast<float>(rng() % (chars * 12 + 20));
        size_t size = 4 + rng() % 600;
        // What fits, found by trying every cut from the longest: the definition itself.
        char copy[1024];
        quovix::util::utf8_copy(copy, size, text.c_str());
        std::string want = copy;
        if (width(copy) > max_w) {
            want = "\xE2\x80\xA6";
            size_t n = std::strlen(copy);
            while (n > 0) {
                n = quovix::util::utf8_cut_length(copy, n, n - 1);
                std::string t = std::string(copy, n) + "\xE2\x80\xA6";
                if (n + 4 <= size && width(t.c_str()) <= max_w) {
                    want = t;
                    break;
                }
            }
        }
        int measures = 0;
        char out[1024];
        quovix::util::utf8_fit(out, size, text.c_str(), max_w, [&](const char* t) {
            ++measures;
            return width(t);
        });
        ASSERT_EQ(std::string(out), want) << text << " in " << max_w << ", " << size << " bytes";
        EXPECT_LE(measures, 2 + static_cast<int>(std::ceil(std::log2(text.size() + 2))))
            << text.size() << " bytes";
    }
}

}  // namespace
