// Block metadata: rows, source file lookup, definition lines and line reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quovix.h"
#include "quovix/meta.h"

namespace fs = std::filesystem;

namespace {

const std::string k_fixture = std::string(QV_SOURCE_DIR) + "/tests/data/meta/sample_blocks.c";

// A scratch directory that is removed, and the working directory restored, afterwards.
struct Scratch {
    fs::path dir;
    fs::path old_cwd = fs::current_path();
    Scratch() {
        dir = fs::temp_directory_path() /
              ("qv-meta-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() {
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    fs::path write(const std::string& relative, const std::string& text) {
        fs::path p = dir / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // The test library's plug-in copied into <folder>/build, as a library's own folder holds
    // it; the folder.
    fs::path put_testlib(const std::string& folder) {
        fs::path own = dir / folder;
        fs::create_directories(own / "build");
        fs::copy_file(fs::path(QV_BINARY_DIR) / "tests/plugins/libquovix-testlib.so",
                      own / "build/libquovix-testlib.so");
        return own;
    }
};

// A runtime with the host API up, for the libraries a test loads; shut down at the end.
struct Host {
    qv_rt* rt = nullptr;
    bool up = false;
    Host() { up = quovix_init(&rt, nullptr) && qv_api_init(rt); }
    ~Host() {
        if (up) qv_api_shutdown();
        if (rt) quovix_deinit(&rt);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

struct Meta : ::testing::Test {
    void SetUp() override { qv_meta_clear(); }
    void TearDown() override { qv_meta_clear(); }
};

TEST_F(Meta, DeclaringAgainReplacesOnlyTheGivenFields) {
    qv_meta_declare("Soma.A", "eval_soma", "src/a.c", "Soma dois numeros");
    qv_meta_declare("Soma.A", "eval_soma2", nullptr, nullptr);
    qv_meta_declare(nullptr, "x", "y", "z");
    ASSERT_EQ(qv_meta_count(), 1u);
    const qv_meta* row = qv_meta_find("Soma.A");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->function, "eval_soma2");
    EXPECT_STREQ(row->source, "src/a.c");
    EXPECT_STREQ(row->description, "Soma dois numeros");
    EXPECT_EQ(qv_meta_at(1), nullptr);
    EXPECT_EQ(qv_meta_find("Outro"), nullptr);
}

TEST_F(Meta, LineOfTheFirstWholeNameFollowedByAParenthesis) {
    struct Case {
        const char* function;
        int32_t line;
    } cases[] = {
        {"eval_soma", 7},  // not the comment, eval_soma_total, my_eval_soma, xeval_soma or eval_soma2
        {"eval_dobro", 10},  // the call above the definition comes first
        {"usa", 10},        {"eval_nada", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        qv_meta row{"T", c.function, k_fixture.c_str(), ""};
        EXPECT_EQ(qv_meta_line(&row), c.line) << c.function;
    }
    qv_meta missing{"T", "eval_soma", "nao/existe.c", ""};
    EXPECT_EQ(qv_meta_line(&missing), -1);
    qv_meta no_source{"T", "eval_soma", nullptr, ""};
    EXPECT_EQ(qv_meta_line(&no_source), -1);
    EXPECT_EQ(qv_meta_line(nullptr), -1);
}

TEST_F(Meta, LineNumbersStayRightPastVeryLongLines) {
    Scratch s;
    fs::path p = s.write("long.c", std::string(5000, 'x') + "\r\n// next\r\nint alvo(void) {}\r\n");
    qv_meta row{"T", "alvo", nullptr, ""};
    std::string path = p.string();
    row.source = path.c_str();
    EXPECT_EQ(qv_meta_line(&row), 3);
    char buffer[64];
    EXPECT_EQ(qv_meta_read_lines(&row, 2, 5, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "// next\nint alvo(void) {}");  // carriage returns removed
}

TEST_F(Meta, ReadLinesCopiesWholeLinesThatFit) {
    Scratch s;
    std::string path = s.write("six.c", "aaaaaa\nbbbbbb\ncccccc\n").string();
    qv_meta row{"T", "f", path.c_str(), ""};
    struct Case {
        int32_t first, count;
        size_t size;
        int32_t copied;
        const char* text;
    } cases[] = {
        {1, 3, 10, 1, "aaaaaa"},  // 6 + 6 + 2 does not fit in 10
        {1, 3, 14, 1, "aaaaaa"},  // 6 + 6 + 2 = 14 must be below the size
        {1, 3, 15, 2, "aaaaaa\nbbbbbb"},
        {1, 3, 21, 2, "aaaaaa\nbbbbbb"},
        {1, 3, 22, 3, "aaaaaa\nbbbbbb\ncccccc"},
        {2, 1, 64, 1, "bbbbbb"},
        {2, 9, 64, 2, "bbbbbb\ncccccc"},
        {1, 3, 7, 0, ""},  // 6 + 1 is not below 7
        {4, 1, 64, 0, ""},
        {0, 1, 64, 0, ""},
        {1, 0, 64, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(qv_meta_read_lines(&row, c.first, c.count, buffer, c.size), c.copied)
            << c.first << " " << c.count << " " << c.size;
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(qv_meta_read_lines(nullptr, 1, 1, nullptr, 0), 0);
    char buffer[8] = "xxxxxxx";
    qv_meta missing{"T", "f", "nao/existe.c", ""};
    EXPECT_EQ(qv_meta_read_lines(&missing, 1, 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Meta, ResolveTriesThePathThenParentsThenLibraryFolders) {
    Scratch s;
    s.write("work/a/b/src/direct.c", "direct");
    s.write("work/src/up.c", "up");
    s.write("work/a/b/libraries/quovix-x/src/lib.c", "lib");
    s.write("work/a/b/libraries/.hidden/src/hidden.c", "hidden");
    s.write("work/a/libraries/quovix-y/src/parent_lib.c", "parent");
    fs::create_directories(s.dir /
                           "work/a/b/libraries/quovix-z/src/dir.c");  // a folder, not a file
    fs::current_path(s.dir / "work/a/b");

    struct Case {
        const char* source;
        const char* resolved;  // null: not found
    } cases[] = {
        {"src/direct.c", "src/direct.c"},
        {"src/up.c", "../../src/up.c"},
        {"src/lib.c", "libraries/quovix-x/src/lib.c"},
        {"src/parent_lib.c", "../libraries/quovix-y/src/parent_lib.c"},
        {"src/hidden.c", nullptr},
        {"src/dir.c", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[256] = "x";
        bool ok = qv_meta_resolve_file(c.source, buffer, sizeof buffer);
        EXPECT_EQ(ok, c.resolved != nullptr) << (c.source ? c.source : "(null)");
        EXPECT_STREQ(buffer, c.resolved ? c.resolved : "");
    }
    char tiny[8];
    EXPECT_FALSE(qv_meta_resolve_file("src/lib.c", tiny, sizeof tiny));  // would not fit
    EXPECT_STREQ(tiny, "");
    std::string huge(2000, 'a');
    char buffer[64];
    EXPECT_FALSE(qv_meta_resolve_file(huge.c_str(), buffer, sizeof buffer));

    // Rows resolve the same way, so the code tab finds a library's source from the build folder.
    s.write("work/a/b/libraries/quovix-x/src/blocks.c", "\nint eval_x (void);\n");
    qv_meta row{"X.Y", "eval_x", "src/blocks.c", ""};
    EXPECT_EQ(qv_meta_line(&row), 2);
}

// From a working folder that holds no sources, a row's path is looked for beside the library
// files loaded (the library's own folder above its build/, then the file's folder) and in the
// libraries of the tree the program sits in.
TEST_F(Meta, ResolveLooksBesideLoadedLibrariesAndTheProgram) {
    Scratch s;
    fs::path folder = s.put_testlib("minha-lib");
    s.write("minha-lib/src/only_here.c", "\nint eval_here (void);\n");
    s.write("minha-lib/build/flat.c", "flat");
    fs::create_directories(s.dir / "away");
    fs::current_path(s.dir / "away");
    char buffer[1200];
    EXPECT_FALSE(qv_meta_resolve_file("src/only_here.c", buffer, sizeof buffer));

    Host host;
    ASSERT_TRUE(host.up);
    ASSERT_GE(qv_api_load((folder / "build/libquovix-testlib.so").c_str()), 0)
        << qv_api_last_error();
    struct Case {
        const char* source;
        fs::path file;  // empty: not found
    } cases[] = {
        {"src/only_here.c", folder / "src/only_here.c"},
        {"flat.c", folder / "build/flat.c"},
        {"src/none.c", {}},
        // the program's tree: the sources of the built-in libraries
        {"src/qv_variables.cpp",
         fs::path(QV_SOURCE_DIR) / "libraries/quovix-variables/src/qv_variables.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        bool found = qv_meta_resolve_file(c.source, buffer, sizeof buffer);
        ASSERT_EQ(found, !c.file.empty()) << buffer;
        if (found) {
            EXPECT_TRUE(fs::equivalent(buffer, c.file)) << buffer;
        }
    }
    qv_meta row{"X.Here", "eval_here", "src/only_here.c", ""};
    EXPECT_EQ(qv_meta_line(&row), 2);
}

// A row a library declared is looked for in that library's folder alone: a file of the same
// path in another library's folder (first in the working folder's libraries/) is never
// opened; a file of its own that lacks the function gives way to its own source that holds
// it; with neither, the row has no file.
TEST_F(Meta, ALibrarysRowIsFoundInItsOwnFolderAlone) {
    Scratch s;
    fs::path own = s.put_testlib("libraries/quovix-testlib");
    s.write("libraries/aaa-outra/src/testlib.cpp", "int eval_const(int);\nint eval_add(int);\n");
    fs::current_path(s.dir);

    Host host;
    ASSERT_TRUE(host.up);
    ASSERT_GE(qv_api_load("libraries/quovix-testlib/build/libquovix-testlib.so"), 0)
        << qv_api_last_error();
    const qv_meta* row = qv_meta_find("Test.Const");
    ASSERT_NE(row, nullptr);
    ASSERT_STREQ(row->source, "src/testlib.cpp");
    ASSERT_STREQ(row->function, "eval_const");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // below the library's folder
        fs::path found;                                          // empty: no file
        int32_t line;
    } cases[] = {
        {"its own file",
         {{"src/testlib.cpp", "\n\nint eval_const (int);\n"}},
         own / "src/testlib.cpp",
         3},
        {"its file lacks the function",
         {{"src/testlib.cpp", "int other(int);\n"},
          {"src/a.h", "int eval_const(int);\n"},
          {"src/z.cpp", "\nint eval_const(int x) { return x; }\n"}},
         own / "src/z.cpp",
         2},
        {"no file of its own", {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(own / "src");
        for (const auto& [path, text] : c.files) s.write("libraries/quovix-testlib/" + path, text);
        char buffer[1200];
        bool found = qv_meta_row_file(row, buffer, sizeof buffer);
        ASSERT_EQ(found, !c.found.empty()) << buffer;
        if (found) {
            EXPECT_TRUE(fs::equivalent(buffer, c.found)) << buffer;
        }
        EXPECT_EQ(qv_meta_line(row), c.line);
        char text[200];
        EXPECT_EQ(qv_meta_read_lines(row, 1, 1, text, sizeof text), found ? 1 : 0);
    }
}

}  // namespace
