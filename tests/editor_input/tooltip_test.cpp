// The Alt tooltip: shown only with Alt over a block whose type has documentation, kept while
// the pointer stays on the block after Alt is released, pulled left at the window's edge.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_fixture.h"

namespace {
constexpr int k_alt = 4;

// Runs in the source tree, where the libraries' source files are found by their
// documentation rows' relative paths.
struct in_source_tree {
    char saved[4096] = "";
    in_source_tree() {
        if (!getcwd(saved, sizeof saved)) saved[0] = 0;
        EXPECT_EQ(chdir(QV_SOURCE_DIR), 0);
    }
    ~in_source_tree() {
        if (saved[0]) EXPECT_EQ(chdir(saved), 0);
    }
};

// Line `number` (1-based) of a code tab's text.
std::string line_of(const ed_code_doc& code, int32_t number) {
    std::string text(code.text ? code.text : "", (size_t)code.length);
    size_t at = 0;
    for (int32_t n = 1; n < number && at != std::string::npos; ++n) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST(Tooltip, AltShowsKeepsAndHides) {
    in_source_tree here;
    Input in;
    const qv_meta* meta = qv_meta_find("IO.Print");
    ASSERT_NE(meta, nullptr);
    char path[1200];
    ASSERT_TRUE(qv_meta_resolve_file(meta->source, path, sizeof path)) << meta->source;
    int32_t line = qv_meta_line(meta);
    ASSERT_GT(line, 1);
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    float x, y;
    in.to_window(in.blk("p").lx + 4, in.blk("p").ly + 4, &x, &y);
    in.move(x, y);
    EXPECT_FALSE(ed->tip.shown);
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(ed->tip.shown);
    EXPECT_EQ(ed->tip.block, in.id("p"));
    EXPECT_NE(ed->tip.title[0], 0);
    EXPECT_EQ(std::string(ed->tip.location), std::string(path) + ":" + std::to_string(line));
    EXPECT_EQ(ed->tip.line, line);
    EXPECT_FLOAT_EQ(ed->tip.w, 600);
    in.move(x + 2, y);  // Alt released, still on the block
    EXPECT_TRUE(ed->tip.shown);
    const ed_view_rect& v = ed->view_rects[1];
    in.move(v.x + v.w - 20, v.y + v.h - 20);  // empty workspace
    EXPECT_FALSE(ed->tip.shown);

    // Its node carries the title, the location and the button that opens the source.
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(ed->tip.shown);
    qv_a11y_tree* tree = ed->a11y_tree;
    int32_t tip = qv_a11y_find(tree, -1, QV_A11Y_TOOLTIP, ed->tip.title, 0);
    ASSERT_GE(tip, 0);
    EXPECT_STREQ(qv_a11y_node(tree, tip)->value, ed->tip.location);
    int32_t open = qv_a11y_find(tree, tip, QV_A11Y_BUTTON, "Abrir o código nesta linha", 0);
    ASSERT_GE(open, 0);
    EXPECT_STREQ(qv_a11y_node(tree, open)->value, ed->tip.source);
    ed->status[0] = 0;
    ASSERT_EQ(qv_a11y_do_action(tree, open, QV_A11Y_ACTIVATE), 1);
    EXPECT_FALSE(ed->tip.shown);
    // The source opens in a code tab at the line of the type's function.
    ASSERT_EQ(in.tab()->cls, ED_TAB_CODE) << ed->status;
    const ed_code_doc& code = in.tab()->code;
    EXPECT_STREQ(code.path, path);
    EXPECT_EQ(code.target_line, line);
    std::string at = line_of(code, code.target_line);
    EXPECT_NE(at.find(std::string(meta->function) + "("), std::string::npos) << at;
}

TEST(Tooltip, PulledLeftAtTheWindowsEdge) {
    Input in;
    in.move(0, 0);
    const ed_view_rect& v = in.ed()->view_rects[1];
    char json[256];
    std::snprintf(json, sizeof json,
                  R"([{"x": %g, "y": 60, "blocks": [{"type": "IO.Print", "id": "p"}]}])",
                  v.w - 150.0);
    in.build(json);
    in.move(0, 0);
    float x, y;
    in.to_window(in.blk("p").lx + 4, in.blk("p").ly + 4, &x, &y);
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(in.ed()->tip.shown);
    EXPECT_FLOAT_EQ(in.ed()->tip.x, 1280 - 600 - 8);
}
