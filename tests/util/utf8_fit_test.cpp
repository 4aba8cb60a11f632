// Shortening a text to a width: whole characters only, "…" at the end, never past the
// buffer or the width.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
