// The atomic writer's permissions: a new file gets what the umask allows, an existing one
// keeps its mode, and a save never changes the umask other threads create files with. What
// is not a regular file is never replaced, and a pipe nobody reads never holds the saver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "quovix/util/atomic_file.h"
#include "../fixtures/bounded_call.h"
#include "../fixtures/shell.h"

namespace {

using quovix::util::write_file_atomic;
using quovix::util::write_status;

struct temp_dir {
    std::string path;
    temp_dir() {
        std::string pattern = qvtest::temp_root() + "/qv-util-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char* name) const { return path + "/" + name; }
};

struct umask_guard {
    mode_t old;
    explicit umask_guard(mode_t mask) : old(umask(mask)) {}
    ~umask_guard() { umask(old); }
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, NewFileGetsTheModeTheUmaskAllows) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    for (const Case& c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{0, 0666}}) {
        temp_dir dir;
        umask_guard guard(c.mask);
        std::string path = dir.file("novo.txt");
        ASSERT_EQ(write_file_atomic(path.c_str(), "abc", 3, ".qv-test-"), write_status::ok);
        EXPECT_EQ(mode_of(path), c.mode) << std::oct << "umask " << c.mask;
        EXPECT_EQ(umask(c.mask), c.mask);  // the save left the umask as it was
    }
}

TEST(AtomicFile, ExistingFileKeepsItsMode) {
    temp_dir dir;
    umask_guard guard(077);
    std::string path = dir.file("velho.txt");
    ASSERT_EQ(write_file_atomic(path.c_str(), "um", 2, ".qv-test-"), write_status::ok);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    ASSERT_EQ(write_file_atomic(path.c_str(), "dois", 4, ".qv-test-"), write_status::ok);
    EXPECT_EQ(mode_of(path), 0664u);
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[8] = "";
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(text, "dois");
}

// Files other threads create while saves run get the process umask, never a wider mode.
TEST(AtomicFile, SavesNeverWidenFilesOtherThreadsCreate) {
    temp_dir dir;
    umask_guard guard(022);
    std::atomic<bool> done{false};
    std::string saved = dir.file("salvo.txt");
    std::thread saver([&] {
        for (int i = 0; i < 150; ++i) write_file_atomic(saved.c_str(), "x", 1, ".qv-test-");
        done = true;
    });
    int wide = 0, made = 0;
    std::string other = dir.file("outro.txt");
    while (!done) {
        int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) continue;
        close(fd);
        ++made;
        if (mode_of(other) != 0644) ++wide;
        unlink(other.c_str());
    }
    saver.join();
    EXPECT_GT(made, 0);
    EXPECT_EQ(wide, 0);
}

TEST(AtomicFile, TargetsThatAreNotRegularFilesAreNeverReplaced) {
    temp_dir dir;
    std::string fifo = dir.file("cano"), folder = dir.file("pasta");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        write_status status;
        int reason;
    } cases[] = {
        {fifo, write_status::no_open, ENXIO},  // nobody reads it: refused, not waited on
        {folder, write_status::no_open, EISDIR},
        {"/dev/null", write_status::ok, 0},  // written in place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        write_status got = write_status::ok;
        int reason = 0;
        EXPECT_TRUE(qvtest::returns_within(
            [&] {
                got = write_file_atomic(c.path.c_str(), "abc", 3, ".t-");
                reason = got == write_status::ok ? 0 : errno;
            },
            {fifo}));
        EXPECT_EQ(got, c.status);
        EXPECT_EQ(reason, c.reason);
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
