// The OS blocks answer what the system's own tools answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "library_runner.h"
#include "os_release.h"

using namespace qvtest;

namespace {

// Checks each OS block against an independent source: a command line tool, a file under /proc,
// /etc/os-release or a libc call. This helper runs the command and trims its output, so the final
// newline does not disturb a comparison. The block tests load the quovix-os library into a runtime
// of their own and evaluate blocks through block_runner. The last test skips the blocks and calls
// the os-release reader directly on files it writes, which allows contents the machine does not
// have.
std::string shell(const std::string& command) { return trimmed(run_command(command).out); }

TEST(OsBlocks, TextAnswersEqualTheSystemTools) {
    library_runtime lr("quovix-os");
    ASSERT_NE(lr.lib, nullptr);
    struct Case {
        const char* type;
        std::string expected;
    } cases[] = {
        {"OS.Name", shell("/usr/bin/uname -s")},
        {"OS.Version", shell("/usr/bin/uname -r")},
        {"OS.Arch", shell("/usr/bin/uname -m")},
        {"OS.Hostname", shell("/usr/bin/uname -n")},
        {"OS.User", shell("/usr/bin/id -un")},
        {"OS.Distro", shell(". /etc/os-release && printf '%s' \"$PRETTY_NAME\"")},
    };
    for (const Case& c : cases) {
        // A tool that fails gives an empty text. Without this check, a block that also answered
        // nothing would count as correct.
        ASSERT_FALSE(c.expected.empty()) << c.type;
        block_runner b(lr, c.type);
        EXPECT_EQ(b.text({}), c.expected) << c.type;
    }
}

TEST(OsBlocks, NumbersEqualTheSystemTools) {
    library_runtime lr("quovix-os");
    ASSERT_NE(lr.lib, nullptr);
    block_runner cpus(lr, "OS.Cpus");
    EXPECT_EQ(cpus.integer({}), std::atoll(shell("/usr/bin/getconf _NPROCESSORS_ONLN").c_str()));

    // MemTotal leaves out what the kernel reserves: at most a few percent below.
    long long mem_kb = std::atoll(shell("awk '/^MemTotal:/ {print $2}' /proc/meminfo").c_str());
    block_runner memory(lr, "OS.MemoryMB");
    int64_t mb = memory.integer({});
    EXPECT_GE(mb, mem_kb / 1024);
    // MemTotal is in kB, so dividing by 1024 gives whole megabytes. With 16,000,000 kB the lower
    // bound is 15625 and the upper one is 15625 * 105 / 100 + 64 = 16470; the fixed 64 gives room
    // on machines with little memory.
    EXPECT_LE(mb, mem_kb / 1024 * 105 / 100 + 64);

    double uptime = std::atof(shell("cut -d' ' -f1 /proc/uptime").c_str());
    block_runner up(lr, "OS.UptimeS");
    // The block answers in whole seconds and is asked after the shell has read /proc/uptime, so
    // the two may differ slightly.
    EXPECT_NEAR(static_cast<double>(up.integer({})), uptime, 2.0);
}

TEST(OsBlocks, HomeFallsBackToThePasswordDatabaseAndCwdIsTheWorkingFolder) {
    library_runtime lr("quovix-os");
    ASSERT_NE(lr.lib, nullptr);
    const char* saved = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string old = saved ? saved : "";
    block_runner home(lr, "OS.Home");
    setenv("HOME", "/algum/lugar", 1);
    EXPECT_EQ(home.text({}), "/algum/lugar");
    // An empty HOME counts as no answer, so the block has to give the home folder from the user's
    // password entry, its sixth field.
    setenv("HOME", "", 1);
    EXPECT_EQ(home.text({}), shell("getent passwd $(id -u) | cut -d: -f6"));
    if (saved) setenv("HOME", old.c_str(), 1);

    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    block_runner here(lr, "OS.Cwd");
    EXPECT_EQ(here.text({}), cwd);
}

TEST(OsBlocks, IsMatchesTheSystemOrALeadingPartOfTheDistribution) {
    library_runtime lr("quovix-os");
    ASSERT_NE(lr.lib, nullptr);
    std::string distro = shell(". /etc/os-release && printf '%s' \"$PRETTY_NAME\"");
    // The cases below take the first three and four bytes of the name, and what follows the
    // second, so a shorter name would make them meaningless.
    ASSERT_GE(distro.size(), 4u);
    std::string upper = distro.substr(0, 4);
    // toupper is undefined for negative values, and bytes above 127 are negative where char is
    // signed; hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        qv_value input;
        int64_t expected;
    } cases[] = {
        {text("linux"), 1},
        {text("LINUX"), 1},
        {text(distro.substr(0, 3)), 1},
        {text(upper), 1},
        {text(distro), 1},
        {text(distro.substr(2)), 0},  // from the middle
        {text(""), 0},
        {qv_value_integer(1), 0},
        {text("Windows"), 0},
    };
    for (Case& c : cases) {
        block_runner b(lr, "OS.Is");
        char* shown = qv_value_to_string(c.input);
        std::string label = shown ? shown : "";
        // The string belongs to the caller and may be null, so it is copied into the label and
        // freed before the check.
        std::free(shown);
        EXPECT_EQ(b.integer({c.input}), c.expected) << label;
    }
}

// The os-release reading through its own function, on files made here: which line and
// which file give the name, and which quotes go.
TEST(OsRelease, PrettyNameQuotesAndFiles) {
    std::string tmpl = testing::TempDir() + "qv-os-release-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const std::string first = dir + "/os-release", second = dir + "/lib-os-release";
    struct Case {
        const char* what;
        const char* first;   // null: no such file
        const char* second;  // null: no such file
        const char* name;    // null: none found
    } cases[] = {
        {"double quotes", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n", nullptr,
         "Debian GNU/Linux 12"},
        {"single quotes", "PRETTY_NAME='Fedora 40'\n", nullptr, "Fedora 40"},
        {"no quotes, CR LF", "PRETTY_NAME=Arch Linux\r\n", nullptr, "Arch Linux"},
        {"quote at one end only", "PRETTY_NAME=\"Ubuntu 24.04\n", nullptr, "\"Ubuntu 24.04"},
        {"different quotes", "PRETTY_NAME=\"Alpine'\n", nullptr, "\"Alpine'"},
        {"one quote alone", "PRETTY_NAME=\"\n", nullptr, "\""},
        {"two quotes", "PRETTY_NAME=''\n", nullptr, ""},
        {"inner quotes stay", "PRETTY_NAME=\"a \\\"b\\\" c\"\n", nullptr, "a \\\"b\\\" c"},
        {"first line wins", "PRETTY_NAME=\"Um\"\nPRETTY_NAME=\"Dois\"\n", nullptr, "Um"},
        {"only at a line's start", "  PRETTY_NAME=\"x\"\nXPRETTY_NAME=\"y\"\n", nullptr, nullptr},
        {"first file without the line", "NAME=x\n", "PRETTY_NAME=\"Segundo\"\n", "Segundo"},
        {"first file missing", nullptr, "PRETTY_NAME=\"Segundo\"\n", "Segundo"},
        {"first file wins", "PRETTY_NAME=Primeiro\n", "PRETTY_NAME=Segundo\n", "Primeiro"},
        {"neither file", nullptr, nullptr, nullptr},
    };
    // The order gives the priority: the second file matters only when the first is missing or has
    // no matching line.
    const char* paths[] = {first.c_str(), second.c_str()};
    for (const Case& c : cases) {
        // Both files are removed before each case, so a null in the table really means a missing
        // file and not one left by the previous case.
        unlink(first.c_str());
        unlink(second.c_str());
        if (c.first) std::ofstream(first, std::ios::binary) << c.first;
        if (c.second) std::ofstream(second, std::ios::binary) << c.second;
        // The initial text shows whether the buffer was written. When no name is found it must
        // stay as it was; a name that is present but empty still returns true and leaves "".
        char out[64] = "intocado";
        EXPECT_EQ(qv_os::pretty_name(paths, 2, out, sizeof out), c.name != nullptr) << c.what;
        EXPECT_STREQ(out, c.name ? c.name : "intocado") << c.what;
    }
    // Cut to the buffer on a character boundary.
    std::ofstream(first, std::ios::binary) << "PRETTY_NAME=\"Sistema Ótimo\"\n";
    // Ten bytes hold nine and the terminator. "Sistema " takes eight and "Ó" takes two in UTF-8,
    // so only half of it would fit and the cut falls before it.
    char small[10];
    EXPECT_TRUE(qv_os::pretty_name(paths, 1, small, sizeof small));
    EXPECT_STREQ(small, "Sistema ");
    unlink(first.c_str());
    unlink(second.c_str());
    rmdir(dir.c_str());
}

}  // namespace
