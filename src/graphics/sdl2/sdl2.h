// Internals of the SDL2 backend shared between its source files.
#pragma once

#include "quovix.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>

namespace qv::sdl2 {

// One open window; the handle the graphics layer holds.
struct window {
    SDL_Window* sdl;
    SDL_Renderer* renderer;
    uint32_t id;               // SDL window id, by which events find their window
    qv_window_input input;     // kept up to date by poll, copied out by window_input
    int32_t pointer_event;     // a mouse event placed the pointer during this frame
    unsigned long x11_window;  // 0 unless XInput pinch gestures are active
    float pinch_zoom;          // gathered during the frame
    float pinch_last;          // scale of the last pinch event seen
    window* next;
    // What the window shows: the fingerprint of the list drawn last, valid until an event
    // may have spoilt the picture (exposed, resized, a renderer reset).
    uint64_t shown_key;
    bool shown;
};

struct backend_state {
    bool initialised;
    float scale;  // interface scale, 1 to 3
    SDL_Sensor* accel;
    SDL_Sensor* gyro;
    window* windows;  // newest first
    SDL_Event held;   // the event refused in the last frame, applied first in the next
    bool has_held;
    uint64_t frame_mark;  // performance counter when the last frame wait ended
};

backend_state& state();

// backend.cpp
bool ensure_init();
// QUOVIX_UI_SCALE as a number: unset, empty, not a number or below 1 gives 1; above 3 gives 3.
float parse_ui_scale(const char* text);
// The backend's scale once initialised, else QUOVIX_UI_SCALE read now.
float ui_scale();
// Sleeps so that frames are 16.6 ms apart; mark is the caller's pacing state.
void pace_frame(uint64_t* mark);
// Keeps an open window at least w by h interface units: the window system refuses a smaller
// size, and a smaller window grows to it.
void set_least_size(void* handle, int w, int h);

// events.cpp
// `mods` as SDL gives them: with NumLock on, the keypad's point types "." and is no Delete.
int map_scancode(SDL_Scancode code, unsigned mods = 0);
int map_mods(unsigned mods);
// Milliseconds of the monotonic clock, kept to 32 bits (the clock of qv_window_input.press_ms).
uint32_t monotonic_ms();
// Applies one SDL event to the windows; false when it must wait for the next frame.
bool apply_event(SDL_Event& event);
void poll();

// xinput.cpp: touchpad pinch through XInput 2.4, libraries loaded by name.
void xinput_attach(window* w);
void xinput_detach();  // SDL quit: its event watch and event state must be set again
enum { k_pinch_begin, k_pinch_update, k_pinch_end };
void pinch_apply(window* w, int phase, double scale);

// draw.cpp
// Executes a draw list on a renderer; coordinates are multiplied by scale. On a software
// renderer shapes are written straight into its surface: a window's own, or target when
// the renderer was made for a surface of the caller's.
void execute(SDL_Renderer* renderer, const qv_renderable* list, float scale,
             SDL_Surface* target = nullptr);
// Draws and shows a list, unless the window already shows the very same picture.
void present(window* w, const qv_renderable* list);
// A fingerprint of everything a list would put on the screen; images by their version.
uint64_t list_key(const qv_renderable* list);

// fonts.cpp
constexpr int k_font_cache_size = 64;
constexpr int k_max_font_px = 1024;  // larger sizes are not rendered
TTF_Font* font_get(int pixel_size, int family);
void fonts_close();
int font_cache_count();
// The width of a text in the regular face (family 0) or the medium one (1), as drawn.
float measure(const char* text, float size, float scale, int family = 0);

// screenshot.cpp
void screenshot_check(window* w);
// True while a screenshot series is asked for and not finished: it counts shown frames.
bool screenshot_waiting();

}  // namespace qv::sdl2
