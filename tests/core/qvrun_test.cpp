// The headless block runner: builds a graph from a description and prints its outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs the qvrun program as a child process and compares its printed text and exit status with
// what is expected. A test hands its JSON description to qvrun(), which puts it in a temporary
// file, passes the path on the command line and returns both results in this structure. The last
// test takes its cases from the program's Markdown documentation instead: fenced_blocks splits the
// page, in_this_build adapts the paths, and qvrun() or shell() runs each example.
struct run_result {
    std::string out;
    int status;
};

run_result qvrun(const std::string& description) {
    // Test cases run as parallel processes: each writes its own description file.
    std::string path = testing::TempDir() + "qvrun_desc_" + std::to_string(getpid()) + ".json";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(description.c_str(), f);
    // Must be closed before the command starts, or the text could still be sitting in the buffer
    // when the child reads the file.
    std::fclose(f);
    // Standard error is merged into the pipe, so the messages that the tests look for arrive in
    // the same text as the outputs.
    std::string cmd = std::string(QV_BINARY_DIR) + "/qvrun " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    run_result r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the child and returns a wait status, from which the macro takes the exit
    // code. The pipe has been read to its end by then, so the child cannot be stuck writing to it.
    r.status = WEXITSTATUS(pclose(p));
    std::remove(path.c_str());
    return r;
}

const std::string k_plugin = std::string(QV_BINARY_DIR) + "/tests/plugins/libquovix-testlib.so";

TEST(Qvrun, EvaluatesAGraphFromAPluginFile) {
    // Inputs may be an array, taken by position, or an object keyed by input number; a plain
    // number stands for itself, and "from" links to another block.
    run_result r = qvrun(R"({"libraries": [")" + k_plugin + R"("],
        "blocks": {
          "x": {"type": "Test.Const", "inputs": [{"real": 1.5}]},
          "y": {"type": "Test.Add", "inputs": [{"from": "x"}, 40]},
          "z": {"type": "Test.Add", "inputs": {"0": {"from": "y", "output": 0}, "1": {"from": "x"}}},
          "o": {"type": "Test.Origin"},
          "t": {"type": "Test.Const", "inputs": [{"json": [1, "a"]}]}
        },
        "eval": ["z", "o", "t"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    // Only the blocks listed under "eval" are printed, in that order; x and y run because z pulls
    // them. x is 1.5, y is 1.5 + 40 = 41.5 and z is 41.5 + 1.5 = 43, shown as a whole number.
    EXPECT_EQ(r.out,
              "z.0 número inteiro: 43\n"
              "o.0 texto: plugin\n"
              "t.0 lista: [1,\"a\"]\n");
}

TEST(Qvrun, ReportsTheCycleAndBlockErrors) {
    run_result r = qvrun(R"({"libraries": [")" + k_plugin + R"("],
        "blocks": {
          "a": {"type": "Test.Add", "inputs": [{"from": "b"}, 1]},
          "b": {"type": "Test.Add", "inputs": [{"from": "a"}, 1]},
          "f": {"type": "Test.Fail"}
        },
        "eval": ["a", "f"]})");
    // Errors raised by blocks do not change the exit status. Each one is printed after the block
    // being evaluated, and the cycle's message does not reappear under f.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "a.0 nada: \n"
              "erro: ciclo detectado em 'Test.Add' - conexão ignorada\n"
              "f.0 nada: \n"
              "erro: falhou de propósito\n");
}

// {"int": N} is read from its digits: every 64-bit integer exactly, nothing past them.
TEST(Qvrun, IntegerLiteralsAreReadAsIntegers) {
    struct Case {
        const char* literal;
        int status;
        const char* says;
    };
    // Fractions are cut towards zero, and the range is checked after the cut:
    // 92233720368547758079e-1 is 9223372036854775807.9 and gives the largest integer, while
    // 0.92233720368547758089e19 is 9223372036854775808.9 and is refused. The huge exponents check
    // that a zero, or a number shrunk to nothing, is accepted whatever the size of its exponent.
    const Case cases[] = {
        {"9223372036854775807", 0, "c.0 número inteiro: 9223372036854775807\n"},
        {"-9223372036854775808", 0, "c.0 número inteiro: -9223372036854775808\n"},
        {"9007199254740993", 0, "c.0 número inteiro: 9007199254740993\n"},
        {"-0", 0, "c.0 número inteiro: 0\n"},
        {"2.7", 0, "c.0 número inteiro: 2\n"},
        {"-2.7e1", 0, "c.0 número inteiro: -27\n"},
        {"9223372036854775808", 2, "entrada 0: valor inválido"},
        {"1e30", 2, "entrada 0: valor inválido"},
        {"-1e19", 2, "entrada 0: valor inválido"},
        // Read from the decimal digits, never through a double: no rounding on the way.
        {"-9223372036854775809", 2, "entrada 0: valor inválido"},
        {"0.999999999999999999999", 0, "c.0 número inteiro: 0\n"},
        {"-0.999999999999999999999", 0, "c.0 número inteiro: 0\n"},
        {"123456789012345678e1", 0, "c.0 número inteiro: 1234567890123456780\n"},
        {"9223372036854775807.9", 0, "c.0 número inteiro: 9223372036854775807\n"},
        {"-9223372036854775808.9", 0, "c.0 número inteiro: -9223372036854775808\n"},
        {"92233720368547758079e-1", 0, "c.0 número inteiro: 9223372036854775807\n"},
        {"0.92233720368547758089e19", 2, "entrada 0: valor inválido"},
        {"12345E-2", 0, "c.0 número inteiro: 123\n"},
        {"1e18", 0, "c.0 número inteiro: 1000000000000000000\n"},
        {"1e19", 2, "entrada 0: valor inválido"},
        // Only a JSON number's text: no leading zeros, no plus sign.
        {"00000000000000000000000042", 2, "entrada 0: valor inválido"},
        {"00012", 2, "entrada 0: valor inválido"},
        {"-012", 2, "entrada 0: valor inválido"},
        {"\"+1\"", 2, "entrada 0: valor inválido"},
        {"0.000000000000000000000042", 0, "c.0 número inteiro: 0\n"},
        {"0e999999999999", 0, "c.0 número inteiro: 0\n"},
        {"7e-999999999999", 0, "c.0 número inteiro: 0\n"},
        {"1e999999999999", 2, "entrada 0: valor inválido"},
        {"1.", 2, "entrada 0: valor inválido"},
        {"1e", 2, "entrada 0: valor inválido"},
        {"--1", 2, "entrada 0: valor inválido"},
        {"\"42\"", 0, "c.0 número inteiro: 42\n"},
        {"\"4x\"", 2, "entrada 0: valor inválido"},
    };
    for (const Case& c : cases) {
        // The same key inside a JSON literal stays a JSON number.
        run_result r = qvrun(R"({"libraries": [")" + k_plugin + R"("], "blocks": {
            "c": {"type": "Test.Const", "inputs": [{"int": )" +
                             std::string(c.literal) + R"(}]},
            "j": {"type": "Test.Const", "inputs": [{"json": {"int": 12345678901234567890}}]}},
            "eval": ["c", "j"]})");
        EXPECT_EQ(r.status, c.status) << c.literal << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.literal << "\n" << r.out;
        if (c.status == 0) {
            // Inside a JSON literal the number passes through a double, whose neighbours are 2048
            // apart at this size; 12345678901234567168 is the nearest one to the number written.
            // The exact reading therefore belongs to the input form alone.
            EXPECT_NE(r.out.find("j.0 objeto JSON: {\"int\":12345678901234567168}"),
                      std::string::npos)
                << r.out;
        }
    }
}

// A description saved with a UTF-8 byte-order mark reads as without it; only one leading
// mark is skipped.
TEST(Qvrun, ADescriptionMayStartWithAByteOrderMark) {
    // The three bytes that encode U+FEFF in UTF-8.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string desc = R"({"libraries": [")" + k_plugin + R"("], "blocks": {
        "c": {"type": "Test.Const", "inputs": [{"int": 7}]}}, "eval": ["c"]})";
    struct Case {
        std::string text;
        int status;
        const char* says;
    };
    // White space after the mark is still fine. A second mark is left for the JSON reader, which
    // does not accept it.
    const Case cases[] = {
        {bom + desc, 0, "c.0 número inteiro: 7\n"},
        {bom + "\n " + desc, 0, "c.0 número inteiro: 7\n"},
        {bom + bom + desc, 2, "descrição inválida"},
    };
    for (const Case& c : cases) {
        run_result r = qvrun(c.text);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

TEST(Qvrun, RefusesBadDescriptions) {
    struct Case {
        std::string desc;
        int status;
        const char* says;
    };
    // The status separates the causes: 2 for a description that cannot be used, be it broken JSON,
    // an unknown type or a link to a missing block, and 1 for a library that does not load.
    const Case cases[] = {
        {"{", 2, "descrição inválida"},
        {R"({"blocks": {"a": {"type": "Nope.Nada"}}})", 2, "tipo 'Nope.Nada' não encontrado"},
        {R"({"libraries": ["/nonexistent/lib.so"]})", 1, "dlopen failed"},
        {R"({"libraries": [")" + k_plugin +
             R"("], "blocks": {"a": {"type": "Test.Add", "inputs": [{"from": "zz"}]}}})",
         2, "ligação inválida a 'zz'"},
    };
    for (const Case& c : cases) {
        run_result r = qvrun(c.desc);
        EXPECT_EQ(r.status, c.status) << c.desc << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// The fenced blocks of a Markdown file in order: language and text.
struct fenced {
    // Whatever follows the opening fence on its line; empty for a bare fence.
    std::string lang;
    std::string text;
};

std::vector<fenced> fenced_blocks(const std::string& path) {
    // A file that cannot be opened yields no lines and so an empty list; the minimum number of
    // examples checked by the caller turns that into a failure.
    std::ifstream in(path);
    std::vector<fenced> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Only a fence at the very start of a line counts. Opening and closing fences look alike
        // here, so the flag alone tells them apart, and one stray fence would swap inside and
        // outside for the rest of the file.
        if (line.rfind("```", 0) == 0) {
            if (!inside) blocks.push_back({line.substr(3), ""});
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        }
    }
    return blocks;
}

// Trailing blanks of each line do not show in the documentation.
std::string without_trailing_blanks(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // On a blank line nothing is found and npos + 1 wraps to 0, so the whole line is erased,
        // as intended.
        line.erase(line.find_last_not_of(' ') + 1);
        // Each line ends in a newline here, even a last one that had none, which matches the way
        // fenced_blocks builds its text.
        out += line + "\n";
    }
    return out;
}

// The paths the documentation names from the repository's root, as this build has them.
std::string in_this_build(std::string text) {
    // The library's name is captured and put back by $1: libraries/quovix-abc/build/ becomes the
    // plug-in root followed by /quovix-abc/build/.
    text = std::regex_replace(text, std::regex("libraries/(quovix-[a-z0-9-]+)/build/"),
                              std::string(QV_PLUGIN_ROOT) + "/$1/build/");
    return std::regex_replace(text, std::regex("build/qvrun"),
                              std::string(QV_BINARY_DIR) + "/qvrun");
}

run_result shell(const std::string& script) {
    // Starts in the source directory, so relative paths in the documentation resolve, and runs
    // nothing if the cd fails. The newline before the closing brace ends the last command, even
    // when that line is a comment. Unlike in qvrun(), standard error is not captured.
    std::string cmd = "cd '" + std::string(QV_SOURCE_DIR) + "' && { " + script + "\n}";
    FILE* p = popen(cmd.c_str(), "r");
    run_result r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = WEXITSTATUS(pclose(p));
    return r;
}

// tools/qvrun.md: every description (a json block) and every command (an sh block) runs as
// written and prints what the text block after it shows.
TEST(Qvrun, EveryExampleInItsDocumentationRuns) {
    std::vector<fenced> blocks = fenced_blocks(std::string(QV_SOURCE_DIR) + "/tools/qvrun.md");
    int examples = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const fenced& b = blocks[i];
        // The loop also arrives at the text blocks that hold expected output, and passes over them
        // here.
        if (b.lang != "json" && b.lang != "sh") continue;
        // Has to come before the next check, which reads the following block; being fatal, it ends
        // the test before an index past the end is used.
        ASSERT_LT(i + 1, blocks.size()) << "no output shown after:\n" << b.text;
        ASSERT_EQ(blocks[i + 1].lang, "text") << "no output shown after:\n" << b.text;
        run_result r;
        if (b.lang == "json") {
            r = qvrun(in_this_build(b.text));
            EXPECT_EQ(r.status, 0) << b.text << r.out;
        } else {
            // The status of a command is not checked, only what it prints.
            r = shell(in_this_build(b.text));
        }
        // Only the real output is trimmed. The documented text is compared as it stands, so a
        // trailing blank in the Markdown would make the example fail.
        EXPECT_EQ(without_trailing_blanks(r.out), blocks[i + 1].text) << b.text;
        ++examples;
    }
    // A floor against passing on nothing, for instance when the page is missing or its fences are
    // labelled differently.
    EXPECT_GE(examples, 3);
}

}  // namespace
