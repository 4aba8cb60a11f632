// Every field edited through the inline text editor shows the text typed into it while it
// is being edited: what the user types is in the frame's draw list, not only in the field.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "dialogs/define.h"
#include "input_fixture.h"
#include "libdialog/libdialog.h"
#include "settings/settings.h"
#include "textedit/textedit.h"
#include "workspace/workspace.h"

namespace {

// Whether the last drawn frame holds a text command of exactly `text`.
bool drawn(edh::harness* h, const std::string& text) {
    // Each line of the list is read as a kind, four numbers and, where there is one, a text. A
    // command without text still gives five fields and leaves `rest` empty. The match is on the
    // whole text, so "Zq7" is not found in a line that draws "Zq7w".
    std::istringstream lines(edh::draw_list(h));
    std::string line;
    while (std::getline(lines, line)) {
        unsigned kind;
        float x, y, w, hh;
        // The 255 in the format leaves the last byte for the terminator.
        char rest[256] = "";
        if (std::sscanf(line.c_str(), "%u %f %f %f %f %255[^\n]", &kind, &x, &y, &w, &hh, rest) >=
                5 &&
            kind == QV_DRAW_TEXT && text == rest)
            return true;
    }
    return false;
}

void click(Input& in, float x, float y) {
    in.press(x, y);
    in.release(x, y);
}

}  // namespace

TEST(TextEdit, EveryEditedFieldDrawsTheTypedText) {
    struct Case {
        const char* field;
        void (*open)(Input&);
    } cases[] = {
        {"block input",
         [](Input& in) {
             in.build(R"([{"x": 40, "y": 40, "blocks": [
                 {"type": "IO.Print", "id": "r", "inputs": ["oi"]}]}])");
             slot_edit_start(in.ed(), in.id("r"), 0);
         }},
        {"code tab",
         [](Input& in) { ASSERT_TRUE(tab_new_kind(in.ed(), "t.c", false, ED_TAB_CODE)); }},
        {"block name in the definition dialog", [](Input& in) { dlg_open(in.ed(), -1); }},
        {"input part in the definition dialog",
         [](Input& in) {
             dlg_open(in.ed(), -1);
             ASSERT_TRUE(dlg_add_part(in.ed(), ED_PART_VALUE, "n"));
         }},
        {"library search", [](Input& in) { libman_show(in.ed()); }},
        {"path prompt", [](Input& in) { start_path(in.ed(), 3, "projeto.json"); }},
        {"settings path",
         [](Input& in) {
             settings_show(in.ed());
             // A fixed point in the window; the assertion after it shows that the click did reach
             // the path field.
             click(in, 60, 136);
             ASSERT_TRUE(in.ed()->settings.path_editing);
         }},
        {"settings new key",
         [](Input& in) {
             settings_show(in.ed());
             float r[4];
             // `r` is x, y, width and height, so the click lands in the button's middle.
             settings_btn_rect(in.ed(), 2, r);  // "Nova"
             click(in, r[0] + r[2] / 2, r[1] + r[3] / 2);
             ASSERT_TRUE(in.ed()->settings.new_key_editing);
         }},
        {"settings value",
         [](Input& in) {
             qv_environ_set("tema", "claro");
             settings_show(in.ed());
             // The row on screen follows the key's index among all the keys set, so it is looked
             // up rather than assumed.
             int32_t row = -1;
             for (int32_t i = 0; i < qv_environ_count(); ++i)
                 if (std::strcmp(qv_environ_key(i), "tema") == 0) row = i;
             ASSERT_GE(row, 0);
             // Rows are 40 high from y 174, and 20 more is a row's middle: row 2 is clicked at 174
             // + 80 + 20 = 274.
             click(in, 60, 174 + 40.f * (float)row + 20);
             ASSERT_TRUE(in.ed()->settings.value_editing);
         }},
        {"group title",
         [](Input& in) {
             int32_t g = group_add(in.ed(), 40, 40, 300, 200);
             ASSERT_GE(g, 0);
             in.ed()->group_edit = g;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Input in;
        in.move(0, 0);
        c.open(in);
        // An ASSERT inside the opening function returns from that function alone; without this
        // check the loop would go on typing into a field that never opened.
        if (::testing::Test::HasFatalFailure()) return;
        in.move(0, 0);
        in.key(QV_KEY_A, QV_MOD_CTRL);  // everything the field held is replaced
        in.type("Zq7");
        in.type("");  // the input block keeps its last text: the drawn frame types nothing
        ASSERT_GE(edh::frame(in.h), 0);
        EXPECT_TRUE(drawn(in.h, "Zq7")) << "the typed text is drawn";
        // A second round, since a field could draw its first text and then go stale. It also shows
        // that typing goes on at the end: "Zq7" becomes "Zq7w".
        in.type("w");
        in.type("");
        ASSERT_GE(edh::frame(in.h), 0);
        EXPECT_TRUE(drawn(in.h, "Zq7w")) << "and each further character";
    }
    qv_environ_unset("tema");
}

// The window brings a letter's key press in the frame of its text, and may bring it a frame
// before or after it: a name typed in the path prompt is the same file on disk in each order.
TEST(TextEdit, APromptNameIsTheSameFileWhateverOrderKeysAndTextCome) {
    // `together` sends one frame per character, the other two send two: "turma" takes 5 frames or
    // 10.
    enum order { together, key_first, text_first };
    struct Case {
        const char* typed;
        // A name without an extension gets ".json"; one that has an extension keeps it, be it
        // ".json" or ".txt".
        const char* written;
    } names[] = {{"turma", "turma.json"}, {"turma.json", "turma.json"}, {"turma.txt", "turma.txt"}};
    // The typed names are relative, so the test works inside a directory of its own and returns to
    // this one at the end.
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    std::string dir = ::testing::TempDir() + "prompt-order-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // One editor serves all nine rounds, so each must end with the prompt closed and the directory
    // empty.
    Input in;
    for (order o : {together, key_first, text_first}) {
        for (const Case& c : names) {
            SCOPED_TRACE(std::string(c.typed) + " in order " + std::to_string(o));
            // The prompt opens holding a name already; the expected files show no trace of it, so
            // the typed text must replace it whole.
            start_path(in.ed(), 3, "projeto.json");
            ASSERT_TRUE(in.ed()->prompt_open);
            for (const char* ch = c.typed; *ch; ++ch) {
                const char one[2] = {*ch, 0};
                frame_in key{.x = 0, .y = 0}, text{.x = 0, .y = 0, .text = one};
                // Gives the key and modifiers that go with the character, so the key frame matches
                // the text frame.
                key.key = edh::key_of(one, &key.mods);
                if (o == together) {
                    key.text = one;
                    in.frame(key);
                } else {
                    in.frame(o == key_first ? key : text);
                    in.frame(o == key_first ? text : key);
                }
            }
            in.key(QV_KEY_ENTER);
            EXPECT_FALSE(in.ed()->prompt_open) << in.ed()->prompt;
            // The whole directory is compared, not just the expected name: a second file, saved
            // under a half-typed or doubled name, fails too.
            std::set<std::string> made;
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') made.insert(e->d_name);
                closedir(d);
            }
            EXPECT_EQ(made, std::set<std::string>{c.written}) << in.ed()->status;
            // Removed before the next round, whose set would otherwise hold this file as well.
            for (const std::string& f : made) std::remove((dir + "/" + f).c_str());
        }
    }
    // Left before it is removed, so that later tests in the process do not run in a deleted
    // directory. `rmdir` takes only an empty one, which the removals above provide.
    EXPECT_EQ(chdir(was), 0);
    rmdir(dir.c_str());
}
