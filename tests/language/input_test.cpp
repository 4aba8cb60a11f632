// The input library: key names both ways, and the sensor blocks over the host input state.
#include "lang_test.h"
#include "qv_input.h"

#include <unistd.h>

namespace {

// Codes run in blocks: letters from 64 ("a") to 89 ("z"), digits from 90 ("0"), function keys from
// 13 ("f1") to 24 ("f12"). So "7" is 90 + 7 = 97 and "f5" is 13 + 4 = 17. The answer 0 means no
// such key, and -1 stands for any key.
TEST(Input, KeyNamesReadInPortugueseAndEnglish) {
    struct key_case {
        const char* name;
        int code;
    };
    // Outer blanks are dropped and plain letters match in either case, but "ESPAÇO" with a capital
    // Ç finds nothing while "espaço" and "ESPACO" do. A leading zero is accepted in "f05", yet the
    // number must lie between 1 and 12.
    for (const key_case& c :
         {key_case{"a", 64},     key_case{"A", 64},        key_case{"  a \t", 64},
          key_case{"z", 89},     key_case{"7", 97},        key_case{"0", 90},
          key_case{"F5", 17},    key_case{"f5", 17},       key_case{"f1", 13},
          key_case{"F12", 24},   key_case{"f13", 0},       key_case{"f0", 0},
          key_case{"f05", 17},   key_case{"fx", 0},        key_case{"Seta Para Cima", 9},
          key_case{"ESPAÇO", 0}, key_case{"ESPACO", 6},    key_case{"espaço", 6},
          key_case{"space", 6},  key_case{"Qualquer", -1}, key_case{"ANY", -1},
          key_case{"enter", 2},  key_case{"Return", 2},    key_case{"esc", 1},
          key_case{"del", 4},    key_case{"apagar", 3},    key_case{"end", 12},
          key_case{"", 0},       key_case{"   ", 0},       key_case{"xyz", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv_input_key_from_name(c.name), c.code);
    }
    EXPECT_EQ(qv_input_key_from_name(nullptr), 0);
    EXPECT_EQ(qv_input_key_from_name(std::string(31, 'x').c_str()), 0);
    // 2 blanks, 15 characters of name and 14 blanks make 31 bytes, one less than the 32-byte text
    // tried below.
    std::string padded = "  seta para baixo" + std::string(14, ' ');
    EXPECT_EQ(qv_input_key_from_name(padded.c_str()), 10);  // blanks do not count
    EXPECT_EQ(qv_input_key_from_name(("a" + std::string(31, 'b')).c_str()), 0);  // 32 bytes

    struct name_case {
        int code;
        const char* name;
    };
    // Several names share a code, so the way back gives one fixed lower-case name: "Return" reads
    // as 2, which is written "enter", and "space" becomes "espaço". Codes outside 1 to 99 give an
    // empty string, not null, and so does the any-key code -1.
    for (const name_case& c : {name_case{64, "a"},
                               name_case{89, "z"},
                               name_case{90, "0"},
                               name_case{99, "9"},
                               name_case{13, "f1"},
                               name_case{24, "f12"},
                               name_case{6, "espaço"},
                               name_case{9, "seta para cima"},
                               name_case{10, "seta para baixo"},
                               name_case{7, "seta para esquerda"},
                               name_case{8, "seta para direita"},
                               name_case{2, "enter"},
                               name_case{1, "esc"},
                               name_case{3, "apagar"},
                               name_case{4, "delete"},
                               name_case{5, "tab"},
                               name_case{11, "home"},
                               name_case{12, "end"},
                               name_case{0, ""},
                               name_case{-1, ""},
                               name_case{100, ""}}) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(qv_input_key_name(c.code), c.name);
    }
    // Letter names stay valid until the fourth following name written into the ring.
    const char* first = qv_input_key_name(64);
    qv_input_key_name(6);  // a table name is static and leaves the ring alone
    qv_input_key_name(65);
    qv_input_key_name(66);
    qv_input_key_name(67);
    EXPECT_STREQ(first, "a");
    // 65, 66 and 67 took the other three slots, so this fourth name lands in the slot `first`
    // points at. Callers that keep a name longer must copy it.
    qv_input_key_name(68);
    EXPECT_STREQ(first, "e");
}

struct input_blocks : testing::Test {
    lang::runtime r{qv_input_get_library()};
    void SetUp() override {
        // The input state is set without naming a runtime, so a new runtime alone would not clear
        // it. It is reset before and after each test.
        qv_input_reset();
        // At this size one view unit is one stage unit and the stage's centre is at view (240,
        // 180), which keeps the expected coordinates easy to work out.
        qv_stage_set_view(480, 360);
    }
    void TearDown() override { qv_input_reset(); }
};

TEST_F(input_blocks, SensorsReadTheHostState) {
    // The view is the stage's own size: view (240 + x, 180 - y) is stage (x, y).
    qv_input_set_mouse(240 + 10.5f, 180 - (-20.5f), true, false);
    qv_input_add_wheel(1.5f);
    // This key stays down until the keys are cleared below, so both "espaço" and "qualquer" read
    // as pressed.
    qv_input_set_key(qv_input_key_from_name("space"), true);
    qv_input_key_pressed(qv_input_key_from_name("F3"));
    // The first touch is at stage (3.4, 7.5), read as 3 and 8, and the second has x = -100.6, read
    // as -101. Touches count from 1, so 0, 3 and 1e300 name none and read 0.
    float xs[2] = {240 + 3.4f, 240 - 100.6f}, ys[2] = {180 - 7.5f, 180};
    qv_input_set_touches(2, xs, ys);
    qv_input_set_accel(true, 0.123f, -9.816f, 0.006f);
    // Marked absent, the gyroscope must read 0 even though it is handed 1, 2 and 3.
    qv_input_set_gyro(false, 1, 2, 3);
    // Mouse halves round away from zero: 10.5 gives 11 and -20.5 gives -21. Acceleration keeps two
    // decimals, so -9.816 reads -9.82 and 0.006 reads 0.01. An axis may be a letter in either case
    // or a number, and an unknown one reads integer 0. An unknown key name also reports an error,
    // while an empty one just reads 0.
    lang::check(r.rt,
                {
                    {"Input.MouseX", {}, QV_INTEGER, "11"},
                    {"Input.MouseY", {}, QV_INTEGER, "-21"},
                    {"Input.MouseDown", {}, QV_INTEGER, "1"},
                    {"Input.MouseRight", {}, QV_INTEGER, "0"},
                    {"Input.MouseOver", {}, QV_INTEGER, "1"},
                    {"Input.Wheel", {}, QV_REAL, "1.5"},
                    {"Input.KeyPressed", {"t:espaço"}, QV_INTEGER, "1"},
                    {"Input.KeyPressed", {"t:qualquer"}, QV_INTEGER, "1"},
                    {"Input.KeyPressed", {"t:a"}, QV_INTEGER, "0"},
                    {"Input.KeyPressed", {"t:"}, QV_INTEGER, "0"},
                    {"Input.KeyPressed", {"t:xyz"}, QV_INTEGER, "0", "tecla desconhecida: 'xyz'"},
                    {"Input.LastKey", {}, QV_TEXT, "f3"},
                    {"Input.Touching", {}, QV_INTEGER, "1"},
                    {"Input.TouchCount", {}, QV_INTEGER, "2"},
                    {"Input.TouchX", {"i:1"}, QV_INTEGER, "3"},
                    {"Input.TouchY", {"i:1"}, QV_INTEGER, "8"},
                    {"Input.TouchX", {"i:2"}, QV_INTEGER, "-101"},
                    {"Input.TouchX", {"i:0"}, QV_INTEGER, "0"},
                    {"Input.TouchX", {"i:3"}, QV_INTEGER, "0"},
                    {"Input.TouchY", {"r:1e300"}, QV_INTEGER, "0"},
                    {"Input.HasAccel", {}, QV_INTEGER, "1"},
                    {"Input.Accel", {"t:Y"}, QV_REAL, "-9.82"},
                    {"Input.Accel", {"t: 1"}, QV_REAL, "0.12"},
                    {"Input.Accel", {"t:z"}, QV_REAL, "0.01"},
                    {"Input.Accel", {"t:w"}, QV_INTEGER, "0"},
                    {"Input.HasGyro", {}, QV_INTEGER, "0"},
                    {"Input.Gyro", {"t:x"}, QV_INTEGER, "0"},
                });
    qv_input_clear_keys();
    EXPECT_EQ(lang::run(r.rt, "Input.KeyPressed", {"t:any"}).text, "0");
    qv_input_set_gyro(true, 1, 0, 0);  // radians per second, read in degrees
    // One radian is 57.2958 degrees, shown as 57.3. Axis "1" is x, the only one set to a nonzero
    // value.
    EXPECT_EQ(lang::run(r.rt, "Input.Gyro", {"t:1"}).text, "57.3");
    qv_input_set_mouse(0, 0, false, false);  // the stage's corner
    // Stage x is 0 - 240 = -240, and y is 180 - 0 = 180 because it grows upwards while view y
    // grows downwards.
    EXPECT_EQ(lang::run(r.rt, "Input.MouseX", {}).text, "-240");
    EXPECT_EQ(lang::run(r.rt, "Input.MouseY", {}).text, "180");
}

TEST_F(input_blocks, TimerCountsFromItsReset) {
    EXPECT_EQ(lang::run(r.rt, "Input.ResetTimer", {}).error, "");
    lang::result now = lang::run(r.rt, "Input.Timer", {});
    EXPECT_LT(std::strtod(now.text.c_str(), nullptr), 0.05);
    usleep(30000);
    lang::result later = lang::run(r.rt, "Input.Timer", {});
    double t = std::strtod(later.text.c_str(), nullptr);
    // The sleep lasts at least 30 ms, so this lower bound is firm. The upper one is loose because
    // a busy machine may wake the test late.
    EXPECT_GE(t, 0.03);
    EXPECT_LT(t, 5.0);
    // The difference counts the point as well as the digits: "0.031" gives 5 - 1 = 4 and passes,
    // "0.0312" gives 5 and fails. A whole number without a point passes too.
    EXPECT_EQ(
        later.text.find('.') == std::string::npos || later.text.size() - later.text.find('.') <= 4,
        true)
        << later.text;  // three decimals at most
}

}  // namespace
