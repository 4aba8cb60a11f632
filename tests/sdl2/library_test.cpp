// The "quovix-sdl2" block library on a real display: registration, the plain SDL blocks
// with their handles, and SDL2.App running its own loop around a scene block.
#include <gtest/gtest.h>

#include "../../src/graphics/sdl2/sdl2.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each test its own runtime with the library registered, plus helpers that create, feed and
// evaluate blocks by type name. The tests open real windows, so they are skipped where no display
// is set.
class Sdl2Library : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // A skip here still runs TearDown, with rt null because the runtime has not been created
        // yet.
        if (!display || !*display) GTEST_SKIP() << "no display (CTest runs this under xvfb-run)";
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        lib = qv_library_register(rt, qv_sdl2_get_library());
        ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    }
    void TearDown() override {
        if (rt) quovix_deinit(&rt);
        // The runtime goes first, then SDL is shut down whatever the test left running, so the
        // next test starts with no subsystem active.
        SDL_Quit();
    }

    // Creates a block without evaluating it, for tests that set its inputs themselves. A failure
    // is recorded but the null is still returned, so the caller has to cope with it.
    qv_block* make(const char* type) {
        qv_block* b = qv_block_create(rt, qv_type_block_find(rt, type));
        EXPECT_NE(b, nullptr) << type;
        return b;
    }
    // Sets input i to inputs[i], leaves the remaining inputs at the defaults of their ports, and
    // evaluates once. It takes over the values passed in and frees them even when the block could
    // not be created.
    qv_block* run(const char* type, std::vector<qv_value> inputs = {}) {
        qv_block* b = make(type);
        for (size_t i = 0; b && i < inputs.size(); ++i)
            qv_block_set_default(b, uint32_t(i), inputs[i]);
        for (qv_value& v : inputs) qv_value_free(&v);  // the block keeps copies
        if (b) qv_block_eval(b, rt);
        return b;
    }
    // A handle is an output that holds a block whose data is the SDL pointer. Null means that the
    // output holds no block or that the handle has been cleared.
    static void* handle_object(qv_block* b, uint32_t output = 0) {
        if (!b || b->outputs[output].kind != QV_BLOCK) return nullptr;
        return b->outputs[output].payload.block->data;
    }
    // A shallow copy: a text in it still belongs to the block and must not be freed here.
    qv_value out(qv_block* b, uint32_t i) { return b->outputs[i]; }

    qv_rt* rt = nullptr;
    qv_library* lib = nullptr;
};

}  // namespace

TEST_F(Sdl2Library, RegistersItsBlocksWithHiddenHandleTypesApart) {
    EXPECT_STREQ(qv_library_name(lib), "quovix-sdl2");
    EXPECT_STREQ(qv_sdl2_get_library()->version, "2.0.0");
    const char* names[] = {
        "SDL2.Events",       "SDL2.App",           "SDL2.Init",     "SDL2.Quit",
        "SDL2.Window",       "SDL2.DestroyWindow", "SDL2.Renderer", "SDL2.DestroyRenderer",
        "SDL2.SetDrawColor", "SDL2.Clear",         "SDL2.FillRect", "SDL2.DrawRect",
        "SDL2.Present",      "SDL2.Delay",         "SDL2.PollEvent"};
    // The members are compared by position, so a new block or a changed order has to be entered in
    // the table and in both counts.
    ASSERT_EQ(qv_library_block_count(lib), 15u);
    for (uint32_t i = 0; i < 15; ++i) {
        qv_type_block* t = qv_block_as_type(lib->members[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->type_name, names[i]);
    }
    for (const char* hidden : {"SDL2._WindowHandle", "SDL2._RendererHandle"}) {
        // The handle types exist in the runtime, where the blocks need them, but are not members
        // of the library, so a listing of the library does not show them.
        EXPECT_NE(qv_type_block_find(rt, hidden), nullptr) << hidden;
        EXPECT_EQ(qv_library_find(lib, hidden), nullptr) << hidden;
    }
    qv_type_block* events = qv_type_block_find(rt, "SDL2.Events");
    // Other tests here read these outputs by number, such as 12 for text and 13 for quit, so the
    // count and both ends are pinned.
    ASSERT_EQ(events->n_out, 19u);
    EXPECT_STREQ(events->out_ports[0].name, "mouse_x");
    EXPECT_STREQ(events->out_ports[18].name, "mod_state");
}

TEST_F(Sdl2Library, EventsBlockGivesDefaultsByKind) {
    qv_block* ev = run("SDL2.Events");
    for (uint32_t i = 0; i < 19; ++i) {
        qv_value v = out(ev, i);
        // Outputs 0, 1, 8 and 17 are reals, 12 and 16 are texts and the other thirteen are
        // integers. The kind matters as well as the zero, since a reader takes the payload field
        // that belongs to it.
        if (i == 0 || i == 1 || i == 8 || i == 17) {
            EXPECT_EQ(v.kind, uint32_t(QV_REAL)) << i;
            EXPECT_EQ(v.payload.r, 0.0);
        } else if (i == 12 || i == 16) {
            EXPECT_EQ(v.kind, uint32_t(QV_TEXT)) << i;
            EXPECT_STREQ(v.payload.s, "");
        } else {
            EXPECT_EQ(v.kind, uint32_t(QV_INTEGER)) << i;
            EXPECT_EQ(v.payload.i, 0);
        }
    }
    EXPECT_EQ(ev->dirty, 0);
    // Values already written stay.
    qv_block_set_output(ev, 13, qv_value_integer(1));
    // The evaluation left the block clean, so it is marked by hand before it is evaluated again.
    ev->dirty = 1;
    qv_block_eval(ev, rt);
    EXPECT_EQ(out(ev, 13).payload.i, 1);
}

TEST_F(Sdl2Library, WindowRendererAndDrawingBlocks) {
    run("SDL2.Init");
    EXPECT_STREQ(quovix_last_error(rt), "");
    qv_block* poll = run("SDL2.PollEvent");
    // Starting SDL can put events of its own in the queue. They are flushed before the second poll
    // so that it meets an empty queue and must give zeros.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    poll->dirty = 1;
    qv_block_eval(poll, rt);
    EXPECT_EQ(out(poll, 0).payload.i, 0);
    EXPECT_EQ(out(poll, 1).payload.i, 0);
    EXPECT_EQ(out(poll, 2).payload.i, 0);

    qv_block* win = run("SDL2.Window");
    auto* sdl_win = static_cast<SDL_Window*>(handle_object(win));
    ASSERT_NE(sdl_win, nullptr) << quovix_last_error(rt);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_win, &w, &h);
    // No inputs were given, so size and title come from the defaults of the ports.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_win), "Quovix");
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl_win, &x, &y);
    // The default position is the middle of the screen: on a display 1280 wide, x is 240. Two
    // pixels are allowed for the placing of the window.
    EXPECT_NEAR(x, (mode.w - 800) / 2, 2);

    // The renderer gets the handle block from the window's output, not the window block itself.
    qv_block* ren = run("SDL2.Renderer", {qv_value_block(win->outputs[0].payload.block)});
    auto* sdl_ren = static_cast<SDL_Renderer*>(handle_object(ren));
    ASSERT_NE(sdl_ren, nullptr) << quovix_last_error(rt);
    qv_value r = qv_value_block(ren->outputs[0].payload.block);

    run("SDL2.SetDrawColor", {r});
    Uint8 c[4];
    SDL_GetRenderDrawColor(sdl_ren, &c[0], &c[1], &c[2], &c[3]);
    // Colour inputs that are left out give opaque black.
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 0, 255}));
    run("SDL2.Clear", {r});
    // 300 keeps its low byte, 300 - 256 = 44, and -1 becomes 255. The real 9.5 is not converted:
    // blue falls back to its default of 0.
    run("SDL2.SetDrawColor", {r, qv_value_integer(300), qv_value_integer(-1), qv_value_real(9.5),
                              qv_value_integer(255)});
    SDL_GetRenderDrawColor(sdl_ren, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{44, 255, 0, 255}))
        << "modulo 256; a real is no integer";
    run("SDL2.FillRect", {r, qv_value_integer(10), qv_value_integer(20)});  // 100 x 100 by default
    uint32_t px[2] = {};
    // The rectangle covers x 10 to 109 and y 20 to 119, so 50, 60 is inside and x 111 lies just
    // past its right edge.
    SDL_Rect inside{50, 60, 1, 1}, outside{111, 60, 1, 1};
    // The pixels are read before Present, because SDL does not keep the contents of the back
    // buffer after it. The pitch of 4 is one ARGB pixel.
    ASSERT_EQ(SDL_RenderReadPixels(sdl_ren, &inside, SDL_PIXELFORMAT_ARGB8888, &px[0], 4), 0);
    ASSERT_EQ(SDL_RenderReadPixels(sdl_ren, &outside, SDL_PIXELFORMAT_ARGB8888, &px[1], 4), 0);
    // 0x2c is the 44 from above, followed by green 255 and blue 0. The mask leaves out the alpha
    // byte.
    EXPECT_EQ(px[0] & 0xffffff, 0x2cff00u);
    EXPECT_EQ(px[1] & 0xffffff, 0u);
    run("SDL2.DrawRect", {r});
    run("SDL2.Present", {r});

    // Destroying the window takes its renderer along and clears both handles.
    run("SDL2.DestroyWindow", {qv_value_block(win->outputs[0].payload.block)});
    EXPECT_EQ(handle_object(win), nullptr);
    EXPECT_EQ(handle_object(ren), nullptr);
    run("SDL2.Clear", {r});  // a cleared handle does nothing
    run("SDL2.DestroyRenderer", {r});
    run("SDL2.Quit");
}

TEST_F(Sdl2Library, HandlesOnlyAcceptTheirOwnType) {
    run("SDL2.Init");
    qv_block* win =
        run("SDL2.Window", {qv_value_text("outra"), qv_value_integer(0), qv_value_integer(0),
                            qv_value_integer(64), qv_value_integer(48)});
    ASSERT_NE(handle_object(win), nullptr);
    // A window handle where a renderer is expected, or any other block, is not an SDL object.
    qv_block* stranger = run("SDL2.Events");
    // The data is deliberately not null: a test for null alone would let this block pass, so the
    // drawing blocks have to look at the type of the block they are given.
    stranger->data = win;  // some block whose data is not an SDL renderer
    for (qv_block* wrong : {win->outputs[0].payload.block, stranger}) {
        run("SDL2.SetDrawColor", {qv_value_block(wrong), qv_value_integer(1)});
        run("SDL2.FillRect", {qv_value_block(wrong)});
        run("SDL2.DestroyRenderer", {qv_value_block(wrong)});
    }
    // The pointer is only borrowed, so it is taken out before the runtime is torn down with this
    // block in it.
    stranger->data = nullptr;
    // The window's handle was also passed to DestroyRenderer, which must have left the window
    // alone.
    EXPECT_NE(handle_object(win), nullptr);
    // The std::string on the right makes this compare the characters, not the addresses.
    EXPECT_EQ(SDL_GetWindowTitle(static_cast<SDL_Window*>(handle_object(win))),
              std::string("outra"));
    // SDL2.Quit destroys what the blocks made and clears every handle; teardown then frees
    // no SDL object as if it were instance data.
    run("SDL2.Quit");
    EXPECT_EQ(handle_object(win), nullptr);
}

TEST_F(Sdl2Library, HandlesOutliveTheRuntimeWithoutBeingFreedByIt) {
    run("SDL2.Init");
    qv_block* win =
        run("SDL2.Window", {qv_value_text("fica"), qv_value_integer(0), qv_value_integer(0),
                            qv_value_integer(64), qv_value_integer(48)});
    auto* sdl_win = static_cast<SDL_Window*>(handle_object(win));
    ASSERT_NE(sdl_win, nullptr);
    // The id is read while the window surely exists. Afterwards SDL can be asked for the id, which
    // shows whether the window survived without following a pointer that may be stale.
    Uint32 id = SDL_GetWindowID(sdl_win);
    quovix_deinit(&rt);
    EXPECT_EQ(SDL_GetWindowFromID(id), sdl_win);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_win), "fica");
    // After the runtime is gone no block is left to destroy the window, so the test does it.
    SDL_DestroyWindow(sdl_win);
}

namespace {

// The scene's callbacks are plain functions without a context argument of the test's own, so they
// share their counters and records through these variables. A test resets what it checks and sets
// s_events before it runs the app, and clears s_events afterwards because the block dies with the
// runtime.
int s_frames = 0;
int s_draws = 0;
qv_block* s_events = nullptr;
std::vector<std::string> s_texts;
std::vector<int64_t> s_win_w, s_quit;

// SDL copies the event into its queue, so the caller can change and push the same one again.
void push(SDL_Event e) { SDL_PushEvent(&e); }

// Feeds the app some input, then asks it to quit at the fourth frame.
void scene_eval(qv_block*, qv_rt*) {
    ++s_frames;
    // The outputs are recorded before anything is pushed, so input pushed in frame 1 appears in
    // the record of frame 2. The size check keeps a block with fewer outputs from being read past
    // its end.
    if (s_events && s_events->n_outputs >= 19) {
        s_texts.push_back(s_events->outputs[12].kind == QV_TEXT ? s_events->outputs[12].payload.s
                                                                : "?");
        s_win_w.push_back(s_events->outputs[14].payload.i);
        s_quit.push_back(s_events->outputs[13].payload.i);
    }
    SDL_Event e{};
    if (s_frames == 1) {
        e.type = SDL_TEXTINPUT;
        std::strcpy(e.text.text, "olá");
        push(e);
        // The last byte stays zero from the initialisation of e and ends the string.
        std::memset(e.text.text, 'x', sizeof e.text.text - 1);
        push(e);  // 31 bytes: 4 + 31 fit in 62
        push(e);  // 66 would not: dropped
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        // The file name of a drop event is freed with SDL_free by whoever reads it, so it has to
        // be allocated by SDL.
        drop.drop.file = SDL_strdup(std::string(600, 'p').c_str());
        push(drop);
    }
    if (s_frames == 4) {
        e.type = SDL_QUIT;
        push(e);
    }
}

bool scene_draw(qv_block*, qv_rt*, qv_renderable** out) {
    // Counted apart from s_frames so that a test can tell whether each evaluated frame was drawn
    // as well. The renderable is a new one for each call and is handed back through out.
    ++s_draws;
    *out = qv_renderable_acquire();
    qv_draw_fill_rect(*out, 10, 10, 100, 50, 1, 0, 0, 1);
    qv_draw_text(*out, "SDL2.App", 10, 100, 16, 1, 1, 1, 1);
    return *out != nullptr;
}

}  // namespace

// Runs SDL2.Delay with `ms` in a child process, so that a sleep without bound cannot hang
// the test: the milliseconds it took and its error text, or -1 when it was still asleep
// after 5 s (the child is then killed by its id).
long delay_in_child(qv_block* delay, qv_rt* rt, std::string* error) {
    int fds[2];
    // A result of -2 means that no child was started. Like -1 it lies below every lower limit in
    // the table, so the test fails on it.
    if (pipe(fds) != 0) return -2;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The child works on its own copy of the runtime, so the error text it produces is not
        // visible to the parent and has to go through the pipe.
        qv_block_eval(delay, rt);
        const char* text = quovix_last_error(rt);
        ssize_t ignored = write(fds[1], text, std::strlen(text));
        (void)ignored;
        // Leaves without exit handlers or destructors, which would otherwise run a second time on
        // the display connection and test state inherited from the parent.
        _exit(0);
    }
    // While the parent held the write end open, reading after a child that wrote nothing would
    // wait for ever. Closed, the read returns 0 and the error text is empty.
    close(fds[1]);
    long took = -1;
    // 500 rounds of 10 ms make the 5 s. The measured time includes the fork and up to one round of
    // waiting, so the limits in the test are wide.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
            break;
        }
        usleep(10000);
    }
    if (took < 0) {
        kill(child, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(child, nullptr, 0);
    } else {
        char buffer[512];
        // The child has already ended, and its short message waits in the pipe's buffer.
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        error->assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fds[0]);
    return took;
}

TEST_F(Sdl2Library, DelayIsCappedWithAMessage) {
    struct Case {
        qv_value ms;
        // The lower limit of 1900 proves that a long wait is cut to 2000 ms and not skipped; the
        // upper limit of 4000 stays below the 5 s at which the child is killed.
        long at_least, at_most;  // milliseconds
        const char* error;
    } cases[] = {
        {qv_value_integer(30), 25, 1500, ""},
        {qv_value_integer(0), 0, 1000, ""},
        {qv_value_integer(-5), 0, 1000, ""},
        {qv_value_integer(4294967295LL), 1900, 4000,
         "SDL2.Delay: espera de 4294967295 ms limitada a 2000 ms"},
        {qv_value_integer(INT64_MAX), 1900, 4000,
         "SDL2.Delay: espera de 9223372036854775807 ms limitada a 2000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms.payload.i);
        qv_block* delay = make("SDL2.Delay");
        qv_block_set_default(delay, 0, c.ms);
        // The child inherits the error text of the runtime, so an old message would otherwise be
        // taken for one from this delay.
        quovix_clear_error(rt);
        std::string error;
        long took = delay_in_child(delay, rt, &error);
        EXPECT_GE(took, c.at_least) << "-1: still asleep after 5 s";
        EXPECT_LE(took, c.at_most);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Sdl2Library, AppRunsItsLoopFeedsTheEventsBlockAndDrawsTheScene) {
    qv_type_block* scene_type =
        qv_type_block_create(rt, "Teste.Cena", nullptr, 0, nullptr, 0, scene_eval);
    scene_type->on_draw = scene_draw;
    qv_block* scene = qv_block_create(rt, scene_type);
    s_events = make("SDL2.Events");
    s_frames = s_draws = 0;
    s_texts.clear(), s_win_w.clear(), s_quit.clear();
    // This call returns only when the app's loop has ended, so the quit event pushed by the scene
    // is what lets the test go on.
    qv_block* app =
        run("SDL2.App", {qv_value_text("app"), qv_value_integer(320), qv_value_integer(200),
                         qv_value_block(scene), qv_value_block(s_events)});
    ASSERT_NE(app, nullptr);
    // The quit pushed in the fourth frame is read in the fifth, which still runs whole.
    EXPECT_EQ(s_frames, 5);
    EXPECT_EQ(s_draws, 5);
    ASSERT_EQ(s_texts.size(), 5u);
    // Entry 1 belongs to the second frame: "olá" is 4 bytes and the x's are 31, together 35. The
    // next 31 would make 66.
    EXPECT_EQ(s_texts[1], "olá" + std::string(31, 'x'))
        << "the text that would pass 62 bytes is dropped";
    // The window size is already in the events block when the scene is evaluated for the first
    // time.
    EXPECT_EQ(s_win_w[0], 320);
    // The fourth frame records its outputs before it pushes the quit, so it still sees 0.
    EXPECT_EQ(s_quit[3], 0);
    EXPECT_EQ(s_quit.back(), 1);
    EXPECT_STREQ(s_events->outputs[16].payload.s, "") << "a path that does not fit is refused";
    EXPECT_EQ(qv::sdl2::font_cache_count(), 0) << "the app closes its fonts";
    auto* data = static_cast<SDL_Window**>(app->data);
    // The first pointer in the app's data is its window, which must be cleared once the loop has
    // closed it.
    EXPECT_EQ(data[0], nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the app gives SDL back";
    s_events = nullptr;
}

TEST_F(Sdl2Library, AppWithASmallEventsBlockStillDrawsItsScene) {
    qv_type_block* scene_type =
        qv_type_block_create(rt, "Teste.Cena", nullptr, 0, nullptr, 0, scene_eval);
    scene_type->on_draw = scene_draw;
    qv_block* scene = qv_block_create(rt, scene_type);
    // Two outputs instead of nineteen: the app must not write its input by number into a block
    // this small.
    const qv_port_desc two[] = {{"a", 0}, {"b", 0}};
    qv_type_block* small_type =
        qv_type_block_create(rt, "Teste.Pequeno", nullptr, 0, two, 2, nullptr);
    qv_block* small = qv_block_create(rt, small_type);
    s_events = small;
    s_frames = s_draws = 0;
    // The title and height are none and the width is a text, so the app has to fall back on its
    // defaults and still run its loop.
    run("SDL2.App", {qv_value_none(), qv_value_text("não é inteiro"), qv_value_none(),
                     qv_value_block(scene), qv_value_block(small)});
    EXPECT_EQ(s_draws, 5);
    // Even the outputs that do exist stay untouched; the block is passed over as a whole, not
    // filled in part.
    EXPECT_EQ(small->outputs[0].kind, uint32_t(QV_NONE));
    s_events = nullptr;
}

TEST_F(Sdl2Library, QuitLeavesTheBackendsWindowsAlone) {
    const qv_backend* be = qv_sdl2_graphics_backend();
    void* handle = be->window_open("backend", 200, 100);
    ASSERT_NE(handle, nullptr);
    // The Quit block may only end what the library's blocks started. The backend's window was
    // opened apart from them, so video must stay on and the window must still report its width.
    run("SDL2.Quit");
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    be->poll();
    qv_window_input in;
    be->window_input(handle, &in);
    EXPECT_EQ(in.win_w, 200);
    be->window_present(handle, nullptr);
    // The window is closed before the backend shuts down, while SDL is still running.
    be->window_close(handle);
    be->shutdown();
}
