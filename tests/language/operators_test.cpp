// The operators library: comparisons, logic, random integers, integer-aware arithmetic,
// texts and literals.
#include "lang_test.h"

#include <cmath>
#include <set>

namespace {

// Two operands that both read as numbers compare as numbers, so the texts 9 and 10 order as 9 <
// 10. If either does not, both compare as text: 9 against 10x is decided by the first character,
// and 9 is greater. Letter case is folded first, which puts a before B although the raw byte of B
// is smaller. Null equals the empty text, and JSON compares by its written form.
TEST(Operators, ComparesNumbersNumericallyAndEverythingElseByWholeFoldedText) {
    lang::runtime r({qv_operators_get_library()});
    std::string long_a(300, 'x'), long_b(300, 'x');
    // The two texts agree in their first 300 characters and differ only in the last one, so a
    // comparison that stopped at, say, 256 bytes would call them equal and fail the rows below.
    long_a += "a";
    long_b += "b";
    lang::check(
        r.rt,
        {
            {"Operators.Eq", {"t:10", "i:10"}, QV_INTEGER, "1"},
            {"Operators.Eq", {"t:3,5", "r:3.5"}, QV_INTEGER, "1"},
            {"Operators.Eq", {"t:abc", "t:ABC"}, QV_INTEGER, "1"},
            {"Operators.Lt", {"t:a", "t:B"}, QV_INTEGER, "1"},
            {"Operators.Gt", {"t:b", "t:Abc"}, QV_INTEGER, "1"},
            {"Operators.Gt", {"t:ä", "t:z"}, QV_INTEGER, "1"},     // non-ASCII bytes above ASCII
            {"Operators.Lt", {"t:ab", "t:abc"}, QV_INTEGER, "1"},  // a prefix is smaller
            {"Operators.Lt", {"i:9", "i:10"}, QV_INTEGER, "1"},    // numerically, not textually
            {"Operators.Lt", {"t:9", "t:10"}, QV_INTEGER, "1"},
            {"Operators.Gt", {"t:9", "t:10x"}, QV_INTEGER, "1"},  // 10x is a text
            {"Operators.Eq", {"n", "t:"}, QV_INTEGER, "1"},
            {"Operators.Eq", {"j:[1,2]", "t:[1,2]"}, QV_INTEGER, "1"},
            {"Operators.Eq", {"r:0.1", "t:0.1"}, QV_INTEGER, "1"},
            {"Operators.Gt", {"i:-1", "t:-2"}, QV_INTEGER, "1"},
            // Texts longer than any fixed buffer still compare in full.
            {"Operators.Eq", {"t:" + long_a, "t:" + long_b}, QV_INTEGER, "0"},
            {"Operators.Lt", {"t:" + long_a, "t:" + long_b}, QV_INTEGER, "1"},
            {"Operators.Gt", {"j:[\"" + long_b + "\"]", "t:[\"" + long_a + "\"]"}, QV_INTEGER, "1"},
            {"Operators.Eq", {"t:" + long_a, "t:" + long_a}, QV_INTEGER, "1"},
        });
}

// Null, zero, the empty text and the texts 0, falso and false count as false. The real 0.5 counts
// as true, so operands must not be truncated to integers before the test, and so does the list
// [0], whose content is not looked into. The result is 1 or 0 and not one of the operands: 2 and
// 0.5 give 1.
TEST(Operators, ConnectivesUseTruthiness) {
    lang::runtime r({qv_operators_get_library()});
    lang::check(r.rt, {
                          {"Operators.And", {"i:1", "t:sim"}, QV_INTEGER, "1"},
                          {"Operators.And", {"i:1", "t:falso"}, QV_INTEGER, "0"},
                          {"Operators.And", {"i:2", "r:0.5"}, QV_INTEGER, "1"},
                          {"Operators.Or", {"i:0", "t:"}, QV_INTEGER, "0"},
                          {"Operators.Or", {"n", "t:false"}, QV_INTEGER, "0"},
                          {"Operators.Or", {"i:0", "j:[0]"}, QV_INTEGER, "1"},
                          {"Operators.Not", {"t:0"}, QV_INTEGER, "1"},
                          {"Operators.Not", {"t:x"}, QV_INTEGER, "0"},
                          {"Operators.Not", {"n"}, QV_INTEGER, "1"},
                      });
}

// Whole operands divide toward zero and the remainder takes the sign of the dividend: -7 / 2 is
// -3, -7 mod 3 is -1 and 7 mod -3 is 1. Whole results stay integers only below 9e15 in magnitude,
// so 8999999999999999 is an integer and 9000000000000000 a real. Dividing by zero gives integer 0,
// even for 0.5. Text that is no number, and null, count as 0.
TEST(Operators, ArithmeticKeepsIntegersAndTruncatesIntegerDivision) {
    lang::runtime r({qv_operators_get_library()});
    // The rows at the width limits protect the fast integer paths. 2^62 * 4 is 2^64, which a
    // 64-bit product cannot hold, so the real result is expected. -2147483648 / -1 is 2147483648,
    // one more than a signed 32-bit quotient can hold. 4294967296 has 32 zero low bits, so cutting
    // it to 32 bits would turn the divisor into zero.
    lang::check(
        r.rt, {
                  {"Math.Div", {"r:7", "r:2"}, QV_INTEGER, "3"},
                  {"Math.Div", {"r:-7", "r:2"}, QV_INTEGER, "-3"},
                  {"Math.Div", {"r:7.5", "r:2"}, QV_REAL, "3.75"},
                  {"Math.Div", {"r:5", "r:0"}, QV_INTEGER, "0"},
                  {"Math.Div", {"r:0.5", "r:0"}, QV_INTEGER, "0"},
                  {"Math.Div",
                   {"r:1e16", "r:3"},
                   QV_REAL,
                   "3.33333333333333e+15"},  // past 9e15: real division
                  {"Math.Mod", {"r:-7", "r:3"}, QV_INTEGER, "-1"},
                  {"Math.Mod", {"r:7", "r:-3"}, QV_INTEGER, "1"},
                  {"Math.Mod", {"r:5.5", "r:2"}, QV_REAL, "1.5"},
                  {"Math.Mod", {"r:-5.5", "r:2"}, QV_REAL, "-1.5"},
                  {"Math.Mod", {"r:4", "r:0"}, QV_INTEGER, "0"},
                  {"Math.Add", {"r:0.5", "r:0.5"}, QV_INTEGER, "1"},
                  {"Math.Add", {"t:2,5", "t:abc"}, QV_REAL, "2.5"},
                  {"Math.Sub", {"i:8999999999999999", "i:0"}, QV_INTEGER, "8999999999999999"},
                  {"Math.Add", {"i:9000000000000000", "i:0"}, QV_REAL, "9e+15"},
                  {"Math.Mul", {"r:1e10", "r:1e10"}, QV_REAL, "1e+20"},
                  {"Math.Mul", {"r:1e300", "r:1e300"}, QV_REAL, "0"},  // infinite gives the real 0
                  // Whole operands take an integer path: it must give what the double
                  // arithmetic gives, past 2^53 and at the integer limit too.
                  {"Math.Add",
                   {"i:9007199254740993", "i:-9007199254740992"},
                   QV_INTEGER,
                   "0"},  // the double of 2^53 + 1 is 2^53
                  {"Math.Add", {"i:9007199254740991", "i:0"}, QV_REAL, "9.00719925474099e+15"},
                  {"Math.Sub", {"i:-8999999999999999", "r:1"}, QV_REAL, "-9e+15"},
                  {"Math.Mul", {"i:3000000000", "i:3000000"}, QV_REAL, "9e+15"},
                  {"Math.Mul", {"i:4611686018427387904", "i:4"}, QV_REAL, "1.84467440737096e+19"},
                  {"Math.Mul", {"i:-3", "r:0"}, QV_INTEGER, "0"},
                  {"Math.Mul", {"i:-2999999", "r:3000000"}, QV_INTEGER, "-8999997000000"},
                  {"Math.Div", {"i:-9", "r:2"}, QV_INTEGER, "-4"},
                  {"Math.Div", {"i:9007199254740992", "i:2"}, QV_INTEGER, "4503599627370496"},
                  {"Math.Mod", {"i:8999999999999999", "r:10"}, QV_INTEGER, "9"},
                  {"Math.Mod", {"i:-9", "i:0"}, QV_INTEGER, "0"},
                  // Around the 32-bit operands that divide in 32 bits.
                  {"Math.Mod", {"i:-2147483647", "i:-1"}, QV_INTEGER, "0"},
                  {"Math.Mod", {"i:-2147483648", "i:-1"}, QV_INTEGER, "0"},
                  {"Math.Div", {"i:-2147483648", "i:-1"}, QV_INTEGER, "2147483648"},
                  {"Math.Div", {"i:-2147483647", "i:-1"}, QV_INTEGER, "2147483647"},
                  {"Math.Div", {"i:2147483648", "i:2"}, QV_INTEGER, "1073741824"},
                  {"Math.Mod", {"i:2147483647", "i:-10"}, QV_INTEGER, "7"},
                  {"Math.Mod", {"i:-2147483647", "i:10"}, QV_INTEGER, "-7"},
                  {"Math.Mod", {"i:4294967303", "i:4294967296"}, QV_INTEGER, "7"},
                  {"Math.Div", {"i:-7", "i:4294967296"}, QV_INTEGER, "0"},
                  {"Math.Abs", {"r:-3"}, QV_INTEGER, "3"},
                  {"Math.Abs", {"r:-2.25"}, QV_REAL, "2.25"},
                  {"Math.Max", {"r:2", "r:9"}, QV_INTEGER, "9"},
                  {"Math.Min", {"r:2", "r:9"}, QV_INTEGER, "2"},
                  {"Math.Min", {"n", "r:-1.5"}, QV_REAL, "-1.5"},
              });
}

// Length counts characters and not bytes: "ação" takes 6 bytes in UTF-8 but has length 4, and an
// emoji of 4 bytes followed by x has length 2. Concat turns its inputs into text first, with null
// as the empty text, and the 5000-character row shows that the joined result is not cut.
TEST(Operators, TextsAndLiterals) {
    lang::runtime r({qv_operators_get_library()});
    std::string big(5000, 'z');
    lang::check(r.rt, {
                          {"Text.Concat", {"t:abc", "i:12"}, QV_TEXT, "abc12"},
                          {"Text.Concat", {"t:" + big, "t:!"}, QV_TEXT, big + "!"},
                          {"Text.Concat", {"n", "r:0.5"}, QV_TEXT, "0.5"},
                          {"Text.Length", {"t:ação"}, QV_INTEGER, "4"},
                          {"Text.Length", {"t:"}, QV_INTEGER, "0"},
                          {"Text.Length", {"t:😀x"}, QV_INTEGER, "2"},
                          {"Literal.Integer", {"i:42"}, QV_INTEGER, "42"},
                          {"Literal.Real", {"r:2.5"}, QV_REAL, "2.5"},
                          {"Literal.Text", {"i:7"}, QV_TEXT, "7"},
                          {"Literal.Text", {"t:olá"}, QV_TEXT, "olá"},
                      });
}

// What a series of draws produced, split by output kind. Integers are kept exactly, because the
// double used for the extremes cannot tell neighbours apart past 2^53; being a set, it also drops
// repeats, so its size counts distinct values.
struct draws {
    std::set<int64_t> integers;
    int reals = 0;
    // Start at the opposite infinities so that the first numeric draw replaces both. If no draw
    // yields a number they stay infinite, and the finiteness checks further down fail as they
    // should.
    double low = INFINITY, high = -INFINITY;
};

// Evaluates one block many times and gathers the outputs, so the block has to draw again on each
// evaluation instead of keeping its first result. The bounds a and b are passed on as prefixed
// input texts in the given order, which lets callers try reversed bounds.
draws draw(qv_rt* rt, const std::string& a, const std::string& b, int times) {
    draws d;
    qv_block* blk = lang::make(rt, "Operators.Random", {a, b});
    for (int i = 0; i < times; ++i) {
        // An empty text means the evaluation had no error. A non-fatal check is needed here, since
        // the fatal form returns without a value and this function must return its draws.
        EXPECT_EQ(lang::eval(rt, blk), "");
        qv_value v = blk->outputs[0];
        double x = qv_value_as_number(v, NAN);
        if (v.kind == QV_INTEGER)
            d.integers.insert(v.payload.i);
        else
            d.reals += v.kind == QV_REAL;
        // fmin and fmax return the other operand when one is NaN, so a draw that is not a number
        // leaves the extremes as they were instead of spoiling them.
        d.low = std::fmin(d.low, x);
        d.high = std::fmax(d.high, x);
    }
    return d;
}

// Whole bounds give integers with both ends included; one fractional bound gives reals. The limits
// are loose enough for random data: with 2000 throws of a die, the chance that some face never
// appears is about 6 * (5/6)^2000, far below 1e-100.
TEST(Operators, RandomDrawsIntegersUniformlyOverTheWholeRange) {
    lang::runtime r({qv_operators_get_library()});
    draws dice = draw(r.rt, "i:1", "i:6", 2000);
    EXPECT_EQ(dice.integers, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    // Reversed bounds must cover the same six values, and equal bounds, on the next line, leave a
    // single possible result even when one of them arrives as text.
    EXPECT_EQ(draw(r.rt, "i:6", "i:1", 2000).integers, dice.integers);
    EXPECT_EQ(draw(r.rt, "t:5", "i:5", 10).integers, (std::set<int64_t>{5}));

    // 1 to 1e10 reaches past 2^31; each tenth of the range gets its share.
    draws wide = draw(r.rt, "i:1", "r:1e10", 4000);
    EXPECT_EQ(wide.reals, 0);
    EXPECT_GE(wide.low, 1);
    EXPECT_LE(wide.high, 1e10);
    // 2147483648 * 4 is about 8.59e9, so the largest of 4000 draws must lie in the top part of the
    // range. A generator with only 31 or 32 random bits would never get there.
    EXPECT_GT(wide.high, 2147483648.0 * 4);
    int deciles[10] = {};
    // Subtracting 1 makes the tenths line up: 1 falls in slot 0 and 10000000000 gives 9999999999 /
    // 1000000000 = 9, the last slot. About 400 values are expected in each, with a spread near 19,
    // so the limit of 300 leaves wide room for chance.
    for (int64_t x : wide.integers) ++deciles[std::min<int64_t>(9, (x - 1) / 1000000000)];
    for (int k : deciles) EXPECT_GT(k, 300);

    draws half = draw(r.rt, "i:0", "r:0.5", 500);
    EXPECT_EQ(half.reals, 500);
    EXPECT_GE(half.low, 0.0);
    EXPECT_LE(half.high, 0.5);
    EXPECT_LT(half.low, 0.05);
    EXPECT_GT(half.high, 0.45);

    // The full 64-bit span, and bounds near its ends, draw without overflow.
    draws all = draw(r.rt, "i:-9223372036854775808", "i:9223372036854775807", 200);
    // Among 2^64 possible values a repeat in 200 draws is practically impossible, so a smaller set
    // means that random bits are being lost or that some outputs were not integers.
    EXPECT_EQ(all.integers.size(), 200u);
    bool negative = false, positive = false;
    for (int64_t x : all.integers) (x < 0 ? negative : positive) = true;
    EXPECT_TRUE(negative && positive);
    // Both bounds round to 2^63 as doubles, so the two values can only be told apart, and the
    // upper one reached without overflow, if the draw stays in 64-bit integer arithmetic.
    draws top = draw(r.rt, "i:9223372036854775806", "i:9223372036854775807", 200);
    EXPECT_EQ(top.integers, (std::set<int64_t>{9223372036854775806, 9223372036854775807}));
}

// Whole bounds beyond the 64-bit integers must switch to real draws. The span from -1e300 to 1e300
// is still a finite double, and each outer part tested below covers 45 percent of it, so 500 draws
// reach both.
TEST(Operators, RandomWithHugeOrNonFiniteBoundsStaysDefined) {
    lang::runtime r({qv_operators_get_library()});
    draws huge = draw(r.rt, "r:-1e300", "r:1e300", 500);
    EXPECT_EQ(huge.reals, 500);
    EXPECT_GE(huge.low, -1e300);
    EXPECT_LE(huge.high, 1e300);
    EXPECT_LT(huge.low, -1e299);
    EXPECT_GT(huge.high, 1e299);
    draws beyond = draw(r.rt, "i:0", "r:1e19", 200);  // whole, but past the 64-bit integers
    EXPECT_GE(beyond.low, 0.0);
    EXPECT_LE(beyond.high, 1e19);
    for (const char* bound : {"r:inf", "r:-inf", "r:nan"}) {
        SCOPED_TRACE(bound);
        draws d = draw(r.rt, bound, "i:1", 50);
        // Only finiteness is required, not a particular value, since an infinite or undefined
        // bound has no meaningful range. As the extremes start infinite, this also proves that at
        // least one draw was a number.
        EXPECT_TRUE(std::isfinite(d.low) && std::isfinite(d.high));
    }
    draws both = draw(r.rt, "r:-inf", "r:inf", 50);
    EXPECT_TRUE(std::isfinite(both.low) && std::isfinite(both.high));
}

}  // namespace
