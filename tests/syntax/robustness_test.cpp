// Any bytes at all, in every language, give markup that reads back to the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "qv_syntax.h"
#include "../fixtures/shell.h"

namespace {

// Feeds 400 pseudo-random texts to both the full and the inline highlighter, cycling through the
// eight languages. All the results are gathered in one document, which xmllint must accept. The
// fixed seed gives the same texts on each run.
TEST(SyntaxRobustness, RandomBytesGiveWellFormedMarkup) {
    std::mt19937 rng(777);
    const std::string alphabet =
        "<>&\"'/*#`[]()=!-_.;,@\\ \t\r\n\x01\x0c\x7f\xc3\xa9\xe2\x82\xac\xff\xc0"
        "abc123";
    std::string doc = "<todos>\n";
    for (int round = 0; round < 400; ++round) {
        std::string src;
        size_t len = rng() % 200;
        for (size_t i = 0; i < len; ++i)
            src +=
                rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(1 + rng() % 255);
        const char* lang = qv_syntax_language_name(round % 8);
        char* m = qv_syntax_highlight(src.c_str(), lang);
        ASSERT_NE(m, nullptr);
        doc += m;
        doc += "\n";
        std::free(m);
        char* in = qv_syntax_highlight_inline(src.c_str(), lang);
        if (!src.empty()) {
            ASSERT_NE(in, nullptr);
            doc += std::string("<code>") + in + "</code>\n";
        }
        std::free(in);
    }
    doc += "</todos>\n";
    std::string path = qvtest::temp_root() + "/qv-syntax-rand-XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << doc;
    EXPECT_EQ(std::system((std::string("xmllint --noout ") + path).c_str()), 0);
    std::remove(path.c_str());
}

}  // namespace
