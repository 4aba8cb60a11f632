// The settings dialog: values edited at full length, the file written whole or not at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../fixtures/stranger.h"
#include "edharness.h"
#include "quovix/draw.h"
#include "qv_environ.h"
#include "input/input.h"
#include "menu/menu.h"
#include "panes/panes.h"
#include "settings/settings.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tmp(const char* name) {
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

struct Panel {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    Panel() {
        qv_environ_reset();
        if (ed) settings_show(ed);
    }
    ~Panel() {
        qv_environ_reset();
        edh::close(h);
    }
    void click_button(int index) {
        float r[4];
        settings_btn_rect(ed, index, r);
        settings_click(ed, r[0] + r[2] / 2, r[1] + r[3] / 2);
    }
};

TEST(SettingsDialog, NewKeysAndValuesAreKeptAtFullLength) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    p.ed->window_w = 1024;
    p.ed->window_h = 768;
    p.click_button(2);  // "Nova"
    ASSERT_TRUE(p.ed->settings.new_key_editing);
    settings_text(p.ed, "chave");
    settings_key(p.ed, 2);
    EXPECT_TRUE(p.ed->settings.value_editing);
    ASSERT_EQ(qv_environ_count(), 1);
    EXPECT_STREQ(qv_environ_key(0), "chave");
    std::string long_value(700, 'v');
    long_value += "fim";
    settings_text(p.ed, long_value.c_str());
    settings_key(p.ed, 2);
    EXPECT_FALSE(p.ed->settings.value_editing);
    EXPECT_EQ(std::string(qv_environ_get("chave")), long_value) << "no cut at 255 bytes";

    // Editing it again starts from the whole stored text; Escape keeps what was stored.
    settings_click(p.ed, 100, 174 + 20);
    ASSERT_TRUE(p.ed->settings.value_editing);
    EXPECT_EQ(std::string(settings_value_text()), long_value);
    settings_text(p.ed, "+");
    settings_key(p.ed, 1);
    EXPECT_EQ(std::string(qv_environ_get("chave")), long_value);

    // Delete with the row selected and no field editing removes the entry.
    settings_click(p.ed, 100, 174 + 20);
    settings_key(p.ed, 1);
    EXPECT_EQ(p.ed->settings.selected, 0);
    settings_key(p.ed, 4);
    EXPECT_EQ(qv_environ_count(), 0);
    EXPECT_EQ(p.ed->settings.selected, -1);
}

TEST(SettingsDialog, LoaderAndSearchVariablesStayOutOfTheEnvironment) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    unsetenv("LD_PRELOAD");
    p.click_button(2);
    settings_text(p.ed, "LD_PRELOAD");
    settings_key(p.ed, 2);
    settings_text(p.ed, "/tmp/x.so");
    settings_key(p.ed, 2);
    EXPECT_STREQ(qv_environ_get("LD_PRELOAD"), "/tmp/x.so");
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
}

TEST(SettingsDialog, PathFollowsTheEnvironmentSwitch) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    std::string file = tmp("env.csv");
    setenv("QUOVIX_SETTINGS", file.c_str(), 1);
    std::string start = p.ed->settings.path;
    settings_click(p.ed, 100, 84);
    EXPECT_EQ(std::string(p.ed->settings.path), file);
    settings_click(p.ed, 100, 84);
    EXPECT_EQ(std::string(p.ed->settings.path), start);
    unsetenv("QUOVIX_SETTINGS");
}

// The file the dialog saves to is never a cut path, which would name another file: one that
// does not fit the field is left out.
TEST(SettingsDialog, APathLongerThanTheFieldIsLeftOutNotCut) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_xdg = xdg ? xdg : "";
    const std::string fits = "/" + std::string(200, 'f');
    const std::string too_long = "/" + std::string(300, 'l');
    struct Case {
        std::string xdg, settings;  // QUOVIX_SETTINGS, with the environment switch on
        std::string want;
    } cases[] = {
        {fits, "", fits + "/quovix/settings.csv"},
        {too_long, "", ""},
        {fits, fits + ".csv", fits + ".csv"},
        {fits, too_long + ".csv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xdg.size()) + " " + std::to_string(c.settings.size()));
        setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
        setenv("QUOVIX_SETTINGS", c.settings.c_str(), 1);
        p.ed->settings.use_environment = !c.settings.empty();
        settings_sync_path(p.ed);
        EXPECT_EQ(std::string(p.ed->settings.path), c.want);
    }
    unsetenv("QUOVIX_SETTINGS");
    saved_xdg.empty() ? unsetenv("XDG_CONFIG_HOME")
                      : setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

std::string texts(ed_state* ed) {
    qv_renderable* list = qv_renderable_acquire();
    if (!list) return "";
    settings_render(ed, list);
    std::string out;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->cmds[i].kind == QV_DRAW_TEXT) out += std::string(list->cmds[i].text) + "\n";
    qv_renderable_release(list);
    return out;
}

// Started with QUOVIX_SETTINGS, the panel shows that file, "Salvar" writes it, and an
// editor started again reads the value back from it: the user's file, not the default one.
TEST(SettingsDialog, TheFileNamedAtStartUpIsTheOneSaved) {
    std::string dir = tmp("home");
    std::string file = tmp("s.csv");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // where a wrong save would land
    setenv("QUOVIX_SETTINGS", file.c_str(), 1);
    {
        std::ofstream out(file);
        out << "# arquivo_config," << file << "\nidioma,pt\n";
    }
    qv_environ_reset();
    edh::harness* h = edh::open();
    ASSERT_NE(h, nullptr);
    ed_state* ed = edh::editor(h);
    EXPECT_STREQ(qv_environ_get("idioma"), "pt");
    menu_action(ed, 5);  // "Configurações"
    ASSERT_TRUE(ed->settings.open);
    EXPECT_EQ(std::string(ed->settings.path), file);
    EXPECT_TRUE(ed->settings.use_environment);
    float r[4];
    settings_btn_rect(ed, 2, r);  // "Nova"
    settings_click(ed, r[0] + r[2] / 2, r[1] + r[3] / 2);
    ed_type_text(ed, "tema");
    ed_press_key(ed, 2);
    ASSERT_TRUE(ed->settings.value_editing);
    ed_type_text(ed, "escuro");
    ed_press_key(ed, 2);
    EXPECT_STREQ(qv_environ_get("tema"), "escuro");
    settings_btn_rect(ed, 0, r);  // "Salvar"
    settings_click(ed, r[0] + r[2] / 2, r[1] + r[3] / 2);
    EXPECT_TRUE(ed->status_ok) << ed->status;
    EXPECT_NE(slurp(file).find("\ntema,escuro\n"), std::string::npos) << slurp(file);
    EXPECT_EQ(slurp(dir + "/quovix/settings.csv"), "");
    edh::close(h);

    qv_environ_reset();  // a new process starts with an empty store
    h = edh::open();
    ASSERT_NE(h, nullptr);
    ed = edh::editor(h);
    settings_show(ed);
    EXPECT_STREQ(qv_environ_get("tema"), "escuro");
    EXPECT_NE(texts(ed).find("tema\nescuro\n"), std::string::npos) << texts(ed);
    edh::close(h);
    qv_environ_reset();
    unsetenv("QUOVIX_SETTINGS");
    unsetenv("XDG_CONFIG_HOME");
    std::remove(file.c_str());
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(SettingsDialog, SavesWriteTheWholeFileOrLeaveTheOldOne) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    qv_environ_set("a", "1");
    std::string file = tmp("cfg.csv");
    ASSERT_TRUE(settings_export(p.ed, file.c_str()));
    EXPECT_TRUE(p.ed->status_ok) << p.ed->status;
    std::string text = slurp(file);
    EXPECT_EQ(text.rfind("# arquivo_config," + file, 0), 0u) << text;

    EXPECT_FALSE(settings_export(p.ed, "/dev/full"));
    EXPECT_FALSE(p.ed->status_ok);
    EXPECT_NE(std::strstr(p.ed->status, "Falha ao salvar"), nullptr);

    qv_environ_set("big", std::string(8192, 'x').c_str());
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = settings_export(p.ed, file.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(slurp(file), text);
    std::remove(file.c_str());
}


// The empty store shows its hint until "Nova" shows the new-key row; entries show their
// key and value.
TEST(SettingsDialog, ListShowsTheHintTheNewKeyRowAndEntries) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    p.ed->window_w = 1024;
    p.ed->window_h = 768;
    std::string shown = texts(p.ed);
    EXPECT_NE(shown.find("Configurações"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Nenhuma configuracao."), std::string::npos) << shown;
    p.click_button(2);
    shown = texts(p.ed);
    EXPECT_EQ(shown.find("Nenhuma configuracao."), std::string::npos) << shown;
    EXPECT_NE(shown.find("nome da chave (Enter confirma, Esc cancela)"), std::string::npos);
    settings_key(p.ed, 1);
    qv_environ_set("idioma", "pt");
    shown = texts(p.ed);
    EXPECT_NE(shown.find("idioma\npt\n"), std::string::npos) << shown;
}

// The menu opens the panel, typed keys reach it through the editor's input routing, and the
// frame draws it.
TEST(SettingsDialog, TheEditorRoutesToThePanel) {
    Panel p;
    ASSERT_NE(p.ed, nullptr);
    p.ed->settings.open = 0;
    menu_action(p.ed, 5);
    ASSERT_TRUE(p.ed->settings.open);
    p.click_button(2);
    ed_type_text(p.ed, "tema");
    ed_press_key(p.ed, 2);
    EXPECT_STREQ(qv_environ_key(0), "tema");
    ed_press_key(p.ed, 1);
    ed_press_key(p.ed, 1);
    EXPECT_FALSE(p.ed->settings.open);
}

// Without a home (HOME unset, a user the system does not know) the editor starts with the
// defaults and says so, on standard error and in the status line; a settings file in the
// working directory is never read.
TEST(SettingsDialog, WithoutAHomeTheDefaultsHoldAndTheEditorSaysSo) {
    std::string dir = tmp("sem_casa");
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && chmod 755 '" + dir + "'").c_str()), 0);
    std::ofstream(dir + "/quovix-settings.csv") << "PLANTED,sim\n";
    const std::string err = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0) _exit(10);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "QUOVIX_SETTINGS", "PLANTED"})
            unsetenv(name);
        if (!qvtest::become_stranger()) _exit(77);
        qv_environ_reset();
        edh::harness* h = edh::open();
        if (!h) _exit(11);
        ed_state* ed = edh::editor(h);
        std::string status = ed->status;  // and the toasts a frame made of earlier ones
        for (int32_t i = 0; i < ed->toast_count; ++i) status += ed->toasts[i].text;
        bool planted = std::getenv("PLANTED") != nullptr;
        edh::close(h);
        std::fflush(stderr);
        bool said = slurp(err).find("configurações padrão: sem pasta pessoal") != std::string::npos;
        bool shown = status.find("Configurações padrão: sem pasta pessoal") != std::string::npos;
        _exit(planted ? 12 : !shown ? 13 : !said ? 14 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "cannot run as a user without a home here";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "12: read the working directory's file; 13: nothing on the "
                                     "status line; 14: nothing on standard error\n"
                                  << slurp(err);
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A settings file that is there but cannot be read (no permission, a FIFO, past the size
// limit): start-up says so, with the file and the reason, on standard error and in the
// status line; neither a layout change nor "Salvar" then writes over the user's keys.
TEST(SettingsDialog, ASettingsFileThatCannotBeReadIsSaidAndNeverWrittenOver) {
    enum file_kind { unreadable, fifo, too_big };
    struct Case {
        const char* name;
        file_kind kind;  // root reads any file: the unreadable one is tried as another user
        const char* reason;
    };
    const Case cases[] = {
        {"sem permissão", unreadable, "Permission denied"},
        {"FIFO", fifo, "não é um arquivo comum"},
        {"grande demais", too_big, "arquivo grande demais"},
    };
    const std::string keys = "chave,valor\nminha,chave\neditor.layout,H0:250(p,s)\n";
    std::string not_run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tmp((std::string("ilegivel_") + std::to_string(c.kind)).c_str());
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the save's temporary file could be made
        std::string file = dir + "/settings.csv";
        if (c.kind == fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
        } else {
            std::ofstream(file, std::ios::binary) << keys;
            int made = c.kind == unreadable ? chmod(file.c_str(), 0)
                                            : truncate(file.c_str(), QV_ENVIRON_FILE_MAX + 1);
            ASSERT_EQ(made, 0);
        }
        std::string before = c.kind == fifo ? "" : slurp(file);  // a FIFO: no content
        const std::string err = dir + "/stderr", said = dir + "/said";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || out < 0 || dup2(fd, 2) < 0) _exit(10);
            setenv("QUOVIX_SETTINGS", file.c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            if (c.kind == unreadable && geteuid() == 0 && !qvtest::become_stranger())
                _exit(qvtest::k_not_stranger);
            qv_environ_reset();
            edh::harness* h = edh::open();
            if (!h) _exit(11);
            ed_state* ed = edh::editor(h);
            std::string report = ed->status;  // and the toasts a frame made of earlier ones
            for (int32_t i = 0; i < ed->toast_count; ++i) report += ed->toasts[i].text;
            ed->window_w = 1280;
            ed->window_h = 800;
            lay_compute(ed);
            lay_drag_divider(ed, ed->lay_root, 320, 300);  // a divider dragged and let go
            lay_save(ed);
            report += std::string("\nlayout:") + (ed->status_ok ? "ok " : "falha ") + ed->status;
            settings_export(ed, nullptr);  // "Salvar" in the panel
            report += std::string("\nsalvar:") + (ed->status_ok ? "ok " : "falha ") + ed->status;
            edh::close(h);
            std::fflush(stderr);
            bool written = write(out, report.data(), report.size()) == (ssize_t)report.size();
            _exit(written ? 0 : 12);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == qvtest::k_not_stranger) {
            not_run += std::string(" \"") + c.name + "\"";
        } else {
            ASSERT_EQ(WEXITSTATUS(st), 0) << slurp(err);
            std::string shown = slurp(said), printed = slurp(err);
            std::string start = shown.substr(0, shown.find("\nlayout:"));
            for (const std::string& text : {start, printed}) {
                EXPECT_NE(text.find(file), std::string::npos) << text;
                EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            }
            EXPECT_NE(shown.find("\nlayout:falha "), std::string::npos) << shown;
            EXPECT_NE(shown.find("\nsalvar:falha "), std::string::npos) << shown;
            struct stat now;
            ASSERT_EQ(stat(file.c_str(), &now), 0);
            if (c.kind == fifo)
                EXPECT_TRUE(S_ISFIFO(now.st_mode));
            else
                EXPECT_TRUE(slurp(file) == before) << "the settings file was written over";
        }
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    if (!not_run.empty()) GTEST_SKIP() << "rows that need another user, refused here:" << not_run;
}

}  // namespace
