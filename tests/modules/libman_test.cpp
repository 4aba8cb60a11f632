// The library manager: manifests found on disk, their defaults, search and categories.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "helpers.h"

namespace {

using namespace qvtest;

// Writes library.toml files into a temporary folder, has the library manager scan them, and checks
// the table it builds through row lookups, searches, category lists and installs. The manager's
// table is reached without a handle, so it is state shared by the whole process, and the tests
// count rows from index 0 and need it empty at the start. SetUp therefore binds a runtime and then
// starts the manager, and TearDown undoes both in reverse. The last test replaces the handmade
// manifests with the project's own and compares them with what Python reads.
class LibraryManager : public bound_runtime {
  protected:
    // As a member it is destroyed after TearDown has run, so the folder outlives the manager that
    // scanned it.
    temp_dir root;
    void SetUp() override {
        bound_runtime::SetUp();
        ASSERT_TRUE(qv_libman_init(rt));
    }
    void TearDown() override {
        qv_libman_shutdown();
        bound_runtime::TearDown();
    }
    // dir may have several levels, since write_file creates the missing parents: "a/b/c" gives
    // a/b/c/library.toml under root.
    void manifest(const std::string& dir, const std::string& body) {
        write_file(root / (dir + "/library.toml"), body);
    }
    // Returns the first row with that name, or null. Names need not be unique in the table, so
    // tests that repeat a name go by index instead.
    const qv_manifest* row_named(const char* name) {
        for (int i = 0; i < qv_libman_count(); ++i)
            if (std::strcmp(qv_libman_entry(i)->name, name) == 0) return qv_libman_entry(i);
        return nullptr;
    }
};

TEST_F(LibraryManager, RowsTakeTheirKeysAndDefaults) {
    manifest("x", R"([library]
name = "quovix-x"
version = "2.1.0"
category = "Texto"
description = "Descricao com AB"
color = [10, 20, 30]
bundle = "base"
[build]
shared = "build/libquovix-x.so"
static = "/opt/libquovix-x.a"
depends = "quovix-y"
)");
    manifest("bare", "[library]\nname = \"quovix-bare\"\ndark = [1, 2, 3, 4, 5]\n");
    EXPECT_EQ(qv_libman_scan(root.path.c_str(), 3), 2);
    const qv_manifest* x = row_named("quovix-x");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->version, "2.1.0");
    EXPECT_STREQ(x->category, "Texto");
    EXPECT_STREQ(x->description, "Descricao com AB");
    // Red sits in the lowest byte, and a colour of three numbers gets alpha 255: [10, 20, 30]
    // becomes 0xFF1E140A.
    EXPECT_EQ(x->color, 10u | 20u << 8 | 30u << 16 | 255u << 24);
    // No dark key was given, so the default is opaque white.
    EXPECT_EQ(x->dark, 0xFFFFFFFFu);
    // The / binds before the +, so this is the manifest's folder followed by the relative path.
    // The absolute static path below is kept as written.
    EXPECT_EQ(x->shared_library, root / "x" + "/build/libquovix-x.so");
    EXPECT_STREQ(x->static_library, "/opt/libquovix-x.a");
    EXPECT_STREQ(x->depends, "quovix-y");
    EXPECT_STREQ(x->bundle, "base");
    EXPECT_EQ(x->manifest_path, root / "x" + "/library.toml");
    EXPECT_EQ(x->directory, root / "x");
    EXPECT_FALSE(x->is_private);
    const qv_manifest* bare = row_named("quovix-bare");
    ASSERT_NE(bare, nullptr);
    // Missing text keys read as empty strings, not null.
    EXPECT_STREQ(bare->version, "");
    EXPECT_STREQ(bare->shared_library, "");
    // Only the first four of the five numbers count, the fourth as alpha: 0x04030201.
    EXPECT_EQ(bare->dark, 1u | 2u << 8 | 3u << 16 | 4u << 24);
}

TEST_F(LibraryManager, PrivateRowsAreHiddenFromSearch) {
    // The integer 1, the boolean true and the string "true" make a row private; the string "yes"
    // does not.
    struct Case {
        const char* value;
        bool is_private;
    } cases[] = {{"1", true},        {"\"true\"", true}, {"true", true},
                 {"\"yes\"", false}, {"0", false},       {"false", false}};
    int n = 0;
    for (const auto& c : cases) {
        // All six manifests share the name "p" and still give six rows. The folders p0 to p5 must
        // come out in that order, because row i is checked against cases[i].
        manifest("p" + std::to_string(n++),
                 std::string("[library]\nname = \"p\"\nprivate = ") + c.value + "\n");
    }
    ASSERT_EQ(qv_libman_scan(root.path.c_str(), 1), 6);
    int hidden = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(qv_libman_entry(i)->is_private, cases[i].is_private) << cases[i].value;
        hidden += cases[i].is_private;
    }
    int found[8];
    // Three of the six are private, so the plain search finds 3, while search_ex with true finds
    // all 6.
    EXPECT_EQ(qv_libman_search(nullptr, nullptr, found, 8), 6 - hidden);
    EXPECT_EQ(qv_libman_search_ex(nullptr, nullptr, true, found, 8), 6);
}

TEST_F(LibraryManager, ScanSkipsBuildHiddenAndDeepDirectories) {
    manifest("a", "[library]\nname = \"top\"\n");
    manifest("a/b/c", "[library]\nname = \"three-down\"\n");
    manifest("a/b/c/d", "[library]\nname = \"four-down\"\n");
    manifest("build", "[library]\nname = \"in-build\"\n");
    manifest("x/build", "[library]\nname = \"in-nested-build\"\n");
    manifest(".hidden", "[library]\nname = \"hidden\"\n");
    manifest("noname", "[library]\nversion = \"1\"\n");
    manifest("broken", "[library\nname = \"broken\"\n");
    // With depth 3, a/b/c is still reached and a/b/c/d is not. The build and hidden folders, the
    // manifest without a name and the one with an unclosed header add nothing, which leaves two
    // rows.
    EXPECT_EQ(qv_libman_scan(root.path.c_str(), 3), 2);
    EXPECT_NE(row_named("top"), nullptr);
    EXPECT_NE(row_named("three-down"), nullptr);
    EXPECT_EQ(row_named("four-down"), nullptr);
    // A broken manifest does not stop the scan; it is only reported through the last error.
    EXPECT_EQ(std::string(qv_libman_last_error()),
              "toml: falha ao abrir " + root / "broken/library.toml");
    EXPECT_EQ(qv_libman_scan(root.path.c_str(), 3), 0) << "a second scan adds nothing";
    EXPECT_EQ(qv_libman_count(), 2);
    EXPECT_EQ(qv_libman_scan("", 3), 0);
    EXPECT_EQ(qv_libman_scan(nullptr, 3), 0);
    EXPECT_EQ(qv_libman_scan("/nonexistent", 3), 0);
    qv_libman_clear();
    EXPECT_EQ(qv_libman_count(), 0);
    EXPECT_EQ(qv_libman_entry(0), nullptr);
}

TEST_F(LibraryManager, TableHoldsAtMost128Rows) {
    for (int i = 0; i < 130; ++i)
        manifest("m" + std::to_string(1000 + i), "[library]\nname = \"m\"\n");
    // The scan returns the rows it stored, not the 130 manifests on disk.
    EXPECT_EQ(qv_libman_scan(root.path.c_str(), 1), QV_LIBMAN_MAX);
    EXPECT_EQ(qv_libman_count(), QV_LIBMAN_MAX);
}

TEST_F(LibraryManager, SearchByTextAndCategory) {
    manifest("1",
             "[library]\nname = \"alpha\"\ncategory = \"Texto\"\ndescription = \"tem AB aqui\"\n");
    manifest("2", "[library]\nname = \"beta\"\ncategory = \"Rede\"\n");
    manifest("3", "[library]\nname = \"gamma-ab\"\ncategory = \"Texto\"\n");
    manifest("4", "[library]\nname = \"delta\"\n");
    ASSERT_EQ(qv_libman_scan(root.path.c_str(), 1), 4);
    int found[8];
    // The query ignores case and looks in name, description and category: "ab" finds alpha by its
    // description and gamma-ab by its name. A category of null, "" or "Tudo" does not filter.
    // Another category must match in case too, so "texto" finds nothing.
    struct Case {
        const char* query;
        const char* category;
        std::vector<int> rows;
    } cases[] = {
        {"ab", nullptr, {0, 2}},     {"AB", "Tudo", {0, 2}}, {"", "Texto", {0, 2}},
        {"rede", nullptr, {1}},      {nullptr, "Rede", {1}}, {"zzz", nullptr, {}},
        {nullptr, "", {0, 1, 2, 3}}, {"a", "texto", {}},
    };
    for (const auto& c : cases) {
        int n = qv_libman_search(c.query, c.category, found, 8);
        // Only the first n entries belong to this search; the rest of found may be left from an
        // earlier case.
        EXPECT_EQ(std::vector<int>(found, found + n), c.rows) << (c.query ? c.query : "null");
    }
    EXPECT_EQ(qv_libman_search(nullptr, nullptr, found, 2), 2);
    EXPECT_EQ(qv_libman_search(nullptr, nullptr, found, 0), 0);

    char names[4][48];
    // Rows 0 and 2 share "Texto" and delta has no category, so two names remain, in order of first
    // appearance.
    ASSERT_EQ(qv_libman_categories(names, 4), 2);
    EXPECT_STREQ(names[0], "Texto");
    EXPECT_STREQ(names[1], "Rede");
    EXPECT_EQ(qv_libman_categories(names, 1), 1);
}

TEST_F(LibraryManager, InstallLoadsTheSharedLibrary) {
    // A build folder is skipped when looking for manifests, but the shared key may still point
    // into one.
    fs::create_directories(root / "t/build");
    fs::copy_file(plugin("libquovix-testlib.so"), root / "t/build/libquovix-testlib.so");
    manifest(
        "t",
        "[library]\nname = \"quovix-testlib\"\n[build]\nshared = \"build/libquovix-testlib.so\"\n");
    manifest(
        "u",
        "[library]\nname = \"quovix-missing\"\n[build]\nshared = \"build/libquovix-missing.so\"\n");
    // The indices below rely on t becoming row 0 and u row 1.
    ASSERT_EQ(qv_libman_scan(root.path.c_str(), 2), 2);
    EXPECT_FALSE(qv_libman_loaded(0));
    EXPECT_GE(qv_libman_install(0), 0);
    EXPECT_STREQ(qv_libman_last_error(), "");
    EXPECT_TRUE(qv_libman_loaded(0));
    EXPECT_NE(qv_type_block_find(rt, "Test.Add"), nullptr);
    EXPECT_EQ(qv_libman_install(1), -1);
    EXPECT_NE(std::strstr(qv_libman_last_error(), "libquovix-missing.so"), nullptr);
    // Index 2 is just past the last row, so nothing is installed.
    EXPECT_EQ(qv_libman_install(2), -1);
    EXPECT_FALSE(qv_libman_loaded(5));
}

TEST_F(LibraryManager, InitAdoptsTheRegisteredLibraries) {
    // Registered straight with the runtime, past the module manager, so only the second init below
    // can make an entry for it.
    qv_library_register(rt, qv_testlib_get_library());
    ASSERT_TRUE(qv_libman_init(rt));
    EXPECT_EQ(qv_api_module_count(), 1);
    EXPECT_TRUE(qv_api_is_loaded("quovix-testlib"));
    // TearDown shuts the manager down once more, so a repeated shutdown must be harmless.
    qv_libman_shutdown();
    EXPECT_EQ(qv_api_module_count(), 0);
    EXPECT_EQ(qv_api_runtime(), nullptr);
}

TEST_F(LibraryManager, DefaultsScanTheHomeDirectory) {
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("HOME", root.path.c_str(), 1);
    manifest(".quovix/libraries/mine", "[library]\nname = \"mine\"\n");
    fs::path cwd = fs::current_path();
    fs::current_path(root.path);
    int added = qv_libman_scan_defaults();
    // The old folder and HOME come back before root is deleted, or later tests would run in a
    // folder that is gone.
    fs::current_path(cwd);
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    // A lower bound, so that other rows found by the default scan do not fail the test.
    EXPECT_GE(added, 1);
    EXPECT_NE(row_named("mine"), nullptr);
}

// Every manifest of the project's libraries, as tomllib reads them: the system's python3 has
// it, while one first on PATH (pyenv, conda) may be older.
TEST_F(LibraryManager, ListsTheProjectManifestsAsTomllibReadsThem) {
    std::string libraries = std::string(QV_SOURCE_DIR) + "/libraries";
    std::string command = "/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                          "/tests/modules/manifests.py " + libraries;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::vector<std::string>> expected;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::vector<std::string> fields;
        std::stringstream s(std::string(line, std::strcspn(line, "\n")));
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        // getline yields no field after a final tab, so a row with an empty last column comes out
        // one short; resizing pads it to 7.
        fields.resize(7);
        expected[fields[0]] = fields;
    }
    // A nonzero exit status means that the script failed and its list cannot be relied on.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_GE(expected.size(), 4u);

    qv_libman_scan(libraries.c_str(), 3);
    EXPECT_EQ(static_cast<size_t>(qv_libman_count()), expected.size());
    for (int i = 0; i < qv_libman_count(); ++i) {
        const qv_manifest* m = qv_libman_entry(i);
        // Rows are paired by manifest path, the script's first column, so the order of the two
        // lists does not matter.
        auto it = expected.find(m->manifest_path);
        ASSERT_NE(it, expected.end()) << m->manifest_path;
        const auto& f = it->second;
        EXPECT_EQ(f[1], m->name);
        EXPECT_EQ(f[2], m->version) << m->name;
        EXPECT_EQ(f[3], m->category) << m->name;
        EXPECT_EQ(f[4], std::to_string(m->color)) << m->name;
        EXPECT_EQ(f[5], std::to_string(m->dark)) << m->name;
        EXPECT_EQ(f[6], m->shared_library) << m->name;
    }
    // The built-in and support libraries carry their manifests.
    for (const char* word :
         {"events",    "control",   "errors",     "input",  "operators", "number", "string",
          "variables", "vector",    "appearance", "ppm",    "bmp",       "png",    "image",
          "pen",       "fs",        "os",         "socket", "ssl",       "http",   "archive",
          "tensor",    "ai",        "plot",       "3d",     "shader",    "gl",     "vk",
          "toml",      "blueprint", "syntax",     "environ"}) {
        // Checked on disk by folder name, so a library that vanishes from both lists above is
        // still noticed.
        std::string dir = libraries + "/quovix-" + word;
        EXPECT_TRUE(fs::exists(dir + "/library.toml")) << dir;
    }
    for (int i = 0; i < qv_libman_count(); ++i) {
        const qv_manifest* m = qv_libman_entry(i);
        EXPECT_EQ(fs::path(m->directory).filename().string(), m->name);
        EXPECT_STRNE(m->category, "") << m->name;
    }
}

}  // namespace
