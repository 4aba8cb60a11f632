// Draw-list execution on an SDL renderer: shapes through the anti-aliased fillers as
// alpha rectangles, text through SDL2_ttf, images as one texture per command.
#include "fillers.h"
#include "sdl2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv::sdl2 {

namespace {

void renderer_sink(void* ctx, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                   uint8_t a) {
    auto* renderer = static_cast<SDL_Renderer*>(ctx);
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
    SDL_Rect rect{x0, y0, x1 - x0, y1 - y0};
    SDL_RenderFillRect(renderer, &rect);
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
    raster base;  // colour set per command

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

    raster with_color(const float rgba[4]) const {
        raster r = base;
        r.color = pack_color(rgba);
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
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        if (texture) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            float a = c.color[3];
            if (a < 1) SDL_SetTextureAlphaMod(texture, static_cast<Uint8>(std::max(a, 0.0f) * 255 + 0.5f));
            SDL_Rect dst{to_px(c.x), to_px(c.y) - TTF_FontAscent(font), surface->w, surface->h};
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
            surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
            break;
        case 3:
            surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 24, w * 3, SDL_PIXELFORMAT_RGB24);
            break;
        case 1:
            try {
                rgba.resize(static_cast<size_t>(w) * h * 4);
            } catch (...) {
                return;
            }
            for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
                uint8_t g = img->data[i];
                rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = g;
                rgba[4 * i + 3] = 255;
            }
            surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
            break;
        default:
            return;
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
        switch (c.kind) {
        case QV_DRAW_CLEAR:
            SDL_SetRenderDrawColor(renderer, to_byte(c.color[0]), to_byte(c.color[1]),
                                   to_byte(c.color[2]), to_byte(c.color[3]));
            SDL_RenderClear(renderer);
            break;
        case QV_DRAW_FILL_RECT: fill_rrect(with_color(c.color), c.x, c.y, c.w, c.h, 0); break;
        case QV_DRAW_FILL_RRECT: fill_rrect(with_color(c.color), c.x, c.y, c.w, c.h, c.param); break;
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
                fill_rrect(r, c.x, c.y, c.w, lw, 0);
                fill_rrect(r, c.x, c.y + c.h - lw, c.w, lw, 0);
                fill_rrect(r, c.x, c.y + lw, lw, c.h - 2 * lw, 0);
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

void execute(SDL_Renderer* renderer, const qv_renderable* list, float scale) {
    if (!renderer || !list) return;
    executor ex{renderer, 0, 0, {renderer_sink, renderer, 0, 0, 0, 0, 0}};
    if (SDL_GetRendererOutputSize(renderer, &ex.target_w, &ex.target_h) != 0) return;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    ex.set_clip(nullptr);  // a clip never outlives the list that set it
    uint32_t n = std::min<uint32_t>(list->count, QV_DRAW_MAX_COMMANDS);
    for (uint32_t i = 0; i < n; ++i) {
        if (scale == 1.0f)
            ex.run(list->cmds[i]);
        else
            ex.run(scaled(list->cmds[i], scale));
    }
    ex.set_clip(nullptr);
}

void present(window* w, const qv_renderable* list) {
    if (!w->renderer) return;
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    if (list) execute(w->renderer, list, state().scale);
    screenshot_check(w);
    SDL_RenderPresent(w->renderer);
}

}  // namespace qv::sdl2
