// Plug-ins that link other plug-ins (the SVG library links the vector-drawing and Base64
// ones) find them through run paths relative to their own folder, so a copied libraries/
// folder loads from its new place. This program links none of them: every dependency it
// sees is found by the plug-ins themselves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/shell.h"
#include "quovix.h"
#include "quovix/modules.h"

namespace {

const std::string k_root = QV_PLUGIN_ROOT;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The RUNPATH and RPATH entries of a file, as readelf shows them.
std::vector<std::string> run_paths(const std::string& file) {
    std::vector<std::string> entries;
    std::istringstream lines(qvtest::run_command("/usr/bin/readelf -d '" + file + "'").out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos &&
            line.find("(RPATH)") == std::string::npos)
            continue;
        size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            entries.push_back(line);  // shown otherwise than expected: fails the check below
            continue;
        }
        std::istringstream parts(line.substr(open + 1, close - open - 1));
        for (std::string entry; std::getline(parts, entry, ':');) entries.push_back(entry);
    }
    return entries;
}

TEST(PluginRunPaths, OnlyRelativeToThePlugInsOwnFolder) {
    int checked = 0;
    for (const auto& dir : std::filesystem::directory_iterator(k_root)) {
        std::string name = dir.path().filename().string();
        std::string file = k_root + "/" + name + "/build/lib" + name + ".so";
        if (access(file.c_str(), R_OK) != 0) continue;
        ++checked;
        for (const std::string& entry : run_paths(file))
            EXPECT_EQ(entry.rfind("$ORIGIN/", 0), 0u) << file << ": " << entry;
    }
    EXPECT_GE(checked, 20);
    EXPECT_EQ(run_paths(k_root + "/quovix-svg/build/libquovix-svg.so"),
              (std::vector<std::string>{"$ORIGIN/../../quovix-vg/build",
                                        "$ORIGIN/../../quovix-base64/build"}));
}

// The three plug-ins copied into a new libraries/ folder in a temporary place; that folder.
std::string copy_libraries() {
    std::string tmpl = testing::TempDir() + "qv-moved-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    std::string libraries = tmpl + "/libraries";
    for (const char* name : {"quovix-svg", "quovix-vg", "quovix-base64"}) {
        std::string folder = libraries + "/" + name + "/build";
        std::filesystem::create_directories(folder);
        std::string file = "/lib" + std::string(name) + ".so";
        std::error_code ec;
        std::filesystem::copy_file(k_root + "/" + name + "/build" + file, folder + file, ec);
        if (ec) return "";
    }
    return libraries;
}

// Loads an SVG drawing a red square and an embedded 1 x 1 PPM image (Base64) through the
// image-format registry, and checks both came out.
void expect_svg_renders(const std::string& folder) {
    const char ppm[] = "UDYgMSAxIDI1NQogyGQ=";  // "P6 1 1 255\n" and the pixel 32, 200, 100
    std::string path = folder + "/desenho.svg";
    std::ofstream(path) << "<svg width='8' height='8'><rect width='8' height='8' fill='red'/>"
                        << "<image x='4' y='4' width='4' height='4' href='data:image/"
                        << "x-portable-pixmap;base64," << ppm << "'/></svg>";
    qv_image* img = qv_image_load(path.c_str());
    ASSERT_NE(img, nullptr);
    uint8_t r, g, b, a;
    qv_image_get_pixel(img, 1, 1, &r, &g, &b, &a);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{255, 0, 0, 255}));
    qv_image_get_pixel(img, 6, 6, &r, &g, &b, &a);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{32, 200, 100, 255}));
    qv_image_release(img);
}

// Opened by its path, the moved SVG plug-in maps the moved dependencies, not the build's
// (each from a private copy of its own, as the plug-in itself).
TEST(MovedLibraries, ALoadByPathFindsTheDependenciesBesideIt) {
    std::string libraries = copy_libraries();
    ASSERT_FALSE(libraries.empty());
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib =
        qv_library_load(rt, (libraries + "/quovix-svg/build/libquovix-svg.so").c_str());
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    std::string maps = read_file("/proc/self/maps");
    EXPECT_NE(maps.find("-libquovix-vg.so"), std::string::npos) << maps;
    EXPECT_NE(maps.find("-libquovix-base64.so"), std::string::npos) << maps;
    EXPECT_EQ(maps.find(k_root + "/quovix-vg/"), std::string::npos) << maps;
    EXPECT_EQ(maps.find(k_root + "/quovix-base64/"), std::string::npos) << maps;
    expect_svg_renders(libraries);
    quovix_deinit(&rt);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(libraries).parent_path(), ignored);
}

// Run by the next test in a mount namespace where the build's plug-in folder is hidden:
// the module manager loads the moved copy (from a private copy of its own).
TEST(MovedLibrariesChild, LoadsThroughTheModuleManager) {
    const char* libraries = std::getenv("QV_MOVED_LIBRARIES");
    if (!libraries)
        GTEST_SKIP() << "run by MovedLibraries.TheModuleManagerLoadsThemWithTheBuildHidden";
    std::string vg = k_root + "/quovix-vg/build/libquovix-vg.so";
    ASSERT_NE(access(vg.c_str(), F_OK), 0) << "the build's plug-ins are still there";
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_TRUE(qv_api_init(rt));
    int index =
        qv_api_load((std::string(libraries) + "/quovix-svg/build/libquovix-svg.so").c_str());
    ASSERT_GE(index, 0) << qv_api_last_error();
    expect_svg_renders(libraries);
    qv_api_shutdown();
    quovix_deinit(&rt);
}

TEST(MovedLibraries, TheModuleManagerLoadsThemWithTheBuildHidden) {
    if (system("/usr/bin/unshare -m /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespaces here (unshare -m)";
    std::string libraries = copy_libraries();
    ASSERT_FALSE(libraries.empty());
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    ASSERT_NE(std::string(exe).rfind(k_root + "/", 0), 0u)
        << "this program lies in the hidden folder";
    std::string script = "mount -t tmpfs qv-hidden '" + k_root + "' && QV_MOVED_LIBRARIES='" +
                         libraries + "' exec '" + exe +
                         "' --gtest_filter=MovedLibrariesChild.LoadsThroughTheModuleManager";
    qvtest::command_result r =
        qvtest::run_command("/usr/bin/unshare -m /bin/sh -c \"" + script + "\" 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(libraries).parent_path(), ignored);
}

}  // namespace
