// The file-system blocks: handles, reads, listings, and what must never hang or lie.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "bounded_call.h"
#include "library_runner.h"
#include "processor_time.h"

using namespace qvtest;

namespace {

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct FsBlocks : testing::Test {
    library_runtime lr{"quovix-fs"};
    temp_dir dir;
    void SetUp() override {
        ASSERT_NE(lr.lib, nullptr);
        ASSERT_FALSE(dir.path.empty());
        qv_path_set_base(nullptr);
    }
    void TearDown() override {
        qv_path_set_base(nullptr);
        // Handles are process-wide: close whatever a case left open.
        block_runner close_block(lr, "FS.Close");
        for (int h = 1; h <= 64; ++h) close_block.run({qv_value_integer(h)});
    }
};

TEST_F(FsBlocks, SixtyFourHandlesThenNoneUntilOneIsClosed) {
    write_file(dir / "f.txt", "abc");
    block_runner open(lr, "FS.Open");
    for (int i = 1; i <= 64; ++i) ASSERT_EQ(open.integer({text(dir / "f.txt")}), i);
    EXPECT_EQ(open.integer({text(dir / "f.txt")}), 0);
    block_runner close(lr, "FS.Close");
    close.run({qv_value_integer(17)});
    EXPECT_EQ(open.integer({text(dir / "f.txt")}), 17);
    EXPECT_EQ(open.integer({text("")}), 0);
}

TEST_F(FsBlocks, ReadsPieceByPieceAndTellsThePosition) {
    write_file(dir / "sete.txt", "1234567");
    block_runner open(lr, "FS.Open"), read(lr, "FS.Read"), tell(lr, "FS.Tell"),
        close(lr, "FS.Close");
    int64_t h = open.integer({text(dir / "sete.txt")});
    ASSERT_GT(h, 0);
    EXPECT_EQ(read.text({qv_value_integer(h), qv_value_integer(5)}), "12345");
    EXPECT_EQ(tell.integer({qv_value_integer(h)}), 5);
    EXPECT_EQ(read.text({qv_value_integer(h), qv_value_integer(5)}), "67");
    EXPECT_EQ(read.text({qv_value_integer(h), qv_value_integer(5)}), "");
    close.run({qv_value_integer(h)});
    EXPECT_EQ(tell.integer({qv_value_integer(h)}), -1);

    // bytes 0, a negative count or one past the end read the rest; reals are truncated,
    // and numbers no integer can hold are read without an undefined conversion.
    struct Case {
        qv_value handle;
        qv_value bytes;
        const char* expected;
    } cases[] = {
        {qv_value_integer(0), qv_value_integer(0), nullptr},
        {qv_value_real(0.9), qv_value_integer(0), "1234567"},
        {qv_value_integer(0), qv_value_integer(-3), "1234567"},
        {qv_value_integer(0), qv_value_real(1e300), "1234567"},
        {qv_value_integer(0), qv_value_real(-1e300), "1234567"},
        {qv_value_integer(0), qv_value_real(NAN), "1234567"},
        {qv_value_integer(0), qv_value_real(2.9), "12"},
    };
    for (Case& c : cases) {
        int64_t fresh = open.integer({text(dir / "sete.txt")});
        qv_value handle = c.handle.kind == QV_REAL
                              ? qv_value_real(static_cast<double>(fresh) + c.handle.payload.r)
                              : qv_value_integer(fresh);
        if (!c.expected) continue;
        EXPECT_EQ(read.text({handle, c.bytes}), c.expected);
        close.run({qv_value_integer(fresh)});
    }
    // A handle given as text, or as a real no handle can be, is invalid.
    int64_t fresh = open.integer({text(dir / "sete.txt")});
    EXPECT_EQ(read.text({text(std::to_string(fresh)), qv_value_integer(0)}), "");
    EXPECT_EQ(read.text({qv_value_real(1e300), qv_value_integer(0)}), "");
    EXPECT_EQ(read.text({qv_value_real(NAN), qv_value_integer(0)}), "");
    EXPECT_EQ(tell.integer({qv_value_real(-1e300)}), -1);
}

TEST_F(FsBlocks, WriteThroughAReadOnlyHandleIsAnError) {
    write_file(dir / "f.txt", "original");
    block_runner open(lr, "FS.Open"), write(lr, "FS.Write");
    int64_t h = open.integer({text(dir / "f.txt")});
    ASSERT_GT(h, 0);
    write.run({qv_value_integer(h), text("novo")});
    EXPECT_EQ(write.error(), "arquivo aberto só para leitura");
    EXPECT_EQ(read_file(dir / "f.txt"), "original");
    write.run({qv_value_integer(63), text("novo")});  // a free slot: nothing happens
    EXPECT_EQ(write.error(), "");
}

TEST_F(FsBlocks, AppendAddsTextAndReportsWhatDidNotReachTheFile) {
    block_runner append(lr, "FS.Append");
    append.run({text(dir / "log.txt"), text("um ")});
    append.run({text(dir / "log.txt"), text("dois")});
    EXPECT_EQ(append.error(), "");
    EXPECT_EQ(read_file(dir / "log.txt"), "um dois");
    // A file that cannot be opened for writing is named with the system's reason.
    write_file(dir / "fechado.txt", "guardado");
    ASSERT_EQ(chmod((dir / "fechado.txt").c_str(), 0444), 0);
    int probe = open((dir / "fechado.txt").c_str(), O_WRONLY);  // the superuser may write it
    bool can_override = probe >= 0;
    if (probe >= 0) close(probe);
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir / "sem/pasta/log.txt", ENOENT}, {dir / "fechado.txt", EACCES}};
    for (const Case& c : cases) {
        if (c.error == EACCES && can_override) continue;
        SCOPED_TRACE(c.path);
        append.run({text(c.path), text("x")});
        EXPECT_EQ(append.error(),
                  "não abriu '" + c.path + "' para gravar: " + std::strerror(c.error));
        if (c.error == EACCES) {
            EXPECT_EQ(read_file(c.path), "guardado");
        }
    }
}

// Files that report a size of 0 (those under /proc) are read to their end, whole or piece
// by piece, by every block that reads a file.
TEST_F(FsBlocks, FilesThatReportNoSizeAreReadToTheEnd) {
    const std::string status = "/proc/self/status";
    const std::string pid_line = "\nPid:\t" + std::to_string(getpid()) + "\n";
    block_runner read_text(lr, "FS.ReadText"), open(lr, "FS.Open"), read(lr, "FS.Read");
    auto whole_by_handle = [&](int64_t piece) {
        int64_t h = open.integer({text(status)});
        std::string all;
        for (int i = 0; i < 100000; ++i) {
            std::string got = read.text({qv_value_integer(h), qv_value_integer(piece)});
            if (got.empty()) break;
            all += got;
            if (piece < 1) break;
        }
        return all;
    };
    struct Case {
        const char* what;
        std::function<std::string()> read_whole;
    } cases[] = {
        {"FS.ReadText", [&] { return read_text.text({text(status)}); }},
        {"FS.Read of the rest", [&] { return whole_by_handle(0); }},
        {"FS.Read of more than there is", [&] { return whole_by_handle(1 << 20); }},
        {"FS.Read in pieces of 7", [&] { return whole_by_handle(7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = c.read_whole();
        EXPECT_EQ(got.rfind("Name:\t", 0), 0u) << got.substr(0, 80);
        EXPECT_NE(got.find(pid_line), std::string::npos);
        EXPECT_GT(got.size(), 200u);
        EXPECT_EQ(got.back(), '\n');
    }
}

// A read the system fails is an error with its reason and the empty text, never what came
// before it as if the file ended there. The rows fail at once: the loopback's speed, which
// the network driver refuses to give, and this process's memory read from address 0.
TEST_F(FsBlocks, AReadTheSystemFailsIsAnErrorNotTheEndOfTheFile) {
    block_runner read_text(lr, "FS.ReadText"), open_block(lr, "FS.Open"), read(lr, "FS.Read"),
        close_block(lr, "FS.Close");
    std::string skipped;
    for (const std::string path : {"/sys/class/net/lo/speed", "/proc/self/mem"}) {
        SCOPED_TRACE(path);
        // The reason this machine gives, read here first: a machine without the file, or
        // whose kernel reads it, cannot show the fault.
        int fd = open(path.c_str(), O_RDONLY);
        char byte;
        ssize_t probe = fd >= 0 ? ::read(fd, &byte, 1) : 0;
        int error = errno;
        if (fd >= 0) close(fd);
        if (fd < 0 || probe >= 0) {
            skipped += " " + path + (fd < 0 ? " is missing;" : " reads without an error;");
            continue;
        }
        std::string reason = std::strerror(error);
        EXPECT_EQ(read_text.text({text(path)}), "");
        EXPECT_EQ(read_text.error(), "não leu '" + path + "': " + reason);
        for (int64_t bytes : {0, 7}) {
            int64_t h = open_block.integer({text(path)});
            ASSERT_GT(h, 0);
            EXPECT_EQ(read.text({qv_value_integer(h), qv_value_integer(bytes)}), "") << bytes;
            EXPECT_EQ(read.error(), "falha ao ler o arquivo: " + reason) << bytes;
            close_block.run({qv_value_integer(h)});
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "not shown here:" << skipped;
}

// A read that fails half way: a handle on this process's memory, placed a few bytes before
// a page no read can reach (a file's mapping past the file's end), gets those bytes and then
// the failure, which the block reports instead of the bytes. Placed where the whole piece
// can be read, the same handle reads it.
TEST_F(FsBlocks, AReadThatFailsHalfWayIsAnErrorNotAShortPiece) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string backing = dir / "uma-pagina.bin";
    write_file(backing, std::string(page, 'q'));
    int backing_fd = open(backing.c_str(), O_RDONLY);
    ASSERT_GE(backing_fd, 0);
    void* mapped = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, backing_fd, 0);
    close(backing_fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const std::string memory = "/proc/" + std::to_string(getpid()) + "/mem";

    // The kernel's own answer at the edge: 100 bytes, then an error.
    int fd = open(memory.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char edge[200];
    ssize_t first = pread(fd, edge, sizeof edge, static_cast<off_t>(start + page - 100));
    ssize_t second = pread(fd, edge, sizeof edge, static_cast<off_t>(start + page));
    int error = errno;
    close(fd);
    ASSERT_EQ(first, 100);
    ASSERT_EQ(second, -1);

    block_runner open_block(lr, "FS.Open"), read(lr, "FS.Read"), close_block(lr, "FS.Close");
    // The handle's descriptor, found by its name, is moved to the place before any read.
    auto handle_at = [&](uintptr_t place) -> int64_t {
        int64_t h = open_block.integer({text(memory)});
        int placed = 0;
        DIR* fds = opendir("/proc/self/fd");
        while (dirent* e = fds ? readdir(fds) : nullptr) {
            char link[PATH_MAX];
            std::string name = "/proc/self/fd/" + std::string(e->d_name);
            ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
            if (n < 0 || std::string(link, static_cast<size_t>(n)) != memory) continue;
            placed += lseek(std::atoi(e->d_name), static_cast<off_t>(place), SEEK_SET) != -1;
        }
        if (fds) closedir(fds);
        EXPECT_EQ(placed, 1);
        return h;
    };
    struct Case {
        uintptr_t place;
        int64_t bytes;
        std::string text, error;
    };
    const std::string failed = "falha ao ler o arquivo: " + std::string(std::strerror(error));
    const Case cases[] = {
        {start + page - 100, 0, "", failed},
        {start + page - 100, 1000, "", failed},
        {start + page - 100, 100, std::string(100, 'q'), ""},
        {start, 1000, std::string(1000, 'q'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.place - start) + ", " + std::to_string(c.bytes));
        int64_t h = handle_at(c.place);
        ASSERT_GT(h, 0);
        EXPECT_EQ(read.text({qv_value_integer(h), qv_value_integer(c.bytes)}), c.text);
        EXPECT_EQ(read.error(), c.error);
        close_block.run({qv_value_integer(h)});
    }
    munmap(mapped, 2 * page);
}

TEST_F(FsBlocks, ListsFoldersIgnoringCase) {
    std::string folder = dir / "lista";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const char* name : {"b.txt", "A.txt", ".oculto"}) write_file(folder + "/" + name, "x");
    block_runner list(lr, "FS.ListDir"), count(lr, "FS.ListCount"), item(lr, "FS.ListItem");
    EXPECT_EQ(list.text({text(folder)}), R"([".oculto","A.txt","b.txt"])");
    EXPECT_EQ(count.integer({text(folder)}), 3);
    struct Case {
        qv_value index;
        const char* expected;
    } cases[] = {{qv_value_integer(1), ".oculto"}, {qv_value_integer(3), "b.txt"},
                 {qv_value_real(2.5), "A.txt"},    {qv_value_integer(0), ""},
                 {qv_value_integer(4), ""},        {qv_value_real(1e300), ""},
                 {qv_value_real(-1e300), ""}};
    for (Case& c : cases) EXPECT_EQ(item.text({text(folder), c.index}), c.expected);
    EXPECT_EQ(count.integer({text(dir / "nao-existe")}), 0);
    EXPECT_EQ(list.text({text(dir / "nao-existe")}), "[]");
}

TEST_F(FsBlocks, ExistenceTests) {
    write_file(dir / "f.txt", "x");
    block_runner exists(lr, "FS.Exists"), is_file(lr, "FS.IsFile"), is_dir(lr, "FS.IsDir");
    struct Case {
        std::string path;
        int64_t exists, file, folder;
    } cases[] = {{"", 0, 0, 0},
                 {".", 1, 0, 1},
                 {dir.path, 1, 0, 1},
                 {dir / "f.txt", 1, 1, 0},
                 {dir / "nada", 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(exists.integer({text(c.path)}), c.exists) << c.path;
        EXPECT_EQ(is_file.integer({text(c.path)}), c.file) << c.path;
        EXPECT_EQ(is_dir.integer({text(c.path)}), c.folder) << c.path;
    }
}

// Every block of the library takes a relative name from the project's folder: the tests
// and the listings find what the reads find, and the empty name lists the project's folder.
TEST_F(FsBlocks, EveryBlockResolvesAgainstTheProjectFolder) {
    write_file(dir / "so-no-projeto.txt", "do projeto");
    qv_path_set_base(dir.path.c_str());
    block_runner read_text(lr, "FS.ReadText"), exists(lr, "FS.Exists"), open(lr, "FS.Open"),
        is_file(lr, "FS.IsFile"), is_dir(lr, "FS.IsDir"), count(lr, "FS.ListCount"),
        item(lr, "FS.ListItem");
    EXPECT_EQ(read_text.text({text("so-no-projeto.txt")}), "do projeto");
    EXPECT_GT(open.integer({text("so-no-projeto.txt")}), 0);
    EXPECT_EQ(exists.integer({text("so-no-projeto.txt")}), 1);
    EXPECT_EQ(is_file.integer({text("so-no-projeto.txt")}), 1);
    EXPECT_EQ(is_dir.integer({text(".")}), 1);
    EXPECT_EQ(count.integer({text("")}), 1);
    EXPECT_EQ(item.text({text(""), qv_value_integer(1)}), "so-no-projeto.txt");
}

TEST_F(FsBlocks, APathTooLongForItsBufferIsRefusedNotCut) {
    std::string base = "/" + std::string(1000, 'p');
    qv_path_set_base(base.c_str());
    block_runner read_text(lr, "FS.ReadText");
    EXPECT_EQ(read_text.text({text(std::string(120, 'n'))}), "");
    EXPECT_NE(read_text.error().find("caminho longo demais"), std::string::npos)
        << read_text.error();
}

// A FIFO would block a plain open; a 64 GiB file would not fit a text. Both answer with a
// message at once: no wait on the FIFO (which lasts until a writer comes, so a generous limit
// still catches it) and no read past the cap, counted in processor time, which a busy machine
// does not inflate: reading the 64 MiB of the cap costs a fraction of the bound, reading the
// whole (sparse) file a thousand times that.
TEST_F(FsBlocks, FifoAndHugeFileGiveTheirMessagesAtOnce) {
    std::string fifo = dir / "fila";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sparse = dir / "grande.bin";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, int64_t{64} << 30), 0);
    close(fd);

    struct Case {
        const char* type;
        std::string path;
        const char* message;
    } cases[] = {{"FS.ReadText", fifo, "não é um arquivo comum"},
                 {"FS.Open", fifo, "não é um arquivo comum"},
                 {"FS.Append", fifo, "não é um arquivo comum"},
                 {"FS.ReadText", sparse, "lidos só os primeiros"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.path);
        block_runner b(lr, c.type);
        int64_t handle = -1;
        std::string error;
        double cost = processor_seconds_of([&] {
            EXPECT_TRUE(returns_within(
                [&] {
                    handle = b.run({text(c.path), text("x")}).payload.i;
                    error = b.error();
                },
                {fifo}));
        });
        EXPECT_LT(cost, 10.0) << "processor seconds";
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        if (std::string(c.type) == "FS.Open") {
            EXPECT_EQ(handle, 0);
        }
    }

    // A piece read through a handle is capped the same way.
    block_runner open_block(lr, "FS.Open"), read(lr, "FS.Read");
    int64_t h = open_block.integer({text(sparse)});
    ASSERT_GT(h, 0);
    double cost = processor_seconds_of([&] { read.run({qv_value_integer(h), qv_value_integer(0)}); });
    EXPECT_LT(cost, 10.0) << "processor seconds";
    EXPECT_NE(read.error().find("limite"), std::string::npos) << read.error();
    block_runner tell(lr, "FS.Tell");
    EXPECT_EQ(tell.integer({qv_value_integer(h)}), int64_t{64} << 20);
}

// A text cut at the cap never ends inside a character.
TEST_F(FsBlocks, ACappedTextEndsOnACharacterBoundary) {
    std::string path = dir / "acentos.txt";
    std::string body((64 << 20) - 1, 'a');
    body += "é";  // its second byte lies past the cap
    body += "fim";
    write_file(path, body);
    block_runner read_text(lr, "FS.ReadText");
    std::string got = read_text.text({text(path)});
    EXPECT_EQ(got.size(), static_cast<size_t>((64 << 20) - 1));
    EXPECT_EQ(got.back(), 'a');
}

}  // namespace
