// Where the project is: the file that a save or an open last took is the project. Relative
// names resolve beside it, and "Salvar" and "Abrir" start at it; a save that fails and an
// export leave it where it was. Played on the drawn frame by presses and keys, one character
// a frame, and through MCP as an agent calls; what the blocks wrote is checked on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "journey.h"
#include "../edmcp/json_access.h"
#include "../fixtures/library_runner.h"
#include "../net/net_test_util.h"
#include "project/project.h"

namespace {

using journey::exists;
using journey::files_under;
using journey::in_folder;
using journey::Learner;
using journey::put;
using journey::slurp;

// What a block of the editor's runtime gave, evaluated with its inputs (the block stays, as
// a download goes on after its block was evaluated).
struct gave {
    uint32_t kind;
    std::string text, error;
};

gave evaluate(ed_state* ed, const char* type, std::initializer_list<qv_value> inputs) {
    qv_type_block* t = qv_type_block_find(ed->runtime, type);
    if (!t) return {QV_NONE, "", std::string("no block type ") + type};
    qv_block* b = qv_block_create(ed->runtime, t);
    const qv_value& out = qvtest::eval_block(ed->runtime, b, inputs);
    char* s = qv_value_to_string(out);
    gave g{out.kind, s ? s : "", quovix_last_error(ed->runtime)};
    std::free(s);
    return g;
}

// A 2 x 3 picture to save.
qv_value picture() {
    qv_image* img = qv_image_new(2, 3, 4);
    qv_value v = qv_value_image(img);
    qv_image_release(img);
    return v;
}

std::string answer(ed_state* ed, const char* tool, const std::string& path) {
    return edmcp_test::mcp_answer(ed, tool, "{\"path\": \"" + path + "\"}");
}

// The blocks that read and write files by relative names, one after another as a program
// runs them: a file the learner put beside the project read, a text written and read back, a
// picture saved and loaded, an archive downloaded, listed and extracted, and a file of it
// read. Each writes under names ending in `tag`; the files written, by path.
std::set<std::string> run_blocks(Learner& l, const std::string& url, const std::string& tag,
                                 const std::string& notes) {
    using qvtest::text;
    ed_state* ed = l.ed();
    const std::string written = "saida" + tag + ".txt", image = "x" + tag + ".png",
                      archive = "p" + tag + ".tar", folder = "extraido" + tag;
    struct step {
        const char* type;
        std::function<gave()> run;
        std::function<bool(const gave&)> right;
    };
    auto is = [](std::string expected) {
        return [expected](const gave& g) { return g.error.empty() && g.text == expected; };
    };
    auto of_kind = [](uint32_t kind) {
        return [kind](const gave& g) { return g.error.empty() && g.kind == kind; };
    };
    auto no_error = [](const gave& g) { return g.error.empty(); };
    const std::vector<step> steps = {
        {"FS.ReadText", [&] { return evaluate(ed, "FS.ReadText", {text("notas.csv")}); },
         is(notes)},
        {"FS.Exists", [&] { return evaluate(ed, "FS.Exists", {text("notas.csv")}); }, is("1")},
        {"FS.Append", [&] { return evaluate(ed, "FS.Append", {text(written), text("olá")}); },
         no_error},
        {"FS.ReadText", [&] { return evaluate(ed, "FS.ReadText", {text(written)}); }, is("olá")},
        {"PNG.Save", [&] { return evaluate(ed, "PNG.Save", {picture(), text(image)}); },
         no_error},
        {"Image.Load", [&] { return evaluate(ed, "Image.Load", {text(image)}); },
         of_kind(QV_IMAGE)},
        {"Http.Download",
         [&] {
             gave g = evaluate(ed, "Http.Download", {text(url), text(archive)});
             auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             while (evaluate(ed, "Http.Done", {text(archive)}).text != "1" &&
                    std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             return g;
         },
         no_error},
        {"Http.Error", [&] { return evaluate(ed, "Http.Error", {text(archive)}); }, is("")},
        {"Archive.List", [&] { return evaluate(ed, "Archive.List", {text(archive)}); },
         is(R"(["dentro.txt"])")},
        {"Archive.Extract",
         [&] { return evaluate(ed, "Archive.Extract", {text(archive), text(folder)}); }, no_error},
        {"FS.ReadText", [&] { return evaluate(ed, "FS.ReadText", {text(folder + "/dentro.txt")}); },
         is("de dentro")},
    };
    for (const step& s : steps) {
        gave g = s.run();
        EXPECT_TRUE(s.right(g)) << s.type << " gave '" << g.text << "', error '" << g.error << "'";
    }
    return {written, image, archive, folder + "/dentro.txt"};
}

// The learner's own folders: the program started from the menu works in "home".
struct Folders {
    Learner& l;
    std::string home;
    explicit Folders(Learner& learner) : l(learner), home(learner.dir + "/home") {
        for (const char* d : {"", "/Aulas", "/DocA", "/DocB", "/Export"})
            EXPECT_EQ(mkdir((home + d).c_str(), 0700), 0);
    }
    // What the field that asks for the path proposes, with the dialog's folder before it.
    std::string proposed() {
        const ed_state* ed = l.ed();
        if (ed->files.open) return std::string(ed->files.dir) + "/" + ed->files.name;
        return ed->prompt_open ? ed->prompt : "(nothing asks)";
    }
    // The field emptied, the path typed and taken; a replace question answered yes.
    void take(const std::string& path) {
        if (!path.empty()) {
            l.key(QV_KEY_A, QV_MOD_CTRL);
            l.keys(path);
        }
        l.key(QV_KEY_ENTER);
        l.settle(2);
        if (l.ed()->files.open && l.ed()->files.confirm) {
            int32_t box = l.find(QV_A11Y_DIALOG, "Substituir arquivo");
            l.press_node(l.find(QV_A11Y_BUTTON, "Substituir", box));
            l.settle(2);
        }
        if (l.ed()->files.open || l.ed()->prompt_open) {
            ADD_FAILURE() << "still asking for the path: " << l.ed()->files.message;
            l.key(QV_KEY_ESCAPE);
            l.settle(2);
        }
    }
};

// A table of what the learner and an agent do, one after another; after each, the blocks
// that take a path write and read beside the project the user last saved or opened, and
// nothing anywhere else.
TEST(ProjectPlace, RelativeNamesResolveBesideTheProjectLastSavedOrOpened) {
    Learner l;
    Folders f(l);
    in_folder here(f.home);
    // An archive of one file, served to each download.
    std::string packed = l.dir + "/pacote";
    ASSERT_EQ(mkdir(packed.c_str(), 0700), 0);
    put(packed + "/dentro.txt", "de dentro");
    ASSERT_EQ(qvtest::run_command("tar -cf " + qvtest::shell_quote(l.dir + "/p.tar") + " -C " +
                                  qvtest::shell_quote(packed) + " dentro.txt")
                  .status,
              0);
    const std::string tar = slurp(l.dir + "/p.tar");
    struct row {
        const char* what;
        std::function<void()> act;
        std::string folder;  // where relative names resolve after it
    };
    std::vector<row> rows = {
        {"a new project saved by the header's Salvar",
         [&] {
             l.header("Salvar");
             f.take("Aulas/turma.json");
             EXPECT_TRUE(exists(f.home + "/Aulas/turma.json")) << l.notices();
         },
         f.home + "/Aulas"},
        {"a project opened from one folder and saved into another by MCP",
         [&] {
             put(f.home + "/DocA/p.json", slurp(f.home + "/Aulas/turma.json"));
             std::string opened = answer(l.ed(), "open_project", f.home + "/DocA/p.json");
             EXPECT_NE(opened.find("Projeto aberto"), std::string::npos) << opened;
             std::string saved = answer(l.ed(), "save_project", f.home + "/DocB/p.json");
             EXPECT_NE(saved.find("Projeto salvo"), std::string::npos) << saved;
         },
         f.home + "/DocB"},
        {"a save into a folder that cannot be written, by the header's Salvar and by MCP",
         [&] {
             // Work that the failed saves must leave unsaved.
             EXPECT_EQ(edh::build(l.h, R"({"stacks": [{"blocks": [
                 {"type": "IO.Print", "inputs": ["oi", ""]}]}]})"),
                       1);
             l.settle(2);
             l.header("Salvar");
             f.take("/proc/turma.json");
             EXPECT_NE(l.notices().find("Falha ao salvar"), std::string::npos) << l.notices();
             std::string saved = answer(l.ed(), "save_project", "/proc/p.json");
             EXPECT_NE(saved.find("Falha ao salvar"), std::string::npos) << saved;
             EXPECT_NE(drop_note(l.ed(), ED_DROP_WINDOW, -1), "")
                 << "the work counts as saved after a failed save";
         },
         f.home + "/DocB"},
        {"an export into another folder",
         [&] {
             l.header("Exportar");
             l.menu_item("Exportar JSON");
             f.take(f.home + "/Export/e.json");
             EXPECT_TRUE(exists(f.home + "/Export/e.json")) << l.notices();
         },
         f.home + "/DocB"},
    };
    nettest::scripted_server server(
        [&](int fd) {
            nettest::read_head(fd);
            nettest::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                       std::to_string(tar.size()) +
                                       "\r\nConnection: close\r\n\r\n" + tar);
        },
        (int)rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].what);
        // What the learner keeps beside the project, new for each row.
        const std::string notes = "nota;8." + std::to_string(r) + "\n";
        put(rows[r].folder + "/notas.csv", notes);
        rows[r].act();
        if (::testing::Test::HasFatalFailure()) return;
        std::set<std::string> before, after, made, expected;
        files_under(l.dir, &before);
        for (const std::string& name :
             run_blocks(l, server.url("/p.tar"), std::to_string(r), notes))
            expected.insert(rows[r].folder + "/" + name);
        files_under(l.dir, &after);
        for (const std::string& p : after)
            if (!before.count(p)) made.insert(p);
        EXPECT_EQ(made, expected) << "the files the blocks wrote";
    }
}

// "Salvar" goes on writing the project's own file, and "Abrir" starts beside it; a new
// project proposes "projeto.json". In the file dialog and in the path prompt.
TEST(ProjectPlace, SalvarProposesTheProjectsOwnFile) {
    for (bool dialog : {true, false}) {
        SCOPED_TRACE(dialog ? "file dialog" : "path prompt");
        Learner l(dialog);
        Folders f(l);
        in_folder here(f.home);
        const std::string turma = f.home + "/Aulas/turma.json";
        l.header("Salvar");
        EXPECT_EQ(f.proposed(), dialog ? f.home + "/projeto.json" : "projeto.json");
        f.take("Aulas/turma.json");
        ASSERT_TRUE(exists(turma)) << l.notices();
        // The learner goes on, and saves as a learner does: "Salvar", then Enter.
        ASSERT_EQ(edh::build(l.h, R"({"stacks": [{"blocks": [
            {"type": "IO.Print", "inputs": ["segunda versão", ""]}]}]})"),
                  1);
        l.settle(2);
        std::set<std::string> before, after;
        files_under(f.home, &before);
        l.header("Salvar");
        EXPECT_EQ(f.proposed(), turma);
        f.take("");
        files_under(f.home, &after);
        EXPECT_EQ(after, before) << "a file besides the project's own was written";
        EXPECT_NE(slurp(turma).find("segunda versão"), std::string::npos)
            << "the project's file holds the old version";
        EXPECT_EQ(drop_note(l.ed(), ED_DROP_WINDOW, -1), "");
        // The next "Abrir" starts at the project too.
        l.header("Abrir");
        EXPECT_EQ(f.proposed().rfind(f.home + "/Aulas/", 0), 0u) << f.proposed();
        l.key(QV_KEY_ESCAPE);
        l.settle(2);
        // A new project has no file of its own yet.
        l.start();
        l.header("Salvar");
        EXPECT_EQ(f.proposed(), dialog ? f.home + "/projeto.json" : "projeto.json");
        l.key(QV_KEY_ESCAPE);
        l.settle(2);
    }
}

// After a save into a folder, "Salvar" proposes the project's own file with only its name
// selected: a name typed over it, with or without its ending, or after Ctrl+A, is written in
// the project's folder, in the path prompt as in the file dialog; a path from the root is
// written where it names. Relative names then resolve beside the file written.
TEST(ProjectPlace, ANameTypedAfterASaveIntoAFolderStaysInTheFolder) {
    struct form {
        const char* name;
        std::function<void(Learner&, const std::string& home)> type;
        const char* file;  // where it lands, under the learner's home
    };
    const std::vector<form> forms = {
        {"a bare name over the name", [](Learner& l, const std::string&) { l.keys("turma2"); },
         "Aulas/turma2.json"},
        {"a name with its ending", [](Learner& l, const std::string&) { l.keys("turma3.json"); },
         "Aulas/turma3.json"},
        {"Ctrl+A, then a bare name",
         [](Learner& l, const std::string&) {
             l.key(QV_KEY_A, QV_MOD_CTRL);
             l.keys("turma4");
         },
         "Aulas/turma4.json"},
        {"Ctrl+A, then a name with its ending",
         [](Learner& l, const std::string&) {
             l.key(QV_KEY_A, QV_MOD_CTRL);
             l.keys("turma5.json");
         },
         "Aulas/turma5.json"},
        {"a name with another ending", [](Learner& l, const std::string&) { l.keys("turma6.txt"); },
         "Aulas/turma6.txt"},
        {"Ctrl+A, then a path from the root",
         [](Learner& l, const std::string& home) {
             l.key(QV_KEY_A, QV_MOD_CTRL);
             l.keys(home + "/DocA/turma7.json");
         },
         "DocA/turma7.json"},
        {"a name pasted over the name",
         [](Learner& l, const std::string&) {
             ASSERT_TRUE(qv_graphics_set_clipboard("turma9"));
             l.key(QV_KEY_A + ('v' - 'a'), QV_MOD_CTRL);
         },
         "DocA/turma9.json"},
        {"a path from the root pasted over the name",
         [](Learner& l, const std::string& home) {
             ASSERT_TRUE(qv_graphics_set_clipboard((home + "/DocB/turma10.json").c_str()));
             l.key(QV_KEY_A + ('v' - 'a'), QV_MOD_CTRL);
         },
         "DocB/turma10.json"},
        {"a bare name over the name, in the folder the last save went to",
         [](Learner& l, const std::string&) { l.keys("turma8"); }, "DocB/turma8.json"},
    };
    for (bool dialog : {true, false}) {
        SCOPED_TRACE(dialog ? "file dialog" : "path prompt");
        Learner l(dialog);
        Folders f(l);
        in_folder here(f.home);
        l.header("Salvar");
        f.take("Aulas/turma.json");
        ASSERT_TRUE(exists(f.home + "/Aulas/turma.json")) << l.notices();
        for (size_t i = 0; i < forms.size(); ++i) {
            SCOPED_TRACE(forms[i].name);
            const std::string path = f.home + "/" + forms[i].file;
            std::set<std::string> before, after, made;
            files_under(l.dir, &before);
            l.header("Salvar");
            ASSERT_TRUE(l.ed()->files.open || l.ed()->prompt_open) << "nothing asks for the path";
            forms[i].type(l, f.home);
            l.key(QV_KEY_ENTER);
            l.settle(2);
            EXPECT_FALSE(l.ed()->files.open || l.ed()->prompt_open) << "still asking";
            if (l.ed()->files.open || l.ed()->prompt_open) {
                l.key(QV_KEY_ESCAPE);
                l.settle(2);
            }
            files_under(l.dir, &after);
            for (const std::string& p : after)
                if (!before.count(p)) made.insert(p);
            EXPECT_EQ(made, (std::set<std::string>{path})) << l.notices();
            EXPECT_NE(l.notices().find("Projeto salvo: " + path), std::string::npos) << l.notices();
            // Relative names resolve beside the project's file.
            const std::string note = "onde" + std::to_string(i) + ".txt";
            gave g = evaluate(l.ed(), "FS.Append", {qvtest::text(note), qvtest::text("x")});
            EXPECT_EQ(g.error, "");
            const std::string beside = path.substr(0, path.rfind('/') + 1) + note;
            EXPECT_TRUE(exists(beside)) << note << " not written beside the project";
        }
    }
}

}  // namespace
