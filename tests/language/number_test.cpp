// The number library: pure functions, formatting, parity and primality, conversions and
// bases, including the inputs that once reached undefined conversions.
#include "lang_test.h"
#include "qv_number.h"

#include <cmath>

namespace {

// The rows pin the shared number rule: a finite whole result below 1e15 comes back as an integer,
// the rest as a real. So 6 / 3 gives integer 2, 7 / 2 gives real 3.5, and 10^15 is already real.
// Domain errors differ by block: Sqrt of -4, Ln of -1 and Div by zero give integer 0, while an
// infinite or undefined Pow gives real 0. Angles are in degrees, so Sin of 30 is 0.5.
TEST(Number, PureFunctionsAndTheirIntegerRule) {
    lang::runtime r({qv_number_get_library()});
    // A row holds the block type, its inputs, the expected output kind and the output as text.
    // Input prefixes choose the value kind: r for real, i for integer, t for text, j for JSON, and
    // a bare n for null. RoundTo limits its decimals to 0 through 12, so -3 rounds 2.5 to 3 as
    // zero decimals would. Clamp accepts its limits in either order: 15 with limits 10 and 0 gives
    // 10.
    lang::check(
        r.rt,
        {
            {"Number.Div", {"r:7", "r:2"}, QV_REAL, "3.5"},
            {"Number.Div", {"r:6", "r:3"}, QV_INTEGER, "2"},
            {"Number.Div", {"r:1", "r:0"}, QV_INTEGER, "0"},
            {"Number.Pow", {"r:10", "r:15"}, QV_REAL, "1e+15"},  // not below 1e15
            {"Number.Pow", {"r:10", "r:14"}, QV_INTEGER, "100000000000000"},
            {"Number.Pow", {"r:10", "r:400"}, QV_REAL, "0"},  // infinite gives the real 0
            {"Number.Pow", {"r:-8", "r:0.5"}, QV_REAL, "0"},  // not a number gives the real 0
            {"Number.Sqrt", {"r:-4"}, QV_INTEGER, "0"},
            {"Number.Sqrt", {"r:2"}, QV_REAL, "1.4142135623731"},
            {"Number.Round", {"r:-2.5"}, QV_INTEGER, "-3"},
            {"Number.Round", {"r:2.5"}, QV_INTEGER, "3"},
            {"Number.Floor", {"r:-0.5"}, QV_INTEGER, "-1"},
            {"Number.Ceil", {"r:0.2"}, QV_INTEGER, "1"},
            {"Number.RoundTo", {"r:3.14159", "i:2"}, QV_REAL, "3.14"},
            {"Number.RoundTo",
             {"r:1.0000000000004", "i:20"},
             QV_INTEGER,
             "1"},  // 12 decimals at most
            {"Number.RoundTo", {"r:0.1234567890123456", "i:20"}, QV_REAL, "0.123456789012"},
            {"Number.RoundTo", {"r:2.5", "i:-3"}, QV_INTEGER, "3"},
            {"Number.RoundTo", {"r:1e300", "i:12"}, QV_REAL, "1e+300"},  // too large to scale
            {"Number.RoundTo", {"r:123456789.123456789", "i:12"}, QV_REAL, "123456789.123457"},
            {"Number.RoundTo", {"r:5.5", "r:1e300"}, QV_REAL, "5.5"},
            {"Number.Sin", {"r:30"}, QV_REAL, "0.5"},
            {"Number.Cos", {"r:90"}, QV_INTEGER, "0"},
            {"Number.Tan", {"r:45"}, QV_INTEGER, "1"},
            {"Number.Asin", {"r:2"}, QV_INTEGER, "0"},
            {"Number.Acos", {"r:-1"}, QV_INTEGER, "180"},
            {"Number.Atan", {"r:1"}, QV_INTEGER, "45"},
            {"Number.Log10", {"r:1000"}, QV_INTEGER, "3"},
            {"Number.Log10", {"r:0"}, QV_INTEGER, "0"},
            {"Number.Ln", {"r:-1"}, QV_INTEGER, "0"},
            {"Number.Exp", {"r:0"}, QV_INTEGER, "1"},
            {"Number.Pi", {}, QV_REAL, "3.14159265358979"},
            {"Number.Clamp", {"r:5", "r:10", "r:0"}, QV_INTEGER, "5"},
            {"Number.Clamp", {"r:15", "r:10", "r:0"}, QV_INTEGER, "10"},
            {"Number.Clamp", {"r:-1", "r:0", "r:10"}, QV_INTEGER, "0"},
        });
}

// Format writes plain decimal digits with no exponent, so 1e100 takes 101 digits before the point.
// A decimals input of -1 asks for only the digits the value needs (3.5 stays 3.5, 2 gets no
// point), and a request for 40 decimals is cut to 12. The tie at 0.125 is real because that value
// is exact in binary, which is why it may go to 0.12.
TEST(Number, FormatPrintsEveryDigit) {
    lang::runtime r({qv_number_get_library()});
    // The digits of the double nearest 1e100, as printf writes them.
    std::string exact_1e100 =
        "100000000000000001590289110975991804683608085639452813897813275577478387721703810608134699"
        "85856815104";
    char largest[400];
    // The expected text for the most negative finite double comes from the C library, because its
    // hundreds of digits would be unreadable as a literal. The twelve decimals match the last row
    // below, so the two texts can be compared character by character.
    std::snprintf(largest, sizeof largest, "%.12f", -1.7976931348623157e308);
    lang::check(
        r.rt,
        {
            {"Number.Format", {"r:3.5", "i:-1"}, QV_TEXT, "3.5"},
            {"Number.Format", {"r:2", "i:-1"}, QV_TEXT, "2"},
            {"Number.Format", {"r:2", "i:3"}, QV_TEXT, "2.000"},
            {"Number.Format", {"r:1.23456789012345", "i:40"}, QV_TEXT, "1.234567890123"},
            {"Number.Format", {"r:0.125", "i:2"}, QV_TEXT, "0.12"},  // the exact tie rounds to even
            {"Number.Format", {"r:-0.00001", "i:-1"}, QV_TEXT, "-0.00001"},
            {"Number.Format", {"r:1e100", "i:2"}, QV_TEXT, exact_1e100 + ".00"},
            {"Number.Format", {"r:1e100", "i:-1"}, QV_TEXT, exact_1e100},
            {"Number.Format", {"r:-1.7976931348623157e308", "i:12"}, QV_TEXT, largest},
        });
    // Guards the reference text itself: a minus sign, 309 integer digits, the point and 12
    // decimals make 1 + 309 + 1 + 12 = 323. A cut reference would fail here instead of quietly
    // lowering what the last row demands.
    EXPECT_EQ(std::strlen(largest), 323u);
}

// When the fixed form does not fit, the formatter must choose a shorter text that still reads as
// the same number, or an empty one if there is none. For example, 123456789.5 with two decimals
// needs 12 characters plus the terminator, 13 bytes in all; the size is 12, so the result drops
// the trailing zero and fits exactly.
TEST(Number, FormatIntoASmallBufferFallsBackInsteadOfCuttingDigits) {
    struct small_case {
        double x;
        int decimals;
        // Bytes the formatter may use, terminator included. It must stay below the 64 bytes of the
        // local buffer, because the test also reads the byte just after this size.
        size_t size;
        const char* expected;
    };
    // Elements spell out small_case because a loop over a braced list can only deduce its type
    // from elements that already have one. The sum 0.1 + 0.2 is 0.30000000000000004, so the text
    // 0.3 would fit in 6 bytes but name another number; the expected result is therefore empty.
    for (const small_case& c :
         {small_case{1e100, 2, 24, "1e+100"}, small_case{123456789.5, 2, 12, "123456789.5"},
          small_case{0.5, 17, 6, "0.5"},
          small_case{0.1 + 0.2, 17, 6, ""},  // nothing short says it exactly
          small_case{1.5, -1, 4, "1.5"}, small_case{-2.0, 0, 3, "-2"}}) {
        SCOPED_TRACE(c.x);
        char buf[64];
        // Fills the buffer with a marker that none of the expected texts contains, so that an
        // overrun of even one byte, such as a misplaced terminator, shows up in the last check of
        // the loop.
        std::memset(buf, '#', sizeof buf);
        qv_number_format(c.x, c.decimals, buf, c.size);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(buf[c.size], '#');  // nothing written past the size given
    }
    char untouched[4] = "abc";
    // With a size of zero there is no room even for a terminator, so the old contents must survive
    // unchanged.
    qv_number_format(1.0, 2, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    // Has no assertion after it: the rule is only that a null buffer with a nonzero size returns
    // without being written through.
    qv_number_format(1.0, 2, nullptr, 10);
}

// Fractions, infinities and negative numbers answer 0 to the primality question instead of raising
// an error. 1e300 counts as even because doubles that large are multiples of two. Primality is
// answered only below 9e15: the prime 8999999999999971 gives 1, while a larger prime gives 0.
TEST(Number, ParityPrimalityAndWholeness) {
    lang::runtime r({qv_number_get_library()});
    lang::check(r.rt, {
                          {"Number.IsEven", {"r:4"}, QV_INTEGER, "1"},
                          {"Number.IsEven", {"r:-6"}, QV_INTEGER, "1"},
                          {"Number.IsEven", {"r:3"}, QV_INTEGER, "0"},
                          {"Number.IsEven", {"r:2.5"}, QV_INTEGER, "0"},
                          {"Number.IsEven", {"r:1e300"}, QV_INTEGER, "1"},
                          {"Number.IsEven", {"r:inf"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:1"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:2"}, QV_INTEGER, "1"},
                          {"Number.IsPrime", {"r:25"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:97"}, QV_INTEGER, "1"},
                          {"Number.IsPrime", {"r:7.5"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:-7"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:-1e300"}, QV_INTEGER, "0"},
                          {"Number.IsPrime", {"r:8999999999999971"}, QV_INTEGER, "1"},
                          {"Number.IsPrime",
                           {"r:9007199254740881"},
                           QV_INTEGER,
                           "0"},  // prime, but not below 9e15
                          {"Number.IsPrime", {"t:97"}, QV_INTEGER, "1"},
                          {"Number.IsInteger", {"r:3"}, QV_INTEGER, "1"},
                          {"Number.IsInteger", {"r:3.1"}, QV_INTEGER, "0"},
                          {"Number.IsInteger", {"r:inf"}, QV_INTEGER, "0"},
                      });
}

// Text accepts a decimal comma and surrounding spaces, so "3,5" becomes 3.5. The truth words must
// match in full and in lower case: "verdadeiro" gives 1, but a capital letter or extra words make
// it ordinary text, which converts to 0.
TEST(Number, ConversionFromAnyValue) {
    lang::runtime r({qv_number_get_library()});
    lang::check(r.rt, {
                          {"Number.From", {"t:3,5"}, QV_REAL, "3.5"},
                          {"Number.From", {"t: 42 "}, QV_INTEGER, "42"},
                          {"Number.From", {"t:verdadeiro"}, QV_INTEGER, "1"},
                          {"Number.From", {"t:true"}, QV_INTEGER, "1"},
                          {"Number.From", {"t:Verdadeiro"}, QV_INTEGER, "0"},
                          {"Number.From", {"t:verdadeiro e mais"}, QV_INTEGER, "0"},
                          {"Number.From", {"t:1e15"}, QV_REAL, "1e+15"},
                          {"Number.From", {"j:7"}, QV_INTEGER, "7"},
                          {"Number.From", {"n"}, QV_INTEGER, "0"},
                      });
}

// ToBase rounds its number and brings the base into 2 through 36: base 1 acts as 2, so 10 becomes
// 1010. The base itself is rounded too: 35 in base 35.6 gives z, a digit that exists only in base
// 36. FromBase trims spaces, ignores letter case and accepts a sign and a 0x prefix, so "-0x1F" is
// -(1 * 16 + 15) = -31.
TEST(Number, BasesBothWays) {
    lang::runtime r({qv_number_get_library()});
    // The middle of the error message; rows put the quoted, trimmed input before it and the base
    // after it. An error does not discard the value read so far: "12z" in base 10 reports the
    // message and still outputs 12.
    const std::string err = "não é um número na base";
    lang::check(
        r.rt,
        {
            {"Number.ToBase", {"r:255", "i:16"}, QV_TEXT, "ff"},
            {"Number.ToBase", {"r:-5", "i:2"}, QV_TEXT, "-101"},
            {"Number.ToBase", {"r:10", "i:99"}, QV_TEXT, "a"},
            {"Number.ToBase", {"r:10", "i:1"}, QV_TEXT, "1010"},
            {"Number.ToBase", {"r:0", "i:7"}, QV_TEXT, "0"},
            {"Number.ToBase", {"r:2.5", "i:10"}, QV_TEXT, "3"},
            {"Number.ToBase", {"r:35", "r:35.6"}, QV_TEXT, "z"},
            {"Number.ToBase", {"i:-9223372036854775808", "i:16"}, QV_TEXT, "-8000000000000000"},
            // Past 64 bits every digit is still exact.
            {"Number.ToBase",
             {"r:-9.3e18", "i:2"},
             QV_TEXT,
             "-1000000100010000001111001011100111111011001000100000000000000000"},
            {"Number.ToBase", {"r:1e20", "i:16"}, QV_TEXT, "56bc75e2d63100000"},
            {"Number.ToBase", {"r:1e20", "i:10"}, QV_TEXT, "100000000000000000000"},
            {"Number.ToBase", {"r:inf", "i:2"}, QV_TEXT, "0"},
            {"Number.FromBase", {"t:ff", "i:16"}, QV_INTEGER, "255"},
            {"Number.FromBase", {"t:  -0x1F  ", "i:16"}, QV_INTEGER, "-31"},
            {"Number.FromBase", {"t:Z", "i:36"}, QV_INTEGER, "35"},
            {"Number.FromBase", {"t:101", "i:2"}, QV_INTEGER, "5"},
            {"Number.FromBase", {"i:255", "i:10"}, QV_INTEGER, "255"},
            {"Number.FromBase", {"r:12.6", "i:10"}, QV_INTEGER, "13"},
            {"Number.FromBase", {"t:12z", "i:10"}, QV_INTEGER, "12", "'12z' " + err + " 10"},
            {"Number.FromBase", {"t:", "i:10"}, QV_INTEGER, "0", "'' " + err + " 10"},
            {"Number.FromBase", {"t:  2", "i:2"}, QV_INTEGER, "0", "'2' " + err + " 2"},
            {"Number.FromBase", {"t:0x", "i:16"}, QV_INTEGER, "0", "'0x' " + err + " 16"},
            // Longer than 64 bits: the value keeps growing as a real instead of clamping.
            {"Number.FromBase", {"t:100000000000000000000", "i:10"}, QV_REAL, "1e+20"},
            {"Number.FromBase",
             {"t:-ffffffffffffffffff", "i:16"},
             QV_REAL,
             "-4.72236648286965e+21"},
            // Past the largest real: saturated there, never a silent 0.
            {"Number.FromBase",
             {"t:" + std::string(300, 'f'), "i:16"},
             QV_REAL,
             "1.79769313486232e+308"},
            {"Number.FromBase",
             {"t:-" + std::string(400, '9'), "i:10"},
             QV_REAL,
             "-1.79769313486232e+308"},
            {"Number.FromBase",
             {"t:" + std::string(300, 'f') + "g", "i:16"},
             QV_REAL,
             "1.79769313486232e+308",
             "'" + std::string(300, 'f') + "g' " + err + " 16"},
        });
}

}  // namespace
