// Where start-up reads the settings from: the configuration folder, the home (HOME, else
// the password database), never the working directory; no home means the defaults, said so;
// a settings file that is a FIFO or a folder is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../fixtures/stranger.h"
#include "qv_environ.h"
#include "../fixtures/shell.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

int run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Outcome {
    bool finished = false;  // the child answered before its deadline
    bool skipped = false;   // it could not become a user without a home
    std::string path, error, from_home, planted, path_var;
    bool imported = false;
    long import_ms = 0;
};

// What start-up does, in a child with the given environment and working directory: the
// override, else the default location, imported when there is one. Fields go back through
// a pipe, separated by 0x1F.
Outcome start_up(const std::string& cwd, const char* xdg, const char* home, bool stranger) {
    int fds[2];
    Outcome out;
    if (pipe(fds) != 0) return out;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string reply;
        if (chdir(cwd.c_str()) != 0) _exit(2);
        unsetenv("QUOVIX_SETTINGS");
        unsetenv("PLANTED");
        unsetenv("DA_CASA");
        xdg ? setenv("XDG_CONFIG_HOME", xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        home ? setenv("HOME", home, 1) : unsetenv("HOME");
        std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
        if (stranger && !qvtest::become_stranger()) {
            reply = "skip";
        } else {
            char path[1024] = "x";
            const char* env = qv_environ_env_path();
            if (env[0])
                std::snprintf(path, sizeof path, "%s", env);
            else
                qv_environ_config_path(path, sizeof path);
            auto t0 = std::chrono::steady_clock::now();
            bool imported = path[0] && qv_environ_import_csv(path);
            long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0)
                          .count();
            const char* planted = std::getenv("PLANTED");
            const char* from_home = std::getenv("DA_CASA");
            const char* path_now = std::getenv("PATH");
            reply = std::string("done\x1f") + path + "\x1f" + qv_environ_last_error() + "\x1f" +
                    (imported ? "1" : "0") + "\x1f" + std::to_string(ms) + "\x1f" +
                    (from_home ? from_home : "") + "\x1f" + (planted ? planted : "") + "\x1f" +
                    (path_now && path_before != path_now ? path_now : "");
        }
        ssize_t n = write(fds[1], reply.data(), reply.size());
        _exit(n == (ssize_t)reply.size() ? 0 : 3);
    }
    close(fds[1]);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p = {fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(fds[0]);
    kill(pid, SIGKILL);  // one that is still waiting on a FIFO
    waitpid(pid, nullptr, 0);
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t k; (k = got.find('\x1f', at)) != std::string::npos; at = k + 1)
        f.push_back(got.substr(at, k - at));
    f.push_back(got.substr(at));
    if (f[0] == "skip") out.skipped = true;
    if (f[0] != "done" || f.size() != 8) return out;
    out.finished = true;
    out.path = f[1];
    out.error = f[2];
    out.imported = f[3] == "1";
    out.import_ms = std::atol(f[4].c_str());
    out.from_home = f[5];
    out.planted = f[6];
    out.path_var = f[7];
    return out;
}

TEST(SettingsPlace, ReadFromTheHomeNeverFromTheWorkingDirectory) {
    std::string tmpl = qvtest::temp_root() + "/qv-env-place-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string t = tmpl;
    // Readable by anyone, so that a user without a home could read what is planted here.
    ASSERT_EQ(chmod(t.c_str(), 0755), 0);
    const std::string planted = "PLANTED,sim\nPATH," + t + "/bin\n";
    ASSERT_EQ(run("mkdir -p " + t + "/cwd/cfg/quovix " + t + "/cwd/.config/quovix " + t +
                  "/xdg/quovix " + t + "/home/.config/quovix " + t + "/fifo/quovix " + t +
                  "/folder/quovix/settings.csv && chmod -R a+rX " + t),
              0);
    // Every settings file the working directory could offer.
    for (const char* rel :
         {"quovix-settings.csv", "cfg/quovix/settings.csv", ".config/quovix/settings.csv"})
        write_file(t + "/cwd/" + rel, planted);
    write_file(t + "/xdg/quovix/settings.csv", "chave,valor\nDA_CASA,xdg\n");
    write_file(t + "/home/.config/quovix/settings.csv", "chave,valor\nDA_CASA,home\n");
    ASSERT_EQ(mkfifo((t + "/fifo/quovix/settings.csv").c_str(), 0644), 0);

    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string passwd_file = std::string(me->pw_dir) + "/.config/quovix/settings.csv";
    const std::string xdg = t + "/xdg", home = t + "/home", fifo = t + "/fifo",
                      folder = t + "/folder";
    struct Case {
        const char* name;
        const char* xdg;  // null: unset
        const char* home;
        bool stranger;     // run as a user the password database does not know
        std::string path;  // the file start-up reads, empty for none
        int imported;      // 1 read, 0 refused, -1 either (a real home's file)
        const char* from_home;
        const char* error;  // part of the error text, null when none is checked
    };
    const Case cases[] = {
        {"configuration folder", xdg.c_str(), home.c_str(), false, xdg + "/quovix/settings.csv", 1,
         "xdg", nullptr},
        {"HOME", nullptr, home.c_str(), false, home + "/.config/quovix/settings.csv", 1, "home",
         nullptr},
        {"relative configuration folder", "cfg", home.c_str(), false,
         home + "/.config/quovix/settings.csv", 1, "home", nullptr},
        {"HOME unset", nullptr, nullptr, false, passwd_file, -1, nullptr, nullptr},
        {"HOME empty", "", "", false, passwd_file, -1, nullptr, nullptr},
        {"relative HOME", nullptr, ".", false, passwd_file, -1, nullptr, nullptr},
        {"no home at all", nullptr, nullptr, true, "", 0, "", "sem pasta pessoal"},
        {"FIFO as the settings file", fifo.c_str(), home.c_str(), false,
         fifo + "/quovix/settings.csv", 0, "", "nao foi possivel abrir"},
        {"folder as the settings file", folder.c_str(), home.c_str(), false,
         folder + "/quovix/settings.csv", 0, "", "nao foi possivel abrir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = start_up(t + "/cwd", c.xdg, c.home, c.stranger);
        if (o.skipped) {
            std::printf("[ note ] %s: cannot run as a user without a home here\n", c.name);
            continue;
        }
        if (!o.finished) {
            ADD_FAILURE() << "start-up did not answer (blocked on the settings file?)";
            continue;
        }
        EXPECT_EQ(o.path, c.path);
        EXPECT_EQ(o.planted, "") << "read the working directory's file";
        EXPECT_EQ(o.path_var, "") << "PATH changed by a planted file";
        if (c.imported >= 0) {
            EXPECT_EQ(o.imported, c.imported == 1) << o.error;
        }
        if (c.from_home) {
            EXPECT_EQ(o.from_home, c.from_home);
        }
        if (c.error) {
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
        }
        // An import that waits on a FIFO never ends; the bound leaves a loaded machine room.
        EXPECT_LT(o.import_ms, 10000);
    }
    run("rm -rf " + t);
}

}  // namespace
