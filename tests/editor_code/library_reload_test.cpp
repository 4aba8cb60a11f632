// Hot reload of a library file loaded into the editor: a changed file is loaded again, a
// broken build is reported while the old blocks keep running, and a fixed one is picked up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    // Enough frames for the editor's change check to run; the messages start afresh.
    void frames() {
        ed->status[0] = 0;
        ed->toast_count = 0;
        for (int i = 0; i < 31; ++i) edh::frame(h);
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
