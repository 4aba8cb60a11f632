// The plot library's figure, its series and the renderer, shared by its source files and
// by the tests (which link the library's linked-in copy).
#pragma once

#include "quovix.h"

#include <cstddef>
#include <cstdint>

// The exports below are the plug-in's; the linked-in copy keeps them hidden, since the
// program exports exactly the host API.
#ifdef QV_LINKED_COPY
#define QV_PLOT_EXPORT QV_EXTERN_C
#else
#define QV_PLOT_EXPORT QV_EXTERN_C QV_EXPORT
#endif

enum { PLOT_LINE = 0, PLOT_SCATTER = 1, PLOT_BAR = 2 };

struct plot_series {
    int32_t kind;
    float* xs;
    float* ys;
    int32_t count;
    uint32_t color;
    char label[64];
    char** names; /* count entries (each may be null), or null */
};

struct plot_figure {
    int32_t width, height;
    char title[128];
    char xlabel[96];
    char ylabel[96];
    uint8_t legend, grid, xlim_set, ylim_set;
    double xmin, xmax, ymin, ymax;
    plot_series* series;
    int32_t count, capacity;
    int32_t palette_next;
};

QV_PLOT_EXPORT const qv_lib_desc* qv_plot_get_library(void);
QV_PLOT_EXPORT void qv_plot_figure(int32_t width, int32_t height);
QV_PLOT_EXPORT plot_series* qv_plot_line(const float* xs, const float* ys, int32_t count,
                                         const char* color, const char* label);
QV_PLOT_EXPORT void qv_plot_title(const char* text);
QV_PLOT_EXPORT qv_image* qv_plot_render(void);

namespace qvplot {

// ------------------------------------------------------------------ figure (qv_plot.cpp)

plot_figure& figure();

// A growable float array; `data` is malloc'd.
struct float_array {
    float* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
bool float_array_push(float_array& a, float x);
void float_array_free(float_array& a);

// The numbers a block value holds (tensor, JSON list, text list, number or any text's
// numbers, in that order). False only when memory runs out.
bool numbers_from_value(qv_rt* rt, qv_value value, float_array& out);

// The series colour a text names; an empty or unknown text takes the next palette colour.
uint32_t color_of(const char* text);

// Adds a series (copies the values; xs null gives 1..count). Null when memory runs out.
plot_series* add_series(int32_t kind, const float* xs, const float* ys, int32_t count,
                        const char* color, const char* label);

// Histogram counts of the finite values into `bins` bins; the centres of the bins go to
// `lo_out` and `width_out`. False when no value is finite.
bool histogram(const float* values, int32_t count, int32_t bins, float* counts, double* lo_out,
               double* width_out);

// ------------------------------------------------------------------ text (render.cpp)

struct glyph_entry {
    uint16_t code;
    uint16_t width;
    uint32_t offset;
};
extern const glyph_entry k_glyphs[191];
extern const uint8_t k_glyph_bits[];
extern const uint32_t k_glyph_bits_size;
constexpr int k_glyph_rows = 17;

// One code point of UTF-8 text as the font reads it; advances `p`.
uint32_t next_code_point(const char*& p);
const glyph_entry& glyph_of(uint32_t code_point);
int text_width(const char* text);

// ------------------------------------------------------------------ axes (render.cpp)

double nice_step(int n, double span);
// The label of a tick value (at most 63 bytes and the NUL).
void num_text(double value, double step, char out[64]);

// Tick values lo <= v <= hi as start + i·step, at most `cap` of them; none when the step
// is not finite, not positive or too small to move a value of that magnitude.
int tick_values(double lo, double hi, double step, double* out, int cap);
constexpr int k_max_ticks = 256;

// Most pixels the series of one figure may touch before the drawing is abandoned (about a
// second of drawing); tests lower it.
constexpr int64_t k_work_budget = 200000000;
extern int64_t g_work_budget;

// Renders the figure into a new RGBA image (the caller's reference). Null with a message
// in `error` when the image cannot be made or the drawing passes the work budget.
qv_image* render(const plot_figure& fig, char* error, size_t error_size);

}  // namespace qvplot
