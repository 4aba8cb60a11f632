// The SDL2 backend with real windows on an X display (CTest runs this under xvfb-run):
// events queued in SDL and input typed, clicked and pasted by xdotool and xclip arrive in
// each window's qv_window_input with the key codes and rules of the backend.
#include <gtest/gtest.h>

#include "../../src/graphics/sdl2/sdl2.h"

#include <SDL_syswm.h>  // after gtest: Xlib's macros (None, Bool) clash with its names

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qv::sdl2;

namespace {

const qv_backend* backend() { return qv_sdl2_graphics_backend(); }

// The shell's own lookup answers through its exit status, and its output is thrown away. Tests
// that need a tool skip themselves when this is false.
bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives an empty string when the command cannot be started. Line ends at the tail are stripped, so
// the result compares directly with the expected text; the exit status is not reported.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class SdlWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // A skip here keeps the test body from running, but TearDown still runs, then with no
        // windows to close.
        if (!display || !*display) GTEST_SKIP() << "no display (CTest runs this under xvfb-run)";
        // A scale inherited from the caller's environment would change the sizes and positions the
        // tests expect.
        unsetenv("QUOVIX_UI_SCALE");
    }
    void TearDown() override {
        // Windows go before the shutdown of the backend that made them. The scale is cleared last
        // because the environment belongs to the process and would carry over to the next test.
        for (void* w : windows_) backend()->window_close(w);
        backend()->shutdown();
        unsetenv("QUOVIX_UI_SCALE");
    }

    // Records the handle so that TearDown closes the window, then settles so the test starts
    // without the events of the opening. It returns a value, so it can't use ASSERT: callers check
    // for null themselves.
    window* open(const char* title, int w = 320, int h = 240) {
        void* handle = backend()->window_open(title, w, h);
        EXPECT_NE(handle, nullptr) << SDL_GetError();
        if (handle) windows_.push_back(handle);
        settle();
        return static_cast<window*>(handle);
    }

    // Lets the window manager side of the X server catch up, then drops what it produced.
    void settle() {
        // Five rounds of 20 ms give the X server about 100 ms to deliver map, focus and size
        // events.
        for (int i = 0; i < 5; ++i) {
            SDL_Delay(20);
            backend()->poll();
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // An event the backend has put off is kept in its own state, outside SDL's queue, so
        // flushing the queue does not remove it. Left there, it would turn up in the test's first
        // frame.
        state().has_held = false;
        backend()->poll();
    }

    // One poll makes a frame for all windows at once. To see a second window in the same frame,
    // call window_input for it after this; a second frame() would poll again and lose the events
    // that last one frame.
    qv_window_input frame(window* w) {
        backend()->poll();
        qv_window_input in;
        backend()->window_input(w, &in);
        return in;
    }

    // The event comes by value since SDL_PushEvent wants a pointer it may write to, and SDL copies
    // it into the queue, so callers can change and push the same event again. A result of 1 means
    // queued; 0 means a filter dropped it.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Only the scancode and modifiers are filled in; the keycode stays 0. Pushing an event does
    // not change SDL's own keyboard state, so tests of held keys use xdotool instead.
    SDL_Event key(window* w, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = w->id;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    }
    SDL_Event text(window* w, const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = w->id;
        // The event was zeroed and the last byte is never written, so the text stays terminated.
        // SDL's field has 32 bytes: up to 31 bytes of text fit.
        std::strncpy(e.text.text, t, sizeof e.text.text - 1);
        return e;
    }
    // The position is in window pixels, before any interface scale is applied.
    SDL_Event button(window* w, bool down, Uint8 which, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = w->id;
        e.button.button = which;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
    SDL_Event motion(window* w, int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = w->id;
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }

    // Frames until nothing more arrives, gathering every frame's record.
    std::vector<qv_window_input> frames(window* w, int n = 40) {
        // Runs exactly n frames 5 ms apart, at least 200 ms by default. As a frame carries one key
        // press, n must be no less than the number of presses expected.
        std::vector<qv_window_input> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(frame(w));
            SDL_Delay(5);
        }
        return out;
    }

    // Gives the X window keyboard focus and runs xdotool against it.
    void xdotool(window* w, const std::string& args) {
        SDL_SysWMinfo info;
        // SDL fills in the window information only when the caller has set the version first.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(w->sdl, &info)) << SDL_GetError();
        std::string id = std::to_string(static_cast<unsigned long>(info.info.x11.window));
        // The window is focused and the arguments are carried out in one xdotool run, with --sync
        // waiting for the focus before any key is sent. The call blocks until xdotool ends.
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " " + args).c_str()), 0)
            << args;
    }

    // Handles still open, which TearDown closes; a test that closes one itself must take it out.
    std::vector<void*> windows_;
};

}  // namespace

TEST_F(SdlWindow, OpensAtTheRequestedSizeAndReportsIt) {
    // Odd sizes show that neither a default nor a rounded size is used.
    window* w = open("quovix-tamanho", 321, 203);
    ASSERT_NE(w, nullptr);
    qv_window_input in = frame(w);
    EXPECT_EQ(in.win_w, 321);
    EXPECT_EQ(in.win_h, 203);
    EXPECT_EQ(in.close, 0);
    EXPECT_EQ(in.zoom, 0.0f);
    EXPECT_STREQ(backend()->name, "sdl2");
    EXPECT_EQ(quovix_get_graphics_backend(), backend());
}

TEST_F(SdlWindow, OneKeyPressPerFrameInOrder) {
    window* w = open("quovix-teclas");
    ASSERT_NE(w, nullptr);
    // All three events are queued before the first poll. A takes the first frame, B is a second
    // press and must wait, and the text behind B waits with it so that the order is kept.
    push(key(w, SDL_SCANCODE_A, KMOD_LSHIFT));
    push(key(w, SDL_SCANCODE_B, KMOD_LCTRL | KMOD_RALT, 1));
    push(text(w, "x"));
    qv_window_input f1 = frame(w);
    EXPECT_EQ(f1.key, QV_KEY_A);
    EXPECT_EQ(f1.key_mod, QV_MOD_SHIFT);
    EXPECT_STREQ(f1.text, "") << "events behind the held key wait for it";
    qv_window_input f2 = frame(w);
    EXPECT_EQ(f2.key, QV_KEY_A + 1);
    // Left Ctrl and right Alt were pushed: the codes do not tell the two sides of the keyboard
    // apart.
    EXPECT_EQ(f2.key_mod, QV_MOD_CTRL | QV_MOD_ALT);
    EXPECT_EQ(f2.key_repeat, 1);
    EXPECT_STREQ(f2.text, "x");
    // With the queue used up, the third frame shows that neither the key nor the text is repeated.
    qv_window_input f3 = frame(w);
    EXPECT_EQ(f3.key, 0);
    EXPECT_STREQ(f3.text, "");
}

TEST_F(SdlWindow, TextGathersUntilItWouldOverflow) {
    window* w = open("quovix-texto");
    ASSERT_NE(w, nullptr);
    // The b string has 31 bytes, the most a single text event can carry.
    const std::string a(30, 'a'), b(31, 'b');
    push(text(w, "çã"));  // 4 bytes
    push(text(w, "de"));
    push(text(w, a.c_str()));
    push(text(w, b.c_str()));  // 4 + 2 + 30 + 31 = 67 > 63: waits
    // The first three pieces make 4 + 2 + 30 = 36 bytes. The fourth is put off whole instead of
    // being split to fill the remaining room.
    qv_window_input f1 = frame(w);
    EXPECT_EQ(std::string(f1.text), "çãde" + a);
    qv_window_input f2 = frame(w);
    EXPECT_EQ(std::string(f2.text), b);
}

TEST_F(SdlWindow, LeftClickSpansTwoFramesRightClickOne) {
    window* w = open("quovix-cliques");
    ASSERT_NE(w, nullptr);
    // Press and release arrive together, yet they are spread over two frames so that a program
    // looking once per frame sees the button go down and then up. The motion waits for the frame
    // after the release.
    push(button(w, true, SDL_BUTTON_LEFT, 10, 20));
    push(button(w, false, SDL_BUTTON_LEFT, 11, 21));
    push(motion(w, 30, 40));
    qv_window_input f1 = frame(w);
    EXPECT_EQ(f1.l_down, 1);
    EXPECT_EQ(f1.l_up, 0);
    // A button event places the pointer before it is checked, even when it must wait.
    EXPECT_FLOAT_EQ(f1.mouse_x, 11);
    EXPECT_FLOAT_EQ(f1.mouse_y, 21);
    qv_window_input f2 = frame(w);
    EXPECT_EQ(f2.l_down, 0);
    EXPECT_EQ(f2.l_up, 1);
    EXPECT_FLOAT_EQ(f2.mouse_x, 11) << "no motion after a left-button edge";
    qv_window_input f3 = frame(w);
    EXPECT_FLOAT_EQ(f3.mouse_x, 30);
    EXPECT_FLOAT_EQ(f3.mouse_y, 40);

    // The right button has no such rule: both edges are reported in one frame, and the middle
    // press after them is still handled in that frame.
    push(button(w, true, SDL_BUTTON_RIGHT, 5, 6));
    push(button(w, false, SDL_BUTTON_RIGHT, 5, 6));
    push(button(w, true, SDL_BUTTON_MIDDLE, 7, 8));
    qv_window_input f4 = frame(w);
    EXPECT_EQ(f4.r_down, 1);
    EXPECT_EQ(f4.r_up, 1);
    EXPECT_EQ(f4.l_down + f4.l_up, 0);
    EXPECT_FLOAT_EQ(f4.mouse_x, 7) << "other buttons only move the pointer";
}

TEST_F(SdlWindow, WheelQuitCloseAndDropLastOneFrame) {
    window* w = open("quovix-eventos");
    window* other = open("quovix-outra");
    ASSERT_TRUE(w && other);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = w->id;
    wheel.wheel.y = 1;
    push(wheel);
    // Wheel steps within a frame add up: 1 + 2 = 3 vertically and 0 - 1 = -1 horizontally.
    wheel.wheel.y = 2;
    wheel.wheel.x = -1;
    push(wheel);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // The close request names the other window, so only that one reports it.
    close.window.windowID = other->id;
    push(close);
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = w->id;
    // Whoever takes a drop event from the queue must free its path with SDL_free, so the string
    // has to come from SDL's allocator.
    drop.drop.file = SDL_strdup("/tmp/projeto ação.json");
    push(drop);
    qv_window_input f1 = frame(w), o1;
    // Read without another poll, so both records belong to the same frame.
    backend()->window_input(other, &o1);
    EXPECT_FLOAT_EQ(f1.scroll_dy, 3);
    EXPECT_FLOAT_EQ(f1.scroll_dx, -1);
    EXPECT_STREQ(f1.drop_file, "/tmp/projeto ação.json");
    EXPECT_EQ(f1.close, 0);
    EXPECT_EQ(o1.close, 1);

    // A quit event names no window, so every open window gets the close flag, and for one frame
    // only.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    qv_window_input f2 = frame(w), o2;
    backend()->window_input(other, &o2);
    EXPECT_FLOAT_EQ(f2.scroll_dy, 0);
    EXPECT_STREQ(f2.drop_file, "");
    EXPECT_EQ(f2.close, 1);
    EXPECT_EQ(o2.close, 1);
    EXPECT_EQ(frame(w).close, 0);
}

TEST_F(SdlWindow, DroppedPathThatDoesNotFitIsRefusedNotCut) {
    window* w = open("quovix-soltar");
    ASSERT_NE(w, nullptr);
    // The five bytes of "/tmp/" and the rest make QV_DROP_PATH_SIZE - 1 bytes, which with the
    // terminator fill the buffer exactly. One byte more is too long.
    std::string fits = "/tmp/" + std::string(QV_DROP_PATH_SIZE - 1 - 5, 'a');
    std::string too_long = fits + "b";
    // The path that is too long goes first, so the second round also shows that a refused drop
    // does not hold back the next one.
    for (const std::string* path : {&too_long, &fits}) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.windowID = w->id;
        drop.drop.file = SDL_strdup(path->c_str());
        push(drop);
        qv_window_input in = frame(w);
        EXPECT_EQ(std::string(in.drop_file), path == &fits ? fits : "") << path->size() << " bytes";
    }
    // Dropped text is no file: ignored, and SDL's copy freed (the sanitizer run checks).
    SDL_Event text_drop{};
    text_drop.type = SDL_DROPTEXT;
    text_drop.drop.windowID = w->id;
    text_drop.drop.file = SDL_strdup("só um texto");
    push(text_drop);
    EXPECT_STREQ(frame(w).drop_file, "");
}

TEST_F(SdlWindow, InterfaceScaleDividesSizesAndPositions) {
    // Set before the window is opened, as the backend must know the scale by then.
    setenv("QUOVIX_UI_SCALE", "2", 1);
    window* w = open("quovix-escala", 1281, 800);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(state().scale, 2);
    push(motion(w, 100, 51));
    qv_window_input in = frame(w);
    // The size is whole: 1281 / 2 = 640.5 is reported as 641. The pointer keeps its fraction, so
    // 51 / 2 stays 25.5.
    EXPECT_EQ(in.win_w, 641);
    EXPECT_EQ(in.win_h, 400);
    EXPECT_FLOAT_EQ(in.mouse_x, 50);
    EXPECT_FLOAT_EQ(in.mouse_y, 25.5f);
}

// A window held at a least size in interface units: a smaller one grows to it, and a request
// to shrink it below that is refused.
TEST_F(SdlWindow, ALeastSizeHoldsInInterfaceUnits) {
    setenv("QUOVIX_UI_SCALE", "1.5", 1);
    // The size given to open is in pixels, while the least size is in units: 520 * 1.5 = 780 and
    // 380 * 1.5 = 570 pixels. The window starts below both and has to grow.
    window* w = open("quovix-minimo", 300, 200);
    ASSERT_NE(w, nullptr);
    set_least_size(w, 520, 380);
    int pw = 0, ph = 0;
    SDL_GetWindowSize(w->sdl, &pw, &ph);
    EXPECT_GE(pw, 780);
    EXPECT_GE(ph, 570);
    // Also in pixels and below the least size on both axes, so the window must not follow it.
    SDL_SetWindowSize(w->sdl, 400, 300);
    SDL_GetWindowSize(w->sdl, &pw, &ph);
    EXPECT_GE(pw, 780);
    EXPECT_GE(ph, 570);
    int mw = 0, mh = 0;
    // The limit that SDL holds is compared exactly, whereas the window itself may be larger.
    SDL_GetWindowMinimumSize(w->sdl, &mw, &mh);
    EXPECT_EQ(mw, 780);
    EXPECT_EQ(mh, 570);
}

TEST_F(SdlWindow, TypedKeysArriveWithTheirCodes) {
    if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool missing";
    window* w = open("quovix-xdotool-teclas");
    ASSERT_NE(w, nullptr);
    xdotool(w,
            "key --delay 10 a z Return KP_Enter BackSpace Delete KP_Delete Tab space Escape "
            "Left Right Up Down Home End F1 F5 F12 0 1 9 Insert");
    // A key of 0 means a frame without a press. Dropping those leaves the presses in the order
    // typed, since no frame holds two.
    std::vector<int> keys;
    for (const qv_window_input& in : frames(w))
        if (in.key) keys.push_back(in.key);
    // In the order of the names above: Return and KP_Enter share 2, Delete and KP_Delete share 4,
    // letters run from 64 for a to 89 for z, and digits start at 90. Insert has no code of its own
    // and gives 127.
    const std::vector<int> want = {64, 89, 2,  2,  3,  4,  4,  5,  6,  1,  7,  8,
                                   9,  10, 11, 12, 13, 17, 24, 90, 91, 99, 127};
    EXPECT_EQ(keys, want);
}

TEST_F(SdlWindow, ModifiersAndHeldKeysFollowTheFocus) {
    if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool missing";
    window* other = open("quovix-sem-foco");
    window* w = open("quovix-foco");
    ASSERT_TRUE(w && other);
    // Shift stays down after this xdotool run ends, until the keyup in the next one.
    xdotool(w, "keydown shift");
    frames(w, 10);
    qv_window_input in = frame(w), o;
    backend()->window_input(other, &o);
    std::vector<int> held, other_held;
    // The table is indexed by key code, not by scancode, so several physical keys may share one
    // entry.
    for (int k = 0; k < QV_KEY_CODES; ++k) {
        if (in.keys_held[k]) held.push_back(k);
        if (o.keys_held[k]) other_held.push_back(k);
    }
    EXPECT_EQ(held, std::vector<int>{QV_KEY_OTHER}) << "Shift alone is code 127";
    EXPECT_EQ(in.mod_state, QV_MOD_SHIFT);
    EXPECT_TRUE(other_held.empty());
    // The a is sent with Shift still down and the b after its release, so each press must carry
    // the modifiers of its own moment.
    xdotool(w, "key --delay 10 a keyup shift key ctrl+alt+b");
    std::vector<std::pair<int, int>> presses;
    // Modifier keys make presses of their own under the shared code, which are left out here.
    for (const qv_window_input& f : frames(w))
        if (f.key && f.key != QV_KEY_OTHER) presses.push_back({f.key, f.key_mod});
    const std::vector<std::pair<int, int>> want = {{QV_KEY_A, QV_MOD_SHIFT},
                                                   {QV_KEY_A + 1, QV_MOD_CTRL | QV_MOD_ALT}};
    EXPECT_EQ(presses, want);
    EXPECT_EQ(frame(w).mod_state, 0);
}

TEST_F(SdlWindow, HeldButtonBelongsToTheWindowUnderThePointer) {
    if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool missing";
    window* other = open("quovix-botao-outra", 200, 150);
    window* w = open("quovix-botao", 200, 150);
    ASSERT_TRUE(w && other);
    // The windows are set far apart: w covers x from 100 to 299 and the other starts at 700, so
    // the screen point (150, 150) lies in w alone. Moves take effect in the X server later, hence
    // the settling before the pointer is used.
    SDL_SetWindowPosition(other->sdl, 700, 100);
    SDL_SetWindowPosition(w->sdl, 100, 100);
    settle();
    xdotool(w, "mousemove --sync 150 150 mousedown 1");
    frames(w, 10);
    qv_window_input in = frame(w), o;
    backend()->window_input(other, &o);
    EXPECT_EQ(in.l_held, 1);
    EXPECT_EQ(in.mouse_in, 1);
    EXPECT_EQ(o.l_held, 0);
    EXPECT_EQ(o.mouse_in, 0);
    // The global position is counted from the corner of the screen, not of the window, where the
    // pointer is at about 50.
    EXPECT_FLOAT_EQ(in.gmouse_x, 150);
    xdotool(w, "mouseup 1");
    frames(w, 10);
    EXPECT_EQ(frame(w).l_held, 0);
}

TEST_F(SdlWindow, TypedAccentedTextArrivesWhole) {
    if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool missing";
    window* w = open("quovix-xdotool-texto");
    ASSERT_NE(w, nullptr);
    // xdotool types characters missing from the keymap by remapping a spare key for a
    // moment: the window must read each press while that mapping holds, so poll meanwhile.
    std::atomic<bool> done{false};
    // The xdotool call blocks, so it runs on a thread of its own while this one polls. A failed
    // ASSERT in the helper only leaves the helper, so done is still set and the loop below ends.
    std::thread typist([&] {
        xdotool(w, "type --delay 250 'ação Olá'");
        done = true;
    });
    std::string typed;
    while (!done) {
        typed += frame(w).text;
        SDL_Delay(2);
    }
    typist.join();
    // The last press may still be on its way on a loaded machine: wait for it, within reason.
    const std::string want = "ação Olá";
    // Lengths are in bytes: the text has 8 characters but 11 bytes, as three of them take two
    // each. With 500 tries of 20 ms the wait ends after about ten seconds.
    for (int tries = 0; typed.size() < want.size() && tries < 500; ++tries) {
        typed += frame(w).text;
        SDL_Delay(20);
    }
    EXPECT_EQ(typed, want);
}

TEST_F(SdlWindow, ClicksAndWheelArriveAtTheirPosition) {
    if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool missing";
    for (const char* scale : {"1", "2"}) {
        // Each round opens its window under a new scale, which is why the round ends with a full
        // shutdown of the backend.
        setenv("QUOVIX_UI_SCALE", scale, 1);
        window* w = open("quovix-xdotool-mouse", 400, 300);
        ASSERT_NE(w, nullptr);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(w->sdl, &info)) << SDL_GetError();
        std::string id = std::to_string(static_cast<unsigned long>(info.info.x11.window));
        // The position is in window pixels. X reports the wheel as buttons, 4 for a step up and 5
        // for a step down, so the sum is 1 - 2 = -1.
        ASSERT_EQ(std::system(("xdotool mousemove --sync --window " + id +
                               " 120 60 click 1 click 3 "
                               "click 4 click 5 click 5")
                                  .c_str()),
                  0);
        int l_down = 0, l_up = 0, r_down = 0, r_up = 0;
        // Starting at -1, a position outside the window, makes a click that never arrives show up
        // in the checks below.
        float dy = 0, x = -1, y = -1;
        // The edges are summed over all frames because the press and release of the left button
        // come in different ones.
        for (const qv_window_input& in : frames(w)) {
            l_down += in.l_down, l_up += in.l_up, r_down += in.r_down, r_up += in.r_up;
            dy += in.scroll_dy;
            if (in.l_down) x = in.mouse_x, y = in.mouse_y;
        }
        float s = std::atof(scale);
        EXPECT_EQ(l_down, 1);
        EXPECT_EQ(l_up, 1);
        EXPECT_EQ(r_down, 1);
        EXPECT_EQ(r_up, 1);
        EXPECT_FLOAT_EQ(dy, -1) << "one step up, two down";
        // At scale 2 the click at (120, 60) is reported as (60, 30).
        EXPECT_FLOAT_EQ(x, 120 / s);
        EXPECT_FLOAT_EQ(y, 60 / s);
        qv_window_input in = frame(w);
        EXPECT_EQ(in.mouse_in, 1);
        EXPECT_FLOAT_EQ(in.mouse_x, 120 / s);
        backend()->window_close(w);
        // The window is closed already; leaving its handle in the list would make TearDown close
        // it again.
        windows_.clear();
        backend()->shutdown();
    }
}

TEST_F(SdlWindow, ClipboardRoundTripsWithOtherPrograms) {
    if (!have_tool("xclip")) GTEST_SKIP() << "xclip missing";
    window* w = open("quovix-clipboard");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(backend()->clipboard_set("olá, área de transferência"));
    // xclip asks the X server, which asks us: keep pumping events while it reads.
    std::string pasted;
    std::atomic<bool> done{false};
    // The time limit on xclip ends the read even if no answer comes, so done is set in any case.
    // The text is read only after the join.
    std::thread reader([&] {
        pasted = run_output("timeout 10 xclip -o -selection clipboard");
        done = true;
    });
    while (!done) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    reader.join();
    EXPECT_EQ(pasted, "olá, área de transferência");

    // xclip keeps serving in the background until someone else owns the clipboard.
    ASSERT_EQ(std::system("printf 'copiado lá fora' | xclip -i -selection clipboard"), 0);
    std::string got;
    // Until xclip takes over the clipboard, the text set above may still come back, so this asks
    // up to 100 times, about two seconds.
    for (int i = 0; i < 100 && got != "copiado lá fora"; ++i) {  // until xclip owns it
        SDL_Delay(20);
        if (char* text = backend()->clipboard_get()) {
            got = text;
            // The text belongs to the caller and is released with free, not SDL_free.
            std::free(text);
        }
    }
    EXPECT_EQ(got, "copiado lá fora");
    EXPECT_TRUE(backend()->clipboard_set(""));  // takes it back, so xclip ends
}

TEST_F(SdlWindow, PresentAndMeasureUseTheWindowRenderer) {
    window* w = open("quovix-desenho", 200, 100);
    ASSERT_NE(w, nullptr);
    qv_renderable* list = qv_renderable_acquire();
    qv_draw_clear(list, 0, 0, 1, 1);
    qv_draw_fill_rect(list, 10, 10, 50, 20, 1, 0, 0, 1);
    qv_draw_text(list, "Quovix", 10, 80, 20, 1, 1, 1, 1);
    backend()->window_present(w, list);
    // The list is needed until it has been presented, so it is released only afterwards.
    qv_renderable_release_all();
    // A frame may have no list at all; null must be accepted.
    backend()->window_present(w, nullptr);
    // A loose lower bound for six letters at size 20 leaves room for different fonts, while empty
    // text must measure exactly zero.
    EXPECT_GT(backend()->measure_text("Quovix", 20), 40.0f);
    EXPECT_EQ(backend()->measure_text("", 20), 0.0f);
    // Nothing is checked after these calls: the test only needs switching text input on, with its
    // area, and off again to return normally.
    backend()->text_input(true, 10, 10, 100, 20);
    backend()->text_input(false, 0, 0, 0, 0);
}
