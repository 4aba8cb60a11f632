// Block specs: labels and defaults, editor shapes, literals, colours and what the palette
// hides, against the language libraries the harness registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ed.h"
#include "edharness.h"

namespace {

class Specs : public ::testing::Test {
  protected:
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;

    void SetUp() override {
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
    }
    void TearDown() override { edh::close(h); }
    qv_type_block* type(const char* name) { return qv_type_block_find(ed->runtime, name); }
};

TEST(SpecTable, LiteralsBecomeValuesByTheInputsKind) {
    struct Case {
        const char* text;
        uint32_t kind;
        uint32_t want_kind;
        double number;
        const char* want_text;
    } cases[] = {
        {"7", 0, QV_INTEGER, 7, nullptr},
        {"7.0", 0, QV_REAL, 7, nullptr},
        {"sete", 0, QV_TEXT, 0, "sete"},
        {"", 0, QV_INTEGER, 0, nullptr},
        {"2.5", 1, QV_INTEGER, 3, nullptr},
        {"-2.5", 1, QV_INTEGER, -3, nullptr},
        {"12abc", 1, QV_INTEGER, 12, nullptr},
        {"1e3", 1, QV_INTEGER, 1000, nullptr},
        {"3.25x", 2, QV_REAL, 3.25, nullptr},
        {"abc", 2, QV_REAL, 0, nullptr},
        {"007", 3, QV_TEXT, 0, "007"},
        {"x", 9, QV_NONE, 0, nullptr},
        // A decimal comma, as the Portuguese interface's users type numbers.
        {"2,5", 2, QV_REAL, 2.5, nullptr},
        {" -0,5 ", 2, QV_REAL, -0.5, nullptr},
        {"3,14159", 2, QV_REAL, 3.14159, nullptr},
        {"1,5e3", 2, QV_REAL, 1500, nullptr},
        {"2,5", 1, QV_INTEGER, 3, nullptr},
        {"-2,5", 1, QV_INTEGER, -3, nullptr},
        {"2,5", 0, QV_REAL, 2.5, nullptr},
        {"2,5", 3, QV_TEXT, 0, "2,5"},
        // Not one number with one comma: read up to where a number stops.
        {"1,2,3", 2, QV_REAL, 1, nullptr},
        {"1.5,2", 2, QV_REAL, 1.5, nullptr},
        {"2,5x", 2, QV_REAL, 2, nullptr},
        {"2,", 2, QV_REAL, 2, nullptr},
        {"1,2,3", 1, QV_INTEGER, 1, nullptr},
        // As every block reads a text: a comma with no digit before it, hexadecimal digits.
        {",5", 2, QV_REAL, 0.5, nullptr},
        {"-,5", 2, QV_REAL, -0.5, nullptr},
        {"0x1,8", 2, QV_REAL, 1.5, nullptr},
        {"0x10", 1, QV_INTEGER, 16, nullptr},
        // An automatic slot reads a number as every block reads a text: blanks around,
        // leading zeros, a comma and hexadecimal digits included; a whole number exactly.
        {" 7 ", 0, QV_INTEGER, 7, nullptr},
        {"007", 0, QV_INTEGER, 7, nullptr},
        {"0x10", 0, QV_INTEGER, 16, nullptr},
        {"-0x10", 0, QV_INTEGER, -16, nullptr},
        {"0x1p3", 0, QV_REAL, 8, nullptr},
        {"1e3", 0, QV_REAL, 1000, nullptr},
        // A text no block reads as a number, or a whole number past the 64-bit range, stays
        // as typed.
        {"12345678901234567890", 0, QV_TEXT, 0, "12345678901234567890"},
        {"-9223372036854775809", 0, QV_TEXT, 0, "-9223372036854775809"},
        {"0x10000000000000000", 0, QV_TEXT, 0, "0x10000000000000000"},
        {"1e400", 0, QV_TEXT, 0, "1e400"},
        {"inf", 0, QV_TEXT, 0, "inf"},
        {"nan", 0, QV_TEXT, 0, "nan"},
        {"0x", 0, QV_TEXT, 0, "0x"},
        {"12abc", 0, QV_TEXT, 0, "12abc"},
        {"1,2,3", 0, QV_TEXT, 0, "1,2,3"},
        {" ", 0, QV_TEXT, 0, " "},
        // A real slot: a number that is not finite is none, as blocks read such a text.
        {"1e400", 2, QV_REAL, 0, nullptr},
        {"inf", 2, QV_REAL, 0, nullptr},
        {"-infinity", 2, QV_REAL, 0, nullptr},
        {"nan", 2, QV_REAL, 0, nullptr},
        // Typed JSON in a JSON input.
        {"[1, 2]", QV_JSON, QV_JSON, 0, nullptr},
        {"nada", QV_JSON, QV_NONE, 0, nullptr},
    };
    for (const auto& c : cases) {
        qv_value v = value_from_text(c.text, c.kind);
        EXPECT_EQ(v.kind, c.want_kind) << c.text << " kind " << c.kind;
        if (v.kind == c.want_kind && c.want_text) {
            EXPECT_STREQ(v.payload.s, c.want_text);
        } else if (v.kind == c.want_kind && c.want_kind == QV_INTEGER) {
            EXPECT_EQ(v.payload.i, (int64_t)c.number) << c.text;
        } else if (v.kind == c.want_kind && c.want_kind == QV_REAL) {
            EXPECT_DOUBLE_EQ(v.payload.r, c.number) << c.text;
        }
        qv_value_free(&v);
    }
    // Whole numbers in an automatic slot are read from their digits, up to the range's ends.
    for (int64_t whole : {INT64_MAX, INT64_MIN, int64_t{9007199254740993}}) {
        qv_value v = value_from_text(std::to_string(whole).c_str(), 0);
        EXPECT_EQ(v.kind, (uint32_t)QV_INTEGER) << whole;
        EXPECT_EQ(v.payload.i, whole);
        qv_value_free(&v);
    }
}

// An integer slot's text is read from its digits exactly, in every form a number takes;
// past the 64-bit range it gives the nearest end, whether it is written with many digits
// or with an exponent.
TEST(SpecTable, IntegerLiteralsReadExactlyAndSaturatePastTheRange) {
    struct Case {
        const char* text;
        int64_t want;
    } cases[] = {
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"1e300", INT64_MAX},
        {"-1e300", INT64_MIN},
        {"1E19", INT64_MAX},
        {"1e999", INT64_MAX},
        {"-1e999", INT64_MIN},
        {"9.3e18", INT64_MAX},
        {"99999999999999999999.5", INT64_MAX},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9.223372036854775808e18", INT64_MIN},
        {"9.2e18", 9200000000000000000},
        {"1e18", 1000000000000000000},
        {"1e-300", 0},
        {"-0.4", 0},
        {"4.5e1", 45},
        {"9007199254740993", 9007199254740993},
        {"9007199254740993,0", 9007199254740993},
        {"0,4999999999999999999999", 0},
        {"0x7fffffffffffffff", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN},
        {"0x8000000000000000", INT64_MAX},
        {" 9007199254740993.4 ", 9007199254740993},
    };
    for (const auto& c : cases) {
        qv_value v = value_from_text(c.text, 1);
        EXPECT_EQ(v.kind, (uint32_t)QV_INTEGER) << c.text;
        EXPECT_EQ(v.payload.i, c.want) << c.text;
        qv_value_free(&v);
    }
}

TEST(SpecTable, HasItsRowsOnceEachWithWellFormedMarks) {
    EXPECT_EQ(s_spec_count, 209);
    for (int32_t i = 0; i < s_spec_count; ++i) {
        for (int32_t j = i + 1; j < s_spec_count; ++j)
            EXPECT_STRNE(s_specs[i].type, s_specs[j].type);
        for (const char* p = s_specs[i].label; (p = std::strchr(p, '%')) != nullptr; ++p)
            EXPECT_TRUE(p[1] >= '1' && p[1] <= '9') << s_specs[i].type;
    }
}

TEST_F(Specs, LabelsComeFromTheTableBeforeTheTypesOwn) {
    const ed_spec_row* row = spec_of_type(type("Variables.Change"));
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->label, "adicione %2 a %1");
    EXPECT_STREQ(row->defaults, "x|1");
    qv_type_block* code = type("Control.Code");  // declares its own label only
    ASSERT_NE(code, nullptr);
    row = spec_of_type(code);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->label, code->label);
    EXPECT_EQ(spec_of_type(type("Editor.Scene")), nullptr) << "neither table nor own label";
    EXPECT_EQ(spec_of_type(nullptr), nullptr);
}

TEST_F(Specs, ShapesFollowFlowBodiesDeclaredShapeAndOutputs) {
    struct Case {
        const char* type;
        int32_t shape;
    } cases[] = {
        {"Events.WhenRun", ED_SHAPE_HAT},   {"Control.Repeat", ED_SHAPE_C1},
        {"Control.IfElse", ED_SHAPE_C2},    {"Variables.Get", ED_SHAPE_REPORTER},
        {"Operators.Lt", ED_SHAPE_BOOLEAN}, {"IO.Print", ED_SHAPE_COMMAND},
        {"Port.Define", ED_SHAPE_HAT},      {"Port.Out", ED_SHAPE_COMMAND},
    };
    for (const auto& c : cases) {
        qv_type_block* t = type(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        EXPECT_EQ(shape_of(t), c.shape) << c.type;
    }
    EXPECT_EQ(shape_of(nullptr), ED_SHAPE_COMMAND);
    EXPECT_EQ(shape_mouths(ED_SHAPE_C2), 2);
    EXPECT_EQ(shape_mouths(ED_SHAPE_C3), 3);
    EXPECT_TRUE(shape_is_value(ED_SHAPE_BOOLEAN));
    EXPECT_FALSE(shape_is_value(ED_SHAPE_HAT));
    EXPECT_TRUE(slot_is_bool(type("Control.If"), 0));
    EXPECT_FALSE(slot_is_bool(type("Control.If"), -1));
    EXPECT_TRUE(slot_is_stack(type("Control.StackCode"), 0));
}

TEST_F(Specs, UserBlocksTakeTheirColourAndOthersTheDefault) {
    ed->user_count = 1;
    std::strcpy(ed->users[0].name, "soma");
    ed->users[0].color = 3;
    float fill[4], border[4];
    // A type named like the user block, made here only for its name.
    qv_type_block* t =
        qv_type_block_create(ed->runtime, "User.soma", nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    block_cols(ed, t, fill, border);
    EXPECT_NEAR(fill[0], 207 / 255.f, 1e-6);
    EXPECT_NEAR(fill[1], 99 / 255.f, 1e-6);
    EXPECT_NEAR(border[2], 207 / 255.f * 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(border[3], 1);
    qv_type_block_destroy(t, ed->runtime);
    block_cols(ed, nullptr, fill, border);
    EXPECT_NEAR(border[0], 170 / 255.f * 0.75f, 1e-6);
    ed->cat_count = 0;  // a type without a palette category takes the default
    block_cols(ed, type("IO.Print"), fill, border);
    EXPECT_NEAR(fill[1], 189 / 255.f, 1e-6);
}

TEST_F(Specs, PortBlocksShowOnlyWhereADefinitionIsBeingBuilt) {
    ed_tab* tab = &ed->tabs[0];
    EXPECT_TRUE(type_hidden(ed, type("Port.Define"))) << "carries the hidden flag";
    EXPECT_TRUE(type_hidden(ed, type("Port.In")));
    EXPECT_TRUE(type_hidden(ed, type("Port.Out")));
    EXPECT_FALSE(type_hidden(ed, type("IO.Print")));
    g_active_ed = ed;
    int32_t head = blk_new(&tab->pool, type("Port.Define"));
    top_add(&tab->pool, head);
    EXPECT_FALSE(type_hidden(ed, type("Port.Out")));
    EXPECT_TRUE(type_hidden(ed, type("Port.In")));
    tab->definition = 1;
    EXPECT_FALSE(type_hidden(ed, type("Port.In")));
}

TEST(SpecTable, UserLabelsWriteNamesPartsAndMarks) {
    ed_user_block ub{};
    std::strcpy(ub.name, "soma");
    ub.n_parts = 4;
    ub.parts[0] = {ED_PART_NAME, ""};
    ub.parts[1] = {ED_PART_VALUE, "a"};
    ub.parts[2] = {ED_PART_LABEL, "mais"};
    ub.parts[3] = {ED_PART_BOOL, ""};
    char out[ED_USER_LABEL];
    user_label(&ub, out, sizeof out, true);
    EXPECT_STREQ(out, "soma (a) mais <entrada>");
    user_label(&ub, out, sizeof out, false);
    EXPECT_STREQ(out, "soma %1 mais %2");
    ub.parts[0] = {ED_PART_LABEL, "calcule"};
    user_label(&ub, out, sizeof out, true);
    EXPECT_STREQ(out, "soma calcule (a) mais <entrada>") << "the name leads when no part is it";
}

}  // namespace
