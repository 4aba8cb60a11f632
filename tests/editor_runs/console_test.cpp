// The console's growth rule and the JSON code handed to code inputs.
#include "quovix/json.h"
#include "quovix/util/utf8.h"
#include "runs_fixture.h"

namespace {

// Walks the string one character at a time: utf8_valid_length gives the size of the character at p
// within the bytes left, and 0 means a broken sequence. A cut inside a character leaves a stray
// continuation byte, which fails here; an empty string passes.
bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t left = s.size();
    while (left) {
        size_t n = quovix::util::utf8_valid_length(p, left);
        if (!n) return false;
        p += n;
        left -= n;
    }
    return true;
}

// Takes over the node and releases it, so callers must not use it afterwards. A null text becomes
// an empty string, which matches none of the expected codes.
std::string code_text(qv_json_node* node) {
    char* text = qv_json_stringify(node);
    std::string s = text ? text : "";
    std::free(text);
    qv_json_release(node);
    return s;
}

}  // namespace

TEST_F(RunsTest, ConsoleKeepsTheNewestOutputWithAMarker) {
    std::string euros;
    // The last 8192 of the 8202 bytes would begin at offset 10, inside the character at 9 to 11,
    // so the cut has to move on to 12 and keeps 8190 bytes.
    for (int i = 0; i < 2734; ++i) euros += "\xE2\x82\xAC";  // 8202 bytes of 3-byte characters
    struct Case {
        const char* name;
        std::string before;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a long text keeps its last 8192 bytes", "",
         std::string(12000, 'a') + std::string(8192, 'b'), "[...]\n" + std::string(8192, 'b')},
        {"no line break to cut at empties the console", std::string(16000, 'c'),
         std::string(1000, 'd'), "[...]\n" + std::string(1000, 'd')},
        {"the oldest whole lines go",
         std::string(600, 'e') + "\n" + std::string(1000, 'f') + "\n" + std::string(14399, 'x') +
             "\n",
         std::string(999, 'g') + "\n",
         "[...]\n" + std::string(14399, 'x') + "\n" + std::string(999, 'g') + "\n"},
        {"a cut never splits a character", "", euros, "[...]\n" + euros.substr(12)},
        {"room enough: appended as it is", "um\n", "dois\n", "um\ndois\n"},
    };
    for (const Case& c : cases) {
        // Writes straight into the buffer, replacing what the previous case left there, so
        // stage_append is the only growth under test.
        std::snprintf(ed->console, ED_CONSOLE_SIZE, "%s", c.before.c_str());
        stage_append(ed, c.text.c_str());
        std::string got = console();
        EXPECT_LE(got.size(), static_cast<size_t>(ED_CONSOLE_SIZE - 2)) << c.name;
        EXPECT_TRUE(valid_utf8(got)) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(RunsTest, CodeInputsCarryTheAttachedBlocksAsJson) {
    clear_tab();
    int32_t stack_code = top(blk("Control.StackCode"), 40);
    EXPECT_EQ(code_text(code_input(ed, pool(), stack_code, 0)), "[]");
    int32_t code = top(blk("Control.Code"), 80);
    EXPECT_EQ(code_text(code_input(ed, pool(), code, 0)), "null");
    // The typed text "3" is expected in the JSON as the number 3, and the empty second input of
    // IO.Print as null.
    int32_t repeat = blk("Control.Repeat", "3");
    mouth(repeat, 0, {blk("IO.Print", "oi", "")});
    arg(code, 0, repeat);
    EXPECT_EQ(code_text(code_input(ed, pool(), code, 0)),
              "{\"type\":\"Control.Repeat\",\"inputs\":[3],\"mouths\":[[{\"type\":\"IO.Print\","
              "\"inputs\":[\"oi\",null]}]]}");
    // The code reaches the running block as its input's value.
    flag_stack(120, {print("c", code)});
    run_flag(ed);
    slices(3);
    EXPECT_NE(console().find("\"Control.Repeat\""), std::string::npos);
}
