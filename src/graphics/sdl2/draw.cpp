// Draw-list execution on an SDL renderer: shapes through the anti-aliased fillers as
// alpha rectangles, text through SDL2_ttf, images as one texture per command. On a software
// renderer whose surface is known, shapes and texts go straight into that surface, with
// the pixels SDL itself would have made.
#include "fillers.h"
#include "sdl2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qv::sdl2 {

namespace {

// The rectangles of one shape, gathered by alpha. A shape's rectangles never overlap, so
// they may reach SDL in any order: one SDL_RenderFillRects per alpha value costs far less
// than one call per rectangle, with the same pixels.
struct shape_batch {
    SDL_Renderer* renderer = nullptr;
    uint8_t r = 0, g = 0, b = 0;
    std::vector<SDL_Rect> by_alpha[256];
    uint8_t used[256];
    int n_used = 0;

    void flush() {
        for (int i = 0; i < n_used; ++i) {
            uint8_t a = used[i];
            std::vector<SDL_Rect>& rects = by_alpha[a];
            // Opaque rectangles are copied rather than blended: the pixels are the same, and
            // SDL's software renderer fills them many times faster.
            SDL_SetRenderDrawBlendMode(renderer,
                                       a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(renderer, r, g, b, a);
            SDL_RenderFillRects(renderer, rects.data(), static_cast<int>(rects.size()));
            rects.clear();
        }
        n_used = 0;
    }
};

shape_batch s_batch;

void batch_sink(void* ctx, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                uint8_t a) {
    auto* batch = static_cast<shape_batch*>(ctx);
    batch->r = r, batch->g = g, batch->b = b;
    std::vector<SDL_Rect>& rects = batch->by_alpha[a];
    if (rects.empty()) batch->used[batch->n_used++] = a;
    rects.push_back({x0, y0, x1 - x0, y1 - y0});
}

// Writes a rectangle straight into a 32-bit surface with the arithmetic of SDL's software
// renderer (c = src * a / 255 + dst * (255 - a) / 255, each term truncated), so the pixels
// are those SDL would give, without a renderer call per rectangle.
template <bool has_alpha>
void direct_sink(void* ctx, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                 uint8_t a) {
    auto* surface = static_cast<SDL_Surface*>(ctx);
    auto* base = static_cast<uint8_t*>(surface->pixels);
    if (a == 255) {
        uint32_t px = (has_alpha ? 0xff000000u : 0u) | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        for (int y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(base + size_t(y) * surface->pitch);
            std::fill(row + x0, row + x1, px);
        }
        return;
    }
    uint32_t inv = 255 - a, sr = r * a / 255u, sg = g * a / 255u, sb = b * a / 255u;
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + size_t(y) * surface->pitch);
        for (int x = x0; x < x1; ++x) {
            uint32_t d = row[x];
            uint32_t out = (sr + ((d >> 16) & 0xff) * inv / 255u) << 16 |
                           (sg + ((d >> 8) & 0xff) * inv / 255u) << 8 |
                           (sb + (d & 0xff) * inv / 255u);
            if (has_alpha) out |= (a + (d >> 24) * inv / 255u) << 24;
            row[x] = out;
        }
    }
}

// The surface a software renderer draws into, when shapes may be written there directly:
// the one given, else the window surface of a window's software renderer.
SDL_Surface* direct_surface(SDL_Renderer* renderer, SDL_Surface* given) {
    SDL_Surface* s = given;
    if (!s) {
        SDL_RendererInfo info;
        SDL_Window* window = SDL_RenderGetWindow(renderer);
        if (!window || SDL_GetRendererInfo(renderer, &info) != 0 ||
            std::strcmp(info.name, "software") != 0)
            return nullptr;
        s = SDL_GetWindowSurface(window);
    }
    if (!s || !s->pixels || SDL_MUSTLOCK(s) || !s->format) return nullptr;
    Uint32 f = s->format->format;
    return f == SDL_PIXELFORMAT_ARGB8888 || f == SDL_PIXELFORMAT_RGB888 ? s : nullptr;
}

// Window pixels to an int, kept in a range where SDL's own arithmetic cannot overflow.
int to_px(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -1e8, 1e8));
}

// Colour byte without rounding, as the clear command and text take it.
uint8_t to_byte(float c) {
    if (!(c > 0)) return 0;
    return c >= 1 ? 255 : static_cast<uint8_t>(c * 255);
}

struct executor {
    SDL_Renderer* renderer;
    int target_w, target_h;
    raster base;                    // colour set per command
    SDL_Surface* direct = nullptr;  // shapes written here instead of through the renderer
    bool queued = false;            // the renderer holds commands not yet drawn

    void set_clip(const SDL_Rect* clip) {
        base.clip_x0 = 0, base.clip_y0 = 0, base.clip_x1 = target_w, base.clip_y1 = target_h;
        if (!clip) {
            SDL_RenderSetClipRect(renderer, nullptr);
            return;
        }
        // An empty or negative clip draws nothing (SDL would treat a zero size as "no clip").
        SDL_Rect c = *clip;
        if (c.w <= 0 || c.h <= 0) c = {0, 0, 0, 0};
        base.clip_x0 = std::clamp(c.x, 0, target_w);
        base.clip_y0 = std::clamp(c.y, 0, target_h);
        base.clip_x1 = std::clamp(c.x + c.w, base.clip_x0, target_w);
        base.clip_y1 = std::clamp(c.y + c.h, base.clip_y0, target_h);
        SDL_Rect applied{base.clip_x0, base.clip_y0, base.clip_x1 - base.clip_x0,
                         base.clip_y1 - base.clip_y0};
        if (applied.w == 0 || applied.h == 0) applied = {-1, -1, 1, 1};  // outside the target
        SDL_RenderSetClipRect(renderer, &applied);
    }

    void flush_queue() {
        if (queued) SDL_RenderFlush(renderer);
        queued = false;
    }

    // The raster for one shape. Writing directly, what the renderer still queues (a clear,
    // an image) must reach the surface first so the order of the list holds.
    raster with_color(const float rgba[4]) {
        raster r = base;
        r.color = pack_color(rgba);
        if (direct) {
            flush_queue();
            bool alpha = direct->format->format == SDL_PIXELFORMAT_ARGB8888;
            r.sink = alpha ? direct_sink<true> : direct_sink<false>;
            r.ctx = direct;
        }
        return r;
    }

    void text(const qv_draw_cmd& c) {
        char buf[QV_DRAW_TEXT_MAX + 1];
        std::memcpy(buf, c.text, QV_DRAW_TEXT_MAX);
        buf[QV_DRAW_TEXT_MAX] = 0;  // a command from a plug-in may lack its terminator
        if (!buf[0] || !std::isfinite(c.size) || !std::isfinite(c.param)) return;
        double px = c.size + 0.5;
        if (!(px >= 1 && px < k_max_font_px + 1)) return;
        int family = std::fabs(c.param) < 1e6f ? static_cast<int>(c.param) : 0;
        TTF_Font* font = font_get(static_cast<int>(px), family);
        if (!font) return;
        SDL_Color color{to_byte(c.color[0]), to_byte(c.color[1]), to_byte(c.color[2]), 255};
        SDL_Surface* surface = TTF_RenderUTF8_Blended(font, buf, color);
        if (!surface) return;
        float a = c.color[3];
        Uint8 alpha_mod = a < 1 ? static_cast<Uint8>(std::max(a, 0.0f) * 255 + 0.5f) : 255;
        SDL_Rect dst{to_px(c.x), to_px(c.y) - TTF_FontAscent(font), surface->w, surface->h};
        if (direct) {
            // The blit SDL's software renderer would make of a texture, made here at once.
            flush_queue();
            SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
            SDL_SetSurfaceAlphaMod(surface, alpha_mod);
            SDL_Rect clip{base.clip_x0, base.clip_y0, base.clip_x1 - base.clip_x0,
                          base.clip_y1 - base.clip_y0};
            if (clip.w > 0 && clip.h > 0) {
                SDL_SetClipRect(direct, &clip);
                SDL_BlitSurface(surface, nullptr, direct, &dst);
                SDL_SetClipRect(direct, nullptr);
            }
        } else if (SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface)) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            if (a < 1) SDL_SetTextureAlphaMod(texture, alpha_mod);
            SDL_RenderCopy(renderer, texture, nullptr, &dst);
            SDL_DestroyTexture(texture);
        }
        SDL_FreeSurface(surface);
    }

    void image(const qv_draw_cmd& c) {
        const qv_image* img = c.image;
        if (!img || img->width <= 0 || img->height <= 0 || !img->data) return;
        if (!qv_image_size_ok(img->width, img->height, img->channels)) return;
        int w = img->width, h = img->height;
        SDL_Surface* surface = nullptr;
        std::vector<uint8_t> rgba;
        void* pixels = img->data;
        switch (img->channels) {
        case 4:
            surface =
                SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
            break;
        case 3:
            surface =
                SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 24, w * 3, SDL_PIXELFORMAT_RGB24);
            break;
        case 1: try { rgba.resize(static_cast<size_t>(w) * h * 4);
            } catch (...) {
                return;
            }
            for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
                uint8_t g = img->data[i];
                rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = g;
                rgba[4 * i + 3] = 255;
            }
            surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4,
                                                         SDL_PIXELFORMAT_RGBA32);
            break;
        default: return;
        }
        if (!surface) return;
        if (SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface)) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            SDL_Rect dst{to_px(c.x), to_px(c.y), to_px(c.w), to_px(c.h)};
            SDL_RenderCopy(renderer, texture, nullptr, &dst);
            SDL_DestroyTexture(texture);
        }
        SDL_FreeSurface(surface);
    }

    void run(const qv_draw_cmd& c) {
        if (c.kind == QV_DRAW_CLEAR || c.kind == QV_DRAW_IMAGE) queued = true;
        switch (c.kind) {
        case QV_DRAW_CLEAR:
            SDL_SetRenderDrawColor(renderer, to_byte(c.color[0]), to_byte(c.color[1]),
                                   to_byte(c.color[2]), to_byte(c.color[3]));
            SDL_RenderClear(renderer);
            break;
        case QV_DRAW_FILL_RECT: fill_rrect(with_color(c.color), c.x, c.y, c.w, c.h, 0); break;
        case QV_DRAW_FILL_RRECT:
            fill_rrect(with_color(c.color), c.x, c.y, c.w, c.h, c.param);
            break;
        case QV_DRAW_FILL_CIRCLE: {
            double r = c.param;
            fill_rrect(with_color(c.color), c.x - r, c.y - r, 2 * r, 2 * r, r);
            break;
        }
        case QV_DRAW_LINE:
            fill_line(with_color(c.color), c.x, c.y, c.w, c.h, std::max(1.0f, c.param));
            break;
        case QV_DRAW_STROKE_RECT: {
            raster r = with_color(c.color);
            double lw = std::max(1.0f, c.param);
            if (2 * lw >= c.w || 2 * lw >= c.h) {
                fill_rrect(r, c.x, c.y, c.w, c.h, 0);
            } else {
                // Four shapes: their edge pixels may overlap, so each reaches SDL on its own.
                fill_rrect(r, c.x, c.y, c.w, lw, 0);
                s_batch.flush();
                fill_rrect(r, c.x, c.y + c.h - lw, c.w, lw, 0);
                s_batch.flush();
                fill_rrect(r, c.x, c.y + lw, lw, c.h - 2 * lw, 0);
                s_batch.flush();
                fill_rrect(r, c.x + c.w - lw, c.y + lw, lw, c.h - 2 * lw, 0);
            }
            break;
        }
        case QV_DRAW_STROKE_CIRCLE: stroke_ring(with_color(c.color), c.x, c.y, c.param, c.w); break;
        case QV_DRAW_SET_CLIP: {
            SDL_Rect clip{to_px(c.x), to_px(c.y), to_px(c.w), to_px(c.h)};
            set_clip(&clip);
            break;
        }
        case QV_DRAW_CLEAR_CLIP: set_clip(nullptr); break;
        case QV_DRAW_TEXT: text(c); break;
        case QV_DRAW_IMAGE: image(c); break;
        case QV_DRAW_FILL_POLY: {
            float pts[QV_DRAW_POLY_MAX * 2];
            int n = qv_draw_poly_get(&c, pts);
            if (n >= 3) fill_poly(with_color(c.color), pts, n);
            break;
        }
        default: break;
        }
    }
};

// The command in window pixels: interface units times the scale.
qv_draw_cmd scaled(const qv_draw_cmd& in, float s) {
    qv_draw_cmd c = in;
    if (c.kind == QV_DRAW_FILL_POLY) {
        float pts[QV_DRAW_POLY_MAX * 2];
        int n = qv_draw_poly_get(&in, pts);
        for (int i = 0; i < 2 * n; ++i) pts[i] *= s;
        qv_draw_poly_set(&c, pts, n);
    } else {
        c.x *= s, c.y *= s, c.w *= s, c.h *= s;
        if (c.kind != QV_DRAW_TEXT) c.param *= s;
    }
    c.size *= s;
    return c;
}

}  // namespace

void execute(SDL_Renderer* renderer, const qv_renderable* list, float scale, SDL_Surface* target) {
    if (!renderer || !list) return;
    s_batch.renderer = renderer;
    executor ex{renderer, 0, 0, {batch_sink, &s_batch, 0, 0, 0, 0, 0}};
    if (SDL_GetRendererOutputSize(renderer, &ex.target_w, &ex.target_h) != 0) return;
    ex.direct = direct_surface(renderer, target);
    if (ex.direct && (ex.direct->w < ex.target_w || ex.direct->h < ex.target_h))
        ex.direct = nullptr;
    ex.queued = true;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    ex.set_clip(nullptr);  // a clip never outlives the list that set it
    uint32_t n = std::min<uint32_t>(list->count, QV_DRAW_MAX_COMMANDS);
    for (uint32_t i = 0; i < n; ++i) {
        if (scale == 1.0f)
            ex.run(list->cmds[i]);
        else
            ex.run(scaled(list->cmds[i], scale));
        s_batch.flush();
    }
    ex.set_clip(nullptr);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
}

namespace {

// Word-at-a-time mixing of a list's numbers and texts.
struct key_mixer {
    uint64_t h = 0x9e3779b97f4a7c15ull;

    void word(uint64_t v) {
        h ^= v;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        word(n);
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            word(v);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        word(tail);
    }
};

}  // namespace

static_assert(offsetof(qv_draw_cmd, size) - offsetof(qv_draw_cmd, x) == 9 * sizeof(float),
              "the numbers of a command lie together");

uint64_t list_key(const qv_renderable* list) {
    key_mixer m;
    if (!list) return m.h;
    uint32_t n = std::min<uint32_t>(list->count, QV_DRAW_MAX_COMMANDS);
    m.word(n);
    for (uint32_t i = 0; i < n; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        // Only the fields the command's kind reads: the rest of a pooled command may hold
        // whatever an earlier frame left there.
        m.word(c.kind);
        m.bytes(&c.x, sizeof(float) * 10);  // x, y, w, h, colour, param, size
        if (c.kind == QV_DRAW_TEXT) {
            m.bytes(c.text, strnlen(c.text, sizeof c.text));
        } else if (c.kind == QV_DRAW_FILL_POLY) {
            float pts[QV_DRAW_POLY_MAX * 2];
            m.bytes(pts, sizeof(float) * 2 * size_t(std::max(0, qv_draw_poly_get(&c, pts))));
        } else if (c.kind == QV_DRAW_IMAGE && c.image) {
            // Images change in place: their version tells, without reading every pixel of a
            // large image in every idle frame.
            const qv_image* img = c.image;
            m.word(uint64_t(uint32_t(img->width)) << 32 | uint32_t(img->height));
            m.word(uint64_t(img->channels) << 1 | (img->data ? 1 : 0));
            m.word(reinterpret_cast<uintptr_t>(img));
            m.word(img->version);
        }
    }
    return m.h;
}

void present(window* w, const qv_renderable* list) {
    if (!w->renderer) return;
    // An unchanged frame is neither drawn nor shown: an idle window costs next to nothing.
    // A screenshot series counts shown frames, so while one waits every frame is shown.
    uint64_t key = list_key(list);
    if (w->shown && w->shown_key == key && !screenshot_waiting()) return;
    w->shown = true;
    w->shown_key = key;
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    if (list) execute(w->renderer, list, state().scale);
    screenshot_check(w);
    SDL_RenderPresent(w->renderer);
}

}  // namespace qv::sdl2
