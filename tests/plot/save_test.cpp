// Plot.Save: through the image-format registry, with relative paths resolved once and the
// user's file replaced only by a complete one.
#include "plot_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../fixtures/shell.h"

using pt::PlotTest;
using pt::text;

namespace {

// mkdtemp fills in the six X characters inside dir itself, so the returned string is the name that
// was really created.
std::string make_temp_dir() {
    std::string dir = qvtest::temp_root() + "/qv-plot-test-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so a missing
// output shows up as a failed comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts entries of one directory, subdirectories included. The test on the name drops "." and
// ".." but still counts a longer hidden name such as ".tmp1", so a leftover temporary file is
// noticed. A directory that can't be opened counts as 0.
int files_in(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
        closedir(d);
    }
    return n;
}

// A format that writes the image's size as text, or fails when told to.
bool s_fail_next;
// The size is written before the result is decided, so a save told to fail still leaves bytes at
// the path it was given. That is what lets the failure test tell a temporary path from the user's
// own file.
bool save_size_text(const qv_image* image, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "%dx%d", qv_image_width(image), qv_image_height(image));
    std::fclose(f);
    return !s_fail_next;
}

struct SaveTest : PlotTest {
    std::string dir;
    void SetUp() override {
        PlotTest::SetUp();
        dir = make_temp_dir();
        ASSERT_TRUE(qv_image_register_format("qvtest", nullptr, save_size_text));
        // The flag is a global that outlives the fixture; left set by one test it would fail the
        // saves of the next.
        s_fail_next = false;
    }
    void TearDown() override {
        qv_path_set_base(nullptr);
        pt::run_command("rm -rf '" + dir + "'");
        PlotTest::TearDown();
    }
};

TEST_F(SaveTest, RelativePathsResolveAgainstTheBaseOnce) {
    ASSERT_TRUE(qv_path_set_base(dir.c_str()));
    qv_plot_figure(200, 100);
    EXPECT_EQ(run("Plot.Save", {text("figura.qvtest")}), "");
    EXPECT_EQ(slurp(dir + "/figura.qvtest"), "200x100");
    // An absolute path must bypass the base. Joined to it, the file would land elsewhere and slurp
    // would return an empty string.
    EXPECT_EQ(run("Plot.Save", {text((dir + "/absoluta.qvtest").c_str())}), "");
    EXPECT_EQ(slurp(dir + "/absoluta.qvtest"), "200x100");
    EXPECT_EQ(files_in(dir), 2) << "no temporary file is left beside them";
}

TEST_F(SaveTest, FailuresReportAndKeepTheOldFile) {
    std::string target = dir + "/grafico.qvtest";
    { std::ofstream(target) << "antigo"; }
    // The saver will write "200x100"-style text and then report failure, so finding "antigo"
    // afterwards proves it was not writing to the target.
    s_fail_next = true;
    EXPECT_EQ(run("Plot.Save", {text(target.c_str())}),
              "não gravou '" + target + "' (o formato da extensão está carregado?)");
    EXPECT_EQ(slurp(target), "antigo");

    std::string gif = dir + "/grafico.gif";
    EXPECT_EQ(run("Plot.Save", {text(gif.c_str())}),
              "não gravou '" + gif + "' (o formato da extensão está carregado?)");
    EXPECT_EQ(access(gif.c_str(), F_OK), -1);

    // Where the format saved but the user's path could not be written, the system's reason.
    std::string missing = dir + "/nao-existe/grafico.qvtest";
    // The saver succeeds from here on, so the remaining errors come from the destination path.
    s_fail_next = false;
    EXPECT_EQ(run("Plot.Save", {text(missing.c_str())}),
              "não gravou '" + missing + "' (No such file or directory)");
    std::string folder = dir + "/pasta.qvtest";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(run("Plot.Save", {text(folder.c_str())}), "não gravou '" + folder + "' (é uma pasta)");
    // The folder must go before the final count. rmdir removes an empty directory, so something
    // saved inside would keep it there and raise the count.
    rmdir(folder.c_str());

    ASSERT_TRUE(qv_path_set_base(dir.c_str()));
    // With the suffix the name has 5007 bytes, over Linux's 4096-byte path limit. The message
    // quotes the first 300 bytes, which are all 'a'.
    std::string long_name(5000, 'a');
    long_name += ".qvtest";
    EXPECT_EQ(run("Plot.Save", {text(long_name.c_str())}),
              "não gravou '" + long_name.substr(0, 300) + "' (caminho longo demais)")
        << "a path that does not fit is refused, never cut";
    // What remains is grafico.qvtest; the refused saves added nothing.
    EXPECT_EQ(files_in(dir), 1);
}

// The real formats, once their libraries are built beside this one.
bool format_ready(qv_rt* rt, const char* library, const char* extension) {
    std::string path = std::string(QV_PLUGIN_ROOT) + "/" + library + "/build/lib" + library + ".so";
    if (access(path.c_str(), F_OK) == 0 && !qv_rt_find_library(rt, library))
        qv_library_load(rt, path.c_str());
    quovix_clear_error(rt);
    qv_image* probe = qv_image_new(1, 1, 4);
    std::string temp = make_temp_dir();
    std::string file = temp + "/probe." + extension;
    // Readiness is judged by really saving a one-pixel image, not by whether the library loaded.
    // The probe has its own directory, so it can't disturb the files of the test.
    bool ok = qv_image_save(probe, file.c_str());
    qv_image_release(probe);
    pt::run_command("rm -rf '" + temp + "'");
    return ok;
}

TEST_F(SaveTest, RealFormatsGiveFilesOutsideToolsRead) {
    struct Case {
        const char* library;
        const char* extension;
        const char* identify_format;
    } cases[] = {
        {"quovix-ppm", "ppm", "PPM"},
        {"quovix-bmp", "bmp", "BMP"},  // BMP3 for the common header,
        {"quovix-png", "png", "PNG"},
    };
    std::vector<std::string> missing;
    for (auto& c : cases) {
        if (!format_ready(rt, c.library, c.extension)) {
            missing.push_back(c.extension);
            continue;
        }
        qv_plot_figure(333, 222);
        run("Plot.Title", {text("Perda")});
        run("Plot.Line", {text("1, 4, 2, 5"), text(""), text("a")});
        run("Plot.Legend");
        std::string path = dir + "/grafico." + c.extension;
        EXPECT_EQ(run("Plot.Save", {text(path.c_str())}), "") << c.extension;
        std::string seen = pt::run_command("/usr/bin/identify -format '%m %w %h' '" + path + "'");
        // rfind with position 0 is a starts-with check, so "BMP3" satisfies the expected "BMP".
        EXPECT_EQ(seen.rfind(c.identify_format, 0), 0u) << c.extension << ": " << seen;
        // For "PNG 333 222" the text from the first space is " 333 222". Unequal sides make
        // swapped width and height visible.
        EXPECT_EQ(seen.substr(seen.find(' ')), " 333 222") << c.extension << ": " << seen;
        if (std::string(c.extension) == "png") {
            std::string check = pt::run_command("/usr/bin/pngcheck '" + path + "'");
            EXPECT_EQ(check.rfind("OK:", 0), 0u) << check;
        }
    }
    // The skip comes after the loop because GTEST_SKIP returns from the test. Failures already
    // recorded for the other formats still count.
    if (!missing.empty()) {
        std::string list;
        for (auto& m : missing) list += " ." + m;
        GTEST_SKIP() << "no saver registered for" << list
                     << " (the image-format libraries are not in this build); the other formats "
                        "were checked";
    }
}

}  // namespace
