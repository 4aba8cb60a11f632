// Interface fonts: lookup by family, a cache of 64 opened fonts (least recently used
// evicted) and text measurement.
#include "sdl2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quovix/util/regular_file.h"

namespace qv::sdl2 {

namespace {

struct font_entry {
    int size;
    int family;
    TTF_Font* font;
    uint32_t tick;
};

font_entry s_cache[k_font_cache_size];
int s_count = 0;
uint32_t s_counter = 0;

const char* const k_family_files[4] = {"Roboto-Regular.ttf", "Roboto-Medium.ttf",
                                       "MaterialSymbolsOutlined.ttf", "MaterialSymbolsFilled.ttf"};

// Fonts of last resort for text (never for icons).
const char* const k_system_fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/ubuntu/Ubuntu-R.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "C:/Windows/Fonts/DejaVuSans.ttf",
    "C:/Windows/Fonts/segoeui.ttf",
    "C:/Windows/Fonts/arial.ttf",
};

std::string base_dir() {
    char* base = SDL_GetBasePath();  // ends in a separator
    std::string out = base ? base : "";
    SDL_free(base);
    return out;
}

std::string app_dir() {
    const char* dir = std::getenv("QUOVIX_APPDIR");
    return dir ? dir : "";
}

// A font file, opened only when it is a regular file: the folder comes from the environment,
// and a FIFO there would hold the first frame for ever. The font reads the stream it was
// checked on (and closes it with itself), never the path again.
TTF_Font* open_font(const std::string& path, int size) {
    FILE* file = quovix::util::open_regular_file(path.c_str(), nullptr);
    SDL_RWops* stream = file ? SDL_RWFromFP(file, SDL_TRUE) : nullptr;
    if (!stream) {
        if (file) std::fclose(file);
        return nullptr;
    }
    return TTF_OpenFontRW(stream, 1, size);
}

// The family's file under QUOVIX_APPDIR/fonts, beside the program, or in the source tree's
// assets when the program runs from its build directory.
TTF_Font* open_file(const char* file, int size) {
    std::string app = app_dir(), base = base_dir();
    if (!app.empty())
        if (TTF_Font* f = open_font(app + "/fonts/" + file, size)) return f;
    if (!base.empty()) {
        if (TTF_Font* f = open_font(base + "fonts/" + file, size)) return f;
        if (TTF_Font* f = open_font(base + "../assets/fonts/" + file, size)) return f;
    }
    return nullptr;
}

TTF_Font* open_fallback(int size) {
    std::string app = app_dir(), base = base_dir();
    if (!app.empty())
        if (TTF_Font* f = open_font(app + "/fonts/DejaVuSans.ttf", size)) return f;
    if (!base.empty())
        if (TTF_Font* f = open_font(base + "fonts/DejaVuSans.ttf", size)) return f;
    for (const char* path : k_system_fonts)
        if (TTF_Font* f = open_font(path, size)) return f;
    return nullptr;
}

TTF_Font* open_family(int family, int size) {
    TTF_Font* f = open_file(k_family_files[family], size);
    if (!f && family == 1) f = open_file(k_family_files[0], size);
    if (!f && family <= 1) f = open_fallback(size);
    return f;
}

}  // namespace

TTF_Font* font_get(int size, int family) {
    ++s_counter;
    if (family < 0 || family > 3) family = 0;
    if (size < 1 || size > k_max_font_px) return nullptr;
    for (int i = 0; i < s_count; ++i) {
        if (s_cache[i].size == size && s_cache[i].family == family) {
            s_cache[i].tick = s_counter;
            return s_cache[i].font;
        }
    }
    TTF_Font* font = open_family(family, size);
    if (!font) return nullptr;  // nothing cached: the next request searches again
    int slot = s_count;
    if (s_count < k_font_cache_size) {
        ++s_count;
    } else {
        slot = 0;
        for (int i = 1; i < s_count; ++i)
            if (s_cache[i].tick < s_cache[slot].tick) slot = i;
        TTF_CloseFont(s_cache[slot].font);
    }
    s_cache[slot] = {size, family, font, s_counter};
    return font;
}

namespace {

// Widths of short texts already measured, by text, pixel size and font: the interface
// measures the same labels every frame, and shaping them is the dearest part of a frame
// whose picture does not change.
constexpr int k_width_slots = 1024;
constexpr size_t k_width_text = 64;

struct width_entry {
    uint32_t hash;
    int px;
    const TTF_Font* font;
    int width;
    char text[k_width_text];
};

width_entry* s_widths;  // allocated at first use; a taken slot is simply replaced

uint32_t width_hash(const char* text, size_t len, int px) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return (h ^ static_cast<uint32_t>(px)) * 16777619u;
}

bool text_size(TTF_Font* font, int px, const char* text, int* w) {
    size_t len = std::strlen(text);
    if (len >= k_width_text) {
        int h = 0;
        return TTF_SizeUTF8(font, text, w, &h) == 0;
    }
    if (!s_widths)
        s_widths = static_cast<width_entry*>(std::calloc(k_width_slots, sizeof *s_widths));
    uint32_t hash = width_hash(text, len, px);
    width_entry* e = s_widths ? &s_widths[hash & (k_width_slots - 1)] : nullptr;
    if (e && e->font == font && e->hash == hash && e->px == px &&
        std::memcmp(e->text, text, len + 1) == 0) {
        *w = e->width;
        return true;
    }
    int h = 0;
    if (TTF_SizeUTF8(font, text, w, &h) != 0) return false;
    if (e) {
        *e = {hash, px, font, *w, {}};
        std::memcpy(e->text, text, len + 1);
    }
    return true;
}

}  // namespace

void fonts_close() {
    for (int i = 0; i < s_count; ++i) TTF_CloseFont(s_cache[i].font);
    s_count = 0;
    std::free(s_widths);  // the fonts they were measured with are gone
    s_widths = nullptr;
}

int font_cache_count() { return s_count; }

float measure(const char* text, float size, float scale, int family) {
    if (!text || !*text || !(size > 0) || !(scale > 0)) return 0;
    double px = size * static_cast<double>(scale) + 0.5;
    if (!(px >= 1)) return 0;
    // Past the largest font the width grows in proportion to the size.
    int measured = static_cast<int>(std::min(px, double(k_max_font_px)));
    TTF_Font* font = font_get(measured, family == 1 ? 1 : 0);
    int w = 0;
    if (!font || !text_size(font, measured, text, &w)) return 0;
    double width = w;
    if (px >= k_max_font_px + 1) width *= static_cast<int>(px) / double(measured);
    return static_cast<float>(width / scale);
}

}  // namespace qv::sdl2
