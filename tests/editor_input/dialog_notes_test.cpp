// Messages made while a dialog fills the window reach the user while it is open: drawn where
// they cover none of its controls and spoken at once, in the order made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "qv_environ.h"
#include "quovix/a11y.h"
#include "settings/settings.h"
#include "shown_toast.h"

namespace {

// The alerts that appeared in the last frame, in the order they are read out.
std::vector<std::string> spoken_now(ed_state* ed) {
    std::vector<std::string> out;
    const qv_a11y_tree* tree = ed->a11y_tree;
    for (int32_t i = 0; i < qv_a11y_event_count(tree); ++i) {
        const qv_a11y_event_rec* e = qv_a11y_event(tree, i);
        const qv_a11y_node_rec* n = qv_a11y_node(tree, e->node);
        if (e->kind == QV_A11Y_EV_APPEARED && n && n->role == QV_A11Y_ALERT) out.push_back(e->text);
    }
    return out;
}

struct Size {
    const char* name;
    int w, h;
    int keys;  // settings added to the defaults
};

// Frames at one window size, pressed and typed as a user does.
struct Sized {
    Input& in;
    Size size;
    std::vector<std::string> heard;  // the alerts read out, frame after frame
    void frame(frame_in f) {
        f.win_w = size.w;
        f.win_h = size.h;
        in.frame(f);
        for (const std::string& name : spoken_now(in.ed())) heard.push_back(name);
    }
    void idle() { frame({.x = -100, .y = -100}); }
    void click(float x, float y) {
        frame({.x = x, .y = y, .l_down = true});
        frame({.x = x, .y = y, .l_up = true});
    }
    void type(const char* text) { frame({.x = -100, .y = -100, .text = text}); }
    void key(int key, int mods = 0) { frame({.x = -100, .y = -100, .key = key, .mods = mods}); }
    // The first node of that role and name in the last frame's tree that is not behind an
    // open dialog, pressed at its action point.
    int32_t find(uint32_t role, const char* name, bool part = false) {
        const qv_a11y_tree* tree = in.ed()->a11y_tree;
        for (int32_t k = 0;; ++k) {
            int32_t node = part ? qv_a11y_find_part(tree, -1, role, name, k)
                                : qv_a11y_find(tree, -1, role, name, k);
            if (node < 0 || !(qv_a11y_node(tree, node)->states & QV_A11Y_DISABLED)) return node;
        }
    }
    bool press(uint32_t role, const char* name) {
        const qv_a11y_tree* tree = in.ed()->a11y_tree;
        int32_t node = find(role, name);
        if (node < 0 && role == QV_A11Y_BUTTON) {  // a header button in the overflow menu
            if (!press(QV_A11Y_BUTTON, "Mais opções")) return false;
            node = find(QV_A11Y_MENU_ITEM, name, true);
        }
        if (node < 0) return false;
        const qv_a11y_node_rec* n = qv_a11y_node(tree, node);
        click(n->px, n->py);
        return true;
    }
};

std::string scratch(const std::string& name) {
    return std::string(::testing::TempDir()) + std::to_string(getpid()) + "_" + name;
}

// The controls of the open dialog (nodes that take an action) that the toast's box meets.
std::vector<std::string> covered(ed_state* ed, const ed_toast& t) {
    std::vector<std::string> out;
    const qv_a11y_tree* tree = ed->a11y_tree;
    int32_t dialog = qv_a11y_find(tree, -1, QV_A11Y_DIALOG, nullptr, 0);
    for (int32_t i = dialog + 1; dialog >= 0 && i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (n->depth <= qv_a11y_node(tree, dialog)->depth) break;
        if (n->actions && n->w > 0 && n->h > 0 && n->x < t.x + t.w && t.x < n->x + n->w &&
            n->y < t.y + t.h && t.y < n->y + n->h)
            out.push_back(n->name);
    }
    return out;
}

// The toast holding `part` is drawn whole in this frame, over none of the dialog's controls,
// and its alert was read out in this very frame.
void expect_reached(Sized& s, const std::string& part) {
    ed_state* ed = s.in.ed();
    const ed_toast* toast = nullptr;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (std::strstr(ed->toasts[i].text, part.c_str())) toast = &ed->toasts[i];
    ASSERT_NE(toast, nullptr) << "no toast holds " << part;
    ASSERT_GT(toast->w, 0) << "\"" << toast->text << "\" is not drawn";
    shown_toast shown = toast_with(s.in, part);
    EXPECT_TRUE(reads_as(shown.lines, shown.text))
        << "drawn as " << ::testing::PrintToString(shown.lines);
    EXPECT_EQ(covered(ed, *toast), std::vector<std::string>{}) << "the toast covers controls";
    EXPECT_TRUE(std::count(s.heard.begin(), s.heard.end(), shown.alert_name) == 1 &&
                shown.text.rfind(shown.alert_name, 0) == 0)
        << "\"" << shown.text
        << "\" is not read out when made; read: " << ::testing::PrintToString(s.heard);
}

}  // namespace

// Each "Salvar" of the settings, failing and succeeding, shows and speaks its message before
// "Voltar": at the smallest window with the default settings and at 800 x 600 with 30 more,
// where the list's rows fill the window down to its bottom.
TEST(DialogNotes, EachSaveOfTheSettingsIsShownAndSpokenWhileTheyAreOpen) {
    const Size sizes[] = {{"533x387", 533, 387, 0}, {"800x600", 800, 600, 30}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        Input in;
        Sized s{in, size};
        ed_state* ed = in.ed();
        for (int k = 0; k < size.keys; ++k) {
            char key[32];
            std::snprintf(key, sizeof key, "chave_%02d", k);
            qv_environ_set(key, "um valor");
        }
        s.idle();
        ed->toast_count = 0;
        ASSERT_TRUE(s.press(QV_A11Y_BUTTON, "Config"));
        ASSERT_TRUE(ed->settings.open);
        const qv_a11y_tree* tree = ed->a11y_tree;
        int32_t list = qv_a11y_find(tree, -1, QV_A11Y_LIST, "Configurações", 0);
        ASSERT_GE(list, 0);
        int32_t last = qv_a11y_node(tree, list)->last_child;
        ASSERT_GE(last, 0);
        EXPECT_GE(qv_a11y_node(tree, last)->y + 40, size.h) << "rows fill the window's bottom";

        std::string good = scratch("config_salva.csv");
        struct Case {
            const char* path;
            const char* message;
        };
        const Case cases[] = {{"/dev/full/nao_da.csv", "Falha ao salvar"},
                              {good.c_str(), "Configuracoes salvas (CSV): "}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            ASSERT_TRUE(s.press(QV_A11Y_TEXT_FIELD, "Arquivo de configurações"));
            s.type(c.path);
            ASSERT_STREQ(ed->settings.path, c.path);
            s.heard.clear();
            ASSERT_TRUE(s.press(QV_A11Y_BUTTON, "Salvar"));
            ASSERT_TRUE(ed->settings.open);
            expect_reached(s, c.message);
        }
        std::remove(good.c_str());
        for (int k = 0; k < size.keys; ++k) {
            char key[32];
            std::snprintf(key, sizeof key, "chave_%02d", k);
            qv_environ_unset(key);
        }
    }
}

// Seven messages made one after another while the settings fill the smallest window all
// reach the user while they stay open, read out in the order made; the first is not pushed
// out unseen by the seventh.
TEST(DialogNotes, SevenMessagesInARowOverAFullWindowDialogAllReachTheUser) {
    Input in;
    Sized s{in, {"533x387", 533, 387, 0}};
    ed_state* ed = in.ed();
    s.idle();
    ed->toast_count = 0;
    ASSERT_TRUE(s.press(QV_A11Y_BUTTON, "Config"));
    ASSERT_TRUE(ed->settings.open);
    std::vector<std::string> made, heard;
    for (int i = 1; i <= 7; ++i) {
        std::string path = scratch("config_" + std::to_string(i) + ".csv");
        ASSERT_TRUE(s.press(QV_A11Y_TEXT_FIELD, "Arquivo de configurações"));
        s.type(path.c_str());
        s.heard.clear();
        ASSERT_TRUE(s.press(QV_A11Y_BUTTON, "Salvar"));
        made.push_back("Configuracoes salvas (CSV): " + path);
        ASSERT_NO_FATAL_FAILURE(expect_reached(s, path));
        for (const std::string& name : s.heard)
            if (std::find(heard.begin(), heard.end(), name) == heard.end()) heard.push_back(name);
        std::remove(path.c_str());
    }
    EXPECT_TRUE(ed->settings.open);
    EXPECT_EQ(heard, made) << "each message is read out once it is made, oldest first";
}
