// Polling: SDL events and SDL state turned into one qv_window_input per window per frame.
// Within a frame a window takes at most one key press and one left-button edge, and no
// pointer motion after that edge; the first event that does not fit waits, with all the
// events behind it, for the next frame, so the order of events is kept.
#include "sdl2.h"
#include "quovix/util/utf8.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace qv::sdl2 {

namespace {

// Null means the window is not in the list. The handlers below then treat the event as done, since
// refusing it would hold up every event behind it.
window* find_window(uint32_t id) {
    for (window* w = state().windows; w; w = w->next)
        if (w->id == id) return w;
    return nullptr;
}

// Clears what belongs to one frame only. The pointer position is left alone, so a window the mouse
// has left keeps its last one; held buttons and keys are written afresh at the end of poll.
void reset_frame(window* w) {
    qv_window_input& in = w->input;
    in.scroll_dx = in.scroll_dy = 0;
    in.key = in.key_mod = in.key_repeat = 0;
    in.text[0] = 0;
    in.drop_file[0] = 0;
    in.close = 0;
    in.l_down = in.l_up = in.r_down = in.r_up = 0;
    in.press_ms = 0;
    w->pointer_event = 0;
}

// Turns window pixels into interface units: at scale 2, x = 300 becomes 150. The pointer_event
// mark keeps poll from replacing this position with the sampled one.
void place_pointer(window* w, int x, int y) {
    float s = state().scale;
    w->pointer_event = 1;
    w->input.mouse_x = x / s;
    w->input.mouse_y = y / s;
}

// Appends the text whole, or returns false and leaves the field untouched so the event can wait
// for the next frame.
bool apply_text(window* w, const char* text) {
    char* dst = w->input.text;
    size_t have = std::strlen(dst), add = std::strlen(text);
    if (have + add > QV_INPUT_TEXT_SIZE - 1) {
        // With the field empty, waiting could never make the text fit and the queue would stop for
        // good, so an overlong text is cut here instead.
        if (have) return false;
        add = quovix::util::utf8_cut_length(text, add, QV_INPUT_TEXT_SIZE - 1);
    }
    std::memcpy(dst + have, text, add);
    dst[have + add] = 0;
    return true;
}

// Takes ownership of path and frees it in each case, also when the window is unknown or the path
// too long. A second drop within a frame replaces the first.
void apply_drop(uint32_t window_id, char* path) {
    window* w = find_window(window_id);
    if (w && path) {
        size_t n = std::strlen(path);
        // A path that does not fit is refused whole: a cut path names another file.
        if (n < QV_DROP_PATH_SIZE)
            std::memcpy(w->input.drop_file, path, n + 1);
        else
            std::fprintf(stderr,
                         "quovix-sdl2: arquivo solto ignorado: caminho com %zu bytes (máximo %d)\n",
                         n, QV_DROP_PATH_SIZE - 1);
    }
    SDL_free(path);
}

// The monotonic time of an event SDL stamped with its own clock (SDL_GetTicks).
uint32_t monotonic_of(uint32_t ticks) {
    // The event's age on SDL's clock is taken off the monotonic time: stamped 990, read at 1000,
    // with the monotonic clock at 50000, it gives 49990. Unsigned subtraction stays right when
    // either counter wraps.
    uint32_t t = monotonic_ms() - (SDL_GetTicks() - ticks);
    // Zero is what reset_frame stores for "no press", so a real time of 0 is moved to 1.
    return t ? t : 1;
}

}  // namespace

// The low 32 bits of the millisecond count, which wrap after about 49.7 days: compare two values
// by unsigned subtraction, not by size.
uint32_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Works from the key's physical position, not from the character the layout puts on it. The range
// tests need the letters, digits and function keys to be consecutive in both numberings.
int map_scancode(SDL_Scancode code, unsigned mods) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return QV_KEY_A + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return QV_KEY_1 + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
        return QV_KEY_F1 + (code - SDL_SCANCODE_F1);
    switch (code) {
    // SDL numbers the digit row 1 to 9 and then 0, so 0 falls outside the range above.
    case SDL_SCANCODE_0: return QV_KEY_0;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return QV_KEY_ENTER;
    case SDL_SCANCODE_ESCAPE: return QV_KEY_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return QV_KEY_BACKSPACE;
    case SDL_SCANCODE_TAB: return QV_KEY_TAB;
    case SDL_SCANCODE_SPACE: return QV_KEY_SPACE;
    case SDL_SCANCODE_HOME: return QV_KEY_HOME;
    case SDL_SCANCODE_END: return QV_KEY_END;
    case SDL_SCANCODE_PAGEUP: return QV_KEY_PAGE_UP;
    case SDL_SCANCODE_PAGEDOWN: return QV_KEY_PAGE_DOWN;
    case SDL_SCANCODE_DELETE: return QV_KEY_DELETE;
    // its text "." follows it with NumLock on: taken as Delete too, it ate the next letter
    case SDL_SCANCODE_KP_PERIOD: return (mods & KMOD_NUM) ? QV_KEY_OTHER : QV_KEY_DELETE;
    case SDL_SCANCODE_LEFT: return QV_KEY_LEFT;
    case SDL_SCANCODE_RIGHT: return QV_KEY_RIGHT;
    case SDL_SCANCODE_UP: return QV_KEY_UP;
    case SDL_SCANCODE_DOWN: return QV_KEY_DOWN;
    default: return QV_KEY_OTHER;
    }
}

// SDL's combined masks cover the left and the right key, so either one sets the bit.
int map_mods(unsigned mods) {
    return ((mods & KMOD_SHIFT) ? QV_MOD_SHIFT : 0) | ((mods & KMOD_CTRL) ? QV_MOD_CTRL : 0) |
           ((mods & KMOD_ALT) ? QV_MOD_ALT : 0);
}

// False means the event does not fit into this frame: poll stores it and offers it again after the
// next reset. An event that is ignored must return true, or it would be taken for one that has to
// wait.
bool apply_event(SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        // A quit request (a signal, the session ending) is 2: a scene may keep its window
        // open for the user's own close request (1), never for this. The quit that follows
        // the last window's close request in the same poll leaves that request as it is.
        for (window* w = state().windows; w; w = w->next)
            if (!w->input.close) w->input.close = 2;
        return true;
    case SDL_WINDOWEVENT:
        if (window* w = find_window(e.window.windowID)) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) w->input.close = 1;
            // Exposed, resized, shown again...: what the window showed may be gone.
            w->shown = false;
        }
        return true;
    // Every window is marked, because the textures or targets behind any of them may be lost;
    // present would otherwise skip a window whose list has not changed.
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        for (window* w = state().windows; w; w = w->next) w->shown = false;
        return true;
    case SDL_KEYDOWN: {
        window* w = find_window(e.key.windowID);
        if (!w) return true;
        // When "a" and "b" are pressed within one frame, the press of "b" stops here, and its text
        // stays behind it in the queue, so key and text reach the same later frame.
        if (w->input.key) return false;
        w->input.key = map_scancode(e.key.keysym.scancode, e.key.keysym.mod);
        w->input.key_mod = map_mods(e.key.keysym.mod);
        w->input.key_repeat = e.key.repeat ? 1 : 0;
        return true;
    }
    case SDL_TEXTINPUT: {
        window* w = find_window(e.text.windowID);
        // One byte longer than SDL's array, so the copy is terminated whatever the array holds.
        char text[sizeof e.text.text + 1];
        std::memcpy(text, e.text.text, sizeof e.text.text);
        text[sizeof e.text.text] = 0;
        return !w || apply_text(w, text);
    }
    case SDL_MOUSEMOTION: {
        window* w = find_window(e.motion.windowID);
        if (!w) return true;
        // Moving on now would take the pointer away from the spot where the button changed, and
        // the click would land on something else.
        if (w->input.l_down || w->input.l_up) return false;
        place_pointer(w, e.motion.x, e.motion.y);
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        window* w = find_window(e.button.windowID);
        if (!w) return true;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        place_pointer(w, e.button.x, e.button.y);
        if (e.button.button == SDL_BUTTON_LEFT) {
            if (w->input.l_down || w->input.l_up) return false;
            (down ? w->input.l_down : w->input.l_up) = 1;
            // Taken from the event's own stamp, so a press that waited a frame still carries the
            // time at which it happened.
            if (down) w->input.press_ms = monotonic_of(e.button.timestamp);
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
            (down ? w->input.r_down : w->input.r_up) = 1;
        }
        return true;
    }
    case SDL_MOUSEWHEEL:
        if (window* w = find_window(e.wheel.windowID)) {
            // Wheel steps add up, so several notches in one frame are all counted and none has to
            // wait.
            w->input.scroll_dx += static_cast<float>(e.wheel.x);
            w->input.scroll_dy += static_cast<float>(e.wheel.y);
        }
        return true;
    case SDL_DROPFILE:
        apply_drop(e.drop.windowID, e.drop.file);
        // apply_drop has freed the string; the event must not go on pointing at it.
        e.drop.file = nullptr;
        return true;
    case SDL_DROPTEXT:  // dropped text is not a file; SDL's copy is ours to free
        SDL_free(e.drop.file);
        e.drop.file = nullptr;
        return true;
    default: return true;
    }
}

// The order matters: reset first, then the held event, then newer ones, and last the sampled
// state, which fills in only what the events did not set.
void poll() {
    backend_state& st = state();
    for (window* w = st.windows; w; w = w->next) reset_frame(w);

    bool blocked = false;
    // The held event is older than anything in SDL's queue, so it goes first. reset_frame has just
    // cleared the fields that make apply_event refuse.
    if (st.has_held) {
        st.has_held = false;
        if (!apply_event(st.held)) st.has_held = blocked = true;
    }
    SDL_Event e;
    while (!blocked && SDL_PollEvent(&e)) {
        if (!apply_event(e)) {
            // A plain copy is enough: the kinds that can be refused (key, text, motion, button)
            // carry no pointer to memory that needs freeing.
            st.held = e;
            st.has_held = blocked = true;
        }
    }

    // Zeroed once handed over, so a pinch is reported in a single frame.
    for (window* w = st.windows; w; w = w->next) {
        w->input.zoom = w->pinch_zoom;
        w->pinch_zoom = 0;
    }

    // State shared by all windows, sampled once.
    SDL_Window* key_focus = SDL_GetKeyboardFocus();
    uint8_t keys[QV_KEY_CODES] = {};
    int n_keys = 0;
    const Uint8* key_state = SDL_GetKeyboardState(&n_keys);
    const unsigned sdl_mods = SDL_GetModState();
    // Entries are only ever set, never cleared, because several scancodes share a code: either
    // Enter key marks QV_KEY_ENTER, and each unmapped key marks QV_KEY_OTHER.
    for (int sc = 0; key_state && sc < n_keys; ++sc)
        if (key_state[sc]) keys[map_scancode(static_cast<SDL_Scancode>(sc), sdl_mods)] = 1;

    int touches = 0;
    // SDL gives finger positions as fractions from 0 to 1; they are turned into units per window
    // further down. Fingers of all devices share this one list, and those past QV_MAX_TOUCHES are
    // dropped.
    float tx[QV_MAX_TOUCHES] = {}, ty[QV_MAX_TOUCHES] = {};
    for (int d = 0, nd = SDL_GetNumTouchDevices(); d < nd && touches < QV_MAX_TOUCHES; ++d) {
        SDL_TouchID dev = SDL_GetTouchDevice(d);
        for (int f = 0, nf = SDL_GetNumTouchFingers(dev); f < nf && touches < QV_MAX_TOUCHES; ++f) {
            if (SDL_Finger* finger = SDL_GetTouchFinger(dev, f)) {
                tx[touches] = finger->x;
                ty[touches] = finger->y;
                ++touches;
            }
        }
    }

    float accel[3] = {}, gyro[3] = {};
    int has_accel = st.accel && SDL_SensorGetData(st.accel, accel, 3) == 0;
    int has_gyro = st.gyro && SDL_SensorGetData(st.gyro, gyro, 3) == 0;
    // A failed read may have left something in the array, so a missing sensor is reported with
    // zeros.
    if (!has_accel) accel[0] = accel[1] = accel[2] = 0;
    if (!has_gyro) gyro[0] = gyro[1] = gyro[2] = 0;

    int gx = 0, gy = 0, mx = 0, my = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_Window* mouse_focus = SDL_GetMouseFocus();
    Uint32 buttons = SDL_GetMouseState(&mx, &my);
    int mods = map_mods(sdl_mods);

    float s = st.scale;
    for (window* w = st.windows; w; w = w->next) {
        qv_window_input& in = w->input;
        bool has_mouse = w->sdl == mouse_focus;
        if (has_mouse) {
            // SDL's sampled position already includes motion that is still waiting in the queue,
            // so it is used only when no event placed the pointer in this frame.
            if (!w->pointer_event) {
                in.mouse_x = mx / s;
                in.mouse_y = my / s;
            }
            in.l_held = (buttons & SDL_BUTTON_LMASK) ? 1 : 0;
            in.r_held = (buttons & SDL_BUTTON_RMASK) ? 1 : 0;
        } else {
            in.l_held = in.r_held = 0;
        }
        in.mod_state = mods;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(w->sdl, &ww, &wh);
        // Rounded to the nearest unit: 1001 pixels at scale 2 are 500.5 units and give 501.
        in.win_w = static_cast<int32_t>(ww / s + 0.5f);
        in.win_h = static_cast<int32_t>(wh / s + 0.5f);
        SDL_GetWindowPosition(w->sdl, &in.win_x, &in.win_y);
        in.mouse_in = has_mouse ? 1 : 0;
        // Desktop coordinates, left in SDL's own units and not divided by the scale as mouse_x is.
        in.gmouse_x = static_cast<float>(gx);
        in.gmouse_y = static_cast<float>(gy);
        bool has_keys = w->sdl == key_focus;
        // A window without the focus gets all zeros, so a key released elsewhere does not stay
        // held in it.
        if (has_keys)
            std::memcpy(in.keys_held, keys, sizeof keys);
        else
            std::memset(in.keys_held, 0, sizeof in.keys_held);
        if (has_keys || has_mouse) {
            in.touches = touches;
            for (int i = 0; i < touches; ++i) {
                // Fraction times window size in units: 0.25 in a window 800 wide gives 200. This
                // needs win_w and win_h set above.
                in.touch_x[i] = tx[i] * in.win_w;
                in.touch_y[i] = ty[i] * in.win_h;
            }
        } else {
            in.touches = 0;
        }
        in.has_accel = has_accel;
        in.has_gyro = has_gyro;
        std::memcpy(in.accel, accel, sizeof accel);
        std::memcpy(in.gyro, gyro, sizeof gyro);
    }
}

}  // namespace qv::sdl2
