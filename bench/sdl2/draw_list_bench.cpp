// One editor-like frame at 1280 x 800 (1500 rounded rectangles, 600 texts, 100 rings)
// executed by the SDL2 backend on SDL's software renderer, beside the same picture drawn
// by cairo into an image surface. Shapes and texts are also timed apart.
#include <benchmark/benchmark.h>

#include "../../src/graphics/sdl2/fillers.h"
#include "../../src/graphics/sdl2/sdl2.h"

#if QV_HAVE_CAIRO
#include <cairo.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int k_w = 1280, k_h = 800;

struct rrect {
    float x, y, w, h, r, c[4];
};
struct label {
    std::string text;
    float x, y, size;
    int family;
    float c[4];
};
struct ring {
    float x, y, r, width, c[4];
};

struct scene {
    std::vector<rrect> rects;
    std::vector<label> texts;
    std::vector<ring> rings;
};

// Blocks in stacks with their labels, palette entries and round buttons, laid out the
// same way every run.
const scene& editor_like() {
    static const scene s = [] {
        scene out;
        std::mt19937 rng(7);
        auto uni = [&](float a, float b) {
            return std::uniform_real_distribution<float>(a, b)(rng);
        };
        const char* words[] = {"mover 10 passos",
                               "quando a bandeira for clicado",
                               "repita 10 vezes",
                               "se  então",
                               "diga Olá! por 2 segundos",
                               "mude x para 0",
                               "ação",
                               "Variáveis",
                               "Controle",
                               "Operadores"};
        for (int i = 0; i < 1500; ++i) {
            float alpha = i % 5 == 0 ? 0.5f : 1.0f;
            out.rects.push_back({uni(0, k_w - 60),
                                 uni(0, k_h - 20),
                                 uni(40, 180),
                                 uni(24, 44),
                                 uni(4, 12),
                                 {uni(0, 1), uni(0, 1), uni(0, 1), alpha}});
        }
        for (int i = 0; i < 600; ++i)
            out.texts.push_back({words[i % 10],
                                 uni(0, k_w - 100),
                                 uni(14, k_h),
                                 i % 3 ? 13.0f : 16.0f,
                                 i % 4 == 0,
                                 {1, 1, 1, 1}});
        for (int i = 0; i < 100; ++i)
            out.rings.push_back({uni(20, k_w - 20),
                                 uni(20, k_h - 20),
                                 uni(8, 24),
                                 uni(1.5f, 3),
                                 {0.2f, 0.4f, 0.9f, 1}});
        return out;
    }();
    return s;
}

enum parts { k_shapes = 1, k_text = 2, k_all = 3 };

qv_renderable* build_list(int which) {
    const scene& s = editor_like();
    qv_renderable* l = qv_renderable_acquire();
    qv_draw_clear(l, 0.96f, 0.96f, 0.97f, 1);
    if (which & k_shapes) {
        for (const rrect& r : s.rects)
            qv_draw_fill_rrect(l, r.x, r.y, r.w, r.h, r.r, r.c[0], r.c[1], r.c[2], r.c[3]);
        for (const ring& r : s.rings)
            qv_draw_stroke_circle(l, r.x, r.y, r.r, r.width, r.c[0], r.c[1], r.c[2], r.c[3]);
    }
    if (which & k_text)
        for (const label& t : s.texts)
            qv_draw_text_font(l, t.text.c_str(), t.family, t.x, t.y, t.size, t.c[0], t.c[1], t.c[2],
                              t.c[3]);
    return l;
}

struct sdl_target {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    sdl_target() {
        setenv("QUOVIX_APPDIR", QV_SOURCE_DIR "/assets", 0);
        TTF_Init();
        surface = SDL_CreateRGBSurfaceWithFormat(0, k_w, k_h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~sdl_target() {
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
        qv::sdl2::fonts_close();
        TTF_Quit();
    }
};

// Second argument 1: shapes written into the renderer's surface, as on a window's software
// renderer; 0: every rectangle through SDL's renderer calls (any other renderer).
void BM_Sdl2SoftwareFrame(benchmark::State& state) {
    sdl_target t;
    qv_renderable* list = build_list(int(state.range(0)));
    SDL_Surface* direct = state.range(1) ? t.surface : nullptr;
    for (auto _ : state) {
        qv::sdl2::execute(t.renderer, list, 1.0f, direct);
        SDL_RenderFlush(t.renderer);  // the software renderer queues until flushed
    }
    state.counters["commands"] = list->count;
    qv_renderable_release_all();
}
BENCHMARK(BM_Sdl2SoftwareFrame)
    ->Args({k_all, 1})
    ->Args({k_shapes, 1})
    ->Args({k_text, 1})
    ->Args({k_all, 0})
    ->Args({k_shapes, 0})
    ->Unit(benchmark::kMillisecond);

// The fillers alone: how many rectangles a frame's shapes make, and what computing them costs.
void count_sink(void* ctx, int, int, int, int, uint8_t, uint8_t, uint8_t, uint8_t) {
    ++*static_cast<long*>(ctx);
}

void BM_FillersOnly(benchmark::State& state) {
    const scene& s = editor_like();
    long rects = 0;
    for (auto _ : state) {
        rects = 0;
        qv::sdl2::raster r{count_sink, &rects, 0, 0, k_w, k_h, 0};
        for (const rrect& q : s.rects) {
            r.color = qv::sdl2::pack_color(q.c);
            qv::sdl2::fill_rrect(r, q.x, q.y, q.w, q.h, q.r);
        }
        for (const ring& q : s.rings) {
            r.color = qv::sdl2::pack_color(q.c);
            qv::sdl2::stroke_ring(r, q.x, q.y, q.r, q.width);
        }
    }
    state.counters["rects"] = double(rects);
}
BENCHMARK(BM_FillersOnly)->Unit(benchmark::kMillisecond);

// An idle frame of an editor showing an image tab: the whole editor-like list and one image
// command of a 4000 x 3000 RGBA picture (12 MP), unchanged since the frame before. What such
// a frame costs the backend is deciding that the picture is the same (nothing is drawn);
// "share of a 60 Hz frame" is that cost over 16.7 ms, the part of a core an idle editor
// spends on it.
void BM_IdleFrameWithLargeImage(benchmark::State& state) {
    qv_image* image = qv_image_new(4000, 3000, 4);
    uint8_t* px = qv_image_data(image);
    for (size_t i = 0; i < size_t(4000) * 3000 * 4; i += 4093) px[i] = uint8_t(i);
    qv_renderable* list = build_list(k_all);
    qv_draw_image(list, image, 300, 120, 800, 600);
    uint64_t shown = qv::sdl2::list_key(list);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(qv::sdl2::list_key(list) == shown);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // Seconds per frame times 60 frames a second, in percent.
    state.counters["frame_share_pct"] =
        spent.count() / double(std::max<int64_t>(1, state.iterations())) * 60 * 100;
    qv_renderable_release_all();
    qv_image_release(image);
}
BENCHMARK(BM_IdleFrameWithLargeImage)->Unit(benchmark::kMicrosecond);

#if QV_HAVE_CAIRO

void cairo_rrect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void cairo_frame(cairo_t* cr, int which) {
    const scene& s = editor_like();
    cairo_set_source_rgba(cr, 0.96, 0.96, 0.97, 1);
    cairo_paint(cr);
    if (which & k_shapes) {
        for (const rrect& r : s.rects) {
            cairo_rrect(cr, r.x, r.y, r.w, r.h, r.r);
            cairo_set_source_rgba(cr, r.c[0], r.c[1], r.c[2], r.c[3]);
            cairo_fill(cr);
        }
        for (const ring& r : s.rings) {
            // The backend's ring: outer radius r, width inwards.
            double width = std::max(1.0f, r.width);
            cairo_arc(cr, r.x, r.y, r.r - width / 2, 0, 2 * M_PI);
            cairo_set_line_width(cr, width);
            cairo_set_source_rgba(cr, r.c[0], r.c[1], r.c[2], r.c[3]);
            cairo_stroke(cr);
        }
    }
    if (which & k_text) {
        for (const label& t : s.texts) {
            cairo_select_font_face(cr, "Roboto", CAIRO_FONT_SLANT_NORMAL,
                                   t.family ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, t.size);
            cairo_set_source_rgba(cr, t.c[0], t.c[1], t.c[2], t.c[3]);
            cairo_move_to(cr, t.x, t.y);
            cairo_show_text(cr, t.text.c_str());
        }
    }
}

void BM_CairoImageFrame(benchmark::State& state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_w, k_h);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        cairo_frame(cr, int(state.range(0)));
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoImageFrame)
    ->Arg(k_all)
    ->Arg(k_shapes)
    ->Arg(k_text)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
