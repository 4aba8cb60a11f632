// The window blocks and the main loop, driven through a scripted backend.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>

#include "fake_backend.h"
#include "quovix.h"

// Runs window, input and run blocks of the graphics library against the fake backend, then checks
// the backend's log and the values on the blocks' outputs. Evaluating a window block opens its
// window; the main loop then polls, reads input, evaluates and draws scenes, and presents the
// result. Tests steer a run by frame number, which is the fake's poll count: scripted input asks
// windows to close, and hooks act in the middle of a frame. The script, the counters and the hooks
// are global, so each test starts by resetting them, and a backend can be changed only while no
// window is open.
extern "C" const qv_lib_desc* qv_graphics_get_library(void);

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Input port numbers of Graphics.Window, in port order; the descriptor test at the end pins the
// count and the first and last names.
enum { k_title, k_width, k_height, k_scene, k_input, k_main };

// What the test scene does when evaluated and when drawn.
std::function<void(qv_block*, qv_rt*)> g_on_eval;
// Called after the list has been handed over, so a hook can destroy the window while its drawing
// is already on the way.
std::function<void(qv_block*, qv_rt*)> g_on_draw;
// The first two count the calls to the scene's functions; g_commands sets how many rectangles each
// draw adds, the number that the fake then logs with "present".
int g_evals = 0, g_draws = 0, g_commands = 0;

// Counts before calling the hook, so a hook that reads g_evals finds its own evaluation included.
void scene_eval(qv_block* b, qv_rt* rt) {
    ++g_evals;
    if (g_on_eval) g_on_eval(b, rt);
}

bool scene_draw(qv_block* b, qv_rt* rt, qv_renderable** out) {
    ++g_draws;
    qv_renderable* list = qv_renderable_acquire();
    for (int i = 0; i < g_commands; ++i) qv_draw_fill_rect(list, 0, 0, 1, 1, 1, 1, 1, 1);
    *out = list;
    // The list is already in *out here. If the hook destroys the window, the layer is left holding
    // a filled list that it must give back to the pool.
    if (g_on_draw) g_on_draw(b, rt);
    return true;
}

std::string json_text(qv_value v) {
    char* text = qv_json_stringify(qv_value_as_json(v));
    // A failed conversion becomes "<null>", so the comparison fails with readable text instead of
    // building a string from a null pointer.
    std::string s = text ? text : "<null>";
    std::free(text);
    return s;
}

class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        library = qv_library_register(rt, qv_graphics_get_library());
        ASSERT_NE(library, nullptr);
        // The backend stays set from one test to the next, so each test has to select its own.
        use(&fake::full);
        g_on_eval = g_on_draw = nullptr;
        g_evals = g_draws = g_commands = 0;
        // The scene type has no input or output ports, which also makes it a handy wrong block to
        // wire to a window's input port.
        scene_type = qv_type_block_create(rt, "Test.Scene", nullptr, 0, nullptr, 0, scene_eval);
        ASSERT_NE(scene_type, nullptr);
        scene_type->on_draw = scene_draw;
    }
    void TearDown() override {
        quovix_deinit(&rt);  // also destroys the scene type
        // Cleared last, so that anything the teardown still logs does not leak into the next test.
        fake::s = {};
    }

    void use(const qv_backend* b) {
        // Setting the record that is already current changes nothing, so going through the null
        // backend forces a real switch. The fake's state is reset afterwards, which keeps calls
        // made by the switch out of the counts. Both steps need all windows closed.
        ASSERT_TRUE(qv_graphics_set_backend(qv_graphics_null_backend()));
        ASSERT_TRUE(qv_graphics_set_backend(b));
        fake::s = {};
    }

    qv_block* make(const char* type) {
        qv_block* b = qv_block_create(rt, qv_type_block_find(rt, type));
        // An ASSERT would need a function returning void, so a failure is only recorded here and
        // the null block is still returned.
        EXPECT_NE(b, nullptr) << type;
        return b;
    }
    qv_block* scene() { return qv_block_create(rt, scene_type); }

    // Takes over v: it is freed once the block has its default, so do not pass the same value
    // twice.
    static void set(qv_block* b, uint32_t input, qv_value v) {
        qv_block_set_default(b, input, v);
        qv_value_free(&v);
    }

    // A window with the given scene and input blocks (either may be null).
    qv_block* window(qv_block* scene_block, qv_block* input_block) {
        // Only builds and wires the block. No window exists until the block is evaluated.
        qv_block* w = make("Graphics.Window");
        if (scene_block) set(w, k_scene, qv_value_block(scene_block));
        if (input_block) set(w, k_input, qv_value_block(input_block));
        return w;
    }
    // The block is returned even when the backend or the window limit refused it, so tests of a
    // refusal ask qv_graphics_window_is_open.
    qv_block* open(qv_block* scene_block = nullptr, qv_block* input_block = nullptr) {
        qv_block* w = window(scene_block, input_block);
        qv_block_eval(w, rt);
        return w;
    }

    // Asks window `number` to close in frame `frame`.
    static void close_at(std::vector<std::pair<int, int>> frames_and_windows) {
        // The pairs are captured by value because the function runs later, inside the loop, when
        // the parameter is gone. This replaces any earlier input script. A request lasts for its
        // one frame, and window numbers follow the order of opening since the fake was last reset.
        fake::s.input = [frames_and_windows](const fake::window& w, qv_window_input& in) {
            for (auto [frame, number] : frames_and_windows)
                if (fake::s.poll_calls == frame && w.number == number) in.close = 1;
        };
    }

    qv_rt* rt = nullptr;
    qv_library* library = nullptr;
    qv_type_block* scene_type = nullptr;
};

// The backend is started and stopped once even though there is nothing to show, and no frame is
// polled.
TEST_F(Windows, RunWithoutWindowsOnlyStartsAndStopsTheBackend) {
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.init_calls, 1);
    EXPECT_EQ(fake::s.shutdown_calls, 1);
    EXPECT_EQ(fake::s.poll_calls, 0);
    EXPECT_EQ(fake::s.presents, 0);
}

TEST_F(Windows, TitleAndSizeDefaults) {
    // A title counts only if it is text, and an empty one is kept. A size counts only if it is a
    // positive integer that fits in 32 bits: the text "800", the real 600, 0, -5 and 2 to the
    // power of 40 all give way to 640 x 480.
    struct Case {
        qv_value title, width, height;
        const char* want_title;
        int32_t want_w, want_h;
    } cases[] = {
        {qv_value_text("Janela"), qv_value_integer(800), qv_value_integer(600), "Janela", 800, 600},
        {qv_value_text(""), qv_value_integer(0), qv_value_integer(-5), "", 640, 480},
        {qv_value_integer(7), qv_value_text("800"), qv_value_real(600), "Quovix", 640, 480},
        {qv_value_none(), qv_value_integer(int64_t(1) << 40), qv_value_none(), "Quovix", 640, 480},
    };
    for (auto& c : cases) {
        qv_block* w = make("Graphics.Window");
        set(w, k_title, c.title);
        set(w, k_width, c.width);
        set(w, k_height, c.height);
        qv_block_eval(w, rt);
        EXPECT_EQ(fake::s.last_title, c.want_title);
        EXPECT_EQ(fake::s.last_w, c.want_w) << c.want_title;
        EXPECT_EQ(fake::s.last_h, c.want_h) << c.want_title;
        EXPECT_EQ(w->outputs[0].kind, uint32_t(QV_INTEGER));
        EXPECT_EQ(w->outputs[0].payload.i, 1);
        EXPECT_EQ(w->dirty, 0);
        qv_block_destroy(w, rt);
        // The counts add up over the cases, so comparing them with each other works in every
        // round.
        EXPECT_EQ(fake::s.closed, fake::s.opened) << "destroying the block closes its window";
    }
}

TEST_F(Windows, OpensOnceAndAnewAfterClosing) {
    qv_block* w = open();
    qv_block_eval(w, rt);
    EXPECT_EQ(fake::s.opened, 1) << "an open window is never opened twice";
    // The request comes in the first frame. The window counts as main, so the loop ends there and
    // the block's output goes from 1 to 0.
    close_at({{1, 1}});
    qv_graphics_run(rt);
    EXPECT_FALSE(qv_graphics_window_is_open(w));
    EXPECT_EQ(w->outputs[0].payload.i, 0);
    qv_block_eval(w, rt);
    EXPECT_EQ(fake::s.opened, 2);
    EXPECT_EQ(fake::s.init_calls, 2) << "the loop shut the backend down; opening starts it again";
    EXPECT_TRUE(qv_graphics_window_is_open(w));
}

TEST_F(Windows, SeventeenthWindowIsRefused) {
    for (int i = 0; i < 16; ++i) open();
    // Checked before the seventeenth, so the error read afterwards can only come from that one.
    EXPECT_STREQ(quovix_last_error(rt), "");
    qv_block* extra = open();
    EXPECT_STREQ(quovix_last_error(rt), "Graphics.Window: limite de 16 janelas");
    EXPECT_EQ(fake::s.opened, 16);
    EXPECT_FALSE(qv_graphics_window_is_open(extra));
}

TEST_F(Windows, BackendThatCannotOpenAWindow) {
    // Has to follow SetUp, which resets the fake and with it this flag.
    fake::s.open_ok = false;
    qv_block* w = open();
    EXPECT_STREQ(quovix_last_error(rt),
                 "Graphics.Window: o backend 'fake-full' não abriu a janela");
    EXPECT_FALSE(qv_graphics_window_is_open(w));
    // A window that never opened leaves the output empty, unlike a closed one, which leaves the
    // integer 0.
    EXPECT_EQ(w->outputs[0].kind, uint32_t(QV_NONE));
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.poll_calls, 0) << "no window, no frame";
}

TEST_F(Windows, WindowIsOpenAnswersOnlyForWindowBlocks) {
    EXPECT_FALSE(qv_graphics_window_is_open(nullptr));
    EXPECT_FALSE(qv_graphics_window_is_open(scene()));
    EXPECT_FALSE(qv_graphics_window_is_open(make("Graphics.Input")));
    // The type's own base block is passed here: it belongs to the window type but is not a window
    // made from it.
    EXPECT_FALSE(qv_graphics_window_is_open(&qv_type_block_find(rt, "Graphics.Window")->base));
    qv_block* w = window(nullptr, nullptr);
    // Being of the right type is not enough; the block has to be evaluated before its window is
    // open.
    EXPECT_FALSE(qv_graphics_window_is_open(w));
    qv_block_eval(w, rt);
    EXPECT_TRUE(qv_graphics_window_is_open(w));
}

TEST_F(Windows, SwitchingBackendWhileWindowsAreOpen) {
    open();
    EXPECT_TRUE(qv_graphics_set_backend(&fake::full)) << "the current record: nothing changes";
    CaptureStderr();
    EXPECT_FALSE(qv_graphics_set_backend(qv_graphics_null_backend()));
    EXPECT_EQ(GetCapturedStderr(), "quovix-graphics: feche as janelas antes de trocar o backend\n");
    EXPECT_EQ(qv_graphics_backend(), &fake::full);
    CaptureStderr();
    // Loading a backend from a file meets the same refusal and the same message as setting a
    // record, and leaves the current one in place.
    EXPECT_FALSE(qv_graphics_load_backend(QV_GFX_BACKEND_OK));
    EXPECT_EQ(GetCapturedStderr(), "quovix-graphics: feche as janelas antes de trocar o backend\n")
        << "a valid backend refused for the open windows is not called invalid";
    EXPECT_EQ(qv_graphics_backend(), &fake::full);
}

TEST_F(Windows, InputBlockReceivesTheFrame) {
    qv_block* input = make("Graphics.Input");
    open(nullptr, input);
    // Fills the fields with values that can be told apart, so that a mix-up between two outputs
    // shows in the tables below. The fake has already set the window's size to 640 x 480, which is
    // why 15 and 16 expect those numbers.
    fake::s.input = [](const fake::window&, qv_window_input& in) {
        in.mouse_x = 10.5f;
        in.mouse_y = 20.25f;
        in.l_held = 1;
        in.r_up = 1;
        in.scroll_dy = -2;
        in.key = QV_KEY_A;
        in.key_mod = QV_MOD_SHIFT | QV_MOD_CTRL;
        in.key_repeat = 1;
        std::strcpy(in.text, "ação");
        in.close = 1;
        std::strcpy(in.drop_file, "/tmp/x.qvp");
        in.mod_state = QV_MOD_ALT;
        in.keys_held[QV_KEY_A] = 1;
        // Any non-zero byte means held. The expected list is [64,127], with the keys in ascending
        // order of their codes.
        in.keys_held[QV_KEY_OTHER] = 9;
        in.keys_held[0] = 1;  // code 0 is never listed
        in.touches = 3;
        for (int i = 0; i < 3; ++i) in.touch_x[i] = float(i), in.touch_y[i] = float(10 * i);
        in.has_accel = 1;
        in.accel[0] = 0.5f, in.accel[1] = -1, in.accel[2] = 9.75f;
        in.gyro[0] = 3;  // has_gyro 0: not reported
        in.win_x = 100, in.win_y = 200, in.mouse_in = 1;
        in.gmouse_x = 110.5f, in.gmouse_y = 220;
        in.zoom = 1.25f;
        in.press_ms = 4000000000u;  // past the 31 bits of a signed number
    };
    // Marked dirty by hand to show that delivering a frame clears the flag.
    input->dirty = 1;
    qv_graphics_run(rt);
    const qv_value* o = input->outputs;
    // Stops the test here if there are fewer outputs, since the checks below index up to 29.
    ASSERT_EQ(input->n_outputs, 30u);
    EXPECT_EQ(input->dirty, 0);
    struct Real {
        // Output number and expected value; the kind is checked as well, so a real output holding
        // 0 may not turn into an integer.
        int index;
        double value;
    } reals[] = {{0, 10.5}, {1, 20.25}, {8, 0}, {9, -2}, {26, 110.5}, {27, 220}, {28, 1.25}};
    for (auto r : reals) {
        EXPECT_EQ(o[r.index].kind, uint32_t(QV_REAL)) << r.index;
        EXPECT_EQ(o[r.index].payload.r, r.value) << r.index;
    }
    // The outputs that must be integers, among them flags, the key code 64 and the modifier bits:
    // 3 is shift and control together, 4 is alt. Output 14 is 1, so the frame that asks to close
    // still reaches the input block.
    struct Int {
        int index;
        int64_t value;
    } ints[] = {{2, 1},   {3, 0},    {4, 0},    {5, 0},  {6, 0},          {7, 1},
                {10, 64}, {11, 3},   {12, 1},   {14, 1}, {15, 640},       {16, 480},
                {18, 4},  {23, 100}, {24, 200}, {25, 1}, {29, 4000000000}};
    for (auto i : ints) {
        EXPECT_EQ(o[i.index].kind, uint32_t(QV_INTEGER)) << i.index;
        EXPECT_EQ(o[i.index].payload.i, i.value) << i.index;
    }
    EXPECT_STREQ(o[13].payload.s, "ação");
    EXPECT_STREQ(o[17].payload.s, "/tmp/x.qvp");
    EXPECT_EQ(json_text(o[19]), "[64,127]");
    EXPECT_EQ(json_text(o[20]), "[[0,0],[1,10],[2,20]]");
    EXPECT_EQ(json_text(o[21]), "[0.5,-1,9.75]");
    // The gyro value was set without its has_gyro flag, so an empty array is expected, while the
    // accelerometer above reports its three numbers.
    EXPECT_EQ(json_text(o[22]), "[]");
}

TEST_F(Windows, InputFieldsFromTheBackendAreBounded) {
    qv_block* input = make("Graphics.Input");
    open(nullptr, input);
    fake::s.input = [](const fake::window&, qv_window_input& in) {
        // With every byte filled, the text must be cut to leave room for a terminator: 63
        // characters here and 511 for the dropped file.
        std::memset(in.text, 'x', sizeof in.text);  // no terminator
        std::memset(in.drop_file, 'y', sizeof in.drop_file);
        // More than the ten that are reported. The pairs come out as [0,0] because the script
        // leaves the coordinates untouched.
        in.touches = 12;
        in.close = 1;
    };
    qv_graphics_run(rt);
    EXPECT_EQ(std::string(input->outputs[13].payload.s), std::string(63, 'x'));
    EXPECT_EQ(std::string(input->outputs[17].payload.s), std::string(511, 'y'));
    EXPECT_EQ(json_text(input->outputs[20]),
              "[[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]")
        << "at most 10 touches";
}

TEST_F(Windows, InputBlockPulledBeforeAnyFrame) {
    qv_block* input = make("Graphics.Input");
    // Put there before evaluating, to show that only the empty outputs are filled in.
    qv_block_set_output(input, 10, qv_value_integer(5));
    qv_block_eval(input, rt);
    EXPECT_EQ(input->outputs[10].payload.i, 5) << "a value already there is kept";
    // The other outputs get a zero, an empty text or an empty array of the kind that a real frame
    // would give, so a reader never meets an unset value.
    EXPECT_EQ(input->outputs[0].kind, uint32_t(QV_REAL));
    EXPECT_EQ(input->outputs[2].kind, uint32_t(QV_INTEGER));
    EXPECT_EQ(input->outputs[13].kind, uint32_t(QV_TEXT));
    EXPECT_STREQ(input->outputs[13].payload.s, "");
    EXPECT_EQ(json_text(input->outputs[19]), "[]");
    EXPECT_EQ(json_text(input->outputs[22]), "[]");
    EXPECT_EQ(input->outputs[28].kind, uint32_t(QV_REAL));
    EXPECT_EQ(input->dirty, 0);
}

TEST_F(Windows, InputWithTooFewOutputsIsNotWritten) {
    qv_block* w = open(nullptr, scene());  // "entrada" is a block without 29 outputs
    set(w, k_scene, qv_value_integer(3));
    // Frame 1 runs in full and frame 2 only closes, so the log holds one "present" for two polls.
    // The "-" is how the fake logs a null list.
    close_at({{2, 1}});
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.poll_calls, 2);
    EXPECT_EQ(fake::s.log, (std::vector<std::string>{"open 1", "present 1 -", "close 1"}))
        << "a scene that is not a block: presented with no list";
}

TEST_F(Windows, ScenesAreEvaluatedDrawnAndPresentedEachFrame) {
    g_commands = 3;
    qv_block* s = scene();
    open(s);
    close_at({{3, 1}});
    qv_graphics_run(rt);
    // Frame 3 carries the close request: the scene is evaluated in it but neither drawn nor
    // presented, which gives three evaluations and two draws.
    EXPECT_EQ(g_evals, 3) << "the scene sees its window's close request too";
    EXPECT_EQ(g_draws, 2);
    EXPECT_EQ(fake::s.log,
              (std::vector<std::string>{"open 1", "present 1 3", "present 1 3", "close 1"}));
    EXPECT_EQ(fake::s.waits, 2) << "the backend's own wait after every frame but the last";
    EXPECT_EQ(fake::s.shutdown_calls, 1);
    // Takes several lists at once; one kept by either frame would leave the pool with fewer to
    // hand out.
    qv_renderable* lists[4];
    for (auto& l : lists) l = qv_renderable_acquire();
    EXPECT_NE(lists[3], nullptr) << "every list went back to the pool";
    qv_renderable_release_all();
}

TEST_F(Windows, SecondaryWindowClosesAlone) {
    open(scene());
    qv_block* second = open(scene());
    set(second, k_main, qv_value_integer(0));
    // The second window has 0 on its main port, so its request in frame 2 closes it alone, and the
    // loop goes on until window 1 asks in frame 3.
    close_at({{2, 2}, {3, 1}});
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.poll_calls, 3);
    EXPECT_EQ(fake::s.log,
              (std::vector<std::string>{"open 1", "open 2", "present 1 0", "present 2 0",
                                        "present 1 0", "close 2", "close 1"}));
}

TEST_F(Windows, MainWindowCloseEndsTheLoopAndClosesTheRest) {
    open(scene());
    qv_block* second = open(scene());
    set(second, k_main, qv_value_integer(0));
    // Windows are handled in the order they were opened, so in frame 2 the main one closes first
    // and the second is still presented before the loop ends.
    close_at({{2, 1}});
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.poll_calls, 2);
    EXPECT_EQ(fake::s.log,
              (std::vector<std::string>{"open 1", "open 2", "present 1 0", "present 2 0", "close 1",
                                        "present 2 0", "close 2"}))
        << "the frame finishes, then the remaining window closes";
    EXPECT_FALSE(qv_graphics_window_is_open(second));
}

TEST_F(Windows, OnlyTheIntegerZeroMarksASecondaryWindow) {
    // None of these is the integer 0, so each must leave the second window a main one, including
    // the real 0 and the text "0".
    qv_value values[] = {qv_value_integer(1), qv_value_text("0"), qv_value_real(0),
                         qv_value_none()};
    for (auto& v : values) {
        // Restarts the window numbers, so the second window is number 2 in every round and the
        // script below finds it.
        fake::s = {};
        qv_block* main = open(scene());
        set(main, k_main, qv_value_integer(0));
        qv_block* second = open(scene());
        set(second, k_main, v);
        close_at({{1, 2}});
        qv_graphics_run(rt);
        // The first window is secondary, so a loop that ends after a single frame shows that the
        // second one counted as main.
        EXPECT_EQ(fake::s.poll_calls, 1) << qv_value_type_name(v);
        EXPECT_FALSE(qv_graphics_window_is_open(main));
        qv_block_destroy(main, rt);
        qv_block_destroy(second, rt);
    }
}

TEST_F(Windows, SceneThatClosesItsOwnWindow) {
    qv_block* s = scene();
    qv_block* first = open(s);
    open(scene());
    close_at({{2, 2}});
    g_on_eval = [&](qv_block* b, qv_rt* rt) {
        // Destroys the block once, during frame 1. Clearing the variable keeps later evaluations
        // from using a destroyed block.
        if (b == s && first) {
            qv_block_destroy(first, rt);
            first = nullptr;
        }
    };
    qv_graphics_run(rt);
    // The single draw belongs to the second window in frame 1; in frame 2 that window closes
    // without drawing.
    EXPECT_EQ(g_draws, 1) << "the closed window's scene is not drawn";
    EXPECT_EQ(fake::s.log,
              (std::vector<std::string>{"open 1", "open 2", "close 1", "present 2 0", "close 2"}));
}

TEST_F(Windows, DrawHookThatClosesItsWindowIsNotPresented) {
    g_commands = 2;
    qv_block* w = open(scene());
    // No close request is scripted. Destroying the only window from its own draw is what lets the
    // loop end.
    g_on_draw = [&](qv_block*, qv_rt* rt) {
        if (w) {
            qv_block_destroy(w, rt);
            w = nullptr;
        }
    };
    qv_graphics_run(rt);
    EXPECT_EQ(fake::s.log, (std::vector<std::string>{"open 1", "close 1"}));
    qv_renderable* lists[4];
    for (auto& l : lists) l = qv_renderable_acquire();
    // The hook ran after the list had been handed over, so the layer has to release a list that it
    // never presents.
    EXPECT_NE(lists[3], nullptr) << "the filled list went back to the pool";
    qv_renderable_release_all();
}

TEST_F(Windows, RunInsideTheLoopIsRefused) {
    qv_block* run = make("Graphics.Run");
    qv_block* s = scene();
    open(s);
    close_at({{2, 1}});
    g_on_eval = [&](qv_block*, qv_rt* rt) {
        // Tried in frame 1 only, while the outer loop is running; frame 2 then closes the window
        // and ends that loop in the usual way.
        if (fake::s.poll_calls == 1) qv_block_eval(run, rt);
    };
    qv_graphics_run(rt);
    EXPECT_STREQ(quovix_last_error(rt), "Graphics.Run: o laço principal já está rodando");
    EXPECT_EQ(fake::s.poll_calls, 2) << "the outer loop went on";
    EXPECT_EQ(fake::s.shutdown_calls, 1);
    // The refused run still counts as evaluated, so the block is not left waiting for another try.
    EXPECT_EQ(run->dirty, 0);
}

TEST_F(Windows, RunBlockRunsTheLoop) {
    qv_block* run = make("Graphics.Run");
    open(scene());
    close_at({{4, 1}});
    // Returns only after the loop has ended, in frame 4. The scene is evaluated in the closing
    // frame too, hence four evaluations.
    qv_block_eval(run, rt);
    EXPECT_EQ(fake::s.poll_calls, 4);
    EXPECT_EQ(g_evals, 4);
    EXPECT_EQ(run->dirty, 0);
    EXPECT_STREQ(quovix_last_error(rt), "");
}

// The scene evaluated for its window's close request may keep the window open: the loop
// goes on and the window is drawn; the next request, not held, ends the loop.
TEST_F(Windows, SceneMayHoldItsWindowsCloseRequest) {
    g_commands = 1;
    open(scene());
    close_at({{2, 1}, {4, 1}});
    int held = 0;
    g_on_eval = [&](qv_block*, qv_rt*) {
        if (fake::s.poll_calls == 2) {
            // Called while the scene is being evaluated for the close request of frame 2. That
            // frame is then drawn like any other, so the log shows frames 1, 2 and 3 presented.
            qv_graphics_keep_window_open();
            ++held;
        }
    };
    qv_graphics_run(rt);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(fake::s.poll_calls, 4) << "the first request was held, the second ended the loop";
    EXPECT_EQ(fake::s.log, (std::vector<std::string>{"open 1", "present 1 1", "present 1 1",
                                                     "present 1 1", "close 1"}));
}

TEST_F(Windows, LibraryDeinitClosesWindowsBeforeShuttingDown) {
    qv_block* w = open();
    const qv_lib_desc* desc = qv_graphics_get_library();
    // Called directly so that its effects can be read from the fake's state, which TearDown
    // clears. The open window has to be closed as part of it.
    desc->deinit(rt, library);
    EXPECT_EQ(fake::s.log, (std::vector<std::string>{"open 1", "close 1"}));
    EXPECT_EQ(fake::s.shutdown_calls, 1);
    EXPECT_FALSE(qv_graphics_window_is_open(w));
}

// The backend's wait takes the place of the layer's own sleep. A sleep shows as the thread
// giving up the processor, which the kernel counts whatever else the machine is doing (the
// wall clock would count a busy machine too).
TEST_F(Windows, FrameWaitOfTheBackendReplacesSleeping) {
    open(scene());
    // Thirty frames with no wait after the last one, which gives the 29 waits expected below.
    close_at({{30, 1}});
    rusage before, after;
    // RUSAGE_THREAD limits the counts to this thread, so other threads of the process do not
    // disturb them.
    getrusage(RUSAGE_THREAD, &before);
    qv_graphics_run(rt);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(fake::s.waits, 29);
    // ru_nvcsw counts the times the thread gave up the processor of its own accord. A sleep in
    // each frame would add about 29; the limit of 14 leaves room for a few unrelated ones.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 29 / 2) << "the layer slept on its own";
}

TEST_F(Windows, LayerPacesFramesWithoutFrameWait) {
    // Has to come before open, because a backend cannot be switched while a window is open.
    use(&fake::minimal);
    open(scene());
    close_at({{7, 1}});
    auto start = std::chrono::steady_clock::now();
    qv_graphics_run(rt);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    // Six waits of a 60 Hz frame each (the first may be shorter: the previous wait is old).
    EXPECT_GE(ms.count(), 5 * 16.0);
    EXPECT_EQ(fake::s.waits, 0);
}

// Uses a runtime of its own rather than the fixture's, and has to release it itself at the end.
TEST(GraphicsLibrary, Descriptor) {
    const qv_lib_desc* d = qv_graphics_get_library();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "quovix-graphics");
    EXPECT_STREQ(d->version, "1.0.0");
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_register(rt, d);
    ASSERT_NE(lib, nullptr);
    const char* names[] = {"Graphics.Input", "Graphics.Window", "Graphics.Run"};
    // Guards the loop below, which reads the library's first three members in the order they were
    // registered.
    ASSERT_EQ(qv_library_block_count(lib), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        qv_type_block* t = qv_block_as_type(lib->members[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->type_name, names[i]);
        EXPECT_TRUE(t->flags & QV_TYPE_HIDDEN) << names[i];
    }
    qv_type_block* input = qv_type_block_find(rt, "Graphics.Input");
    EXPECT_EQ(input->n_in, 0u);
    EXPECT_EQ(input->n_out, 30u);
    // Pins the positions that the input tests above address by bare number, so a port inserted in
    // the middle is caught here by name.
    EXPECT_STREQ(input->out_ports[19].name, "keys_held");
    EXPECT_STREQ(input->out_ports[28].name, "zoom");
    EXPECT_STREQ(input->out_ports[29].name, "press_ms");
    qv_type_block* window = qv_type_block_find(rt, "Graphics.Window");
    // As many ports as the enum at the top has names; the two must change together.
    ASSERT_EQ(window->n_in, 6u);
    EXPECT_STREQ(window->in_ports[0].name, "título");
    EXPECT_STREQ(window->in_ports[5].name, "principal");
    EXPECT_STREQ(window->out_ports[0].name, "aberta");
    quovix_deinit(&rt);
}

}  // namespace
