// The settings store, its file and the environment blocks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv_environ.h"
#include "../fixtures/shell.h"

namespace {

// Exercises one process-wide settings store through direct calls, CSV import and export, the
// default file location and the Environ blocks. The fixture empties the table and gives each test
// a folder of its own, but a reset never touches environment variables, so many tests end by
// unsetting the names they used. Some tests change wider process state, such as a file size limit
// or HOME, and put it back; the one that changes user does so in a forked child.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before a following import opens the file.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// mkdtemp replaces the X's inside tmpl and returns that same buffer, so the path is copied into
// the result before tmpl goes away. A failure gives an empty string.
std::string temp_dir() {
    std::string tmpl = qvtest::temp_root() + "/qv-env-XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return d ? d : "";
}

// system returns a packed status, not an exit code. A shell that did not exit normally gives -1,
// which no real exit code can equal.
int run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Settings : ::testing::Test {
    std::string dir;
    void SetUp() override {
        qv_environ_reset();
        dir = temp_dir();
    }
    void TearDown() override {
        qv_environ_reset();
        // A test that stops early can leave a read-only folder behind, and rm cannot delete
        // entries from a folder without write permission.
        run("chmod -R u+w " + dir + " 2>/dev/null; rm -rf " + dir);
    }
    // Imports the text as a settings file into an empty table.
    void import_text(const std::string& text) {
        qv_environ_reset();
        write_file(dir + "/in.csv", text);
        // A failed ASSERT returns from this helper only, so the calling test goes on and will
        // usually fail again at its own table check.
        ASSERT_TRUE(qv_environ_import_csv((dir + "/in.csv").c_str())) << qv_environ_last_error();
    }
    // Pairs come in table order, so a comparison with an Entries checks order as well as content.
    // The texts are copied, so a snapshot outlives later changes and resets.
    std::vector<std::pair<std::string, std::string>> table() const {
        std::vector<std::pair<std::string, std::string>> t;
        for (int i = 0; i < qv_environ_count(); ++i)
            t.emplace_back(qv_environ_key(i), qv_environ_value_at(i));
        return t;
    }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST_F(Settings, StoreMirrorsIntoTheEnvironment) {
    qv_environ_set("QV_T_NOME", "um");
    // Names that differ only in case are two separate entries.
    qv_environ_set("qv_t_nome", "dois");
    EXPECT_EQ(qv_environ_count(), 2);
    EXPECT_STREQ(qv_environ_get("QV_T_NOME"), "um");
    EXPECT_STREQ(qv_environ_get("qv_t_nome"), "dois");
    EXPECT_STREQ(std::getenv("QV_T_NOME"), "um");
    // A null value is stored as empty text and does not remove the entry, so the count below is
    // still 2.
    qv_environ_set("QV_T_NOME", nullptr);
    EXPECT_STREQ(qv_environ_get("QV_T_NOME"), "");
    EXPECT_STREQ(std::getenv("QV_T_NOME"), "");
    EXPECT_EQ(qv_environ_count(), 2);
    // the value may be the entry's own text
    qv_environ_set("qv_t_nome", qv_environ_get("qv_t_nome"));
    EXPECT_STREQ(qv_environ_get("qv_t_nome"), "dois");
    // The argument is the table's own text for the entry being removed, so the store must not lose
    // that text before it has taken the variable out of the environment.
    qv_environ_unset(qv_environ_key(0));
    EXPECT_EQ(std::getenv("QV_T_NOME"), nullptr);
    EXPECT_EQ(table(), (Entries{{"qv_t_nome", "dois"}}));
    // An empty or null name is ignored, which keeps the count at 1.
    qv_environ_set("", "x");
    qv_environ_set(nullptr, "x");
    EXPECT_EQ(qv_environ_count(), 1);
    qv_environ_reset();
    EXPECT_EQ(qv_environ_count(), 0);
    EXPECT_STREQ(std::getenv("qv_t_nome"), "dois");  // reset leaves the environment
    // An index outside the table gives null, not empty text: here 0 on an empty table, and a
    // negative one.
    EXPECT_EQ(qv_environ_key(0), nullptr);
    EXPECT_EQ(qv_environ_value_at(-1), nullptr);
    unsetenv("qv_t_nome");
}

// A lookup that finds nothing in the table goes on to the environment, while has and unset look at
// the table alone. Unsetting a name that exists only in the environment therefore leaves the
// variable in place. A null or unknown name reads as empty text, never null.
TEST_F(Settings, EnvironmentIsTheFallbackButNotTheTable) {
    setenv("QV_T_FORA", "de fora", 1);
    EXPECT_STREQ(qv_environ_get("QV_T_FORA"), "de fora");
    EXPECT_FALSE(qv_environ_has("QV_T_FORA"));
    qv_environ_unset("QV_T_FORA");
    EXPECT_STREQ(std::getenv("QV_T_FORA"), "de fora");
    EXPECT_STREQ(qv_environ_get(nullptr), "");
    EXPECT_STREQ(qv_environ_get("QV_T_NUNCA_DEFINIDA"), "");
    EXPECT_FALSE(qv_environ_has(nullptr));
    unsetenv("QV_T_FORA");
}

// The kernel refuses to start a program with an environment string over 128 KiB, so a
// value that long stays in the table only, and programs still start.
TEST_F(Settings, HugeValuesStayOutOfTheEnvironment) {
    // The short value goes in first so that the long one has to remove a variable that already
    // exists; otherwise getenv would still return the outdated curto.
    qv_environ_set("QV_T_HUGE", "curto");
    std::string huge(200000, 'h');
    qv_environ_set("QV_T_HUGE", huge.c_str());
    EXPECT_EQ(qv_environ_get("QV_T_HUGE"), huge);
    EXPECT_EQ(std::getenv("QV_T_HUGE"), nullptr);
    EXPECT_EQ(run("true"), 0);
    // The limit of 131072 bytes covers the whole string NAME=value and its closing NUL. The name
    // takes 9 bytes, the = and the NUL take 2, which leaves 131061 for the longest value that
    // still fits.
    std::string fits(131072 - 2 - std::strlen("QV_T_HUGE"), 'f');
    qv_environ_set("QV_T_HUGE", fits.c_str());
    ASSERT_NE(std::getenv("QV_T_HUGE"), nullptr);
    EXPECT_EQ(run("true"), 0);
    unsetenv("QV_T_HUGE");
}

// A settings file copied from someone else must not steer the dynamic loader or the
// program's own search paths: those keys stay in the table, the process environment keeps
// what it had, whether they come from a file, a block or an unset.
TEST_F(Settings, LoaderAndSearchVariablesStayInTheTable) {
    const char* guarded[] = {"LD_PRELOAD",        "LD_LIBRARY_PATH", "LD_BIND_NOW",
                             "QUOVIX_ED_MODULES", "QUOVIX_LIBS",     "QUOVIX_APPDIR"};
    auto environment = [&] {
        std::vector<std::string> now;
        for (const char* name : guarded) {
            const char* v = std::getenv(name);
            // The leading = keeps a variable that is set but empty apart from one that is not set
            // at all.
            now.push_back(v ? std::string("=") + v : "(unset)");
        }
        return now;
    };
    const std::vector<std::string> before = environment();
    import_text(
        "chave,valor\nLD_PRELOAD,/tmp/qv-alheio.so\nLD_LIBRARY_PATH,/tmp/qv-alheio\n"
        "LD_BIND_NOW,1\nQUOVIX_ED_MODULES,/tmp/qv-alheio\nQUOVIX_LIBS,/tmp/qv-alheio\n"
        "QUOVIX_APPDIR,/tmp/qv-alheio\nQV_T_COMUM,sim\n");
    // Six guarded names and QV_T_COMUM: all seven are in the table, though only the last may be
    // exported.
    EXPECT_EQ(qv_environ_count(), 7);
    EXPECT_STREQ(qv_environ_get("LD_PRELOAD"), "/tmp/qv-alheio.so");
    EXPECT_STREQ(qv_environ_get("LD_LIBRARY_PATH"), "/tmp/qv-alheio");
    EXPECT_STREQ(qv_environ_get("QUOVIX_ED_MODULES"), "/tmp/qv-alheio");
    EXPECT_EQ(environment(), before);
    EXPECT_STREQ(std::getenv("QV_T_COMUM"), "sim");  // other keys still reach the environment

    setenv("QV_T_COMUM", "x", 1);
    for (const char* name : guarded) qv_environ_set(name, "/tmp/qv-outro");  // as a block does
    // If unset passed these names on to the environment, a guarded variable the process was
    // started with would vanish, and the comparison below would fail.
    for (const char* name : guarded) qv_environ_unset(name);
    EXPECT_EQ(environment(), before);
    unsetenv("QV_T_COMUM");

    // The LD_ names are guarded by prefix, even the bare prefix itself, while the QUOVIX_ names
    // must match in full. Case matters too, so ld_preload and QUOVIX_LIBSX remain exportable. An
    // empty or null name is not exportable.
    struct Case {
        const char* name;
        bool exportable;
    } cases[] = {
        {"LD_PRELOAD", false},     {"LD_", false},       {"QUOVIX_LIBS", false},
        {"QUOVIX_APPDIR", false},  {"ld_preload", true}, {"QUOVIX_LIBSX", true},
        {"QUOVIX_SETTINGS", true}, {"PATH", true},       {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv_environ_exportable(c.name), c.exportable) << (c.name ? c.name : "(null)");
}

TEST_F(Settings, AFullTableOnlySetsTheEnvironment) {
    char name[32];
    for (int i = 0; i < QV_ENVIRON_MAX; ++i) {
        std::snprintf(name, sizeof name, "QV_T_%d", i);
        qv_environ_set(name, "v");
    }
    EXPECT_EQ(qv_environ_count(), QV_ENVIRON_MAX);
    // One name more than the table holds is not stored, so has is false, but it still reaches the
    // environment, and get finds it there through its fallback.
    qv_environ_set("QV_T_EXTRA", "fora");
    EXPECT_EQ(qv_environ_count(), QV_ENVIRON_MAX);
    EXPECT_FALSE(qv_environ_has("QV_T_EXTRA"));
    EXPECT_STREQ(qv_environ_get("QV_T_EXTRA"), "fora");
    qv_environ_set("QV_T_7", "novo");  // existing entries still change
    EXPECT_STREQ(qv_environ_get("QV_T_7"), "novo");
    for (int i = 0; i < QV_ENVIRON_MAX; ++i) {
        std::snprintf(name, sizeof name, "QV_T_%d", i);
        unsetenv(name);
    }
    unsetenv("QV_T_EXTRA");
}

// Values with commas, quotes, line breaks and 10 000 bytes come back whole, and python's
// csv module reads the file the same way.
TEST_F(Settings, HardValuesRoundTripAndPythonAgrees) {
    std::string big;
    for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);
    // The special bytes sit deep inside the field, so a reader that splits or cuts a long value
    // part-way would be caught.
    big[5000] = ',';
    big[7000] = '"';
    big[9000] = '\n';
    // Names need quoting as much as values do: one contains a quote, one starts with # and would
    // be skipped as a comment if written bare, and the pair chave,valor looks exactly like the
    // header row.
    const Entries entries = {
        {"virgula", "a,b,c"}, {"aspas", "diz \"oi\""}, {"linhas", "um\ndois\r\ntres"},
        {"grande", big},      {"vazio", ""},           {"acentos", "ol\xC3\xA1 \xE2\x82\xAC"},
        {"so\"aspas", "\""},  {"chave", "valor"},      {"# nao comentario", "x"},
        {"espacos", "  a  "},
    };
    for (const auto& [k, v] : entries) qv_environ_set(k.c_str(), v.c_str());
    std::string path = dir + "/settings.csv";
    ASSERT_TRUE(qv_environ_export_csv_meta(path.c_str(), "arquivo_config", path.c_str()))
        << qv_environ_last_error();
    EXPECT_STREQ(qv_environ_last_error(), "");
    std::string text = read_file(path);
    // Searching backwards from position 0 can match only there, so this is a test for how the text
    // starts. Quotes inside a quoted field are doubled. The path is expected bare, which holds as
    // long as the temporary folder's name has no comma or quote.
    EXPECT_EQ(text.rfind("# arquivo_config," + path +
                             "\nchave,valor\nvirgula,\"a,b,c\"\naspas,\"diz \"\"oi\"\"\"\n",
                         0),
              0u);
    qv_environ_reset();
    ASSERT_TRUE(qv_environ_import_csv(path.c_str())) << qv_environ_last_error();
    EXPECT_EQ(table(), entries);
    // 0x1F stands between name and value and 0x1E after each pair. No entry contains either byte,
    // so the script can split the list without relying on CSV rules.
    write_file(dir + "/want.txt", [&] {
        std::string w;
        for (const auto& [k, v] : entries) w += k + '\x1f' + v + '\x1e';
        return w;
    }());
    // The raw string passes \x1f and \x1e on for python to interpret. Opening with newline=""
    // stops python from turning \r\n into \n, which would alter the value of linhas. The meta line
    // is read off first because python's csv module knows no comments, and [:-1] drops the empty
    // piece after the last 0x1E.
    write_file(dir + "/judge.py", R"(
import csv, sys
f = open(sys.argv[1], newline="", encoding="utf-8")
assert f.readline().startswith("# arquivo_config,")
rows = list(csv.reader(f))
want = [r.split("\x1f") for r in open(sys.argv[2], encoding="utf-8", newline="").read().split("\x1e")[:-1]]
assert rows[0] == ["chave", "valor"], rows[0]
assert rows[1:] == want, (len(rows), len(want))
)");
    EXPECT_EQ(run("/usr/bin/python3 " + dir + "/judge.py " + path + " " + dir + "/want.txt"), 0);
}

TEST_F(Settings, ImportReadsTheFileAsTheFormatSays) {
    struct Case {
        const char* what;
        std::string text;
        Entries want;
    };
    // The first chave,valor row is dropped wherever it stands, and only that one: a second one
    // becomes an entry, which is how a real entry of that name survives its export. Fields after
    // the second are ignored but still parsed, or the line break inside "3\n4" would start a false
    // entry. An unclosed quote takes in the rest of the file, so b,2 ends up in the value of a. A
    // row without a name is skipped, and the last value of a repeated name wins.
    const Case cases[] = {
        {"no header", "a,1\nb,2\n", {{"a", "1"}, {"b", "2"}}},
        {"header twice", "chave,valor\nchave,valor\n", {{"chave", "valor"}}},
        {"comments and blank lines", "# meta,x\n\n#a,1\r\nchave,valor\n\r\nb,2", {{"b", "2"}}},
        {"name only", "chave,valor\nsozinho\n", {{"sozinho", ""}}},
        {"empty name", ",orfao\nc,3\n", {{"c", "3"}}},
        {"crlf", "chave,valor\r\na,1\r\nb,\"x\r\ny\"\r\n", {{"a", "1"}, {"b", "x\r\ny"}}},
        {"extra fields", "a,1,2,\"3\n4\"\nb,2\n", {{"a", "1"}, {"b", "2"}}},
        {"junk after a quote", "\"a\"x,1\nb,\"2\"y\n", {{"a", "1"}, {"b", "2"}}},
        {"unclosed quote", "a,\"sem fim\nb,2", {{"a", "sem fim\nb,2"}}},
        {"repeated name", "a,1\na,2\n", {{"a", "2"}}},
        {"header not first", "a,1\nchave,valor\n", {{"a", "1"}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "chave,valor\na,1\n",
         {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        import_text(c.text);
        EXPECT_EQ(table(), c.want) << c.what;
    }
    // The line is 20007 bytes with its name, comma and line break, and the length check shows that
    // none of the value was cut.
    std::string long_line = "longa," + std::string(20000, 'x') + "\n";
    import_text(long_line);
    EXPECT_EQ(std::strlen(qv_environ_get("longa")), 20000u);
}

TEST_F(Settings, ImportAddsAndOverwritesButNeverRemoves) {
    qv_environ_set("fica", "1");
    qv_environ_set("muda", "antes");
    write_file(dir + "/s.csv", "chave,valor\nmuda,depois\nnovo,x\n");
    ASSERT_TRUE(qv_environ_import_csv((dir + "/s.csv").c_str()));
    // An overwritten entry keeps its place, so muda stays second, and new names go to the end.
    EXPECT_EQ(table(), (Entries{{"fica", "1"}, {"muda", "depois"}, {"novo", "x"}}));
    EXPECT_STREQ(std::getenv("novo"), "x");
    unsetenv("fica");
    unsetenv("muda");
    unsetenv("novo");
}

TEST_F(Settings, FailuresAreReportedAndChangeNothing) {
    qv_environ_set("fica", "1");
    std::string missing = dir + "/nao.csv";
    EXPECT_FALSE(qv_environ_import_csv(missing.c_str()));
    // every message names the file and the system's reason
    EXPECT_EQ(std::string(qv_environ_last_error()),
              "nao foi possivel abrir " + missing + ": No such file or directory");
    EXPECT_FALSE(qv_environ_import_csv(nullptr));
    EXPECT_STREQ(qv_environ_last_error(), "nao foi possivel abrir (nulo)");
    // Linux lets a folder be opened for reading, so the import has to recognise it by itself and
    // uses its own wording. The export further down reports the system's Is a directory instead.
    EXPECT_FALSE(qv_environ_import_csv(dir.c_str()));
    EXPECT_EQ(std::string(qv_environ_last_error()),
              "nao foi possivel abrir " + dir + ": é uma pasta");
    std::string big = dir + "/grande.csv";
    write_file(big, "a,1\n");
    // truncate extends the file with zero bytes to one byte over the limit, so only its size can
    // be the reason for refusal.
    ASSERT_EQ(truncate(big.c_str(), QV_ENVIRON_FILE_MAX + 1), 0);
    EXPECT_FALSE(qv_environ_import_csv(big.c_str()));
    EXPECT_EQ(std::string(qv_environ_last_error()),
              "nao foi possivel abrir " + big + ": arquivo grande demais");
    // Had the oversized file been imported before its size was judged, its first line a,1 would
    // show up here.
    EXPECT_EQ(table(), (Entries{{"fica", "1"}}));
    EXPECT_FALSE(qv_environ_export_csv(""));
    EXPECT_STREQ(qv_environ_last_error(), "caminho vazio");
    EXPECT_FALSE(qv_environ_export_csv(nullptr));
    EXPECT_FALSE(qv_environ_export_csv(dir.c_str()));
    EXPECT_EQ(std::string(qv_environ_last_error()),
              "nao foi possivel abrir " + dir + ": Is a directory");
    // a later success clears the message
    EXPECT_TRUE(qv_environ_export_csv((dir + "/ok.csv").c_str()));
    EXPECT_STREQ(qv_environ_last_error(), "");
    // a long path is cut without splitting a character
    std::string deep = dir + "/" + std::string(300, 'a') + "\xC3\xA9/x.csv";
    EXPECT_FALSE(qv_environ_import_csv(deep.c_str()));
    // The path alone is longer than 300 bytes, so the message can stay within 255 only if it was
    // shortened.
    EXPECT_LE(std::strlen(qv_environ_last_error()), 255u);
    unsetenv("fica");
}

TEST_F(Settings, ExportCreatesMissingFoldersAndKeepsTheMetaLineOnOneLine) {
    qv_environ_set("a", "1");
    std::string path = dir + "/x/y/z/settings.csv";
    ASSERT_TRUE(qv_environ_export_csv_meta(path.c_str(), "arquivo_config", "linha\num, dois"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/x/y").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The line break in the value becomes a space. A comment ends with its line, so a kept break
    // would make the next import read the rest as an entry. The comma is what makes the value
    // quoted.
    EXPECT_EQ(read_file(path), "# arquivo_config,\"linha um, dois\"\nchave,valor\na,1\n");
    qv_environ_reset();
    ASSERT_TRUE(qv_environ_import_csv(path.c_str()));
    EXPECT_EQ(table(), (Entries{{"a", "1"}}));
    // An empty meta name leaves out the whole meta line, value included, and the export replaces
    // the earlier file entirely.
    EXPECT_TRUE(qv_environ_export_csv_meta(path.c_str(), "", "ignorado"));
    EXPECT_EQ(read_file(path), "chave,valor\na,1\n");
    unsetenv("a");
}

TEST_F(Settings, FailedExportLeavesTheOldFile) {
    qv_environ_set("a", "1");
    std::string path = dir + "/settings.csv";
    ASSERT_TRUE(qv_environ_export_csv(path.c_str()));
    std::string before = read_file(path);
    // 200000 bytes cannot fit under the 32 KiB limit set below, so the export must fail while
    // writing.
    qv_environ_set("grande", std::string(200000, 'g').c_str());
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When it
    // is ignored, the write fails with EFBIG instead, whose text is the File too large expected
    // below.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved, small;
    getrlimit(RLIMIT_FSIZE, &saved);
    small = saved;
    // Only the soft limit goes down. A process without privileges could not raise a lowered hard
    // limit again.
    small.rlim_cur = 32 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = qv_environ_export_csv(path.c_str());
    // Restored before anything is checked, since the limit applies to every file this process
    // writes, not just the export.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(qv_environ_last_error()),
              "nao foi possivel gravar " + path + ": File too large");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(run("test $(ls -A " + dir + " | wc -l) -eq 1"), 0) << "a temporary file was left";
    EXPECT_FALSE(qv_environ_export_csv("/dev/full"));
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // An export that renamed a finished temporary over its target would, when run as root, turn
    // the device into a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    unsetenv("a");
    unsetenv("grande");
}

TEST_F(Settings, ReadOnlyFolderLeavesTheOldFile) {
    qv_environ_set("a", "1");
    std::string path = dir + "/settings.csv";
    ASSERT_TRUE(qv_environ_export_csv(path.c_str()));
    std::string before = read_file(path);
    const uid_t nobody = 65534;
    chmod(path.c_str(), 0444);
    // Root is not held back by permission bits, so under root the folder and file are handed to an
    // unprivileged user, and the child exports as that user.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    // Without write permission on the folder, no temporary file can be created in it and nothing
    // can be renamed over the old file.
    chmod(dir.c_str(), 0555);
    // The user is changed in a child because root cannot get its rights back after setuid.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, since after setuid the process may no longer change it. Exit code
        // 3 reports that the change was refused and becomes a skip in the parent.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
        // Makes the child's table differ from the file, so an export that got through would show
        // in the final comparison. The entry exists only in the child, so the parent has nothing
        // to unset.
        qv_environ_set("b", "2");
        // The codes are turned round: 0 when the export failed, as it must, and 1 when it
        // succeeded. _exit keeps the child from running the test program's exit handlers.
        _exit(qv_environ_export_csv(path.c_str()) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(dir.c_str(), 0755);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot become an unprivileged user";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the export reported success";
    EXPECT_EQ(read_file(path), before);
    unsetenv("a");
}

// A path that does not fit the caller's buffer is refused with the reason, never cut: a cut
// path names another file. A long home is still a home.
TEST_F(Settings, DefaultLocations) {
    const std::string long_xdg = "/" + std::string(300, 'x');
    const std::string long_home = "/" + std::string(1100, 'c');
    // /cfg/quovix/settings.csv has 24 characters and needs 25 bytes with its NUL, so a buffer of
    // 24 is refused and one of 25 is enough. The number in the message leaves out the NUL: 301 +
    // 20 gives 321 for the long XDG folder, 1101 + 28 gives 1129 for the long home. A
    // configuration folder that is too long is an error and does not fall back to HOME.
    struct Case {
        const char* xdg;
        const char* home;
        size_t size;  // of the caller's buffer
        std::string want, error;
    } cases[] = {
        {"/cfg", "/casa", 256, "/cfg/quovix/settings.csv", ""},
        {"", "/casa", 256, "/casa/.config/quovix/settings.csv", ""},
        {nullptr, "/casa", 256, "/casa/.config/quovix/settings.csv", ""},
        // without HOME: place_test.cpp (the password database, never the working directory)
        {"/cfg", "/casa", 24, "", "caminho de XDG_CONFIG_HOME longo demais (24 caracteres)"},
        {"/cfg", "/casa", 25, "/cfg/quovix/settings.csv", ""},
        {nullptr, "/casa", 8, "", "caminho de HOME longo demais (33 caracteres)"},
        {long_xdg.c_str(), "/casa", 256, "",
         "caminho de XDG_CONFIG_HOME longo demais (321 caracteres)"},
        {long_xdg.c_str(), "/casa", 1024, long_xdg + "/quovix/settings.csv", ""},
        {nullptr, long_home.c_str(), 2048, long_home + "/.config/quovix/settings.csv", ""},
        {nullptr, long_home.c_str(), 1024, "", "caminho de HOME longo demais (1129 caracteres)"},
    };
    // Copied into strings, because later setenv and unsetenv calls may invalidate the pointers
    // getenv returned.
    std::string xdg_saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    std::string home_saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(no XDG)").substr(0, 20) + " " +
                     std::string(c.home).substr(0, 20) + " " + std::to_string(c.size));
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home, 1);
        // The buffer starts without any NUL, so a refused path reads as empty only if the call
        // itself terminates the buffer.
        std::vector<char> buf(c.size, 'x');
        qv_environ_config_path(buf.data(), buf.size());
        EXPECT_EQ(std::string(buf.data()), c.want);
        if (!c.error.empty()) {
            EXPECT_EQ(std::string(qv_environ_last_error()), c.error);
        }
    }
    // A null buffer must be tolerated even with a size above zero; returning without a crash is
    // the whole check.
    qv_environ_config_path(nullptr, 10);
    home_saved.empty() ? unsetenv("HOME") : setenv("HOME", home_saved.c_str(), 1);
    xdg_saved.empty() ? unsetenv("XDG_CONFIG_HOME")
                      : setenv("XDG_CONFIG_HOME", xdg_saved.c_str(), 1);
    // An empty override reads the same as a missing one, and neither gives null, so a caller can
    // simply look at the first character.
    setenv("QUOVIX_SETTINGS", "", 1);
    EXPECT_STREQ(qv_environ_env_path(), "");
    setenv("QUOVIX_SETTINGS", "/tmp/outro.csv", 1);
    EXPECT_STREQ(qv_environ_env_path(), "/tmp/outro.csv");
    unsetenv("QUOVIX_SETTINGS");
    EXPECT_STREQ(qv_environ_env_path(), "");
}

// ------------------------------------------------------------------ blocks

// The input keeps a copy of the value; the one made here is freed.
void set_input(qv_block* b, uint32_t i, qv_value v) {
    qv_block_set_default(b, i, v);
    qv_value_free(&v);
}

std::string output_text(qv_block* b) {
    char buf[256];
    qv_value_to_text(b->outputs[0], buf, sizeof buf);
    return buf;
}

// Shared by both block tests, so the linked copy and the plugin file must behave alike. The blocks
// are not wired together and meet only in the settings store, so the order of evaluation matters:
// set before get and has, then unset before has runs again.
void run_blocks(qv_rt* rt) {
    qv_block* set = qv_block_create(rt, qv_type_block_find(rt, "Environ.Set"));
    qv_block* get = qv_block_create(rt, qv_type_block_find(rt, "Environ.Get"));
    qv_block* has = qv_block_create(rt, qv_type_block_find(rt, "Environ.Has"));
    qv_block* unset = qv_block_create(rt, qv_type_block_find(rt, "Environ.Unset"));
    ASSERT_TRUE(set && get && has && unset);
    for (qv_block* b : {set, get, has, unset}) set_input(b, 0, qv_value_text("QV_T_BLOCO"));
    set_input(set, 1, qv_value_integer(42));
    qv_block_eval(set, rt);
    qv_block_eval(get, rt);
    EXPECT_EQ(output_text(get), "42");
    EXPECT_STREQ(std::getenv("QV_T_BLOCO"), "42");
    qv_block_eval(has, rt);
    EXPECT_EQ(has->outputs[0].kind, static_cast<uint32_t>(QV_INTEGER));
    EXPECT_EQ(has->outputs[0].payload.i, 1);
    qv_block_eval(unset, rt);
    // Marked by hand, because its input is the same as in the first run and no wire links it to
    // unset; nothing else here tells it that its output of 1 is out of date.
    has->dirty = 1;
    qv_block_eval(has, rt);
    EXPECT_EQ(has->outputs[0].payload.i, 0);
    EXPECT_EQ(std::getenv("QV_T_BLOCO"), nullptr);
}

TEST_F(Settings, BlocksOfTheLinkedCopy) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_register(rt, qv_environ_get_library());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(qv_library_block_count(lib), 4u);
    EXPECT_STREQ(qv_library_category(lib)->name, "Ambiente");
    // An exact comparison of floats: 57 / 255.0f is about 0.2235, and a rounded decimal such as
    // 0.22 in the library would fail.
    EXPECT_EQ(qv_library_category(lib)->dark[0], 57 / 255.0f);
    run_blocks(rt);
    quovix_deinit(&rt);
}

TEST_F(Settings, BlocksOfThePluginFile) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib =
        qv_library_load(rt, QV_PLUGIN_ROOT "/quovix-environ/build/libquovix-environ.so");
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    EXPECT_STREQ(qv_library_name(lib), "quovix-environ");
    // The checks look only at block outputs and the process environment, never at the table
    // directly, so they hold even if the loaded plugin has a table of its own.
    run_blocks(rt);
    quovix_deinit(&rt);
}

}  // namespace
