// The program side of the backend, through a probe that starts like the editor's program:
// the backend named at start-up, the fallback without a display, a refused backend file,
// and the QUOVIX_SHOT screenshots read back as BMP files.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../fixtures/shell.h"

namespace fs = std::filesystem;

namespace {

using qvtest::command_result;

// The probe's standard output and error, and its status.
command_result run_probe(const std::string& env, const std::string& args = "") {
    // The env prefix is pasted before the quoted program path, so it may hold both VAR=value
    // settings and env's own options such as -u DISPLAY. Neither string is quoted here: a caller
    // puts its own quotes around paths. Merging standard error into the output lets one string be
    // searched for diagnostics and normal lines alike.
    return qvtest::run_command("env " + env + " '" QV_PROBE "' " + args + " 2>&1");
}

// An empty DISPLAY counts as none, the same as an unset one.
bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// A screenshot read back as 32-bit pixels.
struct shot {
    // Stays null when the file is missing, is not a BMP or cannot be converted, so a test must
    // check it before calling at() or bar().
    SDL_Surface* s = nullptr;
    explicit shot(const fs::path& path) {
        if (SDL_Surface* raw = SDL_LoadBMP(path.c_str())) {
            // The conversion fixes four bytes per pixel whatever depth the file has, which at()
            // relies on. The surface as loaded is freed whether or not the conversion works.
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~shot() { SDL_FreeSurface(s); }
    uint32_t at(int x, int y) const {
        // The pitch counts bytes and may exceed four times the width, so the row offset is added
        // to a byte pointer before the cast. The mask drops alpha, leaving red as 0xff0000. The
        // position must lie inside the surface.
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                 y * s->pitch)[x] &
               0xffffff;
    }
    // Width of the white frame-counter bar along row 5.
    int bar() const {
        // Row 5 lies within the bar, which starts at the top and is 10 units high. On frame 30 the
        // white pixels are x = 0 to 29, so the count stops at 30; it can never pass the width of
        // the picture.
        int x = 0;
        while (x < s->w && at(x, 5) == 0xffffff) ++x;
        return x;
    }
};

class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep the folders of tests running at the same time
        // apart, so files() counts just this test's shots.
        dir_ = fs::temp_directory_path() /
               ("quovix-shots-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string in_dir(const std::string& name) const { return (dir_ / name).string(); }
    size_t files() const {
        size_t n = 0;
        // Each regular file adds one and a folder adds nothing; subfolders are not entered.
        for (auto& e : fs::directory_iterator(dir_)) n += e.is_regular_file();
        return n;
    }
    fs::path dir_;
};

}  // namespace

TEST_F(Probe, NamesTheBackendInUseAndFallsBackWithoutADisplay) {
    if (have_display()) {
        command_result r = run_probe("", "--frames 3");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Backend gráfico: sdl2\n"), std::string::npos) << r.out;
    }
    // Without a display SDL would settle for an invisible driver; that is no screen either.
    command_result r = run_probe("-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "--frames 3");
    // A display that cannot be opened is no failure of the program: it goes on with the null
    // backend, where the limit of three frames ends the loop.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("quovix-sdl2: SDL_Init: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quovix-graphics: backend 'sdl2' falhou ao iniciar; usando 'null'\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Backend gráfico: null\n"), std::string::npos) << r.out;
}

TEST_F(Probe, BackendFileWithoutTheEntryPointEndsWithStatusOne) {
    command_result r = run_probe("", "--backend '" QV_NOT_A_BACKEND "' --frames 1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("não exporta um backend válido"), std::string::npos) << r.out;
    // The probe prints this line after it has loaded the file and opened its window, so its
    // absence shows that it stopped at the refused file.
    EXPECT_EQ(r.out.find("Backend gráfico"), std::string::npos) << r.out;
}

TEST_F(Probe, PlainShotIsTheThirtiethFrameOfTheWindowSize) {
    if (!have_display()) GTEST_SKIP() << "no display";
    std::string path = in_dir("tela.bmp");
    command_result r = run_probe("QUOVIX_SHOT='" + path + "'");  // no frame limit: the shot ends it
    ASSERT_EQ(r.status, 0) << r.out;
    shot s(path);
    ASSERT_NE(s.s, nullptr) << SDL_GetError();
    EXPECT_EQ(s.s->w, 320);
    EXPECT_EQ(s.s->h, 200);
    // The bar is as wide as the frame number, so 30 pixels mean the thirtieth frame.
    EXPECT_EQ(s.bar(), 30);
    // The rectangle at (10, 20, 30, 15) covers x from 10 to 39 and y from 20 to 34: (20, 25) is
    // inside it and (45, 25) is to its right, on the black ground.
    EXPECT_EQ(s.at(20, 25), 0xff0000u);
    EXPECT_EQ(s.at(45, 25), 0u);
    EXPECT_EQ(files(), 1u) << "no temporary file is left behind";
}

TEST_F(Probe, ShotSeriesFollowsFramesCountAndStep) {
    if (!have_display()) GTEST_SKIP() << "no display";
    command_result r = run_probe("QUOVIX_SHOT='" + in_dir("s_%03d.bmp") +
                                 "' QUOVIX_SHOT_FRAMES=2 QUOVIX_SHOT_COUNT=3 QUOVIX_SHOT_STEP=2");
    ASSERT_EQ(r.status, 0) << r.out;
    // The first shot is frame 2 and each later one comes 2 frames on: 2, 2 + 2 = 4, 4 + 2 = 6. The
    // file numbers count shots from zero instead, giving s_000, s_001 and s_002.
    const int want[] = {2, 4, 6};
    for (int k = 0; k < 3; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "s_%03d.bmp", k);
        shot s(dir_ / name);
        ASSERT_NE(s.s, nullptr) << name;
        EXPECT_EQ(s.bar(), want[k]) << name;
    }
    EXPECT_EQ(files(), 3u);
}

TEST_F(Probe, ScaledWindowKeepsItsPixelSizeAndDoublesTheDrawing) {
    if (!have_display()) GTEST_SKIP() << "no display";
    std::string path = in_dir("escala.bmp");
    command_result r =
        run_probe("QUOVIX_UI_SCALE=2 QUOVIX_SHOT_FRAMES=4 QUOVIX_SHOT='" + path + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    shot s(path);
    ASSERT_NE(s.s, nullptr);
    // The window size is in pixels and is not multiplied by the scale.
    EXPECT_EQ(s.s->w, 320);
    // Frame 4 draws a bar 4 units wide, which is 4 * 2 = 8 pixels.
    EXPECT_EQ(s.bar(), 8);
    // Doubled, the red rectangle covers x from 20 to 79 and y from 40 to 69. The points are one
    // just inside its top left corner, its very last pixel and one just past its right edge.
    EXPECT_EQ(s.at(21, 41), 0xff0000u);
    EXPECT_EQ(s.at(79, 69), 0xff0000u);
    EXPECT_EQ(s.at(81, 69), 0u);
}

TEST_F(Probe, FailedShotsEndWithStatusOneAndADiagnostic) {
    if (!have_display()) GTEST_SKIP() << "no display";
    struct Case {
        std::string env;
    };
    const std::string long_name(1300, 'x');
    // The first four ask for a series with a name whose conversion is not a single int; the last
    // two are single shots to a path that cannot be written.
    const Case cases[] = {
        {"QUOVIX_SHOT_COUNT=2 QUOVIX_SHOT='" + in_dir("%s.bmp") + "'"},     // reads a pointer
        {"QUOVIX_SHOT_COUNT=2 QUOVIX_SHOT='" + in_dir("%d_%d.bmp") + "'"},  // two arguments
        {"QUOVIX_SHOT_COUNT=2 QUOVIX_SHOT='" + in_dir("%n.bmp") + "'"},     // writes memory
        {"QUOVIX_SHOT_COUNT=2 QUOVIX_SHOT='" + in_dir("%ld.bmp") + "'"},    // a long
        {"QUOVIX_SHOT='" + in_dir("falta/tela.bmp") + "'"},                 // no such folder
        {"QUOVIX_SHOT='" + in_dir(long_name) + "'"},                        // no room for it
    };
    for (const Case& c : cases) {
        // Taking the shot on the first frame keeps each case short.
        command_result r = run_probe("QUOVIX_SHOT_FRAMES=1 " + c.env);
        EXPECT_EQ(r.status, 1) << c.env << "\n" << r.out;
        EXPECT_NE(r.out.find("quovix-sdl2: captura de tela"), std::string::npos) << r.out;
        // The cases share one folder, so a partial or temporary file left by one of them fails the
        // test at once.
        EXPECT_EQ(files(), 0u) << c.env;
    }
}
