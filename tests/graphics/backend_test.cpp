// The graphics layer's backend: choice, readiness and its fallback, replacement, loading
// from a file, and the clipboard, text-input and measuring services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_backend.h"
#include "quovix.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Starts every test from a known current backend that is not yet initialised.
void use_backend(const qv_backend* b) {
    // Passing through the null backend makes the next call a real replacement even when b is
    // already current, because setting the current record again changes nothing. A fake that an
    // earlier test left ready is shut down here and starts again at its first use.
    ASSERT_TRUE(qv_graphics_set_backend(qv_graphics_null_backend()));
    ASSERT_TRUE(qv_graphics_set_backend(b));
    // Cleared last, since the replacements above may themselves count a shutdown in the state the
    // fakes share. A test that needs a special setting, such as a failing init, must make it after
    // this helper returns.
    fake::s = {};
}

// Takes over the returned buffer, which the caller must release with free. A null result becomes
// "<null>" so that tests can tell "no text" from an empty text; free accepts the null pointer.
std::string take_clipboard() {
    char* text = qv_graphics_get_clipboard();
    std::string copy = text ? text : "<null>";
    std::free(text);
    return copy;
}

TEST(GraphicsMeasure, EmptyTextNeverTouchesTheBackend) {
    use_backend(&fake::full);
    EXPECT_EQ(qv_graphics_measure_text("", 20), 0.0f);
    EXPECT_EQ(qv_graphics_measure_text(nullptr, 20), 0.0f);
    EXPECT_EQ(fake::s.init_calls, 0);
    // The first non-empty text is what makes the backend ready, so the init count goes from 0 to 1
    // only here.
    EXPECT_EQ(qv_graphics_measure_text("abc", 2), 6.0f) << "the backend's own measure";
    EXPECT_EQ(fake::s.init_calls, 1);
}

// The estimate adds up a width factor per character and multiplies the sum by the size: "Aa" at 10
// gives 12.97, so its two factors sum to 1.297, and "Wm" at 20 gives 20 * 1.963 = 39.26.
TEST(GraphicsMeasure, EstimateWithoutBackendMeasure) {
    use_backend(qv_graphics_null_backend());
    struct Case {
        const char* text;
        float size;
        float width;
    } cases[] = {
        {"Aa", 10, 12.97f},
        {"\xc3\xa9", 10, 6.2f},          // é: lead byte 0.62, continuation nothing
        {"\xe2\x82\xac", 10, 9.0f},      // €: three-byte lead 0.9
        {"\xf0\x9f\x99\x82", 10, 9.0f},  // four-byte lead counts 0.9 too
        {" !@~", 100, 31.8f + 40.1f + 100.0f + 83.8f},
        {"0123456789", 1, 6.36f},
        {"Wm", 20, 20 * (0.989f + 0.974f)},
        {"a\tb\n", 10, 6.13f + 6.35f},  // control characters measure nothing
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qv_graphics_measure_text(c.text, c.size), c.width, 1e-3) << c.text;
}

// In a fresh process (the death-test child re-runs the program), where nothing chose yet.
TEST(GraphicsBackend, DefaultChoiceIsTheProgramsOwnOrNull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child would not reach the parent, so the checks are gathered
    // in ok and reported through the exit code. The second qv_graphics_backend call checks that
    // the choice stays the same, and the empty pattern accepts whatever is on stderr.
    EXPECT_EXIT(
        {
            const qv_backend* own = quovix_get_graphics_backend();
            const qv_backend* b = qv_graphics_backend();
            bool ok = b == (own ? own : qv_graphics_null_backend()) && qv_graphics_backend() == b;
            ok = ok && qv_graphics_measure_text("", 20) == 0.0f;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GraphicsBackend, SettingRefusesIncompleteRecords) {
    use_backend(&fake::minimal);
    // Each copy lacks just one function, so a refusal can be pinned on that slot. The layer keeps
    // the record's address, not a copy, so an accepted record has to outlive its use.
    qv_backend no_open = fake::minimal;
    no_open.window_open = nullptr;
    qv_backend no_present = fake::minimal;
    no_present.window_present = nullptr;
    CaptureStderr();
    EXPECT_FALSE(qv_graphics_set_backend(nullptr));
    EXPECT_FALSE(qv_graphics_set_backend(&no_open));
    EXPECT_FALSE(qv_graphics_set_backend(&no_present));
    EXPECT_EQ(GetCapturedStderr(), "") << "refused without a message";
    EXPECT_EQ(qv_graphics_backend(), &fake::minimal);
}

// Both fakes count into the same state, so the totals run across replacements: minimal starts
// (init 1), full replaces it (shutdown 1), full is used (init 2), and null replaces full (shutdown
// 2).
TEST(GraphicsBackend, ReplacingShutsTheReadyOneDownAndDefersInit) {
    use_backend(&fake::minimal);
    qv_graphics_text_input(true, 0, 0, 1, 1);  // any service makes it ready
    EXPECT_EQ(fake::s.init_calls, 1);
    ASSERT_TRUE(qv_graphics_set_backend(&fake::full));
    EXPECT_EQ(fake::s.shutdown_calls, 1);
    EXPECT_EQ(fake::s.init_calls, 1) << "the new backend starts at its first use";
    qv_graphics_text_input(false, 1, 2, 3, 4);
    EXPECT_EQ(fake::s.init_calls, 2);
    ASSERT_TRUE(qv_graphics_set_backend(&fake::full));
    EXPECT_EQ(fake::s.shutdown_calls, 1) << "the current record again changes nothing";
    // A backend never made ready is replaced without a shutdown.
    ASSERT_TRUE(qv_graphics_set_backend(qv_graphics_null_backend()));
    EXPECT_EQ(fake::s.shutdown_calls, 2);
    ASSERT_TRUE(qv_graphics_set_backend(&fake::minimal));
    ASSERT_TRUE(qv_graphics_set_backend(&fake::full));
    EXPECT_EQ(fake::s.shutdown_calls, 2);
}

TEST(GraphicsBackend, FailedInitFallsBackToNullOnce) {
    use_backend(&fake::full);
    // Set after use_backend, which would otherwise reset it.
    fake::s.init_ok = false;
    CaptureStderr();
    EXPECT_FLOAT_EQ(qv_graphics_measure_text("Aa", 10), 12.97f) << "measured by the estimate";
    EXPECT_FLOAT_EQ(qv_graphics_measure_text("Aa", 10), 12.97f);
    // The capture spans both measurements, so the exact match also proves that the second one adds
    // no message.
    EXPECT_EQ(GetCapturedStderr(),
              "quovix-graphics: backend 'fake-full' falhou ao iniciar; usando 'null'\n");
    EXPECT_EQ(fake::s.init_calls, 1);
    EXPECT_EQ(qv_graphics_backend(), qv_graphics_null_backend());
}

TEST(GraphicsClipboard, ProcessLocalWithoutBackendClipboard) {
    use_backend(qv_graphics_null_backend());
    // Clears whatever an earlier test may have left in the process-local clipboard, which then
    // reads back as null, unlike the empty text set further down.
    qv_graphics_set_clipboard(nullptr);
    EXPECT_EQ(take_clipboard(), "<null>");
    EXPECT_TRUE(qv_graphics_set_clipboard("ação"));
    EXPECT_EQ(take_clipboard(), "ação");
    EXPECT_EQ(take_clipboard(), "ação") << "reading does not consume it";
    EXPECT_TRUE(qv_graphics_set_clipboard(""));
    EXPECT_EQ(take_clipboard(), "");
    EXPECT_TRUE(qv_graphics_set_clipboard(nullptr));
    EXPECT_EQ(take_clipboard(), "<null>");
}

TEST(GraphicsClipboard, ForwardsToTheBackend) {
    use_backend(&fake::full);
    EXPECT_EQ(take_clipboard(), "<null>");
    EXPECT_TRUE(qv_graphics_set_clipboard("x"));
    EXPECT_EQ(fake::s.clipboard, "x");
    EXPECT_TRUE(qv_graphics_set_clipboard(nullptr));
    EXPECT_TRUE(fake::s.has_clipboard) << "a null text reaches the backend as the empty text";
    // Differs from the process-local clipboard, where setting null reads back as null: here the
    // backend holds an empty text.
    EXPECT_EQ(take_clipboard(), "");
    EXPECT_EQ(fake::s.init_calls, 1);
}

TEST(GraphicsTextInput, ForwardedWhenTheBackendHasIt) {
    use_backend(&fake::full);
    qv_graphics_text_input(true, 10, 20, 30, 40);
    qv_graphics_text_input(false, 0, 0, 0, 0);
    EXPECT_EQ(fake::s.text_input, (std::vector<std::string>{"on 10 20 30 40", "off 0 0 0 0"}));
    use_backend(&fake::minimal);
    qv_graphics_text_input(true, 1, 1, 1, 1);  // no slot: nothing happens
    // use_backend has just cleared the two entries recorded above, so an empty list means that
    // nothing was forwarded to this backend.
    EXPECT_TRUE(fake::s.text_input.empty());
    EXPECT_EQ(fake::s.init_calls, 1) << "but the backend is made ready";
}

TEST(GraphicsLoad, BackendFromAFile) {
    use_backend(qv_graphics_null_backend());
    ASSERT_TRUE(qv_graphics_load_backend(QV_GFX_BACKEND_OK));
    // Compared by name because the record belongs to the loaded file and the test has no address
    // for it.
    ASSERT_STREQ(qv_graphics_backend()->name, "arquivo");
    // Loading it again keeps it current; the layer holds one file.
    EXPECT_TRUE(qv_graphics_load_backend(QV_GFX_BACKEND_OK));
    EXPECT_STREQ(qv_graphics_backend()->name, "arquivo");
}

TEST(GraphicsLoad, RefusedFilesLeaveTheBackendAlone) {
    use_backend(&fake::minimal);
    struct Case {
        const char* path;
        std::string message;
    } cases[] = {
        {QV_GFX_BACKEND_NO_PRESENT, std::string("quovix-graphics: '") + QV_GFX_BACKEND_NO_PRESENT +
                                        "' não exporta um backend válido "
                                        "(quovix_get_graphics_backend)\n"},
        {QV_GFX_BACKEND_NO_ENTRY, std::string("quovix-graphics: '") + QV_GFX_BACKEND_NO_ENTRY +
                                      "' não exporta um backend válido "
                                      "(quovix_get_graphics_backend)\n"},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        EXPECT_FALSE(qv_graphics_load_backend(c.path));
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(qv_graphics_backend(), &fake::minimal);
    }
    CaptureStderr();
    EXPECT_FALSE(qv_graphics_load_backend("/nonexistent/libnada.so"));
    std::string err = GetCapturedStderr();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message is the system's own wording, so only the file name is looked for in it.
    EXPECT_EQ(err.rfind("quovix-graphics: dlopen: ", 0), 0u) << err;
    EXPECT_NE(err.find("libnada.so"), std::string::npos) << err;
    CaptureStderr();
    // dlopen itself takes a null path to mean the main program, so this case needs its own check:
    // the load must still be refused, with the same message prefix.
    EXPECT_FALSE(qv_graphics_load_backend(nullptr));
    EXPECT_EQ(GetCapturedStderr().rfind("quovix-graphics: dlopen: ", 0), 0u);
    EXPECT_EQ(qv_graphics_backend(), &fake::minimal);
    EXPECT_EQ(fake::s.shutdown_calls, 0);
}

}  // namespace
