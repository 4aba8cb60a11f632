// End to end through the graphics layer's main loop on the SDL2 backend: keys, accented
// text, clicks and the wheel typed by xdotool reach the outputs of the window's
// Graphics.Input block with the key codes of the layer, positions halved at scale 2.
#include <gtest/gtest.h>

#include "quovix.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#ifdef QV_TEST_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

extern "C" const qv_lib_desc* qv_graphics_get_library(void);

namespace {

// Output indices of Graphics.Input.
enum {
    in_mouse_x = 0,
    in_mouse_y = 1,
    in_l_down = 4,
    in_scroll_dy = 9,
    in_key = 10,
    in_key_mod = 11,
    in_text = 13
};

struct seen {
    std::vector<int64_t> keys;
    std::vector<int64_t> mods;
    std::string text;
    int clicks = 0;
    double click_x = -1, click_y = -1, scroll = 0;
};

seen s_seen;
qv_block* s_input = nullptr;
qv_block* s_window = nullptr;
std::atomic<int> s_stage{0};  // 0 waiting, 1 typing, 2 typed
int s_frames = 0, s_after = 0;
std::thread s_typist;
std::string s_title;

void scene_eval(qv_block*, qv_rt* rt) {
    ++s_frames;
    const qv_value* out = s_input->outputs;
    if (out[in_key].payload.i) {
        s_seen.keys.push_back(out[in_key].payload.i);
        s_seen.mods.push_back(out[in_key_mod].payload.i);
    }
    if (out[in_text].kind == QV_TEXT) s_seen.text += out[in_text].payload.s;
    if (out[in_l_down].payload.i) {
        ++s_seen.clicks;
        s_seen.click_x = out[in_mouse_x].payload.r;
        s_seen.click_y = out[in_mouse_y].payload.r;
    }
    s_seen.scroll += out[in_scroll_dy].payload.r;
    if (s_frames == 5) {
        s_stage = 1;
        // xdotool remaps spare keys for characters like ç for a moment: the loop must keep
        // reading events meanwhile, so it types from another thread.
        s_typist = std::thread([] {
            std::string id = "$(xdotool search --sync --name '^" + s_title + "$' | head -1)";
            std::string cmd =
                "xdotool windowfocus --sync " + id + " key --delay 30 a shift+b F5 Escape" +
                " && xdotool type --delay 250 'ação'" + " && xdotool mousemove --sync --window " +
                id + " 100 60 click 1 click 5";
            std::system(("sh -c \"" + cmd + "\"").c_str());
            s_stage = 2;
        });
    }
    // A while after typing ends, closing the window ends the loop.
    if (s_stage == 2 && ++s_after > 20 && s_window) {
        s_typist.join();
        qv_block_destroy(s_window, rt);
        s_window = nullptr;
    }
}

#ifdef QV_TEST_X11
// Gives each keysym a key of its own in the X server's keymap, on keycodes that had none.
// For a character missing from the keymap xdotool binds a spare key only for the moment of
// the press, and a client that reads the press once the binding is undone (a busy machine)
// finds no character on it. False when that could not be done.
bool bind_spare_keys(std::initializer_list<KeySym> keysyms) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    auto next = keysyms.begin();
    for (int code = max; map && code >= min && next != keysyms.end(); --code) {
        bool spare = true;
        for (int i = 0; i < per; ++i) spare = spare && map[(code - min) * per + i] == NoSymbol;
        if (!spare) continue;
        KeySym sym = *next++;
        XChangeKeyboardMapping(d, code, 1, &sym, 1);
    }
    if (map) XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    return next == keysyms.end();
}
#endif

seen run_window(const char* scale) {
    setenv("QUOVIX_UI_SCALE", scale, 1);
    s_seen = {};
    s_stage = 0;
    s_frames = s_after = 0;
    s_title = std::string("quovix-entrada-") + scale;
    qv_rt* rt = nullptr;
    EXPECT_TRUE(quovix_init(&rt, nullptr));
    qv_library_register(rt, qv_graphics_get_library());
    qv_type_block* scene_type =
        qv_type_block_create(rt, "Teste.Cena", nullptr, 0, nullptr, 0, scene_eval);
    qv_block* scene = qv_block_create(rt, scene_type);
    s_input = qv_block_create(rt, qv_type_block_find(rt, "Graphics.Input"));
    s_window = qv_block_create(rt, qv_type_block_find(rt, "Graphics.Window"));
    qv_value title = qv_value_text(s_title.c_str());
    qv_block_set_default(s_window, 0, title);
    qv_value_free(&title);
    qv_block_set_default(s_window, 1, qv_value_integer(400));
    qv_block_set_default(s_window, 2, qv_value_integer(300));
    qv_block_set_default(s_window, 3, qv_value_block(scene));
    qv_block_set_default(s_window, 4, qv_value_block(s_input));
    qv_block_eval(s_window, rt);
    EXPECT_STREQ(qv_graphics_backend()->name, "sdl2");
    qv_graphics_run(rt);
    if (s_typist.joinable()) s_typist.join();
    quovix_deinit(&rt);
    unsetenv("QUOVIX_UI_SCALE");
    return s_seen;
}

}  // namespace

TEST(GraphicsInput, XdotoolInputReachesTheInputBlock) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (CTest runs this under xvfb-run)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
#ifdef QV_TEST_X11
    ASSERT_TRUE(bind_spare_keys({XK_atilde, XK_ccedilla})) << "no keys for ã and ç";
#endif
    for (const char* scale : {"1", "2"}) {
        seen s = run_window(scale);
        double k = std::atof(scale);
        // a, Shift (127) then b with shift, F5, Escape; the typed letters add their own keys.
        std::vector<int64_t> first(s.keys.begin(),
                                   s.keys.begin() + std::min<size_t>(5, s.keys.size()));
        EXPECT_EQ(first, (std::vector<int64_t>{QV_KEY_A, QV_KEY_OTHER, QV_KEY_A + 1, QV_KEY_F1 + 4,
                                               QV_KEY_ESCAPE}))
            << "scale " << scale;
        ASSERT_GE(s.mods.size(), 3u);
        EXPECT_EQ(s.mods[2], QV_MOD_SHIFT);
        EXPECT_NE(s.text.find("ação"), std::string::npos)
            << "got '" << s.text << "' at scale " << scale;
        EXPECT_EQ(s.clicks, 1);
        EXPECT_DOUBLE_EQ(s.click_x, 100 / k);
        EXPECT_DOUBLE_EQ(s.click_y, 60 / k);
        EXPECT_DOUBLE_EQ(s.scroll, -1);
    }
}
