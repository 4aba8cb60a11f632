// Change watching and reload: a library file replaced on disk is noticed and loaded again,
// the new copy registered before the old one is dropped; a broken file leaves the old one.
#include <dlfcn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"

namespace {

using namespace qvtest;

// Fixture with a library path inside a temporary folder of the test's own. The path in `lib` stays
// the same throughout a test while the file there is replaced, which is what the change check and
// the polls are asked to notice.
class Reload : public bound_runtime {
  protected:
    temp_dir dir;
    std::string lib = dir / "libquovix-reloadfx.so";
    // Returns the new entry's index, or a negative number on failure. copy_file throws if the
    // target exists, so a test that calls this twice has to remove `lib` first.
    int load_v1() {
        fs::copy_file(plugin("libquovix-reloadfx-v1.so"), lib);
        return qv_api_load(lib.c_str());
    }
};

TEST_F(Reload, ReplacedFileIsReloadedWhetherRenamedOrCopiedInPlace) {
    struct Case {
        const char* how;
        void (*replace)(const std::string&, const std::string&);
    } cases[] = {{"rename", copy_by_rename}, {"in place", copy_in_place}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // On the second pass this removes the v2 file left by the first; on the first pass there
        // is nothing to remove and that is no error.
        fs::remove(lib);
        ASSERT_GE(load_v1(), 0) << qv_api_last_error();
        EXPECT_EQ(eval_integer("Reload.Version"), 1);
        EXPECT_FALSE(qv_api_any_changed());

        c.replace(plugin("libquovix-reloadfx-v2.so"), lib);
        EXPECT_TRUE(qv_api_any_changed());
        // The result counts modules loaded again: 1 for the replaced file, then 0 when polled with
        // no change in between.
        EXPECT_EQ(qv_api_poll_reload(), 1);
        EXPECT_STREQ(qv_api_last_error(), "");
        EXPECT_EQ(eval_integer("Reload.Version"), 2);
        EXPECT_EQ(qv_api_poll_reload(), 0) << "nothing changed since";
        ASSERT_EQ(qv_api_module_count(), 1);
        EXPECT_STREQ(qv_api_module(0)->version, "1.0.2");
        EXPECT_EQ(qv_rt_library_count(rt), 1u) << "the old library is unregistered";
        // Empties the table, so the next case again sees exactly one module at index 0.
        ASSERT_TRUE(qv_api_unload(0));
    }
}

TEST_F(Reload, TruncatedFileLeavesThePreviousVersionWorking) {
    ASSERT_GE(load_v1(), 0);
    copy_by_rename(plugin("libquovix-reloadfx-v2.so"), lib);
    // Moves on to v2 first, so that a version of 2 below proves the most recently loaded copy
    // survived, not the first one.
    ASSERT_EQ(qv_api_poll_reload(), 1);

    // v3: a build caught half-written.
    std::string whole;
    {
        std::ifstream in(plugin("libquovix-reloadfx-v2.so"), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Cut where the loader would otherwise map segments past the end of the file (SIGBUS).
    for (size_t keep : {whole.size() / 2, whole.size() / 4, size_t(1000), size_t(100), size_t(0)}) {
        SCOPED_TRACE(keep);
        // Each round rewrites the file, which must count as a fresh change even though the
        // previous broken content was already tried and given up.
        write_file(lib, whole.substr(0, keep));
        EXPECT_TRUE(qv_api_any_changed());
        EXPECT_EQ(qv_api_poll_reload(), 0);
        EXPECT_NE(std::strstr(qv_api_last_error(), "dlopen:"), nullptr) << qv_api_last_error();
        EXPECT_EQ(eval_integer("Reload.Version"), 2) << "v2 stays registered and working";
        ASSERT_EQ(qv_api_module_count(), 1);
        EXPECT_EQ(qv_api_poll_reload(), 0) << "a broken file is not retried until it changes";
    }
    // Once the build finishes, the next poll picks the file up.
    copy_in_place(plugin("libquovix-reloadfx-v1.so"), lib);
    // Going from v2 back to v1 counts as a reload too: a change to the file is what matters, not a
    // higher version.
    EXPECT_EQ(qv_api_poll_reload(), 1);
    EXPECT_EQ(eval_integer("Reload.Version"), 1);
}

TEST_F(Reload, FileWithoutEntryPointOrFailingInitKeepsTheOldLibrary) {
    ASSERT_GE(load_v1(), 0);
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {{"libnogetter-plugin.so", "e dependencia"},
                 {"libquovix-reloadfx-badinit.so", "qv_library_register falhou"}};
    for (const auto& c : cases) {
        copy_by_rename(plugin(c.file), lib);
        // Nothing is reset between the cases, so the second one also shows that the first failure
        // left v1 usable.
        EXPECT_EQ(qv_api_poll_reload(), 0);
        EXPECT_NE(std::strstr(qv_api_last_error(), c.error), nullptr) << qv_api_last_error();
        EXPECT_EQ(eval_integer("Reload.Version"), 1);
        EXPECT_EQ(qv_rt_library_count(rt), 1u) << "a failed registration leaves nothing behind";
    }
}

TEST_F(Reload, TouchingAWatchedFileIsSeenOnce) {
    ASSERT_GE(load_v1(), 0);
    // Only the modification time moves; the content stays the same, so this pins that a new time
    // alone is enough to trigger a reload.
    fs::last_write_time(lib, fs::file_time_type::clock::now());  // as `touch` does
    EXPECT_TRUE(qv_api_any_changed());
    EXPECT_EQ(qv_api_poll_reload(), 1) << "the same content loads again";
    EXPECT_FALSE(qv_api_any_changed());
    // The entry must point at the newly registered library, now the one at index 0; a pointer kept
    // from before the reload would differ.
    EXPECT_EQ(qv_api_module(0)->library, qv_rt_library_at(rt, 0));
}

TEST_F(Reload, ExplicitReloadMovesTheEntryToTheEnd) {
    std::string other = dir / "libquovix-testlib.so";
    fs::copy_file(plugin("libquovix-testlib.so"), other);
    ASSERT_EQ(load_v1(), 0);
    ASSERT_EQ(qv_api_load(other.c_str()), 1);
    // Before the call reloadfx is 0 and testlib is 1; afterwards testlib is 0 and reloadfx is 1.
    // An index held across a reload may therefore name another module.
    EXPECT_TRUE(qv_api_reload(0));
    EXPECT_STREQ(qv_api_module(0)->name, "quovix-testlib");
    EXPECT_STREQ(qv_api_module(1)->name, "quovix-reloadfx");
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_FALSE(qv_api_reload(2));
    EXPECT_FALSE(qv_api_reload(-1));
    qv_api_adopt_all();  // nothing new: both libraries have entries
    EXPECT_EQ(qv_api_module_count(), 2);
}

TEST_F(Reload, AdoptedLibrariesAreNeverComparedWithFiles) {
    ASSERT_GE(load_v1(), 0);
    // Binding the same runtime again drops the module entries but not the registered library,
    // which is why adopting finds one just below.
    ASSERT_TRUE(qv_api_init(rt));
    EXPECT_EQ(qv_api_module_count(), 0) << "binding again forgets the entries";
    EXPECT_EQ(qv_api_adopt_all(), 1);
    EXPECT_STREQ(qv_api_module(0)->path, "");
    EXPECT_EQ(qv_api_module(0)->handle, nullptr);
    // The original file really changes here, yet the adopted entry holds no path that links it to
    // that file, so the poll finds nothing to do.
    copy_by_rename(plugin("libquovix-reloadfx-v2.so"), lib);
    EXPECT_EQ(qv_api_poll_reload(), 0);
    EXPECT_FALSE(qv_api_reload(0)) << "no path to load from";
    EXPECT_EQ(eval_integer("Reload.Version"), 1);
}

TEST_F(Reload, CodeModulesReloadAndKeepTheirPreviousCopyOnFailure) {
    // This module is loaded from a file the test never touches. It is the constant part of the
    // reload counts below: 1 when only it succeeds, 2 when "mod" does as well.
    ASSERT_EQ(qv_api_code_load("fx", plugin("libquovix-reloadfx-v1.so").c_str()), 0);
    fs::copy_file(plugin("libquovix-reloadfx-v1.so"), lib);
    ASSERT_EQ(qv_api_code_load("mod", lib.c_str()), 1);
    void* before = qv_api_code_symbol("mod", "quovix_get_library");
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(qv_api_code_changed());

    write_file(lib, "not a shared library");
    EXPECT_TRUE(qv_api_code_changed());
    EXPECT_EQ(qv_api_code_reload_all(), 1) << "only the unchanged module loads again";
    EXPECT_NE(std::strstr(qv_api_last_error(), "dlopen:"), nullptr);
    // The same address as before shows that the old copy is still the one answering, not a second
    // load of it.
    EXPECT_EQ(qv_api_code_symbol("mod", "quovix_get_library"), before);
    EXPECT_FALSE(qv_api_code_changed()) << "a broken file waits for its next change";

    copy_by_rename(plugin("libquovix-reloadfx-v2.so"), lib);
    EXPECT_TRUE(qv_api_code_changed());
    // Both modules are counted although only "mod" changed, since this call loads every code
    // module again.
    EXPECT_EQ(qv_api_code_reload_all(), 2);
    using getter = const qv_lib_desc* (*)();
    // The symbol is looked up afresh because `before` belongs to the copy that was just replaced.
    auto get = reinterpret_cast<getter>(qv_api_code_symbol("mod", "quovix_get_library"));
    ASSERT_NE(get, nullptr);
    EXPECT_STREQ(get()->version, "1.0.2");
    EXPECT_FALSE(qv_api_code_changed());
}

// TMPDIR names a folder of the test's own for these two.
class PrivateCopy : public Reload {
  protected:
    temp_dir shared;
    // Members are built before SetUp runs, so both folders already exist when TMPDIR is
    // redirected, and `lib` does not lie inside `shared`.
    void SetUp() override {
        Reload::SetUp();
        setenv("TMPDIR", shared.path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        Reload::TearDown();
    }
};

TEST_F(PrivateCopy, LoadedFilesComeFromPrivateCopies) {
    ASSERT_GE(load_v1(), 0);
    Dl_info info{};
    using getter = const qv_lib_desc* (*)();
    auto get = reinterpret_cast<getter>(dlsym(qv_api_module(0)->handle, "quovix_get_library"));
    ASSERT_NE(get, nullptr);
    // dladdr reports the file that the address was mapped from, and returns 0 on failure, the
    // reverse of many C calls.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(get), &info), 0);
    EXPECT_STRNE(info.dli_fname, lib.c_str()) << "the build tool's path is never mapped";
    EXPECT_TRUE(fs::is_empty(shared.path)) << "nothing is left in the temporary folder";
}

// A temporary folder that others write (TMPDIR naming a shared folder): whatever is put in
// place of a private copy's name while the copy is made, checked and loaded is never what
// runs. The intruder renames the other version over each file created there as soon as it
// appears; the library carries 8 MiB of padding after its ELF image (the loader never reads
// it), so that copying it leaves the intruder time to act.
TEST_F(PrivateCopy, AFileSwappedInTheTemporaryFolderIsNeverLoaded) {
    std::string padded;
    {
        std::ifstream in(plugin("libquovix-reloadfx-v1.so"), std::ios::binary);
        padded.assign(std::istreambuf_iterator<char>(in), {});
    }
    padded.append(size_t(8) << 20, '\0');
    write_file(lib, padded);
    // The watch is in place before the thread starts and before the first load, so no file
    // creation is missed. Being non-blocking, a read cannot stall the thread.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, shared.path.c_str(), IN_CREATE), 0);
    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        alignas(inotify_event) char events[4096];
        for (int n = 0; !stop; ++n) {
            pollfd p{watch, POLLIN, 0};
            // The 20 ms limit lets the loop look at `stop` again even when no file is created.
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t got = read(watch, events, sizeof events);
            // One read may return several events of different lengths; each step skips the header
            // plus the padded name. A failed read gives -1 and the loop body does not run.
            for (ssize_t at = 0; at < got;) {
                auto* e = reinterpret_cast<inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof *e + e->len);
                // The thread's own "swap" files raise creation events too; the prefix test keeps
                // it from chasing them.
                if (e->len == 0 || std::strncmp(e->name, "quovix-", 7) != 0) continue;
                std::error_code ec;
                std::string swap = shared / ("swap" + std::to_string(n));
                // The error code is passed so that a failed copy or rename does not throw: an
                // exception leaving the thread would end the whole process.
                fs::copy_file(plugin("libquovix-reloadfx-v2.so"), swap, ec);
                // A rename within one folder replaces the name in a single step, so whoever opens
                // it finds either the old file or the whole new one.
                fs::rename(swap, shared / e->name, ec);
            }
        }
    });
    int others = 0;
    for (int i = 0; i < 8; ++i) {
        int index = qv_api_load(lib.c_str());
        if (index < 0) {
            ADD_FAILURE() << qv_api_last_error();
            // Leaves the loop instead of the test, because returning with the thread still
            // joinable would terminate the process.
            break;
        }
        // v1 answers 1 and the swapped-in v2 answers 2, so any other file that ran shows up here.
        if (eval_integer("Reload.Version") != 1) ++others;
        qv_api_unload(index);
    }
    stop = true;
    intruder.join();
    // Closed only after the join, since the thread polls and reads this descriptor.
    close(watch);
    EXPECT_EQ(others, 0) << "loads that ran another file than the one copied and checked";
}

// Whoever keeps instances of a library's types is told before it goes: every watcher, the
// editor's and a plug-in's alike, each once, in the order added; one removes only its own.
struct told_log {
    std::vector<std::string> lines;
    static void note(qv_library* library, void* user, const char* who) {
        const char* name = qv_library_name(library);
        static_cast<told_log*>(user)->lines.push_back(std::string(who) + " " + (name ? name : "?"));
    }
};
void first_watcher(qv_library* library, void* user) { told_log::note(library, user, "a"); }
void second_watcher(qv_library* library, void* user) { told_log::note(library, user, "b"); }
// Removes itself and the first watcher while told: the first, told already, stays told once.
void leaving_watcher(qv_library* library, void* user) {
    told_log::note(library, user, "c");
    // Removal happens in the middle of a notification round, so the list changes while it is being
    // told.
    qv_api_unwatch_unloads(leaving_watcher, user);
    qv_api_unwatch_unloads(first_watcher, user);
}

TEST_F(Reload, EveryUnloadWatcherIsToldAndEachRemovesOnlyItsOwn) {
    told_log log, other;
    ASSERT_TRUE(qv_api_watch_unloads(first_watcher, &log));
    ASSERT_TRUE(qv_api_watch_unloads(second_watcher, &log));
    // A watcher is identified by function and user together. Adding the same pair again succeeds
    // without a second entry, so `log` receives one "a" line below, not two.
    ASSERT_TRUE(qv_api_watch_unloads(first_watcher, &log)) << "the same one again";
    ASSERT_TRUE(qv_api_watch_unloads(first_watcher, &other)) << "another user is another one";
    ASSERT_GE(load_v1(), 0) << qv_api_last_error();
    copy_by_rename(plugin("libquovix-reloadfx-v2.so"), lib);
    ASSERT_EQ(qv_api_poll_reload(), 1) << qv_api_last_error();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a quovix-reloadfx", "b quovix-reloadfx"}));
    EXPECT_EQ(other.lines, (std::vector<std::string>{"a quovix-reloadfx"}));

    // Removes the pair with `other` only; the same function with `log` stays and still writes its
    // "a" line at the next unload.
    qv_api_unwatch_unloads(first_watcher, &other);
    qv_api_unwatch_unloads(second_watcher, &other);  // never added: nothing happens
    ASSERT_TRUE(qv_api_watch_unloads(leaving_watcher, &log));
    log.lines.clear();
    other.lines.clear();
    ASSERT_TRUE(qv_api_unload(0));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a quovix-reloadfx", "b quovix-reloadfx",
                                                   "c quovix-reloadfx"}));
    EXPECT_TRUE(other.lines.empty());

    log.lines.clear();
    // Unloading leaves the file on disk, and load_v1 needs the path free.
    fs::remove(lib);
    ASSERT_GE(load_v1(), 0) << qv_api_last_error();
    ASSERT_TRUE(qv_api_unload(0));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"b quovix-reloadfx"}));
    // Takes out the last remaining watcher, so the loop below can fill the table from empty to
    // exactly QV_UNLOAD_WATCH_MAX.
    qv_api_unwatch_unloads(second_watcher, &log);

    // Refused, and said: no function, or a full table (what is there keeps being told).
    EXPECT_FALSE(qv_api_watch_unloads(nullptr, &log));
    EXPECT_STRNE(qv_api_last_error(), "");
    // One more than the table holds: the last element is the one refused, and its lines must stay
    // empty.
    told_log many[QV_UNLOAD_WATCH_MAX + 1];
    for (int i = 0; i < QV_UNLOAD_WATCH_MAX; ++i)
        ASSERT_TRUE(qv_api_watch_unloads(first_watcher, &many[i])) << i;
    EXPECT_FALSE(qv_api_watch_unloads(first_watcher, &many[QV_UNLOAD_WATCH_MAX]));
    EXPECT_STRNE(qv_api_last_error(), "");
    fs::remove(lib);
    ASSERT_GE(load_v1(), 0) << qv_api_last_error();
    ASSERT_TRUE(qv_api_unload(0));
    for (int i = 0; i < QV_UNLOAD_WATCH_MAX; ++i) {
        EXPECT_EQ(many[i].lines.size(), 1u) << i;
        // These logs are locals of the test; a watcher left in the table would keep a pointer to a
        // destroyed object.
        qv_api_unwatch_unloads(first_watcher, &many[i]);
    }
    EXPECT_TRUE(many[QV_UNLOAD_WATCH_MAX].lines.empty());
}

}  // namespace
