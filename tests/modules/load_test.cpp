// Loading library and code modules: errors, limits, adoption and watches.
#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "../fixtures/bounded_call.h"
#include "helpers.h"

namespace {

using namespace qvtest;

using Load = bound_runtime;

// Drives the module manager through loading, refusing, unloading, adopting, watching and reloading
// shared objects, and checks its tables, the runtime's registry and the error texts after each
// step. Library modules register their block types with the runtime; code modules are only opened
// by name and register nothing. The manager's state belongs to the process, so the Load fixture
// binds a fresh runtime for each test and unbinds it afterwards. Files that could crash the
// dynamic loader are tried in a forked child, whose answer comes back through a pipe.
TEST(LoadUnbound, NeedsARuntime) {
    // Makes sure that no runtime is bound, whichever test ran before.
    qv_api_shutdown();
    EXPECT_EQ(qv_api_load(plugin("libquovix-testlib.so").c_str()), -1);
    EXPECT_STREQ(qv_api_last_error(), "qv_api: runtime nao inicializado");
    EXPECT_EQ(qv_api_adopt_all(), 0);
    EXPECT_EQ(qv_api_type_count(), 0u);
    EXPECT_EQ(qv_api_type_find("Test.Add"), nullptr);
    EXPECT_FALSE(qv_api_init(nullptr));
}

TEST_F(Load, FailuresSetTheirTexts) {
    temp_dir dir;
    // Two copies of one file without the getter: the name alone decides the message. With the
    // prefix libquovix- it is reported as a dependency, otherwise as lacking the export.
    std::string dep = dir / "libquovix-helper.so", plain = dir / "libhelper.so";
    fs::copy_file(plugin("libnogetter-plugin.so"), dep);
    fs::copy_file(plugin("libnogetter-plugin.so"), plain);
    // 5 + 600 + 3 characters make the 608 bytes named in the expected error.
    std::string long_path = "/tmp/" + std::string(600, 'x') + ".so";
    // A picture and a text file are no library; the start of a library is one cut short.
    std::string picture = dir / "foto.png", text = dir / "notas.so", cut = dir / "libcut.so";
    // The length 16 is given because the header holds NUL bytes, at which a plain literal would
    // end.
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    std::ofstream(text) << "nada aqui\n";
    std::ifstream whole(plugin("libnogetter-plugin.so"), std::ios::binary);
    // 200 bytes keep the 64-byte ELF header but not what it points to, so the file is recognised
    // as ELF and then refused as incomplete, not as some other kind of file.
    std::string head(200, '\0');
    whole.read(head.data(), 200);
    std::ofstream(cut, std::ios::binary) << head;
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "qv_api: caminho vazio"},
        {"/nonexistent/libquovix-none.so",
         "dlopen: /nonexistent/libquovix-none.so: No such file or directory"},
        {"/tmp", "dlopen: /tmp: é uma pasta"},
        {"/dev/zero", "dlopen: /dev/zero: não é um arquivo comum"},
        {dep, "'libquovix-helper.so' e dependencia = carregue a library (ex: python.so)"},
        {plain, "'libhelper.so' nao exporta quovix_get_library"},
        {plugin("libquovix-reloadfx-badinit.so"),
         "qv_library_register falhou para " + plugin("libquovix-reloadfx-badinit.so")},
        {long_path, "qv_api: caminho longo demais (608 bytes)"},
        {picture, "dlopen: " + picture + ": não é um arquivo de library (.so)"},
        {text, "dlopen: " + text + ": não é um arquivo de library (.so)"},
        {cut, "dlopen: " + cut + ": arquivo ELF incompleto ou corrompido"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv_api_load(c.path.c_str()), -1) << c.path;
        EXPECT_EQ(qv_api_last_error(), c.error);
    }
    EXPECT_EQ(qv_api_load(nullptr), -1);
    EXPECT_EQ(qv_api_module_count(), 0);
    // The badinit library gets as far as registration before it fails, so this shows that its
    // traces are removed again.
    EXPECT_EQ(qv_rt_library_count(rt), 0u) << "nothing half-registered";
    EXPECT_EQ(qv_api_load_named("quovix-does-not-exist"), -1);
    // The file name is made from the library name, with lib before it and .so after it.
    EXPECT_STREQ(qv_api_last_error(),
                 "'quovix-does-not-exist' nao encontrado (libquovix-does-not-exist.so)");
}

// A FIFO, a folder or a device given as a library or code module is refused at once with
// the reason: nothing waits for a writer that never comes.
TEST_F(Load, FilesThatAreNotRegularAreRefusedAtOnce) {
    temp_dir dir;
    for (const special_file& s : k_special_files) {
        SCOPED_TRACE(s.kind);
        // A kind that is itself a path, starting with a slash, cannot be part of a file name, so
        // it is called zero here.
        std::string path =
            dir / (std::string("lib") + (s.kind[0] == '/' ? "zero" : s.kind) + ".so");
        ASSERT_TRUE(make_special(s, path));
        std::string expected = "dlopen: " + path + ": " + s.reason;
        // Each text is copied right after its call, because the second load sets the last error
        // anew.
        std::string library_error, code_error;
        // Opening a FIFO without a writer can block forever; the time limit turns that into a
        // failed expectation instead of a hung test run.
        EXPECT_TRUE(returns_within(
            [&] {
                EXPECT_EQ(qv_api_load(path.c_str()), -1);
                library_error = qv_api_last_error();
                EXPECT_EQ(qv_api_code_load("modulo", path.c_str()), -1);
                code_error = qv_api_last_error();
            },
            {path}));
        EXPECT_EQ(library_error, expected);
        EXPECT_EQ(code_error, expected);
    }
    EXPECT_EQ(qv_api_module_count(), 0);
    EXPECT_EQ(qv_api_code_count(), 0);
}

TEST_F(Load, ALoadedFileMakesOneEntryWithItsFields) {
    std::string path = plugin("libquovix-testlib.so");
    // The result is the index of the entry, here the first.
    EXPECT_EQ(qv_api_load(path.c_str()), 0);
    EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_NEW);
    EXPECT_STREQ(qv_api_last_error(), "");
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
    const qv_module* m = qv_api_module(0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "quovix-testlib");
    EXPECT_STREQ(m->version, "1.0.0");
    EXPECT_EQ(m->path, path);
    EXPECT_NE(m->handle, nullptr);
    EXPECT_EQ(m->block_count, 5u);
    EXPECT_STREQ(m->category->name, "Teste");
    EXPECT_GT(m->mtime, 0);
    EXPECT_EQ(qv_api_module_find("quovix-testlib"), qv_api_module(0));
    EXPECT_TRUE(qv_api_is_loaded("quovix-testlib"));
    EXPECT_FALSE(qv_api_is_loaded("quovix-other"));
    // The manager's lookup must give the runtime's own block type, not a copy.
    EXPECT_EQ(qv_api_type_find("Test.Origin"), qv_type_block_find(rt, "Test.Origin"));
    EXPECT_EQ(qv_api_type_count(), 5u);
    EXPECT_NE(qv_api_type(4), nullptr);
    // Five types have the indices 0 to 4; an index outside them gives null.
    EXPECT_EQ(qv_api_type(5), nullptr);
    EXPECT_EQ(qv_api_type(-1), nullptr);
    // The test library is also linked into this program, so the text shows which copy answered.
    EXPECT_EQ(eval_text("Test.Origin"), "plugin") << "the file's own code runs";

    EXPECT_TRUE(qv_api_unload(0));
    // The first unload emptied the table, so index 0 no longer names a module.
    EXPECT_FALSE(qv_api_unload(0));
    EXPECT_FALSE(qv_api_unload(-1));
    EXPECT_EQ(qv_api_module_count(), 0);
    EXPECT_EQ(qv_rt_library_count(rt), 0u);
    EXPECT_EQ(qv_api_load(path.c_str()), 0) << "unloaded, the file loads anew";
    EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_NEW);
}

// A file loaded already is never loaded a second time, whichever way it is named; nor is
// another file of a library loaded already. Nothing is registered, copied or kept open.
TEST_F(Load, AFileLoadedAlreadyIsNotLoadedAgain) {
    temp_dir dir;
    std::string path = dir / "libquovix-testlib.so";
    fs::copy_file(plugin("libquovix-testlib.so"), path);
    fs::create_symlink(path, dir / "link.so");
    ASSERT_EQ(qv_api_load(path.c_str()), 0) << qv_api_last_error();
    uint32_t types = qv_api_type_count();
    int descriptors = 0;
    // The iterator's own descriptor is counted here and again in the later count, so it cancels
    // out.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) descriptors += e.path() != "";
    struct Case {
        std::string path;
        const char* what;
    } cases[] = {
        {path, "the same path"},
        {dir / "link.so", "a link to it"},
        {dir.path.string() + "/./libquovix-testlib.so", "another spelling of the path"},
        {plugin("libquovix-testlib.so"), "another file of the same library"},
    };
    // Ten rounds of four names make 40 loads; a single descriptor left open by any of them would
    // show in the count below.
    for (int round = 0; round < 10; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(qv_api_load(c.path.c_str()), 0) << c.what;
            EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_ALREADY) << c.what;
            EXPECT_STREQ(qv_api_last_error(), "");
        }
    }
    EXPECT_EQ(qv_api_module_count(), 1);
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
    EXPECT_EQ(qv_api_type_count(), types);
    int now = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) now += e.path() != "";
    EXPECT_EQ(now, descriptors);

    // Rewritten since: marked for the reload, which puts the new copy in the old one's place.
    copy_in_place(plugin("libquovix-testlib.so"), path);
    // Two seconds are added so that the change shows even when the copy falls within the same tick
    // of the file system's clock.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
    EXPECT_EQ(qv_api_load(path.c_str()), 0);
    // The load only marks the module. The poll that follows does the exchange and returns how many
    // modules it reloaded.
    EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_CHANGED);
    EXPECT_EQ(qv_api_poll_reload(), 1) << qv_api_last_error();
    EXPECT_EQ(qv_api_module_count(), 1);
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
    EXPECT_EQ(qv_api_type_count(), types);

    // Adopted again after a new binding, the entry still knows its file.
    ASSERT_TRUE(qv_api_init(rt));
    ASSERT_EQ(qv_api_adopt_all(), 1);
    EXPECT_STREQ(qv_api_module(0)->path, "") << "an adopted entry is never reloaded by itself";
    // The adopted entry has an empty path, and yet the file must be recognised, or the library
    // would be registered twice.
    EXPECT_EQ(qv_api_load(path.c_str()), 0);
    EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_ALREADY);
    EXPECT_EQ(qv_rt_library_count(rt), 1u);
}

TEST_F(Load, AdoptionRecordsEveryRegisteredLibraryOnce) {
    ASSERT_GE(qv_api_load(plugin("libquovix-testlib.so").c_str()), 0);
    // Adds a second registered library that came from no file, so the runtime holds two.
    qv_library_register(rt, qv_testlib_get_library());
    ASSERT_TRUE(qv_api_init(rt));
    EXPECT_EQ(qv_api_module_count(), 0) << "libraries stay registered, entries are forgotten";
    EXPECT_EQ(qv_rt_library_count(rt), 2u);
    EXPECT_EQ(qv_api_adopt_all(), 2);
    // The result is the number of entries in the table, not of new ones, so a repeated call gives
    // 2 again.
    EXPECT_EQ(qv_api_adopt_all(), 2);
    // Entries follow the order of registration, so the linked-in library is at index 1. Having no
    // file, it has modification time 0.
    EXPECT_EQ(qv_api_module(1)->library, qv_rt_library_at(rt, 1));
    EXPECT_STREQ(qv_api_module(1)->version, "");
    EXPECT_EQ(qv_api_module(1)->mtime, 0);
    // A library without a name is adopted too, under the name "?".
    qv_library_block_create(rt, nullptr);
    EXPECT_EQ(qv_api_adopt_all(), 3);
    EXPECT_STREQ(qv_api_module(2)->name, "?");
}

TEST_F(Load, TablesHaveTheirLimits) {
    std::string path = plugin("libquovix-testlib.so");
    // These libraries exist only in the runtime, which takes more of them than the module table
    // has room for.
    for (int i = 0; i < 100; ++i)
        qv_library_block_create(rt, ("extra" + std::to_string(i)).c_str());
    EXPECT_EQ(qv_api_adopt_all(), QV_MODULE_MAX) << "adoption stops at a full table";
    EXPECT_EQ(qv_api_load(path.c_str()), -1);
    EXPECT_STREQ(qv_api_last_error(), "qv_api: limite de modulos atingido");

    // One file under many names fills the table, since each new name takes a slot of its own, in
    // order.
    for (int i = 0; i < QV_CODE_MODULE_MAX; ++i)
        ASSERT_EQ(qv_api_code_load(("m" + std::to_string(i)).c_str(), path.c_str()), i);
    EXPECT_EQ(qv_api_code_load("one-more", path.c_str()), -1);
    EXPECT_STREQ(qv_api_last_error(), "qv_api: limite de modulos de codigo");
    // The known name is found before the limit matters, so this succeeds even with a full table.
    EXPECT_EQ(qv_api_code_load("m3", path.c_str()), 3) << "a loaded name and path loads nothing";

    temp_dir dir;
    int watched = 0;
    // None of these files exists; a watch can be set on a path before there is a file.
    for (int i = 0; i < 80; ++i) watched += qv_api_watch((dir / ("f" + std::to_string(i))).c_str());
    EXPECT_LE(watched, QV_WATCH_MAX);
    EXPECT_FALSE(qv_api_watch((dir / "the-next").c_str())) << "a 65th watch is refused";
    EXPECT_TRUE(qv_api_watch((dir / "f0").c_str())) << "a watched file is already watched";
}

TEST_F(Load, CodeModulesByName) {
    std::string path = plugin("libquovix-testlib.so");
    EXPECT_EQ(qv_api_code_load("", path.c_str()), -1);
    EXPECT_STREQ(qv_api_last_error(), "qv_api: nome/caminho invalido");
    EXPECT_EQ(qv_api_code_load("w", "/nonexistent.so"), -1);
    // Index 0 shows that the failed load just before took no slot.
    ASSERT_EQ(qv_api_code_load("w", path.c_str()), 0);
    // A code module needs no library getter, so the file that is refused as a library is accepted
    // here.
    ASSERT_EQ(qv_api_code_load("x", plugin("libnogetter-plugin.so").c_str()), 1);
    EXPECT_EQ(qv_api_code_count(), 2);
    EXPECT_STREQ(qv_api_code_name(1), "x");
    EXPECT_EQ(qv_api_code_path(0), path);
    EXPECT_EQ(qv_api_code_name(2), nullptr);
    EXPECT_NE(qv_api_code_handle("w"), nullptr);
    EXPECT_NE(qv_api_code_symbol("x", "quovix_not_a_library"), nullptr);
    // A symbol that the module lacks gives null, as does a module name that is not loaded.
    EXPECT_EQ(qv_api_code_symbol("x", "quovix_get_library"), nullptr);
    EXPECT_EQ(qv_api_code_symbol("nope", "quovix_get_library"), nullptr);
    EXPECT_EQ(qv_rt_library_count(rt), 0u) << "code modules register nothing";

    // Another path under a known name replaces the module; a path that fails keeps it.
    EXPECT_EQ(qv_api_code_load("w", "/nonexistent.so"), -1);
    // The new file is opened before the old module is given up, so a failure leaves w with its
    // former path.
    EXPECT_EQ(qv_api_code_path(0), path);
    // Replacing removes the old entry and appends the new one: x moves from 1 to 0 and w becomes
    // 1. An index is therefore not valid across loads; the name is.
    EXPECT_EQ(qv_api_code_load("w", plugin("libnogetter-plugin.so").c_str()), 1);
    EXPECT_STREQ(qv_api_code_name(0), "x");

    EXPECT_TRUE(qv_api_code_unload("x"));
    EXPECT_FALSE(qv_api_code_unload("x"));
    EXPECT_EQ(qv_api_code_count(), 1);
    // Only w is left at this point, and this call removes it.
    qv_api_code_unload_all();
    EXPECT_EQ(qv_api_code_count(), 0);
}

}  // namespace

// ------------------------------------------------------- files caught half written

namespace {

// Where each named section of the ELF file `data` lies: offset and size in the file.
std::map<std::string, std::pair<uint64_t, uint64_t>> sections_of(const std::string& data) {
    // An empty map means that the headers could not be used: the data is too short, there is no
    // section table, or the table reaches past the end.
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    Elf64_Ehdr eh;
    if (data.size() < sizeof eh) return out;
    // Copied out instead of cast, since the string's bytes need not be aligned for the structure.
    std::memcpy(&eh, data.data(), sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shstrndx >= eh.e_shnum ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > data.size())
        return out;
    auto header = [&](uint64_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, data.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    // This section holds the names; sh_name in each header is an offset into it.
    Elf64_Shdr names = header(eh.e_shstrndx);
    // Entry 0 is the reserved null section of the ELF format.
    for (uint64_t i = 1; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = header(i);
        // A NOBITS section such as .bss takes no bytes in the file, so there would be nothing
        // there to zero.
        if (sh.sh_type == SHT_NOBITS || names.sh_offset + sh.sh_name >= data.size()) continue;
        out[data.c_str() + names.sh_offset + sh.sh_name] = {sh.sh_offset, sh.sh_size};
    }
    return out;
}

// Loads path in a child process; what it answered ("loaded", or the error text), or how
// it ended when it did not answer.
std::string load_in_child(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // A crash in the dynamic loader then ends only the child, and the tests go on.
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        qv_rt* rt = nullptr;
        quovix_init(&rt, nullptr);
        qv_api_init(rt);
        std::string said = qv_api_load(path.c_str()) >= 0 ? "loaded" : qv_api_last_error();
        (void)!write(fds[1], said.data(), said.size());
        // _exit skips the exit handlers and does not flush the output buffers inherited from the
        // test program, which would otherwise be printed twice.
        _exit(0);
    }
    // While the parent holds its own write end, read would never report the end of the data and
    // the loop below would not finish.
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A signal takes precedence over any text received. A child that exits without writing gives
    // an empty string.
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return said;
}

}  // namespace

// A library file whose full size is set first and whose bytes are filled in later, caught
// at any moment: the load is refused with its reason, and the program lives on. The same
// holds for each table the dynamic loader reads still being zeros.
TEST_F(Load, AFileCaughtHalfWrittenIsRefusedAndNeverCrashes) {
    std::ifstream in(plugin("libquovix-reloadfx-v1.so"), std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the ranges below meaningful: in a file of 16000 bytes the first case zeros 512 to
    // 15999, the second 8000 to 15999 and the third 11904 to 15999.
    ASSERT_GT(whole.size(), 8192u);
    auto sections = sections_of(whole);
    // Without sections the table cases below would drop out unnoticed and the test would pass on
    // three cases.
    ASSERT_TRUE(sections.count(".dynamic")) << "not the ELF file expected";
    struct Case {
        std::string what;
        uint64_t from, length;  // the part still zeros
    };
    std::vector<Case> cases = {
        {"first 512 bytes written", 512, whole.size() - 512},
        {"first half written", whole.size() / 2, whole.size() - whole.size() / 2},
        {"all but the last 4 KiB written", whole.size() - 4096, 4096},
    };
    for (const char* name : {".dynamic", ".dynstr", ".dynsym", ".gnu.hash", ".hash", ".rela.dyn",
                             ".rela.plt", ".gnu.version_r"}) {
        auto at = sections.find(name);
        // Not every linker writes each of these tables, for example both .gnu.hash and .hash, so
        // absent or empty ones are left out.
        if (at != sections.end() && at->second.second > 0)
            cases.push_back(
                {std::string(name) + " not written", at->second.first, at->second.second});
    }
    temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the whole file, so just one range is zero at a time and the size
        // stays the full one.
        std::string part = whole;
        std::memset(part.data() + c.from, 0, c.length);
        std::string path = dir / "libquovix-reloadfx.so";
        write_file(path, part);
        std::string said = load_in_child(path);
        EXPECT_EQ(said, "dlopen: " + path + ": arquivo ELF incompleto ou corrompido");
    }
    // Written whole, it loads.
    write_file(dir / "libquovix-reloadfx.so", whole);
    // The counterpart to the refusals: the same path and child load the complete file, so the
    // zeros were the cause.
    EXPECT_EQ(load_in_child(dir / "libquovix-reloadfx.so"), "loaded");
}

// A loaded library's file deleted, and another library's file taking the freed inode: the
// new file is a new library, not a change of the first, whose blocks keep their types.
TEST_F(Load, AFileTakingTheInodeOfADeletedOneIsANewLibrary) {
    temp_dir dir;
    std::string first = dir / "libquovix-testlib.so";
    fs::copy_file(plugin("libquovix-testlib.so"), first);
    ASSERT_EQ(qv_api_load(first.c_str()), 0) << qv_api_last_error();
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // Remembered before the file is removed, since its inode number cannot be asked for
    // afterwards.
    ino_t freed = st.st_ino;
    fs::remove(first);
    // The system hands freed inodes out again; some tries find the one just freed.
    std::string taker;
    // A file with another inode is deleted at once, so the folder does not fill up; the loop ends
    // at the first match or after 500 tries.
    for (int i = 0; i < 500 && taker.empty(); ++i) {
        std::string path = dir / ("libquovix-reloadfx-" + std::to_string(i) + ".so");
        fs::copy_file(plugin("libquovix-reloadfx-v1.so"), path);
        if (stat(path.c_str(), &st) == 0 && st.st_ino == freed)
            taker = path;
        else
            fs::remove(path);
    }
    // Reuse of inodes is up to the file system, so its absence skips the test instead of failing
    // it.
    if (taker.empty()) GTEST_SKIP() << "this file system gave the freed inode to no new file";
    // Index 1 is a new entry. Going by inode alone, the manager would take this file for the first
    // library and answer 0.
    EXPECT_EQ(qv_api_load(taker.c_str()), 1) << qv_api_last_error();
    EXPECT_EQ(qv_api_load_outcome(), QV_LOAD_NEW);
    // Neither the deleted file nor its successor may count as a change to the first library.
    EXPECT_EQ(qv_api_poll_reload(), 0);
    EXPECT_EQ(qv_api_module_count(), 2);
    EXPECT_NE(qv_api_type_find("Test.Add"), nullptr) << "the first library lost its types";
    EXPECT_TRUE(qv_api_is_loaded("quovix-testlib"));
    EXPECT_TRUE(qv_api_is_loaded("quovix-reloadfx"));
}
