// The program and the block runner ignore SIGPIPE: writing to a pipe whose reader has gone
// gives a write error, and the process ends by itself instead of being killed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the program with descriptor `fd` on a pipe whose read end is already closed; the
// wait status.
int run_into_closed_pipe(const std::vector<std::string>& argv, int fd) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ClosedPipe, ProgramsWriteIntoItAndSurvive) {
    const std::string bin = QV_BINARY_DIR;
    const std::string plugin = bin + "/tests/plugins/libquovix-testlib.so";
    const std::string graph = R"({"libraries": [")" + plugin + R"("],
        "blocks": {"x": {"type": "Test.Const", "inputs": [7]}}, "eval": ["x", "x", "x"]})";
    struct Case {
        std::vector<std::string> argv;
        int fd;
        int exit_code;
    } cases[] = {
        {{bin + "/qvrun", "-e", graph}, STDOUT_FILENO, 0},  // outputs on standard output
        {{bin + "/qvrun", "-e", "{"}, STDERR_FILENO, 2},    // a message on standard error
        {{bin + "/quovix", "--backend", "/nonexistent.so"}, STDERR_FILENO, 1},
    };
    for (const Case& c : cases) {
        int status = run_into_closed_pipe(c.argv, c.fd);
        ASSERT_FALSE(WIFSIGNALED(status)) << c.argv[0] << " killed by signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status)) << c.argv[0];
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.argv[0] << " " << c.argv[1];
    }
}

}  // namespace
