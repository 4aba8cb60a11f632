// Saving never damages the file it replaces: a save that cannot complete reports failure
// and the previous file still loads, byte for byte as it was.
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "bp_test_util.h"

using bp_test::project_ptr;

namespace {

// A project whose JSON text is a few hundred kilobytes.
qv_bp_project* big_project() {
    // The blocks have no links between them, so each one goes in the top list. The caller owns the
    // record.
    qv_bp_project* p = qv_blueprint_new();
    qv_bp_tab* t = qv_blueprint_tab(p, qv_blueprint_add_tab(p, "grande", 0));
    for (int i = 0; i < 300; ++i) {
        int b = qv_blueprint_alloc_block(t);
        std::snprintf(t->blocks[b].type, 64, "Bloco.%d", i);
        qv_blueprint_top_add(t, b);
    }
    return p;
}

// Returns the names in whatever order the folder gives them, or an empty list when it cannot be
// opened. With more than one file, compare the size or sort first.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Saves a small valid project and keeps its exact bytes, so that a test can make a save over it
// fail and then compare.
struct old_file {
    std::string dir, path, bytes;
    explicit old_file(const std::string& folder) : dir(folder), path(folder + "/projeto.json") {
        project_ptr p(bp_test::sample_project());
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(qv_blueprint_save_file(p.get(), path.c_str(), QV_BP_JSON, 1));
        bytes = bp_test::read_file(path);
    }
    void expect_intact() const {
        EXPECT_EQ(bp_test::read_file(path), bytes);
        char err[160];
        project_ptr again(qv_blueprint_load_file(path.c_str(), err, sizeof err));
        EXPECT_TRUE(again) << err;
        // A list with just this name also shows that the failed save removed its temporary file.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"projeto.json"})
            << "a temporary file was left";
    }
};

TEST(BlueprintSave, FullTargetLeavesTheOldFile) {
    std::string dir = bp_test::temp_dir();
    old_file old(dir);
    project_ptr big(big_project());
    // a file size limit stands in for a full disk: writes past it fail with EFBIG
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. SIGXFSZ is
    // ignored above because its default action would end the process before the write could return
    // an error.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = qv_blueprint_save_file(big.get(), old.path.c_str(), QV_BP_JSON, 1);
    // The limit applies to the whole process, so it is lifted before anything else is checked or
    // written.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    old.expect_intact();
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintSave, SmallTmpfsLeavesTheOldFile) {
    std::string dir = bp_test::temp_dir();
    // The root check comes first, so mount is not tried without it. The 128 KiB have to hold the
    // old file but not the big project beside it.
    if (geteuid() != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0) {
        bp_test::run("rm -rf " + dir);
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    {
        old_file old(dir);
        project_ptr big(big_project());
        EXPECT_FALSE(qv_blueprint_save_file(big.get(), old.path.c_str(), QV_BP_JSON, 1));
        old.expect_intact();
    }
    // The folder can be removed only after the unmount, since a mount point is busy.
    umount(dir.c_str());
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintSave, DeviceTargetIsWrittenInPlaceAndFailureReported) {
    project_ptr p(bp_test::sample_project());
    struct stat before;
    ASSERT_EQ(stat("/dev/full", &before), 0);
    // Each write to /dev/full fails with ENOSPC. Renaming a temporary file over the path could, as
    // root, put a regular file where the device was, which is why the node is compared before and
    // after.
    EXPECT_FALSE(qv_blueprint_save_file(p.get(), "/dev/full", QV_BP_JSON, 1));
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // The same path with a device that accepts its data has to succeed, so devices are not simply
    // refused.
    EXPECT_TRUE(qv_blueprint_save_file(p.get(), "/dev/null", QV_BP_JSON, 1));
}

// The folder belongs to an unprivileged user and is read-only: as root the test runs the
// save in a child process that has become that user.
TEST(BlueprintSave, ReadOnlyFolderLeavesTheOldFile) {
    std::string dir = bp_test::temp_dir();
    old_file old(dir);
    chmod(old.path.c_str(), 0444);
    const uid_t nobody = 65534;
    // Root is not held back by permission bits. The folder and file are given to the other user,
    // so that in the child their modes alone stand in the way.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(old.path.c_str(), nobody, nobody), 0);
    }
    chmod(dir.c_str(), 0555);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Exit code 3 tells the parent that the switch failed.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
        project_ptr p(big_project());
        // _exit leaves the child without running the exit handlers or the rest of the tests. Code
        // 1 means the save claimed success, 0 that it reported failure.
        _exit(qv_blueprint_save_file(p.get(), old.path.c_str(), QV_BP_JSON, 1) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Write permission comes back before any return below, so that the folder can be removed.
    chmod(dir.c_str(), 0755);
    // WEXITSTATUS has a meaning only when the child exited normally, so WIFEXITED is tested first.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        bp_test::run("rm -rf " + dir);
        GTEST_SKIP() << "cannot become an unprivileged user";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    old.expect_intact();
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintSave, ReplacesTheFileKeepingModeAndLinks) {
    std::string dir = bp_test::temp_dir();
    old_file old(dir);
    chmod(old.path.c_str(), 0640);
    std::string link = dir + "/atalho.json";
    ASSERT_EQ(symlink(old.path.c_str(), link.c_str()), 0);
    project_ptr big(big_project());
    // Saving through the link has to reach the file behind it; renaming over the given path would
    // replace the link itself.
    ASSERT_TRUE(qv_blueprint_save_file(big.get(), link.c_str(), QV_BP_JSON, 1));
    struct stat st;
    // lstat looks at the link, while the stat below follows paths to the file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(old.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    char err[160];
    project_ptr again(qv_blueprint_load_file(old.path.c_str(), err, sizeof err));
    ASSERT_TRUE(again) << err;
    EXPECT_EQ(again->tabs[0].top_count, 300);
    // The two entries are the project and the link, so no temporary file remains.
    EXPECT_EQ(entries(dir).size(), 2u);
    // a new file gets the usual permissions, not those of a private temporary file
    mode_t mask = umask(022);
    std::string fresh = dir + "/novo.json";
    ASSERT_TRUE(qv_blueprint_save_file(big.get(), fresh.c_str(), QV_BP_CSV, 1));
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // With the umask set to 022, the usual 0666 becomes 0644. The old umask is put back before the
    // checks because it belongs to the whole process.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintSave, RefusesWhatCannotBeAFile) {
    std::string dir = bp_test::temp_dir();
    project_ptr p(bp_test::sample_project());
    // A folder as target, a missing parent folder, an empty path, a null path and a null project
    // each report failure.
    EXPECT_FALSE(qv_blueprint_save_file(p.get(), dir.c_str(), QV_BP_JSON, 1));
    EXPECT_FALSE(
        qv_blueprint_save_file(p.get(), (dir + "/nao/existe.json").c_str(), QV_BP_JSON, 1));
    EXPECT_FALSE(qv_blueprint_save_file(p.get(), "", QV_BP_JSON, 1));
    EXPECT_FALSE(qv_blueprint_save_file(p.get(), nullptr, QV_BP_JSON, 1));
    EXPECT_FALSE(qv_blueprint_save_file(nullptr, (dir + "/x.json").c_str(), QV_BP_JSON, 1));
    // None of the refused saves may leave a file behind, not even an empty or temporary one.
    EXPECT_TRUE(entries(dir).empty());
    bp_test::run("rm -rf " + dir);
}

}  // namespace
