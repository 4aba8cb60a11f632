// The one reader of files the user names reads to the end within its cap, whatever size the
// system reports, and says why it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "quovix/util/regular_file.h"
#include "../fixtures/process.h"
#include "../fixtures/shell.h"

namespace {

struct read_result {
    bool ok;
    std::string text;  // the bytes, or the reason
};

read_result read(const std::string& path, int64_t cap) {
    size_t length = 0;
    const char* why = "";
    char* data = quovix::util::read_regular_file(path.c_str(), cap, &length, &why);
    if (!data) return {false, why};
    read_result r{true, std::string(data, length)};
    std::free(data);
    return r;
}

TEST(RegularFile, ReadsToTheEndWithinTheCap) {
    qvtest::temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    auto make = [&](const std::string& name, size_t bytes) {
        std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
        return dir / name;
    };
    struct Case {
        std::string path;
        int64_t cap;
        bool ok;
        size_t length;       // when ok
        const char* reason;  // when not
    };
    const Case cases[] = {
        {make("vazio", 0), 10, true, 0, ""},
        {make("cheio", 10), 10, true, 10, ""},
        {make("passa", 11), 10, false, 0, "arquivo grande demais"},
        // Past the first guess of the buffer, the growth stops at the cap.
        {make("grande", 100000), 100000, true, 100000, ""},
        {make("maior", 100001), 100000, false, 0, "arquivo grande demais"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        read_result r = read(c.path, c.cap);
        EXPECT_EQ(r.ok, c.ok) << r.text;
        if (c.ok) EXPECT_EQ(r.text, std::string(c.length, 'x'));
        else EXPECT_EQ(r.text, c.reason);
    }
}

// Files under /proc report a size of 0 and hold text all the same: read as an empty text,
// they passed for empty files.
TEST(RegularFile, AFileReportingSizeZeroIsReadWhole) {
    read_result r = read("/proc/self/status", 1 << 20);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text.rfind("Name:", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("\nPid:"), std::string::npos);
    read_result small = read("/proc/self/status", 16);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.text, "arquivo grande demais");
}

// A Unix socket fails to open with ENXIO, which the system words as a missing device.
TEST(RegularFile, WhatIsNotARegularFileIsSaidToBeSo) {
    qvtest::temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string socket_path = dir / "s";
    ASSERT_TRUE(qvtest::make_unix_socket(socket_path)) << socket_path;
    std::string fifo = dir / "f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int flags;
        const char* reason;
    };
    const Case cases[] = {
        {socket_path, O_RDONLY, "não é um arquivo comum"},
        {socket_path, O_WRONLY | O_APPEND, "não é um arquivo comum"},
        {fifo, O_RDONLY, "não é um arquivo comum"},
        {fifo, O_WRONLY | O_APPEND, "não é um arquivo comum"},  // no reader: ENXIO too
        {dir.path, O_RDONLY, "é uma pasta"},
        {dir.path, O_WRONLY | O_APPEND, "é uma pasta"},
        {dir / "nada", O_RDONLY, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
        const char* why = "";
        int fd = quovix::util::open_regular_as(c.path.c_str(), c.flags, 0600, nullptr, &why);
        EXPECT_EQ(fd, -1);
        EXPECT_STREQ(why, c.reason);
    }
}

}  // namespace
