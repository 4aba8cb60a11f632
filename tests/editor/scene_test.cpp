// The Editor.Scene instance: what building an editor leaves, the command-line paths, tabs,
// and the module tables bound, reloaded and never called unbound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ed.h"
#include "edharness.h"
#include "fake_image_module.h"
#include "qv_environ.h"
#include "quovix/draw.h"
#include "quovix/util/utf8.h"
#include "../fixtures/shell.h"

namespace fs = std::filesystem;

namespace {

// Makes a directory of its own for one test and removes it with all it holds when the object goes
// out of scope.
struct temp_dir {
    fs::path path;
    temp_dir() {
        // mkdtemp writes the final name over the X's, so the template has to be a buffer that can
        // be changed.
        std::string tmpl = qvtest::temp_root() + "/qv-editor-XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~temp_dir() { fs::remove_all(path); }
};

// Opens an editor with the harness defaults and the given command-line paths. A failure is
// reported here, and the null comes back so that a caller can stop; the caller closes the editor.
edh::harness* open_editor(const char* const* paths = nullptr, int n = 0) {
    edh::options o;
    o.paths = paths;
    o.path_count = n;
    std::string why;
    edh::harness* h = edh::open(o, &why);
    EXPECT_NE(h, nullptr) << why;
    return h;
}

TEST(Scene, BuildsOneTabWithTheStarterStackAndTheWelcome) {
    edh::harness* h = open_editor();
    ASSERT_NE(h, nullptr);
    ed_state* ed = edh::editor(h);
    EXPECT_EQ(ed->tab_count, 1);
    EXPECT_STREQ(ed->tabs[0].name, "Código");
    EXPECT_EQ(ed->tabs[0].user_block, -1);
    EXPECT_STREQ(ed->console,
                 "Clique na bandeira verde (ou F5) para executar.\n"
                 "Clique num bloco para executá-lo sozinho.\n");
    EXPECT_EQ(ed->window_w, 1280);
    EXPECT_EQ(ed->window_h, 720);
    EXPECT_EQ(ed->bubble_block, -1);
    EXPECT_EQ(ed->press_window, -2);
    EXPECT_NE(ed->stage, nullptr) << "the Editor.Stage instance";
    // The dump shows the whole starter stack at once: a set, then a repeat of five with a change
    // and a print in its mouth. A reporter is plugged into the print's second input.
    EXPECT_EQ(edh::dump(h),
              "tab 0/1 \"Código\" running=0 threads=0 error=\"\"\n"
              "stack at (40, 40)\n"
              "  #0 Events.WhenRun\n"
              "  #1 Variables.Set [0]=\"x\" [1]=\"0\"\n"
              "  #2 Control.Repeat [0]=\"5\"\n"
              "    mouth0: #3 Variables.Change [0]=\"x\" [1]=\"1\"\n"
              "    #4 IO.Print [0]=\"x vale\"\n"
              "      in1: #5 Variables.Get [0]=\"x\"\n");
    EXPECT_EQ(qv_editor_accessible(edh::scene(h)), ed->a11y_on ? ed->a11y_tree : nullptr);
    EXPECT_EQ(qv_editor_accessible(nullptr), nullptr);
    edh::close(h);
}

// Accessibility is on unless its variable is exactly "0", so an empty or unknown word leaves it
// on. Reduced motion is off when its variable is unset, empty or "0". "00" switches it on, so the
// text is compared and not its number.
TEST(Scene, AccessibilityAndReducedMotionFollowTheirVariables) {
    struct Case {
        const char* a11y;  // null: unset
        const char* motion;
        bool a11y_on;
        bool reduce;
    } cases[] = {
        {nullptr, nullptr, true, false}, {"0", "", false, false}, {"", "0", true, false},
        {"log", "00", true, true},       {"1", "1", true, true},
    };
    for (const auto& c : cases) {
        // The variables are set before the editor is opened, because the checks look at what it
        // took over while it was built.
        if (c.a11y)
            setenv("QUOVIX_A11Y", c.a11y, 1);
        else
            unsetenv("QUOVIX_A11Y");
        if (c.motion)
            setenv("QUOVIX_REDUCE_MOTION", c.motion, 1);
        else
            unsetenv("QUOVIX_REDUCE_MOTION");
        edh::harness* h = open_editor();
        ed_state* ed = edh::editor(h);
        EXPECT_EQ(ed->a11y_on != 0, c.a11y_on) << (c.a11y ? c.a11y : "unset");
        EXPECT_EQ(ed->reduce_motion != 0, c.reduce) << (c.motion ? c.motion : "unset");
        // The tree exists in both cases; switched off, it is just not handed out.
        EXPECT_NE(ed->a11y_tree, nullptr);
        EXPECT_EQ(qv_editor_accessible(edh::scene(h)), c.a11y_on ? ed->a11y_tree : nullptr);
        edh::close(h);
    }
    // Leaves both unset, so later tests in this process start from the default behaviour.
    unsetenv("QUOVIX_A11Y");
    unsetenv("QUOVIX_REDUCE_MOTION");
}

TEST(Scene, F5InAFrameRunsTheStarterStack) {
    edh::harness* h = open_editor();
    ASSERT_NE(h, nullptr);
    edh::frame(h, 17);
    edh::run_until_idle(h, 100, 16);
    std::string console = edh::console(h);
    EXPECT_EQ(console.find("Clique na bandeira"), std::string::npos) << "the flag empties it";
    // The starter stack sets x to 0 and adds 1 five times, printing after each change, so 5 is the
    // last value printed.
    EXPECT_NE(console.find("x vale = 5\n"), std::string::npos) << console;
    EXPECT_FALSE(edh::editor(h)->running);
    edh::close(h);
}

TEST(Scene, AnEmptySettingsStoreReceivesTheFiveDefaults) {
    temp_dir dir;
    std::string file = (dir.path / "settings.csv").string();
    // The path must be in the environment before the editor opens. The settings store outlives an
    // editor, so it is emptied by hand for the defaults to apply.
    setenv("QUOVIX_SETTINGS", file.c_str(), 1);
    qv_environ_reset();
    edh::harness* h = open_editor();
    EXPECT_EQ(qv_environ_count(), 5);
    EXPECT_STREQ(qv_environ_get("projeto"), "sem_titulo");
    EXPECT_STREQ(qv_environ_get("tema"), "claro");
    EXPECT_STREQ(qv_environ_get("escala"), "1.0");
    EXPECT_STREQ(qv_environ_get("autosave"), "0");
    // Just the presence of this key is checked; its value is not fixed here as those of the other
    // four are.
    EXPECT_TRUE(qv_environ_has("autor"));
    EXPECT_FALSE(fs::exists(file)) << "nothing is written to the file at start";
    EXPECT_STREQ(edh::editor(h)->settings.path, file.c_str());
    edh::close(h);

    // A settings file is read into an empty store, and then no default is added.
    std::ofstream(file) << "chave,valor\ntema,escuro\n";
    // The values of the first editor are still in the store. Without this reset it would not be
    // empty, and the file's "escuro" could not be told from a store that ignored the file.
    qv_environ_reset();
    h = open_editor();
    EXPECT_STREQ(qv_environ_get("tema"), "escuro");
    EXPECT_FALSE(qv_environ_has("projeto"));
    edh::close(h);
    // Empties the store and unsets the path, so that later editors do not see this test's
    // settings.
    qv_environ_reset();
    unsetenv("QUOVIX_SETTINGS");
}

TEST(Scene, WithoutTheLanguageLibrariesThereIsNoStarterStack) {
    const char* none[] = {"quovix-events"};  // no variables, control or printing
    edh::options o;
    o.libraries = none;
    o.library_count = 1;
    edh::harness* h = edh::open(o);
    ASSERT_NE(h, nullptr);
    ed_pool& pool = edh::editor(h)->tabs[0].pool;
    EXPECT_EQ(pool.tops_count, 0);
    // The events library is there, so the hat can be made, but the next block's type is not found.
    // The half-made stack is given up and its one slot returns to the free list.
    EXPECT_EQ(pool.free_count, 1) << "the hat that was made is freed again";
    edh::close(h);
}

TEST(Scene, CommandLinePathsBeyondTheQueueAreRefusedWithAMessage) {
    // Seventeen paths: sixteen are queued, the last refused (not dropped in silence).
    std::string names[17];
    const char* paths[17];
    for (int i = 0; i < 17; ++i) {
        names[i] = "/nonexistent/p" + std::to_string(i) + ".json";
        paths[i] = names[i].c_str();
    }
    edh::harness* h = open_editor(paths, 17);
    ASSERT_NE(h, nullptr);
    std::string status = edh::editor(h)->status;
    EXPECT_NE(status.find("Caminhos demais"), std::string::npos) << status;
    EXPECT_EQ(edh::editor(h)->status_ok, 0);
    edh::close(h);

    // A path of 600 characters is more than a queue entry takes. It is refused with its own
    // message instead of being cut, since a cut path would name another file.
    std::string longer(600, 'a');
    const char* one[] = {longer.c_str()};
    h = open_editor(one, 1);
    ASSERT_NE(h, nullptr);
    status = edh::editor(h)->status;
    EXPECT_NE(status.find("Caminho longo demais"), std::string::npos) << status;
    edh::close(h);

    // A later editor sees an empty queue.
    h = open_editor();
    EXPECT_EQ(std::string(edh::editor(h)->status).find("Caminho"), std::string::npos);
    edh::close(h);
}

TEST(Scene, DirectoriesAreRefusedLibrariesLoadAndTheLastProjectIsOpened) {
    temp_dir dir;
    // The copy ends in ".SO", so loading it also shows that the ending is recognised in capitals.
    fs::copy_file(fs::path(QV_BINARY_DIR) / "tests/plugins/libquovix-testlib.so",
                  dir.path / "libquovix-testlib.SO");
    std::string so = (dir.path / "libquovix-testlib.SO").string();
    std::string d = dir.path.string();
    // One list serves three openings: its first two entries are the directory and the library, its
    // first alone is the directory, and the last two are project files that do not exist.
    const char* paths[] = {d.c_str(), so.c_str(), "/nonexistent/a.json", "/nonexistent/b.json"};
    edh::harness* h = open_editor(paths, 2);
    ASSERT_NE(h, nullptr);
    // The refused directory comes first in the list and does not keep the library after it from
    // loading.
    EXPECT_NE(qv_type_block_find(edh::runtime(h), "Test.Add"), nullptr) << "the library loaded";
    EXPECT_NE(std::string(edh::editor(h)->status).find("Carregado: "), std::string::npos)
        << edh::editor(h)->status;
    edh::close(h);

    h = open_editor(paths, 1);
    EXPECT_NE(std::string(edh::editor(h)->status).find("é uma pasta"), std::string::npos);
    edh::close(h);

    // A long name is cut between characters: "ç" is two bytes, the cut falls at 120. The
    // name's first "ç" starts at an odd byte, so that byte 120 is inside one.
    std::string name = dir.path.string().size() % 2 ? "a" : "aa";
    for (int i = 0; i < 100; ++i) name += "\xc3\xa7";
    fs::path accented = dir.path / name;
    fs::create_directory(accented);
    std::string a = accented.string();
    const char* cut[] = {a.c_str()};
    h = open_editor(cut, 1);
    std::string status = edh::editor(h)->status;
    // Walks the status one character at a time. A length of 0 means the bytes at `i` do not form a
    // valid character, as half a "ç" would not.
    for (size_t i = 0; i < status.size();) {
        size_t n = quovix::util::utf8_valid_length((const unsigned char*)status.data() + i,
                                                   status.size() - i);
        ASSERT_GT(n, 0u) << "invalid UTF-8 at byte " << i << ": " << status;
        i += n;
    }
    EXPECT_NE(status.find(" é uma pasta"), std::string::npos) << status;
    edh::close(h);

    h = open_editor(paths + 2, 2);
    status = edh::editor(h)->status;
    // A search limited to position 0 tests how the text begins.
    EXPECT_EQ(status.rfind("Falha ao abrir: ", 0), 0u) << status;
    EXPECT_NE(status.find("/nonexistent/b.json"), std::string::npos)
        << "only the last project path is opened: " << status;
    edh::close(h);
}

TEST(Tabs, ANinthTabIsRefusedAndNamesCountFromOne) {
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    // Without a name, a tab is called after its place in the row, so the third becomes "Código 3".
    // A new tab also becomes the current one.
    ASSERT_TRUE(tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS));
    ASSERT_TRUE(tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS));
    EXPECT_STREQ(ed->tabs[2].name, "Código 3");
    EXPECT_EQ(ed->current_tab, 2);
    while (ed->tab_count < ED_MAX_TABS) ASSERT_TRUE(tab_new_kind(ed, "t", false, ED_TAB_BLOCKS));
    EXPECT_FALSE(tab_new_kind(ed, "t", false, ED_TAB_BLOCKS));
    EXPECT_STREQ(ed->status, "Limite de 8 abas atingido");
    EXPECT_EQ(ed->tab_count, ED_MAX_TABS);
    // Neither index exists, so the selection must stay where it was.
    tab_select(ed, 99);
    tab_select(ed, -1);
    EXPECT_EQ(ed->current_tab, ED_MAX_TABS - 1) << "out-of-range selections are ignored";
    EXPECT_EQ(tab_class(nullptr), &s_tab_classes[0]);
    // A class number outside the table falls back to the first class, as a null tab does, so that
    // callers can use the result without checking it.
    ed->tabs[1].cls = 7;
    EXPECT_EQ(tab_class(&ed->tabs[1]), &s_tab_classes[0]);
    edh::close(h);
}

TEST(Tabs, ClosingKeepsTheSameTabCurrentOrTakesTheNewLast) {
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    for (int i = 0; i < 3; ++i) tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS);
    std::strcpy(ed->tabs[2].name, "terceira");
    // Tab 2 of four is current and has a name to know it by. Closing tab 0 moves it to index 1,
    // and the current index must follow it there.
    tab_select(ed, 2);
    EXPECT_TRUE(tab_close(ed, 0));
    EXPECT_EQ(ed->current_tab, 1);
    EXPECT_STREQ(ed->tabs[1].name, "terceira");
    tab_select(ed, ed->tab_count - 1);
    // When the current tab is the last one and is closed, there is no tab left at its index, so
    // the new last one takes over.
    EXPECT_TRUE(tab_close(ed, ed->tab_count - 1));
    EXPECT_EQ(ed->current_tab, ed->tab_count - 1);
    while (ed->tab_count > 1) tab_close(ed, 0);
    EXPECT_FALSE(tab_close(ed, 0)) << "the last tab stays";
    edh::close(h);
}

TEST(Tabs, ClosingATabWhileScriptsRunStopsTheRun) {
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    ASSERT_GE(edh::build(h,
                         R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
                            {"type": "Control.Forever", "mouths": [[{"type": "IO.Print"}]]}]}]})"),
              1);
    tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS);
    tab_select(ed, 0);
    edh::set_tick(h, 2);  // the forever loop's slice ends on the clock
    edh::flag(h);
    ASSERT_TRUE(ed->running);
    // The closed tab is not the one whose script runs, and still the run ends and all its threads
    // are gone.
    EXPECT_TRUE(tab_close(ed, 1));
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(ed->thread_count, 0);
    edh::close(h);
}

TEST(Tabs, WidthsFollowTheScriptsView) {
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    // The width is written straight into the view, without a layout pass, so each case starts from
    // a known number. 74 and 40 are taken off before the rest is shared among the tabs.
    ed->view_rects[1].w = 700;
    tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS);
    tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS);
    EXPECT_EQ(tab_width(ed), 150) << "floor((700 - 74 - 40) / 3) = 195 is capped";
    while (ed->tab_count < ED_MAX_TABS) tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS);
    // Never narrower than a title told apart from the others needs: the bar scrolls instead.
    ed->view_rects[1].w = 600;
    // (600 - 114) / 8 gives 60, which is raised to the minimum of 120.
    EXPECT_EQ(tab_width(ed), 120);
    ed->view_rects[1].w = 900;
    EXPECT_EQ(tab_width(ed), 120) << "floor((900 - 114) / 8) = 98 is raised";
    ed->view_rects[1].w = 1200;
    EXPECT_EQ(tab_width(ed), 135) << "floor((1200 - 114) / 8)";
    edh::close(h);
}

// --------------------------------------------------------------------- modules

// The widget module as the build wrote it; the tests run from an empty directory, so that
// only QUOVIX_ED_MODULES leads to a module.
class Modules : public ::testing::Test {
  protected:
    // Holds the module files a test puts together, while `cwd` stays empty. Both are removed after
    // TearDown, when the process has already left `cwd`.
    temp_dir dir;
    temp_dir cwd;
    std::string saved_env;
    fs::path saved_cwd;
    const fs::path built =
        fs::path(QV_PLUGIN_ROOT) / "quovix-editor/libraries/quovix-editor-widgets/build";
    // Keeps the working directory and the module path of the process, then points the path at the
    // build's own modules. A test that needs others sets the variable again before it opens an
    // editor.
    void SetUp() override {
        const char* v = std::getenv("QUOVIX_ED_MODULES");
        saved_env = v ? v : "";
        saved_cwd = fs::current_path();
        fs::current_path(cwd.path);
        setenv("QUOVIX_ED_MODULES", built.c_str(), 1);
    }
    // Both settings belong to the whole process and would otherwise reach the tests that follow. A
    // variable that was empty before is left unset.
    void TearDown() override {
        fs::current_path(saved_cwd);
        if (saved_env.empty())
            unsetenv("QUOVIX_ED_MODULES");
        else
            setenv("QUOVIX_ED_MODULES", saved_env.c_str(), 1);
    }
    fs::path widgets() const { return built / "libquovix-editor-widgets.so"; }
    // An editor whose widget module is a copy at `file`, which a test may then rewrite.
    edh::harness* open_with_own_widgets(const fs::path& file) {
        // The copy must be in place before the editor opens, because the modules are looked up at
        // that point. Rewriting the copy leaves the build's own file as it was.
        fs::copy_file(widgets(), file);
        setenv("QUOVIX_ED_MODULES", dir.path.c_str(), 1);
        return open_editor();
    }
};

TEST_F(Modules, WidgetsBindWhileTheOptionalModulesMayBeAbsent) {
    ASSERT_TRUE(fs::exists(widgets())) << widgets();
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    EXPECT_TRUE(ed->modules_loaded);
    EXPECT_TRUE(ed_widgets_bound());
    // The widgets alone are enough for `modules_loaded`; an absent image module does not count as
    // a failure.
    EXPECT_FALSE(ed_image_bound()) << "no image module built";
    EXPECT_NE(std::string(ed->module_text).find("Bundle do editor carregado ("), std::string::npos)
        << ed->module_text;
    // One draw command is the clear of the window, so more than one means that something was drawn
    // on it.
    EXPECT_GT(edh::frame(h), 1) << "the console is drawn through the widgets";
    edh::close(h);
    EXPECT_FALSE(ed_widgets_bound()) << "the tables empty with the editor's module manager";
}

TEST_F(Modules, AFrameDrawsTheTabBarAndTheConsole) {
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    ASSERT_TRUE(ed_widgets_bound());
    ASSERT_GT(edh::frame(h), 1);
    std::string list = edh::draw_list(h);
    EXPECT_NE(list.find(" Código\n"), std::string::npos) << "the tab's label";
    EXPECT_NE(list.find("Clique na bandeira verde"), std::string::npos) << "the console";
    // Tabs that do not fit the bar are not drawn: 8 tabs of 120 px in a 322 px view, between
    // the arrows that scroll the bar (24 px each, after 8 px) and the new-tab button's 28 px,
    // the shown ones ending with the current tab, the last.
    for (int i = 1; i < ED_MAX_TABS; ++i) {
        std::string name = "aba" + std::to_string(i);
        tab_new_kind(ed, name.c_str(), false, ED_TAB_BLOCKS);
    }
    ed->window_w = 1000;  // narrow, but not yet the compact layout: scripts 1000 - 318 - 360
    // Setting the window's width does not move the views by itself, and the next line reads the
    // scripts view from the new layout.
    lay_compute(ed);
    float usable = ed->view_rects[1].w - 74 - 8 - 2 * 24 - 28;
    // In numbers: 322 - 74 - 8 - 48 - 28 leaves 164, and at 120 a tab one fits.
    int fit = (int)(usable / tab_width(ed));
    edh::frame(h);
    list = edh::draw_list(h);
    int current = ed->current_tab;
    // The shown tabs end with the current one. With tab 7 current and room for one, the first
    // shown is 7 - 1 + 1 = 7, so just "aba7" is drawn.
    int first = current < fit ? 0 : current - fit + 1;
    EXPECT_LT(fit, ED_MAX_TABS) << "some tab must not fit";
    for (int i = 1; i < ED_MAX_TABS; ++i) {
        // The space before and the line end after the name make the whole label match, not a part
        // of another text.
        bool drawn = list.find(" aba" + std::to_string(i) + "\n") != std::string::npos;
        EXPECT_EQ(drawn, i >= first && i < first + fit) << i;
    }
    edh::close(h);
}

TEST_F(Modules, MissingWidgetsLeaveTheTablesUnboundAndAreReported) {
    // The folder holds no modules and the working directory is empty as well, so the search ends
    // without finding the widgets.
    setenv("QUOVIX_ED_MODULES", dir.path.c_str(), 1);
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    EXPECT_FALSE(ed->modules_loaded);
    EXPECT_FALSE(ed_widgets_bound());
    EXPECT_STREQ(ed->status, "modulo nao encontrado: libquovix-editor-widgets.so");
    EXPECT_EQ(edh::frame(h), 1) << "only the clear: no unbound slot is called";
    // Image tabs and paths reach no unbound slot either.
    ASSERT_TRUE(tab_new_kind(ed, "Imagem", false, ED_TAB_IMAGE));
    // The image tab's handlers have to answer without their module: the click is not taken, while
    // the wheel counts as handled.
    EXPECT_FALSE(s_tab_classes[2].click(ed, 10, 10));
    EXPECT_TRUE(s_tab_classes[2].scroll(ed, 10, 10, 0, 1));
    start_path(ed, 7, "imagem.png");
    EXPECT_TRUE(ed->prompt_open) << "the built-in prompt stands in for the file dialog";
    EXPECT_STREQ(ed->prompt, "imagem.png");
    // Deleting a block of the shown tab (as the Delete key and MCP do) draws no ghost.
    tab_select(ed, 0);
    ASSERT_EQ(edh::build(h, R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [)"
                            R"({"type": "Events.WhenRun"}, {"type": "IO.Print"}]}]})"),
              1);
    ed_pool* pool = &cur_tab(ed)->pool;
    int32_t hat = pool->tops[0];
    delete_heal(ed, pool, pool->blocks[hat].next);
    EXPECT_EQ(pool->blocks[hat].next, -1);
    edh::close(h);
}

TEST_F(Modules, EachTableBindsOnItsOwnAndTheImageTabForwardsToItsModule) {
    fs::copy_file(widgets(), dir.path / "libquovix-editor-widgets.so");
    fs::copy_file(QV_FAKE_IMAGE_MODULE, dir.path / "libquovix-editor-image.so");
    setenv("QUOVIX_ED_MODULES", dir.path.c_str(), 1);
    edh::harness* h = open_editor();
    ed_state* ed = edh::editor(h);
    ASSERT_TRUE(ed_widgets_bound());
    ASSERT_TRUE(ed_image_bound());
    EXPECT_FALSE(ed_files_bound()) << "no file-dialog module";
    EXPECT_TRUE(ed->modules_loaded);
    EXPECT_NE(std::string(ed->module_text).find("sem libquovix-editor-files.so"), std::string::npos)
        << ed->module_text;
    // The log lives inside the loaded module, so its address is asked for by symbol name, and it
    // is read only while the editor that loaded the module is open.
    auto calls =
        (fake_image_log * (*)(void)) qv_api_code_symbol("quovix-editor-image", "fake_image_calls");
    ASSERT_NE(calls, nullptr);
    fake_image_log* log = calls();

    ASSERT_TRUE(tab_new_kind(ed, "Imagem", false, ED_TAB_IMAGE));
    EXPECT_EQ(log->ensure, 1) << "the class's init makes the document";
    ed_tab* tab = cur_tab(ed);
    const ed_tab_class& img = s_tab_classes[ED_TAB_IMAGE];
    // The wheel passes on the direction and not the distance: 2 becomes one step forward, -0.5 one
    // step back, and 0 no step.
    struct Wheel {
        float dy;
        int steps;
    } wheels[] = {{2, 1}, {-0.5f, -1}, {0, 0}};
    for (const auto& w : wheels) {
        EXPECT_TRUE(img.scroll(ed, 5, 5, 0, w.dy));
        EXPECT_EQ(log->last_steps, w.steps) << w.dy;
    }
    EXPECT_FALSE(img.motion(ed, 3, 4)) << "no press held";
    // Press and pointer are set by hand to the point the next motion reports. That motion is taken
    // but starts no drag; the one to x = 6 does.
    tab->image.pressed = 1;
    ed->image_pointer_x = 3;
    ed->image_pointer_y = 4;
    EXPECT_TRUE(img.motion(ed, 3, 4));
    EXPECT_EQ(log->drag, 0) << "the pointer did not move";
    EXPECT_TRUE(img.motion(ed, 6, 4));
    EXPECT_EQ(log->drag, 1);
    EXPECT_TRUE(img.release(ed, 6, 4));
    EXPECT_EQ(log->release, 1);

    EXPECT_FALSE(img.key(ed, 3, false)) << "no selection";
    tab->image.sel.active = 1;
    int revision = tab->image.revision;
    int resets = log->sel_reset;  // creating the tab freed its slot once
    // This key clears the selected pixels: the selection is reset, and the revision rises by one
    // so that the change to the picture is noticed.
    EXPECT_TRUE(img.key(ed, 4, false));
    EXPECT_EQ(log->sel_reset, resets + 1);
    EXPECT_EQ(tab->image.revision, revision + 1);
    EXPECT_STREQ(ed->status, "Selecao apagada");
    // The selection is marked active again, as the next key must find one to commit.
    tab->image.sel.active = 1;
    EXPECT_TRUE(img.key(ed, 1, false));
    EXPECT_EQ(log->sel_commit, 1);
    EXPECT_FALSE(img.key(ed, 6, false));

    // The numbers are running totals, so the order of the rows matters. The first three purposes
    // each load once with their own mode. Purpose 8 saves, leaving the loads at 3 and the mode at
    // its last value.
    struct Commit {
        int32_t purpose;
        int loads, saves, mode;
    } commits[] = {{7, 1, 0, -1}, {9, 2, 0, 0}, {10, 3, 0, 1}, {8, 3, 1, 1}};
    for (const auto& c : commits) {
        path_commit(ed, c.purpose, "figura.png");
        EXPECT_EQ(log->load, c.loads) << c.purpose;
        EXPECT_EQ(log->save, c.saves) << c.purpose;
        EXPECT_EQ(log->last_mode, c.mode) << c.purpose;
    }
    start_path(ed, 8, "saida.png");
    EXPECT_TRUE(ed->prompt_open) << "no file dialog bound: the built-in prompt";
    tab_select(ed, 0);
    // The block tab is current now, so the commit must not reach the image module and the load
    // count stays at 3.
    path_commit(ed, 7, "figura.png");
    EXPECT_EQ(log->load, 3) << "image purposes need an image tab";
    resets = log->sel_reset;
    tab_doc_free(ed, &ed->tabs[1]);
    EXPECT_EQ(log->sel_reset, resets + 1) << "freeing the tab resets its selection";
    edh::close(h);
}

// An optional module whose file is there but does not load is named with the reason (on the
// status line and standard error), never taken for an absent one.
TEST_F(Modules, AnOptionalModuleThatFailsToLoadIsNamedWithTheReason) {
    fs::copy_file(widgets(), dir.path / "libquovix-editor-widgets.so");
    fs::path broken = dir.path / "libquovix-editor-image.so";
    // The file exists but holds a few words instead of a library, so the loader finds it and then
    // fails to open it.
    std::ofstream(broken) << "meio arquivo";
    setenv("QUOVIX_ED_MODULES", dir.path.c_str(), 1);
    // The capture covers just the opening, because the message is written while the modules are
    // loaded.
    testing::internal::CaptureStderr();
    edh::harness* h = open_editor();
    std::string said = testing::internal::GetCapturedStderr();
    ed_state* ed = edh::editor(h);
    EXPECT_TRUE(ed->modules_loaded);
    EXPECT_FALSE(ed_image_bound());
    EXPECT_NE(std::string(ed->module_text).find("libquovix-editor-image.so falhou"),
              std::string::npos)
        << ed->module_text;
    std::string status = ed->status;
    EXPECT_EQ(status.rfind("Módulo libquovix-editor-image.so não carregou: dlopen: ", 0), 0u)
        << status;
    EXPECT_EQ(ed->status_ok, 0);
    // Standard error gives the module's whole path, where the status line names the file alone.
    EXPECT_NE(said.find("o módulo " + broken.string() + " não carregou (dlopen: "),
              std::string::npos)
        << said;
    edh::close(h);
}

TEST_F(Modules, AFailedReloadKeepsTheCopyThatServes) {
    ASSERT_TRUE(fs::exists(widgets()));
    fs::path file = dir.path / "libquovix-editor-widgets.so";
    edh::harness* h = open_with_own_widgets(file);
    ed_state* ed = edh::editor(h);
    ASSERT_TRUE(ed_widgets_bound());
    // Measured with the first copy and compared after the failed reload, which shows that the old
    // entries can still be called and give the same answer.
    float width = qv_ed_w.text_width("Quovix", 14);

    // A build without the widget entry points: loaded, but not bound.
    fs::copy_file(fs::path(QV_BINARY_DIR) / "tests/plugins/libquovix-testlib.so", file,
                  fs::copy_options::overwrite_existing);
    bool changed = false;
    // The first check after a change may just take note of it, so the check is repeated, for about
    // one second at most: 50 rounds of 20 ms.
    for (int i = 0; i < 50 && !changed; ++i) {
        changed = qv_ed_modules_check(ed);
        if (!changed) usleep(20000);
    }
    ASSERT_TRUE(changed);
    // The number counts reload attempts, failed ones too, so the good file afterwards reports 2.
    EXPECT_STREQ(ed->status, "Editor recarregado (1) - FALHOU");
    EXPECT_EQ(ed->status_ok, 0);
    ASSERT_TRUE(ed_widgets_bound()) << "the old entries stay";
    EXPECT_EQ(qv_ed_w.text_width("Quovix", 14), width);

    // A fixed file is taken at the next check.
    fs::copy_file(widgets(), file, fs::copy_options::overwrite_existing);
    changed = false;
    for (int i = 0; i < 50 && !changed; ++i) {
        changed = qv_ed_modules_check(ed);
        if (!changed) usleep(20000);
    }
    ASSERT_TRUE(changed);
    EXPECT_STREQ(ed->status, "Editor recarregado (2)");
    EXPECT_EQ(ed->status_ok, 1);
    edh::close(h);
}

// A code module caught while it is written in place is not loaded: the editor waits until
// its file stayed the same from one check to the next, and the old copy serves meanwhile.
TEST_F(Modules, ACodeModuleBeingWrittenIsLoadedOnceItStaysTheSame) {
    ASSERT_TRUE(fs::exists(widgets()));
    fs::path file = dir.path / "libquovix-editor-widgets.so";
    edh::harness* h = open_with_own_widgets(file);
    ed_state* ed = edh::editor(h);
    ASSERT_TRUE(ed_widgets_bound());
    std::ifstream in(widgets(), std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Above 8192 bytes, half the file is less than the file without its last 4096 bytes, so the
    // write sizes below keep rising and each leaves a different file.
    ASSERT_GT(whole.size(), 8192u);
    auto write = [&](size_t written) {  // the full size first, the bytes as they come
        // The rest is filled with zero bytes, so the file has its final size from the start and
        // its size cannot show that it is unfinished.
        std::string bytes = whole.substr(0, written) + std::string(whole.size() - written, '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        usleep(20000);  // a later write gets a later time stamp
    };
    // Each check comes directly after a write, so it finds a file that differs from the one seen
    // before, and nothing may be loaded or counted.
    for (size_t written : {size_t(0), size_t(512), whole.size() / 2, whole.size() - 4096}) {
        SCOPED_TRACE(written);
        write(written);
        EXPECT_FALSE(qv_ed_modules_check(ed)) << ed->status;
        EXPECT_EQ(ed->module_reloads, 0);
    }
    write(whole.size());
    EXPECT_FALSE(qv_ed_modules_check(ed)) << "the first check after a change only notes it";
    // Nothing was written since the last check, so the file now counts as finished and is loaded.
    ASSERT_TRUE(qv_ed_modules_check(ed));
    EXPECT_STREQ(ed->status, "Editor recarregado (1)");
    EXPECT_TRUE(ed_widgets_bound());
    edh::close(h);
}

// A module that fails to load or reload on a long path keeps its reason: the module's path
// gives way in its middle, and the notice drawn from the status line ends with the reason,
// inside its box.
TEST_F(Modules, AModuleFailingOnALongPathKeepsItsReason) {
    ASSERT_TRUE(fs::exists(widgets()));
    const std::string file_name = "libquovix-editor-widgets.so";
    std::string folder = (dir.path / "m").string();
    // The path is brought to exactly 150 bytes: the file name has 27 and the slash one, so the
    // folder must have 122. The assertion below keeps the subtraction that finds the padding from
    // wrapping around.
    size_t want = 150 - file_name.size() - 1;
    ASSERT_LT(folder.size(), want) << "the temporary folder's own path is too long";
    folder += std::string(want - folder.size(), 'p');
    fs::create_directories(folder);
    fs::path file = fs::path(folder) / file_name;
    ASSERT_EQ(file.string().size(), 150u);
    fs::copy_file(widgets(), file);
    // An image module beside it that does not load: named at once, with its reason.
    fs::path image = fs::path(folder) / "libquovix-editor-image.so";
    std::ofstream(image, std::ios::binary) << "meio arquivo";
    setenv("QUOVIX_ED_MODULES", folder.c_str(), 1);
    edh::harness* h = open_editor();
    ASSERT_NE(h, nullptr);
    ed_state* ed = edh::editor(h);
    ASSERT_TRUE(ed_widgets_bound());
    // Kept now, because the failed reload below writes its own message over the status line.
    std::string at_load = ed->status;
    EXPECT_EQ(at_load.rfind("Módulo libquovix-editor-image.so não carregou: dlopen: ", 0), 0u)
        << at_load;

    // The module in use is overwritten with the same short text as the image module, so both fail
    // for the same cause.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "meio arquivo";
    bool changed = false;
    for (int i = 0; i < 50 && !changed; ++i) {
        changed = qv_ed_modules_check(ed);
        if (!changed) usleep(20000);
    }
    ASSERT_TRUE(changed);
    // The module manager's own text holds the whole failure: "dlopen: <path>: <reason>".
    std::string failure = qv_api_last_error();
    std::string named = "dlopen: " + file.string() + ": ";
    ASSERT_EQ(failure.rfind(named, 0), 0u) << failure;
    // What follows the path is the loader's own reason. It is taken from there rather than written
    // out in the test, since its wording comes from the system.
    std::string reason = failure.substr(named.size());
    ASSERT_GT(reason.size(), 3u);
    const std::string prefix = "Editor recarregado (1) - FALHOU: dlopen: ";
    // The shortened message must still end with the file name and the full reason, whatever was
    // taken out before them.
    const std::string end = "/" + file_name + ": " + reason;
    for (const std::string& said : {std::string(ed->status), std::string(ed->module_text)}) {
        SCOPED_TRACE(said);
        EXPECT_EQ(quovix::util::utf8_valid_prefix(said.data(), said.size()), said.size());
        ASSERT_EQ(said.rfind(prefix, 0), 0u);
        // Checked before the cuts below, whose positions are differences of sizes and would wrap
        // around in a shorter text.
        ASSERT_GE(said.size(), prefix.size() + end.size());
        EXPECT_EQ(said.substr(said.size() - end.size()), end) << "the reason whole";
        // The path's start and end around the mark where its middle gave way.
        size_t mark = said.find("\xE2\x80\xA6", prefix.size());
        ASSERT_NE(mark, std::string::npos);
        std::string head = said.substr(prefix.size(), mark - prefix.size());
        // The mark takes three bytes, and ": " with the reason follows the path. What lies between
        // is the kept end of the path, which must match the real one byte for byte.
        std::string tail = said.substr(mark + 3, said.size() - reason.size() - 2 - mark - 3);
        EXPECT_GT(head.size(), 8u);
        EXPECT_EQ(file.string().rfind(head, 0), 0u) << head;
        EXPECT_EQ(file.string().substr(file.string().size() - tail.size()), tail) << tail;
    }
    EXPECT_EQ(ed->status_ok, 0);
    // The same bytes give the image module the same reason.
    std::string image_end = "/libquovix-editor-image.so: " + reason;
    ASSERT_GE(at_load.size(), image_end.size());
    EXPECT_EQ(at_load.substr(at_load.size() - image_end.size()), image_end) << at_load;

    // Drawn: the notice's lines, in order, end with the reason, each within the notice.
    ASSERT_GE(edh::frame(h), 0);
    // Several notices may be open, so the one wanted is found by the beginning of its text.
    const ed_toast* notice = nullptr;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (std::string(ed->toasts[i].text).rfind(prefix, 0) == 0) notice = &ed->toasts[i];
    ASSERT_NE(notice, nullptr) << "the notice of the reload";
    const ed_toast& t = *notice;
    std::string drawn;
    std::istringstream lines(edh::draw_list(h));
    for (std::string line; std::getline(lines, line);) {
        unsigned kind;
        float x, y, w, hgt;
        int used = 0;
        // The count of bytes read so far is not among the five results, so fewer than five means
        // that the line has another form. Text that starts outside the notice's box is passed over
        // too.
        if (std::sscanf(line.c_str(), "%u %f %f %f %f%n", &kind, &x, &y, &w, &hgt, &used) < 5 ||
            kind != QV_DRAW_TEXT || x < t.x || x >= t.x + t.w || y < t.y || y >= t.y + t.h)
            continue;
        // `used` stops after the fifth number, and one more byte skips the space before the text.
        std::string text = line.substr((size_t)used + 1);
        if ((unsigned char)text[0] == 0xEE || (unsigned char)text[0] == 0xEF) continue;  // icons
        // The text is measured with the widgets' own function at size 14, so a line that runs past
        // the right edge of the box is caught.
        EXPECT_LE(x + qv_ed_w.text_width(text.c_str(), 14), t.x + t.w) << text;
        drawn += text;
    }
    // Spaces can disappear where the notice breaks its lines, so both texts are compared without
    // them.
    auto no_spaces = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    };
    std::string shown = no_spaces(drawn), tail = no_spaces(file_name + ": " + reason);
    // Keeps the start position in the next line from wrapping when less was drawn than expected.
    ASSERT_GE(shown.size(), tail.size()) << drawn;
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << drawn;
    edh::close(h);
}

}  // namespace
