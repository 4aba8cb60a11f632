// Input translation that needs no window: key and modifier mapping, the interface scale,
// cutting text at character boundaries and the pinch-zoom arithmetic.
#include "../../src/graphics/sdl2/sdl2.h"
#include "quovix/util/utf8.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qv::sdl2;

// Letters take 64 to 89 and digits 90 to 99 starting at 0, F1 to F12 take 13 to 24, and a key
// without a code of its own gives 127. The table checks both ends of these runs, where a wrong
// offset would show first.
TEST(Sdl2Input, ScancodesMapToTheKeyCodes) {
    struct Case {
        SDL_Scancode sc;
        int code;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 64},        {SDL_SCANCODE_M, 76},        {SDL_SCANCODE_Z, 89},
        {SDL_SCANCODE_0, 90},        {SDL_SCANCODE_1, 91},        {SDL_SCANCODE_9, 99},
        {SDL_SCANCODE_RETURN, 2},    {SDL_SCANCODE_KP_ENTER, 2},  {SDL_SCANCODE_ESCAPE, 1},
        {SDL_SCANCODE_BACKSPACE, 3}, {SDL_SCANCODE_TAB, 5},       {SDL_SCANCODE_SPACE, 6},
        {SDL_SCANCODE_F1, 13},       {SDL_SCANCODE_F5, 17},       {SDL_SCANCODE_F12, 24},
        {SDL_SCANCODE_HOME, 11},     {SDL_SCANCODE_END, 12},      {SDL_SCANCODE_DELETE, 4},
        {SDL_SCANCODE_KP_PERIOD, 4}, {SDL_SCANCODE_LEFT, 7},      {SDL_SCANCODE_RIGHT, 8},
        {SDL_SCANCODE_UP, 9},        {SDL_SCANCODE_DOWN, 10},     {SDL_SCANCODE_LSHIFT, 127},
        {SDL_SCANCODE_PAGEUP, 25},   {SDL_SCANCODE_PAGEDOWN, 26}, {SDL_SCANCODE_RCTRL, 127},
        {SDL_SCANCODE_INSERT, 127},  {SDL_SCANCODE_KP_0, 127},    {SDL_SCANCODE_F13, 127},
        {SDL_SCANCODE_COMMA, 127},   {SDL_SCANCODE_UNKNOWN, 127},
    };
    for (const Case& c : cases) EXPECT_EQ(map_scancode(c.sc), c.code) << SDL_GetScancodeName(c.sc);
    // With NumLock on the keypad's point types its "." (the text that follows); it deletes
    // nothing. Other keys keep their codes.
    EXPECT_EQ(map_scancode(SDL_SCANCODE_KP_PERIOD, KMOD_NUM), 127);
    // The main Delete key and the keypad's Enter do not depend on NumLock, so the exception must
    // stay with the keypad's point.
    EXPECT_EQ(map_scancode(SDL_SCANCODE_DELETE, KMOD_NUM), 4);
    EXPECT_EQ(map_scancode(SDL_SCANCODE_KP_ENTER, KMOD_NUM), 2);
    // Codes 27 to 63 and 100 to 126 are never produced.
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        // The sweep includes numbers that SDL gives to no key. What remains allowed is 1 to 26, 64
        // to 99 and 127.
        int code = map_scancode(static_cast<SDL_Scancode>(sc));
        EXPECT_TRUE(code >= 1 && code <= 127 && !(code >= 27 && code <= 63) &&
                    !(code >= 100 && code <= 126))
            << sc << " gives " << code;
    }
}

TEST(Sdl2Input, ModifiersCollapseToShiftCtrlAlt) {
    struct Case {
        unsigned mods;
        int bits;
    };
    const Case cases[] = {
        {KMOD_NONE, 0},
        {KMOD_LSHIFT, 1},
        {KMOD_RSHIFT, 1},
        {KMOD_LCTRL, 2},
        {KMOD_RALT, 4},
        {KMOD_GUI, 0},
        {KMOD_NUM | KMOD_CAPS, 0},
        {KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, 7},
    };
    // Left and right keys share a bit: shift 1, ctrl 2, alt 4, so all three together give 7. GUI
    // and the lock keys add nothing, otherwise a shortcut would stop matching while NumLock is on.
    for (const Case& c : cases) EXPECT_EQ(map_mods(c.mods), c.bits) << c.mods;
}

TEST(Sdl2Input, InterfaceScaleStaysBetweenOneAndThree) {
    struct Case {
        const char* text;
        float scale;
    };
    // Numbers outside the range go to the nearer end, but text that is no finite number gives 1,
    // so "inf" does not become 3. A comma works as the decimal point, and spaces around the number
    // are accepted.
    const Case cases[] = {{nullptr, 1},    {"", 1},       {"0.5", 1}, {"1", 1},  {"2", 2},
                          {"2.5", 2.5f},   {"2,5", 2.5f}, {"5", 3},   {"-2", 1}, {"abc", 1},
                          {" 1.5 ", 1.5f}, {"nan", 1},    {"inf", 1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(parse_ui_scale(c.text), c.scale) << (c.text ? c.text : "(null)");
}

// The limit counts bytes. "ação" is 1 + 2 + 2 + 1 bytes, so a limit of 4 would split the ã and the
// cut falls back to 3. When even the first character does not fit, the length is 0.
TEST(Sdl2Input, TextIsCutOnlyAtCharacterBoundaries) {
    struct Case {
        const char* text;
        size_t max;
        size_t len;
    };
    const Case cases[] = {
        {"abc", 63, 3},
        {"abcdef", 4, 4},
        {"aç", 2, 1},  // ç is two bytes
        {"aç", 3, 3},
        {"ação", 4, 3},
        {"\xe2\x82\xac\xe2\x82\xac", 4, 3},
        {"\xf0\x9f\x98\x80z", 3, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quovix::util::utf8_cut_length(c.text, std::strlen(c.text), c.max), c.len)
            << c.text << " / " << c.max;
}

TEST(Sdl2Input, PinchScalesMultiplyIntoTheFrameZoom) {
    window w{};
    pinch_apply(&w, k_pinch_update, 1.5);  // no begin yet: ignored
    // Zero means that the frame has had no pinch, which is different from a factor of 1.
    EXPECT_EQ(w.pinch_zoom, 0.0f);
    pinch_apply(&w, k_pinch_begin, 0);
    pinch_apply(&w, k_pinch_update, 1.25);
    pinch_apply(&w, k_pinch_update, 1.5);  // 1.25 then 1.5 / 1.25
    EXPECT_FLOAT_EQ(w.pinch_zoom, 1.5f);
    pinch_apply(&w, k_pinch_update, 0);  // a non-positive scale is skipped
    // Each scale is relative to the start of the gesture, so only its ratio to the previous one is
    // multiplied in: 1.5 * (0.75 / 1.5) = 0.75. The skipped 0 must not become the previous scale,
    // or this would divide by it.
    pinch_apply(&w, k_pinch_end, 0.75);
    EXPECT_FLOAT_EQ(w.pinch_zoom, 0.75f);
    // A new frame starts from zero; the next gesture multiplies from 1 again.
    w.pinch_zoom = 0;
    // Without the reset at begin, the 2 would be divided by the 0.75 of the last gesture and give
    // 2.67.
    pinch_apply(&w, k_pinch_begin, 0);
    pinch_apply(&w, k_pinch_end, 2);
    EXPECT_FLOAT_EQ(w.pinch_zoom, 2.0f);
}
