// Trigonometry in degrees, rounding, bases, formatting and truncating division checked
// against the same definitions computed independently in Python.
#include "lang_test.h"
#include "../fixtures/shell.h"

#include <cinttypes>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Checks number and operator blocks against a Python script that answers the same questions.
// make_cases builds rows of a block type and its inputs, the test writes them to a tab-separated
// file, and the script returns one line per row in the same order. The final loop walks rows and
// answers in step, so one lost or extra line would shift every later comparison. The prefixed
// literals made here feed both sides; 17 significant digits let a double survive the trip through
// text unchanged.
std::string real(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "r:%.17g", x);
    return buf;
}

std::string integer(int64_t n) { return "i:" + std::to_string(n); }

struct case_row {
    std::string type;
    std::vector<std::string> inputs;
};

// All distributions draw from this one seeded generator, so adding or removing a draw changes
// every random row after it.
std::vector<case_row> make_cases() {
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> angle(-1000.0, 1000.0), unit(-1.2, 1.2), wide(-1e6, 1e6);
    std::uniform_int_distribution<int> small(-40, 40), base(0, 40), decimals(-2, 14);
    std::vector<case_row> rows;
    auto add = [&](const char* type, std::vector<std::string> in) {
        rows.push_back({type, std::move(in)});
    };

    const double angles[] = {0,   30,  45,  60,  90,  120, 135, 150, 180,    210,  225,      270,
                             315, 360, -30, -45, -90, 720, 1e6, 0.5, 12.345, 1e15, 89.999999};
    for (const char* t : {"Number.Sin", "Number.Cos", "Number.Tan"}) {
        for (double a : angles) add(t, {real(a)});
        for (int i = 0; i < 150; ++i) add(t, {real(std::round(angle(gen) * 1000) / 1000)});
    }
    // 2 and -2, like the unit draws up to 1.2 either way, lie outside [-1, 1], where arcsine and
    // arccosine have no real result.
    const double ratios[] = {-1, -0.5, 0, 0.5, 1, 2, -2, 0.7071067811865476, 0.8660254037844386};
    for (const char* t : {"Number.Asin", "Number.Acos", "Number.Atan"}) {
        for (double x : ratios) add(t, {real(x)});
        for (int i = 0; i < 150; ++i) add(t, {real(unit(gen))});
    }
    for (const char* t : {"Number.Round", "Number.Floor", "Number.Ceil"}) {
        for (int k = -20; k <= 20; ++k) add(t, {real(k / 2.0)}), add(t, {real(k / 4.0)});
        // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and taking the floor
        // would wrongly give 1. 4503599627370495.5 lies just under 2^52, the last range where
        // doubles still hold halves.
        for (double x :
             {0.49999999999999994, -0.49999999999999994, 4503599627370495.5, 1e15 + 0.5, 1e300})
            add(t, {real(x)});
        for (int i = 0; i < 100; ++i) add(t, {real(wide(gen))});
    }
    for (int i = 0; i < 300; ++i) {
        // Every third value sits next to a decimal tie: 1234 / 1000 + 0.0005 is about 1.2345,
        // halfway at three decimals.
        double x = i % 3 ? wide(gen) : std::round(wide(gen)) / 1000 + 0.0005;
        add("Number.RoundTo", {real(x), integer(decimals(gen))});
    }
    add("Number.RoundTo", {real(1.005), integer(2)});
    add("Number.RoundTo", {real(-2.675), integer(2)});
    add("Number.RoundTo", {real(1e300), integer(5)});
    for (int i = 0; i < 300; ++i) {
        // b can be 0, so rows with a zero divisor are possible and both sides have to agree on
        // them.
        int64_t a = small(gen) * (i % 2 ? 1 : 1000003), b = small(gen);
        add(i % 2 ? "Math.Div" : "Math.Mod", {integer(a), integer(b)});
    }
    for (int i = 0; i < 100; ++i) {
        const char* t = i % 2 ? "Math.Div" : "Math.Mod";
        add(t, {real(wide(gen) / 7), real(small(gen) / 3.0)});
    }
    // The quotient is -4499999999999999.5, which a double holds exactly, so truncation must give
    // -4499999999999999 and not the next integer down.
    add("Math.Div", {real(8999999999999999), real(-2)});
    add("Math.Mod", {real(-8999999999999999), real(10)});
    add("Math.Div", {real(9e15), real(7)});
    std::uniform_int_distribution<int64_t> any64(INT64_MIN, INT64_MAX);
    for (int i = 0; i < 300; ++i) {
        // Mixes the full 64-bit range, values up to a million and values up to 40; base draws 0 to
        // 40, so bases outside 2 to 36 occur too.
        int64_t n = i % 3 == 0   ? any64(gen)
                    : i % 3 == 1 ? static_cast<int64_t>(wide(gen))
                                 : small(gen);
        add("Number.ToBase", {integer(n), integer(base(gen))});
    }
    for (double x : {1e19, -1e19, 1.7e308, 123456789012345678901234.0, -0.5, 0.5, 2.5, -2.5})
        add("Number.ToBase", {real(x), integer(base(gen))}),
            add("Number.ToBase", {real(x), integer(2)});
    for (int i = 0; i < 200; ++i) {
        int b = std::max(2, std::min(36, base(gen)));
        std::string digits = i % 4 == 0 ? "-" : "";
        int len = 1 + static_cast<int>(gen() % 12);  // 36^12 still fits 63 bits
        for (int k = 0; k < len; ++k) {
            char d = "0123456789abcdefghijklmnopqrstuvwxyz"[gen() % b];
            // Letters at odd positions become capitals, so "ab" is sent as "aB" and both cases
            // must read as the same digit.
            digits += (k % 2 && d >= 'a') ? static_cast<char>(d - 32) : d;
        }
        add("Number.FromBase", {"t:" + digits, integer(b)});
    }
    for (int i = 0; i < 300; ++i) {
        double x = i % 2 ? wide(gen) : std::round(wide(gen)) / 8;
        add("Number.Format", {real(x), integer(decimals(gen))});
    }
    for (double x : {1e100, -1e22, 0.1, 2.675, 1.5e-11, -0.0})
        for (int d : {-1, 0, 2, 12}) add("Number.Format", {real(x), integer(d)});
    return rows;
}

TEST(ReferenceValues, NumbersAndOperatorsAgreeWithPython) {
    lang::runtime r({qv_number_get_library(), qv_operators_get_library()});
    std::vector<case_row> rows = make_cases();
    qvtest::temp_dir dir;
    std::string in_path = dir / "language_reference_in.tsv";
    {
        // The inner block closes the stream, which flushes the file before the shell command reads
        // it.
        std::ofstream in(in_path);
        for (const case_row& c : rows) {
            in << c.type;
            for (const std::string& s : c.inputs) in << '\t' << s;
            in << '\n';
        }
    }
    int status = -1;
    std::string expected = lang::shell(
        "/usr/bin/python3 " QV_SOURCE_DIR "/tests/language/reference_check.py < " + in_path,
        &status);
    ASSERT_EQ(status, 0) << expected;
    std::istringstream lines(expected);
    for (const case_row& c : rows) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "python stopped early";
        std::string label = c.type;
        for (const std::string& s : c.inputs) label += " " + s;
        SCOPED_TRACE(label);
        size_t tab = line.find('\t');
        std::string kind = line.substr(0, tab), value = line.substr(tab + 1);
        lang::result got = lang::run(r.rt, c.type.c_str(), c.inputs);
        if (kind == "int") {
            EXPECT_EQ(got.kind, static_cast<uint32_t>(QV_INTEGER));
            EXPECT_EQ(got.text, value);
        } else if (kind == "real") {
            EXPECT_EQ(got.kind, static_cast<uint32_t>(QV_REAL));
            // The block is evaluated again to reach the raw double. Comparing bytes tells -0.0
            // from 0.0, and lets a NaN match one with the same bits, which == would not.
            qv_block* b = lang::make(r.rt, c.type.c_str(), c.inputs);
            lang::eval(r.rt, b);
            double ours = b->outputs[0].payload.r, theirs = std::strtod(value.c_str(), nullptr);
            EXPECT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0) << ours << " != " << value;
        } else {
            EXPECT_EQ(got.kind, static_cast<uint32_t>(QV_TEXT));
            EXPECT_EQ(got.text, value);
        }
        EXPECT_EQ(got.error, "");
    }
    std::string extra;
    EXPECT_FALSE(std::getline(lines, extra)) << "python answered more lines than asked";
}

}  // namespace
