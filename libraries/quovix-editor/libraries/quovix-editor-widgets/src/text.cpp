// Text and icons: texts placed by their vertical centre, icon glyphs by code point.
#include "quovix/draw.h"
#include "quovix/graphics.h"
#include "quovix/widgets.h"

namespace {

// The vertical centre of a line of text lies this fraction of the size above its baseline.
constexpr float k_centre = 0.36f;

// UTF-8 of one code point; 0 bytes for what is not a character (surrogates, past U+10FFFF).
int encode_utf8(uint32_t cp, char out[5]) {
    int n = 0;
    if (cp < 0x80) {
        out[n++] = char(cp);
    } else if (cp < 0x800) {
        out[n++] = char(0xC0 | (cp >> 6));
        out[n++] = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
        out[n++] = char(0xE0 | (cp >> 12));
        out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out[n++] = char(0xF0 | (cp >> 18));
        out[n++] = char(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = char(0x80 | (cp & 0x3F));
    }
    out[n] = '\0';
    return n;
}

}  // namespace

QV_WIDGET void qv_ew_text_c(qv_renderable* list, const char* text, float x, float y, qv_ed_col c,
                            float size) {
    if (!text || !*text) return;
    qv_draw_text(list, text, x, y + k_centre * size, size, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_text_f(qv_renderable* list, const char* text, int32_t family, float x, float y,
                            qv_ed_col c, float size) {
    if (!text || !*text) return;
    qv_draw_text_font(list, text, family, x, y + k_centre * size, size, c.r, c.g, c.b, c.a);
}

QV_WIDGET float qv_ew_text_width(const char* text, float size) {
    return qv_graphics_measure_text(text, size);
}

QV_WIDGET void qv_ew_icon(qv_renderable* list, uint32_t code_point, bool filled, float x, float y,
                          float size, qv_ed_col c) {
    char glyph[5];
    if (encode_utf8(code_point, glyph) == 0) return;
    qv_draw_text_font(list, glyph, filled ? QV_FONT_ICONS_FILLED : QV_FONT_ICONS, x - size / 2,
                      y + size / 2, size, c.r, c.g, c.b, c.a);
}
