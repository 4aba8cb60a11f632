// Screenshots of the main window driven by QUOVIX_SHOT, QUOVIX_SHOT_FRAMES, QUOVIX_SHOT_COUNT
// and QUOVIX_SHOT_STEP; the series ends the process. A shot that cannot be written ends it
// with status 1 and a diagnostic, so a script never mistakes a missing file for success.
#include "sdl2.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace qv::sdl2 {

namespace {

constexpr size_t k_name_size = 1200;

int s_frames = 0;
bool s_done = false;

// The variable as a positive integer, else 0.
long positive_env(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    long v = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), v);
    return ec == std::errc() && *end == 0 && v > 0 ? v : 0;
}

// The pattern may hold at most one integer conversion (flags, width and precision allowed)
// besides "%%": it is handed to snprintf with one int, nothing else may read an argument.
bool pattern_ok(const char* p) {
    int conversions = 0;
    for (; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (!*p || !std::strchr("diouxX", *p)) return false;
        ++conversions;
    }
    return conversions <= 1;
}

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "quovix-sdl2: captura de tela: %s%s%s\n", what, detail ? ": " : "",
                 detail ? detail : "");
    std::exit(1);
}

// Reads the whole output and writes it as a BMP file: a temporary file beside the target,
// renamed over it once complete.
void save(SDL_Renderer* renderer, const char* path) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0)
        fail("sem tamanho de saída", SDL_GetError());
    SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!shot) fail("sem memória", SDL_GetError());
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels,
                             shot->pitch) != 0) {
        SDL_FreeSurface(shot);
        fail("leitura dos pixels", SDL_GetError());
    }
    std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    bool ok = SDL_SaveBMP(shot, temp.c_str()) == 0;
    SDL_FreeSurface(shot);
    if (!ok) {
        std::remove(temp.c_str());
        fail(path, SDL_GetError());
    }
    if (std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        fail(path, std::strerror(errno));
    }
}

}  // namespace

bool screenshot_waiting() {
    const char* pattern = std::getenv("QUOVIX_SHOT");
    return pattern && *pattern && !s_done;
}

void screenshot_check(window* w) {
    const char* pattern = std::getenv("QUOVIX_SHOT");
    if (!pattern || !*pattern || s_done) return;
    window* oldest = state().windows;
    while (oldest && oldest->next) oldest = oldest->next;
    if (w != oldest) return;

    long first = positive_env("QUOVIX_SHOT_FRAMES");
    if (!first) first = 30;
    long count = positive_env("QUOVIX_SHOT_COUNT");
    if (count < 1) count = 1;
    long step = positive_env("QUOVIX_SHOT_STEP");
    long f = ++s_frames;
    if (f < first) return;
    long k = f - first;
    if (step) {
        if (k % step) return;
        k /= step;
    }

    char name[k_name_size];
    if (count == 1) {
        if (std::strlen(pattern) >= sizeof name) fail("nome longo demais", nullptr);
        std::strcpy(name, pattern);
    } else {
        if (!pattern_ok(pattern))
            fail("QUOVIX_SHOT aceita no máximo uma conversão inteira (como %03d)", pattern);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = std::snprintf(name, sizeof name, pattern, static_cast<int>(k));
#pragma GCC diagnostic pop
        if (n < 0 || static_cast<size_t>(n) >= sizeof name) fail("nome longo demais", nullptr);
    }
    save(w->renderer, name);
    if (k + 1 >= count) {
        s_done = true;
        std::exit(0);
    }
}

}  // namespace qv::sdl2
