// The file dialog module driven through its seven entries without the rest of the editor:
// listing, navigation, path folding (against realpath -ms), accepting and confirmation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "../fixtures/shell.h"

namespace {

// Binds the entries of both modules once, before the first test. A failed ASSERT in a global SetUp
// makes gtest skip the tests, so none of them calls through an unbound table.
class Loaded : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(edh::bind_files(QV_FILES_MODULE)) << dlerror();
        ASSERT_TRUE(edh::bind_widgets(QV_WIDGETS_MODULE)) << dlerror();
    }
};
// gtest takes ownership of the environment, so nothing here deletes it. Registering from a static
// initializer puts it in place before the tests run, without a main of its own.
const auto* const s_loaded = ::testing::AddGlobalTestEnvironment(new Loaded);

// Returns the joined path so that calls can be chained to build nested folders. The parent must
// already exist, because mkdir creates one level at a time.
std::string make_dir(const std::string& base, const std::string& name) {
    std::string path = base + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

void write_file(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets a fresh folder, editor and commit list. The two JSON files sit on either side of
// the size boundary, 1023 and 1024 bytes, and one has an upper-case extension to exercise the
// filter. The text file and the dot file show what the filter and the hidden setting leave out.
class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_edfiles_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer. The result is then copied into root.
        root = mkdtemp(tmpl.data());
        make_dir(root, "beta");
        make_dir(root, "Alpha");
        write_file(root + "/b.json", 1023);
        write_file(root + "/a.JSON", 1024);
        write_file(root + "/notes.txt", 10);
        write_file(root + "/.hidden.json", 1);
        // The commit list is shared by all tests in the process. Without this, the exact counts
        // below would depend on which tests ran earlier.
        edh::s_commits.clear();
        e = new edh::editor(1280, 800);
    }
    void TearDown() override {
        delete e;
        std::system(("rm -rf " + root).c_str());
    }
    // A reference to the live state, not a copy, so an expectation placed after a call sees what
    // that call changed.
    fd_state& fs() { return e->ed->files; }
    // Copies the names out, so the result stays usable after a rescan or a close replaces the
    // entries.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < fs().count; ++i) out.push_back(fs().entries[i].name);
        return out;
    }
    void type(const std::string& text) { qv_ed_files.text(e->ed, text.c_str()); }
    // Codes used below: 1 is Escape, 2 Enter, 9 Up, 12 End, and 71 with Ctrl toggles hidden files.
    // Code 3 removes the last character, 10 moves one entry down and 11 goes to the first entry.
    void key(int32_t k, bool ctrl = false) { qv_ed_files.key(e->ed, k, ctrl); }

    std::string root;
    edh::editor* e = nullptr;
};

TEST_F(Dialog, ExportsOnlyItsTableEntries) {
    std::set<std::string> exported;
    // A fatal assertion inside a helper leaves only that helper. The wrapper stops the test as
    // well, so a half-filled set is not compared.
    ASSERT_NO_FATAL_FAILURE(edh::read_exports(QV_FILES_MODULE, &exported));
    // Comparing whole sets fails in both directions, on a missing entry and on an extra symbol
    // that leaks out of the module.
    EXPECT_EQ(exported, (std::set<std::string>{"qv_editor_files_open", "qv_editor_files_close",
                                               "qv_editor_files_view", "qv_editor_files_click",
                                               "qv_editor_files_key", "qv_editor_files_text",
                                               "qv_editor_files_scroll"}));
}

TEST_F(Dialog, OpensInTheInitialFolderAndListsInOrder) {
    // The initial path is split at its last slash into folder and name. x.json does not exist, yet
    // a save dialog keeps it as the proposed name.
    qv_ed_files.open(e->ed, 3, (root + "/x.json").c_str());
    EXPECT_EQ(fs().open, 1);
    EXPECT_STREQ(fs().title, "Salvar projeto");
    EXPECT_STREQ(fs().button, "Salvar");
    EXPECT_EQ(fs().save_mode, 1);
    EXPECT_EQ(std::string(fs().dir), root);
    EXPECT_STREQ(fs().name, "x.json");
    // The parent link comes first, then folders, then files. a.JSON passes a lower-case filter,
    // while notes.txt and the dot file are left out.
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "Alpha", "beta", "a.JSON", "b.json"}));
    // Kind 2 marks the parent link and kind 1 a folder.
    EXPECT_EQ(fs().entries[0].kind, 2);
    EXPECT_EQ(fs().entries[1].kind, 1);
    EXPECT_EQ(fs().entries[4].size, 1023);
    // opening a file: the name stays only when such a file is listed
    qv_ed_files.open(e->ed, 2, (root + "/x.json").c_str());
    EXPECT_STREQ(fs().name, "");
    qv_ed_files.open(e->ed, 2, (root + "/b.json").c_str());
    EXPECT_STREQ(fs().name, "b.json");
    // Index 4 counts the parent link: "..", Alpha, beta, a.JSON, b.json.
    EXPECT_EQ(fs().selected, 4);
    // hidden files with Ctrl+H, the typed name (over the selected base) surviving the rescan
    type("typed");
    key(71, true);
    EXPECT_EQ(fs().show_hidden, 1);
    // Index 3 is the first place after the parent link and the two folders, so the dot file sorts
    // ahead of a.JSON.
    EXPECT_EQ(names()[3], ".hidden.json");
    EXPECT_STREQ(fs().name, "typed.json");
    // the image saver offers no JPEG
    qv_ed_files.open(e->ed, 8, nullptr);
    EXPECT_STREQ(fs().filter, ".png .bmp .ppm");
    // An unknown purpose falls back to the generic title, but its number is kept unchanged for the
    // commit.
    qv_ed_files.open(e->ed, -5, nullptr);
    EXPECT_STREQ(fs().title, "Abrir arquivo");
    EXPECT_EQ(fs().purpose, -5);
    qv_ed_files.close(e->ed);
    // Closing drops the listing, so entries must not be read through an earlier pointer after
    // this.
    EXPECT_EQ(fs().entries, nullptr);
    EXPECT_EQ(fs().open, 0);
}

TEST_F(Dialog, KeysMoveTheSelectionAndEditTheName) {
    // The trailing slash makes the whole path a folder: the name starts empty and nothing is
    // selected.
    qv_ed_files.open(e->ed, 2, (root + "/").c_str());
    key(9);  // Up with nothing selected: the last entry
    EXPECT_EQ(fs().selected, fs().count - 1);
    EXPECT_STREQ(fs().name, "notes.txt");
    key(11);
    EXPECT_EQ(fs().selected, 0);
    // Selecting a file copies its name into the field, and moving on to the parent link clears it
    // again. Enter relies on this, since a leftover name would be accepted instead of the folder
    // being entered.
    EXPECT_STREQ(fs().name, "");
    key(10);
    EXPECT_EQ(fs().selected, 1);
    key(2);  // Enter with a directory selected and an empty name enters it
    EXPECT_EQ(std::string(fs().dir), root + "/Alpha");
    EXPECT_EQ(names(), (std::vector<std::string>{".."}));
    type("caf\xc3\xa9");
    // The accented letter is two bytes in UTF-8. One press must remove both, otherwise the field
    // would end in half a character.
    key(3);
    EXPECT_STREQ(fs().name, "caf");
    // The 3 bytes left from "caf" plus 252 make 255, the most the field holds besides its
    // terminator.
    type(std::string(252, 'n'));
    EXPECT_EQ(std::strlen(fs().name), 255u);
    type("n");  // a 256th byte is dropped whole
    EXPECT_EQ(std::strlen(fs().name), 255u);
    key(1);
    EXPECT_EQ(fs().open, 0);
}

TEST_F(Dialog, SaveAppendsTheFilterExtensionAndConfirmsOverwrite) {
    qv_ed_files.open(e->ed, 3, (root + "/").c_str());
    type("out");
    key(2);
    ASSERT_EQ(edh::s_commits.size(), 1u);
    // "out" has no extension, so the filter's .json is added before the path is committed.
    EXPECT_EQ(edh::s_commits[0].path, root + "/out.json");
    EXPECT_EQ(edh::s_commits[0].purpose, 3);
    EXPECT_EQ(fs().open, 0);
    // an existing file asks first; Escape returns to browsing with the name kept
    qv_ed_files.open(e->ed, 3, (root + "/b.json").c_str());
    // b.json exists, so this Enter only raises the question and the commit count stays at 1.
    key(2);
    EXPECT_EQ(fs().confirm, 1);
    EXPECT_EQ(edh::s_commits.size(), 1u);
    type("zzz");  // ignored while confirming
    EXPECT_STREQ(fs().name, "b.json");
    key(1);
    EXPECT_EQ(fs().confirm, 0);
    EXPECT_EQ(fs().open, 1);
    // The first Enter asks again and the second one answers.
    key(2);
    key(2);  // Enter confirms
    ASSERT_EQ(edh::s_commits.size(), 2u);
    EXPECT_EQ(edh::s_commits[1].path, root + "/b.json");
    // a folder that does not exist
    qv_ed_files.open(e->ed, 3, nullptr);
    // A typed absolute path replaces the current folder. The message names the missing parent
    // folder, not the file.
    type(root + "/missing/out.json");
    key(2);
    EXPECT_EQ(std::string(fs().message), "A pasta nao existe: " + root + "/missing");
    // ~ resolves under HOME; ~x does not
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // HOME belongs to the whole process, so its old value was copied first and is put back at the
    // end. The copy matters because setenv may invalidate the pointer getenv returned.
    setenv("HOME", root.c_str(), 1);
    qv_ed_files.open(e->ed, 2, nullptr);
    type("~/notes.txt");
    key(2);
    ASSERT_EQ(edh::s_commits.size(), 3u);
    // Opening an existing file commits at once; only saving asks about overwriting.
    EXPECT_EQ(edh::s_commits[2].path, root + "/notes.txt");
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

// Acceptance: a name whose path passes 1023 bytes gives a message and commits nothing; it
// is never cut into the path of another file.
TEST_F(Dialog, OverLongPathsAreRefusedNotCut) {
    // Each level adds 91 bytes, a slash and 90 letters, so a root shorter than 900 bytes ends
    // between 900 and 990. A slash and the 250-byte name below then give 1151 to 1241 bytes, past
    // the limit of 1023.
    std::string deep = root;
    while (deep.size() < 900) deep = make_dir(deep, std::string(90, 'd'));
    std::string victim = deep + "/" + std::string(100, 'v');
    write_file(victim, 5);
    qv_ed_files.open(e->ed, 3, (deep + "/").c_str());
    ASSERT_EQ(std::string(fs().dir), deep);
    // cut at 1023 bytes, this name would become the existing file's path
    std::string name = std::string(100, 'v') + std::string(150, 'w');
    // 250 bytes still fit the 255-byte name field, so the refusal must come from the length of the
    // joined path.
    type(name);
    key(2);
    EXPECT_NE(std::string(fs().message), "");
    EXPECT_NE(std::string(fs().message).find("longo demais"), std::string::npos);
    // No question may appear either: asking would mean that a shortened path had been looked up
    // and found.
    EXPECT_EQ(fs().confirm, 0);
    EXPECT_EQ(fs().open, 1);
    EXPECT_TRUE(edh::s_commits.empty());
    EXPECT_EQ(slurp(victim), "xxxxx");
    // an initial name longer than the field is refused too
    qv_ed_files.open(e->ed, 3, std::string(300, 'n').c_str());
    EXPECT_STREQ(fs().name, "");
    EXPECT_NE(std::string(fs().message), "");
}

// Acceptance: folding equals realpath -ms on 10 000 random absolute paths. Each path with
// "/zz" appended is saved: the folded parent shows in the message when it does not exist,
// and the whole folded path is committed when it does (the root).
TEST_F(Dialog, PathFoldingEqualsRealpath) {
    // The seed is fixed and the mt19937 sequence is set by the C++ standard, so a failing path
    // comes back on every run.
    std::mt19937 rng(2112);
    // The empty part yields doubled slashes, and "..." is an ordinary name that must not be
    // folded. The space and the two-byte letter check that names pass through unchanged.
    const char* parts[] = {"qa", "qb", "..", ".", "", "q c", "q\xc3\xa9", "..."};
    std::vector<std::string> paths;
    std::string list;
    for (int i = 0; i < 10000; ++i) {
        std::string p;
        // 1 to 14 parts of at most 3 bytes, each after a slash, give at most 56 bytes. With a
        // trailing slash and "/zz" that is 60, well inside the name field.
        int n = 1 + (int)(rng() % 14);
        for (int k = 0; k < n; ++k) {
            p += '/';
            p += parts[rng() % 8];
        }
        if (rng() % 4 == 0) p += "/";
        paths.push_back(p);
        list += p + '\n';
    }
    std::string in = root + "/paths.txt", out = root + "/folded.txt";
    { std::ofstream(in) << list; }
    // -d with a newline makes each line one argument, so spaces survive. In realpath, -m accepts
    // missing parts and -s leaves symbolic links alone, which makes folding purely textual. One
    // output line per path, in input order, lets the loop below read both lists in step.
    ASSERT_EQ(
        std::system(("xargs -d '\\n' /usr/bin/realpath -ms -- < " + in + " > " + out).c_str()), 0);
    std::ifstream folded(out);
    int compared = 0;
    for (const std::string& p : paths) {
        std::string expected;
        ASSERT_TRUE(std::getline(folded, expected));
        // A commit closes the dialog and a message leaves it open, so it is reopened only when
        // needed. The name of the previous round may remain, hence the reset before typing.
        if (!fs().open) qv_ed_files.open(e->ed, 12, nullptr);
        fs().name[0] = 0;
        type(p + "/zz");
        edh::s_commits.clear();
        key(2);
        std::string got;
        if (!edh::s_commits.empty()) {
            got = edh::s_commits[0].path;
            ASSERT_EQ(got.substr(got.size() - 3), "/zz") << p;
            // A commit of "/zz" alone means the parent folded to the root. For example "/qa/.." is
            // typed as "/qa/../zz" and committed as "/zz", so the parent is "/", as realpath
            // prints it.
            got = got.size() == 3 ? "/" : got.substr(0, got.size() - 3);
        } else {
            const std::string prefix = "A pasta nao existe: ";
            std::string message = fs().message;
            ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << p << " " << message;
            // What follows the prefix is the folded parent: "/qa/./qb/zz" gives a message ending
            // in "/qa/qb".
            got = message.substr(prefix.size());
        }
        ASSERT_EQ(got, expected) << p;
        ++compared;
    }
    EXPECT_EQ(compared, 10000);
}

// The frame's texts, for what the view shows.
std::vector<std::string> texts_of(ed_state* ed) {
    qv_renderable* list = qv_renderable_acquire();
    qv_ed_files.view(ed, list);
    // The texts are copied because the list goes back to its pool before the caller looks at them.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->cmds[i].kind == QV_DRAW_TEXT) out.push_back(list->cmds[i].text);
    qv_renderable_release(list);
    return out;
}

bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A frame with the accessibility tree built, as the editor builds it.
struct tree_frame {
    qv_a11y_tree* tree = qv_a11y_tree_new();
    ed_state* ed;
    // Builds one frame and keeps its tree as a snapshot. Later presses change the dialog but not
    // this tree, so a test makes a new frame whenever the layout or the shown box has changed.
    explicit tree_frame(ed_state* e) : ed(e) {
        ed->a11y_tree = tree;
        ed->a11y_frame = 1;
        qv_renderable* list = qv_renderable_acquire();
        qv_a11y_begin(tree, "Quovix", 1280, 800);
        qv_ed_files.view(ed, list);
        qv_a11y_end(tree);
        qv_renderable_release(list);
    }
    // The editor's pointer is cleared before the tree is freed, so a later view cannot write into
    // freed nodes. Tests put frames in inner blocks for this to happen between steps.
    ~tree_frame() {
        ed->a11y_tree = nullptr;
        qv_a11y_tree_free(tree);
    }
    // A negative start searches from the root. The -1 of a failed find therefore widens a nested
    // search to the whole tree, which is why parents are often asserted first.
    int32_t find(uint32_t role, const char* name, int32_t start = -1) {
        return qv_a11y_find(tree, start < 0 ? qv_a11y_root(tree) : start, role, name, 0);
    }
    // A press at a node's centre, as the editor's perform call-back makes it.
    bool press(uint32_t role, const char* name, int32_t start = -1) {
        int32_t n = find(role, name, start);
        // A missing node becomes a failed press instead of a click at unset coordinates.
        if (n < 0) return false;
        float x, y;
        qv_a11y_center(tree, n, &x, &y);
        return qv_ed_files.click(ed, x, y);
    }
};

// Acceptance: saving over an existing project asks "Substituir"/"Cancelar"; cancelling
// leaves the old file as it was, replacing commits the path.
TEST_F(Dialog, OverwriteIsConfirmedThroughTheAccessibleDialog) {
    // The copy has the same contents as the project, which lets cmp show later that cancelling
    // changed no byte.
    std::string project = root + "/proj.json", copy = root + "/proj.copy";
    write_file(project, 77);
    write_file(copy, 77);
    qv_ed_files.open(e->ed, 3, project.c_str());
    {
        tree_frame f(e->ed);
        int32_t dialog = f.find(QV_A11Y_DIALOG, "Salvar projeto");
        ASSERT_GE(dialog, 0);
        EXPECT_GE(f.find(QV_A11Y_TEXT_FIELD, "Nome", dialog), 0);
        EXPECT_STREQ(qv_a11y_node(f.tree, f.find(QV_A11Y_TEXT_FIELD, "Nome"))->value, "proj.json");
        ASSERT_TRUE(f.press(QV_A11Y_BUTTON, "Salvar", dialog));
    }
    ASSERT_EQ(fs().confirm, 1);
    {
        // A second frame is needed because the confirmation box did not exist when the first tree
        // was built.
        tree_frame f(e->ed);
        int32_t box = f.find(QV_A11Y_DIALOG, "Substituir arquivo");
        ASSERT_GE(box, 0);
        EXPECT_GE(f.find(QV_A11Y_BUTTON, "Substituir", box), 0);
        EXPECT_GE(
            f.find(QV_A11Y_TEXT, "\"proj.json\" já existe. Deseja substituir o arquivo?", box), 0);
        ASSERT_TRUE(f.press(QV_A11Y_BUTTON, "Cancelar", box));
    }
    EXPECT_EQ(fs().confirm, 0);
    EXPECT_EQ(fs().open, 1);
    EXPECT_TRUE(edh::s_commits.empty());
    EXPECT_EQ(std::system(("/usr/bin/cmp -s " + project + " " + copy).c_str()), 0);
    {
        tree_frame f(e->ed);
        ASSERT_TRUE(f.press(QV_A11Y_BUTTON, "Salvar", f.find(QV_A11Y_DIALOG, "Salvar projeto")));
    }
    ASSERT_EQ(fs().confirm, 1);
    // The drawn question is a text of its own, whereas the accessible text joins it with the file
    // name.
    EXPECT_TRUE(shows(texts_of(e->ed), "Deseja substituir o arquivo?"));
    {
        tree_frame f(e->ed);
        ASSERT_TRUE(
            f.press(QV_A11Y_BUTTON, "Substituir", f.find(QV_A11Y_DIALOG, "Substituir arquivo")));
    }
    ASSERT_EQ(edh::s_commits.size(), 1u);
    EXPECT_EQ(edh::s_commits[0].path, project);
    EXPECT_EQ(edh::s_commits[0].purpose, 3);
    EXPECT_EQ(fs().open, 0);
    EXPECT_EQ(std::string(fs().dir), root);
}

TEST_F(Dialog, PressesOnRowsCrumbsAndCheckBoxes) {
    qv_ed_files.open(e->ed, 2, (root + "/").c_str());
    {
        tree_frame f(e->ed);
        int32_t files = f.find(QV_A11Y_LIST, "Arquivos");
        ASSERT_GE(files, 0);
        int32_t b = f.find(QV_A11Y_ITEM, "b.json", files);
        ASSERT_GE(b, 0);
        // 1023 bytes still show as bytes, and 1024 is the first size shown in KB.
        EXPECT_STREQ(qv_a11y_node(f.tree, b)->value, "1023 B");
        EXPECT_STREQ(qv_a11y_node(f.tree, f.find(QV_A11Y_ITEM, "a.JSON", files))->value, "1.0 KB");
        ASSERT_TRUE(f.press(QV_A11Y_ITEM, "b.json", files));
        EXPECT_STREQ(fs().name, "b.json");
        EXPECT_TRUE(edh::s_commits.empty());
        // a second press long after the first only selects again
        fs().last_click_ms = (int32_t)((uint32_t)fs().last_click_ms - 5000u);
        // The stored click time was just moved back 5000 ms, so the press counts as late without
        // the test sleeping. The subtraction is unsigned so that a small clock value wraps instead
        // of overflowing.
        ASSERT_TRUE(f.press(QV_A11Y_ITEM, "b.json", files));
        EXPECT_TRUE(edh::s_commits.empty());
        // a quick second press opens it
        ASSERT_TRUE(f.press(QV_A11Y_ITEM, "b.json", files));
        ASSERT_EQ(edh::s_commits.size(), 1u);
        EXPECT_EQ(edh::s_commits[0].path, root + "/b.json");
    }
    qv_ed_files.open(e->ed, 2, (root + "/").c_str());
    {
        tree_frame f(e->ed);
        int32_t files = f.find(QV_A11Y_LIST, "Arquivos");
        ASSERT_TRUE(f.press(QV_A11Y_ITEM, "Alpha", files));
        // Two quick presses on a folder enter it, as they open a file. The same frame serves both,
        // since the first press only selects.
        ASSERT_TRUE(f.press(QV_A11Y_ITEM, "Alpha", files));
    }
    EXPECT_EQ(std::string(fs().dir), root + "/Alpha");
    EXPECT_TRUE(shows(texts_of(e->ed), "Nenhum arquivo compatível nesta pasta"));
    {
        tree_frame f(e->ed);
        int32_t path = f.find(QV_A11Y_TOOLBAR, "Caminho");
        ASSERT_GE(path, 0);
        EXPECT_EQ(std::string(qv_a11y_node(f.tree, path)->value), root + "/Alpha");
        // A crumb is labelled with the last part of its path, so root's label is what follows its
        // final slash.
        std::string parent = root.substr(root.rfind('/') + 1);
        ASSERT_TRUE(f.press(QV_A11Y_BUTTON, parent.c_str(), path));  // the crumb of root
    }
    EXPECT_EQ(std::string(fs().dir), root);
    {
        tree_frame f(e->ed);
        ASSERT_TRUE(f.press(QV_A11Y_CHECKBOX, "Todos os arquivos"));
    }
    EXPECT_EQ(fs().all_files, 1);
    EXPECT_EQ(names().back(), "notes.txt");
    {
        tree_frame f(e->ed);
        int32_t up = f.find(QV_A11Y_BUTTON, "Pasta acima");
        EXPECT_FALSE(qv_a11y_node(f.tree, up)->states & QV_A11Y_DISABLED);
        ASSERT_TRUE(f.press(QV_A11Y_BUTTON, "Fechar"));
    }
    EXPECT_EQ(fs().open, 0);
    EXPECT_FALSE(qv_ed_files.click(e->ed, 10, 10)) << "closed: the press is not taken";
    qv_ed_files.open(e->ed, 2, "/x");
    EXPECT_TRUE(qv_ed_files.click(e->ed, 2, 2)) << "outside the open dialog: swallowed";
    EXPECT_EQ(fs().open, 1);
    // "/x" opened the root of the file system, which has no parent, so the button is now disabled.
    tree_frame f(e->ed);
    EXPECT_TRUE(qv_a11y_node(f.tree, f.find(QV_A11Y_BUTTON, "Pasta acima"))->states &
                QV_A11Y_DISABLED);
}

TEST_F(Dialog, SizesScrollingAndPlaces) {
    std::string big = root + "/big.bin";
    // The comma operator creates the empty file first, because truncate does not create one. It is
    // then extended to 1024 x 1024 x 1024 bytes, which the list shows as "1.0 GB".
    ASSERT_EQ(truncate((write_file(big, 0), big.c_str()), 1073741824LL), 0);  // sparse
    for (int i = 0; i < 40; ++i) make_dir(root, "d" + std::to_string(100 + i));
    qv_ed_files.open(e->ed, 11, (root + "/").c_str());
    {
        tree_frame f(e->ed);
        int32_t files = f.find(QV_A11Y_LIST, "Arquivos");
        // 46 entries do not fit: the visible rows are the first ones
        EXPECT_GE(f.find(QV_A11Y_ITEM, "d100", files), 0);
        EXPECT_LT(f.find(QV_A11Y_ITEM, "notes.txt", files), 0);
        EXPECT_LE(qv_a11y_count(f.tree), 80);
    }
    qv_ed_files.scroll(e->ed, -100);  // far down: stops at count - rows
    int32_t last_first = fs().first_row;
    EXPECT_GT(last_first, 0);
    // One more step from the end must leave the first row where it is, which shows that the limit
    // is kept and not merely passed once.
    qv_ed_files.scroll(e->ed, -1);
    EXPECT_EQ(fs().first_row, last_first);
    {
        tree_frame f(e->ed);
        int32_t files = f.find(QV_A11Y_LIST, "Arquivos");
        int32_t n = f.find(QV_A11Y_ITEM, "big.bin", files);
        ASSERT_GE(n, 0);
        EXPECT_STREQ(qv_a11y_node(f.tree, n)->value, "1.0 GB");
        int32_t places = f.find(QV_A11Y_LIST, "Locais");
        EXPECT_LE(qv_a11y_node(f.tree, places)->child_count, 7);
        EXPECT_GE(f.find(QV_A11Y_ITEM, "Raiz do sistema", places), 0);
    }
    qv_ed_files.scroll(e->ed, 100);
    EXPECT_EQ(fs().first_row, 0);
    key(12);  // End keeps the selection in view
    EXPECT_EQ(fs().selected, fs().count - 1);
    // Bringing the last entry into view needs the same first row as scrolling down to the limit.
    EXPECT_EQ(fs().first_row, last_first);
}

// The accepted types beside "Todos os arquivos" are drawn whole, clear of "Mostrar ocultos"
// and of the buttons, at every window size; "Mostrar ocultos" takes presses where it stands.
TEST_F(Dialog, TheAcceptedTypesAreReadWhole) {
    struct drawn {
        std::string text;
        float x, right;
    };
    for (auto [w, h] : {std::pair{1280, 800}, {800, 580}, {533, 387}, {520, 380}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // The size is set before opening and drawing, since the layout is worked out from the
        // window.
        e->ed->window_w = w, e->ed->window_h = h;
        qv_ed_files.open(e->ed, 2, (root + "/").c_str());
        ASSERT_STREQ(fs().filter, ".json .txt .sb");
        qv_renderable* list = qv_renderable_acquire();
        qv_ed_files.view(e->ed, list);
        std::vector<drawn> texts;
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            // text_width is given only the text and its size, so medium-weight text is counted 4
            // percent wider here.
            if (c.kind == QV_DRAW_TEXT)
                texts.push_back({c.text, c.x,
                                 c.x + qv_ed_w.text_width(c.text, c.size) *
                                           (c.param == QV_FONT_MEDIUM ? 1.04f : 1)});
        }
        qv_renderable_release(list);
        // Returns a pointer into texts, which stays valid because the vector no longer grows.
        auto find = [&](const std::string& t) -> const drawn* {
            for (const drawn& d : texts)
                if (d.text == t) return &d;
            return nullptr;
        };
        // The match is exact, so a shortened list of types is not found and the pointer is null.
        const drawn* hint = find("(.json .txt .sb)");
        const drawn* all = find("Todos os arquivos");
        const drawn* hidden = find("Mostrar ocultos");
        const drawn* cancel = find("Cancelar");
        ASSERT_NE(hint, nullptr) << "the types are cut";
        ASSERT_TRUE(all && hidden && cancel);
        EXPECT_GE(hint->x, all->right);
        // The 24 pixels leave room for the check box that stands left of its label.
        EXPECT_LT(hint->right, hidden->x - 24) << "the types run under Mostrar ocultos' box";
        // The gap to the buttons is checked only where Cancelar lies to the right of the label.
        if (cancel->x > hidden->x) EXPECT_LT(hidden->right, cancel->x - 12);
        tree_frame f(e->ed);
        const qv_a11y_node_rec* box =
            qv_a11y_node(f.tree, f.find(QV_A11Y_CHECKBOX, "Mostrar ocultos"));
        EXPECT_LE(box->x, hidden->x);
        // Comparing with the earlier value makes the check hold whether the setting was on or off.
        int32_t was = fs().show_hidden;
        ASSERT_TRUE(f.press(QV_A11Y_CHECKBOX, "Mostrar ocultos"));
        EXPECT_NE(fs().show_hidden, was);
    }
}

TEST_F(Dialog, LayoutFollowsTheWindow) {
    struct row {
        int32_t w, h;
        bool places;
    };
    // 599 wide keeps a 16-pixel margin (a 583-wide dialog with places); 600 takes 48 (552: none)
    for (row r :
         {row{599, 500, true}, row{600, 500, false}, row{500, 400, false}, row{1920, 1080, true}}) {
        e->ed->window_w = r.w, e->ed->window_h = r.h;
        qv_ed_files.open(e->ed, 2, (root + "/").c_str());
        tree_frame f(e->ed);
        const qv_a11y_node_rec* d = qv_a11y_node(f.tree, f.find(QV_A11Y_DIALOG, "Abrir projeto"));
        // The margin is chosen by the width but taken from both sides. At 600x500 the dialog is
        // 552 by 452; at 1920x1080 the caps apply and give 900 by 580.
        float margin = r.w >= 600 ? 48 : 16;
        EXPECT_FLOAT_EQ(d->w, std::min(r.w - margin, 900.0f)) << r.w;
        EXPECT_FLOAT_EQ(d->h, std::min(r.h - margin, 580.0f)) << r.w;
        const qv_a11y_node_rec* places = qv_a11y_node(f.tree, f.find(QV_A11Y_LIST, "Locais"));
        // The places list keeps its node in a narrow dialog, with zero width, while its items
        // disappear.
        EXPECT_EQ(places->w > 0, r.places) << r.w;
        EXPECT_EQ(f.find(QV_A11Y_ITEM, "Raiz do sistema") >= 0, r.places);
    }
    // a name too wide for the field shows its end
    e->ed->window_w = 1280, e->ed->window_h = 800;
    qv_ed_files.open(e->ed, 3, nullptr);
    // 123 bytes fit the name field, so nothing is dropped on typing and only the drawing is
    // shortened.
    type(std::string(120, 'a') + "END");
    std::vector<std::string> texts = texts_of(e->ed);
    bool end_shown = false;
    for (const std::string& t : texts)
        end_shown |= t.size() > 3 && t.substr(t.size() - 3) == "END" && t[0] == 'a';
    EXPECT_TRUE(end_shown);
    EXPECT_FALSE(shows(texts, std::string(120, 'a') + "END"));
}

}  // namespace
