// The atomic writer's permissions: a new file gets what the umask allows, an existing one
// keeps its mode, and a save never changes the umask other threads create files with. What
// is not a regular file is never replaced, and a pipe nobody reads never holds the saver, nor
// does one whose reader holds it open without reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>

#include "quovix/util/atomic_file.h"
#include "../fixtures/bounded_call.h"
#include "../fixtures/shell.h"

namespace {

using quovix::util::write_failure_reason;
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

// Makes a FIFO at path and opens its reading end (without blocking); -1 on failure.
int fifo_with_reader(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// What a save onto a pipe answered, and whether it answered before the deadline. A save
// still waiting after a generous deadline is set free by draining the pipe, so a fault fails
// the test instead of hanging it.
struct pipe_save {
    write_status status = write_status::ok;
    int reason = 0;
    bool in_time = false;
};

pipe_save save_onto(const std::string& fifo, const std::string& data, int reader,
                    std::chrono::seconds deadline) {
    pipe_save out;
    auto done = std::async(std::launch::async, [&] {
        out.status = write_file_atomic(fifo.c_str(), data.data(), data.size(), ".t-");
        out.reason = out.status == write_status::ok ? 0 : errno;
    });
    out.in_time = done.wait_for(deadline) == std::future_status::ready;
    char sink[65536];
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (read(reader, sink, sizeof sink) <= 0) usleep(10000);
    done.get();
    return out;
}

// The reader holds the pipe open and reads nothing: the save fails after a short stall with
// a reason that says so, instead of holding the thread until the reader reads.
TEST(AtomicFile, APipeWhoseReaderDoesNotReadFailsAtOnceWithTheReason) {
    temp_dir dir;
    std::string fifo = dir.file("cano");
    int reader = fifo_with_reader(fifo);
    ASSERT_GE(reader, 0);
    std::string data(1 << 20, 'p');  // far past what the pipe holds
    // The deadline leaves a loaded machine room; a save that waits on the reader never ends.
    pipe_save got = save_onto(fifo, data, reader, std::chrono::seconds(30));
    close(reader);
    EXPECT_TRUE(got.in_time) << "the save waited on the reader";
    EXPECT_EQ(got.status, write_status::failed);
    EXPECT_EQ(got.reason, ETIMEDOUT) << std::strerror(got.reason);
    EXPECT_STREQ(write_failure_reason(got.reason), "o leitor parou de ler (1 s sem avanço)");
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The reader takes a little now and then, never stalling long enough for the stall bound:
// the whole save is bounded all the same, and fails with a reason that says so, instead of
// holding the thread for minutes.
TEST(AtomicFile, APipeWhoseReaderReadsTooSlowlyFailsWithTheReason) {
    temp_dir dir;
    std::string fifo = dir.file("cano");
    int reader = fifo_with_reader(fifo);
    ASSERT_GE(reader, 0);
    std::atomic<bool> stop{false};
    // 4 KiB every tenth of a second: some 40 KB/s, far below the least rate, with reads ten
    // times as often as the stall bound, so that a busy machine's late wake-ups stay clear of it.
    std::thread slow([&] {
        char buf[4096];
        while (!stop) {
            if (read(reader, buf, sizeof buf) < 0) usleep(1000);
            for (int i = 0; i < 10 && !stop; ++i) usleep(10000);
        }
    });
    std::string data(4 << 20, 'p');  // 100 s at that rate
    pipe_save got = save_onto(fifo, data, reader, std::chrono::seconds(30));
    stop = true;
    slow.join();
    close(reader);
    EXPECT_TRUE(got.in_time) << "the save waited on the reader";
    EXPECT_EQ(got.status, write_status::failed);
    EXPECT_EQ(got.reason, ETIME) << std::strerror(got.reason);
    EXPECT_STREQ(write_failure_reason(got.reason),
                 "o leitor lê devagar demais (menos de 512 KB/s)");
}

// A reader that keeps reading gets every byte, however much more than the pipe holds.
TEST(AtomicFile, APipeWhoseReaderReadsGetsTheWholeText) {
    temp_dir dir;
    std::string fifo = dir.file("cano");
    int reader = fifo_with_reader(fifo);
    ASSERT_GE(reader, 0);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[8192];
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && received.size() < data.size() &&
               std::chrono::steady_clock::now() < give_up) {
            ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
            else
                usleep(2000);  // a slow reader: the writer waits for room many times
        }
    });
    write_status status = write_file_atomic(fifo.c_str(), data.data(), data.size(), ".t-");
    int reason = errno;
    if (status != write_status::ok) stop = true;
    drain.join();
    close(reader);
    EXPECT_EQ(status, write_status::ok) << std::strerror(reason);
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

}  // namespace
