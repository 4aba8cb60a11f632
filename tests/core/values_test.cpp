// Values: constructors, text and number forms, truth, equality and type names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "quovix.h"
#include "quovix/util/number_text.h"

namespace {

// Copies the heap string into a std::string and frees it, so a check can compare text without
// owning anything. A null result becomes "<null>", which fails against an expected "" instead of
// crashing. The value itself stays the caller's to free.
std::string text_of(qv_value v) {
    char* s = qv_value_to_string(v);
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

TEST(Values, NumberPicksIntegerOrReal) {
    struct Case {
        double in;
        uint32_t kind;
        double out;
    };
    // Whole numbers become integers only below 1e15 in magnitude: 999999999999999 is still an
    // integer, while 1e15 and -1e15 stay real. NaN and infinity are stored as real 0.0, so neither
    // gets into a value by this route.
    const Case cases[] = {
        {2.0, QV_INTEGER, 2},
        {-7.0, QV_INTEGER, -7},
        {1e15, QV_REAL, 1e15},
        {-1e15, QV_REAL, -1e15},
        {999999999999999.0, QV_INTEGER, 999999999999999.0},
        {0.5, QV_REAL, 0.5},
        {NAN, QV_REAL, 0.0},
        {INFINITY, QV_REAL, 0.0},
    };
    for (const Case& c : cases) {
        qv_value v = qv_value_number(c.in);
        EXPECT_EQ(v.kind, c.kind) << c.in;
        // The fallback -1 matches no expected output, so a value that had lost its number would
        // fail here.
        EXPECT_EQ(qv_value_as_number(v, -1), c.out) << c.in;
    }
}

TEST(Values, TextForms) {
    qv_value t = qv_value_text("olá");
    qv_value null_text = qv_value_text(nullptr);
    struct Case {
        qv_value v;
        const char* text;
    };
    // A null text prints as empty and a null block as a placeholder; a kind outside the known ones
    // (42) prints as empty too, the same as none.
    const Case cases[] = {
        {qv_value_none(), ""},
        {qv_value_integer(-7), "-7"},
        {qv_value_real(0.1), "0.1"},
        {qv_value_real(1e20), "1e+20"},
        {qv_value_real(2.5), "2.5"},
        {t, "olá"},
        {null_text, ""},
        {qv_value_block(nullptr), "[bloco ?]"},
        {qv_value{42, {}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.v), c.text);
    // Measuring with no buffer gives the full length; a small buffer is cut, not overrun.
    EXPECT_EQ(qv_value_to_text(qv_value_integer(123456), nullptr, 0), 6);
    // Four bytes hold three digits and the NUL, so 123456 leaves "123" while the result is still
    // 6: a result not below the buffer size tells the caller that the text was cut. The initial
    // "xyz" makes an untouched buffer fail the check.
    char small[4] = "xyz";
    EXPECT_EQ(qv_value_to_text(qv_value_integer(123456), small, sizeof small), 6);
    EXPECT_STREQ(small, "123");
    // The case table holds plain copies of these values that share their text, so each text is
    // freed once, through the original, after the loop.
    qv_value_free(&t);
    qv_value_free(&null_text);
}

TEST(Values, Truth) {
    struct Case {
        const char* text;
        bool truth;
    };
    // Text is judged by its spelling, not as a number: "0" is false but "0.0" is true, and a
    // single space is not empty. The words for false match in any of the letter cases tried, in
    // English and Portuguese; "no" and "nada" are ordinary text.
    const Case cases[] = {
        {"", false},   {"0", false}, {"false", false}, {"FALSE", false}, {"Falso", false},
        {"0.0", true}, {" ", true},  {"no", true},     {"nada", true},   {"1", true},
    };
    for (const Case& c : cases) {
        qv_value v = qv_value_text(c.text);
        EXPECT_EQ(qv_value_truthy(v), c.truth) << c.text;
        qv_value_free(&v);
    }
    EXPECT_FALSE(qv_value_truthy(qv_value_text(nullptr)));
    EXPECT_FALSE(qv_value_truthy(qv_value_none()));
    EXPECT_FALSE(qv_value_truthy(qv_value_integer(0)));
    // NaN is not equal to zero, so it counts as true, unlike 0.0 on the next line.
    EXPECT_TRUE(qv_value_truthy(qv_value_real(NAN)));
    EXPECT_FALSE(qv_value_truthy(qv_value_real(0.0)));
    EXPECT_FALSE(qv_value_truthy(qv_value{99, {}}));
}

TEST(Values, AsInteger) {
    qv_value blank7 = qv_value_text("  7  ");
    qv_value x = qv_value_text("x");
    qv_value comma = qv_value_text("2,5");
    // Past 2^53 a double has no odd integers: a text's digits are read exactly.
    qv_value odd = qv_value_text("9007199254740993");
    // The decimal comma must not send the text through a double: 2^53 + 1 would then come back as
    // 9007199254740992.
    qv_value odd_comma = qv_value_text("9007199254740993,0");
    // The nearest double to this text is 0.5, which would round to 1. The expected 0 needs the
    // decision to be made on the digits.
    qv_value near_half = qv_value_text("0,4999999999999999999999");
    struct Case {
        qv_value v;
        int64_t out;
    };
    // Halves round away from zero (2.5 gives 3, -2.5 gives -3), and "2,5" as text follows the same
    // rule. Reals beyond the 64-bit range, infinity included, stop at the nearest limit. The
    // fallback -99 is returned for what has no number: NaN, none and the text "x".
    const Case cases[] = {
        {qv_value_real(2.5), 3},
        {qv_value_real(-2.5), -3},
        {blank7, 7},
        {x, -99},
        {comma, 3},
        {odd, 9007199254740993},
        {odd_comma, 9007199254740993},
        {near_half, 0},
        {qv_value_real(1e19), INT64_MAX},
        {qv_value_real(-1e19), INT64_MIN},
        {qv_value_real(INFINITY), INT64_MAX},
        {qv_value_real(NAN), -99},
        {qv_value_integer(INT64_MIN), INT64_MIN},
        {qv_value_none(), -99},
    };
    for (const Case& c : cases) EXPECT_EQ(qv_value_as_integer(c.v, -99), c.out) << text_of(c.v);
    qv_value_free(&blank7);
    qv_value_free(&x);
    qv_value_free(&comma);
    qv_value_free(&odd);
    qv_value_free(&odd_comma);
    qv_value_free(&near_half);
}

TEST(Values, TextToNumber) {
    struct Case {
        const char* text;
        bool ok;
        double out;
    };
    // A single comma may stand for the decimal point, but a second separator is refused. That
    // holds in hexadecimal too: "0x1,8" is 1 + 8/16 = 1.5. The range is treated unevenly: "1e999"
    // overflows and fails, while "1e-400" underflows to 0 and is accepted.
    const Case cases[] = {
        {"3,5", true, 3.5}, {" 42 ", true, 42},  {"-0.25", true, -0.25}, {"+8", true, 8},
        {"0x10", true, 16}, {"1e3", true, 1000}, {"1,5,3", false, 0},    {"1,5.3", false, 0},
        {"inf", false, 0},  {"nan", false, 0},   {"1e999", false, 0},    {"", false, 0},
        {"   ", false, 0},  {"12abc", false, 0}, {"+-3", false, 0},      {"1e-400", true, 0},
        {".5", true, 0.5},  {"5.", true, 5},     {"-,5", true, -0.5},    {"0x1,8", true, 1.5},
        {"0x", false, 0},   {"1e", false, 0},    {"0x1p4", true, 16},    {",", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted text has the value -1, so finding it afterwards proves that a failed read
        // did not write to the output.
        double x = -1;
        EXPECT_EQ(qv_text_to_number(c.text, &x), c.ok) << c.text;
        // The whole-number reader takes the same texts (past the range: not a finite number).
        int64_t whole = -1;
        // This reader takes a begin and end pointer instead of a NUL-terminated string. Called
        // this way it drops the fraction toward zero, hence the trunc below: "3,5" gives 3 and
        // "-,5" gives 0, where qv_value_as_integer would round.
        auto read =
            quovix::util::read_number_whole(c.text, c.text + std::strlen(c.text), false, &whole);
        if (c.ok) {
            EXPECT_EQ(read, quovix::util::number_text::ok) << c.text;
            EXPECT_EQ(whole, (int64_t)std::trunc(c.out)) << c.text;
        } else {
            EXPECT_NE(read, quovix::util::number_text::ok) << c.text;
        }
        if (c.ok)
            EXPECT_EQ(x, c.out) << c.text;
        else
            EXPECT_EQ(x, -1) << "untouched on failure: " << c.text;
    }
    EXPECT_FALSE(qv_text_to_number(nullptr, nullptr));
    // The limit is on the length of the text: 127 digits are read and 128 are refused, although
    // the number itself would fit a double. The output pointer may be null when only the answer
    // matters.
    std::string long_number(128, '1');
    EXPECT_FALSE(qv_text_to_number(long_number.c_str(), nullptr));
    EXPECT_TRUE(qv_text_to_number(long_number.substr(0, 127).c_str(), nullptr));
    int64_t whole = 0;
    const char* s = long_number.c_str();
    // The length has a result of its own here, so a text over the limit is told apart from a
    // malformed one.
    EXPECT_EQ(quovix::util::read_number_whole(s, s + 128, false, &whole),
              quovix::util::number_text::too_long);
}

TEST(Values, Equality) {
    qv_value one = qv_value_text("1");
    qv_value one_point = qv_value_text("1.0");
    qv_value a = qv_value_text("a");
    qv_value big_a = qv_value_text("A");
    qv_value empty = qv_value_text("");
    qv_json_node* js = qv_json_string("a");
    qv_value ja = qv_value_json(js);
    // The value took its own reference to the node, so the test can drop its own now and still
    // compare ja below.
    qv_json_release(js);
    // Values of different kinds are compared by number or by text, whichever fits. Equality is
    // therefore not transitive: "1.0" equals the integer 1 and so does "1", yet the two texts
    // differ. Do not use it to group values of mixed kinds.
    EXPECT_TRUE(qv_value_equals(qv_value_integer(1), one));
    EXPECT_TRUE(qv_value_equals(qv_value_integer(1), qv_value_real(1.0)));
    EXPECT_TRUE(qv_value_equals(one_point, qv_value_integer(1)));
    EXPECT_FALSE(qv_value_equals(one_point, one));  // same kind: byte equality decides
    EXPECT_FALSE(qv_value_equals(a, big_a));
    EXPECT_TRUE(qv_value_equals(a, ja));
    EXPECT_TRUE(qv_value_equals(qv_value_none(), qv_value_none()));
    EXPECT_TRUE(qv_value_equals(qv_value_none(), empty));
    // NaN keeps its floating-point rule and differs even from itself.
    EXPECT_FALSE(qv_value_equals(qv_value_real(NAN), qv_value_real(NAN)));
    for (qv_value* v : {&one, &one_point, &a, &big_a, &empty, &ja}) qv_value_free(v);
}

TEST(Values, CloneOwnsItsOwnCopy) {
    qv_value t = qv_value_text("abc");
    qv_value c = qv_value_clone(t);
    EXPECT_NE(c.payload.s, t.payload.s);
    // The original goes first, so the clone's text is read after its source is gone; a shared
    // buffer would show here. Freeing also resets the kind to none.
    qv_value_free(&t);
    EXPECT_EQ(t.kind, QV_NONE);
    EXPECT_EQ(text_of(c), "abc");
    qv_value_free(&c);
    qv_value_free(nullptr);
}

TEST(Values, TypeNames) {
    qv_json_node* arr = qv_json_array();
    qv_json_node* obj = qv_json_object();
    qv_json_node* num = qv_json_number(1);
    // The values share the nodes instead of copying them, so the numbers pushed into arr further
    // down show up in the text of va.
    qv_value va = qv_value_json(arr), vo = qv_value_json(obj), vn = qv_value_json(num);
    EXPECT_STREQ(qv_value_type_name(va), "lista");
    EXPECT_STREQ(qv_value_type_name(vo), "objeto JSON");
    EXPECT_STREQ(qv_value_type_name(vn), "JSON");
    EXPECT_STREQ(qv_value_type_name(qv_value_integer(1)), "número inteiro");
    EXPECT_STREQ(qv_value_type_name(qv_value_real(1)), "número real");
    EXPECT_STREQ(qv_value_type_name(qv_value{200, {}}), "nada");
    qv_json_node* two = qv_json_number(2);
    // The array keeps references of its own: num and two are still released by the test after
    // being pushed.
    qv_json_array_push(arr, num);
    qv_json_array_push(arr, two);
    EXPECT_EQ(text_of(va), "[1,2]");
    EXPECT_TRUE(qv_value_truthy(va));
    // An empty object is false, just as the filled array above is true.
    EXPECT_FALSE(qv_value_truthy(vo));
    qv_json_release(two);
    for (qv_json_node* n : {arr, obj, num}) qv_json_release(n);
    for (qv_value* v : {&va, &vo, &vn}) qv_value_free(v);
}

TEST(Values, VectorDrawingCountsCommands) {
    qv_vector_data* d = qv_vector_data_create();
    qv_value v = qv_value_vector(d);
    EXPECT_FALSE(qv_value_truthy(v));
    // Forty rectangles and the circle make 41 commands, so the circle is at index 40. Reading it
    // back shows that growing the list kept the order and the contents.
    for (int i = 0; i < 40; ++i) qv_vector_rect(d, 1, 2, 3, 4);  // grows past the first block
    qv_vector_circle(d, 5, 6, 7);
    EXPECT_EQ(text_of(v), "[desenho com 41 comandos]");
    EXPECT_TRUE(qv_value_truthy(v));
    EXPECT_EQ(d->commands[40].op, static_cast<uint32_t>(QV_VEC_CIRCLE));
    EXPECT_EQ(d->commands[40].v[2], 7.0f);
    EXPECT_STREQ(qv_value_type_name(v), "desenho vetorial");
    qv_vector_data_release(d);
    // The release above dropped the creator's reference; the one left belongs to the value.
    // Freeing the value gives that up too, so d must not be used after the next line.
    EXPECT_EQ(qv_object_refs(&d->header), 1);
    qv_value_free(&v);
    qv_vector_fill(nullptr, 1, 1, 1, 1);  // a null drawing is ignored
    // A value may wrap a null drawing, and it then reads as one without commands.
    qv_value none = qv_value_vector(nullptr);
    EXPECT_EQ(text_of(none), "[desenho com 0 comandos]");
}

}  // namespace
