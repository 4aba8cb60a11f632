// The SDL2 backend record: life cycle, windows, frame pacing, clipboard and text input.
#include "sdl2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::sdl2 {

namespace {

// The one state of this backend, reached from its other sources through state().
backend_state s_state;

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as not set.
    return v && *v;
}

// SDL_Init with a screen. Without a display SDL settles for its invisible "offscreen" or
// "dummy" driver, which would pass for a working backend: unless the user asked for one of
// them, that counts as a failure, so the layer falls back to its null backend. A display
// that is named but refuses the connection is tried again briefly.
bool init_video() {
    bool asked = env_set("SDL_VIDEODRIVER");
    bool named = env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
    std::string error;
    // At most three attempts, with 20 ms before the second and the third; without a named display
    // the loop ends after the first.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) SDL_Delay(20);
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            error = SDL_GetError();
        } else {
            const char* driver = SDL_GetCurrentVideoDriver();
            std::string name = driver ? driver : "";
            if (asked || (name != "offscreen" && name != "dummy")) return true;
            // SDL did start, on a driver nobody asked for, so it is taken down before the next
            // attempt or the failure return.
            SDL_Quit();
            error = "nenhuma tela disponível (driver '" + name + "')";
        }
        if (!named) break;
    }
    std::fprintf(stderr, "quovix-sdl2: SDL_Init: %s\n", error.c_str());
    return false;
}

bool init() {
    backend_state& st = s_state;
    // Repeated calls cost nothing, so window opening, text measuring and the clipboard call this
    // on demand instead of relying on an earlier start.
    if (st.initialised) return true;
    if (!init_video()) return false;
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "quovix-sdl2: TTF_Init: %s\n", TTF_GetError());
        SDL_Quit();
        return false;
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // On desktops text input stays on for the whole run; a screen keyboard opens on demand.
    if (SDL_HasScreenKeyboardSupport())
        SDL_StopTextInput();
    else
        SDL_StartTextInput();
    st.scale = parse_ui_scale(std::getenv("QUOVIX_UI_SCALE"));
    // Sensors are optional: a failure here doesn't fail init, and the first accelerometer and the
    // first gyroscope that open are kept.
    if (SDL_InitSubSystem(SDL_INIT_SENSOR) == 0) {
        for (int i = 0, n = SDL_NumSensors(); i < n; ++i) {
            SDL_SensorType type = SDL_SensorGetDeviceType(i);
            if (type == SDL_SENSOR_ACCEL && !st.accel) st.accel = SDL_SensorOpen(i);
            if (type == SDL_SENSOR_GYRO && !st.gyro) st.gyro = SDL_SensorOpen(i);
        }
    }
    st.initialised = true;
    return true;
}

void window_close(void* handle) {
    auto* w = static_cast<window*>(handle);
    if (!w) return;
    // Walking the links rather than the windows lets the head be removed like any other entry. The
    // unlinking also ends the loop in shutdown, which closes the head until the list is empty.
    for (window** p = &s_state.windows; *p; p = &(*p)->next) {
        if (*p == w) {
            *p = w->next;
            break;
        }
    }
    // The renderer belongs to the window, so it is destroyed first.
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    std::free(w);
}

void shutdown() {
    backend_state& st = s_state;
    // Windows, sensors and fonts are released while SDL and TTF still run, since their handles
    // mean nothing after the quit calls. Clearing initialised at the end lets a later init start
    // everything again.
    if (!st.initialised) return;
    while (st.windows) window_close(st.windows);
    if (st.accel) SDL_SensorClose(st.accel);
    if (st.gyro) SDL_SensorClose(st.gyro);
    st.accel = st.gyro = nullptr;
    st.has_held = false;
    fonts_close();
    TTF_Quit();
    SDL_Quit();
    xinput_detach();
    st.initialised = false;
}

void* window_open(const char* title, int32_t width, int32_t height) {
    if (!init()) return nullptr;
    // Zeroed, so the renderer and the links start out null.
    auto* w = static_cast<window*>(std::calloc(1, sizeof(window)));
    if (!w) return nullptr;
    w->sdl = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!w->sdl) {
        std::fprintf(stderr, "quovix-sdl2: janela: %s\n", SDL_GetError());
        std::free(w);
        return nullptr;
    }
    w->renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_ACCELERATED);
    // A machine without accelerated drawing still gets a window through the software renderer;
    // only when both fail is the window given up.
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
    if (!w->renderer) {
        std::fprintf(stderr, "quovix-sdl2: renderer: %s\n", SDL_GetError());
        SDL_DestroyWindow(w->sdl);
        std::free(w);
        return nullptr;
    }
    SDL_SetRenderDrawBlendMode(w->renderer, SDL_BLENDMODE_BLEND);
    w->id = SDL_GetWindowID(w->sdl);
    // Seeds the size so that the input record already carries one before any event has been
    // handled.
    w->input.win_w = width;
    w->input.win_h = height;
    w->next = s_state.windows;
    s_state.windows = w;
    xinput_attach(w);
    return w;
}

}  // namespace

void set_least_size(void* handle, int w, int h) {
    auto* win = static_cast<window*>(handle);
    if (!win || !win->sdl) return;
    // Sizes come in unscaled units and are rounded up so the content always fits: 333 at scale
    // 1.25 gives 416.25, so 417 pixels.
    int pw = (int)std::ceil((float)w * ui_scale()), ph = (int)std::ceil((float)h * ui_scale());
    SDL_SetWindowMinimumSize(win->sdl, pw, ph);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(win->sdl, &cw, &ch);
    // Only the side that is too short grows; the other keeps its current size.
    if (cw < pw || ch < ph) SDL_SetWindowSize(win->sdl, cw < pw ? pw : cw, ch < ph ? ph : ch);
}

namespace {

void window_input(void* handle, qv_window_input* out) {
    auto* w = static_cast<window*>(handle);
    if (w && out) *out = w->input;
}

void window_present(void* handle, const qv_renderable* list) {
    if (auto* w = static_cast<window*>(handle)) present(w, list);
}

float measure_text(const char* text, float size) {
    // Starting the backend here matters even with no window open, because init sets the scale
    // passed on below.
    if (!text || !*text || !init()) return 0;
    return measure(text, size, s_state.scale);
}

float measure_text_font(const char* text, int32_t family, float size) {
    if (!text || !*text || !init()) return 0;
    return measure(text, size, s_state.scale, family);
}

void frame_wait() { pace_frame(&s_state.frame_mark); }

bool clipboard_set(const char* text) {
    if (!init()) return false;
    return SDL_SetClipboardText(text ? text : "") == 0;
}

char* clipboard_get() {
    if (!init() || !SDL_HasClipboardText()) return nullptr;
    char* sdl_text = SDL_GetClipboardText();
    if (!sdl_text) return nullptr;
    // The text from SDL must go back through SDL_free, so the caller gets a malloc copy that plain
    // free can release.
    char* copy = static_cast<char*>(std::malloc(std::strlen(sdl_text) + 1));
    if (copy) std::strcpy(copy, sdl_text);
    SDL_free(sdl_text);
    return copy;
}

void text_input(bool on, float x, float y, float w, float h) {
    if (!init()) return;
    if (!on) {
        // Without a screen keyboard, text input stays on as init left it, so turning it off does
        // nothing there.
        if (SDL_HasScreenKeyboardSupport()) SDL_StopTextInput();
        return;
    }
    float s = s_state.scale;
    auto to_int = [](double v) {  // the rectangle comes from the editor: keep it in range
        // Converting NaN or a value outside the int range is undefined in C++, so the first
        // becomes 0 and large ones are held at a thousand million either way.
        if (!std::isfinite(v)) return 0;
        return v < -1e9 ? -1000000000 : v > 1e9 ? 1000000000 : static_cast<int>(v);
    };
    // Adding 0.5 rounds the size to the nearest pixel: a width of 10.4 at scale 1.5 is 15.6, which
    // becomes 16.
    SDL_Rect rect{to_int(x * s), to_int(y * s), to_int(w * s + 0.5), to_int(h * s + 0.5)};
    SDL_SetTextInputRect(&rect);
    SDL_StartTextInput();
}

// Providing frame_wait replaces the pacing of the main loop, which otherwise sleeps by its own
// clock.
const qv_backend k_backend = {.name = "sdl2",
                              .init = init,
                              .shutdown = shutdown,
                              .window_open = window_open,
                              .window_close = window_close,
                              .poll = poll,
                              .window_input = window_input,
                              .window_present = window_present,
                              .measure_text = measure_text,
                              .frame_wait = frame_wait,
                              .clipboard_set = clipboard_set,
                              .clipboard_get = clipboard_get,
                              .text_input = text_input};

}  // namespace

backend_state& state() { return s_state; }

bool ensure_init() { return init(); }

float parse_ui_scale(const char* text) {
    if (!text || !*text) return 1;
    double v = 0;
    // Written as a negated comparison so that NaN fails too. The result lies between 1 and 3:
    // "0.5" gives 1, "1.5" stays 1.5 and "5" gives 3.
    if (!qv_text_to_number(text, &v) || !(v >= 1)) return 1;
    return v > 3 ? 3.0f : static_cast<float>(v);
}

float ui_scale() {
    // Before init and after shutdown the stored scale isn't used; the variable is read afresh.
    return s_state.initialised ? s_state.scale : parse_ui_scale(std::getenv("QUOVIX_UI_SCALE"));
}

void pace_frame(uint64_t* mark) {
    uint64_t now = SDL_GetPerformanceCounter();
    double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    // A zero mark means no frame has been timed yet, so the first call only records the time.
    if (*mark) {
        double elapsed_ms = (now - *mark) * 1000.0 / freq;
        // The cast drops the fraction: 10 ms of work leaves 6.6, so the delay is 6 ms. From 15.5
        // ms on there is no wait. The mark is taken after the delay, so the next frame is measured
        // from its end.
        if (elapsed_ms < 15.5) SDL_Delay(static_cast<Uint32>(16.6 - elapsed_ms));
    }
    *mark = SDL_GetPerformanceCounter();
}

}  // namespace qv::sdl2

// The layer compares this address with the current backend to decide whether fonts can be measured
// by family.
QV_API const qv_backend* qv_sdl2_graphics_backend(void) { return &qv::sdl2::k_backend; }

// The layer measures a face through this when the SDL2 backend is current.
extern "C" float qv_sdl2_measure_text_font(const char* text, int32_t family, float size) {
    return qv::sdl2::measure_text_font(text, family, size);
}
