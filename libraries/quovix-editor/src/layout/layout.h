// Block measuring and layout: every block's label parts, sockets, mouths and box, and every
// stack's absolute positions, stored in the block records for drawing, hit testing,
// snapping and accessibility. Sizes are workspace units (pixels at zoom 1).
#pragma once

#include <cstring>

#include "ed.h"

// Items of a definition head's prototype, left to right.
typedef struct ed_proto_layout {
    int32_t n;
    float x[17];
    float w[17];
    const char* text[17];
    uint8_t socket[17];
} ed_proto_layout;

// Width of `text` at `size` through the widget table, remembered by text and size so that a
// layout measures each distinct text once. Zero while the widget table is unbound.
float text_width_cached(const char* text, float size);
// The width of a text as drawn in a face (QV_FONT_REGULAR, QV_FONT_MEDIUM).
float text_width_face(const char* text, int32_t face, float size);
// Forgets every remembered width (the widget module or the backend changed).
void text_width_forget(void);

// Line `line` of a literal's text as drawn: up to 48 bytes whole, a longer one cut on a
// character boundary at or before byte 48 with "=" appended. Answers false past the last
// line. `out` holds at least 64 bytes.
bool text_line(const char* text, int32_t line, char* out, size_t size);
// The same line while a caret (a byte offset into text, -1 for none) is in it: past the cut,
// the 48 bytes that end at the caret, with "=" when more follows. Answers the byte offset
// in the line where `out` starts, -1 past the last line.
int32_t text_line_at(const char* text, int32_t line, int32_t caret, char* out, size_t size);
// The caret in a block input's text while that input is being typed into, else -1.
int32_t slot_caret(const ed_state* ed, const char* text);
// Lines of a literal's text (1 + the number of line breaks).
int32_t text_lines(const char* text);

// Measures one block (its plugged blocks, mouths and stack slots first).
void measure(ed_state* ed, ed_pool* pool, int32_t index);
// Places a measured block and everything plugged into it at (x, y).
void place(ed_pool* pool, int32_t index, float x, float y);
// Measures and places every stack of the pool; ed may be null (no slide animations). A pool
// holding what its last layout read is left as it is.
void layout_tab(ed_state* ed, ed_pool* pool);
// A value mixed into a running key of what a kept result was made from.
inline uint64_t key_mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}
inline uint64_t key_mix_float(uint64_t h, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return key_mix(h, bits);
}
// A text of at most `cap` bytes, up to its end.
inline uint64_t key_mix_text(uint64_t h, const char* text, size_t cap) {
    uint64_t word = 0;
    size_t i = 0;
    for (; i < cap && text[i]; ++i) {
        word = (word << 8) | (unsigned char)text[i];
        if ((i & 7) == 7) h = key_mix(h, word), word = 0;
    }
    return key_mix(key_mix(h, word), i);
}
inline uint64_t key_mix_ptr(uint64_t h, const void* p) {
    return key_mix(h, reinterpret_cast<uintptr_t>(p));
}

// Which layout last wrote the pool's records: changes whenever they may have changed; 0
// for a pool not laid out lately.
uint64_t layout_serial(const ed_pool* pool);
// Every slot's extent with all it holds (its inputs, its mouths and the blocks plugged or
// stacked in them), four floats a slot (x0, y0, x1, y1 in workspace units), made once per
// layout of the pool; null (and *count 0) for a pool not laid out lately.
const float* layout_extents(const ed_pool* pool, int32_t* count);
void proto_layout(ed_state* ed, ed_block* define, ed_proto_layout* out);

// The offset still pending of a block's glide to its new place.
void blk_slide_off(const ed_state* ed, const ed_block* block, float* dx, float* dy);

// The cubic Bezier easing through (0, 0), (x1, y1), (x2, y2), (1, 1) at t in 0..1, its
// parameter found by 24 bisection steps.
float bezier_ease(float x1, float y1, float x2, float y2, float t);
