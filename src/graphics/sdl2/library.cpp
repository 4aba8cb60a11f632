// The "quovix-sdl2" block library: SDL2 as blocks (windows, renderers, rectangles, events)
// and SDL2.App, a whole window with its own event loop that draws a scene block through the
// backend's draw-list executor. The program exports it and never registers it itself.
#include "sdl2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using qv::sdl2::ui_scale;

// The hidden handle types; a handle's instance data pointer is the SDL object itself.
qv_type_block* s_window_type = nullptr;
// Both types are null before init() and after deinit(). handle_input() then rejects whatever it is
// given, and new_handle() makes nothing.
qv_type_block* s_renderer_type = nullptr;
// Live handles, so that destroying a window or quitting SDL can clear every handle that
// would otherwise point at a freed object.
std::vector<qv_block*> s_handles;

// A value of another kind counts as missing: a real 3.7 on an integer port yields the fallback,
// not 3.
int64_t int_input(qv_block* b, qv_rt* rt, uint32_t i, int64_t fallback) {
    qv_value v = qv_block_get_input(b, rt, i);
    return v.kind == QV_INTEGER ? v.payload.i : fallback;
}

// Clamps before narrowing, so an oversized script number saturates instead of wrapping: 3000000000
// becomes 2147483647, not a negative size.
int int_arg(qv_block* b, qv_rt* rt, uint32_t i, int fallback) {
    return static_cast<int>(
        std::clamp<int64_t>(int_input(b, rt, i, fallback), INT32_MIN, INT32_MAX));
}

// Hands back the value's own pointer, not a copy, so use it at once. An empty text is kept; only a
// missing or non-text input gives the default title.
const char* title_input(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    return v.kind == QV_TEXT && v.payload.s ? v.payload.s : "Quovix";
}

qv_block* block_input(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    return v.kind == QV_BLOCK ? v.payload.block : nullptr;
}

// The SDL object of a handle of the given type, or null for anything else.
qv_block* handle_input(qv_block* b, qv_rt* rt, uint32_t i, const qv_type_block* type) {
    // A null data pointer marks a handle whose SDL object was already destroyed. Rejecting it here
    // is what turns the drawing blocks into no-ops after a DestroyWindow or a Quit.
    qv_block* h = block_input(b, rt, i);
    return h && type && h->kind == QV_KIND_INSTANCE && h->type == type && h->data ? h : nullptr;
}

SDL_Window* window_of(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_block* h = handle_input(b, rt, i, s_window_type);
    return h ? static_cast<SDL_Window*>(h->data) : nullptr;
}

SDL_Renderer* renderer_of(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_block* h = handle_input(b, rt, i, s_renderer_type);
    return h ? static_cast<SDL_Renderer*>(h->data) : nullptr;
}

// The handle must enter s_handles as soon as it carries a pointer, because clear_handles_of() and
// eval_quit() find live objects only through that list.
qv_value new_handle(qv_rt* rt, qv_type_block* type, void* object) {
    qv_block* h = type ? qv_block_create(rt, type) : nullptr;
    if (!h) return qv_value_none();
    h->data = object;
    s_handles.push_back(h);
    return qv_value_block(h);
}

// Blanks the handles but leaves them listed, since the blocks still exist; handle_deinit() takes
// each one out when its block goes. Several handles may hold the same object, so the loop does not
// stop at the first match.
void clear_handles_of(const void* object) {
    for (qv_block* h : s_handles)
        if (h->data == object) h->data = nullptr;
}

// Destroys a window's renderer first: a renderer must not outlive its window.
void destroy_window(SDL_Window* w) {
    // Asks SDL for the renderer instead of searching the handles, so one whose handle block is
    // already gone is found too.
    if (SDL_Renderer* r = SDL_GetRenderer(w)) {
        clear_handles_of(r);
        SDL_DestroyRenderer(r);
    }
    // Cleared before the destroy call, so that at no moment does a handle hold a freed window.
    clear_handles_of(w);
    SDL_DestroyWindow(w);
}

// Evaluation hook of the two handle types, whose instances only carry a pointer and have nothing
// to compute.
void eval_nothing(qv_block*, qv_rt*) {}

void handle_deinit(qv_block* b, qv_rt*) {
    // The block is about to disappear; left in the list, it would be written to by the next
    // clear_handles_of() or eval_quit().
    s_handles.erase(std::remove(s_handles.begin(), s_handles.end(), b), s_handles.end());
    b->data = nullptr;  // the host frees instance data; this pointer is SDL's, not ours
}

// ---------------------------------------------------------------- SDL2.Events

enum {
    // These values are output indices of SDL2.Events and follow the order of k_events_out.
    // ev_l_held to ev_r_up must also stay consecutive, as app_write_events() reaches them by
    // adding 0 to 5 to the first.
    ev_mouse_x,
    ev_mouse_y,
    ev_l_held,
    ev_r_held,
    ev_l_down,
    ev_l_up,
    ev_r_down,
    ev_r_up,
    ev_scroll_dy,
    ev_key_scancode,
    ev_key_mod,
    ev_key_repeat,
    ev_text_input,
    ev_quit,
    ev_win_w,
    ev_win_h,
    ev_drop_file,
    ev_scroll_dx,
    ev_mod_state,
    // Stays last: it sizes the loop in eval_events(), the check in app_write_events() and the
    // static_assert on the port table.
    ev_count
};

// Fills only outputs that have no value yet, with a zero or empty text of the port's kind.
// Whatever app_write_events() stored is therefore kept when the block is evaluated between frames.
void eval_events(qv_block* b, qv_rt*) {
    for (uint32_t i = 0; i < b->n_outputs && i < ev_count; ++i) {
        if (b->outputs[i].kind != QV_NONE) continue;
        if (i == ev_mouse_x || i == ev_mouse_y || i == ev_scroll_dy || i == ev_scroll_dx)
            qv_block_set_output(b, i, qv_value_real(0.0));
        else if (i == ev_text_input || i == ev_drop_file)
            qv_block_set_output(b, i, qv_value_text(""));
        else
            qv_block_set_output(b, i, qv_value_integer(0));
    }
    b->dirty = 0;
}

// ---------------------------------------------------------------- SDL2.App

struct app_data {
    // A non-null window means the app is running. eval_app() tests it before anything here has
    // been written, so the instance data has to start zeroed.
    SDL_Window* window;
    SDL_Renderer* renderer;
};

// Input of a single frame. eval_app() zeroes a fresh one on each pass, so clicks, scrolling, keys,
// text and drops last one frame, while the held buttons, the pointer position and the sizes are
// read from SDL's current state.
struct app_events {
    float mouse_x, mouse_y;
    int l_held, r_held, l_down, l_up, r_down, r_up;
    float scroll_dy, scroll_dx;
    int key_scancode, key_mod, key_repeat;
    char text[64];
    int quit, win_w, win_h;
    char drop[QV_DROP_PATH_SIZE];
    int mod_state;
};

// Empties the SDL queue into one record. Wheel steps add up and typed texts are joined, but for
// keys and dropped files the last event of the frame wins.
void app_collect(app_events& ev) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: ev.quit = 1; break;
        case SDL_KEYDOWN:
            ev.key_scancode = e.key.keysym.scancode;
            ev.key_mod = e.key.keysym.mod;
            ev.key_repeat = e.key.repeat;
            break;
        case SDL_TEXTINPUT: {
            size_t have = std::strlen(ev.text), add = strnlen(e.text.text, sizeof e.text.text);
            // 62 bytes plus the terminator fit in the 64-byte buffer. With 60 bytes held, a 2-byte
            // character is added and a 3-byte one is left out; dropping it whole avoids cutting a
            // UTF-8 sequence in half.
            if (have + add <= 62) {  // longer texts are dropped whole
                std::memcpy(ev.text + have, e.text.text, add);
                ev.text[have + add] = 0;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Press and release have separate flags, so a click that starts and ends within one
            // frame still reports both.
            if (e.button.button == SDL_BUTTON_LEFT) (down ? ev.l_down : ev.l_up) = 1;
            if (e.button.button == SDL_BUTTON_RIGHT) (down ? ev.r_down : ev.r_up) = 1;
            break;
        }
        case SDL_MOUSEWHEEL:
            ev.scroll_dy += static_cast<float>(e.wheel.y);
            ev.scroll_dx += static_cast<float>(e.wheel.x);
            break;
        case SDL_DROPFILE:
            if (e.drop.file) {
                size_t n = std::strlen(e.drop.file);
                // The strict comparison leaves room for the terminator, which the copy of n + 1
                // bytes includes.
                if (n < sizeof ev.drop)  // a path that does not fit is refused, never cut
                    std::memcpy(ev.drop, e.drop.file, n + 1);
                else
                    std::fprintf(stderr,
                                 "SDL2.App: arquivo solto ignorado: caminho com %zu bytes\n", n);
                // SDL hands the path's memory to the receiver of the event, so it is freed whether
                // the path was kept or refused.
                SDL_free(e.drop.file);
            }
            break;
        // Dropped text is not used, but its string still belongs to the receiver and has to be
        // released.
        case SDL_DROPTEXT: SDL_free(e.drop.file); break;
        default: break;
        }
    }
}

void app_write_events(qv_block* target, const app_events& ev) {
    // Any block can be wired to the events port, so the number of outputs is checked before
    // writing by index; a smaller block is ignored.
    if (!target || target->n_outputs < ev_count) return;
    qv_block_set_output(target, ev_mouse_x, qv_value_real(ev.mouse_x));
    qv_block_set_output(target, ev_mouse_y, qv_value_real(ev.mouse_y));
    // The order of this array must match ev_l_held to ev_r_up: ints[2], l_down, goes to ev_l_held
    // + 2, which is ev_l_down.
    const int ints[] = {ev.l_held, ev.r_held, ev.l_down, ev.l_up, ev.r_down, ev.r_up};
    for (int i = 0; i < 6; ++i)
        qv_block_set_output(target, ev_l_held + i, qv_value_integer(ints[i]));
    qv_block_set_output(target, ev_scroll_dy, qv_value_real(ev.scroll_dy));
    qv_block_set_output(target, ev_key_scancode, qv_value_integer(ev.key_scancode));
    qv_block_set_output(target, ev_key_mod, qv_value_integer(ev.key_mod));
    qv_block_set_output(target, ev_key_repeat, qv_value_integer(ev.key_repeat));
    qv_block_set_output(target, ev_text_input, qv_value_text(ev.text));
    qv_block_set_output(target, ev_quit, qv_value_integer(ev.quit));
    qv_block_set_output(target, ev_win_w, qv_value_integer(ev.win_w));
    qv_block_set_output(target, ev_win_h, qv_value_integer(ev.win_h));
    qv_block_set_output(target, ev_drop_file, qv_value_text(ev.drop));
    qv_block_set_output(target, ev_scroll_dx, qv_value_real(ev.scroll_dx));
    qv_block_set_output(target, ev_mod_state, qv_value_integer(ev.mod_state));
    target->dirty = 0;
}

// One frame of the scene: evaluated, drawn by its type's hook and presented.
void app_frame(qv_rt* rt, SDL_Renderer* renderer, qv_block* scene, float scale) {
    qv_renderable* list = nullptr;
    if (scene) {
        // Marked dirty on each frame, because the picture can change with events or time even when
        // no input of the scene was set.
        scene->dirty = 1;
        qv_block_eval(scene, rt);
        if (scene->type && scene->type->on_draw) scene->type->on_draw(scene, rt, &list);
    }
    // The clear runs even without a scene or a draw list, so an empty app shows a plain background
    // instead of leftovers from an earlier frame.
    SDL_SetRenderDrawColor(renderer, 30, 30, 46, 255);
    SDL_RenderClear(renderer);
    if (list) qv::sdl2::execute(renderer, list, scale);
    SDL_RenderPresent(renderer);
    // Must come after execute(), which still reads the list. Nothing may keep a renderable from
    // one frame to the next.
    qv_renderable_release_all();
}

// SDL and SDL2_ttf are taken and given back by reference count, so the app never tears
// down what the graphics backend or an SDL2.Init block still holds.
void app_shutdown(app_data* d) {
    // Fonts have to be closed while SDL2_ttf is still up, so this precedes TTF_Quit(). Call
    // app_shutdown() only after both SDL_InitSubSystem() and TTF_Init() succeeded, since it gives
    // back one reference to each; a missing window or renderer is tolerated.
    qv::sdl2::fonts_close();
    TTF_Quit();
    if (d->renderer) SDL_DestroyRenderer(d->renderer);
    if (d->window) SDL_DestroyWindow(d->window);
    // Nulling both pointers lets the block be started again and leaves app_deinit() nothing to
    // destroy twice.
    d->renderer = nullptr;
    d->window = nullptr;
    // Comes last because destroying the window needs the video subsystem.
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// Runs the whole life of the window inside one evaluation: it returns only after the quit event or
// a failed start. The scene is evaluated from within this call, so it may reach this same block
// again, which the window test below turns away.
void eval_app(qv_block* b, qv_rt* rt) {
    auto* d = static_cast<app_data*>(b->data);
    const char* title = title_input(b, rt, 0);
    int w = int_arg(b, rt, 1, 1280), h = int_arg(b, rt, 2, 720);
    if (!d || d->window) return;  // a running app is not started twice
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL2.App SDL_Init: %s\n", SDL_GetError());
        return;
    }
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "SDL2.App TTF_Init: %s\n", TTF_GetError());
        // Only the SDL reference was taken at this point, so it is returned directly;
        // app_shutdown() would also give back a TTF reference never obtained.
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return;
    }
    d->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!d->window) {
        std::fprintf(stderr, "SDL2.App window: %s\n", SDL_GetError());
        app_shutdown(d);
        return;
    }
    d->renderer =
        SDL_CreateRenderer(d->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // Machines without an accelerated driver get the software renderer, which is requested without
    // vsync.
    if (!d->renderer) d->renderer = SDL_CreateRenderer(d->window, -1, SDL_RENDERER_SOFTWARE);
    if (!d->renderer) {
        std::fprintf(stderr, "SDL2.App renderer: %s\n", SDL_GetError());
        app_shutdown(d);
        return;
    }
    // SDL's default mode overwrites the target, so without blending translucent and anti-aliased
    // rectangles would come out solid.
    SDL_SetRenderDrawBlendMode(d->renderer, SDL_BLENDMODE_BLEND);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_StartTextInput();

    // Read once, before the loop: a change of interface scale takes effect at the next start of
    // the app.
    float scale = ui_scale();
    uint64_t mark = 0;
    for (bool running = true; running;) {
        app_events ev{};
        app_collect(ev);
        // Ends the loop only after this pass is complete, so the scene gets one last frame in
        // which quit is 1.
        running = !ev.quit;
        int mx = 0, my = 0, ww = 0, wh = 0;
        Uint32 buttons = SDL_GetMouseState(&mx, &my);
        // The scene works in unscaled units and execute() applies the scale. At scale 2, a pointer
        // at pixel 300 is reported as 150.
        ev.mouse_x = mx / scale;
        ev.mouse_y = my / scale;
        ev.l_held = (buttons & SDL_BUTTON_LMASK) ? 1 : 0;
        ev.r_held = (buttons & SDL_BUTTON_RMASK) ? 1 : 0;
        SDL_GetWindowSize(d->window, &ww, &wh);
        // Adding 0.5 rounds to the nearest unit: 1001 pixels at scale 1.5 give 667.33, stored as
        // 667.
        ev.win_w = static_cast<int>(ww / scale + 0.5f);
        ev.win_h = static_cast<int>(wh / scale + 0.5f);
        ev.mod_state = SDL_GetModState();
        // Events are written before the scene is evaluated, so it reacts to this frame's input
        // rather than the previous one's. Both block inputs are read again on each pass.
        app_write_events(block_input(b, rt, 4), ev);
        app_frame(rt, d->renderer, block_input(b, rt, 3), scale);
        qv::sdl2::pace_frame(&mark);
    }
    app_shutdown(d);
    b->dirty = 0;
}

void app_deinit(qv_block* b, qv_rt*) {
    auto* d = static_cast<app_data*>(b->data);
    // After a normal run app_shutdown() has nulled both pointers. Otherwise the renderer goes
    // first, as it depends on the window.
    if (!d) return;
    if (d->renderer) SDL_DestroyRenderer(d->renderer);
    if (d->window) SDL_DestroyWindow(d->window);
    d->renderer = nullptr;
    d->window = nullptr;
}

// ---------------------------------------------------------------- plain SDL blocks

void eval_init(qv_block*, qv_rt* rt) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        quovix_set_error(rt, "SDL2.Init: %s", SDL_GetError());
}

void eval_quit(qv_block*, qv_rt*) {
    // Every window the blocks made goes first, renderers before their windows.
    for (qv_block* h : s_handles)
        if (h->type == s_renderer_type && h->data)
            SDL_DestroyRenderer(static_cast<SDL_Renderer*>(h->data));
    // A separate pass, because s_handles is in creation order and a window usually precedes its
    // renderer; a single loop would destroy it too early.
    for (qv_block* h : s_handles)
        if (h->type == s_window_type && h->data)
            SDL_DestroyWindow(static_cast<SDL_Window*>(h->data));
    // The handle blocks outlive the objects. With null data, handle_input() refuses them from here
    // on.
    for (qv_block* h : s_handles) h->data = nullptr;
    // While the graphics backend runs it owns SDL: quitting would pull its windows away.
    if (!qv::sdl2::state().initialised) SDL_Quit();
}

void eval_window(qv_block* b, qv_rt* rt) {
    const char* title = title_input(b, rt, 0);
    // Port defaults: a centred 800 by 600 window. A window that cannot be created reports an error
    // and leaves the output untouched.
    int x = int_arg(b, rt, 1, SDL_WINDOWPOS_CENTERED),
        y = int_arg(b, rt, 2, SDL_WINDOWPOS_CENTERED);
    int w = int_arg(b, rt, 3, 800), h = int_arg(b, rt, 4, 600);
    SDL_Window* win = SDL_CreateWindow(title, x, y, w, h, SDL_WINDOW_SHOWN);
    if (!win) {
        quovix_set_error(rt, "SDL2.Window: %s", SDL_GetError());
        return;
    }
    qv_block_set_output(b, 0, new_handle(rt, s_window_type, win));
}

void eval_destroy_window(qv_block* b, qv_rt* rt) {
    if (SDL_Window* w = window_of(b, rt, 0)) destroy_window(w);
}

void eval_renderer(qv_block* b, qv_rt* rt) {
    SDL_Window* w = window_of(b, rt, 0);
    // A missing, foreign or already cleared window handle is skipped without an error.
    if (!w) return;
    SDL_Renderer* r =
        SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // Same fallback as in eval_app(). SDL allows one renderer per window, so a second request for
    // the same window fails both attempts and reports the error.
    if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        quovix_set_error(rt, "SDL2.Renderer: %s", SDL_GetError());
        return;
    }
    qv_block_set_output(b, 0, new_handle(rt, s_renderer_type, r));
}

void eval_destroy_renderer(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0)) {
        clear_handles_of(r);
        SDL_DestroyRenderer(r);
    }
}

// Wraps into 0..255 for negatives too, where C++'s % keeps the sign: 300 gives 44, and -1 gives -1
// + 256 = 255. The second % brings -256, which reaches 256 after the addition, back to 0.
Uint8 byte_mod(int64_t v) { return static_cast<Uint8>(((v % 256) + 256) % 256); }

// Missing colour inputs count as 0 and a missing alpha as 255, so the default is opaque black. The
// colour stays set in the renderer for later Clear, FillRect and DrawRect blocks.
void eval_set_draw_color(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0))
        SDL_SetRenderDrawColor(r, byte_mod(int_input(b, rt, 1, 0)),
                               byte_mod(int_input(b, rt, 2, 0)), byte_mod(int_input(b, rt, 3, 0)),
                               byte_mod(int_input(b, rt, 4, 255)));
}

void eval_clear(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0)) SDL_RenderClear(r);
}

// Port 0 is the renderer, so the rectangle starts at port 1. Unset inputs give a 100 by 100 square
// at the origin.
SDL_Rect rect_inputs(qv_block* b, qv_rt* rt) {
    return {int_arg(b, rt, 1, 0), int_arg(b, rt, 2, 0), int_arg(b, rt, 3, 100),
            int_arg(b, rt, 4, 100)};
}

void eval_fill_rect(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0)) {
        SDL_Rect rect = rect_inputs(b, rt);
        SDL_RenderFillRect(r, &rect);
    }
}

void eval_draw_rect(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0)) {
        SDL_Rect rect = rect_inputs(b, rt);
        SDL_RenderDrawRect(r, &rect);
    }
}

// Drawing by the other blocks goes to a back buffer and is seen only after this call, which may
// wait for the display when the renderer uses vsync.
void eval_present(qv_block* b, qv_rt* rt) {
    if (SDL_Renderer* r = renderer_of(b, rt, 0)) SDL_RenderPresent(r);
}

// The wait runs on the main thread, where nothing may hold without bound: a longer wait is
// cut to the cap and said so, below the scripts' 3 s guard.
constexpr int64_t k_delay_cap_ms = 2000;

void eval_delay(qv_block* b, qv_rt* rt) {
    int64_t ms = int_input(b, rt, 0, 0);
    // Must precede the cast to Uint32 below, where a negative wait would turn into a huge one.
    if (ms <= 0) return;
    // A request for 5000 ms reports the error and still waits 2000 ms.
    if (ms > k_delay_cap_ms)
        quovix_set_error(rt, "SDL2.Delay: espera de %lld ms limitada a %lld ms",
                         static_cast<long long>(ms), static_cast<long long>(k_delay_cap_ms));
    SDL_Delay(static_cast<Uint32>(std::min(ms, k_delay_cap_ms)));
}

// Takes at most one event per evaluation and writes zeros when the queue is empty. The queue is
// the one app_collect() drains, so an event read by one is not seen by the other.
void eval_poll_event(qv_block* b, qv_rt*) {
    SDL_Event e;
    int64_t type = 0, quit = 0, scancode = 0;
    if (SDL_PollEvent(&e)) {
        type = e.type;
        quit = e.type == SDL_QUIT;
        // SDL_Event is a union: the key fields mean something only for keyboard events, hence the
        // test on the type.
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) scancode = e.key.keysym.scancode;
        if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
    }
    qv_block_set_output(b, 0, qv_value_integer(type));
    qv_block_set_output(b, 1, qv_value_integer(quit));
    qv_block_set_output(b, 2, qv_value_integer(scancode));
}

// ---------------------------------------------------------------- table

const qv_port_desc k_events_out[] = {
    {"mouse_x", QV_REAL},         {"mouse_y", QV_REAL},         {"mouse_l_held", QV_INTEGER},
    {"mouse_r_held", QV_INTEGER}, {"mouse_l_down", QV_INTEGER}, {"mouse_l_up", QV_INTEGER},
    {"mouse_r_down", QV_INTEGER}, {"mouse_r_up", QV_INTEGER},   {"scroll_dy", QV_REAL},
    {"key_scancode", QV_INTEGER}, {"key_mod", QV_INTEGER},      {"key_repeat", QV_INTEGER},
    {"text_input", QV_TEXT},      {"quit", QV_INTEGER},         {"win_w", QV_INTEGER},
    {"win_h", QV_INTEGER},        {"drop_file", QV_TEXT},       {"scroll_dx", QV_REAL},
    {"mod_state", QV_INTEGER},
};
// Catches a port added on one side only. It compares counts, not order, so swapped entries would
// still compile.
static_assert(sizeof k_events_out / sizeof k_events_out[0] == ev_count);

// Positions are the indices eval_app() reads: 0 title, 1 and 2 the size, 3 the scene, 4 the events
// block.
const qv_port_desc k_app_in[] = {{"title", QV_TEXT},
                                 {"w", QV_INTEGER},
                                 {"h", QV_INTEGER},
                                 {"scene", QV_BLOCK},
                                 {"events", QV_BLOCK}};
const qv_port_desc k_window_in[] = {
    {"title", QV_TEXT}, {"x", QV_INTEGER}, {"y", QV_INTEGER}, {"w", QV_INTEGER}, {"h", QV_INTEGER}};
// Serves as the output of SDL2.Window and also as the input list of SDL2.DestroyWindow and
// SDL2.Renderer, so a change here alters all three.
const qv_port_desc k_window_out[] = {{"window", QV_BLOCK}};
const qv_port_desc k_renderer_in[] = {{"renderer", QV_BLOCK}};
const qv_port_desc k_renderer_out[] = {{"renderer", QV_BLOCK}};
const qv_port_desc k_color_in[] = {{"renderer", QV_BLOCK},
                                   {"r", QV_INTEGER},
                                   {"g", QV_INTEGER},
                                   {"b", QV_INTEGER},
                                   {"a", QV_INTEGER}};
// Shared by FillRect and DrawRect; the order is the one rect_inputs() reads.
const qv_port_desc k_rect_in[] = {{"renderer", QV_BLOCK},
                                  {"x", QV_INTEGER},
                                  {"y", QV_INTEGER},
                                  {"w", QV_INTEGER},
                                  {"h", QV_INTEGER}};
const qv_port_desc k_delay_in[] = {{"ms", QV_INTEGER}};
const qv_port_desc k_poll_out[] = {
    {"type", QV_INTEGER}, {"quit", QV_INTEGER}, {"key_scancode", QV_INTEGER}};

// Position matters: init() registers the first k_required entries as one group, so SDL2.Events and
// SDL2.App must stay at the top.
const qv_block_def s_blocks[] = {
    QV_BLOCK("SDL2.Events", nullptr, k_events_out, eval_events, "Eventos da janela de um SDL2.App"),
    QV_BLOCK("SDL2.App", k_app_in, nullptr, eval_app,
             "Abre uma janela com laço de eventos próprio e desenha a cena",
             .data_size = sizeof(app_data), .deinit = app_deinit),
    QV_BLOCK("SDL2.Init", nullptr, nullptr, eval_init, "Inicia o vídeo e os eventos do SDL"),
    QV_BLOCK("SDL2.Quit", nullptr, nullptr, eval_quit, "Encerra o SDL"),
    QV_BLOCK("SDL2.Window", k_window_in, k_window_out, eval_window, "Cria uma janela SDL"),
    QV_BLOCK("SDL2.DestroyWindow", k_window_out, nullptr, eval_destroy_window,
             "Fecha uma janela SDL"),
    QV_BLOCK("SDL2.Renderer", k_window_out, k_renderer_out, eval_renderer,
             "Cria um renderer para a janela"),
    QV_BLOCK("SDL2.DestroyRenderer", k_renderer_in, nullptr, eval_destroy_renderer,
             "Destrói um renderer"),
    QV_BLOCK("SDL2.SetDrawColor", k_color_in, nullptr, eval_set_draw_color,
             "Define a cor de desenho"),
    QV_BLOCK("SDL2.Clear", k_renderer_in, nullptr, eval_clear, "Limpa o alvo"),
    QV_BLOCK("SDL2.FillRect", k_rect_in, nullptr, eval_fill_rect, "Preenche um retângulo"),
    QV_BLOCK("SDL2.DrawRect", k_rect_in, nullptr, eval_draw_rect, "Contorna um retângulo"),
    QV_BLOCK("SDL2.Present", k_renderer_in, nullptr, eval_present, "Mostra o quadro"),
    QV_BLOCK("SDL2.Delay", k_delay_in, nullptr, eval_delay, "Espera alguns milissegundos"),
    QV_BLOCK("SDL2.PollEvent", nullptr, k_poll_out, eval_poll_event, "Lê um evento do SDL"),
};

// SDL2.Events and SDL2.App are required; any other type that cannot be made is left out.
constexpr uint32_t k_required = 2;

const char* const k_source = "src/graphics/sdl2/library.cpp";

qv_type_block* handle_type(qv_rt* rt, const char* name) {
    qv_type_block* t = qv_type_block_create(rt, name, nullptr, 0, nullptr, 0, eval_nothing);
    // The instance data size is 0 because data holds SDL's pointer, not a buffer from the host.
    // The deinit hook is what removes a dying handle from s_handles.
    if (t) qv_type_block_set_instance_hooks(t, 0, nullptr, handle_deinit);
    return t;
}

bool init(qv_rt* rt, qv_library* lib) {
    s_window_type = handle_type(rt, "SDL2._WindowHandle");
    s_renderer_type = handle_type(rt, "SDL2._RendererHandle");
    // The handle types come before the blocks, since the window and renderer blocks would have no
    // way to return their objects without them.
    if (!s_window_type || !s_renderer_type) return false;
    if (!qv_register_blocks(rt, lib, nullptr, k_source, s_blocks, k_required)) return false;
    // Registered one by one with the result ignored, so a failure drops that block alone and the
    // rest of the library still loads.
    for (uint32_t i = k_required; i < QV_COUNT_OF(s_blocks); ++i)
        qv_register_blocks(rt, lib, nullptr, k_source, &s_blocks[i], 1);
    return true;
}

void deinit(qv_rt*, qv_library*) {
    s_window_type = nullptr;
    s_renderer_type = nullptr;
}

const qv_lib_desc k_desc = {
    .name = "quovix-sdl2", .version = "2.0.0", .init = init, .deinit = deinit};

}  // namespace

// The descriptor is static and constant: the caller may keep the pointer and must not free it.
QV_API const qv_lib_desc* qv_sdl2_get_library(void) { return &k_desc; }
