// Hot reload of a library file loaded into the editor: a changed file is loaded again, a
// broken build is reported while the old blocks keep running, and a fixed one is picked up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ed.h"
#include "edharness.h"
#include "../fixtures/shell.h"

namespace {

namespace fs = std::filesystem;

std::string plugin(const char* name) { return std::string(QV_TEST_PLUGINS) + "/" + name; }

// A new file renamed over the old one, as a build writes it.
void replace(const std::string& from, const std::string& to) {
    std::string temp = to + ".new";
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
    fs::rename(temp, to);
}

class LibraryReload : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_reload_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        lib = dir + "/libquovix-reloadfx.so";
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
    }
    void TearDown() override {
        if (h) edh::close(h);
        fs::remove_all(dir);
    }
    // Runs the version block through a stack and answers what it printed.
    std::string version() {
        std::string error;
        EXPECT_GE(edh::build(h, R"({"clear": true, "stacks": [{"blocks": [
            {"type": "Events.WhenRun"},
            {"type": "IO.Print", "inputs": ["v", {"type": "Reload.Version"}]}]}]})",
                             &error),
                  0)
            << error;
        edh::flag(h);
        edh::run_until_idle(h, 50, 16);
        std::string out = edh::console(h);  // the green flag clears it
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Frames for the editor's change check to run that many times (a changed file is loaded
    // once it stayed the same from one check to the next); the messages start afresh.
    void frames(int checks = 2) {
        ed->status[0] = 0;
        ed->toast_count = 0;
        ed->check_counter = 0;
        for (int i = 0; i < 30 * checks; ++i) edh::frame(h);
    }
    // Whether a message holding `part` was shown (a frame moves the status line to a toast).
    bool said(const char* part, bool ok) {
        if (ed->status[0] && ed->status_ok == ok && std::strstr(ed->status, part)) return true;
        for (int32_t i = 0; i < ed->toast_count; ++i)
            if (ed->toasts[i].ok == ok && std::strstr(ed->toasts[i].text, part)) return true;
        return false;
    }

    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    std::string dir, lib;
};

TEST_F(LibraryReload, ChangedFilesReloadAndBrokenOnesKeepTheOldBlocks) {
    fs::copy_file(plugin("libquovix-reloadfx-v1.so"), lib);
    ASSERT_TRUE(hotlib_load(ed, lib.c_str())) << ed->status;
    EXPECT_EQ(std::string(ed->status), "Carregado: " + lib);
    EXPECT_NE(version().find('1'), std::string::npos);

    replace(plugin("libquovix-reloadfx-v2.so"), lib);
    frames();
    EXPECT_TRUE(said("Hot reload: libraries recarregadas", true));
    EXPECT_NE(version().find('2'), std::string::npos);
    // the editor's own modules did not change: none of them is loaded again
    EXPECT_FALSE(said("Editor recarregado", true));
    EXPECT_EQ(ed->module_reloads, 0);

    // a build without the entry point: reported, also on standard error (the window may
    // be hidden behind the terminal the build runs in), and version 2 keeps running
    replace(plugin("libnogetter-plugin.so"), lib);
    testing::internal::CaptureStderr();
    frames();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said("e dependencia", false));
    EXPECT_NE(printed.find("quovix-editor: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("e dependencia"), std::string::npos) << printed;
    EXPECT_FALSE(said("recarregadas", true));
    EXPECT_NE(version().find('2'), std::string::npos);
    frames();  // the failure is not retried while the file stays as it is
    EXPECT_FALSE(said("e dependencia", false));

    replace(plugin("libquovix-reloadfx-v1.so"), lib);
    frames();
    EXPECT_TRUE(said("Hot reload: libraries recarregadas", true));
    EXPECT_NE(version().find('1'), std::string::npos);
}

// A file rewritten in place, its size set first and its bytes filled in later, is seen at
// several checks while it is written: nothing is loaded from it, nothing is said, and the
// old blocks serve; once it stays whole, it is loaded.
TEST_F(LibraryReload, AFileBeingWrittenIsLoadedOnceItStaysTheSame) {
    fs::copy_file(plugin("libquovix-reloadfx-v1.so"), lib);
    ASSERT_TRUE(hotlib_load(ed, lib.c_str())) << ed->status;
    std::ifstream in(plugin("libquovix-reloadfx-v2.so"), std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096u);
    fs::resize_file(lib, whole.size());
    for (size_t written : {size_t(0), size_t(512), whole.size() / 2, whole.size() - 4096}) {
        SCOPED_TRACE(written);
        {
            std::ofstream out(lib, std::ios::binary | std::ios::in | std::ios::out);
            std::string part = whole.substr(0, written) + std::string(whole.size() - written, '\0');
            out.write(part.data(), static_cast<std::streamsize>(part.size()));
        }
        struct timespec t[2] = {{0, UTIME_NOW}, {static_cast<time_t>(written) + 1000, 0}};
        utimensat(AT_FDCWD, lib.c_str(), t, 0);  // each write a new time, however coarse
        frames(1);
        EXPECT_FALSE(said("recarregadas", true));
        EXPECT_FALSE(ed->status[0] && !ed->status_ok) << ed->status;
        EXPECT_NE(version().find('1'), std::string::npos);
    }
    {
        std::ofstream out(lib, std::ios::binary | std::ios::in | std::ios::out);
        out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    }
    frames();
    EXPECT_TRUE(said("Hot reload: libraries recarregadas", true));
    EXPECT_NE(version().find('2'), std::string::npos);
}

TEST_F(LibraryReload, AFileThatDoesNotLoadChangesNothing) {
    std::string before = ed->status;
    fs::copy_file(plugin("libnogetter-plugin.so"), lib);
    EXPECT_FALSE(hotlib_load(ed, lib.c_str()));
    EXPECT_EQ(ed->status_ok, 0);
    EXPECT_NE(std::string(ed->status).find("e dependencia"), std::string::npos) << ed->status;
    EXPECT_FALSE(hotlib_load(ed, (dir + "/missing.so").c_str()));
    EXPECT_EQ(ed->status_ok, 0);
}

}  // namespace
