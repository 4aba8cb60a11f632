// A project opens by what its file holds, whatever name it was saved under: saved as
// "turma.txt", "turma.sb" or "turma" through the file dialog, the path prompt or MCP, it opens
// again as the project through every way the program opens a path, and a scratchblocks text
// still imports into a tab of its own. Played on the drawn frame by presses and keys, one
// character a frame, and through MCP as an agent calls; the files are checked on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "journey.h"
#include "../edmcp/json_access.h"
#include "project/project.h"
#include "sbed/sbed.h"

namespace {

using journey::exists;
using journey::ending_of;
using journey::Learner;
using journey::slurp;

// The current tab's blocks, one a line as the harness lists them, without where the stacks
// stand (an import places them anew).
std::string blocks(Learner& l) {
    std::istringstream in(edh::dump(l.h));
    std::string line, out;
    std::getline(in, line);  // the tab and the run
    while (std::getline(in, line)) {
        if (line.rfind("stack at", 0) == 0) continue;
        // The pool's slot numbers ("#4 ") are the editor's own.
        size_t mark = line.find('#'), space = line.find(' ', mark);
        if (mark != std::string::npos && space != std::string::npos)
            line.erase(mark, space - mark + 1);
        out += line + "\n";
    }
    return out;
}

std::string mcp(Learner& l, const char* tool, const std::string& path) {
    return edmcp_test::mcp_answer(l.ed(), tool, "{\"path\": \"" + path + "\"}");
}

// The path typed where the editor asks for it, the file dialog or the path prompt: the
// field's text replaced, Enter.
void answer(Learner& l, const std::string& path) {
    if (l.ed()->files.open) {
        l.answer_files(path);
        return;
    }
    ASSERT_TRUE(l.ed()->prompt_open) << "nothing asks for the path";
    l.key(QV_KEY_A, QV_MOD_CTRL);
    l.keys(path);
    l.key(QV_KEY_ENTER);
    l.settle(2);
    EXPECT_FALSE(l.ed()->prompt_open) << "the prompt stayed: " << l.ed()->prompt;
}

// The files of the test, in a folder of its own under $TMPDIR: the hands come and go (one
// editor with the dialog's module at a time, as a process loads its modules once).
struct Folder {
    std::string dir;
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/names-XXXXXX";
        std::vector<char> p(pattern.begin(), pattern.end());
        p.push_back(0);
        if (mkdtemp(p.data())) dir = p.data();
        for (const char* d : {"/dialog", "/prompt", "/mcp"})
            EXPECT_EQ(mkdir((dir + d).c_str(), 0700), 0);
    }
    ~Folder() {
        if (!dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// The stack every project of the test holds.
constexpr const char* k_stack = R"({"stacks": [{"x": 40, "y": 60, "blocks": [
    {"type": "Events.WhenRun"},
    {"type": "Variables.Set", "inputs": ["nota", "7"]},
    {"type": "IO.Print", "inputs": ["turma", ""]}]}]})";

// The editor back at a project of one empty tab, nothing unsaved.
void reset(Learner& l, const std::string& empty) {
    ASSERT_TRUE(project_load(l.ed(), empty.c_str())) << l.ed()->status;
    l.settle(2);
    ASSERT_EQ(l.ed()->tab_count, 1);
    ASSERT_EQ(blocks(l), "");
}

// A way in that opens a path, on the hands that have it.
struct entrance {
    const char* name;
    bool asks;  // through the dialog or the prompt: played on both hands
    std::function<void(Learner&, const std::string&)> open;
    bool imports_text;    // a scratchblocks text given to it goes into a tab of its own
    bool starts = false;  // a new editor
};

std::vector<entrance> entrances() {
    return {
        {"Abrir in the header", true,
         [](Learner& l, const std::string& p) {
             l.header("Abrir");
             answer(l, p);
         },
         true},
        {"QUOVIX_OPEN=abrir at start-up", true,
         [](Learner& l, const std::string& p) {
             setenv("QUOVIX_OPEN", "abrir", 1);
             l.start(false);
             unsetenv("QUOVIX_OPEN");
             l.settle(2);
             answer(l, p);
         },
         true, true},
        {"the program's command line", false,
         [](Learner& l, const std::string& p) {
             l.command_line = {p};
             l.start(false);
             l.command_line.clear();
         },
         true, true},
        {"a file dropped on the window", false,
         [](Learner& l, const std::string& p) {
             const ed_view_rect& v = l.ed()->view_rects[1];
             l.frame({.x = v.x + v.w / 2, .y = v.y + v.h / 2, .dropped = p.c_str()});
             l.settle(2);
         },
         false},
        {"MCP open_project", false,
         [](Learner& l, const std::string& p) {
             std::string said = mcp(l, "open_project", p);
             EXPECT_EQ(said.find("Falha"), std::string::npos) << said;
             l.settle(2);
         },
         true},
    };
}

// Saved through the file dialog, the path prompt and MCP under a text's endings and none,
// each file holds the project; every way in opens it as the project, its stacks back. A
// scratchblocks text beside them imports as it did; a dropped one is still left alone.
TEST(ProjectNames, AProjectSavedUnderAnyNameOpensAgainThroughEveryWayIn) {
    Folder folder;
    const std::string& dir = folder.dir;
    const std::string empty = dir + "/vazio.json", text = dir + "/script.txt",
                      json = dir + "/turma.json";
    std::string saved;  // the stack's blocks
    std::vector<std::string> projects;
    // Each file written holds the project.
    auto written = [&](const std::string& path) {
        std::string bytes = slurp(path);
        EXPECT_EQ(bytes.rfind("{", 0), 0u) << path << " is no project: " << bytes.substr(0, 80);
        EXPECT_NE(bytes.find("\"quovix-project\""), std::string::npos) << path;
        projects.push_back(path);
    };
    for (bool dialog : {true, false}) {
        SCOPED_TRACE(dialog ? "saved through the file dialog and MCP" : "saved through the prompt");
        Learner l(dialog);
        if (dialog) ASSERT_TRUE(project_save(l.ed(), empty.c_str())) << l.ed()->status;
        ASSERT_EQ(edh::build(l.h, k_stack), 1);
        l.settle(2);
        if (dialog) saved = blocks(l);
        ASSERT_EQ(blocks(l), saved);
        ASSERT_NE(saved, "");
        if (dialog) {
            for (const char* name : {"turma.txt", "turma.sb", "turma.scratchblocks", "turma"}) {
                const std::string path = dir + "/dialog/" + name;
                SCOPED_TRACE(path);
                l.header("Salvar");
                ASSERT_TRUE(l.ed()->files.open) << "Salvar did not open the file dialog";
                // A name without an ending is kept so only with every file shown.
                if (ending_of(path).empty()) {
                    l.press_node(l.find(QV_A11Y_CHECKBOX, "Todos os arquivos"));
                    l.settle(2);
                }
                l.answer_files(path);
                written(path);
            }
            for (const char* name : {"turma.txt", "turma.sb", "turma"}) {
                const std::string path = dir + "/mcp/" + name;
                std::string said = mcp(l, "save_project", path);
                EXPECT_NE(said.find("Projeto salvo"), std::string::npos) << said;
                written(path);
            }
            // A scratchblocks text of the same stack, and the project under its own ending.
            ASSERT_TRUE(sb_save_file(l.ed(), text.c_str())) << l.ed()->status;
            ASSERT_EQ(slurp(text).rfind("{", 0), std::string::npos);
            ASSERT_TRUE(project_save(l.ed(), json.c_str())) << l.ed()->status;
            projects.push_back(json);
        } else {
            // The prompt gives a bare name a save's ending, as the dialog's filter does.
            for (const char* name : {"turma.txt", "turma.sb", "TURMA.TXT"}) {
                const std::string path = dir + "/prompt/" + name;
                SCOPED_TRACE(path);
                l.header("Salvar");
                answer(l, path);
                written(path);
            }
        }
        if (::testing::Test::HasFatalFailure()) return;
    }

    for (bool dialog : {true, false}) {
        Learner l(dialog);
        for (const entrance& e : entrances()) {
            if (!dialog && !e.asks) continue;
            SCOPED_TRACE(std::string(e.name) + (dialog ? ", file dialog" : ", path prompt"));
            for (const std::string& path : projects) {
                SCOPED_TRACE(path);
                reset(l, empty);
                if (::testing::Test::HasFatalFailure()) return;
                e.open(l, path);
                if (::testing::Test::HasFatalFailure()) return;
                EXPECT_NE(l.notices().find("Projeto aberto: " + path), std::string::npos)
                    << l.notices();
                EXPECT_EQ(l.ed()->tab_count, 1) << "the project's one tab";
                EXPECT_EQ(blocks(l), saved) << "the project's stacks";
            }
            SCOPED_TRACE(text);
            reset(l, empty);
            if (::testing::Test::HasFatalFailure()) return;
            // A new editor starts with its own tab.
            int32_t tabs = e.starts ? 1 : l.ed()->tab_count;
            e.open(l, text);
            if (::testing::Test::HasFatalFailure()) return;
            if (e.imports_text) {
                EXPECT_NE(l.notices().find("1 script(s) de script.txt"), std::string::npos)
                    << l.notices();
                EXPECT_EQ(l.ed()->tab_count, tabs + 1) << "the text's own tab beside the others";
                EXPECT_EQ(blocks(l), saved) << "the text's stack";
            } else {
                EXPECT_EQ(l.ed()->tab_count, tabs) << "a dropped text was taken";
                EXPECT_EQ(blocks(l), "");
            }
        }
    }
}

}  // namespace
