// Private copies of loaded files: no descriptor kept per load, a code module loaded again
// only when its own file changed, a temporary folder that cannot map code passed over, a
// file for another architecture named for what it is, and names without a folder found and
// checked as paths are.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "../../src/modules/private_copy.h"
#include "helpers.h"
#include "../fixtures/process.h"
#include "quovix/graphics.h"

namespace {

using namespace qvtest;

using Copies = bound_runtime;

// The file a loaded symbol's code was mapped from.
std::string mapped_from(void* symbol) {
    Dl_info info{};
    return symbol && dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

// The editor's three modules and a library, each loaded from its own file in dir, all
// copies of the first version of the reload plug-in.
struct modules_and_library {
    const char* names[3] = {"widgets", "image", "files"};
    std::string files[3];
    std::string lib;
    bool loaded = true;
    explicit modules_and_library(const temp_dir& dir) : lib(dir / "libquovix-reloadfx.so") {
        for (int i = 0; i < 3 && loaded; ++i) {
            files[i] = dir / ("libmodule-" + std::string(names[i]) + ".so");
            fs::copy_file(plugin("libquovix-reloadfx-v1.so"), files[i]);
            loaded = qv_api_code_load(names[i], files[i].c_str()) == i;
        }
        fs::copy_file(plugin("libquovix-reloadfx-v1.so"), lib);
        loaded = loaded && qv_api_load(lib.c_str()) == 0;
    }
};

// A rebuilt plug-in costs nothing that stays: the library and every module are loaded again
// fifty times, and the process holds as many descriptors as before.
TEST_F(Copies, FiftyReloadsLeaveTheOpenDescriptorsAsTheyWere) {
    temp_dir dir;
    modules_and_library m(dir);
    ASSERT_TRUE(m.loaded) << qv_api_last_error();
    int before = open_descriptors();
    for (int round = 0; round < 50; ++round) {
        const char* version = round % 2 ? "libquovix-reloadfx-v1.so" : "libquovix-reloadfx-v2.so";
        copy_by_rename(plugin(version), m.lib);
        ASSERT_EQ(qv_api_poll_reload(), 1) << qv_api_last_error();
        for (const std::string& file : m.files) copy_by_rename(plugin(version), file);
        ASSERT_EQ(qv_api_code_reload_all(), 3) << qv_api_last_error();
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(eval_integer("Reload.Version"), 1) << "the last copy loaded serves";
}

// A changed library file is the library's business, a changed module file that module's:
// the modules whose files are as they were keep the copy they have.
TEST_F(Copies, ACodeModuleIsLoadedAgainOnlyWhenItsOwnFileChanged) {
    temp_dir dir;
    modules_and_library m(dir);
    ASSERT_TRUE(m.loaded) << qv_api_last_error();
    for (int round = 0; round < 6; ++round) {
        const char* version = round % 2 ? "libquovix-reloadfx-v1.so" : "libquovix-reloadfx-v2.so";
        copy_by_rename(plugin(version), m.lib);
        EXPECT_FALSE(qv_api_code_changed()) << "a library file is no module's";
        EXPECT_TRUE(qv_api_any_changed()) << "and the library still sees its change";
        EXPECT_EQ(qv_api_poll_reload(), 1);
        void* handles[3];
        for (int i = 0; i < 3; ++i) handles[i] = qv_api_code_handle(m.names[i]);
        int changed = round % 3;
        copy_by_rename(plugin(version), m.files[changed]);
        EXPECT_TRUE(qv_api_code_changed());
        EXPECT_EQ(qv_api_code_reload_changed(), 1) << qv_api_last_error();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(qv_api_code_handle(m.names[i]) != handles[i], i == changed) << m.names[i];
        EXPECT_FALSE(qv_api_code_changed());
        EXPECT_EQ(qv_api_code_reload_changed(), 0);
    }
}

// TMPDIR naming a folder that is not there, or a relative one: the copies go to a place
// given by its whole path, and everything loads.
TEST_F(Copies, AMissingOrRelativeTemporaryFolderIsPassedOver) {
    temp_dir dir;
    std::string missing = dir / "not-there";
    const char* cases[] = {missing.c_str(), "relative-folder", "."};
    int n = 0;
    for (const char* tmpdir : cases) {
        scoped_env env("TMPDIR", tmpdir);
        std::string name = "module" + std::to_string(n++);
        ASSERT_GE(qv_api_code_load(name.c_str(), plugin("libquovix-reloadfx-v1.so").c_str()), 0)
            << tmpdir << ": " << qv_api_last_error();
        std::string from = mapped_from(qv_api_code_symbol(name.c_str(), "quovix_get_library"));
        EXPECT_EQ(from.rfind('/', 0), 0u) << tmpdir << ": " << from;
        EXPECT_EQ(from.find(fs::current_path().string() + "/"), std::string::npos) << from;
        EXPECT_EQ(from.find(missing), std::string::npos) << from;
    }
    scoped_env env("TMPDIR", missing.c_str());
    EXPECT_GE(qv_api_load(plugin("libquovix-testlib.so").c_str()), 0) << qv_api_last_error();
    EXPECT_FALSE(fs::exists("relative-folder"));
}

// ------------------------------------------------------- folders mounted noexec

// Runs `body` in a child process with a mount namespace of its own (as root, or inside a user
// namespace), standard error sent to the text returned, which is read until the child ends
// or, when `until` is given, until that text came (the child is then stopped). Empty with
// *skip set when no such namespace can be made here.
std::string in_mount_namespace(const std::function<void(int out)>& body, std::string* skip,
                               const char* until = nullptr) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe: " + std::string(std::strerror(errno));
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 2);
        bool alone = unshare(CLONE_NEWNS) == 0;
        if (!alone) {
            uid_t uid = getuid();
            gid_t gid = getgid();
            alone = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
            auto put = [](const char* file, const std::string& text) {
                int fd = open(file, O_WRONLY);
                bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0) close(fd);
                return ok;
            };
            alone = alone && put("/proc/self/setgroups", "deny") &&
                    put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (!alone || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            dprintf(pipe_fds[1], "SKIP: no mount namespace can be made here (%s)",
                    std::strerror(errno));
            _exit(77);
        }
        body(pipe_fds[1]);
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) break;
        int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        if (until && out.find(until) != std::string::npos) break;
    }
    close(pipe_fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) *skip = out;
    return out;
}

// Mounts a tmpfs that does not map code over `folder`; false with the reason written.
bool mount_noexec(int out, const char* folder) {
    if (mount("qv-noexec", folder, "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m") == 0)
        return true;
    dprintf(out, "mount %s: %s\n", folder, std::strerror(errno));
    return false;
}

// Inside a mount namespace: every temporary place a private copy may go is mounted noexec
// or not named, so that only the cache folder is left; false with the reason written. A
// folder of `keep` lying in such a place (a checkout or the run's folder under /tmp) is
// bound back, as it was, over the new mount: the test still reaches its plug-ins and folders.
bool refuse_temporary_places(int out, const std::vector<std::string>& keep = {}) {
    for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm"}) {
        if (!fs::is_directory(folder)) continue;
        std::vector<std::pair<std::string, int>> held;  // the top folder in it, a handle
        fs::path base = fs::canonical(folder);
        for (const std::string& path : keep) {
            fs::path inside = fs::weakly_canonical(path).lexically_relative(base);
            if (inside.empty() || *inside.begin() == "..") continue;
            std::string top = (base / *inside.begin()).string();
            bool known = false;
            for (const auto& h : held) known = known || h.first == top;
            if (!known) held.emplace_back(top, open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!mount_noexec(out, folder)) return false;
        for (const auto& [top, handle] : held) {
            std::string from = "/proc/self/fd/" + std::to_string(handle);
            if (handle < 0 || mkdir(top.c_str(), 0700) != 0 ||
                mount(from.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                dprintf(out, "mount %s: %s\n", top.c_str(), std::strerror(errno));
                return false;
            }
            close(handle);
        }
    }
    setenv("TMPDIR", "/tmp", 1);
    unsetenv("XDG_RUNTIME_DIR");
    return true;
}

// What a load gave, as one line: "ok <file mapped>" or "error <text>".
void report(int out, const char* what, bool ok, const std::string& detail) {
    dprintf(out, "%s: %s %s\n", what, ok ? "ok" : "error", detail.c_str());
}

TEST_F(Copies, ATemporaryFolderMountedNoexecIsPassedOverForOneThatMapsCode) {
    temp_dir dir;
    std::string noexec = dir / "noexec";
    fs::create_directories(noexec);
    std::string skip;
    std::string out = in_mount_namespace(
        [&](int fd) {
            if (!mount_noexec(fd, noexec.c_str())) return;
            setenv("TMPDIR", noexec.c_str(), 1);
            int index = qv_api_load(plugin("libquovix-reloadfx-v1.so").c_str());
            report(fd, "library", index >= 0, index >= 0 ? "" : qv_api_last_error());
            bool code = qv_api_code_load("module", plugin("libquovix-testlib.so").c_str()) >= 0;
            report(fd, "module", code,
                   code ? mapped_from(qv_api_code_symbol("module", "quovix_get_library"))
                        : qv_api_last_error());
        },
        &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_NE(out.find("library: ok"), std::string::npos) << out;
    EXPECT_NE(out.find("module: ok /"), std::string::npos) << out;
    EXPECT_EQ(out.find("module: ok " + noexec), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to map segment"), std::string::npos) << out;
}

// No place maps code: every load fails naming the first place and why, and the process says
// once on standard error what every place it tried answered.
TEST_F(Copies, WhenNoPlaceMapsCodeTheFolderAndTheReasonAreSaidOnce) {
    int file = open(plugin("libquovix-reloadfx-v1.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    std::string by_descriptor = "/proc/self/fd/" + std::to_string(file);  // past the mounts
    std::string skip;
    std::string out = in_mount_namespace(
        [&](int fd) {
            if (!refuse_temporary_places(fd)) return;
            setenv("HOME", "/tmp", 1);
            unsetenv("XDG_CACHE_HOME");
            for (int i = 0; i < 3; ++i) {
                bool ok = qv_api_load(by_descriptor.c_str()) >= 0;
                report(fd, "library", ok, qv_api_last_error());
                ok = qv_api_code_load("module", by_descriptor.c_str()) >= 0;
                report(fd, "module", ok, qv_api_last_error());
            }
        },
        &skip);
    close(file);
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string said = "dlopen: " + by_descriptor +
                       ": copia privada: nenhuma pasta serve; /tmp (montada noexec: codigo nao "
                       "se carrega dali)";
    EXPECT_NE(out.find("library: error " + said), std::string::npos) << out;
    EXPECT_NE(out.find("module: error " + said), std::string::npos) << out;
    const std::string once =
        "quovix: nenhuma pasta aceita as copias privadas das bibliotecas: /tmp";
    size_t first = out.find(once);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(once, first + 1), std::string::npos) << "said once: " << out;
}

// The program itself, with TMPDIR on a noexec mount and with TMPDIR naming no folder: every
// built-in library and the editor's modules load, and the editor opens.
TEST(ProgramCopies, TheEditorLoadsWhereTheTemporaryFolderCannotMapCode) {
    temp_dir dir;
    std::string noexec = dir / "noexec";
    fs::create_directories(noexec);
    struct Case {
        std::string tmpdir;
        bool mounted;
    } cases[] = {{noexec, true}, {dir / "missing", false}};
    for (const Case& c : cases) {
        std::string skip;
        std::string out = in_mount_namespace(
            [&](int fd) {
                if (c.mounted && !mount_noexec(fd, c.tmpdir.c_str())) return;
                dup2(fd, 1);
                setenv("TMPDIR", c.tmpdir.c_str(), 1);
                setenv("SDL_VIDEODRIVER", "dummy", 1);
                setenv("QUOVIX_MCP_PORT", "0", 1);
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                std::string program = std::string(QV_BINARY_DIR) + "/quovix";
                execl(program.c_str(), program.c_str(), nullptr);
                dprintf(fd, "exec %s: %s\n", program.c_str(), std::strerror(errno));
            },
            &skip, "Backend gráfico: ");
        if (!skip.empty()) GTEST_SKIP() << skip;
        EXPECT_NE(out.find("Backend gráfico: "), std::string::npos) << c.tmpdir << ":\n" << out;
        EXPECT_EQ(out.find("não carregou"), std::string::npos) << c.tmpdir << ":\n" << out;
        EXPECT_EQ(out.find("copia"), std::string::npos) << c.tmpdir << ":\n" << out;
    }
}

// ------------------------------------------------------------- architectures

#if defined(__x86_64__)
constexpr uint16_t k_foreign = 183;  // EM_AARCH64
const char* const k_foreign_name = "ARM64 (aarch64)";
const char* const k_native_name = "x86-64";
#elif defined(__aarch64__)
constexpr uint16_t k_foreign = 62;  // EM_X86_64
const char* const k_foreign_name = "x86-64";
const char* const k_native_name = "ARM64 (aarch64)";
#else
constexpr uint16_t k_foreign = 0;
const char* const k_foreign_name = "";
const char* const k_native_name = "";
#endif

// A plug-in built for another machine exists: every loader says which machine it is for,
// never that the file is missing.
TEST_F(Copies, AFileForAnotherArchitectureIsNamedForWhatItIs) {
    if (k_foreign == 0) GTEST_SKIP() << "no foreign machine chosen for this one";
    std::string image;
    {
        std::ifstream in(plugin("libquovix-reloadfx-v1.so"), std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(image.size(), 64u);
    temp_dir dir;
    std::string foreign = dir / "libquovix-foreign.so", narrow = dir / "libquovix-narrow.so";
    std::string patched = image;
    std::memcpy(&patched[18], &k_foreign, 2);  // e_machine, in this machine's byte order
    write_file(foreign, patched);
    patched = image;
    patched[4] = 1;  // ELFCLASS32
    write_file(narrow, patched);
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {foreign,
         std::string("arquivo feito para ") + k_foreign_name + "; esta maquina e " + k_native_name},
        {narrow, std::string("arquivo feito para ") + k_native_name +
                     " de 32 bits; esta maquina e " + k_native_name},
    };
    for (const Case& c : cases) {
        std::string expected = c.path + ": " + c.says;
        EXPECT_EQ(qv_api_load(c.path.c_str()), -1);
        EXPECT_EQ(std::string(qv_api_last_error()), "dlopen: " + expected);
        EXPECT_EQ(qv_api_code_load("optional", c.path.c_str()), -1);
        EXPECT_EQ(std::string(qv_api_last_error()), "dlopen: " + expected);
        EXPECT_EQ(qv_library_load(rt, c.path.c_str()), nullptr);
        EXPECT_EQ(std::string(quovix_last_error(rt)),
                  "qv_library_load: dlopen failed: " + expected);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(qv_graphics_load_backend(c.path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quovix-graphics: dlopen: " + expected + "\n");
    }
}

// ------------------------------------------------------- names without a folder

// A library named without a folder is found where the loader looks (LD_LIBRARY_PATH here)
// and then opened once and checked like a path: a FIFO put there is refused at once.
TEST_F(Copies, ANameWithoutAFolderIsFoundAndCheckedAsAPathIs) {
    temp_dir dir;
    fs::copy_file(plugin("libquovix-testlib.so"), dir / "libquovix-testlib.so");
    std::string fifo = dir / "libquovix-fifo.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that nothing waits even where the FIFO would be opened.
    int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    scoped_env env("LD_LIBRARY_PATH", dir.path.c_str());
    qv_library* lib = qv_library_load(rt, "libquovix-testlib.so");
    EXPECT_NE(lib, nullptr) << quovix_last_error(rt);
    EXPECT_STREQ(qv_library_name(lib), "quovix-testlib");
    EXPECT_EQ(qv_library_load(rt, "libquovix-fifo.so"), nullptr);
    EXPECT_EQ(std::string(quovix_last_error(rt)),
              "qv_library_load: dlopen failed: " + fifo + ": não é um arquivo comum");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(qv_graphics_load_backend("libquovix-fifo.so"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quovix-graphics: dlopen: " + fifo + ": não é um arquivo comum\n");
    EXPECT_EQ(qv_library_load(rt, "libquovix-nowhere.so"), nullptr);
    EXPECT_NE(std::string(quovix_last_error(rt)).find("libquovix-nowhere.so"), std::string::npos);
    close(held);
}

}  // namespace

// ------------------------------------------------------- folders left behind

namespace {

// Sets a file's or folder's modification time that many seconds back.
void age(const std::string& path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The start of a library file, as a process killed while copying leaves its copy.
const std::string k_copy_start = std::string(ELFMAG) + "\2\1\1";

// The pid of a process that ended.
pid_t ended_process() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    return child;
}

// What a folder holds, each entry by its path inside: a file's bytes, "->" and its target
// for a symbolic link, "/" for a folder.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string inside = it->path().lexically_relative(folder).string();
        if (it->is_symlink()) {
            out[inside] = "->" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[inside] = "/";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[inside].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

}  // namespace

// A process killed while loading leaves its private folder behind: the folders of the
// user's processes that no longer run are removed, and nothing else.
TEST(LeftFolders, OnlyTheUsersFoldersOfProcessesThatEndedAreRemoved) {
    temp_dir dir;
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child), alive = std::to_string(getppid());
    struct Case {
        std::string name;
        int aged;  // seconds
        bool foreign_owner;
        bool removed;
    } cases[] = {
        {"quovix-" + dead + "-aaaaaa", 120, false, true},
        {"quovix-" + dead + "-bbbbbb", 0, false, false},     // may still be loading
        {"quovix-" + alive + "-cccccc", 120, false, false},  // its process runs
        {"quovix-" + dead + "-dddddd", 120, true, false},    // another user's
        {"outro-" + dead + "-eeeeee", 120, false, false},    // not a private folder
        {"quovix-" + dead + "-ffff", 120, false, false},     // nor this
    };
    std::string cannot_chown;  // why another user's folder cannot be made here
    for (const Case& c : cases) {
        std::string folder = dir / c.name;
        write_file(folder + "/1-libquovix-x.so", k_copy_start);
        if (c.foreign_owner && chown(folder.c_str(), 4242, 4242) != 0)
            cannot_chown = std::strerror(errno);
        age(folder, c.aged);
    }
    qv::mod::clean_dead_private_copies(dir.path.string());
    for (const Case& c : cases) {
        if (c.foreign_owner && !cannot_chown.empty()) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!fs::exists(dir / c.name), c.removed);
    }
    // Only the superuser gives a folder away; the other rows have run.
    if (!cannot_chown.empty())
        GTEST_SKIP() << "another user's folder not checked: chown: " << cannot_chown;
}

// With every other place refused, the copy goes to the cache folder, made when missing.
TEST_F(Copies, TheCacheFolderIsMadeWhenItIsTheLastPlaceLeft) {
    temp_dir dir;
    std::string cache = dir / "conta-nova/.cache";
    std::string skip;
    std::string out = in_mount_namespace(
        [&](int fd) {
            if (!refuse_temporary_places(fd, {dir.path.string(), plugin("")})) return;
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            int index = qv_api_load(plugin("libquovix-reloadfx-v1.so").c_str());
            report(fd, "library", index >= 0, index >= 0 ? "" : qv_api_last_error());
        },
        &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_NE(out.find("library: ok"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_directory(cache));
}

// Only what the program makes goes: a folder named exactly as its private folders are, of a
// process that ended, holding nothing or its one copy. A folder that only looks like one,
// or holds anything else, is judged whole before anything in it is removed, and kept as it
// is.
TEST(LeftFolders, OnlyFoldersHoldingNothingButTheirCopyAreRemoved) {
    temp_dir dir;
    pid_t ended = ended_process();
    ASSERT_GT(ended, 0);
    std::string dead = std::to_string(ended);
    std::string users_file = dir / "guardado.so";
    write_file(users_file, k_copy_start);
    struct Entry {
        std::string path;  // a folder ends with '/'; "->" before the bytes makes a link
        std::string bytes;
    };
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        bool removed;
    } cases[] = {
        // the user's own folders whose names only look like private ones
        {"quovix-" + dead + "-backup", {{"notes.txt", "minhas notas"}}, false},
        {"quovix-" + dead + "-Notas1", {{"1-notas.txt", "minhas notas"}}, false},
        {"quovix-+" + dead + "-abcdef", {{"1-libquovix-x.so", k_copy_start}}, false},
        {"quovix- " + dead + "-abcdef", {{"1-libquovix-x.so", k_copy_start}}, false},
        {"quovix-0" + dead + "-abcdef", {{"1-libquovix-x.so", k_copy_start}}, false},
        {"quovix-" + dead + "-abc.ef", {{"1-libquovix-x.so", k_copy_start}}, false},
        {"quovix-" + dead + "-abcdefg", {{"1-libquovix-x.so", k_copy_start}}, false},
        // left by a process that ended, holding more than the program put there
        {"quovix-" + dead + "-sub001",
         {{"1-libquovix-x.so", k_copy_start}, {"pasta/", ""}, {"pasta/nota.txt", "nota"}},
         false},
        {"quovix-" + dead + "-frn001",
         {{"2-libquovix-x.so", k_copy_start}, {"lista.txt", "itens"}},
         false},
        {"quovix-" + dead + "-two001",
         {{"1-libquovix-x.so", k_copy_start}, {"2-libquovix-y.so", k_copy_start}},
         false},
        {"quovix-" + dead + "-lnk001", {{"1-libquovix-x.so", "->" + users_file}}, false},
        // what the program leaves: its copy, whole or begun, or nothing at all
        {"quovix-" + dead + "-Zz09aB", {{"1-libquovix-x.so", k_copy_start}}, true},
        {"quovix-" + dead + "-begun0", {{"12-libquovix-y.so.1", std::string(ELFMAG, 2)}}, true},
        {"quovix-" + dead + "-opened", {{"3-libquovix-z.so", ""}}, true},
        {"quovix-" + dead + "-empty0", {}, true},
    };
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const Case& c : cases) {
        fs::path folder = dir / c.name;
        fs::create_directory(folder);
        for (const Entry& e : c.entries) {
            fs::path at = folder / e.path;
            if (e.path.back() == '/')
                fs::create_directories(at);
            else if (e.bytes.rfind("->", 0) == 0)
                fs::create_symlink(e.bytes.substr(2), at);
            else
                write_file(at.string(), e.bytes);
        }
        age(folder.string(), 120);
        before[c.name] = contents(folder);
        ASSERT_EQ(before[c.name].size(), c.entries.size()) << c.name;
    }
    qv::mod::clean_dead_private_copies(dir.path.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removed) {
            EXPECT_FALSE(fs::exists(dir / c.name));
        } else {
            EXPECT_TRUE(fs::is_directory(dir / c.name)) << "kept";
            EXPECT_EQ(contents(dir / c.name), before[c.name]) << "untouched";
        }
    }
    std::ifstream kept(users_file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), k_copy_start);
}
