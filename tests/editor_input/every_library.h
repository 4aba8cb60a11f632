// An editor with every library the program carries linked in, and the plug-ins of every
// library folder that no linked copy stands for, loaded on request.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../src/core/linked.h"
#include "edharness.h"
#include "qv_environ.h"
#include "quovix/modules.h"

// Gathers the names of the linked libraries, opens an editor on them, and on request loads
// plug-ins for the library folders the runtime does not know yet. The settings variable points at
// a file named after the process id before the editor opens, so that the editor and its settings
// stay apart from those of other runs. A failed open is recorded without stopping the test and
// leaves `h` null, so a caller checks `h` before `load_plugins`, which asks it for the runtime.
struct everything {
    std::vector<std::string> names;
    std::vector<const char*> pointers;
    edh::harness* h = nullptr;
    std::string settings = std::string(::testing::TempDir()) + "every-library-settings-" +
                           std::to_string(getpid()) + ".csv";

    everything() {
        setenv("QUOVIX_SETTINGS", settings.c_str(), 1);
        qv_environ_unset("editor.layout");
        for (const qv::linked_library& l : qv::k_builtin_libraries)
            if (l.get) names.push_back(l.name);
        for (const char* support :
             {"quovix-toml", "quovix-blueprint", "quovix-syntax", "quovix-environ"})
            if (qv::find_linked_library(support)) names.push_back(support);
        // Taken only once `names` is complete: growing the vector moves its strings, and a pointer
        // into a short one would dangle.
        for (const std::string& n : names) pointers.push_back(n.c_str());
        edh::options o;
        o.libraries = pointers.data();
        o.library_count = (int)pointers.size();
        o.tick_ms = 0;
        std::string why;
        h = edh::open(o, &why);
        EXPECT_NE(h, nullptr) << why;
    }
    ~everything() {
        edh::close(h);
        std::remove(settings.c_str());
    }
    // Loads the plug-in of every library folder not registered yet; the folders without one.
    std::vector<std::string> load_plugins() {
        namespace fs = std::filesystem;
        std::vector<std::string> missing;
        qv_rt* rt = edh::runtime(h);
        for (const fs::directory_entry& e : fs::directory_iterator(QV_SOURCE_DIR "/libraries")) {
            std::string name = e.path().filename().string();
            if (!fs::exists(e.path() / "library.toml") || name == "quovix-editor") continue;
            if (qv_rt_find_library(rt, name.c_str())) continue;
            fs::path file = fs::path(QV_PLUGIN_ROOT) / name / "build" / ("lib" + name + ".so");
            // Loading without an error is not enough: the plug-in must also have registered a
            // library under its folder's name.
            if (!fs::exists(file) || qv_api_load(file.c_str()) < 0 ||
                !qv_rt_find_library(rt, name.c_str()))
                missing.push_back(name + ": " + qv_api_last_error());
        }
        return missing;
    }
};
