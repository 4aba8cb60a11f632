// The search path of "lib%s.so": the program's own libraries tree, its ../libraries tree,
// ../lib/quovix and own directory, then QUOVIX_LIBS. Never the working directory.
#include <unistd.h>

#include <cstdlib>

#include "helpers.h"
#include "../fixtures/stranger.h"

namespace {

using namespace qvtest;

// Finds the running executable's folder through Linux's /proc link, because the search is relative
// to the program and not to the working directory.
std::string program_dir() {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminator, hence the byte held back above. On failure the result is -1
    // and the string becomes empty.
    exe[n > 0 ? n : 0] = '\0';
    return fs::path(exe).parent_path().string();
}

// Fixture that runs each test from an empty working directory with QUOVIX_LIBS naming a second
// folder. The process id in the library name keeps files planted beside the program apart from
// those of another test process running at the same time.
class Search : public testing::Test {
  protected:
    temp_dir work, extra;
    std::string name = "quovix-probe-" + std::to_string(getpid());
    std::string file = "lib" + name + ".so";
    fs::path old_cwd = fs::current_path();
    std::vector<std::string> made;
    void SetUp() override {
        fs::current_path(work.path);
        setenv("QUOVIX_LIBS", extra.path.c_str(), 1);
    }
    void TearDown() override {
        // Leaves the working directory before the `work` member is destroyed along with its
        // folder.
        fs::current_path(old_cwd);
        unsetenv("QUOVIX_LIBS");
        // Paths that a test has already deleted are listed here as well; removing a missing file
        // is not an error.
        for (const auto& p : made) fs::remove(p);
        std::error_code ec;
        fs::remove_all(fs::path(program_dir()) / ".." / "libraries" / name, ec);
        fs::remove_all(fs::path(program_dir()) / "libraries" / name, ec);
    }
    // An empty string stands for "not found", so tests can compare the result directly with a
    // path.
    std::string find() {
        char buffer[512] = "";
        return qv_api_find_library(name.c_str(), buffer, sizeof buffer) ? buffer : "";
    }
};

TEST_F(Search, CandidatesAreTriedInTheirFixedOrder) {
    std::string exe_dir = program_dir();
    // Files in the working directory's places, where the program once looked: never found.
    for (const std::string& p : {"libraries/" + name + "/build/" + file, "build/" + file, file}) {
        write_file((work.path / p).string(), "x");
        made.push_back((work.path / p).string());
    }
    // Each candidate as the search writes it, best first.
    std::vector<std::string> order = {
        exe_dir + "/libraries/" + name + "/build/" + file,
        exe_dir + "/../libraries/" + name + "/build/" + file,
        exe_dir + "/../lib/quovix/" + file,
        exe_dir + "/" + file,
        extra.path.string() + "/" + file,
    };
    // All the candidates exist at once, so each answer shows which place has priority and not
    // merely which one has a file.
    for (const auto& p : order) {
        write_file(p, "x");
        made.push_back(p);
    }
    for (const auto& expected : order) {
        EXPECT_EQ(find(), expected);
        fs::remove(expected);  // the next one answers once this one is gone
    }
    EXPECT_EQ(find(), "") << "the working directory is no candidate";
}

TEST_F(Search, UnreadableOrUnsetPlacesAreSkipped) {
    std::string in_extra = extra.path.string() + "/" + file;
    write_file(in_extra, "x");
    made.push_back(in_extra);
    EXPECT_EQ(find(), in_extra);
    // Set but empty and not set at all are different states of the environment; neither may yield
    // a candidate.
    setenv("QUOVIX_LIBS", "", 1);
    EXPECT_EQ(find(), "");
    unsetenv("QUOVIX_LIBS");
    EXPECT_EQ(find(), "");
    // The superuser reads any file: the search runs as another user, who finds the file
    // while it may read it.
    setenv("QUOVIX_LIBS", extra.path.c_str(), 1);
    // Execute permission alone lets the other user reach a file by its full path without listing
    // the folder.
    fs::permissions(extra.path, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(in_extra, fs::perms::owner_read | fs::perms::others_read);
    int readable = run_unprivileged([&] { return find() == in_extra ? 0 : 1; });
    // Only the file's own permissions change; the folder can still be crossed, so the second run
    // depends on the file alone.
    fs::permissions(in_extra, fs::perms::none);
    int unreadable = run_unprivileged([&] { return find().empty() ? 0 : 1; });
    if (readable == k_not_stranger) GTEST_SKIP() << "the unreadable file's row needs another user";
    EXPECT_EQ(readable, 0) << "a file that may be read is a candidate";
    EXPECT_EQ(unreadable, 0) << "a file that cannot be read is no candidate";
}

TEST_F(Search, PathsThatDoNotFitAreRefusedNotCut) {
    std::string in_extra = extra.path.string() + "/" + file;
    write_file(in_extra, "x");
    made.push_back(in_extra);
    // "libquovix-probe-" already takes 16 characters, so not even the file name fits, let alone
    // its folder and the terminator.
    char small[16];
    EXPECT_FALSE(qv_api_find_library(name.c_str(), small, sizeof small));
    char buffer[512];
    EXPECT_FALSE(qv_api_find_library("", buffer, sizeof buffer));
    EXPECT_FALSE(qv_api_find_library(nullptr, buffer, sizeof buffer));
    // The size is not zero here, so the refusal comes from the null buffer; the next call tests
    // the opposite pair.
    EXPECT_FALSE(qv_api_find_library(name.c_str(), nullptr, 10));
    EXPECT_FALSE(qv_api_find_library(name.c_str(), buffer, 0));
    // 600 characters exceed the 512-byte buffer before any folder is added.
    std::string huge(600, 'n');
    EXPECT_FALSE(qv_api_find_library(huge.c_str(), buffer, sizeof buffer));
}

TEST_F(Search, LoadNamedUsesTheSearch) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_TRUE(qv_api_init(rt));
    std::string in_extra = extra.path.string() + "/" + file;
    // The file carries the probe name while the library inside is testlib: the search goes by file
    // name, and the type found below proves which content was loaded.
    fs::copy_file(plugin("libquovix-testlib.so"), in_extra);
    made.push_back(in_extra);
    EXPECT_EQ(qv_api_load_named(name.c_str()), 0) << qv_api_last_error();
    EXPECT_EQ(qv_api_module(0)->path, in_extra);
    EXPECT_NE(qv_type_block_find(rt, "Test.Add"), nullptr);
    // The module API is bound to this runtime, so it is shut down before the runtime is destroyed.
    qv_api_shutdown();
    quovix_deinit(&rt);
}

}  // namespace
