// One harness per test, opened on the null backend with the widget module bound.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../fixtures/process.h"
#include "../fixtures/shell.h"
#include "edharness.h"
#include "ed.h"

struct Screen {
    edh::harness* h = edh::open();
    ~Screen() { edh::close(h); }
    ed_state* ed() { return edh::editor(h); }
    ed_pool* pool() { return &ed()->tabs[ed()->current_tab].pool; }
    ed_block& blk(const char* id) { return pool()->blocks[edh::block(h, id)]; }
    // Builds one description into a cleared tab and lays it out.
    void build(const char* stacks) {
        std::string json = std::string(R"({"clear": true, "stacks": )") + stacks + "}";
        std::string why;
        ASSERT_GE(edh::build(h, json.c_str(), &why), 1) << why;
        layout_tab(ed(), pool());
    }
};

inline float tw(const char* text, float size = 12) { return qv_ed_w.text_width(text, size); }

#if defined(QV_FILES_MODULE) && defined(QV_WIDGETS_MODULE)
// The file dialog module (and the image module where it is built) bound beside the widgets,
// as the program binds them, and a home and working folder of the test's own holding
// "projeto.json", where the file dialogs open.
class ModulesAtHome : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        ASSERT_FALSE(home.path.empty());
        ASSERT_FALSE(modules.path.empty());
        std::vector<const char*> files = {QV_FILES_MODULE, QV_WIDGETS_MODULE};
#ifdef QV_IMAGE_MODULE
        files.push_back(QV_IMAGE_MODULE);
#endif
        for (const char* file : files) {
            std::error_code failed;
            fs::create_symlink(file, modules / fs::path(file).filename().string(), failed);
            ASSERT_FALSE(failed) << failed.message();
        }
        std::ofstream(home / "projeto.json") << "{}";
        fs::current_path(home.path);
    }
    void TearDown() override { std::filesystem::current_path(cwd); }
    qvtest::temp_dir home, modules;
    std::filesystem::path cwd = std::filesystem::current_path();
    qvtest::scoped_env modules_env{"QUOVIX_ED_MODULES", modules.path.c_str()};
    qvtest::scoped_env home_env{"HOME", home.path.c_str()};
    qvtest::scoped_env settings_env{"QUOVIX_SETTINGS", (home / "settings.csv").c_str()};
};
#endif
