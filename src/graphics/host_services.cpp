// Clipboard, text input and text measurement for the editor and the widget module: forwarded
// to the current backend, with process-local fallbacks when it lacks the operation.
#include "layer.h"

#include <cstdlib>
#include <cstring>

// Linked with the SDL2 backend; builds without it measure every face by the regular one.
extern "C" __attribute__((weak)) const qv_backend* qv_sdl2_graphics_backend(void);
extern "C" __attribute__((weak)) float qv_sdl2_measure_text_font(const char* text, int32_t family,
                                                                 float size);

namespace {

char* s_clipboard = nullptr;  // used when the backend has no clipboard

char* heap_copy(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Advances of the interface font for the characters 32 to 126, in fractions of the size.
const float k_advance[95] = {
    0.318f, 0.401f, 0.46f,  0.838f, 0.636f, 0.95f,  0.78f,  0.275f, 0.39f,  0.39f,
    0.5f,   0.838f, 0.318f, 0.361f, 0.318f, 0.337f,                                  // ' ' to /
    0.636f, 0.636f, 0.636f, 0.636f, 0.636f, 0.636f, 0.636f, 0.636f, 0.636f, 0.636f,  // 0 to 9
    0.337f, 0.337f, 0.838f, 0.838f, 0.838f, 0.531f, 1.0f,                            // : to @
    0.684f, 0.686f, 0.698f, 0.77f,  0.632f, 0.575f, 0.775f, 0.752f, 0.295f, 0.295f,
    0.656f, 0.557f, 0.863f,  // A to M
    0.748f, 0.787f, 0.603f, 0.787f, 0.695f, 0.635f, 0.611f, 0.732f, 0.684f, 0.989f,
    0.685f, 0.611f, 0.685f,                        // N to Z
    0.39f,  0.337f, 0.39f,  0.838f, 0.5f,   0.5f,  // [ to `
    0.613f, 0.635f, 0.55f,  0.635f, 0.615f, 0.352f, 0.635f, 0.634f, 0.278f, 0.278f,
    0.579f, 0.278f, 0.974f,  // a to m
    0.634f, 0.612f, 0.635f, 0.635f, 0.411f, 0.521f, 0.392f, 0.634f, 0.592f, 0.818f,
    0.592f, 0.592f, 0.525f,          // n to z
    0.636f, 0.337f, 0.636f, 0.838f,  // { to ~
};

}  // namespace

namespace qv::graphics {

float estimate_text_width(const char* text, float size) {
    float sum = 0.0f;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 32 && *p <= 126)
            sum += k_advance[*p - 32];
        else if (*p >= 0xC0 && *p <= 0xDF)
            sum += 0.62f;  // lead of a two-byte character
        else if (*p >= 0xE0)
            sum += 0.9f;  // lead of a longer character
    }
    return sum * size;
}

}  // namespace qv::graphics

QV_API bool qv_graphics_set_clipboard(const char* text) {
    const qv_backend* b = qv::graphics::ready_backend();
    if (b->clipboard_set) return b->clipboard_set(text ? text : "");
    char* copy = text ? heap_copy(text) : nullptr;
    if (text && !copy) return false;
    std::free(s_clipboard);
    s_clipboard = copy;
    return true;
}

QV_API char* qv_graphics_get_clipboard(void) {
    const qv_backend* b = qv::graphics::ready_backend();
    if (b->clipboard_get) return b->clipboard_get();
    return s_clipboard ? heap_copy(s_clipboard) : nullptr;
}

QV_API void qv_graphics_text_input(bool on, float x, float y, float w, float h) {
    const qv_backend* b = qv::graphics::ready_backend();
    if (b->text_input) b->text_input(on, x, y, w, h);
}

QV_API float qv_graphics_measure_text_font(const char* text, int32_t family, float size) {
    if (!text || !*text) return 0.0f;
    const qv_backend* b = qv::graphics::ready_backend();
    if (qv_sdl2_graphics_backend && qv_sdl2_measure_text_font && b == qv_sdl2_graphics_backend())
        return qv_sdl2_measure_text_font(text, family, size);
    // Other backends measure the regular face alone; the medium one runs about 4% wider.
    float w = qv_graphics_measure_text(text, size);
    return family == 1 ? w * 1.04f : w;
}

QV_API float qv_graphics_measure_text(const char* text, float size) {
    if (!text || !*text) return 0.0f;
    const qv_backend* b = qv::graphics::ready_backend();
    if (b->measure_text) return b->measure_text(text, size);
    return qv::graphics::estimate_text_width(text, size);
}
