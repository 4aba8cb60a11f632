// Block measuring and layout: label parts, row heights, sockets, mouths, stack slots and
// the glide of blocks that move inside their stack.
#include <cstring>
#include <string>

#include "layout/layout.h"
#include "screen_fixture.h"

namespace {

// Creates a block type with the first n_in of three shared ports and gives it the label template.
// The port table holds three entries, so n_in must stay within 0 to 3. A type that could not be
// created comes back as null without a label, which is why callers assert on the result.
qv_type_block* test_type(qv_rt* rt, const char* name, int n_in, const char* label) {
    static const qv_port_desc ports[] = {{"a", 0}, {"b", 0}, {"terceiro", 0}};
    qv_type_block* t = qv_type_block_create(rt, name, ports, (uint32_t)n_in, nullptr, 0, nullptr);
    if (t) qv_type_block_set_label(t, label, nullptr);
    return t;
}

TEST(BlockLayout, ShapesGetTheirBaseSizes) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"blocks": [{"type": "Events.WhenRun", "id": "hat"},
                             {"type": "Stage.Clear", "id": "clear"},
                             {"type": "Control.Repeat", "id": "c1"},
                             {"type": "Control.IfElse", "id": "c2"}]},
                {"blocks": [{"type": "Number.Pi", "id": "pi"}]},
                {"blocks": [{"type": "Control.Forever", "id": "forever", "mouths": [[
                    {"type": "Stage.Clear", "id": "in1"}, {"type": "Stage.Clear"}]]}]}])");
    struct Case {
        const char* id;
        float w, h, top, row;
    };
    // A block is as wide as its label plus 10 on either side, but never narrower than its shape's
    // floor: 64 for a plain block, 112 for a hat, 24 for a reporter.
    float clear_w = std::max(10 + tw("apague tudo") + 10, 64.0f);
    float hat_w = std::max(10 + tw("quando a bandeira for clicado") + 10, 112.0f);
    // Heights add up from fixed pieces: a 36 row, 22 for an empty mouth, 26 for a middle arm and
    // 22 for the bottom arm. The repeat is 36 + 22 + 22 = 80 and the if-else 36 + 22 + 26 + 22 +
    // 22 = 128. The hat adds an 18 cap above its row, giving 54.
    const Case cases[] = {
        {"clear", clear_w, 36, 0, 36},
        {"hat", hat_w, 54, 18, 36},
        {"c1", 150, 80, 0, 36},
        {"c2", 150, 128, 0, 36},
        {"pi", std::max(10 + tw("pi") + 10, 24.0f), 24, 0, 24},
        // A mouth holding two 36-high blocks.
        {"forever", 150, 36 + 72 + 22, 0, 36},
    };
    for (const Case& c : cases) {
        const ed_block& b = s.blk(c.id);
        EXPECT_FLOAT_EQ(b.w, c.w) << c.id;
        EXPECT_FLOAT_EQ(b.h, c.h) << c.id;
        EXPECT_FLOAT_EQ(b.top, c.top) << c.id;
        EXPECT_FLOAT_EQ(b.row_h, c.row) << c.id;
    }
    // The stack is placed downwards from its stored position; mouths at (x + 16, mouth y).
    const ed_block& hat = s.blk("hat");
    // The next block starts below the hat's full 54, cap included, and not just below its 36 row.
    EXPECT_FLOAT_EQ(s.blk("clear").ly, hat.ly + 54);
    EXPECT_FLOAT_EQ(s.blk("c1").ly, hat.ly + 54 + 36);
    EXPECT_FLOAT_EQ(s.blk("c2").mouth_y[1], 36 + 22 + 26);
    const ed_block& forever = s.blk("forever");
    EXPECT_FLOAT_EQ(s.blk("in1").lx, forever.lx + 16);
    EXPECT_FLOAT_EQ(s.blk("in1").ly, forever.ly + 36);
    EXPECT_FLOAT_EQ(forever.mouth_h[0], 72);
}

TEST(BlockLayout, LiteralSocketsFollowTheirText) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"blocks": [{"type": "Control.Repeat", "id": "empty", "inputs": [""]},
                             {"type": "Control.Repeat", "id": "ten"},
                             {"type": "IO.Print", "id": "three", "inputs": ["a\nbb\nccc", ""]}]}])");
    // An empty literal still gets a 28 by 21 socket. With the 8 a row adds around its socket that
    // makes only 29, so the row stays at its 36 minimum and the socket is centred at (36 - 21) / 2
    // = 7.5.
    const ed_block& e = s.blk("empty");
    EXPECT_FLOAT_EQ(e.row_h, 36);
    EXPECT_FLOAT_EQ(e.in_w[0], 28);
    EXPECT_FLOAT_EQ(e.in_h[0], 21);
    EXPECT_FLOAT_EQ(e.in_y[0], 7.5f);
    EXPECT_FLOAT_EQ(e.in_x[0], 10 + tw("repita") + 5);
    // This block was built without inputs, so its socket is measured around the default text "10".
    const ed_block& t = s.blk("ten");
    EXPECT_FLOAT_EQ(t.in_w[0], std::max(tw("10") + 16, 28.0f));
    EXPECT_FLOAT_EQ(t.in_h[0], 21);
    const ed_block& p = s.blk("three");
    EXPECT_FLOAT_EQ(p.in_h[0], 51);
    EXPECT_FLOAT_EQ(p.row_h, 59);
    // The widest line sets the width, here the last one, with 16 of padding and the same floor of
    // 28.
    EXPECT_FLOAT_EQ(p.in_w[0], tw("ccc") + 16 > 28 ? tw("ccc") + 16 : 28);
    EXPECT_FLOAT_EQ(p.h, 59);
}

TEST(BlockLayout, PluggedReportersAndStackSlotsGrowTheirHolder) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"blocks": [{"type": "IO.Print", "id": "print", "inputs": [
                    {"type": "Math.Add", "id": "add", "inputs": ["1", "2"]}, ""]}]}])");
    const ed_block& print = s.blk("print");
    const ed_block& add = s.blk("add");
    EXPECT_FLOAT_EQ(add.h, 29);  // a 21-high literal raises the reporter row to 29
    // A plugged reporter replaces the literal's measure: the socket takes exactly the reporter's
    // size, with no text padding. The growth passes outwards, from the 21 literal to the 29
    // reporter to the 37 row of the holder, so inner blocks must be measured first.
    EXPECT_FLOAT_EQ(print.in_w[0], add.w);
    EXPECT_FLOAT_EQ(print.in_h[0], add.h);
    EXPECT_FLOAT_EQ(print.row_h, 37);
    // Plugged blocks are positioned in the same coordinates as their holder, so the holder's
    // position plus the socket's offset gives theirs directly.
    EXPECT_FLOAT_EQ(add.lx, print.lx + print.in_x[0]);
    EXPECT_FLOAT_EQ(add.ly, print.ly + print.in_y[0]);
    EXPECT_FLOAT_EQ(print.in_y[0], (37 - 29) / 2.0f);
}

TEST(BlockLayout, TemplateMarksAndUnplacedInputs) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    // The types have to exist in the screen's runtime before the build below names them.
    qv_rt* rt = edh::runtime(s.h);
    ASSERT_NE(test_type(rt, "Test.Mark5", 2, "x %5 y"), nullptr);
    ASSERT_NE(test_type(rt, "Test.Three", 3, "%1 e %2"), nullptr);
    std::string many;
    // Each %9 names an input that the type does not have and leaves no part behind, so this label
    // asks for 45 text parts, more than a block can keep.
    for (int i = 0; i < 45; ++i) many += "w %9 ";
    ASSERT_NE(test_type(rt, "Test.Many", 0, many.c_str()), nullptr);
    s.build(R"([{"blocks": [{"type": "Test.Mark5", "id": "m5"}, {"type": "Test.Three", "id": "t3"},
                             {"type": "Test.Many", "id": "many"}]}])");
    const ed_block& m5 = s.blk("m5");
    // "x", "y", then the two unplaced inputs with their port names.
    ASSERT_EQ(m5.part_count, 6);
    EXPECT_EQ(m5.parts[0].input, -1);
    EXPECT_EQ(m5.parts[1].input, -1);
    EXPECT_EQ(std::string(m5.parts[2].text, (size_t)m5.parts[2].len), "a");
    EXPECT_EQ(m5.parts[3].input, 0);
    const ed_block& t3 = s.blk("t3");
    // Marks count from 1 while part inputs count from 0: %1 gives input 0. The third input has no
    // mark, so its port name and its socket are appended, making 3 + 2 = 5 parts.
    ASSERT_EQ(t3.part_count, 5);
    EXPECT_EQ(t3.parts[0].input, 0);
    EXPECT_EQ(std::string(t3.parts[1].text, (size_t)t3.parts[1].len), "e");
    EXPECT_EQ(t3.parts[2].input, 1);
    EXPECT_EQ(std::string(t3.parts[3].text, (size_t)t3.parts[3].len), "terceiro");
    EXPECT_EQ(t3.parts[4].input, 2);
    EXPECT_FLOAT_EQ(t3.parts[1].px, t3.parts[0].px + t3.parts[0].pw + 5);
    // Parts beyond the limit are dropped and the count stops at the array's size.
    EXPECT_EQ(s.blk("many").part_count, ED_LABEL_PARTS);
}

TEST(BlockLayout, LongLiteralLinesAreCutOnACharacterBoundary) {
    char out[64];
    std::string line(47, 'a');
    line += "çb";  // the two bytes of ç are 47 and 48
    // The line has 50 bytes. A cut after 48 would keep only half of the ç, so the cut moves back
    // to 47 and "=" marks that text was left out.
    ASSERT_TRUE(text_line(line.c_str(), 0, out, sizeof out));
    EXPECT_EQ(std::string(out), std::string(47, 'a') + "=");
    ASSERT_TRUE(text_line("ab\ncd", 1, out, sizeof out));
    EXPECT_STREQ(out, "cd");
    EXPECT_FALSE(text_line("ab\ncd", 2, out, sizeof out));
    std::string exact(48, 'x');
    // A line of exactly 48 bytes still fits and gets no mark.
    ASSERT_TRUE(text_line(exact.c_str(), 0, out, sizeof out));
    EXPECT_EQ(std::string(out), exact);
}

// A block inserted above makes the blocks below glide; moving the whole stack does not.
TEST(BlockLayout, BlocksBelowAnInsertGlideButAMovedStackDoesNot) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun", "id": "hat"},
                             {"type": "Stage.Clear", "id": "a"}]},
                {"x": 400, "y": 40, "blocks": [{"type": "Stage.Clear", "id": "loose"}]}])");
    ed_state* ed = s.ed();
    // Motion must be on for a glide to run, and the fixed clock gives the glide a known start to
    // compare with at the end.
    ed->reduce_motion = 0;
    ed->frame_ms = 5000;
    ed_pool* pool = s.pool();
    int32_t hat = edh::block(s.h, "hat"), a = edh::block(s.h, "a");
    int32_t loose = edh::block(s.h, "loose");
    float before = pool->blocks[a].ly;
    // The loose block has to leave the list of top blocks before it is linked under the hat, or it
    // would be both a stack of its own and part of another.
    top_remove(pool, loose);
    ASSERT_TRUE(attach_insert(pool, hat, 0, loose));
    layout_tab(ed, pool);
    EXPECT_FLOAT_EQ(pool->blocks[a].ly, before + 36);
    float dx, dy;
    blk_slide_off(ed, &pool->blocks[a], &dx, &dy);
    // The layout holds the new position at once and only the drawn offset glides: new position -
    // 36 is where the block stood before the insert.
    EXPECT_FLOAT_EQ(dy, -36);
    ed->frame_ms += 140;
    blk_slide_off(ed, &pool->blocks[a], &dx, &dy);
    EXPECT_LT(dy, 0);
    EXPECT_GT(dy, -36 * 0.5f);  // the curve is past half way at half the time
    ed->frame_ms += 140;
    blk_slide_off(ed, &pool->blocks[a], &dx, &dy);
    // At 280 ms the glide is over and the offset is exactly 0, not merely close to it.
    EXPECT_EQ(dy, 0);

    pool->blocks[hat].y += 100;
    ed->frame_ms += 1;
    layout_tab(ed, pool);
    // The clock now reads 5281, so the unchanged start shows that no new glide began, although the
    // block's absolute position moved by 100.
    EXPECT_EQ(pool->blocks[a].slide_start, 5000u);
    blk_slide_off(ed, &pool->blocks[a], &dx, &dy);
    EXPECT_EQ(dy, 0);
}

}  // namespace

namespace {

// Stack slots nested forty deep are measured once each: the layout ends at once and every
// holder is its chain's height plus the slot's insets.
TEST(BlockLayout, NestedStackSlotsAreMeasuredOnce) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    std::string block = R"({"type": "Stage.Clear", "id": "leaf"})";
    // Wraps from the inside out: c0 holds the leaf and c39 is outermost, each inside the first
    // input of a print block. If every holder measured its content twice, the leaf would be
    // measured at least 2^40 times and the test would not finish.
    for (int i = 0; i < 40; ++i)
        block = R"({"type": "IO.Print", "inputs": [{"type": "Control.StackCode", "id": "c)" +
                std::to_string(i) + R"(", "inputs": [[)" + block + R"(]]}, ""]})";
    s.build(("[{\"blocks\": [" + block + "]}]").c_str());
    const ed_block& inner = s.blk("c0");
    const ed_block& leaf = s.blk("leaf");
    // The slot keeps 6 free on each side of its chain: a 36 leaf gives a 48 slot, and the holder
    // is 24 + 48 + 6 = 78 high.
    EXPECT_FLOAT_EQ(inner.in_h[0], leaf.h + 12);
    EXPECT_FLOAT_EQ(inner.h, 24 + inner.in_h[0] + 6);
    EXPECT_FLOAT_EQ(leaf.lx, inner.lx + inner.in_x[0] + 6);
    EXPECT_FLOAT_EQ(leaf.ly, inner.ly + inner.in_y[0] + 6);
}

}  // namespace
