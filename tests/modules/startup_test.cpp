// The program's start-up: window size, built-in libraries from files or linked copies,
// the main window's wiring and the program's exit statuses.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../fixtures/bounded_call.h"
#include "helpers.h"
#include "startup.h"

namespace {

using namespace qvtest;

TEST(Startup, WindowSizeFromTheEnvironment) {
    struct Case {
        const char* text;
        int width, height;
    } cases[] = {
        {nullptr, 1280, 800},         {"1024x768", 1024, 768},
        {" 640x+480", 640, 480},      {"1024x768junk", 1024, 768},
        {"big", 1280, 800},           {"1024", 1280, 800},
        {"1024x", 1280, 800},         {"0x0", 1280, 800},
        {"-5x-5", 1280, 800},         {"100000x100000", 1280, 800},
        {"99999999999x5", 1280, 800}, {"800X600", 1280, 800},
        {"16384x1", 16384, 1},        {"", 1280, 800},
    };
    for (const auto& c : cases) {
        qv::app::window_size s = qv::app::parse_window_size(c.text);
        EXPECT_EQ(s.width, c.width) << (c.text ? c.text : "unset");
        EXPECT_EQ(s.height, c.height) << (c.text ? c.text : "unset");
    }
}

TEST(Startup, BuiltInLibrariesAreThe28InTheirOrder) {
    const char* expected[] = {"events", "control",   "errors",  "input",      "operators", "number",
                              "string", "variables", "vector",  "appearance", "ppm",       "bmp",
                              "png",    "image",     "pen",     "fs",         "os",        "socket",
                              "ssl",    "http",      "archive", "tensor",     "ai",        "plot",
                              "3d",     "shader",    "gl",      "vk"};
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(std::string(qv::k_builtin_libraries[i].name),
                  std::string("quovix-") + expected[i]);
}

class RegCore : public bound_runtime {
  protected:
    temp_dir dir;
    void SetUp() override {
        bound_runtime::SetUp();
        setenv("QUOVIX_LIBS", dir.path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUOVIX_LIBS");
        bound_runtime::TearDown();
    }
};

TEST_F(RegCore, FileThatLoadsTakesThePlaceOfTheLinkedCopy) {
    fs::copy_file(plugin("libquovix-testlib.so"), dir / "libquovix-testlib.so");
    EXPECT_TRUE(qv::app::reg_core(rt, "quovix-testlib", qv_testlib_get_library));
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
    EXPECT_EQ(qv_api_module_count(), 1);
    EXPECT_EQ(eval_text("Test.Origin"), "plugin");
}

TEST_F(RegCore, LinkedCopyServesWhenTheFileIsMissingOrBroken) {
    struct Case {
        const char* file;  // copied as libquovix-testlib.so, or nothing
    } cases[] = {{nullptr}, {"libnogetter-plugin.so"}, {"libquovix-reloadfx-badinit.so"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        fs::remove(dir / "libquovix-testlib.so");
        if (c.file) fs::copy_file(plugin(c.file), dir / "libquovix-testlib.so");
        EXPECT_TRUE(qv::app::reg_core(rt, "quovix-testlib", qv_testlib_get_library));
        EXPECT_EQ(qv_api_module_count(), 0);
        EXPECT_EQ(eval_text("Test.Origin"), "linked");
        qv_library_unload(rt, qv_rt_find_library(rt, "quovix-testlib"));
        EXPECT_EQ(qv_rt_library_count(rt), 0u) << "a failed file leaves nothing registered";
    }
    EXPECT_FALSE(qv::app::reg_core(rt, "quovix-testlib", nullptr)) << "neither: simply missing";
}

// A file found on the search path that fails, of any kind, is named on standard error with
// the reason, at once; the linked copy serves.
TEST_F(RegCore, AFileThatFailsIsNamedWithItsReasonAndTheLinkedCopyServes) {
    std::string file = dir / "libquovix-testlib.so";
    struct Case {
        std::string what;    // a special file's kind, or a fixture plug-in copied there
        std::string reason;  // part of the line on standard error
    } cases[] = {
        {"fifo", "não é um arquivo comum"},
        {"pasta", "é uma pasta"},
        {"/dev/zero", "não é um arquivo comum"},
        {"libnogetter-plugin.so", "e dependencia"},
        {"libquovix-reloadfx-badinit.so", "init failed for 'quovix-reloadfx'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        bool special = false;
        for (const special_file& s : k_special_files)
            if (c.what == s.kind) special = make_special(s, file);
        if (!special) fs::copy_file(plugin(c.what.c_str()), file);
        testing::internal::CaptureStderr();
        bool registered = false;
        EXPECT_TRUE(returns_within(
            [&] { registered = qv::app::reg_core(rt, "quovix-testlib", qv_testlib_get_library); },
            {file}));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(registered);
        EXPECT_EQ(eval_text("Test.Origin"), "linked");
        EXPECT_NE(said.find("quovix: a biblioteca " + file + " não carregou ("), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("usando a cópia embutida"), std::string::npos) << said;
        qv_library_unload(rt, qv_rt_find_library(rt, "quovix-testlib"));
    }
    fs::remove_all(file);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(qv::app::reg_core(rt, "quovix-testlib", qv_testlib_get_library));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no file at all is no failure";
}

// Stand-ins for the window types: the wiring is what the start-up owns.
void eval_nothing(qv_block* b, qv_rt*) { b->dirty = 0; }

TEST_F(RegCore, MainWindowIsWiredThroughInputDefaults) {
    EXPECT_EQ(qv::app::build_main_window(rt, {1280, 800}), nullptr) << "types missing";
    const qv_port_desc one[] = {{"entrada", 0}};
    const qv_port_desc six[] = {{"titulo", 3}, {"largura", 1}, {"altura", 1},
                                {"cena", 4},   {"entrada", 4}, {"principal", 1}};
    qv_type_block_create(rt, "Graphics.Input", nullptr, 0, nullptr, 0, eval_nothing);
    qv_type_block_create(rt, "Editor.Scene", one, 1, nullptr, 0, eval_nothing);
    qv_type_block_create(rt, "Graphics.Window", six, 6, nullptr, 0, eval_nothing);
    qv_block* window = qv::app::build_main_window(rt, {1024, 768});
    ASSERT_NE(window, nullptr);
    char title[64];
    qv_value_to_text(window->inputs[0].default_value, title, sizeof title);
    EXPECT_STREQ(title, "Quovix Editor");
    EXPECT_EQ(window->inputs[1].default_value.kind, static_cast<uint32_t>(QV_INTEGER));
    EXPECT_EQ(window->inputs[1].default_value.payload.i, 1024);
    EXPECT_EQ(window->inputs[2].default_value.payload.i, 768);
    qv_block* scene = window->inputs[3].default_value.payload.block;
    qv_block* input = window->inputs[4].default_value.payload.block;
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(scene->type->type_name, "Editor.Scene");
    EXPECT_STREQ(input->type->type_name, "Graphics.Input");
    EXPECT_EQ(scene->inputs[0].default_value.payload.block, input);
    EXPECT_EQ(window->inputs[5].default_value.kind, static_cast<uint32_t>(QV_NONE))
        << "left unset: the main window";
    EXPECT_LT(input->id, scene->id) << "created in the order input, scene, window";
    EXPECT_LT(scene->id, window->id);
}

// Runs the program without a display, standard output and error together; its status, or
// -1 when it did not end by itself within two minutes (a hang, not a slow start).
int run_program(const std::string& args, std::string* out) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy timeout 120 " +
                          std::string(QV_BINARY_DIR) + "/quovix " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) *out += buffer;
    int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 124) return -1;
    return WEXITSTATUS(status);
}

// The program started without a display and with SDL's own choice of video driver, read
// until its output holds `line` (within two minutes: a loaded machine starts it slowly).
struct started_program {
    std::string out;          // standard output and error, up to the line
    bool said_line = false;
    bool kept_running = false;  // still running a second after the line
};

started_program start_program_until(const std::string& line,
                                    std::string program = std::string(QV_BINARY_DIR) + "/quovix") {
    started_program p;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return p;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execl("/usr/bin/env", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
              "SDL_VIDEODRIVER", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Reads what comes within `ms`: the number of bytes, 0 at the end of the output (the
    // program ended), -1 when nothing came in time.
    auto read_some = [&](int ms) -> ssize_t {
        pollfd ready = {fds[0], POLLIN, 0};
        if (poll(&ready, 1, ms) <= 0) return -1;
        char buffer[512];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) return 0;
        p.out.append(buffer, static_cast<size_t>(n));
        return n;
    };
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::minutes(2);
    while (p.out.find(line) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0 || read_some(static_cast<int>(left.count())) <= 0) break;
    }
    p.said_line = p.out.find(line) != std::string::npos;
    if (p.said_line) {
        // One that ended has closed its output: reading meets the end within the second.
        const auto until = clock::now() + std::chrono::seconds(1);
        ssize_t got = -1;
        while (got != 0 && clock::now() < until) got = read_some(100);
        p.kept_running = got != 0;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return p;
}

TEST(Program, OpensTheEditorOnTheNullBackendWithoutADisplay) {
    // The editor's frame loop runs until its window is closed: still running after the line.
    started_program p = start_program_until("Backend gráfico: null\n");
    EXPECT_TRUE(p.said_line) << p.out;
    EXPECT_TRUE(p.kept_running) << p.out;
    EXPECT_EQ(p.out.find("não encontrados"), std::string::npos) << "every window type was found";
}

// A built-in library's file that takes every place left among the unload watchers as it
// loads, found beside the program (a link to it in a folder of its own): the editor's watcher
// was put there first, so the plug-in gets one place less and nothing is refused.
TEST(Program, TheEditorsUnloadWatcherComesBeforeEveryLibraryFile) {
#ifndef QV_WATCHERS_PLUGIN
    GTEST_SKIP() << "the editor journeys' fixtures are not built";
#else
    temp_dir dir;
    const fs::path program = dir.path / "bin/quovix";
    fs::create_directories(program.parent_path());
    std::error_code linked;
    fs::create_hard_link(std::string(QV_BINARY_DIR) + "/quovix", program, linked);
    if (linked) fs::copy_file(std::string(QV_BINARY_DIR) + "/quovix", program);
    const fs::path planted = dir.path / "bin/libraries/quovix-vk/build/libquovix-vk.so";
    fs::create_directories(planted.parent_path());
    fs::copy_file(QV_WATCHERS_PLUGIN, planted);
    started_program p = start_program_until("Backend gráfico: null\n", program.string());
    EXPECT_TRUE(p.said_line) << p.out;
    const std::string places = std::to_string(QV_UNLOAD_WATCH_MAX - 1);
    EXPECT_NE(p.out.find("quovix-vigias: " + places + " observadores"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("não será avisado"), std::string::npos) << p.out;
#endif
}

TEST(Program, BackendThatCannotLoadEndsWithStatus1BeforeAnyLibrary) {
    std::string out;
    EXPECT_EQ(run_program("--backend /nonexistent.so", &out), 1);
    EXPECT_NE(out.find("quovix-graphics: dlopen: /nonexistent.so"), std::string::npos) << out;
    EXPECT_EQ(out.find("não encontrados"), std::string::npos) << "stops before the libraries";
    out.clear();
    EXPECT_EQ(run_program("--backend " + plugin("libnogetter-plugin.so"), &out), 1);
    EXPECT_NE(out.find("não exporta um backend válido"), std::string::npos) << out;
}

}  // namespace
