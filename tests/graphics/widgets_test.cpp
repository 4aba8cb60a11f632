// The editor's widget module, loaded from its file and bound by name as the editor does.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fake_backend.h"
#include "quovix.h"
#include "quovix/widgets.h"

namespace {

// Loads the widget module with dlopen, binds its functions by name into a table of pointers and
// checks what they draw or return. Each test calls through that table into one renderable list and
// reads the commands back from it. Drawing appends, so tests with several cases set the list's
// count back to 0 in between. The module itself holds a clock and one ripple, which makes call
// order matter: set the clock, press, move the clock, then draw. The names here must stand in the
// order of the table's fields, since the addresses are copied over it as raw bytes.
const char* const k_slots[17] = {
    "qv_ew_col_mul",     "qv_ew_fill_rect",     "qv_ew_fill_rrect",  "qv_ew_fill_circle",
    "qv_ew_stroke_rect", "qv_ew_stroke_circle", "qv_ew_line",        "qv_ew_text_c",
    "qv_ew_text_width",  "qv_ew_in_rect",       "qv_ew_text_f",      "qv_ew_icon",
    "qv_ew_shadow",      "qv_ew_anim_now",      "qv_ew_ripple_down", "qv_ew_ripple_up",
    "qv_ew_ripple",
};

constexpr qv_ed_col k_white = {1, 1, 1, 1};

class Widgets : public ::testing::Test {
  protected:
    // Each test gets the module's state afresh: idle ripple, clock 0.
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here rather than at some later call, and
        // RTLD_LOCAL keeps the module's names out of the global scope, so they are reached through
        // this handle.
        handle = dlopen(QV_WIDGETS_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        void* slots[17];
        for (int i = 0; i < 17; ++i) {
            slots[i] = dlsym(handle, k_slots[i]);
            ASSERT_NE(slots[i], nullptr) << k_slots[i];
        }
        // Address i becomes the table's i-th pointer. The table may not be larger than the 17
        // slots, or the copy would read past the array; a new entry point needs its name, its slot
        // and the loop bound changed together.
        std::memcpy(&w, slots, sizeof w);
        list = qv_renderable_acquire();
        ASSERT_NE(list, nullptr);
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, so handle can still be
    // null here.
    void TearDown() override {
        qv_renderable_release_all();
        if (handle) dlclose(handle);
    }

    // The index is not checked against the list's count, so assert the count before reading a
    // command.
    const qv_draw_cmd& cmd(uint32_t i) { return list->cmds[i]; }

    void* handle = nullptr;
    qv_ed_w_table w{};
    qv_renderable* list = nullptr;
};

// Compares the module's dynamic symbols, as nm prints them, with the bound names, so an extra
// export fails as surely as a missing one.
TEST_F(Widgets, ModuleExportsOnlyItsEntryPoints) {
    EXPECT_EQ(dlsym(handle, "quovix_get_library"), nullptr) << "a code module, not a library";
    std::string command = std::string("nm -D --defined-only ") + QV_WIDGETS_MODULE;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // A line of nm output is an address, a kind letter and a name. The address is skipped and
        // not counted, hence the 2, and the width 399 leaves room for the terminator in name.
        char kind = 0, name[400] = "";
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 &&
            (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W'))
            if (std::strncmp(name, "_", 1) != 0) exported.insert(name);
    }
    // A non-zero status means that nm itself failed; stopping here keeps that from showing up as a
    // puzzling difference between the sets.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, std::set<std::string>(std::begin(k_slots), std::end(k_slots)));
}

TEST_F(Widgets, ShapesBecomeTheirCommands) {
    const qv_ed_col c = {0.1f, 0.2f, 0.3f, 0.4f};
    w.fill_rect(list, 1, 2, 3, 4, c);
    w.fill_rrect(list, 1, 2, 3, 4, 5, c);
    // A negative corner radius is expected to arrive as 0, the third entry of the table below.
    w.fill_rrect(list, 1, 2, 3, 4, -3, c);
    w.fill_circle(list, 5, 6, 7, c);
    w.stroke_rect(list, 1, 2, 3, 4, 2, c);
    w.stroke_circle(list, 5, 6, 7, 1.5f, c);
    w.line(list, 1, 2, 3, 4, 2.5f, c);
    // One expected command per call, in call order. Both circles keep their centre in x and y and
    // their radius in param, so the stroked one has to carry its line width, 1.5, in w.
    struct Case {
        uint32_t kind;
        float x, y, w, h, param;
    } want[] = {
        {QV_DRAW_FILL_RECT, 1, 2, 3, 4, 0},   {QV_DRAW_FILL_RRECT, 1, 2, 3, 4, 5},
        {QV_DRAW_FILL_RRECT, 1, 2, 3, 4, 0},  {QV_DRAW_FILL_CIRCLE, 5, 6, 0, 0, 7},
        {QV_DRAW_STROKE_RECT, 1, 2, 3, 4, 2}, {QV_DRAW_STROKE_CIRCLE, 5, 6, 1.5f, 0, 7},
        {QV_DRAW_LINE, 1, 2, 3, 4, 2.5f},
    };
    ASSERT_EQ(list->count, 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(cmd(i).kind, want[i].kind) << i;
        EXPECT_EQ(cmd(i).x, want[i].x) << i;
        EXPECT_EQ(cmd(i).y, want[i].y) << i;
        EXPECT_EQ(cmd(i).w, want[i].w) << i;
        EXPECT_EQ(cmd(i).h, want[i].h) << i;
        EXPECT_EQ(cmd(i).param, want[i].param) << i;
        // Comparing bytes works because the command's colour holds the same four floats in the
        // same order as qv_ed_col.
        EXPECT_EQ(std::memcmp(cmd(i).color, &c, sizeof c), 0) << i;
    }
    w.fill_rect(nullptr, 1, 2, 3, 4, c);  // a null list draws nothing, and does not crash
    w.shadow(nullptr, 0, 0, 10, 10, 4, 2);
    w.ripple(nullptr, 0, 0, 10, 10, 4, c);
}

// The factors are powers of two, so the products are exact and can be compared with EXPECT_EQ;
// 0.25 * 0.5 gives 0.125 with no rounding.
TEST_F(Widgets, ColourMultiplyKeepsAlpha) {
    qv_ed_col c = w.col_mul({0.5f, 0.25f, 1, 0.75f}, 0.5f);
    EXPECT_EQ(c.r, 0.25f);
    EXPECT_EQ(c.g, 0.125f);
    EXPECT_EQ(c.b, 0.5f);
    EXPECT_EQ(c.a, 0.75f);
}

// The rectangle starts at (10, 20) and measures 30 x 40, so x runs from 10 up to but not including
// 40, and y from 20 up to but not including 60.
TEST_F(Widgets, InRectIsHalfOpen) {
    struct Case {
        float px, py;
        bool inside;
    } cases[] = {{10, 20, true},     {39.99f, 59.99f, true}, {40, 30, false}, {20, 60, false},
                 {9.99f, 30, false}, {20, 19.99f, false},    {25, 40, true}};
    for (auto c : cases)
        EXPECT_EQ(w.in_rect(c.px, c.py, 10, 20, 30, 40), c.inside) << c.px << "," << c.py;
}

TEST_F(Widgets, TextIsPlacedByItsVerticalCentre) {
    w.text_c(list, "", 0, 0, k_white, 10);
    w.text_c(list, nullptr, 0, 0, k_white, 10);
    w.text_f(list, "", 1, 0, 0, k_white, 10);
    EXPECT_EQ(list->count, 0u);
    w.text_c(list, "Olá", 5, 100, k_white, 20);
    w.text_f(list, "Título", 1, 5, 100, k_white, 25);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(cmd(0).kind, uint32_t(QV_DRAW_TEXT));
    EXPECT_STREQ(cmd(0).text, "Olá");
    // The y in the command lies 0.36 of the size below the requested centre: 100 + 7.2 = 107.2 for
    // size 20, and 109 for size 25 below.
    EXPECT_FLOAT_EQ(cmd(0).y, 100 + 0.36f * 20);
    EXPECT_EQ(cmd(0).x, 5);
    EXPECT_EQ(cmd(0).size, 20);
    EXPECT_EQ(cmd(0).param, 0) << "the regular font";
    EXPECT_STREQ(cmd(1).text, "Título");
    EXPECT_FLOAT_EQ(cmd(1).y, 100 + 0.36f * 25);
    EXPECT_EQ(cmd(1).param, 1);
}

TEST_F(Widgets, TextWidthIsTheGraphicsLayersMeasure) {
    ASSERT_TRUE(qv_graphics_set_backend(qv_graphics_null_backend()));
    EXPECT_FLOAT_EQ(w.text_width("Aa", 10), 12.97f);
    EXPECT_EQ(w.text_width("", 10), 0.0f);
    // Switching the backend between two calls shows that the width comes from whichever backend is
    // set at that moment. The fake one multiplies the byte length by the size, so "abcd" at 3
    // gives 12.
    ASSERT_TRUE(qv_graphics_set_backend(&fake::full));
    EXPECT_FLOAT_EQ(w.text_width("abcd", 3), 12.0f);
}

// The icon's code point is turned into UTF-8 text. 0xE3F4, for example, splits into 0xE, 0x0F and
// 0x34, which gives the bytes EE 8F B4. The other cases sit at the limits of the one, two and four
// byte forms.
TEST_F(Widgets, IconsAreUtf8GlyphsCentredOnTheirPoint) {
    struct Case {
        uint32_t code_point;
        bool filled;
        const char* bytes;
    } cases[] = {
        {0xE3F4, false, "\xee\x8f\xb4"},
        {0xE5CD, true, "\xee\x97\x8d"},
        {0x41, false, "A"},  // below 0x80: one byte, never an overlong pair
        {0x7FF, false, "\xdf\xbf"},
        {0xF0000, true, "\xf3\xb0\x80\x80"},
        {0x10FFFF, false, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        list->count = 0;
        w.icon(list, c.code_point, c.filled, 50, 60, 24, k_white);
        ASSERT_EQ(list->count, 1u) << std::hex << c.code_point;
        EXPECT_EQ(cmd(0).kind, uint32_t(QV_DRAW_TEXT));
        EXPECT_STREQ(cmd(0).text, c.bytes) << std::hex << c.code_point;
        EXPECT_EQ(cmd(0).param, c.filled ? 3 : 2);
        // Half the size of 24 is taken off x and added to y, so the point (50, 60) becomes (38,
        // 72).
        EXPECT_EQ(cmd(0).x, 50 - 12);
        EXPECT_EQ(cmd(0).y, 60 + 12);
        EXPECT_EQ(cmd(0).size, 24);
    }
    list->count = 0;
    // Zero, both ends of the surrogate range, the first value past the last code point and the
    // largest 32-bit number.
    for (uint32_t bad : {0u, 0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu})
        w.icon(list, bad, false, 0, 0, 24, k_white);
    EXPECT_EQ(list->count, 0u) << "what is no character draws nothing";
}

TEST_F(Widgets, ShadowLayers) {
    w.shadow(list, 10, 20, 100, 50, 8, 0);
    w.shadow(list, 10, 20, 100, 50, 8, -4);
    EXPECT_EQ(list->count, 0u);
    w.shadow(list, 10, 20, 100, 50, 8, 1);
    ASSERT_EQ(list->count, 3u);
    // The downward shift is 0.75 per level plus 0.5: 1.25 at level 1, and 2.75 at level 3 further
    // down.
    const float off = 0.75f + 0.5f;
    for (uint32_t k = 0; k < 3; ++k) {
        // Level 1 draws three layers, spread by 3, 2 and 1. The first therefore has x 8.5, y
        // 19.75, width 103, height 53 and corner radius 9.5.
        const float s = float(3 - k);  // the widest first
        const qv_draw_cmd& c = cmd(k);
        EXPECT_EQ(c.kind, uint32_t(QV_DRAW_FILL_RRECT));
        EXPECT_FLOAT_EQ(c.x, 10 - s / 2);
        EXPECT_FLOAT_EQ(c.y, 20 - s / 2 + off);
        EXPECT_FLOAT_EQ(c.w, 100 + s);
        EXPECT_FLOAT_EQ(c.h, 50 + s);
        EXPECT_FLOAT_EQ(c.param, 8 + s / 2);
        EXPECT_EQ(c.color[0] + c.color[1] + c.color[2], 0.0f);
        // Alpha grows inwards in equal steps. At level 1 the innermost layer reaches 0.07; at
        // level 3, with five layers, it reaches 0.09.
        EXPECT_NEAR(c.color[3], 0.7 * 0.1 / 3 * (k + 1), 1e-7);
    }
    list->count = 0;
    w.shadow(list, 0, 0, 10, 10, 2, 3);
    ASSERT_EQ(list->count, 5u);
    EXPECT_NEAR(list->cmds[4].color[3], 5 * (0.1 / 5) * 0.9, 1e-7) << "the innermost layer";
    EXPECT_FLOAT_EQ(list->cmds[4].y, -0.5f + 2.75f);
}

// The cases above draw two layers more than the level, a number that no longer fits in an int32_t
// here. The drawing still has to end, with the list filled to its capacity.
TEST_F(Widgets, HugeShadowLevelEndsWithAFullList) {
    w.shadow(list, 0, 0, 10, 10, 2, INT32_MAX);
    EXPECT_EQ(list->count, uint32_t(QV_DRAW_MAX_COMMANDS));
}

// Sum of the strip heights the ripple drew and their common alpha.
struct ripple_look {
    uint32_t strips = 0;
    // No drawn strip has a negative alpha, so -1 survives only when the list was empty.
    float alpha = -1;
};

ripple_look look(const qv_renderable* list) {
    ripple_look r;
    for (uint32_t i = 0; i < list->count; ++i) {
        ++r.strips;
        r.alpha = list->cmds[i].color[3];
    }
    return r;
}

// Pressed at 1000 and released at 1050, the ripple starts to fade at 1150, not at the release. At
// 1260, 110 of the 220 ms have passed, which leaves 0.06.
TEST_F(Widgets, RippleStrengthOverTime) {
    const qv_ed_col c = {0.2f, 0.4f, 0.6f, 1};
    w.anim_now(1000);
    w.ripple_down(50, 20);
    w.anim_now(1050);
    w.ripple_up();
    struct Case {
        double at;
        float alpha;  // -1: nothing drawn
    } cases[] = {
        {1100, 0.12f},
        {1150, 0.12f},                    // full strength until 150 ms after the press
        {1260, float(0.12 * (1 - 0.5))},  // half way through the 220 ms fade
        {1369, float(0.12 * (1 - 219.0 / 220))},
        {1370, -1},  // gone 370 ms after the press
        {1200, -1},  // and it stays gone
    };
    // The order of the cases matters: the last one turns the clock back to 1200, and nothing is
    // drawn only because the ripple had already ended at 1370.
    for (auto k : cases) {
        list->count = 0;
        w.anim_now(k.at);
        w.ripple(list, 0, 0, 100, 40, 8, c);
        EXPECT_NEAR(look(list).alpha, k.alpha, 1e-6) << k.at;
    }
}

TEST_F(Widgets, HeldRippleKeepsItsStrengthAndColour) {
    w.anim_now(0);
    w.ripple_down(50, 20);
    w.anim_now(5000);
    w.ripple(list, 0, 0, 100, 40, 8, {0.2f, 0.4f, 0.6f, 0.5f});
    ASSERT_GT(list->count, 0u);
    EXPECT_EQ(cmd(0).color[0], 0.2f);
    EXPECT_EQ(cmd(0).color[2], 0.6f);
    EXPECT_FLOAT_EQ(cmd(0).color[3], 0.5f * 0.12f);
    w.ripple_up();
    w.ripple_up();  // a second release changes nothing
    list->count = 0;
    // This release came long after the first 150 ms, so the fade counts from the release itself:
    // 110 of 220 ms leaves half of 0.12.
    w.anim_now(5000 + 110);
    w.ripple(list, 0, 0, 100, 40, 8, {1, 1, 1, 1});
    EXPECT_NEAR(look(list).alpha, 0.12 * (1 - 110.0 / 220), 1e-6);
}

TEST_F(Widgets, RippleOnlyInTheRectangleItStartedIn) {
    w.anim_now(0);
    w.ripple_down(150, 20);
    w.anim_now(300);
    w.ripple(list, 0, 0, 100, 40, 8, k_white);  // its circle would reach, its centre is out
    EXPECT_EQ(list->count, 0u);
    w.ripple(list, 150, 20, 10, 10, 0, k_white);  // centre on the left and top edges: inside
    EXPECT_GT(list->count, 0u);
    list->count = 0;
    w.ripple(list, 140, 10, 10, 10, 0, k_white);  // centre on the right and bottom edges: out
    EXPECT_EQ(list->count, 0u);
}

TEST_F(Widgets, RippleGeometry) {
    // Centre (30, 10) in a 100 x 40 rectangle: the farthest corner is (100, 40).
    const double far = std::hypot(70.0, 30.0);
    // The radius grows from 0.2 to 1 times that distance over 300 ms, fast at first. At 150 ms the
    // eased part is 1 - 0.5^4 = 0.9375, so the radius is 0.95 of the distance.
    struct Case {
        double at;
        double radius;
    } cases[] = {
        {0, 0.2 * far}, {150, (0.8 * (1 - std::pow(0.5, 4)) + 0.2) * far}, {300, far}, {900, far}};
    for (auto k : cases) {
        w.anim_now(0);
        // A new press restarts the ripple, so the cases do not depend on each other.
        w.ripple_down(30, 10);
        w.anim_now(k.at);
        list->count = 0;
        w.ripple(list, 0, 0, 100, 40, 0, k_white);  // square corners: only the circle limits
        uint32_t reached = 0;                       // rows whose middle lies inside the circle
        // At age 0 the radius is about 15.23, so rows 0 to 24 count and 25 strips are expected.
        for (int row = 0; row < 40; ++row) reached += std::fabs(row + 0.5 - 10) < k.radius;
        EXPECT_EQ(list->count, reached) << k.at;
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& s = cmd(i);
            EXPECT_EQ(s.h, 1.0f) << "one-unit strips up to 80 high";
            double m = s.y + 0.5, d = m - 10;
            // Half the circle's chord at the strip's middle; the max guards the square root
            // against a slightly negative number from rounding.
            double half = std::sqrt(std::max(k.radius * k.radius - d * d, 0.0));
            EXPECT_NEAR(s.x, std::max(30 - half, 0.0), 1e-3) << k.at << " strip " << s.y;
            EXPECT_NEAR(s.x + s.w, std::min(30 + half, 100.0), 1e-3) << k.at << " strip " << s.y;
        }
    }
}

TEST_F(Widgets, RippleRespectsRoundedCornersAndTallStrips) {
    w.anim_now(0);
    w.ripple_down(50, 50);
    w.anim_now(1000);
    w.ripple(list, 0, 0, 100, 100, 30, k_white);  // taller than 80: strips of 2
    ASSERT_EQ(list->count, 50u);
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& s = cmd(i);
        EXPECT_EQ(s.h, 2.0f);
        EXPECT_EQ(s.y, 2.0f * i);
        // dd is how far the strip's middle reaches into a corner's height. For the first strip m
        // is 1 and dd is 29, so the inset is 30 - sqrt(59), about 22.32.
        double m = s.y + 1, dd = m < 30 ? 30 - m : m > 70 ? m - 70 : 0;
        double inset = dd > 0 ? 30 - std::sqrt(std::max(900 - dd * dd, 0.0)) : 0;
        EXPECT_NEAR(s.x, inset, 1e-3) << i;
        EXPECT_NEAR(s.x + s.w, 100 - inset, 1e-3) << i;
    }
    // The corner radius is limited to half the smaller side.
    list->count = 0;
    // The radius of 100 is cut to 5 here. The first strip's middle lies 4.5 from the corner's
    // centre line, which puts its left end near 42.82.
    w.ripple(list, 40, 45, 20, 10, 100, k_white);
    ASSERT_EQ(list->count, 10u);
    EXPECT_NEAR(cmd(0).x, 40 + 5 - std::sqrt(25 - 4.5 * 4.5), 1e-3);
}

TEST_F(Widgets, HugeRippleDrawsInBoundedTime) {
    w.anim_now(0);
    w.ripple_down(5, 5);
    w.anim_now(1000);
    w.ripple(list, 0, 0, 1e9f, 1e9f, 10, k_white);
    EXPECT_EQ(list->count, uint32_t(QV_DRAW_MAX_COMMANDS));
    list->count = 0;
    // The clock still stands at 1000, so this ripple has age 0 and a radius of about 1.41e8. Its
    // top is near 3.59e8, and strips begun at the rectangle's own y would fill the list before
    // reaching it.
    w.ripple_down(5e8f, 5e8f);
    w.ripple(list, 0, 0, 1e9f, 1e9f, 10, k_white);
    EXPECT_EQ(list->count, uint32_t(QV_DRAW_MAX_COMMANDS)) << "from the circle's top, not y";
    EXPECT_GT(cmd(0).y, 1e8f);
}

TEST_F(Widgets, ReloadingTheModuleResetsItsState) {
    w.anim_now(0);
    w.ripple_down(5, 5);
    w.anim_now(10);
    w.ripple(list, 0, 0, 10, 10, 0, k_white);
    ASSERT_GT(list->count, 0u);
    // From here on the pointers in w refer to unloaded code, so the function is looked up again
    // and w.ripple only lends its type. The new handle goes into the same field for TearDown to
    // close.
    dlclose(handle);
    handle = dlopen(QV_WIDGETS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto ripple = reinterpret_cast<decltype(w.ripple)>(dlsym(handle, "qv_ew_ripple"));
    list->count = 0;
    ripple(list, 0, 0, 10, 10, 0, k_white);
    EXPECT_EQ(list->count, 0u) << "idle after a reload";
}

}  // namespace
