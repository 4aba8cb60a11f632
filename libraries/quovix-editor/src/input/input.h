// Frame input routing: the window input block's outputs sent to the open dialog, the text
// being edited, the current tab, the scripts area, the palette and the shortcuts, and the
// smooth values that scrolling and zoom move along.
#pragma once

#include "ed.h"

// Routes one key press (codes of qv_window_input) and one piece of typed UTF-8 text.
void on_key(ed_state* ed, int32_t key, bool ctrl);
void on_text(ed_state* ed, const char* text);

// Automation entries: type text, press a key with no modifier held.
void ed_type_text(ed_state* ed, const char* text);
void ed_press_key(ed_state* ed, int32_t key);

// Held keys and the pressed key of a window input block into the host input state.
void feed_keys(qv_block* input);

// The editor's easing of smooth values: the cubic Bézier curve (0.2, 0) (0, 1).
float ease_std(float t);

// Advances one smooth value to the frame clock and writes its current value to *out
// (unchanged when the value is idle).
void sa_step(ed_state* ed, ed_smooth* value, float* out);
// Starts a smooth value from `from` towards `to`, or jumps there under reduced motion.
void sa_start(ed_state* ed, ed_smooth* value, float from, float to, float* out);

// The modal dialogs, one row each, in the order of the table: the first open row takes the
// pointer, keys, text and wheel, and the rows are drawn from the last to the first, so the
// one that takes the input is the one on top. A null operation swallows what it would get.
typedef struct ed_modal {
    const char* name;
    bool (*is_open)(const ed_state* ed);
    void (*render)(ed_state* ed, qv_renderable* list);
    void (*click)(ed_state* ed, float x, float y);
    void (*key)(ed_state* ed, int32_t key, bool ctrl);
    void (*text)(ed_state* ed, const char* text);
    bool (*scroll)(ed_state* ed, float dy);
} ed_modal;

enum { ED_MODALS = 7 };
// receber, compartilhar, configurações, bibliotecas, explorador, scratchblocks, criar bloco.
extern const ed_modal s_modals[ED_MODALS];

// Index of the first open modal dialog in s_modals; -1 when none is open.
int32_t modal_open(const ed_state* ed);
// Draws the open modal dialogs, the first open row last.
void modals_render(ed_state* ed, qv_renderable* list);
