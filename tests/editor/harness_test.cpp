// The harness itself: what a stack description stores into the blocks and what its dump
// writes back, for texts longer than the blocks' fields.
#include <gtest/gtest.h>

#include <string>

#include "ed.h"
#include "edharness.h"
#include "quovix/util/utf8.h"

namespace {

// Builds block stacks from JSON through the editor harness, then looks at what was stored in the
// blocks and what the dump prints. The first test gives the fields texts that are too long and
// compares the bytes kept; the second nests blocks deeply and looks for one very long line in the
// dump. The texts use characters of two to four bytes, so a cut in the wrong place shows up as
// broken UTF-8.
std::string repeat(const std::string& piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += piece;
    return s;
}

bool valid_utf8(const std::string& s) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t n = quovix::util::utf8_valid_length(u + i, s.size() - i);
        // A length of 0 marks an invalid sequence; going on would add nothing to i and the loop
        // would never end.
        if (!n) return false;
        i += n;
    }
    return true;
}

// A text longer than its field keeps the whole characters that fit, never half of one.
TEST(Harness, BlockTextsAreCutOnCharacterBoundaries) {
    edh::harness* h = edh::open();
    ASSERT_NE(h, nullptr);
    enum field { input, literal, type_name };
    // Input and type name hold at most 63 bytes: 61 letters and a two-byte character fit exactly,
    // but after 62 letters that character is dropped. "Nao.Existe" is 10 bytes, so 17 characters
    // of three bytes bring it to 61, and one more would need 64.
    struct Case {
        field where;
        std::string text;
        size_t kept;  // bytes of the text the field keeps
    } cases[] = {
        {input, repeat("a", 62) + "é", 62},
        {input, repeat("a", 61) + "€", 61},
        {input, repeat("a", 60) + "😀", 60},
        {input, repeat("a", 61) + "é", 63},
        {input, repeat("é", 40), 62},
        {literal, repeat("a", 510) + "é", 510},
        {literal, repeat("a", 509) + "😀", 509},
        {literal, repeat("ç", 300), 510},
        {type_name, "Nao.Existe" + repeat("é", 30), 62},
        {type_name, "Nao.Existe" + repeat("€", 30), 61},
    };
    for (const Case& c : cases) {
        // The text goes into the JSON unescaped, which works because no case contains a quote or a
        // backslash. The id "b" is how the block is found again after the build.
        std::string block =
            c.where == input ? R"({"type": "IO.Print", "inputs": [")" + c.text + R"("], "id": "b"})"
            : c.where == literal
                ? R"({"type": "Literal.Text", "literal": ")" + c.text + R"(", "id": "b"})"
                : R"({"type": ")" + c.text + R"(", "id": "b"})";
        std::string why;
        ASSERT_EQ(
            edh::build(h, (R"({"clear": true, "stacks": [{"blocks": [)" + block + "]}]}").c_str(),
                       &why),
            1)
            << why;
        const ed_block& b = edh::editor(h)->tabs[0].pool.blocks[edh::block(h, "b")];
        std::string stored = c.where == input     ? b.input_text[0]
                             : c.where == literal ? b.literal
                                                  : b.type_name;
        EXPECT_EQ(stored, c.text.substr(0, c.kept)) << c.text;
        EXPECT_TRUE(valid_utf8(stored)) << stored;
    }
    edh::close(h);
}

// A deeply nested block with sixteen long texts is dumped whole: its line is not cut.
TEST(Harness, TheDumpWritesLongLinesWhole) {
    edh::harness* h = edh::open();
    ASSERT_NE(h, nullptr);
    // 62 bytes fit in an input field, so whatever is missing from the dump was lost by the dump
    // and not when the text was stored.
    std::string text = repeat("é", 31);
    std::string inner = R"({"type": "Nao.Existe", "inputs": [)";
    for (int k = 0; k < ED_MAX_INPUTS; ++k) inner += (k ? ", \"" : "\"") + text + "\"";
    inner += "]}";
    // Each round makes the previous block the first input of a new Math.Add, leaving the long
    // block 150 levels further down.
    for (int level = 0; level < 150; ++level)
        inner = R"({"type": "Math.Add", "inputs": [)" + inner + R"(, "1"]})";
    std::string why;
    ASSERT_EQ(edh::build(h,
                         (R"({"clear": true, "stacks": [{"blocks": [{"type": "IO.Print", )"
                          R"("inputs": [)" +
                          inner + "]}]}]}")
                             .c_str(),
                         &why),
              1)
        << why;
    std::string dump = edh::dump(h);
    EXPECT_TRUE(valid_utf8(dump));
    std::string line;
    for (int k = 0; k < ED_MAX_INPUTS; ++k) line += " [" + std::to_string(k) + "]=\"" + text + "\"";
    // The newline straight after the last input proves that the line was not cut. The indentation
    // before the type name is not compared, and a failure prints only the size of the dump.
    EXPECT_NE(dump.find(" Nao.Existe" + line + "\n"), std::string::npos) << dump.size();
    edh::close(h);
}

}  // namespace
