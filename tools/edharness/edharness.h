// The headless editor harness: one Editor.Scene on the null backend, stacks built from a
// small JSON description through the pool operations, runs started and stopped as the
// buttons do, slices stepped with a clock the caller moves, and the editor's state,
// console and draw list written out as text. Described in tools/edharness.md.
#pragma once

#include <string>

#include "quovix.h"
#include "quovix/editor.h"

namespace edh {

struct options {
    // Library names registered from their linked copies, in order; empty: the language
    // core (events, control, errors, input, operators, number, string, variables, vector,
    // appearance, pen).
    const char* const* libraries = nullptr;
    int library_count = 0;
    // Editor modules: the widget module is found through QUOVIX_ED_MODULES when set.
    // Command-line paths handed to the editor before it is built.
    const char* const* paths = nullptr;
    int path_count = 0;
    // The harness clock's start, in milliseconds, and how far it moves at every read (so a
    // slice that never yields still ends; 0 holds the clock still).
    uint32_t start_ms = 1000;
    uint32_t tick_ms = 1;
};

struct harness;

// Builds the runtime, the libraries, the input block and the editor; null on failure
// (the reason is in *error when given).
harness* open(const options& opts = {}, std::string* error = nullptr);
// Destroys the runtime (and with it the editor).
void close(harness* h);

qv_rt* runtime(harness* h);
ed_state* editor(harness* h);
qv_block* scene(harness* h);
qv_block* input(harness* h);

// Builds stacks into the current tab from a description (tools/edharness.md); the number
// of stacks built, or -1 with the reason in *error. With "clear": true the tab's blocks
// are freed first.
int build(harness* h, const char* json, std::string* error = nullptr);
// The pool index of a block given an "id" in the last description, or -1.
int32_t block(harness* h, const char* id);

// The harness clock (the editor's clock while the harness lives).
uint32_t now(harness* h);
void set_now(harness* h, uint32_t ms);
void advance(harness* h, uint32_t ms);
// Moves the clock by `ms` every time the editor reads it (0: a still clock).
void set_tick(harness* h, uint32_t ms);

// The buttons.
void flag(harness* h);
void click(harness* h, int32_t index);
void stop(harness* h);
// One slice when a run goes on; whether one ran.
bool slice(harness* h);
// Slices until the run ends or `max` slices ran, moving the clock by `ms` before each;
// the number of slices run.
int run_until_idle(harness* h, int max, uint32_t ms);
// One frame as the main loop gives it: the scene evaluated with the input block (F5 when
// key is 17) and drawn; the draw list's command count, or -1 when none was drawn.
int frame(harness* h, int key = 0);

// The first block entry of the palette's flyout whose type is `type_name` (any block with
// null), or -1.
int32_t flyout_entry(const ed_state* ed, const char* type_name = nullptr);

// What the main window's input block reports in one frame: the pointer and its buttons,
// the wheel, a key, typed text, one touch and the window's size.
struct frame_input {
    float x = 0, y = 0;
    bool l_held = false, l_down = false, l_up = false, r_down = false;
    float wheel_x = 0, wheel_y = 0;
    int key = 0;
    int mods = 0;  // bit 1 shift, bit 2 ctrl, bit 4 alt
    const char* text = nullptr;
    bool touch = false;  // one finger at (x, y)
    int win_w = 1280, win_h = 720;
    // When the window system stamped the left press, on the harness clock; 0 not known.
    uint32_t press_ms = 0;
    // The window's close request (1 the user asked, 2 a quit), and a file dropped on it.
    int close = 0;
    const char* dropped = nullptr;
};
// The key press the window sends before a typed character's text, as the SDL backend maps a
// US keyboard: the key code, with Shift in *mods for a character typed with it; 0 for a
// character no key types (a line break or a tab of a pasted text).
int key_of(const char* character, int* mods);
// Typed text as the window sends it: one character a frame, its key press, then its text,
// over the pointer and window of `in`; an empty text is one frame in which nothing is typed.
// False when a frame could not be given.
bool type_frames(harness* h, frame_input in, const char* text);
// A touch list as an input block reports it (output 20): a JSON array of `count` [x, y]
// points, taken from `xy` in pairs.
qv_value touch_list(const float* xy, int count);
// One main-window frame with that input: the scene evaluated and drawn, then the clock
// moved by 16 ms. False (nothing done) when the input block has too few outputs.
bool input_frame(harness* h, const frame_input& in);

std::string console(harness* h);
// The current tab's stacks, one line per block (indented by nesting), and the run state.
std::string dump(harness* h);
// The last frame's draw list, one command a line.
std::string draw_list(harness* h);

}  // namespace edh
